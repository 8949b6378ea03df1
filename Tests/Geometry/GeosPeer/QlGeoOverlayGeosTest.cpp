// Overlays and relations beside GEOS on random polygons with holes, lines
// and points, and on degenerate pairs (shared edges, equal polygons, a
// shared vertex, repeated and collinear vertices): the areas of the region
// overlays and of the rectangle clip, the lengths of the line clips, and the
// predicates where both mean the same (disjoint, within as covered-by, a
// line crossing a region or a line).
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoRelation.h"

#include "GeometryTestRegions.h"
#include "GeosPeer.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Qel;
using GeometryTest::Star;

namespace {

using GeosPeer::Geos;
using GeosPeer::Polygon;
using GeosPeer::Ring;

Polygon RandomPolygon(std::mt19937& rng, double cx, double cy)
{
    std::uniform_int_distribution<int> vertices(8, 40), holes(0, 2), coin(0, 1);
    Polygon p{Star(rng, cx, cy, 60, 100, vertices(rng), coin(rng)), {}};
    const int h = holes(rng);
    for (int i = 0; i < h; ++i)
        p.holes.push_back(Star(rng, cx + 30 * std::cos(3.14159 * i), cy + 30 * std::sin(3.14159 * i), 5, 20,
                               vertices(rng), coin(rng)));
    return p;
}

Ring Box(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Pairs whose edges meet in the ways that trouble clippers.
std::vector<std::pair<Polygon, Polygon>> Degenerate()
{
    return {
        {{Box(0, 0, 10, 10), {}}, {Box(10, 0, 20, 10), {}}},                     // a shared edge
        {{Box(0, 0, 10, 10), {}}, {Box(0, 0, 10, 10), {}}},                      // equal
        {{Box(0, 0, 10, 10), {}}, {Box(10, 10, 20, 20), {}}},                    // a shared vertex
        {{Box(0, 0, 10, 10), {Box(2, 2, 8, 8)}}, {Box(2, 2, 8, 8), {}}},         // fills the hole
        {{{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}}, {}},  // collinear, repeated
         {Box(5, -5, 15, 5), {}}},
        {{Box(0, 0, 10, 10), {}}, {Box(2, 0, 8, 10), {}}},                       // two shared edge pieces
    };
}

using Op = unsigned char (*)(const QlGeometry*, const QlGeometry*, QlGeometry*&);
using Measure = double (QlGeometry::*)() const;

double Measured(Op op, const QlGeometry& a, const QlGeometry& b, Measure m)
{
    QlGeometry* r = nullptr;
    op(&a, &b, r);
    std::unique_ptr<QlGeometry> keep(r);
    return r ? (r->*m)() : 0;
}

void CompareOverlays(const Geos& geos, const Polygon& pa, const Polygon& pb)
{
    const GEOSContextHandle_t h = geos.Handle();
    const QlGeoRegion a = RegionOfPolygon(pa), b = RegionOfPolygon(pb);
    GEOSGeometry* ga = geos.Of(pa);
    GEOSGeometry* gb = geos.Of(pb);
    double area = 0;
    GEOSArea_r(h, ga, &area);
    const double tol = 1e-7 * (area + 1);
    EXPECT_NEAR(Measured(QlGeoOperator::Intersect, a, b, &QlGeometry::GetArea),
                geos.TakeArea(GEOSIntersection_r(h, ga, gb)), tol);
    EXPECT_NEAR(Measured(QlGeoOperator::Union, a, b, &QlGeometry::GetArea), geos.TakeArea(GEOSUnion_r(h, ga, gb)), tol);
    EXPECT_NEAR(Measured(QlGeoOperator::Difference, a, b, &QlGeometry::GetArea),
                geos.TakeArea(GEOSDifference_r(h, ga, gb)), tol);
    EXPECT_NEAR(Measured(QlGeoOperator::Xor, a, b, &QlGeometry::GetArea), geos.TakeArea(GEOSSymDifference_r(h, ga, gb)),
                tol);
    EXPECT_EQ(QlGeoRelation::IsDisjoint(&a, &b), GEOSDisjoint_r(h, ga, gb));
    GEOSGeometry* ea = GEOSEnvelope_r(h, ga);
    GEOSGeometry* eb = GEOSEnvelope_r(h, gb);
    EXPECT_EQ(QlGeoRelation::IsExtentIntersect(&a, &b) != 0, GEOSDisjoint_r(h, ea, eb) == 0);
    GEOSGeom_destroy_r(h, ea);
    GEOSGeom_destroy_r(h, eb);
    GEOSGeom_destroy_r(h, ga);
    GEOSGeom_destroy_r(h, gb);
}

TEST(QlGeoOverlayGeosTest, RegionOverlaysOnRandomPolygonsWithHoles)
{
    Geos geos;
    std::mt19937 rng(126);
    std::uniform_real_distribution<double> offset(-150, 150);
    for (int k = 0; k < 80; ++k) {
        SCOPED_TRACE(k);
        CompareOverlays(geos, RandomPolygon(rng, 0, 0), RandomPolygon(rng, offset(rng), offset(rng)));
    }
}

TEST(QlGeoOverlayGeosTest, RegionOverlaysOnDegeneratePairs)
{
    Geos geos;
    int k = 0;
    for (const auto& pair : Degenerate()) {
        SCOPED_TRACE(k++);
        CompareOverlays(geos, pair.first, pair.second);
        CompareOverlays(geos, pair.second, pair.first);
    }
}

TEST(QlGeoOverlayGeosTest, RectangleClipAndLineClips)
{
    Geos geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::mt19937 rng(127);
    std::uniform_real_distribution<double> coord(-120, 120), extent(5, 150);
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE(k);
        const Polygon p = RandomPolygon(rng, 0, 0);
        const QlGeoRegion region = RegionOfPolygon(p);
        GEOSGeometry* g = geos.Of(p);
        const double x0 = coord(rng), y0 = coord(rng);
        const QlRect2D rect(x0, y0 + extent(rng), x0 + extent(rng), y0);
        // The clipped rings as a point set (even-odd) against GEOS's clip:
        // the rings of a hole cut by the rectangle can run along its edge,
        // where the ring nesting behind GetArea does not place them.
        QlGeometry* r = nullptr;
        QlGeoOperator::Clip(&region, rect, r, 1);
        std::unique_ptr<QlGeometry> keep(r);
        GEOSGeometry* theirs = GEOSClipByRect_r(h, g, rect.left, rect.bottom, rect.right, rect.top);
        GEOSGeometry* edge = GEOSBoundary_r(h, theirs);
        std::uniform_real_distribution<double> sx(rect.left, rect.right), sy(rect.bottom, rect.top);
        for (int i = 0; i < 100; ++i) {
            const QlPoint2D q(sx(rng), sy(rng));
            GEOSGeometry* gq = GEOSGeom_createPointFromXY_r(h, q.x, q.y);
            double d = 1;  // nothing clipped: no boundary to be near
            if (edge && !GEOSisEmpty_r(h, edge))
                GEOSDistance_r(h, edge, gq, &d);
            if (d > 1e-6) {
                const bool mine = r && static_cast<QlGeoRegion*>(r)->PtInRegion(q, 0);
                EXPECT_EQ(mine, GEOSContains_r(h, theirs, gq) == 1) << q.x << " " << q.y;
            }
            GEOSGeom_destroy_r(h, gq);
        }
        if (edge)
            GEOSGeom_destroy_r(h, edge);
        GEOSGeom_destroy_r(h, theirs);

        // A random polyline against the region: the pieces inside and out,
        // and whether it crosses.
        Ring points;
        for (int i = 0; i < 6; ++i)
            points.emplace_back(coord(rng), coord(rng));
        const QlGeoLine line = [&] {
            QlGeoLine l;
            l.Make(points.data(), static_cast<int>(points.size()));
            return l;
        }();
        GEOSGeometry* gl = geos.LineString(points);
        EXPECT_NEAR(Measured(QlGeoOperator::Intersect, line, region, &QlGeometry::GetLength),
                    geos.TakeLength(GEOSIntersection_r(h, gl, g)), 1e-6);
        EXPECT_NEAR(Measured(QlGeoOperator::Difference, line, region, &QlGeometry::GetLength),
                    geos.TakeLength(GEOSDifference_r(h, gl, g)), 1e-6);
        EXPECT_EQ(QlGeoRelation::IsCross(&line, &region), GEOSCrosses_r(h, gl, g));
        EXPECT_EQ(QlGeoRelation::IsWithin(&line, &region), GEOSCoveredBy_r(h, gl, g));
        EXPECT_EQ(QlGeoRelation::IsDisjoint(&line, &region), GEOSDisjoint_r(h, gl, g));

        // Two random polylines: crossing and the crossings found.
        Ring other;
        for (int i = 0; i < 5; ++i)
            other.emplace_back(coord(rng), coord(rng));
        QlGeoLine second;
        second.Make(other.data(), static_cast<int>(other.size()));
        GEOSGeometry* go = geos.LineString(other);
        EXPECT_EQ(QlGeoRelation::IsCross(&line, &second), GEOSCrosses_r(h, gl, go));
        GEOSGeometry* crossings = GEOSIntersection_r(h, gl, go);
        QlGeometry* mine = nullptr;
        QlGeoOperator::Intersect(&line, &second, mine);
        EXPECT_EQ(mine ? static_cast<int>(mine->GetSubCount()) : 0, GEOSisEmpty_r(h, crossings) ? 0 : GEOSGetNumGeometries_r(h, crossings));
        delete mine;
        GEOSGeom_destroy_r(h, crossings);
        GEOSGeom_destroy_r(h, go);
        GEOSGeom_destroy_r(h, gl);

        // Points: within as covered-by.
        for (int i = 0; i < 10; ++i) {
            QlGeoPoint pt;
            pt.Make(coord(rng), coord(rng));
            GEOSGeometry* gp = GEOSGeom_createPointFromXY_r(h, pt.GetPoint().x, pt.GetPoint().y);
            EXPECT_EQ(QlGeoRelation::IsWithin(&pt, &region), GEOSCoveredBy_r(h, gp, g));
            GEOSGeom_destroy_r(h, gp);
        }
        GEOSGeom_destroy_r(h, g);
    }
}

}  // namespace

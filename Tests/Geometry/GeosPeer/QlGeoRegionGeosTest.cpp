// Regions beside GEOS: area and perimeter with holes, bounds, point in
// region on and off the boundary, the hit test against GEOS's distance and
// the inner point, on random star polygons with holes (rings in any order,
// either orientation) and on degenerate ones (repeated points, collinear
// vertices).
#include "Geometry/QlGeoRegion.h"

#include "GeometryTestRegions.h"
#include "GeosPeer.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Qel;
using GeometryTest::Star;

namespace {

using GeosPeer::Geos;
using GeosPeer::Polygon;
using GeosPeer::Ring;

// Up to three polygons apart, each with up to three holes.
std::vector<std::vector<Polygon>> Cases()
{
    // The fixed seed gives both tests the same polygons.
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> count(0, 3), vertices(3, 40), coin(0, 1);
    std::vector<std::vector<Polygon>> cases;
    for (int k = 0; k < 40; ++k) {
        // The remainder maps the draws 0 to 3 to 0, 1, 2 and 0, so there are one to three
        // polygons.
        std::vector<Polygon> polygons(static_cast<size_t>(1 + count(rng) % 3));
        for (size_t p = 0; p < polygons.size(); ++p) {
            // Centres lie 300 apart and shells reach at most 120, which leaves a gap of at least
            // 60, so the polygons never touch and form a valid multipolygon.
            const double cx = 300.0 * p;
            // Shells need radii of at least 80 to hold the holes. The tightest fit is four
            // vertices at radius 80, where an edge passes about 17.9 from a hole's centre and the
            // hole reaches at most 15.
            polygons[p].shell = Star(rng, cx, 0, 80, 120, vertices(rng), coin(rng));
            // Holes on a circle of radius 40, each within 15 of its centre.
            const int holes = count(rng);
            for (int h = 0; h < holes; ++h) {
                // The angles are 0, 120 and 240 degrees, which puts the centres about 69 apart, so
                // holes of radius 15 stay clear of each other.
                const double a = 6.283185307179586 * h / 3;
                polygons[p].holes.push_back(
                    Star(rng, cx + 40 * std::cos(a), 40 * std::sin(a), 5, 15, vertices(rng), coin(rng)));
            }
        }
        cases.push_back(polygons);
    }
    // Degenerate rings: repeated points and collinear vertices.
    Polygon repeated{{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 10}, {0, 0}},
                     {{{2, 2}, {4, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 4}, {2, 2}}}};
    Polygon collinear{{{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}, {0, 0}}, {}};
    cases.push_back({repeated});
    cases.push_back({collinear, Polygon{{{20, 0}, {30, 0}, {30, 10}, {20, 0}}, {}}});
    return cases;
}

// Every ring of the polygons, shuffled, as one region.
QlGeoRegion RegionOf(const std::vector<Polygon>& polygons, std::mt19937& rng)
{
    std::vector<Ring> rings;
    for (const Polygon& p : polygons) {
        rings.push_back(p.shell);
        rings.insert(rings.end(), p.holes.begin(), p.holes.end());
    }
    // After the shuffle a hole may come before its shell, and Make is told nothing of which ring
    // is which. The region has to work out the nesting from the rings themselves.
    std::shuffle(rings.begin(), rings.end(), rng);
    std::vector<QlPoint2D> points;
    std::vector<int> sizes;
    for (const Ring& r : rings) {
        points.insert(points.end(), r.begin(), r.end());
        sizes.push_back(static_cast<int>(r.size()));
    }
    QlGeoRegion region;
    EXPECT_EQ(region.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return region;
}

}  // namespace

TEST(QlGeoRegionGeosTest, AreaPerimeterAndBounds)
{
    Geos geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::mt19937 rng(31);
    int index = 0;
    for (const auto& polygons : Cases()) {
        SCOPED_TRACE(index++);
        const QlGeoRegion region = RegionOf(polygons, rng);
        GEOSGeometry* g = geos.MultiPolygon(polygons);
        double area = 0, length = 0;
        ASSERT_EQ(GEOSArea_r(h, g, &area), 1);
        ASSERT_EQ(GEOSLength_r(h, g, &length), 1);
        // Holes reduce the area but add to the length. The square with repeated points has area
        // 100 - 16 = 84 and length 40 + 16 = 56.
        EXPECT_NEAR(region.GetArea(), area, 1e-9 * area);
        EXPECT_NEAR(region.GetLength(), length, 1e-9 * length);
        double xmin, ymin, xmax, ymax;
        GEOSGeom_getXMin_r(h, g, &xmin);
        GEOSGeom_getYMin_r(h, g, &ymin);
        GEOSGeom_getXMax_r(h, g, &xmax);
        GEOSGeom_getYMax_r(h, g, &ymax);
        // Compared exactly, since bounds are input coordinates and not computed values.
        EXPECT_EQ(region.GetBounds(), QlRect2D(xmin, ymax, xmax, ymin));
        GEOSGeom_destroy_r(h, g);
    }
}

TEST(QlGeoRegionGeosTest, PointsInsideOnTheBoundaryAndNear)
{
    Geos geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::mt19937 rng(37);
    // Three shells reach from -120 to 720 in x and from -120 to 120 in y, so the probes cover them
    // with a margin of 10. With fewer polygons many probes fall outside.
    std::uniform_real_distribution<double> x(-130, 730), y(-130, 130);
    int index = 0;
    for (const auto& polygons : Cases()) {
        SCOPED_TRACE(index++);
        const QlGeoRegion region = RegionOf(polygons, rng);
        GEOSGeometry* g = geos.MultiPolygon(polygons);
        // The distance to the region itself is 0 everywhere inside it, so only the boundary,
        // shells and holes alike, tells how close an inner probe is to an edge.
        GEOSGeometry* boundary = GEOSBoundary_r(h, g);
        std::vector<QlPoint2D> probes, vertices;
        for (int k = 0; k < 60; ++k)
            probes.emplace_back(x(rng), y(rng));
        for (const Polygon& p : polygons) {
            // One vertex of each ring is enough. In the square with repeated points, the hole's
            // second vertex is (4, 2), in the middle of a straight edge.
            vertices.push_back(p.shell[0]);
            for (const Ring& hole : p.holes)
                vertices.push_back(hole[1]);
        }
        for (const QlPoint2D& p : probes) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, p.x, p.y);
            double toBoundary = 0, distance = 0;
            GEOSDistance_r(h, boundary, point, &toBoundary);
            GEOSDistance_r(h, g, point, &distance);
            const bool contains = GEOSContains_r(h, g, point) == 1;
            const bool intersects = GEOSIntersects_r(h, g, point) == 1;
            GEOSGeom_destroy_r(h, point);
            if (toBoundary < 1e-6)
                continue;  // too close to the boundary to call
            // Away from the boundary, contains and intersects agree, so the second argument of
            // PtInRegion must make no difference here. It decides only for the vertices below.
            EXPECT_EQ(region.PtInRegion(p, 0) != 0, contains) << p.x << " " << p.y;
            EXPECT_EQ(region.PtInRegion(p, 1) != 0, intersects) << p.x << " " << p.y;
            EXPECT_EQ(region.HitTest(p, 0), intersects) << p.x << " " << p.y;
            for (double tolerance : {distance * 0.999, distance * 1.001 + 1e-9, 20.0}) {
                // Only probes outside the region, or in a hole, have a positive distance. For
                // those inside, the hit test with tolerance 0 above is the check.
                if (distance > 0 && std::fabs(distance - tolerance) > 1e-6) {
                    EXPECT_EQ(region.HitTest(p, tolerance), distance <= tolerance)
                        << p.x << " " << p.y << " at " << distance << ", tolerance " << tolerance;
                }
            }
        }
        // Vertices lie on the boundary on both sides.
        for (const QlPoint2D& v : vertices) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, v.x, v.y);
            // GEOS does not count a boundary point as contained but does count it as intersecting,
            // which matches PtInRegion with 0 and with 1.
            EXPECT_EQ(GEOSContains_r(h, g, point), 0);
            EXPECT_EQ(GEOSIntersects_r(h, g, point), 1);
            GEOSGeom_destroy_r(h, point);
            EXPECT_EQ(region.PtInRegion(v, 0), 0) << v.x << " " << v.y;
            EXPECT_EQ(region.PtInRegion(v, 1), 1) << v.x << " " << v.y;
        }
        // The inner point lies in the region.
        const QlPoint2D inner = region.GetInnerPoint();
        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, inner.x, inner.y);
        // Intersects also accepts a point on the boundary, so this asks only that the inner point
        // is not outside or within a hole.
        EXPECT_EQ(GEOSIntersects_r(h, g, point), 1) << inner.x << " " << inner.y;
        GEOSGeom_destroy_r(h, point);
        // The boundary is a geometry of its own and is not freed along with the multipolygon.
        GEOSGeom_destroy_r(h, boundary);
        GEOSGeom_destroy_r(h, g);
    }
}

// The relations of regions with holes and of lines beside GEOS, where both
// mean the same for shapes in general position: contains as covers, within
// as covered-by, overlaps, crosses (a line and a region) and disjoint. Each
// pair is asked four ways with the same answers: as fresh copies, as the
// same regions asked again (they keep what they prepared), as copies whose
// edge index was made first, and after the regions were moved away and back
// (each edit drops what they prepared).
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoRelation.h"

#include "GeometryTestRegions.h"
#include "GeosPeer.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using GeosPeer::Geos;
using GeosPeer::Polygon;
using GeosPeer::Ring;

// A star of 8 to 200 vertices with up to two holes, or without any.
Polygon RelationGeosPolygon(std::mt19937& rng, double cx, double cy, double r0, double r1, bool holes)
{
    std::uniform_int_distribution<int> vertices(8, 200), holeCount(0, 2), coin(0, 1);
    Polygon p{GeometryTest::Star(rng, cx, cy, r0, r1, vertices(rng), coin(rng)), {}};
    const int h = holes ? holeCount(rng) : 0;
    const double k = r0 / 60;
    for (int i = 0; i < h; ++i)
        p.holes.push_back(GeometryTest::Star(rng, cx + 30 * k * (i == 0 ? 1 : -1), cy, 5 * k, 20 * k, vertices(rng),
                                             coin(rng)));
    return p;
}

// The answers of our predicates for a and b, in one string to compare.
std::string RelationGeosAnswers(const QlGeometry& a, const QlGeometry& b)
{
    std::string s;
    for (auto fn : {QlGeoRelation::IsContain, QlGeoRelation::IsWithin, QlGeoRelation::IsOverlap,
                    QlGeoRelation::IsCross, QlGeoRelation::IsDisjoint})
        s += fn(&a, &b) ? '1' : '0';
    return s;
}

// GEOS's answers in the same order.
std::string RelationGeosTheirs(const Geos& geos, const GEOSGeometry* a, const GEOSGeometry* b, bool aIsLine)
{
    const GEOSContextHandle_t h = geos.Handle();
    std::string s;
    s += GEOSCovers_r(h, a, b) == 1 ? '1' : '0';
    s += GEOSCoveredBy_r(h, a, b) == 1 ? '1' : '0';
    s += GEOSOverlaps_r(h, a, b) == 1 ? '1' : '0';
    s += aIsLine && GEOSCrosses_r(h, a, b) == 1 ? '1' : '0';
    s += GEOSDisjoint_r(h, a, b) == 1 ? '1' : '0';
    return s;
}

// The pair asked fresh, again and again, and after both were moved far
// apart and back; b is a region, a a region or a line.
template <class First>
void RelationGeosCompare(const Geos& geos, First& a, QlGeoRegion& b, const GEOSGeometry* ga, const GEOSGeometry* gb,
                         bool aIsLine)
{
    const std::string theirs = RelationGeosTheirs(geos, ga, gb, aIsLine);
    {
        const First freshA(a);
        const QlGeoRegion freshB(b);
        EXPECT_EQ(RelationGeosAnswers(freshA, freshB), theirs) << "fresh";
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RelationGeosAnswers(a, b), theirs) << "asked again " << i;
    // With the edge index made before the first question.
    {
        const First preparedA(a);
        const QlGeoRegion preparedB(b);
        preparedB.GetPrepared().GetIndex();
        EXPECT_EQ(RelationGeosAnswers(preparedA, preparedB), theirs) << "prepared";
    }
    b.Offset(1000, 0);
    EXPECT_EQ(QlGeoRelation::IsDisjoint(&a, &b), 1) << "moved away";
    EXPECT_EQ(QlGeoRelation::IsContain(&a, &b), 0) << "moved away";
    EXPECT_EQ(QlGeoRelation::IsWithin(&a, &b), 0) << "moved away";
    b.Offset(-1000, 0);
    // Exact in binary: the shifted coordinates come back unchanged.
    EXPECT_EQ(RelationGeosAnswers(a, b), theirs) << "moved back";
    a.Offset(0, 2000);
    EXPECT_EQ(QlGeoRelation::IsDisjoint(&a, &b), 1) << "first moved away";
    a.Offset(0, -2000);
    EXPECT_EQ(RelationGeosAnswers(a, b), theirs) << "first moved back";
}

// Coordinates on a grid of 1/64, so that moving by 1000 and back is exact.
Polygon RelationGeosOnGrid(Polygon p)
{
    const auto snap = [](Ring& r) {
        for (QlPoint2D& q : r) {
            q.x = std::round(q.x * 64) / 64;
            q.y = std::round(q.y * 64) / 64;
        }
    };
    snap(p.shell);
    for (Ring& h : p.holes)
        snap(h);
    return p;
}

TEST(QlGeoRelationGeosTest, RegionsNestedCrossingInHolesAndApart)
{
    Geos geos;
    std::mt19937 rng(65);
    std::uniform_real_distribution<double> centre(-120, 120);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE(k);
        const Polygon pa = RelationGeosOnGrid(RelationGeosPolygon(rng, 0, 0, 60, 100, true));
        // Small stars land inside, in a hole, across an edge or outside;
        // large ones overlap; a ring about the first hole holds it whole.
        const int which = kind(rng);
        const double cx = which == 0 ? centre(rng) / 3 : centre(rng), cy = which == 0 ? centre(rng) / 3 : centre(rng);
        const Polygon pb = RelationGeosOnGrid(which == 2   ? RelationGeosPolygon(rng, cx, cy, 60, 100, true)
                                              : which == 3 ? RelationGeosPolygon(rng, 30, 0, 22, 28, false)
                                                           : RelationGeosPolygon(rng, cx, cy, 3, 15, false));
        QlGeoRegion a = RegionOfPolygon(pa), b = RegionOfPolygon(pb);
        GEOSGeometry* ga = geos.Of(pa);
        GEOSGeometry* gb = geos.Of(pb);
        RelationGeosCompare(geos, a, b, ga, gb, false);
        RelationGeosCompare(geos, b, a, gb, ga, false);
        GEOSGeom_destroy_r(geos.Handle(), ga);
        GEOSGeom_destroy_r(geos.Handle(), gb);
    }
}

TEST(QlGeoRelationGeosTest, LinesAcrossInsideAndOutsideRegions)
{
    Geos geos;
    std::mt19937 rng(650);
    std::uniform_real_distribution<double> coord(-130, 130), step(-15, 15);
    std::uniform_int_distribution<int> count(2, 40), coin(0, 1);
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE(k);
        const Polygon pr = RelationGeosOnGrid(RelationGeosPolygon(rng, 0, 0, 60, 100, true));
        // A long wandering line, or a short one near a random point.
        Ring points;
        const bool wide = coin(rng) != 0;
        const double x0 = coord(rng) / 2, y0 = coord(rng) / 2;
        const int n = count(rng);
        for (int i = 0; i < n; ++i)
            points.emplace_back(std::round((wide ? coord(rng) : x0 + step(rng)) * 64) / 64,
                                std::round((wide ? coord(rng) : y0 + step(rng)) * 64) / 64);
        QlGeoLine line;
        ASSERT_EQ(line.Make(points.data(), n), 1);
        QlGeoRegion region = RegionOfPolygon(pr);
        GEOSGeometry* gl = geos.LineString(points);
        GEOSGeometry* gr = geos.Of(pr);
        RelationGeosCompare(geos, line, region, gl, gr, true);
        GEOSGeom_destroy_r(geos.Handle(), gl);
        GEOSGeom_destroy_r(geos.Handle(), gr);
    }
}

}  // namespace

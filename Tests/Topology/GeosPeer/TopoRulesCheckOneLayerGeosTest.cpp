// The rule checks within one layer and against regions, beside GEOS on
// random integer layers of rectangles (some with holes): the unordered
// overlap pairs of one layer are those whose interiors meet ("2********"),
// every gap line lies on the boundary of the layer's union, the regions
// not contained are those no single region of the other layer covers, and
// the points inside regions are those some region covers.
#include <geos_c.h>

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "TopoGeosRects.h"
#include "TopoTestKit.h"
#include "Topology/QlTopoRulesCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Makes the region from an outer ring and, when the rectangle has one, a hole as a second ring,
// the same shape that the tests hand to GEOS as a polygon.
std::unique_ptr<QlGeometry> OneLayerGeosRegion(const TopoGeosRect& r)
{
    std::vector<QlPoint2D> points = TopoGeosRing(r.x0, r.y0, r.x1, r.y1);
    // A rectangle's ring is closed, so it has five points, the last repeating the first.
    std::vector<int> counts{5};
    if (r.hole) {
        const auto hole = TopoGeosRing(r.hx0, r.hy0, r.hx1, r.hy1);
        // The rings lie end to end in one array and counts tells where they part: with a hole,
        // points 0 to 4 are the outer ring and 5 to 9 the hole.
        points.insert(points.end(), hole.begin(), hole.end());
        counts.push_back(5);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// Record i has the id 10 + i.
std::unique_ptr<MemoryRecordset> OneLayerGeosRecords(const TopoGeosLayer& layer)
{
    Shapes shapes;
    std::vector<int> ids;
    for (size_t i = 0; i < layer.size(); ++i) {
        shapes.push_back(OneLayerGeosRegion(layer[i]));
        // The offset keeps ids and ordinals apart: three records get 10, 11 and 12, so a check
        // that reported positions 0 to 2 would not match.
        ids.push_back(10 + int(i));
    }
    return std::make_unique<MemoryRecordset>(std::move(shapes), ids);
}

// A layer that overlaps itself: the random layer, its copy shifted by
// (dx, dy) and a few rectangles over several cells.
TopoGeosLayer OneLayerGeosMixed(unsigned seed, int dx, int dy)
{
    TopoGeosLayer layer = TopoGeosRandom(seed, 5, 4);
    // The copy is taken before anything is added, so it holds only the random rectangles. A shift
    // of (0, 0) puts each of them in the layer twice, which tests identical regions.
    const TopoGeosLayer shifted = TopoGeosShifted(layer, dx, dy);
    layer.insert(layer.end(), shifted.begin(), shifted.end());
    std::mt19937 random(seed * 31 + 1);
    for (int k = 0; k < 3; ++k) {
        // The corner is in 0..39 by 0..29, and the sizes below are 5..19 by 5..14, so a rectangle
        // reaches x = 58 at most. The braces evaluate their values from left to right, which keeps
        // the layer the same for a given seed.
        const int x = int(random() % 40), y = int(random() % 30);
        layer.push_back({x, y, x + 5 + int(random() % 15), y + 5 + int(random() % 10), false, 0, 0, 0, 0});
    }
    return layer;
}

// Rectangles over blocks of 2 x 2 cells, some shrunk, for half the blocks.
TopoGeosLayer OneLayerGeosBlocks(unsigned seed)
{
    std::mt19937 random(seed);
    TopoGeosLayer layer;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            // Skips about half of the six blocks. All of them can be skipped, so callers have to
            // cope with an empty layer.
            if (random() % 2)
                continue;
            // Column 1 of row 0 is x 20..40, y 0..20. Neighbouring blocks share an edge but no
            // interior.
            TopoGeosRect rect{20 * c, 20 * r, 20 * c + 20, 20 * r + 20, false, 0, 0, 0, 0};
            if (random() % 2) {
                // Each side moves in by 0 to 2, so a block of 20 keeps a width of at least 16. A
                // region reaching the block's edge may then no longer be covered.
                rect.x0 += int(random() % 3);
                rect.y0 += int(random() % 3);
                rect.x1 -= int(random() % 3);
                rect.y1 -= int(random() % 3);
            }
            layer.push_back(rect);
        }
    return layer;
}

// Fixed seeds, so that every run tests the same layers; with three shifts the overlap and gap test
// goes through fifteen of them.
const unsigned kOneLayerGeosSeeds[] = {3, 7, 19, 42, 101};

}  // namespace

// Runs both one-layer checks on the same layer and reuses its GEOS polygons, first for the
// expected pairs and then for the union's boundary.
TEST(QlTopoRulesCheckOneLayerGeos, OverlapPairsAndGapLinesAgree)
{
    TopoGeos geos;
    for (const unsigned seed : kOneLayerGeosSeeds)
        for (const auto& shift : {std::make_pair(5, 3), std::make_pair(10, 0), std::make_pair(0, 0)}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " shift " << shift.first << "," << shift.second);
            const TopoGeosLayer layer = OneLayerGeosMixed(seed, shift.first, shift.second);
            std::vector<GEOSGeometry*> polygons;
            for (const auto& r : layer)
                polygons.push_back(geos.Polygon(r));
            std::set<std::pair<int, int>> expected;
            // The inner loop starts after i, so a pair is met once, with the lower id first. The
            // pattern asks for a two-dimensional meeting of interiors, so regions that share only
            // an edge or a corner are no pair.
            for (size_t i = 0; i < polygons.size(); ++i)
                for (size_t j = i + 1; j < polygons.size(); ++j)
                    if (GEOSRelatePattern_r(geos.h, polygons[i], polygons[j], "2********") == 1)
                        expected.insert({10 + int(i), 10 + int(j)});

            QlTopoRulesCheck check;
            auto rs = OneLayerGeosRecords(layer);
            QlArray<int> ids1, ids2;
            ASSERT_TRUE(check.TopoCheckRegionOverlap(rs.get(), ids1, ids2));
            ASSERT_EQ(ids1.GetSize(), ids2.GetSize());
            std::set<std::pair<int, int>> pairs;
            // A pair may be reported in either order or more than once; putting the lower id first
            // and using a set makes it comparable with the expected pairs.
            for (int k = 0; k < ids1.GetSize(); ++k)
                pairs.insert({std::min(ids1[k], ids2[k]), std::max(ids1[k], ids2[k])});
            EXPECT_EQ(pairs, expected);

            // Gap lines on the union's boundary: both ends and the middle.
            std::vector<GEOSGeometry*> copies;
            // The collection takes over what it is given, so it gets clones and the originals stay
            // with polygons.
            for (GEOSGeometry* p : polygons)
                copies.push_back(GEOSGeom_clone_r(geos.h, p));
            // The parts may overlap, so this is no valid multipolygon; it only hands all the
            // polygons to the union in one call.
            GEOSGeometry* collection =
                GEOSGeom_createCollection_r(geos.h, GEOS_MULTIPOLYGON, copies.data(), unsigned(copies.size()));
            GEOSGeometry* all = GEOSUnaryUnion_r(geos.h, collection);
            // The rings of the union, those around holes and enclosed gaps included. Edges inside
            // the union are gone, so a gap line along one of them would be found at a distance.
            GEOSGeometry* boundary = GEOSBoundary_r(geos.h, all);
            ASSERT_NE(boundary, nullptr);
            // A recordset of its own, so that the gap check does not depend on where the overlap
            // check left the first one.
            auto rs2 = OneLayerGeosRecords(layer);
            QlArray<QlGeoLine*> lines;
            ASSERT_TRUE(check.TopoCheckRegionGaps(rs2.get(), lines));
            // Asks that each reported line lies on the boundary, not that the lines together make
            // up all of it.
            for (int k = 0; k < lines.GetSize(); ++k) {
                const QlPoint2D* p = lines[k]->GetPoints(0);
                // Only the first two points are read, so a gap line is taken as a single segment.
                // Its middle catches a line whose ends are on the boundary but which cuts across
                // the inside, as a diagonal from (0,0) to (10,10) would at (5,5).
                const QlPoint2D mid((p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2);
                for (const QlPoint2D& q : {p[0], p[1], mid}) {
                    GEOSGeometry* point = GEOSGeom_createPointFromXY_r(geos.h, q.x, q.y);
                    double distance = -1;
                    GEOSDistance_r(geos.h, point, boundary, &distance);
                    EXPECT_LT(distance, 1e-9) << "line " << k << " at " << q.x << "," << q.y << " from " << p[0].x << "," << p[0].y << " to " << p[1].x << "," << p[1].y;
                    GEOSGeom_destroy_r(geos.h, point);
                }
                // The check hands the lines over to the caller, which has to delete them.
                delete lines[k];
            }
            GEOSGeom_destroy_r(geos.h, boundary);
            GEOSGeom_destroy_r(geos.h, all);
            // Frees the clones as well; the originals are freed in the loop below.
            GEOSGeom_destroy_r(geos.h, collection);
            for (GEOSGeometry* p : polygons)
                GEOSGeom_destroy_r(geos.h, p);
        }
}

// Repeats the overlap comparison on stored datasets. The provider chooses the ids here, so pairs
// are compared by position in the layer instead of by id.
TEST(QlTopoRulesCheckOneLayerGeos, OverlapPairsAgreeOnBothProviders)
{
    TopoGeos geos;
    const TopoGeosLayer layer = OneLayerGeosMixed(5, 5, 3);
    std::vector<GEOSGeometry*> polygons;
    for (const auto& r : layer)
        polygons.push_back(geos.Polygon(r));
    std::set<std::pair<size_t, size_t>> expected;
    for (size_t i = 0; i < polygons.size(); ++i)
        for (size_t j = i + 1; j < polygons.size(); ++j)
            if (GEOSRelatePattern_r(geos.h, polygons[i], polygons[j], "2********") == 1)
                expected.insert({i, j});
    // The expected pairs are plain ordinals by now, so the polygons can go before the providers
    // are tried.
    for (GEOSGeometry* p : polygons)
        GEOSGeom_destroy_r(geos.h, p);
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        for (const auto& r : layer)
            shapes.push_back(OneLayerGeosRegion(r));
        const std::vector<int> ids = Write(*dataset, shapes);
        // The ordinals below rely on ids running parallel to the layer, one id for each region.
        ASSERT_EQ(ids.size(), layer.size());
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlTopoRulesCheck check;
        QlArray<int> ids1, ids2;
        // Does not stop on failure, so the recordset is still released.
        EXPECT_TRUE(check.TopoCheckRegionOverlap(rs, ids1, ids2));
        dataset->ReleaseRecordset(rs);
        // An id that was not written maps to ids.size(), an ordinal no expected pair has, so a
        // stray id fails the comparison.
        const auto ordinal = [&](int id) { return size_t(std::find(ids.begin(), ids.end(), id) - ids.begin()); };
        std::set<std::pair<size_t, size_t>> pairs;
        for (int k = 0; k < ids1.GetSize(); ++k) {
            const size_t a = ordinal(ids1[k]), b = ordinal(ids2[k]);
            pairs.insert({std::min(a, b), std::max(a, b)});
        }
        EXPECT_EQ(pairs, expected);
    });
}

TEST(QlTopoRulesCheckOneLayerGeos, RegionsNotContainedAndPointsInsideAgree)
{
    TopoGeos geos;
    for (const unsigned seed : kOneLayerGeosSeeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const TopoGeosLayer a = TopoGeosRandom(seed, 6, 4);
        const TopoGeosLayer b = OneLayerGeosBlocks(seed + 1);
        // A prepared geometry refers to the polygon it was made from, so the polygons in pb have
        // to outlive these.
        std::vector<const GEOSPreparedGeometry*> prepared;
        std::vector<GEOSGeometry*> pb, pa;
        for (const auto& r : b) {
            pb.push_back(geos.Polygon(r));
            prepared.push_back(GEOSPrepare_r(geos.h, pb.back()));
        }
        for (const auto& r : a)
            pa.push_back(geos.Polygon(r));

        // Rule 4: the regions of A that no single region of B covers.
        std::vector<int> expected;
        // A region must lie within one region of B as a whole. One that straddles two adjacent
        // blocks counts as not contained, though together they cover it; one that touches the
        // block's edge from inside is covered.
        for (size_t i = 0; i < pa.size(); ++i) {
            bool covered = false;
            for (const auto* p : prepared)
                covered = covered || GEOSPreparedCovers_r(geos.h, p, pa[i]) == 1;
            if (!covered)
                expected.push_back(10 + int(i));
        }
        {
            QlTopoRulesCheck check;
            auto ra = OneLayerGeosRecords(a);
            auto rb = OneLayerGeosRecords(b);
            QlArray<int> ids;
            // The return value tells whether any region was found, so false is the right answer
            // when all are covered.
            EXPECT_EQ(bool(check.TopoCheckRegionNotContained(ra.get(), rb.get(), ids)), !expected.empty());
            // Compared as vectors, so the ids must also come in record order and without repeats.
            EXPECT_EQ(std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize()), expected);
        }

        // Rule 14: integer points (many on edges and corners) that some
        // region of A covers.
        std::mt19937 random(seed);
        Shapes points;
        std::vector<int> inside;
        std::vector<int> pointIds;
        std::vector<const GEOSPreparedGeometry*> preparedA;
        for (GEOSGeometry* g : pa)
            preparedA.push_back(GEOSPrepare_r(geos.h, g));
        for (int k = 0; k < 600; ++k) {
            // x runs over -2..61 and y over -2..41, so some points fall outside the layer on each
            // side.
            const int x = int(random() % 64) - 2, y = int(random() % 44) - 2;
            points.push_back(Point(x, y));
            pointIds.push_back(1 + k);
            GEOSGeometry* p = GEOSGeom_createPointFromXY_r(geos.h, x, y);
            bool covered = false;
            // Covers accepts points on edges and corners, which Contains would refuse.
            for (const auto* r : preparedA)
                covered = covered || GEOSPreparedCovers_r(geos.h, r, p) == 1;
            if (covered)
                inside.push_back(1 + k);
            GEOSGeom_destroy_r(geos.h, p);
        }
        {
            QlTopoRulesCheck check;
            MemoryRecordset rp(std::move(points), pointIds);
            auto ra = OneLayerGeosRecords(a);
            QlArray<int> ids;
            // The ids expected back are those of the points that a region covers, not of those
            // left over, and they come in record order.
            EXPECT_TRUE(check.TopoCheckPointNotContained(&rp, ra.get(), ids));
            EXPECT_EQ(std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize()), inside);
        }
        // Prepared geometries go first, while the polygons they refer to still exist.
        for (const auto* p : preparedA)
            GEOSPreparedGeom_destroy_r(geos.h, p);
        for (const auto* p : prepared)
            GEOSPreparedGeom_destroy_r(geos.h, p);
        for (GEOSGeometry* g : pa)
            GEOSGeom_destroy_r(geos.h, g);
        for (GEOSGeometry* g : pb)
            GEOSGeom_destroy_r(geos.h, g);
    }
}

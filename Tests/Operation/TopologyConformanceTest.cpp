// What the analysis library relies on of the topology library, one line of
// its use at a time: the global helpers, the grid records and operators,
// the common-line marking, the overlay's construction and tolerance, the
// rule checks that answer at once, and the spatial predicates' contract
// (append after what ids held, the search object first, the operations
// that are one and the same, the predicates that find nothing).
//
// Where the topology library answers otherwise than the analysis code
// first expected, the analysis code follows it; those cases say so
// ("adapted").
#include "SpatialQueryTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoGlobalFunctions.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOverlay.h"
#include "Topology/QlTopoRulesCheck.h"

using namespace SpatialQueryKit;
using Q = QlTopoSpatialQuery;

namespace {

TEST(TopologyConformance, PointsEqualWithinTheTolerance)
{
    struct Case {
        QlPoint2D a, b;
        double tolerance;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{{0, 0}, {0, 0}, 1e-10, true},      {{0, 0}, {0.5, 0}, 1, true},
                          {{0, 0}, {1, 0}, 1, false},         {{0, 0}, {0, -1}, 1, false},
                          {{0, 0}, {0.5, 0.5}, 0.5, false},   {{0, 0}, {0, 0}, 0, false},
                          {{0, 0}, {0, 0}, -1, false},        {{0, 0}, {0, 0}, nan, false},
                          {{nan, 0}, {nan, 0}, 1, false},     {{1e9, 1e9}, {1e9 + 0.1, 1e9}, 0.2, true}};
    for (const Case& c : cases) {
        QlPoint2D a = c.a, b = c.b;
        double tolerance = c.tolerance;
        EXPECT_EQ(bool(QlTopoGlobalFunctions::EQ(a, b, tolerance)), c.equal)
            << a.x << "," << a.y << " " << b.x << "," << b.y << " within " << c.tolerance;
    }
}

TEST(TopologyConformance, BinarySearches)
{
    int sorted[] = {1, 3, 5, 7};
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(5, sorted, 4), 2);
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(1, sorted, 4), 0);
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(7, sorted, 4), 3);
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(4, sorted, 4), -1);
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(0, sorted, 4), -1);
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(5, sorted, 0), -1);
    EXPECT_EQ(QlTopoGlobalFunctions::FindIndex(5, sorted, -2), -1);
    QlArray<int> list;
    for (int v : {2, 4, 8, 16})
        list.Add(v);
    EXPECT_EQ(QlTopoGlobalFunctions::GetArcIDIndex(8, list), 2);
    EXPECT_EQ(QlTopoGlobalFunctions::GetArcIDIndex(9, list), -1);
    QlArray<int> empty;
    EXPECT_EQ(QlTopoGlobalFunctions::GetArcIDIndex(1, empty), -1);
    // The query's own search agrees with the topology library's.
    QlSpatialQuery query;
    for (int v = -1; v <= 9; ++v)
        EXPECT_EQ(Access::FindIndex(query, v, sorted, 4), QlTopoGlobalFunctions::FindIndex(v, sorted, 4)) << v;
}

TEST(TopologyConformance, GridRecords)
{
    QlTopoGrid cell;
    EXPECT_EQ(cell.count, 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(cell.Add(i));
    EXPECT_EQ(cell.count, 100);
    EXPECT_EQ(cell.indexes[99], 99);
    QlTopoGrid copy(cell);
    EXPECT_EQ(copy.count, 100);
    EXPECT_NE(copy.indexes, cell.indexes);
    TopoGridEnv env;
    EXPECT_EQ(env.GetCellCount(), 0);
    EXPECT_EQ(env.geometry, nullptr);
}

TEST(TopologyConformance, OperatorsLayOutAndQueryAGridOfBounds)
{
    QlTopoOperators operators;
    EXPECT_EQ(operators.GetInterval(), 1e-10);
    operators.SetInterval(1e-12);
    EXPECT_EQ(operators.GetInterval(), 1e-10) << "below 1e-10 is ignored";
    operators.SetInterval(0.5);
    EXPECT_EQ(operators.GetInterval(), 0.5);
    TopoGridEnv grid;
    QlRect2D bounds(0, 10, 20, 0);
    ASSERT_TRUE(operators.IniTopoGridEnv(grid, bounds, 4));
    // The bounds widened by the interval; the cell size the longer side over n.
    EXPECT_LE(grid.bounds.left, -0.5 + 1e-9);
    EXPECT_GE(grid.bounds.right, 20.5 - 1e-9);
    EXPECT_NEAR(grid.cellSize, 21.0 / 4, 1e-9);
    // n <= 0 and bounds of no extent are refused.
    TopoGridEnv refused;
    QlRect2D none(0, 10, 20, 0);
    EXPECT_FALSE(operators.IniTopoGridEnv(refused, none, 0));
    EXPECT_FALSE(operators.IniTopoGridEnv(refused, none, -3));
    // A huge count is capped near 250000 cells.
    TopoGridEnv capped;
    QlRect2D square(0, 100, 100, 0);
    ASSERT_TRUE(operators.IniTopoGridEnv(capped, square, 1e6));
    EXPECT_LE(capped.GetCellCount(), 251001);
    // Bounds registered per record; a rectangle meets one listed in a cell it covers.
    Shapes shapes;
    shapes.push_back(Square(0, 0, 2));
    shapes.push_back(Square(15, 5, 3));
    MemoryRecordset rs(std::move(shapes));
    ASSERT_TRUE(operators.BuildGridBounds(&rs, grid));
    EXPECT_TRUE(operators.IsRectIntersect(QlRect2D(1, 1, 3, -1), grid));
    EXPECT_TRUE(operators.IsRectIntersect(QlRect2D(18, 10, 19, 8), grid)) << "touching bounds meet";
    EXPECT_FALSE(operators.IsRectIntersect(QlRect2D(8, 6, 9, 5), grid));
    EXPECT_FALSE(operators.IsRectIntersect(QlRect2D(100, 101, 101, 100), grid)) << "outside the grid";
}

// Adapted: the topology library takes regions as neighbours when they share
// a vertex (within the tolerance), so regions meeting at a corner only are
// neighbours too; regions sharing an edge always are.
TEST(TopologyConformance, CommonLineMarking)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        shapes.push_back(Square(0, 0, 1));
        shapes.push_back(Square(1, 0, 1));  // shares an edge with the first
        shapes.push_back(Square(2, 1, 1));  // meets the second at a corner
        shapes.push_back(Square(5, 5, 1));  // apart
        Layer layer(store, "Regions", QlDataset::Region, shapes);
        QlArray<int> ids;
        for (int id : layer.Ids())
            ids.Add(id);
        std::sort(ids.begin(), ids.end());
        std::vector<QlTopoGrid> neighbours(4);
        QlRect2D bounds(0, 6, 6, 0);
        QlTopoBuild build;
        ASSERT_TRUE(build.MarkUpCommonLine(bounds, layer.Records(), neighbours.data(), ids));
        auto list = [&](int i) {
            return std::vector<int>(neighbours[i].indexes, neighbours[i].indexes + neighbours[i].count);
        };
        EXPECT_EQ(list(0), std::vector<int>{1});
        EXPECT_EQ(list(1), (std::vector<int>{0, 2}));
        EXPECT_EQ(list(2), std::vector<int>{1});
        EXPECT_TRUE(list(3).empty());
    });
}

TEST(TopologyConformance, OverlayConstructionAndTolerance)
{
    QlTopoOverlay overlay;
    EXPECT_EQ(overlay.GetInterval(), 1e-10);
    overlay.SetInterval(1e-11);
    EXPECT_EQ(overlay.GetInterval(), 1e-10) << "below 1e-10 the tolerance stays";
    overlay.SetInterval(0.01);
    QlTopoOverlay copy(overlay);
    QlTopoOverlay assigned;
    assigned = overlay;
    EXPECT_EQ(copy.GetInterval(), 0.01);
    EXPECT_EQ(assigned.GetInterval(), 0.01);
    // The line overlay refuses a mode other than 0 to 2.
    MemoryRecordset lines(LatticeLines(1, 1, 1)), regions(LatticeSquares(1, 1, 1)), result({});
    QlArray<QlString> none;
    EXPECT_FALSE(overlay.OverlayLines(&lines, &regions, &result, none, none, none, QlTopoOverlay::OverlayUnion));
}

TEST(TopologyConformance, RuleChecksThatAnswerAtOnce)
{
    QlTopoRulesCheck check;
    MemoryRecordset a(LatticeLines(2, 2, 1)), b(LatticeSquares(1, 1, 1));
    QlArray<int> ids, ids2;
    ids.Add(-7);
    ids2.Add(-8);
    QlArray<QlGeoRegion*> regions;
    QlArray<QlPoint2D> points;
    EXPECT_FALSE(check.TopoCheckRegionNotCoveredEach(&a, &b, ids, regions));
    EXPECT_FALSE(check.TopoCheckRegionNotContainPoint(&a, &b, ids));
    EXPECT_FALSE(check.TopoCheckLineOverlap(&a, &b, ids, ids2));
    EXPECT_FALSE(check.TopoCheckLineOverlap(&a, ids, ids2));
    EXPECT_FALSE(check.TopoCheckLineOverlapSelf(&a, ids));
    EXPECT_FALSE(check.TopoCheckLineIntersect(&a, ids));
    EXPECT_FALSE(check.TopoCheckLineIntersectSelf(&a, ids));
    EXPECT_TRUE(check.TopoCheckLineIntersectORTouch(&a, ids));
    EXPECT_TRUE(check.TopoCheckLineDangleNode(&a, ids, points));
    EXPECT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids2.GetSize(), 1);
    EXPECT_EQ(regions.GetSize(), 0);
    EXPECT_EQ(points.GetSize(), 0);
    EXPECT_EQ(a.Reads() + b.Reads(), 0);
}

// ---- The spatial predicates ---------------------------------------------------------------

class TopologyConformancePredicates : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<Store>(Provider::Workspace);
        ASSERT_NE(store->Get(), nullptr);
        Shapes p, l, r, bp;
        for (QlPoint2D at : {QlPoint2D(0, 0), QlPoint2D(5, 5), QlPoint2D(10, 0), QlPoint2D(20, 20)})
            p.push_back(Point(at.x, at.y));
        l.push_back(Line({{0, 0}, {10, 10}}));
        l.push_back(Line({{0, 10}, {10, 0}}));
        l.push_back(Line({{20, 0}, {30, 0}}));
        r.push_back(Square(0, 0, 10));
        r.push_back(Square(4, 4, 2));
        r.push_back(Donut(20, 20, 10, 4));
        bp.push_back(Point(5, 5));
        bp.push_back(Point(20, 20));
        points = std::make_unique<Layer>(*store, "P", QlDataset::Point, p);
        lines = std::make_unique<Layer>(*store, "L", QlDataset::Line, l);
        regions = std::make_unique<Layer>(*store, "R", QlDataset::Region, r);
        byPoints = std::make_unique<Layer>(*store, "BP", QlDataset::Point, bp);
    }
    std::unique_ptr<Store> store;
    std::unique_ptr<Layer> points, lines, regions, byPoints;
    QlTopoSpatialQuery topo;
};

// Every predicate appends after what ids held.
TEST_F(TopologyConformancePredicates, AppendAfterWhatIdsHeld)
{
    auto square = Square(0, 0, 10);
    QlArray<int> ids;
    ids.Add(-7);
    EXPECT_TRUE(topo.RegionIntersectPoints(square.get(), points->Records(), ids));
    EXPECT_EQ(ids[0], -7);
    EXPECT_EQ(Sorted(ids), (std::vector<int>{-7, points->Id(0), points->Id(1), points->Id(2)}));
    QlArray<int> rs;
    rs.Add(-7);
    EXPECT_TRUE(topo.LinesIntersectLines(lines->Records(), regions->Records(), rs));
    EXPECT_EQ(rs[0], -7);
    EXPECT_EQ(Sorted(rs), (std::vector<int>{-7, regions->Id(0), regions->Id(1)}));
}

// The names the tables call as one operation answer alike.
TEST_F(TopologyConformancePredicates, OperationsThatAreOne)
{
    auto square = Square(0, 0, 10);
    QlArray<int> a, b;
    EXPECT_EQ(topo.RegionContainPoints(square.get(), points->Records(), a),
              topo.RegionIntersectPoints(square.get(), points->Records(), b));
    EXPECT_EQ(Sorted(a), Sorted(b));
    QlArray<int> c, d;
    EXPECT_EQ(topo.RegionsContainLinesCentroid(regions->Records(), lines->Records(), c),
              topo.RegionsContainRegionsCentroid(regions->Records(), lines->Records(), d));
    EXPECT_EQ(Sorted(c), Sorted(d));
    // CommonPoint of recordsets takes the searched recordset first.
    QlArray<int> e, f;
    EXPECT_EQ(topo.CommonPoint(points->Records(), byPoints->Records(), e),
              topo.PointsIntersectPoints(byPoints->Records(), points->Records(), f));
    EXPECT_EQ(Sorted(e), Sorted(f));
    EXPECT_EQ(Sorted(e), (std::vector<int>{points->Id(1), points->Id(3)}));
}

// Adapted: the identical predicate of one geometry puts its finds in place
// of what ids held, so the query collects them apart and appends them.
TEST_F(TopologyConformancePredicates, IdenticalReplacesWhatIdsHeld)
{
    auto line = Line({{0, 0}, {10, 10}});
    QlArray<int> ids;
    ids.Add(-7);
    EXPECT_TRUE(topo.LineIdenticalLines(line.get(), lines->Records(), ids, 1));
    EXPECT_EQ(Sorted(ids), std::vector<int>{lines->Id(0)});
    QlSpatialQuery query;
    QlArray<int> appended;
    appended.Add(-7);
    EXPECT_TRUE(Access::ByGeometry(query, Access::Identical, lines->Records(), line.get(), appended));
    EXPECT_EQ(Sorted(appended), (std::vector<int>{-7, lines->Id(0)}));
}

// The predicates that find nothing answer false and add no identifier.
TEST_F(TopologyConformancePredicates, PredicatesThatFindNothing)
{
    using RS = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);
    const RS stubs[] = {&Q::PointsIIPoints,  &Q::PointsIILines,   &Q::PointsIIRegions, &Q::LinesIIPoints,
                        &Q::LinesIILines,    &Q::LinesIIRegions,  &Q::RegionsIIPoints, &Q::RegionsIILines,
                        &Q::RegionsIIRegions, &Q::LinesIBLines,   &Q::LinesIBRegions,  &Q::RegionsIBLines,
                        &Q::RegionsIBRegions, &Q::LinesIELines,   &Q::RegionsIERegions, &Q::LinesBILines,
                        &Q::RegionsBILines,  &Q::RegionsBIRegions, &Q::LinesBBLines,   &Q::LinesBBRegions,
                        &Q::RegionsBBLines,  &Q::LinesBELines,    &Q::LinesBERegions,  &Q::RegionsBELines,
                        &Q::RegionsBERegions, &Q::LinesEILines,   &Q::RegionsEILines,  &Q::RegionsEIRegions,
                        &Q::LinesEBLines,    &Q::LinesEBRegions,  &Q::RegionsEBLines,  &Q::RegionsEBRegions};
    for (RS stub : stubs) {
        QlArray<int> ids;
        EXPECT_FALSE((topo.*stub)(regions->Records(), regions->Records(), ids));
        EXPECT_EQ(ids.GetSize(), 0);
    }
    using G = unsigned char (QlTopoSpatialQuery::*)(QlGeometry*, QlRecordset*, QlArray<int>&);
    auto square = Square(0, 0, 10);
    auto line = Line({{0, 0}, {10, 10}});
    const std::pair<G, QlGeometry*> geometryStubs[] = {
        {&Q::RegionBELines, square.get()}, {&Q::RegionIBLines, square.get()}, {&Q::RegionIERegions, square.get()},
        {&Q::LineIELines, line.get()},     {&Q::LineBILines, line.get()},     {&Q::LineBBLines, line.get()}};
    for (const auto& [stub, by] : geometryStubs) {
        QlArray<int> ids;
        EXPECT_FALSE((topo.*stub)(by, lines->Records(), ids));
        EXPECT_EQ(ids.GetSize(), 0);
    }
}

// The nine-intersection predicates against one geometry answer through
// their relation codes: interior-interior of two crossing lines, and a
// region's inside holding a line (10), exterior-interior (16).
TEST_F(TopologyConformancePredicates, NineIntersectionCodes)
{
    auto line = Line({{0, 5}, {10, 5}});
    QlArray<int> ii;
    EXPECT_TRUE(topo.LineIILines(line.get(), lines->Records(), ii));
    EXPECT_EQ(Sorted(ii), (std::vector<int>{lines->Id(0), lines->Id(1)}));
    auto square = Square(0, 0, 10);
    QlArray<int> inside, outside;
    EXPECT_TRUE(topo.RegionIILines(square.get(), lines->Records(), inside));
    EXPECT_EQ(Sorted(inside), (std::vector<int>{lines->Id(0), lines->Id(1)}));
    EXPECT_TRUE(topo.RegionEILines(square.get(), lines->Records(), outside));
    EXPECT_EQ(Sorted(outside), std::vector<int>{lines->Id(2)});
}

// A tolerance reaches the predicates: a point 0.05 off a line is on it
// with 0.1.
TEST_F(TopologyConformancePredicates, TheToleranceReachesThePredicates)
{
    QlTopoSpatialQuery coarse;
    coarse.SetInterval(0.1);
    EXPECT_EQ(coarse.GetInterval(), 0.1);
    QlTopoSpatialQuery copied(coarse);
    EXPECT_EQ(copied.GetInterval(), 0.1);
    auto line = Line({{0, 0.05}, {20, 0.05}});
    QlArray<int> fine, wide;
    topo.LineIntersectPoints(line.get(), points->Records(), fine);
    coarse.LineIntersectPoints(line.get(), points->Records(), wide);
    EXPECT_TRUE(Sorted(fine).empty());
    EXPECT_EQ(Sorted(wide), (std::vector<int>{points->Id(0), points->Id(2)}));
}

}  // namespace

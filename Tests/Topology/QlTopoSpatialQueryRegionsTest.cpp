// The spatial query's region workers code by code on small integer fixtures:
// lines and regions against one region (geometry grid) or a region recordset
// (recordset grid), walked records of both providers and of a memory
// recordset; the frame cases, identifiers 0, -1 and 256, and the point and
// ring tests over the region cells.
#include "TopoTestKit.h"

#include "Base/QlLogFile.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Qel {

class QlTopoSpatialQueryRegionsTestAccess {
public:
    static int IsWithin(QlTopoSpatialQuery& q, const QlPoint2D& p, TopoGridEnv& env, QlTopoGrid* cells,
                        unsigned char boundary)
    {
        return q.IsWithin(p, env, cells, boundary);
    }
    static unsigned char RegionAt(QlTopoSpatialQuery& q, const QlPoint2D& p, TopoGridEnv& env, QlTopoGrid* cells,
                                  unsigned char boundary, int& id)
    {
        return q.RegionAt(p, env, cells, boundary, id);
    }
    static unsigned char RingWithin(QlTopoSpatialQuery& q, const std::vector<QlPoint2D>& ring, TopoGridEnv& env,
                                    QlTopoGrid* cells, unsigned char boundary)
    {
        return q.IsWithin(ring.data(), int(ring.size()), env, cells, boundary);
    }
    static unsigned char RingOverlap(QlTopoSpatialQuery& q, const std::vector<QlPoint2D>& ring, TopoGridEnv& env,
                                     QlTopoGrid* cells)
    {
        return q.IsOverlap(ring.data(), int(ring.size()), env, cells);
    }
};

}  // namespace Qel

using namespace Qel;
using namespace TopoTestKit;

namespace {

using RegionsQueryTestCode = QlTopoOperators::QlTopoType;
using RegionsQueryTestWorker = unsigned char (QlTopoSpatialQuery::*)(TopoGridEnv&, QlRecordset*, QlArray<int>&,
                                                                     QlTopoOperators::QlTopoType);

// The (level, id) of the records the spatial query logs while work runs.
std::vector<std::pair<int, int>> RegionsQueryTestLogged(const std::function<void()>& work)
{
    std::vector<std::pair<int, int>> records;
    for (const QlLogItem& item : TopoTestKit::Logged(work))
        if (std::string(item.m_strCodeFile.Cstr()).find("Src/Topology/QlTopoSpatialQuery") == 0)
            records.emplace_back(int(item.m_level), int(item.m_nResID));
    return records;
}

using RegionsQueryTestRs = MemoryRecordset;

std::unique_ptr<QlGeometry> RegionsQueryTestRings(const std::vector<std::vector<QlPoint2D>>& rings)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        counts.push_back(int(ring.size()));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The closed ring of the box (x0, y0)-(x1, y1).
std::vector<QlPoint2D> RegionsQueryTestBox(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

Shapes RegionsQueryTestOne(std::unique_ptr<QlGeometry> shape)
{
    Shapes shapes;
    shapes.push_back(std::move(shape));
    return shapes;
}

Shapes RegionsQueryTestClones(const Shapes& shapes)
{
    Shapes copies;
    for (const auto& shape : shapes)
        copies.emplace_back(shape ? QlGeoFactory::CloneGeometry(shape.get()) : nullptr);
    return copies;
}

// The query side: Q = the square 0..8 alone.
std::unique_ptr<QlGeometry> RegionsQueryTestQ()
{
    return Square(0, 0, 8);
}

// The grid of the query shapes: the first alone (geometry form) or all of
// them as records with the given IDs (recordset form).
bool RegionsQueryTestGrid(QlTopoSpatialQuery& query, bool recordset, const Shapes& shapes, TopoGridEnv& env,
                          std::vector<int> ids = {})
{
    if (!recordset)
        return query.BuildTopoGrid(shapes.front().get(), env, QlTopoOperators::GridSegments);
    RegionsQueryTestRs rs(RegionsQueryTestClones(shapes), std::move(ids));
    return query.BuildTopoGrid(&rs, 4, env, QlTopoOperators::GridSegments);
}

// The indexes of the walked shapes the worker finds through the memory
// recordset (IDs 100 + index), in the order found.
std::vector<int> RegionsQueryTestFind(QlTopoSpatialQuery& query, TopoGridEnv& env, RegionsQueryTestWorker worker,
                                      RegionsQueryTestCode code, const Shapes& walked)
{
    RegionsQueryTestRs rs(RegionsQueryTestClones(walked));
    QlArray<int> ids;
    EXPECT_TRUE((query.*worker)(env, &rs, ids, code));
    std::vector<int> found;
    for (int id : ids)
        found.push_back(id - 100);
    return found;
}

struct RegionsQueryTestCase {
    RegionsQueryTestCode code;
    std::vector<int> found;
};

// The walked lines against Q.
Shapes RegionsQueryTestLines()
{
    Shapes lines;
    lines.push_back(Line({{2, 2}, {6, 6}}));          // 0 inside, no contact
    lines.push_back(Line({{-2, 4}, {4, 4}}));         // 1 crossing
    lines.push_back(Line({{10, 10}, {12, 12}}));      // 2 outside
    lines.push_back(Line({{0, 4}, {4, 8}}));          // 3 inside, its ends on the boundary
    lines.push_back(Line({{-2, 4}, {0, 4}}));         // 4 outside, ending on the boundary
    lines.push_back(Line({{0, 0}, {8, 0}}));          // 5 along the boundary
    lines.push_back(Line({{2, 2}, {4, 0}, {6, 2}}));  // 6 inside, a vertex on the boundary
    lines.push_back(Line({{2, -2}, {4, 0}, {6, -2}}));  // 7 outside, a vertex on the boundary
    // 8 a first part outside, a second inside, neither touching.
    auto parts = std::make_unique<QlGeoLine>();
    const QlPoint2D partPoints[] = {{10, 10}, {12, 12}, {2, 2}, {3, 3}};
    const int partCounts[] = {2, 2};
    parts->Make(partPoints, partCounts, 2);
    lines.push_back(std::move(parts));
    return lines;
}

const std::vector<RegionsQueryTestCase> kRegionsQueryTestLineCases = {
    {QlTopoOperators::TopoIntersect, {0, 1, 3, 4, 5, 6, 7, 8}},
    {QlTopoOperators::TopoEI, {1, 2, 4, 7, 8}},
    // A line on the boundary is contained, as every segment on a ring is.
    {QlTopoOperators::TopoContain, {0, 3, 5, 6}},
    {QlTopoOperators::TopoTouch, {4, 5, 7}},
    {QlTopoOperators::TopoII, {0, 1, 3, 6, 8}},
    // The boundary meets the line away from the ends of its part.
    {QlTopoOperators::TopoBI, {1, 5, 6, 7}},
    {QlTopoOperators::TopoWithin, {}},
    {QlTopoOperators::TopoOverlap, {}},
};

// The walked regions against Q (or the grid region Q).
Shapes RegionsQueryTestCandidates()
{
    Shapes c;
    c.push_back(Square(8, 8, 2));     // 0 a shared corner only
    c.push_back(Square(8, 2, 2));     // 1 a shared stretch, outside
    c.push_back(Square(2, 2, 2));     // 2 wholly inside
    c.push_back(Square(-2, -2, 12));  // 3 wholly containing
    c.push_back(Square(6, 6, 4));     // 4 crossing
    c.push_back(Square(0, 2, 2));     // 5 inside, sharing a stretch
    c.push_back(Square(20, 20, 2));   // 6 far away
    c.push_back(RegionsQueryTestRings(
        {RegionsQueryTestBox(-4, -4, 12, 12), RegionsQueryTestBox(-2, -2, 10, 10)}));  // 7 its hole holds Q
    c.push_back(RegionsQueryTestRings({{{0, 4}, {2, 2}, {4, 4}, {2, 6}, {0, 4}}}));   // 8 inside, a vertex on Q's edge
    c.push_back(Square(0, 0, 8));     // 9 equal
    return c;
}

void RegionsQueryTestRun(RegionsQueryTestWorker worker, bool recordset, const Shapes& walked,
                         const std::vector<RegionsQueryTestCase>& cases)
{
    for (const RegionsQueryTestCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(int(c.code)));
        QlTopoSpatialQuery query;
        const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
        TopoGridEnv env;
        ASSERT_TRUE(RegionsQueryTestGrid(query, recordset, q, env));
        EXPECT_EQ(RegionsQueryTestFind(query, env, worker, c.code, walked), c.found);
    }
}

// The walked shapes written into a dataset of each provider.
void RegionsQueryTestOnProviders(RegionsQueryTestWorker worker, bool recordset, QlDataset::DatasetType kind,
                                 const Shapes& walked, const std::vector<RegionsQueryTestCase>& cases)
{
    OnEachProvider([&](Store& store) {
        static int serial = 0;
        QlDatasetVector* dataset = store.NewDataset(("RegionsWalked" + std::to_string(++serial)).c_str(), kind);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> written = Write(*dataset, walked);
        for (const RegionsQueryTestCase& c : cases) {
            SCOPED_TRACE("code " + std::to_string(int(c.code)));
            QlTopoSpatialQuery query;
            const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
            TopoGridEnv env;
            ASSERT_TRUE(RegionsQueryTestGrid(query, recordset, q, env));
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            QlArray<int> ids;
            EXPECT_TRUE((query.*worker)(env, rs, ids, c.code));
            dataset->ReleaseRecordset(rs);
            std::vector<int> found;
            for (int id : ids)
                found.push_back(int(std::find(written.begin(), written.end(), id) - written.begin()));
            EXPECT_EQ(found, c.found);
        }
    });
}

}  // namespace

TEST(QlTopoSpatialQueryRegionGrid, LinesAgainstOneRegionCodeByCode)
{
    RegionsQueryTestRun(&QlTopoSpatialQuery::GetGeoRLineIDs, false, RegionsQueryTestLines(),
                        kRegionsQueryTestLineCases);
}

TEST(QlTopoSpatialQueryRegionGrid, LinesAgainstARegionRecordsetCodeByCode)
{
    RegionsQueryTestRun(&QlTopoSpatialQuery::GetRSRLineIDs, true, RegionsQueryTestLines(),
                        kRegionsQueryTestLineCases);
}

TEST(QlTopoSpatialQueryRegionGrid, LinesOfBothProviders)
{
    RegionsQueryTestOnProviders(&QlTopoSpatialQuery::GetGeoRLineIDs, false, QlDataset::Line, RegionsQueryTestLines(),
                                kRegionsQueryTestLineCases);
    RegionsQueryTestOnProviders(&QlTopoSpatialQuery::GetRSRLineIDs, true, QlDataset::Line, RegionsQueryTestLines(),
                                kRegionsQueryTestLineCases);
}

TEST(QlTopoSpatialQueryRegionGrid, RegionRecordsThatTouchFromInsideAreNoTouch)
{
    // Region records against the grid square 0..8 with code 8: one inside
    // along its left edge, one outside along it, one inside apart.
    Shapes walked;
    walked.push_back(Square(0, 2, 2));
    walked.push_back(Square(-2, 2, 2));
    walked.push_back(Square(3, 3, 2));
    QlTopoSpatialQuery query;
    const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
    TopoGridEnv env;
    ASSERT_TRUE(RegionsQueryTestGrid(query, true, q, env));
    EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRSRLineIDs, QlTopoOperators::TopoTouch, walked),
              std::vector<int>{1});
}

TEST(QlTopoSpatialQueryRegionGrid, GridRegionsOfAnyIdentifierHoldPoints)
{
    // A line inside the grid region is inside whatever its identifier.
    for (int gridID : {0, -1, 256}) {
        SCOPED_TRACE(gridID);
        QlTopoSpatialQuery query;
        const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
        TopoGridEnv env;
        ASSERT_TRUE(RegionsQueryTestGrid(query, true, q, env, {gridID}));
        Shapes walked;
        walked.push_back(Line({{2, 2}, {6, 6}}));
        walked.push_back(Line({{0, 4}, {4, 4}}));  // from the boundary inwards
        EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRSRLineIDs, QlTopoOperators::TopoII, walked),
                  (std::vector<int>{0, 1}));
        EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRSRLineIDs, QlTopoOperators::TopoEI, walked),
                  std::vector<int>{});
        Shapes inside;
        inside.push_back(Square(2, 2, 2));
        EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRSRRegionIDs, QlTopoOperators::TopoWithin,
                                       inside),
                  std::vector<int>{0});
    }
}

TEST(QlTopoSpatialQueryRegionGrid, PointTestTakesTheRegionListedLast)
{
    // Grid regions 0..6 (ID 7), 2..8 (ID 256) and 3..5 (ID 0).
    Shapes shapes;
    shapes.push_back(Square(0, 0, 6));
    shapes.push_back(Square(2, 2, 6));
    shapes.push_back(Square(3, 3, 2));
    QlTopoSpatialQuery query;
    TopoGridEnv env;
    ASSERT_TRUE(RegionsQueryTestGrid(query, true, shapes, env, {7, 256, 0}));
    ASSERT_EQ(env.geometries.GetSize(), 3);
    // A region that gives no spatial data (and has no extent): passed over.
    env.geometries.Add(new QlGeoCompound());
    std::vector<QlTopoGrid> cells(size_t(env.GetCellCount()));
    const QlPoint2D p(4.5, 4.5);
    const int at = env.GetCellIndex(p.x, p.y);
    ASSERT_GE(at, 0);
    const auto list = [&](std::vector<int> ordinals) {
        cells[size_t(at)] = QlTopoGrid();
        for (int o : ordinals)
            cells[size_t(at)].Add(o);
    };
    using Access = QlTopoSpatialQueryRegionsTestAccess;
    list({0, 1});
    EXPECT_EQ(Access::IsWithin(query, p, env, cells.data(), 0), 256);
    list({1, 0});
    EXPECT_EQ(Access::IsWithin(query, p, env, cells.data(), 0), 7);
    list({1, 0, 3});
    std::vector<std::pair<int, int>> logged;
    logged = RegionsQueryTestLogged([&] { EXPECT_EQ(Access::IsWithin(query, p, env, cells.data(), 0), 7); });
    // (A region whose extent leaves the point out is not read.)
    EXPECT_EQ(logged, (std::vector<std::pair<int, int>>{}));
    // The region of ID 0 holds the point: the answer 0 says nothing, the
    // found form tells.
    list({0, 2});
    EXPECT_EQ(Access::IsWithin(query, p, env, cells.data(), 0), 0);
    int id = -5;
    EXPECT_TRUE(Access::RegionAt(query, p, env, cells.data(), 0, id));
    EXPECT_EQ(id, 0);
    // On the boundary of 0..6 only when the boundary counts.
    const QlPoint2D edge(6, 1);
    const int edgeAt = env.GetCellIndex(edge.x, edge.y);
    ASSERT_GE(edgeAt, 0);
    cells[size_t(edgeAt)].Add(0);
    EXPECT_EQ(Access::IsWithin(query, edge, env, cells.data(), 0), 0);
    EXPECT_EQ(Access::IsWithin(query, edge, env, cells.data(), 1), 7);
    // Outside the grid and without cells: none.
    EXPECT_EQ(Access::IsWithin(query, QlPoint2D(100, 100), env, cells.data(), 1), 0);
    EXPECT_EQ(Access::IsWithin(query, p, env, nullptr, 1), 0);
}

TEST(QlTopoSpatialQueryRegionGrid, RingTestsReadEachRegionOncePerCall)
{
    // One grid region 0..8 over many cells, and one that cannot be read,
    // listed in every cell: the ring tests log it once a cell, read the
    // other once.
    Shapes shapes;
    shapes.push_back(RegionsQueryTestRings({RegionsQueryTestBox(0, 0, 8, 8), RegionsQueryTestBox(2, 2, 6, 6)}));
    QlTopoSpatialQuery query;
    TopoGridEnv env;
    ASSERT_TRUE(RegionsQueryTestGrid(query, true, shapes, env));
    env.geometries.Add(new QlGeoCompound());
    std::vector<QlTopoGrid> cells(size_t(env.GetCellCount()));
    for (QlTopoGrid& cell : cells) {
        cell.Add(0);
        cell.Add(1);
    }
    using Access = QlTopoSpatialQueryRegionsTestAccess;
    const std::vector<QlPoint2D> around = RegionsQueryTestBox(-1, -1, 9, 9);
    const std::vector<QlPoint2D> inHole = RegionsQueryTestBox(3, 3, 5, 5);
    const std::vector<QlPoint2D> overHole = RegionsQueryTestBox(1, 1, 7, 7);
    std::vector<std::pair<int, int>> logged;
    logged = RegionsQueryTestLogged([&] {
        EXPECT_TRUE(Access::RingWithin(query, around, env, cells.data(), 0));
        EXPECT_FALSE(Access::RingWithin(query, inHole, env, cells.data(), 1));
        // The hole's first vertex lies inside, the outer ring's outside.
        EXPECT_TRUE(Access::RingOverlap(query, overHole, env, cells.data()));
        EXPECT_FALSE(Access::RingOverlap(query, around, env, cells.data()));
    });
    // Every cell the rings' bounds cover logs the unreadable region again.
    EXPECT_GT(logged.size(), 4u);
    for (const auto& record : logged)
        EXPECT_EQ(record, std::make_pair(200, 18000));
    // A vertex on the ring counts only with the flag.
    const std::vector<QlPoint2D> onCorner = RegionsQueryTestBox(-2, -2, 0, 0);
    EXPECT_FALSE(Access::RingWithin(query, onCorner, env, cells.data(), 0));
    EXPECT_TRUE(Access::RingWithin(query, onCorner, env, cells.data(), 1));
}

namespace {

const std::vector<RegionsQueryTestCase> kRegionsQueryTestOneRegionCases = {
    {QlTopoOperators::TopoIntersect, {0, 1, 2, 3, 4, 5, 8, 9}},
    {QlTopoOperators::TopoContain, {2, 5, 8, 9}},
    {QlTopoOperators::TopoWithin, {3, 9}},
    {QlTopoOperators::TopoOverlap, {4}},
    {QlTopoOperators::TopoII, {2, 3, 4, 5, 8, 9}},
    // Q wholly inside a candidate counts, by the untouched-ring rule.
    {QlTopoOperators::TopoIB, {2, 3, 4, 5, 8}},
    {QlTopoOperators::TopoBI, {}},
    {QlTopoOperators::TopoBE, {}},
    {QlTopoOperators::TopoEI, {}},
    {QlTopoOperators::TopoEB, {}},
    {QlTopoOperators::TopoTouch, {}},
};

const std::vector<RegionsQueryTestCase> kRegionsQueryTestRegionSetCases = {
    {QlTopoOperators::TopoIntersect, {0, 1, 2, 3, 4, 5, 8, 9}},
    {QlTopoOperators::TopoContain, {2, 5, 8, 9}},
    {QlTopoOperators::TopoWithin, {2, 5, 8, 9}},
    {QlTopoOperators::TopoOverlap, {4}},
    {QlTopoOperators::TopoTouch, {0, 1}},
    {QlTopoOperators::TopoII, {2, 3, 4, 5, 8, 9}},
    // A shared stretch counts, a shared point does not.
    {QlTopoOperators::TopoBI, {1, 4, 5, 9}},
    {QlTopoOperators::TopoEI, {0, 1, 3, 4, 6, 7}},
    {QlTopoOperators::TopoIB, {}},
};

}  // namespace

TEST(QlTopoSpatialQueryRegions, RegionsAgainstOneRegionCodeByCode)
{
    RegionsQueryTestRun(&QlTopoSpatialQuery::GetRRegionIDs, false, RegionsQueryTestCandidates(),
                        kRegionsQueryTestOneRegionCases);
}

TEST(QlTopoSpatialQueryRegions, RegionsAgainstARegionRecordsetCodeByCode)
{
    RegionsQueryTestRun(&QlTopoSpatialQuery::GetRSRRegionIDs, true, RegionsQueryTestCandidates(),
                        kRegionsQueryTestRegionSetCases);
}

TEST(QlTopoSpatialQueryRegions, RegionsOfBothProviders)
{
    RegionsQueryTestOnProviders(&QlTopoSpatialQuery::GetRRegionIDs, false, QlDataset::Region,
                                RegionsQueryTestCandidates(), kRegionsQueryTestOneRegionCases);
    RegionsQueryTestOnProviders(&QlTopoSpatialQuery::GetRSRRegionIDs, true, QlDataset::Region,
                                RegionsQueryTestCandidates(), kRegionsQueryTestRegionSetCases);
}

TEST(QlTopoSpatialQueryRegions, TwoRingsOneInsideOneOutsideOverlap)
{
    Shapes walked;
    walked.push_back(RegionsQueryTestRings({RegionsQueryTestBox(2, 2, 4, 4), RegionsQueryTestBox(20, 20, 22, 22)}));
    walked.push_back(RegionsQueryTestRings({RegionsQueryTestBox(2, 2, 4, 4), RegionsQueryTestBox(5, 5, 6, 6)}));
    walked.push_back(RegionsQueryTestRings({RegionsQueryTestBox(20, 2, 24, 4), RegionsQueryTestBox(20, 20, 22, 22)}));
    for (RegionsQueryTestWorker worker : {&QlTopoSpatialQuery::GetRSRRegionIDs, &QlTopoSpatialQuery::GetRRegionIDs}) {
        const bool recordset = worker == &QlTopoSpatialQuery::GetRSRRegionIDs;
        SCOPED_TRACE(recordset ? "recordset grid" : "geometry grid");
        QlTopoSpatialQuery query;
        const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
        TopoGridEnv env;
        ASSERT_TRUE(RegionsQueryTestGrid(query, recordset, q, env));
        EXPECT_EQ(RegionsQueryTestFind(query, env, worker, QlTopoOperators::TopoOverlap, walked), std::vector<int>{0});
    }
}

TEST(QlTopoSpatialQueryRegions, AHoleHoldingTheQuerySideIsNoContact)
{
    // The candidate's hole wholly holds the query square; an island in the
    // hole holds part of it.
    Shapes walked;
    walked.push_back(RegionsQueryTestRings({RegionsQueryTestBox(-4, -4, 12, 12), RegionsQueryTestBox(-2, -2, 10, 10)}));
    walked.push_back(RegionsQueryTestRings({RegionsQueryTestBox(-4, -4, 12, 12), RegionsQueryTestBox(-2, -2, 10, 10),
                                            RegionsQueryTestBox(3, 3, 5, 5)}));
    // Q holds a hole of the grid's region (a hole filled by another region).
    const std::vector<std::pair<RegionsQueryTestWorker, bool>> workers = {
        {&QlTopoSpatialQuery::GetRRegionIDs, false}, {&QlTopoSpatialQuery::GetRSRRegionIDs, true}};
    for (const auto& worker : workers) {
        SCOPED_TRACE(worker.second ? "recordset grid" : "geometry grid");
        for (RegionsQueryTestCode code : {QlTopoOperators::TopoIntersect, QlTopoOperators::TopoII}) {
            SCOPED_TRACE(int(code));
            QlTopoSpatialQuery query;
            const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
            TopoGridEnv env;
            ASSERT_TRUE(RegionsQueryTestGrid(query, worker.second, q, env));
            EXPECT_EQ(RegionsQueryTestFind(query, env, worker.first, code, walked), std::vector<int>{1});
        }
    }
    // The query region with a hole that a candidate fills: not contained.
    Shapes holed;
    holed.push_back(RegionsQueryTestRings({RegionsQueryTestBox(0, 0, 8, 8), RegionsQueryTestBox(2, 2, 6, 6)}));
    Shapes fill;
    fill.push_back(Square(2, 2, 4));   // the hole exactly
    fill.push_back(Square(1, 1, 6));   // over the hole
    fill.push_back(Square(3, 3, 2));   // inside the hole
    fill.push_back(Square(0, 0, 1));   // in the ring, at its corner
    QlTopoSpatialQuery query;
    TopoGridEnv env;
    ASSERT_TRUE(RegionsQueryTestGrid(query, false, holed, env));
    EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRRegionIDs, QlTopoOperators::TopoContain, fill),
              std::vector<int>{3});
    EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRRegionIDs, QlTopoOperators::TopoIntersect, fill),
              (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(RegionsQueryTestFind(query, env, &QlTopoSpatialQuery::GetRRegionIDs, QlTopoOperators::TopoWithin, fill),
              std::vector<int>{});
}

TEST(QlTopoSpatialQueryRegions, DegenerateCandidates)
{
    Shapes walked;
    // (A region keeps no ring of fewer than three points.)
    walked.push_back(RegionsQueryTestRings({{{2, 2}, {6, 6}, {2, 2}}}));              // 0 two distinct points inside
    walked.push_back(RegionsQueryTestRings({{{2, 2}, {6, 6}, {6, 2}, {2, 6}, {2, 2}}}));  // 1 bow-tie inside
    walked.push_back(RegionsQueryTestRings({{{2, 2}, {NAN, 6}, {6, 2}, {2, 2}}}));    // 2 a NaN vertex
    walked.push_back(Square(1e300, 1e300, 1e299));                                    // 3 far outside
    walked.push_back(RegionsQueryTestRings({{{4, 4}, {4, 6}, {4, 5}, {4, 4}}}));      // 4 a spike inside
    walked.push_back(RegionsQueryTestRings({{{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}}));  // 5 clockwise inside
    walked.push_back(RegionsQueryTestRings(
        {RegionsQueryTestBox(2, 2, 4, 4), RegionsQueryTestBox(4, 2, 6, 4)}));         // 6 touching parts inside
    walked.push_back(RegionsQueryTestRings(
        {RegionsQueryTestBox(6, 2, 8, 4), RegionsQueryTestBox(8, 2, 10, 4)}));        // 7 touching parts across the edge
    const std::vector<std::pair<RegionsQueryTestWorker, bool>> workers = {
        {&QlTopoSpatialQuery::GetRRegionIDs, false}, {&QlTopoSpatialQuery::GetRSRRegionIDs, true}};
    for (const auto& worker : workers) {
        SCOPED_TRACE(worker.second ? "recordset grid" : "geometry grid");
        QlTopoSpatialQuery query;
        const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
        TopoGridEnv env;
        ASSERT_TRUE(RegionsQueryTestGrid(query, worker.second, q, env));
        EXPECT_EQ(RegionsQueryTestFind(query, env, worker.first, QlTopoOperators::TopoIntersect, walked),
                  (std::vector<int>{0, 1, 4, 5, 6, 7}));
        EXPECT_EQ(RegionsQueryTestFind(query, env, worker.first, QlTopoOperators::TopoContain, walked),
                  (std::vector<int>{0, 1, 4, 5, 6}));
        EXPECT_EQ(RegionsQueryTestFind(query, env, worker.first, QlTopoOperators::TopoOverlap, walked),
                  std::vector<int>{7});
    }
}

namespace {

struct RegionsQueryTestFrameWorker {
    const char* name;
    RegionsQueryTestWorker worker;
    bool recordset;
    RegionsQueryTestCode code;
    std::function<std::unique_ptr<QlGeometry>()> selected;
};

const std::vector<RegionsQueryTestFrameWorker>& RegionsQueryTestFrameWorkers()
{
    static const std::vector<RegionsQueryTestFrameWorker> workers = {
        {"GetGeoRLineIDs", &QlTopoSpatialQuery::GetGeoRLineIDs, false, QlTopoOperators::TopoIntersect,
         [] { return Line({{2, 2}, {6, 6}}); }},
        {"GetRSRLineIDs", &QlTopoSpatialQuery::GetRSRLineIDs, true, QlTopoOperators::TopoIntersect,
         [] { return Line({{2, 2}, {6, 6}}); }},
        {"GetRRegionIDs", &QlTopoSpatialQuery::GetRRegionIDs, false, QlTopoOperators::TopoIntersect,
         [] { return Square(2, 2, 2); }},
        {"GetRSRRegionIDs", &QlTopoSpatialQuery::GetRSRRegionIDs, true, QlTopoOperators::TopoIntersect,
         [] { return Square(2, 2, 2); }},
    };
    return workers;
}

}  // namespace

TEST(QlTopoSpatialQueryRegions, TheFrameOfEveryWorker)
{
    for (const RegionsQueryTestFrameWorker& w : RegionsQueryTestFrameWorkers()) {
        SCOPED_TRACE(w.name);
        QlTopoSpatialQuery query;
        const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
        TopoGridEnv env;
        ASSERT_TRUE(RegionsQueryTestGrid(query, w.recordset, q, env));
        QlArray<int> ids;
        ids.Add(5);
        // A null recordset: 400/30042, ids untouched.
        EXPECT_EQ(RegionsQueryTestLogged([&] { EXPECT_FALSE((query.*w.worker)(env, nullptr, ids, w.code)); }),
                  (std::vector<std::pair<int, int>>{{400, 30042}}));
        // An empty recordset: true, ids unchanged.
        {
            RegionsQueryTestRs rs{Shapes()};
            EXPECT_TRUE((query.*w.worker)(env, &rs, ids, w.code));
            ASSERT_EQ(ids.GetSize(), 1);
        }
        // A record without a geometry is passed over silently; one without
        // spatial data stops the walk with what was found before.
        {
            Shapes walked;
            walked.push_back(w.selected());
            walked.push_back(nullptr);
            walked.push_back(w.selected());
            walked.push_back(std::make_unique<QlGeoCompound>());
            walked.push_back(w.selected());
            RegionsQueryTestRs rs(std::move(walked));
            std::vector<std::pair<int, int>> logged =
                RegionsQueryTestLogged([&] { EXPECT_FALSE((query.*w.worker)(env, &rs, ids, w.code)); });
            EXPECT_EQ(logged, (std::vector<std::pair<int, int>>{{400, 30007}}));
            std::vector<int> got(ids.GetData(), ids.GetData() + ids.GetSize());
            EXPECT_EQ(got, (std::vector<int>{5, 100, 102}));
        }
        // Entries already there are kept and not compared: selected again.
        {
            Shapes walked;
            walked.push_back(w.selected());
            RegionsQueryTestRs rs(std::move(walked));
            EXPECT_TRUE((query.*w.worker)(env, &rs, ids, w.code));
            std::vector<int> got(ids.GetData(), ids.GetData() + ids.GetSize());
            EXPECT_EQ(got, (std::vector<int>{5, 100, 102, 100}));
        }
        // The walk stops at the count and at the end, whichever comes first.
        for (int reported : {1, 9}) {
            SCOPED_TRACE(reported);
            Shapes walked;
            walked.push_back(w.selected());
            walked.push_back(w.selected());
            RegionsQueryTestRs rs(std::move(walked));
            rs.ReportCount(reported);
            QlArray<int> fresh;
            EXPECT_TRUE((query.*w.worker)(env, &rs, fresh, w.code));
            EXPECT_EQ(fresh.GetSize(), std::min(reported, 2));
        }
    }
}

TEST(QlTopoSpatialQueryRegions, WorkersOfOneRegionNeedTheGridsRegion)
{
    // A recordset grid has no region of its own: false, 400/30007, nothing
    // appended.
    for (RegionsQueryTestWorker worker : {&QlTopoSpatialQuery::GetGeoRLineIDs, &QlTopoSpatialQuery::GetRRegionIDs}) {
        QlTopoSpatialQuery query;
        const Shapes q = RegionsQueryTestOne(RegionsQueryTestQ());
        TopoGridEnv env;
        ASSERT_TRUE(RegionsQueryTestGrid(query, true, q, env));
        Shapes walked;
        walked.push_back(Square(2, 2, 2));
        RegionsQueryTestRs rs(std::move(walked));
        QlArray<int> ids;
        EXPECT_EQ(RegionsQueryTestLogged(
                      [&] { EXPECT_FALSE((query.*worker)(env, &rs, ids, QlTopoOperators::TopoIntersect)); }),
                  (std::vector<std::pair<int, int>>{{400, 30007}}));
        EXPECT_EQ(ids.GetSize(), 0);
    }
}

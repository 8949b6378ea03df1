// The spatial predicates: the road of one region query, every grid name in
// each of its forms on small integer fixtures where its relation holds and
// its neighbours' do not, the aliases and forwarders, empty and null
// arguments, query records without spatial data, and bad input into every
// name.
#include "TopoTestKit.h"

#include "Base/QlLogFile.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using PredicatesTestGeo = unsigned char (QlTopoSpatialQuery::*)(QlGeometry*, QlRecordset*, QlArray<int>&);
using PredicatesTestRec = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);
using PredicatesTestLog = std::vector<std::pair<int, int>>;

// The (level, id) of the records the spatial query logs while work runs, in
// order.
PredicatesTestLog PredicatesTestLogged(const std::function<void()>& work)
{
    // Records are kept by the start of their source path, so messages from the geometry makers or
    // the recordsets cannot upset a comparison. An empty result therefore means the spatial query
    // itself was quiet.
    PredicatesTestLog records;
    for (const QlLogItem& item : Logged(work))
        if (std::string(item.m_strCodeFile.Cstr()).find("Src/Topology/QlTopoSpatialQuery") == 0)
            records.emplace_back(int(item.m_level), int(item.m_nResID));
    return records;
}

// Lays the rings end to end in one point array and passes their lengths beside it; a single closed
// square ring gives the counts {5}. The callers repeat the first point at the end of each ring.
std::unique_ptr<QlGeometry> PredicatesTestRegion(std::vector<std::vector<QlPoint2D>> rings)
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

// The query sides and the searched layers of the name table.
enum PredicatesTestLayer {
    // Query: the bent line (0,0)-(10,0)-(10,10); the square [0,10]^2; the
    // points (0,0), (5,5), (3,0).
    kQueryLine,
    kQuerySquare,
    kQueryPoints,
    // Searched, against the bent line: points 100 inside a segment, 101 at
    // an end, 102 at the middle vertex, 103 apart.
    kPointsByLine,
    // Lines 200 crossing, 201 touching at both ends, 202 on a segment,
    // 203 half on a segment, 204 the first segment itself, 205 apart.
    kLinesByLine,
    // Regions 300 crossed, 301 touched by the line's end, 302 holding the
    // line, 303 apart.
    kRegionsByLine,
    // Against the square: points 600 on its edge, 601 inside, 602 apart.
    kPointsBySquare,
    // Lines 400 inside, 401 crossing the edge, 402 touching it from
    // outside, 403 along the edge, 404 apart.
    kLinesBySquare,
    // Regions 500 inside, 501 overlapping, 502 holding the square, 503
    // sharing an edge, 504 apart.
    kRegionsBySquare,
};

// The place of a shape in its layer fixes its ID, counted from PredicatesTestFirstID: the third
// line of kLinesByLine is 202. Inserting or reordering shapes shifts the IDs the table expects, so
// new ones belong at the end. Each call builds new geometry, because the recordsets take over the
// shapes they are given.
Shapes PredicatesTestShapes(PredicatesTestLayer layer)
{
    Shapes s;
    switch (layer) {
        case kQueryLine:
            s.push_back(Line({{0, 0}, {10, 0}, {10, 10}}));
            break;
        case kQuerySquare:
            s.push_back(Square(0, 0, 10));
            break;
        case kQueryPoints:
            s.push_back(Point(0, 0));
            s.push_back(Point(5, 5));
            s.push_back(Point(3, 0));
            break;
        case kPointsByLine:
            s.push_back(Point(5, 0));
            s.push_back(Point(0, 0));
            s.push_back(Point(10, 0));
            s.push_back(Point(3, 3));
            break;
        case kLinesByLine:
            // Crosses the first segment at (5, 0), inside both lines. Its end (5, 5) is also one
            // of the query points, which is why the point rows find 200.
            s.push_back(Line({{5, -5}, {5, 5}}));
            s.push_back(Line({{0, 0}, {-5, -5}}));
            s.push_back(Line({{2, 0}, {4, 0}}));
            // Runs from x = 8 to 12 and so leaves the query line at x = 10: it overlaps the line
            // but is not contained in it.
            s.push_back(Line({{8, 0}, {12, 0}}));
            s.push_back(Line({{0, 0}, {10, 0}}));
            s.push_back(Line({{20, 20}, {30, 30}}));
            break;
        case kRegionsByLine:
            // Covers [2, 4] x [-1, 1], so the first segment enters and leaves it, and the query
            // point (3, 0) lies inside.
            s.push_back(Square(2, -1, 2));
            // Its right edge is x = 0, which the line meets with its end (0, 0) and nothing else.
            s.push_back(PredicatesTestRegion({{{-4, -2}, {0, -2}, {0, 2}, {-4, 2}, {-4, -2}}}));
            s.push_back(Square(-1, -1, 12));
            s.push_back(Square(20, 20, 10));
            break;
        case kPointsBySquare:
            s.push_back(Point(10, 5));
            s.push_back(Point(5, 5));
            s.push_back(Point(20, 20));
            break;
        case kLinesBySquare:
            s.push_back(Line({{2, 2}, {4, 4}}));
            s.push_back(Line({{5, 5}, {15, 5}}));
            // Starts on the edge x = 10 and runs outward, so it shares one boundary point with the
            // square and none of its inside.
            s.push_back(Line({{10, 5}, {15, 5}}));
            // Lies wholly on the bottom edge. The table counts it both as contained and as
            // touching, but not as meeting the square's interior.
            s.push_back(Line({{2, 0}, {4, 0}}));
            s.push_back(Line({{20, 20}, {30, 30}}));
            break;
        case kRegionsBySquare:
            s.push_back(Square(2, 2, 2));
            // Covers x from 8 to 12 across the edge x = 10, so each region has a part outside the
            // other.
            s.push_back(PredicatesTestRegion({{{8, 4}, {12, 4}, {12, 6}, {8, 6}, {8, 4}}}));
            s.push_back(Square(-2, -2, 14));
            // Shares the whole edge x = 10 with the query square but no interior, so it touches
            // and does not overlap.
            s.push_back(PredicatesTestRegion({{{10, 0}, {12, 0}, {12, 10}, {10, 10}, {10, 0}}}));
            s.push_back(Square(20, 20, 4));
            break;
    }
    return s;
}

// Each searched layer has its own hundred, so an ID in a failure message names both layer and
// shape. The query layers fall to the default and count from 1.
int PredicatesTestFirstID(PredicatesTestLayer layer)
{
    switch (layer) {
        case kPointsByLine:
            return 100;
        case kLinesByLine:
            return 200;
        case kRegionsByLine:
            return 300;
        case kLinesBySquare:
            return 400;
        case kRegionsBySquare:
            return 500;
        case kPointsBySquare:
            return 600;
        default:
            return 1;
    }
}

std::unique_ptr<MemoryRecordset> PredicatesTestRecords(PredicatesTestLayer layer)
{
    Shapes shapes = PredicatesTestShapes(layer);
    std::vector<int> ids;
    // The IDs are counted out before the shapes are moved into the recordset, since the move
    // empties the list.
    for (size_t i = 0; i < shapes.size(); ++i)
        ids.push_back(PredicatesTestFirstID(layer) + int(i));
    return std::make_unique<MemoryRecordset>(std::move(shapes), ids);
}

// One name in one form: exactly one of geo and rec is set.
struct PredicatesTestRow {
    const char* name;
    // The exact pointer types also choose between overloads: CommonSegment exists in both forms
    // under one name, and the member it is assigned to decides which is taken.
    PredicatesTestGeo geo;
    PredicatesTestRec rec;
    PredicatesTestLayer query;
    PredicatesTestLayer searched;
    // The IDs in the order of the searched records; the comparison is of vectors, so order counts.
    std::vector<int> found;
};

// The expected IDs come in through the variable arguments because the preprocessor splits a braced
// list at its commas: {100, 101, 102} arrives as three arguments and is put together again.
#define QL_PT_GEO(Name, Query, Searched, ...) \
    PredicatesTestRow{#Name, &QlTopoSpatialQuery::Name, nullptr, Query, Searched, __VA_ARGS__}
// The suffix tells the two forms apart in traces, and other tests rely on it: one looks names up
// with it, another cuts the name at the parenthesis.
#define QL_PT_REC(Name, Query, Searched, ...) \
    PredicatesTestRow{#Name "(recordset)", nullptr, &QlTopoSpatialQuery::Name, Query, Searched, __VA_ARGS__}

// Holds the expected answers that most tests here run through, so a new row is at once checked for
// its result, its reads, its null and empty arguments and its behaviour on bad input. The rows are
// built on the first call and shared as constants afterwards; the geometry is not part of them and
// is made anew for each run.
const std::vector<PredicatesTestRow>& PredicatesTestTable()
{
    // Some rows traced: LineIIPoints finds 102 because a middle vertex counts as interior, and
    // leaves out 101, an end of the line. CommonPoint wants a vertex of the query line, so 100 at
    // (5, 0) falls out. CommonSegment finds 204, which equals the first segment, but not 202,
    // which is just a part of it. PointsTouchLines leaves out 202, since (3, 0) lies within that
    // line and not at an end.
    static const std::vector<PredicatesTestRow> rows = {
        // A line and points.
        QL_PT_GEO(LineIntersectPoints, kQueryLine, kPointsByLine, {100, 101, 102}),
        QL_PT_GEO(LineContainPoints, kQueryLine, kPointsByLine, {100, 101, 102}),
        QL_PT_GEO(LineIIPoints, kQueryLine, kPointsByLine, {100, 102}),
        QL_PT_GEO(LineTouchPoints, kQueryLine, kPointsByLine, {101}),
        QL_PT_GEO(CommonPoint, kQueryLine, kPointsByLine, {101, 102}),
        QL_PT_REC(LinesIntersectPoints, kQueryLine, kPointsByLine, {100, 101, 102}),
        QL_PT_REC(LinesTouchPoints, kQueryLine, kPointsByLine, {101}),
        // A region and points: on its boundary.
        QL_PT_GEO(RegionTouchPoints, kQuerySquare, kPointsBySquare, {600}),
        QL_PT_REC(RegionsTouchPoints, kQuerySquare, kPointsBySquare, {600}),
        // A line and lines.
        QL_PT_GEO(LineIntersectLines, kQueryLine, kLinesByLine, {200, 201, 202, 203, 204}),
        QL_PT_GEO(LineTouchLines, kQueryLine, kLinesByLine, {201}),
        QL_PT_GEO(LineOverlapLines, kQueryLine, kLinesByLine, {202, 203, 204}),
        QL_PT_GEO(LineCrossLines, kQueryLine, kLinesByLine, {200}),
        QL_PT_GEO(LineContainLines, kQueryLine, kLinesByLine, {202, 204}),
        QL_PT_GEO(CommonSegment, kQueryLine, kLinesByLine, {204}),
        QL_PT_GEO(LineIILines, kQueryLine, kLinesByLine, {200, 202, 203, 204}),
        QL_PT_GEO(LineEILines, kQueryLine, kLinesByLine, {200, 201, 203, 205}),
        QL_PT_REC(LinesIntersectLines, kQueryLine, kLinesByLine, {200, 201, 202, 203, 204}),
        QL_PT_REC(LinesTouchLines, kQueryLine, kLinesByLine, {201}),
        QL_PT_REC(LinesOverlapLines, kQueryLine, kLinesByLine, {202, 203, 204}),
        QL_PT_REC(LinesCrossLines, kQueryLine, kLinesByLine, {200}),
        QL_PT_REC(LinesContainLines, kQueryLine, kLinesByLine, {202, 204}),
        QL_PT_REC(CommonSegment, kQueryLine, kLinesByLine, {204}),
        // A line and regions; IB, IE and EB have no test of their own.
        QL_PT_GEO(LineIntersectRegions, kQueryLine, kRegionsByLine, {300, 301, 302}),
        QL_PT_GEO(LineTouchRegions, kQueryLine, kRegionsByLine, {301}),
        QL_PT_GEO(LineCrossRegions, kQueryLine, kRegionsByLine, {300}),
        QL_PT_GEO(LineWithinRegions, kQueryLine, kRegionsByLine, {302}),
        QL_PT_GEO(LineIIRegions, kQueryLine, kRegionsByLine, {300, 302}),
        QL_PT_GEO(LineIBRegions, kQueryLine, kRegionsByLine, {}),
        QL_PT_GEO(LineIERegions, kQueryLine, kRegionsByLine, {}),
        QL_PT_GEO(LineEBRegions, kQueryLine, kRegionsByLine, {}),
        QL_PT_REC(LinesIntersectRegions, kQueryLine, kRegionsByLine, {300, 301, 302}),
        QL_PT_REC(LinesTouchRegions, kQueryLine, kRegionsByLine, {301}),
        QL_PT_REC(LinesCrossRegions, kQueryLine, kRegionsByLine, {300}),
        // A region and lines.
        QL_PT_GEO(RegionIntersectLines, kQuerySquare, kLinesBySquare, {400, 401, 402, 403}),
        QL_PT_GEO(RegionContainLines, kQuerySquare, kLinesBySquare, {400, 403}),
        QL_PT_GEO(RegionTouchLines, kQuerySquare, kLinesBySquare, {402, 403}),
        QL_PT_GEO(RegionIILines, kQuerySquare, kLinesBySquare, {400, 401}),
        QL_PT_GEO(RegionBILines, kQuerySquare, kLinesBySquare, {401, 403}),
        QL_PT_GEO(RegionEILines, kQuerySquare, kLinesBySquare, {401, 402, 404}),
        QL_PT_REC(RegionsIntersectLines, kQuerySquare, kLinesBySquare, {400, 401, 402, 403}),
        QL_PT_REC(RegionsTouchLines, kQuerySquare, kLinesBySquare, {402, 403}),
        QL_PT_REC(RegionsContainLines, kQuerySquare, kLinesBySquare, {400, 403}),
        // A region and regions; BI, BE, EI and EB have no test of their own.
        QL_PT_GEO(RegionTouchRegions, kQuerySquare, kRegionsBySquare, {503}),
        QL_PT_GEO(RegionIntersectRegions, kQuerySquare, kRegionsBySquare, {500, 501, 502, 503}),
        QL_PT_GEO(RegionOverlapRegions, kQuerySquare, kRegionsBySquare, {501}),
        QL_PT_GEO(RegionContainRegions, kQuerySquare, kRegionsBySquare, {500}),
        QL_PT_GEO(RegionWithinRegions, kQuerySquare, kRegionsBySquare, {502}),
        QL_PT_GEO(RegionIIRegions, kQuerySquare, kRegionsBySquare, {500, 501, 502}),
        // The region worker's rules for IB are those for II.
        QL_PT_GEO(RegionIBRegions, kQuerySquare, kRegionsBySquare, {500, 501, 502}),
        QL_PT_GEO(RegionBIRegions, kQuerySquare, kRegionsBySquare, {}),
        QL_PT_GEO(RegionBERegions, kQuerySquare, kRegionsBySquare, {}),
        QL_PT_GEO(RegionEIRegions, kQuerySquare, kRegionsBySquare, {}),
        QL_PT_GEO(RegionEBRegions, kQuerySquare, kRegionsBySquare, {}),
        QL_PT_REC(RegionsTouchRegions, kQuerySquare, kRegionsBySquare, {503}),
        QL_PT_REC(RegionsContainRegions, kQuerySquare, kRegionsBySquare, {500}),
        QL_PT_REC(RegionsIntersectRegions, kQuerySquare, kRegionsBySquare, {500, 501, 502, 503}),
        QL_PT_REC(RegionsOverlapRegions, kQuerySquare, kRegionsBySquare, {501}),
        // Points and the rest: (0,0), (5,5) and (3,0).
        QL_PT_REC(PointsIntersectPoints, kQueryPoints, kPointsByLine, {101}),
        QL_PT_REC(PointsIntersectLines, kQueryPoints, kLinesByLine, {200, 201, 202, 204}),
        QL_PT_REC(PointsTouchLines, kQueryPoints, kLinesByLine, {200, 201, 204}),
        QL_PT_REC(PointsTouchRegions, kQueryPoints, kRegionsByLine, {301}),
        QL_PT_REC(PointsIntersectRegions, kQueryPoints, kRegionsByLine, {300, 301, 302}),
    };
    return rows;
}

#undef QL_PT_GEO
#undef QL_PT_REC

struct PredicatesTestRun {
    unsigned char answer = false;
    std::vector<int> found;  // after the entries ids held
    // Stays 0 for a geometry-form row, which has no query recordset to read.
    int queryReads = 0;
    int searchedReads = 0;
};

// Runs a row's name on fresh layers with ids holding {7, 7} first.
PredicatesTestRun PredicatesTestCall(const PredicatesTestRow& row, QlTopoSpatialQuery& query)
{
    // Both recordsets are made for this one call, so the read counts belong to it alone.
    PredicatesTestRun run;
    std::unique_ptr<MemoryRecordset> searched = PredicatesTestRecords(row.searched);
    // The two equal entries show that a name appends to the array: it may neither clear it nor
    // drop duplicates that were there before the call.
    QlArray<int> ids;
    ids.Add(7);
    ids.Add(7);
    if (row.geo) {
        // The geometry form takes one geometry, so only the first shape of the query layer takes
        // part.
        Shapes shapes = PredicatesTestShapes(row.query);
        run.answer = (query.*row.geo)(shapes.front().get(), searched.get(), ids);
    } else {
        std::unique_ptr<MemoryRecordset> side = PredicatesTestRecords(row.query);
        run.answer = (query.*row.rec)(side.get(), searched.get(), ids);
        run.queryReads = side->Reads();
    }
    run.searchedReads = searched->Reads();
    // This check does not stop the function, but the loop below runs to the actual size and so
    // stays inside an array that came back shorter.
    EXPECT_GE(ids.GetSize(), 2);
    for (int i = 0; i < ids.GetSize(); ++i) {
        if (i < 2) {
            EXPECT_EQ(ids[i], 7);
        } else {
            run.found.push_back(ids[i]);
        }
    }
    return run;
}

}  // namespace

// ---- The road of one spatial query ----------------------------------------------------

TEST(QlTopoSpatialPredicates, RoadOfOneRegionQuery)
{
    // Two query squares; the searched squares touch, overlap, lie inside,
    // contain, stay apart and share an edge.
    OnEachProvider([](Store& store) {
        QlDatasetVector* queryLayer = store.NewDataset("QuerySquares", QlDataset::Region);
        QlDatasetVector* searchedLayer = store.NewDataset("SearchedSquares", QlDataset::Region);
        ASSERT_TRUE(queryLayer && searchedLayer);
        // The squares cover x from 0 to 10 and from 20 to 30, both with y from 0 to 10. The gap
        // between them lets each searched square be judged against one of the two.
        Shapes q;
        q.push_back(Square(0, 0, 10));
        q.push_back(Square(20, 0, 10));
        Write(*queryLayer, q);
        Shapes s;
        s.push_back(PredicatesTestRegion({{{10, 2}, {12, 2}, {12, 4}, {10, 4}, {10, 2}}}));  // touches
        s.push_back(PredicatesTestRegion({{{8, 5}, {12, 5}, {12, 7}, {8, 7}, {8, 5}}}));     // overlaps
        s.push_back(Square(2, 2, 2));                                                       // inside
        s.push_back(Square(40, 40, 2));                                                     // apart
        // Covers [18, 32] x [-2, 12] and so holds the second query square; it is the one record
        // here that is found through that square.
        s.push_back(Square(18, -2, 14));                                                    // contains
        s.push_back(PredicatesTestRegion({{{0, 10}, {10, 10}, {10, 14}, {0, 14}, {0, 10}}}));  // shares an edge
        const std::vector<int> written = Write(*searchedLayer, s);
        ASSERT_EQ(written.size(), 6u);
        QlRecordset* queryRs = queryLayer->Query(QlQueryDef());
        QlRecordset* searchedRs = searchedLayer->Query(QlQueryDef());
        ASSERT_TRUE(queryRs && searchedRs);
        QlTopoSpatialQuery query;
        QlArray<int> ids;
        // The array already holds the ID of a record that will be found. The call has to append it
        // again, because the rule of one entry per record covers what the call adds, not what the
        // caller put in.
        ids.Add(-5);
        ids.Add(written[2]);
        PredicatesTestLog log =
            PredicatesTestLogged([&] { EXPECT_TRUE(query.RegionsIntersectRegions(queryRs, searchedRs, ids)); });
        EXPECT_TRUE(log.empty());
        // Two old entries come first, then the finds in the order they were written; the square at
        // (40, 40), index 3, is missing.
        const std::vector<int> expected = {-5, written[2], written[0], written[1], written[2], written[4], written[5]};
        EXPECT_EQ(std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize()), expected);
        // Each recordset goes back to the dataset that handed it out.
        queryLayer->ReleaseRecordset(queryRs);
        searchedLayer->ReleaseRecordset(searchedRs);
    });
}

TEST(QlTopoSpatialPredicates, EachRecordsetIsWalkedOncePerCall)
{
    QlTopoSpatialQuery query;
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        SCOPED_TRACE(row.name);
        const PredicatesTestRun run = PredicatesTestCall(row, query);
        // This holds for the rows that expect nothing as well: LineIBRegions still reads all four
        // regions once. A name that walked the searched layer again for each query record would
        // show a multiple here.
        EXPECT_EQ(run.searchedReads, int(PredicatesTestShapes(row.searched).size()));
        if (row.rec) {
            EXPECT_EQ(run.queryReads, int(PredicatesTestShapes(row.query).size()));
        }
    }
}

// ---- Every grid name ---------------------------------------------------------------------

TEST(QlTopoSpatialPredicates, EveryGridNameOnItsFixture)
{
    QlTopoSpatialQuery query;
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        SCOPED_TRACE(row.name);
        // The run is filled inside the lambda, so that the log is taken from the very call whose
        // result is checked below.
        PredicatesTestRun run;
        const PredicatesTestLog log = PredicatesTestLogged([&] { run = PredicatesTestCall(row, query); });
        // True means that the query ran, not that it found something: the rows with an empty list
        // expect true too.
        EXPECT_TRUE(run.answer);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(run.found, row.found);
    }
}

TEST(QlTopoSpatialPredicates, TheTableHoldsEveryGridNameAndItsNeighboursDiffer)
{
    const auto& rows = PredicatesTestTable();
    // 39 geometry-form names, 24 recordset-form ones.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const PredicatesTestRow& r) { return r.geo != nullptr; }),
              39);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const PredicatesTestRow& r) { return r.rec != nullptr; }),
              24);
    // On one fixture, names of different relations find different records,
    // except the relations without a test of their own (nothing found), the
    // two forms of one relation and the same operation under two names.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t k = i + 1; k < rows.size(); ++k) {
            const PredicatesTestRow &a = rows[i], &b = rows[k];
            // Only two rows with the same fixture and the same non-empty result are of interest;
            // such a pair must turn out to be one relation under two names.
            if (a.query != b.query || a.searched != b.searched || a.found.empty() || a.found != b.found)
                continue;
            const std::string an = a.name, bn = b.name;
            // Reduces a name to its relation. LinesTouchLines(recordset) loses the suffix, then
            // the s of its leading kind, and becomes LineTouchLines, the same as its geometry
            // form. A name without a parenthesis passes the cut whole, because substr takes npos
            // as up to the end. A newly added alias needs its own line here, or its pair is
            // reported.
            const auto base = [](std::string n) {
                n = n.substr(0, n.find('('));
                if (n == "LineContainPoints")
                    n = "LineIntersectPoints";
                if (n == "RegionIBRegions")
                    n = "RegionIIRegions";
                // The recordset form's query kind is plural.
                for (const char* kind : {"Lines", "Regions", "Points"})
                    if (n.rfind(kind, 0) == 0)
                        n = n.substr(0, std::string(kind).size() - 1) + n.substr(std::string(kind).size());
                return n;
            };
            EXPECT_EQ(base(an), base(bn)) << an << " and " << bn << " find the same records";
        }
}

TEST(QlTopoSpatialPredicates, AliasesAgree)
{
    QlTopoSpatialQuery query;
    const std::vector<PredicatesTestLayer> layers = {kPointsByLine, kLinesByLine,    kRegionsByLine,
                                                     kPointsBySquare, kLinesBySquare, kRegionsBySquare};
    // The names in one group must give equal results on each layer, even where the kinds do not
    // fit the name: RegionTouchPoints given the bent line has to answer as LineIntersectPoints
    // does. A change to one name of a group must therefore be made to all of them.
    const std::vector<std::vector<PredicatesTestGeo>> groups = {
        {&QlTopoSpatialQuery::LineContainPoints, &QlTopoSpatialQuery::LineIntersectPoints,
         &QlTopoSpatialQuery::RegionTouchPoints},
        {&QlTopoSpatialQuery::RegionTouchLines, &QlTopoSpatialQuery::RegionTouchRegions}};
    for (PredicatesTestLayer querySide : {kQueryLine, kQuerySquare})
        for (PredicatesTestLayer layer : layers)
            for (const auto& group : groups) {
                std::vector<std::vector<int>> answers;
                for (PredicatesTestGeo name : group) {
                    Shapes q = PredicatesTestShapes(querySide);
                    // The recordset is made anew for each name, so no name starts on one that
                    // another has already walked.
                    std::unique_ptr<MemoryRecordset> searched = PredicatesTestRecords(layer);
                    QlArray<int> ids;
                    ids.Add(1);
                    (query.*name)(q.front().get(), searched.get(), ids);
                    // The copy includes the entry put in beforehand, so a name that lost it would
                    // differ from its group.
                    answers.emplace_back(ids.GetData(), ids.GetData() + ids.GetSize());
                }
                for (const auto& answer : answers) {
                    EXPECT_EQ(answer, answers.front()) << "query " << querySide << ", layer " << layer;
                }
            }
}

TEST(QlTopoSpatialPredicates, CommonPointTakesTheSearchedRecordsetFirst)
{
    QlTopoSpatialQuery query;
    // The arguments of CommonPoint stand the other way round from PointsIntersectPoints:
    // CommonPoint(a, b) must equal PointsIntersectPoints(b, a), in its answer as well as in its
    // IDs. Each side gets recordsets of its own.
    for (auto [a, b] : {std::make_pair(kQueryPoints, kPointsByLine), std::make_pair(kPointsByLine, kQueryPoints),
                        std::make_pair(kQueryPoints, kPointsBySquare)}) {
        std::unique_ptr<MemoryRecordset> a1 = PredicatesTestRecords(a), b1 = PredicatesTestRecords(b);
        std::unique_ptr<MemoryRecordset> a2 = PredicatesTestRecords(a), b2 = PredicatesTestRecords(b);
        QlArray<int> common, intersect;
        common.Add(3);
        intersect.Add(3);
        EXPECT_EQ(query.CommonPoint(a1.get(), b1.get(), common), query.PointsIntersectPoints(b2.get(), a2.get(), intersect));
        EXPECT_EQ(std::vector<int>(common.GetData(), common.GetData() + common.GetSize()),
                  std::vector<int>(intersect.GetData(), intersect.GetData() + intersect.GetSize()));
    }
    // (0,0) is point 101 of the searched layer.
    std::unique_ptr<MemoryRecordset> searched = PredicatesTestRecords(kPointsByLine);
    std::unique_ptr<MemoryRecordset> side = PredicatesTestRecords(kQueryPoints);
    QlArray<int> ids;
    // With the arguments taken the other way round the result would be 1, the ID of (0, 0) in the
    // query layer, so the expected 101 fixes which side is reported.
    EXPECT_TRUE(query.CommonPoint(searched.get(), side.get(), ids));
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], 101);
}

// ---- Stubs --------------------------------------------------------------------------------

TEST(QlTopoSpatialPredicates, StubsAnswerFalseAndTouchNothing)
{
    // These names are callable but do no work: they answer false, log nothing, add no ID and read
    // no record. A name that gains a real implementation has to leave this list and get a row in
    // the table.
    const PredicatesTestRec rec[] = {
        &QlTopoSpatialQuery::PointsIIPoints,   &QlTopoSpatialQuery::PointsIILines,
        &QlTopoSpatialQuery::PointsIIRegions,  &QlTopoSpatialQuery::LinesIIPoints,
        &QlTopoSpatialQuery::LinesIILines,     &QlTopoSpatialQuery::LinesIIRegions,
        &QlTopoSpatialQuery::RegionsIIPoints,  &QlTopoSpatialQuery::RegionsIILines,
        &QlTopoSpatialQuery::RegionsIIRegions, &QlTopoSpatialQuery::LinesIBLines,
        &QlTopoSpatialQuery::LinesIBRegions,   &QlTopoSpatialQuery::RegionsIBLines,
        &QlTopoSpatialQuery::RegionsIBRegions, &QlTopoSpatialQuery::LinesIELines,
        &QlTopoSpatialQuery::LinesIERegions,   &QlTopoSpatialQuery::RegionsIERegions,
        &QlTopoSpatialQuery::LinesBILines,     &QlTopoSpatialQuery::RegionsBILines,
        &QlTopoSpatialQuery::RegionsBIRegions, &QlTopoSpatialQuery::LinesBBLines,
        &QlTopoSpatialQuery::LinesBBRegions,   &QlTopoSpatialQuery::RegionsBBLines,
        &QlTopoSpatialQuery::LinesBELines,     &QlTopoSpatialQuery::LinesBERegions,
        &QlTopoSpatialQuery::RegionsBELines,   &QlTopoSpatialQuery::RegionsBERegions,
        &QlTopoSpatialQuery::LinesEILines,     &QlTopoSpatialQuery::RegionsEILines,
        &QlTopoSpatialQuery::RegionsEIRegions, &QlTopoSpatialQuery::LinesEBLines,
        &QlTopoSpatialQuery::LinesEBRegions,   &QlTopoSpatialQuery::RegionsEBLines,
        &QlTopoSpatialQuery::RegionsEBRegions};
    const PredicatesTestGeo geo[] = {&QlTopoSpatialQuery::RegionBELines, &QlTopoSpatialQuery::LineIELines,
                                     &QlTopoSpatialQuery::RegionIBLines, &QlTopoSpatialQuery::RegionIERegions,
                                     &QlTopoSpatialQuery::LineBILines,   &QlTopoSpatialQuery::LineBBLines};
    QlTopoSpatialQuery query;
    // The empty round shows that these names do not even reach the check that logs an empty
    // recordset for most names of the table.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty recordsets" : "filled recordsets");
        const auto layer = [&](PredicatesTestLayer l) {
            return empty ? std::make_unique<MemoryRecordset>(Shapes()) : PredicatesTestRecords(l);
        };
        for (PredicatesTestRec name : rec) {
            // One pair of layers serves for all names, whatever kinds they mention, since nothing
            // may be read from it.
            std::unique_ptr<MemoryRecordset> a = layer(kRegionsBySquare), b = layer(kLinesBySquare);
            QlArray<int> ids;
            ids.Add(9);
            // The answer is checked inside the logged call, so one call proves both the false
            // result and the silence.
            EXPECT_TRUE(PredicatesTestLogged([&] { EXPECT_FALSE((query.*name)(a.get(), b.get(), ids)); }).empty());
            ASSERT_EQ(ids.GetSize(), 1);
            EXPECT_EQ(ids[0], 9);
            EXPECT_EQ(a->Reads() + b->Reads(), 0);
        }
        for (PredicatesTestGeo name : geo) {
            Shapes q = PredicatesTestShapes(kQuerySquare);
            std::unique_ptr<MemoryRecordset> b = layer(kLinesBySquare);
            QlArray<int> ids;
            ids.Add(9);
            EXPECT_TRUE(PredicatesTestLogged([&] { EXPECT_FALSE((query.*name)(q.front().get(), b.get(), ids)); }).empty());
            ASSERT_EQ(ids.GetSize(), 1);
            EXPECT_EQ(b->Reads(), 0);
        }
    }
}

// ---- Empty and null arguments ----------------------------------------------------------------

TEST(QlTopoSpatialPredicates, EmptyRecordsetsLoggedOrQuiet)
{
    // These four names answer false on an empty recordset without a log record, while the other
    // recordset names log one error. The entries must match the row names exactly, suffix
    // included; a misspelt one would make its row expect a record.
    const std::vector<std::string> quiet = {"RegionsTouchPoints(recordset)", "LinesTouchPoints(recordset)",
                                            "RegionsIntersectLines(recordset)", "RegionsTouchLines(recordset)"};
    QlTopoSpatialQuery query;
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        if (!row.rec)
            continue;
        SCOPED_TRACE(row.name);
        const bool logged = std::find(quiet.begin(), quiet.end(), row.name) == quiet.end();
        struct Case {
            bool queryEmpty, searchedEmpty;
            int id;
        };
        // When both sides are empty the id is the one for an empty searched recordset, which shows
        // that this side is checked first. 29651 appears only when the query side alone is empty.
        for (Case c : {Case{false, true, 30029}, Case{true, true, 30029}, Case{true, false, 29651}}) {
            std::unique_ptr<MemoryRecordset> side = c.queryEmpty ? std::make_unique<MemoryRecordset>(Shapes())
                                                                 : PredicatesTestRecords(row.query);
            std::unique_ptr<MemoryRecordset> searched = c.searchedEmpty ? std::make_unique<MemoryRecordset>(Shapes())
                                                                        : PredicatesTestRecords(row.searched);
            QlArray<int> ids;
            ids.Add(4);
            const PredicatesTestLog log =
                PredicatesTestLogged([&] { EXPECT_FALSE((query.*row.rec)(side.get(), searched.get(), ids)); });
            EXPECT_EQ(log, (logged ? PredicatesTestLog{{400, c.id}} : PredicatesTestLog{}));
            ASSERT_EQ(ids.GetSize(), 1);
            EXPECT_EQ(ids[0], 4);
            // Emptiness has to be found without reading a record from either side, and that
            // includes the side that is filled.
            EXPECT_EQ(side->Reads() + searched->Reads(), 0);
        }
    }
}

TEST(QlTopoSpatialPredicates, NullArgumentsAreRefusedAtOnce)
{
    QlTopoSpatialQuery query;
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        SCOPED_TRACE(row.name);
        // First the query side is null, then the searched one. Both forms of a name must refuse
        // either with the same single record.
        for (int which = 0; which < 2; ++which) {
            Shapes q = PredicatesTestShapes(row.query);
            std::unique_ptr<MemoryRecordset> side = PredicatesTestRecords(row.query);
            std::unique_ptr<MemoryRecordset> searched = PredicatesTestRecords(row.searched);
            QlArray<int> ids;
            ids.Add(4);
            const PredicatesTestLog log = PredicatesTestLogged([&] {
                if (row.geo) {
                    EXPECT_FALSE((query.*row.geo)(which == 0 ? nullptr : q.front().get(),
                                                  which == 1 ? nullptr : searched.get(), ids));
                } else {
                    EXPECT_FALSE((query.*row.rec)(which == 0 ? nullptr : side.get(),
                                                  which == 1 ? nullptr : searched.get(), ids));
                }
            });
            // The four names that are quiet about empty recordsets are not exempt here: a null
            // argument is logged by each row of the table.
            EXPECT_EQ(log, (PredicatesTestLog{{400, 30042}}));
            ASSERT_EQ(ids.GetSize(), 1);
            EXPECT_EQ(side->Reads() + searched->Reads(), 0);
        }
    }
}

// ---- Query sides without spatial data ----------------------------------------------------------

TEST(QlTopoSpatialPredicates, QueryWithoutSpatialDataAnswersFalseWithoutWalking)
{
    QlTopoSpatialQuery query;
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<MemoryRecordset> searched = PredicatesTestRecords(row.searched);
        QlArray<int> ids;
        ids.Add(4);
        PredicatesTestLog log;
        if (row.geo) {
            // A compound without parts stands for a geometry that yields no spatial data.
            QlGeoCompound none;
            log = PredicatesTestLogged([&] { EXPECT_FALSE((query.*row.geo)(&none, searched.get(), ids)); });
        } else {
            // The first query record is loaded, the second gives no spatial
            // data: a worker on the part loaded would answer wrongly.
            Shapes shapes = PredicatesTestShapes(row.query);
            // The compound is put last so that good records come before it; the call must still
            // fail as a whole.
            shapes.push_back(std::make_unique<QlGeoCompound>());
            MemoryRecordset side(std::move(shapes));
            log = PredicatesTestLogged([&] { EXPECT_FALSE((query.*row.rec)(&side, searched.get(), ids)); });
        }
        // One record for the whole call in either form, and a different id from those for null and
        // empty arguments.
        EXPECT_EQ(log, (PredicatesTestLog{{400, 30007}}));
        ASSERT_EQ(ids.GetSize(), 1);
        EXPECT_EQ(ids[0], 4);
        // The query side has to be loaded completely before the searched side is touched; walking
        // first would show up as reads here.
        EXPECT_EQ(searched->Reads(), 0);
    }
}

// ---- Bad input -----------------------------------------------------------------------------

namespace {

// Records of every kind, with coordinates that are not finite, a compound
// and a record without geometry.
Shapes PredicatesTestEveryKind()
{
    // Comparisons with NaN are false and infinity exceeds each finite bound, so the two values
    // strain box tests and cell numbers in different ways.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    Shapes s;
    s.push_back(Point(1, 0));
    s.push_back(Line({{0, 0}, {5, 5}}));
    s.push_back(Square(1, 1, 3));
    s.push_back(Point(nan, 1));
    s.push_back(Line({{0, 0}, {inf, 5}}));
    s.push_back(PredicatesTestRegion({{{0, 0}, {nan, 0}, {4, 4}, {0, 0}}}));
    // The mixed query side below erases this record by its index, 6. Putting a shape in front of
    // it without changing that index would leave the compound in and remove another record.
    s.push_back(std::make_unique<QlGeoCompound>());
    s.push_back(nullptr);
    // A line of no length: both vertices are the same point, so it has no direction to compute
    // with.
    s.push_back(Line({{2, 2}, {2, 2}}));
    return s;
}

}  // namespace

TEST(QlTopoSpatialPredicates, EveryKindIntoEveryName)
{
    // The workers' own rules hold (point workers pass over what is not a
    // point, ...): no crash, each ID at most once, after the entries.
    QlTopoSpatialQuery query;
    // One query of each kind and a line with a NaN vertex. Each row takes them all, so the names
    // also meet query kinds they were not made for.
    Shapes queries;
    queries.push_back(Point(1, 0));
    queries.push_back(Line({{0, 0}, {5, 5}}));
    queries.push_back(Square(0, 0, 5));
    queries.push_back(Line({{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 5}}));
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        SCOPED_TRACE(row.name);
        for (size_t k = 0; k < queries.size(); ++k) {
            MemoryRecordset searched(PredicatesTestEveryKind());
            QlArray<int> ids;
            ids.Add(-1);
            if (row.geo) {
                (query.*row.geo)(queries[k].get(), &searched, ids);
            } else {
                Shapes mixed = PredicatesTestEveryKind();
                // With the compound left in, the call would end before walking the searched side,
                // as the test of queries without spatial data shows, and nothing else would be
                // exercised. The record without geometry stays and moves up to index 6.
                mixed.erase(mixed.begin() + 6);  // the compound stops the grid
                MemoryRecordset side(std::move(mixed));
                (query.*row.rec)(&side, &searched, ids);
            }
            // Stops the test if the first entry is gone, because the range below starts one past
            // it and would otherwise run backwards.
            ASSERT_GE(ids.GetSize(), 1);
            EXPECT_EQ(ids[0], -1);
            std::vector<int> found(ids.GetData() + 1, ids.GetData() + ids.GetSize());
            // Sorting brings equal IDs together, so that adjacent_find sees each duplicate. The
            // order of the finds does not matter here.
            std::sort(found.begin(), found.end());
            EXPECT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end());
            for (int id : found) {
                // A recordset made without IDs numbers its records from 100, so the nine shapes
                // have 100 to 108; the upper bound must grow with the list of shapes.
                EXPECT_TRUE(id >= 100 && id < 109) << id;
            }
        }
    }
}

TEST(QlTopoSpatialPredicates, CrowdedCellsBesideOneFarOutlier)
{
    // 200 small squares in a corner and one far away: the grid's cells are
    // huge, the small squares crowd one cell; the answer is the same as
    // without the outlier.
    QlTopoSpatialQuery query;
    // The squares stand in 20 columns and 10 rows at whole coordinates, each 0.5 wide, with gaps
    // of 0.5 between them. The outlier at 1e6 stretches the extent from about 20 to a million.
    const auto layer = [](bool outlier) {
        Shapes s;
        for (int i = 0; i < 200; ++i)
            s.push_back(Square(i % 20, i / 20, 0.5));
        if (outlier)
            s.push_back(Square(1e6, 1e6, 1));
        return s;
    };
    Shapes probes;
    for (int i = 0; i < 30; ++i)
        probes.push_back(Line({{i * 0.7 - 0.2, 0.25}, {i * 0.7 + 0.2, 9.75}}));
    std::vector<int> answers[2];
    for (bool outlier : {false, true}) {
        MemoryRecordset side(layer(outlier));
        Shapes copies;
        for (const auto& p : probes)
            copies.emplace_back(QlGeoFactory::CloneGeometry(p.get()));
        // The recordset takes over the shapes it is given, so it gets clones and the probes remain
        // for the second round.
        MemoryRecordset searched(std::move(copies));
        QlArray<int> ids;
        EXPECT_TRUE(query.RegionsIntersectLines(&side, &searched, ids));
        // The flag serves as the index: 0 for the layer without the outlier, 1 for the one with
        // it.
        answers[outlier].assign(ids.GetData(), ids.GetData() + ids.GetSize());
    }
    EXPECT_EQ(answers[1], answers[0]);
    // Without this check, two empty answers would agree and the comparison would prove nothing.
    EXPECT_FALSE(answers[0].empty());
}

TEST(QlTopoSpatialPredicates, CountThatDiffersFromTheWalk)
{
    QlTopoSpatialQuery query;
    for (const PredicatesTestRow& row : PredicatesTestTable()) {
        SCOPED_TRACE(row.name);
        // The searched layers hold between three and six records, so the counts stand for none,
        // too few and far too many. The reported count may serve as a hint for sizes, but it must
        // not lead to reads or results beyond the real records.
        for (int count : {0, 1, 1000}) {
            std::unique_ptr<MemoryRecordset> searched = PredicatesTestRecords(row.searched);
            searched->ReportCount(count);
            std::unique_ptr<MemoryRecordset> side = PredicatesTestRecords(row.query);
            Shapes q = PredicatesTestShapes(row.query);
            QlArray<int> ids;
            ids.Add(-1);
            const PredicatesTestLog log = PredicatesTestLogged([&] {
                if (row.geo) {
                    (query.*row.geo)(q.front().get(), searched.get(), ids);
                } else {
                    // A reported count of 0 makes the recordset form treat the searched side as
                    // empty and answer false, although records are there. With 1 or 1000 it must
                    // answer true. The answer of the geometry form is left unchecked.
                    EXPECT_EQ((query.*row.rec)(side.get(), searched.get(), ids), count > 0);
                }
            });
            // The entry at index 0 is the one put in beforehand and is skipped.
            std::vector<int> found(ids.GetData() + 1, ids.GetData() + ids.GetSize());
            // Never more than the full walk finds, each once.
            for (int id : found) {
                EXPECT_NE(std::find(row.found.begin(), row.found.end(), id), row.found.end()) << id;
            }
            std::sort(found.begin(), found.end());
            EXPECT_TRUE(std::adjacent_find(found.begin(), found.end()) == found.end());
            // Only the recordset form is held to finding nothing at a count of 0; the geometry
            // form may still return part or all of its row.
            if (row.rec && count == 0) {
                EXPECT_TRUE(found.empty());
            }
        }
    }
}

TEST(QlTopoSpatialPredicates, ManySearchedRecordsAgainstOneQueryRecord)
{
    // 10^5 points against one line: every fifth lies on it.
    Shapes points;
    points.reserve(100000);
    // The points with i divisible by 5 get y = 0 and the others at least 1, through whole-number
    // division: i = 1 lies at (1, 1), and i = 2001 at (1, 3). All x lie between 0 and 999, within
    // the line.
    for (int i = 0; i < 100000; ++i)
        points.push_back(Point(i % 1000, i % 5 == 0 ? 0.0 : 1 + i / 1000));
    MemoryRecordset searched(std::move(points));
    Shapes line;
    line.push_back(Line({{0, 0}, {999, 0}}));
    MemoryRecordset side(std::move(line));
    QlTopoSpatialQuery query;
    QlArray<int> ids;
    EXPECT_TRUE(query.LinesIntersectPoints(&side, &searched, ids));
    // 100000 / 5 = 20000. Many of these points coincide, such as i = 0 and i = 1000 at (0, 0), and
    // each is still reported under its own ID.
    EXPECT_EQ(ids.GetSize(), 20000);
    // A single query record does not change the rule that each searched record is read once.
    EXPECT_EQ(searched.Reads(), 100000);
}

TEST(QlTopoSpatialPredicates, AQueryRecordThatIsNotFiniteLeavesTheGridToTheOthers)
{
    // The grid is laid out over the finite records; the one with a NaN
    // vertex is stored but found nowhere.
    Shapes side;
    side.push_back(Line({{0, 0}, {10, 0}}));
    // Only one coordinate is NaN; the other vertex, (5, 5), is finite and is also an end of the
    // first searched line.
    side.push_back(Line({{std::numeric_limits<double>::quiet_NaN(), 0}, {5, 5}}));
    MemoryRecordset query(std::move(side));
    Shapes walked;
    walked.push_back(Line({{5, -5}, {5, 5}}));
    walked.push_back(Line({{20, 20}, {30, 30}}));
    MemoryRecordset searched(std::move(walked));
    QlTopoSpatialQuery spatial;
    QlArray<int> ids;
    // Unlike a compound, which makes the whole call fail, a record that is not finite leaves the
    // answer true.
    EXPECT_TRUE(spatial.LinesIntersectLines(&query, &searched, ids));
    ASSERT_EQ(ids.GetSize(), 1);
    // The first searched line crosses the finite query line at (5, 0) and is reported once; the
    // second lies apart from it.
    EXPECT_EQ(ids[0], 100);
}

// The spatial query's within-lines, point-in-region, centroid, identical and
// per-record within predicates on small integer fixtures.
#include "TopoTestKit.h"

#include "Base/QlLogFile.h"
#include "Geometry/QlGeoCompound.h"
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

using WithinTestLog = std::vector<std::pair<int, int>>;
using WithinTestGeo = unsigned char (QlTopoSpatialQuery::*)(QlGeometry*, QlRecordset*, QlArray<int>&);
using WithinTestRec = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);

// The (level, id) of the records the spatial query logs while work runs.
WithinTestLog WithinTestLogged(const std::function<void()>& work)
{
    // The filter keeps items whose source path begins with the query's own path, since find must
    // return 0. Entries logged by geometry or recordset code during the same work are dropped, so
    // an expected log lists what the query itself reports, in the order it was logged.
    WithinTestLog records;
    for (const QlLogItem& item : Logged(work))
        if (std::string(item.m_strCodeFile.Cstr()).find("Src/Topology/QlTopoSpatialQuery") == 0)
            records.emplace_back(int(item.m_level), int(item.m_nResID));
    return records;
}

// Copies the ids into a vector so that EXPECT_EQ compares length, order and repeats in one step.
// An empty array gives an empty vector.
std::vector<int> WithinTestIds(const QlArray<int>& ids)
{
    return std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize());
}

// Shapes with ids first, first + 1, ...
std::unique_ptr<MemoryRecordset> WithinTestRecords(Shapes shapes, int first = 100)
{
    // Ids run parallel to the shapes: three shapes with first = 1 get 1, 2 and 3. The loop has to
    // finish before the return statement, because it needs the size of shapes and the move there
    // hands its contents on.
    std::vector<int> ids;
    for (size_t i = 0; i < shapes.size(); ++i)
        ids.push_back(first + int(i));
    return std::make_unique<MemoryRecordset>(std::move(shapes), ids);
}

// Shapes holds unique pointers, which an initializer list could not deliver because its elements
// can only be copied. The fold expression moves each argument in from left to right, so the
// argument position decides the record's id later on.
template <class... T>
Shapes WithinTestList(T&&... shapes)
{
    Shapes s;
    (s.push_back(std::forward<T>(shapes)), ...);
    return s;
}

// Flattens the rings into one point array plus a point count per ring, the form Make takes. The
// three boxes of the holed region, for instance, become 15 points with the counts 5, 5, 5. The
// ring order is kept.
std::unique_ptr<QlGeometry> WithinTestRegion(std::vector<std::vector<QlPoint2D>> rings)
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

// The ring is closed explicitly: the first corner comes again as the fifth point. With x0 < x1 and
// y0 < y1 the corners run counterclockwise.
std::vector<QlPoint2D> WithinTestBox(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// ---- Within lines ----

// Candidates 100 (0,0)-(10,0), 101 (10,0)-(20,0), 102 the bend
// (0,10)-(10,10)-(10,20), 103 the collinear run (0,30)-(5,30)-(10,30), 104
// the spike (0,40)-(10,40)-(4,40), 105 (-1,50)-(301,50), 106 the vertical
// (60,0)-(60,10).
std::unique_ptr<MemoryRecordset> WithinTestCandidates()
{
    // The default first id of 100 applies, so a line's position in this list is its id minus 100.
    // Inserting a line anywhere but at the end shifts the ids that several tests expect.
    return WithinTestRecords(WithinTestList(Line({{0, 0}, {10, 0}}), Line({{10, 0}, {20, 0}}),
                                            Line({{0, 10}, {10, 10}, {10, 20}}), Line({{0, 30}, {5, 30}, {10, 30}}),
                                            Line({{0, 40}, {10, 40}, {4, 40}}), Line({{-1, 50}, {301, 50}}),
                                            Line({{60, 0}, {60, 10}})));
}

// Builds 301 points, hence 300 unit segments, from (0,50) to (300,50). Candidate 105 covers them
// with a single segment that reaches one unit further at each end, so no segment depends on
// touching an endpoint.
std::vector<QlPoint2D> WithinTestLongLine()
{
    std::vector<QlPoint2D> points;
    for (int i = 0; i <= 300; ++i)
        points.emplace_back(i, 50);
    return points;
}

TEST(QlTopoSpatialWithin, LineWithinLinesCases)
{
    // The rows separate true containment from near misses. (5,0)-(15,0) is covered by 100 and 101
    // together but by neither alone, so it finds nothing. (5,10)-(10,15) has both ends on
    // candidate 102, yet the straight segment cuts the corner; adding the vertex (10,10) makes it
    // follow the bend and match.
    struct Case {
        const char* what;
        std::vector<QlPoint2D> line;
        std::vector<int> found;
    } cases[] = {
        {"half on each of two candidates", {{5, 0}, {15, 0}}, {}},
        {"on one candidate, horizontal", {{2, 0}, {8, 0}}, {100}},
        {"the candidate itself, reversed", {{10, 0}, {0, 0}}, {100}},
        {"ends on both sides of a bend", {{5, 10}, {10, 15}}, {}},
        {"two segments along the bend", {{5, 10}, {10, 10}, {10, 15}}, {102}},
        {"across a collinear vertex", {{2, 30}, {8, 30}}, {103}},
        {"within the spike's first run", {{2, 40}, {8, 40}}, {104}},
        {"several hundred segments", WithinTestLongLine(), {105}},
        {"vertical", {{60, 2}, {60, 8}}, {106}},
        {"a zero-length segment on a run", {{3, 0}, {3, 0}, {6, 0}}, {100}},
        {"apart", {{3, 1}, {6, 1}}, {}},
    };
    // One query object serves all the cases, so a result carried over from one call to the next
    // would show up as an extra id in a later row.
    QlTopoSpatialQuery query;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<MemoryRecordset> candidates = WithinTestCandidates();
        std::unique_ptr<QlGeometry> line = Line(c.line);
        QlArray<int> ids;
        // The 7 stands for what the caller already has in the array. It must still be in front
        // afterwards, which shows that the call appends its finds instead of replacing the
        // contents.
        ids.Add(7);
        // Finding nothing is still success: the rows with an empty expectation also require a true
        // return.
        EXPECT_TRUE(query.LineWithinLines(line.get(), candidates.get(), ids));
        std::vector<int> expected = {7};
        expected.insert(expected.end(), c.found.begin(), c.found.end());
        EXPECT_EQ(WithinTestIds(ids), expected);
    }
}

TEST(QlTopoSpatialWithin, DoublingBackBreaksTheRun)
{
    // Were the spike one run, it would be filed as (0,0)-(4,0) and the
    // segment (5,0)-(8,0) would lie on none.
    QlTopoSpatialQuery query;
    std::unique_ptr<MemoryRecordset> candidates =
        WithinTestRecords(WithinTestList(Line({{0, 0}, {10, 0}, {4, 0}})));
    // Both runs of the spike cover this segment, the way out from 0 to 10 and the way back from 10
    // to 4. The candidate's id is nevertheless expected a single time.
    std::unique_ptr<QlGeometry> line = Line({{5, 0}, {8, 0}});
    QlArray<int> ids;
    EXPECT_TRUE(query.LineWithinLines(line.get(), candidates.get(), ids));
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{100});
}

TEST(QlTopoSpatialWithin, LinesWithinLinesListsEachCandidateOnceAndGoesOn)
{
    QlTopoSpatialQuery query;
    // 1 and 2 on candidate 100, 3 within none, 4 on candidate 101 only.
    std::unique_ptr<MemoryRecordset> tested =
        WithinTestRecords(WithinTestList(Line({{1, 0}, {2, 0}}), Line({{3, 0}, {4, 0}}), Line({{5, 0}, {15, 0}}),
                                         Line({{12, 0}, {13, 0}})),
                          1);
    std::unique_ptr<MemoryRecordset> candidates = WithinTestCandidates();
    QlArray<int> ids;
    ids.Add(7);
    EXPECT_TRUE(query.LinesWithinLines(tested.get(), candidates.get(), ids));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{7, 100, 101}));

    // The braces matter: with parentheses, this would declare a function named none instead of an
    // empty recordset. No candidates counts as success with nothing added, unlike the
    // point-in-region calls further down, which return false for an empty searched set.
    MemoryRecordset none{Shapes()};
    QlArray<int> empty;
    empty.Add(7);
    EXPECT_TRUE(query.LinesWithinLines(tested.get(), &none, empty));
    EXPECT_EQ(WithinTestIds(empty), std::vector<int>{7});
    std::unique_ptr<QlGeometry> line = Line({{1, 0}, {2, 0}});
    EXPECT_TRUE(query.LineWithinLines(line.get(), &none, empty));
    EXPECT_EQ(WithinTestIds(empty), std::vector<int>{7});
}

TEST(QlTopoSpatialWithin, WithinLinesFailures)
{
    QlTopoSpatialQuery query;
    std::unique_ptr<MemoryRecordset> candidates = WithinTestCandidates();
    std::unique_ptr<QlGeometry> line = Line({{1, 0}, {2, 0}});
    // A compound with nothing put into it serves as a geometry that exists but has no spatial
    // data, a case the query reports differently from a null pointer.
    QlGeoCompound none;
    QlArray<int> ids;
    ids.Add(7);
    // The inner EXPECT_FALSE checks the return value while the outer comparison checks the log of
    // the same call. For the single-line form, a null recordset, a null line and a line without
    // spatial data each have their own id.
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.LineWithinLines(line.get(), nullptr, ids)); }),
              (WithinTestLog{{400, 30030}}));
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.LineWithinLines(nullptr, candidates.get(), ids)); }),
              (WithinTestLog{{400, 29639}}));
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.LineWithinLines(&none, candidates.get(), ids)); }),
              (WithinTestLog{{400, 30007}}));
    // The recordset form rejects a null on either side without an entry from the query. Both calls
    // share one log, so the empty result covers the two of them.
    EXPECT_TRUE(WithinTestLogged([&] {
                    EXPECT_FALSE(query.LinesWithinLines(nullptr, candidates.get(), ids));
                    EXPECT_FALSE(query.LinesWithinLines(candidates.get(), nullptr, ids));
                }).empty());
    // A candidate without spatial data, and a tested record without it.
    MemoryRecordset broken(WithinTestList(Line({{0, 0}, {10, 0}}), std::make_unique<QlGeoCompound>()));
    // The first candidate is readable and would hold some of the tested lines, but the unreadable
    // second one makes the whole call fail.
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.LinesWithinLines(candidates.get(), &broken, ids)); }),
              (WithinTestLog{{400, 30007}}));
    // Here the first tested record, (0,0)-(10,0), does lie within candidate 100 before the second
    // one fails. The check below still expects just the 7, so matches found before a failure must
    // not reach the caller's array.
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.LinesWithinLines(&broken, candidates.get(), ids)); }),
              (WithinTestLog{{400, 30007}}));
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{7});
    // A line with a coordinate that is not finite lies within nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::unique_ptr<QlGeometry> bad = Line({{1, 0}, {nan, 0}});
    MemoryRecordset badRecords(WithinTestList(Line({{1, 0}, {nan, 0}}), Line({{1, 0}, {2, 0}})));
    // For the single line, the test fixes the ids and leaves the return value open. The recordset
    // form below must return true, pass over the record with the NaN and still find 100 for
    // (1,0)-(2,0).
    query.LineWithinLines(bad.get(), candidates.get(), ids);
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{7});
    EXPECT_TRUE(query.LinesWithinLines(&badRecords, candidates.get(), ids));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{7, 100}));
}

// ---- Point in region ----

// Region: [0,10]^2 with the hole [4,6]^2, and the part [20,30] x [0,10].
std::unique_ptr<QlGeometry> WithinTestHoled()
{
    // The three rings run in the same direction, so the fixture does not mark the hole by its
    // orientation. What sets it apart is that it lies inside the first ring, while the third lies
    // clear of both.
    return WithinTestRegion({WithinTestBox(0, 0, 10, 10), WithinTestBox(4, 4, 6, 6), WithinTestBox(20, 0, 30, 10)});
}

// Points 100 on the outer ring, 101 in the hole, 102 in the second part,
// 103 outside, 104 inside, 105 on the hole's ring; 106 a line inside, 107
// a point with a coordinate that is not finite.
std::unique_ptr<MemoryRecordset> WithinTestPoints()
{
    return WithinTestRecords(WithinTestList(Point(0, 5), Point(5, 5), Point(25, 5), Point(15, 5), Point(2, 2),
                                            Point(4, 5), Line({{1, 1}, {2, 2}}),
                                            Point(std::numeric_limits<double>::quiet_NaN(), 1)));
}

TEST(QlTopoSpatialWithin, PointsInOneRegion)
{
    QlTopoSpatialQuery query;
    std::unique_ptr<QlGeometry> region = WithinTestHoled();
    // Both calls must give the same answer, even for points on a boundary: 100 on the outer ring
    // and 105 on the hole's ring count as in. The point in the hole, the line and the point with
    // the NaN are left out.
    for (WithinTestGeo name : {&QlTopoSpatialQuery::RegionIntersectPoints, &QlTopoSpatialQuery::RegionContainPoints}) {
        std::unique_ptr<MemoryRecordset> points = WithinTestPoints();
        QlArray<int> ids;
        ids.Add(7);
        EXPECT_TRUE((query.*name)(region.get(), points.get(), ids));
        EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{7, 100, 102, 104, 105}));
    }
    // The centroid form takes the line too.
    std::unique_ptr<MemoryRecordset> points = WithinTestPoints();
    QlArray<int> ids;
    EXPECT_TRUE(query.RegionContainCentroid(region.get(), points.get(), ids));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{100, 102, 104, 105, 106}));
}

TEST(QlTopoSpatialWithin, CentroidOfALineMostlyOutside)
{
    QlTopoSpatialQuery query;
    std::unique_ptr<QlGeometry> line = Line({{0, 0}, {100, 0}, {100, 100}});
    // The box is built around the point the geometry itself returns, so the test holds wherever on
    // or near the line that point is. At two units wide, the box leaves nearly all of the 200-unit
    // line outside, and a test of the whole line would reject it.
    const QlPoint2D inner = line->GetInnerPoint();
    std::unique_ptr<QlGeometry> region =
        WithinTestRegion({WithinTestBox(inner.x - 1, inner.y - 1, inner.x + 1, inner.y + 1)});
    MemoryRecordset searched(WithinTestList(Line({{0, 0}, {100, 0}, {100, 100}})), {100});
    QlArray<int> ids;
    EXPECT_TRUE(query.RegionContainCentroid(region.get(), &searched, ids));
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{100});
    // Emptying the array keeps the first call's 100 from passing for a find of the second call.
    ids.SetSize(0);
    // The recordset gets a region of its own with the same box, since the one above stays with its
    // unique pointer for the single-region call.
    MemoryRecordset queries(WithinTestList(WithinTestRegion({WithinTestBox(inner.x - 1, inner.y - 1, inner.x + 1,
                                                                           inner.y + 1)})));
    EXPECT_TRUE(query.RegionsContainLinesCentroid(&queries, &searched, ids));
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{100});
}

TEST(QlTopoSpatialWithin, PointsInRegionsListedOnce)
{
    QlTopoSpatialQuery query;
    // Two overlapping squares and the holed region: (7,7) lies in two.
    MemoryRecordset regions(WithinTestList(WithinTestRegion({WithinTestBox(0, 0, 10, 10)}),
                                           WithinTestRegion({WithinTestBox(5, 5, 15, 15)})));
    MemoryRecordset points(WithinTestList(Point(7, 7), Point(12, 12), Point(20, 20), Line({{1, 1}, {2, 2}})));
    QlArray<int> ids;
    ids.Add(7);
    // (7,7) lies in both squares but is listed once, (12,12) lies in the second square alone, and
    // (20,20) lies in neither. The line, record 103, is skipped because this form takes points.
    EXPECT_TRUE(query.RegionsIntersectPoints(&regions, &points, ids));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{7, 100, 101}));
    // Despite their names, both centroid forms accept points and lines alike. Record 103 now
    // appears, since the line from (1,1) to (2,2) lies wholly in the first square and so does its
    // centre.
    for (WithinTestRec name :
         {&QlTopoSpatialQuery::RegionsContainLinesCentroid, &QlTopoSpatialQuery::RegionsContainRegionsCentroid}) {
        QlArray<int> centroid;
        EXPECT_TRUE((query.*name)(&regions, &points, centroid));
        EXPECT_EQ(WithinTestIds(centroid), (std::vector<int>{100, 101, 103}));
    }
    // The holed region's hole and second part.
    MemoryRecordset holed(WithinTestList(WithinTestHoled()));
    std::unique_ptr<MemoryRecordset> searched = WithinTestPoints();
    QlArray<int> found;
    EXPECT_TRUE(query.RegionsIntersectPoints(&holed, searched.get(), found));
    EXPECT_EQ(WithinTestIds(found), (std::vector<int>{100, 102, 104, 105}));
}

TEST(QlTopoSpatialWithin, PointInRegionEmptyAndNull)
{
    QlTopoSpatialQuery query;
    std::unique_ptr<QlGeometry> region = WithinTestHoled();
    MemoryRecordset regions(WithinTestList(WithinTestHoled()));
    MemoryRecordset none{Shapes()};
    std::unique_ptr<MemoryRecordset> points = WithinTestPoints();
    // Each row sets either geo or rec and leaves the other null, and the loop picks its branch by
    // that. The two numbers are the log ids expected for an empty searched set and an empty query
    // set, where 0 means that nothing is logged.
    struct Case {
        const char* what;
        WithinTestGeo geo;
        WithinTestRec rec;
        int emptySearched, emptyQuery;
    } cases[] = {
        {"RegionIntersectPoints", &QlTopoSpatialQuery::RegionIntersectPoints, nullptr, 0, 0},
        {"RegionContainPoints", &QlTopoSpatialQuery::RegionContainPoints, nullptr, 0, 0},
        {"RegionContainCentroid", &QlTopoSpatialQuery::RegionContainCentroid, nullptr, 0, 0},
        {"RegionsIntersectPoints", nullptr, &QlTopoSpatialQuery::RegionsIntersectPoints, 0, 0},
        {"RegionsContainLinesCentroid", nullptr, &QlTopoSpatialQuery::RegionsContainLinesCentroid, 30029, 29651},
        {"RegionsContainRegionsCentroid", nullptr, &QlTopoSpatialQuery::RegionsContainRegionsCentroid, 30029, 29651},
    };
    // Turns an expected id into a whole log: 0 becomes an empty log, any other id a single entry
    // at level 400. Additional entries from the query therefore fail the comparison too.
    const auto expectLog = [](const WithinTestLog& log, int id) {
        EXPECT_EQ(log, (id ? WithinTestLog{{400, id}} : WithinTestLog{}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlArray<int> ids;
        ids.Add(7);
        if (c.geo) {
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.geo)(region.get(), &none, ids)); }), 0);
            // A null region and a null recordset share the id 30042, so the log does not tell
            // which argument was missing.
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.geo)(nullptr, points.get(), ids)); }), 30042);
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.geo)(region.get(), nullptr, ids)); }), 30042);
            QlGeoCompound empty;
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.geo)(&empty, points.get(), ids)); }), 30007);
        } else {
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.rec)(&regions, &none, ids)); }), c.emptySearched);
            // With both sides empty, the id for the searched set is expected. For the centroid
            // forms that is 30029 and not 29651, which fixes the order of the two checks.
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.rec)(&none, &none, ids)); }), c.emptySearched);
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.rec)(&none, points.get(), ids)); }), c.emptyQuery);
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.rec)(nullptr, points.get(), ids)); }), 30042);
            expectLog(WithinTestLogged([&] { EXPECT_FALSE((query.*c.rec)(&regions, nullptr, ids)); }), 30042);
        }
        // None of the failing calls in the row may have touched the array, whichever branch ran.
        EXPECT_EQ(WithinTestIds(ids), std::vector<int>{7});
    }
}

TEST(QlTopoSpatialWithin, OneRegionWalkStopsAtTheEndAndAtTheCount)
{
    QlTopoSpatialQuery query;
    std::unique_ptr<QlGeometry> region = WithinTestHoled();
    // A count above the real one: the walk ends at the last record.
    std::unique_ptr<MemoryRecordset> points = WithinTestPoints();
    // The recordset has eight records but claims 1000. A walk that trusted the count alone would
    // run past the last one, so it must also stop at the end of the records.
    points->ReportCount(1000);
    QlArray<int> ids;
    EXPECT_TRUE(query.RegionIntersectPoints(region.get(), points.get(), ids));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{100, 102, 104, 105}));
    // One below: the walk takes the count's records.
    points->ReportCount(3);
    ids.SetSize(0);
    // The first three records are 100, 101 and 102, and 101 lies in the hole, which leaves two
    // ids. The same recordset was already walked to its end above, so the call has to start again
    // from the first record by itself.
    EXPECT_TRUE(query.RegionContainCentroid(region.get(), points.get(), ids));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{100, 102}));
    // A record without geometry is passed over.
    std::vector<std::unique_ptr<QlGeometry>> shapes;
    // The null still takes up the first position and with it id 100, which is why the point after
    // it is expected as 101.
    shapes.push_back(nullptr);
    shapes.push_back(Point(2, 2));
    MemoryRecordset holes(std::move(shapes));
    ids.SetSize(0);
    EXPECT_TRUE(query.RegionIntersectPoints(region.get(), &holes, ids));
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{101});
}

TEST(QlTopoSpatialWithin, RegionsWithUnreadableQueryRegionPassOver)
{
    QlTopoSpatialQuery query;
    MemoryRecordset regions(WithinTestList(std::make_unique<QlGeoCompound>(),
                                           WithinTestRegion({WithinTestBox(0, 0, 10, 10)})));
    MemoryRecordset points(WithinTestList(Point(5, 5)));
    QlArray<int> ids;
    // The first query region has no spatial data, yet the second one must still be tested and find
    // the point. That differs from LinesWithinLines, where such a record fails the whole call. The
    // return value is left open here.
    query.RegionsIntersectPoints(&regions, &points, ids);
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{100});
}

// ---- Identical and per-record within ----

TEST(QlTopoSpatialWithin, IdenticalLinesReplaceIds)
{
    QlTopoSpatialQuery query;
    // 100 the same line, 101 longer, 102 shorter, 103 reversed, 104 apart.
    MemoryRecordset lines(WithinTestList(Line({{0, 0}, {10, 0}}), Line({{0, 0}, {20, 0}}), Line({{2, 0}, {5, 0}}),
                                         Line({{10, 0}, {5, 0}, {0, 0}}), Line({{0, 5}, {10, 5}})));
    std::unique_ptr<QlGeometry> line = Line({{0, 0}, {10, 0}});
    QlArray<int> ids;
    ids.Add(7);
    EXPECT_TRUE(query.LineIdenticalLines(line.get(), &lines, ids, 1));
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{100, 103}));
    std::unique_ptr<QlGeometry> other = Line({{0, 9}, {10, 9}});
    // No match gives false and an emptied array, so the ids of the previous call do not survive.
    EXPECT_FALSE(query.LineIdenticalLines(other.get(), &lines, ids, 1));
    EXPECT_TRUE(ids.GetSize() == 0);
    ids.Add(7);
    // A null line is rejected before the array is cleared. A false return can therefore leave
    // either an empty array or the old contents, depending on the cause.
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.LineIdenticalLines(nullptr, &lines, ids, 1)); }),
              (WithinTestLog{{400, 30042}}));
    EXPECT_EQ(WithinTestIds(ids), std::vector<int>{7});
}

TEST(QlTopoSpatialWithin, IdenticalRecordsetForms)
{
    QlTopoSpatialQuery query;
    const auto squares = [] {
        return WithinTestList(Square(0, 0, 10), Square(10, 0, 10), Square(0, 0, 5));
    };
    MemoryRecordset a(squares(), {1, 2, 3});
    MemoryRecordset b(WithinTestList(Square(10, 0, 10), Square(0, 0, 10), Square(30, 0, 1)));
    QlArray<int> regions, lines;
    regions.Add(7);
    lines.Add(7);
    // The recordset forms append, in contrast to the single-line form, which replaces.
    EXPECT_TRUE(query.RegionsIdenticalRegions(&a, &b, regions));
    EXPECT_TRUE(query.LinesIdenticalLines(&a, &b, lines, 1));
    // The order follows the query records, not the searched ones: record 1 of a equals 101 and
    // record 2 equals 100, so 101 comes first. Record 3, the square of side 5, has no equal and
    // adds nothing.
    EXPECT_EQ(WithinTestIds(regions), (std::vector<int>{7, 101, 100}));
    // The line form is given the same squares and must agree with the region form, id for id.
    EXPECT_EQ(WithinTestIds(regions), WithinTestIds(lines));
    // The query record without identical gives 200/18003, one without a
    // geometry 200/18002; an empty query recordset logs nothing.
    std::vector<std::unique_ptr<QlGeometry>> shapes;
    shapes.push_back(nullptr);
    shapes.push_back(Square(30, 0, 1));
    MemoryRecordset c(std::move(shapes));
    QlArray<int> ids;
    // Neither query record yields a match, yet the call returns true; misses are reported per
    // record in the log and not through the return value.
    WithinTestLog log = WithinTestLogged([&] { EXPECT_TRUE(query.LinesIdenticalLines(&c, &a, ids, 1)); });
    // Sorting leaves open in which order the two entries are logged.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (WithinTestLog{{200, 18002}, {200, 18003}}));
    MemoryRecordset none{Shapes()};
    EXPECT_TRUE(WithinTestLogged([&] { EXPECT_TRUE(query.LinesIdenticalLines(&none, &a, ids, 1)); }).empty());
    // Covers both calls above, as neither the misses nor the empty query set may add an id.
    EXPECT_EQ(ids.GetSize(), 0);
}

TEST(QlTopoSpatialWithin, WithinRegionsPerQueryRecord)
{
    QlTopoSpatialQuery query;
    MemoryRecordset regions(WithinTestList(Square(0, 0, 10), Square(20, 0, 10)));
    // Two lines in region 100, one record without geometry, one without
    // spatial data, one in region 101.
    std::vector<std::unique_ptr<QlGeometry>> shapes;
    shapes.push_back(Line({{1, 1}, {2, 2}}));
    shapes.push_back(Line({{3, 3}, {4, 4}}));
    shapes.push_back(nullptr);
    shapes.push_back(std::make_unique<QlGeoCompound>());
    shapes.push_back(Line({{21, 1}, {22, 2}}));
    MemoryRecordset lines(std::move(shapes));
    QlArray<int> ids;
    ids.Add(7);
    // Unusable records in the middle do not stop the walk: the last line, behind the null and the
    // empty compound, still has to find 101.
    WithinTestLog log = WithinTestLogged([&] { EXPECT_TRUE(query.LinesWithinRegions(&lines, &regions, ids)); });
    // 100 appears twice because two query lines lie in that region. Ids are added per query record
    // here, whereas LinesWithinLines lists a candidate once.
    EXPECT_EQ(WithinTestIds(ids), (std::vector<int>{7, 100, 100, 101}));
    // Counting the two pairs, instead of comparing the whole log, lets other entries from the
    // query occur without failing the test.
    EXPECT_EQ(std::count(log.begin(), log.end(), std::make_pair(200, 18002)), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::make_pair(200, 18003)), 1);

    // The first two squares span 1 to 3 and 21 to 23 in x and fit into regions 100 and 101. The
    // third reaches from 5 to 15 and crosses the edge of region 100 at x = 10, so overlapping
    // without being contained adds nothing.
    MemoryRecordset small(WithinTestList(Square(1, 1, 2), Square(21, 1, 2), Square(5, 5, 10)));
    QlArray<int> within;
    EXPECT_TRUE(query.RegionsWithinRegions(&small, &regions, within));
    EXPECT_EQ(WithinTestIds(within), (std::vector<int>{100, 101}));
    // A null query recordset is logged here, while LinesWithinLines returns false for it without
    // an entry.
    EXPECT_EQ(WithinTestLogged([&] { EXPECT_FALSE(query.RegionsWithinRegions(nullptr, &regions, within)); }),
              (WithinTestLog{{400, 30042}}));
}

}  // namespace

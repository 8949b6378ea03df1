// The point, line and boundary rule checks: multi-part records, pseudo
// nodes (with the node of each line), regions outside every region of
// another layer (and the sorting of the contained list), points inside
// regions, points off every line end, and the two rules without a check.
#include "Topology/QlTopoRulesCheck.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"

#include "TopoRulesCheckAccess.h"
#include "TopoTestKit.h"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

using namespace TopoTestKit;

namespace {

using Polyline = std::vector<QlPoint2D>;

std::unique_ptr<QlGeometry> PointLineParts(const std::vector<Polyline>& parts)
{
    // Unlike a region's rings, the parts are passed on exactly as given, with no closing point. A
    // closed line has to repeat its first point itself, and a part of a single point is possible.
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const Polyline& part : parts) {
        points.insert(points.end(), part.begin(), part.end());
        counts.push_back(int(part.size()));
    }
    auto line = std::make_unique<QlGeoLine>();
    line->Make(points.data(), counts.data(), int(counts.size()));
    return line;
}

std::unique_ptr<QlGeometry> PointLineSquare(double x0, double y0, double x1, double y1)
{
    auto region = std::make_unique<QlGeoRegion>();
    const QlPoint2D ring[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    int count = 5;
    region->Make(ring, &count, 1);
    return region;
}

std::unique_ptr<QlGeometry> PointLineRegionParts(const std::vector<std::vector<double>>& boxes)
{
    // Each box is read as x0, y0, x1, y1 and must have four values. Its ring is closed here, hence
    // 5 points a box.
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& b : boxes) {
        const QlPoint2D ring[] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}, {b[0], b[1]}};
        points.insert(points.end(), ring, ring + 5);
        counts.push_back(5);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// Records with ids 1, 2, ... (a null shape cannot be read).
std::unique_ptr<MemoryRecordset> PointLineRecords(Shapes shapes)
{
    // The ids are made before the shapes are moved away, while their number is still known. A null
    // shape uses up an id too, so the expected ids below are plain positions in the list.
    std::vector<int> ids;
    for (size_t i = 0; i < shapes.size(); ++i)
        ids.push_back(int(i) + 1);
    return std::make_unique<MemoryRecordset>(std::move(shapes), ids);
}

template <class... T>
Shapes PointLineShapes(T... shapes)
{
    // The shapes are pushed one by one, left to right, because unique pointers cannot be moved out
    // of an initializer list. A bare nullptr argument becomes an empty pointer.
    Shapes list;
    (list.push_back(std::move(shapes)), ...);
    return list;
}

// The braces pick the range constructor, as pointers do not convert to int; the result holds the
// ids in their reported order.
std::vector<int> PointLineIds(const QlArray<int>& ids) { return {ids.GetData(), ids.GetData() + ids.GetSize()}; }

}  // namespace

TEST(QlTopoRulesCheckPointLine, MultiPartReplacesTheIdsWithThoseOfSeveralParts)
{
    for (const bool regions : {false, true}) {
        SCOPED_TRACE(regions ? "regions" : "lines");
        const auto one = [&](double x) {
            return regions ? PointLineSquare(x, 0, x + 1, 1) : PointLineParts({{{x, 0}, {x + 1, 1}}});
        };
        // The second part starts two units to the right of the first, so two(10) covers 10..11 and
        // 12..13.
        const auto two = [&](double x) {
            return regions ? PointLineRegionParts({{x, 0, x + 1, 1}, {x + 2, 0, x + 3, 1}})
                           : PointLineParts({{{x, 0}, {x + 1, 1}}, {{x + 2, 0}, {x + 3, 1}}});
        };
        // The list holds six records. Counts of 2 and 0 are too low and 100 is too high, yet
        // record 5 must be found each time.
        for (const int count : {6, 2, 0, 100}) {
            SCOPED_TRACE(count);
            Shapes shapes = PointLineShapes(one(0), two(10), nullptr, one(30), two(40), one(50));
            auto rs = PointLineRecords(std::move(shapes));
            rs->ReportCount(count);
            QlTopoRulesCheck check;
            QlArray<int> ids;
            // Seven old ids against two findings: the result must replace the whole content, with
            // nothing left over behind the new ids.
            for (int junk : {99, 98, 97, 96, 95, 94, 93})
                ids.Add(junk);
            EXPECT_TRUE(check.TopoCheckMultiPart(rs.get(), ids));
            EXPECT_EQ(PointLineIds(ids), (std::vector<int>{2, 5}));
        }
    }
    QlTopoRulesCheck check;
    QlArray<int> ids;
    // With a null recordset the old entry stays, so the array is replaced only when the check can
    // run.
    ids.Add(1);
    EXPECT_FALSE(check.TopoCheckMultiPart(nullptr, ids));
    EXPECT_EQ(ids.GetSize(), 1);
}

TEST(QlTopoRulesCheckPointLine, PseudoNodeCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::vector<Polyline>> lines;  // line i + 1: its parts
        double interval;
        std::vector<int> expected;  // sorted
    };
    const Case cases[] = {
        {"two lines share an end", {{{{0, 0}, {5, 5}}}, {{{5, 5}, {10, 0}}}}, 1e-10, {1, 2}},
        {"three lines share an end", {{{{0, 0}, {5, 5}}}, {{{5, 5}, {10, 0}}}, {{{5, 5}, {5, 10}}}}, 1e-10, {}},
        {"a closed line", {{{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}}, 1e-10, {}},
        {"ends exactly the interval apart", {{{{0, 0}, {5, 5}}}, {{{5.5, 5}, {10, 0}}}}, 0.5, {}},
        {"ends within the interval", {{{{0, 0}, {5, 5}}}, {{{5.25, 5}, {10, 0}}}}, 0.5, {1, 2}},
        {"a node at both ends", {{{{0, 0}, {5, 0}}}, {{{5, 0}, {10, 0}}}, {{{10, 0}, {15, 0}}}}, 1e-10, {1, 2, 2, 3}},
        {"a line of one point", {{{{3, 3}}}, {{{3, 3}, {9, 9}}}}, 1e-10, {}},
        {"ends on either side of a cell border", {{{{0, 0}, {3.0, 0}}}, {{{3.25, 0}, {10, 0}}}}, 0.5, {1, 2}},
        {"two parts of one line meet another",
         {{{{0, 0}, {5, 0}}, {{20, 0}, {25, 0}}}, {{{25, 0}, {30, 0}}}},
         1e-10,
         {1, 2}},
        {"a line that is not finite", {{{{0, 0}, {5, 5}}}, {{{5, 5}, {nan, 0}}}}, 1e-10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shapes shapes;
        for (const auto& parts : c.lines)
            shapes.push_back(PointLineParts(parts));
        auto rs = PointLineRecords(std::move(shapes));
        QlTopoRulesCheck check;
        check.SetInterval(c.interval);
        QlArray<int> ids;
        QlArray<QlPoint2D> points;
        ASSERT_TRUE(check.TopoCheckLinePseudoNode(rs.get(), ids, points));
        // Only this copy is sorted. The array ids keeps its order, because points[k] belongs to
        // ids[k] in the loop further down.
        std::vector<int> got = PointLineIds(ids);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
        // Each line goes with one of its own ends.
        ASSERT_EQ(points.GetSize(), ids.GetSize());
        for (int k = 0; k < ids.GetSize(); ++k) {
            bool end = false;
            // An id is its line's position plus one, so ids[k] - 1 finds the line in the case. The
            // comparison is exact: with ends at 5 and 5.25 each line must come with its own end,
            // not with its neighbour's or a point between them.
            for (const Polyline& part : c.lines[size_t(ids[k] - 1)])
                end = end || points[k] == part.front() || points[k] == part.back();
            EXPECT_TRUE(end) << "entry " << k;
        }
    }
    QlTopoRulesCheck check;
    QlArray<int> ids;
    QlArray<QlPoint2D> points;
    EXPECT_FALSE(check.TopoCheckLinePseudoNode(nullptr, ids, points));
    // An empty recordset answers true and adds nothing, while a null one answers false.
    MemoryRecordset empty({});
    EXPECT_TRUE(check.TopoCheckLinePseudoNode(&empty, ids, points));
    EXPECT_EQ(ids.GetSize(), 0);
}

TEST(QlTopoRulesCheckPointLine, RegionNotContained)
{
    // Builds a new recordset at each call, with region 1 at 0..1 and region 2 at 5..6.
    const auto a = [] {
        return PointLineRecords(PointLineShapes(PointLineSquare(0, 0, 1, 1), PointLineSquare(5, 5, 6, 6)));
    };
    struct Case {
        const char* name;
        std::unique_ptr<QlGeometry> b;
        // True means that at least one region was found outside; when B covers them all the answer
        // is false and the list is empty.
        bool answer;
        std::vector<int> expected;
    };
    Case cases[] = {
        {"bounds apart", PointLineSquare(100, 100, 110, 110), true, {1, 2}},
        {"B covers every region", PointLineSquare(-1, -1, 10, 10), false, {}},
        {"B covers the first", PointLineSquare(-1, -1, 2, 2), true, {2}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ra = a();
        auto rb = PointLineRecords(PointLineShapes(std::move(c.b)));
        QlTopoRulesCheck check;
        QlArray<int> ids;
        EXPECT_EQ(bool(check.TopoCheckRegionNotContained(ra.get(), rb.get(), ids)), c.answer);
        EXPECT_EQ(PointLineIds(ids), c.expected);
    }
    QlTopoRulesCheck check;
    QlArray<int> ids;
    // A null on either side is refused, and the list stays empty.
    auto ra = a();
    EXPECT_FALSE(check.TopoCheckRegionNotContained(ra.get(), nullptr, ids));
    EXPECT_FALSE(check.TopoCheckRegionNotContained(nullptr, ra.get(), ids));
    EXPECT_EQ(ids.GetSize(), 0);
}

TEST(QlTopoRulesCheckPointLine, DisjointIdsSortTheContainedList)
{
    QlTopoRulesCheck check;
    // Four records with null shapes are enough, because this step works on ids alone.
    MemoryRecordset rs(Shapes(4), {1, 2, 3, 4});
    QlArray<int> list, out;
    for (int id : {4, 1, 3})  // walk order of another recordset
        list.Add(id);
    // The 77 must be gone afterwards: the output is replaced. Of the ids 1 to 4 only 2 is missing
    // from the list, which was given out of order.
    out.Add(77);
    EXPECT_TRUE(QlTopoRulesCheckTestAccess::GetDisJointID(check, &rs, list, out));
    EXPECT_EQ(PointLineIds(out), (std::vector<int>{2}));
    // With nothing contained, every id of the recordset comes back.
    QlArray<int> none;
    EXPECT_TRUE(QlTopoRulesCheckTestAccess::GetDisJointID(check, &rs, none, out));
    EXPECT_EQ(PointLineIds(out), (std::vector<int>{1, 2, 3, 4}));
    // Adding 2 to the 1, 3 and 4 already in the list completes it. No id is left over, so the
    // answer is false and the four ids from the call before are cleared.
    for (int id : {2})
        list.Add(id);
    EXPECT_FALSE(QlTopoRulesCheckTestAccess::GetDisJointID(check, &rs, list, out));
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(QlTopoRulesCheckPointLine, PointsInsideOrOnRegions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto regions = [] {
        return PointLineRecords(PointLineShapes(PointLineSquare(0, 0, 10, 10), PointLineSquare(20, 0, 30, 10)));
    };
    const auto points = [&] {
        // By position, 1 and 6 lie inside a region, 2 on an edge and 8 on a corner, and 3 falls
        // between the two squares. The line (4), the point that is not a number (5) and the
        // unreadable record (7) are passed over.
        return PointLineRecords(PointLineShapes(Point(5, 5), Point(10, 5), Point(15, 5),
                                                PointLineParts({{{5, 5}, {6, 6}}}), Point(nan, 5), Point(25, 5),
                                                nullptr, Point(20, 0)));
    };
    QlTopoRulesCheck check;
    auto ra = points();
    auto rb = regions();
    QlArray<int> ids;
    // The 99 stays in front: here the findings are appended. They are the points that a region
    // holds, border included.
    ids.Add(99);
    EXPECT_TRUE(check.TopoCheckPointNotContained(ra.get(), rb.get(), ids));
    EXPECT_EQ(PointLineIds(ids), (std::vector<int>{99, 1, 2, 6, 8}));

    // Without regions no point can lie in one, so the answer is true with an empty list.
    MemoryRecordset empty({});
    QlArray<int> none;
    EXPECT_TRUE(check.TopoCheckPointNotContained(ra.get(), &empty, none));
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_FALSE(check.TopoCheckPointNotContained(nullptr, rb.get(), none));
    EXPECT_FALSE(check.TopoCheckPointNotContained(ra.get(), nullptr, none));
    EXPECT_EQ(none.GetSize(), 0);
}

TEST(QlTopoRulesCheckPointLine, PointsInsideRegionsOnBothProviders)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        QlDatasetVector* points = store.NewDataset("Points", QlDataset::Point);
        ASSERT_NE(regions, nullptr);
        ASSERT_NE(points, nullptr);
        Write(*regions, PointLineShapes(PointLineSquare(0, 0, 10, 10)));
        // The points lie inside the square, outside it and on its edge x = 0, so the first and
        // third are expected, under the ids the provider gave them.
        const std::vector<int> ids = Write(*points, PointLineShapes(Point(1, 1), Point(11, 1), Point(0, 5)));
        ASSERT_EQ(ids.size(), 3u);
        QlRecordset* ra = points->Query(QlQueryDef());
        QlRecordset* rb = regions->Query(QlQueryDef());
        ASSERT_TRUE(ra && rb);
        QlTopoRulesCheck check;
        QlArray<int> found;
        EXPECT_TRUE(check.TopoCheckPointNotContained(ra, rb, found));
        EXPECT_EQ(PointLineIds(found), (std::vector<int>{ids[0], ids[2]}));
        // Each recordset goes back to the dataset that opened it.
        points->ReleaseRecordset(ra);
        regions->ReleaseRecordset(rb);
    });
}

TEST(QlTopoRulesCheckPointLine, PointsOffEveryLineEnd)
{
    const auto lines = [] {
        return PointLineRecords(
            PointLineShapes(PointLineParts({{{0, 0}, {10, 0}, {10, 10}}}), PointLineParts({{{20, 20}, {30, 30}}})));
    };
    // (10, 0) is a middle vertex; (1000, 1000) lies outside the grid and
    // (15, 15) in a cell without ends: none is covered.
    const auto points = [] {
        return PointLineRecords(PointLineShapes(Point(0, 0), Point(10, 10), Point(10, 0), Point(1000, 1000),
                                                Point(15, 15), PointLineSquare(0, 0, 1, 1), Point(30, 30), nullptr));
    };
    QlTopoRulesCheck check;
    auto ra = points();
    auto rb = lines();
    QlArray<int> ids;
    EXPECT_TRUE(check.TopoCheckPointNotCoveredByEndPoint(ra.get(), rb.get(), ids));
    // Points 1, 2 and 7 sit on line ends and are covered. Record 6 is a region and record 8 cannot
    // be read, so neither is listed as uncovered.
    EXPECT_EQ(PointLineIds(ids), (std::vector<int>{3, 4, 5}));

    // No line: no end covers any point.
    MemoryRecordset empty({});
    QlArray<int> all;
    auto ra2 = points();
    EXPECT_TRUE(check.TopoCheckPointNotCoveredByEndPoint(ra2.get(), &empty, all));
    // Now 1, 2 and 7 are listed as well, while 6 and 8 stay out because they are not points. An
    // empty second recordset thus yields every point here, but none in the check for points inside
    // regions.
    EXPECT_EQ(PointLineIds(all), (std::vector<int>{1, 2, 3, 4, 5, 7}));
    QlArray<int> none;
    EXPECT_FALSE(check.TopoCheckPointNotCoveredByEndPoint(nullptr, rb.get(), none));
    EXPECT_EQ(none.GetSize(), 0);
}

TEST(QlTopoRulesCheckPointLine, RulesWithoutACheckAnswerFalseAndTouchNothing)
{
    auto lines = PointLineRecords(PointLineShapes(PointLineParts({{{0, 0}, {10, 0}}}), PointLineParts({{{0, 1}, {5, 1}}})));
    auto points = PointLineRecords(PointLineShapes(Point(0, 0), Point(3, 3)));
    auto regions = PointLineRecords(PointLineShapes(PointLineSquare(0, 0, 10, 10)));
    QlTopoRulesCheck check;
    QlArray<int> ids;
    QlArray<QlPoint2D> ends;
    EXPECT_FALSE(check.TopoCheckLineEndPointNotCovered(lines.get(), points.get(), ids, ends));
    EXPECT_FALSE(check.TopoCheckLineEndPointNotCovered(lines.get(), nullptr, ids, ends));
    EXPECT_FALSE(check.TopoCheckBoundaryNotCovered(points.get(), lines.get(), ids));
    EXPECT_FALSE(check.TopoCheckBoundaryNotCovered(points.get(), regions.get(), ids));
    EXPECT_FALSE(check.TopoCheckBoundaryNotCovered(nullptr, nullptr, ids));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(ends.GetSize(), 0);
}

// The line geometry: construction from parts, part and vertex editing,
// positions along the line, joining, resampling, handles, transforms and the
// records of "Src/Geometry/QlGeoLine".
#include "Base/QlStyle.h"
#include "Geometry/QlGeoLine.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Checks a line made of several parts by building it from literal points and part sizes, calling
// one operation, and reading back points, sizes, bounds and length. The parts lie one after
// another in a single point array, and a parallel list of sizes says where each begins, so the
// editing tests compare both. Refused calls are judged by their answer and by the log ids that
// TakeIds drains. A record left undrained therefore shows up in the next id check, and the order
// of calls and drains matters.
class QlGeoLineTest : public LoggedTest {
protected:
    // The records since the last call, which all come from the line.
    std::vector<int> TakeIds() { return TakeIdsFrom("Src/Geometry/QlGeoLine"); }
};

// Counts how often the bounds are computed.
struct CountingLine : QlGeoLine {
    // Mutable because ComputeBounds is const and still has to count.
    mutable int computed = 0;
    // Counts, then delegates, so the extent is the real one. TransformsAndTheirRecords uses the
    // count to tell bounds that were carried along from bounds that were worked out again.
    QlRect2D ComputeBounds() const override
    {
        ++computed;
        return QlGeoLine::ComputeBounds();
    }
};

// Compares point by point within a tolerance, for results that pass through division or
// trigonometry. The size check is fatal because the loop indexes both lists by the first one's
// size; it leaves only this helper, and the calling test runs on.
void ExpectNear(const Points& actual, const Points& expected, double tolerance = 1e-9)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, tolerance) << "point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, tolerance) << "point " << i;
    }
}

// Each x equals the point's index, so a result shows directly which source points it was taken
// from. All y are 0, which makes the bounds flat.
const Points Five = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};

}  // namespace

TEST_F(QlGeoLineTest, MakeFromPartsKeepsThePartsOfTwoOrMorePoints)
{
    // A part of fewer than two points is dropped, but its points are still stepped over in the
    // source. With sizes {1, 3, 1} the first point is skipped, the part of three starts at index 1
    // and gives x = 1, 2, 3, and the last point is dropped too.
    const struct {
        Sizes sizes;
        unsigned char answer;
        Points points;
        Sizes kept;
        std::vector<int> ids;
    } cases[] = {
        {{1, 3, 1}, 1, {{1, 0}, {2, 0}, {3, 0}}, {3}, {}},
        {{2, 1, 2}, 1, {{0, 0}, {1, 0}, {3, 0}, {4, 0}}, {2, 2}, {}},
        {{1, 1}, 1, {}, {}, {}},                          // only single points: empty, still 1
        {{0}, 0, {{9, 9}, {8, 8}}, {2}, {29733}},          // nothing: refused, unchanged
        {{}, 0, {{9, 9}, {8, 8}}, {2}, {29733}},
        {{-1, 3}, 0, {{9, 9}, {8, 8}}, {2}, {29733}},      // would walk before the first point
        {{INT_MAX, 2}, 0, {{9, 9}, {8, 8}}, {2}, {29733}},  // beyond an int
    };
    for (const auto& c : cases) {
        // Starts from points that Five does not contain, so a refused call that leaves the line
        // alone differs from one that empties it.
        QlGeoLine line = Line({{9, 9}, {8, 8}});
        TakeIds();
        EXPECT_EQ(line.Make(Five.data(), c.sizes.data(), static_cast<int>(c.sizes.size())), c.answer);
        EXPECT_EQ(PointsOf(line), c.points);
        EXPECT_EQ(SizesOf(line), c.kept);
        EXPECT_EQ(TakeIds(), c.ids);
    }

    QlGeoLine line;
    // A missing size list or point list is refused with the same record as bad sizes, while a
    // single point passed to Make or AddSub has a record of its own.
    EXPECT_EQ(line.Make(Five.data(), nullptr, 2), 0);
    EXPECT_EQ(line.Make(nullptr, Sizes{2}.data(), 1), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29733, 29733}));
    EXPECT_EQ(line.Make(Five.data(), 1), 0);
    EXPECT_EQ(line.AddSub(Five.data(), 1), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29946, 29946}));

    // Its own points as input.
    line.Make(Five.data(), 5);
    // The source lies inside the array being replaced, so Make has to take the points before it
    // frees or overwrites that array. Offset 3 with two points gives x = 3 and 4.
    EXPECT_EQ(line.Make(line.GetPoints(0) + 3, 2), 1);
    EXPECT_EQ(PointsOf(line), Points({{3, 0}, {4, 0}}));
    // Appending can move the array that the source pointer refers to, so the points must survive
    // the growth.
    EXPECT_EQ(line.AddSub(line.GetPoints(0), 2), 1);
    EXPECT_EQ(SizesOf(line), Sizes({2, 2}));
    EXPECT_EQ(line.Make(QlPoint2D(1, 2), QlPoint2D(3, 4)), 1);
    EXPECT_EQ(PointsOf(line), Points({{1, 2}, {3, 4}}));
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoLineTest, MadeAgainHoldsOnlyTheNewPointsAndMeasuresThem)
{
    // One line made again and again, shorter and longer, from a line of two
    // parts whose bounds were asked for: nothing of a former line stays.
    const Points steps[] = {
        {{5, 5}, {6, 5}, {6, 7}},
        {{-1, -2}, {-3, -2}},
        {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
        {{2, 2}, {2, 3}, {2, 4}},
    };
    QlGeoLine line;
    // Two parts and a filled bounds cache are the state a later Make could wrongly keep: a
    // leftover second size, or the old extent.
    line.Make(Five.data(), Sizes{3, 2}.data(), 2);
    // The rectangle's arguments run left, top, right, bottom. Asking here also fills the cache
    // before the loop starts.
    EXPECT_EQ(line.GetBounds(), QlRect2D(0, 0, 4, 0));
    for (const Points& points : steps) {
        EXPECT_EQ(line.Make(points.data(), static_cast<int>(points.size())), 1);
        EXPECT_EQ(PointsOf(line), points);
        EXPECT_EQ(SizesOf(line), Sizes({static_cast<int>(points.size())}));
        // A line made only once serves as the reference. For the first step both must give bounds
        // (5, 7, 6, 5) and length 1 + 2 = 3.
        QlGeoLine fresh;
        fresh.Make(points.data(), static_cast<int>(points.size()));
        EXPECT_EQ(line.GetBounds(), fresh.GetBounds());
        EXPECT_DOUBLE_EQ(line.GetLength(), fresh.GetLength());
    }
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoLineTest, PartsAreInsertedDeletedAndTakenOut)
{
    // With parts {2, 3}, index 2 equals the part count and appends, giving {2, 3, 2}. After that
    // index 4 is past the append position and is refused like -1 and like a part of one point.
    QlGeoLine line = Line(Five, {2, 3});
    const Points extra = {{7, 7}, {8, 8}};
    EXPECT_EQ(line.InsertSub(line.GetSubCount(), extra.data(), 2), 1);  // appends
    EXPECT_EQ(line.InsertSub(0, extra.data() + 1, 1), 0);
    EXPECT_EQ(line.InsertSub(4, extra.data(), 2), 0);
    EXPECT_EQ(line.InsertSub(-1, extra.data(), 2), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29311, 29311, 29311}));
    EXPECT_EQ(line.InsertSub(1, extra.data(), 2), 1);
    EXPECT_EQ(SizesOf(line), Sizes({2, 2, 3, 2}));
    // Part 2 starts after the two parts of two points before it, so it sits 4 points into the
    // shared array.
    EXPECT_EQ(line.GetPoints(2), line.GetPoints(0) + 4);
    EXPECT_EQ(line.GetPoints(4), nullptr);
    EXPECT_EQ(line.GetSubPntCount(2), 3);

    // Removes the part inserted above, which leaves {2, 3, 2}; index 3 is then one past the last
    // part.
    EXPECT_EQ(line.DelSub(1), 1);
    EXPECT_EQ(line.DelSub(3), 0);
    EXPECT_EQ(PointsOf(line), Points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {7, 7}, {8, 8}}));

    // A null pointer asks GetSub to create the line, which the caller then owns. A pointer already
    // set is filled again in place, and the refused index 3 does not disturb it, so the one
    // unique_ptr frees everything.
    QlGeoLine* sub = nullptr;
    ASSERT_EQ(line.GetSub(1, sub), 1);
    std::unique_ptr<QlGeoLine> owned(sub);
    EXPECT_EQ(PointsOf(*sub), Points({{2, 0}, {3, 0}, {4, 0}}));
    EXPECT_EQ(line.GetSub(3, sub), 0);
    EXPECT_EQ(line.GetSub(0, sub), 1);
    EXPECT_EQ(sub, owned.get());
    EXPECT_EQ(PointsOf(*sub), Points({{0, 0}, {1, 0}}));

    // Make of another line takes its parts and its bounds as they are.
    QlGeoLine copy;
    // Wider than the points' real extent of 0 to 8, so the copy can only return this box if Make
    // took over the stored bounds instead of computing them.
    line.SetBounds(QlRect2D(-1, 9, 9, -1));
    EXPECT_EQ(copy.Make(line), 1);
    EXPECT_EQ(SizesOf(copy), SizesOf(line));
    EXPECT_EQ(copy.GetBounds(), QlRect2D(-1, 9, 9, -1));
    // Making a line from itself must not clear it before its parts are read.
    EXPECT_EQ(copy.Make(copy), 1);
    EXPECT_EQ(PointsOf(copy), PointsOf(line));
}

TEST_F(QlGeoLineTest, InnerPointEndsAndValidity)
{
    // The part of five points supplies the inner point, its middle vertex (5, 2). A part of two
    // points has no middle vertex and gives the midpoint of its segment, as (0, 0) to (2, 4) gives
    // (1, 2) below.
    const QlGeoLine twoParts = Line({{0, 0}, {1, 0}, {2, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}}, {3, 5});
    EXPECT_EQ(twoParts.GetInnerPoint(), QlPoint2D(5, 2));
    EXPECT_EQ(twoParts.GetStartNode(), QlPoint2D(0, 0));
    EXPECT_EQ(twoParts.GetEndNode(), QlPoint2D(2, 0));  // the end of the first part
    EXPECT_EQ(Line({{0, 0}, {2, 4}, {9, 9}, {9, 8}}, {2, 2}).GetInnerPoint(), QlPoint2D(1, 2));
    EXPECT_EQ(QlGeoLine().GetInnerPoint(), QlPoint2D(0, 0));
    EXPECT_TRUE(twoParts.IsValid());
    // Asking an empty line for its inner point leaves no record, unlike the four calls on an empty
    // line that follow.
    EXPECT_TRUE(TakeIds().empty());

    QlGeoLine empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetStartNode(), QlPoint2D(0, 0));
    EXPECT_EQ(empty.Reverse(), 0);
    EXPECT_EQ(empty.GetBounds(), QlRect2D(0, 0, 0, 0));
    const std::vector<int> ids = TakeIds();
    // The expected list takes its length from the actual one, so this line checks only that every
    // id is the same; the next line checks that each of the four calls logged once.
    EXPECT_EQ(ids, std::vector<int>(ids.size(), 30164));
    EXPECT_EQ(ids.size(), 4u);

    // A part left with one point is refused with one record.
    QlGeoLine thin = Line(Five, {3, 2});
    // Vertex handles start at 10, so 13 is vertex 3, the first point of the second part. Deleting
    // it leaves that part with one point, a state that editing allows and IsValid refuses.
    EXPECT_EQ(thin.DelNode(13), 1u);
    EXPECT_EQ(SizesOf(thin), Sizes({3, 1}));
    EXPECT_FALSE(thin.IsValid());
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));
    // Converting to a line drops it.
    QlGeoLine converted;
    EXPECT_TRUE(thin.ConvertToLine(converted, 0));
    EXPECT_EQ(SizesOf(converted), Sizes({3}));
    EXPECT_DOUBLE_EQ(converted.GetLength(), 2.0);
}

TEST_F(QlGeoLineTest, VerticesAreSetAndInserted)
{
    // SetPoint counts through all parts, so 4 is the last vertex. InsertPoint instead takes a part
    // and a position inside it: part 1, position 1 lands between x = 2 and x = 3.
    QlGeoLine line = Line(Five, {2, 3});
    EXPECT_EQ(line.SetPoint(4, QlPoint2D(4, 4)), 1);
    EXPECT_EQ(line.SetPoint(5, QlPoint2D(4, 4)), 0);
    EXPECT_EQ(line.SetPoint(-1, QlPoint2D(4, 4)), 0);
    QlPoint2D p(9, 9);
    EXPECT_EQ(line.InsertPoint(1, 1, p), 1);
    EXPECT_EQ(line.InsertPoint(2, 0, p), 0);
    // A position beyond the part puts the point at the part's end.
    EXPECT_EQ(line.InsertPoint(0, 7, p), 1);
    EXPECT_EQ(SizesOf(line), Sizes({3, 4}));
    EXPECT_EQ(PointsOf(line), Points({{0, 0}, {1, 0}, {9, 9}, {2, 0}, {9, 9}, {3, 0}, {4, 4}}));
    // Each part is turned on its own and keeps its place, so sizes {3, 4} stay as they are and no
    // point crosses into the other part.
    EXPECT_EQ(line.Reverse(), 1);
    EXPECT_EQ(PointsOf(line), Points({{9, 9}, {1, 0}, {0, 0}, {4, 4}, {3, 0}, {9, 9}, {2, 0}}));
}

TEST_F(QlGeoLineTest, PositionByPercentage)
{
    const QlGeoLine line = Line({{0, 0}, {10, 0}});
    // Has a segment of zero length between two equal points. The total is 20, so 75 percent is 15
    // along, 5 into segment 2. At 50 percent the position falls on the double point and the answer
    // is the segment after it, not the empty one.
    const QlGeoLine bent = Line({{0, 0}, {10, 0}, {10, 0}, {10, 10}});
    // The answer is the index of the segment holding the position, or -1. A hair over 100 percent
    // counts as the end, 100.001 does not, and a refused call leaves the point passed in
    // untouched.
    const struct {
        const QlGeoLine* line;
        double percent;
        int answer;
        QlPoint2D point;
    } cases[] = {
        {&line, 50, 0, {5, 0}},       {&line, 100, 0, {10, 0}},    {&line, 100.0000000001, 0, {10, 0}},
        {&line, 0, 0, {0, 0}},        {&line, -1, -1, {7, 7}},     {&line, 100.001, -1, {7, 7}},
        {&bent, 75, 2, {10, 5}},      {&bent, 50, 2, {10, 0}},     {&bent, 100, 2, {10, 10}},
        {&bent, 25, 0, {5, 0}},
    };
    for (const auto& c : cases) {
        QlPoint2D p(7, 7);
        EXPECT_EQ(c.line->GetXYAtPos(c.percent, p), c.answer) << c.percent;
        EXPECT_EQ(p, c.point) << c.percent;
    }
    QlPoint2D p;
    // A percentage is answered for a line of one part only; two parts or none give -1.
    EXPECT_EQ(Line(Five, {2, 3}).GetXYAtPos(50, p), -1);
    EXPECT_EQ(QlGeoLine().GetXYAtPos(50, p), -1);
}

TEST_F(QlGeoLineTest, PointByDistanceRunsOverAllParts)
{
    // The gap from (3, 0) to (20, 20) adds no length. Distance 9 is therefore the end of the first
    // part, and 9.5 is already 0.5 into the second. Distances below 0 or beyond the total of 10
    // are held at the ends.
    const QlGeoLine line = Line({{0, 0}, {3, 4}, {3, 0}, {20, 20}, {21, 20}}, {3, 2});  // lengths 5, 4 | 1
    const struct {
        double distance;
        QlPoint2D point;
    } cases[] = {
        {-1, {0, 0}}, {0, {0, 0}}, {2.5, {1.5, 2}}, {5, {3, 4}}, {7, {3, 2}},  // vertical: only y moves
        {9, {3, 0}},  {9.5, {20.5, 20}}, {10, {21, 20}}, {50, {21, 20}},
    };
    for (const auto& c : cases) {
        const QlPoint2D p = line.FindPointOnLineByDistance(c.distance);
        EXPECT_NEAR(p.x, c.point.x, 1e-12) << c.distance;
        EXPECT_NEAR(p.y, c.point.y, 1e-12) << c.distance;
    }
    EXPECT_EQ(QlGeoLine().FindPointOnLineByDistance(1), QlPoint2D(0, 0));
}

TEST_F(QlGeoLineTest, JointChoosesTheNearestEnds)
{
    const Points mine = {{0, 0}, {1, 0}};
    // The other line may be reversed in place so that the nearest ends meet, hence the check of
    // its points after the call. When the nearest end is this line's start, the other's points go
    // in front.
    const struct {
        Points other;
        Points joined;
        Points otherAfter;
    } cases[] = {
        {{{3, 0}, {2, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{2, 0}, {3, 0}}},      // end to end, other reversed
        {{{2, 0}, {3, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{2, 0}, {3, 0}}},      // end to start
        {{{-2, 0}, {-1, 0}}, {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}}, {{-2, 0}, {-1, 0}}},  // start to end
        {{{-1, 0}, {-2, 0}}, {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}}, {{-2, 0}, {-1, 0}}},  // start to start
    };
    for (const auto& c : cases) {
        QlGeoLine line = Line(mine);
        QlGeoLine other = Line(c.other);
        ASSERT_EQ(line.Joint(&other), 1);
        EXPECT_EQ(PointsOf(line), c.joined);
        EXPECT_EQ(SizesOf(line), Sizes({4}));
        EXPECT_EQ(PointsOf(other), c.otherAfter);
    }
    // Four equal distances take the first case.
    QlGeoLine line = Line({{0, 0}, {2, 0}});
    // Every pair of ends is the square root of 2 apart. The outcome shows that start to start is
    // tried first: the other line is reversed and placed ahead.
    QlGeoLine cross = Line({{1, 1}, {1, -1}});
    ASSERT_EQ(line.Joint(&cross), 1);
    EXPECT_EQ(PointsOf(line), Points({{1, -1}, {1, 1}, {0, 0}, {2, 0}}));
    EXPECT_EQ(line.GetBounds(), QlRect2D(0, 1, 2, -1));

    QlGeoLine twoParts = Line(Five, {2, 3});
    // All three are refused, yet only one record is left, so a refusal by Joint cannot be
    // recognised from the log alone.
    EXPECT_EQ(line.Joint(&twoParts), 0);
    EXPECT_EQ(line.Joint(nullptr), 0);
    QlGeoLine empty;
    EXPECT_EQ(line.Joint(&empty), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));
}

TEST_F(QlGeoLineTest, ResampleEquidistantly)
{
    // A rest of at least half a step gets its own end point: 2.6 ends in 2 and 2.6. A shorter rest
    // moves the last point to the end: 2.3 gives 0, 1, 2.3. Distance runs on round corners, so in
    // the third case the point at 2 lies 0.5 past the corner, and the corner itself is not kept.
    const struct {
        Points points;
        Sizes sizes;
        double step;
        Points out;
        Sizes outSizes;
    } cases[] = {
        {{{0, 0}, {2.6, 0}}, {2}, 1, {{0, 0}, {1, 0}, {2, 0}, {2.6, 0}}, {4}},
        {{{0, 0}, {2.3, 0}}, {2}, 1, {{0, 0}, {1, 0}, {2.3, 0}}, {3}},
        {{{0, 0}, {1.5, 0}, {1.5, 1.5}}, {3}, 1, {{0, 0}, {1, 0}, {1.5, 0.5}, {1.5, 1.5}}, {4}},
        // A part shorter than half a step ends as one point and is dropped.
        {{{0, 0}, {2.6, 0}, {5, 5}, {5.2, 5}}, {2, 2}, 1, {{0, 0}, {1, 0}, {2, 0}, {2.6, 0}}, {4}},
        {{{0, 0}, {0, 3}, {5, 5}, {8, 5}}, {2, 2}, 1.5, {{0, 0}, {0, 1.5}, {0, 3}, {5, 5}, {6.5, 5}, {8, 5}}, {3, 3}},
        // Every part has its own room: the last keeps all its points.
        {{{0, 0}, {2.6, 0}, {0, 5}, {2.6, 5}, {0, 10}, {2.6, 10}},
         {2, 2, 2},
         1,
         {{0, 0}, {1, 0}, {2, 0}, {2.6, 0}, {0, 5}, {1, 5}, {2, 5}, {2.6, 5}, {0, 10}, {1, 10}, {2, 10}, {2.6, 10}},
         {4, 4, 4}},
    };
    for (const auto& c : cases) {
        QlGeoLine result;
        ASSERT_EQ(Line(c.points, c.sizes).ResampleEquidistantly(result, c.step), 1);
        ExpectNear(PointsOf(result), c.out);
        EXPECT_EQ(SizesOf(result), c.outSizes);
    }
    QlGeoLine line = Line(Five);
    QlGeoLine result;
    EXPECT_EQ(line.ResampleEquidistantly(result, 0), 0);
    EXPECT_EQ(line.ResampleEquidistantly(result, -1), 0);
    EXPECT_EQ(line.ResampleEquidistantly(result, 1e-300), 0);  // more points than an int counts
    EXPECT_EQ(TakeIds(), std::vector<int>({30147, 30147, 30147}));
    // The result is also the source, so the old points are needed until the new ones are complete.
    EXPECT_EQ(line.ResampleEquidistantly(line, 2), 1);  // into itself
    EXPECT_EQ(PointsOf(line), Points({{0, 0}, {2, 0}, {4, 0}}));
}

TEST_F(QlGeoLineTest, HandlesEditTheVerticesAndTheSizesFollow)
{
    QlGeoLine line = Line(Five, {2, 3});
    // Five vertices at handles 10 to 14; the count is the highest handle number, not the number of
    // vertices. Lower numbers belong to the bounding box, with 8 at its right bottom corner.
    EXPECT_EQ(line.GetHandleCount(), 14);
    QlPoint2D h(7, 7);
    EXPECT_EQ(line.GetHandle(13, h), 1);
    EXPECT_EQ(h, QlPoint2D(3, 0));
    EXPECT_EQ(line.GetHandle(15, h), -1);
    EXPECT_EQ(line.GetHandle(8, h), 1);
    EXPECT_EQ(h, QlPoint2D(4, 0));

    // A new point goes before the vertex its handle names and joins that vertex's part. Handle 12
    // names the first point of the second part, so the second size grows although the spot is also
    // the first part's end.
    const struct {
        int handle;
        Sizes sizes;
        int at;  // where the new point lands
    } adds[] = {
        {13, {2, 4}, 3},   // inside the second part
        {11, {3, 3}, 1},   // inside the first part
        {12, {2, 4}, 2},   // the second part's first point
        {10, {3, 3}, 0},
        {15, {2, 4}, 5},   // after the last point: the last part
        {99, {2, 4}, 5},
    };
    for (const auto& c : adds) {
        QlGeoLine l = Line(Five, {2, 3});
        l.AddHandle(c.handle, QlPoint2D(9, 9), QlEditType::EditNone);
        EXPECT_EQ(SizesOf(l), c.sizes) << c.handle;
        EXPECT_EQ(PointsOf(l)[c.at], QlPoint2D(9, 9)) << c.handle;
        const Sizes s = SizesOf(l);
        // The sizes must add up to the point count, because they are the only thing that divides
        // the array into parts.
        EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0), l.GetPointCount());
        EXPECT_EQ(l.GetPointCount(), 6);
    }
    // Neither call adds a point: the first uses the parallel tool, and handle 9 of the second lies
    // below the vertex handles.
    line.AddHandle(12, QlPoint2D(9, 9), QlEditType::EditParallelLine);
    line.AddHandle(9, QlPoint2D(9, 9), QlEditType::EditNone);
    EXPECT_EQ(line.GetPointCount(), 5);
    QlGeoLine empty;
    empty.AddHandle(10, QlPoint2D(1, 1), QlEditType::EditNone);
    EXPECT_EQ(SizesOf(empty), Sizes({1}));

    // Deleting the only point of a part removes the part.
    QlGeoLine l = Line(Five, {2, 3});
    l.AddHandle(10, QlPoint2D(8, 8), QlEditType::EditNone);
    // The line is now {3}, starting with the added (8, 8). Putting two points in front makes it
    // {2, 3}, so handle 12 names the first point of the last part, and three deletions there use
    // that part up.
    ASSERT_EQ(l.DelSub(1), 1);
    ASSERT_EQ(l.InsertSub(0, Five.data(), 2), 1);
    EXPECT_EQ(l.DelNode(12), 1u);
    EXPECT_EQ(l.DelNode(12), 1u);
    EXPECT_EQ(SizesOf(l), Sizes({2, 1}));
    EXPECT_EQ(l.DelNode(12), 1u);
    EXPECT_EQ(SizesOf(l), Sizes({2}));
    EXPECT_EQ(l.DelNode(9), 0u);
    EXPECT_EQ(l.DelNode(12), 0u);
    EXPECT_EQ(PointsOf(l), Points({{0, 0}, {1, 0}}));

    l.MoveHandle(11, QlPoint2D(5, 5), QlEditType::EditNone);
    EXPECT_EQ(l.GetBounds(), QlRect2D(0, 5, 5, 0));
    l.MoveHandle(12, QlPoint2D(6, 6), QlEditType::EditNone);  // beyond the handles: nothing
    l.MoveHandle(8, QlPoint2D(10, -5), QlEditType::EditNone);  // the box: a Resize
    EXPECT_EQ(PointsOf(l), Points({{0, -5}, {10, 5}}));
}

TEST_F(QlGeoLineTest, TransformsAndTheirRecords)
{
    // Inflate and Offset keep the bounds up to date without recomputing.
    CountingLine line;
    line.Make(QlPoint2D(0, 0), QlPoint2D(1, 1));
    EXPECT_EQ(line.GetBounds(), QlRect2D(0, 1, 1, 0));
    line.Inflate(2);
    EXPECT_EQ(line.GetBounds(), QlRect2D(0, 2, 2, 0));
    line.Offset(QlSize2D(1, -1));
    EXPECT_EQ(line.GetBounds(), QlRect2D(1, 1, 3, -1));
    // Only the first GetBounds computed anything. Inflate and Offset changed the stored box
    // together with the points.
    EXPECT_EQ(line.computed, 1);
    EXPECT_EQ(PointsOf(line), Points({{1, -1}, {3, 1}}));

    // The angle is in degrees and turns counterclockwise: (3, 1) lies (2, 2) from the centre,
    // which becomes (-2, 2) and so the point (-1, 1).
    line.Rotate(QlPoint2D(1, -1), 90.0);
    ExpectNear(PointsOf(line), {{1, -1}, {-1, 1}});
    EXPECT_NEAR(line.GetBounds().left, -1, 1e-12);

    // A target of zero width puts every point on its centre line.
    QlGeoLine wide = Line({{0, 0}, {4, 2}, {8, 0}});
    EXPECT_TRUE(wide.Resize(QlRect2D(5, 10, 5, 0)));
    EXPECT_EQ(PointsOf(wide), Points({{5, 0}, {5, 10}, {5, 0}}));
    EXPECT_TRUE(wide.Resize(QlRect2D(0, 0, 2, 10)));  // negative height mirrors
    EXPECT_EQ(PointsOf(wide), Points({{1, 10}, {1, 0}, {1, 10}}));
    EXPECT_TRUE(TakeIds().empty());
    EXPECT_FALSE(wide.Resize(QlRect2D(3, 3, 3, 3)));
    QlGeoLine dot = Line({{2, 2}, {2, 2}});
    EXPECT_FALSE(dot.Resize(QlRect2D(0, 1, 1, 0)));
    // Records come newest first: 29195 belongs to the line whose points coincide, 29812 to the
    // target rectangle without width and height.
    EXPECT_EQ(TakeIds(), std::vector<int>({29195, 29812}));

    // Two equal points define no axis, so the call is refused and the points stay. With the axis y
    // = 5 below, each y becomes 10 - y.
    EXPECT_FALSE(wide.Mirror(QlPoint2D(1, 1), QlPoint2D(1, 1)));
    EXPECT_EQ(PointsOf(wide), Points({{1, 10}, {1, 0}, {1, 10}}));
    EXPECT_TRUE(wide.Mirror(QlPoint2D(0, 5), QlPoint2D(1, 5)));
    EXPECT_EQ(PointsOf(wide), Points({{1, 0}, {1, 10}, {1, 0}}));

    // Hit tests: the bounds grown by the tolerance, then each part.
    const QlGeoLine hit = Line({{0, 0}, {10, 0}, {20, 20}, {30, 20}}, {2, 2});
    // A distance equal to the tolerance still hits; a tolerance smaller by 1e-9 misses.
    EXPECT_TRUE(hit.HitTest(QlPoint2D(5, 1), 1));
    EXPECT_FALSE(hit.HitTest(QlPoint2D(5, 1), 1 - 1e-9));
    EXPECT_TRUE(hit.HitTest(QlPoint2D(25, 20), 0));
    // This point lies exactly on the straight link from (10, 0) to (20, 20). It passes the test
    // against the bounds but misses, since the gap between parts is not a segment.
    EXPECT_FALSE(hit.HitTest(QlPoint2D(15, 10), 2));
    EXPECT_FALSE(hit.HitTest(QlPoint2D(-3, 0), 2));
    EXPECT_FALSE(QlGeoLine().HitTest(QlPoint2D(0, 0), 100));
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));
    EXPECT_DOUBLE_EQ(hit.GetLength(), 20);
}

TEST_F(QlGeoLineTest, SnapLinesAndEditingAssistants)
{
    const QlGeoLine line = Line(Five, {2, 3});
    QlArray<QlArray<QlPoint2D>*> lines;
    QlGeoLine copy = line;
    // Each part arrives as a newly allocated array that the caller must delete. The list keeps the
    // old pointers afterwards, so it is emptied before being used again.
    ASSERT_TRUE(copy.GetSnapLines(lines));
    ASSERT_EQ(lines.GetSize(), 2);
    EXPECT_EQ(Points(lines[1]->begin(), lines[1]->end()), Points(Five.begin() + 2, Five.end()));
    for (QlArray<QlPoint2D>* a : lines)
        delete a;
    QlArray<QlPoint2D> snaps;
    EXPECT_FALSE(copy.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 0);
    QlGeoLine empty;
    lines.RemoveAll();
    EXPECT_FALSE(empty.GetSnapLines(lines));
    EXPECT_EQ(TakeIds(), std::vector<int>({30165}));

    // The guide of the parallel tool: red dashes unless a style is given.
    EXPECT_EQ(copy.CalAssistantLine(Five.data(), 2, QlEditType::EditNone, nullptr), nullptr);
    // The guide line takes exactly two points, and the caller owns the geometry returned.
    EXPECT_EQ(copy.CalAssistantLine(Five.data(), 3, QlEditType::EditParallelLine, nullptr), nullptr);
    std::unique_ptr<QlGeometry> guide(copy.CalAssistantLine(Five.data(), 2, QlEditType::EditParallelLine, nullptr));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->GetType(), QlGeometry::GeoLine);
    ASSERT_NE(guide->GetStyle(), nullptr);
    EXPECT_EQ(guide->GetStyle()->GetLineStyle(), 2);
    EXPECT_EQ(guide->GetStyle()->GetLineColor(), QlRGB(255, 0, 0));
    QlStyle mine;
    mine.SetLineStyle(6);
    // The style passed in lives on the stack, so the guide has to hold a copy of it, which the
    // pointer comparison confirms.
    guide.reset(copy.CalAssistantLine(Five.data(), 2, QlEditType::EditParallelLine, &mine));
    EXPECT_EQ(guide->GetStyle()->GetLineStyle(), 6);
    EXPECT_NE(guide->GetStyle(), &mine);

    QlArray<QlEditType::EditAssistantPoint> assist;
    copy.CalAssistantPoints(Five.data(), 2, assist, QlEditType::EditParallelLine);
    copy.CalAssistantPoints(Five.data(), 3, assist, QlEditType::EditParallelLine);
    copy.CalAssistantPoints(Five.data(), 1, assist, QlEditType::EditNone);
    ASSERT_EQ(assist.GetSize(), 1);
    EXPECT_EQ(assist[0].m_nKind, 3);
    EXPECT_EQ(assist[0].m_point, Five[0]);

    // A polyline and its parallel through the first point given.
    Points given = {{0, 1}, {0, 0}, {10, 0}};
    // The first point only fixes the distance and the side; the remaining ones form the polyline.
    // Here (0, 1) lies 1 above the line y = 0, so the second part is the same run at y = 1.
    copy.MakeWithPoints(given.data(), 3, QlEditType::EditParallelLine);
    EXPECT_EQ(SizesOf(copy), Sizes({2, 2}));
    ExpectNear(PointsOf(copy), {{0, 0}, {10, 0}, {0, 1}, {10, 1}});
    given = {{0, -2}, {0, 0}, {10, 0}};  // on the right: the other side
    copy.MakeWithPoints(given.data(), 3, QlEditType::EditParallelLine);
    ExpectNear(PointsOf(copy), {{0, 0}, {10, 0}, {0, -2}, {10, -2}});
    copy.MakeWithPoints(given.data(), 2, QlEditType::EditParallelLine);
    copy.MakeWithPoints(given.data(), 3, QlEditType::EditNone);
    EXPECT_EQ(copy.GetPointCount(), 4);
}

TEST_F(QlGeoLineTest, CopiesOwnTheirStyleAndParts)
{
    QlGeoLine line = Line(Five, {2, 3});
    line.SetID(5);
    QlStyle style;
    style.SetLineWidth(2);
    line.SetStyle(&style);
    QlGeoLine copy(line);
    QlGeoLine assigned;
    assigned = line;
    for (const QlGeoLine* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetID(), 5);
        ASSERT_NE(c->GetStyle(), nullptr);
        EXPECT_NE(c->GetStyle(), line.GetStyle());
        EXPECT_EQ(SizesOf(*c), Sizes({2, 3}));
        EXPECT_NE(c->GetPoints(0), line.GetPoints(0));
    }
    // Clearing the source after copying shows that nothing is shared: the copy still has its five
    // points.
    line.Clear();
    EXPECT_EQ(line.GetSubCount(), 0);
    EXPECT_EQ(line.GetPolyCounts(), nullptr);
    EXPECT_EQ(line.GetPoints(0), nullptr);
    EXPECT_EQ(copy.GetPointCount(), 5);
    // Through the base: the length of the line a geometry converts to.
    const QlGeometry& base = copy;
    // The parts measure 1 and 2; the step from x = 1 to x = 2 between them is not counted.
    EXPECT_DOUBLE_EQ(base.GetLength(), 3.0);
    EXPECT_EQ(base.GetDimension(), 1);
}

TEST_F(QlGeoLineTest, EveryRecordOfTheGeometriesHasAText)
{
    // The list is kept by hand, so a new record id is covered only once it is added here. An id
    // without a resource text leaves the string empty, and the message names that id.
    for (int id : {29106, 29109, 29195, 29311, 29733, 29812, 29946, 30147, 30159, 30164, 30165}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}

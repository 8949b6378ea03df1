// The route measures of the measured line: the cache and its staleness,
// calibration, extrapolation, interpolation and filling of missing
// measures, the queries between measures, distances and points, and a
// randomised round trip on routes with increasing measures.
#include "Algorithm/QlRelPointLine.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

using Measured = std::vector<QlPoint3D>;
using Measures = std::vector<double>;
using Ids = std::vector<int>;

// The tests compare this value like any other number. GetMAtDistance also returns it when a
// distance has no measure, so no route here may use -9999 as a real measure.
constexpr double M = -9999;  // no measure
// Carries no file extension because it is matched as a prefix of the source file recorded with a
// log item.
constexpr const char* kSource = "Src/Geometry/QlGeoLineM";

using How = QlGeoLineM::QlHowToComputeMeasure;
using By = QlGeoLineM::QlCalibrateBy;

class QlGeoLineMRouteTest : public LoggedTest {};

// Opens the bounds flag to the tests.
struct OpenLineM : QlGeoLineM {
    using QlGeoLineM::SetBoundsDirty;
};

// Empty sizes make one part of all the points; otherwise the sizes must add up to the number of
// points. A failed Make is reported but does not stop the caller, which still gets the line back.
OpenLineM LineM(const Measured& points, const Sizes& sizes = {})
{
    const Sizes s = sizes.empty() ? Sizes{static_cast<int>(points.size())} : sizes;
    OpenLineM line;
    EXPECT_EQ(line.Make(points.data(), s.data(), static_cast<int>(s.size())), 1);
    return line;
}

// Points at x = 0, 1, 2, ... on the axis with the measures given.
Measured UnitSteps(const Measures& m)
{
    // With vertices one unit apart, the distance along the line equals the vertex index. The
    // expected measures can then be worked out by eye: 0 and 10 at the first two vertices continue
    // as 20 and 30.
    Measured points;
    for (size_t i = 0; i < m.size(); ++i)
        points.emplace_back(static_cast<double>(i), 0, m[i]);
    return points;
}

// Reads the vertices of every part through the pointer of part 0, which relies on the parts lying
// one after another in memory. In a line of sizes {2, 2}, index 2 is the first vertex of the
// second part.
Measures MeasuresOf(const QlGeoLineM& line)
{
    Measures m;
    for (int i = 0; i < line.GetPointCount(); ++i)
        m.push_back(line.GetPoints(0)[i].z);
    return m;
}

void ExpectMeasures(const Measures& actual, const Measures& expected, const std::string& what)
{
    // The sizes must agree before the loop indexes both vectors. A failed ASSERT leaves only this
    // helper, so the calling test goes on to its next check.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << ", measure " << i;
}

// The route of the examples: (0,0,0), (10,0,10), (20,0,20).
const Measured Route = {{0, 0, 0}, {10, 0, 10}, {20, 0, 20}};
// Its measures decreasing.
const Measured Falling = {{0, 0, 20}, {10, 0, 10}, {20, 0, 0}};

}  // namespace

TEST_F(QlGeoLineMRouteTest, CacheKeepsItsValuesUntilTheBoundsAreDirty)
{
    OpenLineM line = LineM({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, M}});
    // The style is computed on first asking, without GetBounds before.
    OpenLineM rising = LineM({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}});
    EXPECT_EQ(rising.GetMonotonicStyle(), QlGeoLineM::MonotonicIncrease);

    EXPECT_EQ(line.GetMaxMeasure(), 3);
    // The offset passes over a vertex without a measure: the last one stays -9999 instead of
    // becoming -9989. It also leaves the cached range alone, so the maximum is still 3 although
    // the largest measure is now 13.
    line.OffsetMeasure(10);
    ExpectMeasures(MeasuresOf(line), {11, 12, 13, M}, "offset");
    EXPECT_EQ(line.GetMaxMeasure(), 3);
    // A vertex without a measure counts towards the minimum, so the answer is -9999 and neither 1
    // nor 11.
    EXPECT_EQ(line.GetMinMeasure(), M);
    // Only after this does the next query work the range out again from the current measures.
    line.SetBoundsDirty(true);
    EXPECT_EQ(line.GetMaxMeasure(), 13);

    // The y values alternate so that a swap of whole vertices would show. Reversing must move the
    // measures alone, leaving (1, 5) at index 1, where a reversed line would have (2, 0).
    OpenLineM four = LineM({{0, 0, 1}, {1, 5, 2}, {2, 0, 3}, {3, 5, 4}});
    EXPECT_EQ(four.GetMonotonicStyle(), QlGeoLineM::MonotonicIncrease);
    ASSERT_EQ(four.ReversMOrder(), 1);
    ExpectMeasures(MeasuresOf(four), {4, 3, 2, 1}, "reversed");
    EXPECT_EQ(four.GetPoints(0)[1].x, 1);
    EXPECT_EQ(four.GetPoints(0)[1].y, 5);
    EXPECT_EQ(four.GetMonotonicStyle(), QlGeoLineM::MonotonicIncrease);  // still the cached style

    // a at every vertex, b times the step; the step between parts counts.
    OpenLineM parts = LineM({{0, 0, 7}, {3, 4, 7}, {3, 0, 7}, {3, 1, 7}}, {2, 2});
    // The steps are 5, 4 and 1 long, and a is added again at each vertex: 1, then 1 + 1 + 2*5 =
    // 12, then 12 + 1 + 2*4 = 21, then 21 + 1 + 2*1 = 24. A plain a + b * distance would give 1,
    // 11, 19, 21.
    parts.SetMAsDistance(1, 2);
    ExpectMeasures(MeasuresOf(parts), {1, 12, 21, 24}, "as distance");
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());
}

// One row per call, each on a fresh copy of its line.
TEST_F(QlGeoLineMRouteTest, CalibrationExtrapolationAndFilling)
{
    // A row whose call is refused repeats its input measures in after, which checks that a refusal
    // leaves the line unchanged.
    struct Row {
        const char* what;
        Measured points;
        Sizes sizes;
        std::function<int(QlGeoLineM&)> call;
        int answer;
        Measures after;
        Ids ids;
    };
    // The inner lambda captures by value because it is run long after this call has returned. The
    // two modes come in as plain ints so that a row can also pass a value that is refused, such as
    // 3 for by.
    auto update = [](unsigned from, unsigned to, double mFrom, double mTo, int how, int by) {
        return [=](QlGeoLineM& l) {
            return l.UpdateMeasure(from, to, mFrom, mTo, static_cast<How>(how), static_cast<By>(by), 0, 0);
        };
    };
    auto extrapolate = [](unsigned from, unsigned to, int how, unsigned fromPart, unsigned toPart) {
        return [=](QlGeoLineM& l) { return l.ExtrapolateMeasure(from, to, static_cast<How>(how), fromPart, toPart); };
    };
    auto interpolate = [](unsigned from, unsigned to, unsigned fromPart, unsigned toPart) {
        return [=](QlGeoLineM& l) { return l.InterpolateMeasure(from, to, fromPart, toPart); };
    };
    // The constant 1 only fills the answer column. These rows are judged by their measures and
    // ids, which is why the row without a single measure also expects 1.
    auto fill = [](QlGeoLineM& l) {
        l.CaculateNoM();
        return 1;
    };
    // The first two vertices coincide but differ in measure, so they give no rate per unit of
    // distance and the extrapolation from them answers 0.
    const Measured coincident = {{0, 0, 0}, {0, 0, 10}, {1, 0, M}};
    // The second part starts where the first ends. The step between them has no length, so the
    // measure 10 is carried over unchanged and the next vertex gets 20.
    const Measured meeting = {{0, 0, 0}, {1, 0, 10}, {1, 0, M}, {2, 0, M}};
    // Here 4 units separate the parts, and extrapolation from the first part leaves the second
    // without measures.
    const Measured apart = {{0, 0, 0}, {1, 0, 10}, {5, 0, M}, {6, 0, M}};
    // The second part has a measure of its own, so a pair of vertices taken from both parts is
    // refused because of the gap and not for want of a measure.
    const Measured apartMeasured = {{0, 0, 0}, {1, 0, 10}, {5, 0, 20}, {6, 0, M}};
    // Reference vertices may be given in either order: 40 at vertex 2 and 0 at vertex 0 put 20
    // halfway. Indices beyond the line fall back to the last vertex: in {M, 10, M, 30}, 1 and 9
    // mean vertices 1 and 3, the rate is (30 - 10) / 2 = 10, and vertex 0 gets 0, while vertex 2
    // between them stays empty. Filling does close such inner holes, from the neighbours on both
    // sides: between 10 and 40 it gives 25, not the 20 that the rate before the hole would
    // suggest.
    const Row rows[] = {
        {"interval by distance, exchanged", Route, {}, update(2, 0, 40, 0, 5, 1), 1, {0, 20, 40}, {}},
        {"before by measure", Route, {}, update(1, 1, 15, 15, 1, 2), 1, {0, 15, 20}, {}},
        {"after by distance", Route, {}, update(0, 1, 0, 30, 2, 1), 1, {0, 30, 20}, {}},
        {"after by measure", Route, {}, update(1, 1, 5, 5, 2, 2), 1, {0, 5, 20}, {}},
        {"all by distance", Route, {}, update(0, 2, 100, 200, 8, 1), 1, {100, 150, 200}, {}},
        {"interval by measure", Route, {}, update(0, 2, 0, 10, 5, 2), 1, {0, 5, 10}, {}},
        {"how 4", Route, {}, update(0, 2, 0, 10, 4, 1), 0, {0, 10, 20}, {}},
        {"by 3", Route, {}, update(0, 2, 0, 10, 5, 3), 0, {0, 10, 20}, {29596}},
        {"position beyond", Route, {}, update(3, 0, 0, 10, 5, 1), 0, {0, 10, 20}, {29312}},
        {"before by distance, stretch of zero length",
         {{0, 0, 0}, {0, 0, 3}, {10, 0, 5}}, {}, update(1, 1, 9, 9, 1, 1), 1, {9, 3, 5}, {}},
        {"before by measure between equal measures",
         {{0, 0, 5}, {10, 0, 5}, {20, 0, 7}}, {}, update(1, 1, 8, 8, 1, 2), 0, {5, 5, 7}, {}},
        {"after by measure between equal measures",
         {{0, 0, 5}, {10, 0, 7}, {20, 0, 7}}, {}, update(1, 1, 8, 8, 2, 2), 0, {5, 7, 7}, {}},

        {"extrapolate after", UnitSteps({0, 10, M, M}), {}, extrapolate(0, 1, 2, 0, 0), 1, {0, 10, 20, 30}, {}},
        {"extrapolate both ways", UnitSteps({M, 10, 20, M}), {}, extrapolate(2, 1, 3, 0, 0), 1, {0, 10, 20, 30}, {}},
        {"extrapolate indices beyond", UnitSteps({M, 10, M, 30}), {}, extrapolate(1, 9, 1, 0, 5), 1,
         {0, 10, M, 30}, {}},
        {"extrapolate over meeting parts", meeting, {2, 2}, extrapolate(0, 1, 2, 0, 0), 1, {0, 10, 10, 20}, {}},
        {"extrapolate stops at a gap", apart, {2, 2}, extrapolate(0, 1, 2, 0, 0), 1, {0, 10, M, M}, {}},
        {"extrapolate across a gap", apartMeasured, {2, 2}, extrapolate(1, 0, 2, 0, 1), 0, {0, 10, 20, M},
         {29852}},
        {"extrapolate from no measure", UnitSteps({M, 10, 20}), {}, extrapolate(0, 1, 2, 0, 0), 0, {M, 10, 20},
         {30083}},
        {"extrapolate to no measure", UnitSteps({0, M, 20}), {}, extrapolate(0, 1, 2, 0, 0), 0, {0, M, 20}, {29857}},
        {"extrapolate how 4", UnitSteps({0, 10, M}), {}, extrapolate(0, 1, 4, 0, 0), 0, {0, 10, M}, {29308}},
        {"extrapolate over zero length", coincident, {}, extrapolate(0, 1, 2, 0, 0), 0, {0, 10, M}, {}},
        {"interpolate", UnitSteps({0, M, M, 30}), {}, interpolate(0, 3, 0, 0), 1, {0, 10, 20, 30}, {}},
        {"interpolate over zero length", {{0, 0, 0}, {0, 0, M}, {0, 0, 10}}, {}, interpolate(0, 2, 0, 0), 0,
         {0, M, 10}, {}},
        {"interpolate across a gap", apartMeasured, {2, 2}, interpolate(0, 0, 0, 1), 0, {0, 10, 20, M}, {29852}},

        {"fill inside and before", UnitSteps({M, 5, M, 15}), {}, fill, 1, {0, 5, 10, 15}, {}},
        {"fill before and after", UnitSteps({M, 5, 10, M}), {}, fill, 1, {0, 5, 10, 15}, {}},
        {"fill keeps a measure next to another", UnitSteps({0, 10, M, 40}), {}, fill, 1, {0, 10, 25, 40}, {}},
        {"fill after an interpolation", UnitSteps({0, M, 10, M}), {}, fill, 1, {0, 5, 10, 15}, {}},
        {"fill over two parts", {{0, 0, 0}, {1, 0, M}, {2, 0, 20}, {2, 0, M}, {3, 0, M}}, {3, 2}, fill, 1,
         {0, 10, 20, 20, 30}, {}},
        {"fill without a measure", UnitSteps({M, M, M}), {}, fill, 1, {M, M, M}, {30083}},
    };
    for (const Row& r : rows) {
        OpenLineM line = LineM(r.points, r.sizes);
        EXPECT_EQ(r.call(line), r.answer) << r.what;
        ExpectMeasures(MeasuresOf(line), r.after, r.what);
        // Taking the ids after each call keeps the records of one row from being counted against
        // the next.
        EXPECT_EQ(TakeIdsFrom(kSource), r.ids) << r.what;
    }
}

// The two refusals of more than one part are records of level 100.
TEST_F(QlGeoLineMRouteTest, TwoPartsAreRefusedAtTheDebugLevel)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    // The log is shared with the other tests, so its level is remembered here and put back before
    // the first ASSERT, which could otherwise leave the test with the debug level still set.
    const QlLogFile::LogLevelType level = log.GetLevel();
    log.SetLevel(QlLogFile::LogDebug);
    // The parts meet at (1, 0), so the refusals come from the number of parts and not from a gap.
    OpenLineM line = LineM({{0, 0, 0}, {1, 0, 1}, {1, 0, 1}, {2, 0, 2}}, {2, 2});
    EXPECT_EQ(line.UpdateMeasure(0, 3, 5, 6, QlGeoLineM::ComputeBetween, QlGeoLineM::CalibrateByDistance, 0, 0), 0);
    ExpectMeasures(MeasuresOf(line), {0, 1, 1, 2}, "two parts");
    QlGeoLine sub;
    EXPECT_EQ(line.GetSubCurveAtM(sub, 0, 2), 0);
    const std::vector<QlLogItem> records = Records();
    log.SetLevel(level);
    ASSERT_EQ(records.size(), 2u);
    for (const QlLogItem& item : records) {
        EXPECT_EQ(item.m_nResID, 29603u);
        EXPECT_EQ(item.m_level, QlLogFile::LogDebug);
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the file name begins with kSource.
        EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()).rfind(kSource, 0), 0u);
    }
}

TEST_F(QlGeoLineMRouteTest, MeasuresToPointsAndDistances)
{
    struct Row {
        const char* what;
        Measured points;
        double m, offset;
        QlPoint2D at;
        int segment;  // -7: left as it was
    };
    // A positive offset lies to the left of the direction of travel. On the diagonal, measure 5 is
    // at (5, 5) and an offset of sqrt(2) along (-1, 1) / sqrt(2) leads to (4, 6). A measure
    // outside the range gives the nearer end of the route but leaves the segment unset, so a
    // caller can tell the two apart only by the segment.
    const Row points[] = {
        {"on a segment", Route, 15, 0, {15, 0}, 1},
        {"to the left", Route, 15, 2, {15, 2}, 1},
        {"to the right", Route, 15, -2, {15, -2}, 1},
        {"above the range", Route, 25, 0, {20, 0}, -7},
        {"below the range", Route, -5, 0, {0, 0}, -7},
        {"decreasing", Falling, 15, 0, {5, 0}, 0},
        {"equal measures stop at the start", {{0, 0, 0}, {10, 0, 10}, {20, 0, 10}, {30, 0, 20}}, 10, 0, {10, 0}, 1},
        {"left of a rising vertical", {{0, 0, 0}, {0, 10, 10}}, 5, 2, {-2, 5}, 0},
        {"left of a diagonal", {{0, 0, 0}, {10, 10, 10}}, 5, std::sqrt(2.0), {4, 6}, 0},
        {"not monotonic", {{0, 0, 0}, {10, 0, 10}, {20, 0, 5}}, 5, 0, {0, 0}, -7},
    };
    for (const Row& r : points) {
        OpenLineM line = LineM(r.points);
        // No segment has the index -7, so a call that does not write its output is noticed.
        int segment = -7;
        const QlPoint2D at = line.GetCoordinateAtM(r.m, r.offset, &segment);
        EXPECT_NEAR(at.x, r.at.x, 1e-9) << r.what;
        EXPECT_NEAR(at.y, r.at.y, 1e-9) << r.what;
        EXPECT_EQ(segment, r.segment) << r.what;
    }

    struct Value {
        const char* what;
        Measured points;
        std::function<double(QlGeoLineM&)> call;
        double expected;
    };
    auto distanceAt = [](double m, unsigned part) { return [=](QlGeoLineM& l) { return l.GetDistanceAtM(m, part); }; };
    auto mAt = [](double d, unsigned part) { return [=](QlGeoLineM& l) { return l.GetMAtDistance(d, part); }; };
    // Measures outside the range are held to the ends, 25 giving distance 20, whereas distances
    // outside the part give no measure at all. On a stretch of equal measures the distance is that
    // of its far end, 20, while GetCoordinateAtM above stops at its near end, x = 10. A vertex
    // without a measure is bridged from the nearest measured ones, so 15 lies between 0 at x = 0
    // and 20 at x = 20; with none on one side the answer is M.
    const Value values[] = {
        {"distance at 15", Route, distanceAt(15, 0), 15},
        {"distance above the range", Route, distanceAt(25, 0), 20},
        {"distance below the range", Route, distanceAt(-1, 0), 0},
        {"distance on no part", Route, distanceAt(15, 1), 0},
        {"distance decreasing", Falling, distanceAt(15, 0), 5},
        {"distance of equal measures", {{0, 0, 0}, {10, 0, 10}, {20, 0, 10}, {30, 0, 20}}, distanceAt(10, 0), 20},
        {"distance not monotonic", {{0, 0, 0}, {10, 0, 10}, {20, 0, 5}}, distanceAt(5, 0), 0},
        {"measure at 5", Route, mAt(5, 0), 5},
        {"measure beyond the part", Route, mAt(25, 0), M},
        {"measure at a negative distance", Route, mAt(-1, 0), M},
        {"measure on no part", Route, mAt(5, 3), M},
        {"measure across a vertex without one", {{0, 0, 0}, {10, 0, M}, {20, 0, 20}}, mAt(15, 0), 15},
        {"measure with none before", {{0, 0, M}, {10, 0, 10}, {20, 0, 20}}, mAt(5, 0), M},
        {"measure with none after", {{0, 0, 0}, {10, 0, 10}, {20, 0, M}}, mAt(15, 0), M},
        {"measure on a first segment of zero length", {{0, 0, 3}, {0, 0, 3}, {10, 0, 13}}, mAt(0, 0), 3},
    };
    for (const Value& v : values) {
        OpenLineM line = LineM(v.points);
        EXPECT_NEAR(v.call(line), v.expected, 1e-9) << v.what;
    }

    // The sub-curve runs along the line whichever way the measures run.
    for (const Measured& route : {Route, Falling}) {
        // The measures are asked for as 15 then 5, yet both routes give the piece from x = 5 to x
        // = 15 with the vertex at 10 kept.
        OpenLineM line = LineM(route);
        QlGeoLine sub;
        ASSERT_EQ(line.GetSubCurveAtM(sub, 15, 5), 1);
        EXPECT_EQ(PointsOf(sub), Points({{5, 0}, {10, 0}, {15, 0}}));
    }
    OpenLineM line = LineM(Route);
    QlGeoLine sub;
    // Unlike the point queries, a sub-curve is not cut back to the range: an end above it and an
    // end below it are refused with different ids.
    EXPECT_EQ(line.GetSubCurveAtM(sub, 5, 25), 0);
    // Expecting this id alone also shows that the queries earlier in this test left no record from
    // this source.
    EXPECT_EQ(TakeIdsFrom(kSource), Ids{29617});
    EXPECT_EQ(line.GetSubCurveAtM(sub, -5, 5), 0);
    EXPECT_EQ(TakeIdsFrom(kSource), Ids{29618});
}

TEST_F(QlGeoLineMRouteTest, PointsAtDistancesAndSphericalLength)
{
    // The gap from x = 10 to x = 20 adds nothing to the distance walked. For 12, the first part
    // uses up 10 and the remaining 2 lead from x = 20 to 22.
    OpenLineM gapped = LineM({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {2, 2});
    OpenLineM joined = LineM({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {2, 2});
    const struct {
        const char* what;
        QlGeoLineM* line;
        double distance;
        unsigned char acrossGaps;
        QlPoint2D at;
    } rows[] = {
        {"the gap stops the walk", &gapped, 12, 0, {10, 0}},
        {"across the gap", &gapped, 12, 1, {22, 0}},
        {"parts that meet", &joined, 12, 0, {12, 0}},
        {"before the start", &gapped, -1, 0, {0, 0}},
        {"beyond the end", &gapped, 100, 1, {30, 0}},
    };
    for (const auto& r : rows) {
        const QlPoint2D at = r.line->GetPointAtDistance(r.distance, r.acrossGaps);
        EXPECT_NEAR(at.x, r.at.x, 1e-9) << r.what;
        EXPECT_NEAR(at.y, r.at.y, 1e-9) << r.what;
    }

    // Coordinates are in radians and the first argument is the radius: 1.5 radians along a
    // meridian at radius 2 make 3.
    OpenLineM meridian = LineM({{0, 0, 0}, {0, 0.5, 0}, {0, 1.5, 0}});
    EXPECT_NEAR(meridian.GetRadianDistance(2, 0), 3, 1e-12);
    // The step between the parts is not measured.
    OpenLineM two = LineM({{0, 0, 0}, {0, 0.5, 0}, {1, 0, 0}, {1, 0.25, 0}}, {2, 2});
    // Both parts run along meridians, so the sum is 2 * 0.5 + 2 * 0.25 = 1.5.
    EXPECT_NEAR(two.GetRadianDistance(2, 0), 1.5, 1e-12);
    EXPECT_EQ(QlGeoLineM().GetRadianDistance(2, 0), 0);
    // Just one record is expected, that of the empty line, which also answers 0.
    EXPECT_EQ(TakeIdsFrom(kSource), Ids{30164});
}

// Random single-part routes with strictly increasing measures: the measure
// of the distance of a measure is that measure, and its point lies on the
// line where the distance walks to.
TEST_F(QlGeoLineMRouteTest, RandomRoutesRoundTrip)
{
    std::mt19937 rng(2024);
    // A rise of at least 0.01 per vertex keeps the measures strictly increasing, so each measure
    // belongs to one place on the route. The steps may go either way, so routes can cross
    // themselves.
    std::uniform_real_distribution<double> step(-50, 50), rise(0.01, 5), unit(0, 1);
    for (int route = 0; route < 50; ++route) {
        // Between 2 and 41 vertices, so there is at least one segment.
        const int n = 2 + static_cast<int>(rng() % 40);
        Measured points;
        Points plane;
        double x = step(rng), y = step(rng), m = step(rng);
        for (int i = 0; i < n; ++i) {
            points.emplace_back(x, y, m);
            plane.emplace_back(x, y);
            x += step(rng);
            y += step(rng);
            m += rise(rng);
        }
        OpenLineM line = LineM(points);
        const double lo = points.front().z, hi = points.back().z;
        for (int k = 0; k < 20; ++k) {
            // Interpolated between the first and last measure, so the range limits do not come
            // into play here.
            const double want = lo + (hi - lo) * unit(rng);
            const double d = line.GetDistanceAtM(want, 0);
            // The tolerance is absolute near zero and grows with the size of the measure, as
            // rounding does.
            EXPECT_NEAR(line.GetMAtDistance(d, 0), want, 1e-7 * (1 + std::fabs(want))) << route << " " << k;
            int segment = -1;
            const QlPoint2D at = line.GetCoordinateAtM(want, 0, &segment);
            // The segment was preset to -1, so this also proves that the measure was found within
            // the route.
            ASSERT_GE(segment, 0) << route;
            EXPECT_TRUE(QlRelPointLine::IsNearToPolyline(at, plane.data(), n, 1e-7)) << route << " " << k;
            // The same place is reached by two paths, straight from the measure and by way of the
            // distance. The looser 1e-6 leaves room for rounding in the summed segment lengths.
            const QlPoint2D walked = line.GetPointAtDistance(d, 0);
            EXPECT_NEAR(walked.x, at.x, 1e-6) << route << " " << k;
            EXPECT_NEAR(walked.y, at.y, 1e-6) << route << " " << k;
        }
    }
}

TEST_F(QlGeoLineMRouteTest, EveryRecordHasAText)
{
    // The list is kept by hand and not drawn from the tables above, so an id newly expected there
    // has to be added here to be covered.
    for (int id : {29308, 29312, 29596, 29603, 29617, 29618, 29852, 29857, 30083}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}

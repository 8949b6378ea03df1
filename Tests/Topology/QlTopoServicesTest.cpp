// What the topology code relies on of the libraries below it, as one table
// per service: point equality, direction angles, the line-and-segment
// meeting, the B-spline, the refusals of the geometry makers and the
// default tolerances of a dataset.
#include "TopoTestKit.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qel;

namespace {

// The ids of the log records taken while it runs.
std::vector<int> ServicesTestLogged(const std::function<void()>& work)
{
    // Records below or beside the error level are dropped but order is kept, so comparing the
    // result with a one-element vector checks both the id and that no second error was logged.
    std::vector<int> ids;
    for (const QlLogItem& item : TopoTestKit::Logged(work))
        if (item.m_level == QlLogFile::LogError)
            ids.push_back(int(item.m_nResID));
    return ids;
}

}  // namespace

TEST(QlTopoServices, PointEqualityIsAbsoluteAndStrict)
{
    // The tolerance works on each coordinate, not on the distance: (-0.99e-10, 0.99e-10) lies
    // about 1.4e-10 from the origin and still counts as equal. A difference of exactly 1e-10 is
    // already unequal. The pair at 1e9 shows the tolerance does not grow with the coordinates;
    // doubles there are about 1.2e-7 apart, so the added 1e-6 survives rounding.
    struct {
        QlPoint2D p, q;
        bool equal;
    } cases[] = {
        {{0, 0}, {0.99e-10, 0}, true},  {{0, 0}, {1e-10, 0}, false},  {{0, 0}, {0, -1e-10}, false},
        {{0, 0}, {-0.99e-10, 0.99e-10}, true}, {{1e9, 1e9}, {1e9 + 1e-6, 1e9}, false}, {{5, 5}, {5, 5}, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.p == c.q, c.equal) << c.q.x << " " << c.q.y;
        // The two operators are checked separately so that a change to one cannot leave them
        // disagreeing.
        EXPECT_EQ(c.p != c.q, !c.equal);
    }
}

TEST(QlTopoServices, AnglesLieInZeroTo360)
{
    // Angles run counterclockwise from +x, so (-1, -1) gives 180 + 45 = 225. Two equal points have
    // no direction and must give 0.
    struct {
        QlPoint2D to;
        double degrees;
    } cases[] = {{{1, 0}, 0}, {{0, 1}, 90}, {{-1, 0}, 180}, {{0, -1}, 270}, {{-1, -1}, 225}, {{1, -1}, 315}, {{0, 0}, 0}};
    for (auto& c : cases)
        EXPECT_NEAR(QlOpPoints::Angle(QlPoint2D(0, 0), c.to), c.degrees, 1e-12) << c.to.x << " " << c.to.y;
    // A direction just clockwise of +x rounds to 360 unless it is kept below.
    const double a = QlOpPoints::Angle(QlPoint2D(0, 0), QlPoint2D(1, -1e-20));
    // The raw angle is about -5.7e-19 degrees, while doubles just under 360 are about 5.7e-14
    // apart, so adding 360 gives exactly 360.
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 360);
}

TEST(QlTopoServices, LineMeetsSegment)
{
    // The line through p1 and p2 has no ends, while a and b bound the segment with both ends
    // included. A segment that stops 1e-9 short of the line does not meet it. Parallel lines, a
    // line given by two equal points and a segment of no length all answer false.
    struct {
        const char* what;
        QlPoint2D p1, p2, a, b;
        bool meet;
        QlPoint2D out;
    } cases[] = {
        {"crossing", {0, 0}, {1, 1}, {0, 2}, {2, 0}, true, {1, 1}},
        {"the line beyond p2", {0, 0}, {1, 0}, {5, -1}, {5, 1}, true, {5, 0}},
        {"at the segment's start", {0, 0}, {1, 0}, {3, 0}, {3, 2}, true, {3, 0}},
        {"just before the start", {0, 0}, {1, 0}, {3, 1e-9}, {3, 2}, false, {}},
        {"at the segment's end", {0, 0}, {1, 0}, {3, 2}, {3, 0}, true, {3, 0}},
        {"just past the end", {0, 0}, {1, 0}, {3, 2}, {3, 1e-8}, false, {}},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false, {}},
        {"p1 equals p2", {0, 0}, {0, 0}, {0, 1}, {1, -1}, false, {}},
        {"a equals b", {0, 0}, {1, 0}, {2, 2}, {2, 2}, false, {}},
    };
    for (auto& c : cases) {
        QlPoint2D out(-5, -5);
        EXPECT_EQ(QlOpLines::IntersectLineLineSeg(c.p1, c.p2, c.a, c.b, out), c.meet) << c.what;
        // The point is compared only for a meeting; what a miss leaves in it is not laid down
        // here.
        if (c.meet) {
            EXPECT_TRUE(out == c.out) << c.what << ": " << out.x << " " << out.y;
        }
    }
}

TEST(QlTopoServices, BSplineSpans)
{
    // Each four consecutive control points make one span, whose ends weigh three of them 1, 4 and
    // 1 over 6. The first span thus starts at x = (0 + 4 + 2) / 6 = 1 and ends at (1 + 8 + 3) / 6
    // = 2.
    const QlPoint2D control[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 3}};
    QlPoint2D* out = nullptr;
    int count = -1;
    // Refused are missing control points, three points where a span needs four, and a single
    // subdivision.
    EXPECT_FALSE(QlOpLines::BSpline2Line(nullptr, 5, out, count, 4));
    EXPECT_FALSE(QlOpLines::BSpline2Line(control, 3, out, count, 4));
    EXPECT_FALSE(QlOpLines::BSpline2Line(control, 4, out, count, 1));
    ASSERT_TRUE(QlOpLines::BSpline2Line(control, 4, out, count, 2));
    ASSERT_EQ(count, 3);
    EXPECT_DOUBLE_EQ(out[0].x, 1);
    EXPECT_DOUBLE_EQ(out[1].x, 1.5);
    EXPECT_DOUBLE_EQ(out[2].x, 2);
    // The array is allocated by the call and belongs to the caller, who frees it with delete[].
    delete[] out;
    out = nullptr;
    // Two spans: 2 x (subdivisions + 1) points, the join twice.
    ASSERT_TRUE(QlOpLines::BSpline2Line(control, 5, out, count, 3));
    ASSERT_EQ(count, 8);
    EXPECT_TRUE(out[3] == out[4]);
    // The last point weighs control points 2, 3 and 4: x is (2 + 12 + 4) / 6 = 3, and y is 3 / 6
    // because only the last of them leaves the axis.
    EXPECT_DOUBLE_EQ(out[7].x, (1 * 2 + 4 * 3 + 1 * 4) / 6.0);
    EXPECT_DOUBLE_EQ(out[7].y, 3 / 6.0);
    delete[] out;
}

TEST(QlTopoServices, MakersRefuseTooFewPoints)
{
    const QlPoint2D points[] = {{0, 0}, {1, 0}, {1, 1}};
    QlGeoRegion region;
    ASSERT_TRUE(region.Make(points, 3));
    EXPECT_EQ(region.GetPointCount(), 4);  // closed
    // A ring needs three points. The refusal logs one error and must not clear the region made
    // before.
    EXPECT_EQ(ServicesTestLogged([&] { EXPECT_FALSE(region.Make(points, 2)); }), std::vector<int>{29945});
    EXPECT_EQ(region.GetPointCount(), 4);  // left as it was
    QlGeoLine line;
    ASSERT_TRUE(line.Make(points, 2));
    EXPECT_EQ(ServicesTestLogged([&] { EXPECT_FALSE(line.Make(points, 1)); }), std::vector<int>{29946});
    EXPECT_EQ(line.GetPointCount(), 2);
}

TEST(QlTopoServices, DefaultTolerancesFromTheBounds)
{
    TopoTestKit::OnEachProvider([](TopoTestKit::Store& store) {
        QlDatasetVector* lines = store.NewDataset("Tolerances", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        TopoTestKit::Shapes shapes;
        shapes.push_back(TopoTestKit::Line({{0, 0}, {200, 50}}));
        shapes.push_back(TopoTestKit::Line({{10, -30}, {20, 10}}));
        const std::vector<int> ids = TopoTestKit::Write(*lines, shapes);
        ASSERT_EQ(ids.size(), 2u);
        // The bounds join both lines: the first gives left, right and top, the second reaches down
        // to -30. Top is the greater y.
        const QlRect2D& bounds = lines->GetBounds();
        EXPECT_DOUBLE_EQ(bounds.left, 0);
        EXPECT_DOUBLE_EQ(bounds.right, 200);
        EXPECT_DOUBLE_EQ(bounds.top, 50);
        EXPECT_DOUBLE_EQ(bounds.bottom, -30);
        lines->SetToleranceToDefault();
        // The defaults follow the extent of 200, not the height of 80: 0.02 for extend and dangle,
        // 0.0002 for node snap and 0.2 for grain.
        EXPECT_DOUBLE_EQ(lines->GetToleranceExtend(), 200 / 10000.0);
        EXPECT_DOUBLE_EQ(lines->GetToleranceDangle(), 200 / 10000.0);
        EXPECT_DOUBLE_EQ(lines->GetToleranceNodeSnap(), 200 / 1000000.0);
        EXPECT_DOUBLE_EQ(lines->GetToleranceSmallPolygon(), 0);
        EXPECT_DOUBLE_EQ(lines->GetToleranceGrain(), 200 / 1000.0);
        EXPECT_TRUE(lines->SaveInfo());
    });
}

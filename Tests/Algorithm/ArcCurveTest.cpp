/*
 * Checks the routines that turn arcs, ellipses and splines into point arrays: point counts, end
 * points and refused input. A builder allocates the array and returns it through a pointer
 * reference, and the test releases it with delete[]. Pointers start as null so that a refusal can
 * be seen to have allocated nothing. Counts are mostly checked with ASSERT, which stops the test
 * before a wrong count leads to reads past the array.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Algorithm/QlOpLines.h"

using namespace Qel;

namespace {
const double kPi = 3.14159265358979323846;

void ExpectNear(const QlPoint2D& got, const QlPoint2D& want, double tol = 1e-9)
{
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
}
}  // namespace

TEST(ArcCurve, QuarterCircle)
{
    QlPoint2D* p = nullptr;
    int n = 0;
    // The sweep of pi/2 in steps of pi/4 makes 2 steps and so 3 points, both ends included.
    ASSERT_TRUE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 0, kPi / 2, n, kPi / 4));
    ASSERT_EQ(n, 3);
    ExpectNear(p[0], {1, 0});
    ExpectNear(p[1], {std::sqrt(0.5), std::sqrt(0.5)});
    ExpectNear(p[2], {0, 1});
    delete[] p;
}

TEST(ArcCurve, FullCircleWhenStartEqualsEnd)
{
    QlPoint2D* p = nullptr;
    int n = 0;
    // Equal angles mean a whole turn, not an empty arc: 2 pi / (pi/8) is 16 steps, and the 17th
    // point repeats the first.
    ASSERT_TRUE(QlOpLines::BuildArc(p, QlPoint2D(2, 3), 1, 1, 0, 1, 1, n, kPi / 8));
    EXPECT_EQ(n, 17);
    ExpectNear(p[0], p[n - 1]);
    ExpectNear(p[0], {2 + std::cos(1.0), 3 + std::sin(1.0)});
    delete[] p;
}

TEST(ArcCurve, EndBeforeStartRunsCounterClockwise)
{
    QlPoint2D* p = nullptr;
    int n = 0;
    // The end counts as one turn later, so the sweep is pi/2 and the middle point lies at 7 pi /
    // 4.
    ASSERT_TRUE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 3 * kPi / 2, 0, n, kPi / 4));
    ASSERT_EQ(n, 3);
    ExpectNear(p[0], {0, -1});
    ExpectNear(p[1], {std::sqrt(0.5), -std::sqrt(0.5)});
    ExpectNear(p[2], {1, 0});
    delete[] p;
}

TEST(ArcCurve, RotatedEllipseAndIntegerPoints)
{
    QlPoint* p = nullptr;
    int n = 0;
    // a = 10 along the ellipse's x axis, turned by 90 degrees.
    ASSERT_TRUE(QlOpLines::BuildArc(p, QlPoint2D(0.4, 0), 10, 5, kPi / 2, 0, kPi / 2, n, kPi / 2));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(p[0], QlPoint(0, 10));
    // The exact x is 0.4 - 5 = -4.6; merely dropping the fraction would give -4.
    EXPECT_EQ(p[1], QlPoint(-5, 0));
    delete[] p;
}

TEST(ArcCurve, BadStepsAndCounts)
{
    QlPoint2D* p = nullptr;
    int n = 0;
    EXPECT_FALSE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 0, kPi, n, 0));
    EXPECT_FALSE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 0, 0.1, n, 1));  // count 1
    EXPECT_EQ(p, nullptr);
    // A tiny step would ask for billions of points: refused, nothing allocated.
    EXPECT_FALSE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 0, kPi, n, 1e-9));
    // The step of 1e-9 already needs about 3.14e9 points, more than the 2147483647 an int can
    // hold; this one needs ten times as many.
    EXPECT_FALSE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 0, kPi, n, 1e-10));
    QlPoint* ip = nullptr;
    EXPECT_FALSE(QlOpLines::BuildArc(ip, QlPoint2D(0, 0), 1, 1, 0, 0, kPi, n, 1e-10));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ip, nullptr);
    // Huge or not finite angles fail instead of looping.
    EXPECT_FALSE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 0, NAN, n, 0.1));
    // At 1e300 adding 2 pi changes nothing in a double, so bringing the end past the start turn by
    // turn would never finish.
    EXPECT_FALSE(QlOpLines::BuildArc(p, QlPoint2D(0, 0), 1, 1, 0, 1e300, -1e300, n, 0.1));
    EXPECT_EQ(p, nullptr);
}

TEST(ArcCurve, EllipsePointAndRadian)
{
    // Angles are in degrees here, unlike BuildArc: the rotation first, then the position on the
    // ellipse.
    ExpectNear(QlOpLines::EllipsePoint(QlPoint2D(0, 0), 2, 1, 0, 90), {0, 1});
    ExpectNear(QlOpLines::EllipsePoint(QlPoint2D(0, 0), 2, 1, 90, 90), {-1, 0});
    ExpectNear(QlOpLines::EllipsePoint(QlPoint2D(1, 1), 2, 1, 0, 0), {3, 1});
    // A zero axis has no answer; -1 cannot be mistaken for an angle between 0 and 2 pi.
    EXPECT_EQ(QlOpLines::CalcEllipseRadian(1.0, 0.0, 1.0, 0.0), -1);
    EXPECT_NEAR(QlOpLines::CalcEllipseRadian(-kPi / 2, 2.0, 1.0, 0.0), 3 * kPi / 2, 1e-12);
    EXPECT_NEAR(QlOpLines::CalcEllipseRadian(kPi / 2, 2.0, 1.0, kPi / 2), 0, 1e-12);
}

TEST(ArcCurve, Cardinal)
{
    QlPoint2D c[4] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    QlPoint2D out[5];
    // The curve runs only between the two middle points; the outer ones just shape it.
    ASSERT_TRUE(QlOpLines::Cardinal(c, out, 5));
    ExpectNear(out[0], c[1]);
    ExpectNear(out[4], c[2]);
    EXPECT_FALSE(QlOpLines::Cardinal(c, out, 1));
    EXPECT_FALSE(QlOpLines::Cardinal(nullptr, out, 5));

    QlPoint2D pts[3] = {{0, 0}, {1, 1}, {2, 0}};
    QlPoint2D* line = nullptr;
    int n = -1;
    ASSERT_TRUE(QlOpLines::Cardinal2Line(pts, 3, line, n, 5));
    // Each of the 2 segments writes its own 5 points, so the shared point appears twice, at 4 and
    // 5.
    ASSERT_EQ(n, 10);
    ExpectNear(line[0], pts[0]);
    ExpectNear(line[4], pts[1]);
    ExpectNear(line[5], pts[1]);
    ExpectNear(line[9], pts[2]);
    delete[] line;

    line = nullptr;
    ASSERT_TRUE(QlOpLines::Cardinal2Line(pts, 2, line, n, 4));
    ASSERT_EQ(n, 4);
    ExpectNear(line[0], pts[0]);
    ExpectNear(line[3], pts[1]);
    delete[] line;

    QlPoint2D five[5] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
    line = nullptr;
    ASSERT_TRUE(QlOpLines::Cardinal2Line(five, 5, line, n, 3));
    ASSERT_EQ(n, 12);
    for (int s = 0; s < 4; ++s) {
        // Segment s fills places 3s to 3s + 2: segment 1 takes 3 to 5, from five[1] to five[2].
        ExpectNear(line[3 * s], five[s]);
        ExpectNear(line[3 * s + 2], five[s + 1]);
    }
    delete[] line;

    line = nullptr;
    EXPECT_FALSE(QlOpLines::Cardinal2Line(pts, 3, line, n, 1));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(QlOpLines::Cardinal2Line(pts, 3, line, n, 0x7fffffff));  // too many points
    EXPECT_EQ(line, nullptr);
}

TEST(ArcCurve, BSpline)
{
    QlPoint2D p[4] = {{0, 0}, {1, 2}, {3, 2}, {4, 0}};
    QlPoint2D* out = nullptr;
    int n = -1;
    ASSERT_TRUE(QlOpLines::BSpline2Line(p, 4, out, n, 4));
    // Four control points give one segment, and 4 steps along it give 5 points.
    ASSERT_EQ(n, 5);
    // A cubic B-spline passes near its control points, not through them: the start is (7/6, 10/6),
    // not p[1].
    ExpectNear(out[0], (p[0] + 4 * p[1] + p[2]) * (1.0 / 6));
    ExpectNear(out[4], (p[1] + 4 * p[2] + p[3]) * (1.0 / 6));
    delete[] out;
    out = nullptr;
    EXPECT_FALSE(QlOpLines::BSpline2Line(p, 3, out, n, 4));
    EXPECT_FALSE(QlOpLines::BSpline2Line(p, 4, out, n, 1));
    EXPECT_FALSE(QlOpLines::BSpline2Line(p, 4, out, n, 0x7fffffff));
    EXPECT_EQ(out, nullptr);
}

TEST(ArcCurve, Curve)
{
    QlPoint2D six[6] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 3}};
    QlPoint2D* out = nullptr;
    int n = -1;
    // Six points leave a single drawn interval, from the third to the fourth; the count may miss
    // the 10 asked for by one.
    ASSERT_TRUE(QlOpLines::Curve2Line(six, 6, out, n, 10));
    EXPECT_GE(n, 9);
    EXPECT_LE(n, 11);
    EXPECT_EQ(out[0], six[2]);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(out[i].x, 2 - 1e-9);
        EXPECT_LT(out[i].x, 3 + 1e-9);
    }
    delete[] out;

    QlPoint2D dup[6] = {{0, 0}, {1, 1}, {1, 1}, {3, 0}, {4, 1}, {5, 3}};
    out = nullptr;
    // The second and third points coincide: the call succeeds but yields no points.
    ASSERT_TRUE(QlOpLines::Curve2Line(dup, 6, out, n, 10));
    EXPECT_EQ(n, 0);
    delete[] out;

    out = nullptr;
    EXPECT_FALSE(QlOpLines::Curve2Line(six, 5, out, n, 10));
    EXPECT_FALSE(QlOpLines::Curve2Line(six, 6, out, n, 1));
    EXPECT_FALSE(QlOpLines::Curve2Line(six, 6, out, n, 0x7fffffff));
    EXPECT_EQ(out, nullptr);

    // A long curve grows its array beyond the first 200 points.
    QlPoint2D many[40];
    for (int i = 0; i < 40; ++i)
        many[i] = QlPoint2D(i, (i % 3) * 0.5);
    ASSERT_TRUE(QlOpLines::Curve2Line(many, 40, out, n, 20));
    // Forty points give 35 intervals, about 700 points at 20 each; the bound of 646 leaves slack
    // yet lies well beyond 200.
    EXPECT_GE(n, 34 * 19);
    EXPECT_EQ(out[0], many[2]);
    delete[] out;
}

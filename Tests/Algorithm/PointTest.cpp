/*
 * Pins down how the point and size types calculate, round and compare. Integer points compare
 * exactly, while the double types allow a tolerance: an absolute band for QlPoint2D, a relative
 * one for QlSize2D and QlPoint3D. Division by a number near zero saturates in some operators and
 * leaves the value alone in others, so the expected results differ by type and operator. The tests
 * share only the constant kBig.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"

using namespace Qel;

namespace {
// The largest finite double, which the saturating divisions return with a sign instead of
// infinity.
const double kBig = 1.7976931348623157e308;
}

TEST(PointTest, DefaultsAreZero)
{
    EXPECT_EQ(QlPoint(), QlPoint(0, 0));
    EXPECT_EQ(QlSize(), QlSize(0, 0));
    QlPoint2D p;
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    QlPoint3D q;
    EXPECT_EQ(q.z, 0.0);
    // Two 4-byte ints, two doubles and three doubles leave no room for padding or a virtual table
    // pointer.
    EXPECT_EQ(sizeof(QlPoint), 8u);
    EXPECT_EQ(sizeof(QlPoint2D), 16u);
    EXPECT_EQ(sizeof(QlPoint3D), 24u);
}

TEST(PointTest, IntegerArithmeticMixesPointsAndSizes)
{
    QlPoint p(1, 2);
    p += QlSize(3, 4);
    EXPECT_EQ(p, QlPoint(4, 6));
    p -= QlPoint(1, 1);
    EXPECT_EQ(p, QlPoint(3, 5));
    EXPECT_EQ(QlPoint(1, 2) + QlSize(1, 1), QlPoint(2, 3));
    EXPECT_EQ(QlSize(1, 1) + QlPoint(1, 2), QlPoint(2, 3));
    EXPECT_EQ(QlPoint(1, 2) - QlPoint(3, 3), QlPoint(-2, -1));
    EXPECT_EQ(QlSize(5, 5) - QlSize(1, 2), QlSize(4, 3));
    EXPECT_EQ(-QlPoint(1, -2), QlPoint(-1, 2));
    EXPECT_EQ(QlPoint(QlSize(7, 8)), QlPoint(7, 8));
    p.Offset(-3, -5);
    EXPECT_EQ(p, QlPoint(0, 0));
    // Sums wrap as 32-bit integers do.
    EXPECT_EQ((QlPoint(2147483647, 0) + QlPoint(1, 0)).x, -2147483647 - 1);
}

TEST(PointTest, IntegerRotateRoundsHalvesAwayFromZero)
{
    // The cosine and sine are used as given and need not have unit length. With 0.5 and 0.5, (1,
    // 0) turns into (0.5, 0.5) and rounds to (1, 1), while (-1, 0) gives (-0.5, -0.5) and rounds
    // to (-1, -1).
    struct Case {
        QlPoint p;
        double c, s;
        QlPoint expected;
    } cases[] = {
        {{1, 0}, 0.5, 0.5, {1, 1}},
        {{-1, 0}, 0.5, 0.5, {-1, -1}},
        {{3, 0}, 0.0, 1.0, {0, 3}},
        {{10, 10}, 1.0, 0.0, {10, 10}},
    };
    for (const Case& c : cases) {
        QlPoint p = c.p;
        p.Rotate(QlPoint(0, 0), c.c, c.s);
        EXPECT_EQ(p, c.expected) << c.p.x << "," << c.p.y;
    }
    QlPoint p(6, 5);
    p.Rotate(QlPoint(5, 5), M_PI / 2);
    EXPECT_EQ(p, QlPoint(5, 6));
}

TEST(PointTest, Point2DEqualityIsAbsoluteBand)
{
    // The band is open: a difference of 1e-10 already counts as unequal.
    EXPECT_NE(QlPoint2D(0, 0), QlPoint2D(1e-10, 0));
    EXPECT_EQ(QlPoint2D(0, 0), QlPoint2D(0.5e-10, 0));
    EXPECT_EQ(QlPoint2D(1e6, 0), QlPoint2D(1e6 + 0.5e-10, 0));
    // Relative tolerance would match these; the absolute band does not.
    EXPECT_NE(QlPoint2D(1e6, 0), QlPoint2D(1e6 + 1e-5, 0));
}

TEST(PointTest, Point2DOrderingHasBandOnX)
{
    // The x values are 0.5e-10 apart and count as equal, so y decides: 0 is not below -1.
    EXPECT_FALSE(QlPoint2D(1, 0) < QlPoint2D(1 + 0.5e-10, -1));
    EXPECT_TRUE(QlPoint2D(1 + 0.5e-10, -1) < QlPoint2D(1, 0));
    EXPECT_TRUE(QlPoint2D(0, 5) < QlPoint2D(1, 0));
    EXPECT_FALSE(QlPoint2D(1, 1) < QlPoint2D(1, 1));
}

TEST(PointTest, EQUsesCallersTolerance)
{
    // The difference must be strictly below the tolerance, so with 0 even a point and its equal
    // fail, as 0.5 against 0.5 does below.
    EXPECT_FALSE(QlPoint2D(1, 1).EQ(QlPoint2D(1, 1), 0));
    EXPECT_FALSE(QlPoint2D(1, 1).EQ(QlPoint2D(1, 1), -1));
    EXPECT_TRUE(QlPoint2D(1, 1).EQ(QlPoint2D(1.4, 0.6), 0.5));
    EXPECT_FALSE(QlPoint2D(1, 1).EQ(QlPoint2D(1.5, 1), 0.5));
}

TEST(PointTest, Size2DAndPoint3DUseRelativeTolerance)
{
    // 1e-5 at 1e6 is a relative difference of 1e-11 and passes; 2e-10 at 1 does not.
    EXPECT_EQ(QlSize2D(1e6, 1), QlSize2D(1e6 + 1e-5, 1));
    EXPECT_NE(QlSize2D(1, 1), QlSize2D(1.0000000002, 1));
    EXPECT_EQ(QlPoint3D(1e6, 0, 1), QlPoint3D(1e6 + 1e-5, 0, 1));
    EXPECT_NE(QlPoint3D(0, 0, 0), QlPoint3D(0, 0, 1e-10));
}

TEST(PointTest, DivisionsSaturateOrKeep)
{
    // A divisor within the band around zero gives kBig with the sign of the coordinate, and a zero
    // coordinate counts as negative: (0, -4) / 0 has -kBig twice.
    struct Case {
        QlPoint2D p;
        double d;
        QlPoint2D expected;
    } byDivisor[] = {
        {{3, 4}, 0.0, {kBig, kBig}},
        {{0, -4}, 0.0, {-kBig, -kBig}},
        {{3, -4}, 0.5e-10, {kBig, -kBig}},
        {{3, 4}, 2.0, {1.5, 2}},
    };
    for (const Case& c : byDivisor) {
        const QlPoint2D r = c.p / c.d;
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
    }
    // With a zero coordinate below, the sign comes from the numerator, and a zero numerator again
    // gives the negative end.
    QlPoint2D r = 2.0 / QlPoint2D(0, 4);
    EXPECT_EQ(r.x, kBig);
    EXPECT_EQ(r.y, 0.5);
    r = -2.0 / QlPoint2D(4, 0);
    EXPECT_EQ(r.x, -0.5);
    EXPECT_EQ(r.y, -kBig);
    r = 0.0 / QlPoint2D(0, 0);
    EXPECT_EQ(r.x, -kBig);

    QlSize2D s = QlSize2D(3, 4) / 0.0;
    EXPECT_EQ(s.cx, 3);
    EXPECT_EQ(s.cy, 4);
    // One zero component leaves the whole size as it was: cy stays 4 and does not become 0.25.
    s = 1.0 / QlSize2D(0, 4);
    EXPECT_EQ(s.cx, 0);
    EXPECT_EQ(s.cy, 4);
    s = 8.0 / QlSize2D(2, 4);
    EXPECT_EQ(s.cx, 4);
    EXPECT_EQ(s.cy, 2);

    QlPoint2D p(3, 4);
    // Unlike the binary operator above, /= keeps the point when the divisor is near zero.
    p /= 0.0;
    EXPECT_EQ(p.x, 3);
    p /= 2.0;
    EXPECT_EQ(p.x, 1.5);
    QlPoint3D q(2, 4, 6);
    q /= 1e-11;
    EXPECT_EQ(q.z, 6);
    q /= 2;
    EXPECT_EQ(q.z, 3);
}

TEST(PointTest, DoubleArithmeticAndRotate)
{
    QlPoint2D p(1, 2);
    p += QlSize2D(1, 1);
    p *= 2;
    EXPECT_EQ(p, QlPoint2D(4, 6));
    EXPECT_EQ(QlPoint2D(1, 2) + QlSize2D(1, 1), QlPoint2D(2, 3));
    EXPECT_EQ(QlSize2D(1, 1) - QlPoint2D(1, 2), QlPoint2D(0, -1));
    EXPECT_EQ(2.0 * QlPoint2D(1, 2), QlPoint2D(2, 4));
    EXPECT_EQ(QlSize2D(1, 2) * 3.0, QlSize2D(3, 6));
    EXPECT_EQ(QlPoint2D(QlPoint(3, 4)), QlPoint2D(3, 4));
    QlPoint2D q;
    q = QlPoint(5, 6);
    EXPECT_EQ(q, QlPoint2D(5, 6));
    q = QlSize2D(1, 1);
    EXPECT_EQ(q, QlPoint2D(1, 1));

    QlPoint2D r(2, 1);
    r.Rotate(QlPoint2D(1, 1), M_PI / 2);
    EXPECT_EQ(r, QlPoint2D(1, 2));
    // Cosine 0 and sine -1 are a quarter turn back: the offset (0, 1) from the centre becomes (1,
    // 0).
    r.Rotate(QlPoint2D(1, 1), 0.0, -1.0);
    EXPECT_EQ(r, QlPoint2D(2, 1));

    QlPoint3D a(1, 2, 3);
    a += QlPoint3D(1, 1, 1);
    a *= 2;
    EXPECT_EQ(-a, QlPoint3D(-4, -6, -8));
}

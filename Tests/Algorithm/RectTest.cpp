/*
 * Pins down the geometry of three rectangle types: one with integer sides and y growing downwards,
 * one with double sides and y growing upwards, and an unsigned one that accepts either
 * orientation. The double type gets the most cases, since its sides can be infinite or NaN and its
 * tests work with a small tolerance band. Many tests change one rectangle step by step, so an
 * expectation depends on the calls before it and the statements cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Algorithm/QlRect.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"

using namespace Qel;

namespace {
// The order is left, top, right, bottom. The tolerance of 1e-12 is far tighter than the 1e-10 band
// of the rectangles, so a drift that the band would hide still fails here.
void ExpectRect(const QlRect2D& r, double l, double t, double rt, double b)
{
    EXPECT_NEAR(r.left, l, 1e-12);
    EXPECT_NEAR(r.top, t, 1e-12);
    EXPECT_NEAR(r.right, rt, 1e-12);
    EXPECT_NEAR(r.bottom, b, 1e-12);
}
}  // namespace

TEST(RectTest, IntegerRectangle)
{
    QlRect r(QlPoint(1, 2), QlSize(3, 4));
    EXPECT_EQ(r, QlRect(1, 2, 4, 6));
    EXPECT_EQ(r.Width(), 3);
    EXPECT_EQ(r.Height(), 4);
    EXPECT_EQ(r.Size(), QlSize(3, 4));
    EXPECT_EQ(r.TopLeft(), QlPoint(1, 2));
    // The corner accessor returns a reference onto the rectangle's own sides, so assigning a point
    // writes right and bottom.
    r.BottomRight() = QlPoint(10, 20);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 20);
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_TRUE(QlRect(0, 0, 0, 5).IsEmpty());
    EXPECT_TRUE(QlRect().IsNull());
    // Halving truncates towards zero: 3 / 2 gives 1, and -3 / 2 gives -1, not -2.
    EXPECT_EQ(QlRect(0, 0, 3, 3).CenterPoint(), QlPoint(1, 1));
    EXPECT_EQ(QlRect(-3, -3, 0, 0).CenterPoint(), QlPoint(-1, -1));
    // The width is right minus left with its sign, so reversed sides give 0 - 5 = -5 until
    // Normalize is called.
    EXPECT_EQ(QlRect(5, 5, 0, 0).Width(), -5);
}

TEST(RectTest, IntegerRectangleTests)
{
    const QlRect r(0, 0, 10, 10);
    // Edges belong to the rectangle: the corner (10, 10) is inside, and a rectangle that shares
    // only this corner intersects.
    EXPECT_TRUE(r.PtInRect(QlPoint(10, 10)));
    EXPECT_FALSE(r.PtInRect(QlPoint(11, 10)));
    EXPECT_TRUE(r.Contains(QlRect(0, 0, 10, 10)));
    EXPECT_TRUE(QlRect(2, 2, 3, 3).Withins(r));
    EXPECT_FALSE(r.Contains(QlRect(-1, 0, 5, 5)));
    EXPECT_TRUE(r.Intersects(QlRect(10, 10, 20, 20)));
    EXPECT_FALSE(r.Intersects(QlRect(11, 0, 20, 20)));

    QlRect n(10, 10, 0, 0);
    n.Normalize();
    EXPECT_EQ(n, r);
    n.Inflate(1);
    EXPECT_EQ(n, QlRect(-1, -1, 11, 11));
    // The four amounts apply to left, top, right and bottom in turn: -1 + 1, -1 + 2, 11 - 3 and 11
    // - 4 give (0, 1, 8, 7).
    n.Deflate(1, 2, 3, 4);
    EXPECT_EQ(n, QlRect(0, 1, 8, 7));
    n.Offset(QlPoint(1, 1));
    EXPECT_EQ(n, QlRect(1, 2, 9, 8));

    QlRect u(0, 0, 1, 1);
    u.Union(QlRect(5, -5, 6, 0));
    EXPECT_EQ(u, QlRect(0, -5, 6, 1));
    u.Union(QlPoint(-2, 9));
    EXPECT_EQ(u, QlRect(-2, -5, 6, 9));

    QlRect i(0, 0, 1, 1);
    i.Intersection(QlRect(5, 5, 6, 6));
    // Disjoint input is not reported as an error; it leaves an inverted rectangle, which the
    // caller must recognise by left > right.
    EXPECT_GT(i.left, i.right);
}

TEST(RectTest, DefaultMapRectangleIsInvalid)
{
    // An unset rectangle and a zero one are both empty and null, so only IsValid tells them apart.
    // SetEmpty turns the first into the second.
    QlRect2D r;
    EXPECT_FALSE(r.IsValid());
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_TRUE(r.IsNull());
    EXPECT_TRUE(std::isinf(r.left));
    r.SetEmpty();
    EXPECT_TRUE(r.IsValid());
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_TRUE(r.IsNull());
    EXPECT_FALSE(QlRect2D(0, std::nan(""), 1, 0).IsValid());
}

// Empty and null within the open band of 1e-10: a side exactly 1e-10 away
// counts as distinct.
TEST(RectTest, EmptyAndNullBands)
{
    // IsEmpty looks at width and height, IsNull at each side's distance from zero, so neither
    // implies the other: (3, 4, 3, 5) has no width but lies away from the origin, while sides of
    // 5e-11 and -5e-11 are all near zero yet 1e-10 apart.
    struct Case {
        QlRect2D rect;
        bool empty, null;
    };
    const Case cases[] = {
        {QlRect2D(0, 0, 0, 0), true, true},
        {QlRect2D(5e-11, -5e-11, -5e-11, 5e-11), false, true},  // width -1e-10: not within the band
        {QlRect2D(0, 5e-11, 5e-11, 0), true, true},
        {QlRect2D(0, 1e-10, 1e-10, 0), false, false},
        {QlRect2D(0, 1, 9.9e-11, 0), true, false},
        {QlRect2D(3, 4, 3, 5), true, false},
        {QlRect2D(0, 2e-10, 1, 0), false, false},
        {QlRect2D(0, 0, 0, std::nan("")), true, true},  // not valid
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.IsEmpty(), c.empty) << c.rect.left << " " << c.rect.top << " " << c.rect.right;
        EXPECT_EQ(c.rect.IsNull(), c.null) << c.rect.left << " " << c.rect.top << " " << c.rect.right;
    }
}

// Sides that are not finite equal only the same value: the default
// rectangle equals another default one and no finite rectangle.
TEST(RectTest, EqualityOfSidesThatAreNotFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity minus infinity is NaN, so a test on the difference alone would call two default
    // rectangles unequal.
    EXPECT_TRUE(QlRect2D() == QlRect2D());
    EXPECT_FALSE(QlRect2D(1, 2, 3, 1) == QlRect2D());
    EXPECT_FALSE(QlRect2D() == QlRect2D(1, 2, 3, 1));
    EXPECT_TRUE(QlRect2D() != QlRect2D(0, 0, 0, 0));
    EXPECT_TRUE(QlRect2D(-inf, 2, 3, 1) == QlRect2D(-inf, 2, 3, 1 + 1e-12));
    EXPECT_FALSE(QlRect2D(-inf, 2, 3, 1) == QlRect2D(inf, 2, 3, 1));
    EXPECT_FALSE(QlRect2D(std::nan(""), 2, 3, 1) == QlRect2D(std::nan(""), 2, 3, 1));
}

TEST(RectTest, MapRectangleGeometry)
{
    // The point is the lower left corner and the size extends right and up: top = 2 + 4 = 6, right
    // = 1 + 3 = 4.
    ExpectRect(QlRect2D(QlPoint2D(1, 2), QlSize2D(3, 4)), 1, 6, 4, 2);
    QlRect2D r(0, 10, 10, 0);
    EXPECT_EQ(r.Width(), 10);
    EXPECT_EQ(r.Height(), 10);
    EXPECT_EQ(r.Size(), QlSize2D(10, 10));
    EXPECT_EQ(r.TopRight(), QlPoint2D(10, 10));
    EXPECT_EQ(r.BottomLeft(), QlPoint2D(0, 0));
    EXPECT_EQ(r.CenterPoint(), QlPoint2D(5, 5));
    r.TopLeft().x = -1;
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.BottomRight(), QlPoint2D(10, 0));
    EXPECT_FALSE(r.IsEmpty());
    EXPECT_TRUE(QlRect2D(0, 1, 0.5e-10, 0).IsEmpty());
    EXPECT_TRUE(QlRect2D(0, 10, 10, 0) == QlRect2D(0, 10, 10 + 1e-10, 0));

    QlRect2D g(0, 10, 10, 0);
    g.Inflate(1, 2, 3, 4);
    ExpectRect(g, -1, 12, 13, -4);
    g.Deflate(1, 2, 3, 4);
    ExpectRect(g, 0, 10, 10, 0);
    // A negative y moves the rectangle down, because y grows upwards: top goes from 10 to 9 and
    // bottom from 0 to -1.
    g.Offset(QlSize2D(1, -1));
    ExpectRect(g, 1, 9, 11, -1);

    QlRect2D n(10, 0, 0, 10);
    n.Normalize();
    ExpectRect(n, 0, 10, 10, 0);
    // Normalize reorders sides but cannot repair them, so an unset rectangle stays invalid.
    QlRect2D bad;
    bad.Normalize();
    EXPECT_FALSE(bad.IsValid());
}

TEST(RectTest, PtInRectWithinBand)
{
    // The band widens the rectangle on each edge: x = 10 + 0.5e-10 is still inside, 10 + 2e-10 is
    // not.
    const QlRect2D r(0, 10, 10, 0);
    struct Case {
        QlPoint2D p;
        bool inside;
    } cases[] = {
        {{10 + 0.5e-10, 5}, true}, {{10 + 2e-10, 5}, false}, {{0, 0}, true},
        {{-0.5e-10, 10 + 0.5e-10}, true}, {{5, -2e-10}, false}, {{5, 5}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.PtInRect(c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(RectTest, ContainsWithinsAndIntersect)
{
    const QlRect2D r(0, 10, 10, 0);
    EXPECT_TRUE(r.Contains(QlRect2D(0, 10, 10, 0)));
    EXPECT_TRUE(r.Contains(QlRect2D(1, 9, 9, 1)));
    EXPECT_FALSE(r.Contains(QlRect2D(-1, 9, 9, 1)));
    EXPECT_TRUE(QlRect2D(1, 9, 9, 1).Withins(r));
    EXPECT_FALSE(r.Withins(QlRect2D(1, 9, 9, 1)));

    EXPECT_TRUE(r.IsIntersect(QlRect2D(10, 20, 20, 10)));
    EXPECT_FALSE(r.IsIntersect(QlRect2D(11, 20, 20, 11)));
    EXPECT_FALSE(r.IsIntersect(QlRect2D()));
    EXPECT_FALSE(QlRect2D().IsIntersect(r));

    QlRect2D a(0, 10, 10, 0);
    // Touching corners count as an intersection, with a result of zero width and height at (10,
    // 10).
    EXPECT_TRUE(a.IntersectRect(QlRect2D(10, 20, 20, 10)));
    ExpectRect(a, 10, 10, 10, 10);
    QlRect2D b(0, 10, 10, 0);
    // On failure the target keeps its old sides, so the return value must be checked before they
    // are used as an overlap.
    EXPECT_FALSE(b.IntersectRect(QlRect2D(11, 20, 20, 11)));
    ExpectRect(b, 0, 10, 10, 0);
    QlRect2D c(0, 0, 0, 0);
    EXPECT_TRUE(c.IntersectRect(QlRect2D(0, 10, 10, 0), QlRect2D(5, 15, 15, 5)));
    ExpectRect(c, 5, 10, 10, 5);
    EXPECT_FALSE(c.IntersectRect(QlRect2D(0, 10, 10, 0), QlRect2D()));
    ExpectRect(c, 5, 10, 10, 5);
}

TEST(RectTest, Union)
{
    QlRect2D r;
    // An invalid rectangle is neutral in a union, as target or as argument, so a default one can
    // start an accumulation.
    r.Union(QlRect2D(0, 10, 10, 0));
    ExpectRect(r, 0, 10, 10, 0);
    r.Union(QlRect2D());
    ExpectRect(r, 0, 10, 10, 0);
    r.Union(QlRect2D(-5, 5, 5, -5));
    ExpectRect(r, -5, 10, 10, -5);
    r.Union(QlPoint2D(20, 30));
    ExpectRect(r, -5, 30, 20, -5);

    // Union with a point does not test validity: +infinity top and right stay.
    QlRect2D d;
    d.Union(QlPoint2D(1, 2));
    // Left and bottom take the minimum, so 1 and 2 replace infinity, while top and right take the
    // maximum, which infinity wins.
    EXPECT_EQ(d.left, 1);
    EXPECT_EQ(d.bottom, 2);
    EXPECT_TRUE(std::isinf(d.top));
    EXPECT_TRUE(std::isinf(d.right));
}

TEST(RectTest, UnionRotate)
{
    QlRect2D r(0, 1, 2, 0);
    // The result is the box around the rotated corners alone: (2, 1) turns to (-1, 2), and the old
    // right side 2 is gone.
    r.UnionRotate(QlPoint2D(0, 0), M_PI / 2);
    ExpectRect(r, -1, 2, 0, 0);
    QlRect2D s(0, 2, 2, 0);
    s.UnionRotate(QlPoint2D(1, 1), M_PI / 4);
    // The square turns about its own centre, so each side ends half a diagonal, sqrt(2), from 1.
    ExpectRect(s, 1 - std::sqrt(2.0), 1 + std::sqrt(2.0), 1 + std::sqrt(2.0), 1 - std::sqrt(2.0));
}

TEST(RectTest, UnsignedRectangle)
{
    const QlRectUInt r(5, 1, 2, 9);
    // The smaller side is subtracted from the larger, 5 - 2 = 3, since 2 - 5 would wrap around in
    // unsigned arithmetic.
    EXPECT_EQ(r.Width(), 3u);
    EXPECT_EQ(r.Height(), 8u);
    QlRectUInt e;
    EXPECT_TRUE(e.IsRectNull());
    EXPECT_TRUE(e.IsRectEmpty());
    EXPECT_TRUE(QlRectUInt(0, 10, 10, 0).IsIntersect(QlRectUInt(10, 20, 20, 10)));
    EXPECT_FALSE(QlRectUInt(0, 10, 10, 0).IsIntersect(QlRectUInt(11, 20, 20, 11)));
    EXPECT_TRUE(QlRectUInt(0, 10, 10, 0).Contain(QlRectUInt(1, 9, 9, 1)));
    EXPECT_FALSE(QlRectUInt(0, 10, 10, 0).Contain(QlRectUInt(1, 11, 9, 1)));

    QlRectUInt u;
    EXPECT_TRUE(u.UnionRect(QlRectUInt(), QlRectUInt(1, 2, 3, 4)));
    EXPECT_EQ(u, QlRectUInt(1, 2, 3, 4));
    u.UnionRect(QlRectUInt(1, 2, 3, 4), QlRectUInt());
    EXPECT_EQ(u, QlRectUInt(1, 2, 3, 4));
    // a oriented top < bottom: top takes the least y.
    u.UnionRect(QlRectUInt(1, 2, 3, 4), QlRectUInt(0, 9, 5, 1));
    // The first operand alone decides the orientation: the second has top 9 and bottom 1, yet the
    // result has top 1 and bottom 9.
    EXPECT_EQ(u, QlRectUInt(0, 1, 5, 9));
    // a oriented top > bottom: top takes the greatest y.
    u.UnionRect(QlRectUInt(1, 4, 3, 2), QlRectUInt(0, 9, 5, 1));
    EXPECT_EQ(u, QlRectUInt(0, 9, 5, 1));
    u.SetNULL();
    EXPECT_TRUE(u.IsRectNull());
}

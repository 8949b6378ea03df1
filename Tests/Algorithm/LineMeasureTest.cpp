/*
 * Checks the measuring and constructing functions of QlOpLines against small figures whose answers
 * can be worked out by hand. A line is passed as a point array with a count; a multi-part line
 * adds an array of part counts, its points stored back to back. The tests share no state and can
 * run in any order. Degenerate input sits beside the normal cases because the fallback differs
 * between functions: 0, -1 or an input point.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Algorithm/QlOpLines.h"

using namespace Qel;

TEST(LineMeasure, Length)
{
    const QlPoint2D line[] = {{0, 0}, {3, 4}, {3, 8}};
    EXPECT_DOUBLE_EQ(QlOpLines::Length(line, 3), 9);
    EXPECT_EQ(QlOpLines::Length(line, 1), 0);
    EXPECT_EQ(QlOpLines::Length(nullptr, 3), 0);
}

TEST(LineMeasure, Distances)
{
    const QlPoint2D a[] = {{0, 0}, {1, 0}};
    const QlPoint2D b[] = {{0, 5}, {4, 5}};
    // The farthest pair is (0, 0) and (4, 5), giving sqrt(16 + 25); the other diagonal gives
    // sqrt(26).
    EXPECT_DOUBLE_EQ(QlOpLines::MaxDistance(a[0], a[1], b[0], b[1]), std::sqrt(41.0));
    EXPECT_DOUBLE_EQ(QlOpLines::MaxDistance(a, 2, b, 2), std::sqrt(41.0));
    const int one[] = {2};
    EXPECT_DOUBLE_EQ(QlOpLines::MaxDistance(a, one, 1, b, one, 1), std::sqrt(41.0));
    EXPECT_EQ(QlOpLines::MaxDistance(a, 1, b, 2), 0);

    const QlPoint2D c[] = {{0, 2}, {1, 2}};
    EXPECT_DOUBLE_EQ(QlOpLines::MinDistance(a[0], a[1], c[0], c[1]), 2);
    EXPECT_EQ(QlOpLines::MinDistance(a[0], a[1], QlPoint2D(1, 0), QlPoint2D(1, 1)), 0);
    EXPECT_DOUBLE_EQ(QlOpLines::MinDistance(a, 2, c, 2), 2);
    EXPECT_EQ(QlOpLines::MinDistance(a, 1, c, 2), 0);
    const QlPoint2D parts[] = {{0, 9}, {1, 9}, {0, 3}, {1, 3}};
    const int counts[] = {2, 2};
    // The second part, at y = 3, is the nearer one, so a search that stopped after the first would
    // give 9.
    EXPECT_DOUBLE_EQ(QlOpLines::MinDistance(a, one, 1, parts, counts, 2), 3);
    EXPECT_DOUBLE_EQ(QlOpLines::MinDistance(a[0], a[1], parts, counts, 2), 3);
    EXPECT_EQ(QlOpLines::MinDistance(a[0], a[1], parts, counts, 0), -1);
    const int singles[] = {1, 1};
    // One-point parts hold no segment, so the multi-part form answers -1, whereas the single-line
    // form above answers 0 for a one-point line.
    EXPECT_EQ(QlOpLines::MinDistance(a[0], a[1], parts, singles, 2), -1);
    const QlPoint2D touching[] = {{5, 5}, {6, 5}, {0.5, -1}, {0.5, 1}};
    EXPECT_EQ(QlOpLines::MinDistance(a[0], a[1], touching, counts, 2), 0);
}

TEST(LineMeasure, FindPoint)
{
    // The line is 20 long: 15 lands 5 up the second segment, 25 runs 5 past the end along the last
    // segment, and -5 runs back from the start against the first.
    const QlPoint2D line[] = {{0, 0}, {10, 0}, {10, 10}};
    struct Case {
        double d;
        QlPoint2D want, wantByDistance;
    } cases[] = {
        {15, {10, 5}, {10, 5}}, {25, {10, 15}, {10, 15}}, {-5, {-5, 0}, {-5, 0}},
        {10, {10, 0}, {10, 0}}, {0, {0, 0}, {0, 0}},      {3, {3, 0}, {3, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QlOpLines::FindPoint(line, 3, c.d), c.want) << c.d;
        EXPECT_EQ(QlOpLines::FindPointOnLineByDistance(line, 3, c.d), c.wantByDistance) << c.d;
    }
    EXPECT_EQ(QlOpLines::FindPoint(nullptr, 3, 1), QlPoint2D(0, 0));
    EXPECT_EQ(QlOpLines::FindPoint(line, 1, 5), line[0]);
    // The angle is in degrees, counterclockwise from the direction of the two points, and the
    // distance starts at the first point. Equal points have no direction, so the next call gets
    // the point itself back.
    EXPECT_EQ(QlOpLines::FindPoint(QlPoint2D(0, 0), QlPoint2D(1, 0), 2, 90), QlPoint2D(0, 2));
    EXPECT_EQ(QlOpLines::FindPoint(QlPoint2D(1, 1), QlPoint2D(1, 1), 2, 90), QlPoint2D(1, 1));
    EXPECT_EQ(QlOpLines::FindPoint(QlPoint2D(0, 0), QlPoint2D(4, 0), 6), QlPoint2D(6, 0));
    EXPECT_EQ(QlOpLines::FindPointOnLineByRatio(QlPoint2D(0, 0), QlPoint2D(4, 2), 0.25), QlPoint2D(1, 0.5));
    EXPECT_EQ(QlOpLines::FindPointOnLineByDistance(QlPoint2D(0, 0), QlPoint2D(0, 2), -1), QlPoint2D(0, -1));
}

TEST(LineMeasure, BisectorAndOffset)
{
    EXPECT_EQ(QlOpLines::FindBisectorPoint({-1, 0}, {0, 0}, {1, 0}, 1), QlPoint2D(0, 1));
    // Travel goes up, then right. The result lies 1 to the left of both lines, on x = -1 and y =
    // 1, so it is sqrt(2) from the corner, not 1.
    const QlPoint2D corner = QlOpLines::FindBisectorPoint({0, -1}, {0, 0}, {1, 0}, 1);
    EXPECT_EQ(corner, QlPoint2D(-1, 1));
    QlPoint2D a, b;
    EXPECT_TRUE(QlOpLines::Parallel(QlPoint2D(0, 0), QlPoint2D(10, 0), 2, a, b));
    EXPECT_EQ(a, QlPoint2D(0, 2));
    EXPECT_EQ(b, QlPoint2D(10, 2));
    EXPECT_TRUE(QlOpLines::Parallel(QlPoint2D(0, 0), QlPoint2D(10, 0), -2, a, b));
    EXPECT_EQ(a, QlPoint2D(0, -2));
    EXPECT_EQ(b, QlPoint2D(10, -2));
    // A zero-length segment has no normal; the call still returns true and hands the point back
    // unshifted.
    EXPECT_TRUE(QlOpLines::Parallel(QlPoint2D(3, 3), QlPoint2D(3, 3), 2, a, b));
    EXPECT_EQ(a, QlPoint2D(3, 3));
}

TEST(LineMeasure, UnionMatchLine)
{
    // The union spans the lowest to the highest end whichever segment starts
    // first, in both orders and when one segment lies within the other.
    struct Case {
        QlPoint2D a, b, c, d, first, last;
    };
    const Case cases[] = {
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, {0, 0}, {3, 0}},
        {{1, 0}, {3, 0}, {0, 0}, {2, 0}, {0, 0}, {3, 0}},  // CD starts below AB
        {{3, 0}, {1, 0}, {2, 0}, {0, 0}, {0, 0}, {3, 0}},
        {{0, 0}, {5, 0}, {1, 0}, {2, 0}, {0, 0}, {5, 0}},  // CD within AB
        {{1, 0}, {2, 0}, {0, 0}, {5, 0}, {0, 0}, {5, 0}},  // AB within CD
        {{0, 4}, {0, 1}, {0, 2}, {0, 6}, {0, 1}, {0, 6}},  // vertical: ordered by y
        {{0, 2}, {0, 6}, {0, 4}, {0, 1}, {0, 1}, {0, 6}},
        {{1, 1}, {3, 3}, {0, 0}, {2, 2}, {0, 0}, {3, 3}},
    };
    for (const Case& c : cases) {
        QlPoint2D first, last;
        ASSERT_TRUE(QlOpLines::UnionMatchLine(c.a, c.b, c.c, c.d, first, last));
        EXPECT_EQ(first, c.first) << c.a.x << "," << c.a.y << " " << c.c.x << "," << c.c.y;
        EXPECT_EQ(last, c.last) << c.a.x << "," << c.a.y << " " << c.c.x << "," << c.c.y;
    }
    QlPoint2D first, last;
    // Collinear segments that share just an end point have no common stretch, so there is no
    // union.
    EXPECT_FALSE(QlOpLines::UnionMatchLine({0, 0}, {1, 0}, {1, 0}, {2, 0}, first, last));
}

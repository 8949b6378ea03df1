/*
 * Checks the yes-or-no questions about points, lines and polylines in QlRelPointLine and
 * QlRelPoints. The questions differ in how exact they are: side tests have no tolerance, some have
 * a small fixed band, and others take a distance from the caller. They also differ in reach, as
 * some treat two points as an infinite line and others as a segment, and the inputs are chosen to
 * tell these apart. Null pointers and polylines with too few points are covered next to the normal
 * cases.
 */
#include <gtest/gtest.h>

#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPoints.h"

using namespace Qel;

TEST(PointLinePredicate, SidesAreExact)
{
    // A to B runs along +x, so left is positive y.
    const QlPoint2D A(0, 0), B(10, 0);
    EXPECT_FALSE(QlRelPointLine::IsLeft(QlPoint2D(5, 0), A, B));
    EXPECT_FALSE(QlRelPointLine::IsRight(QlPoint2D(5, 0), A, B));
    EXPECT_EQ(QlRelPointLine::PntMatchLine(QlPoint2D(5, 0), A, B), 0);
    // An offset of 1e-12 already decides the side; only an exact zero counts as on the line.
    EXPECT_TRUE(QlRelPointLine::IsLeft(QlPoint2D(5, 1e-12), A, B));
    EXPECT_EQ(QlRelPointLine::PntMatchLine(QlPoint2D(5, 1e-12), A, B), 1);
    EXPECT_TRUE(QlRelPointLine::IsRight(QlPoint2D(5, -1), A, B));
    EXPECT_EQ(QlRelPointLine::PntMatchLine(QlPoint2D(5, -1), A, B), -1);
    EXPECT_TRUE(QlRelPoints::IsCounterClockwise(QlPoint2D(0, 1), A, B));
}

TEST(PointLinePredicate, OnLine)
{
    const QlPoint2D A(0, 0);
    // Three equal points give no line to be on, so the answer is false, while IsOnSameLine below
    // accepts a repeated point because two distinct points always share a line.
    EXPECT_FALSE(QlRelPointLine::IsOnLine(A, A, A));
    EXPECT_TRUE(QlRelPoints::IsOnSameLine(A, A, QlPoint2D(3, 4)));
    // The line is almost vertical and at y = 5 has x = 5e-11. The point at x = 0 is 5e-11 away and
    // accepted; the one at 2e-10 is 1.5e-10 away and refused. Both lie beyond the second point, so
    // the line is infinite.
    EXPECT_TRUE(QlRelPointLine::IsOnLine(QlPoint2D(0, 5 + 0.5e-10), A, QlPoint2D(1e-11, 1)));
    EXPECT_FALSE(QlRelPointLine::IsOnLine(QlPoint2D(2e-10, 5), A, QlPoint2D(1e-11, 1)));
    EXPECT_TRUE(QlRelPointLine::IsOnLine(QlPoint2D(3, 3), A, QlPoint2D(1, 1)));
    EXPECT_FALSE(QlRelPointLine::IsOnLine(QlPoint2D(3, 3.001), A, QlPoint2D(1, 1)));
    EXPECT_TRUE(QlRelPoints::IsOnSameLine(QlPoint2D(3, 3), A, QlPoint2D(1, 1)));
}

TEST(PointLinePredicate, OnPolyline)
{
    const QlPoint2D line[] = {{0, 0}, {10, 0}, {10, 10}};
    // The fixed band ends somewhere between 1.5e-10 and 2.5e-10.
    EXPECT_TRUE(QlRelPointLine::IsOnPolyline(QlPoint2D(5, 1.5e-10), line, 3));
    EXPECT_FALSE(QlRelPointLine::IsOnPolyline(QlPoint2D(5, 2.5e-10), line, 3));
    EXPECT_TRUE(QlRelPointLine::IsOnPolyline(QlPoint2D(10, 5), line, 3));
    EXPECT_FALSE(QlRelPointLine::IsOnPolyline(QlPoint2D(5, 0), line, 1));
    EXPECT_FALSE(QlRelPointLine::IsOnPolyline(QlPoint2D(5, 0), nullptr, 3));
    const QlPoint2D parts[] = {{0, 0}, {1, 0}, {5, 5}, {6, 5}};
    const int counts[] = {2, 2};
    EXPECT_TRUE(QlRelPointLine::IsOnPolyline(QlPoint2D(5.5, 5), parts, counts, 2));
    // (3,2.5) is the middle of the gap between (1,0) and (5,5), where an edge would run if the
    // counts were ignored.
    EXPECT_FALSE(QlRelPointLine::IsOnPolyline(QlPoint2D(3, 2.5), parts, counts, 2));  // parts are not joined
    EXPECT_FALSE(QlRelPointLine::IsOnPolyline(QlPoint2D(5.5, 5), parts, counts, 0));
}

TEST(PointLinePredicate, SameSide)
{
    const QlPoint2D A(0, 0), B(10, 0);
    struct Case {
        QlPoint2D p1, p2;
        // 0: both points on the line, 1: same side, 2: opposite sides, 3: exactly one on the line.
        unsigned int want;
    } cases[] = {
        {{1, 1}, {2, 3}, 1}, {{1, 1}, {2, -3}, 2}, {{1, 0}, {2, -3}, 3}, {{1, 0}, {5, 0}, 0}, {{1, -1}, {2, -3}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QlRelPointLine::IsOnSameSide(c.p1, c.p2, A, B), c.want) << c.p1.x << "," << c.p1.y;
    // The band applies to the unnormalised value: for a long segment it is narrower.
    EXPECT_EQ(QlRelPointLine::IsOnSameSide(QlPoint2D(1, 1e-11), QlPoint2D(2, 0), A, B), 0u);
    // The compared value is the offset times the segment length: 10 * 1e-11 = 1e-10 still counts
    // as zero, but 1e6 * 1e-11 = 1e-5 does not.
    EXPECT_EQ(QlRelPointLine::IsOnSameSide(QlPoint2D(1, 1e-11), QlPoint2D(2, 0), A, QlPoint2D(1e6, 0)), 3u);
}

TEST(PointLinePredicate, NearToSegment)
{
    const QlPoint2D A(0, 0), B(10, 0);
    // Returns the position of the nearest point along the segment, from 0 at A to 1 at B, or -1
    // when the distance is too large. As 0 is a valid hit, test the result against -1 and not for
    // truth.
    EXPECT_DOUBLE_EQ(QlRelPointLine::NearToLineSegment(QlPoint2D(5, 0.1), A, B, 0.2), 0.5);
    EXPECT_EQ(QlRelPointLine::NearToLineSegment(QlPoint2D(5, 0.1), A, B, 0.05), -1);
    // Beyond an end the position is held at 1 or 0, and the distance is measured to that end.
    EXPECT_EQ(QlRelPointLine::NearToLineSegment(QlPoint2D(10.1, 0), A, B, 0.2), 1);
    EXPECT_EQ(QlRelPointLine::NearToLineSegment(QlPoint2D(-0.1, 0), A, B, 0.2), 0);
    EXPECT_DOUBLE_EQ(QlRelPointLine::NearToLineSegment(QlPoint2D(0.1, 2.5), A, QlPoint2D(0, 10), 0.2), 0.25);
    // A segment of zero length is treated as its single point, at position 0.
    EXPECT_EQ(QlRelPointLine::NearToLineSegment(QlPoint2D(0.1, 0), A, A, 0.2), 0);
    EXPECT_TRUE(QlRelPointLine::IsNearToLineSegment(QlPoint2D(5, 0.1), A, B, 0.2));
    EXPECT_FALSE(QlRelPointLine::IsNearToLineSegment(QlPoint2D(11, 0), A, B, 0.2));
}

TEST(PointLinePredicate, NearToPolyline)
{
    // A zigzag between y = 0 and y = 1, long enough for the match to come from a late segment.
    QlPoint2D line[12];
    for (int i = 0; i < 12; ++i)
        line[i] = QlPoint2D(i, (i % 2) * 1.0);
    // Segment 9 passes through (9.5,0.5), so the point is about 0.035 away from it.
    EXPECT_TRUE(QlRelPointLine::IsNearToPolyline(QlPoint2D(9.5, 0.55), line, 12, 0.1));   // segment 9
    EXPECT_TRUE(QlRelPointLine::IsNearToPolyline(QlPoint2D(11.05, 1), line, 12, 0.1));    // last point
    EXPECT_FALSE(QlRelPointLine::IsNearToPolyline(QlPoint2D(5, 3), line, 12, 0.1));
    EXPECT_TRUE(QlRelPointLine::IsNearToPolyline(QlPoint2D(0.5, 0.5), line, 12, 0));      // on it
    EXPECT_FALSE(QlRelPointLine::IsNearToPolyline(QlPoint2D(0.5, 0.5), line, 1, 1));
}

TEST(PointLinePredicate, PointOnLine)
{
    // The point is far past (1,0), so the segment is extended to a line here. The distance must be
    // less than the tolerance: exactly 0.1 is refused in the next check.
    EXPECT_TRUE(QlRelPointLine::IsPointOnLine(QlPoint2D(50, 0.05), QlPoint2D(0, 0), QlPoint2D(1, 0), 0.1));
    EXPECT_FALSE(QlRelPointLine::IsPointOnLine(QlPoint2D(50, 0.1), QlPoint2D(0, 0), QlPoint2D(1, 0), 0.1));
    QlPoint2D two[] = {{0, 0}, {1, 0}};
    EXPECT_TRUE(QlRelPointLine::IsPointOnLine(QlPoint2D(5, 0), two, 2, 1e-6));
    QlPoint2D three[] = {{0, 0}, {1, 0}, {2, 0}};
    // With several segments, the first still extends backwards beyond its start.
    EXPECT_TRUE(QlRelPointLine::IsPointOnLine(QlPoint2D(-3, 0), three, 3, 1e-6));
    QlPoint2D bend[] = {{0, 0}, {1, 0}, {1, 1}};
    // (3,0) is on the first segment's extension past the bend, but 2 away from the polyline and
    // from the line x = 1 that the last segment extends along.
    EXPECT_FALSE(QlRelPointLine::IsPointOnLine(QlPoint2D(3, 0), bend, 3, 0.5));  // inner ends do not extend
    EXPECT_TRUE(QlRelPointLine::IsPointOnLine(QlPoint2D(1, 5), bend, 3, 0.5));
    QlPoint2D one[] = {{0, 0}};
    // A single point is compared by plain distance, and here a distance equal to the tolerance is
    // accepted.
    EXPECT_TRUE(QlRelPointLine::IsPointOnLine(QlPoint2D(0.5, 0), one, 1, 0.5));
    EXPECT_FALSE(QlRelPointLine::IsPointOnLine(QlPoint2D(0.6, 0), one, 1, 0.5));
    EXPECT_FALSE(QlRelPointLine::IsPointOnLine(QlPoint2D(0, 0), nullptr, 1, 0.5));
}

TEST(PointLinePredicate, LeftOfPolyline)
{
    const QlPoint2D line[] = {{0, 0}, {2, 0}, {2, -2}};
    // The same points in reverse order, which swaps left and right. A point on the line is left of
    // neither.
    const QlPoint2D back[] = {{2, -2}, {2, 0}, {0, 0}};
    EXPECT_TRUE(QlRelPointLine::IsLeft(QlPoint2D(1, 1), line, 3));
    EXPECT_FALSE(QlRelPointLine::IsLeft(QlPoint2D(1, 1), back, 3));
    EXPECT_FALSE(QlRelPointLine::IsLeft(QlPoint2D(1, 0), line, 3));
    EXPECT_FALSE(QlRelPointLine::IsLeft(QlPoint2D(1, 0), back, 3));
    // The last segment runs downwards, so its left is the side of greater x.
    EXPECT_TRUE(QlRelPointLine::IsLeft(QlPoint2D(3, -3), line, 3));  // nearest the last vertex
    EXPECT_FALSE(QlRelPointLine::IsLeft(QlPoint2D(1, 1), line, 1));
}

TEST(PointPredicate, ExtentsAndCommonPoints)
{
    const QlPoint2D a[] = {{0, 0}, {1, 1}};
    const QlPoint2D b[] = {{1, 1}, {2, 3}};
    const QlPoint2D c[] = {{1.5, 0}, {2, 0.5}};
    // The extents share only the corner (1,1), and touching counts as overlap.
    EXPECT_TRUE(QlRelPoints::IsExtentOverlap(a, 2, b, 2));  // touching corners
    EXPECT_FALSE(QlRelPoints::IsExtentOverlap(a, 2, c, 2));
    EXPECT_FALSE(QlRelPoints::IsExtentOverlap(a, 0, b, 2));
    EXPECT_TRUE(QlRelPoints::IsCommonPoint(a, 2, b, 2));
    EXPECT_FALSE(QlRelPoints::IsCommonPoint(a, 2, c, 2));
    EXPECT_FALSE(QlRelPoints::IsCommonPoint(nullptr, 2, b, 2));
}

TEST(PointPredicate, SameCircle)
{
    // The perpendicular bisectors of the two parallel sides coincide, so intersecting them gives
    // no centre, although (2,1) is equally far from all four points.
    EXPECT_TRUE(QlRelPoints::IsOnSameCircle({0, 0}, {4, 0}, {4, 2}, {0, 2}));  // parallel chords
    // The first three points fix the centre (0.5,0.5) and squared radius 0.5; (2,2) is at squared
    // distance 4.5.
    EXPECT_FALSE(QlRelPoints::IsOnSameCircle({0, 0}, {1, 0}, {0, 1}, {2, 2}));
    EXPECT_TRUE(QlRelPoints::IsOnSameCircle({1, 0}, {0, 1}, {-1, 0}, {0, -1}));
    // Repeated points count once. Two distinct points always share a circle, three distinct
    // collinear ones never do, and three others always do.
    EXPECT_TRUE(QlRelPoints::IsOnSameCircle({1, 0}, {0, 1}, {1, 0}, {0, 1}));   // two distinct points
    EXPECT_FALSE(QlRelPoints::IsOnSameCircle({0, 0}, {1, 1}, {2, 2}, {1, 1}));  // three collinear
    EXPECT_TRUE(QlRelPoints::IsOnSameCircle({0, 0}, {1, 1}, {2, 0}, {1, 1}));
}

/*
 * Checks the building blocks beneath the intersection code: the settable tolerance, projection and
 * distance of a point, the cross product, and the yes/no relations between points and lines. Much
 * of it fixes the answers for zero-length segments, which differ between the functions and are
 * easy to change by accident. Another recurring point is whether a limit itself counts as inside.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Algorithm/QlEpsilon.h"
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPointLine.h"
#include "Algorithm/QlRelLines.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPoints.h"

using namespace Qel;

TEST(SegmentPrimitiveTest, SettableTolerance)
{
    const double before = QlGetEPSILON();
    EXPECT_EQ(before, 1e-10);
    // Values that are not positive are ignored and the old tolerance stays, so no error is
    // returned to check.
    QlSetEPSILON(0);
    EXPECT_EQ(QlGetEPSILON(), before);
    QlSetEPSILON(-1);
    EXPECT_EQ(QlGetEPSILON(), before);
    QlSetEPSILON(1e-6);
    EXPECT_EQ(QlGetEPSILON(), 1e-6);
    // The setting would otherwise carry over into the tests that run next.
    QlSetEPSILON(before);
}

TEST(SegmentPrimitiveTest, ProjectPoint)
{
    EXPECT_EQ(QlOpPointLine::ProjectPoint(QlPoint2D(3, 5), QlPoint2D(0, 0), QlPoint2D(10, 0)), QlPoint2D(3, 0));
    EXPECT_EQ(QlOpPointLine::ProjectPoint(QlPoint2D(0, 2), QlPoint2D(0, 0), QlPoint2D(2, 2)), QlPoint2D(1, 1));
    // The foot is not clamped to the segment: x = -4 lies before its start. With two equal points,
    // as in the next call, that point is the foot.
    EXPECT_EQ(QlOpPointLine::ProjectPoint(QlPoint2D(-4, 5), QlPoint2D(0, 0), QlPoint2D(1, 0)), QlPoint2D(-4, 0));
    EXPECT_EQ(QlOpPointLine::ProjectPoint(QlPoint2D(3, 5), QlPoint2D(1, 1), QlPoint2D(1, 1)), QlPoint2D(1, 1));
}

TEST(SegmentPrimitiveTest, DistanceToSegment)
{
    // Where the foot falls outside, the nearer end counts: from (2, 1) to (1, 0) is sqrt(2), not
    // the height 1 above the line.
    struct Case {
        QlPoint2D p, a, b;
        double d;
    } cases[] = {
        {{5, 5}, {0, 0}, {0, 0}, std::sqrt(50.0)},
        {{2, 1}, {0, 0}, {1, 0}, std::sqrt(2.0)},
        {{-1, 0}, {0, 0}, {1, 0}, 1},
        {{0.5, 3}, {0, 0}, {1, 0}, 3},
        {{0.5, 0}, {0, 0}, {1, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(QlOpPointLine::DistanceToSegment(c.p, c.a, c.b), c.d, 1e-12) << c.p.x << "," << c.p.y;
}

TEST(SegmentPrimitiveTest, XMultiply)
{
    // The value is the cross product of B - A and D - C: (1, 0) and (0, 2) give 1 * 2 - 0 * 0 = 2.
    // Swapping the directions changes the sign.
    EXPECT_EQ(QlOpLines::XMultiply(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(5, 5), QlPoint2D(5, 7)), 2);
    EXPECT_EQ(QlOpLines::XMultiply(QlPoint2D(0, 0), QlPoint2D(0, 1), QlPoint2D(0, 0), QlPoint2D(1, 0)), -1);
}

TEST(SegmentPrimitiveTest, PointPredicates)
{
    EXPECT_TRUE(QlRelPoints::EQ(QlPoint2D(1, 1), QlPoint2D(1.05, 1), 0.1));
    // The comparison is strict, so a tolerance of 0 rejects even identical points.
    EXPECT_FALSE(QlRelPoints::EQ(QlPoint2D(1, 1), QlPoint2D(1, 1), 0));

    const QlPoint2D A(0, 0), B(10, 0);
    // A foot exactly on an end counts here but not in the interior form. A zero-length segment is
    // accepted by both.
    EXPECT_TRUE(QlRelPointLine::IsProjectOnLineSegment(QlPoint2D(0, 5), A, B));
    EXPECT_FALSE(QlRelPointLine::IsProjectOnLineSegment(QlPoint2D(-1, 5), A, B));
    EXPECT_TRUE(QlRelPointLine::IsProjectOnLineSegment(QlPoint2D(10, -5), A, B));
    EXPECT_TRUE(QlRelPointLine::IsProjectOnLineSegment(QlPoint2D(-1, 5), A, A));
    EXPECT_FALSE(QlRelPointLine::IsProjectOnLineSegmentInterior(QlPoint2D(0, 5), A, B));
    EXPECT_FALSE(QlRelPointLine::IsProjectOnLineSegmentInterior(QlPoint2D(10, 5), A, B));
    EXPECT_TRUE(QlRelPointLine::IsProjectOnLineSegmentInterior(QlPoint2D(5, 5), A, B));
    EXPECT_TRUE(QlRelPointLine::IsProjectOnLineSegmentInterior(QlPoint2D(-1, 5), A, A));

    EXPECT_TRUE(QlRelPointLine::IsOnLineSegment(QlPoint2D(5, 0.5), A, B, 0.5));  // d == tolerance
    EXPECT_TRUE(QlRelPointLine::IsOnLineSegment(QlPoint2D(5, 0.4), A, B, 0.5));
    EXPECT_FALSE(QlRelPointLine::IsOnLineSegment(QlPoint2D(5, 0.6), A, B, 0.5));
    EXPECT_TRUE(QlRelPointLine::IsOnLineSegment(QlPoint2D(5, 0), A, B, 1e-10));
    // The point lies on the line but 1 past B, so distance to the line alone is not enough.
    EXPECT_FALSE(QlRelPointLine::IsOnLineSegment(QlPoint2D(11, 0), A, B, 0.5));
}

TEST(SegmentPrimitiveTest, LinePredicates)
{
    const QlPoint2D o(0, 0), x(1, 0), y(0, 1);
    // Opposite directions count as parallel, but a zero-length segment is neither parallel nor
    // perpendicular to another.
    EXPECT_TRUE(QlRelLines::IsParallel(o, x, QlPoint2D(0, 5), QlPoint2D(-3, 5)));
    EXPECT_TRUE(QlRelLines::IsParallel(o, x, QlPoint2D(2, 0), QlPoint2D(3, 0)));  // collinear
    EXPECT_FALSE(QlRelLines::IsParallel(o, x, o, y));
    EXPECT_FALSE(QlRelLines::IsParallel(o, o, o, y));

    EXPECT_TRUE(QlRelLines::IsPerpendicular(o, x, QlPoint2D(5, 5), QlPoint2D(5, 9)));
    EXPECT_TRUE(QlRelLines::IsPerpendicular(o, QlPoint2D(1, 1), o, QlPoint2D(1, -1)));
    EXPECT_FALSE(QlRelLines::IsPerpendicular(o, x, o, QlPoint2D(1, 1)));
    EXPECT_FALSE(QlRelLines::IsPerpendicular(o, x, y, y));

    // Only directions matter. (1, 0) goes with (1, 1) but not with (0, 1), so the two positive
    // axes belong to different quadrants.
    struct Case {
        QlPoint2D b, d;
        bool same;
    } cases[] = {
        {{1, 0}, {2, 0}, true},  {{1, 0}, {-2, 0}, false}, {{1, 1}, {2, 3}, true},
        {{1, 1}, {-1, 1}, false}, {{1, 0}, {0, 1}, false},  {{1, 0}, {1, 1}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QlRelLines::IsSameQuadrant(o, c.b, o, c.d) != 0, c.same) << c.b.x << "," << c.b.y << " " << c.d.x << "," << c.d.y;
}

/*
 * Exercises QlOpPointLine, which relates a point to a line: distances, the nearest vertex, segment
 * or point, and cutting a line at a point. Measuring tests compare returned numbers and output
 * arguments with hand-worked values. Cutting tests compare whole point lists through a shared
 * helper, and a small owner frees the arrays that Break hands out. Several calls return 0 for
 * missing input, so a 0 can mean either contact or nothing to measure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Algorithm/QlOpPointLine.h"

using namespace Qel;

namespace {
// Compares the size first, so the indexing below stays within the array. A failed ASSERT leaves
// this helper alone; the calling test goes on with its next statement.
void ExpectPoints(const QlArray<QlPoint2D>& got, std::initializer_list<QlPoint2D> want)
{
    ASSERT_EQ(got.GetSize(), int(want.size()));
    int i = 0;
    for (const QlPoint2D& p : want) {
        EXPECT_EQ(got[i], p) << "point " << i << ": " << got[i].x << "," << got[i].y;
        ++i;
    }
}

// Owns the arrays that Break allocates and adds to the list. The destructor also runs when an
// ASSERT leaves the test early, so the pieces are freed on that path too.
struct Pieces {
    QlArray<QlArray<QlPoint2D>*> list;
    ~Pieces()
    {
        for (QlArray<QlPoint2D>* p : list)
            delete p;
    }
};

// An L of two unit segments, right and then up: segment 0 lies on y = 0 and segment 1 on x = 1.
const QlPoint2D kL[] = {{0, 0}, {1, 0}, {1, 1}};
}  // namespace

TEST(OpPointLineTest, LineMeasures)
{
    const QlPoint2D A(0, 0), B(10, 0);
    // The line through A and B is unbounded here: (20, 3) lies past B and still gives 3² = 9. When
    // both points are equal, the distance to that point is used, 3² + 4² = 25.
    EXPECT_EQ(QlOpPointLine::DistanceToLineSquare(QlPoint2D(20, 3), A, B), 9);
    EXPECT_EQ(QlOpPointLine::DistanceToLineSquare(QlPoint2D(3, 4), A, A), 25);
    EXPECT_EQ(QlOpPointLine::DistanceToLine(QlPoint2D(-20, -3), A, B), 3);
    EXPECT_EQ(QlOpPointLine::MaxDistance(QlPoint2D(0, 0), QlPoint2D(3, 4), QlPoint2D(1, 0)), 5);
    EXPECT_EQ(QlOpPointLine::MaxDistance(QlPoint2D(0, 0), QlPoint2D(3, 4), QlPoint2D(3, 4)), 5);

    struct Case {
        QlPoint2D a, b, p;
        // Here the segment is bounded, and along is the distance from a to the nearest point, held
        // between 0 and the length. For (13, 4) the nearest point is b, so d is 5 and along is 10.
        double d, along;
    } cases[] = {
        {{0, 0}, {10, 0}, {4, 3}, 3, 4},
        {{0, 0}, {10, 0}, {-3, 4}, 5, 0},
        {{0, 0}, {10, 0}, {13, 4}, 5, 10},
        {{2, 2}, {2, 2}, {5, 6}, 5, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1, which no case expects, shows up a call that leaves the output unset.
        double along = -1;
        EXPECT_NEAR(QlOpPointLine::DistPtToLinesect(c.a, c.b, c.p, along), c.d, 1e-12);
        EXPECT_NEAR(along, c.along, 1e-12);
    }

    // Coordinates are angles in radians, and with a radius of 1 an arc is as long as its angle. A
    // point 0.2 above the equator is therefore 0.2 away from a segment on it.
    const double R = 1;
    EXPECT_NEAR(QlOpPointLine::RadianDistPointToLinesect(QlPoint2D(0.5, 0.2), QlPoint2D(0, 0), QlPoint2D(1, 0), R), 0.2,
                1e-12);
    EXPECT_NEAR(QlOpPointLine::RadianDistPointToLinesect(QlPoint2D(-0.3, 0), QlPoint2D(0, 0), QlPoint2D(1, 0), R), 0.3,
                1e-12);
    EXPECT_NEAR(QlOpPointLine::RadianDistPointToLinesect(QlPoint2D(0, 0.1), QlPoint2D(0, 0), QlPoint2D(0, 0), R), 0.1,
                1e-12);
}

TEST(OpPointLineTest, MaxDistanceToPolyline)
{
    EXPECT_EQ(QlOpPointLine::MaxDistance(QlPoint2D(0, 0), kL, 3), std::sqrt(2.0));
    EXPECT_EQ(QlOpPointLine::MaxDistance(QlPoint2D(0, 0), nullptr, 3), 0);
    const QlPoint2D pts[] = {{1, 0}, {3, 4}, {0, 2}};
    // The farthest point, (3, 4), is in the second part, so the maximum has to carry across parts.
    const int parts[] = {1, 2};
    EXPECT_EQ(QlOpPointLine::MaxDistance(QlPoint2D(0, 0), pts, parts, 2), 5);
    EXPECT_EQ(QlOpPointLine::MaxDistance(QlPoint2D(0, 0), pts, parts, 0), 0);
}

TEST(OpPointLineTest, NearestVertexAndSegment)
{
    int index = 7;
    EXPECT_EQ(QlOpPointLine::MinDistanceToVertex(QlPoint2D(1, 0.4), kL, 3, index, 10), 0.4);
    EXPECT_EQ(index, 1);
    // The last argument is an upper limit. The nearest vertex is 0.4 away, so with 0.3 the limit
    // itself is returned and index becomes -1; callers must check index before treating the result
    // as a distance.
    EXPECT_EQ(QlOpPointLine::MinDistanceToVertex(QlPoint2D(1, 0.4), kL, 3, index, 0.3), 0.3);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(QlOpPointLine::MinDistanceToVertex(QlPoint2D(1, 0.4), nullptr, 3, index, 10), 0);
    EXPECT_EQ(index, -1);

    EXPECT_NEAR(QlOpPointLine::MinDistanceToSegment(QlPoint2D(0.5, 0.25), kL, 3, index, 10), 0.25, 1e-15);
    EXPECT_EQ(index, 0);
    // The index names the segment by its first vertex. Segment 0 is 0.5 away and segment 1 is 0.1
    // away, hence 1.
    EXPECT_NEAR(QlOpPointLine::MinDistanceToSegment(QlPoint2D(0.9, 0.5), kL, 3, index, 10), 0.1, 1e-15);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(QlOpPointLine::MinDistanceToSegment(QlPoint2D(0.9, 0.5), kL, 3, index, 0.05), 0.05);
    EXPECT_EQ(index, -1);
    // Without points the result is 0, not the limit.
    EXPECT_EQ(QlOpPointLine::MinDistanceToSegment(QlPoint2D(5, 5), kL, 0, index, 1), 0);
}

TEST(OpPointLineTest, DistanceToPolyline)
{
    struct Case {
        QlPoint2D p;
        double d;
    } cases[] = {
        {{0.5, 0}, 0}, {{1, 1}, 0}, {{0.5, -2}, 2}, {{3, 1}, 2}, {{-3, -4}, 5}, {{0.9, 0.5}, 0.1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(QlOpPointLine::Distance(c.p, kL, 3), c.d, 1e-12) << c.p.x << "," << c.p.y;
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(0.5, 0), kL, 3), 0);
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(5, 5), nullptr, 3), 0);
    // A one-point line is measured as a point, here sqrt(25 + 25) from the origin.
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(5, 5), kL, 1), std::sqrt(50.0));

    // The parts lie at y = 5, 0 and -3, so the nearest to (3, 1) is the middle one, at distance 1.
    const QlPoint2D pts[] = {{0, 5}, {10, 5}, {0, 0}, {10, 0}, {0, -3}, {10, -3}};
    const int parts[] = {2, 2, 2};
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(3, 1), pts, parts, 3), 1);
    // A distance this small is reported as exactly 0.
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(3, 0.5e-10), pts, parts, 3), 0);
    // A part with no points counts as distance 0 and ends the search.
    const int empty[] = {2, 0, 4};
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(3, 1), pts, empty, 3), 0);
    // A negative count ends the search with 0 just like an empty part, although the first part has
    // already given 4.
    const int negative[] = {2, -2, 2};
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(3, 1), pts, negative, 3), 0);
    EXPECT_EQ(QlOpPointLine::Distance(QlPoint2D(3, 1), pts, parts, 0), 0);
}

TEST(OpPointLineTest, NearestPoint)
{
    QlPoint2D n;
    double d = 0;
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(0.5, 2), kL, 3, n, d));
    EXPECT_EQ(n, QlPoint2D(1, 1));
    EXPECT_NEAR(d, std::sqrt(1.25), 1e-12);
    // Despite its name, the function also finds points inside a segment: the nearest one here is
    // (0.5, 0), which is no vertex.
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(0.5, -2), kL, 3, n, d));
    EXPECT_EQ(n, QlPoint2D(0.5, 0));
    EXPECT_EQ(d, 2);
    // Both ends are sqrt(5) from (2, 2), while the foot of the perpendicular, (0.5, 0.5), is
    // closer.
    const QlPoint2D eq[] = {{0, 1}, {1, 0}};
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(2, 2), eq, 2, n, d));
    EXPECT_EQ(n, QlPoint2D(0.5, 0.5));
    // A repeated vertex is a candidate of its own.
    const QlPoint2D rep[] = {{0, 3}, {0, 3}, {5, 3}};
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(-1, 3), rep, 3, n, d));
    EXPECT_EQ(n, QlPoint2D(0, 3));
    EXPECT_EQ(d, 1);
    const QlPoint2D far[] = {{1, 0}, {2, 0}};
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(0, 0), far, 2, n, d));
    EXPECT_EQ(n, QlPoint2D(1, 0));
    EXPECT_FALSE(QlOpPointLine::NearestPointToVertex(QlPoint2D(0, 0), nullptr, 2, n, d));
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(0, 0), far, 1, n, d));
    EXPECT_EQ(d, 1);

    const QlPoint2D pts[] = {{0, 5}, {10, 5}, {0, 1}, {10, 1}};
    const int parts[] = {2, 2};
    EXPECT_TRUE(QlOpPointLine::NearestPointToVertex(QlPoint2D(3, 0), pts, parts, 2, n, d));
    EXPECT_EQ(n, QlPoint2D(3, 1));
    EXPECT_EQ(d, 1);
    // With no points in either part the call fails and sets the distance to -1.
    const int none[] = {0, 0};
    EXPECT_FALSE(QlOpPointLine::NearestPointToVertex(QlPoint2D(3, 0), pts, none, 2, n, d));
    EXPECT_EQ(d, -1);
    EXPECT_FALSE(QlOpPointLine::NearestPointToVertex(QlPoint2D(3, 0), pts, parts, 0, n, d));
}

TEST(OpPointLineTest, Split)
{
    const QlPoint2D line[] = {{0, 0}, {2, 0}};
    QlArray<QlPoint2D> a, b;
    // The cut point is written to both halves, as the end of the first and the start of the
    // second.
    EXPECT_TRUE(QlOpPointLine::Split(QlPoint2D(1, 0), line, 2, a, b));
    ExpectPoints(a, {{0, 0}, {1, 0}});
    ExpectPoints(b, {{1, 0}, {2, 0}});
    // Cutting at an end still succeeds; the half on that side holds a single point, so callers
    // can't assume two points in each half.
    EXPECT_TRUE(QlOpPointLine::Split(QlPoint2D(0, 0), line, 2, a, b));
    ExpectPoints(a, {{0, 0}});
    ExpectPoints(b, {{0, 0}, {2, 0}});
    EXPECT_TRUE(QlOpPointLine::Split(QlPoint2D(2, 0), line, 2, a, b));
    ExpectPoints(a, {{0, 0}, {2, 0}});
    ExpectPoints(b, {{2, 0}});
    // Both arrays still hold the previous result, so this also shows that a failed split empties
    // them.
    EXPECT_FALSE(QlOpPointLine::Split(QlPoint2D(5, 5), line, 2, a, b));
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_FALSE(QlOpPointLine::Split(QlPoint2D(1, 0), nullptr, 2, a, b));

    const QlPoint2D three[] = {{0, 0}, {2, 0}, {2, 2}};
    // A cut at a vertex uses the vertex once in each half, without a repeated point or a
    // zero-length segment.
    EXPECT_TRUE(QlOpPointLine::Split(QlPoint2D(2, 0), three, 3, a, b));
    ExpectPoints(a, {{0, 0}, {2, 0}});
    ExpectPoints(b, {{2, 0}, {2, 2}});
    EXPECT_TRUE(QlOpPointLine::Split(QlPoint2D(2, 1), three, 3, a, b));
    ExpectPoints(a, {{0, 0}, {2, 0}, {2, 1}});
    ExpectPoints(b, {{2, 1}, {2, 2}});
}

TEST(OpPointLineTest, Split3D)
{
    const QlPoint3D line[] = {{0, 0, 10}, {2, 0, 20}};
    QlArray<QlPoint3D> a, b;
    // The point is located by x and y, and its height is interpolated: halfway between 10 and 20
    // gives 15.
    ASSERT_TRUE(QlOpPointLine::Split(QlPoint2D(1, 0), line, 2, a, b));
    ASSERT_EQ(a.GetSize(), 2);
    ASSERT_EQ(b.GetSize(), 2);
    EXPECT_EQ(a[1], QlPoint3D(1, 0, 15));
    EXPECT_EQ(b[0], QlPoint3D(1, 0, 15));
    EXPECT_EQ(b[1], QlPoint3D(2, 0, 20));
    ASSERT_TRUE(QlOpPointLine::Split(QlPoint2D(2, 0), line, 2, a, b));
    EXPECT_EQ(a.GetSize(), 2);
    ASSERT_EQ(b.GetSize(), 1);
    EXPECT_EQ(b[0], QlPoint3D(2, 0, 20));
    // A vertical segment (same x and y) is never cut inside.
    const QlPoint3D post[] = {{0, 0, 0}, {0, 0, 9}, {1, 0, 9}};
    // The first two vertices share x and y, so both fit the cut point. The first one is taken,
    // which leaves one point in the first half and the whole line in the second.
    ASSERT_TRUE(QlOpPointLine::Split(QlPoint2D(0, 0), post, 3, a, b));
    EXPECT_EQ(a.GetSize(), 1);
    EXPECT_EQ(b.GetSize(), 3);
    EXPECT_FALSE(QlOpPointLine::Split(QlPoint2D(5, 0), post, 3, a, b));
    EXPECT_FALSE(QlOpPointLine::Split(QlPoint2D(5, 0), post, 0, a, b));
}

TEST(OpPointLineTest, Break)
{
    // Each block below has its own Pieces, so every call starts with an empty list.
    const QlPoint2D line[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    {
        Pieces p;
        EXPECT_TRUE(QlOpPointLine::Break(QlPoint2D(1, 0), line, 4, p.list));
        ASSERT_EQ(p.list.GetSize(), 2);
        ExpectPoints(*p.list[0], {{0, 0}, {1, 0}});
        ExpectPoints(*p.list[1], {{1, 0}, {2, 0}, {2, 2}, {0, 2}});
    }
    {
        Pieces p;
        EXPECT_TRUE(QlOpPointLine::Break(QlPoint2D(2, 0), line, 4, p.list));
        ASSERT_EQ(p.list.GetSize(), 2);
        ExpectPoints(*p.list[0], {{0, 0}, {2, 0}});
        ExpectPoints(*p.list[1], {{2, 0}, {2, 2}, {0, 2}});
    }
    {
        Pieces p;
        // A cut at the start yields no pieces and returns false, unlike Split, which accepts the
        // start point.
        EXPECT_FALSE(QlOpPointLine::Break(QlPoint2D(0, 0), line, 4, p.list));
        EXPECT_EQ(p.list.GetSize(), 0);
        EXPECT_FALSE(QlOpPointLine::Break(QlPoint2D(0, 0), line, 1, p.list));
    }
    {
        Pieces p;
        // The end is treated differently from the start: the cut succeeds and leaves a trailing
        // piece of one point.
        EXPECT_TRUE(QlOpPointLine::Break(QlPoint2D(0, 2), line, 4, p.list));
        ASSERT_EQ(p.list.GetSize(), 2);
        ExpectPoints(*p.list[0], {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
        ExpectPoints(*p.list[1], {{0, 2}});
    }
}

TEST(OpPointLineTest, BreakTwiceOnOneLine)
{
    // The line passes (1, 0) twice, inside its first segment and again inside its last, so it
    // falls into three pieces. The middle one is a loop that starts and ends at the cut point.
    const QlPoint2D zig[] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, -1}};
    Pieces p;
    ASSERT_TRUE(QlOpPointLine::Break(QlPoint2D(1, 0), zig, 5, p.list));
    ASSERT_EQ(p.list.GetSize(), 3);
    ExpectPoints(*p.list[0], {{0, 0}, {1, 0}});
    ExpectPoints(*p.list[1], {{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}});
    ExpectPoints(*p.list[2], {{1, 0}, {1, -1}});
}

TEST(OpPointLineTest, BreakParts)
{
    const QlPoint2D pts[] = {{0, 0}, {2, 0}, {5, 5}, {6, 6}};
    const int parts[] = {2, 2};
    Pieces p;
    EXPECT_TRUE(QlOpPointLine::Break(QlPoint2D(1, 0), pts, parts, 2, p.list));
    ASSERT_EQ(p.list.GetSize(), 3);
    ExpectPoints(*p.list[0], {{0, 0}, {1, 0}});
    ExpectPoints(*p.list[1], {{1, 0}, {2, 0}});
    // The second part does not touch the cut point, so it is passed on whole as a piece of its
    // own.
    ExpectPoints(*p.list[2], {{5, 5}, {6, 6}});
    Pieces q;
    EXPECT_FALSE(QlOpPointLine::Break(QlPoint2D(1, 0), pts, parts, 0, q.list));
    EXPECT_FALSE(QlOpPointLine::Break(QlPoint2D(1, 0), nullptr, parts, 2, q.list));
}

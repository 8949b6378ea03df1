/*
 * Pins down the relations QlRelLines reports between segments, polylines and multi-part lines.
 * Segment results come first, since they define the vocabulary: a match shares a stretch, an
 * intersection meets without one, and a touch is either. The polyline tests then check what arises
 * from joining segments, such as coverage by several pieces, crossing through a vertex and parts
 * listed in another order. One test compares containment with a simple interval model on generated
 * lines, and the last feeds in a negative part count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Algorithm/QlRelLines.h"

using namespace Qel;

TEST(LinePredicate, IntersectLineSegmentCodes)
{
    // The code tells where the segments meet: 1 inside both, 2 at A, 3 at B, 4 at C and 5 at D,
    // each end lying inside the other segment. Of the shared ends tried here, D on A gives 6,
    // while C on A and D on B give 0. Collinear segments give 0 even when they overlap, so 0 does
    // not mean that they are apart.
    const QlPoint2D A(0, 0), B(2, 0);
    struct Case {
        QlPoint2D C, D;
        int want;
    } cases[] = {
        {{1, -1}, {1, 1}, 1}, {{0, -1}, {0, 1}, 2}, {{2, -1}, {2, 1}, 3}, {{1, 0}, {1, 1}, 4},
        {{1, 1}, {1, 0}, 5},  {{1, 1}, {0, 0}, 6},  {{0, 0}, {1, 1}, 0},  {{1, 0}, {3, 0}, 0},
        {{3, -1}, {3, 1}, 0}, {{2, 1}, {2, 0}, 0},  {{1, 1}, {1, 2}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QlRelLines::IntersectLineSegment(A, B, c.C, c.D), c.want) << c.C.x << "," << c.C.y;
    EXPECT_EQ(QlRelLines::IntersectLineSegment(A, A, QlPoint2D(1, -1), QlPoint2D(1, 1)), 0);
}

TEST(LinePredicate, TestPoint)
{
    // The expected points fit a step of a tenth of the way to the second point, shortened so that
    // neither axis moves by more than 1. From the origin, (5, 0) gives (0.5, 0), while (100, 50)
    // is divided by 100 and gives (1, 0.5). Equal points give the point itself.
    const QlPoint2D o(0, 0), a(100, 50), b(5, 0), c(0, -3), d(-20, 10);
    EXPECT_EQ(QlRelLines::GetTestPoint(&o, &a), QlPoint2D(1, 0.5));
    EXPECT_EQ(QlRelLines::GetTestPoint(&o, &b), QlPoint2D(0.5, 0));
    EXPECT_EQ(QlRelLines::GetTestPoint(&o, &c), QlPoint2D(0, -0.3));
    EXPECT_EQ(QlRelLines::GetTestPoint(&o, &d), QlPoint2D(-1, 0.5));
    EXPECT_EQ(QlRelLines::GetTestPoint(&o, &o), o);
}

TEST(LinePredicate, SegmentRelations)
{
    struct Case {
        QlPoint2D A, B, C, D;
        // In these rows touch equals intersect or match, and disjoint is its opposite. Cross needs
        // a meeting point inside both segments, so the T contact fails it. Contain asks whether AB
        // holds CD, not the reverse: the third row has AB within CD and expects 0. Overlap needs a
        // shared stretch with neither segment holding the other.
        int intersect, match, overlap, touch, disjoint, cross, contain, identical;
    } cases[] = {
        {{0, 0}, {1, 0}, {1, 0}, {2, 0}, 1, 0, 0, 1, 0, 0, 0, 0},    // end to end, same direction
        {{0, 0}, {2, 0}, {1, 0}, {3, 0}, 0, 1, 1, 1, 0, 0, 0, 0},    // shared stretch
        {{0, 0}, {2, 0}, {0, 0}, {3, 0}, 0, 1, 0, 1, 0, 0, 0, 0},    // inner end on C
        {{0, 0}, {2, 0}, {2, 0}, {1, 0}, 0, 1, 0, 1, 0, 0, 1, 0},    // folding back
        {{0, 0}, {2, 0}, {0, 0}, {-1, 0}, 1, 0, 0, 1, 0, 0, 0, 0},   // shared start, opposite ways
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 1, 0, 0, 1, 0, 1, 0, 0},    // crossing
        {{0, 0}, {2, 0}, {1, 0}, {1, 1}, 1, 0, 0, 1, 0, 0, 0, 0},    // T contact
        {{0, 0}, {1, 0}, {2, -1}, {2, 1}, 0, 0, 0, 0, 1, 0, 0, 0},   // apart
        {{0, 0}, {4, 0}, {1, 0}, {2, 0}, 0, 1, 0, 1, 0, 0, 1, 0},    // contains
        {{0, 0}, {4, 0}, {4, 0}, {0, 0}, 0, 1, 0, 1, 0, 0, 1, 1},    // identical reversed
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}, 0, 0, 0, 0, 1, 0, 0, 0},    // parallel apart
    };
    for (const Case& c : cases) {
        // The coordinates are attached to a failure in this pass, as the eight checks below would
        // otherwise not tell which row they came from.
        SCOPED_TRACE(testing::Message() << c.A.x << "," << c.A.y << " " << c.B.x << "," << c.B.y << " / " << c.C.x
                                        << "," << c.C.y << " " << c.D.x << "," << c.D.y);
        EXPECT_EQ(QlRelLines::IsIntersect(c.A, c.B, c.C, c.D, 1e-10), c.intersect);
        EXPECT_EQ(QlRelLines::IsMatch(c.A, c.B, c.C, c.D), c.match);
        EXPECT_EQ(QlRelLines::IsOverlap(c.A, c.B, c.C, c.D), c.overlap);
        EXPECT_EQ(QlRelLines::IsTouch(c.A, c.B, c.C, c.D), c.touch);
        EXPECT_EQ(QlRelLines::IsDisjoint(c.A, c.B, c.C, c.D), c.disjoint);
        EXPECT_EQ(QlRelLines::IsCross(c.A, c.B, c.C, c.D), c.cross);
        EXPECT_EQ(QlRelLines::IsContain(c.A, c.B, c.C, c.D), c.contain);
        EXPECT_EQ(QlRelLines::IsIdentical(c.A, c.B, c.C, c.D), c.identical);
    }
    const QlPoint2D A(0, 0);
    // With a zero-length AB both touch and disjoint are false, even with A lying on C, so one
    // can't be taken as the negation of the other.
    EXPECT_FALSE(QlRelLines::IsTouch(A, A, A, QlPoint2D(1, 0)));
    EXPECT_FALSE(QlRelLines::IsDisjoint(A, A, QlPoint2D(5, 5), QlPoint2D(6, 5)));
}

TEST(LinePredicate, Near)
{
    // C is 0.05 from AB and D is 1 away, so the end C decides between the two tolerances.
    const QlPoint2D A(0, 0), B(10, 0), C(5, 0.05), D(5, 1);
    EXPECT_TRUE(QlRelLines::IsNear(A, B, C, D, 0.1));
    EXPECT_FALSE(QlRelLines::IsNear(A, B, C, D, 0.01));
    EXPECT_TRUE(QlRelLines::IsNear(A, B, QlPoint2D(5, 0), D, 0.01));  // touching
    // C lies past B, so the distance runs to the end point: sqrt(0.05² + 0.05²) is about 0.071,
    // within 0.1.
    EXPECT_TRUE(QlRelLines::IsNear(A, B, QlPoint2D(10.05, 0.05), QlPoint2D(20, 20), 0.1));
}

TEST(LinePredicate, PolylineContain)
{
    const QlPoint2D line[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    // No single segment holds 0.5 to 2.5; the answer has to be put together from three of them.
    EXPECT_TRUE(QlRelLines::IsContain(line, 4, QlPoint2D(0.5, 0), QlPoint2D(2.5, 0)));
    EXPECT_TRUE(QlRelLines::IsContain(line, 4, QlPoint2D(2.5, 0), QlPoint2D(0.5, 0)));
    EXPECT_TRUE(QlRelLines::IsContain(line, 4, QlPoint2D(0, 0), QlPoint2D(3, 0)));
    EXPECT_FALSE(QlRelLines::IsContain(line, 4, QlPoint2D(0.5, 0), QlPoint2D(3.5, 0)));
    EXPECT_FALSE(QlRelLines::IsContain(line, 4, QlPoint2D(0.5, 0.1), QlPoint2D(2.5, 0.1)));
    EXPECT_FALSE(QlRelLines::IsContain(line, 0, QlPoint2D(0.5, 0), QlPoint2D(2.5, 0)));
    // Here x is constant, so progress along the line can be measured by y alone.
    const QlPoint2D vertical[] = {{0, 0}, {0, 2}, {0, 5}};
    EXPECT_TRUE(QlRelLines::IsContain(vertical, 3, QlPoint2D(0, 1), QlPoint2D(0, 4)));
    EXPECT_FALSE(QlRelLines::IsContain(vertical, 3, QlPoint2D(0, -1), QlPoint2D(0, 4)));
    // Reversed segments in the line; AB spanning whole segments.
    const QlPoint2D zig[] = {{0, 0}, {2, 0}, {1, 0}, {4, 0}};
    // The line runs 0 to 2, back to 1, then on to 4, so its pieces overlap and one is reversed.
    // The -0 is an integer and equals plain 0.
    EXPECT_TRUE(QlRelLines::IsContain(zig, 4, QlPoint2D(-0, 0), QlPoint2D(4, 0)));
    // Multi-part: parts are not joined, but together they cover.
    const QlPoint2D parts[] = {{0, 0}, {2, 0}, {2, 0}, {5, 0}};
    const int counts[] = {2, 2};
    EXPECT_TRUE(QlRelLines::IsContain(parts, counts, 2, QlPoint2D(1, 0), QlPoint2D(4, 0)));
    EXPECT_FALSE(QlRelLines::IsContain(parts, counts, 2, QlPoint2D(1, 0), QlPoint2D(6, 0)));
    // A zero-length segment is not contained, even though its point lies on the first part.
    EXPECT_FALSE(QlRelLines::IsContain(parts, counts, 2, QlPoint2D(1, 0), QlPoint2D(1, 0)));
    const QlPoint2D gap[] = {{0, 0}, {2, 0}, {3, 0}, {5, 0}};
    // The stretch from 2 to 3 belongs to no part; treating the points as one line would wrongly
    // cover it.
    EXPECT_FALSE(QlRelLines::IsContain(gap, counts, 2, QlPoint2D(1, 0), QlPoint2D(4, 0)));

    const QlPoint2D sub[] = {{0.5, 0}, {1.5, 0}, {2.5, 0}};
    EXPECT_TRUE(QlRelLines::IsContain(line, 4, sub, 3));
    EXPECT_FALSE(QlRelLines::IsContain(sub, 3, line, 4));
    EXPECT_FALSE(QlRelLines::IsContainEachOther(line, 4, sub, 3));
    // Mutual containment compares the covered ground, not the vertices: two points in the opposite
    // direction equal the four-point line.
    const QlPoint2D same[] = {{3, 0}, {0, 0}};
    EXPECT_TRUE(QlRelLines::IsContainEachOther(line, 4, same, 2));
    // A one-point line is tested as a point, and 1e-3 off the line is already outside the
    // tolerance.
    const QlPoint2D onIt[] = {{1.5, 0}};
    const QlPoint2D offIt[] = {{1.5, 1e-3}};
    EXPECT_TRUE(QlRelLines::IsContain(line, 4, onIt, 1));
    EXPECT_FALSE(QlRelLines::IsContain(line, 4, offIt, 1));
    const int one[] = {3};
    const int four[] = {4};
    EXPECT_TRUE(QlRelLines::IsContain(line, four, 1, sub, one, 1));
}

// Collinear pieces on the x axis: the segment is covered exactly when the
// union of the pieces' intervals covers it.
TEST(LinePredicate, ContainAgainstIntervalUnion)
{
    // The fixed seed gives the same generator output in each run, so a reported round can be
    // reproduced with the same standard library.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 12);
    for (int round = 0; round < 3000; ++round) {
        // Lines have 2 to 7 points. Repeated points are allowed and yield segments that cover
        // nothing.
        const int n = 2 + round % 6;
        std::vector<QlPoint2D> line;
        for (int i = 0; i < n; ++i)
            line.emplace_back(coord(rng), 0);
        int a = coord(rng), b = coord(rng);
        // A zero-length AB would leave the model's answer at true, because its loop checks no
        // cell, so such draws are skipped.
        if (a == b)
            continue;
        // Cell u stands for the stretch from u to u + 1; coordinates 0 to 12 give 12 cells.
        // Integer ends make this model exact, with no tolerance needed.
        bool covered[12] = {};
        for (int i = 0; i + 1 < n; ++i) {
            const int lo = int(std::min(line[i].x, line[i + 1].x)), hi = int(std::max(line[i].x, line[i + 1].x));
            for (int u = lo; u < hi; ++u)
                covered[u] = true;
        }
        bool want = true;
        // For a = 5 and b = 2 the cells 2, 3 and 4 must be covered; the direction of AB plays no
        // part.
        for (int u = std::min(a, b); u < std::max(a, b); ++u)
            want = want && covered[u];
        const QlPoint2D A(a, 0), B(b, 0);
        EXPECT_EQ(QlRelLines::IsContain(line.data(), n, A, B) != 0, want) << "round " << round;
        // The same line as a single part must agree with the plain form.
        const int counts[] = {n};
        EXPECT_EQ(QlRelLines::IsContain(line.data(), counts, 1, A, B) != 0, want) << "round " << round;
    }
}

TEST(LinePredicate, PolylineIdentical)
{
    const QlPoint2D a[] = {{0, 0}, {1, 1}, {2, 0}};
    const QlPoint2D b[] = {{2, 0}, {1, 1}, {0, 0}};
    const QlPoint2D c[] = {{0, 0}, {1, 1}, {2, 1}};
    EXPECT_TRUE(QlRelLines::IsIdentical(a, 3, b, 3));
    EXPECT_TRUE(QlRelLines::IsIdentical(a, 3, a, 3));
    EXPECT_FALSE(QlRelLines::IsIdentical(a, 3, c, 3));
    EXPECT_FALSE(QlRelLines::IsIdentical(a, 3, b, 2));
    const QlPoint2D two[] = {{5, 5}, {6, 6}, {2, 0}, {1, 1}, {0, 0}};
    const QlPoint2D twoSwapped[] = {{0, 0}, {1, 1}, {2, 0}, {5, 5}, {6, 6}};
    const int c1[] = {2, 3};
    const int c2[] = {3, 2};
    // The parts come in the other order and the three-point part is also reversed, so parts have
    // to be paired by content rather than by index.
    EXPECT_TRUE(QlRelLines::IsIdentical(two, c1, 2, twoSwapped, c2, 2));
    EXPECT_FALSE(QlRelLines::IsIdentical(two, c1, 2, twoSwapped, c2, 1));
}

TEST(LinePredicate, PolylineCross)
{
    const QlPoint2D x1[] = {{0, 0}, {2, 2}};
    const QlPoint2D x2[] = {{0, 2}, {2, 0}};
    EXPECT_TRUE(QlRelLines::IsCross(x1, 2, x2, 2));
    // Both lines bend at (1, 1) and turn back to their own side, one below and one above, so
    // neither passes through the other.
    const QlPoint2D v1[] = {{0, 0}, {1, 1}, {2, 0}};
    const QlPoint2D v2[] = {{0, 2}, {1, 1}, {2, 2}};
    EXPECT_FALSE(QlRelLines::IsCross(v1, 3, v2, 3));  // the vertices only touch
    const QlPoint2D s1[] = {{0, 0}, {1, 1}, {2, 2}};
    const QlPoint2D s2[] = {{0, 2}, {1, 1}, {2, 0}};
    EXPECT_TRUE(QlRelLines::IsCross(s1, 3, s2, 3));  // through a shared vertex
    // Running along a stretch and leaving on the other side crosses; back on the same side touches.
    const QlPoint2D base[] = {{0, 0}, {10, 0}};
    const QlPoint2D through[] = {{2, 2}, {3, 0}, {5, 0}, {6, -2}};
    const QlPoint2D bounce[] = {{2, 2}, {3, 0}, {5, 0}, {6, 2}};
    EXPECT_TRUE(QlRelLines::IsCross(base, 2, through, 4));
    EXPECT_FALSE(QlRelLines::IsCross(base, 2, bounce, 4));
    const QlPoint2D apart[] = {{0, 5}, {10, 5}};
    EXPECT_FALSE(QlRelLines::IsCross(base, 2, apart, 2));
    EXPECT_FALSE(QlRelLines::IsCross(base, 1, apart, 2));

    // Multi-part: an end of a part on the other's part gives false at once.
    const QlPoint2D p1[] = {{0, 0}, {2, 2}, {5, 5}, {6, 6}};
    const QlPoint2D p2[] = {{0, 2}, {2, 0}};
    const int c1[] = {2, 2};
    const int c2[] = {2};
    // The first part of p1 passes through p2 at (1, 1), inside both segments, and its second part
    // lies clear of p2.
    EXPECT_TRUE(QlRelLines::IsCross(p1, c1, 2, p2, c2, 1));
    // This line starts at (1, 1) on p2 and leaves on one side, so nothing passes through.
    const QlPoint2D t1[] = {{1, 1}, {3, 3}};
    const int ct[] = {2};
    EXPECT_FALSE(QlRelLines::IsCross(t1, ct, 1, p2, c2, 1));
}

TEST(LinePredicate, PolylineMatchIntersectOverlap)
{
    const QlPoint2D a[] = {{0, 0}, {2, 0}};
    const QlPoint2D b[] = {{1, 0}, {3, 0}};
    const QlPoint2D c[] = {{2, 0}, {3, 1}};
    const QlPoint2D d[] = {{0, 0}, {3, 0}};
    EXPECT_TRUE(QlRelLines::IsMatch(a, 2, b, 2));
    EXPECT_FALSE(QlRelLines::IsIntersect(a, 2, b, 2));
    EXPECT_TRUE(QlRelLines::IsOverlap(a, 2, b, 2));
    EXPECT_FALSE(QlRelLines::IsOverlap(a, 2, d, 2));  // contained
    EXPECT_TRUE(QlRelLines::IsIntersect(a, 2, c, 2));
    EXPECT_TRUE(QlRelLines::IsTouch(a, 2, c, 2));
    EXPECT_FALSE(QlRelLines::IsDisjoint(a, 2, c, 2));
    const QlPoint2D far[] = {{10, 10}, {11, 11}};
    EXPECT_TRUE(QlRelLines::IsDisjoint(a, 2, far, 2));
    EXPECT_FALSE(QlRelLines::IsTouch(a, 2, far, 2));
    // A meeting point that ends a shared stretch does not count as intersection.
    const QlPoint2D l1[] = {{0, 0}, {2, 0}, {3, 1}};
    const QlPoint2D l2[] = {{-1, 0}, {2, 0}};
    EXPECT_FALSE(QlRelLines::IsIntersect(l1, 3, l2, 2));
    EXPECT_TRUE(QlRelLines::IsMatch(l1, 3, l2, 2));
    EXPECT_TRUE(QlRelLines::IsInteriorIntersect(l1, 3, l2, 2));

    // Multi-part IsMatch finds the second part of the second line.
    const QlPoint2D m2[] = {{10, 10}, {11, 11}, {1, 0}, {3, 0}};
    const int cm1[] = {2};
    const int cm2[] = {2, 2};
    EXPECT_TRUE(QlRelLines::IsMatch(a, cm1, 1, m2, cm2, 2));
    EXPECT_TRUE(QlRelLines::IsOverlap(a, cm1, 1, m2, cm2, 2));
    // With a part count of 1 the matching second part is out of view, so the answer turns false.
    EXPECT_FALSE(QlRelLines::IsMatch(a, cm1, 1, m2, cm2, 1));
    EXPECT_FALSE(QlRelLines::IsMatch(a, cm1, 0, m2, cm2, 2));
}

TEST(LinePredicate, InteriorIntersect)
{
    const QlPoint2D a[] = {{0, 0}, {2, 0}};
    const QlPoint2D t[] = {{1, -1}, {1, 1}};
    // The lines meet at (2, 0), which is an end of both, so no interior is involved.
    const QlPoint2D endOnly[] = {{2, 0}, {3, 1}};
    const QlPoint2D colinear[] = {{1, 0}, {5, 0}};
    EXPECT_TRUE(QlRelLines::IsInteriorIntersect(a, 2, t, 2));
    EXPECT_FALSE(QlRelLines::IsInteriorIntersect(a, 2, endOnly, 2));
    EXPECT_TRUE(QlRelLines::IsInteriorIntersect(a, 2, colinear, 2));
    EXPECT_FALSE(QlRelLines::IsInteriorIntersect(a, 1, t, 2));
}

TEST(LinePredicate, NegativePartCountsStopTheMultiPartForms)
{
    // The second part count is corrupt: nothing before the arrays may be read.
    const QlPoint2D* line = new QlPoint2D[4]{{0, 0}, {1, 0}, {5, 5}, {6, 6}};
    // These counts place the second part at offset 2, where it equals the other line. This shows
    // that the false results below come from the bad count and not from the points.
    const int good[] = {2, 2};
    // Stepping on by -3 would put the next part three points before the array, so the walk must
    // stop at this count rather than go on to the valid 2.
    const int bad[] = {-3, 2};
    const QlPoint2D other[] = {{5, 5}, {6, 6}};
    const int one[] = {2};
    EXPECT_TRUE(QlRelLines::IsMatch(line, good, 2, other, one, 1));
    EXPECT_FALSE(QlRelLines::IsMatch(line, bad, 2, other, one, 1));
    EXPECT_FALSE(QlRelLines::IsOverlap(line, bad, 2, other, one, 1));
    // EXPECT macros carry on after a failure, so this line is reached even when a check above
    // fails.
    delete[] line;
}

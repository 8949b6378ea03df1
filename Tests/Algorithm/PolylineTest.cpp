/*
 * Exercises the polyline operations of QlOpLines on small hand-made lines: intersecting,
 * splitting, offsetting and resampling. Lines go in as bare point arrays with counts, and results
 * come back in QlArray parameters that the two helpers compare with the expected lists.
 * IntersetPolylines adds to its output, while IntersectLine, SplitLine, Parallel and ReSample
 * replace what the arrays held, so their tests reuse the same arrays from call to call.
 */
#include <gtest/gtest.h>

#include "Algorithm/QlOpLines.h"

using namespace Qel;

namespace {
void ExpectPoints(const QlArray<QlPoint2D>& got, std::initializer_list<QlPoint2D> want)
{
    // The size is checked first so that got[i] stays in range. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(got.GetSize(), int(want.size()));
    int i = 0;
    for (const QlPoint2D& p : want) {
        EXPECT_EQ(got[i], p) << "point " << i << ": " << got[i].x << "," << got[i].y;
        ++i;
    }
}
void ExpectInts(const QlArray<int>& got, std::initializer_list<int> want)
{
    ASSERT_EQ(got.GetSize(), int(want.size()));
    int i = 0;
    for (int v : want)
        EXPECT_EQ(got[i++], v);
}
}  // namespace

TEST(Polyline, IntersetPolylinesAppends)
{
    const QlPoint2D a[] = {{0, 0}, {2, 0}};
    const QlPoint2D b[] = {{1, -1}, {1, 1}};
    QlArray<QlPoint2D> pts;
    EXPECT_TRUE(QlOpLines::IntersetPolylines(a, 2, b, 2, pts));
    ExpectPoints(pts, {{1, 0}});
    // The same call again appends a second (1, 0), since earlier points are kept.
    EXPECT_TRUE(QlOpLines::IntersetPolylines(a, 2, b, 2, pts));
    ExpectPoints(pts, {{1, 0}, {1, 0}});
    const QlPoint2D far[] = {{5, 5}, {6, 6}};
    EXPECT_FALSE(QlOpLines::IntersetPolylines(a, 2, far, 2, pts));
    EXPECT_FALSE(QlOpLines::IntersetPolylines(a, 1, b, 2, pts));
}

TEST(Polyline, IntersetPolyPolylines)
{
    // Both parts of the second cross the first at (1, 0).
    const QlPoint2D a[] = {{0, 0}, {2, 0}, {5, -1}, {5, 1}};
    const int ca[] = {2, 2};
    const QlPoint2D b[] = {{1, -1}, {1, 1}, {0, 1}, {2, -1}, {4, 0}, {6, 0}};
    const int cb[] = {2, 2, 2};
    QlArray<QlPoint2D> pts;
    // Two parts of b meet the first part of a at (1, 0), yet the point is listed once; (5, 0)
    // comes from the last parts of both.
    EXPECT_TRUE(QlOpLines::IntersetPolyPolylines(a, ca, 2, b, cb, 3, pts));
    ExpectPoints(pts, {{1, 0}, {5, 0}});
    QlArray<QlPoint2D> kept;
    // b + 4 skips the first two parts of two points each, leaving only the part from (4, 0) to (6,
    // 0).
    EXPECT_TRUE(QlOpLines::IntersetPolyPolylines(a, ca, 2, b + 4, cb, 1, kept));
    ExpectPoints(kept, {{5, 0}});
    EXPECT_FALSE(QlOpLines::IntersetPolyPolylines(a, ca, 0, b, cb, 3, pts));
}

TEST(Polyline, IntersectLine)
{
    QlPoint2D a[] = {{0, 0}, {2, 0}};
    QlPoint2D b[] = {{1, -1}, {1, 1}};
    QlArray<QlPoint2D> d1, d2;
    QlArray<int> at1, at2;
    // d1 and d2 receive the lines with the crossing inserted as a vertex, and at1 and at2 its
    // index there, here 1 in both.
    EXPECT_TRUE(QlOpLines::IntersectLine(a, b, 2, 2, d1, d2, at1, at2, 0));
    ExpectPoints(d1, {{0, 0}, {1, 0}, {2, 0}});
    ExpectPoints(d2, {{1, -1}, {1, 0}, {1, 1}});
    ExpectInts(at1, {1});
    ExpectInts(at2, {1});

    // Touching only at the last vertex of the first line: marked, not listed.
    QlPoint2D c[] = {{2, -1}, {2, 0}, {3, 0}};
    QlPoint2D e[] = {{2, 1}, {2, 0}};
    EXPECT_FALSE(QlOpLines::IntersectLine(e, c, 2, 3, d1, d2, at1, at2, 1e-6));
    // Several crossings on one segment come sorted; near repeats are dropped.
    QlPoint2D l[] = {{0, 0}, {10, 0}};
    // The segments cross y = 0 at x = 8, 5, 2 and 2.00005 in that order. The last lies within 0.01
    // of 2 and is dropped.
    QlPoint2D z[] = {{8, 1}, {8, -1}, {2, 1}, {2, -1}, {2.0001, 1}};
    EXPECT_TRUE(QlOpLines::IntersectLine(l, z, 2, 5, d1, d2, at1, at2, 0.01));
    ExpectPoints(d1, {{0, 0}, {2, 0}, {5, 0}, {8, 0}, {10, 0}});
    ExpectInts(at1, {1, 2, 3});
    EXPECT_FALSE(QlOpLines::IntersectLine(nullptr, z, 2, 5, d1, d2, at1, at2, 0.01));
}

TEST(Polyline, SplitLine)
{
    QlPoint2D line[] = {{0, 0}, {4, 0}};
    QlPoint2D cutter[] = {{1, -1}, {1, 1}, {3, 1}, {3, -1}};
    QlArray<QlPoint2D> pa, pb;
    QlArray<int> ca, cb;
    // The pieces alternate between the outputs: the first and third go to pa, the second to pb.
    // The counts tell them apart, so the four points of pa are two pieces of two.
    ASSERT_TRUE(QlOpLines::SplitLine(line, 2, cutter, 4, pa, ca, pb, cb));
    ExpectPoints(pa, {{0, 0}, {1, 0}, {3, 0}, {4, 0}});
    ExpectInts(ca, {2, 2});
    ExpectPoints(pb, {{1, 0}, {3, 0}});
    ExpectInts(cb, {2});

    // A cut through a vertex; a cut at the last vertex does not cut.
    QlPoint2D bent[] = {{0, 0}, {2, 0}, {2, 2}};
    QlPoint2D through[] = {{1, 1}, {3, -1}};
    // The cutter passes through the corner (2, 0), which ends the first piece and starts the
    // second.
    ASSERT_TRUE(QlOpLines::SplitLine(bent, 3, through, 2, pa, ca, pb, cb));
    ExpectPoints(pa, {{0, 0}, {2, 0}});
    ExpectPoints(pb, {{2, 0}, {2, 2}});
    QlPoint2D atEnd[] = {{1, 2}, {3, 2}};
    ASSERT_TRUE(QlOpLines::SplitLine(bent, 3, atEnd, 2, pa, ca, pb, cb));
    ExpectPoints(pa, {{0, 0}, {2, 0}, {2, 2}});
    EXPECT_EQ(pb.GetSize(), 0);
    EXPECT_FALSE(QlOpLines::SplitLine(bent, 0, atEnd, 2, pa, ca, pb, cb));
}

TEST(Polyline, Parallel)
{
    const QlPoint2D line[] = {{0, 0}, {10, 0}, {10, 10}};
    QlArray<QlPoint2D> out;
    // A positive distance shifts to the left of the direction of travel: the first segment moves
    // to y = 1, the second to x = 9, and the corner is where those lines meet, (9, 1).
    ASSERT_TRUE(QlOpLines::Parallel(line, 3, 1, out));
    ExpectPoints(out, {{0, 1}, {9, 1}, {9, 10}});
    // A repeated inner vertex shares the corner.
    const QlPoint2D rep[] = {{0, 0}, {10, 0}, {10, 0}, {10, 10}};
    ASSERT_TRUE(QlOpLines::Parallel(rep, 4, 1, out));
    ExpectPoints(out, {{0, 1}, {9, 1}, {9, 1}, {9, 10}});
    // Closed ring: the ends share the corner at the first point.
    const QlPoint2D ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    ASSERT_TRUE(QlOpLines::Parallel(ring, 5, 1, out));
    ExpectPoints(out, {{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}});
    EXPECT_FALSE(QlOpLines::Parallel(line, 1, 1, out));
}

// A run of equal points reaching the last point used to keep (0, 0).
TEST(Polyline, ParallelRepeatedLastRun)
{
    const QlPoint2D line[] = {{0, 0}, {10, 0}, {10, 10}, {10, 10}, {10, 10}};
    QlArray<QlPoint2D> out;
    // The last run has no direction of its own, so its three points all take the offset of the
    // segment before it, (9, 10).
    ASSERT_TRUE(QlOpLines::Parallel(line, 5, 1, out));
    ExpectPoints(out, {{0, 1}, {9, 1}, {9, 10}, {9, 10}, {9, 10}});
    const QlPoint2D two[] = {{5, 5}, {8, 5}, {8, 5}};
    // A negative distance shifts to the right, here from y = 5 down to 4.
    ASSERT_TRUE(QlOpLines::Parallel(two, 3, -1, out));
    ExpectPoints(out, {{5, 4}, {8, 4}, {8, 4}});
}

TEST(Polyline, ReSample)
{
    const QlPoint2D line[] = {{0, 0}, {1, 0.001}, {2, 0}, {3, 0}};
    QlArray<QlPoint2D> out;
    // The second point is only 0.001 off the straight line, below the tolerance of 0.01, so just
    // the ends remain.
    EXPECT_TRUE(QlOpLines::ReSample(line, 4, 0.01, out));
    ExpectPoints(out, {{0, 0}, {3, 0}});
    // A zero tolerance is refused, and the two points left from the call before are cleared.
    EXPECT_FALSE(QlOpLines::ReSample(line, 4, 0, out));
    EXPECT_EQ(out.GetSize(), 0);
    const QlPoint2D bend[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
    // The corner (2, 0) lies about 1.41 from the line between the ends and stays; the points along
    // both legs go.
    EXPECT_TRUE(QlOpLines::ReSample(bend, 5, 0.01, out));
    ExpectPoints(out, {{0, 0}, {2, 0}, {2, 2}});
    const QlPoint2D dup[] = {{0, 0}, {0, 0}, {1, 0}, {2, 0}};
    EXPECT_TRUE(QlOpLines::ReSample(dup, 4, 0.01, out));
    ExpectPoints(out, {{0, 0}, {2, 0}});
    EXPECT_FALSE(QlOpLines::ReSample(line, 2, 0.01, out));
    EXPECT_FALSE(QlOpLines::ReSample(line, 4, -1, out));
}

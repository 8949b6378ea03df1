/*
 * Checks the polyline operations of QlOpLineRegion: clipping by a rectangle or by a region of
 * several rings, splitting a ring with a cutter, and the distance from a line to a region. Clip
 * hands back one flat run of points plus a count per part, which the Parts helpers cut into lists
 * so that ExpectParts can compare them with the expected ones. The rectangle clip fills QlArrays,
 * while the region clip allocates two arrays that the caller must release with delete[]. Besides
 * fixed cases, a randomized test compares both clips with the length of the line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlOpLineRegion.h"
#include "Algorithm/QlOpLines.h"
#include "Base/QlLogFile.h"

using namespace Qel;

namespace {

using Pts = std::vector<QlPoint2D>;

// Gives a closed ring: the first corner is repeated at the end, so its count is 5, not 4. With x0
// < x1 and y0 < y1 it runs counter-clockwise, and its edges 0 to 3 are bottom, right, top and
// left, the numbering that the Split expectations rely on.
Pts Square(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Parts as lists of points.
std::vector<Pts> Parts(const QlPoint2D* points, const int* counts, int partCount)
{
    std::vector<Pts> out;
    for (int k = 0; k < partCount; ++k) {
        // The counts are lengths, not offsets, so the pointer has to move on by each part's length
        // before the next part is read.
        out.emplace_back(points, points + counts[k]);
        points += counts[k];
    }
    return out;
}

std::vector<Pts> Parts(const QlArray<QlPoint2D>& points, const QlArray<int>& counts, int partCount)
{
    return Parts(points.GetData(), counts.GetData(), partCount);
}

struct ClipCase {
    const char* name;
    Pts line;
    unsigned char keepInside;
    std::vector<Pts> want;   // empty: false
};

// The sizes are asserted before the indexing, since the loops use got's indexes on want. A failed
// ASSERT leaves only this helper; the calling test goes on.
void ExpectParts(const std::vector<Pts>& got, const std::vector<Pts>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[k].size()) << "part " << k;
        for (size_t i = 0; i < got[k].size(); ++i)
            EXPECT_EQ(got[k][i], want[k][i]) << "part " << k << " point " << i;
    }
}

} // namespace

TEST(QlOpLineRegion, ClipByRectangle)
{
    // The arguments are left, top, right, bottom with y pointing up, so top is the larger y.
    const QlRect2D rect(0, 10, 10, 0);
    // Taking the line along y = 5 from -5 to 15: inside keeps 0 to 10 together with the vertex at
    // 5, outside keeps -5 to 0 and 10 to 15, and the border points appear in both answers. Leaving
    // and coming back starts a new part, as in the case that runs along x = 11 between its two
    // crossings.
    const ClipCase cases[] = {
        {"across, inside", {{-5, 5}, {5, 5}, {15, 5}}, 1, {{{0, 5}, {5, 5}, {10, 5}}}},
        {"across, outside", {{-5, 5}, {5, 5}, {15, 5}}, 0, {{{-5, 5}, {0, 5}}, {{10, 5}, {15, 5}}}},
        {"outside, inside", {{-5, -5}, {-1, -5}, {-1, -1}}, 1, {}},
        {"outside, outside", {{-5, -5}, {-1, -5}, {-1, -1}}, 0, {{{-5, -5}, {-1, -5}, {-1, -1}}}},
        {"through, outside", {{5, -5}, {5, 15}}, 0, {{{5, -5}, {5, 0}}, {{5, 10}, {5, 15}}}},
        {"in and out twice", {{-1, 2}, {11, 2}, {11, 8}, {-1, 8}}, 1, {{{0, 2}, {10, 2}}, {{10, 8}, {0, 8}}}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        QlArray<QlPoint2D> pts;
        QlArray<int> counts;
        // Starts at a value that is no part count: if Clip succeeded without setting it, Parts
        // would return nothing and the comparison would fail.
        int parts = -1;
        const int n = static_cast<int>(c.line.size());
        const unsigned char ok = QlOpLineRegion::Clip(c.line.data(), &n, 1, rect, pts, counts, parts, c.keepInside);
        EXPECT_EQ(ok != 0, !c.want.empty());
        if (ok)
            ExpectParts(Parts(pts, counts, parts), c.want);
    }
    QlArray<QlPoint2D> pts;
    QlArray<int> counts;
    int parts = 0;
    EXPECT_FALSE(QlOpLineRegion::Clip(nullptr, nullptr, 1, rect, pts, counts, parts, 1));
}

TEST(QlOpLineRegion, ClipByRectangleEnteringTwice)
{
    // Each segment enters and leaves the rectangle: the outside keeps three
    // parts of seven points from a line of three, more than twice its points.
    const QlRect2D rect(2.5, 17.5, 16.5, 3.5);
    // The first segment has slope 26 / 10, so it meets the left side x = 2.5 at y = -1.9 + 4.8 *
    // 2.6 = 10.58. It leaves through the top, and the second segment comes in through the top and
    // leaves through the bottom.
    const Pts line = {{-2.3, -1.9}, {7.7, 24.1}, {13.3, -3.3}};
    const int n = 3;
    QlArray<QlPoint2D> pts;
    QlArray<int> counts;
    int parts = -1;
    ASSERT_TRUE(QlOpLineRegion::Clip(line.data(), &n, 1, rect, pts, counts, parts, 0));
    ExpectParts(Parts(pts, counts, parts), {{{-2.3, -1.9}, {2.5, 10.58}},
                                            {{-2.3 + 10 * 19.4 / 26, 17.5}, {7.7, 24.1}, {7.7 + 5.6 * 6.6 / 27.4, 17.5}},
                                            {{7.7 + 5.6 * 20.6 / 27.4, 3.5}, {13.3, -3.3}}});
    // The arrays still hold the outside parts here. Just the two inside parts are expected, so
    // Clip has to replace old contents rather than append to them.
    ASSERT_TRUE(QlOpLineRegion::Clip(line.data(), &n, 1, rect, pts, counts, parts, 1));
    ExpectParts(Parts(pts, counts, parts), {{{2.5, 10.58}, {-2.3 + 10 * 19.4 / 26, 17.5}},
                                            {{7.7 + 5.6 * 6.6 / 27.4, 17.5}, {7.7 + 5.6 * 20.6 / 27.4, 3.5}}});
}

// Random lines on a coarse grid against random rectangles, by the rectangle
// clips and by the region clip of the same rectangle as a ring: what each
// keeps inside and outside adds up to the line's length (lines with a
// segment on a side line, which both sides keep, are left out).
TEST(QlOpLineRegion, InsideAndOutsideAddUpToTheLine)
{
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> grid(0, 32);
    // Adds up the lengths of all parts. The step expression moves points past part k and only then
    // raises k, so the body sees a matching pointer and count.
    auto length = [](const QlPoint2D* points, const int* counts, int parts) {
        double total = 0;
        for (int k = 0; k < parts; points += counts[k++])
            total += QlOpLines::Length(points, counts[k]);
        return total;
    };
    int checked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // Halves of whole numbers are exact in a double, so the equality tests for an empty
        // rectangle and for segments on a side line need no tolerance.
        const double x0 = grid(rng) / 2.0, x1 = grid(rng) / 2.0, y0 = grid(rng) / 2.0, y1 = grid(rng) / 2.0;
        if (x0 == x1 || y0 == y1)
            continue;
        const QlRect2D rect(std::fmin(x0, x1), std::fmax(y0, y1), std::fmax(x0, x1), std::fmin(y0, y1));
        Pts line(2 + trial % 7);
        for (QlPoint2D& p : line)
            p = QlPoint2D(grid(rng) / 2.0 - 2, grid(rng) / 2.0 - 2);
        // Compares with the whole side line, not just the side itself, so a segment on its
        // extension beyond the rectangle drops the trial too.
        bool along = false;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            along |= (line[i].x == line[i + 1].x && (line[i].x == rect.left || line[i].x == rect.right)) ||
                     (line[i].y == line[i + 1].y && (line[i].y == rect.top || line[i].y == rect.bottom));
        if (along)
            continue;
        SCOPED_TRACE(trial);
        ++checked;
        const int n = static_cast<int>(line.size());
        const double whole = QlOpLines::Length(line.data(), n);
        double byRect = 0, byRegion = 0;
        const Pts ring = Square(rect.left, rect.bottom, rect.right, rect.top);
        const int ringCount = 5;
        for (unsigned char keep = 0; keep < 2; ++keep) {
            QlArray<QlPoint2D> pts;
            QlArray<int> counts;
            int parts = 0;
            // A false result means that nothing was kept on this side, which adds zero length.
            if (QlOpLineRegion::Clip(line.data(), &n, 1, rect, pts, counts, parts, keep))
                byRect += length(pts.GetData(), counts.GetData(), parts);
            // Reset for each call, so that delete[] below gets either this call's array or null.
            QlPoint2D* out = nullptr;
            int* outCounts = nullptr;
            if (QlOpLineRegion::Clip(line.data(), &n, 1, ring.data(), &ringCount, 1, out, outCounts, parts, keep))
                byRegion += length(out, outCounts, parts);
            delete[] out;
            delete[] outCounts;
        }
        EXPECT_NEAR(byRect, whole, 1e-9 * whole);
        EXPECT_NEAR(byRegion, whole, 1e-9 * whole);
    }
    // Guards against the two skips above using up most of the 400 trials unnoticed.
    EXPECT_GT(checked, 200);
}

TEST(QlOpLineRegion, ClipByRegion)
{
    const Pts sq = Square(0, 0, 10, 10);
    const int sqParts[] = {5};
    // Both rings run the same way round, so the expected gap from 3 to 7 cannot come from the
    // direction of the inner ring.
    Pts holed = sq;
    const Pts hole = Square(3, 3, 7, 7);
    holed.insert(holed.end(), hole.begin(), hole.end());
    const int holedParts[] = {5, 5};
    struct Case {
        const char* name;
        Pts line;
        const Pts* region;
        const int* parts;
        int partCount;
        unsigned char keepInside;
        std::vector<Pts> want;
    } cases[] = {
        {"across, inside", {{-5, 5}, {15, 5}}, &sq, sqParts, 1, 1, {{{0, 5}, {10, 5}}}},
        {"across, outside", {{-5, 5}, {15, 5}}, &sq, sqParts, 1, 0, {{{-5, 5}, {0, 5}}, {{10, 5}, {15, 5}}}},
        {"along the edge", {{5, 5}, {10, 5}, {10, 8}}, &sq, sqParts, 1, 1, {{{5, 5}, {10, 5}, {10, 8}}}},
        {"along the edge, outside", {{5, 5}, {10, 5}, {10, 8}}, &sq, sqParts, 1, 0, {{{10, 5}, {10, 8}}}},
        {"over the hole", {{-1, 5}, {11, 5}}, &holed, holedParts, 2, 1, {{{0, 5}, {3, 5}}, {{7, 5}, {10, 5}}}},
        {"over the hole, outside", {{-1, 5}, {11, 5}}, &holed, holedParts, 2, 0,
         {{{-1, 5}, {0, 5}}, {{3, 5}, {7, 5}}, {{10, 5}, {11, 5}}}},
        {"touching a corner", {{-5, 5}, {0, 0}, {-5, -5}}, &sq, sqParts, 1, 1, {}},
        {"bent inside", {{-2, 2}, {2, 2}, {2, 12}}, &sq, sqParts, 1, 1, {{{0, 2}, {2, 2}, {2, 10}}}},
    };
    // An edge of the region belongs to both sides: the piece from (5, 5) to (10, 8) is kept whole
    // inside, and its stretch along x = 10 is kept outside as well. Touching a corner leaves a
    // single point, which makes no part, so the result is false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlPoint2D* out = nullptr;
        int* counts = nullptr;
        int parts = -1;
        const int n = static_cast<int>(c.line.size());
        const unsigned char ok = QlOpLineRegion::Clip(c.line.data(), &n, 1, c.region->data(), c.parts, c.partCount,
                                                      out, counts, parts, c.keepInside);
        EXPECT_EQ(ok != 0, !c.want.empty());
        if (ok) {
            ExpectParts(Parts(out, counts, parts), c.want);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(counts, nullptr);
            EXPECT_EQ(parts, 0);
        }
        delete[] out;
        delete[] counts;
    }
    // Two polyline parts: the results follow one another.
    const Pts two = {{-5, 5}, {15, 5}, {5, -5}, {5, 15}};
    // The end of the first part, (15, 5), must not be joined to the start of the second, (5, -5).
    const int twoParts[] = {2, 2};
    QlPoint2D* out = nullptr;
    int* counts = nullptr;
    int parts = 0;
    ASSERT_TRUE(QlOpLineRegion::Clip(two.data(), twoParts, 2, sq.data(), sqParts, 1, out, counts, parts, 1));
    ExpectParts(Parts(out, counts, parts), {{{0, 5}, {10, 5}}, {{5, 0}, {5, 10}}});
    delete[] out;
    delete[] counts;
    EXPECT_FALSE(QlOpLineRegion::Clip(two.data(), twoParts, 2, nullptr, sqParts, 1, out, counts, parts, 1));
    // The pointer still held the released array's address before the call, so null here shows that
    // Clip sets its outputs even when it returns false.
    EXPECT_EQ(out, nullptr);
}

TEST(QlOpLineRegion, Split)
{
    const Pts sq = Square(0, 0, 10, 10);
    const Pts line = {{5, -1}, {5, 11}};
    QlArray<QlPoint2D> a, b;
    ASSERT_TRUE(QlOpLineRegion::Split(line.data(), 2, sq.data(), 5, a, b));
    // Both rings start with the cut from the crossing on the lower-numbered edge, here (5, 0) on
    // edge 0. This one then goes back against the square's order, while wantB follows it.
    const Pts wantA = {{5, 0}, {5, 10}, {10, 10}, {10, 0}, {5, 0}};
    const Pts wantB = {{5, 0}, {5, 10}, {0, 10}, {0, 0}, {5, 0}};
    ExpectParts({Pts(a.GetData(), a.GetData() + a.GetSize())}, {wantA});
    ExpectParts({Pts(b.GetData(), b.GetData() + b.GetSize())}, {wantB});

    // Reversing the cutter swaps which ring comes first but not the points of either ring, which
    // still start at (5, 0).
    const Pts back = {{5, 11}, {5, -1}};
    ASSERT_TRUE(QlOpLineRegion::Split(back.data(), 2, sq.data(), 5, a, b));
    ExpectParts({Pts(a.GetData(), a.GetData() + a.GetSize())}, {wantB});
    ExpectParts({Pts(b.GetData(), b.GetData() + b.GetSize())}, {wantA});

    // A bent cutter: its inner vertex joins both rings. It meets the crossing
    // on the higher-numbered edge first, so the forward ring comes first.
    const Pts bent = {{-1, 5}, {5, 5}, {5, 11}};
    ASSERT_TRUE(QlOpLineRegion::Split(bent.data(), 3, sq.data(), 5, a, b));
    ExpectParts({Pts(a.GetData(), a.GetData() + a.GetSize())},
                {{{5, 10}, {5, 5}, {0, 5}, {0, 0}, {10, 0}, {10, 10}, {5, 10}}});
    ExpectParts({Pts(b.GetData(), b.GetData() + b.GetSize())}, {{{5, 10}, {5, 5}, {0, 5}, {0, 10}, {5, 10}}});

    // Emptied so that a size of 0 afterwards shows the failed Split added nothing.
    a.RemoveAll();
    const Pts stops = {{5, -1}, {5, 5}};
    EXPECT_FALSE(QlOpLineRegion::Split(stops.data(), 2, sq.data(), 5, a, b));
    EXPECT_EQ(a.GetSize(), 0);
    // Crosses the square four times; Split wants a cutter that goes in once and out once. The one
    // before it ends inside after a single crossing, and a count of 1 below leaves no segment at
    // all.
    const Pts zigzag = {{2, -1}, {2, 11}, {8, 11}, {8, -1}};
    EXPECT_FALSE(QlOpLineRegion::Split(zigzag.data(), 4, sq.data(), 5, a, b));
    EXPECT_FALSE(QlOpLineRegion::Split(line.data(), 1, sq.data(), 5, a, b));
}

TEST(QlOpLineRegion, MinDistance)
{
    const Pts sq = Square(0, 0, 10, 10);
    const int sqParts[] = {5};
    const int two[] = {2};
    const Pts crossing = {{5, 5}, {15, 5}};
    // Meets no edge, yet the distance is 0, because the region counts as filled and not as its
    // outline.
    const Pts inside = {{2, 2}, {3, 3}};
    const Pts away = {{13, 0}, {13, 10}};
    EXPECT_EQ(QlOpLineRegion::MinDistance(crossing.data(), two, 1, sq.data(), sqParts, 1), 0);
    EXPECT_EQ(QlOpLineRegion::MinDistance(inside.data(), two, 1, sq.data(), sqParts, 1), 0);
    EXPECT_NEAR(QlOpLineRegion::MinDistance(away.data(), two, 1, sq.data(), sqParts, 1), 3, 1e-12);
    // Null input gives 0 as well, so a caller cannot tell it from a line that touches the region.
    EXPECT_EQ(QlOpLineRegion::MinDistance(nullptr, two, 1, sq.data(), sqParts, 1), 0);
}

// The segment and region indexes give exactly what the plain scans give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Algorithm/QlRegionIndex.h"
#include "Algorithm/QlRelLineRegion.h"
#include "Algorithm/QlRelLines.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Algorithm/QlSegmentIndex.h"

using namespace Qel;

namespace {

using Points = std::vector<QlPoint2D>;

// A random walk with a few long jumps, flat runs and repeated points.
Points Walk(int n, unsigned seed)
{
    // A fixed seed makes the walk repeatable with a given standard library, so a failing case can
    // be run again.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(-1, 1), jump(-100, 100);
    std::uniform_int_distribution<int> kind(0, 19);
    Points p;
    double x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
        // Out of 20 equally likely kinds, one jumps to an absolute position, one moves in x only,
        // one stays put and the other 17 take a small step in both directions. Staying put yields
        // a segment of zero length, and a jump yields one far longer than its neighbours.
        switch (kind(rng)) {
        case 0:
            x = jump(rng), y = jump(rng);
            break;
        case 1:
            x += step(rng);  // flat
            break;
        case 2:
            break;  // repeated
        default:
            x += step(rng), y += step(rng);
        }
        p.emplace_back(x, y);
    }
    return p;
}

// The reference answer: indices of the segments whose bounding box meets the query box, edges
// included. It tests the box, not the segment itself, so (0, 0) to (10, 10) is reported for the
// query box from (8, 0) to (9, 1), though the diagonal passes it by. The index has to report such
// segments too.
std::vector<int> Scan(const Points& p, bool closed, double x0, double y0, double x1, double y1)
{
    std::vector<int> out;
    // Segment k starts at point k. A closed line has one more segment, from the last point back to
    // the first: three points give segments 0 and 1 when open, and 0, 1 and 2 when closed.
    const int n = static_cast<int>(p.size()), segments = closed ? n : n - 1;
    for (int k = 0; k < segments; ++k) {
        const QlPoint2D& a = p[k];
        const QlPoint2D& b = p[k + 1 < n ? k + 1 : 0];
        if (std::min(a.x, b.x) <= x1 && std::max(a.x, b.x) >= x0 && std::min(a.y, b.y) <= y1 &&
            std::max(a.y, b.y) >= y0)
            out.push_back(k);
    }
    return out;
}

// Keeps the indices in the order ForEach delivers them. Comparing with Scan therefore also demands
// ascending order and no index twice.
std::vector<int> Query(const QlSegmentIndex& index, double x0, double y0, double x1, double y1)
{
    std::vector<int> out;
    index.ForEach(x0, y0, x1, y1, [&](int k) {
        out.push_back(k);
        // Returning true asks for the next segment; false would end the walk early.
        return true;
    });
    return out;
}

TEST(QlSegmentIndex, BoxesFindWhatAScanFindsInOrder)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> at(-60, 60), size(0, 30);
    for (int n : {2, 3, 50, 1000, 5000})
        for (bool closed : {false, true}) {
            // Seeded by n, so the open and the closed index are built over the same points and
            // differ only in the closing segment.
            const Points p = Walk(n, static_cast<unsigned>(n));
            const QlSegmentIndex index(p.data(), n, closed);
            ASSERT_EQ(index.GetSegmentCount(), closed ? n : n - 1);
            for (int q = 0; q < 300; ++q) {
                const double x0 = at(rng), y0 = at(rng);
                // Every tenth box has no width and every seventh no height; where both fall
                // together, as at q = 0 and q = 70, the box is a single point. Touching bounds
                // must still count as a hit there.
                const double x1 = x0 + (q % 10 == 0 ? 0 : size(rng)), y1 = y0 + (q % 7 == 0 ? 0 : size(rng));
                ASSERT_EQ(Query(index, x0, y0, x1, y1), Scan(p, closed, x0, y0, x1, y1)) << n << " " << q;
            }
            const double inf = std::numeric_limits<double>::infinity();
            // Infinite bounds are valid input and must return each segment.
            EXPECT_EQ(Query(index, -inf, -inf, inf, inf), Scan(p, closed, -inf, -inf, inf, inf));
            // Checked against empty rather than against Scan, which would still report a segment
            // whose box spans 0 to 1 in both x and y.
            EXPECT_TRUE(Query(index, 1, 1, 0, 0).empty());  // inverted: empty
        }
}

TEST(QlSegmentIndex, StopsWhenAskedAndVisitsAllWhereANumberIsMissing)
{
    const Points p = Walk(400, 9);
    const QlSegmentIndex index(p.data(), 400, false);
    int seen = 0;
    // The callback refuses at its fifth call; ForEach must stop right there, without a sixth call,
    // and pass the refusal on as its own false.
    EXPECT_FALSE(index.ForEach(-1e9, -1e9, 1e9, 1e9, [&](int) { return ++seen < 5; }));
    EXPECT_EQ(seen, 5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so a box with a missing bound cannot rule anything out; all
    // 399 segments of the 400 points are expected.
    EXPECT_EQ(Query(index, nan, 0, 1, 1).size(), 399u);
    Points bad = p;
    // A single missing coordinate among the points has the same effect on the whole index: even a
    // query box of one point returns each segment, not just the two that use point 17.
    bad[17].y = nan;
    const QlSegmentIndex withNaN(bad.data(), 400, false);
    EXPECT_EQ(Query(withNaN, 0, 0, 0, 0).size(), 399u);

    // One long segment and many short ones: the long one is found once.
    Points zig;
    // Each segment is 0.01 wide and climbs or falls the full 1000, so many tall boxes stand side
    // by side. The narrow query near x = 5 should return only the few around index 500, each once.
    for (int i = 0; i < 3000; ++i)
        zig.emplace_back(i * 0.01, (i % 2) ? 1000.0 : 0.0);
    const QlSegmentIndex tall(zig.data(), 3000, false);
    EXPECT_EQ(Query(tall, 5, 0, 5.02, 1000), Scan(zig, false, 5, 0, 5.02, 1000));
}

// Wavy rings: an outer one, a hole and an island in the hole, each closed.
void Ring(Points& p, std::vector<int>& parts, int n, double r, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        // The radius varies by at most 5 percent, which keeps rings of clearly different size from
        // meeting: 100 stays above 95 and 40 below 42 before the rounding of y.
        const double s = r * (1 + noise(rng));
        // Every tenth vertex sits on a whole-number level, so some edges are flat.
        double y = s * std::sin(a);
        if (i % 10 == 0)
            y = std::round(y);
        p.emplace_back(s * std::cos(a), y);
    }
    // Repeats this ring's first point. It is found by counting back n from the end, because p may
    // already hold earlier rings; this works only after all n points have been added.
    p.push_back(p[p.size() - static_cast<size_t>(n)]);
    parts.push_back(n + 1);
}

TEST(QlRegionIndex, AnswersAsThePlainTests)
{
    Points p;
    std::vector<int> parts;
    // The sizes recorded in parts include the closing point, so they are 2001, 701 and 301.
    Ring(p, parts, 2000, 100, 1);
    Ring(p, parts, 700, 40, 2);
    Ring(p, parts, 300, 15, 3);
    const QlRegionIndex index(p.data(), parts.data(), static_cast<int>(parts.size()));

    std::mt19937 rng(4);
    std::uniform_real_distribution<double> at(-110, 110);
    std::vector<QlPoint2D> probes;
    // Odd probes lie on whole-number y, level with the rounded ring vertices, and even ones half a
    // unit off. The range of 110 also reaches beyond the outer ring.
    for (int i = 0; i < 3000; ++i)
        probes.emplace_back(at(rng), std::round(at(rng)) + (i % 2 ? 0.0 : 0.5));
    for (size_t i = 0; i + 1 < p.size(); i += 7) {
        probes.push_back(p[i]);                    // vertices
        probes.push_back((p[i] + p[i + 1]) * 0.5);  // edge midpoints
    }
    const int count = static_cast<int>(parts.size());
    for (const QlPoint2D& q : probes) {
        // The plain function supplies the expected value, so both sides must agree even where
        // rounding leaves a midpoint slightly off its edge.
        ASSERT_EQ(index.IsWithin(q, 2), QlRelPointRegion::IsWithin(q, p.data(), parts.data(), count, nullptr, 2))
            << q.x << " " << q.y;
        ASSERT_EQ(index.IsOnBoundary(q), QlRelPointLine::IsOnPolyline(q, p.data(), parts.data(), count) != 0)
            << q.x << " " << q.y;
    }
}

TEST(QlRegionIndex, OddCountsAnswerAsThePlainTests)
{
    const Points p = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {9, 9}, {1, 1}, {3, 1}, {3, 3}};
    // Part sizes that do not form proper rings: a lone point, an empty part, a negative size, and
    // a first ring that swallows the stray point (9, 9). No answer is written down; the index must
    // simply treat each size as the plain functions do, including where the next part starts.
    const std::vector<std::vector<int>> cases = {{4}, {4, 1}, {4, 0, 3}, {4, -1, 4}, {5, 3}};
    const std::vector<QlPoint2D> probes = {{2, 2}, {9, 9}, {1, 2}, {0, 2}, {4, 4}, {2, 1}, {5, 5}, {2, 3}};
    for (const auto& parts : cases) {
        const int count = static_cast<int>(parts.size());
        const QlRegionIndex index(p.data(), parts.data(), count);
        for (const QlPoint2D& q : probes) {
            EXPECT_EQ(index.IsWithin(q, 2), QlRelPointRegion::IsWithin(q, p.data(), parts.data(), count, nullptr, 2));
            EXPECT_EQ(index.IsOnBoundary(q), QlRelPointLine::IsOnPolyline(q, p.data(), parts.data(), count) != 0);
        }
    }
}

// Many small rings (scanned whole), open and closed, beside a long ring with
// horizontal and vertical runs and spikes that cross the whole height (filed
// on the coarse levels); probes on vertices, on edges, just off them and far
// to both sides.
TEST(QlRegionIndex, SmallAndLongRingsAnswerAsThePlainTests)
{
    Points p;
    std::vector<int> parts;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> at(-50, 50);
    for (int r = 0; r < 40; ++r) {
        const double x = std::round(at(rng)), y = std::round(at(rng));
        const Points ring = {{x, y}, {x + 3, y}, {x + 3, y + 2}, {x + 1, y + 4}, {x, y}};
        // Leaving out the repeated corner gives an open ring of four points beside closed ones of
        // five, so both forms go into the same index.
        const size_t n = r % 3 == 0 ? ring.size() - 1 : ring.size();  // every third ring open
        p.insert(p.end(), ring.begin(), ring.begin() + static_cast<long>(n));
        parts.push_back(static_cast<int>(n));
    }
    Points comb;
    // Each step adds a tooth one unit wide. Where k is a multiple of 7 it rises to 60, otherwise
    // by 0 to 12 units; at k = 5 the rise is 0, which leaves a repeated point and a flat run.
    for (int k = 0; k < 60; ++k) {
        comb.emplace_back(-60 + 2 * k, -60);
        comb.emplace_back(-60 + 2 * k, k % 7 == 0 ? 60 : -60 + (k % 5) * 3);
        comb.emplace_back(-59 + 2 * k, k % 7 == 0 ? 60 : -60 + (k % 5) * 3);
    }
    // Leads back below the teeth at y = -70 and closes the ring on its first point.
    comb.emplace_back(60, -70);
    comb.emplace_back(-60, -70);
    comb.push_back(comb.front());
    p.insert(p.end(), comb.begin(), comb.end());
    parts.push_back(static_cast<int>(comb.size()));
    const int count = static_cast<int>(parts.size());
    const QlRegionIndex index(p.data(), parts.data(), count);

    std::vector<QlPoint2D> probes;
    for (int i = 0; i < 2000; ++i)
        probes.emplace_back(at(rng) * 1.3, std::round(at(rng) * 1.3) + (i % 3 ? 0.0 : 0.5));
    // Probes derived from the vertices share their exact y, where a wrong choice between two edges
    // meeting at a vertex would show. The shifts by 1000 keep that level but lie far outside on
    // either side.
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        probes.push_back(p[i]);
        probes.push_back((p[i] + p[i + 1]) * 0.5);
        probes.emplace_back(p[i].x + 1e-9, p[i].y);
        probes.emplace_back(p[i].x - 1e3, p[i].y);
        probes.emplace_back(p[i].x + 1e3, p[i].y);
    }
    for (const QlPoint2D& q : probes) {
        ASSERT_EQ(index.IsWithin(q, 2), QlRelPointRegion::IsWithin(q, p.data(), parts.data(), count, nullptr, 2))
            << q.x << " " << q.y;
        ASSERT_EQ(index.IsOnBoundary(q), QlRelPointLine::IsOnPolyline(q, p.data(), parts.data(), count) != 0)
            << q.x << " " << q.y;
    }
}

// The long relations go through the indexes: two wavy rings that cross a
// few dozen times, one inside the other, and one far away.
TEST(QlSegmentIndex, LongRelationsKeepTheirAnswers)
{
    Points outer, inner, crossing, far;
    std::vector<int> po, pi, pc, pf;
    Ring(outer, po, 3000, 100, 5);
    Ring(inner, pi, 3000, 50, 6);
    Ring(crossing, pc, 3000, 100, 7);
    // Moves the repeated last point along with the first, so the ring stays closed.
    for (QlPoint2D& q : crossing)
        q.x += 30;
    Ring(far, pf, 3000, 10, 8);
    for (QlPoint2D& q : far)
        q.x += 500;
    // The 3000 points of a ring plus its closing point; the four rings have the same length, so
    // one count serves them all.
    const int n = 3001;
    EXPECT_TRUE(QlRelLineRegion::IsWithin(inner.data(), n, outer.data(), n));
    // The reverse question must fail: the larger ring does not fit into the smaller one.
    EXPECT_FALSE(QlRelLineRegion::IsWithin(outer.data(), n, inner.data(), n));
    // Shifted by 30, this ring reaches x of about 130, beyond the outer ring's limit of 105, so it
    // crosses and cannot be within.
    EXPECT_FALSE(QlRelLineRegion::IsWithin(crossing.data(), n, outer.data(), n));
    EXPECT_TRUE(QlRelLineRegion::IsCross(crossing.data(), n, outer.data(), n));
    EXPECT_FALSE(QlRelLineRegion::IsCross(inner.data(), n, outer.data(), n));
    EXPECT_TRUE(QlRelLines::IsCross(crossing.data(), n, outer.data(), n));
    EXPECT_FALSE(QlRelLines::IsCross(far.data(), n, outer.data(), n));
    EXPECT_TRUE(QlRelLineRegion::IsWithin(inner.data(), pi.data(), 1, outer.data(), po.data(), 1));
    EXPECT_FALSE(QlRelLineRegion::IsWithin(crossing.data(), pc.data(), 1, outer.data(), po.data(), 1));
    // No boundaries cross here; the answer is true because the inner ring's vertices lie inside
    // the region.
    EXPECT_TRUE(QlRelLineRegion::IsRegionIIntersectLine(outer.data(), po.data(), 1, inner.data(), pi.data(), 1));
    EXPECT_FALSE(QlRelLineRegion::IsRegionIIntersectLine(outer.data(), po.data(), 1, far.data(), pf.data(), 1));
}

}  // namespace

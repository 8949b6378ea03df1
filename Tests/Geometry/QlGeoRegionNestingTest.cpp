// The ring signs of regions: the nearest container of the public check and
// the partition, on square fixtures, on random properly nested squares and
// on a deep nest.
#include "Algorithm/QlRelRegions.h"
#include "Geometry/QlGeoRegion.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Both checks on the same rings.
struct Nesting : QlGeoRegion {
    using QlGeoRegion::CheckPolyCounts;
    using QlGeoRegion::CheckPolygon;
};

struct Rings {
    Points points;
    Sizes sizes;

    void Add(const Points& ring)
    {
        points.insert(points.end(), ring.begin(), ring.end());
        sizes.push_back(static_cast<int>(ring.size()));
    }
    int Count() const { return static_cast<int>(sizes.size()); }
};

Rings Of(std::initializer_list<Points> rings)
{
    Rings r;
    for (const Points& ring : rings)
        r.Add(ring);
    return r;
}

std::vector<int> Nearest(const Rings& r)
{
    std::vector<int> signs(r.sizes.size(), 0);
    Nesting().CheckPolygon(r.points.data(), r.sizes.data(), r.Count(), signs.data());
    return signs;
}

std::vector<int> Partition(const Rings& r)
{
    std::vector<int> signs(r.sizes.size(), 0);
    Nesting().CheckPolyCounts(r.points.data(), r.sizes.data(), r.Count(), signs.data());
    return signs;
}

// A U of side 10 with a notch from above, and a T whose bar lies in the
// U's base and whose stem rises into the notch, where its inner point is.
const Points U = {{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 3}, {3, 3}, {3, 10}, {0, 10}, {0, 0}};
const Points T = {{1, 1}, {9, 1}, {9, 2}, {6, 2}, {6, 8}, {4, 8}, {4, 2}, {1, 2}, {1, 1}};

// The signs by the plain search: each ring against every ring of larger
// box before it in the sorted order, nearest first.
std::vector<int> NestingPairwiseSigns(const Rings& r)
{
    struct Ring {
        int offset = 0, count = 0, index = 0, sign = -1;
        QlRect2D bounds = QlRect2D(0, 0, 0, 0);
        double area = 0;
    };
    std::vector<Ring> rings(r.sizes.size());
    int offset = 0;
    for (size_t i = 0; i < rings.size(); ++i) {
        Ring& ring = rings[i];
        ring.offset = offset;
        ring.count = std::max(r.sizes[i], 0);
        ring.index = static_cast<int>(i);
        if (ring.count > 0) {
            const QlPoint2D* p = r.points.data() + offset;
            ring.bounds = QlRect2D(p[0].x, p[0].y, p[0].x, p[0].y);
            for (int k = 1; k < ring.count; ++k) {
                ring.bounds.left = std::min(ring.bounds.left, p[k].x);
                ring.bounds.right = std::max(ring.bounds.right, p[k].x);
                ring.bounds.bottom = std::min(ring.bounds.bottom, p[k].y);
                ring.bounds.top = std::max(ring.bounds.top, p[k].y);
            }
        }
        ring.area = ring.bounds.Width() * ring.bounds.Height();
        offset += ring.count;
    }
    std::stable_sort(rings.begin(), rings.end(), [](const Ring& a, const Ring& b) { return a.area > b.area; });
    std::vector<int> signs(rings.size(), 0);
    for (size_t k = 0; k < rings.size(); ++k) {
        Ring& ring = rings[k];
        for (size_t j = k; j-- > 0;) {
            const Ring& outer = rings[j];
            if (outer.bounds.Contains(ring.bounds) &&
                QlRelRegions::IsWithin(r.points.data() + outer.offset, outer.count, outer.bounds,
                                       r.points.data() + ring.offset, ring.count, ring.bounds)) {
                ring.sign = -outer.sign;
                break;
            }
        }
        signs[ring.index] = -ring.sign;
    }
    return signs;
}

}  // namespace

TEST(QlGeoRegionNestingTest, SignsOfTheSquareFixtures)
{
    const struct {
        const char* what;
        Rings rings;
        std::vector<int> signs;
        bool nested;  // properly nested: the partition agrees
    } cases[] = {
        {"one ring", Of({Square(0, 0, 10)}), {1}, true},
        {"one ring, clockwise", Of({Square(0, 0, 10, true)}), {1}, true},
        {"a hole", Of({Square(0, 0, 10), Square(4, 4, 2)}), {1, -1}, true},
        {"a hole given first", Of({Square(4, 4, 2, true), Square(0, 0, 10)}), {-1, 1}, true},
        {"nested 10, 6, 2", Of({Square(0, 0, 10), Square(2, 2, 6), Square(4, 4, 2)}), {1, -1, 1}, true},
        {"nested 2, 10, 6", Of({Square(4, 4, 2), Square(0, 0, 10), Square(2, 2, 6)}), {1, 1, -1}, true},
        {"two squares with holes",
         Of({Square(0, 0, 10), Square(4, 4, 2), Square(20, 0, 10), Square(24, 4, 2)}), {1, -1, 1, -1}, true},
        {"two squares with holes, mixed",
         Of({Square(24, 4, 2), Square(0, 0, 10), Square(20, 0, 10, true), Square(4, 4, 2)}), {-1, 1, 1, -1}, true},
        {"two holes side by side", Of({Square(0, 0, 10), Square(1, 1, 2), Square(6, 6, 2)}), {1, -1, -1}, true},
        {"equal areas apart", Of({Square(0, 0, 3), Square(5, 0, 3)}), {1, 1}, true},
        {"a shared edge", Of({Square(0, 0, 3), Square(3, 0, 3)}), {1, 1}, true},
        // Judged by its inner point alone, the crossing T is no hole.
        {"a crossing ring", Of({U, T}), {1, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Nearest(c.rings), c.signs) << c.what;
        if (c.nested) {
            EXPECT_EQ(Partition(c.rings), c.signs) << c.what;
        }
    }

    // A count of 0 or less writes nothing.
    const Rings r = Of({Square(0, 0, 10), Square(4, 4, 2)});
    for (int count : {0, -1}) {
        std::vector<int> signs = {7, 7};
        Nesting().CheckPolygon(r.points.data(), r.sizes.data(), count, signs.data());
        Nesting().CheckPolyCounts(r.points.data(), r.sizes.data(), count, signs.data());
        EXPECT_EQ(signs, std::vector<int>({7, 7}));
    }
}

TEST(QlGeoRegionNestingTest, TouchingHolesAndIslandsInHoles)
{
    // Rings that start on the boundary of their container, islands in
    // holes with holes of their own, and a shell in another shell's hole;
    // the last case has enough rings to be searched through the grid.
    const Points touchingLeft = {{0, 5}, {4, 3}, {4, 7}, {0, 5}};
    const Points fromCorner = {{0, 0}, {5, 2}, {2, 5}, {0, 0}};
    const Points islandOnHole = {{2, 10}, {10, 6}, {10, 14}, {2, 10}};
    const Points touchingBand = {{0, 5}, {1.5, 4}, {1.5, 6}, {0, 5}};  // between 0 and 2 on the left
    const struct {
        const char* what;
        Rings rings;
        std::vector<int> signs;
    } cases[] = {
        {"a hole starting on the shell's edge", Of({Square(0, 0, 10), touchingLeft}), {1, -1}},
        {"a hole starting at the shell's corner", Of({fromCorner, Square(0, 0, 10, true)}), {-1, 1}},
        {"an island starting on its hole's edge", Of({Square(0, 0, 20), Square(2, 2, 16, true), islandOnHole}),
         {1, -1, 1}},
        {"a hole in an island in a hole",
         Of({Square(6, 6, 8), Square(0, 0, 20), Square(4, 4, 12), Square(2, 2, 16, true)}), {-1, 1, 1, -1}},
        {"a shell in another shell's hole, one apart",
         Of({Square(10, 10, 10), Square(40, 0, 5), Square(0, 0, 30), Square(13, 13, 4), Square(5, 5, 20)}),
         {1, 1, 1, -1, -1}},
        {"both nests side by side",
         Of({Square(10, 110, 10), Square(6, 6, 8), Square(40, 100, 5), Square(0, 0, 20), Square(0, 100, 30),
             Square(4, 4, 12), Square(13, 113, 4), Square(2, 2, 16, true), Square(5, 105, 20), touchingBand}),
         {1, -1, 1, 1, 1, 1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Nearest(c.rings), c.signs) << c.what;
        EXPECT_EQ(Partition(c.rings), c.signs) << c.what;
    }
}

TEST(QlGeoRegionNestingTest, BothChecksAgreeOnRandomNests)
{
    // Squares cut into a grid of cells, each cell nested to a random depth,
    // the rings shuffled; a ring's sign follows its depth.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        Rings rings;
        std::vector<int> expected;
        const int cells = std::uniform_int_distribution<int>(1, 6)(rng);
        std::vector<std::pair<Points, int>> all;
        for (int cell = 0; cell < cells; ++cell) {
            const int depth = std::uniform_int_distribution<int>(1, 5)(rng);
            for (int d = 0; d < depth; ++d)
                all.push_back({Square(cell * 100 + d * 4, d * 4, 90 - d * 8, (rng() & 1) != 0), d});
        }
        std::shuffle(all.begin(), all.end(), rng);
        for (const auto& [ring, depth] : all) {
            rings.Add(ring);
            expected.push_back(depth % 2 ? -1 : 1);
        }
        EXPECT_EQ(Nearest(rings), expected) << round;
        EXPECT_EQ(Partition(rings), expected) << round;
    }
}

TEST(QlGeoRegionNestingTest, NearestContainerAsThePairwiseSearchFindsIt)
{
    // Squares and triangles on a coarse lattice, so that boxes tie, touch
    // and hold one another; copies a little off (within the tolerance of
    // the box test and beyond it), rings without points and rings whose
    // boxes are not finite.
    std::mt19937 rng(11);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int round = 0; round < 30; ++round) {
        Rings rings;
        const int count = 1 + pick(120);
        const double span = round % 3 == 0 ? 1e7 : 100;  // where 1e-10 is below a coordinate's step
        for (int i = 0; i < count; ++i) {
            const double x = span / 20 * pick(20), y = span / 20 * pick(20), size = span / 20 * (1 + pick(12));
            const int kind = pick(20);
            if (kind < 2 && rings.Count() > 0) {
                // A copy of an earlier ring, moved by a little.
                const int from = pick(rings.Count());
                int offset = 0;
                for (int k = 0; k < from; ++k)
                    offset += std::max(rings.sizes[k], 0);
                const double shift = kind == 0 ? 5e-11 : 3e-10;
                Points copy(rings.points.begin() + offset, rings.points.begin() + offset + std::max(rings.sizes[from], 0));
                for (QlPoint2D& p : copy)
                    p.Offset(shift, -shift);
                rings.Add(copy);
            } else if (kind == 2) {
                rings.sizes.push_back(0);
            } else if (kind == 3) {
                rings.Add({{x, std::nan("")}, {x + size, y}, {x, y + size}, {x, std::nan("")}});
            } else if (kind == 4) {
                const double inf = std::numeric_limits<double>::infinity();
                rings.Add({{-inf, y}, {x + size, y}, {x, y + size}, {-inf, y}});
            } else if (kind < 12) {
                rings.Add(Square(x, y, size, (rng() & 1) != 0));
            } else {
                rings.Add({{x, y}, {x + size, y}, {x + size / 2, y + size}, {x, y}});
            }
        }
        EXPECT_EQ(Nearest(rings), NestingPairwiseSigns(rings)) << round;
    }
}

TEST(QlGeoRegionNestingTest, DeepNestsAlternate)
{
    // Many squares inside one another, innermost first.
    const int depth = 1000;
    Rings rings;
    std::vector<int> expected(depth);
    for (int d = 0; d < depth; ++d) {
        const int level = depth - 1 - d;
        rings.Add(Square(level, level, 2.0 * (depth - level)));
        expected[d] = level % 2 ? -1 : 1;
    }
    EXPECT_EQ(Nearest(rings), expected);
    EXPECT_EQ(Partition(rings), expected);
    // The area alternates with the rings: one band of width 1 in two.
    QlGeoRegion region;
    ASSERT_EQ(region.Make(rings.points.data(), rings.sizes.data(), rings.Count()), 1);
    double area = 0;
    for (int level = 0; level < depth; ++level) {
        const double side = 2.0 * (depth - level);
        area += (level % 2 ? -1 : 1) * side * side;
    }
    EXPECT_DOUBLE_EQ(region.GetArea(), area);
}

TEST(QlGeoRegionNestingTest, ThinHoleFarFromTheOrigin)
{
    // At 1e15 the doubles are 0.125 apart: the crossings of the hole's
    // middle scan line round together, yet the hole lies in its shell.
    const Points shell = {{1e15 - 20, -10}, {1e15, -10}, {1e15, 10}, {1e15 - 20, 10}, {1e15 - 20, -10}};
    const Points hole = {{999999999999990.75, -2.8003002332247284},
                         {999999999999991.38, 4.4720954636385208},
                         {999999999999990.75, -1.8506055058151976},
                         {999999999999990.75, -2.8003002332247284}};
    const Rings rings = Of({shell, hole});
    EXPECT_EQ(Nearest(rings), std::vector<int>({1, -1}));
    EXPECT_EQ(Partition(rings), std::vector<int>({1, -1}));
    // The hole takes its area off the shell's (each ring's own area comes
    // from the shoelace of its coordinates, coarse at 1e15).
    QlGeoRegion region;
    ASSERT_EQ(region.Make(rings.points.data(), rings.sizes.data(), rings.Count()), 1);
    const QlGeoRegionPrepared& prepared = region.GetPrepared();
    ASSERT_GT(prepared.GetRingArea(1), 0);
    EXPECT_DOUBLE_EQ(region.GetArea(), prepared.GetRingArea(0) - prepared.GetRingArea(1));
    EXPECT_LT(region.GetArea(), 400);
    EXPECT_EQ(prepared.GetSign(0), 1);
    EXPECT_EQ(prepared.GetSign(1), -1);
}

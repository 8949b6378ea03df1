// The ring signs of regions: the nearest container of the public check and
// the partition, on square fixtures, on random properly nested squares and
// on a deep nest.
#include "Geometry/QlGeoRegion.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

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

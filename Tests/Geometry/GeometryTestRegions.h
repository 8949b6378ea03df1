// Regions of the tests: made from rings, and the square fixtures the region
// tests share.
#pragma once

#include "Geometry/QlGeoRegion.h"
#include "GeometryTestLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

namespace GeometryTest {

using namespace Qel;

// The closed square of side s with its lower-left corner at (x, y),
// counterclockwise, or clockwise when cw.
inline Points Square(double x, double y, double s, bool cw = false)
{
    Points ring = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}};
    if (cw)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

// The rings one after another, each as given.
inline QlGeoRegion Region(std::initializer_list<Points> rings)
{
    Points points;
    Sizes sizes;
    for (const Points& r : rings) {
        points.insert(points.end(), r.begin(), r.end());
        sizes.push_back(static_cast<int>(r.size()));
    }
    QlGeoRegion region;
    EXPECT_EQ(region.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return region;
}

// The square of side 10 at the origin with the hole of side 2 at (4, 4).
inline QlGeoRegion Donut(bool outerCw = false, bool holeCw = false)
{
    return Region({Square(0, 0, 10, outerCw), Square(4, 4, 2, holeCw)});
}

// A star-shaped ring of n vertices around (cx, cy) at radii drawn between r0
// and r1, counterclockwise or clockwise, closed.
inline Points Star(std::mt19937& rng, double cx, double cy, double r0, double r1, int n, bool cw)
{
    std::uniform_real_distribution<double> radius(r0, r1);
    Points ring;
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n * (cw ? -1 : 1);
        const double r = radius(rng);
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    ring.push_back(ring.front());
    return ring;
}

}  // namespace GeometryTest

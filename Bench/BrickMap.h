// A random planar map for the four-colouring: rows of bricks of random
// widths 1 to 4 over a width, one unit high. Each brick's bottom and top
// edges hold the breaks of the rows beside it, so that the pieces two
// bricks share are the same segments in both rings. Shared by the
// benchmark and the tests.
#pragma once

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Algorithm/QlPoint2D.h"

namespace BrickMap {

struct Map {
    // Closed rings, row by row from the bottom, left to right.
    std::vector<std::vector<Qel::QlPoint2D>> rings;
    // Pairs of ring positions (first < second) that share a boundary
    // segment: the next brick of a row, and the bricks of the row above
    // whose spans overlap for a length.
    std::set<std::pair<int, int>> neighbours;
};

inline Map Bricks(int rows, int width, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(1, 4);
    std::vector<std::vector<int>> breaks(static_cast<size_t>(rows));
    for (auto& row : breaks) {
        row.push_back(0);
        while (row.back() < width)
            row.push_back(std::min(width, row.back() + step(random)));
    }
    auto inside = [&](int r, int x0, int x1) {
        std::vector<int> out;
        if (r >= 0 && r < rows)
            for (int x : breaks[size_t(r)])
                if (x > x0 && x < x1)
                    out.push_back(x);
        return out;
    };
    Map map;
    std::vector<int> first(static_cast<size_t>(rows) + 1, 0);
    for (int r = 0; r < rows; ++r) {
        const auto& row = breaks[size_t(r)];
        for (size_t b = 0; b + 1 < row.size(); ++b) {
            const int x0 = row[b], x1 = row[b + 1];
            std::vector<Qel::QlPoint2D> ring{{double(x0), double(r)}};
            for (int x : inside(r - 1, x0, x1))
                ring.emplace_back(x, r);
            ring.emplace_back(x1, r);
            ring.emplace_back(x1, r + 1);
            const auto top = inside(r + 1, x0, x1);
            for (auto it = top.rbegin(); it != top.rend(); ++it)
                ring.emplace_back(*it, r + 1);
            ring.emplace_back(x0, r + 1);
            ring.push_back(ring.front());
            map.rings.push_back(ring);
        }
        first[size_t(r) + 1] = int(map.rings.size());
    }
    for (int r = 0; r < rows; ++r)
        for (int p = first[size_t(r)]; p < first[size_t(r) + 1]; ++p) {
            const int x0 = breaks[size_t(r)][size_t(p - first[size_t(r)])];
            const int x1 = breaks[size_t(r)][size_t(p - first[size_t(r)]) + 1];
            if (p + 1 < first[size_t(r) + 1])
                map.neighbours.insert({p, p + 1});
            if (r + 1 < rows)
                for (int q = first[size_t(r) + 1]; q < first[size_t(r) + 2]; ++q) {
                    const int u0 = breaks[size_t(r) + 1][size_t(q - first[size_t(r) + 1])];
                    const int u1 = breaks[size_t(r) + 1][size_t(q - first[size_t(r) + 1]) + 1];
                    if (std::min(x1, u1) > std::max(x0, u0))
                        map.neighbours.insert({p, q});
                }
        }
    return map;
}

}  // namespace BrickMap

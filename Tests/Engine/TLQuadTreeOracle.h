// A direct computation of tile quad-tree keys for the tests: the Hilbert
// number by rotation and reflection of the quadrants (independent of the
// tree's state table) and the common cell of two corners by their
// coordinates.
#pragma once

#include <cmath>
#include <cstdint>

#include "Algorithm/QlRect2D.h"

namespace TLQuadTreeOracle {

// Position of cell (x, y) along the Hilbert curve over n x n cells (n a power
// of two) that starts in the lower-left cell and ends in the lower-right one.
inline uint32_t Hilbert(uint32_t n, uint32_t x, uint32_t y)
{
    uint64_t d = 0;
    for (uint32_t s = n / 2; s > 0; s /= 2) {
        const uint32_t rx = (x & s) ? 1 : 0;
        const uint32_t ry = (y & s) ? 1 : 0;
        d += static_cast<uint64_t>(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            const uint32_t t = x;
            x = y;
            y = t;
        }
    }
    return static_cast<uint32_t>(d);
}

inline int64_t Column(double v, double origin, double cell) { return static_cast<int64_t>(std::floor((v - origin) / cell)); }

// The cell of an object: its depth and its column and row at that depth.
struct Cell {
    int depth = 0;
    int64_t x = 0;
    int64_t y = 0;
};

// The smallest cell of a level-`level` grid over extent that holds both
// corners of r (r inside extent).
inline Cell ObjectCell(const Qel::QlRect2D& extent, int level, const Qel::QlRect2D& r)
{
    const double cw = extent.Width() / std::pow(2.0, level);
    const double ch = extent.Height() / std::pow(2.0, level);
    const int64_t edge = int64_t(1) << level;
    Cell a{level, Column(r.left, extent.left, cw), Column(r.bottom, extent.bottom, ch)};
    Cell b{level, Column(r.right, extent.left, cw), Column(r.top, extent.bottom, ch)};
    if (r.left < extent.left)
        a.x = 0;
    if (r.bottom < extent.bottom)
        a.y = 0;
    if (b.x == edge)
        b.x = edge - 1;
    if (b.y == edge)
        b.y = edge - 1;
    while (a.depth > 0 && (a.x != b.x || a.y != b.y)) {
        a.x >>= 1;
        a.y >>= 1;
        b.x >>= 1;
        b.y >>= 1;
        --a.depth;
    }
    return a;
}

// Its key as an unsigned 32-bit value (depths up to 13).
inline uint32_t Key(const Cell& c)
{
    if (c.depth == 0)
        return 0;
    return static_cast<uint32_t>(c.depth) << 26 |
           Hilbert(uint32_t(1) << c.depth, static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y));
}

}  // namespace TLQuadTreeOracle

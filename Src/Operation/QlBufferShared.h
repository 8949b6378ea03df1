// What the buffer files share: the process-wide lock of the buffer
// operations, the union of one region into another and the union of many
// small rings at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "Algorithm/QlPoint2D.h"

namespace Qel {

class QlGeoRegion;
class QlGeometry;

namespace QlBufferShared {

// Held by every public buffer operation while it runs; recursive, since the
// operations call one another.
std::recursive_mutex& Lock();

// into = into U other; false when the union fails (into unchanged).
bool UniteInto(QlGeoRegion& into, const QlGeometry& other);

// Rings one after another (each closed), with their point counts.
struct Rings {
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
};

// out = a U b by the polygon clipper (either may be empty); false when the
// union fails.
bool Unite(Rings& a, Rings& b, Rings& out);

// The union of pieces 0 .. count - 1: ring(i, points) appends the closed
// ring of piece i (a simple ring) to points, or answers false when the
// piece adds nothing. Neighbouring pieces are taken in blocks; within a
// block, simple pieces (rings that do not cross themselves) go to one
// run of the clipper together (none where their boxes all keep apart);
// others whose boxes keep apart are handed to the clipper together as rings
// of one polygon, so each block takes a few clipper runs only. *pClipped tells whether the clipper wrote out (else it holds the pieces'
// rings as given). out is empty when no piece was given; false when a
// union fails. neighbours (simple pieces only): pieces one after another
// overlap much, so short runs of them are united first.
bool UniteRings(int count, const std::function<bool(int, std::vector<QlPoint2D>&)>& ring, Rings& out,
                bool* pClipped, bool simple = false, bool neighbours = false);

// Every ring clockwise, as the clipper writes outer rings.
void Clockwise(Rings& rings);

// The rings into region (emptied when there is none).
bool MakeRegion(const Rings& rings, QlGeoRegion& region);

inline bool Finite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Whether every point of the sequence is finite.
inline bool Finite(const QlPoint2D* points, int count)
{
    for (int i = 0; i < count; ++i)
        if (!Finite(points[i]))
            return false;
    return true;
}

// Twice the signed area of the triangle o, a, b (above 0 when it turns left).
inline double Orient(const QlPoint2D& o, const QlPoint2D& a, const QlPoint2D& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Whether the closed segments ab and cd have a point in common.
inline bool SegmentsMeet(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c, const QlPoint2D& d)
{
    const double d1 = Orient(a, b, c), d2 = Orient(a, b, d);
    const double d3 = Orient(c, d, a), d4 = Orient(c, d, b);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    const auto within = [](const QlPoint2D& p, const QlPoint2D& q, const QlPoint2D& r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
               r.y <= std::max(p.y, q.y);
    };
    return (d1 == 0 && within(a, b, c)) || (d2 == 0 && within(a, b, d)) || (d3 == 0 && within(c, d, a)) ||
           (d4 == 0 && within(c, d, b));
}

}  // namespace QlBufferShared

}  // namespace Qel

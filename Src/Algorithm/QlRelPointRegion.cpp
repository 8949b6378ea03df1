#include "QlRelPointRegion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "QlOpPointLine.h"
#include "QlRegionIndex.h"

namespace Qel {

namespace {

inline bool Near0(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// a < b or qlequal(a, b).
inline bool AtMost(double a, double b)
{
    return a < b || qlequal(a, b);
}

// The crossing step of both forms. An edge covers the half-open interval
// (ymin, ymax] of y values, so that a ray through a vertex meets exactly one
// of its two edges where the ring passes through and both or neither where it
// turns; where it meets the edge, Along tells how far to the right of the
// point (positive) or to its left.
inline bool Straddles(const QlPoint2D& p, const QlPoint2D& Q, const QlPoint2D& R)
{
    return (Q.y < p.y) != (R.y < p.y);
}

inline double Along(const QlPoint2D& p, const QlPoint2D& Q, const QlPoint2D& R)
{
    return (Q.x - p.x) + (p.y - Q.y) * (R.x - Q.x) / (R.y - Q.y);
}

// The crossing-number test of one edge: -1 when the point lies on it, else
// the crossings it adds (0 or 1).
int EdgeTest(const QlPoint2D& point, const QlPoint2D& Q, const QlPoint2D& R)
{
    const double ymin = Q.y < R.y ? Q.y : R.y;
    const double ymax = Q.y < R.y ? R.y : Q.y;
    const bool horizontal = Near0(Q.y - R.y);
    if (Near0(point.y - ymin)) {
        // The lower end at the point's level: on the boundary only at a vertex
        // or along a horizontal edge.
        if (!horizontal) {
            if (point == Q || point == R)
                return -1;
        } else {
            const double xmin = Q.x < R.x ? Q.x : R.x;
            const double xmax = Q.x < R.x ? R.x : Q.x;
            if (AtMost(point.x, xmax) && AtMost(xmin, point.x))
                return -1;
        }
    } else if (ymin < point.y && AtMost(point.y, ymax) && !horizontal) {
        const double xmax = Q.x < R.x ? R.x : Q.x;
        if (AtMost(point.x, xmax)) {
            if (Near0(Q.x - R.x)) {
                if (Near0(point.x - Q.x))
                    return -1;
            } else if (std::fabs(Along(point, Q, R) / std::fabs(R.x - Q.x)) < 1e-8) {
                return -1;
            }
        }
    }
    return Straddles(point, Q, R) && Along(point, Q, R) > 0 ? 1 : 0;
}

}  // namespace

namespace {

// Bits of up to 64 consecutive points: above (y > hi, or >= with inclusive)
// and below (y < lo, or <=) the band.
template <bool Inclusive>
void BandBits(const QlPoint2D* points, int count, double lo, double hi, uint64_t& above, uint64_t& below)
{
    above = below = 0;
    int j = 0;
#if defined(__SSE2__)
    // Pairs enter at the top and move down two bits at a time.
    const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi);
    for (; j + 3 < count; j += 4) {
        const __m128d y0 = _mm_unpackhi_pd(_mm_loadu_pd(&points[j].x), _mm_loadu_pd(&points[j + 1].x));
        const __m128d y1 = _mm_unpackhi_pd(_mm_loadu_pd(&points[j + 2].x), _mm_loadu_pd(&points[j + 3].x));
        const __m128d a0 = Inclusive ? _mm_cmpge_pd(y0, vhi) : _mm_cmpgt_pd(y0, vhi);
        const __m128d a1 = Inclusive ? _mm_cmpge_pd(y1, vhi) : _mm_cmpgt_pd(y1, vhi);
        const __m128d b0 = Inclusive ? _mm_cmple_pd(y0, vlo) : _mm_cmplt_pd(y0, vlo);
        const __m128d b1 = Inclusive ? _mm_cmple_pd(y1, vlo) : _mm_cmplt_pd(y1, vlo);
        above = (above >> 4) | (uint64_t(_mm_movemask_pd(a0) | (_mm_movemask_pd(a1) << 2)) << 60);
        below = (below >> 4) | (uint64_t(_mm_movemask_pd(b0) | (_mm_movemask_pd(b1) << 2)) << 60);
    }
    for (; j + 1 < count; j += 2) {
        const __m128d y = _mm_unpackhi_pd(_mm_loadu_pd(&points[j].x), _mm_loadu_pd(&points[j + 1].x));
        const __m128d a = Inclusive ? _mm_cmpge_pd(y, vhi) : _mm_cmpgt_pd(y, vhi);
        const __m128d b = Inclusive ? _mm_cmple_pd(y, vlo) : _mm_cmplt_pd(y, vlo);
        above = (above >> 2) | (uint64_t(_mm_movemask_pd(a)) << 62);
        below = (below >> 2) | (uint64_t(_mm_movemask_pd(b)) << 62);
    }
    if (j > 0) {
        above >>= 64 - j;
        below >>= 64 - j;
    }
#endif
    for (; j < count; ++j) {
        const double y = points[j].y;
        above |= uint64_t(Inclusive ? y >= hi : y > hi) << j;
        below |= uint64_t(Inclusive ? y <= lo : y < lo) << j;
    }
}

// Calls visit(k) for every segment from point k to point k + 1 of the n
// points whose ends are neither both above the band nor both below it,
// screening 64 segments at a time; stops with false when visit does.
template <bool Inclusive, class Visit>
bool ForSegmentsInBand(const QlPoint2D* points, int n, double lo, double hi, Visit visit)
{
    for (int first = 0; first + 1 < n; first += 64) {
        const int count = std::min(64, n - first);  // points of this block
        const int segments = std::min(64, n - 1 - first);
        uint64_t above, below;
        BandBits<Inclusive>(points + first, count, lo, hi, above, below);
        uint64_t nextAbove = above >> 1, nextBelow = below >> 1;
        if (first + 64 < n) {
            const double y = points[first + 64].y;
            nextAbove |= uint64_t(Inclusive ? y >= hi : y > hi) << 63;
            nextBelow |= uint64_t(Inclusive ? y <= lo : y < lo) << 63;
        }
        const uint64_t valid = segments == 64 ? ~uint64_t(0) : (uint64_t(1) << segments) - 1;
        for (uint64_t in = ~((above & nextAbove) | (below & nextBelow)) & valid; in; in &= in - 1)
            if (!visit(first + __builtin_ctzll(in)))
                return false;
    }
    return true;
}

// The crossing-number test of one ring, with lo and hi the band around the
// point's level beyond which an edge can neither hold the point nor cross the
// ray; an edge across the band needs only the distance along the ray.
// Segments(examine) hands every edge that reaches into the band to examine
// and stops when it answers false. -1 on the boundary, else the crossings.
template <class Segments>
int CountCrossings(const QlPoint2D& point, double lo, double hi, Segments segments)
{
    int crossings = 0;
    // An edge farther to the side of the point than the boundary tests reach
    // (and than the rounding of both forms) is settled by its ends: on the
    // left it adds nothing, on the right it adds a crossing when it runs
    // across the band.
    const double near = 1e-7 * (1 + std::fabs(point.x));
    auto examine = [&](const QlPoint2D& Q, const QlPoint2D& R) {
        const double xlo = Q.x < R.x ? Q.x : R.x, xhi = Q.x < R.x ? R.x : Q.x;
        const double slack = near + 1e-8 * (xhi - xlo);
        if (xhi < point.x - slack)
            return true;
        const bool across = (Q.y < lo && R.y > hi) || (R.y < lo && Q.y > hi);
        if (across && xlo > point.x + slack) {
            ++crossings;
            return true;
        }
        if (across) {
            // The distance along the ray times dy, without a division; the
            // margin covers the boundary bands and the rounding of both forms.
            const double dx = R.x - Q.x, dy = R.y - Q.y;
            const double ex = (Q.x - point.x) * dy, ey = (point.y - Q.y) * dx;
            const double scaled = ex + ey;
            const double margin = (1.000001e-8 * std::fabs(dx) + 2e-10) * std::fabs(dy) +
                                  1e-15 * (std::fabs(ex) + std::fabs(ey));
            if (std::fabs(scaled) > margin) {
                crossings += (scaled > 0) == (dy > 0);
                return true;
            }
        }
        const int t = EdgeTest(point, Q, R);
        crossings += t;
        return t >= 0;
    };
    return segments(examine) ? crossings : -1;
}

int RingCrossings(const QlPoint2D& point, const QlPoint2D* ring, int n, double lo, double hi)
{
    return CountCrossings(point, lo, hi, [&](auto& examine) {
        if (!ForSegmentsInBand<false>(ring, n, lo, hi, [&](int k) { return examine(ring[k], ring[k + 1]); }))
            return false;
        if (n > 0) {
            // The edge from the last point back to the first.
            const QlPoint2D& Q = ring[n - 1];
            const QlPoint2D& R = ring[0];
            if (!((Q.y > hi && R.y > hi) || (Q.y < lo && R.y < lo)) && !examine(Q, R))
                return false;
        }
        return true;
    });
}

// The band the boolean forms test: the absolute 1e-10 and the relative band
// of qlequal.
void BandAround(const QlPoint2D& point, double& lo, double& hi)
{
    const double band = 2e-10 * (std::fabs(point.y) + 1);
    lo = point.y - band;
    hi = point.y + band;
}

}  // namespace

unsigned char QlRelPointRegion::IsWithin(const QlPoint2D& point, const QlPoint2D* points, const int* partCounts,
                                         int partCount, const QlRect2D* bounds, unsigned char onBoundary)
{
    if (bounds && !bounds->PtInRect(point))
        return 0;
    if (!points || !partCounts)
        return 0;
    double lo, hi;
    BandAround(point, lo, hi);
    int crossings = 0;
    const QlPoint2D* part = points;
    for (int p = 0; p < partCount; ++p) {
        const int n = partCounts[p] > 0 ? partCounts[p] : 0;
        const int t = RingCrossings(point, part, n, lo, hi);
        if (t < 0)
            return onBoundary;
        crossings += t;
        part += n;
    }
    return (crossings & 1) ? 1 : 0;
}

unsigned char QlRelPointRegion::IsWithin(const QlPoint2D& point, const QlPoint2D* points, int count,
                                         const QlRect2D* bounds, unsigned char onBoundary)
{
    return IsWithin(point, points, &count, 1, bounds, onBoundary);
}

unsigned char QlRegionIndex::IsWithin(const QlPoint2D& point, unsigned char onBoundary) const
{
    if (m_plain)
        return QlRelPointRegion::IsWithin(point, m_points, m_partCounts, m_partCount, nullptr, onBoundary);
    double lo, hi;
    BandAround(point, lo, hi);
    // The edges of every ring at once: the parity of the sum is the answer.
    // An edge or small ring is settled by its extent where that is clear,
    // as the crossing step would settle it.
    const double near = 1e-7 * (1 + std::fabs(point.x));
    int settled = 0;
    const auto screen = [&](const Bins::Entry& e) {
        if (e.ylo > hi || e.yhi < lo || e.xhi < point.x - (near + 1e-8 * (e.xhi - e.xlo)))
            return 0;
        if (e.id >= 0 && e.ylo < lo && e.yhi > hi && e.xlo > point.x + (near + 1e-8 * (e.xhi - e.xlo))) {
            ++settled;
            return 0;
        }
        return 1;
    };
    const int crossings = CountCrossings(point, lo, hi, [&](auto& examine) {
        const auto ring = [&](const Bins::Entry& e) {
            if (!screen(e))
                return true;
            if (e.id >= 0)
                return examine(m_points[e.id], m_points[e.id + 1]);
            // A small ring: its segments across the band and its closing edge.
            const size_t r = static_cast<size_t>(~e.id);
            const QlPoint2D* points = m_points + m_first[r];
            const int n = m_last[r] - m_first[r] + 1;
            for (int k = 0; k < n; ++k) {
                const QlPoint2D& a = points[k];
                const QlPoint2D& b = points[k + 1 < n ? k + 1 : 0];
                if (!((a.y > hi && b.y > hi) || (a.y < lo && b.y < lo)) && !examine(a, b))
                    return false;
            }
            return true;
        };
        return m_segments.ForBand(lo, hi, ring) && m_closing.ForBand(lo, hi, [&](const Bins::Entry& e) {
                   if (!screen(e))
                       return true;
                   const size_t r = static_cast<size_t>(e.id);
                   return examine(m_points[m_last[r]], m_points[m_first[r]]);
               });
    });
    if (crossings < 0)
        return onBoundary;
    return ((crossings + settled) & 1) ? 1 : 0;
}

int QlRelPointRegion::IsBoxWithin(const QlRect2D& box, const QlPoint2D* points, int count)
{
    if (!points || count <= 0 || !box.IsValid())
        return -1;
    const QlPoint2D c((box.left + box.right) / 2, (box.bottom + box.top) / 2);
    const double hx = std::fabs(box.right - box.left) / 2, hy = std::fabs(box.top - box.bottom) / 2;
    // Far beyond the boundary bands of IsWithin, so that no point of the grown
    // box is on the ring and all of them have the centre's crossings.
    const double margin = 1e-6 * (1 + std::fabs(c.x) + std::fabs(c.y) + hx + hy);
    const double left = c.x - hx - margin, right = c.x + hx + margin;
    const double bottom = c.y - hy - margin, top = c.y + hy + margin;
    int crossings = 0;
    const auto clear = [&](const QlPoint2D& Q, const QlPoint2D& R) {
        if ((Q.y > top && R.y > top) || (Q.y < bottom && R.y < bottom) || (Q.x < left && R.x < left))
            return true;
        const bool straddles = (Q.y < c.y) != (R.y < c.y);
        if (Q.x > right && R.x > right) {
            crossings += straddles;
            return true;
        }
        // The edge's line passes the grown box at more than the relative
        // band of the crossing step, taken along the ray: cross is the
        // centre's distance from the line times the edge's length.
        const double ex = R.x - Q.x, ey = R.y - Q.y;
        const double u = ex * (c.y - Q.y), v = ey * (c.x - Q.x);
        const double cross = u - v;
        const double reach = std::fabs(ex) * (hy + margin) + std::fabs(ey) * (hx + margin) +
                             1e-6 * std::fabs(ex * ey) + 1e-12 * (std::fabs(u) + std::fabs(v));
        if (!(std::fabs(cross) > reach))
            return false;
        crossings += straddles && (cross > 0) == (ey > 0);
        return true;
    };
    // A few points are read in turn; more are screened by their levels, as
    // the crossing test screens them. Either way a coordinate that is not
    // finite, where the test would read it, gives no answer.
    const auto finite = [](const QlPoint2D& p) { return (p.x - p.x) + (p.y - p.y) == 0; };
    const QlPoint2D& last = points[count - 1];
    if (count < 32) {
        double sum = 0;  // stays 0 while every coordinate is finite
        for (int k = 0; k + 1 < count; ++k) {
            sum += (points[k].x - points[k].x) + (points[k].y - points[k].y);
            if (!clear(points[k], points[k + 1]))
                return -1;
        }
        sum += (last.x - last.x) + (last.y - last.y);
        return sum == 0 && clear(last, points[0]) ? crossings & 1 : -1;
    }
    if (!ForSegmentsInBand<false>(points, count, bottom, top, [&](int k) {
            return finite(points[k]) && finite(points[k + 1]) && clear(points[k], points[k + 1]);
        }))
        return -1;
    if (!((last.y > top && points[0].y > top) || (last.y < bottom && points[0].y < bottom)) &&
        !(finite(last) && finite(points[0]) && clear(last, points[0])))
        return -1;
    return crossings & 1;
}

int QlRelPointRegion::IsWithin(const QlPoint2D& point, QlPoint2D* points, int* partCounts, int partCount,
                               const QlRect2D& bounds, double tolerance)
{
    if (!points || !partCounts || partCount < 0)
        return 0;
    if (Near0(tolerance))
        tolerance = 1e-10;
    if (bounds.right + tolerance < point.x || bounds.left - tolerance > point.x ||
        bounds.bottom - tolerance > point.y || bounds.top + tolerance < point.y)
        return 0;
    // One pass: a segment within the tolerance of the point ends the test
    // with 2; the others that straddle the point's y add their crossings.
    const double lo = point.y - tolerance, hi = point.y + tolerance;
    int crossings = 0;
    bool onRing = false;
    int start = 0;
    for (int p = 0; p < partCount && !onRing; ++p) {
        const int n = partCounts[p] > 0 ? partCounts[p] : 0;
        const QlPoint2D* ring = points + start;
        start += n;
        onRing = !ForSegmentsInBand<true>(ring, n, lo, hi, [&](int k) {
            const QlPoint2D& a = ring[k];
            const QlPoint2D& b = ring[k + 1];
            const double xlo = a.x < b.x ? a.x : b.x;
            const double xhi = a.x < b.x ? b.x : a.x;
            if (xlo < point.x + tolerance && xhi > point.x - tolerance &&
                QlOpPointLine::DistanceToSegment(point, a, b) < tolerance)
                return false;
            crossings += Straddles(point, a, b) && Along(point, a, b) > 0;
            return true;
        });
    }
    if (onRing)
        return 2;
    return (crossings & 1) ? 1 : 0;
}

}  // namespace Qel

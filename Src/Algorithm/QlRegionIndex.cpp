#include "QlRegionIndex.h"

#include <algorithm>
#include <utility>

#include "QlRelPointLine.h"
#include "QlRelPointRegion.h"

namespace Qel {

namespace {

// The finest level has about two edges a bin.
int MaxLevelFor(size_t edges)
{
    int level = 0;
    while (level < 20 && (size_t(4) << level) <= edges)
        ++level;
    return level;
}

}  // namespace

int QlRegionIndex::Bins::LevelOf(int maxLevel, double lo, double hi) const
{
    // The finest level whose bins are taller than the edge by a margin that
    // covers the rounding of the bin numbers.
    const double height = m_y1 - m_y0, extent = hi - lo;
    if (!(height > 0) || !(extent > 0))
        return maxLevel;
    const double t = height / (extent * (1 + 1e-6));
    return t < 2 ? 0 : std::min(maxLevel, std::ilogb(t));
}

template <class Edges>
void QlRegionIndex::Bins::Build(int count, Edges edges, double y0, double y1)
{
    const int maxLevel = MaxLevelFor(static_cast<size_t>(count));
    m_y0 = y0;
    m_y1 = y1;
    m_levels = maxLevel + 1;
    const double height = y1 - y0;
    m_inverse.assign(static_cast<size_t>(m_levels), 0);
    for (int l = 0; l < m_levels; ++l)
        m_inverse[static_cast<size_t>(l)] = height > 0 ? std::ldexp(1.0, l) / height : 0;
    // Counted, then filed: an edge goes to the bin of its lower end on its
    // level, and so meets that bin and the next one only.
    const size_t bins = (size_t(1) << m_levels) - 1;
    m_start.assign(bins + 1, 0);
    const auto slot = [&](const QlPoint2D& a, const QlPoint2D& b) {
        const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        const int level = LevelOf(maxLevel, lo, hi);
        return static_cast<size_t>((1 << level) - 1 + BinOf(level, lo));
    };
    edges([&](int, const QlPoint2D& a, const QlPoint2D& b) { ++m_start[slot(a, b) + 1]; });
    for (size_t b = 0; b < bins; ++b) {
        if (m_start[b + 1] > 0) {
            // The level of bin b.
            int level = 0;
            while ((size_t(2) << level) - 1 <= b)
                ++level;
            m_used |= 1u << level;
        }
        m_start[b + 1] += m_start[b];
    }
    std::vector<int> fill(m_start.begin(), m_start.end() - 1);
    m_edges.reset(new Entry[static_cast<size_t>(count)]);  // written once, below
    edges([&](int i, const QlPoint2D& a, const QlPoint2D& b) {
        m_edges[static_cast<size_t>(fill[slot(a, b)]++)] = {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y),
                                                           std::max(a.y, b.y), i};
    });
}

QlRegionIndex::QlRegionIndex(const QlPoint2D* points, const int* partCounts, int partCount)
    : m_points(points), m_partCounts(partCounts), m_partCount(partCount)
{
    if (!points || !partCounts || partCount <= 0) {
        m_plain = true;
        return;
    }
    size_t total = 0;
    for (int p = 0; p < partCount; ++p) {
        if (partCounts[p] < 0) {
            m_plain = true;
            return;
        }
        total += static_cast<size_t>(partCounts[p]);
    }
    double y0 = 0, y1 = -1;
    for (size_t i = 0; i < total; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
            m_plain = true;
            return;
        }
        if (i == 0) {
            y0 = y1 = points[i].y;
        } else {
            y0 = std::min(y0, points[i].y);
            y1 = std::max(y1, points[i].y);
        }
    }
    // Segment i joins point i to point i + 1 within a ring; the last point
    // of a ring begins none. The crossing test closes every ring; the
    // boundary test does not.
    int offset = 0;
    for (int p = 0; p < partCount; offset += partCounts[p++])
        if (partCounts[p] > 0) {
            m_first.push_back(offset);
            m_last.push_back(offset + partCounts[p] - 1);
        }
    // A small ring is filed whole by its extent, and scanned.
    const int rings = static_cast<int>(m_first.size());
    int entries = 0, large = 0;
    std::vector<QlPoint2D> low(static_cast<size_t>(rings)), high(static_cast<size_t>(rings));
    for (int r = 0; r < rings; ++r) {
        const int first = m_first[static_cast<size_t>(r)], last = m_last[static_cast<size_t>(r)];
        QlPoint2D lo = points[first], hi = lo;
        for (int i = first + 1; i <= last; ++i) {
            lo.x = std::min(lo.x, points[i].x);
            lo.y = std::min(lo.y, points[i].y);
            hi.x = std::max(hi.x, points[i].x);
            hi.y = std::max(hi.y, points[i].y);
        }
        low[static_cast<size_t>(r)] = lo;
        high[static_cast<size_t>(r)] = hi;
        const bool small = last - first < kSmallRing;
        entries += small ? 1 : last - first;
        large += !small;
    }
    m_segments.Build(entries, [&](auto add) {
        for (int r = 0; r < rings; ++r) {
            const int first = m_first[static_cast<size_t>(r)], last = m_last[static_cast<size_t>(r)];
            if (last - first < kSmallRing) {
                add(~r, low[static_cast<size_t>(r)], high[static_cast<size_t>(r)]);
                continue;
            }
            for (int i = first; i < last; ++i)
                add(i, points[i], points[i + 1]);
        }
    }, y0, y1);
    m_closing.Build(large, [&](auto add) {
        for (int r = 0; r < rings; ++r)
            if (m_last[static_cast<size_t>(r)] - m_first[static_cast<size_t>(r)] >= kSmallRing)
                add(r, points[m_last[static_cast<size_t>(r)]], points[m_first[static_cast<size_t>(r)]]);
    }, y0, y1);
}

// IsWithin is defined beside the crossing test it shares.

bool QlRegionIndex::IsOnBoundary(const QlPoint2D& point) const
{
    if (m_plain)
        return QlRelPointLine::IsOnPolyline(point, m_points, m_partCounts, m_partCount) != 0;
    // The margin of the segment predicates' extent tests.
    const double mx = 2e-10 + 1e-14 * std::fabs(point.x), my = 2e-10 + 1e-14 * std::fabs(point.y);
    const double lo = point.y - my, hi = point.y + my;
    return !m_segments.ForBand(lo, hi, [&](const Bins::Entry& e) {
        if (e.xlo > point.x + mx || e.xhi < point.x - mx || e.ylo > hi || e.yhi < lo)
            return true;
        if (e.id < 0) {
            const size_t r = static_cast<size_t>(~e.id);
            return !QlRelPointLine::IsOnPolyline(point, m_points + m_first[r], m_last[r] - m_first[r] + 1);
        }
        return !QlRelPointLine::IsOnPolyline(point, m_points + e.id, 2);
    });
}

}  // namespace Qel

/*
 * Files the segments of a polyline or ring by y so that the header's queries can skip the ones far
 * from a box. The constructor checks the points, takes each segment's extent, settles on a number
 * of bands, then copies each entry into every band its y range touches, laid end to end in one
 * flat array. Nothing changes after that, and if the check fails, m_valid stays false and the
 * queries visit every segment.
 */
#include "QlSegmentIndex.h"

#include <cmath>

namespace Qel {

QlSegmentIndex::QlSegmentIndex(const QlPoint2D* points, int count, bool closed)
{
    if (!points || count < (closed ? 1 : 2))
        return;
    // Set before the finite check, so that an index over unusable points still knows how many
    // segments to visit.
    m_segments = closed ? count : count - 1;
    double y0 = points[0].y, y1 = points[0].y;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
            return;
        y0 = std::min(y0, points[i].y);
        y1 = std::max(y1, points[i].y);
    }
    m_valid = true;
    std::vector<Entry> entries(static_cast<size_t>(m_segments));
    for (int k = 0; k < m_segments; ++k) {
        const QlPoint2D& a = points[k];
        const QlPoint2D& b = points[k + 1 < count ? k + 1 : 0];
        entries[static_cast<size_t>(k)] = {k, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y),
                                           std::max(a.y, b.y)};
    }
    // About two segments to a band when the segments are short; fewer bands
    // when long segments would be filed in too many of them.
    m_y0 = y0;
    for (m_bands = std::max(1, m_segments / 2);; m_bands = std::max(1, m_bands / 4)) {
        m_scale = y1 > y0 ? m_bands / (y1 - y0) : 0;
        // A y range so small that the division overflows gets scale 0, as a flat one does, and
        // every segment lands in band 0.
        if (!std::isfinite(m_scale))
            m_scale = 0;
        long long total = 0;
        for (const Entry& e : entries)
            total += BandOf(e.ymax) - BandOf(e.ymin) + 1;
        // With 1000 segments the trials are 500, 125, 31, 7 and 1 bands, ending at the first that
        // needs at most 8000 entries.
        if (m_bands == 1 || total <= 8LL * m_segments)
            break;
    }
    std::vector<int> sizes(static_cast<size_t>(m_bands) + 1, 0);
    for (const Entry& e : entries)
        for (int band = BandOf(e.ymin), end = BandOf(e.ymax); band <= end; ++band)
            ++sizes[static_cast<size_t>(band) + 1];
    m_start.assign(static_cast<size_t>(m_bands) + 1, 0);
    for (int b = 0; b < m_bands; ++b)
        m_start[static_cast<size_t>(b) + 1] = m_start[static_cast<size_t>(b)] + sizes[static_cast<size_t>(b) + 1];
    m_entries.resize(static_cast<size_t>(m_start.back()));
    std::vector<int> fill(m_start.begin(), m_start.end() - 1);
    // Entries are taken in rising k, which gives each band the increasing order that ForEach
    // relies on when a box falls in a single band.
    for (const Entry& e : entries)
        for (int band = BandOf(e.ymin), end = BandOf(e.ymax); band <= end; ++band)
            m_entries[static_cast<size_t>(fill[static_cast<size_t>(band)]++)] = e;
}

}  // namespace Qel

#include "QlRegionIndex.h"

#include "QlRelPointLine.h"
#include "QlRelPointRegion.h"

namespace Qel {

QlRegionIndex::QlRegionIndex(const QlPoint2D* points, const int* partCounts, int partCount)
    : m_points(points), m_partCounts(partCounts), m_partCount(partCount)
{
    if (!points || !partCounts || partCount <= 0) {
        m_plain = true;
        return;
    }
    for (int p = 0; p < partCount; ++p)
        if (partCounts[p] < 0) {
            m_plain = true;
            return;
        }
    m_rings.reserve(static_cast<size_t>(partCount));
    const QlPoint2D* ring = points;
    for (int p = 0; p < partCount; ring += partCounts[p++])
        m_rings.push_back({ring, partCounts[p], QlSegmentIndex(ring, partCounts[p], true)});
}

unsigned char QlRegionIndex::IsWithin(const QlPoint2D& point, unsigned char onBoundary) const
{
    if (m_plain)
        return QlRelPointRegion::IsWithin(point, m_points, m_partCounts, m_partCount, nullptr, onBoundary);
    int crossings = 0;
    for (const Ring& r : m_rings) {
        const int t = RingCrossings(point, r.points, r.index);
        if (t < 0)
            return onBoundary;
        crossings += t;
    }
    return (crossings & 1) ? 1 : 0;
}

bool QlRegionIndex::IsOnBoundary(const QlPoint2D& point) const
{
    if (m_plain)
        return QlRelPointLine::IsOnPolyline(point, m_points, m_partCounts, m_partCount) != 0;
    for (const Ring& r : m_rings) {
        const bool on = !r.index.ForEachNear(point, point, 2e-10, [&](int k) {
            if (k + 1 >= r.count)
                return true;  // the closing edge
            return !QlRelPointLine::IsOnPolyline(point, r.points + k, 2);
        });
        if (on)
            return true;
    }
    return false;
}

}  // namespace Qel

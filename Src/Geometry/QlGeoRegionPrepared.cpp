#include "QlGeoRegionPrepared.h"

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointRegion.h"
#include "QlGeoRegion.h"

#include <memory>

namespace Qel {

namespace {

// Keeps made in slot unless another thread kept one first; the one kept.
template <class T>
const T* KeepFirst(std::atomic<const T*>& slot, std::unique_ptr<T> made)
{
    const T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return made.release();
    return expected;
}

}  // namespace

QlGeoRegionPrepared::QlGeoRegionPrepared(const QlGeoRegion& region) : m_points(region.GetPoints(0))
{
    const int rings = region.GetSubCount();
    const int* sizes = region.GetPolyCounts();
    m_sizes.assign(sizes, sizes + (sizes ? rings : 0));
    m_rings.reserve(m_sizes.size());
    int offset = 0;
    bool any = false;
    for (const int size : m_sizes) {
        const int n = size > 0 ? size : 0;
        Ring ring{offset, n, QlRect2D(0, 0, 0, 0)};
        if (n > 0 && m_points) {
            ring.bounds = QlOpPoints::Bounds(m_points + offset, n);
            if (any) {
                m_extent.Union(ring.bounds);
            } else {
                m_extent = ring.bounds;
                any = true;
            }
        }
        m_rings.push_back(ring);
        offset += n;
    }
}

QlGeoRegionPrepared::~QlGeoRegionPrepared()
{
    delete m_signs.load(std::memory_order_acquire);
    delete m_index.load(std::memory_order_acquire);
}

const std::vector<int>& QlGeoRegionPrepared::Signs() const
{
    if (const std::vector<int>* signs = m_signs.load(std::memory_order_acquire))
        return *signs;
    auto made = std::make_unique<std::vector<int>>(m_sizes.size(), 1);
    if (m_sizes.size() > 1 && m_points)
        QlGeoRegion().CheckPolygon(m_points, m_sizes.data(), static_cast<int>(m_sizes.size()), made->data());
    return *KeepFirst(m_signs, std::move(made));
}

const QlRegionIndex& QlGeoRegionPrepared::GetIndex() const
{
    if (const QlRegionIndex* index = m_index.load(std::memory_order_acquire))
        return *index;
    const int rings = static_cast<int>(m_sizes.size());
    return *KeepFirst(m_index, std::make_unique<QlRegionIndex>(m_points, m_sizes.data(), rings));
}

unsigned char QlGeoRegionPrepared::IsWithin(const QlPoint2D& point, unsigned char onBoundary) const
{
    if (const QlRegionIndex* index = m_index.load(std::memory_order_acquire))
        return index->IsWithin(point, onBoundary);
    // A region asked once is scanned; asked again, it files its edges.
    if (m_scans.fetch_add(1, std::memory_order_relaxed) < 1)
        return QlRelPointRegion::IsWithin(point, m_points, m_sizes.data(), static_cast<int>(m_sizes.size()), nullptr,
                                          onBoundary);
    return GetIndex().IsWithin(point, onBoundary);
}

bool QlGeoRegionPrepared::IsOnBoundary(const QlPoint2D& point) const
{
    return GetIndex().IsOnBoundary(point);
}

}  // namespace Qel

// The query geometry of the spatial-index queries as points and parts, and
// the result lists they fill. Internal to the provider.
#pragma once

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlMaybeItems.h"
#include "Geometry/QlGeometry.h"

#include <cmath>
#include <vector>

namespace Qel {
namespace QlOrcQueryShape {

inline bool Finite(const QlRect2D& r)
{
    return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom);
}

// The query geometry's parts as points (for a point or line query).
class Shape {
public:
    explicit Shape(const QlGeometry* g) : m_bounds(g->GetBounds()), m_dimension(g->GetDimension())
    {
        if (m_dimension == 2)
            return;
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!g->GetSpatialData(points, counts, parts, 0) || !points.GetData() || parts <= 0)
            return;
        int total = 0;
        for (int i = 0; i < parts; ++i) {
            m_counts.push_back(counts.GetData() ? counts.GetData()[i] : 1);
            total += m_counts.back();
        }
        m_points.assign(points.GetData(), points.GetData() + total);
    }
    bool IsSound() const
    {
        for (const QlPoint2D& p : m_points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
        return Finite(m_bounds) && m_bounds.left <= m_bounds.right && m_bounds.bottom <= m_bounds.top &&
               m_dimension >= 0 && m_dimension <= 2 && (m_dimension == 2 || !m_points.empty());
    }
    int Dimension() const { return m_dimension; }
    // A point or line query meets the rectangle (its sides included): a
    // point of it lies in the rectangle or a segment crosses a side.
    bool Meets(const QlRect2D& r) const
    {
        if (m_bounds.left > r.right || m_bounds.right < r.left || m_bounds.bottom > r.top || m_bounds.top < r.bottom)
            return false;
        for (const QlPoint2D& p : m_points)
            if (p.x >= r.left && p.x <= r.right && p.y >= r.bottom && p.y <= r.top)
                return true;
        if (m_dimension == 0)
            return false;
        const QlPoint2D ring[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                                   {r.left, r.top}};
        const int ringCount = 5;
        QlArray<QlPoint2D> crossings;
        return QlOpLines::IntersetPolyPolylines(m_points.data(), m_counts.data(), static_cast<int>(m_counts.size()),
                                                ring, &ringCount, 1, crossings) &&
               crossings.GetSize() > 0;
    }

private:
    QlRect2D m_bounds;
    int m_dimension;
    std::vector<QlPoint2D> m_points;
    std::vector<int> m_counts;
};

// The lists a query fills, emptied together.
inline void EmptyLists(QlArray<int>& ids, QlMaybeItems& items, QlArray<int>& outside)
{
    ids.RemoveAll();
    items.ReleaseAll();
    outside.RemoveAll();
}

}  // namespace QlOrcQueryShape
}  // namespace Qel

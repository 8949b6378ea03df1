/*
 * Sorts the bounds of records into apart from, candidate for or inside a query region, so that an
 * exact test is left for the candidates. Take reads the region's points once and Relate reuses
 * them for each record; until a Take has succeeded, Relate answers Apart.
 */
#include "QlQueryRegion.h"

#include "Algorithm/QlRelPointRegion.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"

#include <cmath>

namespace Qel {

namespace {

const double kRegionTolerance = 1e-10;

}  // namespace

bool QlQueryRegion::Take(QlGeometry& region)
{
    // Cleared first, so that after a refusal the region taken before is no longer in use.
    m_region = nullptr;
    m_parts = 0;
    if (region.GetDimension() != 2 || !region.IsValid() || !region.GetBounds().IsValid() ||
        !region.GetSpatialData(m_points, m_counts, m_parts, 0) || m_parts < 1)
        return false;
    // The parts lie end to end and the index runs on through them: with counts 5 and 4, the second
    // part is points 5 to 8.
    for (int part = 0, at = 0; part < m_parts; ++part)
        for (int k = 0; k < m_counts[part]; ++k, ++at)
            if (!std::isfinite(m_points[at].x) || !std::isfinite(m_points[at].y))
                return false;
    m_region = &region;
    return true;
}

QlQueryRegion::Relation QlQueryRegion::Relate(QlRect2D& bounds) const
{
    if (!m_region)
        return Apart;
    // No width and no height make a point; bounds with only one of them zero go on to the overlap.
    if (bounds.left == bounds.right && bounds.top == bounds.bottom) {
        const QlRect2D& limits = m_region->GetBounds();
        switch (QlRelPointRegion::IsWithin(QlPoint2D(bounds.left, bounds.top), m_points.GetData(), m_counts.GetData(),
                                           m_parts, &limits, 2)) {
        case 1: return Inside;
        case 2: return Candidate;
        default: return Apart;
        }
    }
    QlGeoRegion clipped;
    const int overlap = QlGeoOperator::IsIntersectRegionWithRect(m_region, bounds, clipped, kRegionTolerance);
    if (overlap == 0)
        return Apart;
    // Only 3 counts as covered; another non-zero result makes a candidate. The clipped shape is
    // not used.
    return overlap == 3 ? Inside : Candidate;
}

}  // namespace Qel

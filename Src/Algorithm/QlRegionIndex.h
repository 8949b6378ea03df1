// QlRegionIndex: the rings of a region filed once, for the relations that
// test many points against the same region. Each answer equals the plain
// test's (QlRelPointRegion::IsWithin without bounds, QlRelPointLine::
// IsOnPolyline over the rings), found from the edges near the point only.
// The points and counts are not copied and must outlive the index.
#pragma once

#include <vector>

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"
#include "QlSegmentIndex.h"

namespace Qel {

class VRALGORITHM_API QlRegionIndex {
public:
    QlRegionIndex(const QlPoint2D* points, const int* partCounts, int partCount);

    // 1 inside, 0 outside, onBoundary on a ring.
    unsigned char IsWithin(const QlPoint2D& point, unsigned char onBoundary) const;
    // On a segment of a ring, the closing edge of an open ring excepted.
    bool IsOnBoundary(const QlPoint2D& point) const;

    // The crossings of the ray from point with the ring the index files
    // (closed), -1 when the point lies on it.
    static int RingCrossings(const QlPoint2D& point, const QlPoint2D* ring, const QlSegmentIndex& index);

private:
    struct Ring {
        const QlPoint2D* points;
        int count;
        QlSegmentIndex index;
    };

    const QlPoint2D* m_points;
    const int* m_partCounts;
    int m_partCount;
    bool m_plain = false;  // a negative count: the plain tests answer
    std::vector<Ring> m_rings;
};

}  // namespace Qel

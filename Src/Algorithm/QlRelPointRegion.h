// QlRelPointRegion: is a point inside a region of rings (even-odd rule)?
#pragma once

#include "QlPoint2D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRelPointRegion {
public:
    // Crossing number: 1 inside, 0 outside, onBoundary on a ring. Rings may be
    // open or closed. A point outside the given bounds is 0 at once.
    static unsigned char IsWithin(const QlPoint2D& point, const QlPoint2D* points, const int* partCounts,
                                  int partCount, const QlRect2D* bounds, unsigned char onBoundary);
    static unsigned char IsWithin(const QlPoint2D& point, const QlPoint2D* points, int count, const QlRect2D* bounds,
                                  unsigned char onBoundary);
    // For every point of box grown by 1e-6 of its size and distance from the
    // origin alike: 1 when IsWithin of the ring of count points finds it
    // inside, 0 outside (on the ring for none of them); -1 when an edge of
    // the ring (the one from its last point back to the first too) comes that
    // near, or a coordinate there is not finite.
    static int IsBoxWithin(const QlRect2D& box, const QlPoint2D* points, int count);
    // 0 outside, 1 inside, 2 within the tolerance of a ring; rings must be closed.
    static int IsWithin(const QlPoint2D& point, QlPoint2D* points, int* partCounts, int partCount,
                        const QlRect2D& bounds, double tolerance);
};

}  // namespace Qel

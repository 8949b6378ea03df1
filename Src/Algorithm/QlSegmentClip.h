// QlSegmentClip: the part of a segment inside an axis-parallel box, by
// Liang-Barsky's parameter clip.
#pragma once

#include "QlPoint2D.h"

namespace Qel {

// One side of the clip: narrows [t0, t1] to where p t <= q; 0 when nothing
// of it is left.
inline unsigned char ClipSegmentSide(double p, double q, double& t0, double& t1)
{
    if (p < 0) {
        const double r = q / p;
        if (r > t1)
            return 0;
        if (r > t0)
            t0 = r;
    } else if (p > 0) {
        const double r = q / p;
        if (r < t0)
            return 0;
        if (r < t1)
            t1 = r;
    } else if (q < 0) {
        return 0;
    }
    return 1;
}

// [t0, t1]: the parameters of a + t (b - a) inside the box, its sides
// included; false when the segment misses it.
inline bool ClipSegmentToBox(const QlPoint2D& a, const QlPoint2D& b, double left, double bottom, double right,
                             double top, double& t0, double& t1)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    t0 = 0;
    t1 = 1;
    return ClipSegmentSide(-dx, a.x - left, t0, t1) && ClipSegmentSide(dx, right - a.x, t0, t1) &&
           ClipSegmentSide(-dy, a.y - bottom, t0, t1) && ClipSegmentSide(dy, top - a.y, t0, t1);
}

} // namespace Qel

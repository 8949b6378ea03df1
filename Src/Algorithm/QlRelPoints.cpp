/*
 * Turns the point's own tolerance comparison into a 1 or 0 answer.
 */
#include "QlRelPoints.h"

namespace Qel {

unsigned char QlRelPoints::EQ(const QlPoint2D& p, const QlPoint2D& q, double tolerance)
{
    return p.EQ(q, tolerance) ? 1 : 0;
}

}  // namespace Qel

/*
 * Compares the directions of two segments, A to B and C to D, by products of their coordinate
 * differences, so the result depends on direction and length but not on position.
 */
#include "QlRelLines.h"

#include "QlOpLines.h"

namespace Qel {

namespace {
bool NearZero(double v)
{
    return v > -1e-10 && v < 1e-10;
}
}  // namespace

unsigned char QlRelLines::IsParallel(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    return (A != B && C != D && NearZero(QlOpLines::XMultiply(A, B, C, D))) ? 1 : 0;
}

unsigned char QlRelLines::IsPerpendicular(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                          const QlPoint2D& D)
{
    return (A != B && C != D && qlequal((B.y - A.y) * (D.y - C.y), -(D.x - C.x) * (B.x - A.x))) ? 1 : 0;
}

unsigned char QlRelLines::IsSameQuadrant(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                         const QlPoint2D& D)
{
    const double px = (B.x - A.x) * (D.x - C.x);
    const double py = (D.y - C.y) * (B.y - A.y);
    // A horizontal and a vertical direction make both products 0 and share no quadrant here.
    if (NearZero(px) && NearZero(py))
        return 0;
    return (px > -1e-10 && py > -1e-10) ? 1 : 0;
}

}  // namespace Qel

#include "QlRelPointLine.h"

#include <cmath>

#include "QlOpPointLine.h"
#include "QlOpPoints.h"

namespace Qel {

unsigned char QlRelPointLine::IsOnLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                              double tolerance)
{
    const double d = QlOpPointLine::DistanceToSegment(P, A, B);
    const double diff = d - tolerance;
    return (d < tolerance || (diff > -1e-10 && diff < 1e-10)) ? 1 : 0;
}

// Squared distances a = |P - A|, b = |B - A|, c = |P - B| decide on which side
// of the perpendiculars through A and B the point lies; exact comparisons.
unsigned char QlRelPointLine::IsProjectOnLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    if (A == B)
        return 1;
    const double a = QlOpPoints::DistanceSquare(P, A);
    const double b = QlOpPoints::DistanceSquare(B, A);
    const double c = QlOpPoints::DistanceSquare(P, B);
    return (c + b < a || c > a + b) ? 0 : 1;
}

unsigned char QlRelPointLine::IsProjectOnLineSegmentInterior(const QlPoint2D& P, const QlPoint2D& A,
                                                             const QlPoint2D& B)
{
    if (A == B)
        return 1;
    const double a = QlOpPoints::DistanceSquare(P, A);
    const double b = QlOpPoints::DistanceSquare(B, A);
    const double c = QlOpPoints::DistanceSquare(P, B);
    if (c + b < a || a + b < c || qlequal(c + b, a) || qlequal(a + b, c))
        return 0;
    return 1;
}

}  // namespace Qel

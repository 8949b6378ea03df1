// QlRelLines: static predicates on segments and lines.
#pragma once

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRelLines {
public:
    // ---- Segment primitives (QlRelLines.cpp) --------------------------------
    // A != B, C != D and the (unnormalised) cross product within 1e-10 of 0;
    // collinear segments are parallel.
    static unsigned char IsParallel(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsPerpendicular(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                         const QlPoint2D& D);
    // The directions A->B and C->D point into the same closed quadrant.
    static unsigned char IsSameQuadrant(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                        const QlPoint2D& D);
};

}  // namespace Qel

// QlRelPointLine: static predicates relating a point to a segment or a line.
#pragma once

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRelPointLine {
public:
    // ---- Segment primitives (QlRelPointLine.cpp) ----------------------------
    // The distance from P to segment AB is below the tolerance or within 1e-10 of it.
    static unsigned char IsOnLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B, double tolerance);
    // The perpendicular foot of P falls on the closed segment AB (true when A == B).
    static unsigned char IsProjectOnLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    // The same for the open segment, with relative tolerance (true when A == B).
    static unsigned char IsProjectOnLineSegmentInterior(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
};

}  // namespace Qel

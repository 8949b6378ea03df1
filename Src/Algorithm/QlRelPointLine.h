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

    // ---- Point-line predicates (QlRelPointLinePredicates.cpp) ----------------
    // Side of P against A->B, exact: left is counter-clockwise.
    static unsigned char IsLeft(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    static unsigned char IsRight(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    // +1 left, -1 right, 0 exactly on the line.
    static int PntMatchLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    // P on the infinite line AB (false when A equals B).
    static unsigned char IsOnLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    static unsigned char IsOnPolyline(const QlPoint2D& P, const QlPoint2D* points, int count);
    static unsigned char IsOnPolyline(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts,
                                      int partCount);
    // 1 same side, 2 opposite sides, 3 one of them on the line, 0 both on it.
    static unsigned int IsOnSameSide(const QlPoint2D& P1, const QlPoint2D& P2, const QlPoint2D& A,
                                     const QlPoint2D& B);
    // 0 at A, 1 at B, the fraction along AB in between, -1 when not near.
    static double NearToLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B, double tolerance);
    static unsigned char IsNearToLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                             double tolerance);
    static unsigned char IsNearToPolyline(const QlPoint2D& P, const QlPoint2D* points, int count, double tolerance);
    // Distance to the infinite line AB below the tolerance.
    static unsigned char IsPointOnLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B, double tolerance);
    // The polyline's first and last segments extend to rays.
    static unsigned char IsPointOnLine(const QlPoint2D& P, QlPoint2D* points, int count, double tolerance);
    // Side of the polyline, judged at the nearest segment.
    static unsigned char IsLeft(const QlPoint2D& P, const QlPoint2D* points, int count);
};

}  // namespace Qel

// QlOpLines: static operations on segments and polylines.
//
// Segment AB against segment (or line) CD. Every intersection returns false
// (or 0) at once when A equals B or C equals D. Point equality is
// QlPoint2D::operator== (1e-10) unless a function names another test.
// Only IntersectLineSect reads the settable tolerance (QlEpsilon.h).
#pragma once

#include "QlEpsilon.h"
#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlOpLines {
public:
    // ---- Segment primitives (QlOpLines.cpp) ---------------------------------
    // Cross product of B - A and D - C.
    static double XMultiply(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);

    // ---- Segment intersection (QlOpLines.cpp) -------------------------------
    // Infinite lines AB and CD.
    static bool IntersectLines(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                               QlPoint2D& P);
    // Infinite line AB against segment CD.
    static bool IntersectLineLineSeg(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                     QlPoint2D& P);
    // The general test: ends within 1e-10 snap to the end point, parallel
    // segments meet only at a shared end left in opposite directions.
    static bool IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                  QlPoint2D& P);
    // As IntersectLineSegs with the settable tolerance in the extent and range
    // tests; parallel segments meet at any shared end.
    static bool IntersectLineSect(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                  QlPoint2D& P);
    static bool IntersectLineSegsInterior(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                          const QlPoint2D& D, QlPoint2D& P);
    // The crossing (x, y) with its ratios along AB and along CD.
    static bool IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                  double& x, double& y, double& ratioAB, double& ratioCD);
    // 0 no contact, 1 one point (P1), 2 identical segments (A, B),
    // 3 a collinear overlap from P1 to P2.
    static int IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                 QlPoint2D& P1, QlPoint2D& P2);
    // With the caller's tolerance: 0 none, 1 one point (P1), 2 collinear overlap
    // from P1 to B, 3 collinear overlap from A to P2, 4 CD within AB (P1, P2),
    // 5 AB within CD (A, B), 6 the segments coincide (A, B).
    static int IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                 QlPoint2D& P1, QlPoint2D& P2, double tolerance);
};

}  // namespace Qel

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

    // ---- Line predicates (QlRelLinesPredicates.cpp) --------------------------
    // How AB and CD meet in one point: 0 none, 1 both interiors, 2 at A, 3 at B,
    // 4 at C, 5 at D, 6 A equals D.
    static int IntersectLineSegment(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    // A point on PQ a short way from P towards Q.
    static QlPoint2D GetTestPoint(const QlPoint2D* P, const QlPoint2D* Q);

    static unsigned char IsIdentical(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsCross(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsContain(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    // Exactly one common point; the tolerance widens the extent test only.
    static unsigned char IsIntersect(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                     double tolerance);
    // Parallel with a common stretch of positive length.
    static unsigned char IsMatch(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsOverlap(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsDisjoint(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsTouch(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static unsigned char IsNear(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                double tolerance);

    static unsigned char IsIdentical(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsIdentical(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                     const QlPoint2D* points2, const int* partCounts2, int partCount2);
    // Segment AB covered by the polyline.
    static unsigned char IsContain(const QlPoint2D* points, int count, const QlPoint2D& A, const QlPoint2D& B);
    static unsigned char IsContain(const QlPoint2D* points, const int* partCounts, int partCount, const QlPoint2D& A,
                                   const QlPoint2D& B);
    // The second line lies on the first.
    static unsigned char IsContain(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsContain(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                   const QlPoint2D* points2, const int* partCounts2, int partCount2);
    static unsigned char IsContainEachOther(const QlPoint2D* points1, int count1, const QlPoint2D* points2,
                                            int count2);
    static unsigned char IsInteriorIntersect(const QlPoint2D* points1, int count1, const QlPoint2D* points2,
                                             int count2);
    static unsigned char IsCross(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsCross(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                 const QlPoint2D* points2, const int* partCounts2, int partCount2);
    static unsigned char IsMatch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsMatch(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                 const QlPoint2D* points2, const int* partCounts2, int partCount2);
    // The polylines meet in an isolated point.
    static unsigned char IsIntersect(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsOverlap(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                   const QlPoint2D* points2, const int* partCounts2, int partCount2);
    static unsigned char IsDisjoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsTouch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
};

}  // namespace Qel

// QlRelPoints: static predicates on points.
#pragma once

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRelPoints {
public:
    // ---- Segment primitives (QlRelPoints.cpp) -------------------------------
    // qlequal with the tolerance on x and on y; a tolerance <= 0 never matches.
    static unsigned char EQ(const QlPoint2D& p, const QlPoint2D& q, double tolerance);

    // ---- Point predicates (QlRelPointsPredicates.cpp) ------------------------
    static unsigned char IsOnSameLine(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3);
    static unsigned char IsCounterClockwise(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3);
    // The bounding rectangles meet (touching counts).
    static unsigned char IsExtentOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsCommonPoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsOnSameCircle(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3,
                                        const QlPoint2D& p4);
};

}  // namespace Qel

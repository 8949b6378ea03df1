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
};

}  // namespace Qel

// QlRelLineRegion: how a polyline relates to a region (crosses its boundary,
// touches it, lies within it, is disjoint from it). The boundary counts as
// inside throughout.
#pragma once

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRelLineRegion {
public:
    // The polyline passes from one side of the ring's boundary to the other.
    static unsigned char IsCross(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount);
    // The polyline meets the ring's boundary anywhere (crossing included).
    static unsigned char IsTouch(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount);
    static unsigned char IsTouch(const QlPoint2D* line, const int* lineParts, int linePartCount,
                                 const QlPoint2D* region, const int* regionParts, int regionPartCount);
    static unsigned char IsWithin(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount);
    static unsigned char IsWithin(const QlPoint2D* line, int count, const QlPoint2D* region, const int* regionParts,
                                  int regionPartCount);
    static unsigned char IsWithin(const QlPoint2D* line, const int* lineParts, int linePartCount,
                                  const QlPoint2D* region, const int* regionParts, int regionPartCount);
    static unsigned char IsDisjoint(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount);
    // Some vertex of the polyline lies strictly inside the region, or the
    // polyline crosses the region's boundary.
    static unsigned char IsRegionIIntersectLine(QlPoint2D* region, int* regionParts, int regionPartCount,
                                                QlPoint2D* line, int* lineParts, int linePartCount);

private:
    // The polyline has no point in common with the ring's boundary.
    static unsigned char IsIrrelative(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount);
};

} // namespace Qel

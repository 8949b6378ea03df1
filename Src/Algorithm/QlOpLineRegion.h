// QlOpLineRegion: results computed from a polyline and a region: the parts of
// a polyline inside or outside a rectangle or a region, a ring cut in two by a
// polyline, line-region distances, and where a ray meets an ellipse.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlList.h"
#include "QlPoint2D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlOpLineRegion {
public:
    // keepInside 1 keeps the parts inside the rectangle, 0 those outside; false
    // when nothing lies on the kept side.
    static unsigned char Clip(const QlPoint2D* points, const int* partCounts, int partCount, const QlRect2D& rect,
                              QlArray<QlPoint2D>& outPoints, QlArray<int>& outPartCounts, int& outPartCount,
                              unsigned char keepInside);
    // Clips a multi-part polyline by a multi-ring region; the outputs are new[]
    // arrays owned by the caller, null with a count of 0 when nothing remains.
    static unsigned char Clip(const QlPoint2D* points, const int* partCounts, int partCount, const QlPoint2D* region,
                              const int* regionParts, int regionPartCount, QlPoint2D*& outPoints,
                              int*& outPartCounts, int& outPartCount, unsigned char keepInside);
    // Cuts a ring by a polyline crossing its boundary exactly twice.
    static unsigned char Split(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount,
                               QlArray<QlPoint2D>& out1, QlArray<QlPoint2D>& out2);
    static double MinDistance(const QlPoint2D* points, const int* partCounts, int partCount, const QlPoint2D* region,
                              const int* regionParts, int regionPartCount);
    // Angle in radians, counterclockwise from +x; a along x, b along y.
    static QlPoint2D IntersectEllipseRay(double a, double b, double cx, double cy, double angle);

private:
    static unsigned char Clip(const QlPoint2D* points, int count, const QlPoint2D* region, const int* regionParts,
                              int regionPartCount, QlList<QlPoint2D>& outPoints, QlArray<unsigned int>& outCounts,
                              unsigned char keepInside);
    static unsigned char ClipLine(const QlPoint2D* points, const int* partCounts, int partCount, const QlRect2D& rect,
                                  QlArray<QlPoint2D>& outPoints, QlArray<int>& outPartCounts, int& outPartCount);
    static unsigned char ClipLine2(const QlPoint2D* points, const int* partCounts, int partCount,
                                   const QlRect2D& rect, QlArray<QlPoint2D>& outPoints, QlArray<int>& outPartCounts,
                                   int& outPartCount);
    static unsigned char ClipLineTest(double p, double q, double& t0, double& t1);
};

} // namespace Qel

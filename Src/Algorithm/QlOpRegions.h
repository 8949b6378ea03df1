// QlOpRegions: results computed from regions: Boolean operations through the
// polygon clipper, rectangle clips, inner label points and small triangle and
// sector helpers.
#pragma once

#include "Base/QlArray.h"
#include "QlPoint2D.h"
#include "QlPoint3D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlOpRegions {
public:
    // operation: 0 difference, 1 intersection, 2 union, 3 exclusive or (region 1
    // is the subject). The outputs are new[] arrays of closed rings owned by the
    // caller; false when the result has no part.
    static unsigned char Intersects(QlPoint2D* points1, int* parts1, int partCount1, QlPoint2D* points2, int* parts2,
                                    int partCount2, QlPoint2D*& outPoints, int*& outParts, int& outPartCount,
                                    int operation);

    static QlPoint2D TriangleCentroid(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c);
    static QlPoint2D TriangleCircumcenter(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c);
    // Not normalised; never points down (nz >= 0).
    static void TriangleNormal(const QlPoint3D& p1, const QlPoint3D& p2, const QlPoint3D& p3, double& nx,
                               double& ny, double& nz);
    // Approximate centroid of an ellipse sector; angles in degrees.
    static QlPoint2D PieCentroid(const QlPoint2D& centre, double a, double b, double startAngle, double endAngle);
    // A point inside the region on a horizontal scan line; (0, 0) when none is found.
    static QlPoint2D InnerPoint(const QlPoint2D* points, const int* partCounts, int partCount, QlRect2D* bounds);
    // InnerPoint of one ring of count points whose extent bounds is, without
    // reading the ring for its extent.
    static QlPoint2D RingInnerPoint(const QlPoint2D* points, int count, const QlRect2D& bounds);
    // True when RingInnerPoint(points, count, bounds) is sure to lie within
    // bounds grown by 1e-9 of their size and distance from the origin (its
    // middle scan line crosses the ring plainly); false says nothing.
    static bool RingInnerPointInBounds(const QlPoint2D* points, int count, const QlRect2D& bounds);

    static void ClipRegionWithRect(const QlPoint2D* points, const int* partCounts, int partCount,
                                   const QlRect2D& rect, QlArray<QlPoint2D>& outPoints, QlArray<int>& outParts,
                                   unsigned char keepInside);

private:
    static void ClipRegionWithRectInside(const QlPoint2D* points, const int* partCounts, int partCount,
                                         const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                         QlArray<int>& outParts);
    static void ClipRegionWithRectOutside(const QlPoint2D* points, const int* partCounts, int partCount,
                                          const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                          QlArray<int>& outParts);
};

} // namespace Qel

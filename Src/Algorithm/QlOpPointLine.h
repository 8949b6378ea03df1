// QlOpPointLine: static operations relating a point to a segment, a line or a
// polyline: perpendicular feet, distances, nearest points, cutting a polyline.
//
// Point equality is QlPoint2D::operator== (1e-10). Pieces made by Break are
// new QlArray objects that the caller owns and deletes.
#pragma once

#include "Base/QlArray.h"
#include "QlPoint2D.h"
#include "QlPoint3D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlOpPointLine {
public:
    // ---- Segment primitives (QlOpPointLine.cpp) -----------------------------
    // The perpendicular foot of P on the line AB; A when A equals B.
    static QlPoint2D ProjectPoint(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    static double DistanceToSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);

    // ---- Segment and line measures ------------------------------------------
    static double DistanceToLineSquare(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    static double DistanceToLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    // Distance from P to segment AB; along: how far from A the nearest point lies.
    static double DistPtToLinesect(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& P, double& along);
    static double MaxDistance(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B);
    // Longitude and latitude in radians.
    static double RadianDistPointToLinesect(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                            double radius);

    // ---- Point to polyline ---------------------------------------------------
    static double MaxDistance(const QlPoint2D& P, const QlPoint2D* points, int count);
    static double MaxDistance(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts, int partCount);
    // The nearest vertex closer than limit (index -1 and limit when none).
    static double MinDistanceToVertex(const QlPoint2D& P, const QlPoint2D* points, int count, int& index,
                                      double limit);
    // The nearest segment P projects on, closer than limit (index -1 and limit when none).
    static double MinDistanceToSegment(const QlPoint2D& P, const QlPoint2D* points, int count, int& index,
                                       double limit);
    static double Distance(const QlPoint2D& P, const QlPoint2D* points, int count);
    static double Distance(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts, int partCount);
    static bool NearestPointToVertex(const QlPoint2D& P, const QlPoint2D* points, int count, QlPoint2D& nearest,
                                     double& distance);
    static bool NearestPointToVertex(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts,
                                     int partCount, QlPoint2D& nearest, double& distance);

    // ---- Cutting a polyline at a point ---------------------------------------
    static bool Split(const QlPoint2D& P, const QlPoint2D* points, int count, QlArray<QlPoint2D>& first,
                      QlArray<QlPoint2D>& second);
    // x and y decide; a new vertex gets its height interpolated.
    static bool Split(const QlPoint2D& P, const QlPoint3D* points, int count, QlArray<QlPoint3D>& first,
                      QlArray<QlPoint3D>& second);
    // Cuts at every place where P lies on the polyline.
    static bool Break(const QlPoint2D& P, const QlPoint2D* points, int count, QlArray<QlArray<QlPoint2D>*>& pieces);
    static bool Break(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts, int partCount,
                      QlArray<QlArray<QlPoint2D>*>& pieces);
};

}  // namespace Qel

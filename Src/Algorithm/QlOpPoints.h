// QlOpPoints: static operations on single points and plain point arrays.
//
// Angles in the "math" sense run counter-clockwise from +x; azimuths run
// clockwise from north. Point equality is QlPoint2D::operator== (1e-10).
#pragma once

#include "Base/QlArray.h"
#include "QlPoint2D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlOpPoints {
public:
    // ---- Angles and distances ------------------------------------------------
    // Direction from -> to in radians, [0, 2pi).
    static double Radian(const QlPoint2D& from, const QlPoint2D& to);
    // The same in degrees, [0, 360).
    static double Angle(const QlPoint2D& from, const QlPoint2D& to);
    // Degrees clockwise from north; 0 for equal points.
    static double Azimuth(const QlPoint2D& from, const QlPoint2D& to);
    static double DistanceSquare(const QlPoint2D& a, const QlPoint2D& b);
    static double Distance(const QlPoint2D& a, const QlPoint2D& b);
    // Great-circle distance, x longitude and y latitude in radians; 0 out of range.
    static double SphereDistance(const QlPoint2D& a, const QlPoint2D& b, double radius);

    // ---- Bounds (invalid rectangle for no points) ---------------------------
    static QlRect2D Bounds(const QlPoint2D* points, int count);
    static QlRect2D Bounds(const QlPoint2D* points, const int* partCounts, int partCount);
    static QlRect2D Bounds(const QlPoint2D& a, const QlPoint2D& b);

    // ---- Rotation in place, counter-clockwise for positive angles -----------
    static void Rotate(const QlPoint2D& center, double cosA, double sinA, QlPoint2D& point);
    static void Rotate(const QlPoint2D& center, double cosA, double sinA, QlPoint2D* points, int count);
    static void RotateRadian(const QlPoint2D& center, double angle, QlPoint2D& point);
    static void RotateRadian(const QlPoint2D& center, double angle, QlPoint2D* points, int count);
    static void RotateAngle(const QlPoint2D& center, double angle, QlPoint2D& point);
    static void RotateAngle(const QlPoint2D& center, double angle, QlPoint2D* points, int count);

    // ---- Mirroring across the line through a and b (false when a equals b) --
    static bool Mirror(const QlPoint2D& p, QlPoint2D& out, const QlPoint2D& a, const QlPoint2D& b);
    // out may be the input array.
    static bool Mirror(QlPoint2D* points, int count, QlPoint2D* out, const QlPoint2D& a, const QlPoint2D& b);
    // A direction in degrees; the result lies in [0, 360).
    static bool Mirror(double angle, double& out, const QlPoint2D& a, const QlPoint2D& b);

    // ---- Point sets (the output is cleared first) ---------------------------
    // The sorted set of distinct points.
    static void CleanRepeat(const QlPoint2D* points, int count, QlArray<QlPoint2D>& out);
    // The points of the first set that also occur in the second, repeats included.
    static bool GetSamePnts(const QlPoint2D* points1, const int* counts1, int parts1, const QlPoint2D* points2,
                            const int* counts2, int parts2, QlArray<QlPoint2D>& out);
    // Convex hull as a closed ring, counter-clockwise from the first lowest point.
    static void Flange(const QlPoint2D* points, int count, QlArray<QlPoint2D>& out);
};

}  // namespace Qel

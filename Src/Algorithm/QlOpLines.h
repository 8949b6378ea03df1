// QlOpLines: static operations on segments and polylines.
//
// Segment AB against segment (or line) CD. Every intersection returns false
// (or 0) at once when A equals B or C equals D. Point equality is
// QlPoint2D::operator== (1e-10) unless a function names another test.
// Only IntersectLineSect reads the settable tolerance (QlEpsilon.h).
#pragma once

#include "Base/QlArray.h"
#include "QlEpsilon.h"
#include "QlPoint2D.h"
#include "QlRect2D.h"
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

    // ---- Line measures and points along lines (QlOpLinesMeasure.cpp) --------
    static double Length(const QlPoint2D* points, int count);
    static double MaxDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static double MaxDistance(const QlPoint2D* line1, int count1, const QlPoint2D* line2, int count2);
    static double MaxDistance(const QlPoint2D* points1, const int* partCounts1, int parts1, const QlPoint2D* points2,
                              const int* partCounts2, int parts2);
    static double MinDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D);
    static double MinDistance(const QlPoint2D* line1, int count1, const QlPoint2D* line2, int count2);
    static double MinDistance(const QlPoint2D* points1, const int* partCounts1, int parts1, const QlPoint2D* points2,
                              const int* partCounts2, int parts2);
    // -1 when there is no segment to measure.
    static double MinDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D* points, const int* partCounts,
                              int partCount);
    static QlPoint2D FindPoint(const QlPoint2D& A, const QlPoint2D& B, double distance);
    static QlPoint2D FindPoint(const QlPoint2D* points, int count, double distance);
    // angle in degrees, counter-clockwise from the direction A->B.
    static QlPoint2D FindPoint(const QlPoint2D& A, const QlPoint2D& B, double distance, double angle);
    static QlPoint2D FindPointOnLineByDistance(const QlPoint2D& A, const QlPoint2D& B, double distance);
    static QlPoint2D FindPointOnLineByDistance(const QlPoint2D* points, int count, double distance);
    static QlPoint2D FindPointOnLineByRatio(const QlPoint2D& A, const QlPoint2D& B, double ratio);
    // The corner at V of the polyline A, V, B offset by distance (left for positive).
    static QlPoint2D FindBisectorPoint(const QlPoint2D& A, const QlPoint2D& V, const QlPoint2D& B, double distance);
    // Segment AB moved by distance to its left.
    static bool Parallel(const QlPoint2D& A, const QlPoint2D& B, double distance, QlPoint2D& A2, QlPoint2D& B2);
    static bool UnionMatchLine(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                               QlPoint2D& first, QlPoint2D& last);

    // ---- Arcs, ellipses and curves (QlOpLinesCurve.cpp) ----------------------
    // Arrays handed out are new[]-allocated and released by the caller with delete[].
    // Ellipse parameter of a direction in [0, 2pi); -1 for a degenerate ellipse.
    static double CalcEllipseRadian(const double& angle, const double& a, const double& b, const double& rotation);
    // Angles in degrees.
    static QlPoint2D EllipsePoint(const QlPoint2D& center, double a, double b, double rotation, double angle);
    // Arc from start to end (radians, counter-clockwise) sampled every step of
    // the ellipse parameter; false (nothing allocated) for a bad step or count.
    static bool BuildArc(QlPoint2D*& points, const QlPoint2D& center, double a, double b, double rotation,
                         double start, double end, int& count, double step);
    static bool BuildArc(QlPoint*& points, const QlPoint2D& center, double a, double b, double rotation,
                         double start, double end, int& count, double step);
    // count points of the cardinal span control[1] .. control[2].
    static bool Cardinal(QlPoint2D* control, QlPoint2D* out, int count);
    static bool Cardinal2Line(QlPoint2D* points, int pointCount, QlPoint2D*& out, int& outCount, int perSpan);
    static bool BSpline2Line(const QlPoint2D* points, int pointCount, QlPoint2D*& out, int& outCount, int perSpan);
    // The array holds the bound of its points (the output may be larger than outCount).
    static bool Curve2Line(QlPoint2D* points, int pointCount, QlPoint2D*& out, int& outCount, int perSegment);
    // The same curve appended to out, each stretch of length L stepped by the
    // larger of L / perSegment and minStep; false as above, out unchanged.
    static bool Curve2Line(const QlPoint2D* points, int pointCount, QlArray<QlPoint2D>& out, int perSegment,
                           double minStep);
    // The box of the points the first form gives (as QlOpPoints::Bounds of
    // them) without keeping them; bounds stays as given when there are none.
    // False as above.
    static bool Curve2LineBounds(const QlPoint2D* points, int pointCount, int perSegment, QlRect2D& bounds);

    // ---- Polyline intersection, splitting, offset, resampling (QlOpLinesPolyline.cpp)
    static bool IntersetPolylines(const QlPoint2D* line1, int count1, const QlPoint2D* line2, int count2,
                                  QlArray<QlPoint2D>& points);
    static bool IntersetPolyPolylines(const QlPoint2D* points1, const int* partCounts1, int parts1,
                                      const QlPoint2D* points2, const int* partCounts2, int parts2,
                                      QlArray<QlPoint2D>& points);
    static bool IntersectLine(QlPoint2D* line1, QlPoint2D* line2, int count1, int count2, QlArray<QlPoint2D>& dense1,
                              QlArray<QlPoint2D>& dense2, QlArray<int>& at1, QlArray<int>& at2, double tolerance);
    static bool SplitLine(QlPoint2D* line, int count, QlPoint2D* cutter, int cutterCount,
                          QlArray<QlPoint2D>& pointsA, QlArray<int>& countsA, QlArray<QlPoint2D>& pointsB,
                          QlArray<int>& countsB);
    static bool Parallel(const QlPoint2D* points, int count, double distance, QlArray<QlPoint2D>& out);
    static bool ReSample(const QlPoint2D* points, int count, double tolerance, QlArray<QlPoint2D>& out);

private:
    // Ellipse parameter of a polar angle, keeping whole turns of the input.
    static double CalcEllipseRadian(const double& angle, const double& a, const double& b);
};

}  // namespace Qel

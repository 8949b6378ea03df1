// Point against segment, line and polyline: sides, on, near.
#include <cmath>
#include <limits>

#include "QlOpLines.h"
#include "QlOpPointLine.h"
#include "QlOpPoints.h"
#include "QlRelPointLine.h"

namespace Qel {

namespace {

// Decides on which side of a segment, infinite line or polyline a point lies, and whether it is on
// or near it. Side tests on one segment take the exact sign of a shared product, while the others
// work with a 1e-10 margin or the caller's tolerance, often on squared distances so that no root
// is needed. Polyline tests walk consecutive vertex pairs and stop at the first match; the
// polyline side test picks the nearest segment and hands it to the segment version. Nothing is
// kept between calls, so they can come in any order.
bool Near0(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// The argument order fixes the sign that IsLeft, IsRight and PntMatchLine rely on: positive is
// left of A->B. No tolerance is applied.
double Side(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    return QlOpLines::XMultiply(A, B, A, P);
}

double Dist2(const QlPoint2D& a, const QlPoint2D& b)
{
    return QlOpPoints::DistanceSquare(a, b);
}

}  // namespace

unsigned char QlRelPointLine::IsLeft(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    return Side(P, A, B) > 0 ? 1 : 0;
}

unsigned char QlRelPointLine::IsRight(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    return Side(P, A, B) < 0 ? 1 : 0;
}

int QlRelPointLine::PntMatchLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    const double s = Side(P, A, B);
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

unsigned char QlRelPointLine::IsOnLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    if (A == B)
        return 0;
    // Vertical and horizontal lines are settled by one coordinate, which also keeps c away from
    // zero in the slope division below.
    if (Near0(B.x - A.x))
        return Near0(B.x - P.x) ? 1 : 0;
    if (Near0(B.y - A.y))
        return Near0(B.y - P.y) ? 1 : 0;
    if (A == P || B == P)
        return 1;
    const double c = B.x - A.x;
    const double e = P.x - B.x;
    // The quotient is the slope of BP minus the slope of AB, so 1e-10 bounds a slope difference,
    // not a distance. If only P.x equals B.x, e is 0 and the infinite result correctly fails
    // Near0.
    return Near0(((P.y - B.y) * c - (B.y - A.y) * e) / (e * c)) ? 1 : 0;
}

unsigned char QlRelPointLine::IsOnPolyline(const QlPoint2D& P, const QlPoint2D* points, int count)
{
    if (!points || count < 2)
        return 0;
    for (int i = 0; i + 1 < count; ++i) {
        const double d = QlOpPointLine::DistanceToSegment(P, points[i], points[i + 1]);
        // Together the two tests accept distances below about 2e-10; 1.5e-10 still passes.
        if (d < 1e-10 || Near0(d - 1e-10))
            return 1;
    }
    return 0;
}

unsigned char QlRelPointLine::IsOnPolyline(const QlPoint2D& P, const QlPoint2D* points, const int* partCounts,
                                           int partCount)
{
    if (!points || !partCounts || partCount <= 0)
        return 0;
    const QlPoint2D* part = points;
    // The part pointer must advance before k does. With counts {3, 2} the parts start at points[0]
    // and points[3], and no segment joins points[2] to points[3].
    for (int k = 0; k < partCount; part += partCounts[k], ++k)
        if (IsOnPolyline(P, part, partCounts[k]))
            return 1;
    return 0;
}

unsigned int QlRelPointLine::IsOnSameSide(const QlPoint2D& P1, const QlPoint2D& P2, const QlPoint2D& A,
                                          const QlPoint2D& B)
{
    const double a = B.y - A.y;
    const double b = A.x - B.x;
    const double c = -(b * B.y + a * B.x);
    const double u1 = a * P1.x + b * P1.y + c;
    const double u2 = a * P2.x + b * P2.y + c;
    // The product is tested first, so u1 = u2 = 1e-11 still counts as the same side, although both
    // values are near zero.
    if (u1 * u2 > 0)
        return 1;
    if (Near0(u1) && Near0(u2))
        return 0;
    if (u1 * u2 < 0)
        return 2;
    return 3;
}

double QlRelPointLine::NearToLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                         double tolerance)
{
    const double t2 = tolerance * tolerance;
    if (A == B)
        return Dist2(A, P) <= t2 ? 0 : -1;
    // Here the foot F of the perpendicular lies on AB. For A (0,0), B (4,0), P (1,0.5) and
    // tolerance 1, F is (1,0) and the result 0.25.
    if (IsProjectOnLineSegment(P, A, B)) {
        const double w = B.x - A.x;
        const double h = A.y - B.y;
        const double den = w * w + h * h;
        const QlPoint2D F((h * h * A.x + w * w * P.x + w * h * (A.y - P.y)) / den,
                          (w * w * A.y + h * h * P.y + w * h * (A.x - P.x)) / den);
        if (Dist2(P, F) > t2)
            return -1;
        // The fraction is measured along y when AB is almost vertical, to avoid dividing by a tiny
        // x difference.
        if (Near0(A.x - B.x))
            return (F.y - A.y) / (B.y - A.y);
        return (F.x - A.x) / (B.x - A.x);
    }
    if (Dist2(A, P) <= t2)
        return 0;
    if (Dist2(B, P) <= t2)
        return 1;
    return -1;
}

unsigned char QlRelPointLine::IsNearToLineSegment(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                                  double tolerance)
{
    return NearToLineSegment(P, A, B, tolerance) != -1 ? 1 : 0;
}

unsigned char QlRelPointLine::IsNearToPolyline(const QlPoint2D& P, const QlPoint2D* points, int count,
                                               double tolerance)
{
    if (!points || count < 2)
        return 0;
    if (Near0(tolerance))
        return IsOnPolyline(P, points, count);
    const double t2 = tolerance * tolerance;
    // The loop tests only the start point of each segment, so the last vertex needs its own check.
    if (Dist2(points[count - 1], P) <= t2)
        return 1;
    // Five interleaved passes sample the whole polyline early, yet visit each segment once: 7
    // segments go 0, 5, 1, 6, 2, 3, 4.
    for (int pass = 0; pass < 5; ++pass) {
        for (int i = pass; i < count - 1; i += 5) {
            const QlPoint2D& S = points[i];
            const QlPoint2D& E = points[i + 1];
            if (P.x - tolerance < S.x && S.x < P.x + tolerance && Dist2(S, P) <= t2)
                return 1;
            if (IsProjectOnLineSegment(P, S, E)) {
                const double a = S.y - E.y;
                const double b = E.x - S.x;
                double d2;
                if (Near0(a) && Near0(b)) {
                    d2 = Dist2(P, S);
                } else {
                    const double v = a * P.x + b * P.y - (a * S.x + b * S.y);
                    // Squared distance to the infinite line, valid because the foot is already
                    // known to fall on the segment.
                    d2 = v * v / (b * b + a * a);
                }
                if (d2 <= t2)
                    return 1;
            }
        }
    }
    return 0;
}

unsigned char QlRelPointLine::IsPointOnLine(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B,
                                            double tolerance)
{
    return QlOpPoints::Distance(P, QlOpPointLine::ProjectPoint(P, A, B)) < tolerance ? 1 : 0;
}

unsigned char QlRelPointLine::IsPointOnLine(const QlPoint2D& P, QlPoint2D* points, int count, double tolerance)
{
    if (!points || count <= 0)
        return 0;
    if (Near0(tolerance))
        return IsOnPolyline(P, points, count);
    if (tolerance < 0)
        tolerance = 1e-10;
    const double t2 = tolerance * tolerance;
    if (count == 1) {
        const double d2 = Dist2(points[0], P);
        return (d2 < t2 || qlequal(d2, t2)) ? 1 : 0;
    }
    double best = -1;
    for (int i = 0; i + 1 < count; ++i) {
        const QlPoint2D& A = points[i];
        const QlPoint2D& B = points[i + 1];
        double d2;
        if (A == B) {
            d2 = Dist2(A, P);
        } else {
            const double ab = Dist2(B, A);
            // Position of the foot along AB from the three squared distances. For A (0,0), B
            // (2,0), P (3,1) it is (10 + 4 - 2) / 8 = 1.5. An inner segment clamps this to 1; the
            // last one keeps it, which makes its end a ray.
            double u = (Dist2(A, P) + ab - Dist2(B, P)) / (2 * ab);
            if (u < 0 && i != 0)
                u = 0;
            if (u > 1 && i != count - 2)
                u = 1;
            d2 = Dist2(P, QlPoint2D(A.x + u * (B.x - A.x), A.y + u * (B.y - A.y)));
        }
        if (best < 0 || d2 < best) {
            if (d2 < t2)
                return 1;
            best = d2;
            if (qlequal(d2, t2))
                return 1;
        }
    }
    return (best > -1e-10 && (best < t2 || qlequal(best, t2))) ? 1 : 0;
}

unsigned char QlRelPointLine::IsLeft(const QlPoint2D& P, const QlPoint2D* points, int count)
{
    if (!points || count < 2 || IsOnPolyline(P, points, count))
        return 0;
    int v = -1;
    const double dv =
        QlOpPointLine::MinDistanceToVertex(P, points, count, v, std::numeric_limits<double>::infinity());
    int s = -1;
    const double ds = QlOpPointLine::MinDistanceToSegment(P, points, count, s, dv);
    int k;
    if (s != -1 && ds > 0)
        k = s;
    else if (v != -1 && dv > 0)
        k = v;
    else
        return 0;
    // The last vertex starts no segment, so if it is the nearest the final segment is used: with 4
    // points, k = 3 falls back to points[2]->points[3].
    if (k < count - 1)
        return IsLeft(P, points[k], points[k + 1]);
    return IsLeft(P, points[count - 2], points[count - 1]);
}

}  // namespace Qel

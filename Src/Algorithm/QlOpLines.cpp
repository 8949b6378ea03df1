/*
 * Decides how two segments, or the infinite lines through them, meet, and computes the contact
 * point. Zero-length input is refused first, the segment-segment forms then compare extents, and
 * what is left is solved as a parametric crossing whose two ratios are range-tested. Parallel
 * input has no such solution, so each form settles it separately: refused, accepted at a shared
 * end, or measured as a collinear overlap. The forms differ mainly in that choice and in how much
 * slack they give the ends. Nothing is kept between calls.
 */
#include "QlOpLines.h"

#include <algorithm>
#include <cmath>

#include "QlOpPointLine.h"
#include "QlOpPoints.h"
#include "QlRelLines.h"
#include "QlRelPoints.h"

namespace Qel {

namespace {

// Serves as a distance, a ratio along a segment, a determinant and a slope difference, so a new
// value shifts all of these tests. The literals 1.0000000001 and 0.9999999999 further down are 1
// plus and minus this value and have to change with it.
const double kEps = 1e-10;

bool Near(double a, double b)
{
    const double d = a - b;
    return d > -kEps && d < kEps;
}

// City-block length, used only to rank distances between collinear points. Along one direction it
// is a fixed multiple of the true length (7 for every 5 along (3, 4)), so comparisons come out the
// same without a square root.
double Dist1(const QlPoint2D& a, const QlPoint2D& b)
{
    return std::fabs(a.x - b.x) + std::fabs(a.y - b.y);
}

// The crossing of the infinite lines AB and CD: at C + t·(D - C) and A + s·(B - A).
struct Crossing {
    // Worked case: A(0,0), B(4,0), C(1,-1), D(1,3) give det = 4·4 - 0·0 = 16, ax = -1, ay = 1, so
    // T = 4/16 = 0.25 and S = 4/16 = 0.25. Both ratios lead to the point (1, 0).
    Crossing(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
        : dAB(B - A), dCD(D - C), det(dAB.x * dCD.y - dAB.y * dCD.x), ax(A.x - C.x), ay(A.y - C.y)
    {
    }
    // Only where det != 0.
    double T() const { return (dAB.x * ay - dAB.y * ax) / det; }
    double S() const { return (dCD.x * ay - dCD.y * ax) / det; }

    // Must stay declared ahead of det: members are initialized in declaration order, and det is
    // computed from these two.
    QlPoint2D dAB, dCD;
    double det;
    double ax, ay;
};

// Both c and d lie beyond [low, high] on the same side by more than margin.
bool BothBeyond(double c, double d, double low, double high, double margin)
{
    return (c > high + margin && d > high + margin) || (c < low - margin && d < low - margin);
}

// Parallel segments sharing only an end meet there when they leave it in
// opposite directions: tested A = C, B = D (not same direction), then
// A = D, B = C (same direction). which: 0 A=C, 1 B=D, 2 A=D, 3 B=C.
bool ParallelContact(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D, QlPoint2D& P,
                     int& which)
{
    // Callers have already found the segments parallel, so one shared end makes them collinear and
    // no further line test is needed. P and which stay untouched when the result is false.
    const bool same = QlRelLines::IsSameQuadrant(A, B, C, D) != 0;
    if (A == C && !same) {
        P = A;
        which = 0;
        return true;
    }
    if (B == D && !same) {
        P = B;
        which = 1;
        return true;
    }
    if (A == D && same) {
        P = A;
        which = 2;
        return true;
    }
    if (B == C && same) {
        P = B;
        which = 3;
        return true;
    }
    return false;
}

// Range tests and end snaps of IntersectLineSegs and IntersectLineSect. A
// parameter within 1e-10 of 0 or 1 snaps to that end point, but only once the
// other parameter has passed its range test, so a snapped end beyond the other
// segment is no contact. Overshoots beyond an end count up to margin in x and y.
bool SnappedCrossing(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                     const Crossing& k, double margin, QlPoint2D& P)
{
    const double t = k.T();
    const double s = k.S();
    // -1 means no snap, 0 the start and 1 the end of the segment.
    const int snapT = std::fabs(t) < kEps ? 0 : (std::fabs(t - 1) < kEps ? 1 : -1);
    const int snapS = std::fabs(s) < kEps ? 0 : (std::fabs(s - 1) < kEps ? 1 : -1);
    // Turns the excess ratio into a distance along each axis, so the margin does not depend on
    // segment length. For r = 1.01 on d = (10, 0) the overshoot is 0.1 in x.
    auto overshoots = [margin](double r, const QlPoint2D& d) {
        if (r < 0)
            return std::fabs(r * d.x) > margin || std::fabs(r * d.y) > margin;
        if (r > 1)
            return std::fabs((r - 1) * d.x) > margin || std::fabs((r - 1) * d.y) > margin;
        return false;
    };
    if (snapT < 0 && overshoots(t, k.dCD))
        return false;
    if (snapS < 0 && overshoots(s, k.dAB))
        return false;
    // An end of CD wins when both ratios snap. Copying the end keeps its exact coordinates, free
    // of the rounding in C + t·(D - C).
    if (snapT >= 0)
        P = snapT == 0 ? C : D;
    else if (snapS >= 0)
        P = snapS == 0 ? A : B;
    else
        P = C + t * k.dCD;
    return true;
}

// Common body of IntersectLineSegsInterior and the ratio form.
bool InteriorCrossing(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D, QlPoint2D& P,
                      double& ratioAB, double& ratioCD)
{
    if (A == B || C == D)
        return false;
    const QlRect2D r = QlOpPoints::Bounds(A, B);
    if (BothBeyond(C.x, D.x, r.left, r.right, 0) || BothBeyond(C.y, D.y, r.bottom, r.top, 0))
        return false;
    const Crossing k(A, B, C, D);
    if (std::fabs(k.det) < kEps) {
        int which = 0;
        if (!ParallelContact(A, B, C, D, P, which))
            return false;
        // Indexed by which: a shared A is ratio 0 on AB and B is 1, likewise C and D on CD. For A
        // = D (2) that gives 0 and 1.
        static const double kRatioAB[4] = {0, 1, 0, 1};
        static const double kRatioCD[4] = {0, 1, 1, 0};
        ratioAB = kRatioAB[which];
        ratioCD = kRatioCD[which];
        return true;
    }
    const double t = k.T();
    const double s = k.S();
    // End contacts count: a ratio within 1e-10 of 0 or 1 is accepted on either side. Nothing is
    // snapped, so the returned ratios can lie slightly below 0 or above 1.
    auto outside = [](double v) { return (v <= 0 && !Near(v, 0)) || (v >= 1 && !Near(v, 1)); };
    if (outside(t) || outside(s))
        return false;
    P = C + t * k.dCD;
    ratioAB = s;
    ratioCD = t;
    return true;
}

// Strictly between a and b.
bool Between(double v, double a, double b)
{
    return (a < v && v < b) || (b < v && v < a);
}

// Strictly inside segment ab: strictly between its ends in x or in y.
bool InsideOpen(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    // Meaningful only for a point already known to be on the line. Either axis suffices because a
    // vertical or horizontal segment has no span in the other one.
    return Between(p.x, a.x, b.x) || Between(p.y, a.y, b.y);
}

// Inside the closed segment ab, coordinates matching within tolerance counting as equal.
bool InsideClosed(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b, double tolerance)
{
    auto diff = [tolerance](double v, double e) { return qlequal(v, e, tolerance) ? 0.0 : v - e; };
    // Differences to the two ends have opposite signs between them, so a product of at most 0
    // means inside. Zeroing a difference within tolerance makes the ends count too.
    return diff(p.x, a.x) * diff(p.x, b.x) <= 0 && diff(p.y, a.y) * diff(p.y, b.y) <= 0;
}

// The lines AB and CD are parallel by the direction test of the classifying
// forms: verticality within verticalTol, one vertical segment collinear when
// C and D match their projections on AB, else slopes compared through the
// band of tolerance and the slope tolerance.
bool DirectionParallel(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                       double tolerance, bool slopeInclusive, double slopeTol)
{
    const QlPoint2D dAB = B - A, dCD = D - C;
    const bool vAB = qlequal(dAB.x, 0, tolerance);
    const bool vCD = qlequal(dCD.x, 0, tolerance);
    if (vAB && vCD)
        return true;
    if (vAB || vCD) {
        // A vertical segment has no usable slope to compare, so the pair counts as parallel only
        // if both ends of CD practically lie on line AB.
        const bool cOn = C.EQ(QlOpPointLine::ProjectPoint(C, A, B), tolerance);
        const bool dOn = D.EQ(QlOpPointLine::ProjectPoint(D, A, B), tolerance);
        return cOn && dOn;
    }
    const double k1 = dAB.y / dAB.x;
    const double k2 = dCD.y / dCD.x;
    // Slopes AB could have if its ends moved by the tolerance. For dAB = (10, 0) and tolerance 0.1
    // the band runs from about -0.0099 to 0.0101. With dAB = (-10, 0) the two limits swap order,
    // which is why Between accepts either order.
    const double kHigh = (dAB.y + tolerance) / (dAB.x - tolerance);
    const double kLow = (dAB.y - tolerance) / (dAB.x + tolerance);
    if (Between(k2, kHigh, kLow))
        return true;
    const double dk = std::fabs(k1 - k2);
    return slopeInclusive ? dk <= slopeTol : dk < slopeTol;
}

}  // namespace

double QlOpLines::XMultiply(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    // Positive when CD points counterclockwise from AB, negative when clockwise, 0 when parallel.
    return (D.y - C.y) * (B.x - A.x) - (B.y - A.y) * (D.x - C.x);
}

bool QlOpLines::IntersectLines(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                               QlPoint2D& P)
{
    if (A == B || C == D)
        return false;
    const Crossing k(A, B, C, D);
    if (std::fabs(k.det) < kEps)
        return false;
    P = C + k.T() * k.dCD;
    return true;
}

bool QlOpLines::IntersectLineLineSeg(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                     const QlPoint2D& D, QlPoint2D& P)
{
    if (A == B || C == D)
        return false;
    const Crossing k(A, B, C, D);
    if (std::fabs(k.det) < kEps)
        return false;
    const double t = k.T();
    // Only the ratio along CD is limited, since AB is unbounded here. The accepted point may lie
    // up to 1e-10 of CD's length beyond an end.
    if (t <= -kEps || t >= 1.0000000001)
        return false;
    P = C + t * k.dCD;
    return true;
}

bool QlOpLines::IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                  QlPoint2D& P)
{
    if (A == B || C == D)
        return false;
    if (BothBeyond(C.x, D.x, std::min(A.x, B.x), std::max(A.x, B.x), kEps) ||
        BothBeyond(C.y, D.y, std::min(A.y, B.y), std::max(A.y, B.y), kEps))
        return false;
    const Crossing k(A, B, C, D);
    // A difference of slopes where both have one, else the raw determinant.
    const double q = (std::fabs(k.dAB.x) >= kEps && std::fabs(k.dCD.x) >= kEps) ? k.det / (k.dAB.x * k.dCD.x) : k.det;
    if (std::fabs(q) < kEps) {
        int which = 0;
        return ParallelContact(A, B, C, D, P, which);
    }
    return SnappedCrossing(A, B, C, D, k, kEps, P);
}

bool QlOpLines::IntersectLineSect(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                  QlPoint2D& P)
{
    if (A == B || C == D)
        return false;
    const double e = QlGetEPSILON();
    if (BothBeyond(C.x, D.x, std::min(A.x, B.x), std::max(A.x, B.x), e) ||
        BothBeyond(C.y, D.y, std::min(A.y, B.y), std::max(A.y, B.y), e))
        return false;
    const Crossing k(A, B, C, D);
    if (std::fabs(k.det) < kEps) {
        // Direction is not compared, so segments that overlap from a common end also report that
        // end. A collinear overlap without a shared end gives false.
        if (A == C || A == D) {
            P = A;
            return true;
        }
        if (B == C || B == D) {
            P = B;
            return true;
        }
        return false;
    }
    // The settable tolerance widens only the overshoot; snapping stays at 1e-10. With tolerance
    // 0.01, AB from (0,0) to (10,0) and CD from (5,0.005) to (5,3) still meet: CD falls short by
    // 0.005, and P is (5, 0).
    return SnappedCrossing(A, B, C, D, k, e, P);
}

bool QlOpLines::IntersectLineSegsInterior(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C,
                                          const QlPoint2D& D, QlPoint2D& P)
{
    double ratioAB = 0, ratioCD = 0;
    return InteriorCrossing(A, B, C, D, P, ratioAB, ratioCD);
}

// All four outputs keep their earlier values when the result is false.
bool QlOpLines::IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                  double& x, double& y, double& ratioAB, double& ratioCD)
{
    QlPoint2D P;
    if (!InteriorCrossing(A, B, C, D, P, ratioAB, ratioCD))
        return false;
    x = P.x;
    y = P.y;
    return true;
}

int QlOpLines::IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                 QlPoint2D& P1, QlPoint2D& P2)
{
    if (A == B || C == D)
        return 0;
    // Extent rejection: beyond the range and not equal to its end (relative qlequal).
    auto beyond = [](double c, double d, double low, double high) {
        return (c > high && d > high && !qlequal(c, high) && !qlequal(d, high)) ||
               (c < low && d < low && !qlequal(c, low) && !qlequal(d, low));
    };
    if (beyond(C.x, D.x, std::min(A.x, B.x), std::max(A.x, B.x)) ||
        beyond(C.y, D.y, std::min(A.y, B.y), std::max(A.y, B.y)))
        return 0;

    const Crossing k(A, B, C, D);
    // The determinant test guards the divisions in T and S. A pair with determinant 0 goes on to
    // the collinear handling whatever the slope test says.
    if (!DirectionParallel(A, B, C, D, kEps, false, kEps) && k.det != 0) {
        const double t = k.T();
        const double s = k.S();
        if (t <= -kEps || t >= 1.0000000001 || s <= -kEps || s >= 1.0000000001)
            return 0;
        P1 = C + t * k.dCD;
        return 1;
    }

    // Has to precede the overlap tests: coinciding segments have no end strictly inside the other
    // and would otherwise be reported as a single point.
    if ((A == C && B == D) || (A == D && B == C)) {
        P1 = A;
        P2 = B;
        return 2;
    }
    // The directions already agree, so one point of CD off line AB is enough to rule out contact.
    if (!C.EQ(QlOpPointLine::ProjectPoint(C, A, B), kEps))
        return 0;
    auto overlap = [&](const QlPoint2D& from, const QlPoint2D& to) {
        P1 = from;
        P2 = to;
        return 3;
    };
    // The longer segment is taken as the container, so the shorter one lies within it, sticks out
    // at one end, or misses it.
    if (Dist1(A, B) > Dist1(C, D)) {
        const bool cIn = InsideOpen(C, A, B);
        const bool dIn = InsideOpen(D, A, B);
        // The overlap is ordered in the direction A to B. With A, B, C, D at 0, 10, 7, 3 along the
        // line, D is nearer A and the result runs from 3 to 7.
        if (cIn && dIn)
            return Dist1(D, A) >= Dist1(C, A) ? overlap(C, D) : overlap(D, C);
        // C is outside or on an end, and the end of AB nearer to it bounds the overlap. With AB
        // from 0 to 10, D at 6 and C at 12, the result is 6 to 10.
        if (dIn)
            return Dist1(C, B) <= Dist1(C, A) ? overlap(D, B) : overlap(A, D);
        if (cIn)
            return Dist1(D, B) > Dist1(D, A) ? overlap(A, C) : overlap(C, B);
    } else {
        const bool aIn = InsideOpen(A, C, D);
        const bool bIn = InsideOpen(B, C, D);
        if (aIn && bIn)
            return overlap(A, B);
        // A is not inside CD, so the overlap starts at the end of CD nearer A. With CD from 0 to
        // 10, A at -4 and B at 3, it runs from 0 to 3.
        if (bIn)
            return overlap(Dist1(A, D) <= Dist1(A, C) ? D : C, B);
        if (aIn)
            return Dist1(B, D) > Dist1(B, C) ? overlap(A, C) : overlap(A, D);
    }
    // No end lies strictly inside the other segment, so the segments can only touch at a common
    // end.
    if (A == C || A == D) {
        P1 = A;
        return 1;
    }
    if (B == C || B == D) {
        P1 = B;
        return 1;
    }
    return 0;
}

int QlOpLines::IntersectLineSegs(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                 QlPoint2D& P1, QlPoint2D& P2, double tolerance)
{
    if (A.EQ(B, tolerance) || C.EQ(D, tolerance))
        return 0;
    if (BothBeyond(C.x, D.x, std::min(A.x, B.x), std::max(A.x, B.x), 0) ||
        BothBeyond(C.y, D.y, std::min(A.y, B.y), std::max(A.y, B.y), 0))
        return 0;

    const Crossing k(A, B, C, D);
    if (!DirectionParallel(A, B, C, D, tolerance, true, 0.00001) && k.det != 0) {
        const double t = k.T();
        const double s = k.S();
        if (t <= -kEps || t >= 1.0000000001 || s <= -kEps || s >= 1.0000000001)
            return 0;
        // Within 1e-10 of an end of CD the stored end point is returned exactly. The ratio along
        // AB is range-tested but never snapped.
        P1 = t <= kEps ? C : (t >= 0.9999999999 ? D : C + t * k.dCD);
        return 1;
    }

    const auto eq = [tolerance](const QlPoint2D& p, const QlPoint2D& q) { return QlRelPoints::EQ(p, q, tolerance) != 0; };
    // Tested ahead of containment, where the closed comparisons would report coinciding segments
    // as 4 or 5.
    if ((eq(A, C) && eq(B, D)) || (eq(A, D) && eq(B, C))) {
        P1 = A;
        P2 = B;
        return 6;
    }
    if (!C.EQ(QlOpPointLine::ProjectPoint(C, A, B), tolerance))
        return 0;
    auto result = [&](int code, const QlPoint2D& from, const QlPoint2D& to) {
        P1 = from;
        P2 = to;
        return code;
    };
    if (Dist1(C, D) < Dist1(A, B)) {
        // Unlike the form without tolerance, ends count as inside. With AB from 0 to 10 and CD
        // from 0 to 4, both ends of CD pass and the code is 4, where the other form returns 3.
        const bool cIn = InsideClosed(C, A, B, tolerance);
        const bool dIn = InsideClosed(D, A, B, tolerance);
        if (cIn && dIn)
            return Dist1(D, A) >= Dist1(C, A) ? result(4, C, D) : result(4, D, C);
        if (dIn)
            return Dist1(C, A) < Dist1(C, B) ? result(3, A, D) : result(2, D, B);
        if (cIn)
            return Dist1(D, B) > Dist1(D, A) ? result(3, A, C) : result(2, C, B);
    } else {
        const bool aIn = InsideClosed(A, C, D, tolerance);
        const bool bIn = InsideClosed(B, C, D, tolerance);
        if (aIn && bIn)
            return result(5, A, B);
        if (bIn)
            return result(2, Dist1(A, D) <= Dist1(A, C) ? D : C, B);
        // B sticks out past the end of CD nearer to it, so the overlap runs from A to that end.
        // With CD from 0 to 10, A at 3 and B at -4, P2 is C.
        if (aIn)
            return Dist1(B, D) > Dist1(B, C) ? result(3, A, C) : result(3, A, D);
    }
    if (eq(A, C) || eq(A, D)) {
        P1 = A;
        return 1;
    }
    if (eq(B, C) || eq(B, D)) {
        P1 = B;
        return 1;
    }
    return 0;
}

}  // namespace Qel

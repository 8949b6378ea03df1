// Segment and polyline predicates: identity, crossing, touching, overlap, containment.
#include <cmath>

#include "QlOpLines.h"
#include "QlOpPointLine.h"
#include "QlOpPoints.h"
#include "QlRelLines.h"
#include "QlRelPointLine.h"
#include "QlRelPoints.h"
#include "QlSegmentIndex.h"

namespace Qel {

namespace {

bool Near0(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// Fixes the tolerance at 1e-10 for the containment, match and overlap tests on single segments.
bool OnSeg(const QlPoint2D& P, const QlPoint2D& A, const QlPoint2D& B)
{
    return QlRelPointLine::IsOnLineSegment(P, A, B, 1e-10) != 0;
}

// The coordinate a containment step works on.
double Coord(const QlPoint2D& p, bool useY)
{
    return useY ? p.y : p.x;
}

// X lies strictly between A and B in the coordinate.
bool Between(const QlPoint2D& X, const QlPoint2D& A, const QlPoint2D& B, bool useY)
{
    // The two differences have opposite signs only when X is between; an end gives 0 and does not
    // count. For X = 3 between 1 and 5 the product is 2 * -2 = -4.
    return (Coord(X, useY) - Coord(A, useY)) * (Coord(X, useY) - Coord(B, useY)) < 0;
}

// Is segment AB covered by the segments of the parts? multi selects the
// multi-part variant (A == B refused, collinearity tested from the segment's start).
bool ContainCore(const QlPoint2D* points, const int* partCounts, int partCount, QlPoint2D A, QlPoint2D B, bool multi)
{
    if (!points || !partCounts || partCount <= 0)
        return false;
    // The single-line variant lets A == B through, which IsContain relies on when the second line
    // is one point.
    if (multi && A == B)
        return false;
    int total = 0;
    for (int p = 0; p < partCount; ++p)
        total += partCounts[p] > 0 ? partCounts[p] : 0;
    if (!multi && total < 1)
        return false;
    // Every restart shrinks AB to a vertex of the line; the bound only guards
    // against rounding cycles.
    long restarts = 0;
    // A line of 10 points allows 56 passes before the search gives up with false. Each recursive
    // call below starts its own count.
    const long maxRestarts = 4L * total + 16;
restart:
    if (++restarts > maxRestarts)
        return false;
    {
        int start = 0;
        for (int p = 0; p < partCount; ++p) {
            const int n = partCounts[p] > 0 ? partCounts[p] : 0;
            for (int i = start; i + 1 < start + n; ++i) {
                const QlPoint2D& L0 = points[i];
                const QlPoint2D& L1 = points[i + 1];
                if (L0 == L1)
                    continue;
                // A shortcut for AB equal to the segment reversed. The same direction reaches the
                // end tests below with pa and pb both 0.
                if ((B == L0 && A == L1) || (B == L1 && A == L0))
                    return true;
                if (multi) {
                    if (QlRelPointLine::PntMatchLine(L0, L1, A) != 0 || QlRelPointLine::PntMatchLine(L0, L1, B) != 0)
                        continue;
                } else if (QlRelPointLine::PntMatchLine(A, L0, L1) != 0 ||
                           QlRelPointLine::PntMatchLine(B, L0, L1) != 0) {
                    continue;
                }
                // A vertical segment has no spread in x, so positions along it are measured in y.
                const bool y = qlequal(L0.x, L1.x);
                const double s0 = Coord(L0, y);
                const double s1 = Coord(L1, y);
                // The sign places A on the segment: negative inside, near 0 at an end, positive
                // beyond. On a segment from 0 to 10, A = 4 gives -24, A = 10 gives 0 and A = 12
                // gives 24. pb does the same for B.
                const double pa = (Coord(A, y) - s0) * (Coord(A, y) - s1);
                const double pb = (Coord(B, y) - s0) * (Coord(B, y) - s1);
                if (pa < 0) {
                    // A is inside and B is inside or at an end, so this one segment covers AB.
                    if (pb < 0 || Near0(pb))
                        return true;
                    // Only B sticks out. The stretch from A to the segment's end on B's side is
                    // covered, and the rest is searched anew: AB from 4 to 15 on a segment from 0
                    // to 10 becomes A = 15, B = 10.
                    const QlPoint2D end = Between(L0, A, B, y) ? L0 : L1;
                    A = B;
                    B = end;
                    goto restart;
                }
                if (!Near0(pa)) {
                    if (pb < 0) {
                        // The mirror case, with A outside and B inside: B moves to the end facing
                        // A, so AB from 15 to 4 on a segment from 0 to 10 becomes 15 to 10.
                        B = Between(L0, A, B, y) ? L0 : L1;
                        goto restart;
                    }
                    if (!Near0(pb)) {
                        // Both ends are beyond the segment. Either it lies wholly within AB or it
                        // is apart from AB and adds nothing.
                        if (!Between(L0, A, B, y))
                            continue;
                        // The segment covers the middle of AB and leaves a piece at each end, and
                        // both must be covered. AB from 0 to 10 over a segment from 4 to 6 leaves
                        // 0 to 4 and 6 to 10.
                        const QlPoint2D lo = Coord(B, y) <= Coord(A, y) ? B : A;
                        const QlPoint2D hi = Coord(B, y) < Coord(A, y) ? A : B;
                        const QlPoint2D slo = Coord(L1, y) <= Coord(L0, y) ? L1 : L0;
                        const QlPoint2D shi = Coord(L0, y) > Coord(L1, y) ? L0 : L1;
                        return ContainCore(points, partCounts, partCount, lo, slo, multi) &&
                               ContainCore(points, partCounts, partCount, shi, hi, multi);
                    }
                    // B sits on an end of the segment and A is beyond it. If the segment's other
                    // end lies between them, the segment covers the last stretch and B moves
                    // there: with A = 0, B = L0 = 10 and L1 = 6, B becomes 6.
                    if (B == L0 && Between(L1, A, B, y)) {
                        B = L1;
                        goto restart;
                    }
                    if (B == L1 && Between(L0, A, B, y)) {
                        B = L0;
                        goto restart;
                    }
                    // The segment touches AB at B but extends away from A, so it covers nothing of
                    // AB.
                    if (B == L0 || B == L1)
                        continue;
                    return false;
                }
                // From here A is at an end of the segment; with B inside or at an end as well, AB
                // is covered.
                if (pb < 0 || Near0(pb))
                    return true;
                if (A == L0) {
                    // A is at L0 and B is beyond the segment. The product is not negative when L1
                    // and B lie on the same side of A, so the segment covers the start of AB: A =
                    // 0, L1 = 4 and B = 10 give -4 * -10 = 40, and A moves to 4.
                    if ((Coord(A, y) - s1) * (Coord(A, y) - Coord(B, y)) >= 0) {
                        A = L1;
                        goto restart;
                    }
                    continue;
                }
                if (A == L1) {
                    // The same with the segment's ends exchanged: A moves from L1 to L0 when L0
                    // lies towards B.
                    if ((Coord(A, y) - s0) * (Coord(A, y) - Coord(B, y)) >= 0) {
                        A = L0;
                        goto restart;
                    }
                    continue;
                }
                return false;
            }
            start += n;
        }
    }
    // A full pass over the segments neither covered AB nor shortened it.
    return false;
}

// Side of the test point from X towards T against the polyline.
unsigned char SideAt(const QlPoint2D& X, const QlPoint2D& T, const QlPoint2D* other, int otherCount)
{
    // The sample is a short step from X, so the answer is about the place where the line leaves X
    // and not about T itself, which may be on another side.
    const QlPoint2D tp = QlRelLines::GetTestPoint(&X, &T);
    return QlRelPointLine::IsLeft(tp, other, otherCount);
}

// Segment a of line A starts on segment b of line B (nB points). side and
// count keep the side of B that A runs along; true when A leaves it on the
// other side, a crossing.
bool StartsOnSegment(const QlPoint2D* A, int a, const QlPoint2D* B, int b, int nB, unsigned char& side, int& count)
{
    // The line begins here, so nothing was recorded on the way in; the side it heads for is taken,
    // replacing any stored one.
    if (a == 0) {
        side = SideAt(A[0], A[1], B, nB);
        ++count;
    } else if (QlRelPointLine::IsOnLine(A[a - 1], B[b], B[b + 1])) {
        // The vertex before is on B's line as well, so A ran along B up to here and now leaves it.
        // The first such side is stored, later ones are compared with it.
        const unsigned char here = SideAt(A[a], A[a + 1], B, nB);
        if (count == 0) {
            side = here;
            count = 1;
        } else if (here != side) {
            return true;
        }
    }
    return false;
}

// Segment a of line A (nA points) ends on segment b of line B (nB points);
// true when the next segment of A goes to the other side of B.
bool EndsOnSegment(const QlPoint2D* A, int a, int nA, const QlPoint2D* B, int b, int nB, unsigned char& side,
                   int& count)
{
    // Segment a is the last of A: a line that ends on B does not pass through it.
    if (a >= nA - 2)
        return false;
    // The sign gives the side of the vertex after the contact. If it is not 0, the vertex before
    // must have the opposite sign for a crossing.
    const int m = QlRelPointLine::PntMatchLine(A[a + 2], B[b], B[b + 1]);
    if (m != 0)
        return QlRelPointLine::PntMatchLine(A[a], B[b], B[b + 1]) * m < 0;
    // A continues along B, so nothing is decided yet. The side it arrived from is kept for the
    // test in StartsOnSegment when it leaves.
    if (count == 0) {
        side = SideAt(A[a + 1], A[a], B, nB);
        count = 1;
    }
    return false;
}

}  // namespace

// Parallel segments give 0 even where they overlap, so callers must test shared stretches by other
// means. The codes depend on the argument order, and exchanging the segments exchanges the roles
// of 2 and 3 with 4 and 5.
int QlRelLines::IntersectLineSegment(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    if (A == B || C == D)
        return 0;
    // xa is the larger x and xb the other one, found from the sum: A.x = 2 and B.x = 7 give xa = 7
    // and xb = 9 - 7 = 2.
    double xa = (B.x < A.x || qlequal(A.x, B.x)) ? A.x : B.x;
    double xb = A.x + B.x - xa;
    // Both ends of CD beyond the same side of AB's extent means no meeting. The 1e-10 margin keeps
    // touching segments in.
    if ((C.x > xa + 1e-10 && D.x > xa + 1e-10) || (C.x < xb - 1e-10 && D.x < xb - 1e-10))
        return 0;
    const double ya = (B.y < A.y || qlequal(A.y, B.y)) ? A.y : B.y;
    const double yb = A.y + B.y - ya;
    if ((C.y > ya + 1e-10 && D.y > ya + 1e-10) || (C.y < yb - 1e-10 && D.y < yb - 1e-10))
        return 0;
    const double dx1 = B.x - A.x, dy1 = B.y - A.y, dx2 = D.x - C.x, dy2 = D.y - C.y;
    const double den = dy2 * dx1 - dx2 * dy1;
    // Dividing by both x spans turns the cross product into a difference of slopes, so the
    // parallel test does not depend on length. Directions (2, 2) and (1, 3) give den = 4 and k = 4
    // / 2 = 2, which is 3 - 1. With a vertical segment the slope does not exist and den is used as
    // it is.
    const double k = (!Near0(dx1) && !Near0(dx2)) ? den / (dx1 * dx2) : den;
    if (k >= -1e-10 && k <= 1e-10)
        return 0;
    // Where two polylines share an inner vertex, four segment pairs meet in it. Three are dropped
    // here and only the pair with A == D reports it, as 6, so callers handle the vertex once.
    if (B == C || B == D || A == C)
        return 0;
    if (A == D)
        return 6;
    // s is the position of the meeting point along CD and t along AB, each 0 at the start and 1 at
    // the end. For A (0, 0), B (4, 0), C (1, -1), D (1, 3), den is 16 and both are 4 / 16 = 0.25,
    // so the result is 1.
    const double s = (dx1 * (A.y - C.y) - dy1 * (A.x - C.x)) / den;
    const double t = ((A.y - C.y) * dx2 - (A.x - C.x) * dy2) / den;
    if (s <= -1e-10 || s >= 1.0000000001 || t <= -1e-10 || t >= 1.0000000001)
        return 0;
    // The ends of AB are tested before those of CD, so a point near an end of both is reported as
    // 2 or 3.
    if (Near0(t))
        return 2;
    if (t > 0.9999999999 && t < 1.0000000001)
        return 3;
    if (Near0(s))
        return 4;
    if (s > 0.9999999999 && s < 1.0000000001)
        return 5;
    return 1;
}

// Without Q the result is P itself, and without P a default point.
QlPoint2D QlRelLines::GetTestPoint(const QlPoint2D* P, const QlPoint2D* Q)
{
    if (!P || !Q)
        return P ? *P : QlPoint2D();
    // A vertical segment has no slope to divide by, so the step is taken in y.
    if (Q->x == P->x) {
        double d = std::fabs(Q->y - P->y) / 10;
        if (d > 1)
            d = 1;
        return P->y < Q->y ? QlPoint2D(P->x, P->y + d) : QlPoint2D(P->x, P->y - d);
    }
    // The step is a tenth of the x span, at most 1, and y follows by the slope. From (0, 0) to
    // (20, 10) e is cut from 2 to 1 and the point is (1, 0.5). The limit holds for x only: from
    // (0, 0) to (1, 100) the point is (0.1, 10).
    double e = std::fabs(Q->x - P->x) / 10;
    if (e > 1)
        e = 1;
    const double m = (P->y - Q->y) / (P->x - Q->x);
    return P->x < Q->x ? QlPoint2D(P->x + e, P->y + e * m) : QlPoint2D(P->x - e, P->y - e * m);
}

namespace {

// True when pred holds for some part of the first polyline against some part
// of the second. A negative part count is bad input: no pair is tested past it.
template <class Pred>
unsigned char AnyPartPair(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                          const QlPoint2D* points2, const int* partCounts2, int partCount2, Pred pred)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    const QlPoint2D* a = points1;
    for (int i = 0; i < partCount1 && partCounts1[i] >= 0; a += partCounts1[i], ++i) {
        const QlPoint2D* b = points2;
        for (int j = 0; j < partCount2 && partCounts2[j] >= 0; b += partCounts2[j], ++j)
            if (pred(a, partCounts1[i], b, partCounts2[j]))
                return 1;
    }
    return 0;
}

}  // namespace

// Direction does not matter: AB and BA are the same segment.
unsigned char QlRelLines::IsIdentical(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    return ((A == C && B == D) || (A == D && B == C)) ? 1 : 0;
}

unsigned char QlRelLines::IsCross(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    QlPoint2D X;
    if (!QlOpLines::IntersectLineSegs(A, B, C, D, X))
        return 0;
    // A meeting at an end of either segment is a touch and not a crossing, so a T shape gives 0.
    return (X != A && X != B && X != C && X != D) ? 1 : 0;
}

unsigned char QlRelLines::IsContain(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    // Both segments are straight, so having the two ends of CD on AB is enough.
    return (OnSeg(C, A, B) && OnSeg(D, A, B)) ? 1 : 0;
}

unsigned char QlRelLines::IsIntersect(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                      double tolerance)
{
    if (A == B || C == D)
        return 0;
    const double xmax = A.x > B.x ? A.x : B.x, xmin = A.x > B.x ? B.x : A.x;
    const double ymax = A.y > B.y ? A.y : B.y, ymin = A.y > B.y ? B.y : A.y;
    if ((C.x > xmax + tolerance && D.x > xmax + tolerance) || (C.x < xmin - tolerance && D.x < xmin - tolerance) ||
        (C.y > ymax + tolerance && D.y > ymax + tolerance) || (C.y < ymin - tolerance && D.y < ymin - tolerance))
        return 0;
    const double dx1 = B.x - A.x, dy1 = B.y - A.y, dx2 = D.x - C.x, dy2 = D.y - C.y;
    const double den = dy2 * dx1 - dx2 * dy1;
    // den is not scaled by length here, unlike in IntersectLineSegment.
    if (Near0(den)) {
        // Parallel segments can share a single point only at their ends. Both leaving from it, or
        // both arriving, they overlap if their directions agree and meet in that point alone if
        // they are opposed: (0, 0) to (1, 0) and (0, 0) to (-2, 0) give 1.
        if (A == C || B == D)
            return IsSameQuadrant(A, B, C, D) ? 0 : 1;
        // Here one segment starts where the other ends, so the rule turns round: agreeing
        // directions continue each other and share one point, opposed ones fold back and overlap.
        if (A == D || B == C)
            return IsSameQuadrant(A, B, C, D) ? 1 : 0;
        return 0;
    }
    const double s = (dx1 * (A.y - C.y) - dy1 * (A.x - C.x)) / den;
    const double t = ((A.y - C.y) * dx2 - (A.x - C.x) * dy2) / den;
    // The meeting point must be within both segments, ends included. The slack is a fixed 1e-10
    // and not the caller's tolerance.
    if (s <= -1e-10 || (s >= 1 && !Near0(s - 1)) || t <= -1e-10 || (t >= 1 && !Near0(t - 1)))
        return 0;
    return 1;
}

unsigned char QlRelLines::IsMatch(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    if (A == B || C == D || !IsParallel(A, B, C, D))
        return 0;
    // The segments are parallel, so this tells whether they run the same way.
    const bool q = IsSameQuadrant(A, B, C, D) != 0;
    // A on CD gives a common stretch unless A is the only point in common: at C with opposed
    // directions, or at D with the same one. On one axis, C = 0, D = 5, A = 5, B = 8 share just 5
    // and give 0. The tests below repeat this for the other ends.
    if (OnSeg(A, C, D))
        return ((A == C && !q) || (A == D && q)) ? 0 : 1;
    if (OnSeg(B, C, D))
        return ((B == C && q) || (B == D && !q)) ? 0 : 1;
    // Neither A nor B is on CD, so a common stretch is left only if CD lies within AB.
    if (OnSeg(C, A, B))
        return ((C == A && !q) || (C == B && q)) ? 0 : 1;
    if (OnSeg(D, A, B))
        return ((D == A && q) || (D == B && !q)) ? 0 : 1;
    return 0;
}

unsigned char QlRelLines::IsOverlap(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    if (A == B || C == D || !IsParallel(A, B, C, D))
        return 0;
    const bool aOn = OnSeg(A, C, D);
    const bool bOn = OnSeg(B, C, D);
    // Exactly one end of AB must be strictly inside CD, so equal segments and one containing the
    // other do not count. On one axis, 0 to 5 against 3 to 9 gives 1.
    return ((aOn && A != C && A != D && !bOn) || (bOn && B != C && B != D && !aOn)) ? 1 : 0;
}

unsigned char QlRelLines::IsDisjoint(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    if (A == B || C == D)
        return 0;
    // A meeting is either a common stretch or a single point, and the two tests cover one each. A
    // zero-length segment gives 0 here and in IsTouch, so the two are not plain opposites.
    return (!IsMatch(A, B, C, D) && !IsIntersect(A, B, C, D, 1e-10)) ? 1 : 0;
}

unsigned char QlRelLines::IsTouch(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    if (A == B || C == D)
        return 0;
    return (IsMatch(A, B, C, D) || IsIntersect(A, B, C, D, 1e-10)) ? 1 : 0;
}

unsigned char QlRelLines::IsNear(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                                 double tolerance)
{
    // Squares are compared first, which saves the roots. The limit itself is not near: a distance
    // equal to the tolerance, as qlequal judges it, does not count.
    const double t2 = tolerance * tolerance;
    const double squares[4] = {QlOpPoints::DistanceSquare(A, C), QlOpPoints::DistanceSquare(A, D),
                               QlOpPoints::DistanceSquare(B, C), QlOpPoints::DistanceSquare(B, D)};
    for (double d2 : squares)
        if (d2 < t2 && !qlequal(d2, t2))
            return 1;
    const QlPoint2D mAB((A.x + B.x) * 0.5, (A.y + B.y) * 0.5);
    const QlPoint2D mCD((C.x + D.x) * 0.5, (C.y + D.y) * 0.5);
    const double dists[6] = {
        QlOpPointLine::DistanceToSegment(mAB, C, D), QlOpPointLine::DistanceToSegment(mCD, A, B),
        QlOpPointLine::DistanceToSegment(A, C, D),   QlOpPointLine::DistanceToSegment(B, C, D),
        QlOpPointLine::DistanceToSegment(C, A, B),   QlOpPointLine::DistanceToSegment(D, A, B)};
    for (double d : dists)
        if (d < tolerance && !qlequal(d, tolerance))
            return 1;
    // Crossing segments can have every tested point far away. (0, 0) to (10, 0) and (2, -5) to (2,
    // 9) come no nearer than 2 in the distances above, and with tolerance 1 only this test finds
    // them.
    return IsTouch(A, B, C, D);
}

unsigned char QlRelLines::IsIdentical(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 != count2 || !QlRelPoints::IsExtentOverlap(points1, count1, points2, count2))
        return 0;
    for (int i = 0; i < count1; ++i) {
        if (points1[i] == points2[i])
            continue;
        // The lines differ in forward order, so the only chance left is the full reverse order,
        // and its outcome is final. Points 1, 2, 3 against 3, 2, 1 fail at the first point and
        // then match.
        for (int k = 0; k < count1; ++k)
            if (points1[count1 - 1 - k] != points2[k])
                return 0;
        return 1;
    }
    return 1;
}

unsigned char QlRelLines::IsIdentical(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                      const QlPoint2D* points2, const int* partCounts2, int partCount2)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || partCount1 <= 0 || partCount2 <= 0 ||
        partCount1 != partCount2)
        return 0;
    const QlPoint2D* a = points1;
    for (int i = 0; i < partCount1; a += partCounts1[i], ++i) {
        // Parts may come in any order and direction: each part of the first line is searched for
        // among all parts of the second.
        bool found = false;
        const QlPoint2D* b = points2;
        for (int j = 0; j < partCount2 && !found; b += partCounts2[j], ++j)
            found = IsIdentical(a, partCounts1[i], b, partCounts2[j]) != 0;
        if (!found)
            return 0;
    }
    return 1;
}

unsigned char QlRelLines::IsContain(const QlPoint2D* points, int count, const QlPoint2D& A, const QlPoint2D& B)
{
    // The line is passed as one part with the address of its own count; false selects the variant
    // that accepts A == B.
    return ContainCore(points, &count, 1, A, B, false) ? 1 : 0;
}

unsigned char QlRelLines::IsContain(const QlPoint2D* points, const int* partCounts, int partCount,
                                    const QlPoint2D& A, const QlPoint2D& B)
{
    return ContainCore(points, partCounts, partCount, A, B, true) ? 1 : 0;
}

unsigned char QlRelLines::IsContain(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!QlRelPoints::IsExtentOverlap(points1, count1, points2, count2))
        return 0;
    if (count2 == 1)  // a single point counts as a degenerate segment
        return IsContain(points1, count1, points2[0], points2[0]);
    // Each segment of the second line is tested alone, but several segments of the first may cover
    // it together.
    for (int j = 0; j + 1 < count2; ++j)
        if (!IsContain(points1, count1, points2[j], points2[j + 1]))
            return 0;
    return 1;
}

unsigned char QlRelLines::IsContain(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                    const QlPoint2D* points2, const int* partCounts2, int partCount2)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    const QlPoint2D* b = points2;
    // Zero-length segments are skipped, because the multi-part test refuses A == B and would turn
    // the whole answer to 0.
    for (int j = 0; j < partCount2; b += partCounts2[j], ++j)
        for (int k = 0; k + 1 < partCounts2[j]; ++k)
            if (b[k] != b[k + 1] && !IsContain(points1, partCounts1, partCount1, b[k], b[k + 1]))
                return 0;
    return 1;
}

unsigned char QlRelLines::IsContainEachOther(const QlPoint2D* points1, int count1, const QlPoint2D* points2,
                                             int count2)
{
    return (IsContain(points1, count1, points2, count2) && IsContain(points2, count2, points1, count1)) ? 1 : 0;
}

unsigned char QlRelLines::IsInteriorIntersect(const QlPoint2D* points1, int count1, const QlPoint2D* points2,
                                              int count2)
{
    if (!points1 || !points2 || count1 < 2 || count2 < 2)
        return 0;
    for (int i = 0; i + 1 < count1; ++i) {
        const QlPoint2D& S0 = points1[i];
        const QlPoint2D& S1 = points1[i + 1];
        if (S0 == S1)
            continue;
        for (int j = 0; j + 1 < count2; ++j) {
            const QlPoint2D& T0 = points2[j];
            const QlPoint2D& T1 = points2[j + 1];
            if (T0 == T1)
                continue;
            QlPoint2D X;
            if (QlOpLines::IntersectLineLineSeg(S0, S1, T0, T1, X)) {
                // Only the two ends of each polyline are left out; a meeting at an inner vertex
                // counts.
                if (X != points1[0] && X != points1[count1 - 1] && X != points2[0] && X != points2[count2 - 1])
                    return 1;
            } else if (QlRelPointLine::IsOnSameSide(T0, T1, S0, S1) == 0) {
                // The segments lie on one line, so their ranges are compared in x when it is
                // horizontal and in y otherwise.
                const bool useX = Near0(S0.y - S1.y);
                const double a = useX ? S0.x : S0.y, b = useX ? S1.x : S1.y;
                const double lo = a < b ? a : b, hi = a < b ? b : a;
                const double t0 = useX ? T0.x : T0.y, t1 = useX ? T1.x : T1.y;
                // The ranges are closed, so a single common value is enough: 2 to 5 against 5 to 9
                // gives 1.
                if ((lo <= t0 || lo <= t1) && (t0 <= hi || t1 <= hi))
                    return 1;
            }
        }
    }
    return 0;
}

unsigned char QlRelLines::IsCross(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 < 2 || count2 < 2)
        return 0;
    // P is the line with fewer points, or the first when the counts are equal. All indexes below
    // refer to P and Q, not to the argument order.
    const bool firstIsP = count1 <= count2;
    const QlPoint2D* P = firstIsP ? points1 : points2;
    const QlPoint2D* Q = firstIsP ? points2 : points1;
    const int nP = firstIsP ? count1 : count2;
    const int nQ = firstIsP ? count2 : count1;
    // sideP is the side of Q that P runs along and sideQ the side of P that Q runs along. Each
    // means something only once its counter is above 0.
    unsigned char sideP = 1, sideQ = 1;
    int cP = 0, cQ = 0;
    // Pair (i, j): false when the lines cross there.
    auto pair = [&](int i, int j) -> bool {
        if (Q[j] == Q[j + 1])
            return true;
        switch (IntersectLineSegment(P[i], P[i + 1], Q[j], Q[j + 1])) {
        case 1:
            return false;
        case 2:
            // Codes 2 and 3 put a vertex of P on Q. Codes 4 and 5 are the same two cases with the
            // lines exchanged, so they use the other side and counter.
            if (StartsOnSegment(P, i, Q, j, nQ, sideP, cP))
                return false;
            break;
        case 3:
            if (EndsOnSegment(P, i, nP, Q, j, nQ, sideP, cP))
                return false;
            break;
        case 4:
            if (StartsOnSegment(Q, j, P, i, nP, sideQ, cQ))
                return false;
            break;
        case 5:
            if (EndsOnSegment(Q, j, nQ, P, i, nP, sideQ, cQ))
                return false;
            break;
        case 6:
            // P[i] is Q[j+1]. Both lines must go on past the vertex to cross there, and the guard
            // also keeps P[i-1] and Q[j+2] in range.
            if (i > 0 && j < nQ - 2) {
                const QlPoint2D& V0 = Q[j + 1];
                const bool prevOnN = QlRelPointLine::IsOnLine(P[i - 1], V0, Q[j + 2]) != 0;
                const bool prevOnV = QlRelPointLine::IsOnLine(P[i - 1], V0, Q[j]) != 0;
                // P arrived off both of Q's edges at this vertex, so its arriving side can be
                // sampled.
                const bool prevFree = !prevOnN && !prevOnV;
                if (!QlRelPointLine::IsOnLine(P[i + 1], V0, Q[j + 2])) {
                    const unsigned char leaving = SideAt(P[i], P[i + 1], Q, nQ);
                    if (prevFree) {
                        // P neither came along Q nor goes on along Q's next edge, so the sides
                        // before and after the vertex are compared directly.
                        if (SideAt(P[i], P[i - 1], Q, nQ) != leaving)
                            return false;
                        if (cP == 0) {
                            sideP = leaving;
                            cP = 1;
                        }
                    } else if (cP == 0) {
                        // P arrived along Q. With no side known the leaving one is stored;
                        // otherwise a different side is a crossing.
                        sideP = leaving;
                        cP = 1;
                    } else if (leaving != sideP) {
                        return false;
                    }
                } else if (prevFree && cP == 0) {
                    // P joins Q's next edge here, so the side it came from is kept until it
                    // leaves.
                    sideP = SideAt(P[i], P[i - 1], Q, nQ);
                    cP = 1;
                }
            }
            break;
        default:
            break;
        }
        return true;
    };
    // Pairs whose extents are apart never meet.
    if (!QlSegmentIndex::ForPairs(P, nP, Q, nQ, 2e-10, pair))
        return 1;
    // No pair crossed outright. The answer is still 1 when each line has a known side of the other
    // and the two are equal; a side known for one line only is not enough.
    return (cQ > 0 && cP > 0 && sideQ == sideP) ? 1 : 0;
}

unsigned char QlRelLines::IsCross(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                  const QlPoint2D* points2, const int* partCounts2, int partCount2)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    unsigned char result = 0;
    const QlPoint2D* a = points1;
    for (int i = 0; i < partCount1; a += partCounts1[i], ++i) {
        const QlPoint2D* b = points2;
        for (int j = 0; j < partCount2; b += partCounts2[j], ++j) {
            const int na = partCounts1[i];
            // An end of a part of the first line on a part of the second makes the whole answer 0,
            // even after a crossing was found. So crossings are collected in result and not
            // returned at once. Ends of the second line are not tested, which makes the argument
            // order matter.
            if (na > 0 && (QlRelPointLine::IsOnPolyline(a[0], b, partCounts2[j]) ||
                           QlRelPointLine::IsOnPolyline(a[na - 1], b, partCounts2[j])))
                return 0;
            result |= IsCross(a, na, b, partCounts2[j]);
        }
    }
    return result;
}

unsigned char QlRelLines::IsMatch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    // The extent test avoids the full walk over all segment pairs for lines that are apart.
    if (!QlRelPoints::IsExtentOverlap(points1, count1, points2, count2))
        return 0;
    for (int i = 0; i + 1 < count1; ++i)
        for (int j = 0; j + 1 < count2; ++j)
            if (IsMatch(points1[i], points1[i + 1], points2[j], points2[j + 1]))
                return 1;
    return 0;
}

unsigned char QlRelLines::IsMatch(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                  const QlPoint2D* points2, const int* partCounts2, int partCount2)
{
    // IsMatch is overloaded, so its bare name could not be passed to the template; the lambda
    // picks the version for single lines.
    return AnyPartPair(points1, partCounts1, partCount1, points2, partCounts2, partCount2,
                       [](const QlPoint2D* a, int na, const QlPoint2D* b, int nb) { return IsMatch(a, na, b, nb); });
}

unsigned char QlRelLines::IsIntersect(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 ||
        !QlRelPoints::IsExtentOverlap(points1, count1, points2, count2))
        return 0;
    const QlPoint2D* L1 = points1;
    const QlPoint2D* L2 = points2;
    for (int j = 0; j + 1 < count2; ++j) {
        for (int i = 0; i + 1 < count1; ++i) {
            if (!IsIntersect(L1[i], L1[i + 1], L2[j], L2[j + 1], 1e-10))
                continue;
            // The point is not isolated if a neighbouring segment runs along the other line there.
            // For (0, 0), (2, 0), (4, 2) against (0, 0), (6, 0), the second segment meets the
            // other line at (2, 0), but the first one matches it, so the pair is skipped. The next
            // three tests do this for the other neighbours, and their guards keep the indexes in
            // range.
            if (i > 0 && IsMatch(L1[i - 1], L1[i], L2[j], L2[j + 1]))
                continue;
            if (i < count1 - 2 && IsMatch(L1[i + 1], L1[i + 2], L2[j], L2[j + 1]))
                continue;
            if (j > 0 && IsMatch(L1[i], L1[i + 1], L2[j - 1], L2[j]))
                continue;
            if (j < count2 - 2 && IsMatch(L1[i], L1[i + 1], L2[j + 1], L2[j + 2]))
                continue;
            return 1;
        }
    }
    return 0;
}

unsigned char QlRelLines::IsOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    // The lines share a stretch, yet each has something outside the other; a line contained in the
    // other does not overlap it.
    return (IsMatch(points1, count1, points2, count2) && !IsContain(points1, count1, points2, count2) &&
            !IsContain(points2, count2, points1, count1))
               ? 1
               : 0;
}

unsigned char QlRelLines::IsOverlap(const QlPoint2D* points1, const int* partCounts1, int partCount1,
                                    const QlPoint2D* points2, const int* partCounts2, int partCount2)
{
    // One pair of parts is enough, and containment is judged between those two parts and not
    // between the whole lines.
    return AnyPartPair(points1, partCounts1, partCount1, points2, partCounts2, partCount2,
                       [](const QlPoint2D* a, int na, const QlPoint2D* b, int nb) { return IsOverlap(a, na, b, nb); });
}

unsigned char QlRelLines::IsDisjoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    // Bad input must be caught here, since IsIntersect answers 0 for it and the negation would
    // help report the lines as apart.
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    return (!IsMatch(points1, count1, points2, count2) && !IsIntersect(points1, count1, points2, count2)) ? 1 : 0;
}

unsigned char QlRelLines::IsTouch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!QlRelPoints::IsExtentOverlap(points1, count1, points2, count2))
        return 0;
    // An isolated point or a shared stretch is enough, so lines that cross also touch.
    return (IsIntersect(points1, count1, points2, count2) || IsMatch(points1, count1, points2, count2)) ? 1 : 0;
}

}  // namespace Qel

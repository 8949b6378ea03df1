// Line measures, points along lines, segment offset and union.
#include <cmath>

#include "QlOpLines.h"
#include "QlOpPointLine.h"
#include "QlOpPoints.h"
#include "QlRelLines.h"

namespace Qel {

namespace {

// Measures lengths and distances between lines, and finds points along them or offset from them.
// The distance overloads build on each other: parts are reduced to lines, lines to segment pairs,
// and those to distances from segment ends. The walking methods hand the segment they reach to
// their two-point overload. Multi-part input is one point array with the parts lying one after
// another and partCounts giving their lengths.
const double kPi = 3.14159265358979323846;

// Calls f(part, count) for every part.
template <class F>
void ForParts(const QlPoint2D* points, const int* partCounts, int parts, F f)
{
    const QlPoint2D* p = points;
    for (int k = 0; k < parts; ++k) {
        // A negative count is taken as an empty part, so p cannot move backwards.
        const int n = partCounts[k] > 0 ? partCounts[k] : 0;
        f(p, n);
        p += n;
    }
}

}  // namespace

double QlOpLines::Length(const QlPoint2D* points, int count)
{
    if (!points || count < 2)
        return 0;
    double sum = 0;
    for (int i = 0; i + 1 < count; ++i)
        sum += std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
    return sum;
}

// The farthest two points of two segments are ends, so four distances are enough.
double QlOpLines::MaxDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    return std::fmax(std::fmax(QlOpPoints::Distance(A, C), QlOpPoints::Distance(A, D)),
                     std::fmax(QlOpPoints::Distance(B, C), QlOpPoints::Distance(B, D)));
}

double QlOpLines::MaxDistance(const QlPoint2D* line1, int count1, const QlPoint2D* line2, int count2)
{
    if (!line1 || !line2 || count1 < 2 || count2 < 2)
        return 0;
    double best = 0;
    for (int i = 0; i + 1 < count1; ++i)
        for (int j = 0; j + 1 < count2; ++j) {
            const double d = MaxDistance(line1[i], line1[i + 1], line2[j], line2[j + 1]);
            if (d > best)
                best = d;
        }
    return best;
}

double QlOpLines::MaxDistance(const QlPoint2D* points1, const int* partCounts1, int parts1, const QlPoint2D* points2,
                              const int* partCounts2, int parts2)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || parts1 <= 0 || parts2 <= 0)
        return 0;
    double best = 0;
    ForParts(points1, partCounts1, parts1, [&](const QlPoint2D* a, int na) {
        ForParts(points2, partCounts2, parts2, [&](const QlPoint2D* b, int nb) {
            const double d = MaxDistance(a, na, b, nb);
            if (d > best)
                best = d;
        });
    });
    return best;
}

// Segments that do not meet are closest at an end of one of them. For crossing ones that fails:
// (-1,0)-(1,0) and (0,-1)-(0,1) meet, yet their ends are 1 away from the other segment, hence the
// touch test first.
double QlOpLines::MinDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    if (QlRelLines::IsTouch(A, B, C, D))
        return 0;
    return std::fmin(std::fmin(QlOpPointLine::DistanceToSegment(A, C, D), QlOpPointLine::DistanceToSegment(B, C, D)),
                     std::fmin(QlOpPointLine::DistanceToSegment(C, A, B), QlOpPointLine::DistanceToSegment(D, A, B)));
}

// Returns 0 for unusable input as well as for touching lines. best stays -1 until the first pair
// is measured.
double QlOpLines::MinDistance(const QlPoint2D* line1, int count1, const QlPoint2D* line2, int count2)
{
    if (!line1 || !line2 || count1 <= 0 || count2 <= 0 || count1 < 2)
        return 0;
    double best = -1;
    for (int i = 0; i + 1 < count1; ++i)
        for (int j = 0; j + 1 < count2; ++j) {
            const double d = MinDistance(line1[i], line1[i + 1], line2[j], line2[j + 1]);
            if (best < 0 || d < best)
                best = d;
            if (std::fabs(best) < 1e-10)
                return best;
        }
    return best < 0 ? 0 : best;
}

double QlOpLines::MinDistance(const QlPoint2D* points1, const int* partCounts1, int parts1, const QlPoint2D* points2,
                              const int* partCounts2, int parts2)
{
    if (!points1 || !partCounts1 || !points2 || !partCounts2 || parts1 <= 0 || parts2 <= 0)
        return 0;
    double best = -1;
    const QlPoint2D* a = points1;
    for (int i = 0; i < parts1; ++i) {
        const int na = partCounts1[i] > 0 ? partCounts1[i] : 0;
        const QlPoint2D* b = points2;
        for (int j = 0; j < parts2; ++j) {
            const int nb = partCounts2[j] > 0 ? partCounts2[j] : 0;
            // Parts without a segment are skipped, since the line overload answers 0 for them and
            // that would win as the minimum.
            if (na >= 2 && nb >= 2) {
                const double d = MinDistance(a, na, b, nb);
                if (best < 0 || d < best)
                    best = d;
                if (std::fabs(best) < 1e-10)
                    return best;
            }
            b += nb;
        }
        a += na;
    }
    return best < 0 ? 0 : best;
}

// Gives -1 when there is no segment to measure against, where the line and multi-part overloads
// give 0.
double QlOpLines::MinDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D* points, const int* partCounts,
                              int partCount)
{
    if (!points || !partCounts || partCount <= 0)
        return -1;
    double best = -1;
    const QlPoint2D* p = points;
    for (int k = 0; k < partCount; ++k) {
        const int n = partCounts[k] > 0 ? partCounts[k] : 0;
        for (int i = 0; i + 1 < n; ++i) {
            const double d = MinDistance(A, B, p[i], p[i + 1]);
            if (best < 0 || d < best)
                best = d;
            if (std::fabs(best) < 1e-10)
                return 0;
        }
        p += n;
    }
    return best;
}

namespace {

// FindPoint's body, inlined where the offsets of Parallel use it.
inline QlPoint2D PointAlong(const QlPoint2D& A, const QlPoint2D& B, double distance)
{
    // Equal points give no direction and a zero divisor. f is not limited: from (0,0) towards
    // (3,4) a distance of 10 gives f = 2 and (6,8), past B, and a negative distance goes behind A.
    if (A == B || std::fabs(distance) < 1e-10)
        return A;
    const double f = distance / std::hypot(B.x - A.x, B.y - A.y);
    return QlPoint2D(A.x + f * (B.x - A.x), A.y + f * (B.y - A.y));
}

}  // namespace

QlPoint2D QlOpLines::FindPoint(const QlPoint2D& A, const QlPoint2D& B, double distance)
{
    return PointAlong(A, B, distance);
}

// Distances outside the line extend its first or last segment. On (0,0), (10,0), (10,5) a distance
// of 12 leaves 2 for the second segment and gives (10,2); 20 gives (10,10).
QlPoint2D QlOpLines::FindPoint(const QlPoint2D* points, int count, double distance)
{
    if (!points || count <= 0)
        return QlPoint2D();
    if (count < 2 || std::fabs(distance) < 1e-10)
        return points[0];
    if (distance < 0)
        return FindPoint(points[0], points[1], distance);
    double before = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const double len = QlOpPoints::Distance(points[i], points[i + 1]);
        if (before + len > distance || i + 2 == count)
            return FindPoint(points[i], points[i + 1], distance - before);
        before += len;
    }
    return points[count - 1];
}

QlPoint2D QlOpLines::FindPoint(const QlPoint2D& A, const QlPoint2D& B, double distance, double angle)
{
    if (A == B || std::fabs(distance) < 1e-10)
        return A;
    // The factor turns angle from degrees into radians before it is added to the direction from A
    // to B.
    const double dir = QlOpPoints::Radian(A, B) + angle * 0.017453292519943295;
    return QlPoint2D(A.x + distance * std::cos(dir), A.y + distance * std::sin(dir));
}

QlPoint2D QlOpLines::FindPointOnLineByDistance(const QlPoint2D& A, const QlPoint2D& B, double distance)
{
    if (A == B)
        return A;
    const double f = distance / QlOpPoints::Distance(A, B);
    return QlPoint2D(A.x + f * (B.x - A.x), A.y + f * (B.y - A.y));
}

QlPoint2D QlOpLines::FindPointOnLineByDistance(const QlPoint2D* points, int count, double distance)
{
    if (!points || count <= 0)
        return QlPoint2D();
    if (count == 1)
        return points[0];
    if (distance < 0 || std::fabs(distance) < 1e-10)
        return FindPointOnLineByDistance(points[0], points[1], distance);
    double total = 0;
    for (int i = 0; i + 1 < count; ++i) {
        total += QlOpPoints::Distance(points[i], points[i + 1]);
        // Measured back from the far end: on (0,0), (10,0), (10,5) a distance of 12 meets total =
        // 15, so the point lies 3 back from (10,5).
        if (distance < total)
            return FindPointOnLineByDistance(points[i + 1], points[i], total - distance);
        if (qlequal(total, distance))
            return points[i + 1];
    }
    // Past the end: on the extension of the last segment.
    const QlPoint2D& last = points[count - 1];
    const QlPoint2D& prev = points[count - 2];
    if (last == prev)
        return last;
    // The mirror image of prev lies as far beyond last as prev lies before it, so heading for it
    // keeps the segment's direction.
    return FindPointOnLineByDistance(last, QlPoint2D(2 * last.x - prev.x, 2 * last.y - prev.y), distance - total);
}

// ratio is not limited to 0 to 1; 1.5 lies half a segment past B.
QlPoint2D QlOpLines::FindPointOnLineByRatio(const QlPoint2D& A, const QlPoint2D& B, double ratio)
{
    if (A == B)
        return A;
    return QlPoint2D(A.x + ratio * (B.x - A.x), A.y + ratio * (B.y - A.y));
}

// Finds the corner of an offset line at V. Up to sign, c is the sine of half the angle between the
// legs, so dividing by it puts the point distance away from both: for A = (-1,0), V = (0,0), B =
// (0,1) and distance 1, len is 1.414 and the result (-1,1). If theta points the opposite way along
// the bisector, c changes sign too and the point stays the same.
QlPoint2D QlOpLines::FindBisectorPoint(const QlPoint2D& A, const QlPoint2D& V, const QlPoint2D& B, double distance)
{
    const double r1 = QlOpPoints::Radian(V, A);
    const double r2 = QlOpPoints::Radian(V, B);
    const double theta = (r1 + r2) / 2;
    const double c = std::cos(theta - r1 + kPi / 2);
    // With the legs folded onto each other c is near 0 and the quotient would grow without limit,
    // so the plain distance is used.
    const double len = std::fabs(c) >= 1e-10 ? distance / c : distance;
    return QlPoint2D(V.x + len * std::cos(theta), V.y + len * std::sin(theta));
}

// The ends look along the segment from opposite directions, so their turns need opposite signs to
// shift both to the same side. Equal points come back unshifted, with true.
bool QlOpLines::Parallel(const QlPoint2D& A, const QlPoint2D& B, double distance, QlPoint2D& A2, QlPoint2D& B2)
{
    if (A == B) {
        A2 = A;
        B2 = B;
        return true;
    }
    QlPoint2D r = B;
    r.Rotate(A, 0, 1);
    A2 = PointAlong(A, r, distance);
    r = A;
    r.Rotate(B, 0, -1);
    B2 = PointAlong(B, r, distance);
    return true;
}

bool QlOpLines::UnionMatchLine(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D,
                               QlPoint2D& first, QlPoint2D& last)
{
    if (!QlRelLines::IsMatch(A, B, C, D))
        return false;
    // On a vertical line x does not tell the points apart, so y orders them.
    const bool byY = qlequal(A.x, B.x);
    auto key = [byY](const QlPoint2D& p) { return byY ? p.y : p.x; };
    // The union runs from the lowest to the highest of all four ends, whichever
    // segment they belong to.
    const QlPoint2D& lowAB = key(A) < key(B) ? A : B;
    const QlPoint2D& lowCD = key(C) < key(D) ? C : D;
    const QlPoint2D& highAB = key(A) > key(B) ? A : B;
    const QlPoint2D& highCD = key(C) > key(D) ? C : D;
    // The result runs from low to high whatever the direction of A to B: (0,0)-(4,0) with
    // (6,0)-(2,0) gives (0,0) and (6,0). first must not refer to an input, as it is written before
    // last is chosen through references.
    first = key(lowCD) < key(lowAB) ? lowCD : lowAB;
    last = key(highAB) > key(highCD) ? highAB : highCD;
    return true;
}

}  // namespace Qel

/*
 * Provides the plane and spherical point arithmetic that other geometry code builds on:
 * directions, distances, bounds, rotation, mirroring and point-set operations. The angle methods
 * share atan2 and differ in zero direction and unit, while the degree rotations convert and pass
 * on to the radian ones, which compute one sine and cosine for all points. The set operations work
 * on sorted copies, and the hull walk relies on Angle for its headings. Nothing is remembered
 * between calls; array results replace whatever the output held.
 */
#include "QlOpPoints.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/QlToolkit.h"

namespace Qel {

namespace {

const double kPi = 3.14159265358979323846;
const double kTwoPi = 6.283185307179586;
const double kDegrees = 57.29577951308232;
const double kRadians = 0.017453292519943295;

// Sum of the part counts; -1 for a negative count.
int TotalCount(const int* partCounts, int partCount)
{
    long long sum = 0;
    for (int i = 0; i < partCount; ++i) {
        if (partCounts[i] < 0)
            return -1;
        sum += partCounts[i];
    }
    // Summing in 64 bits lets a total beyond int be noticed; it yields -1 as well, which Bounds
    // treats as no points and GetSamePnts rejects.
    return sum > 0x7FFFFFFF ? -1 : static_cast<int>(sum);
}

// The band ordering is not a strict weak order; a merge sort stays inside the array.
void SortPoints(QlPoint2D* begin, QlPoint2D* end)
{
    std::stable_sort(begin, end, [](const QlPoint2D& a, const QlPoint2D& b) { return a < b; });
}

// The line through a and b, a != b, ready to reflect points.
struct MirrorAxis {
    MirrorAxis(const QlPoint2D& a_, const QlPoint2D& b) : a(a_)
    {
        const double dx = b.x - a.x;
        const double dy = a.y - b.y;
        A = dx * dx;
        B = dy * dy;
        C = dx * dy;
        D = A + B;
    }
    QlPoint2D Reflect(const QlPoint2D& p) const
    {
        // The image is twice the perpendicular foot minus p. With a (0,0), b (2,2), p (2,0): A = B
        // = 4, C = -4, D = 8, the foot is (1,1) and the image (0,2).
        return QlPoint2D(2 * (C * (a.y - p.y) + B * a.x + A * p.x) / D - p.x,
                         2 * (C * (a.x - p.x) + A * a.y + B * p.y) / D - p.y);
    }
    QlPoint2D a;
    double A, B, C, D;
};

}  // namespace

double QlOpPoints::Radian(const QlPoint2D& from, const QlPoint2D& to)
{
    double r = std::atan2(to.y - from.y, to.x - from.x);
    if (r < 0)
        r += kTwoPi;
    return r;
}

double QlOpPoints::Angle(const QlPoint2D& from, const QlPoint2D& to)
{
    double a = Radian(from, to) * kDegrees;
    // A tiny negative angle plus a full turn can round to 360 itself, which is folded back to 0.
    return a >= 360.0 ? a - 360.0 : a;
}

double QlOpPoints::Azimuth(const QlPoint2D& from, const QlPoint2D& to)
{
    if (from == to)
        return 0;
    // Subtracting from a quarter turn moves zero to north and reverses the sense: due west has
    // atan2 = pi, giving -pi/2, then 3pi/2, or 270 degrees. Without the exit above, identical
    // points would give 90.
    double r = kPi / 2 - std::atan2(to.y - from.y, to.x - from.x);
    if (r < 0)
        r += kTwoPi;
    return r * kDegrees;
}

double QlOpPoints::DistanceSquare(const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return dx * dx + dy * dy;
}

double QlOpPoints::Distance(const QlPoint2D& a, const QlPoint2D& b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

double QlOpPoints::SphereDistance(const QlPoint2D& a, const QlPoint2D& b, double radius)
{
    // Written as a negated test so that NaN coordinates are refused too.
    if (!(std::fabs(a.x) <= kPi && std::fabs(b.x) <= kPi && std::fabs(a.y) <= kPi / 2 && std::fabs(b.y) <= kPi / 2))
        return 0;
    double dl = a.x - b.x;
    // Takes the short way across the 180 degree meridian: longitudes 3 and -3 differ by 6, which
    // becomes about 0.283. The sign may be lost, since only the cosine is used.
    if (dl < -kPi)
        dl += kTwoPi;
    else if (dl > kPi)
        dl = kTwoPi - dl;
    const double sa = std::sin(a.y), sb = std::sin(b.y);
    const double ca = std::cos(a.y), cb = std::cos(b.y);
    // Squared straight-line chord on the unit sphere: the height difference squared plus the law
    // of cosines in the equatorial plane. For (0,0) and (pi/2,0) it is 2, half the chord is about
    // 0.707, its arcsine pi/4, and the distance radius * pi/2.
    double chord2 = (sa - sb) * (sa - sb) + ca * ca + cb * cb - 2 * ca * cb * std::cos(dl);
    if (chord2 < 0)
        chord2 = 0;
    // Rounding may lift the half chord of antipodes just above 1.
    const double half = std::min(1.0, std::sqrt(chord2) / 2);
    return radius * 2 * std::asin(half);
}

QlRect2D QlOpPoints::Bounds(const QlPoint2D* points, int count)
{
    QlRect2D r;
    if (!points || count <= 0)
        return r;
    r.left = r.right = points[0].x;
    r.top = r.bottom = points[0].y;
    for (int i = 1; i < count; ++i) {
        const QlPoint2D& p = points[i];
        // The else is sound because both sides start at the first point, so no point can pass
        // both. top holds the largest y and bottom the smallest.
        if (p.x > r.right)
            r.right = p.x;
        else if (p.x < r.left)
            r.left = p.x;
        if (p.y > r.top)
            r.top = p.y;
        else if (p.y < r.bottom)
            r.bottom = p.y;
    }
    return r;
}

QlRect2D QlOpPoints::Bounds(const QlPoint2D* points, const int* partCounts, int partCount)
{
    if (!partCounts || partCount <= 0)
        return QlRect2D();
    return Bounds(points, TotalCount(partCounts, partCount));
}

QlRect2D QlOpPoints::Bounds(const QlPoint2D& a, const QlPoint2D& b)
{
    return QlRect2D(std::min(a.x, b.x), std::max(a.y, b.y), std::max(a.x, b.x), std::min(a.y, b.y));
}

void QlOpPoints::Rotate(const QlPoint2D& center, double cosA, double sinA, QlPoint2D& point)
{
    point.Rotate(center, cosA, sinA);
}

void QlOpPoints::Rotate(const QlPoint2D& center, double cosA, double sinA, QlPoint2D* points, int count)
{
    if (!points)
        return;
    for (int i = 0; i < count; ++i)
        points[i].Rotate(center, cosA, sinA);
}

void QlOpPoints::RotateRadian(const QlPoint2D& center, double angle, QlPoint2D& point)
{
    Rotate(center, std::cos(angle), std::sin(angle), point);
}

void QlOpPoints::RotateRadian(const QlPoint2D& center, double angle, QlPoint2D* points, int count)
{
    if (!points || count <= 0)
        return;
    Rotate(center, std::cos(angle), std::sin(angle), points, count);
}

void QlOpPoints::RotateAngle(const QlPoint2D& center, double angle, QlPoint2D& point)
{
    RotateRadian(center, angle * kRadians, point);
}

void QlOpPoints::RotateAngle(const QlPoint2D& center, double angle, QlPoint2D* points, int count)
{
    RotateRadian(center, angle * kRadians, points, count);
}

bool QlOpPoints::Mirror(const QlPoint2D& p, QlPoint2D& out, const QlPoint2D& a, const QlPoint2D& b)
{
    if (a == b)
        return false;
    out = MirrorAxis(a, b).Reflect(p);
    return true;
}

bool QlOpPoints::Mirror(QlPoint2D* points, int count, QlPoint2D* out, const QlPoint2D& a, const QlPoint2D& b)
{
    if (a == b || !points || !out || count <= 0)
        return false;
    // The axis keeps its own copy of a and its products, so a and b may even be elements of the
    // array being overwritten.
    const MirrorAxis axis(a, b);
    for (int i = 0; i < count; ++i)
        out[i] = axis.Reflect(points[i]);  // reads points[i] before writing out[i]
    return true;
}

bool QlOpPoints::Mirror(double angle, double& out, const QlPoint2D& a, const QlPoint2D& b)
{
    // A direction that is not finite has no mirror image (and would never normalise).
    if (a == b || !std::isfinite(angle))
        return false;
    // The axis direction is measured clockwise from +y, so angle is read that way too: for an axis
    // along x, theta is 90 degrees and 30 becomes 180 - 30 = 150. Swapping a and b adds a full
    // turn to the doubled angle and changes nothing after folding.
    double theta = std::atan2(a.x - b.x, a.y - b.y);
    while (theta < 0)
        theta += kTwoPi;
    double result = 2 * theta * kDegrees - angle;
    QlToolkit::AdjustAngle(result);
    out = result;
    return true;
}

void QlOpPoints::CleanRepeat(const QlPoint2D* points, int count, QlArray<QlPoint2D>& out)
{
    out.RemoveAll();
    if (!points || count <= 0)
        return;
    // Sorting a copy leaves the input as it was and brings equal points together for the neighbour
    // test below.
    std::vector<QlPoint2D> sorted(points, points + count);
    SortPoints(sorted.data(), sorted.data() + count);
    // Of a run of equal neighbours the last one stays.
    out.SetCapacity(count);
    for (int i = 0; i < count; ++i)
        if (i + 1 == count || !(sorted[i] == sorted[i + 1]))
            out.Add(sorted[i]);
    out.FreeExtra();
}

bool QlOpPoints::GetSamePnts(const QlPoint2D* points1, const int* counts1, int parts1, const QlPoint2D* points2,
                             const int* counts2, int parts2, QlArray<QlPoint2D>& out)
{
    out.RemoveAll();
    if (!points1 || !counts1 || !points2 || !counts2 || parts1 <= 0 || parts2 <= 0)
        return false;
    const int n1 = TotalCount(counts1, parts1);
    const int n2 = TotalCount(counts2, parts2);
    if (n1 < 1 || n2 < 1)
        return false;
    std::vector<QlPoint2D> work;
    work.reserve(size_t(n1) + size_t(n2));
    work.insert(work.end(), points1, points1 + n1);
    work.insert(work.end(), points2, points2 + n2);
    QlPoint2D* first = work.data();
    QlPoint2D* second = first + n1;
    SortPoints(first, second);
    SortPoints(second, second + n2);
    // Merge walk over two sorted runs; j never moves back. A match leaves j in place so that a
    // repeat in the first set meets the same partner: x values 1, 1, 3 against 1, 2, 3 give 1, 1,
    // 3. The output follows the sorted order, not the input order.
    int j = 0;
    for (int i = 0; i < n1; ++i) {
        while (j < n2) {
            if (first[i] == second[j]) {
                out.Add(first[i]);
                break;
            }
            if (second[j] < first[i])
                ++j;
            else
                break;
        }
    }
    out.FreeExtra();
    return out.GetSize() > 0;
}

// Gift wrapping: from the lowest point, each step takes the smallest heading not below the
// previous one. For the square (0,0), (4,0), (4,4), (0,4) the headings are 0, 90, 180, 270 and the
// ring has five points. Fewer than two points give an empty result.
void QlOpPoints::Flange(const QlPoint2D* points, int count, QlArray<QlPoint2D>& out)
{
    out.RemoveAll();
    if (!points || count <= 1)
        return;
    int start = 0;
    for (int i = 1; i < count; ++i)
        if (points[i].y < points[start].y)
            start = i;
    const QlPoint2D origin = points[start];
    QlPoint2D current = origin;
    out.Add(current);
    double previous = 0;
    // A hull has at most count vertices: the bound ends a walk that rounding
    // kept from returning to its start.
    for (int step = 0; step < count; ++step) {
        double best = 360.0;
        int candidate = -1;
        double candidateDist = 0;
        for (int i = 0; i < count; ++i) {
            const QlPoint2D& p = points[i];
            if (p == current)
                continue;
            const double heading = Angle(current, p);
            if (heading < previous)
                continue;
            // Among points in the same direction the farthest wins, so points inside a hull edge
            // do not become vertices.
            if (candidate >= 0 && qlequal(heading, best)) {
                const double d = DistanceSquare(current, p);
                if (d > candidateDist) {
                    candidate = i;
                    candidateDist = d;
                }
            } else if (heading < best) {
                best = heading;
                candidate = i;
                candidateDist = DistanceSquare(current, p);
            }
        }
        if (candidate < 0)
            break;
        // Taken afresh from the chosen point, because a tie may have replaced the candidate
        // without updating best.
        previous = Angle(current, points[candidate]);
        current = points[candidate];
        out.Add(current);
        if (current == origin)
            break;
    }
    // A start that is not the leftmost of the lowest points lies inside the
    // bottom edge: the walk ends at the left end of that edge, and the start
    // closes the ring.
    if (out.GetSize() > 1 && !(current == origin))
        out.Add(origin);
    out.FreeExtra();
}

}  // namespace Qel

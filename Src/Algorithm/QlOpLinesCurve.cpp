// Arcs, ellipses and smoothing curves as point arrays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "Base/QlLogFile.h"
#include "QlOpLines.h"

namespace Qel {

namespace {

// Expands elliptical arcs and smoothed lines into arrays of points. Both BuildArc overloads run
// through ArcPoints, which gets its range and count from ArcRange and its positions from
// EllipseAt. Cardinal2Line and BSpline2Line slide a window of four control points along the input,
// while the Curve2Line pair and Curve2LineBounds share SmoothStretches and differ in what they do
// with its points. Sizes are checked against kMaxPoints before output is allocated, and arrays
// handed out by pointer come from new[] and belong to the caller.
const double kPi = 3.14159265358979323846;
const double kTwoPi = 2 * kPi;

// No arc or curve is expanded into more points than this.
const int64_t kMaxPoints = 16 * 1024 * 1024;
// "The arc or curve would need more points than allowed"
const int kIdTooManyPoints = 31071;

// Takes a double so that a product too large for int can still be compared; a count that is not a
// number is refused too.
bool CountAllowed(double count)
{
    if (count <= static_cast<double>(kMaxPoints))
        return true;
    QL_LOG(LogWarning, kIdTooManyPoints);
    return false;
}

QlPoint2D EllipseAt(const QlPoint2D& c, double a, double b, double cosR, double sinR, double t)
{
    const double ct = std::cos(t);
    const double st = std::sin(t);
    return QlPoint2D(c.x + a * cosR * ct - b * sinR * st, c.y + a * sinR * ct + b * cosR * st);
}

// Whole turns k such that value - k * 2pi lies within [-pi, pi].
double TurnsOutside(double value)
{
    if (value > kPi)
        return std::ceil((value - kPi) / kTwoPi);
    if (value < -kPi)
        return -std::ceil((-kPi - value) / kTwoPi);
    return 0;
}

// Turns a direction into the ellipse parameter, from tan t = (a / b) tan angle. With a = 2 and b =
// 1, 45 degrees becomes atan2(2, 1), about 63.4 degrees. atan2 answers within one turn only, so
// whole turns are taken off first and put back afterwards.
double EllipseRadian(double angle, double a, double b)
{
    const double k = TurnsOutside(angle);
    const double reduced = angle - k * kTwoPi;
    return std::atan2(a * std::sin(reduced), b * std::cos(reduced)) + k * kTwoPi;
}

// Rounds halves away from zero, so -2.5 gives -3. Values beyond the int range are clamped, because
// casting them would be undefined.
int RoundToInt(double v)
{
    v = v > 0 ? v + 0.5 : v - 0.5;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// Steps 1 to 4 of the arc expansion: the parameter range and the point count.
bool ArcRange(double& a, double& b, double start, double end, double& step, double& t1, double& t2, int& count)
{
    a = std::fabs(a);
    b = std::fabs(b);
    step = std::fabs(step);
    if (!(step >= 1e-10) || !std::isfinite(start) || !std::isfinite(end) || !std::isfinite(a) || !std::isfinite(b))
        return false;
    // An end below the start is raised by whole turns: 350 to 10 degrees becomes 350 to 370.
    if (end < start) {
        end += std::ceil((start - end) / kTwoPi) * kTwoPi;
        while (end < start)
            end += kTwoPi;
    }
    // Surplus turns are dropped by moving the start: for 0 to 5 pi the floor gives 2 pi and the
    // loop 4 pi, leaving half a turn. Exactly one turn stays.
    if (end > start + kTwoPi) {
        start += std::floor((end - start - kTwoPi) / kTwoPi) * kTwoPi;
        while (end > start + kTwoPi)
            start += kTwoPi;
    }
    t1 = EllipseRadian(start, a, b);
    t2 = EllipseRadian(end, a, b);
    // Equal start and end parameters stand for the full ellipse, not an empty arc.
    if (std::fabs(t2 - t1) < 1e-10)
        t2 += kTwoPi;
    const double n = std::fabs(t2 - t1) / step + 1;
    if (!CountAllowed(n))
        return false;
    // The last gap absorbs the remainder: a sweep of 1.0 with step 0.3 gives n = 4.33 and 4
    // points, at 0, 0.3, 0.6 and 1.0 past t1. A step over twice the sweep leaves one point, which
    // is refused.
    count = static_cast<int>(n + 0.5);
    return count > 1;
}

// points and count are written only on success, so a failed call leaves the caller's values alone.
template <class Point, class Make>
bool ArcPoints(Point*& points, const QlPoint2D& center, double a, double b, double rotation, double start,
               double end, int& count, double step, Make make)
{
    double t1 = 0, t2 = 0;
    int n = 0;
    if (!ArcRange(a, b, start, end, step, t1, t2, n))
        return false;
    Point* out = new (std::nothrow) Point[n];
    if (!out)
        return false;
    const double cosR = std::cos(rotation);
    const double sinR = std::sin(rotation);
    double t = t1;
    for (int i = 0; i < n - 1; ++i, t += step)
        out[i] = make(EllipseAt(center, a, b, cosR, sinR, t));
    // Taken at t2 itself, since whole steps need not hit the end and t has gathered rounding
    // error.
    out[n - 1] = make(EllipseAt(center, a, b, cosR, sinR, t2));
    points = out;
    count = n;
    return true;
}

}  // namespace

double QlOpLines::CalcEllipseRadian(const double& angle, const double& a, const double& b)
{
    return EllipseRadian(angle, a, b);
}

// Folds the result to 0 up to 2 pi, so whole turns are lost, unlike in the overload without a
// rotation. -1 marks an axis near zero; real results are not negative.
double QlOpLines::CalcEllipseRadian(const double& angle, const double& a, const double& b, const double& rotation)
{
    if (std::fabs(a) < 1e-10 || std::fabs(b) < 1e-10)
        return -1;
    const double t = std::atan2(std::sin(angle - rotation) / b, std::cos(angle - rotation) / a);
    return t < 0 ? t + kTwoPi : t;
}

// Takes degrees, while BuildArc takes radians. angle is a true direction from the a axis, so r is
// the polar radius: with a = 2, b = 1 and 90 degrees, den is 2 and r is 1.
QlPoint2D QlOpLines::EllipsePoint(const QlPoint2D& center, double a, double b, double rotation, double angle)
{
    const double phi = angle * kPi / 180;
    const double psi = rotation * kPi / 180;
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    const double den = std::sqrt(a * a * s * s + b * b * c * c);
    const double r = den > 0 ? a * b / den : 0;
    return QlPoint2D(center.x + r * std::cos(phi + psi), center.y + r * std::sin(phi + psi));
}

bool QlOpLines::BuildArc(QlPoint2D*& points, const QlPoint2D& center, double a, double b, double rotation,
                         double start, double end, int& count, double step)
{
    return ArcPoints(points, center, a, b, rotation, start, end, count, step,
                     [](const QlPoint2D& p) { return p; });
}

bool QlOpLines::BuildArc(QlPoint*& points, const QlPoint2D& center, double a, double b, double rotation,
                         double start, double end, int& count, double step)
{
    return ArcPoints(points, center, a, b, rotation, start, end, count, step,
                     [](const QlPoint2D& p) { return QlPoint(RoundToInt(p.x), RoundToInt(p.y)); });
}

bool QlOpLines::Cardinal(QlPoint2D* control, QlPoint2D* out, int count)
{
    if (count < 2 || !control || !out)
        return false;
    for (int i = 0; i < count; ++i) {
        const double u = static_cast<double>(i) / (count - 1);
        const double u2 = u * u;
        const double u3 = u2 * u;
        // The weights add up to 1. At u = 0 only w1 is left, at u = 1 only w2, and at u = 0.5 they
        // are -0.09375, 0.59375, 0.59375 and -0.09375.
        const double w0 = -0.75 * u3 + 1.5 * u2 - 0.75 * u;
        const double w1 = 1.25 * u3 - 2.25 * u2 + 1;
        const double w2 = -1.25 * u3 + 1.5 * u2 + 0.75 * u;
        const double w3 = 0.75 * u3 - 0.75 * u2;
        out[i] = QlPoint2D(w0 * control[0].x + w1 * control[1].x + w2 * control[2].x + w3 * control[3].x,
                           w0 * control[0].y + w1 * control[1].y + w2 * control[2].y + w3 * control[3].y);
    }
    return true;
}

// The curve passes through the input points. Spans include both their ends, so inner points appear
// twice: 5 points with perSpan 10 give 4 spans and 40 points.
bool QlOpLines::Cardinal2Line(QlPoint2D* points, int pointCount, QlPoint2D*& out, int& outCount, int perSpan)
{
    outCount = 0;
    if (!points || pointCount < 2 || perSpan < 2)
        return false;
    const int spans = pointCount - 1;
    if (!CountAllowed(static_cast<double>(spans) * perSpan))
        return false;
    QlPoint2D* result = new (std::nothrow) QlPoint2D[static_cast<size_t>(spans) * perSpan];
    if (!result)
        return false;
    const QlPoint2D* p = points;
    const int n = pointCount;
    QlPoint2D window[4];
    int written = 0;
    if (n == 2) {
        window[0] = p[1], window[1] = p[0], window[2] = p[1], window[3] = p[1];
        Cardinal(window, result, perSpan);
        written = perSpan;
    } else {
        // No point precedes the first, so p[1] stands in and the slope at p[0] becomes 0.75 (p[1]
        // - p[1]) = 0. The last window does the same with p[n - 2].
        window[0] = p[1], window[1] = p[0], window[2] = p[1], window[3] = p[2];
        Cardinal(window, result, perSpan);
        written = perSpan;
        for (int k = 0; k <= n - 4; ++k, written += perSpan)
            Cardinal(points + k, result + written, perSpan);
        window[0] = p[n - 3], window[1] = p[n - 2], window[2] = p[n - 1], window[3] = p[n - 2];
        Cardinal(window, result + written, perSpan);
        written += perSpan;
    }
    out = result;
    outCount = written;
    return true;
}

// A window's curve starts at (p0 + 4 p1 + p2) / 6 and ends at (p1 + 4 p2 + p3) / 6, where the next
// one starts, so joints are written twice and control points are in general not touched.
bool QlOpLines::BSpline2Line(const QlPoint2D* points, int pointCount, QlPoint2D*& out, int& outCount, int perSpan)
{
    if (!points || pointCount <= 3 || perSpan <= 1)
        return false;
    // Leaves room for one window more than the loop writes: 5 points with perSpan 10 reserve 33
    // places and fill 22, which outCount reports.
    const double size = (static_cast<double>(perSpan) + 1) * (pointCount - 2);
    if (!CountAllowed(size))
        return false;
    QlPoint2D* result = new (std::nothrow) QlPoint2D[static_cast<size_t>(size)];
    if (!result)
        return false;
    int written = 0;
    const double du = 1.0 / perSpan;
    for (int w = 0; w + 3 < pointCount; ++w) {
        const QlPoint2D* p = points + w;
        double u = 0;
        for (int i = 0; i <= perSpan; ++i, u += du) {
            const double u2 = u * u;
            const double u3 = u2 * u;
            const double v = 1 - u;
            const double b0 = v * v * v;
            const double b1 = 3 * u3 - 6 * u2 + 4;
            const double b2 = -3 * u3 + 3 * u2 + 3 * u + 1;
            const double b3 = u3;
            result[written++] = QlPoint2D((b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x) / 6,
                                          (b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y) / 6);
        }
    }
    out = result;
    outCount = written;
    return true;
}

namespace {

// Slope at point j from the slopes m of the segments around it.
double LocalSlope(const double* m, int j)
{
    const double w1 = std::fabs(m[j + 1] - m[j]);
    const double w2 = std::fabs(m[j - 1] - m[j - 2]);
    if (w1 + w2 == 0)
        return (m[j] + m[j + 1]) / 2;
    // The side that bends less gets more weight. With slopes 0, 0, 1, 0.5 in m[j - 2] to m[j + 1],
    // w2 is 0 and so is the result, which keeps a straight run straight.
    return (m[j] * w2 + m[j - 1] * w1) / (w1 + w2);
}

// The smooth curve's stretches with each stretch of length L stepped by the
// larger of L / perSegment and minStep. No stretch gives more than
// perSegment + 1 points; begin(bound) is told that bound for all of them
// first and may refuse, then emit(point) takes each point in order. False
// for the inputs Curve2Line refuses, more points than allowed or a refusal.
template <class Begin, class Emit>
bool SmoothStretches(const QlPoint2D* points, int pointCount, int perSegment, double minStep, Begin begin,
                     Emit emit)
{
    if (!points || pointCount <= 5 || perSegment <= 1)
        return false;
    // Repeated neighbours are dropped because the slopes below divide by the segment length.
    QlArray<QlPoint2D> q;
    for (int i = 0; i + 1 < pointCount; ++i)
        if (!(points[i] == points[i + 1]))
            q.Add(points[i]);
    q.Add(points[pointCount - 1]);
    const int k = q.GetSize() - 1;
    if (k + 1 < 4)
        return false;
    // Only stretches 2 to k - 3 are drawn, as the slopes need two more segments on either side.
    // Eight distinct points give k = 7 and three stretches, from q[2] to q[5]; with k of 4 or less
    // no point is emitted.
    const double bound = k > 4 ? static_cast<double>(k - 4) * (static_cast<double>(perSegment) + 1) : 0;
    if (bound > 0 && !CountAllowed(bound))
        return false;
    if (!begin(static_cast<int>(bound)))
        return false;

    QlArray<double> len, mx, my;
    len.SetSize(k);
    mx.SetSize(k);
    my.SetSize(k);
    for (int i = 0; i < k; ++i) {
        const double dx = q[i + 1].x - q[i].x;
        const double dy = q[i + 1].y - q[i].y;
        len[i] = std::hypot(dx, dy);
        mx[i] = dx / len[i];
        my[i] = dy / len[i];
    }
    for (int i = 2; i <= k - 3; ++i) {
        const double L = len[i];
        const double sx0 = LocalSlope(mx.GetData(), i), sx1 = LocalSlope(mx.GetData(), i + 1);
        const double sy0 = LocalSlope(my.GetData(), i), sy1 = LocalSlope(my.GetData(), i + 1);
        const double dx = q[i + 1].x - q[i].x;
        const double dy = q[i + 1].y - q[i].y;
        const double cx2 = (3 * dx / L - 2 * sx0 - sx1) / L;
        const double cx3 = (sx0 + sx1 - 2 * dx / L) / (L * L);
        const double cy2 = (3 * dy / L - 2 * sy0 - sy1) / L;
        const double cy3 = (sy0 + sy1 - 2 * dy / L) / (L * L);
        const double h = std::max(L / perSegment, minStep);
        for (int j = 0; j <= perSegment; ++j) {
            const double s = j * h;
            // The far end is left to the next stretch, which emits it at s = 0. With L = 10 and
            // perSegment 4 the points lie at 0, 2.5, 5 and 7.5; a minStep of 4 gives 0, 4 and 8.
            if (!(s < L))
                break;
            emit(QlPoint2D(q[i].x + sx0 * s + cx2 * s * s + cx3 * s * s * s,
                           q[i].y + sy0 * s + cy2 * s * s + cy3 * s * s * s));
        }
    }
    return true;
}

}  // namespace

bool QlOpLines::Curve2Line(QlPoint2D* points, int pointCount, QlPoint2D*& out, int& outCount, int perSegment)
{
    // One array of the bound: growing it step by step costs time quadratic
    // in the length of long curves.
    QlPoint2D* result = nullptr;
    bool refused = false;
    int written = 0;
    const auto begin = [&](int bound) {
        result = new (std::nothrow) QlPoint2D[bound > 0 ? bound : 1];
        refused = result == nullptr;
        return !refused;
    };
    if (!SmoothStretches(points, pointCount, perSegment, 0, begin, [&](const QlPoint2D& p) { result[written++] = p; })) {
        // out becomes null only when the allocation failed; for other failures it keeps its old
        // value.
        if (refused)
            out = nullptr;
        return false;
    }
    out = result;
    outCount = written;
    return true;
}

// Appends to out. Capacity for the whole bound is reserved first, so a std::bad_alloc there
// returns false with no point added.
bool QlOpLines::Curve2Line(const QlPoint2D* points, int pointCount, QlArray<QlPoint2D>& out, int perSegment,
                           double minStep)
{
    const int before = out.GetSize();
    const auto begin = [&](int bound) {
        try {
            out.SetCapacity(before + bound);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    };
    return SmoothStretches(points, pointCount, perSegment, minStep, begin, [&](const QlPoint2D& p) { out.Add(p); });
}

// Gives the box of the points that the array form of Curve2Line would produce, without storing
// them; it is not the box of the exact curve.
bool QlOpLines::Curve2LineBounds(const QlPoint2D* points, int pointCount, int perSegment, QlRect2D& bounds)
{
    // The first point, then each widening the box as QlOpPoints::Bounds does.
    bool first = true;
    QlRect2D r(0, 0, 0, 0);
    const auto widen = [&](const QlPoint2D& p) {
        if (first)
            r = QlRect2D(p.x, p.y, p.x, p.y);
        else
            r.Union(p);
        first = false;
    };
    if (!SmoothStretches(points, pointCount, perSegment, 0, [](int) { return true; }, widen))
        return false;
    // A line too short for a stretch emits nothing; bounds then stays unchanged although the
    // result is true.
    if (!first)
        bounds = r;
    return true;
}

}  // namespace Qel

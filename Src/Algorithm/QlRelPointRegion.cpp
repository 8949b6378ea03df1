#include "QlRelPointRegion.h"

#include <cmath>
#include <new>

#include "QlOpPointLine.h"

namespace Qel {

namespace {

inline bool Near0(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// a < b or qlequal(a, b).
inline bool AtMost(double a, double b)
{
    return a < b || qlequal(a, b);
}

}  // namespace

unsigned char QlRelPointRegion::IsWithin(const QlPoint2D& point, const QlPoint2D* points, const int* partCounts,
                                         int partCount, const QlRect2D* bounds, unsigned char onBoundary)
{
    if (bounds && !bounds->PtInRect(point))
        return 0;
    if (!points || !partCounts)
        return 0;
    int crossings = 0;
    const QlPoint2D* part = points;
    for (int p = 0; p < partCount; ++p) {
        const int n = partCounts[p] > 0 ? partCounts[p] : 0;
        const QlPoint2D* ring = part;
        part += n;
        for (int k = 1; k <= n; ++k) {
            const QlPoint2D& Q = ring[k - 1];
            const QlPoint2D& R = ring[k < n ? k : 0];
            const double ymin = Q.y < R.y ? Q.y : R.y;
            const double ymax = Q.y < R.y ? R.y : Q.y;
            const bool horizontal = Near0(Q.y - R.y);
            if (Near0(point.y - ymin)) {
                if (!horizontal) {
                    if (point == Q || point == R)
                        return onBoundary;
                } else {
                    const double xmin = Q.x < R.x ? Q.x : R.x;
                    const double xmax = Q.x < R.x ? R.x : Q.x;
                    if (AtMost(point.x, xmax) && AtMost(xmin, point.x))
                        return onBoundary;
                }
                continue;
            }
            if (!(ymin < point.y && AtMost(point.y, ymax)))
                continue;
            const double xmax = Q.x < R.x ? R.x : Q.x;
            if (!AtMost(point.x, xmax) || horizontal)
                continue;
            if (Near0(Q.x - R.x)) {
                if (Near0(point.x - Q.x))
                    return onBoundary;
                ++crossings;
                continue;
            }
            const double d = ((Q.x - point.x) + (point.y - Q.y) * (R.x - Q.x) / (R.y - Q.y)) / std::fabs(R.x - Q.x);
            if (std::fabs(d) < 1e-8)
                return onBoundary;
            if (d > 1e-10)
                ++crossings;
        }
    }
    return (crossings & 1) ? 1 : 0;
}

unsigned char QlRelPointRegion::IsWithin(const QlPoint2D& point, const QlPoint2D* points, int count,
                                         const QlRect2D* bounds, unsigned char onBoundary)
{
    return IsWithin(point, points, &count, 1, bounds, onBoundary);
}

int QlRelPointRegion::IsWithin(const QlPoint2D& point, QlPoint2D* points, int* partCounts, int partCount,
                               const QlRect2D& bounds, double tolerance)
{
    if (!points || !partCounts || partCount < 0)
        return 0;
    if (Near0(tolerance))
        tolerance = 1e-10;
    if (bounds.right + tolerance < point.x || bounds.left - tolerance > point.x ||
        bounds.bottom - tolerance > point.y || bounds.top + tolerance < point.y)
        return 0;
    int total = 0;
    for (int p = 0; p < partCount; ++p)
        total += partCounts[p] > 0 ? partCounts[p] : 0;
    int* band = new (std::nothrow) int[total > 0 ? total : 1];
    if (!band)
        return 0;
    int used = 0;
    int start = 0;
    for (int p = 0; p < partCount; ++p) {
        const int n = partCounts[p] > 0 ? partCounts[p] : 0;
        const int end = start + n;
        for (int k = start; k + 1 < end; ++k) {
            const QlPoint2D& a = points[k];
            const QlPoint2D& b = points[k + 1];
            const double ylo = a.y < b.y ? a.y : b.y;
            const double yhi = a.y < b.y ? b.y : a.y;
            if (!(ylo < point.y + tolerance && yhi > point.y - tolerance))
                continue;
            band[used++] = k;
            const double xlo = a.x < b.x ? a.x : b.x;
            const double xhi = a.x < b.x ? b.x : a.x;
            if (xlo < point.x + tolerance && xhi > point.x - tolerance &&
                QlOpPointLine::DistanceToSegment(point, a, b) < tolerance) {
                delete[] band;
                return 2;
            }
        }
        start = end;
    }
    int crossings = 0;
    for (int i = 0; i < used; ++i) {
        const double x1 = points[band[i]].x, y1 = points[band[i]].y;
        const double x2 = points[band[i] + 1].x, y2 = points[band[i] + 1].y;
        const double ylo = y1 < y2 ? y1 : y2;
        const double yhi = y1 < y2 ? y2 : y1;
        if (ylo < point.y && point.y <= yhi && (x1 > x2 ? x1 : x2) >= point.x && !Near0(y1 - y2) &&
            (x1 + (point.y - y1) * (x2 - x1) / (y2 - y1) > point.x || Near0(x1 - x2)))
            ++crossings;
    }
    delete[] band;
    return (crossings & 1) ? 1 : 0;
}

}  // namespace Qel

#include "QlOpRegions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "QlGeneralPolygonClip.h"
#include "QlPolygonClipRun.h"
#include "QlOpLineRegion.h"
#include "QlOpLines.h"
#include "QlOpPoints.h"
#include "QlRelPointRegion.h"

namespace Qel {

namespace {

// One side of a rectangle: the coordinate it bounds, its value and the side kept.
struct Side {
    bool vertical;  // a line x = value
    double value;
    int keep;       // -1 keeps coordinates below the value, +1 above
    bool tolerant;  // qlequal counts as on the line
};

// Sutherland-Hodgman against one side, the ring without its closing repeat.
// Each vertex is classified once; the side's coordinate is chosen at compile time.
template <bool Vertical>
void ClipSideAlong(const QlPoint2D* in, size_t n, const Side& s, std::vector<QlPoint2D>& out)
{
    out.clear();
    if (n == 0)
        return;
    out.reserve(n);
    auto coord = [](const QlPoint2D& p) { return Vertical ? p.x : p.y; };
    auto kept = [&s](double c) {
        if (c == s.value || (s.tolerant && qlequal(c, s.value)))
            return true;
        return s.keep < 0 ? c < s.value : c > s.value;
    };
    const QlPoint2D* S = &in[n - 1];
    double cs = coord(*S) - s.value;
    bool ks = kept(coord(*S));
    for (size_t i = 0; i < n; ++i) {
        const QlPoint2D& E = in[i];
        const double c = coord(E);
        const double ce = c - s.value;
        const bool ke = kept(c);
        if (ks != ke && cs * ce < 0) {
            const double t = cs / (cs - ce);
            if (Vertical)
                out.emplace_back(s.value, S->y + t * (E.y - S->y));
            else
                out.emplace_back(S->x + t * (E.x - S->x), s.value);
        }
        if (ke)
            out.push_back(E);
        S = &E;
        cs = ce;
        ks = ke;
    }
}

void ClipSide(const QlPoint2D* in, size_t n, const Side& s, std::vector<QlPoint2D>& out)
{
    if (s.vertical)
        ClipSideAlong<true>(in, n, s, out);
    else
        ClipSideAlong<false>(in, n, s, out);
}

void ClipSide(const std::vector<QlPoint2D>& in, const Side& s, std::vector<QlPoint2D>& out)
{
    ClipSide(in.data(), in.size(), s, out);
}

// The number of the ring's points without the closing repeat.
int OpenCount(const QlPoint2D* p, int n)
{
    if (n > 1 && p[n - 1].x == p[0].x && p[n - 1].y == p[0].y)
        return n - 1;
    return std::max(n, 0);
}

// The ring's points without the closing repeat.
std::vector<QlPoint2D> OpenRing(const QlPoint2D* p, int n)
{
    return std::vector<QlPoint2D>(p, p + OpenCount(p, n));
}

void AppendClosed(const std::vector<QlPoint2D>& ring, QlArray<QlPoint2D>& outPoints, QlArray<int>& outParts)
{
    outPoints.Append(ring.data(), static_cast<int>(ring.size()));
    outPoints.Add(ring.front());
    outParts.Add(static_cast<int>(ring.size()) + 1);
}

int TotalCount(const int* partCounts, int partCount)
{
    int total = 0;
    for (int i = 0; i < partCount; ++i)
        total += std::max(partCounts[i], 0);
    return total;
}

} // namespace

unsigned char QlOpRegions::Intersects(QlPoint2D* points1, int* parts1, int partCount1, QlPoint2D* points2,
                                      int* parts2, int partCount2, QlPoint2D*& outPoints, int*& outParts,
                                      int& outPartCount, int operation)
{
    outPoints = nullptr;
    outParts = nullptr;
    outPartCount = 0;
    Taggpc_polygon subject, clip;
    QlGeneralPolygonClip::Vn_To_Gpc(points1, parts1, partCount1, &subject);
    QlGeneralPolygonClip::Vn_To_Gpc(points2, parts2, partCount2, &clip);
    ClipToClosedRings(operation, &subject, &clip, outPoints, outParts, outPartCount);
    delete[] subject.contours;
    delete[] clip.contours;
    return outPartCount > 0 ? 1 : 0;
}

QlPoint2D QlOpRegions::TriangleCentroid(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c)
{
    return QlPoint2D((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3);
}

QlPoint2D QlOpRegions::TriangleCircumcenter(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c)
{
    // D, the point of the circle opposite b, lies on the perpendiculars to ab
    // through a and to cb through c.
    const double dy1 = b.y - a.y, dx1 = b.x - a.x;
    const double dx2 = c.x - b.x, dy2 = c.y - b.y;
    QlPoint2D d;
    if (std::fabs(dy1) >= 1e-10) {
        d.x = (dx2 * c.x - dy2 * (a.y - c.y + dx1 * a.x / dy1)) / (dx2 - dx1 * dy2 / dy1);
        d.y = a.y - (d.x - a.x) * (dx1 / dy1);
    } else if (std::fabs(dy2) >= 1e-10) {
        d.x = a.x;
        d.y = c.y - (a.x - c.x) * (dx2 / dy2);
    }
    return QlPoint2D((b.x + d.x) / 2, (b.y + d.y) / 2);
}

void QlOpRegions::TriangleNormal(const QlPoint3D& p1, const QlPoint3D& p2, const QlPoint3D& p3, double& nx,
                                 double& ny, double& nz)
{
    const double ux = p2.x - p1.x, uy = p2.y - p1.y, uz = p2.z - p1.z;
    const double vx = p3.x - p1.x, vy = p3.y - p1.y, vz = p3.z - p1.z;
    nx = uy * vz - uz * vy;
    ny = uz * vx - ux * vz;
    nz = ux * vy - uy * vx;
    if (nz < 0) {
        nx = -nx;
        ny = -ny;
        nz = -nz;
    }
}

QlPoint2D QlOpRegions::PieCentroid(const QlPoint2D& centre, double a, double b, double startAngle,
                                   double endAngle)
{
    const double toRadian = 0.017453292519943295;
    const QlPoint2D p1 = QlOpLineRegion::IntersectEllipseRay(a, b, centre.x, centre.y, startAngle * toRadian);
    const QlPoint2D p2 = QlOpLineRegion::IntersectEllipseRay(a, b, centre.x, centre.y, endAngle * toRadian);
    const double span = std::fabs(endAngle - startAngle);
    if (span < 45)
        return TriangleCentroid(centre, p1, p2);
    const QlPoint2D pm =
        QlOpLineRegion::IntersectEllipseRay(a, b, centre.x, centre.y, (startAngle + endAngle) / 2 * toRadian);
    if (span < 210) {
        const QlPoint2D c1 = TriangleCentroid(pm, p1, centre);
        const QlPoint2D c2 = TriangleCentroid(pm, p2, centre);
        return QlPoint2D((c1.x + c2.x) / 2, (c1.y + c2.y) / 2);
    }
    const QlPoint2D three[3] = {p1, p2, pm};
    return QlOpPoints::Bounds(three, 3).CenterPoint();
}

namespace {

// Doubles on the stack up to a few, past them on the heap.
class FewDoubles {
public:
    size_t size() const { return m_size; }
    double& operator[](size_t i) { return m_data[i]; }
    double back() const { return m_data[m_size - 1]; }
    void pop_back() { --m_size; }
    void push_back(double v)
    {
        if (m_size == m_capacity) {
            m_capacity *= 2;
            m_heap.resize(m_capacity);
            if (m_data == m_local)
                std::copy(m_local, m_local + m_size, m_heap.begin());
            m_data = m_heap.data();
        }
        m_data[m_size++] = v;
    }
    double* begin() { return m_data; }
    double* end() { return m_data + m_size; }

private:
    double m_local[16];
    double* m_data = m_local;
    size_t m_size = 0, m_capacity = 16;
    std::vector<double> m_heap;
};

// QlOpLines::IntersectLineSegs of the scan line from (left, y0) to (right,
// y0) and the edge ab, by its arithmetic, where the values are finite and
// the crossing lies away from both lines' ends and from parallel; any other
// case is asked of it. The scan line's y difference is 0 there, so its
// terms drop out exactly.
bool ScanCrossing(double left, double right, double y0, const QlPoint2D& a, const QlPoint2D& b, double& x)
{
    const double kEps = 1e-10;
    const double dx = right - left, ex = b.x - a.x, ey = b.y - a.y;
    if (ex > -kEps && ex < kEps && ey > -kEps && ey < kEps)
        return false;
    const double det = dx * ey;
    const double t = dx * (y0 - a.y) / det;
    const double s = (ex * (y0 - a.y) - ey * (left - a.x)) / det;
    // A coordinate that is not finite makes det, t or s so (dx and det are
    // not 0 here).
    const bool plain =
        (dx >= kEps || dx <= -kEps) && det != 0 && std::isfinite(det) && std::isfinite(t) && std::isfinite(s);
    const double q = (std::fabs(dx) >= kEps && std::fabs(ex) >= kEps) ? det / (dx * ex) : det;
    if (!plain || std::fabs(q) < kEps || std::fabs(t) < kEps || std::fabs(t - 1) < kEps || std::fabs(s) < kEps ||
        std::fabs(s - 1) < kEps) {
        QlPoint2D p;
        if (!QlOpLines::IntersectLineSegs(QlPoint2D(left, y0), QlPoint2D(right, y0), a, b, p))
            return false;
        x = p.x;
        return true;
    }
    const double lo = std::min(left, right), hi = std::max(left, right);
    if ((a.x > hi + kEps && b.x > hi + kEps) || (a.x < lo - kEps && b.x < lo - kEps) ||
        (a.y > y0 + kEps && b.y > y0 + kEps) || (a.y < y0 - kEps && b.y < y0 - kEps))
        return false;
    const auto overshoots = [kEps](double r, double u, double v) {
        if (r < 0)
            return std::fabs(r * u) > kEps || std::fabs(r * v) > kEps;
        if (r > 1)
            return std::fabs((r - 1) * u) > kEps || std::fabs((r - 1) * v) > kEps;
        return false;
    };
    if (overshoots(t, ex, ey) || overshoots(s, dx, 0))
        return false;
    x = a.x + ex * t;
    return true;
}

// Sorts a few values as std::sort does below its threshold, so that the
// order is the same whatever the values (NaN too).
void SortFew(double* first, double* last)
{
    if (last - first > 16) {
        std::sort(first, last);
        return;
    }
    for (double* i = first + 1; i < last; ++i) {
        const double v = *i;
        if (v < *first) {
            std::move_backward(first, i, i + 1);
            *first = v;
        } else {
            double* j = i;
            while (v < *(j - 1)) {
                *j = *(j - 1);
                --j;
            }
            *j = v;
        }
    }
}

// The middle of the widest span inside the rings on the scan line at y0 (a
// vertex within 1e-10 of it moves it there), r the rings' extent; (0, 0)
// when the crossings do not pair up. strict tells whether the middle lies
// strictly between the span's ends (no double may, far from the origin).
QlPoint2D ScanInnerPoint(const QlPoint2D* points, const int* partCounts, int partCount, const QlRect2D& r, double y0,
                         bool& strict, bool* touched = nullptr)
{
    strict = false;
    if (touched)
        *touched = false;
    QlPoint2D result(0, 0);
    const double w = std::fabs(r.right - r.left);
    // The band of the scan line, kept with it as it moves to a vertex.
    double yHigh = y0 + 1e-10, yLow = y0 - 1e-10;
    FewDoubles xs;
    int offset = 0;
    for (int p = 0; p < partCount; ++p) {
        const int n = std::max(partCounts[p], 0);
        const QlPoint2D* ring = points + offset;
        offset += n;
        const size_t ringFirst = xs.size();
        double lastDy = 0;
        for (int i = 1; i < n; ++i) {
            const QlPoint2D& a = ring[i - 1];
            const QlPoint2D& b = ring[i];
            // An edge wholly above or below the scan line meets it nowhere
            // and moves nothing onto it.
            if ((a.y > yHigh && b.y > yHigh) || (a.y < yLow && b.y < yLow))
                continue;
            const double dy = b.y - a.y;
            if (touched && (std::fabs(a.y - y0) < 1e-10 || std::fabs(b.y - y0) < 1e-10))
                *touched = true;
            if (std::fabs(dy) < 1e-10)
                continue;
            if (std::fabs(a.y - y0) < 1e-10)
                y0 = a.y;
            else if (std::fabs(b.y - y0) < 1e-10)
                y0 = b.y;
            yHigh = y0 + 1e-10;
            yLow = y0 - 1e-10;
            if (std::fabs(a.y - y0) < 1e-10) {
                // The previous non-horizontal neighbour of the start vertex.
                int k = i - 1;
                double h = 0;
                for (int step = 0; step < n; ++step) {
                    k = (k == 0) ? n - 2 : k - 1;
                    if (k < 0)
                        break;
                    h = ring[k].y - a.y;
                    if (std::fabs(h) >= 1e-10)
                        break;
                }
                if (dy * h <= 0)
                    continue;   // the ring passes through the scan line here
            }
            double x;
            if (!ScanCrossing(r.left - w, r.right + w, y0, a, b, x))
                continue;
            if (xs.size() > ringFirst && x == xs.back() && lastDy * dy < 0)
                xs.pop_back();
            else
                xs.push_back(x);
            lastDy = dy;
        }
        if (n > 2 && xs.size() > ringFirst + 1 && xs[ringFirst] == xs.back() &&
            (ring[n - 2].y - ring[0].y) * (ring[1].y - ring[0].y) < 0)
            xs.pop_back();
    }
    if (xs.size() < 2 || xs.size() % 2 != 0)
        return result;
    SortFew(xs.begin(), xs.end());
    size_t widest = 0;
    for (size_t k = 2; k + 1 < xs.size(); k += 2)
        if (xs[k + 1] - xs[k] > xs[widest + 1] - xs[widest])
            widest = k;
    const double middle = (xs[widest] + xs[widest + 1]) / 2;
    strict = xs[widest] < middle && middle < xs[widest + 1];
    return QlPoint2D(middle, y0);
}

// Where the scan through the middle of the y range finds no point strictly
// inside (a thin ring far from the origin, whose crossings round together),
// scan lines at other heights and across, keeping the first middle that is
// strictly inside the rings; else the first answer.
QlPoint2D FallbackInnerPoint(const QlPoint2D* points, const int* partCounts, int partCount, const QlRect2D& r,
                             const QlPoint2D& first)
{
    const auto inside = [&](const QlPoint2D& p) {
        return QlRelPointRegion::IsWithin(p, points, partCounts, partCount, nullptr, 0) == 1;
    };
    if (!(r.right >= r.left && r.top >= r.bottom) || inside(first))
        return first;
    std::vector<QlPoint2D> across;
    int total = 0;
    for (int p = 0; p < partCount; ++p)
        total += std::max(partCounts[p], 0);
    across.reserve(total);
    for (int i = 0; i < total; ++i)
        across.emplace_back(points[i].y, points[i].x);
    const QlRect2D acrossBounds(r.bottom, r.right, r.top, r.left);
    const double fractions[] = {0.5, 0.25, 0.75};
    bool strict = false;
    for (const double f : fractions) {
        const QlPoint2D a = ScanInnerPoint(across.data(), partCounts, partCount, acrossBounds,
                                           r.left + (r.right - r.left) * f, strict);
        if (strict && inside(QlPoint2D(a.y, a.x)))
            return QlPoint2D(a.y, a.x);
        if (f == 0.5)
            continue;
        const QlPoint2D h =
            ScanInnerPoint(points, partCounts, partCount, r, r.bottom + (r.top - r.bottom) * f, strict);
        if (strict && inside(h))
            return h;
    }
    return first;
}

// The vertex height nearest above y0 by more than the band, or y0 when
// there is none.
double NextVertexHeight(const QlPoint2D* points, const int* partCounts, int partCount, double y0)
{
    double next = HUGE_VAL;
    int offset = 0;
    for (int p = 0; p < partCount; ++p) {
        const int n = std::max(partCounts[p], 0);
        for (int i = 0; i < n; ++i) {
            const double y = points[offset + i].y;
            if (y > y0 + 1e-9 && y < next)
                next = y;
        }
        offset += n;
    }
    return std::isfinite(next) ? next : y0;
}

// The scan's middle; where the scan line met a vertex the middle may lie on
// an edge along the line: it is kept when strictly inside, else the line
// moves halfway to the next vertex height, else the fallback scans.
QlPoint2D InnerPointAt(const QlPoint2D* points, const int* partCounts, int partCount, const QlRect2D& r, double y0)
{
    bool strict = false, touched = false;
    const QlPoint2D p = ScanInnerPoint(points, partCounts, partCount, r, y0, strict, &touched);
    if (strict && !touched)
        return p;
    const auto inside = [&](const QlPoint2D& q) {
        return QlRelPointRegion::IsWithin(q, points, partCounts, partCount, nullptr, 0) == 1;
    };
    if (strict && inside(p))
        return p;
    const double next = NextVertexHeight(points, partCounts, partCount, p.y);
    if (next != p.y) {
        bool between = false;
        const QlPoint2D q = ScanInnerPoint(points, partCounts, partCount, r, (p.y + next) / 2, between);
        if (between && inside(q))
            return q;
    }
    return FallbackInnerPoint(points, partCounts, partCount, r, p);
}

}  // namespace

QlPoint2D QlOpRegions::InnerPoint(const QlPoint2D* points, const int* partCounts, int partCount, QlRect2D* bounds)
{
    if (!points || !partCounts || partCount <= 0)
        return QlPoint2D(0, 0);
    const QlRect2D r = bounds ? *bounds : QlOpPoints::Bounds(points, partCounts, partCount);
    // The scan height: the middle of the ring with the most points (the last of equals).
    int best = -1, offset = 0, bestOffset = 0;
    for (int p = 0; p < partCount; ++p) {
        if (partCounts[p] > 0 && (best < 0 || partCounts[p] >= partCounts[best])) {
            best = p;
            bestOffset = offset;
        }
        offset += std::max(partCounts[p], 0);
    }
    if (best < 0)
        return QlPoint2D(0, 0);
    double lo = points[bestOffset].y, hi = lo;
    for (int i = 1; i < partCounts[best]; ++i) {
        lo = std::min(lo, points[bestOffset + i].y);
        hi = std::max(hi, points[bestOffset + i].y);
    }
    return InnerPointAt(points, partCounts, partCount, r, (lo + hi) / 2);
}

QlPoint2D QlOpRegions::RingInnerPoint(const QlPoint2D* points, int count, const QlRect2D& bounds)
{
    if (!points || count <= 0)
        return QlPoint2D(0, 0);
    return InnerPointAt(points, &count, 1, bounds, (bounds.bottom + bounds.top) / 2);
}

bool QlOpRegions::RingInnerPointInBounds(const QlPoint2D* points, int count, const QlRect2D& bounds)
{
    // The scan of RingInnerPoint takes each edge across its line by the plain
    // crossing arithmetic and keeps every crossing where no vertex lies near
    // the line (the line stays put and no crossing is near an edge's end), no
    // edge across it is nearly level, the line is not short beside its
    // distance from the origin and neighbouring crossings differ. An even
    // number of them, at least two, pair up: the middle of a pair, or a
    // fallback scan's point on the ring, or that middle again, lies within
    // the bounds.
    // Bounds not finite fail the tests of the width or of the vertices' levels.
    if (!points || count < 3)
        return false;
    const double w = bounds.right - bounds.left, h = bounds.top - bounds.bottom;
    const double y0 = (bounds.bottom + bounds.top) / 2;
    const double scale = std::fabs(bounds.left) + std::fabs(bounds.right);
    if (!(w > 1e-9 && w > 1e-6 * scale))
        return false;
    const double band = 1e-9 * (1 + h + std::fabs(y0));
    const double apart = 1e-9 * (scale + w);
    // Each crossing x as n / d (d the edge's rise), compared without a
    // division: |x - x'| > apart as |n d' - n' d| > apart |d d'|.
    int crossings = 0;
    double firstN = 0, firstD = 1, lastN = 0, lastD = 1;
    const auto differ = [apart](double n, double d, double n2, double d2) {
        const double gap = n * d2 - n2 * d;
        return std::isfinite(gap) && std::fabs(gap) > apart * std::fabs(d * d2);
    };
    bool below = points[0].y < y0;
    if (!(std::fabs(points[0].y - y0) > band))
        return false;
    for (int i = 1; i < count; ++i) {
        const QlPoint2D& a = points[i - 1];
        const QlPoint2D& b = points[i];
        if (!(std::fabs(b.y - y0) > band))
            return false;
        const bool bBelow = b.y < y0;
        if (bBelow == below)
            continue;
        below = bBelow;
        const double ex = b.x - a.x, ey = b.y - a.y;
        if (!(std::fabs(ey) > 1e-9 * std::fabs(ex) && 3 * w * std::fabs(ey) > 1e-9))
            return false;
        const double n = a.x * ey + ex * (y0 - a.y);
        if (crossings > 0 && !differ(n, ey, lastN, lastD))
            return false;
        if (crossings == 0) {
            firstN = n;
            firstD = ey;
        }
        lastN = n;
        lastD = ey;
        ++crossings;
    }
    return crossings >= 2 && crossings % 2 == 0 && differ(firstN, firstD, lastN, lastD);
}

namespace {

// The region as it stands, when the rectangle keeps or drops it whole.
void CopyWhole(const QlPoint2D* points, const int* partCounts, int partCount, QlArray<QlPoint2D>& outPoints,
               QlArray<int>& outParts)
{
    outPoints.Append(points, TotalCount(partCounts, partCount));
    outParts.Append(partCounts, partCount);
}

}  // namespace

void QlOpRegions::ClipRegionWithRect(const QlPoint2D* points, const int* partCounts, int partCount,
                                     const QlRect2D& rect, QlArray<QlPoint2D>& outPoints, QlArray<int>& outParts,
                                     unsigned char keepInside)
{
    if (keepInside)
        ClipRegionWithRectInside(points, partCounts, partCount, rect, outPoints, outParts);
    else
        ClipRegionWithRectOutside(points, partCounts, partCount, rect, outPoints, outParts);
}

void QlOpRegions::ClipRegionWithRectInside(const QlPoint2D* points, const int* partCounts, int partCount,
                                           const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                           QlArray<int>& outParts)
{
    outPoints.RemoveAll();
    outParts.RemoveAll();
    if (!points || !partCounts || partCount <= 0)
        return;
    const QlRect2D b = QlOpPoints::Bounds(points, partCounts, partCount);
    if (!rect.IsIntersect(b))
        return;
    if (rect.Contains(b)) {
        CopyWhole(points, partCounts, partCount, outPoints, outParts);
        return;
    }
    const Side sides[4] = {{true, rect.left, +1, false},
                           {false, rect.top, -1, false},
                           {true, rect.right, -1, false},
                           {false, rect.bottom, +1, false}};
    // The passes' rings, kept from one call to the next unless large.
    thread_local std::vector<QlPoint2D> ring, next;
    struct Release {
        ~Release()
        {
            if (ring.capacity() + next.capacity() > (size_t(1) << 20)) {
                std::vector<QlPoint2D>().swap(ring);
                std::vector<QlPoint2D>().swap(next);
            }
        }
    } release;
    int offset = 0;
    for (int p = 0; p < partCount; ++p) {
        const QlPoint2D* part = points + offset;
        const int n = OpenCount(part, partCounts[p]);
        offset += std::max(partCounts[p], 0);
        // Runs of vertices beyond one side drop all but their ends: the
        // segment between those stays beyond that side, which drops it whole.
        // Sides that every vertex lies within leave the ring as it is.
        next.clear();
        int beyondAny = 0, run = 0;
        const QlPoint2D* last = nullptr;
        for (int i = 0; i < n; ++i) {
            const QlPoint2D& q = part[i];
            const int code = (!(q.x >= rect.left) ? 1 : 0) | (!(q.y <= rect.top) ? 2 : 0) |
                             (!(q.x <= rect.right) ? 4 : 0) | (!(q.y >= rect.bottom) ? 8 : 0);
            beyondAny |= code;
            if (run & code) {
                run &= code;
                last = &q;
                continue;
            }
            if (last)
                next.push_back(*last);
            last = nullptr;
            next.push_back(q);
            run = code;
        }
        if (last)
            next.push_back(*last);
        ring.swap(next);
        for (int k = 0; k < 4; ++k) {
            if (!(beyondAny & (1 << k)))
                continue;
            ClipSide(ring, sides[k], next);
            ring.swap(next);
        }
        if (!ring.empty())
            AppendClosed(ring, outPoints, outParts);
    }
}

void QlOpRegions::ClipRegionWithRectOutside(const QlPoint2D* points, const int* partCounts, int partCount,
                                            const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                            QlArray<int>& outParts)
{
    outPoints.RemoveAll();
    outParts.RemoveAll();
    if (!points || !partCounts || partCount <= 0)
        return;
    const QlRect2D b = QlOpPoints::Bounds(points, partCounts, partCount);
    if (!rect.IsIntersect(b)) {
        CopyWhole(points, partCounts, partCount, outPoints, outParts);
        return;
    }
    if (rect.Contains(b))
        return;
    const Side sides[4] = {{true, rect.left, -1, true},
                           {false, rect.top, +1, true},
                           {true, rect.right, +1, true},
                           {false, rect.bottom, -1, true}};
    std::vector<QlPoint2D> strip;
    int offset = 0;
    for (int p = 0; p < partCount; ++p) {
        const std::vector<QlPoint2D> ring = OpenRing(points + offset, partCounts[p]);
        offset += std::max(partCounts[p], 0);
        std::vector<QlPoint2D> acc;
        std::vector<int> accParts;
        for (const Side& s : sides) {
            ClipSide(ring, s, strip);
            if (strip.empty())
                continue;
            strip.push_back(strip.front());
            if (accParts.empty()) {
                acc = strip;
                accParts.assign(1, static_cast<int>(strip.size()));
                continue;
            }
            int stripCount = static_cast<int>(strip.size());
            QlPoint2D* merged = nullptr;
            int* mergedParts = nullptr;
            int mergedCount = 0;
            Intersects(acc.data(), accParts.data(), static_cast<int>(accParts.size()), strip.data(), &stripCount, 1,
                       merged, mergedParts, mergedCount, QlGeneralPolygonClip::OpUnion);
            acc.assign(merged, merged + TotalCount(mergedParts, mergedCount));
            accParts.assign(mergedParts, mergedParts + mergedCount);
            delete[] merged;
            delete[] mergedParts;
        }
        for (const QlPoint2D& q : acc)
            outPoints.Add(q);
        for (int c : accParts)
            outParts.Add(c);
    }
}

} // namespace Qel

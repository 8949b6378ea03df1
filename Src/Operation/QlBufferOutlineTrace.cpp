// The outline engine's last stage: the graph of the surviving pieces' ends,
// walked into rings (always the right-most turn), arcs turned into points,
// and the orientation of region rings before they are buffered.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlBuffer.h"
#include "QlBufferOutlineShared.h"

namespace Qel {

using QlLineSegAdjMatrix = QlBuffer::QlLineSegAdjMatrix;

// ---- The graph of piece ends -----------------------------------------------

int QlBuffer::FindIndexByPnt(const QlPoint2D& pnt, QlLineSegAdjMatrix* pMatrix)
{
    if (!pMatrix || pMatrix->nCount < 1 || !pMatrix->pVertices) {
        QL_LOG(LogError, 11001);
        return -1;
    }
    const double tol = m_dTolerance;
    const QlLineSegAdjMatrix::Vertex* v = pMatrix->pVertices;
    const int n = pMatrix->nCount;
    // The vertices ascend by x: the first whose x reaches pnt.x - tol, then
    // on while x stays within pnt.x + tol.
    int lo = 0, hi = n;
    const double x0 = pnt.x - tol;
    while (lo < hi) {
        const int m = (lo + hi) / 2;
        if (v[m].pnt.x < x0)
            lo = m + 1;
        else
            hi = m;
    }
    for (int k = lo; k < n && v[k].pnt.x <= pnt.x + tol; ++k)
        if (v[k].pnt.EQ(pnt, tol))
            return k;
    return -1;
}

unsigned char QlBuffer::RemoveLineseg(QlLineSegAdjMatrix* pMatrix, int nFrom, int nTo)
{
    if (!pMatrix)
        return false;
    QlBufferOutlineShared::MatrixGraph g{pMatrix};
    return QlBufferOutlineShared::RemoveEdge(g, nFrom, nTo);
}

namespace {

std::uint64_t GraphOrderKey(double x);

struct GraphEnd {
    double x, y;
    int id;                // the end's point
    std::uint32_t bucket;  // its bucket by x
    double X() const { return x; }
    // x's bits, ordered as the numbers.
    std::uint64_t Key() const { return GraphOrderKey(x); }
};

std::uint64_t GraphOrderKey(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : (u | (std::uint64_t(1) << 63));
}

// The digit counts of the radix sort, kept per thread.
struct GraphCounts {
    QlBufferOutlineShared::Vector<std::uint32_t> counts;
};

// The scratch arrays of the end graph, kept per thread between calls
// unless large.
struct GraphScratch {
    QlBufferOutlineShared::RawArray<GraphEnd> endsA, endsB;
    // Room for 2n ends, their points' vertices and the pieces' points, and
    // for the pieces' centres (read once from the pieces).
    QlBufferOutlineShared::RawArray<int> vertexOf, pointOf;
    QlBufferOutlineShared::RawArray<QlPoint2D*> centreOf;
};

// A radix sort of the n ends in a by key through b in digits of Bits bits,
// digits that all ends share skipped: the sorted ends are in a or b, the
// one returned.
template <int Bits>
GraphEnd* GraphRadixSort(GraphEnd* a, GraphEnd* b, size_t n)
{
    constexpr int digits = (64 + Bits - 1) / Bits;
    constexpr std::uint64_t mask = (std::uint64_t(1) << Bits) - 1;
    auto& countList = QlBufferOutlineShared::ThreadScratch<GraphCounts>().counts;
    countList.assign(size_t(digits) << Bits, 0);
    std::uint32_t* const counts = countList.data();
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t k = a[i].Key();
        for (int d = 0; d < digits; ++d)
            ++counts[(size_t(d) << Bits) + ((k >> (Bits * d)) & mask)];
    }
    for (int d = 0; d < digits; ++d) {
        std::uint32_t* c = counts + (size_t(d) << Bits);
        if (c[(a[0].Key() >> (Bits * d)) & mask] == n)
            continue;
        std::uint32_t at = 0;
        for (size_t k = 0; k <= mask; ++k) {
            const std::uint32_t m = c[k];
            c[k] = at;
            at += m;
        }
        for (size_t i = 0; i < n; ++i)
            b[c[(a[i].Key() >> (Bits * d)) & mask]++] = a[i];
        std::swap(a, b);
    }
    return a;
}

// A stable sort of the n ends in a by less (an order of x first) through
// b, by buckets of x from x0 to x1 (the ends' extent, finite, x0 < x1):
// bucket k holds the x from x0 + k (x1 - x0) / n on, so the buckets follow
// the order of x, and each is sorted by less. A bucket's x lie below the
// next one's: with small buckets one insertion sort over all moves no end
// out of its bucket. The sorted ends are in b.
template <class Less>
GraphEnd* GraphBucketSortBy(GraphEnd* a, GraphEnd* b, size_t n, double x0, double x1, Less less)
{
    const double scale = double(n) / (x1 - x0);
    auto& countList = QlBufferOutlineShared::ThreadScratch<GraphCounts>().counts;
    countList.assign(n + 1, 0);
    std::uint32_t* const counts = countList.data();
    std::uint32_t most = 0;
    for (size_t i = 0; i < n; ++i) {
        const std::uint32_t k = std::uint32_t(std::min(size_t((a[i].x - x0) * scale), n - 1));
        a[i].bucket = k;
        most = std::max(most, ++counts[k + 1]);
    }
    for (size_t k = 1; k <= n; ++k)
        counts[k] += counts[k - 1];
    for (size_t i = 0; i < n; ++i)
        b[counts[a[i].bucket]++] = a[i];
    // counts[k] is now the end of bucket k.
    const auto insertion = [&](size_t from, size_t to) {
        for (size_t i = from + 1; i < to; ++i)
            for (size_t m = i; m > from && less(b[m], b[m - 1]); --m)
                std::swap(b[m], b[m - 1]);
    };
    if (most <= 32) {
        insertion(0, n);
    } else {
        for (size_t k = 0, from = 0; k < n; ++k) {
            const size_t to = counts[k];
            if (to - from > 32)
                std::stable_sort(b + from, b + to, less);
            else
                insertion(from, to);
            from = to;
        }
    }
    QlBufferOutlineShared::TrimScratch(countList);
    return b;
}

// The same by key; where x is not finite, by the radix sort. The sorted
// ends are in a or b: the one returned.
GraphEnd* GraphBucketSort(GraphEnd* a, GraphEnd* b, size_t n, double x0, double x1)
{
    const double width = x1 - x0;
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(width) && width > 0))
        return n >= 4096 ? GraphRadixSort<11>(a, b, n) : GraphRadixSort<8>(a, b, n);
    return GraphBucketSortBy(a, b, n, x0, x1, [](const GraphEnd& p, const GraphEnd& q) { return p.Key() < q.Key(); });
}

// The n ends in a by x, then y (exactly equal points in any order): a
// stable sort by x through b (x from x0 to x1), then each run of equal x
// by y. The sorted ends are in a or b: the one returned.
GraphEnd* GraphSortEnds(GraphEnd* a, GraphEnd* b, size_t n, double x0, double x1)
{
    if (n > 64)
        a = GraphBucketSort(a, b, n, x0, x1);
    else
        std::sort(a, a + n, [](const GraphEnd& p, const GraphEnd& q) { return p.Key() < q.Key(); });
    const auto byY = [](const GraphEnd& p, const GraphEnd& q) { return p.y < q.y; };
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && a[j].X() == a[i].X())
            ++j;
        if (j - i > 16) {
            std::sort(a + i, a + j, byY);
        } else {
            for (size_t k = i + 1; k < j; ++k)
                for (size_t m = k; m > i && byY(a[m], a[m - 1]); --m)
                    std::swap(a[m], a[m - 1]);
        }
        i = j;
    }
    return a;
}

bool GraphSame(const QlPoint2D& p, const QlPoint2D& q) { return std::memcmp(&p, &q, sizeof p) == 0; }

// The vertices of the ends, given in their sorted order: an end not within
// tol of the last vertex is a vertex, and each end's vertex is the first
// within tol of it from x - tol on (as FindIndexByPnt finds it). That is
// never a vertex made after the end: the last vertex, or the end itself,
// is within tol of it whenever any vertex is.
struct GraphVertices {
    QlBufferOutlineShared::Vector<QlPoint2D>& pnt;
    int* vertexOf;
    double tol;
    int lo;
    QlPoint2D lead;
    void Add(const GraphEnd& e)
    {
        const QlPoint2D p(e.x, e.y);
        if (pnt.empty() || !p.EQ(lead, tol)) {
            lead = p;
            pnt.push_back(p);
        }
        const QlPoint2D* v = pnt.data();
        const int made = int(pnt.size());
        const double x0 = p.x - tol;
        while (lo < made && v[lo].x < x0)
            ++lo;
        int at = -1;
        for (int j = lo; j < made && v[j].x <= p.x + tol; ++j)
            if (v[j].EQ(p, tol)) {
                at = j;
                break;
            }
        vertexOf[size_t(e.id)] = at;
    }
    // As Add, for ends of finite coordinates in order and tol > 0: then
    // the end itself or the last vertex is within tol, and where the one
    // vertex before the end's is farther in x, or lo is at the last one,
    // the end's vertex is the last one. True when the end made a vertex.
    bool AddSorted(const GraphEnd& e)
    {
        const QlPoint2D p(e.x, e.y);
        const int made = int(pnt.size());
        if (made == 0 || !p.EQ(lead, tol)) {
            lead = p;
            pnt.push_back(p);
            if (made == 0 || pnt[size_t(made) - 1].x < p.x - tol) {
                lo = made;
                vertexOf[size_t(e.id)] = made;
            } else {
                Add(e);
            }
            return true;
        }
        if (lo == made - 1)
            vertexOf[size_t(e.id)] = lo;
        else
            Add(e);
        return false;
    }
};

// The vertices of the n ends in a, of finite coordinates and x from x0 to
// x1, through b (as much room; a keeps its order): the ends sorted by x,
// then y, as numbers, by buckets of x as GraphBucketSort, then made
// vertices in that order. Points equal bit for bit make one vertex in any
// order; false at two ends equal as numbers but not bit for bit (zeros of
// both signs), whose order is GraphSortEnds's to tell.
bool GraphSortedVertices(GraphEnd* a, GraphEnd* b, size_t n, double x0, double x1, GraphVertices& out)
{
    const auto less = [](const GraphEnd& p, const GraphEnd& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); };
    if (n <= 64 || !(x1 - x0 > 0)) {
        std::copy(a, a + n, b);
        std::sort(b, b + n, less);
    } else {
        GraphBucketSortBy(a, b, n, x0, x1, less);
    }
    // An end equal to the one before it is within tol of the last vertex,
    // so it makes none (and is not the first).
    for (size_t i = 0; i < n; ++i)
        if (!out.AddSorted(b[i]) && b[i].x == b[i - 1].x && b[i].y == b[i - 1].y &&
            !GraphSame(QlPoint2D(b[i].x, b[i].y), QlPoint2D(b[i - 1].x, b[i - 1].y)))
            return false;
    return true;
}

}  // namespace

void QlBufferOutlineShared::BuildEndGraph(const QlBuffer::QlLineSegEx* pSegs, int nCount, double tol, EndGraph& g)
{
    GraphScratch& scratch = ThreadScratch<GraphScratch>();
    auto& endsA = scratch.endsA;
    auto& endsB = scratch.endsB;
    auto& vertexOf = scratch.vertexOf;
    auto& pointOf = scratch.pointOf;
    auto& centreOf = scratch.centreOf;
    const size_t n = size_t(nCount);
    if (endsA.size() < 2 * n) {
        endsA.Reset();
        endsB.Reset();
        vertexOf.Reset();
        pointOf.Reset();
        centreOf.Reset();
        endsA.Reset(2 * n);
        endsB.Reset(2 * n);
        vertexOf.Reset(2 * n);
        pointOf.Reset(2 * n);
        centreOf.Reset(n);
    }
    // The distinct points of the ends, a piece's start left out when it is
    // the end before it (bit for bit): equal points make one vertex, so
    // each is sorted and placed once. pointOf[e] is end e's point.
    GraphEnd* ends = endsA.get();
    int* const endPoint = pointOf.get();
    QlPoint2D** const centres = centreOf.get();
    size_t points = 0;
    // x0 to x1 the points' x; xs and ys stay 0 while the x and y are
    // finite (v - v is 0 for a finite v, else not a number).
    double x0 = pSegs[0].pntStart.x, x1 = x0, xs = 0, ys = 0;
    const auto add = [&](const QlPoint2D& p) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        xs += p.x - p.x;
        ys += p.y - p.y;
        ends[points] = {p.x, p.y, int(points), 0};
        return int(points++);
    };
    for (size_t i = 0; i < n; ++i) {
        const QlPoint2D& s = pSegs[i].pntStart;
        if (i > 0 && GraphSame(s, pSegs[i - 1].pntEnd))
            endPoint[2 * i] = endPoint[2 * i - 1];
        else
            endPoint[2 * i] = add(s);
        endPoint[2 * i + 1] = add(pSegs[i].pntEnd);
        centres[i] = pSegs[i].pCenter;
    }
    // The vertices in the order of their points (x, then y).
    g.pnt.clear();
    g.pnt.reserve(points);
    GraphVertices made{g.pnt, vertexOf.get(), tol, 0, QlPoint2D()};
    if (!(tol > 0 && xs == 0 && ys == 0 && GraphSortedVertices(ends, endsB.get(), points, x0, x1, made))) {
        g.pnt.clear();
        made.lo = 0;
        if (!(xs == 0))
            x0 = x1 = std::nan("");
        const GraphEnd* sorted = GraphSortEnds(ends, endsB.get(), points, x0, x1);
        for (size_t i = 0; i < points; ++i)
            made.Add(sorted[i]);
    }
    const int vertices = int(g.pnt.size());
    if (endsA.size() > (size_t(1) << 20)) {
        endsA.Reset();
        endsB.Reset();
    }
    const int* const vertexOfPoint = vertexOf.get();
    // The edges by their start vertex, in piece order; a repeated edge of
    // a vertex is left out. endPoint turns into the pieces' vertices.
    g.first.assign(size_t(vertices) + 1, 0);
    g.count.assign(size_t(vertices), 0);
    g.in.assign(size_t(vertices), 0);
    for (size_t i = 0; i < n; ++i) {
        const int a = vertexOfPoint[endPoint[2 * i]], b = vertexOfPoint[endPoint[2 * i + 1]];
        endPoint[2 * i] = a;
        endPoint[2 * i + 1] = b;
        if (a >= 0 && b >= 0 && a != b)
            ++g.first[size_t(a) + 1];
    }
    for (size_t k = 1; k < g.first.size(); ++k)
        g.first[k] += g.first[k - 1];
    g.next.resize(size_t(g.first.back()));
    g.centre.resize(size_t(g.first.back()));
    for (size_t i = 0; i < n; ++i) {
        const int a = endPoint[2 * i], b = endPoint[2 * i + 1];
        if (a < 0 || b < 0 || a == b)
            continue;
        const size_t f = size_t(g.first[size_t(a)]);
        int& c = g.count[size_t(a)];
        const int* next = g.next.data() + f;
        if (std::find(next, next + c, b) != next + c)
            continue;
        g.next[f + size_t(c)] = b;
        g.centre[f + size_t(c)] = centres[i];
        ++c;
        ++g.in[size_t(b)];
    }
    g.first.pop_back();
    if (vertexOf.size() > (size_t(1) << 20)) {
        vertexOf.Reset();
        pointOf.Reset();
        centreOf.Reset();
    }
}

unsigned char QlBuffer::BuildAdjMatrix(QlLineSegEx* pSegs, int nCount, QlLineSegAdjMatrix*& pMatrix,
                                       QlProgress* pProgress)
{
    (void)pProgress;
    pMatrix = nullptr;
    if (!pSegs || nCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    QlBufferOutlineShared::EndGraph g;
    QlBufferOutlineShared::BuildEndGraph(pSegs, nCount, m_dTolerance, g);
    const int vertices = g.Vertices();
    std::unique_ptr<QlLineSegAdjMatrix> matrix(new QlLineSegAdjMatrix);
    matrix->pVertices = new QlLineSegAdjMatrix::Vertex[size_t(vertices)];
    matrix->nCount = vertices;
    for (int k = 0; k < vertices; ++k) {
        QlLineSegAdjMatrix::Vertex& x = matrix->pVertices[k];
        x.pnt = g.Pnt(k);
        x.arrNext.Append(g.Next(k), g.Edges(k));
        x.arrCenters.Append(g.Centres(k), g.Edges(k));
        x.nInCount = g.In(k);
    }
    pMatrix = matrix.release();
    return true;
}

namespace {

// The direction at p of an arc about c leaving p (counter-clockwise).
double TraceArcTangent(const QlPoint2D& p, const QlPoint2D& c)
{
    return QlOpPoints::Angle(p, QlPoint2D(p.x + (p.y - c.y) * -1, p.y + (p.x - c.x)));
}

// t in (0, 360].
double TraceTurn(double dir, double ref)
{
    double t = dir - ref;
    if (t < 0 || std::fabs(t) < 1e-10)
        t += 360;
    return t;
}

// One kept ring: its points (closed) and its bounds.
struct TraceRing {
    int from;
    int count;
    QlRect2D bounds;
};

// The lists of BuildRegion, kept per thread between calls unless large.
struct TraceScratch {
    // A vertex is on the walk while its mark is the walk's stamp.
    QlBufferOutlineShared::Vector<unsigned> marked;
    unsigned stamp = 0;
    QlBufferOutlineShared::Vector<QlPoint2D> result;
    QlBufferOutlineShared::Vector<int> resultCounts;
    QlBufferOutlineShared::Vector<TraceRing> kept;
    // Holes not yet inside a kept ring when traced: their points one after
    // another, their rings (from, count, bounds) and test points.
    QlBufferOutlineShared::Vector<QlPoint2D> waiting;
    QlBufferOutlineShared::Vector<TraceRing> waitingRings;
    QlBufferOutlineShared::Vector<QlPoint2D> waitingTests;
    QlBufferOutlineShared::Vector<int> walk;
    QlBufferOutlineShared::Vector<QlPoint2D*> walkCentres;
    void Trim()
    {
        QlBufferOutlineShared::TrimScratch(marked);
        QlBufferOutlineShared::TrimScratch(result);
        QlBufferOutlineShared::TrimScratch(resultCounts);
        QlBufferOutlineShared::TrimScratch(kept);
        QlBufferOutlineShared::TrimScratch(waiting);
        QlBufferOutlineShared::TrimScratch(waitingRings);
        QlBufferOutlineShared::TrimScratch(waitingTests);
        QlBufferOutlineShared::TrimScratch(walk);
        QlBufferOutlineShared::TrimScratch(walkCentres);
    }
};

// The signed area of a closed ring of n >= 1 points (counter-clockwise
// positive), and its bounds.
double TraceSignedArea(const QlPoint2D* p, int n, QlRect2D& bounds)
{
    double a = 0;
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (int i = 0; i + 1 < n; ++i) {
        const QlPoint2D& q = p[i + 1];
        a += (p[i].x - p[0].x) * (q.y - p[0].y) - (q.x - p[0].x) * (p[i].y - p[0].y);
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    bounds = QlRect2D(x0, y1, x1, y0);
    return a / 2;
}

}  // namespace

namespace {

// What AppendArcPoints keeps between calls on a thread: the cosines and
// sines of the fixed angles k * 180 / n of the last n, and the angle of the
// last arc's end about its centre (the next arc mostly starts there).
// Angles in degrees in (0, 360), none on an axis, ascending, as unit
// directions, and how many lie below each quarter turn.
struct ArcBounds {
    std::vector<double> degrees;
    std::vector<QlPoint2D> dirs;
    int below[5] = {0, 0, 0, 0, 0};
    void Make(int n, double offset)
    {
        const double step = 180.0 / n;
        degrees.clear();
        dirs.clear();
        for (int j = 0; j <= 2 * n; ++j) {
            const double a = j * step + offset;
            if (a > 0 && a < 360) {
                degrees.push_back(a);
                dirs.push_back(QlPoint2D(std::cos(a * 3.141592653589793 / 180), std::sin(a * 3.141592653589793 / 180)));
            }
        }
        for (int q = 0; q <= 4; ++q)
            below[q] = int(std::lower_bound(degrees.begin(), degrees.end(), 90.0 * q) - degrees.begin());
    }
};

// Where the angle of (x, y) lies: 0 on the positive x axis, 2q + 1 inside
// quarter q, 4 on the negative x axis; -1 near another axis or not finite.
int ArcSector(double x, double y)
{
    const double size = std::fabs(x) + std::fabs(y);
    if (!(size > 0) || !std::isfinite(size))
        return -1;
    if (y == 0)
        return x > 0 ? 0 : 4;
    if (std::fabs(x) <= 1e-9 * size || std::fabs(y) <= 1e-9 * size)
        return -1;
    if (y > 0)
        return x > 0 ? 1 : 3;
    return x < 0 ? 5 : 7;
}

// How many of the bounds' angles lie below the angle of (x, y) in sector
// sector; -1 when one lies too near it to tell without the angle.
int ArcCountBelow(double x, double y, int sector, const ArcBounds& b)
{
    if (sector == 0)
        return 0;
    if (sector == 4)
        return b.below[2];
    const int q = sector / 2;
    const double near = 1e-9 * (std::fabs(x) + std::fabs(y));
    int count = b.below[q];
    for (int j = b.below[q]; j < b.below[q + 1]; ++j) {
        const double cross = b.dirs[size_t(j)].x * y - b.dirs[size_t(j)].y * x;
        if (cross > near) {
            ++count;
            continue;
        }
        // At most near above 0: too near unless clearly below.
        if (!(cross < -near))
            return -1;
        break;
    }
    return count;
}

struct ArcScratch {
    int segments = 0;
    std::vector<QlPoint2D> turns;  // (cos, sin) of angle k
    bool known = false;
    QlPoint2D centre, end;
    double angle = 0;
    // The fixed angles less and more a hundredth of a step.
    ArcBounds before, after;
};

bool ArcSame(const QlPoint2D& p, const QlPoint2D& q) { return std::memcmp(&p, &q, sizeof p) == 0; }

// The fixed angles k * step strictly inside the arc's angles (a1, a2), a
// hundredth of a step clear of both, as AppendArcPoints counts them from
// the angles: k from first while k < past. Without the angles where no
// decision lies near; false then.
bool ArcFixedRange(const QlPoint2D& s, const QlPoint2D& e, const QlPoint2D& c, const ArcScratch& scratch,
                   int& first, int& past)
{
    const double sx = s.x - c.x, sy = s.y - c.y, ex = e.x - c.x, ey = e.y - c.y;
    const int s1 = ArcSector(sx, sy), s2 = ArcSector(ex, ey);
    if (s1 < 0 || s2 < 0)
        return false;
    // floor((a1 + margin) / step) + 1: one more than the angles j * step -
    // margin (j >= 1) at or below a1.
    const int below1 = ArcCountBelow(sx, sy, s1, scratch.before);
    // The first k with k * step + margin >= a2: the angles j * step +
    // margin (j >= 0) below a2.
    const int below2 = ArcCountBelow(ex, ey, s2, scratch.after);
    if (below1 < 0 || below2 < 0)
        return false;
    // a2 before a1 (the arc passes angle 0): a2 a turn on.
    bool turned;
    if (s1 != s2) {
        turned = s2 < s1;
    } else if (s1 == 0 || s1 == 4) {
        turned = false;
    } else {
        const double cross = sx * ey - sy * ex;
        if (std::fabs(cross) <= 1e-9 * (std::fabs(sx) + std::fabs(sy)) * (std::fabs(ex) + std::fabs(ey)))
            return false;
        turned = cross < 0;
    }
    first = below1 + 1;
    past = below2 + (turned ? 2 * scratch.segments : 0);
    return true;
}

}  // namespace

namespace {

// The points of the arc about c from s to e that follow s (the inner
// points on the fixed angles, then e), each to emit, through this
// thread's scratch.
template <class Emit>
void ArcPointsAfterStart(const QlPoint2D& s, const QlPoint2D& e, const QlPoint2D& c, int nSegments,
                         ArcScratch& scratch, Emit&& emit)
{
    const int n = nSegments > 0 ? nSegments : 12;
    const double step = 180.0 / n;
    // The fixed angles strictly inside (a1, a2), a hundredth of a step
    // clear of both ends.
    const double margin = step / 100;
    if (scratch.segments != n) {
        scratch.segments = n;
        scratch.turns.clear();
        scratch.before.Make(n, -margin);
        scratch.after.Make(n, margin);
    }
    int k = 0, past = 0;
    if (ArcFixedRange(s, e, c, scratch, k, past)) {
        scratch.known = false;
    } else {
        const double a1 = scratch.known && ArcSame(scratch.centre, c) && ArcSame(scratch.end, s)
                              ? scratch.angle
                              : QlOpPoints::Angle(c, s);
        const double a2End = QlOpPoints::Angle(c, e);
        scratch.known = true;
        scratch.centre = c;
        scratch.end = e;
        scratch.angle = a2End;
        double a2 = a2End;
        if (a2 < a1 && !qlequal(a1, a2))
            a2 += 360;
        k = int(std::floor((a1 + margin) / step)) + 1;
        past = k;
        while (past * step < a2 - margin)
            ++past;
    }
    if (k < past) {
        const double radius = QlBufferOutlineShared::Length(s.x - c.x, s.y - c.y);
        std::vector<QlPoint2D>& turns = scratch.turns;
        for (; k < past; ++k) {
            if (k < 0) {
                const double rad = k * step * 3.141592653589793 / 180;
                emit(QlPoint2D(c.x + radius * std::cos(rad), c.y + radius * std::sin(rad)));
                continue;
            }
            while (turns.size() <= size_t(k)) {
                const double rad = double(turns.size()) * step * 3.141592653589793 / 180;
                turns.push_back(QlPoint2D(std::cos(rad), std::sin(rad)));
            }
            const QlPoint2D& t = turns[size_t(k)];
            emit(QlPoint2D(c.x + radius * t.x, c.y + radius * t.y));
        }
    }
    emit(e);
}

}  // namespace

void QlBufferOutlineShared::AppendArcPoints(const QlPoint2D& s, const QlPoint2D& e, const QlPoint2D& c,
                                            int nSegments, QlArray<QlPoint2D>& out)
{
    out.Add(s);
    ArcPointsAfterStart(s, e, c, nSegments, ThreadScratch<ArcScratch>(), [&](const QlPoint2D& p) { out.Add(p); });
}

double QlBuffer::GetArcAngle(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& center,
                             unsigned char bAtFirst)
{
    if (bAtFirst) {
        QlPoint2D q = center;
        QlOpPoints::RotateAngle(p1, -90, q);
        return QlOpPoints::Angle(p1, q);
    }
    QlPoint2D q = center;
    QlOpPoints::RotateAngle(p2, 90, q);
    return QlOpPoints::Angle(p2, q);
}

namespace {

// The direction in which an arc arrives, as QlBuffer::GetArcAngle.
using TraceArcAngle = double (*)(const QlPoint2D&, const QlPoint2D&, const QlPoint2D&, unsigned char);

// The way on from nCur, come from nPrev (along the arc about pCenter, or
// straight when it is null): the right-most turn; its edge index and
// centre.
template <class G>
bool TraceNext(const G& g, int nPrev, int nCur, int& nNext, QlPoint2D*& pCenter, TraceArcAngle arcAngle)
{
    if (nCur < 0 || nCur >= g.Vertices() || nPrev < 0 || nPrev >= g.Vertices())
        return false;
    const int edges = g.Edges(nCur);
    if (edges < 1)
        return false;
    const QlPoint2D& here = g.Pnt(nCur);
    const QlPoint2D& back = g.Pnt(nPrev);
    const int* next = g.Next(nCur);
    QlPoint2D* const* centres = g.Centres(nCur);
    const bool straightIn = pCenter == nullptr;
    if (edges == 1) {
        // The one way on, unless it is the segment straight back.
        if (!centres[0] && straightIn && next[0] == nPrev)
            return false;
        nNext = 0;
        pCenter = centres[0];
        return true;
    }
    double ref = straightIn ? QlOpPoints::Angle(here, back) : arcAngle(back, here, *pCenter, 0);
    if (ref < 0)
        ref += 360;
    int best = -1;
    double bestTurn = 0;
    for (int k = 0; k < edges; ++k) {
        if (centres[k])
            continue;
        if (straightIn && next[k] == nPrev)
            continue;
        const double t = TraceTurn(QlOpPoints::Angle(here, g.Pnt(next[k])), ref);
        if (best < 0 || (t < bestTurn && !qlequal(t, bestTurn))) {
            best = k;
            bestTurn = t;
        }
    }
    for (int k = 0; k < edges; ++k) {
        if (!centres[k])
            continue;
        const double t = TraceTurn(TraceArcTangent(here, *centres[k]), ref);
        bool win = best < 0 || (t < bestTurn && !qlequal(t, bestTurn, 0.01));
        if (!win && best >= 0 && qlequal(t, bestTurn, 0.01)) {
            const double chord = TraceTurn(QlOpPoints::Angle(here, g.Pnt(next[k])), ref);
            win = chord < bestTurn;
        }
        if (win) {
            best = k;
            bestTurn = t;
        }
    }
    if (best < 0)
        return false;
    nNext = best;
    pCenter = centres[best];
    return true;
}

// The points of the walk index[0] .. index[edges] (centres[i] the centre of
// edge i, null for a segment), each to emit, arcs turned into points
// through the thread's arc scratch.
template <class G, class Emit>
void TraceToLine(const G& g, const int* index, QlPoint2D* const* centres, int edges, int nSegments,
                 ArcScratch& arc, Emit&& emit)
{
    emit(g.Pnt(index[0]));
    for (int i = 0; i < edges; ++i) {
        const QlPoint2D& to = g.Pnt(index[i + 1]);
        if (!centres[i])
            emit(to);
        else
            ArcPointsAfterStart(g.Pnt(index[i]), to, *centres[i], nSegments, arc, emit);
    }
}

}  // namespace

unsigned char QlBuffer::FindNextLine(QlLineSegAdjMatrix* pMatrix, int nPrev, int nCur, int& nNext,
                                     QlPoint2D*& pCenter)
{
    if (!pMatrix) {
        QL_LOG(LogError, 11001);
        return false;
    }
    return TraceNext(QlBufferOutlineShared::MatrixGraph{pMatrix}, nPrev, nCur, nNext, pCenter, &GetArcAngle);
}

unsigned char QlBuffer::MatrixToLine(QlLineSegAdjMatrix* pMatrix, QlArray<int>& arrIndex,
                                     QlArray<QlPoint2D*>& arrCenter, QlArray<QlPoint2D>& arrPnts)
{
    if (!pMatrix || arrIndex.GetSize() != arrCenter.GetSize() + 1)
        return false;
    arrPnts.RemoveAll();
    TraceToLine(QlBufferOutlineShared::MatrixGraph{pMatrix}, arrIndex.GetData(), arrCenter.GetData(),
                arrCenter.GetSize(), m_nSemicircleSegmentsEx,
                QlBufferOutlineShared::ThreadScratch<ArcScratch>(), [&](const QlPoint2D& p) { arrPnts.Add(p); });
    return true;
}

unsigned char QlBuffer::ArcToLines(QlLineSegEx* pSegs, int nCount, QlGeoLine* pLine)
{
    if (!pSegs || nCount < 1 || !pLine) {
        QL_LOG(LogError, 11001);
        return true;
    }
    QlArray<QlPoint2D> points;
    for (int i = 0; i < nCount; ++i) {
        points.RemoveAll();
        if (pSegs[i].pCenter) {
            QlBufferOutlineShared::AppendArcPoints(pSegs[i].pntStart, pSegs[i].pntEnd, *pSegs[i].pCenter,
                                                   m_nSemicircleSegmentsEx, points);
        } else {
            points.Add(pSegs[i].pntStart);
            points.Add(pSegs[i].pntEnd);
        }
        pLine->AddSub(points.GetData(), points.GetSize());
    }
    return true;
}

unsigned char QlBuffer::GetOrdinalRegion(QlGeoRegion& region)
{
    if (!region.IsValid())
        return false;
    const int parts = region.GetSubCount();
    std::vector<QlPoint2D> points;
    std::vector<int> counts(static_cast<size_t>(parts));
    for (int k = 0; k < parts; ++k) {
        const QlPoint2D* p = region.GetPoints(k);
        counts[k] = region.GetSubPntCount(k);
        points.insert(points.end(), p, p + counts[k]);
    }
    std::vector<int> signs(static_cast<size_t>(parts), 1);
    region.CheckPolygon(points.data(), counts.data(), parts, signs.data());
    for (int k = parts - 1; k >= 0; --k) {
        const int ccw = region.IsCounterClockwise(k);
        if ((ccw == 1 && signs[k] >= 1) || (ccw == 0 && signs[k] < 0))
            region.Reverse(k);
    }
    return true;
}

unsigned char QlBuffer::BuildRegion(QlLineSegEx* pSegs, int nCount, QlGeoRegion& region, QlArray<QlPoint2D>& pnts,
                                    unsigned char bReverse, QlProgress* pProgress)
{
    (void)pnts;
    if (!pSegs) {
        QL_LOG(LogError, 11001);
        return false;
    }
    (void)pProgress;
    if (nCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    // The graph of this thread, its storage kept between calls.
    QlBufferOutlineShared::EndGraph& g = QlBufferOutlineShared::ThreadScratch<QlBufferOutlineShared::EndGraph>();
    const double tol = m_dTolerance;
    QlBufferOutlineShared::BuildEndGraph(pSegs, nCount, tol, g);
    const int n = g.Vertices();
    // The lists of the walk, their storage kept between rings and calls.
    TraceScratch& scratch = QlBufferOutlineShared::ThreadScratch<TraceScratch>();
    ArcScratch& arc = QlBufferOutlineShared::ThreadScratch<ArcScratch>();
    const int segments = m_nSemicircleSegmentsEx;
    auto& marked = scratch.marked;
    unsigned& stamp = scratch.stamp;
    auto& result = scratch.result;
    auto& resultCounts = scratch.resultCounts;
    auto& kept = scratch.kept;
    auto& waiting = scratch.waiting;
    auto& waitingRings = scratch.waitingRings;
    auto& waitingTests = scratch.waitingTests;
    auto& walk = scratch.walk;
    auto& walkCentres = scratch.walkCentres;
    if (marked.size() < size_t(n))
        marked.resize(size_t(n), 0);
    result.clear();
    resultCounts.clear();
    kept.clear();
    waiting.clear();
    waitingRings.clear();
    waitingTests.clear();
    // A walk holds an edge at most once; the rings' points are mostly the
    // edges' ends, an arc adding a few.
    const size_t edges = g.next.size();
    walk.reserve(edges + 2);
    walkCentres.reserve(edges + 1);
    result.reserve(edges + edges / 4 + 16);

    auto mark = [&](int x) {
        marked[size_t(x)] = stamp;
    };
    auto clearMarks = [&]() {
        if (++stamp == 0) {
            std::fill(marked.begin(), marked.end(), 0);
            stamp = 1;
        }
    };
    // Whether t lies strictly inside the kept rings (even-odd).
    auto strictlyInside = [&](const QlPoint2D& t) {
        bool inside = false;
        for (const TraceRing& r : kept) {
            if (!(t.x >= r.bounds.left && t.x <= r.bounds.right && t.y >= r.bounds.bottom && t.y <= r.bounds.top))
                continue;
            const unsigned char w = QlRelPointRegion::IsWithin(t, result.data() + r.from, r.count, &r.bounds, 2);
            if (w == 2)
                return false;
            if (w == 1)
                inside = !inside;
        }
        return inside;
    };
    // A ring on the end of the result, from position from, kept.
    auto keepLast = [&](size_t from, const QlRect2D& bounds) {
        const int m = int(result.size() - from);
        kept.push_back(TraceRing{int(from), m, bounds});
        // Shrunk regions are traced the other way round: their rings are
        // turned so that outer rings run counter-clockwise.
        if (bReverse)
            std::reverse(result.begin() + std::ptrdiff_t(from), result.end());
        resultCounts.push_back(m);
    };
    // The ring of the walk from position j on, traced onto the end of the
    // result and kept there or taken off again.
    auto candidate = [&](int j) {
        const size_t from = result.size();
        TraceToLine(g, walk.data() + j, walkCentres.data() + j, int(walkCentres.size()) - j, segments, arc,
                    [&](const QlPoint2D& p) { result.push_back(p); });
        const int m = int(result.size() - from);
        const QlPoint2D* p = result.data() + from;
        if (m < 3) {
            result.resize(from);
            return;
        }
        QlRect2D bounds(0, 0, 0, 0);
        const double area = TraceSignedArea(p, m, bounds);
        if (!(std::fabs(area) >= tol)) {
            result.resize(from);
            return;
        }
        const bool ccw = area > 0;
        const QlPoint2D& a = p[m - 2];
        const QlPoint2D& b = p[0];
        const double len = QlOpPoints::Distance(a, b);
        const QlPoint2D mid((a.x + b.x) / 2, (a.y + b.y) / 2);
        const double f = len > 0 ? 10 * tol / len : 0;
        const QlPoint2D t(mid.x + (b.x - a.x) * f, mid.y + (b.y - a.y) * f);
        const bool inside = strictlyInside(t);
        if (!(bReverse ? (ccw ? inside : !inside) : (ccw ? !inside : inside))) {
            // A hole whose outer ring is not traced yet (a pocket of the
            // outline closed at a point where it touches itself) waits for
            // the rings traced after it.
            if (bReverse ? ccw : !ccw) {
                waitingRings.push_back(TraceRing{int(waiting.size()), m, bounds});
                waiting.insert(waiting.end(), p, p + m);
                waitingTests.push_back(t);
            }
            result.resize(from);
            return;
        }
        keepLast(from, bounds);
    };

    // The rows of the graph, as the walk reads and drops its edges.
    const int* const rowFirst = g.first.data();
    const int* const rowNext = g.next.data();
    QlPoint2D* const* const rowCentre = g.centre.data();
    const int* const rowCount = g.count.data();
    const int* const rowIn = g.in.data();
    for (int s = 0; s < n;) {
        if (rowCount[s] < 1 || rowIn[s] < 1) {
            ++s;
            continue;
        }
        // The start edge: the one turned least counter-clockwise from
        // straight down.
        int first = 0;
        double bestDir = 0;
        for (int k = 0; k < g.Edges(s); ++k) {
            const QlPoint2D* c = g.Centres(s)[k];
            double dir = c ? TraceArcTangent(g.Pnt(s), *c) : QlOpPoints::Angle(g.Pnt(s), g.Pnt(g.Next(s)[k]));
            if (dir < 90 || qlequal(dir, 90))
                dir += 90;
            else if (dir > 270 || qlequal(dir, 270))
                dir -= 270;
            if (k == 0 || dir < bestDir) {
                first = k;
                bestDir = dir;
            }
        }
        const int w = g.Next(s)[first];
        walk.clear();
        walkCentres.clear();
        walk.push_back(s);
        walk.push_back(w);
        walkCentres.push_back(g.Centres(s)[first]);
        clearMarks();
        mark(s);
        mark(w);
        // The graph's rows hold no edge twice: edge first is the one to w.
        g.Drop(s, first);
        g.DropIn(w);
        bool dropped = false;
        for (;;) {
            const size_t size = walk.size();
            const int cur = walk[size - 1];
            if (cur == s && size > 1)
                break;
            const int prev = walk[size - 2];
            QlPoint2D* centre = walkCentres[size - 2];
            int pos = 0;
            bool on;
            if (rowCount[cur] == 1) {
                // The one way on, unless it is the segment straight back.
                const int f = rowFirst[cur];
                on = rowCentre[f] || centre || rowNext[f] != prev;
                centre = rowCentre[f];
            } else {
                on = TraceNext(g, prev, cur, pos, centre, &GetArcAngle);
            }
            if (!on) {
                if (size < 3) {
                    dropped = true;
                    break;
                }
                walk.pop_back();
                walkCentres.pop_back();
                continue;
            }
            const int x = rowNext[rowFirst[cur] + pos];
            g.Drop(cur, pos);
            g.DropIn(x);
            walk.push_back(x);
            walkCentres.push_back(centre);
            if (marked[size_t(x)] != stamp) {
                mark(x);
                continue;
            }
            int j = -1;
            for (int k = int(walk.size()) - 2; k >= 0; --k)
                if (walk[size_t(k)] == x) {
                    j = k;
                    break;
                }
            if (j < 0)
                continue;
            candidate(j);
            for (size_t k = size_t(j) + 1; k + 1 < walk.size(); ++k)
                if (walk[k] != x)
                    marked[size_t(walk[k])] = 0;
            walk.resize(size_t(j) + 1);
            walkCentres.resize(size_t(j));
            if (j == 0)
                break;
        }
        clearMarks();
        if (dropped)
            ++s;
    }
    // The waiting holes inside the rings kept since (each kept once; a
    // hole kept may hold another).
    for (bool more = !waitingRings.empty(); more;) {
        more = false;
        for (size_t k = 0; k < waitingRings.size(); ++k) {
            TraceRing& r = waitingRings[k];
            if (r.count < 0 || !strictlyInside(waitingTests[k]))
                continue;
            const size_t from = result.size();
            result.insert(result.end(), waiting.begin() + r.from, waiting.begin() + r.from + r.count);
            keepLast(from, r.bounds);
            r.count = -1;
            more = true;
        }
    }
    g.Trim();
    if (!resultCounts.empty())
        region.Make(result.data(), resultCounts.data(), int(resultCounts.size()));
    scratch.Trim();
    return true;
}

}  // namespace Qel

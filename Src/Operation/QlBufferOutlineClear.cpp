// The outline engine, second half: removal of the pieces inside the buffer
// and the graph of the surviving pieces' ends.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "QlBuffer.h"
#include "QlBufferOutlineShared.h"

namespace Qel {

using QlLineSeg = QlBuffer::QlLineSeg;

namespace {

QlPoint2D ClearMiddle(const QlLineSeg& s)
{
    return QlBufferOutlineShared::PieceMiddle(s.pntStart, s.pntEnd, s.bArc ? &s.pntCenter : nullptr);
}

// Which side of the line a -> b p lies on: 0 on it (within tol), 1 left, 2 right.
int ClearSide(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b, double tol)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = QlBufferOutlineShared::Length(dx, dy);
    const double cross = dx * (p.y - a.y) - dy * (p.x - a.x);
    if (!(len > 0) || std::fabs(cross) / len <= tol)
        return 0;
    return cross > 0 ? 1 : 2;
}

// Whether p projects strictly inside segment a -> b.
bool ClearProjectsInside(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    if (!(len2 > 0))
        return false;
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    return t > 1e-10 && t < 1 - 1e-10;
}

// Whether p is closer than the radius to segment a-b: d < rAbs - tol (then
// d and rAbs are never equal within tol), compared squared.
bool ClearInside(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b, double rAbs, double tol)
{
    const double limit = rAbs - tol;
    return limit > 0 && QlBufferOutlineShared::SegmentDistance2(p, a, b) < limit * limit;
}

}  // namespace

unsigned char QlBuffer::FindIndex(QlLineSegPnt* pPnts, int nCount, double dMinX, double dMaxX, int& nFrom, int& nTo)
{
    if (!pPnts || nCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    auto search = [&](double x) {
        int lo = 0, hi = nCount - 1, m = 0;
        while (lo <= hi) {
            m = (lo + hi) / 2;
            if (x > pPnts[m].pnt.x)
                lo = m + 1;
            else
                hi = m - 1;
        }
        return m;
    };
    nFrom = dMinX < pPnts[0].pnt.x ? 0 : std::max(search(dMinX) - 1, 0);
    nTo = dMaxX > pPnts[nCount - 1].pnt.x ? nCount - 1 : std::min(search(dMaxX) + 1, nCount - 1);
    return true;
}

unsigned char QlBuffer::ClearLineSegs(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                      QlLineSeg* pSegs, int nSegCount, QlLineSegEx*& pSegsEx, int& nSegExCount,
                                      int nSide, int nCapType, double* pRadii, QlProgress* pProgress)
{
    (void)nCapType;
    (void)pProgress;
    pSegsEx = nullptr;
    nSegExCount = 0;
    if (!pSegs || nSegCount < 1 || !pPoints || !pPolyCounts || nPolyCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    if (2 * double(nSegCount) > 10000 &&
        !QlBufferOutlineShared::EnoughMemory(double(nSegCount) * 2 * sizeof(QlLineSegPnt))) {
        QL_LOG(LogError, 11023);
        return false;
    }
    // The pieces by the box of their ends, in a grid: each segment of the
    // input examines the pieces of the cells its widened box overlaps.
    using Box = QlBufferOutlineShared::BoxGrid::Box;
    std::vector<Box> boxes(static_cast<size_t>(nSegCount));
    for (int i = 0; i < nSegCount; ++i) {
        const QlLineSeg& g = pSegs[i];
        boxes[i] = {std::min(g.pntStart.x, g.pntEnd.x), std::min(g.pntStart.y, g.pntEnd.y),
                    std::max(g.pntStart.x, g.pntEnd.x), std::max(g.pntStart.y, g.pntEnd.y)};
    }
    const QlBufferOutlineShared::BoxGrid grid(boxes, std::max(m_dBufferRadiusExAbs, 1e-9));
    std::vector<unsigned char> removed(size_t(nSegCount), 0);
    // The segment that examined a piece last: a piece comes up once per end.
    std::vector<int> seen(size_t(nSegCount), -1);
    int side = nSide;
    if (m_dBufferRadiusEx < 0 && !pRadii && (side == 1 || side == 2))
        side = 3 - side;
    const double tol = m_dTolerance;
    int stamp = 0, from = 0;
    std::vector<int> near;
    for (int k = 0; k < nPolyCount; from += pPolyCounts[k], ++k) {
        const int n = pPolyCounts[k];
        if (n < 1)
            continue;
        int s = side;
        if (pRadii) {
            m_dBufferRadiusEx = m_dBufferRadiusExAbs = std::fabs(pRadii[k]);
            m_dBufferRadius2Ex = pRadii[k] * pRadii[k];
            s = nSide;
            if (!(pRadii[k] > 0) && (s == 1 || s == 2))
                s = 3 - s;
        }
        const double rAbs = m_dBufferRadiusExAbs;
        const double r2 = m_dBufferRadius2Ex;
        const QlPoint2D* p = pPoints + from;
        bool single = true;
        for (int i = 1; i < n && single; ++i)
            single = p[i] == p[0];
        if (single) {
            // A part of one point removes what enters its circle, never
            // the pieces of its own circle.
            const QlPoint2D& c = p[0];
            const double w = tol + rAbs;
            ++stamp;
            const double eps = rAbs * 1e-8;
            near.clear();
            grid.ForCells({c.x - w, c.y - w, c.x + w, c.y + w}, [&](size_t cell) {
                for (const int* id = grid.Begin(cell); id < grid.End(cell); ++id)
                    if (seen[*id] != stamp) {
                        seen[*id] = stamp;
                        near.push_back(*id);
                    }
            });
            for (int i : near) {
                if (removed[i])
                    continue;
                const QlLineSeg& seg = pSegs[i];
                // Only arcs and cap segments have a centre; plain segments
                // keep (0, 0) there.
                if ((seg.bArc || seg.nType == 3) && seg.pntCenter.EQ(c, tol))
                    continue;
                if (std::max(seg.pntStart.x, seg.pntEnd.x) < c.x - w ||
                    std::min(seg.pntStart.x, seg.pntEnd.x) > c.x + w ||
                    std::max(seg.pntStart.y, seg.pntEnd.y) < c.y - w ||
                    std::min(seg.pntStart.y, seg.pntEnd.y) > c.y + w)
                    continue;
                const QlPoint2D pts[3] = {seg.pntStart, seg.pntEnd, ClearMiddle(seg)};
                for (const QlPoint2D& q : pts) {
                    const double d2 = QlOpPoints::DistanceSquare(q, c);
                    if (d2 < r2 - eps && !qlequal(d2, r2)) {
                        removed[i] = 1;
                        break;
                    }
                }
            }
            continue;
        }
        for (int a = 0; a + 1 < n; ++a) {
            const QlPoint2D& A = p[a];
            const QlPoint2D& B = p[a + 1];
            if (A == B)
                continue;
            const double x0 = std::min(A.x, B.x) - rAbs - 2 * tol, x1 = std::max(A.x, B.x) + rAbs + 2 * tol;
            const double y0 = std::min(A.y, B.y) - 2 * rAbs - 2 * tol, y1 = std::max(A.y, B.y) + 2 * rAbs + 2 * tol;
            ++stamp;
            near.clear();
            grid.ForCells({x0, y0, x1, y1}, [&](size_t cell) {
                for (const int* id = grid.Begin(cell); id < grid.End(cell); ++id)
                    if (seen[*id] != stamp) {
                        seen[*id] = stamp;
                        near.push_back(*id);
                    }
            });
            for (int i : near) {
                if (removed[i])
                    continue;
                const QlLineSeg& seg = pSegs[i];
                if (seg.nType == 0)
                    continue;
                if (std::max(seg.pntStart.x, seg.pntEnd.x) < x0 || std::min(seg.pntStart.x, seg.pntEnd.x) > x1 ||
                    std::max(seg.pntStart.y, seg.pntEnd.y) < y0 || std::min(seg.pntStart.y, seg.pntEnd.y) > y1)
                    continue;
                // Both sides: every piece against every segment near it. One
                // side: only pieces beside the segment's interior, so that
                // the caps on the line's own carrier stay.
                if (s != 0 && !(ClearProjectsInside(seg.pntStart, A, B) && ClearProjectsInside(seg.pntEnd, A, B)))
                    continue;
                if (seg.nType == 3 && !seg.bArc) {
                    const double ux = seg.pntEnd.x - seg.pntStart.x, uy = seg.pntEnd.y - seg.pntStart.y;
                    const double vx = B.x - A.x, vy = B.y - A.y;
                    const double dot = ux * vx + uy * vy;
                    const double lengths = QlBufferOutlineShared::Length(ux, uy) * QlBufferOutlineShared::Length(vx, vy);
                    if (std::fabs(dot) <= 1e-10 * lengths)
                        continue;
                }
                bool inside;
                if (seg.bArc)
                    inside = ClearInside(seg.pntStart, A, B, rAbs, tol) || ClearInside(seg.pntEnd, A, B, rAbs, tol) ||
                             ClearInside(ClearMiddle(seg), A, B, rAbs, tol);
                else
                    inside = ClearInside(ClearMiddle(seg), A, B, rAbs, tol);
                if (!inside)
                    continue;
                if (s == 0) {
                    removed[i] = 1;
                    continue;
                }
                const int s1 = ClearSide(seg.pntStart, A, B, tol), s2 = ClearSide(seg.pntEnd, A, B, tol);
                if (s1 == s || s2 == s || (!seg.bArc && s1 == 0 && s2 == 0))
                    removed[i] = 1;
            }
        }
    }
    int survivors = 0;
    for (int i = 0; i < nSegCount; ++i)
        survivors += removed[i] ? 0 : 1;
    if (survivors > 10000 && !QlBufferOutlineShared::EnoughMemory(double(survivors) * sizeof(QlLineSegEx))) {
        QL_LOG(LogError, 11023);
        return false;
    }
    std::unique_ptr<QlLineSegEx[]> out(new QlLineSegEx[size_t(std::max(survivors, 1))]);
    int k = 0;
    for (int i = 0; i < nSegCount; ++i) {
        if (removed[i])
            continue;
        out[k].pntStart = pSegs[i].pntStart;
        out[k].pntEnd = pSegs[i].pntEnd;
        if (pSegs[i].bArc)
            out[k].pCenter = new QlPoint2D(pSegs[i].pntCenter);
        ++k;
    }
    pSegsEx = out.release();
    nSegExCount = k;
    return true;
}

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
    if (!pMatrix || nFrom < 0 || nTo < 0 || nFrom >= pMatrix->nCount || nTo >= pMatrix->nCount)
        return false;
    QlLineSegAdjMatrix::Vertex& v = pMatrix->pVertices[nFrom];
    for (int k = 0; k < v.arrNext.GetSize(); ++k) {
        if (v.arrNext.GetData()[k] != nTo)
            continue;
        v.arrNext.RemoveAt(k);
        v.arrCenters.RemoveAt(k);
        pMatrix->pVertices[nTo].nInCount -= 1;
        break;
    }
    return true;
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
    // The ends by point order, each with its piece end (2 i start, 2 i + 1
    // end).
    struct End {
        QlPoint2D pnt;
        int id;
    };
    std::vector<End> ends(2 * size_t(nCount));
    for (int i = 0; i < nCount; ++i) {
        ends[2 * size_t(i)] = {pSegs[i].pntStart, 2 * i};
        ends[2 * size_t(i) + 1] = {pSegs[i].pntEnd, 2 * i + 1};
    }
    std::sort(ends.begin(), ends.end(),
              [](const End& a, const End& b) { return QlBufferOutlineShared::Less(a.pnt, b.pnt); });
    const double tol = m_dTolerance;
    int vertices = 0;
    const QlPoint2D* lead = nullptr;
    for (const End& e : ends)
        if (!lead || !e.pnt.EQ(*lead, tol)) {
            lead = &e.pnt;
            ++vertices;
        }
    std::unique_ptr<QlLineSegAdjMatrix> matrix(new QlLineSegAdjMatrix);
    matrix->pVertices = new QlLineSegAdjMatrix::Vertex[size_t(vertices)];
    matrix->nCount = vertices;
    lead = nullptr;
    int k = 0;
    for (const End& e : ends)
        if (!lead || !e.pnt.EQ(*lead, tol)) {
            lead = &e.pnt;
            matrix->pVertices[k++].pnt = e.pnt;
        }
    // The vertex of every end as FindIndexByPnt finds it: the first vertex
    // from x - tol on within tol of it. The ends ascend by x, so the first
    // vertex from x - tol on only moves forward.
    const QlLineSegAdjMatrix::Vertex* v = matrix->pVertices;
    std::vector<int> vertexOf(2 * size_t(nCount), -1);
    int lo = 0;
    for (const End& e : ends) {
        const double x0 = e.pnt.x - tol;
        while (lo < vertices && v[lo].pnt.x < x0)
            ++lo;
        for (int j = lo; j < vertices && v[j].pnt.x <= e.pnt.x + tol; ++j)
            if (v[j].pnt.EQ(e.pnt, tol)) {
                vertexOf[size_t(e.id)] = j;
                break;
            }
    }
    for (int i = 0; i < nCount; ++i) {
        const int a = vertexOf[2 * size_t(i)];
        const int b = vertexOf[2 * size_t(i) + 1];
        if (a < 0 || b < 0 || a == b)
            continue;
        QlLineSegAdjMatrix::Vertex& from = matrix->pVertices[a];
        const int* next = from.arrNext.GetData();
        if (std::find(next, next + from.arrNext.GetSize(), b) != next + from.arrNext.GetSize())
            continue;
        from.arrNext.Add(b);
        from.arrCenters.Add(pSegs[i].pCenter);
        matrix->pVertices[b].nInCount += 1;
    }
    pMatrix = matrix.release();
    return true;
}

}  // namespace Qel

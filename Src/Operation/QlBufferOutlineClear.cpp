// The outline engine, second half: removal of the pieces inside the buffer.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "QlBuffer.h"
#include "QlBufferOutlineShared.h"

namespace Qel {

using QlLineSeg = QlBuffer::QlLineSeg;

namespace {

template <class Seg>
QlPoint2D ClearMiddle(const Seg& s)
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

namespace {

// The buffer radius of the removal, set per part when the parts have radii.
struct ClearRadius {
    double& r;
    double& rAbs;
    double& r2;
};

// One segment of the input for the removal: its ends, their differences
// and squared length, the distance a point removed lies within (its part's
// radius less the tolerance) with the rounding slack of the test below (for
// any point, and the square of the test's reach times len2 for a point in
// the probe box), its part's side, the box the ends' boxes of the pieces it
// removes meet (x0, y0, x1, y1) and the one their probes meet (kept apart
// as the grid's boxes, the first test of every segment met).
struct ClearSegment {
    QlPoint2D a, b;
    double dx, dy, len2;
    double limit, slack, far;
    double x0, x1, y0, y1;
    int side;
};

// The sum of a point's coordinates' magnitudes.
double ClearSize(const QlPoint2D& p) { return std::fabs(p.x) + std::fabs(p.y); }

// The square of the reach of the carrier test below times len2 for a point
// of coordinate magnitudes size: the limit and the rounding of the carrier
// distance and of the segment distance (a few units in the last place of
// the coordinates), with room to spare.
double ClearFar(const ClearSegment& g, double size)
{
    const double m = g.limit + (g.slack + 1e-12 * size);
    return m * m * g.len2;
}

// Whether p is closer than the radius to segment g: d < rAbs - tol (then d
// and rAbs are never equal within tol), compared squared. A point whose
// distance to the segment's carrier, from the cross product without a
// division, passes the reach (far, from ClearFar) is answered first.
inline bool ClearInside(const QlPoint2D& p, double far, const ClearSegment& g)
{
    const double limit = g.limit;
    if (!(limit > 0))
        return false;
    const double cross = g.dx * (p.y - g.a.y) - g.dy * (p.x - g.a.x);
    if (cross * cross > far)
        return false;
    return QlBufferOutlineShared::SegmentDistance2(p, g.a, g.dx, g.dy, g.len2) < limit * limit;
}

// A piece's points the segment test reads; an arc's with their coordinates'
// magnitudes (a segment's middle lies in the probe box of every segment
// tested).
struct ClearPoints {
    QlPoint2D mid;
    double midSize = 0, startSize = 0, endSize = 0;
};

// Whether segment g removes piece seg, whose points are at.
template <class Seg>
bool ClearBySegment(const Seg& seg, const ClearPoints& at, const ClearSegment& g)
{
    // Both sides: every piece against every segment near it (one side is
    // decided by the points beside a piece, below).
    bool inside;
    if (seg.bArc)
        inside = ClearInside(seg.pntStart, ClearFar(g, at.startSize), g) ||
                 ClearInside(seg.pntEnd, ClearFar(g, at.endSize), g) || ClearInside(at.mid, ClearFar(g, at.midSize), g);
    else
        inside = ClearInside(at.mid, g.far, g);
    if (!inside)
        return false;
    if (seg.nType == 3 && !seg.bArc) {
        const double ux = seg.pntEnd.x - seg.pntStart.x, uy = seg.pntEnd.y - seg.pntStart.y;
        const double vx = g.b.x - g.a.x, vy = g.b.y - g.a.y;
        const double dot = ux * vx + uy * vy;
        const double lengths = QlBufferOutlineShared::Length(ux, uy) * QlBufferOutlineShared::Length(vx, vy);
        if (std::fabs(dot) <= 1e-10 * lengths)
            return false;
    }
    return true;
}

// The disc sector one side of a line covers beyond its segments' bands:
// at a turn away from that side, between the two segments' normals; at a
// round end, the quarter between the normal and the line's direction. c
// is the vertex or end, u the unit direction arriving there and v the one
// leaving (zero at an end), side the side a cap lies on (0 at a turn).
struct ClearSector {
    QlPoint2D c;
    double ux, uy, vx, vy;
    double limit;
    int side;
};

// Whether p lies inside sector k: nearer than its limit to the vertex but
// not on it, past the arriving segment and before the leaving one, at a cap
// on its side.
bool ClearInSector(const QlPoint2D& p, const ClearSector& k, double tol)
{
    const double x = p.x - k.c.x, y = p.y - k.c.y;
    const double d2 = x * x + y * y;
    if (!(d2 < k.limit * k.limit) || d2 <= tol * tol)
        return false;
    if (x * k.ux + y * k.uy < -tol || x * k.vx + y * k.vy > tol)
        return false;
    if (k.side == 0)
        return true;
    // The cap's segment runs along u (an end) or v (a start).
    const double dx = k.ux + k.vx, dy = k.uy + k.vy;
    const double cross = dx * y - dy * x;
    return k.side == 1 ? cross > tol : cross < -tol;
}

// The unit vector from a to b.
QlPoint2D ClearUnit(const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l = QlBufferOutlineShared::Length(dx, dy);
    return QlPoint2D(dx / l, dy / l);
}

// The outline's turn test: 1 where it rounds a turn it offsets on the right.
using ClearTurn = int (*)(const QlPoint2D&, const QlPoint2D&, const QlPoint2D&);

// The sectors of side s of a line of n points p (some consecutive ones
// equal): at each turn the outline rounds, and at the ends with round caps.
void ClearSectorsOf(const QlPoint2D* p, int n, int s, bool round, double limit, ClearTurn turnOf,
                    QlBufferOutlineShared::Vector<ClearSector>& out)
{
    std::vector<int> at;
    for (int i = 0; i < n; ++i)
        if (at.empty() || p[i] != p[at.back()])
            at.push_back(i);
    const size_t m = at.size();
    if (m < 2)
        return;
    for (size_t k = 1; k + 1 < m; ++k) {
        const QlPoint2D& o = p[at[k - 1]];
        const QlPoint2D& q = p[at[k]];
        const QlPoint2D& r = p[at[k + 1]];
        // In the order the outline offsets that side in.
        if ((s == 2 ? turnOf(o, q, r) : turnOf(r, q, o)) != 1)
            continue;
        const QlPoint2D u = ClearUnit(o, q), v = ClearUnit(q, r);
        out.push_back({q, u.x, u.y, v.x, v.y, limit, 0});
    }
    if (round) {
        const QlPoint2D u = ClearUnit(p[at[m - 2]], p[at[m - 1]]), v = ClearUnit(p[at[0]], p[at[1]]);
        out.push_back({p[at[m - 1]], u.x, u.y, 0, 0, limit, s});
        out.push_back({p[at[0]], 0, 0, v.x, v.y, limit, s});
    }
}

// The removal's grid of segment boxes: cells of this share of the boxes'
// size (and of the radius), so that a piece's probe meets few boxes that
// miss it.
constexpr double kClearCell = 0.35;

// The scratch lists of the removal, kept per thread between calls.
struct ClearScratch {
    QlBufferOutlineShared::Vector<QlBufferOutlineShared::BoxGrid::Box> segBoxes;
    QlBufferOutlineShared::Vector<unsigned char> removed;
    QlBufferOutlineShared::Vector<int> seen;
    QlBufferOutlineShared::Vector<ClearSegment> segments;
    QlBufferOutlineShared::Vector<ClearSector> sectors;
    QlBufferOutlineShared::Vector<QlBufferOutlineShared::BoxGrid::Box> sectorBoxes;
};

// The removal's output of the stage's own entry: pieces owning a centre
// each.
struct ClearOwnedOut {
    static constexpr bool kCentres = false;
    std::unique_ptr<QlBuffer::QlLineSegEx[]> pieces;
    QlBuffer::QlLineSegEx* Pieces(size_t n)
    {
        pieces.reset(new QlBuffer::QlLineSegEx[n]);
        return pieces.get();
    }
    QlPoint2D* Centres(size_t) { return nullptr; }
};

// The pipelines' output: the survivors and their arcs' centres in one
// array.
struct ClearSurvivorsOut {
    static constexpr bool kCentres = true;
    QlBufferOutlineShared::Survivors& out;
    QlBuffer::QlLineSegEx* Pieces(size_t n) { return out.Reset(n); }
    QlPoint2D* Centres(size_t n) { return out.centres.Reset(n); }
};

// The removal on pieces of any record with QlLineSeg's fields, into out
// (nothing there when memory is short).
template <class Seg, class Out>
void ClearPiecesOf(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount, const Seg* pSegs,
                   int nSegCount, Out& out, int& nOut, int nSide, int nCapType, ClearTurn turnOf,
                   const double* pRadii, ClearRadius radius, double tol)
{
    if (2 * double(nSegCount) > 10000 &&
        !QlBufferOutlineShared::EnoughMemory(double(nSegCount) * 2 * sizeof(QlBuffer::QlLineSegPnt))) {
        QL_LOG(LogError, 11023);
        return;
    }
    // A piece's box of its ends, its middle and its probe: the box of the
    // points the segment test reads (a segment's middle; an arc's ends and
    // middle). No point of a piece whose probe misses a segment's box
    // widened by the radius is nearer to it than the radius.
    using Box = QlBufferOutlineShared::BoxGrid::Box;
    const auto geometry = [](const Seg& g, Box& b, QlPoint2D& m, Box& q) {
        b = {std::min(g.pntStart.x, g.pntEnd.x), std::min(g.pntStart.y, g.pntEnd.y),
             std::max(g.pntStart.x, g.pntEnd.x), std::max(g.pntStart.y, g.pntEnd.y)};
        m = ClearMiddle(g);
        if (g.bArc)
            q = {std::min(b.x0, m.x), std::min(b.y0, m.y), std::max(b.x1, m.x), std::max(b.y1, m.y)};
        else
            q = {m.x, m.y, m.x, m.y};
    };
    ClearScratch& scratch = QlBufferOutlineShared::ThreadScratch<ClearScratch>();
    auto& segBoxes = scratch.segBoxes;
    auto& removed = scratch.removed;
    auto& seen = scratch.seen;
    auto& segments = scratch.segments;
    auto& sectors = scratch.sectors;
    auto& sectorBoxes = scratch.sectorBoxes;
    const size_t count = static_cast<size_t>(nSegCount);
    removed.assign(count, 0);
    // Plain pointers in the loops: the thread's lists are not reread after
    // every store.
    unsigned char* const isRemoved = removed.data();
    int side = nSide;
    if (radius.r < 0 && !pRadii && (side == 1 || side == 2))
        side = 3 - side;
    // The segments of the parts of more than one point, each with its
    // part's radius and side; the parts of one point (index and first
    // point). With radii per part, the radius is left as the last part
    // sets it.
    segments.clear();
    segBoxes.clear();
    sectors.clear();
    size_t points = 0;
    for (int k = 0; k < nPolyCount; ++k)
        points += size_t(std::max(pPolyCounts[k], 0));
    segments.reserve(points);
    segBoxes.reserve(points);
    std::vector<int> singles;
    int from = 0;
    // A part of no points, or of a count below zero, holds none.
    for (int k = 0; k < nPolyCount; from += std::max(pPolyCounts[k], 0), ++k) {
        const int n = pPolyCounts[k];
        if (n < 1)
            continue;
        int s = side;
        if (pRadii) {
            radius.r = radius.rAbs = std::fabs(pRadii[k]);
            radius.r2 = pRadii[k] * pRadii[k];
            s = nSide;
            if (!(pRadii[k] > 0) && (s == 1 || s == 2))
                s = 3 - s;
        }
        const double rAbs = radius.rAbs;
        const QlPoint2D* p = pPoints + from;
        bool single = true;
        for (int i = 1; i < n && single; ++i)
            single = p[i] == p[0];
        if (single) {
            singles.push_back(k);
            singles.push_back(from);
            continue;
        }
        if (s != 0)
            ClearSectorsOf(p, n, s, nCapType == 1, rAbs - tol, turnOf, sectors);
        for (int a = 0; a + 1 < n; ++a) {
            const QlPoint2D& A = p[a];
            const QlPoint2D& B = p[a + 1];
            if (A == B)
                continue;
            ClearSegment g;
            g.a = A;
            g.b = B;
            g.dx = B.x - A.x;
            g.dy = B.y - A.y;
            g.len2 = g.dx * g.dx + g.dy * g.dy;
            g.limit = rAbs - tol;
            g.slack = 1e-12 * (ClearSize(A) + ClearSize(B) + std::fabs(g.limit));
            g.x0 = std::min(A.x, B.x) - rAbs - 2 * tol;
            g.x1 = std::max(A.x, B.x) + rAbs + 2 * tol;
            g.y0 = std::min(A.y, B.y) - 2 * rAbs - 2 * tol;
            g.y1 = std::max(A.y, B.y) + 2 * rAbs + 2 * tol;
            g.side = s;
            const Box probe = {g.x0, std::min(A.y, B.y) - rAbs - 2 * tol, g.x1, std::max(A.y, B.y) + rAbs + 2 * tol};
            g.far = ClearFar(g, std::max(std::fabs(probe.x0), std::fabs(probe.x1)) +
                                    std::max(std::fabs(probe.y0), std::fabs(probe.y1)));
            segments.push_back(g);
            segBoxes.push_back(probe);
        }
    }
    if (!segments.empty() && nSide != 0) {
        // One side: pieces are broken where they meet, so each lies inside
        // the buffer or on its boundary throughout. It is inside where the
        // buffer holds both sides of its middle: the points just off it
        // either way lie in a segment's band (beside its interior, on that
        // side, nearer than the radius) or in a sector of a turn or a round
        // end.
        const QlBufferOutlineShared::BoxGrid grid(segBoxes.data(), segments.size(),
                                                  std::max(radius.rAbs, 1e-9) * kClearCell, kClearCell);
        sectorBoxes.clear();
        for (const ClearSector& k : sectors)
            sectorBoxes.push_back({k.c.x - k.limit, k.c.y - k.limit, k.c.x + k.limit, k.c.y + k.limit});
        const QlBufferOutlineShared::BoxGrid sectorGrid(sectorBoxes.data(), sectors.size(),
                                                        std::max(radius.rAbs, 1e-9));
        const auto covered = [&](const QlPoint2D& x) {
            const size_t cell = grid.CellOf(x.x, x.y);
            for (const int* id = grid.Begin(cell); id < grid.End(cell); ++id) {
                const Box& probe = segBoxes[size_t(*id)];
                if (x.x < probe.x0 || x.x > probe.x1 || x.y < probe.y0 || x.y > probe.y1)
                    continue;
                const ClearSegment& g = segments[size_t(*id)];
                if (ClearProjectsInside(x, g.a, g.b) && ClearSide(x, g.a, g.b, tol) == g.side &&
                    ClearInside(x, ClearFar(g, ClearSize(x)), g))
                    return true;
            }
            if (sectors.empty())
                return false;
            const size_t at = sectorGrid.CellOf(x.x, x.y);
            for (const int* id = sectorGrid.Begin(at); id < sectorGrid.End(at); ++id)
                if (ClearInSector(x, sectors[size_t(*id)], tol))
                    return true;
            return false;
        };
        // Off the piece by a few tolerances, clear of the tests' margins,
        // and by less than its length: a piece within a few tolerances of
        // two others (where they nearly meet in one point) stays.
        const double off = 4 * tol;
        for (size_t i = 0; i < count; ++i) {
            const Seg& seg = pSegs[i];
            if constexpr (std::is_same<Seg, QlBufferOutlineShared::Piece>::value) {
                // Inside or on the boundary with the piece it continues.
                if (seg.bJoined) {
                    isRemoved[i] = isRemoved[i - 1];
                    continue;
                }
            }
            const QlPoint2D mid = ClearMiddle(seg);
            // The normal at the middle toward the right of the piece: the
            // outline's pieces run with the buffer on their left, so a piece
            // on the boundary is found by that side alone (an arc turns
            // round its centre counter-clockwise).
            double nx, ny;
            if (seg.bArc) {
                nx = mid.x - seg.pntCenter.x;
                ny = mid.y - seg.pntCenter.y;
            } else {
                nx = seg.pntEnd.y - seg.pntStart.y;
                ny = seg.pntStart.x - seg.pntEnd.x;
            }
            const double len = QlBufferOutlineShared::Length(nx, ny);
            if (!(len > 0))
                continue;
            const double chord =
                QlBufferOutlineShared::Length(seg.pntEnd.x - seg.pntStart.x, seg.pntEnd.y - seg.pntStart.y);
            const double by = std::min(off, chord / 4);
            nx *= by / len;
            ny *= by / len;
            isRemoved[i] = covered(QlPoint2D(mid.x + nx, mid.y + ny)) && covered(QlPoint2D(mid.x - nx, mid.y - ny));
        }
    } else if (!segments.empty()) {
        // Piece by piece, the segments whose boxes hold its probe, in a
        // grid of those boxes; a piece removed looks no further.
        const size_t nSegments = segments.size();
        const QlBufferOutlineShared::BoxGrid grid(segBoxes.data(), nSegments, std::max(radius.rAbs, 1e-9) * kClearCell,
                                                  kClearCell);
        seen.assign(nSegments, -1);
        int* const seenBy = seen.data();
        const ClearSegment* const segOf = segments.data();
        const Box* const probeOf = segBoxes.data();
        for (size_t i = 0; i < count; ++i) {
            const Seg& seg = pSegs[i];
            if (seg.nType == 0)
                continue;
            if constexpr (std::is_same<Seg, QlBufferOutlineShared::Piece>::value) {
                // Inside or on the boundary with the piece it continues.
                if (seg.bJoined && pSegs[i - 1].nType != 0) {
                    isRemoved[i] = isRemoved[i - 1];
                    continue;
                }
            }
            Box b, q;
            ClearPoints at;
            geometry(seg, b, at.mid, q);
            if (seg.bArc) {
                at.midSize = ClearSize(at.mid);
                at.startSize = ClearSize(seg.pntStart);
                at.endSize = ClearSize(seg.pntEnd);
            }
            bool one = false;
            const auto look = [&](size_t cell) {
                for (const int* id = grid.Begin(cell); id < grid.End(cell); ++id) {
                    const int j = *id;
                    if (!one) {
                        if (seenBy[j] == int(i))
                            continue;
                        seenBy[j] = int(i);
                    }
                    const Box& probe = probeOf[j];
                    if (q.x1 < probe.x0 || q.x0 > probe.x1 || q.y1 < probe.y0 || q.y0 > probe.y1)
                        continue;
                    const ClearSegment& g = segOf[j];
                    // A segment's middle lies in the box of its ends: with
                    // its probe inside, so is that box.
                    if (seg.bArc && (b.x1 < g.x0 || b.x0 > g.x1 || b.y1 < g.y0 || b.y0 > g.y1))
                        continue;
                    if (ClearBySegment(seg, at, g))
                        return true;
                }
                return false;
            };
            // A segment's probe is a point: its one cell straight away.
            if (!seg.bArc) {
                one = true;
                if (look(grid.CellOf(q.x0, q.y0)))
                    isRemoved[i] = 1;
            } else if (grid.ForCellsUntil(q, look, &one)) {
                isRemoved[i] = 1;
            }
        }
    }
    if (!singles.empty()) {
        // A part of one point removes what enters its circle, never the
        // pieces of its own circle: the pieces near it from a grid of the
        // boxes of their ends (and an arc's middle).
        QlBufferOutlineShared::RawArray<Box> boxes(count), cells(count);
        QlBufferOutlineShared::RawArray<QlPoint2D> middles(count);
        for (size_t i = 0; i < count; ++i) {
            Box q;
            geometry(pSegs[i], boxes[i], middles[i], q);
            cells[i] = pSegs[i].bArc ? q : boxes[i];
        }
        const QlBufferOutlineShared::BoxGrid grid(cells.get(), count, std::max(radius.rAbs, 1e-9));
        cells.Reset();
        seen.assign(count, -1);
        int* const seenBy = seen.data();
        QlBufferOutlineShared::Vector<int> near;
        int stamp = 0;
        for (size_t at = 0; at < singles.size(); at += 2) {
            const int k = singles[at];
            const double rAbs = pRadii ? std::fabs(pRadii[k]) : radius.rAbs;
            const double r2 = pRadii ? pRadii[k] * pRadii[k] : radius.r2;
            const QlPoint2D& c = pPoints[singles[at + 1]];
            const double w = tol + rAbs;
            ++stamp;
            const double eps = rAbs * 1e-8;
            near.clear();
            grid.ForCells({c.x - w, c.y - w, c.x + w, c.y + w}, [&](size_t cell) {
                for (const int* id = grid.Begin(cell); id < grid.End(cell); ++id)
                    if (seenBy[*id] != stamp) {
                        seenBy[*id] = stamp;
                        near.push_back(*id);
                    }
            });
            for (int i : near) {
                if (isRemoved[i])
                    continue;
                const Seg& seg = pSegs[i];
                // Only arcs and cap segments have a centre; plain segments
                // keep (0, 0) there.
                if ((seg.bArc || seg.nType == 3) && seg.pntCenter.EQ(c, tol))
                    continue;
                const Box& b = boxes[size_t(i)];
                if (b.x1 < c.x - w || b.x0 > c.x + w || b.y1 < c.y - w || b.y0 > c.y + w)
                    continue;
                const QlPoint2D pts[3] = {seg.pntStart, seg.pntEnd, middles[size_t(i)]};
                for (const QlPoint2D& x : pts) {
                    const double d2 = QlOpPoints::DistanceSquare(x, c);
                    if (d2 < r2 - eps && !qlequal(d2, r2)) {
                        isRemoved[i] = 1;
                        break;
                    }
                }
            }
        }
    }
    const auto trim = [&]() {
        QlBufferOutlineShared::TrimScratch(removed);
        QlBufferOutlineShared::TrimScratch(seen);
        QlBufferOutlineShared::TrimScratch(segments);
        QlBufferOutlineShared::TrimScratch(segBoxes);
        QlBufferOutlineShared::TrimScratch(sectors);
        QlBufferOutlineShared::TrimScratch(sectorBoxes);
    };
    int survivors = 0;
    for (int i = 0; i < nSegCount; ++i)
        survivors += removed[i] ? 0 : 1;
    if (survivors > 10000 &&
        !QlBufferOutlineShared::EnoughMemory(double(survivors) * sizeof(QlBuffer::QlLineSegEx))) {
        QL_LOG(LogError, 11023);
        trim();
        return;
    }
    QlBuffer::QlLineSegEx* const pieces = out.Pieces(size_t(std::max(survivors, 1)));
    // The arcs' centres: in the output's one array, or one each.
    QlPoint2D* centre = nullptr;
    if (Out::kCentres) {
        size_t arcs = 0;
        for (int i = 0; i < nSegCount; ++i)
            arcs += !removed[i] && pSegs[i].bArc ? 1 : 0;
        centre = out.Centres(std::max(arcs, size_t(1)));
    }
    int k = 0;
    for (int i = 0; i < nSegCount; ++i) {
        if (removed[i])
            continue;
        pieces[k].pntStart = pSegs[i].pntStart;
        pieces[k].pntEnd = pSegs[i].pntEnd;
        if (pSegs[i].bArc) {
            if (centre) {
                *centre = pSegs[i].pntCenter;
                pieces[k].pCenter = centre++;
            } else {
                pieces[k].pCenter = new QlPoint2D(pSegs[i].pntCenter);
            }
        }
        ++k;
    }
    nOut = k;
    trim();
}

}  // namespace

unsigned char QlBuffer::ClearLineSegs(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                      QlLineSeg* pSegs, int nSegCount, QlLineSegEx*& pSegsEx, int& nSegExCount,
                                      int nSide, int nCapType, double* pRadii, QlProgress* pProgress)
{
    (void)pProgress;
    pSegsEx = nullptr;
    nSegExCount = 0;
    if (!pSegs || nSegCount < 1 || !pPoints || !pPolyCounts || nPolyCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    ClearOwnedOut out;
    ClearPiecesOf(pPoints, pPolyCounts, nPolyCount, pSegs, nSegCount, out, nSegExCount, nSide, nCapType,
                  &AngleOverPI, pRadii, {m_dBufferRadiusEx, m_dBufferRadiusExAbs, m_dBufferRadius2Ex}, m_dTolerance);
    pSegsEx = out.pieces.release();
    return pSegsEx != nullptr;
}

unsigned char QlBuffer::ClearPieces(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                    const QlBufferOutlineShared::Piece* pSegs, int nSegCount,
                                    QlBufferOutlineShared::Survivors& out, int nSide, int nCapType,
                                    double* pRadii)
{
    out.count = 0;
    if (!pSegs || nSegCount < 1 || !pPoints || !pPolyCounts || nPolyCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    out.Reset(0);
    out.centres.Reset();
    ClearSurvivorsOut into{out};
    int n = 0;
    ClearPiecesOf(pPoints, pPolyCounts, nPolyCount, pSegs, nSegCount, into, n, nSide, nCapType, &AngleOverPI,
                  pRadii, {m_dBufferRadiusEx, m_dBufferRadiusExAbs, m_dBufferRadius2Ex}, m_dTolerance);
    if (!out.Get())
        return false;
    out.count = n;
    return true;
}

}  // namespace Qel

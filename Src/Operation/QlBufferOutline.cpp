// The outline engine, first half: the outline pieces of points, lines and
// rings (offsets, join arcs, caps), their crossings and their breaking.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPointLine.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlToolkit.h"
#include "QlBuffer.h"
#include "QlBufferOutlineShared.h"

namespace Qel {

using QlLineSeg = QlBuffer::QlLineSeg;

namespace {

// The unit direction of a -> b.
QlPoint2D OutlineUnit(const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = QlBufferOutlineShared::Length(dx, dy);
    return len > 0 ? QlPoint2D(dx / len, dy / len) : QlPoint2D(1, 0);
}

// Whether a / 180 is within 1e-10 of 0.
bool OutlineZeroAngle(double a) { return a / 180 > -1e-10 && a / 180 < 1e-10; }

// The arc about c from a to b (counter-clockwise, at most a half circle) as
// one or two pieces, split at c -/+ (r, 0) where it passes that level.
template <class Seg>
int OutlineArc(const QlPoint2D& c, const QlPoint2D& a, const QlPoint2D& b, double r, double tol, Seg* out)
{
    // Ends clear of the level (by far more than the angles' rounding) lie
    // above or below it by the sign of their height alone; the angles are
    // only computed for an end near it.
    const double ha = a.y - c.y, hb = b.y - c.y;
    const bool clear = std::fabs(ha) > 1e-6 * (std::fabs(a.x - c.x) + std::fabs(ha)) &&
                       std::fabs(hb) > 1e-6 * (std::fabs(b.x - c.x) + std::fabs(hb));
    bool one, aFirst;
    if (clear) {
        one = (ha > 0) == (hb > 0);
        aFirst = ha > 0;
    } else {
        const double A = QlOpPoints::Angle(c, a), B = QlOpPoints::Angle(c, b);
        one = OutlineZeroAngle(A) || OutlineZeroAngle(B) || (A < 180 && B < 180) || (A > 180 && B > 180);
        aFirst = A <= B;
    }
    const QlPoint2D m = aFirst ? QlPoint2D(c.x - r, c.y) : QlPoint2D(c.x + r, c.y);
    // A split point on an end would leave a piece of no length.
    if (!one && (m.EQ(a, tol) || m.EQ(b, tol)))
        one = true;
    auto put = [&](Seg& s, const QlPoint2D& from, const QlPoint2D& to) {
        s.pntStart = from;
        s.pntEnd = to;
        s.bArc = 1;
        s.pntCenter = c;
        s.nType = 2;
    };
    if (one) {
        put(out[0], a, b);
        return 1;
    }
    put(out[0], a, m);
    put(out[1], m, b);
    return 2;
}

template <class Seg>
void OutlineSegment(Seg& s, const QlPoint2D& a, const QlPoint2D& b, int type, const QlPoint2D& centre)
{
    s.pntStart = a;
    s.pntEnd = b;
    s.bArc = 0;
    s.nType = type;
    s.pntCenter = centre;
}

// Strictly right of the chord S -> E: on a counter-clockwise arc S -> E.
template <class Seg>
bool OutlineOnArc(const Seg& arc, const QlPoint2D& x)
{
    const QlPoint2D& s = arc.pntStart;
    const QlPoint2D& e = arc.pntEnd;
    return (e.x - s.x) * (x.y - s.y) - (e.y - s.y) * (x.x - s.x) < 0;
}

// Strictly inside the box of a -> b widened by w.
bool OutlineInBox(const QlPoint2D& x, const QlPoint2D& a, const QlPoint2D& b, double w)
{
    return x.x > std::min(a.x, b.x) - w && x.x < std::max(a.x, b.x) + w && x.y > std::min(a.y, b.y) - w &&
           x.y < std::max(a.y, b.y) + w;
}

template <class Seg>
double OutlineRadius(const Seg& arc)
{
    return QlBufferOutlineShared::Length(arc.pntStart.x - arc.pntCenter.x, arc.pntStart.y - arc.pntCenter.y);
}

}  // namespace

namespace {

// The spare piece arrays of this thread; arrays above OutlinePoolLimit
// pieces are not kept.
constexpr size_t OutlinePoolLimit = size_t(1) << 18;

struct OutlinePool {
    struct Block {
        QlLineSeg* p;
        size_t n;
    };
    std::vector<Block> spare;
    // Spare arrays of pipeline pieces (raw storage), with their sizes.
    std::vector<std::pair<QlBufferOutlineShared::Piece*, size_t>> pieces;
    ~OutlinePool()
    {
        for (const Block& b : spare)
            delete[] b.p;
        for (const auto& b : pieces)
            QlBufferOutlineShared::GiveBlock(b.first, b.second * sizeof(QlBufferOutlineShared::Piece));
    }
};

OutlinePool& OutlineThreadPool()
{
    thread_local OutlinePool pool;
    return pool;
}

}  // namespace

namespace {

// Blocks from this size on are kept within a call; each begins with its
// room (a header of kBlockHead bytes, the array after it).
constexpr size_t kBlockLarge = size_t(1) << 20;
constexpr size_t kBlockHead = 64;
constexpr int kBlocksKept = 12;

struct BlockCache {
    int depth = 0;
    int count = 0;
    struct Kept {
        char* base;
        size_t room;
    } kept[kBlocksKept];
    // Nothing is kept outside a scope: no destructor, so that arrays other
    // thread-local objects give back at the thread's end still find it.
    void FreeAll() noexcept
    {
        for (int i = 0; i < count; ++i)
            ::operator delete(kept[i].base);
        count = 0;
    }
};

BlockCache& OutlineBlocks()
{
    thread_local BlockCache cache;
    return cache;
}

// bytes rounded up to a quarter of its highest power of two: blocks of
// near sizes serve each other (the pages past what a request writes are
// never touched).
size_t BlockRoom(size_t bytes)
{
    size_t top = 1;
    while (top <= bytes / 2)
        top *= 2;
    const size_t step = std::max<size_t>(top / 4, 4096);
    return (bytes + step - 1) / step * step;
}

}  // namespace

void* QlBufferOutlineShared::TakeBlock(size_t bytes)
{
    if (bytes < kBlockLarge)
        return ::operator new(std::max<size_t>(bytes, 1));
    const size_t need = bytes + kBlockHead;
    BlockCache& cache = OutlineBlocks();
    // The smallest kept block that holds the request.
    int best = -1;
    for (int i = 0; i < cache.count; ++i)
        if (cache.kept[i].room >= need && (best < 0 || cache.kept[i].room < cache.kept[best].room))
            best = i;
    if (best >= 0) {
        char* base = cache.kept[best].base;
        cache.kept[best] = cache.kept[--cache.count];
        return base + kBlockHead;
    }
    const size_t room = BlockRoom(need);
    char* base = static_cast<char*>(::operator new(room));
    *reinterpret_cast<size_t*>(base) = room;
    return base + kBlockHead;
}

void QlBufferOutlineShared::GiveBlock(void* p, size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kBlockLarge) {
        ::operator delete(p);
        return;
    }
    char* base = static_cast<char*>(p) - kBlockHead;
    const size_t room = *reinterpret_cast<const size_t*>(base);
    BlockCache& cache = OutlineBlocks();
    if (cache.depth < 1) {
        ::operator delete(base);
        return;
    }
    if (cache.count == kBlocksKept) {
        // The smallest kept block goes (or this one, when smaller).
        int k = 0;
        for (int i = 1; i < cache.count; ++i)
            if (cache.kept[i].room < cache.kept[k].room)
                k = i;
        if (cache.kept[k].room >= room) {
            ::operator delete(base);
            return;
        }
        ::operator delete(cache.kept[k].base);
        cache.kept[k] = cache.kept[--cache.count];
    }
    cache.kept[cache.count++] = {base, room};
}

QlBufferOutlineShared::CallScope::CallScope() { ++OutlineBlocks().depth; }

QlBufferOutlineShared::CallScope::~CallScope()
{
    BlockCache& cache = OutlineBlocks();
    if (--cache.depth == 0)
        cache.FreeAll();
}

// Spare arrays hold no break points: the break stage leaves none behind.
QlLineSeg* QlBufferOutlineShared::TakeSegs(size_t n)
{
    OutlinePool& pool = OutlineThreadPool();
    size_t best = pool.spare.size();
    for (size_t i = 0; i < pool.spare.size(); ++i)
        if (pool.spare[i].n >= n && (best == pool.spare.size() || pool.spare[i].n < pool.spare[best].n))
            best = i;
    if (best == pool.spare.size())
        return new QlLineSeg[std::max<size_t>(n, 1)];
    QlLineSeg* p = pool.spare[best].p;
    pool.spare.erase(pool.spare.begin() + std::ptrdiff_t(best));
    return p;
}

void QlBufferOutlineShared::GiveSegs(QlLineSeg* p, size_t n)
{
    if (!p)
        return;
    if (n == 0 || n > OutlinePoolLimit) {
        delete[] p;
        return;
    }
    OutlinePool& pool = OutlineThreadPool();
    if (pool.spare.size() >= 3) {
        // The smallest spare goes.
        size_t k = 0;
        for (size_t i = 1; i < pool.spare.size(); ++i)
            if (pool.spare[i].n < pool.spare[k].n)
                k = i;
        if (pool.spare[k].n >= n) {
            delete[] p;
            return;
        }
        delete[] pool.spare[k].p;
        pool.spare.erase(pool.spare.begin() + std::ptrdiff_t(k));
    }
    pool.spare.push_back({p, n});
}

QlBufferOutlineShared::Piece* QlBufferOutlineShared::PieceArray::Take(size_t n)
{
    Release();
    n = std::max<size_t>(n, 1);
    OutlinePool& pool = OutlineThreadPool();
    for (size_t i = 0; i < pool.pieces.size(); ++i)
        if (pool.pieces[i].second >= n) {
            m_p = pool.pieces[i].first;
            m_n = pool.pieces[i].second;
            pool.pieces.erase(pool.pieces.begin() + std::ptrdiff_t(i));
            return m_p;
        }
    m_p = static_cast<Piece*>(TakeBlock(n * sizeof(Piece)));
    m_n = n;
    return m_p;
}

void QlBufferOutlineShared::PieceArray::Release()
{
    if (!m_p)
        return;
    OutlinePool& pool = OutlineThreadPool();
    if (m_n > OutlinePoolLimit) {
        GiveBlock(m_p, m_n * sizeof(Piece));
    } else {
        if (pool.pieces.size() >= 2) {
            // The smallest spare goes.
            size_t k = 0;
            for (size_t i = 1; i < pool.pieces.size(); ++i)
                if (pool.pieces[i].second < pool.pieces[k].second)
                    k = i;
            QlBufferOutlineShared::GiveBlock(pool.pieces[k].first, pool.pieces[k].second * sizeof(Piece));
            pool.pieces.erase(pool.pieces.begin() + std::ptrdiff_t(k));
        }
        pool.pieces.push_back({m_p, m_n});
    }
    m_p = nullptr;
    m_n = 0;
}

bool QlBufferOutlineShared::EnoughMemory(double bytes)
{
    QlToolkit::MemoryStatus status;
    if (!QlToolkit::GetMemoryStatus(status))
        return true;
    const double available =
        (double(std::max(status.availablePhysical, 0)) + double(std::max(status.availablePageFile, 0))) * 1024.0;
    return available >= bytes;
}

int QlBuffer::AngleOverPI(const QlPoint2D& p0, const QlPoint2D& p1, const QlPoint2D& p2)
{
    const double c = QlOpLines::XMultiply(p0, p1, p1, p2);
    if (c >= 1e-10)
        return 1;
    if (c <= -1e-10)
        return -1;
    // Collinear: straight on when the two steps point the same way.
    const double dot = (p1.x - p0.x) * (p2.x - p1.x) + (p1.y - p0.y) * (p2.y - p1.y);
    return dot > 0 ? 0 : 1;
}

struct QlBuffer::OutlineStages {
    // The pieces of one side of a line (nCount >= 1), its points forward or
    // backward: offsets on the right at the radius, arcs at outer turns; a
    // line of one point gives its circle. Their count.
    //
    // With bTrim, two offsets crossing at an inner turn are cut at their
    // crossing: what lies past it is within the radius of the other
    // segment (inside the half capsule of the segment and the disc of the
    // vertex), so the removal would drop it and nothing else needs a break
    // on it. bKeepLast leaves the last turn as it is (a ring's extra
    // segment repeats its first).
    //
    // With bClose (one side of a line), every inner turn is closed through
    // its vertex: the band between the line and its offset ends there on
    // both segments, and where the line turns back sharply those ends are
    // the boundary.
    template <class Seg>
    static int Side(const QlPoint2D* pPoints, int nCount, Seg* pSegs, bool bForward, bool bTrim = false,
                    bool bKeepLast = false, bool bClose = false)
    {
        const int n = nCount;
        auto P = [&](int i) -> const QlPoint2D& { return bForward ? pPoints[i] : pPoints[n - 1 - i]; };
        const double r = m_dBufferRadiusEx;
        int j = 1;
        while (j < n && !(P(j) != P(0)))
            ++j;
        if (j >= n) {
            const QlPoint2D& p = P(0);
            const QlPoint2D east(p.x + r, p.y), west(p.x - r, p.y);
            Seg* s = pSegs;
            for (int k = 0; k < 2; ++k) {
                s[k].pntStart = k == 0 ? east : west;
                s[k].pntEnd = k == 0 ? west : east;
                s[k].bArc = 1;
                s[k].pntCenter = p;
                s[k].nType = 2;
            }
            return 2;
        }
        int count = 0;
        QlPoint2D c, d;
        QlOpLines::Parallel(P(0), P(j), -r, c, d);
        OutlineSegment(pSegs[count++], c, d, 1, QlPoint2D());
        QlPoint2D o = P(0), q = P(j);
        for (int k = j + 1; k < n; ++k) {
            const QlPoint2D& p = P(k);
            if (p == q)
                continue;
            QlOpLines::Parallel(q, p, -r, c, d);
            const int turn = AngleOverPI(o, q, p);
            if (turn == 1) {
                count += OutlineArc(q, pSegs[count - 1].pntEnd, c, r, m_dTolerance, pSegs + count);
            } else if (bClose && turn == -1) {
                const QlPoint2D end = pSegs[count - 1].pntEnd;
                OutlineSegment(pSegs[count++], end, q, 3, q);
                OutlineSegment(pSegs[count++], q, c, 3, q);
            }
            OutlineSegment(pSegs[count++], c, d, 1, QlPoint2D());
            if (bTrim && turn == -1 && !(bKeepLast && k == n - 1))
                TrimInnerTurn(pSegs[count - 2], pSegs[count - 1]);
            o = q;
            q = p;
        }
        return count;
    }

    // Cuts the offsets a and b (b after a) at their one crossing where it
    // lies clear of their ends, the point as the break stage finds it.
    template <class Seg>
    static void TrimInnerTurn(Seg& a, Seg& b)
    {
        QlPoint2D x, y;
        if (QlOpLines::IntersectLineSegs(b.pntStart, b.pntEnd, a.pntStart, a.pntEnd, x, y) != 1)
            return;
        const double ax = a.pntEnd.x - a.pntStart.x, ay = a.pntEnd.y - a.pntStart.y;
        const double bx = b.pntEnd.x - b.pntStart.x, by = b.pntEnd.y - b.pntStart.y;
        const double near = std::max(m_dTolerance, 1e-9 * (std::fabs(ax) + std::fabs(ay) + std::fabs(bx) + std::fabs(by)));
        if (x.EQ(a.pntStart, near) || x.EQ(a.pntEnd, near) || x.EQ(b.pntStart, near) || x.EQ(b.pntEnd, near))
            return;
        a.pntEnd = x;
        b.pntStart = x;
    }

    template <class Seg>
    static int Cap(const QlPoint2D& prev, const QlPoint2D& end, Seg* pSegs, int nMode)
    {
        const double r = m_dBufferRadiusEx;
        const QlPoint2D d = OutlineUnit(prev, end);
        const QlPoint2D right(end.x + r * d.y, end.y - r * d.x);
        const QlPoint2D left(end.x - r * d.y, end.y + r * d.x);
        const QlPoint2D tip(end.x + r * d.x, end.y + r * d.y);
        const QlPoint2D& from = nMode == 1 ? tip : right;
        const QlPoint2D& to = nMode == 2 ? tip : left;
        return OutlineArc(end, from, to, r, m_dTolerance, pSegs);
    }

    // The room the outline of the parts needs, in pieces; false (logged)
    // for a negative count or when the memory does not hold it.
    static bool Capacity(const int* pPolyCounts, int nPolyCount, int nSide, size_t& capacity, size_t record)
    {
        capacity = 0;
        for (int i = 0; i < nPolyCount; ++i) {
            if (pPolyCounts[i] < 0) {
                QL_LOG(LogError, 11001);
                return false;
            }
            const size_t n = size_t(pPolyCounts[i]);
            capacity += 4 + 6 * std::max<size_t>(n > 0 ? n - 1 : 0, 1);
            if (nSide == 1 || nSide == 2)
                capacity += n + 2;
        }
        if (capacity > size_t(INT_MAX) ||
            (capacity > 10000 && !QlBufferOutlineShared::EnoughMemory(double(capacity) * double(record)))) {
            QL_LOG(LogError, 11023);
            return false;
        }
        return true;
    }

    // The outline pieces of the parts into segs (room for Capacity); their
    // count.
    template <class Seg>
    // With bTrim (the pipelines' own pieces), offsets crossing at inner
    // turns are cut there on both sides of a line and on rings.
    static int Build(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount, Seg* segs, int nSide,
                     int nCapType, unsigned char bClosed, const double* pRadii, bool bTrim = false)
    {
        if (m_dBufferRadiusEx < 0) {
            m_dBufferRadiusEx = -m_dBufferRadiusEx;
            if (nSide == 1 || nSide == 2)
                nSide = 3 - nSide;
        }
        const double tol = m_dTolerance;
        int count = 0, from = 0;
        for (int i = 0; i < nPolyCount; from += pPolyCounts[i], ++i) {
            const int n = pPolyCounts[i];
            if (n < 1)
                continue;
            const QlPoint2D* p = pPoints + from;
            int s = nSide;
            if (pRadii) {
                m_dBufferRadiusEx = m_dBufferRadiusExAbs = std::fabs(pRadii[i]);
                m_dBufferRadius2Ex = pRadii[i] * pRadii[i];
                if (!(pRadii[i] > 0) && (s == 1 || s == 2))
                    s = 3 - s;
            }
            const double r = m_dBufferRadiusEx;
            if (n == 1) {
                count += Side(p, 1, segs + count, true);
                continue;
            }
            const bool round = nCapType == 1;
            const bool trim = bTrim && (bClosed || s == 0);
            const bool close = !bClosed && (s == 1 || s == 2);
            if (s == 0 || s == 2)
                count += Side(p, n, segs + count, true, trim, bClosed != 0, close);
            // End cap.
            if (!bClosed) {
                int j = n - 2;
                while (j >= 0 && p[j].EQ(p[n - 1], tol))
                    --j;
                if (j >= 0) {
                    const QlPoint2D& e = p[n - 1];
                    const QlPoint2D d = OutlineUnit(p[j], e);
                    if (round) {
                        const int k = Cap(p[j], e, segs + count, s);
                        const QlPoint2D arcStart = segs[count].pntStart, arcEnd = segs[count + k - 1].pntEnd;
                        count += k;
                        if (s == 2)
                            OutlineSegment(segs[count++], arcEnd, e, 3, e);
                        else if (s == 1)
                            OutlineSegment(segs[count++], e, arcStart, 3, e);
                    } else if (s == 1) {
                        OutlineSegment(segs[count++], e, QlPoint2D(e.x - r * d.y, e.y + r * d.x), 3, e);
                    } else if (count > 0) {
                        const QlPoint2D b = segs[count - 1].pntEnd;
                        OutlineSegment(segs[count++], b, s == 0 ? QlPoint2D(2 * e.x - b.x, 2 * e.y - b.y) : e, 3, e);
                    }
                }
            }
            if (s == 0 || s == 1)
                count += Side(p, n, segs + count, false, trim, bClosed != 0, close);
            // Start cap.
            if (!bClosed) {
                int j = 1;
                while (j < n && p[j].EQ(p[0], tol))
                    ++j;
                if (j < n) {
                    const QlPoint2D& e = p[0];
                    const QlPoint2D d = OutlineUnit(e, p[j]);
                    if (round) {
                        const int k = Cap(p[j], e, segs + count, s == 0 ? 0 : (s == 1 ? 2 : 1));
                        const QlPoint2D arcStart = segs[count].pntStart, arcEnd = segs[count + k - 1].pntEnd;
                        count += k;
                        if (s == 1)
                            OutlineSegment(segs[count++], arcEnd, e, 3, e);
                        else if (s == 2)
                            OutlineSegment(segs[count++], e, arcStart, 3, e);
                    } else if (s == 2) {
                        OutlineSegment(segs[count++], e, QlPoint2D(e.x + r * d.y, e.y - r * d.x), 3, e);
                    } else if (count > 0) {
                        const QlPoint2D b = segs[count - 1].pntEnd;
                        OutlineSegment(segs[count++], b, s == 0 ? QlPoint2D(2 * e.x - b.x, 2 * e.y - b.y) : e, 3, e);
                    }
                }
            }
            // A one-sided part closes through its own segments.
            if (s == 1 || s == 2) {
                for (int k = 0; k + 1 < n; ++k) {
                    if (p[k] == p[k + 1])
                        continue;
                    if (s == 1)
                        OutlineSegment(segs[count++], p[k], p[k + 1], 0, QlPoint2D());
                    else
                        OutlineSegment(segs[count++], p[k + 1], p[k], 0, QlPoint2D());
                }
            }
        }
        return count;
    }

    // The pieces broken at their crossings into pOut (an array of the
    // stage for QlLineSeg, of pPieces for pipeline pieces); false (logged)
    // when the memory does not hold them.
    template <class Seg>
    static unsigned char Break(Seg* pSegs, int n, QlBufferOutlineShared::PieceArray* pPieces, Seg*& pOut,
                               int& nOut);
};

unsigned char QlBuffer::OutSingleLine(const QlPoint2D* pPoints, int nCount, QlLineSeg* pSegs, int& nAdded,
                                      unsigned char bForward)
{
    nAdded = 0;
    if (!pPoints || nCount < 1 || !pSegs) {
        QL_LOG(LogError, 11001);
        return false;
    }
    nAdded = OutlineStages::Side(pPoints, nCount, pSegs, bForward != 0);
    return true;
}

int QlBuffer::MakeSemicircle(const QlPoint2D& prev, const QlPoint2D& end, QlLineSeg* pSegs, int nMode)
{
    return OutlineStages::Cap(prev, end, pSegs, nMode);
}

unsigned char QlBuffer::OutLine(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount, QlLineSeg*& pSegs,
                                int& nSegCount, int nSide, int nCapType, unsigned char bClosed, double* pRadii,
                                QlProgress* pProgress)
{
    (void)pProgress;
    pSegs = nullptr;
    nSegCount = 0;
    if (nPolyCount < 1 || !pPoints || !pPolyCounts) {
        QL_LOG(LogError, 11001);
        return false;
    }
    size_t capacity = 0;
    if (!OutlineStages::Capacity(pPolyCounts, nPolyCount, nSide, capacity, sizeof(QlLineSeg)))
        return false;
    // The pieces are built in pipeline records and copied into an array of
    // their own size.
    QlBufferOutlineShared::PieceArray work;
    QlBufferOutlineShared::Piece* segs = work.Take(capacity);
    const int count = OutlineStages::Build(pPoints, pPolyCounts, nPolyCount, segs, nSide, nCapType, bClosed, pRadii);
    pSegs = QlBufferOutlineShared::TakeSegs(size_t(count));
    for (int i = 0; i < count; ++i) {
        pSegs[i].pntStart = segs[i].pntStart;
        pSegs[i].pntEnd = segs[i].pntEnd;
        pSegs[i].bArc = segs[i].bArc;
        pSegs[i].pntCenter = segs[i].pntCenter;
        pSegs[i].nType = segs[i].nType;
    }
    nSegCount = count;
    return true;
}

unsigned char QlBuffer::OutlinePieces(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                      QlBufferOutlineShared::PieceArray& pieces, int& nCount, int nSide,
                                      int nCapType, unsigned char bClosed, double* pRadii)
{
    nCount = 0;
    if (nPolyCount < 1 || !pPoints || !pPolyCounts) {
        QL_LOG(LogError, 11001);
        return false;
    }
    size_t capacity = 0;
    if (!OutlineStages::Capacity(pPolyCounts, nPolyCount, nSide, capacity, sizeof(QlBufferOutlineShared::Piece)))
        return false;
    nCount = OutlineStages::Build(pPoints, pPolyCounts, nPolyCount, pieces.Take(capacity), nSide, nCapType, bClosed,
                                  pRadii, true);
    return true;
}
// ---- Crossings -------------------------------------------------------------

namespace {

// The crossings of two pieces, each handed to add(0 or 1, point): 0 a point
// of the first piece, 1 of the second.
template <class Seg, class Add>
void CrossSegments(const Seg& l1, const Seg& l2, Add add)
{
    QlPoint2D x, y;
    const int kind = QlOpLines::IntersectLineSegs(l1.pntStart, l1.pntEnd, l2.pntStart, l2.pntEnd, x, y);
    if (kind == 1 || kind == 3) {
        add(0, x);
        add(1, x);
    }
    if (kind == 3) {
        add(0, y);
        add(1, y);
    }
}

// The end of an arc that x is (within tol), or null.
template <class Seg>
const QlPoint2D* OutlineArcEnd(const Seg& arc, const QlPoint2D& x, double tol)
{
    if (x.EQ(arc.pntStart, tol))
        return &arc.pntStart;
    if (x.EQ(arc.pntEnd, tol))
        return &arc.pntEnd;
    return nullptr;
}

// The first piece an arc, the second a segment. Where the segment meets
// the circle at an end of the arc, the segment is cut at that end (the
// arc itself needs no cut there): it passes from inside the arc's circle
// to outside at a point of the outline.
template <class Seg, class Add>
void CrossArcSegment(const Seg& arc, const Seg& line, double tol, Add add)
{
    const QlPoint2D& c = arc.pntCenter;
    const QlPoint2D& a = line.pntStart;
    const QlPoint2D& b = line.pntEnd;
    const double R = OutlineRadius(arc);
    const double d = QlOpPointLine::DistanceToSegment(c, a, b);
    if (d > R && !qlequal(d, R))
        return;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    if (qlequal(d, R)) {
        const double t = len2 > 0 ? ((c.x - a.x) * dx + (c.y - a.y) * dy) / len2 : -1;
        if (t >= 0 && t <= 1) {
            const QlPoint2D foot(a.x + t * dx, a.y + t * dy);
            if (OutlineOnArc(arc, foot) && OutlineInBox(foot, a, b, 1e-10)) {
                add(0, foot);
                add(1, foot);
            } else if (const QlPoint2D* end = OutlineArcEnd(arc, foot, tol)) {
                if (OutlineInBox(*end, a, b, 1e-10))
                    add(1, *end);
            }
        } else {
            const QlPoint2D& end = qlequal(QlOpPoints::Distance(c, a), R) ? a : b;
            if (qlequal(QlOpPoints::Distance(c, end), R) && OutlineOnArc(arc, end))
                add(0, end);
        }
        return;
    }
    if (R > -1e-10 && R < 1e-10)
        return;
    if (!(len2 > 0))
        return;
    // The circle against the line's carrier: foot P, then +-sqrt(R^2 - h^2)
    // along the line.
    const double t = ((c.x - a.x) * dx + (c.y - a.y) * dy) / len2;
    const QlPoint2D foot(a.x + t * dx, a.y + t * dy);
    const double h = QlOpPoints::Distance(c, foot);
    if (!(h <= R || qlequal(h, R)))
        return;
    const double w = std::sqrt(std::max(R * R - h * h, 0.0));
    const double len = std::sqrt(len2);
    const QlPoint2D u(dx / len, dy / len);
    const QlPoint2D xs[2] = {QlPoint2D(foot.x + w * u.x, foot.y + w * u.y),
                             QlPoint2D(foot.x - w * u.x, foot.y - w * u.y)};
    for (const QlPoint2D& x : xs) {
        if (OutlineOnArc(arc, x) && OutlineInBox(x, a, b, tol)) {
            add(0, x);
            add(1, x);
        } else if (const QlPoint2D* end = OutlineArcEnd(arc, x, tol)) {
            if (OutlineInBox(*end, a, b, tol))
                add(1, *end);
        }
        if (w == 0)
            break;
    }
}

template <class Seg, class Add>
void CrossArcs(const Seg& arc1, const Seg& arc2, double tol, Add add)
{
    const QlPoint2D& c1 = arc1.pntCenter;
    const QlPoint2D& c2 = arc2.pntCenter;
    const double r1 = OutlineRadius(arc1), r2 = OutlineRadius(arc2);
    const double D = QlOpPoints::Distance(c1, c2);
    if (D > r1 + r2 && !qlequal(D, r1 + r2, tol))
        return;
    if (D > -1e-10 && D < 1e-10) {
        if (qlequal(r1, r2, tol)) {
            for (const QlPoint2D* e : {&arc2.pntStart, &arc2.pntEnd})
                if (OutlineOnArc(arc1, *e))
                    add(0, *e);
            for (const QlPoint2D* e : {&arc1.pntStart, &arc1.pntEnd})
                if (OutlineOnArc(arc2, *e))
                    add(1, *e);
        }
        return;
    }
    if ((D < r1 - r2 && !qlequal(D, r1 - r2, tol)) || (D < r2 - r1 && !qlequal(D, r2 - r1, tol)))
        return;
    QlPoint2D xs[2];
    int count = 0;
    const QlPoint2D u((c2.x - c1.x) / D, (c2.y - c1.y) / D);
    const QlPoint2D w(-u.y, u.x);
    double a, h = 0;
    bool two = false;
    if (qlequal(r1, r2)) {
        a = D / 2;
        const double q = D * D / 4;
        if (qlequal(q, r1 * r1)) {
            two = false;
        } else if (q < r1 * r1) {
            h = std::sqrt(r1 * r1 - q);
            two = true;
        } else {
            return;
        }
    } else {
        a = (D * D + r1 * r1 - r2 * r2) / (2 * D);
        if (a * a <= r1 * r1 && !qlequal(r1 * r1, a * a)) {
            h = std::sqrt(r1 * r1 - a * a);
            two = true;
        } else {
            a = r1;
        }
    }
    const QlPoint2D m(c1.x + a * u.x, c1.y + a * u.y);
    if (two) {
        xs[count++] = QlPoint2D(m.x + h * w.x, m.y + h * w.y);
        xs[count++] = QlPoint2D(m.x - h * w.x, m.y - h * w.y);
    } else {
        xs[count++] = m;
    }
    auto endOf = [&](const Seg& s, const QlPoint2D& x) { return x.EQ(s.pntStart, tol) || x.EQ(s.pntEnd, tol); };
    for (int k = 0; k < count; ++k)
        if (OutlineOnArc(arc1, xs[k]) && (OutlineOnArc(arc2, xs[k]) || endOf(arc2, xs[k])))
            add(0, xs[k]);
    for (int k = 0; k < count; ++k)
        if (OutlineOnArc(arc2, xs[k]) && (OutlineOnArc(arc1, xs[k]) || endOf(arc1, xs[k])))
            add(1, xs[k]);
}

// An adder into the two pieces' break points.
struct CrossIntoPieces {
    QlLineSeg* p[2];
    void operator()(int which, const QlPoint2D& x) const { p[which]->arrBreakPoints.Add(x); }
};

}  // namespace

unsigned char QlBuffer::LinesIntersect(QlLineSeg* pLine1, QlLineSeg* pLine2)
{
    if (!pLine1 || !pLine2) {
        QL_LOG(LogError, 11001);
        return false;
    }
    CrossSegments(*pLine1, *pLine2, CrossIntoPieces{{pLine1, pLine2}});
    return true;
}

unsigned char QlBuffer::LineArcIntersect(QlLineSeg* pArc, QlLineSeg* pLine)
{
    if (!pArc || !pLine) {
        QL_LOG(LogError, 11001);
        return false;
    }
    // A segment apart from the circle reports false.
    const double R = OutlineRadius(*pArc);
    const double d = QlOpPointLine::DistanceToSegment(pArc->pntCenter, pLine->pntStart, pLine->pntEnd);
    if (d > R && !qlequal(d, R))
        return false;
    if (!qlequal(d, R) && R > -1e-10 && R < 1e-10)
        return false;
    CrossArcSegment(*pArc, *pLine, m_dTolerance, CrossIntoPieces{{pArc, pLine}});
    return true;
}

unsigned char QlBuffer::ArcsIntersect(QlLineSeg* pArc1, QlLineSeg* pArc2)
{
    if (!pArc1 || !pArc2) {
        QL_LOG(LogError, 11001);
        return false;
    }
    CrossArcs(*pArc1, *pArc2, m_dTolerance, CrossIntoPieces{{pArc1, pArc2}});
    return true;
}

// ---- Breaking --------------------------------------------------------------

namespace {

struct SortEntry {
    QlPoint2D p;
    double d;
};

// The n points of a piece from a to b in their order from a, a first and b
// last, points at the same distance from a (qlequal) once: appended to out.
// list is the caller's scratch list.
template <class Out>
void SortPieceVertices(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D* points, int n,
                       std::vector<SortEntry>& entries, Out& out)
{
    if (n == 0 || a == b) {
        out.push_back(a);
        out.push_back(b);
        return;
    }
    if (n == 1) {
        // One point x off a (the usual case): a, then x and b by distance,
        // x first at equal distances, as the sort below has them.
        const QlPoint2D& x = points[0];
        // The three decisions on the squared distances where each is clear
        // by far more than their rounding (1e-12 of the squares); the
        // distances only where one is near.
        const double xx = x.x - a.x, xy = x.y - a.y, bx = b.x - a.x, by = b.y - a.y;
        const double sx = xx * xx + xy * xy, sb = bx * bx + by * by;
        if (sx > 1e-280 && sb > 1e-280 && sx < 1e280 && sb < 1e280) {
            // 1 when s < t clearly, 0 when s > t clearly, -1 too near.
            const auto below = [](double s, double t) { return s < t * (1 - 1e-12) ? 1 : (s > t * (1 + 1e-12) ? 0 : -1); };
            const int first = below(sx, sb);
            if (first >= 0) {
                const bool xFirst = first == 1;
                const double s2 = xFirst ? sx : sb, s3 = xFirst ? sb : sx;
                // qlequal(d2, 0): d2 < 1e-10.
                const int near2 = below(s2, 1e-20);
                // Then qlequal(d3, d2) (d3 - d2 <= 1e-10 d3) or qlequal(d3, 0).
                const int near3 = near2 == 0 ? 1 - below(s2, (1 - 1e-10) * (1 - 1e-10) * s3) : below(s3, 1e-20);
                if (near2 >= 0 && near3 >= 0 && near3 <= 1) {
                    out.push_back(a);
                    if (near2 == 0)
                        out.push_back(xFirst ? x : b);
                    if (near3 == 0)
                        out.push_back(xFirst ? b : x);
                    return;
                }
            }
        }
        const double dx = std::hypot(x.x - a.x, x.y - a.y), db = std::hypot(b.x - a.x, b.y - a.y);
        if (dx > 0 && db > 0) {
            const bool xFirst = dx <= db;
            const double d2 = xFirst ? dx : db, d3 = xFirst ? db : dx;
            out.push_back(a);
            double last = 0;
            if (!qlequal(d2, last)) {
                out.push_back(xFirst ? x : b);
                last = d2;
            }
            if (!qlequal(d3, last))
                out.push_back(xFirst ? b : x);
            return;
        }
    }
    // The distances as QlOpPoints::Distance has them, in the scratch list
    // grown as needed and written in place.
    const size_t m = size_t(n) + 2;
    if (entries.size() < m)
        entries.resize(m);
    SortEntry* const list = entries.data();
    for (int i = 0; i < n; ++i)
        list[i] = {points[i], std::hypot(points[i].x - a.x, points[i].y - a.y)};
    list[n] = {a, 0.0};
    list[n + 1] = {b, std::hypot(b.x - a.x, b.y - a.y)};
    const auto nearer = [](const SortEntry& x, const SortEntry& y) { return x.d < y.d; };
    // A few entries (the usual case) are sorted in place by insertion,
    // stably.
    if (m <= 16) {
        for (size_t i = 1; i < m; ++i)
            for (size_t j = i; j > 0 && nearer(list[j], list[j - 1]); --j)
                std::swap(list[j], list[j - 1]);
    } else {
        std::stable_sort(list, list + m, nearer);
    }
    // a itself leads the entries at distance 0.
    for (size_t i = 0; i < m && list[i].d == 0; ++i)
        if (list[i].p == a) {
            std::swap(list[0], list[i]);
            break;
        }
    out.push_back(list[0].p);
    double last = list[0].d;
    for (size_t i = 1; i < m; ++i) {
        if (qlequal(list[i].d, last))
            continue;
        out.push_back(list[i].p);
        last = list[i].d;
    }
}

}  // namespace

unsigned char QlBuffer::SortPnt(const QlPoint2D& a, const QlPoint2D& b, QlArray<QlPoint2D>& points)
{
    // Scratch lists of this thread, kept between calls.
    thread_local std::vector<SortEntry> list;
    thread_local std::vector<QlPoint2D> sorted;
    sorted.clear();
    SortPieceVertices(a, b, points.GetData(), points.GetSize(), list, sorted);
    points.RemoveAt(0, points.GetSize());  // the storage stays
    points.Append(sorted.data(), int(sorted.size()));
    return true;
}

namespace {

// A piece's own break points, ahead of those the stage finds, and their
// removal; pipeline pieces have none.
template <class Hits>
void BreakOwnPoints(const QlLineSeg* pSegs, int n, Hits& hits)
{
    for (int i = 0; i < n; ++i)
        for (const QlPoint2D& p : pSegs[i].arrBreakPoints)
            hits.push_back({i, p});
}
template <class Hits>
void BreakOwnPoints(const QlBufferOutlineShared::Piece*, int, Hits&)
{
}
void BreakDropPoints(QlLineSeg& s)
{
    if (s.arrBreakPoints.GetSize() > 0)
        s.arrBreakPoints.RemoveAll();
}
void BreakDropPoints(QlBufferOutlineShared::Piece&) {}
void BreakSetJoined(QlLineSeg&, bool) {}
void BreakSetJoined(QlBufferOutlineShared::Piece& s, bool joined) { s.bJoined = joined; }

bool SamePoint(const QlPoint2D& a, const QlPoint2D& b) { return a.x == b.x && a.y == b.y; }

// Whether two pieces where one ends exactly where the other starts (the
// neighbours of an outline) can meet nowhere else: two segments that are
// not collinear and overlapping, an arc and a segment that leaves the
// arc's disc at the shared end (a tangent offset), two arcs of one circle.
// Any point found there would be that end.
template <class Seg>
bool MeetOnlyAtSharedEnd(const Seg& s, const Seg& t)
{
    const QlPoint2D *at, *sFar, *tFar;
    if (SamePoint(s.pntEnd, t.pntStart)) {
        at = &s.pntEnd;
        sFar = &s.pntStart;
        tFar = &t.pntEnd;
    } else if (SamePoint(s.pntStart, t.pntEnd)) {
        at = &s.pntStart;
        sFar = &s.pntEnd;
        tFar = &t.pntStart;
    } else {
        return false;
    }
    if (s.bArc && t.bArc)
        return SamePoint(s.pntCenter, t.pntCenter);
    if (s.bArc || t.bArc) {
        const QlPoint2D& c = s.bArc ? s.pntCenter : t.pntCenter;
        const QlPoint2D& f = s.bArc ? *tFar : *sFar;
        const double wx = at->x - c.x, wy = at->y - c.y, vx = f.x - at->x, vy = f.y - at->y;
        const double dot = wx * vx + wy * vy;
        return dot >= 0 || dot * dot <= 1e-24 * (wx * wx + wy * wy) * (vx * vx + vy * vy);
    }
    const double ux = sFar->x - at->x, uy = sFar->y - at->y, vx = tFar->x - at->x, vy = tFar->y - at->y;
    if (ux * vx + uy * vy < 0)
        return true;
    const double cross = ux * vy - uy * vx;
    return cross * cross > 1e-18 * (ux * ux + uy * uy) * (vx * vx + vy * vy);
}

// A break point of a piece.
struct BreakHit {
    int piece;
    QlPoint2D p;
};

// The scratch lists of the break stage, kept per thread between calls.
// The vertices of a piece met by others, from vertex from on.
struct BreakGroup {
    int piece, from;
};

struct BreakScratch {
    QlBufferOutlineShared::Vector<BreakHit> hits;
    QlBufferOutlineShared::Vector<BreakGroup> groups;
    QlBufferOutlineShared::Vector<unsigned char> touched, crowded;
    QlBufferOutlineShared::Vector<QlPoint2D> grouped, vertices;
    std::vector<SortEntry> list;
};

// The output of n pieces. Pipeline pieces broken within their own array
// (pieces holds pSegs) go in place, from the last piece back, when its
// room holds them and every piece keeps at least one piece (so that none
// is overwritten before it is read): grow is then false. Otherwise, where
// pieces held pSegs, old takes them over, to be read until it goes.
QlLineSeg* BreakOutput(size_t n, bool, QlLineSeg*, QlBufferOutlineShared::PieceArray*,
                       QlBufferOutlineShared::PieceArray&, bool& grow)
{
    grow = false;
    return QlBufferOutlineShared::TakeSegs(n);
}
QlBufferOutlineShared::Piece* BreakOutput(size_t n, bool fill, QlBufferOutlineShared::Piece* pSegs,
                                          QlBufferOutlineShared::PieceArray* pieces,
                                          QlBufferOutlineShared::PieceArray& old, bool& grow)
{
    grow = pieces->Get() == pSegs && fill && pieces->Room() >= n;
    if (grow)
        return pSegs;
    if (pieces->Get() == pSegs)
        old.Swap(*pieces);
    return pieces->Take(n);
}

}  // namespace

template <class Seg>
unsigned char QlBuffer::OutlineStages::Break(Seg* pSegs, int n, QlBufferOutlineShared::PieceArray* pPieces,
                                             Seg*& pOut, int& nOut)
{
    const double tol = m_dTolerance;
    using Box = QlBufferOutlineShared::BoxGrid::Box;
    // Written before they are read: no clearing.
    QlBufferOutlineShared::RawArray<Box> boxes{size_t(n)};
    // An arc lies within a half plane above or below its centre, so its x
    // runs between its ends; its y passes theirs (by up to the radius) only
    // where its ends lie either side of the centre's x.
    for (int i = 0; i < n; ++i) {
        const Seg& s = pSegs[i];
        const double x0 = std::min(s.pntStart.x, s.pntEnd.x), x1 = std::max(s.pntStart.x, s.pntEnd.x);
        double r = 0;
        if (s.bArc) {
            r = OutlineRadius(s);
            const double margin = 1e-9 * r + tol;
            if (s.pntCenter.x < x0 - margin || s.pntCenter.x > x1 + margin)
                r = margin;
        }
        boxes[i] = {x0 - tol, std::min(s.pntStart.y, s.pntEnd.y) - r - tol, x1 + tol,
                    std::max(s.pntStart.y, s.pntEnd.y) + r + tol};
    }
    // The break points of all pieces in the order they are found, each with
    // its piece (a piece's own break points, if it has any, first); the
    // scratch lists of this thread keep their storage between calls.
    BreakScratch& scratch = QlBufferOutlineShared::ThreadScratch<BreakScratch>();
    auto& hits = scratch.hits;
    auto& groups = scratch.groups;
    auto& grouped = scratch.grouped;
    auto& vertices = scratch.vertices;
    std::vector<SortEntry>& list = scratch.list;
    hits.clear();
    hits.reserve(size_t(n));
    BreakOwnPoints(pSegs, n, hits);
    // The pieces another piece meets, at an end of theirs or elsewhere; the
    // pieces whose start (1) or end (2) lies in the box of a piece other
    // than their neighbour in the array there.
    auto& touched = scratch.touched;
    auto& crowded = scratch.crowded;
    touched.assign(size_t(n), 0);
    crowded.assign(size_t(n), 0);
    // The pairs whose boxes overlap, each met once: in the grid cell that
    // holds the lower corner of the two boxes' overlap.
    // The grid and the boxes go once the pairs are met: their blocks
    // serve the lists below.
    {
        // Cells in the order of their places: the boxes met one after
        // another lie near each other in the array.
        const QlBufferOutlineShared::BoxGrid grid(boxes.get(), size_t(n), 4 * tol, 1, true);
        for (size_t c = 0; c < grid.CellCount(); ++c) {
            const int* begin = grid.Begin(c);
            const int* end = grid.End(c);
            for (const int* p = begin; p < end; ++p) {
                const Box& b = boxes[*p];
                for (const int* q = begin; q < p; ++q) {
                    const Box& o = boxes[*q];
                    if (b.y0 > o.y1 || b.x0 > o.x1 || b.x1 < o.x0 || b.y1 < o.y0)
                        continue;
                    const int is = *p, it = *q;
                    const Seg& s = pSegs[is];
                    const Seg& t = pSegs[it];
                    // An end of one piece in the box of another that is not
                    // its neighbour there.
                    const auto crowd = [&](int a, const Seg& x, int b, const Box& other) {
                        const auto in = [&](const QlPoint2D& e) {
                            return e.x >= other.x0 && e.x <= other.x1 && e.y >= other.y0 && e.y <= other.y1;
                        };
                        if (b != a - 1 && in(x.pntStart))
                            crowded[size_t(a)] |= 1;
                        if (b != a + 1 && in(x.pntEnd))
                            crowded[size_t(a)] |= 2;
                    };
                    crowd(is, s, it, o);
                    crowd(it, t, is, b);
                    if constexpr (std::is_same<Seg, QlBufferOutlineShared::Piece>::value)
                        if (MeetOnlyAtSharedEnd(s, t))
                            continue;
                    if (!grid.InCell(c, std::max(b.x0, o.x0), std::max(b.y0, o.y0)))
                        continue;
                    // A point that is exactly one of its piece's ends
                    // (where neighbours meet) leaves the piece as it is.
                    const auto add = [&](int piece, const QlPoint2D& x) {
                        touched[size_t(piece)] = 1;
                        const Seg& g = pSegs[piece];
                        if ((x.x == g.pntStart.x && x.y == g.pntStart.y) || (x.x == g.pntEnd.x && x.y == g.pntEnd.y))
                            return;
                        hits.push_back({piece, x});
                    };
                    if (s.bArc && t.bArc)
                        CrossArcs(s, t, tol, [&](int w, const QlPoint2D& x) { add(w ? it : is, x); });
                    else if (s.bArc)
                        CrossArcSegment(s, t, tol, [&](int w, const QlPoint2D& x) { add(w ? it : is, x); });
                    else if (t.bArc)
                        CrossArcSegment(t, s, tol, [&](int w, const QlPoint2D& x) { add(w ? is : it, x); });
                    else
                        CrossSegments(s, t, [&](int w, const QlPoint2D& x) { add(w ? it : is, x); });
                }
            }
        }
    }
    boxes.Reset();
    // The break points by piece, in the order found (a stable sort of the
    // few pieces met), and each such piece's vertices in order; a piece
    // with none stays whole. groups ends with (n, the vertex count).
    std::stable_sort(hits.begin(), hits.end(), [](const BreakHit& x, const BreakHit& y) { return x.piece < y.piece; });
    vertices.clear();
    groups.clear();
    std::int64_t total = n;
    bool eachKept = true;
    for (size_t h = 0; h < hits.size();) {
        const int i = hits[h].piece;
        grouped.clear();
        for (; h < hits.size() && hits[h].piece == i; ++h)
            grouped.push_back(hits[h].p);
        const int from = int(vertices.size());
        SortPieceVertices(pSegs[i].pntStart, pSegs[i].pntEnd, grouped.data(), int(grouped.size()), list, vertices);
        groups.push_back({i, from});
        const int kept = int(vertices.size()) - from - 1;
        eachKept = eachKept && kept > 0;
        total += kept - 1;
    }
    groups.push_back({n, int(vertices.size())});
    const auto trim = [&]() {
        QlBufferOutlineShared::TrimScratch(hits);
        QlBufferOutlineShared::TrimScratch(groups);
        QlBufferOutlineShared::TrimScratch(grouped);
        QlBufferOutlineShared::TrimScratch(vertices);
        QlBufferOutlineShared::TrimScratch(touched);
        QlBufferOutlineShared::TrimScratch(crowded);
    };
    if (total > INT_MAX || (total > 10000 && !QlBufferOutlineShared::EnoughMemory(double(total) * sizeof(Seg)))) {
        QL_LOG(LogError, 11023);
        trim();
        return false;
    }
    bool inPlace = false;
    QlBufferOutlineShared::PieceArray read;  // pSegs, where the output took their array's place
    Seg* out = BreakOutput(size_t(total), eachKept, pSegs, pPieces, read, inPlace);
    // Where a piece met by no other starts exactly where the one before it
    // ends, met by none either, and no third piece's box holds that point,
    // nothing else meets them.
    const auto joined = [&](int i) {
        return i > 0 && !touched[size_t(i)] && !touched[size_t(i) - 1] && !(crowded[size_t(i)] & 1) &&
               !(crowded[size_t(i) - 1] & 2) && SamePoint(pSegs[i - 1].pntEnd, pSegs[i].pntStart);
    };
    if constexpr (std::is_same<Seg, QlBufferOutlineShared::Piece>::value) {
        if (inPlace) {
            // Piece i's pieces start at or after i: only pieces already read
            // are overwritten (and piece i itself, copied first).
            size_t at = size_t(total), g = groups.size() - 1;
            for (int i = n; i-- > 0;) {
                const Seg s = pSegs[i];
                if (g == 0 || groups[g - 1].piece != i) {
                    Seg& o = out[--at];
                    o = s;
                    o.bJoined = joined(i);
                    continue;
                }
                --g;
                const QlPoint2D* p = vertices.data() + groups[g].from;
                const int m = groups[g + 1].from - groups[g].from;
                for (int j = m - 1; j-- > 0;) {
                    Seg& o = out[--at];
                    o.pntStart = p[j];
                    o.pntEnd = p[j + 1];
                    o.bArc = s.bArc;
                    o.pntCenter = s.pntCenter;
                    o.nType = s.nType;
                    o.bJoined = 0;
                }
            }
            trim();
            pOut = out;
            nOut = int(total);
            return true;
        }
    }
    int k = 0;
    size_t g = 0;
    for (int i = 0; i < n; ++i) {
        Seg& s = pSegs[i];
        if (groups[g].piece != i) {
            out[k].pntStart = s.pntStart;
            out[k].pntEnd = s.pntEnd;
            out[k].bArc = s.bArc;
            out[k].pntCenter = s.pntCenter;
            out[k].nType = s.nType;
            BreakSetJoined(out[k], joined(i));
            ++k;
            continue;
        }
        const QlPoint2D* p = vertices.data() + groups[g].from;
        const int m = groups[g + 1].from - groups[g].from;
        ++g;
        for (int j = 0; j + 1 < m; ++j, ++k) {
            out[k].pntStart = p[j];
            out[k].pntEnd = p[j + 1];
            out[k].bArc = s.bArc;
            out[k].pntCenter = s.pntCenter;
            out[k].nType = s.nType;
            BreakSetJoined(out[k], false);
        }
        BreakDropPoints(s);
    }
    trim();
    pOut = out;
    nOut = k;
    return true;
}

unsigned char QlBuffer::BreakLines(QlLineSeg*& pSegs, int& nSegCount, QlProgress* pProgress)
{
    (void)pProgress;
    if (!pSegs || nSegCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    QlLineSeg* out = nullptr;
    int k = 0;
    if (!OutlineStages::Break(pSegs, nSegCount, nullptr, out, k)) {
        delete[] pSegs;
        pSegs = nullptr;
        nSegCount = 0;
        return false;
    }
    QlBufferOutlineShared::GiveSegs(pSegs, size_t(nSegCount));
    pSegs = out;
    nSegCount = k;
    return true;
}

unsigned char QlBuffer::BreakPieces(QlBufferOutlineShared::Piece* pSegs, int nSegCount,
                                    QlBufferOutlineShared::PieceArray& out, int& nOut)
{
    nOut = 0;
    if (!pSegs || nSegCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    QlBufferOutlineShared::Piece* p = nullptr;
    return OutlineStages::Break(pSegs, nSegCount, &out, p, nOut);
}

}  // namespace Qel

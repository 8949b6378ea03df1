// What the outline buffer files share: the exact point order of their
// sorted tables, the memory test before large tables and the points of an
// outline arc.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"
#include "Base/QlToolkit.h"
#include "QlBuffer.h"

namespace Qel {

namespace QlBufferOutlineShared {

// x, then y, exactly (a strict weak order for std::sort).
inline bool Less(const QlPoint2D& a, const QlPoint2D& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

inline double Length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// The squared distance from p to the segment from a by (dx, dy), of squared
// length len2 (dx * dx + dy * dy).
inline double SegmentDistance2(const QlPoint2D& p, const QlPoint2D& a, double dx, double dy, double len2)
{
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

// The squared distance from p to the segment a-b.
inline double SegmentDistance2(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    return SegmentDistance2(p, a, dx, dy, dx * dx + dy * dy);
}

// The middle of a piece from s to e: of an arc about *centre the point of
// its circle halfway along (a half circle: s turned by +90 degrees), of a
// segment (centre null) the chord midpoint.
inline QlPoint2D PieceMiddle(const QlPoint2D& s, const QlPoint2D& e, const QlPoint2D* centre)
{
    const QlPoint2D mid((s.x + e.x) / 2, (s.y + e.y) / 2);
    if (!centre)
        return mid;
    const QlPoint2D& c = *centre;
    const double rr = Length(e.x - c.x, e.y - c.y);
    const double dx = mid.x - c.x, dy = mid.y - c.y;
    const double len = Length(dx, dy);
    if (len <= rr * 1e-9)
        return QlPoint2D(c.x - (s.y - c.y), c.y + (s.x - c.x));
    return QlPoint2D(c.x + dx / len * rr, c.y + dy / len * rr);
}

// Whether the free physical memory and page file hold bytes more; true
// when the status cannot be read.
bool EnoughMemory(double bytes);

// The stages' large arrays (a megabyte and more). While a CallScope lives
// on the thread, a large array given back is kept and handed to a later
// request it holds, so that the stages of one call write into pages the
// process already has instead of fresh ones (each a fault, the kernel
// clearing it); what is kept is freed when the outermost scope ends.
// Smaller arrays are plain operator new. TakeBlock throws bad_alloc.
void* TakeBlock(size_t bytes);
void GiveBlock(void* p, size_t bytes) noexcept;

class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// An allocator through TakeBlock and GiveBlock, for the stages' lists.
template <class T>
struct CallAllocator {
    using value_type = T;
    CallAllocator() = default;
    template <class U>
    CallAllocator(const CallAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / 2 / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(TakeBlock(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { GiveBlock(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const CallAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const CallAllocator<U>&) const noexcept
    {
        return false;
    }
};

template <class T>
using Vector = std::vector<T, CallAllocator<T>>;

// An array of n T (trivially destructible) written before it is read: no
// clearing, its storage through TakeBlock.
template <class T>
class RawArray {
    static_assert(std::is_trivially_destructible<T>::value, "raw storage only");

public:
    RawArray() = default;
    explicit RawArray(size_t n) { Reset(n); }
    RawArray(const RawArray&) = delete;
    RawArray& operator=(const RawArray&) = delete;
    ~RawArray() { Reset(); }
    // Room for n (none for 0); the old room goes first.
    T* Reset(size_t n = 0)
    {
        if (m_p)
            GiveBlock(m_p, m_n * sizeof(T));
        m_p = nullptr;
        m_n = 0;
        if (n > 0) {
            if (n > size_t(-1) / 2 / sizeof(T))
                throw std::bad_alloc();
            m_p = static_cast<T*>(TakeBlock(n * sizeof(T)));
            m_n = n;
        }
        return m_p;
    }
    T* get() const { return m_p; }
    size_t size() const { return m_n; }
    T& operator[](size_t i) const { return m_p[i]; }

private:
    T* m_p = nullptr;
    size_t m_n = 0;
};

// A piece as the pipelines keep it: QlLineSeg's fields without the list
// of break points (the break stage gathers them in one list). Arrays of
// pieces are raw storage, written before they are read.
struct Piece {
    QlPoint2D pntStart;
    QlPoint2D pntEnd;
    QlPoint2D pntCenter;
    int nType;
    unsigned char bArc;
    // Set by the break stage: the piece starts exactly where the one before
    // it in the array ends, and no other piece meets either of them, so
    // both lie inside the buffer or both on its boundary.
    unsigned char bJoined;
};

// An array of at least n pieces, this thread's spare one when it is large
// enough (up to a limit), given back when the holder goes.
class PieceArray {
public:
    PieceArray() = default;
    PieceArray(const PieceArray&) = delete;
    PieceArray& operator=(const PieceArray&) = delete;
    ~PieceArray() { Release(); }
    Piece* Take(size_t n);
    Piece* Get() const { return m_p; }
    size_t Room() const { return m_n; }
    void Swap(PieceArray& o)
    {
        std::swap(m_p, o.m_p);
        std::swap(m_n, o.m_n);
    }
    void Release();

private:
    Piece* m_p = nullptr;
    size_t m_n = 0;
};

// The pieces the removal leaves, as the pipelines keep them: the centres of
// their arcs in one array that the pieces point into (they own none).
struct Survivors {
public:
    Survivors() = default;
    Survivors(const Survivors&) = delete;
    Survivors& operator=(const Survivors&) = delete;
    ~Survivors() { Reset(0); }
    // Room for n pieces, made with no centres (the old room goes first;
    // the pieces own no centres, so none is deleted).
    QlBuffer::QlLineSegEx* Reset(size_t n)
    {
        if (m_p)
            GiveBlock(m_p, m_room * sizeof(QlBuffer::QlLineSegEx));
        m_p = nullptr;
        m_room = 0;
        count = 0;
        if (n > 0) {
            if (n > size_t(-1) / 2 / sizeof(QlBuffer::QlLineSegEx))
                throw std::bad_alloc();
            m_p = static_cast<QlBuffer::QlLineSegEx*>(TakeBlock(n * sizeof(QlBuffer::QlLineSegEx)));
            m_room = n;
            for (size_t i = 0; i < n; ++i)
                new (m_p + i) QlBuffer::QlLineSegEx;
        }
        return m_p;
    }
    QlBuffer::QlLineSegEx* Get() const { return m_p; }
    int count = 0;
    RawArray<QlPoint2D> centres;

private:
    QlBuffer::QlLineSegEx* m_p = nullptr;
    size_t m_room = 0;
};

// Piece arrays for the stages, kept per thread between stages and calls so
// that large arrays are not fetched fresh from the system each time. Take
// returns a delete[]-able array of at least n pieces with no break points;
// Give takes back an array of at least n pieces (deleting it when it is
// null-sized or large).
QlBuffer::QlLineSeg* TakeSegs(size_t n);
void GiveSegs(QlBuffer::QlLineSeg* p, size_t n);

// Appends the points of the arc about c from s to e (counter-clockwise, at
// most a half circle) to out, s first and e last; the inner points lie on
// the circle's fixed angles k * 180 / nSegments, so the pieces of one
// circle share their vertices.
void AppendArcPoints(const QlPoint2D& s, const QlPoint2D& e, const QlPoint2D& c, int nSegments,
                     QlArray<QlPoint2D>& out);

// The thread's own T. The lookup is a call of its own, so that the caller
// keeps the address it returns instead of looking the variable up again at
// every use.
template <class T>
[[gnu::noinline]] T& ThreadScratch()
{
    thread_local T scratch;
    return scratch;
}

// Frees a scratch list of a thread once it grew past about 2^20 entries:
// a call on a huge input keeps no storage.
template <class T, class A>
void TrimScratch(std::vector<T, A>& v)
{
    if (v.capacity() > (size_t(1) << 20))
        std::vector<T, A>().swap(v);
}

// The graph of piece ends in compressed rows, as the pipelines trace it
// (QlLineSegAdjMatrix keeps an array pair for every vertex): vertex v's
// edges, in the order of their pieces, are next / centre at first[v] ..
// first[v] + count[v] - 1.
struct EndGraph {
    Vector<QlPoint2D> pnt;
    Vector<int> first, count, in;
    Vector<int> next;
    Vector<QlPoint2D*> centre;
    int Vertices() const { return int(pnt.size()); }
    const QlPoint2D& Pnt(int v) const { return pnt[size_t(v)]; }
    int Edges(int v) const { return count[size_t(v)]; }
    const int* Next(int v) const { return next.data() + first[size_t(v)]; }
    QlPoint2D* const* Centres(int v) const { return centre.data() + first[size_t(v)]; }
    int In(int v) const { return in[size_t(v)]; }
    // Drops edge k of v, keeping the order of the others.
    void Drop(int v, int k)
    {
        const size_t f = size_t(first[size_t(v)]), c = size_t(count[size_t(v)]);
        for (size_t i = f + size_t(k); i + 1 < f + c; ++i) {
            next[i] = next[i + 1];
            centre[i] = centre[i + 1];
        }
        --count[size_t(v)];
    }
    void DropIn(int v) { --in[size_t(v)]; }
    void Trim()
    {
        TrimScratch(pnt);
        TrimScratch(first);
        TrimScratch(count);
        TrimScratch(in);
        TrimScratch(next);
        TrimScratch(centre);
    }
};

// The same reading of a QlLineSegAdjMatrix.
struct MatrixGraph {
    QlBuffer::QlLineSegAdjMatrix* m;
    int Vertices() const { return m->nCount; }
    const QlPoint2D& Pnt(int v) const { return m->pVertices[v].pnt; }
    int Edges(int v) const { return m->pVertices[v].arrNext.GetSize(); }
    const int* Next(int v) const { return m->pVertices[v].arrNext.GetData(); }
    QlPoint2D* const* Centres(int v) const { return m->pVertices[v].arrCenters.GetData(); }
    int In(int v) const { return m->pVertices[v].nInCount; }
    void Drop(int v, int k)
    {
        m->pVertices[v].arrNext.RemoveAt(k);
        m->pVertices[v].arrCenters.RemoveAt(k);
    }
    void DropIn(int v) { m->pVertices[v].nInCount -= 1; }
};

// Removes the edge from -> to of a graph (true when both are vertices).
template <class G>
bool RemoveEdge(G& g, int from, int to)
{
    if (from < 0 || to < 0 || from >= g.Vertices() || to >= g.Vertices())
        return false;
    const int* next = g.Next(from);
    for (int k = 0; k < g.Edges(from); ++k)
        if (next[k] == to) {
            g.Drop(from, k);
            g.DropIn(to);
            break;
        }
    return true;
}

// The graph of the ends of n pieces (n >= 1): the ends merged within tol
// in point order, one edge start -> end a piece, duplicate edges and
// pieces of one vertex left out. Into g, whose storage is reused.
void BuildEndGraph(const QlBuffer::QlLineSegEx* segs, int n, double tol, EndGraph& g);

// A uniform grid of boxes (x0, y0, x1, y1) by index, in compressed rows:
// the stages find the pieces near a box through it instead of scanning.
// A grid of about as many cells as boxes serves a compact layout; in a
// sparse one (a long thin line) such cells would be far larger than the
// boxes, so cells of about the boxes' size are hashed to buckets instead:
// a bucket then lists a box once even when several of its cells fall in
// it, and its boxes may lie in different cells.
class BoxGrid {
public:
    struct Box {
        double x0, y0, x1, y1;
    };
    // The grid over n boxes, cells no smaller than minCell; cells are
    // sized by the boxes' mean size times sizeScale (finer cells list
    // fewer boxes that miss a point, each box in more cells).
    //
    // With ordered, a sparse grid lists its occupied cells in the order of
    // their places along its longer side instead of hashing them: a pass
    // over the cells then meets the boxes of one place after another (the
    // pieces of both sides of a long line), and CellOf is not offered;
    // InCell tells whether a point lies in a listed cell.
    BoxGrid(const Box* boxes, size_t n, double minCell, double sizeScale = 1, bool ordered = false)
    {
        if (n == 0)
            return;
        m_x0 = boxes[0].x0, m_y0 = boxes[0].y0;
        double x1 = boxes[0].x1, y1 = boxes[0].y1, w = 0, h = 0;
        for (size_t k = 0; k < n; ++k) {
            const Box& b = boxes[k];
            m_x0 = std::min(m_x0, b.x0);
            m_y0 = std::min(m_y0, b.y0);
            x1 = std::max(x1, b.x1);
            y1 = std::max(y1, b.y1);
            w += b.x1 - b.x0;
            h += b.y1 - b.y0;
        }
        const double width = std::max(x1 - m_x0, minCell), height = std::max(y1 - m_y0, minCell);
        w *= sizeScale;
        h *= sizeScale;
        m_cell = std::max({w / double(n), h / double(n), minCell, sizeScale * std::sqrt(width * height / double(n))});
        const double small = std::max({3 * w / double(n), 3 * h / double(n), minCell, width / 1e6, height / 1e6});
        // Each box's cell range, found once for both passes (written before
        // it is read: no clearing).
        RawArray<Range> ranges(n);
        const auto findRanges = [&]() {
            double entries = 0;
            for (size_t k = 0; k < n; ++k) {
                const Box& b = boxes[k];
                Range& r = ranges[k];
                r = {Row(b.x0 - m_x0, m_nx), Row(b.x1 - m_x0, m_nx), Row(b.y0 - m_y0, m_ny), Row(b.y1 - m_y0, m_ny)};
                entries += double(r.i1 - r.i0 + 1) * double(r.j1 - r.j0 + 1);
            }
            return entries;
        };
        if (m_cell > 4 * small) {
            // Sparse: small cells, grown while the boxes cover too many.
            m_cell = small;
            for (;;) {
                m_nx = int(std::min(width / m_cell + 1, 1e6));
                m_ny = int(std::min(height / m_cell + 1, 1e6));
                const double entries = findRanges();
                if (entries <= 8.0 * double(n) + 64) {
                    // A power of two about half the entries: a bucket by a
                    // mask, not a division.
                    m_buckets = 1;
                    while (m_buckets < size_t(entries) / 2 + 1)
                        m_buckets *= 2;
                    break;
                }
                m_cell *= 1.5;
            }
        } else {
            m_nx = int(std::min(width / m_cell + 1, 1e6));
            m_ny = int(std::min(height / m_cell + 1, 1e6));
            while (double(m_nx) * m_ny > 4.0 * double(n) + 16) {
                m_cell *= 1.5;
                m_nx = int(width / m_cell) + 1;
                m_ny = int(height / m_cell) + 1;
            }
            findRanges();
        }
        if (ordered && m_buckets > 0) {
            Order(ranges.get(), n);
            return;
        }
        const bool hashed = m_buckets > 0;
        if (!hashed)
            m_buckets = size_t(m_nx) * size_t(m_ny);
        m_hashed = hashed;
        m_start.assign(m_buckets + 1, 0);
        // With hashing, the last box put into each bucket, so that a box
        // goes in once.
        Vector<int> last(hashed ? m_buckets : 0, -1);
        const auto put = [&](size_t k, size_t c) {
            if (!hashed)
                return true;
            if (last[c] == int(k))
                return false;
            last[c] = int(k);
            return true;
        };
        // Counts, then their running sums (m_start[c] the end of bucket
        // c); the boxes go in from the last, so that each bucket lists its
        // boxes in their order and m_start[c] comes down to its start.
        for (size_t k = 0; k < n; ++k) {
            const Range& r = ranges[k];
            for (int j = r.j0; j <= r.j1; ++j)
                for (int i = r.i0; i <= r.i1; ++i) {
                    const size_t c = Bucket(i, j);
                    if (put(k, c))
                        ++m_start[c];
                }
        }
        // 32-bit starts (a bucket holds each box at most once): a grid of
        // 2^32 entries or more would need 16 GB of ids.
        size_t sum = m_start[0];
        for (size_t c = 1; c < m_buckets; ++c) {
            sum += m_start[c];
            if (sum > 0xffffffffu)
                throw std::bad_alloc();
            m_start[c] = std::uint32_t(sum);
        }
        const size_t total = m_start[m_buckets - 1];
        m_start[m_buckets] = std::uint32_t(total);
        m_ids.Reset(std::max(total, size_t(1)));
        std::fill(last.begin(), last.end(), -1);
        for (size_t k = n; k-- > 0;) {
            const Range& r = ranges[k];
            for (int j = r.j0; j <= r.j1; ++j)
                for (int i = r.i0; i <= r.i1; ++i) {
                    const size_t c = Bucket(i, j);
                    if (put(k, c))
                        m_ids[--m_start[c]] = int(k);
                }
        }
    }
    size_t CellCount() const { return m_buckets; }
    // Whether the point lies in cell c (of an ordered grid: the c-th listed
    // cell; else the bucket c of its cell).
    bool InCell(size_t c, double x, double y) const
    {
        if (m_runCells.empty())
            return CellOf(x, y) == c;
        const RunCell& cell = m_runCells[c];
        return Row(x - m_x0, m_nx) == cell.i && Row(y - m_y0, m_ny) == cell.j;
    }
    const int* Begin(size_t c) const { return m_ids.get() + m_start[c]; }
    const int* End(size_t c) const { return m_ids.get() + m_start[c + 1]; }
    // The bucket of the cell of a point (clamped into the grid).
    size_t CellOf(double x, double y) const { return Bucket(Row(x - m_x0, m_nx), Row(y - m_y0, m_ny)); }
    // Calls f(bucket) for every cell the box overlaps (hashed, a bucket may
    // come more than once).
    template <class F>
    void ForCells(const Box& b, F f) const
    {
        ForCellsUntil(b, [&](size_t c) {
            f(c);
            return false;
        });
    }
    // The same until f(bucket) answers true; whether it did. one is set to
    // whether the box lies in a single cell.
    template <class F>
    bool ForCellsUntil(const Box& b, F f, bool* one = nullptr) const
    {
        if (m_nx < 1)
            return false;
        // A point's cell found once.
        const int i0 = Row(b.x0 - m_x0, m_nx), i1 = b.x1 == b.x0 ? i0 : Row(b.x1 - m_x0, m_nx);
        const int j0 = Row(b.y0 - m_y0, m_ny), j1 = b.y1 == b.y0 ? j0 : Row(b.y1 - m_y0, m_ny);
        if (one)
            *one = i0 == i1 && j0 == j1;
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                if (f(Bucket(i, j)))
                    return true;
        return false;
    }

private:
    // floor(d / cell) clamped into 0 .. n - 1 (for q >= 0 the cast is the
    // floor, without a call of floor).
    int Row(double d, int n) const
    {
        const double q = d / m_cell;
        if (!(q >= 0))
            return 0;
        return q >= n ? n - 1 : int(q);
    }
    size_t Bucket(int i, int j) const
    {
        const size_t c = size_t(j) * size_t(m_nx) + size_t(i);
        return m_hashed ? c & (m_buckets - 1) : c;
    }
    struct Range {
        int i0, i1, j0, j1;
    };
    struct RunCell {
        int i, j;
    };
    // The ordered listing of the cells the boxes' ranges cover: the entries
    // (box, cell) by the cell's place along the longer side (a counting
    // sort), then across it and by box within each line of cells.
    void Order(const Range* ranges, size_t n)
    {
        const bool byColumn = m_nx >= m_ny;
        const size_t lines = size_t(byColumn ? m_nx : m_ny);
        struct Entry {
            int across, box;
        };
        Vector<std::uint32_t> from(lines + 1, 0);
        for (size_t k = 0; k < n; ++k) {
            const Range& r = ranges[k];
            const int a0 = byColumn ? r.i0 : r.j0, a1 = byColumn ? r.i1 : r.j1;
            const std::uint32_t width = std::uint32_t(byColumn ? r.j1 - r.j0 + 1 : r.i1 - r.i0 + 1);
            for (int a = a0; a <= a1; ++a)
                from[size_t(a) + 1] += width;
        }
        for (size_t i = 1; i <= lines; ++i) {
            if (std::uint64_t(from[i]) + from[i - 1] > 0xffffffffu)
                throw std::bad_alloc();
            from[i] += from[i - 1];
        }
        const size_t total = from[lines];
        RawArray<Entry> entries(std::max(total, size_t(1)));
        {
            Vector<std::uint32_t> at(from.begin(), from.end() - 1);
            for (size_t k = 0; k < n; ++k) {
                const Range& r = ranges[k];
                const int a0 = byColumn ? r.i0 : r.j0, a1 = byColumn ? r.i1 : r.j1;
                const int b0 = byColumn ? r.j0 : r.i0, b1 = byColumn ? r.j1 : r.i1;
                for (int a = a0; a <= a1; ++a)
                    for (int b = b0; b <= b1; ++b)
                        entries[at[size_t(a)]++] = {b, int(k)};
            }
        }
        // Each line's entries by their place across it, then by box (the
        // boxes came in order: a stable sort keeps it).
        const auto before = [](const Entry& x, const Entry& y) { return x.across < y.across; };
        m_ids.Reset(std::max(total, size_t(1)));
        m_start.clear();
        m_runCells.clear();
        for (size_t line = 0; line < lines; ++line) {
            Entry* const b = entries.get() + from[line];
            Entry* const e = entries.get() + from[line + 1];
            if (e - b <= 24) {
                for (Entry* p = b + 1; p < e; ++p)
                    for (Entry* q = p; q > b && before(*q, q[-1]); --q)
                        std::swap(*q, q[-1]);
            } else {
                std::stable_sort(b, e, before);
            }
            for (Entry* p = b; p < e; ++p) {
                if (p == b || p->across != p[-1].across) {
                    m_start.push_back(std::uint32_t(p - entries.get()));
                    m_runCells.push_back(byColumn ? RunCell{int(line), p->across} : RunCell{p->across, int(line)});
                }
                m_ids[size_t(p - entries.get())] = p->box;
            }
        }
        m_start.push_back(std::uint32_t(total));
        m_buckets = m_runCells.size();
        m_hashed = false;
    }
    double m_x0 = 0, m_y0 = 0, m_cell = 1;
    int m_nx = 0, m_ny = 0;
    size_t m_buckets = 0;
    bool m_hashed = false;
    Vector<std::uint32_t> m_start;
    RawArray<int> m_ids;
    Vector<RunCell> m_runCells;
};

}  // namespace QlBufferOutlineShared

}  // namespace Qel

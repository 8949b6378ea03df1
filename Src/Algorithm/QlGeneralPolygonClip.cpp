#include "QlGeneralPolygonClip.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Base/QlLogFile.h"
#include "QlPolygonClipRun.h"

namespace Qel {

namespace {

// Tolerant comparisons of the clipper; the threshold follows the first argument.
inline bool EQ(double a, double b)
{
    // Both thresholds are formed and one chosen, without a branch: values
    // on either side of 1 come in any order.
    const double fa = std::fabs(a);
    const double relative = 1e-9 * std::max(fa, std::fabs(b));
    return std::fabs(a - b) <= (fa > 1 ? 1e-11 : relative);
}
inline bool NE(double a, double b) { return !EQ(a, b); }
inline bool LT(double a, double b) { return NE(a, b) && a < b; }

const double CrossingThreshold = 1e-11;
const int InconsistentInputId = 30170;

enum { ABOVE = 0, BELOW = 1 };
enum { CLIP = 0, SUBJ = 1 };
enum { LEFT = 0, RIGHT = 1 };
enum { UNBUNDLED = 0, BUNDLE_HEAD = 1, BUNDLE_TAIL = 2 };

// Vertex classes by quadrant occupancy tr + 2 tl + 4 br + 8 bl.
enum {
    NUL = 0, EMX, ELI, TED, ERI, RED, IMM, IMN, EMN, EMM, LED, ILI, BED, IRI, IMX, FUL
};

// An input vertex with its y snapped to its scanbeam value and its x to the
// first of the x values within EQ of each other at that value.
struct SnapVertex {
    double x;
    int beam;
};


// One vertex of an output contour, linked to the next one.
struct OutVertex {
    double x, y;
    int next;
};

struct OutPoly {
    int v[2];      // left and right ends of the vertex list
    int hole;
    int proxy;     // the node that represents a merged contour
};

// The active edge of one bound (a chain of edges rising from a local minimum
// to a local maximum): when it ends, the bound's next edge takes its place.
struct Edge {
    double xb, xt, dx;
    double cxb, cdx;  // xb and dx of the beam whose crossings are sought
    double botX, botY, topX, topY;
    int botBeam, topBeam;
    int at;          // position of the top vertex in the contour's kept vertices
    const double* xs;  // the x of the contour's kept vertices, xStride doubles apart
    const int* beams;  // their beams
    int xStride, count;
    int step;        // +1 forward, -1 backward through the contour
    int remaining;   // edges of the bound after this one
    int outp[2];
    Edge* prev;
    Edge* next;
    // The fill counts: parities (0 or 1) of an even-odd input, winding
    // numbers of a nonzero one. dir is what the edge adds crossing it from
    // left to right; bundle what the edges bundled with it add, above and
    // below the boundary; bside the count on the edge's left.
    int dir;
    int bundle[2][2];
    int bside[2];
    signed char type;
    signed char bstate[2];
    signed char quiet;   // what it adds through a run of quiet boundaries (QuietNone ...)
    // Through quiet beams: the least and greatest x of the edge's ends (not
    // numbers where the slope is not), the clearance from the next edge.
    double lo, hi;
    double clear;
};

struct Crossing {
    Edge* ie[2];
    double x, y;   // y relative to the bottom of the beam
};

struct SortedEdge {
    Edge* edge;
    double xb, xt, dx;
    SortedEdge* prev;
};

// A value with the index it came from.
struct SortedY {
    double y;
    uint32_t id;
};

struct BBox {
    double xmin, ymin, xmax, ymax;
};

// a where pick holds, else b, without a branch: which end of an edge is
// nearer changes along it, and which edge passes a vertex from beam to beam.
inline double Choose(bool pick, double a, double b)
{
    uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    const uint64_t mask = uint64_t(0) - uint64_t(pick);
    const uint64_t r = (ua & mask) | (ub & ~mask);
    double d;
    std::memcpy(&d, &r, sizeof d);
    return d;
}

// Order-preserving integer key of a double.
inline uint64_t SortKey(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u >> 63) ? ~u : (u | 0x8000000000000000ull);
}

// The working arrays of the clipping runs of one thread. They keep their
// memory from one run to the next, so that a large input does not fault
// it in again on every call; after a run they are given back when together
// they hold more than 64 MB.
struct ClipScratch {
    std::vector<int> beamOf;
    std::vector<double> sx;
    std::vector<double> ys;
    std::vector<uint64_t> keys, radixA, radixB;
    std::vector<uint32_t> order, counts32;
    std::vector<SortedY> sorted;
    std::vector<std::pair<double, uint32_t>> group;
    std::vector<SnapVertex> dedup;
    std::vector<double> keptX;
    std::vector<int> keptBeam;
    std::vector<double> y;
    std::vector<Edge> edges;
    std::vector<Edge*> lmt;
    std::vector<Crossing> it;
    std::vector<SortedEdge> st;
    std::vector<OutVertex> vertices;
    std::vector<OutPoly> polys;
    std::vector<QlPoint2D> result, loop;
    std::vector<int> counts, holes;
    std::vector<double> areas;
    std::vector<int> owner;

    template <class F>
    void ForEach(F f)
    {
        f(beamOf); f(sx); f(ys); f(keys); f(radixA); f(radixB); f(order); f(counts32); f(sorted); f(group); f(dedup); f(keptX); f(keptBeam); f(y); f(edges);
        f(lmt); f(it); f(st); f(vertices); f(polys); f(result); f(loop); f(counts); f(holes); f(areas); f(owner);
    }
    // The arrays that every run sizes and writes whole before reading keep
    // their size, so that sizing them again fills nothing.
    void Clear()
    {
        ForEach([this](auto& v) {
            const void* p = &v;
            if (p != &beamOf && p != &sx && p != &ys && p != &keys && p != &radixA && p != &radixB && p != &order && p != &counts32 && p != &sorted && p != &vertices &&
                p != &dedup && p != &keptX && p != &keptBeam && p != &loop && p != &y)
                v.clear();
        });
    }
    void Trim()
    {
        size_t bytes = 0;
        ForEach([&bytes](auto& v) { bytes += v.capacity() * sizeof(v[0]); });
        if (bytes > (size_t(64) << 20))
            ForEach([](auto& v) { std::decay_t<decltype(v)>().swap(v); });
    }
};

ClipScratch& Scratch()
{
    thread_local ClipScratch scratch;
    return scratch;
}

// f(index, vertex) for every vertex of the contours of subject and clip in
// turn, with consecutive indices.
template <class F>
void ForEachVertex(const Taggpc_polygon* subject, const Taggpc_polygon* clip, F f)
{
    uint32_t i = 0;
    for (const Taggpc_polygon* p : {subject, clip})
        for (int c = 0; c < p->contourCount; ++c) {
            const QlPoint2D* vs = p->contours[c].vertices;
            for (int k = 0, count = p->contours[c].vertexCount; k < count; ++k, ++i)
                f(i, vs[k]);
        }
}

// The values ys (least to greatest where finite) in the order of their keys
// into sorted, equal keys by index. Finite values go by their place between
// least and greatest into about one bucket for each value; large buckets are
// sorted on their own, then the few values out of order in the small ones
// move to their places in one pass over them. Other values go by the upper
// halves of their keys in three radix passes of 11 bits (digits alike in
// every key are skipped), then by the whole keys within each run of equal
// upper halves. Small inputs go by std::sort.
void SortedOrder(ClipScratch& s, const Taggpc_polygon* subject, const Taggpc_polygon* clip, size_t n,
                 double least, double greatest)
{
    std::vector<SortedY>& sorted = s.sorted;
    sorted.resize(n);
    auto before = [](const SortedY& a, const SortedY& b) {
        const uint64_t ka = SortKey(a.y), kb = SortKey(b.y);
        return ka < kb || (ka == kb && a.id < b.id);
    };
    const double range = greatest - least;
    if (n >= 256 && range > 0 && range <= 1.7976931348623157e308) {
        size_t buckets = 256;
        while (buckets * 2 <= n && buckets < (size_t(1) << 18))
            buckets *= 2;
        const double scale = double(buckets) / range;
        const double last = double(buckets - 1);
        std::vector<uint32_t>& count = s.counts32;
        count.assign(buckets + 1, 0);
        bool spread = true;
        uint32_t* c = count.data();
        ForEachVertex(subject, clip, [&spread, c, least, scale, last](uint32_t, const QlPoint2D& v) {
            const double f = (v.y - least) * scale;
            spread = spread && f >= 0;   // not where a value is not a number
            ++c[size_t(uint32_t(f >= 0 ? std::min(f, last) : 0.0)) + 1];
        });
        if (spread) {
            uint32_t largest = 0;
            for (size_t k = 1; k <= buckets; ++k) {
                largest = std::max(largest, count[k]);
                count[k] += count[k - 1];
            }
            SortedY* out = sorted.data();
            ForEachVertex(subject, clip, [out, c, least, scale, last](uint32_t i, const QlPoint2D& v) {
                const size_t k = uint32_t(std::min((v.y - least) * scale, last));
                out[c[k]++] = SortedY{v.y, i};
            });
            // count[k] now ends bucket k. The values are finite: their
            // keys differ where they do but for zeros of both signs.
            auto finiteBefore = [&before](const SortedY& a, const SortedY& b) {
                return a.y < b.y || (a.y == b.y && before(a, b));
            };
            if (largest > 32) {
                size_t from = 0;
                for (size_t k = 0; k < buckets; ++k) {
                    const size_t to = count[k];
                    if (to - from > 32)
                        std::sort(sorted.begin() + std::ptrdiff_t(from), sorted.begin() + std::ptrdiff_t(to),
                                  finiteBefore);
                    from = to;
                }
            }
            for (size_t i = 1; i < n; ++i) {
                if (!finiteBefore(sorted[i], sorted[i - 1]))
                    continue;
                const SortedY v = sorted[i];
                size_t j = i;
                for (; j > 0 && finiteBefore(v, sorted[j - 1]); --j)
                    sorted[j] = sorted[j - 1];
                sorted[j] = v;
            }
            return;
        }
    }
    std::vector<double>& ys = s.ys;
    ys.resize(n);
    ForEachVertex(subject, clip, [&ys](uint32_t i, const QlPoint2D& v) { ys[i] = v.y; });
    if (n < 256) {
        for (size_t i = 0; i < n; ++i)
            sorted[i] = SortedY{ys[i], uint32_t(i)};
        std::sort(sorted.begin(), sorted.end(), before);
        return;
    }
    std::vector<uint64_t>& keys = s.keys;
    keys.resize(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = SortKey(ys[i]);
    const int Bits = 11, Buckets = 1 << Bits, Passes = 3;
    std::vector<uint64_t>& a = s.radixA;
    std::vector<uint64_t>& b = s.radixB;
    a.resize(n);
    b.resize(n);
    uint32_t count[Passes][Buckets] = {};
    for (size_t i = 0; i < n; ++i) {
        a[i] = (keys[i] & 0xFFFFFFFF00000000ull) | i;
        for (int p = 0; p < Passes; ++p)
            ++count[p][(a[i] >> (32 + p * Bits)) & (Buckets - 1)];
    }
    for (int p = 0; p < Passes; ++p) {
        uint32_t* c = count[p];
        const int shift = 32 + p * Bits;
        if (c[(a[0] >> shift) & (Buckets - 1)] == n)
            continue;
        uint32_t sum = 0;
        for (int k = 0; k < Buckets; ++k) {
            const uint32_t m = c[k];
            c[k] = sum;
            sum += m;
        }
        for (size_t i = 0; i < n; ++i)
            b[c[(a[i] >> shift) & (Buckets - 1)]++] = a[i];
        a.swap(b);
    }
    std::vector<uint32_t>& order = s.order;
    order.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t id = uint32_t(a[i]);
        const uint64_t key = keys[id];
        size_t j = i;
        for (; j > 0 && keys[order[j - 1]] > key; --j)
            order[j] = order[j - 1];
        order[j] = id;
    }
    for (size_t i = 0; i < n; ++i)
        sorted[i] = SortedY{ys[order[i]], order[i]};
}

// What an edge going on through a boundary adds to the result: nothing, a
// vertex of a left or of a right side (where it passes a vertex of its own).
enum { QuietNone = 0, QuietLeft = 1, QuietRight = 2 };

// The side by the edge's type t, the insides before it, bc and bs, and
// after it, lc and ls: the edge contributes where the other input is inside
// (intersection, difference), outside (union) or always (exclusive-or), and
// adds where the inside below it (br) differs from the inside beside it (bl).
// Of holds the sides of even-odd inputs at t + 2 bc + 4 bs.
template <int Op>
struct QuietSide {
    static constexpr int Side(int t, int bc, int bs, int lc, int ls)
    {
        int contributing = 0, br = 0, bl = 0;
        if (Op == QlGeneralPolygonClip::OpIntersection) {   // and difference
            contributing = t == CLIP ? bs : bc;
            br = bc && bs;
            bl = lc && ls;
        } else if (Op == QlGeneralPolygonClip::OpXor) {
            contributing = 1;
            br = bc ^ bs;
            bl = lc ^ ls;
        } else {
            contributing = t == CLIP ? !bs : !bc;
            br = bc || bs;
            bl = lc || ls;
        }
        return !contributing || br == bl ? QuietNone : bl ? QuietLeft : QuietRight;
    }
    static constexpr int Side(int t, int bc, int bs) { return Side(t, bc, bs, bc ^ (t == CLIP), bs ^ (t == SUBJ)); }
    static constexpr signed char Of[8] = {
        Side(0, 0, 0), Side(1, 0, 0), Side(0, 1, 0), Side(1, 1, 0),
        Side(0, 0, 1), Side(1, 0, 1), Side(0, 1, 1), Side(1, 1, 1),
    };
};

// One clipping run over the thread's working arrays.
class ClipRun {
public:
    // nonzero: the subject's inside is where its winding number is not zero,
    // every contour counted the way round that makes its area positive
    // (else where the number of its contours round a point is odd).
    explicit ClipRun(int op, bool nonzero = false) : m_op(op), m_nonzero(nonzero), m_s(Scratch()) { m_s.Clear(); }
    ~ClipRun() { m_s.Trim(); }
    ClipRun(const ClipRun&) = delete;
    ClipRun& operator=(const ClipRun&) = delete;

    // False when the input proves inconsistent.
    bool Run(Taggpc_polygon* subject, Taggpc_polygon* clip);

    // The result contours, in result order.
    int ContourCount() const { return int(m_counts.size()); }
    int VertexCount() const { return int(m_result.size()); }
    int Count(int c) const { return m_counts[size_t(c)]; }
    int Hole(int c) const { return m_holes[size_t(c)]; }
    // Writes every vertex of the result, contour after contour; closed adds
    // each contour's first vertex again after its last.
    void Write(QlPoint2D* out, bool closed) const;

private:
    void Snap(Taggpc_polygon* subject, Taggpc_polygon* clip);
    void BuildBounds(Taggpc_polygon* subject, Taggpc_polygon* clip);
    void AddEdgeToAet(Edge* edge);
    // A vertex of the result's contours, linked to next; its index.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    inline int NewVertex(double x, double y, int next);
    int AddLocalMin(Edge* edge, double x, double y);
    // Called where an edge passes a vertex of the result: inline.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    inline void AddLeft(int p, double x, double y);
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    inline void AddRight(int p, double x, double y);
    void MergeLeft(int p, int q);
    void MergeRight(int p, int q);
    void BuildIntersectionTable(double dy);
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    inline void Advance(Edge* edge);
    // The edge's x at y, from its nearer end: a far end would cost the
    // digits that its distance takes.
    double XAt(const Edge* edge, double y) const
    {
        // Both are formed and one chosen, without a branch.
        const double below = y - edge->botY;
        const double fromBottom = edge->botX + edge->dx * below;
        const double fromTop = edge->topX + edge->dx * (y - edge->topY);
        return Choose(below <= edge->topY - y, fromBottom, fromTop);
    }
    int Root(int p);
    void FinishContours();
    bool Spike(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c) const;
    // b's bundle follows a in the table.
    static bool Neighbours(const Edge* a, const Edge* b);
    // Two edges going on from one x run together through the beam above: of
    // alike slopes, and as close at its top as that end's magnitude allows
    // (edges from a far shared vertex part where they come near the origin).
    bool Coincident(const Edge* a, const Edge* b, int beam) const;
    // The boundary at a beam's bottom: bounds entering, bundles, every edge
    // classified; false for inconsistent input.
    bool Boundary(int beam, double yb, size_t& lmt, int* parity);
    // The boundary for one operation and kind of subject.
    template <int Op, bool Nonzero>
    bool BoundaryAs(int beam, double yb, size_t& lmt, int* parity);
    // The boundary where every edge only goes on, with the preparation of
    // the next boundary: every edge gets its xt (and keeps this beam's xb and
    // dx for the crossings), moves on to the top of the beam, and the next
    // boundary's need of the full classification is found. inOrder tells
    // whether the edges stay in order through the beam; where they do not,
    // CrossBeam takes the crossings.
    // Quiet boundaries from beam on, while the next one is quiet too; beam
    // becomes the last one taken.
    bool QuietRun(int& beam, size_t lmt, int* parity, bool& inOrder, bool& maximumHere, bool& coincident);
    // The run for one operation and kind of subject, its state in locals.
    template <int Op, bool Nonzero>
    bool QuietRunAs(int& beam, size_t lmt, int* parity, bool& inOrder, bool& maximumHere, bool& coincident);
    // The edge's lo and hi.
    static void Span(Edge* e)
    {
        const double finite = e->dx - e->dx;   // 0 where the slope is a number (and so are the ends)
        e->lo = std::min(e->botX, e->topX) + finite;
        e->hi = std::max(e->botX, e->topX) + finite;
    }
    // The last y up to which the edges l and r = l->next (null for none),
    // as they run now from y0, stay farther apart than near with room for
    // the rounding of their x: up to there every beam leaves the two in
    // order and apart (-HUGE_VAL where that is not known). Both spans are
    // those of their edges as they run now.
    double Clearance(const Edge* l, const Edge* r, double y0) const
    {
        if (!r)
            return l->lo == l->lo ? DBL_MAX : -HUGE_VAL;
        if ((r->lo - l->hi) * (1 - 1e-12) > m_apart)
            return DBL_MAX;
        return Converging(l, r, y0);
    }
    // Clearance of two edges whose ends are not that far apart in x: from
    // their lines.
    double Converging(const Edge* l, const Edge* r, double y0) const;
    // The span and clearance of every edge of the table from y0 on; the
    // least clearance.
    double Clearances(double y0);
    // What skims keep from one beam to the next: the least clearance (it
    // only comes down: one that goes up counts from the next full pass),
    // the edge that moved on to the bottom of the beam where that is the
    // only one (single), whether an edge ends at its top.
    struct Skimming {
        double clearUntil = -HUGE_VAL;
        Edge* moved = nullptr;
        bool single = false;
        bool maximum = false;
    };
    // Quiet beams from beam (below the clearances) on, up to last, while
    // the next is below them too and no edge ends: only the edges that pass
    // a vertex are visited (every other edge's xb stays behind, at the
    // bottom of the beam where that was last known). The counts move on by
    // the deltas at every beam but the last; the last beam skimmed.
    template <bool Nonzero>
    int Skim(int beam, int last, Skimming& k, int* parity, int clipDelta, int subjDelta);
    // The vertex an edge going on adds at yb, at its xb.
    void Pass(const Edge* edge, double yb)
    {
        if (edge->quiet == QuietLeft)
            AddLeft(edge->outp[BELOW], edge->xb, yb);
        else if (edge->quiet == QuietRight)
            AddRight(edge->outp[BELOW], edge->xb, yb);
    }
    // The crossings of the beam above yb, in the table built for it.
    void TakeCrossings(double yb);
    // Neighbours at the next boundary that lie within EQ in x and dx.
    static bool Together(const Edge* last, const Edge* edge)
    {
        // Neighbours apart by more than either threshold of EQ allows are
        // told at once.
        return std::fabs(last->xb - edge->xb) <= 1e-9 * (std::fabs(last->xb) + std::fabs(edge->xb)) + 1e-11 &&
               EQ(last->xb, edge->xb) && EQ(last->dx, edge->dx);
    }

    // The count c of input t after d more: a winding number of the nonzero
    // subject, else a parity.
    int Add(int t, int c, int d) const { return t == SUBJ && m_nonzero ? c + d : c ^ d; }
    int Less(int t, int c, int d) const { return t == SUBJ && m_nonzero ? c - d : c ^ d; }
    // Whether count c of input t is inside it.
    int In(int t, int c) const { return t == SUBJ && m_nonzero ? c != 0 : c; }

    int m_op;
    bool m_nonzero;
    ClipScratch& m_s;
    std::vector<int>& m_beamOf = m_s.beamOf;      // the beam of every vertex of the contributing contours
    std::vector<double>& m_sx = m_s.sx;           // their x where some are snapped
    bool m_snappedX = false;                      // whether some are, else x is the input's
    std::vector<double>& m_y = m_s.y;             // scanbeam values, ascending, distinct by EQ
    std::vector<Edge>& m_edges = m_s.edges;       // one per bound
    // By beam: the bound that passes its one vertex there (-1 none, -2
    // more than one vertex).
    std::vector<int>& m_owner = m_s.owner;
    std::vector<Edge*>& m_lmt = m_s.lmt;          // bounds by their bottom
    Edge* m_aet = nullptr;
    std::vector<Crossing>& m_it = m_s.it;
    std::vector<SortedEdge>& m_st = m_s.st;
    std::vector<OutVertex>& m_vertices = m_s.vertices;   // the first m_vertexCount are in use
    size_t m_vertexCount = 0;
    std::vector<OutPoly>& m_polys = m_s.polys;
    std::vector<QlPoint2D>& m_result = m_s.result;   // the result's vertices, contour after contour
    std::vector<int>& m_counts = m_s.counts;      // their vertex counts
    std::vector<int>& m_holes = m_s.holes;        // their hole flags
    std::vector<double>& m_areas = m_s.areas;     // their areas
    bool m_bundled = false;              // the last full boundary bundled edges
    double m_spike = 0;                  // how far from straight a spike may run
    double m_near = 0;                   // neighbours farther apart in x are not Together
    // Edges whose ends lie farther apart in x stay farther apart than near
    // all along, with room for the rounding of their x (within the extent).
    double m_apart = 0;
    double m_negligible = 0;             // the area below which a ring is dropped
};

int ClipRun::Root(int p)
{
    int r = p;
    while (m_polys[size_t(r)].proxy != r)
        r = m_polys[size_t(r)].proxy;
    while (m_polys[size_t(p)].proxy != r) {
        const int n = m_polys[size_t(p)].proxy;
        m_polys[size_t(p)].proxy = r;
        p = n;
    }
    return r;
}

void ClipRun::Snap(Taggpc_polygon* subject, Taggpc_polygon* clip)
{
    size_t n = 0;
    double extent = 0;
    for (Taggpc_polygon* p : {subject, clip})
        for (int c = 0; c < p->contourCount; ++c)
            n += size_t(std::max(p->contours[c].vertexCount, 0));
    m_beamOf.resize(n);
    m_snappedX = false;
    // The area of each input, ring by ring.
    double area[2] = {0, 0};
    double least = 1.7976931348623157e308, greatest = -1.7976931348623157e308;
    for (int side = 0; side < 2; ++side) {
        Taggpc_polygon* p = side == 0 ? subject : clip;
        for (int c = 0; c < p->contourCount; ++c) {
            const gpc_list& ct = p->contours[c];
            const int count = ct.vertexCount;
            if (count <= 0)
                continue;
            const QlPoint2D* vs = ct.vertices;
            const double ox = vs[0].x, oy = vs[0].y;
            auto reach = [&](const QlPoint2D& v) {
                extent = std::max(extent, std::max(std::fabs(v.x), std::fabs(v.y)));
                least = std::min(least, v.y);
                greatest = std::max(greatest, v.y);
            };
            // Each term is (v - o) x (w - o) of a vertex v and the next w.
            const double x0 = vs[0].x - ox, y0 = vs[0].y - oy;
            double vx = x0, vy = y0;
            double a = 0;
            for (int k = 0; k + 1 < count; ++k) {
                const double wx = vs[k + 1].x - ox, wy = vs[k + 1].y - oy;
                a += vx * wy - wx * vy;
                reach(vs[k]);
                vx = wx;
                vy = wy;
            }
            a += vx * y0 - x0 * vy;
            reach(vs[count - 1]);
            area[side] += std::fabs(a) * 0.5;
        }
    }
    SortedOrder(m_s, subject, clip, n, least, greatest);
    const SortedY* sorted = m_s.sorted.data();
    // Scanbeam values: the first of each run of values within EQ of it. The
    // vertices of one value that lie within EQ in x take the first x.
    std::vector<std::pair<double, uint32_t>>& group = m_s.group;
    m_y.resize(n);
    double* ys = m_y.data();
    int* beamOf = m_beamOf.data();
    // The x of the vertices sorted[k] to sorted[end - 1], of one value.
    auto snapX = [&](size_t k, size_t end) {
        if (!m_snappedX) {
            m_sx.resize(n);
            ForEachVertex(subject, clip, [this](uint32_t i, const QlPoint2D& v) { m_sx[i] = v.x; });
            m_snappedX = true;
        }
        group.clear();
        for (size_t j = k; j < end; ++j)
            group.emplace_back(m_sx[sorted[j].id], sorted[j].id);
        std::sort(group.begin(), group.end());
        double x = group[0].first;
        for (const auto& g : group) {
            if (NE(x, g.first))
                x = g.first;
            m_sx[g.second] = x;
        }
    };
    int beams = 0;
    double rep = 0;
    size_t first = 0;   // the first vertex of the beam
    for (size_t k = 0; k < n; ++k) {
        // A finite value more than 2e-9 above rep is beyond EQ of it
        // whatever their sizes.
        const double y = sorted[k].y;
        if (k == 0 || (y - rep > 2e-9 && y <= 1.7976931348623157e308) || !EQ(rep, y)) {
            if (k - first > 1)
                snapX(first, k);
            rep = y;
            first = k;
            ys[beams++] = rep;
        }
        beamOf[sorted[k].id] = beams - 1;
    }
    if (n - first > 1)
        snapX(first, n);
    m_y.resize(size_t(beams));
    // Spikes are collapsed within a hundred times the rounding of the inputs'
    // magnitude; rings whose area qlequal tells from nothing are dropped:
    // together at most 1e-10 of the smaller input's area (of the other one
    // where that has none), so that a far vertex of one input never makes a
    // part of the other negligible.
    m_spike = extent * 1e-14;
    m_near = 2.1e-9 * extent + 2e-11;
    m_apart = m_near * (1 + 1e-12) + 4e-14 * extent + 1e-300;
    const double smaller = area[0] > 0 && area[1] > 0 ? std::min(area[0], area[1]) : std::max(area[0], area[1]);
    m_negligible = 1e-10 * smaller;
}

void ClipRun::BuildBounds(Taggpc_polygon* subject, Taggpc_polygon* clip)
{
    // The vertices of every contour without consecutive repeats; of those, the
    // ones outside horizontal runs are kept. A contour whose neighbours all
    // lie in different beams (but for a closing repeat of the first vertex)
    // keeps every vertex where it is.
    if (m_s.keptX.size() < m_beamOf.size()) {
        m_s.keptX.resize(m_beamOf.size());
        m_s.keptBeam.resize(m_beamOf.size());
    }
    int kept = 0;
    size_t offset = 0;
    m_owner.assign(m_y.size(), -1);
    for (int type : {SUBJ, CLIP}) {
        Taggpc_polygon* p = type == SUBJ ? subject : clip;
        for (int c = 0; c < p->contourCount; ++c) {
            const int count = p->contours[c].vertexCount;
            if (count <= 0)
                continue;
            // The nonzero subject's contours count +1 round their inside:
            // a bound rising along the contour adds the sign of its area.
            int orient = 1;
            if (m_nonzero && type == SUBJ) {
                const QlPoint2D* vs = p->contours[c].vertices;
                double a = 0;
                for (int k = 0; k < count; ++k) {
                    const QlPoint2D& v = vs[k];
                    const QlPoint2D& w = vs[k + 1 < count ? k + 1 : 0];
                    a += (v.x - vs[0].x) * (w.y - vs[0].y) - (w.x - vs[0].x) * (v.y - vs[0].y);
                }
                orient = a < 0 ? -1 : 1;
            }
            const int* qb = m_beamOf.data() + offset;
            const double* qx = m_snappedX ? m_sx.data() + offset : &p->contours[c].vertices[0].x;
            const int qs = m_snappedX ? 1 : int(sizeof(QlPoint2D) / sizeof(double));
            offset += size_t(count);
            int m = count;
            if (m > 1 && qx[size_t(m - 1) * size_t(qs)] == qx[0] && qb[m - 1] == qb[0])
                --m;
            int repeats = m > 0 && qb[m - 1] == qb[0];
            for (int i = 0; i + 1 < m; ++i)
                repeats |= qb[i] == qb[i + 1];
            const bool plain = !repeats;
            const double* kx = qx;
            const int* kb = qb;
            int ks = qs, n = m;
            if (!plain) {
                if (m_s.dedup.size() < size_t(count))
                    m_s.dedup.resize(size_t(count));
                SnapVertex* v = m_s.dedup.data();
                int nv = 0;
                for (int i = 0; i < count; ++i) {
                    const SnapVertex q{qx[size_t(i) * size_t(qs)], qb[i]};
                    if (nv == 0 || v[nv - 1].x != q.x || v[nv - 1].beam != q.beam)
                        v[nv++] = q;
                }
                while (nv > 1 && v[nv - 1].x == v[0].x && v[nv - 1].beam == v[0].beam)
                    --nv;
                const int first = kept;
                double* outX = m_s.keptX.data();
                int* outBeam = m_s.keptBeam.data();
                int before = v[nv - 1].beam;
                for (int i = 0; i < nv; ++i) {
                    const int b = v[i].beam;
                    const int after = v[i + 1 == nv ? 0 : i + 1].beam;
                    if (before != b || after != b) {
                        outX[kept] = v[i].x;
                        outBeam[kept++] = b;
                    }
                    before = b;
                }
                kx = outX + first;
                kb = outBeam + first;
                ks = 1;
                n = kept - first;
            }
            if (n < 2)
                continue;
            // The position after i, step either way round the contour.
            auto after = [n](int i, int step) {
                return step > 0 ? (i + 1 == n ? 0 : i + 1) : (i == 0 ? n - 1 : i - 1);
            };
            auto bound = [&](int min, int step) {
                // The bound's vertices above its minimum are its own.
                const int index = int(m_edges.size());
                int edges = 1;
                for (int top = after(min, step);;) {
                    const int b = kb[top];
                    int& owner = m_owner[size_t(b)];
                    owner = owner == -1 ? index : -2;
                    top = after(top, step);
                    if (kb[top] <= b)
                        break;
                    ++edges;
                }
                Edge e{};
                e.xs = kx;
                e.beams = kb;
                e.xStride = ks;
                e.count = n;
                e.step = step;
                e.at = after(min, step);
                e.remaining = edges - 1;
                e.botX = e.xb = kx[size_t(min) * size_t(ks)];
                e.botBeam = kb[min];
                e.botY = m_y[size_t(e.botBeam)];
                e.topX = kx[size_t(e.at) * size_t(ks)];
                e.topBeam = kb[e.at];
                e.topY = m_y[size_t(e.topBeam)];
                e.dx = (e.topX - e.botX) / (e.topY - e.botY);
                e.type = static_cast<signed char>(type);
                e.dir = m_nonzero && type == SUBJ ? -step * orient : 1;
                e.outp[ABOVE] = e.outp[BELOW] = -1;
                e.bside[CLIP] = (m_op == QlGeneralPolygonClip::OpDifference) ? RIGHT : LEFT;
                e.bside[SUBJ] = LEFT;
                m_edges.push_back(e);
            };
            auto minimum = [&](int min, int below, int b, int above) {
                if (above > b)
                    bound(min, +1);
                if (below > b)
                    bound(min, -1);
            };
            for (int min = 0, below = kb[n - 1]; min + 1 < n; ++min) {
                const int b = kb[min], above = kb[min + 1];
                if (below >= b && above >= b)
                    minimum(min, below, b, above);
                below = b;
            }
            if (kb[n - 2] >= kb[n - 1] && kb[0] >= kb[n - 1])
                minimum(n - 1, kb[n - 2], kb[n - 1], kb[0]);
        }
    }
    // The minima table: bounds by their bottom's beam, then x, then dx.
    m_lmt.resize(m_edges.size());
    for (size_t i = 0; i < m_edges.size(); ++i)
        m_lmt[i] = &m_edges[i];
    std::stable_sort(m_lmt.begin(), m_lmt.end(), [](const Edge* a, const Edge* b) {
        if (a->botBeam != b->botBeam)
            return a->botBeam < b->botBeam;
        if (a->botX != b->botX)
            return a->botX < b->botX;
        return a->dx < b->dx;
    });
}

inline void ClipRun::Advance(Edge* e)
{
    e->botX = e->topX;
    e->botY = e->topY;
    e->botBeam = e->topBeam;
    e->xb = e->botX;
    e->at += e->step;
    if (e->at < 0)
        e->at += e->count;
    else if (e->at >= e->count)
        e->at -= e->count;
    e->topX = e->xs[size_t(e->at) * size_t(e->xStride)];
    e->topBeam = e->beams[e->at];
    e->topY = m_y[size_t(e->topBeam)];
    e->dx = (e->topX - e->botX) / (e->topY - e->botY);
    --e->remaining;
}

void ClipRun::AddEdgeToAet(Edge* edge)
{
    Edge* prev = nullptr;
    Edge* cur = m_aet;
    while (cur) {
        if (LT(edge->xb, cur->xb))
            break;
        if (EQ(edge->xb, cur->xb)) {
            if (LT(edge->dx, cur->dx))
                break;
            if (EQ(edge->dx, cur->dx) && cur->prev && cur->prev->type == edge->type)
                break;
        }
        prev = cur;
        cur = cur->next;
    }
    edge->prev = prev;
    edge->next = cur;
    if (cur)
        cur->prev = edge;
    if (prev)
        prev->next = edge;
    else
        m_aet = edge;
}

inline int ClipRun::NewVertex(double x, double y, int next)
{
    if (m_vertexCount == m_vertices.size())
        m_vertices.resize(2 * m_vertices.size() + 1024);
    m_vertices[m_vertexCount] = OutVertex{x, y, next};
    return int(m_vertexCount++);
}

int ClipRun::AddLocalMin(Edge* edge, double x, double y)
{
    const int v = NewVertex(x, y, -1);
    const int p = int(m_polys.size());
    m_polys.push_back(OutPoly{{v, v}, 0, p});
    edge->outp[ABOVE] = p;
    return p;
}

inline void ClipRun::AddLeft(int p, double x, double y)
{
    OutPoly& r = m_polys[size_t(Root(p))];
    r.v[LEFT] = NewVertex(x, y, r.v[LEFT]);
}

inline void ClipRun::AddRight(int p, double x, double y)
{
    OutPoly& r = m_polys[size_t(Root(p))];
    const int v = NewVertex(x, y, -1);
    m_vertices[size_t(r.v[RIGHT])].next = v;
    r.v[RIGHT] = v;
}

void ClipRun::MergeLeft(int p, int q)
{
    const int rp = Root(p), rq = Root(q);
    m_polys[size_t(rq)].hole = 1;
    if (rp != rq) {
        m_vertices[size_t(m_polys[size_t(rp)].v[RIGHT])].next = m_polys[size_t(rq)].v[LEFT];
        m_polys[size_t(rq)].v[LEFT] = m_polys[size_t(rp)].v[LEFT];
        m_polys[size_t(rp)].proxy = rq;
    }
}

void ClipRun::MergeRight(int p, int q)
{
    const int rp = Root(p), rq = Root(q);
    m_polys[size_t(rq)].hole = 0;
    if (rp != rq) {
        m_vertices[size_t(m_polys[size_t(rq)].v[RIGHT])].next = m_polys[size_t(rp)].v[LEFT];
        m_polys[size_t(rq)].v[RIGHT] = m_polys[size_t(rp)].v[RIGHT];
        m_polys[size_t(rp)].proxy = rq;
    }
}

void ClipRun::BuildIntersectionTable(double dy)
{
    m_it.clear();
    m_st.clear();
    SortedEdge* st = nullptr;
    for (Edge* edge = m_aet; edge; edge = edge->next) {
        if (!(edge->bstate[ABOVE] == BUNDLE_HEAD || edge->bundle[ABOVE][CLIP] || edge->bundle[ABOVE][SUBJ]))
            continue;
        SortedEdge** s = &st;
        while (*s) {
            const double den = ((*s)->xt - (*s)->xb) - (edge->xt - edge->cxb);
            if (edge->xt >= (*s)->xt || edge->cdx == (*s)->dx || std::fabs(den) <= CrossingThreshold)
                break;
            // Edges that swap places in this beam cross in it: a nearly
            // parallel pair may put the crossing of its lines far outside.
            const double r = std::min(1.0, std::max(0.0, (edge->cxb - (*s)->xb) / den));
            m_it.push_back(Crossing{{(*s)->edge, edge}, (*s)->xb + r * ((*s)->xt - (*s)->xb), r * dy});
            s = &(*s)->prev;
        }
        // The table is reserved for every bound, so the entries stay in place.
        m_st.push_back(SortedEdge{edge, edge->cxb, edge->xt, edge->cdx, *s});
        *s = &m_st.back();
    }
    // Crossings in ascending y, the found order kept among equals.
    for (size_t i = 1; i < m_it.size(); ++i) {
        const Crossing c = m_it[i];
        size_t j = i;
        for (; j > 0 && c.y < m_it[j - 1].y; --j)
            m_it[j] = m_it[j - 1];
        m_it[j] = c;
    }
}

bool ClipRun::Boundary(int beam, double yb, size_t& lmt, int* parity)
{
    switch (m_op) {
    case QlGeneralPolygonClip::OpDifference:
        return m_nonzero ? BoundaryAs<QlGeneralPolygonClip::OpDifference, true>(beam, yb, lmt, parity)
                         : BoundaryAs<QlGeneralPolygonClip::OpDifference, false>(beam, yb, lmt, parity);
    case QlGeneralPolygonClip::OpIntersection:
        return m_nonzero ? BoundaryAs<QlGeneralPolygonClip::OpIntersection, true>(beam, yb, lmt, parity)
                         : BoundaryAs<QlGeneralPolygonClip::OpIntersection, false>(beam, yb, lmt, parity);
    case QlGeneralPolygonClip::OpXor:
        return m_nonzero ? BoundaryAs<QlGeneralPolygonClip::OpXor, true>(beam, yb, lmt, parity)
                         : BoundaryAs<QlGeneralPolygonClip::OpXor, false>(beam, yb, lmt, parity);
    default:
        return m_nonzero ? BoundaryAs<QlGeneralPolygonClip::OpUnion, true>(beam, yb, lmt, parity)
                         : BoundaryAs<QlGeneralPolygonClip::OpUnion, false>(beam, yb, lmt, parity);
    }
}

template <int Op, bool Nonzero>
bool ClipRun::BoundaryAs(int beam, double yb, size_t& lmt, int* parity)
{
    // The counts of an input after d more, and whether a count is inside.
    auto Add = [](int t, int c, int d) { return t == SUBJ && Nonzero ? c + d : c ^ d; };
    auto In = [](int t, int c) { return t == SUBJ && Nonzero ? c != 0 : c; };
    // Bounds starting here enter the table.
    for (; lmt < m_lmt.size() && m_lmt[lmt]->botBeam == beam; ++lmt)
        AddEdgeToAet(m_lmt[lmt]);
    m_bundled = false;
    if (!m_aet)
        return true;

    // Bundle coincident edges above the boundary.
    Edge* e0 = m_aet;
    m_aet->bundle[ABOVE][m_aet->type] = m_aet->topBeam != beam ? m_aet->dir : 0;
    m_aet->bundle[ABOVE][!m_aet->type] = 0;
    m_aet->bstate[ABOVE] = UNBUNDLED;
    for (Edge* ne = m_aet->next; ne; ne = ne->next) {
        ne->bundle[ABOVE][ne->type] = ne->topBeam != beam ? ne->dir : 0;
        ne->bundle[ABOVE][!ne->type] = 0;
        ne->bstate[ABOVE] = UNBUNDLED;
        if (ne->topBeam != beam) {
            if (e0->topBeam != beam && Coincident(e0, ne, beam)) {
                ne->bundle[ABOVE][ne->type] =
                    Add(ne->type, ne->bundle[ABOVE][ne->type], e0->bundle[ABOVE][ne->type]);
                ne->bundle[ABOVE][!ne->type] = e0->bundle[ABOVE][!ne->type];
                ne->bstate[ABOVE] = BUNDLE_HEAD;
                e0->bundle[ABOVE][CLIP] = 0;
                e0->bundle[ABOVE][SUBJ] = 0;
                e0->bstate[ABOVE] = BUNDLE_TAIL;
                m_bundled = true;
            }
            e0 = ne;
        }
    }

    // The counts just below the boundary left of the edge; parity holds
    // them just above. They differ beside horizontal edges.
    int under[2] = {parity[CLIP], parity[SUBJ]};
    int cf = -1;
    double px = -1.7976931348623157e308;
    bool failed = false;

    for (Edge* edge = m_aet; edge && !failed; edge = edge->next) {
        int exists[2];
        exists[CLIP] = (edge->bundle[ABOVE][CLIP] != 0) + ((edge->bundle[BELOW][CLIP] != 0) << 1);
        exists[SUBJ] = (edge->bundle[ABOVE][SUBJ] != 0) + ((edge->bundle[BELOW][SUBJ] != 0) << 1);
        if (!exists[CLIP] && !exists[SUBJ])
            continue;

        edge->bside[CLIP] = parity[CLIP];
        edge->bside[SUBJ] = parity[SUBJ];

        const int bc = In(CLIP, parity[CLIP]), bs = In(SUBJ, parity[SUBJ]);
        const int lc = In(CLIP, Add(CLIP, parity[CLIP], edge->bundle[ABOVE][CLIP]));
        const int ls = In(SUBJ, Add(SUBJ, parity[SUBJ], edge->bundle[ABOVE][SUBJ]));
        const int tc = In(CLIP, under[CLIP]), ts = In(SUBJ, under[SUBJ]);
        const int tlc = In(CLIP, Add(CLIP, under[CLIP], edge->bundle[BELOW][CLIP]));
        const int tls = In(SUBJ, Add(SUBJ, under[SUBJ], edge->bundle[BELOW][SUBJ]));
        // A horizontal edge of the input beside: inside above and below differ.
        const int hc = bc != tc, hs = bs != ts;
        int contributing = 0, br = 0, bl = 0, tr = 0, tl = 0;
        switch (Op) {
        case QlGeneralPolygonClip::OpDifference:
        case QlGeneralPolygonClip::OpIntersection:
            contributing = (exists[CLIP] && (bs || hs)) || (exists[SUBJ] && (bc || hc)) ||
                           (exists[CLIP] && exists[SUBJ] && bc == bs);
            br = bc && bs;
            bl = lc && ls;
            tr = tc && ts;
            tl = tlc && tls;
            break;
        case QlGeneralPolygonClip::OpXor:
            contributing = exists[CLIP] || exists[SUBJ];
            br = bc ^ bs;
            bl = lc ^ ls;
            tr = tc ^ ts;
            tl = tlc ^ tls;
            break;
        default:
            contributing = (exists[CLIP] && (!bs || hs)) || (exists[SUBJ] && (!bc || hc)) ||
                           (exists[CLIP] && exists[SUBJ] && bc == bs);
            br = bc || bs;
            bl = lc || ls;
            tr = tc || ts;
            tl = tlc || tls;
            break;
        }

        for (int t : {CLIP, SUBJ}) {
            parity[t] = Add(t, parity[t], edge->bundle[ABOVE][t]);
            under[t] = Add(t, under[t], edge->bundle[BELOW][t]);
        }

        if (!contributing)
            continue;
        const int vclass = tr + (tl << 1) + (br << 2) + (bl << 3);
        const double xb = edge->xb;
        const int below = edge->outp[BELOW];
        switch (vclass) {
        case EMN:
        case IMN:
            cf = AddLocalMin(edge, xb, yb);
            px = xb;
            break;
        case ERI:
            if (cf < 0) { failed = true; break; }
            if (xb != px) { AddRight(cf, xb, yb); px = xb; }
            edge->outp[ABOVE] = cf;
            cf = -1;
            break;
        case ELI:
            if (below < 0) { failed = true; break; }
            AddLeft(below, xb, yb);
            px = xb;
            cf = below;
            break;
        case EMX:
            if (cf < 0 || below < 0) { failed = true; break; }
            if (xb != px) { AddLeft(cf, xb, yb); px = xb; }
            MergeRight(cf, below);
            cf = -1;
            break;
        case ILI:
            if (cf < 0) { failed = true; break; }
            if (xb != px) { AddLeft(cf, xb, yb); px = xb; }
            edge->outp[ABOVE] = cf;
            cf = -1;
            break;
        case IRI:
            if (below < 0) { failed = true; break; }
            AddRight(below, xb, yb);
            px = xb;
            cf = below;
            edge->outp[BELOW] = -1;
            break;
        case IMX:
            if (cf < 0 || below < 0) { failed = true; break; }
            if (xb != px) { AddRight(cf, xb, yb); px = xb; }
            MergeLeft(cf, below);
            cf = -1;
            edge->outp[BELOW] = -1;
            break;
        case IMM:
            if (cf < 0 || below < 0) { failed = true; break; }
            if (xb != px) { AddRight(cf, xb, yb); px = xb; }
            MergeLeft(cf, below);
            edge->outp[BELOW] = -1;
            cf = AddLocalMin(edge, xb, yb);
            break;
        case EMM:
            if (cf < 0 || below < 0) { failed = true; break; }
            if (xb != px) { AddLeft(cf, xb, yb); px = xb; }
            MergeRight(cf, below);
            edge->outp[BELOW] = -1;
            cf = AddLocalMin(edge, xb, yb);
            break;
        case LED:
            if (below < 0) { failed = true; break; }
            if (edge->botBeam == beam)
                AddLeft(below, xb, yb);
            edge->outp[ABOVE] = below;
            px = xb;
            break;
        case RED:
            if (below < 0) { failed = true; break; }
            if (edge->botBeam == beam)
                AddRight(below, xb, yb);
            edge->outp[ABOVE] = below;
            px = xb;
            break;
        default:
            break;
        }
    }
    return !failed;
}

bool ClipRun::QuietRun(int& beam, size_t lmt, int* parity, bool& inOrder, bool& maximumHere, bool& coincident)
{
    switch (m_op) {
    case QlGeneralPolygonClip::OpDifference:
    case QlGeneralPolygonClip::OpIntersection:
        return m_nonzero ? QuietRunAs<QlGeneralPolygonClip::OpIntersection, true>(beam, lmt, parity, inOrder,
                                                                                   maximumHere, coincident)
                         : QuietRunAs<QlGeneralPolygonClip::OpIntersection, false>(beam, lmt, parity, inOrder,
                                                                                    maximumHere, coincident);
    case QlGeneralPolygonClip::OpXor:
        return m_nonzero
                   ? QuietRunAs<QlGeneralPolygonClip::OpXor, true>(beam, lmt, parity, inOrder, maximumHere, coincident)
                   : QuietRunAs<QlGeneralPolygonClip::OpXor, false>(beam, lmt, parity, inOrder, maximumHere,
                                                                     coincident);
    default:
        return m_nonzero
                   ? QuietRunAs<QlGeneralPolygonClip::OpUnion, true>(beam, lmt, parity, inOrder, maximumHere, coincident)
                   : QuietRunAs<QlGeneralPolygonClip::OpUnion, false>(beam, lmt, parity, inOrder, maximumHere,
                                                                       coincident);
    }
}

template <int Op, bool Nonzero>
bool ClipRun::QuietRunAs(int& beam, size_t lmt, int* parity, bool& inOrder, bool& maximumHere, bool& coincident)
{
    // The counts of an input after d more: a winding number of the nonzero
    // subject, else a parity.
    auto add = [](int t, int c, int d) { return t == SUBJ && Nonzero ? c + d : c ^ d; };
    auto in = [](int t, int c) { return t == SUBJ && Nonzero ? c != 0 : c; };
    const int entries = int(m_y.size());
    const double* ys = m_y.data();
    const double near = m_near;
    // The next boundary where a bound starts.
    const int nextStart = lmt < m_lmt.size() ? m_lmt[lmt]->botBeam : entries;
    bool order = inOrder, maximum = false, together = false;
    // Every edge gets its xt (and keeps this beam's xb and dx for the
    // crossings), moves on to the top of the beam, and the next boundary's
    // need of the full classification is found. What an edge adds, its
    // output and the counts it passes stay through the run: the first beam
    // finds them, the others only add the vertices that edges pass. An
    // edge's xt is its top where it ends at yt, else XAt's: which end is
    // nearer changes once along an edge, so the branches mostly go as they
    // went a beam before.
    const auto xtOf = [](const Edge* edge, bool topHere, double yt) {
        if (topHere)
            return edge->topX;
        const double below = yt - edge->botY;
        if (below <= edge->topY - yt)
            return edge->botX + edge->dx * below;
        return edge->topX + edge->dx * (yt - edge->topY);
    };
    int clipDelta = 0, subjDelta = 0;
    // One beam (the first of the run finds what each edge adds); false for
    // inconsistent input. Neighbours that come within near of each other
    // are told whether they run together once every edge has moved on (an
    // edge's xb is then its xt).
    auto pass = [&](auto firstTag) {
        constexpr bool first = decltype(firstTag)::value;
        const double yb = ys[size_t(beam)], yt = ys[size_t(beam) + 1];
        double lastXt = -1.7976931348623157e308;
        bool close = false;
        maximum = false;
        for (Edge* edge = m_aet; edge; edge = edge->next) {
            const bool topHere = edge->topBeam == beam + 1;
            const double xt = xtOf(edge, topHere, yt);
            edge->xt = xt;
            order &= xt >= lastXt;
            close |= std::fabs(lastXt - xt) <= near;
            lastXt = xt;
            if (first) {
                // The class of an edge going on follows from its type and
                // the counts before it, which its bundle sides hold.
                const int t = edge->type;
                clipDelta = add(CLIP, clipDelta, t == CLIP ? edge->dir : 0);
                subjDelta = add(SUBJ, subjDelta, t == SUBJ ? edge->dir : 0);
                int side;
                if (Nonzero) {
                    const int c = edge->bside[CLIP], s = edge->bside[SUBJ];
                    const int dc = t == CLIP ? edge->dir : 0, ds = t == SUBJ ? edge->dir : 0;
                    side = QuietSide<Op>::Side(t, in(CLIP, c), in(SUBJ, s), in(CLIP, add(CLIP, c, dc)),
                                               in(SUBJ, add(SUBJ, s, ds)));
                } else {
                    side = QuietSide<Op>::Of[t + (edge->bside[CLIP] << 1) + (edge->bside[SUBJ] << 2)];
                }
                if (side != QuietNone && edge->outp[BELOW] < 0)
                    return false;
                edge->quiet = static_cast<signed char>(side);
                // The next boundary: its bundles and their states are this
                // one's, as nothing is bundled.
                if (side == QuietNone)
                    edge->outp[BELOW] = -1;
                edge->outp[ABOVE] = -1;
            }
            if (edge->botBeam == beam && edge->quiet != QuietNone) {
                if (edge->quiet == QuietLeft)
                    AddLeft(edge->outp[BELOW], edge->xb, yb);
                else
                    AddRight(edge->outp[BELOW], edge->xb, yb);
            }
            if (topHere && edge->remaining > 0) {
                // The crossings of this beam, if any, need its edge here.
                edge->cxb = edge->xb;
                edge->cdx = edge->dx;
                Advance(edge);
            } else {
                edge->xb = xt;
                maximum = maximum || topHere;
            }
        }
        together = false;
        if (close) {
            const Edge* last = nullptr;
            for (Edge* edge = m_aet; edge; edge = edge->next) {
                together = together || (last && std::fabs(last->xb - edge->xb) <= near && Together(last, edge));
                last = edge;
            }
        }
        return true;
    };
    // Beams below the clearances of all edges are skimmed (Skim).
    Skimming skimming;
    const int lastBeam = std::min(entries - 2, nextStart - 1);
    // The xb of every edge at the bottom of beam b, after skims (an edge
    // starting or ending there has it).
    auto catchUp = [&](int b) {
        const double y = ys[size_t(b)];
        for (Edge* edge = m_aet; edge; edge = edge->next)
            if (edge->botBeam != b && edge->topBeam != b)
                edge->xb = XAt(edge, y);
    };
    const bool ok = pass(std::true_type{});
    bool skimmed = false;   // the last beam was skimmed
    bool cleared = false;   // the clearances hold from the last beam on
    while (ok) {
        parity[CLIP] = add(CLIP, parity[CLIP], clipDelta);
        parity[SUBJ] = add(SUBJ, parity[SUBJ], subjDelta);
        // The next boundary is quiet too where no bound starts there and
        // the table stays in order with none ending or running together.
        if (!order || maximum || together || beam + 2 >= entries || nextStart == beam + 1)
            break;
        ++beam;
        if (!cleared) {
            skimming.clearUntil = Clearances(ys[size_t(beam)]);
            cleared = true;
        }
        if (ys[size_t(beam) + 1] <= skimming.clearUntil) {
            beam = Skim<Nonzero>(beam, lastBeam, skimming, parity, clipDelta, subjDelta);
            maximum = skimming.maximum;
            skimmed = true;
            continue;
        }
        if (skimmed)
            catchUp(beam);
        skimmed = false;
        cleared = false;
        skimming.single = false;
        pass(std::false_type{});
    }
    if (skimmed)
        catchUp(beam + 1);
    inOrder = order;
    maximumHere = maximum;
    coincident = together;
    return ok;
}

template <bool Nonzero>
int ClipRun::Skim(int beam, int last, Skimming& k, int* parity, int clipDelta, int subjDelta)
{
    const double* ys = m_y.data();
    Edge* edges = m_edges.data();
    const int* owners = m_owner.data();
    double clearUntil = k.clearUntil;
    Edge* moved = k.moved;
    bool single = k.single;
    bool maximum = false;
    int pc = parity[CLIP], ps = parity[SUBJ];
    // An edge reaching the top of the beam at yt moves on.
    auto move = [&](Edge* edge, double yt) {
        if (edge->remaining > 0) {
            Advance(edge);
            Span(edge);
            if (edge->prev) {
                edge->prev->clear = Clearance(edge->prev, edge, yt);
                clearUntil = std::min(clearUntil, edge->prev->clear);
            }
            edge->clear = Clearance(edge, edge->next, yt);
            clearUntil = std::min(clearUntil, edge->clear);
        } else {
            edge->xb = edge->topX;
            maximum = true;
        }
    };
    for (;; ++beam) {
        const double yb = ys[size_t(beam)], yt = ys[size_t(beam) + 1];
        // Where one edge moved on at the bottom, the one reaching the top is
        // the owner of its vertex.
        const int owner = owners[size_t(beam) + 1];
        Edge* edge = owner >= 0 ? edges + owner : nullptr;
        if (single && edge && edge->topBeam == beam + 1) {
            if (moved)
                Pass(moved, yb);
            move(edge, yt);
            moved = edge;
        } else {
            int count = 0;
            for (edge = m_aet; edge; edge = edge->next) {
                if (edge->botBeam == beam)
                    Pass(edge, yb);
                if (edge->topBeam == beam + 1) {
                    move(edge, yt);
                    moved = edge;
                    ++count;
                }
            }
            single = count == 1;
        }
        if (maximum || beam >= last || !(ys[size_t(beam) + 2] <= clearUntil))
            break;
        if (Nonzero) {
            ps += subjDelta;
            pc ^= clipDelta;
        } else {
            pc ^= clipDelta;
            ps ^= subjDelta;
        }
    }
    parity[CLIP] = pc;
    parity[SUBJ] = ps;
    k.clearUntil = clearUntil;
    k.moved = moved;
    k.single = single;
    k.maximum = maximum;
    return beam;
}

double ClipRun::Converging(const Edge* l, const Edge* r, double y0) const
{
    // The x of an edge at any y of its span is within error of the line
    // through its ends at its slope (whichever end XAt starts from).
    const double xl = XAt(l, y0), xr = XAt(r, y0);
    const double error = 1e-14 * (std::fabs(l->botX) + std::fabs(l->topX) + std::fabs(r->botX) + std::fabs(r->topX));
    const double closing = r->dx - l->dx;
    const double probe = xl + xr + error + closing;
    if (!(probe - probe == 0))
        return -HUGE_VAL;   // a value not finite
    const double gap = xr - xl;
    const double room = gap - m_near - 2 * error - 1e-12 * (std::fabs(gap) + m_near) - 1e-300;
    if (!(room > 0))
        return -HUGE_VAL;
    if (closing >= 0)
        return DBL_MAX;
    return (y0 + room / -closing * (1 - 1e-9)) - 1e-15 * std::fabs(y0);
}

double ClipRun::Clearances(double y0)
{
    for (Edge* edge = m_aet; edge; edge = edge->next)
        Span(edge);
    double least = DBL_MAX;
    for (Edge* edge = m_aet; edge; edge = edge->next) {
        edge->clear = Clearance(edge, edge->next, y0);
        least = std::min(least, edge->clear);
    }
    return least;
}

bool ClipRun::Coincident(const Edge* a, const Edge* b, int beam) const
{
    if (!EQ(a->xb, b->xb) || !EQ(a->dx, b->dx))
        return false;
    if (size_t(beam) + 1 >= m_y.size())
        return true;
    const double yb = m_y[size_t(beam)], yt = m_y[size_t(beam) + 1];
    const double xa = XAt(a, yt), xb = XAt(b, yt);
    const double bottom = std::max(std::fabs(a->xb), std::fabs(yb)), top = std::max(std::fabs(xa), std::fabs(yt));
    return std::fabs(xa - xb) <= 1e-8 * std::max(1.0, std::min(bottom, top));
}

bool ClipRun::Neighbours(const Edge* a, const Edge* b)
{
    const Edge* e = a->next;
    while (e && e != b && e->bstate[ABOVE] == BUNDLE_TAIL)
        e = e->next;
    return e == b;
}

void ClipRun::TakeCrossings(double yb)
{
    for (size_t done = 0; done < m_it.size(); ++done) {
        size_t next = done;
        while (next < m_it.size() && !Neighbours(m_it[next].ie[0], m_it[next].ie[1]))
            ++next;
        if (next < m_it.size() && next != done)
            std::rotate(m_it.begin() + std::ptrdiff_t(done), m_it.begin() + std::ptrdiff_t(next),
                        m_it.begin() + std::ptrdiff_t(next) + 1);
        const Crossing& ix = m_it[done];
        Edge* a = ix.ie[0];
        Edge* b = ix.ie[1];
        if ((a->bundle[ABOVE][CLIP] || a->bundle[ABOVE][SUBJ]) &&
            (b->bundle[ABOVE][CLIP] || b->bundle[ABOVE][SUBJ])) {
            const int p = a->outp[ABOVE];
            const int q = b->outp[ABOVE];
            const double x = ix.x;
            const double y = ix.y + yb;
            // The insides round the crossing by input: quad[t][0] between the
            // edges below it, [1] right of both, [2] left of both, [3]
            // between them above it.
            int quad[2][4];
            for (int t = 0; t < 2; ++t) {
                const int da = a->bundle[ABOVE][t], db = b->bundle[ABOVE][t];
                if (t == SUBJ && m_nonzero) {
                    const int w = a->bside[t];
                    quad[t][0] = In(t, w + da);
                    quad[t][1] = In(t, w + da + db);
                    quad[t][2] = In(t, w);
                    quad[t][3] = In(t, w + db);
                    if (!da && !db)
                        quad[t][0] = quad[t][1] = quad[t][2] = quad[t][3] = In(t, w) && In(t, b->bside[t]);
                } else {
                    quad[t][0] = (da && !a->bside[t]) || (db && b->bside[t]) ||
                              (!da && !db && a->bside[t] && b->bside[t]);
                    quad[t][1] = quad[t][0] ^ db;
                    quad[t][2] = quad[t][0] ^ da;
                    quad[t][3] = quad[t][1] ^ da;
                }
            }
            const int trc = quad[CLIP][0], trs = quad[SUBJ][0];
            const int tlc = quad[CLIP][1], tls = quad[SUBJ][1];
            const int brc = quad[CLIP][2], brs = quad[SUBJ][2];
            const int blc = quad[CLIP][3], bls = quad[SUBJ][3];
            int tr, tl, br, bl;
            switch (m_op) {
            case QlGeneralPolygonClip::OpDifference:
            case QlGeneralPolygonClip::OpIntersection:
                tr = trc && trs; tl = tlc && tls; br = brc && brs; bl = blc && bls;
                break;
            case QlGeneralPolygonClip::OpXor:
                tr = trc ^ trs; tl = tlc ^ tls; br = brc ^ brs; bl = blc ^ bls;
                break;
            default:
                tr = trc || trs; tl = tlc || tls; br = brc || brs; bl = blc || bls;
                break;
            }
            switch (tr + (tl << 1) + (br << 2) + (bl << 3)) {
            case EMN:
            case IMN:
                b->outp[ABOVE] = AddLocalMin(a, x, y);
                break;
            case ERI:
                if (p >= 0) { AddRight(p, x, y); b->outp[ABOVE] = p; a->outp[ABOVE] = -1; }
                break;
            case ELI:
                if (q >= 0) { AddLeft(q, x, y); a->outp[ABOVE] = q; b->outp[ABOVE] = -1; }
                break;
            case EMX:
                if (p >= 0 && q >= 0) { AddLeft(p, x, y); MergeRight(p, q); a->outp[ABOVE] = -1; b->outp[ABOVE] = -1; }
                break;
            case ILI:
                if (p >= 0) { AddLeft(p, x, y); b->outp[ABOVE] = p; a->outp[ABOVE] = -1; }
                break;
            case IRI:
                if (q >= 0) { AddRight(q, x, y); a->outp[ABOVE] = q; b->outp[ABOVE] = -1; }
                break;
            case IMX:
                if (p >= 0 && q >= 0) { AddRight(p, x, y); MergeLeft(p, q); a->outp[ABOVE] = -1; b->outp[ABOVE] = -1; }
                break;
            case IMM:
                if (p >= 0 && q >= 0) {
                    AddRight(p, x, y);
                    MergeLeft(p, q);
                    b->outp[ABOVE] = AddLocalMin(a, x, y);
                }
                break;
            case EMM:
                if (p >= 0 && q >= 0) {
                    AddLeft(p, x, y);
                    MergeRight(p, q);
                    b->outp[ABOVE] = AddLocalMin(a, x, y);
                }
                break;
            default:
                break;
            }
        }

        // The crossing exchanges the bundle sides and the places of the two bundles.
        for (int t : {CLIP, SUBJ}) {
            const int da = a->bundle[ABOVE][t];
            b->bside[t] = Less(t, b->bside[t], da);
            a->bside[t] = Add(t, a->bside[t], b->bundle[ABOVE][t]);
        }

        Edge* pe = a->prev;
        Edge* ne = b->next;
        if (!a->next)
            continue;   // not neighbours: inconsistent order, leave the table alone
        if (ne)
            ne->prev = a;
        if (a->bstate[ABOVE] == BUNDLE_HEAD) {
            while (pe) {
                pe = pe->prev;
                if (!pe || pe->bstate[ABOVE] != BUNDLE_TAIL)
                    break;
            }
        }
        if (!pe) {
            m_aet->prev = b;
            b->next = m_aet;
            m_aet = a->next;
        } else {
            pe->next->prev = b;
            b->next = pe->next;
            pe->next = a->next;
        }
        a->next->prev = pe;
        b->next->prev = b;
        a->next = ne;
    }
}


bool ClipRun::Run(Taggpc_polygon* subj, Taggpc_polygon* clip)
{
    Snap(subj, clip);
    BuildBounds(subj, clip);
    m_st.reserve(m_edges.size());
    if (m_vertices.size() < m_beamOf.size() + 16)
        m_vertices.resize(m_beamOf.size() + 16);

    int parity[2] = {LEFT, LEFT};
    if (m_op == QlGeneralPolygonClip::OpDifference)
        parity[CLIP] = RIGHT;

    const int entries = int(m_y.size());
    size_t lmt = 0;
    bool maximumHere = false;   // an edge without successor ends at the next boundary
    bool coincident = false;    // neighbours there lie within EQ in x and dx
    double yt = 0, dy = 0;
    for (int beam = 0; beam < entries; ++beam) {
        const double yb = m_y[size_t(beam)];
        if (beam + 1 < entries) {
            yt = m_y[size_t(beam) + 1];
            dy = yt - yb;
        }

        // A quiet boundary: no bound starts or ends here, nothing is bundled
        // and nothing crossed in the beam below; every edge just goes on (some
        // through a vertex of their bound) with the parities it had.
        const bool lmtHere = lmt < m_lmt.size() && m_lmt[lmt]->botBeam == beam;
        bool inOrder = true;
        if (m_aet && !lmtHere && !maximumHere && !coincident && !m_bundled && m_it.empty() && beam + 1 < entries) {
            if (!QuietRun(beam, lmt, parity, inOrder, maximumHere, coincident))
                return false;
            if (inOrder)
                continue;
            const double yb = m_y[size_t(beam)];
            const double dy = m_y[size_t(beam) + 1] - yb;
            // Crossings in the beam: the table as it was before the
            // preparation of the next boundary, which follows them. An edge
            // that did not move on has its x at yb from where it is.
            for (Edge* edge = m_aet; edge; edge = edge->next) {
                edge->outp[ABOVE] = edge->outp[BELOW];
                if (edge->botBeam != beam + 1) {
                    edge->cxb = edge->botBeam == beam ? edge->botX : XAt(edge, yb);
                    edge->cdx = edge->dx;
                }
            }
            BuildIntersectionTable(dy);
            TakeCrossings(yb);
            coincident = false;
            const Edge* last = nullptr;
            for (Edge* edge = m_aet; edge; edge = edge->next) {
                edge->outp[BELOW] = edge->outp[ABOVE];
                edge->outp[ABOVE] = -1;
                coincident = coincident || (last && Together(last, edge));
                last = edge;
            }
            continue;
        }
        {
            if (!Boundary(beam, yb, lmt, parity))
                return false;
            if (!m_aet)
                continue;
            // Edges ending at this boundary leave the table; the others get xt.
            double lastXt = -1.7976931348623157e308;
            for (Edge* edge = m_aet; edge; edge = edge->next) {
                if (edge->topBeam == beam) {
                    Edge* pe = edge->prev;
                    Edge* ne = edge->next;
                    if (pe)
                        pe->next = ne;
                    else
                        m_aet = ne;
                    if (ne)
                        ne->prev = pe;
                    if (edge->bstate[BELOW] == BUNDLE_HEAD && pe && pe->bstate[BELOW] == BUNDLE_TAIL) {
                        pe->outp[BELOW] = edge->outp[BELOW];
                        pe->bstate[BELOW] = UNBUNDLED;
                        if (pe->prev && pe->prev->bstate[BELOW] == BUNDLE_TAIL)
                            pe->bstate[BELOW] = BUNDLE_HEAD;
                    }
                } else {
                    edge->xt = edge->topBeam == beam + 1 ? edge->topX : XAt(edge, yt);
                    edge->cxb = edge->xb;
                    edge->cdx = edge->dx;
                    if (edge->bstate[ABOVE] == BUNDLE_HEAD || edge->bundle[ABOVE][CLIP] ||
                        edge->bundle[ABOVE][SUBJ]) {
                        inOrder = inOrder && edge->xt >= lastXt;
                        lastXt = edge->xt;
                    }
                }
            }
        }

        if (beam + 1 >= entries)
            break;

        // Scanbeam interior: crossings in ascending y, each taken when its two
        // edges are neighbours in the table (crossings at one point may come in
        // any order out of the rounding of their y). Edges still in order at
        // the top of the beam cross nothing.
        m_it.clear();
        if (!inOrder) {
            BuildIntersectionTable(dy);
            TakeCrossings(yb);
        }

        // Prepare the next beam: edges ending at yt give way to the next edge
        // of their bound, in place.
        // Whether the next boundary is quiet follows from here: a maximum, or
        // neighbours that it would bundle, need the full boundary.
        maximumHere = false;
        coincident = false;
        const Edge* last = nullptr;
        for (Edge* edge = m_aet; edge; edge = edge->next) {
            edge->outp[BELOW] = edge->outp[ABOVE];
            edge->bstate[BELOW] = edge->bstate[ABOVE];
            edge->bundle[BELOW][CLIP] = edge->bundle[ABOVE][CLIP];
            edge->bundle[BELOW][SUBJ] = edge->bundle[ABOVE][SUBJ];
            if (edge->topBeam == beam + 1) {
                if (edge->remaining > 0) {
                    Advance(edge);
                } else {
                    edge->xb = edge->xt;
                    maximumHere = true;
                }
            } else {
                edge->xb = edge->xt;
            }
            edge->outp[ABOVE] = -1;
            coincident = coincident || (last && Together(last, edge));
            last = edge;
        }
    }
    FinishContours();
    return true;
}

// b is the tip of a spike when the ring runs out to it and straight back:
// the turn reverses and c lies on the line from a to b.
bool ClipRun::Spike(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C) const
{
    const double ux = B.x - A.x, uy = B.y - A.y, vx = C.x - B.x, vy = C.y - B.y;
    if (ux * vx + uy * vy >= 0)
        return false;
    // Straight within rounding, and cutting off no more than a negligible ring
    // may hold (a long thin wedge is no spike however far it reaches).
    const double cross = std::fabs(ux * vy - uy * vx);
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    return cross <= m_spike * std::max(lu, lv) && cross <= 2 * m_negligible;
}

void ClipRun::FinishContours()
{
    // A contour is read into the top of the buffer from its last vertex
    // down, which puts it in output order, and finished at the bottom.
    std::vector<QlPoint2D>& buffer = m_s.loop;
    if (buffer.size() < m_vertexCount + 1)
        buffer.resize(m_vertexCount + 1);
    QlPoint2D* pts = buffer.data();
    const size_t top = buffer.size();
    auto same = [](const QlPoint2D& a, const QlPoint2D& b) { return a.x == b.x && a.y == b.y; };
    for (size_t i = m_polys.size(); i-- > 0;) {
        const int p = int(i);
        if (Root(p) != p)
            continue;
        // The contour in output order: the node's vertex list reversed, with
        // repeated vertices and there-and-back spikes collapsed.
        size_t start = top;
        for (int v = m_polys[i].v[LEFT]; v >= 0; v = m_vertices[size_t(v)].next) {
            pts[--start] = QlPoint2D(m_vertices[size_t(v)].x, m_vertices[size_t(v)].y);
            if (top - start > m_vertexCount)
                break;   // a cycle only inconsistent input could make
        }
        if (top - start < 3)
            continue;
        // Each vertex read is written at or below where it was.
        size_t n = 0;
        for (size_t k = start; k < top; ++k) {
            const QlPoint2D v = pts[k];
            if (n > 0 && same(pts[n - 1], v))
                continue;
            pts[n++] = v;
            while (n >= 3 && Spike(pts[n - 3], pts[n - 2], pts[n - 1])) {
                pts[n - 2] = pts[n - 1];
                --n;
                if (same(pts[n - 2], pts[n - 1]))
                    --n;
            }
        }
        // Across the ring's start and end: the ring is pts[b] to pts[e - 1].
        size_t b = 0, e = n;
        for (bool changed = true; changed && e - b >= 3;) {
            changed = false;
            if (same(pts[e - 1], pts[b])) {
                --e;
                changed = true;
            } else if (Spike(pts[e - 1], pts[b], pts[b + 1])) {
                ++b;
                changed = true;
            } else if (Spike(pts[e - 2], pts[e - 1], pts[b])) {
                --e;
                changed = true;
            }
        }
        if (e - b < 3)
            continue;
        QlPoint2D* ring = pts + b;
        const size_t m = e - b;
        // The area from the first vertex, and the vertex nearest the origin.
        auto term = [](const QlPoint2D& o, const QlPoint2D& a, const QlPoint2D& b) {
            return (a.x - o.x) * (b.y - o.y) - (b.x - o.x) * (a.y - o.y);
        };
        size_t nearest = 0;
        double nearestSize = std::max(std::fabs(ring[0].x), std::fabs(ring[0].y));
        const double firstSize = nearestSize;
        double area = 0;
        for (size_t k = 1; k < m; ++k) {
            area += term(ring[0], ring[k - 1], ring[k]);
            const double size = std::max(std::fabs(ring[k].x), std::fabs(ring[k].y));
            if (size < nearestSize) {
                nearestSize = size;
                nearest = k;
            }
        }
        area += term(ring[0], ring[m - 1], ring[0]);
        // A ring reaching far from the origin starts at its nearest vertex:
        // an area taken from the first vertex (this one's, the closed ring's
        // of a region) costs the digits of the first vertex's distance.
        if (firstSize > 1e3 * std::max(nearestSize, 1.0)) {
            std::rotate(ring, ring + std::ptrdiff_t(nearest), ring + m);
            area = 0;
            for (size_t k = 0; k < m; ++k)
                area += term(ring[0], ring[k], ring[k + 1 < m ? k + 1 : 0]);
        }
        m_result.insert(m_result.end(), ring, ring + m);
        m_counts.push_back(int(m));
        m_holes.push_back(m_polys[i].hole);
        m_areas.push_back(std::fabs(area) * 0.5);
    }
    // The smallest rings go as long as together they stay below the area that
    // qlequal tells from nothing.
    std::vector<size_t> order;
    for (size_t c = 0; c < m_areas.size(); ++c)
        if (m_areas[c] <= m_negligible)
            order.push_back(c);
    if (order.empty())
        return;
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) { return m_areas[a] < m_areas[b]; });
    std::vector<char> drop(m_areas.size(), 0);
    double dropped = 0;
    for (size_t c : order) {
        if (dropped + m_areas[c] > m_negligible)
            break;
        dropped += m_areas[c];
        drop[c] = 1;
    }
    size_t from = 0, to = 0, kept = 0;
    for (size_t c = 0; c < m_counts.size(); ++c) {
        const size_t n = size_t(m_counts[c]);
        if (!drop[c]) {
            std::copy(m_result.begin() + std::ptrdiff_t(from), m_result.begin() + std::ptrdiff_t(from + n),
                      m_result.begin() + std::ptrdiff_t(to));
            to += n;
            m_counts[kept] = m_counts[c];
            m_holes[kept] = m_holes[c];
            ++kept;
        }
        from += n;
    }
    m_result.resize(to);
    m_counts.resize(kept);
    m_holes.resize(kept);
}

void ClipRun::Write(QlPoint2D* out, bool closed) const
{
    size_t at = 0;
    for (int count : m_counts) {
        const size_t first = at;
        out = std::copy(m_result.begin() + std::ptrdiff_t(at), m_result.begin() + std::ptrdiff_t(at + size_t(count)), out);
        at += size_t(count);
        if (closed)
            *out++ = m_result[first];
    }
}

std::vector<BBox> ContourBoxes(const Taggpc_polygon* p)
{
    std::vector<BBox> boxes(p->contourCount);
    for (int c = 0; c < p->contourCount; ++c) {
        BBox& b = boxes[c];
        b.xmin = b.ymin = 1.7976931348623157e308;
        b.xmax = b.ymax = -1.7976931348623157e308;
        const gpc_list& ct = p->contours[c];
        for (int i = 0; i < ct.vertexCount; ++i) {
            const QlPoint2D& v = ct.vertices[i];
            b.xmin = std::min(b.xmin, v.x);
            b.xmax = std::max(b.xmax, v.x);
            b.ymin = std::min(b.ymin, v.y);
            b.ymax = std::max(b.ymax, v.y);
        }
    }
    return boxes;
}

// Contours whose boxes overlap nothing on the other side are left out of the run.
void MinimaxTest(Taggpc_polygon* subj, Taggpc_polygon* clip, int op)
{
    const std::vector<BBox> sb = ContourBoxes(subj);
    const std::vector<BBox> cb = ContourBoxes(clip);
    auto overlap = [](const BBox& s, const BBox& c) {
        return !(s.xmax < c.xmin || s.xmin > c.xmax) && !(s.ymax < c.ymin || s.ymin > c.ymax);
    };
    std::vector<char> subjUsed(sb.size(), 0);
    for (size_t c = 0; c < cb.size(); ++c) {
        bool any = false;
        for (size_t s = 0; s < sb.size(); ++s)
            if (overlap(sb[s], cb[c])) {
                any = true;
                subjUsed[s] = 1;
            }
        if (!any)
            clip->contours[c].vertexCount = -clip->contours[c].vertexCount;
    }
    if (op == QlGeneralPolygonClip::OpIntersection)
        for (size_t s = 0; s < sb.size(); ++s)
            if (!subjUsed[s])
                subj->contours[s].vertexCount = -subj->contours[s].vertexCount;
}

void SetEmpty(Taggpc_polygon* p)
{
    p->contourCount = 0;
    p->holeFlags = nullptr;
    p->contours = nullptr;
}

// A polygon usable as clipper input: contours with vertex arrays where counted.
bool IsUsable(const Taggpc_polygon* p)
{
    if (p->contourCount < 0 || (p->contourCount > 0 && !p->contours))
        return false;
    for (int c = 0; c < p->contourCount; ++c)
        if (p->contours[c].vertexCount != 0 && !p->contours[c].vertices)
            return false;
    return true;
}

// Checks the inputs, leaves out contours that cannot matter and runs the
// clipper; emit(run) takes the result unless it is empty. Inputs that are
// also the result record are released once the run has copied them.
template <class Emit>
void Clip(int op, Taggpc_polygon* subject, Taggpc_polygon* clip, const Taggpc_polygon* result, Emit emit,
          bool nonzero = false)
{
    if (op < QlGeneralPolygonClip::OpDifference || op > QlGeneralPolygonClip::OpXor || !IsUsable(subject) ||
        !IsUsable(clip)) {
        QL_LOG(LogWarning, InconsistentInputId);
        return;
    }
    const bool intersectionOrDifference =
        op == QlGeneralPolygonClip::OpIntersection || op == QlGeneralPolygonClip::OpDifference;
    if ((subject->contourCount == 0 && clip->contourCount == 0) ||
        (subject->contourCount == 0 && intersectionOrDifference) ||
        (clip->contourCount == 0 && op == QlGeneralPolygonClip::OpIntersection))
        return;
    if (intersectionOrDifference)
        MinimaxTest(subject, clip, op);
    bool ok;
    {
        ClipRun run(op, nonzero);
        ok = run.Run(subject, clip);
        // Contours left out of this run count again.
        for (Taggpc_polygon* p : {subject, clip})
            for (int c = 0; c < p->contourCount; ++c)
                p->contours[c].vertexCount = std::abs(p->contours[c].vertexCount);
        if (subject == result)
            QlGeneralPolygonClip::gpc_free_polygon(subject);
        if (clip == result)
            QlGeneralPolygonClip::gpc_free_polygon(clip);
        if (ok && run.ContourCount() > 0)
            emit(run);
    }
    if (!ok)
        QL_LOG(LogWarning, InconsistentInputId);
}

} // namespace

QlGeneralPolygonClip::~QlGeneralPolygonClip() = default;

void QlGeneralPolygonClip::Vn_To_Gpc(QlPoint2D* points, int* partCounts, int partCount, Taggpc_polygon* polygon)
{
    if (!points || !partCounts || partCount <= 0 || !polygon)
        return;
    polygon->contourCount = partCount;
    polygon->holeFlags = nullptr;
    polygon->contours = new gpc_list[partCount];
    QlPoint2D* at = points;
    for (int c = 0; c < partCount; ++c) {
        const int n = std::max(partCounts[c], 0);
        polygon->contours[c].vertexCount = n;
        polygon->contours[c].vertices = at;
        at += n;
    }
}

void QlGeneralPolygonClip::gpc_read_polygon(const QlPoint2D* points, const int* partCounts, int partCount,
                                            Taggpc_polygon* polygon)
{
    if (!points || !partCounts || partCount <= 0 || !polygon)
        return;
    polygon->contourCount = partCount;
    polygon->holeFlags = nullptr;
    polygon->contours = new gpc_list[partCount];
    const QlPoint2D* at = points;
    for (int c = 0; c < partCount; ++c) {
        const int n = std::max(partCounts[c], 0);
        gpc_list& ct = polygon->contours[c];
        ct.vertexCount = n;
        ct.vertices = n > 0 ? new QlPoint2D[n] : nullptr;
        std::copy(at, at + n, ct.vertices);
        at += n;
    }
}

void QlGeneralPolygonClip::gpc_polygon_clip(int op, Taggpc_polygon* subject, Taggpc_polygon* clip,
                                            Taggpc_polygon* result)
{
    if (!subject || !clip || !result)
        return;
    Taggpc_polygon out;
    Clip(op, subject, clip, result, [&out](const ClipRun& run) {
        const int n = run.ContourCount();
        out.contourCount = n;
        out.holeFlags = new int[size_t(n)];
        out.contours = new gpc_list[size_t(n)];
        std::vector<QlPoint2D> all(size_t(run.VertexCount()));
        run.Write(all.data(), false);
        const QlPoint2D* at = all.data();
        for (int c = 0; c < n; ++c) {
            out.holeFlags[c] = run.Hole(c);
            gpc_list& ct = out.contours[c];
            ct.vertexCount = run.Count(c);
            ct.vertices = new QlPoint2D[size_t(ct.vertexCount)];
            std::copy(at, at + ct.vertexCount, ct.vertices);
            at += ct.vertexCount;
        }
    });
    *result = out;
}

namespace {

void ToClosedRings(int op, Taggpc_polygon* subject, Taggpc_polygon* clip, QlPoint2D*& points, int*& partCounts,
                   int& partCount, bool nonzero)
{
    points = nullptr;
    partCounts = nullptr;
    partCount = 0;
    if (!subject || !clip)
        return;
    Clip(
        op, subject, clip, nullptr,
        [&](const ClipRun& run) {
            partCount = run.ContourCount();
            partCounts = new int[size_t(partCount)];
            for (int c = 0; c < partCount; ++c)
                partCounts[c] = run.Count(c) + 1;
            points = new QlPoint2D[size_t(run.VertexCount() + partCount)];
            run.Write(points, true);
        },
        nonzero);
}

}  // namespace

void ClipToClosedRings(int op, Taggpc_polygon* subject, Taggpc_polygon* clip, QlPoint2D*& points,
                       int*& partCounts, int& partCount)
{
    ToClosedRings(op, subject, clip, points, partCounts, partCount, false);
}

void UniteToClosedRings(Taggpc_polygon* rings, QlPoint2D*& points, int*& partCounts, int& partCount)
{
    Taggpc_polygon none;
    ToClosedRings(QlGeneralPolygonClip::OpUnion, rings, &none, points, partCounts, partCount, true);
}

void QlGeneralPolygonClip::Gpc_to_Vn(QlPoint2D** points, int** partCounts, int& partCount, Taggpc_polygon* polygon)
{
    if (!points || !partCounts || !polygon)
        return;
    const int n = polygon->contours ? polygon->contourCount : 0;
    partCount = n;
    int total = 0;
    for (int c = 0; c < n; ++c)
        total += std::abs(polygon->contours[c].vertexCount) + 1;
    *partCounts = n > 0 ? new int[n] : nullptr;
    *points = total > 0 ? new QlPoint2D[total] : nullptr;
    QlPoint2D* at = *points;
    for (int c = 0; c < n; ++c) {
        gpc_list& ct = polygon->contours[c];
        const int nv = std::abs(ct.vertexCount);
        (*partCounts)[c] = nv + 1;
        if (nv > 0 && ct.vertices) {
            std::copy(ct.vertices, ct.vertices + nv, at);
            at[nv] = ct.vertices[0];
        }
        at += nv + 1;
        delete[] ct.vertices;
    }
    delete[] polygon->contours;
    polygon->contours = nullptr;
    polygon->contourCount = 0;
}

void QlGeneralPolygonClip::gpc_free_polygon(Taggpc_polygon* polygon)
{
    if (!polygon)
        return;
    if (polygon->contours)
        for (int c = 0; c < polygon->contourCount; ++c)
            delete[] polygon->contours[c].vertices;
    delete[] polygon->holeFlags;
    delete[] polygon->contours;
    SetEmpty(polygon);
}

void QlGeneralPolygonClip::gpc_add_contour(Taggpc_polygon* polygon, const gpc_list* contour, int hole)
{
    if (!polygon || !contour || contour->vertexCount < 0 || (contour->vertexCount > 0 && !contour->vertices))
        return;
    const int n = polygon->contourCount;
    int* holes = new int[n + 1];
    gpc_list* contours = new gpc_list[n + 1];
    for (int c = 0; c < n; ++c) {
        holes[c] = polygon->holeFlags ? polygon->holeFlags[c] : 0;
        contours[c] = polygon->contours[c];
    }
    holes[n] = hole;
    contours[n].vertexCount = contour->vertexCount;
    contours[n].vertices = contour->vertexCount > 0 ? new QlPoint2D[contour->vertexCount] : nullptr;
    std::copy(contour->vertices, contour->vertices + contour->vertexCount, contours[n].vertices);
    delete[] polygon->holeFlags;
    delete[] polygon->contours;
    polygon->holeFlags = holes;
    polygon->contours = contours;
    polygon->contourCount = n + 1;
}

int QlGeneralPolygonClip::gpc_count_vertices(const Taggpc_polygon* polygon)
{
    int total = 0;
    if (polygon && polygon->contours)
        for (int c = 0; c < polygon->contourCount; ++c)
            total += std::abs(polygon->contours[c].vertexCount);
    return total;
}

void QlGeneralPolygonClip::gpc_free_tristrip(gpc_tristrip* tristrip)
{
    if (!tristrip)
        return;
    if (tristrip->strips)
        for (int s = 0; s < tristrip->stripCount; ++s)
            delete[] tristrip->strips[s].vertices;
    delete[] tristrip->strips;
    tristrip->strips = nullptr;
    tristrip->stripCount = 0;
}

} // namespace Qel

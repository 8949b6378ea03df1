#include "QlGeoRegionPrepared.h"

#include "Algorithm/QlRelPointRegion.h"
#include "QlGeoPartsOps.h"
#include "QlGeoRegion.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Qel {

namespace {

// Keeps made in slot unless another thread kept one first; the one kept.
template <class T, class Made>
const T* KeepFirst(std::atomic<const T*>& slot, Made made)
{
    const T* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return made.release();
    return expected;
}

// The lowest and highest x and y of points met so far: a coordinate is
// taken where it is below (above) the one kept, so a NaN is never taken and
// a NaN kept stays.
struct Extent {
#if defined(__SSE2__)
    __m128d lo, hi;
    explicit Extent(const QlPoint2D& p) : lo(_mm_loadu_pd(&p.x)), hi(lo) {}
    void Add(const QlPoint2D& p)
    {
        const __m128d v = _mm_loadu_pd(&p.x);
        lo = _mm_min_pd(v, lo);
        hi = _mm_max_pd(v, hi);
    }
    // As Add, noting in nan whether p has a NaN coordinate.
    void Add(const QlPoint2D& p, __m128d& nan)
    {
        const __m128d v = _mm_loadu_pd(&p.x);
        lo = _mm_min_pd(v, lo);
        hi = _mm_max_pd(v, hi);
        nan = _mm_or_pd(nan, _mm_cmpunord_pd(v, v));
    }
    static __m128d NoNaN() { return _mm_setzero_pd(); }
    static bool AnyNaN(__m128d nan) { return _mm_movemask_pd(nan) != 0; }
    double LowY() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)); }
    double HighY() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)); }
    void Add(const Extent& e)
    {
        lo = _mm_min_pd(e.lo, lo);
        hi = _mm_max_pd(e.hi, hi);
    }
    QlRect2D Rect() const
    {
        double l[2], h[2];
        _mm_storeu_pd(l, lo);
        _mm_storeu_pd(h, hi);
        return QlRect2D(l[0], h[1], h[0], l[1]);
    }
#else
    QlPoint2D lo, hi;
    explicit Extent(const QlPoint2D& p) : lo(p), hi(p) {}
    void Add(const QlPoint2D& p)
    {
        lo.x = p.x < lo.x ? p.x : lo.x;
        lo.y = p.y < lo.y ? p.y : lo.y;
        hi.x = p.x > hi.x ? p.x : hi.x;
        hi.y = p.y > hi.y ? p.y : hi.y;
    }
    void Add(const QlPoint2D& p, bool& nan)
    {
        Add(p);
        nan = nan || std::isnan(p.x) || std::isnan(p.y);
    }
    static bool NoNaN() { return false; }
    static bool AnyNaN(bool nan) { return nan; }
    double LowY() const { return lo.y; }
    double HighY() const { return hi.y; }
    void Add(const Extent& e)
    {
        Add(e.lo);
        Add(e.hi);
    }
    QlRect2D Rect() const { return QlRect2D(lo.x, hi.y, hi.x, lo.y); }
#endif
};

// s, twice the signed area of the ring of n points whose extent bounds is,
// unless its first vertex lies over 1e3 times as far from the origin as its
// nearest vertex (and beyond 1e3): the sum counts the first vertex twice
// (the closing repeat) in products of its far coordinates that cancel, so
// the fan from the nearest vertex is summed instead, as the clipper does.
double FromNearVertexFar(const QlPoint2D* p, int n, const QlRect2D& bounds, double s);

inline double FromNearVertex(const QlPoint2D* p, int n, const QlRect2D& bounds, double s)
{
    return std::fabs(p[0].x) > 1e3 || std::fabs(p[0].y) > 1e3 ? FromNearVertexFar(p, n, bounds, s) : s;
}

// FromNearVertex of a ring whose first vertex lies beyond 1e3.
double FromNearVertexFar(const QlPoint2D* p, int n, const QlRect2D& bounds, double s)
{
    const auto size = [](const QlPoint2D& q) { return std::max(std::fabs(q.x), std::fabs(q.y)); };
    const double first = size(p[0]);
    // No vertex is nearer than the extent.
    const auto gap = [](double lo, double hi) { return lo > 0 ? lo : hi < 0 ? -hi : 0.0; };
    if (!(first > 1e3 * std::max(std::max(gap(bounds.left, bounds.right), gap(bounds.bottom, bounds.top)), 1.0)))
        return s;
    int k = 0;
    double nearest = first;
    for (int i = 1; i < n; ++i) {
        if (size(p[i]) < nearest) {
            nearest = size(p[i]);
            k = i;
        }
    }
    if (!(first > 1e3 * std::max(nearest, 1.0)))
        return s;
    const QlPoint2D o = p[k];
    double fan = 0;
    for (int i = 0; i < n; ++i) {
        const QlPoint2D& a = p[i];
        const QlPoint2D& b = p[i + 1 < n ? i + 1 : 0];
        fan += (a.x - o.x) * (b.y - o.y) - (b.x - o.x) * (a.y - o.y);
    }
    return fan;
}

}  // namespace

QlRect2D QlGeoRegionPrepared::RingBounds(const QlPoint2D* points, int count)
{
    if (!points || count <= 0)
        return QlRect2D(0, 0, 0, 0);
    // Two extents side by side, both from the first point.
    Extent a(points[0]), b(points[0]);
    int i = 1;
    for (; i + 1 < count; i += 2) {
        a.Add(points[i]);
        b.Add(points[i + 1]);
    }
    if (i < count)
        a.Add(points[i]);
    a.Add(b);
    return a.Rect();
}

double QlGeoRegionPrepared::RingArea(const QlPoint2D* p, int n, QlRect2D* bounds)
{
    QlRect2D r;
    return RingArea(p, n, bounds ? *bounds : r, nullptr);
}

double QlGeoRegionPrepared::RingArea(const QlPoint2D* p, int n, QlRect2D& bounds, std::vector<double>* blocks)
{
    if (!p || n <= 0) {
        bounds = QlRect2D(0, 0, 0, 0);
        return 0;
    }
    // The first and last terms, then the others of odd and of even vertices
    // in two sums side by side, each in the order of the vertices, so that
    // neither waits on the other; with the extent (of each block of segments
    // too where kept), also in two halves without blocks.
    const double ends = n < 2 ? 0 : p[0].x * (p[1].y - p[n - 1].y) + p[n - 1].x * (p[0].y - p[n - 2].y);
    double odd = 0, even = 0;
    const auto term = [p](int k) { return p[k].x * (p[k + 1].y - p[k - 1].y); };
    Extent ring(p[0]);
    if (!blocks) {
        Extent other(p[0]);
        int k = 1;
        for (; k + 2 < n; k += 2) {
            odd += term(k);
            ring.Add(p[k]);
            even += term(k + 1);
            other.Add(p[k + 1]);
        }
        if (k + 1 < n) {
            odd += term(k);
            ring.Add(p[k]);
        }
        if (n > 1)
            ring.Add(p[n - 1]);
        ring.Add(other);
        bounds = ring.Rect();
        return std::fabs(FromNearVertex(p, n, bounds, ends + (odd + even))) / 2;
    }
    auto nan = Extent::NoNaN();
    const size_t firstBlock = blocks->size();
    for (int first = 0; first + 1 < n; first += kBlock) {
        const int last = std::min(first + kBlock, n - 1);
        Extent e(p[first]);
        const int inner = std::min(last, n - 2);
        // first is even: k starts odd.
        int k = first + 1;
        for (; k + 1 <= inner; k += 2) {
            odd += term(k);
            even += term(k + 1);
            e.Add(p[k], nan);
            e.Add(p[k + 1], nan);
        }
        if (k <= inner) {
            odd += term(k);
            e.Add(p[k], nan);
        }
        if (last == n - 1)
            e.Add(p[n - 1], nan);
        ring.Add(e);
        blocks->push_back(e.LowY());
        blocks->push_back(e.HighY());
    }
    // A NaN that starts a block hides the block's extent: the points again,
    // in turn, and no blocks for the ring.
    if (Extent::AnyNaN(nan) || std::isnan(p[0].x) || std::isnan(p[0].y)) {
        bounds = RingBounds(p, n);
        blocks->resize(firstBlock);
    } else {
        bounds = ring.Rect();
    }
    return std::fabs(FromNearVertex(p, n, bounds, ends + (odd + even))) / 2;
}

QlGeoRegionPrepared::QlGeoRegionPrepared(const QlGeoRegion& region, bool withSigns) : m_points(region.GetPoints(0))
{
    const int rings = region.GetSubCount();
    const int* sizes = region.GetPolyCounts();
    m_sizes = sizes;
    m_ringCount = sizes && rings > 0 ? rings : 0;
    if (m_ringCount > kFew)
        m_many.resize(static_cast<size_t>(m_ringCount));
    m_rings = m_ringCount > kFew ? m_many.data() : reinterpret_cast<Ring*>(m_few);
    int offset = 0;
    bool any = false, valid = false;
    for (int i = 0; i < m_ringCount; ++i) {
        const int n = sizes[i] > 0 ? sizes[i] : 0;
        Ring& ring = *new (m_rings + i) Ring{offset, n, -1, 0, QlRect2D(0, 0, 0, 0)};
        if (n > 0 && m_points) {
            QlRect2D& bounds = ring.bounds;
            if (n >= kBlocked) {
                const size_t first = m_blocks.size();
                ring.area = RingArea(m_points + offset, n, bounds, &m_blocks);
                if (m_blocks.size() > first)
                    ring.blocks = static_cast<int>(first);
            } else {
                ring.area = RingArea(m_points + offset, n, bounds, nullptr);
            }
            // QlRect2D::Union, inline: a valid extent grows by valid bounds,
            // and an invalid one takes them.
            if (!any) {
                m_extent = bounds;
                any = true;
                valid = bounds.IsValid();
            } else if (bounds.IsValid()) {
                if (valid) {
                    m_extent.left = std::min(m_extent.left, bounds.left);
                    m_extent.bottom = std::min(m_extent.bottom, bounds.bottom);
                    m_extent.top = std::max(m_extent.top, bounds.top);
                    m_extent.right = std::max(m_extent.right, bounds.right);
                } else {
                    m_extent = bounds;
                    valid = true;
                }
            }
        }
        offset += n;
    }
    // Before the form is shared: no other thread can ask yet.
    if (withSigns && m_ringCount <= kFew) {
        std::fill(m_fewSigns, m_fewSigns + m_ringCount, 1);
        if (m_ringCount > 1 && m_points)
            Detail::RingSigns(m_points, m_sizes, this, m_ringCount, m_fewSigns);
        m_fewTaken.store(true, std::memory_order_relaxed);
        m_signs.store(m_fewSigns, std::memory_order_relaxed);
    }
}

QlGeoRegionPrepared::~QlGeoRegionPrepared()
{
    const int* signs = m_signs.load(std::memory_order_acquire);
    if (signs != m_fewSigns)
        delete[] signs;
    delete m_index.load(std::memory_order_acquire);
}

const int* QlGeoRegionPrepared::MakeSigns() const
{
    const int rings = GetRingCount();
    if (rings <= kFew) {
        // One thread fills the signs kept in the form; the others wait for
        // them, which takes no longer than finding them.
        bool taken = false;
        if (m_fewTaken.compare_exchange_strong(taken, true, std::memory_order_acq_rel)) {
            std::fill(m_fewSigns, m_fewSigns + rings, 1);
            if (rings > 1 && m_points)
                Detail::RingSigns(m_points, m_sizes, this, rings, m_fewSigns);
            m_signs.store(m_fewSigns, std::memory_order_release);
            return m_fewSigns;
        }
        const int* signs;
        while (!(signs = m_signs.load(std::memory_order_acquire)))
            std::this_thread::yield();
        return signs;
    }
    std::unique_ptr<int[]> made(new int[static_cast<size_t>(rings)]);
    std::fill(made.get(), made.get() + rings, 1);
    if (m_points)
        Detail::RingSigns(m_points, m_sizes, this, rings, made.get());
    return KeepFirst(m_signs, std::move(made));
}

const QlRegionIndex& QlGeoRegionPrepared::GetIndex() const
{
    if (const QlRegionIndex* index = m_index.load(std::memory_order_acquire))
        return *index;
    return *KeepFirst(m_index, std::make_unique<QlRegionIndex>(m_points, m_sizes, GetRingCount()));
}

unsigned char QlGeoRegionPrepared::IsWithin(const QlPoint2D& point, unsigned char onBoundary) const
{
    if (const QlRegionIndex* index = m_index.load(std::memory_order_acquire))
        return index->IsWithin(point, onBoundary);
    // A region asked once is scanned; asked again, it files its edges.
    if (m_scans.fetch_add(1, std::memory_order_relaxed) < 1)
        return QlRelPointRegion::IsWithin(point, m_points, m_sizes, GetRingCount(), nullptr,
                                          onBoundary);
    return GetIndex().IsWithin(point, onBoundary);
}

unsigned char QlGeoRegionPrepared::IsWithinRing(const QlPoint2D& point, int ring) const
{
    const Ring& r = m_rings[static_cast<size_t>(ring)];
    if (!m_points)
        return 0;
    const QlPoint2D* p = m_points + r.offset;
    const int n = r.size;
    if (r.blocks < 0 || n < 2)
        return QlRelPointRegion::IsWithin(point, p, n, nullptr, 1);
    // A band wider than the crossing test's: the edges of a block wholly to
    // one side of it, and the closing edge when so, neither cross the ray nor
    // hold the point. The blocks that meet it, in runs, make one ring whose
    // joins are edges to one side too.
    const double band = 1e-9 * (std::fabs(point.y) + 1);
    const double lo = point.y - band, hi = point.y + band;
    if (!((p[n - 1].y > hi && p[0].y > hi) || (p[n - 1].y < lo && p[0].y < lo)))
        return QlRelPointRegion::IsWithin(point, p, n, nullptr, 1);
    const double* y = m_blocks.data() + r.blocks;
    const int count = (n - 2) / kBlock + 1;
    const auto meets = [&](int c) { return !(y[2 * c + 1] < lo || y[2 * c] > hi); };
    std::vector<QlPoint2D> chain;
    for (int c = 0; c < count; ++c) {
        if (!meets(c))
            continue;
        int end = c;
        while (end + 1 < count && meets(end + 1))
            ++end;
        const int from = c * kBlock, to = std::min((end + 1) * kBlock, n - 1);
        chain.insert(chain.end(), p + from, p + to + 1);
        c = end;
    }
    if (chain.empty())
        return 0;
    return QlRelPointRegion::IsWithin(point, chain.data(), static_cast<int>(chain.size()), nullptr, 1);
}

bool QlGeoRegionPrepared::IsOnBoundary(const QlPoint2D& point) const
{
    return GetIndex().IsOnBoundary(point);
}

}  // namespace Qel

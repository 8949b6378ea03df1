// The two-distance buffer: every segment offset to both sides, neighbouring
// offsets joined at the crossing of their lines, the quadrilaterals between
// the two offset polylines united.
#include "QlBuffer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlBufferShared.h"

namespace Qel {

namespace {

// The unit left normal of P -> Q (axis directions exact).
QlPoint2D TwoDistanceNormal(const QlPoint2D& p, const QlPoint2D& q)
{
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (dy == 0)
        return QlPoint2D(0, dx > 0 ? 1 : -1);
    if (dx == 0)
        return QlPoint2D(dy > 0 ? -1 : 1, 0);
    const double len = std::hypot(dx, dy);
    return QlPoint2D(-dy / len, dx / len);
}

// The point where the offset lines of segments a0-a1 and b0-b1, moved by
// the offsets oa and ob, cross; the common offset point b0 + ob when they
// do not (the segments run on one line).
QlPoint2D TwoDistanceJoin(const QlPoint2D& a0, const QlPoint2D& a1, const QlPoint2D& oa, const QlPoint2D& b0,
                          const QlPoint2D& b1, const QlPoint2D& ob)
{
    const QlPoint2D A(a0.x + oa.x, a0.y + oa.y), B(a1.x + oa.x, a1.y + oa.y);
    const QlPoint2D C(b0.x + ob.x, b0.y + ob.y), D(b1.x + ob.x, b1.y + ob.y);
    QlPoint2D at;
    if (QlOpLines::IntersectLines(A, B, C, D, at) && QlBufferShared::Finite(at))
        return at;
    return C;
}

// A quadrilateral whose box spans more grid cells than this is a piece of
// its own.
constexpr long kTwoDistanceCells = 256;


// A quadrilateral with its box; convex when it turns left strictly at
// every corner (counter-clockwise).
struct TwoDistanceQuad {
    TwoDistanceQuad(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c, const QlPoint2D& d)
        : p{a, b, c, d}
    {
        x0 = std::min(std::min(a.x, b.x), std::min(c.x, d.x));
        x1 = std::max(std::max(a.x, b.x), std::max(c.x, d.x));
        y0 = std::min(std::min(a.y, b.y), std::min(c.y, d.y));
        y1 = std::max(std::max(a.y, b.y), std::max(c.y, d.y));
        convex = true;
        for (int i = 0; i < 4 && convex; ++i)
            convex = QlBufferShared::Orient(p[i], p[(i + 1) % 4], p[(i + 2) % 4]) > 0;
        // Simple and counter-clockwise: its area positive and its opposite
        // sides apart (touching is not).
        const double twice = QlBufferShared::Orient(a, b, c) + QlBufferShared::Orient(a, c, d);
        simple = convex || (twice > 0 && !QlBufferShared::SegmentsMeet(a, b, c, d) && !QlBufferShared::SegmentsMeet(b, c, d, a));
    }
    QlPoint2D p[4];
    double x0, y0, x1, y1;
    bool convex;
    bool simple = false;
};

// Whether simple quadrilaterals a and b (b following a) lie strictly on
// either side of their common side a.p[1] - a.p[2] (b.p[0] - b.p[3]): then
// they meet along it only (each lies within the hull of its corners).
bool TwoDistanceGlued(const TwoDistanceQuad& a, const TwoDistanceQuad& b)
{
    const QlPoint2D& s = a.p[1];
    const QlPoint2D& t = a.p[2];
    // a's other corners on the left of s -> t, b's on its right.
    return QlBufferShared::Orient(s, t, a.p[0]) > 0 && QlBufferShared::Orient(s, t, a.p[3]) > 0 &&
           QlBufferShared::Orient(s, t, b.p[1]) < 0 && QlBufferShared::Orient(s, t, b.p[2]) < 0;
}

// Whether the simple quadrilaterals a and b keep apart (touching is not):
// their boxes, or a side of a convex one with the other wholly outside it.
bool TwoDistanceApart(const TwoDistanceQuad& a, const TwoDistanceQuad& b)
{
    if (a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0)
        return true;
    for (const TwoDistanceQuad* q : {&a, &b}) {
        if (!q->convex)
            continue;
        const TwoDistanceQuad& other = q == &a ? b : a;
        for (int i = 0; i < 4; ++i) {
            const QlPoint2D& u = q->p[i];
            const QlPoint2D& v = q->p[(i + 1) % 4];
            bool outside = true;
            for (int j = 0; j < 4 && outside; ++j)
                outside = QlBufferShared::Orient(u, v, other.p[j]) < 0;
            if (outside)
                return true;
        }
    }
    return false;
}

// The quadrilaterals by the grid cells their boxes cover, hashed into a
// fixed number of buckets, each a list through the entries.
class TwoDistanceGrid {
public:
    TwoDistanceGrid(const std::vector<TwoDistanceQuad>& quads) : m_quads(quads)
    {
        double size = 0;
        for (const TwoDistanceQuad& q : quads)
            size += std::max(q.x1 - q.x0, q.y1 - q.y0);
        m_cell = quads.empty() ? 1 : size / double(quads.size());
        if (!(m_cell > 0) || !std::isfinite(m_cell))
            m_cell = 1;
        size_t buckets = 64;
        while (buckets < 2 * quads.size())
            buckets *= 2;
        m_head.assign(buckets, -1);
        m_entries.reserve(2 * quads.size());
    }
    // The cells of quadrilateral k, false when they are too many.
    bool Cells(int k, long& i0, long& i1, long& j0, long& j1) const
    {
        const TwoDistanceQuad& q = m_quads[size_t(k)];
        const double a = std::floor(q.x0 / m_cell), b = std::floor(q.x1 / m_cell);
        const double c = std::floor(q.y0 / m_cell), d = std::floor(q.y1 / m_cell);
        if (!(a > -1e15 && b < 1e15 && c > -1e15 && d < 1e15) || (b - a + 1) * (d - c + 1) > kTwoDistanceCells)
            return false;
        i0 = long(a), i1 = long(b), j0 = long(c), j1 = long(d);
        return true;
    }
    void Add(int k)
    {
        long i0, i1, j0, j1;
        if (!Cells(k, i0, i1, j0, j1))
            return;
        for (long j = j0; j <= j1; ++j)
            for (long i = i0; i <= i1; ++i) {
                const size_t b = Bucket(i, j);
                m_entries.push_back({k, m_head[b]});
                m_head[b] = int(m_entries.size() - 1);
            }
    }
    // Whether quadrilateral k keeps apart from every one filed from first
    // on, k - 1 (its neighbour) excepted.
    bool Apart(int k, int first) const
    {
        long i0, i1, j0, j1;
        if (!Cells(k, i0, i1, j0, j1))
            return false;
        const TwoDistanceQuad& q = m_quads[size_t(k)];
        for (long j = j0; j <= j1; ++j)
            for (long i = i0; i <= i1; ++i)
                for (int e = m_head[Bucket(i, j)]; e >= 0; e = m_entries[size_t(e)].next) {
                    const int o = m_entries[size_t(e)].quad;
                    if (o >= first && o < k - 1 && !TwoDistanceApart(m_quads[size_t(o)], q))
                        return false;
                }
        return true;
    }

private:
    size_t Bucket(long i, long j) const
    {
        const unsigned long long h = (unsigned long long)(i) * 0x9E3779B97F4A7C15ull ^
                                     (unsigned long long)(j) * 0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ (h >> 29)) & (m_head.size() - 1);
    }
    struct Entry {
        int quad;
        int next;
    };
    const std::vector<TwoDistanceQuad>& m_quads;
    double m_cell = 1;
    std::vector<int> m_head;
    std::vector<Entry> m_entries;
};

}  // namespace

unsigned char QlBuffer::CreateBuffer(QlPoint2D* pPoints, int nCount, double dDist1, double dDist2,
                                     QlGeoRegion& region, int nSide)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pPoints || nCount < 2)
        return false;
    if (!QlBufferShared::Finite(pPoints, nCount)) {
        QL_LOG(LogError, 30176);
        return false;
    }
    if (!std::isfinite(dDist1) || !std::isfinite(dDist2)) {
        QL_LOG(LogError, 30171);
        return false;
    }
    // The points without those equal to the point given before them.
    std::vector<QlPoint2D> p;
    p.reserve(size_t(nCount));
    p.push_back(pPoints[0]);
    for (int i = 1; i < nCount; ++i)
        if (!(pPoints[i] == pPoints[i - 1]))
            p.push_back(pPoints[i]);
    if (p.size() < 2)
        return false;
    // A distance within 1e-10 of 0 gives its side no width.
    const double dl = std::fabs(dDist1) < 1e-10 ? 0 : std::fabs(dDist1);
    const double dr = std::fabs(dDist2) < 1e-10 ? 0 : std::fabs(dDist2);
    const double width = nSide == 1 ? dl : nSide == 2 ? dr : dl + dr;
    if (!(width > 0))
        return false;

    const size_t segments = p.size() - 1;
    std::vector<QlPoint2D> left(segments), right(segments);  // the offsets of each segment
    for (size_t i = 0; i < segments; ++i) {
        const QlPoint2D n = TwoDistanceNormal(p[i], p[i + 1]);
        left[i] = QlPoint2D(dl * n.x, dl * n.y);
        right[i] = QlPoint2D(-dr * n.x, -dr * n.y);
    }
    std::vector<QlPoint2D> R(p.size()), L(p.size());
    R[0] = QlPoint2D(p[0].x + right[0].x, p[0].y + right[0].y);
    L[0] = QlPoint2D(p[0].x + left[0].x, p[0].y + left[0].y);
    for (size_t i = 1; i < segments; ++i) {
        R[i] = TwoDistanceJoin(p[i - 1], p[i], right[i - 1], p[i], p[i + 1], right[i]);
        L[i] = TwoDistanceJoin(p[i - 1], p[i], left[i - 1], p[i], p[i + 1], left[i]);
    }
    const size_t last = segments;
    R[last] = QlPoint2D(p[last].x + right[last - 1].x, p[last].y + right[last - 1].y);
    L[last] = QlPoint2D(p[last].x + left[last - 1].x, p[last].y + left[last - 1].y);
    // A closed line: each offset ring meets itself at the closing vertex.
    if (segments >= 2 && p[0] == p[last]) {
        R[0] = R[last] = TwoDistanceJoin(p[last - 1], p[last], right[last - 1], p[0], p[1], right[0]);
        L[0] = L[last] = TwoDistanceJoin(p[last - 1], p[last], left[last - 1], p[0], p[1], left[0]);
    }
    if (nSide == 1)
        R = p;
    else if (nSide == 2)
        L = p;
    return Buffer(0, int(segments), R.data(), L.data(), region);
}

unsigned char QlBuffer::Buffer(int nFrom, int nTo, QlPoint2D* pFirst, QlPoint2D* pSecond, QlGeoRegion& region)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    QlBufferShared::Rings united;
    if (!pFirst || !pSecond || nTo <= nFrom)
        return QlBufferShared::MakeRegion(united, region);
    // Quadrilateral k runs pFirst[k], pFirst[k + 1], pSecond[k + 1],
    // pSecond[k]. Neighbouring convex ones that meet only along their common
    // side and touch no other of their run (found through a grid of their
    // boxes) unite into the ring of the run's two sides; any other one that
    // has area is a piece of its own.
    std::vector<TwoDistanceQuad> quads;
    quads.reserve(size_t(nTo - nFrom));
    for (int k = nFrom; k < nTo; ++k)
        quads.push_back(TwoDistanceQuad(pFirst[k], pFirst[k + 1], pSecond[k + 1], pSecond[k]));
    struct Piece {
        int from, to;  // quadrilaterals from .. to - 1
    };
    std::vector<Piece> pieces;
    QlGeoRegion quad;
    TwoDistanceGrid grid(quads);
    long i0, i1, j0, j1;
    int used = 0;
    for (int k = 0; k < int(quads.size()); ++k) {
        TwoDistanceQuad& q = quads[size_t(k)];
        if (!q.convex) {
            // As any quadrilateral is taken: when it has area.
            const QlPoint2D corners[5] = {q.p[0], q.p[1], q.p[2], q.p[3], q.p[0]};
            if (!(quad.Make(corners, 5) && quad.IsValid() && quad.GetArea() > 0)) {
                q.simple = false;
                continue;
            }
            if (!q.simple) {
                pieces.push_back({k, k + 1});
                ++used;
                continue;
            }
        }
        ++used;
        if (!grid.Cells(k, i0, i1, j0, j1)) {
            pieces.push_back({k, k + 1});
            continue;
        }
        Piece* run = pieces.empty() ? nullptr : &pieces.back();
        if (run && run->to == k && quads[size_t(k - 1)].simple && TwoDistanceGlued(quads[size_t(k - 1)], q) &&
            grid.Apart(k, run->from))
            run->to = k + 1;
        else
            pieces.push_back({k, k + 1});
        grid.Add(k);
    }
    const auto ring = [&](int i, std::vector<QlPoint2D>& points) {
        const Piece& run = pieces[size_t(i)];
        const int k0 = nFrom + run.from, k1 = nFrom + run.to;
        for (int k = k0; k <= k1; ++k)
            points.push_back(pFirst[k]);
        for (int k = k1; k >= k0; --k)
            points.push_back(pSecond[k]);
        points.push_back(pFirst[k0]);
        return true;
    };
    bool clipped = false;
    if (!QlBufferShared::UniteRings(int(pieces.size()), ring, united, &clipped))
        return false;
    // As the clipper writes them when more than one quadrilateral counts.
    if (!clipped && used > 1)
        QlBufferShared::Clockwise(united);
    return QlBufferShared::MakeRegion(united, region);
}

unsigned char QlBuffer::CreateBuffer(QlGeometry* pGeometry, QlGeoRegion& region, double dDist1, double dDist2,
                                     int nSide)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pGeometry || (pGeometry->GetType() != QlGeometry::GeoLine && pGeometry->GetType() != QlGeometry::GeoRegion))
        return false;
    QlAutoPtr<QlPoint2D> data;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!pGeometry->GetSpatialData(data, counts, parts, 0) || parts < 1 || !data.GetData() || !counts.GetData())
        return false;
    QlPoint2D* points = const_cast<QlPoint2D*>(data.GetData());
    QlGeoRegion part;
    int from = 0;
    for (int k = 0; k < parts; ++k) {
        if (!CreateBuffer(points + from, counts[k], dDist1, dDist2, part, nSide))
            return false;
        from += counts[k];
        if (k == 0)
            region = part;
        else if (!QlBufferShared::UniteInto(region, part))
            return false;
    }
    if (pGeometry->GetType() == QlGeometry::GeoRegion && !QlBufferShared::UniteInto(region, *pGeometry))
        return false;
    return true;
}

}  // namespace Qel

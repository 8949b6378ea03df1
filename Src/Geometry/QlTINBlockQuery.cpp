// The queries of a TIN block: the triangle holding a point, the triangles as
// lines and the lookup in the contour layers.
#include "QlGeoLine.h"
#include "QlTINBlock.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Qel {

namespace {

// x0, y0, x1, y1, x2, y2, x0, y0 of the triangle's vertices.
void Ring(const QlPoint3D* points, const QlTri& tri, double* ring)
{
    for (int k = 0; k < 3; ++k) {
        ring[2 * k] = points[tri.vertex[k]].x;
        ring[2 * k + 1] = points[tri.vertex[k]].y;
    }
    ring[6] = ring[0];
    ring[7] = ring[1];
}

bool InBox(const QlPoint2D& p, const double* ring)
{
    const double minX = std::fmin(ring[0], std::fmin(ring[2], ring[4]));
    const double maxX = std::fmax(ring[0], std::fmax(ring[2], ring[4]));
    const double minY = std::fmin(ring[1], std::fmin(ring[3], ring[5]));
    const double maxY = std::fmax(ring[1], std::fmax(ring[3], ring[5]));
    return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY;
}

// A point beyond all three vertices of the triangle on one side: out of its
// box, told without building the ring.
inline bool Beyond(const QlPoint3D* points, const QlTri& tri, const QlPoint2D& p)
{
    const QlPoint3D& a = points[tri.vertex[0]];
    const QlPoint3D& b = points[tri.vertex[1]];
    const QlPoint3D& c = points[tri.vertex[2]];
#if defined(__SSE2__)
    // x and y side by side, the same comparisons without branches.
    const __m128d q = _mm_loadu_pd(&p.x);
    const __m128d va = _mm_loadu_pd(&a.x), vb = _mm_loadu_pd(&b.x), vc = _mm_loadu_pd(&c.x);
    const __m128d below = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(q, va), _mm_cmplt_pd(q, vb)), _mm_cmplt_pd(q, vc));
    const __m128d above = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(q, va), _mm_cmpgt_pd(q, vb)), _mm_cmpgt_pd(q, vc));
    return _mm_movemask_pd(_mm_or_pd(below, above)) != 0;
#else
    return (p.x < a.x && p.x < b.x && p.x < c.x) || (p.x > a.x && p.x > b.x && p.x > c.x) ||
           (p.y < a.y && p.y < b.y && p.y < c.y) || (p.y > a.y && p.y > b.y && p.y > c.y);
#endif
}

// Whether one of the triangle's vertex indexes is v.
inline bool Uses(const QlTri& tri, int v)
{
#if defined(__SSE2__)
    // The three indexes and the next four bytes of the triangle, compared
    // at once.
    static_assert(offsetof(QlTri, vertex) + 16 <= sizeof(QlTri), "the triangle holds 16 bytes from its indexes");
    const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tri.vertex));
    return (_mm_movemask_epi8(_mm_cmpeq_epi32(got, _mm_set1_epi32(v))) & 0xFFF) != 0;
#else
    return (tri.vertex[0] == v) | (tri.vertex[1] == v) | (tri.vertex[2] == v);
#endif
}

// The first of the triangles t to end - 1 with v among its vertex
// indexes; end when none has.
inline int NextUse(const QlTri* tris, int t, int end, int v)
{
#if defined(__SSE2__)
    // Four triangles a step, the masks of the four told apart only where
    // one of them has v.
    const __m128i key = _mm_set1_epi32(v);
    auto equal = [&](int at) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tris[at].vertex)), key);
    };
    for (; t + 3 < end; t += 4) {
        const __m128i e0 = equal(t), e1 = equal(t + 1), e2 = equal(t + 2), e3 = equal(t + 3);
        if (!(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3))) & 0xFFF))
            continue;
        return _mm_movemask_epi8(e0) & 0xFFF   ? t
               : _mm_movemask_epi8(e1) & 0xFFF ? t + 1
               : _mm_movemask_epi8(e2) & 0xFFF ? t + 2
                                               : t + 3;
    }
#endif
    for (; t < end; ++t)
        if (Uses(tris[t], v))
            return t;
    return end;
}

// The squared distance HitTest1 measures from a vertex to the point.
double SquaredDistance(const QlPoint3D& v, const QlPoint2D& p)
{
    const double dx = v.x - p.x, dy = v.y - p.y;
    return dx * dx + dy * dy;
}

// Whether more than most of the count points lie at a squared distance of
// at most d from p.
inline bool MoreWithin(const QlPoint3D* points, int count, const QlPoint2D& p, double d, int most)
{
    int within = 0;
    int v = 0;
#if defined(__SSE2__)
    // Four points a step; a lane of the count takes 1 (less a mask of all
    // ones) for each of its points within.
    const __m128d px = _mm_set1_pd(p.x), py = _mm_set1_pd(p.y), limit = _mm_set1_pd(d);
    auto within2 = [&](int at) {
        const __m128d a = _mm_loadu_pd(&points[at].x), b = _mm_loadu_pd(&points[at + 1].x);
        const __m128d dx = _mm_sub_pd(_mm_unpacklo_pd(a, b), px);
        const __m128d dy = _mm_sub_pd(_mm_unpackhi_pd(a, b), py);
        return _mm_castpd_si128(_mm_cmple_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), limit));
    };
    while (v + 3 < count) {
        const int end = std::min(count - 3, v + 256);
        __m128i lanes = _mm_setzero_si128();
        for (; v < end; v += 4)
            lanes = _mm_sub_epi64(_mm_sub_epi64(lanes, within2(v)), within2(v + 2));
        within += _mm_cvtsi128_si32(lanes) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(lanes, lanes));
        if (within > most)
            return true;
    }
#endif
    for (; v < count; ++v)
        within += SquaredDistance(points[v], p) <= d;
    return within > most;
}

// The smallest squared distance from p of the count points (DBL_MAX when
// none is nearer) and the point at it, -1 when two share it. NaN
// coordinates are passed over.
int NearestPoint(const QlPoint3D* points, int count, const QlPoint2D& p, double& smallest)
{
    if (count < 16) {
        // A few points in turn: the lanes below cost more to set up and
        // merge than they save.
        smallest = DBL_MAX;
        int closest = -1;
        bool tie = false;
        for (int v = 0; v < count; ++v) {
            const double d = SquaredDistance(points[v], p);
            if (d <= smallest) {
                tie = !(d < smallest);
                closest = v;
                smallest = d;
            }
        }
        return tie || !(smallest < DBL_MAX) ? -1 : closest;
    }
    // Lanes of points each with its smallest distance, the point at it and
    // whether another of the lane shares it; merged at the end.
    double laneSmall[4] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
    double laneAt[4] = {-1, -1, -1, -1};
    bool laneTie[4] = {false, false, false, false};
    int v = 0;
#if defined(__SSE2__)
    // Four points a step, in two pairs of lanes. A lane keeps one more than
    // the indexes of the first and the last of its points at its smallest
    // distance: both only grow, so the larger of the kept and the new one
    // (zero where not taken) updates them.
    const __m128d px = _mm_set1_pd(p.x), py = _mm_set1_pd(p.y);
    __m128d small[2] = {_mm_set1_pd(DBL_MAX), _mm_set1_pd(DBL_MAX)};
    __m128d first[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d last[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d index = _mm_set_pd(2, 1);
    const __m128d two = _mm_set1_pd(2);
    for (; v + 3 < count; v += 4) {
        for (int k = 0; k < 2; ++k) {
            const __m128d a = _mm_loadu_pd(&points[v + 2 * k].x), b = _mm_loadu_pd(&points[v + 2 * k + 1].x);
            const __m128d dx = _mm_sub_pd(_mm_unpacklo_pd(a, b), px);
            const __m128d dy = _mm_sub_pd(_mm_unpackhi_pd(a, b), py);
            const __m128d d = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
            first[k] = _mm_max_pd(first[k], _mm_and_pd(_mm_cmplt_pd(d, small[k]), index));
            last[k] = _mm_max_pd(last[k], _mm_and_pd(_mm_cmple_pd(d, small[k]), index));
            small[k] = _mm_min_pd(d, small[k]);
            index = _mm_add_pd(index, two);
        }
    }
    double f[4], e[4];
    for (int k = 0; k < 2; ++k) {
        _mm_storeu_pd(laneSmall + 2 * k, small[k]);
        _mm_storeu_pd(f + 2 * k, first[k]);
        _mm_storeu_pd(e + 2 * k, last[k]);
    }
    for (int j = 0; j < 4; ++j) {
        laneAt[j] = f[j] - 1;
        laneTie[j] = f[j] != e[j];
    }
#endif
    for (int j = 0; v < count; ++v, j = (j + 1) & 3) {
        const double d = SquaredDistance(points[v], p);
        if (d <= laneSmall[j]) {
            laneTie[j] = !(d < laneSmall[j]);
            laneAt[j] = v;
            laneSmall[j] = d;
        }
    }
    smallest = DBL_MAX;
    int closest = -1;
    for (int j = 0; j < 4; ++j) {
        if (laneSmall[j] < smallest) {
            smallest = laneSmall[j];
            closest = laneTie[j] ? -1 : static_cast<int>(laneAt[j]);
        } else if (laneSmall[j] == smallest) {
            closest = -1;
        }
    }
    return closest;
}

// The triangle test told from the three edges' cross products where the
// rounding of the edge test (its slope, and its tolerance for steep edges)
// cannot change a side: 1 when every edge has the point on its left, -1
// when one has it on its right, 0 when the test itself must tell.
int SidesOneByOne(const QlPoint3D* points, const QlTri& tri, const QlPoint2D& p)
{
    int answer = 1;
    for (int k = 0; k < 3; ++k) {
        const QlPoint3D& u = points[tri.vertex[k]];
        const QlPoint3D& v = points[tri.vertex[k == 2 ? 0 : k + 1]];
        const double dx = v.x - u.x, dy = v.y - u.y;
        int side;
        if (std::fabs(dx) < 1e-10) {
            side = v.y > u.y ? (p.x < u.x ? 1 : p.x > u.x ? -1 : 0) : v.y < u.y ? (p.x > u.x ? 1 : p.x < u.x ? -1 : 0) : 1;
        } else {
            const double ex = p.x - v.x, ey = p.y - v.y;
            const double cross = dx * ey - dy * ex;
            const double margin =
                1e-14 * (std::fabs(dx) * (std::fabs(v.y) + std::fabs(ey)) + 2 * std::fabs(dy) * std::fabs(ex)) + 1e-300;
            side = cross > margin ? 1 : cross < -margin ? -1 : 0;
        }
        if (side == -1)
            return -1;
        if (side == 0)
            answer = 0;
    }
    return answer;
}

// The answer does not depend on the order of the edges (any -1 gives -1,
// else any 0 gives 0), so the three are computed side by side without
// branches; an edge of about no width in x takes the test above.
inline int Sides(const QlPoint3D* points, const QlTri& tri, const QlPoint2D& p)
{
#if defined(__SSE2__)
    // The edges a to b and b to c in the two lanes of one set, c to a in
    // both lanes of the other: the arithmetic of the scalar test lane by
    // lane.
    const __m128d a = _mm_loadu_pd(&points[tri.vertex[0]].x);
    const __m128d b = _mm_loadu_pd(&points[tri.vertex[1]].x);
    const __m128d c = _mm_loadu_pd(&points[tri.vertex[2]].x);
    const __m128d px = _mm_set1_pd(p.x), py = _mm_set1_pd(p.y);
    const __m128d sign = _mm_set1_pd(-0.0), tiny = _mm_set1_pd(1e-300), scale = _mm_set1_pd(1e-14);
    const __m128d two = _mm_set1_pd(2), thin = _mm_set1_pd(1e-10);
    __m128d narrow = _mm_setzero_pd(), below = _mm_setzero_pd(), above = _mm_castsi128_pd(_mm_set1_epi32(-1));
    auto edges = [&](__m128d ux, __m128d uy, __m128d vx, __m128d vy) {
        const __m128d dx = _mm_sub_pd(vx, ux), dy = _mm_sub_pd(vy, uy);
        const __m128d ex = _mm_sub_pd(px, vx), ey = _mm_sub_pd(py, vy);
        const __m128d cross = _mm_sub_pd(_mm_mul_pd(dx, ey), _mm_mul_pd(dy, ex));
        const __m128d adx = _mm_andnot_pd(sign, dx);
        const __m128d inner = _mm_add_pd(_mm_mul_pd(adx, _mm_add_pd(_mm_andnot_pd(sign, vy), _mm_andnot_pd(sign, ey))),
                                         _mm_mul_pd(_mm_mul_pd(two, _mm_andnot_pd(sign, dy)), _mm_andnot_pd(sign, ex)));
        const __m128d margin = _mm_add_pd(_mm_mul_pd(scale, inner), tiny);
        narrow = _mm_or_pd(narrow, _mm_cmplt_pd(adx, thin));
        below = _mm_or_pd(below, _mm_cmplt_pd(cross, _mm_xor_pd(margin, sign)));
        above = _mm_and_pd(above, _mm_cmpgt_pd(cross, margin));
    };
    edges(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b), _mm_unpacklo_pd(b, c), _mm_unpackhi_pd(b, c));
    edges(_mm_unpacklo_pd(c, c), _mm_unpackhi_pd(c, c), _mm_unpacklo_pd(a, a), _mm_unpackhi_pd(a, a));
    if (_mm_movemask_pd(narrow))
        return SidesOneByOne(points, tri, p);
    return _mm_movemask_pd(below) ? -1 : _mm_movemask_pd(above) == 3 ? 1 : 0;
#else
    const QlPoint3D* corner[4] = {&points[tri.vertex[0]], &points[tri.vertex[1]], &points[tri.vertex[2]],
                                  &points[tri.vertex[0]]};
    bool narrow = false, below = false, above = true;
    for (int k = 0; k < 3; ++k) {
        const QlPoint3D& u = *corner[k];
        const QlPoint3D& v = *corner[k + 1];
        const double dx = v.x - u.x, dy = v.y - u.y;
        const double ex = p.x - v.x, ey = p.y - v.y;
        const double cross = dx * ey - dy * ex;
        const double margin =
            1e-14 * (std::fabs(dx) * (std::fabs(v.y) + std::fabs(ey)) + 2 * std::fabs(dy) * std::fabs(ex)) + 1e-300;
        narrow |= std::fabs(dx) < 1e-10;
        below |= cross < -margin;
        above &= cross > margin;
    }
    if (narrow)
        return SidesOneByOne(points, tri, p);
    return below ? -1 : above ? 1 : 0;
#endif
}

// Sides of a triangle whose box holds the point; -1 when the box does not.
// Inline in the scan's loop, where it is most of the work.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline int Quick(const QlPoint3D* points, const QlTri& tri, const QlPoint2D& p)
{
    return Beyond(points, tri, p) ? -1 : Sides(points, tri, p);
}

// A kept TriInfo into the caller's, as eight doubles (a block copy of the
// library may start slowly, and answers of a few triangles are short).
inline void CopyInfo(const TriInfo& from, TriInfo& to)
{
    static_assert(sizeof(TriInfo) == 8 * sizeof(double), "a TriInfo is eight doubles");
    const double* f = &from.value1;
    double* t = &to.value1;
#if defined(__SSE2__)
    const __m128d a = _mm_loadu_pd(f), b = _mm_loadu_pd(f + 2), c = _mm_loadu_pd(f + 4), d = _mm_loadu_pd(f + 6);
    _mm_storeu_pd(t, a);
    _mm_storeu_pd(t + 2, b);
    _mm_storeu_pd(t + 4, c);
    _mm_storeu_pd(t + 6, d);
#else
    if (f != t)
        for (int k = 0; k < 8; ++k)
            t[k] = f[k];
#endif
}

// ToTriInfo of a usable triangle, whose vertices all lie in the points.
inline void UsableInfo(const QlPoint3D* points, const QlTri& tri, TriInfo& info)
{
    info.value1 = tri.value1;
    info.value2 = tri.value2;
    for (int k = 0; k < 3; ++k)
        info.vertex[k] = QlPoint2D(points[tri.vertex[k]].x, points[tri.vertex[k]].y);
}

// ToTriInfo of a block's triangle.
void TinInfo(const TinBlock* b, const QlTri& tri, TriInfo& info)
{
    info.value1 = tri.value1;
    info.value2 = tri.value2;
    for (int k = 0; k < 3; ++k) {
        const int v = tri.vertex[k];
        if (b && b->points && v >= 0 && v < b->realPntCount)
            info.vertex[k] = QlPoint2D(b->points[v].x, b->points[v].y);
        else
            info.vertex[k] = QlPoint2D(0, 0);
    }
}

// QlTINBlock::counterclockwise.
int EdgeSide(double x1, double y1, double x2, double y2, double px, double py)
{
    if (std::fabs(x1 - x2) < 1e-10) {
        if (y2 > y1)
            return px < x1 ? 1 : px > x1 ? -1 : 0;
        if (y2 < y1)
            return px > x1 ? 1 : px < x1 ? -1 : 0;
        return 1;
    }
    const double yl = y2 + (y2 - y1) / (x2 - x1) * (px - x2);
    if (x2 > x1)
        return py > yl ? 1 : py < yl ? -1 : 0;
    return py < yl ? 1 : py > yl ? -1 : 0;
}

// QlTINBlock::PntInTriangle. A point on the line of an edge but beyond the
// edge lies outside: an edge that puts the point on its right decides even
// after one that put it on its line.
int RingSide(const QlPoint2D& p, const double* ring)
{
    int answer = 1;
    for (int k = 0; k < 3; ++k) {
        const int side =
            EdgeSide(ring[2 * k], ring[2 * k + 1], ring[(2 * k + 2) % 6], ring[(2 * k + 3) % 6], p.x, p.y);
        if (side == -1)
            return -1;
        if (side == 0)
            answer = 0;
    }
    return answer;
}

// Whether a usable triangle holds the point as HitTest1 tests it.
bool Holds(const QlPoint3D* points, const QlTri& tri, const QlPoint2D& p)
{
    const int quick = Quick(points, tri, p);
    if (quick)
        return quick > 0;
    double ring[8];
    Ring(points, tri, ring);
    return InBox(p, ring) && RingSide(p, ring) != -1;
}

}  // namespace

int QlTINBlock::counterclockwise(double x1, double y1, double x2, double y2, double px, double py)
{
    return EdgeSide(x1, y1, x2, y2, px, py);
}

int QlTINBlock::PntInTriangle(const QlPoint2D& p, const double* ring)
{
    return RingSide(p, ring);
}

void QlTINBlock::ToTriInfo(const QlTri* tri, TriInfo& info) const
{
    TinInfo(m_pBlock, *tri, info);
}

// A grid of square cells from the corner of an extent.
struct QlTinGrid {
    double x0 = 0, y0 = 0;
    double inv = 1;
    double cell = 1;
    int nx = 1, ny = 1;

    // Cells of about side (wider when there would be more than limit), none
    // when side or the extent is beyond the doubles.
    bool Make(double minX, double minY, double maxX, double maxY, double side, double limit)
    {
        const double spanX = maxX - minX, spanY = maxY - minY;
        if (!std::isfinite(spanX) || !std::isfinite(spanY))
            return false;
        auto fine = [](double c) { return c > 0 && std::isfinite(c) && std::isfinite(1 / c); };
        const double span = std::max(spanX, spanY);
        if (!fine(side))
            side = fine(span) ? span : 1;
        while (std::floor(spanX / side + 1) * std::floor(spanY / side + 1) > limit)
            side *= 2;
        x0 = minX;
        y0 = minY;
        cell = side;
        inv = 1 / side;
        nx = static_cast<int>(spanX / side) + 1;
        ny = static_cast<int>(spanY / side) + 1;
        return true;
    }
    size_t Cells() const { return static_cast<size_t>(nx) * static_cast<size_t>(ny); }
    int Column(double x) const
    {
        const double f = (x - x0) * inv;
        return f < 1 ? 0 : f >= nx ? nx - 1 : static_cast<int>(f);
    }
    int Row(double y) const
    {
        const double f = (y - y0) * inv;
        return f < 1 ? 0 : f >= ny ? ny - 1 : static_cast<int>(f);
    }
    size_t Of(double x, double y) const { return static_cast<size_t>(Row(y)) * nx + Column(x); }
    // Of a point known to lie within the extent the grid was made for.
    size_t Within(double x, double y) const
    {
        const int c = static_cast<int>((x - x0) * inv), r = static_cast<int>((y - y0) * inv);
        return static_cast<size_t>(std::min(r, ny - 1)) * nx + std::min(c, nx - 1);
    }
};

// A usable triangle of a block of a few, as its search keeps it. The edge
// k of its test (corner k to corner k + 1) in lane k of four: the cross
// product of a point p with it is about nx p.x + ny p.y + c, and where
// that is beyond t either way, so is the triangle test's own cross product
// beyond its rounding margin, for any point within the extent of the
// corners (t infinite for a triangle with an edge the test takes as
// vertical; the fourth lane always passes).
struct QlTinFewEntry {
    double nx[4], ny[4], c[4], t[4], below[4];  // below: -t
    int triangle;
    TriInfo info;
};

// What a block keeps for HitTest1: the usable triangles around each point,
// the used vertices filed by cells, and the usable triangles filed by the
// cells their boxes meet (a coarser grid, for points that no triangle
// around the nearest vertex holds).
struct QlTinSearch {
    // The record it was made for.
    const QlTri* triangles = nullptr;
    const QlPoint3D* points = nullptr;
    int walked = 0;
    int pointCount = 0;
    // False: no used vertex with finite coordinates, or an extent beyond the
    // doubles; the queries scan.
    bool usable = false;

    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the extent of the used vertices
    QlTinGrid vertexGrid, triangleGrid;
    // Compressed lists, each in ascending order: the triangles around each
    // point (a point of none has an empty list), the used vertices of each
    // cell, the triangles whose box meets each cell.
    std::vector<int> aroundStart, around;
    std::vector<int> vertexStart, vertices;
    std::vector<int> triangleStart, cellTriangles;
    // Triangles under no cell: a coordinate not finite, or a box over many
    // cells.
    std::vector<int> loose;

    // A block of a few triangles keeps its usable triangles in index order
    // instead (few is set; usable only when every corner is finite): the
    // extent of their corners (x0 ... y1) and the largest magnitudes of its
    // coordinates, a grid over it and for each cell the entries that may
    // hold a point of it (bit i for entry i).
    bool few = false;
    double farX = 0, farY = 0;
    std::vector<QlTinFewEntry> fewEntries;
    QlTinGrid fewGrid;
    std::vector<uint64_t> fewCells;
    // A finer grid, each cell of the grid above split in kTinDirectSplit
    // squared, whose cells are told as queries first meet them: the answer
    // where the first entry that may hold a point of the cell holds all of
    // it strictly inside (that entry's index from kTinEntry, plus
    // kTinWithinReach where every point of the cell lies within the
    // entry's reach of one of its corners), or that the cells above decide.
    // Queries from several threads may tell a cell at once, and tell it
    // alike.
    QlTinGrid directGrid;
    mutable std::vector<std::atomic<uint8_t>> direct;
    // What a hit reports of each entry, in the entries' order.
    std::vector<TriInfo> fewInfos;
    // Each entry's reach (negative until measured when first needed): the
    // squared distance below which a point strictly inside nearer than
    // that to one of the corners has no other point of the block as near
    // (0 where not known).
    mutable std::vector<std::atomic<double>> fewReach;

    bool Fits(const TinBlock& b) const
    {
        return b.triangles == triangles && b.points == points && b.realPntCount == pointCount &&
               std::min(b.triCount, b.realTriCount) == walked;
    }
    // Where vertex v is first met walking the usable triangles: its first
    // triangle and its first corner there.
    int Rank(int v) const
    {
        const int t = around[static_cast<size_t>(aroundStart[static_cast<size_t>(v)])];
        const int* corner = triangles[t].vertex;
        return 3 * t + (corner[0] == v ? 0 : corner[1] == v ? 1 : 2);
    }
};

namespace {

const int kTinCellsPerBox = 16;  // a box over more cells is filed loose

bool Finite(const QlPoint3D& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Counts to start offsets, in place (the last entry the total); answers the
// total.
int TinStarts(std::vector<int>& starts)
{
    int total = 0;
    for (int& s : starts) {
        const int n = s;
        s = total;
        total += n;
    }
    return total;
}

// Start offsets moved on by a fill back to where each list starts.
void TinRestart(std::vector<int>& starts)
{
    for (size_t c = starts.size() - 1; c > 0; --c)
        starts[c] = starts[c - 1];
    starts[0] = 0;
}

}  // namespace

namespace {

// IsUsable in one test, for count points.
inline bool Usable(const QlTri& tri, unsigned count)
{
    const int* v = tri.vertex;
    return (static_cast<unsigned>(v[0]) < count) & (static_cast<unsigned>(v[1]) < count) &
           (static_cast<unsigned>(v[2]) < count) & !tri.skip;
}

// Whether the first holder of all is the answer: no point but its corners
// as near to the point as its nearest corner.
inline bool Settles(const QlPoint3D* points, int count, const QlTri& first, const QlPoint2D& point)
{
    const int* corner = first.vertex;
    const double d0 = SquaredDistance(points[corner[0]], point);
    const double d1 = SquaredDistance(points[corner[1]], point);
    const double d2 = SquaredDistance(points[corner[2]], point);
    const double d = std::min(std::min(std::min(DBL_MAX, d0), d1), d2);
    // The distinct corners at d.
    const int nearest = (d0 == d) + (d1 == d && corner[1] != corner[0]) +
                        (d2 == d && corner[2] != corner[0] && corner[2] != corner[1]);
    return !MoreWithin(points, count, point, d, nearest);
}

}  // namespace

namespace {
void MakeFew(QlTinSearch& s);
}  // namespace

void QlTINBlock::DropSearchNow()
{
    if (m_search.load(std::memory_order_relaxed))
        delete m_search.exchange(nullptr, std::memory_order_acq_rel);
    m_scans.store(0, std::memory_order_relaxed);
}

const QlTinSearch* QlTINBlock::MakeSearch() const
{
    auto* search = new QlTinSearch;
    QlTinSearch& s = *search;
    const TinBlock& b = *m_pBlock;
    s.triangles = b.triangles;
    s.points = b.points;
    s.walked = WalkedCount();
    s.pointCount = b.realPntCount;
    const QlPoint3D* points = b.points;
    const QlTri* tris = b.triangles;
    static_assert(kTinFew <= 64, "a cell of a few triangles lists them in 64 bits");
    if (s.walked <= kTinFew) {
        MakeFew(s);
        return Keep(search);
    }

    // The lists around the points, the extent and the mean side of the
    // triangles' boxes.
    s.aroundStart.assign(static_cast<size_t>(s.pointCount) + 1, 0);
    double boxSides = 0;
    int boxes = 0;
    for (int t = 0; t < s.walked; ++t) {
        const QlTri& tri = tris[t];
        if (!IsUsable(tri))
            continue;
        for (int v : tri.vertex)
            ++s.aroundStart[static_cast<size_t>(v)];
        const QlPoint3D& a = points[tri.vertex[0]];
        const QlPoint3D& p = points[tri.vertex[1]];
        const QlPoint3D& c = points[tri.vertex[2]];
        const double side = std::max(std::max({a.x, p.x, c.x}) - std::min({a.x, p.x, c.x}),
                                     std::max({a.y, p.y, c.y}) - std::min({a.y, p.y, c.y}));
        if (std::isfinite(side)) {
            boxSides += side;
            ++boxes;
        }
    }
    double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    int used = 0;
    for (int v = 0; v < s.pointCount; ++v)
        if (s.aroundStart[static_cast<size_t>(v)] && Finite(points[v])) {
            ++used;
            minX = std::min(minX, points[v].x);
            maxX = std::max(maxX, points[v].x);
            minY = std::min(minY, points[v].y);
            maxY = std::max(maxY, points[v].y);
        }
    const double side = boxes ? boxSides / boxes : 0;
    if (!used || !s.vertexGrid.Make(minX, minY, maxX, maxY, side, 2.0 * used + 16) ||
        !s.triangleGrid.Make(minX, minY, maxX, maxY, 2 * s.vertexGrid.cell, used / 2.0 + 16)) {
        s.aroundStart.clear();
        return Keep(search);
    }
    s.usable = true;
    s.x0 = minX;
    s.y0 = minY;
    s.x1 = maxX;
    s.y1 = maxY;

    s.around.resize(static_cast<size_t>(TinStarts(s.aroundStart)));
    for (int t = 0; t < s.walked; ++t)
        if (IsUsable(tris[t]))
            for (int v : tris[t].vertex)
                s.around[static_cast<size_t>(s.aroundStart[static_cast<size_t>(v)]++)] = t;
    TinRestart(s.aroundStart);

    auto isUsed = [&](int v) { return s.aroundStart[static_cast<size_t>(v) + 1] > s.aroundStart[static_cast<size_t>(v)]; };
    const QlTinGrid& vg = s.vertexGrid;
    s.vertexStart.assign(vg.Cells() + 1, 0);
    for (int v = 0; v < s.pointCount; ++v)
        if (isUsed(v) && Finite(points[v]))
            ++s.vertexStart[vg.Of(points[v].x, points[v].y)];
    s.vertices.resize(static_cast<size_t>(TinStarts(s.vertexStart)));
    for (int v = 0; v < s.pointCount; ++v)
        if (isUsed(v) && Finite(points[v]))
            s.vertices[static_cast<size_t>(s.vertexStart[vg.Of(points[v].x, points[v].y)]++)] = v;
    TinRestart(s.vertexStart);

    // The cells a triangle's box meets, false for a loose one.
    const QlTinGrid& tg = s.triangleGrid;
    auto boxCells = [&](const QlTri& tri, int& c0, int& c1, int& r0, int& r1) {
        const QlPoint3D& a = points[tri.vertex[0]];
        const QlPoint3D& p = points[tri.vertex[1]];
        const QlPoint3D& c = points[tri.vertex[2]];
        if (!Finite(a) || !Finite(p) || !Finite(c))
            return false;
        c0 = tg.Column(std::min({a.x, p.x, c.x}));
        c1 = tg.Column(std::max({a.x, p.x, c.x}));
        r0 = tg.Row(std::min({a.y, p.y, c.y}));
        r1 = tg.Row(std::max({a.y, p.y, c.y}));
        return static_cast<long long>(c1 - c0 + 1) * (r1 - r0 + 1) <= kTinCellsPerBox;
    };
    s.triangleStart.assign(tg.Cells() + 1, 0);
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    for (int t = 0; t < s.walked; ++t) {
        if (!IsUsable(tris[t]))
            continue;
        if (!boxCells(tris[t], c0, c1, r0, r1)) {
            s.loose.push_back(t);
            continue;
        }
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                ++s.triangleStart[static_cast<size_t>(r) * tg.nx + c];
    }
    s.cellTriangles.resize(static_cast<size_t>(TinStarts(s.triangleStart)));
    for (int t = 0; t < s.walked; ++t) {
        if (!IsUsable(tris[t]) || !boxCells(tris[t], c0, c1, r0, r1))
            continue;
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                s.cellTriangles[static_cast<size_t>(s.triangleStart[static_cast<size_t>(r) * tg.nx + c]++)] = t;
    }
    TinRestart(s.triangleStart);
    return Keep(search);
}

namespace {

// Blocks of more points keep no reach for their triangles (it is measured
// against every point).
const int kTinReachPoints = 4096;

// Cells of the grid of a block of a few triangles for each triangle, and
// the side of a cell of its finer grid in parts of a cell's side.
const double kTinFewCells = 16;
const int kTinDirectSplit = 4;
// The codes of the finer grid's cells: not told yet, no direct answer, the
// first entry's index from kTinEntry (plus kTinWithinReach where the cell
// lies within its reach).
const uint8_t kTinUntold = 0;
const uint8_t kTinNoAnswer = 1;
const int kTinEntry = 2;
const int kTinWithinReach = 128;
static_assert(kTinEntry + 64 <= kTinWithinReach, "an entry's code holds its index");

// A lower bound of the distance of q from the segment u to v, with room for
// the rounding of its parts; 0 where the segment is too short to measure.
double SegmentReach(const QlPoint3D& u, const QlPoint3D& v, const QlPoint3D& q)
{
    const double dx = v.x - u.x, dy = v.y - u.y;
    const double wx = q.x - u.x, wy = q.y - u.y;
    const double length2 = dx * dx + dy * dy;
    if (!(length2 > 1e-280) || !std::isfinite(length2))
        return 0;
    const double length = std::sqrt(length2);
    // The distance from the line, and the one along it beyond an end.
    const double cross = dx * wy - dy * wx;
    const double crossError = 1e-14 * (std::fabs(dx) * std::fabs(wy) + std::fabs(dy) * std::fabs(wx)) + 1e-300;
    const double dot = dx * wx + dy * wy;
    const double dotError = 1e-14 * (std::fabs(dx) * std::fabs(wx) + std::fabs(dy) * std::fabs(wy)) + 1e-300;
    const double line = std::max(0.0, std::fabs(cross) - crossError) / length;
    const double beyond = std::max({0.0, -dot - dotError, dot - length2 - dotError - 1e-14 * length2}) / length;
    const double reach = std::sqrt(line * line + beyond * beyond) * (1 - 1e-12);
    return std::isfinite(reach) ? reach : 0;
}

// The reach of a counterclockwise triangle (the only kind that holds a
// point strictly inside): the distance of the nearest other point from the
// triangle, 0 where a point lies in it or near its edges (the corners'
// indexes only are the triangle's own), squared with room for the rounding
// of the squared distances the nearest-vertex rule compares. A point
// outside lies beyond one edge and is as far from the triangle as from its
// nearest edge. Points with a coordinate not finite are never as near.
double Reach(const QlPoint3D* points, int count, const int* corner)
{
    const QlPoint3D* c[4] = {&points[corner[0]], &points[corner[1]], &points[corner[2]], &points[corner[0]]};
    // The edges' lengths, for a quick lower bound of a point's distance:
    // how far it lies beyond an edge's line (none for an edge too short).
    double length[3];
    for (int k = 0; k < 3; ++k) {
        const double dx = c[k + 1]->x - c[k]->x, dy = c[k + 1]->y - c[k]->y;
        const double l = std::sqrt(dx * dx + dy * dy);
        length[k] = l > 1e-150 && std::isfinite(l) ? l : 0;
    }
    // How far each other point lies at least beyond an edge's line (a
    // point inside or near the edges leaves no reach), then the distances
    // of the points no farther beyond a line than the nearest found so
    // far, from the one least far beyond.
    std::vector<double> beyond(static_cast<size_t>(std::max(count, 0)), HUGE_VAL);
    int first = -1;
    for (int q = 0; q < count; ++q) {
        if (q == corner[0] || q == corner[1] || q == corner[2] || !Finite(points[q]))
            continue;
        const QlPoint3D& p = points[q];
        bool outside = false;
        double far = 0;
        for (int k = 0; k < 3; ++k) {
            const QlPoint3D& u = *c[k];
            const QlPoint3D& v = *c[k + 1];
            const double dx = v.x - u.x, dy = v.y - u.y;
            const double wx = p.x - u.x, wy = p.y - u.y;
            const double cross = dx * wy - dy * wx;
            const double error = 1e-14 * (std::fabs(dx) * std::fabs(wy) + std::fabs(dy) * std::fabs(wx)) + 1e-300;
            outside |= cross < -error;
            if (length[k] > 0)
                far = std::max(far, (-cross - error) / length[k]);
        }
        if (!outside)
            return 0;
        beyond[static_cast<size_t>(q)] = far * (1 - 1e-9);
        if (first < 0 || beyond[static_cast<size_t>(q)] < beyond[static_cast<size_t>(first)])
            first = q;
    }
    auto distance = [&](const QlPoint3D& p) {
        return std::min({SegmentReach(*c[0], *c[1], p), SegmentReach(*c[1], *c[2], p), SegmentReach(*c[2], *c[0], p)});
    };
    double least = first >= 0 ? distance(points[first]) : HUGE_VAL;
    for (int q = 0; q < count && least > 0; ++q)
        if (beyond[static_cast<size_t>(q)] < least && q != first)
            least = std::min(least, distance(points[q]));
    const double reach = least * least * (1 - 1e-9);
    return reach >= 1e-200 ? reach : 0;
}

// The reach of entry i, measured when first asked for.
double EntryReach(const QlTinSearch& s, size_t i)
{
    double reach = s.fewReach[i].load(std::memory_order_relaxed);
    if (reach < 0) {
        reach = s.pointCount <= kTinReachPoints
                    ? Reach(s.points, s.pointCount, s.triangles[s.fewEntries[i].triangle].vertex)
                    : 0;
        s.fewReach[i].store(reach, std::memory_order_relaxed);
    }
    return reach;
}

// The span of column or row i of count cells of side cell from origin,
// widened by slack, far more than the rounding of a point's cell (the last
// one reaches end).
struct QlTinSpan {
    double low, high;
    QlTinSpan(double origin, double cell, int i, int count, double end, double slack)
    {
        low = origin + i * cell - slack;
        high = (i + 1 == count ? std::max(end, origin + (i + 1) * cell) : origin + (i + 1) * cell) + slack;
    }
};

// The least and the largest over a span of each edge's part of its cross
// product: scale times the coordinate, plus add.
inline void EdgeParts(const double* scale, const double* add, const QlTinSpan& span, double* low, double* high)
{
    for (int k = 0; k < 3; ++k) {
        const double a = scale[k] * span.low + add[k], b = scale[k] * span.high + add[k];
        low[k] = std::min(a, b);
        high[k] = std::max(a, b);
    }
}

const double kTinNoPart[3] = {0, 0, 0};

// Of a cell from the parts of its column (x) and its row (y and the
// constant): outside when every point of it has the cross product of one
// edge below -t, inside when every point has all three above t (with room
// for the rounding of the values at the cell's corners, the cell lying
// within the extent).
inline void CellSides(const QlTinFewEntry& e, const double* xLow, const double* xHigh, const double* yLow,
                      const double* yHigh, bool& outside, bool& inside)
{
    outside = false;
    inside = true;
    for (int k = 0; k < 3; ++k) {
        outside |= xHigh[k] + yHigh[k] < -2 * e.t[k];
        inside &= xLow[k] + yLow[k] > 2 * e.t[k];
    }
}

// The slack of the cells of a grid of a block of a few triangles.
inline double SlackX(const QlTinSearch& s, const QlTinGrid& g)
{
    return 1e-9 * (g.cell + s.farX);
}
inline double SlackY(const QlTinSearch& s, const QlTinGrid& g)
{
    return 1e-9 * (g.cell + s.farY);
}

// Whether every point of the cell lies nearer than reach to one of the
// entry's corners (with room for the rounding of the squared distance).
bool WithinReach(const QlTinFewEntry& e, double reach, const QlTinSpan& columns, const QlTinSpan& rows)
{
    for (const QlPoint2D& v : e.info.vertex) {
        const double dx = std::max(std::fabs(columns.low - v.x), std::fabs(columns.high - v.x));
        const double dy = std::max(std::fabs(rows.low - v.y), std::fabs(rows.high - v.y));
        if ((dx * dx + dy * dy) * (1 + 1e-9) < reach)
            return true;
    }
    return false;
}

// The code of cell at of the finer grid, told from the entries of the cell
// of the grid that holds it and kept: the first of them the cell does not
// lie clearly outside, where the cell lies clearly inside it.
uint8_t TellDirect(const QlTinSearch& s, size_t at)
{
    const QlTinGrid& d = s.directGrid;
    const int c = static_cast<int>(at % static_cast<size_t>(d.nx)), r = static_cast<int>(at / static_cast<size_t>(d.nx));
    const QlTinSpan columns(d.x0, d.cell, c, d.nx, s.x1, SlackX(s, d));
    const QlTinSpan rows(d.y0, d.cell, r, d.ny, s.y1, SlackY(s, d));
    const QlTinGrid& g = s.fewGrid;
    uint8_t code = kTinNoAnswer;
    for (uint64_t in = s.fewCells[static_cast<size_t>(r / kTinDirectSplit) * g.nx + c / kTinDirectSplit]; in;
         in &= in - 1) {
        const size_t i = static_cast<size_t>(__builtin_ctzll(in));
        const QlTinFewEntry& e = s.fewEntries[i];
        double xLow[3], xHigh[3], yLow[3], yHigh[3];
        EdgeParts(e.nx, kTinNoPart, columns, xLow, xHigh);
        EdgeParts(e.ny, e.c, rows, yLow, yHigh);
        bool outside, inside;
        CellSides(e, xLow, xHigh, yLow, yHigh, outside, inside);
        if (outside)
            continue;
        if (inside)
            code = static_cast<uint8_t>(kTinEntry + i + (WithinReach(e, EntryReach(s, i), columns, rows) ? kTinWithinReach : 0));
        break;
    }
    s.direct[at].store(code, std::memory_order_relaxed);
    return code;
}

void MakeFew(QlTinSearch& s)
{
    s.few = true;
    const QlTri* tris = s.triangles;
    const QlPoint3D* points = s.points;
    double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    const unsigned count = static_cast<unsigned>(std::max(s.pointCount, 0));
    s.fewEntries.reserve(static_cast<size_t>(s.walked));
    for (int t = 0; t < s.walked; ++t) {
        if (!Usable(tris[t], count))
            continue;
        for (int v : tris[t].vertex) {
            if (!Finite(points[v])) {
                s.fewEntries.clear();
                return;  // not usable: the queries test every triangle
            }
            minX = std::min(minX, points[v].x);
            maxX = std::max(maxX, points[v].x);
            minY = std::min(minY, points[v].y);
            maxY = std::max(maxY, points[v].y);
        }
        s.fewEntries.emplace_back();
        s.fewEntries.back().triangle = t;
    }
    const size_t n = s.fewEntries.size();
    const double width = maxX - minX, height = maxY - minY;
    if (!n || !s.fewGrid.Make(minX, minY, maxX, maxY, std::sqrt(width * height / (kTinFewCells * n)),
                              2 * kTinFewCells * n + 16)) {
        s.fewEntries.clear();
        return;
    }
    s.usable = true;
    s.x0 = minX;
    s.y0 = minY;
    s.x1 = maxX;
    s.y1 = maxY;

    // The sizes that bound the margins of the test for points of the
    // extent: |p - v| in x and y, and |p| and |v|.
    const double farX = std::max(std::fabs(minX), std::fabs(maxX)), farY = std::max(std::fabs(minY), std::fabs(maxY));
    s.farX = farX;
    s.farY = farY;
    s.fewInfos.resize(n);
    s.fewReach = std::vector<std::atomic<double>>(n);
    for (size_t i = 0; i < n; ++i) {
        QlTinFewEntry& e = s.fewEntries[i];
        const QlTri& tri = tris[e.triangle];
        UsableInfo(points, tri, e.info);
        s.fewInfos[i] = e.info;
        s.fewReach[i].store(-1, std::memory_order_relaxed);
        bool narrow = false;
        for (int k = 0; k < 3; ++k) {
            const QlPoint3D& u = points[tri.vertex[k]];
            const QlPoint3D& v = points[tri.vertex[k == 2 ? 0 : k + 1]];
            const double dx = v.x - u.x, dy = v.y - u.y;
            narrow |= std::fabs(dx) < 1e-10;
            e.nx[k] = -dy;
            e.ny[k] = dx;
            e.c[k] = dy * v.x - dx * v.y;
            // The test's margin with |p.y - v.y| and |p.x - v.x| at their
            // largest (the same operations, so never below it), and ten
            // times the rounding of either form of the cross product.
            const double margin =
                1e-14 * (std::fabs(dx) * (std::fabs(v.y) + height) + 2 * std::fabs(dy) * width) + 1e-300;
            const double apart = 2e-14 * (std::fabs(dy) * (farX + width) + std::fabs(dx) * (farY + height));
            e.t[k] = margin + apart;
        }
        e.nx[3] = e.ny[3] = e.t[3] = 0;
        e.c[3] = 1;
        for (int k = 0; k < 3; ++k)
            if (narrow || !std::isfinite(e.t[k]) || !std::isfinite(e.c[k]))
                e.t[k] = HUGE_VAL;
        for (int k = 0; k < 4; ++k)
            e.below[k] = -e.t[k];
    }

    // The entries whose box meets each cell (the cells widened by their
    // slack, the box by twice that), less those the cell lies clearly
    // outside; each column's parts of the cross products once for all the
    // rows of the box.
    const QlTinGrid& g = s.fewGrid;
    s.fewCells.assign(g.Cells(), 0);
    const double slackX = SlackX(s, g), slackY = SlackY(s, g);
    std::vector<double> columnParts;
    for (size_t i = 0; i < n; ++i) {
        const QlTinFewEntry& e = s.fewEntries[i];
        const QlPoint2D* v = e.info.vertex;
        const int c0 = g.Column(std::min({v[0].x, v[1].x, v[2].x}) - 2 * slackX);
        const int c1 = g.Column(std::max({v[0].x, v[1].x, v[2].x}) + 2 * slackX);
        const int r0 = g.Row(std::min({v[0].y, v[1].y, v[2].y}) - 2 * slackY);
        const int r1 = g.Row(std::max({v[0].y, v[1].y, v[2].y}) + 2 * slackY);
        columnParts.resize(static_cast<size_t>(c1 - c0 + 1) * 6);
        for (int c = c0; c <= c1; ++c) {
            double* parts = &columnParts[static_cast<size_t>(c - c0) * 6];
            EdgeParts(e.nx, kTinNoPart, QlTinSpan(g.x0, g.cell, c, g.nx, maxX, slackX), parts, parts + 3);
        }
        for (int r = r0; r <= r1; ++r) {
            double yLow[3], yHigh[3];
            EdgeParts(e.ny, e.c, QlTinSpan(g.y0, g.cell, r, g.ny, maxY, slackY), yLow, yHigh);
            for (int c = c0; c <= c1; ++c) {
                const double* parts = &columnParts[static_cast<size_t>(c - c0) * 6];
                bool outside, inside;
                CellSides(e, parts, parts + 3, yLow, yHigh, outside, inside);
                if (!outside)
                    s.fewCells[static_cast<size_t>(r) * g.nx + c] |= uint64_t(1) << i;
            }
        }
    }

    // The finer grid, its cells told as queries meet them.
    s.directGrid = g;
    QlTinGrid& d = s.directGrid;
    d.cell = g.cell / kTinDirectSplit;
    d.inv = 1 / d.cell;
    d.nx = g.nx * kTinDirectSplit;
    d.ny = g.ny * kTinDirectSplit;
    s.direct = std::vector<std::atomic<uint8_t>>(d.Cells());
}

// The entries of the point's cell in index order: the first that holds the
// point, told by the kept cross products where they are clear of the
// margins, else by the full test. It is the answer when the point lies
// strictly inside it nearer a corner than its reach, else as Settles tells.
inline int FewHit(const QlTinSearch& s, const QlPoint2D& p, TriInfo& info)
{
    if (!s.usable)
        return -1;
    // Beyond every triangle's box, or not a number (held by none).
    if (!(p.x >= s.x0 && p.x <= s.x1 && p.y >= s.y0 && p.y <= s.y1))
        return 0;
    const QlTri* tris = s.triangles;
    const QlPoint3D* points = s.points;
    const QlTinFewEntry* entries = s.fewEntries.data();
    auto nearCorner = [&](size_t i) {
        auto distance = [&p](const QlPoint2D& c) {
            const double dx = c.x - p.x, dy = c.y - p.y;
            return dx * dx + dy * dy;
        };
        const QlPoint2D* v = entries[i].info.vertex;
        return std::min(std::min(distance(v[0]), distance(v[1])), distance(v[2])) < EntryReach(s, i);
    };
    const size_t at = s.directGrid.Within(p.x, p.y);
    int code = s.direct[at].load(std::memory_order_relaxed);
    if (code == kTinUntold)
        code = TellDirect(s, at);
    if (code >= kTinEntry) {
        const size_t i = static_cast<size_t>((code & (kTinWithinReach - 1)) - kTinEntry);
        if (!(code & kTinWithinReach) && !nearCorner(i) && !Settles(points, s.pointCount, tris[entries[i].triangle], p))
            return -1;
        CopyInfo(s.fewInfos[i], info);
        return 1;
    }
#if defined(__SSE2__)
    const __m128d px = _mm_set1_pd(p.x), py = _mm_set1_pd(p.y);
#endif
    for (uint64_t in = s.fewCells[s.fewGrid.Within(p.x, p.y)]; in; in &= in - 1) {
        const size_t i = static_cast<size_t>(__builtin_ctzll(in));
        const QlTinFewEntry& e = entries[i];
#if defined(__SSE2__)
        const __m128d v01 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(e.nx), px), _mm_mul_pd(_mm_loadu_pd(e.ny), py)),
                                       _mm_loadu_pd(e.c));
        const __m128d v23 = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(e.nx + 2), px), _mm_mul_pd(_mm_loadu_pd(e.ny + 2), py)),
            _mm_loadu_pd(e.c + 2));
        const __m128d t01 = _mm_loadu_pd(e.t), t23 = _mm_loadu_pd(e.t + 2);
        if (_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(v01, _mm_loadu_pd(e.below)),
                                      _mm_cmplt_pd(v23, _mm_loadu_pd(e.below + 2)))))
            continue;
        int sides = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(v01, t01), _mm_cmpgt_pd(v23, t23))) == 3 ? 1 : 0;
#else
        bool out = false, inside = true;
        for (int k = 0; k < 3; ++k) {
            const double v = e.nx[k] * p.x + e.ny[k] * p.y + e.c[k];
            out |= v < e.below[k];
            inside &= v > e.t[k];
        }
        if (out)
            continue;
        int sides = inside ? 1 : 0;
#endif
        const QlTri& tri = tris[e.triangle];
        if (!sides) {
            sides = Quick(points, tri, p);
            if (sides < 0 || (sides == 0 && !Holds(points, tri, p)))
                continue;
        }
        if (sides > 0) {
            if (!nearCorner(i) && !Settles(points, s.pointCount, tri, p))
                return -1;
        } else if (!Settles(points, s.pointCount, tri, p)) {
            return -1;
        }
        CopyInfo(e.info, info);
        return 1;
    }
    return 0;
}

// The answer of a kept block of a few triangles for a point of a cell that
// lies strictly inside its first holder and within its reach; false for
// others.
inline bool DirectHit(const QlTinSearch& s, const QlPoint2D& p, TriInfo& info)
{
    if (s.direct.empty() || !(p.x >= s.x0 && p.x <= s.x1 && p.y >= s.y0 && p.y <= s.y1))
        return false;
    const int code = s.direct[s.directGrid.Within(p.x, p.y)].load(std::memory_order_relaxed);
    if (code < kTinWithinReach)
        return false;
    CopyInfo(s.fewInfos[static_cast<size_t>(code - kTinWithinReach - kTinEntry)], info);
    return true;
}

}  // namespace

const QlTinSearch* QlTINBlock::Keep(const QlTinSearch* search) const
{
    const QlTinSearch* expected = nullptr;
    if (m_search.compare_exchange_strong(expected, search, std::memory_order_acq_rel))
        return search;
    delete search;
    return expected;
}

int QlTINBlock::SearchHit(const QlTinSearch& s, const QlPoint2D& p) const
{
    if (!s.usable || !std::isfinite(p.x) || !std::isfinite(p.y))
        return -2;
    const QlTri* tris = s.triangles;
    const QlPoint3D* points = s.points;
    auto holds = [&](int t) {
        const int quick = Quick(points, tris[t], p);
        return quick > 0 || (quick == 0 && Holds(points, tris[t], p));
    };

    // The nearest used vertex, ring by ring of cells; cells beyond ring r
    // are at least r cells away (less a margin for rounding).
    const QlTinGrid& vg = s.vertexGrid;
    double best = DBL_MAX;
    int nearest = -1;
    const int cx = vg.Column(p.x), cy = vg.Row(p.y);
    const double margin = 1e-9 * (std::fabs(vg.x0) + std::fabs(vg.y0) + vg.cell * (vg.nx + vg.ny));
    auto visit = [&](int c, int r) {
        const size_t cell = static_cast<size_t>(r) * vg.nx + c;
        for (int i = s.vertexStart[cell]; i < s.vertexStart[cell + 1]; ++i) {
            const int v = s.vertices[static_cast<size_t>(i)];
            const double dx = points[v].x - p.x;
            const double dy = points[v].y - p.y;
            const double d = dx * dx + dy * dy;
            if (d < best || (nearest >= 0 && d == best && s.Rank(v) < s.Rank(nearest))) {
                best = d;
                nearest = v;
            }
        }
    };
    for (int ring = 0; ring <= vg.nx + vg.ny; ++ring) {
        for (int r = cy - ring; r <= cy + ring; ++r) {
            if (r < 0 || r >= vg.ny)
                continue;
            const bool edge = r == cy - ring || r == cy + ring;
            for (int c = cx - ring; c <= cx + ring; c += edge ? 1 : 2 * ring) {
                if (c >= 0 && c < vg.nx)
                    visit(c, r);
                if (ring == 0)
                    break;
            }
        }
        const double reach = ring * vg.cell - margin;
        if (nearest >= 0 && reach > 0 && reach * reach > best)
            break;
    }
    if (nearest >= 0)
        for (int i = s.aroundStart[static_cast<size_t>(nearest)]; i < s.aroundStart[static_cast<size_t>(nearest) + 1]; ++i)
            if (holds(s.around[static_cast<size_t>(i)]))
                return s.around[static_cast<size_t>(i)];

    // The first holder of all: of the point's cell, and of the loose ones.
    int first = -1;
    if (p.x >= s.x0 && p.x <= s.x1 && p.y >= s.y0 && p.y <= s.y1) {
        const size_t c = s.triangleGrid.Of(p.x, p.y);
        for (int i = s.triangleStart[c]; i < s.triangleStart[c + 1] && first < 0; ++i)
            if (holds(s.cellTriangles[static_cast<size_t>(i)]))
                first = s.cellTriangles[static_cast<size_t>(i)];
    }
    for (int t : s.loose) {
        if (first >= 0 && t > first)
            break;
        if (holds(t)) {
            first = t;
            break;
        }
    }
    return first;
}

// HitTest1 scans until the block has answered, without a change in
// between, as many queries as its search structure costs (ScansBeforeSearch),
// then makes the structure and answers from it. Both name the same
// triangle.
//
// The scan: the nearest vertex of a HitTest1 is the first vertex met at the
// smallest distance, walking the usable triangles in index order. It becomes
// the nearest at the triangle where it first appears, so every triangle of
// its per-vertex list comes at or after that one: the first of them that
// holds the point is the answer, and failing that the first holding
// triangle of all. One pass over the point array gives the smallest
// distance and the point at it when it is alone there; the walk over the
// triangles then compares vertex indexes only, and reads the points of the
// few triangles around the nearest vertex.
//
// The search structure finds the nearest vertex ring by ring of cells
// around the point, its ties going to the vertex met first, and tests the
// triangles around it in index order; failing those, the triangles filed
// under the point's cell and those filed under none.
//
// A block of a few triangles scans as the others do (testing its triangles
// in turn, then the settling pass over the points, cost more); what it
// keeps is the list of its usable triangles with their boxes, what a hit
// reports of each, and each one's reach, which settles the nearest vertex
// for most points inside it without the pass over the points (FewHit);
// the reaches and the finer cells are measured as queries first need them.

// The structure's cost, with what a block of a few fills in later, over
// what it saves a query, by instruction counts on jittered grids: a block
// of n triangles about 11,000 + 80 a point each to make and fill against
// 300 + 12 n + 2.5 a point saved, a larger one 570 each against 8.5 each
// less 500.
int QlTINBlock::ScansBeforeSearch(int walked, int points)
{
    const double n = walked, p = std::max(points, 0);
    if (walked <= kTinFew)
        return static_cast<int>(n * (11000 + 80 * p) / (300 + 12 * n + 2.5 * p));
    return static_cast<int>(570 * n / std::max(8.5 * n - 500, 100.0));
}

unsigned char QlTINBlock::HitTest1(const QlPoint2D& point, double, TriInfo& info) const
{
    const QlTinSearch* search = m_search.load(std::memory_order_acquire);
    if (!search) {
        // The first query after a change scans from here, without the
        // steps that look for a structure or weigh making one.
        if (m_scans.load(std::memory_order_relaxed) != 0)
            return ScanOrMake(point, info);
        const int walked = WalkedCount();
        if (!walked)
            return 0;
        m_scans.store(1, std::memory_order_relaxed);
        return ScanHit(point, walked, info);
    }
    if (search->few && m_pBlock && search->Fits(*m_pBlock) && DirectHit(*search, point, info))
        return 1;
    return KeptOrScannedHit(point, info);
}

unsigned char QlTINBlock::ScanOrMake(const QlPoint2D& point, TriInfo& info) const
{
    const int walked = WalkedCount();
    if (!walked)
        return 0;
    // Threads asking at once may each scan and count: the count only tells
    // when to build.
    const int scans = m_scans.load(std::memory_order_relaxed);
    if (scans < ScansBeforeSearch(walked, m_pBlock->realPntCount)) {
        m_scans.store(scans + 1, std::memory_order_relaxed);
        return ScanHit(point, walked, info);
    }
    return KeptOrScannedHit(point, info);
}

unsigned char QlTINBlock::KeptOrScannedHit(const QlPoint2D& point, TriInfo& info) const
{
    // A kept structure that fits the record was made for walked triangles
    // and points there.
    const QlTinSearch* search = m_search.load(std::memory_order_acquire);
    const bool kept = search && m_pBlock && search->Fits(*m_pBlock);
    const int walked = kept ? search->walked : WalkedCount();
    if (!walked)
        return 0;
    if (!search)
        search = MakeSearch();
    if (search && (kept || search->Fits(*m_pBlock))) {
        if (search->few) {
            const int hit = FewHit(*search, point, info);
            if (hit >= 0)
                return static_cast<unsigned char>(hit);
        } else {
            const int t = SearchHit(*search, point);
            if (t >= 0)
                UsableInfo(m_pBlock->points, m_pBlock->triangles[t], info);
            if (t >= -1)
                return t >= 0 ? 1 : 0;
        }
    }
    return ScanHit(point, walked, info);
}

unsigned char QlTINBlock::ScanHit(const QlPoint2D& point, int walked, TriInfo& info) const
{
    const QlTri* tris = m_pBlock->triangles;
    const QlPoint3D* points = m_pBlock->points;
    const int pointCount = m_pBlock->realPntCount;
    const unsigned count = static_cast<unsigned>(std::max(pointCount, 0));
    auto distance = [&](int v) { return SquaredDistance(points[v], point); };
    auto around = [](const QlTri& tri, int v) { return tri.vertex[0] == v || tri.vertex[1] == v || tri.vertex[2] == v; };
    auto holds = [&](const QlTri& tri) {
        const int quick = Quick(points, tri, point);
        return quick > 0 || (quick == 0 && Holds(points, tri, point));
    };
    auto found = [&](const QlTri& tri) {
        UsableInfo(points, tri, info);
        return static_cast<unsigned char>(1);
    };

    // (A point beyond the points is held by no triangle: the walks find
    // none.)
    double smallest;
    const int closest = NearestPoint(points, pointCount, point, smallest);

    // The triangles around the nearest vertex, from the one where it first
    // appears; a point alone at the smallest distance is recognised by its
    // index.
    int nearest = -1;
    if (smallest < DBL_MAX && closest >= 0) {
        for (int t = NextUse(tris, 0, walked, closest); t < walked; t = NextUse(tris, t + 1, walked, closest)) {
            if (!Usable(tris[t], count))
                continue;
            nearest = closest;
            if (holds(tris[t]))
                return found(tris[t]);
        }
    } else if (smallest < DBL_MAX) {
        for (int t = 0; t < walked; ++t) {
            const QlTri& tri = tris[t];
            if (nearest < 0) {
                if (closest >= 0 ? !around(tri, closest) || !IsUsable(tri) : !IsUsable(tri))
                    continue;
                for (int k = 0; k < 3 && nearest < 0; ++k)
                    if (closest >= 0 ? tri.vertex[k] == closest : distance(tri.vertex[k]) == smallest)
                        nearest = tri.vertex[k];
                if (nearest < 0)
                    continue;
            } else if (!around(tri, nearest) || !IsUsable(tri)) {
                continue;
            }
            if (holds(tri))
                return found(tri);
        }
    }
    if (nearest >= 0) {
        for (int t = 0; t < walked; ++t)
            if (IsUsable(tris[t]) && holds(tris[t]))
                return found(tris[t]);
        return 0;
    }

    // The closest points belong to no usable triangle: the full walk, the
    // nearest vertex brought up to date triangle by triangle.
    double nearestDistance = DBL_MAX;
    int nearestHit = -1;
    int anyHit = -1;
    for (int t = 0; t < walked; ++t) {
        const QlTri& tri = tris[t];
        if (!IsUsable(tri))
            continue;
        for (int v : tri.vertex) {
            const double d = distance(v);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = v;
                nearestHit = -1;
            }
        }
        const bool isAround = nearestHit < 0 && around(tri, nearest);
        if ((!isAround && anyHit >= 0) || !holds(tri))
            continue;
        if (isAround)
            nearestHit = t;
        if (anyHit < 0)
            anyHit = t;
    }
    if (nearestHit >= 0)
        anyHit = nearestHit;
    if (anyHit < 0)
        return 0;
    return found(tris[anyHit]);
}

void QlTINBlock::ToGeoLine(QlGeoLine*& lines, int& count) const
{
    lines = nullptr;
    count = 0;
    const int walked = WalkedCount();
    if (!walked)
        return;
    lines = new QlGeoLine[walked];
    double ring[8];
    for (int t = 0; t < walked; ++t) {
        const QlTri& tri = m_pBlock->triangles[t];
        if (!IsUsable(tri))
            continue;
        Ring(m_pBlock->points, tri, ring);
        const QlPoint2D four[4] = {QlPoint2D(ring[0], ring[1]), QlPoint2D(ring[2], ring[3]),
                                   QlPoint2D(ring[4], ring[5]), QlPoint2D(ring[6], ring[7])};
        lines[count++].Make(four, 4);
    }
}

void QlTINBlock::FindContours(double z, QlArray<int>& ids) const
{
    ids.RemoveAll();
    const int layers = m_contourLayers.GetSize();
    if (!layers)
        return;
    const double top = m_contourLayers[0]->level;
    if (std::fabs(top - z) < 1e-10 || z > top)
        return;

    int d = 0;
    if (z < m_contourLayers[layers - 1]->level) {
        d = layers - 1;
    } else {
        int low = 0, high = layers, mid = high / 2;
        bool matched = false;
        while (mid != low) {
            const double level = m_contourLayers[mid]->level;
            if (std::fabs(level - z) < 1e-10) {
                d = mid - 1;
                matched = true;
                break;
            }
            if (z > level)
                high = mid;
            else
                low = mid;
            mid = (low + high) / 2;
        }
        if (!matched)
            d = low;
    }

    const ContourLayer& layer = *m_contourLayers[d];
    ids.SetSize(layer.lines.GetSize());
    for (int i = 0; i < layer.lines.GetSize(); ++i) {
        const QlArray<Contour>* line = layer.lines[i];
        const int e = line ? line->GetSize() : 0;
        if (!e) {
            ids[i] = -1;
            continue;
        }
        int low = 0, high = e, mid = e / 2;
        while (mid != low) {
            const double v = std::fmin((*line)[mid].value, layer.level);
            if (std::fabs(v - z) < 1e-10) {
                mid = mid - 1;
                break;
            }
            if (z > v)
                high = mid;
            else
                low = mid;
            mid = (low + high) / 2;
        }
        ids[i] = (*line)[mid].id;
    }
}

}  // namespace Qel

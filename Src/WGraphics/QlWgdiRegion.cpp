// The platform's regions over pixman_region32: rectangles, and ellipses,
// rounded rectangles and polygons scan-converted to spans with exact
// integer arithmetic on doubled coordinates (pixel centres are odd there).
#include "QlWgdiInternal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Qel {
namespace Wgdi {

namespace {

// Makes regions out of shapes and combines, compares and reports them, each kept as a pixman set
// of boxes whose right and bottom edges lie outside. Ellipses are rounded rectangles with corners
// as large as the box; these and polygons are worked out row by row, and a collector joins equal
// neighbouring rows before pixman gets the boxes. The public functions first turn a handle into a
// region and report an error, false or zero when it is none. The work of a scanned shape grows
// with its height, hence this limit on rows.
constexpr int64_t kMaxRows = 65536;

using Wide = __int128;

// Pixman boxes have 32-bit coordinates; a wider value stops at the nearest end of the range
// instead of wrapping.
int32_t WgClamp32(int64_t v)
{
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

// Rounds down where the language's division rounds towards zero: -7 / 2 gives -3 with a remainder,
// so the result becomes -4. Crossings left of an edge's upper end need this.
int64_t WgFloorDiv(Wide n, Wide d)  // d > 0
{
    Wide q = n / d;
    if ((n % d != 0) && (n < 0))
        --q;
    if (q > Wide(INT64_MAX))
        return INT64_MAX;
    if (q < Wide(INT64_MIN))
        return INT64_MIN;
    return static_cast<int64_t>(q);
}

// Rows of spans made into the boxes of a region, identical neighbouring rows
// joined into one band.
class WgSpanRows {
public:
    // Rows must come from top to bottom, with the spans of a row in order and apart. Rows 5, 6 and
    // 7 with the same span 2 to 9 end as one box from y 5 to 8.
    void AddRow(int64_t y, std::vector<std::pair<int64_t, int64_t>>& spans)
    {
        std::vector<std::pair<int32_t, int32_t>> row;
        for (const auto& s : spans) {
            const int32_t a = WgClamp32(s.first), b = WgClamp32(s.second);
            if (a < b)
                row.push_back({a, b});
        }
        // The remembered row stays as it was. The gap still shows, because the next row's y no
        // longer equals m_lastY, and a new band starts.
        if (row.empty())
            return;
        const int32_t y32 = WgClamp32(y);
        if (m_last == row && m_lastY == y32 && !m_boxes.empty()) {
            // A band has one box for each span, so the last row.size() boxes are the band to be
            // made longer.
            for (size_t i = m_boxes.size() - row.size(); i < m_boxes.size(); ++i)
                m_boxes[i].y2 = y32 + 1;
        } else {
            for (const auto& s : row)
                m_boxes.push_back({s.first, y32, s.second, y32 + 1});
            m_last.swap(row);
        }
        m_lastY = y32 + 1;
    }

    // No boxes give an empty region, not null; null means that memory ran out.
    WgObject* Make()
    {
        auto* region = new (std::nothrow) WgRegion();
        if (!region)
            return nullptr;
        if (!m_boxes.empty()) {
            // The constructor has already initialised the region, so that state is released before
            // it is initialised again from the boxes.
            pixman_region32_fini(&region->region);
            if (!pixman_region32_init_rects(&region->region, m_boxes.data(), static_cast<int>(m_boxes.size()))) {
                // The destructor run by delete finishes the region once more, so it needs an
                // initialised one.
                pixman_region32_init(&region->region);
                delete region;
                return nullptr;
            }
        }
        return region;
    }

private:
    std::vector<pixman_box32_t> m_boxes;
    std::vector<std::pair<int32_t, int32_t>> m_last;
    int32_t m_lastY = 0;
};

// A pixel of the corner ellipse (doubled offsets dx, dy from its centre,
// doubled semi-axes w, h) is inside when dx² h² + dy² w² < w² h².
bool WgInsideEllipse(int64_t dx, int64_t dy, int64_t w, int64_t h)
{
    // The width can come near 2^32 and the height to 65536, so the products need up to about 98
    // bits and would overflow 64. A centre exactly on the curve counts as outside.
    const Wide w2 = Wide(w) * w, h2 = Wide(h) * h;
    return Wide(dx) * dx * h2 + Wide(dy) * dy * w2 < w2 * h2;
}

// Scans the shape by finding the left end of each row and mirroring it. A circle in the box 0 to 4
// has w = h = 4: row 0 has dy = -3, pixel 0 (dx = -3) is outside and pixel 1 (dx = -1) inside, so
// the span is 1 to 3. Rows 1 and 2 give 0 to 4, and row 3 gives 1 to 3 again.
WgObject* WgRoundRect(int64_t l, int64_t t, int64_t r, int64_t b, int64_t w, int64_t h)
{
    if (l > r)
        std::swap(l, r);
    if (t > b)
        std::swap(t, b);
    if (b - t > kMaxRows) {
        WgLog("a region shape taller than 65536 rows");
        return nullptr;
    }
    // A negative corner size becomes 0 and leaves square corners; one larger than the box is cut
    // to it, so opposite corners meet but never overlap.
    w = std::min<int64_t>(std::max<int64_t>(w, 0), r - l);
    h = std::min<int64_t>(std::max<int64_t>(h, 0), b - t);
    WgSpanRows rows;
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int64_t y = t; y < b && l < r; ++y) {
        spans.clear();
        int64_t dy = 0;
        bool corner = false;
        if (w > 0 && h > 0) {
            // Compares the row's centre, 2y + 1, with the centre of the upper corner ellipse. Rows
            // between the two corner zones keep the full width, as does the middle row of an odd
            // height: with t = 0 and h = 5, row 2 has its centre at 5, on the ellipse's own
            // centre.
            if (2 * y + 1 < 2 * t + h) {
                dy = 2 * y + 1 - (2 * t + h);
                corner = true;
            } else if (2 * y + 1 > 2 * b - h) {
                dy = 2 * y + 1 - (2 * b - h);
                corner = true;
            }
        }
        int64_t lo = l;
        if (corner) {
            // The first pixel from the left inside the corner ellipse (or
            // beyond the corner's zone, 2x + 1 >= 2l + w).
            const double ry = double(dy) / double(h);
            // The floating-point value is only a first guess near the edge. The loops below settle
            // the pixel with the integer test, so rounding here costs a step or two and does not
            // change the shape.
            const double reach = ry * ry < 1.0 ? double(w) * std::sqrt(1.0 - ry * ry) : 0.0;
            int64_t x = l + static_cast<int64_t>(std::floor((double(w) - reach - 1.0) / 2.0));
            // Keeps the guess within the corner's width, so that the search starts inside the
            // shape's own range.
            x = std::max(l, std::min(x, l + w));
            auto inside = [&](int64_t px) {
                return 2 * px + 1 >= 2 * l + w || WgInsideEllipse(2 * px + 1 - (2 * l + w), dy, w, h);
            };
            // Steps left while the neighbour is still inside, then right while the pixel itself is
            // outside; one of the two loops has nothing to do unless the guess was exact, when
            // neither has.
            while (x > l && inside(x - 1))
                --x;
            while (x < r && !inside(x))
                ++x;
            lo = x;
        }
        // The mirror image of the left end: in a box from 10 to 20, a row starting at 12 ends at
        // 18.
        const int64_t hi = l + r - lo;
        if (lo < hi) {
            spans.push_back({lo, hi});
            rows.AddRow(y, spans);
        }
    }
    return rows.Make();
}

// One side of a polygon, stored with its upper end first whichever way the ring ran.
struct WgEdge {
    int64_t xa, ya, xb, yb;  // ya < yb
    // 1 where the ring runs towards larger y, -1 where it runs back; the winding rule adds these
    // up.
    int dir;
};

// The rings lie one after another in points, counts giving the length of each, and all are filled
// together, so a ring inside another can cut a hole. Edges are sorted by their top, and each row
// then works with just the edges that cross its centre line.
WgObject* WgPolygons(const WgPoint* points, const int* counts, int parts, int fillMode)
{
    if (fillMode != WgAlternate && fillMode != WgWinding) {
        WgLog("a polygon region of an unknown filling");
        return nullptr;
    }
    if (!points || !counts || parts < 1) {
        WgLog("a polygon region without points");
        return nullptr;
    }
    int64_t total = 0;
    for (int p = 0; p < parts; ++p) {
        if (counts[p] < 0) {
            WgLog("a polygon region of a negative point count");
            return nullptr;
        }
        total += counts[p];
    }
    // The sum over all the rings is tested, not each ring. A ring of two points is allowed and
    // encloses nothing: its edge comes twice, in opposite directions.
    if (total < 3) {
        WgLog("a polygon region of fewer than three points");
        return nullptr;
    }
    std::vector<WgEdge> edges;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    try {
        const WgPoint* ring = points;
        for (int p = 0; p < parts; ++p) {
            const int n = counts[p];
            for (int i = 0; i < n; ++i) {
                const WgPoint& a = ring[i];
                // The last point is joined to the first, so the caller need not repeat it. An
                // empty ring never gets here, which keeps n from being 0 in the remainder.
                const WgPoint& b = ring[(i + 1) % n];
                top = std::min<int64_t>(top, a.y);
                bottom = std::max<int64_t>(bottom, a.y);
                // A level edge crosses no row centre and would give a divisor of 0 below. Its y
                // has already counted towards top and bottom.
                if (a.y == b.y)
                    continue;
                if (a.y < b.y)
                    edges.push_back({a.x, a.y, b.x, b.y, 1});
                else
                    edges.push_back({b.x, b.y, a.x, a.y, -1});
            }
            ring += n;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (bottom - top > kMaxRows) {
        WgLog("a region shape taller than 65536 rows");
        return nullptr;
    }
    // In this order one index that moves forward is enough to bring edges in. The vector must not
    // change afterwards, since active points into it.
    std::sort(edges.begin(), edges.end(), [](const WgEdge& a, const WgEdge& b) { return a.ya < b.ya; });
    WgSpanRows rows;
    std::vector<std::pair<int64_t, int>> crossings;
    std::vector<std::pair<int64_t, int64_t>> spans;
    std::vector<const WgEdge*> active;
    size_t next = 0;
    for (int64_t y = top; y < bottom; ++y) {
        while (next < edges.size() && edges[next].ya <= y)
            active.push_back(&edges[next++]);
        // An edge covers the rows from ya up to but not including yb. Of two edges meeting at y 5,
        // one from 0 to 5 and one from 5 to 9, only the second counts in row 5, so the corner is
        // not crossed twice.
        active.erase(std::remove_if(active.begin(), active.end(), [y](const WgEdge* e) { return e->yb <= y; }),
                     active.end());
        crossings.clear();
        for (const WgEdge* e : active) {
            // The first pixel x whose centre lies right of the crossing:
            // (2(x - xa) + 1) D > N with N = (2y + 1 - 2ya)(xb - xa), D = yb - ya.
            const Wide n = Wide(2 * (y - e->ya) + 1) * (e->xb - e->xa);
            // For the edge (0, 0) to (3, 2) in row 0, n = 3 and the divisor is 2: the floor 1 plus
            // 1 gives 2, raised to the odd 3, hence pixel 1. The edge passes at 0.75, between the
            // centres 0.5 and 1.5.
            int64_t c = WgFloorDiv(n, Wide(e->yb - e->ya)) + 1;
            // Pixel centres are odd in doubled coordinates, so an even result moves to the next
            // centre. That also makes c - 1 even and the halving exact for negative values.
            if ((c & 1) == 0)
                ++c;
            crossings.push_back({e->xa + (c - 1) / 2, e->dir});
        }
        // Pairs with the same pixel are ordered by direction, -1 first, so the winding number can
        // touch 0 there and split a span; the joining below mends it.
        std::sort(crossings.begin(), crossings.end());
        spans.clear();
        if (fillMode == WgAlternate) {
            // Closed rings cross a row an even number of times, so the crossings pair up as entry
            // and exit.
            for (size_t i = 0; i + 1 < crossings.size(); i += 2)
                spans.push_back({crossings[i].first, crossings[i + 1].first});
        } else {
            int winding = 0;
            int64_t start = 0;
            // A span lasts while the sum is not 0. Two nested rings in the same direction give 1,
            // 2, 1, 0 and so one span; the alternate rule would leave a hole.
            for (const auto& c : crossings) {
                const int before = winding;
                winding += c.second;
                if (before == 0 && winding != 0)
                    start = c.first;
                else if (before != 0 && winding == 0)
                    spans.push_back({start, c.first});
            }
        }
        // Neighbouring spans that touch become one.
        size_t out = 0;
        // Works within the same vector, since out never runs ahead of i. Spans 2 to 5 and 5 to 9
        // become 2 to 9, which also lets AddRow recognise equal rows. Empty spans, from two edges
        // that reach the same pixel, are dropped.
        for (size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].first >= spans[i].second)
                continue;
            if (out > 0 && spans[out - 1].second >= spans[i].first)
                spans[out - 1].second = std::max(spans[out - 1].second, spans[i].second);
            else
                spans[out++] = spans[i];
        }
        spans.resize(out);
        rows.AddRow(y, spans);
    }
    return rows.Make();
}

// Drops the const so that one check serves both readers and writers; callers that only read keep
// the result const.
WgRegion* WgAsRegion(const WgObject* object)
{
    if (!WgIsHandle(object, WgRegionObject))
        return nullptr;
    return static_cast<WgRegion*>(const_cast<WgObject*>(object));
}

int WgRegionKind(const pixman_region32_t* region)
{
    const int n = pixman_region32_n_rects(const_cast<pixman_region32_t*>(region));
    return n == 0 ? WgNullRegion : n == 1 ? WgSimpleRegion : WgComplexRegion;
}

}  // namespace

// Edges may come in either order. Equal edges give an empty region, which is a valid object and
// not a failure.
WgObject* WgCreateRectRgn(int left, int top, int right, int bottom)
{
    auto* region = new (std::nothrow) WgRegion();
    if (!region)
        return nullptr;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (left < right && top < bottom) {
        pixman_region32_fini(&region->region);
        // The subtraction is done in 64 bits: from INT_MIN to INT_MAX is 4294967295, too much for
        // int but not for unsigned.
        pixman_region32_init_rect(&region->region, left, top, unsigned(int64_t(right) - left),
                                  unsigned(int64_t(bottom) - top));
    }
    return region;
}

// An ellipse is a rounded rectangle whose corners are as wide and high as the whole box. The
// differences are taken as absolute values, since the edges are put in order only inside
// WgRoundRect.
WgObject* WgCreateEllipticRgn(int left, int top, int right, int bottom)
{
    return WgRoundRect(left, top, right, bottom, std::abs(int64_t(right) - left), std::abs(int64_t(bottom) - top));
}

WgObject* WgCreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height)
{
    return WgRoundRect(left, top, right, bottom, width, height);
}

WgObject* WgCreatePolygonRgn(const WgPoint* points, int count, int fillMode)
{
    return WgPolygons(points, &count, 1, fillMode);
}

WgObject* WgCreatePolyPolygonRgn(const WgPoint* points, const int* counts, int parts, int fillMode)
{
    return WgPolygons(points, counts, parts, fillMode);
}

// The destination must already be a region and is overwritten in place. The result tells whether
// it is now empty, one box or several.
int WgCombineRgn(WgObject* destination, const WgObject* a, const WgObject* b, int mode)
{
    WgRegion* d = WgAsRegion(destination);
    const WgRegion* ra = WgAsRegion(a);
    // A copy does not look at b, so b may be null there.
    const WgRegion* rb = mode == WgRgnCopy ? ra : WgAsRegion(b);
    if (!d || !ra || !rb || mode < WgRgnAnd || mode > WgRgnCopy) {
        WgLog("CombineRgn of no region or an unknown mode");
        return WgRegionError;
    }
    auto* pa = const_cast<pixman_region32_t*>(&ra->region);
    auto* pb = const_cast<pixman_region32_t*>(&rb->region);
    bool ok = true;
    switch (mode) {
    case WgRgnAnd:
        ok = pixman_region32_intersect(&d->region, pa, pb);
        break;
    case WgRgnOr:
        ok = pixman_region32_union(&d->region, pa, pb);
        break;
    case WgRgnDiff:
        ok = pixman_region32_subtract(&d->region, pa, pb);
        break;
    case WgRgnCopy:
        // A region copied onto itself is already right and is left alone.
        ok = d == ra || pixman_region32_copy(&d->region, pa);
        break;
    default: {  // exclusive or: the union less the intersection
        // Both parts are worked out before the destination is written, so it may be one of the
        // operands. Spans 0 to 4 and 2 to 6 have the union 0 to 6 and the intersection 2 to 4,
        // leaving 0 to 2 and 4 to 6.
        pixman_region32_t both, either;
        pixman_region32_init(&both);
        pixman_region32_init(&either);
        ok = pixman_region32_intersect(&both, pa, pb) && pixman_region32_union(&either, pa, pb) &&
             pixman_region32_subtract(&d->region, &either, &both);
        // Reached after a failure too; both were initialised before the first step that can fail.
        pixman_region32_fini(&both);
        pixman_region32_fini(&either);
    }
    }
    if (!ok) {
        WgLog("CombineRgn ran out of memory");
        return WgRegionError;
    }
    return WgRegionKind(&d->region);
}

int WgOffsetRgn(WgObject* object, int dx, int dy)
{
    WgRegion* region = WgAsRegion(object);
    if (!region)
        return WgRegionError;
    pixman_region32_translate(&region->region, dx, dy);
    return WgRegionKind(&region->region);
}

// Pixman keeps an area in one canonical set of boxes, so regions built in different ways are equal
// when they cover the same pixels.
bool WgEqualRgn(const WgObject* a, const WgObject* b)
{
    const WgRegion* ra = WgAsRegion(a);
    const WgRegion* rb = WgAsRegion(b);
    if (!ra || !rb)
        return false;
    return pixman_region32_equal(const_cast<pixman_region32_t*>(&ra->region),
                                 const_cast<pixman_region32_t*>(&rb->region));
}

bool WgPtInRegion(const WgObject* object, int x, int y)
{
    const WgRegion* region = WgAsRegion(object);
    return region && pixman_region32_contains_point(const_cast<pixman_region32_t*>(&region->region), x, y, nullptr);
}

// True as soon as any part of the rectangle lies in the region: 8 to 20 against a region from 0 to
// 10 counts. The corners may be given in any order, and a rectangle without area is never in.
bool WgRectInRegion(const WgObject* object, const WgRect& rect)
{
    const WgRegion* region = WgAsRegion(object);
    if (!region)
        return false;
    pixman_box32_t box{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom),
                       std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
    if (box.x1 == box.x2 || box.y1 == box.y2)
        return false;
    return pixman_region32_contains_rectangle(const_cast<pixman_region32_t*>(&region->region), &box) !=
           PIXMAN_REGION_OUT;
}

// The box is set in every case, to zeros for an empty region and for no region; the return value
// tells these two apart.
int WgGetRgnBox(const WgObject* object, WgRect& box)
{
    const WgRegion* region = WgAsRegion(object);
    if (!region) {
        box = WgRect{0, 0, 0, 0};
        return WgRegionError;
    }
    auto* r = const_cast<pixman_region32_t*>(&region->region);
    if (!pixman_region32_not_empty(r)) {
        box = WgRect{0, 0, 0, 0};
        return WgNullRegion;
    }
    const pixman_box32_t* e = pixman_region32_extents(r);
    box = WgRect{e->x1, e->y1, e->x2, e->y2};
    return WgRegionKind(r);
}

// Meant to be called twice: without a buffer it returns the bytes needed, then with one it fills
// it. A buffer that is too small gets the same answer and is not written to, so the caller
// compares the result with its size.
unsigned WgGetRegionData(const WgObject* object, unsigned size, void* buffer)
{
    const WgRegion* region = WgAsRegion(object);
    if (!region) {
        WgLog("GetRegionData of no region");
        return 0;
    }
    auto* r = const_cast<pixman_region32_t*>(&region->region);
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(r, &n);
    // Added up in 64 bits, so the check below sees the true size before it is narrowed to 32.
    const uint64_t need = sizeof(WgRegionHeader) + uint64_t(n) * sizeof(WgRect);
    if (need > UINT32_MAX)
        return 0;
    if (!buffer || size < need)
        return static_cast<unsigned>(need);
    WgRegionHeader header{};
    header.dwSize = sizeof(WgRegionHeader);
    header.iType = 1;
    header.nCount = static_cast<uint32_t>(n);
    // Counts the rectangles alone, without the header.
    header.nRgnSize = static_cast<uint32_t>(uint64_t(n) * sizeof(WgRect));
    WgGetRgnBox(object, header.rcBound);
    auto* out = static_cast<unsigned char*>(buffer);
    std::memcpy(out, &header, sizeof(header));
    for (int i = 0; i < n; ++i) {
        const WgRect rect{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
        // Copied as bytes, so the caller's buffer needs no particular alignment.
        std::memcpy(out + sizeof(header) + size_t(i) * sizeof(WgRect), &rect, sizeof(rect));
    }
    return static_cast<unsigned>(need);
}

}  // namespace Wgdi
}  // namespace Qel

// Lines and shapes of the Windows device: logical points converted in the
// device's point buffer, hatch and pattern brushes aligned on the brush
// origin, anti-aliased outlines while line smoothing is on, and pattern
// fills tiled through a region.
#include "QlWGraphics.h"

#include "QlWDrawingObjects.h"

#include <climits>
#include <new>

namespace Qel {

using namespace Wgdi;

namespace {

// Clamps a 64-bit sum into the int range, so 2147483647 + 8 gives INT_MAX where a plain cast could
// wrap to a negative coordinate.
int WGShapeSaturate(long long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

// Sets the context's anti-aliasing for one call and puts it back.
class WGShapeSmoothing {
public:
    // The destructor sets again what WgSetSmoothing returned here, so early returns restore it
    // too. A copy would restore twice, hence the deleted copies.
    WGShapeSmoothing(WgDC* dc, bool smoothing) : m_dc(dc), m_previous(WgSetSmoothing(dc, smoothing)) {}
    ~WGShapeSmoothing() { WgSetSmoothing(m_dc, m_previous); }
    WGShapeSmoothing(const WGShapeSmoothing&) = delete;
    WGShapeSmoothing& operator=(const WGShapeSmoothing&) = delete;

private:
    WgDC* m_dc;
    bool m_previous;
};

// The sum of counts of parts (each at least 2), -1 when refused.
long long WGShapeSum(const int* counts, int parts)
{
    // Zero parts add up to 0 even with null counts, which callers tell apart from a refusal. {3,
    // 4} gives 7, {3, 1} gives -1. Testing the total after each addition lets callers cast it to
    // int.
    if (parts < 0 || (parts > 0 && !counts))
        return -1;
    long long total = 0;
    for (int i = 0; i < parts; ++i) {
        if (counts[i] < 2)
            return -1;
        total += counts[i];
        if (total > INT_MAX)
            return -1;
    }
    return total;
}

constexpr int kWGArcOutlinePoints = 361;

}  // namespace

// Fills m_pPoints, which the drawing calls share: its contents last only until the next call here,
// so nothing may hold the pointer across one. An empty rectangle is also the normal answer without
// bounds, so callers detect failure by comparing m_nPointCapacity with their count.
QlRect QlWGraphics::PreProcessPoints(const QlPoint* points, int count, bool bounds)
{
    if (!points || count < 1)
        return QlRect();
    // Old contents are dropped on growth because each call rewrites the points it needs. A failed
    // allocation sets the capacity to 0, which is what the callers' test catches.
    if (!m_pPoints || m_nPointCapacity < count) {
        delete[] m_pPoints;
        m_pPoints = new (std::nothrow) WgPoint[size_t(count)];
        m_nPointCapacity = m_pPoints ? count : 0;
        if (!m_pPoints)
            return QlRect();
    }
    if (m_nMapMode == 0 && m_dCoordRatioX == 1.0 && m_dCoordRatioY == 1.0) {
        // Device units: one pass shifting by the window origin (as LPtoDP
        // does) and taking the bounds.
        const long long ox = m_ptWindowOrg.x, oy = m_ptWindowOrg.y;
        if (!bounds && ox == 0 && oy == 0) {
            for (int i = 0; i < count; ++i)
                m_pPoints[i] = WgPoint{points[i].x, points[i].y};
            return QlRect();
        }
        if (!bounds) {
            for (int i = 0; i < count; ++i)
                m_pPoints[i] = WgPoint{WGShapeSaturate(points[i].x - ox), WGShapeSaturate(points[i].y - oy)};
            return QlRect();
        }
        // Inverted seeds make the first point set all four edges. The right and bottom edges are
        // the largest coordinates themselves, not one past them.
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
        for (int i = 0; i < count; ++i) {
            const int x = WGShapeSaturate(points[i].x - ox), y = WGShapeSaturate(points[i].y - oy);
            m_pPoints[i] = WgPoint{x, y};
            left = x < left ? x : left;
            top = y < top ? y : top;
            right = x > right ? x : right;
            bottom = y > bottom ? y : bottom;
        }
        return QlRect(left, top, right, bottom);
    }
    QlRect box = ConvertQlPoint2POINT(points, m_pPoints, count);
    LPtoDP(m_pPoints, count);
    if (!bounds)
        return QlRect();
    LPtoDP(box);
    // In the y-up modes the smaller logical y converts to the larger device y, so the box comes
    // out upside down until normalised.
    box.Normalize();
    return box;
}

// Needs the device box from PreProcessPoints and must run before the shape is filled, as it
// changes the context's state. Styles 2 to 7 follow the hatch rule and 8 the pattern rule.
void QlWGraphics::ProcessBrushOrg(int left, int top)
{
    if (m_ptBrushOrg.x == 0 && m_ptBrushOrg.y == 0 && m_nBrushOrgMode != 1)
        return;
    const int style = m_pBrush ? m_pBrush->GetStyle() : 0;
    if (style < 2 || style > 8)
        return;
    long long x = m_ptBrushOrg.x, y = m_ptBrushOrg.y;
    if (m_nBrushOrgMode == 1) {
        x += left;
        y += top;
    }
    // A hatch repeats every 8 pixels, so its origin is reduced to the remainder, while a pattern
    // keeps the full offset, from which RegionWithBitmap starts its tile grid. In mode 1 with a
    // brush origin of 3 and a shape at left 18, a pattern gets 21 and a hatch 5.
    if (style == 8)
        WgSetBrushOrg(OutputDC(), WGShapeSaturate(x), WGShapeSaturate(y));
    else
        WgSetBrushOrg(OutputDC(), int(x % 8), int(y % 8));
}

// Copies the image tile by tile from a memory context, under a clip made of the region and the
// clip already in force. The region is in device coordinates and is modified here, so callers pass
// a temporary one. The pen is not used.
unsigned char QlWGraphics::RegionWithBitmap(QlRgn* region, unsigned char wholeTiles)
{
    WgDC* dc = OutputDC();
    QlImage* image = m_pBrush ? m_pBrush->GetImage() : nullptr;
    auto* native = dynamic_cast<QlWRgn*>(region);
    if (!dc || !native || !native->GetRegion() || !image || m_pBrush->GetStyle() != 8 || !image->GetNative())
        return 0;
    // Outside printing the region is first cut to the device's resolution, so a shape with far-off
    // corners does not cost a copy for each tile of its whole box.
    if (!IsPrinting() && !IsPrintToFile()) {
        QlWRgn screen;
        screen.CreateRect(0, 0, WgGetDeviceCaps(AttribDC(), WgHorzRes), WgGetDeviceCaps(AttribDC(), WgVertRes));
        native->Combine(*native, screen, 1);
    }
    QlRect box = native->GetBox();
    box.Normalize();
    if (box.left >= box.right || box.top >= box.bottom)
        return 0;
    QlImage::QlImageData data;
    if (!image->GetImageData(data) || data.m_nWidth <= 0 || data.m_nHeight <= 0)
        return 0;
    WgDC* memory = WgCreateCompatibleDC(dc);
    if (!memory)
        return 0;
    // GDI lets a bitmap be selected into one context at a time, so this fails while the image is
    // selected elsewhere; the memory context then has to be freed here.
    WgObject* previousBitmap = WgSelectObject(memory, static_cast<WgObject*>(image->GetNative()));
    if (!previousBitmap) {
        WgDeleteDC(memory);
        return 0;
    }
    const WgPoint origin = WgGetBrushOrg(dc);
    const long long w = data.m_nWidth, h = data.m_nHeight;
    // Finds a tile edge at or before the box on the grid through the brush origin. From 5 with
    // origin 20 and size 8, it steps back (15 + 7) / 8 = 2 tiles to 4. A box starting at or after
    // the origin begins at the origin itself.
    auto start = [](long long from, long long org, long long size) {
        return from < org ? org - size * ((org - from + size - 1) / size) : org;
    };
    const long long x0 = start(box.left, origin.x, w), y0 = start(box.top, origin.y, h);
    // Rounded up so that a partial last tile counts: from 4 to a right edge of 30 with width 8,
    // (26 + 7) / 8 gives 4 columns, reaching 36.
    const long long columns = (box.right - x0 + w - 1) / w, rows = (box.bottom - y0 + h - 1) / h;

    WgObject* saved = WgCreateRectRgn(0, 0, 0, 0);
    // Only a result of 1 means that a clip region was set. Otherwise saved becomes null, and the
    // copy-mode selection after the loops then removes clipping altogether, as it was before.
    if (saved && WgGetClipRgn(dc, saved) != 1) {
        WgDeleteObject(saved);
        saved = nullptr;
    }
    WgExtSelectClipRgn(dc, native->GetRegion(), WgRgnAnd);
    for (long long i = 0; i < columns; ++i) {
        for (long long j = 0; j < rows; ++j) {
            const int x = WGShapeSaturate(x0 + i * w), y = WGShapeSaturate(y0 + j * h);
            // The clip trims the tiles either way; the region test merely saves copies where a
            // shape leaves much of its box empty, as a polygon can.
            if (wholeTiles || native->RectInRegion(x, y, WGShapeSaturate(x + w), WGShapeSaturate(y + h)))
                WgBitBlt(dc, x, y, int(w), int(h), memory, 0, 0, WgSrcCopy);
        }
    }
    WgExtSelectClipRgn(dc, saved, WgRgnCopy);
    if (saved)
        WgDeleteObject(saved);
    WgSelectObject(memory, previousBitmap);
    WgDeleteDC(memory);
    return 1;
}

QlPoint QlWGraphics::MoveTo(QlPoint point)
{
    return MoveTo(point.x, point.y);
}

// The position is kept twice, in logical units in m_ptCurrent and in device units in the context;
// the value returned is the logical one.
QlPoint QlWGraphics::MoveTo(int x, int y)
{
    const QlPoint previous = m_ptCurrent;
    m_ptCurrent = QlPoint(x, y);
    WgMoveTo(OutputDC(), LPtoDP_X(x), LPtoDP_Y(y));
    return previous;
}

unsigned char QlWGraphics::LineTo(QlPoint point)
{
    return LineTo(point.x, point.y);
}

unsigned char QlWGraphics::LineTo(int x, int y)
{
    WgDC* dc = DrawingDC();
    const QlPoint previous = m_ptCurrent;
    m_ptCurrent = QlPoint(x, y);
    if (!dc)
        return 0;
    // Only pen style 0 is smoothed. Other styles use the plain call with smoothing switched off
    // for its duration, whatever the context had before.
    const bool smooth = m_bLineSmoothing && m_pPen && m_pPen->GetStyle() == 0;
    WGShapeSmoothing smoothing(dc, smooth);
    if (smooth) {
        // The context's own position does not move.
        const WgPoint kept = WgGetCurrentPosition(dc);
        const WgPoint points[2] = {WgPoint{LPtoDP_X(previous.x), LPtoDP_Y(previous.y)},
                                   WgPoint{LPtoDP_X(x), LPtoDP_Y(y)}};
        const bool ok = WgPolyline(dc, points, 2);
        WgMoveTo(dc, kept.x, kept.y);
        return ok;
    }
    return WgLineTo(dc, LPtoDP_X(x), LPtoDP_Y(y));
}

unsigned char QlWGraphics::Line(QlPoint from, QlPoint to)
{
    return Line(from.x, from.y, to.x, to.y);
}

unsigned char QlWGraphics::Line(int x1, int y1, int x2, int y2)
{
    MoveTo(x1, y1);
    return LineTo(x2, y2);
}

unsigned char QlWGraphics::Polyline(const QlPoint* points, int count)
{
    WgDC* dc = DrawingDC();
    if (!dc || !points || count < 2)
        return 0;
    PreProcessPoints(points, count, false);
    if (m_nPointCapacity < count)
        return 0;
    WGShapeSmoothing smoothing(dc, m_bLineSmoothing && m_pPen && m_pPen->GetStyle() == 0);
    return WgPolyline(dc, m_pPoints, count);
}

unsigned char QlWGraphics::PolyPolyline(const QlPoint* points, const int* counts, int parts)
{
    WgDC* dc = DrawingDC();
    const long long total = WGShapeSum(counts, parts);
    if (!dc || total < 0 || (total > 0 && !points))
        return 0;
    if (parts == 0)
        return 1;
    PreProcessPoints(points, int(total), false);
    if (m_nPointCapacity < total)
        return 0;
    if (!m_bLineSmoothing) {
        WGShapeSmoothing smoothing(dc, false);
        return WgPolyPolyline(dc, m_pPoints, counts, parts);
    }
    // Smoothing goes part by part through Polyline, which converts from the logical points again
    // and overwrites the buffer filled above. With counts {3, 4} the parts start at points 0 and
    // 3.
    unsigned char result = 1;
    const QlPoint* part = points;
    for (int i = 0; i < parts; ++i) {
        result = Polyline(part, counts[i]);
        part += counts[i];
    }
    return result;
}

unsigned char QlWGraphics::Polygon(const QlPoint* points, int count)
{
    WgDC* dc = DrawingDC();
    if (!dc || !points || count < 2)
        return 0;
    const QlRect box = PreProcessPoints(points, count);
    if (m_nPointCapacity < count)
        return 0;
    ProcessBrushOrg(box.left, box.top);
    unsigned char result = 0;
    // The region needs device coordinates, which m_pPoints already holds. Passing 0 skips the
    // tiles that miss the polygon.
    if (m_pBrush->GetStyle() == 8) {
        QlWRgn region;
        result = region.CreatePolygon(m_pPoints, count) && RegionWithBitmap(&region, 0);
    } else {
        WGShapeSmoothing smoothing(dc, false);
        result = WgPolygon(dc, m_pPoints, count);
    }
    if (m_bLineSmoothing) {
        // The outline takes the logical points, since Polyline converts for itself and reuses
        // m_pPoints. It follows the fill so that the smooth edge lies over the hard one, and it
        // does not alter the result.
        Polyline(points, count);
        // A polyline stays open, so the last edge is added unless the final point repeats the
        // first. Line also moves the current position to that final point.
        if (points[count - 1] != points[0])
            Line(points[0], points[count - 1]);
    }
    return result;
}

unsigned char QlWGraphics::PolyPolygon(const QlPoint* points, const int* counts, int parts)
{
    WgDC* dc = DrawingDC();
    const long long total = WGShapeSum(counts, parts);
    if (!dc || total < 0 || (total > 0 && !points))
        return 0;
    if (parts == 0)
        return 1;
    const QlRect box = PreProcessPoints(points, int(total));
    if (m_nPointCapacity < total)
        return 0;
    ProcessBrushOrg(box.left, box.top);
    if (m_pBrush->GetStyle() == 8) {
        QlWRgn region;
        return region.CreatePolyPolygon(m_pPoints, const_cast<int*>(counts), parts) && RegionWithBitmap(&region, 0);
    }
    bool filled = false;
    {
        WGShapeSmoothing smoothing(dc, false);
        filled = WgPolyPolygon(dc, m_pPoints, counts, parts);
    }
    if (filled && m_bLineSmoothing)
        return PolyPolyline(points, counts, parts);
    return filled;
}

unsigned char QlWGraphics::Rectangle(const QlRect& rect)
{
    return Rectangle(rect.left, rect.top, rect.right, rect.bottom);
}

unsigned char QlWGraphics::Rectangle(int left, int top, int right, int bottom)
{
    return BoxShape(left, top, right, bottom, false);
}

unsigned char QlWGraphics::BoxShape(int left, int top, int right, int bottom, bool ellipse)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    const QlPoint corners[2] = {QlPoint(left, top), QlPoint(right, bottom)};
    const QlRect box = PreProcessPoints(corners, 2);
    if (m_nPointCapacity < 2)
        return 0;
    ProcessBrushOrg(box.left, box.top);
    // The corners are used as converted, possibly swapped in a y-up mode; the normalised box
    // serves the brush origin alone.
    const WgPoint p0 = m_pPoints[0], p1 = m_pPoints[1];
    if (m_pBrush->GetStyle() == 8) {
        QlWRgn region;
        const bool made = ellipse ? region.CreateElliptic(p0.x, p0.y, p1.x, p1.y) != 0
                                  : region.CreateRect(p0.x, p0.y, p1.x, p1.y) != 0;
        return made && RegionWithBitmap(&region, 1);
    }
    WGShapeSmoothing smoothing(dc, false);
    return ellipse ? WgEllipse(dc, p0.x, p0.y, p1.x, p1.y) : WgRectangle(dc, p0.x, p0.y, p1.x, p1.y);
}

unsigned char QlWGraphics::Ellipse(const QlRect& rect)
{
    return Ellipse(rect.left, rect.top, rect.right, rect.bottom);
}

unsigned char QlWGraphics::Ellipse(int left, int top, int right, int bottom)
{
    return BoxShape(left, top, right, bottom, true);
}

unsigned char QlWGraphics::Arc(const QlRect& rect, QlPoint start, QlPoint end)
{
    return Arc(rect.left, rect.top, rect.right, rect.bottom, start.x, start.y, end.x, end.y);
}

unsigned char QlWGraphics::Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    // Box corners and the two ray ends go through one conversion, so indexes 0 to 3 of the buffer
    // keep this order in the call below.
    const QlPoint points[4] = {QlPoint(left, top), QlPoint(right, bottom), QlPoint(xStart, yStart),
                               QlPoint(xEnd, yEnd)};
    PreProcessPoints(points, 4, false);
    if (m_nPointCapacity < 4)
        return 0;
    const WgPoint* p = m_pPoints;
    WGShapeSmoothing smoothing(dc, m_bLineSmoothing != 0);
    return WgArc(dc, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
}

unsigned char QlWGraphics::Chord(const QlRect& rect, QlPoint start, QlPoint end)
{
    return Chord(rect.left, rect.top, rect.right, rect.bottom, start.x, start.y, end.x, end.y);
}

unsigned char QlWGraphics::Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                                 int yEnd)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    const QlPoint points[4] = {QlPoint(left, top), QlPoint(right, bottom), QlPoint(xStart, yStart),
                               QlPoint(xEnd, yEnd)};
    const QlRect box = PreProcessPoints(points, 4);
    if (m_nPointCapacity < 4)
        return 0;
    ProcessBrushOrg(box.left, box.top);
    const WgPoint* p = m_pPoints;
    if (m_pBrush->GetStyle() == 8) {
        WgPoint outline[kWGArcOutlinePoints];
        // The chord becomes at most 361 device points on the stack, from which a polygon region is
        // made; a count of 0 or less draws nothing.
        const int n = WgArcOutline(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y, 1, outline,
                                   kWGArcOutlinePoints);
        QlWRgn region;
        return n > 0 && region.CreatePolygon(outline, n) && RegionWithBitmap(&region, 1);
    }
    WGShapeSmoothing smoothing(dc, false);
    return WgChord(dc, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
}

unsigned char QlWGraphics::Pie(const QlRect& rect, QlPoint start, QlPoint end)
{
    return Pie(rect.left, rect.top, rect.right, rect.bottom, start.x, start.y, end.x, end.y);
}

unsigned char QlWGraphics::Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    const QlPoint points[4] = {QlPoint(left, top), QlPoint(right, bottom), QlPoint(xStart, yStart),
                               QlPoint(xEnd, yEnd)};
    const QlRect box = PreProcessPoints(points, 4);
    if (m_nPointCapacity < 4)
        return 0;
    ProcessBrushOrg(box.left, box.top);
    const WgPoint* p = m_pPoints;
    // Filled, with the anti-aliased outline on top while smoothing is on.
    WGShapeSmoothing smoothing(dc, m_bLineSmoothing != 0);
    return WgPie(dc, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
}

unsigned char QlWGraphics::RoundRect(const QlRect& rect, QlPoint corner)
{
    return RoundRect(rect.left, rect.top, rect.right, rect.bottom, corner.x, corner.y);
}

unsigned char QlWGraphics::RoundRect(int left, int top, int right, int bottom, int width, int height)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    const QlPoint corners[2] = {QlPoint(left, top), QlPoint(right, bottom)};
    const QlRect box = PreProcessPoints(corners, 2);
    if (m_nPointCapacity < 2)
        return 0;
    ProcessBrushOrg(box.left, box.top);
    QlSize corner(width, height);
    LPtoDP(corner);
    const WgPoint p0 = m_pPoints[0], p1 = m_pPoints[1];
    // Smoothing stays off here even when the device has it on.
    WGShapeSmoothing smoothing(dc, false);
    return WgRoundRect(dc, p0.x, p0.y, p1.x, p1.y, corner.cx, corner.cy);
}

}  // namespace Qel

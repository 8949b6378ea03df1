// Text of the Windows device: upright text with shadow and halo copies,
// italic text as sheared and rotated outlines, formatted text in boxes, the
// alignment codes, measurement and outline paths.
#include "QlWGraphics.h"

#include "Algorithm/QlOpPoints.h"
#include "QlWDrawingObjects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace Qel {

using namespace Wgdi;

namespace {

// The platform's alignment flags of the codes 0 to 8.
const unsigned kWGTextAlignFlags[9] = {0, 6, 2, 24, 30, 26, 8, 14, 10};
constexpr uint32_t kWGTextShadow = 0x808080u;

// Reverse lookup by exact match: 30 gives 4, and flags outside the table, such as 25, give 0.
int WGTextAlignCode(unsigned flags)
{
    for (int code = 0; code < 9; ++code)
        if (kWGTextAlignFlags[code] == flags)
            return code;
    return 0;
}

}  // namespace

int QlWGraphics::GetHaloThickness()
{
    if (!m_pFont)
        return 0;
    if (IsPrinting()) {
        QlSize s(3, 0);
        LPtoDP(s);
        return s.cx >= 1 ? s.cx : 0;
    }
    // Sizes are compared by magnitude because the values may be negative; width 0 means GDI
    // chooses it and is left out of the tests. Height 59 gives 1, height 60 gives 2, but 60 with
    // width 20 gives 1.
    const int H = std::abs(m_pFont->GetHeight()), W = std::abs(m_pFont->GetWidth());
    if (H < 3 || (W != 0 && W < 2))
        return 0;
    if (H < 60)
        return 1;
    return W != 0 && W < 30 ? 1 : 2;
}

int QlWGraphics::GetShadowOffset()
{
    QlSize s(7, 0);
    LPtoDP(s);
    const int H = m_pFont ? std::abs(m_pFont->GetHeight()) : 0;
    // The larger of a thirtieth of the font height and 7 logical units: where those convert to 7
    // pixels, height 240 gives 8 and height 90 stays at 7.
    return std::max(H / 30, s.cx);
}

unsigned char QlWGraphics::TextOut(int x, int y, const QlString& text, QlTextStyle style)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    const double dxd = (double(x) - m_ptWindowOrg.x) * m_dCoordRatioX;
    const int dx = int(std::lround(std::clamp(dxd, double(INT_MIN), double(INT_MAX))));
    const int dy = LPtoDP_Y(y);
    int k = 0;
    // Whole degrees only, with the sign turned: 12.7 gives -12, while 0.9 gives 0 and takes the
    // upright route, which uses neither the style's angle nor its colour.
    if (style.IsItalic())
        k = -int(std::trunc(style.GetItalicAngle()));
    const char* bytes = text.Cstr();
    const int length = text.GetLength();
    const int g = m_pFont && m_pFont->IsHalo() ? GetHaloThickness() : 0;

    if (k == 0) {
        if (m_pFont && m_pFont->IsShadow() && WgGetBkMode(dc) == WgTransparent) {
            const uint32_t old = WgSetTextColor(dc, kWGTextShadow);
            const int o = GetShadowOffset();
            WgTextOut(dc, dx + o, dy + o, bytes, length);
            WgSetTextColor(dc, old);
        }
        if (g > 0) {
            // Eight copies in the background colour, g pixels off in each direction, form the
            // halo. The mode must be transparent meanwhile, or each copy's cell would paint over
            // the shadow and the copies before it.
            const int oldMode = WgSetBkMode(dc, WgTransparent);
            const uint32_t old = WgSetTextColor(dc, WgGetBkColor(dc));
            const int offsets[8][2] = {{g, g}, {g, -g}, {g, 0}, {-g, g}, {-g, -g}, {-g, 0}, {0, g}, {0, -g}};
            for (const auto& o : offsets)
                WgTextOut(dc, dx + o[0], dy + o[1], bytes, length);
            WgSetTextColor(dc, old);
            WgSetBkMode(dc, oldMode);
        }
        return WgTextOut(dc, dx, dy, bytes, length);
    }

    const double r = style.GetAngle() * 3.14159265358979323846 / 180.0;
    WgPoint extent{0, 0};
    WgGetTextExtentPoint(AttribDC(), bytes, length, extent);
    const int cy = extent.y;
    std::vector<WgPoint> points;
    std::vector<unsigned char> types;
    auto readPath = [&]() {
        WgGetTextPath(dc, dx, dy, bytes, length, points, types);
        // The row that the shear leaves in place: dy 100 and cy 40 give 60 + 60 = 120. With k 12 a
        // point 20 rows above it moves 4 to the right, one 20 below 4 to the left.
        const int yref = (dy - cy) + (3 * cy) / 2;
        const double shear = std::atan(k * 3.14159265358979323846 / 180.0);
        for (WgPoint& p : points)
            p.x -= int(std::trunc(shear * (p.y - yref)));
        // The turn about (dx, dy) follows the shear, so the slant is measured along the text's own
        // line; angles near zero skip it and its second truncation.
        if (std::fabs(r) >= 1e-10) {
            const QlPoint2D centre(dx, dy);
            const double c = std::cos(-r), s = std::sin(-r);
            for (WgPoint& p : points) {
                QlPoint2D q(p.x, p.y);
                QlOpPoints::Rotate(centre, c, s, q);
                p = WgPoint{int(std::trunc(q.x)), int(std::trunc(q.y))};
            }
        }
        return int(points.size());
    };
    const uint32_t back = WgGetBkColor(dc), textColour = WgGetTextColor(dc);
    // Opaque text paths in GDI include the background box, so this pass paints the background. The
    // path is read again below, after the switch to transparent, to get the glyphs alone.
    if (WgGetBkMode(dc) == WgOpaque && readPath() >= 5)
        WgDrawPath(dc, points.data(), types.data(), int(points.size()), WgPathFill, back, 0, 0, false);
    const int oldMode = WgSetBkMode(dc, WgTransparent);
    unsigned char result = 0;
    const int n = readPath();
    // Painted from bottom to top: shadow, halo, smoothed outline, fill. A path of fewer than 5
    // points draws none of them and the result stays 0.
    if (n >= 5) {
        const int z = m_pFont && m_pFont->IsShadow() ? std::abs(m_pFont->GetHeight()) / 30 : 0;
        if (z > 0) {
            std::vector<WgPoint> moved(points);
            for (WgPoint& p : moved)
                p = WgPoint{p.x + z, p.y - z};
            WgDrawPath(dc, moved.data(), types.data(), n, WgPathFill, kWGTextShadow, 0, 0, false);
        }
        // The stroke is centred on the outline, so half its width shows outside: g 1 gives a width
        // of 5, about 2 pixels beyond the glyph.
        if (g > 0)
            WgDrawPath(dc, points.data(), types.data(), n, WgPathStroke, 0, 2 * g + 3, back, false);
        if (m_bTextSmoothing)
            WgDrawPath(dc, points.data(), types.data(), n, WgPathStroke, 0, m_pPen ? std::max(1, m_pPen->GetWidth()) : 1,
                       textColour, true);
        // Text under 80 pixels high also gets a 1-pixel stroke in the context's text colour;
        // taller text is only filled.
        if (cy >= 80)
            result = WgDrawPath(dc, points.data(), types.data(), n, WgPathFill, style.GetForeColor(), 0, 0, false);
        else
            result = WgDrawPath(dc, points.data(), types.data(), n, WgPathFill | WgPathStroke, style.GetForeColor(),
                                1, textColour, false);
    }
    WgSetBkMode(dc, oldMode);
    return result;
}

int QlWGraphics::DrawText(const QlRect& rect, const QlString& text, int format)
{
    WgDC* dc = DrawingDC();
    if (!dc)
        return 0;
    QlRect box = rect;
    LPtoDP(box);
    // Unlike in TextOut, the shadow is drawn whatever the background mode; it comes first so that
    // the text lies on top.
    if (m_pFont && m_pFont->IsShadow()) {
        const uint32_t old = WgSetTextColor(dc, kWGTextShadow);
        const int o = GetShadowOffset();
        WgDrawText(dc, text.Cstr(), text.GetLength(), WgRect{box.left + o, box.top + o, box.right + o, box.bottom + o},
                   unsigned(format));
        WgSetTextColor(dc, old);
    }
    return WgDrawText(dc, text.Cstr(), text.GetLength(), WgRect{box.left, box.top, box.right, box.bottom},
                      unsigned(format));
}

int QlWGraphics::GetTextAlign() const
{
    return int(WgGetTextAlign(AttribDC()));
}

int QlWGraphics::SetTextAlign(int code)
{
    const unsigned flags = code >= 0 && code < 9 ? kWGTextAlignFlags[code] : 0u;
    WgDC* out = OutputDC();
    WgDC* attrib = AttribDC();
    const unsigned previous = WgGetTextAlign(attrib);
    WgSetTextAlign(out, flags);
    // Text is measured through the attribute context and drawn through the output one, so both
    // need the flags when they differ.
    if (attrib != out)
        WgSetTextAlign(attrib, flags);
    return WGTextAlignCode(previous);
}

QlSize QlWGraphics::GetTextExtent(const QlString& text)
{
    WgPoint size{0, 0};
    if (!WgGetTextExtentPoint(DrawingAttribDC(), text.Cstr(), text.GetLength(), size))
        return QlSize();
    QlSize s(size.x, size.y);
    DPtoLP(s);
    return s;
}

int QlWGraphics::GetBaselinetoAnchor()
{
    WgFontMetrics metrics{};
    if (!WgGetFontMetrics(WgGetCurrentObject(DrawingAttribDC(), WgFontObject), metrics))
        return 0;
    QlSize s(metrics.ascent, 0);
    DPtoLP(s);
    return s.cx;
}

int QlWGraphics::GetTextPath(const QlString& text, int x, int y, QlFont* font, QlArray<QlPoint>* points,
                             QlArray<unsigned char>* types)
{
    WgDC* dc = DrawingDC();
    if (points)
        points->SetSize(0);
    if (types)
        types->SetSize(0);
    if (!dc || !points || !types)
        return 0;
    // The font asked for is read, the current one put back after.
    QlFont* const previous = font ? SelectFont(font) : nullptr;
    std::vector<WgPoint> path;
    std::vector<unsigned char> kinds;
    const int n = WgGetTextPath(dc, x, y, text.Cstr(), text.GetLength(), path, kinds);
    // There is nothing to put back when the font asked for was already current or SelectFont
    // refused it with null.
    if (previous && previous != font)
        SelectFont(previous);
    points->SetSize(n);
    types->SetSize(n);
    for (int i = 0; i < n; ++i) {
        (*points)[i] = QlPoint(path[size_t(i)].x, path[size_t(i)].y);
        (*types)[i] = kinds[size_t(i)];
    }
    return n;
}

}  // namespace Qel

/*
 * Wraps Wgdi pens, brushes, fonts and regions as drawing objects that each hold a native object
 * and a flag for owning it. Pens, brushes and fonts are rebuilt from their stored data: the old
 * native object is released first, so a failed Create leaves none. Regions work the other way
 * round: the new one is made first and Adopt swaps it in only if it exists, so a failed creation
 * keeps the old region. The pointer and the flag are set and cleared together, which lets a
 * release be repeated.
 */
#include "QlWDrawingObjects.h"

#include "Base/QlLogFile.h"

#include <cstring>
#include <new>
#include <vector>

namespace Qel {

using namespace Wgdi;

namespace {

// Releases the native object of a drawing object that made it.
void QlWRelease(void*& native, unsigned char& own)
{
    // An object that is held but not owned is let go without being deleted. With both fields
    // cleared, DeleteObject followed by the destructor deletes only once.
    if (native && own)
        WgDeleteObject(static_cast<WgObject*>(native));
    own = 0;
    native = nullptr;
}

}  // namespace

// ---- Pen ----

QlWPen::QlWPen()
{
    m_nGraphicsType = 1;
}

QlWPen::~QlWPen()
{
    QlWRelease(m_pNative, m_bOwnNative);
}

unsigned char QlWPen::Create(int style, int width, unsigned int colour, int cap, int join)
{
    m_PenData = QlPenData{style, width, colour, cap, join};
    return Create();
}

unsigned char QlWPen::Create(const QlPenData& data)
{
    m_PenData = data;
    return Create();
}

unsigned char QlWPen::Create()
{
    QlWRelease(m_pNative, m_bOwnNative);
    const QlPenData& d = m_PenData;
    if (d.m_nStyle < 0 || d.m_nStyle > 5) {
        QL_LOG_TEXT(LogWarning, 0, "A pen of an unknown style");
        return 0;
    }
    WgObject* pen = nullptr;
    // The plain call takes no cap or join, so it serves only when both are 0 and the style is 0 or
    // the width at most one. Style 2 with width 1 is made here; style 2 with width 3 becomes a
    // geometric pen.
    if (d.m_nCap == 0 && d.m_nJoin == 0 && (d.m_nStyle == 0 || d.m_nWidth == 0 || d.m_nWidth == 1)) {
        pen = WgCreatePen(d.m_nStyle, d.m_nWidth, d.m_nColor);
    } else {
        static const unsigned caps[] = {WgPenCapRound, WgPenCapSquare, WgPenCapFlat};
        static const unsigned joins[] = {WgPenJoinRound, WgPenJoinBevel, WgPenJoinMiter};
        // Cap and join index the tables above, so they must lie in 0 ... 2. The plain branch needs
        // no such check, as it accepts only 0 for both.
        if (d.m_nCap < 0 || d.m_nCap > 2 || d.m_nJoin < 0 || d.m_nJoin > 2) {
            QL_LOG_TEXT(LogWarning, 0, "A pen of an unknown cap or join");
            return 0;
        }
        pen = WgExtCreatePen(WgPenGeometric | joins[d.m_nJoin] | caps[d.m_nCap] | unsigned(d.m_nStyle), d.m_nWidth,
                             d.m_nColor);
    }
    if (!pen)
        return 0;
    m_pNative = pen;
    m_bOwnNative = 1;
    return 1;
}

unsigned char QlWPen::DeleteObject()
{
    QlWRelease(m_pNative, m_bOwnNative);
    return 1;
}

// ---- Brush ----

QlWBrush::QlWBrush()
{
    m_nGraphicsType = 1;
}

QlWBrush::~QlWBrush()
{
    DeleteObject();
}

unsigned char QlWBrush::Create(int style, unsigned int colour, int opacity, int gradientAngle, QlSize gradientOffset,
                               QlImage* image)
{
    m_BrushData.m_nStyle = style;
    m_BrushData.m_nColor = colour;
    m_BrushData.m_nOpacity = opacity;
    m_BrushData.m_nGradientAngle = gradientAngle;
    m_BrushData.m_szGradientOffset = gradientOffset;
    m_BrushData.m_pImage = image;
    return Create();
}

unsigned char QlWBrush::Create(const QlBrushData& data)
{
    m_BrushData = data;
    return Create();
}

void QlWBrush::ReleaseNative()
{
    QlWRelease(m_pNative, m_bOwnNative);
}

unsigned char QlWBrush::Create()
{
    // ReleaseNative and not DeleteObject, which would also reset the style and the image that the
    // other Create overloads have just stored.
    ReleaseNative();
    static const int hatches[] = {WgHatchBDiagonal, WgHatchCross, WgHatchDiagCross,
                                  WgHatchFDiagonal, WgHatchHorizontal, WgHatchVertical};
    const int style = m_BrushData.m_nStyle;
    WgObject* brush = nullptr;
    // Styles 2 ... 7 map to hatches 0 ... 5, so style 4 gives WgHatchDiagCross. Any other style
    // except 1, negative ones included, falls back to a solid brush. Opacity, gradient and image
    // stay in m_BrushData and do not reach the native brush.
    if (style == 1)
        brush = WgGetStockObject(WgHollowBrush);
    else if (style >= 2 && style <= 7)
        brush = WgCreateHatchBrush(hatches[style - 2], m_BrushData.m_nColor);
    else
        brush = WgCreateSolidBrush(m_BrushData.m_nColor);
    if (!brush)
        return 0;
    m_pNative = brush;
    m_bOwnNative = 1;
    return 1;
}

unsigned char QlWBrush::DeleteObject()
{
    ReleaseNative();
    // The image is only forgotten here, not deleted.
    m_BrushData.m_pImage = nullptr;
    m_BrushData.m_nStyle = 0;
    return 1;
}

// ---- Font ----

QlWFont::QlWFont()
{
    m_nGraphicsType = 1;
    m_bAntiAliasing = 0;
}

QlWFont::~QlWFont()
{
    QlWRelease(m_pNative, m_bOwnNative);
}

unsigned char QlWFont::Create()
{
    QlWRelease(m_pNative, m_bOwnNative);
    const QlFontData& d = m_FontData;
    WgLogFont lf{};
    lf.height = d.m_nHeight;
    lf.width = d.m_nWidth;
    lf.escapement = d.m_nAngle;
    lf.orientation = 0;
    // Bold wins over a stated weight: bold with weight 300 gives 700. Without bold, weight 0 means
    // 400.
    lf.weight = d.m_bBold ? 700 : d.m_nWeight == 0 ? 400 : d.m_nWeight;
    lf.italic = d.m_bItalic;
    lf.underline = d.m_bUnderline;
    lf.strikeOut = d.m_bStrikeOut;
    lf.charSet = static_cast<uint8_t>(d.m_nCharset & 0xFF);
    lf.outPrecision = 4;
    lf.clipPrecision = 0;
    lf.quality = m_bAntiAliasing ? 4 : 3;
    lf.pitchAndFamily = 0x44;
    // lf starts as zeros and the last byte is never written, so a name too long for faceName is
    // cut but still terminated.
    std::strncpy(lf.faceName, d.m_strName.Cstr(), sizeof(lf.faceName) - 1);
    WgObject* font = WgCreateFontIndirect(lf);
    if (!font)
        return 0;
    m_pNative = font;
    m_bOwnNative = 1;
    return 1;
}

unsigned char QlWFont::DeleteObject()
{
    QlWRelease(m_pNative, m_bOwnNative);
    return 1;
}

void QlWFont::SetAntiAliasing(unsigned char antiAliasing)
{
    // The quality is fixed when the native font is made, so a changed setting rebuilds the font,
    // while an equal one leaves it alone.
    if (antiAliasing == m_bAntiAliasing)
        return;
    m_bAntiAliasing = antiAliasing;
    DeleteObject();
    // The copy keeps the argument apart from m_FontData while Create runs.
    QlFontData data = m_FontData;
    Create(data);
}

// ---- Region ----

QlWRgn::QlWRgn()
{
    m_nGraphicsType = 1;
}

QlWRgn::~QlWRgn()
{
    QlWRelease(m_pNative, m_bOwnNative);
}

// Takes ownership of region. It must not be the region already held, because the release would
// delete it before it is stored again.
unsigned char QlWRgn::Adopt(WgObject* region)
{
    if (!region)
        return 0;
    QlWRelease(m_pNative, m_bOwnNative);
    m_pNative = region;
    m_bOwnNative = 1;
    return 1;
}

unsigned char QlWRgn::CreateRect(QlRect& rect)
{
    return CreateRect(rect.left, rect.top, rect.right, rect.bottom);
}

unsigned char QlWRgn::CreateRect(int left, int top, int right, int bottom)
{
    return Adopt(WgCreateRectRgn(left, top, right, bottom));
}

unsigned char QlWRgn::CreateElliptic(QlRect& rect)
{
    return CreateElliptic(rect.left, rect.top, rect.right, rect.bottom);
}

unsigned char QlWRgn::CreateElliptic(int left, int top, int right, int bottom)
{
    return Adopt(WgCreateEllipticRgn(left, top, right, bottom));
}

unsigned char QlWRgn::CreateRoundRect(QlRect& rect, QlPoint corner)
{
    return CreateRoundRect(rect.left, rect.top, rect.right, rect.bottom, corner.x, corner.y);
}

unsigned char QlWRgn::CreateRoundRect(int left, int top, int right, int bottom, int width, int height)
{
    return Adopt(WgCreateRoundRectRgn(left, top, right, bottom, width, height));
}

unsigned char QlWRgn::CreatePolygon(const QlPoint* points, int count)
{
    if (!points || count < 0) {
        QL_LOG_TEXT(LogWarning, 0, "A polygon region without points");
        return 0;
    }
    std::vector<WgPoint> platform;
    try {
        platform.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int i = 0; i < count; ++i)
        platform[size_t(i)] = WgPoint{points[i].x, points[i].y};
    return Adopt(WgCreatePolygonRgn(platform.data(), count, WgAlternate));
}

unsigned char QlWRgn::CreatePolyPolygon(const QlPoint* points, const int* counts, int parts)
{
    if (!points || !counts || parts < 1) {
        QL_LOG_TEXT(LogWarning, 0, "A polygon region without points");
        return 0;
    }
    // Summed in 64 bits, since valid int counts can add up to more than an int holds: two parts of
    // 1500000000 points make 3000000000. All counts are checked before a point is read.
    int64_t total = 0;
    for (int p = 0; p < parts; ++p) {
        if (counts[p] < 0) {
            QL_LOG_TEXT(LogWarning, 0, "A polygon region of a negative point count");
            return 0;
        }
        total += counts[p];
    }
    std::vector<WgPoint> platform;
    try {
        platform.resize(size_t(total));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int64_t i = 0; i < total; ++i)
        platform[size_t(i)] = WgPoint{points[i].x, points[i].y};
    return Adopt(WgCreatePolyPolygonRgn(platform.data(), counts, parts, WgAlternate));
}

unsigned char QlWRgn::CreatePolygon(WgPoint* points, int count)
{
    // Platform points are passed straight on, without the null and count checks of the QlPoint
    // overload.
    return Adopt(WgCreatePolygonRgn(points, count, WgAlternate));
}

unsigned char QlWRgn::CreatePolyPolygon(WgPoint* points, int* counts, int parts)
{
    return Adopt(WgCreatePolyPolygonRgn(points, counts, parts, WgAlternate));
}

unsigned char QlWRgn::DeleteObject()
{
    QlWRelease(m_pNative, m_bOwnNative);
    return 1;
}

unsigned char QlWRgn::Copy(const QlRgn& other)
{
    // WgCombineRgn writes into an existing region, so an empty one is made first when there is
    // none. It stays in place even if the copy then fails.
    if (!m_pNative && !Adopt(WgCreateRectRgn(0, 0, 0, 0)))
        return 0;
    return WgCombineRgn(GetRegion(), static_cast<WgObject*>(other.GetNative()), nullptr, WgRgnCopy) !=
           WgRegionError;
}

unsigned char QlWRgn::Combine(const QlRgn& a, const QlRgn& b, int mode)
{
    if (!m_pNative && !Adopt(WgCreateRectRgn(0, 0, 0, 0)))
        return 0;
    return WgCombineRgn(GetRegion(), static_cast<WgObject*>(a.GetNative()), static_cast<WgObject*>(b.GetNative()),
                        mode) != WgRegionError;
}

QlRect QlWRgn::GetBox()
{
    // Zeroed first, so the box is all zeros if the call writes nothing.
    WgRect box{};
    WgGetRgnBox(GetRegion(), box);
    return QlRect(box.left, box.top, box.right, box.bottom);
}

void QlWRgn::Offset(const QlPoint& offset)
{
    Offset(offset.x, offset.y);
}

void QlWRgn::Offset(int dx, int dy)
{
    WgOffsetRgn(GetRegion(), dx, dy);
}

unsigned char QlWRgn::IsEqual(const QlRgn& other) const
{
    return WgEqualRgn(GetRegion(), static_cast<WgObject*>(other.GetNative()));
}

unsigned char QlWRgn::PtInRegion(const QlPoint& point) const
{
    return PtInRegion(point.x, point.y);
}

unsigned char QlWRgn::PtInRegion(int x, int y) const
{
    return WgPtInRegion(GetRegion(), x, y);
}

unsigned char QlWRgn::RectInRegion(const QlRect& rect) const
{
    return RectInRegion(rect.left, rect.top, rect.right, rect.bottom);
}

unsigned char QlWRgn::RectInRegion(int left, int top, int right, int bottom) const
{
    return WgRectInRegion(GetRegion(), WgRect{left, top, right, bottom});
}

unsigned char QlWRgn::GetRegionData(QlRegionData& data) const
{
    // A call without a buffer asks for the size, and the second call must fill exactly that many
    // bytes. A size below the header, 0 included, counts as failure.
    const unsigned size = WgGetRegionData(GetRegion(), 0, nullptr);
    if (size < sizeof(WgRegionHeader))
        return 0;
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (WgGetRegionData(GetRegion(), size, buffer.data()) != size)
        return 0;
    WgRegionHeader header;
    // Copied out because the byte buffer is not a WgRegionHeader object that could be read in
    // place.
    std::memcpy(&header, buffer.data(), sizeof(header));
    static_assert(sizeof(QlRect) == sizeof(WgRect), "rectangles of region data agree");
    auto* rects = new (std::nothrow) QlRect[header.nCount];
    if (!rects)
        return 0;
    std::memcpy(static_cast<void*>(rects), buffer.data() + sizeof(header), size - sizeof(header));
    data.m_nType = static_cast<int>(header.iType);
    data.m_nCount = static_cast<int>(header.nCount);
    data.m_nRgnSize = static_cast<int>(header.nRgnSize);
    data.m_rcBound = QlRect(header.rcBound.left, header.rcBound.top, header.rcBound.right, header.rcBound.bottom);
    // data is changed only after the last step that can fail, so a failure leaves it as it was.
    // The old array is freed with delete[], so m_pRects must be null or come from new[] on entry.
    // Afterwards data holds the new array.
    delete[] data.m_pRects;
    data.m_pRects = rects;
    return 1;
}

}  // namespace Qel

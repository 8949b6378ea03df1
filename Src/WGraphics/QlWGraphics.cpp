/*
 * Binds a drawing device to a Windows device context and handles its object selection, coordinate
 * mapping, clipping, pixel access and image copies. The current image, font, brush and pen are
 * kept beside a record of the native handle last selected for each. Drawing calls fetch their
 * handle through DrawingDC, which first reselects a current object whose handle has changed since.
 * CreateCompatibleGraphics or SetGraphicsData must bind a context before anything can be drawn;
 * both then call AttachSelected to point the current objects at what that context holds.
 * DeleteGraphics undoes the binding and returns the mapping to plain pixels.
 */
#include "QlWGraphics.h"

#include "Base/QlLogFile.h"
#include "QlWDrawingObjects.h"
#include "QlWImage.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace Qel {

using namespace Wgdi;

namespace {

// Rounded half away from zero, saturated at the int range (NaN gives 0).
int WGRound(double v)
{
    // NaN compares false with everything, so without this test it would pass both limits below and
    // reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    // The cast truncates toward zero, so moving by a half first rounds: 2.5 becomes 3.0 and gives
    // 3, -2.5 becomes -3.0 and gives -3. The limits are tested before the cast because converting
    // an out-of-range double to int is undefined.
    v = v > 0 ? v + 0.5 : v - 0.5;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

constexpr double kPi = 3.14159265358979323846;

int WGSaturate(long long v)
{
    // The callers do their sums in long long, so an overflow arrives here as a large value and is
    // clamped instead of wrapping.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

void WGLog(const char* text)
{
    QL_LOG_TEXT(LogWarning, 0, text);
}

QlWGraphics* WGDevice(QlGraphics* graphics)
{
    // Gives null for a null device as well as for one of another back-end, so callers need a
    // single test for a source they cannot use.
    return graphics && graphics->GetGraphicsType() == 1 ? dynamic_cast<QlWGraphics*>(graphics) : nullptr;
}

}  // namespace

QlWGraphics::QlWGraphics()
{
    m_nGraphicsType = 1;
    m_pImage = new QlWImage();
    m_pFont = new QlWFont();
    m_pBrush = new QlWBrush();
    m_pPen = new QlWPen();
    m_dCoordRatioX = 1.0;
    m_dCoordRatioY = 1.0;
}

QlWGraphics::~QlWGraphics()
{
    // Must run before the deletes below, because it calls DeleteObject on the four current
    // objects.
    DeleteGraphics();
    if (m_nGdiplusToken) {
        WgSmoothingShutdown(m_nGdiplusToken);
        m_nGdiplusToken = 0;
    }
    // These deletes take whichever objects are current now, not necessarily those the constructor
    // made. A caller that selected its own object has to select the returned previous one back
    // before the device is destroyed.
    delete m_pImage;
    delete m_pFont;
    delete m_pBrush;
    delete m_pPen;
}

WgDeviceContext* QlWGraphics::GetDeviceContext() const
{
    void* device = m_GraphicsData.m_pDevice;
    // The stored pointer is untyped, so it is cast after IsContextObject has accepted it. Null
    // here is what the other methods treat as an unbound device.
    return device && WgDeviceContext::IsContextObject(device) ? static_cast<WgDeviceContext*>(device) : nullptr;
}

WgDC* QlWGraphics::OutputDC() const
{
    WgDeviceContext* context = GetDeviceContext();
    return context ? context->m_hDC : nullptr;
}

// Queries (colours, modes, device capabilities, selected objects) go to this handle, while drawing
// goes to the output handle.
WgDC* QlWGraphics::AttribDC() const
{
    WgDeviceContext* context = GetDeviceContext();
    return context ? context->m_hAttribDC : nullptr;
}

// The current objects describe what the context has selected: its native
// objects attached, never released by the objects.
void QlWGraphics::AttachSelected()
{
    // Without a context nothing is attached and the selection record stays as it was.
    WgDC* attrib = AttribDC();
    if (!attrib)
        return;
    if (m_pImage) {
        // DeleteObject comes before SetNative here and for the three objects below, so that a
        // native object made earlier is released before its handle is overwritten.
        m_pImage->DeleteObject();
        m_pImage->SetNative(WgGetCurrentObject(attrib, WgBitmapObject));
        if (auto* image = dynamic_cast<QlWImage*>(m_pImage))
            image->SetNativePalette(WgGetCurrentObject(attrib, WgPaletteObject));
    }
    if (m_pFont) {
        m_pFont->DeleteObject();
        m_pFont->SetNative(WgGetCurrentObject(attrib, WgFontObject));
    }
    if (m_pBrush) {
        m_pBrush->DeleteObject();
        m_pBrush->SetNative(WgGetCurrentObject(attrib, WgBrushObject));
    }
    if (m_pPen) {
        m_pPen->DeleteObject();
        m_pPen->SetNative(WgGetCurrentObject(attrib, WgPenObject));
    }
    // Recording the attached handles as already selected keeps SelectedContext from selecting them
    // again at the next drawing call.
    m_pSelectedNative[SlotImage] = m_pImage ? m_pImage->GetNative() : nullptr;
    m_pSelectedNative[SlotFont] = m_pFont ? m_pFont->GetNative() : nullptr;
    m_pSelectedNative[SlotBrush] = m_pBrush ? m_pBrush->GetNative() : nullptr;
    m_pSelectedNative[SlotPen] = m_pPen ? m_pPen->GetNative() : nullptr;
}

void QlWGraphics::SelectCurrent(int slot, WgDeviceContext* context)
{
    void* native = nullptr;
    switch (slot) {
    case SlotImage: native = m_pImage ? m_pImage->GetNative() : nullptr; break;
    case SlotFont: native = m_pFont ? m_pFont->GetNative() : nullptr; break;
    case SlotBrush: native = m_pBrush ? m_pBrush->GetNative() : nullptr; break;
    default: native = m_pPen ? m_pPen->GetNative() : nullptr; break;
    }
    // Recorded even when there is no context or the handle is null, so the slot counts as up to
    // date until the object's handle changes again.
    m_pSelectedNative[slot] = native;
    if (!context)
        return;
    // A hollow brush on a printer is replaced by the stock hollow brush, yet the record keeps the
    // brush's own handle, so the comparison in SelectedContext still works. A null handle leaves
    // the context's selection alone.
    if (slot == SlotBrush && m_pBrush && m_pBrush->GetStyle() == 1 && context->IsPrinting())
        context->SelectObject(WgGetStockObject(WgHollowBrush));
    else if (native)
        context->SelectObject(static_cast<WgObject*>(native));
}

WgDeviceContext* QlWGraphics::SelectedContext()
{
    WgDeviceContext* context = GetDeviceContext();
    if (!context)
        return nullptr;
    QlImage* const image = m_pImage;
    QlFont* const font = m_pFont;
    QlBrush* const brush = m_pBrush;
    QlPen* const pen = m_pPen;
    // Calling Create on a current object gives it a new native handle without telling the device.
    // If a pen was recorded with handle A and now has B, the mismatch makes the next drawing call
    // select B.
    if (image && image->GetNative() != m_pSelectedNative[SlotImage])
        SelectCurrent(SlotImage, context);
    if (font && font->GetNative() != m_pSelectedNative[SlotFont])
        SelectCurrent(SlotFont, context);
    if (brush && brush->GetNative() != m_pSelectedNative[SlotBrush])
        SelectCurrent(SlotBrush, context);
    if (pen && pen->GetNative() != m_pSelectedNative[SlotPen])
        SelectCurrent(SlotPen, context);
    return context;
}

WgDC* QlWGraphics::DrawingDC()
{
    WgDeviceContext* context = SelectedContext();
    return context ? context->m_hDC : nullptr;
}

WgDC* QlWGraphics::DrawingAttribDC()
{
    WgDeviceContext* context = SelectedContext();
    return context ? context->m_hAttribDC : nullptr;
}

void QlWGraphics::ReleaseOwnDC()
{
    // Deletes the context if this device made it; one bound from outside belongs to the caller.
    // m_pDevice still points at the deleted object afterwards, so both callers replace it at once.
    if (m_bOwnDC) {
        delete GetDeviceContext();
        m_bOwnDC = 0;
    }
}

unsigned char QlWGraphics::CreateCompatibleGraphics(QlGraphics* reference)
{
    // An earlier binding is torn down first, which also resets the mapping, the origins and the
    // current objects.
    if (m_GraphicsData.m_pDevice)
        DeleteGraphics();
    auto* context = new (std::nothrow) WgDeviceContext();
    if (!context)
        return 0;
    QlWGraphics* other = WGDevice(reference);
    WgDeviceContext* otherContext = other ? other->GetDeviceContext() : nullptr;
    if (!context->CreateCompatibleDC(otherContext)) {
        delete context;
        WGLog("A device could not make a memory context");
        return 0;
    }
    // The device and its ownership flag are set after creation has succeeded, so a failure above
    // leaves the device unbound with nothing to release.
    m_GraphicsData.m_pDevice = context;
    m_GraphicsData.m_nDeviceKind = 0;
    m_bOwnDC = 1;
    AttachSelected();
    return 1;
}

unsigned char QlWGraphics::DeleteGraphics()
{
    m_ptCurrent = QlPoint();
    m_ptWindowOrg = QlPoint();
    m_ptBrushOrg = QlPoint();
    m_nMapMode = 0;
    m_dCoordRatioX = 1.0;
    m_dCoordRatioY = 1.0;
    m_bPrintToFile = 0;
    // The four objects lose their native objects but stay alive themselves, ready for
    // AttachSelected at the next binding.
    if (m_pImage)
        m_pImage->DeleteObject();
    if (m_pFont)
        m_pFont->DeleteObject();
    if (m_pBrush)
        m_pBrush->DeleteObject();
    if (m_pPen)
        m_pPen->DeleteObject();
    if (m_GraphicsData.m_pDevice) {
        ReleaseOwnDC();
        m_GraphicsData.m_pDevice = nullptr;
    }
    // A stale handle left here could equal that of a later object, which would then be taken for
    // selected already.
    for (void*& native : m_pSelectedNative)
        native = nullptr;
    // The pointer and the capacity are reset together, so the capacity never describes a freed
    // buffer.
    delete[] m_pPoints;
    m_pPoints = nullptr;
    m_nPointCapacity = 0;
    return 1;
}

unsigned char QlWGraphics::IsPrinting() const
{
    WgDeviceContext* context = GetDeviceContext();
    return context && context->IsPrinting();
}

QlImage* QlWGraphics::SelectImage(QlImage* image)
{
    auto* own = dynamic_cast<QlWImage*>(image);
    // The cast fails for a null image and for one of another back-end alike. The null result then
    // means refusal, and the current image stays selected.
    if (!own) {
        WGLog("A Windows device selects no image of its own back-end");
        return nullptr;
    }
    QlImage* previous = m_pImage;
    m_pImage = image;
    // On an unbound device this just updates the record. Ownership does not move: the previous
    // object goes back to the caller, who needs it to restore the selection.
    SelectCurrent(SlotImage, GetDeviceContext());
    return previous;
}

QlFont* QlWGraphics::SelectFont(QlFont* font)
{
    if (!dynamic_cast<QlWFont*>(font)) {
        WGLog("A Windows device selects no font of its own back-end");
        return nullptr;
    }
    // Has to come before SelectCurrent reads the handle, because a change of anti-aliasing
    // rebuilds the native font and gives it another one.
    font->SetAntiAliasing(IsTextSmoothingMode());
    QlFont* previous = m_pFont;
    m_pFont = font;
    SelectCurrent(SlotFont, GetDeviceContext());
    return previous;
}

QlBrush* QlWGraphics::SelectBrush(QlBrush* brush)
{
    if (!dynamic_cast<QlWBrush*>(brush)) {
        WGLog("A Windows device selects no brush of its own back-end");
        return nullptr;
    }
    QlBrush* previous = m_pBrush;
    m_pBrush = brush;
    SelectCurrent(SlotBrush, GetDeviceContext());
    return previous;
}

QlPen* QlWGraphics::SelectPen(QlPen* pen)
{
    if (!dynamic_cast<QlWPen*>(pen)) {
        WGLog("A Windows device selects no pen of its own back-end");
        return nullptr;
    }
    QlPen* previous = m_pPen;
    m_pPen = pen;
    SelectCurrent(SlotPen, GetDeviceContext());
    return previous;
}

unsigned int QlWGraphics::GetForeColor() const
{
    return WgGetTextColor(AttribDC());
}

unsigned int QlWGraphics::SetForeColor(unsigned int colour)
{
    WgDeviceContext* context = GetDeviceContext();
    // The 0 for an unbound device is also the value of black, so the result cannot be used to tell
    // whether a context is bound.
    return context ? context->SetTextColor(colour) : 0u;
}

unsigned int QlWGraphics::GetBackColor() const
{
    return WgGetBkColor(AttribDC());
}

unsigned int QlWGraphics::SetBackColor(unsigned int colour)
{
    WgDeviceContext* context = GetDeviceContext();
    return context ? context->SetBkColor(colour) : 0u;
}

int QlWGraphics::GetBackMode() const
{
    return WgGetBkMode(AttribDC());
}

int QlWGraphics::SetBackMode(int mode)
{
    WgDeviceContext* context = GetDeviceContext();
    return context ? context->SetBkMode(mode) : 0;
}

int QlWGraphics::SetROP2(int rop)
{
    WgDeviceContext* context = GetDeviceContext();
    return context ? context->SetROP2(rop) : 0;
}

int QlWGraphics::GetROP2()
{
    return WgGetROP2(AttribDC());
}

int QlWGraphics::GetMapMode() const
{
    return m_nMapMode;
}

int QlWGraphics::SetMapMode(int mode)
{
    const int previous = m_nMapMode;
    // Plain pixels need no device measurements, so this mode can be set on an unbound device too.
    if (mode == 0) {
        m_nMapMode = 0;
        m_dCoordRatioX = m_dCoordRatioY = 1.0;
        return previous;
    }
    WgDC* attrib = AttribDC();
    const int mmX = WgGetDeviceCaps(attrib, WgHorzSize), mmY = WgGetDeviceCaps(attrib, WgVertSize);
    const int pxX = WgGetDeviceCaps(attrib, WgHorzRes), pxY = WgGetDeviceCaps(attrib, WgVertRes);
    // These two modes use the horizontal ratio on both axes, which is why the vertical size and
    // resolution are not required of the device below.
    const bool sameRatio = mode == 11 || mode == 101;
    if (mode < 0 || mmX <= 0 || (!sameRatio && mmY <= 0) || pxX <= 0 || (!sameRatio && pxY <= 0)) {
        WGLog("A mapping code on a device of no physical size (or an unknown code) keeps the mapping");
        // A refusal returns the same value as a success would, so a caller who must know reads
        // GetMapMode afterwards.
        return previous;
    }
    // The divisor is the number of logical units per millimetre. In mode 10, a device 1920 pixels
    // and 480 mm wide gives 1920 / (10 * 480) = 0.4 pixels per unit, so 100 units (10 mm) cover 40
    // pixels.
    const double divisor = mode == 101 ? 100.0 : mode == 11 ? 10.0 : double(mode);
    m_nMapMode = mode;
    m_dCoordRatioX = pxX / (divisor * mmX);
    m_dCoordRatioY = sameRatio ? m_dCoordRatioX : pxY / (divisor * mmY);
    return previous;
}

int QlWGraphics::LPtoDP_X(int x) const
{
    // The subtraction is done in double so that distant coordinates cannot overflow an int. With
    // origin 50 and ratio 0.4, x = 150 gives 40.
    return WGRound((double(x) - m_ptWindowOrg.x) * m_dCoordRatioX);
}

int QlWGraphics::LPtoDP_Y(int y) const
{
    // With a mapping mode set, logical y grows upward while device y grows downward, hence the
    // swapped operands: origin 0, y = -100 and ratio 0.4 give pixel row 40.
    if (m_nMapMode != 0)
        return WGRound((double(m_ptWindowOrg.y) - y) * m_dCoordRatioY);
    return WGRound((double(y) - m_ptWindowOrg.y) * m_dCoordRatioY);
}

int QlWGraphics::DPtoLP_X(int x) const
{
    // SetMapMode stores positive ratios, so the division has a usable divisor. Rounding makes the
    // round trip inexact: at ratio 0.4 logical 1 maps to pixel 0, which comes back as 0.
    return WGRound(x / m_dCoordRatioX + m_ptWindowOrg.x);
}

int QlWGraphics::DPtoLP_Y(int y) const
{
    if (m_nMapMode != 0)
        return WGRound(m_ptWindowOrg.y - y / m_dCoordRatioY);
    return WGRound(y / m_dCoordRatioY + m_ptWindowOrg.y);
}

void QlWGraphics::DPtoLP(QlSize& size)
{
    if (m_nMapMode == 0)
        return;
    // A size is scaled without the window origin and without turning the y axis, so its signs
    // survive; callers that need the turn negate the height themselves.
    size = QlSize(WGRound(size.cx / m_dCoordRatioX), WGRound(size.cy / m_dCoordRatioY));
}

void QlWGraphics::DPtoLP(QlRect& rect)
{
    // The edges are converted one by one and not reordered. With a mapping mode set, top ends up
    // above bottom in value: at origin 0 and ratio 0.4, device rows 0 to 40 become top 0 and
    // bottom -100.
    rect = QlRect(DPtoLP_X(rect.left), DPtoLP_Y(rect.top), DPtoLP_X(rect.right), DPtoLP_Y(rect.bottom));
}

void QlWGraphics::DPtoLP(QlPoint* points, int count)
{
    if (!points)
        return;
    for (int i = 0; i < count; ++i)
        points[i] = QlPoint(DPtoLP_X(points[i].x), DPtoLP_Y(points[i].y));
}

void QlWGraphics::LPtoDP(QlSize& size)
{
    if (m_nMapMode == 0)
        return;
    size = QlSize(WGRound(size.cx * m_dCoordRatioX), WGRound(size.cy * m_dCoordRatioY));
}

void QlWGraphics::LPtoDP(QlRect& rect)
{
    rect = QlRect(LPtoDP_X(rect.left), LPtoDP_Y(rect.top), LPtoDP_X(rect.right), LPtoDP_Y(rect.bottom));
}

void QlWGraphics::LPtoDP(QlPoint* points, int count)
{
    if (!points)
        return;
    for (int i = 0; i < count; ++i)
        points[i] = QlPoint(LPtoDP_X(points[i].x), LPtoDP_Y(points[i].y));
}

void QlWGraphics::LPtoDP(WgPoint* points, int count) const
{
    if (!points)
        return;
    // The ratios are tested along with the mode because the shortcut leaves out the scaling
    // altogether.
    if (m_nMapMode == 0 && m_dCoordRatioX == 1.0 && m_dCoordRatioY == 1.0) {
        // Device units: a shift by the window origin (the rounding of a whole
        // number changes nothing).
        const long long ox = m_ptWindowOrg.x, oy = m_ptWindowOrg.y;
        // The origin was widened to long long, so the differences cannot wrap before WGSaturate
        // clamps them.
        for (int i = 0; i < count; ++i)
            points[i] = WgPoint{WGSaturate(points[i].x - ox), WGSaturate(points[i].y - oy)};
        return;
    }
    for (int i = 0; i < count; ++i)
        points[i] = WgPoint{LPtoDP_X(points[i].x), LPtoDP_Y(points[i].y)};
}

// Device pixels per hundredth of a millimetre; FALSE on a device of no
// physical size.
static bool WGHimetricRatios(WgDC* attrib, int mode, double& px, double& py)
{
    const int mmX = WgGetDeviceCaps(attrib, WgHorzSize), mmY = WgGetDeviceCaps(attrib, WgVertSize);
    const int pxX = WgGetDeviceCaps(attrib, WgHorzRes), pxY = WgGetDeviceCaps(attrib, WgVertRes);
    const bool sameRatio = mode == 11 || mode == 101;
    if (mmX <= 0 || pxX <= 0 || (!sameRatio && (mmY <= 0 || pxY <= 0))) {
        WGLog("A HIMETRIC conversion on a device of no physical size");
        return false;
    }
    // 1920 pixels over 480 mm give 0.04 pixels per hundredth of a millimetre, so 2540 units (one
    // inch) come to 101.6 and round to 102 pixels.
    px = pxX / (mmX * 100.0);
    py = sameRatio ? px : pxY / (mmY * 100.0);
    return true;
}

void QlWGraphics::DPtoHIMETRIC(QlSize& size)
{
    double px = 0, py = 0;
    // When the device has no physical size the ratios cannot be formed, and the size is left
    // unchanged.
    if (WGHimetricRatios(AttribDC(), m_nMapMode, px, py))
        size = QlSize(WGRound(size.cx / px), WGRound(size.cy / py));
}

void QlWGraphics::HIMETRICtoDP(QlSize& size)
{
    double px = 0, py = 0;
    if (WGHimetricRatios(AttribDC(), m_nMapMode, px, py))
        size = QlSize(WGRound(size.cx * px), WGRound(size.cy * py));
}

void QlWGraphics::LPtoHIMETRIC(QlSize& size)
{
    // Pixels need the device's measurements, but modes 10 and 11 count tenths of a millimetre, so
    // a factor of 10 is enough. Modes 100 and 101 already count hundredths, and the size stays as
    // it is.
    if (m_nMapMode == 0)
        DPtoHIMETRIC(size);
    else if (m_nMapMode == 10 || m_nMapMode == 11)
        size = QlSize(WGRound(size.cx * 10.0), WGRound(size.cy * 10.0));
}

void QlWGraphics::HIMETRICtoLP(QlSize& size)
{
    if (m_nMapMode == 0)
        HIMETRICtoDP(size);
    else if (m_nMapMode == 10 || m_nMapMode == 11)
        size = QlSize(WGRound(size.cx / 10.0), WGRound(size.cy / 10.0));
}

QlRgn* QlWGraphics::SelectClipRgn(QlRgn* region, int mode)
{
    QlRgn* previous = m_pClipRgn;
    // The new region becomes current even if the context refuses it or it has no native region;
    // those cases are just logged.
    m_pClipRgn = region;
    if (WgDeviceContext* context = GetDeviceContext()) {
        // A null region is passed on as a null handle, unlike a region object without a native
        // region, which never reaches the context.
        const auto* native = region ? static_cast<const WgObject*>(region->GetNative()) : nullptr;
        if (region && !native)
            WGLog("A clip region without its native region");
        else if (context->SelectClipRgn(native, mode) == WgRegionError)
            WGLog("A clip region the device context refused");
    }
    return previous;
}

QlPoint QlWGraphics::GetCurrentPosition()
{
    return m_ptCurrent;
}

unsigned int QlWGraphics::GetPixel(int x, int y)
{
    WgDC* output = DrawingDC();
    return output ? WgGetPixel(output, LPtoDP_X(x), LPtoDP_Y(y)) : WgInvalidColor;
}

unsigned int QlWGraphics::SetPixel(int x, int y, unsigned int colour)
{
    WgDC* output = DrawingDC();
    return output ? WgSetPixel(output, LPtoDP_X(x), LPtoDP_Y(y), colour) : WgInvalidColor;
}

unsigned char QlWGraphics::DrawImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                                     int rop)
{
    WgDC* output = DrawingDC();
    if (!output) {
        WGLog("DrawImage on an unbound device");
        return 0;
    }
    // With both sides in pixels no scaling is needed and a plain block copy does. A null source
    // gives a null source handle, which suits raster codes that read no source.
    if (m_nMapMode == 0 && (!source || source->GetMapMode() == 0)) {
        QlWGraphics* other = WGDevice(source);
        return WgBitBlt(output, x, y, width, height, other ? other->DrawingDC() : nullptr, xSrc, ySrc,
                        uint32_t(rop));
    }
    // The source extent is the destination's, taken through pixels into the source's units. At
    // ratio 0.4 a width of 100 is 40 pixels, so a source in plain pixels supplies 40; with equal
    // modes the numbers carry over unchanged.
    QlSize size(width, height);
    if (source && source->GetMapMode() != m_nMapMode) {
        if (m_nMapMode != 0)
            LPtoDP(size);
        if (source->GetMapMode() != 0)
            source->DPtoLP(size);
    }
    return StretchImage(x, y, width, height, source, xSrc, ySrc, size.cx, size.cy, rop);
}

unsigned char QlWGraphics::StretchImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                                        int widthSrc, int heightSrc, int rop)
{
    WgDC* output = DrawingDC();
    QlWGraphics* other = WGDevice(source);
    // The source must have a current image with a native bitmap, since whether it is monochrome
    // decides the stretching mode.
    QlImage* image = other ? other->GetCurrentImage() : nullptr;
    if (!output || !image || !image->GetNative()) {
        WGLog("StretchImage on an unbound device or from a source without a current image");
        return 0;
    }
    // Black-on-white keeps the black pixels of a monochrome image when lines are merged, while
    // colour-on-colour drops the surplus lines. The old mode is put back after the copy.
    const int previousMode = WgSetStretchBltMode(output, image->IsMonochrom() ? WgBlackOnWhite : WgColorOnColor);
    auto toDevice = [](QlWGraphics& device, int& px, int& py, int& w, int& h) {
        if (device.m_nMapMode == 0)
            return;
        // Logical heights run upward from y, so the height is negated for the downward device
        // axis. At ratio 0.4 a height of 100 becomes -40; the block below then moves the top up by
        // 40 and makes the height 40. INT_MIN has no positive counterpart in int, so it is
        // replaced by INT_MAX.
        QlSize size(w, h == INT_MIN ? INT_MAX : -h);
        device.LPtoDP(size);
        px = device.LPtoDP_X(px);
        py = device.LPtoDP_Y(py);
        if (size.cy < 0) {
            py = WGSaturate((long long)py + size.cy);
            size.cy = size.cy == INT_MIN ? INT_MAX : -size.cy;
        }
        w = size.cx;
        h = size.cy;
    };
    // Destination and source are converted by their own mapping, as the two devices may be in
    // different modes.
    toDevice(*this, x, y, width, height);
    toDevice(*other, xSrc, ySrc, widthSrc, heightSrc);
    const bool done = WgStretchBlt(output, x, y, width, height, other->DrawingDC(), xSrc, ySrc, widthSrc, heightSrc,
                                   uint32_t(rop));
    WgSetStretchBltMode(output, previousMode);
    return done;
}

unsigned char QlWGraphics::StretchImage(int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc,
                                        int heightSrc, QlImage::QlImageData& data)
{
    WgDC* output = DrawingDC();
    if (!output || !data.m_pBits) {
        WGLog("StretchImage of a data record on an unbound device or without bits");
        return 0;
    }
    // The description: the header, then up to 256 colours (black beyond the
    // record's palette).
    const int bpp = data.m_btBitsPixel;
    // A depth of 4 gives 16 colours and 8 gives 256; deeper images carry their colours in the
    // pixels and need no table.
    const int colours = bpp >= 1 && bpp <= 8 ? 1 << bpp : 0;
    std::vector<unsigned char> description;
    try {
        description.assign(sizeof(WgBitmapInfoHeader) + sizeof(WgRgbQuad) * size_t(colours), 0);
    } catch (const std::bad_alloc&) {
        WGLog("No memory for the description of an image");
        return 0;
    }
    // The fields not set below stay zero, which for the compression field means uncompressed
    // pixels.
    WgBitmapInfoHeader header{};
    header.size = 40;
    header.width = data.m_nWidth;
    header.height = data.m_nHeight;
    header.planes = data.m_btPlanes;
    header.bitCount = static_cast<uint16_t>(bpp);
    std::memcpy(description.data(), &header, sizeof header);
    auto* quads = reinterpret_cast<WgRgbQuad*>(description.data() + sizeof header);
    // Taking the smaller count keeps the loop from reading past the record's palette and from
    // writing past the table reserved above.
    const int given = data.m_Palette.GetSize() < colours ? data.m_Palette.GetSize() : colours;
    for (int i = 0; i < given; ++i) {
        const QlPalette::QlPaletteEntry entry = data.m_Palette.GetAt(i);
        quads[i] = WgRgbQuad{entry.m_btBlue, entry.m_btGreen, entry.m_btRed, 0};
    }
    const int previousMode = WgSetStretchBltMode(output, bpp == 1 ? WgBlackOnWhite : WgColorOnColor);
    if (m_nMapMode != 0) {
        // The height is negated for the downward device axis as in the other overload, but here
        // its sign is kept: 100 at ratio 0.4 is passed on as -40.
        QlSize size(width, height == INT_MIN ? INT_MAX : -height);
        LPtoDP(size);
        width = size.cx;
        height = size.cy;
    }
    const bool done =
        WgStretchDIBits(output, LPtoDP_X(x), LPtoDP_Y(y), width, height, xSrc, ySrc, widthSrc, heightSrc,
                        data.m_pBits, reinterpret_cast<const WgBitmapInfoHeader*>(description.data()), WgSrcCopy);
    WgSetStretchBltMode(output, previousMode);
    return done;
}

unsigned char QlWGraphics::RotateImage(int, int, int width, int height, double angle, QlGraphics* source, int, int,
                                       int widthSrc, int heightSrc, int)
{
    if (!std::isfinite(angle)) {
        WGLog("RotateImage by an angle that is not a number");
        return 0;
    }
    // A turn this close to zero reports success and leaves the destination image untouched.
    if (angle > -1e-10 && angle < 1e-10)
        return 1;
    QlWGraphics* other = WGDevice(source);
    QlImage* from = other ? other->GetCurrentImage() : nullptr;
    QlImage* to = m_pImage;
    QlImage::QlImageData s, d;
    if (!from || !to || !from->GetImageData(s) || !to->GetImageData(d)) {
        WGLog("RotateImage without a current image on either device");
        return 0;
    }
    // These depths take 2, 3 or 4 whole bytes per pixel, so a pixel can be copied as bytes without
    // a palette or bit shifts. Equal depths let one byte count serve both images.
    if (d.m_btBitsPixel != s.m_btBitsPixel || (d.m_btBitsPixel != 16 && d.m_btBitsPixel != 24 &&
                                                d.m_btBitsPixel != 32)) {
        WGLog("RotateImage of images of unequal depths or of a depth other than 16, 24 or 32 bits");
        return 0;
    }
    QlSize loop(d.m_nWidth, d.m_nHeight);
    LPtoDP(loop);
    // Bounding the loop by the image's own size keeps the writes inside the buffer whatever the
    // mapping gives; at ratio 0.4 an image 100 wide is processed for 40 columns.
    const int W = loop.cx < d.m_nWidth ? loop.cx : d.m_nWidth;
    const int H = loop.cy < d.m_nHeight ? loop.cy : d.m_nHeight;
    const size_t dBytes = size_t(d.m_nHeight) * size_t(d.m_nWidthBytes);
    const size_t sBytes = size_t(s.m_nHeight) * size_t(s.m_nWidthBytes);
    std::vector<unsigned char> dBits, sBits;
    try {
        dBits.resize(dBytes);
        sBits.resize(sBytes);
    } catch (const std::bad_alloc&) {
        WGLog("No memory for the bits of a rotation");
        return 0;
    }
    // The destination's present bits are read as well, because pixels that no source pixel lands
    // on keep their old colour.
    if (to->GetBits(unsigned(dBytes), dBits.data()) != dBytes || from->GetBits(unsigned(sBytes), sBits.data()) != sBytes)
        return 0;
    // Subtracting from a full turn negates the sine and keeps the cosine: 90 degrees gives sn = -1
    // and cs = 0, up to rounding.
    const double theta = 2.0 * kPi - angle * kPi / 180.0;
    const double sn = std::sin(theta), cs = std::cos(theta);
    const double dcx = width / 2.0, dcy = height / 2.0, scx = widthSrc / 2.0, scy = heightSrc / 2.0;
    const size_t bytes = size_t(d.m_btBitsPixel / 8);
    for (int i = 0; i < H; ++i) {
        const double di = i + 0.5 - dcy;
        unsigned char* row = dBits.data() + size_t(i) * size_t(d.m_nWidthBytes);
        for (int j = 0; j < W; ++j) {
            // Each destination pixel looks up its source pixel, so the result has no holes. The
            // 0.5 aims at pixel centres. For 4 by 4 extents at 90 degrees, row 0 and column 0 give
            // di = dj = -1.5, u = floor(2 + 1.5) = 3 and v = floor(2 - 1.5) = 0.
            const double dj = j + 0.5 - dcx;
            const double u = std::floor(scx + dj * cs + di * sn);
            const double v = std::floor(scy - dj * sn + di * cs);
            // The test is made on the doubles, before the casts to size_t, where a negative value
            // would be undefined. It checks the requested source extent and the real image size,
            // as the first may exceed the second.
            if (!(u >= 0 && v >= 0 && u < widthSrc && v < heightSrc && u < s.m_nWidth && v < s.m_nHeight))
                continue;
            std::memcpy(row + size_t(j) * bytes, sBits.data() + size_t(v) * size_t(s.m_nWidthBytes) + size_t(u) * bytes,
                        bytes);
        }
    }
    to->SetBits(unsigned(dBytes), dBits.data());
    return 1;
}

void QlWGraphics::SetGraphicsData(const QlGraphicsData& data)
{
    // These fields are taken over even when the device itself is refused below; in that case the
    // earlier context stays bound.
    m_GraphicsData.m_bFlag = data.m_bFlag;
    m_GraphicsData.m_nHeight = data.m_nHeight;
    m_GraphicsData.m_nWidth = data.m_nWidth;
    m_GraphicsData.m_nDeviceKind = data.m_nDeviceKind;
    m_GraphicsData.m_nParam = data.m_nParam;
    void* device = nullptr;
    if (data.m_nDeviceKind == 0) {
        if (data.m_pDevice && !WgDeviceContext::IsContextObject(data.m_pDevice)) {
            WGLog("A device bound with kind 0 to no context object");
            m_GraphicsData.m_nDeviceKind = 0;
            return;
        }
        device = data.m_pDevice;
    } else if (data.m_nDeviceKind == 1) {
        // Kind 1 passes a raw device context handle. It is resolved to a context object, and the
        // kind is stored as 0 because that is what m_pDevice then holds.
        device = data.m_pDevice ? WgDeviceContext::FromHandle(static_cast<WgDC*>(data.m_pDevice)) : nullptr;
        m_GraphicsData.m_nDeviceKind = 0;
        if (data.m_pDevice && !device) {
            WGLog("A device bound with kind 1 to no device context");
            return;
        }
    } else {
        // Other kinds are recorded with the fields above but do not change the bound context.
        return;
    }
    // Binding the context that is already bound must not delete it, so an owned one is released
    // just when the pointer differs, null included.
    if (device != m_GraphicsData.m_pDevice)
        ReleaseOwnDC();
    m_GraphicsData.m_pDevice = device;
    AttachSelected();
}

void QlWGraphics::SetLineSmoothingMode(unsigned char smoothing)
{
    QlGraphics::SetLineSmoothingMode(smoothing);
    // A non-zero token means the smoothing library is running, so repeating the same setting does
    // nothing. If the startup yields 0, the next call that asks for smoothing tries again.
    if (m_nGdiplusToken && !smoothing) {
        WgSmoothingShutdown(m_nGdiplusToken);
        m_nGdiplusToken = 0;
    } else if (!m_nGdiplusToken && smoothing) {
        m_nGdiplusToken = WgSmoothingStartup();
    }
}

QlRect QlWGraphics::ConvertQlPoint2POINT(const QlPoint* in, WgPoint* out, int count)
{
    // The bounds start from the first point, so an empty array has to be turned away before it is
    // read.
    if (!in || !out || count < 1)
        return QlRect();
    // The box runs through the extreme points themselves: (3,5) and (1,9) give left 1, top 5,
    // right 3, bottom 9, and a single point gives a box of no width or height.
    QlRect bounds(in[0].x, in[0].y, in[0].x, in[0].y);
    for (int i = 0; i < count; ++i) {
        out[i] = WgPoint{in[i].x, in[i].y};
        bounds.left = in[i].x < bounds.left ? in[i].x : bounds.left;
        bounds.top = in[i].y < bounds.top ? in[i].y : bounds.top;
        bounds.right = in[i].x > bounds.right ? in[i].x : bounds.right;
        bounds.bottom = in[i].y > bounds.bottom ? in[i].y : bounds.bottom;
    }
    return bounds;
}

void QlWGraphics::ConvertPOINT2QlPoint(const WgPoint* in, QlPoint* out, int count)
{
    if (!in || !out)
        return;
    for (int i = 0; i < count; ++i)
        out[i] = QlPoint(in[i].x, in[i].y);
}

}  // namespace Qel

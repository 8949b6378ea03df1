/*
 * Turns device-context style drawing calls into operations on a QlEPSWriter. LPtoDP scales integer
 * logical coordinates by the coordinate ratio, and the selected pen, brush and font supply the
 * attribute sets that the writer emits. The writer is held by a shared pointer, so copied and
 * compatible devices add to one document, which is finished when the last of them releases it.
 * NewFile leaves the writer in path mode and the drawing methods rely on that; Rectangle leaves
 * the mode briefly and restores it. Without a writer, the line and shape calls write nothing.
 */
#include "QlPSGraphics.h"

#include "QlPSImage.h"
#include "QlPSObjects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace Qel {

namespace {

// Tags this device and its objects. It is compared before a native pointer is cast, since that
// pointer is untyped.
constexpr int kPSGraphicsType = 4;

// The integer part of a double, saturated to the int range (NaN as 0).
int PSTrunc(double v)
{
    // NaN is the one value that differs from itself.
    if (!(v == v)) {
        return 0;
    }
    // The limits are tested before the cast, as converting a double outside the int range is
    // undefined.
    if (v >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Rounded half away from zero, saturated.
int PSRound(double v)
{
    // 2.5 gives 3 and -2.5 gives -3.
    return PSTrunc(v < 0 ? v - 0.5 : v + 0.5);
}

float PSFloat(double v)
{
    return static_cast<float>(v);
}

// Packs a set's colour with red in the low byte, then green, then blue: 1, 0.5, 0 gives 255, 128,
// 0, which is 0x0080ff. A negative component means not set and counts as 0, as does a missing set.
unsigned int PSColourOf(const QlEPSAttributes* set)
{
    if (!set) {
        return 0;
    }
    auto c = [](float v) { return v > 0 ? static_cast<unsigned int>(PSRound(v * 255.0)) & 0xffu : 0u; };
    return c(set->m_fRed) | (c(set->m_fGreen) << 8) | (c(set->m_fBlue) << 16);
}

// The way back from a packed colour: byte 128 gives about 0.502, which PSColourOf rounds to 128
// again.
float PSComponent(unsigned int colour, int shift)
{
    return ((colour >> shift) & 0xffu) / 255.0f;
}

// The attribute set behind a pen, brush or font, or null when the object is missing or belongs to
// another kind of device. The pointer is borrowed from the object, so callers test it and do not
// delete it.
template <class T>
QlEPSAttributes* PSSetOf(T* object)
{
    if (!object || object->GetGraphicsType() != kPSGraphicsType) {
        return nullptr;
    }
    return static_cast<QlEPSAttributes*>(object->GetNative());
}

}  // namespace

// ---- Construction and documents --------------------------------------------

QlPSGraphics::QlPSGraphics()
{
    // There is no document yet; NewFile or SetGraphicsData opens one.
    m_nGraphicsType = kPSGraphicsType;
    m_dCoordRatioX = m_dCoordRatioY = 1.0;
    InitObjects();
}

QlPSGraphics::QlPSGraphics(const char* path, float llx, float lly, float urx, float ury, unsigned char latex,
                           const char* unused)
    : QlPSGraphics()
{
    // A constructor cannot return the outcome: if the file does not open, the device is left
    // without a writer.
    NewFile(path, llx, lly, urx, ury, latex, unused);
}

QlPSGraphics::QlPSGraphics(const char* path, float width, float height, unsigned char latex, const char* unused)
    : QlPSGraphics()
{
    NewFile(path, width, height, latex, unused);
}

QlPSGraphics::QlPSGraphics(const QlPSGraphics& other) : QlGraphics(other)
{
    CopyFrom(other);
}

// The old objects are deleted last because the other device may have one of them selected, and
// CopyFrom has to read it first. The point buffer goes earlier, since CopyFrom clears its pointer.
QlPSGraphics& QlPSGraphics::operator=(const QlPSGraphics& other)
{
    if (this != &other) {
        QlImage* image = m_pOwnImage;
        QlFont* font = m_pOwnFont;
        QlBrush* brush = m_pOwnBrush;
        QlPen* pen = m_pOwnPen;
        QlGraphics::operator=(other);
        delete[] m_pPoints;
        CopyFrom(other);
        delete image;
        delete font;
        delete brush;
        delete pen;
    }
    return *this;
}

QlPSGraphics::~QlPSGraphics()
{
    // DeleteGraphics still calls the selected objects, which may be the device's own, so it has to
    // run before those are freed.
    DeleteGraphics();
    DeleteOwnObjects();
    m_pWriter.reset();  // finalized when no other device writes the document
    delete[] m_pPoints;
}

// Two pointers per object: one for what is selected, which may belong to the caller, and one for
// what this device must delete.
void QlPSGraphics::InitObjects()
{
    m_pImage = m_pOwnImage = new QlPSImage;
    m_pFont = m_pOwnFont = new QlPSFont;
    m_pBrush = m_pOwnBrush = new QlPSBrush;
    m_pPen = m_pOwnPen = new QlPSPen;
}

void QlPSGraphics::DeleteOwnObjects()
{
    delete m_pOwnImage;
    delete m_pOwnFont;
    delete m_pOwnBrush;
    delete m_pOwnPen;
    // Cleared so that a second call deletes nothing.
    m_pOwnImage = nullptr;
    m_pOwnFont = nullptr;
    m_pOwnBrush = nullptr;
    m_pOwnPen = nullptr;
}

// The copy's current objects are copies of its own, with copies of the
// sets, so that neither device's objects outlive the other's.
void QlPSGraphics::CopyFrom(const QlPSGraphics& other)
{
    // The buffer is scratch space and is not shared, as both devices would delete it. The caller
    // must have freed an old one before.
    m_pPoints = nullptr;
    m_nPointCapacity = 0;
    m_bTransparent = other.m_bTransparent;
    // Both devices now write to the same document, so the ratios already written into it have to
    // come along.
    m_pWriter = other.m_pWriter;
    m_bSharedWriter = other.m_pWriter ? 1 : 0;
    m_dWrittenRatioX = other.m_dWrittenRatioX;
    m_dWrittenRatioY = other.m_dWrittenRatioY;
    m_pOwnImage = nullptr;
    m_pOwnFont = nullptr;
    m_pOwnBrush = nullptr;
    m_pOwnPen = nullptr;
    // Objects of another kind are not copied: the selected pointer then keeps what the base class
    // copy left there, and the own pointer stays null.
    if (auto* image = dynamic_cast<QlPSImage*>(other.m_pImage)) {
        m_pImage = m_pOwnImage = new QlPSImage(*image);
    }
    if (auto* font = dynamic_cast<QlPSFont*>(other.m_pFont)) {
        auto* copy = new QlPSFont(*font);
        copy->AdoptSet(font->GetSet());
        m_pFont = m_pOwnFont = copy;
    }
    if (auto* brush = dynamic_cast<QlPSBrush*>(other.m_pBrush)) {
        auto* copy = new QlPSBrush(*brush);
        copy->AdoptSet(brush->GetSet());
        m_pBrush = m_pOwnBrush = copy;
    }
    if (auto* pen = dynamic_cast<QlPSPen*>(other.m_pPen)) {
        auto* copy = new QlPSPen(*pen);
        copy->AdoptSet(pen->GetSet());
        m_pPen = m_pOwnPen = copy;
    }
}

// The old writer is released first, so that its document is complete before the new file is
// opened, even under the same path. If opening fails, the device has no writer at all.
bool QlPSGraphics::NewFile(const char* path, float llx, float lly, float urx, float ury, unsigned char latex,
                           const char*)
{
    m_pWriter.reset();
    m_bSharedWriter = 0;
    m_dWrittenRatioX = m_dWrittenRatioY = 1.0;
    auto writer = std::make_shared<QlEPSWriter>();
    if (!writer->Open(path, llx, lly, urx, ury, latex != 0)) {
        return false;
    }
    // From here on the writer accepts path calls, so MoveTo and LineTo work without preparation.
    writer->StartPath();
    m_pWriter = writer;
    return true;
}

bool QlPSGraphics::NewFile(const char* path, float width, float height, unsigned char latex, const char* unused)
{
    return NewFile(path, 0, 0, width, height, latex, unused);
}

void QlPSGraphics::SetGraphicsData(const QlGraphicsData& data)
{
    // The device pointer is replaced for kind 5 alone, where it points to a QlString holding the
    // file name. Other kinds keep the pointer this device had.
    void* device = m_GraphicsData.m_pDevice;
    m_GraphicsData = data;
    m_GraphicsData.m_pDevice = device;
    if (data.m_nDeviceKind != 5) {
        return;
    }
    m_GraphicsData.m_pDevice = data.m_pDevice;
    const QlString* name = static_cast<const QlString*>(data.m_pDevice);
    if (!name) {
        return;
    }
    // The page is sized in logical units: a width of 2000 at ratio 2 gives 1000.
    const int width = PSTrunc(data.m_nWidth / m_dCoordRatioX);
    const int height = PSTrunc(data.m_nHeight / m_dCoordRatioY);
    if (NewFile(name->Cstr(), static_cast<float>(width), static_cast<float>(height), 0, nullptr) &&
        (m_dCoordRatioX != 1.0 || m_dCoordRatioY != 1.0)) {
        // LPtoDP multiplies by the ratio and this scale divides by it: at ratio 2, logical 100 is
        // written as 200 and lands at 100. The ratio is remembered for SetCoordRatio.
        m_pWriter->Scale(PSFloat(1.0 / m_dCoordRatioX), PSFloat(1.0 / m_dCoordRatioY));
        m_dWrittenRatioX = m_dCoordRatioX;
        m_dWrittenRatioY = m_dCoordRatioY;
    }
}

// Joins the reference device's document and takes over its data. A reference that is missing, of
// another kind or this device itself changes nothing, and the result is 1 in those cases too.
unsigned char QlPSGraphics::CreateCompatibleGraphics(QlGraphics* reference)
{
    auto* other = dynamic_cast<QlPSGraphics*>(reference);
    if (!reference || reference->GetGraphicsType() != kPSGraphicsType || !other || other == this) {
        return 1;
    }
    QlGraphicsData data;
    other->GetGraphicsData(data);
    void* device = m_GraphicsData.m_pDevice;
    m_GraphicsData = data;
    m_GraphicsData.m_pDevice = data.m_nDeviceKind == 5 ? data.m_pDevice : device;
    // If this device was the last user of another document, that one is finished here.
    m_pWriter = other->m_pWriter;
    m_bSharedWriter = m_pWriter ? 1 : 0;
    m_dWrittenRatioX = other->m_dWrittenRatioX;
    m_dWrittenRatioY = other->m_dWrittenRatioY;
    return 1;
}

// Returns the mapping state to its defaults and empties the selected objects, but leaves the
// document open. The written ratios stay as well, because the scale they describe is still in
// force in the document.
unsigned char QlPSGraphics::DeleteGraphics()
{
    m_ptCurrent = QlPoint();
    m_nMapMode = 0;
    m_ptWindowOrg = QlPoint();
    m_ptBrushOrg = QlPoint();
    m_dCoordRatioX = m_dCoordRatioY = 1.0;
    m_bPrintToFile = 0;
    if (m_pImage) m_pImage->DeleteObject();
    if (m_pFont) m_pFont->DeleteObject();
    if (m_pBrush) m_pBrush->DeleteObject();
    if (m_pPen) m_pPen->DeleteObject();
    return 1;
}

// ---- State -----------------------------------------------------------------

unsigned char QlPSGraphics::IsPrinting() const
{
    return m_bPrintToFile;
}

// Selecting passes no ownership: the device borrows the new object, and the caller gets the
// previous one back to select again later.
QlImage* QlPSGraphics::SelectImage(QlImage* image)
{
    QlImage* previous = m_pImage;
    m_pImage = image;
    return previous;
}

// Text and background colours live in the font's attribute set, so they are carried over from the
// previous font. Otherwise a colour set with SetForeColor would be lost with the next font.
// Negative components mean not set and are left alone.
QlFont* QlPSGraphics::SelectFont(QlFont* font)
{
    QlFont* previous = m_pFont;
    m_pFont = font;
    QlEPSAttributes* now = PSSetOf(font);
    const QlEPSAttributes* before = PSSetOf(previous);
    if (now && before && now != before) {
        if (before->m_fRed >= 0 && before->m_fGreen >= 0 && before->m_fBlue >= 0) {
            *now = now->Color(before->m_fRed, before->m_fGreen, before->m_fBlue);
        }
        if (before->m_fBackRed >= 0 && before->m_fBackGreen >= 0 && before->m_fBackBlue >= 0) {
            *now = now->PatternBackground(before->m_fBackRed, before->m_fBackGreen, before->m_fBackBlue);
        }
    }
    return previous;
}

QlBrush* QlPSGraphics::SelectBrush(QlBrush* brush)
{
    QlBrush* previous = m_pBrush;
    m_pBrush = brush;
    return previous;
}

QlPen* QlPSGraphics::SelectPen(QlPen* pen)
{
    QlPen* previous = m_pPen;
    m_pPen = pen;
    return previous;
}

QlEPSAttributes* QlPSGraphics::PenSet() const
{
    return PSSetOf(m_pPen);
}

QlEPSAttributes* QlPSGraphics::BrushSet() const
{
    return PSSetOf(m_pBrush);
}

QlEPSAttributes* QlPSGraphics::FontSet() const
{
    return PSSetOf(m_pFont);
}

// Tests the same dash kind that makes UsePath skip a stroke. Callers ask before adding a path, as
// one that is not painted would stay and join the next drawing.
bool QlPSGraphics::PenDraws() const
{
    const QlEPSAttributes* set = PenSet();
    return set && set->m_nDashKind != 4;
}

// UsePath tests the pattern for its plain fill only, so the even-odd fill of PolyPolygon depends
// on this check.
bool QlPSGraphics::BrushFills() const
{
    const QlEPSAttributes* set = BrushSet();
    return set && set->m_nPattern != 5;
}

unsigned int QlPSGraphics::GetForeColor() const
{
    return PSColourOf(FontSet());
}

// A font without a set gets one first. The previous colour is read after that, so it is the fresh
// set's colour in that case.
unsigned int QlPSGraphics::SetForeColor(unsigned int colour)
{
    if (!m_pFont || m_pFont->GetGraphicsType() != kPSGraphicsType) {
        return 0;
    }
    if (!FontSet()) {
        m_pFont->Create();
    }
    const unsigned int previous = GetForeColor();
    if (QlEPSAttributes* set = FontSet()) {
        *set = set->Color(PSComponent(colour, 0), PSComponent(colour, 8), PSComponent(colour, 16));
    }
    return previous;
}

unsigned int QlPSGraphics::GetBackColor() const
{
    return PSColourOf(BrushSet());
}

// Brush and font both receive the colour, as PrintText in the writer outlines characters in the
// font's background colour. The result is the brush's previous colour, or 0 without a suitable
// brush.
unsigned int QlPSGraphics::SetBackColor(unsigned int colour)
{
    unsigned int previous = 0;
    if (m_pBrush && m_pBrush->GetGraphicsType() == kPSGraphicsType) {
        if (!BrushSet()) {
            m_pBrush->Create();
        }
        previous = GetBackColor();
        if (QlEPSAttributes* set = BrushSet()) {
            *set = set->PatternBackground(PSComponent(colour, 0), PSComponent(colour, 8), PSComponent(colour, 16));
        }
    }
    if (m_pFont && m_pFont->GetGraphicsType() == kPSGraphicsType) {
        if (!FontSet()) {
            m_pFont->Create();
        }
        if (QlEPSAttributes* set = FontSet()) {
            *set = set->PatternBackground(PSComponent(colour, 0), PSComponent(colour, 8), PSComponent(colour, 16));
        }
    }
    return previous;
}

int QlPSGraphics::GetBackMode() const
{
    return m_bTransparent ? 1 : 2;
}

int QlPSGraphics::SetBackMode(int mode)
{
    const int previous = GetBackMode();
    // Mode 1 is transparent, and other values count as opaque, reported as 2.
    m_bTransparent = mode == 1 ? 1 : 0;
    return previous;
}

int QlPSGraphics::SetROP2(int)
{
    return 0;
}

int QlPSGraphics::GetROP2()
{
    return 0;
}

int QlPSGraphics::GetMapMode() const
{
    return m_nMapMode;
}

// The requested mode is ignored: after the first call the mode is 102 until DeleteGraphics sets it
// to 0 again. A mode other than 0 turns the y axis round in DPtoLP_Y.
int QlPSGraphics::SetMapMode(int)
{
    const int previous = m_nMapMode;
    m_nMapMode = 102;
    return previous;
}

void QlPSGraphics::SetLineSmoothingMode(unsigned char)
{
    m_bLineSmoothing = 0;
}

void QlPSGraphics::SetTextSmoothingMode(unsigned char)
{
    m_bTextSmoothing = 0;
}

// Zero, negative and non-finite ratios are refused, because the conversions divide by them. Going
// from ratio 2 to 4 writes a scale of 2/4; with the 1/2 already in force, that makes the 1/4
// wanted.
void QlPSGraphics::SetCoordRatio(float x, float y)
{
    if (!(std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0)) {
        return;
    }
    m_dCoordRatioX = x;
    m_dCoordRatioY = y;
    if (m_pWriter) {
        // Relative to the scale in force, so that a second call does not
        // compound the first.
        m_pWriter->Scale(PSFloat(m_dWrittenRatioX / x), PSFloat(m_dWrittenRatioY / y));
        m_dWrittenRatioX = x;
        m_dWrittenRatioY = y;
    }
}

unsigned int QlPSGraphics::GetPixel(int, int)
{
    return 0;
}

unsigned int QlPSGraphics::SetPixel(int, int, unsigned int)
{
    return 0;
}

QlPoint QlPSGraphics::GetCurrentPosition()
{
    return m_ptCurrent;
}

// The region is remembered and nothing is written; RectClip is what clips the document.
QlRgn* QlPSGraphics::SelectClipRgn(QlRgn* region, int)
{
    QlRgn* previous = m_pClipRgn;
    m_pClipRgn = region;
    return previous;
}

// ---- Coordinates -----------------------------------------------------------

double QlPSGraphics::LPtoDP_X(int x) const
{
    // The subtraction is done in double, so extreme coordinates cannot overflow an int.
    return (static_cast<double>(x) - m_ptWindowOrg.x) * m_dCoordRatioX;
}

// y is scaled without regard to the window origin.
double QlPSGraphics::LPtoDP_Y(int y) const
{
    return static_cast<double>(y) * m_dCoordRatioY;
}

int QlPSGraphics::DPtoLP_X(double x) const
{
    return PSTrunc(x / m_dCoordRatioX + m_ptWindowOrg.x);
}

// In map mode 0, y grows in the same direction on both sides; in other modes it is turned round.
// With origin 100 and ratio 2, a device y of 50 gives 125 in mode 0 and 75 otherwise.
int QlPSGraphics::DPtoLP_Y(double y) const
{
    if (m_nMapMode != 0) {
        return PSTrunc(m_ptWindowOrg.y - y / m_dCoordRatioY);
    }
    return PSTrunc(y / m_dCoordRatioY + m_ptWindowOrg.y);
}

void QlPSGraphics::DPtoLP(const QlPoint2D* from, QlPoint* to, int count) const
{
    // A null array or a count of zero or less converts nothing.
    for (int i = 0; from && to && i < count; ++i) {
        to[i] = QlPoint(DPtoLP_X(from[i].x), DPtoLP_Y(from[i].y));
    }
}

void QlPSGraphics::DPtoLP(const QlRect2D& from, QlRect& to) const
{
    to = QlRect(DPtoLP_X(from.left), DPtoLP_Y(from.top), DPtoLP_X(from.right), DPtoLP_Y(from.bottom));
}

// A size has no position, so neither the origin nor the turned axis enters.
void QlPSGraphics::DPtoLP(const QlSize2D& from, QlSize& to) const
{
    to = QlSize(PSTrunc(from.cx / m_dCoordRatioX), PSTrunc(from.cy / m_dCoordRatioY));
}

void QlPSGraphics::LPtoDP(const QlPoint* from, QlPoint2D* to, int count) const
{
    for (int i = 0; from && to && i < count; ++i) {
        to[i] = QlPoint2D(LPtoDP_X(from[i].x), LPtoDP_Y(from[i].y));
    }
}

void QlPSGraphics::LPtoDP(const QlRect& from, QlRect2D& to) const
{
    to = QlRect2D(LPtoDP_X(from.left), LPtoDP_Y(from.top), LPtoDP_X(from.right), LPtoDP_Y(from.bottom));
}

void QlPSGraphics::LPtoDP(const QlSize& from, QlSize2D& to) const
{
    to = QlSize2D(from.cx * m_dCoordRatioX, from.cy * m_dCoordRatioY);
}

// Works in place and cuts fractions off towards zero, unlike the floating-point version.
void QlPSGraphics::LPtoDP(QlPoint* points, int count)
{
    for (int i = 0; points && i < count; ++i) {
        points[i] = QlPoint(PSTrunc(LPtoDP_X(points[i].x)), PSTrunc(LPtoDP_Y(points[i].y)));
    }
}

void QlPSGraphics::LPtoDP(QlRect& rect)
{
    rect = QlRect(PSTrunc(LPtoDP_X(rect.left)), PSTrunc(LPtoDP_Y(rect.top)), PSTrunc(LPtoDP_X(rect.right)),
                  PSTrunc(LPtoDP_Y(rect.bottom)));
}

void QlPSGraphics::DPtoLP(QlPoint* points, int count)
{
    for (int i = 0; points && i < count; ++i) {
        points[i] = QlPoint(DPtoLP_X(points[i].x), DPtoLP_Y(points[i].y));
    }
}

void QlPSGraphics::DPtoLP(QlRect& rect)
{
    rect = QlRect(DPtoLP_X(rect.left), DPtoLP_Y(rect.top), DPtoLP_X(rect.right), DPtoLP_Y(rect.bottom));
}

// Rounds where the floating-point version does not: 3 at ratio 1.5 gives 5. In map mode 0 the size
// is left as it is.
void QlPSGraphics::LPtoDP(QlSize& size)
{
    if (m_nMapMode != 0) {
        size = QlSize(PSRound(size.cx * m_dCoordRatioX), PSRound(size.cy * m_dCoordRatioY));
    }
}

void QlPSGraphics::DPtoLP(QlSize& size)
{
    if (m_nMapMode != 0) {
        size = QlSize(PSRound(size.cx / m_dCoordRatioX), PSRound(size.cy / m_dCoordRatioY));
    }
}

void QlPSGraphics::LPtoHIMETRIC(QlSize& size)
{
    if (m_nMapMode == 0) {
        DPtoHIMETRIC(size);
    } else if (m_nMapMode == 10 || m_nMapMode == 11) {
        size = QlSize(PSRound(size.cx * 10.0), PSRound(size.cy * 10.0));
    }
}

// Leaves the size unchanged, so LPtoHIMETRIC has no effect in map mode 0.
void QlPSGraphics::DPtoHIMETRIC(QlSize&) {}

// HIMETRIC counts hundredths of a millimetre and the writer's unit is a tenth, hence the division
// by ten: 254 gives 25.
void QlPSGraphics::HIMETRICtoLP(QlSize& size)
{
    if (m_nMapMode == 0) {
        HIMETRICtoDP(size);
    } else if (m_nMapMode == 10 || m_nMapMode == 11 || m_nMapMode == 102) {
        size = QlSize(PSRound(size.cx / 10.0), PSRound(size.cy / 10.0));
    }
}

void QlPSGraphics::HIMETRICtoDP(QlSize& size)
{
    size = QlSize(PSRound(size.cx * m_dCoordRatioX / 10.0), PSRound(size.cy * m_dCoordRatioY / 10.0));
}

// ---- Lines -----------------------------------------------------------------

bool QlPSGraphics::PointstoLine(const QlPoint* points, int count)
{
    // No points is a success; a negative count, or a null array with a positive count, is a
    // failure.
    if (!points || count <= 0) {
        return count == 0;
    }
    // The buffer is kept between calls and only grows. The old one is freed after the new one
    // exists, so a failed allocation leaves the device usable.
    if (m_nPointCapacity < count) {
        QlPoint2D* grown = new (std::nothrow) QlPoint2D[static_cast<size_t>(count)];
        if (!grown) {
            return false;
        }
        delete[] m_pPoints;
        m_pPoints = grown;
        m_nPointCapacity = count;
    }
    LPtoDP(points, m_pPoints, count);
    if (!m_pWriter) {
        return true;
    }
    // Adds the points as an open subpath and paints nothing; the caller follows with UsePath or
    // closes the subpath first.
    m_pWriter->AddMove(PSFloat(m_pPoints[0].x), PSFloat(m_pPoints[0].y));
    for (int i = 1; i < count; ++i) {
        m_pWriter->AddLine(PSFloat(m_pPoints[i].x), PSFloat(m_pPoints[i].y));
    }
    return true;
}

QlPoint QlPSGraphics::MoveTo(QlPoint point)
{
    return MoveTo(point.x, point.y);
}

// The position is kept in logical units, so LineTo converts it again with the ratio then in force.
QlPoint QlPSGraphics::MoveTo(int x, int y)
{
    const QlPoint previous = m_ptCurrent;
    m_ptCurrent = QlPoint(x, y);
    if (m_pWriter) {
        m_pWriter->AddMove(PSFloat(LPtoDP_X(x)), PSFloat(LPtoDP_Y(y)));
    }
    return previous;
}

unsigned char QlPSGraphics::LineTo(QlPoint point)
{
    return LineTo(point.x, point.y);
}

unsigned char QlPSGraphics::LineTo(int x, int y)
{
    const QlPoint from = m_ptCurrent;
    // The position moves on even when there is no document or pen set to draw with.
    m_ptCurrent = QlPoint(x, y);
    QlEPSAttributes* set = PenSet();
    if (!m_pWriter || !set) {
        return 1;
    }
    // Each segment starts at the current position: the stroke of the one
    // before took the path.
    m_pWriter->AddMove(PSFloat(LPtoDP_X(from.x)), PSFloat(LPtoDP_Y(from.y)));
    m_pWriter->AddLine(PSFloat(LPtoDP_X(x)), PSFloat(LPtoDP_Y(y)));
    m_pWriter->UsePath(2, *set);
    return 1;
}

unsigned char QlPSGraphics::Line(QlPoint from, QlPoint to)
{
    return Line(from.x, from.y, to.x, to.y);
}

unsigned char QlPSGraphics::Line(int x1, int y1, int x2, int y2)
{
    MoveTo(x1, y1);
    return LineTo(x2, y2);
}

// The current position is neither used nor changed. Bad arguments give 0, while having nothing to
// draw counts as success.
unsigned char QlPSGraphics::Polyline(const QlPoint* points, int count)
{
    if ((!points && count > 0) || count < 0) {
        return 0;
    }
    if (count == 0 || !PenDraws() || !m_pWriter) {
        return 1;
    }
    if (!PointstoLine(points, count)) {
        return 0;
    }
    m_pWriter->UsePath(2, *PenSet());
    return 1;
}

namespace {

// The number of points of all parts, -1 when a count is negative or the sum
// overflows.
long long PSPartPoints(const QlPoint* points, const int* counts, int parts)
{
    // Run before a point array is walked, so that the running pointer can trust the counts. The
    // sum is kept in 64 bits and tested after each part, so it cannot wrap. A null array passes if
    // the counts add up to zero.
    if (!counts || parts < 0) {
        return -1;
    }
    long long total = 0;
    for (int i = 0; i < parts; ++i) {
        if (counts[i] < 0) {
            return -1;
        }
        total += counts[i];
        if (total > INT_MAX) {
            return -1;
        }
    }
    return total > 0 && !points ? -1 : total;
}

}  // namespace

// The parts are stroked one after the other, as separate paths.
unsigned char QlPSGraphics::PolyPolyline(const QlPoint* points, const int* counts, int parts)
{
    if (PSPartPoints(points, counts, parts) < 0) {
        return 0;
    }
    const QlPoint* part = points;
    for (int i = 0; i < parts; ++i) {
        Polyline(part, counts[i]);
        part += counts[i];
    }
    return 1;
}

// Filling consumes the path, so when a stroke follows, the fill runs between GSave and GRestore,
// which brings back both the path and the attributes. A fill alone needs no such pair. The caller
// must have a writer and something to paint, or the path would be left behind.
void QlPSGraphics::FillAndStroke(int fillCode)
{
    const bool fill = BrushFills();
    const bool stroke = PenDraws();
    if (fill) {
        if (stroke) m_pWriter->GSave();
        m_pWriter->UsePath(fillCode, *BrushSet());
        if (stroke) m_pWriter->GRestore();
    }
    if (stroke) {
        m_pWriter->UsePath(2, *PenSet());
    }
}

unsigned char QlPSGraphics::Polygon(const QlPoint* points, int count)
{
    const int counts[1] = {count};
    return PolyPolygon(points, counts, 1);
}

// The parts become subpaths of one path, filled once with the even-odd rule: a square inside a
// larger square leaves a hole. Painting them one by one would cover it.
unsigned char QlPSGraphics::PolyPolygon(const QlPoint* points, const int* counts, int parts)
{
    if (PSPartPoints(points, counts, parts) < 0) {
        return 0;
    }
    // Tested before a path is added, since an unpainted path would join the next drawing.
    if (!m_pWriter || (!BrushFills() && !PenDraws())) {
        return 1;
    }
    const QlPoint* part = points;
    bool any = false;
    for (int i = 0; i < parts; ++i) {
        if (counts[i] > 0) {
            if (!PointstoLine(part, counts[i])) {
                // Out of memory: the parts added so far are discarded, and path mode is switched
                // on again for the next call.
                m_pWriter->EndPath();
                m_pWriter->StartPath();
                return 0;
            }
            m_pWriter->CloseSubpath();
            any = true;
        }
        part += counts[i];
    }
    // If the counts are all zero there is no path to paint.
    if (any) {
        FillAndStroke(1);
    }
    return 1;
}

// ---- Shapes ----------------------------------------------------------------

unsigned char QlPSGraphics::Rectangle(const QlRect& rect)
{
    return Rectangle(rect.left, rect.top, rect.right, rect.bottom);
}

// The writer wants a corner and a size, so the bottom edge gives y and the height runs up to the
// top: top 100 and bottom 20 give y 20 and height 80. A negative width becomes 0.
unsigned char QlPSGraphics::Rectangle(int left, int top, int right, int bottom)
{
    if (!m_pWriter) {
        return 1;
    }
    const double x = LPtoDP_X(left);
    const double y = LPtoDP_Y(bottom);
    double w = LPtoDP_X(right) - x;
    const double h = LPtoDP_Y(top) - y;
    if (w < 0) {
        w = 0;
    }
    // The writer refuses rectangles in path mode. Ending the path also drops a move left over from
    // MoveTo; path mode is resumed at the end.
    if (m_pWriter->IsPathMode()) {
        m_pWriter->EndPath();
    }
    // The attributes are put in force by ApplyAttributes, which keeps the writer's record in step,
    // so the rectangle calls get a set that asks for no further change.
    const QlEPSAttributes none;
    if (BrushFills()) {
        m_pWriter->ApplyAttributes(*BrushSet());
        m_pWriter->FillRectangle(PSFloat(x), PSFloat(y), PSFloat(w), PSFloat(h), none);
    }
    if (PenDraws()) {
        m_pWriter->ApplyAttributes(*PenSet());
        m_pWriter->DrawRectangle(PSFloat(x), PSFloat(y), PSFloat(w), PSFloat(h), none);
    }
    m_pWriter->StartPath();
    return 1;
}

unsigned char QlPSGraphics::Ellipse(const QlRect& rect)
{
    return Ellipse(rect.left, rect.top, rect.right, rect.bottom);
}

unsigned char QlPSGraphics::Ellipse(int left, int top, int right, int bottom)
{
    if (!m_pWriter || (!BrushFills() && !PenDraws())) {
        return 1;
    }
    // The writer takes a centre and radii: edges 0 and 100 give centre 50 and radius 50. The
    // absolute values let the corners come in either order.
    const double x1 = LPtoDP_X(left), y1 = LPtoDP_Y(top);
    const double x2 = LPtoDP_X(right), y2 = LPtoDP_Y(bottom);
    m_pWriter->AddEllipse(PSFloat((x1 + x2) / 2), PSFloat((y1 + y2) / 2), PSFloat(std::fabs(x2 - x1) / 2),
                          PSFloat(std::fabs(y2 - y1) / 2), 0);
    FillAndStroke(0);
    return 1;
}

unsigned char QlPSGraphics::Arc(const QlRect&, QlPoint, QlPoint) { return 0; }
unsigned char QlPSGraphics::Arc(int, int, int, int, int, int, int, int) { return 0; }
unsigned char QlPSGraphics::Chord(const QlRect&, QlPoint, QlPoint) { return 0; }
unsigned char QlPSGraphics::Chord(int, int, int, int, int, int, int, int) { return 0; }
unsigned char QlPSGraphics::Pie(const QlRect&, QlPoint, QlPoint) { return 0; }
unsigned char QlPSGraphics::Pie(int, int, int, int, int, int, int, int) { return 0; }
unsigned char QlPSGraphics::RoundRect(const QlRect&, QlPoint) { return 0; }
unsigned char QlPSGraphics::RoundRect(int, int, int, int, int, int) { return 0; }

// Same conversion as LPtoDP, for coordinates that are not whole. Clips add up, and nothing here
// undoes an earlier one.
unsigned char QlPSGraphics::RectClip(double left, double top, double right, double bottom)
{
    if (!m_pWriter) {
        return 1;
    }
    const double x = (left - m_ptWindowOrg.x) * m_dCoordRatioX;
    const double xr = (right - m_ptWindowOrg.x) * m_dCoordRatioX;
    const double yb = bottom * m_dCoordRatioY;
    const double yt = top * m_dCoordRatioY;
    m_pWriter->ClipRectangle(PSFloat(x), PSFloat(yb), PSFloat(xr - x), PSFloat(yt - yb));
    return 1;
}

// ---- Images ----------------------------------------------------------------

int QlPSGraphics::GetBitsChar(QlImage::QlImageData& data, int x, int y, int width, int height, char* rgb)
{
    // Copies the part of a rectangle that lies inside the image as red, green, blue bytes, without
    // padding between rows. The result is the number of bytes written, or 0 for a missing buffer,
    // an unsupported depth or an empty overlap. The caller's buffer must hold three bytes for each
    // pixel of the overlap.
    if (!rgb || !data.m_pBits) {
        return 0;
    }
    switch (data.m_btBitsPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return 0;
    }
    // Widened first, as the negative of the smallest int does not fit an int; the sums below are
    // 64-bit for the same reason.
    const long long rows = height < 0 ? -static_cast<long long>(height) : height;
    const long long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const long long x1 = std::min<long long>(static_cast<long long>(x) + width, data.m_nWidth);
    const long long y1 = std::min<long long>(static_cast<long long>(y) + rows, data.m_nHeight);
    if (x1 <= x0 || y1 <= y0) {
        return 0;
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(rgb);
    for (long long r = y0; r < y1; ++r) {
        // Quick path for 24-bit rows long enough for the part wanted: the image stores blue first,
        // so the outer bytes are swapped. Other depths and shorter rows go pixel by pixel through
        // ReadPixel.
        if (data.m_btBitsPixel == 24 && data.m_nWidthBytes >= 3 * x1) {
            const unsigned char* p = static_cast<const unsigned char*>(data.m_pBits) + r * data.m_nWidthBytes + 3 * x0;
            for (long long c = x0; c < x1; ++c, p += 3, out += 3) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
            continue;
        }
        for (long long c = x0; c < x1; ++c, out += 3) {
            QlPSImage::ReadPixel(data, static_cast<int>(c), static_cast<int>(r), out);
        }
    }
    return static_cast<int>(out - reinterpret_cast<unsigned char*>(rgb));
}

// For 24-bit images, values receives one opaque pixel per entry: bytes 0x10, 0x20, 0x30 give
// 0xff302010. For 32-bit images, the fourth byte is set to 0xff in the bitmap itself and values is
// not written. The result is the bitmap's size in bytes, not the number of pixels.
unsigned int QlPSGraphics::GetBits(QlImage::QlImageData& data, int* values)
{
    if (!values || !data.m_pBits || data.m_nHeight <= 0 || data.m_nWidthBytes <= 0) {
        return 0;
    }
    unsigned char* bits = static_cast<unsigned char*>(data.m_pBits);
    for (int r = 0; r < data.m_nHeight; ++r) {
        unsigned char* row = bits + static_cast<size_t>(r) * data.m_nWidthBytes;
        for (int c = 0; c < data.m_nWidth; ++c) {
            if (data.m_btBitsPixel == 24 && 3 * c + 3 <= data.m_nWidthBytes) {
                const unsigned char* p = row + 3 * c;
                values[static_cast<size_t>(r) * data.m_nWidth + c] =
                    static_cast<int>(0xff000000u | (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0]);
            } else if (data.m_btBitsPixel == 32 && 4 * c + 4 <= data.m_nWidthBytes) {
                row[4 * c + 3] = 0xff;
            }
        }
    }
    return static_cast<unsigned int>(data.m_nHeight) * static_cast<unsigned int>(data.m_nWidthBytes);
}

unsigned char QlPSGraphics::StretchImage(int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc,
                                         int heightSrc, QlImage::QlImageData& data)
{
    if (!m_pWriter || !data.m_pBits || widthSrc == 0 || heightSrc == 0) {
        return 1;
    }
    // A negative source height counts by its size, while a negative width draws nothing.
    const long long rows = heightSrc < 0 ? -static_cast<long long>(heightSrc) : heightSrc;
    if (widthSrc < 0) {
        return 1;
    }
    // The part of the source inside the image, and where it falls.
    const long long x0 = std::max<long long>(xSrc, 0), y0 = std::max<long long>(ySrc, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(xSrc) + widthSrc, data.m_nWidth);
    const long long y1 = std::min<long long>(static_cast<long long>(ySrc) + rows, data.m_nHeight);
    if (x1 <= x0 || y1 <= y0) {
        return 1;
    }
    const double W = width * m_dCoordRatioX, H = height * m_dCoordRatioY;
    // Size of one source pixel in the document, taken from the whole source rectangle, so that
    // cutting part of it away does not change the scale.
    const double unitX = W / widthSrc, unitY = H / static_cast<double>(rows);
    // Columns cut off on the left move the picture right: with xSrc at -10 and 2 units per pixel,
    // it starts 20 further on.
    const double X = LPtoDP_X(x) + (x0 - xSrc) * unitX;
    // Rows run from the top: the part's bottom lies above the rows cut off
    // below it.
    const double Y = LPtoDP_Y(y) + (static_cast<long long>(ySrc) + rows - y1) * unitY;
    const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
    std::vector<char> rgb;
    // An image too large for memory gives 0 here, without ending the program.
    try {
        rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const int n = GetBitsChar(data, static_cast<int>(x0), static_cast<int>(y0), w, h, rgb.data());
    if (n <= 0) {
        return 1;
    }
    // The size passed is that of the visible part; GetBitsChar has already made the pixels eight
    // bits per component.
    m_pWriter->DrawImage(PSFloat(X), PSFloat(Y), w, h, PSFloat(w * unitX), PSFloat(h * unitY), 8, rgb.data());
    return 1;
}

unsigned char QlPSGraphics::DrawImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                                      int)
{
    // The picture comes from the image selected in the source device.
    QlImage* image = source ? source->GetCurrentImage() : nullptr;
    if (!image) {
        return 0;
    }
    QlImage::QlImageData data;
    if (!image->GetImageData(data) || data.m_nWidth <= 0 || data.m_nHeight <= 0 || data.m_nWidthBytes <= 0) {
        return 1;
    }
    // Works on a copy of the pixels, which data points to for the length of this call. An
    // incomplete copy draws nothing.
    std::vector<unsigned char> bits;
    try {
        bits.resize(static_cast<size_t>(data.m_nHeight) * static_cast<size_t>(data.m_nWidthBytes));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const unsigned int n = image->GetBits(static_cast<unsigned int>(bits.size()), bits.data());
    if (n < bits.size()) {
        return 1;
    }
    data.m_pBits = bits.data();
    // The source rectangle has the full image size even when it starts at an offset; the part that
    // runs past the image is cut off and the rest keeps its scale.
    return StretchImage(x, y, width, height, xSrc, ySrc, data.m_nWidth, data.m_nHeight, data);
}

unsigned char QlPSGraphics::StretchImage(int, int, int, int, QlGraphics*, int, int, int, int, int)
{
    return 0;
}

unsigned char QlPSGraphics::RotateImage(int, int, int width, int height, double angle, QlGraphics* source, int,
                                        int, int widthSrc, int heightSrc, int)
{
    if (std::fabs(angle) < 1e-10) {
        return 1;
    }
    QlImage* from = source ? source->GetCurrentImage() : nullptr;
    // The result goes into the image selected in this device, not into the document. Both images
    // need the same depth, because pixels are copied as bytes.
    auto* to = dynamic_cast<QlPSImage*>(m_pImage);
    if (!from || !to) {
        return 0;
    }
    QlImage::QlImageData src;
    if (!from->GetImageData(src) || src.m_btBitsPixel != to->GetBitsPixel()) {
        return 0;
    }
    std::vector<unsigned char> srcBits(static_cast<size_t>(std::max(src.m_nHeight, 0)) *
                                       static_cast<size_t>(std::max(src.m_nWidthBytes, 0)));
    if (from->GetBits(static_cast<unsigned int>(srcBits.size()), srcBits.data()) < srcBits.size()) {
        return 0;
    }
    std::vector<unsigned char> dst(static_cast<size_t>(to->GetHeight()) * static_cast<size_t>(to->GetWidthBytes()));
    // Starts from the current pixels, so places that the turned source does not reach keep their
    // content.
    to->GetBits(static_cast<unsigned int>(dst.size()), dst.data());

    QlSize size(width, height);
    LPtoDP(size);
    const int W = std::min(to->GetWidth(), size.cx);
    const int H = std::min(to->GetHeight(), size.cy);
    // Bytes copied per pixel, which differs from the step: a 32-bit pixel is four bytes wide, but
    // three are copied and the fourth stays. Other depths give 0, and the loop does not run.
    const int bytes = src.m_btBitsPixel == 16 ? 2 : (src.m_btBitsPixel == 24 || src.m_btBitsPixel == 32 ? 3 : 0);
    const int step = src.m_btBitsPixel / 8;
    const double t = 2 * M_PI - angle * M_PI / 180;
    const double c = std::cos(t), s = std::sin(t);
    // The offsets put the centre of the target on the centre of the source at any angle. With
    // width 100 and widthSrc 40, column 50 of the middle row comes from column 20.
    const double ax = widthSrc / 2.0 - c * width / 2.0 - s * height / 2.0;
    const double ay = heightSrc / 2.0 + s * width / 2.0 - c * height / 2.0;
    const int columns = std::min(widthSrc, src.m_nWidth);
    const int rows = std::min(heightSrc, src.m_nHeight);
    for (int i = 0; bytes > 0 && i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            // Goes from target to source, so each target pixel is looked up once and the turned
            // picture has no gaps. Adding 0.5 makes the later cut-off round to the nearest pixel.
            const double fc = j * c + i * s + ax + 0.5;
            const double fr = i * c - j * s + ay + 0.5;
            // Written as a negated test so that NaN is skipped too. It comes before the casts,
            // which would be undefined for negative values.
            if (!(fc >= 0 && fr >= 0 && fc < columns && fr < rows)) {
                continue;
            }
            const size_t sc = static_cast<size_t>(fc), sr = static_cast<size_t>(fr);
            // Pixels that would run past the end of a row in either image are left out.
            if (sc * step + bytes > static_cast<size_t>(src.m_nWidthBytes) ||
                static_cast<size_t>(j) * step + bytes > static_cast<size_t>(to->GetWidthBytes())) {
                continue;
            }
            std::memcpy(&dst[static_cast<size_t>(i) * to->GetWidthBytes() + static_cast<size_t>(j) * step],
                        &srcBits[sr * src.m_nWidthBytes + sc * step], bytes);
        }
    }
    to->SetBits(static_cast<unsigned int>(dst.size()), dst.data());
    return 1;
}

}  // namespace Qel

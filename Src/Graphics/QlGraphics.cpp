/*
 * Holds the state shared by drawing surfaces: the current drawing objects, the brush and window
 * origins, the smoothing modes and the device record. The setters of the origins and the brush
 * origin mode return the old value, so a caller can change one, draw and then put it back. Several
 * operations have only a neutral default here that does no drawing work.
 */
#include "QlGraphics.h"

namespace Qel {

// Starts at one by one rather than zero, with no device attached.
QlGraphics::QlGraphicsData::QlGraphicsData()
    : m_nWidth(1), m_nHeight(1), m_bFlag(1), m_nDeviceKind(0), m_pDevice(nullptr), m_nParam(0)
{
}

QlGraphics::QlGraphics() = default;

QlGraphics::~QlGraphics() = default;

QlImage* QlGraphics::GetCurrentImage() const
{
    return m_pImage;
}

QlFont* QlGraphics::GetCurrentFont() const
{
    return m_pFont;
}

QlBrush* QlGraphics::GetCurrentBrush() const
{
    return m_pBrush;
}

QlPen* QlGraphics::GetCurrentPen() const
{
    return m_pPen;
}

unsigned char QlGraphics::IsPrintToFile() const
{
    return m_bPrintToFile;
}

void QlGraphics::SetPrintToFile(unsigned char printToFile)
{
    m_bPrintToFile = printToFile;
}

int QlGraphics::GetBrushOrgMode() const
{
    return m_nBrushOrgMode;
}

int QlGraphics::SetBrushOrgMode(int mode)
{
    // Saved before the overwrite, since the caller needs the old mode to restore it.
    const int previous = m_nBrushOrgMode;
    m_nBrushOrgMode = mode;
    return previous;
}

QlPoint QlGraphics::GetBrushOrg()
{
    return m_ptBrushOrg;
}

QlPoint QlGraphics::SetBrushOrg(const QlPoint& origin)
{
    const QlPoint previous = m_ptBrushOrg;
    m_ptBrushOrg = origin;
    return previous;
}

QlPoint QlGraphics::GetWindowOrg()
{
    return m_ptWindowOrg;
}

QlPoint QlGraphics::SetWindowOrg(int x, int y)
{
    // Forwards to the point form, so both store and return the previous origin in the same way.
    return SetWindowOrg(QlPoint(x, y));
}

QlPoint QlGraphics::SetWindowOrg(const QlPoint& origin)
{
    const QlPoint previous = m_ptWindowOrg;
    m_ptWindowOrg = origin;
    return previous;
}

void QlGraphics::GetGraphicsData(QlGraphicsData& data) const
{
    data = m_GraphicsData;
}

void QlGraphics::SetGraphicsData(const QlGraphicsData& data)
{
    m_GraphicsData = data;
}

int QlGraphics::GetGraphicsType()
{
    return m_nGraphicsType;
}

unsigned char QlGraphics::IsLineSmoothingMode() const
{
    return m_bLineSmoothing;
}

void QlGraphics::SetLineSmoothingMode(unsigned char smoothing)
{
    m_bLineSmoothing = smoothing;
}

unsigned char QlGraphics::IsTextSmoothingMode() const
{
    return m_bTextSmoothing;
}

void QlGraphics::SetTextSmoothingMode(unsigned char smoothing)
{
    m_bTextSmoothing = smoothing;
}

// Both ratios are ignored here, so GetCoordRatio keeps reporting the stored members unchanged.
void QlGraphics::SetCoordRatio(float, float) {}

void QlGraphics::GetCoordRatio(float& x, float& y)
{
    x = static_cast<float>(m_dCoordRatioX);
    y = static_cast<float>(m_dCoordRatioY);
}

int QlGraphics::GetBaselinetoAnchor()
{
    return 0;
}

unsigned char QlGraphics::RectClip(const QlRect& rect)
{
    // The casts select the form taking four doubles, which expects left, top, right and bottom in
    // that order.
    return RectClip(double(rect.left), double(rect.top), double(rect.right), double(rect.bottom));
}

unsigned char QlGraphics::RectClip(double, double, double, double)
{
    // The base form applies no clip and returns 0 whatever the rectangle, including for calls
    // forwarded from the QlRect form.
    return 0;
}

int QlGraphics::GetTextPath(const QlString&, int, int, QlFont*, QlArray<QlPoint>*, QlArray<unsigned char>*)
{
    // Returns 0 without touching either array, so whatever they held before the call remains.
    return 0;
}

}  // namespace Qel

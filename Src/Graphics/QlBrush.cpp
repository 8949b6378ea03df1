/*
 * Holds the settings of a brush in one record that derived device brushes build from. The setters
 * here only store their value and do not call Create, which is left to the derived class along
 * with DeleteObject.
 */
#include "QlBrush.h"

#include "Base/QlDefine.h"

namespace Qel {

// The gradient offset is not listed, so it starts as its own default constructor leaves it.
QlBrush::QlBrushData::QlBrushData()
    : m_nStyle(0), m_nColor(QlRGB(255, 255, 255)), m_nOpacity(100), m_nGradientAngle(0), m_pImage(nullptr)
{
}

QlBrush::QlBrush() = default;

QlBrush::~QlBrush() = default;

void QlBrush::GetBrushData(QlBrushData& data)
{
    // The image pointer is copied with the rest, so the caller's record refers to the same image
    // as the brush.
    data = m_BrushData;
}

int QlBrush::GetStyle() const
{
    return m_BrushData.m_nStyle;
}

void QlBrush::SetStyle(int style)
{
    m_BrushData.m_nStyle = style;
}

unsigned int QlBrush::GetColor() const
{
    return m_BrushData.m_nColor;
}

void QlBrush::SetColor(unsigned int colour)
{
    m_BrushData.m_nColor = colour;
}

QlImage* QlBrush::GetImage() const
{
    return m_BrushData.m_pImage;
}

void QlBrush::SetImage(QlImage* image)
{
    // Only the pointer is kept, and the previous image is not released.
    m_BrushData.m_pImage = image;
}

int QlBrush::GetOpacity() const
{
    return m_BrushData.m_nOpacity;
}

void QlBrush::SetOpacity(int opacity)
{
    m_BrushData.m_nOpacity = opacity;
}

int QlBrush::GetGradientAngle() const
{
    return m_BrushData.m_nGradientAngle;
}

void QlBrush::SetGradientAngle(int angle)
{
    m_BrushData.m_nGradientAngle = angle;
}

QlSize QlBrush::GetGradientOffset() const
{
    return m_BrushData.m_szGradientOffset;
}

void QlBrush::SetGradientOffset(const QlSize& offset)
{
    m_BrushData.m_szGradientOffset = offset;
}

int QlBrush::GetGraphicsType()
{
    return m_nGraphicsType;
}

}  // namespace Qel

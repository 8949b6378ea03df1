/*
 * Keeps a pen's attributes in one record, which the setters change a field at a time and
 * GetPenData copies out whole. Setters store values as given and leave the native object alone.
 */
#include "QlPen.h"

#include "Base/QlDefine.h"

namespace Qel {

// The values follow the field order of QlPenData, so reordering its fields means reordering these.
QlPen::QlPen() : m_PenData{0, 0, QlRGB(0, 0, 0), 0, 0} {}

QlPen::~QlPen() = default;

void QlPen::GetPenData(QlPenData& data)
{
    data = m_PenData;
}

int QlPen::GetStyle() const
{
    return m_PenData.m_nStyle;
}

void QlPen::SetStyle(int style)
{
    m_PenData.m_nStyle = style;
}

int QlPen::GetWidth() const
{
    return m_PenData.m_nWidth;
}

void QlPen::SetWidth(int width)
{
    m_PenData.m_nWidth = width;
}

unsigned int QlPen::GetColor() const
{
    return m_PenData.m_nColor;
}

void QlPen::SetColor(unsigned int colour)
{
    m_PenData.m_nColor = colour;
}

int QlPen::GetCap() const
{
    return m_PenData.m_nCap;
}

void QlPen::SetCap(int cap)
{
    m_PenData.m_nCap = cap;
}

int QlPen::GetJoin() const
{
    return m_PenData.m_nJoin;
}

void QlPen::SetJoin(int join)
{
    m_PenData.m_nJoin = join;
}

int QlPen::GetGraphicsType()
{
    return m_nGraphicsType;
}

}  // namespace Qel

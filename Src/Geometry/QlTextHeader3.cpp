/*
 * Converts a text style to and from a fixed record of four 32-bit words and four doubles, and
 * moves that record through a stream. FromTextStyle followed by Save writes a style, and Load
 * followed by ToTextStyle restores one. The style conversions leave the sub count and first anchor
 * alone, so the caller handles those through the public fields.
 */
#include "QlTextHeader3.h"

#include "Base/QlStream.h"
#include "Base/QlTextStyle.h"

#include <cmath>

namespace Qel {

namespace {

// The low 8 bits of round(v) (half away from zero) as a two's-complement
// integer would hold them; 0 for a value that is not finite.
uint32_t LowByteOfRounded(double v)
{
    const double r = std::round(v);
    // Infinity and NaN survive round, and fmod would give NaN for infinity, which has no defined
    // conversion to an integer.
    if (!std::isfinite(r))
        return 0;
    // Reducing first keeps the cast in range for huge values: 300 gives 44. The remainder keeps
    // the sign of r, so -3 stays -3 here and becomes 253 below.
    double low = std::fmod(r, 256.0);
    if (low < 0)
        low += 256.0;
    return static_cast<uint32_t>(low);
}

}  // namespace

QlTextHeader3::QlTextHeader3() = default;

void QlTextHeader3::FromTextStyle(const QlTextStyle& style)
{
    m_nBackColor = style.GetBackColor();
    m_nForeColor = style.GetForeColor();
    m_nStyle = static_cast<uint32_t>(style.GetStyle());
    m_dWidth = style.GetWidth();
    m_dHeight = style.GetHeight();
    // A height of 2.5 gives 25, so the top byte becomes 0x19 while the low 24 bits keep the
    // style's own bits. From 25.6 upward the byte wraps, but m_dHeight still holds the full
    // height.
    if (style.IsFixedSize())
        m_nStyle = (m_nStyle & 0x00FFFFFFu) | LowByteOfRounded(m_dHeight * 10) << 24;
}

void QlTextHeader3::ToTextStyle(QlTextStyle& style) const
{
    style.SetBackColor(m_nBackColor);
    style.SetForeColor(m_nForeColor);
    style.SetStyle(static_cast<int>(m_nStyle));
    style.SetWidth(m_dWidth);
    style.SetHeight(m_dHeight);
    // Tested after SetStyle, so the style already has the loaded word; the height and width set
    // above are then replaced.
    if (style.IsFixedSize()) {
        style.SetHeight(style.GetSizeForFixed());
        style.SetWidth(0);
    }
}

bool QlTextHeader3::Save(QlStream& stream) const
{
    // This order is the stored layout and must match the reads in Load.
    stream << m_nSubCount << m_nForeColor << m_nStyle << m_nBackColor << m_dWidth << m_dHeight << m_firstAnchor.x
           << m_firstAnchor.y;
    return stream.GetStatus() == QlStreamOK;
}

bool QlTextHeader3::Load(QlStream& stream)
{
    // 4 words and 4 doubles.
    const unsigned long long size = 4 * 4 + 4 * 8;
    if (!stream.CanRead(size))
        return false;
    const unsigned long long before = stream.GetPosition();
    // Reading into a temporary leaves this object unchanged if the load fails.
    QlTextHeader3 read;
    stream >> read.m_nSubCount >> read.m_nForeColor >> read.m_nStyle >> read.m_nBackColor >> read.m_dWidth >>
        read.m_dHeight >> read.m_firstAnchor.x >> read.m_firstAnchor.y;
    // The reads must advance the stream by exactly 48 bytes; on a mismatch the position is not put
    // back.
    if (stream.GetPosition() != before + size)
        return false;
    *this = read;
    return true;
}

}  // namespace Qel

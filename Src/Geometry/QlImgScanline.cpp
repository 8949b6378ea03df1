/*
 * Reads and writes single pixels of one raster row, picking the byte layout from m_format on each
 * call. The pixel methods treat a pixel as a packed integer or colour, the value methods as a
 * number. Format and byte size must be set first, since the accesses index m_data unchecked.
 */
#include "QlImgScanline.h"

#include "QlImgPixels.h"

#include <algorithm>
#include <climits>

namespace Qel {

int QlImgScanline::GetWidthBytes() const
{
    // Computed in 64 bits and capped at INT_MAX, so a very wide row cannot wrap to a negative
    // size.
    const int64_t bytes = Detail::RowBytes(m_format, m_nWidth);
    return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
}

void QlImgScanline::SetWidthBytes(int n)
{
    m_data.SetSize(n < 0 ? 0 : n);
}

int QlImgScanline::GetPixel(int x) const
{
    const unsigned char* row = m_data.GetData();
    switch (m_format) {
    case IPF_MONO: return Detail::GetBit(row, x);
    case IPF_FBIT: return Detail::GetNibble(row, x);
    case IPF_BYTE: return row[x];
    // The word 0xFFFF reads as 65535 here but as -1 through GetValue, which takes 16 bits as
    // signed.
    case IPF_TBYTE: return static_cast<int>(Detail::GetWord(row + 2 * x, 2));
    case IPF_RGB: return Detail::GetBgr(row + 3 * x);
    case IPF_RGBA: return static_cast<int>(Detail::GetBgr(row + 4 * x) | (static_cast<unsigned>(row[4 * x + 3]) << 24));
    case IPF_LONGLONG: return static_cast<int>(Detail::GetWord(row + 8 * x, 4));
    case IPF_LONG: return static_cast<int>(Detail::GetSigned(row + 4 * x, 4));
    case IPF_FLOAT:
    // Truncation goes through 64 bits and keeps the low 32: 4294967297.0 gives 1.
    case IPF_DOUBLE: return static_cast<int>(static_cast<uint32_t>(Detail::Truncate(Detail::ReadValue(m_format, row, x))));
    default: return 0;
    }
}

unsigned char QlImgScanline::SetPixel(int x, int value)
{
    unsigned char* row = m_data.GetData();
    switch (m_format) {
    case IPF_MONO: Detail::SetBit(row, x, value != 0); break;
    case IPF_FBIT: Detail::SetNibble(row, x, value); break;
    case IPF_BYTE: row[x] = static_cast<unsigned char>(value); break;
    case IPF_TBYTE: Detail::PutWord(row + 2 * x, static_cast<uint32_t>(value), 2); break;
    case IPF_RGB: Detail::PutBgr(row + 3 * x, value); break;
    case IPF_RGBA:
        Detail::PutBgr(row + 4 * x, value);
        // The fourth byte is cleared, so the top eight bits of value are not stored.
        row[4 * x + 3] = 0;
        break;
    case IPF_LONGLONG:
    case IPF_LONG:
    case IPF_FLOAT:
    case IPF_DOUBLE: Detail::WriteValue(m_format, row, x, value); break;
    default: break;
    }
    return 1;
}

double QlImgScanline::GetValue(int x) const
{
    return Detail::ReadValue(m_format, m_data.GetData(), x);
}

unsigned char QlImgScanline::SetValue(int x, double value)
{
    return Detail::WriteValue(m_format, m_data.GetData(), x, value) ? 1 : 0;
}

void QlImgScanline::SwapBlueRed()
{
    unsigned char* p = m_data.GetData();
    const int size = m_data.GetSize();
    // Group size and the byte width of one component.
    int group = 0, unit = 1;
    switch (m_format) {
    case IPF_RGB: group = 3; break;
    case IPF_RGBA: group = 4; break;
    case IPF_TRGB: group = 6, unit = 2; break;
    case IPF_LONGLONG: group = 8, unit = 2; break;
    default: return;
    }
    // An incomplete group at the end stays. For 48 bits, bytes 0 and 1 trade places with 4 and 5.
    for (int i = 0; i + group <= size; i += group)
        for (int k = 0; k < unit; ++k)
            std::swap(p[i + k], p[i + 2 * unit + k]);
}

void QlImgScanline::SwapLeftRight()
{
    // Goes by the byte count, not m_nWidth, so bytes past the width would come to the front.
    if (m_format == IPF_BYTE && m_data.GetSize() > 0)
        std::reverse(m_data.GetData(), m_data.GetData() + m_data.GetSize());
}

}  // namespace Qel

/*
 * Sizes, fills, scans and copies the byte array behind a block, with the pixel layout chosen by
 * m_format. Create stores the fields first, then Init or InitGrid sizes the array from the width
 * in bytes and the height; pixel and row access starts at row × width in bytes, so these fields
 * must agree with the array. Pixel, value and scan-line writes go through Touch, and the next
 * GetMinZ or GetMaxZ scans again. SaveBlock and LoadBlock move the array alone, so format and
 * array size must be set before loading.
 */
#include "QlImgBlock.h"

#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlStream.h"
#include "QlImgPixels.h"
#include "QlImgScanline.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Qel {

namespace {

// Fills width pixels of every row with one stored pixel of `bytes` bytes.
// A row shorter than its pixels is filled as far as it reaches.
void FillRows(unsigned char* data, int height, int widthBytes, int width, const unsigned char* pixel, int bytes)
{
    // With 4-byte pixels, a width of 5 and rows of 18 bytes, this gives min(5, 4) = 4 pixels and
    // the last 2 bytes stay as they were. A row of 0 bytes gives 0 pixels, so the null data of an
    // empty array is never written.
    const int count = std::min(width, widthBytes / bytes);
    for (int y = 0; y < height; ++y) {
        unsigned char* p = data + static_cast<ptrdiff_t>(y) * widthBytes;
        for (int x = 0; x < count; ++x, p += bytes)
            std::memcpy(p, pixel, static_cast<size_t>(bytes));
    }
}

// Copies up to `bytes` bytes from from[fromAt] to to[toAt], cut to both
// arrays; nothing for an offset outside them.
void CopyInside(unsigned char* to, int64_t toSize, int64_t toAt, const unsigned char* from, int64_t fromSize,
                int64_t fromAt, int64_t bytes)
{
    // Offsets are checked before the cut below, so both remainders there are at least 1.
    if (!to || !from || toAt < 0 || fromAt < 0 || toAt >= toSize || fromAt >= fromSize)
        return;
    // 4 bytes to offset 8 of a 10-byte array become 2. A count that arrives zero or negative, as
    // when a scan line starts past the valid width, stays so and copies nothing.
    bytes = std::min({bytes, toSize - toAt, fromSize - fromAt});
    if (bytes > 0)
        std::memmove(to + toAt, from + fromAt, static_cast<size_t>(bytes));
}

// These readers share the one signature ScanExtremes takes as a template argument. Bytes are read
// unsigned, the wider integers signed, which decides how the extremes are ordered.
unsigned char ReadByte(const unsigned char* p) { return *p; }
int16_t ReadShort(const unsigned char* p) { return static_cast<int16_t>(Detail::GetSigned(p, 2)); }
int32_t ReadInt(const unsigned char* p) { return static_cast<int32_t>(Detail::GetSigned(p, 4)); }
int64_t ReadLong(const unsigned char* p) { return Detail::GetSigned(p, 8); }
float ReadFloat(const unsigned char* p) { return Detail::GetFloat(p); }
double ReadDouble(const unsigned char* p) { return Detail::GetDouble(p); }


// The caller must have checked that data holds the first pixel and all rows scanned, since nothing
// is checked here.
template <class T, T (*read)(const unsigned char*)>
void ScanExtremes(const unsigned char* data, int widthBytes, int columns, int rows, int bytes, double& maximum,
                  double& minimum)
{
    // Both extremes start from the first pixel, which is read even when columns or rows is 0.
    // Comparing in T rather than in double keeps 64-bit integers exact until the final conversion.
    T lo = read(data), hi = lo;
    for (int y = 0; y < rows; ++y) {
        const unsigned char* p = data + static_cast<ptrdiff_t>(y) * widthBytes;
        for (int x = 0; x < columns; ++x, p += bytes) {
            const T v = read(p);
            if (v < lo)
                lo = v;
            if (v > hi)
                hi = v;
        }
    }
    maximum = static_cast<double>(hi);
    minimum = static_cast<double>(lo);
}

}  // namespace

QlImgBlock::QlImgBlock() = default;
QlImgBlock::QlImgBlock(const QlImgBlock& other) = default;
QlImgBlock& QlImgBlock::operator=(const QlImgBlock& other) = default;
QlImgBlock::~QlImgBlock() = default;

// Without init the data array, the modified flag and the stale mark stay as they were, so the
// caller has to size the array itself. The bounds are not set in either case.
void QlImgBlock::Create(PixelFormat format, int row, int column, int yOffset, int xOffset, int width, int height,
                        QlSize validSize, QlColorset* colors, unsigned char init, int widthBytes)
{
    m_format = format;
    m_nRow = row;
    m_nColumn = column;
    m_nYOffset = yOffset;
    m_nXOffset = xOffset;
    m_nWidth = width;
    m_nHeight = height;
    m_validSize = validSize;
    m_pColorset = colors;
    m_bInit = init;
    m_nWidthBytes = widthBytes;
    // Has to come last: Init reads the format, width, height and width in bytes stored above.
    if (init)
        Init();
}

void QlImgBlock::Touch()
{
    m_bModified = 1;
    m_bExtremumStale = 1;
}

bool QlImgBlock::SizeForRows(bool overwritten)
{
    // The product is taken in 64 bits so that a size too large for the array is seen: 65536 ×
    // 65536 is 4294967296 here and refused, where 32 bits would wrap to 0. The refusal comes
    // before the array is touched.
    const int64_t size = static_cast<int64_t>(m_nWidthBytes) * m_nHeight;
    if (m_nWidthBytes < 0 || m_nHeight < 0 || size > INT_MAX) {
        QL_LOG(LogError, 29407);
        return false;
    }
    if (overwritten)
        m_data.SetSizeUninitialized(static_cast<int>(size));
    else
        m_data.SetSize(static_cast<int>(size));
    return true;
}

bool QlImgBlock::RowsFillWhole(int bytes) const
{
    // Repeats the count used by FillRows. Width 10 with 4-byte pixels fills 40 bytes: true for
    // rows of 40 bytes, false for rows of 42, whose 2 padding bytes would be left undefined. The
    // two formulas must change together.
    return bytes > 0 && m_nWidth >= 0 && static_cast<int64_t>(std::min(m_nWidth, m_nWidthBytes / bytes)) * bytes ==
                                            m_nWidthBytes;
}

unsigned char QlImgBlock::Init()
{
    // The data are sized without clearing when the fill below reaches every
    // byte: the whole array for 1 to 32 bits, rows without padding for the
    // others; what it leaves is cleared by the sizing.
    bool whole = false;
    switch (m_format) {
    case IPF_MONO:
    case IPF_FBIT:
    case IPF_BYTE:
    case IPF_TBYTE:
    case IPF_RGB:
    case IPF_RGBA: whole = true; break;
    case IPF_LONG:
    case IPF_FLOAT: whole = RowsFillWhole(4); break;
    case IPF_DOUBLE: whole = RowsFillWhole(8); break;
    default: break;
    }
    // Returns before Touch, so a refused size leaves the data and both flags unchanged.
    if (!SizeForRows(whole))
        return 0;
    unsigned char* data = m_data.GetData();
    unsigned char pixel[8];
    switch (m_format) {
    case IPF_MONO:
    case IPF_FBIT:
    case IPF_BYTE:
    case IPF_TBYTE:
    case IPF_RGB:
    case IPF_RGBA:
        // An empty array has no first byte, and memset must not be given null even for 0 bytes.
        if (data)
            std::memset(data, 0xFF, static_cast<size_t>(m_data.GetSize()));
        break;
    case IPF_LONG:
        // The cast keeps the two's complement bits, 0xFFFFD8F1, so a signed read gives -9999
        // again.
        Detail::PutWord(pixel, static_cast<uint32_t>(-9999), 4);
        FillRows(data, m_nHeight, m_nWidthBytes, m_nWidth, pixel, 4);
        break;
    case IPF_FLOAT:
        Detail::PutFloat(pixel, -9999.0f);
        FillRows(data, m_nHeight, m_nWidthBytes, m_nWidth, pixel, 4);
        break;
    case IPF_DOUBLE:
        Detail::PutDouble(pixel, -9999.0);
        FillRows(data, m_nHeight, m_nWidthBytes, m_nWidth, pixel, 8);
        break;
    default:
        break;
    }
    Touch();
    return 1;
}

unsigned char QlImgBlock::InitGrid(int fill)
{
    unsigned char pixel[8];
    int bytes = Detail::PixelBytes(m_format);
    switch (m_format) {
    case IPF_BYTE:
    case IPF_TBYTE:
    // The integer formats keep only the low bytes of fill: 300 in an 8-bit pixel becomes 44.
    case IPF_LONG: Detail::PutWord(pixel, static_cast<uint32_t>(fill), bytes); break;
    case IPF_FLOAT: Detail::PutFloat(pixel, static_cast<float>(fill)); break;
    case IPF_DOUBLE: Detail::PutDouble(pixel, fill); break;
    // A byte count of 0 marks the formats that are zeroed; it selects both the sizing without
    // clearing and the memset below.
    default: bytes = 0; break;
    }
    // Other formats are cleared whole below; filled rows with padding keep
    // the sizing's zeros there.
    if (!SizeForRows(!bytes || RowsFillWhole(bytes)))
        return 0;
    unsigned char* data = m_data.GetData();
    if (bytes)
        FillRows(data, m_nHeight, m_nWidthBytes, m_nWidth, pixel, bytes);
    else if (data)
        std::memset(data, 0, static_cast<size_t>(m_data.GetSize()));
    Touch();
    return 1;
}

// ---- Pixels ------------------------------------------------------------------------

int QlImgBlock::GetPixel(int x, int y) const
{
    switch (m_format) {
    case IPF_MONO: return GetPixel1(x, y);
    case IPF_FBIT: return GetPixel4(x, y);
    case IPF_BYTE: return GetPixel8(x, y);
    case IPF_TBYTE: return GetPixel16(x, y);
    case IPF_RGB: return GetPixel24(x, y);
    case IPF_RGBA: return GetPixel32(x, y);
    case IPF_LONG: return GetPixel32Qlint(x, y);
    default: return 0;
    }
}

unsigned char QlImgBlock::SetPixel(int x, int y, int value)
{
    Touch();
    switch (m_format) {
    case IPF_MONO: return SetPixel1(x, y, value);
    case IPF_FBIT: return SetPixel4(x, y, value);
    case IPF_BYTE: return SetPixel8(x, y, value);
    case IPF_TBYTE: return SetPixel16(x, y, value);
    case IPF_RGB: return SetPixel24(x, y, value);
    case IPF_RGBA: return SetPixel32(x, y, value);
    case IPF_LONG: return SetPixel32Qlint(x, y, value);
    default:
        QL_LOG(LogError, 30163);
        return 0;
    }
}

int QlImgBlock::GetPixel1(int x, int y) const
{
    return Detail::GetBit(Row(y), x);
}

unsigned char QlImgBlock::SetPixel1(int x, int y, int value)
{
    Detail::SetBit(Row(y), x, value != 0);
    return 1;
}

int QlImgBlock::GetPixel4(int x, int y) const
{
    return Detail::GetNibble(Row(y), x);
}

unsigned char QlImgBlock::SetPixel4(int x, int y, int value)
{
    Detail::SetNibble(Row(y), x, value);
    return 1;
}

int QlImgBlock::GetPixel8(int x, int y) const
{
    return Row(y)[x];
}

unsigned char QlImgBlock::SetPixel8(int x, int y, int value)
{
    Row(y)[x] = static_cast<unsigned char>(value);
    return 1;
}

// 16-bit colours are 5-5-5 both ways: red in bits 10 to 14, green in 5 to 9,
// blue in 0 to 4, bit 15 unused.
int QlImgBlock::GetPixel16(int x, int y) const
{
    // Read without sign, so that bit 15 cannot spread into the shifted components.
    const unsigned w = static_cast<unsigned>(Detail::GetWord(Row(y) + 2 * x, 2));
    const unsigned r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
    // Scales 0..31 to 0..255, rounding down: 31 gives 255 and 16 gives 131. Shifting the result
    // right by 3, as SetPixel16 does, returns the same 5 bits, so reading a pixel and writing it
    // back keeps its colour.
    return static_cast<int>(QlRGB(static_cast<unsigned char>(r * 255 / 31), static_cast<unsigned char>(g * 255 / 31),
                                  static_cast<unsigned char>(b * 255 / 31)));
}

unsigned char QlImgBlock::SetPixel16(int x, int y, int value)
{
    const unsigned c = static_cast<unsigned>(value);
    // Drops the low 3 bits of each component: red 200 is stored as 25 and read back as 205. Bit 15
    // is written as 0.
    const unsigned w = ((QlREDVAL(c) >> 3u) << 10) | ((QlGREENVAL(c) >> 3u) << 5) | (QlBLUEVAL(c) >> 3u);
    Detail::PutWord(Row(y) + 2 * x, w, 2);
    return 1;
}

int QlImgBlock::GetPixel24(int x, int y) const
{
    return Detail::GetBgr(Row(y) + 3 * x);
}

unsigned char QlImgBlock::SetPixel24(int x, int y, int value)
{
    Detail::PutBgr(Row(y) + 3 * x, value);
    return 1;
}

int QlImgBlock::GetPixel32(int x, int y) const
{
    return Detail::GetBgr(Row(y) + 4 * x);
}

unsigned char QlImgBlock::SetPixel32(int x, int y, int value)
{
    unsigned char* p = Row(y) + 4 * x;
    Detail::PutBgr(p, value);
    // GetPixel32 ignores the fourth byte, but CalcuExtremum reads it as part of a 32-bit integer,
    // so it must not keep an old value.
    p[3] = 0;
    return 1;
}

int QlImgBlock::GetPixel32Qlint(int x, int y) const
{
    return static_cast<int>(Detail::GetSigned(Row(y) + 4 * x, 4));
}

unsigned char QlImgBlock::SetPixel32Qlint(int x, int y, int value)
{
    Detail::PutWord(Row(y) + 4 * x, static_cast<uint32_t>(value), 4);
    return 1;
}

// ---- Values ------------------------------------------------------------------------

double QlImgBlock::GetValue(int x, int y) const
{
    return Detail::ReadValue(m_format, Row(y), x);
}

unsigned char QlImgBlock::SetValue(int x, int y, double value)
{
    Touch();
    if (x < 0 || x >= m_nWidth || y < 0 || y >= m_nHeight) {
        QL_LOG(LogError, 29370);
        return 0;
    }
    // The pixel's last byte must lie in the data.
    const int64_t bits = QlToolkit::GetBitCount(m_format);
    // Counts the bytes from the start of the data through the pixel's last bit, rounded up. In row
    // 0, pixel 9 at 1 bit needs (9 + 1 + 7) / 8 = 2 bytes and pixel 2 at 24 bits needs (48 + 24 +
    // 7) / 8 = 9.
    const int64_t end = static_cast<int64_t>(y) * m_nWidthBytes + (x * bits + bits + 7) / 8;
    // A format with a bit count of 0 skips this test and is left to WriteValue.
    if (bits && (m_nWidthBytes < 0 || end > m_data.GetSize())) {
        QL_LOG(LogError, 29407);
        return 0;
    }
    unsigned char* row = Row(y);
    // Single bits are set apart from the others because truncation would turn 0.5 into 0; here it
    // sets the bit.
    if (m_format == IPF_MONO) {
        Detail::SetBit(row, x, std::fabs(value) >= 1e-10);
        return 1;
    }
    if (!Detail::WriteValue(m_format, row, x, value)) {
        QL_LOG(LogError, 30163);
        return 0;
    }
    return 1;
}

unsigned char QlImgBlock::CalcuExtremum(double& maximum, double& minimum) const
{
    const unsigned char* data = m_data.GetData();
    const int64_t size = m_data.GetSize();
    if (m_format == IPF_MONO || m_format == IPF_FBIT) {
        // The last row counts only the bytes of its pixels, so an array that ends without that
        // row's padding is accepted.
        const int64_t need = m_nHeight > 0 ? static_cast<int64_t>(m_nHeight - 1) * m_nWidthBytes +
                                                 Detail::RowBytes(m_format, m_nWidth)
                                           : 1;
        if (!data || m_nWidthBytes < 0 || need > size || need < 1)
            return 0;
        double hi = GetValue(0, 0), lo = hi;
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x) {
                const double v = GetValue(x, y);
                hi = std::max(hi, v);
                lo = std::min(lo, v);
            }
        maximum = hi;
        minimum = lo;
        return 1;
    }
    const int bytes = Detail::PixelBytes(m_format);
    if (!bytes || m_format == IPF_RGB || m_format == IPF_TRGB)
        return 0;
    // Rows of the valid size, m_nWidthBytes apart.
    const int columns = std::max(m_validSize.cx, 0), rows = std::max(m_validSize.cy, 0);
    // 3 rows of 5 four-byte pixels, 32 bytes apart, need 2 × 32 + 20 = 84 bytes, not 96. An empty
    // valid size still needs one pixel, because ScanExtremes starts from it; both extremes are
    // then that pixel's value.
    const int64_t need = rows && columns ? static_cast<int64_t>(rows - 1) * m_nWidthBytes +
                                               static_cast<int64_t>(columns) * bytes
                                         : bytes;
    if (!data || m_nWidthBytes < 0 || need > size)
        return 0;
    // The 16-bit and 32-bit colour formats are ranked here as signed integers, not by their colour
    // components.
    switch (m_format) {
    case IPF_BYTE: ScanExtremes<unsigned char, ReadByte>(data, m_nWidthBytes, columns, rows, bytes, maximum, minimum); break;
    case IPF_TBYTE: ScanExtremes<int16_t, ReadShort>(data, m_nWidthBytes, columns, rows, bytes, maximum, minimum); break;
    case IPF_RGBA:
    case IPF_LONG: ScanExtremes<int32_t, ReadInt>(data, m_nWidthBytes, columns, rows, bytes, maximum, minimum); break;
    case IPF_LONGLONG: ScanExtremes<int64_t, ReadLong>(data, m_nWidthBytes, columns, rows, bytes, maximum, minimum); break;
    case IPF_FLOAT: ScanExtremes<float, ReadFloat>(data, m_nWidthBytes, columns, rows, bytes, maximum, minimum); break;
    default: ScanExtremes<double, ReadDouble>(data, m_nWidthBytes, columns, rows, bytes, maximum, minimum); break;
    }
    return 1;
}

double QlImgBlock::GetMinZ()
{
    // One scan renews both extremes, so a following GetMaxZ uses the cache. If the scan fails, the
    // mark stays set, the stored value is returned and the next call tries again. Values given to
    // SetMinZ and SetMaxZ therefore last only while the range is not marked stale.
    if (m_bExtremumStale && CalcuExtremum(m_dMaxZ, m_dMinZ))
        m_bExtremumStale = 0;
    return m_dMinZ;
}

double QlImgBlock::GetMaxZ()
{
    if (m_bExtremumStale && CalcuExtremum(m_dMaxZ, m_dMinZ))
        m_bExtremumStale = 0;
    return m_dMaxZ;
}

// ---- Scan lines --------------------------------------------------------------------
//
// GetScanline copies from block row `row` into the line, with cx the valid
// width and b the bytes of a pixel: formats 1 and 4 the bytes of the cx
// pixels from the row's start to byte lineOffset / 8 (or / 2) of the line;
// the others (cx - blockOffset) pixels from pixel blockOffset to pixel
// lineOffset. SetScanline copies n = min(cx - blockOffset, line width -
// lineOffset) pixels the other way, from line pixel lineOffset to block pixel
// blockOffset (whole bytes for 1 and 4 bits). Copies are cut to both arrays.

unsigned char QlImgBlock::GetScanline(int row, QlImgScanline& line, int lineOffset, int blockOffset) const
{
    const int cx = m_validSize.cx;
    int64_t from = 0, to = 0, bytes = 0;
    if (m_format == IPF_MONO || m_format == IPF_FBIT) {
        if (blockOffset != 0) {
            QL_LOG(LogError, 30086);
            return 0;
        }
        const int per = m_format == IPF_MONO ? 8 : 2;
        // Rounds down to a whole byte: at 1 bit, offsets 16 and 20 both lead to byte 2, so only
        // multiples of 8 (2 for 4 bits) land on the pixel asked for.
        to = lineOffset / per;
        // Rounds up to whole bytes: 10 pixels at 1 bit take 9 / 8 + 1 = 2. The test keeps a width
        // of 0 from giving 1.
        bytes = cx > 0 ? (cx - 1) / per + 1 : 0;
    } else {
        const int pb = m_format == IPF_LONGLONG ? 0 : Detail::PixelBytes(m_format);
        if (!pb || m_format == IPF_TRGB) {
            QL_LOG(LogError, 29098);
            return 0;
        }
        from = static_cast<int64_t>(blockOffset) * pb;
        to = static_cast<int64_t>(lineOffset) * pb;
        bytes = static_cast<int64_t>(cx - static_cast<int64_t>(blockOffset)) * pb;
    }
    const int64_t rowStart = static_cast<int64_t>(row) * m_nWidthBytes;
    // The row is tested by itself because a column offset can hide a negative one: row -1 of
    // 10-byte rows plus 15 bytes would give offset 5, inside row 0. A row outside the data copies
    // nothing and still returns 1.
    if (row >= 0 && m_nWidthBytes >= 0)
        CopyInside(line.GetData(), line.GetByteSize(), to, m_data.GetData(), m_data.GetSize(), rowStart + from, bytes);
    return 1;
}

unsigned char QlImgBlock::SetScanline(int row, const QlImgScanline& line, int lineOffset, int blockOffset)
{
    Touch();
    // Valid width 100, block offset 90 and a 64-pixel line read from 0 give min(10, 64) = 10
    // pixels. The subtractions are done in 64 bits, and a negative result copies nothing.
    const int64_t n = std::min(static_cast<int64_t>(m_validSize.cx) - blockOffset,
                               static_cast<int64_t>(line.GetWidth()) - lineOffset);
    int64_t from = 0, to = 0, bytes = 0;
    if (m_format == IPF_MONO || m_format == IPF_FBIT) {
        const int per = m_format == IPF_MONO ? 8 : 2;
        from = lineOffset / per;
        to = blockOffset / per;
        // The last byte is copied whole: 10 pixels at 1 bit move 2 bytes, so the 6 pixels after
        // them in the block are overwritten too.
        bytes = n > 0 ? (n - 1) / per + 1 : 0;
    } else {
        const int pb = m_format == IPF_TRGB ? 0 : Detail::PixelBytes(m_format);
        if (!pb || m_format == IPF_LONGLONG) {
            QL_LOG(LogError, 29098);
            return 0;
        }
        from = static_cast<int64_t>(lineOffset) * pb;
        to = static_cast<int64_t>(blockOffset) * pb;
        bytes = n * pb;
    }
    const int64_t rowStart = static_cast<int64_t>(row) * m_nWidthBytes;
    if (row >= 0 && m_nWidthBytes >= 0)
        CopyInside(m_data.GetData(), m_data.GetSize(), rowStart + to, line.GetData(), line.GetByteSize(), from, bytes);
    return 1;
}

// ---- Raw stream --------------------------------------------------------------------

namespace {

// The unit of the raw stream: 1, 2, 4 or 8 bytes; 0 for formats without one.
int RawUnit(PixelFormat format)
{
    // The unit sets what a byte-swapping stream reverses. 24-bit pixels go as single bytes and
    // keep their component order, while a 32-bit pixel is one word.
    switch (format) {
    case IPF_MONO:
    case IPF_FBIT:
    case IPF_BYTE:
    case IPF_RGB: return 1;
    case IPF_TBYTE: return 2;
    case IPF_RGBA:
    case IPF_LONG:
    case IPF_FLOAT: return 4;
    case IPF_DOUBLE: return 8;
    default: return 0;
    }
}

}  // namespace

// The words pass through the stream's writer and reader of their width, so a
// stream that swaps the byte order swaps each word.
unsigned char QlImgBlock::SaveBlock(QlStream& stream) const
{
    const int unit = RawUnit(m_format);
    if (!unit)
        return 0;
    // A remainder shorter than one unit is not written: 10 bytes in 4-byte units give 2 units.
    // LoadBlock counts in the same way, so both move equal amounts for equal arrays.
    const unsigned int units = static_cast<unsigned int>(m_data.GetSize() / unit);
    const void* data = m_data.GetData();
    switch (unit) {
    case 1: stream.Save(static_cast<const unsigned char*>(data), units); break;
    case 2: stream.Save(static_cast<const unsigned short*>(data), units); break;
    // Float pixels take this path as well, so their bits move as plain 32-bit words without any
    // conversion.
    case 4: stream.Save(static_cast<const unsigned int*>(data), units); break;
    default: stream.Save(static_cast<const double*>(data), units); break;
    }
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlImgBlock::LoadBlock(QlStream& stream)
{
    const int unit = RawUnit(m_format);
    if (!unit)
        return 0;
    // The amount comes from the array as it is now, not from the stream, so the block must already
    // have the size it had when saved.
    const unsigned int units = static_cast<unsigned int>(m_data.GetSize() / unit);
    // Tested before any Load, so a stream that is too short leaves the pixels as they were.
    if (!stream.CanRead(static_cast<unsigned long long>(units) * unit))
        return 0;
    void* data = m_data.GetData();
    switch (unit) {
    case 1: stream.Load(static_cast<unsigned char*>(data), units); break;
    case 2: stream.Load(static_cast<unsigned short*>(data), units); break;
    case 4: stream.Load(static_cast<unsigned int*>(data), units); break;
    default: stream.Load(static_cast<double*>(data), units); break;
    }
    // Marked even if the status below reports failure, since part of the array may already be
    // replaced. The modified flag is left alone.
    m_bExtremumStale = 1;
    return stream.GetStatus() == QlStreamOK;
}

// ---- Fields ------------------------------------------------------------------------

unsigned char QlImgBlock::Resize(const QlRect2D& bounds)
{
    // Only the map bounds change; the pixels and their width and height stay, so the value range
    // remains usable. SetBounds does the same without marking the block modified.
    m_bounds = bounds;
    m_bModified = 1;
    return 1;
}

void QlImgBlock::SetByteSize(int n)
{
    // Width, height and width in bytes are not adjusted, so the caller must keep them in step with
    // n before pixels are addressed.
    m_data.SetSize(n < 0 ? 0 : n);
    m_bExtremumStale = 1;
}

void QlImgBlock::SetByteSizeForOverwrite(int n)
{
    m_data.SetSizeUninitialized(n < 0 ? 0 : n);
    // Ask for the extremes only after the decoder has finished. An earlier GetMinZ would scan
    // undefined bytes and clear this mark, and writes through GetBlockData do not set it again.
    m_bExtremumStale = 1;
}

void QlImgBlock::Empty()
{
    // Format and dimensions stay set, so pixels must not be addressed until the array is sized
    // again. Until then GetMinZ and GetMaxZ find no data and return their stored values.
    m_data.RemoveAll();
    m_bExtremumStale = 1;
}

void QlImgBlock::SetModifiedFlag(unsigned char modified)
{
    m_bModified = modified;
    // Clearing the flag leaves the stale mark alone, because a block no longer counted as modified
    // may still have a range that was never recomputed.
    if (modified)
        m_bExtremumStale = 1;
}

}  // namespace Qel

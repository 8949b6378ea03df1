/*
 * Stateless helpers that translate between file type numbers, extensions, colour counts, bit
 * counts and pixel formats, compute unpadded row sizes and cut a text row at separators. The
 * lookups answer an unknown input with an empty text or 0 and log nothing, while the row size and
 * the split log the input they refuse.
 */
#include "QlFileParseToolkit.h"

#include "Base/QlLogFile.h"

#include <climits>
#include <cstdint>
#include <string>

namespace Qel {

namespace {

const int kMsgBadPixelRow = 39700;  // a row size that cannot be given
const int kMsgBadSplit = 39701;     // a split without elements or separator

}  // namespace

QlString QlFileParseToolkit::GetExtNameByFileType(int fileType)
{
    switch (fileType) {
    case 8: return ".shp";
    case 11: return ".tab";
    case 12: return ".mif";
    case 21: return ".vec";
    case 22: return ".vct";
    case 101: return ".img";
    case 103: return ".tif";
    case 107: return ".idr";
    case 108: return ".fst";
    case 121: return ".bmp";
    case 122: return ".jpg";
    case 141: return ".bil";
    case 142: return ".grd";
    // Two types share this extension, so a type cannot be recovered from its extension alone.
    case 143:
    case 144: return ".dem";
    case 181: return ".gif";
    default: return QlString();
    }
}

int QlFileParseToolkit::GetColorCount(PixelFormat format)
{
    switch (format) {
    case IPF_MONO: return 2;
    case IPF_FBIT: return 16;
    case IPF_BYTE: return 256;
    case IPF_TBYTE: return 65536;
    default: return 0;
    }
}

// Not a full inverse of GetColorCount: 65536 colours give 0 here.
PixelFormat QlFileParseToolkit::GetPixelFormat(int colourCount)
{
    switch (colourCount) {
    case 2: return IPF_MONO;
    case 16: return IPF_FBIT;
    case 256: return IPF_BYTE;
    default: return static_cast<PixelFormat>(0);
    }
}

PixelFormat QlFileParseToolkit::Bit2Format(int bits)
{
    switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 48: return static_cast<PixelFormat>(bits);
    case 64: return IPF_DOUBLE;
    default: return static_cast<PixelFormat>(0);
    }
}

int QlFileParseToolkit::GetWidthBytes(PixelFormat format, int width)
{
    const int64_t bits = QlToolkit::GetBitCount(format);
    if (bits == 0 || width < 0) {
        QL_LOG(LogError, kMsgBadPixelRow);
        return 0;
    }
    // Computed in 64 bits so that the product cannot overflow before the range test. 5 pixels of 4
    // bits: (20 + 7) / 8 = 3 bytes.
    const int64_t bytes = (bits * width + 7) / 8;
    if (bytes > INT_MAX) {
        QL_LOG(LogError, kMsgBadPixelRow);
        return 0;
    }
    return static_cast<int>(bytes);
}

unsigned char QlFileParseToolkit::SplitOneRow(QlString& row, QlString* out, int count, const QlString& separator)
{
    if (!out || count < 1 || separator.IsEmpty()) {
        QL_LOG(LogError, kMsgBadSplit);
        return 0;
    }
    row.TrimLeft();
    row.TrimRight();
    int found = 0;
    for (int i = 0; i < count; ++i) {
        const size_t at = row.StdString().find(separator.StdString());
        if (at == std::string::npos) {
            // The row is not consumed here, so later elements repeat the rest: "a,b" with count 4
            // gives a, b, b, b and one separator found, hence 0.
            out[i] = row;
            continue;
        }
        out[i] = row.Left(static_cast<int>(at));
        out[i].TrimLeft();
        out[i].TrimRight();
        row.Delete(0, static_cast<int>(at) + separator.GetLength());
        row.TrimLeft();
        ++found;
    }
    // The last element needs no separator after it: "a,b,c" with count 3 finds 2 and succeeds.
    return found >= count - 1 ? 1 : 0;
}

}  // namespace Qel

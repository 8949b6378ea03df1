// QlFileParseToolkit: small helpers of the parsers for file types and pixel
// formats.
#pragma once

#include "Base/QlString.h"
#include "Base/QlToolkit.h"
#include "VrFileParserApi.h"

namespace Qel {

class VRFILEPARSER_API QlFileParseToolkit {
public:
    QlFileParseToolkit() = delete;

    // The extension of a file type with its dot (".shp", ".tif", ...); empty
    // for a type without one (123 and 145 among them).
    static QlString GetExtNameByFileType(int fileType);
    // 2, 16, 256 and 65536 colours for 1, 4, 8 and 16 bits; 0 otherwise.
    static int GetColorCount(PixelFormat format);
    // 1, 4 or 8 bits for 2, 16 or 256 colours; 0 otherwise.
    static PixelFormat GetPixelFormat(int colourCount);
    // The pixel format of 1, 4, 8, 16, 24, 32 and 48 bits, IPF_DOUBLE for 64;
    // 0 for any other count.
    static PixelFormat Bit2Format(int bits);
    // Bytes of a row of width pixels without padding: width times the
    // format's bits per pixel over 8, rounded up. 0, with a log record, for a
    // format without a bit count, a negative width, or a row longer than an
    // int counts.
    static int GetWidthBytes(PixelFormat format, int width);
    // Trims the row, then fills out[0] to out[count - 1]: each takes the text
    // before the next separator, trimmed, and the row loses it with the
    // separator (and is trimmed on the left); where no separator is left the
    // element takes the whole rest and the row stays. True when at least
    // count - 1 separators were found. A count below 1, a null array or an
    // empty separator: false with a log record, nothing written, the row as
    // it was.
    static unsigned char SplitOneRow(QlString& row, QlString* out, int count, const QlString& separator);
};

}  // namespace Qel

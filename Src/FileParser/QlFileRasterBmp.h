// QlFileRasterBmp: the reader and writer of Windows bitmap files (file type
// 121) with a codec of its own: 1, 4, 8, 16, 24 and 32-bit rows, RLE4 and
// RLE8, core (12-byte) and longer info headers. It writes uncompressed files
// and a QlImage of the graphics library (OutputDirect).
//
// Rows are read in the file's order: bottom first (IsReverse true), or top
// first for a file with a negative (top-down) height, which reports
// IsReverse false; a top-down file may not be run-length encoded. Sizes are
// computed in 64 bits: a row longer than an int counts, a colour table
// beyond the data, or pixel data beyond the end of the file, is refused at
// OpenForRead. Run-length codes are clipped to the image.
#pragma once

#include "QlFileParseRaster.h"
#include "VrFileParserApi.h"

#include <memory>

namespace Qel {

class QlImage;

class VRFILEPARSER_API QlFileRasterBmp : public QlFileParseRaster {
public:
    QlFileRasterBmp();
    QlFileRasterBmp(const QlFileRasterBmp&) = delete;
    QlFileRasterBmp& operator=(const QlFileRasterBmp&) = delete;
    ~QlFileRasterBmp() override;

    // Closes what was open and reads the headers and the colour table. False
    // for a header, depth or compression the codec does not read; logged
    // (29726) only for a missing file.
    unsigned char OpenForRead(const QlString& path) override;
    // True.
    unsigned char BeginRead(int band) override;
    // Row `row` of the file (0 is the first row stored) into the scan line,
    // as many bytes as both hold. False for a row outside the image or one
    // that cannot be read.
    unsigned char ReadScanLine(QlImgScanline& line, int row, int band) override;
    // Changes the extension to ".bmp" (GetWrittenPath) and writes the headers
    // and colour table of the pixel format: 1, 4 or 8 bits with 2, 16 or 256
    // colours, 16, 24 and 32 bits without a table. False for another format,
    // a width or height of 0 or a file that cannot be created.
    unsigned char OpenForWrite(const QlString& path) override;
    // Writes the scan line as the next row of the file (the first written is
    // the bottom row), padded to 4 bytes; a shorter scan line is padded
    // with zeros.
    unsigned char WriteScanLine(int row, QlImgScanline& line) override;
    void Close() override;

    // Writes the image to the path with the extension ".bmp": 1, 4 and 8-bit
    // images with a colour table (the image's palette when it has as many
    // entries, else a grey ramp), 16, 24 and 32 bits without. False, logged
    // (29070) without an image; false for another depth or when the bits
    // cannot be fetched.
    unsigned char OutputDirect(QlString path, QlImage* image);

private:
    struct Codec;
    std::unique_ptr<Codec> m_pCodec;
};

}  // namespace Qel

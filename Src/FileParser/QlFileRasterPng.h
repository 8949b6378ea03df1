// QlFileRasterPng: the reader and writer of PNG files (file type 123) over
// libpng, and the writer of a QlImage of the graphics library
// (OutputDirect). Rows of 24 and 32 bits are held blue, green, red (alpha).
//
// Reading gives each image the pixel format of the rows it hands out:
// palette images of 1, 4 and 8 bits keep their depth (2 bits are unpacked
// to 8), grey images become 8 bits (16 bits cut, 1 to 4 bits spread) with a
// grey colour set, grey with alpha and RGB with alpha become 32 bits, RGB
// 24; interlaced images are read whole on the first row. Writing: 1 and 4
// bits and 8 bits with 256 colours as palette images, other 8-bit rasters as
// grey, 16-bit (5-6-5) rasters as 8-bit RGB, 24 as RGB, 32 as RGB with alpha
// (without alpha in direct output).
#pragma once

#include "QlFileParseRaster.h"
#include "VrFileParserApi.h"

#include <memory>

namespace Qel {

class QlImage;

class VRFILEPARSER_API QlFileRasterPng : public QlFileParseRaster {
public:
    QlFileRasterPng();
    QlFileRasterPng(const QlFileRasterPng&) = delete;
    QlFileRasterPng& operator=(const QlFileRasterPng&) = delete;
    ~QlFileRasterPng() override;

    // Closes what was open and reads the header. False for a file libpng
    // refuses (a bad signature or CRC, a truncated header).
    unsigned char OpenForRead(const QlString& path) override;
    // True.
    unsigned char BeginRead(int band) override;
    // Rows in order from the top (a row behind the last read is refused).
    // False when libpng fails on the row.
    unsigned char ReadScanLine(QlImgScanline& line, int row, int band) override;
    void EndRead() override;
    // Changes the extension to ".png" (GetWrittenPath) and writes the header
    // for the pixel format and colour set (see above), with the text chunks
    // "Title", "Author" and "Description". False for another pixel format, a
    // width or height of 0 or a file that cannot be created.
    unsigned char OpenForWrite(const QlString& path) override;
    // The next row from the top; false when libpng fails.
    unsigned char WriteScanLine(int row, QlImgScanline& line) override;
    void EndWrite() override;
    void Close() override;

    // Writes the image (1, 4, 8, 16, 24 or 32 bits) to the path with the
    // extension ".png"; 8-bit images with a grey palette, 16-bit as RGB, 32
    // bits without alpha. False without an image, for another depth, or when
    // the bits cannot be fetched or written.
    unsigned char OutputDirect(QlString path, QlImage* image);

private:
    unsigned char SavePngHeader();

    struct Codec;
    std::unique_ptr<Codec> m_pCodec;
    unsigned char m_bDirect = 0;
};

}  // namespace Qel

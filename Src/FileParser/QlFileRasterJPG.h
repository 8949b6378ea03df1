// QlFileRasterJPG: the reader and writer of JPEG files (file type 122) over
// libjpeg, and the writer of a QlImage of the graphics library
// (OutputDirect). Grey files have pixel format 8, colour files 24 with rows
// held blue, green, red; CMYK and YCCK files are refused. Every library
// error is trapped: a failing call gives false, never an exit.
//
// Writing: OpenForWrite, BeginWrite (starts compression for pixel format 8
// or 24), WriteScanLine for each row from the top (blue, green, red),
// EndWrite (finishes the file), Close.
#pragma once

#include "QlFileParseRaster.h"
#include "VrFileParserApi.h"

#include <memory>

namespace Qel {

class QlImage;

class VRFILEPARSER_API QlFileRasterJPG : public QlFileParseRaster {
public:
    QlFileRasterJPG();
    QlFileRasterJPG(const QlFileRasterJPG&) = delete;
    QlFileRasterJPG& operator=(const QlFileRasterJPG&) = delete;
    ~QlFileRasterJPG() override;

    // Closes what was open and reads the header. False for a file of 100
    // bytes or less, one libjpeg refuses, or a CMYK or YCCK file.
    unsigned char OpenForRead(const QlString& path) override;
    // Starts decompression from the start of the file; false on failure.
    unsigned char BeginRead(int band) override;
    // The next row from the top (row must be that row); false on a library
    // error.
    unsigned char ReadScanLine(QlImgScanline& line, int row, int band) override;
    void EndRead() override;
    // Opens the path unchanged (GetWrittenPath).
    unsigned char OpenForWrite(const QlString& path) override;
    // Starts compression at the quality (100) for pixel format 8 or 24; true
    // when started.
    unsigned char BeginWrite() override;
    unsigned char WriteScanLine(int row, QlImgScanline& line) override;
    // Finishes the file.
    void EndWrite() override;
    void Close() override;

    int GetQuality() const { return m_nQuality; }
    // Clamped to 1 ... 100.
    void SetQuality(int quality) { m_nQuality = quality < 1 ? 1 : (quality > 100 ? 100 : quality); }

    // Writes a 24 or 32-bit image to the path with the extension ".jpg".
    // False without an image, for another depth, or on a library error.
    unsigned char OutputDirect(QlString path, QlImage* image);

private:
    int m_nQuality = 100;
    struct Codec;
    std::unique_ptr<Codec> m_pCodec;
};

}  // namespace Qel

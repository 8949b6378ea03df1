// QlFileRasterGDAL: the reader of the raster formats read through GDAL (file
// types 101, 103, 107, 141 to 145 and 181). It opens the file read-only and
// hands out one band's rows in the band's own data type; it cannot write.
//
// Pixel formats by GDAL data type: Byte 8; UInt16 and Int16 16; UInt32,
// Int32 and CInt16 32; Float32 3200; Float64 and CFloat32 6400; CInt32 64.
// A first band of any other type (64-bit integers, CFloat64) is refused by
// OpenForRead. The colour set holds band 1's colour table entries (red *
// 65536 + green * 256 + blue); bounds are those of the four image corners
// under the geotransform.
#pragma once

#include "QlFileParseRaster.h"
#include "VrFileParserApi.h"

namespace Qel {

class VRFILEPARSER_API QlFileRasterGDAL : public QlFileParseRaster {
public:
    QlFileRasterGDAL();
    QlFileRasterGDAL(const QlFileRasterGDAL&) = delete;
    QlFileRasterGDAL& operator=(const QlFileRasterGDAL&) = delete;
    // Closes the dataset.
    ~QlFileRasterGDAL() override;

    // Closes what was open, then opens the path read-only. False, logged
    // (30005), when GDAL cannot open it or its first band has a data type
    // without a pixel format; false, logged (29753), without a band.
    unsigned char OpenForRead(const QlString& path) override;
    void Close() override;
    // The current band's no-data value as GDAL holds it; 0 without a band or
    // without a no-data value.
    double GetNoValue() override;
    // Band numbers start at 1; false for a band that does not exist.
    unsigned char BeginRead(int band) override;
    // Reads row `row` of the band chosen by BeginRead into the scan line,
    // which grows to the row's size when shorter. False for a row outside
    // the image, without a band, or when GDAL fails to read it.
    unsigned char ReadScanLine(QlImgScanline& line, int row, int band) override;
    // True, nothing read: the reader is read by scan line.
    unsigned char ReadBlock(QlImgBlock* block, int row, int column, int band) override;

private:
    void* m_hDataset = nullptr;
    void* m_hBand = nullptr;
};

}  // namespace Qel

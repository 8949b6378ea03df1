// Every call into GDAL's raster API of the parser library is in this file.
#include "QlFileRasterGDAL.h"

#include <gdal.h>

#include <algorithm>
#include <mutex>

#include "Base/QlLogFile.h"
#include "Geometry/QlImgScanline.h"

namespace Qel {

namespace {

// Reads rows of a raster dataset through GDAL's C API. OpenForRead registers the drivers, opens
// the dataset and fills the base class's size, pixel format, colour set and bounds from band 1 and
// the geotransform. It leaves band 1 selected; BeginRead switches m_hBand, which ReadScanLine and
// GetNoValue then use. The dataset owns the band handle, so Close ends the use of both.
const int kMsgCannotOpen = 30005;  // GDAL cannot open the raster file (%s)
const int kMsgNoBand = 29753;      // the raster file has no band

// GDALOpen finds no driver before registration; call_once makes a second thread wait until the
// first has finished registering.
void RasterGdalRegisterOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Chooses the format whose pixel is as wide as the GDAL sample, so a complex type counts both its
// parts: CInt16 is 2 + 2 bytes and shares the 32-bit format. Format 0 makes OpenForRead refuse the
// file.
PixelFormat RasterGdalFormat(GDALDataType type)
{
    switch (type) {
    case GDT_Byte: return IPF_BYTE;
    case GDT_UInt16:
    case GDT_Int16: return IPF_TBYTE;
    case GDT_UInt32:
    case GDT_Int32:
    case GDT_CInt16: return IPF_RGBA;
    case GDT_Float32: return IPF_FLOAT;
    case GDT_Float64:
    case GDT_CFloat32: return IPF_DOUBLE;
    case GDT_CInt32: return IPF_LONGLONG;
    default: return static_cast<PixelFormat>(0);
    }
}

}  // namespace

QlFileRasterGDAL::QlFileRasterGDAL() = default;

QlFileRasterGDAL::~QlFileRasterGDAL()
{
    Close();
}

unsigned char QlFileRasterGDAL::OpenForRead(const QlString& path)
{
    Close();
    RasterGdalRegisterOnce();
    GDALDatasetH ds = GDALOpen(path.StdString().c_str(), GA_ReadOnly);
    if (!ds) {
        QL_LOG_NAMED(LogError, kMsgCannotOpen, path);
        return 0;
    }
    const int bands = GDALGetRasterCount(ds);
    if (bands < 1) {
        GDALClose(ds);
        QL_LOG(LogError, kMsgNoBand);
        return 0;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const PixelFormat format = RasterGdalFormat(GDALGetRasterDataType(band));
    if (format == 0) {
        GDALClose(ds);
        QL_LOG_NAMED(LogError, kMsgCannotOpen, path);
        return 0;
    }
    // Members change only from here on, after the last check that can refuse the file.
    m_hDataset = ds;
    m_hBand = band;
    m_nWidth = GDALGetRasterXSize(ds);
    m_nHeight = GDALGetRasterYSize(ds);
    m_nBandCount = bands;
    m_bMultiBand = bands > 1 ? 1 : 0;
    m_bScanline = 1;
    m_PixelFormat = format;

    m_Colorset.RemoveAll();
    if (GDALColorTableH table = GDALGetRasterColorTable(band)) {
        const int count = GDALGetColorEntryCount(table);
        // An entry GDAL cannot convert repeats the colour before it (black at the start), so later
        // entries keep their index.
        unsigned int previous = 0;
        for (int i = 0; i < count; ++i) {
            GDALColorEntry entry;
            if (GDALGetColorEntryAsRGB(table, i, &entry)) {
                previous = (static_cast<unsigned int>(entry.c1 & 255) << 16) |
                           (static_cast<unsigned int>(entry.c2 & 255) << 8) |
                           static_cast<unsigned int>(entry.c3 & 255);
            }
            m_Colorset.Add(previous);
        }
    }

    double g[6] = {0, 1, 0, 0, 0, 1};
    // A failed call may leave other values in g, so they are set again: a 100 by 50 image then has
    // bounds 0 to 100 and 0 to 50.
    if (GDALGetGeoTransform(ds, g) != CE_None) {
        g[0] = 0; g[1] = 1; g[2] = 0; g[3] = 0; g[4] = 0; g[5] = 1;
    }
    double left = 0, right = 0, bottom = 0, top = 0;
    // Bit 0 of corner picks the column edge and bit 1 the row edge. A rotated geotransform can put
    // an extreme at any corner, so all four are compared.
    for (int corner = 0; corner < 4; ++corner) {
        const double column = (corner & 1) ? m_nWidth : 0;
        const double row = (corner & 2) ? m_nHeight : 0;
        const double x = g[0] + column * g[1] + row * g[2];
        const double y = g[3] + column * g[4] + row * g[5];
        if (corner == 0) {
            left = right = x;
            bottom = top = y;
        } else {
            left = std::min(left, x);
            right = std::max(right, x);
            bottom = std::min(bottom, y);
            top = std::max(top, y);
        }
    }
    m_rcBounds = QlRect2D(left, top, right, bottom);
    return 1;
}

void QlFileRasterGDAL::Close()
{
    if (m_hDataset)
        GDALClose(static_cast<GDALDatasetH>(m_hDataset));
    m_hDataset = nullptr;
    m_hBand = nullptr;
}

double QlFileRasterGDAL::GetNoValue()
{
    if (!m_hBand)
        return 0;
    int has = 0;
    const double value = GDALGetRasterNoDataValue(static_cast<GDALRasterBandH>(m_hBand), &has);
    return has ? value : 0;
}

unsigned char QlFileRasterGDAL::BeginRead(int band)
{
    if (!m_hDataset || band < 1 || band > GDALGetRasterCount(static_cast<GDALDatasetH>(m_hDataset)))
        return 0;
    m_hBand = GDALGetRasterBand(static_cast<GDALDatasetH>(m_hDataset), band);
    return m_hBand ? 1 : 0;
}

unsigned char QlFileRasterGDAL::ReadScanLine(QlImgScanline& line, int row, int)
{
    if (!m_hBand || row < 0 || row >= m_nHeight || m_nWidth <= 0)
        return 0;
    GDALRasterBandH band = static_cast<GDALRasterBandH>(m_hBand);
    const GDALDataType type = GDALGetRasterDataType(band);
    // Multiplied in 64 bits because SetWidthBytes takes an int: 8-byte samples at a width of
    // 300,000,000 need 2,400,000,000 bytes and are refused.
    const long long bytes = static_cast<long long>(GDALGetDataTypeSizeBytes(type)) * m_nWidth;
    if (bytes <= 0 || bytes > 0x7fffffffLL)
        return 0;
    if (line.GetByteSize() < bytes)
        line.SetWidthBytes(static_cast<int>(bytes));
    // The buffer type equals the band type, so GDAL converts nothing; the zero spacings mean
    // tightly packed samples.
    return GDALRasterIO(band, GF_Read, 0, row, m_nWidth, 1, line.GetData(), m_nWidth, 1, type, 0, 0) == CE_None
               ? 1
               : 0;
}

unsigned char QlFileRasterGDAL::ReadBlock(QlImgBlock*, int, int, int)
{
    return 1;
}

}  // namespace Qel

// The raster base beside GDAL: pixel corners and map points against GDAL's
// geotransform arithmetic, and values, pixels and rows against a GeoTIFF
// tiled like the memory raster (with partial blocks at the right and bottom
// edges) that holds the same random values.
#include <gdal_priv.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "RasterTestKit.h"

namespace RasterTest {
namespace {

using RasterGdalTest = RasterFixture;

// Each of the 200 rounds takes a raster of random size and position, derives a GDAL geotransform
// from its bounds, and compares both directions at 20 points: pixel corner to map, then map to
// pixel.
TEST_F(RasterGdalTest, TransformsAgreeWithTheGeotransform)
{
    // The fixed seed repeats the engine's sequence on every run, so a failing round can be
    // reproduced.
    std::mt19937 rng(36);
    std::uniform_real_distribution<double> origin(-1e6, 1e6), pixel(1e-3, 100);
    std::uniform_int_distribution<int> size(1, 5000);
    for (int i = 0; i < 200; ++i) {
        const int width = size(rng), height = size(rng);
        const double left = origin(rng), bottom = origin(rng), pw = pixel(rng), ph = pixel(rng);
        QlDatasetRasterInfo info = Info("r", QlDataset::Grid, IPF_FLOAT, width, height, 256);
        // The order is left, top, right, bottom. The top is the larger y, because map y grows
        // upward while rows count downward.
        info.m_bounds = QlRect2D(left, bottom + height * ph, left + width * pw, bottom);
        auto* raster = static_cast<MemoryDatasetRaster*>(source.CreateDatasetRaster(info));
        ASSERT_NE(raster, nullptr);
        // The bounds are read back from the raster, so both sides start from the same stored
        // numbers.
        const QlRect2D& b = raster->GetBounds();
        // GDAL's order is x origin, pixel width, row term, y origin, column term, pixel height.
        // The two zeros mean no rotation, and the height is negative because rows run down from
        // the top.
        const double transform[6] = {b.left, b.Width() / width, 0, b.top, 0, -b.Height() / height};
        double inverse[6];
        ASSERT_TRUE(GDALInvGeoTransform(const_cast<double*>(transform), inverse));
        // Both ends are inclusive, so the corner at (width, height), one past the last pixel, is
        // tested too.
        std::uniform_int_distribution<int> px(0, width), py(0, height);
        for (int k = 0; k < 20; ++k) {
            const QlPoint corner(px(rng), py(rng));
            QlPoint2D ours;
            ASSERT_TRUE(raster->ImgToXY(corner, ours));
            double gx = 0, gy = 0;
            GDALApplyGeoTransform(const_cast<double*>(transform), corner.x, corner.y, &gx, &gy);
            // The tolerance grows with the coordinates: with both near 1e6 it is about 0.002, and
            // the added 1 keeps it above zero near the origin.
            const double scale = 1e-9 * (std::fabs(gx) + std::fabs(gy) + 1);
            EXPECT_NEAR(ours.x, gx, scale);
            EXPECT_NEAR(ours.y, gy, scale);
            // A pixel centre goes back to its pixel.
            GDALApplyGeoTransform(const_cast<double*>(transform), corner.x + 0.5, corner.y + 0.5, &gx, &gy);
            QlPoint back;
            ASSERT_TRUE(raster->XYToImg(QlPoint2D(gx, gy), back));
            double ix = 0, iy = 0;
            GDALApplyGeoTransform(inverse, gx, gy, &ix, &iy);
            EXPECT_EQ(back.x, static_cast<int>(std::floor(ix)));
            EXPECT_EQ(back.y, static_cast<int>(std::floor(iy)));
        }
        // Points GDAL places beyond any integer pixel are refused.
        double ix = 0, iy = 0;
        GDALApplyGeoTransform(inverse, 1e300, -1e300, &ix, &iy);
        // Confirms the premise first: pixels are at most about 100 wide, so 1e300 lands near
        // column 1e298 or beyond.
        ASSERT_GT(std::fabs(ix), INT_MAX);
        QlPoint none(-7, -7);
        EXPECT_FALSE(raster->XYToImg(QlPoint2D(1e300, -1e300), none));
        // The preset -7 must survive, showing that a refused point leaves the output's x
        // untouched.
        EXPECT_EQ(none.x, -7);
        // Every round creates a raster named "r", so the source is closed and reopened before the
        // next one.
        source.Close();
        ASSERT_TRUE(source.Open());
    }
}

// 1000 × 700 with 256-pixel blocks: the last block column holds 232
// columns, the last block row 188 rows.
class RasterPixelsGdalTest : public RasterFixture, public ::testing::WithParamInterface<QlDataCodec::CodecType> {};

TEST_P(RasterPixelsGdalTest, ValuesAndRowsAgreeWithATiledGeoTiff)
{
    const int width = 1000, height = 700;
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(driver, nullptr);
    char** options = CSLSetNameValue(nullptr, "TILED", "YES");
    // CSLSetNameValue may move the list, so its result has to be assigned back each time.
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    GDALDataset* tiff = driver->Create("/vsimem/raster_peer.tif", width, height, 1, GDT_Int32, options);
    CSLDestroy(options);
    ASSERT_NE(tiff, nullptr);
    GDALRasterBand* band = tiff->GetRasterBand(1);
    MemoryDatasetRaster* raster = Raster(Info("dem", QlDataset::DEM, IPF_LONG, width, height, 256, GetParam()));
    ASSERT_NE(raster, nullptr);
    raster->SetMaxZ(1e10);
    raster->SetMinZ(-1e10);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-2000000, 2000000);
    std::vector<int32_t> row(width);
    QlImgScanline line;
    line.SetPixelFormat(IPF_LONG);
    line.SetWidth(width);
    // Four bytes for each 32-bit value, without row padding.
    line.SetWidthBytes(4 * width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            row[x] = value(rng);
            line.SetValue(x, row[x]);
        }
        ASSERT_EQ(band->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Int32, 0, 0), CE_None);
        ASSERT_TRUE(raster->SetScanline(y, 0, line));
    }
    // Releasing the blocks after the last write makes the comparisons below start without the
    // blocks held during writing.
    raster->ReleaseAllBlock();

    // Columns run from -3 to 1002, overshooting both sides, while rows stay inside the raster.
    std::uniform_int_distribution<int> rx(-3, width + 2), ry(0, height - 1);
    for (int k = 0; k < 60; ++k) {
        const int y = ry(rng), xStart = rx(rng);
        QlImgScanline ours;
        const bool inside = xStart < width;
        ASSERT_EQ(raster->GetScanline(y, ours, xStart) != 0, inside) << xStart;
        if (!inside)
            continue;
        // A negative start is clipped to column 0: -2 yields all 1000 values, 990 yields 10, and
        // 1000 or more must fail.
        const int from = std::max(xStart, 0);
        std::vector<int32_t> theirs(width - from);
        ASSERT_EQ(band->RasterIO(GF_Read, from, y, width - from, 1, theirs.data(), width - from, 1, GDT_Int32, 0, 0),
                  CE_None);
        ASSERT_EQ(ours.GetWidth(), width - from);
        for (int x = 0; x < width - from; ++x)
            ASSERT_EQ(ours.GetValue(x), theirs[x]) << x + from << "," << y;
    }
    for (int k = 0; k < 2000; ++k) {
        const int x = rx(rng), y = ry(rng);
        if (x < 0 || x >= width) {
            EXPECT_EQ(raster->GetValue(x, y), -9999);
            continue;
        }
        GDALRasterBlock* block = band->GetLockedBlockRef(x / 256, y / 256);
        ASSERT_NE(block, nullptr);
        // Edge blocks keep the full 256-value stride. Pixel (999, 699) lies in block (3, 2) at 187
        // * 256 + 231 = 48103.
        const int32_t theirs = static_cast<const int32_t*>(block->GetDataRef())[(y % 256) * 256 + x % 256];
        // The value is copied before the lock is dropped, since GDAL may then evict the block.
        block->DropLock();
        ASSERT_EQ(raster->GetValue(x, y), theirs) << x << "," << y;
    }
    // Closing ends the use of the band and must come before the in-memory file is removed.
    GDALClose(tiff);
    VSIUnlink("/vsimem/raster_peer.tif");
}

// The comparisons demand exact equality, so a codec belongs here only if it returns IPF_LONG
// values unchanged.
INSTANTIATE_TEST_SUITE_P(Codecs, RasterPixelsGdalTest,
                         ::testing::Values(QlDataCodec::encRaw, QlDataCodec::encSGL, QlDataCodec::CodecType(10),
                                           QlDataCodec::encZip));

}  // namespace
}  // namespace RasterTest

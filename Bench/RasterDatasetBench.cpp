// Per-pixel GetValue/SetValue and GetPixel/SetPixel and whole-row
// GetScanline over a 4096 × 4096 DEM (32-bit floats) and a 24-bit image of
// the memory raster with 256-pixel blocks, beside GDAL on GeoTIFFs of the
// same pixels tiled 256 × 256 in /vsimem/: rows through RasterIO, pixels
// through GetLockedBlockRef (one locked block per pixel and band). Every
// cache is warm: each side has read the whole image before it is timed.
// Each iteration walks one row of 4096 pixels, the rows in turn.
#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <memory>
#include <vector>

#include "MemoryDatasetRaster.h"

using namespace Qel;
using MemoryEngine::MemoryDatasetRaster;

namespace {

// 4096 is 16 × 256, so a row crosses sixteen blocks and no block at the edge is cut short.
const int kSize = 4096;
// Must equal BLOCKXSIZE and BLOCKYSIZE in MakeTiff: the GDAL pixel loops derive both the block
// number and the offset within the block from it.
const int kSide = 256;

// The result is a multiple of 0.25 between 0 and 318 (508 * 0.5 + 256 * 0.25), which a 32-bit
// float holds exactly, so both sides store the same heights. Height(510, 258) is 1 * 0.5 + 1 *
// 0.25 = 0.75.
double Height(int x, int y)
{
    return static_cast<float>((x % 509) * 0.5 + (y % 257) * 0.25);
}

// The casts keep the low byte, so the pattern repeats after 256 pixels. Colour(300, 5) is
// QlRGB(44, 5, 41): 300 becomes 44, and 300 ^ 5 = 297 becomes 41.
unsigned Colour(int x, int y)
{
    return QlRGB(static_cast<unsigned char>(x), static_cast<unsigned char>(y), static_cast<unsigned char>(x ^ y));
}

// Runs row(y) once per iteration over the rows in turn; 4096 pixels each.
template <class Row>
void EachRow(benchmark::State& state, Row&& row)
{
    // Starts at row 0 each time the library calls the benchmark; anything the caller prepared
    // before EachRow stays outside the timing.
    int y = 0;
    for (auto _ : state) {
        row(y);
        // After row 4095 comes row 0 again, so the library may choose more iterations than the
        // image has rows.
        y = (y + 1) % kSize;
    }
    // Counts pixels, so the reported rate is pixels per second. This holds as long as row()
    // handles a full row of kSize pixels.
    state.SetItemsProcessed(state.iterations() * kSize);
}

// ---- The memory raster ----------------------------------------------------------------

std::unique_ptr<MemoryDatasetRaster> MakeRaster(QlDataset::DatasetType type, PixelFormat format)
{
    // The description has to be complete before the raster is built from it. A failing Create or
    // Open yields null instead of a half-made raster.
    QlDatasetRasterInfo info;
    info.m_strName = "bench";
    info.m_nType = type;
    info.m_nPixelFormat = format;
    info.m_nWidth = kSize;
    info.m_nHeight = kSize;
    info.m_nBlockSize = QlDatasetRasterInfo::IBS_256;
    auto raster = std::make_unique<MemoryDatasetRaster>(nullptr, info, 1);
    raster->SetDense(true);
    if (!raster->Create() || !raster->Open())
        return nullptr;
    // The limits are set before the first value goes in. The heights (0 to 318) and the values of
    // the SetValue benchmark (up to 2047.5) lie far inside them.
    raster->SetMaxZ(1e9);
    raster->SetMinZ(-1e9);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // The format picks the setter: colours go in through SetPixel, heights through
            // SetValue, the same calls that are timed later.
            if (format == IPF_RGB)
                raster->SetPixel(x, y, Colour(x, y));
            else
                raster->SetValue(x, y, Height(x, y));
        }
    return raster;
}

// Built on the first call and kept for the rest of the run, so the costly fill happens once and
// before a timed loop starts. The DEM benchmarks share it: what BM_Ql_SetValue_DEM writes is what
// later ones read.
MemoryDatasetRaster& Dem()
{
    static std::unique_ptr<MemoryDatasetRaster> raster = MakeRaster(QlDataset::DEM, IPF_FLOAT);
    return *raster;
}

// Shared in the same way by the RGB benchmarks of the memory raster, so BM_Ql_SetPixel_RGB changes
// the pixels that a later scanline benchmark reads.
MemoryDatasetRaster& Image()
{
    static std::unique_ptr<MemoryDatasetRaster> raster = MakeRaster(QlDataset::Image, IPF_RGB);
    return *raster;
}

void BM_Ql_GetValue_DEM(benchmark::State& state)
{
    MemoryDatasetRaster& dem = Dem();
    EachRow(state, [&](int y) {
        double sum = 0;
        for (int x = 0; x < kSize; ++x)
            sum += dem.GetValue(x, y);
        // Without a use of the sum the compiler could drop the additions and whatever part of the
        // reads it can see through.
        benchmark::DoNotOptimize(sum);
    });
}

// Writes x * 0.5, the same values as BM_Gdal_SetValue_DEM, so both sides do equal arithmetic per
// pixel.
void BM_Ql_SetValue_DEM(benchmark::State& state)
{
    MemoryDatasetRaster& dem = Dem();
    EachRow(state, [&](int y) {
        for (int x = 0; x < kSize; ++x)
            dem.SetValue(x, y, x * 0.5);
    });
}

void BM_Ql_GetScanline_DEM(benchmark::State& state)
{
    MemoryDatasetRaster& dem = Dem();
    // Declared outside the row function, so one line object serves all the iterations.
    QlImgScanline line;
    EachRow(state, [&](int y) {
        dem.GetScanline(y, line, 0);
        benchmark::DoNotOptimize(line.GetData());
    });
}

void BM_Ql_GetPixel_RGB(benchmark::State& state)
{
    MemoryDatasetRaster& image = Image();
    EachRow(state, [&](int y) {
        // Unsigned, because the sum of 4096 packed colours may wrap, which is well defined here;
        // the total itself has no meaning.
        unsigned sum = 0;
        for (int x = 0; x < kSize; ++x)
            sum += image.GetPixel(x, y);
        benchmark::DoNotOptimize(sum);
    });
}

void BM_Ql_SetPixel_RGB(benchmark::State& state)
{
    MemoryDatasetRaster& image = Image();
    EachRow(state, [&](int y) {
        for (int x = 0; x < kSize; ++x)
            image.SetPixel(x, y, static_cast<unsigned>(x));
    });
}

void BM_Ql_GetScanline_RGB(benchmark::State& state)
{
    MemoryDatasetRaster& image = Image();
    QlImgScanline line;
    EachRow(state, [&](int y) {
        image.GetScanline(y, line, 0);
        benchmark::DoNotOptimize(line.GetData());
    });
}

// ---- GDAL ------------------------------------------------------------------------------

GDALDataset* MakeTiff(const char* path, int bands, GDALDataType type)
{
    // The drivers must be registered before GetDriverByName can find GTiff.
    GDALAllRegister();
    // 1 GiB of block cache. The float grid takes 64 MiB and the three byte bands 48 MiB, so both
    // fit at once and blocks are not evicted during the timing.
    GDALSetCacheMax64(1024ll * 1024 * 1024);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    // Interleaving concerns the layout in the file. The block cache still holds one block per
    // band, which is why the pixel loops index a block without a step of three.
    options = CSLSetNameValue(options, "INTERLEAVE", "PIXEL");
    GDALDataset* dataset = driver->Create(path, kSize, kSize, bands, type, options);
    CSLDestroy(options);
    std::vector<float> heights(kSize);
    std::vector<unsigned char> colours(3 * kSize);
    for (int y = 0; y < kSize; ++y) {
        CPLErr error;
        if (bands == 1) {
            for (int x = 0; x < kSize; ++x)
                heights[x] = static_cast<float>(Height(x, y));
            error = dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, y, kSize, 1, heights.data(), kSize, 1,
                                                        GDT_Float32, 0, 0);
        } else {
            for (int x = 0; x < kSize; ++x) {
                const unsigned c = Colour(x, y);
                colours[3 * x] = QlREDVAL(c);
                colours[3 * x + 1] = QlGREENVAL(c);
                colours[3 * x + 2] = QlBLUEVAL(c);
            }
            // The null band list means bands 1 to 3 in order. The spacings 3, 3 * kSize and 1
            // describe the buffer: band b (from 0) of pixel x lies at 3 * x + b.
            error = dataset->RasterIO(GF_Write, 0, y, kSize, 1, colours.data(), kSize, 1, GDT_Byte, 3, nullptr, 3,
                                      3 * kSize, 1);
        }
        if (error != CE_None)
            return nullptr;
    }
    // Writes the blocks dirtied by the fill out to the file first, so that this work does not fall
    // into a timed loop.
    dataset->FlushCache();
    // Warm: every block read once.
    for (int y = 0; y < kSize; ++y) {
        const CPLErr error =
            bands == 1 ? dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, y, kSize, 1, heights.data(), kSize, 1,
                                                             GDT_Float32, 0, 0)
                       : dataset->RasterIO(GF_Read, 0, y, kSize, 1, colours.data(), kSize, 1, GDT_Byte, 3, nullptr,
                                           3, 3 * kSize, 1);
        if (error != CE_None)
            return nullptr;
    }
    // Handed over open, since the cached blocks belong to the dataset and closing it would lose
    // the warm cache.
    return dataset;
}

// Created, filled and warmed on the first call; the three GDAL benchmarks of the DEM then share
// the dataset and its cache.
GDALDataset* GdalDem()
{
    static GDALDataset* dataset = MakeTiff("/vsimem/bench_dem.tif", 1, GDT_Float32);
    return dataset;
}

GDALDataset* GdalImage()
{
    static GDALDataset* dataset = MakeTiff("/vsimem/bench_rgb.tif", 3, GDT_Byte);
    return dataset;
}

void BM_Gdal_GetValue_DEM(benchmark::State& state)
{
    GDALRasterBand* band = GdalDem()->GetRasterBand(1);
    EachRow(state, [&](int y) {
        double sum = 0;
        for (int x = 0; x < kSize; ++x) {
            // The lock keeps the block in the cache while its data pointer is in use, and each
            // lock needs its DropLock. Pixel (1000, 300) lies in block (3, 1) at offset 44 * 256 +
            // 232 = 11496.
            GDALRasterBlock* block = band->GetLockedBlockRef(x / kSide, y / kSide);
            sum += static_cast<const float*>(block->GetDataRef())[(y % kSide) * kSide + x % kSide];
            block->DropLock();
        }
        benchmark::DoNotOptimize(sum);
    });
}

void BM_Gdal_SetValue_DEM(benchmark::State& state)
{
    GDALRasterBand* band = GdalDem()->GetRasterBand(1);
    EachRow(state, [&](int y) {
        for (int x = 0; x < kSize; ++x) {
            GDALRasterBlock* block = band->GetLockedBlockRef(x / kSide, y / kSide);
            static_cast<float*>(block->GetDataRef())[(y % kSide) * kSide + x % kSide] = static_cast<float>(x * 0.5);
            // Marks the block as changed so that the cache writes it back. This comes before
            // DropLock, as an unlocked block may be evicted.
            block->MarkDirty();
            block->DropLock();
        }
    });
}

void BM_Gdal_RasterIO_DEM(benchmark::State& state)
{
    GDALRasterBand* band = GdalDem()->GetRasterBand(1);
    std::vector<float> row(kSize);
    EachRow(state, [&](int y) {
        // The buffer type is the band's own type, so no conversion is timed; the spacings of 0
        // mean tightly packed floats.
        if (band->RasterIO(GF_Read, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Float32, 0, 0) != CE_None)
            state.SkipWithError("RasterIO failed");
        benchmark::DoNotOptimize(row.data());
    });
}

void BM_Gdal_GetPixel_RGB(benchmark::State& state)
{
    GDALDataset* dataset = GdalImage();
    // The band pointers are fetched once, outside the timed loop.
    GDALRasterBand* bands[3] = {dataset->GetRasterBand(1), dataset->GetRasterBand(2), dataset->GetRasterBand(3)};
    EachRow(state, [&](int y) {
        unsigned sum = 0;
        for (int x = 0; x < kSize; ++x) {
            unsigned char c[3];
            for (int b = 0; b < 3; ++b) {
                GDALRasterBlock* block = bands[b]->GetLockedBlockRef(x / kSide, y / kSide);
                c[b] = static_cast<const unsigned char*>(block->GetDataRef())[(y % kSide) * kSide + x % kSide];
                block->DropLock();
            }
            // Packed back into one colour, so that the loop yields the same kind of value as
            // GetPixel on the memory raster.
            sum += QlRGB(c[0], c[1], c[2]);
        }
        benchmark::DoNotOptimize(sum);
    });
}

void BM_Gdal_SetPixel_RGB(benchmark::State& state)
{
    GDALDataset* dataset = GdalImage();
    GDALRasterBand* bands[3] = {dataset->GetRasterBand(1), dataset->GetRasterBand(2), dataset->GetRasterBand(3)};
    EachRow(state, [&](int y) {
        for (int x = 0; x < kSize; ++x) {
            const unsigned colour = static_cast<unsigned>(x);
            // Splits the same colour that BM_Ql_SetPixel_RGB stores whole; each part then goes to
            // the block of its own band.
            const unsigned char c[3] = {QlREDVAL(colour), QlGREENVAL(colour), QlBLUEVAL(colour)};
            for (int b = 0; b < 3; ++b) {
                GDALRasterBlock* block = bands[b]->GetLockedBlockRef(x / kSide, y / kSide);
                static_cast<unsigned char*>(block->GetDataRef())[(y % kSide) * kSide + x % kSide] = c[b];
                block->MarkDirty();
                block->DropLock();
            }
        }
    });
}

void BM_Gdal_RasterIO_RGB(benchmark::State& state)
{
    GDALDataset* dataset = GdalImage();
    std::vector<unsigned char> row(3 * kSize);
    EachRow(state, [&](int y) {
        // Asks for all three bands in one call, pixel-interleaved, so a row arrives as 3 * 4096
        // bytes.
        if (dataset->RasterIO(GF_Read, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Byte, 3, nullptr, 3, 3 * kSize, 1) !=
            CE_None)
            state.SkipWithError("RasterIO failed");
        benchmark::DoNotOptimize(row.data());
    });
}

}  // namespace

// Benchmarks run in the order of registration unless told otherwise. Each GetValue or GetPixel
// pair stands before the pair that overwrites its pixels, and the two sides of a comparison stand
// next to each other.
BENCHMARK(BM_Ql_GetValue_DEM);
BENCHMARK(BM_Gdal_GetValue_DEM);
BENCHMARK(BM_Ql_SetValue_DEM);
BENCHMARK(BM_Gdal_SetValue_DEM);
BENCHMARK(BM_Ql_GetScanline_DEM);
BENCHMARK(BM_Gdal_RasterIO_DEM);
BENCHMARK(BM_Ql_GetPixel_RGB);
BENCHMARK(BM_Gdal_GetPixel_RGB);
BENCHMARK(BM_Ql_SetPixel_RGB);
BENCHMARK(BM_Gdal_SetPixel_RGB);
BENCHMARK(BM_Ql_GetScanline_RGB);
BENCHMARK(BM_Gdal_RasterIO_RGB);

BENCHMARK_MAIN();

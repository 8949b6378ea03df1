// A 4096 × 4096 24-bit image in the file database (256-pixel blocks, codecs
// 0, 8 and 11) beside GDAL on GeoTIFFs tiled 256 × 256 (no compression, JPEG,
// DEFLATE), both on disk in one temporary folder:
// - Write: create the dataset, write every row through the block cache
//   (SetScanline; GDALRasterIO) and save (SaveInfo of the data source;
//   closing the GeoTIFF);
// - Read: open it afresh and read every row (GetScanline; GDALRasterIO);
// - Pyramid: tiers down to 64 pixels (BuildPyramid and a save;
//   GDALBuildOverviews "AVERAGE" with the factors 2 to 64).
// Each iteration does the whole job once.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_priv.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Geometry/QlImgScanline.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetRaster.h"

using namespace Qel;

namespace {

const int kSize = 4096;
const int kSide = 256;

const std::string& Folder()
{
    static const std::string folder = [] {
        char path[] = "/tmp/kdbrasterbenchXXXXXX";
        const char* made = ::mkdtemp(path);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Blue, green, red bytes of row y (as blocks store them) and the red,
// green, blue bytes GDAL takes: smooth, so JPEG has some work to do.
void Row(int y, unsigned char* bgr, bool gdalOrder)
{
    for (int x = 0; x < kSize; ++x) {
        const unsigned char r = static_cast<unsigned char>(x / 16), g = static_cast<unsigned char>(y / 16),
                            b = static_cast<unsigned char>((x + y) / 32);
        bgr[3 * x] = gdalOrder ? r : b;
        bgr[3 * x + 1] = g;
        bgr[3 * x + 2] = gdalOrder ? b : r;
    }
}

// ---- The file database ---------------------------------------------------------------------

std::string KdbServer(int codec)
{
    return Folder() + "/image" + std::to_string(codec) + ".kdb";
}

bool KdbWrite(int codec)
{
    const std::string server = KdbServer(codec);
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = server.c_str();
    if (!source.Create())
        return false;
    QlDatasetRasterInfo info;
    info.m_strName = "Image";
    info.m_nType = QlDataset::Image;
    info.m_nPixelFormat = IPF_RGB;
    info.m_nWidth = kSize;
    info.m_nHeight = kSize;
    info.m_nBlockSize = QlDatasetRasterInfo::IBS_256;
    info.m_nCodecType = QlDataCodec::CodecType(codec);
    QlDatasetRaster* raster = source.CreateDatasetRaster(info);
    if (!raster)
        return false;
    QlImgScanline line;
    line.SetPixelFormat(IPF_RGB);
    line.SetWidth(kSize);
    line.SetWidthBytes(3 * kSize);
    for (int y = 0; y < kSize; ++y) {
        Row(y, line.GetData(), false);
        if (!raster->SetScanline(y, 0, line))
            return false;
    }
    const bool saved = source.SaveInfo();
    source.Close();
    return saved;
}

bool KdbRead(int codec, unsigned long long& sum)
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = KdbServer(codec).c_str();
    if (!source.Open())
        return false;
    auto* raster = dynamic_cast<QlDatasetRaster*>(source.GetDataset("Image"));
    if (!raster || !raster->Open())
        return false;
    QlImgScanline line;
    for (int y = 0; y < kSize; ++y) {
        if (!raster->GetScanline(y, line, 0))
            return false;
        sum += line.GetData()[y % (3 * kSize)];
    }
    source.Close();
    return true;
}

bool KdbPyramid(int codec)
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = KdbServer(codec).c_str();
    if (!source.Open())
        return false;
    auto* raster = dynamic_cast<QlDatasetRaster*>(source.GetDataset("Image"));
    const bool ok = raster && raster->BuildPyramid(1) && source.SaveInfo();
    source.Close();
    return ok;
}

void BM_Kdb_Write(benchmark::State& state)
{
    const int codec = int(state.range(0));
    for (auto _ : state)
        if (!KdbWrite(codec))
            state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Kdb_Read(benchmark::State& state)
{
    const int codec = int(state.range(0));
    if (!KdbWrite(codec))
        state.SkipWithError("write failed");
    unsigned long long sum = 0;
    for (auto _ : state)
        if (!KdbRead(codec, sum))
            state.SkipWithError("read failed");
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Kdb_BuildPyramid(benchmark::State& state)
{
    const int codec = int(state.range(0));
    if (!KdbWrite(codec))
        state.SkipWithError("write failed");
    for (auto _ : state)
        if (!KdbPyramid(codec))
            state.SkipWithError("pyramid failed");
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

// ---- GDAL ------------------------------------------------------------------------------------

const char* Compression(int codec)
{
    return codec == 8 ? "JPEG" : codec == 11 ? "DEFLATE" : "NONE";
}

std::string TiffPath(int codec)
{
    return Folder() + "/image" + std::to_string(codec) + ".tif";
}

bool GdalWrite(int codec)
{
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    options = CSLSetNameValue(options, "INTERLEAVE", "PIXEL");
    options = CSLSetNameValue(options, "COMPRESS", Compression(codec));
    GDALDatasetH dataset = GDALCreate(driver, TiffPath(codec).c_str(), kSize, kSize, 3, GDT_Byte, options);
    CSLDestroy(options);
    if (!dataset)
        return false;
    std::vector<unsigned char> row(3 * kSize);
    bool ok = true;
    for (int y = 0; ok && y < kSize; ++y) {
        Row(y, row.data(), true);
        ok = GDALDatasetRasterIO(dataset, GF_Write, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Byte, 3, nullptr, 3,
                                 3 * kSize, 1) == CE_None;
    }
    GDALClose(dataset);
    return ok;
}

bool GdalRead(int codec, unsigned long long& sum)
{
    GDALDatasetH dataset = GDALOpen(TiffPath(codec).c_str(), GA_ReadOnly);
    if (!dataset)
        return false;
    std::vector<unsigned char> row(3 * kSize);
    bool ok = true;
    for (int y = 0; ok && y < kSize; ++y) {
        ok = GDALDatasetRasterIO(dataset, GF_Read, 0, y, kSize, 1, row.data(), kSize, 1, GDT_Byte, 3, nullptr, 3,
                                 3 * kSize, 1) == CE_None;
        sum += row[y % (3 * kSize)];
    }
    GDALClose(dataset);
    return ok;
}

bool GdalOverviews(int codec)
{
    GDALDatasetH dataset = GDALOpen(TiffPath(codec).c_str(), GA_Update);
    if (!dataset)
        return false;
    int factors[] = {2, 4, 8, 16, 32, 64};
    const bool ok = GDALBuildOverviews(dataset, "AVERAGE", 6, factors, 0, nullptr, nullptr, nullptr) == CE_None;
    GDALClose(dataset);
    return ok;
}

void BM_Gdal_Write(benchmark::State& state)
{
    const int codec = int(state.range(0));
    for (auto _ : state)
        if (!GdalWrite(codec))
            state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Gdal_Read(benchmark::State& state)
{
    const int codec = int(state.range(0));
    if (!GdalWrite(codec))
        state.SkipWithError("write failed");
    unsigned long long sum = 0;
    for (auto _ : state)
        if (!GdalRead(codec, sum))
            state.SkipWithError("read failed");
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_Gdal_BuildOverviews(benchmark::State& state)
{
    const int codec = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const bool written = GdalWrite(codec);
        state.ResumeTiming();
        if (!written || !GdalOverviews(codec))
            state.SkipWithError("overviews failed");
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void Codecs(benchmark::internal::Benchmark* b)
{
    b->Arg(0)->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK(BM_Kdb_Write)->Apply(Codecs);
BENCHMARK(BM_Gdal_Write)->Apply(Codecs);
BENCHMARK(BM_Kdb_Read)->Apply(Codecs);
BENCHMARK(BM_Gdal_Read)->Apply(Codecs);
BENCHMARK(BM_Kdb_BuildPyramid)->Arg(0)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Gdal_BuildOverviews)->Arg(0)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    GDALAllRegister();
    GDALSetCacheMax64(256ll * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)!std::system(("rm -rf '" + Folder() + "'").c_str());
    return 0;
}

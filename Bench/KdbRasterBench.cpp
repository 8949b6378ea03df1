// A 24-bit image (1024² and 4096², 256-pixel blocks) in the file database
// beside GDAL on GeoTIFFs tiled 256 × 256, both on disk in one temporary
// folder, for the codecs 0 (none), 8 (JPEG, quality 75) and 11 (zlib at
// level 8 on both sides: GDAL is told to use zlib, not libdeflate):
// - Write: create the dataset, write every row (SetScanline; GDALRasterIO)
//   and save (SaveInfo of the data source; closing the GeoTIFF);
// - Read: open it afresh and read every row (GetScanline; GDALRasterIO);
// - Pyramid: tiers down to 64 pixels (BuildPyramid and a save;
//   GDALBuildOverviews "AVERAGE" with the factors 2 to 64).
// Each iteration does the whole job once; the empty file database (the
// data source's pair of files) is made beforehand, outside the timing.
// After each row both sides read
// back the sum of every pixel byte (of the image; of the first tier after
// Pyramid): the lossless codecs give the written sum exactly, JPEG and the
// tiers within a small tolerance of it, else the row fails.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchRatio.h"
#include "Geometry/QlImgScanline.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetRaster.h"

using namespace Qel;

namespace {

char kKdbRasterBenchFolder[] = "/tmp/kdbrasterbenchXXXXXX";

const std::string& Folder()
{
    static const std::string folder = [] {
        const char* made = ::mkdtemp(kKdbRasterBenchFolder);
        GDALAllRegister();
        GDALSetCacheMax64(256ll * 1024 * 1024);
        CPLSetConfigOption("GDAL_TIFF_DEFLATE_SUBCODEC", "ZLIB");
        if (made)
            std::atexit([] { (void)!std::system((std::string("rm -rf '") + kKdbRasterBenchFolder + "'").c_str()); });
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Red, green, blue of row y: smooth, so that JPEG and zlib have some work.
void KdbRasterBenchRow(int size, int y, unsigned char* rgb, bool bgr)
{
    for (int x = 0; x < size; ++x) {
        const unsigned char r = static_cast<unsigned char>(x * 256 / size),
                            g = static_cast<unsigned char>(y * 256 / size),
                            b = static_cast<unsigned char>((x + y) * 128 / size);
        rgb[3 * x] = bgr ? b : r;
        rgb[3 * x + 1] = g;
        rgb[3 * x + 2] = bgr ? r : b;
    }
}

unsigned long long WrittenSum(int size)
{
    std::vector<unsigned char> row(3 * static_cast<size_t>(size));
    unsigned long long sum = 0;
    for (int y = 0; y < size; ++y) {
        KdbRasterBenchRow(size, y, row.data(), false);
        for (unsigned char v : row)
            sum += v;
    }
    return sum;
}

// Whether a sum read back fits the sum written to a w × h image of that
// codec; the tier's mean within one level.
bool SumFits(unsigned long long read, unsigned long long expected, double bytes, bool exact)
{
    if (exact)
        return read == expected;
    return std::fabs(double(read) - double(expected)) <= bytes;
}

std::string Name(int codec, int size, const char* ext)
{
    return Folder() + "/image" + std::to_string(codec) + "_" + std::to_string(size) + ext;
}

// ---- The file database ---------------------------------------------------------------------

void RemoveKdb(int codec, int size)
{
    const std::string kdb = Name(codec, size, ".kdb");
    std::remove(kdb.c_str());
    std::remove(Name(codec, size, ".kdd").c_str());
    std::remove((Name(codec, size, ".kdd") + "-journal").c_str());
}

// A new, empty file database (the pair of files is the data source's, not
// the raster's, work: it is made outside the timing).
bool KdbPrepare(int codec, int size)
{
    RemoveKdb(codec, size);
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = Name(codec, size, ".kdb").c_str();
    const bool made = source.Create();
    source.Close();
    return made;
}

bool KdbWrite(int codec, int size)
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = Name(codec, size, ".kdb").c_str();
    if (!source.Open())
        return false;
    QlDatasetRasterInfo info;
    info.m_strName = "Image";
    info.m_nType = QlDataset::Image;
    info.m_nPixelFormat = IPF_RGB;
    info.m_nWidth = size;
    info.m_nHeight = size;
    info.m_nBlockSize = QlDatasetRasterInfo::IBS_256;
    info.m_nCodecType = QlDataCodec::CodecType(codec);
    QlDatasetRaster* raster = source.CreateDatasetRaster(info);
    if (!raster)
        return false;
    QlImgScanline line;
    line.SetPixelFormat(IPF_RGB);
    line.SetWidth(size);
    line.SetWidthBytes(3 * size);
    for (int y = 0; y < size; ++y) {
        KdbRasterBenchRow(size, y, line.GetData(), true);
        if (!raster->SetScanline(y, 0, line))
            return false;
    }
    const bool saved = source.SaveInfo();
    source.Close();
    return saved;
}

// The sum of every byte of the image, or of its first tier.
bool KdbSum(int codec, int size, bool tier, unsigned long long& sum)
{
    sum = 0;
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = Name(codec, size, ".kdb").c_str();
    if (!source.Open())
        return false;
    auto* raster = dynamic_cast<QlDatasetRaster*>(source.GetDataset("Image"));
    if (!raster || !raster->Open())
        return false;
    if (tier)
        raster = raster->GetPyramidDatasets().GetSize() > 0
                     ? dynamic_cast<QlDatasetRaster*>(raster->GetPyramidDatasets()[0])
                     : nullptr;
    if (!raster)
        return false;
    QlImgScanline line;
    for (int y = 0; y < raster->GetHeight(); ++y) {
        if (!raster->GetScanline(y, line, 0))
            return false;
        for (int i = 0; i < 3 * raster->GetWidth(); ++i)
            sum += line.GetData()[i];
    }
    source.Close();
    return true;
}

bool KdbPyramid(int codec, int size)
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = Name(codec, size, ".kdb").c_str();
    if (!source.Open())
        return false;
    auto* raster = dynamic_cast<QlDatasetRaster*>(source.GetDataset("Image"));
    const bool ok = raster && raster->BuildPyramid(1) && source.SaveInfo();
    source.Close();
    return ok;
}

// ---- GDAL ------------------------------------------------------------------------------------

const char* Compression(int codec)
{
    return codec == 8 ? "JPEG" : codec == 11 ? "DEFLATE" : "NONE";
}

bool GdalPrepare(int codec, int size)
{
    std::remove(Name(codec, size, ".tif").c_str());
    return true;
}

bool GdalWrite(int codec, int size)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    options = CSLSetNameValue(options, "INTERLEAVE", "PIXEL");
    options = CSLSetNameValue(options, "COMPRESS", Compression(codec));
    options = CSLSetNameValue(options, "ZLEVEL", "8");
    options = CSLSetNameValue(options, "JPEG_QUALITY", "75");
    GDALDatasetH dataset = GDALCreate(driver, Name(codec, size, ".tif").c_str(), size, size, 3, GDT_Byte, options);
    CSLDestroy(options);
    if (!dataset)
        return false;
    std::vector<unsigned char> row(3 * static_cast<size_t>(size));
    bool ok = true;
    for (int y = 0; ok && y < size; ++y) {
        KdbRasterBenchRow(size, y, row.data(), false);
        ok = GDALDatasetRasterIO(dataset, GF_Write, 0, y, size, 1, row.data(), size, 1, GDT_Byte, 3, nullptr, 3,
                                 3 * size, 1) == CE_None;
    }
    GDALClose(dataset);
    return ok;
}

bool GdalSum(int codec, int size, bool tier, unsigned long long& sum)
{
    sum = 0;
    GDALDatasetH dataset = GDALOpen(Name(codec, size, ".tif").c_str(), GA_ReadOnly);
    if (!dataset)
        return false;
    bool ok = true;
    GDALRasterBandH bands[3];
    for (int b = 0; b < 3; ++b) {
        bands[b] = GDALGetRasterBand(dataset, b + 1);
        if (tier)
            bands[b] = GDALGetOverviewCount(bands[b]) > 0 ? GDALGetOverview(bands[b], 0) : nullptr;
        ok = ok && bands[b];
    }
    const int w = ok ? GDALGetRasterBandXSize(bands[0]) : 0, h = ok ? GDALGetRasterBandYSize(bands[0]) : 0;
    std::vector<unsigned char> row(static_cast<size_t>(w));
    for (int y = 0; ok && y < h; ++y)
        for (int b = 0; ok && b < 3; ++b) {
            ok = GDALRasterIO(bands[b], GF_Read, 0, y, w, 1, row.data(), w, 1, GDT_Byte, 0, 0) == CE_None;
            for (unsigned char v : row)
                sum += v;
        }
    GDALClose(dataset);
    return ok;
}

bool GdalOverviews(int codec, int size)
{
    GDALDatasetH dataset = GDALOpen(Name(codec, size, ".tif").c_str(), GA_Update);
    if (!dataset)
        return false;
    int factors[] = {2, 4, 8, 16, 32, 64};
    const bool ok = GDALBuildOverviews(dataset, "AVERAGE", 6, factors, 0, nullptr, nullptr, nullptr) == CE_None;
    GDALClose(dataset);
    return ok;
}

// ---- Rows ------------------------------------------------------------------------------------

struct Side {
    bool (*prepare)(int codec, int size);
    bool (*write)(int codec, int size);
    bool (*sum)(int codec, int size, bool tier, unsigned long long& sum);
    bool (*pyramid)(int codec, int size);
};

const Side kOurs{KdbPrepare, KdbWrite, KdbSum, KdbPyramid};
const Side kGdal{GdalPrepare, GdalWrite, GdalSum, GdalOverviews};

// The image (or tier) read back holds what was written.
void CheckSum(benchmark::State& state, const Side& side, int codec, int size, bool tier)
{
    unsigned long long sum = 0;
    if (!side.sum(codec, size, tier, sum)) {
        state.SkipWithError("read back failed");
        return;
    }
    const double bytes = 3.0 * size * size / (tier ? 4 : 1);
    if (!SumFits(sum, tier ? WrittenSum(size) / 4 : WrittenSum(size), bytes, codec != 8 && !tier)) {
        std::fprintf(stderr, "sum %llu, written %llu\n", sum, WrittenSum(size));
        state.SkipWithError("pixel sum differs from the one written");
    }
}

void Write(benchmark::State& state, const Side& side)
{
    const int codec = int(state.range(0)), size = int(state.range(1));
    Folder();
    for (auto _ : state) {
        state.PauseTiming();
        const bool prepared = side.prepare(codec, size);
        state.ResumeTiming();
        if (!prepared || !side.write(codec, size)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    CheckSum(state, side, codec, size, false);
    state.SetItemsProcessed(state.iterations() * size * size);
}

void Read(benchmark::State& state, const Side& side)
{
    const int codec = int(state.range(0)), size = int(state.range(1));
    Folder();
    if (!side.prepare(codec, size) || !side.write(codec, size)) {
        state.SkipWithError("write failed");
        return;
    }
    unsigned long long sum = 0;
    for (auto _ : state)
        if (!side.sum(codec, size, false, sum)) {
            state.SkipWithError("read failed");
            return;
        }
    CheckSum(state, side, codec, size, false);
    state.SetItemsProcessed(state.iterations() * size * size);
}

void Pyramid(benchmark::State& state, const Side& side)
{
    const int codec = int(state.range(0)), size = int(state.range(1));
    Folder();
    for (auto _ : state) {
        state.PauseTiming();
        const bool written = side.prepare(codec, size) && side.write(codec, size);
        state.ResumeTiming();
        if (!written || !side.pyramid(codec, size)) {
            state.SkipWithError("pyramid failed");
            return;
        }
    }
    CheckSum(state, side, codec, size, true);
    state.SetItemsProcessed(state.iterations() * size * size);
}

void Codecs(benchmark::internal::Benchmark* b)
{
    for (int size : {1024, 4096})
        for (int codec : {0, 8, 11})
            b->Args({codec, size});
    b->Unit(benchmark::kMillisecond)->Iterations(3);
}

void Lossless(benchmark::internal::Benchmark* b)
{
    for (int size : {1024, 4096})
        for (int codec : {0, 11})
            b->Args({codec, size});
    b->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK_CAPTURE(Write, Ours, kOurs)->Apply(Codecs);
BENCHMARK_CAPTURE(Write, Gdal, kGdal)->Apply(Codecs);
BENCHMARK_CAPTURE(Read, Ours, kOurs)->Apply(Codecs);
BENCHMARK_CAPTURE(Read, Gdal, kGdal)->Apply(Codecs);
BENCHMARK_CAPTURE(Pyramid, Ours, kOurs)->Apply(Lossless);
BENCHMARK_CAPTURE(Pyramid, Gdal, kGdal)->Apply(Lossless);

QL_BENCH_RATIO_MAIN();

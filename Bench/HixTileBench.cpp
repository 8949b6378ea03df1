// The image-tile provider reading a 3-tier 24-bit Hix file of 8192 × 8192
// pixels, tiles of 256 (codecs 11 zip and 8 DCT), beside GDAL reading the
// same pixels from a GeoTIFF tiled 256 × 256 (DEFLATE or JPEG, pixel
// interleaved) whose two overviews hold the Hix tiers' pixels, and beside
// plain inflating of the Hix tiles with zlib's uncompress and with
// libdeflate (the floor; zip only):
// - OpenReadAll: open the file and read every tile of every tier
//   (GetBlockAt; GDALReadBlock of each band; pread + inflate);
// - RandomTiles: 8 threads each read 192 random tiles of random tiers from
//   one open data source (GDAL: one dataset handle per thread).
// Both sides sum the bytes they read; zip sums must be equal, DCT sums agree
// within 1 %.
#include "BenchRatio.h"
#include "Engine/QlDatasetRaster.h"
#include "HixEngine/QlHixDataSource.h"
#include "HixTestWriter.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

// The tiers measure 8192, 4096 and 2048 pixels a side, which is 32, 16 and 8 tiles, so no tile is
// cut off at an edge. The picks are counted per thread: 8 * 192 = 1536 reads a pass.
constexpr int kHixBenchSize = 8192, kHixBenchSide = 256, kHixBenchTiers = 3, kHixBenchThreads = 8,
              kHixBenchPicks = 192;
// mkdtemp writes the real name over the X's, so this must be a writable array. It is global so
// that the exit handler, which can capture nothing, can read it.
char kHixBenchFolder[] = "/tmp/hixtilebenchXXXXXX";

// The files of one codec. An empty hix marks files that could not be made. sum is the byte total
// of the provider's full read, and 0 until that benchmark has run.
struct HixBenchFiles {
    std::string hix, tif;
    HixTest::File file;  // coded tiles and record places, no raw blocks
    unsigned long long sum = 0;
};

// The first call makes the folder and also sets up GDAL, so it has to come before any other use of
// GDAL. HixBenchFilesOf keeps that order by building its paths here before it writes the TIFF.
const std::string& HixBenchDir()
{
    static const std::string folder = [] {
        const char* made = ::mkdtemp(kHixBenchFolder);
        GDALAllRegister();
        GDALSetCacheMax64(256ll * 1024 * 1024);
        // Has GDAL use zlib for DEFLATE even where libdeflate is available, which keeps its times
        // comparable with the plain zlib runs.
        CPLSetConfigOption("GDAL_TIFF_DEFLATE_SUBCODEC", "ZLIB");
        // Removal is registered only for a folder that mkdtemp made, so the fallback /tmp is never
        // deleted.
        if (made)
            std::atexit([] { (void)!std::system((std::string("rm -rf '") + kHixBenchFolder + "'").c_str()); });
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// The raw tile (tier, row, col) as the writer makes it.
void HixBenchTile(int codec, int tier, int row, int col, std::vector<unsigned char>& raw)
{
    // Three interleaved bytes a pixel: 768 bytes a row and 196608 a tile.
    const int rowBytes = 3 * kHixBenchSide;
    raw.resize(static_cast<size_t>(rowBytes) * kHixBenchSide);
    for (int y = 0; y < kHixBenchSide; ++y)
        for (int b = 0; b < rowBytes; ++b)
            raw[static_cast<size_t>(y) * rowBytes + b] = codec == QlDataCodec::encDCT
                                                              ? HixTest::SmoothByte(tier, row, col, y, b)
                                                              : HixTest::PatternByte(tier, row, col, y, b);
}

// Creates the TIFF with empty overviews and then writes each tier's tiles itself, so the overviews
// hold the Hix tiers' own pixels and not ones GDAL resampled. Gives false at the first step that
// fails.
bool HixBenchWriteTiff(int codec, const std::string& path)
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver)
        return false;
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    options = CSLSetNameValue(options, "INTERLEAVE", "PIXEL");
    options = CSLSetNameValue(options, "COMPRESS", codec == QlDataCodec::encDCT ? "JPEG" : "DEFLATE");
    options = CSLSetNameValue(options, "JPEG_QUALITY", "75");
    GDALDatasetH dataset =
        GDALCreate(driver, path.c_str(), kHixBenchSize, kHixBenchSize, 3, GDT_Byte, options);
    // Freed before the null test, so that the list is released on both paths.
    CSLDestroy(options);
    if (!dataset)
        return false;
    // Overviews take their layout from these settings and not from the creation options, so they
    // must be set before GDALBuildOverviews. They are global, and each call sets the compression
    // again for its own codec.
    CPLSetConfigOption("COMPRESS_OVERVIEW", codec == QlDataCodec::encDCT ? "JPEG" : "DEFLATE");
    CPLSetConfigOption("JPEG_QUALITY_OVERVIEW", "75");
    CPLSetConfigOption("INTERLEAVE_OVERVIEW", "PIXEL");
    CPLSetConfigOption("GDAL_TIFF_OVR_BLOCKSIZE", "256");
    int factors[] = {2, 4};
    // NONE makes the overviews without computing pixels; the loop below fills them.
    bool ok = GDALBuildOverviews(dataset, "NONE", 2, factors, 0, nullptr, nullptr, nullptr) == CE_None;
    std::vector<unsigned char> raw;
    for (int t = 0; ok && t < kHixBenchTiers; ++t) {
        GDALRasterBandH bands[3];
        for (int b = 0; b < 3; ++b) {
            bands[b] = GDALGetRasterBand(dataset, b + 1);
            // Tier 0 is the band itself and tier t its overview t - 1, so tier 2 is overview 1,
            // the one of factor 4.
            if (t > 0)
                bands[b] = GDALGetOverview(bands[b], t - 1);
            ok = ok && bands[b];
        }
        const int tiles = (kHixBenchSize >> t) / kHixBenchSide;
        for (int r = 0; ok && r < tiles; ++r)
            for (int c = 0; ok && c < tiles; ++c) {
                HixBenchTile(codec, t, r, c, raw);
                // Picks one band out of the interleaved tile: start at byte b, step 3 bytes to the
                // next pixel and 768 to the next row.
                for (int b = 0; ok && b < 3; ++b)
                    ok = GDALRasterIO(bands[b], GF_Write, c * kHixBenchSide, r * kHixBenchSide, kHixBenchSide,
                                      kHixBenchSide, raw.data() + b, kHixBenchSide, kHixBenchSide, GDT_Byte, 3,
                                      3 * kHixBenchSide) == CE_None;
            }
    }
    // Closing writes out the blocks still in GDAL's cache, so the file is complete only after
    // this.
    GDALClose(dataset);
    return ok;
}

// Makes the files of a codec at its first use and keeps them for later benchmarks. The codec is
// the index, so it must lie between 0 and 11. There is no lock: the benchmarks call this before
// their loops, outside the worker threads and the timing.
const HixBenchFiles& HixBenchFilesOf(int codec)
{
    static HixBenchFiles made[12];
    static bool ready[12] = {};
    HixBenchFiles& f = made[codec];
    if (!ready[codec]) {
        // Set before the work, so a failed attempt is remembered and not repeated for each
        // benchmark.
        ready[codec] = true;
        HixTest::FileLayout layout;
        layout.tiers = {{kHixBenchSize, kHixBenchSize}, {kHixBenchSize / 2, kHixBenchSize / 2},
                      {kHixBenchSize / 4, kHixBenchSize / 4}};
        layout.tileSide = kHixBenchSide;
        layout.format = IPF_RGB;
        layout.codec = codec;
        layout.bounds[1] = layout.bounds[2] = kHixBenchSize;
        // The raw pixels of the three tiers come to 192 + 48 + 12 = 252 MiB.
        layout.keepRaw = false;
        f.file = HixTest::Write(layout);
        f.hix = HixBenchDir() + "/city" + std::to_string(codec) + ".hix";
        f.tif = HixBenchDir() + "/city" + std::to_string(codec) + ".tif";
        if (!HixTest::Save(f.hix, f.file.bytes) || !HixBenchWriteTiff(codec, f.tif))
            f.hix.clear();
        // The file is on disk by now, so its image in memory can go; clear() alone would keep the
        // capacity. The coded tiles and record places stay, as HixBenchInflateTile needs them.
        f.file.bytes.clear();
        f.file.bytes.shrink_to_fit();
    }
    return f;
}

// Touches every byte, so no side can skip work, and gives a total to compare. The largest total of
// all tiers, 252 MiB of 255, fits easily in 64 bits.
unsigned long long HixBenchSum(const unsigned char* p, size_t n)
{
    unsigned long long s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return s;
}

// The tiers of an open data source, tier 0 first.
std::vector<QlDatasetRaster*> HixBenchTiers(QlHixDataSource& source)
{
    std::vector<QlDatasetRaster*> tiers;
    // The data source's one dataset is tier 0, and its pyramid datasets follow in order, so the
    // index in the result is the tier number that HixBenchPick uses.
    auto* root = static_cast<QlDatasetRaster*>(source.GetDataset(0));
    tiers.push_back(root);
    for (int i = 0; i < root->GetPyramidDatasets().GetSize(); ++i)
        tiers.push_back(static_cast<QlDatasetRaster*>(root->GetPyramidDatasets()[i]));
    for (QlDatasetRaster* tier : tiers)
        tier->Open();
    return tiers;
}

// Anything but exactly one dataset counts as a failure, since HixBenchTiers looks only at dataset
// 0.
bool HixBenchOpen(QlHixDataSource& source, const HixBenchFiles& f)
{
    source.GetConnectionInfo().m_strServer = f.hix.c_str();
    return source.Open() && source.GetDatasetCount() == 1;
}

// ---- One tile on each side ------------------------------------------------------------------

unsigned long long HixBenchOursTile(QlDatasetRaster* tier, int r, int c, bool& ok)
{
    QlImgBlock* block = nullptr;
    // A failed read clears ok and adds nothing. ok is never set to true here, so one flag can
    // serve a whole run of tiles.
    if (!tier->GetBlockAt(r, c, block) || !block) {
        ok = false;
        return 0;
    }
    const unsigned long long s = HixBenchSum(block->GetBlockData(), static_cast<size_t>(block->GetByteSize()));
    // Each tile read once: the cache keeps no more than one.
    tier->ReleaseBlock(r * tier->GetColBlockCount() + c);
    return s;
}

// Sums the three bands of one tile. The buffer holds exactly one 256 × 256 block of a band, which
// relies on the block sizes set in HixBenchWriteTiff.
unsigned long long HixBenchGdalTile(GDALDatasetH dataset, int t, int r, int c, std::vector<unsigned char>& buffer,
                                    bool& ok)
{
    unsigned long long s = 0;
    buffer.resize(kHixBenchSide * kHixBenchSide);
    for (int b = 0; b < 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, b + 1);
        if (t > 0)
            band = GDALGetOverview(band, t - 1);
        // GDAL takes the block's column before its row.
        if (!band || GDALReadBlock(band, c, r, buffer.data()) != CE_None) {
            ok = false;
            return 0;
        }
        s += HixBenchSum(buffer.data(), buffer.size());
    }
    return s;
}

// pread of a tile record and its inflating with zlib, or with libdeflate
// when a decompressor is given.
unsigned long long HixBenchInflateTile(int fd, const HixBenchFiles& f, int t, int n, libdeflate_decompressor* d,
                                       std::vector<unsigned char>& coded, std::vector<unsigned char>& raw, bool& ok)
{
    // n counts the tiles of a tier row by row: in tier 1, with 16 tiles a row, row 2 and column 3
    // give 35.
    const size_t at = f.file.tileRecord[t][static_cast<size_t>(n)];
    const size_t size = f.file.coded[t][static_cast<size_t>(n)].size();
    // The record has 4 bytes ahead of the coded data. They are read along with it and skipped at
    // the inflating, hence the + 4.
    coded.resize(size + 4);
    raw.resize(3 * kHixBenchSide * kHixBenchSide);
    // For uncompress this is the room in raw on entry and the inflated size on return; libdeflate
    // reports its size in inflated instead.
    uLongf length = static_cast<uLongf>(raw.size());
    size_t inflated = 0;
    // pread takes its own offset and leaves the descriptor's position alone, so threads can share
    // fd. A short read counts as a failure, and the || then keeps the inflating from running on
    // incomplete data.
    if (::pread(fd, coded.data(), coded.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(coded.size()) ||
        (d ? libdeflate_zlib_decompress(d, coded.data() + 4, size, raw.data(), raw.size(), &inflated) !=
                 LIBDEFLATE_SUCCESS
           : uncompress(raw.data(), &length, coded.data() + 4, static_cast<uLong>(size)) != Z_OK)) {
        ok = false;
        return 0;
    }
    return HixBenchSum(raw.data(), d ? inflated : length);
}

// One libdeflate decompressor for the time of a scope.
struct HixBenchDecompressor {
    libdeflate_decompressor* d;
    // With make false, d stays null, which HixBenchInflateTile takes as the sign to use zlib.
    // Freeing a null decompressor does nothing.
    explicit HixBenchDecompressor(bool make) : d(make ? libdeflate_alloc_decompressor() : nullptr) {}
    ~HixBenchDecompressor() { libdeflate_free_decompressor(d); }
    // A copy would free the same decompressor twice.
    HixBenchDecompressor(const HixBenchDecompressor&) = delete;
    HixBenchDecompressor& operator=(const HixBenchDecompressor&) = delete;
};

// Tiles along one side of tier t: 32, 16 and 8.
int HixBenchTilesOf(int t)
{
    return (kHixBenchSize >> t) / kHixBenchSide;
}

// ---- Open and read everything -----------------------------------------------------------------

enum HixBenchSide { kOurs, kGdal, kZlib, kLibdeflate };

// Zip is lossless, so its sums must match exactly. DCT decoders may round differently, so sums of
// 1000000 and 992000 still agree: they differ by 8000, and 10000 is allowed.
bool HixBenchAgree(int codec, unsigned long long a, unsigned long long b)
{
    if (codec != QlDataCodec::encDCT)
        return a == b;
    return std::fabs(double(a) - double(b)) <= 0.01 * double(std::max(a, b));
}

// Opening and closing the file belong to the timed work on every side. The checks of success and
// of the sums come after the loop.
void OpenReadAll(benchmark::State& state, HixBenchSide side)
{
    const int codec = static_cast<int>(state.range(0));
    const HixBenchFiles& f = HixBenchFilesOf(codec);
    if (f.hix.empty()) {
        state.SkipWithError("files not made");
        return;
    }
    unsigned long long total = 0;
    bool ok = true;
    // Declared outside the loop, so their memory is allocated once and reused for all tiles and
    // passes.
    std::vector<unsigned char> a, b;
    for (auto _ : state) {
        total = 0;
        if (side == kOurs) {
            QlHixDataSource source;
            ok = HixBenchOpen(source, f);
            if (!ok)
                break;
            const std::vector<QlDatasetRaster*> tiers = HixBenchTiers(source);
            // All tiles of a tier are read before the next tier, the same order as on the other
            // sides.
            for (int t = 0; t < static_cast<int>(tiers.size()); ++t)
                for (int r = 0; r < tiers[t]->GetRowBlockCount(); ++r)
                    for (int c = 0; c < tiers[t]->GetColBlockCount(); ++c)
                        total += HixBenchOursTile(tiers[t], r, c, ok);
            source.Close();
        } else if (side == kGdal) {
            GDALDatasetH dataset = GDALOpen(f.tif.c_str(), GA_ReadOnly);
            ok = dataset != nullptr;
            for (int t = 0; ok && t < kHixBenchTiers; ++t)
                for (int r = 0; r < HixBenchTilesOf(t); ++r)
                    for (int c = 0; c < HixBenchTilesOf(t); ++c)
                        total += HixBenchGdalTile(dataset, t, r, c, a, ok);
            if (dataset)
                GDALClose(dataset);
        } else {
            const HixBenchDecompressor inflater(side == kLibdeflate);
            const int fd = ::open(f.hix.c_str(), O_RDONLY | O_CLOEXEC);
            // A null decompressor would quietly turn the libdeflate run into a zlib one, so it
            // counts as a failure.
            ok = fd >= 0 && (side == kZlib || inflater.d);
            for (int t = 0; ok && t < kHixBenchTiers; ++t)
                for (int n = 0; n < HixBenchTilesOf(t) * HixBenchTilesOf(t); ++n)
                    total += HixBenchInflateTile(fd, f, t, n, inflater.d, a, b, ok);
            if (fd >= 0)
                ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    if (!ok) {
        state.SkipWithError("a tile could not be read");
        return;
    }
    // The object behind the const reference is a non-const static in HixBenchFilesOf, so writing
    // to it is allowed.
    HixBenchFiles& shared = const_cast<HixBenchFiles&>(f);
    // The provider's run stores the reference sum and the others compare with it. If it was
    // filtered out, the sum is 0 and the comparison is left out.
    if (side == kOurs)
        shared.sum = total;
    else if (shared.sum && !HixBenchAgree(codec, shared.sum, total))
        state.SkipWithError("the sums differ");
    // 32 * 32, 16 * 16 and 8 * 8 tiles.
    state.counters["tiles"] = 1024 + 256 + 64;
}

// ---- Random tiles from 8 threads ----------------------------------------------------------------

struct HixBenchPick {
    int tier, row, col;
};

// The seed depends only on the thread number, so each side reads the same tiles in the same order
// and the sums can be compared. A tile may be picked more than once. Tiers are equally likely, so
// a single tile of the small tier 2 comes up more often than one of tier 0.
std::vector<HixBenchPick> HixBenchPicks(int thread)
{
    std::mt19937 random(1234u + static_cast<unsigned>(thread));
    std::vector<HixBenchPick> picks;
    for (int i = 0; i < kHixBenchPicks; ++i) {
        const int t = static_cast<int>(random() % kHixBenchTiers);
        const int n = HixBenchTilesOf(t);
        picks.push_back({t, static_cast<int>(random() % n), static_cast<int>(random() % n)});
    }
    return picks;
}

// The picks are made before the loop. Opening the files and starting and joining the threads are
// timed with the reads.
void RandomTiles(benchmark::State& state, HixBenchSide side)
{
    const int codec = static_cast<int>(state.range(0));
    const HixBenchFiles& f = HixBenchFilesOf(codec);
    if (f.hix.empty()) {
        state.SkipWithError("files not made");
        return;
    }
    std::vector<std::vector<HixBenchPick>> picks;
    for (int k = 0; k < kHixBenchThreads; ++k)
        picks.push_back(HixBenchPicks(k));
    std::atomic<unsigned long long> total(0);
    std::atomic<bool> ok(true);
    for (auto _ : state) {
        total = 0;
        QlHixDataSource source;
        std::vector<QlDatasetRaster*> tiers;
        if (side == kOurs) {
            if (!HixBenchOpen(source, f)) {
                ok = false;
                break;
            }
            tiers = HixBenchTiers(source);
        }
        const bool plain = side == kZlib || side == kLibdeflate;
        // One descriptor serves all the threads of the plain sides.
        const int fd = plain ? ::open(f.hix.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (plain && fd < 0) {
            ok = false;
            break;
        }
        std::vector<std::thread> threads;
        for (int k = 0; k < kHixBenchThreads; ++k)
            threads.emplace_back([&, k] {
                // Each thread keeps its own result and sum and touches the atomics only at its
                // end, so the threads do not contend for them at every tile.
                bool good = true;
                unsigned long long s = 0;
                std::vector<unsigned char> a, b;
                // A libdeflate decompressor must not be used by two threads at once, so each
                // thread has its own.
                const HixBenchDecompressor inflater(side == kLibdeflate);
                // A GDAL dataset handle must not be used by several threads at the same time
                // either.
                GDALDatasetH dataset = side == kGdal ? GDALOpen(f.tif.c_str(), GA_ReadOnly) : nullptr;
                for (const HixBenchPick& p : picks[static_cast<size_t>(k)]) {
                    if (side == kOurs)
                        s += HixBenchOursTile(tiers[static_cast<size_t>(p.tier)], p.row, p.col, good);
                    else if (side == kGdal)
                        s += dataset ? HixBenchGdalTile(dataset, p.tier, p.row, p.col, a, good) : (good = false, 0);
                    else if (side == kLibdeflate && !inflater.d)
                        good = false;
                    else
                        s += HixBenchInflateTile(fd, f, p.tier, p.row * HixBenchTilesOf(p.tier) + p.col, inflater.d,
                                                 a, b, good);
                }
                if (side == kOurs)
                    for (QlDatasetRaster* tier : tiers)
                        tier->ReleaseAllBlock();
                if (dataset)
                    GDALClose(dataset);
                total += s;
                // Threads only ever write false here, so one failed thread fails the benchmark
                // whatever the order in which they end.
                if (!good)
                    ok = false;
            });
        // The joins must come before the descriptor and the source are closed, as the threads read
        // through both.
        for (std::thread& thread : threads)
            thread.join();
        if (fd >= 0)
            ::close(fd);
        source.Close();
    }
    if (!ok) {
        state.SkipWithError("a tile could not be read");
        return;
    }
    // Kept apart from HixBenchFiles::sum, since the picked tiles add up to another total than the
    // full read.
    static unsigned long long oursSum[12];
    if (side == kOurs)
        oursSum[codec] = total;
    else if (oursSum[codec] && !HixBenchAgree(codec, oursSum[codec], total))
        state.SkipWithError("the sums differ");
}

// Real time is used because the reads of RandomTiles run in worker threads, whose CPU time the
// main thread's clock does not count.
void HixBenchCodecs(benchmark::internal::Benchmark* b)
{
    b->Arg(QlDataCodec::encZip)->Arg(QlDataCodec::encDCT)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->MinTime(2.0);
}

// The plain inflating sides can decode only zip tiles, so DCT is left out.
void HixBenchZip(benchmark::internal::Benchmark* b)
{
    b->Arg(QlDataCodec::encZip)->Unit(benchmark::kMillisecond)->UseRealTime();
    b->MinTime(2.0);
}

}  // namespace

// Benchmarks run in the order of registration, so the provider comes first in each group and its
// sum is there for the others to check against.
BENCHMARK_CAPTURE(OpenReadAll, Ours, kOurs)->Apply(HixBenchCodecs);
BENCHMARK_CAPTURE(OpenReadAll, Gdal, kGdal)->Apply(HixBenchCodecs);
BENCHMARK_CAPTURE(OpenReadAll, Zlib, kZlib)->Apply(HixBenchZip);
BENCHMARK_CAPTURE(OpenReadAll, Libdeflate, kLibdeflate)->Apply(HixBenchZip);
BENCHMARK_CAPTURE(RandomTiles, Ours, kOurs)->Apply(HixBenchCodecs);
BENCHMARK_CAPTURE(RandomTiles, Gdal, kGdal)->Apply(HixBenchCodecs);
BENCHMARK_CAPTURE(RandomTiles, Zlib, kZlib)->Apply(HixBenchZip);
BENCHMARK_CAPTURE(RandomTiles, Libdeflate, kLibdeflate)->Apply(HixBenchZip);

QL_BENCH_RATIO_MAIN();

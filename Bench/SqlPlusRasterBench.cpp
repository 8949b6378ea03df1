// The SQL Server provider's raster dataset on PostgreSQL, in one run with
// its anchors, over one zip-coded 24-bit image of n × n pixels in blocks of
// 256 (made once):
// - Cache: every block row through CacheByBlock (fetched and decoded)
//   beside libpq fetching the same block rows as binary results and
//   inflating each block with the same inflater (libdeflate) into a block
//   buffer, so that both sides do the same work.
// - Pyramid: BuildPyramid (every tier down to below 65 pixels) beside
//   GDALBuildOverviews "AVERAGE" with the same number of levels on the same
//   pixels in a GeoTIFF tiled 256 × 256 (zlib), the overviews cleared
//   between runs on both sides. Both sides deflate at zlib level 8, the
//   level of the stored form's zip blocks (GDAL's default is 6): the TIFF's
//   ZLEVEL and its overviews' ZLEVEL_OVERVIEW.
#include "BenchRatio.h"

#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetRaster.h"
#include "ODBCEngine/QlODBCDatasource.h"

#define QL_PG_TEST_NO_GTEST
#include "PgTestServer.h"

#include <gdal.h>
#include <gdal_priv.h>
#include <libdeflate.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// The provider and the plain libpq connection both open this database, so Cache_Libpq reads the
// very rows the provider stored.
const char kRasterBenchDb[] = "sqlplus_raster_bench";

// State that all four benchmarks share through RasterBench(). An empty reason means that the
// set-up succeeded; RasterBenchImage gives nothing while it holds text. The map's raster pointers
// are not deleted here, and the provider's store goes before the libpq connection is finished.
struct RasterBenchServer {
    std::string reason;
    std::unique_ptr<QlDataSource> store;
    PGconn* pg = nullptr;
    std::map<int, QlDatasetRaster*> rasters;
    ~RasterBenchServer()
    {
        store.reset();
        if (pg)
            PQfinish(pg);
    }
};

// The pixel (x, y) of the image: smooth ramps with some texture.
unsigned int RasterBenchPixel(int x, int y)
{
    // Red lies in the low byte, then green, then blue. Pixel (10, 5) has r = 3 + 50 % 7 = 4, g = 2
    // + 15 % 5 = 2 and b = 15 / 4 = 3, packed as 0x030204. x * y is an int product, which a side
    // above 46341 would overflow.
    const unsigned r = (x / 3 + (x * y) % 7) & 0xFF, g = (y / 2 + (x ^ y) % 5) & 0xFF, b = ((x + y) / 4) & 0xFF;
    return r | (g << 8) | (b << 16);
}

RasterBenchServer& RasterBench()
{
    static RasterBenchServer s;
    static bool tried = false;
    if (tried)
        return s;
    // Set before the work starts, so a set-up that fails is not tried again: later calls get the
    // same object with the same reason.
    tried = true;
    GDALAllRegister();
    GDALSetCacheMax64(256ll * 1024 * 1024);
    // Makes the TIFF side deflate with zlib even where GDAL is built with libdeflate. The option
    // holds for the whole process, so it is set before the first GeoTIFF is created.
    CPLSetConfigOption("GDAL_TIFF_DEFLATE_SUBCODEC", "ZLIB");
    CPLSetConfigOption("ZLEVEL_OVERVIEW", "8");
    if (!PgTestServer::Available()) {
        s.reason = "no server: " + PgTestServer::Reason();
        return s;
    }
    PgTestServer::CreateDatabase(kRasterBenchDb);
    s.store.reset(QlDataSourceManager::CreateDataSource(16));
    if (!s.store) {
        s.reason = "no SQL Server plug-in";
        return s;
    }
    // A reference, so the settings below go into the store's own connection data; they have to be
    // there before Create() uses them.
    QlDsConnection& c = s.store->GetConnectionInfo();
    c.m_strDriver = PgTestServer::Driver();
    c.m_strServer = PgTestServer::Folder().c_str();
    c.m_strDatabase = kRasterBenchDb;
    c.m_strUser = "postgres";
    c.m_bAutoConnect = true;
    if (!s.store->Create()) {
        s.reason = "no store";
        return s;
    }
    const std::string info = "host=" + PgTestServer::Folder() + " dbname=" + kRasterBenchDb + " user=postgres";
    // libpq hands back a connection object even when connecting fails. It stays in s.pg for its
    // error text, and the destructor finishes it in either case.
    s.pg = PQconnectdb(info.c_str());
    if (PQstatus(s.pg) != CONNECTION_OK)
        s.reason = PQerrorMessage(s.pg);
    return s;
}

std::string RasterBenchTiff(int n) { return "/tmp/ql_sqlplus_raster_bench_" + std::to_string(n) + ".tif"; }

int RasterBenchLevels(int n)
{
    // Counts the halvings until the side falls below 65. 2048 gives 5 levels, the last 64 pixels
    // wide; 10000 gives 8, the last 39 wide, as odd sides round down.
    int levels = 0;
    for (int w = n; w >= 65; w /= 2)
        ++levels;
    return levels;
}

// The image of side n in the store and as a GeoTIFF, made once.
QlDatasetRaster* RasterBenchImage(int n)
{
    RasterBenchServer& s = RasterBench();
    if (!s.reason.empty())
        return nullptr;
    // Only an image that was written completely gets into the map; after a failure the next call
    // for the same n starts building again.
    if (s.rasters.count(n))
        return s.rasters[n];
    QlDatasetRasterInfo info;
    // Cache_Libpq puts the same name, such as Bench2048, into its SQL as the table, so the two
    // have to change together.
    info.m_strName = ("Bench" + std::to_string(n)).c_str();
    info.m_nType = QlDataset::Image;
    info.m_nPixelFormat = IPF_RGB;
    info.m_nWidth = info.m_nHeight = n;
    info.m_nBlockSize = QlDatasetRasterInfo::IBS_256;
    info.m_nCodecType = QlDataCodec::encZip;
    // Left, top, right, bottom: one map unit per pixel, with y growing upwards.
    info.m_bounds = QlRect2D(0, n, n, 0);
    QlDatasetRaster* r = s.store->CreateDatasetRaster(info);
    if (!r)
        return nullptr;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    options = CSLSetNameValue(options, "INTERLEAVE", "PIXEL");
    options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
    options = CSLSetNameValue(options, "ZLEVEL", "8");
    options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
    GDALDatasetH tiff = GDALCreate(driver, RasterBenchTiff(n).c_str(), n, n, 3, GDT_Byte, options);
    CSLDestroy(options);
    if (!tiff)
        return nullptr;
    // One image row as R, G, B byte triples, which is the layout that the spacings given to
    // GDALDatasetRasterIO below describe.
    std::vector<unsigned char> row(3 * static_cast<size_t>(n));
    bool ok = true;
    for (int y = 0; y < n && ok; ++y) {
        for (int x = 0; x < n; ++x) {
            const unsigned int p = RasterBenchPixel(x, y);
            r->SetPixel(x, y, p);
            row[3 * size_t(x)] = p & 0xFF;
            row[3 * size_t(x) + 1] = (p >> 8) & 0xFF;
            row[3 * size_t(x) + 2] = (p >> 16) & 0xFF;
        }
        // Lets the blocks go once their 256 rows are complete, so that only one block row is held
        // at a time: 40 blocks at n = 10000. That image has 39 full block rows and 16 rows more,
        // which the call after the loop releases.
        if (y % 256 == 255)
            r->ReleaseAllBlock();
        // The last three numbers are the steps in bytes from pixel to pixel (3), line to line (3 *
        // n) and band to band (1). A failed write ends the loop through ok, and the image is then
        // not kept.
        ok = GDALDatasetRasterIO(tiff, GF_Write, 0, y, n, 1, row.data(), n, 1, GDT_Byte, 3, nullptr, 3, 3 * n, 1) ==
             CE_None;
    }
    // Closing writes out what GDAL still holds in its cache; Pyramid_Gdal later opens the file
    // anew by its path.
    GDALClose(tiff);
    r->ReleaseAllBlock();
    r->SaveInfo();
    if (!ok)
        return nullptr;
    s.rasters[n] = r;
    return r;
}

void Cache_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlDatasetRaster* r = RasterBenchImage(n);
    if (!r) {
        state.SkipWithError(("no data: " + RasterBench().reason).c_str());
        return;
    }
    size_t blocks = 0;
    for (auto _ : state) {
        // Starts again in each pass, so the check after the loop sees the count of the last pass
        // and not a sum over passes.
        blocks = 0;
        for (int row = 0; row < r->GetRowBlockCount(); ++row) {
            // The column comes first here, while GetBlockAt below takes the row first.
            r->CacheByBlock(0, row, r->GetColBlockCount(), 1);
            for (int col = 0; col < r->GetColBlockCount(); ++col) {
                QlImgBlock* b = nullptr;
                // Adds 1 only for a block that was found and has data; b is not touched when
                // GetBlockAt fails.
                blocks += r->GetBlockAt(row, col, b) && b->GetBlockData();
            }
        }
        // Inside the timing on purpose of the loop: without it the next pass would find its blocks
        // in memory and fetch nothing.
        r->ReleaseAllBlock();
    }
    if (blocks != size_t(r->GetRowBlockCount()) * size_t(r->GetColBlockCount()))
        state.SkipWithError("blocks missing");
    // The cached pixels are the image's: a few of every block row's blocks.
    for (int row = 0; row < r->GetRowBlockCount(); ++row) {
        r->CacheByBlock(0, row, r->GetColBlockCount(), 1);
        for (int col = 0; col < r->GetColBlockCount(); ++col) {
            // Moves the sample about within the blocks: row 2, column 3 gives x = 768 + 107 = 875
            // and y = 512 + 3 = 515. The clamp to n - 1 matters for the last blocks, which at n =
            // 10000 hold only 16 image columns or rows.
            const int x = std::min(n - 1, col * 256 + (row * 37 + col * 11) % 256), y = std::min(n - 1, row * 256 + col % 256);
            if (r->GetPixel(x, y) != RasterBenchPixel(x, y)) {
                state.SkipWithError("pixels differ");
                // The break leaves only the inner loop; this ends the outer one too.
                row = r->GetRowBlockCount();
                break;
            }
        }
    }
    r->ReleaseAllBlock();
    state.counters["blocks"] = double(blocks);
}

void Cache_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0));
    // Needed for the block counts, and to make sure that the table is filled and the libpq
    // connection is open.
    QlDatasetRaster* r = RasterBenchImage(n);
    if (!r) {
        state.SkipWithError(("no data: " + RasterBench().reason).c_str());
        return;
    }
    PGconn* pg = RasterBench().pg;
    const std::string sql = "select VnRow,VnColumn,VnSize,VnRaster from Bench" + std::to_string(n) +
                            " where VnRow between $1 and $1 and VnColumn between 0 and $2";
    size_t blocks = 0, bytes = 0, inflated = 0;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::vector<unsigned char> block(4u * 256u * 256u);
    for (auto _ : state) {
        blocks = bytes = inflated = 0;
        for (int row = 0; row < r->GetRowBlockCount(); ++row) {
            const std::string a = std::to_string(row), b = std::to_string(r->GetColBlockCount() - 1);
            const char* values[2] = {a.c_str(), b.c_str()};
            // The parameters go as text with their types left to the server. The final 1 asks for
            // binary results, so VnRaster arrives as raw bytes that can be inflated without
            // decoding.
            PGresult* res = PQexecParams(pg, sql.c_str(), 2, nullptr, values, nullptr, nullptr, 1);
            // A failed query adds no blocks, so the check after the loop reports it. PQclear frees
            // the result in both cases.
            if (PQresultStatus(res) == PGRES_TUPLES_OK)
                for (int i = 0; i < PQntuples(res); ++i) {
                    const size_t length = size_t(PQgetlength(res, i, 3));
                    size_t out = 0;
                    if (length && libdeflate_zlib_decompress(inflater, PQgetvalue(res, i, 3), length, block.data(),
                                                             block.size(), &out) == LIBDEFLATE_SUCCESS)
                        inflated += out;
                    bytes += length;
                    ++blocks;
                }
            PQclear(res);
        }
    }
    libdeflate_free_decompressor(inflater);
    // Every block must inflate to a full 256 × 256 × 3 = 196608 bytes, those at the image's edge
    // included; a block that is empty or does not inflate is counted but leaves the byte sum
    // short.
    if (blocks != size_t(r->GetRowBlockCount()) * size_t(r->GetColBlockCount()) ||
        inflated != blocks * 3u * 256u * 256u)
        state.SkipWithError("blocks missing");
    state.counters["blocks"] = double(blocks);
    state.counters["MB"] = double(bytes) / 1e6;
}

void Pyramid_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlDatasetRaster* r = RasterBenchImage(n);
    if (!r) {
        state.SkipWithError(("no data: " + RasterBench().reason).c_str());
        return;
    }
    int levels = 0;
    for (auto _ : state) {
        if (!r->BuildPyramid(1)) {
            state.SkipWithError("no pyramid");
            return;
        }
        // Removing the tiers is not timed, but it has to happen so that the next pass builds from
        // nothing. The tiers are counted first, while they still exist.
        state.PauseTiming();
        levels = r->GetPyramidDatasets().GetSize();
        r->RemovePyramids();
        state.ResumeTiming();
    }
    // A different number of tiers would mean that the two sides had not done the same work.
    if (levels != RasterBenchLevels(n))
        state.SkipWithError("levels differ");
    state.counters["levels"] = levels;
}

void Pyramid_Gdal(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!RasterBenchImage(n)) {
        state.SkipWithError(("no data: " + RasterBench().reason).c_str());
        return;
    }
    const int levels = RasterBenchLevels(n);
    // The reduction factors GDAL expects: 2, 4, 8, 16 and 32 for the 5 levels of n = 2048.
    std::vector<int> factors;
    for (int k = 1; k <= levels; ++k)
        factors.push_back(1 << k);
    for (auto _ : state) {
        // Opened for update, GDAL puts the overviews into the TIFF itself and not into a separate
        // .ovr file.
        GDALDatasetH tiff = GDALOpen(RasterBenchTiff(n).c_str(), GA_Update);
        if (!tiff || GDALBuildOverviews(tiff, "AVERAGE", levels, factors.data(), 0, nullptr, nullptr, nullptr) !=
                         CE_None) {
            state.SkipWithError("no overviews");
            return;
        }
        // Closed within the timing, so that writing out the overviews still in GDAL's cache counts
        // as part of the build.
        GDALClose(tiff);
        state.PauseTiming();
        tiff = GDALOpen(RasterBenchTiff(n).c_str(), GA_Update);
        // No levels together with "NONE" tells GDAL to delete the overviews there are.
        GDALBuildOverviews(tiff, "NONE", 0, nullptr, 0, nullptr, nullptr, nullptr);
        GDALClose(tiff);
        state.ResumeTiming();
    }
    state.counters["levels"] = levels;
}

}  // namespace

// The first benchmark to ask for a size builds its image ahead of its timing loop, so the build is
// not in the measured time.
BENCHMARK(Cache_Ours)->Name("Cache/Ours")->Arg(2048)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Cache_Libpq)->Name("Cache/Libpq")->Arg(2048)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Pyramid_Ours)->Name("Pyramid/Ours")->Arg(2048)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Pyramid_Gdal)->Name("Pyramid/Gdal")->Arg(2048)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

QL_BENCH_RATIO_MAIN()

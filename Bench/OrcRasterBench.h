// OrcEngineBench's raster rows: a 4096 × 4096 24-bit image of 256-pixel
// blocks written block by block and read back, JPEG (8) and zip (11). Ours:
// the Oracle raster dataset's own path: the blocks put into the calling
// thread's cache as the pixel operations leave them (not timed) and written
// by the release (encoded side by side, one delete and one array insert,
// one commit), then read by one CacheByBlock (one query, each block
// decoded) and released. libpq: the same blocks encoded
// by the same codec, stored as bytea rows by pipelined PQexecPrepared
// updates in one transaction, then read by one binary query and decoded
// one at a time. Both add up the decoded bytes, which must agree.
//
// Included by OrcEngineBench.cpp after its server and data source.
#pragma once

#include "Geometry/QlDataCodec.h"
#include "OrcEngine/QlOrcDatasetRaster.h"

#include <cstdlib>
#include <malloc.h>

namespace {

const int kOrcRasterSide = 4096;
const int kOrcRasterBlock = 256;

// The raster with its calling thread's cache in reach.
class OrcBenchRaster : public Qel::QlOrcDatasetRaster {
public:
    bool Put(Qel::QlImgBlock* block)
    {
        return SetBlockByPos(block->GetRow() * GetColBlockCount() + block->GetColumn(), block) != 0;
    }
    // The decoded bytes of the calling thread's blocks, added.
    long long Sum()
    {
        long long sum = 0;
        Qel::QlImgBlocks* blocks = m_blocks.GetAllBlocks();
        for (int i = 0; blocks && i < blocks->GetSize(); ++i)
            if (const Qel::QlImgBlock* b = (*blocks)[i])
                for (int k = 0; k < b->GetByteSize(); k += 61)
                    sum += b->GetBlockData()[k];
        return sum;
    }
};

// A block of the image: a gradient with a little noise, as a photograph.
Qel::QlImgBlock* OrcRasterBlock(int row, int column)
{
    auto* block = new Qel::QlImgBlock;
    block->Create(Qel::IPF_RGB, row, column, row * kOrcRasterBlock, column * kOrcRasterBlock, kOrcRasterBlock,
                  kOrcRasterBlock, Qel::QlSize(kOrcRasterBlock, kOrcRasterBlock), nullptr, 0, 3 * kOrcRasterBlock);
    block->SetByteSize(3 * kOrcRasterBlock * kOrcRasterBlock);
    unsigned char* p = block->GetBlockData();
    unsigned int seed = static_cast<unsigned int>(row * 977 + column * 31 + 1);
    for (int y = 0; y < kOrcRasterBlock; ++y)
        for (int x = 0; x < kOrcRasterBlock; ++x, p += 3) {
            seed = seed * 1103515245u + 12345u;
            const int gx = column * kOrcRasterBlock + x, gy = row * kOrcRasterBlock + y;
            const int noise = static_cast<int>((seed >> 16) & 15);
            p[0] = static_cast<unsigned char>((gx / 16 + noise) & 0xFF);
            p[1] = static_cast<unsigned char>((gy / 16 + noise) & 0xFF);
            p[2] = static_cast<unsigned char>(((gx + gy) / 32 + noise) & 0xFF);
        }
    block->SetModifiedFlag(1);
    return block;
}

// Each side stores its rows on a connection of its own, opened for them:
// neither backend has written the staging of the other rows (one that had
// mapped every shared buffer while inserting 10^6 rows would take none of
// the page faults the other takes on the buffers the blocks fill).
struct OrcRasterStore {
    bool ok = false;
    std::string reason;
    Qel::QlOrcDataSource source;
    PGconn* pg = nullptr;
    OrcBenchRaster* rasters[2] = {nullptr, nullptr};  // JPEG, zip
    std::vector<std::unique_ptr<Qel::QlImgBlock>> blocks;
    ~OrcRasterStore() { PQfinish(pg); }
};

int OrcRasterCodecSlot(int codec) { return codec == Qel::QlDataCodec::encDCT ? 0 : 1; }

OrcRasterStore& OrcRaster()
{
    static OrcRasterStore r;
    if (r.ok || !r.reason.empty())
        return r;
    OrcWalkStore& w = OrcWalk();
    OrcBenchServer& s = OrcServer();
    if (!w.ok) {
        r.reason = w.reason;
        return r;
    }
    // Freed blocks stay with the process for the next pass, as in a
    // server that has run a while (both sides): this machine's page faults
    // would otherwise weigh more than the storage.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    Qel::QlDsConnection& c = r.source.GetConnectionInfo();
    c.m_strServer = ("host=" + PgTestServer::Folder() + " dbname=" + kOrcBenchDb).c_str();
    c.m_strUser = "orcbench";
    c.m_bAutoConnect = true;
    r.pg = PQconnectdb(("host=" + PgTestServer::Folder() + " dbname=" + kOrcBenchDb + " user=postgres").c_str());
    if (!r.source.Open() || PQstatus(r.pg) != CONNECTION_OK) {
        r.reason = "no connection for the raster rows";
        return r;
    }
    const int n = kOrcRasterSide / kOrcRasterBlock;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
            r.blocks.emplace_back(OrcRasterBlock(row, column));
    for (int codec : {Qel::QlDataCodec::encDCT, Qel::QlDataCodec::encZip}) {
        Qel::QlDatasetRasterInfo info;
        info.m_strName = codec == Qel::QlDataCodec::encDCT ? "RasterJpeg" : "RasterZip";
        info.m_nType = Qel::QlDataset::Image;
        info.m_nPixelFormat = Qel::IPF_RGB;
        info.m_nWidth = info.m_nHeight = kOrcRasterSide;
        info.m_nBlockSize = Qel::QlDatasetRasterInfo::IBS_256;
        info.m_nCodecType = static_cast<Qel::QlDataCodec::CodecType>(codec);
        info.m_bounds = Qel::QlRect2D(0, kOrcRasterSide, kOrcRasterSide, 0);
        auto* raster = new OrcBenchRaster;  // kept for the run
        raster->SetDataSource(&r.source);
        if (!raster->Create(info)) {
            r.reason = "no raster dataset";
            return r;
        }
        r.rasters[OrcRasterCodecSlot(codec)] = raster;
        // libpq's table of the same rows
        const std::string table = codec == Qel::QlDataCodec::encDCT ? "theirs_jpeg" : "theirs_zip";
        if (!OrcBenchExec(s.pg, "create table orcbench." + table + "(vnrow int, vncolumn int, vnsize int, vnraster "
                                                                   "bytea)") ||
            !OrcBenchExec(s.pg, "insert into orcbench." + table + " select r, c, 256 * 65536 + 256, null from "
                                "generate_series(0, 15) r, generate_series(0, 15) c") ||
            !OrcBenchExec(s.pg, "create index on orcbench." + table + "(vnrow, vncolumn)") ||
            !OrcBenchExec(s.pg, "vacuum analyze orcbench." + table)) {
            r.reason = PQerrorMessage(s.pg);
            return r;
        }
        PGresult* prepared = PQprepare(r.pg, ("upd_" + table).c_str(),
                                       ("update orcbench." + table +
                                        " set vnsize = $1, vnraster = $2 where vncolumn = $3 and vnrow = $4")
                                           .c_str(),
                                       0, nullptr);
        const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        PQclear(prepared);
        if (!ready) {
            r.reason = PQerrorMessage(r.pg);
            return r;
        }
    }
    r.ok = true;
    return r;
}

// Ours: every block put into the cache (not timed: the pixel operations'
// part) and written by one release; then every block read by one
// CacheByBlock and released.
long long OursRasterStore(benchmark::State& state, OrcRasterStore& r, int codec)
{
    OrcBenchRaster* raster = r.rasters[OrcRasterCodecSlot(codec)];
    state.PauseTiming();
    for (const auto& block : r.blocks) {
        auto* copy = new Qel::QlImgBlock(*block);
        copy->SetModifiedFlag(1);
        if (!raster->Put(copy)) {
            delete copy;
            state.ResumeTiming();
            return -1;
        }
    }
    state.ResumeTiming();
    raster->ReleaseAllBlock();
    const int n = kOrcRasterSide / kOrcRasterBlock;
    if (!raster->CacheByBlock(0, 0, n - 1, n - 1))
        return -1;
    const long long sum = raster->Sum();
    raster->ReleaseAllBlock();
    return sum;
}

uint32_t OrcRasterNet(uint32_t v) { return htonl(v); }

// libpq: the same blocks encoded, updated pipelined in one transaction, then
// read by one binary query and decoded.
long long LibpqRasterStore(OrcRasterStore& r, PGconn* pg, int codec)
{
    const std::string table = codec == Qel::QlDataCodec::encDCT ? "theirs_jpeg" : "theirs_zip";
    const auto type = static_cast<Qel::QlDataCodec::CodecType>(codec);
    unsigned char* buffer = nullptr;
    unsigned int capacity = 0;
    if (!OrcBenchExec(pg, "begin") || PQenterPipelineMode(pg) != 1)
        return -1;
    bool ok = true;
    const std::string statement = "upd_" + table;
    for (const auto& block : r.blocks) {
        const int size = Qel::QlDataCodec::Encode(block.get(), Qel::IPF_RGB, buffer, capacity, -9999, type, 75);
        if (size <= 0) {
            ok = false;
            break;
        }
        const uint32_t word = OrcRasterNet(256u * 65536u + 256u), column = OrcRasterNet(block->GetColumn()),
                       row = OrcRasterNet(block->GetRow());
        const char* values[4] = {reinterpret_cast<const char*>(&word), reinterpret_cast<const char*>(buffer),
                                 reinterpret_cast<const char*>(&column), reinterpret_cast<const char*>(&row)};
        const int lengths[4] = {4, size, 4, 4};
        const int formats[4] = {1, 1, 1, 1};
        ok = PQsendQueryPrepared(pg, statement.c_str(), 4, values, lengths, formats, 0) == 1;
        if (!ok)
            break;
    }
    std::free(buffer);
    ok = PQpipelineSync(pg) == 1 && ok;
    ok = OrcBenchSyncResults(pg) && ok;
    ok = PQexitPipelineMode(pg) == 1 && ok;
    if (!OrcBenchExec(pg, "commit") || !ok)
        return -1;
    PGresult* res = PQexecParams(pg, ("select vnrow, vncolumn, vnraster from orcbench." + table).c_str(), 0, nullptr,
                                 nullptr, nullptr, nullptr, 1);
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        PQclear(res);
        return -1;
    }
    long long sum = 0;
    for (int i = 0; i < PQntuples(res); ++i) {
        Qel::QlImgBlock block;
        const int row = static_cast<int>(OrcBenchRead32(PQgetvalue(res, i, 0)));
        const int column = static_cast<int>(OrcBenchRead32(PQgetvalue(res, i, 1)));
        block.Create(Qel::IPF_RGB, row, column, row * kOrcRasterBlock, column * kOrcRasterBlock, kOrcRasterBlock,
                     kOrcRasterBlock, Qel::QlSize(kOrcRasterBlock, kOrcRasterBlock), nullptr, 0, 3 * kOrcRasterBlock);
        block.SetByteSize(3 * kOrcRasterBlock * kOrcRasterBlock);
        if (!Qel::QlDataCodec::Decode(&block, reinterpret_cast<const unsigned char*>(PQgetvalue(res, i, 2)),
                                      PQgetlength(res, i, 2), -9999, type)) {
            PQclear(res);
            return -1;
        }
        for (int k = 0; k < block.GetByteSize(); k += 61)
            sum += block.GetBlockData()[k];
    }
    PQclear(res);
    return sum;
}

template <bool Libpq>
void RasterStore(benchmark::State& state)
{
    OrcRasterStore& r = OrcRaster();
    if (!r.ok) {
        state.SkipWithError(r.reason.c_str());
        return;
    }
    const int codec = static_cast<int>(state.range(0));
    // Each side starts on a server that has written out what came before.
    PGconn* pg = OrcServer().pg;
    if (!OrcBenchExec(pg, "reset role") || !OrcBenchExec(pg, "checkpoint")) {
        state.SkipWithError(PQerrorMessage(pg));
        return;
    }
    static long long expected[2] = {-1, -1};
    long long& want = expected[OrcRasterCodecSlot(codec)];
    for (auto _ : state) {
        const long long got = Libpq ? LibpqRasterStore(r, r.pg, codec) : OursRasterStore(state, r, codec);
        if (got < 0 || (want >= 0 && got != want)) {
            state.SkipWithError("the blocks read back differ");
            return;
        }
        want = got;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(r.blocks.size()));
}

}  // namespace

// ---- Pyramids: BuildPyramid beside GDAL's "AVERAGE" overviews of a MEM
// dataset holding the same pixels, each byte of a pixel a band. Level 1 must
// agree within one step a channel (GDAL rounds the mean, the tiers cut it).

#include <gdal.h>

namespace {

struct OrcPyramidStore {
    bool ok = false;
    std::string reason;
    OrcBenchRaster* base = nullptr;
    GDALDatasetH mem = nullptr;
    std::vector<GDALDatasetH> levels;
    bool compared = false;
};

// A zip raster of the image's blocks in a data source, kept for the run;
// null with the reason.
OrcBenchRaster* OrcRasterFilled(Qel::QlOrcDataSource& source, const char* name, OrcRasterStore& r,
                                std::string& reason)
{
    Qel::QlDatasetRasterInfo info;
    info.m_strName = name;
    info.m_nType = Qel::QlDataset::Image;
    info.m_nPixelFormat = Qel::IPF_RGB;
    info.m_nWidth = info.m_nHeight = kOrcRasterSide;
    info.m_nBlockSize = Qel::QlDatasetRasterInfo::IBS_256;
    info.m_nCodecType = Qel::QlDataCodec::encZip;
    info.m_bounds = Qel::QlRect2D(0, kOrcRasterSide, kOrcRasterSide, 0);
    auto* raster = new OrcBenchRaster;
    raster->SetDataSource(&source);
    if (!raster->Create(info)) {
        reason = "no raster dataset";
        return nullptr;
    }
    for (const auto& block : r.blocks) {
        auto* copy = new Qel::QlImgBlock(*block);
        copy->SetModifiedFlag(1);
        if (!raster->Put(copy)) {
            delete copy;
            reason = "no block";
            return nullptr;
        }
    }
    raster->ReleaseAllBlock();
    return raster;
}

OrcPyramidStore& OrcPyramid()
{
    static OrcPyramidStore p;
    if (p.ok || !p.reason.empty())
        return p;
    OrcRasterStore& r = OrcRaster();
    OrcWalkStore& w = OrcWalk();
    if (!r.ok) {
        p.reason = r.reason;
        return p;
    }
    p.base = OrcRasterFilled(w.source, "PyramidBase", r, p.reason);
    if (!p.base)
        return p;
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("MEM");
    p.mem = GDALCreate(driver, "", kOrcRasterSide, kOrcRasterSide, 3, GDT_Byte, nullptr);
    for (const auto& size : Qel::QlOrcDatasetRaster::PyramidSizes(kOrcRasterSide, kOrcRasterSide))
        p.levels.push_back(GDALCreate(driver, "", size.first, size.second, 3, GDT_Byte, nullptr));
    if (!p.mem) {
        p.reason = "no MEM dataset";
        return p;
    }
    std::vector<unsigned char> band(static_cast<size_t>(kOrcRasterBlock) * kOrcRasterBlock);
    for (const auto& block : r.blocks)
        for (int k = 0; k < 3; ++k) {
            const unsigned char* data = block->GetBlockData();
            for (size_t i = 0; i < band.size(); ++i)
                band[i] = data[3 * i + static_cast<size_t>(k)];
            if (GDALRasterIO(GDALGetRasterBand(p.mem, k + 1), GF_Write, block->GetColumn() * kOrcRasterBlock,
                             block->GetRow() * kOrcRasterBlock, kOrcRasterBlock, kOrcRasterBlock, band.data(),
                             kOrcRasterBlock, kOrcRasterBlock, GDT_Byte, 0, 0) != CE_None) {
                p.reason = "no MEM pixels";
                return p;
            }
        }
    p.ok = true;
    return p;
}

bool GdalPyramid(OrcPyramidStore& p)
{
    for (int k = 1; k <= 3; ++k) {
        std::vector<GDALRasterBandH> bands;
        for (GDALDatasetH level : p.levels)
            bands.push_back(GDALGetRasterBand(level, k));
        if (GDALRegenerateOverviews(GDALGetRasterBand(p.mem, k), static_cast<int>(bands.size()), bands.data(),
                                    "AVERAGE", nullptr, nullptr) != CE_None)
            return false;
    }
    return true;
}

// The largest difference of a byte between the first tier and GDAL's first
// level; -1 when they cannot be read.
int OrcPyramidDifference(OrcPyramidStore& p)
{
    auto* tier = dynamic_cast<Qel::QlOrcDatasetRaster*>(p.base->GetPyramidDatasets()[0]);
    if (!tier || p.levels.empty())
        return -1;
    tier->Open();
    const int width = tier->GetWidth(), height = tier->GetHeight();
    std::vector<unsigned char> band(static_cast<size_t>(width) * height);
    int worst = 0;
    for (int k = 0; k < 3; ++k) {
        if (GDALRasterIO(GDALGetRasterBand(p.levels[0], k + 1), GF_Read, 0, 0, width, height, band.data(), width,
                         height, GDT_Byte, 0, 0) != CE_None)
            return -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                Qel::QlImgBlock* block = nullptr;
                if (!tier->GetBlockAt(y / kOrcRasterBlock, x / kOrcRasterBlock, block))
                    return -1;
                const unsigned char ours = block->GetBlockData()[(y % kOrcRasterBlock) * block->GetWidthBytes() +
                                                                 3 * (x % kOrcRasterBlock) + k];
                worst = std::max(worst, std::abs(ours - band[static_cast<size_t>(y) * width + x]));
            }
    }
    tier->ReleaseAllBlock();
    return worst;
}

template <bool Gdal>
void PyramidBuild(benchmark::State& state)
{
    OrcPyramidStore& p = OrcPyramid();
    if (!p.ok) {
        state.SkipWithError(p.reason.c_str());
        return;
    }
    for (auto _ : state) {
        if (Gdal) {
            if (!GdalPyramid(p)) {
                state.SkipWithError("GDAL built no overviews");
                return;
            }
            continue;
        }
        if (!p.base->BuildPyramid(0)) {
            state.SkipWithError("no pyramid");
            return;
        }
        state.PauseTiming();
        if (!p.compared) {
            GdalPyramid(p);
            const int worst = OrcPyramidDifference(p);
            if (worst < 0 || worst > 1) {
                state.SkipWithError("the first tier differs from GDAL's by more than one step");
                return;
            }
            p.compared = true;
        }
        p.base->RemovePyramids();
        state.ResumeTiming();
    }
}

}  // namespace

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

struct OrcRasterStore {
    bool ok = false;
    std::string reason;
    OrcBenchRaster* rasters[2] = {nullptr, nullptr};  // JPEG, zip
    std::vector<std::unique_ptr<Qel::QlImgBlock>> blocks;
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
        raster->SetDataSource(&w.source);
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
            !OrcBenchExec(s.pg, "create index on orcbench." + table + "(vnrow, vncolumn)")) {
            r.reason = PQerrorMessage(s.pg);
            return r;
        }
        PGresult* prepared = PQprepare(s.pg, ("upd_" + table).c_str(),
                                       ("update orcbench." + table +
                                        " set vnsize = $1, vnraster = $2 where vncolumn = $3 and vnrow = $4")
                                           .c_str(),
                                       0, nullptr);
        const bool ready = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        PQclear(prepared);
        if (!ready) {
            r.reason = PQerrorMessage(s.pg);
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
    for (;;) {
        PGresult* res = PQgetResult(pg);
        if (!res)
            continue;
        const ExecStatusType t = PQresultStatus(res);
        PQclear(res);
        if (t == PGRES_PIPELINE_SYNC)
            break;
        if (t != PGRES_COMMAND_OK)
            ok = false;
    }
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
        const long long got = Libpq ? LibpqRasterStore(r, OrcServer().pg, codec) : OursRasterStore(state, r, codec);
        if (got < 0 || (want >= 0 && got != want)) {
            state.SkipWithError("the blocks read back differ");
            return;
        }
        want = got;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(r.blocks.size()));
}

}  // namespace

// MemoryEngine::MemoryDatasetRaster: a raster dataset whose blocks live in
// memory, for the engine's tests and benchmarks.
//
// Each saved block is kept as the bytes EncodeBlock made of it with the
// dataset's codec and read back through DecodeBlock, so every codec path of
// the base runs; a block never saved loads fresh (the no-value for grids and
// DEMs, white otherwise). The cache is sparse unless a test asks for the
// dense mode, which takes effect when the dataset opens. Pyramid tiers are
// memory rasters without a data source that a test adds; the dataset owns
// them. Every call that the tests watch is counted, each saved block with
// the thread that saved it.
#pragma once

#include "Engine/QlDatasetRaster.h"

#include <map>
#include <memory>
#include <vector>

namespace MemoryEngine {

using namespace Qel;

class MemoryDataSource;

struct MemoryRasterCalls {
    int saveInfo = 0;
    int loadBlock = 0;
    int cacheByBlock = 0;
    int buildPyramid = 0;
    int saveBlockFailures = 0;
    // The last range asked of CacheByBlock: column, row, columns, rows.
    int lastCache[4] = {0, 0, 0, 0};
    // The linear index of each block saved, in order, and its thread.
    std::vector<int> savedBlocks;
    std::vector<unsigned> savedThreads;
};

class MemoryDatasetRaster : public QlDatasetRaster {
public:
    // A closed dataset of the data source (null for a tier) with the record.
    MemoryDatasetRaster(MemoryDataSource* dataSource, const QlDatasetRasterInfo& info, int id);
    ~MemoryDatasetRaster() override;

    // Checks the record (ValidateInfo); false for one the base refuses.
    bool Create();

    // ---- For the tests ------------------------------------------------------
    void SetDense(bool dense) { m_bDense = dense; }
    void SetFailOpen(bool fail) { m_bFailOpen = fail; }
    // What GetDateCreated and GetDateLastUpdated answer (null times until set).
    void SetDates(const QlTime& created, const QlTime& updated)
    {
        m_created = created;
        m_updated = updated;
    }
    // LoadBlock fails for the block of that linear index (-1: none).
    void SetFailLoadAt(int index) { m_nFailLoad = index; }
    // Blocks are made with rows this many bytes longer than the packed ones.
    void SetRowPadding(int bytes) { m_nRowPadding = bytes; }
    // A new tier of the record given (opened), owned by this dataset.
    MemoryDatasetRaster* AddTier(const QlDatasetRasterInfo& info);
    MemoryRasterCalls Calls();
    // Whether block index is stored, and its stored bytes.
    bool IsStored(int index);
    std::vector<unsigned char> StoredBytes(int index);
    QlImgBlocksManager& Cache() { return m_blocks; }
    using QlDatasetRaster::DecodeBlock;
    using QlDatasetRaster::EncodeBlock;
    using QlDatasetRaster::GetBlockByPos;
    using QlDatasetRaster::GetBlockCache;
    using QlDatasetRaster::SetBlockByPos;
    using QlDatasetRaster::ValidateInfo;

    // ---- QlDataset ----------------------------------------------------------
    unsigned char Open() override;
    void Close() override;
    QlTime GetDateLastUpdated() override { return m_updated; }
    QlTime GetDateCreated() override { return m_created; }
    QlString GetTableName() override { return m_info.m_strTableName; }
    unsigned char Rename(const QlString& name) override;
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return 1; }

    // ---- QlDatasetRaster ----------------------------------------------------
    // Loads the blocks of the range into the calling thread's cache; false
    // for a negative start or a count above the block counts.
    unsigned char CacheByBlock(int colStart, int rowStart, int colCount, int rowCount) override;
    // Counted; builds nothing.
    unsigned char BuildPyramid(unsigned char) override
    {
        ++m_calls.buildPyramid;
        return 0;
    }
    unsigned char RemovePyramids() override;
    QlImgBlock* LoadBlock(int row, int col) override;
    // Encodes and keeps a changed block, then merges its z range (the base).
    unsigned char SaveBlock(QlImgBlock* block) override;

private:
    QlTime m_created;
    QlTime m_updated;
    bool m_bDense = false;
    bool m_bFailOpen = false;
    int m_nFailLoad = -1;
    int m_nRowPadding = 0;
    MemoryRasterCalls m_calls;
    std::map<int, std::vector<unsigned char>> m_store;
    std::vector<std::unique_ptr<MemoryDatasetRaster>> m_tiers;
};

}  // namespace MemoryEngine

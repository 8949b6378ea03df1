/*
 * Keeps raster blocks as encoded bytes in a map and serves them back as decoded blocks. SaveBlock
 * encodes a changed block into m_store under its linear index, and LoadBlock looks the same index
 * up, decoding the bytes or filling a fresh block when there are none. CacheByBlock drops the
 * cached blocks and loads a range through LoadBlock. Loading needs an open dataset, so Open comes
 * first. The code here takes the dataset's mutex before it touches the store or the call counters.
 */
#include "MemoryDatasetRaster.h"

#include "Base/QlThread.h"
#include "MemoryDataSource.h"

#include <algorithm>
#include <climits>

namespace MemoryEngine {

MemoryDatasetRaster::MemoryDatasetRaster(MemoryDataSource* dataSource, const QlDatasetRasterInfo& info, int id)
{
    m_pDataSource = dataSource;
    m_nID = id;
    m_info = info;
}

MemoryDatasetRaster::~MemoryDatasetRaster()
{
    // A virtual call in a destructor stays in this class, so this Close runs while the store and
    // the tiers still exist.
    Close();
}

bool MemoryDatasetRaster::Create()
{
    return ValidateInfo() != 0;
}

MemoryDatasetRaster* MemoryDatasetRaster::AddTier(const QlDatasetRasterInfo& info)
{
    // A tier has no data source and the id -1. It is handed over only once it has been checked and
    // opened; on failure the unique_ptr frees it and neither list has changed.
    auto tier = std::make_unique<MemoryDatasetRaster>(nullptr, info, -1);
    if (!tier->Create() || !tier->Open())
        return nullptr;
    tier->SetParentDataset(this);
    // The base's list gets a plain pointer, while m_tiers owns the object.
    m_pyramidDatasets.Add(tier.get());
    m_tiers.push_back(std::move(tier));
    return m_tiers.back().get();
}

MemoryRasterCalls MemoryDatasetRaster::Calls()
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    return m_calls;
}

bool MemoryDatasetRaster::IsStored(int index)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    return m_store.count(index) != 0;
}

std::vector<unsigned char> MemoryDatasetRaster::StoredBytes(int index)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    auto found = m_store.find(index);
    return found == m_store.end() ? std::vector<unsigned char>() : found->second;
}

unsigned char MemoryDatasetRaster::Open()
{
    if (m_bOpen)
        return 1;
    if (m_bFailOpen)
        return 0;
    m_bOpen = 1;
    // The mode is read only here, so SetDense after Open has no effect until the dataset is closed
    // and opened again.
    if (m_bDense)
        m_blocks.SetDataset(this, 1);
    return 1;
}

void MemoryDatasetRaster::Close()
{
    if (!m_bOpen)
        return;
    ReleaseAllBlock();
    if (m_bModified)
        SaveInfo();
    m_bOpen = 0;
}

unsigned char MemoryDatasetRaster::Rename(const QlString& name)
{
    m_info.m_strName = name;
    m_info.m_strTableName = name;
    return 1;
}

unsigned char MemoryDatasetRaster::SaveInfo()
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    ++m_calls.saveInfo;
    m_bModified = 0;
    return 1;
}

unsigned char MemoryDatasetRaster::RemovePyramids()
{
    // The plain pointers go before the tiers they point to are destroyed, so the base's list does
    // not hold dangling ones.
    m_pyramidDatasets.RemoveAll();
    m_tiers.clear();
    return 1;
}

unsigned char MemoryDatasetRaster::CacheByBlock(int colStart, int rowStart, int colCount, int rowCount)
{
    {
        QlMutexLock guard(GetMutex());
        guard.lock();
        ++m_calls.cacheByBlock;
        const int range[4] = {colStart, rowStart, colCount, rowCount};
        std::copy(range, range + 4, m_calls.lastCache);
    }
    if (colStart < 0 || rowStart < 0 || colCount > GetColBlockCount() || rowCount > GetRowBlockCount())
        return 0;
    ReleaseAllBlock();
    for (int j = 0; j < rowCount; ++j)
        for (int i = 0; i < colCount; ++i) {
            const int row = rowStart + j, col = colStart + i;
            // LoadBlock returns null for a position outside the raster, which is then skipped. A
            // block the cache does not accept still belongs to this loop and is deleted.
            if (QlImgBlock* block = LoadBlock(row, col))
                if (!SetBlockByPos(row * GetColBlockCount() + col, block))
                    delete block;
        }
    return 1;
}

QlImgBlock* MemoryDatasetRaster::LoadBlock(int row, int col)
{
    if (!m_bOpen || row < 0 || col < 0 || row >= GetRowBlockCount() || col >= GetColBlockCount() ||
        row * GetColBlockCount() + col == m_nFailLoad)
        return nullptr;
    const int side = GetBlockSize();
    // Blocks at the right and bottom edges are only partly valid: with a width of 300 and a side
    // of 256, column 1 has 300 - 256 = 44 valid columns.
    const int validWidth = std::min(side, GetWidth() - col * side);
    const int validHeight = std::min(side, GetHeight() - row * side);
    const int rowBytes = GetBlockByteSize() / side + m_nRowPadding;
    auto* block = new QlImgBlock;
    block->Create(GetPixelFormat(), row, col, row * side, col * side, side, side, QlSize(validWidth, validHeight),
                  &m_info.m_colorset, 0, rowBytes);
    QlMutexLock guard(GetMutex());
    guard.lock();
    ++m_calls.loadBlock;
    auto found = m_store.find(row * GetColBlockCount() + col);
    bool loaded;
    if (found != m_store.end()) {
        loaded = DecodeBlock(block, found->second.data(), static_cast<int>(found->second.size()));
    } else {
        const bool grid = GetType() == Grid || GetType() == DEM;
        const double noValue = GetNoValue();
        // Converting a double outside the int range is undefined, so such a no-value is replaced
        // by 0.
        const int fill = noValue >= INT_MIN && noValue <= INT_MAX ? static_cast<int>(noValue) : 0;
        loaded = grid ? block->InitGrid(fill) : block->Init();
        // A fresh block counts as unchanged, so SaveBlock does not store it until something
        // modifies it.
        block->SetModifiedFlag(0);
    }
    if (!loaded) {
        delete block;
        return nullptr;
    }
    return block;
}

unsigned char MemoryDatasetRaster::SaveBlock(QlImgBlock* block)
{
    if (!block)
        return 0;
    if (!block->IsModified())
        return 1;
    QlMutexLock guard(GetMutex());
    guard.lock();
    const int n = EncodeBlock(block);
    if (n <= 0) {
        ++m_calls.saveBlockFailures;
        return 0;
    }
    // The same row-major index as in LoadBlock: with 4 block columns, row 2 and column 1 give 9.
    const int index = block->GetRow() * GetColBlockCount() + block->GetColumn();
    // The encoded bytes sit in the dataset's block cache, so they are copied out while the mutex
    // is still held.
    m_store[index].assign(GetBlockCache(), GetBlockCache() + n);
    block->SetModifiedFlag(0);
    m_calls.savedBlocks.push_back(index);
    m_calls.savedThreads.push_back(QlThread::GetCurrentThreadId());
    return QlDatasetRaster::SaveBlock(block);
}

}  // namespace MemoryEngine

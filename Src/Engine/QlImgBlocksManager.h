// QlImgBlocksManager: the block cache of a raster dataset, one block set per
// calling thread.
//
// A thread reads and writes only its own set, so the pixel operations of the
// dataset run without a lock; the lists of threads and sets are shared and
// changed under the cache's own lock, and each thread remembers where its set
// is so that finding it takes no lock either. Sparse mode keeps pairs of
// block index and block for the blocks loaded so far; dense mode gives every
// thread that uses the cache one slot per block of the image.
//
// Blocks handed to SetBlockAt pass to the cache when it answers true and stay
// valid until the same thread replaces or drops them or releases its set;
// ReleaseBlocks writes the thread's changed blocks back through the
// dataset's SaveBlock. Each thread releases its own set before the dataset
// goes: the destructor frees every set left, saves nothing (the provider
// part of the dataset is gone by then) and logs a warning for a set that
// still held changed blocks.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlMutex.h"
#include "Geometry/QlImgBlock.h"
#include "QlThreadBlocks.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class QlDatasetRaster;

class VRENGINE_API QlImgBlocksManager {
public:
    // No dataset (or the one given), sparse, no thread.
    QlImgBlocksManager();
    explicit QlImgBlocksManager(QlDatasetRaster* dataset);
    virtual ~QlImgBlocksManager();
    QlImgBlocksManager(const QlImgBlocksManager&) = delete;
    QlImgBlocksManager& operator=(const QlImgBlocksManager&) = delete;

    // Attaches the dataset (not owned) in a mode. Dense: the calling thread's
    // set is released and replaced by one slot per block of the dataset.
    // True.
    unsigned char SetDataset(QlDatasetRaster* dataset, unsigned char dense);
    QlDatasetRaster* GetDataset() const { return m_pDataset; }
    unsigned char IsDense() const { return m_bDense; }

    // The calling thread's block of a linear index, or null (not cached, no
    // set, an index outside a dense set).
    QlImgBlock* GetBlockAt(int index);
    // The same for block (row, col); without a dataset a log record and null.
    QlImgBlock* GetBlockAt(int row, int col);
    // Stores, replaces or (with null) drops the calling thread's block of an
    // index; a block stored again under its own index stays. False, the
    // block left to the caller, for an index outside a dense set (or a
    // dataset that gives no dense set).
    bool SetBlockAt(int index, QlImgBlock* block);
    // The same for block (row, col); without a dataset a log record and false.
    bool SetBlockAt(int row, int col, QlImgBlock* block);
    // The calling thread's block list, or null.
    QlImgBlocks* GetAllBlocks();
    // Saves the calling thread's changed blocks, frees its set and removes
    // its slot. True also for a thread without a slot.
    bool ReleaseBlocks();

    // How many threads hold a slot.
    int GetThreadCount() const;

private:
    // The calling thread's slot: its position, or -1; set receives its set.
    int FindSlot(QlThreadBlocks*& set) const;
    // The calling thread's set, looked up once per thread and remembered.
    QlThreadBlocks* CurrentSet();
    // Appends a slot for the calling thread (under the lock).
    void AddSlot(QlThreadBlocks* set);
    // A dense set of the dataset's block count; null when it has none.
    QlThreadBlocks* NewDenseSet() const;
    // The linear index of block (row, col), or -1 for a block outside the
    // dataset's grid.
    int LinearIndex(int row, int col) const;
    static void FreeBlock(QlImgBlock* block);

    QlDatasetRaster* m_pDataset;
    QlArray<int> m_threadIds;
    QlArray<QlThreadBlocks*> m_threadSets;
    unsigned char m_bDense;
    // Guards the two lists.
    mutable QlMutex m_lock;
    // Tells this cache from an earlier one at the same address.
    uint64_t m_nSerial;
};

}  // namespace Qel

// QlBlockManager: hands out and takes back the blocks of a storehouse.
//
// Blocks handed out since the last save are fresh: no saved tree uses them,
// so logical files may write them in place, and one released goes straight
// back to the free list. Every other block a logical file holds is copied on
// its first write, and one released is held back until the next save has
// completed, so the tree of the last save never points at a block that was
// written again since.
#pragma once

#include "QlBlockCache.h"

#include "Base/QlArray.h"
#include "VrCompoundFileApi.h"

#include <vector>

namespace Qel {

class QlFileDisk;

class VRCOMPOUNDFILE_API QlBlockManager {
public:
    QlBlockManager() = default;
    virtual ~QlBlockManager() = default;

    // count blocks into blocks: the last entries of the free list first, then
    // new numbers from the block counter (the disk file grows). False, with
    // blocks empty and nothing changed, when the disk file cannot grow.
    bool ApplyBlocks(int count, QlArray<int>& blocks);
    // Returns a block: a fresh one to the end of the free list, any other
    // held back until the next save has completed. False for a number
    // outside 0 .. counter - 1 or one that is free already.
    bool ReleaseBlock(int number);

    QlFileDisk* GetFileDisk() const { return m_disk; }
    int GetBlockSize() const { return m_blockSize; }
    int GetBlockCount() const { return m_counter; }
    // The free list as the next save writes it: the free blocks in release
    // order, then those released since the last save.
    void GetFreeBlocks(QlArray<int>& blocks) const;
    bool IsFree(int number) const;
    // Handed out since the last completed save (and not after a failed one).
    bool IsFresh(int number) const;
    // The blocks kept in memory for the logical files.
    const QlBlockCache& GetCache() const { return m_cache; }
    // Writes the unwritten bytes of the cache out; false, logged, when the
    // disk refuses (the bytes stay in memory for the next try).
    bool WriteOut();

private:
    friend class QlStorehouse;
    friend class QlFileLogical;

    void Attach(QlFileDisk* disk, int blockSize, int counter, const QlArray<int>& freeList);
    void Detach();
    // The save has completed: every held-back block becomes free.
    void SaveCompleted(const QlArray<int>& freeList);
    // Puts an unused block of ApplyBlocks back at the end of the free list.
    void GiveBack(int number);
    // A tree that may become the saved one (a prepared save) uses every
    // fresh block: none is fresh any more.
    void ForgetFresh();
    // Puts blocks back, held back until the next save (a save that failed);
    // no block stays fresh.
    void HoldBack(const QlArray<int>& blocks);

    QlFileDisk* m_disk = nullptr;
    QlBlockCache m_cache;
    QlArray<int> m_free;
    QlArray<int> m_heldBack;
    std::vector<unsigned char> m_isFree;  // per block below the counter
    std::vector<unsigned char> m_isFresh;  // likewise
    int m_counter = 0;
    int m_blockSize = 0;
};

}  // namespace Qel

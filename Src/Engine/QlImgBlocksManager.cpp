/*
 * Caches raster blocks separately for each calling thread. Two parallel lists under m_lock pair
 * thread numbers with block sets, and a small thread-local table remembers a thread's set under
 * the manager's serial number. A read asks that table first and searches the lists only on a miss;
 * a thread's set is made by SetBlockAt on its first store, or by SetDataset in dense mode. Code
 * that changes a slot must also call Remember, or the thread would go on using the old pointer.
 */
#include "QlImgBlocksManager.h"

#include "Base/QlLogFile.h"
#include "Base/QlThread.h"
#include "QlDatasetRaster.h"

#include <atomic>
#include <climits>

namespace Qel {

namespace {

const int kMsgNoDataset = 24469;
const int kMsgChangedBlocksDropped = 30184;

// Where the calling thread's set of a cache is: a few caches per thread,
// told apart by their serial numbers (0: an unused entry). Only the thread
// itself creates or removes its slot, so what it remembers stays true until
// it changes the slot itself or the cache goes.
struct SlotMemo {
    uint64_t serial = 0;
    QlThreadBlocks* set = nullptr;
};

const int kMemoCount = 4;
struct SlotMemos {
    SlotMemo memo[kMemoCount];
    int next = 0;
};
// Read on every pixel access: the static TLS model spares the look-up call
// of a shared library's thread-local data (68 bytes of static TLS).
thread_local SlotMemos t_memos __attribute__((tls_model("initial-exec")));

// Starts at 1 because serial 0 marks an unused table entry. Numbers are handed out by an atomic
// increment, so managers made on different threads get different ones.
std::atomic<uint64_t> g_nextSerial{1};

SlotMemo* FindMemo(uint64_t serial)
{
    for (SlotMemo& memo : t_memos.memo)
        if (memo.serial == serial)
            return &memo;
    return nullptr;
}

void Remember(uint64_t serial, QlThreadBlocks* set)
{
    SlotMemo* memo = FindMemo(serial);
    if (!memo) {
        // Entries are replaced in turn: with four caches remembered, a fifth takes entry 0. The
        // cache pushed out loses nothing but speed, as its next use finds the set again through
        // the lists.
        memo = &t_memos.memo[t_memos.next];
        t_memos.next = (t_memos.next + 1) % kMemoCount;
    }
    memo->serial = serial;
    memo->set = set;
}

void Forget(uint64_t serial)
{
    if (SlotMemo* memo = FindMemo(serial))
        *memo = SlotMemo();
}

int CurrentThreadId()
{
    return static_cast<int>(QlThread::GetCurrentThreadId());
}

}  // namespace

QlImgBlocksManager::QlImgBlocksManager() : QlImgBlocksManager(nullptr) {}

QlImgBlocksManager::QlImgBlocksManager(QlDatasetRaster* dataset)
    : m_pDataset(dataset), m_bDense(0), m_nSerial(g_nextSerial.fetch_add(1))
{
}

QlImgBlocksManager::~QlImgBlocksManager()
{
    for (int i = 0; i < m_threadSets.GetSize(); ++i) {
        QlThreadBlocks* set = m_threadSets[i];
        if (!set)
            continue;
        bool changed = false;
        for (QlImgBlock* block : set->m_blocks) {
            // The changed state must be read before FreeBlock, which empties and deletes the
            // block.
            if (block && block->IsModified())
                changed = true;
            FreeBlock(block);
        }
        if (changed)
            QL_LOG(LogWarning, kMsgChangedBlocksDropped);
        delete set;
    }
    // Only the destroying thread's entry can be cleared from here. Other threads may keep a stale
    // one, but its serial is not given to a later manager, so it is not matched again.
    Forget(m_nSerial);
}

void QlImgBlocksManager::FreeBlock(QlImgBlock* block)
{
    if (!block)
        return;
    block->Empty();
    delete block;
}

// The caller must hold m_lock, since another thread may be adding or removing entries. The
// position tells a missing slot (-1) from a slot whose set is null; the set alone cannot.
int QlImgBlocksManager::FindSlot(QlThreadBlocks*& set) const
{
    const int id = CurrentThreadId();
    for (int i = 0; i < m_threadIds.GetSize(); ++i)
        if (m_threadIds[i] == id) {
            set = m_threadSets[i];
            return i;
        }
    set = nullptr;
    return -1;
}

QlThreadBlocks* QlImgBlocksManager::CurrentSet()
{
    // A remembered null is an answer too: it means that this thread has no set, and the lists are
    // not searched again.
    if (const SlotMemo* memo = FindMemo(m_nSerial))
        return memo->set;
    QlThreadBlocks* set = nullptr;
    {
        QlMutexLock guard(m_lock);
        guard.lock();
        FindSlot(set);
    }
    Remember(m_nSerial, set);
    return set;
}

// Adds to both lists in the same step, because a thread number and its set are matched by
// position. The set may be null, which still reserves the slot.
void QlImgBlocksManager::AddSlot(QlThreadBlocks* set)
{
    m_threadIds.Add(CurrentThreadId());
    m_threadSets.Add(set);
    Remember(m_nSerial, set);
}

int QlImgBlocksManager::GetThreadCount() const
{
    QlMutexLock guard(m_lock);
    guard.lock();
    return m_threadIds.GetSize();
}

QlThreadBlocks* QlImgBlocksManager::NewDenseSet() const
{
    // The product is formed in 64 bits: 70000 by 70000 blocks make 4,900,000,000, which is above
    // INT_MAX and gives null instead of a wrapped count.
    const int64_t count = m_pDataset ? static_cast<int64_t>(m_pDataset->GetRowBlockCount()) *
                                           m_pDataset->GetColBlockCount()
                                     : 0;
    if (count <= 0 || count > INT_MAX)
        return nullptr;
    auto* set = new QlThreadBlocks;
    set->m_blocks.SetBlockSize(static_cast<int>(count));
    return set;
}

int QlImgBlocksManager::LinearIndex(int row, int col) const
{
    // Blocks are numbered row by row: with 50 block columns, row 2 and column 3 give 2 * 50 + 3 =
    // 103. The 64-bit sum lets a result that does not fit an int be turned into -1.
    const int64_t index = static_cast<int64_t>(row) * m_pDataset->GetColBlockCount() + col;
    return index < INT_MIN || index > INT_MAX ? -1 : static_cast<int>(index);
}

unsigned char QlImgBlocksManager::SetDataset(QlDatasetRaster* dataset, unsigned char dense)
{
    m_pDataset = dataset;
    m_bDense = dense ? 1 : 0;
    if (!m_bDense)
        return 1;
    ReleaseBlocks();
    // Null when the dataset reports no blocks. The thread still gets its slot and the answer is
    // still 1; a later SetBlockAt tries again to build the set.
    QlThreadBlocks* set = NewDenseSet();
    QlMutexLock guard(m_lock);
    guard.lock();
    QlThreadBlocks* old = nullptr;
    const int slot = FindSlot(old);
    if (slot >= 0) {
        // A slot left by a failed release: its set is null.
        m_threadSets[slot] = set;
        Remember(m_nSerial, set);
    } else {
        AddSlot(set);
    }
    return 1;
}

QlImgBlock* QlImgBlocksManager::GetBlockAt(int index)
{
    if (!m_pDataset)
        return nullptr;
    QlThreadBlocks* set = CurrentSet();
    if (!set)
        return nullptr;
    if (m_bDense) {
        if (index < 0 || index >= set->m_blocks.GetSize())
            return nullptr;
        return set->m_blocks.GetData()[index];
    }
    const int* indexes = set->m_indexes.GetData();
    const int n = set->m_indexes.GetSize();
    const int last = set->m_nLastHit;
    // Repeated reads of one block, as in a pixel loop, end here without a search. Removing pairs
    // can leave the remembered position past the end, hence the test against n; a position that
    // now holds another index just falls through to the search.
    if (last < n && indexes[last] == index)
        return set->m_blocks.GetData()[last];
    for (int i = 0; i < n; ++i)
        if (indexes[i] == index) {
            set->m_nLastHit = i;
            return set->m_blocks.GetData()[i];
        }
    return nullptr;
}

QlImgBlock* QlImgBlocksManager::GetBlockAt(int row, int col)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return nullptr;
    }
    return GetBlockAt(LinearIndex(row, col));
}

bool QlImgBlocksManager::SetBlockAt(int index, QlImgBlock* block)
{
    QlThreadBlocks* set = CurrentSet();
    if (!set) {
        // The calling thread's first block: a slot of its own, in either
        // mode; its blocks never go into another thread's set.
        QlMutexLock guard(m_lock);
        guard.lock();
        QlThreadBlocks* found = nullptr;
        // A slot may exist although the set is null, so it is looked up again and filled in place;
        // adding a second one would list the thread twice.
        const int slot = FindSlot(found);
        set = m_bDense ? NewDenseSet() : new QlThreadBlocks;
        if (!set)
            return false;
        // Checked before the set enters the lists, so a refused index leaves no new slot behind
        // and the new set can simply be deleted.
        if (m_bDense && (index < 0 || index >= set->m_blocks.GetSize())) {
            delete set;
            return false;
        }
        if (slot >= 0) {
            m_threadSets[slot] = set;
            Remember(m_nSerial, set);
        } else {
            AddSlot(set);
        }
    }
    if (m_bDense) {
        if (index < 0 || index >= set->m_blocks.GetSize())
            return false;
        QlImgBlock*& slot = set->m_blocks.GetData()[index];
        if (slot != block) {
            // The old block is freed only when the pointer differs; otherwise the cache would keep
            // a pointer to the block it had just deleted.
            FreeBlock(slot);
            slot = block;
        }
        return true;
    }
    for (int i = 0; i < set->m_indexes.GetSize(); ++i) {
        if (set->m_indexes[i] != index)
            continue;
        QlImgBlock*& held = set->m_blocks[i];
        if (held == block)
            return true;
        FreeBlock(held);
        if (block) {
            held = block;
        } else {
            // Index and block leave together, so that the positions in the two arrays still match.
            set->m_indexes.RemoveAt(i);
            set->m_blocks.RemoveAt(i);
        }
        return true;
    }
    set->m_indexes.Add(index);
    set->m_blocks.Add(block);
    return true;
}

bool QlImgBlocksManager::SetBlockAt(int row, int col, QlImgBlock* block)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    return SetBlockAt(LinearIndex(row, col), block);
}

// In dense mode a position in the list is the linear block index, and empty places are null; in
// sparse mode it only matches the position in m_indexes. The pointer ends with the set, so it must
// not be kept across ReleaseBlocks.
QlImgBlocks* QlImgBlocksManager::GetAllBlocks()
{
    QlThreadBlocks* set = CurrentSet();
    return set ? &set->m_blocks : nullptr;
}

bool QlImgBlocksManager::ReleaseBlocks()
{
    QlThreadBlocks* set = CurrentSet();
    if (!set) {
        QlMutexLock guard(m_lock);
        guard.lock();
        QlThreadBlocks* found = nullptr;
        // No slot: nothing to do; a slot without a set stays.
        return FindSlot(found) < 0;
    }
    // Only this thread touches its set, so its blocks are saved without the
    // lock; the provider keeps its own store consistent.
    for (QlImgBlock* block : set->m_blocks) {
        if (block && block->IsModified() && m_pDataset)
            m_pDataset->SaveBlock(block);
        FreeBlock(block);
    }
    set->m_blocks.RemoveAll();
    set->m_indexes.RemoveAll();
    {
        QlMutexLock guard(m_lock);
        guard.lock();
        QlThreadBlocks* found = nullptr;
        const int slot = FindSlot(found);
        if (slot >= 0) {
            m_threadIds.RemoveAt(slot);
            m_threadSets.RemoveAt(slot);
        }
        // Replaces the remembered pointer before the set is deleted, so that the thread's next
        // CurrentSet gives null, and its next SetBlockAt starts a new set.
        Remember(m_nSerial, nullptr);
    }
    delete set;
    return true;
}

}  // namespace Qel

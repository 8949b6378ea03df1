/*
 * Keeps the account of which blocks are in use, free, fresh or held back, in two lists and two
 * flag arrays indexed by block number. ApplyBlocks takes from the free list before it raises the
 * counter, and ReleaseBlock picks the list a block returns to. Attach sets up the state, and
 * SaveCompleted or HoldBack settles it after a save. Whenever a block changes hands its cache slot
 * is dropped, so bytes of a former user do not reach the next one.
 */
#include "QlBlockManager.h"

#include "QlFileDisk.h"
#include "QlStorehouse.h"

#include "Base/QlLogFile.h"

namespace Qel {

bool QlBlockManager::ApplyBlocks(int count, QlArray<int>& blocks)
{
    blocks.RemoveAll();
    if (count <= 0)
        return true;
    const int m = m_free.GetSize();
    if (count > m) {
        const long long added = count - m;
        // The end of the grown file must fit a signed 32-bit number, at most 2147483647 bytes.
        // Growing comes before any list is touched, so a failure changes nothing.
        const long long end = QlStorehouse::m_FileHeaderSize + (m_counter + added) * (long long)m_blockSize;
        if (!m_disk || end > 0x7FFFFFFFLL) {
            QL_LOG(LogError, 52010);
            return false;
        }
        if (!m_disk->SetLength(end)) {
            QL_LOG(LogError, 52008);
            return false;
        }
    }
    const int fromFree = count < m ? count : m;
    blocks.SetSize(count);
    for (int i = 0; i < fromFree; ++i) {
        // With 3, 7, 9 free, a request for 2 gives 7 and 9; a request for 5 gives all three and
        // then two new numbers from the counter.
        blocks[i] = m_free[m - fromFree + i];
        m_isFree[size_t(blocks[i])] = 0;
        m_isFresh[size_t(blocks[i])] = 1;
    }
    m_free.SetSize(m - fromFree);
    for (int i = fromFree; i < count; ++i) {
        blocks[i] = m_counter++;
        m_isFree.push_back(0);
        m_isFresh.push_back(1);
    }
    // Whatever the cache held of a block handed out is not its file's.
    for (int i = 0; i < fromFree; ++i)
        m_cache.Drop(blocks[i]);
    return true;
}

bool QlBlockManager::ReleaseBlock(int number)
{
    // The flag also covers held-back blocks, so a second release cannot put a number into the
    // lists twice.
    if (number < 0 || number >= m_counter || m_isFree[size_t(number)]) {
        QL_LOG(LogWarning, 52012);
        return false;
    }
    m_isFree[size_t(number)] = 1;
    m_cache.Drop(number);
    // No saved tree uses a fresh block: it may be handed out again at once.
    if (m_isFresh[size_t(number)])
        m_free.Add(number);
    else
        m_heldBack.Add(number);
    return true;
}

void QlBlockManager::GetFreeBlocks(QlArray<int>& blocks) const
{
    blocks = m_free;
    blocks.Append(m_heldBack);
}

bool QlBlockManager::WriteOut()
{
    if (m_cache.WriteOut())
        return true;
    QL_LOG(LogError, 52008);
    return false;
}

bool QlBlockManager::IsFree(int number) const
{
    return number >= 0 && number < m_counter && m_isFree[size_t(number)];
}

bool QlBlockManager::IsFresh(int number) const
{
    return number >= 0 && number < m_counter && m_isFresh[size_t(number)];
}

void QlBlockManager::Attach(QlFileDisk* disk, int blockSize, int counter, const QlArray<int>& freeList)
{
    m_disk = disk;
    m_blockSize = blockSize;
    m_counter = counter;
    m_heldBack.RemoveAll();
    m_isFree.assign(size_t(counter), 0);
    m_cache.Reset(disk, blockSize);
    // Relies on the counter and m_isFree set above: it sizes m_isFresh by the one and marks the
    // free blocks in the other. The numbers in freeList must lie below counter, as they are not
    // checked.
    SaveCompleted(freeList);
}

void QlBlockManager::Detach()
{
    m_disk = nullptr;
    m_cache.Reset(nullptr, 0);
    m_blockSize = 0;
    m_counter = 0;
    m_free.RemoveAll();
    m_heldBack.RemoveAll();
    std::vector<unsigned char>().swap(m_isFree);
    std::vector<unsigned char>().swap(m_isFresh);
}

void QlBlockManager::SaveCompleted(const QlArray<int>& freeList)
{
    // Held-back blocks become free only by being in freeList, since the held-back list is emptied
    // next.
    m_free = freeList;
    m_heldBack.RemoveAll();
    // The saved tree now uses every block that was fresh.
    m_isFresh.assign(size_t(m_counter), 0);
    for (int i = 0; i < m_free.GetSize(); ++i)
        m_isFree[size_t(m_free[i])] = 1;
}

void QlBlockManager::GiveBack(int number)
{
    // Unlike ReleaseBlock, this checks nothing and never holds back, so it suits only blocks that
    // were handed out and not used.
    m_isFree[size_t(number)] = 1;
    m_cache.Drop(number);
    m_free.Add(number);
}

void QlBlockManager::ForgetFresh()
{
    m_isFresh.assign(size_t(m_counter), 0);
}

void QlBlockManager::HoldBack(const QlArray<int>& blocks)
{
    // The disk may hold the new header: its tree may use any fresh block.
    ForgetFresh();
    for (int i = 0; i < blocks.GetSize(); ++i) {
        // Marked free although not yet available, so that a second release is refused; ApplyBlocks
        // does not look at the held-back list.
        m_isFree[size_t(blocks[i])] = 1;
        m_cache.Drop(blocks[i]);
        m_heldBack.Add(blocks[i]);
    }
}

}  // namespace Qel

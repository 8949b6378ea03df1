/*
 * Stands between a storehouse's logical files and its disk file. Get reads through the slots, Put
 * and Move gather unwritten bytes as one dirty range per slot, and WriteOut sends those ranges off
 * and empties them. m_index leads from a block number to its slot, m_hand walks the slots when one
 * must be reused, and m_dirty counts the slots whose range is not empty, so code that opens or
 * empties a range must adjust that count. Reset has to supply a disk and block size before blocks
 * can be kept.
 */
#include "QlBlockCache.h"

#include "QlFileDisk.h"
#include "QlStorehouse.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Qel {

namespace {
// Contiguous dirty blocks go out in one write of at most this many bytes.
constexpr int kRunBytes = 16 << 20;

// Block 0 starts right after the file header. The number is widened before multiplying, since
// 70000 blocks of 65536 bytes already pass the range of an int.
long long Offset(int number, int blockSize)
{
    return QlStorehouse::m_FileHeaderSize + (long long)number * blockSize;
}
}  // namespace

void QlBlockCache::Reset(QlFileDisk* disk, int blockSize)
{
    m_disk = disk;
    m_blockSize = disk && blockSize > 0 ? blockSize : 0;
    const long long fit = m_blockSize > 0 ? MaxBytes / m_blockSize : 0;
    // Blocks of 4096 bytes would fit 1024 times and are held to 512; 65536 bytes gives 64 slots; 2
    // MiB would fit twice and is raised to 4.
    m_capacity = m_blockSize <= 0 ? 0 : fit < MinSlots ? MinSlots : fit > MaxSlots ? MaxSlots : int(fit);
    m_hand = 0;
    m_dirty = 0;
    m_last = -1;
    // Swapping with an empty container gives the memory back, which clear() need not do.
    std::vector<Slot>().swap(m_slots);
    std::unordered_map<int, int>().swap(m_index);
    std::vector<unsigned char>().swap(m_scratch);
    std::vector<QlFileDisk::Span>().swap(m_spans);
}

// m_last is only a hint, as its slot may have been reused since, so the number is compared again.
// The test for number >= 0 keeps -1 from matching an empty slot. The pointer returned is good only
// until Take adds a slot, which can move the vector.
QlBlockCache::Slot* QlBlockCache::Find(int number)
{
    // Reads in a row mostly stay in one block.
    if (m_last >= 0 && size_t(m_last) < m_slots.size() && m_slots[size_t(m_last)].number == number && number >= 0)
        return &m_slots[size_t(m_last)];
    const auto it = m_index.find(number);
    if (it == m_index.end())
        return nullptr;
    m_last = it->second;
    return &m_slots[size_t(it->second)];
}

void QlBlockCache::Forget(Slot& slot)
{
    // Counted before the range is emptied below, because Dirty looks at that range. The slot keeps
    // its buffer for the next block.
    if (Dirty(slot))
        --m_dirty;
    if (slot.number >= 0)
        m_index.erase(slot.number);
    slot.number = -1;
    slot.whole = false;
    slot.referenced = false;
    slot.lo = slot.hi = 0;
}

QlBlockCache::Slot* QlBlockCache::Take(int number)
{
    if (m_capacity <= 0)
        return nullptr;
    int at = -1;
    if (int(m_slots.size()) < m_capacity) {
        m_slots.emplace_back();
        at = int(m_slots.size()) - 1;
    } else {
        bool wroteOut = false;
        // One turn of the hand can clear every mark and the next then finds a slot; the bound
        // keeps the loop finite.
        for (int step = 0; step < 3 * m_capacity && at < 0; ++step) {
            Slot& slot = m_slots[size_t(m_hand)];
            const int here = m_hand;
            m_hand = (m_hand + 1) % m_capacity;
            // A block used since the hand last passed is spared once: its mark is cleared and it
            // goes only if it is still unmarked next time.
            if (slot.referenced) {
                slot.referenced = false;
                continue;
            }
            if (Dirty(slot)) {
                // The dirty blocks go out together, in block order.
                if (wroteOut || !WriteOut())
                    return nullptr;
                wroteOut = true;
            }
            at = here;
        }
        if (at < 0)
            return nullptr;
        // The old number must leave m_index before the slot is keyed anew, or it would lead to
        // another block's bytes.
        Forget(m_slots[size_t(at)]);
    }
    Slot& slot = m_slots[size_t(at)];
    if (!slot.data) {
        slot.data.reset(new (std::nothrow) unsigned char[size_t(m_blockSize)]);
        if (!slot.data) {
            // Only a slot just added can lack a buffer, and it is the last one, so it is removed
            // again.
            if (at == int(m_slots.size()) - 1)
                m_slots.pop_back();
            return nullptr;
        }
    }
    // The slot is keyed but has neither valid bytes nor a dirty range yet: the caller must fill it
    // or Forget it.
    slot.number = number;
    slot.referenced = true;
    m_index[number] = at;
    return &slot;
}

bool QlBlockCache::Complete(Slot& slot)
{
    if (slot.whole)
        return true;
    // The disk's block goes to the scratch buffer first, so that unwritten bytes are not
    // overwritten. With 4096-byte blocks and a dirty range of 100 to 200, only bytes 0..99 and
    // 200..4095 are copied over. A short read leaves the slot as it was.
    m_scratch.resize(size_t(m_blockSize));
    if (m_disk->ReadAt(Offset(slot.number, m_blockSize), m_scratch.data(), m_blockSize) != m_blockSize)
        return false;
    std::memcpy(slot.data.get(), m_scratch.data(), size_t(slot.lo));
    std::memcpy(slot.data.get() + slot.hi, m_scratch.data() + slot.hi, size_t(m_blockSize - slot.hi));
    slot.whole = true;
    return true;
}

const unsigned char* QlBlockCache::Get(int number)
{
    if (!m_disk || m_capacity <= 0)
        return nullptr;
    if (Slot* slot = Find(number)) {
        slot->referenced = true;
        return Complete(*slot) ? slot->data.get() : nullptr;
    }
    Slot* slot = Take(number);
    unsigned char* into = slot ? slot->data.get() : nullptr;
    if (!slot) {
        // No slot to be had: the block is read without being kept.
        m_scratch.resize(size_t(m_blockSize));
        into = m_scratch.data();
    }
    if (m_disk->ReadAt(Offset(number, m_blockSize), into, m_blockSize) != m_blockSize) {
        // The slot is already keyed, so it must be forgotten, or a later call would find a block
        // that was never read.
        if (slot)
            Forget(*slot);
        return nullptr;
    }
    if (slot)
        slot->whole = true;
    return into;
}

bool QlBlockCache::Put(int number, int offset, const unsigned char* data, int length)
{
    if (!m_disk || length <= 0)
        return length == 0;
    Slot* slot = Find(number);
    // A slot has one range, so a gap must be filled from the disk before it can be spanned. With 0
    // to 100 dirty, a piece at 200 needs that read, while one at 100 touches the range and simply
    // extends it. The caller keeps offset + length within the block.
    if (slot && !slot->whole && Dirty(*slot) && (offset > slot->hi || offset + length < slot->lo) &&
        !Complete(*slot)) {
        // Two dirty ranges apart, and the bytes between them unreadable:
        // the first goes out before the second is kept.
        if (!m_disk->WriteAt(Offset(number, m_blockSize) + slot->lo, slot->data.get() + slot->lo, slot->hi - slot->lo))
            return false;
        slot->lo = slot->hi = 0;
        --m_dirty;
    }
    if (!slot && !(slot = Take(number)))
        return false;
    slot->referenced = true;
    std::memcpy(slot->data.get() + offset, data, size_t(length));
    if (!Dirty(*slot)) {
        slot->lo = offset;
        slot->hi = offset + length;
        ++m_dirty;
    } else {
        slot->lo = std::min(slot->lo, offset);
        slot->hi = std::max(slot->hi, offset + length);
    }
    // With every byte written, Get can answer without reading the disk.
    if (slot->lo == 0 && slot->hi == m_blockSize)
        slot->whole = true;
    return true;
}

bool QlBlockCache::Move(int from, int to, int offset, const unsigned char* data, int length)
{
    if (!m_disk)
        return false;
    // Two slots must not carry the same number. from and to have to differ, since this would
    // otherwise throw away the source.
    Drop(to);
    Slot* slot = Find(from);
    if (slot && !Complete(*slot)) {
        Forget(*slot);
        slot = nullptr;
    }
    // The slot is keyed anew in place, so the block's bytes need not be copied.
    if (slot) {
        m_index.erase(from);
        m_index[to] = int(slot - m_slots.data());
        slot->number = to;
    } else {
        if (!(slot = Take(to)))
            return false;
        // A piece covering the whole block replaces everything, so the old block need not be read.
        const bool whole = offset == 0 && length == m_blockSize;
        if (!whole && m_disk->ReadAt(Offset(from, m_blockSize), slot->data.get(), m_blockSize) != m_blockSize) {
            Forget(*slot);
            return false;
        }
        slot->whole = true;
    }
    std::memcpy(slot->data.get() + offset, data, size_t(length));
    if (!Dirty(*slot))
        ++m_dirty;
    // The disk has none of these bytes at the new place, so the whole block counts as unwritten,
    // not just the piece.
    slot->lo = 0;
    slot->hi = m_blockSize;
    slot->referenced = true;
    return true;
}

// The dirty range stays as it is: bytes outside it are on the disk already, and those inside it go
// out again with the same content.
void QlBlockCache::Update(int number, int offset, const unsigned char* data, int length)
{
    if (Slot* slot = Find(number))
        std::memcpy(slot->data.get() + offset, data, size_t(length));
}

void QlBlockCache::Drop(int number)
{
    if (Slot* slot = Find(number))
        Forget(*slot);
}

bool QlBlockCache::WriteOut()
{
    if (m_dirty == 0)
        return true;
    std::vector<Slot*> dirty;
    dirty.reserve(size_t(m_dirty));
    for (Slot& slot : m_slots)
        if (slot.number >= 0 && Dirty(slot))
            dirty.push_back(&slot);
    std::sort(dirty.begin(), dirty.end(), [](const Slot* a, const Slot* b) { return a->number < b->number; });
    const bool failedBefore = m_disk->HasFailed();
    // With 65536-byte blocks a run holds up to 256 of them; a block larger than the limit still
    // goes out alone.
    const int perRun = std::max(1, kRunBytes / m_blockSize);
    for (size_t i = 0; i < dirty.size();) {
        // A run: each block ends dirty where the next one, its neighbour on
        // the disk, begins dirty.
        size_t j = i + 1;
        // With 4096-byte blocks, block 5 dirty from 100 to its end, block 6 entirely and block 7
        // up to 50 make one write, starting 100 bytes into block 5.
        while (j < dirty.size() && int(j - i) < perRun && dirty[j]->number == dirty[j - 1]->number + 1 &&
               dirty[j - 1]->hi == m_blockSize && dirty[j]->lo == 0)
            ++j;
        const Slot& first = *dirty[i];
        m_spans.clear();
        for (size_t k = i; k < j; ++k)
            m_spans.push_back(QlFileDisk::Span{dirty[k]->data.get() + dirty[k]->lo, dirty[k]->hi - dirty[k]->lo});
        const bool ok =
            m_disk->WriteAt(Offset(first.number, m_blockSize) + first.lo, m_spans.data(), int(m_spans.size()));
        if (!ok) {
            // Nothing is lost: the blocks stay dirty for the next write-out.
            if (!failedBefore)
                m_disk->ClearFailed();
            return false;
        }
        for (size_t k = i; k < j; ++k) {
            // Emptied only after the write succeeded, so runs already written stay clean when a
            // later one fails.
            dirty[k]->lo = dirty[k]->hi = 0;
            --m_dirty;
        }
        i = j;
    }
    return true;
}

}  // namespace Qel

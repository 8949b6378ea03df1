// QlBlockCache: blocks of a storehouse's disk file kept in memory, shared by
// its logical files through the block manager.
//
// A bounded number of slots, reused in clock order. A slot holds a block's
// bytes as the disk has them, or bytes written into a fresh block that the
// disk does not have yet (its dirty range): small writes gather here and go
// out in block order, contiguous blocks in one write, when a slot is needed,
// at a flush and before a save writes its info file. A slot holding only a
// dirty range takes the disk's bytes around it when it is read.
//
// A write-out that the disk refuses leaves the refused blocks dirty (no
// byte is lost) and the disk's failure mark as it was; the caller reports it.
#pragma once

#include "QlFileDisk.h"
#include "VrCompoundFileApi.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace Qel {

class VRCOMPOUNDFILE_API QlBlockCache {
public:
    // At most this many bytes of blocks, and between MinSlots and MaxSlots
    // blocks whatever the block size.
    static constexpr long long MaxBytes = 4LL << 20;
    static constexpr int MaxSlots = 512;
    static constexpr int MinSlots = 4;

    // Forgets every block, dirty ones too; a null disk leaves the cache empty.
    void Reset(QlFileDisk* disk, int blockSize);

    int GetCapacity() const { return m_capacity; }
    // Slots holding a block, and those of them holding unwritten bytes.
    int GetUsed() const { return int(m_index.size()); }
    int GetDirty() const { return m_dirty; }

    // The whole block, read from the disk on a miss (valid until the next
    // call); null when the disk gives fewer bytes.
    const unsigned char* Get(int number);
    // Whether a slot holds the block (nothing is read).
    bool Holds(int number) const { return m_index.count(number) != 0; }
    // Writes length bytes at offset of block number into its slot. False
    // when no slot can be had (the write-out to make room was refused).
    bool Put(int number, int offset, const unsigned char* data, int length);
    // Block from's bytes with the piece over them become the bytes of block
    // to, all unwritten; from is forgotten. False, nothing changed, when
    // from cannot be read or no slot can be had.
    bool Move(int from, int to, int offset, const unsigned char* data, int length);
    // The disk took the piece directly: a slot of the block follows it.
    void Update(int number, int offset, const unsigned char* data, int length);
    // Forgets the block (a released or handed-out one), unwritten bytes too.
    void Drop(int number);
    // Writes every dirty range, in block order. False when the disk refused
    // one: it and the later ones stay dirty.
    bool WriteOut();

private:
    struct Slot {
        int number = -1;
        std::unique_ptr<unsigned char[]> data;
        bool whole = false;  // data holds every byte of the block
        bool referenced = false;
        int lo = 0, hi = 0;  // the dirty range; empty when lo == hi
    };

    Slot* Find(int number);
    // A free slot for number (keyed already), evicting in clock order; null
    // when every slot is dirty and the write-out fails, or memory is short.
    Slot* Take(int number);
    // Reads the disk's bytes around the dirty range.
    bool Complete(Slot& slot);
    void Forget(Slot& slot);
    static bool Dirty(const Slot& slot) { return slot.lo < slot.hi; }

    QlFileDisk* m_disk = nullptr;
    int m_blockSize = 0;
    int m_capacity = 0;
    int m_hand = 0;
    int m_dirty = 0;
    std::vector<Slot> m_slots;
    std::unordered_map<int, int> m_index;  // block number -> slot
    int m_last = -1;  // the slot Find answered last; checked by its number
    std::vector<unsigned char> m_scratch;
    std::vector<QlFileDisk::Span> m_spans;
};

}  // namespace Qel

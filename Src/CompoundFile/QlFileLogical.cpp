/*
 * Maps a byte sequence onto a list of disk blocks, where the slack is the unused tail of the last
 * block, so the length is blocks times block size less slack. Write first grows the list through
 * SetLength, then WriteBlocks stores the bytes and swaps blocks that are not fresh for fresh ones.
 * The block manager supplies the blocks, the cache and the disk, so it must be set before a file
 * is opened. The name, slack and block list form the record that ReadInfo and WriteInfo exchange
 * with a QlRecordIo.
 */
#include "QlFileLogical.h"

#include "QlBlockManager.h"
#include "QlFileDisk.h"
#include "QlFolder.h"
#include "QlRecordIo.h"
#include "QlStorehouse.h"

#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStringUCS2LE.h"
#include "Base/QlToolkit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace Qel {

namespace {
constexpr int kVersion = 20031020;
constexpr uint8_t kFileRecord = 16;

// Block 0 starts right after the file header. The product is formed in 64 bits: block 600000 of
// 4096 bytes lies 2457600000 bytes on, more than an int holds.
long long BlockOffset(int number, int blockSize)
{
    return QlStorehouse::m_FileHeaderSize + (long long)number * blockSize;
}
}  // namespace

// ---- Names ------------------------------------------------------------------

namespace CompoundName {

// Names are held in the charset of the ANSI code page and stored as UCS-2LE.
int Units(const QlString& name)
{
    return QlStringUCS2LE(name, QlToolkit::GetCurCharset()).GetLength();
}

// A name that is not empty but converts to no units would read back as an empty one.
bool Storable(const QlString& name)
{
    return name.IsEmpty() || Units(name) > 0;
}

// The record is a byte count followed by that many bytes of units. A count that is negative, odd,
// above 65534 or larger than what remains is refused before the buffer is allocated.
bool Read(QlRecordIo& io, QlString& text)
{
    int32_t count = 0;
    if (!io.ReadI32(count) || count < 0 || count > 65534 || (count & 1) || unsigned(count) > io.Remaining())
        return false;
    if (count == 0) {
        text.Empty();
        return true;
    }
    // The stored form as the UCS-2 string reads it: the byte count, then the units.
    std::vector<unsigned char> bytes(4 + size_t(count));
    std::memcpy(bytes.data(), &count, 4);
    if (io.Read(bytes.data() + 4, unsigned(count)) != unsigned(count))
        return false;
    // The count was copied in the host's byte order; on a big-endian host its four bytes are
    // reversed, so that the low byte comes first.
    if (qlisbigendian())
        std::swap(bytes[0], bytes[3]), std::swap(bytes[1], bytes[2]);
    QlMemoryStream stream;
    QlStringUCS2LE units;
    if (!stream.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data()))
        return false;
    stream >> units;
    if (stream.GetStatus() != QlStreamOK)
        return false;
    text = units.ToString(QlToolkit::GetCurCharset());
    return true;
}

// The count is in bytes: 5 units are stored as the number 10 and five 16-bit values. No limit is
// applied here, so callers compare Units with MaxUnits beforehand, as WriteString does.
void Write(QlRecordIo& io, const QlString& text)
{
    const QlStringUCS2LE units(text, QlToolkit::GetCurCharset());
    const char16_t* unit = units.Cstr();
    io.WriteI32(2 * units.GetLength());
    for (int i = 0; i < units.GetLength(); ++i)
        io.WriteU16(uint16_t(unit[i]));
}

}  // namespace CompoundName

// ---- Record access through a logical file -----------------------------------

unsigned int QlRecordIoFile::Read(void* buffer, unsigned int size)
{
    return m_file->Read(buffer, size);
}

void QlRecordIoFile::Write(const void* data, unsigned int size)
{
    m_file->Write(data, size);
}

// A closed file has length 0 and position -1, whose unsigned difference would be 1, so it is
// answered with 0 here.
unsigned int QlRecordIoFile::Remaining() const
{
    return m_file->IsOpen() ? m_file->GetLength() - m_file->GetPosition() : 0;
}

// ---- QlFileLogical ------------------------------------------------------------

bool QlFileLogical::HasDisk() const
{
    return m_manager && m_manager->GetFileDisk() && m_manager->GetFileDisk()->IsOpen();
}

// Both parts are needed: once the disk file is closed, its logical files count as closed too,
// although their open counts stand.
bool QlFileLogical::IsOpen() const
{
    return HasDisk() && m_opens > 0;
}

// Without a folder the block manager set earlier is used. The checks come before the count goes
// up, so a failed Open needs no Close. The length is worked out anew: 3 blocks of 4096 with slack
// 100 give 12188. All holders share one position, so opening again moves it to 0 for each of them.
bool QlFileLogical::Open(const QlString& name, const QlFolder* folder)
{
    if (folder) {
        if (!folder->IsValid() || folder->FindFile(name) < 0 || !folder->GetBlockManager())
            return false;
        m_manager = folder->GetBlockManager();
    }
    if (!m_manager)
        return false;
    const int blockSize = m_manager->GetBlockSize();
    if (blockSize <= 0)
        return false;
    m_name = name;
    ++m_opens;
    m_position = 0;
    m_length = unsigned(m_blocks.GetSize() * (long long)blockSize - m_slack);
    return true;
}

void QlFileLogical::Close()
{
    // Another holder still uses the file.
    if (m_opens > 1) {
        --m_opens;
        return;
    }
    // Position -1 marks a closed file. The length can go, since the next Open derives it from the
    // blocks and the slack that stay.
    m_position = -1;
    m_length = 0;
    m_opens = 0;
}

unsigned int QlFileLogical::Seek(int offset, unsigned int whence)
{
    long long base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = m_position; break;
    case 2: base = m_length; break;
    default: return 0xFFFFFFFFu;
    }
    // The sum is 64-bit, so it cannot wrap before it is clamped. With length 100 and position 80,
    // moving on by 50 gives 130 and ends at 100. On a closed file the result is 0 and the position
    // stays -1.
    long long target = base + offset;
    if (target < 0 || m_position < 0)
        target = 0;
    if (target > (long long)m_length)
        target = m_length;
    if (m_position >= 0)
        m_position = int(target);
    return unsigned(target);
}

unsigned int QlFileLogical::Read(void* buffer, unsigned int size)
{
    if (!IsOpen() || !buffer)
        return 0;
    QlBlockCache& cache = m_manager->m_cache;
    QlFileDisk* disk = m_manager->GetFileDisk();
    const int blockSize = m_manager->GetBlockSize();
    const int count = m_blocks.GetSize();
    // Long reads take the blocks the cache does not hold straight from the
    // disk, neighbouring ones in one read, and leave the cache as it was.
    const bool direct = size >= unsigned(blockSize);
    // With blocks of 4096, position 5000 is block index 1, offset 904.
    int index = m_position / blockSize;
    int offset = m_position % blockSize;
    unsigned int copied = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (index < count && copied < size) {
        // The last block ends where its slack begins, which keeps a read within the length.
        const int end = index == count - 1 ? blockSize - m_slack : blockSize;
        if (offset >= end)
            break;
        unsigned int piece = unsigned(end - offset);
        if (piece > size - copied)
            piece = size - copied;
        // A block the cache holds must come from there, as its bytes may be newer than those on
        // the disk.
        if (direct && !cache.Holds(m_blocks[index])) {
            // The run: each next block its neighbour on the disk, not cached.
            unsigned int run = piece;
            int last = index;
            // The run grows only while it fills its last block to the end. Position 5000 and size
            // 10000 with blocks of 4096 give 3192, then 4096, then 2712 bytes, one disk read if
            // the three blocks are neighbours and not cached. The last bound keeps the run within
            // an int.
            while (offset + int(run) == blockSize * (last - index + 1) && last + 1 < count && copied + run < size &&
                   m_blocks[last + 1] == m_blocks[last] + 1 && !cache.Holds(m_blocks[last + 1]) &&
                   run < 0x40000000u) {
                ++last;
                const int next = last == count - 1 ? blockSize - m_slack : blockSize;
                run += std::min<unsigned int>(unsigned(next), size - copied - run);
            }
            // A short read fails the whole run: none of its bytes are counted, though some may
            // already be in the buffer.
            if (disk->ReadAt(BlockOffset(m_blocks[index], blockSize) + offset, out + copied, int(run)) != int(run)) {
                QL_LOG(LogError, 52013);
                break;
            }
            copied += run;
            index = last + 1;
            offset = 0;
            continue;
        }
        const unsigned char* block = cache.Get(m_blocks[index]);
        if (!block) {
            QL_LOG(LogError, 52013);
            break;
        }
        std::memcpy(out + copied, block + offset, piece);
        copied += piece;
        ++index;
        offset = 0;
    }
    m_position += int(copied);
    return copied;
}

void QlFileLogical::Write(const void* data, unsigned int size)
{
    if (size == 0 || !IsOpen() || !data)
        return;
    // The cache would take what the disk cannot.
    if (!m_manager->GetFileDisk()->IsWritable()) {
        QL_LOG(LogError, 52008);
        m_manager->GetFileDisk()->MarkFailed();
        return;
    }
    const unsigned long long end = (unsigned long long)unsigned(m_position) + size;
    // The position is an int, so a write may not end beyond 2147483647.
    if (end > 0x7FFFFFFFull) {
        QL_LOG(LogError, 52010);
        return;
    }
    // The list is grown first because WriteBlocks expects a block for every byte it is given. If
    // the growth fails, nothing is written.
    if (end > m_length) {
        SetLength(unsigned(end));
        if (m_length < end)
            return;  // no blocks to be had: logged by the block manager
    }
    // Write returns nothing, so a caller sees a short write by how far the position moved; Append
    // and QlFolder::CopyTo check just that.
    m_position += int(WriteBlocks(static_cast<const unsigned char*>(data), size));
}

unsigned int QlFileLogical::WriteBlocks(const unsigned char* in, unsigned int size)
{
    // The saved tree uses a block that is not fresh: its bytes go to a fresh
    // one, which takes the old block's bytes around the piece; the old block
    // is held back until the next save has completed. The fresh blocks are
    // taken at once, so the disk file grows once.
    QlFileDisk* disk = m_manager->GetFileDisk();
    QlBlockCache& cache = m_manager->m_cache;
    const int blockSize = m_manager->GetBlockSize();
    const int first = m_position / blockSize;
    // Needs a size above 0. Position 5000 and size 4000 with blocks of 4096 touch indexes 1 to 2,
    // as the last byte is 8999.
    const int last = int(((long long)m_position + size - 1) / blockSize);
    int saved = 0;
    // Counts the blocks that need a replacement. They are asked for in one call, and if that fails
    // no block has been changed yet.
    for (int i = first; i <= last; ++i)
        saved += m_manager->IsFresh(m_blocks[i]) ? 0 : 1;
    QlArray<int> fresh;
    if (saved > 0 && !m_manager->ApplyBlocks(saved, fresh))
        return 0;  // logged by the block manager
    int used = 0;
    unsigned int written = 0;
    if (size < unsigned(blockSize)) {
        // Short: into the cache.
        for (int i = first, offset = m_position % blockSize; i <= last; ++i, offset = 0) {
            const int piece = int(std::min<unsigned int>(unsigned(blockSize - offset), size - written));
            const int old = m_blocks[i];
            bool ok;
            if (m_manager->IsFresh(old)) {
                ok = cache.Put(old, offset, in + written, piece);
            } else if ((ok = cache.Move(old, fresh[used], offset, in + written, piece))) {
                // The list changes only after the move has succeeded, so a failure leaves this
                // index on the old block and its bytes.
                m_manager->ReleaseBlock(old);
                m_blocks[i] = fresh[used++];
            }
            if (!ok) {
                QL_LOG(LogError, 52008);
                disk->MarkFailed();
                break;
            }
            written += unsigned(piece);
        }
    } else {
        // Long: straight to the disk, neighbouring blocks in one write.
        struct Piece {
            // index is the place in m_blocks, target the disk block to write, and lo to hi the
            // byte range within it. hi - lo exceeds taken when a whole block is written around a
            // short piece.
            int index, target, lo, hi;
            const unsigned char* bytes;  // hi - lo of them
            unsigned int taken;  // bytes of the data
        };
        std::vector<Piece> pieces;
        std::vector<unsigned char> around;  // a saved block's bytes around a short piece
        pieces.reserve(size_t(last - first + 1));
        unsigned int at = 0;
        int next = 0;
        for (int i = first, offset = m_position % blockSize; i <= last; ++i, offset = 0) {
            const int piece = int(std::min<unsigned int>(unsigned(blockSize - offset), size - at));
            const int old = m_blocks[i];
            Piece p{i, old, offset, offset + piece, in + at, unsigned(piece)};
            if (!m_manager->IsFresh(old)) {
                p.target = fresh[next++];
                // A full block can go out straight from the caller's data. A short piece needs the
                // rest of the old block, since the fresh one has none of those bytes.
                if (piece < blockSize) {
                    const unsigned char* bytes = cache.Get(old);
                    if (!bytes) {
                        QL_LOG(LogError, 52013);
                        // The pieces gathered so far are still written, and fresh blocks left over
                        // are given back at the end.
                        break;
                    }
                    // With at least a block of data only the first and the last piece can be
                    // short, so two slots are enough. The buffer has the same size each time, so
                    // the second resize does not move the bytes that the first piece points to.
                    const size_t slot = i == first ? 0 : 1;
                    around.resize(size_t(2 * blockSize));
                    unsigned char* block = around.data() + slot * size_t(blockSize);
                    std::memcpy(block, bytes, size_t(blockSize));
                    std::memcpy(block + offset, in + at, size_t(piece));
                    p.lo = 0;
                    p.hi = blockSize;
                    p.bytes = block;
                }
            }
            pieces.push_back(p);
            at += unsigned(piece);
        }
        std::vector<QlFileDisk::Span> spans;
        for (size_t i = 0; i < pieces.size();) {
            size_t j = i + 1;
            long long length = pieces[i].hi - pieces[i].lo;
            // Joins pieces that lie back to back on the disk: targets 7, 8, 9 and 12, all full,
            // become one write of three blocks and one of a single block. A join needs the earlier
            // piece to reach its block's end and the next to start at 0.
            while (j < pieces.size() && pieces[j].target == pieces[j - 1].target + 1 &&
                   pieces[j - 1].hi == blockSize && pieces[j].lo == 0 && j - i < size_t(IOV_MAX) &&
                   length + blockSize <= 0x40000000LL) {
                length += pieces[j].hi - pieces[j].lo;
                ++j;
            }
            spans.clear();
            for (size_t k = i; k < j; ++k)
                spans.push_back(QlFileDisk::Span{pieces[k].bytes, pieces[k].hi - pieces[k].lo});
            // WriteAt sets the disk's failed flag itself, so unlike the short path this one only
            // logs.
            if (!disk->WriteAt(BlockOffset(pieces[i].target, blockSize) + pieces[i].lo, spans.data(), int(spans.size()))) {
                QL_LOG(LogError, 52008);
                break;
            }
            for (size_t k = i; k < j; ++k) {
                const Piece& p = pieces[k];
                // Done after the write, so the list never names a block whose bytes did not reach
                // the disk call. A block written in place keeps its number, and a copy of it in
                // the cache has to take the same bytes.
                if (p.target != m_blocks[p.index]) {
                    m_manager->ReleaseBlock(m_blocks[p.index]);
                    m_blocks[p.index] = p.target;
                    ++used;
                } else {
                    cache.Update(p.target, p.lo, p.bytes, p.hi - p.lo);
                }
                written += p.taken;
            }
            i = j;
        }
    }
    // Fresh blocks are used in order, so those from used on belong to no file and would stay taken
    // if not returned.
    for (int k = used; k < fresh.GetSize(); ++k)
        m_manager->GiveBack(fresh[k]);
    return written;
}

bool QlFileLogical::Append(const void* data, unsigned int size)
{
    if (!IsOpen() || (!data && size > 0))
        return false;
    QlFileDisk* disk = m_manager->GetFileDisk();
    // Remembered so that only a failure caused by this call is cleared below; an earlier one must
    // still reach the next Save.
    const bool failedBefore = disk->HasFailed();
    const unsigned int length = m_length;
    SeekToEnd();
    Write(data, size);
    // The length alone proves nothing, as Write grows the file before it stores the bytes; the
    // position shows that they were all taken.
    if ((unsigned long long)m_length == (unsigned long long)length + size && m_position == int(m_length))
        return true;
    // Blocks added for the bytes go again; a block copied on write keeps the
    // old bytes within the length.
    SetLength(length);
    m_position = int(m_length);
    if (!failedBefore)
        disk->ClearFailed();
    return false;
}

// Growing takes the missing blocks, shrinking releases them from the end. Length 9000 with blocks
// of 4096 needs 3 blocks, uses 808 bytes of the last and leaves a slack of 3288; length 8192 needs
// 2 and leaves 0.
void QlFileLogical::SetLength(unsigned int length)
{
    if (!IsOpen())
        return;
    // The sums below count on at least one block, so an empty file, which has no blocks and no
    // slack, is handled apart.
    if (length == 0) {
        Destroy();
        return;
    }
    const int blockSize = m_manager->GetBlockSize();
    const int needed = int((length + (unsigned long long)blockSize - 1) / unsigned(blockSize));
    const int used = int(length - (unsigned long long)(needed - 1) * unsigned(blockSize));
    if (m_blocks.GetSize() > needed) {
        while (m_blocks.GetSize() > needed) {
            m_manager->ReleaseBlock(m_blocks[m_blocks.GetSize() - 1]);
            m_blocks.SetSize(m_blocks.GetSize() - 1);
        }
    } else if (m_blocks.GetSize() < needed) {
        const int before = m_blocks.GetSize();
        ApplyBlock(needed - before);
        // ApplyBlock reports nothing, so the list tells whether the blocks came. If not, length
        // and slack stay as they were.
        if (m_blocks.GetSize() != needed)
            return;
    }
    m_slack = blockSize - used;
    m_length = length;
    if (m_position > int(m_length))
        m_position = int(m_length);
}

void QlFileLogical::Destroy()
{
    if (!m_manager)
        return;
    for (int i = 0; i < m_blocks.GetSize(); ++i)
        m_manager->ReleaseBlock(m_blocks[i]);
    m_blocks.RemoveAll();
    // An open file stays open and can be written again from 0.
    m_position = m_opens > 0 ? 0 : -1;
    m_length = 0;
    m_slack = 0;
}

void QlFileLogical::Flush()
{
    // Works for a closed logical file too, since only the disk is needed. The cache is the block
    // manager's, so bytes of other files are written out as well, and that must come before the
    // disk flush.
    if (!HasDisk())
        return;
    // A refusal is left for the next Save, which writes the bytes again.
    QlFileDisk* disk = m_manager->GetFileDisk();
    if (!m_manager->WriteOut())
        disk->MarkFailed();
    else if (!disk->Flush())
        QL_LOG(LogError, 52009);
}

void QlFileLogical::ApplyBlock(int count)
{
    if (!m_manager)
        return;
    // Blocks arrive in a list of their own, so a refusal leaves the file's list untouched.
    QlArray<int> blocks;
    if (m_manager->ApplyBlocks(count, blocks))
        m_blocks.Append(blocks);
}

int QlFileLogical::GetSize() const
{
    // The 13 bytes are the type (1), name count (4), slack (4) and block count (4). A name of 5
    // units with 3 blocks gives 13 + 10 + 12 = 35.
    return 13 + 2 * QlStringUCS2LE(m_name, QlTextCodec::DefaultCharset).GetLength() + 4 * m_blocks.GetSize();
}

bool QlFileLogical::ReadInfo(QlRecordIo& io, int version)
{
    uint8_t type = 0;
    if (!io.ReadU8(type) || type != kFileRecord || !CompoundName::Read(io, m_name))
        return false;
    // A record of another version ends after the name.
    if (version != kVersion)
        return true;
    int32_t slack = 0, count = 0;
    // The count is held against the bytes left before the list is sized, so a damaged count cannot
    // ask for a huge list.
    if (!io.ReadI32(slack) || !io.ReadI32(count) || count < 0 || (unsigned long long)count * 4 > io.Remaining())
        return false;
    m_blocks.SetSize(count);
    for (int i = 0; i < count; ++i) {
        int32_t number = 0;
        io.ReadI32(number);
        m_blocks[i] = number;
    }
    m_slack = slack;
    return true;
}

void QlFileLogical::WriteInfo(QlRecordIo& io, int version) const
{
    io.WriteU8(kFileRecord);
    CompoundName::Write(io, m_name);
    if (version != kVersion)
        return;
    io.WriteI32(m_slack);
    io.WriteI32(m_blocks.GetSize());
    for (int i = 0; i < m_blocks.GetSize(); ++i)
        io.WriteI32(m_blocks[i]);
}

// Reads at the current position of info, which moves on past the record.
void QlFileLogical::ReadInfo(QlFileLogical* info, int version)
{
    if (!info)
        return;
    QlRecordIoFile io(info);
    if (!ReadInfo(io, version))
        QL_LOG(LogError, 52005);
}

void QlFileLogical::WriteInfo(QlFileLogical* info, int version)
{
    if (!info)
        return;
    QlRecordIoFile io(info);
    WriteInfo(io, version);
}

bool QlFileLogical::ReadString(QlFileLogical* file, QlString& text)
{
    if (!file)
        return false;
    QlRecordIoFile io(file);
    // Read into a local first, so that text keeps its value on failure. An empty string counts as
    // a failure.
    QlString read;
    if (!CompoundName::Read(io, read) || read.IsEmpty())
        return false;
    text = read;
    return true;
}

bool QlFileLogical::WriteString(QlFileLogical* file, QlString& text)
{
    // Checked before the first byte goes out, so a text that is too long leaves the file
    // untouched.
    if (!file || CompoundName::Units(text) > CompoundName::MaxUnits)
        return false;
    QlRecordIoFile io(file);
    CompoundName::Write(io, text);
    return true;
}

}  // namespace Qel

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

#include <cstring>
#include <utility>
#include <vector>

namespace Qel {

namespace {
constexpr int kVersion = 20031020;
constexpr uint8_t kFileRecord = 16;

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

bool Storable(const QlString& name)
{
    return name.IsEmpty() || Units(name) > 0;
}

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

unsigned int QlRecordIoFile::Remaining() const
{
    return m_file->IsOpen() ? m_file->GetLength() - m_file->GetPosition() : 0;
}

// ---- QlFileLogical ------------------------------------------------------------

QlFileLogical::~QlFileLogical()
{
    qlfree(reinterpret_cast<void**>(&m_buffer));
}

bool QlFileLogical::HasDisk() const
{
    return m_manager && m_manager->GetFileDisk() && m_manager->GetFileDisk()->IsOpen();
}

bool QlFileLogical::IsOpen() const
{
    return HasDisk() && m_opens > 0;
}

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
    if (!m_buffer && (blockSize <= 0 || !qlmalloc(reinterpret_cast<void**>(&m_buffer), unsigned(blockSize))))
        return false;
    m_name = name;
    ++m_opens;
    m_position = 0;
    m_length = unsigned(m_blocks.GetSize() * (long long)blockSize - m_slack);
    m_cached = -1;
    return true;
}

void QlFileLogical::Close()
{
    // Another holder still uses the file.
    if (m_opens > 1) {
        --m_opens;
        return;
    }
    m_position = -1;
    m_length = 0;
    m_opens = 0;
    qlfree(reinterpret_cast<void**>(&m_buffer));
    m_cached = -1;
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
    QlFileDisk* disk = m_manager->GetFileDisk();
    const int blockSize = m_manager->GetBlockSize();
    const int count = m_blocks.GetSize();
    int index = m_position / blockSize;
    int offset = m_position % blockSize;
    unsigned int copied = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (index < count && copied < size) {
        const int number = m_blocks[index];
        if (number != m_cached) {
            m_cached = -1;
            if (disk->ReadAt(BlockOffset(number, blockSize), m_buffer, blockSize) != blockSize) {
                QL_LOG(LogError, 52013);
                break;
            }
            m_cached = number;
        }
        const int end = index == count - 1 ? blockSize - m_slack : blockSize;
        if (offset >= end)
            break;
        unsigned int piece = unsigned(end - offset);
        if (piece > size - copied)
            piece = size - copied;
        std::memcpy(out + copied, m_buffer + offset, piece);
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
    const unsigned long long end = (unsigned long long)unsigned(m_position) + size;
    if (end > 0x7FFFFFFFull) {
        QL_LOG(LogError, 52010);
        return;
    }
    if (end > m_length) {
        SetLength(unsigned(end));
        if (m_length < end)
            return;  // no blocks to be had: logged by the block manager
    }
    QlFileDisk* disk = m_manager->GetFileDisk();
    const int blockSize = m_manager->GetBlockSize();
    int index = m_position / blockSize;
    int offset = m_position % blockSize;
    const auto* in = static_cast<const unsigned char*>(data);
    unsigned int written = 0;
    while (written < size) {
        unsigned int piece = unsigned(blockSize - offset);
        if (piece > size - written)
            piece = size - written;
        if (!m_manager->IsFresh(m_blocks[index])) {
            if (!CopyOnWrite(index, offset, in + written, piece))
                break;
        } else if (!disk->WriteAt(BlockOffset(m_blocks[index], blockSize) + offset, in + written, int(piece))) {
            QL_LOG(LogError, 52008);
            break;
        }
        written += piece;
        ++index;
        offset = 0;
    }
    m_position += int(written);
    m_cached = -1;
}

bool QlFileLogical::Append(const void* data, unsigned int size)
{
    if (!IsOpen() || (!data && size > 0))
        return false;
    QlFileDisk* disk = m_manager->GetFileDisk();
    const bool failedBefore = disk->HasFailed();
    const unsigned int length = m_length;
    SeekToEnd();
    Write(data, size);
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

bool QlFileLogical::CopyOnWrite(int index, int offset, const unsigned char* data, unsigned int piece)
{
    // The saved tree uses this block: the write goes to a fresh one, which
    // takes the old block's bytes around the piece; the old block is held
    // back until the next save has completed.
    QlFileDisk* disk = m_manager->GetFileDisk();
    const int blockSize = m_manager->GetBlockSize();
    const int old = m_blocks[index];
    QlArray<int> fresh;
    if (!m_manager->ApplyBlocks(1, fresh))
        return false;
    std::vector<unsigned char> block(size_t(blockSize), 0);
    if (offset > 0 || piece < unsigned(blockSize)) {
        if (disk->ReadAt(BlockOffset(old, blockSize), block.data(), blockSize) != blockSize) {
            QL_LOG(LogError, 52013);
            m_manager->GiveBack(fresh[0]);
            return false;
        }
    }
    std::memcpy(block.data() + offset, data, piece);
    if (!disk->WriteAt(BlockOffset(fresh[0], blockSize), block.data(), blockSize)) {
        QL_LOG(LogError, 52008);
        m_manager->GiveBack(fresh[0]);
        return false;
    }
    m_manager->ReleaseBlock(old);
    m_blocks[index] = fresh[0];
    if (m_cached == old)
        m_cached = -1;
    return true;
}

void QlFileLogical::SetLength(unsigned int length)
{
    if (!IsOpen())
        return;
    if (length == 0) {
        Destroy();
        return;
    }
    const int blockSize = m_manager->GetBlockSize();
    const int needed = int((length + (unsigned long long)blockSize - 1) / unsigned(blockSize));
    const int used = int(length - (unsigned long long)(needed - 1) * unsigned(blockSize));
    if (m_blocks.GetSize() > needed) {
        // A released block may come back to this file after another file wrote it.
        m_cached = -1;
        while (m_blocks.GetSize() > needed) {
            m_manager->ReleaseBlock(m_blocks[m_blocks.GetSize() - 1]);
            m_blocks.SetSize(m_blocks.GetSize() - 1);
        }
    } else if (m_blocks.GetSize() < needed) {
        const int before = m_blocks.GetSize();
        ApplyBlock(needed - before);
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
    m_position = m_opens > 0 ? 0 : -1;
    m_length = 0;
    m_slack = 0;
    m_cached = -1;
}

void QlFileLogical::Flush()
{
    if (HasDisk() && !m_manager->GetFileDisk()->Flush())
        QL_LOG(LogError, 52009);
}

void QlFileLogical::ApplyBlock(int count)
{
    if (!m_manager)
        return;
    QlArray<int> blocks;
    if (m_manager->ApplyBlocks(count, blocks))
        m_blocks.Append(blocks);
}

int QlFileLogical::GetSize() const
{
    return 13 + 2 * QlStringUCS2LE(m_name, QlTextCodec::DefaultCharset).GetLength() + 4 * m_blocks.GetSize();
}

bool QlFileLogical::ReadInfo(QlRecordIo& io, int version)
{
    uint8_t type = 0;
    if (!io.ReadU8(type) || type != kFileRecord || !CompoundName::Read(io, m_name))
        return false;
    if (version != kVersion)
        return true;
    int32_t slack = 0, count = 0;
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
    QlString read;
    if (!CompoundName::Read(io, read) || read.IsEmpty())
        return false;
    text = read;
    return true;
}

bool QlFileLogical::WriteString(QlFileLogical* file, QlString& text)
{
    if (!file || CompoundName::Units(text) > CompoundName::MaxUnits)
        return false;
    QlRecordIoFile io(file);
    CompoundName::Write(io, text);
    return true;
}

}  // namespace Qel

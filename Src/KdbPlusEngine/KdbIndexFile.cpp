#include "KdbIndexFile.h"

#include <new>

#include "Base/QlLogFile.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "KdbBytes.h"
#include "KdbFileHeader.h"
#include "KdbReader.h"

namespace Qel {

namespace {

const int kMsgBadIndex = 39160;
const char kIndex[] = "Index";

}  // namespace

bool KdbIndexFile::ReadCount(const unsigned char* bytes, unsigned int length, int& count)
{
    KdbFileHeader header;
    if (length >= KdbFileHeader::Size)
        header.Load(bytes);
    const unsigned long long room = length >= KdbFileHeader::Size ? (length - KdbFileHeader::Size) / EntrySize : 0;
    if (length < KdbFileHeader::Size || !header.HasMagic("VnIN") || header.count > room ||
        header.count > 0x7FFFFFFFu) {
        QL_LOG(LogError, kMsgBadIndex);
        return false;
    }
    count = int(header.count);
    return true;
}

bool KdbIndexFile::Create(QlFolder* folder)
{
    Close();
    QlFileLogical* file = nullptr;
    if (!folder || !folder->CreateNewFile(kIndex, file) || !file)
        return false;
    file->SeekToBegin();
    KdbWriter out(*file);
    KdbFileHeader::Index(0).Write(out);
    file->SetLength(KdbFileHeader::Size);
    m_file = file;
    m_count = 0;
    return true;
}

bool KdbIndexFile::Open(QlFolder* folder)
{
    QlFileLogical* file = nullptr;
    if (!folder || folder->FindFile(kIndex) < 0 || !folder->OpenFile(kIndex, file) || !file) {
        QL_LOG(LogError, kMsgBadIndex);
        return false;
    }
    unsigned char head[KdbFileHeader::Size] = {};
    file->SeekToBegin();
    const unsigned int got = file->Read(head, sizeof head);
    int count = 0;
    // The header alone tells the count; the length bounds it.
    if (got != sizeof head || !ReadCount(head, file->GetLength(), count)) {
        if (got != sizeof head)
            QL_LOG(LogError, kMsgBadIndex);
        file->Close();
        return false;
    }
    Close();
    m_file = file;
    m_count = count;
    return true;
}

void KdbIndexFile::Close()
{
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_capacity = 0;
    m_memory = false;
    if (m_file)
        m_file->Close();
    m_file = nullptr;
    m_count = 0;
}

bool KdbIndexFile::Reserve(int entries)
{
    if (entries <= m_capacity)
        return true;
    // Steps of GrowStep entries: the count rounded down, one step more.
    const long long capacity = (static_cast<long long>(entries - 1) / GrowStep + 1) * GrowStep;
    try {
        m_entries.resize(size_t(capacity) * 2, -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_capacity = int(capacity);
    return true;
}

bool KdbIndexFile::SetMemoryCopy(bool on)
{
    if (!on || !m_file) {
        m_entries.clear();
        m_entries.shrink_to_fit();
        m_capacity = 0;
        m_memory = false;
        return !on;
    }
    if (m_memory)
        return true;
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(size_t(m_count) * EntrySize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_file->Seek(int(KdbFileHeader::Size), 0);
    if (m_file->Read(bytes.data(), unsigned(bytes.size())) != bytes.size() || !Reserve(m_count / GrowStep * GrowStep + GrowStep)) {
        m_entries.clear();
        m_capacity = 0;
        return false;
    }
    for (int i = 0; i < m_count; ++i) {
        m_entries[2 * size_t(i)] = KdbBytes::GetI32(&bytes[EntrySize * size_t(i)]);
        m_entries[2 * size_t(i) + 1] = KdbBytes::GetI32(&bytes[EntrySize * size_t(i) + 4]);
    }
    m_memory = true;
    return true;
}

bool KdbIndexFile::WriteEntry(int i, int id, int position, bool idOnly)
{
    if (!m_file || i < 0)
        return false;
    if (m_memory) {
        if (!Reserve(i + 1))
            return false;
        m_entries[2 * size_t(i)] = id;
        if (!idOnly)
            m_entries[2 * size_t(i) + 1] = position;
    }
    unsigned char entry[EntrySize];
    KdbBytes::PutI32(entry, id);
    KdbBytes::PutI32(entry + 4, position);
    m_file->Seek(int(KdbFileHeader::Size + EntrySize * unsigned(i)), 0);
    m_file->Write(entry, idOnly ? 4 : EntrySize);
    return true;
}

bool KdbIndexFile::AddNewIDandPos(int id, int position)
{
    // Identifiers are handed out one after another: entry id - 1 is the
    // next one, or one written before.
    if (!m_file || id < 1 || id - 1 > m_count || (id - 1) > int((0x7FFFFFFFu - KdbFileHeader::Size) / EntrySize))
        return false;
    if (!WriteEntry(id - 1, id, position, false))
        return false;
    if (id > m_count)
        m_count = id;
    return true;
}

bool KdbIndexFile::GetIDandGeoPos(int i, int& id, int& position) const
{
    id = position = -1;
    if (!m_file || i < 0 || i >= m_count)
        return false;
    if (m_memory) {
        id = m_entries[2 * size_t(i)];
        position = m_entries[2 * size_t(i) + 1];
        return true;
    }
    unsigned char entry[EntrySize];
    m_file->Seek(int(KdbFileHeader::Size + EntrySize * unsigned(i)), 0);
    if (m_file->Read(entry, EntrySize) != EntrySize)
        return false;
    id = KdbBytes::GetI32(entry);
    position = KdbBytes::GetI32(entry + 4);
    return true;
}

bool KdbIndexFile::Extent(unsigned int limit, int& last, bool& outside) const
{
    last = -1;
    outside = false;
    if (!m_file)
        return false;
    auto take = [&](int id, int position) {
        if (id <= 0)
            return;
        if (position < int(KdbFileHeader::Size) || unsigned(position) >= limit)
            outside = true;
        else if (position > last)
            last = position;
    };
    if (m_memory) {
        for (int i = 0; i < m_count; ++i)
            take(m_entries[2 * size_t(i)], m_entries[2 * size_t(i) + 1]);
        return true;
    }
    // The file in blocks of entries, not entry by entry.
    const int block = 8192;
    std::vector<unsigned char> bytes;
    for (int i = 0; i < m_count; i += block) {
        const int n = m_count - i < block ? m_count - i : block;
        bytes.resize(size_t(n) * EntrySize);
        m_file->Seek(int(KdbFileHeader::Size + EntrySize * unsigned(i)), 0);
        if (m_file->Read(bytes.data(), unsigned(bytes.size())) != bytes.size())
            return false;
        for (int k = 0; k < n; ++k)
            take(KdbBytes::GetI32(&bytes[size_t(k) * EntrySize]), KdbBytes::GetI32(&bytes[size_t(k) * EntrySize + 4]));
    }
    return true;
}

int KdbIndexFile::GetIDByIndex(int i) const
{
    int id, position;
    GetIDandGeoPos(i, id, position);
    return id;
}

int KdbIndexFile::GetGeoPosByIndex(int i) const
{
    int id, position;
    GetIDandGeoPos(i, id, position);
    return position;
}

bool KdbIndexFile::SetGeoPosByIndex(int i, int position)
{
    return i >= 0 && i < m_count && WriteEntry(i, i + 1, position, false);
}

bool KdbIndexFile::SetIDByIndex(int i, int id)
{
    return i >= 0 && i < m_count && WriteEntry(i, id, 0, true);
}

bool KdbIndexFile::Save()
{
    if (!m_file)
        return false;
    unsigned char head[KdbFileHeader::Size];
    KdbFileHeader::Index(uint32_t(m_count)).Save(head);
    m_file->SeekToBegin();
    m_file->Write(head, sizeof head);
    m_file->SetLength(KdbFileHeader::Size + EntrySize * unsigned(m_count));
    m_file->Flush();
    return true;
}

bool KdbIndexFile::Reset()
{
    if (!m_file)
        return false;
    m_count = 0;
    if (m_memory) {
        m_entries.clear();
        m_capacity = 0;
        Reserve(GrowStep);
    }
    return Save();
}

}  // namespace Qel

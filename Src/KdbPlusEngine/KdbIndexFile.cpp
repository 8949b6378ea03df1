/*
 * Keeps the "Index" file, a header with a count followed by entries of two 32-bit words, an
 * identifier and a record position. Lookups are answered from the memory copy when it is on, else
 * from the last run read, the kept entries or the file. Writes go to the file at once, and to the
 * memory copy when it is on, and drop cached values they outdate. The count in the header is not
 * updated by adding entries, so Save has to follow before Close. ReadCut and Rewrite serve an
 * index shorter than its header claims.
 */
#include "KdbIndexFile.h"

#include <cstring>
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

// The count must not exceed the entries that fit whole behind the header: 100 bytes there hold 12
// entries of 8, so a count of 13 is refused while a smaller count passes. It must also fit an int.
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

bool KdbIndexFile::ReadCut(QlFolder* folder, int& count, std::vector<int32_t>& words)
{
    // The count stays -1 with a true result when the header itself is cut short, because no count
    // can be relied on then.
    count = -1;
    words.clear();
    QlFileLogical* file = nullptr;
    if (!folder || folder->FindFile(kIndex) < 0 || !folder->OpenFile(kIndex, file) || !file)
        return false;
    const unsigned int length = file->GetLength();
    unsigned char head[KdbFileHeader::Size] = {};
    const unsigned int got = file->Read(head, length < sizeof head ? length : unsigned(sizeof head));
    bool cut = false;
    if (got < KdbFileHeader::Size) {
        // A header cut short: the bytes there are those of an index's header
        // up to its count.
        unsigned char expected[KdbFileHeader::Size];
        KdbFileHeader::Index(0).Save(expected);
        // An empty file compares no bytes at all and so counts as cut.
        const unsigned int fixed = got < 12 ? got : 12;
        cut = got == length && std::memcmp(head, expected, fixed) == 0;
    } else {
        KdbFileHeader header;
        header.Load(head);
        const unsigned long long room = (length - KdbFileHeader::Size) / EntrySize;
        // An index that holds all the entries its header announces is not cut, and the result is
        // false.
        cut = header.HasMagic("VnIN") && header.count > room && header.count <= 0x7FFFFFFFu;
        if (cut) {
            // count is what the header announces, words what the file still holds whole; words has
            // fewer than count pairs.
            count = int(header.count);
            std::vector<unsigned char> bytes;
            try {
                bytes.resize(size_t(room) * EntrySize);
                words.resize(size_t(room) * 2);
            } catch (const std::bad_alloc&) {
                // Without memory for the entries the index is reported as not cut.
                cut = false;
            }
            // The header read left the file at the first entry, so no seek is needed.
            cut = cut && file->Read(bytes.data(), unsigned(bytes.size())) == bytes.size();
            for (size_t i = 0; cut && i < words.size(); ++i)
                words[i] = KdbBytes::GetI32(&bytes[4 * i]);
        }
    }
    file->Close();
    // Results are handed out only together with true.
    if (!cut) {
        count = -1;
        words.clear();
    }
    return cut;
}

bool KdbIndexFile::Rewrite(QlFolder* folder, const std::vector<int32_t>& words)
{
    // This object's own hold on the file ends before the file is opened again; after a refusal the
    // index stays closed.
    Close();
    QlFileLogical* file = nullptr;
    const size_t count = words.size() / 2;
    // The limit keeps the whole file's length within 31 bits, as seeks take an int.
    if (!folder || count > (0x7FFFFFFFu - KdbFileHeader::Size) / EntrySize || folder->FindFile(kIndex) < 0 ||
        !folder->OpenFile(kIndex, file) || !file)
        return false;
    // The entries the file holds whole stay; those after them are appended
    // before the header takes the count, so that a refused write leaves an
    // index no less whole than it was.
    const unsigned int length = file->GetLength();
    size_t kept = 0;
    if (length >= KdbFileHeader::Size) {
        kept = (length - KdbFileHeader::Size) / EntrySize;
        // Kept entries are not written again, so the first words must agree with what the file
        // holds. With 5 whole entries and 3 stray bytes in the file and 8 entries in words, the
        // file is cut to 5 entries and the last 3 are appended.
        kept = kept < count ? kept : count;
        file->SetLength(unsigned(KdbFileHeader::Size + kept * EntrySize));
    } else {
        file->SetLength(0);
    }
    std::vector<unsigned char> bytes;
    // A file without a whole header starts over: zero bytes hold the header's place until the real
    // one is written.
    if (file->GetLength() == 0)
        bytes.resize(KdbFileHeader::Size);
    const size_t from = bytes.size();
    bytes.resize(from + (count - kept) * EntrySize);
    // i counts words, two to an entry, so the first word appended is number 2 * kept and lands at
    // from.
    for (size_t i = 2 * kept; i < 2 * count; ++i)
        KdbBytes::PutI32(&bytes[from + 4 * (i - 2 * kept)], words[i]);
    unsigned char head[KdbFileHeader::Size];
    KdbFileHeader::Index(uint32_t(count)).Save(head);
    bool written = file->Append(bytes.data(), unsigned(bytes.size()));
    if (written) {
        file->SeekToBegin();
        file->Write(head, sizeof head);
        // The position shows whether the whole header was written.
        written = file->GetPosition() == sizeof head;
    }
    file->Close();
    return written && Open(folder);
}

bool KdbIndexFile::Create(QlFolder* folder)
{
    // An index open before is closed even when the new file cannot be made.
    Close();
    QlFileLogical* file = nullptr;
    if (!folder || !folder->CreateNewFile(kIndex, file) || !file)
        return false;
    file->SeekToBegin();
    KdbWriter out(*file);
    KdbFileHeader::Index(0).Write(out);
    // Only the header remains, so the file's length agrees with the count of 0.
    file->SetLength(KdbFileHeader::Size);
    m_file = file;
    m_count = 0;
    DropAll();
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
        // ReadCount logs its own refusals; only a short header read is logged here.
        if (got != sizeof head)
            QL_LOG(LogError, kMsgBadIndex);
        file->Close();
        return false;
    }
    // The index open until now is given up only after the new header was accepted, so a failed
    // Open leaves it usable.
    Close();
    m_file = file;
    m_count = count;
    DropAll();
    return true;
}

void KdbIndexFile::Close()
{
    // Nothing is written here: entries added since the last Save are missing from the header's
    // count.
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_capacity = 0;
    m_memory = false;
    DropAll();
    // Swapping with an empty vector gives the memory back, which clear alone would not.
    std::vector<Kept>().swap(m_kept);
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
        // Entries not yet written read as -1 for both words. GrowStep entries take one step,
        // GrowStep + 1 take two.
        m_entries.resize(size_t(capacity) * 2, -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_capacity = int(capacity);
    return true;
}

bool KdbIndexFile::SetMemoryCopy(bool on)
{
    // Turning the copy off succeeds; turning it on without an open file drops any copy and is
    // refused.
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
    // The count is rounded down and one step added, so at least one entry is free even when the
    // count is a multiple of GrowStep.
    if (m_file->Read(bytes.data(), unsigned(bytes.size())) != bytes.size() || !Reserve(m_count / GrowStep * GrowStep + GrowStep)) {
        m_entries.clear();
        m_capacity = 0;
        return false;
    }
    for (int i = 0; i < m_count; ++i) {
        m_entries[2 * size_t(i)] = KdbBytes::GetI32(&bytes[EntrySize * size_t(i)]);
        m_entries[2 * size_t(i) + 1] = KdbBytes::GetI32(&bytes[EntrySize * size_t(i) + 4]);
    }
    // Set last, so that lookups do not turn to the copy before it is filled.
    m_memory = true;
    return true;
}

// Stores one entry in the file and in the memory copy; with idOnly the position is left as it was
// in both. It does not change m_count.
bool KdbIndexFile::WriteEntry(int i, int id, int position, bool idOnly)
{
    if (!m_file || i < 0)
        return false;
    // The run and the kept slot may hold the old value. A slot is shared by indexes with the same
    // remainder, so it is cleared only when it holds i.
    DropRun();
    if (!m_kept.empty() && m_kept[size_t(i) % KeptEntries].index == i)
        m_kept[size_t(i) % KeptEntries].index = -1;
    if (m_memory) {
        // Room is made before the file is touched, so a refusal leaves the copy and the file in
        // agreement.
        if (!Reserve(i + 1))
            return false;
        m_entries[2 * size_t(i)] = id;
        if (!idOnly)
            m_entries[2 * size_t(i) + 1] = position;
    }
    unsigned char entry[EntrySize];
    KdbBytes::PutI32(entry, id);
    KdbBytes::PutI32(entry + 4, position);
    // Entry 3 starts 24 bytes behind the header.
    m_file->Seek(int(KdbFileHeader::Size + EntrySize * unsigned(i)), 0);
    m_file->Write(entry, idOnly ? 4 : EntrySize);
    return true;
}

// With 10 entries, id 11 adds entry 10, id 4 overwrites entry 3, and id 12 is refused because it
// would leave a gap.
bool KdbIndexFile::AddNewIDandPos(int id, int position)
{
    // Identifiers are handed out one after another: entry id - 1 is the
    // next one, or one written before.
    if (!m_file || id < 1 || id - 1 > m_count || (id - 1) > int((0x7FFFFFFFu - KdbFileHeader::Size) / EntrySize))
        return false;
    if (!WriteEntry(id - 1, id, position, false))
        return false;
    // Overwriting an earlier entry leaves the count alone.
    if (id > m_count)
        m_count = id;
    return true;
}

// Although const, a lookup can move the file and change the run and the kept entries, so two
// threads must not look up in the same object at once.
bool KdbIndexFile::GetIDandGeoPos(int i, int& id, int& position) const
{
    // Both stay -1 on failure, which is what GetIDByIndex and GetGeoPosByIndex return then.
    id = position = -1;
    if (!m_file || i < 0 || i >= m_count)
        return false;
    if (m_memory) {
        id = m_entries[2 * size_t(i)];
        position = m_entries[2 * size_t(i) + 1];
        return true;
    }
    if (i < m_runFirst || i >= m_runFirst + m_runCount) {
        if (!m_kept.empty()) {
            const Kept& kept = m_kept[size_t(i) % KeptEntries];
            // A slot counts only for its own index and while its age is the current one.
            if (kept.index == i && kept.age == m_keptAge) {
                id = kept.id;
                position = kept.position;
                return true;
            }
        }
        if (!ReadRun(i))
            return false;
    }
    id = m_run[2 * size_t(i - m_runFirst)];
    position = m_run[2 * size_t(i - m_runFirst) + 1];
    // Only entries from a jump's run are kept; those of a steady walk would push them out of their
    // slots.
    if (m_runJumped) {
        if (m_kept.empty())
            m_kept.resize(KeptEntries);
        m_kept[size_t(i) % KeptEntries] = Kept{i, m_keptAge, id, position};
    }
    return true;
}

bool KdbIndexFile::ReadRun(int i) const
{
    // Forward from i, or back from it when the walk goes backward. A walk
    // that goes on within a run's length of the last run reads twice as many
    // entries, up to RunEntries; a jump (the candidates of a window, a seek)
    // reads JumpEntries.
    const bool backward = m_runCount > 0 && i < m_runFirst;
    // After a run of 100 to 107, index 108 goes on with the walk and asks for 16 entries, or
    // RunEntries if that is less; 116 is 8 beyond the end and counts as a jump. Backward, 92 still
    // goes on.
    const bool onward = m_runCount > 0 && (backward ? m_runFirst - i <= m_runCount
                                                    : i - (m_runFirst + m_runCount) < m_runCount);
    const int want = onward ? (2 * m_runCount < RunEntries ? 2 * m_runCount : RunEntries) : JumpEntries;
    int first = i;
    // The run ends at i: for i = 99 and 16 entries it starts at 84. Near the start it begins at 0
    // and still covers i.
    if (backward)
        first = i - want + 1 > 0 ? i - want + 1 : 0;
    const int n = m_count - first < want ? m_count - first : want;
    unsigned char bytes[RunEntries * EntrySize];
    // Emptied before the read, so that a failed read leaves no run to answer from. The choice
    // above needed the old count, so this cannot come earlier.
    m_runCount = 0;
    m_file->Seek(int(KdbFileHeader::Size + EntrySize * unsigned(first)), 0);
    const unsigned int size = unsigned(n) * EntrySize;
    if (m_file->Read(bytes, size) != size)
        return false;
    m_run.resize(2 * size_t(RunEntries));
    for (int k = 0; k < 2 * n; ++k)
        m_run[size_t(k)] = KdbBytes::GetI32(&bytes[4 * size_t(k)]);
    m_runFirst = first;
    m_runCount = n;
    m_runJumped = !onward;
    return true;
}

// Finds the greatest position below limit among the entries in use and tells whether one lies
// outside. With limit 1000 and positions 400, 900 and 1200, all past the header's size, last is
// 900 and outside is true.
bool KdbIndexFile::Extent(unsigned int limit, int& last, bool& outside) const
{
    last = -1;
    outside = false;
    if (!m_file)
        return false;
    auto take = [&](int id, int position) {
        // Entries without a positive identifier are passed over, whatever their position.
        if (id <= 0)
            return;
        // The signed comparison sorts out negative positions before the cast to unsigned.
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
    // A block is 64 KB; 20000 entries are read as 8192, 8192 and 3616.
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

// The identifier is written as well, as i + 1, so an entry whose identifier SetIDByIndex changed
// gets its regular one back.
bool KdbIndexFile::SetGeoPosByIndex(int i, int position)
{
    return i >= 0 && i < m_count && WriteEntry(i, i + 1, position, false);
}

// The 0 is a filler that idOnly keeps from being stored. An identifier of 0 or less makes Extent
// skip the entry.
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
    // The length is set to exactly m_count entries, which removes whatever lies behind them.
    m_file->SetLength(KdbFileHeader::Size + EntrySize * unsigned(m_count));
    m_file->Flush();
    return true;
}

bool KdbIndexFile::Reset()
{
    if (!m_file)
        return false;
    m_count = 0;
    DropAll();
    if (m_memory) {
        m_entries.clear();
        // Reserve returns at once while the capacity suffices, so it must be 0 for the emptied
        // copy to be filled anew.
        m_capacity = 0;
        Reserve(GrowStep);
    }
    // Writes the count 0 and cuts the file down to its header.
    return Save();
}

}  // namespace Qel

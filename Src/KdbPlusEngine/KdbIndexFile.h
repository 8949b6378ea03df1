// KdbIndexFile: the identifier index "Index" of a vector dataset: behind its
// header {"VnIN", 2001999, 0, n}, one 8-byte entry {identifier, position of
// the record in "Geometry"} per object ever added, identifier k at entry
// k - 1, -1 as the identifier of a deleted object.
//
// The count n lives here while the file is open; the header's count and the
// file's length follow it when the index is saved (Save). An optional copy of
// the entries in memory answers every read; writes go to the copy and to the
// file. It is reserved for n rounded down to a multiple of GrowStep plus
// GrowStep entries and grows by GrowStep entries at a time. Without it,
// reads take a run of entries from the file at once (JumpEntries after a
// jump, doubling up to RunEntries as a walk goes on) and answer from it
// until an entry is written.
#pragma once

#include <cstdint>
#include <vector>

namespace Qel {

class QlFileLogical;
class QlFolder;

class KdbIndexFile {
public:
    static constexpr unsigned int EntrySize = 8;
    static constexpr int GrowStep = 10000;
    static constexpr int RunEntries = 512;
    static constexpr int JumpEntries = 16;

    KdbIndexFile() = default;
    ~KdbIndexFile() { Close(); }
    KdbIndexFile(const KdbIndexFile&) = delete;
    KdbIndexFile& operator=(const KdbIndexFile&) = delete;

    // A new "Index" in folder: the header with count 0, cut to 16 bytes;
    // left open. False when the file cannot be made.
    bool Create(QlFolder* folder);
    // Opens the "Index" of folder and takes n from its header. False, logged,
    // when it is missing, has another header or a count beyond its length
    // (n <= (length - 16) / 8); nothing is changed then.
    bool Open(QlFolder* folder);
    // Drops the copy in memory and closes the file (nothing is written).
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    QlFileLogical* GetFile() const { return m_file; }

    // The number of entries.
    int GetCount() const { return m_count; }

    // The copy in memory: on reads all n entries (false, off, when they
    // cannot be read); off frees it.
    bool SetMemoryCopy(bool on);
    bool HasMemoryCopy() const { return m_memory; }
    // Entries reserved in memory (0 without the copy).
    int GetCapacity() const { return m_capacity; }

    // Entry id - 1 = {id, position}; n becomes at least id. False for an id
    // below 1, beyond n + 1 or when the file is closed.
    bool AddNewIDandPos(int id, int position);
    // {-1, -1} when i is not an entry.
    bool GetIDandGeoPos(int i, int& id, int& position) const;
    int GetIDByIndex(int i) const;
    int GetGeoPosByIndex(int i) const;
    int GetGeoPosByID(int id) const { return GetGeoPosByIndex(IdToIndexPos(id)); }
    // Entry i = {i + 1, position}.
    bool SetGeoPosByIndex(int i, int position);
    bool SetGeoPosByID(int id, int position) { return SetGeoPosByIndex(IdToIndexPos(id), position); }
    // The identifier word of entry i alone.
    bool SetIDByIndex(int i, int id);
    // -1 as the identifier of entry id - 1; n does not change.
    bool DeleteIDandPos(int id) { return SetIDByIndex(IdToIndexPos(id), -1); }
    static int IdToIndexPos(int id) { return id - 1; }
    // The live entries (identifier above 0) against a "Geometry" of limit
    // bytes, in one pass: last, the greatest position (-1 without live
    // entries), and outside, whether a position lies before the file's
    // header or not below limit. False when the entries cannot be read.
    bool Extent(unsigned int limit, int& last, bool& outside) const;

    // The header's count becomes n, the file is cut to 16 + 8 n bytes and
    // flushed.
    bool Save();
    // No entry: n = 0, the file cut to its header with count 0, the copy
    // (when on) reserved anew.
    bool Reset();

    // The entries of an "Index" image: false, logged, for another header or
    // a count beyond its length.
    static bool ReadCount(const unsigned char* bytes, unsigned int length, int& count);

    // The "Index" of folder when it is cut short: its bytes begin as an
    // index's do but end inside the header or before the entries its count
    // gives. count is the header's (-1 when the header is cut), words the
    // entries it holds whole, two words each. False, nothing logged, for a
    // missing file or one that is not an index cut short.
    static bool ReadCut(QlFolder* folder, int& count, std::vector<int32_t>& words);
    // Writes the "Index" of folder anew with the entries (two words each) and
    // opens it; false when the file cannot be written.
    bool Rewrite(QlFolder* folder, const std::vector<int32_t>& words);

private:
    bool WriteEntry(int i, int id, int position, bool idOnly);
    bool Reserve(int entries);
    // Reads the run holding entry i (below n); false when it cannot be read.
    bool ReadRun(int i) const;
    void DropRun() const { m_runCount = 0; }
    // DropRun, and every kept entry forgotten.
    void DropAll() const
    {
        m_runCount = 0;
        ++m_keptAge;
    }

    QlFileLogical* m_file = nullptr;
    int m_count = 0;
    bool m_memory = false;
    // Two words per entry while the copy is on, m_capacity entries long.
    std::vector<int32_t> m_entries;
    int m_capacity = 0;
    // Entries m_runFirst .. m_runFirst + m_runCount - 1 as the file has
    // them, two words each.
    mutable std::vector<int32_t> m_run;
    mutable int m_runFirst = 0;
    mutable int m_runCount = 0;
    mutable bool m_runJumped = false;  // the run was read after a jump
    // The entries answered from runs read after jumps, by entry number
    // modulo KeptEntries (a window's candidates, asked again as its cursor
    // walks over them); a write forgets its entry, DropAll all of them.
    struct Kept {
        int index = -1;
        unsigned age = 0;
        int32_t id = 0;
        int32_t position = 0;
    };
    static constexpr int KeptEntries = 8192;
    mutable std::vector<Kept> m_kept;
    mutable unsigned m_keptAge = 1;
};

}  // namespace Qel

// QlDaoKeyset: the row numbers of a recordset, in its order.
//
// Positions count from 0. A row deleted through the recordset, or found
// missing, stays in the keyset as a hole that moves pass over. A row number
// finds its position in constant time: by arithmetic while the numbers run
// on one by one (they are then kept as the first and a count), through a
// table built on first use otherwise.
//
// Changes made inside a transaction are kept with its depth, so that a
// rollback takes them back (an added row leaves the keyset, a deleted one
// returns) and a commit hands them to the level around it.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace Qel {

class QlDaoKeyset {
public:
    void Clear();
    long long GetSize() const { return m_size; }
    long long GetLiveCount() const { return GetSize() - m_goneCount; }
    bool HasHoles() const { return m_goneCount != 0; }
    // The numbers run on one by one from the first (so in their order).
    bool IsRun() const { return m_dense; }
    long long Get(long long position) const { return m_dense ? m_first + position : m_keys[size_t(position)]; }
    bool IsGone(long long position) const
    {
        return m_goneCount && (m_gone[size_t(position) >> 6] >> (position & 63) & 1);
    }
    // The first position from `from` on (or back, with step -1) that is no
    // hole; -1 or the size when there is none.
    long long NextLive(long long from, int step) const;
    // The position of a row number, -1 when the keyset does not hold it.
    long long Find(long long key) const;
    // Bumped by every change of the positions.
    unsigned long long GetVersion() const { return m_version; }

    // depth: the transaction depth the change is made at (0: none).
    void Append(long long key, int depth);
    void MarkGone(long long position, int depth);
    // For a keyset kept in the order of its numbers (no journal).
    void Insert(long long position, long long key);
    // An empty keyset becomes the count numbers from first on, one by one.
    void SetRun(long long first, long long count);

    // The end of a transaction level: its changes join the level around it,
    // or are taken back; removed(position) reports each added row taken out.
    void Commit(int level);
    void Rollback(int level, const std::function<void(long long)>& removed);

private:
    // Rows added one after another at one depth are one change: count
    // positions from position on.
    struct Change {
        int depth;
        bool added;  // else marked gone
        long long position;
        long long count;
    };
    void SetGone(long long position, bool gone);
    // The numbers one by one, for a keyset that is no longer dense.
    void Spread();

    // While dense, the numbers are m_first, m_first + 1 ... and m_keys is
    // empty; otherwise m_keys holds every one.
    std::vector<long long> m_keys;
    long long m_first = 0;
    long long m_size = 0;
    std::vector<uint64_t> m_gone;  // a bit per position, grown on the first hole
    long long m_goneCount = 0;
    bool m_dense = true;
    mutable bool m_mapped = false;
    mutable std::unordered_map<long long, long long> m_positions;
    std::vector<Change> m_journal;
    unsigned long long m_version = 0;
};

}  // namespace Qel

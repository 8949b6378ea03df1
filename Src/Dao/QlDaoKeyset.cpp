/*
 * Keeps row numbers by position, with deleted rows as bits in m_gone, and undoes its own changes
 * when a transaction level rolls back. While the numbers run on one by one, only the first and a
 * count are held; Spread writes them out when an addition breaks the run, and only Clear or SetRun
 * returns to the short form. Append and MarkGone feed the journal that Commit and Rollback read
 * from its end. m_positions is a cache, dropped whenever positions shift.
 */
#include "QlDaoKeyset.h"

namespace Qel {

void QlDaoKeyset::Clear()
{
    m_keys.clear();
    m_first = 0;
    m_size = 0;
    m_gone.clear();
    m_goneCount = 0;
    m_dense = true;
    m_mapped = false;
    m_positions.clear();
    m_journal.clear();
    // The version goes on counting instead of starting over, so results kept against an older
    // version are seen to be out of date.
    ++m_version;
}

long long QlDaoKeyset::NextLive(long long from, int step) const
{
    const long long size = GetSize();
    for (long long p = from; p >= 0 && p < size; p += step) {
        if (!m_goneCount)
            return p;
        // A word of holes at a time.
        const uint64_t word = m_gone[size_t(p) >> 6];
        if (word == ~uint64_t(0) && ((step > 0 && (p & 63) == 0) || (step < 0 && (p & 63) == 63))) {
            // The loop's own step makes it 64: from 64 upward, p becomes 127 and then 128.
            p += step * 63;
            continue;
        }
        if (!(word >> (p & 63) & 1))
            return p;
    }
    return step > 0 ? size : -1;
}

long long QlDaoKeyset::Find(long long key) const
{
    if (m_size == 0)
        return -1;
    if (m_dense) {
        // Compared before subtracting, so that no difference overflows.
        if (key < m_first || key > m_first + (m_size - 1))
            return -1;
        return key - m_first;
    }
    if (!m_mapped) {
        m_positions.clear();
        m_positions.reserve(m_keys.size());
        for (size_t i = 0; i < m_keys.size(); ++i)
            m_positions[m_keys[i]] = static_cast<long long>(i);
        m_mapped = true;
    }
    // A number held twice gives its later position, as later entries overwrite earlier ones. A
    // hole is found too, so callers ask IsGone.
    const auto it = m_positions.find(key);
    return it == m_positions.end() ? -1 : it->second;
}

void QlDaoKeyset::Spread()
{
    if (!m_dense)
        return;
    m_keys.resize(size_t(m_size));
    for (long long i = 0; i < m_size; ++i)
        m_keys[size_t(i)] = m_first + i;
    m_dense = false;
}

void QlDaoKeyset::Append(long long key, int depth)
{
    if (m_dense) {
        const long long last = m_first + (m_size - 1);
        // With 5, 6, 7 held, 8 only raises the count, while 10 makes Spread write out 5, 6, 7
        // first. The test for INT64_MAX keeps last + 1 from overflowing.
        if (m_size == 0)
            m_first = key;
        else if (last == INT64_MAX || key != last + 1)
            Spread();
    }
    if (!m_dense)
        m_keys.push_back(key);
    ++m_size;
    if (m_mapped)
        m_positions[key] = GetSize() - 1;
    // The hole bits must cover every position, as IsGone and NextLive index them without a check
    // once there is a hole.
    if (!m_gone.empty() && m_gone.size() * 64 < size_t(m_size))
        m_gone.push_back(0);
    if (depth > 0) {
        const long long position = GetSize() - 1;
        Change* last = m_journal.empty() ? nullptr : &m_journal.back();
        if (last && last->added && last->depth == depth && last->position + last->count == position)
            ++last->count;
        else
            m_journal.push_back(Change{depth, true, position, 1});
    }
    ++m_version;
}

void QlDaoKeyset::SetRun(long long first, long long count)
{
    Clear();
    m_first = first;
    m_size = count;
}

void QlDaoKeyset::SetGone(long long position, bool gone)
{
    if (IsGone(position) == gone)
        return;
    if (m_gone.size() * 64 < size_t(m_size))
        m_gone.resize(size_t(m_size + 63) / 64, 0);
    const uint64_t bit = uint64_t(1) << (position & 63);
    if (gone)
        m_gone[size_t(position) >> 6] |= bit;
    else
        m_gone[size_t(position) >> 6] &= ~bit;
    m_goneCount += gone ? 1 : -1;
}

void QlDaoKeyset::MarkGone(long long position, int depth)
{
    if (IsGone(position))
        return;
    SetGone(position, true);
    if (depth > 0)
        m_journal.push_back(Change{depth, false, position, 1});
    ++m_version;
}

void QlDaoKeyset::Insert(long long position, long long key)
{
    Spread();
    m_keys.insert(m_keys.begin() + position, key);
    ++m_size;
    m_mapped = false;
    m_positions.clear();
    if (m_goneCount) {
        // Holes after the position move one on.
        const std::vector<uint64_t> old = m_gone;
        m_gone.assign(size_t(m_size + 63) / 64, 0);
        m_goneCount = 0;
        // With a hole at 5, an insertion at 3 moves it to 6; a hole at 2 stays.
        for (long long p = 0; p + 1 < GetSize(); ++p)
            if (old[size_t(p) >> 6] >> (p & 63) & 1)
                SetGone(p < position ? p : p + 1, true);
    }
    ++m_version;
}

void QlDaoKeyset::Commit(int level)
{
    // Depths never fall from the front to the back of the journal, so the loop may stop at the
    // first lower one.
    for (auto it = m_journal.rbegin(); it != m_journal.rend() && it->depth >= level; ++it)
        it->depth = level - 1;
    if (level <= 1)
        m_journal.clear();
}

void QlDaoKeyset::Rollback(int level, const std::function<void(long long)>& removed)
{
    while (!m_journal.empty() && m_journal.back().depth >= level) {
        const Change change = m_journal.back();
        m_journal.pop_back();
        if (change.added) {
            // The last ones added are the last positions.
            for (long long k = 0; k < change.count; ++k) {
                const long long p = GetSize() - 1;
                // The bit is cleared so that a row added later at this position does not start as
                // a hole.
                if (IsGone(p))
                    SetGone(p, false);
                if (!m_dense)
                    m_keys.pop_back();
                --m_size;
                removed(p);
            }
            // A number added twice may have hidden an older position.
            m_mapped = false;
            m_positions.clear();
        } else {
            SetGone(change.position, false);
        }
    }
    ++m_version;
}

}  // namespace Qel

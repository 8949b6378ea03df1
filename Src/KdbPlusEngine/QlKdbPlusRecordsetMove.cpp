// Moving QlKdbPlusRecordset: moves, seeks and finds keep the current index
// entry and the Jet row in step.
//
// Index-driven (geometry option, no sort text): the selection decides, the
// current index steps over selected entries between the first and the last
// selected one and the Jet row follows when the attribute option is set.
// Row-driven (otherwise): the Jet rows move and, with the geometry option,
// the current index follows the row's identifier (index = id - 1).
//
// Deletions leave flags: 0x100 the first selected entry, 0x200 the last may
// no longer be selected, 0x400 nothing is left. Each index-driven move
// settles them before it steps.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Base/QlLogFile.h"
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoRecordset.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

namespace {

// Logged by StandFrom when a selected entry cannot be stood on and the walk goes on to the next
// one.
const int kMsgRowMissing = 39278;

// Bits set in a byte.
int BitCount(unsigned char byte)
{
    // A compiler builtin of GCC and Clang: 0xB1, binary 10110001, gives 4.
    return __builtin_popcount(byte);
}

}  // namespace

// ---- State ---------------------------------------------------------------------------

bool QlKdbPlusRecordset::HasGeometryOption() const
{
    // The options are bits, so a cursor may have this one and the attribute option together.
    return (m_queryDef.m_nOptions & QlQueryDef::Geometry) != 0;
}

bool QlKdbPlusRecordset::HasAttributeOption() const
{
    return (m_queryDef.m_nOptions & QlQueryDef::Attribute) != 0;
}

void QlKdbPlusRecordset::CancelPendingEdit()
{
    // The moves, SeekID and FindRow call this before leaving the record, so an edit not yet
    // updated is dropped and not stored.
    if (GetEditMode() != EditNone)
        CancelUpdate();
}

void QlKdbPlusRecordset::ResetAfterEmpty()
{
    // Clears the three deletion flags and makes the range empty, with the last entry before the
    // first. The current index and position are left alone; the callers decide what the move
    // reports.
    SetFirstChanged(false);
    SetLastChanged(false);
    SetEmptyChanged(false);
    m_nFirstSelected = NoFirst;
    m_nLastSelected = -1;
    m_nSelectedCount = 0;
}

bool QlKdbPlusRecordset::SettleDeletions()
{
    // False means there is no entry to stand on. The flag for nothing left is consumed here, so
    // the ends are reset once and later calls stop on the count.
    if (GetEmptyChanged() || m_nSelectedCount < 1) {
        if (GetEmptyChanged())
            ResetAfterEmpty();
        return false;
    }
    if (GetFirstChanged()) {
        // The scan stops at the other end without testing it. With entries 3, 7 and 9 selected and
        // 3 deleted, the first moves over 4, 5 and 6 to 7.
        while (m_nFirstSelected < m_nLastSelected && !GetSpatialFilterFlag(m_nFirstSelected))
            ++m_nFirstSelected;
        SetFirstChanged(false);
    }
    // Comes after the first end has settled, so the scan back is bounded by the new first entry
    // and the two ends cannot cross.
    if (GetLastChanged()) {
        while (m_nLastSelected > m_nFirstSelected && !GetSpatialFilterFlag(m_nLastSelected))
            --m_nLastSelected;
        SetLastChanged(false);
    }
    return m_nFirstSelected <= m_nLastSelected;
}

int QlKdbPlusRecordset::StartIndexMove()
{
    // A negative result tells the move to go on; 0 or 1 is the move's final answer. The first move
    // after the last selected entry was deleted reports 1, and the ones after it report 0 because
    // the flag is gone.
    if (GetEmptyChanged()) {
        ResetAfterEmpty();
        return 1;
    }
    return SettleDeletions() ? -1 : 0;
}

int QlKdbPlusRecordset::CountSelectedBefore(int index) const
{
    if (index <= m_nFirstSelected)
        return 0;
    // An index beyond the last selected entry counts the whole selection. The clamp also keeps the
    // byte loop below inside the bitmap, which it reads without a bounds test.
    const int end = index > m_nLastSelected ? m_nLastSelected + 1 : index;
    // Counted in three runs: single bits up to a byte boundary, whole bytes, then the remaining
    // bits. From first 5 to index 20 these are 5 to 7, the byte of 8 to 15, and 16 to 19.
    int count = 0, i = m_nFirstSelected;
    for (; i < end && i % 8 != 0; ++i)
        count += GetSpatialFilterFlag(i);
    for (; i + 8 <= end; i += 8)
        count += BitCount(m_selection[size_t(i) / 8]);
    for (; i < end; ++i)
        count += GetSpatialFilterFlag(i);
    return count;
}

bool QlKdbPlusRecordset::FollowRow()
{
    // Beyond the rows there is no identifier to follow. That is no failure, so a step onto the end
    // still succeeds and the current index stays as it was.
    if (!HasGeometryOption() || m_pRows->IsBOF() || m_pRows->IsEOF())
        return true;
    // RowId gives 0 when the row has no usable identifier.
    const int id = RowId();
    if (id <= 0)
        return false;
    m_nCurrentIndex = id - 1;
    return true;
}

bool QlKdbPlusRecordset::StandAt(int index, int position)
{
    // Kept for a failed attempt, so that the caller finds the old index and position. The Jet row
    // is not put back.
    const int oldIndex = m_nCurrentIndex, oldPosition = m_nPosition;
    // Set before the row is placed, because PlaceRow reads the identifier from the entry at
    // m_nCurrentIndex.
    m_nCurrentIndex = index;
    m_nPosition = position;
    bool placed = false;
    try {
        // When the rows decide the moves they follow the feature, with or
        // without the attribute option.
        if (!IsIndexDriven() && RowsOpen() && !HasAttributeOption())
            placed = SeekVnID(QueryDataset()->GetIndexFile().GetIDByIndex(index));
        else
            placed = PlaceRow();
    } catch (const QlDaoException&) {
        placed = false;
    }
    if (!placed) {
        m_nCurrentIndex = oldIndex;
        m_nPosition = oldPosition;
    }
    return placed;
}

int QlKdbPlusRecordset::SeekSelected(int next, int far, bool forward) const
{
    // Whole bytes of unselected entries short of far's byte are passed at once.
    const size_t size = m_selection.size();
    if (forward) {
        // Gives the first selected entry from next on, or far itself, which is returned without
        // being tested; the callers take far from the settled ends.
        while (next < far) {
            if (next % 8 == 0) {
                size_t byte = size_t(next) / 8;
                // The search stops short of far's byte, so a jump can never pass far.
                const size_t end = std::min(size, size_t(far) / 8);
                const unsigned char* bytes = m_selection.data();
                for (uint64_t word = 0; byte + 8 <= end; byte += 8) {
                    // Copied with memcpy because the address need not be aligned for eight bytes.
                    // Only zero or not zero matters, so byte order plays no part.
                    std::memcpy(&word, bytes + byte, 8);
                    if (word != 0)
                        break;
                }
                while (byte < end && bytes[byte] == 0)
                    ++byte;
                // From next 16 with bytes 2 to 9 empty the search ends at byte 10 and next becomes
                // 80. The loop then starts again there and tests single bits.
                if (byte * 8 > size_t(next)) {
                    next = int(std::min(byte * 8, size_t(far)));
                    continue;
                }
            }
            if (GetSpatialFilterFlag(next))
                break;
            ++next;
        }
        return next;
    }
    while (next > far) {
        // Backwards a byte can be skipped only from its highest bit, so single steps are made
        // until next stands on bit 7.
        if (next % 8 == 7 && size_t(next) / 8 < size) {
            size_t byte = size_t(next) / 8;
            const size_t end = size_t(far) / 8;
            const unsigned char* bytes = m_selection.data();
            for (uint64_t word = 0; byte >= end + 8; byte -= 8) {
                // The word covers the current byte and the seven below it, all above far's byte by
                // the loop's condition.
                std::memcpy(&word, bytes + byte - 7, 8);
                if (word != 0)
                    break;
            }
            while (byte > end && bytes[byte] == 0)
                --byte;
            // With next 87, far 10 and bytes 2 to 10 empty, the search comes down to byte 1 and
            // next becomes 15, the highest bit of far's byte.
            if (byte * 8 + 7 < size_t(next)) {
                next = int(byte * 8 + 7);
                continue;
            }
        }
        if (GetSpatialFilterFlag(next))
            break;
        --next;
    }
    return next;
}

bool QlKdbPlusRecordset::StandFrom(int index, int position, bool forward)
{
    const int step = forward ? 1 : -1;
    const int far = forward ? m_nLastSelected : m_nFirstSelected;
    for (int next = index;; next += step, position += step) {
        // SeekSelected jumps over unselected entries alone, so the position changes by one for
        // each selected entry tried and stays its number in the selection.
        next = SeekSelected(next, far, forward);
        if (StandAt(next, position))
            return true;
        // far has now been tried as well, and it failed.
        if ((far - next) * step <= 0)
            break;
        QL_LOG(LogWarning, kMsgRowMissing);
    }
    // Nothing left to stand on: beyond the end, so that a walk ends.
    m_nCurrentIndex = far + step;
    // The same place MoveStep gives a cursor that steps past the end, so IsEOF or IsBOF turns true
    // and a later move the other way comes in again.
    m_nPosition = forward ? m_nSelectedCount : -1;
    return false;
}

// ---- Moves ---------------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::MoveEnd(bool last)
{
    CancelPendingEdit();
    if (!IsCursorOpen())
        return 0;
    if (IsIndexDriven()) {
        // A deleted first or last entry gives way to the nearest selected one.
        const int settled = StartIndexMove();
        if (settled >= 0)
            return static_cast<unsigned char>(settled);
        // The search goes inwards from the chosen end: if the last entry's row is missing, the
        // nearest earlier one that has a row is taken.
        return last ? StandFrom(m_nLastSelected, m_nSelectedCount - 1, false) : StandFrom(m_nFirstSelected, 0, true);
    }
    try {
        QlDaoRecordset& rows = *m_pRows;
        if (rows.IsBOF() && rows.IsEOF())
            return 0;
        if (last)
            rows.MoveLast();
        else
            rows.MoveFirst();
        if (!FollowRow())
            return 0;
        // Positions count from 0, so the last row is at the record count less one.
        m_nPosition = last ? int(rows.GetRecordCount() - 1) : 0;
        return 1;
    } catch (const QlDaoException&) {
        return 0;
    }
}

unsigned char QlKdbPlusRecordset::MoveStep(bool forward)
{
    CancelPendingEdit();
    if (!IsCursorOpen())
        return 0;
    const int step = forward ? 1 : -1;
    if (IsIndexDriven()) {
        const int settled = StartIndexMove();
        if (settled >= 0)
            return static_cast<unsigned char>(settled);
        // near: where a cursor outside the selection comes in; far: the end
        // it steps past, once.
        const int near = forward ? m_nFirstSelected : m_nLastSelected;
        const int far = forward ? m_nLastSelected : m_nFirstSelected;
        const long long current = m_nCurrentIndex;
        // Already past the end in the direction of the move: with far 9 and the index at 10 a
        // forward step gives 0 and changes nothing.
        if ((current - far) * step > 0)
            return 0;
        // Stepping off the last entry succeeds once and leaves the cursor just outside, where a
        // loop finds it by IsEOF or IsBOF.
        if (current == far) {
            m_nCurrentIndex = far + step;
            m_nPosition = forward ? m_nSelectedCount : -1;
            return 1;
        }
        // A cursor that stands before the range, as after stepping off the other end, enters at
        // its near end and not at the next number.
        if ((near - current) * step > 0)
            return StandFrom(near, forward ? 0 : m_nSelectedCount - 1, forward);
        return StandFrom(int(current) + step, m_nPosition + step, forward);
    }
    try {
        QlDaoRecordset& rows = *m_pRows;
        if (forward ? rows.IsEOF() : rows.IsBOF())
            return 0;
        if (forward)
            rows.MoveNext();
        else
            rows.MovePrev();
        // Changed only after the row has moved, so an exception leaves the position as it was.
        m_nPosition += step;
        return FollowRow();
    } catch (const QlDaoException&) {
        return 0;
    }
}

unsigned char QlKdbPlusRecordset::MoveFirst()
{
    return MoveEnd(false);
}

unsigned char QlKdbPlusRecordset::MoveLast()
{
    return MoveEnd(true);
}

unsigned char QlKdbPlusRecordset::MoveNext()
{
    return MoveStep(true);
}

unsigned char QlKdbPlusRecordset::MovePrev()
{
    return MoveStep(false);
}

unsigned char QlKdbPlusRecordset::Move(int rows)
{
    CancelPendingEdit();
    if (!IsCursorOpen())
        return 0;
    if (rows == 0)
        return 1;
    // Counted in 64 bits: the magnitude of -2147483648 does not fit an int.
    const long long steps = rows < 0 ? -static_cast<long long>(rows) : rows;
    if (!HasGeometryOption()) {
        try {
            QlDaoRecordset& dao = *m_pRows;
            if (dao.IsBOF() && dao.IsEOF())
                return 0;
            dao.Move(rows);
            const long long position = static_cast<long long>(m_nPosition) + rows;
            const long long count = dao.GetRecordCount();
            // Held between -1 and the count, the places just outside the rows. From position 8 of
            // 10 rows a move by 5 gives 13, kept as 10.
            m_nPosition = int(position < -1 ? -1 : position > count ? count : position);
            // Unlike a single step, a move that lands outside the rows reports 0.
            return !dao.IsBOF() && !dao.IsEOF();
        } catch (const QlDaoException&) {
            return 0;
        }
    }
    // With the geometry option the selection decides, whatever the sort text.
    const int settled = StartIndexMove();
    if (settled >= 0)
        return static_cast<unsigned char>(settled);
    const int step = rows > 0 ? 1 : -1;
    long long index = m_nCurrentIndex;
    // Walks entry by entry and counts the selected ones. With 2, 5 and 9 selected and the index at
    // 2, a move by 2 passes 5 and stops at 9. Leaving the range returns before any member is
    // changed, so the cursor stays where it was.
    for (long long passed = 0; passed < steps;) {
        index += step;
        if (index > m_nLastSelected || index < m_nFirstSelected)
            return 0;
        if (GetSpatialFilterFlag(int(index)))
            ++passed;
    }
    const long long position = static_cast<long long>(m_nPosition) + rows;
    // Only this one entry is tried: if its row is missing, the move fails and StandAt puts the old
    // place back.
    return StandAt(int(index), int(position));
}

unsigned char QlKdbPlusRecordset::MoveTo(int position)
{
    if (!IsCursorOpen() || position < 0)
        return 0;
    // The first record needs no distance and is reached even when the cursor stands outside the
    // selection.
    if (position == 0) {
        m_nPosition = 0;
        return MoveFirst();
    }
    // The target is reached as a distance from m_nPosition, so it is only as right as that number.
    // The difference is made in 64 bits and refused when it does not fit the int that Move takes.
    const long long by = static_cast<long long>(position) - m_nPosition;
    if (by < -2147483647LL - 1 || by > 2147483647LL)
        return 0;
    return Move(int(by));
}

void QlKdbPlusRecordset::FlushCurrentRecord()
{
    if (!IsCursorOpen() || IsEmpty())
        return;
    // One step on and one back return to the same record. From the last entry the first step
    // leaves the range and the second comes in again at the last. Each step also cancels a pending
    // edit.
    MoveNext();
    MovePrev();
}

// ---- Seeks ---------------------------------------------------------------------------

bool QlKdbPlusRecordset::SeekVnID(int id)
{
    if (!RowsOpen())
        return false;
    try {
        QlDaoRecordset& rows = *m_pRows;
        // A snapshot goes straight to the scan below; the other kinds are tried by row number
        // first.
        if (rows.GetType() != QlDaoRecordset::Snapshot) {
            // The dataset's table numbers its rows by their identifier: the
            // keyset gives the row of id wherever the sort puts it.
            if (id > 0 && rows.SeekRowId(id) && RowId() == id)
                return true;
            if (rows.GetType() == QlDaoRecordset::Table || id <= 0)
                return false;
            // If the row stood on has its identifier as its row number, the numbers are the
            // identifiers and the failed search above is a true answer. Otherwise, or with no row
            // to compare, the rows are scanned.
            const bool numbered = !rows.IsBOF() && !rows.IsEOF() && rows.GetRowId() == RowId();
            if (numbered)
                return false;
        }
        // A copy without row numbers: read every row, in no assumed order.
        if (rows.IsBOF() && rows.IsEOF())
            return false;
        // Linear in the number of rows. An unsuccessful scan leaves the rows at the first one, not
        // where they stood before.
        for (rows.MoveFirst(); !rows.IsEOF(); rows.MoveNext())
            if (RowId() == id)
                return true;
        rows.MoveFirst();
        return false;
    } catch (const QlDaoException&) {
        return false;
    }
}

unsigned char QlKdbPlusRecordset::SeekID(int id)
{
    CancelPendingEdit();
    if (!IsCursorOpen())
        return 0;
    try {
        if (!HasGeometryOption()) {
            // Table access searches its index; query rows are searched with a condition text such
            // as "VnID = 12".
            if (m_bTableAccess)
                return m_pRows->Seek("=", QlDaoVariant(id));
            QlString filter;
            filter.Format("%s%d", "VnID = ", id);
            return m_pRows->FindFirst(filter);
        }
    } catch (const QlDaoException&) {
        return 0;
    }
    // Taken in 64 bits because the lowest int less one would overflow. A feature outside the
    // selection is not found even if it exists.
    const long long index = static_cast<long long>(id) - 1;
    if (index < 0 || !GetSpatialFilterFlag(int(index)))
        return 0;
    SettleDeletions();
    // The position is counted from the bitmap: with entries 2, 5 and 9 selected, identifier 6 is
    // index 5 and position 1.
    return StandAt(int(index), CountSelectedBefore(int(index)));
}

// ---- Finds ---------------------------------------------------------------------------

unsigned char QlKdbPlusRecordset::FindRow(int kind, const QlString& filter)
{
    // Needs open attribute rows that came from a query; a cursor in table access is refused.
    if (!HasAttributeOption() || m_bTableAccess || !IsCursorOpen())
        return 0;
    CancelPendingEdit();
    try {
        QlDaoRecordset& rows = *m_pRows;
        // Remembered so that a find without a match can go back to the row it started from; 0
        // stands for no row.
        const int remembered = rows.IsBOF() || rows.IsEOF() ? 0 : RowId();
        bool found = false;
        switch (kind) {
        case 0: found = rows.FindFirst(filter); break;
        case 1: found = rows.FindLast(filter); break;
        case 2: found = rows.FindNext(filter); break;
        default: found = rows.FindPrev(filter); break;
        }
        if (!found) {
            // The failed find may have moved the rows, so the old row is searched again by its
            // identifier.
            if (remembered > 0)
                SeekVnID(remembered);
            return 0;
        }
        if (HasGeometryOption()) {
            const int id = RowId();
            if (id <= 0)
                return 0;
            m_nCurrentIndex = id - 1;
            // Where the selection decides the moves, the position must be the entry's number in
            // it, or a later MoveTo would count from a wrong place.
            if (IsIndexDriven())
                m_nPosition = CountSelectedBefore(m_nCurrentIndex);
        }
        return 1;
    } catch (const QlDaoException&) {
        return 0;
    }
}

unsigned char QlKdbPlusRecordset::FindFirst(const QlString& filter)
{
    return FindRow(0, filter);
}

unsigned char QlKdbPlusRecordset::FindLast(const QlString& filter)
{
    return FindRow(1, filter);
}

unsigned char QlKdbPlusRecordset::FindNext(const QlString& filter)
{
    return FindRow(2, filter);
}

unsigned char QlKdbPlusRecordset::FindPrev(const QlString& filter)
{
    return FindRow(3, filter);
}

}  // namespace Qel

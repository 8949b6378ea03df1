// QlOrcEditRecordset: the moves and seeks, the new record's ID, CopyField
// and DeleteAll over the recordset's records, the permission tests and
// CancelUpdate.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <vector>

namespace Qel {

using namespace Oci;

namespace {

// Moves the recordset between records while keeping pending edits, the current position and the
// current ID in step. A move or seek first writes the open edit through WritePending, then changes
// the position, and FollowPosition derives m_nCurrentID from it. CopyField and DeleteAll work on
// the records listed in m_aryIDs, not on the whole table. CanUpdate checks locks and holders by
// reading the record's own row through ReadOwnColumn.
const int kMsgEmpty = 24050;
const int kMsgClosed = 24186;
const int kMsgNotAllowed = 24226;
const int kMsgMoveWriteFailed = 24414;
// The geometry file gives this name the number 24338; the unnamed namespaces keep the two apart.
const int kMsgNoEdit = 24415;
const int kMsgEmptyCopy = 30041;
const int kMsgNotUpdatable = 29552;

}  // namespace

// Update runs only while an edit is open, and only its result -1 counts as failure.
bool QlOrcEditRecordset::WritePending()
{
    return m_nEditMode == EditNone || Update() != -1;
}

// Off the records, as before the first, past the last or on a new record, the ID becomes 0.
void QlOrcEditRecordset::FollowPosition()
{
    const bool on = m_nCurrentPos >= 0 && m_nCurrentPos < m_nRecordCount && m_nCurrentPos < m_aryIDs.GetSize();
    m_nCurrentID = on ? m_aryIDs[m_nCurrentPos] : 0;
}

// ---- Moves ----------------------------------------------------------------------------------

#define QL_EDIT_MOVE(call)                           \
    do {                                             \
        if (!WritePending()) {                       \
            QL_LOG(LogError, kMsgMoveWriteFailed);   \
            return 0;                                \
        }                                            \
        const unsigned char moved = call;            \
        if (moved)                                   \
            FollowPosition();                        \
        return moved;                                \
    } while (0)

// In this and the five moves below, the pending edit is written before the position changes, while
// it still belongs to the current record. If that write fails the move does not happen; if the
// move itself fails, m_nCurrentID stays as it was.
unsigned char QlOrcEditRecordset::Move(int rows) { QL_EDIT_MOVE(QlOrcRecordset::Move(rows)); }
unsigned char QlOrcEditRecordset::MoveFirst() { QL_EDIT_MOVE(QlOrcRecordset::MoveFirst()); }
unsigned char QlOrcEditRecordset::MoveLast() { QL_EDIT_MOVE(QlOrcRecordset::MoveLast()); }
unsigned char QlOrcEditRecordset::MoveNext() { QL_EDIT_MOVE(QlOrcRecordset::MoveNext()); }
unsigned char QlOrcEditRecordset::MovePrev() { QL_EDIT_MOVE(QlOrcRecordset::MovePrev()); }
unsigned char QlOrcEditRecordset::MoveTo(int position) { QL_EDIT_MOVE(QlOrcRecordset::MoveTo(position)); }

#undef QL_EDIT_MOVE

// An exact match wins over one with the opposite sign. When neither exists the position stays
// where it was, though a pending edit has already been written.
unsigned char QlOrcEditRecordset::SeekID(int id)
{
    if (!WritePending() || !m_bOpen)
        return 0;
    if (IsEmpty()) {
        QL_LOG(LogError, kMsgEmpty);
        return 0;
    }
    int found = -1;
    for (int i = 0; i < m_aryIDs.GetSize() && found < 0; ++i)
        if (m_aryIDs[i] == id)
            found = i;
    // A working copy carries the negated ID of its record. With IDs 7, -42, 9, a seek for 42 fails
    // in the first pass and finds index 1 here.
    for (int i = 0; i < m_aryIDs.GetSize() && found < 0 && id != 0; ++i)
        if (m_aryIDs[i] == -id)
            found = i;
    if (found >= 0)
        m_nCurrentPos = found;
    FollowPosition();
    return found >= 0;
}

// ---- CopyField, DeleteAll -------------------------------------------------------------------

unsigned char QlOrcEditRecordset::CopyField(const QlString& source, const QlString& target)
{
    if (!m_bOpen) {
        QL_LOG(LogInfo, kMsgClosed);
        return 0;
    }
    // Nothing to copy counts as success.
    if (IsEmpty() || m_aryIDs.GetSize() == 0) {
        QL_LOG(LogInfo, kMsgEmptyCopy);
        return 1;
    }
    // Column names only: the dataset's own fields, never an expression.
    QlString from, to;
    if (!m_pOrcDataset->FieldColumn(source, from) || !m_pOrcDataset->FieldColumn(target, to))
        return 0;
    // The records of this recordset, by their stored IDs, in a table of
    // their own: never every row of the table.
    const int16_t held = m_nTempTableID;
    // The recordset's own temporary table number is set aside, so that the fill and the release
    // below work on a separate table; it is put back afterwards.
    m_nTempTableID = -1;
    unsigned char done = 0;
    if (AddIDsToTempTable(m_aryIDs.GetData(), m_aryIDs.GetSize())) {
        QlString sql;
        const QlString schema = m_pOrcDataset->GetSchema();
        sql.Format("UPDATE %s.%s set %s=%s Where VnID in (select VnID from %s.VnID_tmp%d)", schema.Cstr(),
                   m_pOrcDataset->GetTableName().Cstr(), to.Cstr(), from.Cstr(), schema.Cstr(), m_nTempTableID);
        QlOCICursor cursor(m_pConnection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
            QlDataSource* dataSource = m_pOrcDataset->GetDataSource();
            // Inside a transaction started on the data source the commit is left to whoever
            // started it.
            if (!dataSource || !dataSource->IsTransStarted())
                m_pConnection->TransCommit();
            // Set after the commit, so an exception from the commit also reports failure.
            done = 1;
        } catch (QlException&) {
            CheckError();
            cursor.Close();
        }
    }
    // Reached after success and failure alike, so the temporary table does not outlive the call.
    ReleaseTempTable();
    m_nTempTableID = held;
    // The buffers may hold an old value of the target.
    m_nFetchedPos = -1;
    m_bRowHeld = false;
    return done;
}

// An empty recordset counts as success. Otherwise MoveFirst writes any pending edit before the
// deletes begin.
unsigned char QlOrcEditRecordset::DeleteAll()
{
    if (IsEmpty())
        return 1;
    if (!MoveFirst())
        return 0;
    // The loop makes no move of its own: it relies on Delete to bring the next record to the
    // current position. A failed delete stops it, and records already deleted are not restored
    // here.
    while (!IsEOF())
        if (!Delete())
            return 0;
    return 1;
}

// ---- Permissions and CancelUpdate -----------------------------------------------------------

bool QlOrcEditRecordset::ReadOwnColumn(const char* column, int& value)
{
    // A new record has no entry in m_aryIDs, so its columns cannot be read and the result is
    // false.
    if (m_nCurrentPos < 0 || m_nCurrentPos >= m_aryIDs.GetSize() || !m_pConnection)
        return false;
    QlString sql;
    // The column name goes into the SQL text itself, so pass only fixed names; the ID is bound.
    sql.Format("Select %s from %s.%s where VnID = :VnID", column, m_pOrcDataset->GetSchema().Cstr(),
               m_pOrcDataset->GetTableName().Cstr());
    int32_t id = m_aryIDs[m_nCurrentPos];
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &id, "VnID"));
    bool failed = false;
    value = static_cast<int>(static_cast<int32_t>(
        m_pConnection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed)));
    if (failed)
        CheckError();
    return !failed;
}

// May query the database up to twice, for the lock and for the holder. The edit mode matters: the
// holder is tested only while an existing record is being edited.
unsigned char QlOrcEditRecordset::CanUpdate()
{
    if (!m_bOpen || !m_pOrcDataset)
        return 0;
    if (!m_pOrcDataset->CanUpdate()) {
        QL_LOG(LogError, kMsgNotUpdatable);
        return 0;
    }
    auto* source = static_cast<QlOrcDataSource*>(m_pOrcDataset->GetDataSource());
    if (m_pOrcDataset->HasFlag(0x40)) {
        int locked = -1;
        // 0 means unlocked. A row locked by user 5 passes for Oracle user 5 and is refused for
        // user 7. Where there is no row to read, as on a new record, this test does not refuse.
        if (ReadOwnColumn("VnLockedUserID", locked) && locked > 0 && (!source || locked != source->GetOracleUserID())) {
            QL_LOG(LogError, kMsgNotAllowed);
            return 0;
        }
    }
    if (m_pOrcDataset->HasFlag(0x20) && (m_nEditMode & EditEditingBit)) {
        int checked = 0;
        const int logged = source ? source->GetLoggedUserID() : 0;
        // With user 12 logged in, a holder of 12 passes and 9 is refused; a holder of 0 passes
        // only with automatic check-out. With nobody logged in, only a holder of 0 passes.
        if (ReadOwnColumn("VnCheckedUserID", checked) &&
            ((checked != 0 && checked != logged) ||
             (checked == 0 && logged > 0 && (!source || !source->IsAutoCheckOut())))) {
            QL_LOG(LogError, kMsgNotAllowed);
            return 0;
        }
    }
    // Editing such a dataset needs a current data version; this refusal is not logged.
    if (m_pOrcDataset->HasFlag(0x40000) && (!source || source->GetDataversionID() <= 0))
        return 0;
    return 1;
}

unsigned char QlOrcEditRecordset::CanAppend() { return CanUpdate(); }

// Drops the edit without writing to the database and leaves the position unchanged. Without an
// open edit it returns 0.
unsigned char QlOrcEditRecordset::CancelUpdate()
{
    if (!m_bOpen) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    if (m_nEditMode == EditNone) {
        QL_LOG(LogInfo, kMsgNoEdit);
        return 0;
    }
    m_nEditMode = EditNone;
    // The buffers hold pending values: the next read fetches the record.
    m_bRowHeld = false;
    return 1;
}

}  // namespace Qel

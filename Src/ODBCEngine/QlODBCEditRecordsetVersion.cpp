// QlODBCEditRecordset: writes into the current data version of a versioned
// dataset. A base record's first edit in a version marks it changed in the
// edit table and copies its whole row (every column, the geometry with it)
// into the record table, where this and every later edit of it in the
// version goes; additions go to the record table; deletions mark a base
// record deleted or drop the version's row. The version's VnExtInfo row
// follows the count and the bounds. Each write is one transaction that
// holds the dataset's register row shared, so that no post of the dataset
// comes between the copy of a base record and its edit row.
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCEditRecordset.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCTransaction.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Saves or deletes the current record of a versioned dataset through ODBC. Saving turns the
// pending edit values into one Insert or Update with bound parameters, works out the grown bounds,
// then runs it all in a transaction; deletion first reads the record's edit state and chooses its
// statements from that. Both carry success in a flag through to the transaction's End, and touch
// the in-memory count, bounds, id list and position after End has succeeded, so a failed write
// leaves those as they were. The two small query helpers tell a changed, deleted or untouched
// record apart.
constexpr int kFlagLastUpdate = 8;
constexpr int kMsgNoVersion = 29792;
constexpr int kMsgVersionWrite = 29793;
constexpr int kMsgRecordGone = 29621;

// The version's edit state of a record: 2 changed, 3 deleted, 0 none; -1
// on a failure.
int EditStateOf(QlODBCConnection* c, const std::string& table, int id, int version)
{
    // The id is bound before the version, in the order of the two markers in the where clause.
    Params p = {PInt(id), PInt(version)};
    std::vector<Cell> row;
    const int got = QueryRow(c, "select VnEditState from " + table + " where VnID = ? and VnVersionID = ?", p, row,
                             kMsgVersionWrite);
    // No row and a null state both give 0, so callers treat either as a record not yet edited in
    // this version; a failed query stays distinct as -1.
    return got < 0 ? -1 : got == 0 || row[0].isNull ? 0 : static_cast<int>(row[0].value);
}

// How many rows of the record the version's record table holds; -1 on a
// failure.
int VersionRows(QlODBCConnection* c, const std::string& table, int id, int version)
{
    Params p = {PInt(id), PInt(version)};
    std::vector<Cell> row;
    const int got =
        QueryRow(c, "select count(*) from " + table + " where VnID = ? and VnVersionID = ?", p, row, kMsgVersionWrite);
    // A count query yields one row even when nothing matches, so any other result is taken as a
    // failure and not as zero rows.
    return got != 1 ? -1 : static_cast<int>(row[0].value);
}

}  // namespace

// Returns the record's id as a positive number, or -1 on failure. Each way out resets the edit
// state and clears the pending values, so a caller cannot retry after a failure without setting
// the values again.
int QlODBCEditRecordset::U_UpdateDataVersion()
{
    QlDataSource* source = m_pDataset->GetDataSource();
    const int version = source ? source->GetDataversionID() : 0;
    QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    QlODBCConnection* c = GetConnection();
    const bool adding = (m_nEditState & 1) != 0;
    if (version <= 0 || !d || !c) {
        QL_LOG(LogError, kMsgNoVersion);
        if (adding)
            m_nCurrentID = 0;
        m_nEditState = 0;
        ClearPending();
        return -1;
    }
    const std::string table = m_pDataset->GetTableName().Cstr();
    const std::string added = m_pDataset->GetDVATabName().Cstr();
    const std::string edits = m_pDataset->GetDVDTabName().Cstr();
    const bool stamp = (m_queryDef.m_nOptions & kFlagLastUpdate) && m_pDataset->HasFlag(kFlagLastUpdate);
    // With no pending values and no time stamp to write, the Update would have an empty Set list,
    // so this returns the id as a success before any transaction starts.
    if (!adding) {
        m_nCurrentID = GetRealID();
        if (m_aryEditValues.empty() && !stamp) {
            m_nEditState = 0;
            ClearPending();
            return std::abs(m_nCurrentID);
        }
    } else if (m_nCurrentID == 0) {
        // An id is drawn from the dataset just when none was set beforehand; a nonzero
        // m_nCurrentID is used as it stands.
        m_nCurrentID = d->GetNewID();
        m_bCounterMade = m_nCurrentID > 0;
        if (m_nCurrentID <= 0) {
            m_nCurrentID = 0;
            m_nEditState = 0;
            ClearPending();
            QL_LOG(LogError, 29612);
            return -1;
        }
    }

    // The statement of the pending values: the version's row of the record.
    std::string sql;
    // The order of columns and markers here fixes the bind order below. An insert starts with the
    // id and the version; an update has its values first and ends with those two in the where
    // clause.
    if (adding) {
        std::string columns = "VnID,VnVersionID", markers = "?,?";
        for (const EditValue& v : m_aryEditValues) {
            columns += std::string(",") + EditName(v).Cstr();
            markers += ",?";
        }
        sql = "Insert into " + added + " (" + columns + ") Values(" + markers + ")";
    } else {
        std::string assignments;
        for (const EditValue& v : m_aryEditValues)
            assignments += std::string(assignments.empty() ? "" : ",") + EditName(v).Cstr() + "=?";
        // The stamp is an SQL expression of the dialect and adds no marker, so the parameter
        // numbers don't shift.
        if (stamp)
            assignments += std::string(assignments.empty() ? "" : ",") + "VnLastUpdateTime = " +
                           c->GetDialect().Now();
        sql = "Update " + added + " Set " + assignments + " WHERE VnID=? and VnVersionID = ?";
    }
    // These locals are bound by address, like the bytes and indicators of the edit values, so they
    // all have to stay in place until Execute has run.
    SQLINTEGER id = m_nCurrentID, v = version;
    QlArray<QlODBCBind> binds;
    if (adding) {
        binds.Add(QlODBCBind(1, 4, 4, "VnID", &id, nullptr));
        binds.Add(QlODBCBind(2, 4, 4, "VnVersionID", &v, nullptr));
    }
    // Positions count on from the binds already added. With two values, an insert has id 1,
    // version 2, values 3 and 4; an update has values 1 and 2, id 3, version 4.
    for (EditValue& e : m_aryEditValues)
        binds.Add(QlODBCBind(static_cast<short>(binds.GetSize() + 1), e.bindType, e.size, EditName(e),
                             e.bytes.data(), &e.indicator));
    if (!adding) {
        binds.Add(QlODBCBind(static_cast<short>(binds.GetSize() + 1), 4, 4, "VnID", &id, nullptr));
        binds.Add(QlODBCBind(static_cast<short>(binds.GetSize() + 1), 4, 4, "VnVersionID", &v, nullptr));
    }

    // The bounds the version reaches.
    QlDatasetVectorInfo* info = m_pDataset->GetInfo();
    const bool geometrySet = (m_nEditState & 8) != 0;
    QlRect2D grown = info->m_bounds;
    if (geometrySet && m_rcNewBounds.IsValid()) {
        grown = m_rcNewBounds;
        grown.Normalize();
        // The first record of an empty dataset replaces the stored bounds instead of joining them;
        // otherwise an old rectangle such as 0,0,0,0 would stretch a record at 5..10 to 0..10.
        if (!(adding && info->m_nObjectCount <= 0))
            grown.Union(info->m_bounds);
    }
    // Exact comparison is enough, as a union that adds nothing keeps the old edge values. The
    // VnExtInfo bounds are then left alone.
    const bool boundsGrew = geometrySet && m_rcNewBounds.IsValid() &&
                            !(grown.left == info->m_bounds.left && grown.right == info->m_bounds.right &&
                              grown.top == info->m_bounds.top && grown.bottom == info->m_bounds.bottom);

    QlODBCTransaction t(c, source);
    bool ok = t.Begin() && t.LockRegisterRow(m_pDataset->GetID(), false, kMsgVersionWrite);
    bool gone = false;
    if (ok && !adding) {
        // Copy-on-write: the base record's first edit in this version.
        const int rows = VersionRows(c, added, m_nCurrentID, version);
        // One or more rows mean that the record was added in this version or already copied, so
        // the Update can go straight to it.
        ok = rows >= 0;
        if (ok && rows == 0) {
            // State 3 means deleted in this version, and the edit is refused. State 2 without a
            // version row skips the mark, which exists already, and makes just the copy.
            const int state = EditStateOf(c, edits, m_nCurrentID, version);
            gone = state == 3;
            ok = state >= 0 && !gone;
            QlFieldInfos fields;
            m_pDataset->GetFieldInfos(fields, false);
            std::string columns;
            for (int i = 0; i < fields.GetSize(); ++i)
                columns += std::string(i ? "," : "") + fields[i].m_strName.Cstr();
            Params mark = {PInt(m_nCurrentID), PInt(version)};
            // The version comes first here, unlike in the mark, because its marker stands in the
            // select list ahead of the one in the where clause.
            Params copy = {PInt(version), PInt(m_nCurrentID)};
            long long copied = 0;
            ok = ok && !columns.empty() &&
                 (state == 2 ||
                  Run(c, "Insert into " + edits + " (VnID,VnVersionID,VnEditState) values(?,?,2)", mark,
                      kMsgVersionWrite)) &&
                 Run(c,
                     "Insert into " + added + " (" + columns + ",VnVersionID) select " + columns + ",? from " + table +
                         " where VnID = ?",
                     copy, kMsgVersionWrite, &copied);
            // Nothing copied means the base table no longer holds the record. Clearing ok makes
            // the transaction end as failed, so the mark inserted just before is not kept.
            gone = gone || (ok && copied < 1);
            ok = ok && !gone;
        }
    }
    long long written = 0;
    if (ok) {
        QlODBCCursor cursor(c);
        try {
            if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            cursor.Prepare(sql.c_str());
            cursor.Bind(binds);
            cursor.Execute();
            QlSqlLen rows = 0;
            // When the cursor cannot report a row count, the statement is taken to have written
            // one row; a reported count of 0 is treated as a missing record.
            written = cursor.AffectedRows(rows) ? rows : 1;
        } catch (QlODBCException* e) {
            LogState(kMsgVersionWrite, e);
            delete e;
            ok = false;
        }
        cursor.Close();
        gone = ok && written < 1;
        ok = ok && !gone;
    }
    // An edit that neither adds a record nor changes the bounds leaves the VnExtInfo row
    // untouched, its time included.
    if (ok && (adding || boundsGrew)) {
        Params ext;
        std::string update = "Update VnExtInfo Set VnLastUpdateTime = " + c->GetDialect().Now();
        if (adding)
            update += ",VnRecordCount = VnRecordCount + 1";
        if (boundsGrew) {
            update += ",VnLeft = ?,VnRight = ?,VnTop = ?,VnBottom = ?";
            // Parameters go by position: left, right, top, bottom, matching the Set list, and then
            // the dataset id and version for the where clause.
            ext = {PDouble(grown.left), PDouble(grown.right), PDouble(grown.top), PDouble(grown.bottom)};
        }
        ext.push_back(PInt(m_pDataset->GetID()));
        ext.push_back(PInt(version));
        ok = Run(c, update + " Where VnDatasetID=? and VnActionID = ?", ext, kMsgVersionWrite);
    }
    // End receives the outcome of all steps and its own result replaces it, so a failure to finish
    // the transaction also takes the error path.
    ok = t.End(ok);
    if (!ok) {
        if (gone)
            QL_LOG(LogError, kMsgRecordGone);
        QL_LOG(LogError, kMsgVersionWrite);
        if (adding)
            m_nCurrentID = 0;
        m_nEditState = 0;
        ClearPending();
        return -1;
    }

    m_bBlockValid = false;
    if (geometrySet && m_rcNewBounds.IsValid())
        info->m_bounds = grown;
    const int result = std::abs(m_nCurrentID);
    // The new id goes to the end of the list and becomes the current record; an edit keeps the
    // position.
    if (adding) {
        ++info->m_nObjectCount;
        m_aryIDs.Add(m_nCurrentID);
        m_nRecordCount = m_aryIDs.GetSize();
        m_nCurrentPos = m_nRecordCount - 1;
    }
    m_nEditState = 0;
    ClearPending();
    m_pDataset->SetModifiedFlag(true);
    return result;
}

// Returns true once the deletion is stored. The current position must be on a record, since the
// same position is later used to remove the id from the list.
bool QlODBCEditRecordset::U_DeleteWithDV()
{
    if (!CanUpdate()) {
        QL_LOG(LogError, 24039);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30040);
        return true;
    }
    if (!IsOnRecord())
        return false;
    QlDataSource* source = m_pDataset->GetDataSource();
    const int version = source ? source->GetDataversionID() : 0;
    QlODBCConnection* c = GetConnection();
    if (version <= 0 || !c) {
        QL_LOG(LogError, kMsgNoVersion);
        return false;
    }
    const int id = GetRealID();
    const std::string table = m_pDataset->GetTableName().Cstr();
    const std::string added = m_pDataset->GetDVATabName().Cstr();
    const std::string edits = m_pDataset->GetDVDTabName().Cstr();
    Params key = {PInt(id), PInt(version)};
    QlODBCTransaction t(c, source);
    bool ok = t.Begin() && t.LockRegisterRow(m_pDataset->GetID(), false, kMsgVersionWrite);
    // The state is read after the register row is locked. A failed start gives -1, and a record
    // already marked 3 is refused, so the count cannot drop twice for it.
    const int state = ok ? EditStateOf(c, edits, id, version) : -1;
    ok = ok && state >= 0 && state != 3;
    if (ok && state == 2) {
        // A base record changed here: its copy goes, its edit row says deleted.
        ok = Run(c, "delete from " + added + " where VnID = ? and VnVersionID = ?", key, kMsgVersionWrite) &&
             Run(c, "Update " + edits + " set VnEditState = 3 where VnID = ? and VnVersionID = ?", key,
                 kMsgVersionWrite);
    } else if (ok) {
        // With state 0 the record is either an addition of this version or an untouched base
        // record. The number of deleted rows decides: above 0 it was an addition, and needs no
        // edit row.
        long long rows = 0;
        ok = Run(c, "delete from " + added + " where VnID = ? and VnVersionID = ?", key, kMsgVersionWrite, &rows);
        if (ok && rows == 0) {
            // An unchanged base record: marked deleted, while it is stored.
            Params one = {PInt(id)};
            std::vector<Cell> row;
            // An id found in neither table fails here, so no deletion mark is written for a record
            // that doesn't exist.
            ok = QueryRow(c, "select count(*) from " + table + " where VnID = ?", one, row, kMsgVersionWrite) == 1 &&
                 row[0].value > 0 &&
                 Run(c, "Insert into " + edits + "(VnID,VnVersionID,VnEditState) values(?,?,3)", key,
                     kMsgVersionWrite);
        }
    }
    if (ok) {
        // The count goes down in the same transaction as the deletion. The bounds are not
        // recomputed and may stay larger than the remaining records need.
        Params ext = {PInt(m_pDataset->GetID()), PInt(version)};
        ok = Run(c,
                 "Update VnExtInfo set VnRecordCount = VnRecordCount-1 where VnDatasetID = ? and VnActionID = ?", ext,
                 kMsgVersionWrite);
    }
    if (!t.End(ok)) {
        QL_LOG(LogError, kMsgVersionWrite);
        return false;
    }
    if (m_pDataset->GetInfo()->m_nObjectCount > 0)
        --m_pDataset->GetInfo()->m_nObjectCount;
    m_aryIDs.RemoveAt(m_nCurrentPos);
    m_nRecordCount = m_aryIDs.GetSize();
    // The position steps back to the previous record. Deleting at 2 of five moves to 1; deleting
    // at 0 of five gives -1, which is raised to 0; deleting the last remaining record leaves -1.
    --m_nCurrentPos;
    if (m_nCurrentPos < 0 && m_nRecordCount > 0)
        m_nCurrentPos = 0;
    m_bBlockValid = false;
    // Read after the removal, so that the id belongs to the shortened list; an empty list gives 0.
    m_nCurrentID = m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize() ? m_aryIDs[m_nCurrentPos] : 0;
    m_pDataset->SetModifiedFlag(true);
    return true;
}

}  // namespace Qel

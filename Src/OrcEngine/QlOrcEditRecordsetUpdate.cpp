// QlOrcEditRecordset: the writes. AddNew and Edit open an edit, Update writes
// it with one INSERT or UPDATE and keeps the register row, the spatial index,
// the history rows and the dirty regions current, Delete removes the current
// record with the same upkeep.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetTopo.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgPendingFailed = 24409;
const int kMsgIDZero = 24410;
const int kMsgUpkeepFailed = 24416;
const int kMsgNoEdit = 29095;
const int kMsgBadGeometry = 29196;
const int kMsgEditOpen = 29426;
const int kMsgEditPending = 29447;
const int kMsgEmptyDelete = 29493;
const int kMsgNotUpdatable = 29494;
const int kMsgOffRecord = 29495;
const int kMsgCannotEdit = 29564;
const int kMsgNoGeometry = 29815;

// Actions of the index upkeep.
const int kActionAdded = 1;
const int kActionGeometry = 8;
const int kActionDeleted = 16;

// A dataset without a data source counts as outside a transaction. Update and Delete ask this
// before they write: outside one they commit or roll back themselves, inside one both are left to
// whoever opened it.
bool InTrans(QlOrcDatasetVector* d) { return d->GetDataSource() && d->GetDataSource()->IsTransStarted(); }

// The bind gets the address of value, so the variable must live until the statement has run.
// PrepareWrite passes members, as its cursor stays open after it returns; the locals that
// CopyHistory passes are used before it ends.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

// The kinds whose upkeep keeps entries the queries read: a failure there
// leaves a record the index does not find.
bool KeepsEntries(int kind) { return kind >= IndexRTree && kind <= IndexDynamicGrid; }

}  // namespace

// ---- AddNew, Edit ------------------------------------------------------------------------------

int QlOrcEditRecordset::AddNew(QlGeometry* geometry, unsigned char)
{
    // The checks come before the first change of state, so a refused call leaves the current
    // record and its position alone. A dataset without geometry ignores the geometry argument.
    if (!CanUpdate()) {
        QL_LOG(LogError, kMsgNotUpdatable);
        return 0;
    }
    if (m_nEditMode != EditNone) {
        QL_LOG(LogInfo, kMsgEditPending);
        return 0;
    }
    const bool withGeometry = HasGeometry() != 0;
    if (withGeometry) {
        if (!geometry) {
            QL_LOG(LogError, kMsgNoGeometry);
            return 0;
        }
        QlGeometry::Type type = geometry->GetType();
        if (!IsGeometryTypeValid(type) || !geometry->IsValid()) {
            QL_LOG(LogError, kMsgBadGeometry);
            return 0;
        }
    }
    // Emptied, keeping their room for the next record's entries.
    m_ModifiedFieldInfos.SetSize(0);
    m_aryEditBinds.SetSize(0);
    m_strSetNullClause.Empty();
    // Both failure paths below go back to this position and ID. They leave m_bRowHeld false, so
    // the stored row is not taken as still held in the buffers.
    const int position = m_nCurrentPos, id = m_nCurrentID;
    m_nEditMode = static_cast<EditMode>(EditAddingBit);
    // The buffers take the new record's values.
    m_bRowHeld = false;
    // One past the last stored record, which is how GetFieldValue recognises the new one: five
    // records sit at 0 to 4, the new one at 5. The ID of 0 makes PrepareWrite draw one from the
    // sequence.
    m_nCurrentPos = m_nRecordCount;
    m_nCurrentID = 0;
    m_rcOldBounds = QlRect2D(0, 0, 0, 0);
    if (withGeometry) {
        try {
            if (!m_pEditRowBuffer) {
                m_pEditRowBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nRowSize))]();
                if (!m_pEditGeoBuffer)
                    m_pEditGeoBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nGeoSize))]();
            }
        } catch (std::bad_alloc&) {
            m_nEditMode = EditNone;
            m_nCurrentPos = position;
            m_nCurrentID = id;
            return 0;
        }
        // If the geometry is refused, the whole edit is given up. The pointer is cleared after the
        // delete, because later code tests and deletes m_pGeometry again.
        if (!SetGeometry(*geometry)) {
            m_nEditMode = EditNone;
            delete m_pGeometry;
            m_pGeometry = nullptr;
            m_nCurrentPos = position;
            m_nCurrentID = id;
            return 0;
        }
    }
    return 1;
}

unsigned char QlOrcEditRecordset::Edit()
{
    // A second Edit would empty the entries of the first, so an open edit has to be written before
    // another one starts.
    if (m_nEditMode != EditNone) {
        QL_LOG(LogError, kMsgEditOpen);
        return 0;
    }
    if (IsBOF() || IsEOF()) {
        QL_LOG(LogError, kMsgOffRecord);
        return 0;
    }
    if (!CanUpdate()) {
        QL_LOG(LogError, kMsgCannotEdit);
        return 0;
    }
    // The stored values under the pending ones.
    FlushCurrentRecord();
    // Emptied, keeping their room for the next record's entries.
    m_ModifiedFieldInfos.SetSize(0);
    m_aryEditBinds.SetSize(0);
    m_strSetNullClause.Empty();
    m_rcOldBounds = QlRect2D(0, 0, 0, 0);
    // While an edit is open GetFieldValue does not flush the current record, because the setters
    // write into the row buffer and a fetch would replace their values. The stored row must
    // therefore be in the buffer before the mode changes.
    m_nEditMode = static_cast<EditMode>(EditEditingBit);
    try {
        // The edit buffers are kept from one edit to the next, so they are allocated just once per
        // size. The minimum of one byte covers a size of zero, and the mode goes back to EditNone
        // if memory runs out.
        if (!m_pEditRowBuffer)
            m_pEditRowBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nRowSize))]();
        if (HasGeometry() && !m_pEditGeoBuffer)
            m_pEditGeoBuffer = new unsigned char[static_cast<size_t>(std::max(1, m_nGeoSize))]();
    } catch (std::bad_alloc&) {
        m_nEditMode = EditNone;
        return 0;
    }
    return 1;
}

// ---- The statement --------------------------------------------------------------------------

bool QlOrcEditRecordset::IsServerClock(int entry) const
{
    // The indicator alone would not do: a date set to NULL also has -1, but with the text "NULL",
    // and it keeps its placeholder.
    const QlOCIBind& bind = m_aryEditBinds[entry];
    return bind.m_nDataType == SQLT_ODT && bind.m_nIndicator == -1 &&
           m_ModifiedFieldInfos[entry].m_strDefaultValue.CompareNoCase("SYSDATE") == 0;
}

bool QlOrcEditRecordset::CanReusePrepared(int version) const
{
    // Names must match in the same order, because the statement's columns are fixed and
    // RebindPrepared pairs entry i with bind i. The prepared list is one longer than the entries,
    // for the returned ID. PrepareWrite clears m_nPreparedMode and WriteDone sets it, so a new
    // statement qualifies once a write with it has succeeded.
    const int n = m_ModifiedFieldInfos.GetSize();
    if (!m_UpdateCursor.IsOpen() || !m_bPreparedDraws || m_nEditMode != m_nPreparedMode || m_nCurrentID >= 1 ||
        m_nPreparedVersion != version ||
        m_PreparedFieldInfos.GetSize() != n || m_aryEditBinds.GetSize() != n || m_aryPreparedBinds.GetSize() != n + 1)
        return false;
    for (int i = 0; i < n; ++i) {
        if (m_PreparedFieldInfos[i].m_strName.CompareNoCase(m_ModifiedFieldInfos[i].m_strName) != 0)
            return false;
        // A placeholder, or the server's clock in its place, as prepared.
        if ((m_aryPreparedBinds[i].m_nPosition == 0) != IsServerClock(i))
            return false;
    }
    return true;
}

void QlOrcEditRecordset::RebindPrepared()
{
    // An entry with the same address, size and type needs no new bind, since the slot it points to
    // already holds the new value. A text of another length does: "abc" is bound with 4 bytes,
    // "abcd" with 5. The ID bind after the last entry is left alone and still returns into
    // m_nCurrentID.
    for (int i = 0; i < m_aryEditBinds.GetSize(); ++i) {
        QlOCIBind& prepared = m_aryPreparedBinds[i];
        const QlOCIBind& edit = m_aryEditBinds[i];
        // The indicator is read where the prepared bind keeps it.
        prepared.m_nIndicator = edit.m_nIndicator;
        if (prepared.m_nPosition == 0 || (prepared.m_pValue == edit.m_pValue &&
                                          prepared.m_nValueSize == edit.m_nValueSize &&
                                          prepared.m_nDataType == edit.m_nDataType))
            continue;
        prepared.m_pValue = edit.m_pValue;
        prepared.m_nValueSize = edit.m_nValueSize;
        prepared.m_nDataType = edit.m_nDataType;
        m_UpdateCursor.BindByPos(prepared);
    }
}

void QlOrcEditRecordset::PrepareWrite(bool adding, int version)
{
    // A version's rows are written into its record table.
    const QlString schema = m_pOrcDataset->GetSchema(),
                   table = version > 0 ? m_pOrcDataset->GetDVATabName() : m_pOrcDataset->GetTableName();
    // The old statement's description is dropped first. If anything below throws, CanReusePrepared
    // finds no statement it could take for a finished one.
    m_aryPreparedBinds.RemoveAll();
    m_PreparedFieldInfos.RemoveAll();
    m_bPreparedDraws = false;
    m_nPreparedMode = 0;
    m_nPreparedVersion = 0;
    QlString versionColumn, versionValue, versionCondition;
    if (version > 0) {
        versionColumn = "VnDataVersionID,";
        versionValue.Format("%d,", version);
        versionCondition.Format(" and VnDataVersionID = %d", version);
    }
    QlString sql;
    int position = 0;
    // Every entry has its placeholder, or the server's clock in its place.
    auto value = [&](int i) -> QlString {
        if (IsServerClock(i))
            return "SYSDATE";
        QlString placeholder;
        placeholder.Format(":V%d", i + 1);
        return placeholder;
    };
    // With one entry NAME and no version, the result is "Insert into S.T (VNID,NAME)
    // Values(S.Q.nextval,:V1) returning vnid into :VnNewId", where Q is the sequence. Columns and
    // values must be appended in the same order.
    if (adding) {
        QlString columns = "(VNID," + versionColumn, values;
        if (m_nCurrentID == 0)
            values.Format(" Values(%s.%s.nextval,", schema.Cstr(), m_pOrcDataset->GetSequenceName().Cstr());
        else
            values.Format(" Values(%d,", m_nCurrentID);
        values += versionValue;
        for (int i = 0; i < m_ModifiedFieldInfos.GetSize(); ++i) {
            columns += m_ModifiedFieldInfos[i].m_strName + ",";
            values += value(i) + ",";
        }
        // A field set to NULL is NULL, not its default.
        QlArray<QlString> pieces;
        // The clause is written for an UPDATE, such as "AREA=NULL,". Here the part before the
        // equals sign goes to the columns and NULL to the values; the empty piece after the last
        // comma has no equals sign and is skipped.
        m_strSetNullClause.Split(pieces, ",", true);
        for (int i = 0; i < pieces.GetSize(); ++i) {
            const int equals = pieces[i].Find('=');
            if (equals > 0) {
                columns += pieces[i].Left(equals) + ",";
                values += "NULL,";
            }
        }
        columns.TrimRight(',');
        values.TrimRight(',');
        sql.Format("Insert into %s.%s ", schema.Cstr(), table.Cstr());
        sql += columns + ")" + values + ") returning vnid into :VnNewId";
        // A statement with a literal ID cannot serve the next record, as it would insert the same
        // ID again.
        m_bPreparedDraws = m_nCurrentID == 0;
    } else {
        sql.Format("Update %s.%s Set ", schema.Cstr(), table.Cstr());
        for (int i = 0; i < m_ModifiedFieldInfos.GetSize(); ++i)
            sql += m_ModifiedFieldInfos[i].m_strName + "=" + value(i) + ",";
        // Both parts end in a comma, so they join directly: "A=:V1," and "B=NULL," become
        // "A=:V1,B=NULL" after the trim.
        sql += m_strSetNullClause;
        sql.TrimRight(',');
        sql += " WHERE VNID=:VNPOSID" + versionCondition;
    }
    // The array gets its full size before the first bind. Growing it later could move elements
    // whose indicators the cursor reads in place.
    m_aryPreparedBinds.SetSize(m_aryEditBinds.GetSize() + 1);
    for (int i = 0; i < m_aryEditBinds.GetSize(); ++i) {
        m_aryPreparedBinds[i] = m_aryEditBinds[i];
        m_aryPreparedBinds[i].m_pHandle = nullptr;
        // SYSDATE takes no placeholder, so positions are counted apart from entries. With three
        // entries and the clock as the second, the positions are 1, 0 and 2, and the ID gets 3.
        // The names :V1 and :V3 then have a gap, which does no harm because binding goes by
        // position.
        m_aryPreparedBinds[i].m_nPosition = IsServerClock(i) ? 0 : ++position;
    }
    // A new record's ID comes back from the INSERT.
    m_nWriteID = adding ? 0 : GetRealID();
    // The ID comes last in both statements: in the INSERT it receives the new ID from the
    // returning clause, in the UPDATE it selects the row. Both addresses are members, so they
    // outlast this call and serve a reused statement too.
    m_aryPreparedBinds[m_aryEditBinds.GetSize()] =
        adding ? IntBind(position + 1, m_nCurrentID, "VNID") : IntBind(position + 1, m_nWriteID, "VNID");
    m_PreparedFieldInfos = m_ModifiedFieldInfos;
    m_nPreparedVersion = version;
    if (m_UpdateCursor.IsOpen())
        m_UpdateCursor.Close();
    m_UpdateCursor.SetConnection(m_pConnection);
    m_UpdateCursor.Open();
    m_UpdateCursor.Prepare(sql);
    for (int i = 0; i < m_aryPreparedBinds.GetSize(); ++i)
        if (m_aryPreparedBinds[i].m_nPosition > 0)
            m_UpdateCursor.BindByPos(m_aryPreparedBinds[i]);
}

// ---- History, register, index, dirty regions ------------------------------------------------

QlString QlOrcEditRecordset::CopyColumns(std::initializer_list<const char*> skipped)
{
    // Fields VNID, NAME, VNGEOMETRY and AREA give "NAME,AREA". CopyHistory uses the list twice, as
    // target and as source, so both sides name the same columns in the same order. It may be
    // empty.
    QlFieldInfos fields;
    m_pOrcDataset->GetFieldInfos(fields, 0);
    QlString columns;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const QlString& name = fields[i].m_strName;
        bool skip = name.CompareNoCase("VNID") == 0 || name.CompareNoCase("VNGEOMETRY") == 0;
        for (const char* other : skipped)
            skip = skip || name.CompareNoCase(other) == 0;
        if (!skip)
            columns += name + ",";
    }
    columns.TrimRight();
    columns.TrimRight(',');
    return columns;
}

bool QlOrcEditRecordset::CopyGeometry(int32_t from, int32_t to)
{
    // The geometry is read into memory and written to the other row, since CopyColumns leaves it
    // out of the history INSERT. The commit or rollback is the caller's.
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    // SQLT_LVB data starts with a four-byte length, hence the four bytes beyond the largest
    // geometry.
    std::vector<unsigned char> buffer(static_cast<size_t>(std::max(0, m_pOrcDataset->GetMaxGeoSize())) + 4);
    short present = 0, indicator = -1;
    QlOCICursor cursor(m_pConnection);
    QlString sql;
    try {
        cursor.Open();
        sql.Format("Select VnGeometry from %s.%s WHERE VNID=:VNID", schema.Cstr(), table.Cstr());
        cursor.Prepare(sql);
        cursor.BindByPos(1, &from, 4, &present, SQLT_INT);
        cursor.DefineByPos(1, buffer.data(), static_cast<int>(buffer.size()), &indicator, SQLT_LVB);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        // The indicator starts at -1, so a NULL geometry, or no row at all, skips the UPDATE and
        // still counts as success.
        if (indicator >= 0) {
            uint32_t length = 0;
            std::memcpy(&length, buffer.data(), 4);
            sql.Format("Update %s.%s set VnGeometry=:VnGeo where VNID=:VNID", schema.Cstr(), table.Cstr());
            cursor.Open();
            cursor.Prepare(sql);
            // The bound size covers the length prefix and the data: a geometry of 100 bytes binds
            // 104. The limit keeps it within the buffer.
            cursor.BindByPos(1, buffer.data(), static_cast<int>(std::min<size_t>(length + 4, buffer.size())),
                             &present, SQLT_LVB);
            cursor.BindByPos(2, &to, 4, &present, SQLT_INT);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
        }
    } catch (QlException&) {
        cursor.Close();
        return false;
    }
    return true;
}

bool QlOrcEditRecordset::CopyHistory()
{
    // The row as it stands is copied under a new ID with an end time, then the current row gets a
    // new start time. This has to happen before Update writes the new values, or the copy would
    // hold those instead of the old ones. The current record keeps its ID.
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const char* s = schema.Cstr();
    const char* t = table.Cstr();
    // Every column of the table but those the copy sets and the long value.
    const QlString columns = CopyColumns({"VnSequenceEnd", "VnSequenceState"});
    int32_t current = GetRealID(), copy = 0;
    QlString sql;
    sql.Format("Select %s.%s.nextval from dual", s, m_pOrcDataset->GetSequenceName().Cstr());
    bool failed = false;
    // The copy's ID is drawn beforehand because CopyGeometry needs it after the INSERT. A value of
    // zero or less is treated as a failure.
    copy = static_cast<int32_t>(m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed));
    if (failed || copy <= 0)
        return false;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, copy, "newVnID"));
    binds.Add(IntBind(2, current, "VnID"));
    // Without further columns the comma must go too, or the list would contain two in a row.
    const QlString comma = columns.IsEmpty() ? QlString() : QlString(",");
    // Oracle counts dates in days, and 0.000011574 of a day is one second (1 / 86400). The copy
    // thus ends a second before the SYSDATE that the current row gets as its start below.
    sql.Format("Insert into %s.%s (VnID%s%s,%s,%s) select :newVnID%s%s,SYSDATE-0.000011574,2 from %s.%s where VnID = "
               ":VnID ",
               s, t, comma.Cstr(), columns.Cstr(), "VnSequenceEnd", "VnSequenceState", comma.Cstr(), columns.Cstr(), s,
               t);
    if (!m_pConnection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0))
        return false;
    // A failed geometry copy leaves the copy without a geometry.
    if (HasGeometry() && !m_pOrcDataset->IsPointDT())
        CopyGeometry(current, copy);
    // A separate bind list, because this statement has one placeholder and the ID stands at
    // position 1 instead of 2.
    QlArray<QlOCIBind> start;
    start.Add(IntBind(1, current, "VnID"));
    sql.Format("UPdate %s.%s Set %s=SYSDATE  where VnID=:VnID", s, t, "VnSequenceStart");
    return m_pConnection->ExecUpdate(sql.Cstr(), start, __FILE__, __LINE__, 0) != 0;
}

bool QlOrcEditRecordset::RegisterAdded(QlRect2D& bounds)
{
    // Queues the count of one more record and, where needed, wider bounds. The caller gets the
    // resulting bounds in all three cases, as WriteDone puts them into the dataset info.
    const QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    const double grow = 10 * m_pOrcDataset->GetToleranceNodeSnap();
    bounds = info.m_bounds;
    const bool placed = HasGeometry() && m_pGeometry;
    // The first object replaces the registered bounds instead of joining them; a union would keep
    // whatever an empty dataset had there.
    if (placed && info.m_nObjectCount == 0) {
        bounds = m_rcNewBounds;
        bounds.Inflate(grow);
        m_pOrcDataset->AddRegisterChange(1, 1, &bounds, true);
    } else if (!placed || bounds.Contains(m_rcNewBounds)) {
        m_pOrcDataset->AddRegisterChange(1, 1, nullptr, false);
    } else {
        // The margin means that a next record just outside does not change the bounds again. With
        // a node snap tolerance of 0.001 it is 0.01.
        bounds.Union(m_rcNewBounds);
        bounds.Inflate(grow);
        m_pOrcDataset->AddRegisterChange(1, 1, &bounds, false);
    }
    // Inside a transaction the changes go with its commit.
    return InTrans(m_pOrcDataset) || m_pOrcDataset->FlushRegister();
}

bool QlOrcEditRecordset::WidenRegisteredBounds(QlRect2D& bounds)
{
    // An edit can widen the bounds but does not shrink them: when an object moves inwards, the old
    // extent stays. The object count is unchanged, hence the zeros. As in RegisterAdded, a flush
    // inside a transaction is left to its commit.
    bounds = m_pOrcDataset->GetBoundsDirectly();
    if (bounds.Contains(m_rcNewBounds))
        return true;
    bounds.Union(m_rcNewBounds);
    m_pOrcDataset->AddRegisterChange(0, 0, &bounds, false);
    return InTrans(m_pOrcDataset) || m_pOrcDataset->FlushRegister();
}

bool QlOrcEditRecordset::KeepIndex(int id, int action, QlGeometry* geometry, const QlRect2D& oldBounds,
                                   const QlRect2D& newBounds)
{
    QlOrcSpatialIndex index(m_pOrcDataset);
    if (index.UpdateIndexItem(id, action, geometry, oldBounds, newBounds))
        return true;
    // For the other index kinds a failed upkeep does not stop the write. For these kinds it does,
    // and the caller then undoes the row as well.
    if (!KeepsEntries(m_pOrcDataset->GetInfo()->m_nIndexType))
        return true;
    QL_LOG(LogError, kMsgUpkeepFailed);
    return false;
}

void QlOrcEditRecordset::SaveDirtyRegion(const QlRect2D& bounds, const QlRect2D* old)
{
    // Without a topology dataset over this one there is nobody to tell, and the method does
    // nothing.
    QlDataset* topology = m_pOrcDataset->GetTopoAdscriptionDT();
    if (!topology || !topology->IsTopoDataset())
        return;
    QlGeoRegion region;
    if (!region.Make(bounds, 1))
        return;
    // For a changed geometry the area it left is dirty as well as the one it now covers. If the
    // union fails or is not a region, the new bounds alone are saved. The united geometry is
    // deleted here in either case.
    if (old && !old->IsEmpty()) {
        QlGeoRegion before;
        QlGeometry* united = nullptr;
        if (before.Make(*old, 1) && QlGeoOperator::Union(&region, &before, united) && united &&
            united->GetType() == QlGeometry::GeoRegion)
            region.Make(*static_cast<QlGeoRegion*>(united));
        delete united;
    }
    // Not part of the write: a dirty area that is not saved is found by the
    // next full check.
    static_cast<QlDatasetTopo*>(topology)->SaveDirtyRegion(&region);
}

int QlOrcEditRecordset::FailWrite(bool inTrans)
{
    // The common way out once a write has begun. Outside a transaction the database work is rolled
    // back and the queued register changes are dropped with it, so that a later flush does not
    // count a row that is gone. Inside one, both are left alone. The edit is closed, so its values
    // must be set again.
    CheckError();
    if (!inTrans && m_pConnection) {
        m_pConnection->TransRollBack();
        m_pOrcDataset->DropRegisterChanges();
    }
    m_nEditMode = EditNone;
    m_bRowHeld = false;
    delete m_pGeometry;
    m_pGeometry = nullptr;
    return -1;
}

// ---- Update --------------------------------------------------------------------------------

int QlOrcEditRecordset::Update()
{
    if (m_nEditMode == EditNone || m_nEditMode == 16) {
        QL_LOG(LogError, kMsgNoEdit);
        return -1;
    }
    if (!m_bOpen || !m_pConnection || !m_pOrcDataset) {
        QL_LOG(LogError, kMsgNoEdit);
        return -1;
    }
    // Data versions write through the version's tables.
    if (m_pOrcDataset->HasFlag(0x40000))
        return X_UpdateDataVersion();
    // Taken once, so that the commit here and the commit or rollback at the end follow the same
    // decision. Outside a transaction, earlier work is committed first; a failure then rolls back
    // this write and nothing before it.
    const bool inTrans = InTrans(m_pOrcDataset);
    if (!inTrans)
        m_pConnection->TransCommit();
    const bool adding = (m_nEditMode & EditAddingBit) != 0;
    const bool newGeometry = (m_nEditMode & EditGeometryBit) && m_pGeometry;
    const bool storedGeometry = !adding && newGeometry;
    // Under long transactions a stored record is written through the
    // user's working copy.
    const bool writes = newGeometry || m_ModifiedFieldInfos.GetSize() > 0 || !m_strSetNullClause.IsEmpty();
    if (!adding && writes && m_pOrcDataset->HasFlag(0x20) && !PrepareLongTransWrite())
        return FailWrite(inTrans);
    // The history copy is made for a changed geometry on a stored record; edits of plain field
    // values and new records make none.
    if (storedGeometry && m_pOrcDataset->HasFlag(0x08) && !CopyHistory()) {
        CheckError();
        if (!inTrans)
            m_pConnection->TransRollBack();
        return -1;  // the edit stays pending
    }
    // An edit without pending fields would give an UPDATE with an empty SET list, so no statement
    // is run. A new record is written even without fields, as its ID alone makes a row.
    const bool nothing = !adding && m_ModifiedFieldInfos.GetSize() == 0 && m_strSetNullClause.IsEmpty();
    if (!nothing) {
        try {
            // Adding many records with the same fields keeps one parsed INSERT and changes just
            // its binds. An UPDATE is prepared each time.
            if (adding && CanReusePrepared())
                RebindPrepared();
            else
                PrepareWrite(adding);
            m_UpdateCursor.Execute(1, __FILE__, __LINE__);
        } catch (QlException&) {
            // The statement may be broken: the next write prepares anew.
            m_UpdateCursor.Close();
            m_nPreparedMode = 0;
            return FailWrite(inTrans);
        }
    }
    QlRect2D bounds;
    if (adding) {
        if (!RegisterAdded(bounds))
            return FailWrite(inTrans);
        if (HasGeometry() && m_pGeometry) {
            // The ID is known from here on: the INSERT has just returned it into m_nCurrentID. The
            // index upkeep therefore has to follow the statement.
            m_pGeometry->SetID(m_nCurrentID);
            const QlRect2D placed = m_pGeometry->GetBounds();
            const int id = m_pOrcDataset->GetInfo()->m_nIndexType == IndexLibTile ? 1 : m_nCurrentID;
            if (!KeepIndex(id, kActionAdded, m_pGeometry, placed, placed))
                return FailWrite(inTrans);
        }
        if (m_pOrcDataset->HasFlag(0x80000) && HasGeometry() && m_pGeometry)
            SaveDirtyRegion(m_rcNewBounds, nullptr);
    } else if (newGeometry) {
        if (!WidenRegisteredBounds(bounds))
            return FailWrite(inTrans);
        // A library tile index goes by the row's VnLibTileID instead of its own ID. ReadOwnColumn
        // replaces id with that value.
        int id = GetRealID();
        if (m_pOrcDataset->GetInfo()->m_nIndexType == IndexLibTile && !ReadOwnColumn("VnLibTileID", id))
            return FailWrite(inTrans);
        if (!KeepIndex(id, kActionGeometry, m_pGeometry, m_rcOldBounds, m_rcNewBounds))
            return FailWrite(inTrans);
        if (m_pOrcDataset->HasFlag(0x80000))
            SaveDirtyRegion(m_rcNewBounds, &m_rcOldBounds);
    }
    // The row, the register and the index are committed together, so a failure in one of them
    // takes back the others.
    if (!inTrans && !m_pConnection->TransCommit())
        return FailWrite(inTrans);
    return WriteDone(adding, adding || newGeometry ? &bounds : nullptr);
}

int QlOrcEditRecordset::WriteDone(bool adding, const QlRect2D* bounds)
{
    // Runs after the write has succeeded and brings the members into line. With five records,
    // AddNew set the position to 5; now the ID list has six entries and the position is 5 again,
    // this time a stored record.
    QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
    if (adding) {
        m_nRecordCount += 1;
        m_aryIDs.Add(m_nCurrentID);
        m_nCurrentPos = m_aryIDs.GetSize() - 1;
        m_pOrcDataset->SetObjectCount(info.m_nObjectCount + 1);
    } else {
        m_nLastUpdatedID = m_nCurrentID;
    }
    if (bounds)
        info.m_bounds = *bounds;
    // The mode is remembered before it is cleared, since CanReusePrepared compares the next
    // record's mode with it.
    m_nPreparedMode = static_cast<int16_t>(m_nEditMode);
    m_nEditMode = EditNone;
    // The next read fetches the stored row.
    m_bRowHeld = false;
    delete m_pGeometry;
    m_pGeometry = nullptr;
    return adding ? m_nCurrentID : GetID();
}

// ---- Delete --------------------------------------------------------------------------------

unsigned char QlOrcEditRecordset::Delete()
{
    // Long transactions delete through the user's rows.
    if (m_bOpen && m_pOrcDataset && m_pOrcDataset->HasFlag(0x20))
        return DeleteWithLT();
    if (!CanUpdate()) {
        QL_LOG(LogError, kMsgNotUpdatable);
        return 0;
    }
    if (IsBOF() || IsEOF()) {
        QL_LOG(LogError, kMsgEmptyDelete);
        return 0;
    }
    // Pending values are written before the deletion, so a failed write leaves the record in
    // place.
    if (m_nEditMode != EditNone && Update() == -1) {
        QL_LOG(LogError, kMsgPendingFailed);
        return 0;
    }
    // Data versions delete through their own rows.
    if (m_pOrcDataset->HasFlag(0x40000))
        return DeleteWithDV();
    int32_t id = GetID();
    if (id == 0) {
        QL_LOG(LogError, kMsgIDZero);
        return 0;
    }
    // What the upkeep needs, read before the row goes.
    const int kind = m_pOrcDataset->GetInfo()->m_nIndexType;
    int indexID = id, key = -2;
    bool upkeep = false;
    QlRect2D rect(0, 0, 0, 0);
    // A VnKey other than -2 needs no upkeep here. For -2 the bounds are read now, because the
    // index update takes them and they cannot be read once the row is gone.
    if (kind == IndexRTree) {
        if (!ReadOwnColumn("VnKey", key))
            return 0;
        double first = 0, second = 0;
        upkeep = key == -2;
        if (upkeep && !GetGeometryBounds(rect, first, second))
            return 0;
    } else if (kind == IndexDynamicGrid) {
        upkeep = true;
    } else if (kind == IndexLibTile) {
        if (!ReadOwnColumn("VnLibTileID", indexID))
            return 0;
        upkeep = true;
    }
    const bool inTrans = InTrans(m_pOrcDataset);
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    QlString sql;
    // With history the row stays in the table and is marked as ended, with the same state value
    // that CopyHistory gives its copies. Without history it is removed.
    if (m_pOrcDataset->HasFlag(0x08))
        sql.Format("Update %s.%s Set %s=SYSDATE,%s=2 WHERE VNID=:VnID ", schema.Cstr(), table.Cstr(), "VnSequenceEnd",
                   "VnSequenceState");
    else
        sql.Format("DELETE FROM %s.%s WHERE VNID=:VnID", schema.Cstr(), table.Cstr());
    short present = 0;
    QlOCICursor cursor(m_pConnection);
    bool done = false;
    try {
        if (!inTrans)
            m_pConnection->TransCommit();
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &present, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        // A row deleted meanwhile is no longer counted in the register.
        done = cursor.GetRowCount() > 0;
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        FailWrite(inTrans);
        return 0;
    }
    // If another session removed the row first, the statement succeeds with no rows. Counting it
    // again would leave the register one too low, so the change is queued just for a row that was
    // found.
    if (done) {
        m_pOrcDataset->AddRegisterChange(-1, 1, nullptr, false);
        if (!inTrans && !m_pOrcDataset->FlushRegister()) {
            FailWrite(inTrans);
            return 0;
        }
    }
    if (upkeep && !KeepIndex(indexID, kActionDeleted, nullptr, rect, rect)) {
        FailWrite(inTrans);
        return 0;
    }
    if (!inTrans && !m_pConnection->TransCommit()) {
        FailWrite(inTrans);
        return 0;
    }
    m_pOrcDataset->SetMyOption(0x2);
    AfterRemoval(done);
    return 1;
}

void QlOrcEditRecordset::AfterRemoval(bool counted)
{
    // The dataset's count follows the database, the recordset's count and ID list follow the
    // current record. A row already gone is still taken out of the list, though it does not lower
    // the dataset's count.
    if (counted) {
        QlDatasetVectorInfo& info = *m_pOrcDataset->GetInfo();
        m_pOrcDataset->SetObjectCount(std::max(0, info.m_nObjectCount - 1));
    }
    m_nRecordCount -= 1;
    m_aryIDs.RemoveAt(m_nCurrentPos, 1);
    m_nCurrentPos -= 1;
    // Removing position 3 makes 2 current. Removing the first leaves position 0, now with the ID
    // of the record that followed it. Removing the last remaining record sets both position and ID
    // to -1.
    if (m_nCurrentPos < 0) {
        m_nCurrentPos = 0;
        if (m_nRecordCount > 0) {
            m_nCurrentID = m_aryIDs[0];
        } else {
            m_nCurrentPos = -1;
            m_nCurrentID = -1;
        }
    } else {
        FollowPosition();
    }
    // The buffers stay as they are: the next read fetches the row again.
    m_nFetchedPos = -1;
    m_bRowHeld = false;
}

}  // namespace Qel

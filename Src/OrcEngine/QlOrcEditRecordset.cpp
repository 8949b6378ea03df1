// QlOrcEditRecordset: construction and closing, the creators, the
// collection of the result's IDs, the row statement and the fetch of one
// row by its VnID.
#include "OrcEngine/QlOrcEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgBeforeFirst = 24177;
const int kMsgAfterLast = 24178;
const int kMsgUnknownQueryType = 24379;
const int kMsgCountFailed = 24383;
const int kMsgFetchFailed = 24384;
const int kMsgBadField = 24385;
const int kMsgAggregate = 29334;

// Types whose geometry has a fixed size in the row buffer: FetchData takes 16 bytes for type 1 and
// 24 for the other two.
bool IsPointType(int type) { return type == 1 || type == 101 || type == 137; }

bool InTrans(QlOrcDatasetVector* d) { return d->GetDataSource() && d->GetDataSource()->IsTransStarted(); }

// True while the data source works in a version and the dataset carries the flag. Row statements
// then go over the version's view, which names the ID twice, and FetchData binds a second
// placeholder for it.
bool HasVersion(QlOrcDatasetVector* d)
{
    return d->HasFlag(0x40000) && d->GetDataSource() && d->GetDataSource()->GetDataversionID() > 0;
}

}  // namespace

QlOrcEditRecordset::QlOrcEditRecordset() : QlOrcEditRecordset(nullptr) {}

// A fetched position of -1 means that no row has been read through the row statement yet. FetchRow
// takes this as the sign that its placeholder and columns still have to be bound.
QlOrcEditRecordset::QlOrcEditRecordset(QlOrcDatasetVector* dataset)
    : QlOrcRecordset(dataset), m_nPreparedMode(0), m_nGeoBufferUsed(0), m_nGeoSlotSize(0), m_nCurrentID(0),
      m_nFetchedPos(-1), m_nGeoValueSize(0), m_rcOldBounds(0, 0, 0, 0), m_pGeometry(nullptr),
      m_pEditRowBuffer(nullptr), m_pEditGeoBuffer(nullptr), m_nLastUpdatedID(0), m_nWriteID(0),
      m_bPreparedDraws(false), m_bRebindDefines(false),
      m_bRowHeld(false)
{
}

// Close comes first because it may still write a pending edit, which needs the buffers. It leaves
// the buffer pointers null, so deleting them again does nothing; the geometry is not touched by
// Close and is freed here.
QlOrcEditRecordset::~QlOrcEditRecordset()
{
    Close();
    delete[] m_pEditRowBuffer;
    delete[] m_pEditGeoBuffer;
    delete m_pGeometry;
    m_pEditRowBuffer = m_pEditGeoBuffer = nullptr;
    m_pGeometry = nullptr;
}

// Gives up the edit state and then lets the base class close the rest. The pointers are nulled and
// the lists emptied, so a second call finds no pending edit and frees nothing twice.
void QlOrcEditRecordset::Close()
{
    // A pending edit is written first; its result changes nothing here.
    if (m_bOpen && m_nEditMode != EditNone)
        Update();
    delete[] m_pEditRowBuffer;
    delete[] m_pEditGeoBuffer;
    m_pEditRowBuffer = m_pEditGeoBuffer = nullptr;
    if (m_UpdateCursor.IsOpen())
        m_UpdateCursor.Close();
    m_PreparedFieldInfos.RemoveAll();
    m_aryPreparedBinds.RemoveAll();
    m_nPreparedMode = 0;
    m_ModifiedFieldInfos.RemoveAll();
    m_aryEditBinds.RemoveAll();
    m_strSetNullClause.Empty();
    m_nEditMode = EditNone;
    m_bRowHeld = false;
    m_nFetchedPos = -1;
    QlOrcRecordset::Close();
}

// ---- Record IDs and the current row -----------------------------------------------------------

int QlOrcEditRecordset::GetID()
{
    if (IsBOF()) {
        QL_LOG(LogError, kMsgBeforeFirst);
        return 0;
    }
    if (IsEOF()) {
        QL_LOG(LogError, kMsgAfterLast);
        return 0;
    }
    // A record being added stands one place behind the stored ones: with 10 records, positions 0
    // to 9 have IDs in the list and position 10 is the new one.
    if ((m_nEditMode & EditAddingBit) && m_nCurrentPos == m_nRecordCount) {
        // Drawn once per new record; a failed draw (0) is tried again.
        if (m_nCurrentID == 0 && m_pConnection) {
            QlString sql;
            sql.Format("Select %s.%s.nextval from DUAL", m_pOrcDataset->GetSchema().Cstr(),
                       m_pOrcDataset->GetSequenceName().Cstr());
            bool failed = false;
            // The sequence moves on with every draw and a rollback does not return the number, so
            // asking for the ID repeatedly must not draw again.
            const unsigned int id = m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
            if (failed)
                CheckError();
            m_nCurrentID = failed ? 0 : static_cast<int>(id);
        }
        return m_nCurrentID;
    }
    if (m_nCurrentPos < 0 || m_nCurrentPos >= m_aryIDs.GetSize())
        return 0;
    // Working copies are listed under their negated ID. Callers get the plain number, so a stored
    // -57 is returned as 57.
    const int id = m_aryIDs[m_nCurrentPos];
    return id < 0 ? -id : id;
}

// Reads the row whose stored ID is in m_nCurrentID, which the caller has set. True means that
// exactly one row is held. If no row has this ID, false comes back without a message and the
// cursor stays open for the next ID.
bool QlOrcEditRecordset::FetchRow()
{
    m_bRowHeld = false;
    // Emptied before anything can fail, so that a missing row cannot show the values of the row
    // read before it.
    if (m_pRowBuffer)
        std::memset(m_pRowBuffer, 0, static_cast<size_t>(std::max(1, m_nRowSize)));
    if (m_pGeoBuffer)
        std::memset(m_pGeoBuffer, 0, static_cast<size_t>(m_nGeoSize));
    // An indicator of -1 stands for null, so every column reads as null until a fetch fills it.
    for (int i = 0; i < m_aryDefines.GetSize(); ++i)
        if (m_aryDefines[i].m_pIndicators)
            m_aryDefines[i].m_pIndicators[0] = -1;
    if (!m_Cursor.IsOpen())
        return false;
    try {
        // The placeholders are bound to the address of m_nCurrentID, so moving to another record
        // needs only a new value there and another execute. Binding is repeated for the first
        // fetch and when the column buffers have been marked as changed.
        if (m_nFetchedPos < 0 || m_bRebindDefines) {
            m_Cursor.BindByPos(m_bindCurrentID);
            if (m_bRowTwice)
                m_Cursor.BindByPos(2, &m_nCurrentID, 4, &m_bindCurrentID.m_nIndicator, SQLT_INT);
            for (int i = 0; i < m_aryDefines.GetSize(); ++i)
                if (m_aryDefines[i].m_nValueSize > 0)
                    m_Cursor.DefineByPos(m_aryDefines[i]);
            m_bRebindDefines = false;
        }
        m_Cursor.Execute(0, __FILE__, __LINE__);
        bool last = false;
        const int got = m_Cursor.FetchBatch(1, 0, last);
        m_nFetchedPos = m_nCurrentPos;
        m_nLastUpdatedID = 0;
        m_bRowHeld = got == 1;
    } catch (QlException&) {
        CheckError();
        // With the cursor closed, later calls stop at the check above and return false until
        // FetchData prepares the statement again.
        m_Cursor.Close();
        m_nFetchedPos = -1;
        return false;
    }
    return m_bRowHeld;
}

// Brings the row buffer in line with the current position. During an edit it does nothing unless
// the current record is the one last updated, because a new fetch would overwrite the row being
// edited.
void QlOrcEditRecordset::FlushCurrentRecord()
{
    if (m_nEditMode != EditNone && m_nLastUpdatedID != m_nCurrentID)
        return;
    if (m_nCurrentPos < 0 || m_nCurrentPos >= m_aryIDs.GetSize())
        return;
    // The row statement reads the stored ID, a working copy's negated.
    m_nCurrentID = m_aryIDs[m_nCurrentPos];
    // The row is kept if it belongs to this position, no rebinding is due and no edit is open.
    // After FetchData has read the first record, asking for position 0 therefore costs no further
    // query.
    if (m_bRowHeld && m_nFetchedPos == m_nCurrentPos && !m_bRebindDefines && m_nEditMode == EditNone)
        return;
    FetchRow();
}

// ---- Creation -------------------------------------------------------------------------------

unsigned char QlOrcEditRecordset::CreateWithGeneral(const QlQueryDef&)
{
    // Aggregates and joins are refused because this recordset walks a list of VnIDs and reads each
    // row from one table by its ID; neither kind of result can be read that way.
    if (IsStatisticalQuery()) {
        QL_LOG(LogError, kMsgAggregate);
        return 0;
    }
    if (m_queryDef.m_joinItems.GetSize() > 0) {
        QL_LOG(LogError, kMsgUnknownQueryType);
        return 0;
    }
    const QlString sql = BuildGeneralSQL();
    // Without a filter the stored object count is enough and saves a counting query. It may differ
    // from the table, so FetchIDs later replaces it with the number of IDs actually read.
    m_nRecordCount = m_strFilter.IsEmpty() ? m_pOrcDataset->GetObjectCount() : StatisticRecordCount(sql);
    if (!TakeCountedIDs())
        return 0;
    if (!FetchData(BuildGeneralSqlWithIDs())) {
        QL_LOG(LogError, kMsgFetchFailed);
        return 0;
    }
    return 1;
}

bool QlOrcEditRecordset::FetchIDs()
{
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    // One of three statements: all rows, rows of the table joined with the grid's from clause, or
    // rows by filter alone. In the join VnID is qualified with the table name, since another table
    // stands beside it.
    QlString sql;
    if (m_strFilter.IsEmpty())
        sql.Format("Select VnID FROM %s.%s ", schema.Cstr(), table.Cstr());
    else if (m_pOrcDataset->GetInfo()->m_nIndexType == IndexDynamicGrid && !m_strFromClause.IsEmpty())
        sql.Format("Select %s.VnID FROM %s.%s,%s WHERE %s ", table.Cstr(), schema.Cstr(), table.Cstr(),
                   m_strFromClause.Cstr(), m_strFilter.Cstr());
    else
        sql.Format("Select VnID FROM %s.%s WHERE %s ", schema.Cstr(), table.Cstr(), m_strFilter.Cstr());
    // The IDs select one column: a grouping has nothing to group here. The
    // sort follows a version's view, whose union it orders as a whole.
    sql = m_pOrcDataset->ReplaceTNameByVName(sql);
    sql += m_queryDef.m_strSort;
    // Read into a local list first, so a failed query leaves the member list as it was.
    QlArray<int> ids;
    if (!FetchIDList(sql, m_aryBinds, ids))
        return false;
    // The count told the size; the statement tells the IDs (a stored count
    // behind the table's rows names no record of ID 0).
    m_aryIDs = ids;
    m_nRecordCount = m_aryIDs.GetSize();
    return true;
}

QlString QlOrcEditRecordset::BuildGeneralSqlWithIDs()
{
    // Builds the statement for one row by its ID; FetchData later binds the placeholder. Long
    // binary fields are left out, while names the dataset does not know stay in. The names VnID
    // and Name give "Select VnID,Name", followed by the table and the condition on VnID.
    QlString sql = "Select ";
    for (int i = 0; i < m_aryFieldNames.GetSize(); ++i) {
        QlFieldInfo field;
        if (m_pOrcDataset->GetFieldInfo(m_aryFieldNames[i], field) && field.m_nType == QlFieldInfo::LongBinary)
            continue;
        sql += m_aryFieldNames[i] + ",";
    }
    sql.TrimRight(',');
    QlString from;
    from.Format(" FROM %s.%s", m_pOrcDataset->GetSchema().Cstr(), m_pOrcDataset->GetTableName().Cstr());
    sql += from + " WHERE VnID =:VnID ";
    return m_pOrcDataset->ReplaceTNameByVName(sql);
}

bool QlOrcEditRecordset::TakeCountedIDs()
{
    // A negative count is the sign of a failed count, whereas 0 is a valid empty result: it
    // succeeds with position -1 and no query for IDs.
    if (m_nRecordCount < 0) {
        QL_LOG(LogError, kMsgCountFailed);
        return false;
    }
    m_aryIDs.RemoveAll();
    m_nCurrentPos = -1;
    if (m_nRecordCount > 0) {
        // A result whose IDs are not known cannot be walked.
        if (!FetchIDs()) {
            QL_LOG(LogError, kMsgFetchFailed);
            return false;
        }
        // Tested again because FetchIDs corrects the count, and a positive stored count can turn
        // out to be 0.
        m_nCurrentPos = m_nRecordCount > 0 ? 0 : -1;
    }
    return true;
}

// Opens a result for a given list of IDs in one of two ways. A plain list without sort, filter or
// other key field is taken over as it is; the rest goes through a temporary table joined with the
// dataset, which finds and orders the records.
unsigned char QlOrcEditRecordset::CreateWithIDs(int* ids, int count, int, int, QlString& field,
                                                unsigned char addOutsideLeaves)
{
    const QlString lt = BuildLTFilter();
    const QlString schema = m_pOrcDataset->GetSchema(), table = m_pOrcDataset->GetTableName();
    const char* s = schema.Cstr();
    const char* t = table.Cstr();
    // The key field is a column of the dataset; only its name reaches the
    // statements.
    QlString key = "VnID";
    // With another key field the numbers given are values of that column. For a field ParentID and
    // the number 7 the join finds the rows whose ParentID is 7, and the recordset then holds the
    // VnIDs of those rows.
    if (!field.IsEmpty() && field.CompareNoCase("VnID") != 0 && field.CompareNoCase(table + ".VnID") != 0 &&
        !m_pOrcDataset->FieldColumn(field, key)) {
        QL_LOG_TEXT(LogError, kMsgBadField, field);
        return 0;
    }
    const bool byID = key.CompareNoCase("VnID") == 0;

    QlString columns;
    if (m_aryFieldNames.GetSize() == 0) {
        columns.Format("SELECT %s.* ", t);
    } else {
        CheckFields(m_aryFieldNames);
        columns = "SELECT ";
        for (int i = 0; i < m_aryFieldNames.GetSize(); ++i)
            columns += m_aryFieldNames[i] + ",";
        // Trailing blanks are trimmed first, otherwise the comma would not be the last character
        // and would stay in the statement.
        columns.TrimRight();
        columns.TrimRight(',');
    }
    QlString piece;
    m_aryIDs.RemoveAll();

    // The caller's order and any duplicates are kept. The IDs are not checked against the table
    // here, so one without a row simply gives no held row when it is fetched.
    if (m_queryDef.m_strSort.IsEmpty() && lt.IsEmpty() && byID) {
        for (int i = 0; i < count; ++i)
            m_aryIDs.Add(ids[i]);
        m_nCurrentPos = 0;
        m_nRecordCount = count;
        piece.Format(" FROM %s.%s WHERE VnID=:VnID", s, t);
        return FetchData(m_pOrcDataset->ReplaceTNameByVName(columns + piece)) ? 1 : 0;
    }

    // A recordset that does not open gives its temporary table back.
    auto fail = [this](int message) {
        if (message)
            QL_LOG(LogError, message);
        ReleaseTempTable();
        return static_cast<unsigned char>(0);
    };
    if (count < 1)
        return fail(kMsgCountFailed);
    // Every ID or none: a result on part of the IDs would answer for all.
    if (!AddIDsToTempTable(ids, count))
        return fail(0);
    const int n = m_nTempTableID;
    m_nRecordCount = count;
    m_nCurrentPos = 0;
    if (addOutsideLeaves && !IsPointType(m_pOrcDataset->GetType()) && m_pOrcDataset->GetRTree()) {
        // These rows come on top of the caller's IDs, so the passed count no longer tells the size
        // of the result; it is counted from the join below.
        piece.Format("Insert into %s.VnID_tmp%d(VnID) select VnID FROM %s.%s where vnkey>-2", s, n, s, t);
        if (!m_pConnection->ExecUpdate(piece.Cstr(), __FILE__, __LINE__, InTrans(m_pOrcDataset) ? 0 : 1))
            return fail(kMsgFetchFailed);
    }
    const char* k = key.Cstr();
    QlString join;
    if (!lt.IsEmpty()) {
        // Both signs are matched so that a working copy, stored under its negated ID, is found as
        // well: 57 in the temporary table fits 57 and -57.
        join.Format(" FROM %s.%s %s, %s.VnID_tmp%d tmp Where (tmp.VnID = %s.%s or tmp.VnID = -%s.%s)", s, t, t, s,
                    n, t, k, t, k);
        join += " and " + lt;
    } else if (HasVersion(m_pOrcDataset)) {
        // The blank before the comma lets the version's view name its table.
        join.Format(" FROM %s.%s , %s.VnID_tmp%d tmp Where (tmp.VnID = %s.%s)", s, t, s, n, t, k);
    } else {
        join.Format(" FROM %s.%s %s, %s.VnID_tmp%d tmp Where (tmp.VnID = %s.%s)", s, t, t, s, n, t, k);
    }
    // Counted without the sort: the server refuses an ordered count.
    bool failed = false;
    const unsigned int joined = m_pConnection->ExecStatCount(
        m_pOrcDataset->ReplaceTNameByVName("Select Count(*) " + join).Cstr(), __FILE__, __LINE__, &failed);
    if (failed)
        CheckError();
    // An empty join counts as a failure here, unlike in TakeCountedIDs, where an empty result
    // opens normally.
    if (failed || joined == 0)
        return fail(kMsgCountFailed);
    m_nRecordCount = static_cast<int32_t>(joined);
    QlArray<QlOCIBind> none;
    QlArray<int> found;
    // VnID is qualified because the temporary table has a column of the same name. The sort is
    // added behind the replaced statement, so it orders the whole result and not one half of a
    // view.
    if (!FetchIDList(m_pOrcDataset->ReplaceTNameByVName("Select " + table + ".VnID " + join) + " " +
                         m_queryDef.m_strSort,
                     none, found))
        return fail(kMsgFetchFailed);
    m_aryIDs = found;
    m_nRecordCount = m_aryIDs.GetSize();
    m_nCurrentPos = m_nRecordCount > 0 ? 0 : -1;
    // The rows themselves are read by VnID whatever the key field was, so this statement no longer
    // needs the temporary table.
    piece.Format(" FROM %s.%s where VnID=:VnID", s, t);
    if (!FetchData(m_pOrcDataset->ReplaceTNameByVName(columns + piece)))
        return fail(kMsgFetchFailed);
    return 1;
}

// Opens the result of a query by bounds. The statement passed in serves for counting alone; the
// IDs come from FetchIDs through the filter, and the rows are then read singly with a statement
// built here.
unsigned char QlOrcEditRecordset::OpenBoundsResult(const QlString& statement, const QlRect2D& q,
                                                   const QlRect2D& d, int mode)
{
    // The whole extent with nothing else to restrict it: the stored count,
    // data versions included.
    if (q == d && m_strFilter.IsEmpty() && !IsStatisticalQuery() && mode == 0)
        m_nRecordCount = m_pOrcDataset->GetObjectCount();
    else
        m_nRecordCount = StatisticRecordCount(statement);
    if (!TakeCountedIDs())
        return 0;
    const QlString table = m_pOrcDataset->GetTableName();
    // The bounds statement's column list, rows by ID.
    QlString sql = BoundsSelectList();
    QlString piece;
    piece.Format(" FROM %s.%s WHERE %s.VNID=:VNID", m_pOrcDataset->GetSchema().Cstr(), table.Cstr(), table.Cstr());
    sql += piece;
    if (HasVersion(m_pOrcDataset))
        sql = m_pOrcDataset->ReplaceTNameByVName(sql);
    if (!FetchData(sql)) {
        QL_LOG(LogError, kMsgFetchFailed);
        return 0;
    }
    return 1;
}

// ---- The row statement ----------------------------------------------------------------------

bool QlOrcEditRecordset::FetchData(const QlString& statement)
{
    if (!m_pOrcDataset || !m_pConnection)
        return false;
    if (m_Cursor.IsOpen())
        m_Cursor.Close();
    m_bRowHeld = false;
    m_nFetchedPos = -1;
    // An empty result has position -1, which is raised to 0 for the lookup; the list is then too
    // short and the ID bound is 0.
    const int at = std::max(0, m_nCurrentPos);
    m_nCurrentID = m_nRecordCount > 0 && at < m_aryIDs.GetSize() ? m_aryIDs[at] : 0;
    // The row statement has one placeholder, the ID.
    m_bindCurrentID = QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &m_nCurrentID, "VNID");
    // Over a version's view the statement names the ID in both halves.
    m_bRowTwice = HasVersion(m_pOrcDataset);
    try {
        m_Cursor.SetConnection(m_pConnection);
        m_Cursor.Open();
        m_Cursor.Prepare(statement);
        m_Cursor.BindByPos(m_bindCurrentID);
        if (m_bRowTwice)
            m_Cursor.BindByPos(2, &m_nCurrentID, 4, &m_bindCurrentID.m_nIndicator, SQLT_INT);
        // Executed without fetching, so that the result's columns can be described and the buffers
        // sized before the first row arrives.
        m_Cursor.Execute(0, __FILE__, __LINE__);
        QlFieldInfos fields;
        m_pOrcDataset->GetFieldInfos(fields, 0);
        m_Cursor.GetFieldInfos(m_SelectFieldInfos, fields);
        m_FieldInfos = m_SelectFieldInfos;
        SyncFieldinfos(m_FieldInfos);
        if (m_SelectFieldInfos.GetSize() == 0) {
            m_Cursor.Close();
            return false;
        }
        const int type = m_pOrcDataset->GetType();
        m_nGeoSize = 0;
        if (HasGeometry()) {
            // Points have a fixed size. Other types get the largest stored geometry plus 4 bytes
            // for the length in front of the value, so a largest size of 1000 gives 1004.
            m_nGeoSize = type == 1 ? 16 : IsPointType(type) ? 24 : std::max(0, m_pOrcDataset->GetMaxGeoSize()) + 4;
            m_nGeoValueSize = m_nGeoSize;
        }
        // The row size follows from the columns described above and has to be known before
        // DefineColumns sets up the receiving buffers.
        m_nRowSize = AttributeRowSize();
        m_nFetchCount = 1;
        DefineColumns(false);
        // The first record is read at once, and the two positions are set to 0 together so that
        // FlushCurrentRecord recognises the held row. An empty result keeps both at -1 and fetches
        // nothing.
        if (m_nRecordCount >= 1) {
            bool last = false;
            m_bRowHeld = m_Cursor.FetchBatch(1, 0, last) == 1;
            m_nCurrentPos = 0;
            m_nFetchedPos = 0;
        }
    } catch (QlException&) {
        CheckError();
        m_Cursor.Close();
        return false;
    } catch (std::bad_alloc&) {
        // Running out of memory can strike between two allocations, so the buffers and column
        // definitions made so far are given back along with the cursor.
        m_Cursor.Close();
        ClearBuffer();
        FreeDefines();
        return false;
    }
    // Added at the end and only after the columns are set up, so the columns that the statement
    // itself returns keep their indexes.
    m_FieldInfos.Append(m_LongFieldInfos);
    m_SelectFieldInfos.Append(m_LongFieldInfos);
    return true;
}

}  // namespace Qel

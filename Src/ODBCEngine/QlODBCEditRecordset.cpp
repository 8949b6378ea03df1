// QlODBCEditRecordset: construction, the creators and the keyset, the keyed
// one-row loads, the moves and the reading of values and geometry.
#include "ODBCEngine/QlODBCEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Geometry/QlGeoFactory.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace Qel {

using ODBCVectorSql::LogState;

namespace {

constexpr int kMsgRowGone = 29616;
constexpr int kIDRows = 4096;
// Positions loaded by one statement (by a marker each, or by one list of
// their identifiers), and the bytes their rows may take.
constexpr int kLoadRows = 256;
constexpr int kListLoadRows = 2048;
constexpr int kLoadBudget = 20971520;

// The first " FROM " of a statement, letter case ignored; -1 when none.
int FindFrom(const QlString& sql)
{
    // The search runs on an uppercased copy, so the caller's text stays as it was. A blank is
    // needed on both sides of the word: "Select A.VnID From A" gives 13, while a FROM that follows
    // a line break is not found.
    QlString upper = sql;
    upper.MakeUpper();
    return upper.Find(" FROM ");
}

}  // namespace

QlODBCEditRecordset::QlODBCEditRecordset() { Init(); }

QlODBCEditRecordset::QlODBCEditRecordset(QlODBCDatasetVector* dataset) : QlODBCRecordset(dataset) { Init(); }

QlODBCEditRecordset::QlODBCEditRecordset(const QlODBCEditRecordset& other) : QlODBCRecordset(other) { Init(); }

QlODBCEditRecordset& QlODBCEditRecordset::operator=(const QlODBCEditRecordset& other)
{
    if (this != &other) {
        QlODBCRecordset::operator=(other);
        Init();
    }
    return *this;
}

// Close drops a pending edit rather than writing it, so destroying the recordset never saves one.
QlODBCEditRecordset::~QlODBCEditRecordset() { Close(); }

void QlODBCEditRecordset::Init()
{
    m_nRowsPerBlock = 1;
    m_nGeoSize = 0;
    m_nEditState = 0;
    m_nGeoColumn = 0;
    m_nCurrentID = 0;
    m_rcOldBounds.SetEmpty();
    m_rcNewBounds.SetEmpty();
    m_strWriteSQL.clear();
    m_strInsertSQL.Empty();
    // The layout's kept columns are found again (FindKeptColumns).
    m_aryProtected.clear();
    m_bCounterMade = false;
    m_nReservedCounter = -1;
    m_nReservedNext = 0;
    m_nReservedLast = -1;
    m_nReserveStep = 0;
    m_bReservedInTrans = false;
}

void QlODBCEditRecordset::Close()
{
    // The pending values go first and no Update is called, so an edit still open at this point is
    // discarded. Callers that want it kept must call Update before Close.
    ClearPending();
    ReturnReservedIDs();
    m_nEditState = 0;
    m_writeCursor.Close();
    m_strWriteSQL.clear();
    QlODBCRecordset::Close();
    m_aryBlockRows.clear();
}

void QlODBCEditRecordset::ClearPending()
{
    // The values' buffers are kept for the next edit's values of their
    // columns: the write statement's parameters stay bound to them.
    for (EditValue& v : m_aryEditValues)
        TakeBuffer(v.column, v.bytes);
    // The buffers have already been swapped out, and clear keeps the capacity that FindKeptColumns
    // reserved.
    m_aryEditValues.clear();
    // The pending geometry belongs to the recordset. GetGeometry hands out clones of it, so
    // deleting it here leaves no caller with a dangling pointer.
    delete m_pGeometry;
    m_pGeometry = nullptr;
}

// ---- Creators and the keyset ------------------------------------------------------

bool QlODBCEditRecordset::CreateWithGeneral(const QlQueryDef&)
{
    m_aryIDs.RemoveAll();
    const QlString sql = BuildGeneralSQL();
    // This text stands only until FetchData replaces it with the keyed statement. It stays when
    // the keyset query fails.
    m_strSQL = sql;
    const int from = FindFrom(sql);
    if (from < 0) {
        QL_LOG(LogError, 29983);
        return false;
    }
    // Only the select list is exchanged. "SELECT A.VnID,A.X FROM A WHERE A.X>1" becomes "Select
    // A.VnID FROM A WHERE A.X>1", so the identifiers come from the same joins and conditions. The
    // tail begins with its own blank, and it keeps the statement's parameter markers, hence the
    // true passed to OpenKeyset.
    const QlString id = ReplaceTNameByVName(m_pDataset->GetTableName() + ".VnID");
    return OpenKeyset(QlString("Select ") + id + sql.Mid(from), true);
}

bool QlODBCEditRecordset::CreateWithBounds(const QlRect2D& bounds, int, int)
{
    QlRect2D d = m_pDataset->GetBounds();
    d.Normalize();
    QlRect2D q = bounds;
    q.Normalize();
    // IntersectRect clips q to the dataset's bounds, so the index is asked for no more than the
    // part that can hold records.
    const bool meets = q.IntersectRect(d);
    const int indexType = m_pDataset->GetInfo()->GetIndexType();
    const bool whole = bounds == d;
    // The R-tree is used only for a real part of the dataset. The whole extent, or a rectangle
    // that misses it, goes through the SQL below, as do the other index types.
    if (indexType == IndexRTree && meets && !whole) {
        QlArray<int> ids;
        if (!GetRTreeWindowIDs(q, ids))
            return false;
        if (ids.GetSize() > 0) {
            QlString key("VnID");
            return CreateWithIDs(ids.GetData(), ids.GetSize(), key);
        }
        // No record in the rectangle: open and empty.
        m_bFetchByIDs = true;
        // With a count of 0 and position -1, FetchData still prepares the statement and lays out
        // the columns, but loads no row. The result's fields are therefore known even though it is
        // empty.
        m_nRecordCount = 0;
        m_nCurrentPos = -1;
        if (!FetchData(KeyedStatement())) {
            QL_LOG(LogError, 29995);
            return false;
        }
        m_bOpen = true;
        return true;
    }
    const QlString sql = indexType == IndexDynamicGrid && !whole ? BuildDynamicSQL(q) : BuildBoundsSQL(q);
    m_strSQL = sql;
    const int from = FindFrom(sql);
    if (from < 0) {
        QL_LOG(LogError, 29983);
        return false;
    }
    const QlString id = ReplaceTNameByVName(m_pDataset->GetTableName() + ".VnID");
    return OpenKeyset(QlString("Select ") + id + sql.Mid(from), true);
}

bool QlODBCEditRecordset::CreateWithIDs(int* ids, int count, QlString& idField)
{
    if (count < 1 || !ids) {
        QL_LOG(LogError, 29076);
        return false;
    }
    m_aryIDs.RemoveAll();
    m_bFetchByIDs = true;
    // The records that exist, each once; by identifiers in the caller's order.
    if (!GetIDsByFieldQuery(ids, count, idField))
        return false;
    if (idField.CompareNoCase("VnID") == 0) {
        // The identifiers that were found are copied out before m_aryIDs is cleared and refilled.
        // For 7,3,7,9 with only 3 and 7 existing, the keyset becomes 7,3: 9 is not in found, and
        // the second 7 fails the insert into taken.
        const std::set<int> found(m_aryIDs.begin(), m_aryIDs.end());
        std::set<int> taken;
        m_aryIDs.RemoveAll();
        for (int i = 0; i < count; ++i)
            if (found.count(ids[i]) && taken.insert(ids[i]).second)
                m_aryIDs.Add(ids[i]);
    }
    QlString sort = m_queryDef.m_strSort;
    sort.MakeUpper();
    // A descending sort is applied here in memory, and only when VnID is the single key, since a
    // comma means there are more. "ORDER BY VnID DESC" matches at position 8 and turns 3,9,7 into
    // 9,7,3.
    if (sort.Find(" VNID ") > 0 && sort.Find(',') < 0 && sort.Find("DESC") > 0) {
        std::sort(m_aryIDs.begin(), m_aryIDs.end());
        std::reverse(m_aryIDs.begin(), m_aryIDs.end());
    }
    m_nRecordCount = m_aryIDs.GetSize();
    m_nCurrentPos = m_nRecordCount > 0 ? 0 : -1;
    if (!FetchData(KeyedStatement()))
        return false;
    m_bOpen = true;
    return true;
}

// Opening takes two statements. The first reads all identifiers into m_aryIDs, which fixes the
// membership and order of the recordset; the second, from KeyedStatement, reads the rows by those
// identifiers as positions are visited. m_bOpen is set only when both have succeeded.
bool QlODBCEditRecordset::OpenKeyset(const QlString& idQuery, bool bindQuery)
{
    QlString sql = idQuery;
    if (!m_queryDef.m_strSort.IsEmpty())
        sql += QlString(" ") + m_queryDef.m_strSort;
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29983);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql);
        // The caller's parameters belong to the identifier query alone. The keyed statement has
        // its own markers, filled by BindKeys.
        if (bindQuery)
            cursor.Bind(m_aryParamBinds);
        FetchIDColumn(cursor, kIDRows, m_aryIDs);
    } catch (QlODBCException* e) {
        LogState(29983, e);
        // Exceptions are thrown as pointers, so the handler that catches one must delete it, after
        // LogState has read it.
        delete e;
        ok = false;
    }
    cursor.Close();
    if (!ok) {
        m_nCurrentPos = -1;
        return false;
    }
    // The count is the keyset's: right under joins and versions alike.
    m_nRecordCount = m_aryIDs.GetSize();
    m_nCurrentPos = m_nRecordCount > 0 ? 0 : -1;
    // From here on the recordset reads (and sums up) by its identifiers.
    m_bFetchByIDs = true;
    if (!FetchData(KeyedStatement())) {
        QL_LOG(LogError, 29995);
        return false;
    }
    m_bOpen = true;
    return true;
}

// Besides building the text, this sets m_nLoadRows and m_bKeysAsList. FetchData sizes the buffers
// from the first, and BindKeys picks its binding from the second, so a statement must be built
// here before it is passed to FetchData, and the two values must not change while it is in use.
QlString QlODBCEditRecordset::KeyedStatement()
{
    const QlString table = m_pDataset->GetTableName();
    CheckFields(m_arySelectFields);
    QlString list;
    bool hasID = false;
    for (int i = 0; i < m_arySelectFields.GetSize(); ++i) {
        QlString entry = m_arySelectFields[i];
        entry.TrimLeft();
        entry.TrimRight();
        QlString bare = entry;
        const int dot = bare.ReverseFind('.');
        if (dot >= 0)
            bare = bare.Mid(dot + 1);
        // Under this flag the geometry column is left out of the select list, so FindKeptColumns
        // will record -1 for it.
        if (m_pDataset->HasFlag(0x10) && bare.CompareNoCase("VnGeometry") == 0)
            continue;
        // Only the table's own identifier can match a row to its position. For table A, both
        // "VnID" and "A.VnID" count, but "B.VnID" from a joined table does not.
        if (bare.CompareNoCase("VnID") == 0 && (dot < 0 || entry.Left(dot).CompareNoCase(table) == 0))
            hasID = true;
        if (!list.IsEmpty())
            list += ",";
        list += entry;
    }
    // With no usable field named, every column of the table is selected, and VnID comes with them.
    if (list.IsEmpty()) {
        list = table + ".*";
        hasID = true;
    }
    // The rows of several positions come in one statement when each row
    // tells its record: the table's own VnID selected, no join repeating it.
    const QlString joins = JoinClause();
    // An empty condition means that the dialect cannot take the whole list as one parameter;
    // separate markers are used then.
    const std::string keys = GetConnection() ? GetConnection()->GetDialect().IntegerListCondition(
                                                   std::string(table.Cstr()) + ".VnID")
                                             : std::string();
    m_nLoadRows = 1;
    m_bKeysAsList = false;
    if (hasID && joins.IsEmpty()) {
        // The floor of 16 keeps the division below from meeting a zero when the dataset reports no
        // geometry size.
        const int largest = std::max(16, m_pDataset->GetMaxGeoSize());
        m_bKeysAsList = !keys.empty();
        // The budget lowers the row count for large geometries. At 81920 bytes the marker form
        // still gets 20971520 / 81920 = 256 rows, at 100000 bytes it gets 209, and the list form
        // keeps its 2048 rows up to 10240 bytes. A geometry above the whole budget would give 0,
        // which the outer max raises to 1.
        m_nLoadRows = std::max(1, std::min(m_bKeysAsList ? kListLoadRows : kLoadRows, kLoadBudget / largest));
    }
    QlString sql = QlString("SELECT ") + list + " FROM " + table;
    if (!joins.IsEmpty())
        sql += QlString(" ") + joins;
    if (m_bKeysAsList) {
        sql += QlString(" WHERE ") + keys.c_str();
    } else if (m_nLoadRows == 1) {
        sql += QlString(" WHERE ") + table + ".VnID=?";
    } else {
        // The number of markers is fixed at m_nLoadRows, for example "IN (?,?,?)" for 3, so one
        // text serves every load, including a short last one.
        sql += QlString(" WHERE ") + table + ".VnID IN (?";
        for (int i = 1; i < m_nLoadRows; ++i)
            sql += ",?";
        sql += ")";
    }
    return ReplaceTNameByVName(sql);
}

void QlODBCEditRecordset::BindKeys(QlODBCCursor& cursor, int positions)
{
    if (m_bKeysAsList) {
        // The list text is kept in a member because the driver reads the bound address only at
        // execution, after this method has returned. The bound size includes the terminating zero.
        m_strKeyList = QlODBCDialect::IntegerListText(m_pIDParams, positions);
        cursor.BindByPos(1, &m_strKeyList[0], static_cast<int>(m_strKeyList.size() + 1), nullptr, 10);
        return;
    }
    // All markers of the statement are bound, not just the first positions of them, because ODBC
    // needs a value for each. LoadBlock has filled the surplus ones. Parameter numbers start at 1.
    for (int i = 0; i < m_nLoadRows; ++i)
        cursor.BindByPos(static_cast<unsigned short>(i + 1), &m_pIDParams[i], 4, nullptr, 4);
}

// Prepares everything that depends on the statement's columns, then loads the block at the current
// position. The local cursor only serves to describe the columns; the rows are read through
// m_cursor in LoadBlock.
bool QlODBCEditRecordset::FetchData(const QlString& sql)
{
    ClearBuffer();
    m_bBlockValid = false;
    m_aryBlockRows.clear();
    // The position may be -1 for an empty keyset, so it is checked before it is used as an index
    // here and before the load below.
    const bool inKeyset = m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize();
    m_nCurrentID = m_nRecordCount > 0 && inKeyset ? m_aryIDs[m_nCurrentPos] : 0;
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29995);
        return false;
    }
    m_strSQL = sql;
    bool ok = true;
    try {
        cursor.Prepare(sql);
        // The order matters: the field list must be filled before FindKeptColumns looks up names
        // in it, and LayOut must have set the slots before they are bound and before the type of
        // VnID is tested.
        OrganiseFields(cursor, m_aryFieldInfos);
        FindKeptColumns();
        if (!LayOut(m_nLoadRows)) {
            cursor.Close();
            QL_LOG(LogError, 30020);
            return false;
        }
        BindBlock(cursor);
        // One identifier for each row of a load. If this allocation fails, LoadBlock finds the
        // null pointer and returns false.
        m_pIDParams = static_cast<int32_t*>(std::calloc(static_cast<size_t>(m_nLoadRows), sizeof(int32_t)));
        // Without a 32-bit VnID in the rows a load takes one position.
        m_nIDColumn = FindColumn("VnID");
        if (m_nIDColumn >= 0 && (m_aryColumnSlots[m_nIDColumn].buffer != 0 || m_aryColumnSlots[m_nIDColumn].type != 4))
            m_nIDColumn = -1;
    } catch (QlODBCException* e) {
        LogState(29995, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    // An empty recordset succeeds without a load.
    if (ok && m_nRecordCount > 0 && inKeyset)
        ok = LoadBlock(29995);
    return ok;
}

// Loads the rows for a run of keyset positions starting at the current one and records in
// m_aryBlockRows which buffer row belongs to each position. It returns false only when the load
// itself fails; a record that no longer exists is a successful load with -1 for its position.
bool QlODBCEditRecordset::LoadBlock(int logId)
{
    const int first = m_nCurrentPos;
    const int end = std::min(m_aryIDs.GetSize(), m_nRecordCount);
    // With 300 identifiers and 256 rows a load, a block starting at 0 covers 256 positions and one
    // starting at 256 covers the remaining 44. The markers past the 44th then repeat the
    // identifier at position 299, which adds no rows to the IN result.
    const int positions = m_nIDColumn >= 0 ? std::min(m_nLoadRows, end - first) : 1;
    if (first < 0 || positions < 1 || !m_pIDParams)
        return false;
    // Markers beyond the block's positions repeat its last identifier.
    for (int i = 0; i < m_nLoadRows; ++i)
        m_pIDParams[i] = m_aryIDs[first + std::min(i, positions - 1)];
    QlODBCConnection* c = GetConnection();
    m_cursor.SetConnection(c);
    // The block is invalid until the new rows have been matched, so a failure on the way cannot
    // leave old positions pointing into overwritten buffers.
    m_bBlockValid = false;
    if (!c || !m_cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    bool ok = true;
    try {
        ResetBuffer();
        m_nRowsFetched = 0;
        // Bound first and executed directly: one round trip a load.
        m_cursor.InitRowset(static_cast<unsigned short>(m_nLoadRows), &m_nRowsFetched, nullptr);
        BindKeys(m_cursor, positions);
        m_cursor.Define(m_aryColumnBinds);
        m_cursor.DirectExecute(m_strSQL);
        m_cursor.Fetch();
    } catch (QlODBCException* e) {
        LogState(logId, e);
        delete e;
        ok = false;
    }
    m_cursor.Close();
    if (!ok)
        return false;
    // Each position's row by its identifier; none: the record is gone.
    const int rows = static_cast<int>(std::min<QlSqlULen>(m_nRowsFetched, static_cast<QlSqlULen>(m_nLoadRows)));
    m_aryBlockRows.assign(static_cast<size_t>(positions), -1);
    if (m_nIDColumn < 0) {
        m_aryBlockRows[0] = rows > 0 ? 0 : -1;
    } else {
        const ColumnSlot& slot = m_aryColumnSlots[m_nIDColumn];
        // The database may return the rows in any order, so they are matched by identifier and not
        // by sequence. Going backwards lets the lowest row win if two carry the same identifier,
        // as the later assignment overwrites the earlier one.
        for (int r = rows - 1; r >= 0; --r) {
            // Indicators are stored column by column, m_nLoadRows to each. With 256 rows a load,
            // column 2 and row 5 use entry 256 * 2 + 5 = 517. The factor is widened first so that
            // the product is not computed in int.
            if (m_pIndicators[static_cast<long long>(m_nLoadRows) * m_nIDColumn + r] == SQL_NULL_DATA)
                continue;
            int32_t id = 0;
            // The value is copied out with memcpy because its place in the byte buffer need not be
            // aligned for an int32_t.
            std::memcpy(&id, m_pRowBuffer + slot.offset + static_cast<long long>(r) * slot.width, 4);
            for (int j = 0; j < positions; ++j)
                if (m_aryIDs[first + j] == id)
                    m_aryBlockRows[static_cast<size_t>(j)] = r;
        }
    }
    m_nBlockFirst = first;
    m_nBlockLast = first + positions - 1;
    m_bBlockValid = true;
    // Only the position asked for is reported. Other missing rows of the block are noticed when
    // they are visited.
    if (m_aryBlockRows[0] < 0)
        QL_LOG(LogWarning, kMsgRowGone);
    return true;
}

int QlODBCEditRecordset::BlockRow() const
{
    // A result of -1 has two meanings: the position lies outside the loaded block, or its record
    // is gone. RowGone tells them apart by asking InBlock first.
    if (!m_bBlockValid || m_nCurrentPos < m_nBlockFirst || m_nCurrentPos > m_nBlockLast)
        return -1;
    return m_aryBlockRows[static_cast<size_t>(m_nCurrentPos - m_nBlockFirst)];
}

bool QlODBCEditRecordset::InBlock() const
{
    return m_bBlockValid && m_nCurrentPos >= m_nBlockFirst && m_nCurrentPos <= m_nBlockLast;
}

bool QlODBCEditRecordset::RowGone() const { return InBlock() && BlockRow() < 0; }

void QlODBCEditRecordset::FlushCurrentRecord()
{
    // The moves change only m_nCurrentPos. Rows are loaded here, on the first read outside the
    // block, so stepping within a block or passing over records costs no statement.
    if (InBlock())
        return;
    // The position before the first record and the one for a record being added have no identifier
    // to load by, and without a layout there are no buffers to load into.
    if (m_nCurrentPos < 0 || m_nCurrentPos >= m_aryIDs.GetSize() || !m_pIndicators)
        return;
    m_nCurrentID = m_aryIDs[m_nCurrentPos];
    if (!LoadBlock(29264)) {
        // The recordset counts as empty afterwards.
        m_nRecordCount = 0;
    }
}

bool QlODBCEditRecordset::RefreshPos()
{
    FlushCurrentRecord();
    // True means that the position has been looked up, not that its row exists. Callers must still
    // test RowGone before reading.
    return InBlock();
}

// ---- Positions --------------------------------------------------------------------------

bool QlODBCEditRecordset::Settle()
{
    // Leaving a record writes its pending edit. If that write fails the move is refused, so the
    // edit stays with the record it belongs to.
    if (m_nEditState != 0 && Update() == -1)
        return false;
    return true;
}

bool QlODBCEditRecordset::MayMove(bool needOpen, bool needRecords)
{
    // The edit is settled before the other tests, so these see the state and the record count that
    // Update leaves behind.
    if (!Settle()) {
        QL_LOG(LogError, 29013);
        return false;
    }
    if (needOpen && !m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (needRecords && IsEmpty()) {
        QL_LOG(LogError, 30040);
        return false;
    }
    return true;
}

unsigned char QlODBCEditRecordset::MoveFirst()
{
    if (!MayMove(true, true))
        return false;
    m_nCurrentPos = 0;
    return true;
}

unsigned char QlODBCEditRecordset::MoveLast()
{
    if (!MayMove(true, true))
        return false;
    m_nCurrentPos = m_nRecordCount - 1;
    return true;
}

unsigned char QlODBCEditRecordset::MoveNext()
{
    if (!MayMove(false, false))
        return false;
    if (IsEOF()) {
        QL_LOG(LogInfo, 29261);
        return false;
    }
    ++m_nCurrentPos;
    return true;
}

unsigned char QlODBCEditRecordset::MovePrev()
{
    if (!MayMove(true, false))
        return false;
    if (IsBOF()) {
        QL_LOG(LogInfo, 29260);
        return false;
    }
    --m_nCurrentPos;
    return true;
}

unsigned char QlODBCEditRecordset::MoveTo(int index)
{
    if (!MayMove(true, true))
        return false;
    // The index just past the last identifier is accepted as the end position: with 10
    // identifiers, 0 to 10 pass and 11 is refused.
    if (index < 0 || index > m_aryIDs.GetSize()) {
        QL_LOG(LogError, 30045);
        return false;
    }
    m_nCurrentPos = index;
    return true;
}

unsigned char QlODBCEditRecordset::Move(int offset)
{
    if (!MayMove(false, false))
        return false;
    // The sum is formed in 64 bits, so a huge offset is refused instead of wrapping around. The
    // range allowed is -1 to m_nRecordCount: from position 8 of 10 records, an offset of 2 lands
    // on the end and 3 fails.
    const long long p = static_cast<long long>(m_nCurrentPos) + offset;
    if (p > m_nRecordCount) {
        QL_LOG(LogError, 24377);
        return false;
    }
    if (p < -1) {
        QL_LOG(LogError, 24378);
        return false;
    }
    m_nCurrentPos = static_cast<int>(p);
    return true;
}

unsigned char QlODBCEditRecordset::SeekID(int id)
{
    if (!Settle())
        return false;
    if (!MayMove(true, true))
        return false;
    const int n = std::min(m_nRecordCount, m_aryIDs.GetSize());
    int at = -1;
    // The keyset may hold an identifier with its sign reversed, which GetID hides by returning the
    // absolute value. An exact match anywhere is preferred; only if there is none does the second
    // pass look for the negated value, so 5 can find -5.
    for (int pass = 0; pass < 2 && at < 0; ++pass) {
        const int wanted = pass == 0 ? id : -id;
        for (int i = 0; i < n && at < 0; ++i)
            if (m_aryIDs[i] == wanted)
                at = i;
    }
    if (at >= 0)
        m_nCurrentPos = at;
    // When nothing matches, the position stays where it was, and m_nCurrentID is brought in line
    // with it all the same.
    if (m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize())
        m_nCurrentID = m_aryIDs[m_nCurrentPos];
    return at >= 0;
}

// ---- Identifiers, values and geometry -------------------------------------------------

int QlODBCEditRecordset::GetRealID()
{
    // Returns the identifier with the sign it has in the keyset, unlike GetID. Outside the records
    // the result is -1; 0 means that the position has no entry in the keyset.
    if (IsBOF() || IsEOF())
        return -1;
    return m_nCurrentPos >= 0 && m_nCurrentPos < m_aryIDs.GetSize() ? m_aryIDs[m_nCurrentPos] : 0;
}

int QlODBCEditRecordset::GetID()
{
    if (!IsOnRecord())
        return 0;
    // Bit 1 of the edit state together with the position just past the last record marks the row
    // being added.
    if ((m_nEditState & 1) && m_nCurrentPos == m_nRecordCount) {
        QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
        // A new identifier is drawn only while none is held, so repeated calls for the same added
        // record return the same number.
        if (m_nCurrentID == 0 && d)
            m_nCurrentID = d->GetNewID();
        return m_nCurrentID;
    }
    return std::abs(GetRealID());
}

int QlODBCEditRecordset::FindResultField(const QlString& name) const
{
    for (int k = 0; k < m_aryFieldInfos.GetSize(); ++k)
        if (m_aryFieldInfos[k].m_strName.CompareNoCase(name) == 0)
            return k;
    return -1;
}

int QlODBCEditRecordset::FindEditValue(int column) const
{
    for (size_t i = 0; i < m_aryEditValues.size(); ++i)
        if (m_aryEditValues[i].column == column)
            return static_cast<int>(i);
    return -1;
}

void QlODBCEditRecordset::FindKeptColumns()
{
    const int count = m_aryFieldInfos.GetSize();
    // One flag for each result column, cleared first. The four names below are marked when the
    // result has them; an absent one is skipped.
    m_aryProtected.assign(static_cast<size_t>(std::max(count, 0)), 0);
    for (const char* name : {"VnID", "VnCheckedUserID", "VnEditState", "VnSequenceOrgID"}) {
        const int k = FindResultField(QlString(name));
        if (k >= 0)
            m_aryProtected[static_cast<size_t>(k)] = 1;
    }
    GeometryColumns& g = m_geometryColumns;
    const std::pair<int*, const char*> columns[] = {
        {&g.geometry, "VnGeometry"}, {&g.x, "VnX"}, {&g.y, "VnY"}, {&g.west, "VnSdriW"},
        {&g.north, "VnSdriN"}, {&g.east, "VnSdriE"}, {&g.south, "VnSdriS"}, {&g.length, "VnLength"},
        {&g.area, "VnArea"}, {&g.perimeter, "VnPerimeter"}, {&g.geoType, "VnGeoType"}, {&g.granule, "VnGranule"}};
    // Every member is assigned, and columns that the result lacks get -1, so no index from an
    // earlier layout survives.
    for (const auto& c : columns)
        *c.first = FindResultField(QlString(c.second));
    // Clearing before the resize drops the buffers of the former layout, whose column numbers may
    // now mean other fields. Each column starts with an empty one.
    m_aryValueBuffers.clear();
    m_aryValueBuffers.resize(static_cast<size_t>(std::max(count, 0)));
    m_aryEditValues.reserve(static_cast<size_t>(std::max(count, 0)));
    m_strInsertSQL.Empty();
    QlODBCConnection* c = GetConnection();
    m_bWriteDoublesAsText = c && c->GetDialect().IsPostgreSql();
}

void QlODBCEditRecordset::TakeBuffer(int column, std::vector<unsigned char>& bytes)
{
    // The swap exchanges ownership without copying bytes, so the same call serves to fetch a
    // column's buffer and to give it back. A column outside the layout leaves the bytes untouched.
    if (column >= 0 && static_cast<size_t>(column) < m_aryValueBuffers.size())
        bytes.swap(m_aryValueBuffers[static_cast<size_t>(column)]);
}

unsigned char QlODBCEditRecordset::GetFieldValue(int index, QlVariant& value)
{
    if (index < 0 || index >= m_aryFieldInfos.GetSize()) {
        QL_LOG(LogWarning, 24375);
        return false;
    }
    return GetFieldValue(m_aryFieldInfos[index].m_strName, value);
}

unsigned char QlODBCEditRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    // A record being added can be read even in an empty recordset, so this is determined before
    // the test for emptiness.
    const bool adding = (m_nEditState & 1) && m_nCurrentPos == m_nRecordCount;
    if (!adding && IsEmpty()) {
        QL_LOG(LogError, 30040);
        return false;
    }
    if (!IsOnRecord())
        return false;
    if (adding)
        return GetAddNewFieldValue(name, value);
    int k = FindColumn(name);
    if (k < 0)
        return false;
    // Bit 2 marks an edit of an existing record. A value already set in it takes precedence over
    // the stored one; untouched fields fall through to the loaded row.
    if (m_nEditState & 2) {
        const int pending = FindEditValue(k);
        if (pending >= 0) {
            value = m_aryEditValues[static_cast<size_t>(pending)].value;
            return true;
        }
    }
    // The identifier is answered from the keyset without a load, and so also for a record that has
    // since gone.
    if (m_aryFieldInfos[k].m_strName.CompareNoCase("VnID") == 0 && m_aryIDs.GetSize() > 0) {
        value.Set(std::abs(GetRealID()));
        return true;
    }
    if (!RefreshPos())
        return false;
    // A vanished row has no place in the buffers, so it must be caught before ReadColumn. The
    // caller gets a null value and success.
    if (RowGone() || m_aryColumnSlots[k].type == 11) {
        value.Clear();
        return true;
    }
    return ReadColumn(k, value);
}

bool QlODBCEditRecordset::GetAddNewFieldValue(const QlString& name, QlVariant& value)
{
    const int k = FindColumn(name);
    if (k < 0)
        return false;
    const int pending = FindEditValue(k);
    if (pending >= 0) {
        value = m_aryEditValues[static_cast<size_t>(pending)].value;
        return true;
    }
    // The field's default converted by its type; none gives a null value.
    const QlFieldInfo& result = m_aryFieldInfos[k];
    QlFieldInfos fields;
    m_pDataset->GetFieldInfos(fields, false);
    QlString text;
    for (int f = 0; f < fields.GetSize(); ++f)
        if (fields[f].m_strName.CompareNoCase(result.m_strName) == 0)
            text = fields[f].m_strDefaultValue;
    value.Clear();
    if (text.IsEmpty())
        return true;
    switch (result.m_nType) {
    case 1: {
        QlString upper = text;
        upper.MakeUpper();
        // "True" and "1" both give 1. A text without TRUE that atoi reads as 0, such as "no",
        // gives 0.
        value.Set(static_cast<unsigned char>(upper.Find("TRUE") >= 0 || std::atoi(text.Cstr()) != 0));
        break;
    }
    case 2: value.Set(static_cast<unsigned char>(std::atoi(text.Cstr()))); break;
    case 3: value.Set(static_cast<short>(std::atoi(text.Cstr()))); break;
    case 4: value.Set(std::atoi(text.Cstr())); break;
    case 6: case 21: value.Set(static_cast<float>(text.ToDouble())); break;
    case 5: case 7: case 19: case 20: value.Set(text.ToDouble()); break;
    case 10: case 12: case 18: case 127: value.Set(text); break;
    default: break;
    }
    return true;
}

unsigned char QlODBCEditRecordset::GetGeometry(QlGeometry*& geometry)
{
    if (!IsOnRecord())
        return false;
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        QL_LOG(LogError, 24179);
        return false;
    }
    // An added record has no stored geometry to fall back on, so without a pending one the result
    // is null and false. An edited record uses the pending geometry only when bit 8 is set and one
    // is held.
    const bool adding = (m_nEditState & 1) && m_nCurrentPos == m_nRecordCount;
    if (adding || ((m_nEditState & 2) && (m_nEditState & 8) && m_pGeometry)) {
        // The caller's old geometry is deleted, so the pointer passed in must be null or own an
        // object from new. The clone returned belongs to the caller and outlives ClearPending.
        delete geometry;
        geometry = m_pGeometry ? QlGeoFactory::CloneGeometry(m_pGeometry) : nullptr;
        return geometry != nullptr;
    }
    if (!RefreshPos())
        return false;
    if (RowGone()) {
        QL_LOG(LogWarning, kMsgRowGone);
        return false;
    }
    return QlODBCRecordset::GetGeometry(geometry);
}

unsigned char QlODBCEditRecordset::CanUpdate()
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (m_queryDef.m_nCursorType == QlQueryDef::OpenForwardOnly) {
        QL_LOG(LogError, 29011);
        return false;
    }
    return m_pDataset->CanUpdate();
}

// Appending has no conditions of its own: it needs an open recordset, a cursor that is not
// forward-only and an updatable dataset.
unsigned char QlODBCEditRecordset::CanAppend() { return CanUpdate(); }

}  // namespace Qel

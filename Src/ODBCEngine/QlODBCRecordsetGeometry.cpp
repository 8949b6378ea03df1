// QlODBCRecordset: the geometry of the current record, and the bounds and
// statistics of the recordset's records computed by the server.
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDatasetVector.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace Qel {

using ODBCVectorSql::LogState;

namespace {

// From this many identifiers on, the bounds and statistics of an ID query
// read them from a temporary table instead of one marker each.
constexpr int kIDListTableFrom = 300;
// The longest geometry read whole.
constexpr long long kWholeGeometryLimit = 1ll << 31;

// Each list takes a table of its own name, so that two computations on one
// connection never share (or empty) each other's list.
std::atomic<unsigned> g_nextIDList{0};

}  // namespace

// A session temporary table of identifiers, dropped when this goes.
class QlODBCRecordset::IDListTable {
public:
    // The number from the atomic counter makes the name unique within the process: the first list
    // is VnIDList1, the next VnIDList2. Nothing exists on the server until Fill runs.
    explicit IDListTable(QlODBCConnection* c) : m_connection(c)
    {
        m_name = "VnIDList" + std::to_string(g_nextIDList.fetch_add(1) + 1);
    }
    // The drop runs on the connection that made the table, so the connection must outlive this
    // object.
    ~IDListTable()
    {
        // A list whose creation failed sends no drop for a table that does not exist.
        if (m_made)
            m_connection->ExecUpdate(m_connection->GetDialect().DropTable(Name()).c_str());
    }
    // A copy would drop the same table a second time, so RecordsTable shares the object through a
    // pointer.
    IDListTable(const IDListTable&) = delete;
    IDListTable& operator=(const IDListTable&) = delete;
    std::string Name() const { return m_connection->GetDialect().TempTableName(m_name); }

    // Creates the table and adds the identifiers in batches of parameter
    // arrays; false (logged) on an ODBC error.
    bool Fill(const QlArray<int>& ids)
    {
        const QlODBCDialect& dialect = m_connection->GetDialect();
        QlODBCCursor make(m_connection);
        if (!make.Open(SQL_CURSOR_FORWARD_ONLY)) {
            QL_LOG(LogError, 30037);
            return false;
        }
        // QlODBCException is thrown by pointer, so the handler that ends one must also delete it.
        try {
            make.DirectExecute(dialect.CreateTempTable(m_name, "VnID INT NOT NULL").c_str());
        } catch (QlODBCException* e) {
            LogState(30037, e);
            delete e;
            make.Close();
            return false;
        }
        make.Close();
        // From here on the destructor drops the table, even when a later step of Fill fails.
        m_made = true;
        const int n = ids.GetSize();
        // At least 1, so that an empty list still gives the column buffer a size, and at most
        // 4096. For 10000 identifiers the loop runs with 4096, 4096 and 1808 rows.
        const int batch = std::max(1, std::min(n, 4096));
        QlColumnBind column(4, batch);
        QlODBCCursor cursor(m_connection);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            QL_LOG(LogError, 30037);
            return false;
        }
        bool ok = true;
        try {
            cursor.BulkAddPrepare(Name().c_str(), "VnID", 1, batch);
            cursor.BulkAddBind(1, column);
            for (int first = 0; first < n; first += batch) {
                const int rows = std::min(batch, n - first);
                // The buffer is bound once before the loop and refilled in place for each batch.
                // The raw copy relies on int being 32 bits wide.
                std::memcpy(column.GetData(), ids.GetData() + first, sizeof(int32_t) * size_t(rows));
                for (int r = 0; r < rows; ++r)
                    column.GetIndicator()[r] = sizeof(int32_t);
                cursor.BulkAddRows(rows);
            }
        } catch (QlODBCException* e) {
            LogState(30037, e);
            delete e;
            ok = false;
        }
        cursor.Close();
        return ok;
    }

private:
    QlODBCConnection* m_connection;
    std::string m_name;
    bool m_made = false;
};

// Points are built from two numeric columns. The other types are decoded from the geometry column
// of the block, or read by a query of their own through ReadWholeGeometry when the slot does not
// hold them whole. The factory gets the pointer by reference, so callers must use it as it stands
// after the call. Not every false return is logged.
unsigned char QlODBCRecordset::GetGeometry(QlGeometry*& geometry)
{
    if (!IsOnRecord())
        return false;
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        QL_LOG(LogError, 24179);
        return false;
    }
    if (!RefreshPos() || !m_bBlockValid)
        return false;
    const int type = m_pDataset->GetType();
    const int id = GetRealID();
    const int r = BlockRow();
    if (r < 0)
        return false;
    if (type == 1 || type == 101) {
        // A 3D point is read as its planar point: the system has no point
        // class with a height (the height is the record's VnZ field).
        const int x = FindColumn("VnX"), y = FindColumn("VnY");
        // Both values are read before the geometry is touched, so a failed read leaves the
        // caller's object as it was.
        QlVariant vx, vy;
        if (x < 0 || y < 0 || !ReadColumn(x, vx) || !ReadColumn(y, vy))
            return false;
        QlGeoFactory::AssureGeoType(geometry, static_cast<QlGeometry::Type>(1));
        QlGeoPoint* point = static_cast<QlGeoPoint*>(geometry);
        point->SetX(vx.ToDouble());
        point->SetY(vy.ToDouble());
        point->SetID(id);
        return true;
    }
    int cadType = 0;
    // In a 149 dataset each record names its own geometry type, and a null there means that
    // nothing can be decoded.
    if (type == 149) {
        QlVariant g;
        const int k = FindColumn("VnGeoType");
        if (k < 0 || !ReadColumn(k, g) || g.GetType() == QlVariant::VarNull)
            return false;
        cadType = g.ToInt();
    }
    const int wanted = StoredGeometryType(type, cadType);
    // -1 is a dataset type that StoredGeometryType does not map, and is logged. 0 is a 149 record
    // whose own type is not positive, and ends quietly.
    if (wanted < 0) {
        QL_LOG(LogError, 29103);
        return false;
    }
    if (wanted == 0)
        return false;
    if (m_nGeoColumn < 0 || m_nGeoColumn >= m_aryColumnSlots.GetSize()) {
        QL_LOG(LogError, 29197);
        return false;
    }
    // Indicators lie column by column: with 100 rows to a block, row 7 of column 3 is element 307.
    // The product is taken in 64 bits so that it cannot overflow an int.
    auto indicatorOf = [&](int row) {
        return m_pIndicators[static_cast<long long>(m_nRowsPerBlock) * m_nGeoColumn + row];
    };
    QlSqlLen indicator = indicatorOf(r);
    // Longer than its slot: the block loaded again with slots that hold
    // its longest value, so that its other records and later blocks are
    // read whole from the block.
    if (indicator != SQL_NULL_DATA && indicator != SQL_NO_TOTAL && !m_aryColumnSlots[m_nGeoColumn].Whole(indicator) &&
        GrowGeometrySlots()) {
        // The block was loaded again, so its validity, the row and the indicator are all taken
        // anew; r may no longer apply.
        if (!m_bBlockValid || BlockRow() < 0)
            return false;
        indicator = indicatorOf(BlockRow());
    }
    // Also reached when GrowGeometrySlots returned false, so the block is tested again before its
    // buffer is read.
    if (!m_bBlockValid)
        return false;
    // Looked up only now, because growing the slots can change the offset and the stride.
    const ColumnSlot& slot = m_aryColumnSlots[m_nGeoColumn];
    // SQL_NO_TOTAL is negative too, but it means a value of unknown length and not a missing one,
    // so it is let past the test for lengths of 0 or less.
    if (indicator == SQL_NULL_DATA || (indicator != SQL_NO_TOTAL && indicator <= 0)) {
        QL_LOG(LogError, 29197);
        return false;
    }
    // With an offset of 1000 and a stride of 200, the value of row 3 starts at byte 1600.
    const unsigned char* bytes = m_pGeoBuffer + slot.offset + static_cast<long long>(BlockRow()) * slot.Stride();
    // The member buffer is reused from call to call, so bytes pointing into it hold only until the
    // next read.
    std::vector<unsigned char>& whole = m_geoBytes;
    long long length = indicator;
    if (!slot.Whole(indicator)) {
        // Still longer than its slot: read whole, and the largest size
        // raised for the slots of later queries.
        if (!ReadWholeGeometry(id, whole) || whole.empty()) {
            QL_LOG(LogError, 29197);
            return false;
        }
        bytes = whole.data();
        length = static_cast<long long>(whole.size());
        if (QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset))
            if (length > d->GetMaxGeoSize())
                d->SetMaxGeoSize(static_cast<int>(length));
    } else if (slot.text == AsHex) {
        // Two hex digits make one byte: an indicator of 10 gives 5 bytes.
        length = indicator / 2;
        whole.resize(static_cast<size_t>(length));
        if (!QlODBCCursor::HexToBytes(reinterpret_cast<const char*>(bytes), static_cast<size_t>(indicator), whole.data())) {
            QL_LOG(LogError, 29197);
            return false;
        }
        bytes = whole.data();
    } else if (slot.text == AsBase64) {
        const size_t chars = static_cast<size_t>(indicator);
        // Four characters give at most three bytes, and the extra 3 cover a last group that is not
        // full: 10 characters need room for 9 bytes at most. The buffer only grows here, so
        // decoded and not whole.size() is the length of the geometry.
        if (whole.size() < chars / 4 * 3 + 3)
            whole.resize(chars / 4 * 3 + 3);
        size_t decoded = 0;
        if (!QlODBCCursor::Base64ToBytes(reinterpret_cast<const char*>(bytes), chars, whole.data(), decoded) ||
            decoded == 0) {
            QL_LOG(LogError, 29197);
            return false;
        }
        bytes = whole.data();
        length = static_cast<long long>(decoded);
    }
    if (!QlGeoFactory::LoadGeometry(geometry, static_cast<QlGeometry::Type>(wanted), bytes, static_cast<int>(length))) {
        QL_LOG(LogError, 29197);
        return false;
    }
    geometry->SetID(id);
    if (type == 7 || type == 149)
        geometry->SetTextCharset(m_pDataset->GetCharset());
    return true;
}

// Maps a dataset type to the type its geometry is decoded as. Types 3 and 4 share one form. Points
// fall under -1, as GetGeometry deals with 1 and 101 before it asks.
int QlODBCRecordset::StoredGeometryType(int datasetType, int cadType)
{
    switch (datasetType) {
    case 3: case 4: return 3;
    case 5: return 5;
    case 7: return 7;
    case 35: return 35;
    case 149: return cadType > 0 ? cadType : 0;
    default: return -1;
    }
}

// Works on a cursor of its own, so the recordset's cursor and block stay where they are. The
// content of bytes counts only when true is returned; a missing record gives false.
bool QlODBCRecordset::ReadWholeGeometry(int id, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = false;
    try {
        // As base64 text where the dialect reads long binaries so.
        const std::string base64 = c->GetDialect().LongBinaryBase64("VnGeometry");
        QlString sql = QlString("Select ") + (base64.empty() ? "VnGeometry" : base64.c_str()) + " from " +
                       m_pDataset->GetTableName() + " where VnID = ?";
        sql = ReplaceTNameByVName(sql);
        // Bound by address, so key must live until Execute has read it.
        int32_t key = id;
        cursor.Prepare(sql);
        cursor.BindByPos(1, &key, 4, nullptr, 4);
        cursor.Execute();
        if (cursor.Fetch() != SQL_NO_DATA) {
            size_t length = 0;
            bytes.resize(8192);
            const size_t limit = static_cast<size_t>(kWholeGeometryLimit);
            // The reader must match the select list: base64 text or plain binary. Both return 0 on
            // success and set length, to which the 8192-byte starting buffer is then fitted, so
            // that the caller can take the size of the vector as the size of the geometry.
            ok = (base64.empty() ? cursor.GetLongBinary(1, bytes, length, limit)
                                 : cursor.GetBase64Binary(1, bytes, length, limit)) == 0;
            bytes.resize(ok ? length : 0);
        }
    } catch (QlODBCException* e) {
        LogState(29995, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// Gives the recordset's records as a derived table named a, over which ComputeBounds and Statistic
// aggregate. The text relies on two other outputs: binds points into ids, and list keeps the
// temporary table alive. The caller must hold both, with ids not resized, until its statement is
// done.
bool QlODBCRecordset::RecordsTable(QlString& table, QlArray<QlODBCBind>& binds, std::vector<int32_t>& ids,
                                   std::shared_ptr<IDListTable>& list)
{
    binds.RemoveAll();
    list.reset();
    if (m_bFetchByIDs) {
        ids.assign(m_aryIDs.begin(), m_aryIDs.end());
        // Standard SQL has no IN over an empty list, so there is no table to give.
        if (ids.empty())
            return false;
        QlString in;
        // 299 identifiers give 299 markers; 300 give none and a select from the temporary table.
        if (static_cast<int>(ids.size()) >= kIDListTableFrom) {
            // Too many for markers (servers take some 2100 parameters): the
            // identifiers go into a temporary table of this computation.
            QlODBCConnection* c = GetConnection();
            if (!c)
                return false;
            list = std::make_shared<IDListTable>(c);
            if (!list->Fill(m_aryIDs))
                return false;
            in = QlString("Select VnID from ") + list->Name().c_str();
        } else {
            // The identifiers as parameters of a statement of their own.
            for (size_t i = 0; i < ids.size(); ++i) {
                in += i == 0 ? "?" : ",?";
                binds.Add(QlODBCBind(static_cast<short>(i + 1), 4, 4, QlString(), &ids[i], nullptr));
            }
        }
        // IN takes a record once even when its identifier is listed twice, so repeated identifiers
        // do not weigh double in a sum or an average.
        QlString sql = QlString("Select * from ") + m_pDataset->GetTableName() + " where VnID in (" + in + ")";
        table = QlString("(") + ReplaceTNameByVName(sql) + ") a";
        return true;
    }
    if (m_strCountedSQL.IsEmpty())
        return false;
    // The statement keeps its markers inside the brackets, so its binds go along in the same
    // order.
    binds = m_aryParamBinds;
    table = QlString("(") + m_strCountedSQL + ") a";
    return true;
}

// Asks for all extremes in one aggregate row. The bounds stay empty and the heights 0 unless that
// row brings values.
unsigned char QlODBCRecordset::ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ)
{
    bounds.SetEmpty();
    minZ = maxZ = 0;
    if (!(m_queryDef.m_nOptions & QlQueryDef::Geometry)) {
        QL_LOG(LogError, 24179);
        return false;
    }
    if (m_nRecordCount <= 0) {
        QL_LOG(LogError, 30041);
        return false;
    }
    QlString table;
    QlArray<QlODBCBind> binds;
    std::vector<int32_t> ids;
    std::shared_ptr<IDListTable> list;
    if (!RecordsTable(table, binds, ids, list)) {
        QL_LOG(LogError, 30041);
        return false;
    }
    const int type = m_pDataset->GetType();
    const bool point = type == 1 || type == 101 || type == 137;
    // 3D points keep their heights in VnZ; the other types have none.
    const bool heights = type == 101;
    const int columns = heights ? 6 : 4;
    // West, north, east, south, in the order the QlRect2D below takes them: points at (2,3) and
    // (5,1) give 2, 3, 5, 1.
    const QlString sql = QlString(point ? "SELECT MIN(a.VnX),MAX(a.VnY),MAX(a.VnX),MIN(a.VnY)"
                                        : "SELECT MIN(a.VnSdriW),MAX(a.VnSdriN),MAX(a.VnSdriE),MIN(a.VnSdriS)") +
                         (heights ? ",MIN(a.VnZ),MAX(a.VnZ)" : "") + " FROM " + table;
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 30037);
        return false;
    }
    bool ok = true;
    try {
        double values[6] = {0, 0, 0, 0, 0, 0};
        QlSqlLen indicators[6] = {0, 0, 0, 0, 0, 0};
        cursor.Prepare(sql);
        cursor.Bind(binds);
        for (int i = 0; i < columns; ++i)
            cursor.DefineByPos(static_cast<unsigned short>(i + 1), &values[i], 8, &indicators[i], 7);
        cursor.Execute();
        // An aggregate without GROUP BY returns a row even over no records, with null values, so
        // it is the null indicator that tells that nothing matched.
        if (cursor.Fetch() == SQL_NO_DATA || indicators[0] == SQL_NULL_DATA) {
            ok = false;
            QL_LOG(LogError, 30041);
        } else {
            bounds = QlRect2D(values[0], values[1], values[2], values[3]);
            // Heights that are all null leave the bounds valid and both heights at 0.
            if (heights && indicators[4] != SQL_NULL_DATA && indicators[5] != SQL_NULL_DATA) {
                minZ = values[4];
                maxZ = values[5];
            }
        }
    } catch (QlODBCException* e) {
        LogState(30037, e);
        delete e;
        ok = false;
        bounds.SetEmpty();
    }
    // Closed before list leaves scope and drops the table the statement read.
    cursor.Close();
    return ok;
}

// Modes 1 to 6 are maximum, minimum, average, sum, standard deviation and variance. The result
// stays empty for another mode, an unknown field, a field type in neither list below, an error, or
// records whose values are all null.
QlVariant QlODBCRecordset::Statistic(const QlString& field, QlStatisticMode mode)
{
    QlVariant result;
    const int m = static_cast<int>(mode);
    if (m < 1 || m > 6) {
        QL_LOG(LogWarning, 24359);
        return result;
    }
    QlFieldInfo info;
    const int k = FindColumn(field);
    if (k < 0) {
        QL_LOG_TEXT(LogError, -100, "未找到字段");
        return result;
    }
    info = m_aryFieldInfos[k];
    QlString table;
    QlArray<QlODBCBind> binds;
    std::vector<int32_t> ids;
    std::shared_ptr<IDListTable> list;
    if (!RecordsTable(table, binds, ids, list)) {
        QL_LOG(LogError, 30041);
        return result;
    }
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 30037);
        return result;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    // The column of the derived table by its result name; averages and
    // spreads of integers in doubles.
    const std::string column = std::string("a.") + info.m_strName.Cstr();
    // Some servers average integers in whole numbers, so that 1 and 2 would give 1; the factor
    // makes it 1.5. The brackets are part of the text, so AVG only has to stand before it.
    const std::string real = "(1.0*" + column + ")";
    std::string aggregate;
    switch (m) {
    case 1: aggregate = "MAX(" + column + ")"; break;
    case 2: aggregate = "MIN(" + column + ")"; break;
    case 3: aggregate = "AVG" + real; break;
    case 4: aggregate = "SUM(" + column + ")"; break;
    case 5: aggregate = dialect.StdDev(real); break;
    default: aggregate = dialect.Variance(real); break;
    }
    const int type = info.m_nType;
    const bool integer = type == 1 || type == 2 || type == 3 || type == 4 || type == 16;
    const bool real64 = type == 6 || type == 7 || type == 21 || type == 5 || type == 19 || type == 20;
    if (!integer && !real64) {
        QL_LOG(LogWarning, 24359);
        return result;
    }
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 30037);
        return result;
    }
    try {
        double value = 0;
        QlSqlLen indicator = 0;
        cursor.Prepare((std::string("Select ") + aggregate + " From " + table.Cstr()).c_str());
        cursor.Bind(binds);
        cursor.DefineByPos(1, &value, 8, &indicator, 7);
        cursor.Execute();
        if (cursor.Fetch() != SQL_NO_DATA && indicator != SQL_NULL_DATA) {
            // Each aggregate arrives as a double. Maximum, minimum and sum of an integer field go
            // back to a whole number, while its average and spreads keep their fractions.
            if (integer && (m == 1 || m == 2 || m == 4))
                result.Set(static_cast<long long>(value));
            else
                result.Set(value);
        }
    } catch (QlODBCException* e) {
        LogState(30037, e);
        delete e;
        result.Clear();
    }
    cursor.Close();
    return result;
}

}  // namespace Qel

// The ODBC vector dataset's aggregates: statistics and distinct values,
// the extent, the record count, the largest geometry, record removal and
// the register changes of record writes.
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Computes aggregates over the dataset's table and keeps extent, record count and largest geometry
// size in the VnRegister row and in the members. Changes handed to AddRegisterChange are merged in
// m_pendingRegister under m_registerLock, and FlushRegister writes them later as one relative
// UPDATE. The methods that read or set the register's count or extent flush first; otherwise a
// late delta would come on top of a value that already includes it. Truncate and DeleteRecords
// also carry the change into the R-tree, the dynamic grid or the library tiles.
constexpr int kFlagDataVersions = 0x40000;

}  // namespace

// Lets the database work out the aggregate and fetches its one value. A bad mode, a bad name or a
// failed statement gives the empty variant; a NULL result, as over a table without rows, gives an
// empty variant for dates but 0.0 for numbers.
QlVariant QlODBCDatasetVector::Statistic(const QlString& field, QlStatisticMode mode)
{
    QlVariant result;
    const int m = static_cast<int>(mode);
    if (m < 1 || m > 6) {
        QL_LOG(LogWarning, 24359);
        return result;
    }
    if (!IsValidName(field))
        return result;
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29910);
        return result;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    const std::string f = field.Cstr();
    std::string aggregate;
    switch (m) {
    case 1: aggregate = "max(" + f + ")"; break;
    case 2: aggregate = "min(" + f + ")"; break;
    case 3: aggregate = "avg(" + f + ")"; break;
    case 4: aggregate = "sum(" + f + ")"; break;
    case 5: aggregate = dialect.StdDev(f); break;
    default: aggregate = dialect.Variance(f); break;
    }
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29910);
        return result;
    }
    try {
        cursor.Prepare(("Select " + aggregate + " from " + m_strTableName.Cstr()).c_str());
        cursor.Execute();
        QlString name;
        short type = 0, precision = 0, scale = 0, nullable = 0;
        unsigned long size = 0;
        // The result column is asked for its type, not the field, since an aggregate can have
        // another one, such as the average of integers.
        if (!cursor.GetFieldInfo(1, name, type, size, precision, scale, nullable) || type <= 0) {
            cursor.Close();
            return result;
        }
        if (type == QlFieldInfo::Date || type == QlFieldInfo::Time || type == QlFieldInfo::TimeStamp) {
            SQL_TIMESTAMP_STRUCT t{};
            QlSqlLen indicator = 0;
            cursor.DefineByPos(1, &t, sizeof t, &indicator, QlFieldInfo::TimeStamp);
            if (cursor.Fetch() == SQL_NO_DATA || indicator == SQL_NULL_DATA) {
                result.Clear();
            } else {
                const int hour = t.hour > 24 ? 0 : t.hour;
                const int minute = t.minute > 60 ? 0 : t.minute;
                const int second = t.second > 60 ? 0 : t.second;
                result = QlTime(t.year, t.month, t.day, hour, minute, second);
            }
        } else {
            double value = 0;
            QlSqlLen indicator = 0;
            cursor.DefineByPos(1, &value, sizeof value, &indicator, QlFieldInfo::Double);
            if (cursor.Fetch() == SQL_NO_DATA || indicator == SQL_NULL_DATA)
                value = 0.0;
            result = value;
        }
    } catch (QlODBCException* e) {
        LogState(29910, e);
        delete e;
    }
    cursor.Close();
    return result;
}

// Returns 1 on success, 0 on a failure, -1 for more than MaxUniqueValues groups, -2 for no groups
// and -3 for a field type it does not fetch. The array is replaced only after the fetch, so the
// other results leave it as it was. A group of NULLs is listed as an empty variant.
int QlODBCDatasetVector::CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values)
{
    if (!IsValidName(field))
        return 0;
    if (m_fieldInfos.GetSize() == 0)
        QueryFieldInfos();
    QlFieldInfo info;
    GetFieldInfo(field, info);
    QlODBCConnection* c = GetConnection();
    const std::string f = field.Cstr();
    const std::string table = m_strTableName.Cstr();
    std::vector<Cell> row;
    Params none;
    // Counting groups includes the group of NULLs, which count(distinct) would leave out and so
    // make the rowset one row short.
    if (QueryRow(c, "Select count(*) from (Select " + f + " from " + table + " group by " + f + ") VnGroups", none,
                 row, 30036) != 1)
        return 0;
    const double groups = row[0].value;
    if (groups > MaxUniqueValues)
        return -1;
    if (groups < 1)
        return -2;
    const int n = static_cast<int>(groups);
    enum { AsInt, AsDouble, AsText } kind;
    int width = 0;
    switch (info.m_nType) {
    case QlFieldInfo::Boolean:
    case QlFieldInfo::Byte:
    case QlFieldInfo::Int16:
    case QlFieldInfo::Int32:
        kind = AsInt;
        width = 4;
        break;
    case QlFieldInfo::Single:
    case QlFieldInfo::Double:
    case QlFieldInfo::Float:
        kind = AsDouble;
        width = 8;
        break;
    case QlFieldInfo::Text:
    case QlFieldInfo::WideText:
        // Room for the widest characters of the connection's charsets.
        kind = AsText;
        width = (info.m_nSize > 0 ? info.m_nSize : 1) * 4 + 2;
        break;
    default:
        return -3;
    }
    // One block holds the column for all groups. A text field of size 10 needs 10 * 4 + 2 = 42
    // bytes a slot, so 3 groups take 126 bytes and the last one starts at byte 84.
    std::vector<unsigned char> buffer(static_cast<size_t>(n) * static_cast<size_t>(width));
    std::vector<QlSqlLen> indicators(static_cast<size_t>(n));
    std::vector<unsigned short> status(static_cast<size_t>(n));
    QlSqlULen fetched = 0;
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 30036);
        return 0;
    }
    int result = 1;
    try {
        cursor.Prepare(("Select " + f + ", count(*) from " + table + " group by " + f + " order by " + f).c_str());
        // The rowset is as long as the number of groups, so a single Fetch brings the whole
        // result. The length passes through an unsigned short, which needs MaxUniqueValues to be
        // no more than 65535.
        cursor.InitRowset(static_cast<unsigned short>(n), &fetched, status.data());
        cursor.DefineByPos(1, buffer.data(), width, indicators.data(),
                           kind == AsInt ? QlFieldInfo::Int32
                                         : (kind == AsDouble ? QlFieldInfo::Double : QlFieldInfo::Text));
        cursor.Execute();
        if (cursor.Fetch() == SQL_NO_DATA)
            fetched = 0;
        values.RemoveAll();
        for (QlSqlULen i = 0; i < fetched && i < static_cast<QlSqlULen>(n); ++i) {
            const unsigned char* slot = buffer.data() + i * static_cast<size_t>(width);
            QlVariant value;
            if (indicators[i] != SQL_NULL_DATA) {
                if (kind == AsInt) {
                    int32_t v;
                    std::memcpy(&v, slot, sizeof v);
                    value = static_cast<int>(v);
                } else if (kind == AsDouble) {
                    double v;
                    std::memcpy(&v, slot, sizeof v);
                    value = v;
                } else {
                    const char* text = reinterpret_cast<const char*>(slot);
                    value = QlString(std::string(text, strnlen(text, static_cast<size_t>(width))).c_str());
                }
            }
            values.Add(value);
        }
    } catch (QlODBCException* e) {
        LogState(30036, e);
        delete e;
        result = 0;
    }
    cursor.Close();
    return result;
}

unsigned char QlODBCDatasetVector::ComputeBounds() { return StoreBounds(nullptr); }

// True for the geometry types whose extent StoreBounds can take from the four VnSdri columns.
// Point and PointGL are measured by VnX and VnY instead, and PointZ and LineZ go through a
// recordset for their heights.
bool QlODBCDatasetVector::BoundsAreColumns()
{
    const DatasetType type = GetType();
    return HasGeometry() && type != Point && type != PointGL && type != PointZ && type != LineZ;
}

// The gathered extent is used only where BoundsAreColumns holds; for other types it is ignored and
// the result is that of ComputeBounds.
unsigned char QlODBCDatasetVector::StoreColumnBounds(const QlRect2D& gathered) { return StoreBounds(&gathered); }

// Takes the extent from a recordset, from the caller or from an aggregate query, widens it, writes
// the register row and only then the members, so a failed UPDATE leaves the cached extent
// unchanged. Heights are 0 for types other than PointZ and LineZ.
unsigned char QlODBCDatasetVector::StoreBounds(const QlRect2D* gathered)
{
    // Gathered record writes first: what follows reads or sets the register row.
    FlushRegister();
    if (!HasGeometry()) {
        QL_LOG(LogError, 24179);
        return false;
    }
    if (m_info.m_nObjectCount == 0)
        return true;
    const DatasetType type = GetType();
    QlODBCConnection* c = GetConnection();
    const std::string table = m_strTableName.Cstr();
    QlRect2D r;
    r.SetEmpty();
    double minZ = 0, maxZ = 0;
    if (type == PointZ || type == LineZ) {
        // Extent and heights through a read recordset of every record.
        Open();
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::General;
        def.m_nOptions = QlQueryDef::Geometry;
        def.m_nCursorType = QlQueryDef::OpenStatic;
        QlODBCRecordset recordset(this);
        const bool ok = recordset.Create(def) && recordset.ComputeBounds(r, minZ, maxZ);
        recordset.Close();
        if (!ok) {
            QL_LOG(LogError, 29807);
            return false;
        }
    } else if (gathered && BoundsAreColumns()) {
        r = *gathered;
    } else {
        // The columns come in SetRect's order of left, top, right, bottom, where top is the
        // largest y.
        const std::string sql = (type == Point || type == PointGL)
                                    ? "Select Min(VnX),MAX(VnY),MAX(VnX),MIN(VnY) FROM " + table
                                    : "Select Min(VnSdriW),Max(VnSdriN),Max(VnSdriE),Min(VnSdriS) FROM " + table;
        std::vector<Cell> row;
        Params none;
        const int got = QueryRow(c, sql, none, row, 29807);
        if (got < 0)
            return false;
        if (got == 1 && !row[0].isNull && !row[1].isNull && !row[2].isNull && !row[3].isNull)
            r.SetRect(row[0].value, row[1].value, row[2].value, row[3].value);
    }
    // The margin is ten times the node snap tolerance: 0.001 gives 0.01. With a tolerance of
    // practically 0 it is the shorter side divided by 100000, so an extent of 2000 by 1000 also
    // gives 0.01.
    double d = 10 * m_info.m_dToleranceNodeSnap;
    if (d > -1e-10 && d < 1e-10)
        d = std::min(r.Width(), r.Height()) / 100000;
    r.Inflate(d);
    Params params = {PDouble(r.left), PDouble(r.top), PDouble(r.right), PDouble(r.bottom),
                     PDouble(minZ),   PDouble(maxZ),  PText(table)};
    if (!Run(c,
             "Update VnRegister Set VnLeft = ?,VnTop = ?,VnRight = ?,VnBottom = ?,VnMinZ = ?,VnMaxZ = ? "
             "Where VnTableName = ?",
             params, 29807))
        return false;
    m_info.m_bounds = r;
    m_info.m_dMinZ = minZ;
    m_info.m_dMaxZ = maxZ;
    m_bModified = true;
    return true;
}

// Reads the stored extent and refreshes the cached one with it; if no row comes back, the cached
// extent is returned as it was.
QlRect2D QlODBCDatasetVector::GetBoundsDirectly()
{
    FlushRegister();
    std::vector<Cell> row;
    Params params = {PInt(m_nID)};
    if (QueryRow(GetConnection(), "select VnLeft,VnTop,VnRight,VnBottom from VnRegister Where VnDatasetID = ?",
                 params, row, 29801) == 1)
        m_info.m_bounds.SetRect(row[0].value, row[1].value, row[2].value, row[3].value);
    return m_info.m_bounds;
}

void QlODBCDatasetVector::SetBounds(const QlRect2D& bounds)
{
    FlushRegister();
    if (!bounds.IsValid()) {
        QL_LOG(LogError, 30054);
        return;
    }
    QlRect2D r = bounds;
    // Normalizing comes first because the tolerance moves the edges outwards only if left is below
    // right and bottom below top. With 0.5, left 0, top 10, right 20 and bottom 0 become -0.5,
    // 10.5, 20.5 and -0.5.
    r.Normalize();
    const double t = m_info.m_dToleranceNodeSnap;
    m_info.m_bounds.SetRect(r.left - t, r.top + t, r.right + t, r.bottom - t);
    m_bModified = true;
    const QlRect2D& b = m_info.m_bounds;
    Params params = {PDouble(b.left), PDouble(b.right), PDouble(b.top), PDouble(b.bottom), PInt(m_nID)};
    const int version = m_pDataSource ? m_pDataSource->GetDataversionID() : 0;
    // With the flag set and a version above 0 the extent goes to that version's VnExtInfo row, and
    // the VnRegister row is left alone.
    if (HasFlag(kFlagDataVersions) && version > 0) {
        params.push_back(PInt(version));
        Run(GetConnection(),
            "Update VnExtInfo Set VnLeft = ?,VnRight = ?,VnTop = ?,VnBottom = ? where VnDatasetID = ? and "
            "VnActionID = ?",
            params, 30054);
    } else {
        Run(GetConnection(), "Update VnRegister Set VnLeft = ?,VnRight = ?,VnTop = ?,VnBottom = ? where VnDatasetID = ?",
            params, 30054);
    }
}

// Replaces the stored count by what the table holds. With 100 rows, 5 of them still pending in the
// register, storing 100 before the flush would end at 105 once the delta arrived.
unsigned char QlODBCDatasetVector::ComputeRecCount()
{
    FlushRegister();
    QlODBCConnection* c = GetConnection();
    std::vector<Cell> row;
    Params none;
    const int got = QueryRow(c, "Select Count(*) from " + std::string(m_strTableName.Cstr()), none, row, 30038);
    if (got != 1) {
        if (got == 0)
            QL_LOG(LogError, 30038);
        return false;
    }
    const int count = static_cast<int>(row[0].value);
    Params params = {PInt(count), PInt(m_nID)};
    if (!Run(c, "Update VnRegister set VnRecordCount = ? where VnDatasetID = ?", params, 30038))
        return false;
    m_info.m_nObjectCount = count;
    return true;
}

int QlODBCDatasetVector::GetObjectCount()
{
    FlushRegister();
    std::vector<Cell> row;
    Params params = {PInt(m_nID)};
    const int got =
        QueryRow(GetConnection(), "Select VnRecordCount from VnRegister where VnDatasetID = ?", params, row, 29992);
    m_info.m_nObjectCount = got == 1 ? static_cast<int32_t>(row[0].value) : 0;
    return m_info.m_nObjectCount;
}

void QlODBCDatasetVector::RefreshMaxGeoSize()
{
    std::vector<Cell> row;
    Params params = {PInt(m_nID)};
    if (QueryRow(GetConnection(), "Select VnMaxGeometrySize from VnRegister where VnDatasetID = ?", params, row,
                 30000) == 1)
        m_nMaxGeoSize = static_cast<int32_t>(row[0].value);
}

unsigned char QlODBCDatasetVector::SetMaxGeoSize(int size)
{
    QlODBCConnection* c = GetConnection();
    std::vector<Cell> row;
    Params params = {PInt(m_nID)};
    const int got = QueryRow(c, "Select VnMaxGeometrySize from VnRegister where VnDatasetID = ?", params, row, 30055);
    if (got < 0)
        return false;
    if (got == 1) {
        const int stored = static_cast<int>(row[0].value);
        // The stored size only grows: a smaller new size keeps the larger stored one.
        const int m = std::max(stored, size);
        if (m <= 0) {
            // No once-fetch count comes from a size of 0.
            QL_LOG(LogError, 30055);
            return false;
        }
        // A size of 4096 gives 5120; a size of 1000 would give 20971 and is capped at 8192.
        const int n = std::min(20971520 / m, 8192);
        Params update = {PInt(m), PInt(n), PInt(m_nID)};
        if (!Run(c, "update VnRegister set VnMaxGeometrySize = ?,VnOnceFetchCount = ? where VnDatasetID = ?", update,
                 30055))
            return false;
    }
    m_nMaxGeoSize = size;
    return true;
}

// Empties the table, then the grid if there is one, then sets the stored count to 0, and stops at
// the first failure, so the count is not reset for records that are still there. The flush at the
// start keeps a pending delta from being added to that 0 later.
unsigned char QlODBCDatasetVector::Truncate()
{
    FlushRegister();
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29258);
        return false;
    }
    Params none;
    Params params = {PInt(m_nID)};
    // A dynamic grid goes with the records.
    const std::string grid = QlODBCSpatialIndex::GridTableName(m_nID);
    if (!Run(c, c->GetDialect().Truncate(m_strTableName.Cstr()), none, 29258) ||
        (m_info.GetIndexType() == IndexDynamicGrid && !Run(c, c->GetDialect().Truncate(grid), none, 29258)) ||
        !Run(c, "Update VnRegister Set VnRecordCount = 0 where VnDatasetID = ?", params, 29258))
        return false;
    // The R-tree's leaves and the library tiles hold none of them either.
    if (m_info.GetIndexType() == IndexRTree && !GetIndexTableName().IsEmpty())
        return QlODBCSpatialIndex(this).EmptyRTreeLeaves();
    // The library tiles are a dataset of their own, emptied through its own Truncate and opened
    // first if it is closed.
    if (m_info.GetIndexType() == IndexLibTile && m_subDatasets.GetSize() > 0 && m_subDatasets[0]) {
        QlDatasetVector* tiles = m_subDatasets[0];
        return (tiles->IsOpen() || tiles->Open()) && tiles->Truncate();
    }
    return true;
}

// Empties just the named table; the register row and the index tables are left alone, unlike in
// Truncate.
unsigned char QlODBCDatasetVector::TruncateTable(QlString& name)
{
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29258);
        return false;
    }
    Params none;
    return Run(c, c->GetDialect().Truncate(name.Cstr()), none, 29258);
}

namespace {

// What the spatial index keeps of a record: its bounds and its tile.
struct IndexedRecord {
    QlRect2D bounds;
    int tile = 0;
};

}  // namespace

// The bounds (and tiles) of the records of the identifiers that are stored,
// 500 a statement; false on a failed statement (logged).
static bool ReadIndexedRecords(QlODBCConnection* c, const QlString& table, bool point, const int* ids, int count,
                               bool tiles, std::map<int, IndexedRecord>& out)
{
    // A point repeats x and y, so the same five bound columns fill both kinds of rectangle: x 5
    // and y 7 give 5, 7, 5, 7.
    std::string list = point ? "VnID,VnX,VnY,VnX,VnY" : "VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS";
    if (tiles)
        list += ",VnLibTileID";
    QlODBCCursor cursor(c);
    for (int first = 0; first < count; first += 500) {
        // 1200 identifiers run as 500, 500 and 200, which limits the parameters of one statement.
        const int n = std::min(500, count - first);
        std::string sql = "Select " + list + " From " + std::string(table.Cstr()) + " Where VnID in (";
        Params keys;
        for (int k = 0; k < n; ++k) {
            sql += k ? ",?" : "?";
            keys.push_back(PInt(ids[first + k]));
        }
        sql += ")";
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            QL_LOG(LogError, 24515);
            return false;
        }
        try {
            cursor.Prepare(sql.c_str());
            BindAll(cursor, keys);
            cursor.Execute();
            SQLINTEGER id = 0, tile = 0;
            double w = 0, nn = 0, e = 0, s = 0;
            SQLLEN ind[6] = {};
            cursor.DefineByPos(1, &id, 0, &ind[0], 4);
            cursor.DefineByPos(2, &w, 0, &ind[1], 7);
            cursor.DefineByPos(3, &nn, 0, &ind[2], 7);
            cursor.DefineByPos(4, &e, 0, &ind[3], 7);
            cursor.DefineByPos(5, &s, 0, &ind[4], 7);
            if (tiles)
                cursor.DefineByPos(6, &tile, 0, &ind[5], 4);
            while (cursor.Fetch() != SQL_NO_DATA) {
                IndexedRecord r;
                r.bounds = QlRect2D(w, nn, e, s);
                r.tile = tiles && ind[5] != SQL_NULL_DATA ? tile : 0;
                out[id] = r;
            }
        } catch (QlODBCException* e) {
            LogState(24515, e);
            delete e;
            cursor.Close();
            return false;
        }
        cursor.Close();
    }
    return true;
}

// Reads what the index needs, deletes record by record, and then brings index, grid and stored
// count up to date. Once the deleting has begun, failures are gathered in ok without stopping the
// later steps, so the return value tells whether all of it worked.
unsigned char QlODBCDatasetVector::DeleteRecords(const int* ids, int count)
{
    FlushRegister();
    if (count < 0 || (count > 0 && !ids)) {
        QL_LOG(LogError, 24515);
        return false;
    }
    if (count == 0)
        return true;
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 24515);
        return false;
    }
    // What the R-tree or the library tiles must be told of each record.
    const IndexType kind = m_info.GetIndexType();
    std::map<int, IndexedRecord> indexed;
    bool ok = true;
    const int type = GetType();
    const bool point = type == 1 || type == 101 || type == 137;
    // Has to run before the delete, since bounds and tile are read from the rows about to go.
    if (type != Tabular && ((kind == IndexRTree && !point) || kind == IndexLibTile))
        ok = ReadIndexedRecords(c, m_strTableName, point, ids, count, kind == IndexLibTile, indexed);
    // The loop over gone updates R-tree leaves only when m_pRTree is set, so the trunk is loaded
    // here if there are entries to remove.
    if (kind == IndexRTree && !indexed.empty() && !m_pRTree)
        QlODBCSpatialIndex(this).LoadRTreeTrunk();
    std::vector<int> gone;
    long long deleted = 0;
    {
        QlODBCCursor cursor(c);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            QL_LOG(LogError, 24515);
            return false;
        }
        try {
            cursor.Prepare(("Delete From " + std::string(m_strTableName.Cstr()) + " Where VnID = ?").c_str());
            Params params = {PInt(0)};
            BindAll(cursor, params);
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            for (int i = 0; i < count; ++i) {
                // The parameter was bound once before the loop and the next Execute reads the new
                // value from it, so params must not grow or move while the loop runs.
                params[0].i = ids[i];
                cursor.Execute();
                QlSqlLen rows = 0;
                // An identifier that is absent or repeated affects no row: for 7, 7, 9 with 9 not
                // stored, deleted is 1 and gone holds 7 alone.
                if (cursor.AffectedRows(rows) && rows > 0) {
                    deleted += rows;
                    gone.push_back(ids[i]);
                }
                // Ends this execution but keeps the prepared statement and its binding for the
                // next one.
                SQLFreeStmt(h, SQL_CLOSE);
            }
        } catch (QlODBCException* e) {
            LogState(24515, e);
            delete e;
            ok = false;
        }
        cursor.Close();
    }
    // The R-tree's leaves lose the records' entries, their tiles their count.
    for (int id : gone) {
        const auto found = indexed.find(id);
        if (found == indexed.end())
            continue;
        const IndexedRecord& r = found->second;
        // The R-tree is addressed by the record's identifier, the library tiles by the tile's. The
        // call stands before && ok so that it also runs after an earlier failure.
        if (kind == IndexRTree && m_pRTree)
            ok = QlODBCSpatialIndex(this).UpdateIndexItem(id, 16, nullptr, r.bounds, r.bounds) && ok;
        else if (kind == IndexLibTile && r.tile > 0)
            ok = QlODBCSpatialIndex(this).UpdateIndexItem(r.tile, 16, nullptr, r.bounds, r.bounds) && ok;
    }
    // A dynamic grid loses the rows of the records.
    if (m_info.GetIndexType() == IndexDynamicGrid) {
        const std::string head = "Delete From " + QlODBCSpatialIndex::GridTableName(m_nID) + " Where VnOID in (";
        for (int first = 0; first < count; first += 500) {
            const int n = std::min(500, count - first);
            std::string sql = head;
            Params keys;
            for (int k = 0; k < n; ++k) {
                sql += k ? ",?" : "?";
                keys.push_back(PInt(ids[first + k]));
            }
            ok = Run(c, sql + ")", keys, 24515) && ok;
        }
    }
    // The count follows the records that went, also when a later one failed.
    if (deleted > 0) {
        // Subtracting in SQL, instead of writing a total, keeps changes that other connections
        // made to the count meanwhile.
        Params params = {PBigInt(deleted), PInt(m_nID)};
        ok = Run(c,
                 "Update VnRegister Set VnRecordCount = VnRecordCount - ?,VnLastUpdateTime = " +
                     c->GetDialect().Now() + " WHERE VnDatasetID = ?",
                 params, 24515) &&
             ok;
    }
    return ok;
}

// ---- The register changes of record writes --------------------------------------------

std::string QlODBCDatasetVector::RegisterStatement(const QlODBCDialect& dialect, const RegisterChange& change,
                                                   double (&values)[8], int& valueCount)
{
    // Builds one UPDATE relative to what the row holds, so the row need not be read first.
    // valueCount becomes 0 or 8 and tells FlushRegister how many values to bind ahead of the
    // dataset ID.
    std::string sql = "Update VnRegister Set ";
    // The sign is written as an operator: 3 gives "+ 3" and -2 gives "- 2". The number is part of
    // the text, so valueCount covers the edges only.
    if (change.count != 0)
        sql += "VnRecordCount = VnRecordCount " + std::string(change.count > 0 ? "+ " : "- ") +
               std::to_string(std::abs(static_cast<long long>(change.count))) + ",";
    valueCount = 0;
    if (change.hasBounds) {
        // If the change adds records and the stored count is 0, the edges are replaced, as the old
        // extent describes no records; otherwise they only widen.
        const std::string f = change.adds ? "VnRecordCount = 0 OR " : "";
        sql += "VnLeft = CASE WHEN " + f + "VnLeft > ? THEN ? ELSE VnLeft END,";
        sql += "VnRight = CASE WHEN " + f + "VnRight < ? THEN ? ELSE VnRight END,";
        sql += "VnTop = CASE WHEN " + f + "VnTop < ? THEN ? ELSE VnTop END,";
        sql += "VnBottom = CASE WHEN " + f + "VnBottom > ? THEN ? ELSE VnBottom END,";
        const QlRect2D& b = change.bounds;
        const double edges[4] = {std::min(b.left, b.right), std::max(b.left, b.right), std::max(b.top, b.bottom),
                                 std::min(b.top, b.bottom)};
        // An edge is bound twice, once to compare and once to assign: left 1, right 5, top 9,
        // bottom 2 give 1, 1, 5, 5, 9, 9, 2, 2.
        for (int i = 0; i < 4; ++i)
            values[2 * i] = values[2 * i + 1] = edges[i];
        valueCount = 8;
    }
    return sql + " VnLastUpdateTime = " + dialect.Now() + " Where VnDatasetID = ?";
}

void QlODBCDatasetVector::AddRegisterChange(const RegisterChange& change)
{
    QlMutexLock lock(m_registerLock);
    lock.lock();
    RegisterChange& p = m_pendingRegister;
    // A flush or a drop clears only the flag, so the first change after it has to reset the old
    // contents.
    if (!m_bRegisterPending)
        p = RegisterChange();
    m_bRegisterPending = true;
    // Counts add up with their signs, +3 and -1 to +2, and a single adding change marks the merged
    // one as adding.
    p.count += change.count;
    p.adds = p.adds || change.adds;
    if (change.hasBounds) {
        QlRect2D b = change.bounds;
        b.Normalize();
        if (p.hasBounds)
            p.bounds.Union(b);
        else
            p.bounds = b;
        p.hasBounds = true;
    }
}

// Forgets the pending changes here and in the library tiles without writing them, as a rollback
// needs.
void QlODBCDatasetVector::DropRegisterChanges()
{
    auto* tiles = dynamic_cast<QlODBCDatasetVector*>(m_subDatasets[0]);
    if (tiles && tiles != this)
        tiles->DropRegisterChanges();
    QlMutexLock lock(m_registerLock);
    lock.lock();
    m_bRegisterPending = false;
}

// Takes the pending change out, writes it and puts it back if that fails, to be merged with
// anything added meanwhile. True also means there was nothing to write.
bool QlODBCDatasetVector::FlushRegister()
{
    // The library tiles' own register row first.
    auto* tiles = dynamic_cast<QlODBCDatasetVector*>(m_subDatasets[0]);
    if (tiles && tiles != this && !tiles->FlushRegister())
        return false;
    RegisterChange change;
    {
        // The lock covers only the hand-over: the statement runs without it, and AddRegisterChange
        // takes the same lock again when the change is put back.
        QlMutexLock lock(m_registerLock);
        lock.lock();
        if (!m_bRegisterPending)
            return true;
        change = m_pendingRegister;
        m_bRegisterPending = false;
    }
    // Changes that cancel out, such as +1 and -1, need no statement if they bring no extent.
    if (change.count == 0 && !change.hasBounds)
        return true;
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29612);
        AddRegisterChange(change);  // kept for the next flush, or dropped by a rollback
        return false;
    }
    double values[8];
    int valueCount = 0;
    const std::string sql = RegisterStatement(c->GetDialect(), change, values, valueCount);
    Params params;
    for (int i = 0; i < valueCount; ++i)
        params.push_back(PDouble(values[i]));
    params.push_back(PInt(m_nID));
    if (Run(c, sql, params, 29612))
        return true;
    AddRegisterChange(change);
    return false;
}

}  // namespace Qel

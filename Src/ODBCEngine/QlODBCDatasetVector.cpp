// The ODBC vector dataset: options, description and extent, renaming, the
// recordset pool and linked data sources, fetch sizing, and the index calls.
#include "ODBCEngine/QlODBCDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

// Maps a vector dataset's state onto its row in VnRegister and onto side tables, reached through
// the data source's ODBC connection. Option and name changes go to the register first and reach
// m_info only when the statement succeeds; extent and description wait behind m_bModified until
// SaveInfo. Pooled recordsets, linked data sources, the R-tree and kept statements belong to the
// dataset and go in Close, which the destructor also runs. Index work is handed to a temporary
// QlODBCSpatialIndex, and a per-thread chain of read-ahead objects answers leaf loads before the
// database is asked.
constexpr int kFlagLastUpdate = 8;
constexpr int kFlagLibTile = 0x10000;
constexpr int kFlagReadOnly = 0x20000;
constexpr int kFlagTopology = 0x80000;
// Equals 20 * 1024 * 1024; GetOnceFetchCount keeps the largest geometry size times the record
// count within it, except that one record is the least it returns.
constexpr double kFetchBudget = 20971520.0;

}  // namespace

QlODBCDatasetVector::QlODBCDatasetVector() = default;

QlODBCDatasetVector::~QlODBCDatasetVector()
{
    // Close still uses the first sub-dataset, so it has to run before that object is deleted. The
    // qualified name states that this class's version runs, as virtual dispatch in a destructor
    // goes no further down.
    QlODBCDatasetVector::Close();
    if (m_subDatasets.GetSize() > 0)
        delete m_subDatasets[0];
    m_subDatasets.RemoveAll();
}

// Null when there is no data source or when it is not an ODBC one, so callers that use the
// connection directly test it first.
QlODBCConnection* QlODBCDatasetVector::GetConnection() const
{
    QlODBCDatasource* source = dynamic_cast<QlODBCDatasource*>(m_pDataSource);
    return source ? source->GetConnection() : nullptr;
}

void QlODBCDatasetVector::Close()
{
    QlMutexLock lock(m_openCloseLock);
    lock.lock();
    if (QlDatasetVector* tiles = m_subDatasets[0])
        tiles->Close();
    // The register is written while the dataset still counts as open and before anything it owns
    // is released.
    FlushRegister();
    SaveInfo();
    m_bOpen = false;
    if (m_pRTree) {
        m_pRTree->Destroy();
        delete m_pRTree;
        // Cleared so that a second Close, such as the one from the destructor, does not free the
        // tree twice; emptying the linked list below serves the same end.
        m_pRTree = nullptr;
    }
    m_recordsets.ReleaseAll();
    for (int i = 0; i < m_linkDatasources.GetSize(); ++i) {
        m_linkDatasources[i]->Close();
        delete m_linkDatasources[i];
    }
    m_linkDatasources.RemoveAll();
    m_keptStatements.reset();
}

// Created on first use and dropped by Close, so a reference taken here must not be kept across a
// Close.
QlODBCKeptStatements& QlODBCDatasetVector::KeptStatements()
{
    if (!m_keptStatements)
        m_keptStatements = std::make_unique<QlODBCKeptStatements>();
    return *m_keptStatements;
}

// ---- Options ---------------------------------------------------------------------

void QlODBCDatasetVector::RefreshOption()
{
    QlODBCConnection* c = GetConnection();
    Params params = {PInt(m_nID)};
    std::vector<Cell> row;
    // With no row, a failed query or a null option, the options in memory stay as they were.
    if (QueryRow(c, "Select VnOption from VnRegister where VnDatasetID = ?", params, row, 29266) == 1 &&
        !row[0].isNull)
        m_info.m_nOptions = static_cast<int32_t>(row[0].value);
}

// Writes the register row only; callers update m_info themselves after a true result, so memory
// does not run ahead of the database. A negative indexType leaves VnIndexType alone.
bool QlODBCDatasetVector::WriteOptions(int options, bool stamp, int logId, int indexType)
{
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, logId);
        return false;
    }
    std::string sql = "UPDATE VnRegister SET VnOption = ?";
    Params params = {PInt(options)};
    // The time is the dialect's own SQL expression and takes no marker. The parameters therefore
    // run options, index type if given, table name, in the same order as the question marks.
    if (stamp)
        sql += ",VnLastUpdateTime = " + c->GetDialect().Now();
    if (indexType >= 0) {
        sql += ",VnIndexType = ?";
        params.push_back(PInt(indexType));
    }
    sql += " where VnTableName = ?";
    params.push_back(PText(m_strTableName.Cstr()));
    return Run(c, sql, params, logId);
}

// Handles one kind of option per call, tested in the order last update, library tile, then the
// rest. If a mask holds both 8 and 0x10000, only the last-update branch runs and only that bit is
// set.
unsigned char QlODBCDatasetVector::RegisterOption(int option)
{
    // The whole option word is written back later, so it is read afresh first; bits stored since
    // the last read would otherwise be overwritten.
    RefreshOption();
    if (HasFlag(option))
        return true;
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29804);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    const std::string table = m_strTableName.Cstr();
    const int options = m_info.m_nOptions;
    if (option & kFlagLastUpdate) {
        // Kept and put back after the fields are queried again, so that registering the flag does
        // not change whether SaveInfo has something to write.
        const unsigned char modified = m_bModified;
        // The column stays when the flag is unregistered: added only once.
        if (m_fieldInfos.GetSize() == 0)
            QueryFieldInfos();
        const bool hasColumn = FindField("VnLastUpdateTime") >= 0;
        Params none;
        // The column's default serves rows added later, while the update gives existing rows the
        // same start. The flag is written last, so a failure in an earlier step leaves it unset.
        if ((!hasColumn &&
             !Run(c, dialect.AlterAddColumns(table, "VnLastUpdateTime " + dialect.DateTimeType() + " default " +
                                                         dialect.Now()),
                  none, 29804)) ||
            !Run(c, "update " + table + " set VnLastUpdateTime = " + dialect.Now(), none, 29804) ||
            !WriteOptions(options | kFlagLastUpdate, false, 29804))
            return false;
        m_info.m_nOptions = options | kFlagLastUpdate;
        QueryFieldInfos();
        m_bModified = modified;
        return true;
    }
    // Builds the tile table as a region sub-dataset, gives this table a VnLibTileID column and
    // puts existing records into one first tile. The option is stored only after these steps,
    // because GetLibTileIDs queries the tile table as soon as the flag is set.
    if (option & kFlagLibTile) {
        QlDatasetVectorInfo info;
        info.m_strName = GetMiniatureDtName();
        info.m_nType = Region;
        info.m_nOptions = 0;
        info.m_bounds = m_info.m_bounds;
        CreateSubDataset(info);
        // CreateSubDataset's outcome is judged by what stands in the first slot: a missing or
        // non-ODBC sub-dataset ends the registration.
        QlODBCDatasetVector* tiles = dynamic_cast<QlODBCDatasetVector*>(m_subDatasets[0]);
        if (!tiles) {
            QL_LOG(LogError, 24362);
            return false;
        }
        if (m_fieldInfos.GetSize() == 0)
            QueryFieldInfos();
        // Tile numbers come from the tile table's identifiers: 32 bits.
        if (FindField("VnLibTileID") < 0)
            CreateField("VnLibTileID", QlFieldInfo::Int32, 4, 0);
        const std::string lib = GetMiniatureDtName().Cstr();
        c->ExecUpdate(
            dialect.AlterAddColumns(lib, "VnRecordCount int default 0,VnVersion int default 0,VnLibTileName Varchar(256)")
                .c_str());
        // The tile table has just gained columns, so its field list is read again before a tile is
        // stored.
        tiles->QueryFieldInfos();
        tiles->GetNewID();
        const int count = GetObjectCount();
        // An empty dataset gets no first tile; the option is still registered.
        if (count > 0) {
            // One tile that holds every record.
            const int tile = QlODBCSpatialIndex::StoreTile(*this, 0, m_info.m_bounds, count, 0, m_strTableName);
            // A tile number of zero or less means that storing failed, and the records are then
            // left without an assignment.
            Params params = {PInt(tile)};
            if (tile <= 0 || !Run(c, "Update " + table + " set VnLibTileID = ?", params, 29804))
                return false;
        }
        if (!WriteOptions(options | kFlagLibTile, true, 29804))
            return false;
        m_info.m_nOptions = options | kFlagLibTile;
        return true;
    }
    const int wanted = (option & kFlagTopology) ? (options | kFlagTopology) : (options | option);
    if (!WriteOptions(wanted, true, 29804))
        return false;
    m_info.m_nOptions = wanted;
    return true;
}

unsigned char QlODBCDatasetVector::UnRegisterOption(int option)
{
    // The library tile option skips the flag test, so its sub-dataset can be removed even when the
    // flag is not set in memory. For other options, unregistering one that is not set is an error.
    if (!(option & kFlagLibTile) && !HasFlag(option)) {
        QL_LOG(LogError, 24363);
        return false;
    }
    int options = m_info.m_nOptions;
    bool ok;
    if (option & kFlagLastUpdate) {
        options &= ~kFlagLastUpdate;
        ok = WriteOptions(options, false, 24363);
    } else if (option & kFlagTopology) {
        options &= ~kFlagTopology;
        ok = WriteOptions(options, true, 24363);
    } else if (option & kFlagLibTile) {
        QlString name = GetMiniatureDtName();
        // The tile table goes before the flag is cleared, and the same register update sets the
        // index type to 1. The field in memory follows only if that update succeeds.
        DeleteSubDataset(name);
        options &= ~kFlagLibTile;
        ok = WriteOptions(options, true, 24363, 1);
        if (ok)
            m_info.m_nIndexType = static_cast<IndexType>(1);
    } else {
        options &= ~option;
        ok = WriteOptions(options, true, 24363);
    }
    if (!ok)
        return false;
    m_info.m_nOptions = options;
    return true;
}

void QlODBCDatasetVector::SetCharset(QlTextCodec::Charset charset)
{
    // The base call may mark the dataset as modified; the old mark is put back because the charset
    // is written to the register right here.
    const unsigned char modified = m_bModified;
    QlDatasetVector::SetCharset(charset);
    m_bModified = modified;
    // Bits 8 to 15 of the options hold the charset and the others are kept. With options 0x0108
    // and charset 0x86 the result is 0x8608.
    const int options = (m_info.m_nOptions & ~0xFF00) | ((static_cast<int>(charset) & 0xFF) << 8);
    Params params = {PInt(options), PInt(m_nID)};
    if (Run(GetConnection(), "update vnregister set VnOption = ? where VnDatasetID = ?", params, 29804))
        m_info.m_nOptions = options;
}

// Needs an open dataset, a data source that is not read-only and a clear read-only flag. Only the
// closed case logs a warning.
unsigned char QlODBCDatasetVector::CanUpdate()
{
    if (!m_bOpen) {
        QL_LOG(LogWarning, 29331);
        return false;
    }
    if (m_pDataSource && m_pDataSource->IsReadOnly())
        return false;
    return !HasFlag(kFlagReadOnly);
}

// ---- Description, extent, name -------------------------------------------------

unsigned char QlODBCDatasetVector::SaveInfo()
{
    FlushRegister();
    // Nothing pending counts as success, so Close can call this unconditionally.
    if (!m_bModified) {
        QL_LOG(LogWarning, 24355);
        return true;
    }
    QlODBCConnection* c = GetConnection();
    const QlRect2D& b = m_info.m_bounds;
    bool ok = true;
    // An invalid extent is skipped and leaves the stored one alone; the description is still
    // written.
    if (b.IsValid()) {
        Params params = {PDouble(b.left),  PDouble(b.left),   PDouble(b.right), PDouble(b.right),
                         PDouble(b.top),   PDouble(b.top),    PDouble(b.bottom), PDouble(b.bottom),
                         PInt(m_nID)};
        // The stored extent can only grow here, which keeps a wider one written by another
        // session. With VnLeft 3 and a left edge of 5 the column stays 3; with VnLeft 10 it
        // becomes 5. A null column makes the comparison fail and takes the new value. Each edge is
        // bound twice, once to compare and once to store.
        ok = Run(c,
                 "update VnRegister set VnLeft = (CASE WHEN VnLeft < ? THEN VnLeft ELSE ? END), "
                 "VnRight = (CASE WHEN VnRight > ? THEN VnRight ELSE ? END), "
                 "VnTop = (CASE WHEN VnTop > ? THEN VnTop ELSE ? END), "
                 "VnBottom = (CASE WHEN VnBottom < ? THEN VnBottom ELSE ? END) where VnDatasetID = ?",
                 params, 24355);
    }
    if (ok) {
        Params params;
        // An empty description is stored as null; a longer one is cut to 255 by CutText.
        if (m_info.m_strDescription.IsEmpty())
            params.push_back(PNull());
        else
            params.push_back(PText(CutText(m_info.m_strDescription.Cstr(), 255)));
        params.push_back(PInt(m_nID));
        ok = Run(c, "update VnRegister set VnDescription = ? where VnDatasetID = ?", params, 24355);
    }
    if (!ok)
        return false;
    m_bModified = false;
    return true;
}

// Changes only the dataset's name. VnTableName stays, so the data table and the tile table named
// after it are still found. The name must be free among both vector and raster datasets.
unsigned char QlODBCDatasetVector::Rename(const QlString& name)
{
    if (m_pDataSource && m_pDataSource->IsReadOnly()) {
        QL_LOG(LogError, 29327);
        return false;
    }
    int reason = 0;
    if (!QlDataSource::IsValidFieldOrTableName(name, reason))
        return false;
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29570);
        return false;
    }
    // Names compare whole, letter case ignored ("A_B" is not "AXB").
    const std::string text = name.Cstr();
    // The dataset's own row is left out of the count, so a change of letter case alone, such as
    // "Roads" to "ROADS", is allowed. The raster check needs no such exception, as it reads
    // another register.
    Params vector = {PText(text), PInt(m_nID)};
    Params raster = {PText(text)};
    std::vector<Cell> row;
    const int vectors = QueryRow(
        c, "select count(*) from VnRegister where UPPER(VnDatasetName) = UPPER(?) and VnDatasetID <> ?", vector, row,
        29335);
    // Anything but one row read means that the check itself failed. The rename stops then too, and
    // the name conflict is logged only when the count was really obtained.
    if (vectors != 1 || row[0].value > 0) {
        if (vectors == 1)
            QL_LOG(LogError, 29335);
        return false;
    }
    const int rasters =
        QueryRow(c, "select count(*) from VnImgRegister where UPPER(VnDatasetName) = UPPER(?)", raster, row, 29335);
    if (rasters != 1 || row[0].value > 0) {
        if (rasters == 1)
            QL_LOG(LogError, 29335);
        return false;
    }
    Params update = {PText(text), PInt(m_nID)};
    if (!Run(c, "update VnRegister set VnDatasetName = ? where VnDatasetID = ?", update, 29570))
        return false;
    m_info.m_strName = name;
    m_bModified = true;
    return true;
}

// Lowers the configured fetch count when the largest geometry would push a batch to the budget.
// With a size of 1000000 and a count of 100 the result is 20; a size of 30000000 divides to 0 and
// becomes 1, so a fetch can still advance.
int QlODBCDatasetVector::GetOnceFetchCount()
{
    const int m = m_nMaxGeoSize;
    // The product is formed in double because two large int values could overflow.
    if (m > 0 && static_cast<double>(m) * static_cast<double>(m_nOnceFetchCount) >= kFetchBudget) {
        const int n = static_cast<int>(kFetchBudget) / m;
        return n == 0 ? 1 : n;
    }
    return m_nOnceFetchCount;
}

// ---- Recordset pool and linked sources ------------------------------------------

int QlODBCDatasetVector::GetRecordsetCount() { return m_recordsets.GetSize(); }

// The pool keeps ownership of the recordset returned; an index outside the pool gives null and a
// warning.
QlRecordset* QlODBCDatasetVector::GetRecordsetAt(int index)
{
    if (index < 0 || index >= m_recordsets.GetSize()) {
        QL_LOG(LogWarning, 24360);
        return nullptr;
    }
    return m_recordsets[index];
}

unsigned char QlODBCDatasetVector::ReleaseRecordset(int index)
{
    QlMutexLock lock(m_recordsetLock);
    lock.lock();
    if (index < 0 || index >= m_recordsets.GetSize()) {
        // Unlocked by hand so that logging happens outside the lock; the successful path holds it
        // until the guard goes out of scope.
        lock.unlock();
        QL_LOG(LogWarning, 24361);
        return false;
    }
    return m_recordsets.ReleaseAt(index);
}

// Finds the recordset by pointer identity, so a pointer that is not in the pool is reported and
// never dereferenced.
unsigned char QlODBCDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    QlMutexLock lock(m_recordsetLock);
    lock.lock();
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (m_recordsets[i] == recordset)
            return m_recordsets.ReleaseAt(i);
    lock.unlock();
    QL_LOG(LogWarning, 24157);
    return false;
}

// On success the pool owns the recordset, and the caller gives it back through ReleaseRecordset or
// leaves it to Close. On failure it never enters the pool and is deleted here.
QlRecordset* QlODBCDatasetVector::Query2(QlLinkItem& link)
{
    QlODBCRecordset* recordset = new QlODBCRecordset(this);
    QlMutexLock lock(m_recordsetLock);
    lock.lock();
    if (!recordset->Create2(link)) {
        lock.unlock();
        delete recordset;
        return nullptr;
    }
    m_recordsets.Add(recordset);
    return recordset;
}

void QlODBCDatasetVector::X_CreateLinkDatasource(QlDsConnection& connection)
{
    // A connection already linked is not opened twice. The comparison uses the connection as
    // passed in, before the expand flag is set on it below.
    for (int i = 0; i < m_linkDatasources.GetSize(); ++i)
        if (m_linkDatasources[i]->GetConnectionInfo() == connection)
            return;
    QlDataSource* source = QlDataSourceManager::CreateDataSource(connection.m_nEngineType);
    if (!source)
        return;
    // Set on the caller's own object, so the change remains visible after the call.
    connection.m_bExpandOpen = true;
    source->GetConnectionInfo() = connection;
    if (!source->Open()) {
        QL_LOG(LogError, 24323);
        delete source;
        return;
    }
    // Only a source that opened gets into the list; from here on Close closes and deletes it.
    m_linkDatasources.Add(source);
}

QlDataSource* QlODBCDatasetVector::GetLinkDatasource(int index) const
{
    return index >= 0 && index < m_linkDatasources.GetSize() ? m_linkDatasources[index] : nullptr;
}

// Built from the table name and not the dataset name, so the tile table is still found after
// Rename.
QlString QlODBCDatasetVector::GetMiniatureDtName() { return QlString("Lib_") + m_strTableName; }

// ---- Library tiles and grid cells ------------------------------------------------

unsigned char QlODBCDatasetVector::GetLibTileIDs(QlRect2D& rect, QlArray<int>& ids)
{
    ids.RemoveAll();
    if (!rect.IsValid()) {
        QL_LOG(LogError, 29362);
        return false;
    }
    // Corners given the other way round mean the same rectangle.
    QlRect2D r = rect;
    r.Normalize();
    // Without library tiles the dataset acts as a single tile numbered 0, returned when the
    // rectangle meets the extent; otherwise the call fails.
    if (!HasFlag(kFlagLibTile)) {
        if (r.IsIntersect(m_info.m_bounds)) {
            ids.Add(0);
            return true;
        }
        QL_LOG(LogError, 29362);
        return false;
    }
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29988);
        return false;
    }
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29988);
        return false;
    }
    bool ok = true;
    try {
        // Two rectangles meet when each starts no later than the other ends, on both axes.
        // Equality counts, so tiles that only touch the rectangle are included. The parameters
        // follow the order of the markers: west, north, east, south.
        const std::string sql = "Select VnID from " + std::string(GetMiniatureDtName().Cstr()) +
                                " where VnSdriW <= ? and VnSdriN >= ? and VnSdriE >= ? and VnSdriS <= ?";
        Params params = {PDouble(r.right), PDouble(r.bottom), PDouble(r.left), PDouble(r.top)};
        cursor.Prepare(sql.c_str());
        BindAll(cursor, params);
        constexpr unsigned short kBatch = 256;
        int32_t buffer[kBatch];
        QlSqlLen indicators[kBatch];
        QlSqlULen fetched = 0;
        unsigned short status[kBatch];
        // Rows arrive in blocks of up to 256 and fetched tells how many the last block holds: 600
        // tiles come as 256, 256 and 88. The rowset and the column buffer are set up before the
        // statement runs.
        cursor.InitRowset(kBatch, &fetched, status);
        cursor.DefineByPos(1, buffer, 4, indicators, 4);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA) {
            for (QlSqlULen i = 0; i < fetched; ++i)
                if (indicators[i] != SQL_NULL_DATA)
                    ids.Add(buffer[i]);
        }
    } catch (QlODBCException* e) {
        LogState(29988, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// Appends a condition on VnLibTileID to the caller's text and does not replace it. A failed tile
// lookup is handled like an empty result. Over 10000 tiles the call fails and leaves the text
// untouched.
unsigned char QlODBCDatasetVector::GetLibTileSQL(const QlRect2D& rect, QlString& sql)
{
    QlRect2D copy = rect;
    QlArray<int> ids;
    if (!GetLibTileIDs(copy, ids))
        ids.RemoveAll();
    if (ids.GetSize() > 10000) {
        QL_LOG(LogError, 29363);
        return false;
    }
    if (ids.GetSize() == 0) {
        // No tile: a condition that no record meets.
        sql += " 1 = 0 ";
        return true;
    }
    std::string text;
    for (int i = 0; i < ids.GetSize();) {
        int j = i;
        // Extends a run while the numbers follow each other, so 3, 4, 5, 9 become BETWEEN 3 AND 5
        // and =9. Unsorted numbers still give a correct condition, only with more terms. The sum
        // is taken in 64 bits because the largest int plus one would overflow.
        while (j + 1 < ids.GetSize() && static_cast<long long>(ids[j + 1]) == static_cast<long long>(ids[j]) + 1)
            ++j;
        if (j == i)
            text += " VnLibTileID=" + std::to_string(ids[i]) + " OR ";
        else
            text += " VnLibTileID BETWEEN " + std::to_string(ids[i]) + " AND " + std::to_string(ids[j]) + " OR ";
        i = j + 1;
    }
    sql += text.c_str();
    const int length = sql.GetLength();
    // Each term ends in " OR ", so the last one is taken off to leave a complete condition.
    if (length >= 4 && sql.Right(4) == " OR ")
        sql = sql.Left(length - 4);
    return true;
}

// Gives two cells for each grid level in use, the left-bottom corner and then the right-top one,
// so at most six points. Levels are not marked in the output: a skipped level moves the later
// pairs forward.
unsigned char QlODBCDatasetVector::FindQueryGrids(const QlRect2D& rect, QlArray<QlPoint>& cells)
{
    cells.RemoveAll();
    // Not-a-number fails every comparison and would pass through the clipping below unchanged, so
    // it is refused first.
    if (std::isnan(rect.left) || std::isnan(rect.top) || std::isnan(rect.right) || std::isnan(rect.bottom)) {
        QL_LOG(LogError, 24466);
        return false;
    }
    QlRect2D r = rect;
    if (r.IsValid())
        r.Normalize();
    const QlRect2D& extent = m_info.m_bounds;
    if (extent.IsValid()) {
        // Limits the rectangle to the extent, whose edges may be stored either way round. A
        // rectangle wholly outside collapses onto the nearest edge: 150 to 200 against 0 to 100
        // becomes 100 to 100.
        auto clip = [](double v, double low, double high) { return v < low ? low : (v > high ? high : v); };
        const double low = extent.left < extent.right ? extent.left : extent.right;
        const double high = extent.left < extent.right ? extent.right : extent.left;
        const double bottom = extent.bottom < extent.top ? extent.bottom : extent.top;
        const double top = extent.bottom < extent.top ? extent.top : extent.bottom;
        r.left = clip(r.left, low, high);
        r.right = clip(r.right, low, high);
        r.bottom = clip(r.bottom, bottom, top);
        r.top = clip(r.top, bottom, top);
    }
    const double sizes[3] = {m_info.m_dGridSize1, m_info.m_dGridSize2, m_info.m_dGridSize3};
    // Each level's cell numbers start from a base of its own, which keeps the levels apart around
    // their origins. With size 100, origin 0 and x 250, the first level gives floor(2.5 +
    // 268435456) = 268435458.
    const double bases[3] = {268435456.0, 805306368.0, 1879048192.0};
    const QlPoint2D origin = m_info.m_gridOrigin;
    auto cell = [](double v) {
        const double f = std::floor(v);
        // Converting a double outside the int range is undefined in C++, so values are held at the
        // limits. The negated test also sends not-a-number to the lower limit.
        if (!(f > -2147483648.0))
            return static_cast<int>(-2147483647 - 1);
        if (f > 2147483647.0)
            return 2147483647;
        return static_cast<int>(f);
    };
    for (int k = 0; k < 3; ++k) {
        const double s = sizes[k];
        // A size of practically zero marks an unused level and would make the divisions below
        // meaningless.
        if (s > -1e-10 && s < 1e-10)
            continue;
        cells.Add(QlPoint(cell((r.left - origin.x) / s + bases[k]), cell((r.bottom - origin.y) / s + bases[k])));
        cells.Add(QlPoint(cell((r.right - origin.x) / s + bases[k]), cell((r.top - origin.y) / s + bases[k])));
    }
    return true;
}

// ---- Spatial index calls ----------------------------------------------------------

unsigned char QlODBCDatasetVector::SpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                                QlArray<int>& ids2, SpatialQueryOption option, double tolerance)
{
    // Only the quad-tree key index with at least one of the three result options is answered here;
    // other cases go to the base class. The outputs are emptied first, so earlier results do not
    // mix in.
    if (m_info.GetIndexType() != IndexQuadTreeKey || (option & (SpatialInside | SpatialMaybe | SpatialOutside)) == 0)
        return QlDatasetVector::SpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
    ids.RemoveAll();
    maybeItems.ReleaseAll();
    ids2.RemoveAll();
    return QlODBCSpatialIndex(this).BoundsSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

unsigned char QlODBCDatasetVector::LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                       QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                       SpatialQueryOption option, double tolerance)
{
    QlODBCSpatialIndex index(this);
    return index.LibTileSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

unsigned char QlODBCDatasetVector::RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                     QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                     SpatialQueryOption option, double tolerance)
{
    QlODBCSpatialIndex index(this);
    return index.RTreeSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

unsigned char QlODBCDatasetVector::DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                       QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                       SpatialQueryOption option, double tolerance)
{
    QlODBCSpatialIndex index(this);
    return index.DynamicSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

namespace {

// The read-ahead of the query under way on this thread, the innermost.
thread_local const QlODBCDatasetVector::LeafReadAhead* t_readAhead = nullptr;

// Leaves one statement reads ahead without a list parameter.
constexpr int kReadAheadMarkers = 256;

}  // namespace

// Reads the given leaves in bulk so that LoadRTreeLeaf need not query them one at a time. Objects
// form a stack for each thread through m_previous, so they must be destroyed on the same thread in
// reverse order of creation.
QlODBCDatasetVector::LeafReadAhead::LeafReadAhead(QlODBCDatasetVector* dataset, const QlArray<int>& leaves)
    : m_dataset(dataset), m_previous(const_cast<LeafReadAhead*>(t_readAhead))
{
    // Linked in before the early returns, because the destructor restores the previous object in
    // any case.
    t_readAhead = this;
    QlODBCConnection* c = dataset ? dataset->GetConnection() : nullptr;
    if (!c || leaves.GetSize() == 0)
        return;
    // One statement of a list of the leaves where the server reads one,
    // else one a block of markers; leaves it does not bring are read alone.
    const std::string list = c->GetDialect().IntegerListCondition("ID");
    // With a list condition one pass covers all leaves; otherwise 600 leaves take three statements
    // with 256, 256 and 88 markers.
    const int step = list.empty() ? kReadAheadMarkers : leaves.GetSize();
    const std::string select = "Select ID,DataSize,IDXData from " + std::string(dataset->GetIndexTableName().Cstr()) +
                               " where ";
    for (int first = 0; first < leaves.GetSize(); first += step) {
        const int count = std::min(step, leaves.GetSize() - first);
        std::string sql = select;
        Params keys;
        if (list.empty()) {
            sql += "ID in (";
            for (int k = 0; k < count; ++k) {
                sql += k ? ",?" : "?";
                keys.push_back(PInt(leaves[first + k]));
            }
            sql += ")";
        } else {
            sql += list;
            keys.push_back(PText(QlODBCDialect::IntegerListText(leaves.GetData() + first, count)));
        }
        QlODBCCursor cursor(c);
        // Giving up here is harmless to the result: a leaf that was not read ahead is loaded
        // singly later.
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return;
        try {
            BindAll(cursor, keys);
            cursor.DirectExecute(sql.c_str());
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            while (cursor.Fetch() != SQL_NO_DATA) {
                SQLINTEGER id = 0, size = 0;
                SQLLEN idIndicator = 0, sizeIndicator = 0;
                // The columns are taken in ascending order, ID, size and then data, as ODBC
                // drivers may refuse SQLGetData in another order.
                if (!QlSqlOk(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, &idIndicator)) ||
                    !QlSqlOk(SQLGetData(h, 2, SQL_C_SLONG, &size, 0, &sizeIndicator)))
                    cursor.CheckError(__FILE__, "LeafReadAhead", __LINE__);
                if (idIndicator == SQL_NULL_DATA || sizeIndicator == SQL_NULL_DATA)
                    continue;
                Leaf& leaf = m_leaves[id];
                // The stored size is only a first guess for the buffer; a negative one counts as
                // zero and the extra byte keeps the buffer from being empty. The length really
                // read sets the final size.
                leaf.bytes.resize(static_cast<size_t>(std::max(size, 0)) + 1);
                size_t length = 0;
                if (cursor.GetLongBinary(3, leaf.bytes, length, size_t(1) << 31) != 0) {
                    // A leaf whose data could not be read is removed, so Load reports it as absent
                    // and the single read takes over.
                    m_leaves.erase(id);
                    continue;
                }
                leaf.bytes.resize(length);
                leaf.dataSize = size;
            }
        } catch (QlODBCException* e) {
            // What was read stays; the rest is read leaf by leaf.
            delete e;
        }
        cursor.Close();
    }
}

QlODBCDatasetVector::LeafReadAhead::~LeafReadAhead() { t_readAhead = m_previous; }

// Searches from the innermost read-ahead outward, skipping those of other datasets. Returns the
// length written to the stream, or -1 when the leaf is absent or its record fails the check. Zero
// is a valid answer for an empty leaf.
int QlODBCDatasetVector::LeafReadAhead::Load(const QlODBCDatasetVector* dataset, int leaf, QlStream& stream) const
{
    for (const LeafReadAhead* a = this; a; a = a->m_previous) {
        if (a->m_dataset != dataset)
            continue;
        const auto found = a->m_leaves.find(leaf);
        if (found == a->m_leaves.end())
            continue;
        const Leaf& l = found->second;
        const long long length = static_cast<long long>(l.bytes.size());
        // Checked before anything is saved, so a rejected record leaves the stream untouched for
        // the direct read that follows.
        if (!QlODBCSpatialIndex::IsSoundRecord(leaf, l.dataSize, l.bytes.data(), length))
            return -1;
        if (length > 0)
            stream.Save(l.bytes.data(), static_cast<unsigned>(length));
        return static_cast<int>(length);
    }
    return -1;
}

int QlODBCDatasetVector::LoadRTreeLeaf(int leaf, QlStream& stream)
{
    const int read = t_readAhead ? t_readAhead->Load(this, leaf, stream) : -1;
    // Only a negative result leads to the database; an empty leaf found in the read-ahead is
    // final.
    return read >= 0 ? read : QlODBCSpatialIndex(this).LoadRTreeLeaf(leaf, stream);
}

unsigned char QlODBCDatasetVector::StoreRTreeLeaf(int leaf, QlStream& stream)
{
    return QlODBCSpatialIndex(this).StoreRTreeLeaf(leaf, stream);
}

unsigned char QlODBCDatasetVector::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    // The index object lives for this one call, here and in the calls below, so state that must
    // last between calls has to be kept in the dataset or the database.
    return QlODBCSpatialIndex(this).BuildSpatialIndex(info);
}

unsigned char QlODBCDatasetVector::ReBuildSpatialIndex() { return QlODBCSpatialIndex(this).ReBuildSpatialIndex(); }
unsigned char QlODBCDatasetVector::UpdateSpatialIndex() { return QlODBCSpatialIndex(this).UpdateSpatialIndex(); }
unsigned char QlODBCDatasetVector::DropSpatialIndex() { return QlODBCSpatialIndex(this).DropSpatialIndex(); }
unsigned char QlODBCDatasetVector::IsSpatialIndexDirty() { return QlODBCSpatialIndex(this).IsSpatialIndexDirty(); }
int QlODBCDatasetVector::GetDirtyRecordCount() { return QlODBCSpatialIndex(this).GetDirtyRecordCount(); }

unsigned char QlODBCDatasetVector::ExtractLeafData(const QlRectUInt& bounds, QlArray<int>& leaves,
                                                   QlArray<int>& ids, QlArray<QlRectUInt>& rects,
                                                   QlArray<int>& ids2, QlArray<QlRectUInt>& rects2,
                                                   unsigned char flag, double tolerance)
{
    return QlODBCSpatialIndex(this).ExtractLeafData(bounds, leaves, ids, rects, ids2, rects2, flag, tolerance);
}

}  // namespace Qel

// Library tiles of an ODBC vector dataset: the build by grid cells or field
// values, the tile rows, their upkeep after each edit and the spatial query
// that reads the records of the tiles a query meets.
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCHsiTile.h"
#include "ODBCEngine/QlODBCIndexTools.h"
#include "ODBCEngine/QlODBCRasterSql.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCIndexTools;

namespace {

constexpr int kMsgNoDataset = 11000;
constexpr int kMsgBadParameter = 11022;
constexpr int kMsgCannotOpen = 24180;
constexpr int kMsgMakeTiles = 24049;
constexpr int kMsgNoTileSize = 24482;
constexpr int kMsgUpkeepMode = 24483;
constexpr int kMsgNoIDsInTiles = 29162;
constexpr int kMsgTileGeometry = 29197;
constexpr int kMsgScanTiles = 29226;
constexpr int kMsgNoFieldTable = 29227;
constexpr int kMsgNoGridTable = 29228;
constexpr int kMsgNoField = 29229;
constexpr int kMsgReadTiles = 29360;
constexpr int kMsgTooManyTiles = 29363;
constexpr int kMsgUpkeep = 29608;
constexpr int kMsgRegisterTiles = 29754;
constexpr int kMsgBuildKind = 29849;
constexpr int kMsgTileIDs = 30012;
constexpr int kMsgTileRecords = 30013;
constexpr int kFlagLibTile = 0x10000;
constexpr unsigned short kScanRows = 256;
constexpr int kIdsPerStatement = 500;
// Also the largest size PaddedList pads to, so its callers cut longer lists into pieces of at most
// this many values.
constexpr int kTilesPerStatement = 256;
// The engine keeps given cell sizes while the bounds hold fewer cells than
// this; whole rows and columns at most double it.
constexpr double kMostCellsByArea = 10000;
// Limits the product of the rounded-up rows and columns, which is also the number of cell objects
// the grid build allocates at once.
constexpr long long kMostCells = 20000;

// Decides between the two builds: a width or height closer to 0 than 1e-10 selects the build by
// field. NaN does not count as zero and goes on to the grid build, which refuses it.
bool IsZeroSize(double v) { return v > -1e-10 && v < 1e-10; }

// The markers of an identifier list, their count padded to the next of a few
// sizes by the last value again, so that queries of near sizes run one kept
// statement; the list's text appended to sql.
void PaddedList(const QlArray<int>& values, int first, int n, std::string& sql, Params& params)
{
    // Example: the tiles 4, 7, 9 get eight markers bound to 4, 7, 9, 9, 9, 9, 9, 9, and nine tiles
    // get 32 markers. A repeated value in an IN list does not change the rows selected. n must lie
    // between 1 and kTilesPerStatement: 0 would index before first, and a larger n would lose its
    // tail.
    int size = kTilesPerStatement;
    for (int s : {8, 32, 128})
        if (n <= s) {
            size = s;
            break;
        }
    for (int k = 0; k < size; ++k) {
        sql += k ? ",?" : "?";
        params.push_back(PInt(values[first + std::min(k, n - 1)]));
    }
}

// Binds the parameters to a kept statement, on PostgreSQL each double as
// its shortest text (psqlODBC prints a bound double itself at several times
// the cost).
void BindValues(QlODBCKeptStatements& kept, QlODBCCursor& cursor, Params& params)
{
    const QlODBCConnection* c = cursor.GetConnection();
    // The conversion changes the caller's params in place, so a list that is needed again for
    // another statement has to be copied before it comes here.
    if (c && c->GetDialect().IsPostgreSql())
        for (Param& p : params)
            if (p.kind == Param::KDouble)
                p = PDoubleText(p.d);
    kept.Bind(&cursor, params);
}

QlRect2D Normalized(QlRect2D r)
{
    r.Normalize();
    return r;
}

// " AND (...)": the rows whose bounds columns (west, east, south, north in
// any order) meet the rectangle widened by widen and a margin for the
// parameters' text, and those whose bounds are missing or not finite; its
// parameters added to params. Empty for a rectangle that is not finite.
std::string MeetingBounds(const QlRect2D& rect, double widen, const char* w, const char* e, const char* s,
                          const char* n, Params& params)
{
    // Empty text means no filter, not no match: GetQueryLibTileIDs then reads the whole tile
    // table, and GetWindowLibTiles returns 0 so that its caller takes the longer way.
    if (!rect.IsValid() || !std::isfinite(widen))
        return std::string();
    // The margin grows with the coordinates, as the rounding of a printed double does. For a
    // rectangle from 0 to 100 on both axes the bracket is 201 and the margin 2.01e-7, plus widen.
    // The server's filter may be too wide, because the rows it lets through are tested again here;
    // too narrow, it would lose records.
    const double margin =
        1e-9 * (std::fabs(rect.left) + std::fabs(rect.right) + std::fabs(rect.top) + std::fabs(rect.bottom) + 1) +
        widen;
    std::string sql = " AND ((";
    // Tests both columns of a pair against one value, so a row stored with swapped edges still
    // matches. A call adds two markers and two equal parameters, so the four calls below put eight
    // values into params in the order of the text.
    auto side = [&](const char* a, const char* b, const char* op, double v) {
        sql += std::string("(") + a + op + "? OR " + b + op + "?) AND ";
        params.push_back(PDouble(v));
        params.push_back(PDouble(v));
    };
    side(w, e, "<=", rect.right + margin);
    side(w, e, ">=", rect.left - margin);
    side(s, n, "<=", rect.top + margin);
    side(s, n, ">=", rect.bottom - margin);
    // Cuts off the last " AND ", which is five characters long.
    sql.resize(sql.size() - 5);
    sql += ")";
    // A finite number times 0 is 0, while NaN or infinity times 0 is NaN, which PostgreSQL holds
    // to be unequal to 0. Such rows pass the filter and are judged by the code that reads them.
    for (const char* c : {w, e, s, n})
        sql += std::string(" OR ") + c + " IS NULL OR " + c + "*0<>0";
    return sql + ")";
}

// Exactly inside, no tolerance: a tile that holds a record by less than the
// comparisons' tolerance would hide it from queries that touch it there.
bool Holds(const QlRect2D& outer, const QlRect2D& inner)
{
    // Shared edges count as held: a tile from 0 to 10 holds a record from 5 to 10, but not one
    // that ends at 10.0000000001. A NaN on either side gives false.
    return outer.left <= inner.left && outer.right >= inner.right && outer.bottom <= inner.bottom &&
           outer.top >= inner.top;
}

// The stored form of the tile's five-point ring in the dataset's codec.
bool StoredRing(const QlRect2D& r, QlDataCodec::CodecType codec, std::vector<unsigned char>& out)
{
    // The ring runs clockwise from the top left corner and ends on its first point, hence five
    // points for four corners.
    const QlPoint2D ring[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                               {r.left, r.top}};
    QlGeoRegion region;
    QlMemoryStream stream;
    if (!region.Make(ring, 5) || !stream.Open(QlStreamStore, 256) || !region.Save(stream, codec, true) ||
        !stream.GetData())
        return false;
    // Copied out because the stream is local and ends with this function.
    out.assign(stream.GetData(), stream.GetData() + stream.GetLength());
    return true;
}

// Runs a statement whose parameters are params, then the bytes, then
// after; false, logged, on a failure.
bool RunWithBytes(QlODBCConnection* c, const std::string& sql, Params& params, const std::vector<unsigned char>& bytes,
                  int logId, Params* after = nullptr)
{
    // The blob points into bytes without copying them, so the vector has to stay unchanged until
    // the statement has run.
    ODBCRasterSql::Blob blob;
    blob.data = bytes.data();
    blob.size = bytes.size();
    return ODBCRasterSql::RunBlobs(c, sql, params, {blob}, logId, nullptr, after);
}

// The tile table of the dataset (its first sub-dataset), opened.
QlODBCDatasetVector* TileTable(QlODBCDatasetVector& d)
{
    // The result is null when the dataset has no sub-dataset or its first one is of another class,
    // so callers have to check it.
    QlDatasetVector* first = d.GetSubDatasets().GetSize() > 0 ? d.GetSubDatasets()[0] : nullptr;
    auto* tiles = dynamic_cast<QlODBCDatasetVector*>(first);
    if (tiles && !tiles->IsOpen())
        tiles->Open();
    return tiles;
}

// A tile row read under a row lock: 1 found (rect from its stored ring, or
// from its bounds columns when the ring is missing or damaged, then sound
// false), 0 no row or neither readable, -1 a failed statement (logged).
int ReadTileLocked(QlODBCConnection* c, const std::string& table, int tile, QlRect2D& rect, bool& sound)
{
    sound = false;
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, kMsgUpkeep);
        return -1;
    }
    int result = 0;
    try {
        // The lock keeps the tile's rectangle steady between this read and the caller's update.
        // Without it two edits could each grow the same old rectangle, and the later update would
        // undo the growth of the earlier. Callers therefore open a transaction before they come
        // here.
        cursor.Prepare(
            c->GetDialect().SelectForUpdate("VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry", table, "VnID=?").c_str());
        Params key = {PInt(tile)};
        BindAll(cursor, key);
        cursor.Execute();
        if (cursor.Fetch() != SQL_NO_DATA) {
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            double v[4] = {0, 0, 0, 0};
            bool columns = true;
            for (SQLUSMALLINT k = 0; k < 4; ++k) {
                SQLLEN indicator = 0;
                if (!QlSqlOk(SQLGetData(h, SQLUSMALLINT(k + 1), SQL_C_DOUBLE, &v[k], 0, &indicator)))
                    cursor.CheckError(__FILE__, "ReadTileLocked", __LINE__);
                // One NULL side makes the four columns useless as a substitute for the ring.
                columns = columns && indicator != SQL_NULL_DATA;
            }
            std::vector<unsigned char> bytes;
            const bool present = ReadBinary(cursor, 5, bytes, 256);
            QlGeometry* g = present && !bytes.empty()
                                ? QlGeoFactory::CreateGeometry(QlGeometry::GeoRegion, bytes.data(),
                                                               static_cast<int>(bytes.size()))
                                : nullptr;
            if (g) {
                rect = Normalized(g->GetBounds());
                sound = rect.IsValid();
                delete g;
            }
            // A damaged ring is logged but does not end the work: the columns can still supply the
            // rectangle, and sound stays false so that AddToTile stores a new ring instead of
            // merely raising the count.
            if (!sound) {
                QL_LOG(LogError, kMsgTileGeometry);
                if (columns)
                    rect = Normalized(QlRect2D(v[0], v[1], v[2], v[3]));
            }
            result = sound || (columns && rect.IsValid()) ? 1 : 0;
        }
    } catch (QlODBCException* e) {
        LogState(kMsgUpkeep, e);
        delete e;
        // Kept apart from 0 because AddToTile answers 0 by inserting a row, which a mere read
        // failure must not cause.
        result = -1;
    }
    cursor.Close();
    return result;
}

// The tile's ring, bounds and measures stored again for rect; the count
// moved by countDelta, the version raised.
bool StoreTileRect(QlODBCDatasetVector& d, const std::string& table, int tile, const QlRect2D& rect, int countDelta)
{
    // The ring is made before the statement is built, so a rectangle that gives no ring leaves the
    // row as it was.
    std::vector<unsigned char> ring;
    if (!StoredRing(rect, d.GetInfo()->m_nCodecType, ring)) {
        QL_LOG(LogError, kMsgUpkeep);
        return false;
    }
    // For a rectangle 4 wide and 3 high, VnGranule is 4, VnArea 12 and VnPerimeter 14. StoreTile
    // computes the same measures for a new row, so a change here belongs there too.
    const double w = rect.Width(), h = rect.Height();
    // Eight values for the markers before the ring; the ring fills the ninth and key the last,
    // which is the order RunWithBytes binds them in. The count is moved relative to the stored
    // value, so a delta of 0 leaves it alone.
    Params p = {PDouble(rect.left), PDouble(rect.top),       PDouble(rect.right),
                PDouble(rect.bottom), PDouble(std::max(w, h)), PDouble(w * h),
                PDouble(2 * (w + h)), PInt(countDelta)};
    Params key = {PInt(tile)};
    return RunWithBytes(d.GetConnection(),
                        "Update " + table +
                            " Set VnSdriW=?,VnSdriN=?,VnSdriE=?,VnSdriS=?,VnGranule=?,VnArea=?,VnPerimeter=?,"
                            "VnVersion=VnVersion+1,VnRecordCount=VnRecordCount+?,VnGeometry=? where VnID=?",
                        p, ring, kMsgUpkeep, &key);
}

// The records of one scan of the dataset's table: identifier, rectangle
// (a point's own for a point dataset) and, when asked, one value column.
struct ScanRow {
    int id;
    QlRect2D rect;
    // Also true when the scan was asked for no value column.
    bool valueNull;
    long long number;
    std::string text;
};

// valueKind 0 none, 1 an integer, 2 a text of at most textBytes bytes.
// False (logged with kMsgScanTiles) on a failed statement; the rows read
// before it were handed over.
template <class Handle>
bool ScanRecords(QlODBCDatasetVector& d, const std::string& valueColumn, int valueKind, int textBytes,
                 Handle handle)
{
    const bool point = d.GetType() == QlDataset::Point;
    const std::string table = Name(d.GetTableName());
    std::string sql = point ? "Select VnID,VnX,VnY" : "Select VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS";
    // The order by puts equal values next to each other, and RegisterLibraryByField relies on this
    // to close a tile when the value changes. Without a value column the rows come in no promised
    // order.
    if (valueKind)
        sql += "," + valueColumn + " from " + table + " order by " + valueColumn;
    else
        sql += " from " + table;
    QlODBCCursor cursor(d.GetConnection());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, kMsgScanTiles);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql.c_str());
        const unsigned short columns = point ? 2 : 4;
        std::vector<int32_t> ids(kScanRows), numbers(kScanRows);
        std::vector<double> values(size_t(columns) * kScanRows);
        // One byte more than the longest text, for the terminator.
        const size_t width = size_t(textBytes) + 1;
        std::vector<char> texts(valueKind == 2 ? width * kScanRows : 1);
        // One block of 256 indicators for the identifiers, one per bounds column and one for the
        // value. With four bounds columns the value's block starts at 5 * 256 = 1280.
        std::vector<QlSqlLen> indicators(size_t(columns + 2) * kScanRows);
        std::vector<unsigned short> status(kScanRows);
        QlSqlULen fetched = 0;
        // The driver writes to these addresses on each fetch, so fetched and the vectors must
        // neither move nor be resized until the cursor is closed.
        cursor.InitRowset(kScanRows, &fetched, status.data());
        cursor.DefineByPos(1, ids.data(), 4, &indicators[0], 4);
        for (unsigned short k = 0; k < columns; ++k)
            cursor.DefineByPos(static_cast<unsigned short>(k + 2), &values[size_t(k) * kScanRows], 8,
                               &indicators[size_t(k + 1) * kScanRows], 7);
        QlSqlLen* valueIndicators = &indicators[size_t(columns + 1) * kScanRows];
        const unsigned short at = static_cast<unsigned short>(columns + 2);
        if (valueKind == 1)
            cursor.DefineByPos(at, numbers.data(), 4, valueIndicators, 4);
        else if (valueKind == 2)
            cursor.DefineByPos(at, texts.data(), static_cast<int>(width), valueIndicators, 10);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA) {
            for (QlSqlULen i = 0; i < fetched; ++i) {
                // A row without an identifier could not be given a tile, so it is left out of the
                // scan.
                if (indicators[i] == SQL_NULL_DATA)
                    continue;
                ScanRow row;
                row.id = ids[i];
                auto v = [&](int k) { return values[size_t(k) * kScanRows + i]; };
                // A point becomes a rectangle without width or height, both corners at its x and
                // y, so the builds treat point and other datasets alike.
                row.rect = point ? QlRect2D(v(0), v(1), v(0), v(1)) : Normalized(QlRect2D(v(0), v(1), v(2), v(3)));
                row.valueNull = valueKind == 0 || valueIndicators[i] == SQL_NULL_DATA;
                row.number = valueKind == 1 && !row.valueNull ? numbers[i] : 0;
                if (valueKind == 2 && !row.valueNull) {
                    const char* s = &texts[width * i];
                    // Reads at most width - 1 bytes even where no terminator came, then strips the
                    // blanks at both ends, so that "A" and a padded "A   " fall into one tile. A
                    // text of blanks becomes empty, which still differs from NULL.
                    std::string text(s, strnlen(s, width - 1));
                    const size_t first = text.find_first_not_of(' ');
                    const size_t last = text.find_last_not_of(' ');
                    row.text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
                }
                handle(row);
            }
            // Emptied between fetches so that no bytes of an earlier row remain behind a later,
            // shorter text.
            if (valueKind == 2)
                std::memset(texts.data(), 0, texts.size());
        }
    } catch (QlODBCException* e) {
        LogState(kMsgScanTiles, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

QlPoint2D Centre(const QlRect2D& r) { return QlPoint2D((r.left + r.right) * 0.5, (r.top + r.bottom) * 0.5); }

// The dataset's rows rewritten in the order of their tiles, where the
// server orders a table by an index (PostgreSQL): a tile's records then lie
// together, and a query reads a few blocks a tile where it read one a
// record. In a transaction of its own, the table taken alone without
// waiting; another session on the table, a transaction of the caller's or
// a failure leaves the rows where they were (only their order is at stake).
void OrderByTiles(QlODBCDatasetVector& d, const std::string& index)
{
    QlODBCConnection* c = d.GetConnection();
    const std::string table = Name(d.GetTableName());
    const std::string order = c ? c->GetDialect().OrderTableBy(table, index) : std::string();
    // Where the dialect has no such statement nothing is done, not even the Analyze below.
    if (order.empty())
        return;
    {
        // The inner block ends this transaction before Analyze runs. The chain stops at the first
        // step that fails and returns without the commit.
        IndexTransaction alone(d);
        if (!alone.Ok() || !alone.CanRetry() || !RunQuietly(c, c->GetDialect().LockTableNoWait(table)) ||
            !RunQuietly(c, order) || !RunQuietly(c, c->GetDialect().ForgetTableOrder(table)) || !alone.Commit())
            return;
    }
    // The planner learns that a tile's records lie together.
    Params none;
    Run(c, c->GetDialect().Analyze(table, "VnLibTileID"), none, kMsgUpkeep);
}

// Builds the tiles in order and deletes them; false when a tile with
// members is not stored (its members keep their number).
bool BuildTiles(std::vector<std::unique_ptr<QlODBCHsiTile>>& tiles)
{
    bool ok = true;
    for (auto& tile : tiles) {
        // A failure does not stop the loop: the remaining tiles are still built and the result is
        // false at the end. Tiles without members get no row.
        if (tile && tile->m_members.GetSize() > 0 && !tile->Build())
            ok = false;
        // Freed straight after its build, so the member lists shrink tile by tile instead of all
        // staying in memory until the end.
        tile.reset();
    }
    return ok;
}

}  // namespace

// ---- Tile rows --------------------------------------------------------------------------

int QlODBCSpatialIndex::StoreTile(QlODBCDatasetVector& d, int tile, const QlRect2D& bounds, int count, int version,
                                  const QlString& name)
{
    QlODBCDatasetVector* tiles = TileTable(d);
    if (!tiles) {
        QL_LOG(LogError, kMsgNoGridTable);
        return -1;
    }
    // A positive tile asks for that very number, as AddToTile does; otherwise the table supplies a
    // new one. The return value is the number stored or -1, so a caller that asked for a number
    // compares the result with it.
    const int id = tile > 0 ? tile : tiles->GetNewID();
    std::vector<unsigned char> ring;
    if (id <= 0 || !StoredRing(bounds, d.GetInfo()->m_nCodecType, ring)) {
        QL_LOG(LogError, kMsgUpkeep);
        return -1;
    }
    const double w = bounds.Width(), h = bounds.Height();
    Params p = {PInt(id),         PDouble(bounds.left),    PDouble(bounds.top), PDouble(bounds.right),
                PDouble(bounds.bottom), PDouble(std::max(w, h)), PDouble(w * h),      PDouble(2 * (w + h)),
                PInt(count),      PInt(version),           PText(name.Cstr())};
    // VnKey is a fixed 0 in the text, so the eleven parameters and the ring fill twelve markers
    // for thirteen columns. A new column needs its marker and its parameter at the same place in
    // both lists, and the ring has to stay last.
    const std::string sql = "Insert into " + Name(tiles->GetTableName()) +
                            " (VnID,VnKey,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnArea,VnPerimeter,VnRecordCount,"
                            "VnVersion,VnLibTileName,VnGeometry) Values(?,0,?,?,?,?,?,?,?,?,?,?,?)";
    if (!RunWithBytes(d.GetConnection(), sql, p, ring, kMsgUpkeep))
        return -1;
    return id;
}

bool QlODBCSpatialIndex::SetRecordsTile(QlODBCDatasetVector& d, int tile, const int* ids, int count)
{
    // 1200 records take three statements, of 500, 500 and 200. A failure stops there with the
    // earlier batches already run, so a caller that needs all or nothing wraps the call in a
    // transaction, as PlaceStrays does. A count of 0 succeeds without a statement.
    const std::string head = "Update " + Name(d.GetTableName()) + " Set VnLibTileID=? where VnID in (";
    for (int first = 0; first < count; first += kIdsPerStatement) {
        const int n = std::min(kIdsPerStatement, count - first);
        std::string sql = head;
        Params p = {PInt(tile)};
        for (int i = 0; i < n; ++i) {
            sql += i ? ",?" : "?";
            p.push_back(PInt(ids[first + i]));
        }
        sql += ")";
        if (!Run(d.GetConnection(), sql, p, kMsgUpkeep))
            return false;
    }
    return true;
}

// ---- The build ----------------------------------------------------------------------------

QlODBCDatasetVector* QlODBCSpatialIndex::OpenedTileTable(int noTableMessage)
{
    // Both builds start here and use m_pDataset unchecked afterwards, so the tests for a missing
    // and for an unopened dataset have to stay ahead of TileTable.
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return nullptr;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    if (!d.IsOpen() && !d.Open()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return nullptr;
    }
    QlODBCDatasetVector* tiles = TileTable(d);
    if (!tiles)
        QL_LOG(LogError, noTableMessage);
    return tiles;
}

unsigned char QlODBCSpatialIndex::BuildSpatialIndexTile(QlSpatialIndexInfo& info)
{
    const double w = info.m_dTileWidth, h = info.m_dTileHeight;
    const bool byField = IsZeroSize(w) || IsZeroSize(h);
    if (byField && info.m_strLibTileField.IsEmpty()) {
        QL_LOG(LogError, kMsgNoTileSize);
        return false;
    }
    QlODBCDatasetVector* target = BuildTarget(info, IndexLibTile, kMsgBuildKind, kMsgCannotOpen, QlLogFile::LogError);
    if (!target)
        return false;
    QlODBCDatasetVector& d = *target;
    // Tiles already in place are left as they are, even when info names other sizes or another
    // field.
    if (d.GetInfo()->GetIndexType() == IndexLibTile && d.HasFlag(kFlagLibTile))
        return true;
    if (!d.RegisterOption(kFlagLibTile)) {
        QL_LOG(LogError, kMsgRegisterTiles);
        return false;
    }
    const bool ok = byField ? RegisterLibraryByField(info.m_strLibTileField) : RegisterLibraryByGridSize(w, h);
    if (!ok)
        return false;
    // Reached after the tiles have been built; a failed build has returned above without recording
    // the tile index.
    d.GetInfo()->SetIndexType(IndexLibTile);
    d.SetIndexTableName(" ");
    return SaveIndexInfo();
}

// Cuts the bounds into rows from the top and columns from the left, gives each record to the cell
// that holds its centre, and stores the cells that got members. A record that spans several cells
// still belongs to one tile.
unsigned char QlODBCSpatialIndex::RegisterLibraryByGridSize(double width, double height)
{
    QlODBCDatasetVector* tiles = OpenedTileTable(kMsgNoGridTable);
    if (!tiles)
        return false;
    QlODBCDatasetVector& d = *m_pDataset;
    // Sizes that are not positive numbers make no grid.
    if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height))) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    const QlRect2D b = Normalized(d.GetBoundsDirectly());
    long long rows = 1, cols = 1;
    if (b.IsValid()) {
        // Bounds 1000 wide and 450 high with cells of 100 by 100 give c = 10 and r = ceil(4.5) =
        // 5, so 50 cells, while the area test sees 45. Both tests compare doubles before any cast
        // to an integer, and their negated form also refuses NaN.
        const double r = std::ceil(b.Height() / height), c = std::ceil(b.Width() / width);
        if (!(b.Width() * b.Height() / (width * height) < kMostCellsByArea) || !(r * c <= double(kMostCells))) {
            QL_LOG(LogError, kMsgTooManyTiles);
            return false;
        }
        // Bounds without height, such as those of records along one horizontal line, round up to 0
        // rows, yet one row is needed. The same goes for columns.
        rows = std::max(1LL, static_cast<long long>(r));
        cols = std::max(1LL, static_cast<long long>(c));
        if (rows * cols > kMostCells) {
            QL_LOG(LogError, kMsgTooManyTiles);
            return false;
        }
    }
    // Emptied after the sizes have been accepted, so a refused grid leaves the old tile rows in
    // place.
    tiles->Truncate();
    std::vector<std::unique_ptr<QlODBCHsiTile>> cells(size_t(rows * cols));
    for (long long r = 0; r < rows; ++r)
        for (long long c = 0; c < cols; ++c) {
            auto tile = std::make_unique<QlODBCHsiTile>();
            tile->m_nRow = static_cast<int>(r);
            tile->m_nCol = static_cast<int>(c);
            tile->m_pDataset = &d;
            cells[size_t(r * cols + c)] = std::move(tile);
        }
    // A centre on the right or bottom edge joins the last cell; one outside
    // the bounds (they are out of date) goes to tile 1.
    std::vector<std::pair<int, QlRect2D>> strays;
    const bool scanned = ScanRecords(d, std::string(), 0, 0, [&](const ScanRow& row) {
        const QlPoint2D p = Centre(row.rect);
        // Written as a negation so that a centre with a NaN coordinate also counts as a stray.
        // With invalid bounds every record goes this way.
        if (!b.IsValid() || !(p.x >= b.left && p.x <= b.right && p.y >= b.bottom && p.y <= b.top)) {
            strays.push_back({row.id, row.rect});
            return;
        }
        // Rows count downward from the top, columns from the left. With bounds 1000 wide and cells
        // of 100, a centre on the right edge gives floor(10) = 10 and is clamped to column 9; one
        // 30 below the top falls into row 0.
        const long long r = std::clamp(static_cast<long long>(std::floor((b.top - p.y) / height)), 0LL, rows - 1);
        const long long c = std::clamp(static_cast<long long>(std::floor((p.x - b.left) / width)), 0LL, cols - 1);
        cells[size_t(r * cols + c)]->AddGeometry(row.id, row.rect.left, row.rect.top, row.rect.right,
                                                 row.rect.bottom);
    });
    if (!scanned)
        return false;
    // The strays come after the cells have been stored: if a cell has taken number 1, AddToTile
    // grows that row, and otherwise it makes it.
    if (!BuildTiles(cells) || !PlaceStrays(strays))
        return false;
    // The tile rows were written by direct statements, so the table's own count and bounds are
    // worked out again from what it now holds.
    tiles->ComputeRecCount();
    tiles->ComputeBounds();
    // A dataset with the identifier 12 gets LI_12_LI. The index is made once the records carry
    // their tile numbers, and OrderByTiles needs it to exist because it orders the rows by it.
    const std::string index = "LI_" + std::to_string(d.GetID()) + "_LI";
    d.CreateIndex("VnLibTileID", index.c_str());
    OrderByTiles(d, index);
    return true;
}

unsigned char QlODBCSpatialIndex::RegisterLibraryByField(const QlString& field)
{
    QlODBCDatasetVector* tiles = OpenedTileTable(kMsgNoFieldTable);
    if (!tiles)
        return false;
    QlODBCDatasetVector& d = *m_pDataset;
    tiles->Truncate();
    QlString name = field;
    name.TrimLeft();
    name.TrimRight();
    if (name.IsEmpty()) {
        QL_LOG(LogError, kMsgNoField);
        return false;
    }
    QlFieldInfo info;
    int state = 0;
    // The text is checked as an identifier before it is looked up, and the scan later uses
    // info.m_strName, the name of the field that was found, not the caller's text.
    const bool found = QlDataSource::IsValidFieldOrTableName(name, state) && d.GetFieldInfo(name, info);
    const int type = found ? static_cast<int>(info.m_nType) : 0;
    if (type != QlFieldInfo::Int16 && type != QlFieldInfo::Int32 && type != QlFieldInfo::Text)
        return true;
    // Chooses both the buffer and the comparison below. A text field of 50 characters gets 200
    // bytes a row, and the clamp keeps the longest at 32000.
    const bool text = type == QlFieldInfo::Text;
    // Bytes, not characters: a character of a multi-byte charset takes up
    // to four.
    const int textBytes = text ? std::clamp(info.m_nSize, 1, 8000) * 4 : 0;
    std::vector<std::unique_ptr<QlODBCHsiTile>> runs;
    // Points at a tile owned by runs. It stays good while the vector grows, because growing moves
    // the unique_ptr and not the tile behind it.
    QlODBCHsiTile* current = nullptr;
    bool currentNull = false;
    long long currentNumber = 0;
    std::string currentText;
    // Rows arrive ordered by the field, so a run of equal values becomes one tile: 3, 3, 5, NULL
    // gives a tile for 3, one for 5 and one for NULL. NULL matches NULL, but neither 0 nor an
    // empty text. A value that came back after another one would start a second tile.
    const bool scanned = ScanRecords(d, Name(info.m_strName), text ? 2 : 1, textBytes, [&](const ScanRow& row) {
        const bool same = current && currentNull == row.valueNull &&
                          (row.valueNull || (text ? currentText == row.text : currentNumber == row.number));
        if (!same) {
            auto tile = std::make_unique<QlODBCHsiTile>();
            tile->m_nKind = 1;
            tile->m_pDataset = &d;
            if (!row.valueNull)
                tile->m_value = text ? QlVariant(QlString(row.text.c_str())) : QlVariant(row.number);
            current = tile.get();
            runs.push_back(std::move(tile));
            currentNull = row.valueNull;
            currentNumber = row.number;
            currentText = row.text;
        }
        current->AddGeometry(row.id, row.rect.left, row.rect.top, row.rect.right, row.rect.bottom);
    });
    // A cut scan would leave records in tiles that no longer exist.
    if (!scanned || !BuildTiles(runs))
        return false;
    tiles->ComputeRecCount();
    tiles->ComputeBounds();
    const std::string index = "LI_" + std::to_string(d.GetID()) + "_LI";
    d.CreateIndex("VnLibTileID", index.c_str());
    OrderByTiles(d, index);
    return true;
}

// Looks for each piece before it makes it, so the call also completes a dataset that has part of
// them: the tile table, its three extra columns and the records' column VnLibTileID.
unsigned char QlODBCSpatialIndex::PrepareLib()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    const QlString name = d.GetMiniatureDtName();
    QlODBCDatasetVector* tiles = nullptr;
    for (int i = 0; i < d.m_subDatasets.GetSize(); ++i)
        if (d.m_subDatasets[i] && d.m_subDatasets[i]->GetTableName().CompareNoCase(name) == 0)
            tiles = dynamic_cast<QlODBCDatasetVector*>(d.m_subDatasets[i]);
    if (!tiles) {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        // A region dataset, because a tile is stored as the ring of its rectangle.
        info.m_nType = QlDataset::Region;
        info.m_bounds = d.GetInfo()->m_bounds;
        if (!d.CreateSubDataset(info) || !(tiles = TileTable(d))) {
            QL_LOG(LogError, kMsgMakeTiles);
            return false;
        }
    }
    QlFieldInfo field;
    field.m_nType = QlFieldInfo::Int32;
    field.m_nSize = 4;
    field.m_strDefaultValue = "0";
    for (const char* column : {"VnRecordCount", "VnVersion"}) {
        field.m_strName = column;
        if (tiles->FindField(field.m_strName) < 0)
            tiles->CreateField(field);
    }
    field.m_strName = "VnLibTileName";
    field.m_nType = QlFieldInfo::Text;
    field.m_nSize = 256;
    if (tiles->FindField(field.m_strName) < 0)
        tiles->CreateField(field);
    QlFieldInfo record;
    if (!d.GetFieldInfo(QlString("VnLibTileID"), record)) {
        record.m_strName = "VnLibTileID";
        record.m_nType = QlFieldInfo::Int32;
        record.m_nSize = 4;
        record.m_bRequired = true;
        // A record added without a tile number falls into tile 1, which also collects the strays
        // and the records that outgrow their own tile. A default of 0 would name no tile, since
        // StoreTile refuses numbers below 1, and the tile queries would miss the record.
        record.m_strDefaultValue = "1";
        d.CreateField(record);
    }
    return true;
}

// ---- Upkeep ---------------------------------------------------------------------------------

bool QlODBCSpatialIndex::AddToTile(int tile, const QlRect2D& rect, bool countIt)
{
    // Expects the caller's transaction to be open, as the row lock taken below depends on it.
    // False tells the caller to give up the transaction, and perhaps to try once more.
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCDatasetVector* tiles = TileTable(d);
    if (!tiles)
        return false;
    const std::string table = Name(tiles->GetTableName());
    QlRect2D held;
    bool sound = false;
    const int found = ReadTileLocked(d.GetConnection(), table, tile, held, sound);
    if (found < 0)
        return false;
    // PlaceStrays passes false: it brings many records in one rectangle and adds their number
    // itself.
    const int delta = countIt ? 1 : 0;
    if (found == 0) {
        // Another editor may make the row first: the caller tries again.
        if (StoreTile(d, tile, rect, delta, 1, QlString()) != tile)
            return false;
        // A new tile is one more record of the tile table, so that table's count in VnRegister is
        // raised too, which StoreTile does not do.
        Params p = {PInt(tiles->GetID())};
        return Run(d.GetConnection(),
                   "Update VnRegister set VnRecordCount=VnRecordCount+1,VnLastUpdateTime = " +
                       d.GetConnection()->GetDialect().Now() + " where VnDatasetID=?",
                   p, kMsgUpkeep);
    }
    // A sound tile that already holds the rectangle keeps its ring, and just its version and count
    // move. An unsound one goes on to StoreTileRect even if its columns hold the rectangle, so
    // that a readable ring is written again.
    if (sound && Holds(held, rect)) {
        Params p = {PInt(delta), PInt(tile)};
        return Run(d.GetConnection(),
                   "Update " + table + " Set VnVersion=VnVersion+1,VnRecordCount=VnRecordCount+? where VnID=?", p,
                   kMsgUpkeep);
    }
    // A tile from 0 to 10 that takes a record from 8 to 12 becomes 0 to 12.
    held.Union(rect);
    return StoreTileRect(d, table, tile, held, delta);
}

bool QlODBCSpatialIndex::PlaceStrays(const std::vector<std::pair<int, QlRect2D>>& strays)
{
    if (strays.empty())
        return true;
    // One rectangle around all the strays lets tile 1 be grown once instead of once a record.
    QlRect2D all = strays.front().second;
    std::vector<int> ids;
    for (const auto& s : strays) {
        all.Union(s.second);
        ids.push_back(s.first);
    }
    QlODBCDatasetVector& d = *m_pDataset;
    // If another session inserts tile 1 between the read and the insert, the first attempt fails;
    // the second then finds the row and grows it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        IndexTransaction transaction(d);
        if (!transaction.Ok())
            return false;
        if (AddToTile(1, all, false)) {
            // AddToTile was told not to count, as it would have added 1 for the whole batch. Three
            // strays add 3 here, in the same transaction as their new tile numbers, so the count
            // and the records change together.
            Params p = {PInt(static_cast<int>(ids.size())), PInt(1)};
            const std::string table = Name(TileTable(d)->GetTableName());
            if (!Run(d.GetConnection(), "Update " + table + " Set VnRecordCount=VnRecordCount+? where VnID=?", p,
                     kMsgUpkeep) ||
                !SetRecordsTile(d, 1, ids.data(), static_cast<int>(ids.size())))
                return false;
            return transaction.Commit();
        }
        if (!transaction.CanRetry())
            return false;
    }
    return false;
}

// Brings a tile row up to date after the edit of one record, rect being the record's rectangle:
// mode 1 adds a record, 16 takes one away, and 8 handles changed bounds. Tiles grow but are not
// shrunk here: a tile that is too large costs a query some extra reading, one that is too small
// would hide records.
unsigned char QlODBCSpatialIndex::UpdateLibVersion(unsigned int tile, int record, int mode, const QlRect2D& rect)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    // Without tiles the version is kept for the dataset as a whole, in VnRegister, and a tile
    // number other than 0 is refused.
    if (!d.HasFlag(kFlagLibTile)) {
        if (tile != 0)
            return false;
        Params p = {PInt(d.GetID())};
        return Run(c, "Update VnRegister Set VnDtVersion = VnDtVersion+1 Where VnDatasetID=?", p, kMsgUpkeep);
    }
    QlODBCDatasetVector* tiles = TileTable(d);
    if (!tiles) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    if (mode != 1 && mode != 8 && mode != 16) {
        QL_LOG(LogWarning, kMsgUpkeepMode);
        return false;
    }
    const int number = static_cast<int>(tile);
    const std::string table = Name(tiles->GetTableName());
    const QlRect2D r = Normalized(rect);
    // A single statement relative to the stored values needs no locked read and no transaction of
    // its own. It stands before the check of the rectangle because it does not use one.
    if (mode == 16) {
        Params p = {PInt(number)};
        return Run(c, "Update " + table + " set VnVersion=VnVersion+1, VnRecordCount=VnRecordCount-1 where VnID=?",
                   p, kMsgUpkeep);
    }
    if (!r.IsValid()) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    // A failed attempt is repeated once, if the transaction permits it. The second starts with a
    // new transaction and reads the tile row again, so it can build on what another session has
    // stored meanwhile.
    for (int attempt = 0; attempt < 2; ++attempt) {
        IndexTransaction transaction(d);
        if (!transaction.Ok())
            return false;
        bool done;
        if (mode == 1) {
            done = AddToTile(number, r, true);
        } else {
            QlRect2D held;
            bool sound = false;
            const int found = ReadTileLocked(c, table, number, held, sound);
            // A record whose bounds changed should already have a tile row, so none is made here,
            // unlike in AddToTile.
            if (found <= 0) {
                if (found == 0)
                    QL_LOG(LogError, kMsgTileGeometry);
                return false;
            }
            if (sound && Holds(held, r)) {
                Params p = {PInt(number)};
                done = Run(c, "Update " + table + " Set VnVersion=VnVersion+1 where VnID=?", p, kMsgUpkeep);
            } else if (number == 1 || record < 0) {
                // Tile 1 has no other tile to pass the record to, and without a record number
                // there is no row to move, so the tile grows instead. The record was counted
                // before, hence the delta of 0.
                held.Union(r);
                done = StoreTileRect(d, table, number, held, 0);
            } else {
                // The record leaves its tile for tile 1, which grows to
                // hold it: every query that meets it meets tile 1.
                Params p = {PInt(number)};
                Params moved = {PInt(record)};
                // The steps belong together: with the old tile at 12 records and tile 1 at 5, they
                // end at 11 and 6 and the record names tile 1. The chain stops at the first
                // failure, and the commit below is then not reached.
                done = Run(c,
                           "Update " + table + " Set VnVersion=VnVersion+1,VnRecordCount=VnRecordCount-1 where VnID=?",
                           p, kMsgUpkeep) &&
                       AddToTile(1, r, true) &&
                       Run(c, "Update " + Name(d.GetTableName()) + " Set VnLibTileID = 1 Where VnID = ?", moved,
                           kMsgUpkeep);
            }
        }
        if (done) {
            if (!transaction.Commit())
                return false;
            // The edit may have enlarged a tile, so the bounds of the tile table are worked out
            // again once the change is committed.
            tiles->ComputeBounds();
            return true;
        }
        if (!transaction.CanRetry())
            return false;
    }
    return false;
}

// ---- The query ----------------------------------------------------------------------------

namespace {

// How the query meets a tile of sound bounds r: 3 inside, 1 or 2 across
// (part receives a region query's part in the tile, the caller's), 0
// outside.
int TileOutcome(QlGeometry* g, const CellTester& tester, const QlRect2D& r, QlGeometry*& part)
{
    // Set first, so that the caller can store part whichever way this function returns.
    part = nullptr;
    const int dimension = g->GetDimension();
    // A tile around a single point or along a straight line has no area to clip. It skips this
    // block and can come back as crossed or outside, but not as inside.
    if (dimension == 2 && r.right > r.left && r.top > r.bottom) {
        auto clip = std::make_unique<QlGeoRegion>();
        QlRect2D tile = r;
        // The tester's own test of a tile with area: its bounds, then this
        // clip (made once here).
        const QlRect2D& b = tester.Bounds();
        const bool beside = r.left > b.right || r.right < b.left || r.bottom > b.top || r.top < b.bottom;
        const int outcome = beside ? 0 : QlGeoOperator::IsIntersectRegionWithRect(g, tile, *clip, 1e-10);
        // part passes to the caller, who has to free it: the clipped region for outcome 1, a copy
        // of the query region for outcome 2. It is a copy so that both kinds can be deleted alike
        // while g stays with its owner. For 3 and 0 the clip is dropped and part stays null.
        if (outcome == 1) {
            part = clip.release();
        } else if (outcome == 2) {
            auto whole = std::make_unique<QlGeoRegion>();
            if (auto* region = dynamic_cast<QlGeoRegion*>(g))
                whole->Make(*region);
            part = whole.release();
        }
        return outcome;
    }
    // Any nonzero answer is reduced to 1 here, so the tile becomes a candidate and its records are
    // looked at one by one. An unknown dimension meets nothing.
    return dimension >= 0 && dimension <= 2 && tester.Test(r) != 0 ? 1 : 0;
}

// How the query meets a record of a tile it crosses: 3 inside, 1
// candidate, 0 outside. A single point is met within the tolerance; the
// points of a multi-point exactly.
class RecordOutcome {
public:
    // Keeps a reference to the tester, which therefore has to outlive this object; the callers
    // hold both as locals, the tester first. Bounds, dimension and point are taken once because
    // the operator runs for each record read.
    RecordOutcome(QlGeometry* g, const CellTester& tester, bool point, double tolerance)
        : m_tester(tester), m_point(point), m_dimension(g->GetDimension()), m_bounds(Normalized(g->GetBounds()))
    {
        auto* single = dynamic_cast<QlGeoPoint*>(g);
        m_single = single != nullptr;
        m_q = single ? single->GetPoint() : QlPoint2D();
        // A negative, infinite or NaN tolerance becomes 0, which then demands equal coordinates.
        m_tolerance = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0;
    }
    double Tolerance() const { return m_tolerance; }
    const QlRect2D& Bounds() const { return m_bounds; }
    // A record whose bounds cannot be read is a candidate.
    int operator()(const QlRect2D& r) const
    {
        if (!r.IsValid())
            return 1;
        if (m_point) {
            const QlPoint2D p(r.left, r.bottom);
            // With a query point at (10, 10) and a tolerance of 0.5, a record at (10.4, 9.6) is a
            // candidate and one at (10.6, 10) is outside. The axes are compared separately, so the
            // reach is a square and not a circle.
            if (m_dimension == 0 && m_single)
                return std::fabs(p.x - m_q.x) <= m_tolerance && std::fabs(p.y - m_q.y) <= m_tolerance ? 1 : 0;
            if (m_dimension == 0)
                return m_tester.Test(r) == 0 ? 0 : 1;
            // Against a line or a region a point record is a candidate at best, since lying within
            // the query's bounds says nothing yet about its actual shape.
            if (m_dimension == 1 || m_dimension == 2)
                return p.x >= m_bounds.left && p.x <= m_bounds.right && p.y >= m_bounds.bottom && p.y <= m_bounds.top
                           ? 1
                           : 0;
            return 0;
        }
        return m_dimension >= 0 && m_dimension <= 2 ? m_tester.Test(r) : 0;
    }

private:
    const CellTester& m_tester;
    bool m_point;
    int m_dimension;
    QlRect2D m_bounds;
    bool m_single = false;
    QlPoint2D m_q;
    double m_tolerance = 0;
};

// The record condition beside the query's bounds (widened by the
// tolerance); its parameters added.
std::string RecordsMeeting(const RecordOutcome& outcome, bool point, Params& params)
{
    // A point has one x and one y, so each column is named for both of its sides. The tolerance
    // widens the condition because the operator accepts point records that far from a single query
    // point.
    return point ? MeetingBounds(outcome.Bounds(), outcome.Tolerance(), "VnX", "VnX", "VnY", "VnY", params)
                 : MeetingBounds(outcome.Bounds(), outcome.Tolerance(), "VnSdriW", "VnSdriE", "VnSdriS", "VnSdriN",
                                 params);
}

// Reads a statement's rows of integer columns (at most three) and then
// four doubles (west, north, east, south) in blocks of the once-fetch
// count; each row handed to row(integers, first integer NULL, rectangle).
// A NULL double is NaN (its rectangle cannot be read). On PostgreSQL the
// doubles come as the server's text (its shortest exact form) and are read
// here: psqlODBC's own reading of a double is several times slower.
// Throws the cursor's diagnostics.
template <class Row>
void ReadRectRows(QlODBCCursor& cursor, int onceFetch, int integers, Row row)
{
    // The shortest exact text of a double needs at most 24 characters, as in
    // -2.2250738585072014e-308, so 32 leaves room for the terminator.
    constexpr int kTextBytes = 32;
    const QlODBCConnection* c = cursor.GetConnection();
    const bool text = c && c->GetDialect().IsPostgreSql();
    const unsigned short batch = static_cast<unsigned short>(std::clamp(onceFetch, 1, 1024));
    const size_t b = batch;
    // Left unset: the driver writes every slot a fetched row reads.
    std::unique_ptr<int32_t[]> ints(new int32_t[size_t(integers) * b]);
    // Just one of this buffer and the next gets room, as text decides which of them the driver
    // fills.
    std::unique_ptr<double[]> v(new double[text ? 0 : 4 * b]);
    std::unique_ptr<char[]> texts(new char[text ? 4 * b * kTextBytes : 0]);
    // The arrays are laid out column by column. With b = 256 and two integer columns, the
    // indicator of the north value of row i lies at (2 + 1) * 256 + i.
    std::unique_ptr<QlSqlLen[]> indicators(new QlSqlLen[size_t(integers + 4) * b]);
    std::unique_ptr<unsigned short[]> status(new unsigned short[b]);
    QlSqlULen fetched = 0;
    cursor.InitRowset(batch, &fetched, status.get());
    for (int k = 0; k < integers; ++k)
        cursor.DefineByPos(static_cast<unsigned short>(k + 1), &ints[size_t(k) * b], 4, &indicators[size_t(k) * b], 4);
    for (int k = 0; k < 4; ++k) {
        const auto column = static_cast<unsigned short>(integers + k + 1);
        QlSqlLen* indicator = &indicators[size_t(integers + k) * b];
        if (text)
            cursor.DefineByPos(column, &texts[size_t(k) * b * kTextBytes], kTextBytes, indicator, 10);
        else
            cursor.DefineByPos(column, &v[size_t(k) * b], 8, indicator, 7);
    }
    cursor.Execute();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto value = [&](int k, QlSqlULen i) {
        const QlSqlLen n = indicators[size_t(integers + k) * b + i];
        if (n == SQL_NULL_DATA)
            return nan;
        if (!text)
            return v[size_t(k) * b + i];
        const char* first = &texts[(size_t(k) * b + i) * kTextBytes];
        // The indicator gives the full length of the value, which may exceed the buffer, so the
        // end is held to the 31 characters that can precede the terminator.
        const char* last = first + std::clamp<QlSqlLen>(n, 0, kTextBytes - 1);
        double d = nan;
        // from_chars accepts a leading minus but no plus.
        if (first != last && *first == '+')
            ++first;
        // The whole text has to be a number: for 1.5x the reading stops before the x and the value
        // becomes NaN. A number out of range leaves d as it was, which is NaN as well.
        if (std::from_chars(first, last, d).ptr != last)
            return nan;
        return d;
    };
    // Sets the limit of three integer columns. The callers get a pointer to this array, whose
    // contents change with the next row, so they copy what they keep.
    int32_t values[3] = {0, 0, 0};
    while (cursor.Fetch() != SQL_NO_DATA) {
        for (QlSqlULen i = 0; i < fetched; ++i) {
            for (int k = 0; k < integers; ++k)
                values[k] = ints[size_t(k) * b + i];
            row(values, integers > 0 && indicators[i] == SQL_NULL_DATA,
                QlRect2D(value(0, i), value(1, i), value(2, i), value(3, i)));
        }
    }
}

// The query's outcome for one tile: inside (kept when wantsInner), across
// (a candidate, with its part of the query region) or outside.
void SortTile(QlGeometry* g, const CellTester& tester, int id, const QlRect2D& read, bool wantsInner,
              QlArray<int>& innerTiles, QlArray<int>& candidateTiles, QlArray<int>& outerTiles,
              std::vector<QlGeometry*>& parts)
{
    const QlRect2D r = Normalized(read);
    // A tile whose bounds cannot be read is read whole.
    if (!r.IsValid()) {
        // Dropping such a tile would lose its records without notice. The null part keeps parts in
        // step with candidateTiles, one entry a candidate, because GroupCandidates uses the same
        // index for both.
        candidateTiles.Add(id);
        parts.push_back(nullptr);
        return;
    }
    QlGeometry* part = nullptr;
    const int outcome = TileOutcome(g, tester, r, part);
    if (outcome == 3) {
        // An inside tile that is not wanted appears in none of the three lists.
        if (wantsInner)
            innerTiles.Add(id);
    } else if (outcome != 0) {
        candidateTiles.Add(id);
        parts.push_back(part);
    } else {
        // No part is stored for an outside tile, since parts runs alongside the candidates alone.
        outerTiles.Add(id);
    }
}

// The query's outcome for one record of a candidate tile.
void SortRecord(const RecordOutcome& classify, int tile, int id, const QlRect2D& read, QlArray<int>& inner,
                std::map<int, QlArray<int>>& candidates, QlArray<int>& outer)
{
    // The stored edges may come in either order, so they are sorted before the test. Candidates
    // are filed under their tile because GroupCandidates pairs them with that tile's part of the
    // region.
    const int outcome = classify(Normalized(read));
    if (outcome == 3)
        inner.Add(id);
    else if (outcome == 1)
        candidates[tile].Add(id);
    else
        outer.Add(id);
}

// One group a candidate tile, in their order, each taking the tile's part
// of the query region.
void GroupCandidates(const QlArray<int>& candidateTiles, std::vector<QlGeometry*>& parts,
                     std::map<int, QlArray<int>>& candidates, QlMaybeItems& items)
{
    for (int i = 0; i < candidateTiles.GetSize(); ++i) {
        // A tile without a single candidate record still adds an item, with an empty list, because
        // the map's operator[] makes the entry. The item therefore also takes over the part of
        // such a tile.
        items.Add(QlMaybeItem(parts[size_t(i)], candidates[candidateTiles[i]]));
        // The item has the part from here on; the null keeps the caller's delete loop from freeing
        // it a second time.
        parts[size_t(i)] = nullptr;
    }
}

}  // namespace

bool QlODBCSpatialIndex::GetQueryLibTileIDs(QlGeometry* g, QlArray<int>& innerTiles, QlArray<int>& candidateTiles,
                                            QlArray<int>& outerTiles, std::vector<QlGeometry*>& parts,
                                            SpatialQueryOption option)
{
    // The three lists start afresh, but parts is added to. What it holds stays with the caller,
    // also after a failure, and LibTileSpatialQuery frees what is left.
    innerTiles.RemoveAll();
    candidateTiles.RemoveAll();
    outerTiles.RemoveAll();
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCDatasetVector* tiles = TileTable(d);
    if (!tiles) {
        QL_LOG(LogError, kMsgReadTiles);
        return false;
    }
    const CellTester tester(g);
    const int o = static_cast<int>(option);
    const bool wantsInner = o == 1 || o == 3 || o == 5 || o == 7;
    QlODBCKeptStatements& kept = d.KeptStatements();
    QlODBCCursor* taken = nullptr;
    bool ok = true;
    try {
        // Without the outside tiles only the tiles that meet the query's
        // bounds (the test gives the others 0).
        Params box;
        // Options 4 to 7 need the numbers of the outside tiles, so no filter is set and outerTiles
        // is complete. With another option it holds just those tiles that passed the widened
        // filter and then failed the test.
        const std::string beside =
            o >= 4 && o <= 7 ? std::string()
                             : MeetingBounds(Normalized(g->GetBounds()), 0, "VnSdriW", "VnSdriE", "VnSdriS",
                                             "VnSdriN", box);
        // The condition from MeetingBounds starts with AND, so 1=1 gives it something to follow.
        taken = kept.Take(d.GetConnection(), "Select VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS From " +
                                                 Name(tiles->GetTableName()) +
                                                 (beside.empty() ? std::string() : " Where 1=1" + beside));
        if (!taken) {
            QL_LOG(LogError, kMsgReadTiles);
            return false;
        }
        BindValues(kept, *taken, box);
        ReadRectRows(*taken, d.GetOnceFetchCount(), 1, [&](const int32_t* v, bool idNull, const QlRect2D& r) {
            if (!idNull)
                SortTile(g, tester, v[0], r, wantsInner, innerTiles, candidateTiles, outerTiles, parts);
        });
    } catch (QlODBCException* e) {
        LogState(kMsgReadTiles, e);
        delete e;
        ok = false;
    }
    // The cursor goes back after good and bad runs alike, and the flag tells the keeper that a run
    // has failed.
    kept.Give(taken, !ok);
    return ok;
}

bool QlODBCSpatialIndex::GetMaybeIDsInTile(QlGeometry* g, const QlArray<int>& candidateTiles, QlArray<int>& inner,
                                           std::vector<QlGeometry*>& parts, QlArray<int>& outer,
                                           QlMaybeItems& items, double tolerance, bool wantsOuter)
{
    // With no candidate tiles this is a success without a statement, and inner and outer are left
    // as they came.
    if (candidateTiles.GetSize() == 0)
        return true;
    inner.RemoveAll();
    outer.RemoveAll();
    QlODBCDatasetVector& d = *m_pDataset;
    const bool point = d.GetType() == QlDataset::Point;
    const CellTester tester(g);
    const RecordOutcome classify(g, tester, point, tolerance);
    std::map<int, QlArray<int>> candidates;
    const std::string table = Name(d.GetTableName());
    // Points select x and y twice, because ReadRectRows expects four doubles in the order west,
    // north, east, south.
    const std::string list = point ? "VnLibTileID,VnID,VnX,VnY,VnX,VnY" : "VnLibTileID,VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS";
    // Without the outside list the server leaves out the records beside
    // the query's bounds (classify gives them 0).
    Params box;
    // With the filter in place outer holds just a part of the outside records, so a caller that
    // uses that list has to pass wantsOuter.
    const std::string beside = wantsOuter ? std::string() : RecordsMeeting(classify, point, box);
    bool ok = true;
    for (int first = 0; ok && first < candidateTiles.GetSize(); first += kTilesPerStatement) {
        // 600 candidate tiles take three statements, of 256, 256 and 88 tiles, the last padded to
        // 128 markers.
        const int n = std::min(kTilesPerStatement, candidateTiles.GetSize() - first);
        std::string sql = "Select " + list + " From " + table + " Where VnLibTileID in (";
        Params keys;
        PaddedList(candidateTiles, first, n, sql, keys);
        sql += ")" + beside;
        // The tile numbers stand before the bounds condition in the text, so their parameters come
        // first. box is copied each time because BindValues may turn the doubles it is given into
        // text.
        keys.insert(keys.end(), box.begin(), box.end());
        QlODBCKeptStatements& kept = d.KeptStatements();
        QlODBCCursor* taken = nullptr;
        try {
            taken = kept.Take(d.GetConnection(), sql);
            if (!taken) {
                QL_LOG(LogError, kMsgTileRecords);
                ok = false;
                break;
            }
            BindValues(kept, *taken, keys);
            ReadRectRows(*taken, d.GetOnceFetchCount(), 2, [&](const int32_t* v, bool, const QlRect2D& r) {
                SortRecord(classify, v[0], v[1], r, inner, candidates, outer);
            });
        } catch (QlODBCException* e) {
            LogState(kMsgTileRecords, e);
            delete e;
            ok = false;
        }
        kept.Give(taken, !ok);
    }
    if (!ok)
        return false;
    // Grouped after the last statement, so a failed read adds no item and the parts stay with the
    // caller, who frees them.
    GroupCandidates(candidateTiles, parts, candidates, items);
    return true;
}

bool QlODBCSpatialIndex::GetIDsInTile(const QlArray<int>& tiles, QlArray<int>& ids)
{
    // Clears the list first, so callers pass a local one and append it to their own. An empty tile
    // list is logged as an error, which is why they test the size before the call.
    ids.RemoveAll();
    if (tiles.GetSize() == 0) {
        QL_LOG(LogError, kMsgNoIDsInTiles);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    const std::string table = Name(d.GetTableName());
    for (int first = 0; first < tiles.GetSize(); first += kTilesPerStatement) {
        const int n = std::min(kTilesPerStatement, tiles.GetSize() - first);
        std::string sql = "Select VnID From " + table + " Where VnLibTileID in (";
        Params keys;
        PaddedList(tiles, first, n, sql, keys);
        sql += ")";
        QlODBCKeptStatements& kept = d.KeptStatements();
        QlODBCCursor* taken = nullptr;
        bool ok = true;
        try {
            taken = kept.Take(d.GetConnection(), sql);
            if (!taken) {
                QL_LOG(LogError, kMsgTileIDs);
                return false;
            }
            // Bound directly, as the parameters are integers and BindValues would have no double
            // to convert.
            kept.Bind(taken, keys);
            FetchIds(*taken, d.GetOnceFetchCount(), ids);
        } catch (QlODBCException* e) {
            LogState(kMsgTileIDs, e);
            delete e;
            ok = false;
        }
        // Each piece of the tile list takes and returns its own cursor, because the number of
        // markers, and with it the statement, can differ from piece to piece.
        kept.Give(taken, !ok);
        if (!ok)
            return false;
    }
    return true;
}

// Answers the query with one statement where it can. 1 means done, -1 a failure, and 0 that no
// bounds condition could be made, so the caller has to go through GetQueryLibTileIDs and
// GetMaybeIDsInTile. ofInnerTiles gets the records of inside tiles, innerRecords the inside
// records of candidate tiles.
int QlODBCSpatialIndex::GetWindowLibTiles(QlGeometry* g, bool wantsInner, QlArray<int>& ofInnerTiles,
                                          QlArray<int>& innerRecords, QlMaybeItems& items, double tolerance)
{
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCDatasetVector* tiles = TileTable(d);
    QlODBCConnection* c = d.GetConnection();
    if (!tiles || !c) {
        QL_LOG(LogError, kMsgReadTiles);
        return -1;
    }
    const bool point = d.GetType() == QlDataset::Point;
    const CellTester tester(g);
    const RecordOutcome classify(g, tester, point, tolerance);
    const QlRect2D bounds = Normalized(g->GetBounds());
    Params tileBox, recordBox;
    const std::string tileBeside = MeetingBounds(bounds, 0, "VnSdriW", "VnSdriE", "VnSdriS", "VnSdriN", tileBox);
    const std::string recordBeside = RecordsMeeting(classify, point, recordBox);
    if (tileBeside.empty() || recordBeside.empty())
        return 0;
    // The tiles meeting the query's bounds, read once (first column 0; the
    // third 1 where the tile's records follow), and the records meeting
    // them of each tile that does not lie inside them (first column 1, with
    // their tile), read by the tile's index. The tiles inside (a tile inside
    // the query's region among them) mostly come whole, and their records
    // are read afterwards without their bounds.
    const std::string records = "Select VnID,VnLibTileID," +
                                std::string(point ? "VnX As VnSdriW,VnY As VnSdriN,VnX As VnSdriE,VnY As VnSdriS"
                                            : "VnSdriW,VnSdriN,VnSdriE,VnSdriS") +
                                " From " + Name(d.GetTableName()) + " Where VnLibTileID=t.VnID" + recordBeside;
    // For query bounds from 0 to 10 on both axes, a tile from 2 to 8 gets VnAcross 0 and one from
    // 8 to 12 gets 1, so the second select adds the latter's records. A NULL edge keeps the
    // comparison from being true and also gives 1.
    const std::string sql =
        "With q As (Select VnID,Case When VnSdriW>=? And VnSdriE<=? And VnSdriS>=? And VnSdriN<=? Then 0 Else 1 End "
        "As VnAcross,VnSdriW,VnSdriN,VnSdriE,VnSdriS From " +
        Name(tiles->GetTableName()) + " Where 1=1" + tileBeside +
        ") Select 0,VnID,VnAcross,VnSdriW,VnSdriN,VnSdriE,VnSdriS From q Union All Select 1,r.VnID,r.VnLibTileID,"
        "r.VnSdriW,r.VnSdriN,r.VnSdriE,r.VnSdriS" +
        c->GetDialect().FromEachRow("q", "t", records, "r") + " Where t.VnAcross=1";
    // The order is that of the markers in the finished text: the four of the Case, then the tile
    // filter, then the record filter in the joined part. Whoever moves a piece of the statement
    // has to move its parameters along.
    Params params = {PDouble(bounds.left), PDouble(bounds.right), PDouble(bounds.bottom), PDouble(bounds.top)};
    params.insert(params.end(), tileBox.begin(), tileBox.end());
    params.insert(params.end(), recordBox.begin(), recordBox.end());
    // Record rows wait here until the reading ends, because Union All promises no order and a
    // record may arrive before its tile has been judged.
    struct Held {
        int tile, id;
        QlRect2D rect;
    };
    std::vector<Held> held;
    std::vector<int> withRecords;
    QlArray<int> innerTiles, candidateTiles, outerTiles;
    std::vector<QlGeometry*> parts;
    QlODBCKeptStatements& kept = d.KeptStatements();
    QlODBCCursor* taken = nullptr;
    bool ok = true;
    try {
        taken = kept.Take(c, sql);
        if (!taken) {
            QL_LOG(LogError, kMsgReadTiles);
            return -1;
        }
        BindValues(kept, *taken, params);
        ReadRectRows(*taken, d.GetOnceFetchCount(), 3, [&](const int32_t* v, bool, const QlRect2D& r) {
            if (v[0] != 0) {
                // The middle columns differ by kind of row: a record row has the record second and
                // its tile third, a tile row has the tile second and VnAcross third.
                held.push_back({v[2], v[1], r});
                return;
            }
            SortTile(g, tester, v[1], r, wantsInner, innerTiles, candidateTiles, outerTiles, parts);
            // Noted for any tile whose records the server sends, whatever SortTile made of the
            // tile.
            if (v[2] != 0)
                withRecords.push_back(v[1]);
        });
    } catch (QlODBCException* e) {
        LogState(kMsgTileRecords, e);
        delete e;
        ok = false;
    }
    kept.Give(taken, !ok);
    // Sorted for the binary searches of came.
    std::sort(withRecords.begin(), withRecords.end());
    auto came = [&](int tile) { return std::binary_search(withRecords.begin(), withRecords.end(), tile); };
    // The candidate tiles whose records came and the others, each with its part.
    QlArray<int> sorted, later, innerLater;
    std::vector<QlGeometry*> sortedParts, laterParts;
    // This loop shares out the pointers of parts between sortedParts and laterParts, so from here
    // on those two are freed and parts itself is not.
    for (int i = 0; i < candidateTiles.GetSize(); ++i) {
        const bool here = came(candidateTiles[i]);
        (here ? sorted : later).Add(candidateTiles[i]);
        (here ? sortedParts : laterParts).push_back(parts[size_t(i)]);
    }
    std::vector<int> sortedIds(sorted.GetData(), sorted.GetData() + sorted.GetSize());
    std::vector<int> insideIds;
    // The server compares a tile with the query's bounds exactly, the tile test with a tolerance,
    // so a tile can be inside here and yet have been sent with its records. Those are used as they
    // came and are not read a second time.
    for (int i = 0; i < innerTiles.GetSize(); ++i) {
        if (came(innerTiles[i]))
            insideIds.push_back(innerTiles[i]);
        else
            innerLater.Add(innerTiles[i]);
    }
    std::sort(sortedIds.begin(), sortedIds.end());
    std::sort(insideIds.begin(), insideIds.end());
    if (ok) {
        std::map<int, QlArray<int>> candidates;
        QlArray<int> outer;
        // A record whose tile is in neither list belongs to an outside tile or to an inside one
        // that is not wanted, and is dropped.
        for (const Held& h : held) {
            if (std::binary_search(sortedIds.begin(), sortedIds.end(), h.tile))
                SortRecord(classify, h.tile, h.id, h.rect, innerRecords, candidates, outer);
            else if (std::binary_search(insideIds.begin(), insideIds.end(), h.tile))
                ofInnerTiles.Add(h.id);
        }
        GroupCandidates(sorted, sortedParts, candidates, items);
    }
    if (ok && later.GetSize() > 0) {
        QlArray<int> inner, outer;
        // These tiles lie within the query's bounds, yet its region crosses them, so their records
        // are fetched and tested now. GetMaybeIDsInTile clears the list it fills; given
        // innerRecords itself, it would lose the records sorted above.
        ok = GetMaybeIDsInTile(g, later, inner, laterParts, outer, items, tolerance, false);
        innerRecords.Append(inner);
    }
    if (ok && innerLater.GetSize() > 0) {
        QlArray<int> ids;
        ok = GetIDsInTile(innerLater, ids);
        ofInnerTiles.Append(ids);
    }
    // Parts that GroupCandidates handed to an item are null by now, so these two loops free what a
    // failure has left behind.
    for (QlGeometry* part : sortedParts)
        delete part;
    for (QlGeometry* part : laterParts)
        delete part;
    return ok ? 1 : -1;
}

unsigned char QlODBCSpatialIndex::LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                      QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                      SpatialQueryOption option, double tolerance)
{
    std::unique_ptr<CellTester> testing;
    QlODBCDatasetVector* target = QueryTarget(geometry, IndexLibTile, kMsgCannotOpen, testing);
    if (!target)
        return false;
    QlODBCDatasetVector& d = *target;
    // Held until the return, because the tiles and their records may be read by several statements
    // that should not be mixed with those of another thread.
    ConnectionHold hold(d.GetConnection());
    if (!hold.Held()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return false;
    }
    QlArray<int> innerTiles, candidateTiles, outerTiles, innerRecords, outerRecords;
    std::vector<QlGeometry*> parts;
    const int o = static_cast<int>(option);
    // Inside results are gathered for region queries alone; for a point or a line the inside list
    // stays empty.
    const bool wantsInner = (o == 1 || o == 3 || o == 5 || o == 7) && geometry->GetDimension() == 2;
    QlMaybeItems items;
    QlArray<int> inner, outer;
    // Without the outside list one statement answers the window.
    const int window = o >= 4 && o <= 7 ? 0 : GetWindowLibTiles(geometry, wantsInner, inner, innerRecords, items,
                                                                 tolerance);
    bool ok = window > 0;
    // 0 means that the single statement was not tried, either because the outside list is wanted
    // or because no bounds condition could be made. After -1 ok stays false, and the query goes on
    // to the clean-up below.
    if (window == 0) {
        ok = GetQueryLibTileIDs(geometry, innerTiles, candidateTiles, outerTiles, parts, option) &&
             GetMaybeIDsInTile(geometry, candidateTiles, innerRecords, parts, outerRecords, items, tolerance,
                               o >= 4 && o <= 7);
        if (ok && wantsInner && innerTiles.GetSize() > 0)
            ok = GetIDsInTile(innerTiles, inner);
    }
    // The parts that went into items are null here, so this frees those left by a step that
    // failed.
    for (QlGeometry* part : parts)
        delete part;
    if (ok && wantsInner)
        inner.Append(innerRecords);
    // The outside list has two sources: the records of whole tiles outside, read by tile number,
    // and the records judged outside within crossed tiles.
    if (ok && o >= 4 && o <= 7) {
        if (outerTiles.GetSize() > 0)
            ok = GetIDsInTile(outerTiles, outer);
        outer.Append(outerRecords);
    }
    if (!ok) {
        // The caller's lists have not been touched yet, so a failed query adds nothing to them.
        // The local items still hold their parts, which nobody else has taken over, hence the
        // release.
        items.ReleaseAll();
        return false;
    }
    ids.Append(inner);
    ids2.Append(outer);
    for (int i = 0; i < items.GetSize(); ++i)
        maybeItems.Add(items[i]);
    // maybeItems has taken over the items with their parts, so the local list is emptied without
    // the release used on failure.
    items.RemoveAll();
    return true;
}

}  // namespace Qel

// The spatial index of an ODBC vector dataset: the frame (dispatch, drop,
// dirty test, register columns) and the R-tree kept in the leaf table with
// its upkeep and its spatial query.
#include "ODBCEngine/QlODBCSpatialIndex.h"

#include "Algorithm/QlOpLines.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCIndexTools.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCIndexTools;

namespace {

// One number can serve several methods: kMsgLeafRow is logged by leaf loads, leaf stores and the
// query alike, so a log entry has to be placed by its source file and line as well.
constexpr int kMsgNoDataset = 11000;
constexpr int kMsgBadParameter = 11022;
constexpr int kMsgNotOpened = 24180;
constexpr int kMsgCannotOpen = 24155;
constexpr int kMsgNotThisKind = 24336;
constexpr int kMsgLeafRow = 29272;
constexpr int kMsgScan = 29047;
constexpr int kMsgNoLeaf = 29171;
constexpr int kMsgNothingExamined = 29145;
constexpr int kMsgRegister = 29180;
constexpr int kMsgDrop = 29257;
constexpr int kMsgRebuildTiles = 29361;
constexpr int kMsgOuter = 29549;
constexpr int kMsgKey = 29604;
constexpr int kMsgAnalyze = 29840;
constexpr int kMsgQueryKind = 29845;
constexpr int kMsgBuildKind = 29846;
constexpr int kMsgMoved = 30013;
constexpr int kMsgTrunk = 30014;
constexpr int kMsgLeafBounds = 30015;
constexpr int kMsgPacked = 40190;
constexpr int kMsgBuildMemory = 40191;
// An option bit of the dataset. A build of any accepted kind clears it first when it is set; a
// drop clears it only where the index kind is the library tile.
constexpr int kFlagLibTile = 0x10000;
// The level of the quad tree that keys records lying outside the stored tree. UpdateRTreeItem
// writes its own literal 5 as the index level and does not read this constant.
constexpr short kMovedKeyLevel = 5;
// Each leaf takes one parameter marker in the query's statement, so this bounds the markers: 600
// leaves go as statements of 256, 256 and 88.
constexpr int kLeavesPerStatement = 256;
constexpr unsigned short kScanBatch = 1024;
// The identifiers a text of the packed bounds scan spans (the text of 0
// spans both sides of it, twice as many), and the bytes of a record.
constexpr int kPackedRows = 8192;
// A record is a 4 byte identifier followed by four 8 byte doubles: 4 + 4 * 8 = 36. The decoding
// offsets in GetAllNodeItems depend on this layout.
constexpr size_t kPackedRowBytes = 36;
// The ceiling passed for one decoded text, sized for the double span around 0: 2 * 8192 * 36 =
// 589824 bytes.
constexpr size_t kPackedMostBytes = 2 * size_t(kPackedRows) * kPackedRowBytes;
// The statistics target of the analysis after the marks' rewrite.
constexpr int kMarkSample = 10;
// An insert binds three parameters a row, so a full group carries 768 of them.
constexpr size_t kLeafBatchRows = 256;
// 4 MiB of record data. The limit is tested after a row has been added, so a group can exceed it
// by up to the size of its last row.
constexpr unsigned long long kLeafBatchBytes = 4u << 20;

// The grid rectangle of an entry back in map units, grown by one grid step
// up and right so that it holds the record's own rectangle (the grid cuts
// toward zero).
QlRect2D ToMap(const QlRect2D& extent, double step, const QlRectUInt& r)
{
    // The vertical axis counts up from the extent's bottom. With an extent starting at 0,0 and a
    // step of 1, an entry with left 3, right 5, bottom 2 and top 7 becomes left 3, right 6, bottom
    // 2 and top 8. Only the right and the top are grown, because truncation moves a coordinate
    // down and left.
    return QlRect2D(extent.left + double(r.left) * step, extent.bottom + (double(r.top) + 1.0) * step,
                    extent.left + (double(r.right) + 1.0) * step, extent.bottom + double(r.bottom) * step);
}

// A leaf row to write, with its parameters' indicators.
struct LeafRow {
    // The row's ID. LoadRTreeTrunk reads the trunk of the tree from ID 0, and EmptyRTreeLeaves
    // takes the IDs above 0 as leaves.
    SQLINTEGER node = 0;
    SQLINTEGER size = 0;
    std::vector<unsigned char> bytes;
    // ODBC keeps the addresses of the indicators and reads them at execution, so they live in the
    // row beside their values. The vector of rows must not grow or move between binding and
    // Execute.
    SQLLEN nodeIndicator = 0, sizeIndicator = 0, dataIndicator = 0;
};

// Writes the rows: one insert of them all or, with update, the update of
// the one row's node; false, logged, on a failure.
bool WriteLeafRows(QlODBCConnection* c, const std::string& table, std::vector<LeafRow>& rows, bool update)
{
    // Tested before the connection, so that flushing a batch with nothing left in it succeeds
    // without touching the database.
    if (rows.empty())
        return true;
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, kMsgLeafRow);
        return false;
    }
    bool ok = true;
    try {
        std::string sql;
        // This statement has markers for a single row, so an update call must pass exactly one.
        if (update) {
            sql = "update " + table + " set DataSize=?,IDXData=? where ID=?";
        } else {
            // One group of markers a row: two rows give "values(?,?,?),(?,?,?)". No ID is looked
            // up first, so the caller must know that none of them is in the table yet.
            sql = "Insert into " + table + "(ID,DataSize,IDXData) values";
            for (size_t i = 0; i < rows.size(); ++i)
                sql += i ? ",(?,?,?)" : "(?,?,?)";
        }
        cursor.Prepare(sql.c_str());
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // The marker position runs on across the rows: the second row of an insert takes positions
        // 4, 5 and 6.
        SQLUSMALLINT at = 1;
        // Binds by address, so the integer is read from the row only when the statement runs.
        auto bindInt = [&](SQLINTEGER* value, SQLLEN* indicator) {
            *indicator = 0;
            if (!QlSqlOk(SQLBindParameter(h, at++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0,
                                          indicator)))
                cursor.CheckError(__FILE__, "WriteLeafRows", __LINE__);
        };
        for (LeafRow& r : rows) {
            // The node is bound first for an insert and last for an update, following the order of
            // the markers in the two statements.
            if (!update)
                bindInt(&r.node, &r.nodeIndicator);
            bindInt(&r.size, &r.sizeIndicator);
            // The indicator doubles as the byte length of the binary value, which the driver needs
            // because the data has no terminator.
            r.dataIndicator = static_cast<SQLLEN>(r.bytes.size());
            if (!QlSqlOk(SQLBindParameter(h, at++, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, r.bytes.size(), 0,
                                          r.bytes.data(), r.dataIndicator, &r.dataIndicator)))
                cursor.CheckError(__FILE__, "WriteLeafRows", __LINE__);
            if (update)
                bindInt(&r.node, &r.nodeIndicator);
        }
        cursor.Execute();
    } catch (QlODBCException* e) {
        LogState(kMsgLeafRow, e);
        // Database failures are thrown as pointers to heap objects, so each handler that ends one
        // also deletes it.
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// The leaves of the build under way on this thread: written into the
// emptied leaf table a group at a time, or held whole (hold) for the thread
// that owns the connection to write at the end.
struct LeafBatch {
    // Only leaves stored for this dataset join the batch. StoreRTreeLeaf compares it with its own
    // dataset and writes the leaves of any other dataset straight to their table.
    QlODBCDatasetVector* dataset = nullptr;
    // Where the rows go: the dataset's connection when null.
    QlODBCConnection* connection = nullptr;
    std::vector<LeafRow> rows;
    // The sum of the record bytes in rows. It is changed and reset together with rows, since
    // IsFull relies on both.
    unsigned long long bytes = 0;
    // Stays set once a group could not be written: later groups are then discarded unwritten and
    // the final result is false.
    bool failed = false;
    bool hold = false;
};
// StoreRTreeLeaf has no parameter for the batch and finds it here. As the pointer belongs to one
// thread, it has to be set on the thread that stores the leaves, which is why the build job sets
// it inside its own function.
thread_local LeafBatch* t_leafBatch = nullptr;

// Writes the collected rows as plain inserts, so the leaf table must have been emptied before the
// first group. The rows are let go whether or not the write succeeded.
bool FlushLeaves(LeafBatch& batch)
{
    QlODBCConnection* c = batch.connection ? batch.connection : batch.dataset->GetConnection();
    if (!batch.failed && !WriteLeafRows(c, Name(batch.dataset->GetIndexTableName()), batch.rows, false))
        batch.failed = true;
    batch.rows.clear();
    batch.bytes = 0;
    return !batch.failed;
}

// Either limit closes a group. Leaves of 500000 bytes fill it at the ninth, since eight make
// 4000000 and the limit is 4194304, while small leaves fill it at 256 rows.
bool IsFull(const LeafBatch& batch) { return batch.rows.size() >= kLeafBatchRows || batch.bytes >= kLeafBatchBytes; }

// Writes what is left, held rows a group at a time; false when a group was
// not written.
bool FinishLeaves(LeafBatch& batch)
{
    // The held rows are taken out and passed through the batch again, so that each insert stays
    // within the limits IsFull sets.
    if (batch.hold) {
        std::vector<LeafRow> held = std::move(batch.rows);
        // A vector that was moved from has an unspecified content, so it is emptied explicitly
        // before it is filled again.
        batch.rows.clear();
        batch.bytes = 0;
        batch.hold = false;
        for (LeafRow& row : held) {
            batch.bytes += row.bytes.size();
            batch.rows.push_back(std::move(row));
            // The first group that fails ends the work, and the held rows not yet passed on are
            // dropped with it.
            if (IsFull(batch) && !FlushLeaves(batch))
                return false;
        }
    }
    // Writes the last, partly filled group. With no rows left it still reports an earlier failure
    // through the failed mark.
    return FlushLeaves(batch);
}

// Collects the leaves this thread stores for the batch's dataset while it
// lives.
class LeafBatchUse {
public:
    // Remembers the batch that was current and puts it back at the end, so uses may nest. It must
    // be destroyed on the thread that created it, because both steps touch that thread's own
    // pointer.
    explicit LeafBatchUse(LeafBatch& batch) : m_previous(t_leafBatch) { t_leafBatch = &batch; }
    ~LeafBatchUse() { t_leafBatch = m_previous; }
    LeafBatchUse(const LeafBatchUse&) = delete;
    LeafBatchUse& operator=(const LeafBatchUse&) = delete;

private:
    LeafBatch* m_previous;
};

// A job run on a thread of its own (on the calling thread where none can be
// started), waited for when this ends.
class SideJob {
public:
    // The thread works on its own copy of the function, but whatever the function captured by
    // reference must outlive this object. An empty function starts nothing.
    explicit SideJob(const std::function<void()>& job)
    {
        if (!job)
            return;
        try {
            m_thread = std::thread(job);
        } catch (const std::system_error&) {
            // The job then runs to its end inside the constructor, so a caller may not count on it
            // going on side by side with its own work.
            job();
        }
    }
    ~SideJob()
    {
        // Not joinable when the job was empty or ran on the calling thread. Otherwise the wait is
        // required, as destroying a running std::thread terminates the program.
        if (m_thread.joinable())
            m_thread.join();
    }
    SideJob(const SideJob&) = delete;
    SideJob& operator=(const SideJob&) = delete;

private:
    std::thread m_thread;
};

}  // namespace

QlODBCSpatialIndex::~QlODBCSpatialIndex() = default;

// ---- Kept statements ------------------------------------------------------------------

struct QlODBCKeptStatements::Kept {
    // The text and the connection together are the key by which Take finds a statement again. The
    // objects are held through pointers, so reordering the list moves neither the cursor nor the
    // values whose addresses the driver holds.
    std::string sql;
    QlODBCConnection* connection = nullptr;
    QlODBCCursor cursor;
    // Set from Take until Give. A second request for the same text meanwhile gets a statement of
    // its own.
    bool inUse = false;
    // The values bound by Bind (the driver holds their addresses).
    Params bound;
    // True while the driver's parameter addresses point into bound and all those values can be
    // overwritten in place. Bind then skips the binding, and Give leaves the parameters attached.
    bool boundKept = false;
};

namespace {

// A bound text's room: a new text up to this long keeps the bound buffer.
constexpr size_t kBoundTextRoom = 32;

// Integers and doubles keep their address whatever their value. A text does so only while it fits
// the reserved room: 31 characters pass, 32 do not. The other kinds are bound afresh each time.
bool Rebindable(const Param& p)
{
    return p.kind == Param::KInt || p.kind == Param::KDouble ||
           (p.kind == Param::KDoubleText && p.s.size() < kBoundTextRoom);
}

}  // namespace

// Gives a taken statement its parameter values. The first call copies and binds them; later calls
// with the same count and kinds only overwrite the copies, and the driver picks up the new values
// at the next execution.
void QlODBCKeptStatements::Bind(QlODBCCursor* cursor, const Params& values)
{
    Kept* kept = nullptr;
    for (auto& k : m_kept)
        if (&k->cursor == cursor)
            kept = k.get();
    // Only a taken statement has copies to bind.
    if (!kept)
        throw new QlODBCException;
    // The kinds must agree position by position, because each was bound with the C and SQL types
    // of its kind.
    bool same = kept->boundKept && kept->bound.size() == values.size();
    for (size_t i = 0; same && i < values.size(); ++i)
        same = values[i].kind == kept->bound[i].kind && Rebindable(values[i]);
    if (same) {
        for (size_t i = 0; i < values.size(); ++i) {
            Param& b = kept->bound[i];
            b.i = values[i].i;
            b.d = values[i].d;
            if (b.kind == Param::KDoubleText) {
                // The new text is shorter than the reserved room, so the assignment reuses the
                // buffer and the bound address stays valid. The indicator carries the new length.
                b.s.assign(values[i].s);
                b.indicator = static_cast<SQLLEN>(b.s.size());
            }
        }
        return;
    }
    // Cleared before anything changes, so that if the binding throws, Give resets the parameters
    // instead of keeping half of them.
    kept->boundKept = false;
    kept->bound = values;
    bool rebindable = true;
    // The room for texts is reserved before BindAll takes the addresses; growing a string
    // afterwards would move its buffer away from the driver.
    for (Param& b : kept->bound) {
        rebindable = rebindable && Rebindable(b);
        if (b.kind == Param::KDoubleText)
            b.s.reserve(kBoundTextRoom);
    }
    // The driver still holds addresses from the earlier values, whose buffers the assignment above
    // may have replaced, so they are released before the new ones are bound.
    SQLFreeStmt(static_cast<SQLHSTMT>(cursor->GetStatement()), SQL_RESET_PARAMS);
    BindAll(*cursor, kept->bound);
    kept->boundKept = rebindable;
}

QlODBCKeptStatements::QlODBCKeptStatements() = default;

QlODBCKeptStatements::~QlODBCKeptStatements() { Clear(); }

// Closes all statements, taken ones included, so a cursor obtained from Take must not be used
// after this. The index methods call it before they change tables the statements read.
void QlODBCKeptStatements::Clear()
{
    for (auto& k : m_kept)
        k->cursor.Close();
    m_kept.clear();
}

// Returns a prepared statement for the text, reusing an idle one of the same connection where
// there is one. The result is null without a connection or when the cursor does not open, and a
// failing Prepare throws. Each cursor obtained here goes back through Give.
QlODBCCursor* QlODBCKeptStatements::Take(QlODBCConnection* connection, const std::string& sql)
{
    if (!connection)
        return nullptr;
    for (size_t i = 0; i < m_kept.size(); ++i) {
        Kept& k = *m_kept[i];
        if (k.inUse || k.connection != connection || k.sql != sql || !k.cursor.IsSuspended())
            continue;
        // A statement that cannot be resumed ends the search, and a new one is prepared below.
        if (!k.cursor.Resume())
            break;
        k.inUse = true;
        // The most recently used last.
        std::rotate(m_kept.begin() + static_cast<long>(i), m_kept.begin() + static_cast<long>(i) + 1, m_kept.end());
        // Rotating the list moves only the pointers: taking the first of A, B, C leaves B, C, A,
        // and the reference still names A.
        return &k.cursor;
    }
    // Makes room from the front, where the least recently used stand. Taken statements are passed
    // over, so the list can grow beyond kMost while all of them are in use.
    for (size_t i = 0; m_kept.size() >= size_t(kMost) && i < m_kept.size();) {
        if (m_kept[i]->inUse) {
            ++i;
            continue;
        }
        m_kept[i]->cursor.Close();
        m_kept.erase(m_kept.begin() + static_cast<long>(i));
    }
    auto k = std::make_unique<Kept>();
    k->sql = sql;
    k->connection = connection;
    k->inUse = true;
    k->cursor.SetConnection(connection);
    if (!k->cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return nullptr;
    // The statement joins the list only after this succeeds; if it throws, the new object is
    // destroyed and no unprepared entry stays behind.
    k->cursor.Prepare(sql.c_str());
    m_kept.push_back(std::move(k));
    return &m_kept.back()->cursor;
}

// Takes a statement back from the caller and either suspends it for reuse or closes it. Null, or a
// cursor that is not in the list, is ignored.
void QlODBCKeptStatements::Give(QlODBCCursor* cursor, bool failed)
{
    if (!cursor)
        return;
    for (size_t i = 0; i < m_kept.size(); ++i) {
        Kept& k = *m_kept[i];
        if (&k.cursor != cursor)
            continue;
        // A statement is kept only after a successful use, on a connection outside the pool, and
        // when its result could be released.
        bool kept = !failed && !k.connection->IsUsingConnpool() && k.cursor.FreeStmt();
        if (kept) {
            SQLHSTMT h = static_cast<SQLHSTMT>(k.cursor.GetStatement());
            // The column buffers belonged to the caller and may be gone before the next use, so
            // they are unbound. Parameters stay attached only where Bind can refill them in place.
            kept = QlSqlOk(SQLFreeStmt(h, SQL_UNBIND)) && (k.boundKept || QlSqlOk(SQLFreeStmt(h, SQL_RESET_PARAMS)));
            // The row status array and the fetched count are also the caller's memory; leaving
            // them set would let a later fetch write into it.
            SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
            SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
            k.cursor.ClearRowset();
        }
        if (kept && k.cursor.Suspend()) {
            k.inUse = false;
        } else {
            k.cursor.Close();
            m_kept.erase(m_kept.begin() + static_cast<long>(i));
        }
        return;
    }
}

// ---- Static checks --------------------------------------------------------------------

bool QlODBCSpatialIndex::IsSoundRecord(int node, long long dataSize, const unsigned char* data, long long length)
{
    // The DataSize column and the real length of the data have to agree, which catches a record
    // cut short or written only in part.
    if (length < 0 || dataSize != length || (length > 0 && !data))
        return false;
    // Node 0 is the trunk, whose layout differs from a leaf's, so only its length is checked here.
    // An empty leaf is sound as well.
    if (node == 0 || length == 0)
        return true;
    if (length < 4)
        return false;
    // Copied instead of read through a cast pointer, since the buffer need not be aligned for an
    // integer.
    int32_t count = 0;
    std::memcpy(&count, data, 4);
    // A leaf is a 4 byte count and 20 bytes an entry: 3 entries make 64 bytes. The product is
    // formed in 64 bits, so a huge count cannot wrap round to a matching length.
    return count >= 0 && 4 + 20LL * count == length;
}

// Turns a stored leaf into its entries. The list is emptied first, so a record refused by the
// check leaves no entries of an earlier leaf; an empty record succeeds with none.
bool QlODBCSpatialIndex::ReadLeafRecord(int node, long long dataSize, const unsigned char* data, long long length,
                                        QlDBRTreeNodeItems& items)
{
    items.m_items.RemoveAll();
    if (!IsSoundRecord(node, dataSize, data, length))
        return false;
    if (length == 0)
        return true;
    QlMemoryStream reader;
    if (!reader.Open(QlStreamLoad, static_cast<unsigned>(length), const_cast<unsigned char*>(data)))
        return false;
    return items.Load(reader) != 0;
}

// Replaces the tree's content with the stored trunk. On any failure the tree is left destroyed,
// never partly loaded.
bool QlODBCSpatialIndex::ReadTrunkRecord(long long dataSize, const unsigned char* data, long long length,
                                         QlDBRTree& tree)
{
    tree.Destroy();
    QlMemoryStream reader;
    // The order matters: the length is known to fit before it is narrowed, and the final position
    // must equal the length, so a trunk with bytes left over is refused too.
    if (length <= 0 || length > 0x7FFFFFFF || !IsSoundRecord(0, dataSize, data, length) ||
        !reader.Open(QlStreamLoad, static_cast<unsigned>(length), const_cast<unsigned char*>(data)) ||
        !tree.Load(reader) || reader.GetPosition() != static_cast<unsigned long long>(length)) {
        QL_LOG(LogError, kMsgTrunk);
        tree.Destroy();
        return false;
    }
    return true;
}

// Makes a usable square or rectangle for the grid out of any bounds. The build and MovedRecordKey
// both go through it, so the same bounds give the same grid area.
QlRect2D QlODBCSpatialIndex::TreeExtent(const QlRect2D& bounds)
{
    QlRect2D r = bounds;
    // A NaN or infinite edge would spoil each grid coordinate, so such bounds are replaced by the
    // unit square.
    if (!(std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom)))
        return QlRect2D(0, 1, 1, 0);
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.bottom > r.top)
        std::swap(r.bottom, r.top);
    // Only an extent that is tiny in both directions is widened; a long flat one keeps its height
    // of 0. A single point at 100000,0 has a magnitude of 100000 and so a least side of 0.0001: it
    // grows by that much each way, to a side of 0.0002. The absolute floor serves points at the
    // origin.
    const double longer = std::max(r.right - r.left, r.top - r.bottom);
    const double magnitude = std::max({std::fabs(r.left), std::fabs(r.right), std::fabs(r.top), std::fabs(r.bottom)});
    const double least = std::max(1e-9 * magnitude, 1e-9);
    if (longer < least) {
        const double half = least;
        r = QlRect2D(r.left - half, r.top + half, r.right + half, r.bottom - half);
    }
    return r;
}

// Computes the key for a record that the stored tree does not hold. The 0 returned when the quad
// tree cannot be set up is still above -2, so the spatial query reads such a record as well.
int QlODBCSpatialIndex::MovedRecordKey(const QlRect2D& indexBounds, const QlRect2D& bounds)
{
    QlTLQuadTree tree;
    if (!tree.InitNewIndex(TreeExtent(indexBounds), kMovedKeyLevel))
        return 0;
    return tree.GetKeyByBounds(bounds);
}

// ---- Leaf rows ------------------------------------------------------------------------

int QlODBCSpatialIndex::LoadRTreeLeaf(int leaf, QlStream& stream)
{
    // Appends the record of one node to the stream and returns its length in bytes. A missing row,
    // a null, an empty or unsound record and a database failure all give 0, so the caller cannot
    // tell them apart.
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return 0;
    }
    QlODBCCursor cursor(m_pDataset->GetConnection());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, kMsgLeafRow);
        return 0;
    }
    int size = 0;
    try {
        cursor.Prepare(("Select DataSize,IDXData from " + Name(m_pDataset->GetIndexTableName()) + " where ID=?").c_str());
        Params key = {PInt(leaf)};
        BindAll(cursor, key);
        cursor.Execute();
        if (cursor.Fetch() != SQL_NO_DATA) {
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            SQLINTEGER stored = 0;
            SQLLEN indicator = 0;
            if (!QlSqlOk(SQLGetData(h, 1, SQL_C_SLONG, &stored, 0, &indicator)))
                cursor.CheckError(__FILE__, "LoadRTreeLeaf", __LINE__);
            std::vector<unsigned char> bytes;
            // The columns are read from left to right, as SQLGetData requires unless a driver
            // offers more. A negative stored size counts as 0 for the room asked and is then
            // refused by IsSoundRecord.
            const bool present = ReadBinary(cursor, 2, bytes, size_t(std::max(stored, 0)) + 1);
            if (indicator == SQL_NULL_DATA || !present) {
                size = 0;
            } else if (!IsSoundRecord(leaf, stored, bytes.data(), static_cast<long long>(bytes.size()))) {
                QL_LOG(LogError, kMsgLeafRow);
                size = 0;
            } else if (!bytes.empty()) {
                stream.Save(bytes.data(), static_cast<unsigned>(bytes.size()));
                size = static_cast<int>(bytes.size());
            }
        }
    } catch (QlODBCException* e) {
        LogState(kMsgLeafRow, e);
        delete e;
        size = 0;
    }
    cursor.Close();
    return size;
}

// Takes a leaf by one of two ways: into the batch of a build on this thread, or at once into the
// table as an update or insert. Success in the first case only means that the leaf was collected.
unsigned char QlODBCSpatialIndex::StoreRTreeLeaf(int leaf, QlStream& stream)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    // The bytes are taken straight from memory, so another kind of stream is refused, as is an
    // empty one.
    QlMemoryStream* memory = dynamic_cast<QlMemoryStream*>(&stream);
    const unsigned long long length = stream.GetLength();
    if (!memory || length == 0 || length > 0x7FFFFFFF || !memory->GetData()) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    LeafRow row;
    row.node = leaf;
    row.size = static_cast<SQLINTEGER>(length);
    // The row gets its own copy, because a batch may write it long after the caller's stream is
    // gone.
    row.bytes.assign(memory->GetData(), memory->GetData() + length);
    if (t_leafBatch && t_leafBatch->dataset == m_pDataset) {
        LeafBatch& batch = *t_leafBatch;
        batch.bytes += length;
        batch.rows.push_back(std::move(row));
        // A holding batch is never written from here: this thread need not own the connection, and
        // FinishLeaves does the writing later.
        return batch.hold || !IsFull(batch) ? true : FlushLeaves(batch);
    }
    QlODBCConnection* c = m_pDataset->GetConnection();
    const std::string table = Name(m_pDataset->GetIndexTableName());
    Params key = {PInt(leaf)};
    std::vector<Cell> found;
    // Looks for the node first, so that a leaf already stored is overwritten and not entered a
    // second time.
    const bool update = QueryRow(c, "Select Count(*) from " + table + " where ID=?", key, found, kMsgLeafRow) == 1 &&
                        found[0].value > 0;
    std::vector<LeafRow> rows;
    rows.push_back(std::move(row));
    return WriteLeafRows(c, table, rows, update);
}

// Loads one leaf and decodes it. An absent or zero length record returns false just as a damaged
// one does, and callers then skip the leaf.
bool QlODBCSpatialIndex::ReadLeaf(int leaf, QlDBRTreeNodeItems& items)
{
    items.m_items.RemoveAll();
    QlMemoryStream record;
    if (!record.Open(QlStreamStore, 256))
        return false;
    const int size = LoadRTreeLeaf(leaf, record);
    if (size <= 0 || !record.GetData())
        return false;
    return ReadLeafRecord(leaf, size, record.GetData(), size, items);
}

bool QlODBCSpatialIndex::WriteLeaf(int leaf, const QlDBRTreeNodeItems& items)
{
    QlMemoryStream record;
    if (!record.Open(QlStreamStore, 256) || !items.Store(record))
        return false;
    return StoreRTreeLeaf(leaf, record) != 0;
}

// Leaves each leaf row in place with no entries in it. The trunk in row 0 is not selected and
// keeps the shape of the tree.
unsigned char QlODBCSpatialIndex::EmptyRTreeLeaves()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    std::vector<int> leaves;
    QlODBCCursor cursor(m_pDataset->GetConnection());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, kMsgLeafRow);
        return false;
    }
    try {
        cursor.DirectExecute(("Select ID from " + Name(m_pDataset->GetIndexTableName()) + " where ID > 0").c_str());
        // The variable is bound to the column, so each Fetch overwrites it. The IDs are gathered
        // first and the cursor closed, so that no result set is open while the same table is
        // written.
        SQLINTEGER leaf = 0;
        SQLLEN indicator = 0;
        cursor.DefineByPos(1, &leaf, 0, &indicator, 4);
        while (cursor.Fetch() != SQL_NO_DATA)
            leaves.push_back(leaf);
    } catch (QlODBCException* e) {
        LogState(kMsgLeafRow, e);
        delete e;
        cursor.Close();
        return false;
    }
    cursor.Close();
    const QlDBRTreeNodeItems none;
    bool ok = true;
    // WriteLeaf stands before ok in the condition, so the remaining leaves are still emptied after
    // one has failed.
    for (int leaf : leaves)
        ok = WriteLeaf(leaf, none) && ok;
    return ok;
}

unsigned char QlODBCSpatialIndex::LoadRTreeTrunk()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    Params none;
    std::vector<Cell> row;
    if (QueryRow(d.GetConnection(), "Select Max(DataSize) from " + Name(d.GetIndexTableName()), none, row,
                 kMsgTrunk) != 1)
        return false;
    // Sets the room the spatial query asks for a leaf: twice the longest record, so 3000 bytes
    // give 6000. The sum is made in doubles and capped so that it still fits an int.
    d.m_nLeafBufferSize = static_cast<int>(std::min(row[0].value * 2.0, 2147483647.0));
    QlMemoryStream record;
    if (!record.Open(QlStreamStore, 1024))
        return false;
    const int size = LoadRTreeLeaf(0, record);
    if (size <= 0 || !record.GetData())
        return false;
    if (!d.m_pRTree)
        d.m_pRTree = new QlDBRTree;
    // The tree is tied to its dataset before it is loaded, and the dataset keeps the pointer.
    d.m_pRTree->SetVector(&d);
    if (!ReadTrunkRecord(size, record.GetData(), size, *d.m_pRTree)) {
        // The pointer is cleared with the tree, because the query and the upkeep take a null tree
        // as the sign that none is loaded.
        delete d.m_pRTree;
        d.m_pRTree = nullptr;
        return false;
    }
    return true;
}

// ---- The frame ------------------------------------------------------------------------

QlODBCDatasetVector* QlODBCSpatialIndex::BuildTarget(const QlSpatialIndexInfo& info, IndexType kind,
                                                     int kindMessage, int openMessage, int level)
{
    // The common gate of the builds: the info must name the expected kind and the dataset must be
    // open or open now. The caller chooses the messages and how severe they are in the log.
    QlLogFile& log = QlLogFile::GetInstance(false);
    const auto type = static_cast<QlLogFile::LogLevelType>(level);
    if (!m_pDataset) {
        log.RecordLog(type, kMsgNoDataset, __FILE__, __LINE__);
        return nullptr;
    }
    if (info.m_nIndexType != kind) {
        log.RecordLog(type, kindMessage, __FILE__, __LINE__);
        return nullptr;
    }
    if (!m_pDataset->IsOpen() && !m_pDataset->Open()) {
        log.RecordLog(type, openMessage, __FILE__, __LINE__);
        return nullptr;
    }
    return m_pDataset;
}

// The common gate of the queries. It also creates the caller's tester from the geometry, before
// the dataset is opened, so an unusable geometry costs no database work.
QlODBCDatasetVector* QlODBCSpatialIndex::QueryTarget(QlGeometry* geometry, IndexType kind, int openMessage,
                                                     std::unique_ptr<CellTester>& tester)
{
    if (!m_pDataset || !geometry || m_pDataset->GetInfo()->GetIndexType() != kind) {
        QL_LOG(LogError, kMsgQueryKind);
        return nullptr;
    }
    tester = std::make_unique<CellTester>(geometry);
    if (!tester->IsValid()) {
        QL_LOG(LogError, kMsgBadParameter);
        return nullptr;
    }
    if (!m_pDataset->IsOpen() && !m_pDataset->Open()) {
        QL_LOG(LogError, openMessage);
        return nullptr;
    }
    return m_pDataset;
}

unsigned char QlODBCSpatialIndex::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    // Statements kept over the tables that change.
    m_pDataset->KeptStatements().Clear();
    const int kind = info.m_nIndexType;
    // The kind is later used to choose a builder, so one outside the known range is refused before
    // options or bounds are touched.
    if (kind < IndexRTree || kind > IndexDynamicGrid)
        return false;
    if (m_pDataset->GetOptions() & kFlagLibTile)
        m_pDataset->UnRegisterOption(kFlagLibTile);
    // The R-tree build gathers the extent itself (from its scan where it can).
    if (kind != IndexRTree)
        m_pDataset->ComputeBounds();
    switch (kind) {
    case IndexLibTile: return BuildSpatialIndexTile(info);
    case IndexQuadTreeKey: return BuildSpatialIndexQTree(info);
    case IndexDynamicGrid: return BuildSpatialIndexDynamic(info);
    default: break;
    }
    // Library tiles leave a blank for the leaf table's name, a grid the
    // grid table's.
    QlString leaves = m_pDataset->GetIndexTableName();
    // Trimming tells a blank name apart from an empty one. A blank name or the grid table's name
    // is replaced by the default "vn_idx_" name, while an empty name stays empty, and the R-tree
    // build then returns without making a tree.
    leaves.TrimLeft();
    if ((leaves.IsEmpty() && !m_pDataset->GetIndexTableName().IsEmpty()) ||
        leaves.CompareNoCase(GridTableName(m_pDataset->GetID()).c_str()) == 0)
        m_pDataset->SetIndexTableName((QlString("vn_idx_") + m_pDataset->GetTableName()).Cstr());
    return BuildSpatialIndexRTree(info);
}

// Copies the kind, level and grid settings the dataset holds into a new info, lets AnalyzeDataset
// work on it and builds from the result. Library tiles are refused here.
unsigned char QlODBCSpatialIndex::ReBuildSpatialIndex()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    m_pDataset->KeptStatements().Clear();
    QlDatasetVectorInfo& held = *m_pDataset->GetInfo();
    QlSpatialIndexInfo info(held.GetIndexType());
    info.m_nLeafParameter = m_pDataset->GetIndexLevel();
    info.m_gridOrigin = held.m_gridOrigin;
    info.m_dGridFactor = held.m_dGridRatio;
    info.m_dGridSize1 = held.m_dGridSize1;
    info.m_dGridSize2 = held.m_dGridSize2;
    info.m_dGridSize3 = held.m_dGridSize3;
    if (info.m_nIndexType == IndexLibTile) {
        QL_LOG(LogError, kMsgRebuildTiles);
        return false;
    }
    if (!QlSpatialIndex::AnalyzeDataset(m_pDataset, info)) {
        QL_LOG(LogError, kMsgAnalyze);
        return false;
    }
    return BuildSpatialIndex(info);
}

unsigned char QlODBCSpatialIndex::UpdateSpatialIndex() { return ReBuildSpatialIndex(); }

// Resets the register and the record keys and empties the index table without removing it. The
// dataset in memory is marked as having no index only after the last register update succeeded.
unsigned char QlODBCSpatialIndex::DropSpatialIndex()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    m_pDataset->KeptStatements().Clear();
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    const std::string table = Name(d.GetTableName());
    d.SetIndexTableName(("vn_idx_" + table).c_str());
    const int kind = d.GetInfo()->GetIndexType();
    if (kind == IndexLibTile && !d.UnRegisterOption(kFlagLibTile)) {
        QL_LOG(LogError, kMsgDrop);
        return false;
    }
    Params none;
    if (kind != IndexNone) {
        if (kind == IndexDynamicGrid) {
            Params p = {PText("vn_idx_" + table), PText(table)};
            Run(c, "UPDATE VnRegister SET VnLastUpdateTime = CURRENT_TIMESTAMP,VnDynamicIndex = 1,VnIndexTableName=? "
                   "where VnTableName = ?",
                p, kMsgDrop);
        } else if (kind == IndexRTree || kind == IndexQuadTreeKey) {
            Params p = {PInt(IndexNone), PText(table)};
            Run(c, "UPDATE VnRegister SET VnLastUpdateTime = CURRENT_TIMESTAMP,VnIndexType = ? where VnTableName = ?", p,
                kMsgDrop);
            // A key of -2 says that the stored tree holds the record. With the tree gone, the keys
            // of all records go back to 0.
            Params zero = {PInt(0)};
            Run(c, "UpDate " + table + " set VnKey = ?", zero, kMsgDrop);
        }
        Run(c, c ? c->GetDialect().Truncate("vn_idx_" + table) : std::string(), none, kMsgDrop);
    }
    // This statement runs for each kind and alone decides the result among the register updates.
    // It finds the row by dataset ID, where the ones above go by table name.
    Params last = {PInt(IndexNone), PInt(d.GetID())};
    if (!Run(c, "update VnRegister set VnIndexType = ?,VnDynamicIndex = 0 where VnDatasetID = ?", last, kMsgDrop)) {
        QL_LOG(LogError, kMsgDrop);
        return false;
    }
    d.GetInfo()->SetIndexType(IndexNone);
    // The tree in memory describes leaves that have just been emptied, so it goes too.
    if (d.m_pRTree) {
        delete d.m_pRTree;
        d.m_pRTree = nullptr;
    }
    return true;
}

// Runs a statement that yields one number. The count is 0 whenever this returns false, so a caller
// that ignores the result sees 0.
bool QlODBCSpatialIndex::CountOf(const char* sql, int logId, int& count)
{
    Params none;
    std::vector<Cell> row;
    count = 0;
    if (QueryRow(m_pDataset->GetConnection(), sql, none, row, logId) != 1)
        return false;
    count = static_cast<int>(row[0].value);
    return true;
}

// Counts the records the index does not cover. In an R-tree these have a key above -2, because the
// build marks what it read with -2; in a quad tree they have the key 0. For library tiles it is
// the record count of tile 1, and for other kinds it stays 0.
int QlODBCSpatialIndex::GetDirtyRecordCount()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return 0;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    const int kind = d.GetInfo()->GetIndexType();
    const std::string table = Name(d.GetTableName());
    int count = 0;
    if (kind == IndexRTree || kind == IndexQuadTreeKey) {
        // Such a dataset may have no key column, and the statement below would fail on it.
        if (IsPointType(d.GetType()) && d.FindField("vnkey") < 0)
            return 0;
        const std::string sql =
            "Select Count(*) from " + table + (kind == IndexRTree ? " Where VnKey>-2" : " Where VnKey=0");
        CountOf(sql.c_str(), kMsgScan, count);
    } else if (kind == IndexLibTile) {
        const std::string sql = "Select VnRecordCount from " + Name(d.GetMiniatureDtName()) + " where VnID=1";
        CountOf(sql.c_str(), kMsgScan, count);
    }
    return count;
}

unsigned char QlODBCSpatialIndex::IsSpatialIndexDirty()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    const int kind = d.GetInfo()->GetIndexType();
    if (kind == IndexRTree || kind == IndexQuadTreeKey) {
        const int dirty = GetDirtyRecordCount();
        const int held = d.GetInfo()->m_nObjectCount;
        // Without a held object count there is nothing to divide by, so a single uncovered record
        // is enough.
        if (held <= 0)
            return dirty > 0;
        // Dirty above a tenth: of 1000 objects, 100 uncovered ones are tolerated and 101 are not.
        return double(dirty) / double(held) > 0.1;
    }
    if (kind == IndexDynamicGrid) {
        int rows = 0;
        // An object may have several rows in the grid table; more than three an object on average
        // counts as dirty. With 100 objects that starts at 301 rows. The product is formed in 64
        // bits to avoid overflow.
        const std::string sql = "Select count(*) from " + GridTableName(d.GetID());
        if (CountOf(sql.c_str(), kMsgScan, rows) && rows > 3LL * d.GetObjectCount())
            return true;
    }
    if (kind == IndexLibTile && IsLibTileDirty())
        return true;
    QL_LOG(LogWarning, kMsgNotThisKind);
    return false;
}

// Writes the index state held in memory to the register, so level, bounds, table name and kind
// must be set on the dataset beforehand. A dynamic grid writes only its VnDynamicIndex value,
// while the other kinds set that column to 0.
unsigned char QlODBCSpatialIndex::SaveIndexInfo()
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    const int kind = d.GetInfo()->GetIndexType();
    bool ok;
    if (kind == IndexDynamicGrid) {
        Params p = {PInt(5), PInt(d.GetID())};
        ok = Run(c, "update VnRegister set VnDynamicIndex = ? where VnDatasetID=?", p, kMsgRegister);
    } else {
        const QlRect2D b = d.GetIndexBounds();
        Params p = {PInt(kind),
                    PInt(d.GetOptions()),
                    PDouble(b.left),
                    PDouble(b.right),
                    PDouble(b.top),
                    PDouble(b.bottom),
                    PInt(d.GetIndexLevel()),
                    PText(Name(d.GetIndexTableName())),
                    PInt(d.GetID())};
        ok = Run(c,
                 "update VnRegister set VnIndexType = ?,VnOption = ?,VnIndexLeft=?,VnIndexRight=?,VnIndexTop=?,"
                 "VnIndexBottom=?,VnIndexLevel=?,VnDynamicIndex=0,VnIndexTableName=? where VnDatasetID=?",
                 p, kMsgRegister);
    }
    if (!ok) {
        QL_LOG(LogError, kMsgRegister);
        return false;
    }
    // The dataset counts as unmodified only once the register has really taken the values.
    d.m_bModified = false;
    return true;
}

bool QlODBCSpatialIndex::IsLibTileDirty()
{
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    const std::string tiles = Name(d.GetMiniatureDtName());
    Params one = {PInt(1)};
    std::vector<Cell> first;
    const int got =
        QueryRow(c, "Select VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnRecordCount from " + tiles + " where VnID=?", one, first,
                 kMsgScan);
    int count = 0;
    if (got < 0 || !CountOf(("Select count(*) from " + tiles).c_str(), kMsgScan, count)) {
        // A failed statement can leave the connection's transaction unusable, so it is rolled
        // back, except where the data source has a transaction started, which is not this method's
        // to end.
        if (c && !(d.GetDataSource() && d.GetDataSource()->IsTransStarted()))
            c->TransRollBack();
        return false;
    }
    // No tiles at all means that the index has to be made; tiles without a number 1 are left alone
    // by the next test.
    if (count == 0)
        return true;
    if (got == 0)
        return false;
    const double average = double(d.GetObjectCount() / count);
    const QlRect2D all = d.GetBoundsDirectly();
    const double area = all.Width() * all.Height();
    // Tile 1 makes the index dirty when it holds more than the average and covers over 60 percent
    // of the extent. With 100 objects in 4 tiles the average is 25, so 30 records in a tile
    // covering 70 percent are dirty. The absolute value makes the order of the edges irrelevant.
    const double tileArea = std::fabs((first[2].value - first[0].value) * (first[1].value - first[3].value));
    return first[4].value > average && tileArea > 0.6 * area;
}

// Passes one changed record to the upkeep of the current index kind. Each kind uses only part of
// the arguments: the R-tree needs both rectangles, the quad tree the new one, and the grid the
// geometry itself.
unsigned char QlODBCSpatialIndex::UpdateIndexItem(int record, int mode, QlGeometry* geometry,
                                                  const QlRect2D& oldBounds, const QlRect2D& newBounds)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    switch (m_pDataset->GetInfo()->GetIndexType()) {
    case IndexRTree: return UpdateRTreeItem(record, mode, oldBounds, newBounds);
    case IndexLibTile:
        return UpdateLibVersion(static_cast<unsigned int>(record), geometry ? geometry->GetID() : -1, mode,
                                newBounds);
    case IndexQuadTreeKey: return UpdateQTreeIdx(record, mode, newBounds);
    case IndexDynamicGrid: return UpdateDynamicIdx(record, mode, geometry);
    default: QL_LOG(LogWarning, kMsgNotThisKind); return false;
    }
}

unsigned char QlODBCSpatialIndex::ExtractLeafData(const QlRectUInt&, QlArray<int>&, QlArray<int>&,
                                                  QlArray<QlRectUInt>&, QlArray<int>&, QlArray<QlRectUInt>&,
                                                  unsigned char, double)
{
    return true;
}

// ---- The R-tree build ----------------------------------------------------------------

unsigned char QlODBCSpatialIndex::BuildSpatialIndexRTree(QlSpatialIndexInfo& info)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    if (info.m_nIndexType != IndexRTree) {
        QL_LOG(LogError, kMsgBuildKind);
        return false;
    }
    // The extent comes from the scan's own minima and maxima where the scan
    // reads them, else from a statement of its own first, as for each kind.
    const bool fold = !IsPointType(d.GetType()) && !d.GetIndexTableName().IsEmpty() && info.m_nLeafParameter >= 1 &&
                      d.IsOpen() && d.BoundsAreColumns() && !PackedScan(d, true).empty();
    if (!fold)
        d.ComputeBounds();
    // Points, and datasets without a leaf table name, get no tree. The call still succeeds, with
    // the bounds already computed above.
    if (IsPointType(d.GetType()) || d.GetIndexTableName().IsEmpty())
        return true;
    if (!d.IsOpen() && !d.Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return false;
    }
    if (info.m_nLeafParameter < 1) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    // The first sub dataset is built before this one's scan begins, with a default info of its
    // own.
    if (QlDatasetVector* sub = d.GetSubDatasets().GetSize() > 0 ? d.GetSubDatasets()[0] : nullptr) {
        QlSpatialIndexInfo subInfo(IndexRTree);
        QlSpatialIndex::BuildSpatialIndex(sub, subInfo);
    }
    // An existing tree object is emptied and used again. The dataset owns it from here on, so each
    // failure below deletes it and clears the pointer.
    QlDBRTree* tree = d.m_pRTree ? d.m_pRTree : new QlDBRTree;
    d.m_pRTree = tree;
    tree->Destroy();
    tree->SetVector(&d);
    // Filled by GetAllNodeItems on this thread, then used by the build job alone. The hand over is
    // the start of the job, so no lock is needed.
    std::vector<ScannedRecord> records;
    QlDBRTreeNodeItems entries;
    // The entries and the tree are made in memory, the leaves held, while
    // the server marks the records read. Where the marks are a transaction
    // of the build's own, the leaf table is emptied and written meanwhile
    // through a second connection (aside); else the leaves are written
    // after the marks.
    const std::string leafTable = Name(d.GetIndexTableName());
    // The second connection is made while the server scans, where the
    // marks may be a transaction of the build's own (not for a pooled
    // connection, which connects again under the scan).
    QlODBCConnection* c = d.GetConnection();
    QlODBCConnection side;
    bool connected = false;
    // Declared after the connection and the flag it writes to, so on an early return it is
    // destroyed first and waits for its thread while both still exist.
    std::unique_ptr<SideJob> connecting;
    if (c && c->IsConnected() && !c->IsUsingConnpool() &&
        !c->GetDialect().RewriteIntColumn(leafTable, "VnKey", -2).empty() && !c->InTransaction() &&
        !(d.GetDataSource() && d.GetDataSource()->IsTransStarted()))
        connecting = std::make_unique<SideJob>([&side, &connected, c] { connected = side.ConnectLike(*c); });
    LeafBatch leaves;
    leaves.dataset = &d;
    // Holding keeps the tree's creation from sending inserts through the dataset's connection,
    // which is busy with the marks at that time.
    leaves.hold = true;
    // Both flags are set by the build job and read only after GetAllNodeItems has returned, which
    // waits for the job on every path.
    bool created = false;
    bool written = false;
    const unsigned leafParameter = static_cast<unsigned>(info.m_nLeafParameter);
    // Runs as the job inside GetAllNodeItems: it turns the records into grid entries, creates the
    // tree and, if aside is set, writes the leaves through the second connection.
    auto build = [&](bool aside) {
        LeafBatchUse use(leaves);
        try {
            entries.m_items.SetSize(static_cast<int>(records.size()));
            for (size_t i = 0; i < records.size(); ++i) {
                const ScannedRecord& r = records[i];
                // ToSpace needs the tree's bound, which GetAllNodeItems sets before it starts this
                // job.
                entries.m_items[static_cast<int>(i)] =
                    QlDBRTreeNodeItem(r.id, tree->ToSpace(QlRect2D(r.w, r.n, r.e, r.s)));
            }
            // Swapping with an empty vector gives the memory back at once, where clear would keep
            // it through the creation of the tree.
            std::vector<ScannedRecord>().swap(records);
            const QlRect2D bound = tree->GetBound();
            created = tree->Create2(&entries, bound, leafParameter) != 0;
        } catch (const std::bad_alloc&) {
            // Caught here because the job may have a thread of its own, and an exception leaving a
            // thread function ends the program.
            QL_LOG(LogError, kMsgBuildMemory);
            created = false;
        }
        if (!created || !aside || !connecting)
            return;
        // Waits for the connecting thread, and only then may its flag be read.
        connecting.reset();
        if (connected && RunQuietly(&side, side.GetDialect().Truncate(leafTable))) {
            leaves.connection = &side;
            // Once the table has been emptied here, the outcome is final: a group that fails makes
            // the build fail, and no second attempt follows over the main connection.
            created = FinishLeaves(leaves);
            leaves.connection = nullptr;
            written = true;
        }
        side.DisConnect();
    };
    if (!GetAllNodeItems(*tree, records, fold, build)) {
        delete d.m_pRTree;
        d.m_pRTree = nullptr;
        return false;
    }
    // The job leaves early when it has no leaves to write, so the connecting thread may still be
    // running and is waited for before the connection is closed.
    connecting.reset();
    side.DisConnect();
    // The leaves are still held if there was no second connection or its truncation failed. They
    // go through the dataset's own connection now that the marks are done.
    if (created && !written) {
        Params none;
        created = Run(c, c->GetDialect().Truncate(leafTable), none, kMsgScan) && FinishLeaves(leaves);
    }
    if (!created) {
        delete d.m_pRTree;
        d.m_pRTree = nullptr;
        return false;
    }
    entries.m_items.RemoveAll();
    QlMemoryStream trunk;
    // The trunk is stored after the leaves it refers to, and the index kind is set only after
    // both, so a failure up to here does not declare an R-tree.
    if (!trunk.Open(QlStreamStore, 1024) || !tree->Store(trunk) || !d.StoreRTreeTrunk(trunk)) {
        delete d.m_pRTree;
        d.m_pRTree = nullptr;
        return false;
    }
    // Level 0 says that no record has been changed since the build; UpdateRTreeItem raises it to 5
    // at the first addition or move.
    d.SetIndexLevel(0);
    // MovedRecordKey lays its grid over these bounds, so they must be those the tree was made
    // with.
    d.SetIndexBounds(tree->GetBound());
    d.GetInfo()->SetIndexType(IndexRTree);
    SaveIndexInfo();
    return true;
}

// Asks the connection's dialect for a scan that packs many records into one text. An empty result
// means no connection or no such scan, and the callers then fall back to reading plain columns.
std::string QlODBCSpatialIndex::PackedScan(QlODBCDatasetVector& d, bool withExtent)
{
    QlODBCConnection* c = d.GetConnection();
    // The order west, north, east, south is the order in which GetAllNodeItems decodes each
    // record, and the extent columns follow it too.
    static const char* const kBounds[4] = {"VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS"};
    return c ? c->GetDialect().PackedIntDoubles(Name(d.GetTableName()), "VnID", kBounds, kPackedRows,
                                                withExtent ? "min(VnSdriW),max(VnSdriN),max(VnSdriE),min(VnSdriS)"
                                                           : std::string())
             : std::string();
}

// Reads the identifiers and bounds of all records, sets the tree's bound, runs the caller's job
// while the server marks the records read with VnKey -2, and makes sure of an index on that
// column. It does not return before the job has ended.
bool QlODBCSpatialIndex::GetAllNodeItems(QlDBRTree& tree, std::vector<ScannedRecord>& records, bool gatherExtent,
                                         const std::function<void(bool)>& meanwhile)
{
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    const std::string table = Name(d.GetTableName());
    records.clear();
    // Gathered record writes go before the build's own transaction.
    if (gatherExtent)
        d.FlushRegister();
    // No statement of another thread between the scan and the marks.
    ConnectionHold hold(c);
    // Where the server rewrites a table with a column's new value, the
    // marks go as that rewrite (the rows and each index written once, in
    // order, where an UPDATE makes a new version of every row and enters it
    // into every index): in a transaction of the build's own, the table
    // taken alone from before the scan, so that the rewrite marks exactly
    // the rows read. Another session on the table, a transaction of the
    // caller's or a failed rewrite leaves the marks to the UPDATE.
    const std::string rewrite = c ? c->GetDialect().RewriteIntColumn(table, "VnKey", -2) : std::string();
    std::unique_ptr<IndexTransaction> alone;
    // The lock is asked for without waiting. If the transaction or the lock is not to be had, the
    // pointer is reset and the scan goes on without it.
    if (!rewrite.empty()) {
        alone = std::make_unique<IndexTransaction>(d);
        if (!alone->Ok() || !alone->CanRetry() || !RunQuietly(c, c->GetDialect().LockTableNoWait(table)))
            alone.reset();
    }
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, kMsgScan);
        // The build's own transaction is ended first, so that the bounds are computed outside it.
        alone.reset();
        if (gatherExtent)
            d.ComputeBounds();
        return false;
    }
    // The highest identifier read. The first record sets it whatever its value, so a table with
    // only negative identifiers works too.
    int largest = 0;
    auto add = [&](int id, double w, double n, double e, double s) {
        if (records.empty() || id > largest)
            largest = id;
        records.push_back({id, w, n, e, s});
    };
    // The extent as the server's minima and maxima of each column, its
    // order of doubles (NaN above every number, so a maximum of NaN where
    // one is there and a minimum of NaN only where all are).
    double extent[4] = {0, 0, 0, 0};
    // Kept by column, since a column with nothing but nulls has no minimum or maximum.
    bool extentSeen[4] = {false, false, false, false};
    auto gather = [&](int k, double v) {
        // West and south are minima, north and east maxima. A maximum over 5, NaN and 7 ends as
        // NaN, while a minimum over NaN and 5 ends as 5.
        const bool least = k == 0 || k == 3;
        double& x = extent[k];
        if (!extentSeen[k])
            x = v;
        else if (least ? (std::isnan(x) || (!std::isnan(v) && v < x)) : (!std::isnan(x) && (std::isnan(v) || v > x)))
            x = v;
        extentSeen[k] = true;
    };
    // The bounds as the binary forms of their doubles where the server
    // sends them so: no text of 4 doubles a record for the driver to parse.
    const std::string packed = PackedScan(d, gatherExtent);
    bool ok = true;
    try {
        if (!packed.empty()) {
            cursor.Prepare(packed.c_str());
            cursor.Execute();
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            std::vector<unsigned char> bytes;
            size_t length = 0;
            while (ok && cursor.Fetch() != SQL_NO_DATA) {
                const int got = cursor.GetBase64Binary(1, bytes, length, kPackedMostBytes);
                // Decoding must succeed and give whole records; a length that is not a multiple of
                // 36 would shift the fields of what follows, so the scan is given up.
                if (got > 0 || length % kPackedRowBytes) {
                    QL_LOG(LogError, kMsgPacked);
                    ok = false;
                    break;
                }
                // The extent values stand in columns 2 to 5 and are read before a row without
                // packed records is skipped, so that such a row still adds to the extent.
                for (int k = 0; gatherExtent && k < 4; ++k) {
                    double v = 0;
                    SQLLEN indicator = 0;
                    if (!QlSqlOk(SQLGetData(h, static_cast<SQLUSMALLINT>(k + 2), SQL_C_DOUBLE, &v, 0, &indicator)))
                        cursor.CheckError(__FILE__, "GetAllNodeItems", __LINE__);
                    if (indicator != SQL_NULL_DATA)
                        gather(k, v);
                }
                if (got < 0)
                    continue;
                // In each 36 bytes the identifier is at 0, west at 4, north at 12, east at 20 and
                // south at 28, all with the high byte first. A length of 72 yields two records.
                for (const unsigned char* r = bytes.data(); r < bytes.data() + length; r += kPackedRowBytes)
                    add(int32_t(BigEndian32(r)), BigEndianDouble(r + 4), BigEndianDouble(r + 12),
                        BigEndianDouble(r + 20), BigEndianDouble(r + 28));
            }
        } else {
            cursor.Prepare(("Select VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS From " + table).c_str());
            std::vector<int32_t> ids(kScanBatch);
            std::vector<double> w(kScanBatch), n(kScanBatch), e(kScanBatch), s(kScanBatch);
            // One block of 1024 indicators a column, laid end to end: those of VnSdriE, the fourth
            // column, begin at 3072.
            std::vector<QlSqlLen> indicators(5 * size_t(kScanBatch));
            std::vector<unsigned short> status(kScanBatch);
            QlSqlULen fetched = 0;
            // The rowset size is set before the columns are bound and the statement runs, because
            // each Fetch then fills whole arrays.
            cursor.InitRowset(kScanBatch, &fetched, status.data());
            cursor.ReadInBlocks(8 * kScanBatch);
            cursor.DefineByPos(1, ids.data(), 4, &indicators[0], 4);
            double* columns[4] = {w.data(), n.data(), e.data(), s.data()};
            for (unsigned short k = 0; k < 4; ++k)
                cursor.DefineByPos(static_cast<unsigned short>(k + 2), columns[k], 8,
                                   &indicators[size_t(k + 1) * kScanBatch], 7);
            cursor.Execute();
            while (cursor.Fetch() != SQL_NO_DATA) {
                // The last rowset is usually shorter, so only the rows reported as fetched are
                // valid; the rest of the arrays holds older values.
                for (QlSqlULen i = 0; i < fetched; ++i) {
                    if (indicators[i] != SQL_NULL_DATA)
                        add(ids[i], w[i], n[i], e[i], s[i]);
                }
            }
        }
    } catch (QlODBCException* ex) {
        LogState(kMsgScan, ex);
        delete ex;
        ok = false;
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, kMsgBuildMemory);
        ok = false;
    }
    cursor.Close();
    if (!ok) {
        alone.reset();
        if (gatherExtent)
            d.ComputeBounds();
        return false;
    }
    QlRect2D gathered;
    gathered.SetEmpty();
    // With any column lacking a value, the extent stays empty.
    if (extentSeen[0] && extentSeen[1] && extentSeen[2] && extentSeen[3])
        gathered.SetRect(extent[0], extent[1], extent[2], extent[3]);
    // Inside the build's transaction: stored again below where it ends
    // without its commit.
    if (gatherExtent)
        d.StoreColumnBounds(gathered);
    // Must come before the job starts, as the job converts all records to the grid of this bound.
    tree.SetBound(TreeExtent(d.GetBoundsDirectly()));
    // Noted now, because the job empties the vector while this thread still needs the answer.
    const bool any = !records.empty();
    // From here on the records are the job's alone.
    const bool aside = alone != nullptr;
    // As the last of these locals to be made, it is the first to be destroyed: each return below
    // waits for the job before the connection is released.
    SideJob job(meanwhile ? std::function<void()>([&meanwhile, aside] { meanwhile(aside); }) : std::function<void()>());
    // The planner learns that few records lie outside the tree: without it
    // the first queries after a build may read the whole table. After the
    // rewrite, in its transaction, from the small sample that serves a
    // column of one value (where the server sets one for a transaction).
    const std::string analyze = c->GetDialect().Analyze(table, "VnKey");
    bool marked = false;
    if (alone) {
        // Rewrite, sample size, analysis and commit run in this order, and the first failure skips
        // the rest. The marks count as made only when the commit succeeded.
        const std::string sample = c->GetDialect().StatisticsTargetForTransaction(kMarkSample);
        marked = (!any || RunQuietly(c, rewrite)) && (sample.empty() || RunQuietly(c, sample)) &&
                 RunQuietly(c, analyze) && alone->Commit();
        alone.reset();
        if (!marked && gatherExtent)
            d.StoreColumnBounds(gathered);
    }
    Params none;
    // The records read, not those added since.
    Params marks = {PInt(-2), PInt(largest)};
    // Reached when the rewrite was not possible or did not succeed. Rows already at -2 are left
    // out, so they are not written again for nothing.
    if (!marked && any &&
        !Run(c, "Update " + table + " Set VnKey=? where VnKey <> -2 and VnID <= ?", marks, kMsgScan))
        return false;
    // The query reads the records outside the tree by VnKey: an index on it
    // spares a scan of the table while they are few.
    const std::string index = "vn_key_" + table;
    Params names = {PText(table), PText(index)};
    std::vector<Cell> row;
    if (QueryRow(c, c->GetDialect().IndexExists(), names, row, kMsgScan) == 1 && row[0].value < 1)
        Run(c, c->GetDialect().CreateIndex(index, table, "VnKey"), none, kMsgScan);
    // The analysis belongs to the rewrite's transaction; it is run here when that did not go
    // through.
    if (!marked)
        Run(c, analyze, none, kMsgScan);
    return true;
}

// ---- Upkeep ---------------------------------------------------------------------------

unsigned char QlODBCSpatialIndex::UpdateRTreeItem(int record, int mode, const QlRect2D& oldBounds,
                                                  const QlRect2D& newBounds)
{
    QlODBCDatasetVector& d = *m_pDataset;
    // Deletions and moves look up leaves through the tree in memory, so it has to be loaded.
    if (!d.m_pRTree) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    // Mode 1 adds a record, 8 changes its bounds and 16 deletes it, while 0 changes nothing. A
    // deletion returns before the level is raised, since it puts no record outside the tree.
    switch (mode) {
    case 0: return true;
    case 16: UpdateRTreeItemDel(record, oldBounds); return true;
    case 1: UpdateRTreeItemAdd(record, newBounds); break;
    case 8: UpdateRTreeItemSetGeo(record, oldBounds, newBounds); break;
    default: return false;
    }
    // Written once after a build, then skipped, so a run of edits does not update the register for
    // each record.
    if (d.GetIndexLevel() != 5) {
        d.SetIndexLevel(5);
        Params p = {PInt(5), PInt(d.GetID())};
        Run(d.GetConnection(), "Update VnRegister set VnIndexLevel = ? where VnDatasetID = ?", p, kMsgKey);
    }
    return true;
}

// The stored tree is not touched: the record only gets a key above -2, and the query reads it by
// that key straight from the table.
unsigned char QlODBCSpatialIndex::UpdateRTreeItemAdd(int record, const QlRect2D& newBounds)
{
    QlODBCDatasetVector& d = *m_pDataset;
    Params p = {PInt(MovedRecordKey(d.GetIndexBounds(), newBounds)), PInt(record)};
    return Run(d.GetConnection(), "Update " + Name(d.GetTableName()) + " Set VnKey=? Where VnID=?", p, kMsgKey);
}

unsigned char QlODBCSpatialIndex::UpdateRTreeItemDel(int record, const QlRect2D& oldBounds)
{
    QlODBCDatasetVector& d = *m_pDataset;
    QlArray<int> leaves;
    // The entry can only be in a leaf found for the old bounds, so the caller must pass the
    // rectangle the record was indexed with.
    d.m_pRTree->QueryContainedByLeafID(oldBounds, leaves);
    for (int i = 0; i < leaves.GetSize(); ++i) {
        QlDBRTreeNodeItems items;
        if (!ReadLeaf(leaves[i], items))
            continue;
        for (int k = 0; k < items.m_items.GetSize(); ++k)
            if (items.m_items[k].m_nID == record) {
                // At most one entry a leaf is removed and only a changed leaf is written back. The
                // search goes on through the other leaves.
                items.m_items.RemoveAt(k, 1);
                WriteLeaf(leaves[i], items);
                break;
            }
    }
    return true;
}

unsigned char QlODBCSpatialIndex::UpdateRTreeItemSetGeo(int record, const QlRect2D& oldBounds,
                                                        const QlRect2D& newBounds)
{
    QlODBCDatasetVector& d = *m_pDataset;
    Params id = {PInt(record)};
    std::vector<Cell> row;
    const int got = QueryRow(d.GetConnection(), "Select VnKey from " + Name(d.GetTableName()) + " where VnID=?", id,
                             row, kMsgKey);
    if (got < 0)
        return false;
    // A record whose row is not found is treated like one the stored tree holds.
    const int key = got == 1 ? static_cast<int>(row[0].value) : -2;
    QlArray<int> before, after;
    d.m_pRTree->QueryContainedByLeafID(oldBounds, before);
    d.m_pRTree->QueryContainedByLeafID(newBounds, after);
    // The leaf that holds the record's entry: the record stays in it when
    // that leaf also contains the new bounds.
    bool stays = false;
    for (int i = 0; i < before.GetSize(); ++i) {
        QlDBRTreeNodeItems items;
        if (!ReadLeaf(before[i], items))
            continue;
        for (int k = 0; k < items.m_items.GetSize(); ++k) {
            if (items.m_items[k].m_nID != record)
                continue;
            // The entry may stay only if the tree is in charge of the record and the same leaf
            // also contains the new bounds. It is then overwritten in place.
            const bool inside = key == -2 && std::find(after.begin(), after.end(), before[i]) != after.end();
            if (inside) {
                const QlRectUInt r = d.m_pRTree->ToSpace(newBounds);
                items.m_items[k] = QlDBRTreeNodeItem(record, r);
                stays = true;
            } else {
                // An entry left behind would make the query find the record twice: here by its old
                // bounds, and in the table by its key.
                items.m_items.RemoveAt(k, 1);
            }
            WriteLeaf(before[i], items);
            break;
        }
        if (stays)
            break;
    }
    // No leaf kept the record, so it gets a key and is read from the table from now on.
    if (!stays)
        return UpdateRTreeItemAdd(record, newBounds);
    return false;
}

// ---- The query ----------------------------------------------------------------------

unsigned char QlODBCSpatialIndex::RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                                    QlArray<int>& outside, SpatialQueryOption option, double)
{
    // Finds the records whose rectangles meet the geometry. It reads the leaves the tree names and
    // the records outside the tree, sorts them into certain and possible ones and, if asked, lists
    // all others as outside.
    if (!m_pDataset || !geometry || m_pDataset->GetInfo()->GetIndexType() != IndexRTree) {
        QL_LOG(LogError, kMsgQueryKind);
        return false;
    }
    QlODBCDatasetVector& d = *m_pDataset;
    if (!d.IsOpen() && !d.Open()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return false;
    }
    QlDBRTree* tree = d.m_pRTree;
    if (!tree) {
        QL_LOG(LogError, kMsgQueryKind);
        return false;
    }
    const CellTester tester(geometry);
    if (!tester.IsValid()) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    QlODBCConnection* c = d.GetConnection();
    ConnectionHold hold(c);
    if (!hold.Held()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return false;
    }

    // The leaves that meet the query's bounds.
    QlRectUInt converted;
    QlArray<int> contained, partial;
    tree->Query(tester.Bounds(), converted, contained, partial);
    // Leaves wholly within the query bounds are read and tested entry by entry like the partial
    // ones, since the geometry may be smaller than its bounds.
    std::vector<int> leaves(contained.begin(), contained.end());
    leaves.insert(leaves.end(), partial.begin(), partial.end());

    // The results are gathered here first, and the caller's arrays are filled only after all
    // statements succeeded.
    QlArray<int> certainLeaf, certainMoved, examined;
    QlMaybeItems groups;
    bool ok = true;
    const QlRect2D extent = tree->GetBound();
    // One step of the 32 bit grid along the longer side, used for both axes: a side of 4294967.295
    // gives a step of 0.001.
    const double step = std::max(extent.Width(), extent.Height()) / 4294967295.0;
    if (leaves.empty())
        QL_LOG(LogInfo, kMsgNoLeaf);
    // The leaves in groups of one statement each; the first statement also
    // reads the records the stored tree does not hold (keyed ones and those
    // the key grid could not place, VnKey 0, so that none is left out): a
    // row with bounds is such a record, one without a leaf.
    const std::string leafTable = Name(d.GetIndexTableName());
    const std::string moved = "Select VnID,0,VnSdriW,VnSdriN,VnSdriE,VnSdriS,NULL From " + Name(d.GetTableName()) +
                              " Where VnKey > -2";
    bool movedRead = IsPointType(d.GetType());
    // Runs at least once while the records outside the tree are unread, even without a leaf. With
    // 600 leaves it runs three times, and only the first statement carries the extra part.
    for (size_t first = 0; ok && (first < leaves.size() || !movedRead);) {
        const size_t count = std::min<size_t>(kLeavesPerStatement, leaves.size() - first);
        std::string sql;
        Params keys;
        if (count > 0) {
            // Both halves of the union give seven columns in the same order: identifier, size,
            // four bounds and data. The nulls fill what a half does not have.
            sql = "Select ID,DataSize,NULL,NULL,NULL,NULL,IDXData from " + leafTable + " where ID in (";
            for (size_t k = 0; k < count; ++k) {
                sql += k ? ",?" : "?";
                keys.push_back(PInt(leaves[first + k]));
            }
            sql += ")";
        }
        first += count;
        if (!movedRead) {
            sql += (sql.empty() ? "" : " union all ") + moved;
            movedRead = true;
        }
        QlODBCCursor cursor(c);
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            ok = false;
            break;
        }
        try {
            // Run directly: a prepared statement costs the server a round
            // trip to prepare and one to free.
            BindAll(cursor, keys);
            cursor.DirectExecute(sql.c_str());
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            std::vector<unsigned char> bytes;
            QlDBRTreeNodeItems items;
            while (cursor.Fetch() != SQL_NO_DATA) {
                SQLINTEGER id = 0, stored = 0;
                double bounds[4] = {0, 0, 0, 0};
                SQLLEN indicators[6] = {0, 0, 0, 0, 0, 0};
                if (!QlSqlOk(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, &indicators[0])) ||
                    !QlSqlOk(SQLGetData(h, 2, SQL_C_SLONG, &stored, 0, &indicators[1])))
                    cursor.CheckError(__FILE__, "RTreeSpatialQuery", __LINE__);
                for (SQLUSMALLINT k = 0; k < 4; ++k)
                    if (!QlSqlOk(SQLGetData(h, SQLUSMALLINT(k + 3), SQL_C_DOUBLE, &bounds[k], 0, &indicators[k + 2])))
                        cursor.CheckError(__FILE__, "RTreeSpatialQuery", __LINE__);
                // Bounds are present only in rows of the record table. There the identifier names
                // a record, whereas in the other rows it names a leaf.
                if (indicators[2] != SQL_NULL_DATA) {
                    const int outcome = tester.Test(QlRect2D(bounds[0], bounds[1], bounds[2], bounds[3]));
                    // Outcome 3 is a certain hit and 0 a miss; anything between is left for the
                    // caller to decide and goes into a group of its own.
                    if (outcome == 3) {
                        certainMoved.Add(id);
                        examined.Add(id);
                    } else if (outcome != 0) {
                        QlArray<int> one;
                        one.Add(id);
                        groups.Add(QlMaybeItem(nullptr, one));
                        examined.Add(id);
                    }
                    continue;
                }
                // Uses twice the longest record as measured when the trunk was loaded, and never
                // less than 256 bytes.
                const bool present = ReadBinary(cursor, 7, bytes, size_t(std::max(d.m_nLeafBufferSize, 256)));
                if (!present || indicators[1] == SQL_NULL_DATA ||
                    !ReadLeafRecord(id, stored, bytes.data(), static_cast<long long>(bytes.size()), items)) {
                    QL_LOG(LogError, kMsgLeafRow);
                    continue;
                }
                QlRectUInt leafRect;
                if (!tree->GetLeafBounds(id, leafRect))
                    QL_LOG(LogError, kMsgLeafBounds);
                QlArray<int> candidates;
                for (const QlDBRTreeNodeItem& item : items.m_items) {
                    // The rectangle is slightly larger than the record's, so rounding to the grid
                    // cannot make the test miss it.
                    const int outcome = tester.Test(ToMap(extent, step, item.GetBound()));
                    if (outcome == 3) {
                        certainLeaf.Add(item.m_nID);
                        examined.Add(item.m_nID);
                    } else if (outcome != 0) {
                        candidates.Add(item.m_nID);
                        examined.Add(item.m_nID);
                    }
                }
                groups.Add(QlMaybeItem(nullptr, candidates));
            }
        } catch (QlODBCException* e) {
            LogState(count > 0 ? kMsgLeafRow : kMsgMoved, e);
            delete e;
            ok = false;
        }
        cursor.Close();
    }
    if (!ok)
        return false;

    for (int i = 0; i < groups.GetSize(); ++i)
        maybeItems.Add(groups[i]);
    const int o = static_cast<int>(option);
    // The odd options ask for the certain hits. The possible ones were handed over above, whatever
    // the option.
    if (o == 1 || o == 3 || o == 5 || o == 7) {
        ids.Append(certainLeaf);
        ids.Append(certainMoved);
    }
    // Options 4 to 7 ask for the records outside. These are all except the examined ones, that is,
    // neither certain nor possible hits.
    if (o == 4 || o == 5 || o == 6 || o == 7) {
        const std::string table = Name(d.GetTableName());
        std::string sql = "Select VnID From " + table;
        // Made before the cursor, so the cursor is destroyed first and no statement is still
        // reading the table when it goes.
        IntTempTable temporary(c, "VnTempTable", {"VnTempID"});
        QlODBCCursor cursor(c);
        try {
            if (examined.GetSize() == 0) {
                // Nothing met the query: every record lies outside.
                QL_LOG(LogInfo, kMsgNothingExamined);
            } else {
                temporary.Fill({examined.GetData()}, examined.GetSize());
                // The identifiers go through a table and not through markers, as their number has
                // no fixed limit.
                sql += " Where VnID not in (Select VnTempID From " + temporary.Name() + ")";
            }
            if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            cursor.Prepare(sql.c_str());
            FetchIds(cursor, d.GetOnceFetchCount(), outside);
        } catch (QlODBCException* e) {
            LogState(kMsgOuter, e);
            delete e;
            ok = false;
        }
        cursor.Close();
    }
    // After a failure the caller gets empty arrays, so a partial answer cannot pass for a full
    // one. Whatever the arrays held before the call is removed as well.
    if (!ok) {
        ids.RemoveAll();
        outside.RemoveAll();
        maybeItems.RemoveAll();
    }
    return ok;
}

}  // namespace Qel

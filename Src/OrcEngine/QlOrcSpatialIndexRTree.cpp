// QlOrcSpatialIndex: the R-tree kept in the dataset's index table: leaves
// read and written, the build, and the upkeep of single records.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlFileStream.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlProgress.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcServerIndex.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgTitle = 11025;
const int kMsgNotOpened = 24180;
const int kMsgLeafSize = 24335;
const int kMsgNoTree = 24337;
const int kMsgBadAction = 24338;
const int kMsgLeafRefused = 24339;
const int kMsgBuildFailed = 24341;

// The one error code on which LoadRTreeLeaf tries again with a larger buffer; any other code ends
// the read.
const unsigned int kTruncated = 1406;

// Receive buffers of a leaf: leaf 1's fixed size, the least one tried, the
// largest one, and the reads a value may take.
const long long kFirstLeafBuffer = 1258496;
const long long kLeastLeafBuffer = 4096;
// Kept below the largest int so that the size plus the 4-byte length prefix still fits the int
// passed to the cursor.
const long long kMostLeafBuffer = 0x7FFFFFFFLL - 8;
const int kLeafReadTries = 8;
// The receive buffers of one statement of several leaves.
const long long kMostLeavesBuffer = 16LL << 20;
// The stored size is believed up to this many bytes; beyond, doubling goes on.
const long long kMostSizeHint = 1LL << 26;

// Rows of one array fetch of the build.
const int kScanRows = 1024;
// The level of the keys of records outside the leaves.
const short kOutsideKeyLevel = 5;

// The bind is given the address of value, so the variable has to live until the statement has run.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

bool InTrans(const QlOrcDatasetVector& d) { return d.GetDataSource() && d.GetDataSource()->IsTransStarted(); }

unsigned int ErrorCode(const QlException& e) { return e.GetErrorInfo().m_nErrorCode; }

// A list of column names, each optionally followed by ASC or DESC.
bool IsOrderList(const QlString& text)
{
    // The text is joined to the statement as it stands, so whatever goes beyond this grammar is
    // refused. "VnID desc" fits it; an empty text, a trailing comma or a function call does not.
    const char* s = text.Cstr();
    const int n = text.GetLength();
    int i = 0;
    auto blanks = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
    };
    auto word = [&](QlString& out) {
        const int start = i;
        while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$' || s[i] == '#'))
            ++i;
        out = QlString(s + start, i - start);
        return i > start;
    };
    for (;;) {
        blanks();
        QlString name;
        if (!word(name) || !QlOrcDataSource::IsOracleIdentifier(name))
            return false;
        blanks();
        const int before = i;
        QlString direction;
        if (word(direction)) {
            if (direction.CompareNoCase("ASC") != 0 && direction.CompareNoCase("DESC") != 0)
                return false;
            blanks();
        } else {
            i = before;
        }
        if (i == n)
            return true;
        if (s[i] != ',')
            return false;
        ++i;
    }
}

}  // namespace

// The bounds widened by their own width and height on every side, so that a record somewhat beyond
// the tree's bounds still falls within the grid. Bounds of 0 to 100 across and 0 to 50 up become
// -100 to 200 and -50 to 100.
QlRect2D QlOrcSpatialIndex::KeyGrid(const QlRect2D& b)
{
    const double width = b.right - b.left, height = b.top - b.bottom;
    return QlRect2D(b.left - width, b.top + height, b.right + width, b.bottom - height);
}

// ---- Leaves ------------------------------------------------------------------------

int QlOrcSpatialIndex::ReadCacheLeaf(QlStream& file, unsigned long long fileLength, int leafID, QlStream& out)
{
    // A file stream reports the end of the file with the read that takes its
    // last bytes: what counts is whether the bytes came. Each lookup seeks
    // afresh.
    file.SetError(QlStreamOK);
    auto read = [&](unsigned long long at, unsigned char* bytes, unsigned int n) {
        if (at + n > fileLength || !file.SetPosition(static_cast<long long>(at), QlSeekBegin))
            return false;
        file.Load(bytes, n);
        const bool whole = file.GetPosition() == at + n;
        file.SetError(QlStreamOK);
        return whole;
    };
    // The file keeps the low byte first; putting the number together byte by byte gives the same
    // value whatever the host's byte order.
    auto word = [](const unsigned char* b) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    };
    unsigned char head[4];
    if (!read(0, head, 4))
        return -1;
    // The layout as read here: the number of entries in bytes 0 to 3, and from byte 12 a directory
    // with 12 bytes a leaf, holding id, size and offset. The result is 1 for a leaf found, 0 for
    // one not listed and -1 for a file that cannot be read or contradicts itself.
    const uint32_t count = word(head);
    if (count == 0)
        return 0;
    // Computed in 64 bits and held against the file's length before the directory is allocated, so
    // a wild count does not ask for a huge block. With two entries the directory ends at byte 36.
    const unsigned long long directoryEnd = 12 + 12ULL * count;
    if (directoryEnd > fileLength)
        return -1;
    std::vector<unsigned char> directory(static_cast<size_t>(12ULL * count));
    if (!read(12, directory.data(), static_cast<unsigned int>(directory.size())))
        return -1;
    for (uint32_t k = 0; k < count; ++k) {
        const unsigned char* entry = directory.data() + 12 * static_cast<size_t>(k);
        if (static_cast<int32_t>(word(entry)) != leafID)
            continue;
        const uint32_t size = word(entry + 4), offset = word(entry + 8);
        // The leaf's bytes must start after the directory and end within the file. The sum is
        // taken in 64 bits because offset plus size can pass the 32-bit range.
        if (offset < directoryEnd || static_cast<unsigned long long>(offset) + size > fileLength)
            return -1;
        // A listed leaf of size 0 counts as found with nothing written to out, so LoadRTreeLeaf
        // does not turn to the table for it.
        if (size == 0)
            return 1;
        std::vector<unsigned char> bytes(size);
        if (!read(offset, bytes.data(), size))
            return -1;
        out.Save(bytes.data(), size);
        return 1;
    }
    return 0;
}

// Writes the leaf's bytes to out, from the cache file if that is open and lists the leaf, else
// from the index table. Returns 0 on success and the error code otherwise; a null value also gives
// 0 and leaves out empty. The value's size is not known beforehand, so the read starts with a
// likely buffer and is repeated with a larger one after kTruncated.
int QlOrcSpatialIndex::LoadRTreeLeaf(int leafID, QlStream& out)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlFileStream& cache = d->m_IndexCacheFile;
    if (cache.IsOpen()) {
        const int got = ReadCacheLeaf(cache, cache.GetLength(), leafID, out);
        if (got == 1)
            return 0;
        // A directory without the leaf or refuted by the file: the table.
        if (got < 0)
            QL_LOG(LogWarning, kMsgLeafRefused);
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return static_cast<int>(QlOCIConnection::NotConnectedCode);
    QlString sql;
    sql.Format("Select idxData from %s.%s where id=:id", d->GetSchema().Cstr(), d->GetIndexTableName().Cstr());
    // Leaf 1 starts from its own fixed size, and growth it needs in this loop is not recorded in
    // m_nMaxLeafSize. The clamp gives the other leaves a usable buffer even while that maximum is
    // still very small.
    long long size = leafID == 1 ? kFirstLeafBuffer : d->m_nMaxLeafSize;
    size = std::clamp(size, kLeastLeafBuffer, kMostLeafBuffer);
    std::vector<unsigned char> buffer;
    for (int attempt = 1;; ++attempt) {
        // Four bytes more than the value itself, because SQLT_LVB puts the length in front of the
        // data.
        buffer.assign(static_cast<size_t>(size) + 4, 0);
        int32_t id = leafID;
        short idIndicator = 0, indicator = 0;
        unsigned int code = 0;
        QlOCICursor cursor(connection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.BindByPos(1, &id, 4, &idIndicator, SQLT_INT);
            cursor.DefineByPos(1, buffer.data(), static_cast<int>(size + 4), &indicator, SQLT_LVB);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
        } catch (QlException& e) {
            d->CheckError();
            cursor.Close();
            code = ErrorCode(e);
        }
        if (code == 0) {
            if (indicator >= 0) {
                uint32_t length = 0;
                std::memcpy(&length, buffer.data(), 4);
                out.Save(buffer.data() + 4, static_cast<unsigned int>(std::min<long long>(length, size)));
            }
            return 0;
        }
        if (code != kTruncated)
            return static_cast<int>(code);
        if (attempt >= kLeafReadTries || size >= kMostLeafBuffer) {
            QL_LOG(LogError, kMsgLeafRefused);
            return static_cast<int>(code);
        }
        // The stored size says how large the value is (when it is true).
        long long wanted = 2 * size;
        // Asked once, after the first truncation. With 4096 tried and 100000 stored, the next size
        // is 100000; a stored size that is too small still leaves the doubling to 8192. More than
        // 67108864 is counted as that much.
        if (attempt == 1) {
            QlArray<QlOCIBind> binds;
            binds.Add(IntBind(1, id, "id"));
            QlString sizeSql;
            sizeSql.Format("Select DataSize from %s.%s where id=:id", d->GetSchema().Cstr(),
                           d->GetIndexTableName().Cstr());
            const long long stored = connection->ExecStatCount(sizeSql.Cstr(), binds, __FILE__, __LINE__);
            wanted = std::max(wanted, std::min(stored, kMostSizeHint));
        }
        size = std::min(wanted, kMostLeafBuffer);
        // Later reads, single or in batches, then start with a buffer of the size found necessary
        // here and are spared the same repeats.
        if (leafID != 1 && size > d->m_nMaxLeafSize)
            d->m_nMaxLeafSize = static_cast<int32_t>(size);
    }
}

// Fetches several leaves by one statement to save round trips. It reports no failure: a leaf that
// does not arrive is simply absent from out, and ExtractLeafData then reads it through
// ReadQueryLeaf. With the cache file open nothing is fetched, as the single read takes its leaves
// from there.
void QlOrcSpatialIndex::LoadRTreeLeaves(const std::vector<int>& leafIDs,
                                        std::map<int, std::vector<unsigned char>>& out)
{
    QlOrcDatasetVector* d = Target();
    QlOCIConnection* connection = d ? d->GetConnection() : nullptr;
    if (!connection || d->m_IndexCacheFile.IsOpen())
        return;
    const long long size = std::clamp<long long>(d->m_nMaxLeafSize, kLeastLeafBuffer, kMostLeafBuffer);
    // The length prefix and the data of one leaf. With m_nMaxLeafSize at 100000 a slot has 100004
    // bytes, and 167 leaves share a statement.
    const size_t slot = static_cast<size_t>(size) + 4;
    // Leaves too large to share a batch are read one by one by the caller.
    const size_t perStatement = static_cast<size_t>(kMostLeavesBuffer) / slot;
    if (perStatement < 2)
        return;
    for (size_t first = 0; first < leafIDs.size(); first += perStatement) {
        const size_t n = std::min(perStatement, leafIDs.size() - first);
        std::vector<int32_t> ids(leafIDs.begin() + static_cast<std::ptrdiff_t>(first),
                                 leafIDs.begin() + static_cast<std::ptrdiff_t>(first + n));
        std::vector<int32_t> got(n, 0);
        std::vector<short> none(n, 0), gotIndicators(n, 0), indicators(n, 0);
        std::vector<unsigned char> buffer(n * slot, 0);
        QlString sql;
        sql.Format("Select id, idxData from %s.%s where id in (", d->GetSchema().Cstr(), d->GetIndexTableName().Cstr());
        // The placeholders share one name, but they are bound by position, so each takes the id of
        // its own leaf.
        for (size_t i = 0; i < n; ++i)
            sql += i == 0 ? ":id" : ", :id";
        sql += ")";
        QlOCICursor cursor(connection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            for (size_t i = 0; i < n; ++i)
                cursor.BindByPos(static_cast<int>(i) + 1, &ids[i], 4, &none[i], SQLT_INT);
            cursor.DefineByPos(1, got.data(), 4, gotIndicators.data(), SQLT_INT);
            cursor.DefineByPos(2, buffer.data(), static_cast<int>(slot), indicators.data(), SQLT_LVB);
            cursor.Execute(0, __FILE__, __LINE__);
            bool last = false;
            const int rows = cursor.FetchBatch(static_cast<int>(n), 0, last);
            cursor.Close();
            for (int r = 0; r < rows; ++r) {
                if (gotIndicators[static_cast<size_t>(r)] < 0)
                    continue;
                // The entry is made before the null test, so a leaf with a null value is present
                // in out without bytes. The caller then takes it as an empty leaf and does not
                // read it again.
                std::vector<unsigned char>& bytes = out[got[static_cast<size_t>(r)]];
                if (indicators[static_cast<size_t>(r)] < 0)
                    continue;  // a null value: no bytes
                const unsigned char* at = buffer.data() + static_cast<size_t>(r) * slot;
                uint32_t length = 0;
                std::memcpy(&length, at, 4);
                bytes.assign(at + 4, at + 4 + std::min<long long>(length, size));
            }
        } catch (QlException&) {
            // (a value longer than the buffers: each leaf of these on its own)
            cursor.Close();
        } catch (const std::bad_alloc&) {
            cursor.Close();
            return;  // the caller reads the leaves one by one
        }
    }
}

// Settles the leaf on its own: with no transaction open, the write is committed or rolled back
// before the return.
unsigned char QlOrcSpatialIndex::StoreRTreeLeaf(int leafID, QlStream& data) { return StoreLeaf(leafID, data, true); }

// Counts the leaf's rows first and then inserts or updates accordingly. settle asks for the commit
// or rollback to be done here and has effect only while no transaction is open. The data must come
// as a memory stream in good state; a length of 0 is allowed and stores the length prefix alone.
unsigned char QlOrcSpatialIndex::StoreLeaf(int leafID, QlStream& data, bool settle)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    auto* memory = dynamic_cast<QlMemoryStream*>(&data);
    const unsigned long long length = memory ? memory->GetLength() : 0;
    // The upper limit also keeps the length plus its 4-byte prefix within int32_t, which dataSize
    // needs below.
    if (!memory || memory->GetStatus() != QlStreamOK || length > static_cast<unsigned long long>(kMostLeafBuffer) ||
        (length > 0 && !memory->GetData())) {
        QL_LOG(LogError, kMsgLeafRefused);
        return 0;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    const QlString schema = d->GetSchema(), table = d->GetIndexTableName();
    int32_t id = leafID;
    QlArray<QlOCIBind> countBinds;
    countBinds.Add(IntBind(1, id, "ID"));
    QlString sql;
    sql.Format("Select Count(*) from %s.%s where ID=:ID", schema.Cstr(), table.Cstr());
    bool failed = false;
    const unsigned int rows = connection->ExecStatCount(sql.Cstr(), countBinds, __FILE__, __LINE__, &failed);
    if (failed)
        return 0;
    // Raised with the write so that LoadRTreeLeaf starts with a buffer large enough for this leaf.
    if (static_cast<long long>(length) > d->m_nMaxLeafSize)
        d->m_nMaxLeafSize = static_cast<int32_t>(length);
    // The form SQLT_LVB expects: 4 bytes of length, then the data. A leaf of 200 bytes makes 204
    // bytes here, and DataSize is stored as 204 too.
    std::vector<unsigned char> raw(static_cast<size_t>(length) + 4);
    const uint32_t word = static_cast<uint32_t>(length);
    std::memcpy(raw.data(), &word, 4);
    if (length > 0)
        std::memcpy(raw.data() + 4, memory->GetData(), static_cast<size_t>(length));
    int32_t dataSize = static_cast<int32_t>(length + 4);
    short present = 0;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        if (rows == 0) {
            sql.Format("Insert into %s.%s values(:ID,:DataSize,:Data)", schema.Cstr(), table.Cstr());
            cursor.Prepare(sql);
            cursor.BindByPos(1, &id, 4, &present, SQLT_INT);
            cursor.BindByPos(2, &dataSize, 4, &present, SQLT_INT);
            cursor.BindByPos(3, raw.data(), dataSize, &present, SQLT_LVB);
        } else {
            sql.Format("update %s.%s set DataSize=:DataSize,IDXData=:Data where ID=:ID", schema.Cstr(), table.Cstr());
            cursor.Prepare(sql);
            // Binding goes by the place in the statement, so the id comes last here while it comes
            // first in the insert.
            cursor.BindByPos(1, &dataSize, 4, &present, SQLT_INT);
            cursor.BindByPos(2, raw.data(), dataSize, &present, SQLT_LVB);
            cursor.BindByPos(3, &id, 4, &present, SQLT_INT);
        }
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        if (settle && !InTrans(*d))
            connection->TransRollBack();
        return 0;
    }
    if (settle && !InTrans(*d))
        connection->TransCommit();
    return 1;
}

// Serves the upkeep, where a leaf without a row or without bytes reads as an empty leaf, so that a
// first entry can be added to it. A statement that fails for another reason gives false.
bool QlOrcSpatialIndex::ReadLeaf(int leafID, QlDBRTreeNodeItems& items)
{
    items.m_items.RemoveAll();
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 256))
        return false;
    const int code = LoadRTreeLeaf(leafID, stream);
    if (code == static_cast<int>(QlOCICursor::NoDataCode))
        return true;
    if (code != 0 || stream.GetStatus() != QlStreamOK)
        return false;
    const unsigned long long length = stream.GetLength();
    if (length == 0)
        return true;
    QlMemoryStream reader;
    if (!reader.Open(QlStreamLoad, static_cast<unsigned int>(length), stream.GetData()) || !items.Load(reader)) {
        items.m_items.RemoveAll();
        QL_LOG(LogError, kMsgLeafRefused);
    }
    return true;
}

bool QlOrcSpatialIndex::WriteLeaf(int leafID, const QlDBRTreeNodeItems& items)
{
    QlMemoryStream stream;
    // The size asked for is 4 bytes plus 20 an entry, so 10 entries ask for 204.
    if (!stream.Open(QlStreamStore, 4 + 20 * static_cast<unsigned int>(items.GetSize())) || !items.Store(stream))
        return false;
    // The upkeep's leaf joins the caller's edit: neither committed nor
    // rolled back here.
    return StoreLeaf(leafID, stream, false) != 0;
}

// ---- Build ----------------------------------------------------------------------------

unsigned char QlOrcSpatialIndex::GetAllNodeItems(QlDBRTreeNodeItems& items, QlProgress& progress, QlString orderBy)
{
    bool emptied = false;
    return CollectEntries(items, progress, orderBy, emptied);
}

// Works in a fixed order: the rectangles of the records are read into items, then the index table
// is emptied and the keys are reset. The scan has to be complete first, since a failure during it
// leaves the old index in use. emptied tells the caller on which side of that line a failure fell.
unsigned char QlOrcSpatialIndex::CollectEntries(QlDBRTreeNodeItems& items, QlProgress& progress, QlString orderBy,
                                                bool& emptied)
{
    emptied = false;
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    orderBy.TrimLeft();
    orderBy.TrimRight();
    if (!orderBy.IsEmpty() && !IsOrderList(orderBy)) {
        QL_LOG_TEXT(LogError, kMsgBuildFailed, orderBy);
        return 0;
    }
    const QlString schema = d->GetSchema();
    QlString sql;
    sql.Format("Select VnID,VnSDRIW,VNSDRIN,VnSDRIE,VnSDRIS From %s.%s", schema.Cstr(), d->GetTableName().Cstr());
    sql += orderBy.IsEmpty() ? QlString(" order by vngranule desc ") : QlString(" order by ") + orderBy;
    QlDBRTree mapper;
    // The entries become integers relative to these bounds, so the tree has to be created with the
    // same ones; BuildSpatialIndexRTree takes them from GetBoundsDirectly as well.
    mapper.SetBound(d->GetBoundsDirectly());
    const long long total = std::max(0, d->GetObjectCount());
    items.m_items.RemoveAll();

    std::vector<int32_t> ids(kScanRows);
    std::vector<double> values(4 * static_cast<size_t>(kScanRows));
    std::vector<short> indicators(5 * static_cast<size_t>(kScanRows));
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, ids.data(), 4, indicators.data(), SQLT_INT);
        for (int k = 0; k < 4; ++k)
            cursor.DefineByPos(k + 2, &values[static_cast<size_t>(k) * kScanRows], 8,
                               &indicators[static_cast<size_t>(k + 1) * kScanRows], SQLT_FLT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(kScanRows, read, last);
            for (int i = 0; i < got; ++i) {
                if (indicators[static_cast<size_t>(i)] < 0)
                    continue;
                // A null corner goes to ToSpace as NaN. The record still gets an entry; only a
                // null id leaves a row out.
                auto v = [&](int k) {
                    return indicators[static_cast<size_t>(k + 1) * kScanRows + i] < 0
                               ? std::nan("")
                               : values[static_cast<size_t>(k) * kScanRows + i];
                };
                items.m_items.Add(QlDBRTreeNodeItem(ids[static_cast<size_t>(i)],
                                                    mapper.ToSpace(QlRect2D(v(0), v(1), v(2), v(3)))));
            }
            read += got;
            // The scan fills the bar up to 80, so 1024 of 4096 records show 20. The two statements
            // after it take the bar to 90 and 100.
            if (progress.IsShow() && read > 0)
                progress.SetProgressPos(
                    static_cast<int>(std::min(80.0, std::ceil(read * 80.0 / std::max(total, read)))));
        }
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return 0;
    }
    // Emptied (not truncated: a build inside a transaction stays in it).
    const unsigned char commit = InTrans(*d) ? 0 : 1;
    sql.Format("Delete from %s.%s", schema.Cstr(), d->GetIndexTableName().Cstr());
    // Set before the statement runs, so that even a failed delete makes the caller treat the old
    // index as gone.
    emptied = true;
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit))
        return 0;
    if (progress.IsShow())
        progress.SetProgressPos(90);
    // Key -2 marks a record that is not keyed outside the leaves; the scan in RTreeSpatialQuery
    // looks for keys from 0 up. A null key is not matched by <> and stays null, which
    // UpdateRTreeItemSetGeo reads as -2.
    int32_t covered = -2, other = -2;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, covered, "k"));
    binds.Add(IntBind(2, other, "c"));
    sql.Format("Update %s.%s Set VnKey=:k where VnKey <> :c", schema.Cstr(), d->GetTableName().Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, commit))
        return 0;
    if (progress.IsShow())
        progress.SetProgressPos(100);
    return 1;
}

// Changes the memory first and the register row after it: even without a connection the dataset
// ends up with no trunk and IndexNone, and RTreeSpatialQuery then refuses it. dynamic clears
// VnDynamicIndex in the same statement. The update is committed here only outside a transaction.
void QlOrcSpatialIndex::RegisterNoIndex(bool dynamic)
{
    QlOrcDatasetVector& d = *m_pDataset;
    d.FreeTrunk();
    d.GetInfo()->SetIndexType(IndexNone);
    QlOCIConnection* connection = d.GetConnection();
    if (!connection)
        return;
    int32_t kind = IndexNone, id = d.GetID();
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, kind, "t"));
    binds.Add(IntBind(2, id, "d"));
    QlString sql;
    sql.Format(dynamic ? "update %s.VnRegister set VnIndexType = :t, VnDynamicIndex = 0 where VnDatasetID = :d"
                       : "update %s.VnRegister set VnIndexType = :t where VnDatasetID = :d",
               d.GetSchema().Cstr());
    connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans(d) ? 0 : 1);
}

// The checks come before any stored data is changed. CollectEntries then clears the old index,
// Create2 builds the tree, the trunk is stored and the info updated. Once the old index has been
// emptied, a failure registers the dataset as having no index, since there is nothing left to fall
// back on. Tabular and point datasets, and those without an index table, return 1 with no tree
// built.
unsigned char QlOrcSpatialIndex::BuildSpatialIndexRTree(QlSpatialIndexInfo& info)
{
    QlOrcDatasetVector* d = Target();
    if (!d || info.m_nIndexType != IndexRTree)
        return 0;
    const int type = d->GetType();
    if (type == QlDataset::Tabular || d->IsPointDT() || d->GetIndexTableName().IsEmpty())
        return 1;
    if (!d->IsOpen() && !d->Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    if (info.m_nLeafParameter < 1) {
        QL_LOG(LogError, kMsgLeafSize);
        return 0;
    }
    // Checked here as well as in CollectEntries, so that a bad list ends the build before the
    // sub-dataset's index is touched.
    QlString order = info.m_strLabel;
    order.TrimLeft();
    order.TrimRight();
    if (!order.IsEmpty() && !IsOrderList(order)) {
        QL_LOG_TEXT(LogError, kMsgBuildFailed, order);
        return 0;
    }
    if (d->GetSubDatasets().GetSize() > 0) {
        QlSpatialIndexInfo sub(IndexRTree);
        QlSpatialIndex::BuildSpatialIndex(d->GetSubDatasets()[0], sub);
    }
    const QlRect2D bounds = d->GetBoundsDirectly();
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgTitle);
    }
    QlDBRTreeNodeItems items;
    bool emptied = false;
    if (!CollectEntries(items, progress, info.m_strLabel, emptied)) {
        // Before the old index was emptied it stays as it was.
        QL_LOG(LogError, kMsgBuildFailed);
        if (emptied)
            RegisterNoIndex();
        return 0;
    }
    // An existing tree object is emptied and used again, so the pointer in m_pRTree stays the same
    // through a rebuild.
    if (!d->m_pRTree)
        d->m_pRTree = new QlDBRTree;
    else
        d->m_pRTree->Destroy();
    d->m_pRTree->SetVector(d);
    bool built = d->m_pRTree->Create2(&items, bounds, static_cast<unsigned int>(info.m_nLeafParameter)) != 0;
    items.m_items.RemoveAll();
    if (built) {
        QlMemoryStream trunk;
        built = trunk.Open(QlStreamStore, 1024) && d->m_pRTree->Store(trunk) && d->StoreRTreeTrunk(trunk);
    }
    if (built) {
        QlDatasetVectorInfo& record = *d->GetInfo();
        // CollectEntries has cleared the keys outside the leaves, so the level returns to 0 and
        // queries drop their extra scan of the table; AddEntry sets 5 again when a record fits no
        // leaf.
        record.m_nIndexLevel = 0;
        record.m_indexBounds = bounds;
        record.SetIndexType(IndexRTree);
        built = QlOrcCreateServerIndex(d, SaveIndexInfo()) != 0;
    }
    if (!built) {
        QL_LOG(LogError, kMsgBuildFailed);
        RegisterNoIndex();
        return 0;
    }
    return 1;
}

// ---- Upkeep ---------------------------------------------------------------------------

bool QlOrcSpatialIndex::WriteKey(int id, int key)
{
    QlOrcDatasetVector& d = *m_pDataset;
    QlOCIConnection* connection = d.GetConnection();
    if (!connection)
        return false;
    int32_t keyValue = key, idValue = id;
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, keyValue, "KeyV"));
    binds.Add(IntBind(2, idValue, "VNID"));
    QlString sql;
    sql.Format("Update %s.%s Set VnKey=:KeyV Where VnID=:VNID", d.GetSchema().Cstr(), d.GetTableName().Cstr());
    // The last argument of 0 leaves the commit to the caller, so the key stands or falls with the
    // edit it belongs to. The quad-tree index and the R-tree's upkeep both write their keys
    // through here.
    return connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0) != 0;
}

// Action 1 adds by newBounds, 16 removes by oldBounds, 8 needs both, and 0 has nothing to do. An
// unknown action is logged and returns 0, unlike in UpdateQTreeIdx, where it returns 1.
unsigned char QlOrcSpatialIndex::UpdateRTreeItem(int id, int action, const QlRect2D& oldBounds,
                                                 const QlRect2D& newBounds)
{
    if (!m_pDataset || !m_pDataset->m_pRTree) {
        QL_LOG(LogError, kMsgNoTree);
        return 0;
    }
    switch (action) {
    case 0:
        return 1;
    case 1:
        return UpdateRTreeItemAdd(id, newBounds);
    case 8:
        return UpdateRTreeItemSetGeo(id, oldBounds, newBounds);
    case 16:
        return UpdateRTreeItemDel(id, oldBounds);
    default:
        QL_LOG(LogError, kMsgBadAction);
        return 0;
    }
}

unsigned char QlOrcSpatialIndex::UpdateRTreeItemAdd(int id, const QlRect2D& bounds)
{
    bool inLeaf = false;
    return AddEntry(id, bounds, inLeaf);
}

// Puts the record into a leaf whose bounds contain it or, failing that, gives it a grid key in its
// own row. inLeaf says which way was taken, since UpdateRTreeItemSetGeo has to reset an old key in
// the first case only. It is set before the leaf is written, so the return value still decides
// whether the entry was stored.
unsigned char QlOrcSpatialIndex::AddEntry(int id, const QlRect2D& bounds, bool& inLeaf)
{
    inLeaf = false;
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    if (!d->m_pRTree) {
        QL_LOG(LogError, kMsgNoTree);
        return 0;
    }
    QlArray<int> leaves;
    d->m_pRTree->QueryContainedByLeafID(bounds, leaves);
    // The first listed leaf that reads.
    for (int i = 0; i < leaves.GetSize(); ++i) {
        QlDBRTreeNodeItems items;
        if (!ReadLeaf(leaves[i], items))
            continue;
        items.m_items.Add(QlDBRTreeNodeItem(id, d->m_pRTree->ToSpace(bounds)));
        inLeaf = true;
        return WriteLeaf(leaves[i], items);
    }
    QlTLQuadTree grid;
    grid.SetEntireBounds(KeyGrid(d->m_pRTree->GetBound()), kOutsideKeyLevel);
    if (!WriteKey(id, grid.GetKeyByBounds(bounds)))
        return 0;
    // Level 5 is what makes RTreeSpatialQuery look at the keyed records. Only the first such
    // record after a build has to write the register; the later ones find the level already set.
    if (d->GetInfo()->m_nIndexLevel != kOutsideKeyLevel) {
        d->GetInfo()->m_nIndexLevel = kOutsideKeyLevel;
        int32_t level = kOutsideKeyLevel, dataset = d->GetID();
        QlArray<QlOCIBind> binds;
        binds.Add(IntBind(1, level, "l"));
        binds.Add(IntBind(2, dataset, "d"));
        QlString sql;
        sql.Format("Update %s.VnRegister set VnIndexLevel = :l where VndatasetID = :d", d->GetSchema().Cstr());
        d->GetConnection()->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
    }
    return 1;
}

// Visits the leaves that contain the bounds, so these must be the ones the entry was stored under,
// or the leaf that holds it is not looked at. Finding no entry is still a success, as with a
// record keyed outside the leaves.
unsigned char QlOrcSpatialIndex::UpdateRTreeItemDel(int id, const QlRect2D& bounds)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    if (!d->m_pRTree) {
        QL_LOG(LogError, kMsgNoTree);
        return 0;
    }
    QlArray<int> leaves;
    d->m_pRTree->QueryContainedByLeafID(bounds, leaves);
    bool stored = true;
    for (int i = 0; i < leaves.GetSize(); ++i) {
        // A leaf that cannot be read may hold the entry: the removal fails.
        QlDBRTreeNodeItems items;
        if (!ReadLeaf(leaves[i], items))
            return 0;
        for (int k = 0; k < items.m_items.GetSize(); ++k)
            if (items.m_items[k].m_nID == id) {
                items.m_items.RemoveAt(k, 1);
                // WriteLeaf stands before the && so that this leaf is written even when an earlier
                // one has failed.
                stored = WriteLeaf(leaves[i], items) && stored;
                break;
            }
    }
    return stored ? 1 : 0;
}

// Reads the record's key first, to know whether it was kept outside the leaves. With the old
// bounds in leaf 4 and the new ones in 4 and 7, the entry is rewritten in 4. With the new ones
// only in 7, it is taken out of 4 and AddEntry puts it into 7. With the new ones in no leaf,
// AddEntry writes a grid key instead.
unsigned char QlOrcSpatialIndex::UpdateRTreeItemSetGeo(int id, const QlRect2D& oldBounds, const QlRect2D& newBounds)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    if (!d->m_pRTree) {
        QL_LOG(LogError, kMsgNoTree);
        return 0;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    int32_t record = id, key = -2;
    short present = 0, indicator = 0;
    QlString sql;
    sql.Format("Select VnKey from %s.%s where VnID=:VNID", d->GetSchema().Cstr(), d->GetTableName().Cstr());
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &record, 4, &present, SQLT_INT);
        cursor.DefineByPos(1, &key, 4, &indicator, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return 0;
    }
    // A null key counts as -2, so there is no key to reset later.
    if (indicator < 0)
        key = -2;
    QlArray<int> before, after;
    d->m_pRTree->QueryContainedByLeafID(oldBounds, before);
    d->m_pRTree->QueryContainedByLeafID(newBounds, after);
    // The entry stays only in a leaf that contains the new bounds; any
    // other entry of the record in the old leaves goes.
    bool kept = false, stored = true;
    for (int i = 0; i < before.GetSize(); ++i) {
        QlDBRTreeNodeItems items;
        if (!ReadLeaf(before[i], items))
            return 0;
        bool changed = false;
        for (int k = 0; k < items.m_items.GetSize(); ++k) {
            if (items.m_items[k].m_nID != id)
                continue;
            // kept lets one entry survive. A further one in a later leaf is removed even if that
            // leaf contains the new bounds too.
            if (!kept && std::find(after.begin(), after.end(), before[i]) != after.end()) {
                items.m_items[k] = QlDBRTreeNodeItem(id, d->m_pRTree->ToSpace(newBounds));
                kept = true;
            } else {
                items.m_items.RemoveAt(k, 1);
            }
            changed = true;
            break;
        }
        if (changed)
            stored = WriteLeaf(before[i], items) && stored;
    }
    if (!kept) {
        // A record in a leaf again is no longer keyed outside the leaves.
        bool inLeaf = false;
        const unsigned char added = AddEntry(id, newBounds, inLeaf);
        if (added && inLeaf && key != -2)
            return WriteKey(id, -2) && stored;
        return added && stored;
    }
    // The entry was kept in a leaf although the record still has a grid key. The key has to go, or
    // a query would meet the record twice, once in the leaf and once in the scan of keyed records.
    if (key != -2 && !WriteKey(id, -2))
        return 0;
    return stored ? 1 : 0;
}

}  // namespace Qel

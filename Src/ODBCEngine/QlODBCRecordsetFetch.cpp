// QlODBCRecordset: counting, the ID lists of ID and R-tree queries, the
// block fetch with its reloads, the moves and the reading of buffered values.
#include "Base/QlLogFile.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "ODBCEngine/QlODBCIndexTools.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Qel {

using ODBCIndexTools::IDBlock;
using ODBCVectorSql::BigEndian32;
using ODBCVectorSql::BigEndian64;
using ODBCVectorSql::LogState;

namespace {

// The bytes one block may take in each of its two buffers, 20 MiB. LayOut divides it by the bytes
// of a row to get the rows of a block, and GrowGeometrySlots refuses to widen a slot beyond it.
constexpr int kFetchBudget = 20971520;
// Caps the rows of a block with geometry columns and the identifiers read at a time, and stands in
// as the block size where no fetch count or record count gives one.
constexpr int kMaxBlockRows = 8192;
// The rows a kept result hands over for a jump to a position.
constexpr int kJumpRows = 16;
// Texts of no declared bound (or of more than this) get slots of this size.
constexpr int kLongestTextSlot = 8000;
// The slot of a double's text (the longest a server writes is 24 characters).
constexpr int kDoubleTextSlot = 32;
// The bytes of the blocks kept besides the current one.
constexpr long long kKeptBlocksBudget = 67108864;
// The bytes of a result the driver reads whole rather than the server's
// cursor: the cursor's declaration builds the whole result at the server
// before its first row (spilling it to temporary files), where the
// driver's one statement streams it.
std::atomic<long long> g_wholeResultBudget{67108864};

// Taken with calloc because these buffers pass between the current block and the kept ones and are
// released with std::free wherever they end up. No bytes give a null pointer, so a layout without
// geometry has no geometry buffer.
unsigned char* ZeroedBytes(long long bytes)
{
    return bytes > 0 ? static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(bytes))) : nullptr;
}


// Whether a statement can be wrapped as a derived table as it stands: no
// statement separator or comment, which could cut the wrapper off. The
// wrapper is a plain projection of the derived table, which PostgreSQL
// pulls up with its ORDER BY: the rows keep their order.
bool Wrappable(const char* sql)
{
    // This is a plain text search: a semicolon or two dashes inside a quoted literal refuse the
    // statement too. PackedStatement then returns it unpacked, which costs speed but no rows.
    return sql && !std::strchr(sql, ';') && !std::strstr(sql, "--") && !std::strstr(sql, "/*");
}

// The characters of the base64 text of bytes (a multiple of 3) with a line
// break after every 76 digits, as the server writes it, and one more.
int Base64Chars(int bytes)
{
    // 57 bytes make 76 digits, one line break and the extra character: 78. The product is taken in
    // 64 bits and capped one below INT_MAX, so that Stride can still add its terminator.
    const long long digits = static_cast<long long>(bytes) / 3 * 4;
    return static_cast<int>(std::min<long long>(digits + digits / 76 + 1, INT_MAX - 1));
}

}  // namespace

// ---- Result slots ------------------------------------------------------------------------

int QlODBCRecordset::ColumnSlot::Stride() const
{
    // The distance between two rows of a column. A text form needs more than the width of its
    // value: 100 bytes as hex take 201 characters with the terminator, and 18 bytes as base64 take
    // 24 digits, the extra character and the terminator, 26 in all. Bytes and numbers in text form
    // use the width itself.
    switch (text) {
    case AsHex: return 2 * width + 1;
    case AsBase64: return Base64Chars(width) + 1;
    default: return width;
    }
}

bool QlODBCRecordset::ColumnSlot::Whole(QlSqlLen indicator) const
{
    // Tested first because SQL_NO_TOTAL is negative and would pass the comparisons below as a
    // short value. SQL_NULL_DATA does pass them, so a null counts as whole.
    if (indicator == SQL_NO_TOTAL)
        return false;
    // Bytes may fill their slot to the end, while a text loses its last place to the terminator:
    // with a hex stride of 201, 200 characters are whole and 201 are cut.
    return text == AsBytes ? indicator <= width : indicator < Stride();
}

QlSqlLen QlODBCRecordset::ColumnSlot::Bytes(QlSqlLen indicator) const
{
    // Null and unknown lengths go through unchanged, so a caller can still tell them from a size.
    if (indicator <= 0 || text == AsBytes)
        return indicator;
    if (text == AsHex)
        return indicator / 2;
    // The digits without the line breaks (one after each 76), at most 3
    // bytes for 4 of them; a text cut in its slot is longer than the width.
    const QlSqlLen digits = indicator - indicator / 77;
    // A value of 300 bytes comes as 400 digits and 5 line breaks: 405 - 405 / 77 = 400 digits, and
    // 403 / 4 * 3 = 300 bytes. Values of 298 and 299 bytes give 300 as well, since the padding is
    // not looked at; GeometryBytes decodes where the exact length matters.
    const QlSqlLen most = (digits + 3) / 4 * 3;
    return Whole(indicator) ? most : std::max<QlSqlLen>(most, static_cast<QlSqlLen>(width) + 1);
}

// ---- Counting and ID lists ---------------------------------------------------------------

void QlODBCRecordset::FetchIDColumn(QlODBCCursor& cursor, int rows, QlArray<int>& ids)
{
    IDBlock block(rows);
    block.Run(cursor, ids);
}

int QlODBCRecordset::StatisticRecordCount(const QlString& sql)
{
    // The statement is counted as a derived table, so its markers stay in place and take the same
    // binds. A failure answers -1, which keeps it apart from an empty result.
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29632);
        return -1;
    }
    QlArray<QlODBCBind> binds = m_aryParamBinds;
    // Starts as true, so a call that returns without setting it counts as failed.
    bool failed = true;
    const QlString count = QlString("Select Count(1) as CountSize from (") + sql + ") a ";
    const unsigned int rows = c->ExecStatCount(count.Cstr(), binds, __FILE__, &failed);
    return failed ? -1 : static_cast<int>(rows);
}

bool QlODBCRecordset::GetIDsByFieldQuery(int* values, int count, QlString& field)
{
    // The field's name must be one of the dataset's; VnID is always.
    QlString column("VnID");
    // The name goes into the statement as text, not as a marker. So it has to be found among the
    // dataset's fields first, and the spelling used is the dataset's own, not the caller's.
    if (field.CompareNoCase("VnID") != 0) {
        QlFieldInfo info;
        if (!m_pDataset->GetFieldInfo(field, info)) {
            QL_LOG_TEXT(LogError, -100, "未找到字段");
            return false;
        }
        column = info.m_strName;
    }
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29995);
        return false;
    }
    // The records that exist (in the version's view where there is one),
    // each once: identifiers given twice or of no record are not counted.
    // Identifiers go as one list where the server reads one, else a block
    // of markers at a time.
    const std::string list = column.CompareNoCase("VnID") == 0 ? c->GetDialect().IntegerListCondition("VnID") : "";
    // With a list the one statement covers all the values. Otherwise k is the number of markers,
    // and the loop below runs the same statement once for each k values.
    const int k = list.empty() ? std::min(m_nIDsPerFetch, count) : count;
    QlString sql;
    sql.Format("Select VnID from %s where ", m_pDataset->GetTableName().Cstr());
    if (list.empty()) {
        sql += column + " in ( ";
        for (int i = 0; i < k; ++i)
            sql += i == 0 ? "?" : ",?";
        sql += ")";
    } else {
        sql += list.c_str();
    }
    sql = ReplaceTNameByVName(sql);
    // The markers are bound by address and read when the statement runs, so these values, like
    // listText below, must outlive each Run.
    std::vector<int32_t> params(static_cast<size_t>(list.empty() ? k : 0));
    const std::string listText = list.empty() ? std::string() : QlODBCDialect::IntegerListText(values, count);
    QlArray<int> found;
    bool ok = true;
    IDBlock block(std::min(k, kMaxBlockRows));
    try {
        cursor.Prepare(sql);
        if (!list.empty()) {
            cursor.BindByPos(1, const_cast<char*>(listText.c_str()), static_cast<int>(listText.size() + 1), nullptr, 10);
            block.Run(cursor, found);
        }
        for (int first = 0; list.empty() && first < count; first += k) {
            // Markers beyond the last values repeat one of them.
            const int n = std::min(k, count - first);
            // With 250 values and 100 markers the third pass starts at 200 and has 50 values left;
            // markers 50 to 99 repeat values[200]. A repeated value in the list selects nothing
            // more, and the statement keeps its count of markers.
            for (int i = 0; i < k; ++i)
                params[static_cast<size_t>(i)] = values[first + (i < n ? i : 0)];
            for (int i = 0; i < k; ++i)
                cursor.BindByPos(static_cast<unsigned short>(i + 1), &params[static_cast<size_t>(i)], 4, nullptr, 4);
            block.Run(cursor, found);
            cursor.FreeStmt();
        }
    } catch (QlODBCException* e) {
        LogState(29995, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    // Duplicates are dropped while the order of first appearance stays. lower_bound gives equal
    // identifiers one place, whose flag is shared: 7, 3, 7 sorts to 3, 7, 7, both sevens land at
    // place 1, and the result is 7, 3. Identifiers read before an error are added as well, though
    // the method then returns false.
    QlArray<int> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> taken(static_cast<size_t>(sorted.GetSize()), false);
    for (int id : found) {
        const size_t at = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
        if (!taken[at]) {
            taken[at] = true;
            m_aryIDs.Add(id);
        }
    }
    // The count covers the whole list, including identifiers that were in m_aryIDs before this
    // call; those are not compared with the new ones.
    m_nRecordCount = m_aryIDs.GetSize();
    return ok;
}

bool QlODBCRecordset::GetNonRTreeIDs(QlRect2D bounds, QlArray<int>& ids)
{
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 29213);
        return false;
    }
    const std::string sql = std::string("Select VnID from ") + m_pDataset->GetTableName().Cstr() +
                            " where VnKey>=-1 and  (VnSDRIW <=? AND VnSDRIN >=? AND VnSDRIE >=? AND VnSDRIS <=?)";
    // The order is that of the markers: right, bottom, left, top. The comparisons include
    // equality, so a record that only touches the rectangle's edge is found too.
    double values[4] = {bounds.right, bounds.bottom, bounds.left, bounds.top};
    QlArray<QlODBCBind> binds;
    for (int i = 0; i < 4; ++i)
        binds.Add(QlODBCBind(static_cast<short>(i + 1), 7, 8, QlString(), &values[i], nullptr));
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29213);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql.c_str());
        cursor.Bind(binds);
        // Few records lie outside the tree: blocks of a few rowsets' size.
        IDBlock block(1024);
        block.Run(cursor, ids);
    } catch (QlODBCException* e) {
        LogState(29213, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

bool QlODBCRecordset::RefineVersionTabIDs(QlRect2D bounds, QlArray<int>& ids)
{
    QlODBCConnection* c = GetConnection();
    QlDataSource* source = m_pDataset ? m_pDataset->GetDataSource() : nullptr;
    if (!c || !source) {
        QL_LOG(LogError, 30004);
        return false;
    }
    // Turns a list read from the main table into that of the current data version: the version's
    // deleted identifiers are taken out first, then its added ones of the rectangle are appended.
    // In this order an identifier found in both tables ends up in the list. An error in the second
    // part leaves the list with the deletions already made.
    const int version = source->GetDataversionID();
    QlODBCCursor cursor(c);
    bool ok = true;
    try {
        // The version's deleted records leave the list, whatever the cursor.
        QlArray<int> deleted;
        // A failed open leaves through the same catch block as a driver error, so there is one way
        // out that closes the cursor and answers false. Deleting the null pointer does nothing.
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw static_cast<QlODBCException*>(nullptr);
        std::string sql = std::string("Select VnID from ") + m_pDataset->GetDVDTabName().Cstr() +
                          " where VnVersionID = ?";
        // Bound by address in both statements, as exactly four bytes, so it stays in scope until
        // the second one has run.
        int32_t v = version;
        cursor.Prepare(sql.c_str());
        cursor.BindByPos(1, &v, 4, nullptr, 4);
        IDBlock deletedBlock(1000);
        deletedBlock.Run(cursor, deleted);
        cursor.Close();
        for (int d : deleted) {
            // Removes the first match alone, which relies on the list holding an identifier once;
            // the others keep their order. The time grows with the product of both list lengths.
            for (int i = 0; i < ids.GetSize(); ++i) {
                if (ids[i] == d) {
                    ids.RemoveAt(i);
                    break;
                }
            }
        }
        // Its added records of the rectangle join it.
        double values[4] = {bounds.right, bounds.bottom, bounds.left, bounds.top};
        sql = std::string("Select VnID from ") + m_pDataset->GetDVATabName().Cstr() +
              "  where (VnSDRIW <=? AND VnSDRIN >=? AND VnSDRIE >=? AND VnSDRIS <=?) and (VnVersionID=?)";
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw static_cast<QlODBCException*>(nullptr);
        cursor.Prepare(sql.c_str());
        for (int i = 0; i < 4; ++i)
            cursor.BindByPos(static_cast<unsigned short>(i + 1), &values[i], 8, nullptr, 7);
        cursor.BindByPos(5, &v, 4, nullptr, 4);
        QlArray<int> added;
        IDBlock addedBlock(1000);
        addedBlock.Run(cursor, added);
        ids.Append(added);
    } catch (QlODBCException* e) {
        LogState(30004, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

bool QlODBCRecordset::EnhanceIDs(QlString& filter, QlArray<int>& ids)
{
    // Nothing to narrow: an empty list stays empty and an empty filter keeps each identifier,
    // without a query.
    if (ids.GetSize() == 0 || filter.IsEmpty())
        return true;
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 30120);
        ids.RemoveAll();
        return false;
    }
    // The filter runs over the whole table or view, not just the given identifiers; the two lists
    // are intersected here afterwards.
    const QlString sql = ReplaceTNameByVName(QlString("Select VnID from ") + m_pDataset->GetTableName() + " where " + filter);
    QlArray<int> selected;
    bool ok = true;
    try {
        cursor.Prepare(sql);
        IDBlock block(256);
        block.Run(cursor, selected);
    } catch (QlODBCException* e) {
        LogState(30120, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    // The list never stays unfiltered: an error empties it and answers false, a filter that
    // selects nothing empties it and answers true.
    if (!ok || selected.GetSize() == 0) {
        ids.RemoveAll();
        return ok;
    }
    // The shorter list walked in its order, looked up in the other sorted.
    const bool walkIDs = ids.GetSize() <= selected.GetSize();
    QlArray<int> walked = walkIDs ? ids : selected;
    QlArray<int> sorted = walkIDs ? selected : ids;
    std::sort(sorted.begin(), sorted.end());
    ids.RemoveAll();
    for (int id : walked)
        if (std::binary_search(sorted.begin(), sorted.end(), id))
            ids.Add(id);
    return true;
}

bool QlODBCRecordset::GetIDsByQueryDef(QlArray<int>& ids, QlQueryDef queryDef)
{
    // queryDef is a copy, so the changes made to it below do not reach the caller. The given list
    // is emptied first and holds nothing when the query type is refused.
    ids.RemoveAll();
    if (!m_pDataset) {
        QL_LOG(LogError, 29634);
        return false;
    }
    if (queryDef.m_nQueryType == QlQueryDef::IDs) {
        // Identifiers given by the caller are taken as they are, without asking whether such
        // records exist.
        ids.Append(queryDef.m_ids);
        return true;
    }
    if (queryDef.m_nQueryType != QlQueryDef::General && queryDef.m_nQueryType != QlQueryDef::Bounds) {
        QL_LOG(LogWarning, 24379);
        return false;
    }
    // The statements are built on a recordset of their own, whose select
    // list is the identifier alone; this one keeps its query and binds.
    QlODBCRecordset scratch;
    scratch.m_pDataset = m_pDataset;
    queryDef.m_fields.RemoveAll();
    queryDef.m_fields.Add(m_pDataset->GetTableName() + ".VnID");
    queryDef.m_nOptions = QlQueryDef::Attribute;
    queryDef.m_linkItems.RemoveAll();
    scratch.m_queryDef = queryDef;
    scratch.InitFields();
    QlString sql;
    if (queryDef.m_nQueryType == QlQueryDef::Bounds) {
        QlRect2D d = m_pDataset->GetBounds();
        d.Normalize();
        QlRect2D q = queryDef.m_bounds;
        q.Normalize();
        // Infinite or undefined coordinates are turned away before the rectangle is intersected or
        // used in a statement.
        if (!std::isfinite(q.left) || !std::isfinite(q.top) || !std::isfinite(q.right) || !std::isfinite(q.bottom)) {
            QL_LOG(LogError, 30145);
            return false;
        }
        const bool meets = q.IntersectRect(d);
        const int indexType = m_pDataset->GetInfo()->GetIndexType();
        // The index is asked only for a window that meets the dataset and differs from its bounds.
        // A window equal to the bounds gains nothing from it and goes through the plain bounds
        // statement.
        if (indexType == IndexRTree && meets && !(queryDef.m_bounds == d)) {
            if (!scratch.GetRTreeWindowIDs(q, ids)) {
                QL_LOG(LogError, 29634);
                return false;
            }
            if (!scratch.EnhanceIDs(queryDef.m_strFilter, ids)) {
                QL_LOG(LogError, 29634);
                return false;
            }
            return true;
        }
        sql = indexType == IndexDynamicGrid && !(queryDef.m_bounds == d) ? scratch.BuildDynamicSQL(q)
                                                                         : scratch.BuildBoundsSQL(q);
    } else {
        sql = scratch.BuildGeneralSQL();
    }
    // The sort text is appended as it stands behind a space, so it has to bring its own keywords.
    if (!queryDef.m_strSort.IsEmpty())
        sql += QlString(" ") + queryDef.m_strSort;
    QlODBCConnection* c = GetConnection();
    QlODBCCursor cursor(c);
    if (!c || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 29634);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql);
        // The binds belong to the statement scratch has built, not to this recordset's query.
        // scratch lives to the end of the method, past the execution that reads them.
        cursor.Bind(scratch.m_aryParamBinds);
        IDBlock block(kMaxBlockRows);
        block.Run(cursor, ids);
    } catch (QlODBCException* e) {
        LogState(29634, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// ---- Block layout ----------------------------------------------------------------------

void QlODBCRecordset::ClearBuffer()
{
    // Releases the ID markers along with the block, so a caller that still needs them takes
    // m_pIDParams out first, as FetchData and RefreshPos do. The pointers are set to null, which
    // makes a second call harmless. m_aryColumnBinds keeps the old addresses until BindBlock fills
    // it anew.
    ClearKeptBlocks();
    std::free(m_pRowBuffer);
    std::free(m_pGeoBuffer);
    std::free(m_pIndicators);
    std::free(m_pIDParams);
    m_pRowBuffer = m_pGeoBuffer = nullptr;
    m_pIndicators = nullptr;
    m_pIDParams = nullptr;
}

void QlODBCRecordset::ResetBuffer()
{
    // The sizes must be those BindBlock allocated with. After a new LayOut the buffers are
    // therefore replaced, not reset.
    const long long rows = m_nRowsPerBlock;
    if (m_pRowBuffer)
        std::memset(m_pRowBuffer, 0, static_cast<size_t>(rows * m_nRowSize));
    if (m_pGeoBuffer)
        std::memset(m_pGeoBuffer, 0, static_cast<size_t>(rows * m_nGeoSize));
    if (m_pIndicators)
        std::memset(m_pIndicators, 0, static_cast<size_t>(rows * m_aryColumnSlots.GetSize()) * sizeof(QlSqlLen));
}

bool QlODBCRecordset::LayOut(int rows)
{
    // Decides for each field which buffer it lives in (0 for plain values, 1 for geometry, 2 for
    // the packed value), in which form and how wide, then how many rows make a block. Changed
    // slots invalidate the addresses bound before, so BindBlock has to follow. With no usable
    // column it answers false before the row count is touched.
    const bool geometry = (m_queryDef.m_nOptions & QlQueryDef::Geometry) && m_pDataset->GetType() != 0;
    m_aryColumnSlots.RemoveAll();
    int usable = 0;
    int rowBytes = 0, geoBytes = 0;
    // Datasets of type 1 have geometries of a fixed 16 bytes; the others go by the largest size
    // stored with the dataset.
    const int largest = m_pDataset->GetType() == 1 ? 16 : m_pDataset->GetMaxGeoSize();
    m_nGeoColumn = -1;
    // Packed columns travel in one value behind the others (its 32-bit null
    // mask first); the others keep their order.
    const bool pack = m_aryPackedWidths.size() == static_cast<size_t>(m_aryFieldInfos.GetSize());
    // Offsets in the packed value start behind the four bytes of the mask. Packed widths of 4, 8
    // and 2 get the offsets 4, 8 and 16 and the bits 0, 1 and 2, and packBytes ends at 18.
    int position = 0, packBytes = 4, packBits = 0;
    m_nPackSlot = -1;
    for (int k = 0; k < m_aryFieldInfos.GetSize(); ++k) {
        const QlFieldInfo& info = m_aryFieldInfos[k];
        ColumnSlot slot;
        const int size = info.m_nSize;
        if (pack && m_aryPackedWidths[static_cast<size_t>(k)] > 0) {
            slot.buffer = 2;
            slot.type = info.m_nType;
            slot.width = m_aryPackedWidths[static_cast<size_t>(k)];
            slot.offset = packBytes;
            slot.bit = packBits++;
            packBytes += slot.width;
            ++usable;
            m_aryColumnSlots.Add(slot);
            continue;
        }
        // Result columns count from 1, and packed fields take no number, because the wrapped
        // statement returns them inside its last column. Field index and column number therefore
        // drift apart.
        slot.column = ++position;
        if (geometry && info.IsGeoField()) {
            QlString upper = info.m_strName;
            upper.MakeUpper();
            slot.buffer = 1;
            if (upper.Find("VNGEOMETRY") == 0) {
                slot.type = 11;
                // 256 bytes serve where no largest size is known. m_nSlotFloor is the length
                // GrowGeometrySlots found in a block, which may exceed the stored size.
                slot.width = std::max(largest > 0 ? largest : 256, static_cast<int>(m_nSlotFloor));
                const QlODBCConnection* c = GetConnection();
                if (k == m_nBase64Column) {
                    // Whole triples: a value of at most the width fits.
                    slot.text = AsBase64;
                    // A width of 256 becomes 258, that is 86 triples or 344 digits. Halving
                    // INT_MAX as the limit leaves room in the int.
                    slot.width = static_cast<int>(std::min<long long>((slot.width + 2LL) / 3 * 3, INT_MAX / 2));
                } else if (c && c->GetDialect().LongBinaryAsHex()) {
                    slot.text = AsHex;
                }
                m_nGeoColumn = k;
            } else {
                slot.type = info.m_nType;
                slot.width = size > 0 ? size : 8;
            }
            geoBytes += slot.Stride();
            ++usable;
        } else {
            switch (info.m_nType) {
            case 10: case 127: case 12:
                slot.type = 10;
                // Two bytes more than the declared size leave room for the terminator: a size of
                // 50 gets 52. A size of zero or above the limit gets 8002.
                slot.width = (size > 0 && size <= kLongestTextSlot ? size : kLongestTextSlot) + 2;
                break;
            case 19: case 20: slot.type = 7; slot.width = 8; break;
            case 8: case 22: case 23: slot.type = 23; slot.width = 16; break;
            case 11: slot.type = 0; break;
            case 1: case 2: slot.type = info.m_nType; slot.width = 1; break;
            case 3: slot.type = 3; slot.width = 2; break;
            case 4: slot.type = 4; slot.width = 4; break;
            case 6: slot.type = 6; slot.width = 4; break;
            case 5: case 7:
                slot.type = 7;
                slot.width = 8;
                // Only fields of type 7 switch to text; type 5 shares the eight-byte slot but
                // stays binary.
                if (info.m_nType == 7 && m_bDoublesAsText) {
                    slot.text = AsNumber;
                    slot.width = kDoubleTextSlot;
                }
                break;
            case 9: slot.type = 9; slot.width = size > 0 && size <= kLongestTextSlot ? size : kLongestTextSlot; break;
            default: slot.type = 0; break;
            }
            // Fields of type 11 outside the geometry do not count, so a result of nothing else
            // makes the method fail. Types without a case above do count, though they get no slot
            // and read as null.
            if (info.m_nType != 11)
                ++usable;
            if (slot.type != 0) {
                slot.buffer = 0;
                rowBytes += slot.width;
            }
        }
        m_aryColumnSlots.Add(slot);
    }
    if (packBits > 0) {
        // The packed value's base64 text, in whole triples.
        ColumnSlot slot;
        // The 18 bytes of three values of 4, 8 and 2 are already whole triples and need a stride
        // of 26. The slot is added behind the fields' own, so the slots of the fields keep the
        // fields' indices.
        slot.buffer = 0;
        slot.type = 10;
        slot.text = AsBase64;
        slot.width = (packBytes + 2) / 3 * 3;
        slot.column = ++position;
        rowBytes += slot.Stride();
        m_nPackSlot = m_aryColumnSlots.GetSize();
        m_aryColumnSlots.Add(slot);
    }
    m_nPackBytes = packBytes;
    if (usable == 0)
        return false;
    if (rows <= 0) {
        // A given row count is taken as it is. Otherwise the dataset's fetch count applies,
        // lowered to the record count, since buffers beyond the last record would stay unused.
        long long b = dynamic_cast<QlODBCDatasetVector*>(m_pDataset)
                          ? static_cast<QlODBCDatasetVector*>(m_pDataset)->GetOnceFetchCount()
                          : kMaxBlockRows;
        if (b > m_nRecordCount)
            b = m_nRecordCount;
        if (b < 1)
            b = kMaxBlockRows;
        // A geometry stride of 100000 bytes allows 20971520 / 100000 = 209 rows, while one of 350
        // would allow 59918 and is held at 8192. A row larger than the budget gives 0 here and is
        // raised to one row below.
        if (geoBytes > 0)
            b = std::min<long long>(std::min<long long>(b, kFetchBudget / geoBytes), kMaxBlockRows);
        // Rows with a single 8002-byte text are cut to 2620 for a block.
        if (rowBytes > 0 && static_cast<long long>(rowBytes) * b > kFetchBudget)
            b = kFetchBudget / rowBytes;
        rows = static_cast<int>(std::max<long long>(b, 1));
    }
    m_nRowsPerBlock = rows;
    // Offsets: each column's slot block behind those of the columns before
    // it in its buffer.
    int rowOffset = 0, geoOffset = 0;
    // The buffers are laid out by column, not by row: with 100 rows, columns of 4 and 8 bytes
    // start at 0 and 400, and row r of a column lies r strides behind its offset. Packed slots
    // keep the offset within the packed value they got above.
    for (int k = 0; k < m_aryColumnSlots.GetSize(); ++k) {
        ColumnSlot& slot = m_aryColumnSlots[k];
        if (slot.buffer == 0) {
            slot.offset = rowOffset;
            rowOffset += slot.Stride() * rows;
        } else if (slot.buffer == 1) {
            slot.offset = geoOffset;
            geoOffset += slot.Stride() * rows;
        }
    }
    m_nRowSize = rowBytes;
    m_nGeoSize = geoBytes;
    // Looked up once here, so that GetID need not search the fields for each record.
    m_nIDSlot = FindColumn("VnID");
    return true;
}

void QlODBCRecordset::BindBlock(QlODBCCursor& cursor)
{
    const long long rows = m_nRowsPerBlock;
    // Frees m_pIDParams too; with ID markers bound, the caller sets that pointer aside before the
    // call and puts it back after.
    ClearBuffer();
    m_aryColumnBinds.RemoveAll();
    m_pRowBuffer = ZeroedBytes(rows * m_nRowSize);
    m_pGeoBuffer = ZeroedBytes(rows * m_nGeoSize);
    // Each slot has its run of indicators, even one that is not bound, so that rows * k + r finds
    // the indicator of slot k and row r without a second table.
    m_pIndicators = reinterpret_cast<QlSqlLen*>(ZeroedBytes(rows * m_aryColumnSlots.GetSize() * sizeof(QlSqlLen)));
    m_nRowsFetched = 0;
    // The driver writes the number of rows of each fetch into m_nRowsFetched, from which the
    // block's last position is worked out.
    cursor.InitRowset(static_cast<unsigned short>(rows), &m_nRowsFetched, nullptr);
    m_aryBindSlots.clear();
    // The decoded packed row came from the buffers just freed and must not answer for the new
    // ones.
    m_nPackedPos = -1;
    for (int k = 0; k < m_aryColumnSlots.GetSize(); ++k) {
        const ColumnSlot& slot = m_aryColumnSlots[k];
        if (slot.buffer < 0 || slot.buffer > 1 || slot.column <= 0)
            continue;
        unsigned char* base = slot.buffer == 0 ? m_pRowBuffer : m_pGeoBuffer;
        const QlString name = k < m_aryFieldInfos.GetSize() ? m_aryFieldInfos[k].m_strName : QlString();
        // Text forms are bound as type 10 with the full stride, so the driver has room for digits,
        // line breaks and terminator. The other slots are bound in their own type.
        QlODBCBind bind(static_cast<short>(slot.column), slot.text != AsBytes ? 10 : slot.type, slot.Stride(), name,
                        base + slot.offset, m_pIndicators + rows * k);
        cursor.DefineByPos(bind);
        m_aryColumnBinds.Add(bind);
        // Slots without a column are skipped, so bind i need not be slot i; PointColumnBinds uses
        // this list to find the way back.
        m_aryBindSlots.push_back(k);
    }
}

void QlODBCRecordset::PointColumnBinds()
{
    // Brings the stored binds in line after the current buffers were exchanged. The driver learns
    // of the new addresses only when the binds are defined on a statement again, which RefreshPos
    // does before it fetches.
    const long long rows = m_nRowsPerBlock;
    for (int i = 0; i < m_aryColumnBinds.GetSize() && static_cast<size_t>(i) < m_aryBindSlots.size(); ++i) {
        QlODBCBind& bind = m_aryColumnBinds[i];
        const int k = m_aryBindSlots[static_cast<size_t>(i)];
        const ColumnSlot& slot = m_aryColumnSlots[k];
        bind.m_buffer = (slot.buffer == 0 ? m_pRowBuffer : m_pGeoBuffer) + slot.offset;
        bind.m_indicator = m_pIndicators + rows * k;
    }
}

void QlODBCRecordset::ClearKeptBlocks()
{
    for (KeptBlock& kept : m_aryKeptBlocks) {
        std::free(kept.rows);
        std::free(kept.geometry);
        std::free(kept.indicators);
    }
    m_aryKeptBlocks.clear();
}

bool QlODBCRecordset::TakeKeptBlock(int position)
{
    for (size_t i = 0; i < m_aryKeptBlocks.size(); ++i) {
        // Copied before the erase, which would invalidate a reference. The buffers change owner
        // and no row is moved.
        KeptBlock kept = m_aryKeptBlocks[i];
        if (position < kept.first || position > kept.last)
            continue;
        m_aryKeptBlocks.erase(m_aryKeptBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        // The current block takes the kept one's place, the latest.
        KeptBlock current{m_nBlockFirst, m_nBlockLast, m_pRowBuffer, m_pGeoBuffer, m_pIndicators};
        // A block that holds rows takes its place at the end of the list. One that does not is
        // freed, since nothing else would point to its buffers afterwards. The decoded packed row
        // may stay, as it is remembered by its position in the result and not by the buffer.
        if (m_bBlockValid) {
            m_aryKeptBlocks.push_back(current);
        } else {
            std::free(current.rows);
            std::free(current.geometry);
            std::free(current.indicators);
        }
        m_pRowBuffer = kept.rows;
        m_pGeoBuffer = kept.geometry;
        m_pIndicators = kept.indicators;
        m_nBlockFirst = kept.first;
        m_nBlockLast = kept.last;
        m_bBlockValid = true;
        PointColumnBinds();
        return true;
    }
    return false;
}

void QlODBCRecordset::KeepCurrentBlock()
{
    const long long rows = m_nRowsPerBlock;
    const long long indicatorBytes = rows * m_aryColumnSlots.GetSize() * static_cast<long long>(sizeof(QlSqlLen));
    const long long bytes = rows * (m_nRowSize + m_nGeoSize) + indicatorBytes;
    // A block larger than the whole budget is not kept; its buffers are then simply filled again.
    if (!m_bBlockValid || bytes <= 0 || bytes > kKeptBlocksBudget)
        return;
    KeptBlock fresh;
    // With blocks of 20 MiB three are kept: a fourth would need 80 MiB of the 64, so the oldest
    // block is dropped and its buffers serve the next fetch. They still hold the old rows until
    // then, which is why the current block is marked invalid below.
    if (static_cast<long long>(m_aryKeptBlocks.size() + 1) * bytes > kKeptBlocksBudget &&
        !m_aryKeptBlocks.empty()) {
        // The block kept longest gives its buffers.
        fresh = m_aryKeptBlocks.front();
        m_aryKeptBlocks.erase(m_aryKeptBlocks.begin());
    } else {
        fresh.rows = ZeroedBytes(rows * m_nRowSize);
        fresh.geometry = ZeroedBytes(rows * m_nGeoSize);
        fresh.indicators = reinterpret_cast<QlSqlLen*>(ZeroedBytes(indicatorBytes));
        // A null buffer is a failure only where the layout has bytes for it. When memory runs out,
        // the current block keeps its buffers and is overwritten by the next fetch.
        if ((m_nRowSize > 0 && !fresh.rows) || (m_nGeoSize > 0 && !fresh.geometry) || !fresh.indicators) {
            std::free(fresh.rows);
            std::free(fresh.geometry);
            std::free(fresh.indicators);
            return;
        }
    }
    m_aryKeptBlocks.push_back({m_nBlockFirst, m_nBlockLast, m_pRowBuffer, m_pGeoBuffer, m_pIndicators});
    m_pRowBuffer = fresh.rows;
    m_pGeoBuffer = fresh.geometry;
    m_pIndicators = fresh.indicators;
    m_bBlockValid = false;
    PointColumnBinds();
}

void QlODBCRecordset::BindIDs(QlODBCCursor& cursor, int first)
{
    // The marker count is fixed by the statement, so a short last block repeats its first
    // identifier. Past the end of the list the markers are filled with 0. The values lie in
    // m_pIDParams because the statement reads them by address when it runs.
    const int n = std::min(m_nIDsPerFetch, m_aryIDs.GetSize() - first);
    for (int i = 0; i < m_nIDsPerFetch; ++i)
        m_pIDParams[i] = n > 0 ? m_aryIDs[first + (i < n ? i : 0)] : 0;
    for (int i = 0; i < m_nIDsPerFetch; ++i)
        cursor.BindByPos(static_cast<unsigned short>(i + 1), &m_pIDParams[i], 4, nullptr, 4);
}

long long QlODBCRecordset::SetWholeResultBudget(long long bytes)
{
    // Answers the previous budget, so a caller can put it back. The value holds for all recordsets
    // of the process, and a negative one counts as 0.
    return g_wholeResultBudget.exchange(std::max<long long>(bytes, 0));
}

bool QlODBCRecordset::WithinWholeBudget() const
{
    // An estimate by slot widths, not by the lengths of the actual values: 100000 records with 400
    // bytes of row and 350 of geometry make 75000000, beyond the default of 67108864.
    const long long bytes = static_cast<long long>(m_nRecordCount) * (static_cast<long long>(m_nRowSize) + m_nGeoSize);
    return bytes <= g_wholeResultBudget.load();
}

bool QlODBCRecordset::CountBeforeExecution()
{
    // Cleared before the count, so that the execution that follows does not take the count a
    // second time. A failed count leaves 0 records and false, on which FetchData gives up.
    m_bCountFromResult = false;
    m_nRecordCount = StatisticRecordCount(m_strCountedSQL);
    if (m_nRecordCount >= 0)
        return true;
    m_nRecordCount = 0;
    QL_LOG(LogWarning, 29630);
    return false;
}

void QlODBCRecordset::ReadInBlocks(QlODBCCursor& cursor)
{
    // A result of more than one block where the driver holds results
    // whole: within the budget the driver's whole result, beyond it the
    // server's cursor, which hands over a block at a time; read in whole
    // blocks either way.
    const QlODBCConnection* c = GetConnection();
    // The flag outlives this call: RefreshPos goes by it to fetch aligned whole blocks and to keep
    // the ones it jumps away from. It is set for both ways of reading, while only a result beyond
    // the budget switches the cursor, which must happen before Execute.
    m_bWholeBlocks = !m_bFetchByIDs && m_nRecordCount > m_nRowsPerBlock && c && c->GetDialect().HasServerCursors();
    if (m_bWholeBlocks && !WithinWholeBudget())
        cursor.ReadInBlocks(m_nRowsPerBlock);
}

const unsigned char* QlODBCRecordset::PackedValue(const ColumnSlot& slot, int row, bool& readable)
{
    // There are three answers: a pointer to the value, null with readable set for an SQL null, and
    // null without it for a row that could not be decoded. The pointer lies in m_packBytes and
    // holds only until another row is decoded.
    readable = false;
    if (m_nPackSlot < 0 || m_nPackSlot >= m_aryColumnSlots.GetSize() || slot.bit < 0)
        return nullptr;
    const long long position = static_cast<long long>(m_nBlockFirst) + row;
    // The row is decoded once and then serves its other packed columns. The key is the position in
    // the whole result, so the same row number in another block does not match.
    if (m_nPackedPos != position) {
        const ColumnSlot& text = m_aryColumnSlots[m_nPackSlot];
        const QlSqlLen chars = m_pIndicators[static_cast<long long>(m_nRowsPerBlock) * m_nPackSlot + row];
        if (chars <= 0 || !text.Whole(chars))
            return nullptr;
        m_packBytes.resize(static_cast<size_t>(chars) / 4 * 3 + 3);
        size_t length = 0;
        const char* digits = reinterpret_cast<const char*>(m_pRowBuffer + text.offset +
                                                           static_cast<long long>(row) * text.Stride());
        // The decoded length has to be exactly that of the layout, mask and all widths together;
        // otherwise the offsets would point at the wrong values.
        if (!QlODBCCursor::Base64ToBytes(digits, static_cast<size_t>(chars), m_packBytes.data(), length) ||
            length != static_cast<size_t>(m_nPackBytes))
            return nullptr;
        m_nPackedPos = position;
    }
    readable = true;
    // A set bit means null. A mask ending in the byte 5 marks the columns with the bits 0 and 2,
    // whatever bytes stand in their places.
    if ((BigEndian32(m_packBytes.data()) >> slot.bit) & 1u)
        return nullptr;
    return m_packBytes.data() + slot.offset;
}

QlString QlODBCRecordset::PackedStatement(QlODBCCursor& cursor, const QlString& sql)
{
    // An empty list tells LayOut that nothing is packed, so each return of the plain statement
    // leaves it empty.
    m_aryPackedWidths.clear();
    const QlODBCConnection* c = GetConnection();
    SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
    const int n = m_aryFieldInfos.GetSize();
    if (!c || !h || n < 2 || !Wrappable(sql.Cstr()))
        return sql;
    // Each column's type by the driver's name; a fixed-width one whose
    // field type reads it whole is packed.
    std::vector<int> widths(static_cast<size_t>(n), 0);
    std::vector<std::string> packed, types;
    std::string outer, names;
    for (int k = 0; k < n; ++k) {
        char name[64] = {0};
        SQLSMALLINT length = 0;
        const std::string column = "q" + std::to_string(k + 1);
        names += (k ? "," : "") + column;
        int width = 0;
        if (QlSqlOk(SQLColAttribute(h, static_cast<SQLUSMALLINT>(k + 1), SQL_DESC_TYPE_NAME, name, sizeof name - 1,
                                    &length, nullptr)))
            width = c->GetDialect().PackedWidth(name);
        const int type = m_aryFieldInfos[k].m_nType;
        // A column is packed only where the field type reads that width without conversion. Four
        // bytes can be an integer or a float, so type 6 must go with float4 and type 4 must not.
        // No more than 31 columns are taken, which keeps their bits within the 32-bit mask.
        if ((width == 2 && type != 3) || (width == 4 && type != 4 && type != 6) || (width == 8 && type != 7) ||
            (width == 4 && (type == 6) != (std::strcmp(name, "float4") == 0)) || packed.size() >= 31)
            width = 0;
        widths[static_cast<size_t>(k)] = width;
        if (width > 0) {
            packed.push_back(column);
            types.push_back(name);
        } else {
            outer += column + ",";
        }
    }
    // One packed column saves less than the packing costs.
    const std::string term = packed.size() >= 2 ? c->GetDialect().PackedTerm(packed, types) : std::string();
    // The term is also empty when the dialect offers none for these types.
    if (term.empty())
        return sql;
    m_aryPackedWidths = widths;
    // For three columns with the first and third packed this reads SELECT q2, then the term, FROM
    // the statement named ql_packed(q1,q2,q3). The unpacked columns keep their order and the
    // packed value comes last, which is the order LayOut numbers them in. The names q1 and so on
    // also keep apart result columns of equal name.
    return QlString("SELECT ") + (outer + term).c_str() + " FROM (\n" + sql + "\n) ql_packed(" + names.c_str() + ")";
}

bool QlODBCRecordset::FetchData(const QlString& sql)
{
    QlODBCConnection* c = GetConnection();
    // m_strSQL keeps the statement as given and m_strRunSQL the one really run. RefreshPos repeats
    // the latter, because the slots were laid out for its columns.
    m_strSQL = sql;
    // A packed statement the server refuses is run again as it stands.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_strRunSQL = sql;
        m_aryPackedWidths.clear();
        // The statement form keeps its statement for the later blocks.
        QlODBCCursor local(c);
        m_blockCursor.Close();
        m_blockCursor.SetConnection(c);
        QlODBCCursor& cursor = m_bFetchByIDs ? local : m_blockCursor;
        if (!c || !cursor.Open(m_bFetchByIDs ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_STATIC)) {
            QL_LOG(LogError, 29995);
            return false;
        }
        m_bDoublesAsText = c->GetDialect().DoublesAsText();
        bool ok = true;
        try {
            cursor.Prepare(sql);
            if (m_bFetchByIDs) {
                // One fetch of the ID form is one block, so the markers may not outnumber its
                // rows; at least one is needed, as the positions are divided by this number.
                m_nIDsPerFetch = std::max(1, std::min(m_nIDsPerFetch, m_nRowsPerBlock));
                std::free(m_pIDParams);
                m_pIDParams = static_cast<int32_t*>(std::calloc(static_cast<size_t>(m_nIDsPerFetch), sizeof(int32_t)));
                BindIDs(cursor, 0);
            } else {
                cursor.Bind(m_aryParamBinds);
            }
            // The fields have to be known before the packing is decided and the slots are laid
            // out, and the prepared statement is what describes them.
            OrganiseFields(cursor, m_aryFieldInfos);
            if (attempt == 0)
                m_strRunSQL = PackedStatement(cursor, sql);
            // The wrapped text is another statement, so it is prepared anew and its parameters are
            // bound again. On the second attempt this list is empty and the plain statement
            // prepared above is run.
            if (!m_aryPackedWidths.empty()) {
                cursor.Prepare(m_strRunSQL);
                if (m_bFetchByIDs)
                    BindIDs(cursor, 0);
                else
                    cursor.Bind(m_aryParamBinds);
            }
            if (!LayOut(m_bFetchByIDs ? m_nIDsPerFetch : 0)) {
                cursor.Close();
                QL_LOG(LogError, 30020);
                return false;
            }
            // The markers are already bound by these addresses, and BindBlock would free them with
            // the old buffers. Hidden behind a null pointer, they survive it.
            int32_t* ids = m_pIDParams;
            m_pIDParams = nullptr;
            BindBlock(cursor);
            m_pIDParams = ids;
            // Needs the row sizes of the layout just made. Beyond the budget the rows come from
            // the server's cursor, which does not tell their number on execution, so they are
            // counted first.
            if (m_bCountFromResult && !WithinWholeBudget() && !CountBeforeExecution()) {
                cursor.Close();
                return false;
            }
            ReadInBlocks(cursor);
            cursor.Execute();
            if (m_bCountFromResult) {
                QlSqlLen rows = -1;
                cursor.AffectedRows(rows);
                // A driver that holds the whole result knows its number of rows. An unknown or too
                // large number, or a result read in blocks, is counted by a query of its own.
                if (rows >= 0 && rows <= INT_MAX && !cursor.IsReadingInBlocks()) {
                    m_nRecordCount = static_cast<int32_t>(rows);
                    m_bCountFromResult = false;
                    // Decided again, because ReadInBlocks judged by the count before the
                    // execution; a result that turns out to fit one block needs no aligned blocks.
                    m_bWholeBlocks = m_bWholeBlocks && m_nRecordCount > m_nRowsPerBlock;
                } else if (!CountBeforeExecution()) {
                    cursor.Close();
                    return false;
                }
            }
            if (m_bFetchByIDs)
                cursor.Fetch();
            else
                cursor.FetchScroll(SQL_FETCH_NEXT, 0);
            m_nCurrentPos = 0;
            m_nBlockFirst = 0;
            m_nBlockLast = static_cast<int>(m_nRowsFetched) - 1;
            m_bBlockValid = true;
        } catch (QlODBCException* e) {
            m_bBlockValid = false;
            ok = false;
            // The refusal of a packed statement at the first attempt is not logged, since the loop
            // goes on with the plain one.
            if (m_aryPackedWidths.empty() || attempt > 0)
                LogState(29995, e);
            delete e;
        }
        // The ID form runs its statement anew for each block and is done with this cursor. The
        // other form stays suspended for RefreshPos to scroll; a cursor that cannot be suspended
        // is closed, and later blocks run the query again.
        if (!ok || m_bFetchByIDs || !cursor.Suspend())
            cursor.Close();
        if (ok || m_aryPackedWidths.empty() || attempt > 0)
            return ok;
    }
    return false;
}

bool QlODBCRecordset::FetchData2(const QlString& sql)
{
    QlODBCConnection* c = GetConnection();
    m_cursor.SetConnection(c);
    if (!c || !m_cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, 30023);
        return false;
    }
    m_strSQL = sql;
    m_strRunSQL = sql;
    m_aryPackedWidths.clear();
    bool ok = true;
    // The statement is prepared and described but not run. What remains is an open recordset
    // without records, whose fields, slots and one-row buffers are in place.
    try {
        m_cursor.Prepare(sql);
        m_cursor.Bind(m_aryParamBinds);
        OrganiseFields(m_cursor, m_aryFieldInfos);
        m_nRecordCount = 1;
        if (!LayOut(1)) {
            m_cursor.Close();
            QL_LOG(LogWarning, 29386);
            return false;
        }
        BindBlock(m_cursor);
    } catch (QlODBCException* e) {
        LogState(30023, e);
        delete e;
        ok = false;
    }
    m_cursor.Close();
    if (!ok)
        return false;
    m_nCurrentPos = m_nBlockFirst = 0;
    m_nBlockLast = 0;
    // No row was fetched, so the count goes back to 0 and the block is invalid; reads are then
    // turned away.
    m_nRecordCount = 0;
    m_bBlockValid = false;
    m_bOpen = true;
    return true;
}

bool QlODBCRecordset::GeometrySlotsTooNarrow() const
{
    // Type 1 has slots of fixed width that cannot be too narrow.
    if (m_nGeoColumn < 0 || m_nGeoColumn >= m_aryColumnSlots.GetSize() || m_pDataset->GetType() == 1)
        return false;
    const ColumnSlot& slot = m_aryColumnSlots[m_nGeoColumn];
    // The dataset's largest size can rise after the layout was made, and m_nSlotFloor rises in
    // GrowGeometrySlots; either makes RefreshPos lay the slots out again.
    return slot.buffer == 1 && slot.type == 11 && slot.width < std::max(m_pDataset->GetMaxGeoSize(), m_nSlotFloor);
}

long long QlODBCRecordset::GeometryBytes(int row)
{
    const ColumnSlot& slot = m_aryColumnSlots[m_nGeoColumn];
    const QlSqlLen indicator = m_pIndicators[static_cast<long long>(m_nRowsPerBlock) * m_nGeoColumn + row];
    // Only a whole base64 text is decoded, to count out its padding. Bytes and hex tell their
    // length by the indicator, and a cut text has only its estimate.
    if (slot.text != AsBase64 || !slot.Whole(indicator) || indicator <= 0)
        return slot.Bytes(indicator);
    const size_t chars = static_cast<size_t>(indicator);
    if (m_geoBytes.size() < chars / 4 * 3 + 3)
        m_geoBytes.resize(chars / 4 * 3 + 3);
    size_t length = 0;
    const char* text = reinterpret_cast<const char*>(m_pGeoBuffer + slot.offset + static_cast<long long>(row) * slot.Stride());
    return QlODBCCursor::Base64ToBytes(text, chars, m_geoBytes.data(), length) ? static_cast<long long>(length)
                                                                                : slot.Bytes(indicator);
}

bool QlODBCRecordset::GrowGeometrySlots()
{
    QlODBCDatasetVector* d = dynamic_cast<QlODBCDatasetVector*>(m_pDataset);
    if (!d || !m_bBlockValid || m_nGeoColumn < 0 || m_nGeoColumn >= m_aryColumnSlots.GetSize())
        return false;
    // Looks for the longest geometry of the current block, raises the slot floor to it and loads
    // the block again with wider slots. A false answer means that nothing could be gained or that
    // the reload failed.
    const QlSqlLen* lengths = m_pIndicators + static_cast<long long>(m_nRowsPerBlock) * m_nGeoColumn;
    const ColumnSlot& geometry = m_aryColumnSlots[m_nGeoColumn];
    long long longest = 0;
    for (int r = 0; r <= m_nBlockLast - m_nBlockFirst; ++r) {
        // The driver could not tell the length, so there is no width to grow to.
        if (lengths[r] == SQL_NO_TOTAL)
            return false;
        longest = std::max<long long>(longest, geometry.Bytes(lengths[r]));
    }
    // A block slot never outgrows one fetch's budget.
    if (longest <= m_aryColumnSlots[m_nGeoColumn].width || longest > kFetchBudget)
        return false;
    m_nSlotFloor = static_cast<int32_t>(longest);
    if (!GeometrySlotsTooNarrow())
        return false;
    // Without this RefreshPos would find the position in the current block and return at once. It
    // now sees the narrow slots, lays them out anew and binds new buffers.
    m_bBlockValid = false;
    if (!RefreshPos() || !m_bBlockValid)
        return false;
    // The stored largest size: the longest value of the block loaded, each
    // now whole (a row decoded only where its length could beat the
    // longest so far).
    long long exact = 0;
    const QlSqlLen* loaded = m_pIndicators + static_cast<long long>(m_nRowsPerBlock) * m_nGeoColumn;
    for (int r = 0; r <= m_nBlockLast - m_nBlockFirst; ++r)
        if (m_aryColumnSlots[m_nGeoColumn].Bytes(loaded[r]) > exact)
            exact = std::max(exact, GeometryBytes(r));
    // The stored size is only ever raised here; values shorter than it leave the dataset
    // untouched.
    return exact <= d->GetMaxGeoSize() || d->SetMaxGeoSize(static_cast<int>(exact));
}

bool QlODBCRecordset::RefreshPos()
{
    // The places before the first and behind the last record have no row to load, so moving there
    // succeeds without a fetch.
    if (m_nCurrentPos == -1 || m_nCurrentPos >= m_nRecordCount)
        return true;
    if (m_nCurrentPos < 0) {
        QL_LOG(LogError, 24378);
        return false;
    }
    if (m_bBlockValid && m_nCurrentPos >= m_nBlockFirst && m_nCurrentPos <= m_nBlockLast)
        return true;
    QlODBCConnection* c = GetConnection();
    // Tells a walk to the next row from a jump; the block's validity is cleared further down, so
    // this has to be noted first.
    const bool onward = m_bBlockValid && m_nCurrentPos == m_nBlockLast + 1;
    // Slots too narrow for the stored geometries: laid out again (the
    // block's size may change with them).
    const bool grow = GeometrySlotsTooNarrow();
    // A result the server hands over in blocks: whole blocks; a block left
    // by a jump is kept for the moves back into it (a walk on reuses its
    // buffers).
    const bool blocks = !m_bFetchByIDs && !grow && m_blockCursor.IsSuspended() && m_bWholeBlocks;
    if (blocks && TakeKeptBlock(m_nCurrentPos))
        return true;
    if (blocks && !onward)
        KeepCurrentBlock();
    m_bBlockValid = false;
    m_nPackedPos = -1;
    if (grow && !LayOut(m_bFetchByIDs ? m_nIDsPerFetch : 0)) {
        QL_LOG(LogError, 30020);
        return false;
    }
    const int b = std::max(1, static_cast<int>(m_nRowsPerBlock));
    if (m_bFetchByIDs) {
        const int block = m_nCurrentPos / m_nIDsPerFetch;
        // With 100 identifiers a fetch, position 250 lies in block 2, which starts at 200, and
        // BindIDs binds the identifiers from there on. The statement form aligns in the same way
        // by the rows of a block.
        m_nBlockFirst = block * m_nIDsPerFetch;
    } else {
        m_nBlockFirst = (m_nCurrentPos / b) * b;
    }
    // An empty range until rows arrive, so a failed fetch leaves no position that seems loaded.
    m_nBlockLast = m_nBlockFirst - 1;
    // The kept result scrolled to the block: a whole block from the
    // position on when the move goes on past the block, a few rows about it
    // after a jump (the driver converts every row it hands over), the
    // position's whole block from the server's cursor. When the driver
    // refuses (a commit may close the result), the query runs again.
    if (!m_bFetchByIDs && m_blockCursor.IsSuspended() && m_blockCursor.Resume()) {
        // A jump to 1000 starts at 992 and reads up to 16 rows, so small steps in either direction
        // stay inside. A walk starts at the position itself.
        const int first = blocks ? m_nBlockFirst : onward ? m_nCurrentPos : m_nCurrentPos - m_nCurrentPos % kJumpRows;
        const int rows = blocks || onward ? b : std::min(b, kJumpRows);
        try {
            // Grown slots: new buffers bound to the kept statement; after
            // a block was kept, the current buffers bound.
            if (grow)
                BindBlock(m_blockCursor);
            else if (blocks)
                m_blockCursor.Define(m_aryColumnBinds);
            SQLHSTMT h = static_cast<SQLHSTMT>(m_blockCursor.GetStatement());
            // Only the number of rows handed over changes. Offsets and indicator runs go on using
            // m_nRowsPerBlock, so a short fetch fills the front of each column's space.
            if (!QlSqlOk(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE,
                                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0)))
                m_blockCursor.CheckError(__FILE__, "RefreshPos", __LINE__);
            m_nRowsFetched = 0;
            // The driver counts rows from 1, the positions here from 0.
            m_blockCursor.FetchScroll(SQL_FETCH_ABSOLUTE, first + 1);
            m_nBlockFirst = first;
            m_nBlockLast = first + static_cast<int>(m_nRowsFetched) - 1;
            // When fewer rows came than the position needs, the block stays invalid and the query
            // is run again below.
            m_bBlockValid = m_nCurrentPos <= m_nBlockLast;
        } catch (QlODBCException* e) {
            // Dropped without a log entry, because the new execution below is the answer to it and
            // logs its own failure.
            delete e;
        }
        if (m_bBlockValid && m_blockCursor.Suspend())
            return true;
        m_blockCursor.Close();
        // The rows are already in the buffers, so they serve although the cursor could not be
        // kept.
        if (m_bBlockValid)
            return true;
    }
    QlODBCCursor local(c);
    m_blockCursor.Close();
    m_blockCursor.SetConnection(c);
    // Blocks of the execution before are not those of the one to come.
    ClearKeptBlocks();
    QlODBCCursor& cursor = m_bFetchByIDs ? local : m_blockCursor;
    if (!c || !cursor.Open(m_bFetchByIDs ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_STATIC)) {
        QL_LOG(LogError, 29265);
        return false;
    }
    bool ok = true;
    try {
        // The statement that was really run, packed or not, since the slots and binds fit its
        // columns only.
        cursor.Prepare(m_strRunSQL.IsEmpty() ? m_strSQL : m_strRunSQL);
        if (grow) {
            // New buffers for the new slots; the ID markers stay.
            int32_t* ids = m_pIDParams;
            m_pIDParams = nullptr;
            BindBlock(cursor);
            m_pIDParams = ids;
        } else {
            // The layout is unchanged, so the buffers are used again, and the stored binds only
            // have to be defined on the new statement.
            ResetBuffer();
            m_nRowsFetched = 0;
            cursor.InitRowset(static_cast<unsigned short>(b), &m_nRowsFetched, nullptr);
            cursor.Define(m_aryColumnBinds);
        }
        if (m_bFetchByIDs)
            BindIDs(cursor, m_nBlockFirst);
        else
            cursor.Bind(m_aryParamBinds);
        ReadInBlocks(cursor);
        cursor.Execute();
        if (m_bFetchByIDs)
            cursor.Fetch();
        else
            cursor.FetchScroll(SQL_FETCH_ABSOLUTE, m_nBlockFirst + 1);
        // The end follows from the rows that came, not from those asked for. If the position lies
        // behind it, BlockRow answers -1 and the read fails.
        m_nBlockLast = m_nBlockFirst + static_cast<int>(m_nRowsFetched) - 1;
        m_bBlockValid = true;
    } catch (QlODBCException* e) {
        LogState(29265, e);
        delete e;
        ok = false;
    }
    if (!ok || m_bFetchByIDs || !cursor.Suspend())
        cursor.Close();
    return ok;
}

// ---- Positions -----------------------------------------------------------------------------

unsigned char QlODBCRecordset::IsEmpty() { return m_nRecordCount <= 0; }

unsigned char QlODBCRecordset::IsEOF()
{
    // With the lowest bit of m_nEditState set, the position equal to the record count is the one
    // that counts as a record. With 5 records, position 5 is then neither end nor beginning, while
    // 4 and below count as before the beginning in IsBOF.
    if (m_nEditState & 1)
        return m_nCurrentPos > m_nRecordCount || (m_nCurrentPos == -1 && m_nRecordCount == 0);
    return m_nCurrentPos >= m_nRecordCount || (m_nCurrentPos == -1 && m_nRecordCount == 0);
}

unsigned char QlODBCRecordset::IsBOF()
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return true;
    }
    if (m_nEditState & 1)
        return m_nCurrentPos < m_nRecordCount || (m_nCurrentPos == -1 && m_nRecordCount == 0);
    return m_nCurrentPos < 0 || m_nRecordCount == 0;
}

unsigned char QlODBCRecordset::Move(int offset)
{
    // Added in 64 bits, so a large offset cannot wrap around into the allowed range of -1 to the
    // record count. A refused move leaves the position alone.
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
    return RefreshPos();
}

unsigned char QlODBCRecordset::MoveFirst()
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30041);
        return false;
    }
    m_nCurrentPos = 0;
    return RefreshPos();
}

unsigned char QlODBCRecordset::MoveLast()
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30041);
        return false;
    }
    m_nCurrentPos = m_nRecordCount - 1;
    return RefreshPos();
}

unsigned char QlODBCRecordset::MoveNext()
{
    // Stops one place behind the last record. Further calls stay there and still return true, so a
    // loop has to ask IsEOF and not the return value.
    if (m_nCurrentPos < m_nRecordCount)
        ++m_nCurrentPos;
    return RefreshPos();
}

unsigned char QlODBCRecordset::MovePrev()
{
    if (m_nCurrentPos > -1)
        --m_nCurrentPos;
    return RefreshPos();
}

unsigned char QlODBCRecordset::MoveTo(int index)
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30041);
        return false;
    }
    // The record count itself is allowed and leads to the place behind the last record.
    if (index < 0 || index > m_nRecordCount) {
        QL_LOG(LogError, 30045);
        return false;
    }
    m_nCurrentPos = index;
    return RefreshPos();
}

unsigned char QlODBCRecordset::SeekID(int id)
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30041);
        return false;
    }
    // The search walks the records from the first one and loads blocks as it goes, so its time
    // grows with the result. A hit leaves the recordset on that record; otherwise the position and
    // its block are restored.
    const int kept = m_nCurrentPos;
    MoveFirst();
    while (!IsEOF()) {
        if (GetID() == id)
            return true;
        if (!MoveNext())
            break;
    }
    m_nCurrentPos = kept;
    RefreshPos();
    return false;
}

// ---- Values ------------------------------------------------------------------------------

int QlODBCRecordset::FindColumn(const QlString& name) const
{
    // The index found serves for the slots too, as LayOut adds one slot for each field in the same
    // order.
    for (int k = 0; k < m_aryFieldInfos.GetSize(); ++k)
        if (m_aryFieldInfos[k].m_strName.CompareNoCase(name) == 0)
            return k;
    // A qualified name answers by its column's name.
    const int dot = name.ReverseFind('.');
    // The full name was tried first, so a field that itself contains a dot is found as such.
    // Roads.VnID then becomes VnID, and the search ends, since no dot is left.
    if (dot > 0)
        return FindColumn(name.Mid(dot + 1));
    return -1;
}

bool QlODBCRecordset::IsOnRecord()
{
    if (IsBOF()) {
        QL_LOG(LogInfo, 29260);
        return false;
    }
    if (IsEOF()) {
        QL_LOG(LogInfo, 29261);
        return false;
    }
    return true;
}

int QlODBCRecordset::GetID()
{
    // -1 stands for no record, a null and an unreadable value alike. The row is read from the
    // current block without a reload.
    if (!IsOnRecord())
        return -1;
    // The identifier's 32-bit slot read where it is; other layouts by name.
    if (m_nIDSlot >= 0 && m_nIDSlot < m_aryColumnSlots.GetSize() && m_bBlockValid) {
        const ColumnSlot& slot = m_aryColumnSlots[m_nIDSlot];
        const int r = BlockRow();
        if (slot.buffer == 2 && slot.type == 4 && r >= 0) {
            bool readable = false;
            const unsigned char* b = PackedValue(slot, r, readable);
            return b ? static_cast<int>(BigEndian32(b)) : -1;
        }
        if (slot.buffer == 0 && slot.type == 4 && r >= 0) {
            if (m_pIndicators[static_cast<long long>(m_nRowsPerBlock) * m_nIDSlot + r] == SQL_NULL_DATA)
                return -1;
            int32_t v;
            // Copied rather than read through a pointer, because columns of odd width in front can
            // leave the slot unaligned.
            std::memcpy(&v, m_pRowBuffer + slot.offset + static_cast<long long>(r) * slot.Stride(), 4);
            return v;
        }
    }
    const int k = FindColumn("VnID");
    QlVariant value;
    if (k < 0 || !ReadColumn(k, value) || value.GetType() == QlVariant::VarNull)
        return -1;
    return value.ToInt();
}

int QlODBCRecordset::BlockRow() const
{
    // The row within the block, or -1 when the position is not loaded; the readers rely on this
    // test before they compute an address.
    if (!m_bBlockValid || m_nCurrentPos < m_nBlockFirst || m_nCurrentPos > m_nBlockLast)
        return -1;
    return m_nCurrentPos - m_nBlockFirst;
}

bool QlODBCRecordset::ReadColumn(int column, QlVariant& value)
{
    // False means that the value could not be read; an SQL null is a success with a cleared value.
    if (column < 0 || column >= m_aryColumnSlots.GetSize() || !m_bBlockValid)
        return false;
    const int r = BlockRow();
    if (r < 0)
        return false;
    const ColumnSlot& slot = m_aryColumnSlots[column];
    if (slot.buffer == 2) {
        bool readable = false;
        const unsigned char* b = PackedValue(slot, r, readable);
        if (!readable)
            return false;
        if (!b) {
            value.Clear();
            return true;
        }
        switch (slot.type) {
        // Packed values arrive with the highest byte first whatever the machine, so they are put
        // together from their bytes; the cast to int16_t restores the sign.
        case 3: value.Set(static_cast<short>(static_cast<int16_t>((b[0] << 8) | b[1]))); return true;
        case 4: value.Set(static_cast<int>(BigEndian32(b))); return true;
        case 6: { const uint32_t u = BigEndian32(b); float v; std::memcpy(&v, &u, 4); value.Set(v); return true; }
        case 7: { const uint64_t u = BigEndian64(b); double v; std::memcpy(&v, &u, 8); value.Set(v); return true; }
        default: value.Clear(); return true;
        }
    }
    if (slot.buffer < 0 || slot.type == 11) {
        // Long binaries are read as geometry; columns of other types as null.
        if (slot.type != 11 && m_aryFieldInfos[column].m_nType != 11)
            value.Clear();
        return true;
    }
    const long long rows = m_nRowsPerBlock;
    const QlSqlLen indicator = m_pIndicators[rows * column + r];
    if (indicator == SQL_NULL_DATA) {
        value.Clear();
        return true;
    }
    const unsigned char* p = (slot.buffer == 0 ? m_pRowBuffer : m_pGeoBuffer) + slot.offset + r * slot.Stride();
    switch (slot.type) {
    case 1: case 2: value = *p; return true;
    case 3: { int16_t v; std::memcpy(&v, p, 2); value.Set(static_cast<short>(v)); return true; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); value.Set(static_cast<int>(v)); return true; }
    case 6: { float v; std::memcpy(&v, p, 4); value.Set(v); return true; }
    case 7: {
        double v;
        if (slot.text == AsNumber) {
            // The driver's text (its decimal point the process locale's).
            if (indicator < 0 || indicator >= slot.width)
                return false;
            char text[kDoubleTextSlot];
            const size_t n = static_cast<size_t>(indicator);
            std::memcpy(text, p, n);
            if (char* comma = static_cast<char*>(std::memchr(text, ',', n)))
                *comma = '.';
            if (std::from_chars(text, text + n, v).ec != std::errc())
                return false;
        } else {
            std::memcpy(&v, p, 8);
        }
        value.Set(v);
        return true;
    }
    case 23: {
        SQL_TIMESTAMP_STRUCT t;
        std::memcpy(&t, p, sizeof t);
        // Parts out of range become 0 before they reach QlTime; an hour of 25, for example, is
        // read as 0.
        const int hour = t.hour > 24 ? 0 : t.hour;
        const int minute = t.minute > 60 ? 0 : t.minute;
        const int second = t.second > 60 ? 0 : t.second;
        value.Set(QlTime(t.year, t.month, t.day, hour, minute, second));
        return true;
    }
    case 10: {
        // The length is taken from the text in the slot and not from the indicator, which may give
        // the full length of a value that was cut.
        const int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(slot.width)));
        QlString text(reinterpret_cast<const char*>(p), length);
        text.SetCharset(static_cast<int>(m_pDataset->GetCharset()));
        value.Set(text);
        return true;
    }
    default: value.Clear(); return true;
    }
}

unsigned char QlODBCRecordset::GetFieldValue(const QlString& name, QlVariant& value)
{
    if (!m_bOpen) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30041);
        return false;
    }
    if (!IsOnRecord())
        return false;
    // The geometry is answered as null and with success, as it is not handed over as a variant;
    // this comes before RefreshPos and so loads nothing.
    if (name.CompareNoCase("VnGeometry") == 0) {
        value.Clear();
        return true;
    }
    if (!RefreshPos())
        return false;
    const int k = FindColumn(name);
    if (k < 0) {
        bool answered = false;
        // The -1 says that the field is looked up by name. answered tells a field nobody knows
        // from one that was found but failed, and only the first is logged as not found.
        const bool ok = LinkedValue(name, -1, value, answered);
        if (!answered)
            QL_LOG_TEXT(LogError, -100, "未找到字段");
        return ok;
    }
    return ReadColumn(k, value);
}

unsigned char QlODBCRecordset::GetFieldValue(int index, QlVariant& value)
{
    if (index >= m_aryFieldInfos.GetSize()) {
        bool answered = false;
        // Linked fields are numbered on behind the recordset's own: with 10 own fields, index 12
        // is the linked field 2.
        const bool ok = LinkedValue(QlString(), index - m_aryFieldInfos.GetSize(), value, answered);
        if (!answered)
            QL_LOG_TEXT(LogError, -100, "未找到字段");
        return ok;
    }
    if (index < 0) {
        QL_LOG_TEXT(LogError, -100, "未找到字段");
        return false;
    }
    // The variant by name holds the checks and log entries for these states, so the call is passed
    // on to it; on a record the index is read directly, without a search by name.
    if (!m_bOpen || IsEmpty() || IsBOF() || IsEOF())
        return GetFieldValue(m_aryFieldInfos[index].m_strName, value);
    if (!RefreshPos())
        return false;
    return ReadColumn(index, value);
}

}  // namespace Qel

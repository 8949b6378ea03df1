// The Oracle raster dataset's blocks: one row each in the block table, read
// into and written from the engine's per-thread cache.
#include "OrcEngine/QlOrcDatasetRaster.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

namespace Qel {

using namespace Oci;

namespace {

constexpr int kMsgNoBytes = 24510;
constexpr int kMsgBadBlock = 24521;

// "fetched column value was truncated": the block is larger than the buffer.
constexpr unsigned int kTruncated = 1406;
// The largest buffer a long raw is read into.
constexpr int64_t kLargestBuffer = 1 << 30;
// The blocks of one transaction of SaveAllBlocks, and of one of its array
// inserts (at most so many bytes of blocks).
constexpr size_t kBatchRows = 1000;
// With blocks of 196608 bytes the row limit decides, 32 rows a slice; with blocks of 4194304 bytes
// the byte limit does, 3 rows a slice.
constexpr size_t kSliceRows = 32;
constexpr size_t kSliceBytes = size_t(16) << 20;
// The fetched blocks CacheByBlock decodes side by side at once (at most
// kSliceBytes of their bytes): each batch starts its threads again.
constexpr size_t kDecodeRows = 1024;

unsigned int CodeOf(const QlException& e) { return e.GetErrorInfo().m_nErrorCode; }

// A long raw buffer that frees itself.
struct Raw {
    explicit Raw(QlOCIConnection* c) : connection(c) {}
    ~Raw()
    {
        // A resize to 0 gives the memory back to OCI; a buffer that was never sized is still null
        // and is left alone.
        if (raw)
            OCIRawResize(connection->m_pEnv, connection->m_pError, 0, &raw);
    }
    // At least 1 byte is asked for, because a size of 0 would free the raw instead. The resize may
    // move the raw, so a define made with the old pointer has to be made again.
    bool Resize(int size)
    {
        return OCIRawResize(connection->m_pEnv, connection->m_pError, static_cast<ub4>(std::max(size, 1)), &raw) ==
               OCI_SUCCESS;
    }
    const unsigned char* Bytes() const { return OCIRawPtr(connection->m_pEnv, raw); }
    unsigned int Size() const { return OCIRawSize(connection->m_pEnv, raw); }
    QlOCIConnection* connection;
    OCIRaw* raw = nullptr;
};

}  // namespace

// The size only grows here, so a small block never shrinks the buffer that larger stored blocks
// need. It is held in 32 bits, hence the cut to INT_MAX, and the modified flag is set only on a
// real change.
void QlOrcDatasetRaster::RaiseMaxBlockSize(int64_t size)
{
    if (size > m_nMaxBlockSize) {
        m_nMaxBlockSize = static_cast<int32_t>(std::min<int64_t>(size, INT_MAX));
        m_bModified = 1;
    }
}

// A size of 0 means not yet known: the first call then assumes an unencoded block plus the 4
// length bytes that precede a long raw in memory, so 196608 bytes give 196612. That first call
// also marks the dataset modified.
int QlOrcDatasetRaster::BufferSize()
{
    if (m_nMaxBlockSize == 0)
        RaiseMaxBlockSize(static_cast<int64_t>(GetBlockByteSize()) + 4);
    return std::max(m_nMaxBlockSize, 8);
}

// The caller owns the block returned. Its pixels are not filled yet: FillBlock or a decoder does
// that next.
QlImgBlock* QlOrcDatasetRaster::NewBlock(int row, int column, int32_t sizeWord)
{
    const int side = m_info.m_nBlockSize;
    const int bytes = GetBlockByteSize();
    if (side < 1 || bytes < 1 || row < 0 || column < 0 || row >= m_info.m_nRowBlockCount ||
        column >= m_info.m_nColBlockCount)
        return nullptr;
    // A size word that does not fit the block gives way to the layout's.
    const int32_t layout = SizeWord(m_info.m_nWidth, m_info.m_nHeight, side, row, column);
    // The word 15204480 is 232 × 65536 + 128, a valid part 232 wide and 128 high. The shift is
    // done unsigned because a width of 32768 or more sets the sign bit. Callers pass 0 for a NULL
    // VnSize, which fails the test below and so takes the layout's size.
    int vw = static_cast<int>(static_cast<uint32_t>(sizeWord) >> 16), vh = sizeWord & 0xFFFF;
    const int lw = static_cast<int>(static_cast<uint32_t>(layout) >> 16), lh = layout & 0xFFFF;
    if (vw < 1 || vw > lw || vh < 1 || vh > lh) {
        vw = lw;
        vh = lh;
    }
    auto* block = new QlImgBlock;
    block->Create(m_info.m_nPixelFormat, row, column, row * side, column * side, side, side, QlSize(vw, vh),
                  &m_info.m_colorset, 0, bytes / side);
    // Columns run right from the left edge and rows run down from the top, so y falls as the row
    // grows. The bounds cover the valid part only: for a raster 1000 pixels and 2000 map units
    // wide with side 256, block column 3 starts 1536 units in and its 232 valid pixels end at
    // 2000, the raster's right edge.
    const QlRect2D& rect = GetGeoReference();
    const double cw = rect.Width() / m_info.m_nWidth, ch = rect.Height() / m_info.m_nHeight;
    const double left = rect.left + static_cast<double>(column) * side * cw;
    const double top = rect.top - static_cast<double>(row) * side * ch;
    QlRect2D bounds(left, top, left + vw * cw, top - vh * ch);
    bounds.Normalize();
    block->SetBounds(bounds);
    return block;
}

bool QlOrcDatasetRaster::Decoded(QlImgBlock* block, bool decoded)
{
    if (!decoded) {
        QlString text;
        text.Format("block %d, %d of %s does not decode", block->GetRow(), block->GetColumn(),
                    m_info.m_strTableName.Cstr());
        QL_LOG_TEXT(LogError, kMsgBadBlock, text);
        return false;
    }
    // The block now equals its stored row. Left modified, it would be encoded and written back by
    // the next SaveAllBlocks although nobody had changed it.
    block->SetModifiedFlag(0);
    return true;
}

// Three sources fill a block: stored bytes are decoded, a grid or DEM without bytes gets the
// no-value, and an image without bytes gets its initial state. Only the first can fail.
bool QlOrcDatasetRaster::FillBlock(QlImgBlock* block, const unsigned char* bytes, unsigned int size)
{
    if (bytes && size > 0) {
        return Decoded(block, DecodeBlock(block, bytes, static_cast<int>(size)) != 0);
    } else if (m_info.m_nType == Grid || m_info.m_nType == DEM) {
        // (an empty long raw is Oracle's NULL)
        const double marker = m_info.m_dNoValue;
        // InitGrid takes an integer, so a no-value of -9999.5 first fills the block with -9999;
        // for a float or double grid the loop below then sets each cell to -9999.5.
        block->InitGrid(static_cast<int>(std::max<double>(std::min<double>(std::trunc(marker), INT_MAX), INT_MIN)));
        const PixelFormat format = m_info.m_nPixelFormat;
        if ((format == IPF_FLOAT || format == IPF_DOUBLE) && std::isfinite(marker) && marker != std::trunc(marker)) {
            // A fractional marker of a value grid is kept whole, not cut to
            // an integer that would count as a value.
            for (int y = 0; y < block->GetHeight(); ++y)
                for (int x = 0; x < block->GetWidth(); ++x)
                    block->SetValue(x, y, marker);
        }
    } else {
        block->Init();
    }
    // Filling with the default is no change by a user: the row keeps its NULL raster until
    // something is really written into the block.
    block->SetModifiedFlag(0);
    return true;
}

// Reads one row with its own cursor and hands the block to the caller, who owns it; it is not put
// into the cache here. A missing row, a failing statement and bytes that do not decode all end in
// null.
QlImgBlock* QlOrcDatasetRaster::LoadBlock(int row, int column)
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource)
        return nullptr;
    if (row < 0 || column < 0 || row >= m_info.m_nRowBlockCount || column >= m_info.m_nColBlockCount ||
        GetBlockByteSize() < 1)
        return nullptr;
    QlString sql;
    sql.Format("Select VnSize,VnRaster From %s.%s Where VnColumn=:VnColumn and VnRow=:VnRow ",
               m_pDataSource->GetSchema().Cstr(), m_info.m_strTableName.Cstr());
    int32_t col = column, r = row, sizeWord = 0;
    short none = 0, sizeNull = 0, rawNull = 0;
    Raw raw(connection);
    int64_t buffer = BufferSize();
    QlOCICursor cursor(connection);
    for (;;) {
        if (!raw.Resize(static_cast<int>(buffer)))
            return nullptr;
        try {
            cursor.Open();
            cursor.Prepare(sql);
            // Binding goes by position in the statement text, and there VnColumn stands before
            // VnRow. Changing the order in the text means changing it here too.
            cursor.BindByPos(1, &col, 4, &none, SQLT_INT);
            cursor.BindByPos(2, &r, 4, &none, SQLT_INT);
            cursor.DefineByPos(1, &sizeWord, 4, &sizeNull, SQLT_INT);
            // SQLT_LVB is a 4-byte length followed by the data, which is why each buffer size in
            // these methods is the block's bytes plus 4. The define is repeated in each round
            // because the resize may have moved the raw.
            cursor.DefineByPos(2, raw.raw, static_cast<int>(buffer), &rawNull, SQLT_LVB);
            cursor.Execute(1, __FILE__, __LINE__);
            cursor.Close();
            break;
        } catch (QlException& e) {
            cursor.Close();
            // A block stored by a writer whose blocks were larger: read again
            // with room for it.
            if (CodeOf(e) != kTruncated || buffer >= kLargestBuffer)
                return nullptr;
            // Doubling reaches the needed size in a few rounds: from 196612 a block of 500000
            // bytes is tried with 393224 and then read with 786448. The limit ends the loop, since
            // a truncation at that size is returned as a failure above.
            buffer = std::min<int64_t>(2 * buffer, kLargestBuffer);
        }
    }
    // The block's own size is kept, not that of the doubled buffer: the 500000 bytes read through
    // 786448 raise the largest block size to 500004 only.
    RaiseMaxBlockSize(raw.Size() + 4);
    std::unique_ptr<QlImgBlock> found(NewBlock(row, column, sizeNull < 0 ? 0 : sizeWord));
    if (!found || !FillBlock(found.get(), rawNull < 0 ? nullptr : raw.Bytes(), rawNull < 0 ? 0 : raw.Size()))
        return nullptr;
    return found.release();
}

// The caller has prepared the update and bound positions 1, 3 and 4; this adds position 2, the
// raster, and executes. The raw belongs to the caller, who may pass it again for the next block
// and must free it, also after an exception.
void QlOrcDatasetRaster::WriteBlockRow(QlOCICursor& update, OCIRaw*& raw, const unsigned char* bytes, int size,
                                       int32_t sizeWord, int32_t row, int32_t column)
{
    QlOCIConnection* connection = GetConnection();
    RaiseMaxBlockSize(static_cast<int64_t>(size) + 4);
    // The assignment allocates or resizes the raw and so may change the pointer; the bind has to
    // come after it.
    if (OCIRawAssignBytes(connection->m_pEnv, connection->m_pError, bytes, static_cast<ub4>(size), &raw) !=
        OCI_SUCCESS)
        throw QlCursorGeneralException(QlOCICursor::InvalidCursorCode, "no room for a block", __FILE__, __LINE__);
    short none = 0;
    update.BindByPos(2, raw, size + 4, &none, SQLT_LVB);
    update.Execute(1, __FILE__, __LINE__);
    // Oracle counts the rows that the where clause matched, even when the new bytes equal the old
    // ones, so 0 means that the block has no row.
    if (update.GetRowCount() > 0)
        return;
    // A block without a row gets one, so that it is not lost.
    QlString sql;
    sql.Format("INSERT INTO %s.%s (VnRow, VnColumn, VnSize, VnRaster) VALUES(:VnRow, :VnColumn, :VnSize, :VnRaster)",
               m_pDataSource->GetSchema().Cstr(), m_info.m_strTableName.Cstr());
    QlOCICursor insert(connection);
    insert.Open();
    insert.Prepare(sql);
    insert.BindByPos(1, &row, 4, &none, SQLT_INT);
    insert.BindByPos(2, &column, 4, &none, SQLT_INT);
    insert.BindByPos(3, &sizeWord, 4, &none, SQLT_INT);
    insert.BindByPos(4, raw, size + 4, &none, SQLT_LVB);
    insert.Execute(1, __FILE__, __LINE__);
    insert.Close();
}

unsigned char QlOrcDatasetRaster::SaveBlock(QlImgBlock* block)
{
    if (!block)
        return 0;
    // An unmodified block counts as saved, so callers need not test for it before the call.
    if (!block->IsModified())
        return 1;
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource)
        return 0;
    if (block->GetByteSize() < 1) {
        QL_LOG(LogError, kMsgNoBytes);
        return 0;
    }
    QlString sql;
    sql.Format("UpDate %s.%s  set VnSize=:VnSize, VnRaster=:VnRaster where VnColumn=:VnColumn and VnRow=:VnRow ",
               m_pDataSource->GetSchema().Cstr(), m_info.m_strTableName.Cstr());
    const QlSize& valid = block->GetValidSize();
    int32_t sizeWord = static_cast<int32_t>(static_cast<uint32_t>(valid.cx) << 16 | static_cast<uint32_t>(valid.cy));
    int32_t row = block->GetRow(), column = block->GetColumn();
    short none = 0;
    OCIRaw* raw = nullptr;
    QlOCICursor cursor(connection);
    {
        // The encoded bytes stay in the dataset's buffer while they are sent.
        QlMutexLock guard(GetMutex());
        guard.lock();
        const int n = EncodeBlock(block);
        // The raw is still null and the cursor not yet opened at this point, so there is nothing
        // to free or close.
        if (n <= 0)
            return 0;  // logged by the encoder
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.BindByPos(1, &sizeWord, 4, &none, SQLT_INT);
            cursor.BindByPos(3, &column, 4, &none, SQLT_INT);
            cursor.BindByPos(4, &row, 4, &none, SQLT_INT);
            // Position 2 was left out of the binds above because only WriteBlockRow knows the
            // raw's final address.
            WriteBlockRow(cursor, raw, GetBlockCache(), n, sizeWord, row, column);
            cursor.Close();
        } catch (QlException&) {
            cursor.Close();
            OCIRawResize(connection->m_pEnv, connection->m_pError, 0, &raw);
            return 0;
        }
    }
    OCIRawResize(connection->m_pEnv, connection->m_pError, 0, &raw);
    // The commit stands before the flag is cleared. Inside the data source's own transaction the
    // flag is cleared with the row written but not yet committed; whoever ends that transaction
    // decides about the row.
    CommitUnlessInTrans();
    QlDatasetRaster::SaveBlock(block);
    block->SetModifiedFlag(0);
    return 1;
}

// Takes no lock itself: ReleaseAllBlock and CacheByBlock call it with the cache lock held. It
// works on the calling thread's set only, and blocks without bytes are passed over.
unsigned char QlOrcDatasetRaster::SaveAllBlocks()
{
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource)
        return 0;
    QlImgBlocks* blocks = m_blocks.GetAllBlocks();
    if (!blocks)
        return 1;
    std::vector<QlImgBlock*> changed;
    for (int i = 0; i < blocks->GetSize(); ++i) {
        QlImgBlock* block = (*blocks)[i];
        if (block && block->IsModified() && block->GetByteSize() > 0)
            changed.push_back(block);
    }
    if (changed.empty())
        return 1;
    // Encoded side by side a slice at a time, the next slice while the last
    // one is sent, so that the server stores while the blocks are encoded.
    const size_t count = changed.size();
    // The 4 added is the length prefix of each array element. The result is at least 1, so that a
    // block larger than the byte limit is still sent, alone in its slice.
    const size_t slice = std::max<size_t>(
        1, std::min(kSliceRows, kSliceBytes / (static_cast<size_t>(std::max(GetBlockByteSize(), 1)) + 4)));
    std::vector<std::vector<unsigned char>> encoded(count);
    // May run on the helper thread while the calling thread sends another slice. That works
    // without a lock because encoded has its full length from the start and each slice touches its
    // own elements only.
    auto encodeSlice = [this, &changed, &encoded, count, slice](size_t from) {
        std::vector<std::vector<unsigned char>> part;
        const size_t n = std::min(slice, count - from);
        EncodeBlocks(changed.data() + from, static_cast<int>(n), part);
        for (size_t i = 0; i < n; ++i)
            encoded[from + i] = std::move(part[i]);
    };
    // Destroying a thread that is still joinable ends the program, so the destructor joins on
    // every way out, exceptions included. It is declared after the vectors and the lambda that the
    // thread uses, and is therefore destroyed, and the thread finished, before them.
    struct Ahead {
        std::thread thread;
        ~Ahead() { Wait(); }
        void Wait()
        {
            if (thread.joinable())
                thread.join();
        }
    } ahead;
    auto encodeAhead = [&](size_t from) {
        if (from >= count)
            return;
        try {
            ahead.thread = std::thread(encodeSlice, from);
        } catch (const std::system_error&) {
            encodeSlice(from);  // no thread: encoded now
        }
    };
    encodeAhead(0);
    // The rows of a slice are replaced by one delete and one array insert
    // (a single round trip each where the updates take one a block); a
    // transaction holds up to kBatchRows of them: a failure rolls it back,
    // or, inside the data source's own transaction, writes the slice's
    // blocks one at a time. The blocks are marked saved once committed.
    bool ok = true;
    std::vector<QlImgBlock*> saved;
    for (size_t from = 0; from < count && ok; from += slice) {
        // The wait does two things: it makes this slice's bytes complete, and it leaves the thread
        // object free to be assigned again, which a joinable one is not. With 70 blocks and slices
        // of 32, blocks 32 to 63 are encoded while 0 to 31 are sent, then 64 to 69 while 32 to 63
        // are sent.
        ahead.Wait();
        encodeAhead(from + slice);
        const size_t to = std::min(count, from + slice);
        std::vector<size_t> written;
        // The elements of an array bind all have the same length, so the slice's largest block
        // sets it: blocks of 1000, 3000 and 2000 bytes give a stride of 3004 and an area of 9012
        // bytes.
        size_t stride = 4;
        for (size_t i = from; i < to; ++i) {
            if (encoded[i].empty()) {
                ok = false;  // logged by the encoder; the block stays modified
                continue;
            }
            written.push_back(i);
            stride = std::max(stride, encoded[i].size() + 4);
        }
        if (!written.empty() && !WriteBlockRows(changed, encoded, written, 0, written.size(), stride,
                                                stride * written.size())) {
            ok = false;
            if (!InTrans()) {
                connection->TransRollBack();  // the rows as they were, their blocks still modified
                // The rollback also undoes the earlier slices since the last commit, so their
                // blocks must not be marked saved either.
                saved.clear();
                break;
            }
        }
        // Inside the data source's transaction WriteBlockRows has already cleared the flags, and
        // the list stays empty.
        if (!InTrans())
            for (size_t i : written)
                saved.push_back(changed[i]);
        // Commits before another full slice could pass the limit: with slices of 32 that is after
        // 31 of them, at 992 blocks, since 992 + 32 is above 1000.
        if (to == count || saved.size() + slice > kBatchRows) {
            CommitUnlessInTrans();
            for (QlImgBlock* block : saved) {
                block->SetModifiedFlag(0);
                QlDatasetRaster::SaveBlock(block);
            }
            saved.clear();
        }
    }
    return ok ? 1 : 0;
}

// Deleting first and then inserting treats blocks with and without a row alike and leaves one row
// for each block written. The two statements belong together: after a delete without its insert
// the blocks have no row, so a failure must be rolled back or repaired block by block.
bool QlOrcDatasetRaster::WriteBlockRows(const std::vector<QlImgBlock*>& changed,
                                        const std::vector<std::vector<unsigned char>>& encoded,
                                        const std::vector<size_t>& written, size_t first, size_t last, size_t stride,
                                        size_t bytes)
{
    QlOCIConnection* connection = GetConnection();
    const QlString schema = m_pDataSource->GetSchema();
    const int count = static_cast<int>(last - first);
    std::vector<int32_t> rows(static_cast<size_t>(count)), columns(rows.size()), sizes(rows.size());
    std::vector<unsigned char> area(bytes);
    QlString keys, key;
    for (int k = 0; k < count; ++k) {
        const size_t i = written[first + static_cast<size_t>(k)];
        const QlImgBlock* block = changed[i];
        const QlSize& valid = block->GetValidSize();
        rows[static_cast<size_t>(k)] = block->GetRow();
        columns[static_cast<size_t>(k)] = block->GetColumn();
        sizes[static_cast<size_t>(k)] =
            static_cast<int32_t>(static_cast<uint32_t>(valid.cx) << 16 | static_cast<uint32_t>(valid.cy));
        // Each slot has the SQLT_LVB layout, the length in the machine's byte order and then the
        // data. What is left of a slot shorter than the stride is not stored, because the length
        // says where the data ends.
        unsigned char* slot = area.data() + static_cast<size_t>(k) * stride;
        const uint32_t length = static_cast<uint32_t>(encoded[i].size());
        std::memcpy(slot, &length, 4);
        std::memcpy(slot + 4, encoded[i].data(), length);
        RaiseMaxBlockSize(static_cast<int64_t>(length) + 4);
        // Builds the key list of the delete, such as (3,5),(3,6), in row, column order as in the
        // where clause.
        key.Format("%s(%d,%d)", k ? "," : "", block->GetRow(), block->GetColumn());
        keys += key;
    }
    QlString sql;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        sql.Format("Delete from %s.%s where (VnRow, VnColumn) in (%s)", schema.Cstr(), m_info.m_strTableName.Cstr(),
                   keys.Cstr());
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        sql.Format("INSERT INTO %s.%s (VnRow, VnColumn, VnSize, VnRaster) VALUES(:VnRow, :VnColumn, :VnSize, "
                   ":VnRaster)",
                   schema.Cstr(), m_info.m_strTableName.Cstr());
        cursor.Prepare(sql);
        // For an array the element size is also the step from one element to the next: 4 for the
        // numbers, the stride for the rasters. The executions asked for below are the number of
        // elements taken.
        cursor.BindByPos(1, rows.data(), 4, nullptr, SQLT_INT);
        cursor.BindByPos(2, columns.data(), 4, nullptr, SQLT_INT);
        cursor.BindByPos(3, sizes.data(), 4, nullptr, SQLT_INT);
        cursor.BindByPos(4, area.data(), static_cast<int>(stride), nullptr, SQLT_LVB);
        cursor.Execute(count, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        // Outside the data source's transaction the caller rolls back. Inside it a rollback would
        // also discard work that is not this dataset's, so the blocks are repaired one at a time:
        // if the delete went through, each update matches no row and WriteBlockRow inserts it; if
        // not, the update finds the old row.
        if (!InTrans())
            return false;
        // The rows that went stay; each block of the batch is written again.
        sql.Format("UpDate %s.%s  set VnSize=:VnSize, VnRaster=:VnRaster where VnColumn=:VnCol and VnRow=:VnRow ",
                   schema.Cstr(), m_info.m_strTableName.Cstr());
        int32_t sizeWord = 0, row = 0, column = 0;
        short none = 0;
        OCIRaw* raw = nullptr;
        bool all = true;
        for (int k = 0; k < count; ++k) {
            const size_t i = written[first + static_cast<size_t>(k)];
            sizeWord = sizes[static_cast<size_t>(k)];
            row = rows[static_cast<size_t>(k)];
            column = columns[static_cast<size_t>(k)];
            try {
                // Opened anew for each block, since the cursor is closed after each one, whether
                // it succeeded or failed. One failing block does not keep the others from being
                // tried; it stays modified and makes the result false.
                cursor.Open();
                cursor.Prepare(sql);
                cursor.BindByPos(1, &sizeWord, 4, &none, SQLT_INT);
                cursor.BindByPos(3, &column, 4, &none, SQLT_INT);
                cursor.BindByPos(4, &row, 4, &none, SQLT_INT);
                WriteBlockRow(cursor, raw, encoded[i].data(), static_cast<int>(encoded[i].size()), sizeWord, row,
                              column);
                cursor.Close();
                changed[i]->SetModifiedFlag(0);
                QlDatasetRaster::SaveBlock(changed[i]);
            } catch (QlException&) {
                cursor.Close();
                all = false;
            }
        }
        OCIRawResize(connection->m_pEnv, connection->m_pError, 0, &raw);
        return all;
    }
    if (InTrans())
        for (int k = 0; k < count; ++k) {
            QlImgBlock* block = changed[written[first + static_cast<size_t>(k)]];
            block->SetModifiedFlag(0);
            QlDatasetRaster::SaveBlock(block);
        }
    return true;
}

void QlOrcDatasetRaster::ReleaseAllBlock()
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    if (!m_pDataSource)
        return;
    // Has to come before the release, which frees the blocks that the save encodes from.
    SaveAllBlocks();
    m_blocks.ReleaseBlocks();
}

unsigned char QlOrcDatasetRaster::CacheByBlock(int column, int row, int columnCount, int rowCount)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    QlOCIConnection* connection = GetConnection();
    if (!connection || !m_pDataSource || GetBlockByteSize() < 1)
        return 0;
    // The counts reach one past the usual meaning: column 2 with a count of 3 covers columns 2 to
    // 5, four of them. The sums are taken in 64 bits so that a huge count, meant as everything, is
    // cut to the raster instead of overflowing.
    const int64_t c0 = std::max(column, 0), r0 = std::max(row, 0);
    const int64_t c1 = std::min<int64_t>(c0 + static_cast<int64_t>(columnCount), m_info.m_nColBlockCount - 1);
    const int64_t r1 = std::min<int64_t>(r0 + static_cast<int64_t>(rowCount), m_info.m_nRowBlockCount - 1);
    SaveAllBlocks();
    m_blocks.ReleaseBlocks();
    const int64_t buffer = BufferSize();
    // A range wholly outside the raster is no failure; the thread's set has been written back and
    // emptied all the same.
    if (c1 < c0 || r1 < r0)
        return 1;
    const int cols = static_cast<int>(c1 - c0 + 1), rows = static_cast<int>(r1 - r0 + 1);
    // One state for each block of the range, row by row: 0 not read yet, 1 in the cache, 2 failed
    // to decode, 3 fetched and waiting in the batch. The last loop tells from it what is left to
    // do.
    std::vector<char> loaded(static_cast<size_t>(cols) * static_cast<size_t>(rows), 0);
    QlString sql;
    sql.Format("Select VnRow, VnColumn, VnSize, VnRaster from %s.%s where VnRow between :VnRow and :VnRow2 and "
               "VnColumn between :VnColumn and :VnColumn2",
               m_pDataSource->GetSchema().Cstr(), m_info.m_strTableName.Cstr());
    int32_t range[4] = {static_cast<int32_t>(r0), static_cast<int32_t>(r1), static_cast<int32_t>(c0),
                        static_cast<int32_t>(c1)};
    int32_t values[3] = {0, 0, 0};
    short none = 0, nulls[3] = {0, 0, 0}, rawNull = 0;
    Raw raw(connection);
    if (!raw.Resize(static_cast<int>(buffer)))
        return 0;
    bool ok = true;
    // The fetched blocks wait, their bytes copied, to be decoded side by
    // side a batch at a time; then they go into the cache.
    struct Fetched {
        std::unique_ptr<QlImgBlock> block;
        std::vector<unsigned char> bytes;
        size_t slot;
    };
    std::vector<Fetched> batch;
    size_t batchBytes = 0;
    // The cache owns a block once it has accepted it, hence the release only then; a refused or
    // undecoded block is still held by its pointer and deleted with it.
    auto cache = [&](std::unique_ptr<QlImgBlock>& block, size_t slot, bool filled) {
        if (!filled) {
            loaded[slot] = 2;  // counted as failed, not read again
            return;
        }
        loaded[slot] = 0;  // read again below when the cache refuses it
        if (m_blocks.SetBlockAt(block->GetRow() * m_info.m_nColBlockCount + block->GetColumn(), block.get())) {
            block.release();
            loaded[slot] = 1;
        }
    };
    // Only the decoding is spread out; logging, clearing the flags and filling the cache happen
    // afterwards on the calling thread, one block after another.
    auto decodeBatch = [&] {
        const int n = static_cast<int>(batch.size());
        std::vector<QlImgBlock*> blocks(batch.size());
        std::vector<const unsigned char*> data(batch.size());
        std::vector<int> sizes(batch.size());
        std::vector<unsigned char> decoded(batch.size(), 0);
        for (int i = 0; i < n; ++i) {
            blocks[i] = batch[i].block.get();
            data[i] = batch[i].bytes.data();
            sizes[i] = static_cast<int>(batch[i].bytes.size());
        }
        DecodeBlocks(blocks.data(), data.data(), sizes.data(), n, decoded.data());
        for (int i = 0; i < n; ++i)
            cache(batch[i].block, batch[i].slot, Decoded(blocks[i], decoded[i] != 0));
        batch.clear();
        batchBytes = 0;
    };
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        for (int i = 0; i < 4; ++i)
            cursor.BindByPos(1 + i, &range[i], 4, &none, SQLT_INT);
        for (int i = 0; i < 3; ++i)
            cursor.DefineByPos(1 + i, &values[i], 4, &nulls[i], SQLT_INT);
        cursor.DefineByPos(4, raw.raw, static_cast<int>(buffer), &rawNull, SQLT_LVB);
        // Executes without fetching; the rows are then fetched one at a time into the same buffer,
        // which is why the bytes of each block are copied before the next fetch.
        cursor.Execute(0, __FILE__, __LINE__);
        for (;;) {
            try {
                cursor.Fetch(1);
            } catch (QlCursorGeneralException& e) {
                if (CodeOf(e) == kTruncated)
                    continue;  // read again below with a larger buffer
                throw;
            } catch (QlCursorDataException&) {
                break;  // no row left
            }
            if (nulls[0] < 0 || nulls[1] < 0)
                continue;
            const int r = values[0], c = values[1];
            if (r < r0 || r > r1 || c < c0 || c > c1)
                continue;
            // Position within the range, not the raster: with the range starting at row 2, column
            // 4 and 3 columns wide, block (3, 5) has slot 1 × 3 + 1 = 4.
            const size_t slot = static_cast<size_t>(r - r0) * static_cast<size_t>(cols) + static_cast<size_t>(c - c0);
            // A second row for the same block is ignored; the first one fetched counts.
            if (loaded[slot])
                continue;
            std::unique_ptr<QlImgBlock> block(NewBlock(r, c, nulls[2] < 0 ? 0 : values[2]));
            if (!block)
                continue;
            const unsigned int size = rawNull < 0 ? 0 : raw.Size();
            if (size == 0) {
                // a NULL or empty raster: nothing to decode
                cache(block, slot, FillBlock(block.get(), nullptr, 0));
                continue;
            }
            loaded[slot] = 3;  // waiting in the batch
            const unsigned char* bytes = raw.Bytes();
            batch.push_back({std::move(block), std::vector<unsigned char>(bytes, bytes + size), slot});
            batchBytes += size;
            // Bounds the memory held by copied bytes: blocks of 20000 bytes are decoded after 839
            // of them, small ones after 1024.
            if (batch.size() >= kDecodeRows || batchBytes >= kSliceBytes)
                decodeBatch();
        }
        cursor.Close();
        decodeBatch();
    } catch (QlException&) {
        cursor.Close();
        // What was fetched before the failure is still decoded and cached, though the call reports
        // failure.
        decodeBatch();
        return 0;  // the blocks read stay cached
    }
    // Blocks that did not fit the buffer, or whose rows the query skipped,
    // one at a time; a block without a row fails the range.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const char state = loaded[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)];
            if (state == 1)
                continue;
            if (state == 2) {
                ok = false;
                continue;
            }
            const int br = static_cast<int>(r0) + r, bc = static_cast<int>(c0) + c;
            // The query's cursor is closed by now, and LoadBlock opens its own. It raises the
            // largest block size when it meets a larger block, so the following ones start with a
            // buffer that already fits.
            std::unique_ptr<QlImgBlock> block(LoadBlock(br, bc));
            if (!block || !m_blocks.SetBlockAt(br * m_info.m_nColBlockCount + bc, block.get())) {
                ok = false;
                continue;
            }
            block.release();
        }
    return ok ? 1 : 0;
}

}  // namespace Qel

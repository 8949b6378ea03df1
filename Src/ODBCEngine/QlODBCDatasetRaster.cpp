// The ODBC raster dataset: opening and closing, the register row, renaming,
// options, and the blocks (single loads and saves, the per-thread cache).
#include "ODBCEngine/QlODBCDatasetRaster.h"
#include "ODBCEngine/QlODBCDatasetRasterDecoder.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRasterSql.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace Qel {

using namespace ODBCVectorSql;

namespace {

constexpr int kMsgClosed = 24180;
constexpr int kMsgBlock = 29277;
constexpr int kMsgInfo = 29393;
constexpr int kMsgCache = 29664;
constexpr int kMsgSaveAll = 29665;
constexpr int kMsgNoSource = 11002;
constexpr int kMsgRenameReadOnly = 29327;
// Rename gives this number both for a name that IsValidFieldOrTableName refuses and for one
// already in a register.
constexpr int kMsgRenameTaken = 29335;
constexpr int kMsgRenameFailed = 29570;
constexpr int kMsgRegister = 24353;
constexpr int kMsgUnregister = 24354;

// Both types get a grid colour table on opening, and their empty blocks are filled with the
// no-value instead of a plain Init.
bool IsGrid(QlDataset::DatasetType type) { return type == QlDataset::Grid || type == QlDataset::DEM; }

}  // namespace

// ---- Statements shared with the provider --------------------------------------------

namespace ODBCRasterSql {

// Table names are joined into the SQL text because a placeholder cannot stand for one, so callers
// test them here first. A name has 1 to 64 bytes and starts with a letter or a byte from 0x80 up;
// digits and underscores may follow. "Img_12" passes, "_img" and "1img" do not.
bool SafeName(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the
        // test below.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
        if (i == 0 ? !letter : !(letter || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// Placeholders in the SQL must stand in the order params, then blobs, then after. A failure is
// logged and returned as false, and rows, when given, is set to 0 before anything can fail.
bool RunBlobs(QlODBCConnection* connection, const std::string& sql, Params& params, const std::vector<Blob>& blobs,
              int logId, long long* rows, Params* after)
{
    if (rows)
        *rows = 0;
    QlODBCCursor cursor(connection);
    if (!connection || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql.c_str());
        BindAll(cursor, params);
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // SQLBindParameter keeps the address of each indicator until Execute, so the vector gets
        // its full size here and must not grow afterwards.
        std::vector<SQLLEN> indicators(blobs.size());
        for (size_t i = 0; i < blobs.size(); ++i) {
            // An empty blob is stored as NULL, not as zero bytes. FillBlock relies on the
            // difference: it logs zero bytes as an error but takes NULL quietly.
            const bool null = !blobs[i].data || blobs[i].size == 0;
            indicators[i] = null ? SQL_NULL_DATA : static_cast<SQLLEN>(blobs[i].size);
            const SQLULEN size = null ? 1 : static_cast<SQLULEN>(blobs[i].size);
            // Parameter numbers start at 1 and go on after params: with the 16 values of SaveInfo
            // the palette is 17 and the clip region 18.
            if (!QlSqlOk(SQLBindParameter(h, static_cast<SQLUSMALLINT>(params.size() + i + 1), SQL_PARAM_INPUT,
                                          SQL_C_BINARY, SQL_LONGVARBINARY, size, 0,
                                          const_cast<unsigned char*>(blobs[i].data),
                                          null ? 0 : static_cast<SQLLEN>(blobs[i].size), &indicators[i])))
                cursor.CheckError(__FILE__, "RunBlobs", __LINE__);
        }
        // The values in after start behind the blobs, so 16 params and 2 blobs would put the first
        // one at 19.
        if (after)
            BindAll(cursor, *after, static_cast<unsigned short>(params.size() + blobs.size() + 1));
        cursor.Execute();
        if (rows) {
            QlSqlLen n = 0;
            // A driver may report -1 when it does not know the count; rows then stays 0.
            if (cursor.AffectedRows(n) && n > 0)
                *rows = n;
        }
    } catch (QlODBCException* e) {
        LogState(logId, e);
        // The exception is thrown as a pointer, so the handler that catches it has to free it.
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// Makes one row per block with its place and valid size. VnRaster is not named, so the pixels come
// later through the update in SaveBlock.
bool InsertBlockRows(QlODBCConnection* connection, const std::string& table, int width, int height, int side,
                     int logId)
{
    if (side < 1 || width < 1 || height < 1)
        return true;
    QlODBCCursor cursor(connection);
    if (!connection || !cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    // Division rounded up, in 64 bits so that the sum cannot overflow: width 1000 with side 256
    // gives 1255 / 256 = 4 columns, the last one partly filled.
    const int cols = static_cast<int>((static_cast<int64_t>(width) + side - 1) / side);
    const int rows = static_cast<int>((static_cast<int64_t>(height) + side - 1) / side);
    bool ok = true;
    try {
        cursor.Prepare(("INSERT INTO " + table + " (VnRow, VnColumn, VnSize) VALUES(?,?,?)").c_str());
        // These variables are bound by address once, and each Execute reads their current values.
        // They must therefore outlive the loop and keep the type SQL_C_SLONG expects.
        SQLINTEGER r = 0, c = 0, size = 0;
        SQLLEN i1 = 0, i2 = 0, i3 = 0;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (!QlSqlOk(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r, 0, &i1)) ||
            !QlSqlOk(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c, 0, &i2)) ||
            !QlSqlOk(SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &size, 0, &i3)))
            cursor.CheckError(__FILE__, "InsertBlockRows", __LINE__);
        // The loop counters are the bound variables themselves, so stepping them is what changes
        // the row and column sent.
        for (r = 0; r < rows; ++r)
            for (c = 0; c < cols; ++c) {
                size = ValidSize(r, c, width, height, side);
                cursor.Execute();
            }
    } catch (QlODBCException* e) {
        LogState(logId, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// Packs the part of a block that lies inside the raster as width in the high 16 bits and height in
// the low 16. For 1000 x 600 pixels with side 256, row 2 and column 3 give 1000 - 768 = 232 and
// 600 - 512 = 88, packed as 15204440.
int ValidSize(int row, int col, int width, int height, int side)
{
    const int w = static_cast<int>(std::min<int64_t>(side, static_cast<int64_t>(width) - int64_t(col) * side));
    const int h = static_cast<int>(std::min<int64_t>(side, static_cast<int64_t>(height) - int64_t(row) * side));
    // A block wholly outside the raster has a negative rest, which would spoil the packed bits; it
    // becomes 0.
    return (std::max(w, 0) << 16) | std::max(h, 0);
}

// Writes each colour as four bytes, lowest first, by shifting, so the stored order does not depend
// on the machine: 0x00112233 becomes 33 22 11 00.
std::vector<unsigned char> PaletteBytes(const QlColorset& palette)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(palette.GetSize()) * 4);
    for (int i = 0; i < palette.GetSize(); ++i) {
        const unsigned int c = palette[i];
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<unsigned char>(c >> (8 * k)));
    }
    return bytes;
}

// Turns the no-value into the integer that the register row and InitGrid take. Fractions are cut
// toward zero, so -9999.7 gives -9999, and NaN or infinity gives -9999 as well.
int NoValueInt(double value)
{
    if (!std::isfinite(value))
        return -9999;
    // The clamp comes before the cast because converting a double outside the int range is
    // undefined.
    return static_cast<int>(std::max(std::min(std::trunc(value), double(INT_MAX)), double(INT_MIN)));
}

}  // namespace ODBCRasterSql

using namespace ODBCRasterSql;

// ---- Object ------------------------------------------------------------------------------

QlODBCDatasetRaster::QlODBCDatasetRaster() { m_bOpen = 0; }

// Pyramid datasets go first, while this raster is still open. Close is named with its class
// because a destructor does not dispatch to a derived override anyway.
QlODBCDatasetRaster::~QlODBCDatasetRaster()
{
    if (m_pyramidDatasets.GetSize() > 0)
        ReleasePyramidDatasets();
    QlODBCDatasetRaster::Close();
}

// Gives null both without a data source and with one of another kind, so callers test the result.
QlODBCDatasource* QlODBCDatasetRaster::GetODBCSource() const { return dynamic_cast<QlODBCDatasource*>(m_pDataSource); }

QlODBCConnection* QlODBCDatasetRaster::GetConnection() const
{
    QlODBCDatasource* source = GetODBCSource();
    return source ? source->GetConnection() : nullptr;
}

// The largest stored size a read accepts: twice the raw block or 64 KB above it, whichever is
// more. The two meet at 65536 raw bytes; 1000 raw bytes allow 66536, and 196608 allow 393216. The
// cap of INT_MAX / 2 keeps the result within int.
int QlODBCDatasetRaster::GetStoredBlockLimit() const
{
    const int64_t raw = GetBlockByteSize();
    return static_cast<int>(std::min<int64_t>(INT_MAX / 2, std::max(raw * 2, raw + 65536)));
}

unsigned char QlODBCDatasetRaster::Open()
{
    QlMutexLock guard(m_datasetLock);
    guard.lock();
    if (!m_bOpen) {
        m_bOpen = 1;
        if (IsGrid(m_info.m_nType))
            SetGridColorTable(nullptr);
    }
    // The cache is tied to this raster on each call, also when it was open already.
    m_blocks.SetDataset(this, 0);
    return 1;
}

void QlODBCDatasetRaster::Close()
{
    QlMutexLock guard(m_datasetLock);
    guard.lock();
    if (m_bOpen) {
        if (m_pDataSource) {
            // Blocks go before the register row: saving one can raise m_nMaxBlockSize and set
            // m_bModified, and SaveInfo then writes the new size.
            SaveAllBlocks();
            SaveInfo();
        }
        // This tries blocks whose save failed once more. m_bOpen is still set at this point, since
        // SaveBlock would otherwise open the raster again in the middle of closing.
        ReleaseAllBlock();
        // Swapping with an empty vector gives the memory back; clear would keep the capacity.
        std::vector<unsigned char>().swap(m_readBuffer);
        m_bOpen = 0;
    }
    // Reads of a raster not open made helpers too.
    std::lock_guard<std::mutex> lock(m_helpersLock);
    // Reset under the lock GetHelpers takes to make them. References it returned earlier end here,
    // so no read may still be running on them.
    m_helpers.reset();
}

// ---- Register row ----------------------------------------------------------------------

unsigned char QlODBCDatasetRaster::SaveInfo()
{
    if (!m_bModified)
        return 1;
    if (!m_bOpen)
        Open();
    QlODBCDatasource* source = GetODBCSource();
    QlODBCConnection* connection = GetConnection();
    if (!m_bOpen || !source || !connection || source->IsReadOnly()) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    // For these two types no register row is written, and the call counts as a success.
    if (m_info.m_nType == MrSID || m_info.m_nType == ECW)
        return 1;
    // Has to come before the parameters are built, because it can raise the m_nMaxBlockSize that
    // is bound below.
    SaveAllBlocks();
    const std::vector<unsigned char> palette = PaletteBytes(m_info.m_colorset);
    std::vector<unsigned char> clip;
    if (m_pClipRegion && m_pClipRegion->IsValid()) {
        QlMemoryStream stream;
        // If any step fails, clip stays empty and RunBlobs stores NULL for the region.
        if (stream.Open(QlStreamStore, 1024) && m_pClipRegion->SaveGeoData(stream, QlDataCodec::encRaw, false) &&
            stream.GetData())
            clip.assign(stream.GetData(), stream.GetData() + stream.GetLength());
    }
    const std::string description = CutText(m_info.m_strDescription.Cstr(), 255);
    const QlRect2D& b = m_info.m_bounds;
    // The order must match the placeholders of the Update below: 16 values, then palette and clip
    // region as the two blobs. A new column has to be added at the same place in both.
    Params params = {PInt(m_info.m_nOptions),
                     PInt(static_cast<int>(m_info.m_nCodecType)),
                     PInt(static_cast<int>(m_info.m_nPixelFormat)),
                     PInt(m_info.m_nWidth),
                     PInt(m_info.m_nHeight),
                     PInt(m_info.m_nBlockSize),
                     PInt(m_nMaxBlockSize),
                     PDouble(std::isfinite(m_info.m_dMinZ) ? m_info.m_dMinZ : 0),
                     PDouble(std::isfinite(m_info.m_dMaxZ) ? m_info.m_dMaxZ : 0),
                     PDouble(b.left),
                     PDouble(b.top),
                     PDouble(b.right),
                     PDouble(b.bottom),
                     PText(source->GetConnectionInfo().m_strUser.Cstr()),
                     description.empty() ? PNull() : PText(description),
                     PInt(NoValueInt(m_info.m_dNoValue))};
    std::vector<Blob> blobs = {{palette.data(), palette.size()}, {clip.data(), clip.size()}};
    QlString sql;
    sql.Format("Update VnImgRegister set VnOption=?,VnEncType=?,VnPixelFormat=?,VnWidth=?,VnHeight=?,"
               "VneBlockSize=?,VnMaxBlockSize=?,VnMinZ=?,VnMaxZ=?,VnGeoLeft=?,VnGeoTop=?,VnGeoRight=?,"
               "VnGeoBottom=?,VnCreator=?,VnDescription=?,VnNovalue=?,VnPalette=?,VnClipRegion=? "
               "where VnDatasetID=%d",
               static_cast<int>(m_nID));
    if (!RunBlobs(connection, sql.Cstr(), params, blobs, kMsgInfo))
        return 0;
    // Cleared only once the row is written, so after a failure the next SaveInfo tries again.
    m_bModified = 0;
    return 1;
}

// Checks the name against the vector register and then the raster register, both without regard to
// case, so that a raster and a vector dataset do not share one. The name in memory changes only
// after the update of the row has succeeded.
unsigned char QlODBCDatasetRaster::Rename(const QlString& name)
{
    QlODBCDatasource* source = GetODBCSource();
    QlODBCConnection* connection = GetConnection();
    if (!source || !connection || source->IsReadOnly()) {
        QL_LOG(LogError, kMsgRenameReadOnly);
        return 0;
    }
    int state = 0;
    if (!QlDataSource::IsValidFieldOrTableName(name, state)) {
        QL_LOG(LogError, kMsgRenameTaken);
        return 0;
    }
    const std::string text = name.Cstr();
    std::vector<Cell> row;
    Params vector = {PText(text)};
    const int vectors =
        QueryRow(connection, "Select count(*) from VnRegister where upper(VnDatasetName) = upper(?)", vector, row,
                 kMsgRenameFailed);
    // A negative result means the query itself failed; without an answer the name cannot be taken
    // as free.
    if (vectors < 0)
        return 0;
    if (vectors == 1 && row[0].value > 0) {
        QL_LOG(LogError, kMsgRenameTaken);
        return 0;
    }
    // Another raster's row, whatever its table is called (this one's own
    // row may keep the name).
    Params raster = {PText(text), PInt(m_nID)};
    const int rasters = QueryRow(connection,
                                 "Select count(*) from VnImgRegister where upper(VnDatasetName) = upper(?) and "
                                 "VnDatasetID <> ?",
                                 raster, row, kMsgRenameFailed);
    if (rasters < 0)
        return 0;
    if (rasters == 1 && row[0].value > 0) {
        QL_LOG(LogError, kMsgRenameTaken);
        return 0;
    }
    Params update = {PText(text), PInt(m_nID)};
    long long changed = 0;
    // Exactly one row has to change: 0 means that the register has no row with this ID, even
    // though the statement ran without an error.
    if (!Run(connection, "Update VnImgRegister set VnDatasetName=? where VnDatasetID=?", update, kMsgRenameFailed,
             &changed) ||
        changed != 1) {
        QL_LOG(LogError, kMsgRenameFailed);
        return 0;
    }
    m_info.m_strName = name;
    m_bModified = 1;
    return 1;
}

// Sets one option per call; if both bits are given, only ReadOnlyOption is set. The change stays
// in memory until SaveInfo writes VnOption.
unsigned char QlODBCDatasetRaster::RegisterOption(int option)
{
    if (option & ReadOnlyOption)
        m_info.m_nOptions |= ReadOnlyOption;
    else if (option & PyramidOption)
        m_info.m_nOptions |= PyramidOption;
    else {
        QL_LOG(LogError, kMsgRegister);
        return 0;
    }
    m_bModified = 1;
    return 1;
}

// Counterpart of RegisterOption with the same precedence: if both bits are given, only
// ReadOnlyOption is cleared.
unsigned char QlODBCDatasetRaster::UnRegisterOption(int option)
{
    if (option & ReadOnlyOption)
        m_info.m_nOptions &= ~ReadOnlyOption;
    else if (option & PyramidOption)
        m_info.m_nOptions &= ~PyramidOption;
    else {
        QL_LOG(LogError, kMsgUnregister);
        return 0;
    }
    m_bModified = 1;
    return 1;
}

// Without an ODBC source the result is 0.
int QlODBCDatasetRaster::NewDatasetID()
{
    QlODBCDatasource* source = GetODBCSource();
    return source ? static_cast<int>(source->GetSysTableSelValue("VnImgRegister", "VnDatasetID")) : 0;
}

// ---- Blocks --------------------------------------------------------------------------------

QlImgBlock* QlODBCDatasetRaster::MakeBlock(int row, int col, int storedSize, const QlRect2D& rect)
{
    const int side = m_info.m_nBlockSize;
    const int bytes = GetBlockByteSize();
    if (side < 1 || bytes < 1)
        return nullptr;
    // The valid size that follows from the raster's own dimensions. It is the fallback for the
    // stored size and also its upper bound.
    const int layout = ValidSize(row, col, m_info.m_nWidth, m_info.m_nHeight, side);
    const int lw = layout >> 16, lh = layout & 0xFFFF;
    // VnSize is packed as in ValidSize. The unsigned cast keeps the shift from dragging a sign bit
    // into the width.
    int vw = static_cast<int>((static_cast<unsigned int>(storedSize) >> 16) & 0xFFFF);
    int vh = storedSize & 0xFFFF;
    // A stored size that does not fit a block, such as the 0 read from a NULL column, is replaced
    // by the computed one.
    if (vw < 1 || vw > side || vh < 1 || vh > side) {
        vw = lw;
        vh = lh;
    }
    // Pixels beyond the raster's edge never count as valid: with width 1000 and side 256, a stored
    // width of 256 in column 3 is cut to 232.
    vw = std::min(vw, lw);
    vh = std::min(vh, lh);
    auto* block = new QlImgBlock;
    // The block is always allocated at the full side, also at the edges; only its valid size
    // shrinks. The last argument is the bytes of one pixel row.
    block->Create(m_info.m_nPixelFormat, row, col, row * side, col * side, side, side, QlSize(vw, vh),
                  &m_info.m_colorset, 0, bytes / side);
    // Ground units per pixel, or 0 for a raster without width, which avoids a division by zero.
    const double cw = m_info.m_nWidth > 0 ? rect.Width() / m_info.m_nWidth : 0;
    const double ch = m_info.m_nHeight > 0 ? rect.Height() / m_info.m_nHeight : 0;
    const double left = rect.left + double(col) * side * cw;
    // Rows count downward from the top edge, so the y value falls as the row grows. With 1 unit
    // per pixel and left at 0, column 3 of the 1000 pixel raster runs from 768 to 1000.
    const double top = rect.top - double(row) * side * ch;
    QlRect2D bounds(left, top, left + vw * cw, top - vh * ch);
    bounds.Normalize();
    block->SetBounds(bounds);
    return block;
}

// Fills the block from its stored bytes, or leaves it blank when there are none or they cannot be
// used. A negative decoded means that decoding is still to be done here; otherwise it is the
// result of a decoding already done, with 0 for failure.
void QlODBCDatasetRaster::FillBlock(QlImgBlock* block, const Stored& stored, bool nullAsGrid, int decoded)
{
    if (!stored.isNull && !stored.bad && stored.data && stored.length > 0) {
        if (decoded < 0 ? DecodeBlock(block, stored.data, static_cast<int>(stored.length)) != 0 : decoded != 0) {
            block->SetModifiedFlag(0);
            return;
        }
        QlString text;
        text.Format("block %d, %d of %s cannot be decoded", stored.row, stored.col, m_info.m_strTableName.Cstr());
        QL_LOG_TEXT(LogError, kMsgBlock, text);
    } else if (stored.bad || (!stored.isNull && stored.length == 0)) {
        QlString text;
        text.Format("block %d, %d of %s is cut, empty or larger than a block", stored.row, stored.col,
                    m_info.m_strTableName.Cstr());
        QL_LOG_TEXT(LogError, kMsgBlock, text);
    }
    // Grid cells without data take the no-value, so that they are not read as a real height.
    if (nullAsGrid && IsGrid(m_info.m_nType))
        block->InitGrid(NoValueInt(m_info.m_dNoValue));
    else
        block->Init();
    // A blank block must not count as changed, or the next release would write it over the stored
    // bytes that could not be decoded.
    block->SetModifiedFlag(0);
}

// Builds a block from bytes that the caller has already read; null bytes stand for a NULL column.
// The caller owns the result, which is null outside the raster or when no block can be made.
QlImgBlock* QlODBCDatasetRaster::BlockFromStored(int row, int col, int storedSize, const unsigned char* bytes,
                                                  size_t length)
{
    if (row < 0 || col < 0 || row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount)
        return nullptr;
    Stored stored;
    stored.row = row;
    stored.col = col;
    stored.size = storedSize;
    stored.isNull = bytes == nullptr;
    // Data over the limit is not passed on for decoding, so the block comes back blank and the
    // case is logged.
    stored.bad = length > static_cast<size_t>(GetStoredBlockLimit());
    if (bytes && !stored.bad) {
        stored.data = bytes;
        stored.length = length;
    }
    QlImgBlock* block = MakeBlock(row, col, storedSize, GetGeoReference());
    if (block)
        FillBlock(block, stored, true);
    return block;
}

// Visits the stored blocks of an inclusive range, in no set order. When the range is split, visit
// runs on several threads at once, and a part that failed midway is read again from its start. So
// visit has to be thread-safe and ignore blocks it has seen.
bool QlODBCDatasetRaster::ReadStored(int r0, int r1, int c0, int c1, const std::function<void(const Stored&)>& visit,
                                     int logId, QlODBCDatasetRaster* decoding)
{
    QlODBCConnection* connection = GetConnection();
    const std::string table = m_info.m_strTableName.Cstr();
    if (!connection || !SafeName(table)) {
        QL_LOG(LogError, logId);
        return false;
    }
    // The read buffer is shared by the threads: reads take the raster lock
    // (the cache's callers hold it already).
    QlMutexLock guard(GetMutex());
    guard.lock();
    // Text rows carry undecoded base64, so they are read only for a caller that passes a decoding
    // raster and with a dialect that has such an expression.
    const bool text = decoding && !connection->GetDialect().LongBinaryBase64("VnRaster").empty();
    // Where the server encodes the blocks as text, parts of a large range
    // go on side connections at once: the server encodes them and the
    // driver reads them in parallel. Side connections see committed rows
    // only, so not inside a transaction.
    const int64_t rows = int64_t(r1) - r0 + 1, cols = int64_t(c1) - c0 + 1;
    // One part per kLeastBlocks blocks, up to kParts. A smaller range gives 0 by integer division,
    // which the tests below treat like 1.
    int parts = text && rows > 0 && cols > 0
                    ? static_cast<int>(std::min<int64_t>(Helpers::kParts, rows * cols / Helpers::kLeastBlocks))
                    : 1;
    if (parts > 1 && (!connection->IsConnected() || connection->IsUsingConnpool() || connection->InTransaction() ||
                      (m_pDataSource && m_pDataSource->IsTransStarted())))
        parts = 1;
    Helpers* helpers = parts > 1 ? &decoding->GetHelpers() : nullptr;
    std::unique_lock<std::mutex> reading;
    if (helpers) {
        // If another read has the helpers, this one does not wait but goes alone on the main
        // connection. Once taken, the lock is held until return, so the side connections and their
        // buffers belong to one read at a time.
        reading = std::unique_lock<std::mutex>(helpers->reading, std::try_to_lock);
        if (!reading.owns_lock() || helpers->refused)
            parts = 1;
    }
    if (parts <= 1)
        return ReadRange(connection, m_readBuffer, r0, r1, c0, c1, visit, logId, text);
    // By block rows where there are enough, else by columns.
    struct Part {
        int r0, r1, c0, c1;
        // Written only by the thread that reads the part, and looked at after the wait below. A
        // part that was never started stays false and is read at the end.
        bool ok = false;
    };
    std::vector<Part> split;
    for (int i = 0; i < parts; ++i) {
        // Multiplying before dividing spreads the remainder and leaves no gap or overlap: 10 rows
        // from 0 in 4 parts give 0-1, 2-4, 5-6 and 7-9.
        if (rows >= parts)
            split.push_back({static_cast<int>(r0 + rows * i / parts), static_cast<int>(r0 + rows * (i + 1) / parts - 1),
                             c0, c1});
        else
            split.push_back({r0, r1, static_cast<int>(c0 + cols * i / parts),
                             static_cast<int>(c0 + cols * (i + 1) / parts - 1)});
    }
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
    for (int i = 1; i < parts; ++i) {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Counted before the task starts, because a quick task could otherwise count down
            // before it was counted up.
            ++running;
        }
        // The task refers to locals of this frame, so the function must not leave before running
        // is back to 0. Only i is copied, since the loop goes on changing it.
        const bool started = helpers->Run([&, i] {
            Part& p = split[static_cast<size_t>(i)];
            try {
                // Part 0 stays on the main connection, so part i uses side connection i - 1.
                if (helpers->Connect(i - 1, *connection)) {
                    // A log id of -1 keeps a failure here silent, because the part gets a second
                    // try below and only that one is logged.
                    p.ok = ReadRange(&helpers->connections[i - 1], helpers->buffers[i - 1], p.r0, p.r1, p.c0, p.c1,
                                     visit, -1, true);
                    // Connected again at the next read.
                    if (!p.ok)
                        helpers->Disconnect(i - 1);
                }
            } catch (...) {
                p.ok = false;  // read again on the data source's connection
            }
            std::lock_guard<std::mutex> hold(lock);
            // Signalled while the lock is held, so the waiting thread cannot return and destroy
            // the condition variable during the call.
            if (--running == 0)
                ended.notify_all();
        });
        if (!started) {
            std::lock_guard<std::mutex> hold(lock);
            --running;
            break;  // the parts left are read below
        }
    }
    Part& first = split.front();
    bool ok = false;
    try {
        ok = ReadRange(connection, m_readBuffer, first.r0, first.r1, first.c0, first.c1, visit, logId, true);
    } catch (...) {
        // The other parts use this frame: they end first.
        QL_LOG(LogError, logId);
    }
    {
        // From here on no side thread touches split, and the main connection is free for the parts
        // left over.
        std::unique_lock<std::mutex> hold(lock);
        ended.wait(hold, [&] { return running == 0; });
    }
    // A part that no side connection read goes on this one.
    for (size_t i = 1; i < split.size(); ++i)
        if (!split[i].ok)
            ok = ReadRange(connection, m_readBuffer, split[i].r0, split[i].r1, split[i].c0, split[i].c1, visit, logId,
                           true) &&
                 ok;
    // In the loop above the read stands before ok in the condition, so each part left over is
    // tried even after an earlier one failed.
    return ok;
}

// Made at the first use and kept for later reads; the lock lets two threads that ask at once get
// the same object.
QlODBCDatasetRaster::Helpers& QlODBCDatasetRaster::GetHelpers()
{
    std::lock_guard<std::mutex> lock(m_helpersLock);
    if (!m_helpers)
        m_helpers = std::make_unique<Helpers>();
    return *m_helpers;
}

// Reads one range on one connection into the given buffer. The buffer is used again for each row,
// so the bytes in Stored last only until visit returns, unless visit takes over the buffer. Rows
// visited before an error stay visited, although the result is false.
bool QlODBCDatasetRaster::ReadRange(QlODBCConnection* connection, std::vector<unsigned char>& buffer, int r0, int r1,
                                    int c0, int c1, const std::function<void(const Stored&)>& visit, int logId,
                                    bool text)
{
    const std::string table = m_info.m_strTableName.Cstr();
    const size_t limit = static_cast<size_t>(GetStoredBlockLimit());
    // The read buffer starts at the largest stored size, within the limit.
    const size_t start = static_cast<size_t>(std::max(1, std::min(m_nMaxBlockSize, static_cast<int>(limit))));
    if (buffer.size() < start)
        buffer.resize(start);
    QlODBCCursor cursor(connection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        if (logId >= 0)
            QL_LOG(LogError, logId);
        return false;
    }
    bool ok = true;
    try {
        // Blocks as base64 text where the dialect reads them so.
        const std::string base64 = connection->GetDialect().LongBinaryBase64("VnRaster");
        // Room for the largest block's text at once.
        if (text && buffer.size() < QlODBCCursor::Base64Chars(start) + 1)
            buffer.resize(QlODBCCursor::Base64Chars(start) + 1);
        // VnRaster is last because many drivers let SQLGetData read columns only from left to
        // right, with the long one at the end.
        cursor.Prepare(("Select VnRow,VnColumn,VnSize," + (base64.empty() ? std::string("VnRaster") : base64) +
                        " from " + table +
                        " where VnRow between ? and ? and VnColumn between ? and ?")
                           .c_str());
        Params range = {PInt(r0), PInt(r1), PInt(c0), PInt(c1)};
        BindAll(cursor, range);
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        while (cursor.Fetch() != SQL_NO_DATA) {
            Stored s;
            SQLINTEGER values[3] = {0, 0, 0};
            for (SQLUSMALLINT k = 0; k < 3; ++k) {
                SQLLEN indicator = 0;
                if (!QlSqlOk(SQLGetData(h, k + 1, SQL_C_SLONG, &values[k], 0, &indicator)))
                    cursor.CheckError(__FILE__, "ReadStored", __LINE__);
                // ODBC leaves the value untouched for a NULL. Size 0 then makes MakeBlock compute
                // the valid size.
                if (indicator == SQL_NULL_DATA)
                    values[k] = 0;
            }
            s.row = values[0];
            s.col = values[1];
            s.size = values[2];
            size_t length = 0;
            // Three ways to fetch column 4: as text left for the decoder, as plain binary, or as
            // base64 turned into bytes at once. Each returns below 0 for NULL, 0 for usable data
            // and above 0 for data that cannot be used.
            const int got = text             ? cursor.GetLongText(4, buffer, length, QlODBCCursor::Base64Chars(limit))
                            : base64.empty() ? cursor.GetLongBinary(4, buffer, length, limit)
                                             : cursor.GetBase64Binary(4, buffer, length, limit);
            s.isNull = got < 0;
            s.bad = got > 0;
            s.base64 = text;
            if (got == 0) {
                s.data = buffer.data();
                s.length = length;
                s.buffer = &buffer;
                // Another writer may have stored a larger block: the next
                // reads start with room for it (text: Decoder's Finish).
                if (!text && length > static_cast<size_t>(std::max(m_nMaxBlockSize, 0)))
                    m_nMaxBlockSize = static_cast<int>(length);
            }
            visit(s);
        }
    } catch (QlODBCException* e) {
        if (logId >= 0)
            LogState(logId, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// Returns a new block that the caller owns and that is not put in the cache. Null means a place
// outside the raster or a failed read; a row that is merely missing gives a blank block and a
// warning.
QlImgBlock* QlODBCDatasetRaster::LoadBlock(int row, int col)
{
    if (row < 0 || col < 0 || row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount ||
        GetBlockByteSize() < 1) {
        QL_LOG(LogError, kMsgBlock);
        return nullptr;
    }
    if (m_nMaxBlockSize < 1) {
        m_nMaxBlockSize = GetBlockByteSize();
        m_bModified = 1;
    }
    QlImgBlock* block = nullptr;
    const QlRect2D rect = GetGeoReference();
    const bool read = ReadStored(
        row, row, col, col,
        [&](const Stored& s) {
            // Only the first matching row counts; a duplicate would otherwise replace the pointer
            // and leak the first block.
            if (!block && s.row == row && s.col == col) {
                block = MakeBlock(row, col, s.size, rect);
                if (block)
                    FillBlock(block, s, true);
            }
        },
        kMsgBlock);
    if (!read) {
        // The error may have come after the row was visited, so a block can exist already.
        delete block;
        return nullptr;
    }
    if (block)
        return block;
    QlString text;
    text.Format("block %d, %d of %s has no row", row, col, m_info.m_strTableName.Cstr());
    QL_LOG_TEXT(LogWarning, kMsgBlock, text);
    Stored stored;
    stored.row = row;
    stored.col = col;
    // Stored size 0 makes MakeBlock work out the valid size from the raster's dimensions.
    block = MakeBlock(row, col, 0, rect);
    if (!block)
        return nullptr;
    FillBlock(block, stored, true);
    return block;
}

// Encodes the block and updates its row, or inserts one if the update finds none. An unchanged
// block counts as saved. On failure the modified flag stays set, so a later save tries again.
unsigned char QlODBCDatasetRaster::SaveBlock(QlImgBlock* block)
{
    if (!block)
        return 0;
    if (!block->IsModified())
        return 1;
    if (!m_bOpen && !Open()) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    QlODBCConnection* connection = GetConnection();
    const std::string table = m_info.m_strTableName.Cstr();
    const int row = block->GetRow(), col = block->GetColumn();
    if (!connection || !SafeName(table) || block->GetByteSize() < 1 || row < 0 || col < 0 ||
        row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount) {
        QL_LOG(LogError, kMsgBlock);
        return 0;
    }
    const QlSize& valid = block->GetValidSize();
    // The same packing as in ValidSize, which MakeBlock takes apart when the block is loaded.
    const int size = (valid.cx << 16) + valid.cy;
    QlDatasetRaster::SaveBlock(block);
    std::vector<unsigned char> encoded;
    {
        // EncodeBlock leaves its result in a buffer shared by the raster's users, so the lock
        // covers both the encoding and the copy.
        QlMutexLock guard(GetMutex());
        guard.lock();
        const int n = EncodeBlock(block);
        if (n <= 0) {
            QL_LOG(LogError, kMsgBlock);
            return 0;
        }
        encoded.assign(GetBlockCache(), GetBlockCache() + n);
    }
    // Reads size their first buffer by this maximum, so a larger block raises it and marks the
    // register row for saving.
    if (encoded.size() > static_cast<unsigned int>(m_nMaxBlockSize)) {
        m_nMaxBlockSize = static_cast<int>(encoded.size());
        m_bModified = 1;
    }
    QlString sql;
    sql.Format("Update %s set VnSize=%d, VnRaster=? where VnColumn=%d and VnRow=%d", table.c_str(), size, col, row);
    Params none;
    std::vector<Blob> blob = {{encoded.data(), encoded.size()}};
    long long changed = 0;
    if (!RunBlobs(connection, sql.Cstr(), none, blob, kMsgBlock, &changed))
        return 0;
    if (changed < 1) {
        // A row that is missing is made, so that the block is not lost.
        sql.Format("Insert into %s (VnRow,VnColumn,VnSize,VnRaster) values (%d,%d,%d,?)", table.c_str(), row, col,
                   size);
        Params none2;
        if (!RunBlobs(connection, sql.Cstr(), none2, blob, kMsgBlock))
            return 0;
    }
    block->SetModifiedFlag(0);
    return 1;
}

// Stops at the first block that cannot be saved; those after it keep their modified flag for
// another try.
bool QlODBCDatasetRaster::SaveAllBlocks()
{
    QlImgBlocks* blocks = m_blocks.GetAllBlocks();
    if (!blocks)
        return true;
    for (int i = 0; i < blocks->GetSize(); ++i) {
        QlImgBlock* block = (*blocks)[i];
        if (block && block->IsModified() && !SaveBlock(block)) {
            QL_LOG(LogError, kMsgSaveAll);
            return false;
        }
    }
    return true;
}

// Saves the changed blocks and empties the cache, except for blocks whose save failed, because the
// cache holds the only copy of their changes. Both the result and allSaved are false if any block
// was kept.
bool QlODBCDatasetRaster::ReleaseBlocksKeeping(bool& allSaved)
{
    allSaved = true;
    QlImgBlocks* blocks = m_blocks.GetAllBlocks();
    if (!blocks) {
        m_blocks.ReleaseBlocks();
        return true;
    }
    // Both lists are filled before anything is dropped, so the cache does not change while it is
    // walked.
    std::vector<QlImgBlock*> kept;
    std::vector<int> dropped;
    const int cols = m_info.m_nColBlockCount;
    for (int i = 0; i < blocks->GetSize(); ++i) {
        QlImgBlock* block = (*blocks)[i];
        if (!block)
            continue;
        if (block->IsModified() && !SaveBlock(block))
            kept.push_back(block);
        else
            dropped.push_back(block->GetRow() * cols + block->GetColumn());
    }
    if (kept.empty()) {
        m_blocks.ReleaseBlocks();
        return true;
    }
    // Blocks whose save failed stay in the cache, modified: a later release
    // or save tries them again.
    for (int index : dropped)
        m_blocks.SetBlockAt(index, nullptr);
    QlString text;
    text.Format("%d changed blocks of %s could not be saved and stay cached", static_cast<int>(kept.size()),
                m_info.m_strTableName.Cstr());
    QL_LOG_TEXT(LogError, kMsgSaveAll, text);
    allSaved = false;
    return false;
}

// Same as ReleaseAllBlocks for callers that do not need to know whether blocks were kept.
void QlODBCDatasetRaster::ReleaseAllBlock() { ReleaseAllBlocks(); }

bool QlODBCDatasetRaster::ReleaseAllBlocks()
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    // Without a data source nothing can be saved, so cached blocks are kept and the result is true
    // only if there are none.
    if (!m_pDataSource) {
        if (m_blocks.GetAllBlocks())
            QL_LOG(LogError, kMsgNoSource);
        return m_blocks.GetAllBlocks() == nullptr;
    }
    bool allSaved = true;
    ReleaseBlocksKeeping(allSaved);
    return allSaved;
}

// Replaces the cache with the blocks of a range, given with the column before the row. The old
// blocks are saved and let go first, even if the new range turns out empty. The result is 0 if the
// read failed, though blocks read before that are still cached.
unsigned char QlODBCDatasetRaster::CacheByBlock(int colStart, int rowStart, int colCount, int rowCount)
{
    QlMutexLock guard(GetMutex());
    guard.lock();
    if (!GetConnection() || GetBlockByteSize() < 1) {
        QL_LOG(LogError, kMsgCache);
        return 0;
    }
    // A negative start moves to 0 while the count stays: start -2 with count 5 gives columns 0 to
    // 4. The ends are inclusive, and 64 bits keep start plus count from overflowing.
    const int64_t c0 = std::max(colStart, 0), r0 = std::max(rowStart, 0);
    const int64_t c1 = std::min<int64_t>(c0 + int64_t(colCount) - 1, m_info.m_nColBlockCount - 1);
    const int64_t r1 = std::min<int64_t>(r0 + int64_t(rowCount) - 1, m_info.m_nRowBlockCount - 1);
    bool allSaved = true;
    ReleaseBlocksKeeping(allSaved);
    if (m_nMaxBlockSize == 0) {
        m_nMaxBlockSize = GetBlockByteSize() + 4;
        m_bModified = 1;
    }
    // A range wholly outside the raster has nothing to load and counts as a success.
    if (c1 < c0 || r1 < r0)
        return 1;
    const QlRect2D rect = GetGeoReference();
    const int cols = static_cast<int>(c1 - c0 + 1);
    // A block kept from an earlier save that failed stays as it is: its
    // place counts as seen (the rows may come on several threads, which
    // have caches of their own).
    std::vector<char> seen(static_cast<size_t>(cols) * static_cast<size_t>(r1 - r0 + 1), 0);
    if (m_blocks.GetAllBlocks())
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c)
                if (m_blocks.GetBlockAt(static_cast<int>(r * m_info.m_nColBlockCount + c)))
                    seen[static_cast<size_t>(r - r0) * static_cast<size_t>(cols) + static_cast<size_t>(c - c0)] = 1;
    // The blocks go into the cache in the order read once every one is
    // decoded; those stored before an error stay in the cache.
    Decoder decoder(*this, GetHelpers());
    const bool read = ReadStored(
        static_cast<int>(r0), static_cast<int>(r1), static_cast<int>(c0), static_cast<int>(c1),
        [&](const Stored& s) {
            // The place in seen is computed from the row's own numbers, so a row outside the range
            // would write past the vector.
            if (s.row < r0 || s.row > r1 || s.col < c0 || s.col > c1)
                return;
            // Each place belongs to one part, so to one thread.
            char& once = seen[static_cast<size_t>(s.row - r0) * static_cast<size_t>(cols) +
                              static_cast<size_t>(s.col - c0)];
            if (once)
                return;
            // A vector of char gives each place its own byte. With vector of bool neighbours would
            // share one, and threads marking different places would disturb each other.
            once = 1;
            if (QlImgBlock* block = MakeBlock(s.row, s.col, s.size, rect))
                decoder.Take(block, s);
        },
        kMsgCache, this);
    // Runs after a failed read too, because the decoder still holds the blocks handed to it before
    // the error.
    decoder.Finish([&](QlImgBlock* block, const Stored& s) {
        // A block that the cache does not take still belongs to this function and is freed here.
        if (!m_blocks.SetBlockAt(s.row * m_info.m_nColBlockCount + s.col, block))
            delete block;
    });
    return read ? 1 : 0;
}

}  // namespace Qel

// The Oracle raster dataset: creation, opening and closing, the register
// row and renaming. The blocks are in QlOrcDatasetRasterBlocks.cpp.
#include "OrcEngine/QlOrcDatasetRaster.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

// Keeps a raster as one row of VnImgRegister plus a table of its own with a row per block, or a
// column for file names for the link types. Create settles the layout and codec in m_info, lets
// CreateObjects build everything, and undoes it when a step fails. Later changes to m_info set
// m_bModified and reach the register through SaveInfo, which Close calls while the dataset still
// counts as open; Rename writes its name at once. Commits are left to the data source while it has
// a transaction started.
constexpr int kMsgNoValueKept = 24523;
constexpr int kMsgCreateUndone = 24522;
constexpr int kMsgBadSize = 24505;
constexpr int kMsgBadType = 24506;
constexpr int kMsgBadFormat = 24507;
constexpr int kMsgOption = 24511;
constexpr int kMsgRenameReadOnly = 29327;
constexpr int kMsgRenameTaken = 29335;
constexpr int kMsgNoSource = 29571;
constexpr int kMsgClosed = 29577;

constexpr int kReadOnlyOption = 0x20000;

// The link types have a VnFileName column in their table in place of VnRaster, and CreateObjects
// gives them neither block rows nor an index.
bool IsLink(int type) { return type == QlDataset::MrSID || type == QlDataset::ECW; }

// The largest magnitude below which Number(38,16) holds a value.
constexpr double kNumberLimit = 1e22;

// The text is bound by address with its terminator counted, so it has to stay alive and unchanged
// until the cursor has executed.
void BindText(QlOCICursor& cursor, int position, QlString& text, short* indicator)
{
    cursor.BindByPos(position, const_cast<char*>(text.Cstr()), text.GetLength() + 1, indicator, SQLT_STR);
}

}  // namespace

QlOrcDatasetRaster::QlOrcDatasetRaster() : m_lock(true) { m_bOpen = 0; }

QlOrcDatasetRaster::~QlOrcDatasetRaster()
{
    // The qualified name fixes which Close runs in a destructor. The tiers are deleted after it
    // because Close still walks them to release their blocks.
    QlOrcDatasetRaster::Close();
    for (int i = m_pyramidDatasets.GetSize() - 1; i >= 0; --i)
        delete m_pyramidDatasets[i];
    m_pyramidDatasets.RemoveAll();
}

// Null without a data source, and also when the data source is of another kind; GetConnection
// passes that null on, so callers test both.
QlOrcDataSource* QlOrcDatasetRaster::Source() const { return dynamic_cast<QlOrcDataSource*>(m_pDataSource); }

QlOCIConnection* QlOrcDatasetRaster::GetConnection() const
{
    QlOrcDataSource* source = Source();
    return source ? source->GetConnection() : nullptr;
}

bool QlOrcDatasetRaster::InTrans() const { return m_pDataSource && m_pDataSource->IsTransStarted(); }

void QlOrcDatasetRaster::CommitUnlessInTrans()
{
    // Inside a transaction nothing happens here: committing would make final what its owner may
    // still want to roll back.
    if (!InTrans() && GetConnection())
        GetConnection()->TransCommit();
}

// ---- Creation --------------------------------------------------------------------------

bool QlOrcDatasetRaster::FixFormat(int type, int pixelFormat, int width, int codec, int& rowBytes, int& storedCodec)
{
    // The arithmetic is in 64 bits so that the INT32_MAX test sees the true size: 268435456 pixels
    // of 8 bytes make 2147483648, one more than an int holds.
    const int64_t w = width;
    int64_t bytes = rowBytes;
    bool known = true;
    switch (pixelFormat) {
    case IPF_MONO:
    case IPF_FBIT:
        // Both round up to whole bytes: a row of 10 pixels takes (10 + 7) / 8 = 2 bytes at one bit
        // and (10 + 1) / 2 = 5 bytes at four bits.
        bytes = pixelFormat == IPF_MONO ? (w + 7) / 8 : (w + 1) / 2;
        if (codec == QlDataCodec::encDCT || codec == QlDataCodec::encSGL)
            codec = QlDataCodec::encZip;
        break;
    case IPF_BYTE:
    case IPF_TBYTE:
    case IPF_RGB:
    case IPF_RGBA:
        // The format's own numeric value serves as its bits per pixel here, so these enumerators
        // cannot be renumbered freely.
        bytes = w * (pixelFormat / 8);
        if (codec == QlDataCodec::encSGL)
            codec = QlDataCodec::encDCT;
        break;
    case IPF_LONGLONG:
        bytes = 8 * w;
        codec = QlDataCodec::encRaw;
        break;
    case IPF_LONG: bytes = 4 * w; break;
    case IPF_FLOAT:
    case IPF_DOUBLE:
        bytes = (pixelFormat == IPF_FLOAT ? 4 : 8) * w;
        if (codec == QlDataCodec::encDCT)
            codec = QlDataCodec::encSGL;
        break;
    default: known = false;
    }
    // Runs after the choice by pixel format and has the last word: an image ends with encDCT,
    // encZip or encRaw, whatever was asked for.
    if (type == QlDataset::Image) {
        if (codec == QlDataCodec::encSGL)
            codec = QlDataCodec::encDCT;
        if (codec != QlDataCodec::encDCT && codec != QlDataCodec::encZip)
            codec = QlDataCodec::encRaw;
    }
    // This refusal leaves rowBytes and storedCodec untouched. An unknown pixel format is refused
    // only at the end, after rowBytes got back its own value and storedCodec the codec.
    if (bytes > INT32_MAX)
        return false;
    rowBytes = static_cast<int>(bytes);
    storedCodec = codec;
    return known;
}

// Packs a block's valid width into the high 16 bits and its valid height into the low 16. With
// width 1000 and side 256 there are (1000 + 255) / 256 = 4 columns; the last holds 1000 % 256 =
// 232 pixels, so a full-height block there gives 232 << 16 | 256. A size that divides evenly has
// full blocks to the end.
int32_t QlOrcDatasetRaster::SizeWord(int width, int height, int side, int row, int column)
{
    if (side < 1)
        return 0;
    const int cols = (width + side - 1) / side, rows = (height + side - 1) / side;
    const int w = column == cols - 1 && width % side ? width % side : side;
    const int h = row == rows - 1 && height % side ? height % side : side;
    // Shifted as unsigned, because a width of 32768 or more would reach the sign bit of an int.
    return static_cast<int32_t>(static_cast<uint32_t>(w) << 16 | static_cast<uint32_t>(h));
}

// Gives four bytes per colour, the form that LoadPalette reads back. An empty palette and a stream
// that does not open both give an empty vector.
std::vector<unsigned char> QlOrcDatasetRaster::PaletteBytes() const
{
    const int colours = m_info.m_colorset.GetSize();
    if (colours <= 0)
        return {};
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, static_cast<unsigned int>(4 * colours)))
        return {};
    QlColorset copy = m_info.m_colorset;
    copy.Save(stream);
    const unsigned char* data = stream.GetData();
    // The stream's position after Save is the number of bytes written; it is capped at the four
    // bytes per colour that the stream was opened with.
    const unsigned int size =
        std::min<unsigned int>(static_cast<unsigned int>(stream.GetPosition()), static_cast<unsigned int>(4 * colours));
    // Copied out before the stream is closed, since data points into the stream's own buffer.
    std::vector<unsigned char> bytes(data, data + size);
    stream.Close();
    return bytes;
}

void QlOrcDatasetRaster::WriteLob(OCILobLocator* locator, const unsigned char* bytes, unsigned int size)
{
    QlOCIConnection* connection = GetConnection();
    // With buffering on, a write stays in the client's buffer until OCILobFlushBuffer sends it, so
    // the flush at the end has to come before the commit.
    OCILobEnableBuffering(connection->m_pSvcCtx, connection->m_pError, locator);
    if (size > 0) {
        ub4 amount = size;
        // LOB offsets count from 1, and the value goes out in one piece.
        OCILobWrite(connection->m_pSvcCtx, connection->m_pError, locator, &amount, 1, const_cast<unsigned char*>(bytes),
                    size, OCI_ONE_PIECE, nullptr, nullptr, 0, 0);
    }
    // A shorter value leaves no tail of the one before.
    ub4 length = 0;
    if (OCILobGetLength(connection->m_pSvcCtx, connection->m_pError, locator, &length) == OCI_SUCCESS && length > size)
        OCILobTrim(connection->m_pSvcCtx, connection->m_pError, locator, size);
    OCILobFlushBuffer(connection->m_pSvcCtx, connection->m_pError, locator, OCI_LOB_BUFFER_NOFREE);
}

// Takes over info, checks it and then makes the database objects. m_info is overwritten early, so
// after a refusal it holds the refused description, not the one before.
unsigned char QlOrcDatasetRaster::Create(const QlDatasetRasterInfo& info)
{
    QlOrcDataSource* source = Source();
    QlOCIConnection* connection = GetConnection();
    QlDataSource::InvalidNameState state;
    if (!source || !connection || !source->IsAvailableDatasetName(info.m_strName, state)) {
        QL_LOG(LogError, kMsgNoSource);
        return 0;
    }
    const QlString schema = source->GetSchema();
    m_info = info;
    // A tier's table is its name.
    QlString table = info.m_strName;
    // Only a dataset at level 0 has its table name revised. The identifier test covers tiers as
    // well, because the name is formatted into the DDL, where it cannot be bound.
    if ((m_nPyramidLevel == 0 && !source->ReviseTableName(table)) || !QlOrcDataSource::IsOracleIdentifier(table)) {
        QL_LOG(LogError, kMsgNoSource);
        return 0;
    }
    m_info.m_strTableName = table;
    SetOptions(info.m_nOptions);
    // A one-bit raster without a palette gets black for 0 and white for 1.
    if (m_info.m_nPixelFormat == IPF_MONO && m_info.m_colorset.GetSize() == 0) {
        m_info.m_colorset.Add(QlRGB(0, 0, 0));
        m_info.m_colorset.Add(QlRGB(255, 255, 255));
    }
    const int type = m_info.m_nType;
    const bool link = IsLink(type);
    if (type == Image || type == Grid || type == DEM) {
        // The size word holds a valid width and height of 16 bits each.
        if (m_info.m_nWidth <= 0 || m_info.m_nHeight <= 0 || m_info.m_nBlockSize < 1 ||
            m_info.m_nBlockSize > 0xFFFF) {
            QL_LOG(LogError, kMsgBadSize);
            return 0;
        }
    } else if (!link) {
        QL_LOG(LogError, kMsgBadType);
        return 0;
    }
    // The layout is checked before anything is made, so that a refusal
    // rolls nothing back and leaves nothing behind.
    int rowBytes = m_info.m_nRowBytes, codec = m_info.m_nCodecType;
    // For a link the result is ignored, so a pixel format unknown here does not stop it; the other
    // types are refused.
    if (!FixFormat(type, m_info.m_nPixelFormat, m_info.m_nWidth, m_info.m_nCodecType, rowBytes, codec) && !link) {
        QL_LOG(LogError, kMsgBadFormat);
        return 0;
    }
    m_info.m_nRowBytes = rowBytes;
    m_info.m_nCodecType = static_cast<QlDataCodec::CodecType>(codec);
    m_info.m_nColBlockCount = m_info.m_nRowBlockCount = 0;
    if (link) {
        // Links do not go through ValidateInfo, so their block counts are worked out here, rounded
        // up; missing sizes leave both at 0. The 64-bit side keeps the sum from overflowing.
        const int64_t side = m_info.m_nBlockSize;
        if (side > 0 && m_info.m_nWidth > 0 && m_info.m_nHeight > 0) {
            m_info.m_nColBlockCount = static_cast<int32_t>((m_info.m_nWidth + side - 1) / side);
            m_info.m_nRowBlockCount = static_cast<int32_t>((m_info.m_nHeight + side - 1) / side);
        }
    } else if (!ValidateInfo()) {
        return 0;  // sizes that give no blocks, logged
    }

    std::vector<char> made;
    if (!CreateObjects(schema, made)) {
        // An empty made means that the CREATE TABLE itself failed, perhaps because a table of that
        // name exists, and then nothing may be dropped. Any entry proves that the table is this
        // call's own.
        if (!made.empty()) {
            QL_LOG_NAMED(LogError, kMsgCreateUndone, m_info.m_strName);
            QlString sql;
            // The register row is deleted only if it was inserted, as m_nID holds its id only from
            // then on.
            if (std::find(made.begin(), made.end(), 'R') != made.end()) {
                sql.Format("Delete from %s.VnImgRegister where VnDatasetID=:VnDatasetID", schema.Cstr());
                int32_t id = m_nID;
                QlArray<QlOCIBind> binds;
                binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &id, "VnDatasetID"));
                connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, InTrans() ? 0 : 1);
            }
            sql.Format("Drop Table %s.%s", schema.Cstr(), m_info.m_strTableName.Cstr());
            // Needs no commit flag, since Oracle commits a DROP by itself.
            connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0);
        }
        m_nID = 0;
        return 0;
    }
    m_bOpen = 1;
    m_blocks.SetDataset(this, 0);
    // Marked as modified so that the next SaveInfo writes the columns that the insert leaves out,
    // such as the description, the Z range and the no-data value.
    m_bModified = link ? 0 : 1;
    return 1;
}

// Makes the table, the register row, the palette, and then for rasters with blocks the block rows
// and their index. After a failure, made tells Create how far it got: 'T' for the table, 'R' for
// the register row.
bool QlOrcDatasetRaster::CreateObjects(const QlString& schema, std::vector<char>& made)
{
    QlOCIConnection* connection = GetConnection();
    const int type = m_info.m_nType;
    const bool link = IsLink(type);
    QlString sql;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        sql.Format(link ? "Create Table %s.%s (VnRow INT NOT NULL, VnColumn INT NOT NULL, VnSize INT NOT NULL, "
                          "VnFileName Varchar(255))"
                        : "Create Table %s.%s (VnRow INT NOT NULL, VnColumn INT NOT NULL, VnSize INT NOT NULL, "
                          "VnRaster Long Raw)",
                   schema.Cstr(), m_info.m_strTableName.Cstr());
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        // Noted straight after the statement that made it; noted any later, a failure in between
        // would leave the table behind.
        made.push_back('T');

        // The register row, every value bound.
        sql.Format("INSERT INTO %s.VnImgRegister (VnDatasetID, VnDatasetName, VnTableName, VnDatasetType, VnOption, "
                   "VnEncType,VnPixelFormat, VnWidth, VnHeight, VneBlockSize, VnBlockSizes, VnGeoLeft, VnGeoTop, "
                   "VnGeoRight, VnGeoBottom, VnPyramid, VnPyramidLevel, VnPalette,VnCreator) VALUES "
                   "(%s.Vn_seq_VnImgRegister.nextVal, :VnDatasetName, :VnTableName, :VnDatasetType, :VnOption, "
                   ":VnEncType, :VnPixelFormat, :VnWidth, :VnHeight, :VneBlockSize, :VnBlockSizes, :VnGeoLeft, "
                   ":VnGeoTop, :VnGeoRight, :VnGeoBottom, :VnPyramid, :VnPyramidLevel, Empty_Blob(), :VnCreator) "
                   "returning VnDatasetID into :VnDTID",
                   schema.Cstr(), schema.Cstr());
        // Binds need addresses of variables that last until Execute, hence the local copies. The
        // positions follow the placeholders of the statement: 3 to 9 are the array of integers, 11
        // to 14 the bounds.
        QlString name = m_info.m_strName, table = m_info.m_strTableName, creator = schema, pyramid = m_strPyramid;
        int32_t level = m_nPyramidLevel;
        int32_t values[7] = {type,
                             m_info.m_nOptions,
                             m_info.m_nCodecType,
                             m_info.m_nPixelFormat,
                             m_info.m_nWidth,
                             m_info.m_nHeight,
                             m_info.m_nBlockSize};
        int32_t blockBytes = GetBlockByteSize(), id = 0;
        double bounds[4] = {m_info.m_bounds.left, m_info.m_bounds.top, m_info.m_bounds.right, m_info.m_bounds.bottom};
        // One indicator of 0, meaning not NULL, is shared by all the binds.
        short none = 0;
        cursor.Prepare(sql);
        BindText(cursor, 1, name, &none);
        BindText(cursor, 2, table, &none);
        for (int i = 0; i < 7; ++i)
            cursor.BindByPos(3 + i, &values[i], 4, &none, SQLT_INT);
        cursor.BindByPos(10, &blockBytes, 4, &none, SQLT_INT);
        for (int i = 0; i < 4; ++i)
            cursor.BindByPos(11 + i, &bounds[i], 8, &none, SQLT_FLT);
        BindText(cursor, 15, pyramid, &none);
        cursor.BindByPos(16, &level, 4, &none, SQLT_INT);
        BindText(cursor, 17, creator, &none);
        // The last position is an output: the returning clause stores the id drawn from the
        // sequence here.
        cursor.BindByPos(18, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        m_nID = id;
        made.push_back('R');

        // The palette into the row's empty BLOB.
        OCILobLocator* locator = nullptr;
        if (OCIDescriptorAlloc(connection->m_pEnv, reinterpret_cast<void**>(&locator), OCI_DTYPE_LOB, 0, nullptr) !=
            OCI_SUCCESS)
            return false;
        // Frees the descriptor however the try block is left, by an exception as well.
        std::unique_ptr<OCILobLocator, void (*)(OCILobLocator*)> held(
            locator, [](OCILobLocator* l) { OCIDescriptorFree(l, OCI_DTYPE_LOB); });
        // A BLOB is written through a locator, so the row just inserted is read back to get the
        // one for its empty palette.
        sql.Format("Select VnPalette from %s.VnImgRegister Where VndatasetID=:DTID", schema.Cstr());
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        short lobIndicator = 0;
        cursor.DefineByPos(1, &locator, sizeof locator, &lobIndicator, SQLT_BLOB);
        cursor.Execute(1, __FILE__, __LINE__);
        const std::vector<unsigned char> palette = PaletteBytes();
        if (!palette.empty())
            WriteLob(locator, palette.data(), static_cast<unsigned int>(palette.size()));

        if (!link) {
            // One execution per block row, as many rows as block columns
            // (none for a tier, whose blocks are all written when it is built).
            const int cols = m_info.m_nColBlockCount;
            std::vector<int32_t> rows(static_cast<size_t>(cols)), columns(static_cast<size_t>(cols)),
                sizes(static_cast<size_t>(cols));
            sql.Format("INSERT INTO %s.%s (VnRow, VnColumn, VnSize) VALUES(:VnRow, :VnColumn, :VnSize)", schema.Cstr(),
                       m_info.m_strTableName.Cstr());
            // Prepared and bound once: the vectors keep their size, so their addresses hold, and
            // each block row only refills them before Execute sends cols rows together.
            cursor.Prepare(sql);
            cursor.BindByPos(1, rows.data(), 4, nullptr, SQLT_INT);
            cursor.BindByPos(2, columns.data(), 4, nullptr, SQLT_INT);
            cursor.BindByPos(3, sizes.data(), 4, nullptr, SQLT_INT);
            // A raster of 1000 by 600 with blocks of 256 has 3 block rows and 4 columns, so it
            // takes 3 executions of 4 rows. VnRaster stays NULL until a block is written.
            for (int r = 0; r < (m_nPyramidLevel > 0 ? 0 : m_info.m_nRowBlockCount); ++r) {
                for (int c = 0; c < cols; ++c) {
                    rows[static_cast<size_t>(c)] = r;
                    columns[static_cast<size_t>(c)] = c;
                    sizes[static_cast<size_t>(c)] =
                        SizeWord(m_info.m_nWidth, m_info.m_nHeight, m_info.m_nBlockSize, r, c);
                }
                cursor.Execute(cols, __FILE__, __LINE__);
            }
            // Built after the rows, so that the inserts need not maintain it. The id makes the
            // name unique among rasters: dataset 57 gets idx_57_RC.
            sql.Format("Create Index %s.idx_%ld_RC on %s.%s(VnRow,VnColumn)", schema.Cstr(), static_cast<long>(m_nID),
                       schema.Cstr(), m_info.m_strTableName.Cstr());
            cursor.Prepare(sql);
            cursor.Execute(1, __FILE__, __LINE__);
        }
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        cursor.Close();
        return false;
    } catch (QlCursorDataException&) {
        cursor.Close();
        return false;
    }
    CommitUnlessInTrans();
    return true;
}

// ---- Opening and closing ---------------------------------------------------------------

unsigned char QlOrcDatasetRaster::Open()
{
    QlMutexLock guard(m_lock);
    guard.lock();
    // A second call changes nothing and still returns 1, so SaveInfo can call Open whenever the
    // dataset is closed.
    if (!m_bOpen) {
        m_blocks.SetDataset(this, 0);
        m_bOpen = 1;
        if (m_info.m_nType == Grid || m_info.m_nType == DEM)
            SetGridColorTable(nullptr);
    }
    return 1;
}

void QlOrcDatasetRaster::Close()
{
    QlMutexLock guard(m_lock);
    guard.lock();
    if (!m_bOpen)
        return;
    // Saving comes before the blocks are released, because SaveInfo writes them out, and before
    // m_bOpen is cleared, because SaveInfo would otherwise open the dataset again. In a transacted
    // data source nothing is saved here.
    if (m_pDataSource && !m_pDataSource->IsTransacted())
        SaveInfo();
    ReleaseAllBlock();
    for (QlDataset* tier : m_pyramidDatasets)
        if (auto* raster = dynamic_cast<QlDatasetRaster*>(tier))
            raster->ReleaseAllBlock();
    m_bOpen = 0;
}

// ---- The register row ------------------------------------------------------------------

unsigned char QlOrcDatasetRaster::SaveInfo()
{
    // An unmodified dataset returns 1 without touching the database, and SaveAllBlocks is not
    // called either, so a change that must be stored has to set m_bModified.
    if (!m_bModified)
        return 1;
    if (!m_bOpen && !Open()) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    QlOrcDataSource* source = Source();
    QlOCIConnection* connection = GetConnection();
    if (!source || !connection)
        return 0;
    // The blocks go first; the values bound below are read from the members afterwards and so
    // include whatever writing the blocks changed in them.
    SaveAllBlocks();
    const QlString schema = source->GetSchema();
    QlString sql;
    // The placeholders are bound by position: 1 to 7 from values, 8 to 13 from reals, then the
    // codec, description, no-data value and id. A new column has to be placed in both the text and
    // the binds.
    sql.Format("Update %s.VnImgRegister set VnOption=:VnOption, VnPixelFormat = :VnPixelFormat, VnWidth = :VnWidth, "
               "VnHeight = :VnHeight, VneBlockSize = :VneBlockSize,VnBlockSizes = :VnBlockSizes,"
               "VnMaxBlockSize=:VnMaxBlockSize, VnGeoLeft = :VnGeoLeft, VnGeoTop = :VnGeoTop, VnGeoRight = "
               ":VnGeoRight, VnGeoBottom = :VnGeoBottom,VnMinZ=:VnMinZ,VnMaxZ=:VnMaxZ, VnEncType = :EncType, "
               "VNDESCRIPTION=:VNDESCRIPTION, VnNoValue = COALESCE(:VnNoValue, VnNoValue) where "
               "VnDatasetID=:VnDatasetID",
               schema.Cstr());
    int32_t values[7] = {GetOptions(),        m_info.m_nPixelFormat, m_info.m_nWidth, m_info.m_nHeight,
                         m_info.m_nBlockSize, GetBlockByteSize(),    m_nMaxBlockSize};
    double reals[6] = {m_info.m_bounds.left,  m_info.m_bounds.top, m_info.m_bounds.right,
                       m_info.m_bounds.bottom, m_info.m_dMinZ,      m_info.m_dMaxZ};
    int32_t codec = GetCodecType(), id = m_nID;
    QlString description = m_info.m_strDescription;
    double noValue = m_info.m_dNoValue;
    short none = 0, noValueIndicator = 0;
    if (!std::isfinite(noValue) || std::fabs(noValue) >= kNumberLimit) {
        // Kept in memory; the register keeps what it holds.
        QL_LOG_NAMED(LogError, kMsgNoValueKept, m_info.m_strName);
        // A NULL bind makes COALESCE fall back to the column's own value. So -9999 is stored as it
        // is, while NaN or 1e30 leaves the old one in the row.
        noValueIndicator = -1;
    }
    QlOCICursor cursor(connection);
    OCILobLocator* locators[2] = {nullptr, nullptr};
    // Called on each way out once the locators exist. Setting them to null makes a second call
    // harmless, and the null test covers an allocation that stopped halfway.
    auto freeLocators = [&locators] {
        for (OCILobLocator*& l : locators)
            if (l) {
                OCIDescriptorFree(l, OCI_DTYPE_LOB);
                l = nullptr;
            }
    };
    try {
        cursor.Open();
        cursor.Prepare(sql);
        for (int i = 0; i < 7; ++i)
            cursor.BindByPos(1 + i, &values[i], 4, &none, SQLT_INT);
        for (int i = 0; i < 6; ++i)
            cursor.BindByPos(8 + i, &reals[i], 8, &none, SQLT_FLT);
        cursor.BindByPos(14, &codec, 4, &none, SQLT_INT);
        BindText(cursor, 15, description, &none);
        cursor.BindByPos(16, &noValue, 8, &noValueIndicator, SQLT_FLT);
        cursor.BindByPos(17, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        CommitUnlessInTrans();

        // Without a clip region an empty BLOB replaces the old one, so a region removed in memory
        // does not come back, and the column still gives a locator.
        if (!m_pClipRegion) {
            sql.Format("Update %s.VnImgRegister set VnClipRegion = Empty_Blob() where VnDatasetID=:VnDatasetID",
                       schema.Cstr());
            cursor.Prepare(sql);
            cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
            cursor.Execute(1, __FILE__, __LINE__);
        }
        for (OCILobLocator*& l : locators)
            if (OCIDescriptorAlloc(connection->m_pEnv, reinterpret_cast<void**>(&l), OCI_DTYPE_LOB, 0, nullptr) !=
                OCI_SUCCESS) {
                cursor.Close();
                freeLocators();
                return 0;
            }
        // Oracle lets a LOB be written only while its row is locked. FOR UPDATE takes that lock,
        // which lasts until the transaction ends, so no commit may come between here and the
        // writes.
        sql.Format("Select VnPalette, VnClipRegion from %s.VnImgRegister where VnDatasetID=:VnDatasetID FOR UPDATE",
                   schema.Cstr());
        short paletteNull = 0, clipNull = 0;
        cursor.Prepare(sql);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        cursor.DefineByPos(1, &locators[0], sizeof locators[0], &paletteNull, SQLT_BLOB);
        cursor.DefineByPos(2, &locators[1], sizeof locators[1], &clipNull, SQLT_BLOB);
        cursor.Execute(1, __FILE__, __LINE__);
        if (clipNull >= 0 && m_pClipRegion) {
            QlMemoryStream stream;
            stream.Open(QlStreamStore, 256);
            m_pClipRegion->SaveGeoData(stream, QlDataCodec::encRaw, 0);
            // The position after SaveGeoData is the length of the region's bytes; the stream has
            // to stay open until they are written.
            WriteLob(locators[1], stream.GetData(), static_cast<unsigned int>(stream.GetPosition()));
            stream.Close();
        }
        if (paletteNull >= 0) {
            const std::vector<unsigned char> palette = PaletteBytes();
            WriteLob(locators[0], palette.data(), static_cast<unsigned int>(palette.size()));
        }
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        cursor.Close();
        freeLocators();
        return 0;
    } catch (QlCursorDataException&) {
        cursor.Close();
        freeLocators();
        return 0;
    }
    freeLocators();
    // The second commit is for the clip region and the palette; the plain columns were committed
    // before them, so a failure in the LOB part leaves those columns saved.
    CommitUnlessInTrans();
    if (!IsLink(m_info.m_nType))
        m_bModified = 0;
    return 1;
}

// Changes the name in the register and in m_info; the table keeps its name. The name must be free
// in both VnRegister and VnImgRegister.
unsigned char QlOrcDatasetRaster::Rename(const QlString& name)
{
    QlOrcDataSource* source = Source();
    QlOCIConnection* connection = GetConnection();
    if (!source || !connection)
        return 0;
    if (source->IsReadOnly()) {
        QL_LOG(LogError, kMsgRenameReadOnly);
        return 0;
    }
    const QlString schema = source->GetSchema();
    QlString newName = name, sql;
    int32_t id = m_nID;
    {
        // Equal names without case, bound: "_" and "%" stand for themselves.
        QlArray<QlOCIBind> binds;
        binds.Add(QlOCIBind(0, SQLT_STR, 1, newName.GetLength() + 1, nullptr, const_cast<char*>(newName.Cstr()),
                            "VnDatasetName"));
        sql.Format("Select Count(*) from %s.VnRegister where upper(VnDatasetName) = upper(:VnDatasetName)",
                   schema.Cstr());
        bool failed = false;
        unsigned int n = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
        if (!failed && n == 0) {
            // The first bind is reused, as the name is placeholder 1 in both statements. Leaving
            // out the dataset's own id allows a change of letter case alone, such as Roads to
            // ROADS.
            binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &id, "VnDatasetID"));
            sql.Format("Select Count(*) from %s.VnImgRegister where upper(VnDatasetName) = upper(:VnDatasetName) "
                       "and VnDatasetID <> :VnDatasetID",
                       schema.Cstr());
            n = connection->ExecStatCount(sql.Cstr(), binds, __FILE__, __LINE__, &failed);
        }
        if (failed)
            return 0;
        if (n > 0) {
            QL_LOG(LogError, kMsgRenameTaken);
            return 0;
        }
    }
    // Pending work is committed first, so that the rollback after a failed update takes back the
    // rename and nothing else.
    CommitUnlessInTrans();
    sql.Format("Update %s.VnImgRegister set VnDatasetName=:VnDatasetName where VnDatasetID=:VnDatasetID",
               schema.Cstr());
    QlOCICursor cursor(connection);
    short none = 0;
    try {
        cursor.Open();
        cursor.Prepare(sql);
        BindText(cursor, 1, newName, &none);
        cursor.BindByPos(2, &id, 4, &none, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlCursorGeneralException&) {
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    } catch (QlCursorDataException&) {
        cursor.Close();
        if (!InTrans())
            connection->TransRollBack();
        return 0;
    }
    CommitUnlessInTrans();
    // Set only after the update has gone through, so a failed rename leaves the old name in memory
    // too.
    m_info.m_strName = newName;
    m_bModified = 1;
    return 1;
}

QlTime QlOrcDatasetRaster::GetDateCreated()
{
    QlOrcDataSource* source = Source();
    if (!source)
        return QlTime();
    // The row is found by m_nID, so this gives a date only for a dataset that is registered.
    QlString sql;
    sql.Format("SELECT VnCreateTime FROM %s.VnImgRegister WHERE  VnDatasetID=%d", source->GetSchema().Cstr(),
               static_cast<int>(m_nID));
    return source->ReadDate(sql.Cstr());
}

QlTime QlOrcDatasetRaster::GetDateLastUpdated() { return GetDateCreated(); }

// ---- Options ---------------------------------------------------------------------------

unsigned char QlOrcDatasetRaster::RegisterOption(int option)
{
    // The read-only bit has to be among those passed, and the others are ignored: 0x60000 is
    // accepted but sets only 0x20000. The register learns of it at the next SaveInfo.
    if (!(option & kReadOnlyOption)) {
        QL_LOG(LogError, kMsgOption);
        return 0;
    }
    m_info.m_nOptions |= kReadOnlyOption;
    m_bModified = 1;
    return 1;
}

unsigned char QlOrcDatasetRaster::UnRegisterOption(int option)
{
    if (!(option & kReadOnlyOption)) {
        QL_LOG(LogError, kMsgOption);
        return 0;
    }
    m_info.m_nOptions &= ~kReadOnlyOption;
    m_bModified = 1;
    return 1;
}

// Looks at the open state and the data source only; the dataset's own read-only option is not
// consulted.
unsigned char QlOrcDatasetRaster::CanUpdate() { return m_bOpen && m_pDataSource && !m_pDataSource->IsReadOnly(); }

unsigned char QlOrcDatasetRaster::IsSupport(QlEngAction action) { return action == 16 || action == 20; }

void QlOrcDatasetRaster::SetMaxBlockSize(int size)
{
    // Kept in memory until SaveInfo writes it to VnMaxBlockSize, the seventh of its integer binds.
    m_nMaxBlockSize = size;
    m_bModified = 1;
}

// Replaces the palette with the whole colours in bytes, four bytes each, and returns whether size
// had no remainder: 10 bytes load 2 colours and return false. A size below 4 leaves the palette
// empty.
bool QlOrcDatasetRaster::LoadPalette(const unsigned char* bytes, unsigned int size)
{
    m_info.m_colorset.RemoveAll();
    const unsigned int colours = size / 4;
    if (colours > 0) {
        m_info.m_colorset.SetSize(static_cast<int>(colours));
        // Declared before the stream that reads from it, so it is destroyed after it.
        std::vector<unsigned char> copy(bytes, bytes + colours * 4);
        QlMemoryStream stream;
        if (stream.Open(QlStreamLoad, colours * 4, copy.data()))
            m_info.m_colorset.Load(stream);
    }
    return size % 4 == 0;
}

}  // namespace Qel

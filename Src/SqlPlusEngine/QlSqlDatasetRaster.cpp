// The SQL Server raster dataset: creation in the store and the object of a
// register row.
#include "SqlPlusEngine/QlSqlDatasetRaster.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCRasterSql.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <memory>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCRasterSql;

namespace {

constexpr int kMsgNoSource = 29555;
constexpr int kMsgType = 29104;
constexpr int kMsgSize = 11022;
constexpr int kMsgFormat = 29355;
constexpr int kMsgStatement = 29238;
constexpr int kMsgRow = 29518;

// These types get a table that names a file in each row instead of holding raster bytes, and they
// may be created with zero width and height.
bool IsLink(int type) { return type == QlDataset::MrSID || type == QlDataset::ECW; }

}  // namespace

QlSqlDatasetRaster::QlSqlDatasetRaster() = default;

QlSqlDatasetRaster::QlSqlDatasetRaster(QlDataSource* source)
{
    m_pDataSource = source;
    m_bOpen = 0;
}

QlSqlDatasetRaster::~QlSqlDatasetRaster() = default;

// Null without a data source or with one of another engine, so callers test the result before
// using it.
QlSqlDatasource* QlSqlDatasetRaster::Source() const { return dynamic_cast<QlSqlDatasource*>(m_pDataSource); }

int QlSqlDatasetRaster::NewDatasetID()
{
    QlSqlDatasource* source = Source();
    // 0 is below the smallest identifier Create accepts, so a missing source ends there as a
    // failure.
    return source ? source->DrawDatasetID() : 0;
}

// Works in two passes, and the second sees the result of the first: the pixel format rules out
// codecs that do not suit it, then the dataset type narrows the choice further. A grid of IPF_BYTE
// asked for encSGL is switched to encDCT by its format and back to encSGL by its type; an IPF_MONO
// image asked for encDCT gets encZip and keeps it.
int QlSqlDatasetRaster::AdjustCodec(int codec, int pixelFormat, int type)
{
    switch (pixelFormat) {
    case IPF_MONO:
    case IPF_FBIT:
        if (codec == QlDataCodec::encDCT || codec == QlDataCodec::encSGL)
            codec = QlDataCodec::encZip;
        break;
    case IPF_BYTE:
    case IPF_TBYTE:
    case IPF_RGB:
    case IPF_RGBA:
        if (codec == QlDataCodec::encSGL)
            codec = QlDataCodec::encDCT;
        break;
    case IPF_LONGLONG: codec = 0; break;
    case IPF_LONG: break;
    case IPF_FLOAT:
    case IPF_DOUBLE:
        if (codec == QlDataCodec::encDCT)
            codec = QlDataCodec::encSGL;
        break;
    default:
        // MrSID and ECW keep the codec they came with when the format is not listed, since neither
        // branch below applies to them.
        if (!IsLink(type))
            return -1;
    }
    if (type == QlDataset::Grid || type == QlDataset::DEM) {
        if (codec == QlDataCodec::encDCT)
            codec = QlDataCodec::encSGL;
        else if (codec != QlDataCodec::encSGL)
            codec = 0;
    } else if (type == QlDataset::Image) {
        if (codec == QlDataCodec::encSGL)
            codec = QlDataCodec::encDCT;
        else if (codec != QlDataCodec::encDCT && codec != QlDataCodec::encZip)
            codec = 0;
    }
    return codec;
}

// Checks come first, then the block table, the identifier, the register row, the block rows and
// the index. Creating the table before the identifier is drawn means that a name already taken in
// the store fails before the register is touched. There is no rollback between the steps, and the
// object is marked open only after the last one its type needs.
unsigned char QlSqlDatasetRaster::Create(const QlDatasetRasterInfo& info)
{
    QlSqlDatasource* source = Source();
    QlODBCConnection* connection = GetConnection();
    if (!source || !connection) {
        QL_LOG(LogError, kMsgNoSource);
        return 0;
    }
    m_info = info;
    m_info.m_strTableName = info.m_strName;
    SetOptions(info.m_nOptions);
    // A two-colour raster without a palette gets black as entry 0 and white as entry 1, and these
    // are also what the register row stores.
    if (m_info.m_nPixelFormat == IPF_MONO && m_info.m_colorset.GetSize() == 0) {
        m_info.m_colorset.Add(QlRGB(0, 0, 0));
        m_info.m_colorset.Add(QlRGB(255, 255, 255));
    }
    const int type = m_info.m_nType;
    if (type < Image || type > ECW) {
        QL_LOG(LogError, kMsgType);
        return 0;
    }
    const std::string table = m_info.m_strName.Cstr();
    // Both sides may be 0 only for MrSID and ECW. The name is checked because it becomes part of
    // the statement text below, where a table name cannot be a bound parameter.
    if ((!IsLink(type) && (m_info.m_nWidth < 1 || m_info.m_nHeight < 1)) || m_info.m_nWidth < 0 ||
        m_info.m_nHeight < 0 || m_info.m_nBlockSize < 1 || !QlSqlDatasource::IsSafeStoredName(table)) {
        QL_LOG(LogError, kMsgSize);
        return 0;
    }
    // The pixel format is checked before anything is written, so that a
    // refused record leaves no table behind.
    const int codec = AdjustCodec(static_cast<int>(m_info.m_nCodecType), static_cast<int>(m_info.m_nPixelFormat), type);
    if (codec < 0) {
        QL_LOG(LogError, kMsgFormat);
        return 0;
    }
    m_info.m_nCodecType = static_cast<QlDataCodec::CodecType>(codec);
    // Cleared so that counts carried in by the caller's record do not reach ValidateInfo.
    m_info.m_nColBlockCount = m_info.m_nRowBlockCount = 0;
    m_info.m_nRowBytes = 0;
    if (!ValidateInfo()) {
        QL_LOG(LogError, kMsgSize);
        return 0;
    }
    const QlODBCDialect& dialect = connection->GetDialect();
    Params none;
    const std::string text = IsLink(type) ? "Create Table " + table +
                                                " (VnRow INT NOT NULL, VnColumn INT NOT NULL,VnSize INT NOT "
                                                "NULL,VnFileName Varchar(255))"
                                          : "Create Table " + table +
                                                " (VnRow INT NOT NULL, VnColumn INT NOT NULL,VnSize INT NOT "
                                                "NULL,VnRaster image)";
    if (!Run(connection, dialect.SchemaStatement(text), none, kMsgStatement))
        return 0;
    m_nID = NewDatasetID();
    if (m_nID < 1) {
        QL_LOG(LogError, kMsgStatement);
        return 0;
    }
    const QlRect2D& b = m_info.m_bounds;
    // The order must follow the column list of the insert below: these 19 values take the first 19
    // markers and the palette, passed separately as a blob, takes the twentieth. The dataset name
    // and the table name are the same text.
    Params reg = {PInt(m_nID),
                  PText(table),
                  PText(table),
                  PInt(type),
                  PInt(m_info.m_nOptions),
                  PInt(codec),
                  PInt(static_cast<int>(m_info.m_nPixelFormat)),
                  PInt(m_info.m_nWidth),
                  PInt(m_info.m_nHeight),
                  PInt(m_info.m_nBlockSize),
                  PInt(GetBlockByteSize()),
                  PDouble(b.left),
                  PDouble(b.top),
                  PDouble(b.right),
                  PDouble(b.bottom),
                  PText(" "),
                  PInt(0),
                  PText(source->GetConnectionInfo().m_strUser.Cstr()),
                  PInt(NoValueInt(m_info.m_dNoValue))};
    // Held in a named vector because the insert receives only a pointer and a length, so the bytes
    // must live until it returns.
    const std::vector<unsigned char> palette = PaletteBytes(m_info.m_colorset);
    if (!RunBlobs(connection,
                  "INSERT INTO VnImgRegister (VnDatasetID,VnDatasetName,VnTableName,VnDatasetType,VnOption,VnEncType,"
                  "VnPixelFormat,VnWidth,VnHeight,VneBlockSize,VnBlockSizes,VnGeoLeft,VnGeoTop,VnGeoRight,VnGeoBottom,"
                  "VnPyramid,VnPyramidLevel,VnCreator,VnNovalue,VnPalette) values "
                  "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                  reg, {{palette.data(), palette.size()}}, kMsgStatement))
        return 0;
    if (IsLink(type)) {
        m_bOpen = 1;
        return 1;
    }
    Params none2;
    // The index is attempted only once the block rows are in; a failure of either leaves the
    // dataset closed.
    if (!InsertBlockRows(connection, table, m_info.m_nWidth, m_info.m_nHeight, m_info.m_nBlockSize, kMsgStatement) ||
        !Run(connection, dialect.CreateIndex("idx_" + table, table, "VnRow,VnColumn"), none2, kMsgStatement))
        return 0;
    StoreBlocksAsTheyAre(connection, table, codec);
    m_bOpen = 1;
    m_blocks.SetDataset(this, 0);
    m_bModified = 1;
    return 1;
}

// The table name and the block side are tested before the object changes. The sizes can be judged
// only after they are copied in, so a row refused for them leaves the object partly filled and it
// should not be used.
bool QlSqlDatasetRaster::LoadRegisterRow(const QlSqlRasterRow& row)
{
    auto refuse = [&](const char* why) {
        QL_LOG_TEXT(LogWarning, kMsgRow, QlString("raster register row left out, ") + why + ": " + row.name.c_str());
        return false;
    };
    if (!QlSqlDatasource::IsSafeStoredName(row.table))
        return refuse("its table is no name");
    if (row.blockSizeNull || row.blockSize < 1)
        return refuse("its block side is no size");
    m_nID = row.id;
    m_info.m_nType = static_cast<DatasetType>(row.type);
    m_info.m_strName = row.name.c_str();
    m_info.m_strTableName = row.table.c_str();
    m_info.m_nOptions = row.options;
    m_info.m_nCodecType = static_cast<QlDataCodec::CodecType>(row.codec);
    m_info.m_nPixelFormat = static_cast<PixelFormat>(row.pixelFormat);
    m_info.m_nWidth = row.width;
    m_info.m_nHeight = row.height;
    m_info.m_nBlockSize = static_cast<QlDatasetRasterInfo::IBSizeOption>(row.blockSize);
    m_info.m_nColBlockCount = m_info.m_nRowBlockCount = 0;
    m_info.m_nRowBytes = 0;
    m_info.m_dMinZ = row.minZ;
    m_info.m_dMaxZ = row.maxZ;
    m_info.m_bounds = QlRect2D(row.left, row.top, row.right, row.bottom);
    // A NULL in the register keeps the no-value the record already has, not the default of the row
    // structure.
    if (!row.noValueNull)
        m_info.m_dNoValue = row.noValue;
    m_info.m_strDescription = row.description.c_str();
    if (!ValidateInfo())
        return refuse("its sizes give no blocks");
    SetMaxBlockSize(row.maxBlockSize > 0 ? row.maxBlockSize : 0);
    // Emptied even for a NULL palette, so that no colours from an earlier state remain.
    m_info.m_colorset.RemoveAll();
    if (!row.paletteNull) {
        if (row.palette.size() % 4)
            QL_LOG_TEXT(LogWarning, kMsgRow, QlString("palette of ") + row.name.c_str() + " ends in part of a colour");
        // Each entry is four bytes, lowest first: 10, 20, 30, 0 gives 0x001E140A. The bound i + 4
        // drops an incomplete tail, so 10 bytes give two colours. The casts to unsigned keep the
        // shift by 24 from overflowing a signed int.
        for (size_t i = 0; i + 4 <= row.palette.size(); i += 4)
            m_info.m_colorset.Add(static_cast<unsigned int>(row.palette[i]) |
                                  static_cast<unsigned int>(row.palette[i + 1]) << 8 |
                                  static_cast<unsigned int>(row.palette[i + 2]) << 16 |
                                  static_cast<unsigned int>(row.palette[i + 3]) << 24);
    }
    // The loader is called even for a NULL clip, with length 0; the tests after it only limit the
    // warning to rows that did hold bytes. The row is accepted either way.
    if (!LoadStoredClipRegion(row.clip.data(), static_cast<unsigned int>(row.clipNull ? 0 : row.clip.size())) &&
        !row.clipNull && !row.clip.empty())
        QL_LOG_TEXT(LogWarning, kMsgRow, QlString("clip region of ") + row.name.c_str() + " does not decode");
    // The fields now mirror the stored row, so nothing is pending; Create sets the flag to 1 for a
    // dataset with blocks.
    m_bModified = 0;
    return true;
}

}  // namespace Qel

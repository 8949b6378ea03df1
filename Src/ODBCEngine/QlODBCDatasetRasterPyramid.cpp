// The pyramid of an ODBC raster dataset: tiers of half the size, each built
// from the stored blocks of the level before it two block rows at a time,
// and their removal.
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "ODBCEngine/QlODBCDatasetRaster.h"
#include "ODBCEngine/QlODBCDatasetRasterDecoder.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCRasterSql.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCRasterSql;

namespace {

constexpr int kMsgClosed = 24180;
constexpr int kMsgNoPyramidType = 24350;
constexpr int kMsgTierSize = 24352;
constexpr int kMsgTierFailed = 29231;
constexpr int kMsgTier = 29232;
constexpr int kMsgLevel = 29259;
constexpr int kMsgExists = 29429;
constexpr int kMsgCachedType = 29583;
constexpr int kMsgNoLevels = 29752;
constexpr int kMsgTierName = 30148;
constexpr int kNameBytes = 30;
// The most block bytes of a level kept in memory for the next.
constexpr double kKeptBytes = 128.0 * 1024 * 1024;

// BuildPyramid picks one of these from the dataset type and pixel format, and ReduceBlock branches
// on it. GridMethod averages cell values and steps round no-values, ImageMethod averages pixels or
// chooses a palette index, and CachedMethod works on the raw bytes of the remaining image formats.
enum Method { GridMethod = 0, ImageMethod = 1, CachedMethod = 2 };

}  // namespace

QlString QlODBCDatasetRaster::TierName(const QlString& table, int level)
{
    // The suffix is kept whole and only the table's part is cut: a 28-byte table name at level 1
    // keeps 25 bytes and "Tier1" takes the other 5. Tables that share their first 25 bytes
    // therefore give the same tier name, and MakeTier has to ask whether the name is still free.
    const std::string suffix = "Tier" + std::to_string(level);
    std::string base = table.Cstr();
    if (base.size() + suffix.size() > static_cast<size_t>(kNameBytes)) {
        base.resize(kNameBytes > static_cast<int>(suffix.size()) ? kNameBytes - suffix.size() : 0);
        // A cut never leaves part of a character: trailing bytes of
        // characters outside ASCII go with it.
        while (!base.empty() && static_cast<unsigned char>(base.back()) >= 0x80)
            base.pop_back();
    }
    return QlString((base + suffix).c_str());
}

// Gaps are filled from left to right before the mean is taken. With a no-value of -9999, the cells
// -9999, 10, -9999, 20 become 10, 10, 10, 20 and give 12.5. If all four are missing, each stays at
// its no-value and so does the mean, so a hole in the source stays a hole in the tier.
double QlODBCDatasetRaster::CalcAvgValue(double a, double b, double c, double d) const
{
    const double nv = NoValueInt(m_info.m_dNoValue);
    auto missing = [nv](double v) { return std::fabs(v - nv) <= 1e-10; };
    // The first cell has none before it, so it looks ahead to the first present one of b, c and d.
    // After this step a is missing only when all four are.
    if (missing(a))
        a = !missing(b) ? b : !missing(c) ? c : d;
    if (missing(b))
        b = a;
    if (missing(c))
        c = b;
    if (missing(d))
        d = c;
    return (a + b + c + d) * 0.25;
}

void QlODBCDatasetRaster::StoreBlocksAsTheyAre(QlODBCConnection* connection, const std::string& table, int codec)
{
    // The table name goes into the statement as text, so callers must pass a checked one. The
    // setting changes how the server keeps the bytes, not what a read returns.
    if (connection && connection->GetDialect().IsPostgreSql() &&
        (codec == QlDataCodec::encDCT || codec == QlDataCodec::encSGL || codec == QlDataCodec::encZip))
        connection->ExecUpdate(("alter table " + table + " alter column VnRaster set storage external").c_str());
}

QlDatasetRaster* QlODBCDatasetRaster::Tier(int level, int width, int height,
                                           QlDatasetRasterInfo::IBSizeOption blockSize, int options)
{
    return MakeTier(level, width, height, blockSize, options, true);
}

QlDatasetRaster* QlODBCDatasetRaster::MakeTier(int level, int width, int height,
                                               QlDatasetRasterInfo::IBSizeOption blockSize, int options,
                                               bool emptyRows)
{
    const QlString name = TierName(m_info.m_strTableName, level);
    QlODBCDatasource* source = GetODBCSource();
    QlODBCConnection* connection = GetConnection();
    QlDataSource::InvalidNameState state = QlDataSource::NameEmpty;
    // The order matters: the pointers are tested before they are used, and the name is checked
    // before any statement is built, because a table name cannot be a bound parameter.
    if (!source || !connection || !SafeName(name.Cstr()) || !source->IsAvailableDatasetName(name, state)) {
        QL_LOG_NAMED(LogInfo, kMsgTierName, name);
        return nullptr;
    }
    if (width < 1 || height < 1) {
        QL_LOG(LogError, kMsgTierSize);
        return nullptr;
    }
    // The tier belongs to this method until it is returned, so each failure below deletes it.
    // Afterwards it is the caller's; BuildPyramid lists it in m_pyramidDatasets, from which
    // RemovePyramids or ReleasePyramidDatasets deletes it.
    auto* tier = new QlODBCDatasetRaster;
    QlDatasetRasterInfo& info = tier->m_info;
    info.m_strName = name;
    info.m_strTableName = name;
    info.m_nType = m_info.m_nType;
    // The parent's options are inherited without the pyramid bit, since a tier has no tiers of its
    // own.
    info.m_nOptions = options & ~PyramidOption;
    info.m_nPixelFormat = m_info.m_nPixelFormat;
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = blockSize;
    // The tier covers the same ground as its parent with fewer pixels, so the bounds are copied
    // and not scaled.
    info.m_bounds = GetGeoReference();
    info.m_nCodecType = m_info.m_nCodecType;
    // The tier's pixels index the same palette and mean the same no-value.
    info.m_colorset = m_info.m_colorset;
    info.m_dNoValue = m_info.m_dNoValue;
    info.m_dMinZ = m_info.m_dMinZ;
    info.m_dMaxZ = m_info.m_dMaxZ;
    QlColorset colours;
    m_colorTable.ToColorset(colours);
    tier->m_colorTable.FromColorset(colours);
    tier->m_colorTable.SetZCeiling(m_colorTable.GetZCeiling());
    tier->m_colorTable.SetZFloor(m_colorTable.GetZFloor());
    tier->m_pDataSource = m_pDataSource;
    if (!tier->ValidateInfo()) {
        delete tier;
        QL_LOG(LogError, kMsgTierSize);
        return nullptr;
    }
    const int id = NewDatasetID();
    const std::string table = name.Cstr();
    const QlODBCDialect& dialect = connection->GetDialect();
    Params none;
    const QlRect2D& b = info.m_bounds;
    // These 21 values follow the column order of the insert below; the palette is its 22nd
    // parameter and is passed apart as a blob. A column added there needs its value at the same
    // position here. VnPyramid gets the name of this dataset's table, and Z limits that are
    // infinite or not a number are written as 0.
    Params reg = {PInt(id),
                  PText(table),
                  PText(table),
                  PInt(static_cast<int>(info.m_nType)),
                  PInt(info.m_nOptions),
                  PInt(static_cast<int>(info.m_nCodecType)),
                  PInt(static_cast<int>(info.m_nPixelFormat)),
                  PInt(width),
                  PInt(height),
                  PInt(info.m_nBlockSize),
                  PInt(tier->GetBlockByteSize()),
                  PDouble(b.left),
                  PDouble(b.top),
                  PDouble(b.right),
                  PDouble(b.bottom),
                  PText(m_info.m_strTableName.Cstr()),
                  PInt(level),
                  PText(source->GetConnectionInfo().m_strUser.Cstr()),
                  PInt(NoValueInt(info.m_dNoValue)),
                  PDouble(std::isfinite(info.m_dMinZ) ? info.m_dMinZ : 0),
                  PDouble(std::isfinite(info.m_dMaxZ) ? info.m_dMaxZ : 0)};
    const std::vector<unsigned char> palette = PaletteBytes(info.m_colorset);
    Params none2;
    // The chain stops at the first step that fails, and the identifier is tested first, so without
    // one neither a table nor a register row is made.
    const bool made =
        id > 0 &&
        Run(connection,
            dialect.SchemaStatement("Create Table " + table +
                                    " (VnRow int NOT NULL, VnColumn int NOT NULL, VnSize int NOT NULL, VnRaster Image)"),
            none, kMsgTierFailed) &&
        RunBlobs(connection,
                 "Insert into VnImgRegister (VnDatasetID,VnDatasetName,VnTableName,VnDatasetType,VnOption,VnEncType,"
                 "VnPixelFormat,VnWidth,VnHeight,VneBlockSize,VnBlockSizes,VnGeoLeft,VnGeoTop,VnGeoRight,VnGeoBottom,"
                 "VnPyramid,VnPyramidLevel,VnCreator,VnNovalue,VnMinZ,VnMaxZ,VnPalette) values "
                 "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                 reg, {{palette.data(), palette.size()}}, kMsgTierFailed) &&
        (!emptyRows || InsertBlockRows(connection, table, width, height, info.m_nBlockSize, kMsgTierFailed)) &&
        Run(connection, dialect.CreateIndex("idx_" + table, table, "VnRow,VnColumn"), none2, kMsgTierFailed);
    if (!made) {
        // A failed statement was logged under the number it was given; a missing identifier ran no
        // statement and needs its own record.
        if (id < 1)
            QL_LOG(LogError, kMsgTierFailed);
        // The destructor closes the dataset, and Close saves the register row. Without a data
        // source it has nowhere to write for a tier that was not fully made.
        tier->m_pDataSource = nullptr;
        delete tier;
        return nullptr;
    }
    StoreBlocksAsTheyAre(connection, table, static_cast<int>(info.m_nCodecType));
    tier->m_nID = id;
    tier->Open();
    // The register row was inserted before the blocks exist. The flag makes the SaveInfo at the
    // end of BuildLevel write it again with what was learned meanwhile.
    tier->m_bModified = 1;
    tier->SetParentDataset(this);
    return tier;
}

// Each pass of the loop halves the level before it: MakeTier creates the table and register row,
// then BuildLevel fills the table. A raster of 1000 x 600 gets 500 x 300, 250 x 150, 125 x 75 and
// 62 x 37, where both sides are below 65. One that starts below 65 on both sides gets no tier, but
// still the pyramid option and a result of 1.
unsigned char QlODBCDatasetRaster::BuildPyramid(unsigned char)
{
    if (m_info.m_nType == ECW || m_info.m_nType == MrSID) {
        QL_LOG(LogError, kMsgNoPyramidType);
        return 0;
    }
    if (!m_bOpen)
        Open();
    QlODBCConnection* connection = GetConnection();
    if (!m_pDataSource || !m_bOpen || !connection) {
        QL_LOG(LogError, kMsgClosed);
        return 0;
    }
    std::vector<Cell> row;
    Params table = {PText(m_info.m_strTableName.Cstr())};
    const int found =
        QueryRow(connection, "Select count(*) from VnImgRegister where upper(VnPyramid) = upper(?)", table, row, kMsgLevel);
    if (found < 0)
        return 0;
    // Both places are asked: the register may hold tiers that this object has not listed, and the
    // list may hold tiers from a build that failed part of the way.
    if ((found == 1 && row[0].value > 0) || m_pyramidDatasets.GetSize() > 0) {
        QL_LOG(LogError, kMsgExists);
        return 0;
    }
    // CachedMethod is what remains when no other method fits, and the test below accepts it only
    // for datasets of type Image.
    int method = CachedMethod;
    const PixelFormat format = m_info.m_nPixelFormat;
    if (m_info.m_nType == Grid || m_info.m_nType == DEM)
        method = GridMethod;
    else if (format == IPF_RGB || format == IPF_BYTE || format == IPF_MONO || format == IPF_FBIT)
        method = ImageMethod;
    if (method == CachedMethod && m_info.m_nType != Image) {
        QL_LOG(LogWarning, kMsgCachedType);
        return 0;
    }
    // The levels are read from the stored blocks: this thread's changes go
    // there first.
    if (!SaveAllBlocks())
        return 0;
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetTitleMessage(QlString("正在创建金字塔..."));
        progress.SetProgressPos(0);
    }
    int w = m_info.m_nWidth, h = m_info.m_nHeight, level = 1;
    QlODBCDatasetRaster* source = this;
    // The blocks of the level just built, when kept for the next.
    std::vector<QlImgBlock*> kept;
    // Frees what BuildLevel left in kept on every way out, including the early returns. BuildLevel
    // swaps the blocks it consumes out of the vector, so none is deleted twice.
    struct KeptGuard {
        std::vector<QlImgBlock*>& blocks;
        ~KeptGuard()
        {
            for (QlImgBlock* block : blocks)
                delete block;
        }
    } keptGuard{kept};
    // A side of 1 or 2 is not halved any more while the other goes on: 200 x 3 gives 100 x 1 and
    // then 50 x 1. This keeps both sides at 1 or more, which MakeTier requires.
    while (w >= 65 || h >= 65) {
        if (w > 2)
            w /= 2;
        if (h > 2)
            h /= 2;
        // This dataset makes every tier, not the level before it, so each tier's VnPyramid names
        // the full-size raster and one query finds them all. The block table starts empty because
        // BuildLevel inserts each block itself.
        auto* tier = static_cast<QlODBCDatasetRaster*>(MakeTier(level++, w, h, m_info.m_nBlockSize, m_info.m_nOptions, false));
        if (!tier) {
            QL_LOG(LogError, kMsgTier);
            return 0;
        }
        // Listed even when its blocks fail, so that RemovePyramids finds it.
        m_pyramidDatasets.Add(tier);
        // After a failure the tiers made so far stay listed and registered, and the next
        // BuildPyramid stops with kMsgExists until RemovePyramids has run.
        if (!BuildLevel(source, tier, method, kept))
            return 0;
        // BuildLevel has closed this tier, but it still serves as the next source: its blocks come
        // from kept or are read from its stored rows.
        source = tier;
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);
    RegisterOption(PyramidOption);
    return 1;
}

// Works one target block row at a time: two source block rows are taken from kept or read and
// decoded, gaps are filled, each target block is reduced from them, and the row is encoded and
// inserted. Apart from kept blocks, no more than two source rows and one target row are in memory,
// whatever the size of the raster.
bool QlODBCDatasetRaster::BuildLevel(QlODBCDatasetRaster* source, QlODBCDatasetRaster* tier, int method,
                                     std::vector<QlImgBlock*>& kept)
{
    QlODBCConnection* connection = GetConnection();
    const std::string table = tier->m_info.m_strTableName.Cstr();
    // The tier's table was made empty: every block goes in once, and no
    // row of it is there twice.
    const int sourceRows = source->m_info.m_nRowBlockCount, sourceCols = source->m_info.m_nColBlockCount;
    const int rows = tier->m_info.m_nRowBlockCount, cols = tier->m_info.m_nColBlockCount;
    const QlRect2D sourceRect = source->GetGeoReference(), rect = tier->GetGeoReference();
    const bool grid = m_info.m_nType == Grid || m_info.m_nType == DEM;
    const int noValue = NoValueInt(m_info.m_dNoValue);
    QlProgress progress;
    std::vector<QlImgBlock*> upper(static_cast<size_t>(sourceCols), nullptr), lower(upper);
    std::vector<QlImgBlock*> targets(static_cast<size_t>(cols), nullptr);
    // Setting the slots to null is part of the job: the next row relies on empty slots, both for
    // the swaps and to see which blocks had no stored row.
    auto freeAll = [&] {
        for (auto* list : {&upper, &lower, &targets})
            for (QlImgBlock*& block : *list) {
                delete block;
                block = nullptr;
            }
    };
    // The source level's blocks, when kept, stand for its stored rows.
    std::vector<QlImgBlock*> from;
    from.swap(kept);
    // The size doubles as the sign that the level was kept: a level that was not leaves the vector
    // empty, and a partly matching one is never used.
    const bool fromKept = from.size() == static_cast<size_t>(sourceRows) * static_cast<size_t>(sourceCols);
    struct FromGuard {
        std::vector<QlImgBlock*>& blocks;
        ~FromGuard()
        {
            for (QlImgBlock* block : blocks)
                delete block;
        }
    } fromGuard{from};
    // The tier's blocks are kept for the next level while they are few and
    // its codec stores the pixels as they are, so that decoding the stored
    // rows would give the same.
    const int codec = static_cast<int>(tier->m_info.m_nCodecType);
    // The last level, below 65 on both sides, has no successor and is not kept. The product is
    // taken as double so that it cannot overflow an int; with 196608 bytes a block, up to 682
    // blocks fit the limit.
    const bool keep = (codec == QlDataCodec::encZip || codec == QlDataCodec::encRaw) &&
                      (tier->m_info.m_nWidth >= 65 || tier->m_info.m_nHeight >= 65) &&
                      static_cast<double>(rows) * cols * tier->GetBlockByteSize() <= kKeptBytes;
    if (keep)
        kept.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), nullptr);
    for (int r = 0; r < rows; ++r) {
        // With an odd number of source block rows the last one has no partner: for 5 source rows,
        // r = 2 gives r0 = 4 and r1 = 4, and upper then stands for both.
        const int r0 = 2 * r, r1 = std::min(2 * r + 1, sourceRows - 1);
        if (fromKept) {
            for (int c = 0; c < sourceCols; ++c) {
                // The swap moves ownership and leaves null behind in from, so FromGuard and
                // freeAll never delete the same block.
                std::swap(upper[static_cast<size_t>(c)], from[static_cast<size_t>(r0) * sourceCols + c]);
                if (r1 != r0)
                    std::swap(lower[static_cast<size_t>(c)], from[static_cast<size_t>(r1) * sourceCols + c]);
            }
        }
        // The helpers are those of the full-size raster for every level, so their threads and side
        // connections last through the whole build. A tier's own would end with its Close.
        Decoder decoder(*source, GetHelpers());
        const bool read = fromKept || source->ReadStored(
            r0, r1, 0, sourceCols - 1,
            [&](const Stored& s) {
                if (s.col < 0 || s.col >= sourceCols || (s.row != r0 && s.row != r1))
                    return;
                QlImgBlock*& slot =
                    s.row == r0 ? upper[static_cast<size_t>(s.col)] : lower[static_cast<size_t>(s.col)];
                // The visitor may run on several threads, but different rows fill different slots.
                // A part read again after a failed side connection hands on rows already taken;
                // the block made first stays, since replacing it would leak it while the decoder
                // still works on it.
                if (slot)
                    return;
                slot = source->MakeBlock(s.row, s.col, s.size, sourceRect);
                if (slot)
                    decoder.Take(slot, s);
            },
            kMsgLevel, this);
        // Must come before the blocks are used or freed, even when the read failed: it waits for
        // the helpers that write into them and makes the decoder forget them. Otherwise the
        // decoder's destructor would delete blocks that upper and lower also hold.
        decoder.Finish([](QlImgBlock*, const Stored&) {});
        if (!read) {
            freeAll();
            return false;
        }
        // A block without a row is missing: the no-value, or Init's pixels.
        for (int half = 0; half < 2; ++half) {
            std::vector<QlImgBlock*>& line = half ? lower : upper;
            const int sourceRow = half ? r1 : r0;
            if (half && r1 == r0)
                continue;
            for (int c = 0; c < sourceCols; ++c)
                if (!line[static_cast<size_t>(c)]) {
                    Stored missing;
                    missing.row = sourceRow;
                    missing.col = c;
                    line[static_cast<size_t>(c)] = source->MakeBlock(sourceRow, c, 0, sourceRect);
                    if (line[static_cast<size_t>(c)])
                        source->FillBlock(line[static_cast<size_t>(c)], missing, true);
                }
        }
        for (int c = 0; c < cols; ++c) {
            QlImgBlock* target = tier->MakeBlock(r, c, 0, rect);
            targets[static_cast<size_t>(c)] = target;
            if (!target) {
                freeAll();
                return false;
            }
            // The whole block is filled first, because ReduceBlock writes only the valid part and
            // skips pixels whose source is missing. What it leaves alone keeps this value.
            if (grid)
                target->InitGrid(noValue);
            else
                target->Init();
            ReduceBlock(source, upper, r1 == r0 ? upper : lower, target, method, c);
        }
        std::vector<std::vector<unsigned char>> encoded;
        tier->EncodeBlocks(targets.data(), cols, encoded);
        // The row's blocks go in few statements (a round trip each), each
        // block four bound parameters, at most 256 blocks a statement (the
        // servers' parameter limits).
        bool ok = true;
        // One block without encoded bytes fails the row before anything of it is inserted.
        for (int c = 0; c < cols && ok; ++c)
            ok = !encoded[static_cast<size_t>(c)].empty();
        QlODBCCursor cursor(connection);
        ok = ok && cursor.Open(SQL_CURSOR_FORWARD_ONLY);
        try {
            const size_t total = static_cast<size_t>(cols), chunk = 256;
            for (size_t first = 0; ok && first < total; first += chunk) {
                const size_t n = std::min(chunk, total - first);
                std::string sql = "INSERT INTO " + table + "(VnRow,VnColumn,VnSize,VnRaster) Values";
                for (size_t i = 0; i < n; ++i)
                    sql += i ? ",(?,?,?,?)" : "(?,?,?,?)";
                cursor.Prepare(sql.c_str());
                // ODBC keeps the addresses given to SQLBindParameter and reads them at Execute.
                // Both vectors therefore get their full size here and must not grow or move before
                // the statement has run; the same holds for encoded.
                std::vector<SQLINTEGER> values(3 * n);
                std::vector<SQLLEN> indicators(4 * n, 0);
                SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
                for (size_t i = 0; i < n; ++i) {
                    const size_t c = first + i;
                    const std::vector<unsigned char>& bytes = encoded[c];
                    const QlSize& valid = targets[c]->GetValidSize();
                    values[3 * i] = r;
                    values[3 * i + 1] = static_cast<SQLINTEGER>(c);
                    // Width in the upper 16 bits and height in the lower: a valid part of 256 x
                    // 200 is stored as 16777416.
                    values[3 * i + 2] = (valid.cx << 16) + valid.cy;
                    indicators[4 * i + 3] = static_cast<SQLLEN>(bytes.size());
                    // Parameters are numbered from 1 and each block has four, so block 2 of a
                    // statement takes numbers 9 to 12. A full chunk of 256 blocks binds 1024.
                    const SQLUSMALLINT at = static_cast<SQLUSMALLINT>(4 * i);
                    bool bound = true;
                    for (SQLUSMALLINT k = 0; k < 3 && bound; ++k)
                        bound = QlSqlOk(SQLBindParameter(h, at + k + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                                         0, &values[3 * i + k], 0, &indicators[4 * i + k]));
                    if (!bound || !QlSqlOk(SQLBindParameter(h, at + 4, SQL_PARAM_INPUT, SQL_C_BINARY,
                                                            SQL_LONGVARBINARY, bytes.size(), 0,
                                                            const_cast<unsigned char*>(bytes.data()),
                                                            indicators[4 * i + 3], &indicators[4 * i + 3])))
                        cursor.CheckError(__FILE__, "BuildLevel", __LINE__);
                }
                cursor.Execute();
                // Drops the bindings before values and indicators go out of scope at the end of
                // this pass.
                SQLFreeStmt(h, SQL_RESET_PARAMS);
                // The register should know the largest stored block. A negative maximum is raised
                // to 0 first, since cast to size_t it would become huge and no block would exceed
                // it.
                for (size_t i = 0; i < n; ++i)
                    if (encoded[first + i].size() > static_cast<size_t>(std::max(tier->m_nMaxBlockSize, 0))) {
                        tier->m_nMaxBlockSize = static_cast<int>(encoded[first + i].size());
                        tier->m_bModified = 1;
                    }
            }
        } catch (QlODBCException* e) {
            // The exception is thrown as a pointer, so it is deleted here once its state is
            // logged.
            LogState(kMsgLevel, e);
            delete e;
            ok = false;
        }
        cursor.Close();
        // Blocks are handed over only once their row is stored. The swap leaves null in targets,
        // so the freeAll below spares them.
        if (ok && keep)
            for (int c = 0; c < cols; ++c)
                std::swap(kept[static_cast<size_t>(r) * cols + c], targets[static_cast<size_t>(c)]);
        freeAll();
        if (!ok) {
            QL_LOG(LogError, kMsgLevel);
            return false;
        }
        if (progress.IsShow() && r % 10 == 0) {
            const int position = (r + 1) * 100 / rows;
            progress.SetProgressPos(position);
            QlString message;
            message.Format("已处理了%d条扫描线...", position);
            progress.SetMessage(message);
        }
    }
    tier->m_info.m_dMinZ = m_info.m_dMinZ;
    tier->m_info.m_dMaxZ = m_info.m_dMaxZ;
    tier->m_bModified = 1;
    tier->ReleaseAllBlock();
    // Saved explicitly before Close, because Close returns nothing and a register row that could
    // not be written would go unnoticed. Its result is the level's result.
    const bool saved = tier->SaveInfo();
    tier->Close();
    return saved;
}

// Target pixel x of block column col covers the source pixels 2 * (col * side + x) and the one
// after it; rows work alike. With a side of 256, x = 10 in column 1 gives source pixel 532, which
// is pixel 20 of source block 2. A target block thus draws on at most two block columns and on the
// two rows in upper and lower.
bool QlODBCDatasetRaster::ReduceBlock(QlODBCDatasetRaster* source, const std::vector<QlImgBlock*>& upper,
                                      const std::vector<QlImgBlock*>& lower, QlImgBlock* target, int method, int col)
{
    const int side = m_info.m_nBlockSize;
    const int sourceWidth = source->m_info.m_nWidth, sourceHeight = source->m_info.m_nHeight;
    const int r = target->GetRow();
    const QlSize& valid = target->GetValidSize();
    const PixelFormat format = m_info.m_nPixelFormat;
    const bool palette = m_info.m_colorset.GetSize() > 0;
    const int bytesPerPixel = std::max(QlToolkit::GetBitCount(format) / 8, 1);
    // The block and the place in it of source pixel (x, y); sides of two
    // pixels or less do not halve, so a neighbour past the edge is the edge.
    auto at = [&](int x, int y, int& lx, int& ly) -> QlImgBlock* {
        x = std::min(x, sourceWidth - 1);
        y = std::min(y, sourceHeight - 1);
        const int bx = x / side, by = y / side;
        lx = x - bx * side;
        ly = y - by * side;
        // The source block row is either 2 * r or the one after it, so a single comparison picks
        // the line.
        const std::vector<QlImgBlock*>& line = by == 2 * r ? upper : lower;
        return bx < static_cast<int>(line.size()) ? line[static_cast<size_t>(bx)] : nullptr;
    };
    // Pixels whose mean is the mean of each of their bytes (24-bit colour,
    // 8-bit values without a palette, the cached method's 32-bit pixels) are
    // averaged on the blocks' bytes, a row of the target at a time.
    const bool bytewise = (method == ImageMethod && (format == IPF_RGB || (format == IPF_BYTE && !palette))) ||
                          (method == CachedMethod && format == IPF_RGBA);
    if (bytewise) {
        const size_t bpp = static_cast<size_t>(bytesPerPixel);
        for (int y = 0; y < valid.cy; ++y) {
            // Rows and lines are the same for a whole target row, so they are worked out once here
            // and not for each pixel.
            const int sy = 2 * (r * side + y);
            const int y0 = std::min(sy, sourceHeight - 1), y1 = std::min(sy + 1, sourceHeight - 1);
            const std::vector<QlImgBlock*>& line0 = y0 / side == 2 * r ? upper : lower;
            const std::vector<QlImgBlock*>& line1 = y1 / side == 2 * r ? upper : lower;
            const int ly0 = y0 % side, ly1 = y1 % side;
            unsigned char* const outRow =
                target->GetBlockData() + static_cast<ptrdiff_t>(y) * target->GetWidthBytes();
            auto pixelAt = [&](const std::vector<QlImgBlock*>& line, size_t b, int ly, int lx) -> const unsigned char* {
                const QlImgBlock* q = b < line.size() ? line[b] : nullptr;
                return q ? q->GetBlockData() + static_cast<ptrdiff_t>(ly) * q->GetWidthBytes() +
                               static_cast<ptrdiff_t>(lx) * static_cast<ptrdiff_t>(bpp)
                         : nullptr;
            };
            for (int x = 0; x < valid.cx;) {
                unsigned char* out = outRow + static_cast<size_t>(x) * bpp;
                const int sx = 2 * (col * side + x);
                // A run of pixel pairs inside one source block and the level.
                if (side % 2 == 0 && sx + 1 < sourceWidth) {
                    const size_t b = static_cast<size_t>(sx / side);
                    const int lx = sx % side;
                    const unsigned char* top = pixelAt(line0, b, ly0, lx);
                    const unsigned char* bottom = pixelAt(line1, b, ly1, lx);
                    if (top && bottom) {
                        // The run ends at the target's valid width, the source block's edge or the
                        // level's edge, whichever comes first. With a side of 256 and a source
                        // width of 700, column 1 starts at sx = 512 and gets min(94, 128, 94) = 94
                        // pixels. It is at least 1 here, so the loop always advances.
                        const int run = std::min({valid.cx - x, (side - lx) / 2, (sourceWidth - sx) / 2});
                        for (int i = 0; i < run; ++i, out += bpp, top += 2 * bpp, bottom += 2 * bpp)
                            for (size_t k = 0; k < bpp; ++k)
                                out[k] = static_cast<unsigned char>(
                                    (top[k] + top[bpp + k] + bottom[k] + bottom[bpp + k]) / 4);
                        x += run;
                        continue;
                    }
                }
                // A pixel at the level's edge: its neighbour past it is itself.
                const int x0 = std::min(sx, sourceWidth - 1), x1 = std::min(sx + 1, sourceWidth - 1);
                const size_t b0 = static_cast<size_t>(x0 / side), b1 = static_cast<size_t>(x1 / side);
                const unsigned char* in[4] = {pixelAt(line0, b0, ly0, x0 % side), pixelAt(line0, b1, ly0, x1 % side),
                                              pixelAt(line1, b0, ly1, x0 % side), pixelAt(line1, b1, ly1, x1 % side)};
                if (in[0] && in[1] && in[2] && in[3])
                    for (size_t k = 0; k < bpp; ++k)
                        out[k] = static_cast<unsigned char>((in[0][k] + in[1][k] + in[2][k] + in[3][k]) / 4);
                ++x;
            }
        }
        target->SetModifiedFlag(1);
        return true;
    }
    // The remaining formats go pixel by pixel, each finding its four source pixels through at.
    for (int y = 0; y < valid.cy; ++y) {
        const int sy = 2 * (r * side + y);
        for (int x = 0; x < valid.cx; ++x) {
            const int sx = 2 * (col * side + x);
            int lx[4], ly[4];
            QlImgBlock* q[4] = {at(sx, sy, lx[0], ly[0]), at(sx + 1, sy, lx[1], ly[1]), at(sx, sy + 1, lx[2], ly[2]),
                                at(sx + 1, sy + 1, lx[3], ly[3])};
            if (!q[0] || !q[1] || !q[2] || !q[3])
                continue;
            if (method == GridMethod) {
                target->SetValue(x, y,
                                 CalcAvgValue(q[0]->GetValue(lx[0], ly[0]), q[1]->GetValue(lx[1], ly[1]),
                                              q[2]->GetValue(lx[2], ly[2]), q[3]->GetValue(lx[3], ly[3])));
                continue;
            }
            if (method == ImageMethod) {
                int p[4];
                for (int k = 0; k < 4; ++k)
                    p[k] = q[k]->GetPixel(lx[k], ly[k]);
                int value = 0;
                // The mean of palette indices may be a colour unrelated to any of them, so the
                // index nearest the mean is taken: 3, 3, 9, 4 has the mean 4.75 and gives 4. On a
                // tie the earlier pixel wins.
                if (palette) {
                    const double mean = (double(p[0]) + p[1] + p[2] + p[3]) / 4;
                    value = p[0];
                    for (int k = 1; k < 4; ++k)
                        if (std::fabs(p[k] - mean) < std::fabs(value - mean))
                            value = p[k];
                } else {
                    value = (p[0] + p[1] + p[2] + p[3]) / 4;
                }
                target->SetPixel(x, y, value);
                continue;
            }
            // The other image formats, on their bytes: 16-bit values and the
            // four channels of 32-bit pixels (alpha too) are averaged, the
            // others take the first pixel.
            unsigned char* out = target->GetBlockData() + static_cast<ptrdiff_t>(y) * target->GetWidthBytes() +
                                 static_cast<ptrdiff_t>(x) * bytesPerPixel;
            const unsigned char* in[4];
            for (int k = 0; k < 4; ++k)
                in[k] = q[k]->GetBlockData() + static_cast<ptrdiff_t>(ly[k]) * q[k]->GetWidthBytes() +
                        static_cast<ptrdiff_t>(lx[k]) * bytesPerPixel;
            if (format == IPF_TBYTE) {
                // The sum needs an int, since four values of 30000 already exceed 16 bits. The
                // values are signed and the division cuts towards zero, so -11 / 4 gives -2. The
                // copies through memcpy avoid assuming any alignment of the block's bytes.
                int sum = 0;
                for (int k = 0; k < 4; ++k) {
                    int16_t v = 0;
                    std::memcpy(&v, in[k], 2);
                    sum += v;
                }
                const int16_t mean = static_cast<int16_t>(sum / 4);
                std::memcpy(out, &mean, 2);
            } else {
                std::memcpy(out, in[0], static_cast<size_t>(bytesPerPixel));
            }
        }
    }
    target->SetModifiedFlag(1);
    return true;
}

// Works from the list of tiers this object holds, not from a query of the register. An empty list
// counts as success.
unsigned char QlODBCDatasetRaster::RemovePyramids()
{
    if (m_pyramidDatasets.GetSize() == 0) {
        QL_LOG(LogInfo, kMsgNoLevels);
        return 1;
    }
    QlODBCConnection* connection = GetConnection();
    if (!connection) {
        QL_LOG(LogError, kMsgLevel);
        return 0;
    }
    const QlODBCDialect& dialect = connection->GetDialect();
    // From the last to the first, so that RemoveAt does not shift the entries still to come.
    for (int i = m_pyramidDatasets.GetSize() - 1; i >= 0; --i) {
        QlDataset* level = m_pyramidDatasets[i];
        if (!level) {
            m_pyramidDatasets.RemoveAt(i);
            continue;
        }
        const std::string name = level->GetName().Cstr();
        const std::string table = level->GetTableName().Cstr();
        // The table name becomes part of the drop statement as text, so it is checked again here.
        if (!SafeName(table)) {
            QL_LOG(LogError, kMsgLevel);
            return 0;
        }
        // A repeat after a failure can pass through steps already done: the drop accepts a missing
        // table, and deleting absent rows is no error.
        Params none;
        Params id = {PInt(level->GetID())};
        Params named = {PText(name)};
        // The rows go before the object, so that a failure leaves the level
        // listed for the next try.
        if (!Run(connection, dialect.DropTableIfExists(table), none, kMsgLevel) ||
            !Run(connection, "Delete from VnImgRegister where VnDatasetID = ?", id, kMsgLevel) ||
            !Run(connection, "Delete from VnMetaData where upper(VnDatasetName) = upper(?)", named, kMsgLevel))
            return 0;
        // With the flag cleared, Close does not try to save the register row that was just
        // deleted.
        level->SetModifiedFlag(0);
        level->Close();
        delete level;
        m_pyramidDatasets.RemoveAt(i);
    }
    // Reached only when every tier is gone; a failure above leaves the option set.
    UnRegisterOption(PyramidOption);
    return 1;
}

// Frees only the objects: the tiers' tables and register rows stay in the database, unlike with
// RemovePyramids.
bool QlODBCDatasetRaster::ReleasePyramidDatasets()
{
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i) {
        QlDataset* level = m_pyramidDatasets[i];
        if (!level)
            continue;
        if (level->IsOpen()) {
            // An open tier may still have changes, and its Close needs a data source to save them.
            level->SetDataSource(m_pDataSource);
            level->Close();
        }
        // The destructor closes once more; without the data source that second Close cannot write
        // anything.
        level->SetDataSource(nullptr);
        delete level;
    }
    m_pyramidDatasets.RemoveAll();
    return true;
}

}  // namespace Qel

// QlOrcSpatialIndex: the library tiles (index kind 4): the tile dataset, the
// builds by cells and by field values, and the per-record upkeep. A build
// writes the tile rows through an edit recordset on the tile dataset; each
// tile costs one aggregate over the dataset's table (extremes and count)
// and one assignment, and no geometry of the dataset is read. The upkeep
// touches the tile row only: growing a tile rewrites the vertices of its
// stored region in place.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcEditRecordset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgTitle = 11025;
const int kMsgNotOpened = 29577;
const int kMsgNotPrepared = 24329;
// The flag under which a dataset owns a tile dataset. BuildSpatialIndexTile registers it before
// the first build and takes it back when a build fails, so a dataset that still holds it can be
// expected to have usable tiles.
const int kTileOption = 0x10000;
const int kMsgNoTiles = 24330;
const int kMsgNoRecordset = 24331;
const int kMsgNoFieldTiles = 24332;
const int kMsgTilesNotMade = 24333;
const int kMsgBadParameter = 24335;
const int kMsgBadAction = 24338;
const int kMsgBadRegion = 24396;
// "正在处理" in the GBK code page.
const char kProcessing[] = "\xd5\xfd\xd4\xda\xb4\xa6\xc0\xed";
// The limit under which a cell side counts as zero. IsFieldBuild and CellCounts must share it:
// with 0 and 0 the build goes by field, while 0 and 5 is no field build and is then refused by
// CellCounts.
const double kLeast = 1e-10;
// Beyond every coordinate: the outer sides of the outer cells.
const double kFar = 1e300;
// Field values listed per fetch.
const int kValueRows = 100;
// The stored region of a tile: the style word, the part word (codec 0, one
// part), the vertex count 5 and five vertices.
const uint32_t kRegionBytes = 12 + 5 * 16;

// Sets the last argument of the ExecUpdate calls below: 0 while the data source has a transaction
// started, 1 otherwise.
bool InTrans(const QlOrcDatasetVector& d) { return d.GetDataSource() && d.GetDataSource()->IsTransStarted(); }

// The bind holds the address of value, so the variable must outlive the execution. The grid build
// relies on this when it makes its binds once and then changes the values behind them for the next
// cell.
QlOCIBind IntBind(int position, int32_t& value, const char* name)
{
    return QlOCIBind(0, SQLT_INT, position, 4, nullptr, &value, name);
}

QlOCIBind DoubleBind(int position, double& value, const char* name)
{
    return QlOCIBind(0, SQLT_FLT, position, 8, nullptr, &value, name);
}

QlRect2D Normalized(QlRect2D r)
{
    r.Normalize();
    return r;
}

// The ring of a tile's rectangle, clockwise from its top-left corner.
void RectRing(const QlRect2D& r, QlPoint2D ring[5])
{
    ring[0] = QlPoint2D(r.left, r.top);
    ring[1] = QlPoint2D(r.right, r.top);
    ring[2] = QlPoint2D(r.right, r.bottom);
    ring[3] = QlPoint2D(r.left, r.bottom);
    // The first corner again closes the ring. That gives the five vertices on which kRegionBytes
    // and the check in ReadTileRegion depend.
    ring[4] = ring[0];
}

bool IsFieldBuild(double width, double height)
{
    return width > -kLeast && width < kLeast && height > -kLeast && height < kLeast;
}

// The rows and columns of cells of that width and height over the bounds
// (at least one of each); false for a width or height not above 1e-10 and
// for more than MostTileCells cells.
bool CellCounts(double width, double height, const QlRect2D& bounds, long long& rows, long long& cols)
{
    // Written as a negated "greater than", so that a NaN width or height, for which every
    // comparison is false, is refused along with the small ones.
    if (!(width > kLeast && height > kLeast && std::isfinite(width) && std::isfinite(height) && bounds.IsValid()))
        return false;
    // Rounded up so that the last cell covers the remainder: bounds 1000 wide with cells 300 wide
    // give 3.33, hence 4 columns. Bounds of no width, such as those of a single point, still get
    // one.
    const double c = std::max(1.0, std::ceil(bounds.Width() / width));
    const double r = std::max(1.0, std::ceil(bounds.Height() / height));
    // Compared as doubles ahead of the casts, so a product too large for an integer is refused
    // here instead of overflowing in the conversion.
    if (!(c * r <= static_cast<double>(QlOrcSpatialIndex::MostTileCells)))
        return false;
    rows = static_cast<long long>(r);
    cols = static_cast<long long>(c);
    return true;
}

// Progress of a build at the count-th of total steps.
void ShowStep(QlProgress& progress, long long count, long long total)
{
    QlString message;
    message.Format("%s%lld/%lld...", kProcessing, count, total);
    progress.SetMessage(message);
    // Step 31 of 120 gives 3100 / 120 = 25. A total of 0 is divided as 1, and the cap of 100 holds
    // where the count runs past the total.
    progress.SetProgressPos(static_cast<int>(std::min<long long>(100, count * 100 / std::max(total, 1LL))));
}

}  // namespace

// ---- The tile dataset ----------------------------------------------------------------------

unsigned char QlOrcSpatialIndex::PrepareLib()
{
    // Can be run again at any time: an existing tile dataset is kept and just the missing columns
    // are created. It answers 1 only when the tile dataset and the four columns are there.
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlOrcDatasetVector* tiles = d->LibraryDataset();
    if (!tiles) {
        const QlString name = d->GetMiniatureDtName();
        // Held by the unique_ptr until Create has succeeded, so the early return below frees the
        // object.
        std::unique_ptr<QlOrcDatasetVector> made(new QlOrcDatasetVector(
            static_cast<QlOrcDataSource*>(d->GetDataSource()), QlString(), QlString(), QlDataset::Region));
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = QlDataset::Region;
        if (!made->Create(name, d, info)) {
            QL_LOG(LogError, kMsgTilesNotMade);
            return 0;
        }
        tiles = made.get();
        // From here the parent dataset holds the object and made must not delete it; tiles was
        // taken before the release for that reason.
        d->AddSubDataset(made.release());
    }
    struct Column {
        QlOrcDatasetVector* on;
        const char* name;
        QlFieldInfo::FieldType type;
        int size;
        const char* initial;
    };
    // The first three columns belong to the tile rows, the last to the records of the dataset
    // itself. VnRecordCount and VnVersion start at 0 because the upkeep adds to them in SQL, and a
    // null would stay null under such an addition.
    const Column columns[] = {{tiles, "VnRecordCount", QlFieldInfo::Int32, 4, "0"},
                              {tiles, "VnVersion", QlFieldInfo::Int32, 4, "0"},
                              {tiles, "VnLibTileName", QlFieldInfo::Text, 256, ""},
                              {d, "VnLibTileID", QlFieldInfo::Int32, 4, "1"}};
    const auto has = [](QlOrcDatasetVector* on, const char* name) {
        // The field list is loaded on first need; searching the empty list would report existing
        // columns as missing.
        if (on->m_fieldInfos.GetSize() == 0)
            on->QueryFieldInfos();
        return on->FindField(name) >= 0;
    };
    for (const Column& c : columns) {
        if (has(c.on, c.name))
            continue;
        QlFieldInfo field;
        field.m_strName = c.name;
        field.m_nType = c.type;
        field.m_nSize = c.size;
        field.m_strDefaultValue = c.initial;
        // Every record names a tile: tile 1 until a build assigns another.
        field.m_bRequired = c.on == d ? 1 : 0;
        c.on->CreateField(field);
        // The column's presence in the field list decides, not the result of CreateField.
        if (!has(c.on, c.name))
            return 0;
    }
    return 1;
}

// ---- Builds --------------------------------------------------------------------------------

bool QlOrcSpatialIndex::TileField(const QlString& field, QlString& column, QlFieldInfo& info)
{
    // Turns a field name into its column and description. Integer and text fields alone pass,
    // since RegisterLibraryByField fetches and binds values in just these two forms, as a 4-byte
    // integer or as a terminated string.
    QlOrcDatasetVector* d = m_pDataset;
    if (!d->FieldColumn(field, column) || !d->GetFieldInfo(column, info))
        return false;
    if (info.m_nType != QlFieldInfo::Int32 && info.m_nType != QlFieldInfo::Text) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    return true;
}

// Checks the request, prepares the tile dataset, runs one of the two builds and records the index
// type last. The order matters: the type is set only once the tiles are complete, so a failed
// build is not recorded as a tile index.
unsigned char QlOrcSpatialIndex::BuildSpatialIndexTile(QlSpatialIndexInfo& info)
{
    QlOrcDatasetVector* d = Target();
    if (!d || info.m_nIndexType != IndexLibTile)
        return 0;
    if (!d->IsOpen() && !d->Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    const double width = info.m_dTileWidth, height = info.m_dTileHeight;
    const bool byField = IsFieldBuild(width, height);
    // Refused before anything is touched.
    if (byField) {
        if (info.m_strLibTileField.IsEmpty())
            return 0;
        // Resolved here for the check alone; RegisterLibraryByField resolves the field again for
        // its own use. The cell counts of the other branch are dropped in the same way.
        QlString column;
        QlFieldInfo field;
        if (!TileField(info.m_strLibTileField, column, field))
            return 0;
    } else {
        long long rows = 0, cols = 0;
        if (!CellCounts(width, height, Normalized(d->GetBoundsDirectly()), rows, cols)) {
            QL_LOG(LogError, kMsgBadParameter);
            return 0;
        }
    }
    // The tile dataset and the column VnLibTileID come with the tile option
    // (made again where missing when the option is held already).
    const bool optionHeld = d->HasFlag(kTileOption);
    if (!(optionHeld ? PrepareLib() : d->RegisterOption(kTileOption))) {
        QL_LOG(LogError, kMsgNotPrepared);
        return 0;
    }
    QlDatasetVectorInfo& record = *d->GetInfo();
    // Read before the build, because the failure branch has to know whether an earlier tile index
    // must be withdrawn as well.
    const bool tilesInUse = record.m_nIndexType == IndexLibTile;
    const unsigned char built =
        byField ? RegisterLibraryByField(info.m_strLibTileField) : RegisterLibraryByGridSize(width, height);
    if (!built) {
        // The tiles in use were emptied or half made: no tile index is
        // left, and the option, which opening reads as one, goes too.
        if (tilesInUse)
            RegisterNoIndex();
        d->UnRegisterOption(kTileOption);
        return 0;
    }
    record.SetIndexType(IndexLibTile);
    return SaveIndexInfo();
}

// Brings both tables to the common start of a build: no tile rows but tile 1, and the records
// assigned to it. AddTile then moves records out of tile 1, so whatever no later tile claims is
// still covered. The recordset must have been constructed on the same tile dataset that is
// truncated here.
bool QlOrcSpatialIndex::BeginTiles(QlOrcDatasetVector* tiles, QlOrcEditRecordset& recordset)
{
    QlOrcDatasetVector* d = m_pDataset;
    QlOCIConnection* connection = d->GetConnection();
    // Truncating restarts the tiles' numbering at 1: tile 1 first, the
    // others from 2.
    if (!connection || (!tiles->IsOpen() && !tiles->Open()) || !tiles->Truncate())
        return false;
    QlQueryDef query;
    if (!recordset.Create(query)) {
        QL_LOG(LogError, kMsgNoRecordset);
        return false;
    }
    QlString sql;
    // Numbers left by an earlier build point at rows that have just been truncated. The condition
    // spares the rows that hold 1 already from being rewritten.
    sql.Format("Update %s.%s Set VnLibTileID=1 where VnLibTileID<>1", d->GetSchema().Cstr(),
               d->GetTableName().Cstr());
    QlArray<QlOCIBind> none;
    if (!connection->ExecUpdate(sql.Cstr(), none, __FILE__, __LINE__, InTrans(*d) ? 0 : 1))
        return false;
    QlPoint2D ring[5];
    RectRing(Normalized(d->GetBoundsDirectly()), ring);
    QlGeoRegion region;
    // Tile 1 gets the bounds of the whole dataset, as it may hold records from anywhere in it.
    // Update returns the number of the new row, and it must be 1: EndTiles and UpdateLibVersion
    // address this tile by that fixed number.
    return region.Make(ring, 5) && recordset.AddNew(&region, 0) == 1 && recordset.Update() == 1;
}

// Makes one tile from the records that meet the condition. The same condition and binds serve
// twice, first to measure the records and then to assign them, so the row's count and region
// describe the records that receive its number. A condition that no record meets succeeds without
// adding a row.
bool QlOrcSpatialIndex::AddTile(QlOrcEditRecordset& recordset, const QlString& condition, QlArray<QlOCIBind>& binds,
                                const QlString& name)
{
    QlOrcDatasetVector* d = m_pDataset;
    QlOCIConnection* connection = d->GetConnection();
    const QlString schema = d->GetSchema(), table = d->GetTableName();
    QlString sql;
    // The extremes are selected in the order left, top, right, bottom, which is the order the
    // rectangle below takes them in. An aggregate without grouping returns one row even when
    // nothing matches, so the single fetch does not run into a no-data error for an empty cell.
    sql.Format(d->IsPointDT() ? "Select Min(VnX),Max(VnY),Max(VnX),Min(VnY),count(*) from %s.%s where %s"
                              : "Select Min(VnSDRIW),Max(VnSDRIN),Max(VnSDRIE),Min(VnSDRIS),count(*) from %s.%s "
                                "where %s",
               schema.Cstr(), table.Cstr(), condition.Cstr());
    double sides[4] = {0, 0, 0, 0};
    int32_t count = 0;
    short indicators[5] = {0, 0, 0, 0, 0};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        for (int k = 0; k < 4; ++k)
            cursor.DefineByPos(k + 1, &sides[k], 8, &indicators[k], SQLT_FLT);
        cursor.DefineByPos(5, &count, 4, &indicators[4], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return false;
    }
    // An empty cell is no failure: it gets no row, and the build goes on with the next one.
    if (indicators[4] < 0 || count <= 0)
        return true;
    QlPoint2D ring[5];
    // The tile takes the extent of its records, not that of the cell. A record from 20 to 130 has
    // its centre at 75 and falls in the cell from 0 to 100, yet its tile must reach to 130;
    // neighbouring tiles may therefore overlap.
    RectRing(QlRect2D(sides[0], sides[1], sides[2], sides[3]), ring);
    QlGeoRegion region;
    if (!region.Make(ring, 5) || recordset.AddNew(&region, 0) != 1 ||
        !recordset.SetFieldValue("VnRecordCount", QlVariant(static_cast<int>(count))) ||
        !recordset.SetFieldValue("VnLibTileName", QlVariant(name)))
        return false;
    // The number of the new tile row, which the statement below writes into the records.
    int32_t tile = recordset.Update();
    if (tile <= 0)
        return false;
    // The assignment has :LTID in front of the condition, so the copied binds move up by one:
    // DLEFT from position 1 to 2, DTOP from 4 to 5. The caller's array keeps its own positions,
    // which the next Select needs.
    QlArray<QlOCIBind> assign;
    assign.Add(IntBind(1, tile, "LTID"));
    for (int i = 0; i < binds.GetSize(); ++i) {
        assign.Add(binds[i]);
        assign[i + 1].m_nPosition = i + 2;
    }
    sql.Format("Update %s.%s Set VnLibTileID=:LTID where %s", schema.Cstr(), table.Cstr(), condition.Cstr());
    return connection->ExecUpdate(sql.Cstr(), assign, __FILE__, __LINE__, InTrans(*d) ? 0 : 1) != 0;
}

bool QlOrcSpatialIndex::EndTiles(QlOrcDatasetVector* tiles, QlOrcEditRecordset& recordset, QlProgress& progress)
{
    if (progress.IsShow())
        progress.SetProgressPos(100);
    // Closed before the statement below updates a row of the same table directly.
    recordset.Close();
    QlOrcDatasetVector* d = m_pDataset;
    const QlString schema = d->GetSchema();
    QlString sql;
    // Tile 1 can be counted only now, after the other tiles have taken their records: with 1000
    // records and 940 of them assigned, 60 remain. Its row had no count written when BeginTiles
    // added it.
    sql.Format("Update %s.%s Set VnRecordCount=(Select count(*) from %s.%s where VnLibTileID=1) where VnID=1",
               schema.Cstr(), tiles->GetTableName().Cstr(), schema.Cstr(), d->GetTableName().Cstr());
    QlArray<QlOCIBind> none;
    if (!d->GetConnection()->ExecUpdate(sql.Cstr(), none, __FILE__, __LINE__, InTrans(*d) ? 0 : 1))
        return false;
    // Not looked at: a build over a tile index finds the index in place.
    QlString index;
    index.Format("LI_%d_LI", d->GetID());
    d->CreateIndex("VnLibTileID", index);
    return true;
}

// Walks the cells row by row from the top left and hands each to AddTile with the same statement
// and new side values. On failure it returns with the tiles half made; BuildSpatialIndexTile does
// the withdrawing.
unsigned char QlOrcSpatialIndex::RegisterLibraryByGridSize(double width, double height)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgTitle);
    }
    const QlRect2D bounds = Normalized(d->GetBoundsDirectly());
    long long rows = 0, cols = 0;
    if (!CellCounts(width, height, bounds, rows, cols)) {
        QL_LOG(LogError, kMsgBadParameter);
        return 0;
    }
    QlOrcDatasetVector* tiles = d->LibraryDataset();
    if (!tiles) {
        QL_LOG(LogError, kMsgNoTiles);
        return 0;
    }
    QlOrcEditRecordset recordset(tiles);
    if (!BeginTiles(tiles, recordset))
        return 0;
    // A cell holds its left and top sides; a record's bounds count by their
    // centre, compared as the sum of its sides with the doubled cell sides.
    const bool points = d->IsPointDT() != 0;
    // One side of each pair is inclusive and the other exclusive, so a record on a shared side
    // falls in one cell, not in two or none. With cells 100 wide from 0, a record from 90 to 130
    // has the sum 220; the doubled sides of column 1 are 200 and 400, so it belongs there.
    const QlString condition =
        points ? "VnX >= :DLEFT and VnX < :DRIGHT and VnY > :DBOTTOM and VnY <= :DTOP"
               : "(VnSDRIW+VnSDRIE) >= :DLEFT and (VnSDRIW+VnSDRIE) < :DRIGHT and (VnSDRIN+VnSDRIS) > :DBOTTOM and "
                 "(VnSDRIN+VnSDRIS) <= :DTOP";
    // The cell sides are doubled to match the sum of two record sides; a point is compared as it
    // is.
    const double scale = points ? 1 : 2;
    // Ordered left, right, bottom, top to match the labels, unlike the left, top, right, bottom of
    // AddTile. The binds point into this array, so it must stay in place for the whole loop.
    double sides[4] = {0, 0, 0, 0};
    QlArray<QlOCIBind> binds;
    const char* labels[4] = {"DLEFT", "DRIGHT", "DBOTTOM", "DTOP"};
    for (int k = 0; k < 4; ++k)
        binds.Add(DoubleBind(k + 1, sides[k], labels[k]));
    // Neighbouring cells share each side as one computed value.
    const auto column = [&](long long c) { return (bounds.left + static_cast<double>(c) * width) * scale; };
    // Rows count downwards from the top side, so row 0 is the uppermost.
    const auto row = [&](long long r) { return (bounds.top - static_cast<double>(r) * height) * scale; };
    QlString name;
    for (long long r = 0; r < rows; ++r) {
        for (long long c = 0; c < cols; ++c) {
            // Progress runs over the columns of the current row and starts again with the next
            // row.
            if (progress.IsShow() && c % 10 == 0)
                ShowStep(progress, c + 1, cols);
            // The open outer sides catch what the exclusive comparisons would lose. With bounds
            // from 0 to 1000 and cells 100 wide, a point at x = 1000 fails "less than 1000" in the
            // last column, but passes against 1e300. The same holds for centres outside the
            // bounds.
            sides[0] = c == 0 ? -kFar : column(c);
            sides[1] = c == cols - 1 ? kFar : column(c + 1);
            sides[2] = r == rows - 1 ? -kFar : row(r + 1);
            sides[3] = r == 0 ? kFar : row(r);
            name.Format("Row%lld&Col%lld", r, c);
            if (!AddTile(recordset, condition, binds, name))
                return 0;
        }
    }
    return EndTiles(tiles, recordset, progress) ? 1 : 0;
}

// Makes one tile for each distinct value of the field. The values are all read and the cursor
// closed before BeginTiles runs, so a failed read returns before any tile row is truncated or
// written.
unsigned char QlOrcSpatialIndex::RegisterLibraryByField(const QlString& field)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgTitle);
    }
    QlString column;
    QlFieldInfo info;
    if (!TileField(field, column, info))
        return 0;
    QlOrcDatasetVector* tiles = d->LibraryDataset();
    if (!tiles) {
        QL_LOG(LogError, kMsgNoFieldTiles);
        return 0;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;

    // The distinct values, read to the statement's last row.
    const bool text = info.m_nType == QlFieldInfo::Text;
    // A character takes up to four bytes.
    const size_t slot = text ? static_cast<size_t>(std::max(1, info.m_nSize)) * 4 + 2 : 4;
    // One fixed slot per row of a fetch: a text field of size 10 takes 10 * 4 + 2 = 42 bytes, and
    // the buffer 4200. A size of 0 still gets room for one character.
    std::vector<unsigned char> buffer(slot * kValueRows);
    std::vector<short> indicators(kValueRows);
    std::vector<int32_t> numbers;
    std::vector<QlString> texts;
    QlString sql;
    // Grouping returns a value once however many records share it; the nulls form one group, which
    // the loop below skips.
    sql.Format("Select %s From %s.%s Group by %s", column.Cstr(), d->GetSchema().Cstr(), d->GetTableName().Cstr(),
               column.Cstr());
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, buffer.data(), static_cast<int>(slot), indicators.data(), text ? SQLT_STR : SQLT_INT);
        // Executed without fetching a row; the rows come through FetchBatch, which is passed the
        // number read so far and sets last to end the loop.
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(kValueRows, read, last);
            for (int i = 0; i < got; ++i) {
                const unsigned char* value = &buffer[static_cast<size_t>(i) * slot];
                if (indicators[static_cast<size_t>(i)] < 0)
                    continue;  // the null value stays in tile 1
                if (!text) {
                    int32_t n = 0;
                    std::memcpy(&n, value, 4);
                    numbers.push_back(n);
                    continue;
                }
                const char* chars = reinterpret_cast<const char*>(value);
                // Bounded by the slot, so that the scan cannot run on into the next value.
                const size_t length = strnlen(chars, slot);
                if (length == 0)
                    continue;  // so does the empty one
                // The string is given the dataset's character set, as its bytes come straight from
                // the column.
                QlString t(chars, static_cast<int>(length));
                t.SetCharset(d->GetCharset());
                texts.push_back(t);
            }
            read += got;
        }
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return 0;
    }

    QlOrcEditRecordset recordset(tiles);
    if (!BeginTiles(tiles, recordset))
        return 0;
    // The column name goes into the statement while the value is bound, so quotes in a text need
    // no escaping and one statement text serves all values.
    const QlString condition = column + "=:TID";
    const size_t total = text ? texts.size() : numbers.size();
    const long long objects = d->GetObjectCount();
    int32_t number = 0;
    QlString name;
    for (size_t n = 0; n < total; ++n) {
        if (progress.IsShow() && (n % kValueRows) % 10 == 0)
            ShowStep(progress, static_cast<long long>(n) + 1, objects);
        // Made anew for each value because the length of a text is part of its bind. What the
        // binds point to, name and number, is declared outside the loop and must not change until
        // AddTile has returned.
        QlArray<QlOCIBind> binds;
        if (text) {
            name = texts[n];
            // The length includes the terminator, which SQLT_STR expects. The value is at the same
            // time the name of the tile.
            binds.Add(QlOCIBind(0, SQLT_STR, 1, name.GetLength() + 1, nullptr, const_cast<char*>(name.Cstr()), "TID"));
        } else {
            number = numbers[n];
            name.Format("%d", number);
            binds.Add(IntBind(1, number, "TID"));
        }
        if (!AddTile(recordset, condition, binds, name))
            return 0;
    }
    return EndTiles(tiles, recordset, progress) ? 1 : 0;
}

// ---- Upkeep --------------------------------------------------------------------------------

bool QlOrcSpatialIndex::TileWrite(const QlString& sql, QlArray<QlOCIBind>& binds, unsigned int* rows)
{
    QlOCICursor cursor(m_pDataset->GetConnection());
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Bind(binds);
        cursor.Execute(1, __FILE__, __LINE__);
        if (rows)
            *rows = cursor.GetRowCount();
        cursor.Close();
    } catch (QlException&) {
        // The edit that called decides what becomes of its work.
        m_pDataset->CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

// Returns 1 with the rectangle and the raw stored value, 0 when the tile has no row, and -1 on an
// error or a region in another form. The caller needs the raw bytes as well, since it patches them
// and writes them back.
int QlOrcSpatialIndex::ReadTileRegion(const QlString& table, int32_t tile, QlRect2D& rect,
                                      std::vector<unsigned char>& value)
{
    QlOrcDatasetVector* d = m_pDataset;
    QlOrcDatasetVector* tiles = d->LibraryDataset();
    // Room for the largest geometry of the tile dataset, and at least the 92 bytes of a tile's
    // region, plus the 4-byte length that SQLT_LVB puts in front.
    const int size = std::max(tiles ? tiles->GetMaxGeoSize() : 0, static_cast<int>(kRegionBytes)) + 4;
    value.assign(static_cast<size_t>(size), 0);
    short present = 0, indicator = 0;
    QlString sql;
    sql.Format("Select VnGeometry from %s where VnID=:VnID", table.Cstr());
    QlOCICursor cursor(d->GetConnection());
    try {
        cursor.Open();
        cursor.Prepare(sql);
        cursor.BindByPos(1, &tile, 4, &present, SQLT_INT);
        cursor.DefineByPos(1, value.data(), size, &indicator, SQLT_LVB);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlCursorDataException& e) {
        cursor.Close();
        // A missing row is an ordinary answer here, so it is told apart from real errors and does
        // not go through CheckError.
        if (e.GetErrorInfo().m_nErrorCode == QlOCICursor::NoDataCode)
            return 0;
        d->CheckError();
        return -1;
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return -1;
    }
    // Only the form the tiles are written in is patched in place later.
    uint32_t words[4] = {0, 0, 0, 0};
    // The length word, then the three words of the region's head: 92, 0, 1 and 5 for a tile as
    // RectRing and Make produce it.
    std::memcpy(words, value.data(), sizeof words);
    if (indicator < 0 || words[0] != kRegionBytes || words[1] != 0 || words[2] != 1 || words[3] != 5) {
        QL_LOG(LogError, kMsgBadRegion);
        return -1;
    }
    double x[5], y[5];
    for (int k = 0; k < 5; ++k) {
        // The vertices start at 16, after 4 bytes of length and 12 of head, and take 16 bytes
        // each: the third has its x at 48 and its y at 56. UpdateLibVersion writes to the same
        // offsets.
        std::memcpy(&x[k], &value[16 + 16 * static_cast<size_t>(k)], 8);
        std::memcpy(&y[k], &value[24 + 16 * static_cast<size_t>(k)], 8);
    }
    // Taken from the extremes of all five vertices, so the result does not depend on the corner at
    // which the ring starts.
    rect = QlRect2D(*std::min_element(x, x + 5), *std::max_element(y, y + 5), *std::max_element(x, x + 5),
                    *std::min_element(y, y + 5));
    // Cut to the 96 bytes in use, because the size of this vector later becomes the size of the
    // bind.
    value.resize(4 + kRegionBytes);
    return 1;
}

// Keeps the tile row numbered id in step with an edit of one record. Action 1 counts a record in,
// 16 counts one out, and 8 stands for a record whose bounds changed. geometryID matters only for
// action 8 outside tile 1, where the record itself is reassigned. The successful paths raise
// VnVersion of the tiles they touch.
unsigned char QlOrcSpatialIndex::UpdateLibVersion(unsigned int id, int geometryID, int action,
                                                  const QlRect2D& bounds)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlOrcDatasetVector* tiles = d->LibraryDataset();
    if (!tiles) {
        QL_LOG(LogError, kMsgNoTiles);
        return 0;
    }
    if (!d->GetConnection())
        return 0;
    if (action != 1 && action != 8 && action != 16) {
        QL_LOG(LogError, kMsgBadAction);
        return 0;
    }
    const QlString table = d->GetSchema() + "." + tiles->GetTableName();
    int32_t tile = static_cast<int32_t>(id);
    QlArray<QlOCIBind> binds;
    binds.Add(IntBind(1, tile, "VnID"));
    QlString sql;
    // Counts one record out. The region keeps its size, so a tile may become larger than its
    // records need, but it still covers those that remain.
    const auto leave = [&]() {
        sql.Format("Update %s set VnVersion=VnVersion+1, VnRecordCount=VnRecordCount-1 where VnID=:VnLibID",
                   table.Cstr());
        return TileWrite(sql, binds);
    };
    // Done before the region is read, as leaving needs neither the rectangle nor the stored value.
    if (action == 16)
        return leave() ? 1 : 0;

    QlRect2D rect;
    std::vector<unsigned char> value;
    const int read = ReadTileRegion(table, tile, rect, value);
    if (read < 0)
        return 0;
    if (read == 0 && (action == 1 || tile == 1)) {
        // Nothing left to gather the record in.
        QL_LOG(LogError, kMsgBadRegion);
        return 0;
    }
    // The tile covers the bounds already, so its region stays. A changed record raises just the
    // version, a new one the count too.
    if (read == 1 && rect.Contains(bounds)) {
        sql.Format(action == 8 ? "Update %s Set VnVersion=VnVersion+1 where VNID=:VnID"
                               : "Update %s Set VnVersion=VnVersion+1,VnRecordCount=VnRecordCount+1 where VNID=:VnID",
                   table.Cstr());
        return TileWrite(sql, binds) ? 1 : 0;
    }
    // Instead of growing its tile, a changed record that no longer fits moves to tile 1. From tile
    // 5 this means: the record gets number 1, tile 5 counts one less, and tile 1 counts one more.
    if (action == 8 && tile != 1) {
        // The record leaves its tile (or a tile without a row) for tile 1.
        int32_t record = geometryID;
        QlArray<QlOCIBind> moved;
        moved.Add(IntBind(1, record, "VnID"));
        sql.Format("Update %s.%s Set VnLibTileID = 1 where VNID=:VnID", d->GetSchema().Cstr(),
                   d->GetTableName().Cstr());
        unsigned int rows = 0;
        // The record is moved first, and no row found stops the work before any count changes. A
        // tile without a row has no count to lower, so leave is skipped for it.
        if (!TileWrite(sql, moved, &rows) || rows == 0 || (read == 1 && !leave()))
            return 0;
        // Counted into tile 1 as a new record, which grows that tile if needed. Action 1 does not
        // enter this branch, so the call goes one level deep; the -1 is not used on that path.
        return UpdateLibVersion(1, -1, 1, bounds);
    }
    // The tile grows over the bounds: its sides and the vertices of its
    // stored region rewritten in place.
    rect.Union(bounds);
    // In the order W, N, E, S of the labels below. A tile from 0 to 100 that takes in bounds from
    // 90 to 130 gets E = 130 and keeps W = 0.
    double sides[4] = {rect.left, rect.top, rect.right, rect.bottom};
    QlPoint2D ring[5];
    RectRing(rect, ring);
    for (int k = 0; k < 5; ++k) {
        std::memcpy(&value[16 + 16 * static_cast<size_t>(k)], &ring[k].x, 8);
        std::memcpy(&value[24 + 16 * static_cast<size_t>(k)], &ring[k].y, 8);
    }
    // A record moving within tile 1 is counted there already.
    int32_t added = action == 1 ? 1 : 0;
    QlArray<QlOCIBind> grown;
    const char* labels[4] = {"W", "N", "E", "S"};
    for (int k = 0; k < 4; ++k)
        grown.Add(DoubleBind(k + 1, sides[k], labels[k]));
    // The length word and the head are still those that were read, and they stay right because the
    // number of vertices does not change.
    grown.Add(QlOCIBind(0, SQLT_LVB, 5, static_cast<int>(value.size()), nullptr, value.data(), "VnGeometry"));
    grown.Add(IntBind(6, added, "VnAdded"));
    grown.Add(IntBind(7, tile, "VnID"));
    // The side columns and the region change in one statement, so no reader of the row finds one
    // without the other.
    sql.Format("Update %s Set VNSDRIW=:W, VNSDRIN=:N, VNSDRIE=:E,VNSDRIS=:S, VnGeometry=:VnGeometry, "
               "VnVersion=VnVersion+1, VnRecordCount=VnRecordCount+:VnAdded  where VNID=:VnID",
               table.Cstr());
    return TileWrite(sql, grown) ? 1 : 0;
}

}  // namespace Qel

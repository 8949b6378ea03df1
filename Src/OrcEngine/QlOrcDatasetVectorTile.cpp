// QlOrcDatasetVector: the library tiles of an index of kind 4 (which tiles
// meet a rectangle, what one tile holds) and the query cells of the dynamic
// grid (kind 5).
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

// GetLibTileSQL and GetLibTileIDs report a lacking library under different numbers, so the log
// shows which of them was asked.
const int kMsgNoLibrary = 24429;
const int kMsgNotTiled = 24430;
const int kMsgNoLibraryIDs = 24332;
const int kMsgGridRange = 24431;
// More tiles than this meeting a rectangle give no tile condition.
const unsigned int kMostTiles = 10000;
// A size closer to 0 than this counts as unset: FindQueryGrids skips the level, which also keeps
// GridCell from dividing by 0.
const double kLeastGridSize = 1e-10;
// Added to the cell index, one value per level, so that equal indices of different levels give
// different numbers: cell 2 becomes 268435458 at the first level and 805306370 at the second. At
// the third, cell 268435455 is the last that fits, as it gives 2147483647.
const double kGridOffsets[3] = {268435456.0, 805306368.0, 1879048192.0};

// The comparisons are strict, so a tile that only touches the rectangle along an edge or corner
// does not count. Both statements must keep the same condition and the same order of placeholders,
// because the count sizes the buffers for the IDs and TileWindow binds by position.
const char kCountTiles[] = "Select Count(*) from %s.%s where VnSDRIW<:VnSDRIE and VnSDRIN>:VnSDRIS and "
                           "VnSDRIE>:VNSDRIW and VnSDRIS<:VnSDRIN";
const char kTileIDs[] = "Select VnID from %s.%s where VnSDRIW<:VnSDRIE and VnSDRIN>:VnSDRIS and "
                        "VnSDRIE>:VNSDRIW and VnSDRIS<:VnSDRIN Order by VNID";

// The rectangle's values in the order the tile statements bind them.
struct TileWindow {
    // Right, bottom, left, top: each side of the rectangle is compared with the opposite side of
    // the tile.
    double v[4];
    short none = 0;
    explicit TileWindow(const QlRect2D& r) : v{r.right, r.bottom, r.left, r.top} {}
    void Bind(QlOCICursor& cursor)
    {
        // The cursor gets addresses, not values, so the window has to live until the statement has
        // been executed. The shared indicator 0 marks all four values as not null.
        for (int k = 0; k < 4; ++k)
            cursor.BindByPos(k + 1, &v[k], 8, &none, SQLT_FLT);
    }
};

// The cell index of a coordinate at a level, false outside 32 bits.
bool GridCell(double v, double origin, double size, double offset, int32_t& out)
{
    // The offset is added before rounding down, so cells left of or below the origin round the
    // same way as the others. With origin 0, size 100 and the first offset, 250 gives 2.5 +
    // 268435456, hence 268435458.
    const double f = std::floor((v - origin) / size + offset);
    // Written as a negated range test so that NaN fails too; converting such a value to int32_t
    // would be undefined. The output is left untouched then.
    if (!(f >= -2147483648.0 && f <= 2147483647.0))
        return false;
    out = static_cast<int32_t>(f);
    return true;
}

}  // namespace

// Finds the child dataset that holds the tiles by its name, without case, and null when there is
// none. The cast is not checked at run time, so the child of that name has to be a
// QlOrcDatasetVector.
QlOrcDatasetVector* QlOrcDatasetVector::LibraryDataset()
{
    const QlString name = GetMiniatureDtName();
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        if (m_subDatasets[i] && m_subDatasets[i]->GetName().CompareNoCase(name) == 0)
            return static_cast<QlOrcDatasetVector*>(m_subDatasets[i]);
    return nullptr;
}

// Appends to the text passed in a condition on VnLibTileID that covers the tiles meeting the
// rectangle. The tiles are counted first, then their IDs are read in ascending order and
// neighbouring IDs are joined into ranges to keep the condition short.
unsigned char QlOrcDatasetVector::GetLibTileSQL(const QlRect2D& bounds, QlString& sql)
{
    QlOrcDatasetVector* library = LibraryDataset();
    if (!library) {
        QL_LOG(LogError, kMsgNoLibrary);
        return 0;
    }
    QlOCIConnection* connection = GetConnection();
    if (!connection || (!library->IsOpen() && !library->Open())) {
        sql.Empty();
        return 0;
    }
    const QlString schema = GetSchema(), table = library->GetTableName();
    TileWindow window(bounds);
    QlString text;
    int32_t count = 0;
    short indicator = 0;
    std::vector<int32_t> ids;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        text.Format(kCountTiles, schema.Cstr(), table.Cstr());
        cursor.Prepare(text);
        window.Bind(cursor);
        cursor.DefineByPos(1, &count, 4, &indicator, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        // Success with an empty text: the caller gets no tile condition rather than a very long
        // one. Exactly 10000 tiles are still listed.
        if (count > static_cast<int32_t>(kMostTiles)) {
            cursor.Close();
            sql.Empty();
            return 1;
        }
        if (count > 0) {
            ids.resize(static_cast<size_t>(count));
            std::vector<short> indicators(ids.size(), 0);
            text.Format(kTileIDs, schema.Cstr(), table.Cstr());
            cursor.Prepare(text);
            window.Bind(cursor);
            cursor.DefineByPos(1, ids.data(), 4, indicators.data(), SQLT_INT);
            cursor.Execute(count, __FILE__, __LINE__);
        }
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        sql.Empty();
        return 0;
    }
    QlString fragment;
    // IDs 3, 4, 5, 9 give BETWEEN 3 AND 5, then =9. This relies on the statement's Order by, since
    // a run is only found among adjacent elements.
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        // Widened to 64 bits because adding 1 to the largest int32_t would overflow.
        while (j + 1 < ids.size() && static_cast<int64_t>(ids[j + 1]) == static_cast<int64_t>(ids[j]) + 1)
            ++j;
        if (j == i)
            fragment.Format(" VnLibTileID=%ld OR ", static_cast<long>(ids[i]));
        else
            fragment.Format(" VnLibTileID BETWEEN %ld AND %ld OR ", static_cast<long>(ids[i]),
                            static_cast<long>(ids[j]));
        sql += fragment;
        i = j + 1;
    }
    const int length = sql.GetLength();
    // Each fragment ends in " OR ", so the last one leaves four characters too many.
    if (length >= 4 && sql.Right(4) == " OR ")
        sql = sql.Left(length - 4);
    return 1;
}

// Lists the tiles that meet the rectangle, without the limit GetLibTileSQL sets. The list is
// emptied first, so it is also empty after a failure.
unsigned char QlOrcDatasetVector::GetLibTileIDs(const QlRect2D& bounds, QlArray<int>& tiles)
{
    tiles.RemoveAll();
    if (m_info.m_nIndexType != IndexLibTile) {
        QL_LOG(LogError, kMsgNotTiled);
        return 0;
    }
    QlOrcDatasetVector* library = LibraryDataset();
    if (!library) {
        QL_LOG(LogError, kMsgNoLibraryIDs);
        return 0;
    }
    QlOCIConnection* connection = GetConnection();
    if (!connection || (!library->IsOpen() && !library->Open()))
        return 0;
    const QlString schema = GetSchema(), table = library->GetTableName();
    TileWindow window(bounds);
    QlString text;
    text.Format(kCountTiles, schema.Cstr(), table.Cstr());
    QlArray<QlOCIBind> binds;
    const char* labels[4] = {"VNSDRIE", "VNSDRIS", "VNSDRIW", "VNSDRIN"};
    for (int k = 0; k < 4; ++k)
        binds.Add(QlOCIBind(0, SQLT_FLT, k + 1, 8, nullptr, &window.v[k], labels[k]));
    const unsigned int count = connection->ExecStatCount(text.Cstr(), binds, __FILE__, __LINE__);
    // No tile is a valid answer, an empty list; it also avoids executing with zero-length buffers.
    if (count == 0)
        return 1;
    std::vector<int32_t> ids(count);
    std::vector<short> indicators(count, 0);
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        text.Format(kTileIDs, schema.Cstr(), table.Cstr());
        cursor.Prepare(text);
        window.Bind(cursor);
        cursor.DefineByPos(1, ids.data(), 4, indicators.data(), SQLT_INT);
        cursor.Execute(static_cast<int>(count), __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    tiles.SetSize(static_cast<int>(count));
    for (unsigned int i = 0; i < count; ++i)
        tiles[static_cast<int>(i)] = ids[i];
    return 1;
}

unsigned char QlOrcDatasetVector::GetLibTileInfo(int tile, QlRect2D& bounds, int& count, int& version)
{
    // Tile 0 stands for the dataset itself: its bounds and count come from the object in memory,
    // and only the version is read from the register. Bounds and count are therefore already set
    // if that read fails.
    if (tile == 0) {
        bounds = GetBoundsDirectly();
        count = m_info.m_nObjectCount;
        int32_t value = 0;
        short indicator = 0;
        if (!ReadRegisterValue("Select VnDtVersion from %s.VnRegister where VnDatasetID=:DtID", &value, 4, SQLT_INT,
                               indicator))
            return 0;
        version = indicator < 0 ? 0 : value;
        return 1;
    }
    QlOrcDatasetVector* library = LibraryDataset();
    QlOCIConnection* connection = GetConnection();
    if (!library || !connection)
        return 0;
    QlString text;
    text.Format("Select VnSDRIW,VNSDRIN,VnSDRIE,VnSDRIS,VnRecordCount,VnVersion from %s.%s where VnID=:VnID",
                GetSchema().Cstr(), library->GetTableName().Cstr());
    // The row is received in locals, so a failing statement leaves the caller's bounds, count and
    // version as they were.
    int32_t id = tile, values[2] = {count, version};
    double sides[4] = {0, 0, 0, 0};
    short none = 0, indicators[6] = {0, 0, 0, 0, 0, 0};
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        cursor.Prepare(text);
        cursor.BindByPos(1, &id, 4, &none, SQLT_INT);
        for (int k = 0; k < 4; ++k)
            cursor.DefineByPos(k + 1, &sides[k], 8, &indicators[k], SQLT_FLT);
        cursor.DefineByPos(5, &values[0], 4, &indicators[4], SQLT_INT);
        cursor.DefineByPos(6, &values[1], 4, &indicators[5], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        CheckError();
        cursor.Close();
        return 0;
    }
    // A negative indicator means a null column, which is reported as 0.
    count = indicators[4] < 0 ? 0 : values[0];
    version = indicators[5] < 0 ? 0 : values[1];
    bounds = QlRect2D(sides[0], sides[1], sides[2], sides[3]);
    return 1;
}

// Gives two entries for each level in use, the cell of the lower left corner and that of the upper
// right. The level is not stored with them; it shows only in the offset within the numbers. With
// no level in use the list is empty and the result still true.
unsigned char QlOrcDatasetVector::FindQueryGrids(QlRect2D& bounds, QlArray<QlPoint>& cells)
{
    cells.RemoveAll();
    const QlPoint2D origin = m_info.m_gridOrigin;
    const double sizes[3] = {m_info.m_dGridSize1, m_info.m_dGridSize2, m_info.m_dGridSize3};
    for (int level = 0; level < 3; ++level) {
        const double s = sizes[level];
        if (s > -kLeastGridSize && s < kLeastGridSize)
            continue;
        QlPoint first, last;
        // For origin (0, 0), size 100 and a rectangle from (250, 50) to (420, 130), the first
        // level gives (268435458, 268435456) and (268435460, 268435457).
        if (!GridCell(bounds.left, origin.x, s, kGridOffsets[level], first.x) ||
            !GridCell(bounds.bottom, origin.y, s, kGridOffsets[level], first.y) ||
            !GridCell(bounds.right, origin.x, s, kGridOffsets[level], last.x) ||
            !GridCell(bounds.top, origin.y, s, kGridOffsets[level], last.y)) {
            // Pairs of earlier levels go as well, so the caller never gets a partial list.
            cells.RemoveAll();
            QL_LOG(LogError, kMsgGridRange);
            return 0;
        }
        cells.Add(first);
        cells.Add(last);
    }
    return 1;
}

}  // namespace Qel

// QlOrcDatasetVectorVersion: the spatial index brought up to date for a post,
// by the dataset's index kind: the R-tree, the library tiles, the dynamic
// grid. Nothing here commits: the post settles its transaction.
#include "OrcEngine/QlOrcDatasetVectorVersion.h"

#include "Base/QlLogFile.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

// Carries a version's posted changes into the dataset's spatial index. U_UpdateIndex picks the
// update by index kind, and each update works from two tables keyed by VnDataVersionID: one names
// the changed records, the other holds the version's copies. The R-tree and tile updates read rows
// through ReadBatches, while the grid update runs as plain statements. For the R-tree,
// ReadCopyEntries gathers the copies' IDs and rectangles, and AddCopyEntries enters such lists
// afterwards. A failed step gives false and leaves the steps before it in the open transaction.
const int kMsgNoDataset = 24420;
const int kMsgNotOpened = 24423;
const int kMsgNoTileTable = 24429;

// Rows of the version's changes are read this many at a time at most.
const int kBatchRows = 256;
// A point copy's extent grows by this much on every side.
const double kPointMargin = 1e-12;

// A query's rows, at most batch at a time: ints integer columns first, then
// doubles columns of doubles, each column batch slots long with its
// indicators; each batch is handed on. False on a cursor error or when each
// gives false.
using BatchRows = std::function<bool(int rows, const std::vector<int32_t>& ints, const std::vector<double>& doubles,
                                     const std::vector<short>& indicators)>;

// The batch must be at least 1 and is also the stride between columns, so a callback has to index
// with the same number it was passed.
bool ReadBatches(QlOrcDatasetVector& d, const QlString& sql, int ints, int doubles, int batch, const BatchRows& each)
{
    std::vector<int32_t> intValues(static_cast<size_t>(ints * batch));
    std::vector<double> doubleValues(static_cast<size_t>(doubles * batch));
    std::vector<short> indicators(static_cast<size_t>((ints + doubles) * batch));
    QlOCICursor cursor(d.GetConnection());
    // The try block also spans the calls of each, so a QlException thrown in a callback, as by the
    // tile update's Execute, ends here as false.
    try {
        cursor.Open();
        cursor.Prepare(sql);
        // Value i of column c is at c * batch + i, and the indicators of the doubles follow those
        // of all the integers. With one integer, four doubles and a batch of 256, row 5 of the
        // third double is at 517 and its indicator at 773.
        for (int c = 0; c < ints; ++c)
            cursor.DefineByPos(c + 1, &intValues[static_cast<size_t>(c * batch)], 4,
                               &indicators[static_cast<size_t>(c * batch)], SQLT_INT);
        for (int c = 0; c < doubles; ++c)
            cursor.DefineByPos(ints + c + 1, &doubleValues[static_cast<size_t>(c * batch)], 8,
                               &indicators[static_cast<size_t>((ints + c) * batch)], SQLT_FLT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int rows = cursor.FetchBatch(batch, read, last);
            read += rows;
            // A fetch may end the query without bringing rows; each is then not called, so
            // callbacks can count on at least one row.
            if (rows > 0 && !each(rows, intValues, doubleValues, indicators)) {
                cursor.Close();
                return false;
            }
        }
        cursor.Close();
    } catch (QlException&) {
        cursor.Close();
        return false;
    }
    return true;
}

}  // namespace

// Gives 1 when the index is up to date or has nothing to update, and 0 when the dataset is not
// ready or a step fails.
unsigned char QlOrcDatasetVectorVersion::U_UpdateIndex(int version)
{
    if (!Ready(kMsgNoDataset))
        return 0;
    switch (m_pDataset->GetInfo()->m_nIndexType) {
    case IndexRTree:
        return UpdateRTree(version);
    case IndexLibTile:
        return UpdateLibTiles(version);
    case IndexDynamicGrid:
        return UpdateGrid(version);
    default:
        return 1;  // the key index and no index keep nothing per post
    }
}

// Passes the rectangles of the changed records, as the main table holds them, to the tree one by
// one. The first item that fails stops the reading.
bool QlOrcDatasetVectorVersion::UpdateRTree(int version)
{
    QlOrcDatasetVector& d = *m_pDataset;
    if (!d.IsOpen() && !d.Open()) {
        QL_LOG(LogError, kMsgNotOpened);
        return false;
    }
    const QlString s = d.GetSchema(), edits = d.GetDVDTabName();
    QlString sql;
    sql.Format("Select count(*) from %s.%s where VnDataVersionID = %d", s.Cstr(), edits.Cstr(), version);
    long long changed = 0;
    if (!CountOf(sql, changed))
        return false;
    // No changed record or no tree means there is nothing to do, which counts as success. It also
    // keeps the batch below from being 0.
    if (changed <= 0 || !d.GetRTree())
        return true;
    // The join yields only records still in the main table, so this has to run while their rows
    // are there.
    sql.Format("Select main.VnID, main.VNSDRIW,main.VNSDRIN, main.VNSDRIE,main.VNSDRIS  from %s.%s dtable, %s.%s main "
               "where VnDataVersionID = %d and main.VnID = dtable.VnID ",
               s.Cstr(), edits.Cstr(), s.Cstr(), d.GetTableName().Cstr(), version);
    // Few changes need only small buffers: 40 changes give a batch of 40, 1000 give 256. The
    // callback uses the same number as its stride, so with 40 the row 3 has its west at 3, north
    // at 43, east at 83 and south at 123.
    const int batch = static_cast<int>(std::min<long long>(changed, kBatchRows));
    QlOrcSpatialIndex index(&d);
    return ReadBatches(d, sql, 1, 4, batch,
                       [&](int rows, const std::vector<int32_t>& ids, const std::vector<double>& v,
                           const std::vector<short>&) {
                           for (int i = 0; i < rows; ++i) {
                               const QlRect2D rect(v[size_t(i)], v[size_t(batch + i)], v[size_t(2 * batch + i)],
                                                   v[size_t(3 * batch + i)]);
                               if (!index.UpdateRTreeItem(ids[size_t(i)], 16, rect, rect))
                                   return false;
                           }
                           return true;
                       });
}

// Appends to both lists without clearing them, entry i of ids belonging to entry i of rects, as
// AddCopyEntries expects them.
bool QlOrcDatasetVectorVersion::ReadCopyEntries(int version, std::vector<int>& ids, std::vector<QlRect2D>& rects)
{
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString s = d.GetSchema(), data = d.GetDVATabName();
    QlString sql;
    // The copies enter the leaves; one that no leaf takes is keyed there.
    sql.Format("update %s.%s set VnKey = -2 where VnDataVersionID = %d", s.Cstr(), data.Cstr(), version);
    if (!Run(sql))
        return false;
    sql.Format("Select VnID, VNSDRIW, VNSDRIN, VNSDRIE, VNSDRIS from %s.%s where VnDataVersionID = %d", s.Cstr(),
               data.Cstr(), version);
    // The batch is the full kBatchRows, not a count of the copies, so the callback steps from
    // column to column by that constant.
    return ReadBatches(d, sql, 1, 4, kBatchRows,
                       [&](int rows, const std::vector<int32_t>& id, const std::vector<double>& v,
                           const std::vector<short>&) {
                           for (int i = 0; i < rows; ++i) {
                               ids.push_back(id[size_t(i)]);
                               rects.emplace_back(v[size_t(i)], v[size_t(kBatchRows + i)],
                                                  v[size_t(2 * kBatchRows + i)], v[size_t(3 * kBatchRows + i)]);
                           }
                           return true;
                       });
}

// Needs a rectangle for each ID. It stops at the first entry that fails, with the earlier ones
// already in the tree.
bool QlOrcDatasetVectorVersion::AddCopyEntries(const std::vector<int>& ids, const std::vector<QlRect2D>& rects)
{
    QlOrcSpatialIndex index(m_pDataset);
    for (size_t i = 0; i < ids.size(); ++i)
        if (!index.UpdateRTreeItem(ids[i], 1, rects[i], rects[i]))
            return false;
    return true;
}

// Lowers the counts of the tiles that the changed records are in, then raises tile 1 by the number
// of copies and grows its rectangle to hold them.
bool QlOrcDatasetVectorVersion::UpdateLibTiles(int version)
{
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString s = d.GetSchema(), table = d.GetTableName(), edits = d.GetDVDTabName(), data = d.GetDVATabName(),
                   tiles = d.GetMiniatureDtName();
    // The name is written into the statements as it stands, so one that is no identifier ends the
    // update before anything is changed.
    if (!QlOrcDataSource::IsOracleIdentifier(tiles)) {
        QL_LOG(LogError, kMsgNoTileTable);
        return false;
    }
    QlString sql;
    sql.Format("Select count(*) from %s.%s where VnDataVersionID = %d", s.Cstr(), edits.Cstr(), version);
    long long changed = 0;
    if (!CountOf(sql, changed))
        return false;
    if (changed > 0) {
        // Each changed record leaves its tile: a tile of k of them is
        // lowered k times.
        sql.Format("Select %s.VnLibTileID from %s.%s, %s.%s where %s.VnDataVersionID =%d and %s.VnID = %s.VnID",
                   table.Cstr(), s.Cstr(), table.Cstr(), s.Cstr(), edits.Cstr(), edits.Cstr(), version, table.Cstr(),
                   edits.Cstr());
        QlString lower;
        // Raises VnVersion along with each lowering: three changed records in tile 7 take 3 from
        // its count and add 3 to its version.
        lower.Format("Update %s.%s set VnRecordCount = VnRecordCount-1, VnVersion=VnVersion+1 where VnID =:VnID",
                     s.Cstr(), tiles.Cstr());
        // A second cursor, since the one in ReadBatches is still fetching tile IDs while this one
        // updates.
        QlOCICursor update(d.GetConnection());
        try {
            update.Open();
            update.Prepare(lower);
        } catch (QlException&) {
            d.CheckError();
            return false;
        }
        const int batch = static_cast<int>(std::min<long long>(changed, kBatchRows));
        const bool lowered = ReadBatches(d, sql, 1, 0, batch,
                                         [&](int rows, const std::vector<int32_t>& ids, const std::vector<double>&,
                                             const std::vector<short>& indicators) {
                                             // The fetched column is bound directly as the input
                                             // array, indicators included. A record with a NULL
                                             // tile ID thus compares VnID with NULL, which matches
                                             // no tile.
                                             update.BindByPos(1, const_cast<int32_t*>(ids.data()), 4,
                                                              const_cast<short*>(indicators.data()), SQLT_INT);
                                             // Runs the update once per fetched row, so a tile ID
                                             // that occurs several times in the batch is lowered
                                             // as often.
                                             update.Execute(rows, __FILE__, __LINE__);
                                             return true;
                                         });
        if (!lowered)
            return false;
    }
    // Tile 1 takes the copies.
    sql.Format("Select count(*) from %s.%s where VnDataVersionID = %d", s.Cstr(), data.Cstr(), version);
    long long copies = 0;
    if (!CountOf(sql, copies))
        return false;
    if (copies <= 0)
        return true;  // no copy: tile 1 has nothing to take
    sql.Format("Update %s.%s set VnRecordCount = VnRecordCount + %d where VnID = 1", s.Cstr(), tiles.Cstr(),
               static_cast<int>(copies));
    if (!Run(sql))
        return false;
    const bool point = d.IsPointDT();
    // Both queries give west, north, east, south, the order QlRect2D takes; point records have
    // coordinates in place of a rectangle.
    if (point)
        sql.Format("Select Min(VnX),MAX(VnY),MAX(VnX),MIN(VnY) FROM %s.%s where VnDataVersionID = %d", s.Cstr(),
                   data.Cstr(), version);
    else
        sql.Format("Select Min(VNSDRIW),MAX(VNSDRIN),MAX(VNSDRIE),MIN(VNSDRIS) FROM %s.%s where VnDataVersionID = %d",
                   s.Cstr(), data.Cstr(), version);
    double extent[4] = {0};
    short indicators[4] = {0};
    QlOCICursor cursor(d.GetConnection());
    try {
        cursor.Open();
        cursor.Prepare(sql);
        for (int i = 0; i < 4; ++i)
            cursor.DefineByPos(i + 1, &extent[i], 8, &indicators[i], SQLT_FLT);
        // An aggregate query without grouping gives exactly one row, so it is fetched with the
        // execution and no fetch loop follows.
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        d.CheckError();
        cursor.Close();
        return false;
    }
    // MIN and MAX give NULL when no copy has a value, and then there is no extent to grow tile 1
    // by.
    if (indicators[0] < 0 || indicators[1] < 0 || indicators[2] < 0 || indicators[3] < 0)
        return true;
    QlRect2D copied(extent[0], extent[1], extent[2], extent[3]);
    // A single point has an extent without width or height; the margin turns x from 5 to 5 into 5
    // - 1e-12 to 5 + 1e-12.
    if (point)
        copied.Inflate(kPointMargin);
    QlGeometry* geometry = nullptr;
    bool found = false;
    if (!ReadGeometry(tiles, 1, -1, geometry, found) || !found)
        return false;  // tile 1 unreadable or missing
    // Takes ownership of the geometry read, so it is freed on each return below.
    std::unique_ptr<QlGeometry> tile(geometry);
    if (!tile)
        return true;  // tile 1 without a rectangle
    QlRect2D rect = tile->GetBounds();
    // The stored rectangle is rewritten only if the copies reach beyond it: 0 to 10 with copies
    // from 8 to 12 becomes 0 to 12, while copies from 2 to 5 leave it as it is.
    if (!rect.Contains(copied)) {
        rect.Union(copied);
        QlGeoRegion grown;
        if (!grown.Make(rect, 0) || !WriteGeometry(tiles, 1, -1, grown, QlDataCodec::encRaw))
            return false;
    }
    // Runs whether or not the rectangle grew, since the count of tile 1 has changed in either
    // case.
    sql.Format("Update %s.%s Set VnVersion=VnVersion+1 where VNID=1", s.Cstr(), tiles.Cstr());
    return Run(sql);
}

// Moves the version's grid entries into the dataset's own grid table, whose name is built from the
// dataset ID: 12 gives Vn_Gdx_12. The three statements run in array order and stop at the first
// failure.
bool QlOrcDatasetVectorVersion::UpdateGrid(int version)
{
    QlOrcDatasetVector& d = *m_pDataset;
    const QlString s = d.GetSchema(), grid = d.GetDVAIndexTabName();
    QlString own;
    own.Format("Vn_Gdx_%d", d.GetID());
    QlString sql[3];
    // Comes before the insert, because it deletes by record ID and would also take new entries
    // that carry the ID of a changed record.
    sql[0].Format("Delete from %s.%s where VnOID in (Select VnID from %s.%s where VnDataVersionID = %d)", s.Cstr(),
                  own.Cstr(), s.Cstr(), d.GetDVDTabName().Cstr(), version);
    sql[1].Format("Insert into %s.%s(VnOID, VnGX, VnGY, VnGW, VnGN, VnGE, VnGS) (select VnOID, VnGX, VnGY, VnGW, VnGN, "
                  "VnGE, VnGS from %s.%s where VnDataVersionID = %d)",
                  s.Cstr(), own.Cstr(), s.Cstr(), grid.Cstr(), version);
    // Has to come last: the insert reads these rows, and clearing them first would leave it
    // nothing to copy.
    sql[2].Format("Delete from %s.%s where VnDataVersionID = %d", s.Cstr(), grid.Cstr(), version);
    for (const QlString& statement : sql)
        if (!Run(statement))
            return false;
    return true;
}

}  // namespace Qel

// The quad-tree key index of an ODBC vector dataset: every record's cell key
// in its column VnKey, the key of a record after an edit, and the spatial
// query of such a dataset, which reads the records' bounds columns.
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCIndexTools.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCIndexTools;

namespace {

constexpr int kMsgBuilding = 11025;
constexpr int kMsgNotOpened = 24180;
constexpr int kMsgKeys = 29225;
constexpr int kMsgKeyUpkeep = 29607;
constexpr int kMsgBuildKind = 29848;
constexpr int kMsgBoundsQuery = 30018;
constexpr unsigned short kKeyRows = 256;

}  // namespace

// Reads identifiers and bounds in VnID order, computes the keys in memory, stages them in a
// session table and copies them over with one joined update. The index type, level and bounds are
// set after that update has succeeded, so a failed build returns false before any of the three
// setters runs.
unsigned char QlODBCSpatialIndex::BuildSpatialIndexQTree(QlSpatialIndexInfo& info)
{
    QlODBCDatasetVector* target = BuildTarget(info, IndexQuadTreeKey, kMsgBuildKind, kMsgNotOpened, QlLogFile::LogWarning);
    if (!target)
        return false;
    QlODBCDatasetVector& d = *target;
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgBuilding);
    }
    const QlRect2D bounds = d.GetBounds();
    // A level the tree does not take (below 1, above what a stored index
    // may have) gives every record the key 0.
    QlTLQuadTree tree;
    // The level is clamped before the cast to short: 65540 would otherwise wrap to 4 and look like
    // a real level, whereas here it becomes MaxStoredLevel + 1, just outside the accepted range.
    tree.SetEntireBounds(bounds, static_cast<short>(std::clamp(info.m_nLeafParameter, -1,
                                                               QlTLQuadTree::MaxStoredLevel + 1)));
    const std::string table = Name(d.GetTableName());
    const long long total = d.GetObjectCount();
    std::vector<int32_t> keys, ids;
    QlODBCConnection* c = d.GetConnection();
    // The keys staged in a session table, then one update of them all, no
    // statement of another thread between them.
    ConnectionHold hold(c);
    IntTempTable staged(c, "VnTempKeys", {"VnID", "VnKey"});
    QlODBCCursor cursor(c);
    bool ok = cursor.Open(SQL_CURSOR_FORWARD_ONLY);
    try {
        // A cursor that did not open takes the same path as a failed statement: the handler logs
        // the state, deletes the exception, which is thrown by pointer, and clears ok.
        if (!ok)
            throw new QlODBCException;
        cursor.Prepare(("Select VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS From " + table + " order by VnID").c_str());
        // Until a fetch brings no row, whatever the stored count says.
        ReadRects(cursor, kKeyRows, false, [&](int id, const QlRect2D& r) {
            keys.push_back(tree.GetKeyByBounds(r));
            ids.push_back(id);
            if (ids.size() % 50 == 0)
                ReportProgress(progress, static_cast<long long>(ids.size()), total);
        });
        // Closed before the staging starts, because the staging table works on the same
        // connection.
        cursor.Close();
        if (!ids.empty())
            staged.Fill({ids.data(), keys.data()}, static_cast<int>(ids.size()));
    } catch (QlODBCException* e) {
        LogState(kMsgKeys, e);
        delete e;
        ok = false;
    }
    // Covers the path through the handler, where the close inside the try was skipped.
    cursor.Close();
    Params none;
    // An empty dataset skips both the staging and the update, yet still gets its index type, level
    // and bounds recorded below.
    if (!ok || (!ids.empty() && !Run(c,
                                     "Update " + table + " Set VnKey = k.VnKey From " + staged.Name() +
                                         " k Where k.VnID = " + table + ".VnID",
                                     none, kMsgKeys)))
        return false;
    if (progress.IsShow())
        progress.SetProgressPos(100);
    d.GetInfo()->SetIndexType(IndexQuadTreeKey);
    d.SetIndexLevel(info.m_nLeafParameter);
    // The bounds the tree was cut from are kept with the index because UpdateQTreeIdx derives
    // later keys from GetIndexBounds. Keys derived from other bounds would number other cells.
    d.SetIndexBounds(bounds);
    return SaveIndexInfo();
}

unsigned char QlODBCSpatialIndex::UpdateQTreeIdx(int record, int mode, const QlRect2D& bounds)
{
    // A deleted record takes its key with it.
    if (mode != 1 && mode != 8)
        return true;
    QlODBCDatasetVector& d = *m_pDataset;
    // The order follows the statement's markers, the key first and then the record.
    Params p = {PInt(MovedRecordKey(d.GetIndexBounds(), bounds)), PInt(record)};
    return Run(d.GetConnection(), "Update " + Name(d.GetTableName()) + " set VnKey = ? where VnID = ?", p,
               kMsgKeyUpkeep);
}

// Sorts the records by their bounds in one pass, without reading VnKey. The three local lists
// reach the caller's arrays after the whole read has succeeded, so a failed statement adds nothing
// to them.
unsigned char QlODBCSpatialIndex::BoundsSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                     QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                     SpatialQueryOption option, double)
{
    std::unique_ptr<CellTester> testing;
    QlODBCDatasetVector* target = QueryTarget(geometry, IndexQuadTreeKey, kMsgNotOpened, testing);
    if (!target)
        return false;
    QlODBCDatasetVector& d = *target;
    const CellTester& tester = *testing;
    const int o = static_cast<int>(option);
    // Odd options from 1 to 7 ask for the inside list, 4 to 7 for the outside list: 5 asks for
    // both and 2 for neither. Candidates are handed over whatever the option.
    const bool wantsInside = o == 1 || o == 3 || o == 5 || o == 7;
    const bool wantsOutside = o >= 4 && o <= 7;
    const bool point = IsPointType(d.GetType());
    std::string sql = point ? "Select VnID,VnX,VnY From " : "Select VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS From ";
    sql += Name(d.GetTableName());
    // Without the outside records only those whose bounds meet the query's.
    const QlRect2D& b = tester.Bounds();
    Params window;
    if (!wantsOutside) {
        sql += point ? " Where VnX <= ? And VnX >= ? And VnY <= ? And VnY >= ?"
                     : " Where VnSdriW <= ? And VnSdriE >= ? And VnSdriS <= ? And VnSdriN >= ?";
        // One order serves both conditions above: west or x against the right edge, east or x
        // against the left, south or y against the top, north or y against the bottom.
        window = {PDouble(b.right), PDouble(b.left), PDouble(b.top), PDouble(b.bottom)};
    }
    QlArray<int> inside, candidates, outside;
    QlODBCCursor cursor(d.GetConnection());
    bool ok = cursor.Open(SQL_CURSOR_FORWARD_ONLY);
    try {
        if (!ok)
            throw new QlODBCException;
        cursor.Prepare(sql.c_str());
        BindAll(cursor, window);
        // The fetch count is held between 1 and 1024 before the narrowing cast; 65536 would
        // otherwise become blocks of 0 rows.
        ReadRects(cursor, static_cast<unsigned short>(std::clamp(d.GetOnceFetchCount(), 1, 1024)), point,
                  [&](int id, const QlRect2D& r) {
                      const int outcome = tester.Test(r);
                      (outcome == 3 ? inside : outcome == 0 ? outside : candidates).Add(id);
                  });
    } catch (QlODBCException* e) {
        LogState(kMsgBoundsQuery, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    if (!ok)
        return false;
    if (wantsInside)
        ids.Append(inside);
    // One group for the whole dataset, with a null part, since no tile cuts the query region here.
    if (candidates.GetSize() > 0)
        maybeItems.Add(QlMaybeItem(nullptr, candidates));
    if (wantsOutside)
        ids2.Append(outside);
    return true;
}

}  // namespace Qel

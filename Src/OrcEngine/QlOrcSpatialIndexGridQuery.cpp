// QlOrcSpatialIndex: the spatial query of the dynamic grid (index kind 5).
// At each grid level in use the query geometry's own cells are marked in a
// mark grid over its range; the grid rows of every record with a row in one
// of them decide in memory which records lie inside, which outside, and in
// which boundary cell the others are candidates. The candidates are then
// narrowed by their stored bounds, read once through a temporary ID table.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "Engine/QlMaybeItems.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcQueryShape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Qel {

using namespace Oci;
using QlOrcQueryShape::EmptyLists;
using QlOrcQueryShape::Finite;
using QlOrcQueryShape::Shape;

namespace {

// Sorts a dataset's records into hits, candidates for an exact test and, on request, misses.
// DynamicSpatialQuery drives it: per grid level in use it computes and marks the geometry's cells,
// reads the matching grid rows, classes records by the marks and passes the undecided ones to
// MaybeIDsClipRegion. When the grid cannot serve, BoundsSpatialQuery selects by bounds and feeds
// that same step one single list. The table VnGridIds is shared: each fill replaces the one
// before, so the statement joining it must run before the next fill. Records outside the cells of
// all levels are added last.
const int kMsgBadQuery = 29845;
const int kMsgGridRows = 24342;
const int kMsgNoMarks = 24343;
const int kMsgNoTempTable = 29189;
const int kMsgByBounds = 11023;
// A grid size closer to zero than this means that the level is not in use.
const double kLeastGridSize = 1e-10;
const double kTestTolerance = 1e-10;
const int64_t kBaseOne = 268435456;
// Key base of each level. LevelCells adds the difference to the first base, so the shifts are 0,
// 536870912 and 1610612736, which keeps the keys of different levels apart in one grid table.
const int64_t kBases[3] = {268435456, 805306368, 1879048192};
const int kCellRows = 1000;
const int kIDRows = 8192;
const int kFetchRows = 1024;

QlString GridTable(int id)
{
    QlString t;
    t.Format("VN_GDX_%d", id);
    return t;
}

// A candidate's stored bounds (a point's: its coordinates twice).
struct Stored {
    double w, n, e, s;
};

// The marks of one level over a range that holds the level's query range
// and every cell of the query geometry.
struct MarkGrid {
    // The marks lie row by row: 0 for a cell the geometry does not use, 1 for an inner cell, 2 for
    // a boundary cell.
    int minX = 0, minY = 0, cols = 0, rows = 0;
    std::vector<int> marks;

    // Takes the inclusive corners of the level's range and widens them to hold the listed cells,
    // because At does no range check of its own. Returns false when the range is reversed or has
    // more than MostMarks cells. Corners (10, 5) and (12, 6) give 3 columns and 2 rows, and cell
    // (11, 6) then lies at (6 - 5) * 3 + (11 - 10) = 4.
    bool Make(const QlPoint& first, const QlPoint& last, const QlArray<QlPoint>& boundary,
              const QlArray<QlPoint>& inner)
    {
        // The corners are held in 64 bits so that the differences below cannot overflow an int.
        int64_t x0 = first.x, y0 = first.y, x1 = last.x, y1 = last.y;
        for (const QlArray<QlPoint>* list : {&boundary, &inner})
            for (const QlPoint& c : *list) {
                x0 = std::min<int64_t>(x0, c.x), x1 = std::max<int64_t>(x1, c.x);
                y0 = std::min<int64_t>(y0, c.y), y1 = std::max<int64_t>(y1, c.y);
            }
        const int64_t c = x1 - x0 + 1, r = y1 - y0 + 1;
        if (c <= 0 || r <= 0 || c * r > QlOrcSpatialIndex::MostMarks)
            return false;
        minX = static_cast<int>(x0), minY = static_cast<int>(y0), cols = static_cast<int>(c),
        rows = static_cast<int>(r);
        marks.assign(static_cast<size_t>(c * r), 0);
        for (const QlPoint& p : boundary)
            At(p) = 2;
        // Inner cells are written after the boundary cells, so a cell in both lists ends as 1.
        for (const QlPoint& p : inner)
            At(p) = 1;
        return true;
    }
    int& At(const QlPoint& p)
    {
        return marks[static_cast<size_t>(p.y - minY) * static_cast<size_t>(cols) + static_cast<size_t>(p.x - minX)];
    }
};

// The level's cells of the geometry: its boundary cells and, for a region,
// its inner cells, with the level's key base. The grid is asked for one
// size only, so that it keeps to that level.
bool LevelCells(QlGeometry* g, const QlPoint2D& origin, double size, int level, double ratio,
                QlArray<QlPoint>& boundary, QlArray<QlPoint>& inner)
{
    boundary.RemoveAll();
    inner.RemoveAll();
    // ComputeGrid gets local copies, so the dataset's own origin and sizes stay as they are
    // whatever the call does to its arguments.
    QlPoint2D o = origin;
    double s0 = size, s1 = 0, s2 = 0;
    if (!QlGeoOperator::ComputeGrid(g, o, s0, s1, s2, boundary, inner, ratio))
        return false;
    const int64_t shift = kBases[level] - kBaseOne;
    for (QlArray<QlPoint>* list : {&boundary, &inner})
        for (QlPoint& c : *list) {
            // The sum is made in 64 bits and checked before it is narrowed. At level 1 a cell
            // number 268435460 becomes 805306372; a sum above INT32_MAX makes the whole call fail
            // rather than wrap into another level's keys.
            const int64_t x = c.x + shift, y = c.y + shift;
            if (x > INT32_MAX || y > INT32_MAX)
                return false;
            c.x = static_cast<int>(x);
            c.y = static_cast<int>(y);
        }
    return true;
}

}  // namespace

// Replaces the contents of VnGridIds with the given cells, written in array inserts of up to
// kCellRows rows: 2500 cells go in as 1000, 1000 and 500. After a failure the table may hold part
// of the cells, so the callers stop without joining it.
bool QlOrcSpatialIndex::FillGridIds(QlArray<QlPoint>& cells)
{
    QlOrcDatasetVector* d = m_pDataset;
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return false;
    const QlString schema = d->GetSchema();
    QlString sql;
    std::vector<int32_t> xs(kCellRows), ys(kCellRows);
    // Indicators of zero tell Oracle that the bound values are not null. The one array serves both
    // columns.
    std::vector<short> present(kCellRows, 0);
    QlOCICursor cursor(connection);
    try {
        // Emptied by DELETE in the caller's transaction: the declaration
        // keeps rows until the transaction ends, and no commit comes between
        // the cells and the statements that join them.
        sql.Format("Delete from %s.VnGridIds", schema.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        sql.Format("Insert into %s.VnGridIds values(:VnGridX, :VnGridY)", schema.Cstr());
        for (int first = 0; first < cells.GetSize(); first += kCellRows) {
            const int n = std::min(kCellRows, cells.GetSize() - first);
            for (int i = 0; i < n; ++i) {
                xs[static_cast<size_t>(i)] = cells[first + i].x;
                ys[static_cast<size_t>(i)] = cells[first + i].y;
            }
            cursor.Open();
            cursor.Prepare(sql);
            cursor.BindByPos(1, xs.data(), 4, present.data(), SQLT_INT);
            cursor.BindByPos(2, ys.data(), 4, present.data(), SQLT_INT);
            cursor.Execute(n, __FILE__, __LINE__);
            cursor.Close();
        }
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

// Adds to the three parallel lists without clearing them. The rows come back ordered by record ID,
// and GetIDsFromMarkGrid depends on this, since it takes a run of equal IDs as one record. A
// record's rows outside the query cells are read too; without them a record that only partly lies
// in inner cells would pass for a certain hit.
bool QlOrcSpatialIndex::GetGridRowsInCells(QlArray<QlPoint>& cells, QlArray<int>& ids, QlArray<int>& gridX,
                                           QlArray<int>& gridY)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return false;
    if (cells.GetSize() == 0)
        return true;
    if (!FillGridIds(cells))
        return false;
    const QlString schema = d->GetSchema(), g = GridTable(d->GetID()), table = d->GetTableName();
    // Every row of each record with a row in a cell, once, of the records
    // the table still holds.
    QlString sql;
    sql.Format("Select c.VnOID, c.VnGX, c.VnGY from %s.%s c where c.VnOID in (Select a.VnOID from %s.%s a, "
               "%s.VnGridIds b where a.VnGX = b.VnGridX and a.VnGY = b.VnGridY) and c.VnOID in (Select VnID from "
               "%s.%s) order by c.VnOID",
               schema.Cstr(), g.Cstr(), schema.Cstr(), g.Cstr(), schema.Cstr(), schema.Cstr(), table.Cstr());
    // One buffer holds three column blocks of kFetchRows values each. Row 5 of a batch has its ID
    // at 5, its x at 1029 and its y at 2053.
    std::vector<int32_t> values(3 * static_cast<size_t>(kFetchRows));
    std::vector<short> indicators(3 * static_cast<size_t>(kFetchRows));
    QlOCICursor cursor(d->GetConnection());
    try {
        cursor.Open();
        cursor.Prepare(sql);
        for (int k = 0; k < 3; ++k)
            cursor.DefineByPos(k + 1, &values[static_cast<size_t>(k) * kFetchRows], 4,
                               &indicators[static_cast<size_t>(k) * kFetchRows], SQLT_INT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        // FetchBatch sets the flag on the final batch, whose rows are still copied before the loop
        // ends.
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(kFetchRows, read, last);
            for (int i = 0; i < got; ++i) {
                ids.Add(values[static_cast<size_t>(i)]);
                gridX.Add(values[static_cast<size_t>(kFetchRows + i)]);
                gridY.Add(values[static_cast<size_t>(2 * kFetchRows + i)]);
            }
            read += got;
        }
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        return false;
    }
    return true;
}

// Decides each record from the marks under all its rows. Any boundary row makes it a candidate in
// that row's cell; rows in inner cells alone make it a hit; rows outside alone make it a miss.
// Marks 1, 1 give a hit and marks 0, 2, 1 a candidate in the second row's cell. The IDs must come
// grouped. With no IDs it returns before the output lists are cleared, so callers should pass
// empty ones.
bool QlOrcSpatialIndex::GetIDsFromMarkGrid(const int* marks, int rows, int cols, int minX, int minY,
                                           QlArray<int>& ids, QlArray<int>& gridX, QlArray<int>& gridY,
                                           QlArray<int>& inner, QlArray<QlArray<int>>& cellLists,
                                           QlArray<int>& outer)
{
    if (!marks)
        return false;
    if (ids.GetSize() == 0)
        return true;
    cellLists.RemoveAll();
    // One list per cell, under the same index as the cell's mark.
    cellLists.SetSize(rows * cols);
    inner.RemoveAll();
    outer.RemoveAll();
    // The shortest list sets the limit, so lists of unequal length are not read past their end.
    const int n = std::min(ids.GetSize(), std::min(gridX.GetSize(), gridY.GetSize()));
    int start = 0;
    while (start < n) {
        const int id = ids[start];
        bool sawInner = false, sawBoundary = false, sawOutside = false;
        int firstInner = -1;
        int end = start;
        for (; end < n && ids[end] == id; ++end) {
            // Once a boundary row has placed the record, its other rows are only stepped over.
            // This puts the record in one cell list and still moves end to the next record.
            if (sawBoundary)
                continue;
            const long long x = static_cast<long long>(gridX[end]) - minX, y = static_cast<long long>(gridY[end]) - minY;
            // A row beyond the mark grid belongs to a cell the geometry does not touch, so it
            // counts as outside just like a mark of 0.
            if (x < 0 || x >= cols || y < 0 || y >= rows) {
                sawOutside = true;
                continue;
            }
            // Must follow the same row-by-row layout as MarkGrid::At.
            const int at = static_cast<int>(y * cols + x);
            switch (marks[at]) {
            case 1:
                sawInner = true;
                if (firstInner < 0)
                    firstInner = at;
                break;
            case 2:
                sawBoundary = true;
                cellLists[at].Add(id);
                break;
            default:
                sawOutside = true;
                break;
            }
        }
        // Inside and outside without a boundary row (parts apart): the
        // exact test decides, in the first inner cell.
        if (!sawBoundary) {
            if (sawInner && sawOutside)
                cellLists[firstInner].Add(id);
            else if (sawInner)
                inner.Add(id);
            else if (sawOutside)
                outer.Add(id);
        }
        start = end;
    }
    inner.FreeExtra();
    outer.FreeExtra();
    return true;
}

// Finds the records without a single row in the given cells, which the per-level step cannot see
// because it reads only records that have one. The cells must be those of all levels in use: with
// one level's cells alone, records matched at another level would be reported as outside.
bool QlOrcSpatialIndex::GetIDsOuter(QlArray<QlPoint>& cells, QlArray<int>& ids)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return false;
    if (cells.GetSize() == 0)
        return true;
    if (!FillGridIds(cells))
        return false;
    const QlString schema = d->GetSchema(), g = GridTable(d->GetID()), table = d->GetTableName();
    QlString sql;
    sql.Format("Select distinct(VnOID) from %s.%s where VnOID not in (Select a.VnOID from %s.%s a, %s.VnGridIds b "
               "where a.VnGX = b.VnGridX and a.VnGY = b.VnGridY) and VnOID in (Select VnID from %s.%s)",
               schema.Cstr(), g.Cstr(), schema.Cstr(), g.Cstr(), schema.Cstr(), schema.Cstr(), table.Cstr());
    return FetchIDs(sql, ids);
}

// Narrows the candidates in three steps: it writes their IDs to a temporary table, joins that
// table to read their bounds, then judges each cell list against the query geometry. Each
// remaining group goes into maybeItems with the part of the geometry that falls in the group's
// common bounds. Hits and misses are reported only if the option asks for them, candidates in any
// case.
bool QlOrcSpatialIndex::MaybeIDsClipRegion(QlGeometry* geometry, QlArray<QlArray<int>>& cellLists,
                                           QlArray<int>& ids, QlMaybeItems& maybeItems, QlArray<int>& outsideIDs,
                                           SpatialQueryOption option, double tolerance)
{
    QlOrcDatasetVector* d = Target();
    if (!d || !geometry)
        return false;
    if (cellLists.GetSize() == 0)
        return true;
    // The output lists are emptied here, so callers that gather results over several calls pass
    // fresh lists and append them afterwards.
    EmptyLists(ids, maybeItems, outsideIDs);
    // Each candidate once.
    std::vector<int32_t> all;
    for (const QlArray<int>& list : cellLists)
        all.insert(all.end(), list.begin(), list.end());
    // Sorting brings equal IDs together for unique to drop: 7, 3, 7 becomes 3, 7. A repeated ID
    // would make the join return its record more than once.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.empty())
        return true;

    auto* source = static_cast<QlOrcDataSource*>(d->GetDataSource());
    QlOCIConnection* connection = d->GetConnection();
    const int number = source ? source->GetFreeTempTableID() : -1;
    if (number < 0 || !connection) {
        QL_LOG(LogError, kMsgNoTempTable);
        return false;
    }
    // Reserves the temporary table until the flag is cleared below. A new return placed between
    // the two would leave the table marked as taken.
    source->SetTempTableEngrossedFlag(number, 1);
    const QlString schema = d->GetSchema(), table = d->GetTableName();
    QlString temp;
    temp.Format("VnID_tmp%d", number);
    const bool points = d->IsPointDT() != 0;

    // The candidates' stored bounds, read once for every cell.
    std::unordered_map<int, Stored> stored;
    stored.reserve(all.size());
    QlOCICursor cursor(connection);
    bool ok = true;
    try {
        QlString sql;
        // Rows left from an earlier use would join as if they were candidates, so the table is
        // cleared first.
        sql.Format("Delete from %s.%s", schema.Cstr(), temp.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
        sql.Format("Insert Into %s.%s(VnID) Values(:VnID)", schema.Cstr(), temp.Cstr());
        std::vector<short> present(kIDRows, 0);
        for (size_t first = 0; first < all.size(); first += kIDRows) {
            const int n = static_cast<int>(std::min<size_t>(kIDRows, all.size() - first));
            cursor.Open();
            cursor.Prepare(sql);
            // Binds straight into the ID vector, without a copy, so the vector must not change
            // before the execute. 20000 IDs go in as 8192, 8192 and 3616.
            cursor.BindByPos(1, all.data() + first, 4, present.data(), SQLT_INT);
            cursor.Execute(n, __FILE__, __LINE__);
            cursor.Close();
        }
        if (points)
            sql.Format("Select a.VnID, VnX, VnY from %s.%s a, %s.%s b  where a.VnID = b.VnID ", schema.Cstr(),
                       table.Cstr(), schema.Cstr(), temp.Cstr());
        else
            sql.Format("Select a.VnID, VNSDRIW, VNSDRIN, VNSDRIE, VNSDRIS from %s.%s a, %s.%s b  where a.VnID = "
                       "b.VnID ",
                       schema.Cstr(), table.Cstr(), schema.Cstr(), temp.Cstr());
        const int columns = points ? 2 : 4;
        std::vector<int32_t> rowIds(kFetchRows);
        std::vector<double> values(4 * static_cast<size_t>(kFetchRows));
        // Five indicator blocks against four value blocks: block 0 belongs to the ID column, so
        // value column k has its indicators in block k + 1.
        std::vector<short> indicators(5 * static_cast<size_t>(kFetchRows));
        cursor.Open();
        cursor.Prepare(sql);
        cursor.DefineByPos(1, rowIds.data(), 4, indicators.data(), SQLT_INT);
        for (int k = 0; k < columns; ++k)
            cursor.DefineByPos(k + 2, &values[static_cast<size_t>(k) * kFetchRows], 8,
                               &indicators[static_cast<size_t>(k + 1) * kFetchRows], SQLT_FLT);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int got = cursor.FetchBatch(kFetchRows, read, last);
            for (int i = 0; i < got; ++i) {
                // A negative indicator means null. A record with a null ID or bound is not stored,
                // and the loops below then leave it out of hits, candidates and misses alike.
                bool null = false;
                for (int k = 0; k <= columns; ++k)
                    null = null || indicators[static_cast<size_t>(k) * kFetchRows + i] < 0;
                if (null)
                    continue;
                auto v = [&](int k) { return values[static_cast<size_t>(k) * kFetchRows + i]; };
                stored[rowIds[static_cast<size_t>(i)]] =
                    points ? Stored{v(0), v(1), v(0), v(1)} : Stored{v(0), v(1), v(2), v(3)};
            }
            read += got;
        }
        cursor.Close();
        // The temporary table is given back empty.
        sql.Format("Delete from %s.%s", schema.Cstr(), temp.Cstr());
        cursor.Open();
        cursor.Prepare(sql);
        cursor.Execute(1, __FILE__, __LINE__);
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        ok = false;
    }
    // Reached after success and after a caught database error alike, so the table is released
    // before the result is checked.
    source->SetTempTableEngrossedFlag(number, 0);
    if (!ok)
        return false;

    const int dimension = geometry->GetDimension();
    const Shape shape(geometry);
    const QlRect2D queryBounds = geometry->GetBounds();
    QlPoint2D queryPoint;
    // A point query is represented by the centre of its bounds.
    if (dimension == 0)
        queryPoint = QlPoint2D((queryBounds.left + queryBounds.right) / 2, (queryBounds.top + queryBounds.bottom) / 2);
    const bool wantInside = (option & SpatialInside) != 0, wantOutside = (option & SpatialOutside) != 0;
    for (const QlArray<int>& list : cellLists) {
        if (list.GetSize() == 0)
            continue;
        // The common bounds of the cell's candidates that the table holds.
        QlRect2D r(HUGE_VAL, -HUGE_VAL, -HUGE_VAL, HUGE_VAL);
        bool any = false;
        for (int id : list) {
            const auto found = stored.find(id);
            if (found == stored.end())
                continue;
            const Stored& b = found->second;
            r.left = std::min(r.left, b.w), r.top = std::max(r.top, b.n);
            r.right = std::max(r.right, b.e), r.bottom = std::min(r.bottom, b.s);
            any = true;
        }
        if (!any)
            continue;
        std::unique_ptr<QlGeometry> part;
        // As used below, 0 means that the query region misses the rectangle, 3 that it covers it,
        // 1 that a clipped part is left, and 2 that the whole region is kept as the part.
        int relation = 1;
        if (dimension == 2) {
            QlGeoRegion clip;
            relation = QlGeoOperator::IsIntersectRegionWithRect(geometry, r, clip, kTestTolerance);
            if (relation == 1)
                part.reset(QlGeoFactory::CloneGeometry(&clip));
            else if (relation == 2)
                part.reset(QlGeoFactory::CloneGeometry(geometry));
        } else if (dimension == 1) {
            QlGeometry* clipped = nullptr;
            if (QlGeoOperator::Clip(geometry, r, clipped, 1) && clipped)
                part.reset(clipped);
            else {
                // A failed clip may still have produced an object, so that is freed and the whole
                // line stands in for the part. The later test then has more to compare but misses
                // nothing.
                delete clipped;
                part.reset(QlGeoFactory::CloneGeometry(geometry));
            }
        }
        QlArray<int> candidates;
        for (int id : list) {
            const auto found = stored.find(id);
            if (found == stored.end())
                continue;
            const Stored& b = found->second;
            QlRect2D c(b.w, b.n, b.e, b.s);
            int verdict = 1;  // 0 miss, 1 candidate, 3 certain
            if (points) {
                const QlPoint2D p(b.w, b.n);
                // A point query takes the points equal to it within the tolerance
                // (none for a point: exactly equal).
                const bool equal =
                    std::fabs(p.x - queryPoint.x) <= tolerance && std::fabs(p.y - queryPoint.y) <= tolerance;
                // Against a line or region a point is checked only by the query's bounds, so it
                // becomes a candidate at best, not a hit.
                verdict = dimension == 0 ? (equal ? 1 : 0) : (queryBounds.PtInRect(p) ? 1 : 0);
            } else if (dimension == 2) {
                // The common bounds contain the bounds of each candidate in the list, so a full
                // cover or a full miss holds for all of them and saves a test per record.
                if (relation == 3 || relation == 0) {
                    verdict = relation;
                } else {
                    // Against the query region itself: its part in the
                    // cell's bounds is the candidates' geometry only.
                    QlGeoRegion scratch;
                    const int t = QlGeoOperator::IsIntersectRegionWithRect(geometry, c, scratch, kTestTolerance);
                    // Results 1 and 2 both leave the record undecided, since its bounds are then
                    // not wholly inside the region.
                    verdict = t == 0 ? 0 : t == 3 ? 3 : 1;
                }
            } else if (dimension == 1) {
                // Bounds cannot prove a hit for a line, so the outcome is a miss or a candidate.
                verdict = shape.Meets(c) ? 1 : 0;
            } else {
                verdict = c.PtInRect(queryPoint) ? 1 : 0;
            }
            if (verdict == 3) {
                if (wantInside)
                    ids.Add(id);
            } else if (verdict == 0) {
                if (wantOutside)
                    outsideIDs.Add(id);
            } else {
                candidates.Add(id);
            }
        }
        // The item takes over the part through release. If no candidate is left, the part is freed
        // at the end of this pass.
        if (candidates.GetSize() > 0)
            maybeItems.Add(QlMaybeItem(dimension == 0 ? nullptr : part.release(), candidates));
    }
    ids.FreeExtra();
    outsideIDs.FreeExtra();
    return true;
}

// Serves as the fallback without the grid. It relies on the caller having checked the dataset and
// the geometry. Records whose bounds meet the query's bounds are narrowed as one list; the others
// are misses without further tests.
bool QlOrcSpatialIndex::BoundsSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                           QlArray<int>& outsideIDs, SpatialQueryOption option, double tolerance)
{
    QlOrcDatasetVector* d = m_pDataset;
    const QlRect2D b = geometry->GetBounds();
    // The binds hold the addresses of these values, so the array must live until the last FetchIDs
    // call. Its order follows the placeholders in the condition: right, bottom, left, top.
    double values[4] = {b.right, b.bottom, b.left, b.top};
    QlArray<QlOCIBind> binds;
    for (int k = 0; k < 4; ++k)
        binds.Add(QlOCIBind(0, SQLT_FLT, k + 1, 8, nullptr, &values[k], QlString()));
    // Two rectangles overlap unless one lies wholly to one side of the other, hence each side is
    // compared with the query's opposite side. Equality counts, so bounds that merely touch are
    // kept.
    const char* condition = d->IsPointDT()
                                ? "(VnX <= :VnRight AND VnY >= :VnBottom AND VnX >= :VnLeft AND VnY <= :VnTop)"
                                : "(VnSDRIW <= :VnRight AND VnSDRIN >= :VnBottom AND VnSDRIE >= :VnLeft AND VnSDRIS "
                                  "<= :VnTop)";
    QlString sql;
    sql.Format("Select VnID from %s.%s where %s", d->GetSchema().Cstr(), d->GetTableName().Cstr(), condition);
    QlArray<QlArray<int>> lists;
    lists.SetSize(1);
    if (!FetchIDs(sql, binds, lists[0]))
        return false;
    QlArray<int> certain, misses;
    QlMaybeItems items;
    if (!MaybeIDsClipRegion(geometry, lists, certain, items, misses, option, tolerance))
        return false;
    ids.Append(certain);
    maybeItems.Append(items);
    outsideIDs.Append(misses);
    // Adds the records that fail the condition to the misses already found among the candidates.
    if (option & SpatialOutside) {
        sql.Format("Select VnID from %s.%s where not %s", d->GetSchema().Cstr(), d->GetTableName().Cstr(), condition);
        if (!FetchIDs(sql, binds, outsideIDs))
            return false;
    }
    return true;
}

// Returns true with the complete answer spread over the lists. It first decides between grid and
// bounds, before any result is added, then works through the levels, and finally collects the
// records outside all queried cells if they are wanted.
bool QlOrcSpatialIndex::DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                            QlArray<int>& outsideIDs, SpatialQueryOption option, double)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return false;
    if (d->GetInfo()->GetIndexType() != IndexDynamicGrid || !geometry) {
        QL_LOG(LogError, kMsgBadQuery);
        return false;
    }
    QlRect2D bounds = geometry->GetBounds();
    if (!Shape(geometry).IsSound()) {
        QL_LOG(LogError, kMsgGridRows);
        return false;
    }
    // A failure empties the lists: a part of the answer would pass for all.
    const auto fail = [&](int message) {
        if (message)
            QL_LOG(LogError, message);
        EmptyLists(ids, maybeItems, outsideIDs);
        return false;
    };
    // The tolerance is a millionth of the longer side: a query 100 wide and 40 high gets 0.0001, a
    // single point gets 0.
    const double e = 1e-6 * std::max(bounds.Width(), bounds.Height());
    const QlDatasetVectorInfo& info = *d->GetInfo();
    const double sizes[3] = {info.m_dGridSize1, info.m_dGridSize2, info.m_dGridSize3};
    QlArray<QlPoint> ranges;
    std::vector<int> levels;
    // Keeps the numbers of the levels in use. Sizes 10, 0 and 500 give levels 0 and 2, and
    // FindQueryGrids must then return four points, a first and a last corner for each.
    for (int level = 0; level < 3; ++level)
        if (sizes[level] >= kLeastGridSize || sizes[level] <= -kLeastGridSize)
            levels.push_back(level);
    bool byGrid = !levels.empty() && d->FindQueryGrids(bounds, ranges) &&
                  ranges.GetSize() == 2 * static_cast<int>(levels.size());
    for (size_t p = 0; byGrid && p < levels.size(); ++p) {
        // The corners are found by the position p in the list of used levels, not by the level
        // number, since unused levels have no corners.
        const QlPoint& a = ranges[static_cast<int>(2 * p)];
        const QlPoint& b = ranges[static_cast<int>(2 * p + 1)];
        // Both corners count, hence the + 1. A reversed range or one with too many cells leads to
        // the bounds query here, while the same problem in MarkGrid::Make, after the geometry's
        // cells have widened the range, fails the query.
        const long long marks = (static_cast<long long>(b.x) - a.x + 1) * (static_cast<long long>(b.y) - a.y + 1);
        byGrid = marks > 0 && marks <= MostMarks;
    }
    if (!byGrid) {
        // Too many cells to mark, or cells beyond 32 bits: the bounds decide.
        QL_LOG(LogInfo, kMsgByBounds);
        if (!BoundsSpatialQuery(geometry, ids, maybeItems, outsideIDs, option, e))
            return fail(0);
        return true;
    }

    QlArray<QlPoint> queried;
    for (size_t p = 0; p < levels.size(); ++p) {
        const int level = levels[p];
        QlArray<QlPoint> boundary, inner;
        MarkGrid grid;
        if (!LevelCells(geometry, info.m_gridOrigin, sizes[level], level, info.m_dGridRatio, boundary, inner) ||
            !grid.Make(ranges[static_cast<int>(2 * p)], ranges[static_cast<int>(2 * p + 1)], boundary, inner))
            return fail(kMsgNoMarks);
        QlArray<QlPoint> all = inner;
        all.Append(boundary);
        QlArray<int> rowIDs, rowX, rowY;
        if (!GetGridRowsInCells(all, rowIDs, rowX, rowY))
            return fail(kMsgGridRows);
        QlArray<int> innerIDs, outerIDs;
        QlArray<QlArray<int>> cellLists;
        if (!GetIDsFromMarkGrid(grid.marks.data(), grid.rows, grid.cols, grid.minX, grid.minY, rowIDs, rowX, rowY,
                                innerIDs, cellLists, outerIDs))
            return fail(kMsgNoMarks);
        if (option & SpatialInside)
            ids.Append(innerIDs);
        if (option & SpatialOutside)
            outsideIDs.Append(outerIDs);
        // Separate lists for each level, because MaybeIDsClipRegion empties what it is given and
        // would wipe the results of earlier levels.
        QlArray<int> certain, misses;
        QlMaybeItems levelItems;
        if (!MaybeIDsClipRegion(geometry, cellLists, certain, levelItems, misses, option, e))
            return fail(0);
        ids.Append(certain);
        maybeItems.Append(levelItems);
        outsideIDs.Append(misses);
        // Gathers the cells of all levels for GetIDsOuter, as VnGridIds holds only the latest
        // level's by then.
        queried.Append(all);
    }
    if ((option & SpatialOutside) && !GetIDsOuter(queried, outsideIDs))
        return fail(kMsgGridRows);
    return true;
}

}  // namespace Qel

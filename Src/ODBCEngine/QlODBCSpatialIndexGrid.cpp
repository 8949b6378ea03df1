// The dynamic grid of an ODBC vector dataset: the grid table built from
// every record's geometry, kept after each edit, and the spatial query that
// matches the query's cells against it on the server.
//
// A cell is (column + tag, row + tag) of a square grid about the dataset's
// grid origin, the tag telling the size: 0x10000000, 0x30000000 and
// 0x70000000 for the sizes 0, 1 and 2. A record is entered at one size only
// (QlGeoOperator::ComputeGrid chooses it), with a row for each cell its
// geometry's outline crosses or whose centre its area holds; every row
// carries the record's rectangle.
#include "Algorithm/QlSegmentClip.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlProgress.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGridRows.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCIndexTools.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCIndexTools;

namespace {

constexpr int kMsgNoDataset = 11000;
constexpr int kMsgBadParameter = 11022;
constexpr int kMsgBuilding = 11025;
constexpr int kMsgNotOpened = 24180;
constexpr int kMsgMatch = 24512;
constexpr int kMsgOutside = 24513;
constexpr int kMsgBadType = 29103;
constexpr int kMsgGridTable = 29223;
constexpr int kMsgBuild = 29224;
constexpr int kMsgCells = 29549;
constexpr int kMsgCannotOpen = 29577;
constexpr int kMsgInsert = 29606;
constexpr int kMsgDelete = 29843;
constexpr int kMsgBuildKind = 29847;
constexpr int kMsgReplace = 29916;
constexpr int kMsgWindow = 30016;
constexpr int kMsgUnplaced = 30017;

constexpr int64_t kTags[3] = {0x10000000, 0x30000000, 0x70000000};
// A cell's column or row is its tag plus less than this either way.
constexpr int64_t kTagReach = 0x10000000;
constexpr double kLeastSize = 1e-10;
// Records are read in batches of this many, by identifier.
constexpr int kBatchRecords = 10000;
// Rows are gathered up to this many and written sorted by cell.
constexpr size_t kSortedRows = size_t(1) << 20;
// The most cells a query's window may have at one size, and the cells of
// size 0 from which a query is taken within the dataset's extent.
constexpr int64_t kMostWindowCells = int64_t(1) << 22;
constexpr double kClipFromCells = 65536;
const char kGridColumns[] = "VnOID,VnGX,VnGY,VnGW,VnGN,VnGE,VnGS";

// The grid's origin and sizes; a size below 1e-10 is absent.
struct GridShape {
    QlPoint2D origin;
    double sizes[3] = {0, 0, 0};
    double ratio = 1;

    static GridShape Of(const QlDatasetVectorInfo& info)
    {
        GridShape g;
        g.origin = info.m_gridOrigin;
        g.sizes[0] = info.m_dGridSize1;
        g.sizes[1] = info.m_dGridSize2;
        g.sizes[2] = info.m_dGridSize3;
        g.ratio = info.m_dGridRatio;
        return g;
    }
    bool Present(int level) const { return sizes[level] >= kLeastSize && std::isfinite(sizes[level]); }
    // A grid a build may take: a finite origin, size 0 a positive number,
    // sizes 1 and 2 each absent (below 1e-10 either way) or a positive
    // number after a present one.
    bool IsUsable() const
    {
        if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !Present(0))
            return false;
        for (int level = 1; level < 3; ++level) {
            const double s = sizes[level];
            if (std::fabs(s) < kLeastSize)
                continue;
            if (!Present(level) || !Present(level - 1))
                return false;
        }
        return true;
    }
    // The cells of a geometry, those of its inside first; false when the
    // geometry cannot be placed (logged by the cell computation).
    bool Cells(QlGeometry* g, std::vector<QlPoint>& out) const
    {
        const double taken[3] = {sizes[0], Present(1) ? sizes[1] : 0, Present(1) && Present(2) ? sizes[2] : 0};
        return QlGeoOperator::ComputeGridCells(g, origin, taken, ratio, out);
    }
};

// The level of a cell's column by its tag; -1 for none.
int LevelOf(int gx)
{
    for (int level = 0; level < 3; ++level)
        if (int64_t(gx) > kTags[level] - kTagReach && int64_t(gx) < kTags[level] + kTagReach)
            return level;
    return -1;
}

// The column (or row) of a coordinate at a size, without its tag, in 64
// bits; false beyond what a tagged cell can hold.
bool CellIndex(double v, double origin, double size, int64_t& out)
{
    const double f = std::floor((v - origin) / size);
    if (!(std::fabs(f) < double(kTagReach)))
        return false;
    out = static_cast<int64_t>(f);
    return true;
}

// Writes the rows into the grid table. Throws the cursor's diagnostics.
void InsertRows(QlODBCConnection* c, const std::string& grid, const QlGridRows& rows)
{
    InsertValues(c, grid, kGridColumns, {rows.ids.data(), rows.xs.data(), rows.ys.data()},
                 {rows.w.data(), rows.n.data(), rows.e.data(), rows.s.data()}, rows.Size());
}

// How the build reads a dataset's records.
struct GridReading {
    enum Form { Points, Blobs, Cad } form = Blobs;
    QlGeometry::Type type = QlGeometry::GeoRegion;

    // False for a dataset type the grid does not take.
    bool For(int datasetType)
    {
        switch (datasetType) {
        case 1:
        case 137: form = Points; type = QlGeometry::GeoPoint; return true;
        case 3:
        case 4: type = QlGeometry::GeoLine; return true;
        case 5: type = QlGeometry::GeoRegion; return true;
        case 7:
        case 35: type = static_cast<QlGeometry::Type>(datasetType); return true;
        case 149: form = Cad; return true;
        default: return false;
        }
    }
    std::string Columns() const
    {
        switch (form) {
        case Points: return "VnID,VnX,VnY";
        case Cad: return "VnID,VnGeometry,VnGeoType";
        default: return "VnID,VnGeometry,VnSdriW,VnSdriN,VnSdriE,VnSdriS";
        }
    }
};

// A geometry made from its stored bytes: the one held is loaded again when
// it has the type, else replaced. Null when the bytes are refused.
QlGeometry* Decode(std::unique_ptr<QlGeometry>& held, QlGeometry::Type type, const unsigned char* bytes, size_t length)
{
    if (held && held->GetType() == type) {
        QlMemoryStream reader;
        if (reader.Open(QlStreamLoad, static_cast<unsigned>(length), const_cast<unsigned char*>(bytes)) &&
            held->Load(reader))
            return held.get();
    }
    held.reset(QlGeoFactory::CreateGeometry(type, bytes, static_cast<int>(length)));
    return held.get();
}

// A point query's cells: those of the square of the tolerance about each
// of its points.
void PointCells(const std::vector<QlPoint2D>& points, double tolerance, const QlPoint2D& origin, double size,
                int64_t tag, std::vector<QlPoint>& out)
{
    for (const QlPoint2D& p : points) {
        int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        if (!CellIndex(p.x - tolerance, origin.x, size, x0) || !CellIndex(p.x + tolerance, origin.x, size, x1) ||
            !CellIndex(p.y - tolerance, origin.y, size, y0) || !CellIndex(p.y + tolerance, origin.y, size, y1))
            continue;
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                out.push_back(QlPoint(static_cast<int>(x + tag), static_cast<int>(y + tag)));
    }
}

// The part of a line query inside a rectangle: each segment clipped, one
// part a segment. False when none meets it.
bool ClipLine(const std::vector<QlPoint2D>& points, const std::vector<int>& counts, const QlRect2D& r,
              QlGeoLine& out)
{
    std::vector<QlPoint2D> kept;
    size_t at = 0;
    for (int count : counts) {
        for (int i = 0; i + 1 < count; ++i) {
            const QlPoint2D a = points[at + size_t(i)], b = points[at + size_t(i) + 1];
            double t0, t1;
            if (ClipSegmentToBox(a, b, r.left, r.bottom, r.right, r.top, t0, t1)) {
                const double dx = b.x - a.x, dy = b.y - a.y;
                kept.push_back(QlPoint2D(a.x + t0 * dx, a.y + t0 * dy));
                kept.push_back(QlPoint2D(a.x + t1 * dx, a.y + t1 * dy));
            }
        }
        if (count == 1 && r.PtInRect(points[at]))
            kept.insert(kept.end(), 2, points[at]);
        at += size_t(count);
    }
    if (kept.empty())
        return false;
    std::vector<int> parts(kept.size() / 2, 2);
    return out.Make(kept.data(), parts.data(), static_cast<int>(parts.size())) != 0;
}

}  // namespace

// One size of a query: its window of cells (clipped to the dataset's
// extent) with each cell's mark, 0 not a query cell, 1 inside the query's
// area, 2 on its outline; and its cells, matched on the server through a
// session table unless they fill most of the window, whose range is
// matched then.
struct QlODBCSpatialIndex::GridPass {
    int level = 0;
    int64_t col0 = 0, row0 = 0, cols = 0, rows = 0;  // tags included
    std::vector<unsigned char> marks;
    std::vector<QlPoint> cells;
    bool byRange = false;

    // -1 outside the window.
    int Mark(int gx, int gy) const
    {
        const int64_t x = int64_t(gx) - col0, y = int64_t(gy) - row0;
        if (x < 0 || y < 0 || x >= cols || y >= rows)
            return -1;
        return marks[size_t(y * cols + x)];
    }
    size_t Index(int gx, int gy) const { return size_t((int64_t(gy) - row0) * cols + (int64_t(gx) - col0)); }
};

// A grid row the query met: the record, its cell and its rectangle.
struct QlODBCSpatialIndex::GridRow {
    int id;
    int gx, gy;
    QlRect2D rect;
};

std::string QlODBCSpatialIndex::GridTableName(int datasetId) { return "vn_gdx_" + std::to_string(datasetId); }

// ---- The build -----------------------------------------------------------------------

unsigned char QlODBCSpatialIndex::BuildSpatialIndexDynamic(QlSpatialIndexInfo& info)
{
    QlODBCDatasetVector* target = BuildTarget(info, IndexDynamicGrid, kMsgBuildKind, kMsgNotOpened, QlLogFile::LogError);
    if (!target)
        return false;
    QlODBCDatasetVector& d = *target;
    GridShape shape;
    shape.origin = info.m_gridOrigin;
    shape.sizes[0] = info.m_dGridSize1;
    shape.sizes[1] = info.m_dGridSize2;
    shape.sizes[2] = info.m_dGridSize3;
    shape.ratio = info.m_dGridFactor;
    if (!shape.IsUsable()) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    GridReading reading;
    if (!reading.For(d.GetType())) {
        QL_LOG(LogWarning, kMsgBadType);
        return false;
    }
    QlProgress progress;
    if (progress.IsShow()) {
        progress.SetProgressPos(0);
        progress.SetTitleMessage(kMsgBuilding);
    }
    QlODBCConnection* c = d.GetConnection();
    if (!c) {
        QL_LOG(LogError, kMsgBuild);
        return false;
    }
    const QlODBCDialect& dialect = c->GetDialect();
    const std::string grid = GridTableName(d.GetID()), table = Name(d.GetTableName());
    // All of it or nothing: a build that fails leaves the grid it found.
    IndexTransaction transaction(d);
    if (!transaction.Ok()) {
        QL_LOG(LogError, kMsgBuild);
        return false;
    }
    Params none;
    Params named = {PText(grid)};
    std::vector<Cell> found;
    if (QueryRow(c, dialect.TableExists(), named, found, kMsgBuild) != 1)
        return false;
    if (found[0].value > 0) {
        if (!Run(c, dialect.Truncate(grid), none, kMsgBuild))
            return false;
    } else if (!Run(c,
                    "Create Table " + grid +
                        "(VnOID int NOT NULL,VnGX int DEFAULT 0 NOT NULL,VnGY int DEFAULT 0 NOT NULL,VnGW FLOAT "
                        "DEFAULT 0 NOT NULL,VnGN FLOAT DEFAULT 0 NOT NULL,VnGE FLOAT DEFAULT 0 NOT NULL,VnGS FLOAT "
                        "DEFAULT 0 NOT NULL)",
                    none, kMsgGridTable) ||
               !Run(c, dialect.CreateIndex("idx_" + grid, grid, "VnOID, VnGX, VnGY, VnGW, VnGN, VnGE, VnGS"), none,
                    kMsgGridTable) ||
               // The queries look rows up by their cells.
               !Run(c, dialect.CreateIndex("gxy_" + grid, grid, "VnGX, VnGY"), none, kMsgGridTable)) {
        return false;
    }

    const bool points = reading.form == GridReading::Points;
    const int slot = points ? 0 : std::max(d.GetMaxGeoSize(), 64);
    const int perFetch =
        std::clamp(std::min(d.GetOnceFetchCount(), points ? kBatchRecords : 20971520 / std::max(slot, 1)), 1, 4096);
    const size_t n = static_cast<size_t>(perFetch);
    std::vector<int32_t> ids(n), types(n);
    std::vector<double> values(4 * n);
    std::vector<unsigned char> blobs(size_t(slot) * n);
    std::vector<QlSqlLen> indicators(6 * n);
    std::vector<unsigned short> status(n);
    const std::string list = reading.Columns();
    const long long total = d.GetObjectCount();
    long long read = 0, unplaced = 0;
    int last = 0;
    std::unique_ptr<QlGeometry> held;
    QlGeoPoint point;
    std::vector<QlPoint> cells;
    QlGridRows rows;
    // One record: its cells, or counted as one the grid cannot place.
    auto enter = [&](int id, QlGeometry* g, const QlRect2D& rect) {
        if (g && shape.Cells(g, cells))
            rows.Add(id, cells, rect);
        else
            ++unplaced;
    };
    bool ok = true;
    for (bool first = true, more = true; ok && more; first = false) {
        // Values longer than their slot, read again whole after the batch.
        std::vector<std::pair<int, int>> cut;
        int batchRows = 0;
        QlODBCCursor cursor(c);
        try {
            if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            cursor.Prepare(dialect.SelectTop(kBatchRecords, list,
                                             "From " + table + (first ? "" : " Where VnID > ?") + " Order By VnID")
                               .c_str());
            Params after = {PInt(last)};
            if (!first)
                BindAll(cursor, after);
            QlSqlULen fetched = 0;
            cursor.InitRowset(static_cast<unsigned short>(n), &fetched, status.data());
            cursor.DefineByPos(1, ids.data(), 4, &indicators[0], 4);
            if (points) {
                cursor.DefineByPos(2, &values[0], 8, &indicators[n], 7);
                cursor.DefineByPos(3, &values[n], 8, &indicators[2 * n], 7);
            } else {
                cursor.DefineByPos(2, blobs.data(), slot, &indicators[n], 11);
                if (reading.form == GridReading::Cad)
                    cursor.DefineByPos(3, types.data(), 4, &indicators[2 * n], 4);
                else
                    for (unsigned short k = 0; k < 4; ++k)
                        cursor.DefineByPos(static_cast<unsigned short>(k + 3), &values[k * n], 8,
                                           &indicators[(k + 2) * n], 7);
            }
            cursor.Execute();
            while (cursor.Fetch() != SQL_NO_DATA && fetched > 0) {
                for (size_t i = 0; i < fetched; ++i) {
                    ++batchRows;
                    if (indicators[i] == SQL_NULL_DATA)
                        continue;
                    const int id = ids[i];
                    last = id;
                    ++read;
                    if (read % 50 == 0)
                        ReportProgress(progress, read, total);
                    if (points) {
                        const bool valued = indicators[n + i] != SQL_NULL_DATA && indicators[2 * n + i] != SQL_NULL_DATA;
                        const double x = values[i], y = values[n + i];
                        point.Make(x, y);
                        enter(id, valued ? &point : nullptr, QlRect2D(x, y, x, y));
                        continue;
                    }
                    const QlSqlLen length = indicators[n + i];
                    const bool cad = reading.form == GridReading::Cad;
                    const QlGeometry::Type type =
                        cad ? static_cast<QlGeometry::Type>(types[i]) : reading.type;
                    if (length == SQL_NULL_DATA || (cad && indicators[2 * n + i] == SQL_NULL_DATA)) {
                        ++unplaced;
                        continue;
                    }
                    if (length == SQL_NO_TOTAL || length > slot) {
                        cut.push_back({id, static_cast<int>(type)});
                        continue;
                    }
                    QlGeometry* g = Decode(held, type, &blobs[size_t(slot) * i], size_t(length));
                    auto v = [&](int k) { return values[size_t(k) * n + i]; };
                    enter(id, g,
                          cad || !g ? (g ? g->GetBounds() : QlRect2D())
                                    : QlRect2D(v(0), v(1), v(2), v(3)));
                }
                fetched = 0;
            }
            cursor.Close();
            // Cut values whole, one statement each.
            for (const auto& k : cut) {
                QlODBCCursor again(c);
                if (!again.Open(SQL_CURSOR_FORWARD_ONLY))
                    throw new QlODBCException;
                std::vector<unsigned char> bytes;
                bool present = false;
                std::vector<double> rect(4, 0.0);
                try {
                    again.Prepare(("Select VnGeometry,VnSdriW,VnSdriN,VnSdriE,VnSdriS From " + table +
                                   " Where VnID = ?")
                                      .c_str());
                    Params key = {PInt(k.first)};
                    BindAll(again, key);
                    again.Execute();
                    if (again.Fetch() != SQL_NO_DATA) {
                        present = ReadBinary(again, 1, bytes, size_t(slot) * 2);
                        SQLHSTMT h = static_cast<SQLHSTMT>(again.GetStatement());
                        for (SQLUSMALLINT col = 0; col < 4; ++col) {
                            SQLLEN indicator = 0;
                            if (!QlSqlOk(SQLGetData(h, SQLUSMALLINT(col + 2), SQL_C_DOUBLE, &rect[col], 0,
                                                    &indicator)))
                                again.CheckError(__FILE__, "BuildSpatialIndexDynamic", __LINE__);
                        }
                    }
                } catch (...) {
                    again.Close();
                    throw;
                }
                again.Close();
                const auto type = static_cast<QlGeometry::Type>(k.second);
                QlGeometry* g = present && !bytes.empty() ? Decode(held, type, bytes.data(), bytes.size()) : nullptr;
                enter(k.first, g,
                      reading.form == GridReading::Cad || !g ? (g ? g->GetBounds() : QlRect2D())
                                                            : QlRect2D(rect[0], rect[1], rect[2], rect[3]));
            }
            // A batch that is not full is the last.
            more = batchRows == kBatchRecords;
            if (rows.Size() >= kSortedRows || !more) {
                rows.SortByCell();
                InsertRows(c, grid, rows);
                rows.Clear();
            }
        } catch (QlODBCException* e) {
            LogState(kMsgBuild, e);
            delete e;
            ok = false;
        }
        cursor.Close();
    }
    if (!ok)
        return false;
    if (unplaced > 0)
        QL_LOG(LogWarning, kMsgUnplaced);

    // The registration: the grid's parameters, written again by each build.
    Params id = {PInt(d.GetID())};
    const QlPoint2D& o = shape.origin;
    Params values6 = {PText(grid),           PDouble(o.x),           PDouble(o.y),
                      PDouble(shape.ratio),  PDouble(shape.sizes[0]), PDouble(shape.sizes[1]),
                      PDouble(shape.sizes[2]), PInt(d.GetID())};
    std::vector<Cell> registered;
    const int got = QueryRow(c, "Select count(*) from VnDynamicIndex where VnDatasetID = ?", id, registered, kMsgBuild);
    if (got != 1 ||
        !Run(c,
             registered[0].value > 0
                 ? "Update VnDynamicIndex Set VnIndexTableName=?,VnCenterPntX=?,VnCenterPntY=?,VnGridRatio=?,"
                   "VnGrid0=?,VnGrid1=?,VnGrid2=? Where VnDatasetID=?"
                 : "Insert into VnDynamicIndex(VnIndexTableName,VnCenterPntX,VnCenterPntY,VnGridRatio,VnGrid0,"
                   "VnGrid1,VnGrid2,VnDatasetID) values(?,?,?,?,?,?,?,?)",
             values6, kMsgBuild))
        return false;
    // The planner learns the grid's rows.
    Run(c, dialect.Analyze(grid), none, kMsgBuild);

    // The dataset takes the grid only when all of it is stored.
    QlDatasetVectorInfo& heldInfo = *d.GetInfo();
    const IndexType kind = heldInfo.GetIndexType();
    const GridShape former = GridShape::Of(heldInfo);
    const QlString leaves = d.GetIndexTableName();
    auto adopt = [&](IndexType k, const GridShape& g, const QlString& name) {
        heldInfo.SetIndexType(k);
        heldInfo.m_gridOrigin = g.origin;
        heldInfo.m_dGridRatio = g.ratio;
        heldInfo.m_dGridSize1 = g.sizes[0];
        heldInfo.m_dGridSize2 = g.sizes[1];
        heldInfo.m_dGridSize3 = g.sizes[2];
        d.SetIndexTableName(name);
    };
    adopt(IndexDynamicGrid, shape, QlString(grid.c_str()));
    if (!SaveIndexInfo() || !transaction.Commit()) {
        adopt(kind, former, leaves);
        return false;
    }
    if (progress.IsShow())
        progress.SetProgressPos(100);
    return true;
}

// ---- The upkeep ----------------------------------------------------------------------

bool QlODBCSpatialIndex::GridCells(const QlDatasetVectorInfo& info, QlGeometry* geometry, std::vector<QlPoint>& cells)
{
    return geometry && GridShape::Of(info).Cells(geometry, cells);
}

void QlODBCSpatialIndex::InsertGridRows(QlODBCConnection* c, int datasetId, const QlGridRows& rows)
{
    InsertRows(c, GridTableName(datasetId), rows);
}

unsigned char QlODBCSpatialIndex::UpdateDynamicIdx(int record, int mode, QlGeometry* geometry)
{
    if (!m_pDataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return false;
    }
    if (mode != 1 && mode != 8 && mode != 16)
        return true;
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    const std::string grid = GridTableName(d.GetID());
    if (mode == 16) {
        Params p = {PInt(record)};
        return Run(c, "Delete from " + grid + " where VnOID = ?", p, kMsgDelete);
    }
    if (!geometry) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    const int id = geometry->GetID();
    std::vector<QlPoint> cells;
    const bool placed = GridShape::Of(*d.GetInfo()).Cells(geometry, cells);
    IndexTransaction transaction(d);
    if (!transaction.Ok()) {
        QL_LOG(LogError, kMsgInsert);
        return false;
    }
    Params p = {PInt(id)};
    if (mode == 8 && !Run(c, "Delete from " + grid + " where VnOID = ?", p, kMsgReplace))
        return false;
    if (!placed) {
        // The record's rows are gone with its old geometry.
        QL_LOG(LogWarning, kMsgUnplaced);
        transaction.Commit();
        return false;
    }
    QlGridRows rows;
    rows.Add(id, cells, geometry->GetBounds());
    bool ok = true;
    try {
        InsertRows(c, grid, rows);
    } catch (QlODBCException* e) {
        LogState(kMsgInsert, e);
        delete e;
        ok = false;
    }
    return ok && transaction.Commit();
}

// ---- The query -----------------------------------------------------------------------

bool QlODBCSpatialIndex::GetIDsFromMarkGrid(const std::vector<GridPass>& passes, const QlRect2D& bounds,
                                            bool wantOutside, std::vector<GridRow>& rows, QlArray<int>& outside)
{
    QlODBCDatasetVector& d = *m_pDataset;
    QlODBCConnection* c = d.GetConnection();
    const std::string grid = GridTableName(d.GetID()), table = Name(d.GetTableName());
    IntTempTable cells(c, "VnGridCells", {"VnGridX", "VnGridY"});
    // The rows on the query's cells: the window's range where the cells
    // fill most of it, a join with the session table of cells otherwise;
    // only of records whose rectangle meets the query's (the others lie
    // outside). The records the grid holds are taken as stored (the
    // upkeep and the dataset's deletes keep it so): a look-up of each in
    // the dataset's table would cost the query many times its time.
    std::string ranges;
    Params cellRanges;
    std::vector<int> xs, ys;
    for (const GridPass& pass : passes) {
        if (pass.byRange) {
            ranges += std::string(ranges.empty() ? "" : " Or ") +
                      "(a.VnGX >= ? And a.VnGX <= ? And a.VnGY >= ? And a.VnGY <= ?)";
            for (int64_t v : {pass.col0, pass.col0 + pass.cols - 1, pass.row0, pass.row0 + pass.rows - 1})
                cellRanges.push_back(PInt(static_cast<int>(v)));
            continue;
        }
        for (const QlPoint& cell : pass.cells) {
            xs.push_back(cell.x);
            ys.push_back(cell.y);
        }
    }
    const std::string stored = " And Exists (Select 1 From " + table + " t Where t.VnID = a.VnOID)";
    const std::string envelope = " And a.VnGW <= ? And a.VnGE >= ? And a.VnGS <= ? And a.VnGN >= ?";
    const Params meets = {PDouble(bounds.right), PDouble(bounds.left), PDouble(bounds.top), PDouble(bounds.bottom)};
    // The parameters of the parts in order: a range part's ranges, then
    // each part's rectangle.
    Params params;
    std::vector<std::string> parts;
    if (!ranges.empty()) {
        parts.push_back("Select a.VnOID,a.VnGX,a.VnGY,a.VnGW,a.VnGN,a.VnGE,a.VnGS From " + grid + " a Where (" +
                        ranges + ")" + envelope);
        params.insert(params.end(), cellRanges.begin(), cellRanges.end());
        params.insert(params.end(), meets.begin(), meets.end());
    }
    try {
        if (!xs.empty()) {
            cells.Fill({xs.data(), ys.data()}, static_cast<int>(xs.size()));
            parts.push_back("Select a.VnOID,a.VnGX,a.VnGY,a.VnGW,a.VnGN,a.VnGE,a.VnGS From " + grid + " a, " +
                            cells.Name() + " b Where a.VnGX = b.VnGridX And a.VnGY = b.VnGridY" + envelope);
            params.insert(params.end(), meets.begin(), meets.end());
        }
    } catch (QlODBCException* e) {
        LogState(kMsgCells, e);
        delete e;
        return false;
    }
    if (parts.empty()) {
        // The query meets no cell: every stored record of the grid lies
        // outside it.
        if (!wantOutside)
            return true;
        QlODBCCursor all(c);
        bool done = true;
        try {
            if (!all.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            all.Prepare(("Select Distinct a.VnOID From " + grid + " a Where 1 = 1" + stored).c_str());
            FetchIds(all, d.GetOnceFetchCount(), outside);
        } catch (QlODBCException* e) {
            LogState(kMsgOutside, e);
            delete e;
            done = false;
        }
        all.Close();
        return done;
    }
    const std::string matched = parts.size() == 1 ? parts[0] : parts[0] + " Union All " + parts[1];
    QlODBCCursor cursor(c);
    bool ok = true;
    try {
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare(matched.c_str());
        BindAll(cursor, params);
        const size_t n = static_cast<size_t>(std::clamp(d.GetOnceFetchCount(), 256, 4096));
        std::vector<int32_t> ints(3 * n);
        std::vector<double> rect(4 * n);
        std::vector<QlSqlLen> indicators(7 * n);
        std::vector<unsigned short> status(n);
        QlSqlULen fetched = 0;
        cursor.InitRowset(static_cast<unsigned short>(n), &fetched, status.data());
        for (unsigned short k = 0; k < 3; ++k)
            cursor.DefineByPos(static_cast<unsigned short>(k + 1), &ints[k * n], 4, &indicators[k * n], 4);
        for (unsigned short k = 0; k < 4; ++k)
            cursor.DefineByPos(static_cast<unsigned short>(k + 4), &rect[k * n], 8, &indicators[(k + 3) * n], 7);
        cursor.Execute();
        while (cursor.Fetch() != SQL_NO_DATA && fetched > 0) {
            for (size_t i = 0; i < fetched; ++i)
                rows.push_back({ints[i], ints[n + i], ints[2 * n + i],
                                QlRect2D(rect[i], rect[n + i], rect[2 * n + i], rect[3 * n + i])});
            fetched = 0;
        }
    } catch (QlODBCException* e) {
        LogState(kMsgMatch, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    if (!ok)
        return false;
    std::stable_sort(rows.begin(), rows.end(), [](const GridRow& a, const GridRow& b) { return a.id < b.id; });
    if (!wantOutside)
        return true;
    // The stored records of the grid none of whose rows the query met.
    std::string met;
    for (size_t k = 0; k < parts.size(); ++k)
        met += std::string(k ? " Union All " : "") + "Select VnOID From (" + parts[k] + ") m" + std::to_string(k);
    try {
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        cursor.Prepare(("Select Distinct a.VnOID From " + grid + " a Where a.VnOID Not In (" + met + ")" + stored)
                           .c_str());
        BindAll(cursor, params);
        FetchIds(cursor, d.GetOnceFetchCount(), outside);
    } catch (QlODBCException* e) {
        LogState(kMsgOutside, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

void QlODBCSpatialIndex::MaybeIDsClipRegion(QlGeometry* query, const std::vector<GridPass>& passes,
                                            const std::vector<GridRow>& rows, QlArray<int>& inside,
                                            QlArray<int>& outside, QlMaybeItems& items, double tolerance)
{
    QlODBCDatasetVector& d = *m_pDataset;
    const bool pointData = d.GetType() == QlDataset::Point || d.GetType() == QlDataset::PointGL;
    const CellTester tester(query);
    const int dimension = query->GetDimension();
    const QlRect2D& qb = tester.Bounds();
    auto* single = dynamic_cast<QlGeoPoint*>(query);
    const double tol = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0;
    const GridShape shape = GridShape::Of(*d.GetInfo());
    const GridPass* byLevel[3] = {nullptr, nullptr, nullptr};
    for (const GridPass& pass : passes)
        byLevel[pass.level] = &pass;
    // 3 inside, 1 candidate, 0 outside, by the record's rectangle.
    auto decide = [&](const QlRect2D& r) {
        if (!pointData)
            return dimension >= 0 && dimension <= 2 ? tester.Test(r) : 0;
        const QlPoint2D p(r.left, r.bottom);
        if (dimension == 0) {
            if (single)
                return std::fabs(p.x - single->GetPoint().x) <= tol && std::fabs(p.y - single->GetPoint().y) <= tol
                           ? 1
                           : 0;
            return tester.Test(r) == 0 ? 0 : 1;
        }
        return p.x >= qb.left && p.x <= qb.right && p.y >= qb.bottom && p.y <= qb.top ? 1 : 0;
    };
    // Whether every cell the rectangle spans at its level lies inside the
    // query's area: the record, inside its rectangle, does too.
    auto coveredByInterior = [&](const GridPass& pass, const QlRect2D& r) {
        const double size = shape.sizes[pass.level];
        int64_t x0, x1, y0, y1;
        if (!CellIndex(r.left, shape.origin.x, size, x0) || !CellIndex(r.right, shape.origin.x, size, x1) ||
            !CellIndex(r.bottom, shape.origin.y, size, y0) || !CellIndex(r.top, shape.origin.y, size, y1))
            return false;
        const int64_t tag = kTags[pass.level];
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                if (pass.Mark(static_cast<int>(x + tag), static_cast<int>(y + tag)) != 1)
                    return false;
        return true;
    };
    // The candidates of each cell, in the order of the levels and cells.
    std::map<std::pair<int, size_t>, std::pair<QlArray<int>, QlRect2D>> groups;
    for (size_t first = 0; first < rows.size();) {
        size_t end = first;
        while (end < rows.size() && rows[end].id == rows[first].id)
            ++end;
        const GridRow& row = rows[first];
        // The first cell of the query's outline among its rows, else the
        // first of its area.
        const GridPass* at = nullptr;
        size_t cell = 0;
        int best = 0;
        for (size_t k = first; k < end; ++k) {
            const int level = LevelOf(rows[k].gx);
            const GridPass* pass = level >= 0 ? byLevel[level] : nullptr;
            const int mark = pass ? pass->Mark(rows[k].gx, rows[k].gy) : -1;
            if (mark > best) {
                best = mark;
                at = pass;
                cell = pass->Index(rows[k].gx, rows[k].gy);
                if (mark == 2)
                    break;
            }
        }
        first = end;
        if (!at) {
            outside.Add(row.id);
            continue;
        }
        if (best == 1 && coveredByInterior(*at, row.rect)) {
            inside.Add(row.id);
            continue;
        }
        const int outcome = decide(row.rect);
        if (outcome == 3) {
            inside.Add(row.id);
        } else if (outcome == 0) {
            outside.Add(row.id);
        } else {
            auto& group = groups[{at->level, cell}];
            if (group.first.GetSize() == 0)
                group.second = row.rect;
            else
                group.second.Union(row.rect);
            group.first.Add(row.id);
        }
    }
    // A region query's part over each group's records.
    auto* region = dynamic_cast<QlGeoRegion*>(query);
    for (auto& entry : groups) {
        QlGeoRegion* part = nullptr;
        if (dimension == 2 && region) {
            auto clipped = std::make_unique<QlGeoRegion>();
            QlRect2D r = entry.second.second;
            r.Normalize();
            const int outcome = r.right > r.left && r.top > r.bottom
                                    ? QlGeoOperator::IsIntersectRegionWithRect(query, r, *clipped, 1e-10)
                                    : 2;
            if (outcome != 1 && outcome != 3) {
                clipped = std::make_unique<QlGeoRegion>();
                clipped->Make(*region);
            }
            part = clipped.release();
        }
        items.Add(QlMaybeItem(part, entry.second.first));
    }
}

unsigned char QlODBCSpatialIndex::DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                      QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                      SpatialQueryOption option, double tolerance)
{
    std::unique_ptr<CellTester> testing;
    QlODBCDatasetVector* target = QueryTarget(geometry, IndexDynamicGrid, kMsgCannotOpen, testing);
    if (!target)
        return false;
    QlODBCDatasetVector& d = *target;
    const CellTester& tester = *testing;
    const GridShape shape = GridShape::Of(*d.GetInfo());
    if (!shape.Present(0) || !std::isfinite(shape.origin.x) || !std::isfinite(shape.origin.y)) {
        QL_LOG(LogError, kMsgBadParameter);
        return false;
    }
    const int o = static_cast<int>(option);
    const bool wantsInside = o == 1 || o == 3 || o == 5 || o == 7;
    const bool wantsOutside = o >= 4 && o <= 7;
    const int dimension = geometry->GetDimension();
    const double tol = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0;

    // A query of many cells is taken within the dataset's extent, grown by
    // a cell of size 0: its window beyond would count cells no record has.
    const QlRect2D& qb = tester.Bounds();
    QlRect2D extent = d.GetBounds();
    extent.Normalize();
    const double grow = shape.sizes[0];
    const QlRect2D clip(extent.left - grow, extent.top + grow, extent.right + grow, extent.bottom - grow);
    const double span = ((qb.right - qb.left) / grow + 1) * ((qb.top - qb.bottom) / grow + 1);
    const bool clipUsable = !(span <= double(kClipFromCells)) && std::isfinite(clip.left) &&
                            std::isfinite(clip.right) && std::isfinite(clip.top) && std::isfinite(clip.bottom) &&
                            clip.right > clip.left && clip.top > clip.bottom;
    QlGeometry* query = geometry;
    QlGeoRegion clippedRegion;
    QlGeoLine clippedLine;
    bool meets = true;
    if (clipUsable && !clip.Contains(qb)) {
        if (qb.left > clip.right || qb.right < clip.left || qb.bottom > clip.top || qb.top < clip.bottom) {
            meets = false;
        } else if (dimension == 2) {
            QlRect2D r = clip;
            const int outcome = QlGeoOperator::IsIntersectRegionWithRect(geometry, r, clippedRegion, 1e-10);
            meets = outcome != 0;
            if (outcome == 1 || outcome == 3)
                query = &clippedRegion;
        } else if (dimension == 1) {
            meets = ClipLine(tester.Points(), tester.Counts(), clip, clippedLine);
            query = &clippedLine;
        }
    }

    // The passes: one per size, each with its window and marks.
    std::vector<GridPass> passes;
    std::vector<QlPoint2D> queryPoints;
    if (dimension == 0) {
        for (const QlPoint2D& p : tester.Points())
            if (!clipUsable || clip.PtInRect(p))
                queryPoints.push_back(p);
        meets = meets && !queryPoints.empty();
    }
    QlRect2D pointBounds;
    for (size_t i = 0; i < queryPoints.size(); ++i) {
        const QlRect2D r(queryPoints[i].x, queryPoints[i].y, queryPoints[i].x, queryPoints[i].y);
        if (i == 0)
            pointBounds = r;
        else
            pointBounds.Union(r);
    }
    for (int level = 0; meets && level < 3; ++level) {
        if (!shape.Present(level))
            continue;
        const double size = shape.sizes[level];
        const int64_t tag = kTags[level];
        GridPass pass;
        pass.level = level;
        std::vector<QlPoint> outline, inner;
        // The window before the cells are listed: within what a query may
        // take.
        const QlRect2D b = dimension == 0 ? pointBounds : query->GetBounds();
        int64_t wx0 = 0, wx1 = 0, wy0 = 0, wy1 = 0;
        const double reach = dimension == 0 ? tol : 0;
        if (!CellIndex(b.left - reach, shape.origin.x, size, wx0) ||
            !CellIndex(b.right + reach, shape.origin.x, size, wx1) ||
            !CellIndex(b.bottom - reach, shape.origin.y, size, wy0) ||
            !CellIndex(b.top + reach, shape.origin.y, size, wy1) ||
            double(wx1 - wx0 + 1) * double(wy1 - wy0 + 1) > double(kMostWindowCells)) {
            QL_LOG(LogError, kMsgWindow);
            return false;
        }
        if (dimension == 0) {
            PointCells(queryPoints, tol, shape.origin, size, tag, outline);
        } else {
            QlArray<QlPoint> crossed, held;
            QlPoint2D origin = shape.origin;
            double s = size, none1 = 0, none2 = 0;
            if (!QlGeoOperator::ComputeGrid(query, origin, s, none1, none2, crossed, held, shape.ratio)) {
                QL_LOG(LogError, kMsgWindow);
                return false;
            }
            // Computed at size 0's tag, carried to this size's (the window
            // keeps a cell within reach of its tag).
            const int64_t shift = tag - kTags[0];
            for (const QlArray<QlPoint>* from : {&crossed, &held})
                for (const QlPoint& cell : *from)
                    (from == &crossed ? outline : inner)
                        .push_back(QlPoint(static_cast<int>(cell.x + shift), static_cast<int>(cell.y + shift)));
        }
        if (outline.empty() && inner.empty())
            continue;
        int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
        for (const auto* list : {&outline, &inner})
            for (const QlPoint& cell : *list) {
                x0 = std::min<int64_t>(x0, cell.x);
                x1 = std::max<int64_t>(x1, cell.x);
                y0 = std::min<int64_t>(y0, cell.y);
                y1 = std::max<int64_t>(y1, cell.y);
            }
        pass.col0 = x0;
        pass.row0 = y0;
        pass.cols = x1 - x0 + 1;
        pass.rows = y1 - y0 + 1;
        if (pass.cols * pass.rows > kMostWindowCells) {
            QL_LOG(LogError, kMsgWindow);
            return false;
        }
        pass.marks.assign(size_t(pass.cols * pass.rows), 0);
        for (const QlPoint& cell : outline)
            pass.marks[pass.Index(cell.x, cell.y)] = 2;
        for (const QlPoint& cell : inner)
            pass.marks[pass.Index(cell.x, cell.y)] = 1;
        pass.cells = std::move(outline);
        pass.cells.insert(pass.cells.end(), inner.begin(), inner.end());
        pass.byRange = int64_t(pass.cells.size()) * 2 >= pass.cols * pass.rows;
        passes.push_back(std::move(pass));
    }

    QlODBCConnection* c = d.GetConnection();
    ConnectionHold hold(c);
    if (!hold.Held()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return false;
    }
    std::vector<GridRow> rows;
    QlArray<int> inside, outside;
    QlMaybeItems items;
    // A point query meets what lies within the tolerance.
    const QlRect2D reach(qb.left - tol, qb.top + tol, qb.right + tol, qb.bottom - tol);
    if (!GetIDsFromMarkGrid(passes, reach, wantsOutside, rows, outside))
        return false;
    MaybeIDsClipRegion(geometry, passes, rows, inside, outside, items, tolerance);
    if (wantsInside)
        ids.Append(inside);
    if (wantsOutside)
        ids2.Append(outside);
    for (int i = 0; i < items.GetSize(); ++i)
        maybeItems.Add(items[i]);
    items.RemoveAll();
    return true;
}

}  // namespace Qel

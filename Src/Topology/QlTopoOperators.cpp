/*
 * Lays a uniform grid of cells over a rectangle, files points, line segments or bounding boxes in
 * it by index, and answers nearness and containment questions by looking into the few cells
 * concerned. IniTopoGridEnv has to lay the grid out before MakeCells will allocate cells, and the
 * build methods then fill them; the recordset overload of BuildTopoGrid does both steps itself. A
 * cell holds plain indexes into one store of the TopoGridEnv (points, geometries or objectBounds),
 * so a query must follow the build that filled the store it reads. The env owns the geometries
 * filed in it, and m_dInterval serves both as the grid's padding and as the tolerance of the point
 * queries.
 */
#include "QlTopoOperators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "Algorithm/QlRelLines.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoRegionRaster.h"

namespace Qel {

QlTopoOperators::QlTopoOperators() : m_dInterval(1e-10) {}
QlTopoOperators::QlTopoOperators(const QlTopoOperators& other) : m_dInterval(other.m_dInterval) {}
QlTopoOperators& QlTopoOperators::operator=(const QlTopoOperators& other)
{
    m_dInterval = other.m_dInterval;
    return *this;
}
QlTopoOperators::~QlTopoOperators() = default;

void QlTopoOperators::SetInterval(double interval)
{
    // A value below 1e-10, a NaN or an infinity is dropped without a message and the former
    // interval stays, so m_dInterval is positive and finite at all times.
    if (interval >= 1e-10 && std::isfinite(interval))
        m_dInterval = interval;
}

namespace {

// The target for the number of cells, not a strict cap: IniTopoGridEnv lets a coarsened grid reach
// about twice this.
const double kCellLimit = 250000.0;

bool Finite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool Finite(const QlRect2D& r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

bool AllFinite(const QlPoint2D* points, int count)
{
    for (int i = 0; i < count; ++i)
        if (!Finite(points[i]))
            return false;
    return true;
}

// IniTopoGridEnv zeroes the counts and the cell size before it can fail, so a layout that was
// refused, or one left without cells, is caught here.
bool UsableGrid(const TopoGridEnv& env)
{
    return env.GetCellCount() > 0 && std::isfinite(env.cellSize) && env.cellSize > 0 && Finite(env.bounds);
}

// Makes the cell array when there is none (fresh: always a new one);
// false for a grid that was not laid out.
bool MakeCells(TopoGridEnv& env, bool fresh, int logId)
{
    if (!UsableGrid(env)) {
        QL_LOG(LogError, logId);
        return false;
    }
    // Keeping the cells lets several builds add to one grid, as the record loop of BuildTopoGrid
    // does with a call for each geometry.
    if (env.grid && !fresh)
        return true;
    QlTopoGrid* cells = new (std::nothrow) QlTopoGrid[env.GetCellCount()];
    if (!cells) {
        QL_LOG(LogError, logId);
        return false;
    }
    // The old cells go only once the new ones exist, so a failed allocation leaves the env as it
    // was.
    delete[] env.grid;
    env.grid = cells;
    return true;
}

// The rows and columns a rectangle covers, clamped to the grid; false when
// it lies wholly outside or a value is not finite.
struct CellRange {
    int32_t firstRow, lastRow, firstCol, lastCol;
};

bool RangeOf(const TopoGridEnv& env, const QlRect2D& r, CellRange& range)
{
    if (!env.grid || !Finite(r))
        return false;
    // Columns count rightwards from bounds.left, rows downwards from bounds.top, hence the
    // negative divisor. With top 10 and cell size 2, a rectangle from y 7 down to y 3 gives 1.5
    // and 3.5, that is rows 1 to 3.
    double c0 = std::floor((r.left - env.bounds.left) / env.cellSize);
    double c1 = std::floor((r.right - env.bounds.left) / env.cellSize);
    double r0 = std::floor((r.top - env.bounds.top) / -env.cellSize);
    double r1 = std::floor((r.bottom - env.bounds.top) / -env.cellSize);
    // A rectangle with its sides exchanged gives the same range as an upright one.
    if (c1 < c0)
        std::swap(c0, c1);
    if (r1 < r0)
        std::swap(r0, r1);
    // Written as negated comparisons so that a NaN from the divisions is refused as well.
    if (!(c0 < env.colCount) || !(c1 >= 0) || !(r0 < env.rowCount) || !(r1 >= 0))
        return false;
    // Clamped while still a double: a rectangle reaching far outside the grid could give a number
    // that does not fit int32_t, and casting that is undefined.
    range.firstCol = c0 < 0 ? 0 : static_cast<int32_t>(c0);
    range.lastCol = c1 >= env.colCount ? env.colCount - 1 : static_cast<int32_t>(c1);
    range.firstRow = r0 < 0 ? 0 : static_cast<int32_t>(r0);
    range.lastRow = r1 >= env.rowCount ? env.rowCount - 1 : static_cast<int32_t>(r1);
    return true;
}

// Trusts the range to be clamped by RangeOf; nothing is checked here. An entry goes into each
// covered cell, so a query that walks several cells can meet it more than once.
void AddToRange(TopoGridEnv& env, const CellRange& range, int32_t entry)
{
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row) {
        QlTopoGrid* cell = env.grid + static_cast<int64_t>(env.colCount) * row + range.firstCol;
        for (int32_t col = range.firstCol; col <= range.lastCol; ++col, ++cell)
            cell->Add(entry);
    }
}

// Whether a and b lie on both sides of 0, each farther than clear.
inline bool Straddle(double a, double b, double clear)
{
    return (a > clear && b < -clear) || (a < -clear && b > clear);
}

// The cell holding p, or null outside the grid.
QlTopoGrid* CellAt(const TopoGridEnv& env, const QlPoint2D& p)
{
    if (!env.grid || env.GetCellCount() <= 0)
        return nullptr;
    const int32_t index = env.GetCellIndex(p.x, p.y);
    return index < 0 ? nullptr : env.grid + index;
}

// The points of a geometry in one run, with a count for each part. One object can be read into
// again and again, and its pointers are good only until the next Read.
struct SpatialData {
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    int total = 0;

    // False when the geometry gives no points or a count is negative.
    bool Read(const QlGeometry& geometry)
    {
        parts = 0;
        total = 0;
        if (!geometry.GetSpatialData(points, counts, parts, 0) || parts <= 0 || !points.GetData() ||
            !counts.GetData())
            return false;
        for (int i = 0; i < parts; ++i) {
            if (counts[i] < 0)
                return false;
            total += counts[i];
        }
        return total > 0;
    }
    // The const is cast away because the grid builders take plain pointers, though they only read
    // through them.
    QlPoint2D* Points() const { return const_cast<QlPoint2D*>(points.GetData()); }
    int* Counts() const { return const_cast<int*>(counts.GetData()); }
};

// Deletes the geometry it holds when the scope ends, so the record loops may leave by continue or
// return without a delete of their own.
struct GeometryHolder {
    QlGeometry* geometry = nullptr;
    ~GeometryHolder() { delete geometry; }
};

}  // namespace

// Lays out square cells so that about n of them lie along the longer side, and allocates none. A
// 100 by 50 rectangle with n = 10 gets cells of about 10, hence 11 columns and 6 rows. The
// geometries, points and boxes stored in the env are left alone; only the cells that refer to them
// go.
unsigned char QlTopoOperators::IniTopoGridEnv(TopoGridEnv& env, QlRect2D& rect, double n)
{
    const double d = m_dInterval;
    QlRect2D bounds(rect.left - d, rect.top + d, rect.right + d, rect.bottom - d);
    const double w = bounds.right - bounds.left, h = bounds.top - bounds.bottom;
    // Cells made for another layout would not fit this one.
    delete[] env.grid;
    delete[] env.auxGrid;
    env.grid = nullptr;
    env.auxGrid = nullptr;
    env.bounds = bounds;
    // These zeros stay on each failing return below, which is what makes MakeCells refuse the grid
    // afterwards.
    env.colCount = 0;
    env.rowCount = 0;
    env.cellSize = 0;
    // The padding gives a single point near the origin some extent, but at a coordinate of 1e7 an
    // interval of 1e-10 is lost in rounding, width and height stay 0, and the layout fails. n is 0
    // when a recordset has no records, which ends here too.
    if (!Finite(bounds) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(n) || n <= 0 || w < 0 ||
        h < 0 || std::max(w, h) <= 0)
        return false;
    double cell = h > w ? h / n : w / n;
    // The extra column and row take in the far edge: a point on it has index floor(w / cell),
    // which would otherwise lie one past the last.
    double cols = std::floor(w / cell) + 1, rows = std::floor(h / cell) + 1;
    if (!(cell > 0) || !(cols * rows <= kCellLimit)) {
        // The cell whose area is the rectangle's divided by kCellLimit. For 1000 by 1000 and n =
        // 1000, cells of 1 would make 1001 * 1001 of them; this gives a size of 2 and 501 * 501 =
        // 251001, which is why the test below allows twice the limit.
        cell = w >= h ? w / std::sqrt(kCellLimit * w / h) : h / std::sqrt(kCellLimit * h / w);
        cols = std::floor(w / cell) + 1;
        rows = std::floor(h / cell) + 1;
        // A thin rectangle would still take far more cells: 250000 along its
        // longer side.
        if (!(cell > 0) || !std::isfinite(cell) || !(cols * rows <= 2 * kCellLimit)) {
            cell = std::max(w, h) / kCellLimit;
            cols = std::floor(w / cell) + 1;
            rows = std::floor(h / cell) + 1;
        }
    }
    if (!(cell > 0) || !std::isfinite(cell))
        return false;
    // The counts are a few hundred thousand at most by now, so the casts to int32_t below cannot
    // overflow.
    env.cellSize = cell;
    env.colCount = static_cast<int32_t>(cols);
    env.rowCount = static_cast<int32_t>(rows);
    return true;
}

// Checks the arrays once for the builders below, which rely on it: the counts must not be
// negative, and their sum must be the number of points behind the pointer.
unsigned char QlTopoOperators::BuildTopoGrid(TopoGridEnv& env, QlPoint2D* points, int* counts, int partCount,
                                             QlTopoGridType type)
{
    if (!points || !counts || partCount < 0) {
        QL_LOG(LogError, 29770);
        return false;
    }
    // Summed in 64 bits so that the comparison with the largest int is reliable; the point builder
    // takes its count as an int.
    int64_t total = 0;
    for (int i = 0; i < partCount; ++i) {
        if (counts[i] < 0) {
            QL_LOG(LogError, 29770);
            return false;
        }
        total += counts[i];
    }
    if (total > std::numeric_limits<int>::max()) {
        QL_LOG(LogError, 29770);
        return false;
    }
    switch (type) {
    // Each part with points gives two entries, its first and its last point. A closed line or a
    // part of one point therefore files the same place twice, and an empty part gives none.
    case GridLineEnds: {
        std::vector<QlPoint2D> ends;
        ends.reserve(2 * static_cast<size_t>(partCount));
        const QlPoint2D* part = points;
        for (int i = 0; i < partCount; ++i) {
            if (counts[i] > 0) {
                ends.push_back(part[0]);
                ends.push_back(part[counts[i] - 1]);
            }
            part += counts[i];
        }
        return BuildTopoGridPoint(env, ends.data(), static_cast<int>(ends.size()));
    }
    case GridPoints:
        return BuildTopoGridPoint(env, points, static_cast<int>(total));
    case GridSegments:
        return BuildTopoGridSegment(env, points, counts, partCount);
    default:
        QL_LOG(LogError, 29918);
        return false;
    }
}

// Appends to env.points, so indexes run on across calls. A point that falls in no cell is still
// stored, which keeps the numbering in step with the input but hides the point from the queries.
unsigned char QlTopoOperators::BuildTopoGridPoint(TopoGridEnv& env, QlPoint2D* points, int count)
{
    if (!MakeCells(env, false, 11024))
        return false;
    for (int i = 0; i < count; ++i) {
        const int k = env.points.Add(points[i]);
        if (QlTopoGrid* cell = CellAt(env, points[i]))
            cell->Add(k);
    }
    return true;
}

// Stores each part's vertices in a row, so that entry k in a cell means the segment from
// env.points[k] to env.points[k + 1], and adds the part's first and last index to partIndexes.
// With an empty store, (0,0) (1,0) (2,0) (2,1) becomes (0,0) (2,0) (2,1): segments 0 and 1, part
// indexes 0 and 2.
unsigned char QlTopoOperators::BuildTopoGridSegment(TopoGridEnv& env, QlPoint2D* points, int* counts, int partCount)
{
    if (!MakeCells(env, false, 11024))
        return false;
    const double left = env.bounds.left, top = env.bounds.top, size = env.cellSize;
    const QlPoint2D* part = points;
    for (int p = 0; p < partCount; part += counts[p], ++p) {
        const int n = counts[p];
        if (n <= 0)
            continue;  // no points: nothing stored
        // A lone point has no segment to file. It is stored with its index given twice, so that
        // partIndexes still holds a pair for each part that has points.
        if (n == 1) {
            const int k = env.points.Add(part[0]);
            env.partIndexes.Add(k);
            env.partIndexes.Add(k);
            continue;
        }
        QlPoint2D end = part[0];
        bool first = true;
        for (int i = 0; i < n - 1; ++i) {
            const QlPoint2D start = part[i];
            end = part[i + 1];
            // A run on one line merges only while it goes on in one
            // direction: a line turning back keeps the tip of its spike.
            while (i + 2 < n && QlRelPointLine::IsOnLine(end, start, part[i + 2]) &&
                   (end.x - start.x) * (part[i + 2].x - end.x) + (end.y - start.y) * (part[i + 2].y - end.y) >= 0) {
                // The start stays and the end moves on, so each further vertex is tested against
                // the whole merged run. Advancing i as well makes the next segment begin where
                // this one ends.
                end = part[i + 2];
                ++i;
            }
            // Taken before the start is added, so it is the index that start is about to get.
            const int k = env.points.GetSize();
            if (first)
                env.partIndexes.Add(k);
            first = false;
            env.points.Add(start);
            if (!Finite(start) || !Finite(end))
                continue;  // stored, registered nowhere
            int32_t r0 = 0, c0 = 0, r1 = 0, c1 = 0;
            const bool in0 = env.GetRowCol(start.x, start.y, r0, c0);
            const bool in1 = env.GetRowCol(end.x, end.y, r1, c1);
            // Both ends in one cell means the whole segment is in it, since a cell is convex; this
            // spares short segments the edge tests below.
            if (in0 && in1 && r0 == r1 && c0 == c1) {
                if (r0 >= 0 && r0 < env.rowCount && c0 >= 0 && c0 < env.colCount)
                    env.grid[static_cast<int64_t>(env.colCount) * r0 + c0].Add(k);
                continue;
            }
            CellRange range;
            // The segment's box, with the larger y as its top. When it misses the grid the segment
            // remains in the store, so the part stays complete, but no cell lists it.
            if (!RangeOf(env, QlRect2D(std::min(start.x, end.x), std::max(start.y, end.y), std::max(start.x, end.x),
                                       std::min(start.y, end.y)),
                         range))
                continue;
            // Inside the grid, in one row or one column, the segment crosses
            // the edge between each two neighbouring cells of its range: it
            // touches them all.
            const bool inside = in0 && in1 && r0 >= 0 && r0 < env.rowCount && r1 >= 0 && r1 < env.rowCount &&
                                c0 >= 0 && c0 < env.colCount && c1 >= 0 && c1 < env.colCount;
            if (inside && (range.firstRow == range.lastRow || range.firstCol == range.lastCol)) {
                AddToRange(env, range, k);
                continue;
            }
            // A cell whose corners all lie on one side of the segment's line,
            // farther than any tolerance of the edge test, has no edge it
            // touches.
            const double dx = end.x - start.x, dy = end.y - start.y;
            // The cross product below is a distance times the segment's length, so the tolerance
            // carries the length too, and it grows with the coordinates because their rounding
            // error does. From (0,0) to (3,4) with cells of 1 it is 1e-6 * 9 * 5 = 4.5e-5.
            const double margin = 1e-6 * (1 + std::fabs(start.x) + std::fabs(start.y) + std::fabs(end.x) +
                                          std::fabs(end.y) + size) *
                                  std::hypot(dx, dy);
            // The same tolerance as a plain distance, 9e-6 in that example, for comparing
            // coordinates directly. The floor of 1e-300 avoids 0 / 0 for a segment without length.
            const double clear = margin / std::max(std::hypot(dx, dy), 1e-300);
            // Gives 1 for a corner clearly left of the direction from start to end, -1 for one
            // clearly right of it, and 0 when it is too near the line to tell.
            const auto side = [&](double x, double y) {
                const double cross = dx * (y - start.y) - dy * (x - start.x);
                return cross > margin ? 1 : cross < -margin ? -1 : 0;
            };
            for (int32_t row = range.firstRow; row <= range.lastRow; ++row) {
                // Worked out from the row number rather than by adding up sizes, so errors do not
                // build up and the bottom of one row is exactly the top of the next.
                const double yTop = top - row * size, yBottom = top - (row + 1) * size;
                for (int32_t col = range.firstCol; col <= range.lastCol; ++col) {
                    const double xLeft = left + col * size, xRight = left + (col + 1) * size;
                    const int sTL = side(xLeft, yTop), sTR = side(xRight, yTop), sBR = side(xRight, yBottom),
                              sBL = side(xLeft, yBottom);
                    if (sTL != 0 && sTR == sTL && sBR == sTL && sBL == sTL)
                        continue;
                    // A plain crossing of an edge: the ends of each on both sides
                    // of the other's line, clear of the tolerance.
                    if ((sTL * sTR < 0 && Straddle(start.y - yTop, end.y - yTop, clear)) ||
                        (sTR * sBR < 0 && Straddle(start.x - xRight, end.x - xRight, clear)) ||
                        (sBR * sBL < 0 && Straddle(start.y - yBottom, end.y - yBottom, clear)) ||
                        (sBL * sTL < 0 && Straddle(start.x - xLeft, end.x - xLeft, clear))) {
                        env.grid[static_cast<int64_t>(env.colCount) * row + col].Add(k);
                        continue;
                    }
                    // What is left are the doubtful cells, such as those with a corner almost on
                    // the segment or an end of the segment almost on an edge. They get the slower
                    // touch test against each side of the closed ring.
                    const QlPoint2D ring[5] = {{xLeft, yTop}, {xRight, yTop}, {xRight, yBottom}, {xLeft, yBottom},
                                               {xLeft, yTop}};
                    for (int e = 0; e < 4; ++e) {
                        if (QlRelLines::IsTouch(start, end, ring[e], ring[e + 1])) {
                            env.grid[static_cast<int64_t>(env.colCount) * row + col].Add(k);
                            break;
                        }
                    }
                }
            }
        }
        // The part's last vertex closes its run of points. No cell lists this index, as no segment
        // starts there; a reader that steps from k to k + 1 relies on it being stored.
        env.partIndexes.Add(env.points.GetSize());
        env.points.Add(end);
    }
    return true;
}

// Lays the grid out anew from the recordset's bounds and files its records. The side is cut into
// sqrt(8 * records) cells: 200 records give 40, about 1600 cells or 8 a record when the bounds are
// square. A recordset without records returns false.
unsigned char QlTopoOperators::BuildTopoGrid(QlRecordset* rs, TopoGridEnv& env, QlTopoGridType type)
{
    if (!rs) {
        QL_LOG(LogError, 29770);
        return false;
    }
    // The range test relies on GridLineEnds being the first and GridBounds the last value of the
    // enumeration.
    if (type < GridLineEnds || type > GridBounds) {
        QL_LOG(LogError, 29918);
        return false;
    }
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    if (!rs->ComputeBounds(bounds, minZ, maxZ) ||
        !IniTopoGridEnv(env, bounds, std::sqrt(8.0 * std::max(rs->GetRecordCount(), 0))))
        return false;
    if (type == GridBounds)
        return BuildTopoGridBounds(rs, env);
    // Made before the loop so that the env has cells even when no record yields a usable geometry;
    // the calls in the loop then reuse them.
    if (!MakeCells(env, false, 11024))
        return false;
    GeometryHolder holder;
    SpatialData data;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(holder.geometry) || !holder.geometry)
            continue;
        if (!data.Read(*holder.geometry)) {
            QL_LOG(LogInfo, 18000);
            continue;
        }
        // One bad coordinate leaves out the whole geometry, whereas the builders called with plain
        // arrays store such points.
        if (!AllFinite(data.Points(), data.total))
            continue;
        // The result is not looked at: a geometry that cannot be filed does not stop the others.
        BuildTopoGrid(env, data.Points(), data.Counts(), data.parts, type);
    }
    return true;
}

namespace {

struct BoundsEntry {
    CellRange range;
    int32_t index;
    double area;
};

// Deletes what the env owns. Cells that list these geometries by index are stale afterwards and
// must be made anew.
void ClearGeometries(TopoGridEnv& env)
{
    for (int i = 0; i < env.geometries.GetSize(); ++i)
        delete env.geometries[i];
    env.geometries.RemoveAll();
}

}  // namespace

namespace {

// The geometries of the records in env.geometries, each with the id the
// grid takes ("VnUserID" with useUserID) and its bounds in boxes (those with
// bounds that are not finite are deleted); whether every record had a
// geometry.
bool ReadBoundsGeometries(QlRecordset* rs, TopoGridEnv& env, std::vector<QlRect2D>& boxes)
{
    ClearGeometries(env);
    const int hint = std::max(rs->GetRecordCount(), 0);
    boxes.reserve(static_cast<size_t>(hint));
    env.geometries.SetCapacity(hint);
    bool all = true;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlGeometry* geometry = nullptr;
        if (!rs->GetGeometry(geometry) || !geometry) {
            all = false;
            continue;
        }
        const QlRect2D box = geometry->GetBounds();
        if (!Finite(box)) {
            delete geometry;
            all = false;
            continue;
        }
        int id = rs->GetID();
        if (env.useUserID) {
            QlVariant value;
            // A record whose field cannot be read keeps the recordset's own id.
            if (rs->GetFieldValue(QlString("VnUserID"), value))
                id = value.ToInt();
        }
        // Set on the geometry itself because PolygonIntersect later reports GetID of the one it
        // finds.
        geometry->SetID(id);
        env.geometries.Add(geometry);
        boxes.push_back(box);
    }
    return all;
}

// Files the geometries read (boxes[i] the bounds of env.geometries[i]) in
// the cells they cover, the smallest first.
void IndexBoundsGeometries(TopoGridEnv& env, const std::vector<QlRect2D>& boxes)
{
    std::vector<BoundsEntry> entries;
    entries.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        BoundsEntry entry;
        if (!RangeOf(env, boxes[i], entry.range))
            continue;
        // The index is the position in env.geometries, not in the sorted order, so sorting leaves
        // the store untouched.
        entry.index = static_cast<int32_t>(i);
        entry.area = boxes[i].Width() * boxes[i].Height();
        entries.push_back(entry);
    }
    // Boxes of equal area stay in the order they were read, which keeps the answers of
    // PolygonIntersect repeatable, as it takes the first match in a cell.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const BoundsEntry& a, const BoundsEntry& b) { return a.area < b.area; });
    for (const BoundsEntry& entry : entries)
        AddToRange(env, entry.range, entry.index);
}

}  // namespace

// Needs a grid already laid out and replaces its cells, since old entries would point into the
// geometries deleted here. Records without a usable geometry are simply passed over, unlike in
// BuildWorkspaceBoundsGrid.
unsigned char QlTopoOperators::BuildTopoGridBounds(QlRecordset* rs, TopoGridEnv& env)
{
    if (!rs) {
        QL_LOG(LogError, 29770);
        return false;
    }
    if (!MakeCells(env, true, 11023))
        return false;
    std::vector<QlRect2D> boxes;
    try {
        ReadBoundsGeometries(rs, env, boxes);
        IndexBoundsGeometries(env, boxes);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11023);
        return false;
    }
    return true;
}

// Gives the kind of grid BuildTopoGrid makes for GridBounds, but reads the geometries first and
// joins their boxes instead of asking the recordset for its bounds. This order works because
// IniTopoGridEnv does not touch env.geometries.
unsigned char QlTopoOperators::BuildWorkspaceBoundsGrid(QlRecordset* rs, TopoGridEnv& env)
{
    if (!rs) {
        QL_LOG(LogError, 29770);
        return false;
    }
    // The grid's bounds are those the workspace stores with its records:
    // the bounds of their geometries, read in the same walk.
    std::vector<QlRect2D> boxes;
    try {
        // With a geometry missing or its box not finite, the joined boxes may not match the
        // recordset's bounds, so the work is dropped and done again the ordinary way.
        if (!ReadBoundsGeometries(rs, env, boxes)) {
            ClearGeometries(env);
            return BuildTopoGrid(rs, env, GridBounds);
        }
        QlRect2D bounds;
        for (const QlRect2D& box : boxes)
            bounds.Union(box);
        if (boxes.empty() || !IniTopoGridEnv(env, bounds, std::sqrt(8.0 * std::max(rs->GetRecordCount(), 0))) ||
            !MakeCells(env, true, 11023))
            return false;
        IndexBoundsGeometries(env, boxes);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11023);
        return false;
    }
    return true;
}

// Takes over the geometries of kept and leaves that array empty once the loop is through, even
// when false is returned because none was usable. Ids are used as they stand on the geometries;
// useUserID plays no part here.
unsigned char QlTopoOperators::BuildKeptBoundsGrid(QlArray<QlGeometry*>& kept, TopoGridEnv& env)
{
    std::vector<QlRect2D> boxes;
    try {
        ClearGeometries(env);
        const int count = kept.GetSize();
        boxes.reserve(size_t(count));
        env.geometries.SetCapacity(count);
        QlRect2D bounds;
        for (int i = 0; i < count; ++i) {
            QlGeometry* geometry = kept[i];
            // The slot is cleared before the geometry is passed on or deleted, so the two arrays
            // never both own it, and an exception leaves the rest with kept.
            kept[i] = nullptr;
            if (!geometry)
                continue;
            const QlRect2D box = geometry->GetBounds();
            if (!Finite(box)) {
                delete geometry;
                continue;
            }
            env.geometries.Add(geometry);
            boxes.push_back(box);
            bounds.Union(box);
        }
        kept.RemoveAll();
        // About one cell a region (a cell is a buffer of its own): every
        // cell lists its regions in the one order of the grid, smallest
        // first, so the first that holds a point does not depend on the size.
        if (boxes.empty() || !IniTopoGridEnv(env, bounds, std::sqrt(double(count))) || !MakeCells(env, true, 11023))
            return false;
        IndexBoundsGeometries(env, boxes);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11023);
        return false;
    }
    return true;
}

// Files the bounds alone, for IsRectIntersect, and keeps no geometry. The grid must have been laid
// out before; its cells are replaced because they would refer to the boxes removed below.
unsigned char QlTopoOperators::BuildGridBounds(QlRecordset* rs, TopoGridEnv& env)
{
    if (!rs) {
        QL_LOG(LogError, 18001);
        return false;
    }
    if (!MakeCells(env, true, 18001))
        return false;
    env.objectBounds.RemoveAll();
    GeometryHolder holder;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(holder.geometry) || !holder.geometry)
            continue;
        const QlRect2D box = holder.geometry->GetBounds();
        CellRange range;
        if (!RangeOf(env, box, range))
            continue;
        // Add returns the new box's position, which becomes the entry in the cells. Boxes outside
        // the grid were passed over above and take no position.
        AddToRange(env, range, env.objectBounds.Add(box));
    }
    return true;
}

// ---- Queries ------------------------------------------------------------------------

unsigned char QlTopoOperators::GetPointIDs(TopoGridEnv& env, QlRecordset* points, QlArray<int>& ids,
                                           unsigned char coincident)
{
    if (!points) {
        QL_LOG(LogError, 30041);
        return false;
    }
    const int stored = env.points.GetSize();
    QlPoint2D* store = env.points.GetData();
    double tolerance = m_dInterval;
    GeometryHolder holder;
    for (points->MoveFirst(); !points->IsEOF(); points->MoveNext()) {
        if (!points->GetGeometry(holder.geometry) || !holder.geometry)
            continue;
        const QlGeoPoint* geoPoint = dynamic_cast<const QlGeoPoint*>(holder.geometry);
        if (!geoPoint)
            continue;
        QlPoint2D p = geoPoint->GetPoint();
        const QlTopoGrid* cell = Finite(p) ? CellAt(env, p) : nullptr;
        // A point outside the grid or in an empty cell is reported in neither mode, so asking for
        // the points that do not coincide does not list these.
        if (!cell || cell->count <= 0)
            continue;
        const int id = points->GetID();
        bool equal = false;
        for (int32_t i = 0; i < cell->count && !equal; ++i) {
            const int32_t e = cell->indexes[i];
            if (e < 0 || e >= stored)
                continue;
            // In a grid of segments, entry e is the segment's start and e + 1 its end, so both
            // vertices are compared. The bound on e + 1 protects the last stored point.
            equal = QlTopoGlobalFunctions::EQ(p, store[e], tolerance) ||
                    (e + 1 < stored && QlTopoGlobalFunctions::EQ(p, store[e + 1], tolerance));
        }
        // The cast turns any nonzero flag into true; compared as a number, a flag of 2 would match
        // neither outcome.
        if (equal == static_cast<bool>(coincident))
            ids.Add(id);
    }
    return true;
}

unsigned char QlTopoOperators::GetBoundPointIDs(TopoGridEnv& env, QlArray<QlPoint2D>& points,
                                                QlArray<int>& pointIds, QlArray<int>& result, unsigned char)
{
    // The two arrays run in parallel; what one has beyond the other is ignored.
    const int n = std::min(points.GetSize(), pointIds.GetSize());
    const int stored = env.geometries.GetSize();
    // Each geometry's rings and raster, made at its first test.
    struct Tested {
        bool made = false, read = false;
        SpatialData data;
        QlRect2D bounds;
        std::unique_ptr<QlTopoRegionRaster> raster;
    };
    std::vector<Tested> tested(size_t(std::max(stored, 0)));
    const double tolerance = m_dInterval;
    for (int i = 0; i < n; ++i) {
        const QlPoint2D p = points[i];
        const QlTopoGrid* cell = Finite(p) ? CellAt(env, p) : nullptr;
        if (!cell)
            continue;
        // Runs from the largest box to the smallest. The order does not change the result, as the
        // point's id is added once, at the first geometry that holds it.
        for (int32_t j = cell->count - 1; j >= 0; --j) {
            const int32_t e = cell->indexes[j];
            QlGeometry* geometry = e >= 0 && e < stored ? env.geometries[e] : nullptr;
            if (!geometry)
                continue;
            Tested& t = tested[size_t(e)];
            if (!t.made) {
                // Set before reading, so a geometry that cannot be read is tried only once; the
                // read flag then makes each later point skip it.
                t.made = true;
                t.read = t.data.Read(*geometry);
                t.bounds = geometry->GetBounds();
                if (t.read) {
                    // The raster only saves time. When it cannot be allocated or built the pointer
                    // is empty, and points go to the exact test instead.
                    t.raster.reset(new (std::nothrow) QlTopoRegionRaster);
                    if (t.raster && !t.raster->Build(t.data.Points(), t.data.Counts(), t.data.parts, t.bounds,
                                                     std::fabs(tolerance)))
                        t.raster.reset();
                }
            }
            if (!t.read) {
                QL_LOG(LogInfo, 18000);
                continue;
            }
            const auto test = [&t, tolerance](const QlPoint2D& q) {
                return QlRelPointRegion::IsWithin(q, t.data.Points(), t.data.Counts(), t.data.parts, t.bounds,
                                                  tolerance) != 0;
            };
            // Only points inside the bounds are put to the raster. One just outside can still
            // count as within by the tolerance, so it gets the exact test.
            if (t.raster && t.bounds.PtInRect(p) ? t.raster->Holds(p, test) : test(p)) {
                result.Add(pointIds[i]);
                break;
            }
        }
    }
    return true;
}

// Whether a box filed by BuildGridBounds meets the rectangle; false also when the grid has no
// cells or the rectangle lies off it.
unsigned char QlTopoOperators::IsRectIntersect(const QlRect2D& rect, TopoGridEnv& env)
{
    CellRange range;
    if (!RangeOf(env, rect, range))
        return false;
    const QlRect2D* boxes = env.objectBounds.GetData();
    const int32_t stored = env.objectBounds.GetSize();
    for (int32_t row = range.firstRow; row <= range.lastRow; ++row) {
        const QlTopoGrid* cell = env.grid + static_cast<int64_t>(env.colCount) * row + range.firstCol;
        for (int32_t col = range.firstCol; col <= range.lastCol; ++col, ++cell) {
            for (int32_t i = 0; i < cell->count; ++i) {
                const int32_t e = cell->indexes[i];
                // Sharing a cell only makes a box a candidate, since both may lie in different
                // corners of it; the boxes themselves decide.
                if (e >= 0 && e < stored && boxes[e].IsIntersect(rect))
                    return true;
            }
        }
    }
    return false;
}

namespace {

// PtInRegion(p, 0) of the region. A small region is scanned, as its first
// test would be: filing its edges would cost more than the few tests it
// gets.
bool RegionHolds(const QlGeoRegion& region, const QlPoint2D& p)
{
    constexpr int kScannedPoints = 64;
    if (region.GetPointCount() > kScannedPoints)
        return region.PtInRegion(p, 0) != 0;
    // The cheap checks come first. As the box test is done here, the scan below is given no
    // bounds.
    if (!region.IsValid() || !region.GetBounds().PtInRect(p))
        return false;
    return QlRelPointRegion::IsWithin(p, region.GetPoints(0), region.GetPolyCounts(), region.GetSubCount(), nullptr,
                                      0) != 0;
}

}  // namespace

// For each region, looks up the grid's region that holds its inner point and notes that one's id.
// ids must have as many entries as regions. An entry is written only on a match, so without one it
// keeps its former value, and true is returned all the same.
unsigned char QlTopoOperators::PolygonIntersect(const TopoGridEnv& env, QlArray<QlGeoRegion*>& regions,
                                                TOverlayID* ids, unsigned char all, unsigned char intoSecond,
                                                std::vector<QlPoint2D>* innerPoints)
{
    if (!ids || regions.GetSize() == 0)
        return false;
    // NaN marks a point not worked out yet. A caller that passes the same vector with the same
    // regions again is spared GetInnerPoint; a vector of another length is started afresh.
    if (innerPoints && innerPoints->size() != size_t(regions.GetSize()))
        innerPoints->assign(size_t(regions.GetSize()), QlPoint2D(NAN, NAN));
    const int stored = env.geometries.GetSize();
    for (int k = 0; k < regions.GetSize(); ++k) {
        const QlGeoRegion* region = regions[k];
        if ((!all && ids[k].firstID < 0) || !region)
            continue;
        QlPoint2D p;
        if (innerPoints && Finite((*innerPoints)[size_t(k)])) {
            p = (*innerPoints)[size_t(k)];
        } else {
            p = region->GetInnerPoint();
            if (innerPoints)
                (*innerPoints)[size_t(k)] = p;
        }
        if (!Finite(p) || !env.bounds.PtInRect(p))
            continue;
        const QlTopoGrid* cell = CellAt(env, p);
        if (!cell)
            continue;
        // BuildTopoGridBounds and its kin file the smallest box first, so of nested regions
        // holding the point, the one with the smallest bounds wins.
        for (int32_t i = 0; i < cell->count; ++i) {
            const int32_t e = cell->indexes[i];
            // Only a region answers the region type.
            const QlGeometry* held = e >= 0 && e < stored ? env.geometries[e] : nullptr;
            const QlGeoRegion* candidate = held && held->GetType() == QlGeometry::GeoRegion
                                               ? static_cast<const QlGeoRegion*>(held)
                                               : nullptr;
            if (candidate && RegionHolds(*candidate, p)) {
                (intoSecond ? ids[k].firstID : ids[k].secondID) = candidate->GetID();
                break;
            }
        }
    }
    return true;
}

// Makes a temporary data source with two region datasets, both open on success. On failure nothing
// is released here: dataSource may be set, and source too when only the second dataset failed, so
// the caller has to deal with them.
unsigned char QlTopoOperators::IniDataset(QlDataSource*& dataSource, QlDatasetVector*& source,
                                          QlDatasetVector*& target)
{
    // Cleared first, so that after a failure a null pointer tells which dataset was not made.
    source = nullptr;
    target = nullptr;
    dataSource = QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb);
    if (!dataSource || !dataSource->Create()) {
        QL_LOG(LogError, 29569);
        return false;
    }
    const char* names[2] = {"RegionSrc", "RegionTag"};
    QlDatasetVector** made[2] = {&source, &target};
    for (int i = 0; i < 2; ++i) {
        QlDatasetVectorInfo info;
        info.m_strName = names[i];
        info.m_nType = QlDataset::Region;
        QlDatasetVector* dataset = dataSource->CreateDatasetVector(info);
        if (dataset && !dataset->IsOpen() && !dataset->Open())
            dataset = nullptr;
        if (!dataset) {
            QL_LOG(LogError, 29569);
            return false;
        }
        *made[i] = dataset;
    }
    return true;
}

unsigned char QlTopoOperators::GetLineIDs(TopoGridEnv&, QlRecordset*, QlArray<int>&, QlTopoGridType)
{
    return false;
}

}  // namespace Qel

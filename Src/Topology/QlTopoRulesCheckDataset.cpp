// The rule checker's dataset-level point and line checks: points not
// covered by other points, regions holding no point, lines covered by the
// segments of other lines, coincident segments and shared inner vertices.
// Each lays a uniform grid over its extent and compares within one cell.
#include "QlTopoRulesCheck.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoCellGrid.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoRulesCheckDataset.h"

namespace Qel {

namespace {

// The cells of a line check: the entry list of segment points, a first
// point equal to the last entry shared with it.
class EntryList {
public:
    // m_tolerance is the distance EQ is given when deciding whether a new first point is the last
    // entry again; reserving room for 8192 points only spares early regrowth and sets no upper
    // limit.
    explicit EntryList(double tolerance) : m_tolerance(tolerance) { m_points.reserve(8192); }
    // The entry of p0, with p1 entered after it.
    int32_t EnterSegment(const QlPoint2D& p0, const QlPoint2D& p1)
    {
        QlPoint2D first = p0;
        int32_t entry;
        // The empty test must come first, since back() on an empty vector is undefined. Only the
        // last entry is compared, so a line A, B, C entered in order stores three points and gives
        // entries 0 and 1, while a break in the run stores the first point anew. A shared point
        // keeps the coordinates entered earlier.
        if (!m_points.empty() && QlTopoGlobalFunctions::EQ(m_points.back(), first, m_tolerance)) {
            entry = int32_t(m_points.size()) - 1;
        } else {
            entry = int32_t(m_points.size());
            m_points.push_back(p0);
        }
        // Both branches leave the first point as the last element, so p1 lands at entry + 1. The
        // checks rely on this when they read the two ends of a segment from one stored index.
        m_points.push_back(p1);
        return entry;
    }
    // Appends without looking for an equal last entry, so the index stands for this one point and
    // entry + 1 has no meaning for it.
    int32_t EnterPoint(const QlPoint2D& p)
    {
        m_points.push_back(p);
        return int32_t(m_points.size()) - 1;
    }
    // The index is not range-checked, and the reference lasts only until the next Enter call,
    // which may move the storage. The checks take references only once all entering is done.
    QlPoint2D& operator[](int32_t entry) { return m_points[size_t(entry)]; }

private:
    std::vector<QlPoint2D> m_points;
    double m_tolerance;
};

// A segment is filed in the cell of its midpoint. The sum does not depend on the order of a and b,
// so a segment and its reverse get the same midpoint and the same cell.
QlPoint2D Midpoint(const QlPoint2D& a, const QlPoint2D& b) { return QlPoint2D((a.x + b.x) * 0.5, (a.y + b.y) * 0.5); }

// The pairs of records within each cell, a filed before b, that the mode
// keeps: different ids (flag false) or equal ids (flag true); report
// answers whether the pair is a finding.
template <typename Finding>
void ReportPairs(QlTopoGridUnit* cells, int cellCount, unsigned char flag, QlArray<int>& ids, Finding finding)
{
    // Starting b after a visits each pair in a cell once and pairs no record with itself: four
    // records give six comparisons. Cost grows with the square of a cell's count, which is why the
    // callers size their grids by the number of records.
    for (int c = 0; c < cellCount; ++c) {
        const QlTopoGridUnit& cell = cells[c];
        for (int a = 0; a + 1 < cell.count; ++a) {
            for (int b = a + 1; b < cell.count; ++b) {
                const TGridSegment& A = cell.segments[a];
                const TGridSegment& B = cell.segments[b];
                if ((A.object == B.object) != bool(flag))
                    continue;
                if (!finding(A, B))
                    continue;
                // Ids are added per finding, with no test for earlier ones. Three matching records
                // of ids 1, 2 and 3 with flag false add 1, 2, 1, 3, 2, 3; with flag true a pair
                // adds its common id once.
                ids.Add(A.object);
                if (!flag)
                    ids.Add(B.object);
            }
        }
    }
}

bool IsLineDataset(QlDatasetVector* dataset) { return dataset && dataset->GetType() == QlDataset::Line; }

}  // namespace

// The ids handed back are positions in points, not record ids. A true result means that the check
// ran, whatever it found.
unsigned char QlTopoRulesCheck::PointCoverPoint(QlArray<QlPoint2D>& points, QlArray<QlPoint2D>& others,
                                                QlRect2D& rect, QlArray<int>& ids)
{
    // This grows the caller's own rectangle. With a positive m_dInterval it also brings points on
    // the far edges into the grid: at x equal to an ungrown right edge the column would be n, one
    // past the last.
    rect.Inflate(m_dInterval);
    // The larger of the two counts sets the cell size: 100 points give floor(sqrt(4 * 100)) + 1 =
    // 21 cells a side, 441 in all.
    const QlTopoDatasetGrid grid(rect, std::max(points.GetSize(), others.GetSize()), 4.0);
    std::unique_ptr<QlTopoGrid[]> cells(new (std::nothrow) QlTopoGrid[size_t(grid.CellCount())]);
    if (!cells)
        return false;
    int cell;
    // A point of others outside the rectangle is filed nowhere and so can cover nothing.
    for (int i = 0; i < others.GetSize(); ++i)
        if (grid.Cell(others[i], cell))
            cells[size_t(cell)].Add(i);
    std::vector<int> uncovered;
    // Comparing squares avoids a square root for each pair. The test is strict: with an interval
    // of 5, a point offset by (3, 4) gives 25 < 25 and does not cover.
    const double limit = m_dInterval * m_dInterval;
    for (int i = 0; i < points.GetSize(); ++i) {
        const QlPoint2D& p = points[i];
        bool covered = false;
        if (grid.Cell(p, cell)) {
            const QlTopoGrid& list = cells[size_t(cell)];
            for (int e = 0; e < list.count && !covered; ++e) {
                const QlPoint2D& q = others[list.indexes[e]];
                const double dx = p.x - q.x, dy = p.y - q.y;
                covered = dx * dx + dy * dy < limit;
            }
        }
        // A point that fell in no cell was never compared and is reported here too.
        if (!covered)
            uncovered.push_back(i);
    }
    // Replaces whatever ids held before, where the dataset checks below add to it; with every
    // point covered it becomes empty.
    ids.SetSize(int(uncovered.size()));
    for (size_t i = 0; i < uncovered.size(); ++i)
        ids[int(i)] = uncovered[i];
    return true;
}

// Drops the list of findings, so the caller learns only whether the check could run. The short
// forms of the line checks below do the same.
unsigned char QlTopoRulesCheck::ContainPiont(QlDatasetVector* regions, QlDatasetVector* points)
{
    QlArray<int> ids;
    return ContainPiont(regions, points, ids);
}

unsigned char QlTopoRulesCheck::ContainPiont(QlDatasetVector* regions, QlDatasetVector* points, QlArray<int>& ids)
{
    if (!regions || !points || regions->GetType() != QlDataset::Region || points->GetType() != QlDataset::Point)
        return false;
    QlTopoOpenDataset(*regions);
    QlTopoOpenDataset(*points);
    QlRect2D extent;
    if (!extent.IntersectRect(points->GetBounds(), regions->GetBounds()))
        return true;

    QlTopoRecordsHolder pointRecords(*points, QlQueryDef());
    if (!pointRecords.get())
        return false;
    extent.Inflate(m_dInterval);
    const QlTopoDatasetGrid grid(extent, std::max(pointRecords->GetRecordCount(), 0), 4.0);
    std::unique_ptr<QlTopoGrid[]> cells(new (std::nothrow) QlTopoGrid[size_t(grid.CellCount())]);
    if (!cells)
        return false;
    // One holder serves both walks. The geometry belongs to it and may change at the next Read, so
    // what must outlast a record is copied out, as the points are into filed.
    QlTopoGeometryHolder geometry;
    std::vector<QlPoint2D> filed;
    int cell;
    for (pointRecords->MoveFirst(); !pointRecords->IsEOF(); pointRecords->MoveNext()) {
        const QlGeoPoint* point = dynamic_cast<const QlGeoPoint*>(geometry.Read(*pointRecords));
        if (point && grid.Cell(point->GetPoint(), cell)) {
            // The index is taken before the push, so it names the slot the point is about to fill.
            // Points outside the grid take no slot: if the third of four is outside, the fourth
            // gets index 2.
            cells[size_t(cell)].Add(int32_t(filed.size()));
            filed.push_back(point->GetPoint());
        }
    }
    // The points now live in filed, so the recordset can go before the regions are queried.
    // Release also clears the pointer, which keeps the destructor from releasing it again.
    pointRecords.Release();

    QlTopoRecordsHolder regionRecords(*regions, QlQueryDef());
    if (!regionRecords.get())
        return false;
    for (regionRecords->MoveFirst(); !regionRecords->IsEOF(); regionRecords->MoveNext()) {
        const QlGeoRegion* region = dynamic_cast<const QlGeoRegion*>(geometry.Read(*regionRecords));
        int r0, r1, c0, c1;
        if (!region || !grid.Window(region->GetBounds(), r0, r1, c0, c1))
            continue;
        // The flag stands in all three loop conditions, so the first point found inside ends the
        // whole search of the region.
        bool holds = false;
        for (int r = r0; r <= r1 && !holds; ++r)
            for (int c = c0; c <= c1 && !holds; ++c) {
                // Same row-major order as the index that Cell computes; the two must stay in step
                // or points would be looked up in the wrong cell.
                const QlTopoGrid& list = cells[size_t(r) * size_t(grid.Side()) + size_t(c)];
                for (int e = 0; e < list.count && !holds; ++e)
                    holds = region->PtInRegion(filed[size_t(list.indexes[e])], false);
            }
        if (!holds)
            ids.Add(regionRecords->GetID());
    }
    return true;
}

unsigned char QlTopoRulesCheck::LineBeCoverByLine(QlDatasetVector* lines, QlDatasetVector* others, unsigned char flag)
{
    QlArray<int> ids;
    return LineBeCoverByLine(lines, others, flag, ids);
}

// The covering segments are filed first, then each tested line looks up its own segments. The grid
// spans the bounds of lines alone, so a covering segment whose midpoint lies outside them is not
// filed.
unsigned char QlTopoRulesCheck::LineBeCoverByLine(QlDatasetVector* lines, QlDatasetVector* others, unsigned char flag,
                                                  QlArray<int>& ids)
{
    if (!IsLineDataset(lines) || !IsLineDataset(others))
        return false;
    QlTopoOpenDataset(*lines);
    QlTopoOpenDataset(*others);
    QlRect2D extent = lines->GetBounds();
    QlTopoRecordsHolder tested(*lines, QlQueryDef());
    QlTopoRecordsHolder covering(*others, QlQueryDef());
    if (!tested.get() || !covering.get())
        return false;
    extent.Inflate(m_dInterval);
    // Sized by records, not by segments: 50 lines give floor(sqrt(8 * 50)) + 1 = 21 cells a side,
    // however many points they have.
    const QlTopoDatasetGrid grid(extent, std::max({tested->GetRecordCount(), covering->GetRecordCount(), 0}), 8.0);
    std::unique_ptr<QlTopoGrid[]> cells(new (std::nothrow) QlTopoGrid[size_t(grid.CellCount())]);
    if (!cells)
        return false;
    EntryList entries(m_dInterval);
    QlTopoGeometryHolder geometry;
    int cell;
    for (covering->MoveFirst(); !covering->IsEOF(); covering->MoveNext()) {
        const QlGeoLine* line = QlTopoReadableLine(geometry.Read(*covering));
        if (!line)
            continue;
        const QlPoint2D* p = line->GetPoints(0);
        for (int i = 0; i + 1 < line->GetPointCount(); ++i)
            if (grid.Cell(Midpoint(p[i], p[i + 1]), cell))
                cells[size_t(cell)].Add(entries.EnterSegment(p[i], p[i + 1]));
    }
    covering.Release();

    for (tested->MoveFirst(); !tested->IsEOF(); tested->MoveNext()) {
        const QlGeoLine* line = QlTopoReadableLine(geometry.Read(*tested));
        if (!line)
            continue;
        const QlPoint2D* p = line->GetPoints(0);
        const int segments = line->GetPointCount() - 1;
        int covered = 0;
        for (int i = 0; i < segments; ++i) {
            // A skipped segment adds nothing to covered but still counts in segments.
            if (!grid.Cell(Midpoint(p[i], p[i + 1]), cell))
                continue;
            QlPoint2D p0 = p[i], p1 = p[i + 1];
            double& d = m_dInterval;
            const QlTopoGrid& list = cells[size_t(cell)];
            for (int e = 0; e < list.count; ++e) {
                QlPoint2D& e0 = entries[list.indexes[e]];
                QlPoint2D& e1 = entries[list.indexes[e] + 1];
                // Both ends must agree within the interval, in either direction. A segment from 0
                // to 10 is therefore not matched by two segments 0 to 5 and 5 to 10, whose ends
                // differ from its own.
                if ((QlTopoGlobalFunctions::EQ(e0, p0, d) && QlTopoGlobalFunctions::EQ(e1, p1, d)) ||
                    (QlTopoGlobalFunctions::EQ(e0, p1, d) && QlTopoGlobalFunctions::EQ(e1, p0, d)))
                    ++covered;
            }
        }
        // With flag set, a line of three segments is reported unless exactly three matches were
        // counted; with flag clear, a single match is enough to report it.
        if (flag ? covered != segments : covered > 0)
            ids.Add(tested->GetID());
    }
    return true;
}

unsigned char QlTopoRulesCheck::NotOverlap(QlDatasetVector* dataset, unsigned char flag)
{
    QlArray<int> ids;
    return NotOverlap(dataset, flag, ids);
}

// With flag clear the findings are segments that coincide between different lines; with flag set,
// segments that coincide within one line.
unsigned char QlTopoRulesCheck::NotOverlap(QlDatasetVector* dataset, unsigned char flag, QlArray<int>& ids)
{
    if (!IsLineDataset(dataset))
        return false;
    QlTopoOpenDataset(*dataset);
    QlRect2D extent = dataset->GetBounds();
    QlTopoRecordsHolder records(*dataset, QlQueryDef());
    if (!records.get())
        return false;
    extent.Inflate(m_dInterval);
    const QlTopoDatasetGrid grid(extent, std::max(records->GetRecordCount(), 0), 8.0);
    std::unique_ptr<QlTopoGridUnit[]> cells(new (std::nothrow) QlTopoGridUnit[size_t(grid.CellCount())]);
    if (!cells)
        return false;
    EntryList entries(m_dInterval);
    QlTopoGeometryHolder geometry;
    int cell;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        const QlGeoLine* line = QlTopoReadableLine(geometry.Read(*records));
        if (!line)
            continue;
        const int32_t id = records->GetID();
        const QlPoint2D* p = line->GetPoints(0);
        for (int i = 0; i + 1 < line->GetPointCount(); ++i)
            if (grid.Cell(Midpoint(p[i], p[i + 1]), cell))
                cells[size_t(cell)].AddSegment({id, i, entries.EnterSegment(p[i], p[i + 1])});
    }
    // From here the pairs are judged on the ids in the cells and the points in entries alone, so
    // no record is needed any more.
    records.Release();

    double& d = m_dInterval;
    ReportPairs(cells.get(), grid.CellCount(), flag, ids, [&](const TGridSegment& A, const TGridSegment& B) {
        QlPoint2D &a0 = entries[A.point], &a1 = entries[A.point + 1];
        QlPoint2D &b0 = entries[B.point], &b1 = entries[B.point + 1];
        // The second pair of tests catches lines digitised in opposite directions, where the first
        // point of one segment is the last of the other.
        return (QlTopoGlobalFunctions::EQ(a0, b0, d) && QlTopoGlobalFunctions::EQ(a1, b1, d)) ||
               (QlTopoGlobalFunctions::EQ(a0, b1, d) && QlTopoGlobalFunctions::EQ(a1, b0, d));
    });
    return true;
}

unsigned char QlTopoRulesCheck::NotIntersect(QlDatasetVector* dataset, unsigned char flag)
{
    QlArray<int> ids;
    return NotIntersect(dataset, flag, ids);
}

// Compares vertices, not segments: two lines are a finding where an inner vertex of one equals an
// inner vertex of the other within the interval. Flag chooses between different lines and a single
// line as in NotOverlap.
unsigned char QlTopoRulesCheck::NotIntersect(QlDatasetVector* dataset, unsigned char flag, QlArray<int>& ids)
{
    if (!IsLineDataset(dataset))
        return false;
    QlTopoOpenDataset(*dataset);
    QlRect2D extent = dataset->GetBounds();
    QlTopoRecordsHolder records(*dataset, QlQueryDef());
    if (!records.get())
        return false;
    extent.Inflate(m_dInterval);
    const QlTopoDatasetGrid grid(extent, std::max(records->GetRecordCount(), 0), 8.0);
    std::unique_ptr<QlTopoGridUnit[]> cells(new (std::nothrow) QlTopoGridUnit[size_t(grid.CellCount())]);
    if (!cells)
        return false;
    EntryList entries(m_dInterval);
    QlTopoGeometryHolder geometry;
    int cell;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        const QlGeoLine* line = QlTopoReadableLine(geometry.Read(*records));
        if (!line)
            continue;
        const int32_t id = records->GetID();
        const QlPoint2D* p = line->GetPoints(0);
        const int* sizes = line->GetPolyCounts();
        const int count = line->GetPointCount();
        // The offset grows by the size of the part just done before part moves on: parts of 3 and
        // 4 points start at offsets 0 and 3.
        for (int part = 0, offset = 0; part < line->GetSubCount(); offset += sizes[part++]) {
            // Keeps the reads within the point array. Subtracting from count cannot overflow as
            // offset plus size could. A bad size ends this line's walk, but vertices filed from
            // its earlier parts remain.
            if (sizes[part] < 0 || sizes[part] > count - offset)
                break;
            // Leaves out the first and last point of each part, so lines that merely touch at
            // their ends are no finding. A part of four points files points 1 and 2, a part of two
            // files none.
            for (int i = 1; i + 1 < sizes[part]; ++i)
                if (grid.Cell(p[offset + i], cell))
                    cells[size_t(cell)].AddSegment({id, offset + i, entries.EnterPoint(p[offset + i])});
        }
    }
    records.Release();

    double& d = m_dInterval;
    ReportPairs(cells.get(), grid.CellCount(), flag, ids, [&](const TGridSegment& A, const TGridSegment& B) {
        return QlTopoGlobalFunctions::EQ(entries[A.point], entries[B.point], d);
    });
    return true;
}

}  // namespace Qel

// Intersecting all lines of a dataset: the search of one query cell, which
// also splits lines of several parts and drops repeated vertices, and the
// cutting of every line at the points found, self-crossings included, with
// the line's attributes copied into its further pieces.
//
// Unlike line-dataset intersection, segments of one line are tested against
// each other: two neighbouring segments only where the second turns back
// along the first (their shared vertex is no cut), any others always.
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"
#include "QlTopoRecordWrites.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Algorithm/QlRelPointLine.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"

namespace Qel {

// Scale for the table in IntersectAllCells. With 5000, a dataset of fewer than 5000 lines is
// searched as one cell, and 40000 lines (8 units) give 4 by 4 cells. Values below 1 are taken as 1
// there.
int QlTopoBuild::s_queryCellUnit = 5000;

namespace {

// One registered segment: its line, its 1-based number and the store
// position of its first point.
struct IntersectAllSegment {
    int32_t ordinal;
    int32_t number;
    // The segment's second point is the next one in the store, since the kept points of a line are
    // stored together.
    int32_t point;
};

// The values of the fields at indexes of the current record; read[k] false
// where a value could not be read (the field is then not set).
struct IntersectAllValues {
    // Both vectors run parallel to the index array given to Read, so Set must be given that same
    // array.
    std::vector<QlVariant> values;
    std::vector<unsigned char> read;

    void Read(QlRecordset& recordset, QlArray<int>& indexes)
    {
        const int n = indexes.GetSize();
        values.assign(size_t(n), QlVariant());
        read.assign(size_t(n), 0);
        for (int k = 0; k < n; ++k)
            read[size_t(k)] = recordset.GetFieldValue(indexes[k], values[size_t(k)]);
    }
    // Stops at the first value that cannot be written and returns false. The caller passes the
    // check that tells a successful write from its return code. The record must already be open
    // for writing, because Update is left to the caller.
    bool Set(QlRecordset& recordset, QlArray<int>& indexes, bool (*written)(int)) const
    {
        for (size_t k = 0; k < values.size(); ++k)
            if (read[k] && !written(recordset.SetFieldValue(indexes[int(k)], values[k])))
                return false;
        return true;
    }
};

// The points kept of a part: the first, then every one that differs from
// the last kept.
void IntersectAllDistinct(const QlPoint2D* points, int count, std::vector<QlPoint2D>& out)
{
    // The buffer is reused from line to line, so the previous points have to go first.
    out.clear();
    for (int i = 0; i < count; ++i)
        if (out.empty() || !(points[i] == out.back()))
            out.push_back(points[i]);
}

// Whether a part of count points has two that differ.
bool IntersectAllHasSegment(const QlPoint2D* points, int count)
{
    // Comparing with the first point alone is enough: if none differs from it, all are equal. A
    // count of 0 or 1 gives false.
    for (int i = 1; i < count; ++i)
        if (!(points[i] == points[0]))
            return true;
    return false;
}

}  // namespace

// Divides the extent into k by k query cells, row by row from the top. The table runs from the
// largest size down and the first row that fits wins: 150000 lines at a unit of 5000 miss 40 units
// (200000) but reach 20 (100000), so k is 5 and 25 cells result. Below one unit k stays 1.
void QlTopoBuild::IntersectAllCells(const QlRect2D& extent, int count, QlArray<QlRect2D>& cells)
{
    static const struct {
        int units, side;
    } table[] = {{200, 16}, {120, 12}, {80, 8}, {60, 7}, {40, 6}, {20, 5}, {8, 4}, {1, 2}};
    // Held as long long so that units times a large cell unit does not overflow int.
    const long long unit = std::max(s_queryCellUnit, 1);
    int k = 1;
    for (const auto& row : table)
        if (count >= row.units * unit) {
            k = row.side;
            break;
        }
    cells.RemoveAll();
    QlRect2D b = extent;
    b.Normalize();
    const double w = b.Width() / k, h = b.Height() / k;
    // Neighbouring cells share their edges exactly; the last column and row
    // end on the extent itself.
    auto x = [&](int c) { return c == k ? b.right : b.left + c * w; };
    auto y = [&](int r) { return r == k ? b.bottom : b.top - r * h; };
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c)
            cells.Add(QlRect2D(x(c), y(r), x(c + 1), y(r + 1)));
}

// Searches one query cell in two stages: it first cleans each line and registers its segments in a
// fine grid, then tests the segment pairs that share a grid cell. The points go to intersections,
// and each cut line gets the segment number and point index in lineNodes. Returns true when there
// is nothing to search, false when a write or an allocation fails. A line's position in lineIDs is
// its ordinal in lineNodes and vertexCounts, so the three must stay in step.
unsigned char QlTopoBuild::GetIntersectPnt(QlRect2D& cell, QlRecordset*& recordset,
                                           QlArray<QlTopoGridUnitNodesEx>& lineNodes, int& lineCount,
                                           QlArray<int>& fieldIndexes, QlArray<QlPoint2D>& intersections,
                                           QlArray<int>& lineIDs)
{
    if (!recordset)
        return false;
    int count = std::max(recordset->GetRecordCount(), 0);
    if (count < 1)
        return true;
    QlRect2D r = cell;
    r.Normalize();
    const double left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return true;
    QlTopoSegmentGrid grid;
    // Asks for roughly eight grid cells per line: 100 lines give floor(28.28) + 1 = 29, hence 841
    // cells.
    const double g = std::floor(std::sqrt(8.0 * count)) + 1;
    grid.Lay(left, top, right, bottom, g * g);

    // Registration: the cleaned lines' points in one store, their segments
    // in the cells they pass through; vertex counts by ordinal.
    std::vector<QlPoint2D> store, kept;
    std::vector<IntersectAllSegment> segments;
    std::vector<std::pair<int32_t, int32_t>> entries;  // (cell, segment)
    std::vector<int32_t> vertexCounts;
    std::vector<int32_t> cellStart;
    try {
        vertexCounts.assign(size_t(lineNodes.GetSize()), 0);
        std::unique_ptr<QlGeometry> holder;
        QlGeometry* geometry = nullptr;
        QlGeoLine work;
        IntersectAllValues values;
        recordset->MoveFirst();
        // Count grows with each part added below, so the walk goes on to the new records and
        // registers them like the others.
        for (int k = 0; k < count && !recordset->IsEOF(); ++k, recordset->MoveNext()) {
            const bool read = recordset->GetGeometry(geometry) != 0;
            // GetGeometry was handed the old pointer by reference, so the holder lets go of it
            // without deleting it and then takes charge of whatever came back.
            holder.release();
            holder.reset(geometry);
            if (!read)
                continue;
            const int id = recordset->GetID();
            const int ordinal = GetArcIDIndex(id, lineIDs);
            // Lines whose id is not in lineIDs, such as those with a negative id, have no ordinal
            // to record points under and are passed over.
            if (ordinal < 0 || ordinal >= lineNodes.GetSize())
                continue;
            const QlGeoLine* line = QlTopoReadableLine(geometry);
            if (!line)
                continue;
            const QlPoint2D* points = line->GetPoints(0);
            const int* partSizes = line->GetPolyCounts();
            const int parts = line->GetSubCount();
            // The parts with a segment; the record keeps the last. A line
            // without one is left as it is.
            int lastFirst = 0, lastSize = 0, usable = 0;
            for (int p = 0, first = 0; p < parts; first += std::max(partSizes[p], 0), ++p)
                if (IntersectAllHasSegment(points + first, partSizes[p])) {
                    lastFirst = first;
                    lastSize = partSizes[p];
                    ++usable;
                }
            if (usable == 0)
                continue;
            // A line of several parts is written back even if just one part has a segment, so that
            // its record ends up with a single part.
            bool rewrite = parts > 1;
            if (rewrite && usable > 1) {
                // The attributes are read once, before the first AddNew, while the recordset still
                // stands on the source line.
                values.Read(*recordset, fieldIndexes);
                for (int p = 0, first = 0; p < parts; first += std::max(partSizes[p], 0), ++p) {
                    // The part kept by the record itself is recognised by its start offset; parts
                    // without a segment get no record.
                    if (first == lastFirst || !IntersectAllHasSegment(points + first, partSizes[p]))
                        continue;
                    IntersectAllDistinct(points + first, partSizes[p], kept);
                    if (!work.Make(kept.data(), int(kept.size())))
                        continue;
                    if (!Written(recordset->AddNew(&work, false)) || !values.Set(*recordset, fieldIndexes, &Written))
                        return false;
                    const int added = recordset->Update();
                    if (!Written(added))
                        return false;
                    // The walk reaches the new record later; its id must come
                    // after every id known.
                    if (lineIDs.GetSize() > 0 && added <= lineIDs[lineIDs.GetSize() - 1]) {
                        QL_LOG(LogError, 11030);
                        return false;
                    }
                    // The new line takes the next ordinal. Its id is the largest so far, so
                    // lineIDs stays sorted, and lineNodes and vertexCounts grow by one with it.
                    lineIDs.Add(added);
                    lineNodes.Add(QlTopoGridUnitNodesEx());
                    vertexCounts.push_back(0);
                    ++lineCount;
                    ++count;
                }
                // Adding records may have moved the recordset. It has to stand on line k again
                // before the Edit below, which would otherwise overwrite a different record.
                if (!QlTopoReachRecord(*recordset, k, id)) {
                    QL_LOG(LogError, 11030);
                    return false;
                }
            }
            IntersectAllDistinct(points + lastFirst, lastSize, kept);
            // The stored line must have the same vertices as the kept points, because segment
            // numbers count kept vertices and are later applied to the line as read back from the
            // dataset. It also means that another query cell reading this line numbers its
            // segments the same way.
            rewrite = rewrite || int(kept.size()) < line->GetPointCount();
            if (rewrite) {
                if (!work.Make(kept.data(), int(kept.size())) || !Written(recordset->Edit()) ||
                    !Written(recordset->SetGeometry(work)) || !Written(recordset->Update()))
                    return false;
            }
            const int m = int(kept.size());
            vertexCounts[size_t(ordinal)] = m;
            if (m < 2)
                continue;
            // For a line of three kept points starting at store position 10, segment 1 gets point
            // 10 and segment 2 gets point 11.
            const int32_t base = int32_t(store.size());
            store.insert(store.end(), kept.begin(), kept.end());
            for (int s = 1; s < m; ++s) {
                const int32_t segment = int32_t(segments.size());
                bool any = false;
                QlTopoForEachCellOf(grid, right, bottom, kept[size_t(s - 1)], kept[size_t(s)], [&](int c) {
                    entries.emplace_back(c, segment);
                    any = true;
                });
                // A segment outside the grid is not stored. No entry refers to its index then, and
                // the next segment takes that index over.
                if (any)
                    segments.push_back({ordinal, s, base + s - 1});
            }
        }

        // The cells as runs of one array, in registration order.
        const size_t cells = size_t(grid.cols) * size_t(grid.rows);
        // Counts go one place to the right so that the running sum turns them into start
        // positions: cells with 2, 0 and 3 entries give 0, 2, 2, 5, and the entries of cell c lie
        // from cellStart[c] up to, but not including, cellStart[c + 1].
        cellStart.assign(cells + 1, 0);
        for (const auto& e : entries)
            ++cellStart[size_t(e.first) + 1];
        for (size_t c = 0; c < cells; ++c)
            cellStart[c + 1] += cellStart[c];
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }

    std::vector<int32_t> cellSegments;
    // A cut before it is handed to the caller: point is an index into found, not yet into
    // intersections.
    struct Found {
        int32_t ordinal, number, point;
    };
    std::vector<QlPoint2D> found;
    std::vector<Found> records;
    try {
        cellSegments.resize(entries.size());
        {
            // Next free place of each cell. It is a copy because cellStart is still needed for the
            // pair search.
            std::vector<int32_t> fill(cellStart.begin(), cellStart.end() - 1);
            for (const auto& e : entries)
                cellSegments[size_t(fill[size_t(e.first)]++)] = e.second;
        }
        // Swapping with an empty vector gives the memory back, which clear would not do.
        std::vector<std::pair<int32_t, int32_t>>().swap(entries);

        // The last point recorded on each line in the cell, so that a point
        // met again by the next pair of the cell (many lines through one
        // point) is not recorded again; a point on a cell edge is recorded
        // once for each cell.
        const size_t lines = vertexCounts.size();
        std::vector<int32_t> lastNumber(lines, 0), lastPoint(lines, -1), lastCell(lines, -1);
        int cellNow = -1;
        double tolerance = interval;
        // Whether o is the first or last vertex of the whole line, within the tolerance. In a line
        // of 4 vertices this can hold at the first point of segment 1 and the second point of
        // segment 3; its inner vertices do not count as ends.
        auto isEnd = [&](const IntersectAllSegment& s, QlPoint2D& o) {
            const int m = vertexCounts[size_t(s.ordinal)];
            return (s.number == 1 && QlTopoGlobalFunctions::EQ(o, store[size_t(s.point)], tolerance)) ||
                   (s.number == m - 1 && QlTopoGlobalFunctions::EQ(o, store[size_t(s.point) + 1], tolerance));
        };
        auto record = [&](const IntersectAllSegment& s, int32_t index) {
            const int32_t last = lastPoint[size_t(s.ordinal)];
            // Just the latest point of the line is compared, and it must be on the same segment: a
            // point at an inner vertex is recorded under both segments that touch it.
            if (last >= 0 && lastCell[size_t(s.ordinal)] == cellNow && lastNumber[size_t(s.ordinal)] == s.number &&
                QlTopoGlobalFunctions::EQ(found[size_t(last)], found[size_t(index)], tolerance))
                return;
            records.push_back({s.ordinal, s.number, index});
            lastPoint[size_t(s.ordinal)] = index;
            lastCell[size_t(s.ordinal)] = cellNow;
            lastNumber[size_t(s.ordinal)] = s.number;
        };
        auto keep = [&](const QlPoint2D& p) {
            found.push_back(p);
            return int32_t(found.size() - 1);
        };
        const int cells = grid.cols * grid.rows;
        for (int c = 0; c < cells; ++c) {
            const int32_t begin = cellStart[size_t(c)], end = cellStart[size_t(c) + 1];
            // One segment alone makes no pair.
            if (end - begin < 2)
                continue;
            cellNow = c;
            double x0, y0, x1, y1;
            grid.Box(c, x0, y0, x1, y1);
            // Two long segments can share several grid cells and are tested in each. Accepting a
            // point just in the cell that contains it keeps one crossing from being recorded in
            // all of them. The box includes its edges, so a crossing on an edge is not lost.
            auto inCell = [&](const QlPoint2D& p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
            for (int32_t i = begin; i < end; ++i) {
                const IntersectAllSegment& sa = segments[size_t(cellSegments[size_t(i)])];
                QlPoint2D& a0 = store[size_t(sa.point)];
                QlPoint2D& a1 = store[size_t(sa.point) + 1];
                for (int32_t j = i + 1; j < end; ++j) {
                    const IntersectAllSegment& sb = segments[size_t(cellSegments[size_t(j)])];
                    QlPoint2D& b0 = store[size_t(sb.point)];
                    QlPoint2D& b1 = store[size_t(sb.point) + 1];
                    const bool same = sa.ordinal == sb.ordinal;
                    const bool neighbours = same && (sa.number - sb.number == 1 || sb.number - sa.number == 1);
                    // Neighbours meet at their shared vertex; only a turn
                    // back along the first makes a cut.
                    if (neighbours) {
                        // Registration order need not decide which comes first along the line, so
                        // the numbers do: p0 to p1 is the earlier segment and q1 the far end of
                        // the later one. After (0,0)-(10,0), a segment going on to (4,0) has its
                        // far end on the first and is tested further; one going on to (10,5) is
                        // skipped.
                        const bool aFirst = sa.number < sb.number;
                        const QlPoint2D& p0 = aFirst ? a0 : b0;
                        const QlPoint2D& p1 = aFirst ? a1 : b1;
                        const QlPoint2D& q1 = aFirst ? b1 : a1;
                        if (!QlRelPointLine::IsOnLine(q1, p0, p1))
                            continue;
                    }
                    QlPoint2D o1, o2;
                    // The code says how the points are used below: 1 is a single point for both
                    // segments, 2 gives o1 to a and o2 to b, 3 gives o2 to a and o1 to b, and
                    // higher codes give both points to both. Zero or less means no cut.
                    const int code = IntersectLineSect(a0, a1, b0, b1, o1, o2);
                    if (code <= 0 || (code == 1 && neighbours))
                        continue;
                    const bool in1 = inCell(o1), in2 = code > 1 && inCell(o2);
                    if (!in1 && !in2)
                        continue;
                    if (code == 1) {
                        // A single point at the end of a whole line does not divide that line.
                        // Where line A ends in the middle of line B, just B gets the cut; where
                        // two lines meet end to end, neither does. Within one line the end test is
                        // left out, so a line that ends on itself is cut there.
                        const bool onA = same || !isEnd(sa, o1), onB = same || !isEnd(sb, o1);
                        if (!onA && !onB)
                            continue;
                        // Both lines refer to the same stored point, so their pieces meet at
                        // identical coordinates.
                        const int32_t index = keep(o1);
                        if (onA)
                            record(sa, index);
                        if (onB)
                            record(sb, index);
                    } else if (code == 2) {
                        if (in1)
                            record(sa, keep(o1));
                        if (in2)
                            record(sb, keep(o2));
                    } else if (code == 3) {
                        if (in2)
                            record(sa, keep(o2));
                        if (in1)
                            record(sb, keep(o1));
                    } else {
                        // Each point is checked against the grid cell by itself: if one lies in
                        // this cell and the other outside, the other is left to the cell that
                        // holds it.
                        if (in1) {
                            const int32_t index = keep(o1);
                            record(sa, index);
                            record(sb, index);
                        }
                        if (in2) {
                            const int32_t index = keep(o2);
                            record(sa, index);
                            record(sb, index);
                        }
                    }
                }
            }
        }
        // Appended only now, so that a failure above leaves both as they were.
        const int offset = intersections.GetSize();
        intersections.Append(found.data(), int(found.size()));
        for (const Found& f : records) {
            QlTopoGridUnitNodesEx& nodes = lineNodes.ElementAt(f.ordinal);
            nodes.segmentNumbers.Add(f.number);
            nodes.pointIndexes.Add(offset + f.point);
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    return true;
}

// Collects the ids and the fields to copy, searches the dataset cell by cell with GetIntersectPnt,
// then cuts the lines and writes their pieces. The cutting has to wait for the last cell, since a
// line may receive points from several. Once the search has begun, the dataset is closed on every
// return, even if the caller had it open.
unsigned char QlTopoBuild::TopoEditIntersectAllLine(QlDatasetVector* dataset, unsigned char dropShortPieces,
                                                    double tolerance)
{
    if (!dataset) {
        QL_LOG(LogError, 11003);
        return false;
    }
    if (!dataset->IsOpen() && !dataset->Open())
        return false;
    // Read before the tolerances may be reset below.
    if (!(tolerance >= 1e-10))
        tolerance = dataset->GetToleranceExtend();
    if (!std::isfinite(tolerance))
        tolerance = 0;

    QlQueryDef def = QlTopoByIDQuery(QlQueryDef::General, QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = dataset->Query(def);
    if (!rs)
        return false;
    const int n = rs->GetRecordCount();
    if (n < 1) {
        dataset->ReleaseRecordset(rs);
        return false;
    }
    QlArray<int> fieldIndexes, lineIDs;
    {
        QlFieldInfos fields;
        dataset->GetFieldInfos(fields, false);
        // System fields are left out, so the values copied to a new record are those of the user's
        // fields.
        for (int i = 0; i < fields.GetSize(); ++i)
            if (!fields[i].IsSystemField())
                fieldIndexes.Add(i);
    }
    rs->MoveFirst();
    for (int i = 0; i < n && !rs->IsEOF(); ++i, rs->MoveNext()) {
        const int id = rs->GetID();
        if (id >= 0)
            lineIDs.Add(id);
    }
    QlRect2D extent = QlTopoLineBounds(*dataset, *rs, n);
    dataset->ReleaseRecordset(rs);
    // The position in the sorted array is the line's ordinal for the whole run. Ids added during
    // the search are larger and go at the end, so ordinals already given stay valid.
    std::sort(lineIDs.GetData(), lineIDs.GetData() + lineIDs.GetSize());
    int lineCount = lineIDs.GetSize();

    QlArray<QlTopoGridUnitNodesEx> lineNodes;
    QlArray<QlPoint2D> intersections;
    QlArray<QlRect2D> cells;
    try {
        // One empty node list per line, in the order of lineIDs.
        lineNodes.SetSize(lineCount);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    const double snap = QlTopoNodeSnap(*dataset);
    // Widened so that vertices on the border of the extent lie inside the outer cells.
    extent.Inflate(snap, snap);
    IntersectAllCells(extent, n, cells);

    // Search, cell by cell.
    QlQueryDef cellDef = QlTopoByIDQuery(QlQueryDef::Bounds, QlQueryDef::Geometry | QlQueryDef::Attribute);
    for (int c = 0; c < cells.GetSize(); ++c) {
        QlRecordset* found;
        // With a single cell the bounds would select nothing less than the whole dataset, so the
        // query without bounds is used.
        if (cells.GetSize() == 1) {
            found = dataset->Query(def);
        } else {
            cellDef.m_bounds = cells[c];
            found = dataset->Query(cellDef);
        }
        if (!found)
            continue;
        // The recordset goes back to the dataset before Close, here as on the other paths.
        if (found->GetRecordCount() > 0 &&
            !GetIntersectPnt(cells[c], found, lineNodes, lineCount, fieldIndexes, intersections, lineIDs)) {
            dataset->ReleaseRecordset(found);
            dataset->Close();
            return false;
        }
        dataset->ReleaseRecordset(found);
    }

    // Cutting: the pieces of every line that received points, written once
    // the walk is done.
    QlRecordset* allRecords = dataset->Query(def);
    if (!allRecords) {
        dataset->Close();
        return false;
    }
    QlQueryDef none = def;
    // The filter becomes VnID<0, meant to select no record: this recordset serves for adding the
    // new pieces.
    none.m_strFilter.Format("%s<%d", "VnID", 0);
    QlRecordset* appendRecords = dataset->Query(none);
    if (!appendRecords) {
        dataset->ReleaseRecordset(allRecords);
        dataset->Close();
        return false;
    }
    bool ok = true;
    QlArray<int> emptied;
    QlTopoPieceBook book;
    // Zero means that no piece counts as too short.
    book.shortest = dropShortPieces ? tolerance : 0;
    std::vector<IntersectAllValues> values;  // by cut line, for those of two pieces or more
    try {
        QlGeometry* geometry = nullptr;
        std::unique_ptr<QlGeometry> holder;
        std::vector<std::pair<int32_t, QlPoint2D>> sorted;
        std::vector<std::pair<double, int32_t>> keys;
        const QlPoint2D* cutPoints = intersections.GetData();
        for (allRecords->MoveFirst(); !allRecords->IsEOF(); allRecords->MoveNext()) {
            const int ordinal = GetArcIDIndex(allRecords->GetID(), lineIDs);
            if (ordinal < 0 || ordinal >= lineNodes.GetSize())
                continue;
            QlTopoGridUnitNodesEx& nodes = lineNodes.ElementAt(ordinal);
            // A line without points keeps its record untouched.
            if (nodes.segmentNumbers.GetSize() == 0)
                continue;
            const bool read = allRecords->GetGeometry(geometry) != 0;
            holder.release();
            holder.reset(geometry);
            if (!read)
                continue;
            const QlGeoLine* line = QlTopoReadableLine(geometry);
            if (!line)
                continue;
            // The points came in cell by cell in no useful order; cutting needs them in order
            // along the line.
            QlTopoSortCuts(line->GetPoints(0), line->GetPointCount(), nodes, cutPoints, intersections.GetSize(),
                           sorted, keys);
            book.StartLine(allRecords->GetID());
            QlTopoCutLine(*line, sorted, interval, book);
            // Every line started in the book gets an entry, left empty for a line of one piece, so
            // that index l in the callback below finds the values of the right line.
            values.emplace_back();
            if (book.lines.back().pieceCount > 1)
                values.back().Read(*allRecords, fieldIndexes);
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        ok = false;
    }
    // Nothing is written if the cutting ran out of memory, as the book would then be incomplete.
    if (ok)
        ok = QlTopoWritePieces(book, *allRecords, *appendRecords, &QlTopoBuild::Written, emptied,
                               [&](size_t l, QlRecordset& added) {
                                   return values[l].Set(added, fieldIndexes, &QlTopoBuild::Written);
                               });
    dataset->ReleaseRecordset(appendRecords);
    dataset->ReleaseRecordset(allRecords);
    // Emptied is filled while the pieces are written. Those lines are deleted after both
    // recordsets are released, and just when all pieces were written.
    if (ok)
        ok = DeleteLinesByID(dataset, emptied);
    dataset->Close();
    return ok;
}

}  // namespace Qel

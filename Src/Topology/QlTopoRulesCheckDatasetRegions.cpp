// The rule checker's dataset-level region checks: the marks of the boundary
// segments that two regions share, the outer ring of the free ones, and the
// registration of the free segments for the gap check.
#include "QlTopoRulesCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoCellGrid.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoRulesCheckDataset.h"

namespace Qel {

namespace {

// Below this many regions the marks are built in one pass.
constexpr int kOnePass = 10000;

// The boundary chain of a readable region: all points of all parts, every
// one finite.
const QlGeoRegion* ReadableRegion(const QlGeometry* geometry)
{
    const QlGeoRegion* region = dynamic_cast<const QlGeoRegion*>(geometry);
    if (!region || !region->GetPoints(0) || region->GetPointCount() < 1)
        return nullptr;
    const QlPoint2D* p = region->GetPoints(0);
    for (int i = 0; i < region->GetPointCount(); ++i)
        if (!QlTopoFinite(p[i]))
            return nullptr;
    return region;
}

QlQueryDef FullQuery()
{
    QlQueryDef query;
    query.m_nCursorType = QlQueryDef::OpenStatic;
    return query;
}

// The mark table and segment counts of one driver call; the marks are freed
// with it.
struct MarkTable {
    QlArray<int*> marks;
    QlArray<int> counts;
    MarkTable() = default;
    MarkTable(const MarkTable&) = delete;
    MarkTable& operator=(const MarkTable&) = delete;
    ~MarkTable()
    {
        for (int i = 0; i < marks.GetSize(); ++i)
            delete[] marks[i];
    }
};

// The node-snap tolerance of the dataset; one within 1e-10 of 0 (or not a
// number) counts as unset and gives the default the dataset would take,
// without changing the dataset. 0 when that is not finite either.
double DatasetTolerance(QlDatasetVector& dataset)
{
    double tolerance = dataset.GetToleranceNodeSnap();
    if (!(tolerance <= -1e-10 || tolerance >= 1e-10)) {
        QlDatasetVectorInfo defaults(*dataset.GetInfo());
        defaults.m_bounds = dataset.GetBounds();
        defaults.SetToleranceToDefault();
        tolerance = defaults.m_dToleranceNodeSnap;
    }
    return std::isfinite(tolerance) ? tolerance : 0;
}

// Rewrites each region's count to its free (0-marked) segments; segments
// receives the old counts (the lengths of the mark arrays). The number of
// regions with a free segment.
int FreeCounts(QlArray<int*>& marks, QlArray<int>& counts, int n, std::vector<int>& segments)
{
    segments.assign(size_t(n), 0);
    int m = 0;
    for (int r = 0; r < n; ++r) {
        const int* mark = marks[r];
        const int old = mark ? std::max(counts[r], 0) : 0;
        int free = 0;
        for (int j = 0; j < old; ++j)
            free += mark[j] == 0;
        segments[size_t(r)] = old;
        counts[r] = free;
        m += free > 0;
    }
    return m;
}

// One end of a free segment: its point, the region number (ordinal + 1 at
// the segment's first point, -(ordinal + 1) at its second) and the
// direction of the segment seen from this end.
struct Dart {
    QlPoint2D point;
    int32_t region;
    double angle;
};

int Partner(const std::vector<Dart>& darts, int d) { return darts[size_t(d)].region > 0 ? d + 1 : d - 1; }

// Among the darts of cell at the node other than arrival, the one that
// keeps the trace on the outer boundary: the first one turning from the
// arrival's direction towards the outside (left when the outside lies on
// the left of the trace). -1 when there is none.
int NextDart(const std::vector<Dart>& darts, const QlTopoGrid& cell, int arrival, bool outsideLeft)
{
    const QlPoint2D& node = darts[size_t(arrival)].point;
    const double back = darts[size_t(arrival)].angle;
    int best = -1;
    double bestTurn = 0;
    for (int e = 0; e < cell.count; ++e) {
        const int d = cell.indexes[e];
        if (d == arrival || !(darts[size_t(d)].point == node))
            continue;
        double turn = outsideLeft ? back - darts[size_t(d)].angle : darts[size_t(d)].angle - back;
        turn = std::fmod(turn + 720.0, 360.0);
        if (turn <= 0)
            turn = 360.0;
        if (best < 0 || turn < bestTurn) {
            best = d;
            bestTurn = turn;
        }
    }
    return best;
}

// The darts of the free segments of the regions read in order (ordinal r
// while r < n and the recordset is not at its end), filed in the cells of
// grid, and the start of the outer ring: the free point of greatest y, a
// point within 1e-10 of it taking over with a smaller angle.
void CollectDarts(QlRecordset& rs, QlArray<int*>& marks, QlArray<int>& counts, const std::vector<int>& segments,
                  int n, const QlTopoCellGrid& grid, QlTopoGrid* cells, double bottom, std::vector<Dart>& darts,
                  int& start)
{
    start = -1;
    double startAngle = 360.0;
    QlPoint2D startPoint(0, std::isfinite(bottom) ? bottom : -std::numeric_limits<double>::infinity());
    auto candidate = [&](int d) {
        const Dart& dart = darts[size_t(d)];
        if (dart.point.y > startPoint.y ||
            (std::fabs(dart.point.y - startPoint.y) < 1e-10 && dart.angle < startAngle)) {
            start = d;
            startPoint = dart.point;
            startAngle = dart.angle;
        }
    };
    darts.reserve(8192);
    QlTopoGeometryHolder geometry;
    rs.MoveFirst();
    for (int r = 0; r < n && !rs.IsEOF(); ++r, rs.MoveNext()) {
        if (counts[r] <= 0)
            continue;
        const QlGeoRegion* region = ReadableRegion(geometry.Read(rs));
        if (!region)
            continue;
        const QlPoint2D* p = region->GetPoints(0);
        const int chain = std::min(segments[size_t(r)], region->GetPointCount() - 1);
        for (int j = 0; j < chain; ++j) {
            // A free segment of no length leads nowhere.
            if (marks[r][j] != 0 || p[j] == p[j + 1])
                continue;
            const int k = int(darts.size());
            darts.push_back({p[j], r + 1, QlTopoGlobalFunctions::Ata(p[j + 1].y - p[j].y, p[j + 1].x - p[j].x)});
            darts.push_back({p[j + 1], -(r + 1), QlTopoGlobalFunctions::Ata(p[j].y - p[j + 1].y, p[j].x - p[j + 1].x)});
            cells[grid.Cell(p[j])].Add(k);
            candidate(k);
            cells[grid.Cell(p[j + 1])].Add(k + 1);
            candidate(k + 1);
        }
    }
}

// The outer ring of the free segments over extent (g x g dart cells, g =
// floor(sqrt(m)) + 1), traced from the topmost free point; with markRing,
// the count of every region the ring runs along becomes -1. False when the
// dart cells cannot be made, the dataset gives no recordset or the ring
// does not close: no start, a node it cannot pass, or more steps than
// there are darts.
bool TraceOuterRing(QlDatasetVector& dataset, QlArray<int*>& marks, QlArray<int>& counts,
                    const std::vector<int>& segments, int n, int m, const QlRect2D& extent, bool markRing,
                    QlTopoOuterRing& ring)
{
    ring = QlTopoOuterRing();
    const int g = QlTopoDatasetGrid::SideFor(m, 1.0);
    const QlTopoCellGrid grid(extent, g);
    std::unique_ptr<QlTopoGrid[]> cells(new (std::nothrow) QlTopoGrid[size_t(g) * size_t(g)]);
    if (!cells)
        return false;
    QlTopoRecordsHolder rs(dataset, FullQuery());
    if (!rs.get())
        return false;
    std::vector<Dart> darts;
    int s = -1;
    CollectDarts(*rs.get(), marks, counts, segments, n, grid, cells.get(), extent.bottom, darts, s);
    if (m <= 0)
        return true;
    if (s < 0)
        return false;

    const QlPoint2D start = darts[size_t(s)].point;
    // The outside lies above the start point: on the left of a trace that
    // leaves it eastwards, on the right of one that leaves it downwards.
    const bool outsideLeft = darts[size_t(s)].angle < 90.0;
    ring.points.push_back(start);
    for (size_t steps = 0; steps < darts.size(); ++steps) {
        const int region = std::abs(darts[size_t(s)].region) - 1;
        if (markRing)
            counts[region] = -1;
        const int t = Partner(darts, s);
        const QlPoint2D node = darts[size_t(t)].point;
        ring.points.push_back(node);
        ring.regions.push_back(region);
        if (node == start) {
            ring.closed = true;
            return true;
        }
        const QlTopoGrid& cell = cells[grid.Cell(node)];
        if (cell.count < 2)
            return false;
        if (cell.count == 2) {
            const int first = cell.indexes[0], second = cell.indexes[1];
            if (!(darts[size_t(first)].point == darts[size_t(second)].point))
                return false;
            s = first == t ? second : first;
        } else {
            s = NextDart(darts, cell, t, outsideLeft);
            if (s < 0)
                return false;
        }
    }
    return false;
}

// The free segments clipped to the edges of the rectangle: the first edge
// of (left, top), (left, bottom), (right, bottom), (right, top) that a-b
// meets, and the point where.
bool FirstEdgeMet(const QlPoint2D* ring, const QlPoint2D& a, const QlPoint2D& b, int from, QlPoint2D& at, int& edge)
{
    for (int e = from; e < 4; ++e) {
        if (QlOpLines::IntersectLineSegs(a, b, ring[e], ring[e + 1], at)) {
            edge = e;
            return true;
        }
    }
    return false;
}

}  // namespace

unsigned char QlTopoRulesCheck::MarkUpCommonLine(QlRect2D& rect, QlRecordset* recordset, QlArray<int*>& marks,
                                                 QlArray<int>& counts, QlArray<int>& ids, unsigned char)
{
    if (!recordset)
        return false;
    const int g = QlTopoDatasetGrid::SideFor(std::max(recordset->GetRecordCount(), 0), 8.0);
    rect.Inflate(m_dInterval);
    const QlTopoDatasetGrid cellGrid(rect, g);
    std::unique_ptr<QlTopoGridUnit[]> cells(new (std::nothrow) QlTopoGridUnit[size_t(cellGrid.CellCount())]);
    if (!cells)
        return false;
    std::vector<QlPoint2D> midpoints;
    midpoints.reserve(8192);
    QlTopoGeometryHolder geometry;
    int cell;
    for (recordset->MoveFirst(); !recordset->IsEOF(); recordset->MoveNext()) {
        const QlGeoRegion* region = ReadableRegion(geometry.Read(*recordset));
        if (!region)
            continue;
        const int r = QlTopoGlobalFunctions::GetArcIDIndex(recordset->GetID(), ids);
        if (r < 0 || r >= marks.GetSize() || r >= counts.GetSize())
            return false;
        int s = region->GetPointCount() - 1;
        if (!marks[r]) {
            marks[r] = new (std::nothrow) int[size_t(std::max(s, 1))]();
            if (!marks[r])
                return false;
            counts[r] = s;
        } else {
            // A region met again keeps its marks (and their number).
            s = std::min(s, std::max(counts[r], 0));
        }
        const QlPoint2D* p = region->GetPoints(0);
        for (int j = 0; j < s; ++j) {
            const QlPoint2D mid((p[j].x + p[j + 1].x) / 2, (p[j].y + p[j + 1].y) / 2);
            if (!cellGrid.Cell(mid, cell))
                continue;
            cells[size_t(cell)].AddSegment({r, j, int32_t(midpoints.size())});
            midpoints.push_back(mid);
        }
    }

    for (int c = 0; c < cellGrid.CellCount(); ++c) {
        const QlTopoGridUnit& list = cells[size_t(c)];
        for (int a = 0; a + 1 < list.count; ++a) {
            const TGridSegment& A = list.segments[a];
            for (int b = a + 1; b < list.count; ++b) {
                const TGridSegment& B = list.segments[b];
                if (B.object == A.object ||
                    !QlTopoGlobalFunctions::EQ(midpoints[size_t(A.point)], midpoints[size_t(B.point)], m_dInterval))
                    continue;
                marks[A.object][A.segment] = -1;
                marks[B.object][B.segment] = -1;
                break;
            }
        }
    }
    return true;
}

unsigned char QlTopoRulesCheck::MarkRegions(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts)
{
    if (!dataset || dataset->GetType() != QlDataset::Region)
        return false;
    QlTopoOpenDataset(*dataset);
    // The records the full query gives are the regions: the object count
    // is only a hint of their number.
    QlArray<int> ids;
    {
        QlTopoRecordsHolder rs(*dataset, FullQuery());
        if (!rs.get())
            return false;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            ids.Add(rs->GetID());
    }
    const int n = ids.GetSize();
    marks.SetSize(n);
    counts.SetSize(n);
    const QlRect2D extent = dataset->GetBounds();

    if (n < kOnePass) {
        QlTopoRecordsHolder rs(*dataset, FullQuery());
        if (!rs.get())
            return false;
        QlRect2D rect = extent;
        if (!MarkUpCommonLine(rect, rs.get(), marks, counts, ids, 0)) {
            rs.Release();
            dataset->Close();
            return false;
        }
        return true;
    }
    const int k = int(std::ceil(std::sqrt(n / double(kOnePass))));
    const double w = extent.Width() / k, h = extent.Height() / k;
    for (int t = 0; t < k * k; ++t) {
        const int column = t % k, row = t / k;
        QlQueryDef query = FullQuery();
        query.m_nQueryType = QlQueryDef::Bounds;
        query.m_bounds = QlRect2D(extent.left + column * w, extent.top - row * h, extent.left + (column + 1) * w,
                                  extent.top - (row + 1) * h);
        QlTopoRecordsHolder rs(*dataset, query);
        if (!rs.get() || rs->GetRecordCount() <= 0)
            continue;
        QlRect2D rect = query.m_bounds;
        if (!MarkUpCommonLine(rect, rs.get(), marks, counts, ids, 0)) {
            rs.Release();
            dataset->Close();
            return false;
        }
    }
    return true;
}

unsigned char QlTopoRulesCheck::CheckOverlap(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts)
{
    QlTopoOuterRing ring;
    return CheckOverlap(dataset, marks, counts, ring);
}

unsigned char QlTopoRulesCheck::CheckOverlap(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts,
                                             QlTopoOuterRing& ring)
{
    if (!dataset)
        return false;
    QlTopoOpenDataset(*dataset);
    const int n = std::min(marks.GetSize(), counts.GetSize());
    std::vector<int> segments;
    const int m = FreeCounts(marks, counts, n, segments);
    QlRect2D extent = dataset->GetBounds();
    extent.Inflate(m_dInterval);
    return TraceOuterRing(*dataset, marks, counts, segments, n, m, extent, true, ring);
}

unsigned char QlTopoRulesCheck::RegionsOverlap(QlDatasetVector* dataset)
{
    MarkTable table;
    if (!MarkRegions(dataset, table.marks, table.counts))
        return false;
    CheckOverlap(dataset, table.marks, table.counts);
    return true;
}

unsigned char QlTopoRulesCheck::RegionsOverlap(QlDatasetVector* dataset, QlDatasetVector*)
{
    return RegionsOverlap(dataset);
}

unsigned char QlTopoRulesCheck::RegionGaps(QlDatasetVector* dataset)
{
    MarkTable table;
    if (!MarkRegions(dataset, table.marks, table.counts))
        return false;
    PickUpGaps(dataset, table.marks, table.counts);
    return true;
}

unsigned char QlTopoRulesCheck::PickUpBoundary(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts)
{
    QlTopoOuterRing ring;
    return PickUpBoundary(dataset, marks, counts, ring);
}

unsigned char QlTopoRulesCheck::PickUpBoundary(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts,
                                               QlTopoOuterRing& ring)
{
    if (!dataset)
        return false;
    QlTopoOpenDataset(*dataset);
    const int n = std::min(marks.GetSize(), counts.GetSize());
    std::vector<int> segments;
    const int m = FreeCounts(marks, counts, n, segments);
    QlRect2D extent = dataset->GetBounds();
    extent.Inflate(DatasetTolerance(*dataset));
    return TraceOuterRing(*dataset, marks, counts, segments, n, m, extent, false, ring);
}

unsigned char QlTopoRulesCheck::PickUpGaps(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts)
{
    QlTopoGapSegments gaps;
    return PickUpGaps(dataset, marks, counts, gaps);
}

unsigned char QlTopoRulesCheck::PickUpGaps(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts,
                                           QlTopoGapSegments& gaps)
{
    if (!dataset)
        return false;
    QlTopoOpenDataset(*dataset);
    const int n = std::min(marks.GetSize(), counts.GetSize());
    std::vector<int> segments;
    const int m = FreeCounts(marks, counts, n, segments);

    const QlRect2D bounds = dataset->GetBounds();
    const QlPoint2D edges[5] = {{bounds.left, bounds.top},
                                {bounds.left, bounds.bottom},
                                {bounds.right, bounds.bottom},
                                {bounds.right, bounds.top},
                                {bounds.left, bounds.top}};
    QlRect2D extent = bounds;
    extent.Inflate(DatasetTolerance(*dataset));
    const QlTopoDatasetGrid grid(extent, QlTopoDatasetGrid::SideFor(m, 8.0));
    const int g = grid.Side();
    gaps.g = g;
    gaps.pointCounts.assign(size_t(n), 0);
    gaps.cells.clear();
    gaps.chain.clear();
    try {
        gaps.cells.resize(size_t(grid.CellCount()));
        gaps.chain.reserve(8192);
    } catch (const std::bad_alloc&) {
        gaps.cells.clear();
        return false;
    }
    QlTopoRecordsHolder rs(*dataset, FullQuery());
    if (!rs.get())
        return false;

    QlTopoGeometryHolder geometry;
    rs->MoveFirst();
    for (int i = 0; i < n && !rs->IsEOF(); ++i, rs->MoveNext()) {
        if (counts[i] <= 0)
            continue;
        const QlGeoRegion* region = ReadableRegion(geometry.Read(*rs.get()));
        if (!region)
            continue;
        const int p = region->GetPointCount();
        gaps.pointCounts[size_t(i)] = p;
        const QlPoint2D* v = region->GetPoints(0);
        const int chain = std::min(segments[size_t(i)], p - 1);
        for (int j = 1; j <= chain; ++j) {
            if (marks[i][j - 1] == -1)
                continue;
            const QlPoint2D& a = v[j - 1];
            const QlPoint2D& b = v[j];
            double ra = grid.Row(a.y), ca = grid.Column(a.x), rb = grid.Row(b.y), cb = grid.Column(b.x);
            if ((ra < 0 && rb < 0) || (ra >= g && rb >= g) || (ca < 0 && cb < 0) || (ca >= g && cb >= g))
                continue;
            const bool aOut = !grid.Inside(ra) || !grid.Inside(ca);
            const bool bOut = !grid.Inside(rb) || !grid.Inside(cb);
            QlPoint2D at;
            int edge;
            if (bOut && !aOut) {
                if (FirstEdgeMet(edges, a, b, 0, at, edge))
                    rb = grid.Row(at.y), cb = grid.Column(at.x);
            } else if (aOut && !bOut) {
                if (FirstEdgeMet(edges, a, b, 0, at, edge))
                    ra = grid.Row(at.y), ca = grid.Column(at.x);
            } else if (aOut && bOut) {
                if (!FirstEdgeMet(edges, a, b, 0, at, edge))
                    continue;
                const QlPoint2D first = at;
                ra = rb = grid.Row(at.y), ca = cb = grid.Column(at.x);
                while (FirstEdgeMet(edges, a, b, edge + 1, at, edge)) {
                    rb = grid.Row(at.y), cb = grid.Column(at.x);
                    if (!(at == first))
                        break;
                }
            }

            int32_t firstIndex;
            if (!gaps.chain.empty() && a == gaps.chain.back()) {
                firstIndex = int32_t(gaps.chain.size()) - 1;
                gaps.chain.push_back(b);
            } else {
                firstIndex = int32_t(gaps.chain.size());
                gaps.chain.push_back(a);
                gaps.chain.push_back(b);
            }

            const TGridSegment record{i, j, firstIndex};
            const int r0 = grid.Limit(std::min(ra, rb)), r1 = grid.Limit(std::max(ra, rb));
            const int c0 = grid.Limit(std::min(ca, cb)), c1 = grid.Limit(std::max(ca, cb));
            if (r0 == r1 && c0 == c1) {
                gaps.cells[size_t(r0) * size_t(g) + size_t(c0)].push_back(record);
                continue;
            }
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    const double x0 = grid.Left() + c * grid.CellWidth(), x1 = x0 + grid.CellWidth();
                    const double y0 = grid.Top() + r * grid.CellHeight(), y1 = y0 + grid.CellHeight();
                    const QlPoint2D box[5] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
                    QlPoint2D met;
                    int side;
                    if (FirstEdgeMet(box, a, b, 0, met, side))
                        gaps.cells[size_t(r) * size_t(g) + size_t(c)].push_back(record);
                }
            }
        }
    }
    return true;
}

}  // namespace Qel

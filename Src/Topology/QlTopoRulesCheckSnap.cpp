// The rule checker's node snapping: vertices within the interval of each
// other come together (vertex to vertex), then vertices within the interval
// of a segment of another object, or of a segment of their own geometry
// that they do not end, meet it (vertex to segment), as the precision
// orders of their datasets decide.
//
// The two passes read the orders the opposite way: vertex to vertex keeps
// the vertex of the dataset that comes first (the higher order) and moves
// the other onto it; vertex to segment keeps the geometry of the lower
// order and moves the other. Equal orders meet halfway in both.
//
// A vertex is compared with what lies in every cell its interval box
// reaches, not only in its own cell, so that close vertices on either side
// of a cell border meet; each pair once, the earlier dataset first.
#include "QlTopoRulesCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Algorithm/QlOpPointLine.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataset.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoCellGrid.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoIniFrame.h"

namespace Qel {

namespace {

// One vertex of a run: its recordset, record position, vertex position and
// coordinates.
struct SnapVertex {
    // Indexes the recordsets, nodes, ids and orders of the run alike, so one number leads to the
    // vertex's precision order and to its result entry.
    int32_t set;
    // The place of the record in the id list of its set, as FindIndex gives it;
    // nodes[set][position] collects the moves of this record.
    int32_t position;
    // Counted through the whole geometry and not per part, which is how the rebuild steps read it
    // back.
    int32_t vertex;
    QlPoint2D point;
};

// One segment of a run: from vertex `first` to vertex first + 1; its ends
// at store[point] and store[point + 1].
struct SnapSegment {
    int32_t set;
    int32_t position;
    // Numbered within the geometry like SnapVertex::vertex, so that a segment's entry and a
    // vertex's entry can share one list.
    int32_t first;
    // An index and not a pointer, because the store still grows while segments are collected and a
    // reallocation would leave pointers dangling.
    int32_t point;
};

// The vertices of a readable geometry: a point, or the points of a line or
// region whose coordinates are all finite and whose part sizes add up to
// its point count; false otherwise.
bool SnapVertices(const QlGeometry* geometry, const QlPoint2D*& points, int& count, const int*& sizes, int& parts)
{
    // A point geometry comes back with null sizes and zero parts, and the rebuild steps tell
    // points from lines and regions by that null. The pointers handed out lead into the geometry
    // itself, so they are good only while it lives unchanged.
    if (auto* point = dynamic_cast<const QlGeoPoint*>(geometry)) {
        points = &point->GetPoint();
        count = 1;
        sizes = nullptr;
        parts = 0;
        return QlTopoFinite(*points);
    }
    auto* shape = dynamic_cast<const QlGeoParts*>(geometry);
    if (!shape || shape->GetPointCount() < 1 || !shape->GetPoints(0) || !shape->GetPolyCounts())
        return false;
    points = shape->GetPoints(0);
    count = shape->GetPointCount();
    sizes = shape->GetPolyCounts();
    parts = shape->GetSubCount();
    for (int i = 0; i < count; ++i)
        if (!QlTopoFinite(points[i]))
            return false;
    // Part sizes that do not add up to the points: the record is left alone.
    long long sum = 0;
    // The sum is a long long, so large part sizes cannot overflow it and match the count by
    // accident.
    for (int p = 0; p < parts; ++p) {
        if (sizes[p] < 0)
            return false;
        sum += sizes[p];
    }
    return parts > 0 && sum == count;
}

// The grid of one run over the inflated rectangle: about eight cells per
// record and at least one per element.
QlTopoSegmentGrid SnapGrid(const QlRect2D& rect, double records, size_t elements)
{
    QlTopoSegmentGrid grid;
    // For 100 records the root of 800 is 28.28, so n is 29 and 841 cells are asked for; with 5000
    // elements the maximum asks for 5000 instead. Adding 1 keeps the request above zero when there
    // are no records.
    const double n = std::floor(std::sqrt(records * 8.0)) + 1;
    grid.Lay(rect.left, rect.top, rect.right, rect.bottom, std::max(n * n, double(elements)));
    return grid;
}

// Entries per cell as runs of one array, in filing order.
void SnapCells(size_t cells, const std::vector<std::pair<int32_t, int32_t>>& entries, std::vector<int32_t>& start,
               std::vector<int32_t>& listed)
{
    // A counting sort. With 3 cells and the entries (2,a), (0,b), (2,c) the counts make start
    // 0,1,0,2, the running sum turns it into 0,1,1,3, and listed becomes b,a,c. Cell c then owns
    // listed[start[c]] up to, but not including, listed[start[c + 1]]. Each cell number must lie
    // in 0 to cells - 1, as nothing is checked here.
    start.assign(cells + 1, 0);
    for (const auto& e : entries)
        ++start[size_t(e.first) + 1];
    for (size_t c = 0; c < cells; ++c)
        start[c + 1] += start[c];
    listed.resize(entries.size());
    // The write positions advance in a copy, since start itself must still mark the beginning of
    // each run afterwards.
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (const auto& e : entries)
        listed[size_t(fill[size_t(e.first)]++)] = e.second;
}

// The part of each vertex of a geometry of np points, and whether each part
// is closed (its last point equal to its first).
struct SnapParts {
    std::vector<int> first, last;
    std::vector<char> closed;
    void Read(const QlPoint2D* v, int np, const int* sizes, int parts)
    {
        // Clearing keeps the capacity, so one SnapParts serves record after record without
        // allocating each time.
        first.clear();
        last.clear();
        closed.clear();
        for (int p = 0, begin = 0; p < parts && begin < np; ++p) {
            // Cut to the points that are left, so no part reaches past np. Sizes 4,0,3 over 7
            // points give the parts 0 to 3 and 4 to 6; the empty part is dropped and gets no count
            // in the rebuilt geometry either.
            const int size = std::min(std::max(sizes[p], 0), np - begin);
            if (size <= 0)
                continue;
            first.push_back(begin);
            last.push_back(begin + size - 1);
            // Two equal points are a segment of no length and not a ring, hence more than two
            // points are needed. The comparison is exact and uses the coordinates before any move.
            closed.push_back(size > 2 && v[begin] == v[begin + size - 1]);
            begin += size;
        }
    }
};

// Exact equality, without tolerance: even a tiny move counts as a change. The sizes are compared
// first, so std::equal cannot run past the end of b.
bool SameShape(const QlPoint2D* a, int na, const std::vector<QlPoint2D>& b)
{
    return na == int(b.size()) && std::equal(a, a + na, b.begin());
}

// A new line or region of the points and part sizes, by the member's type.
QlTopoIniFrame::Rebuilt SnapMake(const QlTopoIniFrame::Member& member, const QlGeometry& geometry,
                                 const std::vector<QlPoint2D>& points, const std::vector<int>& counts,
                                 std::unique_ptr<QlGeometry>& made)
{
    // Either sign of a region is enough: the type of the geometry in hand or the type of its
    // dataset. When Make refuses the points the answer is Unchanged and made stays as it was, so
    // the old shape is kept.
    if (dynamic_cast<const QlGeoRegion*>(&geometry) || member.type == QlDataset::Region) {
        auto region = std::make_unique<QlGeoRegion>();
        if (!region->Make(points.data(), counts.data(), int(counts.size())))
            return QlTopoIniFrame::Unchanged;
        made = std::move(region);
    } else {
        auto line = std::make_unique<QlGeoLine>();
        if (!line->Make(points.data(), counts.data(), int(counts.size())))
            return QlTopoIniFrame::Unchanged;
        made = std::move(line);
    }
    // The new geometry takes over the ID of the one it replaces.
    made->SetID(geometry.GetID());
    return QlTopoIniFrame::Changed;
}

// A point geometry moved to p; Unchanged when it is there already.
QlTopoIniFrame::Rebuilt SnapMovePoint(QlGeometry& geometry, const QlPoint2D& p, std::unique_ptr<QlGeometry>& made)
{
    auto* point = dynamic_cast<QlGeoPoint*>(&geometry);
    // The finite check comes before anything is built, so a target that overflowed on averaging
    // cannot become a point's position.
    if (!point || point->GetPoint() == p || !QlTopoFinite(p))
        return QlTopoIniFrame::Unchanged;
    auto moved = std::make_unique<QlGeoPoint>();
    moved->Make(p);
    moved->SetID(geometry.GetID());
    made = std::move(moved);
    return QlTopoIniFrame::Changed;
}

}  // namespace

// Sorts the datasets by precision, highest first, and runs both passes on that order. The order
// matters to GetSnapPnt, which only asks whether two orders are equal and otherwise keeps the
// vertex listed first. The second pass gathers the datasets anew after the first has written back.
// The caller's array is left in the sorted order: precisions 1,3,2 come back as 3,2,1. An empty
// array is a success with nothing done.
unsigned char QlTopoRulesCheck::TopoIniNodeSnap(QlArray<QlTopoDTPricision>& datasets)
{
    if (datasets.GetSize() == 0)
        return true;
    // Highest order first; members of one order keep their order.
    std::vector<QlTopoDTPricision> sorted(datasets.GetData(), datasets.GetData() + datasets.GetSize());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QlTopoDTPricision& a, const QlTopoDTPricision& b) { return a.precision > b.precision; });
    QlArray<QlDatasetVector*> members;
    QlArray<int> orders;
    for (size_t i = 0; i < sorted.size(); ++i) {
        datasets[int(i)] = sorted[i];
        members.Add(sorted[i].dataset);
        orders.Add(sorted[i].precision);
    }
    TopoIniVertexSnapVertex(members, orders);
    TopoIniVertexSnapSegment(members, orders);
    return true;
}

// ---- Vertex to vertex -----------------------------------------------------------

unsigned char QlTopoRulesCheck::TopoIniVertexSnapVertex(QlArray<QlDatasetVector*> datasets, QlArray<int> orders)
{
    // Works in three steps: Gather takes the datasets, Run has GetSnapPnt note the moves without
    // touching a geometry, and WriteBack calls rebuild to apply them. A failure in either of the
    // first two steps returns before anything is written back here.
    QlTopoIniFrame frame(m_dInterval, &s_iniAllocationsLeft);
    if (!frame.Gather(datasets, &orders))
        return false;
    auto worker = [this](QlRect2D& rect, QlArray<QlRecordset*>& recordsets, QlArray<QlTopoGridUnitNodesEx*>& nodes,
                         QlArray<QlPoint2D>& points, QlArray<int*>& ids, QlArray<int>& runOrders) {
        return GetSnapPnt(rect, recordsets, nodes, points, ids, runOrders) != 0;
    };
    if (!frame.Run(worker))
        return false;

    // Declared outside the lambda so that their memory is reused from one record to the next.
    std::vector<QlPoint2D> copy;
    std::vector<int> counts;
    SnapParts parts;
    auto rebuild = [&](const QlTopoIniFrame::Member& member, QlGeometry& geometry, QlTopoGridUnitNodesEx& nodes,
                       const QlArray<QlPoint2D>& targets, std::unique_ptr<QlGeometry>& made) {
        // The two arrays are parallel: in this pass segmentNumbers holds the vertex to move and
        // pointIndexes the place of its target in the pool. The shorter length bounds both.
        const int entries = std::min(nodes.segmentNumbers.GetSize(), nodes.pointIndexes.GetSize());
        const int32_t* vertex = nodes.segmentNumbers.GetData();
        const int32_t* target = nodes.pointIndexes.GetData();
        const QlPoint2D* pool = targets.GetData();
        const int pooled = targets.GetSize();
        const QlPoint2D* v = nullptr;
        const int* sizes = nullptr;
        int np = 0, sub = 0;
        if (entries == 0 || !SnapVertices(&geometry, v, np, sizes, sub))
            return QlTopoIniFrame::Unchanged;
        if (!sizes) {
            // A point moves to its first target.
            if (target[0] < 0 || target[0] >= pooled)
                return QlTopoIniFrame::Unchanged;
            return SnapMovePoint(geometry, pool[target[0]], made);
        }
        // A vertex of a line or region ends at its last target.
        copy.assign(v, v + np);
        // Later entries overwrite earlier ones: with vertex 5 listed for target 2 and then for
        // target 9, it ends at target 9. Entries whose vertex or target is out of range are passed
        // over.
        for (int e = 0; e < entries; ++e)
            if (vertex[e] >= 0 && vertex[e] < np && target[e] >= 0 && target[e] < pooled)
                copy[size_t(vertex[e])] = pool[target[e]];
        // A closed part stays closed: its last vertex goes where its first went.
        parts.Read(v, np, sizes, sub);
        counts.clear();
        for (size_t p = 0; p < parts.first.size(); ++p) {
            if (parts.closed[p])
                copy[size_t(parts.last[p])] = copy[size_t(parts.first[p])];
            counts.push_back(parts.last[p] - parts.first[p] + 1);
        }
        // SnapVertices has already made sure that the part sizes add up to np, so all the points
        // stay and agree with counts.
        copy.resize(size_t(parts.last.empty() ? 0 : parts.last.back() + 1));
        if (SameShape(v, np, copy))
            return QlTopoIniFrame::Unchanged;
        return SnapMake(member, geometry, copy, counts, made);
    };
    return frame.WriteBack(rebuild);
}

// Finds the pairs of close vertices in one rectangle and records a target for each vertex that
// must move. Distances and targets come from the coordinates as read, never from moved ones, so
// the moves do not feed on each other. With vertices at 0, 0.8 and 1.6, tolerance 1 and equal
// orders, the pairs give 0.4 and 1.2; the middle vertex gets both targets and the rebuild picks
// the last.
unsigned char QlTopoRulesCheck::GetSnapPnt(QlRect2D& rect, QlArray<QlRecordset*>& recordsets,
                                           QlArray<QlTopoGridUnitNodesEx*>& nodes, QlArray<QlPoint2D>& points,
                                           QlArray<int*>& ids, QlArray<int>& orders)
{
    // The smallest of the four sizes, so a set number is a valid index into each of the arrays.
    const int sets = std::min({recordsets.GetSize(), nodes.GetSize(), ids.GetSize(), orders.GetSize()});
    QlTopoIniWork work;
    // When Begin declines, the run ends as a success with no entries, and the other rectangles are
    // not held up.
    if (!work.Begin(rect, m_dInterval, recordsets, sets))
        return true;
    const double records = work.records;
    auto position = [&](int set, int id) { return FindIndex(id, ids[set], work.objects[size_t(set)]); };
    double tolerance = m_dInterval;
    try {
        std::vector<SnapVertex> vertices;
        const bool read = QlTopoIniWalk(recordsets, sets, true, position, [&](int i, int at, QlGeometry* geometry) {
            const QlPoint2D* v = nullptr;
            const int* sizes = nullptr;
            int np = 0, sub = 0;
            if (!SnapVertices(geometry, v, np, sizes, sub))
                return;
            // The coordinates are copied into the list, so the pair search needs no geometry any
            // more.
            for (int k = 0; k < np; ++k)
                vertices.push_back({i, at, k, v[k]});
        });
        if (!read)
            return false;
        const QlTopoSegmentGrid grid = SnapGrid(rect, records, vertices.size());
        const size_t cells = size_t(grid.cols) * size_t(grid.rows);
        std::vector<std::pair<int32_t, int32_t>> entries;
        entries.reserve(vertices.size());
        // A vertex is filed in just one cell, the one it lies in; the reach across cell borders
        // comes from the search box below. The entry number is the vertex number, and SnapCells
        // keeps those in rising order within a cell.
        for (size_t k = 0; k < vertices.size(); ++k)
            entries.emplace_back(grid.Row(vertices[k].point.y) * grid.cols + grid.Col(vertices[k].point.x),
                                 int32_t(k));
        std::vector<int32_t> start, listed;
        SnapCells(cells, entries, start, listed);
        // Swapping with an empty vector gives the memory back before the search, which clear would
        // not do.
        std::vector<std::pair<int32_t, int32_t>>().swap(entries);

        const int* order = orders.GetData();
        for (size_t cell = 0; cell < cells; ++cell) {
            for (int32_t a = start[cell]; a < start[cell + 1]; ++a) {
                const int32_t ia = listed[size_t(a)];
                SnapVertex& A = vertices[size_t(ia)];
                // Rows count from the top down, so the larger y gives the first row and the
                // smaller y the last. Swapping the two would leave the loop empty whenever the box
                // spans more than one row.
                const int r0 = grid.Row(A.point.y + tolerance), r1 = grid.Row(A.point.y - tolerance);
                const int c0 = grid.Col(A.point.x - tolerance), c1 = grid.Col(A.point.x + tolerance);
                for (int r = r0; r <= r1; ++r)
                    for (int c = c0; c <= c1; ++c) {
                        const size_t other = size_t(r) * size_t(grid.cols) + size_t(c);
                        for (int32_t b = start[other]; b < start[other + 1]; ++b) {
                            const int32_t ib = listed[size_t(b)];
                            // Leaves out the vertex itself and the second sight of a pair:
                            // vertices 3 and 7 are handled when A is 3 and skipped when A is 7. It
                            // also makes A the one listed first, on which the choice of target
                            // rests.
                            if (ib <= ia)
                                continue;
                            SnapVertex& B = vertices[size_t(ib)];
                            // Vertices at one place (a closing vertex and the
                            // first) need no move; their pair would only
                            // hide a real move of either.
                            if (!QlTopoGlobalFunctions::EQ(A.point, B.point, tolerance) || A.point == B.point)
                                continue;
                            // With equal orders, A at (0,0) and B at (0.4,0) both go to (0.2,0).
                            // With orders 5 and 3 the target is A's own place, so A gets no entry
                            // and only B moves.
                            const bool both = order[A.set] == order[B.set];
                            const QlPoint2D target =
                                both ? QlPoint2D((A.point.x + B.point.x) * 0.5, (A.point.y + B.point.y) * 0.5) : A.point;
                            // One pool entry serves both vertices, so they end on exactly the same
                            // coordinates and not merely on close ones.
                            const int idx = points.Add(target);
                            if (both) {
                                QlTopoGridUnitNodesEx& entry = nodes[A.set][A.position];
                                entry.segmentNumbers.Add(A.vertex);
                                entry.pointIndexes.Add(idx);
                            }
                            QlTopoGridUnitNodesEx& entry = nodes[B.set][B.position];
                            entry.segmentNumbers.Add(B.vertex);
                            entry.pointIndexes.Add(idx);
                        }
                    }
            }
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    return true;
}

// ---- Vertex to segment ------------------------------------------------------------

unsigned char QlTopoRulesCheck::TopoIniVertexSnapSegment(QlArray<QlDatasetVector*> datasets, QlArray<int> orders)
{
    // The same three steps as in the vertex pass, but an entry may now mean two things: a move of
    // the vertex it names, or a new point on the segment that starts there. GetSnapSegment files
    // both under the vertex number, and rebuild tells them apart by their distance from the last
    // point written.
    QlTopoIniFrame frame(m_dInterval, &s_iniAllocationsLeft);
    if (!frame.Gather(datasets, &orders))
        return false;
    auto worker = [this](QlRect2D& rect, QlArray<QlRecordset*>& recordsets, QlArray<QlTopoGridUnitNodesEx*>& nodes,
                         QlArray<QlPoint2D>& points, QlArray<int*>& ids, QlArray<int>& runOrders) {
        return GetSnapSegment(rect, recordsets, nodes, points, ids, runOrders) != 0;
    };
    if (!frame.Run(worker))
        return false;

    double tolerance = m_dInterval;
    // Pairs of vertex position and target, taken from the two parallel arrays and dropped when
    // either index is out of range.
    std::vector<std::pair<int32_t, QlPoint2D>> lists;
    std::vector<QlPoint2D> run, out;
    std::vector<int> counts;
    SnapParts parts;
    auto rebuild = [&](const QlTopoIniFrame::Member& member, QlGeometry& geometry, QlTopoGridUnitNodesEx& nodes,
                       const QlArray<QlPoint2D>& snapped, std::unique_ptr<QlGeometry>& made) {
        const int entries = std::min(nodes.segmentNumbers.GetSize(), nodes.pointIndexes.GetSize());
        const int32_t* position = nodes.segmentNumbers.GetData();
        const int32_t* number = nodes.pointIndexes.GetData();
        const QlPoint2D* pool = snapped.GetData();
        const int pooled = snapped.GetSize();
        const QlPoint2D* v = nullptr;
        const int* sizes = nullptr;
        int np = 0, sub = 0;
        if (entries == 0 || !SnapVertices(&geometry, v, np, sizes, sub))
            return QlTopoIniFrame::Unchanged;
        if (!sizes) {
            if (number[0] < 0 || number[0] >= pooled)
                return QlTopoIniFrame::Unchanged;
            return SnapMovePoint(geometry, pool[number[0]], made);
        }
        parts.Read(v, np, sizes, sub);
        // The insertion list of each vertex position, grouped.
        lists.clear();
        for (int e = 0; e < entries; ++e)
            if (position[e] >= 0 && position[e] < np && number[e] >= 0 && number[e] < pooled)
                lists.emplace_back(position[e], pool[number[e]]);
        // Groups the entries by vertex, so that one forward walk over the geometry can consume
        // them. Being stable, the sort leaves entries of one vertex in the order they were
        // recorded.
        std::stable_sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out.clear();
        counts.clear();
        out.reserve(size_t(np) + lists.size());
        // Runs on across the parts without a reset, as the vertex positions rise from one part to
        // the next just as the sorted list does.
        size_t l = 0;
        for (size_t p = 0; p < parts.first.size(); ++p) {
            const size_t begin = out.size();
            for (int i = parts.first[p]; i <= parts.last[p]; ++i) {
                // The old vertex goes in first; a target close to it then replaces it in place,
                // and one farther along the segment follows it.
                out.push_back(v[i]);
                while (l < lists.size() && lists[size_t(l)].first < i)
                    ++l;
                run.clear();
                for (; l < lists.size() && lists[l].first == i; ++l)
                    run.push_back(lists[l].second);
                if (run.empty())
                    continue;
                // Along the segment to the next vertex; at a part's last
                // vertex only moves of that vertex count.
                const bool segment = i < parts.last[p];
                // Inserted points must follow the direction of the segment or the line would
                // double back on itself. From (10,0) to (0,0), targets at x 3 and 7 are sorted
                // falling, as 7 and 3. A segment with almost constant x is ordered by y, since its
                // x values say nothing about the order.
                if (segment && run.size() > 1) {
                    const QlPoint2D& a = v[i];
                    const QlPoint2D& b = v[i + 1];
                    if (std::fabs(a.x - b.x) < 1e-10)
                        QlTopoGlobalFunctions::Quick_SortPoints(run.data(), 0, int(run.size()) - 1, 1, a.y < b.y);
                    else
                        QlTopoGlobalFunctions::Quick_SortPoints(run.data(), 0, int(run.size()) - 1, 0, b.x > a.x);
                }
                // With tolerance 1, vertex (0,0), next vertex (10,0) and the run (0.4,0), (5,0.3),
                // (5.5,0.3): the first replaces the vertex, the second is added, and the third
                // replaces the second because the two are close. The result is (0.4,0), (5.5,0.3),
                // (10,0), so targets that nearly coincide do not leave tiny segments between them.
                for (QlPoint2D& r : run) {
                    if (QlTopoGlobalFunctions::EQ(r, out.back(), tolerance))
                        out.back() = r;
                    else if (segment)
                        out.push_back(r);
                }
            }
            // A closed part stays closed.
            if (parts.closed[p])
                out.back() = out[begin];
            // Counted from the output, since insertions lengthen a part: four points with one
            // insertion give a count of 5.
            counts.push_back(int(out.size() - begin));
        }
        if (SameShape(v, np, out))
            return QlTopoIniFrame::Unchanged;
        return SnapMake(member, geometry, out, counts, made);
    };
    return frame.WriteBack(rebuild);
}

// Pairs the vertices of one rectangle with the segments near them and records the targets. As in
// GetSnapPnt nothing moves here, and each test uses the coordinates as read. The segment gets an
// entry for each pair that passes the tests; the vertex gets one only when its order is equal or
// higher.
unsigned char QlTopoRulesCheck::GetSnapSegment(QlRect2D& rect, QlArray<QlRecordset*>& recordsets,
                                               QlArray<QlTopoGridUnitNodesEx*>& nodes, QlArray<QlPoint2D>& points,
                                               QlArray<int*>& ids, QlArray<int>& orders)
{
    const int sets = std::min({recordsets.GetSize(), nodes.GetSize(), ids.GetSize(), orders.GetSize()});
    QlTopoIniWork work;
    if (!work.Begin(rect, m_dInterval, recordsets, sets))
        return true;
    const double right = rect.right, bottom = rect.bottom;
    const double records = work.records;
    auto position = [&](int set, int id) { return FindIndex(id, ids[set], work.objects[size_t(set)]); };
    double tolerance = m_dInterval;
    try {
        std::vector<QlPoint2D> store;
        std::vector<SnapVertex> vertices;
        std::vector<SnapSegment> segments;
        QlTopoIniWalk(recordsets, sets, false, position, [&](int i, int at, QlGeometry* geometry) {
            const QlPoint2D* v = nullptr;
            const int* sizes = nullptr;
            int np = 0, sub = 0;
            if (!SnapVertices(geometry, v, np, sizes, sub))
                return;
            // Taken before the insert, so it is the place in the store of the geometry's vertex 0.
            const int32_t base = int32_t(store.size());
            store.insert(store.end(), v, v + np);
            for (int k = 0; k < np; ++k)
                vertices.push_back({i, at, k, v[k]});
            // Segments stay within their part: sizes 3 and 2 give segments starting at 0, 1 and 3,
            // and none from 2 to 3 that would join the parts. A point geometry has no parts and so
            // adds a vertex but no segment.
            for (int p = 0, first = 0; p < sub; first += std::max(sizes[p], 0), ++p)
                for (int k = first + 1; k < first + sizes[p] && k < np; ++k)
                    segments.push_back({i, at, k - 1, base + k - 1});
        });
        const QlTopoSegmentGrid grid = SnapGrid(rect, records, vertices.size() + segments.size());
        const size_t cells = size_t(grid.cols) * size_t(grid.rows);
        std::vector<std::pair<int32_t, int32_t>> entries;
        entries.reserve(vertices.size());
        for (size_t k = 0; k < vertices.size(); ++k)
            entries.emplace_back(grid.Row(vertices[k].point.y) * grid.cols + grid.Col(vertices[k].point.x),
                                 int32_t(k));
        std::vector<int32_t> vertexStart, vertexListed;
        SnapCells(cells, entries, vertexStart, vertexListed);
        entries.clear();
        // Unlike a vertex, a segment can be filed in several cells, so a vertex looking only at
        // the cells near it still finds a long segment whose ends are far away.
        for (size_t s = 0; s < segments.size(); ++s)
            QlTopoForEachCellOf(grid, right, bottom, store[size_t(segments[s].point)],
                                store[size_t(segments[s].point) + 1],
                                [&](int cell) { entries.emplace_back(cell, int32_t(s)); });
        std::vector<int32_t> segmentStart, segmentListed;
        SnapCells(cells, entries, segmentStart, segmentListed);
        std::vector<std::pair<int32_t, int32_t>>().swap(entries);

        // Each vertex with each segment filed in a cell its interval box
        // reaches, once.
        std::vector<int32_t> seenBy(segments.size(), -1);
        const int* order = orders.GetData();
        for (size_t cell = 0; cell < cells; ++cell) {
            for (int32_t a = vertexStart[cell]; a < vertexStart[cell + 1]; ++a) {
                const int32_t iv = vertexListed[size_t(a)];
                const SnapVertex& V = vertices[size_t(iv)];
                QlPoint2D q = V.point;
                const int r0 = grid.Row(q.y + tolerance), r1 = grid.Row(q.y - tolerance);
                const int c0 = grid.Col(q.x - tolerance), c1 = grid.Col(q.x + tolerance);
                for (int r = r0; r <= r1; ++r)
                    for (int c = c0; c <= c1; ++c) {
                        const size_t other = size_t(r) * size_t(grid.cols) + size_t(c);
                        for (int32_t b = segmentStart[other]; b < segmentStart[other + 1]; ++b) {
                            const int32_t is = segmentListed[size_t(b)];
                            // A segment filed in two cells of the box would otherwise be recorded
                            // twice. The mark is the number of the vertex last compared; one mark
                            // per segment is enough because a vertex is finished before the next
                            // begins, and -1 matches no vertex.
                            if (seenBy[size_t(is)] == iv)
                                continue;
                            seenBy[size_t(is)] = iv;
                            const SnapSegment& S = segments[size_t(is)];
                            // A vertex is at distance zero from the segments it ends. Other
                            // segments of its own geometry do count, so a line can snap to itself.
                            if (V.set == S.set && V.position == S.position &&
                                (V.vertex == S.first || V.vertex == S.first + 1))
                                continue;
                            QlPoint2D& a0 = store[size_t(S.point)];
                            QlPoint2D& a1 = store[size_t(S.point) + 1];
                            // Written as a negated less-than, so that a distance that is not a
                            // number is skipped too.
                            if (!(QlOpPointLine::DistanceToSegment(q, a0, a1) < tolerance))
                                continue;
                            // Near an end the matter is one of vertex to vertex, and a new point
                            // there would almost repeat the end. This also catches the closing
                            // vertex of a ring against the ring's first segment, which the index
                            // test above does not recognise.
                            if (QlTopoGlobalFunctions::EQ(q, a0, tolerance) ||
                                QlTopoGlobalFunctions::EQ(q, a1, tolerance))
                                continue;
                            const QlPoint2D foot = QlOpPointLine::ProjectPoint(q, a0, a1);
                            // For q at (5,0.4) and foot (5,0): equal orders meet at (5,0.2); a
                            // vertex of order 2 against a segment of order 5 stays, and the
                            // segment bends to (5,0.4); with the orders reversed the vertex drops
                            // to (5,0).
                            const int pv = order[V.set], ps = order[S.set];
                            QlPoint2D target;
                            if (pv == ps)
                                target = QlPoint2D((q.x + foot.x) * 0.5, (q.y + foot.y) * 0.5);
                            else
                                target = pv < ps ? q : foot;
                            const int idx = points.Add(target);
                            if (pv >= ps) {
                                QlTopoGridUnitNodesEx& entry = nodes[V.set][V.position];
                                entry.segmentNumbers.Add(V.vertex);
                                entry.pointIndexes.Add(idx);
                            }
                            // The segment gets the point even when its shape does not bend, so
                            // that both geometries have a vertex at the same coordinates. S.first
                            // tells rebuild after which vertex to insert it.
                            QlTopoGridUnitNodesEx& entry = nodes[S.set][S.position];
                            entry.segmentNumbers.Add(S.first);
                            entry.pointIndexes.Add(idx);
                        }
                    }
            }
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    return true;
}

}  // namespace Qel

// Node numbering for polygon building: the ends of every line with
// VnTopoError 0 grouped into nodes, each node's ends ordered by the angle at
// which their lines leave it, in memory (TopoEditNodeID) or in scratch
// stores (TopoEditNodesIdentifyEx); and the removal of an arc from the
// memory numbering.
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoFile.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoLineTable.h"

namespace Qel {

namespace {

// A line end and the direction its line leaves it in.
struct TLineEndAngle {
    // The coordinates are copied from the line's first or last point, so grouping needs no
    // geometry once the lines have been read.
    double x;
    double y;
    int32_t reference;  // +(k + 1) the start of line k, -(k + 1) its end
    double angle;       // degrees, [0, 360)
};

// A node of the store numbering: the first three fields of TNodeRecord.
struct TNodeHead {
    // Zero-based, unlike the node numbers in the slot stores, which are one higher.
    int32_t nodeIndex;
    // Index into the end reference store where the node's run begins. Removing an arc shortens the
    // run but never moves this start.
    int32_t firstEnd;
    int32_t endCount;
};

// Half-width of the square round an end in which the store numbering looks into neighbouring
// cells. It does not decide the match, which is left to the == of QlPoint2D.
constexpr double kUnsetTolerance = 1e-10;

// The query of the lines that take part: VnTopoError = 0.
QlQueryDef NumberingQuery()
{
    // The filter text comes out as VnTopoError=0. PolygonLineCount builds the same text, and the
    // arrays sized by its count are filled from this query, so the two must stay alike.
    QlQueryDef def;
    char filter[64];
    std::snprintf(filter, sizeof filter, "%s=%d", "VnTopoError", 0);
    def.m_strFilter = filter;
    return def;
}

using NumberingGrid = QlTopoCellGrid;

// The direction of an end of p[0..m-1]: the angle towards the first point
// that differs from the end (from the start on, or from the end back); 0
// when all points coincide.
template <class AngleOf>
void EndAngles(const QlPoint2D* p, int m, double& start, double& end, AngleOf angleOf)
{
    // Both results are set first, so a line of one point, or one whose points all coincide, still
    // gets a defined direction.
    start = end = 0;
    // Repeated points at the start are passed over, as they give no direction: for A, A, B the
    // angle is taken from A to B.
    for (int j = 1; j < m; ++j)
        if (p[j] != p[0]) {
            start = angleOf(p[0], p[j]);
            break;
        }
    for (int j = m - 2; j >= 0; --j)
        if (p[j] != p[m - 1]) {
            end = angleOf(p[m - 1], p[j]);
            break;
        }
}

// Reads the ends of the lines of the recordset (at most capacity lines) in
// order: ends[2e], ends[2e + 1] for the e-th line read; a line that cannot
// be read keeps its ordinal and has no ends. The ids in reading order when
// ids is not null. The number of ordinals, or -1 beyond capacity.
// With points, the lines' points are kept: ordinal k's from starts[k] on.
template <class AngleOf>
int ReadLineEnds(QlRecordset* rs, int capacity, std::vector<TLineEndAngle>& ends, QlArray<int>* ids,
                 AngleOf angleOf, QlArray<QlPoint2D>* points = nullptr, QlArray<int64_t>* starts = nullptr)
{
    // The ordinal advances for unreadable lines too, because references, ids and starts are all
    // indexed by it.
    int k = 0;
    // One geometry object is passed to each GetGeometry call and deleted once after the loop.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++k) {
        // The caller's arrays hold capacity lines, so a recordset that yields more is refused. The
        // break leaves without running ++k, which is why the -1 survives as the result.
        if (k >= capacity) {
            k = -1;
            break;
        }
        // Added before the geometry is read, so that a line without ends still has its id at its
        // own ordinal.
        if (ids)
            ids->Add(rs->GetID());
        // Recorded before the read as well: a line that is skipped below gets the same start as
        // its successor, which is an empty range.
        if (points)
            starts->Add(points->GetSize());
        if (!rs->GetGeometry(geometry) || !geometry)
            continue;
        // A geometry that is not a line gives a null pointer here, hence a count of 0, and is
        // skipped like an unreadable one.
        const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
        const int m = line ? line->GetPointCount() : 0;
        const QlPoint2D* p = m > 0 ? line->GetPoints(0) : nullptr;
        if (!p)
            continue;
        if (points)
            points->Append(p, m);
        double a0, a1;
        EndAngles(p, m, a0, a1, angleOf);
        ends.push_back({p[0].x, p[0].y, k + 1, a0});
        ends.push_back({p[m - 1].x, p[m - 1].y, -(k + 1), a1});
    }
    delete geometry;
    // A closing entry, so that the points of ordinal k run from starts[k] up to starts[k + 1] for
    // the last line too.
    if (points && k >= 0)
        starts->Add(points->GetSize());
    return k;
}

// ReadLineEnds over the lines of a table.
template <class AngleOf>
void TableLineEnds(const QlTopoLineTable& table, std::vector<TLineEndAngle>& ends, QlArray<int>* ids, AngleOf angleOf,
                   QlArray<QlPoint2D>* points, QlArray<int64_t>* starts)
{
    const int n = table.Count();
    if (ids)
        ids->Append(table.ids.data(), n);
    if (points) {
        points->Append(table.points.data(), int(table.points.size()));
        // The table already carries the closing entry, hence n + 1 values, the same layout that
        // ReadLineEnds produces.
        starts->Append(table.starts.data(), n + 1);
    }
    for (int k = 0; k < n; ++k) {
        const int m = table.PointCount(k);
        const QlPoint2D* p = table.Points(k);
        // A line without points is passed over but keeps its ordinal, as in ReadLineEnds.
        if (m <= 0)
            continue;
        double a0, a1;
        EndAngles(p, m, a0, a1, angleOf);
        ends.push_back({p[0].x, p[0].y, k + 1, a0});
        ends.push_back({p[m - 1].x, p[m - 1].y, -(k + 1), a1});
    }
}

// Inserts the end into the node's list by angle: after the last when its
// angle is greater, before the first when smaller, else where a bisection
// stops (before an end of equal angle).
void InsertByAngle(std::vector<TArcAngle>& list, const TArcAngle& end)
{
    const double a = end.angle;
    const int c = int(list.size());
    // The test for an empty list must come first, since list[c - 1] does not exist then.
    if (c == 0 || list[c - 1].angle < a) {
        list.push_back(end);
        return;
    }
    if (list[0].angle > a) {
        list.insert(list.begin(), end);
        return;
    }
    // From here the angle lies between the first and the last one, both included, so the list is
    // not empty and the bisection runs at least once.
    int low = 0, high = c - 1, mid = 0;
    while (low <= high) {
        mid = (low + high) / 2;
        if (list[mid].angle == a)
            break;
        if (a < list[mid].angle)
            high = mid - 1;
        else
            low = mid + 1;
    }
    // The loop stops on an equal angle or next to the gap, and the last comparison tells on which
    // side. Inserting 120 into 10, 90, 200 ends with mid = 2; as 120 is below 200 it goes in at 2.
    // Inserting 90 stops at mid = 1 and goes in ahead of the old 90.
    list.insert(list.begin() + (a > list[mid].angle ? mid + 1 : mid), end);
}

// Groups the ends into nodes cell by cell (rows from the top, columns from
// the left; in a cell in reading order). An end starts a node; the later
// untaken ends that match its point join it, those of the cell and of the
// neighbouring cells within the interval, in reading order, each inserted
// by angle. emit(node index, first entry, sorted list) writes a node.
template <class Match, class Emit>
int GroupEnds(const std::vector<TLineEndAngle>& ends, const NumberingGrid& grid, double window, Match match,
              Emit emit)
{
    const size_t cells = size_t(grid.Size()) * size_t(grid.Size());
    const size_t count = ends.size();
    std::vector<uint32_t> cellOf(count);
    // Offsets of a counting sort: the ends of cell c will be entries[start[c]] up to
    // entries[start[c + 1]]. The extra element closes the last cell.
    std::vector<uint32_t> start(cells + 1, 0);
    for (size_t e = 0; e < count; ++e) {
        cellOf[e] = uint32_t(grid.Cell(ends[e].x, ends[e].y));
        // Counted one place further on, so that the running sum turns counts into starts: cells
        // with 2, 0 and 3 ends give 0, 2, 2, 5.
        ++start[cellOf[e] + 1];
    }
    for (size_t c = 0; c < cells; ++c)
        start[c + 1] += start[c];
    std::vector<uint32_t> entries(count);
    {
        // A copy of the starts serves as write positions, leaving start itself intact. Ends are
        // placed in ascending order, so each cell lists them in reading order.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t e = 0; e < count; ++e)
            entries[fill[cellOf[e]]++] = uint32_t(e);
    }
    // Marks ends that already belong to a node. It is what puts each end into exactly one node,
    // although neighbouring cells are searched again and again.
    std::vector<unsigned char> taken(count, 0);
    std::vector<uint32_t> matches;
    std::vector<TArcAngle> list;
    int node = 0, first = 0;
    for (size_t c = 0; c < cells; ++c) {
        for (uint32_t a = start[c]; a < start[c + 1]; ++a) {
            const uint32_t e = entries[a];
            if (taken[e])
                continue;
            taken[e] = 1;
            // Candidates are compared with this end alone, never with those that have joined it.
            // An end that matches only another member is therefore left for a different node, and
            // the order of the cells affects the grouping.
            const TLineEndAngle& head = ends[e];
            matches.clear();
            // The search starts behind the head because the earlier entries of the cell are all
            // taken by now.
            for (uint32_t b = a + 1; b < start[c + 1]; ++b) {
                const uint32_t f = entries[b];
                if (!taken[f] && match(head, ends[f])) {
                    taken[f] = 1;
                    matches.push_back(f);
                }
            }
            if (window > 0) {
                // Matching ends can lie on the two sides of a cell border, so the cells touched by
                // the square round the head are searched as well. Rows are counted from the top,
                // and min and max below make the loops independent of the order of the bounds.
                const int c0 = grid.Column(head.x - window), c1 = grid.Column(head.x + window);
                const int r0 = grid.Row(head.y + window), r1 = grid.Row(head.y - window);
                bool others = false;
                for (int r = std::min(r0, r1); r <= std::max(r0, r1); ++r)
                    for (int col = std::min(c0, c1); col <= std::max(c0, c1); ++col) {
                        const size_t d = size_t(r) * size_t(grid.Size()) + size_t(col);
                        // The head's own cell has been searched above.
                        if (d == c)
                            continue;
                        for (uint32_t b = start[d]; b < start[d + 1]; ++b) {
                            const uint32_t f = entries[b];
                            if (!taken[f] && match(head, ends[f])) {
                                taken[f] = 1;
                                matches.push_back(f);
                                others = true;
                            }
                        }
                    }
                // Matches from the head's cell alone are already ascending. Those from other cells
                // are not, and the order matters: among ends of equal angle, the one inserted
                // later stands in front.
                if (others)
                    std::sort(matches.begin(), matches.end());
            }
            list.clear();
            list.push_back({head.reference, head.angle});
            for (uint32_t f : matches)
                InsertByAngle(list, {ends[f].reference, ends[f].angle});
            // A refusal ends the grouping at once, and the nodes already emitted stay written.
            if (!emit(node, first, list))
                return -1;
            // The runs follow each other without gaps, so all of them together hold each grouped
            // end once and fit in twice the line count.
            first += int(list.size());
            ++node;
        }
    }
    return node;
}

}  // namespace

// No capacity is checked here: the arrays must already have room for every line the query yields,
// one entry a line in fromNode and toNode and two in endRefs.
unsigned char QlTopoBuild::TopoEditNodeID(QlDatasetVector* dataset, QlArray<TNodeIndexPN>& nodes, int** endRefs,
                                          int& nodeCount, int** fromNode, int** toNode)
{
    if (!endRefs || !fromNode || !toNode)
        return false;
    return NumberNodeEnds(dataset, nodes, *endRefs, nodeCount, *fromNode, *toNode, INT32_MAX, nullptr);
}

// Fills four views of one grouping: endRefs holds the nodes' runs back to back, nodes says where
// each run lies, and fromNode and toNode lead from a line to its nodes. A valid table replaces the
// query; otherwise the lines are read from the dataset. The nodes array is not cleared, so it must
// come in empty for node v to stand at position v.
unsigned char QlTopoBuild::NumberNodeEnds(QlDatasetVector* dataset, QlArray<TNodeIndexPN>& nodes, int* endRefs,
                                          int& nodeCount, int* fromNode, int* toNode, int capacity,
                                          QlArray<int>* ids, QlArray<QlPoint2D>* points, QlArray<int64_t>* starts,
                                          const QlTopoLineTable* table)
{
    // Points are of no use without the starts that divide them among the lines, so they are not
    // collected.
    if (points && !starts)
        points = nullptr;
    if (!dataset || !endRefs || !fromNode || !toNode)
        return false;
    if (!dataset->IsOpen() && !dataset->Open())
        return false;
    if (table && !table->valid)
        table = nullptr;
    QlRecordset* rs = table ? nullptr : dataset->Query(NumberingQuery());
    if (!table && !rs)
        return false;
    try {
        const int n = table ? table->Count() : rs->GetRecordCount();
        if (n <= 0 || n > capacity) {
            if (rs)
                dataset->ReleaseRecordset(rs);
            return false;
        }
        QlRect2D bounds = dataset->GetBounds();
        const double tolerance = QlTopoNodeSnap(*dataset);
        bounds.Inflate(tolerance, tolerance);
        // Gives roughly as many cells as lines: for 100 lines the value is 10 + 1 = 11.
        const NumberingGrid grid(bounds, int(std::floor(std::sqrt(double(n)))) + 1);

        std::vector<TLineEndAngle> ends;
        ends.reserve(2 * size_t(n));
        if (ids) {
            ids->RemoveAll();
            ids->SetCapacity(n);
        }
        if (points) {
            points->RemoveAll();
            // Only a first estimate, two points a line.
            points->SetCapacity(2 * n);
            starts->RemoveAll();
            starts->SetCapacity(n + 1);
        }
        const auto angle = [](const QlPoint2D& from, const QlPoint2D& to) { return QlOpPoints::Angle(from, to); };
        int read = n;
        if (table) {
            TableLineEnds(*table, ends, ids, angle, points, starts);
        } else {
            read = ReadLineEnds(rs, n, ends, ids, angle, points, starts);
            dataset->ReleaseRecordset(rs);
            // Cleared so that the handler below does not release the recordset a second time.
            rs = nullptr;
        }
        if (read < 0)
            return false;
        // A line without ends appears in no node and keeps -1, which RemoveErrorArcEx and the
        // walks test for.
        std::fill(fromNode, fromNode + read, -1);
        std::fill(toNode, toNode + read, -1);

        // One value serves both the search through neighbouring cells and the EQ test.
        double window = interval;
        const int count = GroupEnds(
            ends, grid, window,
            [&window](const TLineEndAngle& p, const TLineEndAngle& q) {
                QlPoint2D a(p.x, p.y), b(q.x, q.y);
                return QlTopoGlobalFunctions::EQ(a, b, window) != 0;
            },
            [&](int node, int first, const std::vector<TArcAngle>& list) {
                // The order by angle must be kept: PolygonWalk finds the next arc round a node by
                // stepping one entry forwards or backwards in this run.
                for (size_t j = 0; j < list.size(); ++j) {
                    const int ref = list[j].lineRef;
                    endRefs[first + j] = ref;
                    if (ref > 0)
                        fromNode[ref - 1] = node;
                    else
                        toNode[-ref - 1] = node;
                }
                TNodeIndexPN record;
                record.first = first;
                record.count = int(list.size());
                nodes.Add(record);
                return true;
            });
        nodeCount = count;
        return count >= 0;
    } catch (const std::bad_alloc&) {
        if (rs)
            dataset->ReleaseRecordset(rs);
        return false;
    }
}

// The same grouping as NumberNodeEnds, but written to stores, with a slot for each line end that
// gives its node and its place in the node's run. The angles come from Ata and the points are
// matched by ==, without the interval.
unsigned char QlTopoBuild::TopoEditNodesIdentifyEx(QlDatasetVector* dataset, QlTopoFile** nodeStore,
                                                   QlTopoFile** endRefStore, int& nodeCount,
                                                   QlTopoFile** startSlotStore, QlTopoFile** endSlotStore)
{
    if (!dataset || !nodeStore || !endRefStore || !startSlotStore || !endSlotStore)
        return false;
    if (!dataset->IsOpen() && !dataset->Open())
        return false;
    QlRecordset* rs = dataset->Query(NumberingQuery());
    if (!rs)
        return false;
    // Listed in the order in which the stores are made, so that the first madeCount entries are
    // exactly those to release on failure.
    QlTopoFile** made[4] = {startSlotStore, endSlotStore, nodeStore, endRefStore};
    int madeCount = 0;
    // A store that failed: the stores made here are released.
    auto fail = [&](bool log) {
        if (rs)
            dataset->ReleaseRecordset(rs);
        for (int i = 0; i < madeCount; ++i)
            ReleaseTopoFile(made[i]);
        if (log)
            QL_LOG(LogError, 11024);
        return (unsigned char)false;
    };
    try {
        const int n = rs->GetRecordCount();
        if (n <= 0) {
            dataset->ReleaseRecordset(rs);
            return false;
        }
        *startSlotStore = *endSlotStore = nullptr;
        // One slot a line, since the starts and the ends have separate stores.
        if (!InitTopoFile(startSlotStore, n, sizeof(TEndSlot), unsigned(n)))
            return fail(false);
        madeCount = 1;
        if (!InitTopoFile(endSlotStore, n, sizeof(TEndSlot), unsigned(n)))
            return fail(false);
        madeCount = 2;
        QlRect2D bounds = dataset->GetBounds();
        const double tolerance = QlTopoNodeSnap(*dataset);
        bounds.Inflate(tolerance, tolerance);
        const NumberingGrid grid(bounds, int(std::floor(std::sqrt(double(n)))) + 1);

        std::vector<TLineEndAngle> ends;
        ends.reserve(2 * size_t(n));
        const int read = ReadLineEnds(rs, n, ends, nullptr, [](const QlPoint2D& from, const QlPoint2D& to) {
            return QlTopoGlobalFunctions::Ata(to.y - from.y, to.x - from.x);
        });
        dataset->ReleaseRecordset(rs);
        // From here fail must not release the recordset again.
        rs = nullptr;
        if (read < 0)
            return fail(false);

        // Room for every node and every end (a memory store does not grow).
        ReleaseTopoFile(nodeStore);
        ReleaseTopoFile(endRefStore);
        // Each end may be a node of its own: 3 lines can give 6 nodes, and they always have at
        // most 6 references.
        if (!InitTopoFile(nodeStore, n, sizeof(TNodeHead), 2 * unsigned(n)))
            return fail(false);
        madeCount = 3;
        if (!InitTopoFile(endRefStore, n, sizeof(int32_t), 2 * unsigned(n)))
            return fail(false);
        madeCount = 4;
        QlTopoFile* nodesOut = *nodeStore;
        QlTopoFile* refsOut = *endRefStore;
        QlTopoFile* startsOut = *startSlotStore;
        QlTopoFile* endsOut = *endSlotStore;
        const int count = GroupEnds(
            ends, grid, kUnsetTolerance,
            [](const TLineEndAngle& p, const TLineEndAngle& q) { return QlPoint2D(p.x, p.y) == QlPoint2D(q.x, q.y); },
            [&](int node, int first, const std::vector<TArcAngle>& list) {
                for (size_t j = 0; j < list.size(); ++j) {
                    const int32_t ref = list[j].lineRef;
                    refsOut->WriteAt(&ref, unsigned(first + j), 1);
                    // Both numbers count from 1, so the first end of node 0 is written as {1, 1}.
                    // RemoveErrorArc takes a node number below 1 as no node.
                    const TEndSlot slot = {node + 1, int32_t(j + 1)};
                    (ref > 0 ? startsOut : endsOut)->WriteAt(&slot, unsigned((ref < 0 ? -ref : ref) - 1), 1);
                }
                const TNodeHead head = {node, first, int32_t(list.size())};
                nodesOut->WriteAt(&head, unsigned(node), 1);
                // Asked once a node, after all its writes; a failed store makes GroupEnds return
                // -1.
                return !refsOut->Failed() && !nodesOut->Failed() && !startsOut->Failed() && !endsOut->Failed();
            });
        if (count < 0)
            return fail(true);
        nodeCount = count;
        dataset->Close();
        dataset->Open();
        return true;
    } catch (const std::bad_alloc&) {
        return fail(true);
    }
}

// Marks both sides of the arc with -2 and takes its references out of the runs of its two nodes.
// The arc's own slots are left as they are; only those of the ends that move up are rewritten.
void QlTopoBuild::RemoveErrorArc(QlTopoFile** nodeStore, QlTopoFile** endRefStore, QlTopoFile** startSlotStore,
                                 QlTopoFile** endSlotStore, int** leftPolygon, int** rightPolygon, int arc)
{
    if (arc < 0)
        return;
    if (leftPolygon && *leftPolygon)
        (*leftPolygon)[arc] = -2;
    if (rightPolygon && *rightPolygon)
        (*rightPolygon)[arc] = -2;
    if (!nodeStore || !*nodeStore || !endRefStore || !*endRefStore || !startSlotStore || !*startSlotStore ||
        !endSlotStore || !*endSlotStore)
        return;
    QlTopoFile* slots[2] = {*startSlotStore, *endSlotStore};
    // For an arc that starts and ends in the same node the first pass removes both references, as
    // it compares arcs without their sign. The second pass then finds nothing to remove.
    for (QlTopoFile* slotStore : slots) {
        TEndSlot slot = {0, 0};
        slotStore->ReadAt(&slot, unsigned(arc), 1);
        if (slot.nodeNumber < 1 || slotStore->Failed())
            continue;
        TNodeHead head = {0, 0, 0};
        (*nodeStore)->ReadAt(&head, unsigned(slot.nodeNumber - 1), 1);
        if ((*nodeStore)->Failed() || head.firstEnd < 0 || head.endCount < 0)
            continue;
        // The node's run without the arc; the slots of the ends that move
        // up follow them.
        int kept = 0;
        // The run is closed up in place. With +1, -2, +3 from entry 4 on and arc 1 removed, +3
        // moves from entry 6 to 5 and its slot gets position 2. As kept never exceeds j, no
        // reference is overwritten before it has been read.
        for (int j = 0; j < head.endCount; ++j) {
            int32_t ref = 0;
            (*endRefStore)->ReadAt(&ref, unsigned(head.firstEnd + j), 1);
            const int a = (ref < 0 ? -ref : ref) - 1;
            if (a == arc)
                continue;
            // Nothing is written until a gap has opened, because the ends before the removed one
            // keep their places.
            if (kept != j) {
                (*endRefStore)->WriteAt(&ref, unsigned(head.firstEnd + kept), 1);
                const TEndSlot moved = {slot.nodeNumber, kept + 1};
                (ref > 0 ? *startSlotStore : *endSlotStore)->WriteAt(&moved, unsigned(a), 1);
            }
            ++kept;
        }
        // The entries behind the shortened run keep old references, so a run must be read only up
        // to its count.
        head.endCount = kept;
        (*nodeStore)->WriteAt(&head, unsigned(slot.nodeNumber - 1), 1);
    }
}

// Closes up one node's run in memory, dropping the given arc and, when sides is given, every arc
// marked -2 there. PolygonMemoryNodes passes -1 as the arc and lets the marks decide, which takes
// out many arcs in one pass.
void QlTopoBuild::DropNodeEnds(TNodeIndexPN& node, int* endRefs, int arc, const int* sides, int* positions)
{
    int kept = 0;
    for (int j = 0; j < node.count; ++j) {
        const int ref = endRefs[node.first + j];
        const int a = (ref < 0 ? -ref : ref) - 1;
        if (a == arc || (sides && a >= 0 && sides[a] == -2))
            continue;
        endRefs[node.first + kept] = ref;
        // Positions are indexed by end, 2 * a for a start and one more for an end, and count from
        // 0, whereas the slot stores count from 1. Dropped ends keep their old position.
        if (positions)
            positions[2 * a + (ref < 0 ? 1 : 0)] = kept;
        ++kept;
    }
    node.count = kept;
}

// The counterpart of RemoveErrorArc for the memory numbering. It updates no positions, so a caller
// that keeps such an array must renew it.
void QlTopoBuild::RemoveErrorArcEx(QlArray<TNodeIndexPN>& nodes, int** endRefs, int** fromNode, int** toNode,
                                   int** leftPolygon, int** rightPolygon, int arc)
{
    if (arc < 0)
        return;
    if (leftPolygon && *leftPolygon)
        (*leftPolygon)[arc] = -2;
    if (rightPolygon && *rightPolygon)
        (*rightPolygon)[arc] = -2;
    if (!endRefs || !*endRefs)
        return;
    TNodeIndexPN* records = nodes.GetData();
    const int count = nodes.GetSize();
    // The range test also covers -1, a line that belongs to no node.
    if (fromNode && *fromNode && (*fromNode)[arc] >= 0 && (*fromNode)[arc] < count)
        DropNodeEnds(records[(*fromNode)[arc]], *endRefs, arc, nullptr, nullptr);
    if (toNode && *toNode && (*toNode)[arc] >= 0 && (*toNode)[arc] < count)
        DropNodeEnds(records[(*toNode)[arc]], *endRefs, arc, nullptr, nullptr);
}

}  // namespace Qel

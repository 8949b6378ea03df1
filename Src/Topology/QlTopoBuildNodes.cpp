// Node identification: the line ends of a dataset grouped into nodes on a
// uniform grid.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"
#include "QlTopoFile.h"

namespace Qel {

namespace {

// The band only widens the search for candidates, by x within a large cell and across cell edges.
// Whether two ends really share a node is decided by QlPoint2D's == in take.
constexpr double kNodeBand = 1e-10;

// A line end: its point and its signed line reference.
struct TLineEnd {
    double x;
    double y;
    // One-based record position, positive for a line's start and negative for its end: record 0
    // gives 1 and -1. Counting from zero would leave the first line's two ends indistinguishable.
    int32_t reference;
};

using NodesGrid = QlTopoCellGrid;

// The ends in the cells of one node search: the ends of a cell run from
// cellStart[c] to cellStart[c + 1] in sorted, in the order they were read.
struct NodesCells {
    std::vector<TLineEnd> sorted;
    // Holds one entry more than there are cells, so that cellStart[c + 1] is valid for the last
    // cell too.
    std::vector<uint32_t> cellStart;
    // Runs parallel to sorted. A mark is set once an end belongs to a node, which keeps each end
    // in exactly one node.
    std::vector<unsigned char> taken;
};

}  // namespace

// Reads the first and last point of each line, sorts these ends into grid cells, then lets each
// end not yet taken head a node and collect its matches. On success the caller owns the stores and
// must release them; nodeStore gets one record per node, endRefStore the signed references, node
// after node. Failures before the stores are created leave the caller's two pointers and nodeCount
// as they were.
unsigned char QlTopoBuild::TopoEditNodesIdentify(QlDatasetVector* dataset, QlTopoFile** nodeStore,
                                                 QlTopoFile** endRefStore, int& nodeCount,
                                                 QlTopoFile** firstPointStore, QlTopoFile** lastPointStore,
                                                 QlTopoFile** secondPointStore, QlTopoFile** penultPointStore,
                                                 QlTopoFile** startSlotStore, QlTopoFile** endSlotStore,
                                                 unsigned char withLineStores)
{
    if (!dataset) {
        QL_LOG(LogError, 11003);
        return false;
    }
    if (!nodeStore || !endRefStore)
        return false;
    if (withLineStores && (!firstPointStore || !lastPointStore || !secondPointStore || !penultPointStore ||
                           !startSlotStore || !endSlotStore))
        return false;
    if (!dataset->IsOpen() && !dataset->Open())
        return false;
    const int n = dataset->GetObjectCount();
    // An empty dataset counts as failure, and nothing is logged for it here.
    if (n <= 0)
        return false;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs) {
        QL_LOG(LogError, 11024);
        return false;
    }

    QlTopoFile** lineStores[6] = {firstPointStore, lastPointStore, secondPointStore,
                                  penultPointStore, startSlotStore, endSlotStore};
    // The line stores may be null pointers when withLineStores is off, so they are touched only
    // under that flag.
    auto releaseLineStores = [&] {
        if (withLineStores)
            for (QlTopoFile** store : lineStores)
                ReleaseTopoFile(store);
    };
    // Usable only while the recordset is open; failures after its release clean up by themselves.
    auto fail = [&](bool log) {
        dataset->ReleaseRecordset(rs);
        releaseLineStores();
        if (log)
            QL_LOG(LogError, 11024);
        return false;
    };
    if (withLineStores) {
        // All six are cleared before the first is created, because a failure halfway releases all
        // six and must not meet a leftover value of the caller's.
        for (QlTopoFile** store : lineStores)
            *store = nullptr;
        const unsigned sizes[6] = {sizeof(QlPoint2D), sizeof(QlPoint2D), sizeof(QlPoint2D),
                                   sizeof(QlPoint2D), sizeof(TEndSlot),  sizeof(TEndSlot)};
        for (int s = 0; s < 6; ++s)
            if (!InitTopoFile(lineStores[s], n, sizes[s], unsigned(n)))
                return fail(false);  // logged by InitTopoFile
    }

    QlRect2D bounds = dataset->GetBounds();
    const double tolerance = QlTopoNodeSnap(*dataset);
    bounds.Inflate(tolerance, tolerance);
    // The square of g exceeds n, so the 2n ends average fewer than two per cell. For 100 lines g
    // is 11, giving 121 cells for at most 200 ends.
    const int g = int(std::floor(std::sqrt(double(n)))) + 1;
    const NodesGrid grid(bounds, g);

    // The ends in reading order, each with its cell.
    std::vector<TLineEnd> ends;
    std::vector<uint32_t> cellOf;
    NodesCells cells;
    try {
        ends.reserve(size_t(2) * n);
        cellOf.reserve(size_t(2) * n);
        cells.cellStart.assign(size_t(g) * g + 1, 0);
    } catch (const std::bad_alloc&) {
        return fail(true);
    }
    auto cellIndex = [&](double x, double y) { return uint32_t(grid.Row(y)) * uint32_t(g) + uint32_t(grid.Column(x)); };

    QlGeometry* geometry = nullptr;
    int k = 0;
    // k advances for skipped records too, so references and line-store positions follow the record
    // order of the dataset, not the count of usable lines.
    for (rs->MoveFirst(); !rs->IsEOF() && k < n; rs->MoveNext(), ++k) {
        if (!rs->GetGeometry(geometry))
            continue;
        const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
        const int m = line ? line->GetPointCount() : 0;
        const QlPoint2D* p = m > 0 ? line->GetPoints(0) : nullptr;
        // A line skipped here contributes no ends, so no node refers to it and its slots stay
        // zero.
        if (!p || !QlTopoFinite(p[0]) || !QlTopoFinite(p[m - 1]))
            continue;
        const QlPoint2D& first = p[0];
        const QlPoint2D& last = p[m - 1];
        // Both ends are entered even if they coincide: a closed or one-point line puts two
        // references into the same node, whose end count is then at least 2.
        ends.push_back({first.x, first.y, k + 1});
        ends.push_back({last.x, last.y, -(k + 1)});
        cellOf.push_back(cellIndex(first.x, first.y));
        cellOf.push_back(cellIndex(last.x, last.y));
        if (withLineStores) {
            (*firstPointStore)->WriteAt(&first, unsigned(k), 1);
            (*lastPointStore)->WriteAt(&last, unsigned(k), 1);
            (*secondPointStore)->WriteAt(m > 1 ? &p[1] : &first, unsigned(k), 1);
            (*penultPointStore)->WriteAt(m > 1 ? &p[m - 2] : &first, unsigned(k), 1);
        }
    }
    delete geometry;
    dataset->ReleaseRecordset(rs);
    rs = nullptr;

    // The ends sorted by cell, in reading order within a cell.
    const size_t endCount = ends.size();
    try {
        cells.sorted.resize(endCount);
        cells.taken.assign(endCount, 0);
    } catch (const std::bad_alloc&) {
        releaseLineStores();
        QL_LOG(LogError, 11024);
        return false;
    }
    // Counts go one place to the right so that the running sum turns them into start positions.
    // Cells with 2, 0 and 3 ends give 0, 2, 0, 3 and then 0, 2, 2, 5: the empty cell runs from 2
    // to 2.
    for (uint32_t c : cellOf)
        ++cells.cellStart[c + 1];
    for (size_t c = 1; c < cells.cellStart.size(); ++c)
        cells.cellStart[c] += cells.cellStart[c - 1];
    {
        // A copy serves as the moving write positions, since cellStart itself is still needed for
        // the search.
        std::vector<uint32_t> next(cells.cellStart.begin(), cells.cellStart.end() - 1);
        for (size_t e = 0; e < endCount; ++e)
            cells.sorted[next[cellOf[e]]++] = ends[e];
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<TLineEnd>().swap(ends);
    std::vector<uint32_t>().swap(cellOf);

    ReleaseTopoFile(nodeStore);
    ReleaseTopoFile(endRefStore);
    // Neither store can receive more than 2n records: each line has two ends, and each node holds
    // at least one.
    if (!InitTopoFile(nodeStore, n, sizeof(TNodeRecord), unsigned(2) * unsigned(n)) ||
        !InitTopoFile(endRefStore, n, sizeof(int32_t), unsigned(2) * unsigned(n))) {
        ReleaseTopoFile(nodeStore);
        ReleaseTopoFile(endRefStore);
        releaseLineStores();
        return false;
    }

    // Nodes are found in cell order, so the slots are collected in memory by line and written out
    // afterwards.
    std::vector<TEndSlot> startSlots, endSlots;
    if (withLineStores) {
        startSlots.assign(size_t(n), TEndSlot{0, 0});
        endSlots.assign(size_t(n), TEndSlot{0, 0});
    }
    std::vector<int32_t> refs;      // the ends of the node being formed
    std::vector<uint32_t> byX;      // a large cell's ends by x
    std::vector<uint32_t> found;
    int32_t node = 0;
    uint32_t written = 0;  // end references written
    const uint32_t cellCount = uint32_t(g) * uint32_t(g);
    for (uint32_t c = 0; c < cellCount; ++c) {
        const uint32_t begin = cells.cellStart[c], end = cells.cellStart[c + 1];
        // A cell of many ends is searched by x rather than pair by pair.
        const bool large = end - begin > 32;
        if (large) {
            byX.resize(end - begin);
            for (uint32_t a = begin; a < end; ++a)
                byX[a - begin] = a;
            std::stable_sort(byX.begin(), byX.end(),
                             [&](uint32_t l, uint32_t r) { return cells.sorted[l].x < cells.sorted[r].x; });
        }
        for (uint32_t a = begin; a < end; ++a) {
            // The end may have joined a node headed earlier in this cell or in a lower-numbered
            // one.
            if (cells.taken[a])
                continue;
            const TLineEnd& head = cells.sorted[a];
            const QlPoint2D point(head.x, head.y);
            cells.taken[a] = 1;
            refs.clear();
            refs.push_back(head.reference);
            // Candidates are compared with the head's point, not with ends that joined after it,
            // so a node cannot grow along a chain of near matches.
            auto take = [&](uint32_t b) {
                const TLineEnd& other = cells.sorted[b];
                if (!cells.taken[b] && QlPoint2D(other.x, other.y) == point) {
                    cells.taken[b] = 1;
                    refs.push_back(other.reference);
                }
            };
            if (!large) {
                // Ends before a need no look: each was taken by the time its own turn was over.
                for (uint32_t b = a + 1; b < end; ++b)
                    take(b);
            } else {
                // Earlier untaken ends differ from point (they would have
                // taken it): the candidates within the band of x, in cell order.
                auto low = std::lower_bound(byX.begin(), byX.end(), point.x - kNodeBand,
                                            [&](uint32_t e, double x) { return cells.sorted[e].x <= x; });
                found.clear();
                for (auto it = low; it != byX.end() && cells.sorted[*it].x < point.x + kNodeBand; ++it)
                    if (*it > a && !cells.taken[*it])
                        found.push_back(*it);
                // Back to cell order, so a large cell lists a node's ends in the same order as the
                // pairwise search would.
                std::sort(found.begin(), found.end());
                for (uint32_t b : found)
                    take(b);
            }
            // Ends within the band in the neighbouring cells, cell by cell.
            // (Inverted bounds, from a negative tolerance, turn the cells round.)
            const int rowA = grid.Row(point.y + kNodeBand), rowB = grid.Row(point.y - kNodeBand);
            const int colA = grid.Column(point.x - kNodeBand), colB = grid.Column(point.x + kNodeBand);
            const int r0 = std::min(rowA, rowB), r1 = std::max(rowA, rowB);
            const int c0 = std::min(colA, colB), c1 = std::max(colA, colB);
            // A point farther than the band from its cell's edges stays in one cell and skips
            // this; near a corner up to three other cells are searched.
            if (r0 != r1 || c0 != c1) {
                for (int r = r0; r <= r1; ++r)
                    for (int col = c0; col <= c1; ++col) {
                        const uint32_t other = uint32_t(r) * uint32_t(g) + uint32_t(col);
                        if (other == c)
                            continue;
                        // Lower-numbered cells are finished and all their ends taken, so only
                        // later cells can still add any.
                        for (uint32_t b = cells.cellStart[other]; b < cells.cellStart[other + 1]; ++b)
                            take(b);
                    }
            }
            (*endRefStore)->WriteAt(refs.data(), written, unsigned(refs.size()));
            if (withLineStores)
                for (size_t e = 0; e < refs.size(); ++e) {
                    const int32_t ref = refs[e];
                    (ref > 0 ? startSlots : endSlots)[size_t(std::abs(ref)) - 1] = {node + 1, int32_t(e) + 1};
                }
            TNodeRecord record;
            std::memset(static_cast<void*>(&record), 0, sizeof record);  // no stray bytes in the padding
            record.nodeIndex = node;
            // Each node's references are contiguous: nodes of 2, 1 and 3 ends start at 0, 2 and 3.
            record.firstEnd = int32_t(written);
            record.endCount = int32_t(refs.size());
            record.point = point;
            (*nodeStore)->WriteAt(&record, unsigned(node), 1);
            ++node;
            written += uint32_t(refs.size());
        }
    }
    if (withLineStores) {
        // Written in runs in line order; a line not read keeps zeros.
        constexpr unsigned kRun = 4096;
        for (unsigned at = 0; at < unsigned(n); at += kRun) {
            // The last run is cut to what remains: 5000 lines go out as 4096 and 904.
            const unsigned count = std::min(kRun, unsigned(n) - at);
            (*startSlotStore)->WriteAt(&startSlots[at], at, count);
            (*endSlotStore)->WriteAt(&endSlots[at], at, count);
        }
    }
    nodeCount = node;

    // The writes above are not checked one by one; each store is asked once here, before success
    // is reported.
    bool failed = (*nodeStore)->Failed() || (*endRefStore)->Failed();
    if (withLineStores)
        for (QlTopoFile** store : lineStores)
            failed = failed || (*store)->Failed();
    if (failed) {
        ReleaseTopoFile(nodeStore);
        ReleaseTopoFile(endRefStore);
        releaseLineStores();
        nodeCount = 0;
        QL_LOG(LogError, 11024);
        return false;
    }
    return true;
}

}  // namespace Qel

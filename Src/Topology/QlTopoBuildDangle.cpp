// Dangle editing: deleting short dangling lines, prolonging dangling ends
// onto the nearest line and merging close line ends into one point.
#include "QlTopoBuild.h"
#include "QlTopoRecordWrites.h"
#include "QlTopoCellGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoFile.h"

namespace Qel {

namespace {

constexpr double kDangleBand = 1e-10;

using DangleGrid = QlTopoCellGrid;

// Cells as runs of one array: the entries of cell c run from start[c] to
// start[c + 1], in the order they were added.
template <class T>
struct DangleCells {
    std::vector<uint32_t> start;
    std::vector<T> entries;

    // From (cell, entry) pairs in adding order.
    void Build(size_t cellCount, const std::vector<std::pair<uint32_t, T>>& added)
    {
        start.assign(cellCount + 1, 0);
        for (const auto& a : added)
            ++start[a.first + 1];
        for (size_t c = 1; c < start.size(); ++c)
            start[c] += start[c - 1];
        entries.resize(added.size());
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (const auto& a : added)
            entries[next[a.first]++] = a.second;
    }
};

// The line of a geometry with at least one point, or null.
QlGeoLine* DangleLineOf(QlGeometry* geometry)
{
    QlGeoLine* line = dynamic_cast<QlGeoLine*>(geometry);
    return line && line->GetPointCount() > 0 && line->GetPoints(0) ? line : nullptr;
}

// A vertex to insert into a target line.
struct TVertexIndex {
    int32_t lineID;
    int32_t part;
    int32_t segment;  // 1-based: between the part's points segment - 1 and segment
    double distance;  // from the segment's first point
    QlPoint2D point;
};

// Line ascending, part ascending, segment descending, distance descending;
// distances within 1e-10 compare equal.
int DangleCompareVertex(const TVertexIndex& a, const TVertexIndex& b)
{
    if (a.lineID != b.lineID)
        return a.lineID < b.lineID ? -1 : 1;
    if (a.part != b.part)
        return a.part < b.part ? -1 : 1;
    if (a.segment != b.segment)
        return a.segment > b.segment ? -1 : 1;
    if (std::fabs(a.distance - b.distance) < kDangleBand)
        return 0;
    return a.distance > b.distance ? -1 : 1;
}

// A segment record of the extension grid.
struct DangleSegment {
    int32_t segment;  // 1-based within its part
    int32_t lineID;
    int32_t point;  // index of the first point in the shared point list
    int32_t part;
};

// Registers the segment a-b in every cell of the grid it meets: for each
// row between the ends' rows, the columns that the piece of the segment in
// that row's band spans (border rows and columns reach beyond the grid, so
// segments outside the bounds go to the border cells).
template <class Add>
void DangleCellsOfSegment(const DangleGrid& grid, const QlPoint2D& a, const QlPoint2D& b, Add add)
{
    const int ra = grid.Row(a.y), rb = grid.Row(b.y), ca = grid.Column(a.x), cb = grid.Column(b.x);
    if (ra == rb && ca == cb) {
        add(ra * grid.g + ca);
        return;
    }
    const int r0 = std::min(ra, rb), r1 = std::max(ra, rb), c0 = std::min(ca, cb), c1 = std::max(ca, cb);
    const double slack = 1e-9 * std::fabs(grid.w);
    for (int r = r0; r <= r1; ++r) {
        int from = c0, to = c1;
        if (r0 != r1 && a.y != b.y) {
            // The piece of the segment within the row's band (rows grow downwards).
            double y0 = grid.top + r * grid.h, y1 = grid.top + (r + 1) * grid.h;
            if (y0 > y1)
                std::swap(y0, y1);
            double t0 = (y0 - a.y) / (b.y - a.y), t1 = (y1 - a.y) / (b.y - a.y);
            if (t0 > t1)
                std::swap(t0, t1);
            t0 = std::max(0.0, t0 - 1e-9), t1 = std::min(1.0, t1 + 1e-9);
            if (r == r0 || r == r1) {  // a border row of the range holds an end
                if (r == ra)
                    t0 = std::min(t0, 0.0), t1 = std::max(t1, 0.0);
                if (r == rb)
                    t0 = std::min(t0, 1.0), t1 = std::max(t1, 1.0);
            }
            if (t0 > t1)
                continue;
            const double xa = a.x + t0 * (b.x - a.x), xb = a.x + t1 * (b.x - a.x);
            const int fa = grid.Column(std::min(xa, xb) - slack), fb = grid.Column(std::max(xa, xb) + slack);
            from = std::max(c0, std::min(fa, fb));
            to = std::min(c1, std::max(fa, fb));
        }
        for (int c = from; c <= to; ++c)
            add(r * grid.g + c);
    }
}

// What an end search found.
struct DangleHit {
    bool changed = false;
    QlPoint2D target;
    bool queued = false;
    TVertexIndex vertex{};
};

}  // namespace

unsigned char QlTopoBuild::TopoEditClearSmallDangleLine(QlDatasetVector* dataset)
{
    if (!(dangleTolerance > 0) || !dataset)
        return false;
    QlTopoFile* nodeStore = nullptr;
    QlTopoFile* endRefStore = nullptr;
    int nodeCount = 0;
    if (!TopoEditNodesIdentify(dataset, &nodeStore, &endRefStore, nodeCount, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0))
        return false;
    // The positions of the lines at free nodes, ascending.
    std::vector<int> candidates;
    for (int i = 0; i < nodeCount; ++i) {
        TNodeRecord node;
        nodeStore->ReadAt(&node, unsigned(i), 1);
        if (node.endCount != 1)
            continue;
        int32_t ref = 0;
        endRefStore->ReadAt(&ref, unsigned(node.firstEnd), 1);
        if (ref != 0)
            candidates.push_back(std::abs(ref) - 1);
    }
    const bool storesFailed = nodeStore->Failed() || endRefStore->Failed();
    ReleaseTopoFile(&nodeStore);
    ReleaseTopoFile(&endRefStore);
    if (storesFailed) {
        QL_LOG(LogError, 11024);
        return false;
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    dataset->Open();
    QlRecordset* recordset = dataset->Query(QlQueryDef());
    if (!recordset)
        return false;
    // One walk in reading order reads only the candidates.
    std::vector<int> positions, ids;
    QlGeometry* geometry = nullptr;
    size_t next = 0;
    recordset->MoveFirst();
    for (int k = 0; next < candidates.size() && !recordset->IsEOF(); ++k, recordset->MoveNext()) {
        if (k != candidates[next])
            continue;
        ++next;
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        const double length = geometry->GetLength();
        if (length - dangleTolerance < 1e-13) {
            positions.push_back(k);
            ids.push_back(recordset->GetID());
        }
    }
    delete geometry;
    const bool deleted = QlTopoDeleteRecords(*recordset, positions, ids, &QlTopoBuild::Written, 11047);
    dataset->ReleaseRecordset(recordset);
    if (deleted)
        dataset->Close();
    return deleted;
}

unsigned char QlTopoBuild::TopoEditExtendDangleLine(unsigned char, QlDatasetVector* dataset, double distance,
                                                    unsigned char)
{
    const double d = distance;
    if (!dataset || !(d > 0) || !std::isfinite(d))
        return false;
    const int count = dataset->GetObjectCount();
    if (count < 0)
        return false;
    if (count == 0)
        return true;

    QlTopoFile* nodeStore = nullptr;
    QlTopoFile* endRefStore = nullptr;
    int nodeCount = 0;
    if (!TopoEditNodesIdentify(dataset, &nodeStore, &endRefStore, nodeCount, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0))
        return false;
    // Marks: 2k the start of line k dangles, 2k + 1 its end.
    std::vector<unsigned char> marks;
    try {
        marks.assign(size_t(2) * size_t(count), 0);
    } catch (const std::bad_alloc&) {
        ReleaseTopoFile(&nodeStore);
        ReleaseTopoFile(&endRefStore);
        QL_LOG(LogError, 11024);
        return false;
    }
    std::vector<int32_t> refs;
    for (int i = 0; i < nodeCount; ++i) {
        TNodeRecord node;
        nodeStore->ReadAt(&node, unsigned(i), 1);
        if (node.endCount <= 0)
            continue;
        refs.resize(size_t(node.endCount));
        endRefStore->ReadAt(refs.data(), unsigned(node.firstEnd), unsigned(node.endCount));
        for (int32_t r : refs) {
            const size_t at = r > 0 ? size_t(2) * size_t(r - 1) : size_t(2) * size_t(-int64_t(r) - 1) + 1;
            if (r != 0 && at < marks.size())
                marks[at] = node.endCount == 1 ? (r > 0 ? 1 : 2) : 0;
        }
    }
    const bool storesFailed = nodeStore->Failed() || endRefStore->Failed();
    ReleaseTopoFile(&nodeStore);
    ReleaseTopoFile(&endRefStore);
    if (storesFailed) {
        QL_LOG(LogError, 11024);
        return false;
    }

    // Node identification numbered the lines in the natural order, which
    // must be the order by identifier: the walk below reads them in it and
    // finds the identifiers ascending.
    dataset->Open();

    // The grid of segments over the bounds inflated by d, and copies of the
    // lines with a dangling end.
    QlRect2D bounds = dataset->GetBounds();
    bounds.Inflate(d, d);
    const int n = int(std::floor(std::sqrt(4.0 * double(count)))) + 1;
    const DangleGrid grid(bounds, n);
    std::vector<QlPoint2D> points;
    std::vector<DangleSegment> segments;  // in registration order
    DangleCells<uint32_t> cells;          // indexes into segments
    struct Dangling {
        int id;
        int position;
        QlGeoLine line;
    };
    std::vector<Dangling> dangling;
    QlRecordset* recordset = dataset->Query(QlQueryDef());
    if (!recordset)
        return false;
    {
        QlGeometry* geometry = nullptr;
        bool ordered = true;
        size_t k = 0;
        try {
            points.reserve(size_t(count) * 2 + 8192);
            segments.reserve(size_t(count) + 1024);
            size_t withDangle = 0;  // lines with a dangling end: no copy of a line moves twice
            for (size_t line = 0; line < size_t(count); ++line)
                withDangle += marks[2 * line] || marks[2 * line + 1];
            dangling.reserve(withDangle);
            int previous = INT32_MIN;
            for (recordset->MoveFirst(); !recordset->IsEOF() && k < size_t(count); recordset->MoveNext(), ++k) {
                const int id = recordset->GetID();
                if (k > 0 && !(id > previous)) {
                    ordered = false;
                    break;
                }
                previous = id;
                if (!recordset->GetGeometry(geometry))
                    continue;
                const QlGeoLine* line = DangleLineOf(geometry);
                if (!line)
                    continue;
                if (marks[2 * k] || marks[2 * k + 1]) {
                    dangling.emplace_back();
                    dangling.back().id = id;
                    dangling.back().position = int(k);
                    dangling.back().line.Make(*line);
                }
                const QlPoint2D* p = line->GetPoints(0);
                const int* sizes = line->GetPolyCounts();
                const int parts = line->GetSubCount(), m = line->GetPointCount();
                for (int part = 0, offset = 0; sizes && part < parts && offset < m; ++part) {
                    const int size = std::min(std::max(sizes[part], 0), m - offset);
                    for (int j = 1; j < size; ++j) {
                        const QlPoint2D& a = p[offset + j - 1];
                        const QlPoint2D& b = p[offset + j];
                        if (!QlTopoFinite(a) || !QlTopoFinite(b))
                            continue;
                        if (points.empty() || !(points.back() == a))
                            points.push_back(a);
                        const int32_t first = int32_t(points.size()) - 1;
                        points.push_back(b);
                        segments.push_back({j, id, first, part});
                    }
                    offset += size;
                }
            }
            if (ordered) {
                // Counted, then placed: each cell's records in registration order.
                cells.start.assign(size_t(n) * size_t(n) + 1, 0);
                for (const DangleSegment& s : segments)
                    DangleCellsOfSegment(grid, points[size_t(s.point)], points[size_t(s.point) + 1],
                                         [&](int cell) { ++cells.start[size_t(cell) + 1]; });
                for (size_t c = 1; c < cells.start.size(); ++c)
                    cells.start[c] += cells.start[c - 1];
                cells.entries.resize(cells.start.back());
                std::vector<uint32_t> next(cells.start.begin(), cells.start.end() - 1);
                for (size_t i = 0; i < segments.size(); ++i) {
                    const DangleSegment& s = segments[i];
                    DangleCellsOfSegment(grid, points[size_t(s.point)], points[size_t(s.point) + 1],
                                         [&](int cell) { cells.entries[next[size_t(cell)]++] = uint32_t(i); });
                }
            }
        } catch (const std::bad_alloc&) {
            delete geometry;
            dataset->ReleaseRecordset(recordset);
            QL_LOG(LogError, 11024);
            return false;
        }
        delete geometry;
        dataset->ReleaseRecordset(recordset);
        if (!ordered) {
            QL_LOG(LogError, 11048);
            return false;
        }
    }
    // The end search for the end p0 of line id, prolonged away from q.
    const double gap = interval;
    auto search = [&](int id, const QlPoint2D& p0, const QlPoint2D& q, std::vector<TVertexIndex>& queue) {
        DangleHit hit;
        bool found = false;
        double best = 0;
        int r0, r1, c0, c1;
        grid.Window(p0, d, r0, r1, c0, c1);
        const bool alongX = std::fabs(q.x - p0.x) >= kDangleBand;
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const size_t cell = size_t(r) * size_t(n) + size_t(c);
                for (uint32_t e = cells.start[cell]; e < cells.start[cell + 1]; ++e) {
                    const DangleSegment& s = segments[cells.entries[e]];
                    if (s.lineID == id)
                        continue;
                    const QlPoint2D& a = points[size_t(s.point)];
                    const QlPoint2D& b = points[size_t(s.point) + 1];
                    QlPoint2D x;
                    if (!QlOpLines::IntersectLineLineSeg(q, p0, a, b, x))
                        continue;
                    const double xa = QlOpPoints::Distance(x, a), xb = QlOpPoints::Distance(x, b);
                    if (x == p0) {  // the end lies on the other line already
                        if (xa <= gap || xb <= gap) {
                            hit.changed = true;
                            hit.target = xa <= gap ? a : b;
                        } else {
                            hit.changed = false;
                            queue.push_back({s.lineID, s.part, s.segment, xa, x});
                        }
                        return hit;
                    }
                    const double px = alongX ? p0.x : p0.y, qx = alongX ? q.x : q.y, xx = alongX ? x.x : x.y;
                    if (!((xx - px) * (xx - qx) > 0 && (qx - px) * (qx - xx) > 0))
                        continue;
                    const double dist = QlOpPoints::Distance(p0, x);
                    if (!(dist < d || std::fabs(dist - d) < kDangleBand))
                        continue;
                    if (found && !(dist < best))
                        continue;
                    found = true;
                    best = dist;
                    if (xa <= gap || xb <= gap) {
                        hit.target = xa <= gap ? a : b;
                        hit.queued = false;
                    } else {
                        hit.target = x;
                        hit.queued = true;
                        hit.vertex = {s.lineID, s.part, s.segment, xa, x};
                    }
                }
            }
        hit.changed = found;
        if (found && hit.queued)
            queue.push_back(hit.vertex);
        return hit;
    };

    // Every dangling end searched on the grid of the lines as they were;
    // an end moves in its line's copy.
    std::vector<TVertexIndex> queue;
    std::vector<size_t> changed;  // into dangling
    for (size_t i = 0; i < dangling.size(); ++i) {
        Dangling& item = dangling[i];
        const size_t k = size_t(item.position);
        QlGeoLine& line = item.line;
        const QlPoint2D* p = line.GetPoints(0);
        const int m = line.GetPointCount();
        if (!p || m <= 0)
            continue;
        const QlPoint2D first = p[0], last = p[m - 1];
        int qs = 1, qe = m - 2;
        while (qs < m && p[qs] == first)
            ++qs;
        while (qe >= 0 && p[qe] == last)
            --qe;
        if (qs >= m || qe < 0 || !QlTopoFinite(first) || !QlTopoFinite(last))
            continue;  // every point equal, or not a number
        const QlPoint2D startQ = p[qs], endQ = p[qe];
        bool moved = false;
        if (marks[2 * k]) {
            const DangleHit hit = search(item.id, first, startQ, queue);
            if (hit.changed) {
                line.SetPoint(0, hit.target);
                moved = true;
            }
        }
        if (marks[2 * k + 1]) {
            const DangleHit hit = search(item.id, last, endQ, queue);
            if (hit.changed) {
                line.SetPoint(m - 1, hit.target);
                moved = true;
            }
        }
        if (moved)
            changed.push_back(i);
    }
    std::vector<unsigned char>().swap(marks);
    std::vector<uint32_t>().swap(cells.start);
    std::vector<uint32_t>().swap(cells.entries);
    std::vector<DangleSegment>().swap(segments);
    std::vector<QlPoint2D>().swap(points);
    if (changed.empty() && queue.empty())
        return true;

    // The new vertices, line by line, in the order that keeps the positions
    // of those still to come (a merge sort: the order is not a strict weak
    // one). Each changed line is written once, its moved ends first, then
    // its new vertices, in identifier order.
    std::stable_sort(queue.begin(), queue.end(),
                     [](const TVertexIndex& a, const TVertexIndex& b) { return DangleCompareVertex(a, b) < 0; });
    // What each line to write gets, by identifier: its moved copy (index
    // into changed, or -1) and its run of new vertices in the queue.
    struct DangleWrite {
        int id;
        int moved;
        size_t from, to;
    };
    std::vector<DangleWrite> writes;
    QlQueryDef byIDs;
    byIDs.m_nQueryType = QlQueryDef::IDs;
    for (size_t j = 0, c = 0; j < queue.size() || c < changed.size();) {
        const int nextMoved = c < changed.size() ? dangling[changed[c]].id : INT32_MAX;
        const int nextVertex = j < queue.size() ? queue[j].lineID : INT32_MAX;
        const int id = std::min(nextMoved, nextVertex);
        size_t run = j;
        while (run < queue.size() && queue[run].lineID == id)
            ++run;
        writes.push_back({id, nextMoved == id ? int(c++) : -1, j, run});
        byIDs.m_ids.Add(id);
        j = run;
    }
    // One query by identifiers reaches the lines to write, each written once.
    recordset = dataset->Query(byIDs);
    if (!recordset)
        return false;
    bool ok = true;
    QlGeometry* geometry = nullptr;
    for (recordset->MoveFirst(); ok && !recordset->IsEOF(); recordset->MoveNext()) {
        const int id = recordset->GetID();
        const auto it = std::lower_bound(writes.begin(), writes.end(), id,
                                         [](const DangleWrite& w, int value) { return w.id < value; });
        if (it == writes.end() || it->id != id)
            continue;
        QlGeoLine* line = nullptr;
        if (it->moved >= 0)
            line = &dangling[changed[size_t(it->moved)]].line;
        else if (recordset->GetGeometry(geometry))
            line = DangleLineOf(geometry);
        if (!line)
            continue;
        for (size_t v = it->from; v < it->to; ++v)
            line->InsertPoint(queue[v].part, queue[v].segment, queue[v].point);
        ok = Written(recordset->Edit()) && Written(recordset->SetGeometry(*line)) && Written(recordset->Update());
        if (!ok)
            recordset->CancelUpdate();
    }
    delete geometry;
    dataset->ReleaseRecordset(recordset);
    if (!ok)
        return false;
    dataset->Close();
    return true;
}

unsigned char QlTopoBuild::TopoEditMergeCloseNode(QlDatasetVector* dataset)
{
    const double tolerance = mergeTolerance;
    if (!(tolerance > 0) || !dataset)
        return false;
    dataset->Open();
    QlRecordset* recordset = dataset->Query(QlQueryDef());
    if (!recordset)
        return false;
    const int count = dataset->GetObjectCount();
    if (count <= 0) {
        dataset->ReleaseRecordset(recordset);
        return false;
    }
    const double snap = QlTopoNodeSnap(*dataset);
    QlRect2D bounds = dataset->GetBounds();
    bounds.Inflate(1.5 * snap, 1.5 * snap);
    const int g = int(std::floor(std::sqrt(double(count) / 3.0))) + 1;
    const DangleGrid grid(bounds, g);

    // The two ends of every readable line: end 2k the start of line k, 2k + 1
    // its end; the cells hold end numbers in reading order.
    struct End {
        QlPoint2D point;
        int32_t ref;
    };
    std::vector<End> ends;
    std::vector<int> ids;
    DangleCells<uint32_t> cells;
    QlGeometry* geometry = nullptr;
    try {
        std::vector<std::pair<uint32_t, uint32_t>> added;
        ends.reserve(size_t(2) * size_t(count));
        ids.reserve(size_t(count));
        recordset->MoveFirst();
        for (int k = 0; !recordset->IsEOF(); ++k, recordset->MoveNext()) {
            ids.push_back(recordset->GetID());
            if (!recordset->GetGeometry(geometry))
                continue;
            const QlGeoLine* line = DangleLineOf(geometry);
            if (!line)
                continue;
            const QlPoint2D* p = line->GetPoints(0);
            const QlPoint2D& first = p[0];
            const QlPoint2D& last = p[line->GetPointCount() - 1];
            if (!QlTopoFinite(first) || !QlTopoFinite(last))
                continue;
            added.emplace_back(uint32_t(grid.Cell(first)), uint32_t(ends.size()));
            ends.push_back({first, k + 1});
            added.emplace_back(uint32_t(grid.Cell(last)), uint32_t(ends.size()));
            ends.push_back({last, -(k + 1)});
        }
        cells.Build(size_t(g) * size_t(g), added);
    } catch (const std::bad_alloc&) {
        delete geometry;
        dataset->ReleaseRecordset(recordset);
        QL_LOG(LogError, 11024);
        return false;
    }

    // Groups: a seed and every end within the tolerance of it, in its cell
    // after it and in the other cells of its window. An end that joined a
    // group is done for the whole call: it neither seeds nor joins another.
    std::vector<unsigned char> done(ends.size(), 0);
    std::vector<uint32_t> members;
    // The new point of every moved end, by line: moved[2k] the start, 2k + 1 the end.
    std::vector<unsigned char> movedFlag(size_t(2) * ids.size(), 0);
    std::vector<QlPoint2D> moved(size_t(2) * ids.size());
    const size_t cellCount = size_t(g) * size_t(g);
    for (size_t c = 0; c < cellCount; ++c) {
        for (uint32_t a = cells.start[c]; a < cells.start[c + 1]; ++a) {
            const uint32_t seed = cells.entries[a];
            if (done[seed])
                continue;
            done[seed] = 1;
            const QlPoint2D s = ends[seed].point;
            members.assign(1, seed);
            double sumX = s.x, sumY = s.y, spread = 0;
            auto join = [&](uint32_t e) {
                if (done[e])
                    return;
                const double dist = QlOpPoints::Distance(s, ends[e].point);
                if (!(dist <= tolerance))
                    return;
                done[e] = 1;
                members.push_back(e);
                sumX += ends[e].point.x;
                sumY += ends[e].point.y;
                spread += dist;
            };
            for (uint32_t b = a + 1; b < cells.start[c + 1]; ++b)
                join(cells.entries[b]);
            int r0, r1, c0, c1;
            grid.Window(s, tolerance, r0, r1, c0, c1);
            for (int r = r0; r <= r1; ++r)
                for (int col = c0; col <= c1; ++col) {
                    const size_t other = size_t(r) * size_t(g) + size_t(col);
                    if (other == c)
                        continue;
                    for (uint32_t b = cells.start[other]; b < cells.start[other + 1]; ++b)
                        join(cells.entries[b]);
                }
            if (members.size() < 2 || !(spread > 0))
                continue;
            const QlPoint2D centre(sumX / double(members.size()), sumY / double(members.size()));
            for (uint32_t e : members) {
                const int32_t ref = ends[e].ref;
                const size_t at = ref > 0 ? size_t(2) * size_t(ref - 1) : size_t(2) * size_t(-ref - 1) + 1;
                moved[at] = centre;
                movedFlag[at] = 1;
            }
        }
    }
    std::vector<End>().swap(ends);
    std::vector<unsigned char>().swap(done);

    // One walk writes the lines whose ends moved; lines left of no length go.
    std::vector<int> positions, doomed;
    bool ok = true;
    recordset->MoveFirst();
    for (int k = 0; ok && k < int(ids.size()) && !recordset->IsEOF(); ++k, recordset->MoveNext()) {
        const bool startMoved = movedFlag[size_t(2) * size_t(k)] != 0;
        const bool endMoved = movedFlag[size_t(2) * size_t(k) + 1] != 0;
        if (!startMoved && !endMoved)
            continue;
        if (recordset->GetID() != ids[size_t(k)] || !recordset->GetGeometry(geometry))
            continue;
        QlGeoLine* line = DangleLineOf(geometry);
        if (!line)
            continue;
        if (startMoved)
            line->SetPoint(0, moved[size_t(2) * size_t(k)]);
        if (endMoved)
            line->SetPoint(line->GetPointCount() - 1, moved[size_t(2) * size_t(k) + 1]);
        if (!(line->GetLength() > 0)) {
            positions.push_back(k);
            doomed.push_back(ids[size_t(k)]);
            continue;
        }
        ok = Written(recordset->Edit()) && Written(recordset->SetGeometry(*line)) && Written(recordset->Update());
        if (!ok)
            recordset->CancelUpdate();
    }
    delete geometry;
    ok = ok && QlTopoDeleteRecords(*recordset, positions, doomed, &QlTopoBuild::Written, 11047);
    dataset->ReleaseRecordset(recordset);
    if (ok)
        dataset->Close();
    return ok;
}

}  // namespace Qel

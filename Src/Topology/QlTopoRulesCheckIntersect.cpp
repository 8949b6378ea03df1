// The rule checker's preprocessing of crossings and ring orientation:
// every point where two segments of the line and region members cross or
// touch becomes a vertex of each geometry concerned, and the rings of
// multi-part regions turn outer clockwise, holes counter-clockwise.
#include "QlTopoRulesCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataset.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoCellGrid.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoIniFrame.h"

namespace Qel {

int QlTopoRulesCheck::s_iniAllocationsLeft = -1;

namespace {

constexpr int kMsgOrientQuery = 30306;  // a region dataset could not be queried
constexpr int kMsgWrite = 30303;        // a record not written back

// The parts of a line or region read from a record: all points finite and
// the part sizes, none negative, adding up to the point count (a record
// that breaks either is left alone).
const QlGeoParts* IniReadableParts(const QlGeometry* geometry)
{
    // A failed cast, whether from a null pointer or from another kind of geometry, gives null
    // here, so callers test a single result.
    const QlGeoParts* parts = dynamic_cast<const QlGeoParts*>(geometry);
    if (!parts || parts->GetPointCount() < 1 || !parts->GetPoints(0) || !parts->GetPolyCounts() ||
        parts->GetSubCount() < 1)
        return nullptr;
    const QlPoint2D* p = parts->GetPoints(0);
    const int n = parts->GetPointCount();
    for (int i = 0; i < n; ++i)
        if (!QlTopoFinite(p[i]))
            return nullptr;
    // The sum is wider than the part sizes so that large sizes cannot wrap round to the point
    // count. With 9 points, sizes 4 and 5 pass, while 4 and 6 give null.
    long long sum = 0;
    for (int k = 0; k < parts->GetSubCount(); ++k) {
        if (parts->GetPolyCounts()[k] < 0)
            return nullptr;
        sum += parts->GetPolyCounts()[k];
    }
    return sum == n ? parts : nullptr;
}

// A segment of the worker: its recordset, record position and number k
// (it runs from vertex k - 1 to vertex k) and its first point in the store.
struct IniSegment {
    int32_t set;
    int32_t position;
    // Numbers run through the whole record, not through one part. With part sizes 4 and 5 the
    // segments are 1 to 3 and 5 to 8; number 4 is left out because it would join two parts.
    int32_t number;
    // The second end is the next point in the store, since a record's points are stored in one
    // unbroken run.
    int32_t point;
};

}  // namespace

// Rings are compared with the signs from CheckPolygon and reversed where the direction disagrees.
// A dataset that cannot be queried or a record that cannot be written is logged and passed over,
// and the result is still true.
unsigned char QlTopoRulesCheck::TopoIniCheckPolygon(QlArray<QlDatasetVector*> datasets)
{
    // One pointer serves the records of every dataset, so it is deleted once, after the outer
    // loop.
    QlGeometry* geometry = nullptr;
    std::vector<int> signs;
    for (int d = 0; d < datasets.GetSize(); ++d) {
        QlDatasetVector* dataset = datasets[d];
        if (!dataset || dataset->GetType() != QlDataset::Region)
            continue;
        dataset->Open();
        QlRecordset* rs = dataset->Query(QlQueryDef());
        if (!rs) {
            QL_LOG(LogError, kMsgOrientQuery);
            continue;
        }
        if (rs->GetRecordCount() <= 0) {
            dataset->ReleaseRecordset(rs);
            continue;
        }
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (!rs->GetGeometry(geometry))
                continue;
            QlGeoRegion* region = dynamic_cast<QlGeoRegion*>(geometry);
            if (!region)
                continue;
            const int parts = region->GetSubCount();
            // A region of one part is skipped, whichever way its ring runs.
            if (parts <= 1 || !region->GetPoints(0) || !region->GetPolyCounts())
                continue;
            try {
                // Signs are reset to 1 for each record, so nothing carries over from the previous
                // region.
                signs.assign(size_t(parts), 1);
            } catch (const std::bad_alloc&) {
                QL_LOG(LogError, 11024);
                continue;
            }
            region->CheckPolygon(region->GetPoints(0), region->GetPolyCounts(), parts, signs.data());
            bool reversed = false;
            for (int i = parts - 1; i >= 0; --i) {
                const int ccw = region->IsCounterClockwise(i);
                // A positive sign asks for clockwise and a negative one for counter-clockwise. A
                // ring with sign 1 that reports 1 is reversed, as is one with sign -1 that reports
                // 0. A sign of 0, or a direction other than 0 or 1, leaves the ring as it is.
                if ((ccw == 1 && signs[size_t(i)] >= 1) || (ccw == 0 && signs[size_t(i)] < 0)) {
                    region->Reverse(i);
                    reversed = true;
                }
            }
            // Records whose rings already run the right way are not written.
            if (!reversed)
                continue;
            rs->Edit();
            rs->SetGeometry(*region);
            // A negative result means the write failed; the edit is cancelled before the loop
            // moves on to the next record.
            if (rs->Update() < 0) {
                rs->CancelUpdate();
                QL_LOG(LogError, kMsgWrite);
            }
        }
        dataset->ReleaseRecordset(rs);
        dataset->SaveInfo();
    }
    delete geometry;
    return true;
}

// The work has three steps: Gather collects the members, Run has GetIntersectPnt find the
// crossings, and WriteBack calls rebuild to put them into the geometries. If either of the first
// two fails, the method returns before WriteBack.
unsigned char QlTopoRulesCheck::TopoIniIntersectPnt(QlArray<QlDatasetVector*> datasets)
{
    QlTopoIniFrame frame(m_dInterval, &s_iniAllocationsLeft);
    if (!frame.Gather(datasets, nullptr))
        return false;
    auto worker = [this](QlRect2D& rect, QlArray<QlRecordset*>& recordsets, QlArray<QlTopoGridUnitNodesEx*>& nodes,
                         QlArray<QlPoint2D>& points, QlArray<int*>& ids, QlArray<int>&) {
        return GetIntersectPnt(rect, recordsets, nodes, points, ids) != 0;
    };
    if (!frame.Run(worker))
        return false;

    double tolerance = m_dInterval;
    // These buffers live outside the lambda so that their memory is reused from one record to the
    // next; rebuild must therefore clear them before use.
    std::vector<std::pair<int32_t, QlPoint2D>> cuts;
    std::vector<QlPoint2D> out;
    std::vector<int> counts;
    // Makes a new geometry with the found points inserted. Unreadable parts, no usable points or a
    // failed Make give Unchanged, and made is then left unset.
    auto rebuild = [&](const QlTopoIniFrame::Member& member, QlGeometry& geometry, QlTopoGridUnitNodesEx& nodes,
                       const QlArray<QlPoint2D>& found, std::unique_ptr<QlGeometry>& made) {
        const QlGeoParts* parts = IniReadableParts(&geometry);
        if (!parts)
            return QlTopoIniFrame::Unchanged;
        const int np = parts->GetPointCount(), sub = parts->GetSubCount();
        const QlPoint2D* v = parts->GetPoints(0);
        const int* sizes = parts->GetPolyCounts();
        // The segments that join two vertices of one part.
        std::vector<char> joins(size_t(np), 0);
        // Sizes 4 and 5 mark 1 to 3 and 5 to 8. Entries 0 and 4 stay clear, because a part's first
        // vertex ends no segment.
        for (int p = 0, first = 0; p < sub; first += std::max(sizes[p], 0), ++p)
            for (int k = first + 1; k < first + sizes[p] && k < np; ++k)
                joins[size_t(k)] = 1;
        cuts.clear();
        // The two arrays are parallel: entry e of one belongs with entry e of the other, as
        // GetIntersectPnt adds them in pairs.
        const int entries = std::min(nodes.segmentNumbers.GetSize(), nodes.pointIndexes.GetSize());
        const int32_t* numbers = nodes.segmentNumbers.GetData();
        const int32_t* indexes = nodes.pointIndexes.GetData();
        const QlPoint2D* pool = found.GetData();
        for (int e = 0; e < entries; ++e) {
            const int k = numbers[e], idx = indexes[e];
            // The number is checked against this geometry and the index against the point pool
            // before either is used, so an entry that does not fit is dropped.
            if (k >= 1 && k < np && joins[size_t(k)] && idx >= 0 && idx < found.GetSize())
                cuts.emplace_back(k, pool[idx]);
        }
        if (cuts.empty())
            return QlTopoIniFrame::Unchanged;
        // Sorting by segment number alone is enough to bring a segment's points together; their
        // order along the segment is settled below.
        std::sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Each segment's points along it, without repeats or its ends.
        std::vector<QlPoint2D> run;
        // The surviving points are packed into the front of the same array. Three hits on segment
        // 2 that leave two points fill two slots, and the next segment's points follow directly.
        // This relies on the ordering call returning no more points than it was given.
        size_t kept = 0;
        for (size_t i = 0; i < cuts.size();) {
            size_t j = i;
            run.clear();
            while (j < cuts.size() && cuts[j].first == cuts[i].first)
                run.push_back(cuts[j++].second);
            const int k = cuts[i].first;
            const int n = QlTopoIniOrderAlong(run.data(), int(run.size()), v[k - 1], v[k], tolerance, true);
            for (int r = 0; r < n; ++r)
                cuts[kept++] = {k, run[size_t(r)]};
            i = j;
        }
        cuts.resize(kept);
        // Points that all coincide with existing vertices leave nothing to insert, so the record
        // need not be rewritten.
        if (cuts.empty())
            return QlTopoIniFrame::Unchanged;
        out.clear();
        counts.clear();
        out.reserve(size_t(np) + cuts.size());
        // One cursor is enough for the whole record, because the cuts are in ascending segment
        // order and the vertices are visited in the same order.
        size_t c = 0;
        for (int p = 0, first = 0; p < sub; first += std::max(sizes[p], 0), ++p) {
            const size_t begin = out.size();
            for (int k = first; k < first + sizes[p] && k < np; ++k) {
                // Segment k ends at vertex k, so its points go in just before that vertex. A cut x
                // on segment 1 of v0, v1, v2 gives v0, x, v1, v2, and the part's count grows from
                // 3 to 4.
                for (; c < cuts.size() && cuts[c].first == k; ++c)
                    out.push_back(cuts[c].second);
                out.push_back(v[k]);
            }
            counts.push_back(int(out.size() - begin));
        }
        if (member.type == QlDataset::Region) {
            auto region = std::make_unique<QlGeoRegion>();
            if (!region->Make(out.data(), counts.data(), int(counts.size())))
                return QlTopoIniFrame::Unchanged;
            made = std::move(region);
        } else {
            auto line = std::make_unique<QlGeoLine>();
            if (!line->Make(out.data(), counts.data(), int(counts.size())))
                return QlTopoIniFrame::Unchanged;
            made = std::move(line);
        }
        // The new geometry takes over the old one's ID, which Make was not given.
        made->SetID(geometry.GetID());
        return QlTopoIniFrame::Changed;
    };
    return frame.WriteBack(rebuild);
}

// Lists each segment under the grid cells it passes and tests pairs within a cell. Found points
// are appended to points, and the records' nodes receive the segment number and point index that
// rebuild reads later. Running out of memory is what gives false.
unsigned char QlTopoRulesCheck::GetIntersectPnt(QlRect2D& rect, QlArray<QlRecordset*>& recordsets,
                                                QlArray<QlTopoGridUnitNodesEx*>& nodes, QlArray<QlPoint2D>& points,
                                                QlArray<int*>& ids)
{
    const int sets = std::min({recordsets.GetSize(), nodes.GetSize(), ids.GetSize()});
    QlTopoIniWork work;
    if (!work.Begin(rect, m_dInterval, recordsets, sets))
        return true;
    const double left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    const double records = work.records;
    // Turns an object ID into its place in the set's ID list, which is also the index into that
    // set's nodes.
    auto position = [&](int set, int id) { return FindIndex(id, ids[set], work.objects[size_t(set)]); };

    try {
        // The segments of every readable record, their points in one store.
        std::vector<QlPoint2D> store;
        std::vector<IniSegment> segments;
        QlTopoIniWalk(recordsets, sets, false, position, [&](int i, int at, QlGeometry* geometry) {
            const QlGeoParts* parts = IniReadableParts(geometry);
            if (!parts || parts->GetPointCount() <= 1)
                return;
            const int np = parts->GetPointCount(), sub = parts->GetSubCount();
            const int* sizes = parts->GetPolyCounts();
            // The record's first point in the store. With base 10, segment 3 starts at point 12
            // and ends at point 13.
            const int32_t base = int32_t(store.size());
            store.insert(store.end(), parts->GetPoints(0), parts->GetPoints(0) + np);
            for (int p = 0, first = 0; p < sub; first += std::max(sizes[p], 0), ++p)
                for (int k = first + 1; k < first + sizes[p] && k < np; ++k)
                    segments.push_back({i, at, k, base + k - 1});
        });

        // A near-square grid of about eight cells per record and at least
        // one per segment over the inflated rectangle.
        QlTopoSegmentGrid grid;
        // For 100 records the root of 800 is about 28.3, so n is 29 and 841 cells are asked for;
        // with 5000 segments the request rises to 5000.
        const double n = std::floor(std::sqrt(records * 8.0)) + 1;
        grid.Lay(left, top, right, bottom, std::max(n * n, double(segments.size())));
        const size_t cells = size_t(grid.cols) * size_t(grid.rows);
        std::vector<int32_t> start(cells + 1, 0);
        std::vector<std::pair<int32_t, int32_t>> entries;  // (cell, segment)
        entries.reserve(segments.size() * 2);
        for (size_t s = 0; s < segments.size(); ++s) {
            const QlPoint2D& a = store[size_t(segments[s].point)];
            const QlPoint2D& b = store[size_t(segments[s].point) + 1];
            QlTopoForEachCellOf(grid, right, bottom, a, b, [&](int cell) { entries.emplace_back(cell, int32_t(s)); });
        }
        // Counts are stored one place up, so that the running sum below turns them into start
        // offsets. Cells holding 2, 0 and 3 segments give 0, 2, 2, 5, and cell c owns the range
        // from start[c] up to start[c + 1].
        for (const auto& e : entries)
            ++start[size_t(e.first) + 1];
        for (size_t c = 0; c < cells; ++c)
            start[c + 1] += start[c];
        std::vector<int32_t> listed(entries.size());
        {
            // The write positions advance as the list is filled, so they are a copy; start itself
            // must stay intact for the search below.
            std::vector<int32_t> fill(start.begin(), start.end() - 1);
            for (const auto& e : entries)
                listed[size_t(fill[size_t(e.first)]++)] = e.second;
        }
        // Swapping with an empty vector gives the memory back before the pair search, which clear
        // would not do.
        std::vector<std::pair<int32_t, int32_t>>().swap(entries);

        // Every pair of each cell; a meeting point is kept by the cell whose
        // closed box holds it and goes to each segment it does not end.
        double tolerance = m_dInterval;
        for (size_t cell = 0; cell < cells; ++cell) {
            const int32_t begin = start[cell], end = start[cell + 1];
            if (end - begin < 2)
                continue;
            double x0, y0, x1, y1;
            grid.Box(int(cell), x0, y0, x1, y1);
            for (int32_t a = begin; a < end; ++a) {
                const IniSegment& sa = segments[size_t(listed[size_t(a)])];
                QlPoint2D& a0 = store[size_t(sa.point)];
                QlPoint2D& a1 = store[size_t(sa.point) + 1];
                for (int32_t b = a + 1; b < end; ++b) {
                    const IniSegment& sb = segments[size_t(listed[size_t(b)])];
                    // Neighbouring segments of a record share a vertex and are skipped. The first
                    // and last segments of a closed ring are still compared, but their common
                    // vertex is an end of both and is dropped by the tolerance tests below.
                    if (sa.set == sb.set && sa.position == sb.position &&
                        (sa.number - sb.number == 1 || sb.number - sa.number == 1))
                        continue;
                    QlPoint2D& b0 = store[size_t(sb.point)];
                    QlPoint2D& b1 = store[size_t(sb.point) + 1];
                    QlPoint2D x;
                    if (!QlOpLines::IntersectLineSegsInterior(a0, a1, b0, b1, x))
                        continue;
                    // Two segments may share several cells, and this test keeps their meeting
                    // point from being added by cells that do not hold it. A point on a common
                    // border passes in both cells; the repeat is removed when rebuild orders the
                    // points.
                    if (!(x.x >= x0 && x.x <= x1 && x.y >= y0 && x.y <= y1))
                        continue;
                    // Where an end of one segment touches the middle of the other, only the other
                    // needs a new vertex. Two segments that meet end to end need none.
                    const bool toA = !QlTopoGlobalFunctions::EQ(x, a0, tolerance) &&
                                     !QlTopoGlobalFunctions::EQ(x, a1, tolerance);
                    const bool toB = !QlTopoGlobalFunctions::EQ(x, b0, tolerance) &&
                                     !QlTopoGlobalFunctions::EQ(x, b1, tolerance);
                    if (!toA && !toB)
                        continue;
                    // The point is stored once and both segments refer to the same index, so both
                    // geometries take their vertex from identical coordinates.
                    const int idx = points.Add(x);
                    if (toA) {
                        QlTopoGridUnitNodesEx& entry = nodes[sa.set][sa.position];
                        entry.segmentNumbers.Add(sa.number);
                        entry.pointIndexes.Add(idx);
                    }
                    if (toB) {
                        QlTopoGridUnitNodesEx& entry = nodes[sb.set][sb.position];
                        entry.segmentNumbers.Add(sb.number);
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

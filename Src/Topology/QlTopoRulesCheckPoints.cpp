// The point, line and boundary rule checks: multi-part geometries, pseudo
// nodes, regions outside every region of another layer, points inside
// regions and points off every line end.
#include "QlTopoRulesCheck.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "QlTopoCellGrid.h"
#include "QlTopoGridEnv.h"

namespace Qel {

namespace {

// The geometry of a walk, reused for every record and deleted with it.
struct WalkGeometry {
    QlGeometry* geometry = nullptr;
    WalkGeometry() = default;
    WalkGeometry(const WalkGeometry&) = delete;
    WalkGeometry& operator=(const WalkGeometry&) = delete;
    ~WalkGeometry() { delete geometry; }
    bool Read(QlRecordset& records) { return records.GetGeometry(geometry) && geometry; }
};

}  // namespace

unsigned char QlTopoRulesCheck::TopoCheckMultiPart(QlRecordset* A, QlArray<int>& ids)
{
    if (!A)
        return false;
    ids.SetSize(0);
    WalkGeometry walk;
    for (A->MoveFirst(); !A->IsEOF(); A->MoveNext())
        if (walk.Read(*A) && walk.geometry->GetSubCount() > 1)
            ids.Add(A->GetID());
    return true;
}

unsigned char QlTopoRulesCheck::TopoCheckLinePseudoNode(QlRecordset* A, QlArray<int>& ids, QlArray<QlPoint2D>& points)
{
    if (!A) {
        QL_LOG(LogError, 30042);
        return false;
    }
    // The ends of every part of every readable line, by walk.
    struct End {
        int id;
        QlPoint2D point;
        int count;
    };
    std::vector<End> ends;
    int lines = 0;
    QlRect2D bounds;
    try {
        WalkGeometry walk;
        for (A->MoveFirst(); !A->IsEOF(); A->MoveNext()) {
            const QlGeoLine* line = walk.Read(*A) ? QlTopoReadableLine(walk.geometry) : nullptr;
            if (!line)
                continue;
            ++lines;
            const int id = A->GetID();
            const QlPoint2D* part = line->GetPoints(0);
            const int* counts = line->GetPolyCounts();
            for (int p = 0, seen = 0; p < line->GetSubCount(); part += counts[p], ++p) {
                seen += counts[p];
                if (counts[p] < 1 || seen > line->GetPointCount())
                    break;
                for (const QlPoint2D& q : {part[0], part[counts[p] - 1]}) {
                    if (ends.empty())
                        bounds = QlRect2D(q.x, q.y, q.x, q.y);
                    bounds.Union(q);
                    ends.push_back({id, q, 0});
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (ends.empty())
        return true;

    // dim x dim cells over the ends' bounds grown by the interval. An end
    // enters every cell that its box of half side the interval touches, and
    // two ends are compared in the first cell both boxes share, so that ends
    // on either side of a cell border still meet, once.
    const double d = m_dInterval;
    bounds.Inflate(d, d);
    const int dim = int(std::floor(std::sqrt(lines * 4.0))) + 1;
    const double width = (bounds.right - bounds.left) / dim, height = (bounds.top - bounds.bottom) / dim;
    const auto clamp = [dim](double v) { return !(v >= 0) ? 0 : v >= dim ? dim - 1 : int(v); };
    struct Box {
        int r0, r1, c0, c1;
    };
    std::vector<Box> boxes(ends.size());
    std::vector<int> start(size_t(dim) * size_t(dim) + 1, 0);
    for (size_t k = 0; k < ends.size(); ++k) {
        const QlPoint2D& q = ends[k].point;
        Box& b = boxes[k];
        b.r0 = clamp(std::floor((bounds.top - q.y - d) / height));
        b.r1 = clamp(std::floor((bounds.top - q.y + d) / height));
        b.c0 = clamp(std::floor((q.x - d - bounds.left) / width));
        b.c1 = clamp(std::floor((q.x + d - bounds.left) / width));
        for (int r = b.r0; r <= b.r1; ++r)
            for (int c = b.c0; c <= b.c1; ++c)
                ++start[size_t(r) * size_t(dim) + size_t(c) + 1];
    }
    for (size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    std::vector<int> entries(size_t(start.back()));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (size_t k = 0; k < ends.size(); ++k) {
            const Box& b = boxes[k];
            for (int r = b.r0; r <= b.r1; ++r)
                for (int c = b.c0; c <= b.c1; ++c)
                    entries[size_t(fill[size_t(r) * size_t(dim) + size_t(c)]++)] = int(k);
        }
    }
    const double d2 = d * d;
    for (size_t c = 0; c + 1 < start.size(); ++c)
        for (int p = start[c]; p + 1 < start[c + 1]; ++p)
            for (int q = p + 1; q < start[c + 1]; ++q) {
                const int ka = entries[size_t(p)], kb = entries[size_t(q)];
                const Box& ba = boxes[size_t(ka)];
                const Box& bb = boxes[size_t(kb)];
                if (size_t(std::max(ba.r0, bb.r0)) * size_t(dim) + size_t(std::max(ba.c0, bb.c0)) != c)
                    continue;
                End& a = ends[size_t(ka)];
                End& b = ends[size_t(kb)];
                const double dx = a.point.x - b.point.x, dy = a.point.y - b.point.y;
                if (dx * dx + dy * dy < d2) {
                    const int step = a.id == b.id ? 2 : 1;
                    a.count += step;
                    b.count += step;
                }
            }
    // By the cell of each end's own point, in cell order; each listed line
    // goes with its end at the node.
    std::vector<std::pair<size_t, int>> reported;
    for (size_t k = 0; k < ends.size(); ++k)
        if (ends[k].count == 1) {
            const QlPoint2D& q = ends[k].point;
            reported.emplace_back(size_t(clamp(std::floor((bounds.top - q.y) / height))) * size_t(dim) +
                                      size_t(clamp(std::floor((q.x - bounds.left) / width))),
                                  int(k));
        }
    std::sort(reported.begin(), reported.end());
    for (const auto& r : reported) {
        ids.Add(ends[size_t(r.second)].id);
        points.Add(ends[size_t(r.second)].point);
    }
    return true;
}

unsigned char QlTopoRulesCheck::GetDisJointID(QlRecordset* rs, QlArray<int>& sorted, QlArray<int>& out)
{
    out.SetSize(0);
    if (!rs)
        return false;
    // The list comes in walk order: searched sorted.
    std::vector<int> list(sorted.GetData(), sorted.GetData() + sorted.GetSize());
    std::sort(list.begin(), list.end());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const int id = rs->GetID();
        if (list.empty() || FindIndex(id, list.data(), int(list.size())) < 0)
            out.Add(id);
    }
    return out.GetSize() > 0;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionNotContained(QlRecordset* A, QlRecordset* B, QlArray<int>& ids)
{
    if (!A || !B) {
        QL_LOG(LogError, 30042);
        return false;
    }
    // No region of A: nothing to report.
    A->MoveFirst();
    if (A->IsEOF())
        return true;
    // No region of B: every region of A lies in none. Regions of A apart
    // from B's are passed over by the grid walk, so no walk of either side
    // for their bounds is needed first.
    B->MoveFirst();
    if (!B->IsEOF()) {
        QlArray<int> contained;
        m_spatialQuery.RegionsContainRegions(B, A, contained);
        QlArray<int> out;
        const unsigned char found = GetDisJointID(A, contained, out);
        ids.Append(out);
        return found;
    }
    for (A->MoveFirst(); !A->IsEOF(); A->MoveNext())
        ids.Add(A->GetID());
    return true;
}

unsigned char QlTopoRulesCheck::TopoCheckPointNotContained(QlRecordset* A, QlRecordset* B, QlArray<int>& ids)
{
    if (!A || !B) {
        QL_LOG(LogError, 30042);
        return false;
    }
    TopoGridEnv grid;
    if (!m_operators.BuildTopoGrid(B, grid, QlTopoOperators::GridBounds)) {
        // No region: no point lies in one.
        B->MoveFirst();
        return B->IsEOF();
    }
    QlArray<QlPoint2D> points;
    QlArray<int> pointIds;
    WalkGeometry walk;
    for (A->MoveFirst(); !A->IsEOF(); A->MoveNext()) {
        const QlGeoPoint* point = walk.Read(*A) ? dynamic_cast<const QlGeoPoint*>(walk.geometry) : nullptr;
        if (!point || !QlTopoFinite(point->GetPoint()))
            continue;
        points.Add(point->GetPoint());
        pointIds.Add(A->GetID());
    }
    return m_operators.GetBoundPointIDs(grid, points, pointIds, ids, false);
}

unsigned char QlTopoRulesCheck::TopoCheckPointNotCoveredByEndPoint(QlRecordset* A, QlRecordset* B, QlArray<int>& ids)
{
    if (!A || !B) {
        QL_LOG(LogError, 30041);
        return false;
    }
    // The points some line end covers; every other point is reported,
    // those outside the grid or in a cell without ends too.
    TopoGridEnv grid;
    QlArray<int> covered;
    unsigned char ok = true;
    if (m_operators.BuildTopoGrid(B, grid, QlTopoOperators::GridLineEnds))
        ok = m_operators.GetPointIDs(grid, A, covered, true);
    std::vector<int> found(covered.GetData(), covered.GetData() + covered.GetSize());
    std::sort(found.begin(), found.end());
    WalkGeometry walk;
    for (A->MoveFirst(); !A->IsEOF(); A->MoveNext()) {
        if (!walk.Read(*A) || !dynamic_cast<const QlGeoPoint*>(walk.geometry))
            continue;
        const int id = A->GetID();
        if (!std::binary_search(found.begin(), found.end(), id))
            ids.Add(id);
    }
    return ok;
}

unsigned char QlTopoRulesCheck::TopoCheckLineEndPointNotCovered(QlRecordset* A, QlRecordset* B, QlArray<int>& ids,
                                                                QlArray<QlPoint2D>&)
{
    TopoGridEnv grid;
    if (B)
        m_operators.BuildTopoGrid(B, grid, QlTopoOperators::GridPoints);
    return m_operators.GetLineIDs(grid, A, ids, QlTopoOperators::GridLineEnds);
}

unsigned char QlTopoRulesCheck::TopoCheckBoundaryNotCovered(QlRecordset*, QlRecordset* B, QlArray<int>&)
{
    TopoGridEnv grid;
    if (B)
        m_operators.BuildTopoGrid(B, grid, QlTopoOperators::GridSegments);
    return false;
}

}  // namespace Qel

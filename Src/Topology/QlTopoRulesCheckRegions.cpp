// The region checks within one recordset: pairs of overlapping regions and
// the boundary pieces that border a gap.
//
// Both walk the boundary segments of every region that no other region
// shares (the common lines of MarkUpCommonLine are passed over). Where the
// boundary of another region crosses or touches a segment, the segment is
// cut there first, so that each piece lies wholly inside, wholly outside or
// along the other region; the middle of each piece is then tested against
// the regions whose bounds cover its cell. Boundaries that cross properly
// overlap at once. A region whose boundary only meets the others along
// their boundaries (shared or run along) has its inner point tested, so that
// identical regions are found too.
#include "QlTopoRulesCheck.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoCellGrid.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoRegionRaster.h"

namespace Qel {

namespace {

// One readable region of the layer, by ordinal.
struct LayerRegion {
    std::unique_ptr<QlGeometry> geometry;
    QlPoint2D* points = nullptr;
    int* counts = nullptr;
    int parts = 0;
    QlRect2D bounds;
    int id = 0;
    const int* marks = nullptr;  // one per segment over the parts; may be null
    int firstSegment = 0;        // its first segment in the layer's list
    bool rasterMade = false;
    std::unique_ptr<QlTopoRegionRaster> raster;
};

// One boundary segment of the layer.
struct LayerSegment {
    int region;
    QlPoint2D a, b;
};

// The regions of one recordset with the grid of their bounds, the common
// lines and the cuts of every segment by the other regions' boundaries.
class RegionLayer {
public:
    RegionLayer(QlTopoOperators& operators, double interval) : m_operators(operators), m_d(interval) {}
    RegionLayer(const RegionLayer&) = delete;
    RegionLayer& operator=(const RegionLayer&) = delete;
    ~RegionLayer()
    {
        for (int i = 0; i < m_marks.GetSize(); ++i)
            delete[] m_marks[i];
    }

    // False with a record 11024 when memory runs out.
    bool Prepare(QlRecordset& records)
    {
        try {
            Read(records);
            Mark(records);
            LayGrid();
            Cut();
        } catch (const std::bad_alloc&) {
            QL_LOG(LogError, 11024);
            return false;
        }
        return true;
    }

    int Count() const { return int(m_regions.size()); }
    const LayerRegion& Region(int i) const { return m_regions[size_t(i)]; }

    // Calls visit(a, b, u0, u1) for every piece of every segment of region i
    // that no other region shares; common(i) is told of every shared one.
    template <class Visit, class Common>
    void ForEachPiece(int i, Visit visit, Common common)
    {
        const LayerRegion& r = m_regions[size_t(i)];
        int s = 0;
        const QlPoint2D* part = r.points;
        for (int p = 0; p < r.parts; part += std::max(r.counts[p], 0), ++p) {
            for (int j = 0; j + 1 < r.counts[p]; ++j, ++s) {
                if (r.marks && r.marks[s] < 0) {
                    common();
                    continue;
                }
                const QlPoint2D& a = part[j];
                const QlPoint2D& b = part[j + 1];
                // A segment shorter than the interval bounds nothing.
                if (!(std::hypot(b.x - a.x, b.y - a.y) > m_d))
                    continue;
                const int g = r.firstSegment + s;
                const int from = m_cutStart[size_t(g)], to = m_cutStart[size_t(g) + 1];
                double u0 = 0;
                for (int c = from; c < to; ++c) {
                    visit(a, b, u0, m_cutParams[size_t(c)]);
                    u0 = m_cutParams[size_t(c)];
                }
                visit(a, b, u0, 1.0);
            }
        }
    }

    // The ordinals whose bounds cover the cell of p (none outside the grid).
    std::pair<const int*, const int*> Near(const QlPoint2D& p) const
    {
        if (m_dim <= 0 || !QlTopoFinite(p))
            return {nullptr, nullptr};
        const double row = std::floor((m_gridBounds.top - p.y) / m_cellHeight);
        const double col = std::floor((p.x - m_gridBounds.left) / m_cellWidth);
        if (!(row >= 0 && row < m_dim && col >= 0 && col < m_dim))
            return {nullptr, nullptr};
        const size_t cell = size_t(row) * size_t(m_dim) + size_t(col);
        const int* base = m_cellEntries.data();
        return {base + m_cellStart[cell], base + m_cellStart[cell + 1]};
    }

    // 1 when p lies inside region j, 2 within the interval of its boundary,
    // 0 outside.
    int Within(int j, const QlPoint2D& p)
    {
        LayerRegion& r = m_regions[size_t(j)];
        const double d = m_d;
        const auto test = [&r, d](const QlPoint2D& q) {
            return QlRelPointRegion::IsWithin(q, r.points, r.counts, r.parts, r.bounds, d);
        };
        if (!r.rasterMade) {
            r.rasterMade = true;
            r.raster.reset(new (std::nothrow) QlTopoRegionRaster);
            if (r.raster && !r.raster->Build(r.points, r.counts, r.parts, r.bounds, d))
                r.raster.reset();
        }
        if (!r.raster || !r.bounds.PtInRect(p))
            return test(p);
        // The raster settles the cells no ring comes near by their centres;
        // in the others the point's own answer is kept.
        int answer = -1;
        const bool held = r.raster->Holds(p, [&](const QlPoint2D& q) {
            const int w = test(q);
            if (&q == &p)
                answer = w;
            return w != 0;
        });
        return answer >= 0 ? answer : held ? 1 : 0;
    }

    // A point inside region i: its inner point, or else the first point
    // beside the middle of one of its segments that lies inside it; false
    // when none is found.
    bool InnerPoint(int i, QlPoint2D& inner)
    {
        const LayerRegion& r = m_regions[size_t(i)];
        inner = QlOpRegions::InnerPoint(r.points, r.counts, r.parts, nullptr);
        if (QlTopoFinite(inner) && Within(i, inner) == 1)
            return true;
        const QlPoint2D* part = r.points;
        for (int p = 0; p < r.parts; part += std::max(r.counts[p], 0), ++p)
            for (int j = 0; j + 1 < r.counts[p]; ++j) {
                const QlPoint2D& a = part[j];
                const QlPoint2D& b = part[j + 1];
                const double length = std::hypot(b.x - a.x, b.y - a.y);
                if (!(length > m_d))
                    continue;
                const double e = std::max(length * 1e-6, 4 * m_d);
                const double nx = -(b.y - a.y) / length * e, ny = (b.x - a.x) / length * e;
                const QlPoint2D m((a.x + b.x) * 0.5, (a.y + b.y) * 0.5);
                for (const double side : {1.0, -1.0}) {
                    inner = QlPoint2D(m.x + side * nx, m.y + side * ny);
                    if (Within(i, inner) == 1)
                        return true;
                }
            }
        return false;
    }

    // The ordinals whose boundaries cross region i's properly, ascending.
    const std::vector<int>& Crossing(int i) const { return m_crossing[size_t(i)]; }

private:
    void Read(QlRecordset& records)
    {
        QlGeometry* geometry = nullptr;
        for (records.MoveFirst(); !records.IsEOF(); records.MoveNext()) {
            const int id = records.GetID();
            m_ids.push_back(id);
            if (!records.GetGeometry(geometry) || !geometry) {
                QL_LOG(LogInfo, 18002);
                continue;
            }
            std::unique_ptr<QlGeometry> held(geometry);
            geometry = nullptr;
            QlGeoRegion* region = dynamic_cast<QlGeoRegion*>(held.get());
            const int parts = region ? region->GetSubCount() : 0;
            const int total = region ? region->GetPointCount() : 0;
            const QlPoint2D* points = region ? region->GetPoints(0) : nullptr;
            const int* counts = region ? region->GetPolyCounts() : nullptr;
            bool readable = parts > 0 && total > 0 && points && counts;
            int sum = 0;
            for (int p = 0; readable && p < parts; ++p) {
                readable = counts[p] >= 0;
                sum += counts[p];
            }
            readable = readable && sum <= total;
            for (int k = 0; readable && k < sum; ++k)
                readable = QlTopoFinite(points[k]);
            if (!readable) {
                QL_LOG(LogInfo, 18002);
                continue;
            }
            LayerRegion r;
            r.points = const_cast<QlPoint2D*>(points);
            r.counts = const_cast<int*>(counts);
            r.parts = parts;
            r.id = id;
            r.bounds = QlRect2D(points[0].x, points[0].y, points[0].x, points[0].y);
            for (int k = 1; k < sum; ++k)
                r.bounds.Union(points[k]);
            r.firstSegment = int(m_segments.size());
            const QlPoint2D* part = points;
            for (int p = 0; p < parts; part += counts[p], ++p)
                for (int j = 0; j + 1 < counts[p]; ++j)
                    m_segments.push_back({int(m_regions.size()), part[j], part[j + 1]});
            r.geometry = std::move(held);
            if (m_regions.empty())
                m_bounds = r.bounds;
            else
                m_bounds.Union(r.bounds);
            m_regions.push_back(std::move(r));
        }
        delete geometry;
    }

    // The common lines, through one index space: the ascending identifiers
    // of the walk, each region finding its marks by its identifier.
    void Mark(QlRecordset& records)
    {
        if (m_regions.empty())
            return;
        std::vector<int> sorted = m_ids;
        std::sort(sorted.begin(), sorted.end());
        // Two records of one identifier would share one mark array: no marks.
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return;
        QlArray<int> ids;
        ids.SetSize(int(sorted.size()));
        std::copy(sorted.begin(), sorted.end(), ids.GetData());
        m_marks.SetSize(ids.GetSize());
        QlRect2D bounds = m_bounds;
        m_operators.MarkUpCommonLine(bounds, &records, m_marks, ids, true);
        for (LayerRegion& r : m_regions) {
            const int at = QlTopoGlobalFunctions::GetArcIDIndex(r.id, ids);
            r.marks = at >= 0 && at < m_marks.GetSize() ? m_marks[at] : nullptr;
        }
    }

    // dim x dim cells over the bounds grown by twice the interval, each
    // listing the regions whose bounds cover it, ascending.
    void LayGrid()
    {
        const int n = Count();
        if (n == 0)
            return;
        m_gridBounds = m_bounds;
        m_gridBounds.Inflate(2 * m_d, 2 * m_d);
        m_dim = int(std::floor(std::sqrt(n * 8.0))) + 1;
        m_cellWidth = (m_gridBounds.right - m_gridBounds.left) / m_dim;
        m_cellHeight = (m_gridBounds.top - m_gridBounds.bottom) / m_dim;
        const auto span = [this](const QlRect2D& b, int& r0, int& r1, int& c0, int& c1) {
            const auto clamp = [this](double v) { return !(v >= 0) ? 0 : v >= m_dim ? m_dim - 1 : int(v); };
            r0 = clamp(std::floor((m_gridBounds.top - b.top) / m_cellHeight));
            r1 = clamp(std::floor((m_gridBounds.top - b.bottom) / m_cellHeight));
            c0 = clamp(std::floor((b.left - m_gridBounds.left) / m_cellWidth));
            c1 = clamp(std::floor((b.right - m_gridBounds.left) / m_cellWidth));
        };
        const size_t cells = size_t(m_dim) * size_t(m_dim);
        m_cellStart.assign(cells + 1, 0);
        int r0, r1, c0, c1;
        for (const LayerRegion& r : m_regions) {
            span(r.bounds, r0, r1, c0, c1);
            for (int row = r0; row <= r1; ++row)
                for (int col = c0; col <= c1; ++col)
                    ++m_cellStart[size_t(row) * size_t(m_dim) + size_t(col) + 1];
        }
        for (size_t c = 1; c <= cells; ++c)
            m_cellStart[c] += m_cellStart[c - 1];
        m_cellEntries.resize(size_t(m_cellStart[cells]));
        std::vector<int> fill(m_cellStart.begin(), m_cellStart.end() - 1);
        for (int k = 0; k < n; ++k) {
            span(m_regions[size_t(k)].bounds, r0, r1, c0, c1);
            for (int row = r0; row <= r1; ++row)
                for (int col = c0; col <= c1; ++col)
                    m_cellEntries[size_t(fill[size_t(row) * size_t(m_dim) + size_t(col)]++)] = k;
        }
    }

    // Every pair of segments of two regions that share a cell of a segment
    // grid: a proper crossing pairs the regions and cuts both segments; an
    // end of one lying inside the other cuts the other there.
    void Cut()
    {
        const size_t segments = m_segments.size();
        m_crossing.assign(m_regions.size(), {});
        m_cutStart.assign(segments + 1, 0);
        if (segments == 0)
            return;
        QlTopoSegmentGrid grid;
        const QlRect2D& b = m_gridBounds;
        grid.Lay(b.left, b.top, b.right, b.bottom, std::max(1.0, double(segments) / 2));
        const size_t cells = size_t(grid.cols) * size_t(grid.rows);
        std::vector<int> start(cells + 1, 0);
        for (const LayerSegment& s : m_segments)
            QlTopoForEachCellOf(grid, b.right, b.bottom, s.a, s.b, [&](int cell) { ++start[size_t(cell) + 1]; });
        for (size_t c = 1; c <= cells; ++c)
            start[c] += start[c - 1];
        std::vector<int> entries(size_t(start[cells]));
        {
            std::vector<int> fill(start.begin(), start.end() - 1);
            for (size_t k = 0; k < segments; ++k) {
                const LayerSegment& s = m_segments[k];
                QlTopoForEachCellOf(grid, b.right, b.bottom, s.a, s.b,
                                    [&](int cell) { entries[size_t(fill[size_t(cell)]++)] = int(k); });
            }
        }
        std::vector<std::pair<int, double>> cuts;
        std::vector<std::pair<int, int>> crossing;
        for (size_t cell = 0; cell < cells; ++cell)
            for (int p = start[cell]; p + 1 < start[cell + 1]; ++p)
                for (int q = p + 1; q < start[cell + 1]; ++q)
                    Compare(entries[size_t(p)], entries[size_t(q)], cuts, crossing);

        std::sort(cuts.begin(), cuts.end());
        for (const auto& c : cuts)
            ++m_cutStart[size_t(c.first) + 1];
        for (size_t g = 1; g <= segments; ++g)
            m_cutStart[g] += m_cutStart[g - 1];
        // Cuts nearer than the interval to each other or to an end go.
        std::vector<int> kept(segments, 0);
        m_cutParams.reserve(cuts.size());
        size_t next = 0;
        for (size_t g = 0; g < segments; ++g) {
            const LayerSegment& s = m_segments[g];
            const double length = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
            const double least = length > 0 ? m_d / length : 1;
            const size_t first = m_cutParams.size();
            double last = 0;
            for (int c = m_cutStart[g]; c < m_cutStart[g + 1]; ++c, ++next) {
                const double u = cuts[next].second;
                if (u - last < least || 1 - u < least)
                    continue;
                m_cutParams.push_back(u);
                last = u;
            }
            kept[g] = int(m_cutParams.size() - first);
        }
        m_cutStart[0] = 0;
        for (size_t g = 0; g < segments; ++g)
            m_cutStart[g + 1] = m_cutStart[g] + kept[g];

        std::sort(crossing.begin(), crossing.end());
        crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
        for (const auto& c : crossing) {
            m_crossing[size_t(c.first)].push_back(c.second);
            m_crossing[size_t(c.second)].push_back(c.first);
        }
        for (auto& list : m_crossing)
            std::sort(list.begin(), list.end());
    }

    void Compare(int k, int l, std::vector<std::pair<int, double>>& cuts, std::vector<std::pair<int, int>>& crossing)
    {
        const LayerSegment& s = m_segments[size_t(k)];
        const LayerSegment& t = m_segments[size_t(l)];
        if (s.region == t.region)
            return;
        const double d = m_d;
        if (std::max(s.a.x, s.b.x) + d < std::min(t.a.x, t.b.x) || std::max(t.a.x, t.b.x) + d < std::min(s.a.x, s.b.x) ||
            std::max(s.a.y, s.b.y) + d < std::min(t.a.y, t.b.y) || std::max(t.a.y, t.b.y) + d < std::min(s.a.y, s.b.y))
            return;
        const double sx = s.b.x - s.a.x, sy = s.b.y - s.a.y, tx = t.b.x - t.a.x, ty = t.b.y - t.a.y;
        const double sl = std::hypot(sx, sy), tl = std::hypot(tx, ty);
        if (!(sl > d) || !(tl > d))
            return;
        // Signed distances of the ends of each segment from the other's line.
        const double ta = (sx * (t.a.y - s.a.y) - sy * (t.a.x - s.a.x)) / sl;
        const double tb = (sx * (t.b.y - s.a.y) - sy * (t.b.x - s.a.x)) / sl;
        const double sa = (tx * (s.a.y - t.a.y) - ty * (s.a.x - t.a.x)) / tl;
        const double sb = (tx * (s.b.y - t.a.y) - ty * (s.b.x - t.a.x)) / tl;
        const auto side = [d](double v) { return v >= d ? 1 : v <= -d ? -1 : 0; };
        const int ia = side(ta), ib = side(tb), ja = side(sa), jb = side(sb);
        if (ia * ib < 0 && ja * jb < 0) {
            cuts.emplace_back(k, sa / (sa - sb));
            cuts.emplace_back(l, ta / (ta - tb));
            crossing.emplace_back(std::min(s.region, t.region), std::max(s.region, t.region));
            return;
        }
        // An end on the other segment, away from its ends.
        const auto along = [](const QlPoint2D& from, double dx, double dy, double length, const QlPoint2D& p) {
            return ((p.x - from.x) * dx + (p.y - from.y) * dy) / (length * length);
        };
        const double ds = d / sl, dt = d / tl;
        if (ia == 0) {
            const double u = along(s.a, sx, sy, sl, t.a);
            if (u > ds && u < 1 - ds)
                cuts.emplace_back(k, u);
        }
        if (ib == 0) {
            const double u = along(s.a, sx, sy, sl, t.b);
            if (u > ds && u < 1 - ds)
                cuts.emplace_back(k, u);
        }
        if (ja == 0) {
            const double u = along(t.a, tx, ty, tl, s.a);
            if (u > dt && u < 1 - dt)
                cuts.emplace_back(l, u);
        }
        if (jb == 0) {
            const double u = along(t.a, tx, ty, tl, s.b);
            if (u > dt && u < 1 - dt)
                cuts.emplace_back(l, u);
        }
    }

    QlTopoOperators& m_operators;
    double m_d;
    std::vector<int> m_ids;  // every record's identifier, in walk order
    std::vector<LayerRegion> m_regions;
    std::vector<LayerSegment> m_segments;
    QlArray<int*> m_marks;
    QlRect2D m_bounds;
    QlRect2D m_gridBounds;
    int m_dim = 0;
    double m_cellWidth = 1, m_cellHeight = 1;
    std::vector<int> m_cellStart, m_cellEntries;
    std::vector<int> m_cutStart;
    std::vector<double> m_cutParams;
    std::vector<std::vector<int>> m_crossing;
};

QlPoint2D PieceAt(const QlPoint2D& a, const QlPoint2D& b, double u)
{
    if (u <= 0)
        return a;
    if (u >= 1)
        return b;
    return QlPoint2D(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u);
}

}  // namespace

unsigned char QlTopoRulesCheck::TopoCheckRegionOverlap(QlRecordset* A, QlArray<int>& ids1, QlArray<int>& ids2)
{
    if (!A) {
        QL_LOG(LogError, 30042);
        return false;
    }
    RegionLayer layer(m_operators, m_dInterval);
    if (!layer.Prepare(*A))
        return false;
    const int n = layer.Count();
    std::vector<char> paired(size_t(n), 0);
    std::vector<int> partners;
    for (int i = 0; i < n; ++i) {
        partners.clear();
        const auto pair = [&](int j) {
            if (!paired[size_t(j)]) {
                paired[size_t(j)] = 1;
                partners.push_back(j);
            }
        };
        for (int j : layer.Crossing(i))
            pair(j);
        bool contact = false;
        layer.ForEachPiece(
            i,
            [&](const QlPoint2D& a, const QlPoint2D& b, double u0, double u1) {
                const QlPoint2D m = PieceAt(a, b, (u0 + u1) * 0.5);
                const auto near = layer.Near(m);
                if (near.second - near.first < 2)
                    return;
                for (const int* j = near.first; j != near.second; ++j) {
                    if (*j == i || paired[size_t(*j)])
                        continue;
                    const int w = layer.Within(*j, m);
                    if (w == 1)
                        pair(*j);
                    else if (w == 2)
                        contact = true;
                }
            },
            [&] { contact = true; });
        // Boundaries that only run along each other: the inner point tells.
        QlPoint2D p;
        if (contact && layer.InnerPoint(i, p)) {
            const auto near = layer.Near(p);
            if (near.second - near.first >= 2)
                for (const int* j = near.first; j != near.second; ++j)
                    if (*j != i && !paired[size_t(*j)] && layer.Within(*j, p) == 1)
                        pair(*j);
        }
        std::sort(partners.begin(), partners.end());
        for (int j : partners) {
            ids1.Add(layer.Region(i).id);
            ids2.Add(layer.Region(j).id);
            paired[size_t(j)] = 0;
        }
    }
    return true;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionGaps(QlRecordset* A, QlArray<QlGeoLine*>& lines)
{
    if (!A) {
        QL_LOG(LogError, 30042);
        return false;
    }
    RegionLayer layer(m_operators, m_dInterval);
    if (!layer.Prepare(*A))
        return false;
    const double d = m_dInterval;
    // Whether q lies inside region i or a region listed near it.
    const auto covered = [&](int i, const QlPoint2D& q) {
        if (layer.Within(i, q) == 1)
            return true;
        const auto near = layer.Near(q);
        for (const int* j = near.first; j != near.second; ++j)
            if (*j != i && layer.Within(*j, q) == 1)
                return true;
        return false;
    };
    const auto store = [&lines](const QlPoint2D& from, const QlPoint2D& to) {
        QlGeoLine* line = new (std::nothrow) QlGeoLine;
        if (!line)
            return false;
        if (!line->Make(from, to)) {
            delete line;
            return true;
        }
        lines.Add(line);
        return true;
    };
    bool ok = true;
    for (int i = 0; i < layer.Count() && ok; ++i) {
        // The run of reported pieces of the current segment.
        bool open = false;
        double runFrom = 0;
        const QlPoint2D* runA = nullptr;
        const QlPoint2D* runB = nullptr;
        const auto close = [&](double u) {
            if (!open)
                return;
            open = false;
            ok = ok && store(PieceAt(*runA, *runB, runFrom), PieceAt(*runA, *runB, u));
        };
        layer.ForEachPiece(
            i,
            [&](const QlPoint2D& a, const QlPoint2D& b, double u0, double u1) {
                if (open && (runA != &a || runB != &b))
                    close(1.0);
                const QlPoint2D m = PieceAt(a, b, (u0 + u1) * 0.5);
                const auto near = layer.Near(m);
                bool report = false;
                if (near.second - near.first >= 2) {
                    bool inside = false;
                    for (const int* j = near.first; j != near.second && !inside; ++j)
                        inside = *j != i && layer.Within(*j, m) == 1;
                    // On the edge of the covered area: one side of the piece
                    // covered, the other not (a piece between two regions,
                    // or a ring running back over itself, has both or none).
                    if (!inside) {
                        const double length = std::hypot(b.x - a.x, b.y - a.y);
                        const double e = std::max(length * 1e-6, 4 * d);
                        const double nx = -(b.y - a.y) / length * e, ny = (b.x - a.x) / length * e;
                        report = covered(i, QlPoint2D(m.x + nx, m.y + ny)) != covered(i, QlPoint2D(m.x - nx, m.y - ny));
                    }
                }
                if (report && !open) {
                    open = true;
                    runFrom = u0;
                    runA = &a;
                    runB = &b;
                } else if (!report) {
                    close(u0);
                }
                if (open && u1 >= 1.0)
                    close(1.0);
            },
            [] {});
        close(1.0);
    }
    if (!ok)
        QL_LOG(LogError, 11024);
    return ok;
}

}  // namespace Qel

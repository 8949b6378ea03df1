// The spatial query's point-in-region and centroid predicates, the
// within-lines predicates over a grid of straight runs, and the identical
// and per-record within predicates built from other predicates.
#include "QlTopoSpatialQuery.h"
#include "QlTopoSpatialQueryWalk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRelLines.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGridEnv.h"

namespace Qel {

namespace {

using TopoQueryWalk::RecordWalk;
using TopoQueryWalk::SpatialParts;

// A null argument: false with 400/30042, nothing touched.
bool WithinMissing(const void* query, const QlRecordset* searched)
{
    if (query && searched)
        return false;
    QL_LOG(LogError, 30042);
    return true;
}

// The point a searched record is judged by: its own point (points only,
// other kinds give none) or its inner point (any kind).
bool WithinPointOf(const QlGeometry& geometry, bool inner, QlPoint2D& point)
{
    if (inner)
        point = geometry.GetInnerPoint();
    else if (geometry.GetType() == QlGeometry::GeoPoint)
        point = static_cast<const QlGeoPoint&>(geometry).GetPoint();
    else
        return false;
    // A NaN or infinite coordinate is treated like a missing point, so the callers skip such a
    // record instead of failing the whole query.
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// The records of searched whose point lies in the region query (on a ring
// too), appended in walk order. At most GetRecordCount records are walked.
unsigned char PointsInRegion(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids, bool inner)
{
    if (WithinMissing(query, searched))
        return false;
    SpatialParts region;
    if (!region.Read(*query)) {
        QL_LOG(LogError, 30007);
        return false;
    }
    const QlRect2D bounds = query->GetBounds();
    const int n = searched->GetRecordCount();
    // An empty recordset gives false, while a filled one without a single hit gives true and adds
    // nothing to ids.
    if (n < 1)
        return false;
    RecordWalk walk;
    int i = 0;
    for (searched->MoveFirst(); i < n && !searched->IsEOF(); searched->MoveNext(), ++i) {
        QlPoint2D p;
        if (!walk.Fetch(*searched) || !WithinPointOf(*walk.geometry, inner, p))
            continue;
        if (QlRelPointRegion::IsWithin(p, region.Points(), region.Counts(), region.parts, &bounds, 1))
            ids.Add(searched->GetID());
    }
    return true;
}

// ---- The run grid of the within-lines predicates ----

// g x g cells over an extent, each listing the runs (index of a run's first
// point) that cross it; runs[i] - runs[i + 1] is run i, ordinals[i] its
// candidate.
struct WithinRunGrid {
    QlRect2D extent;
    int32_t g = 1;
    double cellWidth = 0, cellHeight = 0;
    std::vector<QlTopoGrid> cells;
    // Neighbouring runs of a part share a point, so only the starts are stored, plus one closing
    // point per part. The closing point has ordinal -1, since the pair it forms with the next
    // entry would bridge two parts. Candidate 0 with a bend A B C and candidate 1 with D E give
    // runs A B C D E and ordinals 0 0 -1 1 -1.
    std::vector<QlPoint2D> runs;
    std::vector<int32_t> ordinals;
    std::vector<int> candidates;

    // Sizes the grid and must run before RegisterAll and Test, which index cells by g. False, with
    // nothing logged, when the extent is not finite or the cells cannot be allocated.
    bool Lay(const QlRect2D& e, int n)
    {
        if (!std::isfinite(e.left) || !std::isfinite(e.right) || !std::isfinite(e.top) || !std::isfinite(e.bottom))
            return false;
        extent = e;
        // About four cells per record and at least one, so the divisions by g below also work for
        // n = 0. For n = 100 this is floor(sqrt(400)) + 1 = 21, giving 441 cells.
        g = static_cast<int32_t>(std::floor(std::sqrt(4.0 * std::max(n, 0)))) + 1;
        cellWidth = (e.right - e.left) / g;
        // Rows count from top towards bottom, so the height is negative when top is the larger
        // value. With top 10, bottom 0 and g 5 it is -2, and y = 7 falls in row floor(-3 / -2) =
        // 1.
        cellHeight = (e.bottom - e.top) / g;
        try {
            cells.resize(static_cast<size_t>(g) * g);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    // Row and column saturated to -1 ... g.
    void CellOf(const QlPoint2D& p, int32_t& row, int32_t& col) const
    {
        auto index = [this](double v) {
            // The negated test also catches NaN. Both limits are checked before the cast, because
            // casting a double outside the int32_t range is undefined.
            if (!(v >= 0))
                return -1;
            return v >= g ? g : static_cast<int32_t>(v);
        };
        row = cellHeight != 0 ? index(std::floor((p.y - extent.top) / cellHeight)) : 0;
        col = cellWidth != 0 ? index(std::floor((p.x - extent.left) / cellWidth)) : 0;
    }
    bool Span(const QlPoint2D& a, const QlPoint2D& b, int32_t& r0, int32_t& r1, int32_t& c0, int32_t& c1) const
    {
        int32_t ra, ca, rb, cb;
        CellOf(a, ra, ca);
        CellOf(b, rb, cb);
        r0 = std::min(ra, rb), r1 = std::max(ra, rb), c0 = std::min(ca, cb), c1 = std::max(ca, cb);
        // Saturation lets one comparison drop a segment lying wholly off one side: both ends are
        // then -1, or both g. A segment with ends in columns -1 and g passes over the grid and is
        // kept, clipped to 0 ... g - 1.
        if (r1 < 0 || c1 < 0 || r0 >= g || c0 >= g)
            return false;
        r0 = std::max(r0, 0), c0 = std::max(c0, 0), r1 = std::min(r1, g - 1), c1 = std::min(c1, g - 1);
        return true;
    }
    // Whether a-b meets the cell, grown by 1e-10: the segment's parameter
    // range clipped against both slabs.
    bool Crosses(const QlPoint2D& a, const QlPoint2D& b, int32_t row, int32_t col) const
    {
        const double x0 = extent.left + col * cellWidth, x1 = x0 + cellWidth;
        const double y0 = extent.top + (row + 1) * cellHeight, y1 = extent.top + row * cellHeight;
        const double lo[2] = {std::min(x0, x1) - 1e-10, std::min(y0, y1) - 1e-10};
        const double hi[2] = {std::max(x0, x1) + 1e-10, std::max(y0, y1) + 1e-10};
        const double p[2] = {a.x, a.y}, d[2] = {b.x - a.x, b.y - a.y};
        // t0 ... t1 is the stretch of a-b inside the slabs handled so far. For a (0, 0), b (4, 4)
        // and a cell of x 1 ... 2, y 3 ... 4, the x slab leaves 0.25 ... 0.5 and the y slab 0.75
        // ... 1, so t0 > t1 and the cell is missed.
        double t0 = 0, t1 = 1;
        for (int axis = 0; axis < 2; ++axis) {
            if (d[axis] == 0) {
                if (p[axis] < lo[axis] || p[axis] > hi[axis])
                    return false;
                continue;
            }
            double ta = (lo[axis] - p[axis]) / d[axis], tb = (hi[axis] - p[axis]) / d[axis];
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1)
                return false;
        }
        return true;
    }
    void Register(const QlPoint2D& a, const QlPoint2D& b, int32_t run)
    {
        int32_t r0, r1, c0, c1;
        if (!Span(a, b, r0, r1, c0, c1))
            return;
        for (int32_t row = r0; row <= r1; ++row)
            for (int32_t col = c0; col <= c1; ++col)
                // A segment in one row or column crosses every cell of it.
                if (r0 == r1 || c0 == c1 || Crosses(a, b, row, col))
                    cells[static_cast<size_t>(row) * g + col].Add(run);
    }
    // Whether P[j + 1] lies strictly between P[j] and P[j + 2] on their line.
    static bool RunsOn(const QlPoint2D& p0, const QlPoint2D& p1, const QlPoint2D& p2)
    {
        if (!QlRelPointLine::IsOnLine(p2, p0, p1))
            return false;
        // x is compared unless the first segment is nearly vertical, when y gives the direction
        // instead. For x values 0, 2, 5 the product is (2 - 5) * (2 - 0) = -6, so the line runs
        // on; for 0, 2, 1 it is 2, so the line turns back and the run ends.
        if (std::fabs(p0.x - p1.x) >= 1e-10)
            return (p1.x - p2.x) * (p1.x - p0.x) < 0;
        return (p1.y - p2.y) * (p1.y - p0.y) < 0;
    }
    // Joins consecutive segments on one straight line into a run, because Test asks for a single
    // run that contains a tested segment. Without the joining, a segment reaching over a middle
    // vertex would be found on neither half. The points (0, 0), (1, 0), (2, 0), (2, 1) give the
    // runs (0, 0) - (2, 0) and (2, 0) - (2, 1).
    void File(const SpatialParts& line, int32_t ordinal)
    {
        const QlPoint2D* p = line.Points();
        for (int part = 0; part < line.parts; ++part) {
            const int count = line.Counts()[part];
            for (int k = 0; k + 1 < count;) {
                // A repeated point has no direction and starts no run. The points skipped compare
                // equal, so the next start is still the end of the run before it.
                if (p[k] == p[k + 1]) {
                    ++k;
                    continue;
                }
                int m = k;
                while (m + 2 < count && RunsOn(p[m], p[m + 1], p[m + 2]))
                    ++m;
                runs.push_back(p[k]);
                ordinals.push_back(ordinal);
                k = m + 1;
            }
            if (count > 0) {
                runs.push_back(p[count - 1]);
                ordinals.push_back(-1);
            }
            p += count;
        }
    }
    // Registers every run in the cells it crosses.
    void RegisterAll()
    {
        // Written as i + 1 < size, so that an empty list does not wrap below zero.
        for (size_t i = 0; i + 1 < runs.size(); ++i)
            if (ordinals[i] >= 0)
                Register(runs[i], runs[i + 1], static_cast<int32_t>(i));
    }
    // The bounds of every run, grown by margin; false for none.
    bool RunBounds(double margin, QlRect2D& e) const
    {
        bool any = false;
        for (const QlPoint2D& p : runs) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                continue;
            if (!any)
                e = QlRect2D(p.x, p.y, p.x, p.y);
            e.left = std::min(e.left, p.x), e.right = std::max(e.right, p.x);
            e.bottom = std::min(e.bottom, p.y), e.top = std::max(e.top, p.y);
            any = true;
        }
        e.Inflate(margin);
        return any;
    }
    // Reads the runs of the candidates of lines; with bounds set only the
    // records whose grown bounds hold it. False (30007) when a candidate
    // gives no parts.
    bool FileAll(QlRecordset& lines, const QlRect2D* bounds, double grow)
    {
        try {
            candidates.reserve(static_cast<size_t>(std::max(lines.GetRecordCount(), 0)));
            runs.reserve(8192);
            ordinals.reserve(8192);
        } catch (const std::exception&) {
            // the lists grow as they go
        }
        RecordWalk walk;
        for (lines.MoveFirst(); !lines.IsEOF(); lines.MoveNext()) {
            if (!walk.Fetch(lines))
                continue;
            // A record can hold the whole line only if its bounds do, so the others are dropped
            // before their parts are read. An unreadable record that fails this check therefore
            // does not fail the query.
            if (bounds) {
                QlRect2D b = walk.geometry->GetBounds();
                b.Inflate(grow);
                if (!b.Contains(*bounds))
                    continue;
            }
            if (!walk.ReadParts()) {
                QL_LOG(LogError, 30007);
                return false;
            }
            const int32_t ordinal = static_cast<int32_t>(candidates.size());
            candidates.push_back(lines.GetID());
            File(walk, ordinal);
        }
        return true;
    }
    // The candidates that contain every segment of line, set in contains;
    // false when none does. The counters (one per candidate) are zero before
    // and after: only those the line touched are reset, listed in touched.
    bool Test(const SpatialParts& line, std::vector<int64_t>& counter, std::vector<char>& contains,
              std::vector<int32_t>& touched) const
    {
        // counter[o] is the number of leading segments candidate o has covered without a gap, and
        // s is the index of the segment at hand, counted across the parts. With three segments, a
        // candidate on all of them goes 1, 2, 3. One on the first and third stays at 1, since 1 is
        // not 2 when the third is tested, and drops out.
        touched.clear();
        const QlPoint2D* p = line.Points();
        int64_t s = 0;
        bool covered = true;
        for (int part = 0; covered && part < line.parts; ++part) {
            const int count = line.Counts()[part];
            for (int k = 0; covered && k + 1 < count; ++k, ++s) {
                const QlPoint2D& a = p[k];
                const QlPoint2D& b = p[k + 1];
                int32_t r0, r1, c0, c1;
                int hits = 0;
                if (Span(a, b, r0, r1, c0, c1))
                    TopoQueryWalk::VisitSpan(cells.data(), g, r0, r1, c0, c1, [&](int32_t run) {
                        const int32_t o = ordinals[static_cast<size_t>(run)];
                        int64_t& c = counter[static_cast<size_t>(o)];
                        // The equality also counts a candidate once per segment: a run listed in
                        // several cells, or a second run of the same candidate, finds s + 1 there
                        // and is passed over.
                        if (c == s && QlRelLines::IsContain(runs[static_cast<size_t>(run)],
                                                            runs[static_cast<size_t>(run) + 1], a, b)) {
                            // A zero counter can rise only at the first segment, so each candidate
                            // that needs resetting is noted here, once.
                            if (s == 0)
                                touched.push_back(o);
                            c = s + 1;
                            ++hits;
                        }
                        return false;
                    });
                covered = hits > 0;
            }
            p += count;
        }
        // A candidate that covered every segment covered the first.
        bool any = false;
        for (int32_t o : touched) {
            int64_t& c = counter[static_cast<size_t>(o)];
            // contains is set here but never cleared, so one vector can gather the results of many
            // lines.
            if (covered && s > 0 && c == s) {
                contains[static_cast<size_t>(o)] = 1;
                any = true;
            }
            c = 0;
        }
        return any;
    }
};

// Runs the per-record predicate for every query record, appending what it
// finds; 200/18002 for a record without geometry, 200/18003 for a false
// answer.
template <class PerRecord>
unsigned char EachQueryRecord(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids, PerRecord&& perRecord)
{
    if (WithinMissing(query, searched))
        return false;
    RecordWalk walk;
    for (query->MoveFirst(); !query->IsEOF(); query->MoveNext()) {
        if (!walk.Fetch(*query)) {
            QL_LOG(LogInfo, 18002);
            continue;
        }
        // A fresh list per record, so whatever a false answer left in it is dropped.
        QlArray<int> found;
        if (!perRecord(walk.geometry, searched, found)) {
            QL_LOG(LogInfo, 18003);
            continue;
        }
        ids.Append(found);
    }
    return true;
}

}  // namespace

// ---- Point in region ------------------------------------------------------------

unsigned char QlTopoSpatialQuery::RegionIntersectPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids)
{
    return PointsInRegion(query, searched, ids, false);
}

unsigned char QlTopoSpatialQuery::RegionContainPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids)
{
    return PointsInRegion(query, searched, ids, false);
}

unsigned char QlTopoSpatialQuery::RegionContainCentroid(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids)
{
    return PointsInRegion(query, searched, ids, true);
}

unsigned char QlTopoSpatialQuery::PointsInRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids,
                                                  unsigned char inner)
{
    if (WithinMissing(query, searched))
        return false;
    if (searched->GetRecordCount() <= 0) {
        if (inner)
            QL_LOG(LogError, 30029);
        return false;
    }
    if (query->GetRecordCount() <= 0) {
        if (inner)
            QL_LOG(LogError, 29651);
        return false;
    }
    TopoGridEnv env;
    if (!m_operators.BuildTopoGrid(query, env, QlTopoOperators::GridBounds))
        return false;
    // points[i] belongs to pointIds[i]. Both are added to only after a record has passed the
    // checks, so they stay the same length.
    QlArray<QlPoint2D> points;
    QlArray<int> pointIds;
    const int n = searched->GetRecordCount();
    try {
        // The first reservation stops at 1 << 20 = 1048576 entries, whatever the record count.
        points.SetCapacity(std::min(n, 1 << 20));
        pointIds.SetCapacity(std::min(n, 1 << 20));
    } catch (const std::exception&) {
        // the arrays grow as they go
    }
    {
        RecordWalk walk;
        for (searched->MoveFirst(); !searched->IsEOF(); searched->MoveNext()) {
            QlPoint2D p;
            if (!walk.Fetch(*searched) || !WithinPointOf(*walk.geometry, inner != 0, p))
                continue;
            points.Add(p);
            pointIds.Add(searched->GetID());
        }
    }
    return m_operators.GetBoundPointIDs(env, points, pointIds, ids, 1);
}

unsigned char QlTopoSpatialQuery::RegionsIntersectPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids)
{
    return PointsInRegions(query, searched, ids, false);
}

unsigned char QlTopoSpatialQuery::RegionsContainLinesCentroid(QlRecordset* query, QlRecordset* searched,
                                                              QlArray<int>& ids)
{
    return PointsInRegions(query, searched, ids, true);
}

unsigned char QlTopoSpatialQuery::RegionsContainRegionsCentroid(QlRecordset* query, QlRecordset* searched,
                                                                QlArray<int>& ids)
{
    return PointsInRegions(query, searched, ids, true);
}

// ---- Within lines -----------------------------------------------------------------

unsigned char QlTopoSpatialQuery::LineWithinLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids)
{
    if (!searched) {
        QL_LOG(LogError, 30030);
        return false;
    }
    if (!query) {
        QL_LOG(LogError, 29639);
        return false;
    }
    SpatialParts line;
    if (!line.Read(*query)) {
        QL_LOG(LogError, 30007);
        return false;
    }
    QlRect2D extent = query->GetBounds();
    extent.Inflate(m_dInterval);
    double grow = m_dInterval;
    // A level or upright line without an interval has a flat extent, which is widened by 1e-7.
    // grow takes the same amount, so that a candidate's bounds are widened as much as the extent
    // they must contain; otherwise a flat candidate lying exactly under the line would be dropped.
    if (extent.right - extent.left < 1e-7 || extent.top - extent.bottom < 1e-7) {
        extent.Inflate(1e-7);
        grow += 1e-7;
    }
    WithinRunGrid grid;
    if (!grid.FileAll(*searched, &extent, grow))
        return false;
    if (grid.candidates.empty())
        return true;
    if (!grid.Lay(extent, searched->GetRecordCount()))
        return false;
    grid.RegisterAll();
    std::vector<int64_t> counter(grid.candidates.size(), 0);
    std::vector<char> contains(grid.candidates.size(), 0);
    std::vector<int32_t> touched;
    // A line that is not Finite skips the test and adds nothing, yet the call still returns true.
    if (line.Finite() && grid.Test(line, counter, contains, touched))
        for (size_t o = 0; o < contains.size(); ++o)
            if (contains[o])
                ids.Add(grid.candidates[o]);
    return true;
}

unsigned char QlTopoSpatialQuery::LinesWithinLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids)
{
    // Unlike the other predicates here, a null argument gives false with nothing logged.
    if (!query || !searched)
        return false;
    // The grid lies over the candidates' runs: a tested segment beyond them
    // lies on none, and the tested recordset is read once.
    WithinRunGrid grid;
    if (!grid.FileAll(*searched, nullptr, 0))
        return false;
    QlRect2D extent;
    if (!grid.RunBounds(m_dInterval, extent))
        return true;
    if (!grid.Lay(extent, searched->GetRecordCount()))
        return false;
    grid.RegisterAll();
    std::vector<int64_t> counter(grid.candidates.size(), 0);
    std::vector<char> contains(grid.candidates.size(), 0);
    std::vector<int32_t> touched;
    RecordWalk walk;
    for (query->MoveFirst(); !query->IsEOF(); query->MoveNext()) {
        if (!walk.Fetch(*query))
            continue;
        // An unreadable query record ends the call before ids is touched, as ids is filled only
        // after the walk.
        if (!walk.ReadParts()) {
            QL_LOG(LogError, 30007);
            return false;
        }
        // contains gathers the hits of all query lines, so Test's own answer is not needed and a
        // candidate that holds several lines is listed once.
        if (walk.Finite())
            grid.Test(walk, counter, contains, touched);
    }
    for (size_t o = 0; o < contains.size(); ++o)
        if (contains[o])
            ids.Add(grid.candidates[o]);
    return true;
}

// ---- Identical and per-record within ---------------------------------------------

unsigned char QlTopoSpatialQuery::LineIdenticalLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids,
                                                     int)
{
    if (WithinMissing(query, searched))
        return false;
    QlArray<int> within, contained;
    // Two lines are identical when each lies within the other. The return values are not looked
    // at: a call that lists nothing leaves the intersection empty, which gives false below.
    LineWithinLines(query, searched, within);
    LineContainLines(query, searched, contained);
    // The records listed by both, in searched order.
    std::vector<int> other(contained.GetData(), contained.GetData() + contained.GetSize());
    // binary_search needs the sorted copy, while the loop below keeps the order of within. For
    // within 7, 3, 9 and contained 9, 7 the result is 7, 9.
    std::sort(other.begin(), other.end());
    // Earlier contents of ids are cleared here, whereas the within-lines predicates add to them.
    ids.SetSize(0);
    for (int i = 0; i < within.GetSize(); ++i)
        if (std::binary_search(other.begin(), other.end(), within[i]))
            ids.Add(within[i]);
    // False for no match, which LinesIdenticalLines logs as 18003 before going on to the next
    // record.
    return ids.GetSize() > 0;
}

unsigned char QlTopoSpatialQuery::LinesIdenticalLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids,
                                                      int kind)
{
    return EachQueryRecord(query, searched, ids, [&](QlGeometry* g, QlRecordset* rs, QlArray<int>& found) {
        return LineIdenticalLines(g, rs, found, kind);
    });
}

unsigned char QlTopoSpatialQuery::LinesWithinRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids)
{
    return EachQueryRecord(query, searched, ids, [&](QlGeometry* g, QlRecordset* rs, QlArray<int>& found) {
        return LineWithinRegions(g, rs, found);
    });
}

unsigned char QlTopoSpatialQuery::RegionsWithinRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids)
{
    return EachQueryRecord(query, searched, ids, [&](QlGeometry* g, QlRecordset* rs, QlArray<int>& found) {
        return RegionWithinRegions(g, rs, found);
    });
}

}  // namespace Qel

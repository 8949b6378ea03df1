// The region workers of the spatial query: line and region records against
// the rings of a segment grid built over one region or a region recordset.
#include "QlTopoSpatialQuery.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoSpatialQueryWalk.h"

namespace Qel {

using TopoQueryWalk::Apart;
using TopoQueryWalk::CellMap;
using TopoQueryWalk::Probe;
using TopoQueryWalk::RecordWalk;
using TopoQueryWalk::SpatialParts;
using TopoQueryWalk::VisitSpan;
using Code = QlTopoOperators::QlTopoType;

namespace {

// What one contact does to the record.
enum Outcome { GoOn, Report, Reject };

bool Same(QlPoint2D a, QlPoint2D b, double tolerance)
{
    return QlTopoGlobalFunctions::EQ(a, b, tolerance);
}

// The contact kind of grid segment ga-gb and walked segment wa-wb, the
// (first) common point in c.
int Contact(QlPoint2D ga, QlPoint2D gb, QlPoint2D wa, QlPoint2D wb, QlPoint2D& c, double tolerance)
{
    QlPoint2D c2;
    return QlTopoGlobalFunctions::IntersectLineSectEx(ga, gb, wa, wb, c, c2, tolerance);
}


int TotalOf(const int* counts, int parts)
{
    int total = 0;
    for (int i = 0; i < parts; ++i)
        total += counts[i];
    return total;
}

// Whether p lies farther outside the box than the tolerance.
inline bool Outside(const QlPoint2D& p, const QlRect2D& box, double tolerance)
{
    const double t = 2 * tolerance;
    return p.x < box.left - t || p.x > box.right + t || p.y < box.bottom - t || p.y > box.top + t;
}

// Whether two boxes lie farther apart than the tolerance.
inline bool Apart(const QlRect2D& a, const QlRect2D& b, double tolerance)
{
    const double t = 2 * tolerance;
    return a.right < b.left - t || b.right < a.left - t || a.top < b.bottom - t || b.top < a.bottom - t;
}

// A single common point away from all four ends.
bool Crossing(const QlPoint2D& c, const QlPoint2D& ga, const QlPoint2D& gb, const QlPoint2D& wa,
              const QlPoint2D& wb, double tolerance)
{
    return !Same(c, ga, tolerance) && !Same(c, gb, tolerance) && !Same(c, wa, tolerance) && !Same(c, wb, tolerance);
}

// The probes on both sides of contact c along segment a-b (none towards an
// end that is c), until decide answers true; true when it did.
template <class Decide>
bool ProbeBeside(const QlPoint2D& c, const QlPoint2D& a, const QlPoint2D& b, double interval, Decide&& decide)
{
    if (!Same(c, a, interval) && decide(Probe(c, a, interval)))
        return true;
    return !Same(c, b, interval) && decide(Probe(c, b, interval));
}

// The first in-or-out outcome of a record, and whether a later one differs.
struct OverlapPair {
    bool taken = false;
    bool inside = false;
    bool Take(bool in)
    {
        if (!taken) {
            taken = true;
            inside = in;
            return false;
        }
        return in != inside;
    }
};

bool LineCodeHandled(Code code)
{
    switch (code) {
        case QlTopoOperators::TopoContain:
        case QlTopoOperators::TopoIntersect:
        case QlTopoOperators::TopoTouch:
        case QlTopoOperators::TopoII:
        case QlTopoOperators::TopoBI:
        case QlTopoOperators::TopoEI:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The walks both families share; a friend, so that it reaches the cell
// helpers of the class.
class QlTopoSpatialQueryRegions {
public:
    using Query = QlTopoSpatialQuery;

    // The grid segments of the cells, packed in cell order with their end
    // points (start[c] ... start[c + 1]), so that a walk reads them from one
    // array; entries naming no stored segment are left out. Empty when the
    // grid has no cells or memory ran out: the walks then read the cells.
    struct SegmentLists {
        struct Entry {
            QlPoint2D a, b;
        };
        std::vector<int32_t> start;
        std::vector<Entry> items;
        const TopoGridEnv* env = nullptr;
        CellMap map;

        explicit SegmentLists(const TopoGridEnv& grid) : env(&grid), map(grid)
        {
            const int32_t n = map.cells ? grid.GetCellCount() : 0;
            const int stored = grid.points.GetSize();
            const QlPoint2D* gp = grid.points.GetData();
            try {
                if (n == 0)
                    return;
                start.resize(static_cast<size_t>(n) + 1);
                start[0] = 0;
                size_t total = 0;
                for (int32_t c = 0; c < n; ++c)
                    total += grid.grid[c].count > 0 ? static_cast<size_t>(grid.grid[c].count) : 0;
                items.reserve(total);
                for (int32_t c = 0; c < n; ++c) {
                    const QlTopoGrid& cell = grid.grid[c];
                    for (int i = 0; i < cell.count; ++i) {
                        const int k = cell.indexes[i];
                        if (k >= 0 && k + 1 < stored)
                            items.push_back({gp[k], gp[k + 1]});
                    }
                    start[static_cast<size_t>(c) + 1] = static_cast<int32_t>(items.size());
                }
            } catch (const std::exception&) {
                start.clear();
                items.clear();
            }
        }
        // The segments the cells of a rectangle list, row by row, each row
        // left to right, until visit(a, b) answers true; true when it did.
        template <class F>
        bool Visit(int32_t r0, int32_t r1, int32_t c0, int32_t c1, F&& visit) const
        {
            if (start.empty()) {
                const int stored = env->points.GetSize();
                const QlPoint2D* gp = env->points.GetData();
                return VisitSpan(env->grid, env->colCount, r0, r1, c0, c1,
                                 [&](int k) { return k >= 0 && k + 1 < stored && visit(gp[k], gp[k + 1]); });
            }
            for (int32_t row = r0; row <= r1; ++row) {
                const int64_t first = static_cast<int64_t>(env->colCount) * row;
                const Entry* e = items.data() + start[static_cast<size_t>(first + c0)];
                const Entry* end = items.data() + start[static_cast<size_t>(first + c1) + 1];
                for (; e < end; ++e)
                    if (visit(e->a, e->b))
                        return true;
            }
            return false;
        }
    };

    // The contacts of segment wa-wb with the stored grid segments that its
    // cells list, in the cells' order: onContact(kind, c, ga, gb) with
    // Contact's kind and point answers true to stop; true when it did.
    template <class OnContact>
    static bool SegmentContacts(const SegmentLists& segments, QlPoint2D wa, QlPoint2D wb, double interval,
                                OnContact&& onContact)
    {
        int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
        if (!segments.map.Span(wa, wb, r0, r1, c0, c1))
            return false;
        return segments.Visit(r0, r1, c0, c1, [&](const QlPoint2D& ga, const QlPoint2D& gb) {
            if (Apart(ga, gb, wa, wb, interval))
                return false;
            QlPoint2D c;
            const int kind = Contact(ga, gb, wa, wb, c, interval);
            return kind != 0 && onContact(kind, c, ga, gb);
        });
    }

    // Cell lists naming grid regions by their ordinals: the cells of a
    // QlTopoGrid array, or packed into one array (start[c] ... start[c + 1]),
    // with the grid's addressing and, packed, the regions' bounds by ordinal.
    struct Lists {
        CellMap map;
        const QlTopoGrid* grid = nullptr;
        const int32_t* start = nullptr;
        const int32_t* items = nullptr;
        const QlRect2D* boxes = nullptr;

        bool Valid() const { return grid || (start && items); }
        const QlRect2D& BoxOf(int ordinal, const QlGeometry& region) const
        {
            return boxes ? boxes[ordinal] : region.GetBounds();
        }
        int32_t Count(int64_t cell) const { return grid ? grid[cell].count : start[cell + 1] - start[cell]; }
        const int32_t* Items(int64_t cell) const { return grid ? grid[cell].indexes : items + start[cell]; }
    };
    static Lists Of(const TopoGridEnv& env, const QlTopoGrid* grid)
    {
        Lists lists;
        lists.map = CellMap(env);
        lists.grid = grid;
        return lists;
    }

    // For every cell of the grid, the ordinals of the grid regions whose
    // bounds cover it, in increasing order, packed; the bounds of every
    // grid region by its ordinal.
    struct RegionLists {
        std::vector<int32_t> start, items;
        std::vector<QlRect2D> boxes;
        Lists View(const TopoGridEnv& env) const
        {
            Lists lists;
            lists.map = CellMap(env);
            lists.start = start.data();
            lists.items = items.data();
            lists.boxes = boxes.data();
            return lists;
        }
    };
    // False when memory runs out.
    static bool MakeRegionLists(const TopoGridEnv& env, RegionLists& out)
    {
        try {
            const CellMap map(env);
            const int32_t n = map.cells ? env.GetCellCount() : 0;
            out.start.assign(static_cast<size_t>(n) + 1, 0);
            out.boxes.assign(static_cast<size_t>(env.geometries.GetSize()), QlRect2D());
            for (int i = 0; i < env.geometries.GetSize(); ++i)
                if (const QlGeometry* g = env.geometries[i])
                    out.boxes[static_cast<size_t>(i)] = g->GetBounds();
            if (out.items.empty())
                out.items.push_back(0);  // a valid pointer for an empty grid
            if (n == 0)
                return true;
            // Two passes: count a cell's entries, then place them.
            std::vector<int32_t> spans;
            for (int i = 0; i < env.geometries.GetSize(); ++i) {
                const QlGeometry* g = env.geometries[i];
                int32_t r0 = 0, r1 = -1, c0 = 0, c1 = -1;
                if (g) {
                    const QlRect2D& b = out.boxes[static_cast<size_t>(i)];
                    if (!map.Span(QlPoint2D(b.left, b.top), QlPoint2D(b.right, b.bottom), r0, r1, c0, c1))
                        r1 = c1 = -1;
                }
                spans.insert(spans.end(), {r0, r1, c0, c1});
                for (int32_t row = r0; row <= r1; ++row)
                    for (int32_t col = c0; col <= c1; ++col)
                        ++out.start[static_cast<size_t>(static_cast<int64_t>(env.colCount) * row + col) + 1];
            }
            for (int32_t c = 0; c < n; ++c)
                out.start[static_cast<size_t>(c) + 1] += out.start[static_cast<size_t>(c)];
            out.items.assign(static_cast<size_t>(out.start[static_cast<size_t>(n)]) + 1, 0);
            std::vector<int32_t> at(out.start.begin(), out.start.end() - 1);
            for (int i = 0; i < env.geometries.GetSize(); ++i) {
                const int32_t* span = &spans[static_cast<size_t>(i) * 4];
                for (int32_t row = span[0]; row <= span[1]; ++row)
                    for (int32_t col = span[2]; col <= span[3]; ++col)
                        out.items[static_cast<size_t>(at[static_cast<size_t>(
                            static_cast<int64_t>(env.colCount) * row + col)]++)] = i;
            }
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The entries of a rectangle of cells, row by row, each row left to
    // right, until visit answers true; true when it did.
    template <class Visit>
    static bool VisitLists(const Lists& lists, int32_t colCount, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                           Visit&& visit)
    {
        for (int32_t row = r0; row <= r1; ++row)
            for (int32_t col = c0; col <= c1; ++col) {
                const int64_t cell = static_cast<int64_t>(colCount) * row + col;
                const int32_t* items = lists.Items(cell);
                for (int32_t i = 0, n = lists.Count(cell); i < n; ++i)
                    if (visit(items[i]))
                        return true;
            }
        return false;
    }

    // The grid region of an ordinal, null for none.
    static const QlGeometry* RegionOf(const TopoGridEnv& env, int ordinal)
    {
        return ordinal >= 0 && ordinal < env.geometries.GetSize() ? env.geometries.GetData()[ordinal] : nullptr;
    }

    // Each grid region whose bounds cells meet rect's, once, until classify
    // (its parts) answers true; true when it did. A region whose parts
    // cannot be read is logged and passed over (another cell may name it).
    template <class Classify>
    static bool ScanRegions(const TopoGridEnv& env, const Lists& lists, const QlRect2D& rect, double tolerance,
                            Classify&& classify)
    {
        int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
        if (!lists.Valid() ||
            !lists.map.Span(QlPoint2D(rect.left, rect.top), QlPoint2D(rect.right, rect.bottom), r0, r1, c0, c1))
            return false;
        std::vector<int> examined;
        SpatialParts parts;
        return VisitLists(lists, env.colCount, r0, r1, c0, c1, [&](int ordinal) {
            const QlGeometry* region = RegionOf(env, ordinal);
            if (!region)
                return false;
            const auto at = std::lower_bound(examined.begin(), examined.end(), ordinal);
            if (at != examined.end() && *at == ordinal)
                return false;
            // A region apart from rect has no vertex in it.
            if (!Apart(lists.BoxOf(ordinal, *region), rect, tolerance)) {
                if (!parts.Read(*region)) {
                    QL_LOG(LogInfo, 18000);
                    return false;
                }
                if (classify(parts))
                    return true;
            }
            examined.insert(at, ordinal);
            return false;
        });
    }

    // The grid regions the cell of p lists, from the last to the first, with
    // the grade of p against each (0 outside, 1 inside, 2 on a ring), until
    // visit answers true. A region whose parts cannot be read is logged and
    // passed over.
    template <class Visit>
    static void ScanCell(const Query& query, const QlPoint2D& p, const TopoGridEnv& env, const Lists& lists,
                         Visit&& visit)
    {
        int32_t row = 0, col = 0;
        if (!lists.Valid() || !lists.map.Inside(p, row, col))
            return;
        const int64_t cell = static_cast<int64_t>(env.colCount) * row + col;
        const int32_t* items = lists.Items(cell);
        SpatialParts parts;
        for (int i = lists.Count(cell) - 1; i >= 0; --i) {
            const QlGeometry* found = RegionOf(env, items[i]);
            if (!found)
                continue;
            const QlGeometry& region = *found;
            const QlRect2D& bounds = lists.BoxOf(items[i], region);
            if (Outside(p, bounds, query.m_dInterval)) {
                if (visit(0, region))
                    return;
                continue;
            }
            if (!parts.Read(region)) {
                QL_LOG(LogInfo, 18000);
                continue;
            }
            const int grade = QlRelPointRegion::IsWithin(p, parts.Points(), parts.Counts(), parts.parts,
                                                         bounds, query.m_dInterval);
            if (visit(grade, region))
                return;
        }
    }

    // 1 inside a grid region, else 2 on the boundary of one, else 0.
    static int GradeAt(const Query& query, const QlPoint2D& p, const TopoGridEnv& env, const Lists& lists)
    {
        int best = 0;
        ScanCell(query, p, env, lists, [&](int grade, const QlGeometry&) {
            if (grade == 1 || (grade == 2 && best == 0))
                best = grade;
            return best == 1;
        });
        return best;
    }

    // Whether no grid region whose cells box's cells list comes within the
    // tolerance of box: then nothing of the grid's side is near it.
    static bool ApartFromGrid(const TopoGridEnv& env, const Lists& lists, const QlRect2D& box, double tolerance)
    {
        int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
        if (!lists.map.Span(QlPoint2D(box.left, box.top), QlPoint2D(box.right, box.bottom), r0, r1, c0, c1))
            return std::isfinite(box.left) && std::isfinite(box.right) && std::isfinite(box.top) &&
                   std::isfinite(box.bottom);
        return !VisitLists(lists, env.colCount, r0, r1, c0, c1, [&](int ordinal) {
            const QlGeometry* region = RegionOf(env, ordinal);
            return region && !Apart(lists.BoxOf(ordinal, *region), box, tolerance);
        });
    }

    // Whether the first vertex of a ring of a grid region near the rings
    // given lies inside them (on them too with boundaryCounts).
    static bool Hold(const Query& query, const QlPoint2D* points, const int* counts, int parts, const TopoGridEnv& env,
                     const Lists& lists, unsigned char boundaryCounts);
    // Whether the first vertices of the rings of a grid region near the
    // rings given lie both in (or on) and outside them.
    static bool Split(const Query& query, const QlPoint2D* points, const int* counts, int parts,
                      const TopoGridEnv& env, const Lists& lists);

    // Line records (or region records by their rings) against the rings of
    // the grid; grade(q) tells q inside (1), on (2) or outside (0) the grid's
    // side; rsr picks the rules of the recordset grid. A probe beside a
    // contact that lies on the boundary (the walked line going on along a
    // ring) decides nothing.
    template <class Grade, class Far>
    static unsigned char WalkLines(Query& query, TopoGridEnv& env, QlRecordset& records, QlArray<int>& ids, Code code,
                                   bool rsr, Grade&& grade, Far&& farFromGrid)
    {
        const auto within = [&](const QlPoint2D& q, bool boundary) {
            const int g = grade(q);
            return g == 1 || (g == 2 && boundary);
        };
        const int count = records.GetRecordCount();
        Query::ReserveIDs(ids, count);
        const double interval = query.m_dInterval;
        const SegmentLists segments(env);
        const bool handled = LineCodeHandled(code) && segments.map.cells;
        RecordWalk walk;
        int walked = 0;
        for (records.MoveFirst(); walked < count && !records.IsEOF(); ++walked, records.MoveNext()) {
            if (!walk.Fetch(records))
                continue;
            if (!walk.ReadParts()) {
                QL_LOG(LogError, 30007);
                return false;
            }
            if (!handled || !walk.Finite())
                continue;
            const int id = records.GetID();
            const bool region = walk.geometry->GetType() == QlGeometry::GeoRegion;
            if (farFromGrid(walk.geometry->GetBounds())) {
                // Nothing of the grid's side near: outside it, and every
                // code but TopoEI finds nothing.
                if (code == QlTopoOperators::TopoEI && TotalOf(walk.Counts(), walk.parts) > 0)
                    Query::AppendID(ids, id);
                continue;
            }
            const int* counts = walk.Counts();
            // Over a recordset grid a grade is a look at the point's cell: a
            // first vertex inside or on a grid region settles intersect
            // before the segments are walked (the walk would report it by a
            // contact or by that vertex), and one outside is not graded again.
            int firstGrade = -1;
            if (rsr && code == QlTopoOperators::TopoIntersect && walk.parts > 0 && counts[0] > 0) {
                firstGrade = grade(walk.Points()[0]);
                if (firstGrade != 0) {
                    Query::AppendID(ids, id);
                    continue;
                }
            }
            bool recordContact = false;
            Outcome decided = GoOn;
            QlPoint2D* part = walk.Points();
            for (int p = 0; p < walk.parts && decided == GoOn; part += counts[p], ++p) {
                int n = counts[p];
                bool partContact = false;
                // The previous segment met no grid segment and its midpoint
                // lay inside: so does the midpoint of a next segment that
                // meets none, the path between them crossing no ring.
                bool clearInside = false;
                for (int i = 1; i < n && decided == GoOn; ++i) {
                    const QlPoint2D wa = part[i - 1], wb = part[i];
                    bool covered = false, touched = false;
                    SegmentContacts(segments, wa, wb, interval, [&](int kind, const QlPoint2D& c,
                                                                          const QlPoint2D& ga, const QlPoint2D& gb) {
                            partContact = recordContact = touched = true;
                            if (code == QlTopoOperators::TopoContain && kind > 1) {
                                if (kind == 4 || kind == 6)
                                    covered = true;  // on a ring segment: no midpoint test
                                else
                                    decided = Reject;
                                return true;
                            }
                            if ((code == QlTopoOperators::TopoBI && kind > 1) ||
                                code == QlTopoOperators::TopoIntersect) {
                                decided = Report;
                                return true;
                            }
                            if (kind > 1)
                                return false;
                            if (Crossing(c, ga, gb, wa, wb, interval)) {
                                decided = code == QlTopoOperators::TopoII || code == QlTopoOperators::TopoEI ||
                                                  code == QlTopoOperators::TopoBI
                                              ? Report
                                              : Reject;
                                return true;
                            }
                            if (code == QlTopoOperators::TopoBI) {
                                // The boundary meets the line's interior unless the
                                // contact is an end of the walked part.
                                if (!Same(c, part[0], interval) && !Same(c, part[n - 1], interval))
                                    decided = Report;
                                return decided != GoOn;
                            }
                            ProbeBeside(c, wa, wb, interval, [&](const QlPoint2D& q) {
                                const int g = grade(q);
                                if (g == 1 && code == QlTopoOperators::TopoII)
                                    decided = Report;
                                else if (g == 0 && code == QlTopoOperators::TopoEI)
                                    decided = Report;
                                else if (g == 0 && code == QlTopoOperators::TopoContain)
                                    decided = Reject;
                                else if (g == 1 && code == QlTopoOperators::TopoTouch)
                                    decided = Reject;
                                return decided != GoOn;
                            });
                            return decided != GoOn;
                        });
                    if (decided == GoOn && code == QlTopoOperators::TopoContain && !covered) {
                        if (!(clearInside && !touched)) {
                            const QlPoint2D middle((wa.x + wb.x) / 2, (wa.y + wb.y) / 2);
                            if (!within(middle, !rsr && Same(wa, wb, interval)))
                                decided = Reject;
                        }
                        clearInside = decided == GoOn && !touched;
                    } else {
                        clearInside = false;
                    }
                }
                if (decided != GoOn)
                    break;
                if (n <= 0)
                    continue;
                if (!partContact) {
                    const bool in = p == 0 && firstGrade >= 0 ? firstGrade != 0 : within(part[0], 1);
                    if (in && (code == QlTopoOperators::TopoIntersect || code == QlTopoOperators::TopoII))
                        decided = Report;
                    else if (!in && code == QlTopoOperators::TopoEI)
                        decided = Report;
                    else if (!in && rsr && code == QlTopoOperators::TopoContain)
                        decided = Reject;
                } else if (code == QlTopoOperators::TopoTouch && region) {
                    QlRect2D bounds = QlOpPoints::Bounds(part, n);
                    if (within(QlOpRegions::InnerPoint(part, &n, 1, &bounds), 0))
                        decided = Reject;
                }
            }
            if (decided == GoOn &&
                (code == QlTopoOperators::TopoContain || (code == QlTopoOperators::TopoTouch && recordContact)))
                decided = Report;
            if (decided == Report)
                Query::AppendID(ids, id);
        }
        return true;
    }
};

// ---- Region-grid workers -------------------------------------------------------------

unsigned char QlTopoSpatialQuery::GetGeoRLineIDs(TopoGridEnv& env, QlRecordset* records, QlArray<int>& ids,
                                                 QlTopoOperators::QlTopoType code)
{
    if (!records) {
        QL_LOG(LogError, 30042);
        return false;
    }
    SpatialParts region;
    if (!env.geometry || !region.Read(*env.geometry)) {
        QL_LOG(LogError, 30007);
        return false;
    }
    const QlPoint2D* points = region.Points();
    const int* counts = region.Counts();
    const int parts = region.parts;
    const QlRect2D bounds = env.bounds;
    const double interval = m_dInterval;
    return QlTopoSpatialQueryRegions::WalkLines(
        *this, env, *records, ids, code, false,
        [&](const QlPoint2D& q) {
            return QlRelPointRegion::IsWithin(q, const_cast<QlPoint2D*>(points), const_cast<int*>(counts), parts,
                                              bounds, interval);
        },
        [](const QlRect2D&) { return false; });
}

unsigned char QlTopoSpatialQuery::GetRSRLineIDs(TopoGridEnv& env, QlRecordset* records, QlArray<int>& ids,
                                                QlTopoOperators::QlTopoType code)
{
    if (!records) {
        QL_LOG(LogError, 30042);
        return false;
    }
    QlTopoSpatialQueryRegions::RegionLists packed;
    if (!QlTopoSpatialQueryRegions::MakeRegionLists(env, packed)) {
        QL_LOG(LogError, 11024);
        return false;
    }
    const QlTopoSpatialQueryRegions::Lists cells = packed.View(env);
    return QlTopoSpatialQueryRegions::WalkLines(
        *this, env, *records, ids, code, true,
        [&](const QlPoint2D& q) { return QlTopoSpatialQueryRegions::GradeAt(*this, q, env, cells); },
        [&](const QlRect2D& box) { return QlTopoSpatialQueryRegions::ApartFromGrid(env, cells, box, m_dInterval); });
}

unsigned char QlTopoSpatialQuery::RegionAt(const QlPoint2D& point, TopoGridEnv& env, const QlTopoGrid* regionCells,
                                           unsigned char boundaryCounts, int& id)
{
    bool found = false;
    QlTopoSpatialQueryRegions::ScanCell(*this, point, env, QlTopoSpatialQueryRegions::Of(env, regionCells),
                                        [&](int grade, const QlGeometry& region) {
        if (grade == 1 || (grade == 2 && boundaryCounts)) {
            id = region.GetID();
            found = true;
        }
        return found;
    });
    return found;
}

int QlTopoSpatialQuery::IsWithin(const QlPoint2D& point, TopoGridEnv& env, QlTopoGrid* regionCells,
                                 unsigned char boundaryCounts)
{
    int id = 0;
    return RegionAt(point, env, regionCells, boundaryCounts, id) ? id : 0;
}

// ---- Ring tests of the region workers --------------------------------------------------

namespace {

// 0 outside, 1 inside, 2 on a ring within the tolerance.
int Grade(const QlPoint2D& q, const QlPoint2D* points, const int* counts, int parts, const QlRect2D& bounds,
          double tolerance)
{
    return QlRelPointRegion::IsWithin(q, const_cast<QlPoint2D*>(points), const_cast<int*>(counts), parts, bounds,
                                      tolerance);
}

// Whether the first vertex of some ring of region lies inside (or on) the
// rings given.
bool FirstVertexIn(const SpatialParts& region, const QlPoint2D* points, const int* counts, int parts,
                   const QlRect2D& bounds, double tolerance, unsigned char boundaryCounts)
{
    const QlPoint2D* ring = region.Points();
    for (int r = 0; r < region.parts; ring += region.counts[r], ++r) {
        if (region.counts[r] <= 0)
            continue;
        const int g = Grade(ring[0], points, counts, parts, bounds, tolerance);
        if (g == 1 || (g == 2 && boundaryCounts))
            return true;
    }
    return false;
}

// Whether the first vertices of the rings of region lie both in (or on)
// and outside the rings given.
bool FirstVerticesSplit(const SpatialParts& region, const QlPoint2D* points, const int* counts, int parts,
                        const QlRect2D& bounds, double tolerance)
{
    OverlapPair pair;
    const QlPoint2D* ring = region.Points();
    for (int r = 0; r < region.parts; ring += region.counts[r], ++r)
        if (region.counts[r] > 0 && pair.Take(Grade(ring[0], points, counts, parts, bounds, tolerance) != 0))
            return true;
    return false;
}

}  // namespace

unsigned char QlTopoSpatialQuery::IsWithin(const QlPoint2D* ring, int count, TopoGridEnv& env, QlTopoGrid* boundsGrid,
                                           unsigned char boundaryCounts)
{
    return ring && count > 0 ? RingsHold(ring, &count, 1, env, boundsGrid, boundaryCounts) : false;
}

unsigned char QlTopoSpatialQuery::IsOverlap(const QlPoint2D* ring, int count, TopoGridEnv& env, QlTopoGrid* boundsGrid)
{
    return ring && count > 0 ? RingsOverlap(ring, &count, 1, env, boundsGrid) : false;
}

bool QlTopoSpatialQueryRegions::Hold(const Query& query, const QlPoint2D* points, const int* counts, int parts,
                                     const TopoGridEnv& env, const Lists& lists, unsigned char boundaryCounts)
{
    const int total = TotalOf(counts, parts);
    if (!points || total <= 0)
        return false;
    const QlRect2D bounds = QlOpPoints::Bounds(points, total);
    const double tolerance = query.m_dInterval;
    return ScanRegions(env, lists, bounds, tolerance, [&](const SpatialParts& region) {
        return FirstVertexIn(region, points, counts, parts, bounds, tolerance, boundaryCounts);
    });
}

bool QlTopoSpatialQueryRegions::Split(const Query& query, const QlPoint2D* points, const int* counts, int parts,
                                      const TopoGridEnv& env, const Lists& lists)
{
    const int total = TotalOf(counts, parts);
    if (!points || total <= 0)
        return false;
    const QlRect2D bounds = QlOpPoints::Bounds(points, total);
    const double tolerance = query.m_dInterval;
    return ScanRegions(env, lists, bounds, tolerance, [&](const SpatialParts& region) {
        return FirstVerticesSplit(region, points, counts, parts, bounds, tolerance);
    });
}

unsigned char QlTopoSpatialQuery::RingsHold(const QlPoint2D* points, const int* counts, int parts, TopoGridEnv& env,
                                            const QlTopoGrid* boundsGrid, unsigned char boundaryCounts)
{
    return QlTopoSpatialQueryRegions::Hold(*this, points, counts, parts, env,
                                           QlTopoSpatialQueryRegions::Of(env, boundsGrid), boundaryCounts);
}

unsigned char QlTopoSpatialQuery::RingsOverlap(const QlPoint2D* points, const int* counts, int parts, TopoGridEnv& env,
                                               const QlTopoGrid* boundsGrid)
{
    return QlTopoSpatialQueryRegions::Split(*this, points, counts, parts, env,
                                            QlTopoSpatialQueryRegions::Of(env, boundsGrid));
}

// ---- Region workers --------------------------------------------------------------------

namespace {

bool RegionCodeHandled(Code code, bool rsr)
{
    switch (code) {
        case QlTopoOperators::TopoContain:
        case QlTopoOperators::TopoIntersect:
        case QlTopoOperators::TopoOverlap:
        case QlTopoOperators::TopoWithin:
        case QlTopoOperators::TopoII:
            return true;
        case QlTopoOperators::TopoIB:
            return !rsr;
        case QlTopoOperators::TopoTouch:
        case QlTopoOperators::TopoBI:
        case QlTopoOperators::TopoEI:
            return rsr;
        default:
            return false;
    }
}

// Whether an inner point of the region lies strictly inside by inside(p, 0).
template <class Inside>
bool InnerPointIn(const QlPoint2D* points, const int* counts, int parts, QlRect2D bounds, Inside&& inside)
{
    const QlPoint2D inner = QlOpRegions::InnerPoint(points, counts, parts, &bounds);
    if (!std::isfinite(inner.x) || !std::isfinite(inner.y) ||
        QlRelPointRegion::IsWithin(inner, points, counts, parts, &bounds, 0) == 0)
        return false;  // none found
    return inside(inner, 0);
}

}  // namespace

unsigned char QlTopoSpatialQuery::GetRRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                                QlTopoOperators::QlTopoType code)
{
    if (!regions) {
        QL_LOG(LogError, 30042);
        return false;
    }
    SpatialParts query;
    if (!env.geometry || !query.Read(*env.geometry)) {
        QL_LOG(LogError, 30007);
        return false;
    }
    const double interval = m_dInterval;
    const QlPoint2D* qPoints = query.Points();
    const int* qCounts = query.Counts();
    const int qParts = query.parts;
    const QlRect2D qBounds = env.bounds;
    // The first vertex of every ring of Q.
    std::vector<QlPoint2D> qFirsts;
    for (int r = 0, at = 0; r < qParts; at += qCounts[r], ++r)
        if (qCounts[r] > 0)
            qFirsts.push_back(qPoints[at]);
    // Inside or on Q; strictly inside with boundary 0.
    const auto inQ = [&](const QlPoint2D& p, unsigned char boundary = 1) {
        return QlRelPointRegion::IsWithin(p, qPoints, qCounts, qParts, &qBounds, boundary) != 0;
    };
    // Beside a contact: 0 outside Q, 1 inside, 2 on its boundary (deciding nothing).
    const auto gradeQ = [&](const QlPoint2D& p) { return Grade(p, qPoints, qCounts, qParts, qBounds, interval); };
    // Q's inner point, for code 9.
    struct {
        bool valid = false;
        QlPoint2D point;
    } qInner;
    if ((code == QlTopoOperators::TopoWithin || code == QlTopoOperators::TopoII) && query.Finite() && qParts > 0) {
        QlRect2D b = qBounds;
        qInner.point = QlOpRegions::InnerPoint(qPoints, qCounts, qParts, &b);
        qInner.valid = std::isfinite(qInner.point.x) && std::isfinite(qInner.point.y) &&
                       QlRelPointRegion::IsWithin(qInner.point, qPoints, qCounts, qParts, &qBounds, 0) != 0;
    }
    const int count = regions->GetRecordCount();
    ReserveIDs(ids, count);
    const QlTopoSpatialQueryRegions::SegmentLists segments(env);
    const bool handled = RegionCodeHandled(code, false) && segments.map.cells && query.Finite();
    RecordWalk walk;
    int walked = 0;
    for (regions->MoveFirst(); walked < count && !regions->IsEOF(); ++walked, regions->MoveNext()) {
        if (!walk.Fetch(*regions))
            continue;
        if (!walk.ReadParts()) {
            QL_LOG(LogError, 30007);
            return false;
        }
        if (!handled || walk.parts <= 0 || !walk.Finite())
            continue;
        const int id = regions->GetID();
        const QlPoint2D* points = walk.Points();
        const int* counts = walk.Counts();
        const int parts = walk.parts;
        const QlRect2D cBounds = walk.geometry->GetBounds();
        const auto inC = [&](const QlPoint2D& p, unsigned char boundary = 1) {
            return QlRelPointRegion::IsWithin(p, points, counts, parts, &cBounds, boundary) != 0;
        };
        const auto gradeC = [&](const QlPoint2D& p) { return Grade(p, points, counts, parts, cBounds, interval); };
        Outcome decided = GoOn;
        OverlapPair pair;
        if (code == QlTopoOperators::TopoIntersect && !qFirsts.empty()) {
            QlRect2D grown = cBounds;
            grown.Inflate(interval);
            if (grown.Withins(env.bounds) &&
                QlRelPointRegion::IsWithin(qFirsts[0], points, counts, parts, &grown, 1) != 0)
                decided = Report;
        }
        const QlPoint2D* ring = points;
        for (int r = 0; r < parts && decided == GoOn; ring += counts[r], ++r) {
            const int n = counts[r];
            bool touched = false;
            for (int k = 1; k < n && decided == GoOn; ++k) {
                const QlPoint2D a = ring[k - 1], b = ring[k];
                if (Same(a, b, interval))
                    continue;
                QlTopoSpatialQueryRegions::SegmentContacts(segments, a, b, interval, [&](int kind,
                                                                                const QlPoint2D& c,
                                                                                const QlPoint2D& ga,
                                                                                const QlPoint2D& gb) {
                    touched = true;
                    if (code == QlTopoOperators::TopoIntersect) {
                        decided = Report;
                        return true;
                    }
                    if (kind > 1)
                        return false;
                    const bool crossing = Crossing(c, ga, gb, a, b, interval);
                    switch (code) {
                        case QlTopoOperators::TopoContain:
                            if (crossing)
                                decided = Reject;
                            else
                                ProbeBeside(c, a, b, interval, [&](const QlPoint2D& q) {
                                    if (gradeQ(q) == 0)
                                        decided = Reject;
                                    return decided != GoOn;
                                });
                            break;
                        case QlTopoOperators::TopoWithin:
                            if (crossing)
                                decided = Reject;
                            else
                                ProbeBeside(c, ga, gb, interval, [&](const QlPoint2D& q) {
                                    if (gradeC(q) == 0)
                                        decided = Reject;
                                    return decided != GoOn;
                                });
                            break;
                        case QlTopoOperators::TopoOverlap:
                            if (crossing)
                                decided = Report;
                            else
                                ProbeBeside(c, a, b, interval, [&](const QlPoint2D& q) {
                                    const int g = gradeQ(q);
                                    if (g != 2 && pair.Take(g == 1))
                                        decided = Report;
                                    return decided != GoOn;
                                });
                            break;
                        case QlTopoOperators::TopoII:
                        case QlTopoOperators::TopoIB:
                            if (crossing)
                                decided = Report;
                            else
                                ProbeBeside(c, a, b, interval, [&](const QlPoint2D& q) {
                                    if (gradeQ(q) == 1)
                                        decided = Report;
                                    return decided != GoOn;
                                });
                            break;
                        default:
                            break;
                    }
                    return decided != GoOn;
                });
            }
            if (decided != GoOn || touched || n <= 0)
                continue;
            const QlPoint2D& v = ring[0];
            switch (code) {
                case QlTopoOperators::TopoContain:
                    if (!inQ(v))
                        decided = Reject;
                    break;
                case QlTopoOperators::TopoWithin:
                    // A ring of C inside Q's interior leaves a piece of Q out.
                    if (qFirsts.empty() || !inC(qFirsts[0]) || inQ(v, 0))
                        decided = Reject;
                    break;
                case QlTopoOperators::TopoIntersect:
                case QlTopoOperators::TopoII:
                case QlTopoOperators::TopoIB:
                    if (inQ(v))
                        decided = Report;
                    else
                        for (const QlPoint2D& f : qFirsts)
                            if (inC(f)) {
                                decided = Report;
                                break;
                            }
                    break;
                case QlTopoOperators::TopoOverlap:
                    if (pair.Take(inQ(v)))
                        decided = Report;
                    break;
                default:
                    break;
            }
        }
        if (decided == GoOn && code == QlTopoOperators::TopoII &&
            (InnerPointIn(points, counts, parts, cBounds, inQ) || (qInner.valid && gradeC(qInner.point) == 1))) {
            // Met only at touching points and along shared stretches: the
            // interiors meet where the inner point of one lies inside the
            // other (a candidate equal to Q, or holding it along its edges).
            decided = Report;
        } else if (decided == GoOn && code == QlTopoOperators::TopoContain) {
            // A ring of Q inside C's interior leaves a piece of C out, and so
            // does C's inner point outside Q (C fills a hole of Q).
            decided = Report;
            for (const QlPoint2D& f : qFirsts)
                if (inC(f, 0)) {
                    decided = Reject;
                    break;
                }
            if (decided == Report && InnerPointIn(points, counts, parts, cBounds,
                                                  [&](const QlPoint2D& p, unsigned char) { return gradeQ(p) == 0; }))
                decided = Reject;
        } else if (decided == GoOn && code == QlTopoOperators::TopoWithin) {
            decided = Report;
            if (qInner.valid && gradeC(qInner.point) == 0)
                decided = Reject;  // Q's inner point outside C (Q fills a hole of C)
        }
        if (decided == Report)
            AppendID(ids, id);
    }
    return true;
}

unsigned char QlTopoSpatialQuery::GetRSRRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                                  QlTopoOperators::QlTopoType code)
{
    if (!regions) {
        QL_LOG(LogError, 30042);
        return false;
    }
    QlTopoSpatialQueryRegions::RegionLists packed;
    if (!QlTopoSpatialQueryRegions::MakeRegionLists(env, packed)) {
        QL_LOG(LogError, 11024);
        return false;
    }
    const QlTopoSpatialQueryRegions::Lists boundsGrid = packed.View(env);
    const double interval = m_dInterval;
    // Inside a grid region, on the boundary of one too when boundary is set.
    const auto w = [&](const QlPoint2D& p, unsigned char boundary) {
        const int g = QlTopoSpatialQueryRegions::GradeAt(*this, p, env, boundsGrid);
        return g == 1 || (g == 2 && boundary);
    };
    const int count = regions->GetRecordCount();
    ReserveIDs(ids, count);
    const QlTopoSpatialQueryRegions::SegmentLists segments(env);
    const bool handled = RegionCodeHandled(code, true) && segments.map.cells;
    RecordWalk walk;
    int walked = 0;
    for (regions->MoveFirst(); walked < count && !regions->IsEOF(); ++walked, regions->MoveNext()) {
        if (!walk.Fetch(*regions))
            continue;
        if (!walk.ReadParts()) {
            QL_LOG(LogError, 30007);
            return false;
        }
        if (!handled || walk.parts <= 0 || !walk.Finite())
            continue;
        const int id = regions->GetID();
        const QlPoint2D* points = walk.Points();
        const int* counts = walk.Counts();
        const int parts = walk.parts;
        Outcome decided = GoOn;
        OverlapPair pair;
        bool recordTouched = false;
        if (QlTopoSpatialQueryRegions::ApartFromGrid(env, boundsGrid, walk.geometry->GetBounds(), interval)) {
            // Nothing of the grid regions near: outside them all, and every
            // code but TopoEI finds nothing.
            if (code == QlTopoOperators::TopoEI && TotalOf(counts, parts) > 0)
                AppendID(ids, id);
            continue;
        }
        if ((code == QlTopoOperators::TopoIntersect || code == QlTopoOperators::TopoII) && counts[0] > 0) {
            // A first vertex inside a grid region (or on one, to intersect)
            // settles it before the rings are walked.
            const int g = QlTopoSpatialQueryRegions::GradeAt(*this, points[0], env, boundsGrid);
            if (g == 1 || (g == 2 && code == QlTopoOperators::TopoIntersect)) {
                AppendID(ids, id);
                continue;
            }
        }
        int holds = -1, splits = -1;  // the all-rings tests, once a record
        const QlPoint2D* ring = points;
        for (int r = 0; r < parts && decided == GoOn; ring += counts[r], ++r) {
            const int n = counts[r];
            bool touched = false;
            for (int k = 1; k < n && decided == GoOn; ++k) {
                const QlPoint2D a = ring[k - 1], b = ring[k];
                if (Same(a, b, interval))
                    continue;
                QlTopoSpatialQueryRegions::SegmentContacts(segments, a, b, interval, [&](int kind,
                                                                                const QlPoint2D& c,
                                                                                const QlPoint2D& ga,
                                                                                const QlPoint2D& gb) {
                    touched = recordTouched = true;
                    if ((kind > 1 && code == QlTopoOperators::TopoBI) || code == QlTopoOperators::TopoIntersect) {
                        decided = Report;
                        return true;
                    }
                    if (kind > 1)
                        return false;
                    if (Crossing(c, ga, gb, a, b, interval)) {
                        decided = code == QlTopoOperators::TopoOverlap || code == QlTopoOperators::TopoII ||
                                          code == QlTopoOperators::TopoBI || code == QlTopoOperators::TopoEI
                                      ? Report
                                      : Reject;
                        return true;
                    }
                    if (code == QlTopoOperators::TopoBI)
                        return false;  // a touching point says nothing of the interiors
                    ProbeBeside(c, a, b, interval, [&](const QlPoint2D& q) {
                        // 2, on a grid region's boundary, decides nothing.
                        const int g = QlTopoSpatialQueryRegions::GradeAt(*this, q, env, boundsGrid);
                        switch (code) {
                            case QlTopoOperators::TopoII:
                                if (g == 1)
                                    decided = Report;
                                break;
                            case QlTopoOperators::TopoEI:
                                if (g == 0)
                                    decided = Report;
                                break;
                            case QlTopoOperators::TopoContain:
                            case QlTopoOperators::TopoWithin:
                                if (g == 0)
                                    decided = Reject;
                                break;
                            case QlTopoOperators::TopoTouch:
                                if (g == 1)
                                    decided = Reject;
                                break;
                            case QlTopoOperators::TopoOverlap:
                                if (g != 2 && pair.Take(g == 1))
                                    decided = Report;
                                break;
                            default:
                                break;
                        }
                        return decided != GoOn;
                    });
                    return decided != GoOn;
                });
            }
            if (decided != GoOn || touched || n <= 0)
                continue;
            const bool in = w(ring[0], 1);
            switch (code) {
                case QlTopoOperators::TopoIntersect:
                case QlTopoOperators::TopoII:
                    if (!in && holds < 0)
                        holds = QlTopoSpatialQueryRegions::Hold(*this, points, counts, parts, env, boundsGrid, 1);
                    if (in || holds > 0)
                        decided = Report;
                    break;
                case QlTopoOperators::TopoContain:
                case QlTopoOperators::TopoWithin:
                    if (!in)
                        decided = Reject;
                    break;
                case QlTopoOperators::TopoEI:
                    if (!in)
                        decided = Report;
                    break;
                case QlTopoOperators::TopoOverlap:
                    if (pair.Take(in))
                        decided = Report;
                    else {
                        if (splits < 0)
                            splits = QlTopoSpatialQueryRegions::Split(*this, points, counts, parts, env, boundsGrid);
                        if (splits)
                            decided = Report;
                    }
                    break;
                default:
                    break;
            }
        }
        if (decided == GoOn && recordTouched &&
            (code == QlTopoOperators::TopoContain || code == QlTopoOperators::TopoWithin)) {
            // C's inner point outside every grid region (C fills a hole).
            const QlRect2D cBounds = walk.geometry->GetBounds();
            if (InnerPointIn(points, counts, parts, cBounds, [&](const QlPoint2D& p, unsigned char) {
                    return QlTopoSpatialQueryRegions::GradeAt(*this, p, env, boundsGrid) == 0;
                }))
                decided = Reject;
        }
        if (decided == GoOn && recordTouched &&
            (code == QlTopoOperators::TopoII || code == QlTopoOperators::TopoTouch)) {
            // Met only along shared stretches: C's inner point inside a grid
            // region tells that the interiors meet.
            const QlRect2D cBounds = walk.geometry->GetBounds();
            if (InnerPointIn(points, counts, parts, cBounds,
                             [&](const QlPoint2D& p, unsigned char) {
                                 return QlTopoSpatialQueryRegions::GradeAt(*this, p, env, boundsGrid) == 1;
                             }) ||
                QlTopoSpatialQueryRegions::ScanRegions(env, boundsGrid, cBounds, interval,
                                                       [&](const SpatialParts& region) {
                    QlRect2D b = QlOpPoints::Bounds(region.Points(), TotalOf(region.Counts(), region.parts));
                    return InnerPointIn(region.Points(), region.Counts(), region.parts, b,
                                        [&](const QlPoint2D& p, unsigned char) {
                                            return Grade(p, points, counts, parts, cBounds, interval) == 1;
                                        });
                }))
                decided = code == QlTopoOperators::TopoII ? Report : Reject;
        }
        if (decided == GoOn &&
            ((code == QlTopoOperators::TopoTouch && recordTouched) || code == QlTopoOperators::TopoContain ||
             code == QlTopoOperators::TopoWithin))
            decided = Report;
        if (decided == Report)
            AppendID(ids, id);
    }
    return true;
}

}  // namespace Qel

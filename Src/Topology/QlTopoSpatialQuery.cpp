/*
 * Lays out and fills the cell grids that topology queries search, finds the cells of points and
 * boxes in them, and answers false outright for a group of predicates. A grid is built in a fixed
 * order: the bounds lay out the cells through IniTopoGridEnv, and then the operators object files
 * the parts of each geometry. The lookups go through a CellMap made from the same environment, so
 * they belong after that layout. The interval is held both here and in the operators object, and
 * SetInterval brings the two together.
 */
#include "QlTopoSpatialQuery.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGridEnv.h"
#include "QlTopoSpatialQueryWalk.h"

namespace Qel {

// The starting interval is also the smallest that SetInterval accepts.
QlTopoSpatialQuery::QlTopoSpatialQuery() : m_dInterval(1e-10), m_operators() {}

QlTopoSpatialQuery::QlTopoSpatialQuery(const QlTopoSpatialQuery& other)
    : m_dInterval(other.m_dInterval), m_operators(other.m_operators)
{
}

QlTopoSpatialQuery& QlTopoSpatialQuery::operator=(const QlTopoSpatialQuery& other)
{
    m_dInterval = other.m_dInterval;
    m_operators = other.m_operators;
    return *this;
}

QlTopoSpatialQuery::~QlTopoSpatialQuery() = default;

// A value below 1e-10, an infinite one or one that is not a number is ignored and the previous
// interval stays. The operators object is given the interval in force in either case, so after
// this call both work with the same one.
void QlTopoSpatialQuery::SetInterval(double interval)
{
    if (interval >= 1e-10 && std::isfinite(interval))
        m_dInterval = interval;
    m_operators.SetInterval(m_dInterval);
}

// ---- Helpers every worker shares -------------------------------------------------

unsigned char QlTopoSpatialQuery::HasCells(const TopoGridEnv& env)
{
    return TopoQueryWalk::CellMap(env).cells;
}

unsigned char QlTopoSpatialQuery::CellOf(const TopoGridEnv& env, const QlPoint2D& p, int32_t& row, int32_t& col)
{
    return TopoQueryWalk::CellMap(env).Of(p, row, col);
}

unsigned char QlTopoSpatialQuery::CellSpan(const TopoGridEnv& env, const QlPoint2D& a, const QlPoint2D& b,
                                           int32_t& firstRow, int32_t& lastRow, int32_t& firstCol, int32_t& lastCol)
{
    return TopoQueryWalk::CellMap(env).Span(a, b, firstRow, lastRow, firstCol, lastCol);
}

// Null stands both for a point that Inside rejects and for a cell with nothing listed, so a caller
// needs one test before reading the indexes. The result points into the grid of env and is not the
// caller's to delete.
const QlTopoGrid* QlTopoSpatialQuery::ListAt(const TopoGridEnv& env, const QlPoint2D& p)
{
    int32_t row = 0, col = 0;
    if (!TopoQueryWalk::CellMap(env).Inside(p, row, col))
        return nullptr;
    // Cells are stored row by row: with 100 columns, row 2 and column 5 is cell 205. The product
    // is formed in 64 bits, so a large grid does not overflow it.
    const QlTopoGrid* cell = env.grid + static_cast<int64_t>(env.colCount) * row + col;
    return cell->count > 0 && cell->indexes ? cell : nullptr;
}

// Only a help to speed: when it declines or the allocation fails, the list is still valid and Add
// grows it later. One call asks for at most 1048576 more places, so a request for 3000000 on a
// list of 10 reserves 1048586.
void QlTopoSpatialQuery::ReserveIDs(QlArray<int>& ids, int more)
{
    if (more <= 0)
        return;
    if (more > (1 << 20))
        more = 1 << 20;
    const int64_t wanted = static_cast<int64_t>(ids.GetSize()) + more;
    if (wanted > INT32_MAX || wanted <= ids.GetCapacity())
        return;
    try {
        ids.SetCapacity(static_cast<int>(wanted));
    } catch (const std::exception&) {
        // the appends grow the array as they go
    }
}

void QlTopoSpatialQuery::AppendID(QlArray<int>& ids, int id)
{
    // A full list grows by 8192 places at once, so a long result does not ask for memory at each
    // append. A full list of 100 is taken to 8292.
    if (ids.GetSize() >= ids.GetCapacity())
        ReserveIDs(ids, 8192);
    ids.Add(id);
}

// ---- Grids --------------------------------------------------------------------------

unsigned char QlTopoSpatialQuery::BuildTopoGrid(QlGeometry* geometry, TopoGridEnv& env,
                                                QlTopoOperators::QlTopoGridType type)
{
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    // Zero parts are accepted even with null arrays, as nothing is read from them then; with parts
    // present both arrays must be there.
    if (!geometry || !geometry->GetSpatialData(points, counts, parts, 0) || parts < 0 ||
        (parts > 0 && (!points.GetData() || !counts.GetData()))) {
        QL_LOG(LogError, 30007);
        return false;
    }
    // Summed as a double, so many large parts cannot overflow it, and negative counts are left
    // out. 100 points pass the value 20 to the layout, the root of 400.
    double n = 0;
    for (int i = 0; i < parts; ++i)
        n += counts[i] > 0 ? counts[i] : 0;
    env.geometry = geometry;
    QlRect2D bounds = geometry->GetBounds();
    if (!m_operators.IniTopoGridEnv(env, bounds, std::sqrt(n * 4.0)))
        return false;
    return m_operators.BuildTopoGrid(env, const_cast<QlPoint2D*>(points.GetData()), const_cast<int*>(counts.GetData()),
                                     parts, type);
}

// Adds the geometries of a recordset to env and files their parts. Entries that env held before
// the call lie below first and are never deleted here. On success the new geometries stay in
// env.geometries, because the grid was built from them.
unsigned char QlTopoSpatialQuery::BuildTopoGrid(QlRecordset* records, double cells, TopoGridEnv& env,
                                                QlTopoOperators::QlTopoGridType type)
{
    if (!records) {
        QL_LOG(LogError, 30042);
        return false;
    }
    // Checked before any record is read, so a wrong type leaves env as it was.
    if (type < QlTopoOperators::GridLineEnds || type > QlTopoOperators::GridSegments) {
        QL_LOG(LogError, 29918);
        return false;
    }
    // One walk: the geometries are read first and their bounds lay out the
    // grid, which then takes their parts.
    const int count = records->GetRecordCount();
    const int first = env.geometries.GetSize();
    if (count > 0) {
        try {
            env.geometries.SetCapacity(first + (count < (1 << 20) ? count : (1 << 20)));
        } catch (const std::exception&) {
            // the list grows as it goes
        }
    }
    // Two separate facts: walked says there was at least one record, any that at least one had
    // usable bounds. The return value after a failed layout depends on the first.
    bool walked = false, any = false;
    QlRect2D bounds;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        walked = true;
        QlGeometry* geometry = nullptr;
        if (!records->GetGeometry(geometry) || !geometry) {
            // GetGeometry may report failure and still have set the pointer; deleting a null one
            // does nothing.
            delete geometry;
            continue;
        }
        env.geometries.Add(geometry);
        const QlRect2D& b = geometry->GetBounds();
        // Comparisons with a value that is not a number are false, so such bounds fail the first
        // test. The geometry itself stays in the list and its parts are read later; it just does
        // not stretch the extent.
        if (!(b.left <= b.right && b.bottom <= b.top) || !std::isfinite(b.left) || !std::isfinite(b.right) ||
            !std::isfinite(b.top) || !std::isfinite(b.bottom))
            continue;
        // The first usable bounds are copied whole, so the default rectangle does not enter the
        // union.
        if (!any) {
            bounds = b;
            any = true;
            continue;
        }
        bounds.left = std::min(bounds.left, b.left);
        bounds.right = std::max(bounds.right, b.right);
        bounds.bottom = std::min(bounds.bottom, b.bottom);
        bounds.top = std::max(bounds.top, b.top);
    }
    if (!any || !m_operators.IniTopoGridEnv(env, bounds, cells)) {
        // No extent to lay out is no fault for a recordset without records.
        for (int i = env.geometries.GetSize() - 1; i >= first; --i)
            delete env.geometries[i];
        // Cut back to the old length, since the entries past first have just been deleted and
        // would dangle.
        env.geometries.SetSize(first);
        return !walked;
    }
    // The parts of every geometry, then the stores sized once for them all.
    const int stored = env.geometries.GetSize();
    std::vector<TopoQueryWalk::SpatialParts> parts(static_cast<size_t>(stored - first));
    int64_t total = 0;
    int loaded = stored;
    // All the parts are read before any is filed, because the total is needed to size the point
    // store. The first geometry that cannot be read ends the loop, and loaded marks where.
    for (int i = first; i < stored; ++i) {
        TopoQueryWalk::SpatialParts& p = parts[static_cast<size_t>(i - first)];
        if (!p.Read(*env.geometries[i])) {
            loaded = i;
            break;
        }
        for (int k = 0; k < p.parts; ++k)
            total += p.Counts()[k];
    }
    // The upper limit of 67108864 keeps the cast to int in range; beyond it the store simply grows
    // by itself.
    if (total > 0 && total < (1 << 26)) {
        try {
            env.points.SetCapacity(env.points.GetSize() + static_cast<int>(total));
        } catch (const std::exception&) {
            // the store grows as it goes
        }
    }
    for (int i = first; i < loaded; ++i) {
        TopoQueryWalk::SpatialParts& p = parts[static_cast<size_t>(i - first)];
        m_operators.BuildTopoGrid(env, p.Points(), p.Counts(), p.parts, type);
        // Dropped as soon as it is filed, so the copies shrink while the grid grows.
        p.Drop();
    }
    // With five geometries and the third unreadable, loaded is 2: the first two stay in env and in
    // the grid, the other three are deleted, and the call reports failure although the grid is
    // partly filled.
    if (loaded < stored) {
        // The grid keeps the records loaded before this one.
        for (int k = stored - 1; k >= loaded; --k)
            delete env.geometries[k];
        env.geometries.SetSize(loaded);
        QL_LOG(LogError, 30007);
        return false;
    }
    return true;
}

// ---- Predicates that find nothing ---------------------------------------------------

#define QL_TOPO_FINDS_NOTHING(Name, Query)                                      \
    unsigned char QlTopoSpatialQuery::Name(Query*, QlRecordset*, QlArray<int>&) \
    {                                                                           \
        return false;                                                           \
    }

// Each of these returns false without reading its arguments, so the ID list comes back exactly as
// it was passed.
QL_TOPO_FINDS_NOTHING(PointsIIPoints, QlRecordset)
QL_TOPO_FINDS_NOTHING(PointsIILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(PointsIIRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIIPoints, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIIRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsIIPoints, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsIILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsIIRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIBLines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIBRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsIBLines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsIBRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIELines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesIERegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsIERegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesBILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsBILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsBIRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesBBLines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesBBRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsBBLines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesBELines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesBERegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsBELines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsBERegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesEILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsEILines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsEIRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesEBLines, QlRecordset)
QL_TOPO_FINDS_NOTHING(LinesEBRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsEBLines, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionsEBRegions, QlRecordset)
QL_TOPO_FINDS_NOTHING(RegionBELines, QlGeometry)

#undef QL_TOPO_FINDS_NOTHING

// The grid is built for nothing but the log record of a geometry without
// spatial data.
#define QL_TOPO_GRIDS_NOTHING(Name, Type)                                                  \
    unsigned char QlTopoSpatialQuery::Name(QlGeometry* query, QlRecordset*, QlArray<int>&) \
    {                                                                                      \
        TopoGridEnv env;                                                                   \
        BuildTopoGrid(query, env, QlTopoOperators::Type);                                  \
        return false;                                                                      \
    }

QL_TOPO_GRIDS_NOTHING(LineIELines, GridSegments)
QL_TOPO_GRIDS_NOTHING(RegionIBLines, GridSegments)
QL_TOPO_GRIDS_NOTHING(RegionIERegions, GridSegments)
QL_TOPO_GRIDS_NOTHING(LineBILines, GridLineEnds)
QL_TOPO_GRIDS_NOTHING(LineBBLines, GridLineEnds)

#undef QL_TOPO_GRIDS_NOTHING

}  // namespace Qel

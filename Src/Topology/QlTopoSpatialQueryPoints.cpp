// The point workers of the spatial query: point records against a segment or
// point grid, line and region records against a point grid.
#include "QlTopoSpatialQuery.h"
#include "QlTopoSpatialQueryWalk.h"

#include <algorithm>
#include <cmath>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"

namespace Qel {

namespace {

// The walk of the point workers: a record's point besides its parts.
struct PointWalk : TopoQueryWalk::RecordWalk {
    // The current record's point; false for a record that is not a point
    // or one that is not finite.
    bool Point(QlRecordset& rs, QlPoint2D& p)
    {
        // The geometry is looked at only after Fetch has succeeded, so the order of the two tests
        // matters.
        if (!Fetch(rs) || geometry->GetType() != QlGeometry::GeoPoint)
            return false;
        const QlGeoPoint* point = dynamic_cast<const QlGeoPoint*>(geometry);
        if (!point)
            return false;
        // p is already written when the test for finite values fails, so callers may use it only
        // after true.
        p = point->GetPoint();
        return std::isfinite(p.x) && std::isfinite(p.y);
    }
};

}  // namespace

// Each searched point is held against the segments listed in the one cell under it, so the grid
// must list a segment in every cell where a point may match it. For TopoII a point on a part end
// is left out; for the other codes the ends count like the rest of the line. Records without a
// usable point are skipped and do not fail the query.
unsigned char QlTopoSpatialQuery::GetPointIDs(TopoGridEnv& env, QlRecordset* points, QlArray<int>& ids,
                                              QlTopoOperators::QlTopoType code)
{
    if (!points) {
        QL_LOG(LogError, 30042);
        return false;
    }
    ReserveIDs(ids, 8192);
    double tolerance = m_dInterval;
    const int stored = env.points.GetSize();
    PointWalk walk;
    for (points->MoveFirst(); !points->IsEOF(); points->MoveNext()) {
        QlPoint2D p;
        if (!walk.Point(*points, p))
            continue;
        // No list at this place means no segment to match, and the scan of the part ends below is
        // spared as well.
        const QlTopoGrid* cell = ListAt(env, p);
        if (!cell)
            continue;
        const int id = points->GetID();
        bool onEnd = false;
        if (code == QlTopoOperators::TopoII) {
            // The ends of all parts are compared, not only those in the point's cell. This has to
            // come before the segment tests, which would accept an end as a point on its segment.
            for (int i = 0; i < env.partIndexes.GetSize() && !onEnd; ++i) {
                const int k = env.partIndexes[i];
                onEnd = k >= 0 && k < stored && QlTopoGlobalFunctions::EQ(p, env.points[k], tolerance);
            }
        }
        if (onEnd)
            continue;
        for (int i = 0; i < cell->count; ++i) {
            const int k = cell->indexes[i];
            // The entry names a segment by its first point, so point k + 1 must exist as well.
            if (k < 0 || k + 1 >= stored)
                continue;
            QlPoint2D& a = env.points[k];
            QlPoint2D& b = env.points[k + 1];
            if (QlTopoGlobalFunctions::EQ(p, a, tolerance) || QlTopoGlobalFunctions::EQ(p, b, tolerance) ||
                QlRelPointLine::IsOnLineSegment(p, a, b, tolerance)) {
                // A point on a vertex shared by two segments matches both. Leaving the loop at the
                // first match keeps its id from being appended twice.
                AppendID(ids, id);
                break;
            }
        }
    }
    return true;
}

// Here the cell entries are read as single points, not as segments, so this worker belongs with a
// grid of points or of line ends. What counts as a touch depends on which of the two was built.
unsigned char QlTopoSpatialQuery::GetTouchPointIDs(TopoGridEnv& env, QlRecordset* points, QlArray<int>& ids)
{
    if (!points) {
        QL_LOG(LogError, 30042);
        return false;
    }
    ReserveIDs(ids, 8192);
    double tolerance = m_dInterval;
    const int stored = env.points.GetSize();
    PointWalk walk;
    for (points->MoveFirst(); !points->IsEOF(); points->MoveNext()) {
        QlPoint2D p;
        if (!walk.Point(*points, p))
            continue;
        const QlTopoGrid* cell = ListAt(env, p);
        if (!cell)
            continue;
        const int id = points->GetID();
        for (int i = 0; i < cell->count; ++i) {
            const int k = cell->indexes[i];
            // Only point k is read, so the last stored point is a valid entry here, unlike in the
            // segment workers.
            if (k >= 0 && k < stored && QlTopoGlobalFunctions::EQ(p, env.points[k], tolerance)) {
                AppendID(ids, id);
                break;
            }
        }
    }
    return true;
}


// Line or region records are walked against a grid of points. TopoTouch compares only the ends of
// each part, while the other codes look for a grid point on any segment. TopoII also leaves out
// grid points on the ends of the part being walked. Region records are judged by their rings
// alone, so a grid point in the interior is no match.
unsigned char QlTopoSpatialQuery::GetPLineIDs(TopoGridEnv& env, QlRecordset* records, QlArray<int>& ids,
                                              QlTopoOperators::QlTopoType code)
{
    if (!records) {
        QL_LOG(LogError, 30042);
        return false;
    }
    ReserveIDs(ids, records->GetRecordCount());
    double tolerance = m_dInterval;
    const int stored = env.points.GetSize();
    const QlRect2D& box = env.bounds;
    PointWalk walk;
    for (records->MoveFirst(); !records->IsEOF(); records->MoveNext()) {
        if (!walk.Fetch(*records)) {
            QL_LOG(LogInfo, 18002);
            continue;
        }
        // Unlike the line-grid workers, a record whose parts cannot be read is logged and skipped,
        // and the query goes on.
        if (!walk.ReadParts()) {
            QL_LOG(LogInfo, 18004);
            continue;
        }
        if (!walk.Finite())
            continue;
        const int id = records->GetID();
        QlPoint2D* part = const_cast<QlPoint2D*>(walk.points.GetData());
        bool found = false;
        for (int p = 0; p < walk.parts && !found; part += walk.counts[p], ++p) {
            const int n = walk.counts[p];
            // An empty part has no last point, and part[n - 1] would lie before its points.
            if (n <= 0)
                continue;
            QlPoint2D& first = part[0];
            QlPoint2D& last = part[n - 1];
            if (code == QlTopoOperators::TopoTouch) {
                // A part of one point has the same first and last point and can match only here,
                // because the segment loop below never runs for it.
                for (QlPoint2D* end : {&first, &last}) {
                    const QlTopoGrid* cell = ListAt(env, *end);
                    for (int i = 0; cell && i < cell->count && !found; ++i) {
                        const int k = cell->indexes[i];
                        found = k >= 0 && k < stored && QlTopoGlobalFunctions::EQ(env.points[k], *end, tolerance);
                    }
                    if (found)
                        break;
                }
                // For TopoTouch the inner vertices and the segments do not count, so the segment
                // walk is left out.
                continue;
            }
            for (int j = 0; j + 1 < n && !found; ++j) {
                const QlPoint2D& a = part[j];
                const QlPoint2D& b = part[j + 1];
                // A segment wholly beside the grid visits no cell.
                if (std::max(a.x, b.x) < box.left || std::min(a.x, b.x) > box.right ||
                    std::max(a.y, b.y) < box.bottom || std::min(a.y, b.y) > box.top)
                    continue;
                // The clamped ends only choose the cells. With a box from 0 to 10, a segment
                // (-5,-5) to (20,5) gives (0,0) and (10,5), the part of its bounding rectangle
                // that lies in the box. The hit test below still uses a and b, because the line
                // between the clamped ends has another slope.
                const QlPoint2D la(std::clamp(a.x, box.left, box.right), std::clamp(a.y, box.bottom, box.top));
                const QlPoint2D lb(std::clamp(b.x, box.left, box.right), std::clamp(b.y, box.bottom, box.top));
                int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
                if (!CellSpan(env, la, lb, r0, r1, c0, c1))
                    continue;
                found = TopoQueryWalk::VisitSpan(env.grid, env.colCount, r0, r1, c0, c1, [&](int k) {
                    if (k < 0 || k >= stored)
                        return false;
                    QlPoint2D& g = env.points[k];
                    // The exclusion looks at the current part only, so an end of one part that
                    // lies inside another part can still match there.
                    if (code == QlTopoOperators::TopoII && (QlTopoGlobalFunctions::EQ(g, first, tolerance) ||
                                                            QlTopoGlobalFunctions::EQ(g, last, tolerance)))
                        return false;
                    return QlRelPointLine::IsOnLineSegment(g, a, b, tolerance) != 0;
                });
            }
        }
        if (found)
            AppendID(ids, id);
    }
    return true;
}

// A region is reported as soon as one grid point lies in it. The relation code is not used, so
// every predicate that names this worker gets the same test.
unsigned char QlTopoSpatialQuery::GetPRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                                QlTopoOperators::QlTopoType)
{
    if (!regions) {
        QL_LOG(LogError, 30042);
        return false;
    }
    ReserveIDs(ids, regions->GetRecordCount());
    const int stored = env.points.GetSize();
    PointWalk walk;
    for (regions->MoveFirst(); !regions->IsEOF(); regions->MoveNext()) {
        if (!walk.Fetch(*regions)) {
            QL_LOG(LogInfo, 18002);
            continue;
        }
        if (!walk.ReadParts()) {
            QL_LOG(LogInfo, 18004);
            continue;
        }
        if (walk.parts <= 0 || !walk.Finite())
            continue;
        const int id = regions->GetID();
        QlPoint2D* points = const_cast<QlPoint2D*>(walk.points.GetData());
        int* counts = const_cast<int*>(walk.counts.GetData());
        // All rings together: a grid point in a hole is outside.
        const QlRect2D bounds = QlOpPoints::Bounds(points, counts, walk.parts);
        // The span starts as the whole grid. These values are used as they stand when the region's
        // bounds contain the grid, since CellSpan is then not called.
        int32_t r0 = 0, r1 = env.rowCount - 1, c0 = 0, c1 = env.colCount - 1;
        if (!HasCells(env))
            continue;
        if (!bounds.Contains(env.bounds) &&
            !CellSpan(env, QlPoint2D(bounds.left, bounds.top), QlPoint2D(bounds.right, bounds.bottom), r0, r1, c0, c1))
            continue;
        // Any result but 0 counts, so a grid point on the boundary is a match as well as one
        // inside. The first match ends the visit.
        const bool found = TopoQueryWalk::VisitSpan(env.grid, env.colCount, r0, r1, c0, c1, [&](int k) {
            return k >= 0 && k < stored &&
                   QlRelPointRegion::IsWithin(env.points[k], points, counts, walk.parts, bounds, m_dInterval) != 0;
        });
        if (found)
            AppendID(ids, id);
    }
    return true;
}

}  // namespace Qel

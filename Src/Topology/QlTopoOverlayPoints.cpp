// Point overlay: the points of a recordset, each with the values of the
// region that holds it, written into a result recordset.
#include "QlTopoOverlay.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoGridEnv.h"
#include "QlTopoRegionRaster.h"

namespace Qel {

namespace {

// What point overlay keeps of a cached region, made at its first test.
struct PointOverlayRegion {
    bool made = false;
    const QlGeoRegion* region = nullptr;  // null: holds no point
    QlRect2D bounds;
    std::unique_ptr<QlTopoRegionRaster> raster;

    void Make(const QlGeometry* geometry)
    {
        made = true;
        const auto* r = dynamic_cast<const QlGeoRegion*>(geometry);
        // The region's own test holds no point of an invalid region.
        if (!r || !r->IsValid())
            return;
        region = r;
        bounds = r->GetBounds();
        raster.reset(new (std::nothrow) QlTopoRegionRaster);
        if (raster && !raster->Build(r->GetPoints(0), r->GetPolyCounts(), r->GetSubCount(), bounds))
            raster.reset();
    }

    bool Holds(const QlPoint2D& p) const
    {
        if (!region || !bounds.PtInRect(p))
            return false;
        const QlGeoRegion* r = region;
        return raster ? raster->Holds(p, [r](const QlPoint2D& q) { return r->PtInRegion(q, 1) != 0; })
                      : region->PtInRegion(p, 1) != 0;
    }
};

}  // namespace

unsigned char QlTopoOverlay::OverlayPoints(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                           QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                           QlArray<QlString>& resultFields, QlTopoOverlayMode mode)
{
    if (!source || !overlay || !result) {
        QL_LOG(LogError, 11068);
        return false;
    }
    const int m = int(mode) == OverlayIntersect || int(mode) == OverlayErase ? int(mode) : int(OverlayIdentity);
    // Erase writes no overlay values.
    if (!OverlayFieldsKnown(*source, *overlay, *result, sourceFields, overlayFields, resultFields,
                            m == OverlayErase ? 0 : overlayFields.GetSize()))
        return false;

    // An empty overlay has no grid: every point lies outside.
    TopoGridEnv grid;
    if (overlay->GetRecordCount() > 0 && !m_operators.BuildTopoGrid(overlay, grid, QlTopoOperators::GridBounds)) {
        QL_LOG(LogError, 11067);
        return false;
    }
    const int cellCount = grid.grid ? grid.GetCellCount() : 0;
    const int stored = grid.geometries.GetSize();
    std::vector<PointOverlayRegion> tested(size_t(std::max(stored, 0)));

    QlArray<QlArray<QlVariant>> cache;
    QlArray<unsigned char> state;
    const int n = source->GetRecordCount();
    QlProgress progress;
    OverlayProgress(progress, -1, n);
    int c = 0;
    QlGeometry* geometry = nullptr;
    for (source->MoveFirst(); !source->IsEOF(); source->MoveNext()) {
        OverlayProgress(progress, c++, n);
        if (!source->GetGeometry(geometry) || !geometry)
            continue;
        // QlGeoPoint is the one class of that type.
        if (geometry->GetType() != QlGeometry::GeoPoint)
            continue;
        const QlPoint2D p = static_cast<const QlGeoPoint*>(geometry)->GetPoint();
        // The first region of the point's cell that holds it, boundary
        // included.
        const QlGeometry* holder = nullptr;
        int holderIndex = -1;
        const int32_t index = cellCount > 0 ? grid.GetCellIndex(p.x, p.y) : -1;
        if (index >= 0 && index < cellCount) {
            const QlTopoGrid& cell = grid.grid[index];
            for (int32_t i = 0; i < cell.count && !holder; ++i) {
                const int32_t e = cell.indexes[i];
                if (e < 0 || e >= stored)
                    continue;
                PointOverlayRegion& region = tested[size_t(e)];
                if (!region.made)
                    region.Make(grid.geometries[e]);
                if (region.Holds(p)) {
                    holder = region.region;
                    holderIndex = e;
                }
            }
        }
        if ((holder && m == OverlayErase) || (!holder && m == OverlayIntersect))
            continue;
        const QlArray<QlVariant>* values =
            holder ? OverlayRegionValues(*overlay, holderIndex, holder->GetID(), overlayFields, cache, state)
                   : nullptr;
        WriteOverlayRecord(*result, geometry, *source, values, sourceFields, resultFields);
    }
    delete geometry;
    return true;
}

}  // namespace Qel

// Point overlay: the points of a recordset, each with the values of the
// region that holds it, written into a result recordset.
#include "QlTopoOverlay.h"

#include <cmath>

#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoGridEnv.h"

namespace Qel {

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
        const QlGeoPoint* point = dynamic_cast<const QlGeoPoint*>(geometry);
        if (!point)
            continue;
        const QlPoint2D p = point->GetPoint();
        // The first region of the point's cell that holds it, boundary
        // included.
        const QlGeometry* holder = nullptr;
        int holderIndex = -1;
        const int32_t index = cellCount > 0 ? grid.GetCellIndex(p.x, p.y) : -1;
        if (index >= 0 && index < cellCount) {
            const QlTopoGrid& cell = grid.grid[index];
            for (int32_t i = 0; i < cell.count && !holder; ++i) {
                const int32_t e = cell.indexes[i];
                const QlGeoRegion* region =
                    e >= 0 && e < stored ? dynamic_cast<const QlGeoRegion*>(grid.geometries[e]) : nullptr;
                // The bounds first: most regions of a cell are passed by them.
                if (region && region->GetBounds().PtInRect(p) && region->PtInRegion(p, 1)) {
                    holder = region;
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

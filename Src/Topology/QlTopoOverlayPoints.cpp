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

namespace Qel {

namespace {

// A raster over a region's bounds that answers most point tests at once:
// a cell that no ring comes near lies wholly inside or wholly outside the
// region (its centre tells, found at the cell's first use); a cell that a
// ring crosses or touches leaves the point to the region's own test, so a
// point on the boundary counts as inside as that test counts it.
class PointOverlayRaster {
public:
    // False (no raster) for a region without area, finite bounds or rings.
    bool Build(const QlGeoRegion& region)
    {
        const QlRect2D b = region.GetBounds();
        const double width = b.right - b.left, height = b.top - b.bottom;
        const int partCount = region.GetSubCount();
        const QlPoint2D* points = region.GetPoints(0);
        const int* counts = region.GetPolyCounts();
        if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) || !points ||
            !counts || partCount < 1)
            return false;
        // About sixteen cells per vertex, near square, so that few points
        // fall into the cells the rings cross.
        const double target = std::min(std::max(16.0 * region.GetPointCount(), 64.0), double(1 << 20));
        m_cols = std::max(1, std::min(1 << 12, int(std::ceil(std::sqrt(target * width / height)))));
        m_rows = std::max(1, std::min(1 << 12, int(std::ceil(target / m_cols))));
        m_left = b.left;
        m_bottom = b.bottom;
        m_cellWidth = width / m_cols;
        m_cellHeight = height / m_rows;
        try {
            m_state.assign(size_t(m_cols) * size_t(m_rows), Unknown);
        } catch (const std::bad_alloc&) {
            return false;  // the region's own test answers alone
        }
        const QlPoint2D* ring = points;
        for (int r = 0; r < partCount; ++r) {
            const int n = counts[r] > 0 ? counts[r] : 0;
            for (int i = 0; i < n; ++i)
                if (!MarkEdge(ring[i], ring[i + 1 < n ? i + 1 : 0]))
                    return false;
            ring += n;
        }
        return true;
    }

    // Whether the region holds p (inside or on its boundary); p lies in the
    // region's bounds.
    bool Holds(const QlGeoRegion& region, const QlPoint2D& p)
    {
        const int col = Clamp((p.x - m_left) / m_cellWidth, m_cols);
        const int row = Clamp((p.y - m_bottom) / m_cellHeight, m_rows);
        unsigned char* cells = m_state.data() + size_t(row) * size_t(m_cols);
        const unsigned char state = cells[col] == Unknown ? Settle(region, cells, row, col) : cells[col];
        if (state == Crossed)
            return region.PtInRegion(p, 1) != 0;
        return state == Inside;
    }

private:
    enum : unsigned char { Unknown = 0, Inside = 1, Outside = 2, Crossed = 3 };

    // Neighbouring cells that no ring comes near lie on the same side: the
    // run of them about col in its row takes the side of a settled cell
    // above or below it, or else of its centre.
    unsigned char Settle(const QlGeoRegion& region, unsigned char* cells, int row, int col)
    {
        int first = col, last = col;
        while (first > 0 && cells[first - 1] == Unknown)
            --first;
        while (last + 1 < m_cols && cells[last + 1] == Unknown)
            ++last;
        unsigned char state = Unknown;
        for (const int next : {row - 1, row + 1}) {
            if (next < 0 || next >= m_rows)
                continue;
            const unsigned char* beside = m_state.data() + size_t(next) * size_t(m_cols);
            for (int c = first; c <= last && state == Unknown; ++c)
                if (beside[c] == Inside || beside[c] == Outside)
                    state = beside[c];
        }
        if (state == Unknown) {
            const QlPoint2D centre(m_left + (col + 0.5) * m_cellWidth, m_bottom + (row + 0.5) * m_cellHeight);
            state = region.PtInRegion(centre, 1) ? Inside : Outside;
        }
        std::fill(cells + first, cells + last + 1, state);
        return state;
    }

    static int Clamp(double at, int count)
    {
        if (!(at >= 0))
            return 0;
        return at >= count ? count - 1 : int(at);
    }

    // Marks the cells the edge comes near, row by row; false for a
    // coordinate that is not finite.
    bool MarkEdge(const QlPoint2D& a, const QlPoint2D& b)
    {
        if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
            return false;
        // A margin of a thousandth of a cell, and at least the point test's
        // tolerance, keeps rounding on the safe side.
        const double near = 1e-9 * (1 + std::max(std::max(std::fabs(a.x), std::fabs(a.y)),
                                                 std::max(std::fabs(b.x), std::fabs(b.y))));
        const double mx = std::max(1e-3 * m_cellWidth, near), my = std::max(1e-3 * m_cellHeight, near);
        const double y0 = std::min(a.y, b.y) - my, y1 = std::max(a.y, b.y) + my;
        const int firstRow = Clamp((y0 - m_bottom) / m_cellHeight, m_rows);
        const int lastRow = Clamp((y1 - m_bottom) / m_cellHeight, m_rows);
        const double dy = b.y - a.y;
        for (int row = firstRow; row <= lastRow; ++row) {
            // The edge's x range within the row's band (grown by the margin).
            const double bandLow = std::max(y0, m_bottom + row * m_cellHeight - my);
            const double bandHigh = std::min(y1, m_bottom + (row + 1) * m_cellHeight + my);
            double xLow = std::min(a.x, b.x), xHigh = std::max(a.x, b.x);
            if (dy != 0) {
                const double t0 = std::min(std::max((bandLow - a.y) / dy, 0.0), 1.0);
                const double t1 = std::min(std::max((bandHigh - a.y) / dy, 0.0), 1.0);
                const double x0 = a.x + t0 * (b.x - a.x), x1 = a.x + t1 * (b.x - a.x);
                xLow = std::max(xLow, std::min(x0, x1));
                xHigh = std::min(xHigh, std::max(x0, x1));
            }
            const int firstCol = Clamp((xLow - mx - m_left) / m_cellWidth, m_cols);
            const int lastCol = Clamp((xHigh + mx - m_left) / m_cellWidth, m_cols);
            unsigned char* cells = m_state.data() + size_t(row) * size_t(m_cols);
            for (int col = firstCol; col <= lastCol; ++col)
                cells[col] = Crossed;
        }
        return true;
    }

    double m_left = 0, m_bottom = 0, m_cellWidth = 1, m_cellHeight = 1;
    int m_cols = 0, m_rows = 0;
    std::vector<unsigned char> m_state;
};

// What point overlay keeps of a cached region, made at its first test.
struct PointOverlayRegion {
    bool made = false;
    const QlGeoRegion* region = nullptr;  // null: holds no point
    QlRect2D bounds;
    std::unique_ptr<PointOverlayRaster> raster;

    void Make(const QlGeometry* geometry)
    {
        made = true;
        const auto* r = dynamic_cast<const QlGeoRegion*>(geometry);
        // The region's own test holds no point of an invalid region.
        if (!r || !r->IsValid())
            return;
        region = r;
        bounds = r->GetBounds();
        raster.reset(new (std::nothrow) PointOverlayRaster);
        if (raster && !raster->Build(*r))
            raster.reset();
    }

    bool Holds(const QlPoint2D& p) const
    {
        if (!region || !bounds.PtInRect(p))
            return false;
        return raster ? raster->Holds(*region, p) : region->PtInRegion(p, 1) != 0;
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

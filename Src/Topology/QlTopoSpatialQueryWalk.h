// Pieces the workers of the spatial query share: the parts of a geometry,
// the geometry of a walk, the cells of a span, the box test of two segments
// and the probe point beside a contact. Internal to the topology library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlPoint2D.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGridEnv.h"

namespace Qel {
namespace TopoQueryWalk {

// The parts of one geometry, borrowed from it where it lends them.
struct SpatialParts {
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;

    void Drop()
    {
        points.Release();
        counts.Release();
        parts = 0;
    }
    // False when the geometry gives none or gives a negative count.
    bool Read(const QlGeometry& geometry)
    {
        Drop();
        if (!geometry.GetSpatialData(points, counts, parts, 0) || parts < 0 ||
            (parts > 0 && (!points.GetData() || !counts.GetData())))
            return false;
        for (int i = 0; i < parts; ++i)
            if (counts[i] < 0)
                return false;
        return true;
    }
    bool Finite() const
    {
        int64_t n = 0;
        for (int i = 0; i < parts; ++i)
            n += counts[i];
        const QlPoint2D* p = points.GetData();
        for (int64_t i = 0; i < n; ++i)
            if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y))
                return false;
        return true;
    }
    QlPoint2D* Points() const { return const_cast<QlPoint2D*>(points.GetData()); }
    int* Counts() const { return const_cast<int*>(counts.GetData()); }
};

// The one geometry object a walk fills record by record.
struct RecordWalk : SpatialParts {
    QlGeometry* geometry = nullptr;

    ~RecordWalk()
    {
        Drop();
        delete geometry;
    }
    // False for a record without a geometry.
    bool Fetch(QlRecordset& rs)
    {
        Drop();
        return rs.GetGeometry(geometry) && geometry;
    }
    bool ReadParts() { return Read(*geometry); }
};

// The addressing rule of a grid's cells, read once from the grid: the row
// and column of a point saturated to -1 ... count, and the rectangle of
// cells between two points cut to the grid.
struct CellMap {
    bool cells = false;
    int32_t rows = 0, cols = 0;
    double top = 0, left = 0, size = 0;

    CellMap() = default;
    explicit CellMap(const TopoGridEnv& env)
        : cells(env.grid && env.GetCellCount() > 0 && env.cellSize > 0 && std::isfinite(env.cellSize) &&
                std::isfinite(env.bounds.left) && std::isfinite(env.bounds.top)),
          rows(env.rowCount), cols(env.colCount), top(env.bounds.top), left(env.bounds.left), size(env.cellSize)
    {
    }
    // floor(v) saturated to -1 ... count.
    static int32_t Saturated(double v, int32_t count)
    {
        const double f = std::floor(v);
        if (!(f >= 0))
            return -1;
        return f >= count ? count : static_cast<int32_t>(f);
    }
    // False for a point that is not finite or a grid without cells.
    bool Of(const QlPoint2D& p, int32_t& row, int32_t& col) const
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !cells)
            return false;
        row = Saturated((p.y - top) / -size, rows);
        col = Saturated((p.x - left) / size, cols);
        return true;
    }
    // The cell of p inside the grid; false outside it.
    bool Inside(const QlPoint2D& p, int32_t& row, int32_t& col) const
    {
        return Of(p, row, col) && row >= 0 && row < rows && col >= 0 && col < cols;
    }
    // False when the rectangle lies wholly outside the grid's rows or columns.
    bool Span(const QlPoint2D& a, const QlPoint2D& b, int32_t& firstRow, int32_t& lastRow, int32_t& firstCol,
              int32_t& lastCol) const
    {
        int32_t ra = 0, ca = 0, rb = 0, cb = 0;
        if (!Of(a, ra, ca) || !Of(b, rb, cb))
            return false;
        firstRow = std::min(ra, rb);
        lastRow = std::max(ra, rb);
        firstCol = std::min(ca, cb);
        lastCol = std::max(ca, cb);
        if (lastRow < 0 || firstRow >= rows || lastCol < 0 || firstCol >= cols)
            return false;
        firstRow = std::max(firstRow, 0);
        lastRow = std::min(lastRow, rows - 1);
        firstCol = std::max(firstCol, 0);
        lastCol = std::min(lastCol, cols - 1);
        return true;
    }
};

// The cell lists of a rectangle of cells, row by row, each row left to
// right, until visit answers true; true when it did.
template <class Visit>
bool VisitSpan(const QlTopoGrid* cells, int32_t colCount, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
               Visit&& visit)
{
    for (int32_t row = r0; row <= r1; ++row) {
        const QlTopoGrid* cell = cells + static_cast<int64_t>(colCount) * row + c0;
        for (int32_t col = c0; col <= c1; ++col, ++cell)
            for (int i = 0; i < cell->count; ++i)
                if (visit(cell->indexes[i]))
                    return true;
    }
    return false;
}

// Whether the boxes of segments a-b and c-d lie farther apart than the
// tolerance can bridge: then they have no common point.
inline bool Apart(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c, const QlPoint2D& d, double tolerance)
{
    const double t = 2 * tolerance;
    return std::max(a.x, b.x) < std::min(c.x, d.x) - t || std::max(c.x, d.x) < std::min(a.x, b.x) - t ||
           std::max(a.y, b.y) < std::min(c.y, d.y) - t || std::max(c.y, d.y) < std::min(a.y, b.y) - t;
}

// The point at the interval's distance from `from` towards `towards`, the
// side of a contact that the region tests read. The region tests take a
// point within about 2e-10 (relative) of a ring as on it, so the distance is
// at least 1e-7 relative to the coordinates; it never passes the middle of
// the segment.
inline QlPoint2D Probe(const QlPoint2D& from, const QlPoint2D& towards, double interval)
{
    const double length = std::hypot(towards.x - from.x, towards.y - from.y);
    double d = std::max(interval, 1e-7 * (1 + std::fabs(from.x) + std::fabs(from.y)));
    if (d > length / 2)
        d = length / 2;
    return QlOpLines::FindPoint(from, towards, d);
}

}  // namespace TopoQueryWalk
}  // namespace Qel

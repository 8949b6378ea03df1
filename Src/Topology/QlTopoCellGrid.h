// The g x g cells the builder's searches lay over the inflated bounds of a
// dataset, row 0 at the top. A point outside the bounds goes to the nearest
// border cell and a coordinate that is not a number to row or column 0, so
// that every index formed lies in the grid and the cell of a point is
// monotone in each coordinate. Beside it, what the intersection searches
// share: their near-square segment grid and its clipped cell walk, the test
// for a readable line, the lines' bounds and the order of a line's cut points.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoGridEnv.h"

namespace Qel {

struct QlTopoCellGrid {
    QlTopoCellGrid(const QlRect2D& bounds, int size)
        : left(bounds.left), top(bounds.top), w((bounds.right - bounds.left) / size),
          h((bounds.bottom - bounds.top) / size), g(size)
    {
    }
    int Clamp(double v) const
    {
        if (!(v >= 0))  // negative, or NaN (no extent)
            return 0;
        return v >= g ? g - 1 : int(v);
    }
    int Column(double x) const { return Clamp((x - left) / w); }
    int Row(double y) const { return Clamp((y - top) / h); }
    size_t Cell(double x, double y) const { return size_t(Row(y)) * size_t(g) + size_t(Column(x)); }
    size_t Cell(const QlPoint2D& p) const { return Cell(p.x, p.y); }
    int Size() const { return g; }
    // The rows and columns of the box p +- d, each ordered and clamped.
    void Window(const QlPoint2D& p, double d, int& r0, int& r1, int& c0, int& c1) const
    {
        const int ra = Row(p.y - d), rb = Row(p.y + d), ca = Column(p.x - d), cb = Column(p.x + d);
        r0 = std::min(ra, rb), r1 = std::max(ra, rb), c0 = std::min(ca, cb), c1 = std::max(ca, cb);
    }

    double left, top, w, h;
    int g;
};

inline bool QlTopoFinite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The dataset's node-snap tolerance, by which the searches widen their
// bounds; a tolerance within 1e-10 of 0 counts as unset and resets the
// dataset's tolerances to their defaults first (a visible change of the
// dataset). 0 when it is not finite.
inline double QlTopoNodeSnap(QlDatasetVector& dataset)
{
    double tolerance = dataset.GetToleranceNodeSnap();
    if (tolerance > -1e-10 && tolerance < 1e-10) {
        dataset.SetToleranceToDefault();
        tolerance = dataset.GetToleranceNodeSnap();
    }
    return std::isfinite(tolerance) ? tolerance : 0;
}

// The search grid of the intersection operations over a rectangle: cols x
// rows cells of about the same width and height, rows down from the top.
struct QlTopoSegmentGrid {
    double left = 0, top = 0, cw = 1, ch = 1;
    int cols = 1, rows = 1;

    // About `cells` cells over the rectangle, as near square as the cell
    // count allows (a long thin extent gets long thin rows, not g x g cells
    // that each cut across it).
    void Lay(double l, double t, double r, double b, double cells)
    {
        left = l;
        top = t;
        const double w = r - l, h = t - b;
        cells = std::max(1.0, std::min(cells, 16.0e6));
        double c = 1;
        if (w > 0 && h > 0)
            c = std::round(std::sqrt(cells * w / h));
        else if (w > 0)
            c = cells;
        cols = int(std::max(1.0, std::min(c, cells)));
        rows = int(std::max(1.0, std::ceil(cells / cols)));
        cw = w > 0 ? w / cols : 1;
        ch = h > 0 ? h / rows : 1;
    }
    int Col(double x) const
    {
        const double c = std::floor((x - left) / cw);
        return c < 0 ? 0 : c >= cols ? cols - 1 : int(c);
    }
    int Row(double y) const
    {
        const double r = std::floor((top - y) / ch);
        return r < 0 ? 0 : r >= rows ? rows - 1 : int(r);
    }
    // The closed box of a cell; the border cells reach out without end, so
    // that a point just outside the rectangle still has a cell.
    void Box(int cell, double& x0, double& y0, double& x1, double& y1) const
    {
        const int r = cell / cols, c = cell % cols;
        x0 = c == 0 ? -HUGE_VAL : left + c * cw;
        x1 = c == cols - 1 ? HUGE_VAL : left + (c + 1) * cw;
        y1 = r == 0 ? HUGE_VAL : top - r * ch;
        y0 = r == rows - 1 ? -HUGE_VAL : top - (r + 1) * ch;
    }
};

// The parameter range of a + t (b - a), t in [t0, t1], within lo <= p <= hi
// on one axis; false when empty.
inline bool QlTopoClipAxis(double p, double d, double lo, double hi, double& t0, double& t1)
{
    if (d == 0)
        return p >= lo && p <= hi;
    double ta = (lo - p) / d, tb = (hi - p) / d;
    if (ta > tb)
        std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    return t0 <= t1;
}

// Calls add(cell) for every cell that segment a-b passes through, the cells
// taken a hair larger so that a point on a cell edge finds both segments of
// a crossing in each cell it touches. Nothing for a segment outside the
// rectangle left, top, right, bottom of the grid.
template <typename Add>
void QlTopoForEachCellOf(const QlTopoSegmentGrid& grid, double right, double bottom, const QlPoint2D& a,
                         const QlPoint2D& b, Add add)
{
    const double e = (grid.cw + grid.ch) * 1e-9;
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t0 = 0, t1 = 1;
    if (!QlTopoClipAxis(a.x, dx, grid.left - e, right + e, t0, t1) ||
        !QlTopoClipAxis(a.y, dy, bottom - e, grid.top + e, t0, t1))
        return;
    const double ya = a.y + t0 * dy, yb = a.y + t1 * dy;
    const int r0 = grid.Row(std::max(ya, yb) + e), r1 = grid.Row(std::min(ya, yb) - e);
    for (int r = r0; r <= r1; ++r) {
        double s0 = t0, s1 = t1;
        const double bandTop = grid.top - r * grid.ch + e, bandBottom = grid.top - (r + 1) * grid.ch - e;
        if (!QlTopoClipAxis(a.y, dy, r == grid.rows - 1 ? -HUGE_VAL : bandBottom, r == 0 ? HUGE_VAL : bandTop, s0,
                            s1))
            continue;
        const double xa = a.x + s0 * dx, xb = a.x + s1 * dx;
        const int c0 = grid.Col(std::min(xa, xb) - e), c1 = grid.Col(std::max(xa, xb) + e);
        for (int c = c0; c <= c1; ++c)
            add(r * grid.cols + c);
    }
}

// A geometry that is a line with at least one point, all points finite.
inline const QlGeoLine* QlTopoReadableLine(const QlGeometry* geometry)
{
    if (!geometry || geometry->GetType() != QlGeometry::GeoLine)
        return nullptr;
    const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
    const int count = line->GetPointCount();
    const QlPoint2D* points = line->GetPoints(0);
    if (count < 1 || !points || line->GetSubCount() < 1 || !line->GetPolyCounts())
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (!QlTopoFinite(points[i]))
            return nullptr;
    return line;
}

// The dataset's stored bounds, grown to the bounds of its lines (when
// given) where they miss some, normalized.
inline QlRect2D QlTopoLineBounds(QlDatasetVector& dataset, const QlRect2D* computed)
{
    auto finite = [](const QlRect2D& r) {
        return std::isfinite(r.left) && std::isfinite(r.right) && std::isfinite(r.top) && std::isfinite(r.bottom);
    };
    QlRect2D bounds = dataset.GetBounds();
    bounds.Normalize();
    if (computed) {
        QlRect2D lines = *computed;
        lines.Normalize();
        if (!finite(bounds) || (bounds.Width() <= 0 && bounds.Height() <= 0))
            bounds = lines;
        else if (finite(lines)) {
            bounds.left = std::min(bounds.left, lines.left);
            bounds.right = std::max(bounds.right, lines.right);
            bounds.top = std::max(bounds.top, lines.top);
            bounds.bottom = std::min(bounds.bottom, lines.bottom);
        }
    }
    return bounds;
}

// The same with the bounds the recordset (n records) computes.
inline QlRect2D QlTopoLineBounds(QlDatasetVector& dataset, QlRecordset& recordset, int n)
{
    QlRect2D computed;
    double minZ = 0, maxZ = 0;
    const bool have = n > 0 && recordset.ComputeBounds(computed, minZ, maxZ);
    return QlTopoLineBounds(dataset, have ? &computed : nullptr);
}

// The cut points recorded for a line of m vertices v (entries of nodes
// into points), as (0-based segment j of v[j]-v[j+1], point) by segment and
// each segment's along it; entries naming no segment or point are left out.
// keys is scratch.
inline void QlTopoSortCuts(const QlPoint2D* v, int m, QlTopoGridUnitNodesEx& nodes, const QlPoint2D* points,
                           int pointCount, std::vector<std::pair<int32_t, QlPoint2D>>& sorted,
                           std::vector<std::pair<double, int32_t>>& keys)
{
    sorted.clear();
    keys.clear();
    const int entries = nodes.segmentNumbers.GetSize();
    for (int e = 0; e < entries; ++e) {
        const int j = nodes.segmentNumbers[e] - 1;
        const int p = nodes.pointIndexes[e];
        if (j < 0 || j >= m - 1 || p < 0 || p >= pointCount)
            continue;
        const QlPoint2D& a = v[j];
        const QlPoint2D& b = v[j + 1];
        const QlPoint2D& q = points[p];
        double key;
        if (std::fabs(a.x - b.x) < 1e-10)
            key = a.y < b.y ? q.y : -q.y;
        else
            key = b.x > a.x ? q.x : -q.x;
        keys.emplace_back(key, e);
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& l, const auto& r) {
        const int32_t jl = nodes.segmentNumbers[l.second], jr = nodes.segmentNumbers[r.second];
        return jl != jr ? jl < jr : l.first < r.first;
    });
    for (const auto& key : keys)
        sorted.emplace_back(nodes.segmentNumbers[key.second] - 1, points[nodes.pointIndexes[key.second]]);
}

}  // namespace Qel

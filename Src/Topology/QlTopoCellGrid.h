// The g x g cells the builder's searches lay over the inflated bounds of a
// dataset, row 0 at the top. A point outside the bounds goes to the nearest
// border cell and a coordinate that is not a number to row or column 0, so
// that every index formed lies in the grid and the cell of a point is
// monotone in each coordinate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Engine/QlDatasetVector.h"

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

}  // namespace Qel

// A raster over a region's bounds that answers most point-in-region tests at
// once: a cell that no ring comes near lies wholly inside or wholly outside
// the region (its centre tells, found at the cell's first use); a cell that a
// ring crosses or touches leaves the point to the region's own test, so a
// point on the boundary (or within the test's tolerance of it) counts as that
// test counts it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"

namespace Qel {

class QlTopoRegionRaster {
public:
    // False (no raster) for a region without area, finite bounds or rings.
    // tolerance: the distance from a ring within which the region's own test
    // may answer otherwise than by the side the point lies on.
    bool Build(const QlPoint2D* points, const int* counts, int partCount, const QlRect2D& bounds,
               double tolerance = 0)
    {
        const double width = bounds.right - bounds.left, height = bounds.top - bounds.bottom;
        if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) || !points ||
            !counts || partCount < 1 || !(tolerance >= 0) || !std::isfinite(tolerance))
            return false;
        double pointCount = 0;
        for (int r = 0; r < partCount; ++r)
            pointCount += counts[r] > 0 ? counts[r] : 0;
        // About sixteen cells per vertex, near square, so that few points
        // fall into the cells the rings cross.
        const double target = std::min(std::max(16.0 * pointCount, 64.0), double(1 << 20));
        m_cols = std::max(1, std::min(1 << 12, int(std::ceil(std::sqrt(target * width / height)))));
        m_rows = std::max(1, std::min(1 << 12, int(std::ceil(target / m_cols))));
        m_left = bounds.left;
        m_bottom = bounds.bottom;
        m_cellWidth = width / m_cols;
        m_cellHeight = height / m_rows;
        m_tolerance = tolerance;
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

    // Whether the region holds p as test(point) answers it; p lies in the
    // bounds the raster was built over.
    template <class Test>
    bool Holds(const QlPoint2D& p, const Test& test)
    {
        const int col = Clamp((p.x - m_left) / m_cellWidth, m_cols);
        const int row = Clamp((p.y - m_bottom) / m_cellHeight, m_rows);
        unsigned char* cells = m_state.data() + size_t(row) * size_t(m_cols);
        const unsigned char state = cells[col] == Unknown ? Settle(test, cells, row, col) : cells[col];
        if (state == Crossed)
            return test(p);
        return state == Inside;
    }

private:
    enum : unsigned char { Unknown = 0, Inside = 1, Outside = 2, Crossed = 3 };

    // Neighbouring cells that no ring comes near lie on the same side: the
    // run of them about col in its row takes the side of a settled cell
    // above or below it, or else of its centre.
    template <class Test>
    unsigned char Settle(const Test& test, unsigned char* cells, int row, int col)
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
            state = test(centre) ? Inside : Outside;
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
        // rounding and twice its tolerance, keeps rounding on the safe side.
        const double near = std::max(1e-9 * (1 + std::max(std::max(std::fabs(a.x), std::fabs(a.y)),
                                                          std::max(std::fabs(b.x), std::fabs(b.y)))),
                                     2 * m_tolerance);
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

    double m_left = 0, m_bottom = 0, m_cellWidth = 1, m_cellHeight = 1, m_tolerance = 0;
    int m_cols = 0, m_rows = 0;
    std::vector<unsigned char> m_state;
};

}  // namespace Qel

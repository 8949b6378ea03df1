// What the rule checker's dataset-level checks share: their uniform grid,
// the holders of a recordset and of the geometry read from it, and what the
// region checks gather for the overloads that hand it out (the outer ring
// of the free boundary segments, the free segments registered by the gap
// check); the specified forms gather the same and drop it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoRecords.h"

namespace Qel {

// n x n cells over an extent, n = floor(sqrt(k * count)) + 1 (at most
// kMaxSide), rows down from the top. A point lies in row
// floor((y - top) / cell height) and column floor((x - left) / cell width)
// of the extent; a point outside 0 ... n - 1 on either, or not finite, lies
// in no cell.
class QlTopoDatasetGrid {
public:
    static constexpr int kMaxSide = 2048;

    QlTopoDatasetGrid(const QlRect2D& extent, int count, double k) : QlTopoDatasetGrid(extent, SideFor(count, k)) {}
    QlTopoDatasetGrid(const QlRect2D& extent, int side)
        : m_left(extent.left), m_top(extent.top), m_w((extent.right - extent.left) / side),
          m_h((extent.bottom - extent.top) / side), m_side(side)
    {
    }
    static int SideFor(double count, double k)
    {
        const double side = std::floor(std::sqrt(k * std::max(count, 0.0))) + 1;
        return side < kMaxSide ? int(side) : kMaxSide;
    }
    int Side() const { return m_side; }
    int CellCount() const { return m_side * m_side; }
    double Left() const { return m_left; }
    double Top() const { return m_top; }
    double CellWidth() const { return m_w; }
    double CellHeight() const { return m_h; }
    // The unbounded row and column (NaN when not finite).
    double Row(double y) const { return std::floor((y - m_top) / m_h); }
    double Column(double x) const { return std::floor((x - m_left) / m_w); }
    bool Inside(double v) const { return v >= 0 && v < m_side; }
    int Limit(double v) const { return !(v >= 0) ? 0 : v >= m_side ? m_side - 1 : int(v); }
    bool Cell(const QlPoint2D& p, int& cell) const
    {
        const double r = Row(p.y), c = Column(p.x);
        if (!Inside(r) || !Inside(c))
            return false;
        cell = int(r) * m_side + int(c);
        return true;
    }
    // The rows and columns of the cells under a rectangle, limited to the
    // grid; false when it lies wholly outside (or is not finite).
    bool Window(const QlRect2D& bounds, int& r0, int& r1, int& c0, int& c1) const
    {
        const double top = Row(bounds.top), bottom = Row(bounds.bottom);
        const double left = Column(bounds.left), right = Column(bounds.right);
        const double rowLow = std::min(top, bottom), rowHigh = std::max(top, bottom);
        const double colLow = std::min(left, right), colHigh = std::max(left, right);
        if (!(rowLow < m_side && rowHigh >= 0 && colLow < m_side && colHigh >= 0))
            return false;
        r0 = Limit(rowLow), r1 = Limit(rowHigh), c0 = Limit(colLow), c1 = Limit(colHigh);
        return true;
    }

private:
    double m_left, m_top, m_w, m_h;
    int m_side;
};

inline void QlTopoOpenDataset(QlDatasetVector& dataset)
{
    if (!dataset.IsOpen())
        dataset.Open();
}

// A recordset of a dataset, released through it on every way out.
class QlTopoRecordsHolder {
public:
    QlTopoRecordsHolder(QlDatasetVector& dataset, const QlQueryDef& query) : m_dataset(dataset), m_rs(dataset.Query(query))
    {
    }
    QlTopoRecordsHolder(const QlTopoRecordsHolder&) = delete;
    QlTopoRecordsHolder& operator=(const QlTopoRecordsHolder&) = delete;
    ~QlTopoRecordsHolder() { Release(); }
    void Release()
    {
        if (m_rs)
            m_dataset.ReleaseRecordset(m_rs);
        m_rs = nullptr;
    }
    QlRecordset* get() const { return m_rs; }
    QlRecordset* operator->() const { return m_rs; }
    QlRecordset& operator*() const { return *m_rs; }

private:
    QlDatasetVector& m_dataset;
    QlRecordset* m_rs;
};

// The geometry object one walk reads its records into, deleted at the end.
class QlTopoGeometryHolder {
public:
    QlTopoGeometryHolder() = default;
    QlTopoGeometryHolder(const QlTopoGeometryHolder&) = delete;
    QlTopoGeometryHolder& operator=(const QlTopoGeometryHolder&) = delete;
    ~QlTopoGeometryHolder() { delete m_geometry; }
    // The geometry of the current record, or null when it has none or
    // cannot be read.
    const QlGeometry* Read(QlRecordset& rs)
    {
        if (!rs.GetGeometry(m_geometry) || !m_geometry)
            return nullptr;
        return m_geometry;
    }

private:
    QlGeometry* m_geometry = nullptr;
};

// The outer ring traced from the topmost free point: the point of every
// dart taken, in trace order (points[0] is the start), and the ordinal of
// the region each step runs along. closed: the trace came back to the start.
struct QlTopoOuterRing {
    std::vector<QlPoint2D> points;
    std::vector<int32_t> regions;
    bool closed = false;
};

// The free segments gathered by the gap check: the chain points (chains of
// consecutive free segments share their common points), the grid side g
// and the records of each of the g x g cells ({ordinal, number of the
// segment's second point in the boundary chain, index of its first point
// in chain}), and the number of boundary points of each region read.
struct QlTopoGapSegments {
    std::vector<QlPoint2D> chain;
    int g = 0;
    std::vector<std::vector<TGridSegment>> cells;
    std::vector<int32_t> pointCounts;
};

}  // namespace Qel

// Pieces the spatial-index kinds of the ODBC vector dataset share: the
// query geometry's test of a rectangle, the hold of the connection's lock
// over several statements and the read of a whole binary column.
#pragma once

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlString.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCPlatform.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Qel {
namespace ODBCIndexTools {

inline bool IsPointType(int type) { return type == 0 || type == 1 || type == 101 || type == 137; }

inline std::string Name(const QlString& s) { return s.Cstr(); }

// Reads a binary column of the current row whole; false for NULL.
inline bool ReadBinary(QlODBCCursor& cursor, unsigned short column, std::vector<unsigned char>& out, size_t hint)
{
    out.resize(std::max<size_t>(hint, 256));
    size_t length = 0;
    if (cursor.GetLongBinary(column, out, length, size_t(1) << 31) != 0)
        return false;
    out.resize(length);
    return true;
}

// The query geometry and the cell test of its dimension.
class CellTester {
public:
    explicit CellTester(QlGeometry* g) : m_geometry(g), m_dimension(g->GetDimension())
    {
        m_bounds = g->GetBounds();
        if (m_dimension != 2) {
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            if (g->GetSpatialData(points, counts, parts, 0) && points.GetData() && parts > 0) {
                int total = 0;
                for (int i = 0; i < parts; ++i) {
                    m_counts.push_back(counts.GetData() ? counts.GetData()[i] : 1);
                    total += m_counts.back();
                }
                m_points.assign(points.GetData(), points.GetData() + total);
            }
        }
    }
    bool IsValid() const
    {
        for (const QlPoint2D& p : m_points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
        if (m_dimension != 2 && m_points.empty())
            return false;
        return std::isfinite(m_bounds.left) && std::isfinite(m_bounds.right) && std::isfinite(m_bounds.top) &&
               std::isfinite(m_bounds.bottom) && m_bounds.left <= m_bounds.right && m_bounds.bottom <= m_bounds.top &&
               m_dimension >= 0 && m_dimension <= 2;
    }
    const QlRect2D& Bounds() const { return m_bounds; }

    // 3 certain, 1 candidate, 0 none.
    int Test(const QlRect2D& rect) const
    {
        if (rect.left > m_bounds.right || rect.right < m_bounds.left || rect.bottom > m_bounds.top ||
            rect.top < m_bounds.bottom)
            return 0;
        if (m_dimension == 2) {
            // A rectangle without area is never covered; whether it meets
            // the region the exact test decides.
            if (!(rect.right > rect.left) || !(rect.top > rect.bottom))
                return 1;
            QlRect2D r = rect;
            QlGeoRegion clip;
            const int outcome = QlGeoOperator::IsIntersectRegionWithRect(m_geometry, r, clip, 1e-10);
            return outcome == 3 ? 3 : outcome == 0 ? 0 : 1;
        }
        if (m_dimension == 0) {
            for (const QlPoint2D& p : m_points)
                if (p.x >= rect.left && p.x <= rect.right && p.y >= rect.bottom && p.y <= rect.top)
                    return 1;
            return 0;
        }
        if (rect.Contains(m_bounds))
            return 1;
        const QlPoint2D ring[5] = {{rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom},
                                   {rect.left, rect.bottom}, {rect.left, rect.top}};
        const int ringCount = 5;
        QlArray<QlPoint2D> crossings;
        if (!m_points.empty() && QlOpLines::IntersetPolyPolylines(m_points.data(), m_counts.data(),
                                                                  static_cast<int>(m_counts.size()), ring,
                                                                  &ringCount, 1, crossings) &&
            crossings.GetSize() > 0)
            return 1;
        // A part inside the rectangle crosses nothing.
        for (const QlPoint2D& p : m_points)
            if (p.x >= rect.left && p.x <= rect.right && p.y >= rect.bottom && p.y <= rect.top)
                return 1;
        return 0;
    }

private:
    QlGeometry* m_geometry;
    int m_dimension;
    QlRect2D m_bounds;
    std::vector<QlPoint2D> m_points;
    std::vector<int> m_counts;
};

// Holds the connection's lock while it lives: the statements of one query
// run without another's between them.
class ConnectionHold {
public:
    explicit ConnectionHold(QlODBCConnection* c) : m_cursor(c) { m_held = c && m_cursor.Open(SQL_CURSOR_FORWARD_ONLY); }
    bool Held() const { return m_held; }

private:
    QlODBCCursor m_cursor;
    bool m_held = false;
};


// The VnID rows of statements read in blocks; bound on the statement once
// (the bindings outlive the closing of a result).
class IDBlock {
public:
    explicit IDBlock(int rows)
        : m_rows(std::max(1, rows)), m_buffer(static_cast<size_t>(m_rows)), m_indicators(m_buffer.size()),
          m_status(m_buffer.size())
    {
    }
    void Run(QlODBCCursor& cursor, QlArray<int>& ids)
    {
        if (!m_bound) {
            cursor.InitRowset(static_cast<unsigned short>(m_rows), &m_fetched, m_status.data());
            cursor.DefineByPos(1, m_buffer.data(), 4, m_indicators.data(), 4);
            m_bound = true;
        }
        cursor.Execute();
        m_fetched = 0;
        while (cursor.Fetch() != SQL_NO_DATA && m_fetched > 0) {
            for (QlSqlULen i = 0; i < m_fetched; ++i)
                if (m_indicators[i] != SQL_NULL_DATA)
                    ids.Add(m_buffer[i]);
            m_fetched = 0;
        }
    }

private:
    int m_rows;
    std::vector<int32_t> m_buffer;
    std::vector<QlSqlLen> m_indicators;
    std::vector<unsigned short> m_status;
    QlSqlULen m_fetched = 0;
    bool m_bound = false;
};

// Runs the prepared statement, whose first column is an identifier, and
// appends every row's, in rowsets of the once-fetch count (1 to 1024).
// Throws the cursor's diagnostics.
inline void FetchIds(QlODBCCursor& cursor, int onceFetch, QlArray<int>& out)
{
    IDBlock(std::clamp(onceFetch, 1, 1024)).Run(cursor, out);
}

}  // namespace ODBCIndexTools
}  // namespace Qel

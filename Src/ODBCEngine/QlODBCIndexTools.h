// Pieces the spatial-index kinds of the ODBC vector dataset share: the
// query geometry's test of a rectangle, the hold of the connection's lock
// over several statements, a transaction of the index's own, a session
// table of integers and the read of a whole binary column.
#pragma once

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlProgress.h"
#include "Base/QlString.h"
#include "Engine/QlDataSource.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <algorithm>
#include <charconv>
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
    // The points of a point or line query and the count of each part.
    const std::vector<QlPoint2D>& Points() const { return m_points; }
    const std::vector<int>& Counts() const { return m_counts; }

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

// "正在处理n/total...": the message and position of a build's progress
// (below 100 until the build ends, whatever a stale total says).
inline void ReportProgress(QlProgress& progress, long long n, long long total)
{
    if (!progress.IsShow())
        return;
    QlString message;
    message.Format("正在处理%lld/%lld...", n, total);
    progress.SetMessage(message);
    progress.SetProgressPos(total > 0 ? static_cast<int>(std::min<long long>(99, n * 100 / total)) : 0);
}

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

// Runs a statement whose failure the caller expects and answers by other
// means: false, nothing logged.
inline bool RunQuietly(QlODBCConnection* c, const std::string& sql)
{
    if (!c || sql.empty())
        return false;
    QlODBCCursor cursor(c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = true;
    try {
        cursor.DirectExecute(sql.c_str());
    } catch (QlODBCException* e) {
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// One transaction of an index's upkeep, under the connection's lock: what
// it writes (and the rows it reads with a row lock) stays until Commit or
// the end (a rollback). Inside a transaction of the data source's own, the
// work joins it.
class IndexTransaction {
public:
    explicit IndexTransaction(QlODBCDatasetVector& d) : m_connection(d.GetConnection()), m_hold(m_connection)
    {
        QlDataSource* source = d.GetDataSource();
        // Inside a transaction already open on the connection: joined.
        m_own = !(source && source->IsTransStarted()) && !(m_connection && m_connection->InTransaction());
        m_ok = m_hold.Held();
        if (m_ok && m_own)
            m_ok = QlSqlOk(SQLSetConnectAttr(static_cast<SQLHDBC>(m_connection->GetHandle()), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
        m_open = m_ok && m_own;
    }
    ~IndexTransaction()
    {
        if (m_open) {
            m_connection->TransRollBack();
            AutoCommit();
        }
    }
    IndexTransaction(const IndexTransaction&) = delete;
    IndexTransaction& operator=(const IndexTransaction&) = delete;
    bool Ok() const { return m_ok; }
    // Inside the data source's transaction a retry cannot start afresh.
    bool CanRetry() const { return m_own; }
    bool Commit()
    {
        if (!m_open)
            return m_ok;
        const bool ok = m_connection->TransCommit();
        if (!ok)
            m_connection->TransRollBack();
        AutoCommit();
        m_open = false;
        return ok;
    }

private:
    void AutoCommit()
    {
        SQLSetConnectAttr(static_cast<SQLHDBC>(m_connection->GetHandle()), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }

    QlODBCConnection* m_connection;
    ConnectionHold m_hold;
    bool m_own = true;
    bool m_ok = false;
    bool m_open = false;
};

// Rows of 32-bit integer columns and then double columns written into a
// table by INSERTs of many rows each, every value bound: psqlODBC runs an
// array of parameters as one statement a row, a round trip each. Doubles
// that are not finite are not taken. Throws the cursor's diagnostics.
inline void InsertValues(QlODBCConnection* c, const std::string& table, const std::string& columns,
                         const std::vector<const int32_t*>& ints, const std::vector<const double*>& doubles,
                         size_t rows)
{
    const size_t width = ints.size() + doubles.size();
    if (rows == 0 || width == 0)
        return;
    // Where the server reads arrays, a column's values go as one array
    // text: it parses those many times faster than as many parameters.
    std::vector<std::string> types(ints.size(), "int4");
    types.insert(types.end(), doubles.size(), "float8");
    const std::string arrays = c->GetDialect().ArrayInsert(table, columns, types);
    if (!arrays.empty()) {
        constexpr size_t kArrayRows = 65536;
        char number[32];
        for (size_t first = 0; first < rows; first += kArrayRows) {
            const size_t n = std::min(kArrayRows, rows - first);
            ODBCVectorSql::Params params;
            auto add = [&](auto* values) {
                std::string text = "{";
                text.reserve(n * 12);
                for (size_t r = 0; r < n; ++r) {
                    const auto done = std::to_chars(number, number + sizeof number, values[first + r]);
                    if (r)
                        text += ',';
                    text.append(number, done.ptr);
                }
                text += '}';
                params.push_back(ODBCVectorSql::PText(text));
            };
            for (const int32_t* v : ints)
                add(v);
            for (const double* v : doubles)
                add(v);
            QlODBCCursor cursor(c);
            if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            try {
                ODBCVectorSql::BindAll(cursor, params);
                cursor.DirectExecute(arrays.c_str());
            } catch (...) {
                cursor.Close();
                throw;
            }
            cursor.Close();
        }
        return;
    }
    // SQL Server takes at most 2100 parameters and 1000 rows a statement.
    const size_t most = c->GetDialect().IsPostgreSql() ? 16384 / width : std::min<size_t>(1000, 2000 / width);
    std::vector<QlSqlLen> intIndicators(most, 0), doubleIndicators(most, 0);
    std::string row = "(";
    for (size_t k = 0; k < width; ++k)
        row += k ? ",?" : "?";
    row += ")";
    QlODBCCursor cursor(c);
    for (size_t first = 0; first < rows; first += most) {
        const size_t n = std::min(most, rows - first);
        std::string sql = "Insert into " + table + " (" + columns + ") values ";
        sql.reserve(sql.size() + n * (row.size() + 1));
        for (size_t r = 0; r < n; ++r)
            sql += (r ? "," : "") + row;
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            throw new QlODBCException;
        try {
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            // From the last parameter back: the driver grows its list of
            // them to the highest number bound, once.
            SQLUSMALLINT at = static_cast<SQLUSMALLINT>(n * width);
            for (size_t r = n; r-- > 0;) {
                for (size_t k = doubles.size(); k-- > 0;)
                    if (!QlSqlOk(SQLBindParameter(h, at--, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                                  const_cast<double*>(doubles[k] + first + r), 0,
                                                  &doubleIndicators[r])))
                        cursor.CheckError(__FILE__, "InsertValues", __LINE__);
                for (size_t k = ints.size(); k-- > 0;)
                    if (!QlSqlOk(SQLBindParameter(h, at--, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                                  const_cast<int32_t*>(ints[k] + first + r), 0, &intIndicators[r])))
                        cursor.CheckError(__FILE__, "InsertValues", __LINE__);
            }
            cursor.DirectExecute(sql.c_str());
        } catch (...) {
            cursor.Close();
            throw;
        }
        cursor.Close();
    }
}

// A session table of integer columns (the dialect's temporary table),
// filled by InsertValues and dropped when this goes.
class IntTempTable {
public:
    IntTempTable(QlODBCConnection* c, const std::string& name, std::vector<std::string> columns)
        : m_connection(c), m_base(name), m_columns(std::move(columns))
    {
    }
    ~IntTempTable()
    {
        if (m_made)
            m_connection->ExecUpdate(m_connection->GetDialect().DropTable(Name()).c_str());
    }
    IntTempTable(const IntTempTable&) = delete;
    IntTempTable& operator=(const IntTempTable&) = delete;
    std::string Name() const { return m_connection->GetDialect().TempTableName(m_base); }

    // Rows of the columns, one array of rows values each; the table is made
    // by the first call. Throws the cursor's diagnostics on a failure.
    void Fill(const std::vector<const int32_t*>& values, int rows)
    {
        const QlODBCDialect& dialect = m_connection->GetDialect();
        std::string list, definition;
        for (const std::string& column : m_columns) {
            list += (list.empty() ? "" : ",") + column;
            definition += (definition.empty() ? "" : ",") + column + " INT NOT NULL";
        }
        if (!m_made) {
            QlODBCCursor make(m_connection);
            if (!make.Open(SQL_CURSOR_FORWARD_ONLY))
                throw new QlODBCException;
            try {
                make.DirectExecute(dialect.CreateTempTable(m_base, definition).c_str());
            } catch (...) {
                make.Close();
                throw;
            }
            make.Close();
            m_made = true;
        }
        if (rows > 0)
            InsertValues(m_connection, Name(), list, values, {}, static_cast<size_t>(rows));
    }

private:
    QlODBCConnection* m_connection;
    std::string m_base;
    std::vector<std::string> m_columns;
    bool m_made = false;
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

// Runs the prepared statement, whose columns are an identifier and a
// rectangle (west, north, east, south) or, with point, a point (x, y), and
// hands every row with an identifier to handle(id, rectangle), in rowsets
// of rows rows until a fetch brings none. Throws the cursor's diagnostics.
template <class Handle>
void ReadRects(QlODBCCursor& cursor, unsigned short rows, bool point, Handle handle)
{
    const size_t n = std::max<unsigned short>(rows, 1);
    const unsigned short columns = point ? 2 : 4;
    std::vector<int32_t> ids(n);
    std::vector<double> values(columns * n);
    std::vector<QlSqlLen> indicators((columns + 1) * n);
    std::vector<unsigned short> status(n);
    QlSqlULen fetched = 0;
    cursor.InitRowset(static_cast<unsigned short>(n), &fetched, status.data());
    cursor.DefineByPos(1, ids.data(), 4, indicators.data(), 4);
    for (unsigned short k = 0; k < columns; ++k)
        cursor.DefineByPos(static_cast<unsigned short>(k + 2), &values[k * n], 8, &indicators[(k + 1) * n], 7);
    cursor.Execute();
    while (cursor.Fetch() != SQL_NO_DATA && fetched > 0) {
        for (size_t i = 0; i < fetched; ++i) {
            if (indicators[i] == SQL_NULL_DATA)
                continue;
            // A coordinate that is NULL places the row nowhere.
            auto v = [&](int k) {
                return indicators[size_t(k + 1) * n + i] == SQL_NULL_DATA ? std::nan("") : values[size_t(k) * n + i];
            };
            handle(ids[i], point ? QlRect2D(v(0), v(1), v(0), v(1)) : QlRect2D(v(0), v(1), v(2), v(3)));
        }
        fetched = 0;
    }
}

// Runs the prepared statement, whose first column is an identifier, and
// appends every row's, in rowsets of the once-fetch count (1 to 1024).
// Throws the cursor's diagnostics.
inline void FetchIds(QlODBCCursor& cursor, int onceFetch, QlArray<int>& out)
{
    IDBlock(std::clamp(onceFetch, 1, 1024)).Run(cursor, out);
}

}  // namespace ODBCIndexTools
}  // namespace Qel

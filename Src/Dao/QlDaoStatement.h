// QlDaoStatement: one prepared statement with its parameters and rows.
//
// Values cross as QlDaoVariant: parameters are always bound, never spliced
// into the text; a column of a table comes back typed by its field (a
// Boolean as VtBool, a date as VtDate, currency as VtCy ...), an expression
// by SQLite's storage (whole numbers as VtI4, or VtR8 beyond 32 bits).
#pragma once

#include "Base/QlArray.h"
#include "QlDaoVariant.h"

#include <string>
#include <vector>

struct sqlite3_stmt;

namespace Qel {

class QlDaoConnection;
class QlDaoDatabase;

class QlDaoStatement {
public:
    QlDaoStatement() = default;
    ~QlDaoStatement();
    QlDaoStatement(const QlDaoStatement&) = delete;
    QlDaoStatement& operator=(const QlDaoStatement&) = delete;

    // A query or data change in the engine's dialect (a data definition is
    // refused: it goes through QlDaoDatabase::Execute). Throws QlDaoException.
    void Prepare(QlDaoDatabase& database, const QlString& sql);
    // SQLite's own text, for the layer's code; text values convert to and
    // from charset.
    void PrepareNative(QlDaoConnection& connection, const std::string& sql, int charset);
    void Finalize();
    bool IsPrepared() const { return m_stmt != nullptr; }

    int GetParameterCount() const;
    // Parameters count from 0.
    void Bind(int index, const QlDaoVariant& value);
    // Every parameter at once; a count that differs fails (TooFewParameters).
    void BindAll(const QlArray<QlDaoVariant>& values);
    // Text already in UTF-8, for the layer's code.
    void BindUtf8(int index, const std::string& text);

    // The next row: true when there is one, false at the end of a query or
    // after a data change.
    bool Step();
    // Back to before the first row, the bindings kept.
    void Reset();

    int GetColumnCount() const;
    QlString GetColumnName(int column) const;
    // The field type of a table column, 0 for an expression.
    int GetFieldType(int column) const;
    QlDaoVariant GetValue(int column) const;
    bool IsNull(int column) const;
    long long GetInteger(int column) const;
    double GetReal(int column) const;
    std::string GetUtf8(int column) const;
    // True when the statement changes nothing.
    bool IsReadOnly() const;

private:
    sqlite3_stmt* m_stmt = nullptr;
    QlDaoConnection* m_connection = nullptr;
    int m_charset = 1;
    mutable std::vector<int> m_types;  // -1 until asked
};

}  // namespace Qel

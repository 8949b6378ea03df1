// QlDaoStatement: one prepared statement with its parameters and rows.
//
// Values cross as QlDaoVariant: parameters are always bound, never spliced
// into the text; a column of a table comes back typed by its field (a
// Boolean as VtBool, a date as VtDate, currency as VtCy ...), an expression
// by SQLite's storage (whole numbers as VtI4, or VtR8 beyond 32 bits).
#pragma once

#include "Base/QlArray.h"
#include "QlDaoVariant.h"

#include <climits>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace Qel {

class QlDaoConnection;
class QlDaoDatabase;

// A value as SQLite holds it, for the layer's code: its storage (a
// QlDaoFieldInfo::Storage, StoreNone for null), the number as an integer and
// as a double, or bytes that stay their owner's.
struct QlDaoRawValue {
    int storage = 0;
    long long integer = 0;
    double real = 0.0;
    const char* bytes = nullptr;
    int length = 0;
};

// The whole number SQLite reads a double as: towards zero, held to the range.
inline long long QlDaoRawInteger(double real)
{
    return real <= -9223372036854775808.0 ? LLONG_MIN
           : real >= 9223372036854775807.0 ? LLONG_MAX
                                           : static_cast<long long>(real);
}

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
    // The same with a statement the connection keeps for the text: taken
    // from it when there is one, given back to it at Finalize.
    void PrepareKept(QlDaoConnection& connection, const std::string& sql, int charset);
    void Finalize();
    bool IsPrepared() const { return m_stmt != nullptr; }

    int GetParameterCount() const;
    // Parameters count from 0. A value bound without a copy must stay as it
    // is until the statement is reset after its step.
    void Bind(int index, const QlDaoVariant& value, bool copy = true);
    // values[which[k]] into parameter k, each bound without a copy.
    void BindEach(const std::vector<QlDaoVariant>& values, const std::vector<int>& which);
    // Every parameter at once; a count that differs fails (TooFewParameters).
    void BindAll(const QlArray<QlDaoVariant>& values);
    // Text already in UTF-8, for the layer's code.
    void BindUtf8(int index, const std::string& text);

    // The next row: true when there is one, false at the end of a query or
    // after a data change.
    bool Step();
    // Step for a query that stands on a row: its read goes on under the lock
    // it holds, so no other connection's change can have come in between.
    bool StepOn();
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

    // For the layer's code: a column's name and, for a column of a table,
    // that table's and the field's names, in UTF-8 (empty for an expression).
    std::string GetColumnNameUtf8(int column) const;
    std::string GetOriginTable(int column) const;
    std::string GetOriginField(int column) const;
    // The column as stored; its bytes live until the next step or reset.
    QlDaoRawValue GetRaw(int column) const;
    // The columns from first on, count of them, into values.
    void GetRaws(int first, int count, QlDaoRawValue* values) const;
    void BindRaw(int index, const QlDaoRawValue& value);
    // A stored value as the variant of a field of the given type (0 for an
    // expression: by its storage), text in charset.
    static QlDaoVariant ToVariant(const QlDaoRawValue& value, int fieldType, int charset);

private:
    sqlite3_stmt* m_stmt = nullptr;
    QlDaoConnection* m_connection = nullptr;
    int m_charset = 1;
    // The text of a statement that goes back to the connection (PrepareKept).
    std::string m_keptSql;
    bool m_bKept = false;
    bool m_writes = false;  // a step may write: other connections' readers let go first
    mutable std::vector<int> m_types;  // -1 until asked
    // The numbers BindEach bound, by parameter: SQLite keeps bindings across
    // resets, so a parameter given the same number again is left as it is.
    struct BoundNumber {
        int kind = 0;  // 0 nothing known, 1 null, 2 integer, 3 real (by its bits)
        unsigned long long bits = 0;
        bool operator==(const BoundNumber& o) const { return kind == o.kind && bits == o.bits; }
    };
    std::vector<BoundNumber> m_bound;
    static BoundNumber NumberOf(const QlDaoVariant& value);
    void ForgetBound(int index)
    {
        if (index >= 0 && size_t(index) < m_bound.size())
            m_bound[size_t(index)] = BoundNumber();
    }
};

}  // namespace Qel

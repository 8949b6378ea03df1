// The vector dataset's statements with bound parameters.
#include "ODBCEngine/QlODBCVectorSql.h"

#include "Base/QlLogFile.h"

#include <charconv>
#include <cmath>

namespace Qel {
namespace ODBCVectorSql {

// Runs the statements of the ODBC datasets with bound values. A caller builds a Params list with
// the small makers, then hands it to Run or QueryRow, which open a forward-only cursor, prepare
// the text, call BindAll, execute and close. BindAll gives the driver addresses inside the Params
// elements, so the list must stay unchanged and alive until the statement has executed. Driver
// exceptions end here: they are logged through LogState, deleted, and turned into a return value.
Param PInt(int value)
{
    Param p;
    p.kind = Param::KInt;
    p.i = value;
    return p;
}

Param PBigInt(long long value)
{
    Param p;
    p.kind = Param::KBigInt;
    p.l = value;
    return p;
}

Param PDouble(double value)
{
    Param p;
    p.kind = Param::KDouble;
    p.d = value;
    return p;
}

Param PDoubleText(double value)
{
    // The shortest text of a finite double has at most 24 characters, as in
    // -2.2250738585072014e-308, so 32 bytes are enough. The text is not terminated, hence the
    // explicit length when it is copied into s.
    char text[32];
    const size_t length = ShortestDoubleText(value, text);
    if (length == 0)
        return PDouble(value);
    Param p;
    p.kind = Param::KDoubleText;
    p.d = value;
    p.s.assign(text, length);
    return p;
}

Param PText(const std::string& value)
{
    Param p;
    p.kind = Param::KText;
    p.s = value;
    return p;
}

Param PTime(int year, int month, int day, int hour, int minute, int second)
{
    Param p;
    p.kind = Param::KTime;
    p.t.year = static_cast<SQLSMALLINT>(year);
    p.t.month = static_cast<SQLUSMALLINT>(month);
    p.t.day = static_cast<SQLUSMALLINT>(day);
    p.t.hour = static_cast<SQLUSMALLINT>(hour);
    p.t.minute = static_cast<SQLUSMALLINT>(minute);
    p.t.second = static_cast<SQLUSMALLINT>(second);
    p.t.fraction = 0;
    return p;
}

Param PNull()
{
    Param p;
    p.kind = Param::KNull;
    return p;
}

// Parameter n goes to marker n + first: with first = 3 the first element binds to marker 3,
// leaving 1 and 2 to the caller. SQLBindParameter keeps the addresses of the value and the
// indicator and reads them at execution, which is why params is taken by reference and must not
// grow or be destroyed before then.
void BindAll(QlODBCCursor& cursor, Params& params, unsigned short first)
{
    SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
    for (size_t n = 0; n < params.size(); ++n) {
        Param& p = params[n];
        const SQLUSMALLINT position = static_cast<SQLUSMALLINT>(n + first);
        // Starting from SQL_ERROR makes a kind without a case end in CheckError instead of passing
        // unbound.
        SQLRETURN rc = SQL_ERROR;
        switch (p.kind) {
        case Param::KInt:
            p.indicator = 0;
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.i, 0, &p.indicator);
            break;
        case Param::KBigInt:
            p.indicator = 0;
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.l, 0,
                                  &p.indicator);
            break;
        case Param::KDouble:
            p.indicator = 0;
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.d, 0,
                                  &p.indicator);
            break;
        case Param::KText:
            // The indicator carries the byte length, so the driver does not depend on the
            // terminator. The column size is raised to 1 for an empty text because drivers may
            // refuse a varchar of size 0.
            p.indicator = static_cast<SQLLEN>(p.s.size());
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  p.s.empty() ? 1 : p.s.size(), 0, const_cast<char*>(p.s.c_str()),
                                  static_cast<SQLLEN>(p.s.size() + 1), &p.indicator);
            break;
        case Param::KDoubleText:
            // C type char with SQL type double: the driver receives ready text while the server
            // still sees a double parameter.
            p.indicator = static_cast<SQLLEN>(p.s.size());
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DOUBLE, 0, 0,
                                  const_cast<char*>(p.s.c_str()), static_cast<SQLLEN>(p.s.capacity() + 1), &p.indicator);
            break;
        case Param::KTime:
            p.indicator = 0;
            // 19 is the length of yyyy-mm-dd hh:mm:ss, a timestamp without fraction digits.
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                                  &p.t, 0, &p.indicator);
            break;
        case Param::KNull:
            // With SQL_NULL_DATA in the indicator no value is read, so the null buffer is allowed.
            p.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                                  &p.indicator);
            break;
        }
        if (!QlSqlOk(rc))
            cursor.CheckError(__FILE__, "BindAll", __LINE__);
    }
}

// The id serves both as the catalogue number of the text and as the logged code. Without an
// exception the text is logged alone.
void LogState(int id, const QlODBCException* e)
{
    QlString text;
    text.LoadResString(static_cast<unsigned int>(id));
    if (e)
        text += e->GetSqlState();
    QL_LOG_TEXT(LogError, id, text);
}

std::string CutText(const std::string& text, int count)
{
    // Bytes of UTF-8 and GB18030 characters: lead bytes start a character;
    // a cut never falls inside one.
    size_t bytes = 0;
    // Steps over whole characters by their lead byte. For "a中b" in UTF-8 and count 2, bytes goes
    // 0, 1, 4 and the result is "a中". A count of 0 or less gives an empty text.
    int characters = 0;
    while (bytes < text.size() && characters < count) {
        const unsigned char c = static_cast<unsigned char>(text[bytes]);
        size_t step = 1;
        if (c >= 0xF0)
            step = 4;
        else if (c >= 0xE0)
            step = 3;
        else if (c >= 0x80)
            step = 2;
        bytes += step;
        ++characters;
    }
    // A last character whose bytes are incomplete can carry bytes past the end, so the length is
    // limited to the text's size.
    return text.substr(0, bytes < text.size() ? bytes : text.size());
}

bool Run(QlODBCConnection* connection, const std::string& sql, Params& params, int logId, long long* rows)
{
    // Cleared before anything can fail, so the caller reads 0 after a failure and also when the
    // driver reports no count or a negative one.
    if (rows)
        *rows = 0;
    if (!connection) {
        QL_LOG(LogError, logId);
        return false;
    }
    QlODBCCursor cursor(connection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return false;
    }
    bool ok = true;
    try {
        cursor.Prepare(sql.c_str());
        BindAll(cursor, params);
        cursor.Execute();
        if (rows) {
            QlSqlLen n = 0;
            if (cursor.AffectedRows(n) && n > 0)
                *rows = n;
        }
    } catch (QlODBCException* e) {
        LogState(logId, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

int QueryRow(QlODBCConnection* connection, const std::string& sql, Params& params, std::vector<Cell>& row,
             int logId)
{
    // The row holds cells only when the result is 1; it is emptied here and again at the end,
    // since a column failing midway leaves the earlier ones in it.
    row.clear();
    if (!connection) {
        QL_LOG(LogError, logId);
        return -1;
    }
    QlODBCCursor cursor(connection);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
        QL_LOG(LogError, logId);
        return -1;
    }
    int result = 0;
    try {
        cursor.Prepare(sql.c_str());
        BindAll(cursor, params);
        cursor.Execute();
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        SQLSMALLINT columns = 0;
        SQLNumResultCols(h, &columns);
        if (cursor.Fetch() != SQL_NO_DATA) {
            result = 1;
            // ODBC numbers columns from 1, and reading them in ascending order suits drivers that
            // allow SQLGetData in no other order.
            for (SQLSMALLINT n = 1; n <= columns; ++n) {
                Cell cell;
                SQLLEN indicator = 0;
                const SQLRETURN rc = SQLGetData(h, static_cast<SQLUSMALLINT>(n), SQL_C_DOUBLE, &cell.value, 0, &indicator);
                if (!QlSqlOk(rc))
                    cursor.CheckError(__FILE__, "QueryRow", __LINE__);
                // SQLGetData reports NULL only through the indicator; the value is then set to 0
                // so that it is defined.
                cell.isNull = indicator == SQL_NULL_DATA;
                if (cell.isNull)
                    cell.value = 0;
                row.push_back(cell);
            }
        }
    } catch (QlODBCException* e) {
        LogState(logId, e);
        delete e;
        result = -1;
    }
    cursor.Close();
    if (result != 1)
        row.clear();
    return result;
}

}  // namespace ODBCVectorSql
}  // namespace Qel

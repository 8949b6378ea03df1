// The SQL Server and PostgreSQL forms of the provider's statements.
#include "ODBCEngine/QlODBCDialect.h"

#include "QlODBCPlatform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace Qel {

namespace {

// Builds SQL text and translates type codes for SQL Server and PostgreSQL; nothing here talks to a
// database. A driver or DBMS name yields the Kind, and the methods then branch on m_kind to return
// the fitting form. Several return an empty string where one system has no such statement, so
// callers must test for it before running the result. Names and expressions go into the text as
// given, and "?" marks must be bound in the order in which they appear. Type numbers run through
// DescribeType, FieldFromTypeName, FieldTypeText and FieldDefault, which have to be changed
// together.
bool ContainsNoCase(const char* text, const char* part)
{
    // Makes a null name count as "not found"; FromDriverName then falls back to SqlServer.
    if (!text)
        return false;
    const size_t n = std::strlen(part);
    for (const char* p = text; *p; ++p) {
        size_t i = 0;
        // The test of p[i] stops the comparison at the end of text, so a part longer than the rest
        // is never read past it. The casts are needed because tolower is undefined for negative
        // char values.
        while (i < n && p[i] && std::tolower(static_cast<unsigned char>(p[i])) ==
                                    std::tolower(static_cast<unsigned char>(part[i])))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

}  // namespace

// Anything that does not look like a PostgreSQL driver counts as SQL Server, also an empty or null
// name.
QlODBCDialect::Kind QlODBCDialect::FromDriverName(const char* driver)
{
    return ContainsNoCase(driver, "postgres") || ContainsNoCase(driver, "psqlodbc") ? PostgreSql : SqlServer;
}

// Unlike FromDriverName this has no fallback: for an unknown system it returns false and leaves
// kind as it was, so a kind chosen earlier stays in force.
bool QlODBCDialect::FromDbmsName(const char* dbms, Kind& kind)
{
    if (ContainsNoCase(dbms, "PostgreSQL")) {
        kind = PostgreSql;
        return true;
    }
    if (ContainsNoCase(dbms, "SQL Server")) {
        kind = SqlServer;
        return true;
    }
    return false;
}

// An unlisted charset gets GB18030, so the result is never null and DriverOptions can append it
// without a test.
const char* QlODBCDialect::PostgreSqlEncoding(int charset)
{
    switch (charset) {
    case 250: return "UTF8";
    case 128: return "SJIS";
    case 129: return "UHC";
    case 136: return "BIG5";
    case 161: return "WIN1253";
    case 162: return "WIN1254";
    case 163: return "WIN1258";
    case 177: return "WIN1255";
    case 178: return "WIN1256";
    case 186: return "WIN1257";
    case 204: return "WIN1251";
    case 222: return "WIN874";
    case 238: return "WIN1250";
    default: return "GB18030";
    }
}

// Prepares one value of a connection string. SQL Server values are put in braces for every key,
// PostgreSQL ones only for PWD and Driver, compared with letter case. Other PostgreSQL values must
// do without braces, so one that holds ";", "{" or "}" or has a blank at either end returns false
// and leaves out unchanged.
bool QlODBCDialect::ConnectValue(const char* key, const std::string& value, std::string& out) const
{
    const bool braced = m_kind != PostgreSql || std::strcmp(key, "PWD") == 0 || std::strcmp(key, "Driver") == 0;
    if (!braced) {
        if (value.find_first_of(";{}") != std::string::npos ||
            (!value.empty() && (value.front() == ' ' || value.back() == ' ')))
            return false;
        out = value;
        return true;
    }
    // Inside braces only the closing one is special and is doubled: "a}b" becomes "{a}}b}".
    out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    out += '}';
    return true;
}

// The options decide how psqlODBC reports columns, and the type mapping here depends on them: bool
// arrives as SQL_BIT instead of text. 8190 is also the size that FieldFromTypeName gives to a text
// column without a bound. Charset 136 sets the client encoding to BIG5.
std::string QlODBCDialect::DriverOptions(int charset) const
{
    if (m_kind != PostgreSql)
        return std::string();
    return std::string("BoolsAsChar=0;TextAsLongVarchar=0;MaxVarcharSize=8190;ConnSettings={SET client_encoding TO '") +
           PostgreSqlEncoding(charset) + "'}";
}

// Turns a column's ODBC type into the field type number, byte size and precision. A precision of
// -1 marks types that have none. For an unknown type it returns false with the raw SQL type in
// fieldType, and size and precision are left untouched.
bool QlODBCDialect::DescribeType(short sqlType, unsigned long columnSize, short& fieldType, unsigned long& size,
                                 short& precision) const
{
    // Precision is a short, so a column size of 2147483647 becomes 32767 instead of wrapping to a
    // negative number.
    const short columnPrecision = static_cast<short>(columnSize > 32767 ? 32767 : columnSize);
    switch (sqlType) {
    case SQL_WVARCHAR: fieldType = 127; size = columnSize; precision = -1; return true;
    case SQL_BIT: fieldType = 1; size = 1; precision = 1; return true;
    case SQL_TINYINT: fieldType = 2; size = 1; precision = columnPrecision; return true;
    // 64-bit integers read as 32-bit ones: the callers bind counts and
    // identifiers so, and the driver converts.
    case SQL_BIGINT: fieldType = 4; size = 4; precision = columnPrecision; return true;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY: fieldType = 11; size = columnSize; precision = -1; return true;
    case SQL_BINARY: fieldType = 9; size = columnSize; precision = -1; return true;
    case SQL_CHAR:
    case SQL_VARCHAR: fieldType = 10; size = columnSize; precision = -1; return true;
    // Only PostgreSQL reads this as text. For SQL Server the break leads to the unknown-type
    // result at the end.
    case SQL_LONGVARCHAR:
        if (m_kind != PostgreSql)
            break;
        fieldType = 10; size = columnSize; precision = -1; return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL: fieldType = 19; size = 19; precision = columnPrecision; return true;
    case SQL_INTEGER: fieldType = 4; size = 4; precision = columnPrecision; return true;
    case SQL_SMALLINT: fieldType = 3; size = 2; precision = columnPrecision; return true;
    case SQL_FLOAT:
    case SQL_REAL:
        if (m_kind == PostgreSql) {
            // psqlODBC: float8 is SQL_FLOAT of size 17, float4 SQL_REAL of 9.
            const bool single = sqlType == SQL_REAL;
            fieldType = single ? 6 : 7;
            size = single ? 4 : 8;
            precision = columnPrecision;
            return true;
        }
        // The column size may be given in decimal digits (7 or 15) or in bits (24 or 53). The
        // value 15 needs its own test, since the last rule would take it for single precision: 15
        // gives type 7 with 8 bytes, while 20 gives type 6 with 4.
        if (columnSize == 7 || columnSize == 24)
            fieldType = 6;
        else if (columnSize == 15 || columnSize == 53)
            fieldType = 7;
        else
            fieldType = columnSize < 25 ? 6 : 7;
        size = fieldType == 6 ? 4 : 8;
        precision = columnPrecision;
        return true;
    case SQL_DOUBLE: fieldType = 7; size = 8; precision = columnPrecision; return true;
    // The system's date type holds date and time.
    case SQL_TYPE_TIMESTAMP: fieldType = 8; size = columnSize; precision = columnPrecision; return true;
    default: break;
    }
    fieldType = sqlType;
    return false;
}

// Doubles the closing mark inside the name: a"b becomes "a""b" for PostgreSQL, and a]b becomes
// [a]]b] for SQL Server. PostgreSQL keeps the letter case of a quoted name but folds an unquoted
// one to lower case, so the two spellings can mean different tables.
std::string QlODBCDialect::QuoteName(const std::string& name) const
{
    std::string out;
    if (m_kind == PostgreSql) {
        out = "\"";
        for (char c : name) {
            out += c;
            if (c == '"')
                out += '"';
        }
        return out + "\"";
    }
    out = "[";
    for (char c : name) {
        out += c;
        if (c == ']')
            out += ']';
    }
    return out + "]";
}

namespace {

// The lengths are compared first, which keeps the index within both texts in the loop.
bool DialectNoCaseIs(const std::string& text, const char* name)
{
    if (text.size() != std::strlen(name))
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Words that SQL Server or PostgreSQL read as keywords where a name stands.
const char* const kDialectReservedWords[] = {
    "add", "all", "alter", "analyse", "analyze", "and", "any", "array", "as", "asc", "authorization", "backup",
    "begin", "between", "binary", "both", "break", "browse", "bulk", "by", "cascade", "case", "cast", "check",
    "checkpoint", "close", "clustered", "coalesce", "collate", "column", "commit", "compute", "concurrently",
    "constraint", "contains", "containstable", "continue", "convert", "create", "cross", "current",
    "current_catalog", "current_date", "current_role", "current_schema", "current_time", "current_timestamp",
    "current_user", "cursor", "database", "dbcc", "deallocate", "declare", "default", "deferrable", "delete",
    "deny", "desc", "disk", "distinct", "distributed", "do", "double", "drop", "dump", "else", "end", "errlvl",
    "escape", "except", "exec", "execute", "exists", "exit", "external", "false", "fetch", "file", "fillfactor",
    "for", "foreign", "freetext", "freetexttable", "freeze", "from", "full", "function", "goto", "grant", "group",
    "having", "holdlock", "identity", "identity_insert", "identitycol", "if", "ilike", "in", "index", "initially",
    "inner", "insert", "intersect", "into", "is", "isnull", "join", "key", "kill", "lateral", "leading", "left",
    "like", "limit", "lineno", "load", "localtime", "localtimestamp", "merge", "national", "natural", "nocheck",
    "nonclustered", "not", "notnull", "null", "nullif", "of", "off", "offset", "offsets", "on", "only", "open",
    "opendatasource", "openquery", "openrowset", "openxml", "option", "or", "order", "outer", "over",
    "overlaps", "percent", "pivot", "placing", "plan", "precision", "primary", "print", "proc", "procedure",
    "public", "raiserror", "read", "readtext", "reconfigure", "references", "replication", "restore",
    "restrict", "return", "returning", "revert", "revoke", "right", "rollback", "rowcount", "rowguidcol", "rule",
    "save", "schema", "select", "session_user", "set", "setuser", "shutdown", "similar", "some", "statistics",
    "symmetric", "system_user", "table", "tablesample", "textsize", "then", "to", "top", "tran", "transaction",
    "trailing", "trigger", "true", "truncate", "tsequal", "union", "unique", "unpivot", "update", "updatetext",
    "use", "user", "using", "values", "variadic", "varying", "verbose", "view", "waitfor", "when", "where",
    "while", "window", "with", "within", "writetext",
};

// The text without blanks around it and without pairs of parentheses that
// enclose all of it.
std::string DialectBareDefault(const std::string& text)
{
    // b and e enclose the part still kept. "((0))" loses one pair per round and gives "0".
    // "(1)+(2)" stays whole, because its first parenthesis closes at the third character and not
    // at the end.
    size_t b = 0, e = text.size();
    for (;;) {
        while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
            ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
            --e;
        if (e - b < 2 || text[b] != '(' || text[e - 1] != ')')
            break;
        // The opening parenthesis must close at the end.
        int depth = 0;
        // Parentheses inside a literal do not count. A doubled quote toggles the flag twice and so
        // leaves it as it was.
        bool quoted = false;
        size_t close = std::string::npos;
        for (size_t i = b; i < e && close == std::string::npos; ++i) {
            const char c = text[i];
            if (c == '\'')
                quoted = !quoted;
            else if (!quoted && c == '(')
                ++depth;
            else if (!quoted && c == ')' && --depth == 0)
                close = i;
        }
        if (close != e - 1)
            break;
        ++b;
        --e;
    }
    return text.substr(b, e - b);
}

// A quoted literal ('' inside it) with nothing behind it but a
// PostgreSQL cast (::type); its value.
bool DialectQuotedValue(const std::string& text, std::string& value)
{
    // Example: 'it''s'::character varying gives the value it's and returns true. A cast with a
    // length such as ::varchar(10) returns false, since parentheses are not among the accepted
    // characters. value may be partly filled when the result is false.
    if (text.empty() || text[0] != '\'')
        return false;
    value.clear();
    size_t i = 1;
    for (; i < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                value += '\'';
                ++i;
                continue;
            }
            break;
        }
        value += text[i];
    }
    // The loop ran out without a closing quote, so this is no complete literal.
    if (i >= text.size())
        return false;
    const std::string rest = text.substr(i + 1);
    if (rest.empty())
        return true;
    if (rest.compare(0, 2, "::") != 0)
        return false;
    for (size_t k = 2; k < rest.size(); ++k)
        if (!std::isalnum(static_cast<unsigned char>(rest[k])) && rest[k] != ' ' && rest[k] != '_')
            return false;
    return true;
}

// Doubles each quote so that the value cannot end the literal early: it's becomes 'it''s'.
std::string DialectLiteral(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Accepts a sign, digits with at most one point, and an exponent, with nothing around them.
// "-1.5e3", ".5" and "5." pass; "", ".", "1e" and " 1" do not. FieldDefault puts an accepted text
// into the statement without quotes, so anything looser here would reach the SQL.
bool DialectNumericLiteral(const std::string& text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++digits;
    }
    // digits counts both sides of the point, so one digit on either side is enough.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        size_t exponent = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == text.size();
}

// Only the characters of a date-time or a GUID.
bool DialectCharsOnly(const std::string& text, const char* allowed, bool hexDigits)
{
    // An empty text is refused, or an empty default would pass as a date. Only the characters are
    // tested, not their order.
    if (text.empty())
        return false;
    for (char c : text) {
        const bool ok = std::isdigit(static_cast<unsigned char>(c)) ||
                        (hexDigits && std::isxdigit(static_cast<unsigned char>(c))) || std::strchr(allowed, c);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

// One list serves both kinds, so a word that only one system reserves counts as reserved for the
// other too. Letter case does not matter: "Order" matches "order".
bool QlODBCDialect::IsReservedWord(const std::string& name)
{
    for (const char* word : kDialectReservedWords)
        if (DialectNoCaseIs(name, word))
            return true;
    return false;
}

// Makes a table name fit for the pattern arguments of the ODBC catalogue functions, where "_" and
// "%" are wildcards. "Vn_Reg" becomes "vn\_reg" for PostgreSQL, which stores unquoted names in
// lower case, and "Vn\_Reg" for SQL Server. Without the backslash the name would also match
// "VnXReg".
std::string QlODBCDialect::CatalogueName(const std::string& table) const
{
    std::string out;
    for (char c : table) {
        if (c == '_' || c == '%' || c == '\\')
            out += '\\';
        out += m_kind == PostgreSql ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    return out;
}

// Maps the type name that the driver reports for a column. It is finer than DescribeType: int8 is
// type 16 with 8 bytes here, whereas SQL_BIGINT is type 4 with 4 bytes there. out is reset first,
// so after a false result it holds only defaults.
bool QlODBCDialect::FieldFromTypeName(const std::string& typeName, long columnSize, long bufferLength, int digits,
                                      bool digitsNull, ColumnField& out) const
{
    out = ColumnField();
    const int column = static_cast<int>(columnSize);
    const int buffer = static_cast<int>(bufferLength);
    auto is = [&](const char* name) { return DialectNoCaseIs(typeName, name); };
    // A text column without a bound (text, varchar without a length) holds
    // what the driver passes whole.
    auto textSize = [&](int size) { return size < 1 || size >= 0x7fffffff ? 8190 : size; };
    // The kind must be settled before the names are compared, because the same name can differ:
    // "timestamp" is type 8 for PostgreSQL and type 23 for SQL Server.
    if (m_kind == PostgreSql) {
        if (is("int2")) { out.type = 3; out.size = 2; out.precision = column; out.scale = 0; }
        else if (is("int4")) { out.type = 4; out.size = 4; out.precision = column; out.scale = 0; }
        else if (is("int8")) { out.type = 16; out.size = 8; out.precision = column; out.scale = 0; }
        else if (is("float4")) { out.type = 6; out.size = 4; out.precision = 7; out.scale = 0; }
        else if (is("float8")) { out.type = 7; out.size = 8; out.precision = 15; out.scale = 0; }
        else if (is("numeric")) { out.type = 19; out.size = 19; out.precision = column; out.scale = digitsNull ? 0 : digits; }
        else if (is("bool")) { out.type = 1; out.size = 1; }
        else if (is("varchar") || is("bpchar") || is("text")) { out.type = 10; out.size = textSize(column); }
        else if (is("bytea")) { out.type = 11; out.size = 0; }
        else if (is("timestamp") || is("date")) { out.type = 8; out.size = 8; }
        else if (is("uuid")) { out.type = 15; out.size = 16; }
        else if (is("money")) { out.type = 5; out.size = 8; out.precision = buffer; out.scale = digitsNull ? 0 : digits; }
        else return false;
        return true;
    }
    // Replaces missing digits by 0 for real and float, which have no fixed number of decimals; the
    // exact types below take digits directly.
    const int scale = digitsNull ? 0 : digits;
    // Names are compared whole, so an identity column needs its own entry "int identity" beside
    // "int". For float the column size decides the precision: 53 gives 15, and 24 or less gives 7.
    if (is("image")) { out.type = 11; out.size = 0; }
    else if (is("tinyint")) { out.type = 2; out.size = 4; }
    else if (is("smallint")) { out.type = 3; out.size = buffer; out.precision = column; out.scale = digits; }
    else if (is("int") || is("int identity")) { out.type = 4; out.size = buffer; out.precision = column; out.scale = digits; }
    else if (is("smalldatetime") || is("datetime")) { out.type = 8; out.size = 8; }
    else if (is("timestamp")) { out.type = 23; out.size = 8; }
    else if (is("real")) { out.type = 6; out.size = buffer; out.precision = 7; out.scale = scale; }
    else if (is("float")) { out.type = 7; out.size = buffer; out.precision = column > 24 ? 15 : 7; out.scale = scale; }
    else if (is("decimal") || is("numeric")) { out.type = 19; out.size = 19; out.precision = column; out.scale = digits; }
    else if (is("varbinary")) { out.type = 17; out.size = column; }
    else if (is("binary")) { out.type = 9; out.size = column; }
    else if (is("varchar") || is("char") || is("text") || is("nchar")) { out.type = 10; out.size = textSize(column); }
    else if (is("nvarchar")) { out.type = 127; out.size = textSize(column); }
    else if (is("bit")) { out.type = 1; out.size = buffer; out.precision = column; out.scale = digits; }
    else if (is("money")) { out.type = 5; out.size = 8; out.precision = buffer; out.scale = digits; }
    else if (is("smallmoney")) { out.type = 5; out.size = 4; out.precision = buffer; out.scale = digits; }
    else return false;
    return true;
}

// Gives the column type for a CREATE or ALTER statement, the way back from the type numbers. Types
// without an entry, 9, 16 and 17 among them, give an empty string that the caller must catch
// before building the statement. Type 19 with precision 10 and scale 2 gives "Numeric(10,2) ".
std::string QlODBCDialect::FieldTypeText(int type, int size, int precision, int scale) const
{
    const bool pg = m_kind == PostgreSql;
    // Only types 12 and 127 replace a missing length by 3096. Type 10 writes the size as it is, so
    // the caller has to pass at least 1.
    const std::string length = std::to_string(size < 1 && (type == 12 || type == 127) ? 3096 : size);
    switch (type) {
    case 1: return pg ? "boolean" : "bit";
    // PostgreSQL has no one-byte integer, so the next larger one is used.
    case 2: return pg ? "smallint" : "tinyint";
    case 3: return "Smallint";
    case 4: return "int";
    case 5: return "money";
    // Both systems store float(24) in 4 bytes and a plain float in 8, so one text serves both.
    case 6: return "float(24)";
    case 7: return "float";
    case 8:
    case 23: return pg ? "timestamp" : "datetime";
    case 10:
    case 12: return "varchar(" + length + ")";
    case 11: return pg ? "bytea" : "image";
    case 15: return pg ? "uuid" : "uniqueidentifier";
    case 19: return "Numeric(" + std::to_string(precision) + "," + std::to_string(scale) + ") ";
    case 20: return "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ") ";
    case 127: return (pg ? "varchar(" : "nvarchar(") + length + ")";
    default: return std::string();
    }
}

// Turns a default as a catalogue or a user writes it into text for this dialect's DEFAULT clause.
// The text is first stripped of outer parentheses, then read as a literal if it is one. When the
// result is false, out is unchanged and the default cannot be carried over.
bool QlODBCDialect::FieldDefault(int type, const std::string& text, std::string& out) const
{
    const std::string bare = DialectBareDefault(text);
    std::string value;
    const bool quoted = DialectQuotedValue(bare, value);
    switch (type) {
    case 10:
    case 12:
    case 127: {
        if (!quoted) {
            // "('" and "')" written around a value lose their marks.
            value = text;
            // The search starts again from the beginning after each removal, because taking out a
            // mark can join its neighbours to a new one: "((''" becomes "('" and then nothing.
            // Each turn removes two characters, so the loop ends.
            for (const char* mark : {"('", "')"})
                for (size_t at = value.find(mark); at != std::string::npos; at = value.find(mark))
                    value.erase(at, 2);
        }
        out = DialectLiteral(value);
        return true;
    }
    // Everything other than TRUE or 1 counts as false, also an empty text. "((1))" gives true for
    // PostgreSQL, whose boolean columns do not take a bare 1 as a default, and 1 for SQL Server.
    case 1: {
        const std::string word = quoted ? value : bare;
        const bool on = DialectNoCaseIs(word, "TRUE") || word == "1";
        out = m_kind == PostgreSql ? (on ? "true" : "false") : (on ? "1" : "0");
        return true;
    }
    // The number is written without quotes: "((0))" and '0'::integer both give 0. An expression
    // such as a function call is no numeric literal and returns false.
    case 2: case 3: case 4: case 5: case 6: case 7: case 16: case 19: case 20: case 21: {
        const std::string number = quoted ? value : bare;
        if (!DialectNumericLiteral(number))
            return false;
        out = number;
        return true;
    }
    case 8:
    case 23:
        // The spellings of both systems are recognised, so "(getdate())" read from SQL Server
        // becomes localtimestamp for PostgreSQL.
        if (DialectNoCaseIs(bare, "getdate()") || DialectNoCaseIs(bare, "CURRENT_TIMESTAMP") ||
            DialectNoCaseIs(bare, "now()") || DialectNoCaseIs(bare, "localtimestamp")) {
            out = Now();
            return true;
        }
        if (quoted && DialectCharsOnly(value, "-: .T", false)) {
            out = DialectLiteral(value);
            return true;
        }
        return false;
    case 15: {
        // A GUID may come with or without quotes and braces. 38 characters with braces are cut to
        // the inner 36, and any other length is refused.
        std::string guid = quoted ? value : bare;
        if (guid.size() == 38 && guid.front() == '{' && guid.back() == '}')
            guid = guid.substr(1, 36);
        if (guid.size() != 36 || !DialectCharsOnly(guid, "-", true))
            return false;
        out = DialectLiteral(guid);
        return true;
    }
    default: return false;
    }
}

// The parameters are table, table again, then column. SQL Server keeps a default as a constraint
// whose name is needed to drop it, and SetColumnDefault lets the server choose that name, hence
// the lookup. PostgreSQL drops a default by column, so the string is empty.
std::string QlODBCDialect::DefaultConstraintOf() const
{
    if (m_kind == PostgreSql)
        return std::string();
    return "select name from sysobjects where xtype = 'D' and parent_obj = object_id(?) and info = "
           "(select colid from syscolumns where id = object_id(?) and name = ?)";
}

// SQL Server knows a session's temporary table by its "#", which has to stand in every statement
// that uses it. CreateTempTable adds the mark itself, so it takes the bare name; given this result
// it would produce "##", a table that all sessions see.
std::string QlODBCDialect::TempTableName(const std::string& name) const
{
    return m_kind == PostgreSql ? name : "#" + name;
}

// PostgreSQL compares text with letter case, so both sides are lowered; SQL Server leaves it to
// the column's collation. value is an SQL expression such as "?" or a finished literal, not a raw
// text.
std::string QlODBCDialect::NameEquals(const std::string& column, const std::string& value) const
{
    if (m_kind == PostgreSql)
        return "lower(" + column + ") = lower(" + value + ")";
    return column + " = " + value;
}

// Yields a count for one bound table name. PostgreSQL looks only in the current schema, so a table
// of the same name in another schema does not count.
std::string QlODBCDialect::TableExists() const
{
    if (m_kind == PostgreSql)
        return "select count(*) from pg_catalog.pg_tables where schemaname = current_schema() and "
               "lower(tablename) = lower(?)";
    return "select count(*) from sysobjects where name = ? and xtype = 'U'";
}

// Both forms bind the table first and the index second.
std::string QlODBCDialect::IndexExists() const
{
    if (m_kind == PostgreSql)
        return "select count(*) from pg_catalog.pg_indexes where schemaname = current_schema() and "
               "lower(tablename) = lower(?) and lower(indexname) = lower(?)";
    return "select count(*) from sysindexes where id = object_id(?) and name = ?";
}

std::string QlODBCDialect::DropTable(const std::string& table) const { return "Drop Table " + table; }

// The SQL Server form uses the name twice, as text for object_id and as the table to drop, so the
// same spelling has to work in both places.
std::string QlODBCDialect::DropTableIfExists(const std::string& table) const
{
    if (m_kind == PostgreSql)
        return "Drop Table If Exists " + table;
    return "if object_id('" + table + "') is not null Drop Table " + table;
}

std::string QlODBCDialect::CreateIndex(const std::string& index, const std::string& table,
                                       const std::string& columns) const
{
    return "Create Index " + index + " On " + table + "(" + columns + ")";
}

// PostgreSQL index names are unique within a schema and stand alone; SQL Server ones are unique
// only within their table, so the table goes in front.
std::string QlODBCDialect::DropIndex(const std::string& index, const std::string& table) const
{
    if (m_kind == PostgreSql)
        return "Drop Index " + index;
    return "Drop Index " + table + "." + index;
}

std::string QlODBCDialect::CreateTempTable(const std::string& name, const std::string& columns) const
{
    if (m_kind == PostgreSql)
        return "Create Temporary Table " + name + "(" + columns + ")";
    return "Create Table #" + name + "(" + columns + ")";
}

std::string QlODBCDialect::Truncate(const std::string& table) const { return "truncate table " + table; }

// Only PostgreSQL narrows the work to the given column. The SQL Server form refreshes the
// statistics of the whole table, whatever column says.
std::string QlODBCDialect::Analyze(const std::string& table, const std::string& column) const
{
    if (m_kind == PostgreSql)
        return "analyze " + table + (column.empty() ? std::string() : " (" + column + ")");
    return "update statistics " + table;
}

// Changing the type with a constant USING expression makes PostgreSQL rewrite the table with value
// in every row, without the dead row versions an UPDATE leaves. It holds an exclusive lock
// meanwhile. The SQL Server string is empty.
std::string QlODBCDialect::RewriteIntColumn(const std::string& table, const std::string& column, int value) const
{
    if (m_kind != PostgreSql)
        return std::string();
    return "alter table " + table + " alter column " + column + " type int using " + std::to_string(value);
}

// "set local" lasts until the transaction ends and has no effect outside one, so it must follow
// BeginTrans.
std::string QlODBCDialect::StatisticsTargetForTransaction(int target) const
{
    if (m_kind != PostgreSql)
        return std::string();
    return "set local default_statistics_target = " + std::to_string(target);
}

// Packs many rows into one base64 text to save fetches. Each row is 36 bytes, a 4-byte id and four
// 8-byte doubles, in big-endian order. A row with a NULL among these is left out, since the
// concatenation turns NULL and string_agg skips it. alsoSelect has to fit the GROUP BY, so it
// needs aggregates.
std::string QlODBCDialect::PackedIntDoubles(const std::string& table, const std::string& id,
                                            const char* const columns[4], int rowsPerText,
                                            const std::string& alsoSelect) const
{
    if (m_kind != PostgreSql || rowsPerText < 1)
        return std::string();
    std::string row = "int4send(" + id + ")";
    for (int k = 0; k < 4; ++k)
        row += std::string("||float8send(") + columns[k] + ")";
    // Integer division forms the groups: with rowsPerText 1000 the ids 0 to 999 share one text and
    // 1000 to 1999 the next. Neither groups nor rows have a fixed order, so the reader must go by
    // the id in each record. PostgreSQL also breaks base64 into lines of 76 characters, which a
    // decoder has to skip.
    return "select encode(string_agg(" + row + ",''::bytea),'base64')" + (alsoSelect.empty() ? "" : "," + alsoSelect) +
           " from " + table + " group by " + id + "/" + std::to_string(rowsPerText);
}

// With "nowait" the statement fails at once if anyone else uses the table, instead of waiting. The
// lock lasts until the transaction ends, so it needs an open one.
std::string QlODBCDialect::LockTableNoWait(const std::string& table) const
{
    if (m_kind != PostgreSql)
        return std::string();
    return "lock table " + table + " in access exclusive mode nowait";
}

// Rewrites the table once in index order under an exclusive lock; rows added later are not kept in
// that order. PostgreSQL also remembers the index for later runs, which ForgetTableOrder undoes.
std::string QlODBCDialect::OrderTableBy(const std::string& table, const std::string& index) const
{
    if (m_kind != PostgreSql)
        return std::string();
    return "cluster " + table + " using " + index;
}

std::string QlODBCDialect::ForgetTableOrder(const std::string& table) const
{
    if (m_kind != PostgreSql)
        return std::string();
    return "alter table " + table + " set without cluster";
}

std::string QlODBCDialect::AlterAddColumns(const std::string& table, const std::string& columns) const
{
    if (m_kind != PostgreSql)
        return "alter table " + table + " add " + columns;
    // Each column takes its own ADD.
    std::string out = "alter table " + table;
    // "a int,b int" becomes "add a int, add b int". The list is cut at every comma, and after the
    // last piece start lies one past the end, which stops the loop.
    size_t start = 0;
    bool first = true;
    while (start <= columns.size()) {
        size_t comma = columns.find(',', start);
        if (comma == std::string::npos)
            comma = columns.size();
        out += first ? " add " : ", add ";
        out += columns.substr(start, comma - start);
        first = false;
        start = comma + 1;
    }
    return out;
}

// "by default" still lets an insert give its own id, which "always" would refuse. SQL Server
// accepts one only while IDENTITY_INSERT is on.
std::string QlODBCDialect::IdentityType() const
{
    return m_kind == PostgreSql ? "int generated by default as identity" : "int identity";
}

std::string QlODBCDialect::BlobType() const { return m_kind == PostgreSql ? "bytea" : "image"; }
std::string QlODBCDialect::DateTimeType() const { return m_kind == PostgreSql ? "timestamp" : "datetime"; }
// In PostgreSQL localtimestamp is the start of the transaction, so all rows written in one
// transaction get the same time. PreciseNow moves on within it.
std::string QlODBCDialect::Now() const { return m_kind == PostgreSql ? "localtimestamp" : "getdate()"; }

// Both functions are the sample form, dividing by n - 1, so a single row gives NULL. Variance
// keeps to the same form.
std::string QlODBCDialect::StdDev(const std::string& expression) const
{
    return (m_kind == PostgreSql ? "stddev_samp(" : "STDEV(") + expression + ")";
}

std::string QlODBCDialect::Variance(const std::string& expression) const
{
    return (m_kind == PostgreSql ? "var_samp(" : "VAR(") + expression + ")";
}

// rest starts with FROM and may carry WHERE and ORDER BY, since the PostgreSQL limit has to follow
// them all. Five rows of a give "Select a From t limit 5" or "Select top 5 a From t". A negative
// count becomes 0 and yields no rows.
std::string QlODBCDialect::SelectTop(int rows, const std::string& list, const std::string& rest) const
{
    const std::string n = std::to_string(rows < 0 ? 0 : rows);
    if (m_kind == PostgreSql)
        return "Select " + list + " " + rest + " limit " + n;
    return "Select top " + n + " " + list + " " + rest;
}

// The rows stay locked against other writers until the transaction ends. With autocommit on that
// is the end of the statement itself, so BeginTrans has to come first.
std::string QlODBCDialect::SelectForUpdate(const std::string& list, const std::string& table,
                                           const std::string& condition) const
{
    if (m_kind == PostgreSql)
        return "Select " + list + " From " + table + " Where " + condition + " FOR UPDATE";
    return "Select " + list + " From " + table + " WITH (UPDLOCK, ROWLOCK) Where " + condition;
}

// Others may still read the rows but not change them. HOLDLOCK makes SQL Server keep the shared
// lock to the end of the transaction, where it would normally drop it after reading.
std::string QlODBCDialect::SelectForShare(const std::string& list, const std::string& table,
                                          const std::string& condition) const
{
    if (m_kind == PostgreSql)
        return "Select " + list + " From " + table + " Where " + condition + " FOR SHARE";
    return "Select " + list + " From " + table + " WITH (HOLDLOCK, ROWLOCK) Where " + condition;
}

std::string QlODBCDialect::PreciseNow() const { return m_kind == PostgreSql ? "clock_timestamp()" : "SYSDATETIME()"; }

std::string QlODBCDialect::PreciseTimeType() const { return m_kind == PostgreSql ? "timestamp(6)" : "DATETIME2"; }

// Creates the columns without rows; the condition 1<0 is never true. The copies differ in detail:
// the PostgreSQL one takes over defaults but not identity, the SQL Server one identity but not
// defaults. Neither copies indexes.
std::string QlODBCDialect::CopyTableLayout(const std::string& target, const std::string& source) const
{
    if (m_kind == PostgreSql)
        return "CREATE TABLE " + target + " (LIKE " + source + " INCLUDING DEFAULTS)";
    return "select * into " + target + " from " + source + " where 1<0";
}

// The source is always named s, so on, where and assignments must use that alias. Neither
// condition may be empty. An OR inside one needs its own parentheses, as the PostgreSQL form joins
// the two with a plain AND. Columns on the left of an assignment stay unqualified, because
// PostgreSQL takes no table name there.
std::string QlODBCDialect::UpdateFrom(const std::string& table, const std::string& source,
                                      const std::string& assignments, const std::string& on,
                                      const std::string& where) const
{
    if (m_kind == PostgreSql)
        return "UPDATE " + table + " SET " + assignments + " FROM " + source + " s WHERE " + on + " AND " + where;
    return "UPDATE " + table + " SET " + assignments + " FROM " + table + " INNER JOIN " + source + " s ON " + on +
           " WHERE " + where;
}

// Joins several statements into one round trip: A, B and C become "WITH q0 AS (A), q1 AS (B) C",
// and a single statement comes back unchanged. All parts see the data as it was before the whole
// ran, so a later one must not rely on what an earlier one wrote.
std::string QlODBCDialect::Together(const std::vector<std::string>& statements) const
{
    if (m_kind != PostgreSql || statements.empty())
        return std::string();
    // The others as data-changing WITH queries of the last.
    std::string out;
    for (size_t i = 0; i + 1 < statements.size(); ++i)
        out += (i ? ", q" : "WITH q") + std::to_string(i) + " AS (" + statements[i] + ")";
    return out + (out.empty() ? "" : " ") + statements.back();
}

// Runs select once for each row of table, and select may refer to alias. Rows for which it finds
// nothing drop out in both forms. "Offset 0" keeps the PostgreSQL planner from merging the
// subquery into the outer query.
std::string QlODBCDialect::FromEachRow(const std::string& table, const std::string& alias,
                                       const std::string& select, const std::string& rows) const
{
    if (m_kind == PostgreSql)
        return " From " + table + " " + alias + " Cross Join Lateral (" + select + " Offset 0) " + rows;
    return " From " + table + " " + alias + " Cross Apply (" + select + ") " + rows;
}

// Returns values as they are after the update. SQL Server needs the prefix on each column, so
// "a,b" becomes "inserted.a,inserted.b"; the list should hold plain column names.
std::string QlODBCDialect::UpdateReturning(const std::string& table, const std::string& assignments,
                                           const std::string& where, const std::string& list) const
{
    if (m_kind == PostgreSql)
        return "UPDATE " + table + " SET " + assignments + " WHERE " + where + " RETURNING " + list;
    std::string output;
    size_t from = 0;
    while (from <= list.size()) {
        // find gives npos behind the last comma, and min turns that into the end of the list.
        const size_t comma = std::min(list.find(',', from), list.size());
        output += (output.empty() ? "inserted." : ",inserted.") + list.substr(from, comma - from);
        from = comma + 1;
    }
    return "UPDATE " + table + " SET " + assignments + " OUTPUT " + output + " WHERE " + where;
}

// value is SQL text as FieldDefault produces it. PostgreSQL replaces an existing default, while
// SQL Server refuses a second one, so the old constraint has to be dropped first under the name
// that DefaultConstraintOf finds.
std::string QlODBCDialect::SetColumnDefault(const std::string& table, const std::string& column,
                                            const std::string& value) const
{
    if (m_kind == PostgreSql)
        return "ALTER TABLE " + table + " ALTER COLUMN " + column + " SET DEFAULT " + value;
    return "alter table " + table + " add default " + value + " for " + column;
}

namespace {

// The underscore belongs to a word, so SchemaStatement leaves a column such as image_id alone
// although it begins with a type name.
bool DialectWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool DialectWordIs(const std::string& word, const char* name)
{
    if (word.size() != std::strlen(name))
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The text from at on without blanks matches part (letter case ignored);
// its length in text, or 0.
size_t DialectMatchCompact(const std::string& text, size_t at, const char* part)
{
    // Blanks and tabs before each character of part are skipped: behind "getdate" in "getdate ( )"
    // the part "()" matches with length 4. A match is at least 1 long for a part that is not
    // empty, so callers can use the result as a condition.
    size_t i = at;
    for (const char* p = part; *p; ++p) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(*p)))
            return 0;
        ++i;
    }
    return i - at;
}

}  // namespace

// Rewrites a schema statement in SQL Server form for PostgreSQL in one pass over literals,
// brackets, words and single characters: "[Pic] image" becomes "Pic bytea". SQL Server gets the
// text unchanged. Whatever is not recognised is copied, so the rest must already be valid in both
// systems.
std::string QlODBCDialect::SchemaStatement(const std::string& text) const
{
    if (m_kind != PostgreSql)
        return text;
    std::string out;
    out.reserve(text.size() + 32);
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Literals are copied whole, so a word like image inside one is not replaced. One without
        // a closing quote runs to the end of the text.
        if (c == '\'') {  // a literal, "''" inside it
            size_t j = i + 1;
            while (j < text.size()) {
                if (text[j] == '\'' && (j + 1 >= text.size() || text[j + 1] != '\''))
                    break;
                j += text[j] == '\'' ? 2 : 1;
            }
            j = j < text.size() ? j + 1 : j;
            out.append(text, i, j - i);
            i = j;
            continue;
        }
        // Without the brackets the name is unquoted and PostgreSQL folds it to lower case, which
        // is why the lookups above compare with lower().
        if (c == '[' || c == ']') {
            ++i;
            continue;
        }
        if (!DialectWordChar(c)) {
            out += c;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && DialectWordChar(text[j]))
            ++j;
        const std::string word = text.substr(i, j - i);
        if (DialectWordIs(word, "image")) {
            out += "bytea";
        } else if (DialectWordIs(word, "smalldatetime") || DialectWordIs(word, "datetime")) {
            out += "timestamp";
        } else if (size_t n = DialectWordIs(word, "getdate") ? DialectMatchCompact(text, j, "()") : 0) {
            out += "CURRENT_TIMESTAMP";
            j += n;
        } else if (DialectWordIs(word, "identity") && DialectMatchCompact(text, j, "(1,1)")) {
            out += "GENERATED BY DEFAULT AS IDENTITY";
            j += DialectMatchCompact(text, j, "(1,1)");
        } else if (DialectWordIs(word, "space") && DialectMatchCompact(text, j, "(")) {
            // space(3) becomes a literal of three blanks. The loop stops reading digits once the
            // number has reached 8000, which keeps it below 80000; any digits left over make the
            // closing parenthesis fail to match.
            size_t k = j + DialectMatchCompact(text, j, "(");
            int blanks = 0;
            while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) && blanks < 8000)
                blanks = blanks * 10 + (text[k++] - '0');
            const size_t close = DialectMatchCompact(text, k, ")");
            if (close) {
                out += "'" + std::string(static_cast<size_t>(blanks), ' ') + "'";
                j = k + close;
            } else {
                // Only the word is copied; j still points behind it, so the parenthesis and what
                // follows go through the main loop.
                out += word;
            }
        } else {
            out += word;
        }
        i = j;
    }
    return out;
}

// Both forms hand out the value from before the step: a counter at 5 returns 5 and becomes 6. The
// updlock hint makes a second caller wait at the select, or both would read 5. PostgreSQL needs no
// hint, as its single UPDATE locks the row.
std::string QlODBCDialect::MaxIdProcedure() const
{
    if (m_kind == PostgreSql)
        return "CREATE OR REPLACE FUNCTION GetMaxID(nDatasetID int, OUT nMaxID int) AS $$ "
               "UPDATE VnMaxIDs SET VnMaxID = VnMaxID + 1 WHERE VnDatasetID = nDatasetID "
               "RETURNING VnMaxID - 1 $$ LANGUAGE sql";
    return "CREATE PROCEDURE GetMaxID @nDatasetID int,@nMaxID int out AS \n"
           "begin \n"
           "begin tran \n"
           "select @nMaxID = VnMaxID from VnMaxIDs with(updlock) where VnDatasetID = @nDatasetID \n"
           "update VnMaxIDs set VnMaxID = VnMaxID + 1 where VnDatasetID = @nDatasetID \n"
           "commit \n"
           "end \n";
}

// Returns the value after the step, 6 for a counter at 5, where GetMaxID would return 5. SQL
// Server gets an empty string, so its callers need another way.
std::string QlODBCDialect::DrawCounter() const
{
    if (m_kind == PostgreSql)
        return "UPDATE VnMaxIDs SET VnMaxID = VnMaxID + 1 WHERE VnDatasetID = ? RETURNING VnMaxID";
    return std::string();
}

// SQL Server sequences are bigint unless told otherwise, hence "as int". Starting at 1 leaves 0
// free as the error value of GetSeqValue.
std::string QlODBCDialect::CreateSequence(const std::string& name) const
{
    if (m_kind == PostgreSql)
        return "Create Sequence " + name + " start with 1";
    return "Create Sequence " + name + " as int start with 1";
}

std::string QlODBCDialect::NextSequenceValue(const std::string& name) const
{
    if (m_kind == PostgreSql)
        return "select nextval('" + name + "')";
    return "select next value for " + name;
}

// The forms differ in meaning: currval gives the last value drawn by this session and fails if
// there was none, while sys.sequences shows the value whoever drew it. The convert is needed
// because that column is a sql_variant.
std::string QlODBCDialect::CurrentSequenceValue(const std::string& name) const
{
    if (m_kind == PostgreSql)
        return "select currval('" + name + "')";
    return "select convert(int, current_value) from sys.sequences where name = '" + name + "'";
}

// A PostgreSQL connection sees only its own database, so the name is ignored and the connection
// must already be to that database. SQL Server reaches across by the qualified name.
// StoreVersionIn works the same way.
std::string QlODBCDialect::TableExistsIn(const std::string& database) const
{
    if (m_kind == PostgreSql)
        return TableExists();
    return "select count(*) from " + QuoteName(database) + ".dbo.sysobjects where name = ? and xtype = 'U'";
}

std::string QlODBCDialect::StoreVersionIn(const std::string& database) const
{
    if (m_kind == PostgreSql)
        return "select VnVersion from VnDataSourceInfo";
    return "select VnVersion from " + QuoteName(database) + ".dbo.VnDataSourceInfo";
}

// A database that exists before any of ours does, for the connection that looks up, lists and
// creates databases.
const char* QlODBCDialect::MaintenanceDatabase() const { return m_kind == PostgreSql ? "postgres" : "master"; }

// PostgreSQL compares here with letter case, which fits CreateDatabase, where the quoted name
// keeps its case.
std::string QlODBCDialect::DatabaseExists() const
{
    if (m_kind == PostgreSql)
        return "select count(*) from pg_catalog.pg_database where datname = ?";
    return "SELECT count(*) FROM MASTER.DBO.SYSDATABASES WHERE NAME = ?";
}

// Neither system allows this inside a transaction, so autocommit must be on. folder matters only
// to SQL Server and must end in a separator, because the file name is appended directly: name
// "map" gives map_Data.mdf and map_Log.ldf.
std::string QlODBCDialect::CreateDatabase(const std::string& name, const std::string& folder) const
{
    if (m_kind == PostgreSql)
        return "CREATE DATABASE " + QuoteName(name);
    // File paths are string literals and double the quote, whereas logical names are identifiers
    // and go through QuoteName.
    auto literal = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            out += c;
            if (c == '\'')
                out += '\'';
        }
        return out + "'";
    };
    const std::string quoted = QuoteName(name);
    return "CREATE DATABASE " + quoted + " ON PRIMARY (NAME = " + QuoteName(name) +
           ", FILENAME = " + literal(folder + name + "_Data.mdf") + ", SIZE = 10MB, FILEGROWTH = 20) LOG ON (NAME = " +
           QuoteName(name + "_log") + ", FILENAME = " + literal(folder + name + "_Log.ldf") +
           ", SIZE = 10MB, FILEGROWTH = 20)";
}

// The PostgreSQL list leaves out templates; the SQL Server list includes the system databases.
std::string QlODBCDialect::DatabaseList() const
{
    if (m_kind == PostgreSql)
        return "SELECT datname FROM pg_catalog.pg_database WHERE NOT datistemplate ORDER BY oid";
    return "SELECT name FROM master.dbo.sysdatabases";
}

// Bind the count first, then the dataset id. The result is the counter after the step: at 10 with
// a count of 5 it returns 15, and the old value is the result less the count. One statement does
// both, so two callers cannot get the same range.
std::string QlODBCDialect::ReserveCounterRange() const
{
    if (m_kind == PostgreSql)
        return "UPDATE VnMaxIDs SET VnMaxID = VnMaxID + ? WHERE VnDatasetID = ? RETURNING VnMaxID";
    return "UPDATE VnMaxIDs SET VnMaxID = VnMaxID + ? OUTPUT inserted.VnMaxID WHERE VnDatasetID = ?";
}

// Bind the new value, the dataset id and the value the counter is expected to have. After a range
// ending at 15, setting 12 works only while the counter is still 15. If someone has drawn since,
// no row is updated and the unused numbers stay a gap.
std::string QlODBCDialect::ReturnCounterRange() const
{
    return "UPDATE VnMaxIDs SET VnMaxID = ? WHERE VnDatasetID = ? AND VnMaxID = ?";
}

// The PostgreSQL form describes the columns without returning rows. The SQL Server form has no
// condition, so its result spans the whole table.
std::string QlODBCDialect::BulkAddSelect(const std::string& table, const std::string& columns) const
{
    if (m_kind == PostgreSql)
        return "SELECT " + columns + " FROM " + table + " WHERE 1 = 0";
    return "SELECT " + columns + " FROM " + table;
}

// columnCount must equal the number of names in columns: 3 gives VALUES(?,?,?).
std::string QlODBCDialect::BulkAddInsert(const std::string& table, const std::string& columns,
                                         int columnCount) const
{
    std::string marks;
    for (int i = 0; i < columnCount; ++i)
        marks += i ? ",?" : "?";
    return "INSERT INTO " + table + "(" + columns + ") VALUES(" + marks + ")";
}

// A list of any length takes one parameter, so the statement text stays the same and can remain
// prepared. The parameter is the text from IntegerListText. SQL Server has no such form here and
// gets an empty string.
std::string QlODBCDialect::IntegerListCondition(const std::string& column) const
{
    if (m_kind == PostgreSql)
        return column + " = ANY(CAST(? AS int[]))";
    return std::string();
}

// Writes a PostgreSQL array: 1, 2 and 3 give "{1,2,3}". A count of 0 gives "{}", which matches no
// row.
std::string QlODBCDialect::IntegerListText(const int* values, int count)
{
    std::string text = "{";
    // The longest piece is ",-2147483648" with 12 characters and the closing zero, so 16 are
    // enough.
    char number[16];
    for (int i = 0; i < count; ++i) {
        const int n = std::snprintf(number, sizeof number, i ? ",%d" : "%d", values[i]);
        text.append(number, static_cast<size_t>(n));
    }
    return text + "}";
}

// Base64 takes 4 characters for 3 bytes where hex takes 6, so less is transferred. An empty result
// means the column is to be read as it is.
std::string QlODBCDialect::LongBinaryBase64(const std::string& column) const
{
    return LongBinaryAsHex() ? "encode(" + column + ",'base64')" : std::string();
}

// Bytes that a value of this type takes in a packed record; 0 means the type cannot be packed.
// Names are compared with letter case, in the short form that the PostgreSQL driver reports.
int QlODBCDialect::PackedWidth(const char* typeName) const
{
    if (m_kind != PostgreSql || !typeName)
        return 0;
    if (std::strcmp(typeName, "int2") == 0)
        return 2;
    if (std::strcmp(typeName, "int4") == 0 || std::strcmp(typeName, "float4") == 0)
        return 4;
    return std::strcmp(typeName, "float8") == 0 ? 8 : 0;
}

// Packs several columns into one base64 value: a 4-byte null mask, then each value in its fixed
// width. Up to 31 columns fit, using bits 0 to 30 and leaving the sign bit alone. An int4 of 7
// beside a null float8 gives mask 2 and 4 + 4 + 8 = 16 bytes.
std::string QlODBCDialect::PackedTerm(const std::vector<std::string>& columns,
                                      const std::vector<std::string>& types) const
{
    if (m_kind != PostgreSql || columns.empty() || columns.size() > 31 || types.size() != columns.size())
        return std::string();
    // A row without nulls takes the plain concatenation (null as soon as
    // one value is), the others the masked one.
    std::string plain, mask, values;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (PackedWidth(types[i].c_str()) == 0)
            return std::string();
        const std::string& c = columns[i];
        const std::string send = types[i] + "send";
        plain += "||" + send + "(" + c + ")";
        mask += (i ? "|" : "") + std::string("((") + c + " IS NULL)::int<<" + std::to_string(i) + ")";
        // A null is sent as a zero of the same type, so later values keep their offsets; the mask
        // tells it from a real zero.
        values += "||coalesce(" + send + "(" + c + ")," + send + "(0::" + types[i] + "))";
    }
    return "encode(coalesce(int4send(0)" + plain + ",int4send(" + mask + ")" + values + "),'base64')";
}

// "WITH HOLD" keeps the cursor alive after the transaction that declared it, and SCROLL lets
// MoveAndFetch go backwards. A held cursor keeps its result on the server until CloseCursor or the
// end of the session.
std::string QlODBCDialect::DeclareCursor(const std::string& name, const std::string& select) const
{
    return "DECLARE " + name + " SCROLL CURSOR WITH HOLD FOR " + select;
}

std::string QlODBCDialect::FetchForward(const std::string& name, long long rows) const
{
    return "FETCH FORWARD " + std::to_string(rows) + " FROM " + name;
}

// MOVE ABSOLUTE stops on the given row and the fetch begins with the next: position 200 and 100
// rows give rows 201 to 300, and position 0 starts at the first.
std::string QlODBCDialect::MoveAndFetch(const std::string& name, long long position, long long rows) const
{
    return "MOVE ABSOLUTE " + std::to_string(position) + " IN " + name + ";" + FetchForward(name, rows);
}

std::string QlODBCDialect::CloseCursor(const std::string& name) const { return "CLOSE " + name; }

// Inserts many rows with one parameter per column, each an array in text form. The types int4 and
// float8 give unnest(?::int4[],?::float8[]). types must follow the order of columns, and the
// arrays should be equally long, since unnest fills shorter ones with NULL.
std::string QlODBCDialect::ArrayInsert(const std::string& table, const std::string& columns,
                                       const std::vector<std::string>& types) const
{
    if (m_kind != PostgreSql || types.empty())
        return std::string();
    std::string arrays;
    for (const std::string& type : types)
        arrays += (arrays.empty() ? "?::" : ",?::") + type + "[]";
    return "Insert into " + table + " (" + columns + ") Select * From unnest(" + arrays + ")";
}

}  // namespace Qel

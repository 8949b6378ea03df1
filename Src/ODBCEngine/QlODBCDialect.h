// QlODBCDialect: every SQL text that differs between the servers behind an
// ODBC connection, one object per connection. The SQL Server form gives the
// statements the provider was written with; the PostgreSQL form the same
// work for psqlODBC. Values never enter a text: where a statement takes a
// number or a date-time it has a "?" for a bound parameter.
#pragma once

#include "ODBCEngine/VrODBCEngineApi.h"

#include <string>
#include <vector>

namespace Qel {

class VRODBCENGINE_API QlODBCDialect {
public:
    enum Kind { SqlServer = 0, PostgreSql = 1 };

    explicit QlODBCDialect(Kind kind = SqlServer) : m_kind(kind) {}
    Kind GetKind() const { return m_kind; }
    bool IsPostgreSql() const { return m_kind == PostgreSql; }

    // From a driver's name before connecting ("PostgreSQL ..." or
    // psqlODBC's library); SQL Server otherwise.
    static Kind FromDriverName(const char* driver);
    // From the server's SQL_DBMS_NAME; false when it names neither.
    static bool FromDbmsName(const char* dbms, Kind& kind);
    // The PostgreSQL name of a charset (QlTextCodec::Charset): UTF8 for 250,
    // GB18030 for the default and unknown ones.
    static const char* PostgreSqlEncoding(int charset);

    // A value of a driver connect string: braced with "}" doubled where the
    // driver reads braces (every key of SQL Server's; the password and the
    // options of psqlODBC, which takes its other values up to the next ";"
    // as they are); false for a value the driver would read as more keys.
    bool ConnectValue(const char* key, const std::string& value, std::string& out) const;
    // Keys that follow the five of a driver connect (empty for SQL Server).
    std::string DriverOptions(int charset) const;

    // A described column: the system's field type, size and precision from
    // the SQL type and column size; false when the type is not mapped (the
    // field type is then the SQL type, size and precision unwritten).
    bool DescribeType(short sqlType, unsigned long columnSize, short& fieldType, unsigned long& size,
                      short& precision) const;

    // ---- Names ---------------------------------------------------------
    std::string QuoteName(const std::string& name) const;
    // A word either server reads as a keyword (letter case ignored): no
    // dataset or field may take it as its name.
    static bool IsReservedWord(const std::string& name);
    // A table's name as the catalogue calls (SQLColumns) take it: folded to
    // lower case on PostgreSQL, the pattern characters "_" and "%" escaped.
    std::string CatalogueName(const std::string& table) const;
    // A session temporary table's name ("#name" on SQL Server).
    std::string TempTableName(const std::string& name) const;
    // "a = b" ignoring the letter case of names.
    std::string NameEquals(const std::string& column, const std::string& value) const;

    // ---- Fields ----------------------------------------------------------
    // A column's field from the type name the catalogue (SQLColumns) gives,
    // letter case ignored: SQL Server's names, and PostgreSQL's int2, int4,
    // int8, float4, float8, numeric, bool, varchar, bpchar, text, bytea,
    // timestamp, date, uuid and money. Precision and scale -1 where the type
    // has none. False for a name of neither (the column is then no field).
    struct ColumnField {
        int type = 0;
        int size = 0;
        int precision = -1;
        int scale = -1;
    };
    bool FieldFromTypeName(const std::string& typeName, long columnSize, long bufferLength, int digits,
                           bool digitsNull, ColumnField& out) const;
    // The column type that holds a field of the system's type (empty for a
    // type it does not map: 9, 17 and the unknown ones). A long or wide
    // text (12, 127) of a size below 1 takes 3096 characters.
    std::string FieldTypeText(int type, int size, int precision, int scale) const;
    // The DEFAULT clause value for a field's default text, formatted for
    // this server: for the text types a literal (an enclosing "('...')" or
    // '...'[::cast] taken off first), for the boolean 1 or 0 (true or false)
    // by "TRUE", for numbers a numeric literal only, for date-times the
    // server's now (from getdate(), CURRENT_TIMESTAMP, now() or
    // localtimestamp) or a quoted date-time literal, for a GUID a quoted
    // GUID. False for anything else (a default that would be SQL).
    bool FieldDefault(int type, const std::string& text, std::string& out) const;
    // The name of the default constraint of a column (table, column bound),
    // one row; empty where a column's default goes with the column.
    std::string DefaultConstraintOf() const;

    // ---- Tables and indexes (each a whole statement) -------------------
    // One row with one integer column, 0 or more, when the table exists;
    // the table's name is the one bound parameter.
    std::string TableExists() const;
    // The same for an index: its table's name then the index's name.
    std::string IndexExists() const;
    std::string DropTable(const std::string& table) const;
    std::string DropTableIfExists(const std::string& table) const;
    std::string CreateIndex(const std::string& index, const std::string& table, const std::string& columns) const;
    std::string DropIndex(const std::string& index, const std::string& table) const;
    std::string CreateTempTable(const std::string& name, const std::string& columns) const;
    std::string Truncate(const std::string& table) const;
    // Gathers the table's statistics for the planner again: of one column
    // where given and the server gathers them by column (PostgreSQL).
    std::string Analyze(const std::string& table, const std::string& column = std::string()) const;
    // "ALTER TABLE t ADD a int, b int": columns as "a int,b int".
    std::string AlterAddColumns(const std::string& table, const std::string& columns) const;
    // A rewrite of the whole table (and its indexes, each built again)
    // with an integer column set to value in every row, where the server
    // has one (PostgreSQL; empty where it has not): cheaper than an UPDATE
    // that makes a new version of each row and enters it into every index.
    // It fails where a view depends on the column; the value is written
    // into the text (the statement takes no parameters).
    std::string RewriteIntColumn(const std::string& table, const std::string& column, int value) const;
    // Takes the table for the transaction alone, failing at once where
    // another session holds any lock on it (empty where RewriteIntColumn is).
    std::string LockTableNoWait(const std::string& table) const;
    // Sets the statistics target of the analyses for the rest of the
    // transaction (PostgreSQL; empty where the server has none).
    std::string StatisticsTargetForTransaction(int target) const;
    // A SELECT of an integer column and four double columns of a table's
    // rows, all five set, as base64 text of their binary forms (big-endian,
    // 36 bytes a row), one text for the rows of each quotient of the integer
    // column by rowsPerText (rounded toward zero), where the server has the
    // binary forms (PostgreSQL; empty where it has not); each text followed
    // by the expressions of alsoSelect where given (aggregates over its rows,
    // "min(a),max(b)").
    std::string PackedIntDoubles(const std::string& table, const std::string& id, const char* const columns[4],
                                 int rowsPerText, const std::string& alsoSelect = std::string()) const;
    // A rewrite of the table with its rows in the order of an index, where
    // the server has one (PostgreSQL; empty where it has not), and the
    // statement that then takes off the index's mark as the table's order.
    std::string OrderTableBy(const std::string& table, const std::string& index) const;
    std::string ForgetTableOrder(const std::string& table) const;

    // ---- Column types and expressions ----------------------------------
    std::string IdentityType() const;  // an integer key the server numbers
    std::string BlobType() const;
    std::string DateTimeType() const;
    std::string Now() const;           // the server's current date-time
    std::string StdDev(const std::string& expression) const;
    std::string Variance(const std::string& expression) const;
    // A SELECT of at most rows rows: the list, the rest (FROM ...).
    std::string SelectTop(int rows, const std::string& list, const std::string& rest) const;
    // A SELECT whose rows stay locked against other writers until the
    // transaction ends: the list, the table, the condition.
    std::string SelectForUpdate(const std::string& list, const std::string& table,
                                const std::string& condition) const;
    // The same with a lock that other readers of this kind share and that
    // keeps SelectForUpdate's writers out until the transaction ends.
    std::string SelectForShare(const std::string& list, const std::string& table,
                               const std::string& condition) const;
    // The server's clock at the statement, to the microsecond or better
    // (not the transaction's start), and the column type that keeps it.
    std::string PreciseNow() const;
    std::string PreciseTimeType() const;
    // An empty table of source's columns and their defaults, no key.
    std::string CopyTableLayout(const std::string& target, const std::string& source) const;
    // An UPDATE of table's rows from the rows of source (alias s) that
    // match them: assignments as "a = s.a,b = s.b", the match on and the
    // further condition on the source where.
    // Data-changing statements (none answering rows, none reading what
    // another changes) as one statement, their parameters in order; empty
    // where the server has no such form (SQL Server: each is sent alone).
    std::string Together(const std::vector<std::string>& statements) const;
    // An UPDATE of table answering list (comma-separated columns of the
    // updated rows) as a result set.
    std::string UpdateReturning(const std::string& table, const std::string& assignments,
                                const std::string& where, const std::string& list) const;
    // "FROM table alias" with each of its rows joined to the rows of a
    // SELECT that reads that row's columns (by alias), run once a row where
    // the server has such a join (PostgreSQL's LATERAL, kept from being
    // turned into a join that reads the whole of the SELECT's table; SQL
    // Server's CROSS APPLY): the text from FROM on, the SELECT's rows under
    // the name rows.
    std::string FromEachRow(const std::string& table, const std::string& alias, const std::string& select,
                            const std::string& rows) const;
    std::string UpdateFrom(const std::string& table, const std::string& source, const std::string& assignments,
                           const std::string& on, const std::string& where) const;
    // A column's default value (a literal of FieldDefault) set afterwards.
    std::string SetColumnDefault(const std::string& table, const std::string& column,
                                 const std::string& value) const;

    // ---- Schema --------------------------------------------------------
    // A CREATE TABLE or INSERT written for SQL Server in this server's form:
    // on PostgreSQL image becomes bytea, (SMALL)DATETIME timestamp, getdate()
    // CURRENT_TIMESTAMP, SPACE(n) a literal of n blanks, "IDENTITY (1, 1)"
    // an identity column and bracketed names plain names; quoted literals
    // are kept as they are.
    std::string SchemaStatement(const std::string& sqlServerText) const;
    // The GetMaxID(dataset id, out previous counter) routine that
    // "{call GetMaxID(?,?)}" calls: a procedure on SQL Server, a function
    // with an OUT parameter on PostgreSQL.
    std::string MaxIdProcedure() const;
    // The draw of GetMaxID as a statement that returns the raised counter
    // (the next identifier) as VnMaxID, for use inside a write (PostgreSQL,
    // whose writes take such a statement as a part); empty for SQL Server.
    // The dataset identifier is the one parameter.
    std::string DrawCounter() const;
    // Raises a dataset's counter row of VnMaxIDs by a count in one
    // statement that returns the raised value as its one row (parameters:
    // the count, then the dataset identifier), so that the identifiers
    // between the old and the new value are the caller's alone.
    std::string ReserveCounterRange() const;
    // Gives identifiers of a reservation back: the counter set to a lower
    // value where it still holds the reservation's last (parameters: the
    // new value, the dataset identifier, the last), so that nothing another
    // writer drew since is given twice.
    std::string ReturnCounterRange() const;

    // ---- Sequences -----------------------------------------------------
    std::string CreateSequence(const std::string& name) const;
    std::string NextSequenceValue(const std::string& name) const;

    std::string CurrentSequenceValue(const std::string& name) const;

    // ---- Catalogue -----------------------------------------------------
    std::string DatabaseList() const;
    // A count of the tables named as the one bound parameter in database
    // (SQL Server reads another database's catalogue; PostgreSQL the one
    // connected to, database not used), and the version column of a store's
    // information table there.
    std::string TableExistsIn(const std::string& database) const;
    std::string StoreVersionIn(const std::string& database) const;
    // The database to connect to for creating others ("master"; "postgres").
    const char* MaintenanceDatabase() const;
    // One row, the count of databases named as the one bound parameter.
    std::string DatabaseExists() const;
    // Creates the database (the name quoted); on SQL Server with its data
    // and log files in folder, the paths as literals.
    std::string CreateDatabase(const std::string& name, const std::string& folder) const;

    // ---- Bulk add ------------------------------------------------------
    // The SELECT that opens a bulk add of columns into table (it selects no
    // row where the driver reads the result whole).
    std::string BulkAddSelect(const std::string& table, const std::string& columns) const;
    // The INSERT of parameter arrays where bulk add is not offered.
    std::string BulkAddInsert(const std::string& table, const std::string& columns, int columnCount) const;
    // An INSERT of many rows that takes each column's values as one bound
    // array text ("{v,v,...}"; types "int4" or "float8"), where the server
    // reads arrays (PostgreSQL); empty where it does not.
    std::string ArrayInsert(const std::string& table, const std::string& columns,
                            const std::vector<std::string>& types) const;

    // ---- Lists of integers --------------------------------------------------
    // A condition that an integer column's value is one of those of one
    // bound text parameter (IntegerListText) where the server reads such a
    // list (PostgreSQL); empty where it does not, and the values then take
    // a marker each.
    std::string IntegerListCondition(const std::string& column) const;
    // The parameter of IntegerListCondition: "{1,2,3}".
    static std::string IntegerListText(const int* values, int count);

    // ---- Server cursors --------------------------------------------------
    // Whether the server keeps a scrollable cursor over a SELECT's result
    // for the session (PostgreSQL; SQL Server's driver scrolls its own).
    // Then: the statement that declares one, held past the commits of the
    // transaction that makes it; fetching rows forward from where it stands;
    // the one that places it before a row (0-based, so that the next fetch
    // begins with that row) and fetches rows from there, two results of one
    // text; and the one that closes it.
    bool HasServerCursors() const { return m_kind == PostgreSql; }
    // Whether long binary values are read fastest as the driver's hex text
    // (psqlODBC gets bytea as hex digits and turns them into bytes one by
    // one, at about twice the cost of copying the digits and decoding them).
    bool LongBinaryAsHex() const { return m_kind == PostgreSql; }
    // Whether double columns are read fastest as the driver's text, parsed
    // only when a value is read (psqlODBC gets every value as text and, for
    // a double bound as one, compares it with three names and parses it at
    // every fetch).
    bool DoublesAsText() const { return m_kind == PostgreSql; }
    // The select-list term that reads a long binary column as base64 text
    // where LongBinaryAsHex (a third fewer characters for the server to
    // send and the driver to copy one by one than its hex), or empty.
    std::string LongBinaryBase64(const std::string& column) const;
    // The fixed-width result columns of a row read as one value where the
    // driver spends more on each value than on its characters (psqlODBC):
    // the width in bytes a column of the driver's type name travels in
    // ("int2", "int4", "float4", "float8"), 0 for one that stays a column
    // of its own or a dialect that reads none so.
    int PackedWidth(const char* typeName) const;
    // The select-list term of such columns (names and the driver's type
    // names): base64 text of a 32-bit big-endian mask of the null values
    // (bit i for column i), then each value's big-endian binary form, zeros
    // where null; empty for more than 31 columns or a dialect without it.
    std::string PackedTerm(const std::vector<std::string>& columns, const std::vector<std::string>& types) const;
    std::string DeclareCursor(const std::string& name, const std::string& select) const;
    std::string FetchForward(const std::string& name, long long rows) const;
    std::string MoveAndFetch(const std::string& name, long long position, long long rows) const;
    std::string CloseCursor(const std::string& name) const;

private:
    Kind m_kind;
};

}  // namespace Qel

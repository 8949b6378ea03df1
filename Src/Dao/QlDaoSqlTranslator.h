// QlDaoSqlTranslator: the engine's SQL dialect translated, token by token,
// into SQLite's.
//
// The subset: SELECT (DISTINCT, field lists, "t.*", AS, FROM with comma and
// parenthesised INNER, LEFT, RIGHT and FULL OUTER joins, WHERE, GROUP BY,
// HAVING, ORDER BY, UNION), INSERT INTO ... VALUES or SELECT, UPDATE ... SET,
// DELETE [*] FROM; conditions with = <> < > <= >=, AND, OR, NOT, IS [NOT]
// NULL, [NOT] BETWEEN, [NOT] IN (list or SELECT), EXISTS, [NOT] LIKE with a
// quoted pattern of * and ?, + - * /; the aggregates Count, Sum, Avg, Min,
// Max, First, Last (the value of the first or last row of the group), StDev
// and Var; "[names]", 'text' and "text", #dates#, true and false, and ?
// parameters. Data definition: CREATE TABLE, ALTER TABLE ADD and DROP
// [COLUMN | CONSTRAINT], DROP TABLE, CREATE [UNIQUE] INDEX ... [WITH PRIMARY
// | DISALLOW NULL | IGNORE NULL], DROP INDEX ... ON. Everything else (the &
// operator, IIf, Mid and the other functions, TOP, Mod ...) fails with a
// QlDaoException.
//
// Text given and returned is UTF-8. Names are always quoted for SQLite, so
// no word of the input can become a keyword or a comment of SQLite's.
#pragma once

#include "QlDaoFieldInfo.h"

#include <functional>
#include <string>

namespace Qel {

class QlDaoSqlStatement {
public:
    enum Kind { Select, Insert, Update, Delete, CreateTable, DropTable, AddField, DropField, CreateIndex, DropIndex };
    Kind kind = Select;
    // SQLite's text of a query or data change.
    std::string sql;
    int parameterCount = 0;
    // Data definition: the table, its new fields and indexes (names tagged
    // UTF-8), the field or index to drop.
    std::string table;
    QlArray<QlDaoFieldInfo> fields;
    QlArray<QlDaoIndexInfo> indexes;
    std::string dropName;
    // A query of the rows of one table, without grouping, DISTINCT,
    // aggregates or UNION: the table (as named in the text) and SQLite's
    // texts of the field list, of the FROM item (with its alias) and of what
    // follows it (WHERE, ORDER BY). Empty for any other query.
    std::string rowTable;
    std::string fieldsSql;
    std::string fromSql;
    std::string tailSql;
    // A query with columns that only pick a value of their argument (Min,
    // Max, First and Last): SQLite's text of a query over the same FROM
    // whose columns are those arguments in their places and the other
    // columns as they stand, which tells the fields the picks read. Empty
    // when no column picks, and for a UNION.
    std::string pickSql;

    bool IsDefinition() const { return kind >= CreateTable; }
    bool ReadsOneTable() const { return !rowTable.empty(); }
};

class QlDaoSqlTranslator {
public:
    // One statement, optionally ended by ";". Throws QlDaoException.
    static QlDaoSqlStatement Translate(const std::string& jet);
    // A condition alone, such as a find's filter.
    static std::string TranslateCondition(const std::string& jet, int& parameterCount);
    // A condition whose names stand for values: resolve(qualifier, name)
    // gives the SQLite text that stands for a name ("name", or
    // "qualifier.name") in its place, such as a numbered parameter, or ""
    // for a name that stays a name. The condition may have no parameters of
    // its own.
    using NameResolver = std::function<std::string(const std::string& qualifier, const std::string& name)>;
    static std::string TranslateCondition(const std::string& jet, const NameResolver& resolve);
    // A default value: a number, a quoted text, true, false, a #date# or Null,
    // as an SQLite literal. Throws QlDaoException (InvalidArgument).
    static std::string TranslateDefault(const std::string& jet);

    // The name in SQLite's double quotes.
    static std::string QuoteName(const std::string& name);
    // Text in SQLite's single quotes.
    static std::string QuoteText(const std::string& text);
    // The engine's rules for the names of tables, fields and indexes: 1 to 64
    // characters, none of them . ! ` [ ] or a control character, no leading
    // blank; names the database keeps to itself are refused too.
    static bool IsValidName(const std::string& name);
    // Names of the database's own catalogue and of SQLite's tables.
    static bool IsReservedName(const std::string& name);
};

}  // namespace Qel

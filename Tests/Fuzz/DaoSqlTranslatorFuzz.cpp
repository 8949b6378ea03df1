// Translates arbitrary text of the engine's dialect. What the translator
// accepts must reach SQLite as one statement, or one condition, that touches
// only what the dialect can reach: no pragma, attachment, catalogue table or
// function outside the aggregates.
#include "Dao/QlDaoException.h"
#include "Dao/QlDaoSqlTranslator.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Qel;

namespace {

// Compares a lower-cased copy, so "SQLITE_Master" matches the prefix "sqlite_"; a null or shorter
// name matches nothing.
bool Reserved(const char* name)
{
    if (!name)
        return false;
    std::string lower(name);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.compare(0, 4, "_dao") == 0 || lower.compare(0, 7, "sqlite_") == 0;
}

// SQLite calls this while it compiles a statement, once for each access the statement would make.
// An access outside the dialect traps instead of being denied, so the fuzzer stops on the input
// that caused it.
int Authorize(void*, int action, const char* a, const char* b, const char*, const char*)
{
    switch (action) {
    case SQLITE_SELECT: return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        if (Reserved(a))
            __builtin_trap();
        return SQLITE_OK;
    // For this action SQLite passes the function's name in b, not a. "like" is listed because the
    // LIKE operator compiles to a call of that function.
    case SQLITE_FUNCTION: {
        static const char* const allowed[] = {"count", "sum", "avg", "min", "max", "daostdev", "daovar", "like"};
        for (const char* f : allowed)
            if (b && sqlite3_stricmp(b, f) == 0)
                return SQLITE_OK;
        __builtin_trap();
    }
    default: __builtin_trap();
    }
}

sqlite3* Database()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        // With this off, a double-quoted name that matches no column is an error and not silently
        // a string literal.
        sqlite3_db_config(d, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_exec(d, "CREATE TABLE a(VnID INTEGER PRIMARY KEY, Name TEXT, Len REAL); "
                        "CREATE TABLE b(VnID INTEGER, Kind INTEGER, Label TEXT);",
                     nullptr, nullptr, nullptr);
        // Set only after the tables exist: CREATE TABLE is itself an action that Authorize traps
        // on.
        sqlite3_set_authorizer(d, Authorize, nullptr);
        return d;
    }();
    return db;
}

// Compiles the text without ever stepping it, so the tables stay empty. SQLITE_ERROR is tolerated,
// since accepted text may still name an unknown table or column; any other failure traps.
void Prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(Database(), sql.c_str(), int(sql.size()), &statement, &tail);
    if (rc == SQLITE_OK) {
        // One statement, the whole text.
        while (tail && *tail == ' ')
            ++tail;
        // For "SELECT 1; SELECT 2" the tail is " SELECT 2"; past the space, the S traps.
        if (tail && *tail)
            __builtin_trap();
    } else if (rc != SQLITE_ERROR) {
        __builtin_trap();
    }
    sqlite3_finalize(statement);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const QlDaoSqlStatement s = QlDaoSqlTranslator::Translate(text);
        // A definition is not compiled, because its actions would reach Authorize's default case.
        if (!s.IsDefinition())
            Prepare(s.sql);
        // The pieces a recordset reads one table's rows with.
        if (s.ReadsOneTable()) {
            Prepare("SELECT rowid FROM " + s.fromSql + (s.tailSql.empty() ? "" : " " + s.tailSql));
            Prepare("SELECT rowid, " + s.fieldsSql + " FROM " + s.fromSql + " WHERE rowid IN (?1, ?2)");
        }
    } catch (const QlDaoException&) {
    }
    // Each translation has its own try block, so a refusal by one does not skip the rest.
    try {
        // A condition on a row's values, as a snapshot finds.
        Prepare("SELECT " + QlDaoSqlTranslator::TranslateCondition(text, [](const std::string& q, const std::string& n) {
                    // Both columns become parameters, so the SELECT compiles without a FROM
                    // clause.
                    if (q.empty() && (n == "Name" || n == "Len"))
                        return std::string(n == "Name" ? "?1 COLLATE NOCASE" : "?2");
                    return std::string();
                }));
    } catch (const QlDaoException&) {
    }
    try {
        int parameters = 0;
        Prepare("SELECT * FROM a WHERE " + QlDaoSqlTranslator::TranslateCondition(text, parameters));
    } catch (const QlDaoException&) {
    }
    try {
        Prepare("SELECT " + QlDaoSqlTranslator::TranslateDefault(text));
    } catch (const QlDaoException&) {
    }
    return 0;
}

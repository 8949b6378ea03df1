// The PostgreSQL server of the ODBC tests: the cluster that the ctest
// fixture started (its folder noted beside the test programs) or, in a
// program run by hand, one that this process starts and stops at exit.
// Connect with the driver's five keys: SERVER is the cluster's folder.
// Without the packages, or when the cluster does not start, Available() is
// false and QL_PG_REQUIRE() skips the test naming the reason.
#pragma once

#ifndef QL_PG_TEST_NO_GTEST
#include <gtest/gtest.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <sql.h>
#include <sqlext.h>

namespace PgTestServer {

inline const char* Driver() { return "PostgreSQL ANSI"; }

// Runs a shell command; its standard output, and whether it exited 0.
inline bool Run(const std::string& command, std::string* output = nullptr)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (output)
        *output = out;
    return status == 0;
}

inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Whether the driver manager knows the driver.
inline bool DriverInstalled()
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    bool found = false;
    SQLCHAR name[256], attributes[1024];
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &nameLength, attributes, sizeof attributes,
                                    &attributesLength))) {
        direction = SQL_FETCH_NEXT;
        if (std::string(reinterpret_cast<char*>(name)) == Driver())
            found = true;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

// Starts a cluster of this process's own; its folder, or empty with why.
inline std::string StartOwn(std::string& reason)
{
    std::string out;
    if (!Run(Quoted(QL_PG_TEST_CLUSTER) + " start 2>&1", &out)) {
        reason = out.empty() ? "the cluster did not start" : out;
        return std::string();
    }
    const size_t cut = out.find_last_of('\n');
    return cut == std::string::npos ? out : out.substr(cut + 1);
}

inline void Stop(const std::string& folder) { Run(Quoted(QL_PG_TEST_CLUSTER) + " stop " + Quoted(folder)); }

struct State {
    std::once_flag once;
    std::string folder;
    std::string reason;
    bool own = false;
    ~State()
    {
        if (own && !folder.empty())
            Stop(folder);
    }
};

inline State& GetState()
{
    static State state;
    std::call_once(state.once, [] {
        if (!Run("command -v pg_config >/dev/null 2>&1")) {
            state.reason = "no pg_config (install postgresql-15 and libpq-dev)";
            return;
        }
        if (!DriverInstalled()) {
            state.reason = std::string("no ODBC driver \"") + Driver() + "\" (install unixodbc-dev and odbc-postgresql)";
            return;
        }
        std::ifstream note(QL_PG_TEST_NOTE);
        std::string folder;
        if (note && std::getline(note, folder) && !folder.empty() &&
            Run(Quoted(QL_PG_TEST_CLUSTER) + " status " + Quoted(folder) + " 2>/dev/null")) {
            state.folder = folder;
            return;
        }
        state.folder = StartOwn(state.reason);
        state.own = !state.folder.empty();
    });
    return state;
}

inline bool Available() { return !GetState().folder.empty(); }
inline const std::string& Folder() { return GetState().folder; }
inline const std::string& Reason() { return GetState().reason; }

// A fresh database (dropped first when it exists).
inline bool CreateDatabase(const std::string& name)
{
    return Available() &&
           Run(Quoted(QL_PG_TEST_CLUSTER) + " createdb " + Quoted(Folder()) + " " + Quoted(name) + " 2>&1");
}

}  // namespace PgTestServer

#ifndef QL_PG_TEST_NO_GTEST
// Skips a server test when there is no server, naming the reason; CI fails
// a run whose log holds this marker.
#define QL_PG_REQUIRE()                                                                                      \
    do {                                                                                                     \
        if (!PgTestServer::Available())                                                                      \
            GTEST_SKIP() << "ODBC server tests skipped: " << PgTestServer::Reason();                           \
    } while (0)
#endif

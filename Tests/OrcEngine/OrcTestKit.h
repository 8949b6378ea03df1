// The Oracle provider's test kit, on the PostgreSQL test server of the ODBC
// tests through the call interface. Each suite has a database of its own
// (the compatibility schema installed) and on it a role and schema of the
// suite's name, which is the Oracle user its connections log on as. Rows are
// made by SQL through the call interface; the fault hook of a connection's
// environment drives statuses; the memory log shows the records made; the
// brute-force helpers read whole results as text.
#pragma once

#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "Engine/QlFieldInfos.h"

#include "Oci/OciCompatScript.h"
#include "PgTestServer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace OrcTestKit {

// A log record as the tests compare it.
struct Record {
    int level;
    int id;
    std::string text;
};

// The process log in memory, every level, repeats kept; Records() gives
// what was recorded since the last Reset().
class Log {
public:
    Log()
    {
        Qel::QlLogFile::GetInstance(false);
        log().Open(Qel::QlLogFile::Memory);
        Reset();
    }
    ~Log() { log().Close(1); }
    void Reset()
    {
        log().Open(Qel::QlLogFile::Memory);
        log().SetLevel(Qel::QlLogFile::LogDebug);
        log().SetFilterRepeat(0);
        log().SetQueryMaxNum(100000);
    }
    std::vector<Record> Records()
    {
        Qel::QlLogQueryDef def;
        def.m_nKind = Qel::QlLogQueryDef::ByLevel;
        def.m_strOperator = ">=";
        def.m_level = Qel::QlLogFile::LogDebug;
        Qel::QlArray<Qel::QlLogItem> items;
        log().Query(def, items);
        std::vector<Record> out;
        for (int i = 0; i < items.GetSize(); ++i)
            out.push_back({static_cast<int>(items[i].m_level), items[i].m_nResID, items[i].m_strDescription.Cstr()});
        return out;
    }
    // The text of the first record of a message id; empty when none.
    std::string Text(int id)
    {
        for (const Record& r : Records())
            if (r.id == id)
                return r.text;
        return std::string();
    }
    // The records of one level and message id.
    int Count(int level, int id)
    {
        int n = 0;
        for (const Record& r : Records())
            n += r.level == level && r.id == id;
        return n;
    }

private:
    static Qel::QlLogFile& log() { return Qel::QlLogFile::GetInstance(true); }
};

inline std::string ConnectString(const std::string& database)
{
    return "host=" + PgTestServer::Folder() + " dbname=" + database;
}

// The suite's database, its compatibility schema, and the role and schema
// of its name; false with the reason in why.
inline bool MakeSuiteUser(const std::string& name, std::string& why)
{
    if (!PgTestServer::CreateDatabase(name)) {
        why = "no database " + name;
        return false;
    }
    Qel::QlOCIConnection admin;
    admin.Connect(ConnectString(name).c_str(), "postgres", "", 1, 2, 1);
    if (!admin.IsConnected()) {
        why = "no logon as postgres";
        return false;
    }
    const std::vector<std::string> script = OciCompatStatements();
    if (script.empty()) {
        why = "no compatibility schema script";
        return false;
    }
    for (const std::string& statement : script)
        if (!admin.ExecUpdate(statement.c_str(), __FILE__, __LINE__, 1)) {
            why = "compatibility schema: " + statement;
            return false;
        }
    admin.ExecUpdate(("CREATE ROLE " + name + " LOGIN").c_str(), __FILE__, __LINE__, 1);  // kept over runs
    if (!admin.ExecUpdate(("CREATE SCHEMA " + name + " AUTHORIZATION " + name).c_str(), __FILE__, __LINE__, 1)) {
        why = "no schema " + name;
        return false;
    }
    return true;
}

// Brute force: every row of a query, each column read as text ("" for a
// null), one row fetched at a time; empty on failure, with failed set.
inline std::vector<std::vector<std::string>> Rows(Qel::QlOCIConnection& connection, const std::string& sql,
                                                  bool* failed = nullptr)
{
    using namespace Qel;
    std::vector<std::vector<std::string>> rows;
    if (failed)
        *failed = false;
    QlOCICursor cursor(&connection);
    try {
        cursor.Open();
        cursor.Prepare(sql.c_str());
        cursor.Execute(0, __FILE__, __LINE__);
        QlFieldInfos fields, none;
        cursor.GetFieldInfos(fields, none);
        const int columns = fields.GetSize();
        std::vector<std::vector<char>> values(static_cast<size_t>(columns), std::vector<char>(4001, 0));
        std::vector<short> indicators(static_cast<size_t>(columns), 0);
        for (int i = 0; i < columns; ++i)
            cursor.DefineByPos(i + 1, values[static_cast<size_t>(i)].data(), 4001, &indicators[static_cast<size_t>(i)],
                               Oci::SQLT_STR);
        for (;;) {
            try {
                cursor.Fetch(1);
            } catch (QlCursorDataException&) {
                break;  // no row left
            }
            std::vector<std::string> row;
            for (int i = 0; i < columns; ++i)
                row.push_back(indicators[static_cast<size_t>(i)] < 0 ? std::string()
                                                                      : std::string(values[static_cast<size_t>(i)].data()));
            rows.push_back(row);
        }
    } catch (QlException&) {
        rows.clear();
        if (failed)
            *failed = true;
    }
    return rows;
}

// One column of every row of a query, as text.
inline std::vector<std::string> Column(Qel::QlOCIConnection& connection, const std::string& sql)
{
    std::vector<std::string> out;
    for (const auto& row : Rows(connection, sql))
        out.push_back(row.empty() ? std::string() : row[0]);
    return out;
}

// A fixture of a suite user: Prepare(name) in SetUp makes it, once per
// program (the tests of a suite drop and make their own tables); Connect()
// logs a connection on as it.
class Suite : public ::testing::Test {
protected:
    void Prepare(const std::string& name)
    {
        user = name;
        static std::set<std::string> made;
        if (!made.count(name)) {
            std::string why;
            ASSERT_TRUE(MakeSuiteUser(name, why)) << why;
            made.insert(name);
        }
        Connect(kit);
        ASSERT_TRUE(kit.IsConnected());
    }
    void Connect(Qel::QlOCIConnection& connection)
    {
        connection.Connect(ConnectString(user).c_str(), user.c_str(), "", 1, 4, 1);
    }
    // A statement of the kit's own connection, committed.
    bool Sql(const std::string& sql) { return kit.ExecUpdate(sql.c_str(), __FILE__, __LINE__, 1) != 0; }
    // Column 1 of the first row of a query of the kit's connection; -1 when
    // it fails.
    long long Count(const std::string& sql)
    {
        bool failed = false;
        const unsigned int n = kit.ExecStatCount(sql.c_str(), __FILE__, __LINE__, &failed);
        return failed ? -1 : static_cast<long long>(n);
    }

    std::string user;
    Qel::QlOCIConnection kit;
    Log log;
};

}  // namespace OrcTestKit

// What the ODBC tests share: the log records taken during a test, and a
// connection to a database of the test server.
#pragma once

#include "Base/QlLogFile.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "PgTestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ODBCTestKit {

using namespace Qel;

// A memory log for the test's records.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
    }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }

    static std::vector<QlLogItem> Records()
    {
        QlLogQueryDef def;
        def.m_nKind = QlLogQueryDef::ByResID;
        def.m_strOperator = "!=";
        def.m_nResID = 0;
        QlArray<QlLogItem> items;
        QlLogFile::GetInstance(true).Query(def, items);
        return std::vector<QlLogItem>(items.begin(), items.end());
    }
    static std::vector<int> LoggedIds()
    {
        std::vector<int> ids;
        for (const QlLogItem& item : Records())
            ids.push_back(item.m_nResID);
        return ids;
    }
    static bool Logged(int id)
    {
        for (int i : LoggedIds())
            if (i == id)
                return true;
        return false;
    }
    // The text of the first record of the id; empty when none.
    static std::string LoggedText(int id)
    {
        for (const QlLogItem& item : Records())
            if (item.m_nResID == id)
                return item.m_strDescription.Cstr();
        return std::string();
    }
};

// The texts of the diagnostic records logged so far.
inline std::string DiagTexts()
{
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = -100;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    std::string out;
    for (const QlLogItem& item : items)
        out += std::string(item.m_strDescription.Cstr()) + "\n";
    return out;
}

// A connection to database of the test server by the driver's five keys;
// null (the records named in a failure) when it does not connect.
inline std::unique_ptr<QlODBCConnection> ConnectTo(const std::string& database, int charset = 1)
{
    auto c = std::make_unique<QlODBCConnection>();
    c->SetCharset(charset);
    if (!c->DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), database.c_str(), "postgres", "")) {
        ADD_FAILURE() << "no connection to " << database << ": " << DiagTexts();
        return nullptr;
    }
    return c;
}

// The held cursors open in the session of connection.
inline unsigned int HeldCursors(QlODBCConnection* connection)
{
    bool failed = false;
    const unsigned int n =
        connection->ExecStatCount("select count(*) from pg_cursors where is_holdable", __FILE__, &failed);
    EXPECT_FALSE(failed) << DiagTexts();
    return n;
}

// A test on a database of its own per suite.
class ServerTest : public LoggedTest {
protected:
    // The suite's database, made once.
    static std::string Database(const std::string& name)
    {
        static std::vector<std::string> made;
        for (const std::string& m : made)
            if (m == name)
                return name;
        if (!PgTestServer::CreateDatabase(name))
            return std::string();
        made.push_back(name);
        return name;
    }
};

}  // namespace ODBCTestKit

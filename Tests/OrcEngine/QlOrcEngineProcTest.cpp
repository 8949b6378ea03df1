// The survey of the kit's server: users whose schemas hold this provider's
// record at several versions, an Oracle Spatial row, nothing, a schema the
// surveyor may not read and a user whose name is no plain Oracle name.
#include "OrcTestKit.h"

#include "Engine/QlDBInfo.h"
#include "OrcEngine/QlOrcEngineProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

using namespace Qel;

namespace {

struct SurveyCase {
    const char* role;  // as made (quoted in every statement)
    bool spatial;      // a row of all_sdo_geom_metadata
    int stored;        // VnVersion of its VnDataSourceInfo; 0: no such table
    bool readable;     // the surveyor may use the schema
    int type, version;
};

const SurveyCase kCases[] = {
    {"qlorcprocv50", false, 50, true, 12, 50},
    {"qlorcprocv31", false, 31, true, 12, 31},
    {"qlorcprocv30", false, 30, true, 3, 30},
    {"qlorcprocsdo", true, 50, true, 10, 0},  // Oracle Spatial wins over the record
    {"qlorcprocnone", false, 0, true, -1, 0},
    {"qlorcprocdeny", false, 50, false, -1, 0},  // a schema that cannot be read
    {"qlorc'proc", false, 50, true, -1, 0},      // not surveyed
};

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

class QlOrcEngineProcTest : public OrcTestKit::Suite {
protected:
    void SetUp() override
    {
        if (!PgTestServer::Available())
            return;
        Prepare("qlorcengineproctest");
        static bool made = false;
        if (!made) {
            MakeUsers();
            made = true;
        }
        log.Reset();
    }

    // The users of the table, each with a schema of its name in the suite's
    // database, made once per program.
    void MakeUsers()
    {
        QlOCIConnection admin;
        admin.Connect(OrcTestKit::ConnectString(user).c_str(), "postgres", "", 1, 1, 0);
        ASSERT_TRUE(admin.IsConnected());
        auto run = [&](const std::string& sql) {
            ASSERT_TRUE(admin.ExecUpdate(sql.c_str(), __FILE__, __LINE__, 1)) << sql;
        };
        for (const SurveyCase& c : kCases) {
            const std::string role = Quoted(c.role);
            admin.ExecUpdate(("CREATE ROLE " + role + " LOGIN").c_str(), __FILE__, __LINE__, 1);  // kept over runs
            run("CREATE SCHEMA " + role + " AUTHORIZATION " + role);
            if (c.readable)
                run("GRANT USAGE ON SCHEMA " + role + " TO " + user);
            if (c.stored) {
                run("CREATE TABLE " + role + ".vndatasourceinfo(vnversion int)");
                run("INSERT INTO " + role + ".vndatasourceinfo VALUES (" + std::to_string(c.stored) + ")");
                run("GRANT SELECT ON " + role + ".vndatasourceinfo TO " + user);
            }
            if (c.spatial)
                run("INSERT INTO oci_compat.all_sdo_geom_metadata(owner, table_name, column_name) VALUES ('" +
                    Upper(c.role) + "', 'ROADS', 'GEOMETRY')");
        }
    }

    QlDsConnection Record(const std::string& server) const
    {
        QlDsConnection c;
        c.m_strServer = server.c_str();
        c.m_strUser = user.c_str();
        c.m_strPassword = "";
        return c;
    }

    static QlDBInfo Stale()
    {
        QlDBInfo info;
        info.m_connection.m_strDatabase = "STALE";
        info.m_nDataSourceVersion = 99;
        return info;
    }
};

}  // namespace

TEST_F(QlOrcEngineProcTest, EveryUserIsReportedInTheOrderOfAllUsers)
{
    QL_PG_REQUIRE();
    QlDsConnection connection = Record(OrcTestKit::ConnectString(user));
    QlArray<QlDBInfo> infos;
    infos.Add(Stale());
    QlOrcEngineProc procedures;
    ASSERT_TRUE(procedures.GetAllDbInfo(connection, infos));

    std::map<std::string, const SurveyCase*> cases;
    for (const SurveyCase& c : kCases)
        cases[Upper(c.role)] = &c;
    std::vector<std::string> surveyed;
    for (int i = 0; i < infos.GetSize(); ++i) {
        const QlDBInfo& info = infos[i];
        const std::string name = info.m_connection.m_strUser.Cstr();
        EXPECT_STREQ(info.m_connection.m_strDatabase.Cstr(), name.c_str());
        EXPECT_STREQ(info.m_connection.m_strServer.Cstr(), connection.m_strServer.Cstr());
        EXPECT_NE(name, "STALE");
        auto found = cases.find(name);
        if (found == cases.end()) {
            // Users of other suites have no schema in this database.
            EXPECT_EQ(info.m_connection.m_nEngineType, -1) << name;
            EXPECT_EQ(info.m_nDataSourceVersion, 0) << name;
            continue;
        }
        surveyed.push_back(name);
        EXPECT_EQ(info.m_connection.m_nEngineType, found->second->type) << name;
        EXPECT_EQ(info.m_nDataSourceVersion, found->second->version) << name;
    }
    // The table's users once each, as all_users orders them (users that
    // other suites make meanwhile may stand between them).
    std::vector<std::string> listed;
    for (const std::string& name : OrcTestKit::Column(kit, "select username from all_users"))
        if (cases.count(name))
            listed.push_back(name);
    EXPECT_EQ(surveyed, listed);
    EXPECT_EQ(surveyed.size(), cases.size());

    // The quoted name was never formatted into a statement: the one failing
    // statement is the unreadable schema's.
    EXPECT_EQ(log.Count(200, 39809), 1);
    EXPECT_EQ(log.Count(400, -100), 1);
}

TEST_F(QlOrcEngineProcTest, RefusedConnectionGivesFalseAndNoRecord)
{
    QlDsConnection connection = Record("host=/nonexistent dbname=none");
    QlArray<QlDBInfo> infos;
    infos.Add(Stale());
    QlOrcEngineProc procedures;
    EXPECT_FALSE(procedures.GetAllDbInfo(connection, infos));
    EXPECT_EQ(infos.GetSize(), 0);
    EXPECT_GE(log.Count(400, -100), 1);  // the refused logon
}

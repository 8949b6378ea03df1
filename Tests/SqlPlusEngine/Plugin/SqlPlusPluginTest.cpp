// The manager loads the SQL Server plug-in from the engine's folder,
// registers engine type 16 and makes its data sources: a store created on
// the test server opens again in a second data source.
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "PgTestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

class EngineList : public QlDataSourceManager {
public:
    static const QlArray<QlEngineDefine>& Global() { return g_DataSourceManager.*(&EngineList::m_engines); }
};

void SqlPlusPluginRecord(QlDataSource& source, const std::string& database)
{
    QlDsConnection& c = source.GetConnectionInfo();
    c.m_strDriver = PgTestServer::Driver();
    c.m_strServer = PgTestServer::Folder().c_str();
    c.m_strDatabase = database.c_str();
    c.m_strUser = "postgres";
    c.m_bAutoConnect = true;
}

}  // namespace

TEST(SqlPlusPlugin, TheManagerRegistersTheServerStore)
{
    const QlArray<QlEngineDefine>& engines = EngineList::Global();
    ASSERT_EQ(engines.GetSize(), 1);
    EXPECT_EQ(engines[0].m_nEngineType, 16);
    EXPECT_STREQ(engines[0].m_strEngineName, "DOD Izidav Azav Eveved");

    QL_PG_REQUIRE();
    const std::string database = "SqlPlus_Plugin_" + std::to_string(::getpid());
    std::unique_ptr<QlDataSource> made(QlDataSourceManager::CreateDataSource(16));
    ASSERT_NE(made, nullptr);
    SqlPlusPluginRecord(*made, database);
    made->SetDescription("made through the manager");
    ASSERT_TRUE(made->Create());
    EXPECT_TRUE(made->SaveInfo());
    made->Close();

    std::unique_ptr<QlDataSource> opened(QlDataSourceManager::CreateDataSource(16));
    ASSERT_NE(opened, nullptr);
    SqlPlusPluginRecord(*opened, database);
    ASSERT_TRUE(opened->Open());
    EXPECT_EQ(opened->GetVersion(), 5000);
    EXPECT_STREQ(opened->GetDescription().Cstr(), "made through the manager");
    opened->Close();
}

// The manager loads the SQL Server plug-in from the engine's folder,
// registers engine type 16 and makes its data sources: a store created on
// the test server opens again in a second data source, and its metadata
// store opens through the manager.
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlMetadata.h"
#include "PgTestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

// Derives from the manager only to reach its protected list. The pointer to member formed through
// this class still has the base's type, so it can be applied to the global manager, which is no
// EngineList. The result refers to the live list and is not a snapshot.
class EngineList : public QlDataSourceManager {
public:
    static const QlArray<QlEngineDefine>& Global() { return g_DataSourceManager.*(&EngineList::m_engines); }
};

// Fills the connection the same way for each source, so a second one with the same database name
// reaches the store the first one created.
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
    // Must hold before engines[0] is read. It also pins the list to exactly one engine, so another
    // plug-in registered by the manager would fail here.
    ASSERT_EQ(engines.GetSize(), 1);
    EXPECT_EQ(engines[0].m_nEngineType, 16);
    EXPECT_STREQ(engines[0].m_strEngineName, "DOD Izidav Azav Eveved");

    QL_PG_REQUIRE();
    // The process id in the name keeps test runs going on at the same time out of each other's
    // databases.
    const std::string database = "SqlPlus_Plugin_" + std::to_string(::getpid());
    std::unique_ptr<QlDataSource> made(QlDataSourceManager::CreateDataSource(16));
    ASSERT_NE(made, nullptr);
    SqlPlusPluginRecord(*made, database);
    made->SetDescription("made through the manager");
    ASSERT_TRUE(made->Create());
    // The description has to be saved in the store, because the second data source below shares no
    // memory with this one and can only read it from there.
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

TEST(SqlPlusPlugin, TheMetadataStoreOpensThroughTheManager)
{
    QL_PG_REQUIRE();
    const std::string database = "SqlPlus_Meta_" + std::to_string(::getpid());
    std::unique_ptr<QlDataSource> store(QlDataSourceManager::CreateDataSource(16));
    ASSERT_NE(store, nullptr);
    SqlPlusPluginRecord(*store, database);
    // OpenDesDatabase gets this record and not the data source, so the record itself has to carry
    // the engine type.
    store->GetConnectionInfo().m_nEngineType = 16;
    ASSERT_TRUE(store->Create());

    std::unique_ptr<QlMetadata> meta(store->GetMetaData());
    ASSERT_NE(meta, nullptr);
    ASSERT_TRUE(meta->OpenDesDatabase(store->GetConnectionInfo()));
    ASSERT_NE(meta->GetDesDataSource(), nullptr);
    // The metadata object works through a data source of its own. The store given to SetDatasource
    // next is the one it describes, and it stays owned by this test.
    EXPECT_NE(meta->GetDesDataSource(), store.get());
    ASSERT_TRUE(meta->SetDatasource(store.get()));

    // A template of more than 16 KB and a mapping, through the plug-in's
    // own object.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<meta>";
    // Grows the text past 40960 bytes. Each line holds the length reached so far, so no two are
    // alike and a lost, repeated or swapped piece breaks the comparison.
    while (xml.size() < 40 * 1024)
        xml += "<line>" + std::to_string(xml.size()) + "</line>";
    xml += "</meta>";
    char folder[] = "/tmp/SqlPlusMetaXXXXXX";
    // mkdtemp writes the final name over the X characters, which is why folder is a writable array
    // and not a pointer to a literal.
    ASSERT_TRUE(mkdtemp(folder));
    const std::string file = std::string(folder) + "/t.xml";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    QlString path = file.c_str();
    QlString description = "forty kilobytes";
    EXPECT_TRUE(meta->AddTemplateFile("forty", path, description));
    EXPECT_EQ(std::string(meta->GetTemplateByName("forty").Cstr()), xml);
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(file.c_str());
    rmdir(folder);

    EXPECT_TRUE(meta->AddMapping(QlMetadata::NorthBL, "north"));
    QlArray<QlString> tags;
    QlArray<int> fields;
    ASSERT_TRUE(meta->GetAllMapping(tags, fields));
    // The two arrays run in parallel: tags[i] belongs to fields[i]. The size is asserted before
    // index 0 is used.
    ASSERT_EQ(tags.GetSize(), 1);
    EXPECT_STREQ(tags[0].Cstr(), "north");
    EXPECT_EQ(fields[0], QlMetadata::NorthBL);
    EXPECT_TRUE(meta->DeleteDSRegister(store.get()));
    // The metadata object holds a plain pointer to the store, so it is destroyed before the store
    // closes.
    meta.reset();
    store->Close();
}

// The manager loads the file database's plug-in from the engine's folder,
// registers engine type 14 and makes its data sources; FreeDao ends the
// plug-in's database use and logs a data source still connected.
#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Geometry/GeometryTestLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

struct Log : GeometryTest::LoggedTest {
    using LoggedTest::Records;
};

// The records with that id, their texts.
std::vector<std::string> TextsOf(int id)
{
    std::vector<std::string> texts;
    for (const QlLogItem& item : Log::Records())
        if (item.m_nResID == id)
            texts.push_back(item.m_strDescription.Cstr());
    return texts;
}

class EngineList : public QlDataSourceManager {
public:
    static const QlArray<QlEngineDefine>& Global() { return g_DataSourceManager.*(&EngineList::m_engines); }
};

}  // namespace

TEST(KdbPlugin, TheManagerRegistersTheFileDatabase)
{
    const QlArray<QlEngineDefine>& engines = EngineList::Global();
    ASSERT_EQ(engines.GetSize(), 1);
    EXPECT_EQ(engines[0].m_nEngineType, 14);
    EXPECT_STREQ(engines[0].m_strEngineName, "KDB Plus Engine");

    const std::string stem = "plugin_" + std::to_string(::getpid());
    QlDataSource* source = QlDataSourceManager::CreateDataSource(14);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetEngineName(), "KDB Plus Engine");
    source->GetConnectionInfo().m_strServer = (stem + ".xyz").c_str();
    ASSERT_TRUE(source->Create());
    EXPECT_TRUE(source->IsConnected());

    // Still connected when the database use ends: logged with the file.
    QlDataSourceManager::FreeDao();
    const std::vector<std::string> texts = TextsOf(36704);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(stem + ".kdd"), std::string::npos);
    delete source;
    std::remove((stem + ".kdb").c_str());
    std::remove((stem + ".kdd").c_str());
}

// The password's verifier is made by crypt(3) inside the plug-in; a
// sanitized program that links only the engine libraries must still find
// libcrypt loaded before the sanitizer runtime looked for it.
TEST(KdbPlugin, CreatesAndReopensAPasswordProtectedDatabase)
{
    const std::string stem = "plugin_pw_" + std::to_string(::getpid());
    QlDataSource* source = QlDataSourceManager::CreateDataSource(14);
    ASSERT_NE(source, nullptr);
    source->GetConnectionInfo().m_strServer = (stem + ".xyz").c_str();
    source->GetConnectionInfo().m_strPassword = "s3cret";
    ASSERT_TRUE(source->Create());
    source->Close();
    source->GetConnectionInfo().m_strPassword = "wrong";
    EXPECT_FALSE(source->Open());
    source->GetConnectionInfo().m_strPassword = "s3cret";
    EXPECT_TRUE(source->Open());
    source->Close();
    delete source;
    std::remove((stem + ".kdb").c_str());
    std::remove((stem + ".kdd").c_str());
}

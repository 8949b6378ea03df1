// Files that cannot be loaded (empty, text, a module with a symbol nobody
// defines) are logged and skipped, a folder with the extension is no file,
// and the module after them is registered.
#include "Engine/QlDataSource.h"
#include "ManagerTestLog.h"

#include <gtest/gtest.h>

using namespace ManagerTest;

TEST(ManagerUnloadable, SkipsWhatCannotBeLoaded)
{
    std::vector<std::string> expected = {"200/29434", "200/29187"};
    for (int i = 0; i < 3; ++i)
        for (const char* e : {"200/29435", "400/29269", "200/29274"})
            expected.push_back(e);
    for (const char* e : {"200/29435", "wdb created", "wdb deleted", "200/29051", "200/29270", "200/29274",
                          "200/29273"})
        expected.push_back(e);
    EXPECT_EQ(Events(), expected);

    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), expected.size());
    EXPECT_EQ(texts[1], "Provider plug-ins found: 4.");
    EXPECT_EQ(texts[3], "The provider plug-in " + Beside("empty.tav") + " cannot be loaded.");
    EXPECT_EQ(texts[6], "The provider plug-in " + Beside("text.tav") + " cannot be loaded.");
    EXPECT_EQ(texts[9], "The provider plug-in " + Beside("unresolved.tav") + " cannot be loaded.");

    ASSERT_EQ(TestManager::Global().GetSize(), 1);
    EXPECT_EQ(TestManager::Global()[0].m_nEngineType, 30);
    EXPECT_STREQ(TestManager::Global()[0].m_strEngineName, "Wdb Engine");
    QlDataSource* ds = QlDataSourceManager::CreateDataSource(30);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetEngineName(), "Wdb Engine");
    delete ds;
}

// Two back-ends that both report type 1: both are registered in the order
// of the folder listing, lookups of type 1 give the first of them, and both
// are unloaded.
#include "Graphics/QlGraphics.h"
#include "GraphicsManagerTestLog.h"

#include <gtest/gtest.h>

using namespace GraphicsManagerTest;

namespace {

// The stem of a module file name: "first.qlx" gives "first".
std::string DuplicateTestStem(const std::string& file)
{
    return file.substr(0, file.size() - 4);
}

}  // namespace

TEST(GraphicsManagerDuplicate, TheFirstListedWins)
{
    const std::vector<std::string> listed = ListedModules();
    ASSERT_EQ(listed.size(), 2u);
    const std::string first = DuplicateTestStem(listed[0]), second = DuplicateTestStem(listed[1]);
    EXPECT_EQ(Events(), (std::vector<std::string>{first + " factory created", second + " factory created"}));

    ASSERT_EQ(QlGraphicsManager::GetGraphicsCount(), 2);
    EXPECT_STREQ(TestManager::Global()[0]->m_strName, ("Test Windows " + first).c_str());
    EXPECT_STREQ(TestManager::Global()[1]->m_strName, ("Test Windows " + second).c_str());
    EXPECT_EQ(TestManager::Global()[0]->m_nType, 1);
    EXPECT_EQ(TestManager::Global()[1]->m_nType, 1);

    for (int i = 0; i < 2; ++i) {  // every lookup, not only the first
        EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(1), ("Test Windows " + first).c_str());
        const size_t before = Records().size();
        delete QlGraphicsManager::NewBrush(1);
        EXPECT_EQ(EventsSince(before), (std::vector<std::string>{first + " brush created", first + " brush deleted"}));
    }
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(1));
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(0), ("Test Windows " + first).c_str());
}

TEST(GraphicsManagerDuplicateUnload, BothAreUnloaded)
{
    const std::vector<std::string> listed = ListedModules();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(IsLoaded(listed[0].c_str()));
    EXPECT_TRUE(IsLoaded(listed[1].c_str()));
    const size_t before = Records().size();
    g_GraphicsManager.UnloadGraphics();
    EXPECT_EQ(EventsSince(before), (std::vector<std::string>{DuplicateTestStem(listed[0]) + " factory deleted",
                                                              DuplicateTestStem(listed[1]) + " factory deleted"}));
    EXPECT_EQ(QlGraphicsManager::GetGraphicsCount(), 0);
    EXPECT_FALSE(IsLoaded(listed[0].c_str()));
    EXPECT_FALSE(IsLoaded(listed[1].c_str()));
}

/*
 * Checks the registry when no configuration is there: the root and what is looked up under it come
 * back empty instead of failing.
 */
#include "Base/QlDefine.h"
#include "Base/QlRegistry.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(QlRegistryNoneTest, EmptyRootWithoutConfiguration)
{
    QlRegistry& root = QlRegistry::Root();
    EXPECT_EQ(root.Name(), "");
    EXPECT_EQ(root.GetCount(), 0);
    EXPECT_EQ(root.Obj("LogSetting").GetCount(), 0);
    EXPECT_EQ(root.Seq("x").GetSize(), 0);
    EXPECT_EQ(root.SubFile("resource").GetCount(), 0);
    EXPECT_EQ(qldpi(), 72);
    EXPECT_FALSE(root.Save());
    // Starts non-empty, so the check below shows LoadString replaced the text.
    QlString text = "x";
    EXPECT_TRUE(text.LoadString(29801));
    EXPECT_EQ(text, "");
}

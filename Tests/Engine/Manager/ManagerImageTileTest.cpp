// A provider of engine type 5, which has no name of its own, is registered
// under "Invalid Engine Type".
#include "Engine/QlDataSource.h"
#include "ManagerTestLog.h"

#include <gtest/gtest.h>

using namespace ManagerTest;

TEST(ManagerImageTile, RegisteredWithoutAName)
{
    ASSERT_EQ(TestManager::Global().GetSize(), 1);
    EXPECT_EQ(TestManager::Global()[0].m_nEngineType, 5);
    EXPECT_STREQ(TestManager::Global()[0].m_strEngineName, "Invalid Engine Type");
    QlDataSource* ds = QlDataSourceManager::CreateDataSource(5);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetEngineType(), 5);
    EXPECT_STREQ(ds->GetEngineName(), "Invalid Engine Type");
    delete ds;
    // Not the file database: FreeDao calls nothing.
    const size_t before = Records().size();
    QlDataSourceManager::FreeDao();
    EXPECT_TRUE(EventsSince(before).empty());
}

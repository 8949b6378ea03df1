// Factories that give no data source, by returning null or by throwing
// while the engine initialises: neither module is registered.
#include "Engine/QlDataSource.h"
#include "ManagerTestLog.h"

#include <gtest/gtest.h>

using namespace ManagerTest;

TEST(ManagerNullFactory, NeitherIsRegistered)
{
    const std::vector<std::string> expected = {
        "200/29434", "200/29187",
        "200/29435", "null gives null", "400/29050", "400/30157", "200/29274",
        "200/29435", "throws throws",   "400/29050", "400/30157", "200/29274",
        "200/29273"};
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(TestManager::Global().GetSize(), 0);
    EXPECT_EQ(QlDataSourceManager::CreateDataSource(16), nullptr);
}

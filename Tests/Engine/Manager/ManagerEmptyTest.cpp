// A folder without plug-ins: information records only, and every engine
// type is unknown.
#include "Engine/QlDataSource.h"
#include "ManagerTestLog.h"

#include <gtest/gtest.h>

using namespace ManagerTest;

TEST(ManagerEmpty, NothingRegistered)
{
    EXPECT_EQ(Events(), (std::vector<std::string>{"200/29434", "200/29187", "200/29273"}));
    EXPECT_EQ(Texts()[1], "Provider plug-ins found: 0.");
    EXPECT_EQ(TestManager::Global().GetSize(), 0);
    for (QlEngineType type : {14, 30, 5}) {
        const size_t before = Records().size();
        EXPECT_EQ(QlDataSourceManager::CreateDataSource(type), nullptr);
        EXPECT_EQ(EventsSince(before), std::vector<std::string>{"400/24452"});
    }
    QlDataSourceManager::FreeDao();
}

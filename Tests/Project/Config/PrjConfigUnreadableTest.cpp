// "PrjConfig" names a file that is missing or not well formed: the same
// program runs beside each configuration, under the suite name its build
// gives it.
#include "Base/QlRegistry.h"
#include "Project/QlPrjCoordSys.h"

#include "Project/Config/PrjConfigLog.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(PRJ_CONFIG_SUITE, LoggedOnceWithThePath)
{
    for (int i = 0; i < 3; ++i) {
        QlPrjCoordSys prj(static_cast<tagPJCoordSysType>(32631));
        EXPECT_EQ(prj.GetTypeID(), -1);
        EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43000);
        QlSpheroid spheroid;
        spheroid.SetTypeID(static_cast<tagPJSpheroidType>(7022));
        EXPECT_EQ(spheroid.GetTypeID(), 7030);
    }
    const std::string path = QlRegistry::Root().GetSubFileName("PrjConfig").StdString();
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> logged = PrjTest::Logged(29278);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("Cannot read " + path + " @", 0), 0u);
    EXPECT_NE(logged[0].find("Src/Project/QlProjectionManager.cpp"), std::string::npos);
    EXPECT_TRUE(PrjTest::Logged(29537).empty());
    EXPECT_EQ(PrjTest::Logged(29279).size(), 3u);  // each refused lookup
}

// No "PrjConfig" entry: only the six built-in objects exist.
#include "Project/QlPrjCoordSys.h"
#include "Project/QlPrjFactory.h"
#include "Project/QlProjectionManager.h"

#include "Project/Config/PrjConfigLog.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(PrjConfigNone, BuiltInsWorkAndTheRestFallsBackOrFails)
{
    QlPrjCoordSys utm(PCS_WGS_1984_UTM_1N);
    EXPECT_EQ(utm.GetName(), "WGS_1984_UTM_Zone_1N");
    QlGeoCoordSys wgs(GCS_WGS_1984);
    EXPECT_EQ(wgs.GetName(), "GCS_WGS_1984");
    // Has to run before the first lookup of another id: the ring is shared by the whole process,
    // and the failed lookups below leave a 29537 entry in it.
    EXPECT_TRUE(PrjTest::Logged(29537).empty());  // the built-ins never load the file

    // Constructing from an unknown id falls back to 4326, whereas SetTypeID on an existing object
    // returns false and leaves its id and name alone.
    QlGeoCoordSys other(static_cast<tagGeoCoordSysType>(4230));
    EXPECT_EQ(other.GetTypeID(), 4326);
    EXPECT_TRUE(other == wgs);
    QlGeoCoordSys user(GCS_USER_DEFINE);
    EXPECT_FALSE(user.SetTypeID(static_cast<tagGeoCoordSysType>(4230)));
    EXPECT_EQ(user.GetTypeID(), -1);
    EXPECT_EQ(user.GetName(), "User Define");
    // A projected system is refused, not replaced by the built-in one.
    QlPrjCoordSys configured(static_cast<tagPJCoordSysType>(32631));
    EXPECT_EQ(configured.GetTypeID(), -1);
    QlPoint2D point(3, 45);
    EXPECT_FALSE(configured.Forward(&point, 1));
    // Still one entry after the failed Forward, and the geographic lookups above added none.
    EXPECT_EQ(PrjTest::Logged(29279).size(), 1u);
    EXPECT_EQ(QlSpheroid(static_cast<tagPJSpheroidType>(7022)).GetTypeID(), 7030);
    EXPECT_EQ(QlHorizonDatum(static_cast<tagDatumType>(6230)).GetTypeID(), 6326);
    EXPECT_EQ(QlPrimeMeridian(static_cast<tagPJPrimeMeridianType>(8903)).GetTypeID(), 8901);
    EXPECT_EQ(QlProjection(static_cast<tagPJObjectType>(43020)).GetProjectionType(), 43006);

    // Without 43000 anywhere a planar system keeps its previous projection.
    QlPrjCoordSys planar;
    // Succeeds although 43000 is not found: the type id becomes 0, while 43006 stays from the
    // default-constructed system.
    EXPECT_TRUE(planar.SetPlanar(10000));
    EXPECT_EQ(planar.GetProjection().GetProjectionType(), 43006);
    EXPECT_EQ(planar.GetTypeID(), 0);

    const std::vector<std::string> logged = PrjTest::Logged(29537);
    ASSERT_EQ(logged.size(), 1u);  // once, however many lookups failed
    EXPECT_NE(logged[0].find("Src/Project/QlProjectionManager.cpp"), std::string::npos);
    for (int i = 0; i < QlProjectionManager::SectionCount; ++i)
        EXPECT_TRUE(QlProjectionManager::GetInstance().GetSection(i).GetDoc().empty());
}

TEST(PrjConfigNone, FactoryRules)
{
    // The casts give each null pointer its type; even a built-in id fails without a target object.
    EXPECT_FALSE(QlPrjFactory::CreateObject(GCS_WGS_1984, static_cast<QlGeoCoordSys*>(nullptr)));
    EXPECT_FALSE(QlPrjFactory::CreateObject(PCS_WGS_1984_UTM_1N, static_cast<QlPrjCoordSys*>(nullptr)));
    // The built-ins change only their own fields.
    QlGeoCoordSys geo(GCS_USER_DEFINE);
    // Set beforehand so that a CreateObject resetting the whole object would fail the two checks
    // after it.
    geo.SetDistUnit(3048);
    geo.SetDescription("kept");
    EXPECT_TRUE(QlPrjFactory::CreateObject(GCS_WGS_1984, &geo));
    EXPECT_EQ(geo.GetDistUnit(), 3048);
    EXPECT_EQ(geo.GetDescription(), "kept");
    // An angle unit is 1000000000 plus its radians times 1e8: a degree, 0.01745329, gives 1745329.
    EXPECT_EQ(geo.GetUnit(), 1001745329);
}

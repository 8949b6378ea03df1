// Sections out of their order: a section standing before one found after it
// in the search order is not found.
#include "Project/QlPrjCoordSys.h"
#include "Project/QlProjectionManager.h"

#include "Project/Config/PrjConfigLog.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(PrjConfigOrder, SectionsBeforeTheirPlaceAreEmpty)
{
    const QlProjectionManager& manager = QlProjectionManager::GetInstance();
    EXPECT_FALSE(manager.GetSection(QlProjectionManager::PrjCoordSystems).GetDoc().empty());
    EXPECT_FALSE(manager.GetSection(QlProjectionManager::GeoCoordSystems).GetDoc().empty());
    EXPECT_FALSE(manager.GetSection(QlProjectionManager::HorizontalDatums).GetDoc().empty());
    EXPECT_TRUE(manager.GetSection(QlProjectionManager::Spheroids).GetDoc().empty());
    EXPECT_FALSE(manager.GetSection(QlProjectionManager::PrimeMeridians).GetDoc().empty());
    EXPECT_TRUE(manager.GetSection(QlProjectionManager::Projections).GetDoc().empty());

    // The datum is configured, its spheroid is not: it keeps the one it had;
    // components resolve in the file alone, so the projection section that
    // was not found leaves the projection as constructed, even for 43006.
    QlPrjCoordSys prj(static_cast<tagPJCoordSysType>(23031));
    EXPECT_EQ(prj.GetTypeID(), 23031);
    EXPECT_EQ(prj.GetName(), "ED_1950_UTM_Zone_31N");
    EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43000);
    const QlGeoCoordSys& geo = prj.GetGeoCoordSys();
    EXPECT_EQ(geo.GetTypeID(), 4230);
    EXPECT_EQ(geo.GetName(), "GCS_European_1950");
    EXPECT_EQ(geo.GetHorizonDatum().GetTypeID(), 6230);
    EXPECT_EQ(geo.GetHorizonDatum().GetDatumName(), "D_European_1950");
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetTypeID(), 7030);
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetAxis(), 6378137.0);
    EXPECT_EQ(geo.GetPrimeMeridian().GetValue(), 2.33722917);
    EXPECT_EQ(QlProjection(static_cast<tagPJObjectType>(43004)).GetProjectionType(), 43006);
    EXPECT_TRUE(PrjTest::Logged(29278).empty());
    EXPECT_TRUE(PrjTest::Logged(29537).empty());
}

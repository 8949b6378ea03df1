// How entries are matched and read.
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(PrjConfigRules, ComponentsResolveOnlyInTheFile)
{
    // 4326 is not in the file: the geographic part stays as it was.
    QlPrjCoordSys prj;
    prj.SetGeoCoordSys(QlGeoCoordSys(GCS_USER_DEFINE));
    EXPECT_TRUE(prj.SetTypeID(static_cast<tagPJCoordSysType>(32631)));
    EXPECT_EQ(prj.GetName(), "WGS_1984_UTM_Zone_31N");
    EXPECT_EQ(prj.GetUnit(), 10000);
    EXPECT_EQ(prj.GetDistUnit(), 10000000);
    EXPECT_EQ(prj.GetGeoCoordSys().GetTypeID(), -1);
    EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43020);
    EXPECT_EQ(prj.GetProjection().GetProjectionName(), "Lambert_Conformal_Conic");
    EXPECT_EQ(prj.GetParamValue("LON0"), 3.0);
}

TEST(PrjConfigRules, TypeAnywhereAndMissingChildren)
{
    QlPrjCoordSys prj;  // 32601
    EXPECT_TRUE(prj.SetTypeID(static_cast<tagPJCoordSysType>(28403)));
    EXPECT_EQ(prj.GetTypeID(), 28403);
    EXPECT_EQ(prj.GetName(), "Pulkovo GK");
    EXPECT_EQ(prj.GetParamValue("LON0"), -177.0);  // no parameters: kept
    EXPECT_EQ(prj.GetProjection().GetProjectionName(), "Gauss_Kruger");
    const QlGeoCoordSys& geo = prj.GetGeoCoordSys();
    EXPECT_EQ(geo.GetName(), "GCS_Pulkovo_1942");
    EXPECT_EQ(geo.GetUnit(), 1001570796);
    EXPECT_EQ(geo.GetDistUnit(), 3048);
    EXPECT_EQ(geo.GetPrimeMeridian().GetName(), "Paris");
    // The first of two entries with one id wins.
    EXPECT_EQ(geo.GetHorizonDatum().GetDatumName(), "D_Pulkovo_1942");
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetAxis(), 6378245.0);
}

TEST(PrjConfigRules, EntryMatching)
{
    QlHorizonDatum datum;
    EXPECT_TRUE(datum.SetTypeID(static_cast<tagDatumType>(6230)));
    EXPECT_EQ(datum.GetDatumName(), "D_European_1950");
    EXPECT_EQ(datum.GetSpheroid().GetTypeID(), 7022);
    EXPECT_FALSE(datum.SetTypeID(static_cast<tagDatumType>(6231)));  // the second id is not read
    EXPECT_EQ(datum.GetTypeID(), 6230);

    QlSpheroid spheroid;
    spheroid.SetTypeID(static_cast<tagPJSpheroidType>(7001));  // not an entry of its own section
    EXPECT_EQ(spheroid.GetTypeID(), 7030);
    // An entry whose id stands first still matches; its own reader passes the id.
    spheroid.SetTypeID(static_cast<tagPJSpheroidType>(7004));
    EXPECT_EQ(spheroid.GetName(), "Bessel_1841");
    EXPECT_EQ(spheroid.GetAxis(), 6377397.155);
    EXPECT_EQ(spheroid.GetTypeID(), 7030);
}

TEST(PrjConfigRules, VersionsOfTheReaders)
{
    QlPrimeMeridian meridian;
    EXPECT_TRUE(meridian.FromConfigure(static_cast<tagPJPrimeMeridianType>(8903), 20060101));
    EXPECT_EQ(meridian.GetValue(), 0.0);  // found, but that version reads nothing
    EXPECT_EQ(meridian.GetName(), "Greenwich");
    EXPECT_FALSE(meridian.FromConfigure(static_cast<tagPJPrimeMeridianType>(8903), 20031211));
    EXPECT_TRUE(meridian.FromConfigure(static_cast<tagPJPrimeMeridianType>(8903), 0));
    EXPECT_EQ(meridian.GetName(), "Paris");

    // 43000 is configured here: planar systems get its name.
    QlPrjCoordSys planar(PCS_PLANAR);
    EXPECT_EQ(planar.GetProjection().GetProjectionType(), 43000);
    EXPECT_EQ(planar.GetProjection().GetProjectionName(), "Non_Projection");
}

// The projection configuration installed beside the libraries.
#include "Base/QlMemoryStream.h"
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

using namespace Qel;

namespace {

// Less 1000000000, each value is the unit's size in radians times 100000000: 1745329 for the
// degree, 1570796 for the grad.
const int kPrjConfigDegree = 1001745329, kPrjConfigGrad = 1001570796;

// One expected system: what a QlPrjCoordSys built from id alone must report.
struct PrjConfigSystem {
    int id;
    const char* name;
    // Type id of the geographic system beneath the projection; geoUnit is that system's own
    // angular unit, separate from the projected unit.
    int geo;
    int geoUnit;
    int projection;
    // False easting, false northing, central meridian and scale factor, read back as X0, Y0, LON0
    // and ScaleFactor. lon0 is in the geographic system's unit.
    double x0, y0, lon0, scale;
};

// The rows follow the zone arithmetic. A UTM zone n has its central meridian at 6n - 183, so zone
// 50 gives 117, and the southern zones add a false northing of 10000000. A GK zone n lies at 6n -
// 3 and carries its number in the false easting: zone 20 gives 117 and 20500000. A new row should
// agree with these sums.
const PrjConfigSystem kPrjConfigSystems[] = {
    {32631, "WGS_1984_UTM_Zone_31N", 4326, kPrjConfigDegree, 43006, 500000, 0, 3, 0.9996},
    {32650, "WGS_1984_UTM_Zone_50N", 4326, kPrjConfigDegree, 43006, 500000, 0, 117, 0.9996},
    {32733, "WGS_1984_UTM_Zone_33S", 4326, kPrjConfigDegree, 43006, 500000, 10000000, 15, 0.9996},
    {32756, "WGS_1984_UTM_Zone_56S", 4326, kPrjConfigDegree, 43006, 500000, 10000000, 153, 0.9996},
    // The generated zones: both ends of each series, and one between.
    {32633, "WGS_1984_UTM_Zone_33N", 4326, kPrjConfigDegree, 43006, 500000, 0, 15, 0.9996},
    {32660, "WGS_1984_UTM_Zone_60N", 4326, kPrjConfigDegree, 43006, 500000, 0, 177, 0.9996},
    {32701, "WGS_1984_UTM_Zone_1S", 4326, kPrjConfigDegree, 43006, 500000, 10000000, -177, 0.9996},
    {32760, "WGS_1984_UTM_Zone_60S", 4326, kPrjConfigDegree, 43006, 500000, 10000000, 177, 0.9996},
    {25828, "ETRS_1989_UTM_Zone_28N", 4258, kPrjConfigDegree, 43006, 500000, 0, -15, 0.9996},
    {25832, "ETRS_1989_UTM_Zone_32N", 4258, kPrjConfigDegree, 43006, 500000, 0, 9, 0.9996},
    {25838, "ETRS_1989_UTM_Zone_38N", 4258, kPrjConfigDegree, 43006, 500000, 0, 45, 0.9996},
    {26917, "NAD_1983_UTM_Zone_17N", 4269, kPrjConfigDegree, 43006, 500000, 0, -81, 0.9996},
    {23031, "ED_1950_UTM_Zone_31N", 4230, kPrjConfigDegree, 43006, 500000, 0, 3, 0.9996},
    {28403, "Pulkovo_1942_GK_Zone_3", 4284, kPrjConfigDegree, 43005, 3500000, 0, 15, 1},
    {21420, "Beijing_1954_GK_Zone_20", 4214, kPrjConfigDegree, 43005, 20500000, 0, 117, 1},
    // In grads; the cone by its secant parallels (the formula takes no scale factor).
    {27572, "NTF_Paris_Lambert_Zone_II", 4807, kPrjConfigGrad, 43020, 600000, 2200000, 0, 1},
};

}  // namespace

TEST(QlPrjConfig, ProjectedSystems)
{
    for (const PrjConfigSystem& c : kPrjConfigSystems) {
        // The cast lets the table use plain numbers, with no need for an enumerator for each id.
        QlPrjCoordSys prj(static_cast<tagPJCoordSysType>(c.id));
        EXPECT_EQ(prj.GetTypeID(), c.id);
        EXPECT_EQ(prj.GetName(), c.name);
        EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);
        EXPECT_EQ(prj.GetUnit(), 10000);
        EXPECT_EQ(prj.GetGeoCoordSys().GetTypeID(), c.geo) << c.id;
        EXPECT_EQ(prj.GetGeoCoordSys().GetUnit(), c.geoUnit) << c.id;
        EXPECT_EQ(prj.GetProjection().GetProjectionType(), c.projection) << c.id;
        // Parameters are compared exactly, with no tolerance: a configured 0.9996 must parse to
        // the same double as the literal here.
        EXPECT_EQ(prj.GetParamValue("X0"), c.x0) << c.id;
        EXPECT_EQ(prj.GetParamValue("Y0"), c.y0) << c.id;
        EXPECT_EQ(prj.GetParamValue("LON0"), c.lon0) << c.id;
        EXPECT_EQ(prj.GetParamValue("ScaleFactor"), c.scale) << c.id;
    }
    // The file's WGS 1984 parts are the built-in ones.
    QlPrjCoordSys zone31(static_cast<tagPJCoordSysType>(32631));
    EXPECT_TRUE(zone31.GetGeoCoordSys() == QlGeoCoordSys());
    EXPECT_EQ(zone31.GetGeoCoordSys().GetHorizonDatum().GetDatumName(), "D_WGS_1984");
}

TEST(QlPrjConfig, EarthModels)
{
    QlPrjCoordSys lambert(static_cast<tagPJCoordSysType>(27572));
    const QlGeoCoordSys& ntf = lambert.GetGeoCoordSys();
    EXPECT_EQ(ntf.GetName(), "GCS_NTF_Paris");
    EXPECT_EQ(ntf.GetPrimeMeridian().GetTypeID(), 8903);
    EXPECT_EQ(ntf.GetPrimeMeridian().GetName(), "Paris");
    // This is the meridian in degrees although the system counts in grads: 2.5969213 grads times
    // 0.9 is 2.33722917.
    EXPECT_EQ(ntf.GetPrimeMeridian().GetValue(), 2.33722917);
    EXPECT_EQ(ntf.GetHorizonDatum().GetSpheroid().GetName(), "Clarke_1880_IGN");

    QlSpheroid krasovsky(static_cast<tagPJSpheroidType>(7024));
    EXPECT_EQ(krasovsky.GetAxis(), 6378245.0);
    // Exact again: the flattening has to equal the quotient 1 / 298.3, so a decimal rounded to a
    // few digits would fail.
    EXPECT_EQ(krasovsky.GetFlatten(), 1 / 298.3);
    QlSpheroid sphere(static_cast<tagPJSpheroidType>(7035));
    EXPECT_EQ(sphere.GetFlatten(), 0.0);
    QlGeoCoordSys nad83(static_cast<tagGeoCoordSysType>(4269));
    // NAD 1983 and ETRS 1989 share spheroid 7019, so only the datum and the names tell them apart.
    EXPECT_EQ(nad83.GetHorizonDatum().GetSpheroid().GetTypeID(), 7019);
    EXPECT_FALSE(nad83 == QlGeoCoordSys());
    QlGeoCoordSys etrs89(static_cast<tagGeoCoordSysType>(4258));
    EXPECT_EQ(etrs89.GetName(), "GCS_ETRS_1989");
    EXPECT_EQ(etrs89.GetHorizonDatum().GetDatumName(), "D_ETRS_1989");
    EXPECT_EQ(etrs89.GetHorizonDatum().GetSpheroid().GetTypeID(), 7019);
    QlGeoCoordSys authalic(static_cast<tagGeoCoordSysType>(4035));
    EXPECT_EQ(authalic.GetUnit(), kPrjConfigDegree);
    // A distance unit of 10000000 is a thousand times the 10000 used for the metre.
    EXPECT_EQ(authalic.GetDistUnit(), 10000000);
}

// Lambert zone II takes grads from Paris: its origin, 52 grads north on the
// meridian of Paris, is the false origin to the micrometre, and comes back
// to the inverse's own precision.
TEST(QlPrjConfig, GradsAreExact)
{
    QlPrjCoordSys lambert(static_cast<tagPJCoordSysType>(27572));
    QlPoint2D origin(0, 52);
    ASSERT_TRUE(lambert.Forward(&origin, 1));
    EXPECT_NEAR(origin.x, 600000, 1e-6);
    EXPECT_NEAR(origin.y, 2200000, 1e-6);
    // Inverse works in place on the output of Forward, so this checks the round trip and not a
    // fresh point.
    ASSERT_TRUE(lambert.Inverse(&origin, 1));
    EXPECT_NEAR(origin.x, 0, 1e-12);
    // One grad of latitude is about 100 km, so 1e-8 grad is about a millimetre on the ground.
    EXPECT_NEAR(origin.y, 52, 1e-8);
}

TEST(QlPrjConfig, EveryProjectionType)
{
    for (int id = 43000; id <= 43040; ++id) {
        QlProjection projection;
        EXPECT_TRUE(projection.SetTypeID(static_cast<tagPJObjectType>(id))) << id;
        EXPECT_EQ(projection.GetProjectionType(), id);
        EXPECT_FALSE(projection.GetProjectionName().IsEmpty()) << id;
    }
    QlProjection none;
    // The first id past the range is refused, and the object keeps the 43000 it was constructed
    // with.
    EXPECT_FALSE(none.SetTypeID(static_cast<tagPJObjectType>(43041)));
    EXPECT_EQ(none.GetProjectionType(), 43000);
}

TEST(QlPrjConfig, PredefinedRecordsRebuildFromTheirIds)
{
    for (const PrjConfigSystem& c : kPrjConfigSystems) {
        QlPrjCoordSys source(static_cast<tagPJCoordSysType>(c.id));
        QlMemoryStream stream;
        // A record has a fixed size of 152 bytes: eight 4-byte integers and fifteen doubles, 32 +
        // 120.
        stream.Open(QlStreamStore, 152);
        ASSERT_TRUE(source.GetData(stream, 0));
        ASSERT_EQ(stream.GetLength(), 152u);
        QlMemoryStream in;
        // The loading stream is opened on the bytes of the storing one, which stays in scope until
        // the reading is done.
        in.Open(QlStreamLoad, 152, stream.GetData());
        QlPrjCoordSys read;
        EXPECT_TRUE(read.SetData(in, 0));
        EXPECT_TRUE(read == source) << c.id;
        // Equality does not look at the name, so it needs its own check.
        EXPECT_EQ(read.GetName(), c.name);
        EXPECT_EQ(in.GetPosition(), 152u);
    }
}

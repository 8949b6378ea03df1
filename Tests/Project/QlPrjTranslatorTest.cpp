// The projection translator: binding, units, false origin, failures, and
// the edge cases of the cylindrical, transverse and conic formulas. Their
// agreement with PROJ is tested in ProjOracle.
#include "Project/QlPrjTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "PrjTestUtil.h"

using namespace Qel;
using PrjTest::Projected;

namespace {

const double kA = 6378137.0;
const double kDeg = 0.017453292519943295;

// A projected system whose projection has a type that the configuration
// need not know.
QlPrjCoordSys WithType(int type)
{
    QlPrjCoordSys prj = Projected(43006, {{"ScaleFactor", 1}});
    QlProjection projection;
    const std::string xml = "<vqm:MapProjection><vqm:Name>t</vqm:Name><vqm:Type>" + std::to_string(type) +
                            "</vqm:Type></vqm:MapProjection>";
    EXPECT_TRUE(projection.FromXML(QlString(xml.c_str()), 0));
    prj.SetProjection(projection);
    return prj;
}

// Both directions fail and leave the point as it was.
void ExpectFails(const QlPrjTranslator& t, double x, double y, const std::string& what)
{
    for (bool forward : {true, false}) {
        double px = x, py = y;
        EXPECT_FALSE(t.Translate(px, py, forward)) << what << (forward ? " forward" : " inverse");
        EXPECT_TRUE(px == x || (std::isnan(px) && std::isnan(x))) << what;
        EXPECT_TRUE(py == y || (std::isnan(py) && std::isnan(y))) << what;
    }
}

TEST(QlPrjTranslator, Binding)
{
    QlPrjTranslator none;
    EXPECT_EQ(none.GetTransStatus(), 0);
    EXPECT_EQ(none.GetPrjCoordSys(), nullptr);
    ExpectFails(none, 3, 45, "unbound");

    QlPrjCoordSys utm;
    QlPrjTranslator t(&utm);
    EXPECT_EQ(t.GetTransStatus(), 1);
    EXPECT_EQ(t.GetPrjCoordSys(), &utm);
    EXPECT_EQ(t.SetPrjCoordSys(nullptr), 0);
    ExpectFails(t, -177, 0, "unbound again");
}

// Types without formulas bind (status 1) and fail every point: planar and
// earth systems (43000), the end of the tables and types outside them. The
// Hotine types have formulas that fail every point.
TEST(QlPrjTranslator, TypesWithoutFormulasFail)
{
    QlPrjCoordSys planar(PCS_PLANAR), earth(PCS_EARTH_LONGITUDE_LATITUDE);
    for (QlPrjCoordSys* prj : {&planar, &earth}) {
        const QlPrjTranslator t(prj);
        EXPECT_EQ(t.GetTransStatus(), 1);
        ExpectFails(t, 3, 45, "no projection");
    }
    for (int type : {43025, 43040, 43041, 42999, 50000}) {
        const QlPrjCoordSys prj = WithType(type);
        const QlPrjTranslator t(&prj);
        EXPECT_EQ(t.GetTransStatus(), 1);
        ExpectFails(t, 3, 45, std::to_string(type));
    }
}

// Setups that cannot set their constants bind no formula, as do the
// binding whose constants come out undefined (Albers on parallels of one
// radius); every point fails.
TEST(QlPrjTranslator, DegenerateConesAndCylindersFail)
{
    struct Case {
        int type;
        double lat1, lat2;
        const char* what;
    };
    const Case cases[] = {
        {43007, 0, 0, "Albers on the equator"},
        {43007, 30, -30, "Albers on parallels of one radius"},
        {43020, 0, 0, "Lambert on the equator"},
        {43020, 30, -30, "Lambert on parallels of one radius"},
        {43027, 0, 0, "equidistant conic on the equator"},
        {43027, 30, -30, "equidistant conic on parallels of one radius"},
        {43024, 0, 0, "Bonne on the equator"},
        {43001, 90, 90, "equidistant cylindrical true at the pole"},
        {43004, 90, 90, "Mercator true at the pole"},
        {43004, -90, -90, "Mercator true at the south pole"},
        {43017, 90, 90, "cylindrical equal-area true at the pole"},
        {43039, -90, -90, "cylindrical equal-area true at the south pole"},
    };
    for (const Case& c : cases) {
        const QlPrjCoordSys prj = Projected(c.type, {{"LAT1", c.lat1}, {"LAT2", c.lat2}, {"LAT0", c.lat1}});
        const QlPrjTranslator t(&prj);
        EXPECT_EQ(t.GetTransStatus(), 1) << c.what;
        for (double lat : {0.0, 10.0, 45.0})
            ExpectFails(t, 5, lat, c.what);
    }
    // Binding a sound system again makes the translator work.
    QlPrjTranslator t;
    const QlPrjCoordSys bad = Projected(43020, {{"LAT1", 0}, {"LAT2", 0}});
    const QlPrjCoordSys good = Projected(43020, {{"LAT1", 30}, {"LAT2", 60}});
    t.SetPrjCoordSys(&bad);
    t.SetPrjCoordSys(&good);
    double x = 5, y = 45;
    EXPECT_TRUE(t.Translate(x, y, true));
}

// Two standard parallels equal within qlequal's relative tolerance count as
// one: a two-parallel Lambert setup on them would degenerate.
TEST(QlPrjTranslator, NearlyEqualParallelsCountAsOne)
{
    const QlPrjCoordSys one = Projected(43020, {{"LAT1", 45}, {"LAT2", 45}, {"LAT0", 45}});
    const QlPrjCoordSys near = Projected(43020, {{"LAT1", 45}, {"LAT2", 45 * (1 + 1e-12)}, {"LAT0", 45}});
    double x1 = 10, y1 = 50, x2 = 10, y2 = 50;
    ASSERT_TRUE(QlPrjTranslator(&one).Translate(x1, y1, true));
    ASSERT_TRUE(QlPrjTranslator(&near).Translate(x2, y2, true));
    EXPECT_NEAR(x2, x1, 1e-6);
    EXPECT_NEAR(y2, y1, 1e-6);
}

// A named angle unit has its exact size, another angle code its whole 1e-8
// radian against the degree's; the false origin is in metres and the length
// unit applies after it.
TEST(QlPrjTranslator, Units)
{
    // Miller's easting is a times the longitude in radians.
    QlPrjCoordSys prj = Projected(43003, {{"X0", 1000}});
    QlGeoCoordSys geo = prj.GetGeoCoordSys();
    geo.SetUnit(1100000000);  // radian
    prj.SetGeoCoordSys(geo);
    double x = 1, y = 0;
    ASSERT_TRUE(QlPrjTranslator(&prj).Translate(x, y, true));
    EXPECT_DOUBLE_EQ(x, 1000 + kA);
    ASSERT_TRUE(QlPrjTranslator(&prj).Translate(x, y, false));
    EXPECT_NEAR(x, 1, 1e-15);
    geo.SetUnit(1003490658);  // two degrees by its code
    prj.SetGeoCoordSys(geo);
    x = 1;
    ASSERT_TRUE(QlPrjTranslator(&prj).Translate(x, y, true));
    EXPECT_DOUBLE_EQ(x, 1000 + kA * 3490658 / 1745329.0 * 0.017453292519943295);

    QlPrjCoordSys metres = Projected(43006, {{"X0", 500000}, {"Y0", 100}, {"LON0", 3}, {"ScaleFactor", 0.9996}});
    QlPrjCoordSys kilometres = metres;
    kilometres.SetUnit(10000000);
    double mx = 5, my = 45, kx = 5, ky = 45;
    ASSERT_TRUE(QlPrjTranslator(&metres).Translate(mx, my, true));
    ASSERT_TRUE(QlPrjTranslator(&kilometres).Translate(kx, ky, true));
    EXPECT_DOUBLE_EQ(kx, mx / 1000);
    EXPECT_DOUBLE_EQ(ky, my / 1000);
    ASSERT_TRUE(QlPrjTranslator(&kilometres).Translate(kx, ky, false));
    EXPECT_NEAR(kx, 5, 1e-9);
    EXPECT_NEAR(ky, 45, 1e-9);
}

TEST(QlPrjTranslator, UtmForwardThenInverse)
{
    const QlPrjCoordSys utm = Projected(43006, {{"X0", 500000}, {"LON0", 3}, {"ScaleFactor", 0.9996}});
    const QlPrjTranslator t(&utm);
    for (double lon : {0.0, 1.5, 3.0, 4.5, 6.0})
        for (double lat : {-80.0, -45.0, 0.0, 30.0, 84.0}) {
            double x = lon, y = lat;
            ASSERT_TRUE(t.Translate(x, y, true));
            ASSERT_TRUE(t.Translate(x, y, false));
            EXPECT_NEAR(x, lon, 1e-9);
            EXPECT_NEAR(y, lat, 1e-9);
        }
}

// Results that are not finite fail: points outside what an inverse can
// serve, and undefined input.
TEST(QlPrjTranslator, NoFiniteResultFails)
{
    const QlPrjCoordSys albers = Projected(43007, {{"LAT1", 30}, {"LAT2", 60}, {"LAT0", 40}});
    double x = 0, y = -4e7;  // beyond the image of the cone
    EXPECT_FALSE(QlPrjTranslator(&albers).Translate(x, y, false));
    EXPECT_EQ(y, -4e7);
    const QlPrjCoordSys cea = Projected(43039, {{"LAT1", 30}});
    x = 0, y = 2e7;  // beyond the pole
    EXPECT_FALSE(QlPrjTranslator(&cea).Translate(x, y, false));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpectFails(QlPrjTranslator(&albers), nan, 45, "undefined input");
}

// A coordinate that is no finite number fails for every type, in either
// direction: no clamp of a formula makes it a bound (Mercator's latitude,
// Cassini's easting and northing).
TEST(QlPrjTranslator, UndefinedCoordinatesFailForEveryType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (int type = 43001; type <= 43040; ++type) {
        const QlPrjCoordSys prj = Projected(type, {{"LAT1", 30}, {"LAT2", 60}, {"LAT0", 40}, {"LON0", 10},
                                                   {"ScaleFactor", 1}, {"LON1", 0}, {"LON2", 20}});
        const QlPrjTranslator t(&prj);
        for (double bad : {nan, inf, -inf}) {
            const std::string what = std::to_string(type) + " with " + std::to_string(bad);
            ExpectFails(t, bad, 45, what + " as x");
            ExpectFails(t, 12, bad, what + " as y");
        }
    }
}

// The transverse and conic forwards take the longitude difference wrapped
// into [-pi, pi]: a longitude and the same one a turn away give one point,
// beside the central meridian.
TEST(QlPrjTranslator, TransverseAndConicForwardsWrapTheLongitude)
{
    for (int type : {43005, 43006, 43028, 43007, 43020, 43027, 43021, 43024}) {
        const QlPrjCoordSys prj = Projected(
            type, {{"X0", 500000}, {"LON0", 177}, {"ScaleFactor", 0.9996}, {"LAT1", 30}, {"LAT2", 60}, {"LAT0", 40}});
        const QlPrjTranslator t(&prj);
        double x = -179.5, y = 10, xTurn = 180.5, yTurn = 10;
        ASSERT_TRUE(t.Translate(x, y, true)) << type;
        ASSERT_TRUE(t.Translate(xTurn, yTurn, true)) << type;
        EXPECT_NEAR(x, xTurn, 1e-6) << type;
        EXPECT_NEAR(y, yTurn, 1e-6) << type;
        EXPECT_LT(std::fabs(x - 500000), 1e6) << type;
        ASSERT_TRUE(t.Translate(x, y, false)) << type;
        EXPECT_NEAR(std::remainder(x - 180.5, 360.0), 0, 1e-7) << type;
        EXPECT_NEAR(y, 10, 1e-7) << type;
    }
}

// Mercator wraps its longitudes: far-off and infinite eastings end the
// wrapping (the infinite one fails).
TEST(QlPrjTranslator, MercatorLongitudes)
{
    const QlPrjCoordSys merc = Projected(43004, {});
    const QlPrjTranslator t(&merc);
    const double r0 = kA;  // true on the equator
    double x = r0 * (6 * M_PI + 0.5), y = 0;
    ASSERT_TRUE(t.Translate(x, y, false));
    EXPECT_NEAR(x, 0.5 / kDeg, 1e-9);
    x = 1e300, y = 0;
    ASSERT_TRUE(t.Translate(x, y, false));
    EXPECT_LE(std::fabs(x), 180.0);
    x = 1e300, y = 10;
    ASSERT_TRUE(t.Translate(x, y, true));
    EXPECT_LE(std::fabs(x), M_PI * r0);
    ExpectFails(t, std::numeric_limits<double>::infinity(), 10, "infinite longitude");

    double x88 = 20, y88 = 88, x89 = 20, y89 = 89;
    ASSERT_TRUE(t.Translate(x88, y88, true));
    ASSERT_TRUE(t.Translate(x89, y89, true));
    EXPECT_EQ(y89, y88);
}

TEST(QlPrjTranslator, NorthingsFromTheEquator)
{
    struct Case {
        int type;
        double lon;
    };
    for (const Case& c : {Case{43001, 20}, Case{43005, 2}, Case{43021, 30}, Case{43028, 60}, Case{43028, -89}}) {
        const QlPrjCoordSys prj = Projected(c.type, {{"LAT0", 30}, {"LAT1", 30}, {"LON0", 0}});
        double x = c.lon, y = 0;
        ASSERT_TRUE(QlPrjTranslator(&prj).Translate(x, y, true)) << c.type;
        EXPECT_NEAR(y, 0, 1e-9) << c.type << " at " << c.lon;
    }
}

TEST(QlPrjTranslator, TransverseMercatorOriginAndPoles)
{
    const QlPrjCoordSys utm = Projected(43006, {{"LON0", 3}, {"ScaleFactor", 0.9996}});
    const QlPrjTranslator t(&utm);
    double x = 3, y = 0;
    ASSERT_TRUE(t.Translate(x, y, true));
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
    for (double north : {1e7, 3e7, -3e7}) {
        x = 1000, y = north;
        ASSERT_TRUE(t.Translate(x, y, false));
        if (north > 1.1e7 || north < 0) {
            EXPECT_EQ(y, north > 0 ? 90.0 : -90.0);
            EXPECT_EQ(x, 0.0);
        }
    }
}

TEST(QlPrjTranslator, PolyconicSouthMirrorsNorth)
{
    const QlPrjCoordSys poly = Projected(43021, {{"LON0", -54}});
    const QlPrjTranslator t(&poly);
    for (double e : {-2e6, -1000.0, 3e5}) {
        double xn = e, yn = 4e6, xs = e, ys = -4e6;
        ASSERT_TRUE(t.Translate(xn, yn, false));
        ASSERT_TRUE(t.Translate(xs, ys, false));
        EXPECT_EQ(ys, -yn);
        EXPECT_EQ(xs, xn);
    }
}

// Southern cones invert their own forward.
TEST(QlPrjTranslator, SouthernConesInvert)
{
    for (int type : {43007, 43020, 43024, 43027}) {
        const QlPrjCoordSys prj = Projected(type, {{"LAT1", -30}, {"LAT2", -60}, {"LAT0", -45}, {"LON0", 20}});
        const QlPrjTranslator t(&prj);
        for (double lon : {-100.0, 20.0, 140.0})
            for (double lat : {-80.0, -40.0, 10.0}) {
                double x = lon, y = lat;
                ASSERT_TRUE(t.Translate(x, y, true)) << type;
                ASSERT_TRUE(t.Translate(x, y, false)) << type;
                EXPECT_NEAR(x, lon, 1e-7) << type << " at " << lon << " " << lat;
                EXPECT_NEAR(y, lat, 1e-7) << type << " at " << lon << " " << lat;
            }
    }
}

// On a sphere (flattening 0) every type inverts its forward; the exact
// authalic radius of the cylindrical equal-area inverse is the axis there.
TEST(QlPrjTranslator, SpheresInvert)
{
    for (int type : {43001, 43003, 43004, 43005, 43006, 43007, 43016, 43017, 43020, 43021, 43024, 43027, 43028, 43039}) {
        const QlPrjCoordSys prj =
            Projected(type, {{"LAT1", 20}, {"LAT2", 50}, {"LAT0", 30}, {"LON0", 10}, {"ScaleFactor", 1}}, 6371000, 0);
        const QlPrjTranslator t(&prj);
        for (double lon : {8.0, 10.0, 12.5})
            for (double lat : {-60.0, 0.5, 35.0, 70.0}) {
                double x = lon, y = lat;
                ASSERT_TRUE(t.Translate(x, y, true)) << type;
                ASSERT_TRUE(t.Translate(x, y, false)) << type;
                EXPECT_NEAR(x, lon, 1e-7) << type << " at " << lon << " " << lat;
                EXPECT_NEAR(y, lat, 1e-7) << type << " at " << lon << " " << lat;
            }
    }
}

TEST(QlPrjTranslator, BonneInverseFailsOnTheApexNorthing)
{
    const QlPrjCoordSys bonne = Projected(43024, {{"LAT1", 45}, {"Y0", 1000}});
    double x = 500, y = 20738918 + 1000;
    EXPECT_FALSE(QlPrjTranslator(&bonne).Translate(x, y, false));
    EXPECT_EQ(x, 500.0);
    EXPECT_EQ(y, 20738918.0 + 1000);
}

// Forward and Inverse of the system stop at the first failing point.
TEST(QlPrjTranslator, SystemConversionsStopAtTheFirstFailure)
{
    QlPrjCoordSys bonne = Projected(43024, {{"LAT1", 45}});
    QlPoint2D points[3] = {{0, 14e6}, {0, 20738918}, {0, 6e6}};
    double x = 0, y = 14e6;
    ASSERT_TRUE(QlPrjTranslator(&bonne).Translate(x, y, false));
    EXPECT_FALSE(bonne.Inverse(points, 3));
    EXPECT_EQ(points[0].x, x);
    EXPECT_EQ(points[0].y, y);
    EXPECT_EQ(points[1].y, 20738918.0);
    EXPECT_EQ(points[2].y, 6e6);

    QlPrjCoordSys utm;
    QlPoint3D points3[2] = {{-177, 10, 7}, {-176, 20, 8}};
    ASSERT_TRUE(utm.Forward(points3, 2));
    EXPECT_NEAR(points3[0].x, 500000, 1e-6);
    EXPECT_EQ(points3[0].z, 7.0);
    ASSERT_TRUE(utm.Inverse(points3, 2));
    EXPECT_NEAR(points3[1].x, -176, 1e-9);
    EXPECT_EQ(points3[1].z, 8.0);
    EXPECT_FALSE(utm.Forward(static_cast<QlPoint2D*>(nullptr), 2));
}

}  // namespace

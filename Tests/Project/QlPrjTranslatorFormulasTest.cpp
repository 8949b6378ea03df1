// The pseudo-cylindrical, azimuthal and other formulas of the projection
// translator: where they fail, their edge cases, and the types that no
// published projection shares. Their agreement with PROJ and their round
// trips over whole domains are tested in ProjOracle.
#include "Project/QlPrjTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "PrjTestUtil.h"

using namespace Qel;
using PrjTest::Projected;

namespace {

const double kA = 6378137.0;
const double kRq = 6371007.18082008;  // series authalic radius of the test spheroid
const double kPi = 3.141592653589793;

using Params = std::vector<std::pair<std::string, double>>;

struct Failure {
    int type;
    Params params;
    bool forward;
    double x, y;
    const char* what;
};

// Latitude of the centre where rounding lifts sin^2 + cos^2 above 1.
const double kRoundingLatitude = -44.9;

TEST(QlPrjTranslatorFormulas, FailuresLeaveThePoint)
{
    const Params north = {{"LAT0", 90}}, south = {{"LAT0", -90}}, equator = {{"LAT0", 0}}, oblique = {{"LAT0", 40}};
    const Failure cases[] = {
        {43035, north, true, 10, -1, "orthographic north polar, south of the equator"},
        {43035, south, true, 10, 1, "orthographic south polar, north of the equator"},
        {43035, equator, true, 100, 10, "orthographic equatorial, far hemisphere"},
        {43035, oblique, true, 180, -30, "orthographic oblique, far hemisphere"},
        {43036, north, true, 10, 0, "gnomonic north polar, on the equator"},
        {43036, south, true, 10, 0, "gnomonic south polar, on the equator"},
        {43036, equator, true, 120, 0, "gnomonic equatorial, far hemisphere"},
        {43036, oblique, true, 0, -50, "gnomonic oblique, on the edge of the hemisphere"},
        {43026, north, true, 10, -90, "stereographic north polar, antipode"},
        {43026, south, true, 10, 90, "stereographic south polar, antipode"},
        {43026, equator, true, 180, 0, "stereographic equatorial, antipode"},
        {43026, oblique, true, 180, -40, "stereographic oblique, antipode"},
        {43033, equator, true, 180, 0, "equal-area equatorial, antipode"},
        {43033, oblique, true, 180, -40, "equal-area oblique, antipode"},
        {43032, equator, true, 180, 0, "azimuthal equidistant equatorial, antipode"},
        {43032, oblique, true, 180, -40, "azimuthal equidistant oblique, antipode"},
        {43029, {}, true, 10, 90.001, "Van der Grinten beyond the pole"},
        {43025, {}, true, 10, 10, "Hotine forward"},
        {43025, {}, false, 1000, 1000, "Hotine inverse"},
        {43040, {}, true, 0, 0, "Hotine natural origin forward"},
        {43040, {}, false, 0, 0, "Hotine natural origin inverse"},
        {43031, {{"LAT1", 10}, {"LAT2", 10}, {"LON1", 20}, {"LON2", 20}}, true, 0, 0, "two-point, coincident points"},
        {43031, {{"LAT1", 10}, {"LAT2", 10}, {"LON1", 20}, {"LON2", 20}}, false, 0, 0, "two-point inverse, coincident"},
        {43037, {{"LAT1", 0}}, false, kRq * kPi / 2, 0, "China inverse, a quarter turn east of an equatorial centre"},
        {43030, {}, false, 0, 1.00001 * 1.3523 * kA, "Robinson inverse beyond the north pole"},
        {43030, {}, false, 1e6, -1.00001 * 1.3523 * kA, "Robinson inverse beyond the south pole"},
        {43038, {}, false, 1000, kA * kPi / 2, "Sanson inverse at the north pole"},
        {43038, {}, false, 0, -kA * kPi / 2, "Sanson inverse at the south pole"},
        {43038, {}, false, 0, -kA * 2, "Sanson inverse beyond the south pole"},
        {43038, {}, false, 0, kA * 5, "Sanson inverse far beyond the north pole"},
    };
    for (const Failure& c : cases) {
        const QlPrjCoordSys prj = Projected(c.type, c.params);
        const QlPrjTranslator t(&prj);
        double x = c.x, y = c.y;
        EXPECT_FALSE(t.Translate(x, y, c.forward)) << c.what;
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
    }
}

// Beyond its reach each azimuthal inverse fails, in every aspect: the
// equidistant beyond pi Rq, the equal-area beyond its disc of radius 2 Rq,
// the orthographic beyond Rq. On the disc's edge the point is served.
TEST(QlPrjTranslatorFormulas, AzimuthalInversesFailBeyondTheirReach)
{
    struct Reach {
        int type;
        double radius;
    };
    for (const Reach& r : {Reach{43032, kPi * kRq}, Reach{43033, 2 * kRq}, Reach{43035, kRq}})
        for (double lat0 : {90.0, -90.0, 0.0, 40.0}) {
            const QlPrjCoordSys prj = Projected(r.type, {{"LAT0", lat0}, {"LON0", 10}});
            const QlPrjTranslator t(&prj);
            const std::string what = std::to_string(r.type) + " about latitude " + std::to_string(lat0);
            double x = 0.6 * r.radius * (1 + 1e-8), y = 0.8 * r.radius * (1 + 1e-8);
            EXPECT_FALSE(t.Translate(x, y, false)) << what;
            EXPECT_EQ(x, 0.6 * r.radius * (1 + 1e-8)) << what;
            x = 0, y = -r.radius * (1 - 1e-15);
            EXPECT_TRUE(t.Translate(x, y, false)) << what << " on the edge";
        }
}

// The centre of every azimuthal type projects to the origin and back, in
// each aspect, also where rounding makes the cosine of its distance come
// out above 1.
TEST(QlPrjTranslatorFormulas, AzimuthalCentres)
{
    for (int type : {43026, 43032, 43033, 43034, 43035, 43036, 43037})
        for (double lat0 : {90.0, -90.0, 0.0, 40.0, kRoundingLatitude}) {
            if (type == 43037 && std::fabs(lat0) == 90)
                continue;
            const QlPrjCoordSys prj =
                Projected(type, {{"LAT0", lat0}, {"LAT1", lat0}, {"LON0", -60}, {"ScaleFactor", 0.9996}});
            const QlPrjTranslator t(&prj);
            const std::string what = std::to_string(type) + " about latitude " + std::to_string(lat0);
            double x = -60, y = lat0;
            ASSERT_TRUE(t.Translate(x, y, true)) << what;
            EXPECT_NEAR(x, 0, 1e-6) << what;
            EXPECT_NEAR(y, 0, 1e-6) << what;
            x = 0, y = 0;
            ASSERT_TRUE(t.Translate(x, y, false)) << what;
            EXPECT_NEAR(y, lat0, 1e-12) << what;
            if (std::fabs(lat0) != 90) {
                EXPECT_NEAR(x, -60, 1e-12) << what;
            }
        }
}

// The stereographic without scale factor inverts points on its x axis, its
// centre among them, in both of its forms.
TEST(QlPrjTranslatorFormulas, ConformalAzimuthInvertsTheXAxis)
{
    for (double lat0 : {90.0, 40.0, 0.0}) {
        const QlPrjCoordSys prj = Projected(43034, {{"LAT0", lat0}, {"LON0", 10}});
        const QlPrjTranslator t(&prj);
        for (double east : {-3e6, 1.0, 5e5, 2e7}) {
            double x = east, y = 0;
            ASSERT_TRUE(t.Translate(x, y, false)) << lat0 << " " << east;
            ASSERT_TRUE(t.Translate(x, y, true)) << lat0 << " " << east;
            EXPECT_NEAR(x, east, 1e-6) << lat0;
            EXPECT_NEAR(y, 0, 1e-6) << lat0;
        }
    }
}

// The south polar gnomonic lays out its points as the other south polar
// azimuthal projections do, and inverts them.
TEST(QlPrjTranslatorFormulas, GnomonicSouthPolar)
{
    const QlPrjCoordSys gnomonic = Projected(43036, {{"LAT0", -90}, {"LON0", 10}});
    const QlPrjCoordSys equalArea = Projected(43033, {{"LAT0", -90}, {"LON0", 10}});
    for (double lon : {-100.0, 10.0, 40.0, 170.0})
        for (double lat : {-89.0, -60.0, -5.0}) {
            double gx = lon, gy = lat, ex = lon, ey = lat;
            ASSERT_TRUE(QlPrjTranslator(&gnomonic).Translate(gx, gy, true));
            ASSERT_TRUE(QlPrjTranslator(&equalArea).Translate(ex, ey, true));
            EXPECT_NEAR(std::atan2(gx, gy), std::atan2(ex, ey), 1e-12) << lon << " " << lat;
            EXPECT_NEAR(std::hypot(gx, gy), kRq / std::tan(-lat * kPi / 180), 1e-6) << lon << " " << lat;
            ASSERT_TRUE(QlPrjTranslator(&gnomonic).Translate(gx, gy, false));
            EXPECT_NEAR(gx, lon, 1e-10);
            EXPECT_NEAR(gy, lat, 1e-10);
        }
}

// Latitude 90 falls in the band of 85 degrees, at its far end; inverse
// northings up to 1.000001 of the pole's give the pole.
TEST(QlPrjTranslatorFormulas, RobinsonPoleBand)
{
    const QlPrjCoordSys prj = Projected(43030, {{"LON0", 10}});
    const QlPrjTranslator t(&prj);
    const double yPole = 0.99999994875 * 1.3523 * kA;  // Y of the 85-degree row at d = 5
    const double xPole = 0.53219996625 * 0.8487 * kA;  // X of that row, per radian
    for (double sign : {1.0, -1.0}) {
        double x = 110, y = 90 * sign;
        ASSERT_TRUE(t.Translate(x, y, true));
        EXPECT_NEAR(y, sign * yPole, 1e-6);
        EXPECT_NEAR(x, xPole * 100 * kPi / 180, 1e-6);

        x = 0.5322 * 0.8487 * kA, y = sign * 1.0000005 * 1.3523 * kA;
        ASSERT_TRUE(t.Translate(x, y, false));
        EXPECT_NEAR(y, 90 * sign, 1e-12);
        EXPECT_NEAR(x, 10 + 180 / kPi, 1e-9);
    }
}

TEST(QlPrjTranslatorFormulas, BothEckertVTypesRunOneBody)
{
    const QlPrjCoordSys five = Projected(43010, {{"LON0", 20}}), six = Projected(43011, {{"LON0", 20}});
    for (double lon : {-150.0, 20.0, 75.5})
        for (double lat : {-90.0, -12.0, 0.0, 66.0})
            for (bool forward : {true, false}) {
                double x5 = forward ? lon : lon * 1e5, y5 = forward ? lat : lat * 1e5, x6 = x5, y6 = y5;
                ASSERT_TRUE(QlPrjTranslator(&five).Translate(x5, y5, forward));
                ASSERT_TRUE(QlPrjTranslator(&six).Translate(x6, y6, forward));
                EXPECT_EQ(x5, x6);
                EXPECT_EQ(y5, y6);
            }
}

TEST(QlPrjTranslatorFormulas, VanDerGrintenPoles)
{
    const QlPrjCoordSys prj = Projected(43029, {{"LON0", -30}});
    const QlPrjTranslator t(&prj);
    for (double lon : {-30.0, 0.0, 149.0})
        for (double sign : {1.0, -1.0}) {
            double x = lon, y = 90 * sign;
            ASSERT_TRUE(t.Translate(x, y, true));
            EXPECT_EQ(x, 0.0);
            EXPECT_NEAR(y, sign * kPi * kA, 1e-6);
            ASSERT_TRUE(t.Translate(x, y, false));
            EXPECT_NEAR(y, 90 * sign, 1e-9);
        }
}

// Points computed apart from the formulas, and back: the types that no
// published projection shares, and the loximuthal next to its central
// latitude, where a plain difference of the two logarithms would lose
// centimetres.
TEST(QlPrjTranslatorFormulas, ReferencePoints)
{
    struct Reference {
        int type;
        Params params;
        double lon, lat, x, y;
    };
    const Params china = {{"LAT1", 35}, {"LON0", 105}};
    const Reference cases[] = {
        {43009, {}, 60, 45, 5555625.0594051458, 3451822.8705981644},
        {43009, {}, -120, -70, -9851720.8457787318, -5173686.9004140035},
        {43012, {}, 60, 45, 4814383.3759316502, 5982548.6663233695},
        {43012, {}, -120, -70, -7569531.7239636357, -7950364.7607553167},
        {43019, {{"LAT1", 30}}, 60, 45, 5253608.213444401, 5211956.868716177},
        {43019, {{"LAT1", 30}}, -120, -70, -8068740.9095627241, -3037482.3202646783},
        {43037, china, 120, 40, 1272487.0272602785, 658856.43085908936},
        {43037, china, 90, 10, -1683199.0231009288, -2685058.611542229},
        // Due south of the centre the azimuth is pi, due north 0: the bend
        // turns both the same way.
        {43037, china, 105, 20, 3611.6845381094234, -1667921.8692726623},
        {43037, china, 105, 50, 3611.6845381094234, 1667921.8692726623},
        {43023, {{"LAT1", 40}, {"LON0", -60}}, 30, 39.999999, 7674811.0161709307, -0.11131949079327357},
        {43023, {{"LAT1", 40}, {"LON0", -60}}, 30, 40.00000001, 7674810.9594099411, 0.0011131949079327357},
        {43023, {}, 30, 0.000001, 3339584.723798207, 0.11131949079327357},
        {43023, {}, -150, -0.0000001, -16697923.618991036, -0.011131949079327357},
    };
    for (const Reference& c : cases) {
        const QlPrjCoordSys prj = Projected(c.type, c.params);
        const QlPrjTranslator t(&prj);
        double x = c.lon, y = c.lat;
        ASSERT_TRUE(t.Translate(x, y, true)) << c.type;
        EXPECT_NEAR(x, c.x, 1e-6) << c.type << " at " << c.lon << " " << c.lat;
        EXPECT_NEAR(y, c.y, 1e-6) << c.type << " at " << c.lon << " " << c.lat;
        ASSERT_TRUE(t.Translate(x, y, false)) << c.type;
        EXPECT_NEAR(x, c.lon, 1e-9) << c.type << " at " << c.lon << " " << c.lat;
        EXPECT_NEAR(y, c.lat, 1e-9) << c.type << " at " << c.lon << " " << c.lat;
    }
}

// The Sanson-Flamsteed inverse serves the southern half as the northern.
TEST(QlPrjTranslatorFormulas, SansonServesBothHalves)
{
    const QlPrjCoordSys prj = Projected(43038, {{"LON0", 30}});
    const QlPrjTranslator t(&prj);
    for (double lat : {-89.9, -45.0, -1e-9, 0.0, 60.0}) {
        double x = -100, y = lat;
        ASSERT_TRUE(t.Translate(x, y, true));
        ASSERT_TRUE(t.Translate(x, y, false)) << lat;
        EXPECT_NEAR(x, -100, 1e-9);
        EXPECT_NEAR(y, lat, 1e-12);
    }
}

// The control points of the two-point equidistant lie on its x axis, half
// their distance either side of the origin, and invert to themselves.
TEST(QlPrjTranslatorFormulas, TwoPointControlPoints)
{
    const QlPrjCoordSys prj = Projected(43031, {{"LAT1", 10}, {"LON1", -20}, {"LAT2", 40}, {"LON2", 30}});
    const QlPrjTranslator t(&prj);
    const double half = 2970970.2814670055;  // a z0 / 2
    struct Control {
        double lon, lat, x;
    };
    for (const Control& c : {Control{-20, 10, -half}, Control{30, 40, half}}) {
        double x = c.lon, y = c.lat;
        ASSERT_TRUE(t.Translate(x, y, true));
        EXPECT_NEAR(x, c.x, 1e-6);
        EXPECT_NEAR(y, 0, 1e-6);
        x = c.x, y = 0;
        ASSERT_TRUE(t.Translate(x, y, false));
        EXPECT_NEAR(x, c.lon, 1e-12);
        EXPECT_NEAR(y, c.lat, 1e-12);
    }
}

// The poles of the types whose poles are lines invert, though rounding
// carries the sine found from the northing past 1; beyond the pole the
// inverse fails.
TEST(QlPrjTranslatorFormulas, PoleLinesInvert)
{
    for (int type : {43012, 43013, 43014, 43019})
        for (double sign : {1.0, -1.0}) {
            const QlPrjCoordSys prj = Projected(type, {{"LAT1", 30}, {"LON0", 10}});
            const QlPrjTranslator t(&prj);
            double x = 100, y = 90 * sign;
            ASSERT_TRUE(t.Translate(x, y, true)) << type;
            const double north = y;
            ASSERT_TRUE(t.Translate(x, y, false)) << type << " at " << sign * 90;
            EXPECT_NEAR(x, 100, 1e-9) << type;
            EXPECT_NEAR(y, 90 * sign, 1e-9) << type;
            x = 1000, y = north * 1.001;
            EXPECT_FALSE(t.Translate(x, y, false)) << type << " beyond " << sign * 90;
        }
}

}  // namespace

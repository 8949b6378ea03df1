// The reference translator: the chain each pair of systems gets, failures
// (restored points, logged statuses), arrays and copies. The chains'
// agreement with PROJ is tested in ProjOracle.
#include "Project/QlRefTranslator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/QlLogFile.h"
#include "PrjTestUtil.h"
#include "Project/Config/PrjConfigLog.h"

using namespace Qel;
using PrjTest::Projected;

namespace {

// One name serves the spheroid, the datum and the system itself, and the prime meridian stays at
// 0. The default unit is the degree.
QlGeoCoordSys Geo(double axis, double flatten, const char* name, int unit = 1001745329)
{
    return QlGeoCoordSys(QlHorizonDatum(QlSpheroid(axis, flatten, name), name), QlPrimeMeridian(0.0, "Greenwich"),
                         unit, name);
}

// Wraps a geographic system as a complete coordinate system without a projection, the form in
// which the translator takes longitude and latitude.
QlPrjCoordSys Earth(const QlGeoCoordSys& geo)
{
    QlPrjCoordSys prj;
    prj.SetEarth(geo);
    return prj;
}

// Takes the system by value and changes the copy, so the caller's object keeps its own datum and
// one projection can be tried on two.
QlPrjCoordSys OnGeo(QlPrjCoordSys prj, const QlGeoCoordSys& geo)
{
    prj.SetGeoCoordSys(geo);
    return prj;
}

const QlGeoCoordSys kWgs = Geo(6378137, 0.0033528107, "wgs");
// The divisor is written 297.0 because 1 / 297 is an integer division and would give a flattening
// of 0, a sphere.
const QlGeoCoordSys kIntl = Geo(6378388, 1 / 297.0, "international");

// The argument is the central meridian in degrees, not the zone number: Utm(3) is zone 31 and
// Utm(9) its neighbour, zone 32. Both use the same false easting and scale factor, so they differ
// in LON0 alone.
QlPrjCoordSys Utm(int zoneMeridian)
{
    return OnGeo(Projected(43006, {{"X0", 500000}, {"LON0", zoneMeridian}, {"ScaleFactor", 0.9996}}), kWgs);
}

// Both systems go in through the setters, which is what gives the translator its status. Callers
// often pass temporaries, as in Between(Utm(3), km), that are gone before the first Translate, so
// the tests lean on the translator keeping what it needs.
QlRefTranslator Between(const QlPrjCoordSys& src, const QlPrjCoordSys& des)
{
    QlRefTranslator t;
    t.SetPrjCoordSysSrc(src);
    t.SetPrjCoordSysDes(des);
    return t;
}

TEST(QlRefTranslator, InitialState)
{
    const QlPrjCoordSys utm = Utm(3);
    // Handing both systems to the constructor is expected to leave the status at -1 too: no chain
    // exists until a setter runs. A translator in that state refuses the point and leaves it
    // alone.
    for (const QlRefTranslator& t : {QlRefTranslator(), QlRefTranslator(&utm, &utm)}) {
        EXPECT_EQ(t.GetTranslatorSatus(), -1);
        EXPECT_FALSE(t.IsValid());
        EXPECT_EQ(t.GetGeoTransMethod(), GEOTRANS_GEOCENTRIC_TRANSLATION);
        double x = 1, y = 2;
        EXPECT_FALSE(t.Translate(x, y, true));
        EXPECT_EQ(x, 1.0);
    }
}

TEST(QlRefTranslator, StatusOfEachPair)
{
    const QlPrjCoordSys planar(PCS_PLANAR);
    const QlPrjCoordSys earth = Earth(kWgs), earthIntl = Earth(kIntl);
    const QlPrjCoordSys utm = Utm(3), utmIntl = OnGeo(Utm(3), kIntl), utm9 = Utm(9);
    QlPrjCoordSys utmKm = Utm(3);
    // Length units are counted in tenths of a millimetre: 10000 is the metre and 10000000 the
    // kilometre. This system therefore differs from utm in scale alone.
    utmKm.SetUnit(10000000);
    struct Case {
        const QlPrjCoordSys* src;
        const QlPrjCoordSys* des;
        int status;
        bool valid;
    };
    // A planar side gives 3 before anything else counts. Of the other pairs, those with differing
    // geographic systems get 4, 6, 8 or 10, and those that share one get 7, 9 or 11 when there is
    // projection work to do. For example, utmIntl to utm9 changes datum and meridian and gives 10,
    // while utm to utm9 changes the meridian alone and gives 11. Identical systems give 5 or 12,
    // where nothing is left to translate, and a mere difference of unit gives 13.
    const Case cases[] = {
        {&planar, &utm, 3, false},   {&earth, &planar, 3, false},  {&earth, &earthIntl, 4, true},
        {&earth, &earth, 5, false},  {&earthIntl, &utm, 6, true},  {&earth, &utm, 7, true},
        {&utmIntl, &earth, 8, true}, {&utm, &earth, 9, true},      {&utmIntl, &utm9, 10, true},
        {&utm, &utm9, 11, true},     {&utm, &utm, 12, false},      {&utm, &utmKm, 13, true},
    };
    for (const Case& c : cases) {
        QlRefTranslator t;
        t.SetPrjCoordSysSrc(*c.src);
        // The setter returns the new status, which must agree with the getter, since callers may
        // use either.
        EXPECT_EQ(t.SetPrjCoordSysDes(*c.des), c.status);
        EXPECT_EQ(t.GetTranslatorSatus(), c.status);
        EXPECT_EQ(bool(t.IsValid()), c.valid) << c.status;
    }
    QlPrjCoordSys odd = utm;
    // The value 7 is none of the three types used above, so no chain can be chosen and the status
    // is -1, as in a translator that was never set up.
    odd.SetSpatialRefType(static_cast<tagPJSpatialRefType>(7));
    EXPECT_EQ(Between(odd, utm).GetTranslatorSatus(), -1);
}

// The statuses that translate nothing fail both ways; the way back logs.
TEST(QlRefTranslator, StatusesThatTranslateNothing)
{
    const QlPrjCoordSys planar(PCS_PLANAR), earth = Earth(kWgs), utm = Utm(3);
    struct Case {
        QlRefTranslator t;
        unsigned int id;
    };
    const Case cases[] = {{Between(planar, utm), 24405}, {Between(earth, earth), 24406}, {Between(utm, utm), 24407}};
    QlLogFile& log = QlLogFile::GetInstance(false);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    log.SetFilterRepeat(0);
    for (const Case& c : cases) {
        // The log is a shared instance and may already hold entries with this id, so the count is
        // compared with one taken before the calls and not with zero.
        const size_t before = PrjTest::Logged(c.id).size();
        double x = 1, y = 2;
        EXPECT_FALSE(c.t.Translate(x, y, true));
        EXPECT_EQ(PrjTest::Logged(c.id).size(), before) << "the forward way logs nothing";
        EXPECT_FALSE(c.t.Translate(x, y, false));
        const std::vector<std::string> logged = PrjTest::Logged(c.id);
        // This has to be an assertion that stops the test, because back() on an empty vector below
        // would be undefined.
        ASSERT_EQ(logged.size(), before + 1) << c.id;
        QlString text;
        // The expected text comes from the same string resource as the logged one. Without the
        // check that it is not empty, a missing resource could go unnoticed.
        text.LoadString(c.id);
        EXPECT_FALSE(text.IsEmpty()) << c.id;
        EXPECT_EQ(logged.back(), text.StdString() + " @Src/Project/QlRefTranslator.cpp");
        EXPECT_EQ(x, 1.0);
    }
    log.Close(1);
}

TEST(QlRefTranslator, UnitScale)
{
    QlPrjCoordSys km = Utm(3);
    km.SetUnit(10000000);
    // Same projection and datum, units 1000 apart: status 13, which only scales. 500000 m becomes
    // 500 km and 4e6 m becomes 4000 km, and the way back multiplies again.
    const QlRefTranslator t = Between(Utm(3), km);
    double x = 500000, y = 4e6;
    ASSERT_TRUE(t.Translate(x, y, true));
    EXPECT_DOUBLE_EQ(x, 500);
    EXPECT_DOUBLE_EQ(y, 4000);
    ASSERT_TRUE(t.Translate(x, y, false));
    EXPECT_DOUBLE_EQ(x, 500000);
}

// Single steps and chains give what their steps give; a chain that fails
// on the way gives the point back.
TEST(QlRefTranslator, ChainsAndTheirFailures)
{
    QlPrjCoordSys utm3 = Utm(3), utm9 = Utm(9);
    const QlRefTranslator t11 = Between(utm3, utm9);
    double x = 600000, y = 5e6;
    ASSERT_TRUE(t11.Translate(x, y, true));
    QlPoint2D expected(600000, 5e6);
    // The same route by hand: from the first zone to longitude and latitude, then into the second
    // zone. No datum step is needed because both systems stand on kWgs.
    ASSERT_TRUE(utm3.Inverse(&expected, 1));
    ASSERT_TRUE(utm9.Forward(&expected, 1));
    EXPECT_DOUBLE_EQ(x, expected.x);
    EXPECT_DOUBLE_EQ(y, expected.y);

    // Steps that fail on the way: a projection whose formula fails every
    // point, a point beyond a cone's image.
    const QlPrjCoordSys hotine = Projected(43025, {});
    const QlPrjCoordSys albers = OnGeo(Projected(43007, {{"LAT1", 30}, {"LAT2", 60}, {"LAT0", 40}}), kWgs);
    const QlPrjCoordSys utmIntl = OnGeo(Utm(3), kIntl);
    struct Case {
        QlRefTranslator t;
        bool forward;
        double x, y;
    };
    // The failures fall at different depths of the chain. Forward from utm3 to hotine, the inverse
    // has already turned 600000, 5e6 into longitude and latitude when the second projection fails,
    // so the old pair must be put back; backward, the first step fails at once. For albers, a y of
    // -4e7 lies 40000 km south of the origin, where the inverse has no solution.
    const Case cases[] = {
        {Between(utm3, hotine), true, 600000, 5e6},       {Between(utm3, hotine), false, 0, 0},
        {Between(utmIntl, hotine), true, 600000, 5e6},     {Between(albers, utm3), true, 0, -4e7},
        {Between(utmIntl, albers), false, 0, -4e7},        {Between(Earth(kIntl), albers), false, 0, -4e7},
    };
    for (const Case& c : cases) {
        // Validity speaks of the pair of systems and not of a point, so a valid translator can
        // still fail.
        EXPECT_TRUE(c.t.IsValid());
        double x = c.x, y = c.y;
        EXPECT_FALSE(c.t.Translate(x, y, c.forward)) << c.t.GetTranslatorSatus();
        // Compared exactly, without a tolerance: the point has to be restored from a saved pair,
        // since running the steps backwards would leave rounding errors.
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// Earth to earth on differing datums with an unknown method: the datum step
// fails and the point comes back as it was.
TEST(QlRefTranslator, DatumStepWithAnUnknownMethod)
{
    // The two sides differ in angle unit as well as in datum, and the pair still gets status 4.
    QlRefTranslator t = Between(Earth(Geo(6378388, 1 / 297.0, "international", 1100000000)), Earth(kWgs));
    // The method is set after the chain was chosen. The status stays at 4, so the bad value shows
    // up only when the datum step runs.
    t.SetGeoTransMethod(static_cast<tagGeoTransMethod>(1234));
    EXPECT_EQ(t.GetTranslatorSatus(), 4);
    double x = 0.1, y = 0.8;
    EXPECT_FALSE(t.Translate(x, y, true));
    EXPECT_EQ(x, 0.1);
    EXPECT_EQ(y, 0.8);
}

TEST(QlRefTranslator, Arrays)
{
    const QlRefTranslator t = Between(Earth(kIntl), Earth(kWgs));
    QlPoint2D points[2] = {{10, 50}, {11, 51}};
    // A count of zero or less is a success that touches nothing, while a null array with a
    // positive count fails. The casts below are needed to choose between the 2D and 3D overloads.
    EXPECT_TRUE(t.Translate(points, 0, true));
    EXPECT_TRUE(t.Translate(points, -3, true));
    EXPECT_EQ(points[0].x, 10.0);
    EXPECT_FALSE(t.Translate(static_cast<QlPoint2D*>(nullptr), 5, true));
    EXPECT_FALSE(t.Translate(static_cast<QlPoint3D*>(nullptr), 5, true));
    ASSERT_TRUE(t.Translate(points, 2, true));
    // Looking at the last point shows that the loop ran to the end of the array.
    EXPECT_NE(points[1].y, 51.0);

    // The third coordinate travels as the height: Molodensky moves it.
    QlRefTranslator m = t;
    m.SetGeoTransMethod(GEOTRANS_MOLODENSKY);
    QlGeoTransParams shift;
    shift.TranslateZ = -121;
    m.SetGeoTransParams(shift);
    QlPoint3D p3[2] = {{10, 50, 100}, {11, 51, 200}};
    ASSERT_TRUE(m.Translate(p3, 2, true));
    EXPECT_NE(p3[0].z, 100.0);

    // The first failure ends the loop: the second point lies beyond the
    // cone's image.
    QlPoint2D beyond[3] = {{0, 4e6}, {0, -4e7}, {0, 4e6}};
    const QlRefTranslator g = Between(OnGeo(Projected(43007, {{"LAT1", 30}, {"LAT2", 60}, {"LAT0", 40}}), kWgs), Utm(3));
    // An array is not translated as a whole or not at all. The point before the failure stays
    // translated, the failing one is restored and the one after it is never reached, so a caller
    // who needs the old array must keep a copy.
    EXPECT_FALSE(g.Translate(beyond, 3, true));
    EXPECT_NE(beyond[0].y, 4e6);
    EXPECT_EQ(beyond[1].y, -4e7);
    EXPECT_EQ(beyond[2].y, 4e6);
}

// The parameters are read at each call and do not reschedule.
TEST(QlRefTranslator, ParametersWithoutRescheduling)
{
    QlRefTranslator t = Between(Earth(kIntl), Earth(kWgs));
    double x0 = 10, y0 = 50;
    ASSERT_TRUE(t.Translate(x0, y0, true));
    QlGeoTransParams p;
    p.TranslateX = -87;
    t.SetGeoTransParams(p);
    EXPECT_EQ(t.GetTranslatorSatus(), 4);
    EXPECT_EQ(t.GetGeoTransParams().TranslateX, -87.0);
    double x1 = 10, y1 = 50;
    ASSERT_TRUE(t.Translate(x1, y1, true));
    // The threshold is in degrees. At longitude 10 a shift of 87 m along X moves the point about
    // 87 * sin(10°) = 15 m east or west, and at latitude 50 a degree of longitude is about 72 km,
    // so the change is near 0.0002.
    EXPECT_GT(std::fabs(x1 - x0), 1e-4);
}

// A copy translates through its own systems, also once the original is gone.
TEST(QlRefTranslator, CopiesUseTheirOwnSystems)
{
    QlGeoTransParams p;
    p.TranslateX = -87;
    p.TranslateY = -98;
    p.TranslateZ = -121;
    double ex = 600000, ey = 5e6;
    // The original lives on the heap so that it can be deleted before its copies are used. A copy
    // that still pointed at the original's systems would then read freed memory.
    QlRefTranslator* original = new QlRefTranslator(Between(OnGeo(Utm(3), kIntl), Utm(9)));
    original->SetGeoTransParams(p);
    ASSERT_TRUE(original->Translate(ex, ey, true));
    QlRefTranslator copied(*original);
    QlRefTranslator assigned;
    assigned = *original;
    delete original;
    for (const QlRefTranslator* t : {&copied, &assigned}) {
        EXPECT_EQ(t->GetTranslatorSatus(), 10);
        EXPECT_EQ(t->GetGeoTransParams().TranslateZ, -121.0);
        double x = 600000, y = 5e6;
        ASSERT_TRUE(t->Translate(x, y, true));
        // Exact equality is right here, since a copy runs the same steps on the same numbers.
        EXPECT_EQ(x, ex);
        EXPECT_EQ(y, ey);
    }
}

// Changing a geographic system reschedules.
TEST(QlRefTranslator, GeographicSystemSetters)
{
    QlRefTranslator t = Between(Utm(3), Utm(9));
    EXPECT_EQ(t.GetTranslatorSatus(), 11);
    // Only the source changes datum, so the pair now differs and 11 becomes 10. Once the
    // destination gets the same system, both agree again and the status returns to 11.
    EXPECT_EQ(t.SetGeoCoordSysSrc(kIntl), 10);
    EXPECT_TRUE(t.GetPrjCoordSysSrc().GetGeoCoordSys() == kIntl);
    EXPECT_EQ(t.SetGeoCoordSysDes(kIntl), 11);
}

}  // namespace

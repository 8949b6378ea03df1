// The datum transformation: statuses, units, prime meridians, methods and
// the parameters' XML form. The methods' agreement with PROJ is tested in
// ProjOracle.
#include "Project/QlGeoTranslator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "PrjTestUtil.h"
#include "Project/QlGeoCoordSys.h"

using namespace Qel;
using PrjTest::Lines;

namespace {

// One string names the spheroid, the datum and the system. Datum names are compared byte for byte,
// so two systems need the same string here to count as being on the same datum.
QlGeoCoordSys Geo(double axis, double flatten, const char* datum, int unit = 1001745329, double meridian = 0)
{
    return QlGeoCoordSys(QlHorizonDatum(QlSpheroid(axis, flatten, datum), datum), QlPrimeMeridian(meridian, "pm"),
                         unit, datum);
}

const QlGeoCoordSys kWgs = Geo(6378137, 0.0033528107, "wgs");
const QlGeoCoordSys kIntl = Geo(6378388, 1 / 297.0, "international");

// Rotations and scale difference stay at their default of 0, which leaves a pure shift of the
// origin.
QlGeoTransParams Shift(double x, double y, double z)
{
    QlGeoTransParams p;
    p.TranslateX = x;
    p.TranslateY = y;
    p.TranslateZ = z;
    return p;
}

TEST(QlGeoTranslator, Statuses)
{
    QlGeoTranslator t;
    // The status stays -1 until both systems are set, and Translate fails in that state.
    EXPECT_EQ(t.GetStatus(), -1);
    EXPECT_TRUE(t.SetGeoCoordSysSrc(&kWgs));
    EXPECT_EQ(t.GetStatus(), -1);
    double x = 1, y = 2;
    EXPECT_FALSE(t.Translate(x, y, GEOTRANS_GEOCENTRIC_TRANSLATION, true));

    // Equal systems: nothing to do, false and the point unchanged.
    const QlGeoCoordSys same = kWgs;
    // A separate object with equal content shows that the systems are compared by value, not by
    // address.
    t.SetGeoCoordSysDes(&same);
    EXPECT_EQ(t.GetStatus(), 0);
    EXPECT_FALSE(t.Translate(x, y, GEOTRANS_GEOCENTRIC_TRANSLATION, true));
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 2.0);

    const QlGeoCoordSys radians = Geo(6378137, 0.0033528107, "wgs", 1100000000);
    t.SetGeoCoordSysDes(&radians);
    // Status 1 stands for the same datum with another unit, which needs no datum method. Status 2
    // below is for differing datums.
    EXPECT_EQ(t.GetStatus(), 1);
    t.SetGeoCoordSysDes(&kIntl);
    EXPECT_EQ(t.GetStatus(), 2);
}

// The same datum in another unit (a radian is exactly one) or on another
// prime meridian: units and meridians alone, whatever the method.
TEST(QlGeoTranslator, UnitsAndPrimeMeridians)
{
    const QlGeoCoordSys radians = Geo(6378137, 0.0033528107, "wgs", 1100000000);
    QlGeoTranslator t;
    t.SetGeoCoordSysSrc(&radians);
    t.SetGeoCoordSysDes(&kWgs);
    double x = 1, y = -1;
    // The method value is not one of the named ones used here. It does no harm, because the method
    // is not consulted while the datums agree.
    ASSERT_TRUE(t.Translate(x, y, static_cast<tagGeoTransMethod>(1), true));
    // One radian is about 57.29578 degrees. The point is converted in place, so the next call
    // starts from this result.
    EXPECT_DOUBLE_EQ(x, 180 / M_PI);
    EXPECT_DOUBLE_EQ(y, -180 / M_PI);
    // Passing false runs from the destination back to the source, here from degrees to radians,
    // without swapping the systems.
    ASSERT_TRUE(t.Translate(x, y, GEOTRANS_MOLODENSKY, false));
    EXPECT_DOUBLE_EQ(x, 1);

    const QlGeoCoordSys paris = Geo(6378137, 0.0033528107, "wgs", 1001745329, 2.33722917);
    t.SetGeoCoordSysSrc(&paris);
    x = 0, y = 48;
    ASSERT_TRUE(t.Translate(x, y, GEOTRANS_GEOCENTRIC_TRANSLATION, true));
    // Longitude 0 counted from the Paris meridian is 2.33722917 counted from Greenwich. The source
    // meridian is added going forward and taken off again going back; the latitude is not
    // affected.
    EXPECT_DOUBLE_EQ(x, 2.33722917);
    EXPECT_DOUBLE_EQ(y, 48);
    ASSERT_TRUE(t.Translate(x, y, GEOTRANS_GEOCENTRIC_TRANSLATION, false));
    // The comparison needs an absolute tolerance, since one counted in steps between doubles is
    // far too strict next to 0.
    EXPECT_NEAR(x, 0, 1e-15);
}

// The three seven-parameter codes share one rotation sign.
TEST(QlGeoTranslator, SevenParameterCodesAgree)
{
    QlGeoTranslator t;
    t.SetGeoCoordSysSrc(&kIntl);
    t.SetGeoCoordSysDes(&kWgs);
    QlGeoTransParams p = Shift(-87, -98, -121);
    // Rotations of different size and sign make sure that a method which turned the other way
    // would give a different point.
    p.RotateX = 1e-6;
    p.RotateY = -2e-6;
    p.RotateZ = 3e-6;
    p.ScaleDifference = 4e-6;
    t.SetGeoTransParams(p);
    double x9607 = 10, y9607 = 50;
    ASSERT_TRUE(t.Translate(x9607, y9607, GEOTRANS_COORDINATE_FRAME, true));
    for (tagGeoTransMethod m : {GEOTRANS_POSITION_VECTOR, GEOTRANS_SEVEN_PARAMETER}) {
        double x = 10, y = 50;
        ASSERT_TRUE(t.Translate(x, y, m, true));
        // The results must match to the last bit, so the three codes have to run the same
        // arithmetic.
        EXPECT_EQ(x, x9607) << m;
        EXPECT_EQ(y, y9607) << m;
    }
}

// A method outside the table, on differing datums, fails and leaves the
// point as it came (not converted to degrees nor shifted by the meridian).
TEST(QlGeoTranslator, UnknownMethodLeavesThePoint)
{
    // Grads and a shifted meridian make an early conversion visible: 10 grads are 9 degrees, and
    // adding the meridian would give 11.33722917 instead of 10.
    const QlGeoCoordSys grads = Geo(6378388, 1 / 297.0, "international", 1001570796, 2.33722917);
    QlGeoTranslator t;
    t.SetGeoCoordSysSrc(&grads);
    t.SetGeoCoordSysDes(&kWgs);
    t.SetGeoTransParams(Shift(-87, -98, -121));
    // Both directions are tried because each prepares the point from a different system.
    for (bool forward : {true, false}) {
        double x = 10, y = 50, h = 3;
        EXPECT_FALSE(t.Translate(x, y, h, static_cast<tagGeoTransMethod>(9608), forward));
        EXPECT_EQ(x, 10.0);
        EXPECT_EQ(y, 50.0);
        EXPECT_EQ(h, 3.0);
    }
}

// Only Molodensky moves the height; the others keep it.
TEST(QlGeoTranslator, Heights)
{
    QlGeoTranslator t;
    t.SetGeoCoordSysSrc(&kIntl);
    t.SetGeoCoordSysDes(&kWgs);
    t.SetGeoTransParams(Shift(-87, -98, -121));
    for (tagGeoTransMethod m : {GEOTRANS_GEOCENTRIC_TRANSLATION, GEOTRANS_ABRIDGED_MOLODENSKY, GEOTRANS_COORDINATE_FRAME}) {
        double x = 10, y = 50, h = 100;
        ASSERT_TRUE(t.Translate(x, y, h, m, true));
        // Exact equality: the height must not even pass through a calculation that rounds it.
        EXPECT_EQ(h, 100.0) << m;
    }
    double x = 10, y = 50, h = 100;
    ASSERT_TRUE(t.Translate(x, y, h, GEOTRANS_MOLODENSKY, true));
    // The check asks just for a clear change of the height, more than 1, and leaves its exact
    // value open.
    EXPECT_GT(std::fabs(h - 100), 1.0);
}

TEST(QlGeoTransParams, NegationAndEquality)
{
    QlGeoTransParams p = Shift(1, -2, 3);
    p.RotateX = 4e-6;
    p.RotateY = -5e-6;
    p.RotateZ = 6e-6;
    p.ScaleDifference = 7e-6;
    // Negation flips all seven parameters, and doing it twice gives the original back.
    const QlGeoTransParams n = -p;
    EXPECT_EQ(n.TranslateX, -1.0);
    EXPECT_EQ(n.TranslateY, 2.0);
    EXPECT_EQ(n.RotateZ, -6e-6);
    EXPECT_EQ(n.ScaleDifference, -7e-6);
    EXPECT_TRUE(-n == p);
    EXPECT_TRUE(n != p);
    QlGeoTransParams q = p;
    // A difference of 1e-12 still counts as equal, so parameters are compared with a tolerance.
    q.TranslateX = 1 + 1e-12;
    EXPECT_TRUE(q == p);
}

TEST(QlGeoTransParams, Xml)
{
    QlGeoTransParams p = Shift(-87, -98.5, 121.25);
    // Ten fixed decimals leave few digits for such small numbers: 0.0000015 still fits, but
    // anything below 5e-11 would be written as zero.
    p.RotateZ = 0.0000015;
    p.ScaleDifference = -1.5e-6;
    const std::string text = Lines({"<vqm:Parameters>", "<vqm:TranslateX>-87.0000000000</vqm:TranslateX>",
                                    "<vqm:TranslateY>-98.5000000000</vqm:TranslateY>",
                                    "<vqm:TranslateZ>121.2500000000</vqm:TranslateZ>",
                                    "<vqm:RotateX>0.0000000000</vqm:RotateX>", "<vqm:RotateY>0.0000000000</vqm:RotateY>",
                                    "<vqm:RotateZ>0.0000015000</vqm:RotateZ>",
                                    "<vqm:ScaleDifference>-0.0000015000</vqm:ScaleDifference>", "</vqm:Parameters>"});
    EXPECT_EQ(p.ToXML(0).StdString(), text);
    EXPECT_EQ(p.ToXML(20070521).StdString(), text);
    EXPECT_TRUE(p.ToXML(20050303).IsEmpty());

    QlGeoTransParams q;
    EXPECT_TRUE(q.FromXML(QlString(text.c_str()), 20070521));
    EXPECT_TRUE(q == p);

    // A missing element keeps its value; the others are read.
    QlGeoTransParams r;
    // The 9 is a marker that no element in the text supplies, so it shows whether the missing
    // rotation was reset.
    r.RotateZ = 9;
    EXPECT_FALSE(r.FromXML(QlString("<vqm:Parameters><vqm:TranslateX>1</vqm:TranslateX><vqm:TranslateY>2"
                                    "</vqm:TranslateY><vqm:TranslateZ>3</vqm:TranslateZ><vqm:RotateX>4</vqm:RotateX>"
                                    "<vqm:RotateY>5</vqm:RotateY><vqm:ScaleDifference>7</vqm:ScaleDifference>"
                                    "</vqm:Parameters>"),
                           0));
    EXPECT_EQ(r.TranslateZ, 3.0);
    EXPECT_EQ(r.RotateY, 5.0);
    EXPECT_EQ(r.RotateZ, 9.0);
    // The scale difference comes after the gap, so one missing element does not end the read. The
    // false result then means that some parameters are old and others new.
    EXPECT_EQ(r.ScaleDifference, 7.0);

    // Other versions read nothing.
    QlGeoTransParams s;
    // An unsupported version reads true with all values left alone, while a missing element in a
    // supported one reads false.
    EXPECT_TRUE(s.FromXML(QlString(text.c_str()), 20050303));
    EXPECT_EQ(s.TranslateX, 0.0);
}

}  // namespace

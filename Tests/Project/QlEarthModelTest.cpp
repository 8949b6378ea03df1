// Spheroids, datums and prime meridians.
#include "Project/QlHorizonDatum.h"
#include "Project/QlPrimeMeridian.h"
#include "Project/QlSpheroid.h"

#include "PrjTestUtil.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Qel;
using PrjTest::Lines;

// Built-in ids load name, axis and flattening together. An id found nowhere is handled by where it
// arrives: the constructor falls back to spheroid 7030, while SetTypeID leaves the object as it
// stands.
TEST(QlSpheroid, BuiltInAndUserDefined)
{
    QlSpheroid wgs;
    EXPECT_EQ(wgs.GetTypeID(), 7030);
    EXPECT_EQ(wgs.GetName(), "WGS_1984");
    EXPECT_EQ(wgs.GetAxis(), 6378137.0);
    // The stored flattening is the ten-decimal value itself, not 1/298.257223563, and the
    // comparison is exact. The inverse written in the XML forms below follows from this rounded
    // number.
    EXPECT_EQ(wgs.GetFlatten(), 0.0033528107);

    // The user-defined id brings its own name and the id -1, but the axis still starts at the WGS
    // 1984 value, not at zero.
    QlSpheroid user(SPHEROID_USER_DEFINE);
    EXPECT_EQ(user.GetTypeID(), -1);
    EXPECT_EQ(user.GetName(), "User Define");
    EXPECT_EQ(user.GetAxis(), 6378137.0);

    QlSpheroid unknown(static_cast<tagPJSpheroidType>(123456));  // found nowhere: the built-in one
    EXPECT_EQ(unknown.GetTypeID(), 7030);
    // The axis of 1 is a marker: had the failing SetTypeID below loaded the default spheroid, the
    // axis would be 6378137 again.
    unknown.SetAxis(1);
    unknown.SetTypeID(static_cast<tagPJSpheroidType>(123456));
    EXPECT_EQ(unknown.GetAxis(), 1.0);
    EXPECT_EQ(unknown.GetTypeID(), 7030);
    // Switching to user-defined replaces id and name and keeps the numbers, so an existing
    // spheroid can be detached from its id without losing its axis.
    unknown.SetTypeID(SPHEROID_USER_DEFINE);
    EXPECT_EQ(unknown.GetName(), "User Define");
    EXPECT_EQ(unknown.GetAxis(), 1.0);

    // A spheroid built from values gets the id -1, whatever its name.
    QlSpheroid values(6378388, 1 / 297.0, "Hayford");
    EXPECT_EQ(values.GetTypeID(), -1);
    QlSpheroid copy(values);
    EXPECT_EQ(copy.GetName(), "Hayford");
    copy = wgs;
    EXPECT_EQ(copy.GetTypeID(), 7030);
}

TEST(QlSpheroid, EqualityIsExact)
{
    // Here a carries the id -1 and the name "a", b the id 7030 and "WGS_1984". They are equal
    // because both doubles match.
    QlSpheroid a(6378137.0, 0.0033528107, "a"), b;
    EXPECT_TRUE(a == b);  // names and ids are not compared
    // The next double above 6378137 is about 9.3e-10 away, so any practical tolerance in the
    // comparison would hide this change.
    a.SetAxis(std::nextafter(6378137.0, 7e6));
    EXPECT_TRUE(a != b);
}

TEST(QlSpheroid, Forms)
{
    QlSpheroid wgs;
    // Version 0 writes a whole axis without decimals and the inverse flattening with sixteen: 1 /
    // 0.0033528107 gives 298.25722042702858.
    EXPECT_EQ(wgs.ToXML(0).StdString(),
              Lines({"<vqm:Spheroid>", "<vqm:Name>WGS_1984</vqm:Name>", "<vqm:Type>7030</vqm:Type>",
                     "<vqm:SemiMajorAxis>6378137</vqm:SemiMajorAxis>",
                     "<vqm:InverseFlattening>298.2572204270285852</vqm:InverseFlattening>", "</vqm:Spheroid>"}));
    // The 2003 form renames the outer element, wraps the name in a Nameset and writes both numbers
    // with ten fixed decimals, which cuts the inverse to 298.2572204270.
    const std::string form2003 =
        Lines({"<vqm:Ellipsoid>", "<vqm:Nameset>", "<vqm:Name>WGS_1984</vqm:Name>", "</vqm:Nameset>",
               "<vqm:Type>7030</vqm:Type>", "<vqm:SemiMajorAxis>6378137.0000000000</vqm:SemiMajorAxis>",
               "<vqm:InverseFlattening>298.2572204270</vqm:InverseFlattening>", "</vqm:Ellipsoid>"});
    EXPECT_EQ(wgs.ToXML(20031211).StdString(), form2003);
    EXPECT_EQ(wgs.ToXML(20060101).StdString(), form2003);  // every other version

    // The starting values all differ from WGS 1984, so a field the reader skipped would show up
    // below.
    QlSpheroid read(6370000, 0.5, "x");
    EXPECT_TRUE(read.FromXML(wgs.ToXML(0), 0));
    // Equality is exact, so the sixteen decimals must invert back to the very same double,
    // 0.0033528107.
    EXPECT_TRUE(read == wgs);
    EXPECT_EQ(read.GetTypeID(), 7030);
    EXPECT_EQ(read.GetName(), "WGS_1984");
    EXPECT_TRUE(read.FromXML(form2003.c_str(), 20031211));
    EXPECT_EQ(read.GetAxis(), 6378137.0);

    // A flattening of 0 has no finite inverse, so it is written as the text "0" and turned back
    // into 0 on reading.
    QlSpheroid sphere(6371000, 0, "Sphere");
    const QlString text = sphere.ToXML(0);
    EXPECT_NE(text.StdString().find("<vqm:InverseFlattening>0</vqm:InverseFlattening>"), std::string::npos);
    EXPECT_TRUE(read.FromXML(text, 0));
    EXPECT_EQ(read.GetFlatten(), 0.0);
    // Only the text "0" means a sphere.
    EXPECT_TRUE(read.FromXML("<vqm:Spheroid><vqm:Name>s</vqm:Name><vqm:Type>1</vqm:Type><vqm:SemiMajorAxis>1"
                             "</vqm:SemiMajorAxis><vqm:InverseFlattening>0.0</vqm:InverseFlattening></vqm:Spheroid>",
                             0));
    // The text "0.0" goes through the normal inversion, and 1 / 0.0 is infinity in IEEE
    // arithmetic.
    EXPECT_TRUE(std::isinf(read.GetFlatten()));

    // The oldest form holds the flattening itself.
    EXPECT_TRUE(read.FromXML("<d><vqm:Axis>6378245</vqm:Axis><vqm:Flatten>0.0033523299</vqm:Flatten></d>", 20020128));
    EXPECT_EQ(read.GetFlatten(), 0.0033523299);
    // The order of the elements counts in this form: with the flattening ahead of the axis the
    // read fails.
    EXPECT_FALSE(read.FromXML("<d><vqm:Flatten>0.1</vqm:Flatten><vqm:Axis>1</vqm:Axis></d>", 20020128));
    // For this version a document with none of the elements still reads true, so true alone does
    // not prove that values were taken.
    EXPECT_TRUE(read.FromXML("<d/>", 20040101));
}

TEST(QlHorizonDatum, BuiltInSettersAndEquality)
{
    QlHorizonDatum wgs;
    EXPECT_EQ(wgs.GetTypeID(), 6326);
    EXPECT_EQ(wgs.GetDatumName(), "D_WGS_1984");
    EXPECT_EQ(wgs.GetSpheroid().GetTypeID(), 7030);
    EXPECT_EQ(wgs.GetDatumType(), PJ_DATUM_HORIZONTAL);

    QlHorizonDatum user(DATUM_USER_DEFINE);
    EXPECT_EQ(user.GetTypeID(), -1);
    EXPECT_EQ(user.GetDatumName(), "User Define");
    // The spheroid of a user-defined datum starts as the default one, so the datum is complete
    // before the caller sets anything.
    EXPECT_TRUE(user.GetSpheroid() == QlSpheroid());

    QlHorizonDatum changed(QlSpheroid(6378388, 1 / 297.0, "Intl"), "Mine");
    EXPECT_EQ(changed.GetTypeID(), -1);
    // Unlike the constructor, the setter has no fallback: it returns false for an unknown id and
    // leaves id, name and spheroid alone.
    EXPECT_FALSE(changed.SetTypeID(static_cast<tagDatumType>(987654)));
    EXPECT_EQ(changed.GetTypeID(), -1);
    EXPECT_EQ(changed.GetDatumName(), "Mine");
    EXPECT_EQ(changed.GetSpheroid().GetAxis(), 6378388.0);
    EXPECT_TRUE(changed.SetTypeID(DATUM_USER_DEFINE));
    EXPECT_EQ(changed.GetDatumName(), "User Define");
    // Going user-defined renames the datum but keeps the spheroid it was built with.
    EXPECT_EQ(changed.GetSpheroid().GetAxis(), 6378388.0);

    QlHorizonDatum other = wgs;
    EXPECT_TRUE(other == wgs);
    other.SetDatumName("d_wgs_1984");
    EXPECT_FALSE(other == wgs);  // names byte for byte
    other = wgs;
    // 1/298.257223563 is about 0.00335281066, some 3.5e-11 below the built-in 0.0033528107. That
    // is enough to make the datums differ, although the spheroid names match.
    other.SetSpheroid(QlSpheroid(6378137, 1 / 298.257223563, "WGS_1984"));
    EXPECT_TRUE(other != wgs);
}

TEST(QlHorizonDatum, Forms)
{
    QlHorizonDatum wgs;
    EXPECT_EQ(wgs.ToXML(0).StdString(),
              Lines({"<vqm:HorizontalGeodeticDatum>", "<vqm:Name>D_WGS_1984</vqm:Name>", "<vqm:Type>6326</vqm:Type>",
                     "<vqm:Spheroid>", "<vqm:Name>WGS_1984</vqm:Name>", "<vqm:Type>7030</vqm:Type>",
                     "<vqm:SemiMajorAxis>6378137</vqm:SemiMajorAxis>",
                     "<vqm:InverseFlattening>298.2572204270285852</vqm:InverseFlattening>", "</vqm:Spheroid>",
                     "</vqm:HorizontalGeodeticDatum>"}));
    const QlString form2003 = wgs.ToXML(20031211);
    // The spelling "Horizonal" belongs to the 2003 form, and the reader below depends on it.
    // Searching backwards from position 0 makes this a test of how the text begins.
    EXPECT_EQ(form2003.StdString().rfind("<vqm:HorizonalGeodeticDatum>\r\n<vqm:Nameset>\r\n", 0), 0u);
    EXPECT_NE(form2003.StdString().find("<vqm:Ellipsoid>"), std::string::npos);
    // The spheroid writes its 2003 form for this version, but the datum writes nothing, so the two
    // classes cannot share one version rule.
    EXPECT_TRUE(wgs.ToXML(20060101).IsEmpty());
    EXPECT_TRUE(wgs.ToXML(20020128).IsEmpty());

    for (int version : {0, 20031211}) {
        // Axis 1, flattening 0 and the short names are placeholders that the read must replace.
        QlHorizonDatum read(QlSpheroid(1, 0, "s"), "n");
        EXPECT_TRUE(read.FromXML(wgs.ToXML(version), version)) << version;
        EXPECT_EQ(read.GetDatumName(), "D_WGS_1984");
        EXPECT_EQ(read.GetTypeID(), 6326);
        EXPECT_EQ(read.GetSpheroid().GetTypeID(), 7030);
        // The 2005 form keeps every bit; the 2003 form ten decimals of 1/f.
        if (version == 0)
            EXPECT_TRUE(read == wgs);
        else
            EXPECT_NEAR(read.GetSpheroid().GetFlatten(), 0.0033528107, 1e-15);
    }
    // Without its spheroid the datum reads false, with name and id stored.
    QlHorizonDatum partial;
    EXPECT_FALSE(partial.FromXML("<vqm:HorizontalGeodeticDatum><vqm:Name>D</vqm:Name><vqm:Type>6230</vqm:Type>"
                                 "</vqm:HorizontalGeodeticDatum>",
                                 0));
    // A false result does not mean the datum was left untouched: what was read before the failure
    // stays.
    EXPECT_EQ(partial.GetDatumName(), "D");
    EXPECT_EQ(partial.GetTypeID(), 6230);
    // The oldest form is flat: the spheroid's axis and flattening stand beside the datum id,
    // without an element of their own.
    EXPECT_TRUE(partial.FromXML("<r><vqm:DatumID>6284</vqm:DatumID><vqm:Axis>6378245</vqm:Axis>"
                                "<vqm:Flatten>0.5</vqm:Flatten></r>",
                                20020128));
    EXPECT_EQ(partial.GetTypeID(), 6284);
    EXPECT_EQ(partial.GetSpheroid().GetFlatten(), 0.5);
}

TEST(QlPrimeMeridian, BuiltInEqualityAndForms)
{
    QlPrimeMeridian greenwich;
    EXPECT_EQ(greenwich.GetTypeID(), 8901);
    EXPECT_EQ(greenwich.GetName(), "Greenwich");
    EXPECT_EQ(greenwich.GetValue(), 0.0);
    QlPrimeMeridian user(PRIMEMERIDIAN_USER_DEFINE);
    EXPECT_EQ(user.GetName(), "User Define");
    EXPECT_EQ(user.GetValue(), 0.0);

    // These values differ by about 2.3e-12 and count as equal, so meridians are compared with a
    // tolerance, unlike spheroids. The 2.3373 set below is about 7e-5 away and does not.
    QlPrimeMeridian a(2.33722917, "a"), b(2.33722917 * (1 + 1e-12), "b");
    EXPECT_TRUE(a == b);
    b.SetValue(2.3373);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a.SetTypeID(static_cast<tagPJPrimeMeridianType>(55555)));
    EXPECT_EQ(a.GetTypeID(), -1);
    EXPECT_EQ(a.GetName(), "a");

    // The element name PrimeMeridian serves twice, for the whole block and for the value inside
    // it, so a reader has to tell the outer one from the inner.
    const std::string form2005 = Lines({"<vqm:PrimeMeridian>", "<vqm:Name>a</vqm:Name>", "<vqm:Type>-1</vqm:Type>",
                                        "<vqm:PrimeMeridian>2.3372291700000001</vqm:PrimeMeridian>", "</vqm:PrimeMeridian>"});
    EXPECT_EQ(a.ToXML(0).StdString(), form2005);
    EXPECT_EQ(a.ToXML(20060101).StdString(), form2005);  // later versions: the 2005 form
    EXPECT_EQ(a.ToXML(20031211).StdString(),
              Lines({"<vqm:PrimeMeridian>", "<vqm:Nameset>", "<vqm:Name>a</vqm:Name>", "</vqm:Nameset>",
                     "<vqm:Type>-1</vqm:Type>", "<vqm:PrimeMeridian>2.3372291700</vqm:PrimeMeridian>",
                     "</vqm:PrimeMeridian>"}));
    EXPECT_TRUE(a.ToXML(20040101).IsEmpty());
    EXPECT_TRUE(a.ToXML(20020128).IsEmpty());

    for (int version : {0, 20031211}) {
        QlPrimeMeridian read;
        EXPECT_TRUE(read.FromXML(a.ToXML(version), version));
        EXPECT_EQ(read.GetName(), "a");
        EXPECT_EQ(read.GetTypeID(), -1);
        // Exact equality holds for both versions because 2.33722917 has eight decimals and the
        // 2003 form keeps ten.
        EXPECT_EQ(read.GetValue(), 2.33722917);
    }
    // Oldest form: the value first, then the id searched from the start again.
    QlPrimeMeridian old;
    EXPECT_TRUE(old.FromXML("<r><vqm:PrimeMeridianID>8903</vqm:PrimeMeridianID><vqm:PrimeMeridian>2.5"
                            "</vqm:PrimeMeridian></r>",
                            20020128));
    EXPECT_EQ(old.GetTypeID(), 8903);
    EXPECT_EQ(old.GetValue(), 2.5);
    // Writing for 20060101 gives the 2005 form, but reading with that version takes nothing and
    // still returns true: the value stays 2.5 instead of becoming 2.33722917.
    EXPECT_TRUE(old.FromXML(a.ToXML(0), 20060101));  // nothing read
    EXPECT_EQ(old.GetValue(), 2.5);
}

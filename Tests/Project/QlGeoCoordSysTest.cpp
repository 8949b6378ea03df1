/*
 * Checks how a geographic coordinate system is built, copied, compared and stored as XML or as a
 * 152-byte record. Most tests start from a user-defined system whose datum, meridian, unit and
 * name all differ from WGS 1984, so a field that was wrongly kept or wrongly replaced shows. The
 * two storage paths fail differently: an XML read keeps the parts it managed to read, while a
 * record that cannot be used leaves the system as it was. Equality ignores names of the system,
 * ids and distance units, so those are checked one by one after a round trip.
 */
#include "Project/QlGeoCoordSys.h"
#include "Project/QlPrjCoordSys.h"

#include "PrjTestUtil.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Qel;
using PrjTest::Bytes;
using PrjTest::Lines;

namespace {

// The record of a geographic system, fields 1 to 23.
Bytes GeoRecord(int kind, int id, int datum, int spheroid, int meridian, double axis, double flatten,
                double meridianValue, double unit)
{
    Bytes b;
    // Eight 4-byte integers come first and fifteen 8-byte doubles follow: 32 + 120 = 152 bytes.
    // The third, seventh and eighth integers are the same in all records built here.
    b.I(kind).I(id).I(43000).I(datum).I(spheroid).I(meridian).I(0).I(10000);
    // Ten zero doubles fill fields 9 to 18, which puts the axis at field 19. Changing this count
    // would shift all the values behind it.
    for (int i = 0; i < 10; ++i)
        b.D(0.0);
    // The angular unit is the last field and is stored as a double although it is an integer code,
    // so reading it needs a conversion with a range check.
    b.D(axis).D(flatten).D(meridianValue).D(1.0).D(unit);
    return b;
}

QlGeoCoordSys UserGeo()
{
    // The unit code 1001570796 is the one the XML form writes as "Grad".
    QlGeoCoordSys geo(QlHorizonDatum(QlSpheroid(6378388, 1 / 297.0, "Intl"), "Mine"),
                      QlPrimeMeridian(2.5969213, "Paris grads"), 1001570796, "My geographic");
    return geo;
}

}  // namespace

TEST(QlGeoCoordSys, Constructors)
{
    QlGeoCoordSys wgs;
    EXPECT_EQ(wgs.GetTypeID(), 4326);
    EXPECT_EQ(wgs.GetName(), "GCS_WGS_1984");
    EXPECT_EQ(wgs.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
    EXPECT_EQ(wgs.GetUnit(), 1001745329);
    EXPECT_EQ(wgs.GetDistUnit(), 10000);
    EXPECT_EQ(wgs.GetHorizonDatum().GetTypeID(), 6326);
    EXPECT_EQ(wgs.GetPrimeMeridian().GetTypeID(), 8901);

    QlGeoCoordSys user(GCS_USER_DEFINE);
    EXPECT_EQ(user.GetTypeID(), -1);
    EXPECT_EQ(user.GetName(), "User Define");
    EXPECT_EQ(user.GetUnit(), 10000);  // until the caller sets one
    EXPECT_EQ(user.GetSpatialRefType(), PJ_SPATIALREF_EARTH);

    // As with spheroids, the constructor replaces an unknown id with the default system, so a
    // caller who must notice the failure has to use SetTypeID, which returns false.
    QlGeoCoordSys fallback(static_cast<tagGeoCoordSysType>(999999));
    EXPECT_EQ(fallback.GetTypeID(), 4326);

    QlGeoCoordSys values = UserGeo();
    EXPECT_EQ(values.GetTypeID(), -1);
    EXPECT_EQ(values.GetUnit(), 1001570796);
    EXPECT_EQ(values.GetHorizonDatum().GetDatumName(), "Mine");
}

TEST(QlGeoCoordSys, CopiesLeaveTheDistanceUnit)
{
    QlGeoCoordSys source = UserGeo();
    // 10000000 differs from the default 10000, so the copy below shows that its distance unit
    // comes from construction and not from the source.
    source.SetDistUnit(10000000);
    source.SetDescription("d");
    QlGeoCoordSys copy(source);
    EXPECT_EQ(copy.GetDistUnit(), 10000);
    EXPECT_EQ(copy.GetDescription(), "d");
    EXPECT_EQ(copy.GetName(), "My geographic");
    QlGeoCoordSys target;
    // Assignment keeps the target's own distance unit: 3048 stays, neither replaced by the
    // source's 10000000 nor reset to 10000.
    target.SetDistUnit(3048);
    target = source;
    EXPECT_EQ(target.GetDistUnit(), 3048);
    EXPECT_EQ(target.GetTypeID(), -1);
    // The systems are equal although their distance units differ.
    EXPECT_TRUE(target == source);

    // Through the base only the base fields are copied.
    QlGeoCoordSys base;
    // The cast picks the assignment of QlSpatialRef, which does copy the distance unit but knows
    // nothing of datum or meridian. The result mixes the source's base fields with the target's
    // own geographic parts.
    static_cast<QlSpatialRef&>(base) = source;
    EXPECT_EQ(base.GetDistUnit(), 10000000);
    EXPECT_EQ(base.GetTypeID(), 4326);
    EXPECT_EQ(base.GetHorizonDatum().GetTypeID(), 6326);
}

TEST(QlGeoCoordSys, Equality)
{
    QlGeoCoordSys a, b;
    b.SetName("Other");
    b.SetTypeID(GCS_USER_DEFINE);
    b.SetDistUnit(3048);
    EXPECT_TRUE(a == b);  // names, ids and distance units are not compared
    // The angular unit does take part in the comparison, since the same numbers would mean other
    // positions.
    b.SetUnit(1100000000);
    EXPECT_TRUE(a != b);

    // A projected system set to longitude/latitude is no geographic system.
    QlPrjCoordSys earth(PCS_EARTH_LONGITUDE_LATITUDE);
    // This guards the next check: with the type already equal, the inequality must come from the
    // class of the object.
    ASSERT_EQ(earth.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
    EXPECT_FALSE(a == earth);
    // A bare base object marked as geographic still does not match, because it has no datum or
    // meridian to compare.
    QlSpatialRef plain;
    plain.SetSpatialRefType(PJ_SPATIALREF_EARTH);
    EXPECT_FALSE(a == plain);
    // The reverse case: the right class with the wrong spatial reference type is unequal too.
    QlGeoCoordSys relabelled;
    relabelled.SetSpatialRefType(PJ_SPATIALREF_PLANAR);
    EXPECT_FALSE(a == relabelled);
}

TEST(QlGeoCoordSys, SetTypeID)
{
    QlGeoCoordSys geo = UserGeo();
    EXPECT_FALSE(geo.SetTypeID(static_cast<tagGeoCoordSysType>(999999)));
    EXPECT_EQ(geo.GetTypeID(), -1);
    EXPECT_EQ(geo.GetName(), "My geographic");
    // Going user-defined here changes id and name but keeps the grad unit, whereas the constructor
    // with the same id starts from unit 10000.
    EXPECT_TRUE(geo.SetTypeID(GCS_USER_DEFINE));
    EXPECT_EQ(geo.GetName(), "User Define");
    EXPECT_EQ(geo.GetUnit(), 1001570796);
    // A known id replaces datum, meridian and unit together, so nothing of the user-defined system
    // is left in what equality compares.
    EXPECT_TRUE(geo.SetTypeID(GCS_WGS_1984));
    EXPECT_TRUE(geo == QlGeoCoordSys());
}

TEST(QlGeoCoordSys, Xml2005TextAndRoundTrip)
{
    QlGeoCoordSys wgs;
    // Units are written as words, and the datum and meridian blocks are nested in their own
    // version 0 forms, in this order.
    EXPECT_EQ(wgs.ToXML(0).StdString(),
              Lines({"<vqm:GeographicCoordinateSystem>", "<vqm:Name>GCS_WGS_1984</vqm:Name>",
                     "<vqm:Type>4326</vqm:Type>", "<vqm:Units>DEGREE</vqm:Units>", "<vqm:DistUnits>METER</vqm:DistUnits>",
                     "<vqm:HorizontalGeodeticDatum>", "<vqm:Name>D_WGS_1984</vqm:Name>", "<vqm:Type>6326</vqm:Type>",
                     "<vqm:Spheroid>", "<vqm:Name>WGS_1984</vqm:Name>", "<vqm:Type>7030</vqm:Type>",
                     "<vqm:SemiMajorAxis>6378137</vqm:SemiMajorAxis>",
                     "<vqm:InverseFlattening>298.2572204270285852</vqm:InverseFlattening>", "</vqm:Spheroid>",
                     "</vqm:HorizontalGeodeticDatum>", "<vqm:PrimeMeridian>", "<vqm:Name>Greenwich</vqm:Name>",
                     "<vqm:Type>8901</vqm:Type>", "<vqm:PrimeMeridian>0</vqm:PrimeMeridian>", "</vqm:PrimeMeridian>",
                     "</vqm:GeographicCoordinateSystem>"}));
    QlGeoCoordSys source = UserGeo();
    source.SetDistUnit(10000000);
    QlGeoCoordSys read;
    EXPECT_TRUE(read.FromXML(source.ToXML(0), 0));
    EXPECT_TRUE(read == source);
    // Equality passes over the name, id and distance unit, so each needs its own check.
    EXPECT_EQ(read.GetName(), "My geographic");
    EXPECT_EQ(read.GetTypeID(), -1);
    EXPECT_EQ(read.GetDistUnit(), 10000000);
    EXPECT_EQ(read.GetPrimeMeridian().GetName(), "Paris grads");
}

TEST(QlGeoCoordSys, Xml2003AndOtherVersions)
{
    QlGeoCoordSys source = UserGeo();
    const std::string text = source.ToXML(20031211).StdString();
    EXPECT_EQ(text.rfind("<vqm:GeographicCoordinateSystem>\r\n<vqm:Nameset>\r\n<vqm:Name>My geographic</vqm:Name>\r\n"
                         "</vqm:Nameset>\r\n<vqm:Type>-1</vqm:Type>\r\n<vqm:Units>Grad</vqm:Units>\r\n"
                         "<vqm:HorizonalGeodeticDatum>\r\n",
                         0),
              0u);
    // The 2003 form has no place for the distance unit, so it is lost in this round trip.
    EXPECT_EQ(text.find("DistUnits"), std::string::npos);
    QlGeoCoordSys read;
    EXPECT_TRUE(read.FromXML(text.c_str(), 20031211));
    EXPECT_EQ(read.GetHorizonDatum().GetDatumName(), "Mine");
    EXPECT_EQ(read.GetUnit(), 1001570796);
    // The value is written with ten decimals, hence the tolerance of 1e-10.
    EXPECT_NEAR(read.GetPrimeMeridian().GetValue(), 2.5969213, 1e-10);

    for (int version : {20040101, 20060101, 20020128, 19990101})
        EXPECT_TRUE(source.ToXML(version).IsEmpty()) << version;
    // A version that writes nothing still reads true, so the result says nothing about whether the
    // text was used.
    EXPECT_TRUE(read.FromXML(text.c_str(), 20040101));

    QlGeoCoordSys old;
    // In the oldest form all parts lie side by side in one element, each found by its own tag.
    EXPECT_TRUE(old.FromXML("<r><vqm:GCSID>4230</vqm:GCSID><vqm:DatumID>6230</vqm:DatumID><vqm:Axis>6378388</vqm:Axis>"
                            "<vqm:Flatten>0.003367003367003367</vqm:Flatten><vqm:PrimeMeridian>0</vqm:PrimeMeridian>"
                            "<vqm:PrimeMeridianID>8901</vqm:PrimeMeridianID></r>",
                            20020128));
    EXPECT_EQ(old.GetTypeID(), 4230);
    EXPECT_EQ(old.GetHorizonDatum().GetTypeID(), 6230);
    EXPECT_EQ(old.GetHorizonDatum().GetSpheroid().GetAxis(), 6378388.0);
}

TEST(QlGeoCoordSys, DatumWithoutSpheroidReadsFalseAndKeepsTheRest)
{
    QlGeoCoordSys geo;
    // The datum fails in the middle of the text, and the meridian behind it must still be read.
    // The final false therefore reports an incomplete system, not an untouched one.
    EXPECT_FALSE(geo.FromXML("<vqm:GeographicCoordinateSystem><vqm:Name>G</vqm:Name><vqm:Type>4230</vqm:Type>"
                             "<vqm:Units>Radian</vqm:Units><vqm:DistUnits>FOOT</vqm:DistUnits>"
                             "<vqm:HorizontalGeodeticDatum><vqm:Name>D</vqm:Name><vqm:Type>6230</vqm:Type>"
                             "</vqm:HorizontalGeodeticDatum><vqm:PrimeMeridian><vqm:Name>M</vqm:Name>"
                             "<vqm:Type>8903</vqm:Type><vqm:PrimeMeridian>2.33722917</vqm:PrimeMeridian>"
                             "</vqm:PrimeMeridian></vqm:GeographicCoordinateSystem>",
                             0));
    EXPECT_EQ(geo.GetName(), "G");
    EXPECT_EQ(geo.GetTypeID(), 4230);
    EXPECT_EQ(geo.GetUnit(), 1100000000);
    EXPECT_EQ(geo.GetDistUnit(), 3048);
    EXPECT_EQ(geo.GetHorizonDatum().GetDatumName(), "D");
    // No spheroid was in the text, so the one the system had before the read remains, now under
    // the datum named "D".
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetTypeID(), 7030);
    EXPECT_EQ(geo.GetPrimeMeridian().GetValue(), 2.33722917);
    EXPECT_EQ(geo.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
}

TEST(QlGeoCoordSys, RecordOfThePredefinedSystem)
{
    QlGeoCoordSys wgs;
    const Bytes expected = GeoRecord(1, 4326, 6326, 7030, 8901, 6378137.0, 0.0033528107, 0.0, 1001745329.0);
    ASSERT_EQ(expected.data.size(), 152u);
    EXPECT_EQ(PrjTest::Saved(wgs), expected.data);

    // Rebuilt from its id: the other fields are not used.
    Bytes stored = GeoRecord(1, 4326, 1, 2, 3, 1.0, 0.5, 9.0, 1100000000.0);
    // Starting from a user-defined system shows that the load replaces all compared parts, not
    // just the id.
    QlGeoCoordSys read = UserGeo();
    unsigned long long used = 0;
    EXPECT_TRUE(PrjTest::Load(read, stored.data, &used));
    // The whole record is consumed even though the values behind the id are ignored, so the
    // position afterwards is right for whatever follows.
    EXPECT_EQ(used, 152u);
    EXPECT_TRUE(read == wgs);
    EXPECT_EQ(read.GetName(), "GCS_WGS_1984");
}

TEST(QlGeoCoordSys, RecordOfAUserDefinedSystem)
{
    QlGeoCoordSys source = UserGeo();
    const std::vector<unsigned char> bytes = PrjTest::Saved(source);
    // All four ids are -1, so the axis, flattening, meridian value and unit in the doubles are
    // what describes the system.
    EXPECT_EQ(bytes, GeoRecord(1, -1, -1, -1, -1, 6378388.0, 1 / 297.0, 2.5969213, 1001570796.0).data);
    QlGeoCoordSys read;
    EXPECT_TRUE(PrjTest::Load(read, bytes));
    // The record holds no names: the datum comes back as "User Define".
    EXPECT_EQ(read.GetHorizonDatum().GetDatumName(), "User Define");
    EXPECT_EQ(read.GetTypeID(), -1);
    EXPECT_EQ(read.GetUnit(), 1001570796);
    EXPECT_EQ(read.GetHorizonDatum().GetTypeID(), -1);
    EXPECT_EQ(read.GetHorizonDatum().GetSpheroid().GetTypeID(), -1);
    EXPECT_EQ(read.GetHorizonDatum().GetSpheroid().GetAxis(), 6378388.0);
    // The record holds the raw double, so 1/297 comes back exactly, with no inversion or rounding
    // as in the XML forms.
    EXPECT_EQ(read.GetHorizonDatum().GetSpheroid().GetFlatten(), 1 / 297.0);
    EXPECT_EQ(read.GetPrimeMeridian().GetTypeID(), -1);
    EXPECT_EQ(read.GetPrimeMeridian().GetValue(), 2.5969213);

    // A stored unit of 0 reads as the degree; predefined parts come from their ids.
    EXPECT_TRUE(PrjTest::Load(read, GeoRecord(1, -1, 6326, 1, 8901, 1.0, 0.5, 7.0, 0.0).data));
    EXPECT_EQ(read.GetUnit(), 1001745329);
    EXPECT_EQ(read.GetHorizonDatum().GetDatumName(), "D_WGS_1984");
    // The datum id 6326 brings its own spheroid, so the record's spheroid id 1 and axis 1.0 are
    // passed over.
    EXPECT_EQ(read.GetHorizonDatum().GetSpheroid().GetAxis(), 6378137.0);
    EXPECT_EQ(read.GetPrimeMeridian().GetValue(), 0.0);
    // The fraction of the unit is dropped, not rounded: 1100000000.9 reads as 1100000000. Each
    // part is decided by its own id, here a user-defined datum on the predefined spheroid 7030.
    EXPECT_TRUE(PrjTest::Load(read, GeoRecord(1, -1, -1, 7030, -1, 1.0, 0.5, 7.0, 1100000000.9).data));
    EXPECT_EQ(read.GetUnit(), 1100000000);
    EXPECT_EQ(read.GetHorizonDatum().GetSpheroid().GetTypeID(), 7030);
    EXPECT_EQ(read.GetPrimeMeridian().GetValue(), 7.0);
}

TEST(QlGeoCoordSys, ShortOrUnusableRecordChangesNothing)
{
    const std::vector<unsigned char> full = GeoRecord(1, -1, -1, -1, -1, 1.0, 0.5, 9.0, 1001745329.0).data;
    // The lengths sit at the edges of the layout: empty, after the first integer, one byte before
    // and exactly at the end of the eight integers, inside the doubles, and one byte short of 152.
    for (size_t n : {size_t(0), size_t(4), size_t(31), size_t(32), size_t(100), size_t(151)}) {
        QlGeoCoordSys geo = UserGeo();
        EXPECT_FALSE(PrjTest::Load(geo, std::vector<unsigned char>(full.begin(), full.begin() + n))) << n;
        EXPECT_EQ(geo.GetUnit(), 1001570796) << n;
        EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetAxis(), 6378388.0) << n;
        EXPECT_EQ(geo.GetName(), "My geographic");
    }
    // A geographic unit that is no 32-bit code.
    for (double unit : {1e300, -3e9, std::nan("")}) {
        QlGeoCoordSys geo = UserGeo();
        // 1e300 and -3e9 lie outside the range of a 32-bit integer, and NaN fails every ordered
        // comparison, so a range check must be phrased to reject it. Converting such a double to
        // int is undefined in C++, so the check has to come first.
        EXPECT_FALSE(PrjTest::Load(geo, GeoRecord(1, -1, -1, -1, -1, 1.0, 0.5, 9.0, unit).data)) << unit;
        EXPECT_EQ(geo.GetUnit(), 1001570796);
        EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetAxis(), 6378388.0);
    }
}

// A record naming a predefined system found nowhere fails and leaves the
// system as it was, its unit included.
TEST(QlGeoCoordSys, RecordWithAnUnknownIdChangesNothing)
{
    QlGeoCoordSys geo = UserGeo();
    unsigned long long used = 0;
    // The stored unit 0 would read as the degree, so a load that set the unit before looking up
    // 999999 would be caught below.
    EXPECT_FALSE(PrjTest::Load(geo, GeoRecord(1, 999999, 6326, 7030, 8901, 1.0, 0.5, 9.0, 0.0).data, &used));
    // Even a failed load counts the full record as used, so the byte count cannot serve as a sign
    // of success.
    EXPECT_EQ(used, 152u);
    EXPECT_EQ(geo.GetTypeID(), -1);
    EXPECT_EQ(geo.GetUnit(), 1001570796);
    EXPECT_EQ(geo.GetName(), "My geographic");
    EXPECT_EQ(geo.GetHorizonDatum().GetDatumName(), "Mine");
    EXPECT_TRUE(geo == UserGeo());
}

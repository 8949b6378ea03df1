/*
 * Checks how a projected coordinate system is built, changed, compared, and carried through XML
 * and 152-byte binary records. UserSystem supplies a system whose values differ from the defaults,
 * so a field that a reader skips shows up, and Record lays out the expected bytes by hand. Most
 * round trips load into a default system, UTM zone 1N, and compare with the source. Equality
 * covers neither the name, the type id nor the distance unit, so tests that care about those check
 * them one by one. The log test needs the shared log open in memory before it counts records.
 */
#include "Project/QlPrjCoordSys.h"

#include "Base/QlLogFile.h"
#include "PrjTestUtil.h"
#include "Project/Config/PrjConfigLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel;
using PrjTest::Bytes;
using PrjTest::Lines;

namespace {

// Lays out a record field by field in stored order: eight integers, the ten parameters, then five
// doubles. The order of the calls is the format, so moving one changes each byte after it. Part
// ids of -1 mark parts that are described by their values alone.
Bytes Record(int id, int geo, int projection, int datum, int spheroid, int meridian, int flag, int unit,
             const double (&params)[10], double axis, double flatten, double meridianValue, double scale,
             double geoUnit)
{
    Bytes b;
    b.I(id).I(geo).I(projection).I(datum).I(spheroid).I(meridian).I(flag).I(unit);
    for (double p : params)
        b.D(p);
    b.D(axis).D(flatten).D(meridianValue).D(scale).D(geoUnit);
    return b;
}

// In the order of the parameter indexes: X0, Y0, LON0, LAT0, LAT1, LAT2, ScaleFactor, Azimuth,
// LON1, LON2. LON0 is -177 for zone 1, from 6 * 1 - 183.
const double kUtm1N[10] = {500000, 0, -177, 0, 0, 0, 0.9996, 0, 0, 0};

// A user-defined system: Lambert conformal conic on a user-defined
// geographic system in grads, in feet.
QlPrjCoordSys UserSystem()
{
    // The meridian is given in the system's own unit, 2.5969213 grads, and not as 2.33722917
    // degrees.
    QlGeoCoordSys geo(QlHorizonDatum(QlSpheroid(6378249.2, 1 / 293.4660212936269, "Clarke IGN"), "NTF"),
                      QlPrimeMeridian(2.5969213, "Paris"), 1001570796, "NTF grads");
    // Fields not set here, the central meridian among them, are expected as 0 in the saved record.
    QlPrjParams params;
    params.FalseEasting = 600000;
    params.FalseNorthing = 2200000;
    params.CentralParallel = 52;
    params.StandardParallel1 = 52;
    params.StandardParallel2 = 52;
    params.ScaleFactor = 0.99987742;
    QlPrjCoordSys prj(geo, QlProjection(static_cast<tagPJObjectType>(43020)), params);
    // A system built from parts has an empty name and type id -1, so the name has to be set by
    // hand.
    prj.SetName("Lambert II in feet");
    // Feet for coordinates and 10000000 for distances: both differ from the default 10000, and
    // from each other, so a lost or swapped unit is noticed.
    prj.SetUnit(3048);
    prj.SetDistUnit(10000000);
    return prj;
}

}  // namespace

TEST(QlPrjCoordSys, DefaultIsUtmZone1N)
{
    QlPrjCoordSys prj;
    EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);
    EXPECT_EQ(prj.GetTypeID(), 32601);
    EXPECT_EQ(prj.GetName(), "WGS_1984_UTM_Zone_1N");
    EXPECT_EQ(prj.GetUnit(), 10000);
    EXPECT_EQ(prj.GetDistUnit(), 10000);
    EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43006);
    EXPECT_EQ(prj.GetProjection().GetProjectionName(), "Transverse_Mercator");
    EXPECT_EQ(prj.GetGeoCoordSys().GetTypeID(), 4326);
    EXPECT_EQ(prj.GetParamValue("LON0"), -177.0);
    // Parameter names are matched without regard to case.
    EXPECT_EQ(prj.GetParamValue("scalefactor"), 0.9996);
    EXPECT_EQ(prj.GetParamValue("X0"), 500000.0);

    QlPrjCoordSys user(PCS_USER_DEFINE);
    EXPECT_EQ(user.GetTypeID(), -1);
    // The user-defined id brings this name with it, while the constructor from parts below leaves
    // the name empty.
    EXPECT_EQ(user.GetName(), "User Define");
    EXPECT_EQ(user.GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);

    // The braces matter: with round brackets this line would declare a function taking three
    // function parameters.
    QlPrjCoordSys parts{QlGeoCoordSys(), QlProjection(), QlPrjParams()};
    EXPECT_EQ(parts.GetTypeID(), -1);
    EXPECT_TRUE(parts.GetName().IsEmpty());
    EXPECT_EQ(parts.GetProjection().GetProjectionType(), 43000);
}

namespace {

// The records of message 29279 that name the id, from the constructor.
size_t PrjCoordSysTestRecords(int id)
{
    // The colon ends the number, so a record for id 326610 is not counted for 32661.
    const std::string named = "id " + std::to_string(id) + ":";
    size_t count = 0;
    for (const std::string& record : PrjTest::Logged(29279))
        if (record.find(named) != std::string::npos &&
            record.find("@Src/Project/QlPrjCoordSys.cpp") != std::string::npos)
            ++count;
    return count;
}

}  // namespace

// A projected id that neither the built-ins nor the configuration hold is
// refused with a record naming it: the constructor gives the empty
// user-defined system, which converts no point, and never another zone.
TEST(QlPrjCoordSys, AnUnknownIdIsRefusedWithARecord)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    // The records are read back from memory, so the log must be open in this mode before the first
    // refused id.
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    // The counts below need each refusal to leave its own record, so the repeat filter is set to 0
    // first.
    log.SetFilterRepeat(0);
    QlString text;
    text.LoadString(29279);
    // With no text loaded for the message, searching the records for an id would prove nothing.
    ASSERT_FALSE(text.IsEmpty());
    // 32661 is the first number past the last northern UTM zone, 32660; 999999 is far from any
    // listed id.
    for (int id : {32661, 999999}) {
        const size_t before = PrjCoordSysTestRecords(id);
        QlPrjCoordSys unknown(static_cast<tagPJCoordSysType>(id));
        EXPECT_EQ(unknown.GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);
        EXPECT_EQ(unknown.GetTypeID(), -1) << id;
        EXPECT_TRUE(unknown.GetName().IsEmpty()) << id;
        EXPECT_EQ(unknown.GetProjection().GetProjectionType(), 43000) << id;
        // An ordinary point, so the refusals below come from the empty system and not from the
        // coordinates.
        QlPoint2D p(15, 45);
        EXPECT_FALSE(unknown.Forward(&p, 1)) << id;
        EXPECT_FALSE(unknown.Inverse(&p, 1)) << id;
        // Exactly one more: neither the getters nor the two failed conversions add a record of
        // their own under this id.
        EXPECT_EQ(PrjCoordSysTestRecords(id), before + 1) << id;

        // SetTypeID answers false and leaves the record to its caller.
        QlPrjCoordSys zone;
        EXPECT_FALSE(zone.SetTypeID(static_cast<tagPJCoordSysType>(id)));
        EXPECT_EQ(zone.GetTypeID(), 32601);
        EXPECT_EQ(PrjCoordSysTestRecords(id), before + 1) << id;
    }
    // Known ids log nothing.
    const size_t before = PrjTest::Logged(29279).size();
    // Here the total for the message is compared, whatever id a record names.
    EXPECT_EQ(QlPrjCoordSys(PCS_WGS_1984_UTM_1N).GetTypeID(), 32601);
    EXPECT_EQ(QlPrjCoordSys(static_cast<tagPJCoordSysType>(32633)).GetTypeID(), 32633);
    EXPECT_EQ(QlPrjCoordSys(PCS_PLANAR).GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    EXPECT_EQ(PrjTest::Logged(29279).size(), before);
    // The log is a single shared instance, so it is closed again before other tests run.
    log.Close(1);
}

TEST(QlPrjCoordSys, PlanarAndEarth)
{
    QlPrjCoordSys prj;
    EXPECT_TRUE(prj.SetPlanar(10000));
    EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    EXPECT_EQ(prj.GetTypeID(), 0);
    // The suffix of the name comes from the unit: m for 10000, dg for degrees, ft for 3048.
    EXPECT_EQ(prj.GetName(), "Planar Coordinate System---m");
    EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43000);
    EXPECT_EQ(prj.GetProjection().GetProjectionName(), "Non_Projection");
    EXPECT_EQ(prj.GetParamValue("LON0"), -177.0);  // parameters stay
    // This also sets the system's own unit field to degrees, which the last check on prj relies
    // on.
    EXPECT_TRUE(prj.SetPlanar(1001745329));
    EXPECT_EQ(prj.GetName(), "Planar Coordinate System---dg");

    QlPrjCoordSys byId(PCS_PLANAR);
    EXPECT_EQ(byId.GetName(), "Planar Coordinate System---m");

    QlGeoCoordSys geo;
    geo.SetDistUnit(3048);
    // The geographic system replaces the one held and also gives the new name its ending.
    EXPECT_TRUE(prj.SetEarth(geo));
    EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
    EXPECT_EQ(prj.GetTypeID(), 1);
    EXPECT_EQ(prj.GetName(), "Longitude / Latitude Coordinate System---GCS_WGS_1984");
    // Kind 1 reads and writes the geographic system's units.
    EXPECT_EQ(prj.GetUnit(), 1001745329);
    // While the kind is longitude/latitude, this writes into the geographic system and leaves the
    // own field at 1001745329.
    prj.SetUnit(1100000000);
    EXPECT_EQ(prj.GetGeoCoordSys().GetUnit(), 1100000000);
    prj.SetDistUnit(254);
    EXPECT_EQ(prj.GetGeoCoordSys().GetDistUnit(), 254);
    // Going back to planar by id does not reset the unit: the value given to SetPlanar shows
    // again, and not the 1100000000 set in between.
    EXPECT_TRUE(prj.SetTypeID(PCS_PLANAR));
    EXPECT_EQ(prj.GetUnit(), 1001745329);  // the own field, untouched while kind 1

    QlPrjCoordSys earth(PCS_EARTH_LONGITUDE_LATITUDE);
    EXPECT_EQ(earth.GetTypeID(), 1);
    EXPECT_EQ(earth.GetUnit(), 1001745329);
}

TEST(QlPrjCoordSys, Equality)
{
    QlPrjCoordSys planar(PCS_PLANAR), planarCopy(planar);
    // Planar and longitude/latitude systems compare unequal even to their own copies. Code that
    // must check such a system has to compare its fields.
    EXPECT_FALSE(planar == planarCopy);
    QlPrjCoordSys earth(PCS_EARTH_LONGITUDE_LATITUDE), earthCopy(earth);
    EXPECT_FALSE(earth == earthCopy);

    QlPrjCoordSys utm, copy(utm);
    EXPECT_TRUE(utm == copy);
    copy.SetName("renamed");
    copy.SetDistUnit(3048);
    // Changing the id to user-defined keeps the projection, parameters and geographic system, so
    // the two remain equal.
    copy.SetTypeID(PCS_USER_DEFINE);
    EXPECT_TRUE(utm == copy);
    copy.SetParamValue("LON0", -171.0);
    EXPECT_TRUE(utm != copy);

    // Symmetric: a planar system whose parts match is unequal either way.
    QlPrjCoordSys relabelled = utm;
    // Only the kind changes here; all the parts still match those of utm.
    relabelled.SetSpatialRefType(PJ_SPATIALREF_PLANAR);
    EXPECT_FALSE(utm == relabelled);
    EXPECT_FALSE(relabelled == utm);
    QlSpatialRef plain;
    plain.SetSpatialRefType(PJ_SPATIALREF_PROJECTED);
    // A plain base object is not equal even when its kind agrees, and neither is a geographic
    // system.
    EXPECT_FALSE(utm == plain);
    EXPECT_FALSE(utm == QlGeoCoordSys());
}

TEST(QlPrjCoordSys, Parameters)
{
    QlPrjCoordSys prj;
    const char* names[10] = {"X0", "Y0", "LON0", "LAT0", "LAT1", "LAT2", "ScaleFactor", "Azimuth", "LON1", "LON2"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(prj.GetParamName(i), names[i]);
        // Each parameter gets its own value, 10 to 19, written by index and read by name. A
        // swapped pair of names or fields would therefore give a wrong number.
        EXPECT_TRUE(prj.SetParamValue(i, 10.0 + i));
        EXPECT_EQ(prj.GetParamValue(names[i]), 10.0 + i);
    }
    const QlPrjParams& p = prj.GetPrjParams();
    EXPECT_EQ(p.FalseEasting, 10);
    // Index 3 is LAT0, so 10 + 3 arrives in the central parallel.
    EXPECT_EQ(p.CentralParallel, 13);
    EXPECT_EQ(p.ScaleFactor, 16);
    EXPECT_EQ(p.SecondPointLongitude, 19);

    // -1 is the answer for an unknown name or index, but a real parameter may hold -1 too. The
    // result of SetParamValue does tell the two apart.
    EXPECT_EQ(prj.GetParamValue("LON3"), -1.0);
    EXPECT_FALSE(prj.SetParamValue("LON3", 1.0));
    // The valid indexes are 0 to 9; 10 is the first one past them.
    for (int index : {-1, 10, 1000}) {
        EXPECT_TRUE(prj.GetParamName(index).IsEmpty());
        EXPECT_EQ(prj.GetParamValue(index), -1.0);
        EXPECT_FALSE(prj.SetParamValue(index, 1.0));
    }
    EXPECT_TRUE(prj.SetParamValue("lat1", 45.0));
    // p was taken before this change and still sees it, so GetPrjParams gives a reference to the
    // live parameters and not a snapshot.
    EXPECT_EQ(p.StandardParallel1, 45.0);
}

TEST(QlPrjCoordSys, SetTypeIDWithAnUnknownIdKeepsEverything)
{
    QlPrjCoordSys prj = UserSystem();
    // The kind is changed first so that the effect of the failed call on it can be seen.
    prj.SetSpatialRefType(PJ_SPATIALREF_PLANAR);
    EXPECT_FALSE(prj.SetTypeID(static_cast<tagPJCoordSysType>(999999)));
    // Even a refused id turns the kind back to projected. The id, name, projection and unit stay
    // as they were. A failed record load differs: it keeps the kind too.
    EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);
    EXPECT_EQ(prj.GetTypeID(), -1);
    EXPECT_EQ(prj.GetName(), "Lambert II in feet");
    EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43020);
    EXPECT_EQ(prj.GetUnit(), 3048);
}

TEST(QlPrjCoordSys, ConversionsNeedTheTranslator)
{
    QlPrjCoordSys prj;
    QlPoint2D points[2] = {{3, 45}, {4, 46}};
    QlPoint3D points3[1] = {{3, 45, 7}};
    // A count of zero or less is refused by both directions, and the points are left as they were.
    EXPECT_FALSE(prj.Forward(points, 0));
    EXPECT_FALSE(prj.Inverse(points, -1));
    EXPECT_FALSE(prj.Forward(points3, 0));
    EXPECT_FALSE(prj.Inverse(points3, 0));
    EXPECT_EQ(points[0].x, 3.0);
}

TEST(QlPrjCoordSys, Xml2005Text)
{
    QlPrjCoordSys utm;
    // The whole text is compared, so the order of elements is fixed too: the central parallel
    // comes after the scale factor, unlike its place in the binary record. The inverse flattening
    // is 1 / 0.0033528107 written out in full.
    EXPECT_EQ(utm.ToXML(0).StdString(),
              Lines({"<vqm:CoordinateReferenceSystem>", "<vqm:Name>WGS_1984_UTM_Zone_1N</vqm:Name>",
                     "<vqm:Type>32601</vqm:Type>", "<vqm:Units>METER</vqm:Units>", "<vqm:DistUnits>METER</vqm:DistUnits>",
                     "<vqm:GeographicCoordinateSystem>", "<vqm:Name>GCS_WGS_1984</vqm:Name>",
                     "<vqm:Type>4326</vqm:Type>", "<vqm:Units>DEGREE</vqm:Units>", "<vqm:DistUnits>METER</vqm:DistUnits>",
                     "<vqm:HorizontalGeodeticDatum>", "<vqm:Name>D_WGS_1984</vqm:Name>", "<vqm:Type>6326</vqm:Type>",
                     "<vqm:Spheroid>", "<vqm:Name>WGS_1984</vqm:Name>", "<vqm:Type>7030</vqm:Type>",
                     "<vqm:SemiMajorAxis>6378137</vqm:SemiMajorAxis>",
                     "<vqm:InverseFlattening>298.2572204270285852</vqm:InverseFlattening>", "</vqm:Spheroid>",
                     "</vqm:HorizontalGeodeticDatum>", "<vqm:PrimeMeridian>", "<vqm:Name>Greenwich</vqm:Name>",
                     "<vqm:Type>8901</vqm:Type>", "<vqm:PrimeMeridian>0</vqm:PrimeMeridian>", "</vqm:PrimeMeridian>",
                     "</vqm:GeographicCoordinateSystem>", "<vqm:MapProjection>",
                     "<vqm:Name>Transverse_Mercator</vqm:Name>", "<vqm:Type>43006</vqm:Type>", "</vqm:MapProjection>",
                     "<vqm:Parameters>", "<vqm:FalseEasting>500000</vqm:FalseEasting>",
                     "<vqm:FalseNorthing>0</vqm:FalseNorthing>", "<vqm:CentralMeridian>-177</vqm:CentralMeridian>",
                     "<vqm:StandardParallel1>0</vqm:StandardParallel1>",
                     "<vqm:StandardParallel2>0</vqm:StandardParallel2>", "<vqm:ScaleFactor>0.9996</vqm:ScaleFactor>",
                     "<vqm:CentralParallel>0</vqm:CentralParallel>", "<vqm:Azimuth>0</vqm:Azimuth>",
                     "<vqm:FirstPointLongitude>0</vqm:FirstPointLongitude>",
                     "<vqm:SecondPointLongitude>0</vqm:SecondPointLongitude>", "</vqm:Parameters>",
                     "</vqm:CoordinateReferenceSystem>"}));
    // Version 0 stands for the 20050303 form. The two versions below have no written form and give
    // an empty text.
    EXPECT_EQ(utm.ToXML(20050303), utm.ToXML(0));
    for (int version : {20040101, 20020128})
        EXPECT_TRUE(utm.ToXML(version).IsEmpty()) << version;
}

TEST(QlPrjCoordSys, Xml2003Types)
{
    QlPrjCoordSys earth(PCS_EARTH_LONGITUDE_LATITUDE);
    const std::string earthText = earth.ToXML(20031211).StdString();
    // rfind with start position 0 can match only at the beginning, so this is a test for a prefix.
    // The name sits inside a Nameset here, and Units says METER although GetUnit would answer with
    // degrees.
    EXPECT_EQ(earthText.rfind("<vqm:CoordinateReferenceSystem>\r\n<vqm:Nameset>\r\n<vqm:Name>Longitude / Latitude "
                              "Coordinate System---GCS_WGS_1984</vqm:Name>\r\n</vqm:Nameset>\r\n<vqm:Type>1</vqm:Type>\r\n"
                              "<vqm:Units>METER</vqm:Units>\r\n<vqm:GeographicCoordinateSystem>\r\n",
                              0),
              0u);
    EXPECT_EQ(earthText.find("DistUnits"), std::string::npos);
    QlPrjCoordSys user = UserSystem();
    EXPECT_NE(user.ToXML(20031211).StdString().find("</vqm:Nameset>\r\n<vqm:Type>-1</vqm:Type>\r\n"), std::string::npos);
    QlPrjCoordSys planar(PCS_PLANAR);
    // A planar system is written without geographic system, projection or parameters.
    EXPECT_EQ(planar.ToXML(20031211).StdString(),
              Lines({"<vqm:CoordinateReferenceSystem>", "<vqm:Nameset>",
                     "<vqm:Name>Planar Coordinate System---m</vqm:Name>", "</vqm:Nameset>", "<vqm:Type>0</vqm:Type>",
                     "<vqm:Units>METER</vqm:Units>", "</vqm:CoordinateReferenceSystem>"}));

    QlPrjCoordSys read;
    // The reader has to be given the version that wrote the text, since the forms differ.
    EXPECT_TRUE(read.FromXML(user.ToXML(20031211), 20031211));
    EXPECT_EQ(read.GetTypeID(), -1);
    EXPECT_EQ(read.GetProjection().GetProjectionType(), 43020);
    EXPECT_EQ(read.GetUnit(), 3048);
    EXPECT_EQ(read.GetParamValue("LAT0"), 52.0);
}

TEST(QlPrjCoordSys, XmlRoundTrips)
{
    QlPrjCoordSys source = UserSystem();
    QlPrjCoordSys read;
    EXPECT_TRUE(read.FromXML(source.ToXML(0), 0));
    EXPECT_TRUE(read == source);
    EXPECT_EQ(read.GetName(), "Lambert II in feet");
    // The distance unit survives in XML; the binary record has no field for it.
    EXPECT_EQ(read.GetDistUnit(), 10000000);
    EXPECT_EQ(read.GetGeoCoordSys().GetUnit(), 1001570796);

    // A planar system holds no parts: read back, it is false but restored.
    QlPrjCoordSys planar;
    planar.SetPlanar(3048);
    planar.SetDistUnit(10);
    QlPrjCoordSys back;
    // The result is false because the nested parts are absent, yet the kind, name and units have
    // been read by then. A false result here does not mean an unchanged object.
    EXPECT_FALSE(back.FromXML(planar.ToXML(0), 0));
    EXPECT_EQ(back.GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    EXPECT_EQ(back.GetTypeID(), 0);
    EXPECT_EQ(back.GetName(), "Planar Coordinate System---ft");
    EXPECT_EQ(back.GetUnit(), 3048);
    EXPECT_EQ(back.GetDistUnit(), 10);

    // A longitude/latitude system keeps its own unit fields in the text.
    QlPrjCoordSys earth(PCS_EARTH_LONGITUDE_LATITUDE);
    QlPrjCoordSys earthBack;
    EXPECT_TRUE(earthBack.FromXML(earth.ToXML(0), 0));
    EXPECT_EQ(earthBack.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
    EXPECT_EQ(earthBack.GetTypeID(), 1);
    // Degrees come from the geographic part, which answers for the unit of this kind.
    EXPECT_EQ(earthBack.GetUnit(), 1001745329);
}

TEST(QlPrjCoordSys, XmlWithoutTypeStopsAtOnce)
{
    QlPrjCoordSys prj = UserSystem();
    QlPrjCoordSys withoutType = prj;
    // The name is read before the missing type is noticed, so it changes to N. The units come
    // after the type and are not reached, which leaves 3048.
    EXPECT_FALSE(withoutType.FromXML("<vqm:CoordinateReferenceSystem><vqm:Name>N</vqm:Name>"
                                     "<vqm:Units>KILOMETER</vqm:Units></vqm:CoordinateReferenceSystem>",
                                     0));
    EXPECT_EQ(withoutType.GetName(), "N");
    EXPECT_EQ(withoutType.GetTypeID(), -1);
    EXPECT_EQ(withoutType.GetUnit(), 3048);
    // The systems are still equal because the new name does not count.
    EXPECT_TRUE(withoutType == prj);

    // Nested parts out of order: the projection is missed, the parameters read.
    QlPrjCoordSys swapped;
    // The projection is put before the geographic system. Reading moves forward only, so once the
    // geographic system has been found the projection lies behind and is passed over.
    const QlString text = QlString("<vqm:CoordinateReferenceSystem><vqm:Name>S</vqm:Name><vqm:Type>7</vqm:Type>"
                                   "<vqm:Units>METER</vqm:Units><vqm:DistUnits>METER</vqm:DistUnits>") +
                          QlProjection(static_cast<tagPJObjectType>(43004)).ToXML(0) + QlGeoCoordSys().ToXML(0) +
                          prj.GetPrjParams().ToXML(0) + "</vqm:CoordinateReferenceSystem>";
    EXPECT_FALSE(swapped.FromXML(text, 0));
    // The type number is stored as read, with no lookup of the id.
    EXPECT_EQ(swapped.GetTypeID(), 7);
    // 43006 is what the default system already held; the 43004 in the text was not taken.
    EXPECT_EQ(swapped.GetProjection().GetProjectionType(), 43006);
    EXPECT_EQ(swapped.GetParamValue("X0"), 600000.0);
}

TEST(QlPrjCoordSys, OldestXmlForm)
{
    QlPrjCoordSys prj = UserSystem();
    // In this form a known id is enough: the rest is rebuilt from it, and nothing of the user
    // system remains.
    EXPECT_TRUE(prj.FromXML("<r><vqm:PCSID>32601</vqm:PCSID></r>", 20020128));
    EXPECT_TRUE(prj == QlPrjCoordSys());
    EXPECT_EQ(prj.GetName(), "WGS_1984_UTM_Zone_1N");
    EXPECT_FALSE(prj.FromXML("<r><vqm:PCSID>999999</vqm:PCSID></r>", 20020128));
    // The unknown id is stored although the call fails, unlike SetTypeID, which keeps the old one.
    EXPECT_EQ(prj.GetTypeID(), 999999);
    // Without a PCSID the units alone are not accepted; with id 0 the same element is.
    EXPECT_FALSE(prj.FromXML("<r><vqm:Units>FOOT</vqm:Units></r>", 20020128));
    EXPECT_TRUE(prj.FromXML("<r><vqm:PCSID>0</vqm:PCSID><vqm:Units>FOOT</vqm:Units></r>", 20020128));
    EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    EXPECT_EQ(prj.GetUnit(), 3048);
    // With id -1 the text must describe the system itself. CoordUnits holds the number, where
    // Units holds a name. The parameters run from 1 to 10, so a value landing in the wrong field
    // can be told.
    EXPECT_TRUE(prj.FromXML("<r><vqm:PCSID>-1</vqm:PCSID><vqm:CoordUnits>254</vqm:CoordUnits>"
                            "<vqm:PJObjID>43006</vqm:PJObjID><vqm:GCSID>4326</vqm:GCSID><vqm:DatumID>6326</vqm:DatumID>"
                            "<vqm:Axis>6378137</vqm:Axis><vqm:Flatten>0.0033528107</vqm:Flatten>"
                            "<vqm:PrimeMeridian>0</vqm:PrimeMeridian><vqm:PrimeMeridianID>8901</vqm:PrimeMeridianID>"
                            "<vqm:FalseEasting>1</vqm:FalseEasting><vqm:FalseNorthing>2</vqm:FalseNorthing>"
                            "<vqm:CentralMeridian>3</vqm:CentralMeridian><vqm:CentralParallel>4</vqm:CentralParallel>"
                            "<vqm:StandardParallel1>5</vqm:StandardParallel1><vqm:StandardParallel2>6"
                            "</vqm:StandardParallel2><vqm:ScaleFactor>7</vqm:ScaleFactor><vqm:Azimuth>8</vqm:Azimuth>"
                            "<vqm:LON1>9</vqm:LON1><vqm:LON2>10</vqm:LON2></r>",
                            20020128));
    EXPECT_EQ(prj.GetTypeID(), -1);
    EXPECT_EQ(prj.GetUnit(), 254);
    EXPECT_EQ(prj.GetParamValue("LON2"), 10.0);
    // For this version the text is not interpreted at all: the call succeeds even on something
    // that is not XML.
    EXPECT_TRUE(prj.FromXML("anything", 20040101));
}

TEST(QlPrjCoordSys, RecordOfThePredefinedSystem)
{
    QlPrjCoordSys utm;
    // The two last doubles are units: 1.0 is the coordinate unit in metres, 10000 / 10000, and the
    // other is the geographic unit's number kept as a double.
    const Bytes expected = Record(32601, 4326, 43006, 6326, 7030, 8901, 1, 10000, kUtm1N, 6378137.0, 0.0033528107,
                                  0.0, 1.0, 1001745329.0);
    ASSERT_EQ(expected.data.size(), 152u);
    EXPECT_EQ(PrjTest::Saved(utm), expected.data);

    const double garbage[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QlPrjCoordSys read = UserSystem();
    unsigned long long used = 0;
    // The id is known, so the system is rebuilt from it and the contradicting fields, such as unit
    // 3048 and projection 43020, have no effect.
    EXPECT_TRUE(PrjTest::Load(read, Record(32601, -1, 43020, -1, -1, -1, 0, 3048, garbage, 1, 0.5, 9, 3, 0).data,
                              &used));
    // The record is still consumed to its end, so whatever follows it in a stream can be read.
    EXPECT_EQ(used, 152u);
    EXPECT_TRUE(read == utm);
    EXPECT_EQ(read.GetName(), "WGS_1984_UTM_Zone_1N");
}

TEST(QlPrjCoordSys, RecordOfAUserDefinedSystem)
{
    QlPrjCoordSys source = UserSystem();
    const std::vector<unsigned char> bytes = PrjTest::Saved(source);
    const double params[10] = {600000, 2200000, 0, 52, 52, 52, 0.99987742, 0, 0, 0};
    // The geographic part's own unit (grads) goes into the last field.
    EXPECT_EQ(bytes, Record(-1, -1, 43020, -1, -1, -1, 1, 3048, params, 6378249.2, 1 / 293.4660212936269, 2.5969213,
                            0.3048, 1001570796.0)
                         .data);
    QlPrjCoordSys read;
    unsigned long long used = 0;
    EXPECT_TRUE(PrjTest::Load(read, bytes, &used));
    EXPECT_EQ(used, 152u);
    EXPECT_EQ(read.GetTypeID(), -1);
    // Names are not part of the record, so the source's own name is lost and the general one takes
    // its place.
    EXPECT_EQ(read.GetName(), "User Define");
    EXPECT_EQ(read.GetProjection().GetProjectionType(), 43020);
    EXPECT_TRUE(read.GetPrjParams() == source.GetPrjParams());
    EXPECT_EQ(read.GetUnit(), 3048);
    const QlGeoCoordSys& geo = read.GetGeoCoordSys();
    EXPECT_EQ(geo.GetTypeID(), -1);
    EXPECT_EQ(geo.GetUnit(), 1001570796);
    EXPECT_EQ(geo.GetHorizonDatum().GetSpheroid().GetAxis(), 6378249.2);
    EXPECT_EQ(geo.GetPrimeMeridian().GetValue(), 2.5969213);
    // Saving again gives the same bytes, which shows that loading drops nothing the record holds.
    EXPECT_EQ(PrjTest::Saved(read), bytes);
}

TEST(QlPrjCoordSys, EitherClassReadsTheOthersRecord)
{
    // A geographic record read as a projected system: longitude/latitude,
    // named after the geographic system held before, parts from the record.
    QlGeoCoordSys geo(QlHorizonDatum(QlSpheroid(6378388, 1 / 297.0, "Intl"), "Mine"), QlPrimeMeridian(1.5, "M"),
                      1100000000, "radians");
    QlPrjCoordSys prj;
    EXPECT_TRUE(PrjTest::Load(prj, PrjTest::Saved(geo)));
    EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
    EXPECT_EQ(prj.GetTypeID(), 1);
    EXPECT_EQ(prj.GetName(), "Longitude / Latitude Coordinate System---GCS_WGS_1984");
    EXPECT_EQ(prj.GetUnit(), 1100000000);
    EXPECT_EQ(prj.GetGeoCoordSys().GetHorizonDatum().GetSpheroid().GetAxis(), 6378388.0);
    // The Transverse Mercator projection held before is replaced by none, since a geographic
    // record has no projection.
    EXPECT_EQ(prj.GetProjection().GetProjectionType(), 43000);

    // A projected record read as a geographic system: its geographic part.
    QlPrjCoordSys user = UserSystem();
    QlGeoCoordSys read;
    EXPECT_TRUE(PrjTest::Load(read, PrjTest::Saved(user)));
    EXPECT_EQ(read.GetTypeID(), -1);
    EXPECT_EQ(read.GetUnit(), 1001570796);
    EXPECT_EQ(read.GetPrimeMeridian().GetValue(), 2.5969213);
    QlPrjCoordSys utm;
    // read still holds the grads system here, so equality with the default shows that all of it
    // was replaced.
    EXPECT_TRUE(PrjTest::Load(read, PrjTest::Saved(utm)));
    EXPECT_TRUE(read == QlGeoCoordSys());
}

TEST(QlPrjCoordSys, ShortOrUnusableRecordChangesNothing)
{
    QlPrjCoordSys source = UserSystem();
    const std::vector<unsigned char> full = PrjTest::Saved(source);
    // The cuts fall at no data, inside the first integer, after the eight integers (32), one byte
    // before the end of the parameters (112), and one byte before the end of the record.
    for (size_t n : {size_t(0), size_t(3), size_t(32), size_t(111), size_t(151)}) {
        QlPrjCoordSys prj;
        EXPECT_FALSE(PrjTest::Load(prj, std::vector<unsigned char>(full.begin(), full.begin() + n))) << n;
        // Even with a single byte missing, none of the fields already read may reach the object.
        EXPECT_TRUE(prj == QlPrjCoordSys()) << n;
        EXPECT_EQ(prj.GetTypeID(), 32601) << n;
        EXPECT_EQ(prj.GetName(), "WGS_1984_UTM_Zone_1N");
    }
    const double params[10] = {};
    QlPrjCoordSys prj;
    // This record has its full length, but its last field, 1e20, does not fit the integer that
    // holds a unit.
    EXPECT_FALSE(PrjTest::Load(prj, Record(-1, -1, 43006, -1, -1, -1, 1, 10000, params, 1, 0, 0, 1, 1e20).data));
    EXPECT_EQ(prj.GetTypeID(), 32601);
}

// A record naming a projected or geographic system found nowhere fails and
// leaves the system as it was, its kind included.
TEST(QlPrjCoordSys, RecordWithAnUnknownIdChangesNothing)
{
    const double params[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        int id, geo;
        const char* what;
    };
    // The geographic id is looked up for each kind of record, even a planar one. In the first case
    // it is known, so there the projected id alone causes the failure.
    for (const Case& c : {Case{999999, 4326, "projected id"}, Case{-1, 999999, "geographic id of a user system"},
                          Case{0, 999999, "geographic id of a planar system"},
                          Case{1, 999999, "geographic id of a longitude/latitude system"}}) {
        QlPrjCoordSys prj = UserSystem();
        // Planar is neither the default kind nor the one UserSystem gives, so a load that touched
        // the kind would be seen.
        prj.SetSpatialRefType(PJ_SPATIALREF_PLANAR);
        // The other fields differ from those of UserSystem, so a partly applied record would break
        // the comparison below.
        const Bytes record = Record(c.id, c.geo, 43004, 6326, 7030, 8901, 1, 10000, params, 1, 0.5, 9, 1, 0);
        unsigned long long used = 0;
        EXPECT_FALSE(PrjTest::Load(prj, record.data, &used)) << c.what;
        // A refused record is read to its end all the same; only the object stays untouched.
        EXPECT_EQ(used, 152u) << c.what;
        EXPECT_EQ(prj.GetSpatialRefType(), PJ_SPATIALREF_PLANAR) << c.what;
        // A planar system equals nothing, so the kind must be set back before the parts can be
        // compared.
        prj.SetSpatialRefType(PJ_SPATIALREF_PROJECTED);
        EXPECT_TRUE(prj == UserSystem()) << c.what;
        // Equality passes over the id, the names and the distance unit, so these are checked
        // separately.
        EXPECT_EQ(prj.GetTypeID(), -1) << c.what;
        EXPECT_EQ(prj.GetName(), "Lambert II in feet") << c.what;
        EXPECT_EQ(prj.GetUnit(), 3048) << c.what;
        EXPECT_EQ(prj.GetDistUnit(), 10000000) << c.what;
        EXPECT_EQ(prj.GetGeoCoordSys().GetName(), "NTF grads") << c.what;
    }
}

/*
 * Pins how a spatial reference compares, writes itself as XML and as a byte stream, and reads both
 * back. The XML layout depends on a version number, and reading must be given the version the text
 * was written with. The two readers treat failure differently: the XML reader stores what it finds
 * as it goes, so a failed read can leave some fields changed, while a failed stream load must
 * leave the object as it was. The description travels in the stream but not in the XML.
 */
#include "Project/QlSpatialRef.h"

#include "PrjTestUtil.h"

#include <gtest/gtest.h>

using namespace Qel;
using PrjTest::Lines;

namespace {

// The name, type and both units differ from the defaults, so a field that a reader misses shows up
// in the comparison.
QlSpatialRef Sample()
{
    QlSpatialRef ref;
    ref.SetName("Local grid");
    ref.SetDescription("site plan");
    ref.SetSpatialRefType(PJ_SPATIALREF_EARTH);
    ref.SetUnit(1001745329);
    ref.SetDistUnit(10000000);
    return ref;
}

}  // namespace

TEST(QlSpatialRef, DefaultsAndEquality)
{
    QlSpatialRef a;
    EXPECT_EQ(a.GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    EXPECT_EQ(a.GetUnit(), 10000);
    EXPECT_EQ(a.GetDistUnit(), 10000);
    EXPECT_TRUE(a.GetName().IsEmpty());

    QlSpatialRef b = Sample(), c = Sample();
    c.SetDescription("another description");
    EXPECT_TRUE(b == c);  // the description is not compared
    c.SetName("LOCAL GRID");
    EXPECT_FALSE(b == c);  // names compare case and all
    EXPECT_TRUE(b != c);
}

TEST(QlSpatialRef, WritesBothForms)
{
    QlSpatialRef ref = Sample();
    // Version 0 stands for the same layout as 20050303. The type is written as its number and the
    // units by name: 1001745329 becomes DEGREE and 10000000 becomes KILOMETER.
    const std::string form2005 = Lines({"<vqm:CoordinateReferenceSystem>", "<vqm:name>Local grid</vqm:name>",
                                        "<vqm:Type>1</vqm:Type>", "<vqm:Units>DEGREE</vqm:Units>",
                                        "<vqm:DistUnits>KILOMETER</vqm:DistUnits>",
                                        "</vqm:CoordinateReferenceSystem>"});
    EXPECT_EQ(ref.ToXML(0).StdString(), form2005);
    EXPECT_EQ(ref.ToXML(20050303).StdString(), form2005);
    // This version wraps the name in a Nameset and has no element for the distance unit.
    EXPECT_EQ(ref.ToXML(20031211).StdString(),
              Lines({"<vqm:CoordinateReferenceSystem>", "<vqm:Nameset>", "<vqm:name>Local grid</vqm:name>",
                     "</vqm:Nameset>", "<vqm:Type>1</vqm:Type>", "<vqm:Units>DEGREE</vqm:Units>",
                     "</vqm:CoordinateReferenceSystem>"}));
    // There is no fallback to a neighbouring version: an unlisted one gives an empty string, even
    // when it is later than the newest layout.
    for (int version : {20040101, 20020128, 19990101, 20060101})
        EXPECT_TRUE(ref.ToXML(version).IsEmpty()) << version;
}

TEST(QlSpatialRef, ReadsBackAndKeepsTheDescription)
{
    QlSpatialRef source = Sample();
    for (int version : {20050303, 20031211}) {
        QlSpatialRef read;
        read.SetDescription("kept");
        EXPECT_TRUE(read.FromXML(source.ToXML(version), version)) << version;
        EXPECT_EQ(read.GetName(), "Local grid");
        EXPECT_EQ(read.GetSpatialRefType(), PJ_SPATIALREF_EARTH);
        EXPECT_EQ(read.GetUnit(), 1001745329);
        // The 20031211 text carries no distance unit, so the fresh object keeps its default of
        // 10000 and the read still succeeds.
        EXPECT_EQ(read.GetDistUnit(), version == 20050303 ? 10000000 : 10000);
        EXPECT_EQ(read.GetDescription(), "kept");
    }
}

TEST(QlSpatialRef, ReaderSearchesForwardOnly)
{
    // Units after DistUnits: the distance unit is missed, the rest is stored.
    QlSpatialRef ref;
    // A value that is neither the default metre nor the foot in the text, so an untouched field
    // can be told from one that was reset or read.
    ref.SetDistUnit(254);
    EXPECT_FALSE(ref.FromXML("<r><vqm:name>n</vqm:name><vqm:Type>2</vqm:Type><vqm:DistUnits>FOOT</vqm:DistUnits>"
                             "<vqm:Units> kilometer </vqm:Units></r>",
                             0));
    EXPECT_EQ(ref.GetName(), "n");
    EXPECT_EQ(ref.GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);
    // Unit names are matched without regard to case or surrounding blanks: " kilometer " gives
    // 10000000.
    EXPECT_EQ(ref.GetUnit(), 10000000);
    EXPECT_EQ(ref.GetDistUnit(), 254);

    // A unit name nobody knows reads as the metre.
    EXPECT_TRUE(ref.FromXML("<r><vqm:name>n</vqm:name><vqm:Type>0</vqm:Type><vqm:Units>furlong</vqm:Units>"
                            "<vqm:DistUnits>YARD</vqm:DistUnits></r>",
                            20050303));
    // The fallback really overwrites: the unit was 10000000 after the read above.
    EXPECT_EQ(ref.GetUnit(), 10000);
    EXPECT_EQ(ref.GetDistUnit(), 9144);
}

TEST(QlSpatialRef, OtherVersionsAndNonXml)
{
    QlSpatialRef ref = Sample();
    EXPECT_TRUE(ref.FromXML("<r><vqm:name>x</vqm:name></r>", 20040101));  // nothing read
    EXPECT_FALSE(ref.FromXML("not xml at all", 0));
    EXPECT_FALSE(ref.FromXML("not xml at all", 20031211));
    // An unknown version returns true without looking at the text, so true does not prove that
    // anything was read.
    EXPECT_TRUE(ref.FromXML("not xml at all", 20060101));
    EXPECT_TRUE(ref == Sample());

    // The oldest form needs its PCSID; its units are optional.
    EXPECT_FALSE(ref.FromXML("<r><vqm:Units>FOOT</vqm:Units></r>", 20020128));
    // The missing PCSID ends the read before the unit is stored, so the degree from Sample()
    // remains.
    EXPECT_EQ(ref.GetUnit(), 1001745329);
    EXPECT_TRUE(ref.FromXML("<r><vqm:PCSID>9</vqm:PCSID><vqm:Units>FOOT</vqm:Units></r>", 20020128));
    EXPECT_EQ(ref.GetUnit(), 3048);
    EXPECT_TRUE(ref.FromXML("<r><vqm:PCSID>9</vqm:PCSID></r>", 19990101));
}

TEST(QlSpatialRef, StreamForm)
{
    QlSpatialRef source = Sample();
    const std::vector<unsigned char> bytes = PrjTest::Saved(source);
    PrjTest::Bytes expected;
    // The stream starts with the type, the unit, the distance unit and the length of the name. The
    // tail holds the ten characters of the name, the length 9 with its low byte first, and the
    // description; neither string has a terminator.
    expected.I(1).I(1001745329).I(10000000).I(10);
    const char tail[] = "Local grid\x09\0\0\0site plan";
    // The tail contains zero bytes, so its length must come from sizeof and not from strlen. The 1
    // taken off is the literal's own terminator.
    expected.data.insert(expected.data.end(), tail, tail + sizeof tail - 1);
    EXPECT_EQ(bytes, expected.data);

    QlSpatialRef read;
    EXPECT_TRUE(PrjTest::Load(read, bytes));
    EXPECT_TRUE(read == source);
    // Checked separately because the comparison ignores the description.
    EXPECT_EQ(read.GetDescription(), "site plan");

    // Every truncation fails and leaves the object as it was.
    for (size_t n = 0; n < bytes.size(); ++n) {
        QlSpatialRef partial = Sample();
        partial.SetName("before");
        // A cut inside the description comes after the whole name has been read, yet the old name
        // must survive. Loading therefore has to finish reading before it stores anything.
        EXPECT_FALSE(PrjTest::Load(partial, std::vector<unsigned char>(bytes.begin(), bytes.begin() + n))) << n;
        EXPECT_EQ(partial.GetName(), "before");
        EXPECT_EQ(partial.GetDescription(), "site plan");
        EXPECT_EQ(partial.GetDistUnit(), 10000000);
    }
}

TEST(QlSpatialRef, ArrayFormsAreNotSupported)
{
    QlSpatialRef ref;
    QlString array;
    EXPECT_FALSE(ref.LoadFromArray(array));
    EXPECT_FALSE(ref.SaveToArray(array));
}

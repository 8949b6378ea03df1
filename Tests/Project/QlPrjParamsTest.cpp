/*
 * Checks how projection parameters are written to XML, read back and compared. The version number
 * passed to ToXML and FromXML selects a form, and the forms differ in number format, element order
 * and element names. Round trips join the two calls, while literal documents cover input that
 * ToXML does not produce. No state is shared between the tests.
 */
#include "Project/QlPrjParams.h"

#include "PrjTestUtil.h"

#include <gtest/gtest.h>

using namespace Qel;
using PrjTest::Lines;

TEST(QlPrjParams, DefaultWritesTenZerosInTheWrittenOrder)
{
    QlPrjParams params;
    EXPECT_EQ(params.ScaleFactor, 0.0);
    // The whole text is compared, so element order is pinned too. Order matters because the reader
    // searches forward: an element placed earlier than expected is not found.
    EXPECT_EQ(params.ToXML(0).StdString(),
              Lines({"<vqm:Parameters>", "<vqm:FalseEasting>0</vqm:FalseEasting>",
                     "<vqm:FalseNorthing>0</vqm:FalseNorthing>", "<vqm:CentralMeridian>0</vqm:CentralMeridian>",
                     "<vqm:StandardParallel1>0</vqm:StandardParallel1>",
                     "<vqm:StandardParallel2>0</vqm:StandardParallel2>", "<vqm:ScaleFactor>0</vqm:ScaleFactor>",
                     "<vqm:CentralParallel>0</vqm:CentralParallel>", "<vqm:Azimuth>0</vqm:Azimuth>",
                     "<vqm:FirstPointLongitude>0</vqm:FirstPointLongitude>",
                     "<vqm:SecondPointLongitude>0</vqm:SecondPointLongitude>", "</vqm:Parameters>"}));
}

TEST(QlPrjParams, NumberFormatsAndVersions)
{
    QlPrjParams params;
    params.FalseEasting = 500000;
    params.ScaleFactor = 0.9996;
    params.CentralMeridian = -177.25;
    const std::string form2005 = params.ToXML(20050303).StdString();
    EXPECT_NE(form2005.find("<vqm:FalseEasting>500000</vqm:FalseEasting>"), std::string::npos);
    EXPECT_NE(form2005.find("<vqm:ScaleFactor>0.9996</vqm:ScaleFactor>"), std::string::npos);
    EXPECT_NE(form2005.find("<vqm:CentralMeridian>-177.25</vqm:CentralMeridian>"), std::string::npos);
    EXPECT_EQ(params.ToXML(20060101).StdString(), form2005);  // later versions write the 2005 form

    // The 2003 form writes fixed ten decimals, so 500000 becomes 500000.0000000000, where the 2005
    // form writes the shortest plain number.
    const std::string form2003 = params.ToXML(20031211).StdString();
    EXPECT_NE(form2003.find("<vqm:FalseEasting>500000.0000000000</vqm:FalseEasting>"), std::string::npos);
    EXPECT_NE(form2003.find("<vqm:Azimuth>0.0000000000</vqm:Azimuth>"), std::string::npos);

    // Versions between or before the known ones write nothing: 20040101 falls after the 2003 form
    // but does not take it over.
    for (int version : {20020128, 20040101, 19990101})
        EXPECT_TRUE(params.ToXML(version).IsEmpty()) << version;
}

TEST(QlPrjParams, ReadsBackEachForm)
{
    // The ten values all differ, so two fields swapped in writing or reading would break the
    // equality.
    QlPrjParams source;
    source.FalseEasting = 3500000;
    source.FalseNorthing = -10000000;
    source.CentralMeridian = 15;
    source.CentralParallel = 46.8;
    source.StandardParallel1 = 45.5;
    source.StandardParallel2 = 47.25;
    source.ScaleFactor = 0.99987742;
    source.Azimuth = 30;
    source.FirstPointLongitude = -10;
    source.SecondPointLongitude = 20.125;
    for (int version : {0, 20031211}) {
        QlPrjParams read;
        EXPECT_TRUE(read.FromXML(source.ToXML(version), version)) << version;
        EXPECT_TRUE(read == source) << version;
    }
    // The 2002 form is given as literal text because ToXML returns an empty string for it. It puts
    // the central parallel straight after the central meridian and names the point longitudes LON1
    // and LON2.
    QlPrjParams oldest;
    EXPECT_TRUE(oldest.FromXML("<p><vqm:FalseEasting>1</vqm:FalseEasting><vqm:FalseNorthing>2</vqm:FalseNorthing>"
                               "<vqm:CentralMeridian>3</vqm:CentralMeridian><vqm:CentralParallel>4</vqm:CentralParallel>"
                               "<vqm:StandardParallel1>5</vqm:StandardParallel1><vqm:StandardParallel2>6</vqm:StandardParallel2>"
                               "<vqm:ScaleFactor>7</vqm:ScaleFactor><vqm:Azimuth>8</vqm:Azimuth><vqm:LON1>9</vqm:LON1>"
                               "<vqm:LON2>10</vqm:LON2></p>",
                               20020128));
    EXPECT_EQ(oldest.CentralParallel, 4);
    EXPECT_EQ(oldest.FirstPointLongitude, 9);
    EXPECT_EQ(oldest.SecondPointLongitude, 10);
}

TEST(QlPrjParams, ElementOutOfOrderIsMissed)
{
    // The preset 99 shows that a missed element leaves its field alone. FromXML returns false
    // here, yet keeps the values it did find.
    QlPrjParams params;
    params.CentralParallel = 99;
    EXPECT_FALSE(params.FromXML("<vqm:Parameters><vqm:FalseEasting>1</vqm:FalseEasting>"
                                "<vqm:FalseNorthing>2</vqm:FalseNorthing><vqm:CentralMeridian>3</vqm:CentralMeridian>"
                                "<vqm:CentralParallel>4</vqm:CentralParallel>"
                                "<vqm:StandardParallel1>5</vqm:StandardParallel1>"
                                "<vqm:StandardParallel2>6</vqm:StandardParallel2><vqm:ScaleFactor>7</vqm:ScaleFactor>"
                                "<vqm:Azimuth>8</vqm:Azimuth><vqm:FirstPointLongitude>9</vqm:FirstPointLongitude>"
                                "<vqm:SecondPointLongitude>x</vqm:SecondPointLongitude></vqm:Parameters>",
                                0));
    EXPECT_EQ(params.CentralParallel, 99);  // passed before the scale factor was found
    EXPECT_EQ(params.StandardParallel1, 5);
    EXPECT_EQ(params.Azimuth, 8);
    EXPECT_EQ(params.FirstPointLongitude, 9);
    EXPECT_EQ(params.SecondPointLongitude, 0);  // no number

    // For a version the reader does not handle, FromXML returns true and changes nothing. The
    // document holds Azimuth 8, so the surviving 1 proves it was not read. Reading is narrower
    // than writing: 20060101 writes the 2005 form but reads nothing.
    QlPrjParams untouched;
    untouched.Azimuth = 1;
    for (int version : {20040101, 20060101})
        EXPECT_TRUE(untouched.FromXML(params.ToXML(0), version));
    EXPECT_EQ(untouched.Azimuth, 1);
    EXPECT_EQ(untouched.FalseEasting, 0);
}

TEST(QlPrjParams, EqualityIsRelative)
{
    // The same absolute gap of 1e-6 is tried at two sizes. On 500000 it is 2e-12 of the value and
    // counts as equal; on a scale factor of 1 it is 1e-6 of the value and does not.
    QlPrjParams a, b;
    a.FalseEasting = 500000;
    b.FalseEasting = 500000 + 1e-6;
    EXPECT_TRUE(a == b);
    a.ScaleFactor = 1;
    b.ScaleFactor = 1.000001;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    b = a;
    EXPECT_TRUE(a == b);
}

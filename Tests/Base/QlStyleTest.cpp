/*
 * Checks a drawing style for markers, lines and fills: the rounding in its setters, its equality
 * and hash, and its way through two binary forms and two XML forms. Sample() builds one
 * recognisable style, and SampleNoAlpha(), kSampleAll, kCurrentXml and kOldXml state what that
 * style must become in those forms, so a change to Sample() has to be carried into all of them.
 * Saving tests write to a memory stream and compare bytes; loading tests hand bytes to a stream
 * opened for loading and compare styles. Sizes and angles are held as whole tenths, which is why a
 * width of 0.25 appears as 3 or 0.3.
 */
#include "Base/QlDefine.h"
#include "Base/QlHashCode.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

// Returns a copy, so the result does not depend on the stream, which is a local of the callers and
// is destroyed when they return.
Bytes Written(QlMemoryStream& s)
{
    const unsigned char* p = s.GetData();
    return Bytes(p, p + s.GetLength());
}

// The result starts with a four-byte little-endian count of the bytes that follow, such as 16, 0,
// 0, 0 for dimension 0. Tests that load the body again skip it with "+ 4".
Bytes SaveDim(const QlStyle& st, int dimension)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 64);
    st.Save(s, dimension);
    return Written(s);
}

// Unlike SaveDim, this form has no count in front: the first byte already belongs to the marker
// style.
Bytes SaveAll(const QlStyle& st)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 64);
    st.SaveAll(s);
    return Written(s);
}

// A style with a distinct value in every member.
QlStyle Sample()
{
    QlStyle st;
    // The four bytes differ from one another, so a wrong byte order shows in the saved form.
    st.SetMarkerStyle(0x01020304);
    st.SetMarkerSize(1.5);     // 15
    st.SetMarkerAngle(-4.5);   // -45
    st.SetLineStyle(7);
    st.SetLineWidth(0.25);     // 3
    // The top byte is alpha. 0xAA here and 0xBB in the fill fore colour are nonzero so that the
    // tests can see it being dropped.
    st.SetLineColor(0xAA112233);
    st.SetFillStyle(9);
    st.SetFillForeColor(0xBB445566);
    st.SetFillBackColor(0x00778899);
    st.SetFillOpaqueRate(50);
    st.SetFillGradientType(2);
    st.SetFillAngle(12.3);     // 123
    st.SetFillCenterOffsetX(-2);
    // 300 is 0x012C and needs both bytes of its 16-bit field; -2 above does the same for the sign.
    st.SetFillCenterOffsetY(300);
    return st;
}

// The sample as the binary forms give it back: colours without alpha.
QlStyle SampleNoAlpha()
{
    // The fill back colour needs no change, as Sample() already gives it a zero top byte.
    QlStyle st = Sample();
    st.SetLineColor(0x00112233);
    st.SetFillForeColor(0x00445566);
    return st;
}

// Little-endian layout: nine 4-byte values, two single bytes and three 2-byte values, 36 + 2 + 6 =
// 44 bytes. Tests cut it by offset: the line style starts at 12, the fill back value at 32 and the
// tail that a short load leaves out at 36.
const Bytes kSampleAll = {
    0x04, 0x03, 0x02, 0x01,  // marker style
    15, 0, 0, 0,             // marker size
    0xD3, 0xFF, 0xFF, 0xFF,  // marker angle -45
    7, 0, 0, 0,              // line style
    3, 0, 0, 0,              // line width
    0x33, 0x22, 0x11, 0x00,  // line colour, alpha cleared
    9, 0, 0, 0,              // fill style
    0x66, 0x55, 0x44, 0x00,  // fill fore colour
    0x99, 0x88, 0x77, 0x00,  // fill back value
    50, 2,                   // opaque rate, gradient type
    123, 0,                  // fill angle
    0xFE, 0xFF,              // offset x
    0x2C, 0x01,              // offset y
};

}  // namespace

TEST(QlStyle, Defaults)
{
    const QlStyle st;
    EXPECT_EQ(0, st.GetMarkerStyle());
    EXPECT_DOUBLE_EQ(2.4, st.GetMarkerSize());
    EXPECT_DOUBLE_EQ(0.0, st.GetMarkerAngle());
    EXPECT_DOUBLE_EQ(0.1, st.GetLineWidth());
    EXPECT_EQ(0u, st.GetLineColor());
    EXPECT_EQ(QlRGB(189, 235, 255), st.GetFillForeColor());
    EXPECT_EQ(QlRGB(255, 255, 255), st.GetFillBackColor());
    EXPECT_EQ(1, st.GetFillBackOpaque());
    EXPECT_EQ(100, st.GetFillOpaqueRate());
    EXPECT_EQ(0, st.GetFillGradientType());
    EXPECT_EQ(0, st.GetFillCenterOffsetX());
    EXPECT_EQ(0, st.IsScaleBySymbol());
    // Must equal the length of kSampleAll; the SaveAll and LoadAll tests use 44 as the full size.
    EXPECT_EQ(44, QlStyle::GetStoreSize());
}

// A value is multiplied by ten and rounded, halves going away from zero: 0.25 gives 2.5, then 3,
// and reads back as 0.3, while -0.04 gives -0.4 and becomes 0. A value too large for an int stops
// at 2147483647 tenths, hence 214748364.7 for 1e300.
TEST(QlStyle, TenthsRoundHalfAwayFromZero)
{
    QlStyle st;
    const struct { double in, out; } cases[] = {
        {0.25, 0.3}, {-0.25, -0.3}, {0.24, 0.2}, {0.0, 0.0}, {-0.04, 0.0}, {1e300, 214748364.7}};
    for (const auto& c : cases) {
        st.SetLineWidth(c.in);
        EXPECT_DOUBLE_EQ(c.out, st.GetLineWidth()) << c.in;
    }
    // The fill angle is a signed 16-bit field and wraps instead of stopping at a limit: 40000 -
    // 65536 = -25536, read back as -2553.6.
    st.SetFillAngle(4000);  // 40000 keeps its low 16 bits
    EXPECT_DOUBLE_EQ(static_cast<short>(40000) / 10.0, st.GetFillAngle());
    EXPECT_LT(st.GetFillAngle(), 0);
}

TEST(QlStyle, SaveByDimension)
{
    const QlStyle st = Sample();
    // Dimension 0 carries the three marker values and also the line colour, 16 bytes in all.
    EXPECT_EQ(Bytes({16, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 15, 0, 0, 0, 0xD3, 0xFF, 0xFF, 0xFF,
                     0x33, 0x22, 0x11, 0x00}),
              SaveDim(st, 0));
    EXPECT_EQ(Bytes({12, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0x33, 0x22, 0x11, 0x00}), SaveDim(st, 1));
    Bytes region = {32, 0, 0, 0};
    // The region body is the full form without its first 12 bytes, the marker values: 44 - 12 =
    // 32, the count in front.
    region.insert(region.end(), kSampleAll.begin() + 12, kSampleAll.end());
    EXPECT_EQ(region, SaveDim(st, 2));
    // An unknown dimension still writes its count, which is zero, so a reader finds a complete
    // though empty record.
    EXPECT_EQ(Bytes({0, 0, 0, 0}), SaveDim(st, 7));
    EXPECT_EQ(Bytes({0, 0, 0, 0}), SaveDim(st, -1));
}

// Saves each dimension, loads the body into a fresh style and compares just the members of that
// dimension, because the others keep their defaults. The line colour is checked every time since
// all three bodies contain it.
TEST(QlStyle, LoadByDimension)
{
    const QlStyle sample = SampleNoAlpha();
    for (int dim = 0; dim <= 2; ++dim) {
        Bytes b = SaveDim(Sample(), dim);
        QlMemoryStream s;
        // The count is not part of what Load reads, so the stream starts behind it and is four
        // bytes shorter.
        s.Open(QlStreamLoad, static_cast<unsigned>(b.size()) - 4, b.data() + 4);
        QlStyle st;
        EXPECT_EQ(static_cast<int>(b.size()) - 4, st.Load(s, dim));
        EXPECT_EQ(QlStreamOK, s.GetStatus());
        EXPECT_TRUE(QlStyle::IsSameDimensionStyle(st, sample, dim)) << dim;
        EXPECT_EQ(0x00112233u, st.GetLineColor()) << dim;  // alpha cleared
    }
    QlMemoryStream empty;
    empty.Open(QlStreamLoad, 0, nullptr);
    QlStyle st;
    // An unknown dimension reads nothing and returns 0, leaving the style as constructed.
    EXPECT_EQ(0, st.Load(empty, 7));
    EXPECT_EQ(QlStyle(), st);
}

TEST(QlStyle, LoadRegionNotOpaque)
{
    QlStyle st = Sample();
    st.SetFillBackOpaque(0);
    Bytes b = SaveDim(st, 2);
    // A back that is not opaque has no field of its own; four 0xFF bytes take the place of the
    // back colour. They lie 20 bytes into the region body, after line style, width, colour, fill
    // style and fore colour.
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes(b.begin() + 4 + 20, b.begin() + 4 + 24));
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned>(b.size()) - 4, b.data() + 4);
    QlStyle back;
    EXPECT_EQ(32, back.Load(s, 2));
    EXPECT_EQ(0, back.GetFillBackOpaque());
    // The marker value also passes through the alpha clearing, so the back colour 0x00778899 set
    // by Sample() is lost and white comes back.
    EXPECT_EQ(0x00FFFFFFu, back.GetFillBackColor());
    EXPECT_EQ(0x00445566u, back.GetFillForeColor());
    EXPECT_DOUBLE_EQ(12.3, back.GetFillAngle());
    // The members after the marker value must still be read from their own places.
    EXPECT_EQ(300, back.GetFillCenterOffsetY());
}

TEST(QlStyle, SaveAllAndLoadAll)
{
    EXPECT_EQ(kSampleAll, SaveAll(Sample()));

    Bytes b = kSampleAll;
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned>(b.size()), b.data());
    QlStyle st;
    EXPECT_TRUE(st.LoadAll(s, 44));
    EXPECT_EQ(44u, s.GetPosition());
    EXPECT_EQ(SampleNoAlpha(), st);

    QlStyle notOpaque;
    notOpaque.SetFillBackOpaque(0);
    notOpaque.SetFillBackColor(0x12345678);
    Bytes n = SaveAll(notOpaque);
    // The colour 0x12345678 set above does not reach the stream: the marker value replaces it at
    // offset 32.
    EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes(n.begin() + 32, n.begin() + 36));
    QlMemoryStream r;
    r.Open(QlStreamLoad, 44, n.data());
    QlStyle back;
    EXPECT_TRUE(back.LoadAll(r, 44));
    EXPECT_EQ(0, back.GetFillBackOpaque());
    EXPECT_EQ(0x00FFFFFFu, back.GetFillBackColor());
}

// The size argument decides how much is read: below 36 nothing, from 36 up to less than 44 just
// the nine 4-byte values.
TEST(QlStyle, LoadAllShortSizes)
{
    Bytes b = kSampleAll;
    QlMemoryStream s;
    s.Open(QlStreamLoad, 44, b.data());
    QlStyle st;
    EXPECT_FALSE(st.LoadAll(s, 35));
    // A refused size must not move the stream, as the next call reads from the same position.
    EXPECT_EQ(0u, s.GetPosition());
    EXPECT_EQ(QlStyle(), st);
    EXPECT_TRUE(st.LoadAll(s, 40));
    // With 40 the position still stops at 36; the four further bytes are not consumed.
    EXPECT_EQ(36u, s.GetPosition());
    EXPECT_EQ(7, st.GetLineStyle());
    EXPECT_EQ(100, st.GetFillOpaqueRate());  // the tail keeps its values
    EXPECT_EQ(0, st.GetFillGradientType());
}

// Comparison covers the saved members, with colours compared including alpha, and leaves out the
// scale-by-symbol flag.
TEST(QlStyle, Equality)
{
    QlStyle a, b;
    b.SetScaleBySymbol(1);
    EXPECT_TRUE(a == b);
    b = a;
    // Differs from the default line colour 0 in alpha alone.
    b.SetLineColor(QlRGBA(0, 0, 0, 1));
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(QlStyle::IsSameLineStyle(a, b));
    EXPECT_TRUE(QlStyle::IsSameFillStyle(a, b));

    b = a;
    b.SetFillStyle(3);
    // A changed fill style matters to dimension 2 but not to markers or lines.
    EXPECT_TRUE(QlStyle::IsSameDimensionStyle(a, b, 0));
    EXPECT_TRUE(QlStyle::IsSameDimensionStyle(a, b, 1));
    EXPECT_FALSE(QlStyle::IsSameDimensionStyle(a, b, 2));
    EXPECT_FALSE(QlStyle::IsSameDimensionStyle(a, b, 5));
    b = a;
    b.SetMarkerAngle(1);
    EXPECT_FALSE(QlStyle::IsSameMarkerStyle(a, b));
    EXPECT_TRUE(QlStyle::IsSameDimensionStyle(a, b, 1));
}

// Writing drops alpha, here 200. Reading takes "RGB(" or "rgb(" as components and other text as a
// decimal number, which yields 0 when no digits are found. Components keep their low 8 bits, so
// 300 becomes 300 - 256 = 44. A last component without the commas before it is not taken:
// "RGB(5,6)" keeps 5 and drops 6.
TEST(QlStyle, ColourText)
{
    EXPECT_STREQ("RGB(1,2,3)", QlStyle::ConvertRGBColor(QlRGBA(1, 2, 3, 200)).Cstr());
    const struct { const char* text; unsigned int colour; } cases[] = {
        {"RGB(1,2,3)", QlRGB(1, 2, 3)},
        {"rgb(10,20,30)", QlRGB(10, 20, 30)},
        {"RGB(300,0,0)", QlRGB(44, 0, 0)},
        {"255", 255u},
        {"  -1", 0xFFFFFFFFu},
        {"abc", 0u},
        {"RGB(5)", QlRGB(0, 0, 0)},
        {"RGB(5,6)", QlRGB(5, 0, 0)},
        {"RGB", 0u},
        {"Rgb(1,2,3)", 0u},  // case-sensitive: read as a number
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.colour, QlStyle::ConvertRGBColor(QlString(c.text))) << c.text;
}

// Rebuilds the hash by hand as an XOR of the members: 1 is the default line width and 24 the
// default marker size, both in tenths. The marker angle enters as whole degrees, so -46 tenths
// counts as -4.0.
TEST(QlStyle, HashCode)
{
    QlStyle st;
    st.SetMarkerAngle(-4.56);  // -46 tenths, whole degrees -4
    const unsigned int base = 0u ^ QlRGB(189, 235, 255) ^ 0u ^ 1u ^ 0u ^ 24u ^ 0u ^
                              static_cast<unsigned>(QlHashCode::DoubleToHashCode(-4.0));
    EXPECT_EQ(static_cast<int>(base ^ QlRGB(255, 255, 255) ^ 0u), st.GetHashCode());
    st.SetFillForeColor(QlRGBA(189, 235, 255, 1));
    // The fore colour's alpha is mixed in as the plain number 1, not in its place in the top byte.
    EXPECT_EQ(static_cast<int>(base ^ QlRGB(255, 255, 255) ^ 1u), st.GetHashCode());
    st.SetFillBackOpaque(0);
    // Without an opaque back the value 0xFFFFFFFF stands in for the back colour; XORed with the
    // alpha of 1 that is ~1u.
    EXPECT_EQ(static_cast<int>(base ^ ~1u), st.GetHashCode());
    QlStyle a, b;
    b.SetScaleBySymbol(1);
    // Styles that compare equal must hash equal, so the flag that equality ignores may not enter
    // here either.
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
}

namespace {

// Sample() in the current form: sizes and angles in units with a decimal point, the gradient type
// as a name. 16909060 is 0x01020304, and red is the low colour byte, so 0x00112233 gives
// RGB(51,34,17).
const char kCurrentXml[] =
    "<vqm:Style>\r\n"
    "<vqm:MarkerStyle>16909060</vqm:MarkerStyle>\r\n"
    "<vqm:MarkerSize>1.5</vqm:MarkerSize>\r\n"
    "<vqm:MarkerAngle>-4.5</vqm:MarkerAngle>\r\n"
    "<vqm:LineStyle>7</vqm:LineStyle>\r\n"
    "<vqm:LineWidth>0.3</vqm:LineWidth>\r\n"
    "<vqm:LineColor>RGB(51,34,17)</vqm:LineColor>\r\n"
    "<vqm:FillStyle>9</vqm:FillStyle>\r\n"
    "<vqm:FillForeColor>RGB(102,85,68)</vqm:FillForeColor>\r\n"
    "<vqm:FillBackColor>RGB(153,136,119)</vqm:FillBackColor>\r\n"
    "<vqm:FillBackOpaque>TRUE</vqm:FillBackOpaque>\r\n"
    "<vqm:FillOpaqueRate>50</vqm:FillOpaqueRate>\r\n"
    "<vqm:FillGradientType>Radial</vqm:FillGradientType>\r\n"
    "<vqm:FillAngle>12.3</vqm:FillAngle>\r\n"
    "<vqm:FillCenterOffsetX>-2</vqm:FillCenterOffsetX>\r\n"
    "<vqm:FillCenterOffsetY>300</vqm:FillCenterOffsetY>\r\n"
    "</vqm:Style>\r\n";

// The same style in the 20031211 form: marker size, marker angle and line width are raw tenths,
// the fill angle is in degrees with six decimals, the gradient type is a number, and the opaque
// flag is turned round into BackTransparent.
const char kOldXml[] =
    "<vqm:GeoStyle>\r\n"
    "<vqm:SymbolStyle>16909060</vqm:SymbolStyle>\r\n"
    "<vqm:SymbolSize>15</vqm:SymbolSize>\r\n"
    "<vqm:SymbolAngle>-45</vqm:SymbolAngle>\r\n"
    "<vqm:LineStyle>7</vqm:LineStyle>\r\n"
    "<vqm:LineWidth>3</vqm:LineWidth>\r\n"
    "<vqm:LineColor>RGB(51,34,17)</vqm:LineColor>\r\n"
    "<vqm:FillStyle>9</vqm:FillStyle>\r\n"
    "<vqm:FillForeColor>RGB(102,85,68)</vqm:FillForeColor>\r\n"
    "<vqm:FillBackColor>RGB(153,136,119)</vqm:FillBackColor>\r\n"
    "<vqm:BackTransparent>FALSE</vqm:BackTransparent>\r\n"
    "<vqm:FillOpaqueRate>50</vqm:FillOpaqueRate>\r\n"
    "<vqm:FillGradientType>2</vqm:FillGradientType>\r\n"
    "<vqm:FillGradientAngle>12.300000</vqm:FillGradientAngle>\r\n"
    "<vqm:FillCenterOffsetX>-2</vqm:FillCenterOffsetX>\r\n"
    "<vqm:FillCenterOffsetY>300</vqm:FillCenterOffsetY>\r\n"
    "</vqm:GeoStyle>\r\n";

}  // namespace

// Version 0 and versions from 20050303 on give the current form, exactly 20031211 gives the old
// one, and the other versions tried give an empty string. The second argument replaces the name of
// the outer element.
TEST(QlStyle, ToXmlByVersion)
{
    const QlStyle st = Sample();
    EXPECT_STREQ(kCurrentXml, st.ToXML(0, "").Cstr());
    EXPECT_STREQ(kCurrentXml, st.ToXML(20050303, "").Cstr());
    EXPECT_STREQ(kCurrentXml, st.ToXML(20991231, "").Cstr());
    EXPECT_STREQ(kOldXml, st.ToXML(20031211, "").Cstr());
    for (int v : {1, 20031210, 20031212, 20040101, 20050302})
        EXPECT_TRUE(st.ToXML(v, "").IsEmpty()) << v;
    const QlString named = st.ToXML(0, "MyStyle");
    EXPECT_EQ(0, named.Find("<MyStyle>\r\n<vqm:MarkerStyle>"));

    const QlString fresh = QlStyle().ToXML(0, "");
    for (const char* part : {"<vqm:MarkerSize>2.4<", "<vqm:LineWidth>0.1<",
                             "<vqm:LineColor>RGB(0,0,0)<", "<vqm:FillGradientType>None<",
                             "<vqm:FillAngle>0<"})
        EXPECT_GE(fresh.Find(part), 0) << part;
    EXPECT_GE(QlStyle().ToXML(20031211, "").Find("<vqm:SymbolSize>24<"), 0);
    QlStyle odd;
    // A gradient type without a name is written as None, so 9 does not survive a round trip.
    odd.SetFillGradientType(9);
    EXPECT_GE(odd.ToXML(0, "").Find("<vqm:FillGradientType>None<"), 0);
}

TEST(QlStyle, FromXmlByVersion)
{
    const QlStyle expected = SampleNoAlpha();
    // Reading is wider than writing: 20040101 is read as the current form, although ToXML returns
    // nothing for it.
    for (int v : {0, 20050303, 20040101}) {
        QlStyle st;
        EXPECT_TRUE(st.FromXML(kCurrentXml, v));
        EXPECT_EQ(expected, st) << v;
    }
    QlStyle old;
    EXPECT_TRUE(old.FromXML(kOldXml, 20031211));
    EXPECT_EQ(expected, old);

    // Each version reads only its own element set.
    QlStyle st;
    EXPECT_TRUE(st.FromXML(kOldXml, 0));
    EXPECT_EQ(7, st.GetLineStyle());
    EXPECT_EQ(0, st.GetMarkerStyle());
    EXPECT_DOUBLE_EQ(3.0, st.GetLineWidth());  // "3" read as a width, not tenths
}

TEST(QlStyle, FromXmlRoundTripsFlagsAndGradients)
{
    QlStyle st;
    st.SetFillBackOpaque(0);
    st.SetFillGradientType(4);
    // Becomes -1 tenth, the smallest negative angle, which both forms must carry back with its
    // sign.
    st.SetFillAngle(-0.05);
    for (int v : {0, 20031211}) {
        QlStyle back;
        EXPECT_TRUE(back.FromXML(st.ToXML(v, ""), v));
        EXPECT_EQ(st, back) << v;
    }
}

TEST(QlStyle, FromXmlOrderAndFailures)
{
    QlStyle st;
    EXPECT_FALSE(st.FromXML("", 0));
    EXPECT_EQ(QlStyle(), st);

    // Elements are looked for in a fixed order, moving forward. Finding MarkerStyle passes over
    // the LineColor in front of it, so the colour stays at its default.
    const char* swapped =
        "<vqm:Style><vqm:LineColor>RGB(1,2,3)</vqm:LineColor>"
        "<vqm:MarkerStyle>5</vqm:MarkerStyle></vqm:Style>";
    EXPECT_TRUE(st.FromXML(swapped, 0));
    EXPECT_EQ(5, st.GetMarkerStyle());
    EXPECT_EQ(0u, st.GetLineColor());

    QlStyle garbage;
    // Only empty text makes the read fail here; text without known elements succeeds and changes
    // nothing.
    EXPECT_TRUE(garbage.FromXML("not xml at all", 0));
    EXPECT_EQ(QlStyle(), garbage);

    QlStyle transparent;
    EXPECT_TRUE(transparent.FromXML(
        "<x><vqm:BackTransparent>true</vqm:BackTransparent><vqm:FillGradientType>linear"
        "</vqm:FillGradientType></x>",
        20031211));
    EXPECT_EQ(0, transparent.GetFillBackOpaque());
    EXPECT_EQ(0, transparent.GetFillGradientType());  // atoi of "linear"
    QlStyle named;
    // Gradient names match without regard to case in the current form, whereas the old form above
    // expects a number.
    EXPECT_TRUE(named.FromXML("<x><vqm:FillGradientType>cONICAL</vqm:FillGradientType></x>", 0));
    EXPECT_EQ(3, named.GetFillGradientType());
}

TEST(QlStyle, FromXmlIgnoresProcessLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string saved = old ? old : "C";
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    QlStyle st;
    EXPECT_TRUE(st.FromXML(kCurrentXml, 0));
    // A German locale uses a decimal comma, with which a locale-dependent parser would stop at the
    // point and give 1.
    EXPECT_DOUBLE_EQ(1.5, st.GetMarkerSize());
    EXPECT_STREQ(kCurrentXml, st.ToXML(0, "").Cstr());
    // Restored before the skip below, which leaves the function; otherwise later tests would run
    // with the changed locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!german)
        GTEST_SKIP() << "no de_DE locale installed";
}

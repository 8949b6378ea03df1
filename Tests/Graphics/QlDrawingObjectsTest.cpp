// The abstract pen, brush, font, image and region: their defaults, their
// records, the font's three Create bodies and its italic angle, over the
// test-derived objects of a made-up back-end.
#include "Base/QlDefine.h"
#include "Base/QlTextStyle.h"
#include "GraphicsTestObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace GraphicsTest;

// A fresh pen must read as zero throughout, before the setters run with five different values, so
// that two setters or getters sharing a field would show up as a wrong number.
TEST(QlDrawingObjects, NewPenAndItsRecord)
{
    TestPen pen;
    EXPECT_EQ(pen.GetStyle(), 0);
    EXPECT_EQ(pen.GetWidth(), 0);
    EXPECT_EQ(pen.GetColor(), QlRGB(0, 0, 0));
    EXPECT_EQ(pen.GetCap(), 0);
    EXPECT_EQ(pen.GetJoin(), 0);
    EXPECT_EQ(pen.GetNative(), nullptr);
    EXPECT_EQ(pen.GetGraphicsType(), kTestGraphicsType);

    // Each setter writes its own field.
    pen.SetStyle(1);
    pen.SetWidth(2);
    pen.SetColor(3);
    pen.SetCap(4);
    pen.SetJoin(5);
    // The starting values differ from the ones expected below, so a field that GetPenData leaves
    // unwritten fails its check.
    QlPen::QlPenData data = {-1, -1, 0, -1, -1};
    pen.GetPenData(data);
    EXPECT_EQ(data.m_nStyle, 1);
    EXPECT_EQ(data.m_nWidth, 2);
    EXPECT_EQ(data.m_nColor, 3u);
    EXPECT_EQ(data.m_nCap, 4);
    EXPECT_EQ(data.m_nJoin, 5);
    static_assert(sizeof(QlPen::QlPenData) == 20, "five 32-bit fields");

    // A local int stands for the native object. Both pens still hold its address when they are
    // destroyed, so the destructors must not free it.
    int native = 0;
    pen.SetNative(&native);
    const TestPen copy(pen);  // the native object as a plain pointer
    EXPECT_EQ(copy.GetNative(), &native);
    EXPECT_EQ(copy.GetJoin(), 5);
}

// The defaults are checked on a record built alone and on one read from a new brush, because both
// must start the same: solid white, 100 opacity and no image.
TEST(QlDrawingObjects, NewBrushAndItsRecord)
{
    const QlBrush::QlBrushData record;
    TestBrush brush;
    QlBrush::QlBrushData data;
    // A style of 7 makes sure that GetBrushData really overwrites the record; otherwise the loop
    // below would find 7 instead of 0.
    data.m_nStyle = 7;
    brush.GetBrushData(data);
    for (const QlBrush::QlBrushData& d : {record, data}) {
        EXPECT_EQ(d.m_nStyle, 0);
        EXPECT_EQ(d.m_nColor, QlRGB(255, 255, 255));
        EXPECT_EQ(d.m_nOpacity, 100);
        EXPECT_EQ(d.m_nGradientAngle, 0);
        EXPECT_EQ(d.m_szGradientOffset, QlSize(0, 0));
        EXPECT_EQ(d.m_pImage, nullptr);
    }
    EXPECT_EQ(brush.GetColor(), QlRGB(255, 255, 255));
    EXPECT_EQ(brush.GetOpacity(), 100);
    EXPECT_EQ(brush.GetGraphicsType(), kTestGraphicsType);

    TestImage image;
    brush.SetStyle(8);
    brush.SetColor(QlRGB(1, 2, 3));
    // The brush hands back this very pointer, both in its record and from GetImage, so the image
    // stays the caller's object and is not copied.
    brush.SetImage(&image);
    brush.SetOpacity(40);
    brush.SetGradientAngle(90);
    brush.SetGradientOffset(QlSize(3, -4));
    brush.GetBrushData(data);
    EXPECT_EQ(data.m_nStyle, 8);
    EXPECT_EQ(data.m_nColor, QlRGB(1, 2, 3));
    EXPECT_EQ(data.m_pImage, &image);
    EXPECT_EQ(data.m_nOpacity, 40);
    EXPECT_EQ(data.m_nGradientAngle, 90);
    EXPECT_EQ(brush.GetGradientOffset(), QlSize(3, -4));
    EXPECT_EQ(brush.GetImage(), &image);
}

TEST(QlDrawingObjects, NewFontAndItsRecord)
{
    TestFont font;
    QlFont::QlFontData data;
    // Any height but the default 40 would do here; it shows that GetFontData replaces what the
    // record held.
    data.m_nHeight = 1;
    font.GetFontData(data);
    EXPECT_EQ(data.m_nHeight, 40);
    EXPECT_EQ(font.GetHeight(), 40);
    EXPECT_EQ(font.GetWidth(), 0);
    EXPECT_EQ(font.GetWeight(), 0);
    EXPECT_EQ(font.GetAngle(), 0);
    EXPECT_EQ(font.GetCharset(), QlTextCodec::DefaultCharset);
    EXPECT_EQ(int(font.GetCharset()), 1);
    EXPECT_EQ(font.GetItalicAngle(), 0.0);
    EXPECT_TRUE(font.GetName().IsEmpty());
    for (unsigned char flag : {font.IsBold(), font.IsItalic(), font.IsUnderline(), font.IsStrikeOut(),
                               font.IsHalo(), font.IsShadow(), font.IsAntiAliasing()})
        EXPECT_EQ(flag, 0);
    EXPECT_EQ(font.GetGraphicsType(), kTestGraphicsType);
    // The counter goes up when a Create call reaches the test font, so construction and the
    // getters must leave it at 0.
    EXPECT_EQ(font.creates, 0);

    // Copies of the record and of the font keep their own name.
    font.SetName("Serif");
    font.GetFontData(data);
    QlFont::QlFontData copy(data);
    data.m_strName = "Sans";
    EXPECT_STREQ(copy.m_strName, "Serif");
    TestFont other(font);
    // Renaming the source after the copy was made shows that the two fonts do not share one
    // changeable name.
    font.SetName("Mono");
    EXPECT_STREQ(other.GetName(), "Serif");
}

// Neighbouring arguments have different values, and the flags alternate between 1 and 0, so two
// adjacent arguments stored in each other's place are caught.
TEST(QlDrawingObjects, FontCreateStoresInArgumentOrder)
{
    TestFont font;
    ASSERT_TRUE(font.Create("Song", 11, 12, 700, 450, 1, 0, 150, 1, 0, 1, 0, QlTextCodec::GB2312Charset));
    EXPECT_EQ(font.creates, 1);
    QlFont::QlFontData d;
    font.GetFontData(d);
    EXPECT_STREQ(d.m_strName, "Song");
    EXPECT_EQ(d.m_nHeight, 11);
    EXPECT_EQ(d.m_nWidth, 12);
    EXPECT_EQ(d.m_nWeight, 700);
    EXPECT_EQ(d.m_nAngle, 450);
    EXPECT_EQ(d.m_bBold, 1);
    EXPECT_EQ(d.m_bItalic, 0);
    // The long form takes the italic angle in tenths of a degree and stores it unchanged: 150 here
    // is the 15.0 degrees that GetItalicAngle gives for the second font below.
    EXPECT_EQ(d.m_nItalicAngle, 150);
    EXPECT_EQ(d.m_bUnderline, 1);
    EXPECT_EQ(d.m_bStrikeOut, 0);
    EXPECT_EQ(d.m_bHalo, 1);
    EXPECT_EQ(d.m_bShadow, 0);
    EXPECT_EQ(d.m_nCharset, int(QlTextCodec::GB2312Charset));

    // The record form copies the whole record.
    d.m_nHeight = 99;
    d.m_bShadow = 1;
    d.m_strName = "Hei";
    TestFont second;
    ASSERT_TRUE(second.Create(d));
    EXPECT_EQ(second.creates, 1);
    EXPECT_EQ(second.GetHeight(), 99);
    EXPECT_EQ(second.IsShadow(), 1);
    // Halo was not touched after the record was read from the first font, so its 1 shows that
    // unedited fields travel with the edited ones.
    EXPECT_EQ(second.IsHalo(), 1);
    EXPECT_STREQ(second.GetName(), "Hei");
    EXPECT_EQ(second.GetItalicAngle(), 15.0);
}

// Height, width, angle and charset come from the arguments, while the name, weight, flags and
// italic angle come from the style. The style gets other sizes and another angle on purpose, so
// that a value taken from the wrong side is noticed.
TEST(QlDrawingObjects, FontCreateFromATextStyle)
{
    QlTextStyle style;
    style.SetFaceName("Kai");
    style.SetItalic(1);
    style.SetItalicAngle(15);
    style.SetBold(1);
    style.SetStrikeOut(1);
    style.SetShadow(1);
    style.SetWeight(600);
    style.SetHeight(123.0);  // map units: the arguments give the sizes
    style.SetWidth(45.0);
    style.SetAngle(30);

    TestFont font;
    ASSERT_TRUE(font.Create(style, 20, 8, 300, QlTextCodec::UTF8Charset));
    EXPECT_EQ(font.creates, 1);
    QlFont::QlFontData d;
    font.GetFontData(d);
    // The style's angle is in degrees and the record's in tenths, so 15 becomes 150.
    EXPECT_EQ(d.m_nItalicAngle, 150);
    EXPECT_EQ(d.m_nHeight, 20);
    EXPECT_EQ(d.m_nWidth, 8);
    EXPECT_EQ(d.m_nAngle, 300);
    EXPECT_EQ(d.m_nCharset, int(QlTextCodec::UTF8Charset));
    // This compares with what the style reports and not with 600, since a style need not give back
    // exactly the weight it was set to.
    EXPECT_EQ(d.m_nWeight, style.GetWeight());
    EXPECT_EQ(d.m_bBold, 1);
    EXPECT_EQ(d.m_bItalic, 1);
    // Underline and halo were left unset in the style, so their zeros show that each flag is
    // carried over separately.
    EXPECT_EQ(d.m_bUnderline, 0);
    EXPECT_EQ(d.m_bStrikeOut, 1);
    EXPECT_EQ(d.m_bHalo, 0);
    EXPECT_EQ(d.m_bShadow, 1);
    EXPECT_STREQ(d.m_strName, "Kai");

    // A default style is a valid argument; a negative angle truncates toward zero.
    QlTextStyle slanted;
    slanted.SetItalicAngle(-12.3);
    TestFont other;
    ASSERT_TRUE(other.Create(slanted, 1, 2, 3, 1));
    EXPECT_EQ(other.GetItalicAngle(), -12.3);
    // Creating the same font again must replace the earlier -12.3 with the default style's 0.0,
    // and the counter then stands at 2.
    ASSERT_TRUE(other.Create(QlTextStyle(), 1, 2, 3, 1));
    EXPECT_EQ(other.GetItalicAngle(), 0.0);
    EXPECT_EQ(other.creates, 2);
}

// The angle is held as a whole number of tenths, cut toward zero: 12.37 is 123.7 tenths, kept as
// 123 and read as 12.3, while -0.05 is half a tenth and becomes 0. NaN gives 0, and values too
// large for 32 bits stop at the integer limits, because converting them directly would be
// undefined behaviour in C++.
TEST(QlDrawingObjects, FontItalicAngleKeepsTenthsTruncated)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double set, get;
    } cases[] = {
        {12.37, 12.3},  {-0.05, 0.0},     {-12.37, -12.3}, {0.09, 0.0}, {15, 15.0}, {359.99, 359.9},
        {nan, 0.0},     {inf, INT32_MAX / 10.0}, {-1e300, INT32_MIN / 10.0},
    };
    for (const auto& c : cases) {
        TestFont font;
        font.SetItalicAngle(c.set);
        // Exact comparison works because 123 / 10.0 rounds to the same double as the literal 12.3.
        EXPECT_EQ(font.GetItalicAngle(), c.get) << c.set;
    }
}

TEST(QlDrawingObjects, ImageBaseHasNoColours)
{
    TestImage image;
    EXPECT_EQ(image.GetColors(), nullptr);
    const unsigned int colours[] = {1, 2, 3};
    image.SetColors(3, colours);
    // A count of 5 with a null table must be accepted without reading any colours.
    image.SetColors(5, nullptr);
    EXPECT_EQ(image.GetColors(), nullptr);
    EXPECT_EQ(image.GetGraphicsType(), kTestGraphicsType);
    EXPECT_EQ(image.GetNative(), nullptr);
    image.SetTransparentColor(QlRGB(1, 2, 3));
    EXPECT_EQ(image.GetTransparentColor(), QlRGB(1, 2, 3));

    const QlImage::QlImageData data;
    EXPECT_EQ(data.m_nWidth, 0);
    EXPECT_EQ(data.m_nHeight, 0);
    EXPECT_EQ(data.m_nWidthBytes, 0);
    // One plane is the only non-zero number in an empty image record.
    EXPECT_EQ(data.m_btPlanes, 1);
    EXPECT_EQ(data.m_btBitsPixel, 0);
    EXPECT_TRUE(data.m_Palette.IsEmpty());
    EXPECT_EQ(data.m_pBits, nullptr);
}

TEST(QlDrawingObjects, RegionBase)
{
    TestRgn region;
    EXPECT_EQ(region.GetGraphicsType(), kTestGraphicsType);
    EXPECT_EQ(region.GetNative(), nullptr);
    // The rectangle buffer holds rectangles of four 32-bit integers.
    static_assert(sizeof(QlRect) == 16, "left, top, right, bottom");
}

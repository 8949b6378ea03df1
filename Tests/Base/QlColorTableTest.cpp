/*
 * Checks a colour table that maps a height z to a colour by interpolating between its entries from
 * floor to ceiling, with a separate ramp up to an optional water level. The tests go from plain
 * entry access through generated ramps and interpolation to shading by a surface normal and the
 * XML form. Expected colours are exact, so they pin down where a channel truncates, where it
 * rounds and where alpha survives.
 */
#include "Base/QlColorTable.h"
#include "Base/QlDefine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qel;

namespace {

const unsigned int kRed = QlRGB(255, 0, 0);
const unsigned int kBlack = QlRGB(0, 0, 0);
const unsigned int kWhite = QlRGB(255, 255, 255);

// Two entries over z 0 to 100. The alpha of 9 on the white one shows whether a result is the
// stored entry or a computed colour, which has alpha 0.
QlColorTable BlackWhite()
{
    QlColorTable t;
    t.AddColor(kBlack);
    t.AddColor(QlRGBA(255, 255, 255, 9));
    t.SetZFloor(0);
    t.SetZCeiling(100);
    return t;
}

}  // namespace

TEST(QlColorTable, Accessors)
{
    QlColorTable t;
    EXPECT_EQ(0, t.GetSize());
    // Add and AddColor return the new number of entries, not the index of the added one.
    EXPECT_EQ(1, t.Add(1, 2, 3));
    EXPECT_EQ(2, t.AddColor(QlRGBA(4, 5, 6, 7)));
    EXPECT_EQ(QlRGB(1, 2, 3), t.GetRGB(0));
    EXPECT_EQ(0u, t.GetRGB(2));
    EXPECT_EQ(0u, t.GetRGB(-1));
    EXPECT_EQ(5, t.GetGreen(1));
    EXPECT_EQ(0, t.GetBlue(9));
    t.SetRed(1, 40);
    EXPECT_EQ(QlRGB(40, 5, 6), t.GetRGB(1));  // rebuilt: alpha 0
    // Indexes 5 and 7 lie past the two entries, and these calls must not grow the table: SwapIndex
    // below brings entry 1 to the front, which needs a size of two.
    t.SetBlue(5, 1);
    t.SetColor(7, 1);
    t.SetColor(0, QlRGB(9, 9, 9));
    EXPECT_EQ(QlRGB(9, 9, 9), t.GetRGB(0));
    t.SwapIndex();
    EXPECT_EQ(QlRGB(40, 5, 6), t.GetRGB(0));
    t.SwapRedBlue();
    EXPECT_EQ(QlRGB(6, 5, 40), t.GetRGB(0));
    t.SetSize(4);
    EXPECT_EQ(0u, t.GetRGB(3));

    QlColorset out;
    EXPECT_TRUE(t.ToColorset(out));
    EXPECT_EQ(4, out.GetSize());
    // An empty colour set is refused, but the table is emptied all the same.
    EXPECT_FALSE(t.FromColorset(QlColorset()));
    EXPECT_EQ(0, t.GetSize());
    EXPECT_FALSE(t.ToColorset(out));
    EXPECT_EQ(0, t.Open("x"));
    EXPECT_EQ(0, t.Save("x"));
}

TEST(QlColorTable, ChannelRamps)
{
    QlColorTable t;
    t.SetSize(4);
    // The step is 256 / 4 = 64, so the last of four entries is 192 and full intensity is not
    // reached.
    EXPECT_EQ(4, t.CreateGrey());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QlRGB(i * 64, i * 64, i * 64), t.GetRGB(i));
    EXPECT_EQ(4, t.CreateGreen());
    EXPECT_EQ(QlRGB(0, 128, 0), t.GetRGB(2));
    EXPECT_EQ(4, t.CreateRed());
    EXPECT_EQ(QlRGB(192, 0, 0), t.GetRGB(3));
    EXPECT_EQ(4, t.CreateBlue());
    EXPECT_EQ(QlRGB(0, 0, 64), t.GetRGB(1));
    QlColorTable empty;
    EXPECT_EQ(0, empty.CreateGrey());

    EXPECT_EQ(5, t.CreateGradient(5, kBlack, kWhite));
    // 255 * 3 / 4 = 191.25, rounded to 191.
    EXPECT_EQ(QlRGB(191, 191, 191), t.GetRGB(3));
    EXPECT_EQ(3, t.CreateStockGradient(3, static_cast<tagVN_ENUM_STOCK_GRADIENT_SET_STYLE>(0), true));
    EXPECT_EQ(kWhite, t.GetRGB(0));
}

TEST(QlColorTable, Interpolation)
{
    QlColorTable empty;
    // A table without entries answers with red instead of failing.
    EXPECT_EQ(kRed, empty.InterColor(5));
    QlColorTable one;
    one.AddColor(QlRGBA(1, 2, 3, 200));
    // With a single entry z does not matter, and GetColor drops the stored alpha of 200.
    for (double z : {-1e9, 0.0, 1e9})
        EXPECT_EQ(QlRGB(1, 2, 3), one.GetColor(z));

    QlColorTable t = BlackWhite();
    // Interpolated channels truncate: z 50 gives 127.5 and so 127, z 99.9 gives 254.745 and so
    // 254. At the ceiling the last entry comes back as stored, alpha included. A z below the
    // floor, or one that is not a number, gives the first entry.
    const struct { double z; unsigned int colour; } cases[] = {
        {50, QlRGB(127, 127, 127)}, {-1, kBlack}, {100, QlRGBA(255, 255, 255, 9)},
        {0, kBlack}, {99.9, QlRGB(254, 254, 254)},
        {std::numeric_limits<double>::quiet_NaN(), kBlack}};
    for (const auto& c : cases)
        EXPECT_EQ(c.colour, t.InterColor(c.z)) << c.z;
    double r, g, b;
    EXPECT_TRUE(t.GetColor(50, r, g, b));
    // This form returns the channels as fractions of 255, taken after truncation: 127 / 255, not
    // 0.5.
    EXPECT_DOUBLE_EQ(127 / 255.0, g);

    // With a water level and too few water colours, z up to it is red.
    t.SetWaterLevel(10);
    EXPECT_DOUBLE_EQ(10, t.GetWaterLevel());
    for (double z : {0.0, 5.0, 10.0})
        EXPECT_EQ(kRed, t.InterColor(z)) << z;
    // Above the water level the table spreads over the rest of the range, 10 to 100, so 55 is its
    // middle.
    EXPECT_EQ(QlRGB(127, 127, 127), t.InterColor(55));
}

TEST(QlColorTable, DefaultTable)
{
    QlColorTable t;
    EXPECT_EQ(32, t.CreateDefault());
    EXPECT_EQ(32, t.GetSize());
    EXPECT_EQ(QlRGB(170, 240, 233), t.GetRGB(0));
    EXPECT_EQ(QlRGB(166, 153, 146), t.GetRGB(31));
    t.SetZFloor(0);
    t.SetZCeiling(1000);
    // With the floor at 0 and the level at 31, one unit of z is one step through the 32 water
    // colours, so z 15 and 16 are the two equal blues where the ramps meet.
    t.SetWaterLevel(31);
    // The water ramp: deep blue to blue (16), blue to light blue (16).
    EXPECT_EQ(QlRGB(0, 0, 128), t.InterColor(0));
    EXPECT_EQ(QlRGB(0, 0, 255), t.InterColor(15));
    EXPECT_EQ(QlRGB(0, 0, 255), t.InterColor(16));
    EXPECT_EQ(QlRGB(48, 128, 255), t.InterColor(31));
    // Just above it the land ramp starts; a falling channel truncates down.
    EXPECT_EQ(QlRGB(170, 240, 232), t.InterColor(31.0001));
}

TEST(QlColorTable, LightRatioAndShading)
{
    QlColorTable t;
    float up[3] = {0, 0, 1}, down[3] = {0, 0, -1}, side[3] = {1, 0, 0};
    // Without a light direction colours stay unshaded.
    EXPECT_FLOAT_EQ(1.0f, t.GetLightRatio(up));
    t.SetLightZ(1);
    EXPECT_FLOAT_EQ(1.0f, t.GetLightRatio(up));
    EXPECT_FLOAT_EQ(0.0f, t.GetLightRatio(down));
    // The ratio falls from 1 facing the light to 0 facing away, with 0.5 at a right angle, as (1 +
    // cosine) / 2 gives. A null normal counts as fully lit.
    EXPECT_FLOAT_EQ(0.5f, t.GetLightRatio(side));
    EXPECT_FLOAT_EQ(1.0f, t.GetLightRatio(nullptr));

    t.AddColor(QlRGB(100, 201, 255));
    // Half of 100, 201 and 255 is 50, 100.5 and 127.5, which gives 50, 101 and 128.
    EXPECT_EQ(QlRGB(50, 101, 128), t.GetLightenColor(0, side));  // halves round away
    EXPECT_EQ(QlRGB(100, 201, 255), t.GetLightenColor(0, up));
    EXPECT_EQ(0, t.GetLightenColor(0, down));
}

namespace {

// The reader depends on the ceiling standing before the floor, as it does here; the last case of
// the test shows the other order.
const char kXml[] =
    "<vqm:ColorTable>\r\n"
    "<vqm:MaxZValue>100.5000000000</vqm:MaxZValue>\r\n"
    "<vqm:MinZValue>-2.0000000000</vqm:MinZValue>\r\n"
    "<vqm:Color>RGB(0,0,0)</vqm:Color>\r\n"
    "<vqm:Color>RGB(255,255,255)</vqm:Color>\r\n"
    "</vqm:ColorTable>\r\n";

}  // namespace

TEST(QlColorTable, XmlForm)
{
    QlColorTable t = BlackWhite();
    t.SetZCeiling(100.5);
    t.SetZFloor(-2);
    EXPECT_STREQ(kXml, t.ToXML(0, "").Cstr());
    // 0 and versions up to 20070521 give the text; from the next number on the result is empty,
    // and FromXML refuses that version too.
    EXPECT_STREQ(kXml, t.ToXML(20070521, "").Cstr());
    EXPECT_TRUE(t.ToXML(20070522, "").IsEmpty());
    EXPECT_EQ(0, t.ToXML(0, "Table").Find("<Table>\r\n<vqm:MaxZValue>"));

    QlColorTable back;
    back.AddColor(QlRGB(1, 1, 1));
    // Loading replaces what the table held: the grey entry added above is gone, and two colours
    // remain.
    EXPECT_TRUE(back.FromXML(kXml, 0));
    EXPECT_DOUBLE_EQ(100.5, back.GetZCeiling());
    EXPECT_DOUBLE_EQ(-2, back.GetZFloor());
    ASSERT_EQ(2, back.GetSize());
    EXPECT_EQ(kWhite, back.GetRGB(1));

    QlColorTable none;
    EXPECT_FALSE(none.FromXML(kXml, 20070522));
    EXPECT_FALSE(none.FromXML("", 0));
    // The root element must have the default name; a table written under the name "Table" is not
    // read back.
    EXPECT_FALSE(none.FromXML(t.ToXML(0, "Table"), 0));
    EXPECT_EQ(0, none.GetSize());

    // The floor is sought after the ceiling's child.
    QlColorTable swapped;
    EXPECT_TRUE(swapped.FromXML("<vqm:ColorTable><vqm:MinZValue>5</vqm:MinZValue>"
                                "<vqm:MaxZValue>9</vqm:MaxZValue><vqm:Color>7</vqm:Color>"
                                "</vqm:ColorTable>",
                                0));
    EXPECT_DOUBLE_EQ(9, swapped.GetZCeiling());
    // The floor element stands before the ceiling and is passed over, so the floor keeps its 0 and
    // the load still succeeds.
    EXPECT_DOUBLE_EQ(0, swapped.GetZFloor());
    ASSERT_EQ(1, swapped.GetSize());
    // A colour may also be a plain number, taken as the colour value itself.
    EXPECT_EQ(7u, swapped.GetRGB(0));
}

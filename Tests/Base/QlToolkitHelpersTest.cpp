/*
 * Checks small toolkit helpers against fixed tables and hand-worked values: pixel depths, rotated
 * sizes, colour changes, string splitting and XML text. The tests do not depend on one another;
 * the one that changes the code page puts it back.
 */
#include "Base/QlDefine.h"
#include "Base/QlToolkit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qel;

TEST(QlToolkitHelpersTest, BitCounts)
{
    const std::pair<int, int> cases[] = {{1, 1},    {4, 4},     {8, 8},     {16, 16},   {24, 24}, {32, 32},
                                         {48, 48},  {64, 64},   {320, 32},  {3200, 32}, {6400, 64}, {2, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(QlToolkit::GetBitCount(static_cast<PixelFormat>(c.first)), c.second) << c.first;
}

TEST(QlToolkitHelpersTest, RotateResize)
{
    const double c = std::cos(0.5), s = std::sin(0.5);
    EXPECT_DOUBLE_EQ(QlToolkit::XRotateResize(2, c, s, 3, 4), std::hypot(2 * c * 3, 2 * s * 4));
    EXPECT_DOUBLE_EQ(QlToolkit::YRotateResize(2, c, s, 3, 4), std::hypot(2 * s * 3, 2 * c * 4));
    // With no rotation the height drops out: 5 * 2 is 10.
    EXPECT_DOUBLE_EQ(QlToolkit::XRotateResize(5, 1, 0, 2, 9), 10);
}

TEST(QlToolkitHelpersTest, BrightnessAndContrast)
{
    const unsigned white = QlRGBA(255, 255, 255, 200), black = QlRGB(0, 0, 0);
    EXPECT_EQ(QlToolkit::Brightness(white, 10), QlRGB(255, 255, 255));  // alpha cleared
    EXPECT_EQ(QlToolkit::Brightness(black, -10), black);
    EXPECT_EQ(QlToolkit::Brightness(QlRGB(10, 100, 250), 5), QlRGB(15, 105, 255));
    EXPECT_EQ(QlToolkit::Brightness(QlRGB(10, 1, 2), -9), QlRGB(1, 0, 0));
    // 127 is the fixed point: contrast scales the distance from it, which is 0 here at whatever
    // percentage.
    for (int percent : {-100, -37, 0, 50, 100, 250})
        EXPECT_EQ(QlToolkit::Contrast(QlRGB(127, 127, 127), percent), QlRGB(127, 127, 127));
    // At 100 percent the distance doubles: 128 is 1 away and becomes 129, while 255 and 0 run past
    // the ends and are clamped.
    EXPECT_EQ(QlToolkit::Contrast(QlRGB(255, 0, 128), 100), QlRGB(255, 0, 129));
    // (137 - 127) * 15 / 100 = 1.5 rounds to 2; (117 - 127) * 15 / 100 = -1.5 to -2.
    EXPECT_EQ(QlToolkit::Contrast(QlRGBA(137, 117, 127, 9), 15), QlRGB(139, 115, 127));
}

TEST(QlToolkitHelpersTest, SlipString)
{
    QlString text = "  a,b;c  ";
    QlArray<QlString> parts;
    ASSERT_TRUE(QlToolkit::SlipString(text, parts, ";", ","));
    ASSERT_EQ(parts.GetSize(), 3);
    EXPECT_EQ(parts[0], "a");
    EXPECT_EQ(parts[1], "b");
    EXPECT_EQ(parts[2], "c");
    // The text passed in is itself trimmed, not just the parts.
    EXPECT_EQ(text, "a,b;c");

    QlString empty;
    EXPECT_FALSE(QlToolkit::SlipString(empty, parts, ";", ","));
    EXPECT_EQ(parts.GetSize(), 3);  // untouched

    QlString runs = "\tx,,y;;;z,\r\n";
    ASSERT_TRUE(QlToolkit::SlipString(runs, parts, ";", ","));
    // Runs of separators and the trailing one give no empty parts, and the earlier three parts are
    // replaced, not added to.
    ASSERT_EQ(parts.GetSize(), 3);
    EXPECT_EQ(parts[2], "z");
}

TEST(QlToolkitHelpersTest, XmlHeaderAndAdjust)
{
    const int previous = QlToolkit::GetAnsiCodePage();
    QlToolkit::SetAnsiCodePage(936);
    EXPECT_EQ(QlToolkit::GetXmlFileHeader(), "<?xml version=\"1.0\" encoding=\"GB18030\"?>");
    QlToolkit::SetAnsiCodePage(previous);
    EXPECT_EQ(QlToolkit::AdjustXmlString("a<b", 3), "a<b");
}

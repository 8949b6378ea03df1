/*
 * Checks image format arithmetic and packed colour conversions against tables of expected numbers.
 * The first two tests cover bits per pixel, palette sizes, row lengths under three alignments and
 * the way back from a bit count to a format. The last one runs colours through function pointers
 * of one common signature, with three components packed into an int.
 */
#include "Base/QlDefine.h"
#include "Base/QlImgToolkit.h"

#include <gtest/gtest.h>

using namespace Qel;

namespace {

// Lets the tables pass plain numbers, including values such as 0 and 2 that come out as one bit
// per pixel without a palette.
PixelFormat F(int f) { return static_cast<PixelFormat>(f); }

}  // namespace

TEST(QlImgToolkit, FormatSizes)
{
    // The row columns are bytes rounded up to 4, 1 and 2. At 4 bits, 10 pixels take 40 bits or 5
    // bytes, which gives 8, 5 and 6.
    const struct { int format, bits, palette, row4, row1, row2; } cases[] = {
        // rows for a width of 10 pixels
        {1, 1, 2, 4, 2, 2},      {4, 4, 16, 8, 5, 6},       {8, 8, 256, 12, 10, 10},
        {16, 16, 0, 20, 20, 20}, {24, 24, 0, 32, 30, 30},   {32, 32, 0, 40, 40, 40},
        {48, 48, 0, 60, 60, 60}, {64, 64, 0, 80, 80, 80},   {320, 32, 0, 40, 40, 40},
        {3200, 32, 0, 40, 40, 40}, {6400, 64, 0, 80, 80, 80}, {2, 1, 0, 4, 2, 2},
        {0, 1, 0, 4, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bits, QlImgToolkit::BitCount(F(c.format))) << c.format;
        EXPECT_EQ(c.palette, QlImgToolkit::PaletteSize(F(c.format))) << c.format;
        EXPECT_EQ(c.row4, QlImgToolkit::AlignWidth(F(c.format), 10)) << c.format;
        EXPECT_EQ(c.row1, QlImgToolkit::AlignWidthByte(F(c.format), 10)) << c.format;
        EXPECT_EQ(c.row2, QlImgToolkit::AlignWidthWord(F(c.format), 10)) << c.format;
    }
    EXPECT_EQ(4, QlImgToolkit::AlignWidth(IPF_MONO, 1));
    EXPECT_EQ(12, QlImgToolkit::AlignWidth(IPF_RGB, 3));
    EXPECT_EQ(16, QlImgToolkit::AlignWidth(IPF_RGB, 5));
    EXPECT_EQ(2, QlImgToolkit::AlignWidthByte(IPF_MONO, 9));
    EXPECT_EQ(4, QlImgToolkit::AlignWidthWord(IPF_BYTE, 3));
    EXPECT_EQ(0, QlImgToolkit::AlignWidth(IPF_RGB, 0));
    // A row length too large for an int is held at INT32_MAX and does not wrap round.
    EXPECT_EQ(INT32_MAX, QlImgToolkit::AlignWidth(IPF_DOUBLE, INT32_MAX));
}

TEST(QlImgToolkit, BitsToFormat)
{
    // The mapping is not the identity: 64 bits give 6400, while 64 is the answer for bit counts
    // without a format, such as 0, 2 or 320.
    const struct { int bits, format; } cases[] = {
        {1, 1}, {4, 4}, {8, 8}, {16, 16}, {24, 24}, {32, 32}, {48, 48},
        {64, 6400}, {2, 64}, {0, 64}, {320, 64}, {65535, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(c.format, QlImgToolkit::Bit2Format(static_cast<unsigned short>(c.bits))) << c.bits;
}

TEST(QlImgToolkit, ColourModels)
{
    using F2 = int (*)(int);
    // The CMY rows negate each component modulo 256, so 10 becomes 246 and 0 stays 0; the fourth
    // component, 77, is dropped. Results outside 0 to 255 wrap and are not clamped: in the second
    // YIQ2RGB row, 254 and 245 are -2 and -11 cut to eight bits.
    const struct { F2 f; unsigned int in, out; const char* what; } cases[] = {
        {QlImgToolkit::CMY2RGB, QlRGB(0, 1, 255), QlRGB(0, 255, 1), "CMY2RGB"},
        {QlImgToolkit::RGB2CMY, QlRGBA(10, 128, 200, 77), QlRGB(246, 128, 56), "RGB2CMY"},
        {QlImgToolkit::RGB2YCC, QlRGB(0, 0, 0), QlRGB(0, 128, 128), "RGB2YCC"},
        {QlImgToolkit::RGB2YCC, QlRGB(255, 255, 255), QlRGB(255, 128, 128), "RGB2YCC"},
        {QlImgToolkit::YCC2RGB, QlRGB(100, 128, 128), QlRGB(100, 100, 100), "YCC2RGB"},
        {QlImgToolkit::RGB2YIQ, QlRGB(0, 255, 0), QlRGB(149, 187, 123), "RGB2YIQ"},
        {QlImgToolkit::YIQ2RGB, QlRGB(100, 0, 0), QlRGB(100, 100, 100), "YIQ2RGB"},
        {QlImgToolkit::YIQ2RGB, QlRGB(0, 10, 0), QlRGB(9, 254, 245), "YIQ2RGB"},
        {QlImgToolkit::RGB2YUV, QlRGB(255, 0, 0), QlRGB(76, 219, 156), "RGB2YUV"},
        {QlImgToolkit::YUV2RGB, QlRGB(50, 10, 20), QlRGB(72, 34, 70), "YUV2RGB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, static_cast<unsigned>(c.f(static_cast<int>(c.in)))) << c.what;
    const int c = static_cast<int>(QlRGB(12, 34, 56));
    // Negating twice modulo 256 gives the start value back, so this round trip is exact.
    EXPECT_EQ(c, QlImgToolkit::CMY2RGB(QlImgToolkit::RGB2CMY(c)));
}

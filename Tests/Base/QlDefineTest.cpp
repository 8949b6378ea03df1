/*
 * Checks the allocation helpers, the tolerance comparison, colour packing, and the rounding,
 * character and angle helpers at the values where their answers change. The cases share no
 * fixture, but the memory case carries one pointer from step to step, so the order of its calls
 * matters. Tables of inputs and expected results drive the comparison and degree checks.
 */
#include "Base/QlDefine.h"
#include "Base/QlToolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Qel;

TEST(QlDefine, MemoryBlocks)
{
    // Not a real block: the non-null value only makes it visible that a zero-size request sets the
    // pointer to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(1, qlmalloc(&p, 0));
    EXPECT_EQ(nullptr, p);
    const char src[] = "abcdefgh";
    EXPECT_EQ(1, qlmemdup(&p, src, 0));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(1, qlmemdup(&p, nullptr, 8));
    EXPECT_EQ(nullptr, p);

    EXPECT_EQ(1, qlresize(&p, 0));  // null block: nothing to do
    EXPECT_EQ(nullptr, p);

    ASSERT_EQ(1, qlcalloc(&p, 16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, static_cast<unsigned char*>(p)[i]);
    ASSERT_EQ(1, qlresize(&p, 4096));
    // Resizing a live block to 0 counts as success and leaves p null, ready for the next call.
    EXPECT_EQ(1, qlresize(&p, 0));
    EXPECT_EQ(nullptr, p);

    ASSERT_EQ(1, qlmemdup(&p, src, 8));
    EXPECT_EQ(0, std::memcmp(p, src, 8));
    qlfree(&p);
    EXPECT_EQ(nullptr, p);
    qlfree(&p);  // a null block is left alone
}

TEST(QlDefine, Equal)
{
    // The limit scales with large operands: 1e6 and 1e6 + 1e-5 differ by 1e-11 of their size and
    // are equal, while 1.0 and 1.0000000002 are not.
    struct Case {
        double a, b;
        bool equal;
    } cases[] = {
        {0.0, 1e-10, false},          {0.0, 9.9e-11, true},     {9.9e-11, 0.0, true},
        {1e6, 1e6 + 1e-5, true},      {1.0, 1.0000000002, false}, {1.0, 1.00000000009, true},
        {-1.0, -1.00000000009, true}, {std::nan(""), std::nan(""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.equal, qlequal(c.a, c.b)) << c.a << " vs " << c.b;

    // The difference must be smaller than an explicit tolerance, so 0.0 rejects even identical
    // values and 0.5 rejects a difference of exactly 0.5.
    EXPECT_FALSE(qlequal(1.0, 1.0, 0.0));
    EXPECT_FALSE(qlequal(1.0, 1.5, 0.5));
    EXPECT_TRUE(qlequal(1.0, 1.4, 0.5));
}

TEST(QlDefine, HostAndColours)
{
    EXPECT_FALSE(qlisbigendian());
    EXPECT_EQ(g_bBigEndian, qlisbigendian());
    EXPECT_EQ(std::numeric_limits<double>::infinity(), qlinfinitebig());

    // Red sits in the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x00030201, with alpha 0.
    EXPECT_EQ(0x00030201u, QlRGB(1, 2, 3));
    EXPECT_EQ(4, QlALPHAVAL(QlRGBA(1, 2, 3, 4)));
    EXPECT_EQ(2, QlGREENVAL(QlRGB(1, 2, 3)));
    EXPECT_EQ(QlRGB(10, 20, 30), QlWinColortoCurrentColor(QlRGBA(10, 20, 30, 255)));
    EXPECT_EQ(QlRGB(10, 20, 30), QlCurrentColortoWinColor(QlRGBA(10, 20, 30, 7)));
    EXPECT_TRUE(QlISSAMERGB(QlRGBA(1, 2, 3, 0), QlRGBA(1, 2, 3, 200)));
    EXPECT_FALSE(QlISSAMERGB(QlRGB(1, 2, 3), QlRGB(1, 2, 4)));
}

TEST(QlToolkit, NumbersAndCharacters)
{
    EXPECT_EQ(3, QlToolkit::RoundLong(2.5));
    EXPECT_EQ(-3, QlToolkit::RoundLong(-2.5));
    EXPECT_EQ(0, QlToolkit::RoundLong(0.0));
    EXPECT_EQ(2, QlToolkit::RoundLong(2.49));

    EXPECT_TRUE(QlToolkit::InRange(0, 0, 1));
    EXPECT_FALSE(QlToolkit::InRange(1, 0, 1));

    EXPECT_TRUE(QlToolkit::IsAscii(254));
    EXPECT_FALSE(QlToolkit::IsAscii(255));
    EXPECT_TRUE(QlToolkit::IsLeadByte(static_cast<char>(128)));
    EXPECT_FALSE(QlToolkit::IsLeadByte('a'));
    for (char c : {'\t', '\n', '\r', ' '})
        EXPECT_TRUE(QlToolkit::IsSpaceChar(c));
    EXPECT_FALSE(QlToolkit::IsSpaceChar('\v'));
    EXPECT_FALSE(QlToolkit::IsSpaceChar('\f'));
    EXPECT_TRUE(QlToolkit::IsHexDigit('f'));
    EXPECT_FALSE(QlToolkit::IsHexDigit('g'));
}

TEST(QlToolkit, Angles)
{
    struct Case {
        // Results lie from 0 up to but not including 360: 725 loses two turns and gives 5.
        double in, out;
    } degrees[] = {{360, 0}, {-30, 330}, {725, 5}, {0, 0}, {359.5, 359.5}, {-720, 0}};
    for (const Case& c : degrees) {
        double v = c.in;
        QlToolkit::AdjustAngle(v);
        EXPECT_DOUBLE_EQ(c.out, v) << c.in;
    }
    double r = -M_PI;
    QlToolkit::AdjustRadian(r);
    EXPECT_DOUBLE_EQ(M_PI, r);

    // 1e300 - 360 rounds back to 1e300, so repeated subtraction would make no progress.
    double huge = 1e300;  // must not loop for ever
    QlToolkit::AdjustAngle(huge);
    EXPECT_GE(huge, 0.0);
    EXPECT_LT(huge, 360.0);
}

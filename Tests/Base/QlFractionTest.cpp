/*
 * Converts doubles to fractions with a bounded denominator and compares them with a table, then
 * checks the accessors and an out-of-range input. The flag read by GetNegative is 1 for zero and
 * positive values and 0 for negative ones, so the table calls its column positive.
 */
#include "Base/QlFraction.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(QlFraction, Approximations)
{
    // Where the bound is too small for a close fraction, the expected result is the truncated
    // product over the bound: 0.123457 with 1000 gives 123/1000, and 1/7 with 5 gives 0/5.
    struct Case {
        double value;
        int maxDenominator;
        int numerator, denominator;
        unsigned char positive;
    } cases[] = {
        {0.5, 100, 1, 2, 1},          {2.75, 100, 11, 4, 1},   {-2.75, 100, 11, 4, 0},
        {0.1, 100, 1, 10, 1},         {1.0 / 3, 100, 1, 3, 1}, {1.0 / 7, 100, 1, 7, 1},
        {0.35, 100, 7, 20, 1},        {0.123457, 1000000, 13889, 112500, 1},
        {1.0 / 7, 5, 0, 5, 1},        {0.123457, 1000, 123, 1000, 1},
        {0.9999999, 100, 1, 1, 1},    {0.0, 100, 0, 1, 1},     {3.0, 100, 3, 1, 1},
    };
    for (const Case& c : cases) {
        // The constructor writes the remaining fractional part back into its argument, so it needs
        // a variable that may change.
        double v = c.value;
        QlFraction f(v, c.maxDenominator);
        EXPECT_EQ(c.numerator, f.GetNumerator()) << c.value;
        EXPECT_EQ(c.denominator, f.GetDenominator()) << c.value;
        EXPECT_EQ(c.positive, f.GetNegative()) << c.value;
    }
}

TEST(QlFraction, LeavesTheFractionalPartAndAccessors)
{
    double v = -2.75;
    QlFraction f(v, 10);
    EXPECT_DOUBLE_EQ(0.75, v);

    QlFraction plain;
    EXPECT_EQ(0, plain.GetNumerator());
    EXPECT_EQ(1, plain.GetDenominator());
    EXPECT_EQ(1, plain.GetNegative());
    int n = 5, d = 8;
    unsigned char sign = 0;
    plain.SetNumerator(n);
    plain.SetDenominator(d);
    plain.SetNegative(sign);
    QlFraction copy(plain);
    EXPECT_EQ(5, copy.GetNumerator());
    EXPECT_EQ(8, copy.GetDenominator());
    EXPECT_EQ(0, copy.GetNegative());

    double huge = 1e300;  // no 32-bit fraction stands for it
    QlFraction none(huge, 100);
    EXPECT_EQ(0, none.GetNumerator());
    EXPECT_EQ(1, none.GetDenominator());
}

/*
 * Checks a growable array of bits: how sizes round up to capacity, how bad indexes are treated,
 * and how inserting and resizing move bits. Most expectations compare the whole content as a
 * string of 0 and 1, index 0 first.
 */
#include "Base/QlBitArray.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Qel;

namespace {

std::string Bits(const QlBitArray& a)
{
    std::string s;
    for (int i = 0; i < a.GetSize(); ++i)
        s += a[i] ? '1' : '0';
    return s;
}

}  // namespace

TEST(QlBitArray, SizeCapacityAndBounds)
{
    QlBitArray a(40, true);
    EXPECT_EQ(40, a.GetSize());
    // Capacity grows in units of 32 bits: 40 bits need two units, 64.
    EXPECT_EQ(64, a.GetCapacity());
    EXPECT_TRUE(a.GetAt(39));
    EXPECT_THROW(a.GetAt(40), std::out_of_range);
    EXPECT_THROW(a.SetAt(-1, true), std::out_of_range);
    a.SetAt(3, false);
    EXPECT_FALSE(a[3]);

    QlBitArray b;
    b.SetCapacity(1);
    EXPECT_EQ(32, b.GetCapacity());
    EXPECT_EQ(0, b.GetSize());
    a.RemoveAll();
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(0, a.GetCapacity());
}

TEST(QlBitArray, Editing)
{
    QlBitArray a(2, false);
    // InsertAt clamps its index, unlike GetAt and SetAt, which throw: -3 inserts at the front, 99
    // at the end.
    a.InsertAt(-3, true);
    EXPECT_EQ("100", Bits(a));
    a.InsertAt(99, true);
    EXPECT_EQ("1001", Bits(a));

    QlBitArray empty;
    EXPECT_EQ(0, empty.Add(true));
    QlBitArray five(5, false), three(3, true);
    EXPECT_EQ(5, five.Append(three));
    EXPECT_EQ("00000111", Bits(five));
    // The source must be read as it was before the insertion: 0, then the eight old bits, then the
    // remaining seven.
    five.InsertAt(1, five);  // itself
    EXPECT_EQ("0000001110000111", Bits(five));

    QlBitArray one(1, false);
    one.SetSize(3, true);
    EXPECT_EQ("011", Bits(one));
    one.SetSize(1, false);
    EXPECT_EQ("0", Bits(one));
    one.SetSize(40, false);  // bits dropped by the shrink come back cleared
    EXPECT_EQ(std::string(40, '0'), Bits(one));

    QlBitArray copy(three);
    copy = copy;
    EXPECT_EQ("111", Bits(copy));
}

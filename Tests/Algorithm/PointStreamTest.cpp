/*
 * Checks the bytes that points take in a stream and that they load back unchanged. Both tests
 * store one point into a zeroed stack buffer, compare the raw bytes, then load that buffer through
 * a second stream.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlPoint2D.h"
#include "Base/QlMemoryStream.h"

using namespace Qel;

TEST(PointStreamTest, IntegerPointIsTwoLittleEndianInts)
{
    unsigned char buffer[8] = {};
    QlMemoryStream out;
    ASSERT_TRUE(out.Open(QlStreamStore, sizeof buffer, buffer));
    out << QlPoint(1, -2);
    EXPECT_EQ(out.GetStatus(), 0);
    // -2 is 0xFFFFFFFE in two's complement, so 0xFE, its low byte, comes first.
    const unsigned char want[8] = {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(buffer, want, 8), 0);
    out.Close();

    QlMemoryStream in;
    ASSERT_TRUE(in.Open(QlStreamLoad, sizeof buffer, buffer));
    QlPoint p;
    in >> p;
    EXPECT_EQ(p, QlPoint(1, -2));
    EXPECT_EQ(in.GetStatus(), 0);
    // Past the end: the status reports it.
    in >> p;
    EXPECT_NE(in.GetStatus(), 0);
}

TEST(PointStreamTest, Point2DIsTwoLittleEndianDoubles)
{
    unsigned char buffer[16] = {};
    QlMemoryStream out;
    ASSERT_TRUE(out.Open(QlStreamStore, sizeof buffer, buffer));
    out << QlPoint2D(1.0, -2.5);
    EXPECT_EQ(out.GetStatus(), 0);
    // 1.0 = 0x3FF0000000000000, -2.5 = 0xC004000000000000, low byte first.
    const unsigned char want[16] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0x04, 0xC0};
    EXPECT_EQ(std::memcmp(buffer, want, 16), 0);
    out.Close();

    QlMemoryStream in;
    ASSERT_TRUE(in.Open(QlStreamLoad, sizeof buffer, buffer));
    QlPoint2D p;
    in >> p;
    // Compared field by field, because == on QlPoint2D also accepts values less than 1e-10 apart.
    EXPECT_EQ(p.x, 1.0);
    EXPECT_EQ(p.y, -2.5);
}

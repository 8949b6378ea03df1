// The coordinate codecs: byte fixtures of each block form, round trips for
// every codec, wrapping, degenerate rectangles, refused arguments and
// truncated input, the three-byte word and the bit count.
#include "Base/QlFileStream.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlDataCodec.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

// The protected members, reached through a derived name.
struct CodecProbe : QlDataCodec {
    using QlDataCodec::GetStoreBitCount;
    using QlDataCodec::Load3Byte;
    using QlDataCodec::Save3Byte;
};

const QlDataCodec::CodecType Codecs[] = {QlDataCodec::encByte, QlDataCodec::encWord, QlDataCodec::encTByte,
                                         QlDataCodec::encDWord};
const double StepCounts[] = {0, 255.0, 65535.0, 16777215.0, 4294967295.0};

Bytes Of(const QlArray<unsigned char>& a)
{
    return Bytes(a.begin(), a.end());
}

Bytes DoubleBytes(double v)
{
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);  // the tests run on a little-endian host
    return b;
}

Bytes Header(double x0, double y0, double step)
{
    Bytes h = DoubleBytes(x0);
    for (double v : {y0, step}) {
        const Bytes d = DoubleBytes(v);
        h.insert(h.end(), d.begin(), d.end());
    }
    return h;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<QlPoint2D> RandomPoints(int n, const QlRect2D& r, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(r.left, r.right), uy(r.bottom, r.top);
    std::vector<QlPoint2D> points(n);
    for (QlPoint2D& p : points)
        p = QlPoint2D(ux(rng), uy(rng));
    return points;
}

// Restored at or below the input by less than one step on each axis.
void ExpectWithinStep(const std::vector<QlPoint2D>& in, const QlPoint2D* out, double stepX, double stepY,
                      const std::string& what)
{
    for (size_t i = 0; i < in.size(); ++i) {
        const double dx = in[i].x - out[i].x, dy = in[i].y - out[i].y;
        ASSERT_TRUE(dx >= -1e-9 * (1 + std::fabs(in[i].x)) && dx < stepX + 1e-9 &&
                    dy >= -1e-9 * (1 + std::fabs(in[i].y)) && dy < stepY + 1e-9)
            << what << " point " << i << ": " << dx << ", " << dy;
    }
}

class QlDataCodecTest : public GeometryTest::LoggedTest {};

}  // namespace

TEST_F(QlDataCodecTest, SelfDescribingBlockOfTheSampleRectangle)
{
    // Bounds (left 0, top 10, right 20, bottom 0), codec 2: step 20 / 65535.
    const QlRect2D bounds(0, 10, 20, 0);
    const QlPoint2D p(10, 5);
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::Encode(&p, 1, bytes, QlDataCodec::encWord, bounds));
    EXPECT_EQ(Of(bytes), Cat(Header(0, 0, 20 / 65535.0), {0xFF, 0x7F, 0xFF, 0x3F}));  // (32767, 16383)

    QlPoint2D back;
    ASSERT_TRUE(QlDataCodec::Decode(&back, bytes.GetData(), bytes.GetSize(), QlDataCodec::encWord));
    ExpectWithinStep({p}, &back, 20 / 65535.0, 20 / 65535.0, "sample");
    EXPECT_LT(back.x, 10.0);

    // The rectangle form writes the pairs alone.
    ASSERT_TRUE(QlDataCodec::EncodeKDB(&p, 1, bytes, QlDataCodec::encWord, bounds));
    EXPECT_EQ(Of(bytes), Bytes({0xFF, 0x7F, 0xFF, 0x3F}));
    ASSERT_TRUE(QlDataCodec::EncodeKDB(&p, 1, bytes, QlDataCodec::encDWord, bounds));
    EXPECT_EQ(Of(bytes), Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x3F}));  // 2^31 - 1, 2^30 - 1

    // No points: the 24-byte header alone, which decodes to nothing.
    ASSERT_TRUE(QlDataCodec::Encode(nullptr, 0, bytes, QlDataCodec::encTByte, bounds));
    EXPECT_EQ(Of(bytes), Header(0, 0, 20 / 16777215.0));
    EXPECT_TRUE(QlDataCodec::Decode(nullptr, bytes.GetData(), bytes.GetSize(), QlDataCodec::encTByte));
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlDataCodecTest, EveryCodecRestoresEveryFormWithinOneStep)
{
    const QlRect2D bounds(-1000.5, 250.25, 3000.75, -80);  // wider than tall
    const double side = bounds.Width();
    const std::vector<QlPoint2D> in = RandomPoints(2000, bounds, 7);
    const int n = static_cast<int>(in.size());
    for (QlDataCodec::CodecType codec : Codecs) {
        const int t = codec;
        const double step = side / StepCounts[t];
        const std::string name = "codec " + std::to_string(t);
        QlArray<unsigned char> bytes;
        ASSERT_TRUE(QlDataCodec::Encode(in.data(), n, bytes, codec, bounds));
        ASSERT_EQ(bytes.GetSize(), 24 + 2 * t * n);
        EXPECT_EQ(QlDataCodec::GetBlockLength(codec, n), bytes.GetSize());
        std::vector<QlPoint2D> out(n);
        ASSERT_TRUE(QlDataCodec::Decode(out.data(), bytes.GetData(), bytes.GetSize(), codec));
        ExpectWithinStep(in, out.data(), step, step, name + " self-describing");

        // Static form: one step per axis.
        const double sx = 0.5, sy = 0.25 * (t > 1 ? 1 : 64);
        ASSERT_TRUE(QlDataCodec::EncodeStatic(in.data(), n, bytes, codec, -2000, -100, sx, sy));
        ASSERT_EQ(bytes.GetSize(), 2 * t * n);
        if (t >= 2) {  // one byte holds too few steps for these scales
            ASSERT_TRUE(QlDataCodec::DecodeStatic(out.data(), bytes.GetData(), bytes.GetSize(), -2000, -100, sx,
                                                  sy, codec));
            ExpectWithinStep(in, out.data(), sx, sy, name + " static");
        }

        if (t != 2 && t != 4)
            continue;
        ASSERT_TRUE(QlDataCodec::EncodeKDB(in.data(), n, bytes, codec, bounds));
        ASSERT_EQ(bytes.GetSize(), 2 * t * n);
        QlMemoryStream s;
        s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.GetSize()), bytes.GetData());
        ASSERT_TRUE(QlDataCodec::DecodeKDB(out.data(), n, s, codec, bounds));
        EXPECT_EQ(s.GetPosition(), static_cast<unsigned long long>(bytes.GetSize()));
        ExpectWithinStep(in, out.data(), step, step, name + " rectangle");
    }
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlDataCodecTest, TheLargerSideGivesTheStep)
{
    const struct {
        QlRect2D bounds;
        double side;
    } cases[] = {
        {{0, 10, 20, 0}, 20},   // wider
        {{0, 30, 20, 0}, 30},   // taller
        {{5, 12, 12, 5}, 7},    // square
        {{3, 4, 3, 4}, 0},      // a point
    };
    for (const auto& c : cases) {
        QlArray<unsigned char> bytes;
        ASSERT_TRUE(QlDataCodec::Encode(nullptr, 0, bytes, QlDataCodec::encDWord, c.bounds));
        double step;
        std::memcpy(&step, bytes.GetData() + 16, 8);
        EXPECT_EQ(step, c.side / 4294967295.0);
    }
}

TEST_F(QlDataCodecTest, ZeroSizeBoundsRestoreEveryPointAtTheCorner)
{
    const QlRect2D bounds(3, 4, 3, 4);
    const std::vector<QlPoint2D> in = {{3, 4}, {10, -7}, {-1e9, 5e8}};
    for (QlDataCodec::CodecType codec : Codecs) {
        QlArray<unsigned char> bytes;
        ASSERT_TRUE(QlDataCodec::Encode(in.data(), 3, bytes, codec, bounds));
        for (int i = 24; i < bytes.GetSize(); ++i)
            ASSERT_EQ(bytes[i], 0) << "codec " << codec;
        std::vector<QlPoint2D> out(3, QlPoint2D(-1, -1));
        ASSERT_TRUE(QlDataCodec::Decode(out.data(), bytes.GetData(), bytes.GetSize(), codec));
        for (const QlPoint2D& p : out)
            EXPECT_EQ(p, QlPoint2D(3, 4)) << "codec " << codec;
    }
    // A static step of 0 flattens its axis only.
    const QlPoint2D p(7, 9);
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::EncodeStatic(&p, 1, bytes, QlDataCodec::encWord, 0, 0, 0, 1));
    EXPECT_EQ(Of(bytes), Bytes({0, 0, 9, 0}));
}

TEST_F(QlDataCodecTest, CoordinatesOutsideTheRectangleWrapAround)
{
    const QlRect2D bounds(0, 255, 255, 0);  // codec 1: a step of 1
    const QlPoint2D in[] = {{-1, 256.5}, {300, -0.5}};
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::Encode(in, 2, bytes, QlDataCodec::encByte, bounds));
    // -1 → 255, 256 → 0, 300 → 44, -0.5 truncates toward zero → 0.
    EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.end()), Bytes({255, 0, 44, 0}));
    QlPoint2D out[2];
    ASSERT_TRUE(QlDataCodec::Decode(out, bytes.GetData(), bytes.GetSize(), QlDataCodec::encByte));
    EXPECT_EQ(out[0], QlPoint2D(255, 0));  // far from (-1, 256.5)

    // Values no integer can hold (and NaN) are stored as the conversion's
    // smallest integer, whose low bytes are 0.
    const double inf = std::numeric_limits<double>::infinity();
    const QlPoint2D odd[] = {{1e300, std::nan("")}, {-inf, 4e18}};
    for (QlDataCodec::CodecType codec : Codecs) {
        ASSERT_TRUE(QlDataCodec::Encode(odd, 2, bytes, codec, QlRect2D(0, 1, 1, 0)));
        // The y of the second point, 4e18, fits the 64 bits of codecs 3 and 4.
        const int end = codec >= 3 ? 24 + 3 * codec : bytes.GetSize();
        for (int i = 24; i < end; ++i)
            EXPECT_EQ(bytes[i], 0) << "codec " << codec << " byte " << i;
    }
}

TEST_F(QlDataCodecTest, ThreeByteWordsAreLeastSignificantFirst)
{
    // A step of 1 makes the quantised value the coordinate: 0xABCDEF.
    const QlRect2D bounds(0, 16777215, 16777215, 0);
    const QlPoint2D p(0xABCDEF + 0.5, 0x010203);
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::Encode(&p, 1, bytes, QlDataCodec::encTByte, bounds));
    EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.end()), Bytes({0xEF, 0xCD, 0xAB, 0x03, 0x02, 0x01}));

    // The stream word: the low 24 bits only, and 0 when bytes are missing.
    QlMemoryStream out;
    out.Open(QlStreamStore, 16);
    CodecProbe::Save3Byte(out, 0x7FABCDEF);
    ASSERT_EQ(out.GetLength(), 3u);
    EXPECT_EQ(Bytes(out.GetData(), out.GetData() + 3), Bytes({0xEF, 0xCD, 0xAB}));
    unsigned char word[4] = {0xEF, 0xCD, 0xAB, 0x55};
    QlMemoryStream in;
    in.Open(QlStreamLoad, 4, word);
    EXPECT_EQ(CodecProbe::Load3Byte(in), 0xABCDEFu);
    EXPECT_EQ(CodecProbe::Load3Byte(in), 0u);
    // The byte-order flag is fixed when the base library loads, so a swapped
    // host cannot be forced here; the words are built with shifts and do not
    // depend on it.
}

TEST_F(QlDataCodecTest, UnknownCodecsAreRefused)
{
    const QlRect2D bounds(0, 10, 20, 0);
    const QlPoint2D p(10, 5);
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::Encode(&p, 1, bytes, QlDataCodec::encWord, bounds));
    for (int codec : {0, 5}) {
        QlPoint2D out(-1, -1);
        const auto type = static_cast<QlDataCodec::CodecType>(codec);
        EXPECT_FALSE(QlDataCodec::Decode(&out, bytes.GetData(), bytes.GetSize(), type));
        EXPECT_FALSE(QlDataCodec::DecodeStatic(&out, bytes.GetData(), bytes.GetSize(), 0, 0, 1, 1, type));
        EXPECT_EQ(out, QlPoint2D(-1, -1));
    }
    const std::vector<QlLogItem> records = Records();
    ASSERT_EQ(records.size(), 4u);  // one record per refusal
    for (const QlLogItem& r : records) {
        EXPECT_EQ(r.m_nResID, 29102);
        EXPECT_EQ(r.m_level, QlLogFile::LogError);
        EXPECT_EQ(std::string(r.m_strCodeFile.Cstr()).rfind("Src/Geometry/QlDataCodec", 0), 0u);
    }

    // The rectangle form knows 2 and 4 only, and says so without a record.
    const Bytes before = Of(bytes);
    for (QlDataCodec::CodecType codec : {QlDataCodec::encByte, QlDataCodec::encTByte, QlDataCodec::encRaw}) {
        EXPECT_FALSE(QlDataCodec::EncodeKDB(&p, 1, bytes, codec, bounds));
        EXPECT_EQ(Of(bytes), before);
        QlMemoryStream s;
        s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.GetSize()), bytes.GetData());
        QlPoint2D out(-1, -1);
        EXPECT_FALSE(QlDataCodec::DecodeKDB(&out, 1, s, codec, bounds));
        EXPECT_EQ(s.GetPosition(), 0u);
        EXPECT_EQ(out, QlPoint2D(-1, -1));
    }
    EXPECT_EQ(Records().size(), 4u);
    EXPECT_EQ(QlDataCodec::GetBlockLength(QlDataCodec::encDCT, 1), -1);
    EXPECT_EQ(QlDataCodec::GetCoordBytes(QlDataCodec::encZip), 0);

    // Encode of a codec outside 1 to 4 keeps the size, zeros after the origin.
    ASSERT_TRUE(QlDataCodec::Encode(&p, 1, bytes, QlDataCodec::encRaw, QlRect2D(1, 2, 3, 0)));
    EXPECT_EQ(Of(bytes), Header(1, 0, 0));
}

TEST_F(QlDataCodecTest, ShortAndCorruptInputIsRefused)
{
    const QlRect2D bounds(0, 10, 20, 0);
    const std::vector<QlPoint2D> in = RandomPoints(8, bounds, 3);
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::Encode(in.data(), 8, bytes, QlDataCodec::encDWord, bounds));
    std::vector<QlPoint2D> out(8, QlPoint2D(-1, -1));

    // Shorter than the header, negative, or a length without bytes.
    for (int length : {0, 23, -1, INT_MIN})
        EXPECT_FALSE(QlDataCodec::Decode(out.data(), bytes.GetData(), length, QlDataCodec::encDWord)) << length;
    for (int length : {-1, INT_MIN})
        EXPECT_FALSE(QlDataCodec::DecodeStatic(out.data(), bytes.GetData(), length, 0, 0, 1, 1, QlDataCodec::encDWord));
    EXPECT_FALSE(QlDataCodec::Decode(out.data(), nullptr, 100, QlDataCodec::encDWord));
    EXPECT_EQ(out[0], QlPoint2D(-1, -1));
    // A partial last pair is left out.
    ASSERT_TRUE(QlDataCodec::Decode(out.data(), bytes.GetData(), 24 + 8 + 5, QlDataCodec::encDWord));
    EXPECT_EQ(out[1], QlPoint2D(-1, -1));

    // The rectangle form on a stream that ends early: nothing written.
    ASSERT_TRUE(QlDataCodec::EncodeKDB(in.data(), 8, bytes, QlDataCodec::encWord, bounds));
    out.assign(8, QlPoint2D(-1, -1));
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.GetSize() - 1), bytes.GetData());
    EXPECT_FALSE(QlDataCodec::DecodeKDB(out.data(), 8, s, QlDataCodec::encWord, bounds));
    EXPECT_NE(s.GetStatus(), QlStreamOK);
    EXPECT_EQ(out[0], QlPoint2D(-1, -1));
    QlMemoryStream neg;
    neg.Open(QlStreamLoad, static_cast<unsigned int>(bytes.GetSize()), bytes.GetData());
    EXPECT_FALSE(QlDataCodec::DecodeKDB(out.data(), -1, neg, QlDataCodec::encWord, bounds));
    EXPECT_TRUE(QlDataCodec::DecodeKDB(out.data(), 0, neg, QlDataCodec::encWord, bounds));

    // Counts that are negative or make a block no array holds: bytes untouched.
    const Bytes before = Of(bytes);
    EXPECT_FALSE(QlDataCodec::Encode(in.data(), -1, bytes, QlDataCodec::encWord, bounds));
    EXPECT_FALSE(QlDataCodec::Encode(in.data(), INT_MAX / 4, bytes, QlDataCodec::encDWord, bounds));
    EXPECT_FALSE(QlDataCodec::EncodeKDB(in.data(), INT_MAX / 4 + 1, bytes, QlDataCodec::encWord, bounds));
    EXPECT_FALSE(QlDataCodec::EncodeStatic(in.data(), -3, bytes, QlDataCodec::encByte, 0, 0, 1, 1));
    EXPECT_FALSE(QlDataCodec::Encode(nullptr, 2, bytes, QlDataCodec::encByte, bounds));
    EXPECT_EQ(Of(bytes), before);
    EXPECT_EQ(QlDataCodec::GetBlockLength(QlDataCodec::encDWord, INT_MAX / 8), -1);

    for (int id : LoggedIds())
        EXPECT_TRUE(id == 29108 || id == 29109) << id;
    EXPECT_FALSE(LoggedIds().empty());
}

TEST_F(QlDataCodecTest, RectangleFormReadsToTheEndOfAFile)
{
    // A file stream reports its end on the read that takes its last bytes;
    // pairs that end exactly there are still read.
    const QlRect2D bounds(0, 10, 20, 0);
    const std::vector<QlPoint2D> in = RandomPoints(3000, bounds, 5);
    QlArray<unsigned char> bytes;
    ASSERT_TRUE(QlDataCodec::EncodeKDB(in.data(), 3000, bytes, QlDataCodec::encDWord, bounds));
    const std::string path = "datacodec_" + std::to_string(::getpid()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.GetData(), 1, bytes.GetSize(), f);
    std::fclose(f);

    QlFileStream s;
    ASSERT_TRUE(s.Open(path.c_str(), QlStreamLoad, 4096));
    std::vector<QlPoint2D> out(3000);
    EXPECT_TRUE(QlDataCodec::DecodeKDB(out.data(), 3000, s, QlDataCodec::encDWord, bounds));
    ExpectWithinStep(in, out.data(), 20 / 4294967295.0, 20 / 4294967295.0, "file");
    s.Close();
    std::remove(path.c_str());
}

TEST(QlDataCodecBitCountTest, SmallestWidthAboveTwiceTheMagnitude)
{
    const struct {
        int value;
        int bits;
    } cases[] = {
        {0, 0},      {1, 2},        {-1, 2},       {3, 4},          {7, 4},           {8, 8},
        {127, 8},    {128, 16},     {32767, 16},   {32768, 32},     {-32768, 32},     {1 << 30, 32},
        {INT_MAX, 32}, {INT_MIN, 64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodecProbe::GetStoreBitCount(c.value), c.bits) << c.value;
}

// The stream body of lines: byte fixtures of the ordinary and the provider
// form, round trips of multi-part lines under every codec, decoding against
// the bounds handed over, and bodies that are short, corrupt or cannot be
// stored.
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoLine.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoLineBodyTest : public LoggedTest {};

// Three parts of random points.
QlGeoLine RandomLine(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(-500, 1500), y(20, 70);
    Points points(3 + 7 + 2);
    for (QlPoint2D& p : points)
        p = QlPoint2D(x(rng), y(rng));
    return Line(points, {3, 7, 2});
}

}  // namespace

TEST_F(QlGeoLineBodyTest, OrdinaryBodyFixtures)
{
    const QlGeoLine line = Line({{0, 0}, {10, 5}, {20, 10}}, {3});
    // Codec 0: a header of 1, the size and 6 doubles.
    EXPECT_EQ(Body(line, 0, false), Cat({Int(1), Int(3), Doubles({0, 0, 10, 5, 20, 10})}));
    // Codec 2: 01 00 00 02, the size, then the 36-byte self-describing block.
    QlArray<unsigned char> block;
    ASSERT_TRUE(QlDataCodec::Encode(line.GetPoints(0), 3, block, QlDataCodec::encWord, line.GetBounds()));
    ASSERT_EQ(block.GetSize(), 36);
    const Bytes body = Body(line, 2, false);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), Bytes({0x01, 0x00, 0x00, 0x02}));
    EXPECT_EQ(body, Cat({Uint(0x02000001), Int(3), Bytes(block.begin(), block.end())}));
    // The whole record without style, as a provider stores it.
    EXPECT_EQ(Record(line, QlDataCodec::encWord, true), Cat({Int(0), body}));

    // The codec argument does not change how an ordinary body is read.
    for (int codec : {0, 2, 4}) {
        QlGeoLine back;
        ASSERT_TRUE(LoadBody(back, Body(line, 0, false), codec, false));
        EXPECT_EQ(PointsOf(back), PointsOf(line));
    }
    // Nothing is validated: parts of one point load as they are.
    QlGeoLine thin;
    ASSERT_TRUE(LoadBody(thin, Cat({Int(2), Int(1), Int(0), Doubles({4, 5})}), 0, false));
    EXPECT_EQ(SizesOf(thin), Sizes({1, 0}));
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoLineBodyTest, ProviderBodyFixturesAndTheBoundsHandedOver)
{
    const QlGeoLine line = Line({{0, 0}, {10, 5}, {20, 10}, {0, 10}, {20, 0}}, {3, 2});
    EXPECT_EQ(Body(line, 0, true), Cat({Int(2), Int(3), Int(2), Doubles({0, 0, 10, 5, 20, 10, 0, 10, 20, 0})}));
    const QlRect2D bounds = line.GetBounds();
    QlArray<unsigned char> pairs;
    ASSERT_TRUE(QlDataCodec::EncodeKDB(line.GetPoints(0), 5, pairs, QlDataCodec::encDWord, bounds));
    EXPECT_EQ(Body(line, 4, true), Cat({Int(2), Int(3), Int(2), Bytes(pairs.begin(), pairs.end())}));

    // Decoded against the bounds the line holds when loading: the field as
    // handed over, not one computed from what the line held before.
    const Bytes body = Body(line, 2, true);
    QlGeoLine back = Line({{500, 500}, {600, 600}}, {2});
    back.SetBounds(bounds);
    ASSERT_TRUE(LoadBody(back, body, 2, true));
    EXPECT_EQ(SizesOf(back), Sizes({3, 2}));
    ExpectWithinOneStep(PointsOf(back), PointsOf(line), 20 / 65535.0);

    QlGeoLine moved = Line({{500, 500}, {600, 600}}, {2});
    moved.SetBounds(QlRect2D(100, 110, 120, 100));
    ASSERT_TRUE(LoadBody(moved, body, 2, true));
    Points shifted = PointsOf(line);
    for (QlPoint2D& p : shifted)
        p.Offset(100, 100);
    ExpectWithinOneStep(PointsOf(moved), shifted, 20 / 65535.0);
    EXPECT_NEAR(moved.GetBounds().top, 110, 20 / 65535.0);  // recomputed from the loaded points
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoLineBodyTest, MultiPartLinesRoundTripWithinOneStep)
{
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const QlGeoLine line = RandomLine(seed);
        const QlRect2D b = line.GetBounds();
        const double side = std::max(b.Width(), b.Height());
        for (int codec = 0; codec <= 4; ++codec) {
            for (bool kdb : {false, true}) {
                if (kdb && (codec == 1 || codec == 3))
                    continue;
                QlGeoLine back;
                back.SetBounds(b);
                ASSERT_TRUE(LoadBody(back, Body(line, codec, kdb), codec, kdb)) << codec << kdb;
                EXPECT_EQ(SizesOf(back), Sizes({3, 7, 2}));
                if (codec == 0)
                    EXPECT_EQ(PointsOf(back), PointsOf(line));
                else
                    ExpectWithinOneStep(PointsOf(back), PointsOf(line), side / StepCounts[codec]);
            }
            // Through the record, as a provider stores and the factory reads it.
            QlGeoLine loaded;
            ASSERT_TRUE(LoadFrom(loaded, Record(line, Codec(codec), true)));
            ExpectWithinOneStep(PointsOf(loaded), PointsOf(line), codec ? side / StepCounts[codec] : 0);
        }
    }
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoLineBodyTest, BodiesThatCannotBeStoredAreRefusedUnwritten)
{
    const QlGeoLine line = Line({{0, 0}, {1, 1}}, {2});
    const struct {
        int codec;
        bool kdb;
    } cases[] = {{1, true}, {3, true}, {5, true}, {5, false}, {8, false}, {-1, false}};
    for (const auto& c : cases) {
        QlMemoryStream s;
        s.Open(QlStreamStore, 64);
        EXPECT_FALSE(line.SaveGeoData(s, Codec(c.codec), c.kdb)) << c.codec << c.kdb;
        EXPECT_EQ(s.GetLength(), 0u) << c.codec << c.kdb;
    }
    EXPECT_EQ(LoggedIds(), std::vector<int>(6, 29109));

    // A full fixed buffer: false.
    unsigned char small[10];
    QlMemoryStream s;
    s.Open(QlStreamStore, sizeof small, small);
    EXPECT_FALSE(line.SaveGeoData(s, QlDataCodec::encRaw, false));
}

TEST_F(QlGeoLineBodyTest, CorruptBodiesAreRefusedAndTheLineKept)
{
    const struct {
        const char* what;
        Bytes body;
        int codec;
        bool kdb;
    } cases[] = {
        {"nothing", {}, 0, false},
        {"half a header", {1, 0}, 0, false},
        {"more sizes than bytes", Cat({Int(3), Int(2)}), 0, false},
        {"a part count beyond the bytes", Cat({Uint(0x00FFFFFF)}), 0, false},
        {"a negative size", Cat({Int(2), Int(-1), Int(3), Doubles({0, 0, 1, 1})}), 0, false},
        {"sizes beyond an int", Cat({Int(2), Int(INT_MAX), Int(2), Doubles({0, 0, 1, 1})}), 0, false},
        {"a codec byte of 5", Cat({Uint(0x05000001), Int(2), Bytes(24 + 40)}), 0, false},
        {"a codec byte of 255", Cat({Uint(0xFF000001), Int(2), Bytes(64)}), 0, false},
        {"raw coordinates one byte short", Cat({Int(1), Int(2), Doubles({0, 0, 1}), Bytes(7)}), 0, false},
        {"a block one byte short", Cat({Uint(0x02000001), Int(2), Bytes(24 + 7)}), 0, false},
        {"no block header", Cat({Uint(0x04000001), Int(0)}), 0, false},
        {"a negative provider part count", Cat({Int(-1), Int(2)}), 0, true},
        {"provider pairs one byte short", Cat({Int(1), Int(2), Bytes(7)}), 2, true},
        {"a provider codec of 1", Cat({Int(1), Int(2), Bytes(4)}), 1, true},
        {"a provider codec of 3", Cat({Int(1), Int(2), Bytes(12)}), 3, true},
        {"a provider codec of 9", Cat({Int(1), Int(2), Bytes(16)}), 9, true},
    };
    for (const auto& c : cases) {
        QlGeoLine line = Line({{7, 7}, {8, 8}}, {2});
        EXPECT_FALSE(LoadBody(line, c.body, c.codec, c.kdb)) << c.what;
        EXPECT_EQ(PointsOf(line), Points({{7, 7}, {8, 8}})) << c.what;
        EXPECT_EQ(SizesOf(line), Sizes({2})) << c.what;
        if (!c.kdb) {
            QlGeoLine record;
            EXPECT_FALSE(LoadFrom(record, Cat({Int(0), c.body}))) << c.what;
        }
    }
    for (const QlLogItem& item : Records()) {
        EXPECT_EQ(item.m_nResID, 29106u);
        EXPECT_EQ(item.m_level, QlLogFile::LogError);
    }

    // Every cut of a sound record is refused.
    const Bytes record = Record(RandomLine(7), QlDataCodec::encTByte, true);
    for (size_t length = 0; length < record.size(); ++length) {
        QlGeoLine cut;
        EXPECT_FALSE(LoadFrom(cut, Bytes(record.begin(), record.begin() + length))) << length;
    }
}

TEST_F(QlGeoLineBodyTest, NegativeScalingKeepsCodecsSound)
{
    // Scaling by a negative factor keeps the cached bounds normalised, so a
    // save with a codec quantises against bounds that hold the points and
    // they come back where they were, also after a Resize.
    QlGeoLine line = RandomLine(11);
    line.GetBounds();
    line.Inflate(-1, -2);
    const Points scaled = PointsOf(line);
    const QlRect2D kept = line.GetBounds();
    EXPECT_TRUE(kept.left < kept.right && kept.bottom < kept.top);
    const QlRect2D computed = Line(scaled, {3, 7, 2}).GetBounds();
    EXPECT_TRUE(kept.left == computed.left && kept.top == computed.top && kept.right == computed.right &&
                kept.bottom == computed.bottom);

    const double side = std::max(kept.Width(), kept.Height());
    for (int codec = 1; codec <= 4; ++codec) {
        QlGeoLine back;
        ASSERT_TRUE(LoadFrom(back, Record(line, Codec(codec), true)));
        ExpectWithinOneStep(PointsOf(back), scaled, side / StepCounts[codec]);
    }
    QlGeoLine kdb;
    kdb.SetBounds(kept);
    ASSERT_TRUE(LoadBody(kdb, Body(line, 4, true), 4, true));
    ExpectWithinOneStep(PointsOf(kdb), scaled, side / StepCounts[4]);

    // Resize to the same rectangle leaves the points where they are.
    ASSERT_TRUE(line.Resize(kept));
    for (size_t i = 0; i < scaled.size(); ++i)
        EXPECT_EQ(PointsOf(line)[i], scaled[i]) << i;
}

TEST_F(QlGeoLineBodyTest, ALineThatIsNotValidKeepsItsCoordinatesUnderACodec)
{
    // A part fallen to one point makes the line invalid and its bounds all
    // zero; its record still keeps every point.
    QlGeoLine line = Line({{100, 200}, {110, 220}, {130, 240}, {150, 250}, {160, 260}}, {3, 2});
    ASSERT_EQ(line.DelNode(14), 1u);
    const Points points = PointsOf(line);
    QlGeoLine back;
    ASSERT_TRUE(LoadFrom(back, Record(line, QlDataCodec::encWord, true)));
    EXPECT_EQ(SizesOf(back), Sizes({3, 1}));
    ExpectWithinOneStep(PointsOf(back), points, 50 / 65535.0);
}

TEST_F(QlGeoLineBodyTest, MorePartsThanTheHeaderHoldsAreNotStored)
{
    // 2^24 empty parts, read in the provider form, whose count has 32 bits:
    // the ordinary header holds 2^24 - 1, so the line is refused there
    // rather than have its part count run into the codec byte.
    const int parts = 1 << 24;
    std::vector<unsigned char> body(4 + 4 * static_cast<size_t>(parts), 0);
    body[3] = 0x01;  // the count 0x01000000, little-endian
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(body.size()), body.data());
    QlGeoLine line;
    ASSERT_TRUE(line.LoadGeoData(in, QlDataCodec::encRaw, true));
    ASSERT_EQ(line.GetSubCount(), parts);
    body = std::vector<unsigned char>();

    QlMemoryStream out;
    out.Open(QlStreamStore, 64);
    EXPECT_FALSE(line.SaveGeoData(out, QlDataCodec::encRaw, false));
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_EQ(LoggedIds(), std::vector<int>({29109}));
    line.DelSub(0);
    EXPECT_TRUE(line.SaveGeoData(out, QlDataCodec::encRaw, false));
    EXPECT_EQ(out.GetLength(), 4u * parts);
}

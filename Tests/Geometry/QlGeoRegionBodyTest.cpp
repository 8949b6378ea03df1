// The stream body of regions, the line's body: rings with holes round trip
// under every codec in both forms with the rings as stored, loading never
// closes a ring, and short or corrupt bodies are refused with the region
// kept.
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLog.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoRegionBodyTest : public LoggedTest {};

// Two outer rings with holes, one of them left open by an edit.
QlGeoRegion Sample()
{
    QlGeoRegion region = Region({Square(100, 20, 50), Square(110, 30, 10, true), Square(300, 40, 20),
                                 Square(305, 45, 5)});
    EXPECT_EQ(region.DelNode(10 + 19), 1u);  // the closing point of the last hole
    return region;
}

}  // namespace

TEST_F(QlGeoRegionBodyTest, TheBodyIsTheLinesBody)
{
    // The same arrays store the same bytes as a line's.
    const QlGeoRegion region = Sample();
    const QlGeoLine line = Line(PointsOf(region), SizesOf(region));
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Body(region, codec, false), Body(line, codec, false)) << codec;
    // A header of 4 rings, their sizes, then 19 pairs of doubles.
    const Bytes head = Cat({Int(4), Int(5), Int(5), Int(5), Int(4)});
    const Bytes raw = Body(region, 0, false);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + head.size()), head);
    EXPECT_EQ(raw.size(), head.size() + 19 * 16);
}

TEST_F(QlGeoRegionBodyTest, RegionsWithHolesRoundTripAsStored)
{
    const QlGeoRegion region = Sample();
    const QlRect2D b = region.GetBounds();
    const double side = std::max(b.Width(), b.Height());
    for (int codec = 0; codec <= 4; ++codec) {
        for (bool kdb : {false, true}) {
            if (kdb && (codec == 1 || codec == 3))
                continue;
            QlGeoRegion back;
            back.SetBounds(b);
            ASSERT_TRUE(LoadBody(back, Body(region, codec, kdb), codec, kdb)) << codec << kdb;
            EXPECT_EQ(SizesOf(back), Sizes({5, 5, 5, 4})) << codec << kdb;  // the open ring stays open
            ExpectWithinOneStep(PointsOf(back), PointsOf(region), codec ? side / StepCounts[codec] : 0);
            EXPECT_NEAR(back.GetArea(), region.GetArea(), codec ? 4 * side * side / StepCounts[codec] : 0);
        }
        // Through the record, as a provider stores it and the factory reads it.
        QlGeoRegion loaded;
        ASSERT_TRUE(LoadFrom(loaded, Record(region, Codec(codec), true)));
        EXPECT_EQ(SizesOf(loaded), SizesOf(region));
        ExpectWithinOneStep(PointsOf(loaded), PointsOf(region), codec ? side / StepCounts[codec] : 0);
    }
    // Raw coordinates come back bit for bit.
    QlGeoRegion exact;
    ASSERT_TRUE(LoadFrom(exact, Record(region, QlDataCodec::encRaw, true)));
    EXPECT_EQ(PointsOf(exact), PointsOf(region));

    // Loading stores rings as they come: neither closed nor checked.
    QlGeoRegion open;
    ASSERT_TRUE(LoadBody(open, Cat({Int(2), Int(3), Int(1), Doubles({0, 0, 1, 0, 0, 1, 7, 7})}), 0, false));
    EXPECT_EQ(SizesOf(open), Sizes({3, 1}));
    EXPECT_TRUE(LoggedIds().empty());
    EXPECT_FALSE(open.IsValid());
}

TEST_F(QlGeoRegionBodyTest, CorruptBodiesAreRefusedAndTheRegionKept)
{
    const struct {
        const char* what;
        Bytes body;
        int codec;
        bool kdb;
    } cases[] = {
        {"nothing", {}, 0, false},
        {"more sizes than bytes", Cat({Int(3), Int(4)}), 0, false},
        {"a negative size", Cat({Int(2), Int(-1), Int(4), Doubles({0, 0, 1, 1, 0, 1})}), 0, false},
        {"a codec byte of 7", Cat({Uint(0x07000001), Int(4), Bytes(24 + 64)}), 0, false},
        {"raw coordinates one byte short", Cat({Int(1), Int(3), Doubles({0, 0, 1, 0, 0}), Bytes(7)}), 0, false},
        {"a block one byte short", Cat({Uint(0x03000001), Int(3), Bytes(24 + 17)}), 0, false},
        {"provider pairs one byte short", Cat({Int(1), Int(3), Bytes(11)}), 2, true},
        {"a provider codec of 3", Cat({Int(1), Int(3), Bytes(18)}), 3, true},
    };
    for (const auto& c : cases) {
        QlGeoRegion region = Region({Square(7, 7, 1)});
        EXPECT_FALSE(LoadBody(region, c.body, c.codec, c.kdb)) << c.what;
        EXPECT_EQ(PointsOf(region), Square(7, 7, 1)) << c.what;
        if (!c.kdb) {
            QlGeoRegion record = Region({Square(7, 7, 1)});
            EXPECT_FALSE(LoadFrom(record, Cat({Int(0), c.body}))) << c.what;
            EXPECT_EQ(SizesOf(record), Sizes({5})) << c.what;
        }
    }
    for (const QlLogItem& item : Records())
        EXPECT_EQ(item.m_nResID, 29106u);

    // Every cut of a sound record is refused.
    const Bytes record = Record(Sample(), QlDataCodec::encWord, true);
    for (size_t length = 0; length < record.size(); ++length) {
        QlGeoRegion cut;
        EXPECT_FALSE(LoadFrom(cut, Bytes(record.begin(), record.begin() + length))) << length;
    }
}

TEST_F(QlGeoRegionBodyTest, NegativeScalingKeepsTheBoundsNormalised)
{
    // Mirrored by a negative factor, the kept bounds still hold the points,
    // so a codec quantises against them and the rings come back in place.
    QlGeoRegion region = Sample();
    region.GetBounds();
    region.Inflate(-2, -1);
    const QlRect2D kept = region.GetBounds();
    EXPECT_TRUE(kept.left < kept.right && kept.bottom < kept.top);
    EXPECT_DOUBLE_EQ(kept.left, -2 * 320.0);
    EXPECT_DOUBLE_EQ(kept.top, -20.0);
    const double side = std::max(kept.Width(), kept.Height());
    for (int codec = 1; codec <= 4; ++codec) {
        QlGeoRegion back;
        ASSERT_TRUE(LoadFrom(back, Record(region, Codec(codec), true)));
        ExpectWithinOneStep(PointsOf(back), PointsOf(region), side / StepCounts[codec]);
    }
    QlGeoRegion kdb;
    kdb.SetBounds(kept);
    ASSERT_TRUE(LoadBody(kdb, Body(region, 2, true), 2, true));
    ExpectWithinOneStep(PointsOf(kdb), PointsOf(region), side / StepCounts[2]);
    EXPECT_DOUBLE_EQ(region.GetArea(), 2 * Sample().GetArea());
}

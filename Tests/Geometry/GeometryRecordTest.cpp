// The binary record of geometries: style framing by dimension, loading into
// an existing geometry, bodies of every codec, and records that are short,
// corrupt or written into a failed stream.
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLog.h"
#include "ProbeGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

QlStyle SampleStyle()
{
    QlStyle s;
    s.SetMarkerStyle(4);
    s.SetLineStyle(3);
    s.SetLineColor(0x00102030);
    s.SetLineWidth(1.5);
    s.SetFillStyle(2);
    s.SetFillForeColor(0x00405060);
    return s;
}

ProbeGeometry Sample(int dimension)
{
    ProbeGeometry g(dimension);
    g.Add(1, 2);
    g.Add(-3, 4.5);
    return g;
}

class GeometryRecordTest : public GeometryTest::LoggedTest {};

}  // namespace

TEST_F(GeometryRecordTest, StyleBlockFollowsTheDimension)
{
    const QlStyle style = SampleStyle();
    const Bytes body = Cat({Int(0), Int(2), Doubles({1, 2, -3, 4.5})});
    const struct {
        int dimension;
        int32_t count;
    } cases[] = {{0, 16}, {1, 12}, {2, 32}, {-1, 0}};
    for (const auto& c : cases) {
        ProbeGeometry g = Sample(c.dimension);
        // No style, or the style left out: a style length of 0.
        EXPECT_EQ(Record(g, QlDataCodec::encRaw, false), Cat({Int(0), body}));
        g.SetStyle(&style);
        EXPECT_EQ(Record(g, QlDataCodec::encRaw, true), Cat({Int(0), body}));
        // The style's own form for the dimension: its count, then its bytes.
        const Bytes block = Written([&](QlStream& s) { style.Save(s, c.dimension); });
        ASSERT_EQ(block.size(), 4u + c.count);
        EXPECT_EQ(Record(g, QlDataCodec::encRaw, false), Cat({block, body})) << "dimension " << c.dimension;
    }
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(GeometryRecordTest, LoadingReadsTheStyleIntoTheGeometry)
{
    const QlStyle style = SampleStyle();
    for (int dimension : {0, 1, 2}) {
        ProbeGeometry g = Sample(dimension);
        g.SetStyle(&style);
        const Bytes record = Record(g, QlDataCodec::encRaw, false);

        ProbeGeometry fresh(dimension);
        ASSERT_TRUE(LoadFrom(fresh, record));
        ASSERT_NE(fresh.GetStyle(), nullptr);  // created for the block
        EXPECT_TRUE(QlStyle::IsSameDimensionStyle(*fresh.GetStyle(), style, dimension));
        EXPECT_EQ(fresh.points.GetSize(), 2);
        EXPECT_EQ(fresh.points[1], QlPoint2D(-3, 4.5));
    }

    // A style length of 0 keeps the style the geometry has.
    ProbeGeometry held(1);
    QlStyle other;
    other.SetLineStyle(9);
    held.SetStyle(&other);
    QlStyle* before = held.GetStyle();
    ASSERT_TRUE(LoadFrom(held, Record(Sample(1), QlDataCodec::encRaw, false)));
    EXPECT_EQ(held.GetStyle(), before);
    EXPECT_EQ(held.GetStyle()->GetLineStyle(), 9);

    // A text or compound writes a lone 0, so its style does not travel.
    ProbeGeometry compound = Sample(-1);
    compound.SetStyle(&style);
    ProbeGeometry back(-1);
    ASSERT_TRUE(LoadFrom(back, Record(compound, QlDataCodec::encRaw, false)));
    EXPECT_EQ(back.GetStyle(), nullptr);
}

TEST_F(GeometryRecordTest, UnusedStyleBytesAreSkippedAndBoundsEndDirty)
{
    // A line style block of 40 bytes: the 12 of the line form, then 28 more.
    const QlStyle style = SampleStyle();
    Bytes block = Written([&](QlStream& s) { style.Save(s, 1); });
    block.erase(block.begin(), block.begin() + 4);
    block.resize(40, 0xEE);
    const Bytes record = Cat({Int(40), block, Int(0), Int(1), Doubles({7, 8})});

    ProbeGeometry g(1);
    g.GetBounds();
    ASSERT_TRUE(LoadFrom(g, record));
    EXPECT_TRUE(g.IsBoundsDirty());
    ASSERT_EQ(g.points.GetSize(), 1);
    EXPECT_EQ(g.points[0], QlPoint2D(7, 8));
    EXPECT_TRUE(QlStyle::IsSameLineStyle(*g.GetStyle(), style));
    EXPECT_EQ(g.GetBounds(), QlRect2D(7, 8, 7, 8));

    // A negative style length is no style block, never a huge size.
    ProbeGeometry n(1);
    ASSERT_TRUE(LoadFrom(n, Cat({Int(-5), Int(0), Int(1), Doubles({1, 1})})));
    EXPECT_EQ(n.GetStyle(), nullptr);
    EXPECT_EQ(n.points.GetSize(), 1);
}

TEST_F(GeometryRecordTest, EveryCodecBodyIsReadBackWithinOneStep)
{
    const double steps[] = {0, 255.0, 65535.0, 16777215.0, 4294967295.0};
    ProbeGeometry g(1);
    for (int i = 0; i < 50; ++i)
        g.Add(100 + 3.7 * i, -20 + 0.9 * ((i * 37) % 50));
    const QlRect2D b = g.GetBounds();
    const double side = std::max(b.Width(), b.Height());
    for (int codec = 0; codec <= 4; ++codec) {
        const Bytes record = Record(g, static_cast<QlDataCodec::CodecType>(codec), true);
        ProbeGeometry back(1);
        ASSERT_TRUE(LoadFrom(back, record)) << "codec " << codec;
        ASSERT_EQ(back.points.GetSize(), g.points.GetSize());
        const double step = codec ? side / steps[codec] : 0;
        for (int i = 0; i < g.points.GetSize(); ++i) {
            const QlPoint2D d(g.points[i].x - back.points[i].x, g.points[i].y - back.points[i].y);
            // Truncation restores at or below the input, less than a step away.
            EXPECT_TRUE(d.x >= -1e-9 && d.x <= step + 1e-9 && d.y >= -1e-9 && d.y <= step + 1e-9)
                << "codec " << codec << " point " << i;
        }
    }
}

TEST_F(GeometryRecordTest, ShortOrCorruptRecordsAreRefused)
{
    ProbeGeometry g = Sample(2);
    const QlStyle style = SampleStyle();
    g.SetStyle(&style);
    const Bytes record = Record(g, QlDataCodec::encWord, false);
    for (size_t length = 0; length < record.size(); ++length) {
        ProbeGeometry cut(2);
        EXPECT_FALSE(LoadFrom(cut, Bytes(record.begin(), record.begin() + length))) << "length " << length;
        EXPECT_TRUE(cut.IsBoundsDirty());
    }
    ProbeGeometry whole(2);
    EXPECT_TRUE(LoadFrom(whole, record));

    // A style length far beyond the bytes left: refused before any allocation.
    ProbeGeometry big(1);
    EXPECT_FALSE(LoadFrom(big, Cat({Int(INT_MAX), Int(0), Int(0)})));
    EXPECT_EQ(big.GetStyle(), nullptr);

    // A body whose reader fails, and a stream that has already failed.
    ProbeGeometry failing(1);
    failing.failBody = true;
    EXPECT_FALSE(LoadFrom(failing, Record(Sample(1), QlDataCodec::encRaw, false)));
    Bytes bytes = Record(Sample(1), QlDataCodec::encRaw, false);
    QlMemoryStream failed;
    failed.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    failed.SetError(QlStreamReadError);
    ProbeGeometry untouched(1);
    EXPECT_FALSE(untouched.Load(failed));
    EXPECT_EQ(untouched.points.GetSize(), 0);

    const std::vector<int> ids = LoggedIds();
    ASSERT_FALSE(ids.empty());
    for (int id : ids)
        EXPECT_EQ(id, 29106);
    EXPECT_EQ(Records().front().m_level, QlLogFile::LogError);
    EXPECT_EQ(std::string(Records().front().m_strCodeFile.Cstr()).rfind("Src/Geometry/QlGeometry", 0), 0u);
}

TEST_F(GeometryRecordTest, SavingIntoAFailedStreamReportsFailure)
{
    const ProbeGeometry g = Sample(1);
    const Bytes record = Record(g, QlDataCodec::encRaw, false);

    // A fixed buffer one byte too small: false, and the bytes that fitted are
    // the record's own.
    Bytes buffer(record.size() - 1, 0);
    QlMemoryStream small;
    small.Open(QlStreamStore, static_cast<unsigned int>(buffer.size()), buffer.data());
    EXPECT_FALSE(g.Save(small, QlDataCodec::encRaw, false));
    EXPECT_EQ(std::memcmp(buffer.data(), record.data(), 16), 0);

    QlMemoryStream failed;
    failed.Open(QlStreamStore, 64);
    failed.SetError(QlStreamWriteError);
    EXPECT_FALSE(g.Save(failed, QlDataCodec::encRaw, false));

    ProbeGeometry failing = Sample(1);
    failing.failBody = true;
    QlMemoryStream fine;
    fine.Open(QlStreamStore, 64);
    EXPECT_FALSE(failing.Save(fine, QlDataCodec::encRaw, false));

    EXPECT_EQ(LoggedIds(), std::vector<int>({29107, 29107, 29107}));
    // A sound stream: true.
    QlMemoryStream sound;
    sound.Open(QlStreamStore, 8);
    EXPECT_TRUE(g.Save(sound, QlDataCodec::encRaw, false));
}

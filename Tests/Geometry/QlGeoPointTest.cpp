// The point geometry: its 16-byte body under every codec inside the record,
// the hit test at the tolerance, transforms and handles, copying.
#include "Base/QlStyle.h"
#include "Geometry/QlGeoPoint.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Checks a point geometry from the outside: each test builds its own shapes, changes them and
// compares coordinates, bounds and stored bytes. Records go out through the byte helpers and come
// back through a load into a second point, so writer and reader are tested against each other as
// well as against fixed bytes. The fixture's log tells a silent success from a reported refusal.
// Bounds are read after the changes, which shows they follow the coordinates.
class QlGeoPointTest : public LoggedTest {};

QlStyle MarkerStyle()
{
    QlStyle s;
    s.SetMarkerStyle(7);
    s.SetMarkerSize(2.5);
    return s;
}

}  // namespace

TEST_F(QlGeoPointTest, RecordIsTheStyleFramingAndTwoDoubles)
{
    QlGeoPoint p;
    EXPECT_EQ(p.GetPoint(), QlPoint2D(0, 0));
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetSubCount(), 1);
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    ASSERT_TRUE(p.GetSpatialData(points, counts, parts, 0));
    EXPECT_EQ(parts, 1);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(points.GetData(), &p.GetPoint());  // lent, not copied

    p.Make(1.5, -2);
    const Bytes body = Doubles({1.5, -2});
    // Never compressed: the same 16 bytes whatever the codec.
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Record(p, static_cast<QlDataCodec::CodecType>(codec), true), Cat({Int(0), body})) << codec;

    const QlStyle style = MarkerStyle();
    p.SetStyle(&style);
    const Bytes styled = Record(p, QlDataCodec::encWord, false);
    // 4 bytes of length, 16 of style, 16 of coordinates. The length word counts the style alone,
    // so it reads 16 and not 32; an unstyled point has 0 there.
    ASSERT_EQ(styled.size(), 4u + 16 + 16);
    EXPECT_EQ(Bytes(styled.begin(), styled.begin() + 4), Int(16));
    EXPECT_EQ(Bytes(styled.end() - 16, styled.end()), body);

    QlGeoPoint back;
    ASSERT_TRUE(LoadFrom(back, styled));
    EXPECT_EQ(back.GetPoint(), QlPoint2D(1.5, -2));
    ASSERT_NE(back.GetStyle(), nullptr);
    EXPECT_TRUE(QlStyle::IsSameDimensionStyle(*back.GetStyle(), style, 0));
    EXPECT_TRUE(LoggedIds().empty());

    // A body one byte short: refused, the point kept.
    QlGeoPoint kept;
    kept.Make(9, 9);
    // 35 of the 36 bytes: the style is whole and the shortage shows only in the coordinates, so
    // the old pair must survive a load that fails late.
    EXPECT_FALSE(LoadFrom(kept, Bytes(styled.begin(), styled.end() - 1)));
    EXPECT_EQ(kept.GetPoint(), QlPoint2D(9, 9));
    EXPECT_FALSE(LoggedIds().empty());
}

TEST_F(QlGeoPointTest, HitTestHoldsAtTheToleranceItself)
{
    QlGeoPoint p;
    p.Make(3, 4);  // 5 from the origin
    const struct {
        double tolerance;
        bool hit;
    } cases[] = {{5, true}, {5 - 1e-9, false}, {5 - 5e-11, true}, {6, true}, {0, false}};
    // The limit has a little slack for rounding: at distance 5 a tolerance short by 5e-11 still
    // hits, one short by 1e-9 misses.
    for (const auto& c : cases)
        EXPECT_EQ(p.HitTest(QlPoint2D(0, 0), c.tolerance), c.hit) << c.tolerance;
    EXPECT_TRUE(p.HitTest(QlPoint2D(3, 4), 0));
}

TEST_F(QlGeoPointTest, TransformsMoveThePointAndTheBoundsFollow)
{
    QlGeoPoint p;
    p.Make(1, 0);
    p.Rotate(QlPoint2D(0, 0), 90.0);
    EXPECT_NEAR(p.GetX(), 0, 1e-15);
    EXPECT_NEAR(p.GetY(), 1, 1e-15);
    EXPECT_NEAR(p.GetBounds().top, 1, 1e-15);

    // The point goes to the centre of the new box: x (0 + 20) / 2 = 10, y (10 + 0) / 2 = 5.
    EXPECT_TRUE(p.Resize(QlRect2D(0, 10, 20, 0)));
    EXPECT_EQ(p.GetPoint(), QlPoint2D(10, 5));
    EXPECT_EQ(p.GetBounds(), QlRect2D(10, 5, 10, 5));

    // Here the arguments are factors about the origin, not margins: 10 * 2 = 20 and 5 * -1 = -5.
    p.Inflate(2, -1);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(20, -5));
    p.Offset(QlSize2D(1, 2));
    EXPECT_EQ(p.GetBounds(), QlRect2D(21, -3, 21, -3));

    // Two equal points define no axis, so the call is refused and the point stays.
    EXPECT_FALSE(p.Mirror(QlPoint2D(1, 1), QlPoint2D(1, 1)));
    EXPECT_EQ(p.GetPoint(), QlPoint2D(21, -3));
    EXPECT_TRUE(p.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
    EXPECT_EQ(p.GetPoint(), QlPoint2D(21, 3));
    EXPECT_EQ(p.GetBounds(), QlRect2D(21, 3, 21, 3));
}

TEST_F(QlGeoPointTest, HandlesMoveThePoint)
{
    QlGeoPoint p;
    EXPECT_EQ(p.GetHandleCount(), 10);
    // A box handle spans a box with the point; the point goes to its centre.
    p.MoveHandle(1, QlPoint2D(2, 2), QlEditType::EditNone);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(1, 1));
    // 11 and 0 lie outside the handles 1 to 10 and move nothing.
    p.MoveHandle(11, QlPoint2D(7, 7), QlEditType::EditNone);
    p.MoveHandle(0, QlPoint2D(7, 7), QlEditType::EditNone);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(1, 1));
    p.MoveHandle(10, QlPoint2D(4, 5), QlEditType::EditNone);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(4, 5));

    QlPoint2D h;
    for (int handle : {1, 5, 9, 10, 12}) {
        // Reset on each round, so that a value left by the previous handle cannot pass for an
        // answer. Reading is laxer than moving: even 12 yields the point.
        h = QlPoint2D(-1, -1);
        EXPECT_EQ(p.GetHandle(handle, h), 1);
        EXPECT_EQ(h, QlPoint2D(4, 5)) << handle;
    }

    p.AddHandle(9, QlPoint2D(8, 8), QlEditType::EditNone);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(4, 5));
    p.AddHandle(10, QlPoint2D(8, 8), QlEditType::EditNone);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(8, 8));
    // Reports 1 for the node, yet the coordinates remain: a point cannot lose its only node.
    EXPECT_EQ(p.DelNode(10), 1u);
    EXPECT_EQ(p.GetPoint(), QlPoint2D(8, 8));
}

TEST_F(QlGeoPointTest, MakeCopiesIdentifierStyleAndUpToDateBounds)
{
    QlGeoPoint source;
    source.SetID(17);
    const QlStyle style = MarkerStyle();
    source.SetStyle(&style);
    source.Make(QlPoint2D(-1, 6));

    QlGeoPoint copy;
    EXPECT_TRUE(copy.Make(source));
    EXPECT_EQ(copy.GetID(), 17);
    ASSERT_NE(copy.GetStyle(), nullptr);
    // Different pointers: the copy holds a style object of its own.
    EXPECT_NE(copy.GetStyle(), source.GetStyle());
    EXPECT_EQ(copy.GetPoint(), QlPoint2D(-1, 6));

    // Bounds kept as handed over, up to date.
    struct Probe : QlGeoPoint {
        using QlGeoPoint::IsBoundsDirty;
    };
    Probe probe;
    probe.Make(copy);
    // Asked before GetBounds, since reading the bounds could itself bring them up to date and hide
    // a dirty flag.
    EXPECT_FALSE(probe.IsBoundsDirty());
    EXPECT_EQ(probe.GetBounds(), QlRect2D(-1, 6, -1, 6));

    copy.Clear();
    EXPECT_EQ(copy.GetPoint(), QlPoint2D(0, 0));
    EXPECT_EQ(copy.GetBounds(), QlRect2D(0, 0, 0, 0));
}

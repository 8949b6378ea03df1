// The multi-point geometry: its failure records, point editing and handles,
// scaling and moving with bounds kept up to date, Resize, and its body.
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Drives a multi-point through its public calls and compares return values, the points left behind
// and the ids written to the log. Of builds the input and PointsOf copies the points out, so
// checks compare whole lists. Rectangles are given as left, top, right, bottom, with top the
// larger y. Within a test the same object is often edited further, so moving or dropping one step
// changes the numbers expected after it. CountingMultiPoint tells bounds that were carried along
// from bounds that were computed anew.
class QlGeoMultiPointTest : public LoggedTest {};

// Counts how often the bounds are computed.
struct CountingMultiPoint : QlGeoMultiPoint {
    // Mutable because ComputeBounds is const and still has to count.
    mutable int computed = 0;
    QlRect2D ComputeBounds() const override
    {
        ++computed;
        return QlGeoMultiPoint::ComputeBounds();
    }
};

// Make gets a pointer into a local vector that dies on return, so the result must hold its own
// copy of the points.
QlGeoMultiPoint Of(std::initializer_list<QlPoint2D> points)
{
    QlGeoMultiPoint m;
    const std::vector<QlPoint2D> v(points);
    EXPECT_TRUE(m.Make(v.data(), static_cast<int>(v.size())));
    return m;
}

std::vector<QlPoint2D> PointsOf(const QlGeoMultiPoint& m)
{
    return std::vector<QlPoint2D>(m.GetPoints(), m.GetPoints() + m.GetPointCount());
}

}  // namespace

TEST_F(QlGeoMultiPointTest, EmptyMultiPoint)
{
    QlGeoMultiPoint m;
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(LoggedIds(), std::vector<int>({30164}));
    EXPECT_EQ(m.GetInnerPoint(), QlPoint2D(0, 0));
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(m.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 0);
    EXPECT_EQ(m.GetPoints(), nullptr);
    EXPECT_FALSE(m.Resize(QlRect2D(0, 1, 1, 0)));
    std::vector<int> ids = LoggedIds();
    // Sorted so that the check does not depend on which of the two records was written first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, std::vector<int>({29195, 30164}));
    EXPECT_EQ(m.GetBounds(), QlRect2D(0, 0, 0, 0));
}

TEST_F(QlGeoMultiPointTest, FailuresAreRefusedWithTheirRecords)
{
    // Each run returns true when the call wrongly succeeded, so false is the pass. The two Resize
    // rows fail for different reasons: the target 5 to 5 has no width (29812), while a single
    // point has no extent to scale from (29195), the id an empty multi-point gives as well.
    const struct {
        const char* what;
        int id;
        bool (*run)();
    } cases[] = {
        {"GetPoint on an empty one", 30164,
         [] {
             QlPoint2D p;
             return QlGeoMultiPoint().GetPoint(0, p);
         }},
        {"Make of no points", 30159,
         [] {
             QlGeoMultiPoint m = Of({{1, 1}, {2, 2}});
             // Both calls run, since the second is reached only when the first is refused. The
             // count must still be 2 afterwards: a refused Make keeps the old points.
             const bool made = m.Make(nullptr, 3) || m.Make(m.GetPoints(), 0);
             return made || m.GetPointCount() != 2;
         }},
        {"Resize to zero width", 29812, [] { return Of({{0, 0}, {1, 1}}).Resize(QlRect2D(5, 10, 5, 0)); }},
        {"Resize of a single point", 29195, [] { return Of({{3, 3}}).Resize(QlRect2D(0, 1, 1, 0)); }},
    };
    for (const auto& c : cases) {
        // Every case starts on a reopened log, because a record left from the case before would
        // carry another id and fail the check below.
        QlLogFile::GetInstance(true).Close(1);
        ASSERT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
        EXPECT_FALSE(c.run()) << c.what;
        const std::vector<QlLogItem> records = Records();
        // Without a record the loop below would check nothing and pass.
        ASSERT_FALSE(records.empty()) << c.what;
        for (const QlLogItem& r : records) {
            EXPECT_EQ(static_cast<int>(r.m_nResID), c.id) << c.what;
            EXPECT_EQ(r.m_level, QlLogFile::LogError);
            EXPECT_EQ(std::string(r.m_strCodeFile.Cstr()).rfind("Src/Geometry/QlGeoMultiPoint", 0), 0u);
        }
    }
}

TEST_F(QlGeoMultiPointTest, PointEditingAndHandles)
{
    QlGeoMultiPoint m = Of({{0, 0}, {1, 1}, {2, 2}});
    EXPECT_FALSE(m.InsertPoint(3, QlPoint2D(9, 9)));  // not after the last point
    EXPECT_TRUE(m.InsertPoint(0, QlPoint2D(-1, -1)));
    // Nine box handles come before the point handles, so four points give 9 + 4 = 13 and point i
    // has handle 10 + i.
    EXPECT_EQ(m.GetHandleCount(), 13);
    m.AddHandle(m.GetPointCount() + 10, QlPoint2D(5, 5), QlEditType::EditNone);  // appends
    m.AddHandle(9, QlPoint2D(6, 6), QlEditType::EditNone);                       // a box handle: nothing
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {5, 5}}));
    // The inner point is point count / 2: of five points point 2, of four also 2.
    EXPECT_EQ(m.GetInnerPoint(), QlPoint2D(1, 1));
    // A count past the end is cut to what is there: of five points, index 3 and 4 go and three
    // stay.
    EXPECT_TRUE(m.RemovePoints(3, 100));
    // The source lies in the array being changed, so the insertion must cope with its own buffer
    // as input.
    EXPECT_TRUE(m.InsertPoints(0, m.GetPoints(), 1));  // its own point
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{-1, -1}, {-1, -1}, {0, 0}, {1, 1}}));
    EXPECT_EQ(m.GetInnerPoint(), QlPoint2D(0, 0));

    // Handle 11 is point 11 - 10 = 1. Moving it to (7, 8) also has to stretch the bounds checked
    // below.
    m.MoveHandle(11, QlPoint2D(7, 8), QlEditType::EditNone);
    QlPoint2D h;
    EXPECT_EQ(m.GetHandle(11, h), 1);
    EXPECT_EQ(h, QlPoint2D(7, 8));
    EXPECT_EQ(m.GetBounds(), QlRect2D(-1, 8, 7, -1));
    EXPECT_EQ(m.DelNode(9), 0u);
    // Four points end at handle 13, so 14 names no point. AddHandle takes that same position as an
    // append, DelNode refuses it.
    EXPECT_EQ(m.DelNode(14), 0u);

    QlGeoMultiPoint one = Of({{4, 4}});
    // Asking for the bounds here, before the deletion, makes the later check prove that the old
    // ones are dropped.
    EXPECT_EQ(one.GetBounds(), QlRect2D(4, 4, 4, 4));
    EXPECT_EQ(one.DelNode(10), 1u);
    EXPECT_EQ(one.GetPointCount(), 0);
    EXPECT_EQ(one.GetBounds(), QlRect2D(0, 0, 0, 0));  // recomputed
    EXPECT_FALSE(one.InsertPoint(0, QlPoint2D(1, 1)));  // nothing goes into an empty one

    // The first point within the tolerance answers, even when a later one is nearer.
    const QlGeoMultiPoint far = Of({{10, 0}, {0, 0}});
    // Point 0 lies exactly 10 away, so the tolerance is inclusive.
    EXPECT_TRUE(far.HitTest(QlPoint2D(0, 0), 10));
    EXPECT_FALSE(far.HitTest(QlPoint2D(0, 20), 10 - 1e-9));

    QlGeoPoint* sub = nullptr;
    ASSERT_TRUE(far.GetSub(0, sub));
    // GetSub made the object because the pointer was null, and the caller owns it. The next call
    // must refill it rather than replace it, or this owner would hold the wrong one.
    std::unique_ptr<QlGeoPoint> owned(sub);
    EXPECT_EQ(sub->GetPoint(), QlPoint2D(10, 0));
    EXPECT_TRUE(far.GetSub(1, sub));
    EXPECT_EQ(sub, owned.get());  // reused
    EXPECT_EQ(sub->GetPoint(), QlPoint2D(0, 0));
    EXPECT_FALSE(far.GetSub(2, sub));

    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    ASSERT_TRUE(far.GetSpatialData(points, counts, parts, 0));
    EXPECT_EQ(parts, 2);
    // The points are not copied: the pointer leads into the geometry's own buffer and is good only
    // as long as that is.
    EXPECT_EQ(points.GetData(), far.GetPoints());
    EXPECT_EQ(counts[0] + counts[1], 2);
}

TEST_F(QlGeoMultiPointTest, InflateAndOffsetKeepTheBoundsUpToDate)
{
    CountingMultiPoint m;
    const QlPoint2D points[] = {{1, 1}, {2, 2}};
    m.Make(points, 2);
    // Fills the kept bounds, so that the count of 1 is the baseline for the scaling and moving
    // below.
    m.GetBounds();
    ASSERT_EQ(m.computed, 1);
    m.Inflate(2, 3);
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{2, 3}, {4, 6}}));
    EXPECT_EQ(m.GetBounds(), QlRect2D(2, 6, 4, 3));
    m.Offset(-1, 1);
    EXPECT_EQ(m.GetBounds(), QlRect2D(1, 7, 3, 4));
    EXPECT_EQ(m.computed, 1);

    // A negative factor: the bounds stay normalised, exactly the extent that
    // a recomputation gives, so a later Resize does not mirror the points.
    m.Inflate(-2, -1);
    const QlRect2D kept = m.GetBounds();
    EXPECT_EQ(m.computed, 1);
    CountingMultiPoint fresh;
    fresh.Make(m.GetPoints(), m.GetPointCount());
    const QlRect2D computed = fresh.GetBounds();
    // Compared side by side, which asks for exact equality whatever the rectangle's own operator
    // does.
    EXPECT_TRUE(kept.left == computed.left && kept.top == computed.top && kept.right == computed.right &&
                kept.bottom == computed.bottom);
    EXPECT_EQ(kept, QlRect2D(-6, -4, -2, -7));
    // The extent is 4 by 3 before and after, so this is a pure shift by (6, 7): (-2, -4) goes to
    // (4, 3). Swapped sides in the kept bounds would exchange the corners.
    EXPECT_TRUE(m.Resize(QlRect2D(0, 3, 4, 0)));
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{4, 3}, {0, 0}}));
}

TEST_F(QlGeoMultiPointTest, ResizeRotateAndMirror)
{
    QlGeoMultiPoint m = Of({{0, 0}, {10, 10}});
    // From 10 by 10 to 40 by 20 scales x by 4 and y by 2.
    EXPECT_TRUE(m.Resize(QlRect2D(0, 20, 40, 0)));
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{0, 0}, {40, 20}}));
    m.Rotate(QlPoint2D(0, 0), 90.0);
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{0, 0}, {-20, 40}}));
    // Two equal points give no axis, and the refusal must leave the points alone for the next
    // step.
    EXPECT_FALSE(m.Mirror(QlPoint2D(1, 1), QlPoint2D(1, 1)));
    EXPECT_TRUE(m.Mirror(QlPoint2D(0, 0), QlPoint2D(0, 1)));
    EXPECT_EQ(PointsOf(m), std::vector<QlPoint2D>({{0, 0}, {20, 40}}));
    EXPECT_EQ(m.GetBounds(), QlRect2D(0, 40, 20, 0));
}

TEST_F(QlGeoMultiPointTest, BodyIsTheCountAndTheCoordinatesUnderEveryCodec)
{
    const QlGeoMultiPoint m = Of({{1, 2}, {3, 4}, {-5, 6.5}});
    const Bytes body = Cat({Int(3), Doubles({1, 2, 3, 4, -5, 6.5})});
    // Four bytes of count and two 8-byte doubles per point: 4 + 48 = 52.
    ASSERT_EQ(body.size(), 4u + 16 * 3);
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Record(m, static_cast<QlDataCodec::CodecType>(codec), true), Cat({Int(0), body})) << codec;

    QlGeoMultiPoint back;
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
    EXPECT_EQ(PointsOf(back), PointsOf(m));
    EXPECT_EQ(back.GetBounds(), QlRect2D(-5, 6.5, 3, 2));
    QlGeoMultiPoint none;
    // A count of zero loads as an empty multi-point without a record, although Make refuses zero
    // points.
    ASSERT_TRUE(LoadFrom(none, Cat({Int(0), Int(0)})));
    EXPECT_EQ(none.GetPointCount(), 0);
    EXPECT_TRUE(LoggedIds().empty());

    // Counts the bytes left cannot hold, and negative ones, are refused
    // before anything is allocated; the points stay.
    for (const Bytes& bad : {Cat({Int(0), Int(4), Doubles({1, 2, 3, 4, 5, 6})}), Cat({Int(0), Int(-1)}),
                             Cat({Int(0), Int(INT_MAX)}), Cat({Int(0), Bytes{3, 0}}),
                             Cat({Int(0), Bytes(body.begin(), body.end() - 1)})}) {
        // Four points need 64 bytes where 48 follow; the other inputs are a negative count, a huge
        // one, a count cut to two bytes and a body one byte short.
        QlGeoMultiPoint kept = Of({{9, 9}});
        EXPECT_FALSE(LoadFrom(kept, bad));
        EXPECT_EQ(PointsOf(kept), std::vector<QlPoint2D>({{9, 9}}));
    }
    for (int id : LoggedIds())
        EXPECT_EQ(id, 29106);
}

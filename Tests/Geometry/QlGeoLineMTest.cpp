// The measured line: its stream body, the measure range and style that
// follow the bounds, construction and part editing, handles and transforms
// that carry the measures, and the records of "Src/Geometry/QlGeoLineM".
#include "Base/QlStyle.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

using Measured = std::vector<QlPoint3D>;

class QlGeoLineMTest : public LoggedTest {
protected:
    // The records since the last call, which all come from the measured line.
    std::vector<int> TakeIds() { return TakeIdsFrom("Src/Geometry/QlGeoLineM"); }
    static void Reset()
    {
        QlLogFile::GetInstance(true).Close(1);
        EXPECT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
    }
};

// Opens the cache and the rotation call to the tests.
struct OpenLineM : QlGeoLineM {
    using QlGeoLineM::ComputeBounds;
    using QlGeoLineM::Rotate;
    int rotations = 0;
    double lastAngle = -1;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override
    {
        ++rotations;
        lastAngle = angle;
        QlGeoLineM::Rotate(center, cosAngle, sinAngle, angle);
    }
};

QlGeoLineM LineM(const Measured& points, const Sizes& sizes)
{
    QlGeoLineM line;
    EXPECT_EQ(line.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return line;
}

QlGeoLineM LineM(const Measured& points)
{
    return LineM(points, {static_cast<int>(points.size())});
}

Measured PointsOf(const QlGeoLineM& line)
{
    const QlPoint3D* p = line.GetPoints(0);
    return p ? Measured(p, p + line.GetPointCount()) : Measured();
}

Sizes SizesOf(const QlGeoLineM& line)
{
    const int* s = line.GetPolyCounts();
    return s ? Sizes(s, s + line.GetSubCount()) : Sizes();
}

// Exact comparison of x, y and m.
void ExpectSame(const Measured& actual, const Measured& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].x, expected[i].x) << "point " << i;
        EXPECT_EQ(actual[i].y, expected[i].y) << "point " << i;
        EXPECT_EQ(actual[i].z, expected[i].z) << "point " << i;
    }
}

const Measured Five = {{0, 0, 0}, {1, 0, 10}, {2, 0, 20}, {3, 0, 30}, {4, 0, 40}};

}  // namespace

TEST_F(QlGeoLineMTest, BodyHoldsRawTriplesUnderEveryCodec)
{
    QlGeoLineM fresh;
    EXPECT_EQ(fresh.GetMonotonicStyle(), QlGeoLineM::MonotonicNone);
    EXPECT_EQ(fresh.GetMaxMeasure(), 0);
    EXPECT_EQ(fresh.GetMinMeasure(), 0);
    EXPECT_EQ(fresh.GetPointCount(), 0);
    EXPECT_EQ(fresh.GetType(), QlGeometry::GeoLineM);
    EXPECT_EQ(fresh.GetDimension(), 1);

    // One part of 2 points with codec 3: 01 00 00 03, the size, 6 doubles.
    const QlGeoLineM line = LineM({{1.5, -2, 7}, {3, 4.25, -9999}});
    const Bytes body = Body(line, 3, false);
    EXPECT_EQ(body, Cat({Bytes({0x01, 0x00, 0x00, 0x03}), Int(2), Doubles({1.5, -2, 7, 3, 4.25, -9999})}));
    for (int codec = 0; codec <= 4; ++codec) {
        EXPECT_EQ(Body(line, codec, true), Cat({Uint(0x01000000u * codec + 1), Int(2),
                                                Doubles({1.5, -2, 7, 3, 4.25, -9999})}));
        for (bool kdb : {false, true}) {
            QlGeoLineM back = LineM({{9, 9, 9}, {8, 8, 8}});
            ASSERT_TRUE(LoadBody(back, body, codec, kdb)) << codec << kdb;
            ExpectSame(PointsOf(back), PointsOf(line));
            // The range and style are not stored: they come back with the bounds.
            EXPECT_EQ(back.GetBounds(), QlRect2D(1.5, 4.25, 3, -2));
            EXPECT_EQ(back.GetMaxMeasure(), 7);
            EXPECT_EQ(back.GetMinMeasure(), -9999);
            EXPECT_EQ(back.GetMonotonicStyle(), QlGeoLineM::MonotonicDecrease);
        }
    }
    // Through the record as a provider stores it, and a header whose top
    // byte is no codec at all.
    EXPECT_EQ(Record(line, QlDataCodec::encTByte, true), Cat({Int(0), body}));
    QlGeoLineM loaded;
    ASSERT_TRUE(LoadFrom(loaded, Cat({Int(0), Uint(0xFF000002), Int(1), Int(1), Doubles({1, 2, 3, 4, 5, 6})})));
    EXPECT_EQ(SizesOf(loaded), Sizes({1, 1}));  // not validated
    ExpectSame(PointsOf(loaded), {{1, 2, 3}, {4, 5, 6}});
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoLineMTest, BodiesShorterThanTheirCountsAreRefused)
{
    const struct {
        const char* what;
        Bytes body;
    } cases[] = {
        {"nothing", {}},
        {"half a header", {1, 0}},
        {"more sizes than bytes", Cat({Int(3), Int(2)})},
        {"a part count beyond the bytes", Uint(0x00FFFFFF)},
        {"a negative size", Cat({Int(2), Int(-1), Int(3), Doubles({0, 0, 0, 1, 1, 1})})},
        {"sizes beyond an int", Cat({Int(2), Int(INT_MAX), Int(2), Doubles({0, 0, 0, 1, 1, 1})})},
        {"points one double short", Cat({Int(1), Int(2), Doubles({0, 0, 0, 1, 1})})},
        {"points one byte short", Cat({Int(1), Int(2), Doubles({0, 0, 0, 1, 1}), Bytes(7)})},
        {"a size with no points", Cat({Int(1), Int(1000)})},
    };
    for (const auto& c : cases) {
        QlGeoLineM line = LineM({{7, 7, 1}, {8, 8, 2}});
        EXPECT_FALSE(LoadBody(line, c.body, 0, false)) << c.what;
        ExpectSame(PointsOf(line), {{7, 7, 1}, {8, 8, 2}});
        EXPECT_EQ(SizesOf(line), Sizes({2})) << c.what;
        QlGeoLineM record;
        EXPECT_FALSE(LoadFrom(record, Cat({Int(0), c.body}))) << c.what;
    }
    for (const QlLogItem& item : Records())
        EXPECT_EQ(item.m_nResID, 29106u);
    Reset();

    // Every cut of a sound record is refused.
    const Bytes record = Record(LineM(Five, {2, 3}), QlDataCodec::encRaw, true);
    for (size_t length = 0; length < record.size(); ++length) {
        QlGeoLineM cut;
        EXPECT_FALSE(LoadFrom(cut, Bytes(record.begin(), record.begin() + length))) << length;
    }
    Reset();

    // More parts than the header holds are not stored.
    const int parts = 1 << 24;
    Bytes many = Cat({Uint(parts - 1), Bytes(4 * static_cast<size_t>(parts - 1))});
    QlGeoLineM full;
    ASSERT_TRUE(LoadBody(full, many, 0, false));
    many = Bytes();
    QlPoint3D two[2] = {{0, 0, 0}, {1, 1, 1}};
    ASSERT_EQ(full.AddSub(two, 2), 1);
    ASSERT_EQ(full.GetSubCount(), parts);
    QlMemoryStream out;
    out.Open(QlStreamStore, 64);
    EXPECT_FALSE(full.SaveGeoData(out, QlDataCodec::encRaw, false));
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_EQ(TakeIds(), std::vector<int>({29109}));
}

TEST_F(QlGeoLineMTest, StyleAndRangeFollowTheWalkOverAllPoints)
{
    using S = QlGeoLineM::QlMonotonicStyle;
    const S none = QlGeoLineM::MonotonicNone, up = QlGeoLineM::MonotonicIncrease,
            down = QlGeoLineM::MonotonicDecrease;
    const struct {
        std::vector<double> measures;
        S before;  // the style the line held from its last computation
        S style;
        double min, max;
    } cases[] = {
        {{5, 5, 7}, none, none, 5, 7},  // an equal first pair leaves the style
        {{5, 5, 7}, up, up, 5, 7},
        {{5, 5, 4}, up, none, 4, 5},
        {{5, 7, 7}, none, up, 5, 7},
        {{7, 5, 6}, none, none, 5, 7},
        {{9, 8, 8}, none, down, 8, 9},
        {{9, 8, 8}, up, down, 8, 9},
        {{-9999, 1, 2}, none, up, -9999, 2},  // counted like any value
        {{3, -9999, 4}, none, none, -9999, 4},
        {{4}, down, down, 4, 4},  // one point: the style stays
    };
    for (const auto& c : cases) {
        // A first part computed for the style to start from, then removed
        // (neither DelSub nor AddSub touches the cache).
        OpenLineM line;
        const QlPoint3D pair[2] = {{0, 0, 0}, {1, 1, c.before == down ? -1.0 : 1.0}};
        line.Make(pair, 2);
        if (c.before != none) {
            ASSERT_EQ(line.GetMonotonicStyle(), c.before);
        }
        Measured points;
        for (size_t i = 0; i < c.measures.size(); ++i)
            points.push_back(QlPoint3D(static_cast<double>(i), 10.0 - 2.0 * i, c.measures[i]));
        points.push_back(QlPoint3D(0, 10, 0));  // dropped again below for the one-point case
        line.AddSub(points.data(), static_cast<int>(points.size()) - (points.size() == 2 ? 0 : 1));
        line.DelSub(0);
        if (points.size() == 2)
            line.DelNode(11);
        const QlRect2D bounds = line.ComputeBounds();
        const double n = static_cast<double>(c.measures.size());
        EXPECT_EQ(bounds, QlRect2D(0, 10, n - 1, 12 - 2 * n)) << c.measures[0];
        EXPECT_EQ(line.GetMonotonicStyle(), c.style) << c.measures[0] << " from " << c.before;
        EXPECT_EQ(line.GetMinMeasure(), c.min);
        EXPECT_EQ(line.GetMaxMeasure(), c.max);
    }
    // No points: the all-zero extent, the cache as it was.
    OpenLineM empty;
    EXPECT_EQ(empty.ComputeBounds(), QlRect2D(0, 0, 0, 0));
}

TEST_F(QlGeoLineMTest, InflateScalesTheMeasuresAndKeepsTheCachedRange)
{
    QlGeoLineM line = LineM({{0, 0, 1}, {2, 1, 3}, {4, 4, 2}});
    EXPECT_EQ(line.GetMaxMeasure(), 3);
    line.Inflate(2);
    ExpectSame(PointsOf(line), {{0, 0, 2}, {4, 2, 6}, {8, 8, 4}});
    EXPECT_EQ(line.GetBounds(), QlRect2D(0, 8, 8, 0));
    EXPECT_EQ(line.GetMaxMeasure(), 3);  // until the bounds are next computed
    line.SetPoint(0, QlPoint3D(0, 0, 2));
    EXPECT_EQ(line.GetMaxMeasure(), 6);
    line.Inflate(2, 3);
    ExpectSame(PointsOf(line), {{0, 0, 2}, {8, 6, 6}, {16, 24, 4}});
    line.Inflate(1, 1, -0.5);
    ExpectSame(PointsOf(line), {{0, 0, -1}, {8, 6, -3}, {16, 24, -2}});

    // A negative factor keeps the cached bounds normalised: the extent the
    // scaled points have.
    line.Inflate(-1, -2);
    const QlRect2D kept = line.GetBounds();
    EXPECT_EQ(kept, QlRect2D(-16, 0, 0, -48));
    EXPECT_TRUE(kept.left < kept.right && kept.bottom < kept.top);
    EXPECT_TRUE(line.HitTest(QlPoint2D(-8, -12), 1e-9));
    line.Offset(QlSize2D(1, 2));
    EXPECT_EQ(line.GetBounds(), QlRect2D(-15, 2, 1, -46));
    ExpectSame(PointsOf(line), {{1, 2, -1}, {-7, -10, -3}, {-15, -46, -2}});

    // Nothing for a measured line that is not valid, with its record.
    QlGeoLineM empty;
    empty.Inflate(2);
    empty.Offset(1, 1);
    EXPECT_EQ(TakeIds(), std::vector<int>({30164, 30164}));
}

TEST_F(QlGeoLineMTest, MakeClearsFirstAndKeepsWholeParts)
{
    const struct {
        Sizes sizes;
        unsigned char answer;
        Measured points;
        Sizes kept;
        std::vector<int> ids;
    } cases[] = {
        {{1, 3, 1}, 1, {Five[1], Five[2], Five[3]}, {3}, {}},
        {{2, 1, 2}, 1, {Five[0], Five[1], Five[3], Five[4]}, {2, 2}, {}},
        {{1, 1}, 0, {}, {}, {29733}},  // no whole part: refused and left empty
        {{0}, 0, {}, {}, {29733}},
        {{}, 0, {}, {}, {29733}},
        {{-1, 3}, 0, {}, {}, {29733}},  // would walk before the first point
        {{INT_MAX, 2}, 0, {}, {}, {29733}},
    };
    for (const auto& c : cases) {
        QlGeoLineM line = LineM({{9, 9, 9}, {8, 8, 8}});
        TakeIds();
        EXPECT_EQ(line.Make(Five.data(), c.sizes.data(), static_cast<int>(c.sizes.size())), c.answer);
        ExpectSame(PointsOf(line), c.points);
        EXPECT_EQ(SizesOf(line), c.kept);
        EXPECT_EQ(TakeIds(), c.ids);
    }

    QlGeoLineM line = LineM(Five, {5});
    EXPECT_EQ(line.Make(Five.data(), 1), 0);  // unchanged
    EXPECT_EQ(line.AddSub(Five.data(), 1), 0);
    EXPECT_EQ(line.Make(nullptr, 2), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29317, 29315, 29317}));
    EXPECT_EQ(SizesOf(line), Sizes({5}));

    // A part goes before an existing one only, without a record otherwise.
    const Measured extra = {{7, 7, 7}, {8, 8, 8}};
    EXPECT_EQ(line.InsertSub(line.GetSubCount(), extra.data(), 2), 0);
    EXPECT_EQ(line.InsertSub(-1, extra.data(), 2), 0);
    EXPECT_EQ(line.InsertSub(0, extra.data(), 1), 0);
    EXPECT_TRUE(TakeIds().empty());
    EXPECT_EQ(line.InsertSub(0, extra.data(), 2), 1);
    EXPECT_EQ(line.AddSub(line.GetPoints(0), 2), 1);  // its own points
    EXPECT_EQ(SizesOf(line), Sizes({2, 5, 2}));
    EXPECT_EQ(line.GetPoints(1), line.GetPoints(0) + 2);
    EXPECT_EQ(line.GetPoints(3), nullptr);
    EXPECT_EQ(line.GetSubPntCount(1), 5);
    EXPECT_EQ(line.GetSubPntCount(3), 0);
    EXPECT_EQ(line.DelSub(1), 1);
    EXPECT_EQ(line.DelSub(2), 0);
    ExpectSame(PointsOf(line), {extra[0], extra[1], extra[0], extra[1]});
    EXPECT_EQ(line.SetPoint(3, QlPoint3D(1, 2, 3)), 1);
    EXPECT_EQ(line.SetPoint(4, QlPoint3D(1, 2, 3)), 0);

    // From another measured line: its bounds and cache when they are up to
    // date; its own parts as input.
    QlGeoLineM other = LineM({{0, 0, 5}, {3, 4, 1}});
    other.GetBounds();
    other.Inflate(2, 2, 1);  // bounds kept up to date, cache from before
    QlGeoLineM copy;
    ASSERT_EQ(copy.Make(other), 1);
    EXPECT_EQ(copy.GetBounds(), QlRect2D(0, 8, 6, 0));
    EXPECT_EQ(copy.GetMonotonicStyle(), QlGeoLineM::MonotonicDecrease);
    EXPECT_EQ(copy.GetMaxMeasure(), 5);
    ASSERT_EQ(copy.Make(copy), 1);
    ExpectSame(PointsOf(copy), PointsOf(other));
    QlGeoLineM dirty = LineM({{0, 0, 1}, {1, 1, 2}});
    ASSERT_EQ(copy.Make(dirty), 1);
    EXPECT_EQ(copy.GetMaxMeasure(), 2);
    EXPECT_EQ(copy.GetMonotonicStyle(), QlGeoLineM::MonotonicIncrease);
    EXPECT_EQ(copy.Make(QlGeoLineM()), 0);
    EXPECT_EQ(copy.GetPointCount(), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29733}));

    EXPECT_EQ(copy.Combination(&other), 1);
    QlGeoLine plain;
    EXPECT_EQ(copy.Combination(&plain), 0);
}

TEST_F(QlGeoLineMTest, HandlesAndEditingToolsCarryTheMeasures)
{
    QlGeoLineM line = LineM({{0, 0, 5}, {10, 0, 6}, {20, 0, 7}, {30, 0, 8}, {40, 0, 9}}, {2, 3});
    EXPECT_EQ(line.GetHandleCount(), 14);
    QlPoint2D p(-1, -1);
    EXPECT_EQ(line.GetHandle(12, p), 1);
    EXPECT_EQ(p, QlPoint2D(20, 0));
    EXPECT_EQ(line.GetHandle(15, p), -1);
    line.MoveHandle(12, QlPoint2D(20, 5), QlEditType::EditNone);
    EXPECT_EQ(PointsOf(line)[2].z, 7);
    EXPECT_EQ(PointsOf(line)[2].y, 5);
    line.MoveHandle(15, QlPoint2D(1, 1), QlEditType::EditNone);  // beyond the handles
    line.MoveHandle(0, QlPoint2D(1, 1), QlEditType::EditNone);

    // AddHandle inserts a vertex of measure 0 into the part holding it.
    line.AddHandle(13, QlPoint2D(25, 0), QlEditType::EditNone);
    EXPECT_EQ(SizesOf(line), Sizes({2, 4}));
    ExpectSame({PointsOf(line)[3]}, {{25, 0, 0}});
    line.AddHandle(99, QlPoint2D(50, 0), QlEditType::EditNone);  // at the end: the last part
    line.AddHandle(10, QlPoint2D(0, 0), QlEditType::EditParallelLine);
    EXPECT_EQ(SizesOf(line), Sizes({2, 5}));
    EXPECT_EQ(line.DelNode(10), 1u);
    EXPECT_EQ(line.DelNode(9), 0u);
    EXPECT_EQ(line.DelNode(10), 1u);  // the part of one point goes
    EXPECT_EQ(SizesOf(line), Sizes({5}));
    QlGeoLineM none;
    none.AddHandle(10, QlPoint2D(1, 2), QlEditType::EditNone);
    EXPECT_EQ(SizesOf(none), Sizes({1}));

    // The parallel tool: two parts, all measures 0; the line's guide line.
    Measured before = PointsOf(line);
    QlPoint2D given[] = {{0, 1}, {0, 0}, {10, 0}};
    line.MakeWithPoints(given, 2, QlEditType::EditParallelLine);
    line.MakeWithPoints(given, 3, QlEditType::EditNone);
    ExpectSame(PointsOf(line), before);
    line.MakeWithPoints(given, 3, QlEditType::EditParallelLine);
    EXPECT_EQ(SizesOf(line), Sizes({2, 2}));
    const Measured made = PointsOf(line);
    const Measured parallel = {{0, 0, 0}, {10, 0, 0}, {0, 1, 0}, {10, 1, 0}};
    for (size_t i = 0; i < parallel.size(); ++i) {
        EXPECT_NEAR(made[i].x, parallel[i].x, 1e-12);
        EXPECT_NEAR(made[i].y, parallel[i].y, 1e-12);
        EXPECT_EQ(made[i].z, 0);
    }
    std::unique_ptr<QlGeometry> guide(line.CalAssistantLine(given, 2, QlEditType::EditParallelLine, nullptr));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->GetType(), QlGeometry::GeoLine);
    EXPECT_EQ(guide->GetStyle()->GetLineStyle(), 2);
    EXPECT_EQ(line.CalAssistantLine(given, 3, QlEditType::EditParallelLine, nullptr), nullptr);
    QlArray<QlEditType::EditAssistantPoint> assist;
    line.CalAssistantPoints(given, 1, assist, QlEditType::EditParallelLine);
    line.CalAssistantPoints(given, 3, assist, QlEditType::EditParallelLine);
    ASSERT_EQ(assist.GetSize(), 1);
    EXPECT_EQ(assist[0].m_nKind, 3);

    // Snap lines are plane copies of the parts; no snap points.
    QlArray<QlArray<QlPoint2D>*> lines;
    ASSERT_TRUE(line.GetSnapLines(lines));
    ASSERT_EQ(lines.GetSize(), 2);
    EXPECT_EQ(Points(lines[1]->begin(), lines[1]->end()), Points({{0, 1}, {10, 1}}));
    for (QlArray<QlPoint2D>* a : lines)
        delete a;
    lines.RemoveAll();
    QlArray<QlPoint2D> snaps;
    EXPECT_FALSE(line.GetSnapPoints(snaps));
    EXPECT_FALSE(QlGeoLineM().GetSnapLines(lines));
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoLineMTest, TransformsMoveXAndYOnly)
{
    OpenLineM line;
    const Measured points = {{1, 0, 4}, {3, 0, 5}, {3, 2, -9999}};
    line.Make(points.data(), 3);
    line.Rotate(QlPoint2D(1, 0), 90.0);
    EXPECT_EQ(line.rotations, 1);
    EXPECT_EQ(line.lastAngle, 0);  // the degrees do not travel on
    const Measured turned = PointsOf(line);
    EXPECT_NEAR(turned[1].x, 1, 1e-12);
    EXPECT_NEAR(turned[1].y, 2, 1e-12);
    EXPECT_NEAR(turned[2].x, -1, 1e-12);
    EXPECT_EQ(turned[2].z, -9999);

    // Mirror: true also about two equal points, which moves nothing.
    QlGeoLineM m = LineM(points);
    EXPECT_TRUE(m.Mirror(QlPoint2D(5, 5), QlPoint2D(5, 5)));
    ExpectSame(PointsOf(m), points);
    EXPECT_TRUE(m.Mirror(QlPoint2D(0, 1), QlPoint2D(1, 1)));
    ExpectSame(PointsOf(m), {{1, 2, 4}, {3, 2, 5}, {3, 0, -9999}});
    EXPECT_FALSE(QlGeoLineM().Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));

    // Resize scales x and y onto the rectangle.
    EXPECT_TRUE(m.Resize(QlRect2D(0, 4, 4, 0)));
    ExpectSame(PointsOf(m), {{0, 4, 4}, {4, 4, 5}, {4, 0, -9999}});
    EXPECT_FALSE(m.Resize(QlRect2D(1, 1, 1, 1)));
    QlGeoLineM dot = LineM({{2, 2, 0}, {2, 2, 1}});
    EXPECT_FALSE(dot.Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_EQ(TakeIds(), std::vector<int>({29195, 29812, 30164}));  // newest first

    // Plane measures: length, inner point, hit test through a line.
    const QlGeoLineM two = LineM({{0, 0, 1}, {3, 4, 1}, {10, 10, 2}, {10, 20, 3}, {10, 30, 4}}, {2, 3});
    EXPECT_DOUBLE_EQ(two.GetLength(), 25);
    EXPECT_EQ(two.GetInnerPoint(), QlPoint2D(10, 20));
    EXPECT_EQ(LineM({{0, 0, 1}, {3, 4, 1}}).GetInnerPoint(), QlPoint2D(1.5, 2));
    EXPECT_EQ(QlGeoLineM().GetInnerPoint(), QlPoint2D(0, 0));
    EXPECT_TRUE(two.HitTest(QlPoint2D(10, 25), 0));
    EXPECT_FALSE(two.HitTest(QlPoint2D(5, 5), 0.5));
    EXPECT_FALSE(QlGeoLineM().HitTest(QlPoint2D(0, 0), 1));
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));

    // Reverse turns every part, measures included; the bounds stay.
    QlGeoLineM r = LineM(Five, {2, 3});
    EXPECT_EQ(r.Reverse(), 1);
    ExpectSame(PointsOf(r), {Five[1], Five[0], Five[4], Five[3], Five[2]});
    EXPECT_EQ(QlGeoLineM().Reverse(), 0);
    TakeIds();
}

TEST_F(QlGeoLineMTest, SpatialDataCopiesAndConversionsDropTheMeasures)
{
    QlGeoLineM line = LineM(Five, {2, 3});
    line.SetID(4);
    QlStyle style;
    style.SetLineWidth(3);
    line.SetStyle(&style);
    {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> sizes;
        int parts = 0;
        ASSERT_TRUE(line.GetSpatialData(points, sizes, parts, 0));
        EXPECT_EQ(parts, 2);
        EXPECT_EQ(sizes.GetData(), line.GetPolyCounts());  // lent
        EXPECT_EQ(points[4], QlPoint2D(4, 0));              // a new plane array, freed by the holder
    }
    QlGeoLine plain;
    ASSERT_TRUE(line.ConvertToLine(plain, 0));
    EXPECT_EQ(PointsOf(plain), Points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    EXPECT_EQ(SizesOf(plain), Sizes({2, 3}));
    const QlGeometry& base = line;
    EXPECT_DOUBLE_EQ(base.GetLength(), 3);
    EXPECT_EQ(base.GetArea(), 0);
    EXPECT_EQ(base.GetSubCount(), 2);

    // Copies own their style, parts and cache.
    line.GetBounds();
    QlGeoLineM copy(line);
    QlGeoLineM assigned;
    assigned = line;
    for (QlGeoLineM* c : {&copy, &assigned}) {
        EXPECT_EQ(c->GetID(), 4);
        ASSERT_NE(c->GetStyle(), nullptr);
        EXPECT_NE(c->GetStyle(), line.GetStyle());
        EXPECT_NE(c->GetPoints(0), line.GetPoints(0));
        EXPECT_EQ(c->GetMaxMeasure(), 40);
    }
    line.Clear();
    EXPECT_EQ(line.GetPolyCounts(), nullptr);
    EXPECT_EQ(line.GetMonotonicStyle(), QlGeoLineM::MonotonicNone);
    EXPECT_EQ(copy.GetPointCount(), 5);
}

TEST_F(QlGeoLineMTest, EveryRecordOfTheMeasuredLineHasAText)
{
    for (int id : {29106, 29109, 29195, 29315, 29317, 29733, 29812, 30164}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}

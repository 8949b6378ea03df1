// The rounded rectangle: construction and its refusal, measures, the
// outline of four quarter ellipses (square corners for a radius of 0), hit
// test, transforms, the radius and corner handles and the three-point tool,
// the 56-byte record and the XML form, with the records of
// "Src/Geometry/QlGeoRectRound".
#include "Base/QlStyle.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoRectRound.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Checks the rounded rectangle by comparing its seven numbers, its outline and its stored forms
// with values worked out by hand. Shapes are built by one helper and flattened to a list of
// numbers by another, so most checks are a single comparison. Refusals are tested twice over, by
// the return value and by the ids logged under this source name. The log is shared state within a
// test: ids have to be taken after each group of refusals, or they turn up in the next check.
const char* const File = "Src/Geometry/QlGeoRectRound";
const double Pi = 3.14159265358979323846;

class QlGeoRectRoundTest : public ShapeTest {
protected:
    // Taking the ids also removes them: ConstructionAndMeasures sees two 30164 at first and later
    // just the one logged since.
    std::vector<int> Ids() { return TakeIds(File); }
};

// Uses EXPECT because a gtest ASSERT returns without a value and so cannot stand in a function
// that returns a shape. A refused Make is still reported as a failure of the calling test.
QlGeoRectRound Round(const QlPoint2D& c, double w, double h, double angle, double rx, double ry)
{
    QlGeoRectRound r;
    EXPECT_TRUE(r.Make(c, QlSize2D(w, h), angle, rx, ry));
    return r;
}

// The angle comes last here, although Make takes it before the radii; expected lists must follow
// this order.
std::vector<double> Fields(const QlGeoRectRound& r)
{
    return {r.GetCenterPoint().x, r.GetCenterPoint().y, r.GetWidth(), r.GetHeight(),
            r.GetRadiusX(),       r.GetRadiusY(),       r.GetAngle()};
}

}  // namespace

TEST_F(QlGeoRectRoundTest, ConstructionAndMeasures)
{
    // A new shape, all 0, is valid.
    EXPECT_TRUE(QlGeoRectRound().IsValid());
    // Radii of 5 and 2 are exactly half of 10 by 4, the largest that Make accepts; 5.1 is refused
    // below.
    QlGeoRectRound r = Round({1, 1}, 10, 4, 0, 5, 2);
    EXPECT_FALSE(r.Make(QlPoint2D(1, 1), QlSize2D(10, 4), 30, 5.1, 2));
    // A refused Make from plain numbers does not keep the old shape but sets it all to 0.
    EXPECT_EQ(Fields(r), std::vector<double>(7, 0));
    EXPECT_FALSE(r.Make(QlRect2D(0, 4, 10, 0), 0, 1, -1));
    EXPECT_EQ(Ids(), (std::vector<int>{30164, 30164}));

    // Area is w * h - (4 - pi) * rx * ry: 40 - 0.858 for radii of 1. Length is the straight sides
    // plus one whole ellipse: 28 - 8 + 2 * pi = 26.283. With radii 5 and 2 the sides shrink to
    // nothing and what is left is the ellipse approximation pi * (1.5 * (rx + ry) - sqrt(rx *
    // ry)).
    const struct {
        double w, h, rx, ry;
        double area, length;
    } measures[] = {{10, 4, 1, 1, 40 - 0.8584073464102069, 26.283185307179586},
                    {10, 4, 0, 0, 40, 28},
                    {10, 4, 5, 2, 40 - 0.8584073464102069 * 10, 28 - 28 + Pi * (10.5 - std::sqrt(10))}};
    for (const auto& m : measures) {
        const QlGeoRectRound shape = Round({3, 3}, m.w, m.h, 17, m.rx, m.ry);
        EXPECT_DOUBLE_EQ(shape.GetArea(), m.area);
        EXPECT_DOUBLE_EQ(shape.GetLength(), m.length);
    }

    // From a rectangle of either kind; from another shape when it is valid.
    QlGeoRect rect;
    rect.Make(QlPoint2D(2, 3), QlSize2D(6, 4), 30);
    ASSERT_TRUE(r.Make(rect, 1, 2));
    EXPECT_EQ(Fields(r), (std::vector<double>{2, 3, 6, 4, 1, 2, 30}));
    ASSERT_TRUE(r.Make(QlRect2D(0, 4, 10, 0), 15, 1, 1));
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(5, 2));
    QlGeoRectRound copy;
    r.SetID(4);
    ASSERT_TRUE(copy.Make(r));
    EXPECT_EQ(copy.GetID(), 4);
    r.SetRadiusX(6);  // unchecked against the width here
    // A radius of 6 needs a width of 12, so the source is invalid. Unlike the refusals above, this
    // one leaves the target as it was.
    EXPECT_FALSE(copy.Make(r));
    EXPECT_EQ(copy.GetRadiusX(), 1);
    EXPECT_EQ(Ids(), std::vector<int>{30164});

    EXPECT_FALSE(r.SetWidth(0));
    EXPECT_FALSE(r.SetHeight(-1));
    EXPECT_FALSE(r.SetRadiusX(-0.5));
    // NaN compares false with everything, so a bare test for below 0 would let it through.
    EXPECT_FALSE(r.SetRadiusY(std::nan("")));
    EXPECT_EQ(Ids(), (std::vector<int>{29306, 29307, 29305, 29305}));
    EXPECT_TRUE(r.SetRadiusY(0));
}

TEST_F(QlGeoRectRoundTest, OutlineOfQuarterEllipses)
{
    const QlGeoRectRound r = Round({0, 0}, 10, 4, 0, 2, 1);
    // Each corner takes a quarter of the segments and has both its ends: 36 / 4 = 9 steps, 10
    // points, times 4 plus the closing point is 41. 0 stands for the default and gives the same
    // count as 72.
    const struct {
        int segments;
        size_t points;
    } counts[] = {{36, 41}, {72, 77}, {0, 77}, {4, 9}};
    for (const auto& c : counts)
        EXPECT_EQ(Polyline(r, c.segments).size(), c.points) << c.segments;
    const std::vector<QlPoint2D> ring = Polyline(r, 36);
    // Top-left first, counter-clockwise; closed.
    ExpectNear(ring[0], QlPoint2D(-3, 2));
    // With 10 points to a corner, index 9 ends the first, 10 starts the second and 30 the fourth.
    // One step is 10 degrees, so index 4 lies at 40.
    ExpectNear(ring[9], QlPoint2D(-5, 1));
    ExpectNear(ring[10], QlPoint2D(-5, -1));
    ExpectNear(ring[30], QlPoint2D(5, 1));
    EXPECT_EQ(ring.back(), ring.front());
    // On the corner ellipses.
    ExpectNear(ring[4], QlPoint2D(-3 - 2 * std::sin(40 * Pi / 180), 1 + std::cos(40 * Pi / 180)));

    // A radius of 0 leaves square corners: every point on the sides.
    const struct {
        double rx, ry;
    } square[] = {{0, 0}, {0, 1}, {2, 0}};
    // One radius of 0 is enough to square the corners, yet the number of points stays 77.
    for (const auto& s : square) {
        const std::vector<QlPoint2D> points = Polyline(Round({0, 0}, 10, 4, 0, s.rx, s.ry), 0);
        ASSERT_EQ(points.size(), 77u);
        for (const QlPoint2D& p : points) {
            // Distance to the nearest side line. Those lines run on past the corners, so the two
            // limits below are needed to keep the point on the rectangle itself.
            const double off = std::min({std::fabs(std::fabs(p.x) - 5), std::fabs(std::fabs(p.y) - 2)});
            EXPECT_LT(off, 1e-12) << s.rx << " " << s.ry << ": " << p.x << "," << p.y;
            EXPECT_LE(std::fabs(p.x), 5 + 1e-12);
            EXPECT_LE(std::fabs(p.y), 2 + 1e-12);
        }
    }

    // Rotated: the bounds are those of the rectangle, and hold the ring.
    const QlGeoRectRound turned = Round({1, 2}, 10, 4, 30, 2, 1);
    QlGeoRect frame;
    frame.Make(QlPoint2D(1, 2), QlSize2D(10, 4), 30);
    ExpectNear(turned.GetBounds(), frame.GetBounds(), 1e-12);
    QlRect2D grown = turned.GetBounds();
    // Room for rounding, as ring points may touch the bounds.
    grown.Inflate(1e-9);
    for (const QlPoint2D& p : Polyline(turned, 0))
        EXPECT_TRUE(grown.PtInRect(p));
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoRectRoundTest, HitTest)
{
    const QlGeoRectRound r = Round({0, 0}, 10, 4, 0, 2, 1);
    const QlGeoRectRound upright = Round({0, 0}, 10, 4, 90, 2, 1);
    const QlGeoRectRound square = Round({0, 0}, 10, 4, 0, 0, 0);
    // The top right corner ellipse has its centre at (3, 1). For (4.5, 1.5) the sum is 0.75^2 +
    // 0.5^2 = 0.81, inside; for (4.7, 1.7) it is 0.85^2 + 0.7^2 = 1.21, outside until a tolerance
    // of 0.2 reaches it. The upright shape has its long side along y, so the same distance of 4.9
    // hits on one axis and misses on the other.
    const struct {
        const QlGeoRectRound* shape;
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {{&r, {0, 0}, 0, true},          {&r, {4.9, 0}, 0, true},        {&r, {5.05, 0}, 0.1, true},
                 {&r, {5.2, 0}, 0.1, false},     {&r, {4.5, 1.5}, 0, true},      {&r, {4.9, 1.9}, 0, false},
                 {&r, {4.7, 1.7}, 0, false},     {&r, {4.7, 1.7}, 0.2, true},    {&r, {-4.5, -1.5}, 0, true},    {&r, {-4.9, -1.9}, 0, false},
                 {&upright, {0, 4.9}, 0, true},  {&upright, {4.9, 0}, 0, false}, {&square, {4.99, 1.99}, 0, true},
                 {&square, {5.05, 2.05}, 0.1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.shape->HitTest(c.point, c.tolerance), c.hit) << c.point.x << "," << c.point.y;
    EXPECT_TRUE(Records().empty());
}

TEST_F(QlGeoRectRoundTest, Transforms)
{
    QlGeoRectRound r = Round({1, 1}, 10, 4, 30, 2, 1);
    // Scales about the origin, so the centre moves from (1, 1) to (2, 2) while sizes and radii
    // double.
    r.Inflate(2, 2);
    EXPECT_EQ(Fields(r), (std::vector<double>{2, 2, 20, 8, 4, 2, 30}));
    // A ratio below 0 mirrors the shape, which stays valid.
    r.Inflate(-1, 1);
    // Sizes and radii take the factor without its sign; the mirroring shows in the centre and in
    // the angle, 360 - 30 = 330.
    EXPECT_EQ(Fields(r), (std::vector<double>{-2, 2, 20, 8, 4, 2, 330}));
    EXPECT_TRUE(r.IsValid());

    r = Round({1, 0}, 10, 4, 20, 2, 1);
    r.Rotate(QlPoint2D(0, 0), 350);
    // 20 + 350 = 370, brought back to 10.
    EXPECT_NEAR(r.GetAngle(), 10, 1e-12);
    ExpectNear(r.GetCenterPoint(), QlPoint2D(std::cos(350 * Pi / 180), std::sin(350 * Pi / 180)));
    r.Offset(1, 1);
    EXPECT_NEAR(r.GetCenterPoint().x, 1 + std::cos(350 * Pi / 180), 1e-12);

    r = Round({0, 0}, 10, 4, 0, 2, 1);
    ASSERT_TRUE(r.Mirror(QlPoint2D(0, 0), QlPoint2D(std::cos(Pi / 6), std::sin(Pi / 6))));
    // Mirroring turns an angle a into twice the axis angle less a: 2 * 30 - 0 = 60.
    EXPECT_NEAR(r.GetAngle(), 60, 1e-9);
    EXPECT_FALSE(r.Mirror(QlPoint2D(1, 1), QlPoint2D(1, 1)));
    EXPECT_EQ(Ids(), std::vector<int>{29126});

    // Resized to its own bounds moved: sizes and radii stay.
    r = Round({0, 0}, 10, 4, 30, 2, 1);
    QlRect2D moved = r.GetBounds();
    moved.Offset(5, 5);
    ASSERT_TRUE(r.Resize(moved));
    ExpectNear(r.GetCenterPoint(), QlPoint2D(5, 5));
    EXPECT_NEAR(r.GetWidth(), 10, 1e-9);
    EXPECT_NEAR(r.GetRadiusY(), 1, 1e-9);
    EXPECT_NEAR(r.GetAngle(), 30, 1e-9);
    // Twice as wide, unrotated: width and radius x double.
    r = Round({0, 0}, 10, 4, 0, 2, 1);
    // The bounds grow from 10 to 20 across and stay 4 high, so only the x values double.
    ASSERT_TRUE(r.Resize(QlRect2D(-10, 2, 10, -2)));
    EXPECT_EQ(Fields(r), (std::vector<double>{0, 0, 20, 4, 4, 1, 0}));
    // A box without height is refused.
    EXPECT_FALSE(r.Resize(QlRect2D(0, 0, 1, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29812});
}

TEST_F(QlGeoRectRoundTest, HandlesAndTheThreePointTool)
{
    QlGeoRectRound r = Round({0, 0}, 10, 4, 0, 2, 1);
    // A value no handle has, to show that a refused handle leaves the output alone.
    const QlPoint2D unset(-7, -7);
    const struct {
        int handle;
        int result;
        QlPoint2D point;
    } handles[] = {{1, 2, {-5, -1}}, {2, 1, {-5, 2}}, {3, 1, {5, 2}},  {4, 1, {-5, -2}},
                   {5, 1, {5, -2}},  {9, 1, {5, 0}},  {6, -1, unset}, {0, -1, unset}};
    // The result 2 marks the radius handle, which sits on the left side one radius y above the
    // bottom: -2 + 1 = -1. Unknown numbers give -1.
    for (const auto& h : handles) {
        QlPoint2D p = unset;
        EXPECT_EQ(r.GetHandle(h.handle, p), h.result) << h.handle;
        ExpectNear(p, h.point);
    }
    // The radius handle: its height above the bottom, up to half the
    // smaller side; beyond the bottom side the corners turn square.
    const struct {
        QlPoint2D point;
        double radius;
    } drags[] = {{{-5, -1.5}, 0.5}, {{-5, 0}, 2}, {{-4, 1.5}, 2}, {{-5, -3}, 0}, {{-4, -2.5}, 0}};
    for (const auto& d : drags) {
        r = Round({0, 0}, 10, 4, 0, 2, 1);
        r.MoveHandle(1, d.point, QlEditType::EditNone);
        // For -1.5 the height is -1.5 + 2 = 0.5. At 1.5 it would be 3.5, but half the smaller
        // side, 4 / 2 = 2, is the cap. Both radii get the one value.
        EXPECT_EQ(r.GetRadiusX(), d.radius) << d.point.y;
        EXPECT_EQ(r.GetRadiusY(), d.radius) << d.point.y;
    }
    // A corner moves as the rectangle's; the radii follow radius x, capped.
    r = Round({0, 0}, 10, 4, 0, 2, 1);
    r.MoveHandle(5, QlPoint2D(7, -3), QlEditType::EditNone);
    // The opposite corner (-5, 2) stays, so the size is 12 by 5. Radius x of 2 fits under 2.5 and
    // replaces radius y too.
    EXPECT_EQ(Fields(r), (std::vector<double>{1, -0.5, 12, 5, 2, 2, 0}));
    r.MoveHandle(2, QlPoint2D(5, 0), QlEditType::EditNone);
    // Now (7, -3) stays: 2 by 3, and the cap of 1 cuts both radii.
    EXPECT_EQ(Fields(r), (std::vector<double>{6, -1.5, 2, 3, 1, 1, 0}));
    // Handle 9 can be read but not dragged.
    r.MoveHandle(9, QlPoint2D(50, 50), QlEditType::EditNone);
    r.MoveHandle(10, QlPoint2D(50, 50), QlEditType::EditNone);
    EXPECT_EQ(r.GetWidth(), 2);

    // Three points: two corners, then the radius from the second's side.
    const struct {
        QlPoint2D third;
        double radius;
    } tools[] = {{{3, 3}, 1}, {{3, -5}, 2}, {{3, 9}, 0}, {{3, 4}, 0}};
    // The radius is how far the third point lies below the second corner at y = 4: 4 - 3 = 1, and
    // 4 + 5 = 9 is capped at 2. At or above that side it is 0.
    for (const auto& t : tools) {
        QlPoint2D points[] = {{0, 0}, {10, 4}, t.third};
        r.MakeWithPoints(points, 3, QlEditType::EditNone);
        EXPECT_EQ(Fields(r), (std::vector<double>{5, 2, 10, 4, t.radius, t.radius, 0})) << t.third.y;
    }
    QlPoint2D two[] = {{0, 0}, {10, 4}};
    // Two points do not make a shape; the old one is cleared.
    r.MakeWithPoints(two, 2, QlEditType::EditNone);
    EXPECT_EQ(r.GetWidth(), 0);

    // The caller owns the guide, hence the unique_ptr. It is a plain red rectangle for two points,
    // and there is none for three.
    std::unique_ptr<QlGeometry> guide(r.CalAssistantLine(two, 2, QlEditType::EditNone, nullptr));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->GetType(), QlGeometry::GeoRect);
    EXPECT_EQ(guide->GetStyle()->GetLineColor(), QlRGB(255, 0, 0));
    EXPECT_EQ(r.CalAssistantLine(two, 3, QlEditType::EditNone, nullptr), nullptr);
    r = Round({0, 0}, 10, 4, 90, 2, 1);
    QlArray<QlEditType::EditAssistantPoint> assist;
    r.CalAssistantPoints(two, 3, assist, QlEditType::EditNone);
    r.CalAssistantPoints(two, 2, assist, QlEditType::EditNone);
    ASSERT_EQ(assist.GetSize(), 1);
    EXPECT_EQ(assist[0].m_nKind, 1);
    // The radius handle (-5, -1) turned by 90 degrees: (x, y) becomes (-y, x).
    ExpectNear(assist[0].m_point, QlPoint2D(1, -5));
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(r.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 1);
    QlArray<QlArray<QlPoint2D>*> lines;
    EXPECT_FALSE(r.GetSnapLines(lines));
}

TEST_F(QlGeoRectRoundTest, RecordAndXml)
{
    const QlGeoRectRound r = Round({1, -2}, 10, 4, 12.5, 2.5, 1);
    // 32 bytes of centre and size, 4 of angle in tenths of a degree (12.5 is 125), 4 reserved, 16
    // of radii: 56.
    const Bytes body = Cat({Doubles({1, -2, 10, 4}), Int(125), Int(0), Doubles({2.5, 1})});
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Body(r, static_cast<QlDataCodec::CodecType>(codec)), body);
    QlGeoRectRound back;
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
    EXPECT_EQ(Fields(back), Fields(r));
    // The reserved word is skipped; a record cut short changes nothing.
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), Doubles({1, -2, 10, 4}), Int(-125), Int(99), Doubles({2.5, 1})})));
    // The sign is kept; loading does not bring the angle into 0 to 360.
    EXPECT_EQ(back.GetAngle(), -12.5);
    // The cuts fall on the field borders, before the angle, the reserved word and the radii, and
    // one byte before the end.
    for (size_t cut : {size_t(0), size_t(32), size_t(36), size_t(40), size_t(55)}) {
        QlGeoRectRound kept = Round({9, 9}, 9, 9, 9, 1, 1);
        EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(body.begin(), body.begin() + cut)}))) << cut;
        EXPECT_EQ(kept.GetWidth(), 9);
        EXPECT_TRUE(Logged(29106, File)) << cut;
        // Emptied so that the next cut must log its own entry and the final check for no ids
        // holds.
        ResetLog();
    }

    const QlString xml = r.ToXML(QlGeometry::GMLNative, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(xml.Cstr()).rfind("<vqm:RectRound xmlns:vqm=\"http://www.qel.org/vqm\">", 0), 0u);
    EXPECT_EQ(ElementText(xml, "vqm:CX"), "10.000000");
    EXPECT_EQ(ElementText(xml, "vqm:Obliquity"), "125");
    EXPECT_EQ(ElementText(xml, "vqm:radiusX"), "2.500000");
    // Comes back exactly because these numbers fit in six decimals and the angle in whole tenths.
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(Fields(back), Fields(r));
    // Unchecked; what is missing stays 0.
    ASSERT_TRUE(back.FromXML("<vqm:RectRound><vqm:Obliquity> 451 </vqm:Obliquity>"
                             "<vqm:radiusY>7</vqm:radiusY></vqm:RectRound>",
                             QlGeometry::GMLNative));
    // Spaces around 451 do no harm. A radius of 7 on a height of 0 is taken as read, though Make
    // would refuse it.
    EXPECT_EQ(Fields(back), (std::vector<double>{0, 0, 0, 0, 0, 7, 45.1}));
    EXPECT_FALSE(back.FromXML("<vqm:Rect/>", QlGeometry::GMLNative));
    // The wrong element is refused after the shape has been cleared: the 7 is gone.
    EXPECT_EQ(back.GetRadiusY(), 0);
    EXPECT_TRUE(Ids().empty());

    QlGeoRectRound kept = r;
    EXPECT_TRUE(r.ToXML(QlGeometry::GML310, 0).IsEmpty());
    // An unsupported format is refused before the shape is touched, while the empty text below
    // clears it.
    EXPECT_FALSE(kept.FromXML(xml, QlGeometry::GML310));
    EXPECT_EQ(Fields(kept), Fields(r));
    EXPECT_FALSE(kept.FromXML("", QlGeometry::GMLNative));
    EXPECT_EQ(kept.GetWidth(), 0);
    EXPECT_EQ(Ids(), (std::vector<int>{30161, 29079}));
}

// The circle: the three constructions, measures and bounds, the ring from
// the point east of the centre, hit test, transforms, handles and the
// editing tools, the 24-byte record and the XML forms, with the records of
// "Src/Geometry/QlGeoCircle".
#include "Base/QlStyle.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoLine.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

const char* const File = "Src/Geometry/QlGeoCircle";
const double Pi = 3.14159265358979323846;

class QlGeoCircleTest : public ShapeTest {
protected:
    // Taking the ids also forgets them: after the 30164 of the zero radius, the next call lists
    // 30158 alone. Each check therefore sees what was logged since the previous one.
    std::vector<int> Ids() { return TakeIds(File); }
};

// A refused Make is reported through EXPECT, because ASSERT returns without a value and cannot
// stand in a function that returns a circle. The test then goes on with the default circle.
QlGeoCircle Circle(const QlPoint2D& center, double radius)
{
    QlGeoCircle c;
    EXPECT_TRUE(c.Make(center, radius));
    return c;
}

}  // namespace

TEST_F(QlGeoCircleTest, ThreeConstructionsAndTheirRefusals)
{
    QlGeoCircle c;
    // Three points on the ring: (0, 1) lies at distance 1 from (0, 0), (0, 2) and (1, 1).
    ASSERT_TRUE(c.Make(QlPoint2D(0, 0), QlPoint2D(0, 2), QlPoint2D(1, 1)));
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(0, 1));
    EXPECT_DOUBLE_EQ(c.GetRadius(), 1);
    // The centre is the midpoint of the two points and the radius half their distance of 4. At
    // radius 2 the area and the circumference have the same number, 4 * Pi.
    ASSERT_TRUE(c.Make(QlPoint2D(-1, 2), QlPoint2D(3, 2)));  // a diameter
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_DOUBLE_EQ(c.GetRadius(), 2);
    EXPECT_DOUBLE_EQ(c.GetArea(), 4 * Pi);
    EXPECT_DOUBLE_EQ(c.GetLength(), 4 * Pi);
    // The rectangle is given as left, top, right, bottom with y growing upwards, so the top is 2 +
    // 2 = 4 and the bottom 2 - 2 = 0.
    EXPECT_EQ(c.GetBounds(), QlRect2D(-1, 4, 3, 0));
    EXPECT_TRUE(Ids().empty());

    // Radius 0 is stored but not valid; a negative one is refused.
    ASSERT_TRUE(c.Make(QlPoint2D(0, 0), 0));
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(Ids(), std::vector<int>{30164});
    // A known circle to start from: the three refused calls that follow must leave its centre (5,
    // 5) and radius 1 as they are.
    c = Circle({5, 5}, 1);
    EXPECT_FALSE(c.Make(QlPoint2D(0, 0), -1));
    EXPECT_EQ(Ids(), std::vector<int>{30158});
    // Points on one straight line have no circle through them, and neither do three points of
    // which two coincide. Both are refused with the same id, 29018.
    EXPECT_FALSE(c.Make(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(2, 2)));
    EXPECT_FALSE(c.Make(QlPoint2D(0, 0), QlPoint2D(0, 0), QlPoint2D(2, 2)));
    EXPECT_EQ(Ids(), (std::vector<int>{29018, 29018}));
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(5, 5));
    EXPECT_EQ(c.GetRadius(), 1);
    // The setter differs from Make, which logs 30158 for a negative radius: here the value is
    // dropped silently. Zero is accepted by both.
    c.SetRadius(-2);  // ignored, no record
    EXPECT_EQ(c.GetRadius(), 1);
    c.SetRadius(0);
    EXPECT_EQ(c.GetRadius(), 0);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoCircleTest, RingStartsEastOfTheCentre)
{
    const QlGeoCircle c = Circle({1, 2}, 3);
    // A count of 0 gives 72 steps of 5 degrees and a last point that repeats the first, hence 73.
    // Index 18 is at 18 * 5 = 90 degrees, straight above the centre.
    const std::vector<QlPoint2D> ring = Polyline(c, 0);
    ASSERT_EQ(ring.size(), 73u);
    EXPECT_EQ(ring.front(), QlPoint2D(4, 2));
    EXPECT_EQ(ring.back(), QlPoint2D(4, 2));
    ExpectNear(ring[18], QlPoint2D(1, 5));  // counter-clockwise
    // A count of 4 gives four steps and the closing point. A count of 1 encloses nothing and
    // yields an empty ring, without a record.
    EXPECT_EQ(Polyline(c, 4).size(), 5u);
    EXPECT_TRUE(Polyline(c, 1).empty());
    EXPECT_TRUE(Ids().empty());
    // A circle that was never made gives an empty ring as well, but this time with a record.
    EXPECT_TRUE(Polyline(QlGeoCircle(), 0).empty());
    EXPECT_EQ(Ids(), std::vector<int>{30164});
}

TEST_F(QlGeoCircleTest, HitTestCoversTheDisc)
{
    const QlGeoCircle c = Circle({0, 0}, 2);
    // A point hits when its distance from the centre is at most the radius plus the tolerance: 2.5
    // is within 2 + 0.5 but not within 2 + 0.4. The rim itself counts at tolerance 0.
    const struct {
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {{{0, 0}, 0, true}, {{1, 1}, 0, true}, {{2, 0}, 0, true}, {{2.5, 0}, 0.5, true}, {{2.5, 0}, 0.4, false}};
    for (const auto& k : cases)
        EXPECT_EQ(c.HitTest(k.point, k.tolerance), k.hit) << k.point.x << " " << k.tolerance;
    EXPECT_FALSE(QlGeoCircle().HitTest(QlPoint2D(0, 0), 1));
}

TEST_F(QlGeoCircleTest, Transforms)
{
    QlGeoCircle c = Circle({1, 1}, 1);
    c.Inflate(2, 3);  // unequal ratios: nothing
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(1, 1));
    // Scaling is about the origin, not about the circle's centre, so the centre moves from (1, 1)
    // to (2, 2) while the radius doubles.
    c.Inflate(2);
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(2, 2));
    EXPECT_EQ(c.GetRadius(), 2);
    // A negative ratio mirrors the centre through the origin; the radius
    // stays a size, so the circle stays valid.
    c.Inflate(-1, -1);
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(-2, -2));
    EXPECT_EQ(c.GetRadius(), 2);
    EXPECT_TRUE(c.IsValid());

    c = Circle({1, 0}, 1);
    // The result is dropped on purpose. Asking for the bounds before the move makes a box kept
    // from here show up as wrong in the check after Offset.
    c.GetBounds();
    c.Offset(2);
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(3, 2));
    EXPECT_EQ(c.GetBounds(), QlRect2D(2, 3, 4, 1));
    // The angle is in degrees and turns counter-clockwise: (3, 2) goes to (-2, 3). Mirroring in
    // the y axis then changes the sign of x.
    c.Rotate(QlPoint2D(0, 0), 90);
    ExpectNear(c.GetCenterPoint(), QlPoint2D(-2, 3));
    ASSERT_TRUE(c.Mirror(QlPoint2D(0, 0), QlPoint2D(0, 1)));
    ExpectNear(c.GetCenterPoint(), QlPoint2D(2, 3));

    // The smaller ratio, the centre at the target's.
    ASSERT_TRUE(c.Resize(QlRect2D(10, 10, 16, 0)));
    // The target is 6 wide and 10 high and the circle's box 2 by 2, which gives the ratios 3 and
    // 5. The radius 1 grows by 3, and the centre becomes ((10 + 16) / 2, (10 + 0) / 2).
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(13, 5));
    EXPECT_DOUBLE_EQ(c.GetRadius(), 3);
    // A target given right to left keeps the radius a size.
    ASSERT_TRUE(c.Resize(QlRect2D(6, 3, 0, 0)));
    // The box is 6 by 6 and the target 6 by 3 in size, so the smaller ratio is 0.5 and the radius
    // 3 becomes 1.5.
    EXPECT_DOUBLE_EQ(c.GetRadius(), 1.5);
    EXPECT_TRUE(c.IsValid());
    EXPECT_TRUE(Ids().empty());
    // A target without height is refused with 29812, a circle without extent with 29195.
    EXPECT_FALSE(c.Resize(QlRect2D(0, 0, 5, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29812});
    EXPECT_FALSE(QlGeoCircle().Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29195});
}

TEST_F(QlGeoCircleTest, HandlesAndEditingTools)
{
    QlGeoCircle c = Circle({0, 0}, 1);
    // A point that no handle of this circle has, so that a call which fails to leave its output
    // alone is noticed.
    const QlPoint2D unset(-7, -7);
    const struct {
        int handle;
        int result;
        QlPoint2D point;
    } handles[] = {{1, -1, unset}, {2, 1, {0, 1}},  {3, -1, unset}, {4, 1, {-1, 0}},
                   {5, 1, {1, 0}}, {7, 1, {0, -1}}, {9, 1, {1, 0}}, {10, 0, unset}, {0, -1, unset}};
    for (const auto& h : handles) {
        QlPoint2D p = unset;
        EXPECT_EQ(c.GetHandle(h.handle, p), h.result) << h.handle;
        EXPECT_EQ(p, h.point) << h.handle;
    }
    // The handle above the centre takes the vertical distance alone, |-3| = 3, and ignores the x
    // of 5. The left handle likewise takes |-2| and ignores the y of 9.
    c.MoveHandle(2, QlPoint2D(5, -3), QlEditType::EditNone);
    EXPECT_EQ(c.GetRadius(), 3);
    c.MoveHandle(4, QlPoint2D(-2, 9), QlEditType::EditNone);
    EXPECT_EQ(c.GetRadius(), 2);
    // Handle 9 reports a position, the same as handle 5, but dragging it changes nothing.
    c.MoveHandle(9, QlPoint2D(7, 0), QlEditType::EditNone);
    EXPECT_EQ(c.GetRadius(), 2);

    QlPoint2D pts[] = {{0, 0}, {3, 4}, {6, 0}};
    // The first point is the centre and the second lies on the ring: the distance from (0, 0) to
    // (3, 4) is 5. As a diameter the same two points give half of that.
    c.MakeWithPoints(pts, 2, QlEditType::EditCircleCenter);
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(0, 0));
    EXPECT_EQ(c.GetRadius(), 5);
    c.MakeWithPoints(pts, 2, QlEditType::EditCircleDiameter);
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(1.5, 2));
    EXPECT_EQ(c.GetRadius(), 2.5);
    c.MakeWithPoints(pts, 3, QlEditType::EditCircleThreePoints);
    ExpectNear(c.GetCenterPoint(), QlPoint2D(3, 0.875));
    // This tool wants exactly two points here; a third one empties the circle instead of being
    // ignored.
    c.MakeWithPoints(pts, 3, QlEditType::EditCircleCenter);
    EXPECT_EQ(c.GetRadius(), 0);  // cleared

    // Tools 29 and 47 guide with two points; 45 with all of them.
    const struct {
        QlEditType::EditToolShape tool;
        int count;
        bool made;
        int points;
        bool styled;
    } guides[] = {{QlEditType::EditCircleCenter, 2, true, 2, true},
                  {QlEditType::EditCircleDiameter, 3, true, 0, false},
                  {QlEditType::EditCircleThreePoints, 3, true, 3, true},
                  {QlEditType::EditEllipseBox, 2, false, 0, false}};
    for (const auto& g : guides) {
        // The caller owns the returned line. A tool that does not belong to circles returns null,
        // while the diameter tool with three points returns a line that has neither points nor
        // style.
        std::unique_ptr<QlGeometry> line(c.CalAssistantLine(pts, g.count, g.tool, nullptr));
        ASSERT_EQ(line != nullptr, g.made) << g.tool;
        if (!line)
            continue;
        EXPECT_EQ(dynamic_cast<QlGeoLine&>(*line).GetPointCount(), g.points) << g.tool;
        EXPECT_EQ(line->GetStyle() != nullptr, g.styled) << g.tool;
    }
    QlArray<QlEditType::EditAssistantPoint> assist;
    c.CalAssistantPoints(pts, 3, assist, QlEditType::EditCircleThreePoints);
    EXPECT_EQ(assist.GetSize(), 2);
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(c.GetSnapPoints(snaps));
    ASSERT_EQ(snaps.GetSize(), 1);
}

TEST_F(QlGeoCircleTest, RecordIsCentreAndRadius)
{
    const QlGeoCircle c = Circle({1, -2}, 3.5);
    const Bytes body = Doubles({1, -2, 3.5});
    // The codec has no effect on a circle: each of the values 0 to 4 writes the same three
    // doubles.
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Body(c, static_cast<QlDataCodec::CodecType>(codec)), body) << codec;
    QlGeoCircle back;
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(1, -2));
    EXPECT_EQ(back.GetRadius(), 3.5);

    QlGeoCircle kept = Circle({9, 9}, 9);
    // One double short: the load fails and the circle keeps its old values, so nothing may be
    // stored before the whole record has been read.
    EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Doubles({1, 2})})));
    EXPECT_EQ(kept.GetRadius(), 9);
    EXPECT_EQ(Records().size(), 2u);  // the circle's record and the geometry's
}

TEST_F(QlGeoCircleTest, XmlForms)
{
    const QlGeoCircle c = Circle({1, 2}, 3);
    const QlString native = c.ToXML(QlGeometry::GMLNative, 0);
    EXPECT_EQ(std::string(native.Cstr()),
              "<vqm:Circle xmlns:vqm=\"http://www.qel.org/vqm\">\r\n<vqm:centerPoint>\r\n<vqm:coord>\r\n"
              "<vqm:X>1.000000</vqm:X>\r\n<vqm:Y>2.000000</vqm:Y>\r\n</vqm:coord>\r\n</vqm:centerPoint>\r\n"
              "<vqm:Radius>3.000000</vqm:Radius>\r\n</vqm:Circle>\r\n");
    const QlString gml = c.ToXML(QlGeometry::GML311, 0);
    // GML has the circle as three points on its ring: west (1 - 3, 2), east (1 + 3, 2) and top (1,
    // 2 + 3). Reading computes the centre and radius back from them, which is why the comparison
    // below allows a tolerance.
    EXPECT_EQ(ElementText(gml, "gml:posList"), "-2.000000 2.000000 4.000000 2.000000 1.000000 5.000000");
    for (const auto& [text, version] : {std::pair(native, QlGeometry::GMLNative),
                                        std::pair(gml, QlGeometry::GML310)}) {
        QlGeoCircle back;
        ASSERT_TRUE(back.FromXML(text, version));
        ExpectNear(back.GetCenterPoint(), QlPoint2D(1, 2));
        EXPECT_NEAR(back.GetRadius(), 3, 1e-12);
    }
    EXPECT_TRUE(c.ToXML(QlGeometry::GML212, 0).IsEmpty());
    EXPECT_TRUE(Ids().empty());

    // Version 0 stores what it finds, a negative radius too; a missing
    // radius keeps the current one.
    QlGeoCircle read = Circle({0, 0}, 7);
    ASSERT_TRUE(read.FromXML("<vqm:Circle><vqm:centerPoint><vqm:coord><vqm:X> 4\r\n</vqm:X></vqm:coord>"
                             "</vqm:centerPoint></vqm:Circle>",
                             QlGeometry::GMLNative));
    // The blank before the number and the line break after it do not disturb the reading of 4.
    EXPECT_EQ(read.GetCenterPoint(), QlPoint2D(4, 0));
    EXPECT_EQ(read.GetRadius(), 7);
    ASSERT_TRUE(read.FromXML("<vqm:Circle><vqm:Radius>-1</vqm:Radius></vqm:Circle>", QlGeometry::GMLNative));
    EXPECT_EQ(read.GetRadius(), -1);
    EXPECT_FALSE(read.IsValid());
    // Drops what the invalid circle has logged, since the loop below compares the whole list with
    // a single id.
    Ids();

    // The rows cover a wrong root element, a list too short for three points, a missing circle or
    // list, points on one line (the id that Make logs for them), a version that has no circle
    // form, and empty text.
    const struct {
        const char* text;
        QlGeometry::GMLVersionType version;
        int id;
    } refused[] = {
        {"<vqm:Arc/>", QlGeometry::GMLNative, 30161},
        {"<gml:Curve><gml:segments><gml:Circle><gml:posList>0 0 1</gml:posList></gml:Circle></gml:segments>"
         "</gml:Curve>",
         QlGeometry::GML310, 29083},
        {"<gml:Curve><gml:segments><gml:Circle/></gml:segments></gml:Curve>", QlGeometry::GML310, 29088},
        {"<gml:Curve><gml:segments><gml:Arc/></gml:segments></gml:Curve>", QlGeometry::GML310, 29088},
        {"<gml:Curve><gml:segments><gml:Circle><gml:posList>0 0 1 1 2 2</gml:posList></gml:Circle></gml:segments>"
         "</gml:Curve>",
         QlGeometry::GML311, 29018},
        {"<vqm:Circle/>", QlGeometry::GML212, 30161},
        {"", QlGeometry::GML310, 29079},
    };
    for (const auto& r : refused) {
        // A fresh circle for each row, so the radius of 1 at the end shows that this very refusal
        // left it alone.
        QlGeoCircle k = Circle({1, 1}, 1);
        EXPECT_FALSE(k.FromXML(r.text, r.version)) << r.text;
        EXPECT_EQ(Ids(), std::vector<int>{r.id}) << r.text;
        EXPECT_EQ(k.GetRadius(), 1);
    }
}

// The circular arc: centre, radius and sweep from three points, direction,
// bounds through the extreme points in the sweep, the polyline through the
// middle point, hit test, transforms, handles and editing, the 48-byte record
// and the XML forms, with the records of "Src/Geometry/QlGeoArc".
#include "Base/QlStyle.h"
#include "Geometry/QlGeoArc.h"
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

// Given to TakeIds and Logged to select the arc's own records from those that other sources write
// during the same call.
const char* const File = "Src/Geometry/QlGeoArc";
const double Pi = 3.14159265358979323846;

class QlGeoArcTest : public ShapeTest {
protected:
    // Taking the ids also clears them, so each check covers only what was logged since the one
    // before. A refusal that is expected but not taken would turn up in the next check.
    std::vector<int> Ids() { return TakeIds(File); }
};

// Arguments run start, middle, end. A refused triple fails the running test through EXPECT_TRUE,
// yet an arc is still returned and the test goes on.
QlGeoArc Arc(const QlPoint2D& s, const QlPoint2D& m, const QlPoint2D& e)
{
    QlGeoArc arc;
    EXPECT_TRUE(arc.Make(s, m, e));
    return arc;
}

// The upper half of the unit circle about (1, 0), drawn clockwise.
QlGeoArc Upper()
{
    return Arc({0, 0}, {1, 1}, {2, 0});
}

}  // namespace

TEST_F(QlGeoArcTest, ThreePointsGiveCentreRadiusSweepAndBounds)
{
    // Angles are in degrees and describe the counter-clockwise sweep, whatever the drawing
    // direction. In the third case the centre is (0, 1), the start lies at 270 and the end at 0;
    // the arc is drawn clockwise from 270 down to 0, so the sweep is 0 to 270 and takes in the
    // left extreme at x = -1. Rectangles are given as left, top, right, bottom.
    const struct {
        QlPoint2D s, m, e;
        QlPoint2D center;
        double radius, start, end;
        bool ccw;
        QlRect2D bounds;
    } cases[] = {
        // Clockwise: the sweep runs counter-clockwise from the end point.
        {{0, 0}, {1, 1}, {2, 0}, {1, 0}, 1, 0, 180, false, {0, 1, 2, 0}},
        {{2, 0}, {1, 1}, {0, 0}, {1, 0}, 1, 0, 180, true, {0, 1, 2, 0}},
        // A vertical first chord.
        {{0, 0}, {0, 2}, {1, 1}, {0, 1}, 1, 0, 270, false, {-1, 2, 1, 0}},
        // Through 0 degrees.
        {{0, -1}, {1, 0}, {0, 1}, {0, 0}, 1, 270, 450, true, {0, 1, 1, -1}},
    };
    for (const auto& c : cases) {
        QlGeoArc arc = Arc(c.s, c.m, c.e);
        QlPoint2D center;
        double radius = 0, start = 0, end = 0;
        ASSERT_TRUE(arc.GetCenterPoint(center));
        ExpectNear(center, c.center);
        ASSERT_TRUE(arc.GetRadius(radius));
        EXPECT_NEAR(radius, c.radius, 1e-12);
        ASSERT_TRUE(arc.Get(center, radius, start, end));
        EXPECT_NEAR(start, c.start, 1e-9);
        EXPECT_NEAR(end, c.end, 1e-9);
        EXPECT_EQ(arc.IsCounterClockwise(), c.ccw) << c.s.x << "," << c.s.y;
        // The end angle is not below the start angle here, so their difference is the sweep: 270
        // degrees on radius 1 gives 1.5 Pi.
        EXPECT_NEAR(arc.GetLength(), (c.end - c.start) * Pi / 180 * c.radius, 1e-12);
        ExpectNear(arc.GetBounds(), c.bounds);
    }
    // The angles apart, each in [0, 360).
    QlGeoArc through = Arc({0, -1}, {1, 0}, {0, 1});
    // Get reports this arc as 270 to 450 to keep the sweep readable as a difference, while the
    // single getters fold 450 back to 90. Subtracting their results would give -180 instead of
    // 180.
    double start = 0, end = 0;
    ASSERT_TRUE(through.GetStartAngle(start));
    ASSERT_TRUE(through.GetEndAngle(end));
    EXPECT_NEAR(start, 270, 1e-9);
    EXPECT_NEAR(end, 90, 1e-9);
    EXPECT_NEAR(Upper().GetLength(), Pi, 1e-12);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoArcTest, ArcsFromCentreRadiusAndAngles)
{
    QlGeoArc arc;
    // 350 to 10: twenty degrees through (1, 0).
    ASSERT_TRUE(arc.Make(QlPoint2D(0, 0), 1, 350, 10));
    // The sweep crosses 0 degrees, so the right side is the full radius. The two ends alone would
    // reach only cos 10, about 0.985.
    EXPECT_NEAR(arc.GetBounds().right, 1, 1e-12);
    EXPECT_NEAR(arc.GetLength(), 20 * Pi / 180, 1e-12);
    // 300 to 560 passes 0, 90 and 180 but not 270: the bottom is the start point's.
    ASSERT_TRUE(arc.Make(QlPoint2D(0, 0), 1, 300, 560));
    ExpectNear(arc.GetBounds(), QlRect2D(-1, 1, 1, -std::sqrt(3) / 2));
    EXPECT_NEAR(arc.GetBounds().bottom, -0.8660, 1e-4);
    // The inner point is the middle of the sweep: (300 + 560) / 2 = 430, which is 70 degrees.
    ExpectNear(arc.GetInnerPoint(), QlPoint2D(std::cos(70 * Pi / 180), std::sin(70 * Pi / 180)));
    EXPECT_TRUE(Ids().empty());

    // A radius within 1e-10 of 0 is refused.
    const QlGeoArc before = arc;
    EXPECT_FALSE(arc.Make(QlPoint2D(5, 5), 1e-11, 0, 90));
    EXPECT_EQ(Ids(), std::vector<int>{29016});
    // The refusal comes before any point is replaced, so the arc of the previous Make survives.
    EXPECT_EQ(arc.GetStartPoint(), before.GetStartPoint());
}

TEST_F(QlGeoArcTest, PointsOnOneLineAreRefusedAndLeaveTheArc)
{
    QlGeoArc arc = Upper();
    // No single circle fits these triples: three points on a slanted line, start and middle equal,
    // and start and end equal.
    const struct {
        QlPoint2D s, m, e;
    } refused[] = {{{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {0, 0}, {1, 1}}, {{3, 1}, {5, 1}, {3, 1}}};
    for (const auto& c : refused) {
        EXPECT_FALSE(arc.Make(c.s, c.m, c.e));
        EXPECT_FALSE(arc.SetPoints(c.s, c.m, c.e));
        // One record from Make and one from SetPoints, which apply the same check.
        EXPECT_EQ(Ids(), (std::vector<int>{29017, 29017}));
    }
    EXPECT_FALSE(arc.SetEndPoint(QlPoint2D(2, 2)));  // (0, 0), (1, 1), (2, 2)
    // (1, 0) lies on the chord from (0, 0) to (2, 0). A single setter checks the triple that would
    // result, not just the new point.
    EXPECT_FALSE(arc.SetMiddlePoint(QlPoint2D(1, 0)));
    EXPECT_EQ(Ids(), (std::vector<int>{29017, 29017}));
    EXPECT_EQ(arc.GetMiddlePoint(), QlPoint2D(1, 1));
    EXPECT_EQ(arc.GetEndPoint(), QlPoint2D(2, 0));
    // Accepted, because (1, -1), (1, 1) and (2, 0) do not share a line.
    EXPECT_TRUE(arc.SetStartPoint(QlPoint2D(1, -1)));

    // Invalid arcs answer nothing derived, each time with a record.
    QlGeoArc empty;
    QlPoint2D center;
    double value = 0;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.GetCenterPoint(center));
    EXPECT_FALSE(empty.GetRadius(value));
    EXPECT_FALSE(empty.GetStartAngle(value));
    EXPECT_EQ(empty.GetLength(), 0);
    // Five questions were asked, IsValid among them, and each leaves one record; the length has no
    // failure flag and answers 0.
    EXPECT_EQ(Ids(), (std::vector<int>(5, 30164)));
    // Centre and radius without the validity question refuse the points.
    EXPECT_FALSE(empty.Get(center, value));
    // This overload reports the id for points on one line, not the id for an invalid arc, so the
    // two refusals can be told apart.
    EXPECT_EQ(Ids(), std::vector<int>{29017});
}

// The end point on the left of start -> middle (or on that line) is
// counter-clockwise, whichever way the first chord runs.
TEST_F(QlGeoArcTest, DirectionIsTheSideOfTheEndPoint)
{
    // The side is the sign of the cross product of start to middle and start to end. For (0, 0),
    // (1, 1), (2, 0) it is 1 * 0 - 1 * 2 = -2, on the right and clockwise; with the end at (0, 2)
    // it is 2, counter-clockwise. The last case gives 0 and counts as counter-clockwise.
    const struct {
        QlPoint2D s, m, e;
        bool ccw;
    } cases[] = {
        {{0, 0}, {1, 1}, {2, 0}, false}, {{0, 0}, {1, 1}, {0, 2}, true},  {{2, 0}, {1, 1}, {0, 0}, true},
        {{2, 0}, {1, -1}, {0, 0}, false}, {{0, 0}, {0, 2}, {1, 1}, false}, {{0, 0}, {0, 2}, {-1, 1}, true},
        {{0, 2}, {0, 0}, {1, 1}, true},  {{0, 2}, {0, 0}, {-1, 1}, false}, {{0, 0}, {1, 0}, {2, 0}, true},
    };
    for (const auto& c : cases) {
        QlGeoArc arc;
        // Handles 1, 2 and 3 are start, middle and end. Setting them one at a time passes through
        // states with equal points, which the checked setters would refuse.
        arc.MoveHandle(1, c.s, QlEditType::EditNone);  // unchecked, so a line may be given too
        arc.MoveHandle(2, c.m, QlEditType::EditNone);
        arc.MoveHandle(3, c.e, QlEditType::EditNone);
        EXPECT_EQ(arc.IsCounterClockwise(), c.ccw) << c.m.x << "," << c.m.y << " " << c.e.x << "," << c.e.y;
    }
}

TEST_F(QlGeoArcTest, PolylinePassesThroughTheThreePoints)
{
    const QlGeoArc arc = Upper();
    const std::vector<QlPoint2D> p = Polyline(arc, 0);
    // A segment count of 0 falls back to 72, which makes 73 vertices at steps of 2.5 degrees:
    // vertex 18 lies at 45 degrees and vertex 36 at the top.
    ASSERT_EQ(p.size(), 73u);
    // Clockwise: from the end point round to the start point.
    EXPECT_EQ(p.front(), QlPoint2D(2, 0));
    EXPECT_EQ(p.back(), QlPoint2D(0, 0));
    // Compared exactly, because the stored middle point is put in this place; a computed cosine
    // could miss 1 by a rounding error.
    EXPECT_EQ(p[36].x, 1.0);
    EXPECT_EQ(p[36].y, 1.0);
    ExpectNear(p[18], QlPoint2D(1 + std::cos(Pi / 4), std::sin(Pi / 4)));

    // One segment has no inner vertex, so the middle point is left out and only the two ends
    // remain.
    const std::vector<QlPoint2D> two = Polyline(arc, 1);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], QlPoint2D(2, 0));
    EXPECT_EQ(two[1], QlPoint2D(0, 0));

    // A middle point off the middle of the sweep replaces its nearest vertex.
    const QlGeoArc skew = Arc({1, 0}, {std::cos(0.3), std::sin(0.3)}, {-1, 0});
    const std::vector<QlPoint2D> q = Polyline(skew, 4);
    ASSERT_EQ(q.size(), 5u);
    // Steps are 45 degrees and the middle point lies at 0.3 radians, about 17 degrees. Vertex 0
    // would be nearer, but the ends must stay, so the nearest inner vertex gives way.
    EXPECT_EQ(q[1], skew.GetMiddlePoint());
    EXPECT_TRUE(Ids().empty());

    QlGeoLine line;
    EXPECT_TRUE(arc.ConvertToLine(line, 8));
    // Eight segments have nine vertices.
    EXPECT_EQ(line.GetPointCount(), 9);
    EXPECT_FALSE(QlGeoArc().ConvertToLine(line, 8));
    EXPECT_EQ(Ids(), std::vector<int>{30164});
}

TEST_F(QlGeoArcTest, HitTestNeedsTheCircleAndTheSweep)
{
    const QlGeoArc arc = Upper();
    // A hit needs a distance from the circle within the tolerance and a direction inside the
    // sweep. For (1, 1.2) that distance is 0.2, so 0.25 hits and 0.1 does not. In doubles 1.1 - 1
    // is slightly more than 0.1, so a strict comparison could lose the case at the tolerance. The
    // last point is only about 0.05 from the end (2, 0) and still misses: the tolerance does not
    // lengthen the sweep.
    const struct {
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {
        {{1, 0}, 0.5, false},    // the centre
        {{1, 1}, 0, true},       // on the arc
        {{1, 1.2}, 0.25, true},  // near it
        {{1, 1.2}, 0.1, false},
        {{1, 1.1}, 0.1, true},  // at the tolerance itself
        {{0, 0}, 0, true},      // an end
        {{1, -1}, 0.5, false},  // on the circle, outside the sweep
        {{1 + std::cos(-0.05), std::sin(-0.05)}, 0.1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arc.HitTest(c.point, c.tolerance), c.hit) << c.point.x << "," << c.point.y << " " << c.tolerance;
    EXPECT_FALSE(QlGeoArc().HitTest(QlPoint2D(0, 0), 10));
}

TEST_F(QlGeoArcTest, TransformsMoveThePoints)
{
    QlGeoArc arc = Upper();
    // Asking for the bounds before the move means that a kept rectangle which Offset failed to
    // drop would show in the check below.
    arc.GetBounds();
    arc.Offset(QlSize2D(1, 2));
    EXPECT_EQ(arc.GetStartPoint(), QlPoint2D(1, 2));
    ExpectNear(arc.GetBounds(), QlRect2D(1, 3, 3, 2));

    arc = Upper();
    arc.Rotate(QlPoint2D(0, 0), 90);
    // A quarter turn takes (x, y) to (-y, x), so (1, 1) becomes (-1, 1) and (2, 0) becomes (0, 2).
    ExpectNear(arc.GetMiddlePoint(), QlPoint2D(-1, 1));
    ExpectNear(arc.GetEndPoint(), QlPoint2D(0, 2));
    ExpectNear(arc.GetBounds(), QlRect2D(-1, 2, 0, 0));

    arc = Upper();
    arc.Inflate(2, 3);
    // Ratios multiply the coordinates about the origin. Unequal ratios do not make an ellipse: the
    // arc becomes the circular one through the three moved points.
    EXPECT_EQ(arc.GetMiddlePoint(), QlPoint2D(2, 3));

    // Mirrored in the x axis the arc turns counter-clockwise.
    arc = Upper();
    ASSERT_TRUE(arc.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
    EXPECT_EQ(arc.GetMiddlePoint(), QlPoint2D(1, -1));
    // Only the points are mirrored; the direction follows from them, as the end now lies on the
    // other side of start to middle.
    EXPECT_TRUE(arc.IsCounterClockwise());
    ExpectNear(arc.GetBounds(), QlRect2D(0, 0, 2, -1));
    // Two equal points leave the points and still answer true.
    EXPECT_TRUE(arc.Mirror(QlPoint2D(3, 3), QlPoint2D(3, 3)));
    EXPECT_EQ(arc.GetMiddlePoint(), QlPoint2D(1, -1));

    // Scaled by the smaller ratio about the centres.
    arc = Upper();
    ASSERT_TRUE(arc.Resize(QlRect2D(10, 4, 14, 0)));  // ratios 2 and 4
    // The old bounds are 2 by 1 about (1, 0.5), the new ones 4 by 4 about (12, 2), so the ratio is
    // 2. The start (0, 0) goes to 12 + 2 * (0 - 1) = 10 and 2 + 2 * (0 - 0.5) = 1.
    EXPECT_EQ(arc.GetStartPoint(), QlPoint2D(10, 1));
    EXPECT_EQ(arc.GetMiddlePoint(), QlPoint2D(12, 3));
    EXPECT_TRUE(Ids().empty());
    // A target without width is refused with an id of its own, and an invalid arc below with
    // another, not with the 30164 of the other transforms.
    EXPECT_FALSE(arc.Resize(QlRect2D(0, 1, 0, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29812});
    EXPECT_FALSE(QlGeoArc().Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29195});

    // Invalid arcs stay as they are.
    QlGeoArc empty;
    empty.Offset(1, 1);
    empty.Inflate(2);
    empty.Rotate(QlPoint2D(0, 0), 0.0, 1.0, 90);
    EXPECT_FALSE(empty.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
    EXPECT_EQ(empty.GetStartPoint(), QlPoint2D(0, 0));
    // One record each from Offset, Inflate, Rotate and Mirror; the first three return nothing, so
    // the record is the only sign of refusal.
    EXPECT_EQ(Ids(), (std::vector<int>(4, 30164)));
}

TEST_F(QlGeoArcTest, HandlesAndEditingTools)
{
    QlGeoArc arc = Upper();
    const QlPoint2D unset(-7, -7);
    // The unset value shows whether the point was written. Handles 0 and -3 answer 1 without
    // writing it, so a result of 1 alone does not promise a point. Handle 9 gives (2, 0.5), the
    // middle of the right side of the bounds.
    const struct {
        int handle;
        int result;
        QlPoint2D point;
    } handles[] = {{0, 1, unset},   {1, 1, {0, 0}}, {2, 1, {1, 1}},   {3, 1, {2, 0}},  {4, -1, unset},
                   {8, -1, unset}, {9, 1, {2, 0.5}}, {10, -1, unset}, {-3, 1, unset}};
    for (const auto& h : handles) {
        QlPoint2D p = unset;
        EXPECT_EQ(arc.GetHandle(h.handle, p), h.result) << h.handle;
        EXPECT_EQ(p, h.point) << h.handle;
    }
    EXPECT_EQ(arc.GetHandleCount(), 9);
    arc.MoveHandle(2, QlPoint2D(1, -1), QlEditType::EditCircleCenter);
    EXPECT_EQ(arc.GetMiddlePoint(), QlPoint2D(1, -1));
    // The move has to drop the kept bounds too, since the arc now hangs below its chord.
    ExpectNear(arc.GetBounds(), QlRect2D(0, 0, 2, -1));
    arc.MoveHandle(4, QlPoint2D(9, 9), QlEditType::EditNone);
    arc.AddHandle(1, QlPoint2D(9, 9), QlEditType::EditNone);
    // Handle 4, adding a handle and deleting a node do not change an arc, which has exactly three
    // points; the start point is checked next.
    EXPECT_EQ(arc.DelNode(1), 0u);
    EXPECT_EQ(arc.GetStartPoint(), QlPoint2D(0, 0));

    const QlPoint2D placed[] = {{0, 0}, {1, 1}, {2, 0}};
    QlArray<QlEditType::EditAssistantPoint> assist;
    arc.CalAssistantPoints(placed, 3, assist, QlEditType::EditNone);
    ASSERT_EQ(assist.GetSize(), 2);
    EXPECT_EQ(assist[0].m_nKind, 3);
    EXPECT_EQ(assist[1].m_point, QlPoint2D(1, 1));
    arc.CalAssistantPoints(placed, 1, assist, QlEditType::EditNone);
    EXPECT_EQ(assist.GetSize(), 2);

    // The guide through the placed points, red and dashed unless styled.
    std::unique_ptr<QlGeometry> guide(arc.CalAssistantLine(placed, 3, QlEditType::EditNone, nullptr));
    ASSERT_NE(guide, nullptr);
    const QlGeoLine& line = dynamic_cast<const QlGeoLine&>(*guide);
    EXPECT_EQ(line.GetPointCount(), 3);
    ASSERT_NE(line.GetStyle(), nullptr);
    EXPECT_EQ(line.GetStyle()->GetLineStyle(), 2);
    EXPECT_EQ(line.GetStyle()->GetLineColor(), QlRGB(255, 0, 0));
    QlStyle style;
    style.SetLineWidth(4);
    // The reset destroys the first guide, so the reference named line must not be used from here
    // on.
    guide.reset(arc.CalAssistantLine(placed, 2, QlEditType::EditNone, &style));
    EXPECT_EQ(guide->GetStyle()->GetLineWidth(), 4);

    QlPoint2D clicks[] = {{0, 0}, {0, 2}, {1, 1}};
    arc.MakeWithPoints(clicks, 3, QlEditType::EditNone);
    // Three clicks are taken in the order start, middle, end; with two the arc is cleared instead
    // of keeping its former points.
    EXPECT_EQ(arc.GetEndPoint(), QlPoint2D(1, 1));
    arc.MakeWithPoints(clicks, 2, QlEditType::EditNone);
    EXPECT_EQ(arc.GetEndPoint(), QlPoint2D(0, 0));  // cleared

    QlArray<QlPoint2D> snaps;
    arc = Upper();
    EXPECT_TRUE(arc.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 3);
    QlArray<QlArray<QlPoint2D>*> lines;
    EXPECT_FALSE(arc.GetSnapLines(lines));
}

TEST_F(QlGeoArcTest, RecordIsTheThreePoints)
{
    const QlGeoArc arc = Arc({0.5, -1}, {1, 1}, {2, 0});
    const Bytes body = Doubles({0.5, -1, 1, 1, 2, 0});
    // The codec makes no difference: six doubles of 8 bytes give the same 48 bytes for each of 0
    // to 4, so the points keep full precision.
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Body(arc, static_cast<QlDataCodec::CodecType>(codec)), body) << codec;

    QlGeoArc back;
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
    EXPECT_EQ(back.GetStartPoint(), QlPoint2D(0.5, -1));
    EXPECT_EQ(back.GetEndPoint(), QlPoint2D(2, 0));
    // Points on one line load unchecked.
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), Doubles({0, 0, 1, 1, 2, 2})})));
    EXPECT_EQ(back.GetMiddlePoint(), QlPoint2D(1, 1));
    EXPECT_TRUE(Ids().empty());

    // One byte short: refused (the arc's record, then the geometry's), the
    // arc kept.
    QlGeoArc kept = Upper();
    EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(body.begin(), body.end() - 1)})));
    EXPECT_EQ(kept.GetMiddlePoint(), QlPoint2D(1, 1));
    EXPECT_TRUE(Logged(29106, File));
    // Records is not limited to one source file, so it counts the geometry's record beside the
    // arc's.
    EXPECT_EQ(Records().size(), 2u);
}

TEST_F(QlGeoArcTest, NativeXmlCarriesCentreRadiusAndAngles)
{
    const QlGeoArc arc = Upper();
    const QlString xml = arc.ToXML(QlGeometry::GMLNative, 0);
    // Finding the text at position 0 with rfind is a test for the beginning of the string.
    EXPECT_EQ(std::string(xml.Cstr()).rfind("<vqm:Arc xmlns:vqm=\"http://www.qel.org/vqm\">", 0), 0u) << xml.Cstr();
    EXPECT_EQ(ElementText(xml, "vqm:X"), "1.000000");
    // Compared as a number, since a computed centre may be a tiny negative value and print as
    // -0.000000.
    EXPECT_NEAR(std::stod(ElementText(xml, "vqm:Y")), 0, 1e-6);
    EXPECT_EQ(ElementText(xml, "vqm:Radius"), "1.000000");
    EXPECT_EQ(ElementText(xml, "vqm:startAngle"), "0.000000");
    EXPECT_EQ(ElementText(xml, "vqm:endAngle"), "180.000000");

    // Read back counter-clockwise: start and end exchanged, the middle point
    // at the middle of the sweep.
    QlGeoArc back;
    // The native form holds neither the middle point nor the direction, so a clockwise arc comes
    // back with the same shape but the opposite direction.
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    ExpectNear(back.GetStartPoint(), QlPoint2D(2, 0));
    ExpectNear(back.GetMiddlePoint(), QlPoint2D(1, 1));
    ExpectNear(back.GetEndPoint(), QlPoint2D(0, 0));
    EXPECT_TRUE(back.IsCounterClockwise());
    EXPECT_TRUE(Ids().empty());

    // An invalid arc writes zeros.
    const QlString empty = QlGeoArc().ToXML(QlGeometry::GMLNative, 0);
    EXPECT_EQ(ElementText(empty, "vqm:Radius"), "0.000000");
    // Throws away the records of writing the invalid arc, so that the first refusal below is
    // compared with its own id alone.
    Ids();

    // A missing radius ends in the same id as a radius of 0 given to Make. A wrong root element,
    // text that is not well-formed and a version without this form share 30161, while empty text
    // has its own id.
    const struct {
        const char* text;
        QlGeometry::GMLVersionType version;
        int id;
    } refused[] = {
        {"<vqm:Arc><vqm:startAngle>0</vqm:startAngle></vqm:Arc>", QlGeometry::GMLNative, 29016},
        {"<vqm:Circle><vqm:Radius>1</vqm:Radius></vqm:Circle>", QlGeometry::GMLNative, 30161},
        {"<vqm:Arc><vqm:Radius>1</vqm:Radius>", QlGeometry::GMLNative, 30161},  // not well-formed
        {"", QlGeometry::GMLNative, 29079},
        {"<vqm:Arc/>", QlGeometry::GML212, 30161},
        {"<vqm:Arc/>", static_cast<QlGeometry::GMLVersionType>(1), 30161},
    };
    for (const auto& r : refused) {
        QlGeoArc a = Upper();
        EXPECT_FALSE(a.FromXML(r.text, r.version)) << r.text;
        EXPECT_EQ(Ids(), std::vector<int>{r.id}) << r.text;
        // The arc is made anew for each case, so this shows that the refused text changed nothing.
        EXPECT_EQ(a.GetMiddlePoint(), QlPoint2D(1, 1));
    }
    EXPECT_TRUE(arc.ToXML(QlGeometry::GML212, 0).IsEmpty());
}

TEST_F(QlGeoArcTest, GmlCarriesTheThreePoints)
{
    const QlGeoArc arc = Arc({0.5, -1}, {1, 1}, {2, 0});
    for (auto version : {QlGeometry::GML310, QlGeometry::GML311}) {
        const QlString xml = arc.ToXML(version, 0);
        EXPECT_EQ(std::string(xml.Cstr()),
                  "<gml:Curve>\r\n<gml:segments>\r\n<gml:Arc>\r\n"
                  "<gml:posList>0.500000 -1.000000 1.000000 1.000000 2.000000 0.000000</gml:posList>\r\n"
                  "</gml:Arc>\r\n</gml:segments>\r\n</gml:Curve>\r\n");
        QlGeoArc back;
        ASSERT_TRUE(back.FromXML(xml, version));
        // Equality is exact because six decimals hold these coordinates without loss; one such as
        // 1 / 3 would come back rounded.
        EXPECT_EQ(back.GetStartPoint(), QlPoint2D(0.5, -1));
        EXPECT_EQ(back.GetEndPoint(), QlPoint2D(2, 0));
    }
    // The list must hold exactly six numbers, so five and seven are both refused. Without a list
    // the three points stay zero and fail as points on one line. A wrong segment, or an arc
    // outside its Curve and segments elements, gives 29088.
    const struct {
        const char* text;
        int id;
    } refused[] = {
        {"<gml:Curve><gml:segments><gml:Arc><gml:posList>0 0 1 1 2</gml:posList></gml:Arc></gml:segments></gml:Curve>",
         29081},
        {"<gml:Curve><gml:segments><gml:Arc><gml:posList>0 0 1 1 2 0 3</gml:posList></gml:Arc></gml:segments>"
         "</gml:Curve>",
         29081},
        {"<gml:Curve><gml:segments><gml:Arc/></gml:segments></gml:Curve>", 29017},  // no list: three zero points
        {"<gml:Curve><gml:segments><gml:Circle/></gml:segments></gml:Curve>", 29088},
        {"<gml:Curve><gml:Arc/></gml:Curve>", 29088},
        {"<gml:Arc><gml:posList>0 0 1 1 2 0</gml:posList></gml:Arc>", 29088},
    };
    for (const auto& r : refused) {
        QlGeoArc a = Upper();
        EXPECT_FALSE(a.FromXML(r.text, QlGeometry::GML311)) << r.text;
        EXPECT_EQ(Ids(), std::vector<int>{r.id}) << r.text;
    }
    // Runs of blanks count as one.
    QlGeoArc spaced;
    ASSERT_TRUE(spaced.FromXML("<gml:Curve><gml:segments><gml:Arc><gml:posList>\r\n 0  0 1 1 2   0 </gml:posList>"
                               "</gml:Arc></gml:segments></gml:Curve>",
                               QlGeometry::GML310));
    EXPECT_EQ(spaced.GetEndPoint(), QlPoint2D(2, 0));
}

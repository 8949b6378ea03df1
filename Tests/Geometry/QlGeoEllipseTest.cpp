// The ellipse: construction, bounds of a rotated ellipse, the ring, hit
// test, transforms, handles and the two editing tools, the 40-byte record
// (and the older 32-byte one) and the XML forms, with the records of
// "Src/Geometry/QlGeoEllipse".
#include "Geometry/QlGeoEllipse.h"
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

// The source name under which the ellipse's log records are filed. Ids and Logged both select by
// it, so a wrong name here would make the checks for an empty list pass without looking at the
// ellipse at all.
const char* const File = "Src/Geometry/QlGeoEllipse";
const double Pi = 3.14159265358979323846;

class QlGeoEllipseTest : public ShapeTest {
protected:
    // The tests expect just the ids logged since the previous call, in order and with repeats. A
    // step that provokes a refusal therefore has to collect its ids before the next check, or they
    // turn up there.
    std::vector<int> Ids() { return TakeIds(File); }
};

// Builds through the checked Make, so both semi-axes must be above zero; the rotation is in
// degrees.
QlGeoEllipse Ellipse(const QlPoint2D& center, double a, double b, double rotation)
{
    QlGeoEllipse e;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns an object.
    EXPECT_TRUE(e.Make(center, a, b, rotation));
    return e;
}

}  // namespace

TEST_F(QlGeoEllipseTest, ConstructionAndParameters)
{
    QlGeoEllipse e = Ellipse({1, 2}, 3, 1, 30);
    // A semi-axis of zero or less is refused with one record per call, and the refused call
    // changes nothing: a is still 3 and the angle still 30 below.
    EXPECT_FALSE(e.Make(QlPoint2D(0, 0), 0, 1, 0));
    EXPECT_FALSE(e.SetSemiMajorAxis(-1));
    EXPECT_FALSE(e.SetSemiMinorAxis(0));
    EXPECT_EQ(Ids(), (std::vector<int>{29309, 29309, 29309}));
    EXPECT_EQ(e.GetSemiMajorAxis(), 3);
    EXPECT_EQ(e.GetAngle(), 30);
    EXPECT_DOUBLE_EQ(e.GetArea(), 3 * Pi);
    // The perimeter is the approximation Pi * (1.5 * (a + b) - sqrt(a * b)); with a = 3 and b = 1
    // that is about 13.41.
    EXPECT_DOUBLE_EQ(e.GetLength(), Pi * (1.5 * 4 - std::sqrt(3)));

    // Inscribed in a rectangle, unchecked: no width leaves it invalid.
    ASSERT_TRUE(e.Make(QlRect2D(0, 4, 6, 0), 10));
    EXPECT_EQ(e.GetCenterPoint(), QlPoint2D(3, 2));
    EXPECT_EQ(e.GetSemiMajorAxis(), 3);
    EXPECT_EQ(e.GetSemiMinorAxis(), 2);
    // Left and right are both 1, so a becomes 0. Make still answers true, and it is IsValid that
    // reports the fault and logs the record.
    ASSERT_TRUE(e.Make(QlRect2D(1, 4, 1, 0), 0));
    EXPECT_FALSE(e.IsValid());
    EXPECT_EQ(Ids(), std::vector<int>{30164});

    // Make from another copies the parameters alone.
    QlGeoEllipse source = Ellipse({1, 1}, 2, 1, 45);
    source.SetID(7);
    QlGeoEllipse copy;
    ASSERT_TRUE(copy.Make(source));
    // The ID stays at its default after Make, whereas the copy construction below carries the 7
    // along.
    EXPECT_EQ(copy.GetID(), 0);
    EXPECT_EQ(copy.GetAngle(), 45);
    const QlGeoEllipse assigned = source;
    EXPECT_EQ(assigned.GetID(), 7);
}

// The expected half extents are hypot(a cos r, b sin r) across and hypot(a sin r, b cos r)
// upwards. At 45 degrees with a = 2 and b = 1 both are sqrt((4 + 1) / 2) = sqrt(2.5).
TEST_F(QlGeoEllipseTest, BoundsOfTheRotatedEllipse)
{
    const struct {
        double rotation;
        double halfWidth, halfHeight;
    } cases[] = {{0, 2, 1},
                 {90, 1, 2},
                 {0.5, std::hypot(2 * std::cos(0.5 * Pi / 180), std::sin(0.5 * Pi / 180)),
                  std::hypot(2 * std::sin(0.5 * Pi / 180), std::cos(0.5 * Pi / 180))},
                 {45, std::sqrt(2.5), std::sqrt(2.5)}};
    for (const auto& c : cases) {
        const QlGeoEllipse e = Ellipse({0, 0}, 2, 1, c.rotation);
        ExpectNear(e.GetBounds(), QlRect2D(-c.halfWidth, c.halfHeight, c.halfWidth, -c.halfHeight), 1e-12);
    }
    // A literal value as a check independent of the formula above: sqrt(1 + 3 sin²(0.5°)) is about
    // 1.000114. Bounds that dropped the fraction of the angle would give exactly 1.
    EXPECT_NEAR(Ellipse({0, 0}, 2, 1, 0.5).GetBounds().top, 1.000114, 1e-6);
}

TEST_F(QlGeoEllipseTest, RingAndHitTest)
{
    const QlGeoEllipse e = Ellipse({1, 1}, 2, 1, 90);
    const std::vector<QlPoint2D> ring = Polyline(e, 0);
    // Density 0 selects the default of 72 steps of 5 degrees, plus the closing point, which
    // repeats the first one exactly.
    ASSERT_EQ(ring.size(), 73u);
    ExpectNear(ring.front(), QlPoint2D(1, 3));  // t = 0 lies along the rotated a axis
    EXPECT_EQ(ring.back(), ring.front());
    // Point 18 is a quarter turn on (18 * 5 = 90 degrees), the end of the b axis. Rotated by 90
    // degrees it points to negative x, from the centre (1, 1) to (0, 1).
    ExpectNear(ring[18], QlPoint2D(0, 1));
    EXPECT_EQ(Polyline(e, 8).size(), 9u);

    // The inside counts as a hit, and so does the outline at tolerance 0. The point (1, 3.2) lies
    // 0.2 above the top, between the tolerances 0.1 and 0.25. The last point is inside the bounds
    // grown by 1, which reach (3, 4), yet further than 1 from the ellipse, so a test of the bounds
    // alone would fail here.
    const struct {
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {{{1, 1}, 0, true},   {{1, 2.9}, 0, true},   {{1, 3}, 0, true},     {{1, 3.2}, 0.25, true},
                 {{1, 3.2}, 0.1, false}, {{2, 1}, 0, true}, {{2.5, 1}, 0, false}, {{2.9, 3.9}, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(e.HitTest(c.point, c.tolerance), c.hit) << c.point.x << "," << c.point.y << " " << c.tolerance;
    EXPECT_TRUE(Ids().empty());
    // A default ellipse has no usable axes; the hit test and the polyline each refuse it with a
    // record of their own.
    EXPECT_FALSE(QlGeoEllipse().HitTest(QlPoint2D(0, 0), 1));
    EXPECT_TRUE(Polyline(QlGeoEllipse(), 0).empty());
    EXPECT_EQ(Ids(), (std::vector<int>{30164, 30164}));
}

TEST_F(QlGeoEllipseTest, Transforms)
{
    QlGeoEllipse e = Ellipse({1, 1}, 2, 1, 30);
    // Inflate scales about the origin by the two ratios, so the centre moves as well as the axes
    // growing: (1, 1) goes to (2, 2) and a from 2 to 4.
    e.Inflate(2, 2);
    EXPECT_EQ(e.GetCenterPoint(), QlPoint2D(2, 2));
    EXPECT_EQ(e.GetSemiMajorAxis(), 4);
    // Ratios of opposite sign mirror the figure in one axis: the axes stay
    // sizes and the rotation turns the other way.
    e.Inflate(-1, 1);
    EXPECT_EQ(e.GetCenterPoint(), QlPoint2D(-2, 2));
    EXPECT_EQ(e.GetSemiMajorAxis(), 4);
    EXPECT_EQ(e.GetAngle(), -30);
    EXPECT_TRUE(e.IsValid());

    e = Ellipse({1, 0}, 2, 1, 10);
    e.Rotate(QlPoint2D(0, 0), 90);
    ExpectNear(e.GetCenterPoint(), QlPoint2D(0, 1));
    // The turn is added to the angle held: 10 + 90.
    EXPECT_EQ(e.GetAngle(), 100);
    e.GetBounds();
    e.Offset(1, 1);
    ExpectNear(e.GetCenterPoint(), QlPoint2D(1, 2));

    // Mirrors: in the diagonal 0 turns into 90, in a line at 30 degrees into 60.
    e = Ellipse({2, 0}, 2, 1, 0);
    // A mirror line at angle m turns a rotation r into 2m - r, here 2 * 45 - 0 = 90.
    ASSERT_TRUE(e.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 1)));
    ExpectNear(e.GetCenterPoint(), QlPoint2D(0, 2));
    EXPECT_NEAR(e.GetAngle(), 90, 1e-9);
    e = Ellipse({0, 0}, 2, 1, 0);
    ASSERT_TRUE(e.Mirror(QlPoint2D(0, 0), QlPoint2D(std::cos(Pi / 6), std::sin(Pi / 6))));
    EXPECT_NEAR(e.GetAngle(), 60, 1e-9);
    // Two equal points give no line to mirror in. The call answers false, leaves the angle alone
    // and logs nothing, as the empty list further down confirms.
    EXPECT_FALSE(e.Mirror(QlPoint2D(1, 1), QlPoint2D(1, 1)));
    EXPECT_NEAR(e.GetAngle(), 60, 1e-9);

    // Resized to a rectangle of its own size it keeps its axes and rotation.
    e = Ellipse({0, 0}, 2, 1, 30);
    // At 30 degrees the half width of the bounds is sqrt(3.25), about 1.803, not a = 2. Resize
    // must work back from the bounds to the axes; taking half the width as a would shrink the
    // ellipse.
    QlRect2D moved = e.GetBounds();
    moved.Offset(5, 5);
    ASSERT_TRUE(e.Resize(moved));
    ExpectNear(e.GetCenterPoint(), QlPoint2D(5, 5));
    EXPECT_NEAR(e.GetSemiMajorAxis(), 2, 1e-12);
    EXPECT_NEAR(e.GetSemiMinorAxis(), 1, 1e-12);
    EXPECT_NEAR(e.GetAngle(), 30, 1e-9);
    // Twice the width of an unrotated ellipse doubles a alone.
    e = Ellipse({0, 0}, 2, 1, 0);
    ASSERT_TRUE(e.Resize(QlRect2D(-4, 1, 4, -1)));
    EXPECT_NEAR(e.GetSemiMajorAxis(), 4, 1e-12);
    EXPECT_NEAR(e.GetSemiMinorAxis(), 1, 1e-12);
    EXPECT_TRUE(Ids().empty());
    EXPECT_FALSE(e.Resize(QlRect2D(0, 1, 0, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29812});
}

TEST_F(QlGeoEllipseTest, HandlesAndEditingTools)
{
    QlGeoEllipse e = Ellipse({0, 0}, 2, 1, 90);
    // A marker no handle can yield here, which shows that a refused handle number leaves the
    // caller's point untouched.
    const QlPoint2D unset(-7, -7);
    const struct {
        int handle;
        int result;
        QlPoint2D point;
    } handles[] = {{2, 1, {-1, 0}}, {4, 1, {0, -2}}, {5, 1, {0, 2}},   {7, 1, {1, 0}},
                   {9, 1, {1, 0}},  {3, 0, unset},   {1, 0, unset},    {10, 0, unset}};
    for (const auto& h : handles) {
        QlPoint2D p = unset;
        EXPECT_EQ(e.GetHandle(h.handle, p), h.result) << h.handle;
        ExpectNear(p, h.point);
    }
    // The new semi-axis is the full distance from the centre to the dragged point: (3, 4) gives 5,
    // where a projection on the b axis would give 3.
    e.MoveHandle(2, QlPoint2D(3, 4), QlEditType::EditNone);
    EXPECT_EQ(e.GetSemiMinorAxis(), 5);
    // Handle 5 sets a to 3 while b is 5: the axes are not swapped, so a may be the shorter one.
    e.MoveHandle(5, QlPoint2D(0, 3), QlEditType::EditNone);
    EXPECT_EQ(e.GetSemiMajorAxis(), 3);
    e.MoveHandle(11, QlPoint2D(0, 9), QlEditType::EditNone);
    EXPECT_EQ(e.GetSemiMajorAxis(), 3);

    // Tool 31: the ends of the a axis, then the point fixing b.
    QlPoint2D axis[] = {{0, 0}, {4, 0}, {2, 1}};
    e.MakeWithPoints(axis, 3, QlEditType::EditEllipseOblique);
    EXPECT_EQ(e.GetCenterPoint(), QlPoint2D(2, 0));
    EXPECT_EQ(e.GetSemiMajorAxis(), 2);
    EXPECT_NEAR(e.GetSemiMinorAxis(), 1, 1e-12);
    EXPECT_EQ(e.GetAngle(), 0);
    QlPoint2D slanted[] = {{0, 0}, {0, 4}};
    e.MakeWithPoints(slanted, 2, QlEditType::EditEllipseOblique);
    EXPECT_EQ(e.GetAngle(), 90);
    EXPECT_EQ(e.GetSemiMinorAxis(), 0);  // not yet valid
    // The third point lies 1 from the centre (0, 2) but on the a axis, and b comes out 0. So b
    // does not follow from the distance to the centre.
    QlPoint2D onAxis[] = {{0, 0}, {0, 4}, {0, 3}};
    e.MakeWithPoints(onAxis, 3, QlEditType::EditEllipseOblique);
    EXPECT_EQ(e.GetSemiMinorAxis(), 0);
    // Tool 30: two corners of the box.
    QlPoint2D box[] = {{4, 3}, {0, 1}};
    e.MakeWithPoints(box, 2, QlEditType::EditEllipseBox);
    EXPECT_EQ(e.GetCenterPoint(), QlPoint2D(2, 2));
    EXPECT_EQ(e.GetSemiMajorAxis(), 2);
    EXPECT_EQ(e.GetSemiMinorAxis(), 1);
    // A tool that is not the ellipse's own does not keep the old figure: a drops from 2 to 0.
    e.MakeWithPoints(box, 2, QlEditType::EditCircleCenter);
    EXPECT_EQ(e.GetSemiMajorAxis(), 0);

    // The caller owns the returned line. There is a guide just for the oblique tool with two
    // points placed; a third point or the box tool yields null.
    std::unique_ptr<QlGeometry> guide(e.CalAssistantLine(axis, 2, QlEditType::EditEllipseOblique, nullptr));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(dynamic_cast<QlGeoLine&>(*guide).GetPointCount(), 2);
    EXPECT_EQ(e.CalAssistantLine(axis, 2, QlEditType::EditEllipseBox, nullptr), nullptr);
    EXPECT_EQ(e.CalAssistantLine(axis, 3, QlEditType::EditEllipseOblique, nullptr), nullptr);
    QlArray<QlEditType::EditAssistantPoint> assist;
    e.CalAssistantPoints(axis, 3, assist, QlEditType::EditEllipseOblique);
    EXPECT_EQ(assist.GetSize(), 0);
}

TEST_F(QlGeoEllipseTest, RecordStoresTheRotationInTenths)
{
    // The angle is rounded to the nearest tenth, halves away from zero: 12.34 gives 123 and reads
    // back as 12.3, -12.25 gives -122.5 and is stored as -123, and 0.04 is lost altogether.
    const struct {
        double rotation;
        int32_t tenths;
        double back;
    } cases[] = {{30, 300, 30}, {30.5, 305, 30.5}, {12.34, 123, 12.3}, {-12.25, -123, -12.3}, {0.04, 0, 0}};
    for (const auto& c : cases) {
        const QlGeoEllipse e = Ellipse({1, -2}, 3, 0.5, c.rotation);
        // Four doubles for centre, a and b, then the tenths and a zero word: 32 + 4 + 4 = 40
        // bytes, the same for each codec tried.
        const Bytes body = Cat({Doubles({1, -2, 3, 0.5}), Int(c.tenths), Int(0)});
        for (int codec = 0; codec <= 4; ++codec)
            EXPECT_EQ(Body(e, static_cast<QlDataCodec::CodecType>(codec)), body) << c.rotation;
        QlGeoEllipse back;
        ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
        EXPECT_DOUBLE_EQ(back.GetAngle(), c.back);
        EXPECT_EQ(back.GetSemiMinorAxis(), 0.5);
    }

    // Exactly 32 bytes: the older record, the ellipse inscribed in the rectangle.
    QlGeoEllipse old;
    // The length alone tells the two records apart. Read as the newer form, these four numbers
    // would be the centre (0, 4) with a = 6 and b = 0.
    ASSERT_TRUE(LoadFrom(old, Cat({Int(0), Doubles({0, 4, 6, 0})})));
    EXPECT_EQ(old.GetCenterPoint(), QlPoint2D(3, 2));
    EXPECT_EQ(old.GetSemiMajorAxis(), 3);
    EXPECT_EQ(old.GetSemiMinorAxis(), 2);
    EXPECT_EQ(old.GetAngle(), 0);
    EXPECT_TRUE(Ids().empty());

    // Fewer than 32 bytes, or a record cut inside its rotation: refused.
    const struct {
        size_t bytes;
        int id;
    } shorts[] = {{31, 30164}, {0, 30164}, {34, 29106}};
    const Bytes full = Cat({Doubles({1, 2, 3, 4}), Int(300), Int(0)});
    for (const auto& s : shorts) {
        QlGeoEllipse kept = Ellipse({9, 9}, 9, 9, 9);
        EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(full.begin(), full.begin() + s.bytes)}))) << s.bytes;
        EXPECT_EQ(kept.GetAngle(), 9);
        EXPECT_TRUE(Logged(s.id, File)) << s.bytes;
        ResetLog();
    }
    // The reserved word is not needed.
    QlGeoEllipse noReserve;
    ASSERT_TRUE(LoadFrom(noReserve, Cat({Int(0), Bytes(full.begin(), full.begin() + 36)})));
    EXPECT_EQ(noReserve.GetAngle(), 30);
}

TEST_F(QlGeoEllipseTest, XmlForms)
{
    const QlGeoEllipse e = Ellipse({1, 2}, 3, 1.5, 30);
    const QlString native = e.ToXML(QlGeometry::GMLNative, 0);
    EXPECT_EQ(std::string(native.Cstr()).rfind("<vqm:EllipseOblique xmlns:vqm=\"http://www.qel.org/vqm\">", 0), 0u);
    EXPECT_EQ(ElementText(native, "vqm:principleAxisRadius"), "3.000000");
    EXPECT_EQ(ElementText(native, "vqm:secondAxisRadius"), "1.500000");
    // The native form also holds whole tenths of a degree, so 30 degrees is written as 300.
    EXPECT_EQ(ElementText(native, "vqm:rotationAngle"), "300");
    QlGeoEllipse back;
    ASSERT_TRUE(back.FromXML(native, QlGeometry::GMLNative));
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_EQ(back.GetSemiMinorAxis(), 1.5);
    EXPECT_EQ(back.GetAngle(), 30);

    // GML carries no rotation: the one already held stays.
    const QlString gml = e.ToXML(QlGeometry::GML310, 0);
    EXPECT_EQ(std::string(gml.Cstr()), "<gml:Ellipse>\r\n<gml:center>1.000000 2.000000</gml:center>\r\n"
                                       "<gml:semiminor>1.500000</gml:semiminor>\r\n"
                                       "<gml:semimajor>3.000000</gml:semimajor>\r\n</gml:Ellipse>\r\n");
    QlGeoEllipse fromGml = Ellipse({0, 0}, 1, 1, 45);
    ASSERT_TRUE(fromGml.FromXML(gml, QlGeometry::GML311));
    EXPECT_EQ(fromGml.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_EQ(fromGml.GetSemiMajorAxis(), 3);
    EXPECT_EQ(fromGml.GetAngle(), 45);
    // Any order; a centre without a blank gives x and y alike.
    ASSERT_TRUE(fromGml.FromXML("<gml:Ellipse><gml:semimajor>5</gml:semimajor><gml:other/>"
                                "<gml:center> 7 </gml:center></gml:Ellipse>",
                                QlGeometry::GML310));
    EXPECT_EQ(fromGml.GetCenterPoint(), QlPoint2D(7, 7));
    EXPECT_EQ(fromGml.GetSemiMajorAxis(), 5);
    // The text has no semiminor element, so b keeps the 1.5 from the read before; the unknown
    // element is passed over.
    EXPECT_EQ(fromGml.GetSemiMinorAxis(), 1.5);
    EXPECT_TRUE(Ids().empty());

    // Version 0 stores what it finds unchecked.
    ASSERT_TRUE(back.FromXML("<vqm:EllipseOblique><vqm:secondAxisRadius>-2</vqm:secondAxisRadius>"
                             "<vqm:rotationAngle>-125</vqm:rotationAngle></vqm:EllipseOblique>",
                             QlGeometry::GMLNative));
    EXPECT_EQ(back.GetSemiMinorAxis(), -2);
    EXPECT_EQ(back.GetAngle(), -12.5);

    // The third case has the right root element and fails on the version alone; the second has a
    // supported version and the wrong root.
    const struct {
        const char* text;
        QlGeometry::GMLVersionType version;
        int id;
    } refused[] = {{"<vqm:Ellipse/>", QlGeometry::GMLNative, 30161},
                   {"<gml:Circle/>", QlGeometry::GML310, 29088},
                   {"<gml:Ellipse/>", QlGeometry::GML212, 30161},
                   {"", QlGeometry::GMLNative, 29079}};
    for (const auto& r : refused) {
        QlGeoEllipse k = Ellipse({1, 1}, 1, 1, 0);
        EXPECT_FALSE(k.FromXML(r.text, r.version)) << r.text;
        EXPECT_EQ(Ids(), std::vector<int>{r.id}) << r.text;
    }
    EXPECT_TRUE(e.ToXML(QlGeometry::GML212, 0).IsEmpty());
}

// The rotated rectangle: corners, outline and bounds at every angle, hit
// test, transforms (a non-finite angle refused, a huge one reduced, negative
// ratios kept normalised), handles and editing, the 36-byte record (and the
// older 32-byte one) and the XML forms, with the records of
// "Src/Geometry/QlGeoRect".
#include "Algorithm/QlOpPoints.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoRect.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Names the source whose log records the tests look at: TakeIds and Logged are both given it, so
// an id is expected from this source.
const char* const File = "Src/Geometry/QlGeoRect";
const double Pi = 3.14159265358979323846;
const double Inf = std::numeric_limits<double>::infinity();

class QlGeoRectTest : public ShapeTest {
protected:
    // Taking the ids also removes them, so each comparison covers just the calls made since the
    // previous one. A test with several stages relies on this: an id left untaken would turn up in
    // the next check.
    std::vector<int> Ids() { return TakeIds(File); }
};

// Make's result is checked here, so a test that builds a rectangle it needs reports a refusal at
// once. A width of 0 passes: Make accepts it, and the guarded operations are what refuse it later.
QlGeoRect Rect(const QlPoint2D& center, double width, double height, double angle)
{
    QlGeoRect r;
    EXPECT_TRUE(r.Make(center, QlSize2D(width, height), angle));
    return r;
}

// Corners by handle: top-left, top-right, bottom-left, bottom-right.
std::vector<QlPoint2D> Corners(QlGeoRect& r)
{
    // Handles count from 1 and the vector from 0, so handle h is at c[h - 1]. The outline runs in
    // another order, which is why the tests pair outline[1] with c[2].
    std::vector<QlPoint2D> c(4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.GetHandle(i + 1, c[i]), 1);
    return c;
}

// The same figure: a rectangle's corner set, in any order.
void ExpectSameFigure(QlGeoRect& a, QlGeoRect& b)
{
    // Searching one way is enough: the corners of a are much further apart than the tolerance, so
    // four matches use up four different corners of b. The 1e-5 leaves room for coordinates that
    // went through XML text with six decimals.
    const std::vector<QlPoint2D> ca = Corners(a), cb = Corners(b);
    for (const QlPoint2D& p : ca) {
        bool found = false;
        for (const QlPoint2D& q : cb)
            found |= QlOpPoints::Distance(p, q) < 1e-5;
        EXPECT_TRUE(found) << p.x << "," << p.y;
    }
}

}  // namespace

TEST_F(QlGeoRectTest, CornersOutlineAndBounds)
{
    QlGeoRect r = Rect({1, 2}, 4, 2, 90);
    const std::vector<QlPoint2D> c = Corners(r);
    ExpectNear(c[0], QlPoint2D(0, 0));  // top-left (-2, 1) turned by 90
    ExpectNear(c[1], QlPoint2D(0, 4));
    ExpectNear(c[3], QlPoint2D(2, 4));
    const std::vector<QlPoint2D> outline = Polyline(r, 0);
    ASSERT_EQ(outline.size(), 5u);
    ExpectNear(outline[1], c[2]);  // top-left, bottom-left, bottom-right, top-right, top-left
    ExpectNear(outline[2], c[3]);
    ExpectNear(outline[3], c[1]);
    // Compared exactly, unlike the corners above: the closing point has to repeat the first one
    // bit for bit for the ring to count as closed.
    EXPECT_EQ(outline[4], outline[0]);
    EXPECT_EQ(r.GetArea(), 8);
    EXPECT_EQ(r.GetLength(), 12);

    // The bounds are those of the corners, whatever the angle.
    for (double angle : {0.0, 30.0, 90.0, 135.0, 200.0, 300.0, -30.0, 735.0, -400.0, 1e-11}) {
        // The list takes in angles outside one turn (735 is 15 after two turns, -400 is 320) and
        // 1e-11, which is almost but not exactly 0, so a shortcut for upright rectangles has to
        // agree with the general case.
        QlGeoRect k = Rect({3, -1}, 4, 2, angle);
        const std::vector<QlPoint2D> corners = Corners(k);
        ExpectNear(k.GetBounds(), QlOpPoints::Bounds(corners.data(), 4), 1e-9);
    }
    QlGeoLine line;
    ASSERT_TRUE(r.ConvertToLine(line, 0));
    EXPECT_EQ(line.GetPointCount(), 5);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoRectTest, ConvertsToARegionOfItsOutline)
{
    for (double angle : {0.0, 30.0, 90.0, 200.0}) {
        QlGeoRect r = Rect({3, -1}, 4, 2.5, angle);
        // Called through the base class, so the conversion is reached the way code that knows just
        // a QlGeometry reaches it.
        const QlGeometry& g = r;
        QlGeoRegion region;
        ASSERT_TRUE(g.ConvertToRegion(region, 0)) << angle;
        ASSERT_EQ(region.GetSubCount(), 1);
        ASSERT_EQ(region.GetPointCount(), 5);
        // 4 times 2.5 is 10 at every angle; the absolute value keeps the direction of the ring out
        // of this check.
        EXPECT_NEAR(std::fabs(region.GetArea()), 10, 1e-9) << angle;
        const std::vector<QlPoint2D> outline = Polyline(r, 0);
        for (int i = 0; i < 5; ++i)
            ExpectNear(region.GetPoints(0)[i], outline[i]);
    }
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoRectTest, HugeAndNonFiniteAngles)
{
    // A huge angle is reduced by remainder, not by whole turns.
    QlGeoRect huge = Rect({0, 0}, 4, 2, 1e300);
    // The expected angle is reduced in radians, after the multiplication. Reducing 1e300 by 360 in
    // degrees would give an unrelated angle, because at this size rounding the product shifts it
    // by far more than a whole turn.
    QlGeoRect same = Rect({0, 0}, 4, 2, std::fmod(1e300 * 0.017453292519943295, 2 * Pi) / 0.017453292519943295);
    ExpectNear(huge.GetBounds(), same.GetBounds(), 1e-6);
    huge.Rotate(QlPoint2D(0, 0), 1e300);
    EXPECT_GE(huge.GetAngle(), 0);
    EXPECT_LT(huge.GetAngle(), 360);
    EXPECT_TRUE(Ids().empty());

    // A non-finite angle is refused and the rectangle stays.
    QlGeoRect r = Rect({1, 1}, 4, 2, 30);
    EXPECT_FALSE(r.Make(QlPoint2D(0, 0), QlSize2D(1, 1), Inf));
    EXPECT_FALSE(r.Make(QlRect2D(0, 1, 1, 0), std::nan("")));
    r.SetAngle(-Inf);
    r.Rotate(QlPoint2D(0, 0), Inf);
    // One record for each of the four refused calls. SetAngle and Rotate give no result to test
    // here, so the log and the unchanged fields are what show the refusal.
    EXPECT_EQ(Ids(), std::vector<int>(4, 29813));
    EXPECT_EQ(r.GetAngle(), 30);
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(1, 1));
    EXPECT_EQ(r.GetWidth(), 4);
}

TEST_F(QlGeoRectTest, HitTestTakesTheWholeAreaWithSquareCorners)
{
    const QlGeoRect r = Rect({0, 0}, 4, 2, 30);
    // Turns a point given in the rectangle's own axes by the rectangle's angle, so the cases can
    // be read against half sides of 2 and 1.
    const auto turned = [](double x, double y) {
        QlPoint2D p(x, y);
        QlOpPoints::RotateAngle(QlPoint2D(0, 0), 30, p);
        return p;
    };
    // The point (2.1, 1.1) is 0.1 beyond both sides, so 0.15 reaches it and 0.05 does not. The
    // last point is not turned: it would be a corner at angle 0, but in the axes of the turned
    // rectangle its x is about 2.23, past the half width of 2.
    const struct {
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {{turned(0, 0), 0, true},          {turned(1.9, 0.9), 0, true},     {turned(2.1, 0), 0, false},
                 {turned(2.1, 1.1), 0.15, true},    // just outside a corner, within the tolerance of both sides
                 {turned(2.1, 1.1), 0.05, false},   {turned(0, -1.2), 0.1, false}, {QlPoint2D(2, 1), 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(r.HitTest(c.point, c.tolerance), c.hit) << c.point.x << "," << c.point.y << " " << c.tolerance;
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoRectTest, TransformsKeepBoundsCurrentAndNormalised)
{
    QlGeoRect r = Rect({1, 1}, 4, 2, 0);
    // Asked for before the move, so that bounds kept from this call and not updated by Offset
    // would show in the comparison below.
    r.GetBounds();
    r.Offset(QlSize2D(1, -1));
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(2, 0));
    EXPECT_EQ(r.GetBounds(), QlRect2D(0, 1, 4, -1));

    // Scaled about the origin; a negative ratio leaves the bounds normalised.
    r.Inflate(2);
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(4, 0));
    EXPECT_EQ(r.GetWidth(), 8);
    EXPECT_EQ(r.GetBounds(), QlRect2D(0, 2, 8, -2));
    // The centre takes the signed ratios and the sides their absolute values: x goes from 4 to -4,
    // the width stays 8 and the height goes from 4 to 2.
    r.Inflate(-1, -0.5);
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(-4, 0));
    EXPECT_EQ(r.GetWidth(), 8);
    EXPECT_EQ(r.GetHeight(), 2);
    EXPECT_EQ(r.GetBounds(), QlRect2D(-8, 1, 0, -1));
    // Ratios of opposite sign mirror the angle with the figure.
    QlGeoRect t = Rect({1, 0}, 4, 2, 30);
    QlGeoRect mirrored = t;
    // Mirroring across the y axis is the same map as the ratios (-1, 1). The figures are compared
    // by corners and not by angle, since a rectangle turned by 180 degrees covers the same
    // corners.
    ASSERT_TRUE(mirrored.Mirror(QlPoint2D(0, 0), QlPoint2D(0, 1)));
    t.Inflate(-1, 1);
    EXPECT_NEAR(t.GetAngle(), 330, 1e-9);
    ExpectSameFigure(t, mirrored);

    // Rotation adds to the angle, into [0, 360), and turns the centre.
    r = Rect({1, 0}, 4, 2, 20);
    // 20 + 350 is 370, brought back to 10. The centre turns by 350 about the origin, which is the
    // same as -10.
    r.Rotate(QlPoint2D(0, 0), 350);
    EXPECT_NEAR(r.GetAngle(), 10, 1e-9);
    ExpectNear(r.GetCenterPoint(), QlPoint2D(std::cos(-10 * Pi / 180), std::sin(-10 * Pi / 180)));

    // Mirroring across a line at 30 degrees turns angle 0 into 60.
    r = Rect({0, 0}, 4, 2, 0);
    // The new angle is twice the line's less the old one: 2 * 30 - 0 = 60.
    ASSERT_TRUE(r.Mirror(QlPoint2D(0, 0), QlPoint2D(std::cos(Pi / 6), std::sin(Pi / 6))));
    EXPECT_NEAR(r.GetAngle(), 60, 1e-9);
    // Two equal points give no direction to mirror across, so the call is refused and logs the
    // single id expected below.
    EXPECT_FALSE(r.Mirror(QlPoint2D(1, 1), QlPoint2D(1, 1)));
    EXPECT_EQ(Ids(), std::vector<int>{29126});
}

TEST_F(QlGeoRectTest, ResizeToItsOwnBoundsKeepsTheFigure)
{
    // The quadrant rule is not brought back into [0, 360).
    const struct {
        double angle, after;
    } cases[] = {{135, -45}, {200, 380}, {30, 30}, {0, 0}, {300, 300}};
    for (const auto& c : cases) {
        QlGeoRect r = Rect({2, 3}, 4, 2, c.angle);
        QlGeoRect before = r;
        ASSERT_TRUE(r.Resize(r.GetBounds()));
        EXPECT_NEAR(r.GetAngle(), c.after, 1e-9) << c.angle;
        EXPECT_NEAR(r.GetWidth(), 4, 1e-9);
        EXPECT_NEAR(r.GetHeight(), 2, 1e-9);
        ExpectSameFigure(r, before);
    }
    QlGeoRect r = Rect({0, 0}, 4, 2, 0);
    // At angle 0 the sides are simply those of the new bounds, 8 by 10, whatever the old
    // proportions were.
    ASSERT_TRUE(r.Resize(QlRect2D(0, 10, 8, 0)));
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(4, 5));
    EXPECT_EQ(r.GetWidth(), 8);
    EXPECT_EQ(r.GetHeight(), 10);
    // Top and bottom are both 0, so these bounds have no height and are refused.
    EXPECT_FALSE(r.Resize(QlRect2D(0, 0, 8, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29812});
}

TEST_F(QlGeoRectTest, NoWidthMakesTheGuardedOperationsNoOps)
{
    // Area and length still work without a width, and log nothing: the length is 2 * (0 + 3) = 6.
    QlGeoRect r = Rect({1, 1}, 0, 3, 10);
    EXPECT_EQ(r.GetArea(), 0);
    EXPECT_EQ(r.GetLength(), 6);
    EXPECT_TRUE(Ids().empty());
    r.Inflate(2);
    r.Offset(1, 1);
    r.Rotate(QlPoint2D(0, 0), 90);
    EXPECT_FALSE(r.Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_FALSE(r.HitTest(QlPoint2D(1, 1), 5));
    EXPECT_TRUE(Polyline(r, 0).empty());
    // One record for each of the six guarded calls, the last of them the outline asked for through
    // Polyline.
    EXPECT_EQ(Ids(), std::vector<int>(6, 30164));
    EXPECT_EQ(r.GetCenterPoint(), QlPoint2D(1, 1));
    EXPECT_EQ(r.GetAngle(), 10);
    // The setters are stricter than Make: a width of 0 is refused here, with an id of its own for
    // each side. The refused height leaves the 3 in place, so setting a width is enough to make
    // the rectangle valid again.
    EXPECT_FALSE(r.SetWidth(0));
    EXPECT_FALSE(r.SetHeight(-1));
    EXPECT_EQ(Ids(), (std::vector<int>{29810, 29811}));
    EXPECT_TRUE(r.SetWidth(2));
    EXPECT_TRUE(r.IsValid());
}

TEST_F(QlGeoRectTest, HandlesAndEditing)
{
    QlGeoRect r = Rect({0, 0}, 4, 2, 30);
    const std::vector<QlPoint2D> c = Corners(r);
    QlPoint2D p(-7, -7);
    EXPECT_EQ(r.GetHandle(9, p), 1);
    // Handle 9 is no corner: it lies on the right edge of the bounds, here level with the centre,
    // so it moves with the bounds as the angle changes.
    ExpectNear(p, QlPoint2D(r.GetBounds().right, 0));
    // For a number without a handle the result is -1 and the caller's point is left as it was.
    for (int h : {0, 5, 8, 10}) {
        QlPoint2D q(-7, -7);
        EXPECT_EQ(r.GetHandle(h, q), -1) << h;
        EXPECT_EQ(q, QlPoint2D(-7, -7));
    }

    // A corner follows the point while the opposite one stays.
    for (int handle = 1; handle <= 4; ++handle) {
        QlGeoRect k = r;
        // Opposite handles add up to 5 (1 with 4, 2 with 3), so from 0 the opposite corner is at 4
        // - handle.
        const QlPoint2D opposite = c[4 - handle];
        QlPoint2D target = c[handle - 1];
        // The corner moves out along its own diagonal by a quarter. The diagonal keeps its
        // direction, so both sides grow by 1.25, to 5 and 2.5, and the angle must not change.
        target.Offset((target.x - opposite.x) * 0.25, (target.y - opposite.y) * 0.25);
        k.MoveHandle(handle, target, QlEditType::EditNone);
        const std::vector<QlPoint2D> moved = Corners(k);
        ExpectNear(moved[handle - 1], target);
        ExpectNear(moved[4 - handle], opposite);
        EXPECT_NEAR(k.GetAngle(), 30, 1e-12);
        EXPECT_NEAR(k.GetWidth(), 5, 1e-9);
        EXPECT_NEAR(k.GetHeight(), 2.5, 1e-9);
    }
    QlGeoRect k = r;
    k.MoveHandle(5, QlPoint2D(9, 9), QlEditType::EditNone);
    k.MoveHandle(10, QlPoint2D(9, 9), QlEditType::EditNone);
    EXPECT_EQ(k.GetWidth(), 4);

    QlPoint2D clicks[] = {{4, 0}, {0, 2}};
    // The two clicks are opposite corners, in either order, and the result is upright: the 30
    // degrees that k had are dropped. With a single click there is no extent yet, so the rectangle
    // is not valid.
    k.MakeWithPoints(clicks, 2, QlEditType::EditNone);
    EXPECT_EQ(k.GetCenterPoint(), QlPoint2D(2, 1));
    EXPECT_EQ(k.GetWidth(), 4);
    EXPECT_EQ(k.GetHeight(), 2);
    EXPECT_EQ(k.GetAngle(), 0);
    k.MakeWithPoints(clicks, 1, QlEditType::EditNone);
    EXPECT_EQ(k.GetWidth(), 0);
    EXPECT_FALSE(k.IsValid());
    // Takes what was logged up to here without comparing it.
    Ids();

    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(r.GetSnapPoints(snaps));
    ASSERT_EQ(snaps.GetSize(), 5);
    EXPECT_EQ(snaps[0], QlPoint2D(0, 0));
    // The centre comes first, then the corners in handle order. Index 3 tells the orders apart: in
    // outline order the bottom-right corner would be there.
    ExpectNear(snaps[3], c[2]);
    QlArray<QlArray<QlPoint2D>*> lines;
    ASSERT_TRUE(r.GetSnapLines(lines));
    ASSERT_EQ(lines.GetSize(), 1);
    EXPECT_EQ(lines[0]->GetSize(), 5);
    ExpectNear((*lines[0])[2], c[3]);
    // GetSnapLines hands over arrays that the caller has to delete. Their points run in outline
    // order, so index 2 is the bottom-right corner.
    for (QlArray<QlPoint2D>* l : lines)
        delete l;
    EXPECT_EQ(r.CalAssistantLine(clicks, 2, QlEditType::EditNone, nullptr), nullptr);
}

TEST_F(QlGeoRectTest, RecordStoresTheAngleInTenths)
{
    // Tenths are rounded to the nearest, halves away from 0: -12.25 gives -122.5 and is stored as
    // -123. 359.96 rounds up to 3600 and reads back as 360, not 0, so a loaded angle may equal a
    // full turn.
    const struct {
        double angle;
        int32_t tenths;
        double back;
    } cases[] = {{30, 300, 30}, {12.34, 123, 12.3}, {-12.25, -123, -12.3}, {359.96, 3600, 360}};
    for (const auto& c : cases) {
        const QlGeoRect r = Rect({1, -2}, 4, 2.5, c.angle);
        // Four doubles (centre, width, height) and one 32-bit integer make the 36 bytes. The codec
        // has no effect on them, so the same body is expected for all five.
        const Bytes body = Cat({Doubles({1, -2, 4, 2.5}), Int(c.tenths)});
        for (int codec = 0; codec <= 4; ++codec)
            EXPECT_EQ(Body(r, static_cast<QlDataCodec::CodecType>(codec)), body) << c.angle;
        QlGeoRect back;
        ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
        EXPECT_DOUBLE_EQ(back.GetAngle(), c.back);
        EXPECT_EQ(back.GetHeight(), 2.5);
    }
    // Exactly 32 bytes: left, top, right, bottom, angle 0.
    QlGeoRect old;
    // The length alone selects this form: the same four doubles that would be a centre and sides
    // in the longer record are read as edges, giving a centre of (3, 2) and sides of 6 and 4.
    ASSERT_TRUE(LoadFrom(old, Cat({Int(0), Doubles({0, 4, 6, 0})})));
    EXPECT_EQ(old.GetCenterPoint(), QlPoint2D(3, 2));
    EXPECT_EQ(old.GetWidth(), 6);
    EXPECT_EQ(old.GetHeight(), 4);
    EXPECT_EQ(old.GetAngle(), 0);
    EXPECT_TRUE(Ids().empty());

    const Bytes full = Cat({Doubles({1, 2, 3, 4}), Int(300)});
    // Lengths on both sides of 32 are tried, but not 32 itself, which would be read as edges. The
    // leading integer is always whole here, so just the body is cut.
    for (size_t bytes : {0, 20, 31, 33, 35}) {
        QlGeoRect kept = Rect({9, 9}, 9, 9, 9);
        EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(full.begin(), full.begin() + bytes)}))) << bytes;
        EXPECT_EQ(kept.GetAngle(), 9);
        EXPECT_EQ(kept.GetWidth(), 9);
        EXPECT_TRUE(Logged(29106, File)) << bytes;
        // Cleared so that the next length has to log its own record.
        ResetLog();
    }
}

TEST_F(QlGeoRectTest, NativeXml)
{
    const QlGeoRect r = Rect({1, 2}, 4, 2.5, 12.5);
    const QlString xml = r.ToXML(QlGeometry::GMLNative, 0);
    EXPECT_EQ(std::string(xml.Cstr()),
              "<vqm:Rect xmlns:vqm=\"http://www.qel.org/vqm\">\r\n<vqm:anchorPoint>\r\n<vqm:coord>\r\n"
              "<vqm:X>1.000000</vqm:X>\r\n<vqm:Y>2.000000</vqm:Y>\r\n</vqm:coord>\r\n</vqm:anchorPoint>\r\n"
              "<vqm:Size>\r\n<vqm:CX>4.000000</vqm:CX>\r\n<vqm:CY>2.500000</vqm:CY>\r\n</vqm:Size>\r\n"
              "<vqm:Obliquity>12.500000</vqm:Obliquity>\r\n</vqm:Rect>\r\n");
    QlGeoRect back;
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_EQ(back.GetHeight(), 2.5);
    EXPECT_EQ(back.GetAngle(), 12.5);
    // Missing elements leave their fields 0.
    ASSERT_TRUE(back.FromXML("<vqm:Rect><vqm:Size><vqm:CY>3</vqm:CY></vqm:Size></vqm:Rect>", QlGeometry::GMLNative));
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(0, 0));
    EXPECT_EQ(back.GetWidth(), 0);
    EXPECT_EQ(back.GetHeight(), 3);
    // Writing an unsupported version gives an empty string and logs nothing, while reading one
    // below logs 30161.
    EXPECT_TRUE(r.ToXML(static_cast<QlGeometry::GMLVersionType>(1), 0).IsEmpty());
    EXPECT_TRUE(r.ToXML(QlGeometry::GML212, 0).IsEmpty());
    EXPECT_TRUE(Ids().empty());

    // A failed read leaves the rectangle cleared.
    const struct {
        const char* text;
        QlGeometry::GMLVersionType version;
        int id;
    } refused[] = {{"<vqm:Circle/>", QlGeometry::GMLNative, 29088},
                   {"<vqm:Rect><vqm:Obliquity>inf</vqm:Obliquity></vqm:Rect>", QlGeometry::GMLNative, 29813},
                   {"<vqm:Rect/>", static_cast<QlGeometry::GMLVersionType>(1), 30161},
                   {"<vqm:Rect/>", QlGeometry::GML212, 30161},
                   {"", QlGeometry::GMLNative, 29079}};
    for (const auto& f : refused) {
        // Starts from a rectangle 4 wide, so the width of 0 afterwards shows the clearing. This
        // differs from a refused record, which leaves the rectangle as it was.
        QlGeoRect k = r;
        EXPECT_FALSE(k.FromXML(f.text, f.version)) << f.text;
        EXPECT_EQ(Ids(), std::vector<int>{f.id}) << f.text;
        EXPECT_EQ(k.GetWidth(), 0);
    }
}

TEST_F(QlGeoRectTest, GmlOutlineReadsBackAsTheSameFigure)
{
    const QlGeoRect r = Rect({1, 2}, 4, 2, 0);
    const QlString xml = r.ToXML(QlGeometry::GML311, 0);
    EXPECT_EQ(std::string(xml.Cstr()),
              "<gml:Surface>\r\n<gml:patches>\r\n<gml:Rectangle>\r\n<gml:exterior>\r\n<gml:LinearRing>\r\n"
              "<gml:posList>-1.000000 3.000000 -1.000000 1.000000 3.000000 1.000000 3.000000 3.000000 "
              "-1.000000 3.000000</gml:posList>\r\n"
              "</gml:LinearRing>\r\n</gml:exterior>\r\n</gml:Rectangle>\r\n</gml:patches>\r\n</gml:Surface>\r\n");

    // The longer side becomes the width and its direction the angle, so a
    // tall rectangle comes back lying along 90 degrees, the same figure.
    const struct {
        double width, height, angle;
        double readWidth, readAngle;
    } cases[] = {{4, 2, 0, 4, 0},   {4, 2, 30, 4, 30},    {4, 2, 100, 4, 100}, {4, 2, 200, 4, 20},
                 {2, 4, 0, 4, 90},  {2, 4, 30, 4, 120},   {3, 3, 45, 3, -1},   {4, 2, 300, 4, 120}};
    for (const auto& c : cases) {
        QlGeoRect written = Rect({5, -3}, c.width, c.height, c.angle);
        QlGeoRect back;
        ASSERT_TRUE(back.FromXML(written.ToXML(QlGeometry::GML310, 0), QlGeometry::GML310));
        EXPECT_NEAR(back.GetWidth(), c.readWidth, 1e-5) << c.angle;
        if (c.readAngle >= 0) {  // a square may take either side
            EXPECT_NEAR(back.GetAngle(), c.readAngle, 1e-4) << c.width << "x" << c.height << " at " << c.angle;
        }
        ExpectNear(back.GetCenterPoint(), QlPoint2D(5, -3), 1e-5);
        ExpectSameFigure(back, written);
    }
    EXPECT_TRUE(Ids().empty());

    // The surface is optional; the ring and its parents are not; a missing
    // list leaves the fields 0; a list without four corners is refused.
    QlGeoRect plain;
    // Four corners without the closing point are enough.
    ASSERT_TRUE(plain.FromXML("<gml:Rectangle><gml:exterior><gml:LinearRing><gml:posList>0 2 0 0 6 0 6 2"
                              "</gml:posList></gml:LinearRing></gml:exterior></gml:Rectangle>",
                              QlGeometry::GML310));
    EXPECT_EQ(plain.GetCenterPoint(), QlPoint2D(3, 1));
    EXPECT_EQ(plain.GetWidth(), 6);
    ASSERT_TRUE(plain.FromXML("<gml:Rectangle><gml:exterior><gml:LinearRing/></gml:exterior></gml:Rectangle>",
                              QlGeometry::GML310));
    EXPECT_EQ(plain.GetWidth(), 0);
    EXPECT_TRUE(Ids().empty());
    // Each text lacks or misnames one step on the way to the ring, or has a bad list: seven
    // numbers make three and a half points. An empty list is refused although a missing one, just
    // above, is accepted.
    const char* const refused[] = {
        "<gml:Surface><gml:Rectangle/></gml:Surface>",
        "<gml:Surface><gml:patches><gml:Rectangle><gml:LinearRing/></gml:Rectangle></gml:patches></gml:Surface>",
        "<gml:Rectangle><gml:exterior/></gml:Rectangle>",
        "<gml:Polygon/>",
        "<gml:Rectangle><gml:exterior><gml:LinearRing><gml:posList>0 2 0 0 6 0 6</gml:posList></gml:LinearRing>"
        "</gml:exterior></gml:Rectangle>",
        "<gml:Rectangle><gml:exterior><gml:LinearRing><gml:posList></gml:posList></gml:LinearRing>"
        "</gml:exterior></gml:Rectangle>",
    };
    for (const char* text : refused) {
        QlGeoRect k = r;
        EXPECT_FALSE(k.FromXML(text, QlGeometry::GML311)) << text;
        EXPECT_EQ(Ids(), std::vector<int>{29088}) << text;
        EXPECT_EQ(k.GetWidth(), 0);
    }
}

// The pie: sectors through three points, bounds with the centre, the ring
// closed through the centre, the hit test against that ring on random
// points, transforms and refusals, handles and the five-point tool, the
// 48-byte record (and the 44-byte one) and the XML form, with the records of
// "Src/Geometry/QlGeoPie".
#include "Algorithm/QlOpPointLine.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPie.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Builds pies from known centres, axes and angles and compares what they report with trigonometry,
// with their own polyline ring, or with expected bytes and text. The Pie helper makes the valid
// ones, and failed calls are mostly aimed at a pie that already has values, to see whether those
// survive. Log records are read under this source name and taken out as they are read, so each
// check of Ids covers what was logged since the one before. Angles are in degrees throughout.
const char* const File = "Src/Geometry/QlGeoPie";
const double Pi = 3.14159265358979323846;

class QlGeoPieTest : public ShapeTest {
protected:
    std::vector<int> Ids() { return TakeIds(File); }
};

// Reports a failed Make but still returns the pie, as the fatal ASSERT form cannot be used in a
// function that returns a value.
QlGeoPie Pie(const QlPoint2D& c, double a, double b, double rotation, double start, double end)
{
    QlGeoPie pie;
    EXPECT_TRUE(pie.Make(c, a, b, rotation, start, end));
    return pie;
}

}  // namespace

TEST_F(QlGeoPieTest, SectorBoundsAndRing)
{
    const QlGeoPie pie = Pie({0, 0}, 1, 1, 0, 10, 80);
    // Left and bottom come from the centre. The arc alone would start at x = cos 80 = 0.17 and y =
    // sin 10 = 0.17; right and top are cos 10 and sin 80, both 0.98.
    ExpectNear(pie.GetBounds(), QlRect2D(0, std::sin(80 * Pi / 180), std::cos(10 * Pi / 180), 0), 1e-12);
    EXPECT_TRUE(pie.HitTest(QlPoint2D(0, 0), 0));

    // 73 points on the arc, the centre and the first again.
    for (int segments : {0, -5}) {
        // Zero and a negative count both fall back to the same division, 72 steps along the arc.
        const std::vector<QlPoint2D> ring = Polyline(pie, segments);
        ASSERT_EQ(ring.size(), 75u) << segments;
        ExpectNear(ring[0], pie.GetStartPoint());
        ExpectNear(ring[72], pie.GetEndPoint());
        EXPECT_EQ(ring[73], QlPoint2D(0, 0));
        EXPECT_EQ(ring[74], ring[0]);
    }
    // Two segments give three arc points, then the centre and the closing point. One segment is
    // refused with a record and an empty ring.
    EXPECT_EQ(Polyline(pie, 2).size(), 5u);
    EXPECT_TRUE(Ids().empty());
    EXPECT_TRUE(Polyline(pie, 1).empty());
    EXPECT_EQ(Ids(), std::vector<int>{29200});

    // The inner point: halfway to the middle of the arc.
    ExpectNear(pie.GetInnerPoint(), QlPoint2D(std::cos(Pi / 4) / 2, std::sin(Pi / 4) / 2));
    // Past 360 degrees the bounds are those of the points.
    const QlGeoPie right = Pie({1, 1}, 2, 1, 0, 300, 420);
    // From 300 to 420 the arc passes 360, where it reaches its rightmost point at 1 + 2 = 3.
    // Neither end of the arc shows that value, so bounds taken from the ends alone would be too
    // narrow.
    const std::vector<QlPoint2D> ring = Polyline(right, 720);
    ExpectNear(right.GetBounds(), QlOpPoints::Bounds(ring.data(), static_cast<int>(ring.size())), 1e-5);
    EXPECT_EQ(right.GetBounds().right, 3);
}

TEST_F(QlGeoPieTest, ThreePointsBothWays)
{
    QlGeoPie ccw, cw;
    ASSERT_TRUE(ccw.Make(QlPoint2D(1, 0), QlPoint2D(0, 1), QlPoint2D(-1, 0)));
    ASSERT_TRUE(cw.Make(QlPoint2D(-1, 0), QlPoint2D(0, 1), QlPoint2D(1, 0)));
    // A clockwise arc is kept as a start angle greater than its end angle, not turned round on
    // input.
    EXPECT_NEAR(cw.GetStartAngle(), 180, 1e-9);
    EXPECT_NEAR(cw.GetEndAngle(), 0, 1e-9);
    ExpectNear(cw.GetBounds(), ccw.GetBounds());
    ExpectNear(cw.GetBounds(), QlRect2D(-1, 1, 1, 0), 1e-12);
    // The rings match point by point although one pie starts at 0 and the other at 180 degrees, so
    // the order of the ring does not tell which way the pie was drawn.
    const std::vector<QlPoint2D> a = Polyline(ccw, 0), b = Polyline(cw, 0);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ExpectNear(a[i], b[i], 1e-12);
    // Two of these are inside the half disc, (0,-0.1) is below its straight edge, and (0.9,0.5) is
    // beyond the arc, as 0.81 + 0.25 = 1.06.
    for (const QlPoint2D& p : {QlPoint2D(0, 0.5), QlPoint2D(0.5, 0.5), QlPoint2D(0, -0.1), QlPoint2D(0.9, 0.5)})
        EXPECT_EQ(ccw.HitTest(p, 0), cw.HitTest(p, 0)) << p.x << "," << p.y;
    EXPECT_TRUE(Ids().empty());

    QlGeoPie kept = Pie({5, 5}, 1, 1, 0, 0, 90);
    EXPECT_FALSE(kept.Make(QlPoint2D(1, 0), QlPoint2D(1, 0), QlPoint2D(0, 1)));
    EXPECT_FALSE(kept.Make(QlPoint2D(1, 0), QlPoint2D(0, 1), QlPoint2D(1, 0)));
    EXPECT_FALSE(kept.Make(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(2, 2)));
    EXPECT_FALSE(kept.Make(QlPoint2D(0, 0), 1, -1, 0, 0, 90));
    // In call order: first two points equal, first and last equal, all three on one line, and a
    // negative axis. The centre checked next shows that no failed Make touched the pie.
    EXPECT_EQ(Ids(), (std::vector<int>{29614, 29089, 29089, 29021}));
    EXPECT_EQ(kept.GetCenterPoint(), QlPoint2D(5, 5));
    // The axes are stored unchecked.
    kept.SetSemiMinorAxis(-1);
    EXPECT_EQ(kept.GetSemiMinorAxis(), -1);
    // A setter can therefore leave a pie invalid, and it is IsValid that finds out.
    EXPECT_FALSE(kept.IsValid());
}

// The hit test and the ring agree on every point that is clearly inside or
// outside: the ring is fine enough that its chords lie within 1e-4 of the
// arc.
TEST_F(QlGeoPieTest, HitTestAgreesWithTheRing)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> coord(-50, 50), axis(0.5, 20), angle(-400, 400), sweep(5, 355),
        unit(0, 1);
    int inside = 0, outside = 0;
    for (int k = 0; k < 40; ++k) {
        const double start = angle(rng);
        // Odd rounds run counter-clockwise and even ones clockwise. With starts from -400 to 400
        // many angles lie beyond a full turn, and a sweep of 5 to 355 avoids empty and full
        // sectors.
        const double end = k % 2 ? start + sweep(rng) : start - sweep(rng);
        const QlGeoPie pie = Pie({coord(rng), coord(rng)}, axis(rng), axis(rng), angle(rng), start, end);
        const std::vector<QlPoint2D> ring = Polyline(pie, 3600);
        ASSERT_FALSE(ring.empty());
        QlRect2D box = pie.GetBounds();
        box.Inflate(1);
        for (int i = 0; i < 200; ++i) {
            const QlPoint2D p(box.left + unit(rng) * box.Width(), box.bottom + unit(rng) * box.Height());
            // Points this near the outline are skipped, because there the chords of the ring and
            // the true arc may rightly disagree. The band is ten times the distance between the
            // two.
            if (QlOpPointLine::Distance(p, ring.data(), static_cast<int>(ring.size())) < 1e-3)
                continue;
            const bool within = QlRelPointRegion::IsWithin(p, ring.data(), static_cast<int>(ring.size()), nullptr, 1);
            EXPECT_EQ(pie.HitTest(p, 0), within) << k << ": " << p.x << "," << p.y;
            (within ? inside : outside)++;
        }
    }
    // Of 8000 points drawn, both kinds must be well represented; otherwise the comparison could
    // pass without having tested one of the answers.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoPieTest, HitTestNearTheOutline)
{
    const QlGeoPie pie = Pie({0, 0}, 2, 1, 90, 0, 90);  // the quarter of x <= 0, y >= 0
    const struct {
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {{{-0.5, 0.5}, 0, true},  {{0.05, 1}, 0.1, true},  {{0.05, 1}, 0.01, false},
                 {{-1, -0.05}, 0.1, true}, {{-1.05, 0}, 0.1, true}, {{0, 2.05}, 0.1, true},
                 {{0, 2.2}, 0.1, false},  {{0.5, 0.5}, 0.1, false}, {{-0.9, 1.9}, 0, false}};
    // (0.05,1) is 0.05 from the straight edge, so it hits at 0.1 and misses at 0.01. (-0.9,1.9) is
    // within the bounds but outside the ellipse: 0.81 + 0.90 is above 1.
    for (const auto& c : cases)
        EXPECT_EQ(pie.HitTest(c.point, c.tolerance), c.hit) << c.point.x << "," << c.point.y;
    // A pie never made answers false even at its own centre, and this is the one call here that
    // logs.
    EXPECT_FALSE(QlGeoPie().HitTest(QlPoint2D(0, 0), 1));
    EXPECT_EQ(Ids(), std::vector<int>{30164});
}

TEST_F(QlGeoPieTest, Transforms)
{
    QlGeoPie pie = Pie({1, 1}, 2, 1, 0, 10, 80);
    // Inflate scales about the origin, not about the pie's centre, so the centre moves from (1,1)
    // to (2,2) while the axis doubles.
    pie.Inflate(2, 2);
    EXPECT_EQ(pie.GetCenterPoint(), QlPoint2D(2, 2));
    EXPECT_EQ(pie.GetSemiMajorAxis(), 4);
    EXPECT_EQ(pie.GetStartAngle(), 10);
    // A ratio below 0 mirrors the sector in that axis.
    pie = Pie({1, 1}, 2, 1, 25, 10, 80);
    // Saved before the call, since Inflate changes the pie in place.
    const QlPoint2D start = pie.GetStartPoint(), inner = pie.GetInnerPoint();
    // Mirroring reverses the turn, so the old start point, mirrored, is now the end point.
    pie.Inflate(-1, 1);
    ExpectNear(pie.GetEndPoint(), QlPoint2D(-start.x, start.y));
    ExpectNear(pie.GetInnerPoint(), QlPoint2D(-inner.x, inner.y));

    pie = Pie({1, 0}, 2, 1, 10, 0, 90);
    // The centre turns about the given point and the same 90 degrees are added to the pie's own
    // rotation, 10 + 90.
    pie.Rotate(QlPoint2D(0, 0), 90);
    ExpectNear(pie.GetCenterPoint(), QlPoint2D(0, 1));
    EXPECT_EQ(pie.GetAngle(), 100);

    // Moved whether valid or not, bounds with it.
    const QlRect2D before = pie.GetBounds();
    pie.Offset(1, 1);
    ExpectNear(pie.GetBounds(), QlRect2D(before.left + 1, before.top + 1, before.right + 1, before.bottom + 1));
    QlGeoPie empty;
    empty.Offset(2, 3);
    EXPECT_EQ(empty.GetCenterPoint(), QlPoint2D(2, 3));

    // Neither resized nor mirrored.
    const Bytes record = Body(pie);
    // Both calls answer false without a record and leave the bytes as they were, so a caller has
    // only the answer to go by.
    EXPECT_FALSE(pie.Resize(QlRect2D(0, 10, 10, 0)));
    EXPECT_FALSE(pie.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
    EXPECT_EQ(Body(pie), record);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoPieTest, HandlesAndTheFivePointTool)
{
    QlGeoPie pie = Pie({0, 0}, 2, 1, 90, 0, 90);
    const QlPoint2D unset(-7, -7);
    // The rotation of 90 puts the long axis on y and the short one on x. Handles 1 and 3 are the
    // ends of the arc and answer 2, the axis ends and the centre answer 1, and handle 8 answers -1
    // and leaves the point alone.
    const struct {
        int handle;
        int result;
        QlPoint2D point;
    } handles[] = {{1, 2, {0, 2}}, {3, 2, {-1, 0}}, {2, 1, {1, 0}},  {7, 1, {-1, 0}},
                   {4, 1, {0, -2}}, {5, 1, {0, 2}}, {9, 1, {0, 0}}, {8, -1, unset}};
    for (const auto& h : handles) {
        QlPoint2D p = unset;
        EXPECT_EQ(pie.GetHandle(h.handle, p), h.result) << h.handle;
        ExpectNear(p, h.point);
    }
    pie.MoveHandle(3, QlPoint2D(-1, -1.01), QlEditType::EditNone);  // 225.3 degrees
    // The direction of 225.3 less the rotation of 90 is 135.3, and only whole degrees are kept.
    EXPECT_EQ(pie.GetEndAngle(), 135);
    pie.MoveHandle(7, QlPoint2D(3, 4), QlEditType::EditNone);
    // The new half axis is the distance from the centre to the dragged point, 5 for (3,4).
    EXPECT_EQ(pie.GetSemiMinorAxis(), 5);

    // The first two points are the ends of one axis, giving centre (2,0) and half length 2. The
    // third sets the other half axis to 1, and the last two give the directions of start and end.
    QlPoint2D five[] = {{0, 0}, {4, 0}, {2, 1}, {5, 2}, {-1, 3}};
    pie.MakeWithPoints(five, 5, QlEditType::EditNone);
    ASSERT_TRUE(pie.IsValid());
    // The direction from (2,0) to (5,2) is 33.69 degrees; the fraction is dropped, not rounded.
    EXPECT_EQ(pie.GetStartAngle(), 33);
    EXPECT_EQ(pie.GetEndAngle(), 135);
    // The caller owns the guide. With three points there is no sector yet and the guide is the
    // ellipse; with five it is the pie.
    std::unique_ptr<QlGeometry> guide(pie.CalAssistantLine(five, 5, QlEditType::EditNone, nullptr));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->GetType(), QlGeometry::GeoPie);
    QlStyle style;
    style.SetLineWidth(4);
    guide.reset(pie.CalAssistantLine(five, 3, QlEditType::EditNone, &style));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->GetType(), QlGeometry::GeoEllipse);
    EXPECT_EQ(guide->GetStyle()->GetLineWidth(), 4);

    // The assistant point: where the ellipse's polyline crosses the ray to
    // the fourth point.
    QlPoint2D four[] = {{0, 0}, {4, 0}, {2, 1}, {5, 2}};
    QlArray<QlEditType::EditAssistantPoint> assist;
    pie.CalAssistantPoints(four, 4, assist, QlEditType::EditNone);
    ASSERT_EQ(assist.GetSize(), 1);
    EXPECT_EQ(assist[0].m_nKind, 1);
    const QlPoint2D p = assist[0].m_point;
    // The tolerance is loose because the point lies on a chord of the polyline, slightly inside
    // the true ellipse, while its direction from the centre has to match closely.
    EXPECT_NEAR((p.x - 2) * (p.x - 2) / 4 + p.y * p.y, 1, 1e-2);
    EXPECT_NEAR(QlOpPoints::Angle(QlPoint2D(2, 0), p), QlOpPoints::Angle(QlPoint2D(2, 0), QlPoint2D(5, 2)), 1e-6);
    pie.CalAssistantPoints(five, 5, assist, QlEditType::EditNone);
    EXPECT_EQ(assist.GetSize(), 1);

    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(pie.GetSnapPoints(snaps));
    ASSERT_EQ(snaps.GetSize(), 1);
    EXPECT_EQ(snaps[0], pie.GetCenterPoint());
}

TEST_F(QlGeoPieTest, RecordAndXml)
{
    const QlGeoPie pie = Pie({1, -2}, 3, 0.5, 30.5, 12.34, 200);
    // Four doubles and four ints make the 48 bytes. Angles are stored as whole tenths of a degree:
    // 30.5 becomes 305 and 12.34 becomes 123, so the hundredths are lost and 12.3 comes back.
    const Bytes body = Cat({Doubles({1, -2, 3, 0.5}), Int(305), Int(123), Int(2000), Int(0)});
    // The body does not depend on the codec.
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Body(pie, static_cast<QlDataCodec::CodecType>(codec)), body);
    // The reserved word is read and ignored; 44 bytes load without it.
    for (const Bytes& record : {Cat({Int(0), body}), Cat({Int(0), Bytes(body.begin(), body.end() - 4)}),
                                Cat({Int(0), Bytes(body.begin(), body.end() - 4), Int(77)})}) {
        QlGeoPie back;
        ASSERT_TRUE(LoadFrom(back, record));
        EXPECT_EQ(back.GetStartAngle(), 12.3);
        EXPECT_EQ(back.GetEndAngle(), 200);
        EXPECT_EQ(back.GetAngle(), 30.5);
    }
    // Lengths on either side of 44: a body short of the angles is refused, and so is one that
    // holds only part of the reserved word.
    for (size_t cut : {size_t(0), size_t(39), size_t(43), size_t(45)}) {
        QlGeoPie kept = Pie({9, 9}, 9, 9, 9, 9, 9);
        EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(body.begin(), body.begin() + cut)}))) << cut;
        EXPECT_EQ(kept.GetEndAngle(), 9);
        EXPECT_TRUE(Logged(29106, File));
        // Clears the log so that each length has to produce its own record.
        ResetLog();
    }

    const QlString xml = pie.ToXML(QlGeometry::GMLNative, 0);
    // Finding the text at position 0 with rfind is a test for a prefix.
    EXPECT_EQ(std::string(xml.Cstr()).rfind("<vqm:Pie xmlns:vqm=\"http://www.qel.org/vqm\">", 0), 0u);
    // The XML form keeps six decimals, so 12.34 survives here although the binary record cuts it
    // to 12.3.
    EXPECT_EQ(ElementText(xml, "vqm:startAngle"), "12.340000");
    QlGeoPie back;
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(back.ToXML(QlGeometry::GMLNative, 0), xml);
    EXPECT_EQ(back.GetStartAngle(), 12.34);
    EXPECT_TRUE(pie.ToXML(QlGeometry::GML311, 0).IsEmpty());

    // Without its root: false, cleared, no record.
    EXPECT_FALSE(back.FromXML("<vqm:EllipticArc/>", QlGeometry::GMLNative));
    EXPECT_EQ(back.GetSemiMajorAxis(), 0);
    EXPECT_TRUE(Ids().empty());
    QlGeoPie kept = pie;
    EXPECT_FALSE(kept.FromXML(xml, QlGeometry::GML310));
    // An unsupported format is refused before the pie is cleared, so the old values remain, unlike
    // after the wrong root above.
    EXPECT_EQ(kept.GetSemiMajorAxis(), 3);
    EXPECT_FALSE(kept.FromXML("", QlGeometry::GMLNative));
    EXPECT_EQ(kept.GetSemiMajorAxis(), 0);
    EXPECT_EQ(Ids(), (std::vector<int>{30161, 29079}));
}

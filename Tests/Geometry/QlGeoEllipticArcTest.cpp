// The elliptic arc: arcs through three points, bounds and points over one
// sweep (also past 360 degrees and after a mirror), hit test, transforms,
// handles and the five-point tool, the record with its precision word (and
// the 44-byte one without it) and the XML form, with the records of
// "Src/Geometry/QlGeoEllipticArc".
#include "Algorithm/QlOpPoints.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoEllipticArc.h"
#include "Geometry/QlGeoLine.h"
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

const char* const File = "Src/Geometry/QlGeoEllipticArc";
const double Pi = 3.14159265358979323846;

class QlGeoEllipticArcTest : public ShapeTest {
protected:
    std::vector<int> Ids() { return TakeIds(File); }
};

QlGeoEllipticArc Arc(const QlPoint2D& c, double a, double b, double rotation, double start, double end)
{
    QlGeoEllipticArc arc;
    EXPECT_TRUE(arc.Make(c, a, b, rotation, start, end));
    return arc;
}

QlGeoEllipticArc Through(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3)
{
    QlGeoEllipticArc arc;
    EXPECT_TRUE(arc.Make(p1, p2, p3));
    return arc;
}

QlRect2D BoundsOf(const std::vector<QlPoint2D>& points)
{
    return QlOpPoints::Bounds(points.data(), static_cast<int>(points.size()));
}

}  // namespace

TEST_F(QlGeoEllipticArcTest, ThreePointsGiveCircularArcs)
{
    const struct {
        QlPoint2D p1, p2, p3;
        double start, end;
        QlRect2D bounds;
    } cases[] = {
        {{1, 0}, {0, 1}, {-1, 0}, 0, 180, {-1, 1, 1, 0}},
        // Clockwise: the end lies below the start, the same upper half.
        {{-1, 0}, {0, 1}, {1, 0}, 180, 0, {-1, 1, 1, 0}},
        // Through 0 degrees: the end passes 360, the right half.
        {{0, -1}, {1, 0}, {0, 1}, 270, 450, {0, 1, 1, -1}},
        // Clockwise through 180 degrees: the left half.
        {{0, -1}, {-1, 0}, {0, 1}, 270, 90, {-1, 1, 0, -1}},
    };
    for (const auto& c : cases) {
        const QlGeoEllipticArc arc = Through(c.p1, c.p2, c.p3);
        ExpectNear(arc.GetCenterPoint(), QlPoint2D(0, 0));
        EXPECT_NEAR(arc.GetSemiMajorAxis(), 1, 1e-12);
        EXPECT_EQ(arc.GetSemiMinorAxis(), arc.GetSemiMajorAxis());
        EXPECT_EQ(arc.GetAngle(), 0);
        EXPECT_NEAR(arc.GetStartAngle(), c.start, 1e-9);
        EXPECT_NEAR(arc.GetEndAngle(), c.end, 1e-9);
        ExpectNear(arc.GetBounds(), c.bounds, 1e-12);
        ExpectNear(arc.GetStartPoint(), c.p1, 1e-12);
        ExpectNear(arc.GetEndPoint(), c.p3, 1e-12);
        ExpectNear(BoundsOf(Polyline(arc, 0)), c.bounds, 1e-12);
    }
    // Both directions give the same polyline over the upper half.
    const std::vector<QlPoint2D> ccw = Polyline(Through({1, 0}, {0, 1}, {-1, 0}), 0);
    const std::vector<QlPoint2D> cw = Polyline(Through({-1, 0}, {0, 1}, {1, 0}), 0);
    ASSERT_EQ(ccw.size(), 73u);
    ASSERT_EQ(cw.size(), ccw.size());
    for (size_t i = 0; i < ccw.size(); ++i)
        ExpectNear(cw[i], ccw[i], 1e-12);
    ExpectNear(ccw[36], QlPoint2D(0, 1));
    EXPECT_TRUE(Ids().empty());

    QlGeoEllipticArc kept = Arc({5, 5}, 2, 1, 0, 0, 90);
    EXPECT_FALSE(kept.Make(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(2, 2)));
    EXPECT_FALSE(kept.Make(QlPoint2D(0, 0), 0, 1, 0, 0, 90));
    EXPECT_FALSE(kept.SetSemiMinorAxis(-1));
    EXPECT_EQ(Ids(), (std::vector<int>{29302, 29309, 29309}));
    EXPECT_EQ(kept.GetCenterPoint(), QlPoint2D(5, 5));
}

TEST_F(QlGeoEllipticArcTest, PointsAndBoundsOfTheEllipse)
{
    const QlGeoEllipticArc arc = Arc({0, 0}, 2, 1, 0, 0, 90);
    ExpectNear(arc.GetStartPoint(), QlPoint2D(2, 0));
    ExpectNear(arc.GetEndPoint(), QlPoint2D(0, 1));
    // The inner point lies on the ellipse at 45 degrees from the centre.
    const QlPoint2D inner = arc.GetInnerPoint();
    EXPECT_NEAR(inner.x, inner.y, 1e-12);
    EXPECT_NEAR(inner.x * inner.x / 4 + inner.y * inner.y, 1, 1e-12);
    ExpectNear(arc.GetBounds(), QlRect2D(0, 1, 2, 0));
    EXPECT_EQ(arc.GetArea(), 0);

    // Angles a turn apart bound the whole ellipse, as their points run.
    for (double end : {370.0, 10.0, 730.0}) {
        const QlGeoEllipticArc whole = Arc({1, 1}, 2, 1, 30, 10, end);
        const QlGeoEllipse ellipse = [] {
            QlGeoEllipse e;
            e.Make(QlPoint2D(1, 1), 2, 1, 30);
            return e;
        }();
        ExpectNear(whole.GetBounds(), ellipse.GetBounds(), 1e-12);
        EXPECT_EQ(Polyline(whole, 0).size(), 73u) << end;
    }
    // More than a turn apart: the sweep beyond the whole turns.
    ExpectNear(Arc({0, 0}, 1, 1, 0, 0, 450).GetBounds(), QlRect2D(0, 1, 1, 0), 1e-12);
}

// The bounds are those of the points of the sweep, whatever the angles:
// past 360, below 0, stored clockwise, rotated.
TEST_F(QlGeoEllipticArcTest, BoundsHoldThePolylineTightly)
{
    std::mt19937 rng(25);
    std::uniform_real_distribution<double> coord(-100, 100), axis(0.1, 50), angle(-720, 720), sweep(1, 359);
    for (int k = 0; k < 200; ++k) {
        const double start = angle(rng);
        double end = start + sweep(rng);
        if (k % 3 == 1)
            end = start - sweep(rng);  // clockwise
        if (k % 3 == 2)
            end += 360 * (k % 7 - 3);  // whole turns apart
        const QlGeoEllipticArc arc = Arc({coord(rng), coord(rng)}, axis(rng), axis(rng), angle(rng), start, end);
        const QlRect2D fine = BoundsOf(Polyline(arc, 4000));
        const double size = arc.GetSemiMajorAxis() + arc.GetSemiMinorAxis();
        ExpectNear(arc.GetBounds(), fine, 1e-5 * size);
    }
}

TEST_F(QlGeoEllipticArcTest, HitTestInsideTheSweep)
{
    const QlGeoEllipticArc right = Through({0, -1}, {1, 0}, {0, 1});  // 270 to 450
    const struct {
        QlPoint2D point;
        double tolerance;
        bool hit;
    } cases[] = {{{1, 0}, 0, true},           {{1.05, 0}, 0.1, true}, {{1.2, 0}, 0.1, false},
                 {{0.9, 0}, 0.1, true},       {{-1, 0}, 0.5, false},  {{0, 1}, 1e-9, true},
                 {{0.7071, 0.7071}, 1e-3, true}, {{0, 0}, 0.5, false}};
    for (const auto& c : cases)
        EXPECT_EQ(right.HitTest(c.point, c.tolerance), c.hit) << c.point.x << "," << c.point.y;
    // A rotated ellipse: the point at 45 degrees from its a axis.
    const QlGeoEllipticArc rotated = Arc({1, 1}, 2, 1, -60, 30, 60);
    QlPoint2D at45 = rotated.GetInnerPoint();
    EXPECT_TRUE(rotated.HitTest(at45, 1e-9));
    EXPECT_FALSE(rotated.HitTest(QlPoint2D(2 * at45.x - 1, 2 * at45.y - 1), 0.1));
    EXPECT_TRUE(Ids().empty());
    EXPECT_FALSE(QlGeoEllipticArc().HitTest(QlPoint2D(0, 0), 1));
    EXPECT_EQ(Ids(), std::vector<int>{30164});
}

TEST_F(QlGeoEllipticArcTest, MirrorsGiveTheMirrorImage)
{
    // In the x axis the upper half becomes the lower one, whichever way it
    // was stored.
    for (const QlGeoEllipticArc& source :
         {Through({1, 0}, {0, 1}, {-1, 0}), Through({-1, 0}, {0, 1}, {1, 0})}) {
        QlGeoEllipticArc arc = source;
        ASSERT_TRUE(arc.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
        EXPECT_NEAR(arc.GetAngle(), 0, 1e-9);
        EXPECT_NEAR(arc.GetStartAngle(), 180, 1e-9);
        EXPECT_NEAR(arc.GetEndAngle(), 360, 1e-9);
        ExpectNear(arc.GetBounds(), QlRect2D(-1, 0, 1, -1), 1e-12);
        for (const QlPoint2D& p : Polyline(arc, 0))
            EXPECT_LE(p.y, 1e-12);
    }
    // A rotated ellipse in a slanted line: the ends are mirrored.
    QlGeoEllipticArc arc = Arc({3, 1}, 2, 1, 20, 300, 410);
    const QlPoint2D p(0, 1), q(1, 3);
    QlPoint2D start = arc.GetStartPoint(), end = arc.GetEndPoint(), inner = arc.GetInnerPoint();
    QlOpPoints::Mirror(start, start, p, q);
    QlOpPoints::Mirror(end, end, p, q);
    QlOpPoints::Mirror(inner, inner, p, q);
    ASSERT_TRUE(arc.Mirror(p, q));
    ExpectNear(arc.GetStartPoint(), end);
    ExpectNear(arc.GetEndPoint(), start);
    ExpectNear(arc.GetInnerPoint(), inner);
    EXPECT_TRUE(Ids().empty());
    EXPECT_FALSE(arc.Mirror(p, p));
    EXPECT_EQ(Ids(), std::vector<int>{29126});
}

TEST_F(QlGeoEllipticArcTest, Transforms)
{
    QlGeoEllipticArc arc = Arc({1, 1}, 2, 1, 0, 0, 90);
    arc.Inflate(2, 2);
    EXPECT_EQ(arc.GetCenterPoint(), QlPoint2D(2, 2));
    EXPECT_EQ(arc.GetSemiMajorAxis(), 4);

    // A ratio below 0 mirrors the arc in that axis, rotated or not: its ends
    // and middle are the scaled ones.
    const struct {
        double sx, sy, rotation;
    } ratios[] = {{-1, 1, 35}, {1, -1, 35}, {-1, -1, 35}, {-2, 2, 10}, {3, -3, 0}};
    for (const auto& r : ratios) {
        QlGeoEllipticArc source = Arc({1, 2}, 2, 1, r.rotation, 20, 130);
        const auto scaled = [&](QlPoint2D p) { return QlPoint2D(p.x * r.sx, p.y * r.sy); };
        const QlPoint2D start = scaled(source.GetStartPoint()), end = scaled(source.GetEndPoint());
        const QlPoint2D inner = scaled(source.GetInnerPoint());
        source.Inflate(r.sx, r.sy);
        EXPECT_GE(source.GetStartAngle(), 0);
        const bool turned = (r.sx < 0) != (r.sy < 0);
        ExpectNear(source.GetStartPoint(), turned ? end : start);
        ExpectNear(source.GetEndPoint(), turned ? start : end);
        ExpectNear(source.GetInnerPoint(), inner);
    }

    arc = Arc({1, 0}, 2, 1, 10, 0, 90);
    arc.Rotate(QlPoint2D(0, 0), 90);
    ExpectNear(arc.GetCenterPoint(), QlPoint2D(0, 1));
    EXPECT_EQ(arc.GetAngle(), 100);
    EXPECT_EQ(arc.GetStartAngle(), 0);
    const QlRect2D before = arc.GetBounds();
    arc.Offset(1, 2);
    ExpectNear(arc.GetCenterPoint(), QlPoint2D(1, 3));
    ExpectNear(arc.GetBounds(), QlRect2D(before.left + 1, before.top + 2, before.right + 1, before.bottom + 2));

    // Resized: the centre keeps its place relative to the bounds.
    arc = Arc({0, 0}, 2, 1, 0, 0, 90);  // bounds (0, 1) to (2, 0)
    ASSERT_TRUE(arc.Resize(QlRect2D(10, 13, 14, 10)));
    ExpectNear(arc.GetCenterPoint(), QlPoint2D(10, 10));
    EXPECT_EQ(arc.GetSemiMajorAxis(), 4);
    EXPECT_EQ(arc.GetSemiMinorAxis(), 3);
    EXPECT_EQ(arc.GetEndAngle(), 90);
    EXPECT_TRUE(Ids().empty());
    EXPECT_FALSE(arc.Resize(QlRect2D(0, 0, 1, 0)));
    EXPECT_EQ(Ids(), std::vector<int>{29812});
}

TEST_F(QlGeoEllipticArcTest, HandlesAndTheFivePointTool)
{
    QlGeoEllipticArc arc = Arc({0, 0}, 2, 1, 90, 0, 90);
    const QlPoint2D unset(-7, -7);
    const struct {
        int handle;
        int result;
        QlPoint2D point;
    } handles[] = {{1, 2, {0, 2}}, {3, 2, {-1, 0}}, {2, 1, {-1, 0}}, {7, 1, {1, 0}},   {4, 1, {0, -2}},
                   {5, 1, {0, 2}}, {9, 1, {0, 0}},  {6, -1, unset},  {0, -1, unset}, {10, -1, unset}};
    for (const auto& h : handles) {
        QlPoint2D p = unset;
        EXPECT_EQ(arc.GetHandle(h.handle, p), h.result) << h.handle;
        ExpectNear(p, h.point);
    }
    // The start follows the point in whole degrees, from the a axis.
    arc.MoveHandle(1, QlPoint2D(-1, 1.02), QlEditType::EditNone);  // 134.4 degrees
    EXPECT_EQ(arc.GetStartAngle(), 44);
    arc.MoveHandle(3, QlPoint2D(1, 0), QlEditType::EditNone);  // 0 degrees
    EXPECT_EQ(arc.GetEndAngle(), 270);
    arc.MoveHandle(5, QlPoint2D(0, 3), QlEditType::EditNone);
    EXPECT_EQ(arc.GetSemiMajorAxis(), 3);
    arc.MoveHandle(8, QlPoint2D(9, 9), QlEditType::EditNone);
    EXPECT_EQ(arc.GetSemiMajorAxis(), 3);

    // Five points: whole degrees for the rotation and both angles.
    QlPoint2D five[] = {{0, 0}, {4, 0.3}, {2, 1.2}, {5, 2.05}, {-1, 3}};
    arc.MakeWithPoints(five, 5, QlEditType::EditNone);
    ASSERT_TRUE(arc.IsValid());
    for (double v : {arc.GetAngle(), arc.GetStartAngle(), arc.GetEndAngle()})
        EXPECT_EQ(v, std::floor(v));
    EXPECT_EQ(arc.GetAngle(), 4);
    EXPECT_GT(arc.GetEndAngle(), arc.GetStartAngle());
    QlPoint2D flat[] = {{0, 0}, {4, 0}, {2, 0}, {5, 2}, {-1, 3}};
    arc.MakeWithPoints(flat, 5, QlEditType::EditNone);
    EXPECT_EQ(arc.GetSemiMajorAxis(), 0);
    arc.MakeWithPoints(five, 4, QlEditType::EditNone);
    EXPECT_EQ(arc.GetSemiMajorAxis(), 0);

    // Guides: the axis, the ellipse, the arc; a fifth point on the fourth
    // counts as four.
    QlPoint2D same[] = {{0, 0}, {4, 0}, {2, 1}, {5, 2}, {5, 2}};
    const struct {
        QlPoint2D* points;
        int count;
        QlGeometry::Type type;
    } guides[] = {{five, 2, QlGeometry::GeoLine},
                  {five, 3, QlGeometry::GeoEllipse},
                  {five, 4, QlGeometry::GeoEllipse},
                  {same, 5, QlGeometry::GeoEllipse},
                  {five, 5, QlGeometry::GeoEllipticArc}};
    for (const auto& g : guides) {
        std::unique_ptr<QlGeometry> guide(arc.CalAssistantLine(g.points, g.count, QlEditType::EditNone, nullptr));
        ASSERT_NE(guide, nullptr) << g.count;
        EXPECT_EQ(guide->GetType(), g.type) << g.count;
        ASSERT_NE(guide->GetStyle(), nullptr);
        EXPECT_EQ(guide->GetStyle()->GetLineStyle(), 2);
    }
    EXPECT_EQ(arc.CalAssistantLine(five, 1, QlEditType::EditNone, nullptr), nullptr);
    EXPECT_EQ(arc.CalAssistantLine(five, 6, QlEditType::EditNone, nullptr), nullptr);

    // The assistant point: the ellipse in the direction of the fourth point.
    QlArray<QlEditType::EditAssistantPoint> assist;
    arc.CalAssistantPoints(same, 5, assist, QlEditType::EditNone);
    ASSERT_EQ(assist.GetSize(), 1);
    EXPECT_EQ(assist[0].m_nKind, 1);
    const QlPoint2D p = assist[0].m_point;  // on the ellipse (2, 0), a 2, b 1
    EXPECT_NEAR((p.x - 2) * (p.x - 2) / 4 + p.y * p.y, 1, 1e-9);
    EXPECT_NEAR(QlOpPoints::Angle(QlPoint2D(2, 0), p), QlOpPoints::Angle(QlPoint2D(2, 0), QlPoint2D(5, 2)), 1e-9);
    arc.CalAssistantPoints(five, 5, assist, QlEditType::EditNone);
    arc.CalAssistantPoints(five, 3, assist, QlEditType::EditNone);
    EXPECT_EQ(assist.GetSize(), 1);
    QlArray<QlPoint2D> snaps;
    EXPECT_FALSE(arc.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 0);
}

// The precision word carries what the tenths lose: the fraction above them
// in millionths of a degree. A fraction below the tenths is written as 0;
// such halves from earlier writers (16-bit two's complement, above 50000)
// read back below the tenths.
TEST_F(QlGeoEllipticArcTest, RecordWithThePrecisionWord)
{
    const struct {
        double start, end;
        int32_t startTenths, endTenths;
        uint16_t startHalf, endHalf;
        double startBack, endBack;
    } cases[] = {{30, 90, 300, 900, 0, 0, 30, 90},
                 {12.34, 45.6789, 123, 457, 40000, 0, 12.34, 45.7},
                 {12.36, 200.0125, 124, 2000, 0, 12500, 12.4, 200.0125},
                 {-12.34, -12.36, -123, -124, 0, 40000, -12.3, -12.36}};
    for (const auto& c : cases) {
        const QlGeoEllipticArc arc = Arc({1, -2}, 3, 0.5, 30.5, c.start, c.end);
        const uint32_t word = c.startHalf | uint32_t(c.endHalf) << 16;
        const Bytes body = Cat({Doubles({1, -2, 3, 0.5}), Int(305), Int(c.startTenths), Int(c.endTenths),
                                Int(static_cast<int32_t>(word))});
        for (int codec = 0; codec <= 4; ++codec)
            EXPECT_EQ(Body(arc, static_cast<QlDataCodec::CodecType>(codec)), body) << c.start;
        QlGeoEllipticArc back;
        ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
        EXPECT_NEAR(back.GetStartAngle(), c.startBack, 1e-9) << c.start;
        EXPECT_NEAR(back.GetEndAngle(), c.endBack, 1e-9) << c.end;
        EXPECT_EQ(back.GetAngle(), 30.5);
    }

    // Halves of earlier writers: above 50000 a fraction below the tenths.
    const struct {
        uint16_t half;
        double back;
    } halves[] = {{61536, 12.296}, {65535, 12.299999}, {50000, 12.35}, {15536, 12.315536}};
    for (const auto& h : halves) {
        QlGeoEllipticArc back;
        ASSERT_TRUE(LoadFrom(back, Cat({Int(0), Doubles({0, 0, 1, 1}), Int(0), Int(123), Int(123),
                                        Int(static_cast<int32_t>(h.half | uint32_t(h.half) << 16))})));
        EXPECT_NEAR(back.GetStartAngle(), h.back, 1e-9) << h.half;
        EXPECT_NEAR(back.GetEndAngle(), h.back, 1e-9) << h.half;
    }

    // 44 bytes lack the word and load; shorter records, or a word cut
    // short, are refused and change nothing.
    const Bytes full = Body(Arc({1, 2}, 3, 4, 10, 20.25, 30));
    ASSERT_EQ(full.size(), 48u);
    QlGeoEllipticArc short44;
    ASSERT_TRUE(LoadFrom(short44, Cat({Int(0), Bytes(full.begin(), full.begin() + 44)})));
    EXPECT_EQ(short44.GetStartAngle(), 20.3);
    EXPECT_EQ(short44.GetSemiMinorAxis(), 4);
    EXPECT_TRUE(Ids().empty());
    for (size_t cut : {size_t(0), size_t(31), size_t(40), size_t(43), size_t(46)}) {
        QlGeoEllipticArc kept = Arc({9, 9}, 9, 9, 9, 9, 9);
        EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(full.begin(), full.begin() + cut)}))) << cut;
        EXPECT_EQ(kept.GetStartAngle(), 9);
        EXPECT_TRUE(Logged(29106, File)) << cut;
        ResetLog();
    }
}

TEST_F(QlGeoEllipticArcTest, XmlForm)
{
    const QlGeoEllipticArc arc = Arc({1, 2}, 3, 1.5, 30, 12.345678, 400);
    const QlString xml = arc.ToXML(QlGeometry::GMLNative, 0);
    EXPECT_EQ(std::string(xml.Cstr()).rfind("<vqm:EllipticArc xmlns:vqm=\"http://www.qel.org/vqm\">", 0), 0u);
    EXPECT_EQ(ElementText(xml, "vqm:X"), "1.000000");
    EXPECT_EQ(ElementText(xml, "vqm:secondAxisRadius"), "1.500000");
    EXPECT_EQ(ElementText(xml, "vqm:rotationAngle"), "30.000000");
    EXPECT_EQ(ElementText(xml, "vqm:startAngle"), "12.345678");
    EXPECT_EQ(ElementText(xml, "vqm:endAngle"), "400.000000");
    QlGeoEllipticArc back;
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_EQ(back.GetStartAngle(), 12.345678);
    EXPECT_EQ(back.GetEndAngle(), 400);
    EXPECT_EQ(back.ToXML(QlGeometry::GMLNative, 0), xml);

    // What is missing stays 0; nothing is checked.
    ASSERT_TRUE(back.FromXML("<vqm:EllipticArc><vqm:secondAxisRadius> -2\n</vqm:secondAxisRadius>"
                             "<vqm:endAngle>45</vqm:endAngle></vqm:EllipticArc>",
                             QlGeometry::GMLNative));
    EXPECT_EQ(back.GetSemiMinorAxis(), -2);
    EXPECT_EQ(back.GetSemiMajorAxis(), 0);
    EXPECT_EQ(back.GetEndAngle(), 45);
    EXPECT_TRUE(Ids().empty());

    // Other versions leave the arc; version 0 clears it before it reads.
    const struct {
        const char* text;
        QlGeometry::GMLVersionType version;
        int id;
        bool cleared;
    } refused[] = {{"<vqm:EllipticArc/>", QlGeometry::GML310, 30161, false},
                   {"", QlGeometry::GML212, 30161, false},
                   {"", QlGeometry::GMLNative, 29079, true},
                   {"<vqm:Pie/>", QlGeometry::GMLNative, 29086, true}};
    for (const auto& r : refused) {
        QlGeoEllipticArc kept = Arc({1, 1}, 1, 1, 0, 0, 90);
        EXPECT_FALSE(kept.FromXML(r.text, r.version)) << r.text;
        EXPECT_EQ(Ids(), std::vector<int>{r.id}) << r.text;
        EXPECT_EQ(kept.GetSemiMajorAxis(), r.cleared ? 0 : 1) << r.text;
    }
    EXPECT_TRUE(arc.ToXML(QlGeometry::GML310, 0).IsEmpty());
}

// The equilateral polygon through a class of the test's own (it is only a
// base): its fields with the angle kept in tenths, the trivial answers of a
// shape without vertices, the 32-bit record and its own XML form. It logs
// nothing.
#include "Geometry/QlGeoEquilateral.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoShapes.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// The family's versioned XML operations are the deriving class's.
class Polygon : public QlGeoEquilateral {
public:
    using QlGeoEquilateral::FromXML;
    using QlGeoEquilateral::ToXML;
    QlString ToXML(GMLVersionType, int) const override { return QlString(); }
    bool FromXML(const QlString&, GMLVersionType) override { return false; }
};

Polygon Make(const QlPoint2D& c, double radius, int sides, double angle)
{
    Polygon p;
    EXPECT_TRUE(p.Make(c, radius, sides, angle));
    return p;
}

class QlGeoEquilateralTest : public ShapeTest {};

}  // namespace

TEST_F(QlGeoEquilateralTest, FieldsAndTheAngleInTenths)
{
    Polygon p = Make({1, 2}, 2, 5, 12.34);
    EXPECT_EQ(p.GetAngle(), 12.3);
    EXPECT_EQ(p.GetRadius(), 2);
    EXPECT_EQ(p.GetSideCount(), 5);
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetType(), 17);
    EXPECT_EQ(p.GetDimension(), 2);
    EXPECT_EQ(std::unique_ptr<QlGeometry>(QlGeoShapes::Create(17)), nullptr);

    // Refusals change nothing.
    EXPECT_FALSE(p.Make(QlPoint2D(0, 0), 0, 5, 0));
    EXPECT_FALSE(p.Make(QlPoint2D(0, 0), 1, 0, 0));
    EXPECT_FALSE(p.SetRadius(-1));
    EXPECT_FALSE(p.SetSideCount(0));
    EXPECT_EQ(p.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_EQ(p.GetSideCount(), 5);
    p.SetAngle(-0.25);
    EXPECT_EQ(p.GetAngle(), -0.3);

    // Rotating adds the tenths without bringing them into a turn.
    p = Make({1, 0}, 2, 5, 20);
    p.Rotate(QlPoint2D(0, 0), 350);
    EXPECT_EQ(p.GetAngle(), 370);
    ExpectNear(p.GetCenterPoint(), QlPoint2D(0.984807753012208, -0.17364817766693033), 1e-12);

    // Two sides are kept but make no valid polygon: nothing moves it.
    Polygon two = Make({1, 1}, 1, 2, 10);
    EXPECT_FALSE(two.IsValid());
    two.Rotate(QlPoint2D(0, 0), 90);
    two.Offset(5, 5);
    two.Inflate(2, 2);
    EXPECT_EQ(two.GetAngle(), 10);
    EXPECT_EQ(two.GetCenterPoint(), QlPoint2D(1, 1));
    Polygon copy;
    EXPECT_FALSE(copy.Make(two));
    p.SetID(6);
    ASSERT_TRUE(copy.Make(p));
    EXPECT_EQ(copy.GetID(), 6);
    EXPECT_EQ(copy.GetAngle(), 370);

    p.Inflate(2, 3);
    EXPECT_EQ(p.GetRadius(), 4);
    EXPECT_TRUE(Records().empty());
}

TEST_F(QlGeoEquilateralTest, NoVerticesNoMeasures)
{
    Polygon p = Make({7, 8}, 2, 6, 30);
    ExpectNear(p.GetBounds(), QlRect2D(0, 0, 0, 0), 0);
    EXPECT_EQ(p.GetArea(), 0);
    EXPECT_EQ(p.GetLength(), 0);
    EXPECT_TRUE(Polyline(p, 0).empty());
    EXPECT_FALSE(p.HitTest(QlPoint2D(7, 8), 10));
    QlGeoLine line;
    EXPECT_FALSE(p.ConvertToLine(line, 0));
    EXPECT_FALSE(p.Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_FALSE(p.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
    EXPECT_EQ(p.GetInnerPoint(), QlPoint2D(7, 8));
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(p.GetSnapPoints(snaps));
    ASSERT_EQ(snaps.GetSize(), 1);
    EXPECT_EQ(snaps[0], QlPoint2D(7, 8));
    // The handles of the bounds; moving one ends in the refused resize.
    QlPoint2D handle(-1, -1);
    EXPECT_EQ(p.GetHandle(3, handle), 1);
    EXPECT_EQ(handle, QlPoint2D(0, 0));
    p.MoveHandle(3, QlPoint2D(5, 5), QlEditType::EditNone);
    EXPECT_EQ(p.GetRadius(), 2);
    QlPoint2D points[] = {{0, 0}, {1, 1}};
    EXPECT_EQ(p.CalAssistantLine(points, 2, QlEditType::EditNone, nullptr), nullptr);
    p.MakeWithPoints(points, 2, QlEditType::EditNone);
    EXPECT_EQ(p.GetRadius(), 2);
    EXPECT_TRUE(Records().empty());
}

TEST_F(QlGeoEquilateralTest, RecordAndItsOwnXml)
{
    const Polygon p = Make({1, -2}, 2.5, 6, 12.34);
    const Bytes body = Cat({Doubles({1, -2, 2.5}), Int(6), Int(123)});
    for (int codec = 0; codec <= 4; ++codec)
        EXPECT_EQ(Body(p, static_cast<QlDataCodec::CodecType>(codec)), body);
    Polygon back;
    ASSERT_TRUE(LoadFrom(back, Cat({Int(0), body})));
    EXPECT_EQ(back.GetAngle(), 12.3);
    EXPECT_EQ(back.GetSideCount(), 6);
    // Shorter than 32 bytes: refused, nothing changed.
    for (size_t cut : {size_t(0), size_t(24), size_t(31)}) {
        Polygon kept = Make({9, 9}, 9, 9, 9);
        EXPECT_FALSE(LoadFrom(kept, Cat({Int(0), Bytes(body.begin(), body.begin() + cut)}))) << cut;
        EXPECT_EQ(kept.GetSideCount(), 9);
    }

    const QlString xml = p.ToXML();
    EXPECT_EQ(std::string(xml.Cstr()).rfind("<vqm:Equilateral xmlns:vqm=\"http://www.qel.org/vqm\">", 0), 0u);
    EXPECT_EQ(ElementText(xml, "vqm:Radius"), "2.500000");
    EXPECT_EQ(ElementText(xml, "vqm:sideNumber"), "6");
    EXPECT_EQ(ElementText(xml, "vqm:Obliquity"), "123");
    ASSERT_TRUE(back.FromXML(xml));
    EXPECT_EQ(back.ToXML(), xml);
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(1, -2));
    // Unchecked; the angle read in tenths.
    ASSERT_TRUE(back.FromXML("<vqm:Equilateral><vqm:sideNumber>-3</vqm:sideNumber>"
                             "<vqm:Obliquity>450</vqm:Obliquity></vqm:Equilateral>"));
    EXPECT_EQ(back.GetAngle(), 45);
    EXPECT_EQ(back.GetSideCount(), -3);
    EXPECT_EQ(back.GetRadius(), 0);
    Polygon kept = p;
    EXPECT_FALSE(kept.FromXML(""));
    EXPECT_EQ(kept.GetRadius(), 0);
    kept = p;
    EXPECT_FALSE(kept.FromXML("<vqm:Circle/>"));
    EXPECT_EQ(kept.GetRadius(), 0);
    // The family's versioned slots are the deriving class's.
    EXPECT_TRUE(p.ToXML(QlGeometry::GMLNative, 0).IsEmpty());
    // Only the record reader of the base logs the refused records.
    for (const QlLogItem& item : Records())
        EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()).find("QlGeoEquilateral"), std::string::npos);
}

// What the cardinal curve, the curve and the B-spline share: the point-list
// record (its refusals included), the point handles, the point members of
// the cardinal curve and the B-spline, the transforms that keep or drop the
// bounds, reprojection of the points, and the texts of their records.
#include "Algorithm/QlOpPoints.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoBSpline.h"
#include "Geometry/QlGeoCardinal.h"
#include "Geometry/QlGeoCurve.h"
#include "Geometry/QlGeoShapes.h"
#include "GeometryTestShapes.h"
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoPointListTest : public ShapeTest {};

// Seven points with no two neighbours equal: valid for all three.
const std::vector<QlPoint2D> Seven = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {5, 2}, {6, 1}};

std::unique_ptr<QlGeoPointList> Create(int type)
{
    return std::unique_ptr<QlGeoPointList>(static_cast<QlGeoPointList*>(QlGeoShapes::Create(type)));
}

std::unique_ptr<QlGeoPointList> WithPoints(int type, const std::vector<QlPoint2D>& points)
{
    std::unique_ptr<QlGeoPointList> g = Create(type);
    g->Add(points.data(), static_cast<int>(points.size()));
    return g;
}

std::vector<QlPoint2D> PointsOf(const QlGeoPointList& g)
{
    return std::vector<QlPoint2D>(g.GetPoints(), g.GetPoints() + g.GetPointCount());
}

std::unique_ptr<QlGeometry> Loaded(int type, Bytes record)
{
    std::unique_ptr<QlGeoPointList> g = Create(type);
    if (!LoadFrom(*g, record))
        return nullptr;
    return g;
}

const int Types[] = {27, 28, 29};

}  // namespace

TEST_F(QlGeoPointListTest, TheRecordIsTheCountAndThePoints)
{
    for (int type : Types) {
        const std::unique_ptr<QlGeoPointList> g = WithPoints(type, Seven);
        Bytes expected = Int(7);
        for (const QlPoint2D& p : Seven)
            expected = Cat({expected, Doubles({p.x, p.y})});
        EXPECT_EQ(Body(*g), expected) << type;
        EXPECT_EQ(Body(*g, QlDataCodec::encDWord), expected) << type;

        const std::unique_ptr<QlGeometry> back = Loaded(type, Record(*g, QlDataCodec::encRaw, true));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PointsOf(static_cast<QlGeoPointList&>(*back)), Seven);
        ExpectNear(back->GetBounds(), g->GetBounds());

        // A count of 0 loads an empty, invalid shape over the points held.
        const std::unique_ptr<QlGeoPointList> emptied = WithPoints(type, Seven);
        ASSERT_TRUE(LoadFrom(*emptied, Cat({Int(0), Int(0)})));
        EXPECT_EQ(emptied->GetPointCount(), 0);
        EXPECT_FALSE(emptied->IsValid());
        EXPECT_EQ(emptied->GetBounds(), QlRect2D(0, 0, 0, 0));
    }
    EXPECT_EQ(LoggedIds(), std::vector<int>(3, 30164));
}

// A count that is negative or that the bytes left cannot hold is refused
// before anything is allocated, and the shape keeps its points.
TEST_F(QlGeoPointListTest, CountsTheBytesCannotHoldAreRefused)
{
    const Bytes point = Doubles({1, 2});
    const Bytes bodies[] = {
        Int(-1),
        Cat({Int(-1), point}),
        Int(1),
        Cat({Int(2), point}),
        Cat({Int(0x7FFFFFFF), point}),
        Cat({Int(0x10000001), point}),  // 16 times it wraps to 16 in 32 bits
        Cat({Int(1), Doubles({1})}),
        Bytes{1, 0},
        Bytes{},
    };
    for (int type : Types) {
        const std::unique_ptr<QlGeoPointList> g = WithPoints(type, Seven);
        const Bytes before = Body(*g);
        for (const Bytes& body : bodies) {
            EXPECT_EQ(Loaded(type, Cat({Int(0), body})), nullptr) << type << " " << body.size();
            EXPECT_FALSE(LoadFrom(*g, Cat({Int(0), body})));
            EXPECT_EQ(Body(*g), before) << type;
        }
        // The class and the record reader each log the refusal.
        EXPECT_EQ(TakeIds("Src/Geometry/QlGeo"), std::vector<int>(4 * std::size(bodies), 29106)) << type;
    }
}

TEST_F(QlGeoPointListTest, RefusalsNameTheClassFile)
{
    const struct {
        int type;
        const char* file;
    } cases[] = {{27, "Src/Geometry/QlGeoCardinal"}, {28, "Src/Geometry/QlGeoCurve"}, {29, "Src/Geometry/QlGeoBSpline"}};
    for (const auto& c : cases) {
        const std::unique_ptr<QlGeoPointList> g = Create(c.type);
        EXPECT_FALSE(ReadFrom(Int(3), [&](QlStream& s) { return g->LoadGeoData(s, QlDataCodec::encRaw, false); }));
        EXPECT_FALSE(g->IsValid());
        EXPECT_EQ(TakeIds(c.file), (std::vector<int>{29106, 30164}));
        const std::unique_ptr<QlGeoPointList> line = WithPoints(c.type, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
        EXPECT_FALSE(line->Resize(QlRect2D(0, 0, 0, 0)));
        EXPECT_EQ(TakeIds(c.file), std::vector<int>{29812});
    }
}

// Handles 1 to 9 lie on the bounds; one per point follows from 10.
TEST_F(QlGeoPointListTest, HandlesAreTheBoxThenThePoints)
{
    for (int type : Types) {
        std::unique_ptr<QlGeoPointList> g = WithPoints(type, Seven);
        const int n = static_cast<int>(Seven.size());
        ASSERT_EQ(g->GetHandleCount(), 9 + n);
        const QlRect2D b = g->GetBounds();
        QlPoint2D p;
        EXPECT_EQ(g->GetHandle(1, p), 1);
        ExpectNear(p, QlPoint2D(b.left, b.top));
        EXPECT_EQ(g->GetHandle(9, p), 1);
        ExpectNear(p, QlPoint2D(b.right, (b.top + b.bottom) / 2));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(g->GetHandle(10 + i, p), 1);
            EXPECT_EQ(p, Seven[i]);
        }
        // Beyond the last point there is no handle; the point stays.
        p = QlPoint2D(-7, -7);
        EXPECT_EQ(g->GetHandle(10 + n, p), 0);
        EXPECT_EQ(g->GetHandle(0x7FFFFFFF, p), 0);
        EXPECT_EQ(p, QlPoint2D(-7, -7));

        // Moving: from 10 the point, beyond the last nothing.
        g->MoveHandle(12, QlPoint2D(2, 9), QlEditType::EditNone);
        EXPECT_EQ(g->GetPoints()[2], QlPoint2D(2, 9));
        const Bytes before = Body(*g);
        for (int h : {10 + n, 0x7FFFFFFF, 0, -5, 9})
            g->MoveHandle(h, QlPoint2D(100, 100), QlEditType::EditNone);
        EXPECT_EQ(Body(*g), before) << type;
        // Handle 8 moves the right and bottom edges through Resize.
        const QlRect2D box = g->GetBounds();
        g->MoveHandle(8, QlPoint2D(box.right + box.Width(), box.bottom), QlEditType::EditNone);
        // (The curve's drawn shape changes under unlike ratios: about.)
        EXPECT_NEAR(g->GetBounds().Width(), 2 * box.Width(), (type == 28 ? 0.1 : 1e-9) * box.Width()) << type;

        // Adding: before point handle - 10, past the end appended, up to 9 nothing.
        g->AddHandle(10, QlPoint2D(-1, -1), QlEditType::EditNone);
        EXPECT_EQ(g->GetPoints()[0], QlPoint2D(-1, -1));
        g->AddHandle(10 + g->GetPointCount() + 5, QlPoint2D(50, 50), QlEditType::EditNone);
        EXPECT_EQ(g->GetPoints()[g->GetPointCount() - 1], QlPoint2D(50, 50));
        EXPECT_EQ(g->GetPointCount(), n + 2);
        g->AddHandle(9, QlPoint2D(0, 0), QlEditType::EditNone);
        EXPECT_EQ(g->GetPointCount(), n + 2);

        // Deleting answers 1 whether a point went or not.
        EXPECT_EQ(g->DelNode(10), 1u);
        EXPECT_EQ(g->GetPointCount(), n + 1);
        for (int h : {9, 1, 0, 10 + n + 1, 0x7FFFFFFF})
            EXPECT_EQ(g->DelNode(h), 1u);
        EXPECT_EQ(g->GetPointCount(), n + 1) << type;
    }
    EXPECT_TRUE(Records().empty());
}

// The cardinal curve and the B-spline take indices inside the points only.
TEST_F(QlGeoPointListTest, PointMembersStayInsideThePoints)
{
    for (int type : {27, 29}) {
        std::unique_ptr<QlGeoPointList> g = WithPoints(type, {{0, 0}, {1, 1}, {2, 0}, {3, 1}});
        QlPoint2D p(9, 9);
        for (int index : {-1, 4, 0x7FFFFFFF}) {
            EXPECT_FALSE(g->InsertAt(index, p)) << index;
            EXPECT_FALSE(g->SetAt(index, p));
            EXPECT_FALSE(g->GetAt(index, p));
            EXPECT_FALSE(g->RemoveAt(index));
        }
        EXPECT_EQ(p, QlPoint2D(9, 9));
        EXPECT_EQ(g->GetPointCount(), 4);
        EXPECT_TRUE(g->InsertAt(3, QlPoint2D(5, 5)));
        EXPECT_EQ(g->GetPoints()[3], QlPoint2D(5, 5));
        EXPECT_TRUE(g->SetAt(4, QlPoint2D(6, 6)));
        EXPECT_TRUE(g->GetAt(4, p));
        EXPECT_EQ(p, QlPoint2D(6, 6));
        EXPECT_TRUE(g->RemoveAt(0));
        EXPECT_EQ(g->GetPoints()[0], QlPoint2D(1, 1));
        // The shape's own points appended to themselves.
        EXPECT_TRUE(g->Add(g->GetPoints(), g->GetPointCount()));
        EXPECT_EQ(g->GetPointCount(), 8);
        EXPECT_EQ(g->GetPoints()[4], QlPoint2D(1, 1));
        EXPECT_TRUE(g->Add(nullptr, 3));
        EXPECT_EQ(g->GetPointCount(), 8);
        g->RemoveAll();
        EXPECT_EQ(g->GetPoints(), nullptr);
        EXPECT_EQ(g->GetPointCount(), 0);
    }
    EXPECT_TRUE(Records().empty());
}

TEST_F(QlGeoPointListTest, TransformsMoveEveryPoint)
{
    const QlPoint2D c(1, 1);
    for (int type : Types) {
        std::unique_ptr<QlGeoPointList> g = WithPoints(type, Seven);
        // Offset and a uniform Inflate keep the bounds, and they are the
        // bounds the points have.
        const QlRect2D b = g->GetBounds();
        g->Offset(2, -1);
        QlRect2D moved = b;
        moved.Offset(2, -1);
        ExpectNear(g->GetBounds(), moved);
        g->Inflate(-2);
        const QlRect2D scaled = g->GetBounds();
        const std::unique_ptr<QlGeoPointList> fresh = WithPoints(type, PointsOf(*g));
        ExpectNear(scaled, fresh->GetBounds(), 1e-9);
        EXPECT_EQ(g->GetPoints()[1], QlPoint2D(-6, -2));

        // Unlike ratios give the bounds of the points scaled.
        g = WithPoints(type, Seven);
        g->GetBounds();
        g->Inflate(3, 0.5);
        ExpectNear(g->GetBounds(), WithPoints(type, PointsOf(*g))->GetBounds(), 1e-9);

        // Rotation and mirroring.
        g = WithPoints(type, Seven);
        g->Rotate(c, 90);
        ExpectNear(g->GetPoints()[1], QlPoint2D(0, 1));
        ExpectNear(g->GetBounds(), WithPoints(type, PointsOf(*g))->GetBounds(), 1e-9);
        g = WithPoints(type, Seven);
        EXPECT_TRUE(g->Mirror(QlPoint2D(0, 0), QlPoint2D(1, 0)));
        EXPECT_EQ(g->GetPoints()[1], QlPoint2D(1, -2));
        EXPECT_NEAR(g->GetBounds().top, -WithPoints(type, Seven)->GetBounds().bottom, 1e-9);
        // The curve refuses a line through one point; the others keep their points.
        EXPECT_EQ(g->Mirror(QlPoint2D(3, 3), QlPoint2D(3, 3)), type != 28) << type;
        EXPECT_EQ(g->GetPoints()[1], QlPoint2D(1, -2));
    }
    EXPECT_TRUE(Records().empty());

    // Shapes too short to be valid are not touched, each time with a record.
    for (int type : Types) {
        std::unique_ptr<QlGeoPointList> g = WithPoints(type, {{0, 0}});
        g->Offset(1, 1);
        g->Inflate(2, 2);
        g->Rotate(c, 30);
        EXPECT_FALSE(g->Mirror(QlPoint2D(0, 1), QlPoint2D(1, 1)));
        QlArray<QlPoint2D> snaps;
        g->GetSnapPoints(snaps);
        EXPECT_EQ(g->GetPoints()[0], QlPoint2D(0, 0));
        const std::vector<int> ids = TakeIds("Src/Geometry/QlGeo");
        EXPECT_GE(ids.size(), 4u);
        for (int id : ids)
            EXPECT_EQ(id, 30164);
    }
}

// Resize fits the points into the target x and y apart. The cardinal curve
// and the curve refuse only a box of no width and no height; the B-spline
// refuses a box of no width or no height.
TEST_F(QlGeoPointListTest, ResizeScalesAboutTheCentres)
{
    const std::vector<QlPoint2D> flat = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}};
    for (int type : {27, 28}) {
        std::unique_ptr<QlGeoPointList> g = WithPoints(type, flat);
        ASSERT_TRUE(g->Resize(QlRect2D(10, 20, 22, 10)));
        for (int i = 0; i < g->GetPointCount(); ++i)
            EXPECT_EQ(g->GetPoints()[i].y, 15) << type;  // the height ratio is 0
        ExpectNear(g->GetBounds(), QlRect2D(10, 15, 22, 15), 1e-9);
        EXPECT_FALSE(g->Resize(QlRect2D(5, 5, 5, 5)));
        EXPECT_TRUE(g->Resize(QlRect2D(0, 1, 0, -1)));  // a target of no width
        EXPECT_FALSE(g->Resize(QlRect2D(0, 1, 1, 0)));  // the points are now one point
        std::unique_ptr<QlGeoPointList> empty = Create(type);
        EXPECT_FALSE(empty->Resize(QlRect2D(0, 1, 1, 0)));
        EXPECT_EQ(TakeIds(type == 27 ? "Src/Geometry/QlGeoCardinal" : "Src/Geometry/QlGeoCurve"),
                  (std::vector<int>{29812, 29195, 29195}));
    }

    std::unique_ptr<QlGeoPointList> b = WithPoints(29, flat);
    EXPECT_FALSE(b->Resize(QlRect2D(10, 20, 22, 10)));
    b = WithPoints(29, Seven);
    const QlRect2D before = b->GetBounds();
    EXPECT_FALSE(b->Resize(QlRect2D(0, 1, 0, -1)));
    ASSERT_TRUE(b->Resize(QlRect2D(-1, 1, 1, -1)));
    ExpectNear(b->GetBounds(), QlRect2D(-1, 1, 1, -1), 1e-9);
    EXPECT_NE(b->GetBounds().Width(), before.Width());
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoBSpline"), (std::vector<int>{29195, 29812}));
}

TEST_F(QlGeoPointListTest, CopiesTakeIdentifierStyleAndPoints)
{
    QlStyle style;
    style.SetLineWidth(6);
    QlGeoCardinal cardinal;
    QlGeoCurve curve;
    QlGeoBSpline spline;
    for (QlGeoPointList* g : std::vector<QlGeoPointList*>{&cardinal, &curve, &spline}) {
        g->Add(Seven.data(), 7);
        g->SetID(4);
        g->SetStyle(&style);
    }
    QlGeoCardinal c2;
    QlGeoCurve u2;
    QlGeoBSpline s2;
    ASSERT_TRUE(c2.Make(cardinal));
    ASSERT_TRUE(u2.Make(curve));
    ASSERT_TRUE(s2.Make(spline));
    for (const QlGeoPointList* g : std::vector<const QlGeoPointList*>{&c2, &u2, &s2}) {
        EXPECT_EQ(g->GetID(), 4);
        ASSERT_NE(g->GetStyle(), nullptr);
        EXPECT_EQ(g->GetStyle()->GetLineWidth(), 6);
        EXPECT_EQ(PointsOf(*g), Seven);
    }
    EXPECT_NE(c2.GetStyle(), cardinal.GetStyle());
    // A source that is not valid copies nothing.
    EXPECT_FALSE(c2.Make(QlGeoCardinal()));
    EXPECT_FALSE(u2.Make(QlGeoCurve()));
    EXPECT_FALSE(s2.Make(QlGeoBSpline()));
    EXPECT_EQ(c2.GetPointCount(), 7);
    EXPECT_EQ(LoggedIds(), std::vector<int>(3, 30164));
    // Copy construction owns its style.
    const QlGeoBSpline copy(spline);
    EXPECT_NE(copy.GetStyle(), spline.GetStyle());
    EXPECT_EQ(PointsOf(copy), Seven);
}

TEST_F(QlGeoPointListTest, ReprojectionConvertsEveryPoint)
{
    QlPrjCoordSys utm;  // WGS 84, UTM zone 1 north
    QlPoint2D probe(-177, 10);
    const bool projects = utm.Forward(&probe, 1) != 0;
    for (int type : Types) {
        std::vector<QlPoint2D> geographic;
        for (const QlPoint2D& p : Seven)
            geographic.emplace_back(-177 + p.x / 10, 10 + p.y / 10);
        std::unique_ptr<QlGeoPointList> g = WithPoints(type, geographic);
        g->PJForward(nullptr);
        g->PJInverse(nullptr);
        g->PJConvert(nullptr, true);
        EXPECT_EQ(PointsOf(*g), geographic);
        if (!projects)
            continue;
        std::vector<QlPoint2D> expected = geographic;
        utm.Forward(expected.data(), static_cast<int>(expected.size()));
        g->PJForward(&utm);
        EXPECT_EQ(PointsOf(*g), expected);
        ExpectNear(g->GetBounds(), WithPoints(type, expected)->GetBounds(), 1e-6);
        g->PJInverse(&utm);
        for (int i = 0; i < g->GetPointCount(); ++i)
            ExpectNear(g->GetPoints()[i], geographic[i], 1e-7);
    }
    EXPECT_TRUE(Records().empty());
}

// Numbers are written and read with a decimal point whatever the process
// locale says.
TEST_F(QlGeoPointListTest, XmlNumbersIgnoreTheProcessLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool found = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if ((found = std::setlocale(LC_ALL, name) != nullptr))
            break;
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    const std::vector<QlPoint2D> points = {{0.5, 1.25}, {1.5, 2}, {2.5, 1}, {3.5, 3}, {4.5, 0}, {5.5, 2}};
    std::vector<std::string> texts;
    std::vector<std::vector<QlPoint2D>> read;
    for (int type : Types) {
        const std::unique_ptr<QlGeoPointList> g = WithPoints(type, points);
        const QlString xml = g->ToXML(QlGeometry::GMLNative, 0);
        texts.push_back(xml.Cstr());
        const std::unique_ptr<QlGeoPointList> back = Create(type);
        back->FromXML(xml, QlGeometry::GMLNative);
        read.push_back(PointsOf(*back));
    }
    const QlString gml = WithPoints(29, points)->ToXML(QlGeometry::GML311, 0);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(ElementText(QlString(texts[0].c_str()), "vqm:Y"), "1.250000");
    EXPECT_EQ(ElementText(QlString(texts[1].c_str()), "gml:X"), "0.500000");
    EXPECT_EQ(ElementText(QlString(texts[2].c_str()), "vqm:X"), "0.500000");
    EXPECT_EQ(ElementText(gml, "gml:posList").substr(0, 18), "0.500000 1.250000 ");
    for (const std::vector<QlPoint2D>& r : read)
        EXPECT_EQ(r, points);
}

TEST_F(QlGeoPointListTest, EveryRecordOfTheCurvesHasAText)
{
    for (int id : {11024, 29019, 29079, 29080, 29082, 29085, 29087, 29088, 29106, 29195, 29310, 29314, 29316, 29317,
                   29318, 29812, 30161, 30164}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}

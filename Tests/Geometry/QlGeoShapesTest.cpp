// What the parametric shapes share: creation by type code, empty shapes,
// records made and read back through the type code as a provider does,
// records cut short, the XML versions they do not know, the C locale of
// their numbers, copies and the fixed-parameter editing answers.
#include "Base/QlMemoryStream.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoEllipticArc.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPie.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoRectRound.h"
#include "Geometry/QlGeoShapes.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoShapesTest : public ShapeTest {};

std::unique_ptr<QlGeometry> Create(int type)
{
    return std::unique_ptr<QlGeometry>(QlGeoShapes::Create(type));
}

// A geometry of the type loaded from the bytes, as a provider reads a
// stored record; null when there is no class or the record is refused.
std::unique_ptr<QlGeometry> Created(int type, Bytes bytes)
{
    std::unique_ptr<QlGeometry> g = Create(type);
    if (!g)
        return nullptr;
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    return g->Load(s) ? std::move(g) : nullptr;
}

// One valid shape of each class, with its record length.
struct Sample {
    int type;
    size_t bodyBytes;
    std::unique_ptr<QlGeometry> shape;
};

std::vector<Sample> Samples()
{
    std::vector<Sample> all;
    auto arc = std::make_unique<QlGeoArc>();
    arc->Make(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(2, 0));
    all.push_back({24, 48, std::move(arc)});
    auto circle = std::make_unique<QlGeoCircle>();
    circle->Make(QlPoint2D(1, 2), 3);
    all.push_back({15, 24, std::move(circle)});
    auto ellipse = std::make_unique<QlGeoEllipse>();
    ellipse->Make(QlPoint2D(1, 1), 2, 1, 30);
    all.push_back({20, 40, std::move(ellipse)});
    auto rect = std::make_unique<QlGeoRect>();
    rect->Make(QlPoint2D(1, 1), QlSize2D(4, 2), 12.5);
    all.push_back({12, 36, std::move(rect)});
    // Symmetric about the centre's height, as handle 9 is tested below.
    auto round = std::make_unique<QlGeoRectRound>();
    round->Make(QlPoint2D(1, 1), QlSize2D(4, 2), 12.5, 0.5, 0.5);
    all.push_back({13, 56, std::move(round)});
    auto pie = std::make_unique<QlGeoPie>();
    pie->Make(QlPoint2D(1, 1), 2, 1, 0, -45, 45);
    all.push_back({21, 48, std::move(pie)});
    auto elliptic = std::make_unique<QlGeoEllipticArc>();
    elliptic->Make(QlPoint2D(1, 1), 2, 1, 0, -60, 60);
    all.push_back({25, 48, std::move(elliptic)});
    return all;
}

}  // namespace

TEST_F(QlGeoShapesTest, TypeCodesAndDimensions)
{
    const struct {
        int code;
        int type;
        int dimension;
    } made[] = {{11, 12, 2}, {12, 12, 2}, {13, 13, 2}, {15, 15, 2}, {19, 20, 2}, {20, 20, 2},
                {21, 21, 2}, {24, 24, 1}, {25, 25, 1}, {27, 27, 1}, {28, 28, 1}, {29, 29, 1}};
    for (const auto& m : made) {
        const std::unique_ptr<QlGeometry> g = Create(m.code);
        ASSERT_NE(g, nullptr) << m.code;
        EXPECT_EQ(g->GetType(), m.type) << m.code;
        EXPECT_EQ(g->GetDimension(), m.dimension) << m.code;
        EXPECT_EQ(g->GetID(), 0);
        EXPECT_EQ(g->GetStyle(), nullptr);
        EXPECT_EQ(g->GetSubCount(), 0);
        EXPECT_EQ(g->GetHandleCount(), 9);
    }
    for (int code : {0, 1, 3, 5, 17, 1000, -12})
        EXPECT_EQ(Create(code), nullptr) << code;
}

TEST_F(QlGeoShapesTest, EmptyShapesAreInvalidAndTheirRecordsComeBack)
{
    for (int code : {12, 15, 20, 21, 24, 25, 27, 28, 29}) {
        const std::unique_ptr<QlGeometry> g = Create(code);
        EXPECT_FALSE(g->IsValid());
        EXPECT_TRUE(Polyline(*g, 0).empty());
        QlGeoLine line;
        EXPECT_EQ(g->ConvertToLine(line, 0), code == 12) << code;  // the rectangle's outline is not checked
        EXPECT_TRUE(Logged(30164, "Src/Geometry/QlGeo")) << code;
        ResetLog();

        const Bytes record = Record(*g, QlDataCodec::encRaw, false);
        const std::unique_ptr<QlGeometry> back = Created(code, record);
        ASSERT_NE(back, nullptr) << code;
        EXPECT_EQ(Record(*back, QlDataCodec::encRaw, false), record) << code;
    }
}

// The record a provider stores, read back through the type code: the same
// bytes, whatever codec it was written with, a style included.
TEST_F(QlGeoShapesTest, RecordsComeBackThroughTheTypeCode)
{
    QlStyle style;
    style.SetLineWidth(3);
    style.SetFillForeColor(QlRGB(1, 2, 3));
    for (Sample& s : Samples()) {
        s.shape->SetStyle(&style);
        const Bytes plain = Record(*s.shape, QlDataCodec::encRaw, true);
        EXPECT_EQ(plain.size(), 4 + s.bodyBytes) << s.type;
        for (int codec = 1; codec <= 4; ++codec)
            EXPECT_EQ(Record(*s.shape, static_cast<QlDataCodec::CodecType>(codec), true), plain) << s.type;

        const Bytes styled = Record(*s.shape, QlDataCodec::encDWord, false);
        const std::unique_ptr<QlGeometry> back = Created(s.type, styled);
        ASSERT_NE(back, nullptr) << s.type;
        EXPECT_EQ(back->GetType(), s.shape->GetType());
        ASSERT_NE(back->GetStyle(), nullptr);
        EXPECT_EQ(back->GetStyle()->GetLineWidth(), 3);
        EXPECT_EQ(Record(*back, QlDataCodec::encRaw, false), styled) << s.type;
        ExpectNear(back->GetBounds(), s.shape->GetBounds());
    }
    EXPECT_TRUE(Records().empty());
}

// A record shorter than its layout is refused and the shape stays as it was.
TEST_F(QlGeoShapesTest, RecordsCutShortAreRefused)
{
    for (Sample& s : Samples()) {
        const Bytes record = Record(*s.shape, QlDataCodec::encRaw, true);
        const Bytes before = record;
        // Bodies of no bytes, one double, and cut inside the last field read
        // (the ellipse leaves its reserved word unread; the rectangle and
        // the ellipse take exactly 32 bytes as their older record).
        const size_t last = s.type == 20 ? 35 : s.bodyBytes - 1;
        for (size_t body : {size_t(0), size_t(8), last}) {
            const Bytes cut(record.begin(), record.begin() + 4 + body);
            EXPECT_EQ(Created(s.type, cut), nullptr) << s.type << " " << body;
            EXPECT_FALSE(LoadFrom(*s.shape, cut));
            EXPECT_EQ(Record(*s.shape, QlDataCodec::encRaw, true), before) << s.type;
        }
        EXPECT_FALSE(Records().empty());
        ResetLog();
    }
}

TEST_F(QlGeoShapesTest, UnknownXmlVersionsAndEmptyTexts)
{
    for (Sample& s : Samples()) {
        for (auto version : {QlGeometry::GML212, static_cast<QlGeometry::GMLVersionType>(1),
                             static_cast<QlGeometry::GMLVersionType>(-1)}) {
            EXPECT_TRUE(s.shape->ToXML(version, 0).IsEmpty()) << s.type;
            EXPECT_FALSE(s.shape->FromXML(s.shape->ToXML(QlGeometry::GMLNative, 0), version));
            EXPECT_TRUE(Logged(30161, "Src/Geometry/QlGeo")) << s.type;
            ResetLog();
        }
        EXPECT_FALSE(s.shape->FromXML("", QlGeometry::GMLNative));
        EXPECT_TRUE(Logged(29079, "Src/Geometry/QlGeo")) << s.type;
        ResetLog();
        // The indent changes nothing.
        EXPECT_EQ(s.shape->ToXML(QlGeometry::GMLNative, 4), s.shape->ToXML(QlGeometry::GMLNative, 0));
    }
}

// Numbers are written and read with a decimal point whatever the process
// locale says.
TEST_F(QlGeoShapesTest, XmlNumbersIgnoreTheProcessLocale)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool found = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if ((found = std::setlocale(LC_ALL, name) != nullptr))
            break;
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    QlGeoCircle c;
    c.Make(QlPoint2D(1.5, -2.25), 0.125);
    const QlString xml = c.ToXML(QlGeometry::GMLNative, 0);
    QlGeoCircle back;
    const bool read = back.FromXML(xml, QlGeometry::GMLNative);
    const QlString gml = c.ToXML(QlGeometry::GML310, 0);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(ElementText(xml, "vqm:X"), "1.500000");
    EXPECT_EQ(ElementText(xml, "vqm:Radius"), "0.125000");
    EXPECT_EQ(ElementText(gml, "gml:posList"), "1.375000 -2.250000 1.625000 -2.250000 1.500000 -2.125000");
    ASSERT_TRUE(read);
    EXPECT_EQ(back.GetCenterPoint(), QlPoint2D(1.5, -2.25));
    EXPECT_EQ(back.GetRadius(), 0.125);
}

TEST_F(QlGeoShapesTest, CopiesOwnTheirStyle)
{
    QlStyle style;
    style.SetLineWidth(5);
    for (Sample& s : Samples()) {
        s.shape->SetID(9);
        s.shape->SetStyle(&style);
        const QlRect2D bounds = s.shape->GetBounds();
        std::unique_ptr<QlGeometry> copy = Create(s.type);
        // The ellipse and the rectangle take the parameters alone with Make;
        // the others identifier, style and bounds too.
        bool made = false;
        switch (s.type) {
        case 24: made = static_cast<QlGeoArc&>(*copy).Make(static_cast<QlGeoArc&>(*s.shape)); break;
        case 15: made = static_cast<QlGeoCircle&>(*copy).Make(static_cast<QlGeoCircle&>(*s.shape)); break;
        case 20: made = static_cast<QlGeoEllipse&>(*copy).Make(static_cast<QlGeoEllipse&>(*s.shape)); break;
        case 13: made = static_cast<QlGeoRectRound&>(*copy).Make(static_cast<QlGeoRectRound&>(*s.shape)); break;
        case 21: made = static_cast<QlGeoPie&>(*copy).Make(static_cast<QlGeoPie&>(*s.shape)); break;
        case 25:
            made = static_cast<QlGeoEllipticArc&>(*copy).Make(static_cast<QlGeoEllipticArc&>(*s.shape));
            break;
        default: made = static_cast<QlGeoRect&>(*copy).Make(static_cast<QlGeoRect&>(*s.shape)); break;
        }
        ASSERT_TRUE(made);
        const bool whole = s.type != 20 && s.type != 12;
        EXPECT_EQ(copy->GetID(), whole ? 9 : 0) << s.type;
        EXPECT_EQ(copy->GetStyle() != nullptr, whole) << s.type;
        EXPECT_NE(copy->GetStyle(), s.shape->GetStyle());
        ExpectNear(copy->GetBounds(), bounds);
        EXPECT_EQ(Record(*copy, QlDataCodec::encRaw, true), Record(*s.shape, QlDataCodec::encRaw, true));
    }
    // Arcs, circle and pie refuse an invalid source.
    QlGeoArc arc;
    EXPECT_FALSE(arc.Make(QlGeoArc()));
    QlGeoCircle circle;
    circle.SetID(3);
    EXPECT_FALSE(circle.Make(QlGeoCircle()));
    EXPECT_EQ(circle.GetID(), 3);
    EXPECT_TRUE(Logged(30164, "Src/Geometry/QlGeoArc"));
    EXPECT_TRUE(Logged(30164, "Src/Geometry/QlGeoCircle"));
    QlGeoEllipticArc elliptic;
    EXPECT_FALSE(elliptic.Make(QlGeoEllipticArc()));
    QlGeoPie pie;
    EXPECT_FALSE(pie.Make(QlGeoPie()));
    EXPECT_TRUE(Logged(30164, "Src/Geometry/QlGeoEllipticArc"));
    EXPECT_TRUE(Logged(30164, "Src/Geometry/QlGeoPie"));
}

TEST_F(QlGeoShapesTest, FixedParameterEditingAnswers)
{
    for (Sample& s : Samples()) {
        const Bytes before = Record(*s.shape, QlDataCodec::encRaw, true);
        s.shape->AddHandle(1, QlPoint2D(9, 9), QlEditType::EditNone);
        s.shape->AddHandle(10, QlPoint2D(9, 9), QlEditType::EditNone);
        EXPECT_EQ(s.shape->DelNode(1), 0u);
        EXPECT_EQ(s.shape->DelNode(10), 0u);
        s.shape->SetTextCharset(static_cast<QlTextCodec::Charset>(250));
        EXPECT_EQ(Record(*s.shape, QlDataCodec::encRaw, true), before) << s.type;
        // Handle 9: the middle of the right edge of the bounds (the
        // rectangles', the pie's and the elliptic arc's at the height of
        // their centre, the same here).
        QlPoint2D p;
        ASSERT_EQ(s.shape->GetHandle(9, p), 1);
        const QlRect2D& b = s.shape->GetBounds();
        ExpectNear(p, QlPoint2D(b.right, (b.top + b.bottom) / 2));
    }
    // Inflate(2, 2) of a circle and an ellipse centred at (1, 1).
    QlGeoCircle c;
    c.Make(QlPoint2D(1, 1), 1);
    c.Inflate(2, 2);
    EXPECT_EQ(c.GetCenterPoint(), QlPoint2D(2, 2));
    QlGeoEllipse e;
    e.Make(QlPoint2D(1, 1), 2, 1, 0);
    e.Inflate(2, 2);
    EXPECT_EQ(e.GetCenterPoint(), QlPoint2D(2, 2));
    QlGeoPie pie;
    pie.Make(QlPoint2D(1, 1), 2, 1, 0, 10, 80);
    pie.Inflate(2, 2);
    EXPECT_EQ(pie.GetCenterPoint(), QlPoint2D(2, 2));
}

TEST_F(QlGeoShapesTest, EveryRecordOfTheShapesHasAText)
{
    for (int id : {29016, 29017, 29018, 29021, 29079, 29081, 29083, 29086, 29088, 29089, 29106, 29126, 29195, 29200,
                   29302, 29305, 29306, 29307, 29309, 29614, 29798, 29810, 29811, 29812, 29813, 30003, 30158, 30161,
                   30164}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}

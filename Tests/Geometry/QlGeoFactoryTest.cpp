// The geometry factory: every class rebuilt from its own records, the type
// codes and names, the custom-geometry callback, copies, clones, type
// assurance and comparison.
#include "Base/QlStyle.h"
#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoEllipticArc.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPie.h"
#include "Geometry/QlGeoBSpline.h"
#include "Geometry/QlGeoCardinal.h"
#include "Geometry/QlGeoCurve.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoRectRound.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlTINBlock.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"
#include "GeometryTestRegions.h"
#include "ProbeGeometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoFactoryTest : public LoggedTest {
protected:
    void TearDown() override
    {
        QlGeoFactory::SetCreateCustomGeometryFunc(nullptr, 0);
        LoggedTest::TearDown();
    }
};

using GeometryPtr = std::unique_ptr<QlGeometry>;

GeometryPtr Created(int type, const Bytes& bytes)
{
    return GeometryPtr(QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(type), bytes.data(),
                                                    static_cast<int>(bytes.size())));
}

GeometryPtr Create(int type)
{
    return GeometryPtr(QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(type)));
}

QlGeoPoint* NewPoint(double x, double y)
{
    auto* p = new QlGeoPoint;
    p->Make(x, y);
    return p;
}

QlGeoText* NewText(std::vector<std::pair<const char*, double>> subs)
{
    auto* t = new QlGeoText;
    for (size_t i = 0; i < subs.size(); ++i)
        t->AddSub(QlString(subs[i].first), QlPoint2D(static_cast<double>(i), 1), subs[i].second);
    return t;
}

QlGeoLineM* NewLineM(std::vector<QlPoint3D> points)
{
    auto* m = new QlGeoLineM;
    m->Make(points.data(), static_cast<int>(points.size()));
    return m;
}

QlTINBlock* NewTin()
{
    auto* b = new QlTINBlock;
    b->AllocTinBlock();
    QlPoint3D* p = b->AllocRealPntCount(4);
    p[0] = {0, 0, 1};
    p[1] = {2, 0, 2};
    p[2] = {0, 2, 3};
    p[3] = {5, 5, 4};
    b->SetLivePntCount(3);
    b->SetDeadPntCount(1);
    b->AllocPntLocation(1)[0] = {3, 4};
    QlTri* t = b->AllocRealTriCount(1);
    t[0] = QlTri{};
    t[0].vertex[1] = 1;
    t[0].vertex[2] = 2;
    b->SetTriCount(1);
    b->AddNeighbour(new TriLocation{1, 2, 3});
    for (double level : {3.0, 2.0}) {
        auto* layer = new ContourLayer;
        layer->level = level;
        layer->lines.Add(new QlArray<Contour>);
        layer->lines[0]->Add(Contour{level, static_cast<int32_t>(level * 10)});
        b->GetContourLayer().Add(layer);
    }
    b->SetMin(1);
    b->SetMax(4);
    b->SetBounds(QlRect2D(0, 2, 2, 0));
    return b;
}

QlGeoCompound* NewCompound()
{
    auto* inner = new QlGeoCompound;
    inner->AddCompound(new QlGeoLine(Line({{0, 0}, {1, 1}})), false);
    inner->AddCompound(NewPoint(7, 8), false);
    auto* c = new QlGeoCompound;
    c->AddCompound(NewPoint(1, 2), false);
    c->AddCompound(new QlGeoLine(Line({{0, 0}, {3, 1}, {5, 5}, {6, 5}}, {2, 2})), false);
    c->AddCompound(NewText({{"ab", 0}}), false);
    c->AddCompound(inner, false);
    c->AddCompound(new QlGeoRegion(Donut()), false);
    c->GetGeometry(3)->SetID(33);
    return c;
}

// One geometry of every class the library builds.
std::vector<GeometryPtr> Samples()
{
    std::vector<GeometryPtr> all;
    all.emplace_back(NewPoint(1.25, -3));
    auto* multi = new QlGeoMultiPoint;
    const QlPoint2D mp[] = {{1, 2}, {3, 4}, {-5, 6}};
    multi->Make(mp, 3);
    all.emplace_back(multi);
    all.emplace_back(new QlGeoLine(Line({{0, 0}, {1, 2}, {3, 1}, {10, 10}, {11, 12}}, {3, 2})));
    all.emplace_back(new QlGeoRegion(Donut()));
    all.emplace_back(NewText({{"one", 0}, {"two", 45}}));
    all.emplace_back(NewLineM({{0, 0, 0}, {3, 4, 5}, {6, 8, 10}}));
    auto* rect = new QlGeoRect;
    rect->Make(QlPoint2D(1, 1), QlSize2D(4, 2), 12.5);
    all.emplace_back(rect);
    auto* circle = new QlGeoCircle;
    circle->Make(QlPoint2D(1, 2), 3);
    all.emplace_back(circle);
    auto* ellipse = new QlGeoEllipse;
    ellipse->Make(QlPoint2D(1, 1), 2, 1, 30);
    all.emplace_back(ellipse);
    auto* arc = new QlGeoArc;
    arc->Make(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(2, 0));
    all.emplace_back(arc);
    auto* round = new QlGeoRectRound;
    round->Make(QlPoint2D(1, 1), QlSize2D(4, 2), 12.5, 1, 0.5);
    all.emplace_back(round);
    auto* pie = new QlGeoPie;
    pie->Make(QlPoint2D(1, 1), 2, 1, 30, 10, 80.5);
    all.emplace_back(pie);
    auto* elliptic = new QlGeoEllipticArc;
    elliptic->Make(QlPoint2D(1, 1), 2, 1, 30, 300, 410.24);  // kept by the precision word
    all.emplace_back(elliptic);
    const QlPoint2D knots[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 0}, {5, 2}, {6, 1}, {7, 4}};
    auto* cardinal = new QlGeoCardinal;
    cardinal->Make(knots, 4);
    all.emplace_back(cardinal);
    auto* curve = new QlGeoCurve;
    curve->Make(knots, 8);
    all.emplace_back(curve);
    auto* spline = new QlGeoBSpline;
    spline->Make(knots, 6);
    all.emplace_back(spline);
    all.emplace_back(NewTin());
    all.emplace_back(NewCompound());
    int id = 100;
    for (GeometryPtr& g : all)
        g->SetID(id++);
    return all;
}

bool SameRecord(const QlGeometry& a, const QlGeometry& b)
{
    return Record(a, QlDataCodec::encRaw, false) == Record(b, QlDataCodec::encRaw, false);
}

void CountingCallback(QlGeometry** result, int type, long long value);

struct CallbackLog {
    std::vector<int> types;
    std::vector<long long> values;
};
CallbackLog g_calls;

void CountingCallback(QlGeometry** result, int type, long long value)
{
    g_calls.types.push_back(type);
    g_calls.values.push_back(value);
    if (type == 2000)
        *result = new ProbeGeometry(1, static_cast<QlGeometry::Type>(type));
}

bool Logged(int id, const char* file)
{
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = id;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    for (const QlLogItem& item : items)
        if (std::string(item.m_strCodeFile.Cstr()).rfind(file, 0) == 0)
            return true;
    return false;
}

}  // namespace

// Every class comes back from its own record, with and without its style,
// under every codec, and stores the same bytes again.
TEST_F(QlGeoFactoryTest, EveryClassComesBackFromItsRecord)
{
    QlStyle style;
    style.SetMarkerStyle(3);
    style.SetLineStyle(2);
    style.SetLineWidth(1.5);
    style.SetFillStyle(1);
    style.SetFillForeColor(QlRGB(9, 8, 7));
    for (GeometryPtr& g : Samples()) {
        const int type = g->GetType();
        for (bool styled : {false, true}) {
            if (styled)
                g->SetStyle(&style);
            for (int c = 0; c <= 4; ++c) {
                const auto codec = static_cast<QlDataCodec::CodecType>(c);
                const Bytes record = Record(*g, codec, !styled);
                const GeometryPtr back = Created(type, record);
                ASSERT_NE(back, nullptr) << type << " codec " << c;
                EXPECT_EQ(back->GetType(), type);
                EXPECT_EQ(back->GetID(), 0);  // the identifier lives beside the record
                EXPECT_EQ(back->GetStyle() != nullptr, styled && g->GetStyle() && g->GetDimension() >= 0) << type;
                if (c == 0) {
                    EXPECT_EQ(Record(*back, codec, !styled), record) << type;
                    // Blocks are never equal, not even to themselves.
                    EXPECT_EQ(QlGeoFactory::CompareGeometry(back.get(), g.get()), type != 139) << type;
                } else {
                    const Bytes once = Record(*back, QlDataCodec::encRaw, false);
                    EXPECT_EQ(Record(*Created(type, once), QlDataCodec::encRaw, false), once) << type;
                }
            }
        }
    }
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoFactoryTest, TypeCodes)
{
    const struct {
        int code;
        int type;
    } made[] = {{1, 1},   {2, 2},   {3, 3},   {5, 5},   {7, 7},   {11, 12},   {12, 12},    {13, 13},
                {15, 15}, {19, 20}, {20, 20}, {21, 21}, {24, 24}, {25, 25},   {27, 27},    {28, 28},
                {29, 29}, {35, 35}, {139, 139}, {1000, 1000}};
    for (const auto& m : made) {
        const GeometryPtr g = Create(m.code);
        ASSERT_NE(g, nullptr) << m.code;
        EXPECT_EQ(g->GetType(), m.type);
        EXPECT_EQ(g->GetID(), 0);
        EXPECT_EQ(g->GetStyle(), nullptr);
    }
    // Abstract classes; shapes whose classes are not part of the library.
    g_calls = CallbackLog();
    QlGeoFactory::SetCreateCustomGeometryFunc(CountingCallback, 7);
    for (int code : {17, 31, 34, 41})
        EXPECT_EQ(Create(code), nullptr) << code;
    EXPECT_TRUE(g_calls.types.empty());
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoFactoryTest, OtherCodesGoToTheCallback)
{
    const std::vector<int> codes = {0, -5, 2000, 23, 33, 101, 102, 103, 105, 107, 109, 111, 133, 135, 137, 14};
    for (int code : codes)
        EXPECT_EQ(Create(code), nullptr) << code;  // none registered

    const long long value = (1LL << 40) + 5;
    g_calls = CallbackLog();
    QlGeoFactory::SetCreateCustomGeometryFunc(CountingCallback, value);
    for (int code : codes) {
        const GeometryPtr g = Create(code);
        EXPECT_EQ(g != nullptr, code == 2000) << code;
    }
    EXPECT_EQ(g_calls.types, codes);
    EXPECT_EQ(g_calls.values, std::vector<long long>(codes.size(), value));

    // A custom class comes back from its record too.
    ProbeGeometry probe(1, static_cast<QlGeometry::Type>(2000));
    probe.Add(1, 2);
    const GeometryPtr back = Created(2000, Record(probe, QlDataCodec::encRaw, true));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(SameRecord(*back, probe));
    // A later registration replaces the first; null switches it off.
    QlGeoFactory::SetCreateCustomGeometryFunc(CountingCallback, -1);
    Create(23);
    EXPECT_EQ(g_calls.values.back(), -1);
    QlGeoFactory::SetCreateCustomGeometryFunc(nullptr, 0);
    EXPECT_EQ(Create(2000), nullptr);
}

// A record that the geometry refuses gives null, not a geometry half read.
TEST_F(QlGeoFactoryTest, RefusedRecordsGiveNull)
{
    const QlGeoLine line = Line({{0, 0}, {1, 1}, {2, 0}});
    const Bytes record = Record(line, QlDataCodec::encRaw, true);
    EXPECT_NE(Created(3, record), nullptr);
    EXPECT_EQ(Created(3, Bytes(record.begin(), record.end() - 1)), nullptr);
    EXPECT_EQ(Created(3, Bytes()), nullptr);
    EXPECT_EQ(Created(1, Bytes(10, 0)), nullptr);
    EXPECT_EQ(QlGeoFactory::CreateGeometry(QlGeometry::GeoLine, nullptr, 10), nullptr);
    EXPECT_EQ(QlGeoFactory::CreateGeometry(QlGeometry::GeoLine, record.data(), -1), nullptr);
    EXPECT_TRUE(Logged(29106, "Src/Geometry/QlGeoFactory"));
    EXPECT_EQ(Created(17, record), nullptr);
    EXPECT_EQ(Created(2000, record), nullptr);
}

// A record read into a geometry the caller holds: in place when it is of
// the record's type without a style (the same object), else copied in or
// replacing it; a refused record answers false.
TEST_F(QlGeoFactoryTest, LoadGeometryReadsIntoTheCallersGeometry)
{
    const QlGeoLine line = Line({{0, 0}, {1, 1}, {2, 0}});
    const Bytes record = Record(line, QlDataCodec::encRaw, true);
    const int n = static_cast<int>(record.size());

    QlGeometry* g = new QlGeoLine(Line({{5, 5}, {6, 6}}));
    QlGeometry* const held = g;
    ASSERT_TRUE(QlGeoFactory::LoadGeometry(g, QlGeometry::GeoLine, record.data(), n));
    EXPECT_EQ(g, held);
    EXPECT_TRUE(SameRecord(*g, line));

    QlStyle style;
    style.SetLineWidth(3);
    g->SetStyle(&style);
    ASSERT_TRUE(QlGeoFactory::LoadGeometry(g, QlGeometry::GeoLine, record.data(), n));
    EXPECT_EQ(g, held);  // copied into it, as CopyGeometry gives the record's style
    EXPECT_TRUE(SameRecord(*g, line));

    QlGeometry* point = new QlGeoPoint;
    ASSERT_TRUE(QlGeoFactory::LoadGeometry(point, QlGeometry::GeoLine, record.data(), n));
    ASSERT_NE(point, nullptr);  // the point was deleted and replaced
    EXPECT_EQ(point->GetType(), QlGeometry::GeoLine);
    EXPECT_TRUE(SameRecord(*point, line));
    delete point;

    QlGeometry* none = nullptr;
    ASSERT_TRUE(QlGeoFactory::LoadGeometry(none, QlGeometry::GeoLine, record.data(), n));
    ASSERT_NE(none, nullptr);
    delete none;

    EXPECT_FALSE(QlGeoFactory::LoadGeometry(g, QlGeometry::GeoLine, record.data(), n - 1));
    EXPECT_FALSE(QlGeoFactory::LoadGeometry(g, QlGeometry::GeoLine, nullptr, 0));
    QlGeometry* other = nullptr;
    EXPECT_FALSE(QlGeoFactory::LoadGeometry(other, QlGeometry::GeoLine, record.data(), 0));
    EXPECT_EQ(other, nullptr);
    delete g;
}

TEST_F(QlGeoFactoryTest, TypeNames)
{
    const std::vector<std::pair<const char*, int>> names = {
        {"GeoPoint", 1},        {"GeoMultiPoint", 2},   {"GeoLine", 3},        {"GeoRegion", 5},
        {"GeoText", 7},         {"GeoRect", 12},        {"GeoRectRound", 13},  {"GeoCircle", 15},
        {"GeoEquilateral", 17}, {"GeoEllipse", 20},     {"GeoPie", 21},        {"GeoChord", 23},
        {"GeoArc", 24},         {"GeoEllipticArc", 25}, {"GeoCardinal", 27},   {"GeoCurve", 28},
        {"GeoBSpline", 29},     {"GeoDonut", 31},       {"GeoTraverse", 33},   {"GeoLwpline", 34},
        {"GeoLineM", 35},       {"GeoPath", 41},        {"GeoPointZ", 101},    {"GeoMultiPointZ", 102},
        {"GeoLineZ", 103},      {"GeoRegionZ", 105},    {"GeoTextZ", 107},     {"GeoTriangle", 109},
        {"GeoCube", 111},       {"GeoTraverseZ", 133},  {"GeoBSurface", 135},  {"GeoPolyhedron", 137},
        {"GeoTinBlock", 139}};
    ASSERT_EQ(names.size(), 33u);
    for (const auto& n : names)
        EXPECT_EQ(QlGeoFactory::GetGeometryType(QlString(n.first)), n.second) << n.first;
    for (const char* other : {"", "geoTinBlock", "GEOPOINT", "GeoLine ", "GeoCompound", "Point"})
        EXPECT_EQ(QlGeoFactory::GetGeometryType(QlString(other)), 0) << other;
}

TEST_F(QlGeoFactoryTest, CopiesAndClones)
{
    QlStyle style;
    style.SetMarkerStyle(5);
    QlGeoPoint a;
    a.Make(3, 4);
    a.SetID(12);
    a.SetStyle(&style);
    QlGeoPoint b;
    ASSERT_TRUE(QlGeoFactory::CopyGeometry(&a, &b));
    EXPECT_EQ(b.GetPoint(), QlPoint2D(3, 4));
    EXPECT_EQ(b.GetID(), 12);
    ASSERT_NE(b.GetStyle(), nullptr);
    EXPECT_NE(b.GetStyle(), a.GetStyle());
    EXPECT_EQ(b.GetStyle()->GetMarkerStyle(), 5);

    QlGeoLine line;
    EXPECT_FALSE(QlGeoFactory::CopyGeometry(&a, &line));
    EXPECT_TRUE(Logged(30027, "Src/Geometry/QlGeoFactory"));
    EXPECT_FALSE(QlGeoFactory::CopyGeometry(nullptr, &line));
    EXPECT_FALSE(QlGeoFactory::CopyGeometry(&line, nullptr));
    EXPECT_EQ(QlGeoFactory::CloneGeometry(nullptr), nullptr);

    // Clones of every class: equal, with the identifier and a style of
    // their own.
    for (GeometryPtr& g : Samples()) {
        g->SetStyle(&style);
        const GeometryPtr clone(QlGeoFactory::CloneGeometry(g.get()));
        ASSERT_NE(clone, nullptr) << g->GetType();
        EXPECT_EQ(clone->GetID(), g->GetID());
        EXPECT_TRUE(SameRecord(*clone, *g)) << g->GetType();
        if (g->GetStyle()) {
            EXPECT_NE(clone->GetStyle(), g->GetStyle());
        }
    }
    // A custom class without a callback cannot be cloned.
    ProbeGeometry probe(1, static_cast<QlGeometry::Type>(2000));
    EXPECT_EQ(QlGeoFactory::CloneGeometry(&probe), nullptr);
}

TEST_F(QlGeoFactoryTest, AssureGeoType)
{
    QlGeometry* g = new QlGeoLine;
    EXPECT_FALSE(QlGeoFactory::AssureGeoType(g, QlGeometry::GeoLine));
    EXPECT_EQ(g->GetType(), 3);
    EXPECT_TRUE(QlGeoFactory::AssureGeoType(g, QlGeometry::GeoPoint));  // the line is deleted
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetType(), 1);
    EXPECT_TRUE(QlGeoFactory::AssureGeoType(g, QlGeometry::GeoEquilateral));
    EXPECT_EQ(g, nullptr);
    EXPECT_TRUE(QlGeoFactory::AssureGeoType(g, QlGeometry::GeoCompound));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetType(), 1000);
    delete g;
}

TEST_F(QlGeoFactoryTest, Comparison)
{
    using Make = std::function<QlGeometry*()>;
    auto point = [](double x, double y) { return Make([=] { return NewPoint(x, y); }); };
    auto line = [](Points p, Sizes s) { return Make([=] { return new QlGeoLine(Line(p, s)); }); };
    auto multi = [](Points p) {
        return Make([=] {
            auto* m = new QlGeoMultiPoint;
            if (!p.empty())
                m->Make(p.data(), static_cast<int>(p.size()));
            return m;
        });
    };
    auto text = [](std::vector<std::pair<const char*, double>> subs) { return Make([=] { return NewText(subs); }); };
    auto lineM = [](std::vector<QlPoint3D> p) { return Make([=] { return NewLineM(p); }); };
    auto rect = [](double angle) {
        return Make([=] {
            auto* r = new QlGeoRect;
            r->Make(QlPoint2D(1, 1), QlSize2D(2, 3), angle);
            return r;
        });
    };
    auto circle = [](double radius) {
        return Make([=] {
            auto* c = new QlGeoCircle;
            c->Make(QlPoint2D(0, 0), radius);
            return c;
        });
    };
    auto ellipse = [](double b) {
        return Make([=] {
            auto* e = new QlGeoEllipse;
            e->Make(QlPoint2D(0, 0), 2, b, 0);
            return e;
        });
    };
    auto arc = [](double y) {
        return Make([=] {
            auto* a = new QlGeoArc;
            a->Make(QlPoint2D(0, 0), QlPoint2D(1, y), QlPoint2D(2, 0));
            return a;
        });
    };
    auto round = [](double radius) {
        return Make([=] {
            auto* r = new QlGeoRectRound;
            r->Make(QlPoint2D(1, 1), QlSize2D(4, 2), 10, radius, 0.5);
            return r;
        });
    };
    // A pie, or an elliptic arc, of that end angle.
    auto sweep = [](bool pie, double end) {
        return Make([=]() -> QlGeometry* {
            if (pie) {
                auto* s = new QlGeoPie;
                s->Make(QlPoint2D(1, 1), 2, 1, 30, 10, end);
                return s;
            }
            auto* s = new QlGeoEllipticArc;
            s->Make(QlPoint2D(1, 1), 2, 1, 30, 10, end);
            return s;
        });
    };
    auto compound = [](std::vector<Make> members) {
        return Make([=] {
            auto* c = new QlGeoCompound;
            for (const Make& m : members)
                c->AddCompound(m(), false);
            return c;
        });
    };
    const Points p3 = {{0, 0}, {1, 1}, {2, 0}};
    const struct {
        const char* what;
        Make a, b;
        bool equal;
    } cases[] = {
        {"points 5e-11 apart", point(1, 1), point(1 + 5e-11, 1 - 5e-11), true},
        {"points 2e-10 apart", point(1, 1), point(1, 1 + 2e-10), false},
        {"point and multi-point", point(1, 1), multi({{1, 1}}), false},
        {"multi-points", multi({{1, 1}, {2, 2}}), multi({{1, 1}, {2, 2}}), true},
        {"multi-points of other lengths", multi({{1, 1}, {2, 2}}), multi({{1, 1}}), false},
        {"empty multi-points", multi({}), multi({}), false},
        {"lines split apart", line({{0, 0}, {1, 1}, {2, 0}, {3, 3}}, {4}),
         line({{0, 0}, {1, 1}, {2, 0}, {3, 3}}, {2, 2}), true},
        {"lines of another point", line(p3, {3}), line({{0, 0}, {1, 1}, {2, 1}}, {3}), false},
        {"lines of other lengths", line(p3, {3}), line({{0, 0}, {1, 1}}, {2}), false},
        {"empty lines", Make([] { return new QlGeoLine; }), Make([] { return new QlGeoLine; }), false},
        {"regions", Make([] { return new QlGeoRegion(Donut()); }), Make([] { return new QlGeoRegion(Donut()); }),
         true},
        {"regions without their hole", Make([] { return new QlGeoRegion(Donut()); }),
         Make([] { return new QlGeoRegion(Region({Square(0, 0, 10)})); }), false},
        {"line and region", Make([] { return new QlGeoLine(Line(Square(0, 0, 10))); }),
         Make([] { return new QlGeoRegion(Region({Square(0, 0, 10)})); }), false},
        {"texts", text({{"a", 0}, {"b", 10}}), text({{"a", 0}, {"b", 10}}), true},
        {"texts whose second sub-text differs", text({{"a", 0}, {"b", 10}}), text({{"a", 0}, {"c", 10}}), false},
        {"texts of another angle", text({{"a", 0}}), text({{"a", 1e-12}}), false},
        {"empty texts", Make([] { return new QlGeoText; }), Make([] { return new QlGeoText; }), false},
        {"measured lines", lineM({{0, 0, 1}, {1, 1, 2}}), lineM({{0, 0, 1}, {1, 1, 2 + 1e-11}}), false},
        {"measured lines alike", lineM({{0, 0, 1}, {1, 1, 2}}), lineM({{0, 0, 1}, {1, 1, 2}}), true},
        {"measured line points", lineM({{0, 0, 1}, {1, 1, 2}, {2, 2, 3}}), lineM({{0, 0, 1}, {1, 1.1, 2}, {2, 2, 3}}),
         false},
        {"rectangles", rect(10), rect(10), true},
        {"rectangles of another angle", rect(10), rect(10.5), false},
        {"circles", circle(2), circle(2), true},
        {"circles of another radius", circle(2), circle(2 + 1e-12), false},
        {"ellipses", ellipse(1), ellipse(1), true},
        {"ellipses of another axis", ellipse(1), ellipse(1.5), false},
        {"arcs", arc(1), arc(1), true},
        {"arcs through another point", arc(1), arc(0.5), false},
        {"rounded rectangles", round(1), round(1), true},
        {"rounded rectangles of another radius", round(1), round(0.75), false},
        {"pies", sweep(true, 80), sweep(true, 80), true},
        {"pies of another end", sweep(true, 80), sweep(true, 80.5), false},
        {"elliptic arcs", sweep(false, 80), sweep(false, 80), true},
        {"elliptic arcs of another end", sweep(false, 80), sweep(false, 440), false},
        {"pie and elliptic arc", sweep(true, 80), sweep(false, 80), false},
        {"TIN blocks", Make([] { return NewTin(); }), Make([] { return NewTin(); }), false},
        {"compounds", compound({point(1, 1), line(p3, {3})}), compound({point(1, 1), line(p3, {3})}), true},
        {"compounds in another order", compound({point(1, 1), line(p3, {3})}),
         compound({line(p3, {3}), point(1, 1)}), false},
        {"compounds of compounds", compound({compound({point(1, 1)})}), compound({compound({point(1, 1)})}), true},
        {"compounds of compounds apart", compound({compound({point(1, 1)})}), compound({compound({point(1, 2)})}),
         false},
        {"empty compounds", compound({}), compound({}), false},
    };
    for (const auto& c : cases) {
        const GeometryPtr a(c.a()), b(c.b());
        EXPECT_EQ(QlGeoFactory::CompareGeometry(a.get(), b.get()), c.equal) << c.what;
        EXPECT_EQ(QlGeoFactory::CompareGeometry(b.get(), a.get()), c.equal) << c.what;
    }
    QlGeoPoint p;
    EXPECT_FALSE(QlGeoFactory::CompareGeometry(&p, nullptr));
    EXPECT_FALSE(QlGeoFactory::CompareGeometry(nullptr, nullptr));
    ProbeGeometry x, y;
    EXPECT_FALSE(QlGeoFactory::CompareGeometry(&x, &y));  // a class the factory does not know
}

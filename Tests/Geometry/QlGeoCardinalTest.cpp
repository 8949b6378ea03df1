// The cardinal curve: its polyline of 20 points per segment, the densities
// it refuses, bounds and hit test over segments sampled at 10 points, the
// point members and handles at the end of the list, and the XML form with
// its announced count, with the records of "Src/Geometry/QlGeoCardinal".
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Geometry/QlGeoCardinal.h"
#include "Geometry/QlGeoLine.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

const char* const File = "Src/Geometry/QlGeoCardinal";

class QlGeoCardinalTest : public ShapeTest {
protected:
    std::vector<int> Ids() { return TakeIds(File); }
};

QlGeoCardinal Cardinal(const std::vector<QlPoint2D>& points)
{
    QlGeoCardinal c;
    EXPECT_TRUE(c.Make(points.data(), static_cast<int>(points.size())));
    return c;
}

// The cardinal segment over the window at t, as the weights give it.
QlPoint2D SegmentAt(const QlPoint2D w[4], double t)
{
    const double t2 = t * t, t3 = t2 * t;
    const double a = -0.75 * t + 1.5 * t2 - 0.75 * t3, b = 1 - 2.25 * t2 + 1.25 * t3;
    const double c = 0.75 * t + 1.5 * t2 - 1.25 * t3, d = -0.75 * t2 + 0.75 * t3;
    return QlPoint2D(a * w[0].x + b * w[1].x + c * w[2].x + d * w[3].x, a * w[0].y + b * w[1].y + c * w[2].y + d * w[3].y);
}

// The window of segment k: the outer neighbour of an end point is the point
// next to it on the inside.
void WindowOf(const std::vector<QlPoint2D>& p, int k, QlPoint2D w[4])
{
    const int n = static_cast<int>(p.size());
    const auto at = [&](int i) { return p[i < 0 ? 1 : i >= n ? n - 2 : i]; };
    for (int j = 0; j < 4; ++j)
        w[j] = at(k - 1 + j);
}

std::vector<QlPoint2D> RandomPoints(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> d(-50, 50);
    std::vector<QlPoint2D> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(d(rng), d(rng));
    return p;
}

}  // namespace

TEST_F(QlGeoCardinalTest, PolylineHasDensityPointsPerSegment)
{
    const QlGeoCardinal three = Cardinal({{0, 0}, {1, 1}, {2, 0}});
    const std::vector<QlPoint2D> p = Polyline(three, 0);
    ASSERT_EQ(p.size(), 40u);
    EXPECT_EQ(p[0], QlPoint2D(0, 0));
    EXPECT_EQ(p[19], QlPoint2D(1, 1));
    EXPECT_EQ(p[20], QlPoint2D(1, 1));
    EXPECT_EQ(p[39], QlPoint2D(2, 0));

    const QlGeoCardinal two = Cardinal({{1, 1}, {3, 2}});
    const std::vector<QlPoint2D> q = Polyline(two, 5);
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q.front(), QlPoint2D(1, 1));
    EXPECT_EQ(q.back(), QlPoint2D(3, 2));

    // Every vertex against the weights of its segment's window.
    std::mt19937 rng(3);
    const std::vector<QlPoint2D> r = RandomPoints(rng, 9);
    const std::vector<QlPoint2D> line = Polyline(Cardinal(r), 7);
    ASSERT_EQ(line.size(), 8u * 7);
    QlPoint2D w[4];
    for (int k = 0; k < 8; ++k) {
        WindowOf(r, k, w);
        for (int i = 0; i < 7; ++i)
            ExpectNear(line[k * 7 + i], SegmentAt(w, i / 6.0), 1e-9);
    }

    // The length is that of the 20-point polyline; there is no area.
    double length = 0;
    for (size_t i = 1; i < p.size(); ++i)
        length += QlOpPoints::Distance(p[i - 1], p[i]);
    EXPECT_NEAR(three.GetLength(), length, 1e-12);
    EXPECT_EQ(three.GetArea(), 0);
    EXPECT_TRUE(Ids().empty());

    for (int density : {1, -3}) {
        EXPECT_TRUE(Polyline(three, density).empty());
        EXPECT_EQ(Ids(), std::vector<int>{30164});
    }
    QlGeoLine converted;
    EXPECT_FALSE(QlGeoCardinal().ConvertToLine(converted, 0));
    EXPECT_EQ(Ids(), std::vector<int>{30164});
}

TEST_F(QlGeoCardinalTest, MakeNeedsTwoPoints)
{
    QlGeoCardinal c = Cardinal({{0, 0}, {1, 1}, {2, 0}});
    const QlPoint2D one(5, 5);
    EXPECT_FALSE(c.Make(&one, 1));
    EXPECT_FALSE(c.Make(nullptr, 4));
    EXPECT_EQ(Ids(), (std::vector<int>{29317, 29317}));
    EXPECT_EQ(c.GetPointCount(), 3);
    // Made of its own points.
    EXPECT_TRUE(c.Make(c.GetPoints() + 1, 2));
    EXPECT_EQ(c.GetPoints()[0], QlPoint2D(1, 1));
    EXPECT_EQ(c.GetPointCount(), 2);

    // One point: not valid, and nothing that asks validity acts.
    QlGeoCardinal single;
    single.Add(QlPoint2D(2, 3));
    EXPECT_FALSE(single.IsValid());
    EXPECT_TRUE(Polyline(single, 0).empty());
    EXPECT_FALSE(single.HitTest(QlPoint2D(2, 3), 1));
    EXPECT_EQ(Ids(), (std::vector<int>(3, 30164)));
    // Its bounds are its point; its inner point is that point.
    EXPECT_EQ(single.GetBounds(), QlRect2D(2, 3, 2, 3));
    EXPECT_EQ(single.GetInnerPoint(), QlPoint2D(2, 3));
    EXPECT_EQ(QlGeoCardinal().GetInnerPoint(), QlPoint2D(0, 0));
    EXPECT_TRUE(Ids().empty());
}

// A point cannot be inserted after the last one by index; a handle can.
TEST_F(QlGeoCardinalTest, InsertAtEndOnlyByHandle)
{
    QlGeoCardinal c = Cardinal({{0, 0}, {1, 1}, {2, 0}});
    EXPECT_FALSE(c.InsertAt(3, QlPoint2D(3, 3)));
    c.AddHandle(10 + 3, QlPoint2D(3, 3), QlEditType::EditNone);
    ASSERT_EQ(c.GetPointCount(), 4);
    EXPECT_EQ(c.GetPoints()[3], QlPoint2D(3, 3));
    EXPECT_EQ(c.GetHandleCount(), 13);
    EXPECT_EQ(c.GetInnerPoint(), QlPoint2D(2, 0));  // index 4 / 2
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(c.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 4);
    EXPECT_EQ(c.CalAssistantLine(c.GetPoints(), 4, QlEditType::EditNone, nullptr), nullptr);
    EXPECT_TRUE(Ids().empty());
}

// The bounds start at the first point and take every segment sampled at
// 10 points; the hit test asks those same 10-point polylines.
TEST_F(QlGeoCardinalTest, BoundsAndHitTestOverTenPointSegments)
{
    std::mt19937 rng(11);
    for (int n : {2, 3, 4, 12}) {
        const std::vector<QlPoint2D> r = RandomPoints(rng, n);
        const QlGeoCardinal c = Cardinal(r);
        QlRect2D expected(r[0].x, r[0].y, r[0].x, r[0].y);
        std::vector<std::vector<QlPoint2D>> segments;
        QlPoint2D w[4];
        for (int k = 0; k < n - 1; ++k) {
            WindowOf(r, k, w);
            std::vector<QlPoint2D> s(10);
            QlOpLines::Cardinal(w, s.data(), 10);
            for (const QlPoint2D& q : s)
                expected.Union(q);
            segments.push_back(s);
        }
        EXPECT_EQ(c.GetBounds(), expected) << n;

        QlRect2D area = expected;
        area.Inflate(5);
        std::uniform_real_distribution<double> x(area.left, area.right), y(area.bottom, area.top);
        int hits = 0;
        for (int i = 0; i < 400; ++i) {
            const QlPoint2D p(x(rng), y(rng));
            for (double tolerance : {0.0, 1.5, 6.0}) {
                bool near = false;
                for (const std::vector<QlPoint2D>& s : segments)
                    near = near || QlRelPointLine::IsNearToPolyline(p, s.data(), 10, tolerance);
                QlRect2D grown = expected;
                grown.Inflate(tolerance);
                near = near && grown.PtInRect(p);
                EXPECT_EQ(c.HitTest(p, tolerance), near) << n << " " << p.x << "," << p.y << " " << tolerance;
                hits += near;
            }
        }
        EXPECT_GT(hits, 0) << n;
        // A vertex of the polyline is on the curve.
        EXPECT_TRUE(c.HitTest(segments[0][4], 0));
    }
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoCardinalTest, XmlCarriesThePointsAndTheirCount)
{
    const QlGeoCardinal c = Cardinal({{0, 0}, {1.5, 1}, {2, -0.25}});
    const QlString xml = c.ToXML(QlGeometry::GMLNative, 0);
    std::string text = xml.Cstr();
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    EXPECT_EQ(text.rfind("<vqm:Cardinal xmlns:vqm=\"", 0), 0u) << text;
    EXPECT_NE(text.find("<vqm:Point><vqm:coord><vqm:X>1.500000</vqm:X><vqm:Y>1.000000</vqm:Y></vqm:coord>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<vqm:Y>-0.250000</vqm:Y>"), std::string::npos);
    EXPECT_LT(text.rfind("</vqm:Point>"), text.find("<vqm:pointNumber>3</vqm:pointNumber>"));
    for (auto version : {QlGeometry::GML212, QlGeometry::GML310, QlGeometry::GML311})
        EXPECT_TRUE(c.ToXML(version, 0).IsEmpty());

    QlGeoCardinal back;
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(Body(back), Body(c));
    EXPECT_TRUE(Ids().empty());

    // Three announced and two given: the third stays (0, 0). The curve is not
    // cleared first: the number sizes the points held.
    const char* two = "<vqm:Cardinal><vqm:Point><vqm:coord><vqm:X> 4 </vqm:X><vqm:Y>5\n</vqm:Y></vqm:coord></vqm:Point>"
                      "<vqm:Point/>"
                      "<vqm:Point><vqm:coord><vqm:X>6</vqm:X><vqm:Y>7</vqm:Y></vqm:coord></vqm:Point>"
                      "<vqm:pointNumber>3</vqm:pointNumber></vqm:Cardinal>";
    QlGeoCardinal cleared;
    ASSERT_TRUE(cleared.FromXML(two, QlGeometry::GMLNative));
    ASSERT_EQ(cleared.GetPointCount(), 3);
    EXPECT_EQ(cleared.GetPoints()[0], QlPoint2D(4, 5));
    EXPECT_EQ(cleared.GetPoints()[1], QlPoint2D(6, 7));  // the Point without a coord took no index
    EXPECT_EQ(cleared.GetPoints()[2], QlPoint2D(0, 0));
    QlGeoCardinal held = Cardinal({{1, 1}, {2, 2}, {3, 3}, {9, 9}});
    ASSERT_TRUE(held.FromXML("<vqm:Cardinal><vqm:pointNumber>3</vqm:pointNumber></vqm:Cardinal>",
                             QlGeometry::GMLNative));
    ASSERT_EQ(held.GetPointCount(), 3);
    EXPECT_EQ(held.GetPoints()[2], QlPoint2D(3, 3));
    // More points than announced: the reader stops at the count.
    QlGeoCardinal stopped;
    ASSERT_TRUE(stopped.FromXML(
        "<vqm:Cardinal><vqm:pointNumber>1</vqm:pointNumber>"
        "<vqm:Point><vqm:coord><vqm:X>1</vqm:X><vqm:Y>2</vqm:Y></vqm:coord></vqm:Point>"
        "<vqm:Point><vqm:coord><vqm:X>3</vqm:X><vqm:Y>4</vqm:Y></vqm:coord></vqm:Point></vqm:Cardinal>",
        QlGeometry::GMLNative));
    ASSERT_EQ(stopped.GetPointCount(), 1);
    EXPECT_EQ(stopped.GetPoints()[0], QlPoint2D(1, 2));
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoCardinalTest, XmlRefusalsChangeNothing)
{
    const struct {
        const char* text;
        QlGeometry::GMLVersionType version;
        int id;
    } cases[] = {
        {"<vqm:Cardinal/>", QlGeometry::GML310, 30161},
        {"", QlGeometry::GML212, 30161},
        {"", QlGeometry::GMLNative, 29079},
        {"<vqm:BSpline><vqm:pointNumber>2</vqm:pointNumber></vqm:BSpline>", QlGeometry::GMLNative, 29085},
        {"<vqm:Cardinal><vqm:Point/></vqm:Cardinal>", QlGeometry::GMLNative, 29080},
        {"<vqm:Cardinal><vqm:pointNumber>0</vqm:pointNumber></vqm:Cardinal>", QlGeometry::GMLNative, 29080},
        {"<vqm:Cardinal><vqm:pointNumber>-4</vqm:pointNumber></vqm:Cardinal>", QlGeometry::GMLNative, 29080},
        {"<vqm:Cardinal><vqm:pointNumber>x</vqm:pointNumber></vqm:Cardinal>", QlGeometry::GMLNative, 29080},
        // More points than the text could describe, and more than an int.
        {"<vqm:Cardinal><vqm:pointNumber>2000000000</vqm:pointNumber></vqm:Cardinal>", QlGeometry::GMLNative, 29080},
        {"<vqm:Cardinal><vqm:pointNumber>99999999999</vqm:pointNumber></vqm:Cardinal>", QlGeometry::GMLNative, 29080},
    };
    for (const auto& c : cases) {
        QlGeoCardinal g = Cardinal({{0, 0}, {1, 1}});
        const Bytes before = Body(g);
        EXPECT_FALSE(g.FromXML(c.text, c.version)) << c.text;
        EXPECT_EQ(Ids(), std::vector<int>{c.id}) << c.text;
        EXPECT_EQ(Body(g), before) << c.text;
    }
}

// The curve: Make and the point members, the drawn stretches against a
// direct evaluation of the chord-length spline, the hit-test polyline, the
// short working lists both polylines refuse, bounds, transforms and the XML
// form without a count, with the records of "Src/Geometry/QlGeoCurve".
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoCurve.h"
#include "Geometry/QlGeoLine.h"
#include "GeometryTestShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

const char* const File = "Src/Geometry/QlGeoCurve";

class QlGeoCurveTest : public ShapeTest {
protected:
    std::vector<int> Ids() { return TakeIds(File); }
};

// The polylines the class keeps to itself.
struct Probe : QlGeoCurve {
    static bool Drawn(const std::vector<QlPoint2D>& p, int density, std::vector<QlPoint2D>& out)
    {
        QlPoint2D* line = nullptr;
        int count = 0;
        const bool made = Curve2Line(p.empty() ? nullptr : p.data(), static_cast<int>(p.size()), line, count, density);
        out.assign(line, line + (made ? count : 0));
        delete[] line;
        return made;
    }
    static bool HitLine(const std::vector<QlPoint2D>& p, std::vector<QlPoint2D>& out)
    {
        QlArray<QlPoint2D> line;
        long long count = -1;
        const bool made = CurveToPolyline(p.empty() ? nullptr : p.data(), static_cast<int>(p.size()), line, count, 0.05);
        out.assign(line.begin(), line.end());
        EXPECT_EQ(count, static_cast<long long>(out.size()));
        return made;
    }
};

QlGeoCurve Curve(const std::vector<QlPoint2D>& points)
{
    QlGeoCurve c;
    c.Add(points.data(), static_cast<int>(points.size()));
    return c;
}

// The chord-length spline evaluated directly: equal neighbours count once,
// the tangent at each point from the slopes of the two chords on each side,
// and each stretch k = 2 .. N - 4 a cubic in the distance s along its chord,
// sampled at s = 0, step, 2 step, ... below the chord's length.
std::vector<QlPoint2D> Reference(const std::vector<QlPoint2D>& input, int density, double minStep)
{
    std::vector<QlPoint2D> w;
    for (size_t i = 0; i + 1 < input.size(); ++i)
        if (input[i] != input[i + 1])
            w.push_back(input[i]);
    w.push_back(input.back());
    const int n = static_cast<int>(w.size());
    std::vector<double> d(n - 1), mx(n - 1), my(n - 1);
    for (int i = 0; i + 1 < n; ++i) {
        d[i] = std::hypot(w[i + 1].x - w[i].x, w[i + 1].y - w[i].y);
        mx[i] = (w[i + 1].x - w[i].x) / d[i];
        my[i] = (w[i + 1].y - w[i].y) / d[i];
    }
    const auto tangent = [](const std::vector<double>& m, int i) {
        const double a = std::fabs(m[i + 1] - m[i]), b = std::fabs(m[i - 1] - m[i - 2]);
        return a + b == 0 ? (m[i] + m[i + 1]) / 2 : (a * m[i - 1] + b * m[i]) / (a + b);
    };
    std::vector<QlPoint2D> out;
    for (int k = 2; k <= n - 4; ++k) {
        const double h = d[k];
        const double tx0 = tangent(mx, k), tx1 = tangent(mx, k + 1), ty0 = tangent(my, k), ty1 = tangent(my, k + 1);
        const double dx = w[k + 1].x - w[k].x, dy = w[k + 1].y - w[k].y;
        const double step = std::max(h / density, minStep);
        for (int j = 0; j * step < h; ++j) {
            const double s = j * step;
            const auto cubic = [&](double p, double D, double t0, double t1) {
                const double c2 = (3 * D / h - 2 * t0 - t1) / h, c3 = (t0 + t1 - 2 * D / h) / (h * h);
                return p + t0 * s + c2 * s * s + c3 * s * s * s;
            };
            out.emplace_back(cubic(w[k].x, dx, tx0, tx1), cubic(w[k].y, dy, ty0, ty1));
        }
    }
    return out;
}

std::vector<QlPoint2D> Walk(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> step(0.5, 3), turn(-1.2, 1.2);
    std::vector<QlPoint2D> p{{0, 0}};
    double heading = 0;
    for (int i = 1; i < n; ++i) {
        heading += turn(rng);
        const double s = step(rng);
        p.emplace_back(p.back().x + s * std::cos(heading), p.back().y + s * std::sin(heading));
    }
    return p;
}

void ExpectSame(const std::vector<QlPoint2D>& actual, const std::vector<QlPoint2D>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ExpectNear(actual[i], expected[i], 1e-9);
}

const std::vector<QlPoint2D> Six = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 3}};

}  // namespace

TEST_F(QlGeoCurveTest, MakeNeedsSevenPointsOnceEqualNeighboursCountOnce)
{
    const std::vector<QlPoint2D> seven = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 3}, {6, 2}};
    QlGeoCurve c;
    EXPECT_FALSE(c.Make(Six.data(), 6));
    EXPECT_EQ(Ids(), std::vector<int>{29314});
    ASSERT_TRUE(c.Make(seven.data(), 7));
    EXPECT_EQ(c.GetPointCount(), 7);
    std::vector<QlPoint2D> doubled = seven;
    doubled[3] = doubled[2];
    EXPECT_FALSE(c.Make(doubled.data(), 7));
    EXPECT_EQ(Ids(), std::vector<int>{29314});
    // Points equal to the one kept before them go, runs included.
    std::vector<QlPoint2D> runs = seven;
    runs.insert(runs.begin() + 2, 3, runs[1]);
    ASSERT_TRUE(c.Make(runs.data(), static_cast<int>(runs.size())));
    EXPECT_EQ(c.GetPointCount(), 7);
    EXPECT_EQ(c.GetPoints()[2], seven[2]);
    EXPECT_FALSE(c.Make(nullptr, 7));
    EXPECT_FALSE(c.Make(seven.data(), 0));
    EXPECT_EQ(Ids(), (std::vector<int>{29316, 29316}));
    EXPECT_EQ(c.GetPointCount(), 7);
}

TEST_F(QlGeoCurveTest, PointMembers)
{
    QlGeoCurve c = Curve(Six);
    EXPECT_TRUE(c.InsertAt(6, QlPoint2D(9, 9)));  // at the count: appended
    EXPECT_EQ(c.GetPoints()[6], QlPoint2D(9, 9));
    EXPECT_TRUE(c.InsertAt(100, QlPoint2D(10, 10)));
    EXPECT_EQ(c.GetPoints()[7], QlPoint2D(10, 10));
    EXPECT_FALSE(c.InsertAt(-1, QlPoint2D(0, 0)));
    const QlPoint2D two[2] = {{-1, -1}, {-2, -2}};
    EXPECT_TRUE(c.InsertAt(1, two, 2));
    EXPECT_EQ(c.GetPoints()[2], QlPoint2D(-2, -2));
    EXPECT_FALSE(c.InsertAt(-1, two, 2));
    EXPECT_FALSE(c.InsertAt(0, nullptr, 2));
    EXPECT_TRUE(c.InsertAt(0, c.GetPoints() + 2, 3));  // its own points
    EXPECT_EQ(c.GetPoints()[0], QlPoint2D(-2, -2));
    EXPECT_EQ(c.GetPointCount(), 13);

    // Indices at or beyond the count are refused by SetAt and GetAt.
    QlPoint2D p(7, 7);
    EXPECT_FALSE(c.SetAt(13, p));
    EXPECT_FALSE(c.GetAt(13, p));
    EXPECT_FALSE(c.SetAt(-1, p));
    EXPECT_EQ(p, QlPoint2D(7, 7));
    EXPECT_TRUE(c.GetAt(12, p));
    EXPECT_EQ(p, QlPoint2D(10, 10));

    // RemoveAt answers true past the end, removing nothing.
    EXPECT_TRUE(c.RemoveAt(40));
    EXPECT_FALSE(c.RemoveAt(-1));
    EXPECT_TRUE(c.RemoveAt(0));
    EXPECT_EQ(c.GetPointCount(), 12);
    EXPECT_EQ(c.Remove(-1, 3), 0);
    EXPECT_EQ(c.Remove(2, 0), 0);
    EXPECT_EQ(c.Remove(10, 5), 2);
    EXPECT_EQ(c.GetPointCount(), 10);

    QlGeoCurve eight = Curve({{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 1}});
    EXPECT_EQ(eight.Remove(0, 100), 8);
    EXPECT_EQ(eight.GetPointCount(), 0);

    EXPECT_FALSE(c.Add(nullptr, 2));
    EXPECT_EQ(Ids(), std::vector<int>{29310});
    EXPECT_TRUE(c.Add(two, 2));
    EXPECT_EQ(c.GetPointCount(), 12);
}

TEST_F(QlGeoCurveTest, PolylineDrawsTheInnerStretches)
{
    // Six distinct points: one stretch, from the third point towards the fourth.
    const std::vector<QlPoint2D> p = Polyline(Curve(Six), 0);
    EXPECT_GE(p.size(), 20u);
    EXPECT_LE(p.size(), 21u);
    EXPECT_EQ(p.front(), Six[2]);
    for (const QlPoint2D& q : p) {
        EXPECT_GE(q.x, 2 - 1e-9);
        EXPECT_LE(q.x, 3 + 1e-9);  // a last step may fall a rounding short of the end
    }
    ExpectSame(p, Reference(Six, 20, 0));

    // Longer curves, with runs of equal points, against the direct evaluation.
    std::mt19937 rng(5);
    for (int n : {7, 12, 60}) {
        std::vector<QlPoint2D> walk = Walk(rng, n);
        walk.insert(walk.begin() + n / 2, 2, walk[n / 2]);
        for (int density : {2, 7, 20})
            ExpectSame(Polyline(Curve(walk), density), Reference(walk, density, 0));
        // The hit-test polyline steps a fifteenth of each stretch, at least 0.05.
        std::vector<QlPoint2D> hit;
        ASSERT_TRUE(Probe::HitLine(walk, hit));
        ExpectSame(hit, Reference(walk, 15, 0.05));
    }
    // A tiny curve steps by the minimum: one point per stretch shorter than it.
    std::vector<QlPoint2D> tiny = Walk(rng, 9);
    for (QlPoint2D& q : tiny)
        q = QlPoint2D(q.x / 1000, q.y / 1000);
    std::vector<QlPoint2D> hit;
    ASSERT_TRUE(Probe::HitLine(tiny, hit));
    EXPECT_EQ(hit.size(), 4u);
    EXPECT_TRUE(Ids().empty());

    // The length is that of the polyline of 20 points per stretch.
    double length = 0;
    for (size_t i = 1; i < p.size(); ++i)
        length += QlOpPoints::Distance(p[i - 1], p[i]);
    EXPECT_NEAR(Curve(Six).GetLength(), length, 1e-12);
    EXPECT_EQ(Curve(Six).GetArea(), 0);
}

// Too few points, or too few once equal neighbours count once: refused by
// both polylines; five working points draw nothing, with success.
TEST_F(QlGeoCurveTest, ShortWorkingListsAreRefused)
{
    std::vector<QlPoint2D> out;
    QlGeoCurve dense = Curve(Six);
    EXPECT_TRUE(Polyline(dense, 1).empty());
    EXPECT_EQ(Ids(), (std::vector<int>{30164, 29019}));

    const std::vector<QlPoint2D> five(Six.begin(), Six.end() - 1);
    const std::vector<QlPoint2D> fourKept = {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {2, 0}, {3, 1}};
    for (const std::vector<QlPoint2D>* points : {&five, &fourKept}) {
        EXPECT_FALSE(Probe::Drawn(*points, 20, out));
        EXPECT_FALSE(Probe::HitLine(*points, out));
        EXPECT_EQ(Ids(), (std::vector<int>{30164, 30164}));
    }
    EXPECT_FALSE(Probe::Drawn({}, 20, out));
    EXPECT_FALSE(Probe::HitLine({}, out));
    EXPECT_EQ(Ids(), (std::vector<int>{30164, 30164}));

    // Six points of which two neighbours are equal: valid, nothing to draw.
    std::vector<QlPoint2D> fiveKept = Six;
    fiveKept[1] = fiveKept[0];
    const QlGeoCurve c = Curve(fiveKept);
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    ASSERT_TRUE(c.GetSpatialData(points, counts, parts, 0));
    EXPECT_EQ(parts, 1);
    EXPECT_EQ(counts[0], 0);
    EXPECT_TRUE(Probe::HitLine(fiveKept, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(c.GetBounds(), QlRect2D(0, 0, 0, 0));
    EXPECT_FALSE(c.HitTest(QlPoint2D(0, 0), 1));
    EXPECT_TRUE(Ids().empty());

    // With fewer than six points it is not valid; its bounds are empty.
    const QlGeoCurve shorter = Curve(five);
    EXPECT_EQ(shorter.GetBounds(), QlRect2D(0, 0, 0, 0));
    EXPECT_TRUE(Ids().empty());
    EXPECT_FALSE(shorter.IsValid());
    EXPECT_TRUE(Polyline(shorter, 0).empty());
    EXPECT_EQ(shorter.GetInnerPoint(), QlPoint2D(0, 0));
    EXPECT_EQ(Ids(), (std::vector<int>(3, 30164)));
}

TEST_F(QlGeoCurveTest, BoundsInnerPointAndHitTestFollowThePolyline)
{
    std::mt19937 rng(9);
    const std::vector<QlPoint2D> walk = Walk(rng, 14);
    QlGeoCurve c = Curve(walk);
    const std::vector<QlPoint2D> line = Polyline(c, 0);
    EXPECT_EQ(c.GetBounds(), QlOpPoints::Bounds(line.data(), static_cast<int>(line.size())));
    EXPECT_EQ(c.GetInnerPoint(), line[line.size() / 2]);
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(c.GetSnapPoints(snaps));
    ASSERT_EQ(snaps.GetSize(), 1);
    EXPECT_EQ(snaps[0], line[line.size() / 2]);

    // The hit test answers as the whole hit-test polyline does, also along
    // long curves with runs of equal points and at tolerance 0.
    std::vector<QlPoint2D> longer = Walk(rng, 90);
    for (int at : {10, 11, 40, 85})
        longer.insert(longer.begin() + at, longer[at]);
    for (const std::vector<QlPoint2D>* points : std::vector<const std::vector<QlPoint2D>*>{&walk, &longer}) {
        const QlGeoCurve g = Curve(*points);
        std::vector<QlPoint2D> hitLine;
        ASSERT_TRUE(Probe::HitLine(*points, hitLine));
        QlRect2D area = g.GetBounds();
        area.Inflate(2);
        std::uniform_real_distribution<double> x(area.left, area.right), y(area.bottom, area.top);
        int hits = 0;
        for (int i = 0; i < 500; ++i) {
            const QlPoint2D p(x(rng), y(rng));
            for (double tolerance : {0.0, 0.3, 1.0}) {
                QlRect2D grown = g.GetBounds();
                grown.Inflate(tolerance);
                const bool expected = grown.PtInRect(p) &&
                                      QlRelPointLine::IsNearToPolyline(p, hitLine.data(),
                                                                       static_cast<int>(hitLine.size()), tolerance);
                EXPECT_EQ(g.HitTest(p, tolerance), expected) << p.x << "," << p.y << " " << tolerance;
                hits += expected;
            }
        }
        EXPECT_GT(hits, 0);
        // On the polyline's vertices and the middle of its segments, where
        // the bounds (of the drawn polyline, sampled apart) hold them.
        for (size_t i = 0; i + 1 < hitLine.size(); i += 3) {
            const QlPoint2D mid((hitLine[i].x + hitLine[i + 1].x) / 2, (hitLine[i].y + hitLine[i + 1].y) / 2);
            for (const QlPoint2D& q : {hitLine[i], mid})
                if (g.GetBounds().PtInRect(q)) {
                    EXPECT_TRUE(g.HitTest(q, 1e-9)) << i;
                }
        }
    }
    EXPECT_TRUE(c.HitTest(line[5], 0.01));

    // After Clear the bounds are empty, not those of the removed points.
    c.Clear();
    EXPECT_EQ(c.GetBounds(), QlRect2D(0, 0, 0, 0));
    EXPECT_EQ(c.GetPointCount(), 0);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoCurveTest, GuideLineThroughThePlacedPoints)
{
    QlGeoCurve c;
    std::unique_ptr<QlGeometry> guide(c.CalAssistantLine(Six.data(), 6, QlEditType::EditNone, nullptr));
    ASSERT_NE(guide, nullptr);
    const QlGeoLine& line = dynamic_cast<const QlGeoLine&>(*guide);
    EXPECT_EQ(line.GetPointCount(), 6);
    ASSERT_NE(line.GetStyle(), nullptr);
    EXPECT_EQ(line.GetStyle()->GetLineStyle(), 2);
    EXPECT_EQ(line.GetStyle()->GetLineColor(), QlRGB(255, 0, 0));
    QlStyle style;
    style.SetLineWidth(3);
    guide.reset(c.CalAssistantLine(Six.data(), 2, QlEditType::EditNone, &style));
    EXPECT_EQ(guide->GetStyle()->GetLineWidth(), 3);
    // Placing points makes nothing.
    QlPoint2D placed[7] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}};
    c.MakeWithPoints(placed, 7, QlEditType::EditNone);
    EXPECT_EQ(c.GetPointCount(), 0);
    QlArray<QlEditType::EditAssistantPoint> assist;
    c.CalAssistantPoints(placed, 7, assist, QlEditType::EditNone);
    EXPECT_EQ(assist.GetSize(), 0);
}

TEST_F(QlGeoCurveTest, XmlHasOneCoordPerPoint)
{
    const QlGeoCurve c = Curve({{0, 0}, {1.25, 1}, {2, 1}, {3, -0.5}, {4, 1}, {5, 3}, {6, 2}});
    const QlString xml = c.ToXML(QlGeometry::GMLNative, 0);
    const std::string text = xml.Cstr();
    EXPECT_EQ(text.rfind("<gml:GeoCurve xmlns:gml=\"http://www.opengis.net/gml\">", 0), 0u) << text;
    EXPECT_EQ(ElementText(xml, "gml:X"), "0.000000");
    EXPECT_NE(text.find("<gml:X>1.250000</gml:X>"), std::string::npos);
    EXPECT_NE(text.find("<gml:Y>-0.500000</gml:Y>"), std::string::npos);
    EXPECT_EQ(text.find("pointNumber"), std::string::npos);
    for (auto version : {QlGeometry::GML212, QlGeometry::GML310, QlGeometry::GML311})
        EXPECT_TRUE(c.ToXML(version, 0).IsEmpty());

    // Read back into a curve that held other points: they are replaced.
    QlGeoCurve back = Curve(Six);
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(Body(back), Body(c));
    ExpectNear(back.GetBounds(), c.GetBounds());
    // A coord without X reads 0 there.
    ASSERT_TRUE(back.FromXML("<gml:GeoCurve><gml:coord><gml:Y> 2 </gml:Y></gml:coord></gml:GeoCurve>",
                             QlGeometry::GMLNative));
    ASSERT_EQ(back.GetPointCount(), 1);
    EXPECT_EQ(back.GetPoints()[0], QlPoint2D(0, 2));
    EXPECT_TRUE(Ids().empty());

    // Refusals: a version other than 0 leaves the points; the others come
    // after the curve was cleared.
    QlGeoCurve held = Curve(Six);
    EXPECT_FALSE(held.FromXML(xml, QlGeometry::GML311));
    EXPECT_EQ(Ids(), std::vector<int>{30161});
    EXPECT_EQ(held.GetPointCount(), 6);
    EXPECT_FALSE(held.FromXML("", QlGeometry::GMLNative));
    EXPECT_EQ(Ids(), std::vector<int>{29079});
    EXPECT_EQ(held.GetPointCount(), 0);
    held = Curve(Six);
    EXPECT_FALSE(held.FromXML("<gml:Curve/>", QlGeometry::GMLNative));
    EXPECT_EQ(Ids(), std::vector<int>{29087});
    EXPECT_EQ(held.GetPointCount(), 0);
}

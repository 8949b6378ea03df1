// The B-spline: its polyline against a direct evaluation of the uniform
// cubic basis, its exact bounds against a dense sampling (the linear
// derivative included), the hit test against its whole polyline, the
// editing answers and both XML forms, with the records of
// "Src/Geometry/QlGeoBSpline".
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Base/QlStyle.h"
#include "Geometry/QlGeoBSpline.h"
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

// Checks a B-spline class against a curve recomputed here on its own: At evaluates one segment
// from four consecutive control points, Sampled turns many such points into a box, and Spline
// builds the object under test. Polylines, bounds and hits are compared with these, XML by
// writing, reading back and comparing bodies. Refused calls leave numbered records, and Ids
// removes them as it returns them, so a test must read them right after the calls that cause them.
// An empty list shows that the calls before it were accepted or refused silently.
const char* const File = "Src/Geometry/QlGeoBSpline";

class QlGeoBSplineTest : public ShapeTest {
protected:
    std::vector<int> Ids() { return TakeIds(File); }
};

// Uses EXPECT rather than ASSERT because a fatal gtest assertion returns void and cannot stand in
// a function that returns a value. If Make refuses the points, the test is marked failed but still
// goes on with the returned spline.
QlGeoBSpline Spline(const std::vector<QlPoint2D>& points)
{
    QlGeoBSpline s;
    EXPECT_TRUE(s.Make(points.data(), static_cast<int>(points.size())));
    return s;
}

// Segment k at t from the basis.
QlPoint2D At(const std::vector<QlPoint2D>& p, int k, double t)
{
    // The four weights sum to 1. At t = 0 they are 1/6, 4/6, 1/6, 0 and at t = 1 they are 0, 1/6,
    // 4/6, 1/6, so a segment ends exactly where the next one, shifted by one point, begins.
    const double b[4] = {std::pow(1 - t, 3) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                         (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    QlPoint2D q(0, 0);
    // Reads p[k] to p[k + 3], so the caller must keep k + 3 below the number of points.
    for (int i = 0; i < 4; ++i) {
        q.x += b[i] * p[k + i].x;
        q.y += b[i] * p[k + i].y;
    }
    return q;
}

// The box of every segment sampled at perSegment + 1 points.
QlRect2D Sampled(const std::vector<QlPoint2D>& p, int perSegment)
{
    // The box starts from a point of the curve, not from a zero rectangle, which would pull the
    // origin into the result. This already needs four points.
    QlRect2D box = QlOpPoints::Bounds(At(p, 0, 0), At(p, 0, 0));
    // n points give n - 3 segments, as each window of four moves on by one point.
    for (int k = 0; k + 3 < static_cast<int>(p.size()); ++k)
        for (int i = 0; i <= perSegment; ++i)
            box.Union(At(p, k, static_cast<double>(i) / perSegment));
    return box;
}

std::vector<QlPoint2D> RandomPoints(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> d(-20, 20);
    std::vector<QlPoint2D> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(d(rng), d(rng));
    return p;
}

// The smallest valid spline, a single segment. Its curve runs from (7/6, 5/3) to (17/6, 5/3) and
// touches neither end control point.
const std::vector<QlPoint2D> Four = {{0, 0}, {1, 2}, {3, 2}, {4, 0}};

}  // namespace

TEST_F(QlGeoBSplineTest, PolylineFollowsTheBasis)
{
    const std::vector<QlPoint2D> p = Polyline(Spline(Four), 0);
    // A step count of 0 selects the default of 20 steps, hence 21 points for the one segment.
    ASSERT_EQ(p.size(), 21u);
    ExpectNear(p.front(), QlPoint2D((Four[0].x + 4 * Four[1].x + Four[2].x) / 6, (Four[0].y + 4 * Four[1].y + Four[2].y) / 6));
    ExpectNear(p.back(), QlPoint2D((Four[1].x + 4 * Four[2].x + Four[3].x) / 6, (Four[1].y + 4 * Four[2].y + Four[3].y) / 6));

    const std::vector<QlPoint2D> five = {{0, 0}, {1, 2}, {3, 2}, {4, 0}, {6, 1}};
    const std::vector<QlPoint2D> q = Polyline(Spline(five), 10);
    // Five points make two segments of 10 steps, and each writes both of its ends: 2 * 11 = 22,
    // with the joint present twice.
    ASSERT_EQ(q.size(), 22u);
    ExpectNear(q[10], q[11], 1e-12);  // the end of the first segment and the start of the second

    std::mt19937 rng(17);
    for (int n : {4, 7, 30}) {
        const std::vector<QlPoint2D> r = RandomPoints(rng, n);
        for (int m : {2, 5, 20}) {
            const std::vector<QlPoint2D> line = Polyline(Spline(r), m);
            // For n = 30 and m = 20 this is 21 * 27 = 567 points. The index k * (m + 1) + i below
            // relies on the joints not being merged.
            ASSERT_EQ(line.size(), static_cast<size_t>((m + 1) * (n - 3)));
            for (int k = 0; k < n - 3; ++k)
                for (int i = 0; i <= m; ++i)
                    ExpectNear(line[k * (m + 1) + i], At(r, k, static_cast<double>(i) / m), 1e-9);
        }
    }
    EXPECT_TRUE(Ids().empty());

    // Below 2 steps: false without a record.
    for (int m : {1, -4})
        EXPECT_TRUE(Polyline(Spline(Four), m).empty());
    EXPECT_TRUE(Ids().empty());
    // p is still the default polyline from the top of the test, so GetLength is expected to be the
    // sum of its 20 chords, not the true arc length.
    double length = 0;
    for (size_t i = 1; i < p.size(); ++i)
        length += QlOpPoints::Distance(p[i - 1], p[i]);
    EXPECT_NEAR(Spline(Four).GetLength(), length, 1e-12);
}

TEST_F(QlGeoBSplineTest, MakeNeedsFourPoints)
{
    QlGeoBSpline s = Spline(Four);
    EXPECT_FALSE(s.Make(Four.data(), 3));
    EXPECT_FALSE(s.Make(nullptr, 4));
    // One record per refused call. The count of 4 that follows shows that a refused Make leaves
    // the earlier points in place.
    EXPECT_EQ(Ids(), (std::vector<int>{29318, 29318}));
    EXPECT_EQ(s.GetPointCount(), 4);

    // Three points: not valid, bounds the box of the points.
    QlGeoBSpline three;
    // Add accepts fewer than four points, unlike Make, so it is the way to reach a spline that
    // holds points but is not valid.
    three.Add(Four.data(), 3);
    EXPECT_FALSE(three.IsValid());
    EXPECT_EQ(Ids(), std::vector<int>{30164});
    // The rectangle's arguments are left, top, right, bottom, with top the larger y: the points
    // span x 0 to 3 and y 0 to 2.
    EXPECT_EQ(three.GetBounds(), QlRect2D(0, 2, 3, 0));
    // The inner point is the control point at index count / 2, here 3 / 2 = 1. It need not lie on
    // the curve.
    EXPECT_EQ(three.GetInnerPoint(), Four[1]);
    EXPECT_FALSE(three.HitTest(Four[1], 1));
    EXPECT_EQ(Ids(), std::vector<int>{30164});
    EXPECT_EQ(QlGeoBSpline().GetBounds(), QlRect2D(0, 0, 0, 0));
}

// The bounds are the curve's own, not the control points': equal to a
// sampling of 10^4 points per segment, within what that sampling misses.
TEST_F(QlGeoBSplineTest, BoundsAreExact)
{
    const struct {
        const char* name;
        std::vector<QlPoint2D> points;
    } cases[] = {
        {"zigzag", {{0, 0}, {1, 4}, {2, 0}, {3, 4}, {4, 0}, {5, 4}}},
        // x: A = B = 0, no extreme; y: A = 0, the linear derivative's root at t = 1/2.
        {"linear derivative", {{0, 0}, {1, 1}, {2, 1}, {3, 0}}},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"loop", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}}},
        {"equal points", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        const QlGeoBSpline s = Spline(c.points);
        const QlRect2D dense = Sampled(c.points, 10000);
        // A sampling that steps 1e-4 misses at most about the curvature times 1e-8.
        ExpectNear(s.GetBounds(), dense, 1e-7);
        const QlRect2D& b = s.GetBounds();
        // Each sample lies on the curve, so exact bounds may exceed the sampled box but never fall
        // inside it. The 1e-12 only absorbs rounding.
        EXPECT_TRUE(b.left <= dense.left + 1e-12 && b.right >= dense.right - 1e-12 && b.bottom <= dense.bottom + 1e-12 &&
                    b.top >= dense.top - 1e-12)
            << c.name;
    }
    const QlGeoBSpline zigzag = Spline(cases[0].points);
    // At the joints y is (0 + 16 + 0) / 6 = 8/3 or (4 + 0 + 4) / 6 = 4/3, so the curve stays well
    // inside the control points' range of 0 to 4.
    EXPECT_LT(zigzag.GetBounds().top, 4 - 1);
    EXPECT_GT(zigzag.GetBounds().bottom, 0.5);
    // At t = 1/2 the weights are 1/48, 23/48, 23/48, 1/48, so y = 46/48 = 23/24. At both ends y =
    // (4 + 1) / 6 = 5/6, which is the bottom checked next.
    EXPECT_NEAR(Spline(cases[1].points).GetBounds().top, 23.0 / 24, 1e-15);
    ExpectNear(Spline(cases[1].points).GetBounds(), QlRect2D(1, 23.0 / 24, 2, 5.0 / 6), 1e-15);

    std::mt19937 rng(23);
    for (int trial = 0; trial < 20; ++trial) {
        // Gives 4 to 10 points, that is 1 to 7 segments.
        const std::vector<QlPoint2D> r = RandomPoints(rng, 4 + trial % 7);
        // Coordinates up to 20 in size allow a second derivative of up to 80, so a sampling step
        // of 1e-4 can miss an extreme by about 80 * 1e-8 / 8 = 1e-7. The tolerance is therefore
        // wider than for the small cases above.
        ExpectNear(Spline(r).GetBounds(), Sampled(r, 10000), 1e-6);
    }
    EXPECT_TRUE(Ids().empty());
}

// The hit test answers as the whole polyline of 20 steps per segment does.
TEST_F(QlGeoBSplineTest, HitTestIsThePolylines)
{
    std::mt19937 rng(29);
    for (int n : {4, 9, 40}) {
        const std::vector<QlPoint2D> r = RandomPoints(rng, n);
        const QlGeoBSpline s = Spline(r);
        const std::vector<QlPoint2D> line = Polyline(s, 20);
        QlRect2D area = s.GetBounds();
        // Wider than the largest tolerance, 2, so some of the random points can fall outside even
        // the grown box and exercise that rejection.
        area.Inflate(3);
        std::uniform_real_distribution<double> x(area.left, area.right), y(area.bottom, area.top);
        int hits = 0;
        for (int i = 0; i < 600; ++i) {
            const QlPoint2D p(x(rng), y(rng));
            for (double tolerance : {0.0, 0.5, 2.0}) {
                QlRect2D grown = s.GetBounds();
                grown.Inflate(tolerance);
                // Both conditions count: the box comes from the exact bounds, while the distance
                // is measured to the chords of the polyline.
                const bool expected =
                    grown.PtInRect(p) &&
                    QlRelPointLine::IsNearToPolyline(p, line.data(), static_cast<int>(line.size()), tolerance);
                EXPECT_EQ(s.HitTest(p, tolerance), expected) << n << " " << p.x << "," << p.y << " " << tolerance;
                hits += expected;
            }
        }
        // Without a single expected hit, the comparisons above would pass for a hit test that
        // always answers false.
        EXPECT_GT(hits, 0);
        for (size_t i = 0; i < line.size(); i += 7)
            EXPECT_TRUE(s.HitTest(line[i], 0)) << i;
    }
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoBSplineTest, EditingAnswers)
{
    QlGeoBSpline s = Spline(Four);
    QlArray<QlEditType::EditAssistantPoint> assist;
    const QlPoint2D placed[2] = {{9, 9}, {8, 8}};
    s.CalAssistantPoints(placed, 2, assist, QlEditType::EditNone);
    // The answer holds the spline's own four points; the two placed points passed in do not appear
    // in it.
    ASSERT_EQ(assist.GetSize(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(assist[i].m_nKind, 3);
        EXPECT_EQ(assist[i].m_point, Four[i]);
    }
    // The caller owns the returned geometry, so the unique_ptr frees it. Unlike the assistant
    // points, this line has as many points as were placed, two.
    std::unique_ptr<QlGeometry> guide(s.CalAssistantLine(placed, 2, QlEditType::EditNone, nullptr));
    ASSERT_NE(guide, nullptr);
    // A cast to a reference throws if the guide is of another type, which fails the test instead
    // of reading through a null pointer.
    EXPECT_EQ(dynamic_cast<const QlGeoLine&>(*guide).GetPointCount(), 2);
    EXPECT_EQ(guide->GetStyle()->GetLineColor(), QlRGB(255, 0, 0));
    QlArray<QlPoint2D> snaps;
    EXPECT_FALSE(s.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 0);
    QlPoint2D clicks[5] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
    s.MakeWithPoints(clicks, 5, QlEditType::EditNone);
    // MakeWithPoints leaves the spline as it was: the count stays 4, and the inner point is still
    // Four[2] = (3, 2), not the click (2, 0) at the same index.
    EXPECT_EQ(s.GetPointCount(), 4);
    EXPECT_EQ(s.GetInnerPoint(), Four[2]);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoBSplineTest, GmlCarriesThePosListDegreeAndKnots)
{
    const QlGeoBSpline s = Spline({{0, 0}, {1.5, 2}, {3, 2}, {4, -0.25}});
    for (auto version : {QlGeometry::GML310, QlGeometry::GML311}) {
        const QlString xml = s.ToXML(version, 0);
        std::string text = xml.Cstr();
        // Line breaks are removed so that the searches below can span adjacent elements whatever
        // the layout.
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(text.rfind("<gml:Curve><gml:segments><gml:BSpline><gml:posList>", 0), 0u) << text;
        EXPECT_EQ(ElementText(xml, "gml:posList"), "0.000000 0.000000 1.500000 2.000000 3.000000 2.000000 4.000000 -0.250000");
        EXPECT_EQ(ElementText(xml, "gml:degree"), "3");
        const size_t first = text.find("<gml:knot>"), second = text.find("<gml:knot>", first + 1);
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_NE(text.find("<gml:value>0</gml:value><gml:multiplicity>0</gml:multiplicity><gml:weight>0</gml:weight>",
                            first),
                  std::string::npos)
            << text;
        // Searching from the second knot onwards shows that the value 0 belongs to the first knot
        // alone.
        EXPECT_EQ(text.find("<gml:value>0</gml:value>", second), std::string::npos) << text;
        EXPECT_EQ(text.find("xmlns"), std::string::npos);

        // Into an empty B-spline it restores the points; into a full one it
        // appends them.
        QlGeoBSpline back;
        ASSERT_TRUE(back.FromXML(xml, version));
        EXPECT_EQ(Body(back), Body(s));
        ASSERT_TRUE(back.FromXML(xml, version));
        ASSERT_EQ(back.GetPointCount(), 8);
        // Index 5 is the second point of the appended copy, 4 + 1.
        EXPECT_EQ(back.GetPoints()[5], QlPoint2D(1.5, 2));
        // Compared with a spline made of all eight points at once, so the bounds must be brought
        // up to date after the append and include the segments that span the seam.
        ExpectNear(back.GetBounds(), Spline(std::vector<QlPoint2D>(back.GetPoints(), back.GetPoints() + 8)).GetBounds());
    }
    // Without a posList nothing is added; blanks around the list are trimmed.
    QlGeoBSpline g;
    ASSERT_TRUE(g.FromXML("<gml:Curve><gml:segments><gml:BSpline/></gml:segments></gml:Curve>", QlGeometry::GML311));
    EXPECT_EQ(g.GetPointCount(), 0);
    ASSERT_TRUE(g.FromXML("<gml:Curve><gml:segments><gml:BSpline><gml:posList>\n 1 2  3 4 \t</gml:posList>"
                          "</gml:BSpline></gml:segments></gml:Curve>",
                          QlGeometry::GML310));
    // Reading accepts two points although a valid curve needs four, and the double blank between 2
    // and 3 yields no extra value.
    ASSERT_EQ(g.GetPointCount(), 2);
    EXPECT_EQ(g.GetPoints()[1], QlPoint2D(3, 4));
    EXPECT_TRUE(s.ToXML(QlGeometry::GML212, 0).IsEmpty());
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoBSplineTest, NativeFormIsThePointList)
{
    const QlGeoBSpline s = Spline(Four);
    const QlString xml = s.ToXML(QlGeometry::GMLNative, 0);
    EXPECT_EQ(std::string(xml.Cstr()).rfind("<vqm:BSpline xmlns:vqm=\"", 0), 0u);
    EXPECT_EQ(ElementText(xml, "vqm:pointNumber"), "4");
    // Starts with six other points: equal bodies afterwards show that the native form replaces the
    // points held, where the GML form appends.
    QlGeoBSpline back = Spline({{5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}});
    ASSERT_TRUE(back.FromXML(xml, QlGeometry::GMLNative));
    EXPECT_EQ(Body(back), Body(s));
    EXPECT_TRUE(Ids().empty());
}

TEST_F(QlGeoBSplineTest, XmlRefusalsChangeNothing)
{
    const char* gml = "<gml:Curve><gml:segments><gml:BSpline><gml:posList>%s</gml:posList></gml:BSpline>"
                      "</gml:segments></gml:Curve>";
    QlString odd, single;
    // Five values here and one below, so in both lists the last x has no y.
    odd.Format(gml, "1 2 3 4 5");
    single.Format(gml, "7");
    // Each row pairs an input with the one record it must leave. Text is a QlString because two
    // rows are formatted at run time.
    const struct {
        QlString text;
        QlGeometry::GMLVersionType version;
        int id;
    } cases[] = {
        {"", QlGeometry::GMLNative, 29079},
        {"", QlGeometry::GML311, 29079},
        {"<vqm:BSpline/>", QlGeometry::GML212, 30161},
        {"<vqm:Cardinal><vqm:pointNumber>4</vqm:pointNumber></vqm:Cardinal>", QlGeometry::GMLNative, 30161},
        {"<vqm:BSpline><vqm:Point/></vqm:BSpline>", QlGeometry::GMLNative, 29082},
        {"<vqm:BSpline><vqm:pointNumber>0</vqm:pointNumber></vqm:BSpline>", QlGeometry::GMLNative, 29082},
        {"<vqm:BSpline><vqm:pointNumber>100000</vqm:pointNumber></vqm:BSpline>", QlGeometry::GMLNative, 29082},
        {"<gml:Curve><gml:BSpline/></gml:Curve>", QlGeometry::GML311, 29088},
        {"<gml:Curve><gml:segments><gml:Arc/></gml:segments></gml:Curve>", QlGeometry::GML310, 29088},
        {"<gml:BSpline><gml:posList>1 2</gml:posList></gml:BSpline>", QlGeometry::GML310, 29088},
        // An odd number of values is refused: nothing is read past the list.
        {odd, QlGeometry::GML311, 29088},
        {single, QlGeometry::GML310, 29088},
    };
    for (const auto& c : cases) {
        // A fresh spline for each row keeps one row's outcome from affecting the next.
        QlGeoBSpline g = Spline(Four);
        // Taken before the read, so the comparison after it would reveal a change made before the
        // refusal.
        const Bytes before = Body(g);
        EXPECT_FALSE(g.FromXML(c.text, c.version)) << c.text.Cstr();
        EXPECT_EQ(Ids(), std::vector<int>{c.id}) << c.text.Cstr();
        EXPECT_EQ(Body(g), before) << c.text.Cstr();
    }
}

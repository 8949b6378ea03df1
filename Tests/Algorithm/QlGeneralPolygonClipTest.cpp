#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlGeneralPolygonClip.h"
#include "Algorithm/QlPolygonClipRun.h"
#include "ClipTestUtil.h"

using namespace Qel;

namespace {

using namespace cliptest;

Ring Square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct OpCase {
    const char* name;
    int op;
    int contours;
    int firstCount;   // vertex count of the first contour, -1 to skip
    double area;
};

// Shells run clockwise, holes counter-clockwise.
void ExpectOrientation(const Taggpc_polygon& p)
{
    for (int c = 0; c < p.contourCount; ++c) {
        const bool hole = p.holeFlags && p.holeFlags[c];
        EXPECT_EQ(DoubleArea(p.contours[c]) > 0, hole) << "contour " << c;
    }
}

// One operation on two rings: contour count, first vertex count, area and
// orientation; the inputs keep their counts (contours left out are restored).
void ExpectCase(const OpCase& c, const Ring& ra, const Ring& rb)
{
    SCOPED_TRACE(c.name);
    Poly a({ra}), b({rb});
    Result res;
    QlGeneralPolygonClip::gpc_polygon_clip(c.op, &a.p, &b.p, &res.r);
    ASSERT_EQ(res.r.contourCount, c.contours);
    if (c.firstCount >= 0) {
        EXPECT_EQ(res.r.contours[0].vertexCount, c.firstCount);
    }
    EXPECT_NEAR(Area(res.r), c.area, 1e-9);
    ExpectOrientation(res.r);
    EXPECT_EQ(a.p.contours[0].vertexCount, int(ra.size()));
    EXPECT_EQ(b.p.contours[0].vertexCount, int(rb.size()));
}

} // namespace

TEST(QlGeneralPolygonClip, TwoOverlappingSquares)
{
    const OpCase cases[] = {
        {"difference", QlGeneralPolygonClip::OpDifference, 1, 6, 75},
        {"intersection", QlGeneralPolygonClip::OpIntersection, 1, 4, 25},
        {"union", QlGeneralPolygonClip::OpUnion, 1, 8, 175},
        {"xor", QlGeneralPolygonClip::OpXor, 2, -1, 150},
    };
    for (const OpCase& c : cases)
        ExpectCase(c, Square(0, 0, 10, 10), Square(5, 5, 15, 15));
}

TEST(QlGeneralPolygonClip, EmptyInputs)
{
    Poly empty({});
    Poly sq({Square(0, 0, 10, 10)});
    {
        Result res;
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpDifference, &empty.p, &sq.p, &res.r);
        EXPECT_EQ(res.r.contourCount, 0);
        EXPECT_EQ(res.r.contours, nullptr);
    }
    {
        Result res;
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpIntersection, &sq.p, &empty.p, &res.r);
        EXPECT_EQ(res.r.contourCount, 0);
    }
    {
        Result res;
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &empty.p, &sq.p, &res.r);
        ASSERT_EQ(res.r.contourCount, 1);
        EXPECT_EQ(res.r.contours[0].vertexCount, 4);
        EXPECT_NEAR(Area(res.r), 100, 1e-12);
    }
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, nullptr, &sq.p, nullptr);
}

TEST(QlGeneralPolygonClip, HoleAndConversion)
{
    Poly outer({Square(0, 0, 10, 10)});
    Poly inner({Square(3, 3, 6, 6)});
    Result res;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpDifference, &outer.p, &inner.p, &res.r);
    ASSERT_EQ(res.r.contourCount, 2);
    ASSERT_NE(res.r.holeFlags, nullptr);
    EXPECT_EQ(res.r.holeFlags[0] + res.r.holeFlags[1], 1);
    const int hole = res.r.holeFlags[0] ? 0 : 1;
    EXPECT_NEAR(RingArea(res.r.contours[hole]), 9, 1e-12);
    EXPECT_NEAR(Area(res.r), 91, 1e-12);

    QlPoint2D* points = nullptr;
    int* parts = nullptr;
    int partCount = -1;
    QlGeneralPolygonClip::Gpc_to_Vn(&points, &parts, partCount, &res.r);
    ASSERT_EQ(partCount, 2);
    EXPECT_EQ(parts[0], 5);
    EXPECT_EQ(parts[1], 5);
    EXPECT_EQ(points[0], points[4]);
    EXPECT_EQ(points[5], points[9]);
    EXPECT_EQ(res.r.contours, nullptr);
    delete[] points;
    delete[] parts;
}

TEST(QlGeneralPolygonClip, TolerantCoordinates)
{
    // Above 1 in magnitude, x values 1e-12 apart count as one edge.
    Poly a({Square(10, 10, 20, 20)});
    Poly b({Square(20 + 1e-12, 10, 30, 20)});
    Result res;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &a.p, &b.p, &res.r);
    ASSERT_EQ(res.r.contourCount, 1);
    EXPECT_NEAR(Area(res.r), 200, 1e-9);

    // Near 0 the comparison is relative: 1e-12 and 2e-12 differ.
    Poly c({Square(0, 1e-12, 1, 1)});
    Poly d({Square(2, 2e-12, 3, 1)});
    Result res2;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &c.p, &d.p, &res2.r);
    EXPECT_EQ(res2.r.contourCount, 2);
}

TEST(QlGeneralPolygonClip, FarClipContourTakesNoPart)
{
    Poly subject({Square(0, 0, 10, 10)});
    Poly clip({Square(100, 100, 110, 110)});
    Result res;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpDifference, &subject.p, &clip.p, &res.r);
    ASSERT_EQ(res.r.contourCount, 1);
    EXPECT_NEAR(Area(res.r), 100, 1e-12);
    EXPECT_EQ(clip.p.contours[0].vertexCount, 4);
    Result none;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpIntersection, &subject.p, &clip.p, &none.r);
    EXPECT_EQ(none.r.contourCount, 0);
    EXPECT_EQ(subject.p.contours[0].vertexCount, 4);
}

TEST(QlGeneralPolygonClip, SelfIntersectingAndReusedResult)
{
    // A bow tie: two triangles of area 25 each.
    Poly bow({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
    Poly sq({Square(0, 0, 10, 10)});
    Result res;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpIntersection, &bow.p, &sq.p, &res.r);
    EXPECT_GE(res.r.contourCount, 1);
    EXPECT_NEAR(Area(res.r), 50, 1e-9);

    // The subject record may also receive the result.
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &res.r, &sq.p, &res.r);
    ASSERT_EQ(res.r.contourCount, 1);
    EXPECT_NEAR(Area(res.r), 100, 1e-9);
}

TEST(QlGeneralPolygonClip, BadInputGivesEmptyResult)
{
    Taggpc_polygon broken;
    gpc_list contour;
    contour.vertexCount = 4;   // no vertex array
    broken.contourCount = 1;
    broken.contours = &contour;
    Poly sq({Square(0, 0, 10, 10)});
    Result res;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &broken, &sq.p, &res.r);
    EXPECT_EQ(res.r.contourCount, 0);
    EXPECT_EQ(res.r.contours, nullptr);
    Result res2;
    QlGeneralPolygonClip::gpc_polygon_clip(7, &sq.p, &sq.p, &res2.r);
    EXPECT_EQ(res2.r.contourCount, 0);
}

TEST(QlGeneralPolygonClip, ConversionsAndHelpers)
{
    QlPoint2D pts[] = {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {5, 5}, {6, 5}, {6, 6}};
    int parts[] = {4, 3};
    Taggpc_polygon view;
    QlGeneralPolygonClip::Vn_To_Gpc(pts, parts, 2, &view);
    ASSERT_EQ(view.contourCount, 2);
    EXPECT_EQ(view.contours[1].vertices, pts + 4);
    EXPECT_EQ(view.holeFlags, nullptr);
    delete[] view.contours;

    Taggpc_polygon none;
    QlGeneralPolygonClip::Vn_To_Gpc(pts, parts, 0, &none);
    EXPECT_EQ(none.contourCount, 0);

    Taggpc_polygon copy;
    QlGeneralPolygonClip::gpc_read_polygon(pts, parts, 2, &copy);
    ASSERT_EQ(copy.contourCount, 2);
    EXPECT_NE(copy.contours[0].vertices, pts);
    EXPECT_EQ(copy.contours[1].vertices[2], QlPoint2D(6, 6));
    EXPECT_EQ(QlGeneralPolygonClip::gpc_count_vertices(&copy), 7);
    QlGeneralPolygonClip::gpc_free_polygon(&copy);
    EXPECT_EQ(copy.contourCount, 0);
}

// Property: area(A u B) = area A + area B - area(A n B), and the other
// operations agree, on random star-shaped (simple) polygons.
TEST(QlGeneralPolygonClip, RandomAreaIdentity)
{
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> radius(0.2, 1.0), centre(-0.6, 0.6);
    auto star = [&](int n, double grid) {
        // Angle gaps below pi keep the ring simple around its centre.
        std::vector<double> angles(n);
        std::uniform_real_distribution<double> jitter(0, 0.9);
        for (int k = 0; k < n; ++k)
            angles[k] = 6.283185307179586 * (k + jitter(rng)) / n;
        const double cx = centre(rng), cy = centre(rng);
        Ring r;
        for (double a : angles) {
            const double d = radius(rng);
            QlPoint2D p(cx + d * std::cos(a), cy + d * std::sin(a));
            if (grid > 0)   // shared coordinates: horizontals, coincident edges, shared vertices
                p = QlPoint2D(std::round(p.x / grid) * grid, std::round(p.y / grid) * grid);
            r.push_back(p);
        }
        return r;
    };
    for (int trial = 0; trial < 500; ++trial) {
        SCOPED_TRACE(trial);
        std::uniform_int_distribution<int> count(3, 40);
        const double grid = trial % 2 ? 0.125 : 0;
        Poly a({star(count(rng), grid)});
        Poly b({star(count(rng), grid)});
        Result u, i, d, x, ea, eb;
        Poly empty({});
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &a.p, &b.p, &u.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpIntersection, &a.p, &b.p, &i.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpDifference, &a.p, &b.p, &d.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpXor, &a.p, &b.p, &x.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &a.p, &empty.p, &ea.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &b.p, &empty.p, &eb.r);
        const double areaA = Area(ea.r), areaB = Area(eb.r);
        if (grid == 0) {  // snapping may make a ring cross itself
            EXPECT_NEAR(areaA, RingArea(a.p.contours[0]), 1e-9);
        }
        EXPECT_NEAR(Area(u.r), areaA + areaB - Area(i.r), 1e-9);
        EXPECT_NEAR(Area(d.r), areaA - Area(i.r), 1e-9);
        EXPECT_NEAR(Area(x.r), Area(u.r) - Area(i.r), 1e-9);
    }
}

namespace {

// The four operations of one pair with the input areas.
struct Ops {
    Result d, i, u, x;
    Ops(Poly& a, Poly& b)
    {
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpDifference, &a.p, &b.p, &d.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpIntersection, &a.p, &b.p, &i.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &a.p, &b.p, &u.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpXor, &a.p, &b.p, &x.r);
    }
    int Crossing() const { return CrossingRings(d.r) + CrossingRings(i.r) + CrossingRings(u.r) + CrossingRings(x.r); }
};

} // namespace

// Near-parallel edges meeting at shared vertices: one polygon is a copy of
// the other turned slightly about one of its vertices, on a grid or not.
// No output ring may cross itself, and the areas of the operations agree.
TEST(QlGeneralPolygonClip, NearParallelEdgesThroughSharedVertices)
{
    std::mt19937 rng(1215);
    std::uniform_real_distribution<double> unit(0, 1), exponent(-12, -3);
    std::uniform_int_distribution<int> count(3, 30);
    int crossing = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        const int n = count(rng);
        const double grid = trial % 3 == 0 ? 0 : trial % 3 == 1 ? 1.0 / 1024 : 1e-7;
        auto snap = [grid](QlPoint2D p) {
            return grid > 0 ? QlPoint2D(std::round(p.x / grid) * grid, std::round(p.y / grid) * grid) : p;
        };
        Ring ra;
        for (int k = 0; k < n; ++k) {
            const double a = 6.283185307179586 * (k + 0.9 * unit(rng)) / n, r = 0.3 + 0.7 * unit(rng);
            ra.push_back(snap(QlPoint2D(10 + r * std::cos(a), 20 + r * std::sin(a))));
        }
        const QlPoint2D pivot = ra[std::uniform_int_distribution<int>(0, n - 1)(rng)];
        const double turn = (trial % 2 ? 1 : -1) * std::pow(10.0, exponent(rng));
        const double c = std::cos(turn), s = std::sin(turn);
        Ring rb;
        for (const QlPoint2D& p : ra) {
            const double dx = p.x - pivot.x, dy = p.y - pivot.y;
            rb.push_back(snap(QlPoint2D(pivot.x + c * dx - s * dy, pivot.y + s * dx + c * dy)));
        }
        Poly a({ra}), b({rb}), empty({});
        Result ea, eb;
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &a.p, &empty.p, &ea.r);
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &b.p, &empty.p, &eb.r);
        const double areaA = Area(ea.r), areaB = Area(eb.r), tol = 1e-9 * (areaA + areaB);
        Ops ops(a, b);
        crossing += ops.Crossing();
        EXPECT_EQ(ops.Crossing(), 0);
        EXPECT_NEAR(Area(ops.u.r), areaA + areaB - Area(ops.i.r), tol);
        EXPECT_NEAR(Area(ops.d.r), areaA - Area(ops.i.r), tol);
        EXPECT_NEAR(Area(ops.x.r), Area(ops.u.r) - Area(ops.i.r), tol);
        ExpectOrientation(ops.d.r);
        ExpectOrientation(ops.x.r);
    }
    EXPECT_EQ(crossing, 0);
}

// Long edges crossing or running close to each other through the beams of
// many short ones: a comb of hundreds of vertices (wavy on its right, one
// long edge on its left) against a triangle whose long edges cross both
// sides at angles down to 1e-12, some nearly along the comb's left edge.
// The areas of the four operations keep their identities and agree with
// those of the same pair turned a quarter (where every beam is another), and
// no output ring crosses itself.
TEST(QlGeneralPolygonClip, LongEdgesCrossAmongManyBeams)
{
    std::mt19937 rng(2612);
    std::uniform_real_distribution<double> unit(0, 1), exponent(-12, -2);
    auto areas = [](const Ring& ra, const Ring& rb, double* out) {
        Poly a({ra}), b({rb});
        Ops ops(a, b);
        EXPECT_EQ(ops.Crossing(), 0);
        out[0] = Area(ops.d.r);
        out[1] = Area(ops.i.r);
        out[2] = Area(ops.u.r);
        out[3] = Area(ops.x.r);
    };
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 200 + trial * 5;
        const double wave = 0.3 * unit(rng), shift = 1e3 * (trial % 4 == 3);
        Ring comb;
        for (int k = 0; k <= n; ++k) {
            const double y = 10.0 * k / n + 1e-4 * unit(rng);
            comb.push_back({shift + 5 + wave * std::sin(50 * y), y});
        }
        comb.push_back({shift, 10.0});
        comb.push_back({shift, 0.0});
        const double slope = (trial % 2 ? 1 : -1) * std::pow(10.0, exponent(rng));
        Ring wedge;
        if (trial % 3 == 0) {
            // Along the comb's left edge, crossing it at y = 5.
            wedge = {{shift - 5 * slope, 0.2 + 0.1 * unit(rng)}, {shift + 5 * slope, 9.8 - 0.1 * unit(rng)},
                     {shift + 3, 9.9}};
        } else {
            const double y0 = 0.5 + unit(rng), y1 = 9.0 + unit(rng);
            wedge = {{shift - 1, y0}, {shift + 8, y1}, {shift - 1, y1 + slope}};
        }
        double plain[4], turned[4];
        areas(comb, wedge, plain);
        auto turn = [](Ring r) {
            for (QlPoint2D& p : r)
                p = QlPoint2D(-p.y, p.x);
            return r;
        };
        areas(turn(comb), turn(wedge), turned);
        Poly a({comb}), b({wedge});
        const double areaA = RingArea(a.p.contours[0]), areaB = RingArea(b.p.contours[0]);
        const double tol = 1e-9 * (areaA + areaB);
        EXPECT_NEAR(plain[2], areaA + areaB - plain[1], tol);
        EXPECT_NEAR(plain[0], areaA - plain[1], tol);
        EXPECT_NEAR(plain[3], plain[2] - plain[1], tol);
        for (int op = 0; op < 4; ++op)
            EXPECT_NEAR(plain[op], turned[op], tol) << "operation " << op;
    }
}

// An edge that comes within the tolerance of another in the middle of a run
// of beams (each a vertex of a wavy side elsewhere) and goes on along it
// runs together with it: the union and exclusive-or of the two are one ring.
TEST(QlGeneralPolygonClip, EdgeMeetingAnotherAmongQuietBeamsRunsAlongIt)
{
    for (const double gap : {5e-12, 2e-10}) {
        SCOPED_TRACE(gap);
        Ring square = {{0, 0}, {1, 0}, {1, 1}};
        for (int k = 100; k >= 1; --k)
            square.push_back({-0.05 * std::sin(k * 0.7), k / 100.0 - 0.003});
        const Ring beside = {{1.2, 0.05}, {1.6, 0.5}, {1.2, 0.95}, {1 + gap, 0.7}, {1 + gap, 0.3}};
        Poly a({square}), b({beside});
        Ops ops(a, b);
        EXPECT_EQ(ops.u.r.contourCount, 1);
        EXPECT_EQ(ops.x.r.contourCount, 1);
        EXPECT_EQ(ops.i.r.contourCount, 0);
        EXPECT_NEAR(Area(ops.u.r), RingArea(a.p.contours[0]) + RingArea(b.p.contours[0]), 1e-9);
    }
}

// A ring against a copy with vertices of its own along its edges (rounded
// off them): nothing is left of difference and exclusive-or, and union and
// intersection are the ring, without slivers or zero-area rings.
TEST(QlGeneralPolygonClip, SharedBoundaryLeavesNoSlivers)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        const double scale = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 1000 : 0.001;
        const int n = 3 + int(unit(rng) * 12);
        Ring a, b;
        for (int k = 0; k < n; ++k) {
            const double t = 6.283185307179586 * (k + 0.5 * unit(rng)) / n, d = scale * (7 + 3 * unit(rng));
            a.emplace_back(d * std::cos(t), d * std::sin(t));
        }
        for (int k = 0; k < n; ++k) {
            const QlPoint2D &p = a[size_t(k)], &q = a[size_t((k + 1) % n)];
            b.push_back(p);
            for (int m = int(unit(rng) * 3); m > 0; --m) {
                const double f = unit(rng);
                b.emplace_back(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f);
            }
        }
        Poly pa({a}), pb({b});
        const double area = RingArea(pa.p.contours[0]);
        Ops ops(pa, pb);
        EXPECT_EQ(ops.d.r.contourCount, 0);
        EXPECT_EQ(ops.x.r.contourCount, 0);
        for (const Result* r : {&ops.i, &ops.u}) {
            ASSERT_EQ(r->r.contourCount, 1);
            EXPECT_NEAR(RingArea(r->r.contours[0]), area, 1e-12 * area);
            ExpectOrientation(r->r);
        }
        EXPECT_EQ(ops.Crossing(), 0);
    }
}

// Neighbours sharing one edge (with vertices of its own on one side), and a
// spike running out along a shared edge and back.
TEST(QlGeneralPolygonClip, NeighboursAndSpikes)
{
    const Ring square = Square(0, 0, 3, 3);
    const Ring right = {{3, 0}, {6, 0}, {6, 3}, {3, 3}, {3, 2}, {3, 1}};
    const OpCase cases[] = {
        {"difference", QlGeneralPolygonClip::OpDifference, 1, -1, 9},
        {"intersection", QlGeneralPolygonClip::OpIntersection, 0, -1, 0},
        {"union", QlGeneralPolygonClip::OpUnion, 1, -1, 18},
    };
    for (const OpCase& c : cases)
        ExpectCase(c, square, right);

    Poly spiky({{{0, 0}, {3, 0}, {3, 3}, {3, 5}, {3, 3}, {0, 3}}}), sq({square});
    Result u;
    QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &spiky.p, &sq.p, &u.r);
    ASSERT_EQ(u.r.contourCount, 1);
    EXPECT_EQ(u.r.contours[0].vertexCount, 4);
    EXPECT_NEAR(Area(u.r), 9, 1e-12);
}

// A square near the origin and a thin triangle reaching out to 1e15: the far
// vertex makes neither the triangle a spike nor the square's part a sliver.
TEST(QlGeneralPolygonClip, HugeSpanKeepsBothParts)
{
    const Ring square = Square(100, 100, 200, 200);
    for (double far : {1e7, 1e15}) {
        SCOPED_TRACE(far);
        const double wedge = 0.5 * (far - 100) * 10;
        const Ring thin = {{100, 100}, {far, 110}, {far, 100}};
        Poly a({square}), b({thin});
        Ops ops(a, b);
        // The triangle's part inside the square is 1e4 * 5 / (far - 100).
        const double inside = 1e4 * 5 / (far - 100);
        EXPECT_NEAR(Area(ops.u.r), 1e4 + wedge - inside, 1e-9 * wedge);
        EXPECT_NEAR(Area(ops.d.r), 1e4 - inside, 1e-9 * 1e4);
        EXPECT_NEAR(Area(ops.x.r), 1e4 + wedge - 2 * inside, 1e-9 * wedge);
        EXPECT_NEAR(Area(ops.i.r), inside, 1e-9 * 1e4);
        EXPECT_GT(ops.d.r.contourCount, 0);
        // The square's part of the exclusive-or stays, however far the triangle reaches.
        Result squarePart;
        QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpIntersection, &ops.x.r, &a.p, &squarePart.r);
        EXPECT_NEAR(Area(squarePart.r), 1e4 - inside, 1e-9 * 1e4);
    }
}

// Two stars, one with a vertex 6.7e13 away: the exclusive-or is the union
// less the intersection. Its ring through the far vertex starts near the
// origin, so that an area measured from the first vertex keeps its digits.
TEST(QlGeneralPolygonClip, HugeSpanExclusiveOrKeepsTheFarPart)
{
    const Ring star = {{8.3697425035051065, 3.6238775321269046},  {6.5711704406231259, 4.8808294936343009},
                       {3.4391400373395067, 8.4870638876488567},  {-1.9757276225845575, 7.4019657084010859},
                       {-7.9851624055790147, 3.8475614905664832}, {-9.2143512218028416, -1.2015126320821261},
                       {-7.068551379069663, -5.4687474432935943}, {-2.6133798464446603, -5.6424816545016938},
                       {1.0708198213916746, -9.0981033697986113}, {5.2065323316198953, -6.4556104641301779},
                       {5.0114123737555394, -1.3296192576650894}};
    const Ring farStar = {{12.658817813384562, 9.5264039620851122},   {8.5713045831691677, 10.576183003801997},
                          {1.2852934266445755, 12.028779034256107},   {-1.354185077782954, 8.4739222881485823},
                          {-4.8492781639716505, 5.9775620196236217},  {0.11859249565029328, 0.98442470946810889},
                          {-6357549956745.4297, -66450660892056.414}, {5.4983332655792596, -0.25148846263411517},
                          {12.564417008616473, 1.9092790512772653}};
    Poly a({star}), b({farStar});
    Ops ops(a, b);
    const double either = Area(ops.u.r);
    EXPECT_NEAR(Area(ops.x.r), either - Area(ops.i.r), 1e-9 * either);
}

// The tests' ring area is the fan from the vertex nearest the origin: a ring
// started at a vertex 6.7e13 away keeps its digits (6e-5 of it lost from the
// first vertex).
TEST(QlGeneralPolygonClip, TestAreaOfARingStartedFarAway)
{
    Ring farFirst = {{-6357549956745.4297, -66450660892056.414}, {5.4983332655792596, -0.25148846263411517},
                     {12.564417008616473, 1.9092790512772653},   {12.658817813384562, 9.5264039620851122},
                     {8.5713045831691677, 10.576183003801997},   {1.2852934266445755, 12.028779034256107},
                     {-1.354185077782954, 8.4739222881485823},   {-4.8492781639716505, 5.9775620196236217},
                     {0.11859249565029328, 0.98442470946810889}};
    gpc_list c;
    c.vertexCount = static_cast<int>(farFirst.size());
    c.vertices = farFirst.data();
    EXPECT_NEAR(RingArea(c), 182672354661932.72, 1e-12 * 182672354661932.72);
}

namespace {

// The closed rings of one nonzero union with their signed total (shells run
// clockwise: they count positive) and the number of rings crossing
// themselves.
struct United {
    double area = 0;
    int rings = 0;
    int crossing = 0;
    explicit United(const std::vector<Ring>& input)
    {
        std::vector<gpc_list> contours(input.size());
        for (size_t k = 0; k < input.size(); ++k) {
            contours[k].vertexCount = int(input[k].size());
            contours[k].vertices = const_cast<QlPoint2D*>(input[k].data());
        }
        Taggpc_polygon p;
        p.contourCount = int(contours.size());
        p.contours = contours.data();
        QlPoint2D* points = nullptr;
        int* counts = nullptr;
        UniteToClosedRings(&p, points, counts, rings);
        const QlPoint2D* at = points;
        for (int r = 0; r < rings; ++r) {
            EXPECT_EQ(at[0], at[counts[r] - 1]);
            gpc_list c;
            c.vertexCount = counts[r] - 1;
            c.vertices = const_cast<QlPoint2D*>(at);
            area -= DoubleArea(c) / 2;
            crossing += CrossesItself(c);
            at += counts[r];
        }
        for (size_t k = 0; k < input.size(); ++k)
            EXPECT_EQ(contours[k].vertexCount, int(input[k].size()));
        delete[] points;
        delete[] counts;
    }
};

Ring Reversed(Ring r)
{
    std::reverse(r.begin(), r.end());
    return r;
}

}  // namespace

// One run uniting many rings counts a point in once it is within any of
// them, whichever way each runs: overlapping, repeated (more than a byte of
// coincident edges), reversed, touching and nested rings.
TEST(QlGeneralPolygonClip, NonzeroUnionOfManyRings)
{
    const Ring a = Square(0, 0, 10, 10), b = Square(5, 5, 15, 15);
    std::vector<Ring> many(300, a);
    for (size_t k = 0; k < many.size(); k += 2)
        many[k] = Reversed(a);
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        int count;
        double area;
    } cases[] = {
        {"two", {a, b}, 1, 175},
        {"reversed", {a, Reversed(b)}, 1, 175},
        {"the same reversed", {a, Reversed(a)}, 1, 100},
        {"three hundred the same", many, 1, 100},
        {"nested", {a, Square(2, 2, 4, 4), Reversed(Square(3, 3, 8, 8))}, 1, 100},
        {"side by side", {a, Square(10, 0, 20, 10)}, 1, 200},
        {"apart", {a, Square(20, 0, 30, 10)}, 2, 200},
        {"a ring of squares", {Square(0, 0, 3, 1), Square(2, 0, 3, 3), Reversed(Square(0, 2, 3, 3)), Square(0, 0, 1, 3)},
         2, 8},
        {"none", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        United u(c.rings);
        EXPECT_EQ(u.rings, c.count);
        EXPECT_NEAR(u.area, c.area, 1e-9);
        EXPECT_EQ(u.crossing, 0);
    }
}

// The union of random stars in one run against the even-odd clipper's
// pairwise unions, on a grid (shared vertices, horizontal and coincident
// edges) and off it, the stars running either way.
TEST(QlGeneralPolygonClip, NonzeroUnionMatchesPairwiseUnions)
{
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<double> radius(0.2, 1.0), centre(-1.5, 1.5), jitter(0, 0.9);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const double grid = trial % 2 ? 0.125 : 0;
        std::vector<Ring> stars(size_t(2 + trial % 12));
        for (Ring& r : stars) {
            const int n = 3 + int(rng() % 20);
            const double cx = centre(rng), cy = centre(rng);
            for (int k = 0; k < n; ++k) {
                const double t = 6.283185307179586 * (k + jitter(rng)) / n, d = radius(rng);
                QlPoint2D p(cx + d * std::cos(t), cy + d * std::sin(t));
                if (grid > 0)
                    p = QlPoint2D(std::round(p.x / grid) * grid, std::round(p.y / grid) * grid);
                r.push_back(p);
            }
            if (rng() % 2)
                r = Reversed(r);
        }
        // Snapping may fold a star over itself: its even-odd inside is then
        // not its nonzero one, so those go off the grid only.
        Result acc;
        {
            Poly first({stars[0]});
            Poly none({});
            QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &first.p, &none.p, &acc.r);
        }
        for (size_t k = 1; k < stars.size(); ++k) {
            Poly next({stars[k]});
            Result u;
            QlGeneralPolygonClip::gpc_polygon_clip(QlGeneralPolygonClip::OpUnion, &acc.r, &next.p, &u.r);
            std::swap(acc.r, u.r);
        }
        bool simple = true;
        for (const Ring& r : stars) {
            gpc_list c;
            c.vertexCount = int(r.size());
            c.vertices = const_cast<QlPoint2D*>(r.data());
            simple = simple && !CrossesItself(c);
        }
        if (!simple)
            continue;
        United u(stars);
        EXPECT_NEAR(u.area, Area(acc.r), 1e-9);
        // On the grid, rings touching at a vertex may be written as one or two.
        if (grid == 0) {
            EXPECT_EQ(u.rings, acc.r.contourCount);
        }
        EXPECT_EQ(u.crossing, 0);
    }
}

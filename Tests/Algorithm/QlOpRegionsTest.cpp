#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlOpLineRegion.h"
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlRelPointRegion.h"

using namespace Qel;

namespace {

const double kPi = 3.14159265358979323846;

std::vector<QlPoint2D> Square(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

void ExpectNear(const QlPoint2D& got, const QlPoint2D& want, double tol = 1e-9)
{
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
}

double Area(const QlPoint2D* p, int n)
{
    double a = 0;
    for (int i = 0; i + 1 < n; ++i)
        a += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
    return std::fabs(a) / 2;
}

double TotalArea(const QlArray<QlPoint2D>& pts, const QlArray<int>& parts)
{
    double a = 0;
    int at = 0;
    for (int i = 0; i < parts.GetSize(); ++i) {
        a += Area(pts.GetData() + at, parts[i]);
        at += parts[i];
    }
    return a;
}

} // namespace

TEST(QlOpRegions, BooleanOperations)
{
    struct Case {
        int op;
        int parts;
        int firstCount;
    } cases[] = {{2, 1, 9}, {1, 1, 5}, {3, 2, -1}, {0, 1, 7}};
    std::vector<QlPoint2D> a = Square(0, 0, 10, 10), b = Square(5, 5, 15, 15);
    int na = 5, nb = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        QlPoint2D* out = nullptr;
        int* parts = nullptr;
        int count = 0;
        EXPECT_TRUE(QlOpRegions::Intersects(a.data(), &na, 1, b.data(), &nb, 1, out, parts, count, c.op));
        ASSERT_EQ(count, c.parts);
        if (c.firstCount > 0) {
            EXPECT_EQ(parts[0], c.firstCount);
        }
        EXPECT_EQ(out[0], out[parts[0] - 1]);
        delete[] out;
        delete[] parts;
    }
    // A square minus an inner square: two closed parts of five points.
    std::vector<QlPoint2D> inner = Square(3, 3, 6, 6);
    QlPoint2D* out = nullptr;
    int* parts = nullptr;
    int count = 0;
    EXPECT_TRUE(QlOpRegions::Intersects(a.data(), &na, 1, inner.data(), &nb, 1, out, parts, count, 0));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(parts[0], 5);
    EXPECT_EQ(parts[1], 5);
    delete[] out;
    delete[] parts;

    // Disjoint squares intersect in nothing: false with null outputs.
    std::vector<QlPoint2D> far = Square(50, 50, 60, 60);
    EXPECT_FALSE(QlOpRegions::Intersects(a.data(), &na, 1, far.data(), &nb, 1, out, parts, count, 1));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(parts, nullptr);
}

TEST(QlOpRegions, Triangles)
{
    ExpectNear(QlOpRegions::TriangleCentroid({0, 0}, {3, 0}, {0, 3}), {1, 1});
    ExpectNear(QlOpRegions::TriangleCircumcenter({0, 0}, {2, 0}, {0, 2}), {1, 1});
    ExpectNear(QlOpRegions::TriangleCircumcenter({0, 0}, {2, 2}, {4, 0}), {2, 0});
    ExpectNear(QlOpRegions::TriangleCircumcenter({0, 5}, {4, 5}, {9, 5}), {2, 2.5});
    double nx, ny, nz;
    QlOpRegions::TriangleNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nx, ny, nz);
    EXPECT_DOUBLE_EQ(nx, 0);
    EXPECT_DOUBLE_EQ(ny, 0);
    EXPECT_DOUBLE_EQ(nz, 1);
    QlOpRegions::TriangleNormal({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, nx, ny, nz);
    EXPECT_DOUBLE_EQ(nz, 1);
    EXPECT_EQ(nx, 0);
}

TEST(QlOpRegions, PieCentroidAndEllipseRay)
{
    const QlPoint2D c30(std::cos(kPi / 6), std::sin(kPi / 6));
    ExpectNear(QlOpRegions::PieCentroid({0, 0}, 1, 1, 0, 30), QlOpRegions::TriangleCentroid({0, 0}, {1, 0}, c30));
    // A full turn: the centre of the box of the three ray points (1,0), (1,0), (-1,0).
    ExpectNear(QlOpRegions::PieCentroid({0, 0}, 1, 1, 0, 360), {0, 0});
    // 90 degrees: the mean of the two triangle centroids through the middle ray.
    const QlPoint2D m(std::sqrt(0.5), std::sqrt(0.5));
    const QlPoint2D g1 = QlOpRegions::TriangleCentroid(m, {1, 0}, {0, 0});
    const QlPoint2D g2 = QlOpRegions::TriangleCentroid(m, {0, 1}, {0, 0});
    ExpectNear(QlOpRegions::PieCentroid({0, 0}, 1, 1, 0, 90), {(g1.x + g2.x) / 2, (g1.y + g2.y) / 2});

    ExpectNear(QlOpLineRegion::IntersectEllipseRay(2, 1, 0, 0, 0), {2, 0});
    ExpectNear(QlOpLineRegion::IntersectEllipseRay(2, 1, 0, 0, kPi), {-2, 0});
    ExpectNear(QlOpLineRegion::IntersectEllipseRay(2, 1, 0, 0, kPi / 2 + 1e-12), {0, 1});
    ExpectNear(QlOpLineRegion::IntersectEllipseRay(2, 1, 1, 1, -kPi / 2), {1, 0});
    ExpectNear(QlOpLineRegion::IntersectEllipseRay(2, 1, 0, 0, 5 * kPi), {-2, 0});
    const QlPoint2D n = QlOpLineRegion::IntersectEllipseRay(2, 1, 0, 0, HUGE_VAL);
    EXPECT_TRUE(std::isnan(n.x));
}

TEST(QlOpRegions, InnerPoint)
{
    std::vector<QlPoint2D> sq = Square(0, 0, 10, 10);
    int n = 5;
    ExpectNear(QlOpRegions::InnerPoint(sq.data(), &n, 1, nullptr), {5, 5});
    QlRect2D bounds(0, 10, 10, 0);
    ExpectNear(QlOpRegions::InnerPoint(sq.data(), &n, 1, &bounds), {5, 5});

    // A U: arms 0..2 and 6..10 wide, joined below y = 4.
    std::vector<QlPoint2D> u = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {2, 4}, {2, 10}, {0, 10}, {0, 0}};
    int nu = 9;
    ExpectNear(QlOpRegions::InnerPoint(u.data(), &nu, 1, nullptr), {8, 5});

    // A ring with a hole: the widest interval beside the hole.
    std::vector<QlPoint2D> holed = Square(0, 0, 10, 10);
    const std::vector<QlPoint2D> hole = Square(2, 2, 4, 8);
    holed.insert(holed.end(), hole.begin(), hole.end());
    int parts[] = {5, 5};
    ExpectNear(QlOpRegions::InnerPoint(holed.data(), parts, 2, nullptr), {7, 5});

    // The scan line through a vertex of a diamond.
    std::vector<QlPoint2D> diamond = {{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 0}};
    ExpectNear(QlOpRegions::InnerPoint(diamond.data(), &n, 1, nullptr), {5, 5});

    ExpectNear(QlOpRegions::InnerPoint(nullptr, &n, 1, nullptr), {0, 0});
    ExpectNear(QlOpRegions::InnerPoint(sq.data(), &n, 0, nullptr), {0, 0});
}

// A scan line that runs along a horizontal edge: the middle of the widest
// span may be a point of that edge, which is no inner point; the answer lies
// strictly inside in every orientation and far from the origin.
TEST(QlOpRegions, InnerPointOffAnEdgeOnTheScanLine)
{
    const std::vector<std::vector<QlPoint2D>> shapes = {
        {{0, 0}, {4, 0}, {4, 1}, {2, 1}, {2, 2}, {0, 2}, {0, 0}},
        {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 1}, {0, 1}, {0, 0}},
        {{0, 0}, {2, 0}, {2, 1}, {4, 1}, {4, 2}, {0, 2}, {0, 0}},
        {{0, 15.5}, {3, 15.5}, {3, 15.7}, {1, 15.7}, {1, 15.9}, {0, 15.9}, {0, 15.5}},
        {{0, 0}, {6, 0}, {6, 2}, {4, 2}, {4, 1}, {2, 1}, {2, 2}, {0, 2}, {0, 0}},
    };
    for (const double shift : {0.0, 1e6}) {
        for (size_t k = 0; k < shapes.size(); ++k) {
            for (const bool mirrored : {false, true}) {
                std::vector<QlPoint2D> ring = shapes[k];
                for (QlPoint2D& p : ring)
                    p = QlPoint2D((mirrored ? -p.x : p.x) + shift, p.y + shift);
                int n = static_cast<int>(ring.size());
                const QlPoint2D inner = QlOpRegions::InnerPoint(ring.data(), &n, 1, nullptr);
                EXPECT_EQ(QlRelPointRegion::IsWithin(inner, ring.data(), &n, 1, nullptr, 0), 1)
                    << "shape " << k << (mirrored ? " mirrored" : "") << " shifted " << shift << ": (" << inner.x
                    << ", " << inner.y << ")";
            }
        }
    }
}

// One ring's inner point: the crossings of its middle scan line are those of
// QlOpLines::IntersectLineSegs, to the last bit, on plain rings and where the
// line meets a vertex.
TEST(QlOpRegions, RingInnerPoint)
{
    const auto bounds = [](const std::vector<QlPoint2D>& r) {
        QlRect2D b(r[0].x, r[0].y, r[0].x, r[0].y);
        for (const QlPoint2D& p : r)
            b = QlRect2D(std::min(b.left, p.x), std::max(b.top, p.y), std::max(b.right, p.x), std::min(b.bottom, p.y));
        return b;
    };
    const auto inner = [&](const std::vector<QlPoint2D>& r) {
        return QlOpRegions::RingInnerPoint(r.data(), static_cast<int>(r.size()), bounds(r));
    };
    const struct {
        std::vector<QlPoint2D> ring;
        QlPoint2D want;
    } cases[] = {
        {{{0, 0}, {10, 0}, {5, 10}, {0, 0}}, {5, 5}},
        {{{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 0}}, {5, 5}},  // through two vertices
        {{{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {2, 4}, {2, 10}, {0, 10}, {0, 0}}, {8, 5}},
        {{{0, 0}, {3, 1e-11}, {1, 2e-11}, {0, 0}}, {0, 0}},  // too thin to cross
    };
    for (const auto& c : cases) {
        const QlPoint2D got = inner(c.ring);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
    }

    // A thin triangle at 1e15, where the doubles are 0.125 apart: both
    // crossings of the middle scan line round to one value, yet points lie
    // strictly inside across it.
    const std::vector<QlPoint2D> far = {{999999999999990.75, -2.8003002332247284},
                                        {999999999999991.38, 4.4720954636385208},
                                        {999999999999990.75, -1.8506055058151976},
                                        {999999999999990.75, -2.8003002332247284}};
    const QlPoint2D farInner = inner(far);
    EXPECT_EQ(QlRelPointRegion::IsWithin(farInner, far.data(), 4, nullptr, 0), 1)
        << farInner.x << " " << farInner.y;

    // Triangles, away from the origin too: the middle of the two crossings
    // where it lies strictly between them, and always a point inside.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int k = 0; k < 300; ++k) {
        const double base = k % 3 == 1 ? 1e6 : k % 3 == 2 ? 1e15 : 0;
        const std::vector<QlPoint2D> t = {{base + u(rng), u(rng)}, {base + u(rng), u(rng)}, {base + u(rng), u(rng)}};
        const std::vector<QlPoint2D> ring = {t[0], t[1], t[2], t[0]};
        const QlRect2D b = bounds(ring);
        const double y0 = (b.bottom + b.top) / 2, w = std::fabs(b.right - b.left);
        std::vector<double> xs;
        for (int i = 0; i < 3; ++i) {
            QlPoint2D x;
            if (QlOpLines::IntersectLineSegs(QlPoint2D(b.left - w, y0), QlPoint2D(b.right + w, y0), ring[i],
                                             ring[i + 1], x))
                xs.push_back(x.x);
        }
        ASSERT_EQ(xs.size(), 2u) << k;
        const double lo = std::min(xs[0], xs[1]), hi = std::max(xs[0], xs[1]), middle = (lo + hi) / 2;
        const QlPoint2D got = inner(ring);
        if (lo < middle && middle < hi) {
            EXPECT_EQ(got.x, middle) << k;
            EXPECT_EQ(got.y, y0) << k;
        }
        EXPECT_EQ(QlRelPointRegion::IsWithin(got, ring.data(), 4, nullptr, 0), 1) << k;
    }
}

TEST(QlOpRegions, ClipRegionWithRect)
{
    std::vector<QlPoint2D> sq = Square(0, 0, 10, 10);
    int n = 5;
    QlArray<QlPoint2D> pts;
    QlArray<int> parts;
    struct Case {
        QlRect2D rect;
        unsigned char keepInside;
        int parts;
        double area;
    } cases[] = {
        {QlRect2D(5, 15, 15, 5), 1, 1, 25},
        {QlRect2D(5, 15, 15, 5), 0, 1, 75},
        {QlRect2D(-1, 11, 11, -1), 1, 1, 100},   // contains the region
        {QlRect2D(-1, 11, 11, -1), 0, 0, 0},
        {QlRect2D(20, 30, 30, 20), 1, 0, 0},     // disjoint
        {QlRect2D(20, 30, 30, 20), 0, 1, 100},
        {QlRect2D(3, 7, 7, 3), 0, 2, 116},       // outer ring and the hole, 100 + 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rect.left);
        SCOPED_TRACE(int(c.keepInside));
        pts.Add(QlPoint2D(99, 99));   // emptied first
        QlOpRegions::ClipRegionWithRect(sq.data(), &n, 1, c.rect, pts, parts, c.keepInside);
        ASSERT_EQ(parts.GetSize(), c.parts);
        EXPECT_NEAR(TotalArea(pts, parts), c.area, 1e-9);
        for (int i = 0, at = 0; i < parts.GetSize(); at += parts[i++])
            EXPECT_EQ(pts[at], pts[at + parts[i] - 1]);
    }
    QlOpRegions::ClipRegionWithRect(sq.data(), &n, 1, QlRect2D(5, 15, 15, 5), pts, parts, 1);
    ASSERT_EQ(parts.GetSize(), 1);
    ASSERT_EQ(parts[0], 5);
    EXPECT_EQ(pts[0], pts[4]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(pts[i].x == 5 || pts[i].x == 10);
        EXPECT_TRUE(pts[i].y == 5 || pts[i].y == 10);
    }
    QlOpRegions::ClipRegionWithRect(nullptr, &n, 1, QlRect2D(5, 15, 15, 5), pts, parts, 0);
    EXPECT_EQ(pts.GetSize(), 0);
}

// Rings that leave the rectangle many times, past its corners too, keep
// inside it what the clipper's intersection with the rectangle keeps; a ring
// running round the rectangle close outside keeps all of it.
TEST(QlOpRegions, ClipRegionWithRectAgreesWithIntersection)
{
    const QlRect2D rect(-0.5, 0.6, 0.7, -0.4);
    std::vector<QlPoint2D> box = Square(rect.left, rect.bottom, rect.right, rect.top);
    int boxCount = 5;
    std::mt19937 rng(65);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::vector<QlPoint2D>> rings;
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 3 + int(unit(rng) * 200);
        std::vector<QlPoint2D> ring;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * kPi * (k + 0.9 * unit(rng)) / n, r = 0.2 + 1.2 * unit(rng);
            ring.emplace_back(0.1 + r * std::cos(a), 0.1 + r * std::sin(a));
        }
        ring.push_back(ring.front());
        rings.push_back(ring);
    }
    // Round the rectangle, with vertices along each side and at each corner.
    std::vector<QlPoint2D> round;
    const double d = 1e-3;
    for (int k = 0; k < 10; ++k)
        round.emplace_back(rect.left - d + k * (rect.right - rect.left + 2 * d) / 10, rect.bottom - d);
    for (int k = 0; k < 10; ++k)
        round.emplace_back(rect.right + d, rect.bottom - d + k * (rect.top - rect.bottom + 2 * d) / 10);
    for (int k = 0; k < 10; ++k)
        round.emplace_back(rect.right + d - k * (rect.right - rect.left + 2 * d) / 10, rect.top + d);
    for (int k = 0; k < 10; ++k)
        round.emplace_back(rect.left - d, rect.top + d - k * (rect.top - rect.bottom + 2 * d) / 10);
    round.push_back(round.front());
    rings.push_back(round);
    for (size_t t = 0; t < rings.size(); ++t) {
        SCOPED_TRACE(t);
        std::vector<QlPoint2D>& ring = rings[t];
        int n = int(ring.size());
        QlArray<QlPoint2D> pts;
        QlArray<int> parts;
        QlOpRegions::ClipRegionWithRect(ring.data(), &n, 1, rect, pts, parts, 1);
        QlPoint2D* common = nullptr;
        int* commonParts = nullptr;
        int commonCount = 0;
        QlOpRegions::Intersects(ring.data(), &n, 1, box.data(), &boxCount, 1, common, commonParts, commonCount, 1);
        double want = 0;
        for (int i = 0, at = 0; i < commonCount; at += commonParts[i++])
            want += Area(common + at, commonParts[i]);
        delete[] common;
        delete[] commonParts;
        EXPECT_NEAR(TotalArea(pts, parts), want, 1e-12);
        for (int i = 0; i < pts.GetSize(); ++i) {
            EXPECT_TRUE(pts[i].x >= rect.left && pts[i].x <= rect.right);
            EXPECT_TRUE(pts[i].y >= rect.bottom && pts[i].y <= rect.top);
        }
    }
}

// Where the middle scan line crosses a ring plainly, its inner point is sure
// to lie in its bounds; a vertex at the line, an open ring whose crossings do
// not pair, a level edge across it or crossings that meet say nothing.
TEST(QlOpRegions, RingInnerPointInBounds)
{
    const auto bounds = [](const std::vector<QlPoint2D>& r) { return QlOpPoints::Bounds(r.data(), static_cast<int>(r.size())); };
    const struct {
        const char* name;
        std::vector<QlPoint2D> ring;
        bool want;
    } cases[] = {
        {"triangle", {{0, 0}, {10, 0}, {5, 9}, {0, 0}}, true},
        {"comb", {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {2, 4}, {2, 10}, {0, 10}, {0, 0}}, true},
        {"far from the origin", {{1e6, 1e6}, {1e6 + 10, 1e6}, {1e6 + 5, 1e6 + 9}, {1e6, 1e6}}, true},
        {"vertices on the line", {{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 0}}, false},
        {"open, one crossing", {{0, 0}, {10, 0}, {10, 10}}, false},
        {"a nearly level edge across", {{0, 0}, {1e12, 2}, {1e12, 3}, {0, 3}, {0, 0}}, false},
        {"a bow tie, equal crossings apart", {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, true},
        {"neighbouring crossings that meet", {{0, 0}, {4, 10}, {-4, 10}, {8, 0}, {0, 0}}, false},
        {"too thin", {{1e9, 0}, {1e9 + 1e-6, 0}, {1e9, 1}, {1e9, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.ring.size());
        const QlRect2D b = bounds(c.ring);
        EXPECT_EQ(QlOpRegions::RingInnerPointInBounds(c.ring.data(), n, b), c.want);
        if (c.want) {
            const QlPoint2D p = QlOpRegions::RingInnerPoint(c.ring.data(), n, b);
            EXPECT_TRUE(b.PtInRect(p)) << p.x << " " << p.y;
        }
    }
    EXPECT_FALSE(QlOpRegions::RingInnerPointInBounds(nullptr, 4, QlRect2D(0, 1, 1, 0)));
}

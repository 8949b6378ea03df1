// Grid cells of geometries and the coverage of a rectangle by a region: the
// keys and levels, the ring and inner cells against a brute-force test of
// every window cell, the windows refused, and the four coverage answers.
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "GeometryTestLog.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>

using namespace Qel;
using namespace GeometryTest;

namespace {

constexpr const char* kSource = "Src/Geometry/QlGeoOperator";
constexpr int kBase1 = 268435456, kBase2 = 805306368, kBase3 = 1879048192;

class QlGeoGridTest : public LoggedTest {};

using Cell = std::pair<int, int>;
using CellSet = std::set<Cell>;

struct Cells {
    QlArray<QlPoint> ring, inner;
    unsigned char answer = 0;
};

Cells Grid(QlGeometry& g, double size1, double size2 = 0, double size3 = 0, QlPoint2D origin = QlPoint2D(0, 0))
{
    Cells c;
    c.answer = QlGeoOperator::ComputeGrid(&g, origin, size1, size2, size3, c.ring, c.inner, 0);
    return c;
}

CellSet SetOf(const QlArray<QlPoint>& cells)
{
    CellSet s;
    for (const QlPoint& p : cells)
        s.insert({p.x, p.y});
    return s;
}

TEST_F(QlGeoGridTest, PointKeysAndLevels)
{
    QlGeoPoint point;
    point.Make(10.5, 20.5);
    Cells c;
    c.ring.Add(QlPoint(1, 1));  // a point empties the first list
    QlPoint2D origin(0, 0);
    double s1 = 1, s2 = 0, s3 = 0;
    ASSERT_EQ(QlGeoOperator::ComputeGrid(&point, origin, s1, s2, s3, c.ring, c.inner, 0), 1);
    ASSERT_EQ(c.ring.GetSize(), 1);
    EXPECT_EQ(c.ring[0].x, kBase1 + 10);
    EXPECT_EQ(c.ring[0].y, kBase1 + 20);
    EXPECT_EQ(c.inner.GetSize(), 0);

    // A line inside one cell: one key at the first size, nothing inner.
    QlGeoLine line = Line({{3.2, 3.2}, {3.7, 3.9}});
    c = Grid(line, 1, 100, 1000);
    ASSERT_EQ(c.ring.GetSize(), 1);
    EXPECT_EQ(c.ring[0].x, kBase1 + 3);
    EXPECT_EQ(c.inner.GetSize(), 0);

    // A region over 3 x 3 cells with a second size of one cell.
    QlGeoRegion region = Region({Square(0.5, 0.5, 2)});
    c = Grid(region, 1, 10, 0);
    ASSERT_EQ(c.ring.GetSize(), 1);
    EXPECT_EQ(c.ring[0].x, kBase2);
    EXPECT_EQ(c.ring[0].y, kBase2);

    // No second size: the first stays whatever the window; the third is
    // taken only after the second.
    QlGeoRegion wide = Region({Square(0.5, 0.5, 50)});
    c = Grid(wide, 1, 0, 1000);
    EXPECT_EQ(c.ring[0].x / kBase1, 1);
    EXPECT_EQ(c.ring.GetSize() + c.inner.GetSize(), 51 * 51);
    c = Grid(wide, 1, 20, 1000);
    EXPECT_EQ(c.ring[0].x - c.ring[0].x % kBase3, kBase3);
    c = Grid(wide, 1, 40, 0);
    EXPECT_EQ(c.ring.GetSize(), 4);  // 2 x 2 at the second size
}

TEST_F(QlGeoGridTest, RingCellsOnceFirstAndInnerCellsByTheWholeRegion)
{
    // The square of side 10 with a hole of side 2 at (4, 4), cells of 1:
    // the hole's inside cells are neither ring nor inner.
    QlGeoRegion donut = Donut();
    const Cells c = Grid(donut, 1);
    const CellSet ring = SetOf(c.ring), inner = SetOf(c.inner);
    EXPECT_EQ(ring.size(), static_cast<size_t>(c.ring.GetSize()));  // each once
    for (const Cell& cell : inner)
        EXPECT_EQ(ring.count(cell), 0u);
    // Ring cells: the border of the 11 x 11 window and the cells under the
    // hole's segments, 3 x 3 but for cell (5, 5), which lies in the hole
    // beside the segments' cells and so in neither list.
    EXPECT_EQ(ring.size(), 40u + 8u);
    EXPECT_EQ(inner.size(), 11u * 11u - 40u - 8u - 1u);
    EXPECT_EQ(inner.count({kBase1 + 5, kBase1 + 5}), 0u);
    EXPECT_EQ(ring.count({kBase1 + 5, kBase1 + 5}), 0u);

    // A diamond hole: cell (5, 5) lies under the cell rectangle of a hole
    // segment that does not meet it, and inside the hole.
    QlGeoRegion diamond = Region({Square(0.5, 0.5, 9), {{5, 2.5}, {7.5, 5}, {5, 7.5}, {2.5, 5}, {5, 2.5}}});
    const Cells d = Grid(diamond, 1);
    EXPECT_EQ(SetOf(d.inner).count({kBase1 + 5, kBase1 + 5}), 0u);
    EXPECT_EQ(SetOf(d.ring).count({kBase1 + 5, kBase1 + 5}), 0u);
    EXPECT_EQ(SetOf(d.inner).count({kBase1 + 2, kBase1 + 2}), 1u);
}

// Brute force: a window cell is a ring cell when some segment meets its
// closed square, else an inner cell when its centre lies in the region.
void BruteForce(const QlGeoRegion& region, double size, CellSet& ring, CellSet& inner)
{
    const QlRect2D b = region.GetBounds();
    const QlPoint2D* p = region.GetPoints(0);
    const int* counts = region.GetPolyCounts();
    for (int row = static_cast<int>(std::floor(b.bottom / size)); row <= std::floor(b.top / size); ++row)
        for (int col = static_cast<int>(std::floor(b.left / size)); col <= std::floor(b.right / size); ++col) {
            const double x0 = col * size, y0 = row * size, x1 = x0 + size, y1 = y0 + size;
            bool meets = false;
            int offset = 0;
            for (int part = 0; part < region.GetSubCount() && !meets; offset += counts[part], ++part)
                for (int i = offset; i + 1 < offset + counts[part] && !meets; ++i) {
                    // Liang-Barsky on the closed square.
                    double t0 = 0, t1 = 1;
                    const double dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y;
                    const double pq[4][2] = {{-dx, p[i].x - x0}, {dx, x1 - p[i].x}, {-dy, p[i].y - y0}, {dy, y1 - p[i].y}};
                    bool in = true;
                    for (const auto& e : pq) {
                        if (e[0] == 0) {
                            in = in && e[1] >= 0;
                        } else {
                            const double t = e[1] / e[0];
                            if (e[0] < 0)
                                t0 = std::max(t0, t);
                            else
                                t1 = std::min(t1, t);
                        }
                    }
                    meets = in && t0 <= t1;
                }
            const Cell key{col + kBase1, row + kBase1};
            if (meets)
                ring.insert(key);
            else if (QlRelPointRegion::IsWithin(QlPoint2D(x0 + size / 2, y0 + size / 2), p, counts,
                                                region.GetSubCount(), nullptr, 1))
                inner.insert(key);
        }
}

QlGeoRegion RandomRegion(std::mt19937& rng, bool holes)
{
    std::uniform_real_distribution<double> radius(0.6, 1.0);
    std::uniform_int_distribution<int> vertices(3, 25);
    Points points;
    Sizes sizes;
    const auto star = [&](double cx, double cy, double r) {
        const int n = vertices(rng);
        const size_t start = points.size();
        for (int i = 0; i < n; ++i) {
            const double a = 6.283185307179586 * i / n, k = r * radius(rng);
            points.emplace_back(cx + k * std::cos(a), cy + k * std::sin(a));
        }
        points.push_back(points[start]);
        sizes.push_back(n + 1);
    };
    star(20.3, 20.7, 18);
    if (holes) {
        star(17.1, 20.2, 5);
        star(26.4, 21.9, 4);
    }
    QlGeoRegion region;
    EXPECT_EQ(region.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return region;
}

TEST_F(QlGeoGridTest, AgreesWithBruteForceOnEveryWindowCell)
{
    std::mt19937 rng(128);
    for (int k = 0; k < 30; ++k) {
        QlGeoRegion region = RandomRegion(rng, k % 2 == 1);
        const Cells c = Grid(region, 1.3);
        CellSet ring, inner;
        BruteForce(region, 1.3, ring, inner);
        SCOPED_TRACE(k);
        EXPECT_EQ(SetOf(c.ring), ring);
        EXPECT_EQ(SetOf(c.inner), inner);
        EXPECT_EQ(ring.size(), static_cast<size_t>(c.ring.GetSize()));
        EXPECT_EQ(inner.size(), static_cast<size_t>(c.inner.GetSize()));
    }
}

// The keys a grid index already holds were made by classifying the cells of
// each segment's cell rectangle against that segment's own ring as the walk
// went, so a cell a later segment crossed could stay in the inner list. An
// index stores both lists as one set of keys: on single-ring regions that
// set is the same, and the ring cells found then are ring cells now.
void ByRing(const QlGeoRegion& region, double s, CellSet& ring, CellSet& inner)
{
    const QlRect2D b = region.GetBounds();
    const int c0 = static_cast<int>(std::floor(b.left / s)), r0 = static_cast<int>(std::floor(b.bottom / s));
    const int cols = static_cast<int>(std::floor(b.right / s)) - c0 + 1;
    const int rows = static_cast<int>(std::floor(b.top / s)) - r0 + 1;
    std::vector<unsigned char> marks(static_cast<size_t>(cols * rows), 0);
    const auto mark = [&](int row, int col) -> unsigned char& { return marks[(row - r0) * cols + (col - c0)]; };
    const QlPoint2D* p = region.GetPoints(0);
    const int n = region.GetPointCount();
    for (int i = 0; i + 1 < n; ++i) {
        const int rp = static_cast<int>(std::floor(p[i].y / s)), cp = static_cast<int>(std::floor(p[i].x / s));
        const int rq = static_cast<int>(std::floor(p[i + 1].y / s)), cq = static_cast<int>(std::floor(p[i + 1].x / s));
        if (rp == rq && cp == cq) {
            if (mark(rp, cp) != 1) {
                mark(rp, cp) = 1;
                ring.insert({cp + kBase1, rp + kBase1});
            }
            continue;
        }
        for (int row = std::min(rp, rq); row <= std::max(rp, rq); ++row)
            for (int col = std::min(cp, cq); col <= std::max(cp, cq); ++col) {
                if (mark(row, col) == 1)
                    continue;
                const QlPoint2D a(col * s, row * s), bb((col + 1) * s, row * s), c((col + 1) * s, (row + 1) * s),
                    d(col * s, (row + 1) * s);
                QlPoint2D at;
                if (QlOpLines::IntersectLineSegs(p[i], p[i + 1], a, bb, at) ||
                    QlOpLines::IntersectLineSegs(p[i], p[i + 1], bb, c, at) ||
                    QlOpLines::IntersectLineSegs(p[i], p[i + 1], c, d, at) ||
                    QlOpLines::IntersectLineSegs(p[i], p[i + 1], d, a, at)) {
                    mark(row, col) = 1;
                    ring.insert({col + kBase1, row + kBase1});
                } else if (QlRelPointRegion::IsWithin(QlPoint2D((col + 0.5) * s, (row + 0.5) * s), p, n, nullptr, 1)) {
                    mark(row, col) = 1;
                    inner.insert({col + kBase1, row + kBase1});
                } else {
                    mark(row, col) = 2;
                }
            }
    }
    for (int row = r0; row < r0 + rows; ++row)
        for (int col = c0; col < c0 + cols; ++col)
            if (mark(row, col) == 0 &&
                QlRelPointRegion::IsWithin(QlPoint2D((col + 0.5) * s, (row + 0.5) * s), p, n, nullptr, 1))
                inner.insert({col + kBase1, row + kBase1});
}

TEST_F(QlGeoGridTest, SingleRingKeysAsStoredBefore)
{
    std::mt19937 rng(33);
    for (int k = 0; k < 30; ++k) {
        QlGeoRegion region = RandomRegion(rng, false);
        CellSet ring, inner;
        ByRing(region, 1.7, ring, inner);
        const Cells c = Grid(region, 1.7);
        SCOPED_TRACE(k);
        CellSet before = ring, now = SetOf(c.ring);
        before.insert(inner.begin(), inner.end());
        const CellSet innerNow = SetOf(c.inner);
        now.insert(innerNow.begin(), innerNow.end());
        EXPECT_EQ(now, before);
        const CellSet ringNow = SetOf(c.ring);
        EXPECT_TRUE(std::includes(ringNow.begin(), ringNow.end(), ring.begin(), ring.end()));
    }
}

TEST_F(QlGeoGridTest, RefusedWindows)
{
    QlGeoRegion region = Region({Square(0, 0, 10)});
    TakeIdsFrom(kSource);
    EXPECT_EQ(Grid(region, 0).answer, 0);
    EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{29822});
    Cells none;
    QlPoint2D origin(0, 0);
    double s = 1, z = 0;
    EXPECT_EQ(QlGeoOperator::ComputeGrid(nullptr, origin, s, z, z, none.ring, none.inner, 0), 0);
    EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{29822});

    // 65536 x 65537 cells: the product wraps to 65536 in 32 bits.
    QlGeoRegion wraps = Region({{{0, 0}, {65535.5, 0}, {65535.5, 65536.5}, {0, 0}}});
    // Far beyond the keys, and a window that is not finite.
    QlGeoRegion huge = Region({Square(-1e300, -1e300, 1e300)});
    QlGeoRegion farAway = Region({Square(3e9, 0, 1)});
    for (QlGeoRegion* g : {&wraps, &huge, &farAway}) {
        const Cells c = Grid(*g, 1);
        EXPECT_EQ(c.answer, 0);
        EXPECT_EQ(c.ring.GetSize() + c.inner.GetSize(), 0);
        EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{29799});
    }
    EXPECT_EQ(Grid(region, 1, 0, 0, QlPoint2D(NAN, 0)).answer, 0);
    EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{29799});
    QlGeoPoint point;
    point.Make(5e9, 0);
    EXPECT_EQ(Grid(point, 1).answer, 0);
    EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{29799});
}

TEST_F(QlGeoGridTest, MultiPointCellsOncePerCell)
{
    QlGeoMultiPoint m;
    const QlPoint2D pts[] = {{0.5, 0.5}, {0.7, 0.2}, {1.5, 0.5}};
    ASSERT_TRUE(m.Make(pts, 3));
    const Cells c = Grid(m, 1);
    EXPECT_EQ(SetOf(c.ring), (CellSet{{kBase1, kBase1}, {kBase1 + 1, kBase1}}));
    EXPECT_EQ(c.ring.GetSize(), 2);
}

// ---- Coverage of a rectangle ----------------------------------------------------------

TEST_F(QlGeoGridTest, RegionAgainstRectangle)
{
    QlGeoRegion square = Region({Square(0, 0, 10)});
    QlGeoRegion clipped = Region({Square(50, 50, 1)});
    const Points before = PointsOf(clipped);
    QlRect2D around(-1, 11, 11, -1);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&square, around, clipped, 0), 2);
    EXPECT_EQ(PointsOf(clipped), before);

    QlRect2D inside(2, 8, 8, 2);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&square, inside, clipped, 0), 3);
    EXPECT_NEAR(clipped.GetArea(), 36, 1e-9);

    QlRect2D half(5, 20, 20, -5);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&square, half, clipped, 0), 1);
    EXPECT_NEAR(clipped.GetArea(), 50, 1e-9);
    EXPECT_EQ(clipped.GetBounds().left, 5);

    // In the notch of a U, on the outer side of every ring: nothing left.
    QlGeoRegion u = Region({{{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 3}, {3, 3}, {3, 10}, {0, 10}, {0, 0}}});
    QlGeoRegion untouched = Region({Square(50, 50, 1)});
    QlRect2D notch(4, 9, 6, 5);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&u, notch, untouched, 0), 0);
    EXPECT_EQ(PointsOf(untouched), before);

    QlRect2D apart(20, 30, 30, 20);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&square, apart, clipped, 0), 0);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(nullptr, apart, clipped, 0), 0);
    QlGeoLine line = Line({{0, 0}, {5, 5}});
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&line, inside, clipped, 0), 0);
}

TEST_F(QlGeoGridTest, ToleranceOfZeroActsAsTheSmallestOne)
{
    // A notch of area about 0.1 h^2 dips into the rectangle (0, 1)-(1, 0).
    const auto notched = [](double h) {
        return Region({{{-1, -1}, {2, -1}, {2, 2}, {0.6, 2}, {0.5, 1 - h}, {0.4, 2}, {-1, 2}, {-1, -1}}});
    };
    QlRect2D unit(0, 1, 1, 0);
    QlGeoRegion clipped;
    QlGeoRegion shallow = notched(2e-5);  // about 4e-11 of area missing
    QlGeoRegion deep = notched(1e-4);     // about 1e-9
    for (double tolerance : {0.0, -1.0, 1e-10}) {
        EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&shallow, unit, clipped, tolerance), 3) << tolerance;
        EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&deep, unit, clipped, tolerance), 1) << tolerance;
    }
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&shallow, unit, clipped, 1e-12), 3);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&deep, unit, clipped, 1e-8), 3);
}

// The tolerance is a share of the rectangle's area: half of a tiny
// rectangle is partial, one without area is never covered, and rectangles
// of any size far from the origin inside a slanted region stay covered.
TEST_F(QlGeoGridTest, ToleranceIsAShareOfTheRectanglesArea)
{
    QlGeoRegion clipped;
    const QlGeoRegion leftHalf = Region({{{-1, -1}, {5e-7, -1}, {5e-7, 1}, {-1, 1}, {-1, -1}}});
    QlRect2D tiny(0, 1e-6, 1e-6, 0);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(const_cast<QlGeoRegion*>(&leftHalf), tiny, clipped, 0), 1);
    EXPECT_NEAR(clipped.GetArea(), 5e-13, 1e-20);

    const double c = 3e7;
    QlGeoRegion diamond = Region({{{c, c - 7e3}, {c + 7e3, c}, {c, c + 7e3}, {c - 7e3, c}, {c, c - 7e3}}});
    for (double side : {10.0, 1000.0, 3000.0}) {
        QlRect2D rect(c - side / 3, c + side / 2, c + side / 2, c - side / 3);
        EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&diamond, rect, clipped, 0), 3) << side;
    }
    QlRect2D level(c - 10, c, c + 10, c);
    EXPECT_EQ(QlGeoOperator::IsIntersectRegionWithRect(&diamond, level, clipped, 0), 1);
}

}  // namespace

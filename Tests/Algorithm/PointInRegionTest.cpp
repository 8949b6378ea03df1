#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointRegion.h"

using namespace Qel;

namespace {
const QlPoint2D kSquareOpen[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const QlPoint2D kSquareClosed[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
}  // namespace

TEST(PointInRegion, SquareOpenOrClosed)
{
    struct Case {
        QlPoint2D p;
        int want;  // -1: the boundary value
    } cases[] = {{{5, 5}, 1},   {{15, 5}, 0},  {{10, 5}, -1}, {{5, 0}, -1}, {{0, 0}, -1},
                 {{0, 5}, -1},  {{5, 10}, -1}, {{-1, 5}, 0},  {{5, 11}, 0}, {{10, 10}, -1}};
    for (unsigned char onB : {0, 1})
        for (const Case& c : cases) {
            const int want = c.want < 0 ? onB : c.want;
            EXPECT_EQ(QlRelPointRegion::IsWithin(c.p, kSquareOpen, 4, nullptr, onB), want) << c.p.x << "," << c.p.y;
            EXPECT_EQ(QlRelPointRegion::IsWithin(c.p, kSquareClosed, 5, nullptr, onB), want)
                << c.p.x << "," << c.p.y;
        }
}

TEST(PointInRegion, HoleByEvenOdd)
{
    const QlPoint2D ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 2}, {8, 2}, {8, 8}, {2, 8}};
    const int counts[] = {4, 4};
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), ring, counts, 2, nullptr, 1), 0);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(1, 1), ring, counts, 2, nullptr, 0), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(8, 5), ring, counts, 2, nullptr, 1), 1);  // hole boundary
}

TEST(PointInRegion, VertexAtTheRayLevel)
{
    const QlPoint2D diamond[] = {{0, -5}, {5, 0}, {0, 5}, {-5, 0}};
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(-1, 0), diamond, 4, nullptr, 0), 1);
    const QlPoint2D triangle[] = {{0, -5}, {5, 0}, {10, -5}};
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(-1, 0), triangle, 3, nullptr, 0), 0);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, -1), triangle, 3, nullptr, 0), 1);
}

TEST(PointInRegion, BoundsRejectFirst)
{
    const QlRect2D far(20, 30, 30, 20);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10, 5), kSquareClosed, 5, &far, 1), 0);
    const QlRect2D own = QlOpPoints::Bounds(kSquareClosed, 5);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10, 5), kSquareClosed, 5, &own, 1), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), nullptr, 5, nullptr, 1), 0);
}

TEST(PointInRegion, ToleranceForm)
{
    QlPoint2D ring[5];
    std::copy(kSquareClosed, kSquareClosed + 5, ring);
    int count = 5;
    const QlRect2D bounds = QlOpPoints::Bounds(ring, 5);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10.005, 5), ring, &count, 1, bounds, 0.01), 2);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10.02, 5), ring, &count, 1, bounds, 0.01), 0);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), ring, &count, 1, bounds, 0.01), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(9.9999, 5), ring, &count, 1, bounds, 0), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10 + 0.5e-10, 5), ring, &count, 1, bounds, 0), 2);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(0, 0), ring, &count, 1, bounds, 0), 2);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), nullptr, &count, 1, bounds, 0.01), 0);
    // Open ring: the closing edge is missing.
    QlPoint2D open[] = {{10, 10}, {0, 10}, {0, 0}, {10, 0}};
    int four = 4;
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), open, &four, 1, bounds, 0.01), 0);
}

// Both algorithms agree away from the boundary on random star polygons with holes.
TEST(PointInRegion, RandomisedAgreement)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 40; ++round) {
        std::vector<QlPoint2D> pts;
        std::vector<int> counts;
        auto star = [&](double cx, double cy, double r0, double r1, int n) {
            for (int i = 0; i < n; ++i) {
                const double a = 6.283185307179586 * i / n;
                const double r = r0 + (r1 - r0) * unit(rng);
                pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
            }
            pts.push_back(pts[pts.size() - n]);
            counts.push_back(n + 1);
        };
        star(0, 0, 60, 100, 5 + round * 3);
        star(-20, 0, 5, 15, 3 + round % 7);
        star(25, 10, 5, 15, 4 + round % 5);
        const QlRect2D bounds = QlOpPoints::Bounds(pts.data(), int(pts.size()));
        for (int k = 0; k < 500; ++k) {
            const QlPoint2D p(-110 + 220 * unit(rng), -110 + 220 * unit(rng));
            const int tol = QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), int(counts.size()), bounds, 1e-6);
            if (tol == 2)
                continue;
            const int crossing = QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), int(counts.size()),
                                                            &bounds, 7);
            ASSERT_EQ(crossing, tol) << "round " << round << " point " << p.x << "," << p.y;
        }
        // Vertices: the boundary value from the one, 2 from the other.
        for (int v = 0; v < 5; ++v) {
            const QlPoint2D& p = pts[v];
            EXPECT_EQ(QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), int(counts.size()), &bounds, 7), 7);
            EXPECT_EQ(QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), int(counts.size()), bounds, 1e-6), 2);
        }
    }
}

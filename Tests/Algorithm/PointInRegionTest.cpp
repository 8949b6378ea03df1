/*
 * Tests two ways of deciding whether a point is in a region of one or more rings, and a shortcut
 * that answers for a whole box at once. The crossing form takes a pointer to optional bounds and
 * returns a value chosen by the caller for the boundary; the tolerance form takes bounds by
 * reference and a distance, and returns 2 near the boundary. Fixed cases come first, then random
 * polygons on which both forms must agree, then a comparison with an exact integer reference.
 * Points within a form's own boundary band are left out of the comparisons, since there the
 * answers may rightly differ. The random engines have fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointRegion.h"

using namespace Qel;

namespace {
// The same square with and without the repeated first point: the crossing form must close an open
// ring itself and must not stumble over the zero-length edge of a closed one.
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
            // On the boundary the caller's value comes back unchanged; inside and outside must not
            // depend on it.
            const int want = c.want < 0 ? onB : c.want;
            EXPECT_EQ(QlRelPointRegion::IsWithin(c.p, kSquareOpen, 4, nullptr, onB), want) << c.p.x << "," << c.p.y;
            EXPECT_EQ(QlRelPointRegion::IsWithin(c.p, kSquareClosed, 5, nullptr, onB), want)
                << c.p.x << "," << c.p.y;
        }
}

TEST(PointInRegion, HoleByEvenOdd)
{
    // Both rings run counterclockwise, so the hole comes from counting alone: a ray from (5,5)
    // crosses the outer and the inner square once each, and two is even. Each ring is open and has
    // to be closed on its own, not joined to the next.
    const QlPoint2D ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 2}, {8, 2}, {8, 8}, {2, 8}};
    const int counts[] = {4, 4};
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), ring, counts, 2, nullptr, 1), 0);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(1, 1), ring, counts, 2, nullptr, 0), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(8, 5), ring, counts, 2, nullptr, 1), 1);  // hole boundary
}

TEST(PointInRegion, VertexAtTheRayLevel)
{
    // The diamond has vertices at the level of the test point on either side. Such a vertex must
    // count once where the outline passes through the level, or the point would come out as
    // outside.
    const QlPoint2D diamond[] = {{0, -5}, {5, 0}, {0, 5}, {-5, 0}};
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(-1, 0), diamond, 4, nullptr, 0), 1);
    const QlPoint2D triangle[] = {{0, -5}, {5, 0}, {10, -5}};
    // Here the ray to the right only touches the tip (5,0). Its two edges must count both or not
    // at all; counting one would put the point inside.
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(-1, 0), triangle, 3, nullptr, 0), 0);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, -1), triangle, 3, nullptr, 0), 1);
}

TEST(PointInRegion, BoundsRejectFirst)
{
    const QlRect2D far(20, 30, 30, 20);
    // The point is on the square's edge and would give 1, but the bounds passed in do not contain
    // it. They are taken as given and decide before any edge is looked at, so a caller must not
    // pass stale ones.
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10, 5), kSquareClosed, 5, &far, 1), 0);
    const QlRect2D own = QlOpPoints::Bounds(kSquareClosed, 5);
    // A point on the rim of the bounds must not be rejected, since it can be on the ring.
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10, 5), kSquareClosed, 5, &own, 1), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), nullptr, 5, nullptr, 1), 0);
}

TEST(PointInRegion, ToleranceForm)
{
    QlPoint2D ring[5];
    std::copy(kSquareClosed, kSquareClosed + 5, ring);
    int count = 5;
    const QlRect2D bounds = QlOpPoints::Bounds(ring, 5);
    // The point is 0.005 outside the bounds but within the tolerance 0.01, so the bounds check has
    // to allow for the tolerance.
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10.005, 5), ring, &count, 1, bounds, 0.01), 2);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10.02, 5), ring, &count, 1, bounds, 0.01), 0);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), ring, &count, 1, bounds, 0.01), 1);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(9.9999, 5), ring, &count, 1, bounds, 0), 1);
    // Even at tolerance 0 a small band remains: 0.5e-10 off the edge is still the boundary, while
    // 1e-4 inside, just above, is not.
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(10 + 0.5e-10, 5), ring, &count, 1, bounds, 0), 2);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(0, 0), ring, &count, 1, bounds, 0), 2);
    EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(5, 5), nullptr, &count, 1, bounds, 0.01), 0);
    // Open ring: the closing edge is missing.
    QlPoint2D open[] = {{10, 10}, {0, 10}, {0, 0}, {10, 0}};
    int four = 4;
    // The missing side is x = 10. A ray to the right from (5,5) meets no edge, so the answer is 0:
    // unlike the crossing form, this one does not close the ring, and callers must repeat the
    // first point.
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
        // Appends one closed ring around a centre. The directions increase steadily and only the
        // radius is random, so the ring does not cross itself.
        auto star = [&](double cx, double cy, double r0, double r1, int n) {
            for (int i = 0; i < n; ++i) {
                const double a = 6.283185307179586 * i / n;
                const double r = r0 + (r1 - r0) * unit(rng);
                pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
            }
            // Just after the loop, size - n is the index of this ring's first vertex. Copying it
            // closes the ring exactly, where recomputing it from a full turn could differ by
            // rounding.
            pts.push_back(pts[pts.size() - n]);
            counts.push_back(n + 1);
        };
        // The outer ring reaches at least 60 * cos(36 degrees), about 48.5, from the origin in
        // every direction even with five vertices. The holes stay within 42 of it and do not
        // overlap each other, so they are true holes.
        star(0, 0, 60, 100, 5 + round * 3);
        star(-20, 0, 5, 15, 3 + round % 7);
        star(25, 10, 5, 15, 4 + round % 5);
        const QlRect2D bounds = QlOpPoints::Bounds(pts.data(), int(pts.size()));
        for (int k = 0; k < 500; ++k) {
            const QlPoint2D p(-110 + 220 * unit(rng), -110 + 220 * unit(rng));
            const int tol = QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), int(counts.size()), bounds, 1e-6);
            // Within 1e-6 of a ring the tolerance form reports the boundary while the crossing
            // form may pick a side, so there is nothing to compare.
            if (tol == 2)
                continue;
            // The value 7 is neither 0 nor 1, so a boundary answer for a point away from the rings
            // shows up as a mismatch.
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

// ---- Against an exact reference ----------------------------------------------

namespace {

// Coordinates are whole multiples of 2^-34, so that every ring and point is
// exact in doubles and the reference decides with integers.
const double kUnit = std::ldexp(1.0, -34);

// A point in whole multiples of kUnit. Coordinates here reach about 110, or 1.9e12 units, well
// below 2^53, so the conversion to double loses nothing.
struct IPoint {
    long long x, y;
};

QlPoint2D ToPoint(const IPoint& p)
{
    return QlPoint2D(double(p.x) * kUnit, double(p.y) * kUnit);
}

// 1 inside, 0 outside, -1 on a ring (even-odd over the closed rings).
int ExactWithin(const IPoint& p, const std::vector<IPoint>& pts, const std::vector<int>& counts)
{
    int crossings = 0;
    size_t start = 0;
    for (int n : counts) {
        for (int k = 0; k + 1 < n; ++k) {
            const IPoint& q = pts[start + k];
            const IPoint& r = pts[start + k + 1];
            // Positive when p is to the left of the edge from q to r. The differences reach about
            // 4e12 and their products about 1e25, too large for 64 bits.
            const __int128 orient =
                __int128(r.x - q.x) * (p.y - q.y) - __int128(p.x - q.x) * (r.y - q.y);
            // Zero means p is on the edge's line; the two range checks restrict that to the edge
            // itself. An edge of zero length matches only its own point.
            if (orient == 0 && std::min(q.x, r.x) <= p.x && p.x <= std::max(q.x, r.x) &&
                std::min(q.y, r.y) <= p.y && p.y <= std::max(q.y, r.y))
                return -1;
            // An end exactly at p's level counts as above, so a vertex there is not counted twice
            // and level edges never count. The second condition keeps edges to the right of p. For
            // p (0,100) and the triangle (5,90), (10,100), (5,110), the first and third edges
            // count and the second does not: two crossings, outside.
            if ((q.y < p.y) != (r.y < p.y) && (orient > 0) == (r.y > q.y))
                ++crossings;
        }
        start += n;
    }
    return crossings & 1;
}

// Distance from p to the nearest edge, in ordinary doubles. It only decides which comparisons
// apply to a point, so its rounding error is covered by margins where it is used.
double BoundaryDistance(const QlPoint2D& p, const std::vector<QlPoint2D>& pts, const std::vector<int>& counts)
{
    double best = 1e300;
    size_t start = 0;
    for (int n : counts) {
        for (int k = 0; k + 1 < n; ++k) {
            const QlPoint2D& a = pts[start + k];
            const QlPoint2D& b = pts[start + k + 1];
            const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
            double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
            // Clamping to the ends measures to the edge rather than to its infinite line.
            t = std::max(0.0, std::min(1.0, t));
            best = std::min(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
        }
        start += n;
    }
    return best;
}

}  // namespace

// Rings (an outer one with holes, some crossing each other) whose vertices
// share a few y levels, and points near the vertices and at their levels far
// from them, offset by 1e-12 to 1e-6 of the extent: no point farther from the
// rings than the tolerance of a form changes side, and points on a ring give
// the boundary answer. The triangle case is a point at a vertex's level that
// counted both edges there.
TEST(PointInRegion, ExactReferenceNearVertices)
{
    {
        const QlPoint2D triangle[] = {{5, 90}, {10, 100}, {5, 110}, {5, 90}};
        // A ray to the right from (0,100) meets the left side x = 5 and then the tip (10,100). The
        // tip must count once, for an even total, also when the point is a few 1e-9 above or below
        // it.
        for (double dy : {0.0, 5e-9, 2e-8, -5e-9})
            EXPECT_EQ(QlRelPointRegion::IsWithin(QlPoint2D(0, 100 + dy), triangle, 4, nullptr, 1), 0) << dy;
        // An edge rising by less than 1e-10 is crossed by the rays at its level too.
        QlPoint2D ring[] = {{0, 0}, {10, 0}, {10, 5}, {-10, 5 + 5e-11}, {-10, 10},
                            {20, 10}, {20, -5}, {0, -5}, {0, 0}};
        int count = 9;
        // Stretched to the left of the ring, whose own left is -10, so that the bounds do not
        // reject the point at x = -100 before the edges are counted.
        const QlRect2D bounds(-110, 10, 20, -5);
        // Halfway up the nearly level edge from (10,5) to (-10,5 + 5e-11). The ray crosses that
        // edge and the side x = 20, two in all; skipping the first as horizontal would leave one
        // and report the point as inside.
        const QlPoint2D far(-100, 5 + 2.5e-11);
        EXPECT_EQ(QlRelPointRegion::IsWithin(far, ring, &count, 1, bounds, 1e-9), 0);
        EXPECT_EQ(QlRelPointRegion::IsWithin(far, ring, count, nullptr, 1), 0);
    }
    std::mt19937_64 rng(16);
    std::uniform_real_distribution<double> unit(0, 1);
    const double extent = 200;
    // This is 4e-6, and the tolerance below is 2e-7; the probe offsets run from 2e-10 to 2e-4 and
    // so fall on both sides of each.
    const double kBoundaryBand = 2e-8 * extent;  // what the crossing form may call the boundary
    const double tolerance = 1e-9 * extent;
    auto toInt = [](double v) { return (long long)std::llround(v / kUnit); };
    // Counts the probes that really test the crossing form, so that the loops cannot pass by
    // leaving nearly everything out.
    int far = 0;
    for (int round = 0; round < 30; ++round) {
        std::vector<IPoint> ipts;
        std::vector<int> counts;
        std::vector<double> levels;
        for (int i = 0; i < 6; ++i)
            levels.push_back(-90 + 180 * unit(rng));
        // Appends one closed ring in integer units. Directions still increase, as the random part
        // is at most 0.8 of a step, but moving y to a shared level can make edges cross, which is
        // why the reference counts by even-odd.
        auto ring = [&](double cx, double cy, double r0, double r1, int n) {
            const size_t first = ipts.size();
            for (int i = 0; i < n; ++i) {
                const double a = 6.283185307179586 * (i + 0.8 * unit(rng)) / n;
                const double r = r0 + (r1 - r0) * unit(rng);
                double y = cy + r * std::sin(a);
                if (unit(rng) < 0.5)   // snap to a shared level
                    y = levels[size_t(unit(rng) * levels.size())];
                ipts.push_back({toInt(cx + r * std::cos(a)), toInt(y)});
            }
            ipts.push_back(ipts[first]);
            counts.push_back(n + 1);
        };
        ring(0, 0, 50, 100, 8 + round);
        ring(-20, 10, 5, 25, 3 + round % 6);
        ring(30, -10, 5, 25, 4 + round % 5);
        std::vector<QlPoint2D> pts;
        for (const IPoint& p : ipts)
            pts.push_back(ToPoint(p));
        const QlRect2D bounds = QlOpPoints::Bounds(pts.data(), int(pts.size()));
        const int parts = int(counts.size());

        std::vector<IPoint> probes;
        for (const IPoint& v : ipts) {
            for (int k = 0; k < 6; ++k) {
                // The exponent is uniform, so every power of ten gets about the same share of
                // probes. At least one unit is kept, so an offset is never zero.
                auto offset = [&]() {
                    const double magnitude = extent * std::pow(10.0, -12 + 6 * unit(rng));
                    return (unit(rng) < 0.5 ? -1 : 1) * std::max<long long>(1, toInt(magnitude));
                };
                probes.push_back({v.x + offset(), v.y + offset()});                     // near the vertex
                // Far from the vertex but nearly at its height, so the ray passes it closely; the
                // next probe is exactly at its height.
                probes.push_back({toInt(-110 + 220 * unit(rng)), v.y + offset()});      // at its level
                probes.push_back({toInt(-110 + 220 * unit(rng)), v.y});
            }
            probes.push_back(v);                                                         // on the ring
        }
        for (const IPoint& ip : probes) {
            const QlPoint2D p = ToPoint(ip);
            const int exact = ExactWithin(ip, ipts, counts);
            const double distance = exact < 0 ? 0 : BoundaryDistance(p, pts, counts);
            const int crossing = QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), parts, &bounds, 7);
            const int tol = QlRelPointRegion::IsWithin(p, pts.data(), counts.data(), parts, bounds, tolerance);
            // Points exactly on a ring must give the boundary answer in both forms, whatever their
            // bands.
            if (exact < 0) {
                EXPECT_EQ(crossing, 7) << round << ": " << p.x << "," << p.y;
                EXPECT_EQ(tol, 2) << round << ": " << p.x << "," << p.y;
                continue;
            }
            if (distance > kBoundaryBand) {
                ++far;
                EXPECT_EQ(crossing, exact) << round << ": " << p.x << "," << p.y << " at " << distance;
            }
            // The small margins on both sides leave out points whose computed distance is too
            // close to the tolerance to tell which answer is due.
            if (distance > tolerance * 1.000001) {
                EXPECT_EQ(tol, exact) << round << ": " << p.x << "," << p.y << " at " << distance;
            } else if (distance < tolerance * 0.999999) {
                EXPECT_EQ(tol, 2) << round << ": " << p.x << "," << p.y << " at " << distance;
            }
        }
    }
    EXPECT_GT(far, 10000);
}

// A box answered at once: where the ring stays clear of it, every point of
// it answers as the crossing test does (with either boundary answer); a ring
// that comes near it, open across it or not finite gives no answer.
TEST(PointInRegion, BoxWithinAnswersForEveryPointOrNone)
{
    const double nan = std::nan("");
    const std::vector<QlPoint2D> star = {{10, 0}, {3, 3}, {0, 10}, {-3, 3}, {-10, 0}, {-3, -3}, {0, -10}, {3, -3}, {10, 0}};
    // A square with a notch from the top, x from 4 to 6 and down to y = 4. The notch is outside,
    // though within the ring's extent.
    const std::vector<QlPoint2D> pocket = {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 4}, {4, 4}, {4, 10}, {0, 10}, {0, 0}};
    const struct {
        const char* name;
        std::vector<QlPoint2D> ring;
        QlRect2D box;
        // 1 or 0 holds for the whole box; -1 means no common answer, and the caller has to test
        // point by point. It may also be given when the box merely comes too close, as with the
        // gap of 1e-7 below, so it does not prove that the ring crosses the box.
        int want;
    } cases[] = {
        {"inside the star", star, QlRect2D(-1, 1, 1, -1), 1},
        {"outside beside an arm", star, QlRect2D(5, 6, 6, 5), 0},
        {"to the right of it", star, QlRect2D(11, 1, 12, -1), 0},
        {"across an edge", star, QlRect2D(2, 4, 4, 2), -1},
        {"a vertex inside", star, QlRect2D(9, 1, 11, -1), -1},
        {"a corner on a vertex", pocket, QlRect2D(4, 5, 5, 4), -1},
        {"in the pocket", pocket, QlRect2D(4.5, 9, 5.5, 5), 0},
        {"within 1e-7 of the ring", pocket, QlRect2D(4.5, 3.9999999, 5.5, 1), -1},
        {"beside the pocket", pocket, QlRect2D(1, 9, 3, 1), 1},
        {"open, its closing edge across", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, QlRect2D(-1, 6, 1, 5), -1},
        {"open, closed by its last edge", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, QlRect2D(4, 6, 6, 4), 1},
        {"a NaN far away", {{0, 0}, {10, 0}, {10, 10}, {nan, 10}, {0, 10}, {0, 0}}, QlRect2D(4, 6, 6, 4), -1},
        {"an infinite vertex", {{0, 0}, {10, 0}, {INFINITY, 10}, {0, 10}, {0, 0}}, QlRect2D(4, 6, 6, 4), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.ring.size());
        const int got = QlRelPointRegion::IsBoxWithin(c.box, c.ring.data(), n);
        EXPECT_EQ(got, c.want);
        // Without an answer there is no claim to check against single points.
        if (got < 0)
            continue;
        // A grid of 5 by 5 that includes the corners and sides of the box: from left -1 with width
        // 2, x runs through -1, -0.5, 0, 0.5 and 1.
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j) {
                const QlPoint2D p(c.box.left + c.box.Width() * i / 4, c.box.bottom + c.box.Height() * j / 4);
                // Asking with both boundary values shows that no grid point is taken for a
                // boundary point, as one of the two answers would then differ.
                EXPECT_EQ(QlRelPointRegion::IsWithin(p, c.ring.data(), n, nullptr, 0), got) << p.x << " " << p.y;
                EXPECT_EQ(QlRelPointRegion::IsWithin(p, c.ring.data(), n, nullptr, 1), got) << p.x << " " << p.y;
            }
    }
    // No ring, or a box with a NaN side, gives no answer rather than outside.
    EXPECT_EQ(QlRelPointRegion::IsBoxWithin(QlRect2D(0, 1, 1, 0), nullptr, 4), -1);
    EXPECT_EQ(QlRelPointRegion::IsBoxWithin(QlRect2D(0, 1, 1, nan), star.data(), 9), -1);
}

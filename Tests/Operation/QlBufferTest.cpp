// The buffer parameters, the capsule of a segment, the classic buffer of
// point sequences and geometries and the two-distance buffer.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "TopoTestKit.h"

using namespace Qel;

namespace {

// Reaches the parameters and the capsule.
class BufferTestAccess : public QlBuffer {
public:
    using QlBuffer::m_dBufferRadius;
    using QlBuffer::m_dBufferRadius2;
    using QlBuffer::m_dBufferRadius2Ex;
    using QlBuffer::m_dBufferRadiusEx;
    using QlBuffer::m_dBufferRadiusExAbs;
    using QlBuffer::m_nSemicircleSegments;
    using QlBuffer::m_nSemicircleSegmentsEx;
    using QlBuffer::Buffer;
    using QlBuffer::Outline;
};

std::vector<QlPoint2D> BufferTestRing(const QlGeoRegion& region, int part = 0)
{
    const QlPoint2D* p = region.GetPoints(part);
    return std::vector<QlPoint2D>(p, p + region.GetSubPntCount(part));
}

// The distance of p from segment a-b.
double BufferTestDistance(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The union of the pieces one after another, as a reference.
QlGeoRegion BufferTestUnion(const std::vector<QlGeoRegion>& pieces)
{
    QlGeoRegion total;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == 0) {
            total = pieces[0];
            continue;
        }
        QlGeometry* united = nullptr;
        EXPECT_TRUE(QlGeoOperator::Union(&total, &pieces[i], united));
        std::unique_ptr<QlGeometry> held(united);
        if (const auto* region = dynamic_cast<const QlGeoRegion*>(held.get()))
            total = *region;
    }
    return total;
}

// The capsules of the segments of a line.
std::vector<QlGeoRegion> BufferTestCapsules(const std::vector<QlPoint2D>& line)
{
    std::vector<QlGeoRegion> pieces;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        QlGeoRegion* piece = new QlGeoRegion;
        EXPECT_TRUE(BufferTestAccess::Outline(line[i], line[i + 1], piece));
        pieces.push_back(*piece);
        delete piece;
    }
    return pieces;
}

// Whether two regions cover the same ground: areas within 1e-9 of each
// other and no ground of either outside the other.
void BufferTestSameRegion(const QlGeoRegion& a, const QlGeoRegion& b)
{
    EXPECT_NEAR(a.GetArea(), b.GetArea(), 1e-9 * b.GetArea());
    EXPECT_EQ(a.GetSubCount(), b.GetSubCount());
    for (const QlGeoRegion* g : {&a, &b}) {
        QlGeometry* rest = nullptr;
        const bool left = QlGeoOperator::Difference(g, g == &a ? &b : &a, rest) != 0;
        std::unique_ptr<QlGeometry> held(rest);
        if (left && held) {
            EXPECT_LT(held->GetArea(), 1e-9 * b.GetArea());
        }
    }
}

}  // namespace

TEST(QlBuffer, SetParamBoundsRadiusAndSegments)
{
    struct Case {
        double radius;
        int segments;
        double radiusSet;
        int segmentsSet;
    };
    const Case cases[] = {{0, 12, 20, 12},     {-3, 12, 20, 12}, {1e-300, 12, 20, 12}, {5, 3, 5, 25},
                          {5, 4, 5, 4},        {5, 200, 5, 200}, {5, 201, 5, 200},     {2.5, -7, 2.5, 25},
                          {std::nan(""), 6, 20, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << ", " << c.segments);
        QlBuffer::SetParam(c.radius, c.segments);
        EXPECT_EQ(BufferTestAccess::m_dBufferRadius, c.radiusSet);
        EXPECT_EQ(BufferTestAccess::m_dBufferRadius2, c.radiusSet * c.radiusSet);
        EXPECT_EQ(BufferTestAccess::m_nSemicircleSegments, c.segmentsSet);
        EXPECT_EQ(BufferTestAccess::m_dBufferRadiusEx, c.radiusSet);
        EXPECT_EQ(BufferTestAccess::m_dBufferRadiusExAbs, c.radiusSet);
        EXPECT_EQ(BufferTestAccess::m_dBufferRadius2Ex, c.radiusSet * c.radiusSet);
        EXPECT_EQ(BufferTestAccess::m_nSemicircleSegmentsEx, c.segmentsSet);
    }
}

TEST(QlBuffer, CapsuleOfAHorizontalSegment)
{
    QlBuffer::SetParam(1, 12);
    QlGeoRegion* region = nullptr;
    ASSERT_TRUE(BufferTestAccess::Outline(QlPoint2D(10, 0), QlPoint2D(0, 0), region));
    std::unique_ptr<QlGeoRegion> held(region);
    const std::vector<QlPoint2D> ring = BufferTestRing(*region);
    ASSERT_EQ(ring.size(), 27u);
    const std::pair<int, QlPoint2D> expected[] = {
        {0, {0, 1}}, {12, {0, -1}}, {13, {10, -1}}, {25, {10, 1}}, {26, {0, 1}}};
    for (const auto& [at, point] : expected) {
        EXPECT_NEAR(ring[at].x, point.x, 1e-12) << at;
        EXPECT_NEAR(ring[at].y, point.y, 1e-12) << at;
    }
    // The start cap runs round behind (0, 0), the end cap round (10, 0).
    for (int i = 1; i < 12; ++i) {
        EXPECT_LT(ring[i].x, 0);
        EXPECT_NEAR(std::hypot(ring[i].x, ring[i].y), 1, 1e-12);
    }
    for (int i = 14; i < 25; ++i) {
        EXPECT_GT(ring[i].x, 10);
        EXPECT_NEAR(std::hypot(ring[i].x - 10, ring[i].y), 1, 1e-12);
    }
}

// Slanted segments in every direction: either end order gives the same
// ring, and every point of it lies at the radius from the segment.
TEST(QlBuffer, CapsuleIsTheSameForEitherEndOrder)
{
    QlBuffer::SetParam(2.5, 8);
    const QlPoint2D a(1, 2);
    const QlPoint2D ends[] = {{4, 6}, {-3, 7}, {1, 9}, {-5, -1}, {6, -4}, {8, 2}};
    for (const QlPoint2D& b : ends) {
        SCOPED_TRACE(testing::Message() << b.x << ", " << b.y);
        QlGeoRegion* forward = nullptr;
        QlGeoRegion* backward = nullptr;
        ASSERT_TRUE(BufferTestAccess::Outline(a, b, forward));
        ASSERT_TRUE(BufferTestAccess::Outline(b, a, backward));
        std::unique_ptr<QlGeoRegion> f(forward), g(backward);
        const auto r1 = BufferTestRing(*forward), r2 = BufferTestRing(*backward);
        ASSERT_EQ(r1.size(), 19u);
        ASSERT_EQ(r1.size(), r2.size());
        for (size_t i = 0; i < r1.size(); ++i) {
            EXPECT_EQ(r1[i].x, r2[i].x);
            EXPECT_EQ(r1[i].y, r2[i].y);
            EXPECT_NEAR(BufferTestDistance(r1[i], a, b), 2.5, 1e-9) << i;
        }
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // A rectangle and a 16-gon inscribed in the circle.
        const double polygon = 0.5 * 16 * 2.5 * 2.5 * std::sin(2 * M_PI / 16);
        EXPECT_NEAR(forward->GetArea(), 2 * 2.5 * length + polygon, 1e-9);
    }
}

// Two equal points make a circle without the template (nothing builds it).
TEST(QlBuffer, CapsuleOfEqualPointsIsACircle)
{
    QlBuffer::SetParam(3, 6);
    QlGeoRegion* region = nullptr;
    ASSERT_TRUE(BufferTestAccess::Outline(QlPoint2D(5, 5), QlPoint2D(5, 5 + 1e-12), region));
    std::unique_ptr<QlGeoRegion> held(region);
    const auto ring = BufferTestRing(*region);
    ASSERT_EQ(ring.size(), 13u);
    for (const QlPoint2D& p : ring)
        EXPECT_NEAR(std::hypot(p.x - 5, p.y - 5), 3, 1e-12);
    EXPECT_NEAR(region->GetArea(), 0.5 * 12 * 9 * std::sin(2 * M_PI / 12), 1e-9);
}

TEST(QlBuffer, ClassicBufferOfPointSequences)
{
    QlBuffer::SetParam(1, 12);
    auto area = [](std::vector<QlPoint2D> points) {
        QlGeoRegion region;
        EXPECT_TRUE(QlBuffer::CreateBuffer(points.data(), int(points.size()), region));
        return region.GetArea();
    };
    const double capsule = area({{0, 0}, {10, 0}});
    EXPECT_NEAR(capsule, 20 + 0.5 * 24 * std::sin(2 * M_PI / 24), 1e-9);
    // The first two equal: the capsule of the last two.
    EXPECT_NEAR(area({{0, 0}, {0, 0}, {10, 0}}), capsule, 1e-9);
    EXPECT_NEAR(area({{0, 0}, {10, 0}, {10, 0}}), capsule, 1e-9);
    // A point alone is a circle.
    EXPECT_NEAR(area({{3, 3}}), 0.5 * 24 * std::sin(2 * M_PI / 24), 1e-9);
    // Four points: the union of the buffers of points 0-2 and 2-3.
    std::vector<QlPoint2D> four = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    QlGeoRegion whole, first, second;
    ASSERT_TRUE(QlBuffer::CreateBuffer(four.data(), 4, whole));
    ASSERT_TRUE(QlBuffer::CreateBuffer(four.data(), 3, first));
    ASSERT_TRUE(QlBuffer::CreateBuffer(four.data() + 2, 2, second));
    QlGeometry* united = nullptr;
    ASSERT_TRUE(QlGeoOperator::Union(&first, &second, united));
    std::unique_ptr<QlGeometry> held(united);
    EXPECT_NEAR(whole.GetArea(), united->GetArea(), 1e-9);
    // A straight line of many points: the same area as one capsule.
    std::vector<QlPoint2D> straight;
    for (int i = 0; i <= 2000; ++i)
        straight.push_back(QlPoint2D(i * 0.005, 0));
    EXPECT_NEAR(area(straight), capsule, 1e-6);
}

TEST(QlBuffer, ClassicBufferOfGeometries)
{
    QlBuffer::SetParam(1, 12);
    // A region's buffer covers the region; its hole shrinks by the radius.
    const QlPoint2D outer[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const QlPoint2D hole[] = {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}};
    QlGeoRegion square;
    ASSERT_TRUE(square.Make(outer, 5));
    ASSERT_TRUE(square.AddSub(hole, 5));
    QlGeoRegion buffered;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&square, buffered));
    for (const QlPoint2D& p : {QlPoint2D(2.9, 5), QlPoint2D(1, 1), QlPoint2D(-0.9, 5), QlPoint2D(10.5, 10.5)})
        EXPECT_TRUE(buffered.PtInRegion(p, 0)) << p.x << ", " << p.y;
    for (const QlPoint2D& p : {QlPoint2D(-1.5, 5), QlPoint2D(5, 5), QlPoint2D(3.1, 3.1)})
        EXPECT_FALSE(buffered.PtInRegion(p, 0)) << p.x << ", " << p.y;
    const double roundCorners = 0.5 * 24 * std::sin(2 * M_PI / 24);
    EXPECT_NEAR(buffered.GetArea(), 100 + 40 + roundCorners - 4 * 4, 1e-6);

    // A line of two parts: the union of the two parts' buffers.
    const QlPoint2D points[] = {{0, 0}, {10, 0}, {0, 5}, {10, 5}};
    const int counts[] = {2, 2};
    QlGeoLine line;
    ASSERT_TRUE(line.Make(points, counts, 2));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&line, buffered));
    EXPECT_NEAR(buffered.GetArea(), 2 * (20 + roundCorners), 1e-6);
    EXPECT_EQ(buffered.GetSubCount(), 2);

    // A point needs the circle template, which nothing builds; other types,
    // null and non-finite coordinates are refused.
    QlGeoPoint point;
    point.Make(1, 1);
    EXPECT_FALSE(QlBuffer::CreateBuffer(&point, buffered));
    QlGeoMultiPoint multi;
    const QlPoint2D two[] = {{0, 0}, {1, 1}};
    multi.Make(two, 2);
    EXPECT_FALSE(QlBuffer::CreateBuffer(&multi, buffered));
    EXPECT_FALSE(QlBuffer::CreateBuffer(static_cast<QlGeometry*>(nullptr), buffered));
    QlPoint2D bad[] = {{0, 0}, {std::nan(""), 1}, {5, 5}};
    EXPECT_FALSE(QlBuffer::CreateBuffer(bad, 3, buffered));
    bad[1] = QlPoint2D(std::numeric_limits<double>::infinity(), 0);
    EXPECT_FALSE(QlBuffer::CreateBuffer(bad, 3, buffered));
    EXPECT_FALSE(QlBuffer::CreateBuffer(static_cast<QlPoint2D*>(nullptr), 3, buffered));
    EXPECT_FALSE(QlBuffer::CreateBuffer(bad, 0, buffered));
}

// The buffer is the union of the capsules of its segments however they
// are grouped: a line that crosses itself and doubles back, a region with
// a bay whose mouth the band closes (the bay stays a hole, the region's
// inside is filled) and parts far apart.
TEST(QlBuffer, ClassicBufferIsTheUnionOfItsCapsules)
{
    QlBuffer::SetParam(1, 12);
    const auto capsules = BufferTestCapsules;
    std::vector<QlPoint2D> loop;
    for (int i = 0; i <= 300; ++i) {
        const double t = i * 0.05;
        loop.push_back(QlPoint2D(10 * std::cos(t) + 0.3 * t, 6 * std::sin(2 * t)));
    }
    loop.push_back(QlPoint2D(0, 0));
    loop.push_back(QlPoint2D(0.2, 0.1));
    QlGeoRegion buffered;
    ASSERT_TRUE(QlBuffer::CreateBuffer(loop.data(), int(loop.size()), buffered));
    BufferTestSameRegion(buffered, BufferTestUnion(capsules(loop)));

    // A square with a hole and a bay whose mouth (1.5 wide) the band
    // closes: the bay's chamber stays a hole.
    const std::vector<QlPoint2D> outer = {{0, 0},     {20, 0}, {20, 20}, {10.75, 20}, {10.75, 17},
                                          {14, 17},   {14, 8}, {6, 8},   {6, 17},     {9.25, 17},
                                          {9.25, 20}, {0, 20}, {0, 0}};
    const std::vector<QlPoint2D> hole = {{1.5, 1.5}, {1.5, 6.5}, {4.5, 6.5}, {4.5, 1.5}, {1.5, 1.5}};
    QlGeoRegion region;
    ASSERT_TRUE(region.Make(outer.data(), int(outer.size())));
    ASSERT_TRUE(region.AddSub(hole.data(), int(hole.size())));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&region, buffered));
    std::vector<QlGeoRegion> pieces = capsules(outer);
    const std::vector<QlGeoRegion> holePieces = capsules(hole);
    pieces.insert(pieces.end(), holePieces.begin(), holePieces.end());
    pieces.push_back(region);
    BufferTestSameRegion(buffered, BufferTestUnion(pieces));
    for (const QlPoint2D& p : {QlPoint2D(10, 12), QlPoint2D(3, 4)})
        EXPECT_FALSE(buffered.PtInRegion(p, 0)) << p.x << ", " << p.y;
    for (const QlPoint2D& p : {QlPoint2D(10, 5), QlPoint2D(10, 19), QlPoint2D(15, 15), QlPoint2D(-0.9, 10)})
        EXPECT_TRUE(buffered.PtInRegion(p, 0)) << p.x << ", " << p.y;

    // Parts far apart: rings as the clipper writes them, outer clockwise.
    const QlPoint2D points[] = {{0, 0}, {10, 0}, {10, 5}, {50, 0}, {60, 0}, {60, 5}};
    const int counts[] = {3, 3};
    QlGeoLine line;
    ASSERT_TRUE(line.Make(points, counts, 2));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&line, buffered));
    ASSERT_EQ(buffered.GetSubCount(), 2);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(buffered.IsCounterClockwise(k), 0);
}

// A region of one ring is buffered as the union of its capsules and
// itself, whichever way its ring runs: rings with sharp tips and notches,
// segments shorter than the radius, teeth and a bay whose capsules meet
// across the gaps, collinear vertices and right angles, radii from a
// fraction of the shortest segment to more than the ring's width.
TEST(QlBuffer, RegionOfOneRingIsTheUnionOfItsCapsulesAndItself)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> wobble(0.8, 1.2);
    std::vector<QlPoint2D> star;
    for (int i = 0; i < 60; ++i) {
        const double angle = 2 * M_PI * i / 60, r = 30 * wobble(rng);
        star.push_back(QlPoint2D(50 + r * std::cos(angle), 50 + r * std::sin(angle)));
    }
    star.push_back(star.front());
    std::vector<QlPoint2D> comb = {{0, 0}};
    for (int k = 0; k < 5; ++k) {
        comb.push_back(QlPoint2D(3 * k, 6));
        comb.push_back(QlPoint2D(3 * k + 1, 6));
        if (k < 4) {
            comb.push_back(QlPoint2D(3 * k + 1, 1));
            comb.push_back(QlPoint2D(3 * k + 3, 1));
        }
    }
    comb.push_back(QlPoint2D(13, 0));
    comb.push_back(comb.front());
    const std::vector<QlPoint2D> bay = {{0, 0}, {10, 0}, {10, 10}, {9, 10}, {9, 1}, {1, 1}, {1, 10}, {0, 10}, {0, 0}};
    const std::vector<QlPoint2D> square = {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {0, 10}, {0, 0}};
    const std::vector<QlPoint2D> spike = {{0, 0}, {10, 0}, {10, 1}, {30, 1.2}, {10, 1.4}, {10, 3}, {0, 3}, {0, 0}};
    // A chamber whose mouth, 1.5 wide, the band closes from a radius of
    // 0.75; a slot 4 wide that a radius of 2.5 fills.
    const std::vector<QlPoint2D> mouth = {{0, 0},  {20, 0},  {20, 9.5}, {16, 9.5}, {16, 4},  {4, 4}, {4, 16},
                                          {16, 16}, {16, 11}, {20, 11},  {20, 20},  {0, 20}, {0, 0}};
    const std::vector<QlPoint2D> slot = {{0, 0}, {20, 0}, {20, 20}, {12, 20}, {12, 5}, {8, 5}, {8, 20}, {0, 20}, {0, 0}};
    struct Case {
        const char* name;
        const std::vector<QlPoint2D>* ring;
        double radius;
    };
    const Case cases[] = {{"star", &star, 1},    {"star", &star, 0.2},   {"star", &star, 4},
                          {"comb", &comb, 0.3},  {"comb", &comb, 0.9},   {"comb", &comb, 1.2},
                          {"bay", &bay, 0.3},    {"bay", &bay, 3.9},     {"bay", &bay, 4.2},
                          {"square", &square, 1}, {"square", &square, 30}, {"spike", &spike, 0.5},
                          {"spike", &spike, 2},   {"mouth", &mouth, 0.7}, {"mouth", &mouth, 1},
                          {"slot", &slot, 1.5},   {"slot", &slot, 2.5}};
    for (const Case& c : cases)
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << ", radius " << c.radius << (reversed ? ", reversed" : ""));
            std::vector<QlPoint2D> ring = *c.ring;
            if (reversed)
                std::reverse(ring.begin(), ring.end());
            QlBuffer::SetParam(c.radius, 12);
            QlGeoRegion region, buffered;
            ASSERT_TRUE(region.Make(ring.data(), int(ring.size())));
            ASSERT_TRUE(QlBuffer::CreateBuffer(&region, buffered));
            EXPECT_TRUE(buffered.IsValid());
            std::vector<QlGeoRegion> pieces = BufferTestCapsules(ring);
            pieces.push_back(region);
            BufferTestSameRegion(buffered, BufferTestUnion(pieces));
            if (c.ring == &mouth) {
                EXPECT_EQ(buffered.PtInRegion(QlPoint2D(10, 10), 0), 0);
            }
        }
}

// Short segments (beside the radius) whose first capsules close round a
// hole, then run on: the hole stays, the buffer is still their union.
TEST(QlBuffer, ClassicBufferOfShortSegmentsRoundAHole)
{
    QlBuffer::SetParam(1, 12);
    const std::vector<QlPoint2D> line = {{0, 0},  {3, 0},  {3, 3},  {0, 3}, {0, 0},
                                         {-2, 0}, {-4, 0}, {-6, 1}, {-8, 0}};
    QlGeoRegion buffered;
    ASSERT_TRUE(QlBuffer::CreateBuffer(const_cast<QlPoint2D*>(line.data()), int(line.size()), buffered));
    BufferTestSameRegion(buffered, BufferTestUnion(BufferTestCapsules(line)));
    EXPECT_FALSE(buffered.PtInRegion(QlPoint2D(1.5, 1.5), 0));
    EXPECT_TRUE(buffered.PtInRegion(QlPoint2D(0.5, 1.5), 0));
    EXPECT_TRUE(buffered.PtInRegion(QlPoint2D(-7, 1.2), 0));
}

// Radii at the ends of the range give a buffer or a clear false, never a
// crash.
TEST(QlBuffer, ExtremeRadii)
{
    QlPoint2D line[] = {{0, 0}, {1, 0}, {1, 1}};
    QlGeoRegion region;
    QlBuffer::SetParam(1e300, 12);
    if (QlBuffer::CreateBuffer(line, 3, region)) {
        EXPECT_TRUE(region.IsValid());
    }
    QlBuffer::SetParam(1e-9, 12);
    ASSERT_TRUE(QlBuffer::CreateBuffer(line, 3, region));
    EXPECT_GT(region.GetArea(), 0);
    EXPECT_LT(region.GetArea(), 1e-8);
}

// ---- The two-distance buffer -------------------------------------------------------

TEST(QlBufferTwoDistance, RectanglesOfASegment)
{
    struct Case {
        const char* name;
        double left, right;
        int side;
        QlRect2D bounds;  // left, top, right, bottom
        bool ok;
    };
    const Case cases[] = {
        {"both sides", 1, 2, 3, {0, 1, 10, -2}, true},
        {"both sides, any other side value", 1, 2, 0, {0, 1, 10, -2}, true},
        {"the left side", 1, 2, 1, {0, 1, 10, 0}, true},
        {"the right side", 1, 2, 2, {0, 0, 10, -2}, true},
        {"negative distances count by their size", -1, -2, 3, {0, 1, 10, -2}, true},
        {"a zero side has no width", 1, 0, 3, {0, 1, 10, 0}, true},
        {"a side within 1e-10 of zero", 1e-300, 2, 3, {0, 0, 10, -2}, true},
        {"no width at all", 0, 0, 3, {}, false},
        {"the left side of no width", 0, 2, 1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlPoint2D points[] = {{0, 0}, {10, 0}};
        QlGeoRegion region;
        ASSERT_EQ(QlBuffer::CreateBuffer(points, 2, c.left, c.right, region, c.side) != 0, c.ok);
        if (!c.ok)
            continue;
        const QlRect2D& b = region.GetBounds();
        EXPECT_NEAR(b.left, c.bounds.left, 1e-12);
        EXPECT_NEAR(b.right, c.bounds.right, 1e-12);
        EXPECT_NEAR(b.top, c.bounds.top, 1e-12);
        EXPECT_NEAR(b.bottom, c.bounds.bottom, 1e-12);
        EXPECT_NEAR(region.GetArea(), 10 * (c.bounds.top - c.bounds.bottom), 1e-9);
    }
}

TEST(QlBufferTwoDistance, JoinsAndDegenerateLines)
{
    QlGeoRegion region;
    // Repeated points are ignored; collinear points join at their common
    // offset point (no spike to the origin).
    QlPoint2D repeated[] = {{0, 0}, {0, 0}, {5, 0}, {5, 0}, {10, 0}};
    ASSERT_TRUE(QlBuffer::CreateBuffer(repeated, 5, 1, 2, region, 3));
    EXPECT_NEAR(region.GetArea(), 30, 1e-9);
    EXPECT_NEAR(region.GetBounds().left, 0, 1e-12);
    EXPECT_NEAR(region.GetBounds().bottom, -2, 1e-12);
    // Two equal points, one point: false.
    QlPoint2D same[] = {{3, 3}, {3, 3 + 1e-12}};
    EXPECT_FALSE(QlBuffer::CreateBuffer(same, 2, 1, 1, region, 3));
    EXPECT_FALSE(QlBuffer::CreateBuffer(same, 1, 1, 1, region, 3));
    // A right angle: a square corner on its outer side.
    QlPoint2D corner[] = {{0, 0}, {10, 0}, {10, 10}};
    ASSERT_TRUE(QlBuffer::CreateBuffer(corner, 3, 1, 1, region, 3));
    EXPECT_TRUE(region.PtInRegion(QlPoint2D(10.95, -0.95), 0));
    EXPECT_NEAR(region.GetBounds().right, 11, 1e-12);
    EXPECT_NEAR(region.GetBounds().bottom, -1, 1e-12);
    EXPECT_NEAR(region.GetArea(), 2 * 10 + 2 * 10, 1e-9);
    // A closed square: each offset ring meets itself, a frame 2 wide.
    QlPoint2D ring[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    ASSERT_TRUE(QlBuffer::CreateBuffer(ring, 5, 1, 1, region, 3));
    EXPECT_NEAR(region.GetArea(), 144 - 64, 1e-9);
    EXPECT_EQ(region.GetSubCount(), 2);
    EXPECT_FALSE(region.PtInRegion(QlPoint2D(5, 5), 0));
    // Non-finite input.
    QlPoint2D bad[] = {{0, 0}, {std::nan(""), 0}, {1, 1}};
    EXPECT_FALSE(QlBuffer::CreateBuffer(bad, 3, 1, 1, region, 3));
    QlPoint2D fine[] = {{0, 0}, {1, 0}};
    EXPECT_FALSE(QlBuffer::CreateBuffer(fine, 2, std::numeric_limits<double>::infinity(), 1, region, 3));
}

// The union of the quadrilaterals between two offset lines is the union of
// those that have area, one after another: on a smooth curve, one that
// crosses itself, one with turns so sharp that its quadrilaterals fold,
// and with one side on the line itself.
TEST(QlBufferTwoDistance, BufferIsTheUnionOfItsQuadrilaterals)
{
    struct Case {
        const char* name;
        std::function<QlPoint2D(int)> at;
        int count;
        double left, right;
    };
    const Case cases[] = {
        {"a smooth curve", [](int i) { return QlPoint2D(i * 0.5, 5 * std::sin(i * 0.05)); }, 200, 1, 0.7},
        {"a loop crossing itself",
         [](int i) { return QlPoint2D(8 * std::cos(i * 0.06) + 0.1 * i, 8 * std::sin(i * 0.06)); }, 220, 1, 0.7},
        {"a zigzag of sharp turns", [](int i) { return QlPoint2D(i * 0.4, i % 2 ? 3 : 0); }, 60, 1, 0.7},
        {"the left side of a loop",
         [](int i) { return QlPoint2D(8 * std::cos(i * 0.06) + 0.1 * i, 8 * std::sin(i * 0.06)); }, 220, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offsets of each point along the normal of the chord about it.
        std::vector<QlPoint2D> first, second;
        for (int i = 0; i < c.count; ++i) {
            const QlPoint2D p = c.at(i), a = c.at(i - 1), b = c.at(i + 1);
            const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            first.push_back(QlPoint2D(p.x + c.right * dy / len, p.y - c.right * dx / len));
            second.push_back(QlPoint2D(p.x - c.left * dy / len, p.y + c.left * dx / len));
        }
        QlGeoRegion buffered;
        ASSERT_TRUE(BufferTestAccess::Buffer(0, c.count - 1, first.data(), second.data(), buffered));
        std::vector<QlGeoRegion> quads;
        for (int i = 0; i + 1 < c.count; ++i) {
            const QlPoint2D ring[5] = {first[size_t(i)], first[size_t(i) + 1], second[size_t(i) + 1],
                                       second[size_t(i)], first[size_t(i)]};
            QlGeoRegion quad;
            if (quad.Make(ring, 5) && quad.IsValid() && quad.GetArea() > 0)
                quads.push_back(quad);
        }
        BufferTestSameRegion(buffered, BufferTestUnion(quads));
    }
    // A concave quadrilateral (its corner at (1.3, 0.3) turns right) among
    // convex ones, and a folded one that adds nothing.
    QlPoint2D first[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    QlPoint2D second[] = {{0, 1}, {1, 1}, {1.3, 0.3}, {3, 1}, {4, 1}, {3.5, 1}, {6, 1}};
    QlGeoRegion buffered;
    ASSERT_TRUE(BufferTestAccess::Buffer(0, 6, first, second, buffered));
    std::vector<QlGeoRegion> quads;
    for (int i = 0; i < 6; ++i) {
        const QlPoint2D ring[5] = {first[i], first[i + 1], second[i + 1], second[i], first[i]};
        QlGeoRegion quad;
        if (quad.Make(ring, 5) && quad.IsValid() && quad.GetArea() > 0)
            quads.push_back(quad);
    }
    BufferTestSameRegion(buffered, BufferTestUnion(quads));
}

TEST(QlBufferTwoDistance, Geometries)
{
    QlGeoRegion region;
    const QlPoint2D points[] = {{0, 0}, {10, 0}, {0, 5}, {10, 5}};
    const int counts[] = {2, 2};
    QlGeoLine line;
    ASSERT_TRUE(line.Make(points, counts, 2));
    // Two parts 5 apart, each 1 + 1 wide.
    ASSERT_TRUE(QlBuffer::CreateBuffer(&line, region, 1, 1, 3));
    EXPECT_NEAR(region.GetArea(), 40, 1e-9);
    // A region: the band round its boundary and its interior.
    const QlPoint2D square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    QlGeoRegion area;
    ASSERT_TRUE(area.Make(square, 5));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&area, region, 1, 1, 3));
    EXPECT_NEAR(region.GetArea(), 144, 1e-9);
    QlGeoPoint point;
    point.Make(1, 1);
    EXPECT_FALSE(QlBuffer::CreateBuffer(&point, region, 1, 1, 3));
    EXPECT_FALSE(QlBuffer::CreateBuffer(static_cast<QlGeometry*>(nullptr), region, 1, 1, 3));
}

// Coordinates and distances that are not finite are refused with a record.
TEST(QlBuffer, NonFiniteInputIsLogged)
{
    QlBuffer::SetParam(1, 12);
    QlGeoRegion region;
    QlPoint2D bad[] = {{0, 0}, {std::nan(""), 1}, {5, 5}};
    QlPoint2D fine[] = {{0, 0}, {1, 0}};
    struct Case {
        const char* name;
        std::function<bool()> call;
        unsigned id;
    };
    const Case cases[] = {
        {"classic", [&] { return QlBuffer::CreateBuffer(bad, 3, region) != 0; }, 30176u},
        {"two-distance points", [&] { return QlBuffer::CreateBuffer(bad, 3, 1, 1, region, 3) != 0; }, 30176u},
        {"two-distance distance",
         [&] { return QlBuffer::CreateBuffer(fine, 2, std::numeric_limits<double>::infinity(), 1, region, 3) != 0; },
         30171u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        const std::vector<QlLogItem> log = TopoTestKit::Logged([&] { ok = c.call(); });
        EXPECT_FALSE(ok);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].m_nResID, c.id);
    }
}

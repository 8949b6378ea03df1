// The buffers beside GEOS 3.11's. The classic buffer against
// GEOSBufferWithParams with round caps and joins of 6 segments a quadrant
// (12 a half circle): valid regions whose symmetric difference with GEOS's
// stays below 1e-3 of the area (the two place their arc vertices
// differently). The two-distance buffer against GEOS's single-sided buffers
// with mitre joins on polylines that never fold back: the same areas within
// 1e-6.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "GeosContext.h"
#include "Geometry/QlGeoRegion.h"

using namespace Qel;

namespace {

// Our region as GEOS sees it: the rings combined by the even-odd rule.
GEOSGeometry* BufferGeosRegion(const GeosContext& geos, const QlGeoRegion& region)
{
    GEOSGeometry* all = nullptr;
    for (int k = 0; k < region.GetSubCount(); ++k) {
        const QlPoint2D* p = region.GetPoints(k);
        std::vector<QlPoint2D> ring(p, p + region.GetSubPntCount(k));
        if (ring.size() < 4)
            continue;
        GEOSGeometry* piece = geos.Polygon(ring);
        if (!all) {
            all = piece;
            continue;
        }
        GEOSGeometry* next = GEOSSymDifference_r(geos.h(), all, piece);
        GEOSGeom_destroy_r(geos.h(), all);
        GEOSGeom_destroy_r(geos.h(), piece);
        all = next;
    }
    return all;
}

// The area of the symmetric difference of ours and theirs over theirs.
double BufferGeosMismatch(const GeosContext& geos, const QlGeoRegion& ours, const GEOSGeometry* theirs)
{
    GEOSGeometry* mine = BufferGeosRegion(geos, ours);
    if (!mine)
        return 1;
    GEOSGeometry* diff = GEOSSymDifference_r(geos.h(), mine, theirs);
    double d = 1, a = 0;
    if (diff)
        GEOSArea_r(geos.h(), diff, &d);
    GEOSArea_r(geos.h(), theirs, &a);
    GEOSGeom_destroy_r(geos.h(), diff);
    GEOSGeom_destroy_r(geos.h(), mine);
    return a > 0 ? d / a : 1;
}

// A random polyline of count vertices in a 100 x 100 square.
std::vector<QlPoint2D> BufferGeosPolyline(std::mt19937& rng, int count)
{
    std::uniform_real_distribution<double> at(0, 100);
    std::vector<QlPoint2D> points(static_cast<size_t>(count));
    for (QlPoint2D& p : points)
        p = QlPoint2D(at(rng), at(rng));
    return points;
}

}  // namespace

TEST(QlBufferGeos, ClassicBufferOfRandomPolylines)
{
    GeosContext geos;
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setQuadrantSegments_r(geos.h(), params, 6);
    GEOSBufferParams_setEndCapStyle_r(geos.h(), params, GEOSBUF_CAP_ROUND);
    GEOSBufferParams_setJoinStyle_r(geos.h(), params, GEOSBUF_JOIN_ROUND);
    std::mt19937 rng(17);
    for (int round = 0; round < 12; ++round) {
        const double radius = 1 + round % 4;
        const int count = 2 + round * 3;
        std::vector<QlPoint2D> line = BufferGeosPolyline(rng, count);
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << count << " points, radius " << radius);
        QlBuffer::SetParam(radius, 12);
        QlGeoRegion ours;
        ASSERT_TRUE(QlBuffer::CreateBuffer(line.data(), count, ours));
        EXPECT_TRUE(ours.IsValid());
        GEOSGeometry* input = geos.Line(line);
        GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, radius);
        ASSERT_NE(theirs, nullptr);
        EXPECT_LT(BufferGeosMismatch(geos, ours, theirs), 1e-3);
        GEOSGeom_destroy_r(geos.h(), theirs);
        GEOSGeom_destroy_r(geos.h(), input);
    }
    GEOSBufferParams_destroy_r(geos.h(), params);
}

TEST(QlBufferGeos, ClassicBufferOfRegions)
{
    GeosContext geos;
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setQuadrantSegments_r(geos.h(), params, 6);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> wobble(0.7, 1.3);
    for (int round = 0; round < 12; ++round) {
        // A star-shaped ring about (50, 50); the last rounds jagged ones of
        // 100 vertices (sharp tips and notches, segments of about 1.3 to 12).
        const int n = round < 8 ? 5 + 3 * round : 100;
        std::vector<QlPoint2D> ring;
        for (int i = 0; i < n; ++i) {
            const double angle = 2 * M_PI * i / n;
            const double r = 20 * wobble(rng);
            ring.push_back(QlPoint2D(50 + r * std::cos(angle), 50 + r * std::sin(angle)));
        }
        ring.push_back(ring.front());
        const double radius = round < 8 ? 0.5 + round : 0.5 * (round - 7);
        QlGeoRegion region;
        ASSERT_TRUE(region.Make(ring.data(), int(ring.size())));
        QlBuffer::SetParam(radius, 12);
        QlGeoRegion ours;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&region, ours));
        EXPECT_TRUE(ours.IsValid()) << "round " << round;
        GEOSGeometry* input = geos.Polygon(ring);
        GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, radius);
        EXPECT_LT(BufferGeosMismatch(geos, ours, theirs), 1e-3) << "round " << round;
        GEOSGeom_destroy_r(geos.h(), theirs);
        GEOSGeom_destroy_r(geos.h(), input);
    }
    GEOSBufferParams_destroy_r(geos.h(), params);
}

// Polylines running east within 60 degrees, turning at most 45 degrees a
// vertex, steps of 5 to 10: the offsets of 1 never fold back on themselves.
TEST(QlBufferGeos, TwoDistanceBufferAgainstSingleSidedMitreBuffers)
{
    GeosContext geos;
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setJoinStyle_r(geos.h(), params, GEOSBUF_JOIN_MITRE);
    GEOSBufferParams_setMitreLimit_r(geos.h(), params, 1000);
    GEOSBufferParams_setEndCapStyle_r(geos.h(), params, GEOSBUF_CAP_FLAT);
    GEOSBufferParams_setSingleSided_r(geos.h(), params, 1);
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> step(5, 10), turn(-M_PI / 4, M_PI / 4);
    for (int round = 0; round < 10; ++round) {
        std::vector<QlPoint2D> line = {{0, 0}};
        double heading = 0;
        for (int i = 0; i < 4 + round * 2; ++i) {
            heading = std::max(-M_PI / 3, std::min(M_PI / 3, heading + turn(rng)));
            const QlPoint2D& last = line.back();
            const double s = step(rng);
            line.push_back(QlPoint2D(last.x + s * std::cos(heading), last.y + s * std::sin(heading)));
        }
        const double left = 0.5 + 0.1 * round, right = 1.5 - 0.1 * round;
        GEOSGeometry* input = geos.Line(line);
        // GEOS: a positive distance is the left side, a negative the right.
        GEOSGeometry* leftSide = GEOSBufferWithParams_r(geos.h(), input, params, left);
        GEOSGeometry* rightSide = GEOSBufferWithParams_r(geos.h(), input, params, -right);
        double leftArea = 0, rightArea = 0;
        GEOSArea_r(geos.h(), leftSide, &leftArea);
        GEOSArea_r(geos.h(), rightSide, &rightArea);
        struct Case {
            int side;
            double area;
        };
        for (const Case& c : {Case{1, leftArea}, Case{2, rightArea}, Case{3, leftArea + rightArea}}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", side " << c.side);
            QlGeoRegion ours;
            ASSERT_TRUE(QlBuffer::CreateBuffer(line.data(), int(line.size()), left, right, ours, c.side));
            EXPECT_NEAR(ours.GetArea(), c.area, 1e-6 * c.area);
        }
        GEOSGeom_destroy_r(geos.h(), leftSide);
        GEOSGeom_destroy_r(geos.h(), rightSide);
        GEOSGeom_destroy_r(geos.h(), input);
    }
    GEOSBufferParams_destroy_r(geos.h(), params);
}

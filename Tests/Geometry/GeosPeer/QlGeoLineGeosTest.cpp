// Lines beside GEOS: length, bounds, the point at a distance along the parts
// and the hit test against GEOS's distance, on random multi-part lines and
// on degenerate ones (repeated points, zero-length segments, collinear runs).
#include "Geometry/QlGeoLine.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Qel;

namespace {

// The points of all parts lie back to back, and sizes holds the number in each part, so the sizes
// have to add up to the number of points.
struct Case {
    std::vector<QlPoint2D> points;
    std::vector<int> sizes;
};

// Owns the GEOS context only. The tests declare it first and destroy each geometry themselves
// while it is still open.
class Geos {
public:
    Geos() : m_h(GEOS_init_r()) {}
    ~Geos() { GEOS_finish_r(m_h); }
    GEOSContextHandle_t Handle() const { return m_h; }

    // A multi-linestring of the parts.
    GEOSGeometry* Lines(const Case& c) const
    {
        std::vector<GEOSGeometry*> parts;
        size_t first = 0;
        for (int size : c.sizes) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_h, static_cast<unsigned>(size), 2);
            for (int i = 0; i < size; ++i)
                GEOSCoordSeq_setXY_r(m_h, seq, static_cast<unsigned>(i), c.points[first + i].x, c.points[first + i].y);
            parts.push_back(GEOSGeom_createLineString_r(m_h, seq));
            // Moves on to the first point of the next part: with sizes 4 and 3, the second part
            // starts at index 4.
            first += static_cast<size_t>(size);
        }
        // The collection takes over the parts, so destroying it frees them too.
        return GEOSGeom_createCollection_r(m_h, GEOS_MULTILINESTRING, parts.data(), static_cast<unsigned>(parts.size()));
    }

private:
    GEOSContextHandle_t m_h;
};

// Four handmade lines, then 40 random ones of one to four parts. The seed is fixed, so both tests
// run on the same lines, and trace indexes 0 to 3 mean the handmade ones.
std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        {{{0, 0}, {0, 0}, {3, 4}, {3, 4}, {3, 4}}, {5}},                     // repeated points
        {{{0, 0}, {1, 0}, {2, 0}, {5, 0}, {5, 0}, {5, 0}, {5, 3}}, {4, 3}},   // collinear, zero length
        {{{1, 1}, {1, 1}, {-2, 5}, {-2, 9}}, {2, 2}},                         // a part of no length
        {{{0, 0}, {0, 10}, {0, 5}, {0, 20}}, {4}},                            // back over itself
    };
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> coordinate(-1000, 1000);
    std::uniform_int_distribution<int> parts(1, 4), size(2, 12);
    for (int k = 0; k < 40; ++k) {
        Case c;
        for (int p = parts(rng); p > 0; --p) {
            c.sizes.push_back(size(rng));
            for (int i = 0; i < c.sizes.back(); ++i)
                c.points.emplace_back(coordinate(rng), coordinate(rng));
        }
        cases.push_back(c);
    }
    return cases;
}

QlGeoLine LineOf(const Case& c)
{
    QlGeoLine line;
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // line, hence EXPECT here.
    EXPECT_EQ(line.Make(c.points.data(), c.sizes.data(), static_cast<int>(c.sizes.size())), 1);
    return line;
}

}  // namespace

TEST(QlGeoLineGeosTest, LengthBoundsAndPointsAlongTheParts)
{
    Geos geos;
    const GEOSContextHandle_t h = geos.Handle();
    int index = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(index++);
        const QlGeoLine line = LineOf(c);
        GEOSGeometry* g = geos.Lines(c);
        double length = 0;
        // The length scales both the tolerance and the distances below, so the test stops if GEOS
        // cannot give it.
        ASSERT_EQ(GEOSLength_r(h, g, &length), 1);
        EXPECT_NEAR(line.GetLength(), length, 1e-9 * (1 + length));

        double xmin, ymin, xmax, ymax;
        GEOSGeom_getXMin_r(h, g, &xmin);
        GEOSGeom_getYMin_r(h, g, &ymin);
        GEOSGeom_getXMax_r(h, g, &xmax);
        GEOSGeom_getYMax_r(h, g, &ymax);
        // Bounds are coordinates picked from the input, not computed, so they are compared
        // exactly. The rectangle takes left, top, right, bottom, with top the larger y.
        EXPECT_EQ(line.GetBounds(), QlRect2D(xmin, ymax, xmax, ymin));

        // Gaps between parts count for nothing on either side.
        for (double f : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0, 1.2}) {
            // In the third handmade case the first part has no length and the second has 4, so a
            // fraction of 0.5 gives distance 2 and the point (-2, 7). The fraction 1.2 runs past
            // the end, where GEOS answers with the last point and the line has to do the same.
            const double d = f * length;
            const QlPoint2D p = line.FindPointOnLineByDistance(d);
            GEOSGeometry* q = GEOSInterpolate_r(h, g, d);
            double x, y;
            GEOSGeomGetX_r(h, q, &x);
            GEOSGeomGetY_r(h, q, &y);
            EXPECT_NEAR(p.x, x, 1e-7) << f;
            EXPECT_NEAR(p.y, y, 1e-7) << f;
            GEOSGeom_destroy_r(h, q);
        }
        GEOSGeom_destroy_r(h, g);
    }
}

TEST(QlGeoLineGeosTest, HitTestAgreesWithTheDistance)
{
    Geos geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::mt19937 rng(23);
    // The range goes 100 beyond that of the random lines on each side, so probes can also fall
    // outside their bounds.
    std::uniform_real_distribution<double> coordinate(-1100, 1100);
    int index = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(index++);
        const QlGeoLine line = LineOf(c);
        GEOSGeometry* g = geos.Lines(c);
        for (int k = 0; k < 30; ++k) {
            const QlPoint2D p(coordinate(rng), coordinate(rng));
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, p.x, p.y);
            double distance = 0;
            // The distance to a multi-part line is that to its nearest part.
            GEOSDistance_r(h, g, point, &distance);
            GEOSGeom_destroy_r(h, point);
            // One tolerance just short of the distance, one just past it and one fixed. At
            // distance 200 these are 199.8, which must miss, about 200.2, which must hit, and 50,
            // which must miss.
            for (double tolerance : {distance * 0.999, distance * 1.001 + 1e-9, 50.0}) {
                // For a point closer than about 0.001 to the line, the first tolerance differs
                // from the distance by less than this margin and is skipped.
                if (std::fabs(distance - tolerance) < 1e-6)
                    continue;  // too close to the edge to call
                EXPECT_EQ(line.HitTest(p, tolerance), distance <= tolerance)
                    << "(" << p.x << ", " << p.y << ") at " << distance << ", tolerance " << tolerance;
            }
        }
        GEOSGeom_destroy_r(h, g);
    }
}

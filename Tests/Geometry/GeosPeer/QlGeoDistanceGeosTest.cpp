// The shortest distance of the geometry operator beside GEOSDistance on
// random points, lines and star-shaped regions (some apart, some meeting,
// some inside others) and on degenerate ones (repeated points, zero-length
// segments), and the point of a route at a distance beside GEOSInterpolate.
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosPeer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

using namespace Qel;
using GeosPeer::Ring;

namespace {

// One geometry on both sides.
struct Both {
    // The two sides are freed differently: the pointer here deletes our geometry, while the GEOS
    // one needs a context handle and is left to the fixture's destructor.
    std::unique_ptr<QlGeometry> ql;
    GEOSGeometry* geos = nullptr;
};

class DistanceGeosTest : public ::testing::Test {
protected:
    // The body of a destructor runs before the members are destroyed, so the context is still open
    // while the GEOS geometries are freed.
    ~DistanceGeosTest() override
    {
        for (Both& b : made)
            GEOSGeom_destroy_r(geos.Handle(), b.geos);
    }
    const Both& Point(double x, double y)
    {
        auto p = std::make_unique<QlGeoPoint>();
        p->Make(x, y);
        return Add(std::move(p), GEOSGeom_createPointFromXY_r(geos.Handle(), x, y));
    }
    const Both& Line(const Ring& points)
    {
        auto l = std::make_unique<QlGeoLine>();
        l->Make(points.data(), static_cast<int>(points.size()));
        return Add(std::move(l), geos.LineString(points));
    }
    const Both& Region(const Ring& ring)
    {
        auto r = std::make_unique<QlGeoRegion>();
        r->Make(ring.data(), static_cast<int>(ring.size()));
        return Add(std::move(r), geos.Of({ring, {}}));
    }
    // No distance is negative, so the starting value of -1 makes a GEOS call that fails without
    // writing a result show up as a mismatch.
    double GeosDistance(const Both& a, const Both& b) const
    {
        double d = -1;
        GEOSDistance_r(geos.Handle(), a.geos, b.geos, &d);
        return d;
    }

    GeosPeer::Geos geos;
    // A deque keeps references to its elements valid when more are pushed at the end. The tests
    // hold several results of Point, Line and Region at once, and a vector could move them when it
    // grows.
    std::deque<Both> made;

private:
    const Both& Add(std::unique_ptr<QlGeometry> g, GEOSGeometry* peer)
    {
        made.push_back({std::move(g), peer});
        return made.back();
    }
};

// A closed star-shaped ring of n vertices around (cx, cy).
Ring Star(std::mt19937& rng, double cx, double cy, double r, int n)
{
    // Radii stay between half of r and r while the angle grows steadily, so with three or more
    // vertices the ring goes round its centre once and cannot cross itself.
    std::uniform_real_distribution<double> radius(0.5 * r, r);
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double k = radius(rng);
        ring.emplace_back(cx + k * std::cos(a), cy + k * std::sin(a));
    }
    // The first point is repeated as a copy. Computing it again at the full angle would leave a
    // rounding error and a ring that is not exactly closed.
    ring.push_back(ring.front());
    return ring;
}

// A random line of n points starting at (x, y), each moved from the one before by at most step
// along each axis. It may cross itself.
Ring Walk(std::mt19937& rng, double x, double y, int n, double step)
{
    std::uniform_real_distribution<double> d(-step, step);
    Ring line;
    for (int i = 0; i < n; ++i) {
        line.emplace_back(x, y);
        x += d(rng);
        y += d(rng);
    }
    return line;
}

}  // namespace

TEST_F(DistanceGeosTest, ShortestDistanceMatchesGeos)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> centre(-40, 40);
    std::uniform_int_distribution<int> count(3, 12);
    for (int k = 0; k < 200; ++k) {
        const Both& region = Region(Star(rng, centre(rng), centre(rng), 10, count(rng)));
        const Both& other = Region(Star(rng, centre(rng), centre(rng), 10, count(rng)));
        const Both& line = Line(Walk(rng, centre(rng), centre(rng), count(rng), 8));
        const Both& point = Point(centre(rng), centre(rng));
        // The four shapes give 12 ordered pairs, so each pair is measured in both argument orders.
        const std::vector<const Both*> all = {&region, &other, &line, &point};
        for (const Both* a : all)
            for (const Both* b : all) {
                if (a == b)
                    continue;
                const double want = GeosDistance(*a, *b);
                // The tolerance is absolute near zero and grows with the distance: 1e-9 for shapes
                // that meet, 4.1e-8 for shapes 40 apart.
                EXPECT_NEAR(QlGeoOperator::Distance(a->ql.get(), b->ql.get()), want, 1e-9 * (1 + want))
                    << k << ": " << a->ql->GetType() << " to " << b->ql->GetType();
            }
    }
}

TEST_F(DistanceGeosTest, DegenerateInputs)
{
    // Zero-length segments stand at both ends of this line and at the start of the next. The point
    // on the square's lower edge and the point at this line's end give distances of 0, while this
    // line and the square are sqrt(5) apart, from (3, 4) to (5, 5).
    const Both& repeated = Line({{0, 0}, {0, 0}, {3, 4}, {3, 4}});
    const Both& flat = Line({{10, 0}, {10, 0}, {20, 0}});
    const Both& square = Region({{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}});
    const Both& onEdge = Point(5.5, 5);
    const Both& atVertex = Point(3, 4);
    const std::vector<const Both*> all = {&repeated, &flat, &square, &onEdge, &atVertex};
    for (const Both* a : all)
        for (const Both* b : all) {
            if (a == b)
                continue;
            EXPECT_NEAR(QlGeoOperator::Distance(a->ql.get(), b->ql.get()), GeosDistance(*a, *b), 1e-9)
                << a->ql->GetType() << " to " << b->ql->GetType();
        }
}

// A single-part route: the point at a distance is GEOS's interpolated point.
TEST_F(DistanceGeosTest, PointOfARouteAtADistance)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 30; ++k) {
        // The walks have from 2 to 31 points; a line needs at least two.
        const Ring plane = Walk(rng, 0, 0, 2 + k, 5);
        std::vector<QlPoint3D> points;
        for (const QlPoint2D& p : plane)
            points.emplace_back(p.x, p.y, 0);
        // The third coordinate is 0 throughout, so the expected positions follow from x and y
        // alone.
        QlGeoLineM route;
        ASSERT_EQ(route.Make(points.data(), static_cast<int>(points.size())), 1);
        const Both& line = Line(plane);
        const double length = route.GetLength();
        for (int q = 0; q < 10; ++q) {
            // The unit draw stays below 1, so the distances run from the start of the route up to
            // its end and are not meant to pass it.
            const double d = length * unit(rng);
            const QlPoint2D at = route.GetPointAtDistance(d, 0);
            GEOSGeometry* peer = GEOSInterpolate_r(geos.Handle(), line.geos, d);
            double x = 0, y = 0;
            GEOSGeomGetX_r(geos.Handle(), peer, &x);
            GEOSGeomGetY_r(geos.Handle(), peer, &y);
            // The interpolated point is a new geometry owned by the caller, unlike the line, which
            // the fixture frees.
            GEOSGeom_destroy_r(geos.Handle(), peer);
            EXPECT_NEAR(at.x, x, 1e-9) << k << " " << q;
            EXPECT_NEAR(at.y, y, 1e-9) << k << " " << q;
        }
    }
}

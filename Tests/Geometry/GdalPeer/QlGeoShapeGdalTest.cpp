// The polylines of arcs, circles and ellipses beside OGR's
// OGR_G_ApproximateArcAngles on random and degenerate shapes. OGR turns its
// angles clockwise with y growing down: its points, y negated about a centre
// whose y is negated too, are the shape's points.
#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoEllipse.h"

#include <gtest/gtest.h>
#include <ogr_api.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Qel;

namespace {

std::vector<QlPoint2D> Ours(const QlGeometry& g, int segments)
{
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!g.GetSpatialData(points, counts, parts, segments))
        return {};
    return std::vector<QlPoint2D>(points.GetData(), points.GetData() + counts[0]);
}

// OGR's points of the same ellipse (angles in degrees, ours
// counter-clockwise), y mirrored back; the step a little over sweep / n so
// that OGR takes exactly n segments.
std::vector<QlPoint2D> Ogr(const QlPoint2D& c, double a, double b, double rotation, double start, double end,
                           int n)
{
    const double step = (end - start) / n * (1 + 1e-9);
    OGRGeometryH g = OGR_G_ApproximateArcAngles(c.x, -c.y, 0, a, b, rotation, start, end, step);
    std::vector<QlPoint2D> points;
    for (int i = 0; i < OGR_G_GetPointCount(g); ++i)
        points.emplace_back(OGR_G_GetX(g, i), -OGR_G_GetY(g, i));
    OGR_G_DestroyGeometry(g);
    return points;
}

void ExpectSame(const std::vector<QlPoint2D>& ours, const std::vector<QlPoint2D>& ogr, double size, int skip = -1)
{
    ASSERT_EQ(ours.size(), ogr.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (static_cast<int>(i) == skip)
            continue;
        EXPECT_NEAR(ours[i].x, ogr[i].x, 1e-9 * size) << i;
        EXPECT_NEAR(ours[i].y, ogr[i].y, 1e-9 * size) << i;
    }
}

}  // namespace

TEST(QlGeoShapeGdal, EllipsesAndCirclesMatchOgr)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> coord(-1e4, 1e4), axis(1e-3, 1e3), angle(-720, 720);
    std::uniform_int_distribution<int> segments(3, 180);
    for (int k = 0; k < 200; ++k) {
        const QlPoint2D c(coord(rng), coord(rng));
        // Random, then degenerate: a circle, a needle, b above a, a huge rotation.
        double a = axis(rng), b = axis(rng), rotation = angle(rng);
        if (k % 10 == 1)
            b = a;
        if (k % 10 == 2)
            b = a * 1e-9;
        if (k % 10 == 3)
            rotation = 1e6 + rotation;
        const int n = segments(rng);
        QlGeoEllipse e;
        ASSERT_TRUE(e.Make(c, a, b, rotation));
        const double size = std::fabs(c.x) + std::fabs(c.y) + a + b;
        ExpectSame(Ours(e, n), Ogr(c, a, b, rotation, 0, 360, n), size);
        QlGeoCircle circle;
        ASSERT_TRUE(circle.Make(c, a));
        ExpectSame(Ours(circle, n), Ogr(c, a, a, 0, 0, 360, n), size);
    }
}

TEST(QlGeoShapeGdal, ArcsMatchOgrApartFromTheirMiddlePoint)
{
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> coord(-1e3, 1e3), radius(1e-2, 1e3), from(0, 360), sweep(1, 359);
    std::uniform_int_distribution<int> segments(2, 120);
    for (int k = 0; k < 200; ++k) {
        const QlPoint2D c(coord(rng), coord(rng));
        const double r = radius(rng), s = from(rng), e = s + (k % 10 == 1 ? 0.01 : sweep(rng));
        QlGeoArc arc;
        ASSERT_TRUE(arc.Make(c, r, s, e));
        QlPoint2D center;
        double rr, start, end;
        arc.Get(center, rr, start, end);
        const int n = segments(rng);
        const std::vector<QlPoint2D> ours = Ours(arc, n);
        // The middle point takes the place of its nearest vertex.
        int middle = -1;
        for (size_t i = 1; i + 1 < ours.size(); ++i)
            if (ours[i] == arc.GetMiddlePoint())
                middle = static_cast<int>(i);
        ExpectSame(ours, Ogr(center, rr, rr, 0, start, end, n), std::fabs(c.x) + std::fabs(c.y) + r, middle);
    }
}

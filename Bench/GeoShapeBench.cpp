// Polylines of arcs, circles, ellipses, elliptic arcs and pies at 72
// segments beside OGR's OGR_G_ApproximateArcAngles on shapes of the same size
// and step (2.5 degrees for the half-circle arc and the half-ellipse arc and
// pie, 5 for the full shapes; OGR's pie is its arc closed through the centre
// by two more points), and hit-test loops over
// 1024 points spread over each shape's bounds. OGR has no test on the shape
// itself: beside the ellipse's hit test stands its containment test on the
// ellipse approximated at 72 segments.
#include <benchmark/benchmark.h>
#include <ogr_api.h>

#include <random>
#include <vector>

#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoEllipticArc.h"
#include "Geometry/QlGeoPie.h"
#include "Geometry/QlGeoRect.h"

using namespace Qel;

namespace {

const int kPoints = 1024;
const double kRadius = 100;

QlGeoArc HalfCircle()
{
    QlGeoArc arc;
    arc.Make(QlPoint2D(-kRadius, 0), QlPoint2D(0, kRadius), QlPoint2D(kRadius, 0));
    return arc;
}

QlGeoCircle Circle()
{
    QlGeoCircle c;
    c.Make(QlPoint2D(0, 0), kRadius);
    return c;
}

QlGeoEllipse Ellipse()
{
    QlGeoEllipse e;
    e.Make(QlPoint2D(0, 0), kRadius, kRadius / 2, 30);
    return e;
}

// The upper half of the ellipse: its polar and its parametric angles agree
// at 0 and 180, so OGR's arc of the same angles has the same ends.
template <class Shape>
Shape HalfEllipse()
{
    Shape s;
    s.Make(QlPoint2D(0, 0), kRadius, kRadius / 2, 30, 0, 180);
    return s;
}

QlGeoRect Rect()
{
    QlGeoRect r;
    r.Make(QlPoint2D(0, 0), QlSize2D(2 * kRadius, kRadius), 30);
    return r;
}

// Points spread over the bounds grown by a tenth on every side.
std::vector<QlPoint2D> Spread(const QlGeometry& g)
{
    QlRect2D b = g.GetBounds();
    b.Inflate(b.Width() / 10, b.Height() / 10);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(b.left, b.right), y(b.bottom, b.top);
    std::vector<QlPoint2D> points;
    for (int i = 0; i < kPoints; ++i)
        points.emplace_back(x(rng), y(rng));
    return points;
}

void Polyline(benchmark::State& state, const QlGeometry& g)
{
    int count = 0;
    for (auto _ : state) {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        g.GetSpatialData(points, counts, parts, 72);
        count = counts[0];
        benchmark::DoNotOptimize(points.GetData());
    }
    state.counters["points"] = count;
}

void Ogr(benchmark::State& state, double a, double b, double rotation, double start, double end, double step)
{
    int count = 0;
    for (auto _ : state) {
        OGRGeometryH g = OGR_G_ApproximateArcAngles(0, 0, 0, a, b, rotation, start, end, step);
        count = OGR_G_GetPointCount(g);
        benchmark::DoNotOptimize(g);
        OGR_G_DestroyGeometry(g);
    }
    state.counters["points"] = count;
}

void HitTest(benchmark::State& state, const QlGeometry& g)
{
    const std::vector<QlPoint2D> points = Spread(g);
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const QlPoint2D& p : points)
            hits += g.HitTest(p, 0.5);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ArcPolyline(benchmark::State& state)
{
    const QlGeoArc arc = HalfCircle();
    Polyline(state, arc);
}

void BM_OgrArc(benchmark::State& state)
{
    Ogr(state, kRadius, kRadius, 0, 0, 180, 2.5);
}

void BM_CirclePolyline(benchmark::State& state)
{
    const QlGeoCircle c = Circle();
    Polyline(state, c);
}

void BM_OgrCircle(benchmark::State& state)
{
    Ogr(state, kRadius, kRadius, 0, 0, 360, 5);
}

void BM_EllipsePolyline(benchmark::State& state)
{
    const QlGeoEllipse e = Ellipse();
    Polyline(state, e);
}

// OGR turns clockwise: -30 is the same ellipse.
void BM_OgrEllipse(benchmark::State& state)
{
    Ogr(state, kRadius, kRadius / 2, -30, 0, 360, 5);
}

void BM_EllipticArcPolyline(benchmark::State& state)
{
    const QlGeoEllipticArc arc = HalfEllipse<QlGeoEllipticArc>();
    Polyline(state, arc);
}

// OGR turns clockwise, its angles too: -30 and 0 to -180 are the same arc.
void BM_OgrEllipticArc(benchmark::State& state)
{
    Ogr(state, kRadius, kRadius / 2, -30, 0, -180, 2.5);
}

void BM_PiePolyline(benchmark::State& state)
{
    const QlGeoPie pie = HalfEllipse<QlGeoPie>();
    Polyline(state, pie);
}

// The same arc closed through the centre and back to its first point.
void BM_OgrPie(benchmark::State& state)
{
    int count = 0;
    for (auto _ : state) {
        OGRGeometryH g = OGR_G_ApproximateArcAngles(0, 0, 0, kRadius, kRadius / 2, -30, 0, -180, 2.5);
        OGR_G_AddPoint_2D(g, 0, 0);
        OGR_G_AddPoint_2D(g, OGR_G_GetX(g, 0), OGR_G_GetY(g, 0));
        count = OGR_G_GetPointCount(g);
        benchmark::DoNotOptimize(g);
        OGR_G_DestroyGeometry(g);
    }
    state.counters["points"] = count;
}

void BM_ArcHitTest(benchmark::State& state)
{
    const QlGeoArc arc = HalfCircle();
    HitTest(state, arc);
}

void BM_CircleHitTest(benchmark::State& state)
{
    const QlGeoCircle c = Circle();
    HitTest(state, c);
}

void BM_EllipseHitTest(benchmark::State& state)
{
    const QlGeoEllipse e = Ellipse();
    HitTest(state, e);
}

void BM_RectHitTest(benchmark::State& state)
{
    const QlGeoRect r = Rect();
    HitTest(state, r);
}

// The approximated ellipse as a polygon, tested for containing each point.
void BM_OgrEllipseContains(benchmark::State& state)
{
    const QlGeoEllipse e = Ellipse();
    OGRGeometryH ring = OGR_G_ApproximateArcAngles(0, 0, 0, kRadius, kRadius / 2, -30, 0, 360, 5);
    OGRGeometryH linear = OGR_G_CreateGeometry(wkbLinearRing);
    for (int i = 0; i < OGR_G_GetPointCount(ring); ++i)
        OGR_G_AddPoint_2D(linear, OGR_G_GetX(ring, i), OGR_G_GetY(ring, i));
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, linear);
    std::vector<OGRGeometryH> points;
    for (const QlPoint2D& p : Spread(e)) {
        OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
        OGR_G_SetPoint_2D(point, 0, p.x, p.y);
        points.push_back(point);
    }
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (OGRGeometryH p : points)
            hits += OGR_G_Contains(polygon, p);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * kPoints);
    for (OGRGeometryH p : points)
        OGR_G_DestroyGeometry(p);
    OGR_G_DestroyGeometry(polygon);
    OGR_G_DestroyGeometry(ring);
}

}  // namespace

BENCHMARK(BM_ArcPolyline);
BENCHMARK(BM_OgrArc);
BENCHMARK(BM_CirclePolyline);
BENCHMARK(BM_OgrCircle);
BENCHMARK(BM_EllipsePolyline);
BENCHMARK(BM_OgrEllipse);
BENCHMARK(BM_EllipticArcPolyline);
BENCHMARK(BM_OgrEllipticArc);
BENCHMARK(BM_PiePolyline);
BENCHMARK(BM_OgrPie);
BENCHMARK(BM_ArcHitTest);
BENCHMARK(BM_CircleHitTest);
BENCHMARK(BM_EllipseHitTest);
BENCHMARK(BM_RectHitTest);
BENCHMARK(BM_OgrEllipseContains);

BENCHMARK_MAIN();

// Resample of lines of 10^3 to 10^6 points beside GEOS's GEOSSimplify
// (Douglas-Peucker) and GEOSTopologyPreserveSimplify on the same lines and
// tolerance: the same job by other algorithms. The counter "kept" is the
// number of points left.
//
// The measure queries on a route of 10^6 vertices with increasing measures:
// GetCoordinateAtM (a binary search per part), GetDistanceAtM,
// GetMAtDistance and GetPointAtDistance (walks along the part), beside
// GEOSInterpolate (the point at a distance along a line) on the same line.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <vector>

#include "GeosContext.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoOperator.h"

using namespace Qel;

namespace {

constexpr double kTolerance = 0.05;

// A wavy line of n points with noise below the tolerance, x from 0 to n / 10.
std::vector<QlPoint2D> Wavy(int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    std::vector<QlPoint2D> points;
    points.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double x = 0.1 * i;
        points.emplace_back(x, 3 * std::sin(x / 7) + noise(rng));
    }
    return points;
}

using Geos = GeosContext;

void ResampleQl(benchmark::State& state)
{
    const std::vector<QlPoint2D> points = Wavy(static_cast<int>(state.range(0)));
    QlGeoLine line;
    line.Make(points.data(), static_cast<int>(points.size()));
    QlGeometry* result = nullptr;
    for (auto _ : state) {
        QlGeoOperator::Resample(&line, result, kTolerance);
        benchmark::DoNotOptimize(result);
    }
    state.counters["kept"] = result ? dynamic_cast<QlGeoLine*>(result)->GetPointCount() : 0;
    delete result;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <GEOSGeometry* (*Simplify)(GEOSContextHandle_t, const GEOSGeometry*, double)>
void SimplifyGeos(benchmark::State& state)
{
    const Geos geos;
    GEOSGeometry* line = geos.Line(Wavy(static_cast<int>(state.range(0))));
    int kept = 0;
    for (auto _ : state) {
        GEOSGeometry* simple = Simplify(geos.h(), line, kTolerance);
        kept = GEOSGetNumCoordinates_r(geos.h(), simple);
        GEOSGeom_destroy_r(geos.h(), simple);
    }
    state.counters["kept"] = kept;
    GEOSGeom_destroy_r(geos.h(), line);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SimplifyDouglasPeuckerGeos(benchmark::State& state)
{
    SimplifyGeos<GEOSSimplify_r>(state);
}

void SimplifyTopologyPreserveGeos(benchmark::State& state)
{
    SimplifyGeos<GEOSTopologyPreserveSimplify_r>(state);
}

BENCHMARK(ResampleQl)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SimplifyDouglasPeuckerGeos)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SimplifyTopologyPreserveGeos)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

// ---- Measure queries on a route of 10^6 vertices ------------------------------------

constexpr int kRoute = 1000000;

struct Route {
    std::vector<QlPoint2D> plane = Wavy(kRoute);
    QlGeoLineM line;
    double length = 0;
    Route()
    {
        std::vector<QlPoint3D> points;
        points.reserve(plane.size());
        double m = 0;
        for (size_t i = 0; i < plane.size(); ++i) {
            if (i > 0)
                m += std::hypot(plane[i].x - plane[i - 1].x, plane[i].y - plane[i - 1].y);
            points.emplace_back(plane[i].x, plane[i].y, m);
        }
        line.Make(points.data(), static_cast<int>(points.size()));
        length = m;
    }
};

Route& TheRoute()
{
    static Route route;
    return route;
}

// Queries spread over the route: the walks cost half the route on average.
template <class Query>
void Queries(benchmark::State& state, Query query)
{
    Route& route = TheRoute();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(0, route.length);
    for (auto _ : state)
        benchmark::DoNotOptimize(query(route, at(rng)));
    state.SetItemsProcessed(state.iterations());
}

void CoordinateAtM(benchmark::State& state)
{
    Queries(state, [](Route& r, double m) {
        int segment = -1;
        return r.line.GetCoordinateAtM(m, 1, &segment).x;
    });
}

void DistanceAtM(benchmark::State& state)
{
    Queries(state, [](Route& r, double m) { return r.line.GetDistanceAtM(m, 0); });
}

void MAtDistance(benchmark::State& state)
{
    Queries(state, [](Route& r, double d) { return r.line.GetMAtDistance(d, 0); });
}

void PointAtDistance(benchmark::State& state)
{
    Queries(state, [](Route& r, double d) { return r.line.GetPointAtDistance(d, 0).x; });
}

void InterpolateGeos(benchmark::State& state)
{
    Route& route = TheRoute();
    const Geos geos;
    GEOSGeometry* line = geos.Line(route.plane);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(0, route.length);
    for (auto _ : state) {
        GEOSGeometry* point = GEOSInterpolate_r(geos.h(), line, at(rng));
        GEOSGeom_destroy_r(geos.h(), point);
    }
    GEOSGeom_destroy_r(geos.h(), line);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CoordinateAtM)->Unit(benchmark::kMicrosecond);
BENCHMARK(DistanceAtM)->Unit(benchmark::kMicrosecond);
BENCHMARK(MAtDistance)->Unit(benchmark::kMicrosecond);
BENCHMARK(PointAtDistance)->Unit(benchmark::kMicrosecond);
BENCHMARK(InterpolateGeos)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Point in region on star polygons of 10 to 10^6 vertices, beside GEOS's
// prepared-geometry contains on the same polygons and points.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointRegion.h"

using namespace Qel;

namespace {

const int kPoints = 1024;

struct Fixture {
    std::vector<QlPoint2D> ring;  // closed
    std::vector<QlPoint2D> points;
    QlRect2D bounds;
};

// A star-shaped ring with n vertices and random radii; query points spread
// over its bounding box.
const Fixture& Get(int n)
{
    static std::map<int, std::unique_ptr<Fixture>> cache;
    std::unique_ptr<Fixture>& f = cache[n];
    if (!f) {
        f.reset(new Fixture);
        std::mt19937 rng(n);
        std::uniform_real_distribution<double> radius(50, 100);
        for (int i = 0; i < n; ++i) {
            const double a = 6.283185307179586 * i / n;
            const double r = radius(rng);
            f->ring.emplace_back(r * std::cos(a), r * std::sin(a));
        }
        f->ring.push_back(f->ring.front());
        f->bounds = QlOpPoints::Bounds(f->ring.data(), int(f->ring.size()));
        std::uniform_real_distribution<double> x(f->bounds.left, f->bounds.right);
        std::uniform_real_distribution<double> y(f->bounds.bottom, f->bounds.top);
        for (int i = 0; i < kPoints; ++i)
            f->points.emplace_back(x(rng), y(rng));
    }
    return *f;
}

void BM_CrossingNumber(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    const int count = int(f.ring.size());
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (const QlPoint2D& p : f.points)
            inside += QlRelPointRegion::IsWithin(p, f.ring.data(), count, &f.bounds, 1);
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ToleranceTest(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    std::vector<QlPoint2D> ring = f.ring;
    int count = int(ring.size());
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (const QlPoint2D& p : f.points)
            inside += QlRelPointRegion::IsWithin(p, ring.data(), &count, 1, f.bounds, 1e-9) != 0;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_GeosPreparedContains(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(f.ring.size()), 2);
    for (unsigned i = 0; i < f.ring.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, f.ring[i].x, f.ring[i].y);
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, seq);
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(h, shell, nullptr, 0);
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, polygon);
    std::vector<GEOSGeometry*> points;
    for (const QlPoint2D& p : f.points) {
        GEOSCoordSequence* ps = GEOSCoordSeq_create_r(h, 1, 2);
        GEOSCoordSeq_setXY_r(h, ps, 0, p.x, p.y);
        points.push_back(GEOSGeom_createPoint_r(h, ps));
    }
    // The first query builds GEOS's index; it is not timed.
    GEOSPreparedContains_r(h, prepared, points[0]);
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (GEOSGeometry* p : points)
            inside += GEOSPreparedContains_r(h, prepared, p) == 1;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * kPoints);
    for (GEOSGeometry* p : points)
        GEOSGeom_destroy_r(h, p);
    GEOSPreparedGeom_destroy_r(h, prepared);
    GEOSGeom_destroy_r(h, polygon);
    GEOS_finish_r(h);
}

}  // namespace

BENCHMARK(BM_CrossingNumber)->RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToleranceTest)->RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeosPreparedContains)->RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

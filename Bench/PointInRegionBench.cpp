// Point in region on star polygons of 10 to 10^6 vertices, beside GEOS on the
// same polygons and points. Work PointInRegion counts the preparation in
// each call: our region index made and asked, beside plain GEOSContains and
// GEOS preparing its geometry each time; work PointInRegionPrepared makes
// both indexes beforehand. The plain crossing test and the tolerance test
// run without an index. Each run checks that both sides count the same
// points inside.
#include <geos_c.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRegionIndex.h"
#include "Algorithm/QlRelPointRegion.h"
#include "BenchHeap.h"
#include "BenchRatio.h"

using namespace Qel;

namespace {

const int kPoints = 1024;

struct Fixture {
    std::vector<QlPoint2D> ring;  // closed
    std::vector<QlPoint2D> points;
    QlRect2D bounds;
    int inside = -1;              // by our crossing-number test
};

// A star-shaped ring with n vertices and random radii; query points spread
// over its bounding box.
Fixture& Get(int n)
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
        f->inside = 0;
        for (const QlPoint2D& p : f->points)
            f->inside += QlRelPointRegion::IsWithin(p, f->ring.data(), int(f->ring.size()), &f->bounds, 0);
    }
    return *f;
}

// Plain contains costs far more per point as the polygon grows: the work
// with the preparation counted asks the first points only at larger sizes,
// on every side.
int Used(int n)
{
    return n <= 1000 ? kPoints : n <= 10000 ? 32 : 4;
}

// Our count of the first used points.
int InsideOfFirst(const Fixture& f, int used)
{
    int want = 0;
    for (int i = 0; i < used; ++i)
        want += QlRelPointRegion::IsWithin(f.points[i], f.ring.data(), int(f.ring.size()), &f.bounds, 0);
    return want;
}

void Finish(benchmark::State& state, const Fixture& f, int inside)
{
    state.counters["inside"] = inside;
    if (inside != f.inside)
        state.SkipWithError("the inside counts differ");
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_CrossingNumber(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    ReportHeap(state);
    const int count = int(f.ring.size());
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (const QlPoint2D& p : f.points)
            inside += QlRelPointRegion::IsWithin(p, f.ring.data(), count, &f.bounds, 0);
        benchmark::DoNotOptimize(inside);
    }
    Finish(state, f, inside);
}

void BM_ToleranceTest(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    ReportHeap(state);
    std::vector<QlPoint2D> ring = f.ring;
    int count = int(ring.size());
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (const QlPoint2D& p : f.points)
            inside += QlRelPointRegion::IsWithin(p, ring.data(), &count, 1, f.bounds, 1e-9) == 1;
        benchmark::DoNotOptimize(inside);
    }
    Finish(state, f, inside);
}

// The polygon and the query points in GEOS.
struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* polygon = nullptr;
    std::vector<GEOSGeometry*> points;

    explicit Geos(const Fixture& f)
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(f.ring.size()), 2);
        for (unsigned i = 0; i < f.ring.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, f.ring[i].x, f.ring[i].y);
        polygon = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
        for (const QlPoint2D& p : f.points) {
            GEOSCoordSequence* ps = GEOSCoordSeq_create_r(h, 1, 2);
            GEOSCoordSeq_setXY_r(h, ps, 0, p.x, p.y);
            points.push_back(GEOSGeom_createPoint_r(h, ps));
        }
    }
    ~Geos()
    {
        for (GEOSGeometry* p : points)
            GEOSGeom_destroy_r(h, p);
        GEOSGeom_destroy_r(h, polygon);
        GEOS_finish_r(h);
    }
};

void BM_GeosContains(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Fixture& f = Get(n);
    Geos g(f);
    const int used = Used(n);
    ReportHeap(state);
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (int i = 0; i < used; ++i)
            inside += GEOSContains_r(g.h, g.polygon, g.points[i]) == 1;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.counters["points"] = used;
    if (inside != InsideOfFirst(f, used))
        state.SkipWithError("the inside counts differ");
    state.SetItemsProcessed(state.iterations() * used);
}

// The index made in every call, then asked.
void BM_IndexAndWithin(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Fixture& f = Get(n);
    const int used = Used(n);
    const int count = int(f.ring.size());
    ReportHeap(state);
    int inside = 0;
    for (auto _ : state) {
        const QlRegionIndex index(f.ring.data(), &count, 1);
        inside = 0;
        for (int i = 0; i < used; ++i)
            inside += index.IsWithin(f.points[i], 0);
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    if (inside != InsideOfFirst(f, used))
        state.SkipWithError("the inside counts differ");
    state.SetItemsProcessed(state.iterations() * used);
}

// The index made beforehand, as GEOS's prepared one.
void BM_IndexedWithin(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    const int count = int(f.ring.size());
    const QlRegionIndex index(f.ring.data(), &count, 1);
    ReportHeap(state);
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (const QlPoint2D& p : f.points)
            inside += index.IsWithin(p, 0);
        benchmark::DoNotOptimize(inside);
    }
    Finish(state, f, inside);
}

void BM_GeosPreparedContains(benchmark::State& state)
{
    const Fixture& f = Get(int(state.range(0)));
    Geos g(f);
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(g.h, g.polygon);
    // The first query builds GEOS's index; it is not timed here.
    GEOSPreparedContains_r(g.h, prepared, g.points[0]);
    ReportHeap(state);
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (GEOSGeometry* p : g.points)
            inside += GEOSPreparedContains_r(g.h, prepared, p) == 1;
        benchmark::DoNotOptimize(inside);
    }
    GEOSPreparedGeom_destroy_r(g.h, prepared);
    Finish(state, f, inside);
}

// Preparation (with the index its first query builds) and the queries.
void BM_GeosPrepareAndContains(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Fixture& f = Get(n);
    Geos g(f);
    const int used = Used(n);
    ReportHeap(state);
    int inside = 0;
    for (auto _ : state) {
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(g.h, g.polygon);
        inside = 0;
        for (int i = 0; i < used; ++i)
            inside += GEOSPreparedContains_r(g.h, prepared, g.points[i]) == 1;
        benchmark::DoNotOptimize(inside);
        GEOSPreparedGeom_destroy_r(g.h, prepared);
    }
    state.counters["inside"] = inside;
    if (inside != InsideOfFirst(f, used))
        state.SkipWithError("the inside counts differ");
    state.SetItemsProcessed(state.iterations() * used);
}

}  // namespace

#define QL_SIZES RangeMultiplier(10)->Range(10, 1000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_IndexAndWithin)->Name("PointInRegion/Ours")->QL_SIZES;
// Plain contains walks the whole polygon per point: sizes up to 10^5.
BENCHMARK(BM_GeosContains)->Name("PointInRegion/Geos")->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeosPrepareAndContains)->Name("PointInRegion/GeosPrepared")->QL_SIZES;
BENCHMARK(BM_IndexedWithin)->Name("PointInRegionPrepared/Ours")->QL_SIZES;
BENCHMARK(BM_GeosPreparedContains)->Name("PointInRegionPrepared/GeosPrepared")->QL_SIZES;
BENCHMARK(BM_CrossingNumber)->Name("CrossingNumber/Ours")->QL_SIZES;
BENCHMARK(BM_ToleranceTest)->Name("ToleranceTest/Ours")->QL_SIZES;

QL_BENCH_RATIO_MAIN();

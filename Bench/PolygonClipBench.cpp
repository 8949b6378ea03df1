// Difference, intersection, union and exclusive-or of two overlapping
// polygons of 10^2 to 10^5 vertices: the region operation (polygon clipper
// with its conversions) beside GEOS on the same rings. Each run checks that
// both sides give the same area and vertex count, and reports the heap the
// C allocator holds when it starts.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <map>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <vector>

#include "Algorithm/QlOpRegions.h"
#include "BenchHeap.h"

using namespace Qel;

namespace {

// A closed star-shaped ring of n vertices around (cx, cy): a wavy circle with
// a little noise, so that the boundaries of two such rings cross a few dozen
// times whatever n (spiky rings would cross each other O(n^2) times).
std::vector<QlPoint2D> Star(int n, double cx, double cy, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.2 / n, 0.2 / n);
    std::vector<QlPoint2D> ring;
    ring.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double r = 1 + 0.1 * std::sin(7 * a + seed) + noise(rng);
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    ring.push_back(ring.front());
    return ring;
}

struct Input {
    std::vector<QlPoint2D> a, b;
    explicit Input(int n) : a(Star(n, 0, 0, 1)), b(Star(n, 0.5, 0.3, 2)) {}
};

void QuietHandler(const char*, ...) {}

GEOSGeometry* ToGeos(GEOSContextHandle_t h, const std::vector<QlPoint2D>& ring)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
    for (unsigned i = 0; i < ring.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, ring[i].x, ring[i].y);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

GEOSGeometry* Run(GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b, int op)
{
    switch (op) {
    case 0: return GEOSDifference_r(h, a, b);
    case 1: return GEOSIntersection_r(h, a, b);
    case 2: return GEOSUnion_r(h, a, b);
    default: return GEOSSymDifference_r(h, a, b);
    }
}

// The area and vertex count (closing repeats included) of a result.
struct Outcome {
    double area = 0;
    int vertices = 0;
};

// The two rings of one size in GEOS.
struct GeosInput {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* a;
    GEOSGeometry* b;
    explicit GeosInput(const Input& in)
    {
        GEOSContext_setNoticeHandler_r(h, QuietHandler);
        GEOSContext_setErrorHandler_r(h, QuietHandler);
        a = ToGeos(h, in.a);
        b = ToGeos(h, in.b);
    }
    ~GeosInput()
    {
        GEOSGeom_destroy_r(h, a);
        GEOSGeom_destroy_r(h, b);
        GEOS_finish_r(h);
    }
    Outcome Of(const GEOSGeometry* r) const
    {
        Outcome o;
        if (r) {
            GEOSArea_r(h, r, &o.area);
            o.vertices = GEOSGetNumCoordinates_r(h, r);
        }
        return o;
    }
};

// GEOS's outcome of one size and operation, found once.
Outcome GeosOutcome(int n, int op)
{
    static std::map<std::pair<int, int>, Outcome> cache;
    auto it = cache.find({n, op});
    if (it != cache.end())
        return it->second;
    GeosInput g{Input(n)};
    GEOSGeometry* r = Run(g.h, g.a, g.b, op);
    const Outcome o = g.Of(r);
    if (r)
        GEOSGeom_destroy_r(g.h, r);
    return cache[{n, op}] = o;
}

void Check(benchmark::State& state, const Outcome& got, const Outcome& want)
{
    state.counters["area"] = got.area;
    state.counters["vertices"] = got.vertices;
    if (std::fabs(got.area - want.area) > 1e-9 * want.area)
        state.SkipWithError("the areas differ");
    else if (got.vertices != want.vertices)
        state.SkipWithError("the vertex counts differ");
}

void Ql(benchmark::State& state, int op)
{
    const int n = static_cast<int>(state.range(0));
    Input in(n);
    int na = static_cast<int>(in.a.size()), nb = static_cast<int>(in.b.size());
    const Outcome want = GeosOutcome(n, op);
    ReportHeap(state);
    Outcome got;
    for (auto _ : state) {
        QlPoint2D* points = nullptr;
        int* parts = nullptr;
        int count = 0;
        benchmark::DoNotOptimize(
            QlOpRegions::Intersects(in.a.data(), &na, 1, in.b.data(), &nb, 1, points, parts, count, op));
        if (got.vertices == 0) {  // the first result is checked
            int first = 0;
            double doubled = 0;
            for (int k = 0; k < count; ++k) {
                for (int i = first; i + 1 < first + parts[k]; ++i)
                    doubled += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
                first += parts[k];
            }
            got.area = std::fabs(doubled) / 2;
            got.vertices = first;
        }
        delete[] points;
        delete[] parts;
    }
    Check(state, got, want);
    state.SetItemsProcessed(state.iterations() * (na + nb));
}

void Geos(benchmark::State& state, int op)
{
    const int n = static_cast<int>(state.range(0));
    Input in(n);
    GeosInput g(in);
    ReportHeap(state);
    Outcome got;
    for (auto _ : state) {
        GEOSGeometry* r = Run(g.h, g.a, g.b, op);
        benchmark::DoNotOptimize(r);
        if (r && got.vertices == 0)
            got = g.Of(r);
        if (r)
            GEOSGeom_destroy_r(g.h, r);
    }
    Check(state, got, GeosOutcome(n, op));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.a.size() + in.b.size()));
}

void QlDifference(benchmark::State& s) { Ql(s, 0); }
void QlIntersection(benchmark::State& s) { Ql(s, 1); }
void QlUnion(benchmark::State& s) { Ql(s, 2); }
void QlXor(benchmark::State& s) { Ql(s, 3); }
void GeosDifference(benchmark::State& s) { Geos(s, 0); }
void GeosIntersection(benchmark::State& s) { Geos(s, 1); }
void GeosUnion(benchmark::State& s) { Geos(s, 2); }
void GeosXor(benchmark::State& s) { Geos(s, 3); }

} // namespace

#define QL_SIZES RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)
BENCHMARK(QlDifference)->QL_SIZES;
BENCHMARK(GeosDifference)->QL_SIZES;
BENCHMARK(QlIntersection)->QL_SIZES;
BENCHMARK(GeosIntersection)->QL_SIZES;
BENCHMARK(QlUnion)->QL_SIZES;
BENCHMARK(GeosUnion)->QL_SIZES;
BENCHMARK(QlXor)->QL_SIZES;
BENCHMARK(GeosXor)->QL_SIZES;

BENCHMARK_MAIN();

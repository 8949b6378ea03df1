// Regions of 10 to 10^6 vertices with four holes: the area beside GEOS's
// GEOSArea, on the region that keeps its prepared form and on a new copy;
// point in region with the preparation counted in each call (beside plain
// GEOSContains and GEOS preparing each time) and without it (beside GEOS's
// prepared geometry), on the same points; and the binary record saved and
// loaded with every codec beside GEOS's WKB writer and reader of the same
// polygon. Areas agree within 1e-12 and inside counts exactly, or the row
// fails. The ring signs
// alone on 10 to 10^4 rings (quadratic in the rings), which GEOS does not
// compute: a polygon there says which rings are holes.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Geometry/QlGeoRegion.h"
#include "GeometryRecordLoops.h"
#include "GeosWkb.h"

using namespace Qel;

namespace {

const int kQueries = 256;

using Ring = std::vector<QlPoint2D>;

// n vertices around (cx, cy) at radii between r0 and r1, closed.
Ring Star(std::mt19937& rng, double cx, double cy, double r0, double r1, int n)
{
    std::uniform_real_distribution<double> radius(r0, r1);
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double r = radius(rng);
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    ring.push_back(ring.front());
    return ring;
}

struct Fixture {
    std::vector<Ring> rings;  // the shell, then four holes
    QlGeoRegion region;
    std::vector<QlPoint2D> queries;

    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* polygon = nullptr;
    std::vector<GEOSGeometry*> points;

    explicit Fixture(int n)
    {
        std::mt19937 rng(static_cast<unsigned>(n));
        rings.push_back(Star(rng, 0, 0, 50, 100, std::max(3, n / 2)));
        for (double cx : {-25.0, 25.0})
            for (double cy : {-25.0, 25.0})
                rings.push_back(Star(rng, cx, cy, 5, 10, std::max(3, n / 8)));
        std::vector<QlPoint2D> all;
        std::vector<int> sizes;
        for (const Ring& r : rings) {
            all.insert(all.end(), r.begin(), r.end());
            sizes.push_back(static_cast<int>(r.size()));
        }
        region.Make(all.data(), sizes.data(), static_cast<int>(sizes.size()));
        const QlRect2D b = region.GetBounds();
        std::uniform_real_distribution<double> x(b.left, b.right), y(b.bottom, b.top);
        for (int i = 0; i < kQueries; ++i)
            queries.emplace_back(x(rng), y(rng));

        std::vector<GEOSGeometry*> holes;
        for (size_t i = 1; i < rings.size(); ++i)
            holes.push_back(LinearRing(rings[i]));
        polygon = GEOSGeom_createPolygon_r(h, LinearRing(rings[0]), holes.data(), static_cast<unsigned>(holes.size()));
        for (const QlPoint2D& p : queries)
            points.push_back(GEOSGeom_createPointFromXY_r(h, p.x, p.y));
    }
    ~Fixture()
    {
        for (GEOSGeometry* p : points)
            GEOSGeom_destroy_r(h, p);
        GEOSGeom_destroy_r(h, polygon);
        GEOS_finish_r(h);
    }

    GEOSGeometry* LinearRing(const Ring& ring) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
        for (size_t i = 0; i < ring.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), ring[i].x, ring[i].y);
        return GEOSGeom_createLinearRing_r(h, seq);
    }
};

const Fixture& Get(int n)
{
    static std::map<int, std::unique_ptr<Fixture>> cache;
    std::unique_ptr<Fixture>& f = cache[n];
    if (!f)
        f.reset(new Fixture(n));
    return *f;
}

int Vertices(const benchmark::State& state)
{
    return static_cast<int>(state.range(0));
}

// Plain GEOSContains relates the whole polygon to each point (about 25 ms a
// point at 10^4 vertices): the larger sizes ask the first points only, on
// both sides of the work.
int QueriesAt(int n)
{
    return n <= 1000 ? kQueries : n <= 10000 ? 8 : 2;
}

void CheckArea(benchmark::State& state, double ours, double geos)
{
    if (!(std::fabs(ours - geos) <= 1e-12 * std::fabs(geos)))
        state.SkipWithError("the areas differ");
}

double GeosAreaOf(const Fixture& f)
{
    double area = 0;
    GEOSArea_r(f.h, f.polygon, &area);
    return area;
}

// The region keeps its prepared form (the ring signs) between calls.
void Area(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    double area = 0;
    for (auto _ : state) {
        area = f.region.GetArea();
        benchmark::DoNotOptimize(area);
    }
    state.counters["area"] = area;
    CheckArea(state, area, GeosAreaOf(f));
    state.SetItemsProcessed(state.iterations() * f.region.GetPointCount());
}

void GeosArea(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    double area = 0;
    for (auto _ : state) {
        GEOSArea_r(f.h, f.polygon, &area);
        benchmark::DoNotOptimize(area);
    }
    state.counters["area"] = area;
    state.SetItemsProcessed(state.iterations() * f.region.GetPointCount());
}

// A new copy each time, so the ring signs are found in every call; GEOS
// copies its polygon the same way.
void AreaOfCopy(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    double area = QlGeoRegion(f.region).GetArea();  // the allocator warmed, as for GEOS
    for (auto _ : state) {
        const QlGeoRegion copy(f.region);
        area = copy.GetArea();
        benchmark::DoNotOptimize(area);
    }
    CheckArea(state, area, GeosAreaOf(f));
    state.SetItemsProcessed(state.iterations() * f.region.GetPointCount());
}

void GeosAreaOfCopy(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    double area = 0;
    GEOSGeom_destroy_r(f.h, GEOSGeom_clone_r(f.h, f.polygon));  // the allocator warmed
    for (auto _ : state) {
        GEOSGeometry* copy = GEOSGeom_clone_r(f.h, f.polygon);
        GEOSArea_r(f.h, copy, &area);
        benchmark::DoNotOptimize(area);
        GEOSGeom_destroy_r(f.h, copy);
    }
    state.SetItemsProcessed(state.iterations() * f.region.GetPointCount());
}

int GeosInside(const Fixture& f, int queries)
{
    int inside = 0;
    for (int i = 0; i < queries; ++i)
        inside += GEOSContains_r(f.h, f.polygon, f.points[static_cast<size_t>(i)]) == 1;
    return inside;
}

// GEOS's count of the first queries, by its prepared geometry.
int GeosPreparedInside(const Fixture& f, int queries)
{
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(f.h, f.polygon);
    int inside = 0;
    for (int i = 0; i < queries; ++i)
        inside += GEOSPreparedContains_r(f.h, prepared, f.points[static_cast<size_t>(i)]) == 1;
    GEOSPreparedGeom_destroy_r(f.h, prepared);
    return inside;
}

void CheckInside(benchmark::State& state, const Fixture& f, int queries, int inside)
{
    state.counters["inside"] = inside;
    if (inside != GeosPreparedInside(f, queries))
        state.SkipWithError("the inside counts differ");
    state.SetItemsProcessed(state.iterations() * queries);
}

// An edit that moves nothing each time drops the prepared form, so the
// preparation is counted in every call.
void PtInRegion(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    const int queries = QueriesAt(Vertices(state));
    QlGeoRegion region(f.region);
    int inside = 0;
    for (auto _ : state) {
        region.Offset(0.0, 0.0);
        inside = 0;
        for (int i = 0; i < queries; ++i)
            inside += region.PtInRegion(f.queries[static_cast<size_t>(i)], 0);
        benchmark::DoNotOptimize(inside);
    }
    CheckInside(state, f, queries, inside);
}

// The prepared form made before the timing, as GEOS's prepared index is.
void PtInPreparedRegion(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    f.region.GetPrepared().GetIndex();
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (const QlPoint2D& p : f.queries)
            inside += f.region.PtInRegion(p, 0);
        benchmark::DoNotOptimize(inside);
    }
    CheckInside(state, f, kQueries, inside);
}

void GeosContains(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    const int queries = QueriesAt(Vertices(state));
    int inside = 0;
    for (auto _ : state) {
        inside = GeosInside(f, queries);
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    if (inside != GeosPreparedInside(f, queries))
        state.SkipWithError("plain and prepared GEOS differ");
    state.SetItemsProcessed(state.iterations() * queries);
}

// Preparation (with the index its first query builds) and the queries.
void GeosPrepareAndContains(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    const int queries = QueriesAt(Vertices(state));
    int inside = 0;
    for (auto _ : state) {
        inside = GeosPreparedInside(f, queries);
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * queries);
}

void GeosPreparedContains(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(f.h, f.polygon);
    GEOSPreparedContains_r(f.h, prepared, f.points[0]);  // builds the index, not timed
    int inside = 0;
    for (auto _ : state) {
        inside = 0;
        for (GEOSGeometry* p : f.points)
            inside += GEOSPreparedContains_r(f.h, prepared, p) == 1;
        benchmark::DoNotOptimize(inside);
    }
    GEOSPreparedGeom_destroy_r(f.h, prepared);
    CheckInside(state, f, kQueries, inside);
}

void Finish(benchmark::State& state, size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Save(benchmark::State& state)
{
    const QlGeoRegion& region = Get(Vertices(state)).region;
    Finish(state, RecordSaving(state, region, static_cast<QlDataCodec::CodecType>(state.range(1))));
}

void Load(benchmark::State& state)
{
    const QlGeoRegion& region = Get(Vertices(state)).region;
    const auto codec = static_cast<QlDataCodec::CodecType>(state.range(1));
    Finish(state, RecordLoading<QlGeoRegion>(state, RecordOf(region, codec)));
}

void GeosWkbWrite(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    Finish(state, GeosWkbWriting(state, f.h, f.polygon));
}

void GeosWkbRead(benchmark::State& state)
{
    const Fixture& f = Get(Vertices(state));
    Finish(state, GeosWkbReading(state, f.h, f.polygon));
}

// A grid of squares, each with a square hole, the rings shuffled.
void CheckPolygon(benchmark::State& state)
{
    const int rings = static_cast<int>(state.range(0));
    std::vector<QlPoint2D> points;
    std::vector<int> sizes;
    const int cells = rings / 2;
    const int side = static_cast<int>(std::ceil(std::sqrt(cells)));
    std::vector<std::vector<QlPoint2D>> all;
    for (int c = 0; c < cells; ++c) {
        const double x = 10.0 * (c % side), y = 10.0 * (c / side);
        all.push_back({{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}, {x, y}});
        all.push_back({{x + 2, y + 2}, {x + 2, y + 6}, {x + 6, y + 6}, {x + 6, y + 2}, {x + 2, y + 2}});
    }
    std::shuffle(all.begin(), all.end(), std::mt19937(7));
    for (const auto& r : all) {
        points.insert(points.end(), r.begin(), r.end());
        sizes.push_back(static_cast<int>(r.size()));
    }
    std::vector<int> signs(sizes.size());
    const QlGeoRegion region;
    for (auto _ : state) {
        region.CheckPolygon(points.data(), sizes.data(), static_cast<int>(sizes.size()), signs.data());
        benchmark::DoNotOptimize(signs.data());
    }
    state.counters["holes"] = static_cast<double>(std::count(signs.begin(), signs.end(), -1));
    state.SetItemsProcessed(state.iterations() * rings);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n = 10; n <= 1000000; n *= 10)
        b->Arg(n);
}

// Plain GEOSContains stops at 10^5 vertices.
void PlainSizes(benchmark::internal::Benchmark* b)
{
    for (int n = 10; n <= 100000; n *= 10)
        b->Arg(n);
}

void Codecs(benchmark::internal::Benchmark* b)
{
    for (int n = 10; n <= 1000000; n *= 10)
        for (int codec = 0; codec <= 4; ++codec)
            b->Args({n, codec});
}

// GEOS's WKB beside the uncompressed record (codec 0).
void WkbSizes(benchmark::internal::Benchmark* b)
{
    for (int n = 10; n <= 1000000; n *= 10)
        b->Args({n, 0});
}

}  // namespace

BENCHMARK(Area)->Name("Area/Ours")->Apply(Sizes)->ArgNames({"n"});
BENCHMARK(GeosArea)->Name("Area/Geos")->Apply(Sizes)->ArgNames({"n"});
BENCHMARK(AreaOfCopy)->Name("AreaOfCopy/Ours")->Apply(Sizes)->ArgNames({"n"});
BENCHMARK(GeosAreaOfCopy)->Name("AreaOfCopy/Geos")->Apply(Sizes)->ArgNames({"n"});
BENCHMARK(PtInRegion)->Name("PointInRegion/Ours")->Apply(Sizes)->ArgNames({"n"})->Unit(benchmark::kMicrosecond);
BENCHMARK(GeosContains)->Name("PointInRegion/Geos")->Apply(PlainSizes)->ArgNames({"n"})->Unit(benchmark::kMicrosecond);
BENCHMARK(GeosPrepareAndContains)
    ->Name("PointInRegion/GeosPrepared")
    ->Apply(Sizes)
    ->ArgNames({"n"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PtInPreparedRegion)
    ->Name("PointInRegionPrepared/Ours")
    ->Apply(Sizes)
    ->ArgNames({"n"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(GeosPreparedContains)
    ->Name("PointInRegionPrepared/GeosPrepared")
    ->Apply(Sizes)
    ->ArgNames({"n"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Save)->Name("Save/Ours")->Apply(Codecs)->ArgNames({"n", "codec"});
BENCHMARK(GeosWkbWrite)->Name("Save/GeosWkb")->Apply(WkbSizes)->ArgNames({"n", "codec"});
BENCHMARK(Load)->Name("Load/Ours")->Apply(Codecs)->ArgNames({"n", "codec"});
BENCHMARK(GeosWkbRead)->Name("Load/GeosWkb")->Apply(WkbSizes)->ArgNames({"n", "codec"});
BENCHMARK(CheckPolygon)
    ->Name("CheckPolygon/Ours")
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->ArgNames({"rings"})
    ->Unit(benchmark::kMicrosecond);

QL_BENCH_RATIO_MAIN();

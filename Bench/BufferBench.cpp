// The classic buffer beside GEOSBufferWithParams with the same segment
// count (12 a half circle, 6 a quadrant; round caps and joins) on the same
// geometries: 10^3 random polylines of 100 vertices (in a square 100 wide,
// radius 2) and 10^3 star-shaped regions of 100 vertices (radius 1). Each
// row buffers all of them; the areas of the two sides agree within 1 %
// (their arcs' vertices differ), else the row fails.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "GeosContext.h"
#include "Geometry/QlGeoRegion.h"
#include "Operation/QlBuffer.h"

using namespace Qel;

namespace {

struct BufferBenchInput {
    std::vector<std::vector<QlPoint2D>> shapes;
    bool regions = false;
    double radius = 1;
};

const BufferBenchInput& BufferBenchLines()
{
    static const BufferBenchInput input = [] {
        BufferBenchInput in;
        in.radius = 2;
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> at(0, 100);
        in.shapes.resize(1000);
        for (auto& line : in.shapes) {
            line.resize(100);
            for (QlPoint2D& p : line)
                p = QlPoint2D(at(rng), at(rng));
        }
        return in;
    }();
    return input;
}

const BufferBenchInput& BufferBenchRegions()
{
    static const BufferBenchInput input = [] {
        BufferBenchInput in;
        in.regions = true;
        in.radius = 1;
        std::mt19937 rng(12);
        std::uniform_real_distribution<double> wobble(0.8, 1.2);
        in.shapes.resize(1000);
        for (auto& ring : in.shapes) {
            for (int i = 0; i < 100; ++i) {
                const double angle = 2 * M_PI * i / 100, r = 30 * wobble(rng);
                ring.push_back(QlPoint2D(50 + r * std::cos(angle), 50 + r * std::sin(angle)));
            }
            ring.push_back(ring.front());
        }
        return in;
    }();
    return input;
}

double BufferBenchOurs(const BufferBenchInput& in)
{
    QlBuffer::SetParam(in.radius, 12);
    double area = 0;
    QlGeoRegion region, buffer;
    for (const auto& shape : in.shapes) {
        bool ok;
        if (in.regions) {
            region.Make(shape.data(), int(shape.size()));
            ok = QlBuffer::CreateBuffer(&region, buffer);
        } else {
            ok = QlBuffer::CreateBuffer(const_cast<QlPoint2D*>(shape.data()), int(shape.size()), buffer);
        }
        area += ok ? buffer.GetArea() : 0;
    }
    return area;
}

double BufferBenchGeos(const GeosContext& geos, const std::vector<GEOSGeometry*>& inputs, double radius)
{
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setQuadrantSegments_r(geos.h(), params, 6);
    double total = 0;
    for (GEOSGeometry* g : inputs) {
        GEOSGeometry* b = GEOSBufferWithParams_r(geos.h(), g, params, radius);
        double a = 0;
        if (b)
            GEOSArea_r(geos.h(), b, &a);
        total += a;
        GEOSGeom_destroy_r(geos.h(), b);
    }
    GEOSBufferParams_destroy_r(geos.h(), params);
    return total;
}

std::vector<GEOSGeometry*> BufferBenchGeosInputs(const GeosContext& geos, const BufferBenchInput& in)
{
    std::vector<GEOSGeometry*> inputs;
    for (const auto& shape : in.shapes)
        inputs.push_back(in.regions ? geos.Polygon(shape) : geos.Line(shape));
    return inputs;
}

// Both sides' areas, computed once, must agree.
bool BufferBenchAgree(const BufferBenchInput& in)
{
    GeosContext geos;
    std::vector<GEOSGeometry*> inputs = BufferBenchGeosInputs(geos, in);
    const double theirs = BufferBenchGeos(geos, inputs, in.radius);
    for (GEOSGeometry* g : inputs)
        GEOSGeom_destroy_r(geos.h(), g);
    const double ours = BufferBenchOurs(in);
    return std::fabs(ours - theirs) <= 1e-2 * theirs;
}

void BufferBenchRunOurs(benchmark::State& state, const BufferBenchInput& in)
{
    if (!BufferBenchAgree(in)) {
        state.SkipWithError("the buffers' areas differ");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(BufferBenchOurs(in));
    state.counters["shapes"] = double(in.shapes.size());
}

void BufferBenchRunGeos(benchmark::State& state, const BufferBenchInput& in)
{
    GeosContext geos;
    std::vector<GEOSGeometry*> inputs = BufferBenchGeosInputs(geos, in);
    for (auto _ : state)
        benchmark::DoNotOptimize(BufferBenchGeos(geos, inputs, in.radius));
    for (GEOSGeometry* g : inputs)
        GEOSGeom_destroy_r(geos.h(), g);
    state.counters["shapes"] = double(in.shapes.size());
}

void Lines_Ours(benchmark::State& state) { BufferBenchRunOurs(state, BufferBenchLines()); }
void Lines_Geos(benchmark::State& state) { BufferBenchRunGeos(state, BufferBenchLines()); }
void Regions_Ours(benchmark::State& state) { BufferBenchRunOurs(state, BufferBenchRegions()); }
void Regions_Geos(benchmark::State& state) { BufferBenchRunGeos(state, BufferBenchRegions()); }

}  // namespace

BENCHMARK(Lines_Ours)->Name("ClassicLines/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Lines_Geos)->Name("ClassicLines/Geos")->Unit(benchmark::kMillisecond);
BENCHMARK(Regions_Ours)->Name("ClassicRegions/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Regions_Geos)->Name("ClassicRegions/Geos")->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN();

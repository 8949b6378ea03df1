// The classic buffer beside GEOSBufferWithParams with the same segment
// count (12 a half circle, 6 a quadrant; round caps and joins) on the same
// geometries: 10^3 random polylines of 100 vertices (in a square 100 wide,
// radius 2) and 10^3 star-shaped regions of 100 vertices (radius 1). Each
// row buffers all of them; the areas of the two sides agree within 1 %
// (their arcs' vertices differ), else the row fails.
//
// The buffer by a parameter record (the outline engine, 12 segments a half
// circle) beside GEOSBufferWithParams with 6 a quadrant on the same
// geometries, round and flat ends: 10^4 points (radius 1), 10^3 polylines
// of 10^3 vertices (random walks, radius 1), one polyline of 10^6 vertices
// (a track heading east, radius 1) and 10^3 regions of 100 vertices with two
// holes of 20 (radius 1). Flat ends on lines are mitred (the two-distance
// buffer), so GEOS runs with mitre joins there; the long track has round
// ends only (the two-distance buffer's union of quadrilaterals takes
// minutes on 10^6 vertices).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "GeosContext.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Operation/QlBuffer.h"

using namespace Qel;

namespace {

// Times the library's buffers against GEOS on the same seeded shapes and fails a row whose total
// area strays from GEOS's. Two families follow this pattern: the classic calls, whose radius is
// set beforehand, and the calls that carry a parameter record. An input function builds its shapes
// on first use and keeps them in a static that feeds both sides. On our side a run function
// compares the areas before its timed loop, so the check does not count towards the time. The row
// names registered at the end pair the two sides for the ratio lines.
struct BufferBenchInput {
    std::vector<std::vector<QlPoint2D>> shapes;
    bool regions = false;
    double radius = 1;
};

const BufferBenchInput& BufferBenchLines()
{
    // Built at the first call and then kept, because the benchmark library may call a row several
    // times to settle its iteration count, and the other side's row needs the same shapes.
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
            // The angle grows in steps of 3.6 degrees, so the ring runs counterclockwise around
            // (50, 50) and cannot cross itself, whatever the radii. At i = 25 the vertex lies at x
            // = 50 and y between 74 and 86.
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
    // The classic CreateBuffer calls below take no radius or segment count, so both must be set
    // first. It is repeated on each pass because the line rows use radius 2 and the region rows
    // radius 1 in one process.
    QlBuffer::SetParam(in.radius, 12);
    double area = 0;
    QlGeoRegion region, buffer;
    for (const auto& shape : in.shapes) {
        bool ok;
        if (in.regions) {
            region.Make(shape.data(), int(shape.size()));
            ok = QlBuffer::CreateBuffer(&region, buffer);
        } else {
            // This overload takes a pointer to mutable points, while the shapes are shared by the
            // rows. The comparison holds only as long as the call leaves them unchanged.
            ok = QlBuffer::CreateBuffer(const_cast<QlPoint2D*>(shape.data()), int(shape.size()), buffer);
        }
        // A failed buffer adds 0 and so lowers the total. With 1000 shapes of like area each is
        // about 0.1 % of the sum, so the 1 % check trips after roughly ten losses.
        area += ok ? buffer.GetArea() : 0;
    }
    return area;
}

double BufferBenchGeos(const GeosContext& geos, const std::vector<GEOSGeometry*>& inputs, double radius)
{
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    // Six a quadrant makes 12 over a half circle, matching SetParam on our side. Caps and joins
    // stay at GEOS's defaults, which are round.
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

// The caller owns the geometries and must destroy each of them while the context that made them
// still lives.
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
    // The tolerance is relative to GEOS's total: for 500000 a difference of 5000 still passes. A
    // NaN on either side makes the comparison false and so counts as disagreement.
    return std::fabs(ours - theirs) <= 1e-2 * theirs;
}

void BufferBenchRunOurs(benchmark::State& state, const BufferBenchInput& in)
{
    // Checked before the loop to stay out of the time, and on our side alone, since the GEOS row
    // would only repeat the same comparison.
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

// ---- The buffer by a parameter record ------------------------------------

// The shapes of one work: points (one point a shape), lines, or regions
// (rings of one shape one after another, part counts beside).
struct ParamBenchInput {
    int kind = 0;  // 0 points, 1 lines, 2 regions
    std::vector<std::vector<QlPoint2D>> shapes;
    // Filled for regions alone, in step with shapes: counts[k] holds the points of each ring,
    // shell first. The regions here have {101, 21, 21} for 143 points, closing points included.
    std::vector<std::vector<int>> counts;
};

const ParamBenchInput& ParamBenchPoints()
{
    static const ParamBenchInput input = [] {
        ParamBenchInput in;
        std::mt19937 rng(21);
        std::uniform_real_distribution<double> at(0, 1000);
        in.shapes.resize(10000);
        for (auto& s : in.shapes)
            s = {QlPoint2D(at(rng), at(rng))};
        return in;
    }();
    return input;
}

// Walks from the origin, changing the heading by at most maxTurn radians a step. The start counts
// as a vertex, so count = 1000 gives 999 steps.
std::vector<QlPoint2D> ParamBenchWalk(std::mt19937& rng, int count, double maxTurn, bool east)
{
    std::uniform_real_distribution<double> step(0.5, 2), turn(-maxTurn, maxTurn);
    std::vector<QlPoint2D> line = {{0, 0}};
    line.reserve(size_t(count));
    double heading = 0;
    for (int i = 1; i < count; ++i) {
        heading += turn(rng);
        // Holds the heading within 1.2 radians of east. Even the shortest step, 0.5, then gains
        // 0.5 * cos(1.2), about 0.18, in x, so the track keeps moving right and cannot cross
        // itself.
        if (east)
            heading = std::max(-1.2, std::min(1.2, heading));
        const QlPoint2D& last = line.back();
        const double s = step(rng);
        line.push_back(QlPoint2D(last.x + s * std::cos(heading), last.y + s * std::sin(heading)));
    }
    return line;
}

const ParamBenchInput& ParamBenchLines()
{
    static const ParamBenchInput input = [] {
        ParamBenchInput in;
        in.kind = 1;
        std::mt19937 rng(22);
        in.shapes.resize(1000);
        for (auto& s : in.shapes)
            s = ParamBenchWalk(rng, 1000, 0.6, false);
        return in;
    }();
    return input;
}

const ParamBenchInput& ParamBenchLongLine()
{
    static const ParamBenchInput input = [] {
        ParamBenchInput in;
        in.kind = 1;
        std::mt19937 rng(23);
        in.shapes = {ParamBenchWalk(rng, 1000000, 0.4, true)};
        return in;
    }();
    return input;
}

// Puts one vertex at each of n equal angles around c and repeats the first, so n = 20 gives 21
// points. Clockwise negates the angles, turning holes against the shell.
std::vector<QlPoint2D> ParamBenchStar(std::mt19937& rng, QlPoint2D c, double radius, int n, bool clockwise)
{
    std::uniform_real_distribution<double> wobble(0.8, 1.2);
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double a = (clockwise ? -1 : 1) * 2 * M_PI * i / n, r = radius * wobble(rng);
        ring.push_back(QlPoint2D(c.x + r * std::cos(a), c.y + r * std::sin(a)));
    }
    ring.push_back(ring.front());
    return ring;
}

const ParamBenchInput& ParamBenchRegions()
{
    static const ParamBenchInput input = [] {
        ParamBenchInput in;
        in.kind = 2;
        std::mt19937 rng(24);
        in.shapes.resize(1000);
        in.counts.resize(1000);
        for (size_t k = 0; k < in.shapes.size(); ++k) {
            std::vector<QlPoint2D>& s = in.shapes[k];
            s = ParamBenchStar(rng, {50, 50}, 30, 100, false);
            in.counts[k] = {int(s.size())};
            // A hole reaches at most 7.2 from its centre, so it stays within 19.2 of (50, 50),
            // while the shell's vertices start at 24. The centres lie 22 apart, more than 14.4, so
            // the holes do not meet. Their edges stay about 4.7 or more from the centre, so radius
            // 1 narrows but does not close them.
            for (QlPoint2D c : {QlPoint2D(40, 50), QlPoint2D(62, 50)}) {
                const std::vector<QlPoint2D> hole = ParamBenchStar(rng, c, 6, 20, true);
                s.insert(s.end(), hole.begin(), hole.end());
                in.counts[k].push_back(int(hole.size()));
            }
        }
        return in;
    }();
    return input;
}

// The geometries of our side, made once.
std::vector<std::unique_ptr<QlGeometry>> ParamBenchGeometries(const ParamBenchInput& in)
{
    // Held by the base class so that one CreateBuffer call serves the three kinds. Unlike the
    // classic region row, making them is not timed.
    std::vector<std::unique_ptr<QlGeometry>> out;
    for (size_t k = 0; k < in.shapes.size(); ++k) {
        const std::vector<QlPoint2D>& s = in.shapes[k];
        if (in.kind == 0) {
            auto p = std::make_unique<QlGeoPoint>();
            p->Make(s[0]);
            out.push_back(std::move(p));
        } else if (in.kind == 1) {
            auto l = std::make_unique<QlGeoLine>();
            l->Make(s.data(), int(s.size()));
            out.push_back(std::move(l));
        } else {
            auto r = std::make_unique<QlGeoRegion>();
            r->Make(s.data(), in.counts[k].data(), int(in.counts[k].size()));
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<GEOSGeometry*> ParamBenchGeosInputs(const GeosContext& geos, const ParamBenchInput& in)
{
    std::vector<GEOSGeometry*> out;
    GEOSContextHandle_t h = geos.h();
    for (size_t k = 0; k < in.shapes.size(); ++k) {
        const std::vector<QlPoint2D>& s = in.shapes[k];
        if (in.kind == 0) {
            out.push_back(GEOSGeom_createPointFromXY_r(h, s[0].x, s[0].y));
        } else if (in.kind == 1) {
            out.push_back(geos.Line(s));
        } else {
            std::vector<GEOSGeometry*> holes;
            // The first hole starts right after the shell: with counts {101, 21, 21} the holes
            // begin at 101 and 122.
            int from = in.counts[k][0];
            for (size_t r = 1; r < in.counts[k].size(); ++r) {
                std::vector<QlPoint2D> ring(s.begin() + from, s.begin() + from + in.counts[k][r]);
                // The ring takes over the coordinate sequence, and the polygon below takes over
                // shell and holes, so the polygon is the one object left to destroy.
                holes.push_back(GEOSGeom_createLinearRing_r(h, geos.Sequence(ring)));
                from += in.counts[k][r];
            }
            std::vector<QlPoint2D> shell(s.begin(), s.begin() + in.counts[k][0]);
            out.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, geos.Sequence(shell)),
                                                   holes.data(), unsigned(holes.size())));
        }
    }
    return out;
}

// The rows pass endType 1 for round and 2 for flat ends; the GEOS side maps the same numbers to
// its own styles.
double ParamBenchOurs(const std::vector<std::unique_ptr<QlGeometry>>& shapes, int endType)
{
    QlBuffer::QlBufferParam param;
    param.dRadius = 1;
    param.nEndType = endType;
    param.nSemicircleSegments = 12;
    double area = 0;
    QlGeoRegion buffer;
    for (const auto& g : shapes)
        if (QlBuffer::CreateBuffer(g.get(), param, buffer, nullptr))
            area += buffer.GetArea();
    return area;
}

double ParamBenchGeos(const GeosContext& geos, const std::vector<GEOSGeometry*>& inputs, int endType)
{
    GEOSBufferParams* params = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setQuadrantSegments_r(geos.h(), params, 6);
    GEOSBufferParams_setEndCapStyle_r(geos.h(), params, endType == 2 ? GEOSBUF_CAP_FLAT : GEOSBUF_CAP_ROUND);
    GEOSBufferParams_setJoinStyle_r(geos.h(), params, endType == 2 ? GEOSBUF_JOIN_MITRE : GEOSBUF_JOIN_ROUND);
    // The limit is how many radii a mitred corner may reach from its vertex before GEOS cuts it
    // off. The walks turn by at most 0.6 radians, which puts the tip 1 / cos(0.3), about 1.05
    // radii, away, so no corner is cut.
    if (endType == 2)
        GEOSBufferParams_setMitreLimit_r(geos.h(), params, 1000);
    double total = 0;
    for (GEOSGeometry* g : inputs) {
        GEOSGeometry* b = GEOSBufferWithParams_r(geos.h(), g, params, 1);
        double a = 0;
        if (b)
            GEOSArea_r(geos.h(), b, &a);
        total += a;
        GEOSGeom_destroy_r(geos.h(), b);
    }
    GEOSBufferParams_destroy_r(geos.h(), params);
    return total;
}

void ParamBenchRun(benchmark::State& state, const ParamBenchInput& in, int endType, bool ours)
{
    GeosContext geos;
    std::vector<GEOSGeometry*> inputs = ParamBenchGeosInputs(geos, in);
    std::vector<std::unique_ptr<QlGeometry>> shapes = ParamBenchGeometries(in);
    if (ours) {
        // Mitred flat ends on sharp turns reach far: the areas agree within
        // 1 % only for round ends; flat ends within 3 %.
        const double theirs = ParamBenchGeos(geos, inputs, endType);
        const double mine = ParamBenchOurs(shapes, endType);
        // Written as a negated <= so that a NaN area fails too. This branch does not return,
        // because the GEOS inputs still have to be destroyed below.
        if (!(std::fabs(mine - theirs) <= (endType == 2 ? 3e-2 : 1e-2) * theirs)) {
            state.SkipWithError("the buffers' areas differ");
        } else {
            for (auto _ : state)
                benchmark::DoNotOptimize(ParamBenchOurs(shapes, endType));
        }
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(ParamBenchGeos(geos, inputs, endType));
    }
    for (GEOSGeometry* g : inputs)
        GEOSGeom_destroy_r(geos.h(), g);
    state.counters["shapes"] = double(in.shapes.size());
}

}  // namespace

// The name replaces the default one so that it splits into work, side and arguments; two rows meet
// in a ratio line only if work and arguments match exactly. The input call is evaluated when the
// row runs, so a row filtered out builds no shapes.
BENCHMARK_CAPTURE(ParamBenchRun, PointsOurs, ParamBenchPoints(), 1, true)
    ->Name("ParamPoints/Ours/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, PointsGeos, ParamBenchPoints(), 1, false)
    ->Name("ParamPoints/Geos/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, LinesOurs, ParamBenchLines(), 1, true)
    ->Name("ParamLines/Ours/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, LinesGeos, ParamBenchLines(), 1, false)
    ->Name("ParamLines/Geos/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, LinesFlatOurs, ParamBenchLines(), 2, true)
    ->Name("ParamLines/Ours/flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, LinesFlatGeos, ParamBenchLines(), 2, false)
    ->Name("ParamLines/Geos/flat")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, LongOurs, ParamBenchLongLine(), 1, true)
    ->Name("ParamLongLine/Ours/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, LongGeos, ParamBenchLongLine(), 1, false)
    ->Name("ParamLongLine/Geos/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, RegionsOurs, ParamBenchRegions(), 1, true)
    ->Name("ParamRegions/Ours/round")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParamBenchRun, RegionsGeos, ParamBenchRegions(), 1, false)
    ->Name("ParamRegions/Geos/round")->Unit(benchmark::kMillisecond);

// With no third part in the name, the ratio line shows "-" for the arguments.
BENCHMARK(Lines_Ours)->Name("ClassicLines/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Lines_Geos)->Name("ClassicLines/Geos")->Unit(benchmark::kMillisecond);
BENCHMARK(Regions_Ours)->Name("ClassicRegions/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Regions_Geos)->Name("ClassicRegions/Geos")->Unit(benchmark::kMillisecond);

// The dataset buffers beside GEOS.
#include "BufferDatasetBench.h"

// Expands to main. The rows above and those of the included header register during static
// initialisation, so they are known when main runs.
QL_BENCH_RATIO_MAIN();

// Polylines, bounds computed afresh and hit tests of cardinal curves, curves
// and B-splines of 10^2 to 10^5 control points along a random walk, in
// control points per second. The polylines are the default density (20 per
// segment); the hit tests ask 256 points, every other one spread over the
// bounds grown by a tenth and the others vertices of the drawn polyline
// (which hit), with a tolerance of a hundredth of the mean step. No public
// library does this job the same way: there is no anchor beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Geometry/QlGeoBSpline.h"
#include "Geometry/QlGeoCardinal.h"
#include "Geometry/QlGeoCurve.h"

using namespace Qel;

namespace {

const int kQueries = 256;

std::vector<QlPoint2D> Walk(int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(0.5, 1.5), turn(-0.8, 0.8);
    std::vector<QlPoint2D> p{{0, 0}};
    double heading = 0;
    for (int i = 1; i < n; ++i) {
        heading += turn(rng);
        const double s = step(rng);
        p.emplace_back(p.back().x + s * std::cos(heading), p.back().y + s * std::sin(heading));
    }
    return p;
}

// The bounds the classes compute afresh.
template <class Shape>
struct Bounded : Shape {
    QlRect2D Fresh() const { return this->ComputeBounds(); }
};

template <class Shape>
Bounded<Shape> Make(int n)
{
    const std::vector<QlPoint2D> p = Walk(n);
    Bounded<Shape> g;
    g.Add(p.data(), n);
    return g;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n : {100, 1000, 10000, 100000})
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond);
}

template <class Shape>
void Polyline(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Bounded<Shape> g = Make<Shape>(n);
    int count = 0;
    for (auto _ : state) {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        g.GetSpatialData(points, counts, parts, 0);
        count = counts[0];
        benchmark::DoNotOptimize(points.GetData());
    }
    state.counters["points"] = count;
    state.SetItemsProcessed(state.iterations() * n);
}

template <class Shape>
void Bounds(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Bounded<Shape> g = Make<Shape>(n);
    for (auto _ : state) {
        QlRect2D b = g.Fresh();
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class Shape>
void HitTest(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Bounded<Shape> g = Make<Shape>(n);
    QlRect2D b = g.GetBounds();
    b.Inflate(b.Width() / 10, b.Height() / 10);
    QlAutoPtr<QlPoint2D> line;
    QlAutoPtr<int> counts;
    int parts = 0;
    g.GetSpatialData(line, counts, parts, 0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(b.left, b.right), y(b.bottom, b.top);
    std::uniform_int_distribution<int> vertex(0, counts[0] - 1);
    std::vector<QlPoint2D> queries;
    for (int i = 0; i < kQueries; ++i)
        queries.push_back(i % 2 ? line[vertex(rng)] : QlPoint2D(x(rng), y(rng)));
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const QlPoint2D& q : queries)
            hits += g.HitTest(q, 0.01);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.counters["queries/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kQueries,
                                                     benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kQueries * n);
}

}  // namespace

BENCHMARK_TEMPLATE(Polyline, QlGeoCardinal)->Apply(Sizes);
BENCHMARK_TEMPLATE(Polyline, QlGeoCurve)->Apply(Sizes);
BENCHMARK_TEMPLATE(Polyline, QlGeoBSpline)->Apply(Sizes);
BENCHMARK_TEMPLATE(Bounds, QlGeoCardinal)->Apply(Sizes);
BENCHMARK_TEMPLATE(Bounds, QlGeoCurve)->Apply(Sizes);
BENCHMARK_TEMPLATE(Bounds, QlGeoBSpline)->Apply(Sizes);
BENCHMARK_TEMPLATE(HitTest, QlGeoCardinal)->Apply(Sizes);
BENCHMARK_TEMPLATE(HitTest, QlGeoCurve)->Apply(Sizes);
BENCHMARK_TEMPLATE(HitTest, QlGeoBSpline)->Apply(Sizes);

BENCHMARK_MAIN();

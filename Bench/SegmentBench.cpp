// Segment intersection and point-to-polyline distance on 10^3 to 10^6 segments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPointLine.h"

using namespace Qel;

namespace {

// A random walk: a polyline of n segments with short, varied steps.
std::vector<QlPoint2D> Walk(int n, unsigned seed)
{
    // The same seed gives the same walk for each run of a given n. The n segments need n + 1
    // vertices, and the first one keeps its default value.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(-1.0, 1.0);
    std::vector<QlPoint2D> pts(size_t(n) + 1);
    for (int i = 1; i <= n; ++i)
        pts[i] = QlPoint2D(pts[i - 1].x + step(rng), pts[i - 1].y + step(rng));
    return pts;
}

// One probe segment against every segment of the walk.
template <class F>
void Sweep(benchmark::State& state, F intersect)
{
    // Takes the predicate as a template argument so that the compiler can inline the lambda into
    // the loop. The last segment is pts[n - 1] to pts[n], which Walk provides.
    const int n = int(state.range(0));
    const std::vector<QlPoint2D> pts = Walk(n, 7);
    const QlPoint2D A(-20, -20), B(20, 20);
    for (auto _ : state) {
        int hits = 0;
        // The results are summed so that no call can be dropped as unused.
        for (int i = 0; i < n; ++i)
            hits += intersect(A, B, pts[i], pts[i + 1]);
        benchmark::DoNotOptimize(hits);
    }
    // Counts tested segments, so the rates for different n can be compared.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_IntersectLineSegs(benchmark::State& state)
{
    Sweep(state, [](const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D) {
        QlPoint2D P;
        return QlOpLines::IntersectLineSegs(A, B, C, D, P) ? 1 : 0;
    });
}

void BM_IntersectLineSegsInterior(benchmark::State& state)
{
    Sweep(state, [](const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D) {
        QlPoint2D P;
        return QlOpLines::IntersectLineSegsInterior(A, B, C, D, P) ? 1 : 0;
    });
}

void BM_IntersectLineSegsClassify(benchmark::State& state)
{
    Sweep(state, [](const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D) {
        QlPoint2D P1, P2;
        // The returned code is added as it is, so the sum in Sweep is not a number of hits here.
        return QlOpLines::IntersectLineSegs(A, B, C, D, P1, P2);
    });
}

void BM_IntersectLineSegsTolerance(benchmark::State& state)
{
    Sweep(state, [](const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D) {
        QlPoint2D P1, P2;
        // Same call with a tolerance of 1e-6, to be set beside the run without one.
        return QlOpLines::IntersectLineSegs(A, B, C, D, P1, P2, 1e-6);
    });
}

// Distance from a grid of probe points to a polyline of n segments.
void BM_DistanceToPolyline(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<QlPoint2D> pts = Walk(n, 11);
    int k = 0;
    for (auto _ : state) {
        // The probe moves with every iteration, so no single position decides the result. Both
        // coordinates stay from -20 up to 20: k = 3 gives (-8.9, -4.1), and k = 11 wraps from 40.7
        // to x = -19.3.
        const QlPoint2D P(std::fmod(k * 3.7, 40.0) - 20, std::fmod(k * 5.3, 40.0) - 20);
        ++k;
        // The function takes the number of vertices, one more than the segments.
        benchmark::DoNotOptimize(QlOpPointLine::Distance(P, pts.data(), n + 1));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_NearestPointOnPolyline(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<QlPoint2D> pts = Walk(n, 13);
    int k = 0;
    for (auto _ : state) {
        // The same sequence of probes as in BM_DistanceToPolyline, but on a walk from another
        // seed.
        const QlPoint2D P(std::fmod(k * 3.7, 40.0) - 20, std::fmod(k * 5.3, 40.0) - 20);
        ++k;
        QlPoint2D nearest;
        double d = 0;
        benchmark::DoNotOptimize(QlOpPointLine::NearestPointToVertex(P, pts.data(), n + 1, nearest, d));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Runs at 1000, 10000, 100000 and 1000000 segments.
BENCHMARK(BM_IntersectLineSegs)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_IntersectLineSegsInterior)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_IntersectLineSegsClassify)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_IntersectLineSegsTolerance)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_DistanceToPolyline)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_NearestPointOnPolyline)->RangeMultiplier(10)->Range(1000, 1000000);

BENCHMARK_MAIN();

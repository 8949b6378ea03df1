// The triangle of a TIN block holding a point, HitTest1, on 10 to 10^6
// triangles of a jittered grid, beside a brute-force scan that tests every
// triangle in index order and stops at the first one holding the point.
// HitTest1 times queries of a block asked before (what the block keeps is
// made before the timing); HitTest1Scan the first query after a change;
// HitTest1First the first K queries after a change, whatever the block
// makes for them included, against K brute-force scans. All sides answer
// the same queries (points inside cells, on no edge, where the two rules
// name the same triangle); each row checks its answers against the other
// side's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Geometry/QlTINBlock.h"

using namespace Qel;

namespace {

// A grid of k x k cells of side 1, two triangles each (about n in all), the
// vertices moved by up to 0.2; a triangle's first value is its index.
struct TinBenchGrid {
    QlTINBlock block;
    int side = 0;
    std::vector<QlPoint2D> queries;
};

void TinBenchMake(TinBenchGrid& grid, int n, int queries = 64)
{
    const int k = std::max(1, static_cast<int>(std::lround(std::sqrt(n / 2.0))));
    grid.side = k;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    QlTINBlock& b = grid.block;
    b.AllocTinBlock();
    const int np = (k + 1) * (k + 1);
    QlPoint3D* p = b.AllocRealPntCount(np);
    for (int j = 0; j <= k; ++j)
        for (int i = 0; i <= k; ++i)
            p[j * (k + 1) + i] = QlPoint3D(i + jitter(rng), j + jitter(rng), (i * 7 + j * 3) % 11);
    b.SetLivePntCount(np);
    QlTri* t = b.AllocRealTriCount(2 * k * k);
    int at = 0;
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
            const int v = j * (k + 1) + i;
            const int corners[2][3] = {{v, v + 1, v + k + 2}, {v, v + k + 2, v + k + 1}};
            for (const auto& c : corners) {
                t[at] = QlTri{};
                for (int m = 0; m < 3; ++m)
                    t[at].vertex[m] = c[m];
                t[at].value1 = at;
                ++at;
            }
        }
    b.SetTriCount(at);
    b.SetBounds(QlRect2D(0, k, k, 0));
    std::uniform_real_distribution<double> inside(0.5, k - 0.5);
    grid.queries.resize(static_cast<size_t>(queries));
    for (QlPoint2D& q : grid.queries)
        q = QlPoint2D(inside(rng), inside(rng));
}

// The brute force: the first unskipped triangle, in index order, whose box
// holds the point and that has the point on no edge's right.
int TinBenchScan(QlTINBlock& block, const QlPoint2D& p)
{
    const QlTINBlock& b = block;
    const QlTri* tris = b.GetTriangle();
    const QlPoint3D* points = b.GetPoints();
    const int n = b.GetTriCount();
    for (int t = 0; t < n; ++t) {
        if (tris[t].skip)
            continue;
        const QlPoint3D& a = points[tris[t].vertex[0]];
        const QlPoint3D& b = points[tris[t].vertex[1]];
        const QlPoint3D& c = points[tris[t].vertex[2]];
        if (p.x < std::min({a.x, b.x, c.x}) || p.x > std::max({a.x, b.x, c.x}) ||
            p.y < std::min({a.y, b.y, c.y}) || p.y > std::max({a.y, b.y, c.y}))
            continue;
        auto side = [&](const QlPoint3D& u, const QlPoint3D& v) {
            return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
        };
        if (side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0)
            return t;
    }
    return -1;
}

int TinBenchHit(QlTINBlock& block, const QlPoint2D& p)
{
    TriInfo info;
    return block.HitTest1(p, 0, info) ? static_cast<int>(info.value1) : -1;
}

int TinBenchHitAfterChange(QlTINBlock& block, const QlPoint2D& p)
{
    block.ContentsChanged();
    return TinBenchHit(block, p);
}

// Times one side over the queries, then compares its answers with the
// other side's.
using TinBenchSide = int (*)(QlTINBlock&, const QlPoint2D&);

template <TinBenchSide Side, TinBenchSide Other>
void TinBenchRun(benchmark::State& state, int n)
{
    TinBenchGrid grid;
    TinBenchMake(grid, n);
    const size_t nq = grid.queries.size();
    std::vector<int> answers(nq, -2);
    // Past the scans after a change, so that the block keeps what it makes.
    const int walked = std::min(grid.block.GetTriCount(), grid.block.GetRealTriCount());
    for (int warm = QlTINBlock::ScansBeforeSearch(walked, grid.block.GetRealPntCount()) + 1; warm >= 0; --warm)
        benchmark::DoNotOptimize(Side(grid.block, grid.queries[0]));
    size_t i = 0;
    for (auto _ : state) {
        const size_t q = i++ % nq;
        answers[q] = Side(grid.block, grid.queries[q]);
        benchmark::DoNotOptimize(answers[q]);
    }
    int hits = 0;
    for (size_t q = 0; q < nq && q < i; ++q) {
        if (answers[q] != Other(grid.block, grid.queries[q])) {
            state.SkipWithError(("different triangle for query " + std::to_string(q)).c_str());
            return;
        }
        hits += answers[q] >= 0;
    }
    state.counters["triangles"] = grid.block.GetTriCount();
    state.counters["hits"] = hits;
}

// The first k queries of a block after a change: ours from a block that
// keeps nothing, whatever it makes and drops counted; the brute force the
// same k scans.
template <TinBenchSide Side, TinBenchSide Other>
void TinBenchFirst(benchmark::State& state, int n, int k)
{
    TinBenchGrid grid;
    TinBenchMake(grid, n, k);
    std::vector<int> answers(static_cast<size_t>(k), -2);
    for (auto _ : state) {
        grid.block.ContentsChanged();
        for (int q = 0; q < k; ++q)
            answers[static_cast<size_t>(q)] = Side(grid.block, grid.queries[static_cast<size_t>(q)]);
        benchmark::DoNotOptimize(answers.data());
    }
    grid.block.ContentsChanged();
    int hits = 0;
    for (int q = 0; q < k; ++q) {
        if (answers[static_cast<size_t>(q)] != Other(grid.block, grid.queries[static_cast<size_t>(q)])) {
            state.SkipWithError(("different triangle for query " + std::to_string(q)).c_str());
            return;
        }
        hits += answers[static_cast<size_t>(q)] >= 0;
    }
    state.counters["triangles"] = grid.block.GetTriCount();
    state.counters["hits"] = hits;
}

// Both sides of a work one after the other at each size, so that they run
// under the same load.
const bool kTinBenchRegistered = [] {
    for (int n = 10; n <= 1000000; n *= 10) {
        const std::string size = "/" + std::to_string(n);
        benchmark::RegisterBenchmark(("HitTest1/Ours" + size).c_str(), TinBenchRun<TinBenchHit, TinBenchScan>, n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("HitTest1/BruteForce" + size).c_str(), TinBenchRun<TinBenchScan, TinBenchHit>, n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("HitTest1Scan/Ours" + size).c_str(),
                                     TinBenchRun<TinBenchHitAfterChange, TinBenchScan>, n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("HitTest1Scan/BruteForce" + size).c_str(),
                                     TinBenchRun<TinBenchScan, TinBenchHit>, n)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const int n : {10, 32, 50, 100, 1000})
        for (int k = 1; k <= 1000; k *= 10) {
            const std::string args = "/" + std::to_string(n) + "/" + std::to_string(k);
            benchmark::RegisterBenchmark(("HitTest1First/Ours" + args).c_str(),
                                         TinBenchFirst<TinBenchHit, TinBenchScan>, n, k)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("HitTest1First/BruteForce" + args).c_str(),
                                         TinBenchFirst<TinBenchScan, TinBenchHit>, n, k)
                ->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN();

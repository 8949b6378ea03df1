// kd-tree k-nearest queries beside a brute-force scan of the same points.
#include "Algorithm/QlKdTree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Qel;

namespace {

const int kQueries = 1000;
const int kK = 8;

std::vector<QlPoint3D> Points(int n)
{
    std::mt19937 rng(n);
    std::uniform_real_distribution<double> u(0, 1000);
    std::vector<QlPoint3D> pts(n);
    for (QlPoint3D& p : pts)
        p = QlPoint3D(u(rng), u(rng), 0);
    return pts;
}

std::vector<QlPoint3D> Queries()
{
    return Points(kQueries + 1);
}

void BM_KdTreeBuild(benchmark::State& state)
{
    std::vector<QlPoint3D> pts = Points(static_cast<int>(state.range(0)));
    int idx[kK];
    double dist[kK];
    for (auto _ : state) {
        QlKdTree tree(pts.data(), static_cast<int>(pts.size()), idx, dist);
        tree.SetMaxBucketSize(16);
        benchmark::DoNotOptimize(tree.KdTree_CreateTree());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KdTreeKnn(benchmark::State& state)
{
    std::vector<QlPoint3D> pts = Points(static_cast<int>(state.range(0)));
    const std::vector<QlPoint3D> queries = Queries();
    int idx[kK];
    double dist[kK];
    QlKdTree tree(pts.data(), static_cast<int>(pts.size()), idx, dist);
    tree.SetMaxBucketSize(16);
    tree.KdTree_CreateTree();
    for (auto _ : state) {
        for (const QlPoint3D& q : queries) {
            tree.KdTree_SearchKdTree(&tree, q.x, q.y, kK, idx, dist);
            benchmark::DoNotOptimize(dist[kK - 1]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_BruteForceKnn(benchmark::State& state)
{
    std::vector<QlPoint3D> pts = Points(static_cast<int>(state.range(0)));
    const std::vector<QlPoint3D> queries = Queries();
    std::vector<std::pair<double, int>> best(kK);
    for (auto _ : state) {
        for (const QlPoint3D& q : queries) {
            std::fill(best.begin(), best.end(), std::make_pair(1.7e308, -1));
            for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
                const double d = std::hypot(pts[i].x - q.x, pts[i].y - q.y);
                if (d < best[kK - 1].first) {
                    best[kK - 1] = {d, i};
                    for (int j = kK - 1; j > 0 && best[j].first < best[j - 1].first; --j)
                        std::swap(best[j], best[j - 1]);
                }
            }
            benchmark::DoNotOptimize(best[kK - 1].first);
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

}  // namespace

BENCHMARK(BM_KdTreeBuild)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdTreeKnn)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BruteForceKnn)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The database R-tree: building and storing over 10^5 and 10^6 boxes (a
// share of them large, so both trunks are used) with the leaves kept in a
// map-backed dataset, and a 10 x 10 grid of windows answered by the leaf
// query plus the per-object test of partial leaves; SQLite's R*Tree module on
// the same boxes (bulk insert in one transaction) and windows in the same run.
#include "DBRTreeBenchData.h"
#include "Engine/QlDBRTree.h"
#include "RTreeTestDataset.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace Qel;
using VectorTest::RTreeTestDataset;
using namespace DBRTreeBench;

namespace {

const QlRect2D kBounds(0, kExtent, kExtent, 0);

QlDBRTreeNodeItems Items(const std::vector<QlRectUInt>& boxes)
{
    QlDBRTreeNodeItems items;
    items.m_items.SetCapacity(int(boxes.size()));
    for (size_t i = 0; i < boxes.size(); ++i)
        items.m_items.Add(QlDBRTreeNodeItem(int(i), boxes[i]));
    return items;
}

struct Built {
    MemoryEngine::MemoryDataSource source;
    std::unique_ptr<RTreeTestDataset> dataset;
    QlDBRTree tree;
    // Leaf items decoded once, as a provider's cache would hold them.
    std::map<int, QlArray<QlDBRTreeNodeItem>> leaves;
};

Built& Tree(int n)
{
    static std::map<int, std::unique_ptr<Built>> cache;
    std::unique_ptr<Built>& built = cache[n];
    if (!built) {
        built.reset(new Built);
        built->source.Open();
        built->dataset.reset(new RTreeTestDataset(&built->source, QlDataset::Region));
        built->tree.SetVector(built->dataset.get());
        QlDBRTreeNodeItems items = Items(Boxes(n));
        built->tree.Create2(&items, kBounds, 5);
        for (const auto& record : built->dataset->records)
            built->leaves[record.first] = built->dataset->Items(record.first);
    }
    return *built;
}

void BM_DBRTreeBuildStore(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<QlRectUInt>& boxes = Boxes(n);
    for (auto _ : state) {
        MemoryEngine::MemoryDataSource source;
        source.Open();
        RTreeTestDataset dataset(&source, QlDataset::Region);
        QlDBRTreeNodeItems items = Items(boxes);
        QlDBRTree tree;
        tree.SetVector(&dataset);
        tree.Create2(&items, kBounds, 5);
        QlMemoryStream trunk;
        trunk.Open(QlStreamStore, 1024);
        tree.Store(trunk);
        dataset.StoreRTreeTrunk(trunk);
        benchmark::DoNotOptimize(dataset.records.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_DBRTreeWindows(benchmark::State& state)
{
    Built& built = Tree(int(state.range(0)));
    const std::vector<QlRect2D> windows = Windows();
    size_t found = 0;
    for (auto _ : state) {
        for (const QlRect2D& window : windows)
            found += size_t(WindowObjects(built.tree, window, [&](int leaf) -> const QlArray<QlDBRTreeNodeItem>& {
                return built.leaves[leaf];
            }));
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK(BM_DBRTreeBuildStore)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DBRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// The database R-tree: building and storing over 10^5 and 10^6 boxes (a
// share of them large, so both trunks are used) with the leaves kept in a
// map-backed dataset, and a 10 x 10 grid of windows answered by the leaf
// query plus the per-object test of partial leaves; SQLite's R*Tree module on
// the same boxes (bulk insert in one transaction) and windows in the same run.
#include "Engine/QlDBRTree.h"
#include "RTreeTestDataset.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <random>

using namespace Qel;
using VectorTest::RTreeTestDataset;

namespace {

const double kExtent = 4294967295.0;
const QlRect2D kBounds(0, kExtent, kExtent, 0);

const std::vector<QlRectUInt>& Boxes(int n)
{
    static std::map<int, std::vector<QlRectUInt>> cache;
    std::vector<QlRectUInt>& boxes = cache[n];
    if (boxes.empty()) {
        std::mt19937 rng{unsigned(n)};
        for (int i = 0; i < n; ++i) {
            const unsigned x = rng() % 4000000000u, y = rng() % 4000000000u;
            const unsigned side = i % 50 == 0 ? 200000000u : 2000000u;
            boxes.emplace_back(x, y + rng() % side, x + rng() % side, y);
        }
    }
    return boxes;
}

QlDBRTreeNodeItems Items(const std::vector<QlRectUInt>& boxes)
{
    QlDBRTreeNodeItems items;
    items.m_items.SetCapacity(int(boxes.size()));
    for (size_t i = 0; i < boxes.size(); ++i)
        items.m_items.Add(QlDBRTreeNodeItem(int(i), boxes[i]));
    return items;
}

std::vector<QlRect2D> Windows()
{
    std::vector<QlRect2D> windows;
    const double side = kExtent / 10;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            windows.emplace_back(i * side, (j + 1) * side, (i + 1) * side, j * side);
    return windows;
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
        for (const QlRect2D& window : windows) {
            QlArray<int> contained, partial, ids;
            QlRectUInt w;
            built.tree.Query(window, w, contained, partial);
            for (int leaf : contained)
                for (const QlDBRTreeNodeItem& item : built.leaves[leaf])
                    ids.Add(item.m_nID);
            for (int leaf : partial)
                for (const QlDBRTreeNodeItem& item : built.leaves[leaf])
                    if (w.IsIntersect(item.GetBound()))
                        ids.Add(item.m_nID);
            found += size_t(ids.GetSize());
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

sqlite3* OpenRTree()
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE rt USING rtree_i32(id, minX, maxX, minY, maxY)", nullptr, nullptr,
                 nullptr);
    return db;
}

void Fill(sqlite3* db, const std::vector<QlRectUInt>& boxes)
{
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &insert, nullptr);
    // rtree_i32 keeps signed 32-bit values: the unsigned space is shifted.
    auto s = [](unsigned v) { return sqlite3_int64(v) - 2147483648LL; };
    for (size_t i = 0; i < boxes.size(); ++i) {
        sqlite3_bind_int64(insert, 1, sqlite3_int64(i));
        sqlite3_bind_int64(insert, 2, s(boxes[i].left));
        sqlite3_bind_int64(insert, 3, s(boxes[i].right));
        sqlite3_bind_int64(insert, 4, s(boxes[i].bottom));
        sqlite3_bind_int64(insert, 5, s(boxes[i].top));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_SqliteRTreeBuild(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<QlRectUInt>& boxes = Boxes(n);
    for (auto _ : state) {
        sqlite3* db = OpenRTree();
        Fill(db, boxes);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteRTreeWindows(benchmark::State& state)
{
    static std::map<int, sqlite3*> cache;
    const int n = int(state.range(0));
    sqlite3*& db = cache[n];
    if (!db) {
        db = OpenRTree();
        Fill(db, Boxes(n));
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM rt WHERE maxX>=? AND minX<=? AND maxY>=? AND minY<=?", -1, &select,
                       nullptr);
    const std::vector<QlRect2D> windows = Windows();
    size_t found = 0;
    for (auto _ : state) {
        for (const QlRect2D& window : windows) {
            sqlite3_bind_int64(select, 1, sqlite3_int64(window.left) - 2147483648LL);
            sqlite3_bind_int64(select, 2, sqlite3_int64(window.right) - 2147483648LL);
            sqlite3_bind_int64(select, 3, sqlite3_int64(window.bottom) - 2147483648LL);
            sqlite3_bind_int64(select, 4, sqlite3_int64(window.top) - 2147483648LL);
            while (sqlite3_step(select) == SQLITE_ROW)
                ++found;
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK(BM_DBRTreeBuildStore)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DBRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

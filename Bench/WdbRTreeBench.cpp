// The database R-tree of the temporary workspace (engine type 30) over
// 10^5 and 10^6 region records, a share of them large: the whole kind-2
// build of the dataset (bounds read from its table, Create2, every leaf and
// the trunk written into the store), Create2 plus Store alone on items held
// in memory with the leaves written into the store, and a 10 x 10 grid of
// windows answered by the trunk loaded from the store, its leaves read from
// the store per window and the per-object test of partial leaves, or by the
// trunk loaded from the store and the object query, which reads each leaf
// once. SQLite's
// R*Tree module does the same boxes (bulk insert in one transaction) and
// windows in the same run, as in the map-backed tree's benchmark.
#include "DBRTreeBenchData.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "WdbEngine/QlWdbDataSource.h"
#include "WdbEngine/QlWdbDatasetVector.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace Qel;

namespace {

using namespace DBRTreeBench;

QlRect2D MapRect(const QlRectUInt& box)
{
    return QlRect2D(box.left, box.top, box.right, box.bottom);
}

// A workspace holding one region dataset of n records, its index built.
struct Workspace {
    QlWdbDataSource source;
    QlWdbDatasetVector* dataset = nullptr;
    QlDBRTree tree;
};

// Emptied by main, before the store's own statics are destroyed.
std::map<int, std::unique_ptr<Workspace>>& Workspaces()
{
    static std::map<int, std::unique_ptr<Workspace>> cache;
    return cache;
}

Workspace& Filled(int n)
{
    std::unique_ptr<Workspace>& ws = Workspaces()[n];
    if (!ws) {
        ws.reset(new Workspace);
        ws->source.Create();
        QlDatasetVectorInfo info;
        info.m_strName = "Boxes";
        info.m_nType = QlDataset::Region;
        ws->dataset = static_cast<QlWdbDatasetVector*>(ws->source.CreateDatasetVector(info));
        ws->dataset->Open();
        QlQueryDef none;
        none.m_strFilter = "1<0";
        QlRecordset* rs = ws->dataset->Query(none);
        for (const QlRectUInt& box : Boxes(n)) {
            QlGeoRegion region;
            region.Make(MapRect(box), 1);
            rs->AddNew(&region, 0);
            rs->Update();
        }
        ws->dataset->ReleaseRecordset(rs);
        QlSpatialIndexInfo index(5, QlString());
        ws->dataset->BuildSpatialIndex(index);
        QlMemoryStream trunk;
        trunk.Open(QlStreamStore, 1024);
        ws->dataset->LoadRTreeLeaf(0, trunk);
        QlMemoryStream reader;
        reader.Open(QlStreamLoad, unsigned(trunk.GetPosition()), trunk.GetData());
        ws->tree.SetVector(ws->dataset);
        ws->tree.Load(reader);
    }
    return *ws;
}

void BM_WdbBuildSpatialIndex(benchmark::State& state)
{
    Workspace& ws = Filled(int(state.range(0)));
    for (auto _ : state) {
        QlSpatialIndexInfo index(5, QlString());
        benchmark::DoNotOptimize(ws.dataset->BuildSpatialIndex(index));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WdbCreate2Store(benchmark::State& state)
{
    const int n = int(state.range(0));
    Workspace& ws = Filled(n);
    const QlRect2D bounds = ws.dataset->GetBounds();
    QlDBRTree tree;
    tree.SetVector(ws.dataset);
    tree.SetBound(bounds);
    QlDBRTreeNodeItems all;
    const std::vector<QlRectUInt>& boxes = Boxes(n);
    for (size_t i = 0; i < boxes.size(); ++i)
        all.m_items.Add(QlDBRTreeNodeItem(int(i) + 1, tree.ToSpace(MapRect(boxes[i]))));
    for (auto _ : state) {
        QlDBRTreeNodeItems items = all;
        tree.Create2(&items, bounds, 5);
        QlMemoryStream trunk;
        trunk.Open(QlStreamStore, 1024);
        tree.Store(trunk);
        ws.dataset->StoreRTreeTrunk(trunk);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The items of a leaf read from the store.
QlArray<QlDBRTreeNodeItem> StoredItems(QlWdbDatasetVector& dataset, int leaf)
{
    QlMemoryStream record;
    record.Open(QlStreamStore, 8192);
    const int size = dataset.LoadRTreeLeaf(leaf, record);
    QlMemoryStream reader;
    QlDBRTreeNodeItems items;
    if (size > 0 && reader.Open(QlStreamLoad, unsigned(size), record.GetData()))
        items.Load(reader);
    return items.m_items;
}

void BM_WdbRTreeWindows(benchmark::State& state)
{
    Workspace& ws = Filled(int(state.range(0)));
    const std::vector<QlRect2D> windows = Windows();
    size_t found = 0;
    for (auto _ : state) {
        for (const QlRect2D& window : windows)
            found += size_t(WindowObjects(ws.tree, window, [&](int leaf) { return StoredItems(*ws.dataset, leaf); }));
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

// A provider's path: the trunk loaded from the store, then the object query
// (mode 0) per window, which reads each leaf from the store once and keeps
// its items for the windows after.
void BM_WdbRTreeTrunkAndObjectQuery(benchmark::State& state)
{
    Workspace& ws = Filled(int(state.range(0)));
    const std::vector<QlRect2D> windows = Windows();
    size_t found = 0;
    for (auto _ : state) {
        QlMemoryStream trunk;
        trunk.Open(QlStreamStore, 1024);
        ws.dataset->LoadRTreeLeaf(0, trunk);
        QlMemoryStream reader;
        reader.Open(QlStreamLoad, unsigned(trunk.GetPosition()), trunk.GetData());
        QlDBRTree tree;
        tree.SetVector(ws.dataset);
        tree.Load(reader);
        for (const QlRect2D& window : windows) {
            QlArray<int> ids;
            found += size_t(tree.Query(window, QlRect2D(), 0, 0.0, ids));
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK(BM_WdbBuildSpatialIndex)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdbCreate2Store)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdbRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdbRTreeTrunkAndObjectQuery)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    Workspaces().clear();
    benchmark::Shutdown();
    return 0;
}

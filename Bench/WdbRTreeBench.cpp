// The database R-tree of the temporary workspace (engine type 30) over
// 10^5 and 10^6 region records, a share of them large: the whole kind-2
// build of the dataset (bounds read from its table, Create2, every leaf and
// the trunk written into the store), Create2 plus Store alone on items held
// in memory with the leaves written into the store, and a 10 x 10 grid of
// windows answered by the trunk loaded from the store, its leaves read from
// the store per window and the per-object test of partial leaves. SQLite's
// R*Tree module does the same boxes (bulk insert in one transaction, in a
// file with the store's settings: journal in memory, no synchronisation)
// and windows in the same run.
#include "Base/QlFile.h"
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
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

const double kExtent = 4294967295.0;

// The boxes of the map-backed R-tree benchmark, in map units.
const std::vector<QlRect2D>& Boxes(int n)
{
    static std::map<int, std::vector<QlRect2D>> cache;
    std::vector<QlRect2D>& boxes = cache[n];
    if (boxes.empty()) {
        std::mt19937 rng{unsigned(n)};
        for (int i = 0; i < n; ++i) {
            const double x = rng() % 4000000000u, y = rng() % 4000000000u;
            const unsigned side = i % 50 == 0 ? 200000000u : 2000000u;
            boxes.emplace_back(x, y + 1 + rng() % side, x + 1 + rng() % side, y);
        }
    }
    return boxes;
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

// A workspace holding one region dataset of n records, its index built.
struct Workspace {
    QlWdbDataSource source;
    QlWdbDatasetVector* dataset = nullptr;
    QlDBRTree tree;
};

Workspace& Filled(int n)
{
    static std::map<int, std::unique_ptr<Workspace>> cache;
    std::unique_ptr<Workspace>& ws = cache[n];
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
        for (const QlRect2D& box : Boxes(n)) {
            QlGeoRegion region;
            region.Make(box, 1);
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
    const std::vector<QlRect2D>& boxes = Boxes(n);
    for (size_t i = 0; i < boxes.size(); ++i)
        all.m_items.Add(QlDBRTreeNodeItem(int(i) + 1, tree.ToSpace(boxes[i])));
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

void BM_WdbRTreeWindows(benchmark::State& state)
{
    Workspace& ws = Filled(int(state.range(0)));
    const std::vector<QlRect2D> windows = Windows();
    size_t found = 0;
    for (auto _ : state) {
        for (const QlRect2D& window : windows) {
            QlArray<int> contained, partial, ids;
            QlRectUInt w;
            ws.tree.Query(window, w, contained, partial);
            auto read = [&](int leaf, bool test) {
                QlMemoryStream record;
                record.Open(QlStreamStore, 8192);
                const int size = ws.dataset->LoadRTreeLeaf(leaf, record);
                QlMemoryStream reader;
                QlDBRTreeNodeItems items;
                if (size <= 0 || !reader.Open(QlStreamLoad, unsigned(size), record.GetData()) || !items.Load(reader))
                    return;
                for (const QlDBRTreeNodeItem& item : items.m_items)
                    if (!test || w.IsIntersect(item.GetBound()))
                        ids.Add(item.m_nID);
            };
            for (int leaf : contained)
                read(leaf, false);
            for (int leaf : partial)
                read(leaf, true);
            found += size_t(ids.GetSize());
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

// ---- SQLite ----------------------------------------------------------------------------------

struct Sqlite {
    sqlite3* db = nullptr;
    std::string path;
    Sqlite()
    {
        path = QlFile::GetTemporaryPath().StdString() + "/wdbrtree" + std::to_string(getpid()) + ".db";
        unlink(path.c_str());
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                     "CREATE VIRTUAL TABLE rt USING rtree(id, minX, maxX, minY, maxY)",
                     nullptr, nullptr, nullptr);
    }
    ~Sqlite()
    {
        sqlite3_close(db);
        unlink(path.c_str());
    }
    void Fill(const std::vector<QlRect2D>& boxes)
    {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &insert, nullptr);
        for (size_t i = 0; i < boxes.size(); ++i) {
            sqlite3_bind_int64(insert, 1, sqlite3_int64(i) + 1);
            sqlite3_bind_double(insert, 2, boxes[i].left);
            sqlite3_bind_double(insert, 3, boxes[i].right);
            sqlite3_bind_double(insert, 4, boxes[i].bottom);
            sqlite3_bind_double(insert, 5, boxes[i].top);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

void BM_SqliteRTreeBuild(benchmark::State& state)
{
    const std::vector<QlRect2D>& boxes = Boxes(int(state.range(0)));
    for (auto _ : state) {
        Sqlite sqlite;
        sqlite.Fill(boxes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SqliteRTreeWindows(benchmark::State& state)
{
    static std::map<int, std::unique_ptr<Sqlite>> cache;
    const int n = int(state.range(0));
    std::unique_ptr<Sqlite>& sqlite = cache[n];
    if (!sqlite) {
        sqlite.reset(new Sqlite);
        sqlite->Fill(Boxes(n));
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(sqlite->db, "SELECT id FROM rt WHERE maxX>=? AND minX<=? AND maxY>=? AND minY<=?", -1,
                       &select, nullptr);
    const std::vector<QlRect2D> windows = Windows();
    size_t found = 0;
    for (auto _ : state) {
        for (const QlRect2D& window : windows) {
            sqlite3_bind_double(select, 1, window.left);
            sqlite3_bind_double(select, 2, window.right);
            sqlite3_bind_double(select, 3, window.bottom);
            sqlite3_bind_double(select, 4, window.top);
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

BENCHMARK(BM_WdbBuildSpatialIndex)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdbCreate2Store)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdbRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeWindows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

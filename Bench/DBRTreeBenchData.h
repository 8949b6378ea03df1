// What the database R-tree benchmarks share: the boxes (one in fifty large,
// so both trunks are used) and the 10 x 10 grid of windows over the integer
// space, and SQLite's R*Tree module building over the same boxes (bulk
// insert in one transaction) and answering the same windows.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <random>
#include <vector>

namespace DBRTreeBench {

using Qel::QlRect2D;
using Qel::QlRectUInt;

const double kExtent = 4294967295.0;

inline const std::vector<QlRectUInt>& Boxes(int n)
{
    static std::map<int, std::vector<QlRectUInt>> cache;
    std::vector<QlRectUInt>& boxes = cache[n];
    if (boxes.empty()) {
        std::mt19937 rng{unsigned(n)};
        for (int i = 0; i < n; ++i) {
            const unsigned x = rng() % 4000000000u, y = rng() % 4000000000u;
            const unsigned side = i % 50 == 0 ? 200000000u : 2000000u;
            boxes.emplace_back(x, y + 1 + rng() % side, x + 1 + rng() % side, y);
        }
    }
    return boxes;
}

inline std::vector<QlRect2D> Windows()
{
    std::vector<QlRect2D> windows;
    const double side = kExtent / 10;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            windows.emplace_back(i * side, (j + 1) * side, (i + 1) * side, j * side);
    return windows;
}

// The objects of a window: the leaf query, then every item of the leaves
// inside the window and the items of the partial leaves that meet it;
// items(leaf) gives the items of a leaf.
template <class LeafItems>
int WindowObjects(Qel::QlDBRTree& tree, const QlRect2D& window, LeafItems items)
{
    Qel::QlArray<int> contained, partial, ids;
    QlRectUInt w;
    tree.Query(window, w, contained, partial);
    for (int leaf : contained)
        for (const Qel::QlDBRTreeNodeItem& item : items(leaf))
            ids.Add(item.m_nID);
    for (int leaf : partial)
        for (const Qel::QlDBRTreeNodeItem& item : items(leaf))
            if (w.IsIntersect(item.GetBound()))
                ids.Add(item.m_nID);
    return ids.GetSize();
}

// rtree_i32 keeps signed 32-bit values: the unsigned space is shifted.
inline sqlite3_int64 Shifted(double v)
{
    return sqlite3_int64(v) - 2147483648LL;
}

inline sqlite3* OpenRTree()
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE rt USING rtree_i32(id, minX, maxX, minY, maxY)", nullptr, nullptr,
                 nullptr);
    return db;
}

inline void Fill(sqlite3* db, const std::vector<QlRectUInt>& boxes)
{
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &insert, nullptr);
    for (size_t i = 0; i < boxes.size(); ++i) {
        sqlite3_bind_int64(insert, 1, sqlite3_int64(i));
        sqlite3_bind_int64(insert, 2, Shifted(boxes[i].left));
        sqlite3_bind_int64(insert, 3, Shifted(boxes[i].right));
        sqlite3_bind_int64(insert, 4, Shifted(boxes[i].bottom));
        sqlite3_bind_int64(insert, 5, Shifted(boxes[i].top));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

inline void BM_SqliteRTreeBuild(benchmark::State& state)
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

inline void BM_SqliteRTreeWindows(benchmark::State& state)
{
    // The filled databases of each size, closed at exit.
    struct Cache : std::map<int, sqlite3*> {
        ~Cache()
        {
            for (auto& entry : *this)
                sqlite3_close(entry.second);
        }
    };
    static Cache cache;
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
            sqlite3_bind_int64(select, 1, Shifted(window.left));
            sqlite3_bind_int64(select, 2, Shifted(window.right));
            sqlite3_bind_int64(select, 3, Shifted(window.bottom));
            sqlite3_bind_int64(select, 4, Shifted(window.top));
            while (sqlite3_step(select) == SQLITE_ROW)
                ++found;
            sqlite3_reset(select);
        }
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace DBRTreeBench

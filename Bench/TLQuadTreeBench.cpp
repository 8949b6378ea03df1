// Tile quad-tree keys: the keys of 10^6 rectangles, the VnKey conditions of
// windows of 0.1 % to 100 % of the extent at levels 5, 8 and 10, and those
// conditions run by SQLite over 10^6 rows indexed on VnKey, beside SQLite's
// R*Tree window query over the same rectangles in the same run.
#include "Engine/QlTLQuadTree.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qel;

namespace {

const double kExtent = 1000;
const int kRects = 1000000;
const int kWindows = 10;
const double kFractions[] = {0.001, 0.01, 0.1, 1.0};

QlRect2D Extent() { return QlRect2D(0, kExtent, kExtent, 0); }

const std::vector<QlRect2D>& Rects()
{
    static const std::vector<QlRect2D> rects = [] {
        std::mt19937 rng(53);
        std::uniform_real_distribution<double> pos(0, kExtent);
        std::uniform_real_distribution<double> size(0, 1);
        std::vector<QlRect2D> r;
        r.reserve(kRects);
        for (int i = 0; i < kRects; ++i) {
            const double x = pos(rng) * 0.99, y = pos(rng) * 0.99;
            const double w = size(rng) * size(rng) * 10, h = size(rng) * size(rng) * 10;
            r.emplace_back(x, y + h, x + w, y);
        }
        return r;
    }();
    return rects;
}

// Square windows of a fraction of the extent's area.
std::vector<QlRect2D> Windows(double fraction)
{
    std::mt19937 rng(static_cast<unsigned>(fraction * 1e6));
    const double side = std::sqrt(fraction) * kExtent;
    std::uniform_real_distribution<double> pos(0, kExtent - side);
    std::vector<QlRect2D> w;
    for (int i = 0; i < kWindows; ++i) {
        const double x = fraction < 1 ? pos(rng) : 0, y = fraction < 1 ? pos(rng) : 0;
        w.emplace_back(x, y + side, x + side, y);
    }
    return w;
}

QlTLQuadTree Tree(short level)
{
    QlTLQuadTree t;
    t.SetEntireBounds(Extent(), level);
    return t;
}

struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }
};

// A table of (id, VnKey) with an index on VnKey, one per level.
sqlite3* KeyTable(short level)
{
    static std::map<short, std::unique_ptr<Db>> tables;
    std::unique_ptr<Db>& t = tables[level];
    if (!t) {
        t = std::make_unique<Db>();
        sqlite3_open(":memory:", &t->db);
        sqlite3_exec(t->db, "CREATE TABLE t(id INTEGER PRIMARY KEY, VnKey INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_exec(t->db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(t->db, "INSERT INTO t VALUES(?,?)", -1, &st, nullptr);
        const QlTLQuadTree tree = Tree(level);
        const std::vector<QlRect2D>& rects = Rects();
        for (int i = 0; i < kRects; ++i) {
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_int64(st, 2, static_cast<uint32_t>(tree.GetKeyByBounds(rects[i])));
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(t->db, "CREATE INDEX t_key ON t(VnKey)", nullptr, nullptr, nullptr);
        sqlite3_exec(t->db, "COMMIT", nullptr, nullptr, nullptr);
    }
    return t->db;
}

sqlite3* RTree()
{
    static std::unique_ptr<Db> t;
    if (!t) {
        t = std::make_unique<Db>();
        sqlite3_open(":memory:", &t->db);
        sqlite3_exec(t->db, "CREATE VIRTUAL TABLE rt USING rtree(id, minx, maxx, miny, maxy)", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(t->db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(t->db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &st, nullptr);
        const std::vector<QlRect2D>& rects = Rects();
        for (int i = 0; i < kRects; ++i) {
            const QlRect2D& r = rects[i];
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_double(st, 2, r.left);
            sqlite3_bind_double(st, 3, r.right);
            sqlite3_bind_double(st, 4, r.bottom);
            sqlite3_bind_double(st, 5, r.top);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(t->db, "COMMIT", nullptr, nullptr, nullptr);
    }
    return t->db;
}

std::vector<std::string> Terms(const std::string& condition)
{
    std::vector<std::string> terms;
    size_t start = 0;
    for (size_t p = condition.find(" OR "); p != std::string::npos; p = condition.find(" OR ", start)) {
        terms.push_back(condition.substr(start, p - start));
        start = p + 4;
    }
    terms.push_back(condition.substr(start));
    return terms;
}

std::string Balanced(const std::vector<std::string>& terms, size_t lo, size_t hi)
{
    if (hi - lo == 1)
        return terms[lo];
    const size_t mid = (lo + hi) / 2;
    return "(" + Balanced(terms, lo, mid) + " OR " + Balanced(terms, mid, hi) + ")";
}

// SQLite nests a chain of ORs one level per term and stops at a depth of
// 1000: longer conditions are regrouped into a balanced tree of the same
// terms.
std::string ForSqlite(const std::string& condition)
{
    const std::vector<std::string> terms = Terms(condition);
    return terms.size() < 900 ? condition : Balanced(terms, 0, terms.size());
}

void BM_GetKeyByBounds(benchmark::State& state)
{
    const QlTLQuadTree tree = Tree(static_cast<short>(state.range(0)));
    const std::vector<QlRect2D>& rects = Rects();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const QlRect2D& r : rects)
            sum += static_cast<uint32_t>(tree.GetKeyByBounds(r));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRects);
}

void BM_BuildQdTreeSQL(benchmark::State& state)
{
    const QlTLQuadTree tree = Tree(static_cast<short>(state.range(0)));
    const std::vector<QlRect2D> windows = Windows(kFractions[state.range(1)]);
    double length = 0, terms = 0;
    for (auto _ : state) {
        length = terms = 0;
        for (const QlRect2D& w : windows) {
            const QlString condition = tree.BuildQdTreeSQL(w);
            length += condition.GetLength();
            terms += static_cast<double>(Terms(condition.StdString()).size());
        }
    }
    state.counters["length"] = length / kWindows;
    state.counters["terms"] = terms / kWindows;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

void BM_KeyQuery(benchmark::State& state)
{
    const short level = static_cast<short>(state.range(0));
    sqlite3* db = KeyTable(level);
    const QlTLQuadTree tree = Tree(level);
    const std::vector<QlRect2D> windows = Windows(kFractions[state.range(1)]);
    long long rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const QlRect2D& w : windows) {
            const std::string sql = "SELECT id FROM t WHERE " + ForSqlite(tree.BuildQdTreeSQL(w).StdString());
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
                state.SkipWithError(sqlite3_errmsg(db));
                return;
            }
            while (sqlite3_step(st) == SQLITE_ROW)
                ++rows;
            sqlite3_finalize(st);
        }
    }
    state.counters["rows/window"] = static_cast<double>(rows) / kWindows;
    // The objects kept at the whole extent, which every window selects.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE VnKey=0", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        state.counters["key 0 rows"] = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * kWindows);
}

void BM_RTreeQuery(benchmark::State& state)
{
    sqlite3* db = RTree();
    const std::vector<QlRect2D> windows = Windows(kFractions[state.range(0)]);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM rt WHERE minx<=?2 AND maxx>=?1 AND miny<=?4 AND maxy>=?3", -1, &st,
                       nullptr);
    long long rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const QlRect2D& w : windows) {
            sqlite3_bind_double(st, 1, w.left);
            sqlite3_bind_double(st, 2, w.right);
            sqlite3_bind_double(st, 3, w.bottom);
            sqlite3_bind_double(st, 4, w.top);
            while (sqlite3_step(st) == SQLITE_ROW)
                ++rows;
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    state.counters["rows/window"] = static_cast<double>(rows) / kWindows;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

void LevelsAndFractions(benchmark::internal::Benchmark* b)
{
    for (int level : {5, 8, 10})
        for (int f = 0; f < 4; ++f)
            b->Args({level, f});
}

}  // namespace

BENCHMARK(BM_GetKeyByBounds)->Arg(5)->Arg(8)->Arg(10)->Arg(13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildQdTreeSQL)->Apply(LevelsAndFractions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyQuery)->Apply(LevelsAndFractions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RTreeQuery)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

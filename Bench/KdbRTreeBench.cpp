// The file database's R-tree: building over 10^5 and 10^6 points (one tree)
// and boxes with a share of large ones (two trees), storing plus loading, and
// windows of three sizes; SQLite's R*Tree module on the same boxes and
// windows in the same run. Before the windows are timed, both indexes' keys
// after an exact test on the boxes are compared.
#include "Base/QlMemoryStream.h"
#include "KdbPlusEngine/QlRTree.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace Qel;

namespace {

const double kExtent = 1000;
const int kWindows = 100;
// A window's size argument is an index into this array; WindowArgs counts up to 3, so a side added
// here needs that bound raised too.
const double kWindowSides[] = {1, 10, 100};  // 10^-6, 10^-4 and 10^-2 of the extent's area
enum Kind { Points = 0, Boxes = 1 };

// Points, or boxes mostly up to 2 wide with 2% up to 100 wide.
const QlArray<QlRTreeNodeItem>& Items(int kind, int n)
{
    // References into a std::map stay valid when other keys are added, so callers may hold the
    // returned array while further cases are built.
    static std::map<std::pair<int, int>, QlArray<QlRTreeNodeItem>> cache;
    QlArray<QlRTreeNodeItem>& items = cache[{kind, n}];
    if (items.GetSize() == 0) {
        // The seed depends on kind and n alone, so a case gets the same items in every run: 100000
        // for that many points, 100001 for as many boxes.
        std::mt19937 rng(static_cast<unsigned>(n + kind));
        std::uniform_real_distribution<double> u(0, 1);
        items.SetCapacity(n);
        for (int i = 0; i < n; ++i) {
            const double x = 100 + u(rng) * kExtent, y = -300 + u(rng) * kExtent;
            double w = 0, h = 0;
            if (kind == Boxes) {
                // One draw picks the scale and two more the width and height, so even a box of the
                // large class may turn out small.
                const double scale = u(rng) < 0.02 ? 100 : 2;
                w = u(rng) * scale;
                h = u(rng) * scale;
            }
            // The key equals the item's index. SameExactKeys relies on this when it looks up
            // items[key].
            items.Add(QlRTreeNodeItem(i, QlRect2D(x, y + h, x + w, y)));
        }
    }
    return items;
}

const std::vector<QlRect2D>& Windows(int size)
{
    static std::map<int, std::vector<QlRect2D>> cache;
    std::vector<QlRect2D>& windows = cache[size];
    if (windows.empty()) {
        // Seeded by size alone, so both indexes, both kinds and both item counts meet the same
        // windows.
        std::mt19937 rng(99 + size);
        const double side = kWindowSides[size];
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < kWindows; ++i) {
            // The range is shortened by the side to keep the window within the extent: with side
            // 100, x starts between 100 and 1000 and the right edge stays within 1100.
            const double x = 100 + u(rng) * (kExtent - side), y = -300 + u(rng) * (kExtent - side);
            windows.emplace_back(x, y + side, x + side, y);
        }
    }
    return windows;
}

// Taken from the items, not from kExtent, because a box may start near x = 1100 and reach up to
// 100 further.
QlRect2D ExtentOf(const QlArray<QlRTreeNodeItem>& items)
{
    QlRect2D r;
    for (const QlRTreeNodeItem& item : items)
        r.Union(item.bounds);
    return r;
}

const QlRTree& Tree(int kind, int n)
{
    static std::map<std::pair<int, int>, std::unique_ptr<QlRTree>> cache;
    std::unique_ptr<QlRTree>& tree = cache[{kind, n}];
    if (!tree) {
        tree = std::make_unique<QlRTree>();
        const QlArray<QlRTreeNodeItem>& items = Items(kind, n);
        // The same arguments as in BM_KdbRTreeBuild; change them together, or the tree queried is
        // no longer the tree whose building is timed.
        tree->Create(items, ExtentOf(items), 5, kind == Points ? 1 : 0);
    }
    return *tree;
}

struct Database {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    ~Database()
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements. Both calls accept null, so a partly filled Database can be
        // destroyed.
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
};

std::unique_ptr<Database> BuildSqlite(const QlArray<QlRTreeNodeItem>& items)
{
    auto d = std::make_unique<Database>();
    sqlite3_open(":memory:", &d->db);
    sqlite3_exec(d->db, "CREATE VIRTUAL TABLE rt USING rtree(id, minx, maxx, miny, maxy)", nullptr, nullptr, nullptr);
    // One transaction spans all the inserts; without it each INSERT would commit by itself and the
    // build time would mostly measure commits.
    sqlite3_exec(d->db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d->db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &st, nullptr);
    for (const QlRTreeNodeItem& item : items) {
        sqlite3_bind_int(st, 1, item.key);
        sqlite3_bind_double(st, 2, item.bounds.left);
        sqlite3_bind_double(st, 3, item.bounds.right);
        sqlite3_bind_double(st, 4, item.bounds.bottom);
        sqlite3_bind_double(st, 5, item.bounds.top);
        sqlite3_step(st);
        // A stepped statement must be reset before its parameters can be bound again for the next
        // item.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(d->db, "COMMIT", nullptr, nullptr, nullptr);
    // Two boxes overlap when each starts before the other ends, on both axes. With a window from
    // 200 to 210 in x, a box from 195 to 201 passes, as 195 <= 210 and 201 >= 200. Touching edges
    // count.
    sqlite3_prepare_v2(d->db, "SELECT id FROM rt WHERE minx<=?2 AND maxx>=?1 AND miny<=?4 AND maxy>=?3", -1,
                       &d->query, nullptr);
    return d;
}

Database& Sqlite(int kind, int n)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Database>> cache;
    std::unique_ptr<Database>& d = cache[{kind, n}];
    if (!d)
        d = BuildSqlite(Items(kind, n));
    return *d;
}

// Binds left, right, bottom, top to ?1 to ?4 as BuildSqlite's query numbers them, and replaces
// whatever ids held.
void SqliteQuery(Database& d, const QlRect2D& w, std::vector<int>& ids)
{
    ids.clear();
    sqlite3_bind_double(d.query, 1, w.left);
    sqlite3_bind_double(d.query, 2, w.right);
    sqlite3_bind_double(d.query, 3, w.bottom);
    sqlite3_bind_double(d.query, 4, w.top);
    while (sqlite3_step(d.query) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int(d.query, 0));
    // Leaves the shared statement ready for the next window's bindings.
    sqlite3_reset(d.query);
}

// True when both indexes give the same keys after the exact test; the
// number of exact keys per window goes to exact.
bool SameExactKeys(int kind, int n, int size, double& exact)
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, and both window benchmarks ask for the same case; the cache makes the comparison run
    // once per case.
    static std::map<std::tuple<int, int, int>, std::pair<bool, double>> cache;
    auto found = cache.find({kind, n, size});
    if (found != cache.end()) {
        exact = found->second.second;
        return found->second.first;
    }
    const QlArray<QlRTreeNodeItem>& items = Items(kind, n);
    bool same = true;
    long long total = 0;
    QlArray<int> inside, partial;
    std::vector<int> ours, theirs, candidates;
    for (const QlRect2D& w : Windows(size)) {
        // Neither array is cleared here, so the comparison relies on Query replacing their
        // contents for each window.
        Tree(kind, n).Query(w, inside, partial);
        // Keys reported as inside are taken without a test; those in partial must first pass the
        // exact one.
        ours.assign(inside.begin(), inside.end());
        for (int key : partial)
            if (w.IsIntersect(items[key].bounds))
                ours.push_back(key);
        // SQLite's R*Tree keeps coordinates as 32-bit floats rounded outwards, so it may return
        // boxes that just miss the window. All its candidates are therefore tested against the
        // original bounds.
        SqliteQuery(Sqlite(kind, n), w, candidates);
        theirs.clear();
        for (int key : candidates)
            if (w.IsIntersect(items[key].bounds))
                theirs.push_back(key);
        // The indexes return keys in different orders, so both lists are sorted before comparing.
        // A key reported twice by one side still shows up as a difference.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        same = same && ours == theirs;
        total += static_cast<long long>(ours.size());
    }
    // The mean over the windows: 250 keys in total give 2.5.
    exact = static_cast<double>(total) / kWindows;
    cache[{kind, n, size}] = {same, exact};
    return same;
}

void BM_KdbRTreeBuild(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const QlArray<QlRTreeNodeItem>& items = Items(kind, n);
    // Items and extent are ready before the loop, so the time covers creating and destroying the
    // tree.
    const QlRect2D extent = ExtentOf(items);
    for (auto _ : state) {
        QlRTree tree;
        benchmark::DoNotOptimize(tree.Create(items, extent, 5, kind == Points ? 1 : 0));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SqliteRTreeBuild(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const QlArray<QlRTreeNodeItem>& items = Items(kind, n);
    for (auto _ : state) {
        // The timed work includes opening the database, creating the table, preparing the window
        // query and, at the end of the iteration, closing it all.
        auto d = BuildSqlite(items);
        benchmark::DoNotOptimize(d->db);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_KdbRTreeStoreLoad(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const QlRTree& tree = Tree(kind, n);
    unsigned long long bytes = 0;
    for (auto _ : state) {
        QlMemoryStream out;
        tree.Store(out);
        bytes = out.GetLength();
        QlMemoryStream in;
        // The input stream is given out's buffer; out is declared earlier in the loop body and so
        // outlives both in and back.
        in.Open(QlStreamLoad, static_cast<unsigned int>(bytes), out.GetData());
        QlRTree back;
        benchmark::DoNotOptimize(back.Load(in));
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * n);
}

// The arguments of a window benchmark, once both indexes are seen to agree.
bool WindowCase(benchmark::State& state, int& kind, int& n, int& size, double& exact)
{
    // The comparison builds both indexes through their caches, so neither is built inside a timed
    // loop. On false the state is already marked as skipped and the caller must return.
    kind = static_cast<int>(state.range(0));
    n = static_cast<int>(state.range(1));
    size = static_cast<int>(state.range(2));
    if (SameExactKeys(kind, n, size, exact))
        return true;
    state.SkipWithError("the two indexes disagree after the exact test");
    return false;
}

void BM_KdbRTreeWindows(benchmark::State& state)
{
    int kind, n, size;
    double exact = 0;
    if (!WindowCase(state, kind, n, size, exact))
        return;
    const QlRTree& tree = Tree(kind, n);
    QlArray<int> inside, partial;
    long long found = 0, uncertain = 0;
    for (auto _ : state) {
        // Zeroed per iteration, so the counters describe one pass over the windows however many
        // iterations run.
        found = uncertain = 0;
        for (const QlRect2D& w : Windows(size)) {
            found += tree.Query(w, inside, partial);
            uncertain += partial.GetSize();
        }
        benchmark::DoNotOptimize(found);
    }
    // The gap between this and exact/window shows how many candidates the exact test would still
    // drop.
    state.counters["candidates/window"] = static_cast<double>(found) / kWindows;
    state.counters["partial/window"] = static_cast<double>(uncertain) / kWindows;
    state.counters["exact/window"] = exact;
    // Items here are windows, so the reported rate is windows per second.
    state.SetItemsProcessed(state.iterations() * kWindows);
}

void BM_SqliteRTreeWindows(benchmark::State& state)
{
    int kind, n, size;
    double exact = 0;
    if (!WindowCase(state, kind, n, size, exact))
        return;
    Database& d = Sqlite(kind, n);
    std::vector<int> ids;
    long long found = 0;
    for (auto _ : state) {
        found = 0;
        for (const QlRect2D& w : Windows(size)) {
            // The time includes copying the keys into ids, whose capacity is reused from window to
            // window.
            SqliteQuery(d, w, ids);
            found += static_cast<long long>(ids.size());
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["candidates/window"] = static_cast<double>(found) / kWindows;
    state.counters["exact/window"] = exact;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

// Kind is passed as the number shown under "boxes", 0 for points and 1 for boxes; with two item
// counts this makes four cases.
void BuildArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"boxes", "n"});
    for (int kind : {Points, Boxes})
        for (int n : {100000, 1000000})
            b->Args({kind, n});
}

void WindowArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"boxes", "n", "size"});
    for (int kind : {Points, Boxes})
        for (int n : {100000, 1000000})
            for (int size = 0; size < 3; ++size)
                b->Args({kind, n, size});
}

}  // namespace

BENCHMARK(BM_KdbRTreeBuild)->Apply(BuildArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRTreeBuild)->Apply(BuildArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbRTreeStoreLoad)->Apply(BuildArgs)->Unit(benchmark::kMillisecond);
// An iteration runs all 100 windows, so divide the reported time by 100 for a single one.
BENCHMARK(BM_KdbRTreeWindows)->Apply(WindowArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRTreeWindows)->Apply(WindowArgs)->Unit(benchmark::kMicrosecond);

// The caches fill on demand, so a run narrowed with --benchmark_filter builds just the data its
// cases use.
BENCHMARK_MAIN();

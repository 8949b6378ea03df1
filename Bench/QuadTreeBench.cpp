// Quad-tree key index: building and window queries over 10^4 to 10^6
// rectangles, and SQLite's R*Tree module on the same rectangles and windows
// in the same run, each with the heap the C allocator holds when it starts.
// The quad tree's candidates are refined to the rectangles that meet the
// window, as a caller does, and both sides must find the same hits.
// Coordinates are single-precision values, as the R*Tree keeps them, so that
// both decide on the same numbers.
#include "Algorithm/QlQTreeManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "BenchHeap.h"

using namespace Qel;

namespace {

// Rects keeps rectangles inside this square: a corner lies below 990 and a side is shorter than
// 10, so right and top edges end at about 1000 at most.
const double kExtent = 1000;
const int kDepth = 9;
const int kWindows = 100;

// The generator is seeded with n, so each size always gives the same rectangles. The returned
// reference stays valid when other sizes are added, because std::map does not move its elements.
const std::vector<QlRect2D>& Rects(int n)
{
    static std::map<int, std::vector<QlRect2D>> cache;
    // The lookup inserts an empty vector for a new size, and emptiness then means that it still
    // has to be filled.
    std::vector<QlRect2D>& rects = cache[n];
    if (rects.empty()) {
        std::mt19937 rng(n);
        std::uniform_real_distribution<double> pos(0, kExtent);
        std::uniform_real_distribution<double> size(0, 1);
        rects.reserve(n);
        for (int i = 0; i < n; ++i) {
            const float x = float(pos(rng) * 0.99), y = float(pos(rng) * 0.99);
            // The product of two uniform numbers favours small sides: the mean is 0.25 * 10 = 2.5,
            // with few sides near 10.
            const float w = float(size(rng) * size(rng) * 10), h = float(size(rng) * size(rng) * 10);
            // The arguments are left, top, right, bottom, with y growing upwards: x=10, y=20, w=2,
            // h=3 gives 10, 23, 12, 20. The sums are narrowed too, so that the far edges are also
            // exact single-precision values.
            rects.emplace_back(x, float(y + h), float(x + w), y);
        }
    }
    return rects;
}

// Windows of about 1% of the extent's area.
const std::vector<QlRect2D>& Windows()
{
    static const std::vector<QlRect2D> windows = [] {
        std::mt19937 rng(99);
        // A left or bottom edge below 900 leaves room for the window's side of 100 within the
        // extent.
        std::uniform_real_distribution<double> pos(0, kExtent * 0.9);
        std::vector<QlRect2D> w;
        for (int i = 0; i < kWindows; ++i) {
            const float x = float(pos(rng)), y = float(pos(rng));
            w.emplace_back(x, y + 100.0f, x + 100.0f, y);
        }
        return w;
    }();
    return windows;
}

// Bounds and depth are set before the first GetIndex, whose result Add takes along with the key.
// Keys are positions in rects, which is how BM_QuadTreeWindows gets from a candidate back to its
// rectangle.
void Build(QlQTreeManager& m, const std::vector<QlRect2D>& rects)
{
    m.SetEntireBounds(QlRect2D(0, kExtent, kExtent, 0));
    m.Create(kDepth);
    for (int i = 0; i < static_cast<int>(rects.size()); ++i)
        m.Add(m.GetIndex(rects[i]), static_cast<unsigned>(i));
}

// Owns the connection. Statements prepared on it must be finalized first, since sqlite3_close
// refuses to close a connection that still has some.
struct RTree {
    sqlite3* db = nullptr;
    ~RTree() { sqlite3_close(db); }
};

std::unique_ptr<RTree> BuildRTree(const std::vector<QlRect2D>& rects)
{
    auto t = std::make_unique<RTree>();
    sqlite3_open(":memory:", &t->db);
    sqlite3_exec(t->db, "CREATE VIRTUAL TABLE rt USING rtree(id, minx, maxx, miny, maxy)", nullptr, nullptr, nullptr);
    // One transaction spans all inserts; otherwise SQLite would commit after every row and the
    // build time would mostly measure commits.
    sqlite3_exec(t->db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(t->db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &st, nullptr);
    for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
        const QlRect2D& r = rects[i];
        // Ids are positions in rects, so they start at 0 and are never negative, which RTreeHits
        // relies on when it counts.
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_double(st, 2, r.left);
        sqlite3_bind_double(st, 3, r.right);
        sqlite3_bind_double(st, 4, r.bottom);
        sqlite3_bind_double(st, 5, r.top);
        sqlite3_step(st);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(t->db, "COMMIT", nullptr, nullptr, nullptr);
    return t;
}

// The rectangles are made before the heap is reported and the timing starts. The manager lives
// inside the loop, so its destruction is timed along with the build.
void BM_QuadTreeBuild(benchmark::State& state)
{
    const std::vector<QlRect2D>& rects = Rects(static_cast<int>(state.range(0)));
    ReportHeap(state);
    for (auto _ : state) {
        QlQTreeManager m;
        Build(m, rects);
        benchmark::DoNotOptimize(m.GetKeyNum());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each timed pass opens a database, creates the table, inserts every rectangle and closes the
// database again at the end of the scope.
void BM_RTreeBuild(benchmark::State& state)
{
    const std::vector<QlRect2D>& rects = Rects(static_cast<int>(state.range(0)));
    ReportHeap(state);
    for (auto _ : state) {
        auto t = BuildRTree(rects);
        benchmark::DoNotOptimize(t->db);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The hits of every window through a prepared window query.
long long RTreeHits(sqlite3_stmt* st)
{
    long long found = 0;
    for (const QlRect2D& w : Windows()) {
        sqlite3_bind_double(st, 1, w.left);
        sqlite3_bind_double(st, 2, w.right);
        sqlite3_bind_double(st, 3, w.bottom);
        sqlite3_bind_double(st, 4, w.top);
        // The comparison holds for every stored id, so this counts rows while making the read of
        // the id part of the measured work.
        while (sqlite3_step(st) == SQLITE_ROW)
            found += sqlite3_column_int(st, 0) >= 0;
        sqlite3_reset(st);
    }
    return found;
}

// Parameters 1 to 4 are left, right, bottom and top, the order in which RTreeHits binds them.
// Touching edges count as a hit: for a window from 100 to 200 in x, a rectangle starting at 200
// matches and one starting at 201 does not. The caller finalizes the statement.
sqlite3_stmt* WindowQuery(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM rt WHERE minx<=?2 AND maxx>=?1 AND miny<=?4 AND maxy>=?3", -1, &st,
                       nullptr);
    return st;
}

// SQLite's hits over all windows, found once per size.
long long ExpectedHits(int n)
{
    static std::map<int, long long> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        auto t = BuildRTree(Rects(n));
        sqlite3_stmt* st = WindowQuery(t->db);
        it = cache.emplace(n, RTreeHits(st)).first;
        // Must come before the end of the block, where t closes the connection.
        sqlite3_finalize(st);
    }
    return it->second;
}

void BM_QuadTreeWindows(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<QlRect2D>& rects = Rects(n);
    // Fetched before the heap report and the loop, so the temporary R*Tree that may be built for
    // it is not timed.
    const long long expected = ExpectedHits(n);
    QlQTreeManager m;
    Build(m, rects);
    ReportHeap(state);
    long long found = 0, candidates = 0;
    QlArray<int> certain, maybe;
    for (auto _ : state) {
        // Restarted on every pass, so the counters below describe one pass over the windows,
        // however many iterations run.
        found = candidates = 0;
        for (const QlRect2D& w : Windows()) {
            certain.SetSize(0);
            maybe.SetSize(0);
            m.Query(w, certain, maybe);
            // Certain candidates lie inside the window; the others are tested.
            found += certain.GetSize();
            for (int i = 0; i < maybe.GetSize(); ++i) {
                const QlRect2D& r = rects[static_cast<size_t>(maybe[i])];
                // The same closed-interval test as the SQL in WindowQuery; a strict comparison
                // here would lose touching rectangles and make the hit counts differ.
                found += r.left <= w.right && r.right >= w.left && r.bottom <= w.top && r.top >= w.bottom;
            }
            candidates += certain.GetSize() + maybe.GetSize();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["candidates/window"] = static_cast<double>(candidates) / kWindows;
    state.counters["hits/window"] = static_cast<double>(found) / kWindows;
    if (found != expected)
        state.SkipWithError("the hits differ from the R*Tree's");
    state.SetItemsProcessed(state.iterations() * kWindows);
}

void BM_RTreeWindows(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto t = BuildRTree(Rects(n));
    sqlite3_stmt* st = WindowQuery(t->db);
    ReportHeap(state);
    long long found = 0;
    for (auto _ : state) {
        found = RTreeHits(st);
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(st);
    state.counters["hits/window"] = static_cast<double>(found) / kWindows;
    // The expected count comes from a separately built R*Tree or from the cache, and is looked up
    // only after the timing.
    if (found != ExpectedHits(n))
        state.SkipWithError("the hits differ");
    state.SetItemsProcessed(state.iterations() * kWindows);
}

}  // namespace

// The multiplier of 10 gives three sizes per benchmark: 10000, 100000 and 1000000.
BENCHMARK(BM_QuadTreeBuild)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RTreeBuild)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadTreeWindows)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RTreeWindows)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

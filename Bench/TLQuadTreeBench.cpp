// Tile quad-tree keys: the keys of 10^6 rectangles, the VnKey conditions of
// windows, and the window query of 10^4 to 10^6 rows through those
// conditions in SQLite ("Ours": the condition, refined by the bounds the
// table keeps beside the key) beside SQLite's R*Tree module over the same
// rectangles in the same run; "KeyRanges" binds the condition's key intervals
// to one prepared statement instead. Coordinates are single-precision values, which
// the R*Tree keeps exactly, so both sides must find the same rows; a window
// whose count differs from a plain scan fails the run.
#include "Engine/QlTLQuadTree.h"

#include "BenchRatio.h"

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Qel;

namespace {

const double kExtent = 1000;
// Row counts are summed over this many windows per pass and divided by it for the counters.
const int kWindows = 10;
// Window areas as fractions of the extent: 0.01 % to 10 %.
const double kFractions[] = {0.0001, 0.001, 0.01, 0.1};

QlRect2D Extent() { return QlRect2D(0, kExtent, kExtent, 0); }

// Rounds to the nearest float and widens again, so 0.1 becomes about 0.10000000149. A bound that
// did not fit a float would be rounded outwards by the R*Tree, which could then find rows the scan
// does not.
double Single(double v) { return static_cast<double>(static_cast<float>(v)); }

// Made once per count and kept for the whole run. The returned reference stays good when other
// counts are added, since a std::map does not move its elements.
const std::vector<QlRect2D>& Rects(int count)
{
    static std::map<int, std::vector<QlRect2D>> all;
    std::vector<QlRect2D>& r = all[count];
    if (r.empty()) {
        // The fixed seed gives the same rectangles in every run, and the smaller sets are the
        // beginning of the larger ones.
        std::mt19937 rng(53);
        std::uniform_real_distribution<double> pos(0, kExtent);
        std::uniform_real_distribution<double> size(0, 1);
        r.reserve(count);
        for (int i = 0; i < count; ++i) {
            // Corners stay within 990 and sides within 10, so no rectangle leaves the extent of
            // 1000. Multiplying two random numbers favours small rectangles: the mean side is 10 ×
            // 0.25 = 2.5.
            const double x = Single(pos(rng) * 0.99), y = Single(pos(rng) * 0.99);
            const double w = size(rng) * size(rng) * 10, h = size(rng) * size(rng) * 10;
            r.emplace_back(x, Single(y + h), Single(x + w), y);
        }
    }
    return r;
}

// Square windows of a fraction of the extent's area.
std::vector<QlRect2D> Windows(double fraction)
{
    // Seeded by the fraction alone, so Expected and every benchmark get the same windows for the
    // same fraction, though each call makes them anew.
    std::mt19937 rng(static_cast<unsigned>(fraction * 1e6));
    // A fraction of 0.01 gives a side of 0.1 × 1000 = 100. Drawing positions from 0 to 1000 - side
    // then keeps the window within the extent.
    const double side = std::sqrt(fraction) * kExtent;
    std::uniform_real_distribution<double> pos(0, kExtent - side);
    std::vector<QlRect2D> w;
    for (int i = 0; i < kWindows; ++i) {
        const double x = Single(pos(rng)), y = Single(pos(rng));
        w.emplace_back(x, Single(y + side), Single(x + side), y);
    }
    return w;
}

// The rectangles that meet each window, by a plain scan.
long long Expected(int count, double fraction)
{
    // Each pair is scanned only once. The fraction can serve as an exact key because callers take
    // it from kFractions and do not compute it.
    static std::map<std::pair<int, double>, long long> counts;
    auto found = counts.find({count, fraction});
    if (found != counts.end())
        return found->second;
    long long n = 0;
    // Rectangles that only touch the window count as well, as with the <= and >= in the SQL. The
    // sum runs over all windows, so a rectangle in two of them counts twice, just as the queries
    // count it.
    for (const QlRect2D& w : Windows(fraction))
        for (const QlRect2D& r : Rects(count))
            n += r.left <= w.right && r.right >= w.left && r.bottom <= w.top && r.top >= w.bottom;
    counts[{count, fraction}] = n;
    return n;
}

// The table's keys and the query conditions both come from trees made here. They match only if
// extent and level are the same on both sides.
QlTLQuadTree Tree(short level)
{
    QlTLQuadTree t;
    t.SetEntireBounds(Extent(), level);
    return t;
}

// Owns one in-memory database. sqlite3_close refuses while a statement is still open, so the code
// that prepares a statement also has to finalize it; closing a null handle does nothing.
struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }
};

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A table as the database providers keep it (identifier, key, bounds), with
// an index on the key that also holds the bounds: one per count and level.
sqlite3* KeyTable(int count, short level)
{
    // The databases live until the program ends. Callers borrow the returned handle and must not
    // close it.
    static std::map<std::pair<int, short>, std::unique_ptr<Db>> tables;
    std::unique_ptr<Db>& t = tables[{count, level}];
    if (!t) {
        t = std::make_unique<Db>();
        sqlite3_open(":memory:", &t->db);
        Exec(t->db, "CREATE TABLE t(VnID INTEGER PRIMARY KEY, VnKey INTEGER, VnSdriW REAL, VnSdriN REAL,"
                    " VnSdriE REAL, VnSdriS REAL)");
        // One transaction around all inserts and the index, so that SQLite does not commit once
        // per row.
        Exec(t->db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(t->db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &st, nullptr);
        const QlTLQuadTree tree = Tree(level);
        const std::vector<QlRect2D>& rects = Rects(count);
        for (int i = 0; i < count; ++i) {
            const QlRect2D& r = rects[i];
            sqlite3_bind_int(st, 1, i);
            // Stored by its unsigned value: a 32-bit key with all bits set goes in as 4294967295
            // and not as -1, which keeps the order of the keys unsigned.
            sqlite3_bind_int64(st, 2, static_cast<uint32_t>(tree.GetKeyByBounds(r)));
            sqlite3_bind_double(st, 3, r.left);
            sqlite3_bind_double(st, 4, r.top);
            sqlite3_bind_double(st, 5, r.right);
            sqlite3_bind_double(st, 6, r.bottom);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        // Built after the rows are in, which costs less than updating it with each insert. SQLite
        // adds the row id, here VnID, to every index entry, so the window queries can be answered
        // from the index without reading the table.
        Exec(t->db, "CREATE INDEX t_key ON t(VnKey, VnSdriW, VnSdriE, VnSdriS, VnSdriN)");
        Exec(t->db, "COMMIT");
    }
    return t->db;
}

sqlite3* RTree(int count)
{
    static std::map<int, std::unique_ptr<Db>> trees;
    std::unique_ptr<Db>& t = trees[count];
    if (!t) {
        t = std::make_unique<Db>();
        sqlite3_open(":memory:", &t->db);
        Exec(t->db, "CREATE VIRTUAL TABLE rt USING rtree(id, minx, maxx, miny, maxy)");
        Exec(t->db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(t->db, "INSERT INTO rt VALUES(?,?,?,?,?)", -1, &st, nullptr);
        const std::vector<QlRect2D>& rects = Rects(count);
        for (int i = 0; i < count; ++i) {
            const QlRect2D& r = rects[i];
            sqlite3_bind_int(st, 1, i);
            // The module wants each minimum before its maximum, hence left, right, bottom, top,
            // unlike the column order of KeyTable.
            sqlite3_bind_double(st, 2, r.left);
            sqlite3_bind_double(st, 3, r.right);
            sqlite3_bind_double(st, 4, r.bottom);
            sqlite3_bind_double(st, 5, r.top);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Exec(t->db, "COMMIT");
    }
    return t->db;
}

// Sets ?1 to ?4 for all the window queries; ?5 and ?6 are left for the keys. Overlap compares
// opposite sides: a row's west bound with the window's right, its east bound with the left. The
// statement must be new or reset, as SQLite refuses to bind one that is being stepped.
void BindWindow(sqlite3_stmt* st, const QlRect2D& w)
{
    sqlite3_bind_double(st, 1, w.left);
    sqlite3_bind_double(st, 2, w.right);
    sqlite3_bind_double(st, 3, w.bottom);
    sqlite3_bind_double(st, 4, w.top);
}

// Takes one mention of the column as one term: "VnKey=5 OR VnKey=9" counts 2.
int Terms(const std::string& condition)
{
    int n = 0;
    for (size_t p = condition.find("VnKey"); p != std::string::npos; p = condition.find("VnKey", p + 1))
        ++n;
    return n;
}

void BM_GetKeyByBounds(benchmark::State& state)
{
    const QlTLQuadTree tree = Tree(static_cast<short>(state.range(0)));
    const std::vector<QlRect2D>& rects = Rects(1000000);
    for (auto _ : state) {
        // Handing the sum to DoNotOptimize keeps the compiler from dropping the key computation;
        // that it wraps around does not matter.
        uint32_t sum = 0;
        for (const QlRect2D& r : rects)
            sum += static_cast<uint32_t>(tree.GetKeyByBounds(r));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rects.size()));
}

void BM_BuildQdTreeSQL(benchmark::State& state)
{
    const QlTLQuadTree tree = Tree(static_cast<short>(state.range(0)));
    const std::vector<QlRect2D> windows = Windows(kFractions[state.range(1)]);
    double length = 0, terms = 0;
    for (auto _ : state) {
        // Cleared in each pass, so the counters below are means per window of one pass, however
        // many passes run.
        length = terms = 0;
        for (const QlRect2D& w : windows) {
            const QlString condition = tree.BuildQdTreeSQL(w);
            length += condition.GetLength();
            terms += Terms(condition.StdString());
        }
    }
    state.counters["length"] = length / kWindows;
    state.counters["terms"] = terms / kWindows;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

// Arguments: rows, level, window fraction index.
void BM_KeyQuery_Ours(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const short level = static_cast<short>(state.range(1));
    const double fraction = kFractions[state.range(2)];
    sqlite3* db = KeyTable(count, level);
    const QlTLQuadTree tree = Tree(level);
    const std::vector<QlRect2D> windows = Windows(fraction);
    const long long expected = Expected(count, fraction);
    long long rows = 0, candidates = 0;
    for (auto _ : state) {
        rows = 0;
        for (const QlRect2D& w : windows) {
            // The parentheses keep an OR in the condition from being split by the ANDs after it,
            // which bind more tightly. The text differs for each window, so building and preparing
            // it is part of the time, while the other two queries prepare once before their loops.
            const std::string sql = "SELECT VnID FROM t WHERE (" + tree.BuildQdTreeSQL(w).StdString() +
                                    ") AND VnSdriW<=?2 AND VnSdriE>=?1 AND VnSdriS<=?4 AND VnSdriN>=?3";
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
                state.SkipWithError(sqlite3_errmsg(db));
                return;
            }
            BindWindow(st, w);
            while (sqlite3_step(st) == SQLITE_ROW)
                ++rows;
            sqlite3_finalize(st);
        }
    }
    // Compares the last pass with the scan, so a result with missing or extra rows is reported as
    // an error and not as a time.
    if (rows != expected) {
        state.SkipWithError("the key query finds other rows than a scan");
        return;
    }
    // The rows the key condition alone selects, once, outside the timing.
    for (const QlRect2D& w : windows) {
        const std::string sql = "SELECT count(*) FROM t WHERE " + tree.BuildQdTreeSQL(w).StdString();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            candidates += sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    state.counters["rows/window"] = static_cast<double>(rows) / kWindows;
    // How many rows the key condition lets through for each row that really meets the window: 300
    // candidates for 200 rows give 1.5, and 1 would mean that the bounds had nothing left to
    // reject. Zero rows give 0 and no division.
    state.counters["candidates/row"] = rows ? static_cast<double>(candidates) / static_cast<double>(rows) : 0;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

// The same query with the key intervals bound, one by one, to one prepared
// statement, as a caller that binds them does.
void BM_KeyRanges_Ours(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const short level = static_cast<short>(state.range(1));
    const double fraction = kFractions[state.range(2)];
    sqlite3* db = KeyTable(count, level);
    const QlTLQuadTree tree = Tree(level);
    const std::vector<QlRect2D> windows = Windows(fraction);
    const long long expected = Expected(count, fraction);
    // A single key gets a statement of its own: its index entries are then
    // sought by the west bound as well.
    sqlite3_stmt* st = nullptr;
    sqlite3_stmt* one = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT VnID FROM t WHERE VnKey BETWEEN ?5 AND ?6 AND VnSdriW<=?2 AND VnSdriE>=?1"
                       " AND VnSdriS<=?4 AND VnSdriN>=?3",
                       -1, &st, nullptr);
    sqlite3_prepare_v2(db,
                       "SELECT VnID FROM t WHERE VnKey=?5 AND VnSdriW<=?2 AND VnSdriE>=?1"
                       " AND VnSdriS<=?4 AND VnSdriN>=?3",
                       -1, &one, nullptr);
    std::vector<QlTLQuadTree::KeyRange> ranges;
    long long rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const QlRect2D& w : windows) {
            tree.GetQdTreeRanges(w, ranges);
            // Bindings outlast sqlite3_reset, so the window is bound once to both statements and
            // only the keys change from interval to interval.
            BindWindow(st, w);
            BindWindow(one, w);
            // The intervals must not overlap: a row whose key lay in two of them would be counted
            // twice and fail the check below. Both ends belong to the interval, as BETWEEN
            // includes them.
            for (const QlTLQuadTree::KeyRange& range : ranges) {
                sqlite3_stmt* q = range.first == range.second ? one : st;
                sqlite3_bind_int64(q, 5, range.first);
                // The single-key statement has no ?6 to bind.
                if (q == st)
                    sqlite3_bind_int64(q, 6, range.second);
                while (sqlite3_step(q) == SQLITE_ROW)
                    ++rows;
                // Each statement is reset after its rows are read, so that the next interval or
                // window can bind to it.
                sqlite3_reset(q);
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_finalize(one);
    if (rows != expected) {
        state.SkipWithError("the key intervals find other rows than a scan");
        return;
    }
    state.counters["rows/window"] = static_cast<double>(rows) / kWindows;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

void BM_KeyQuery_SqliteRtree(benchmark::State& state)
{
    // The level in range(1) goes unused, as the R*Tree has none; it is passed so that both sides
    // of a pair carry the same arguments.
    const int count = static_cast<int>(state.range(0));
    const double fraction = kFractions[state.range(2)];
    sqlite3* db = RTree(count);
    const std::vector<QlRect2D> windows = Windows(fraction);
    const long long expected = Expected(count, fraction);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM rt WHERE minx<=?2 AND maxx>=?1 AND miny<=?4 AND maxy>=?3", -1, &st,
                       nullptr);
    long long rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (const QlRect2D& w : windows) {
            BindWindow(st, w);
            while (sqlite3_step(st) == SQLITE_ROW)
                ++rows;
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    if (rows != expected) {
        state.SkipWithError("the R*Tree finds other rows than a scan");
        return;
    }
    state.counters["rows/window"] = static_cast<double>(rows) / kWindows;
    state.SetItemsProcessed(state.iterations() * kWindows);
}

// f is an index into kFractions, so the limit of 4 has to follow the length of that array, here
// and in the registration below.
void KeyLevelsAndFractions(benchmark::internal::Benchmark* b)
{
    for (int level : {8, 13})
        for (int f = 0; f < 4; ++f)
            b->Args({level, f});
}

// Each pair of rows runs side by side: ours, then the R*Tree's.
const bool kKeyQueriesRegistered = [] {
    // Runs while the program's statics are initialised, before main; the constant exists only to
    // trigger it. 3 counts, 2 levels and 4 fractions make 24 combinations with four benchmarks
    // each.
    for (int count : {10000, 100000, 1000000})
        for (int level : {8, 13})
            for (int f = 0; f < 4; ++f) {
                benchmark::RegisterBenchmark("KeyQuery/Ours", BM_KeyQuery_Ours)
                    ->Args({count, level, f})
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark("KeyQuery/SqliteRtree", BM_KeyQuery_SqliteRtree)
                    ->Args({count, level, f})
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark("KeyRanges/Ours", BM_KeyRanges_Ours)
                    ->Args({count, level, f})
                    ->Unit(benchmark::kMicrosecond);
                // The R*Tree query is registered a second time under this name, so that KeyRanges
                // has a partner of its own running right after it.
                benchmark::RegisterBenchmark("KeyRanges/SqliteRtree", BM_KeyQuery_SqliteRtree)
                    ->Args({count, level, f})
                    ->Unit(benchmark::kMicrosecond);
            }
    return true;
}();

}  // namespace

BENCHMARK(BM_GetKeyByBounds)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildQdTreeSQL)->Apply(KeyLevelsAndFractions)->Unit(benchmark::kMicrosecond);

QL_BENCH_RATIO_MAIN();

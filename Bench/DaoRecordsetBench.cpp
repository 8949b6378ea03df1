// The database layer's recordsets beside SQLite's own prepared statements
// on the same file and rows, in the same run, at 10^4, 10^5 and 10^6 rows:
// rows added in one transaction (AddNew/Update against one prepared
// INSERT), Seek("=") by VnID, a dynaset opened and walked reading three
// fields, every row of a dynaset edited in one transaction (Edit/Update
// against a walk with one prepared UPDATE per row) and FindNext with a
// filter. Each pair compares its counts and sums; the ratio is what the
// layer pays on top of SQLite.
#include "BenchRatio.h"
#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoRecordset.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

// Runs the same work on the same table t through QlDaoRecordset and through bare SQLite statements
// on the connection of the same QlDaoDatabase. The add benchmarks make a new Database per
// iteration, while seek, walk, edit and find share the tables that Filled builds once per size.
// All checks rest on the formulas in Fill: VnID is i, Value is i * 0.5 and Kind is i % 10, with i
// from 1. Edits change the shared tables, so CheckEdit must restore them before another benchmark
// reads them.
const char* const kFilter = "Kind = 3";  // a tenth of the rows

// The memory-backed /dev/shm is used when it is writable, which keeps disk speed out of the
// figures. Tag, row count and process id keep files apart, as in dao_bench_read_10000_123.kdd for
// process 123.
std::string PathOf(const char* tag, int rows)
{
    return (::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "") + std::string("dao_bench_") + tag + "_" +
           std::to_string(rows) + "_" + std::to_string(::getpid()) + ".kdd";
}

void Remove(const std::string& path)
{
    // The journal is SQLite's rollback file, which can stay behind after an interrupted run. A
    // missing file only makes std::remove fail, and that is ignored.
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

// A database with the table t (VnID the row number, Name, Value, Kind).
struct Database {
    Database(const char* tag, int rows) : path(PathOf(tag, rows))
    {
        // Leftovers under the same name go first, so that Create does not meet an old file.
        Remove(path);
        db.Create(path.c_str());
        db.Execute("CREATE TABLE t (VnID LONG, Name TEXT(32), Value DOUBLE, Kind LONG, "
                   "CONSTRAINT VnID_Index PRIMARY KEY (VnID))");
    }
    ~Database()
    {
        // The connection is closed before its files are removed.
        db.Close();
        Remove(path);
    }
    // The connection belongs to db: callers use it for their own statements but must not close it,
    // and it must not outlive this Database.
    sqlite3* Handle() { return db.GetConnection().GetHandle(); }
    std::string path;
    QlDaoDatabase db;
};

void Exec(sqlite3* db, const char* sql)
{
    // Errors are not reported here; they show up later as a wrong count or sum in the checks.
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

long long Count(sqlite3* db, const char* sql)
{
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
    // Without a row the result is -1, which no expected row count equals, so a failed query fails
    // the caller's check. A failed prepare leaves q null, for which sqlite3_step returns an error
    // and sqlite3_finalize does nothing.
    const long long n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return n;
}

void Fill(sqlite3* db, int rows)
{
    // One transaction spans all rows; otherwise SQLite would commit after each insert. This
    // function is both the timed work of BM_AddSqlite and the source of the shared tables.
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    char name[32];
    for (int i = 1; i <= rows; ++i) {
        // Row 13, for example, becomes VnID 13, "feature 13", Value 6.5 and Kind 3. BM_AddOurs
        // writes the same values, so a change here must be made there too.
        std::snprintf(name, sizeof name, "feature %d", i);
        sqlite3_bind_int(insert, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text, since the buffer is overwritten for the
        // next row.
        sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, i * 0.5);
        sqlite3_bind_int(insert, 4, i % 10);
        sqlite3_step(insert);
        // The statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
}

// The filled table of each size, made once for the reading benchmarks.
Database& Filled(int rows)
{
    // The library may call a benchmark function several times to settle its iteration count, and
    // the cache spares refilling the table each time. The map owns the databases until exit, when
    // their destructors delete the files, so the returned references stay valid throughout the
    // run.
    static std::map<int, std::unique_ptr<Database>> databases;
    std::unique_ptr<Database>& d = databases[rows];
    if (!d) {
        d.reset(new Database("read", rows));
        Fill(d->Handle(), rows);
    }
    return *d;
}

std::vector<int> RandomIds(int rows)
{
    // The fixed seed gives both sides the same 10000 ids. They lie in 1..rows, so each names an
    // existing row, and the same id may come up more than once.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, rows);
    std::vector<int> ids(10000, 0);
    for (int& id : ids)
        id = pick(rng);
    return ids;
}

// ---- Rows added in one transaction ------------------------------------------------------

void BM_AddOurs(benchmark::State& state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        // Creating the database and opening the recordset are left out of the timing; each
        // iteration starts from an empty table.
        state.PauseTiming();
        Database d("add", rows);
        QlDaoRecordset rs(&d.db);
        rs.Open(QlDaoRecordset::Table, "t");
        rs.SetCurrentIndex("VnID_Index");
        char name[32];
        state.ResumeTiming();
        // Beginning and committing the transaction are timed, as they are inside Fill on SQLite's
        // side. The scope is declared after the database and the recordset, so it is destroyed
        // before them.
        QlDaoTransaction scope(d.db);
        for (int i = 1; i <= rows; ++i) {
            std::snprintf(name, sizeof name, "feature %d", i);
            rs.AddNew();
            // Fields are numbered from 0 in the order of the CREATE TABLE columns: VnID, Name,
            // Value, Kind.
            rs.SetFieldValue(0, QlDaoVariant(i));
            rs.SetFieldValue(1, QlDaoVariant(name));
            rs.SetFieldValue(2, QlDaoVariant(i * 0.5));
            rs.SetFieldValue(3, QlDaoVariant(i % 10));
            rs.Update();
        }
        scope.Commit();
        state.PauseTiming();
        // The count is taken after the commit and with the clock stopped.
        if (Count(d.Handle(), "SELECT Count(*) FROM t") != rows)
            state.SkipWithError("rows missing after the add");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}

void BM_AddSqlite(benchmark::State& state)
{
    const int rows = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Database d("raw_add", rows);
        state.ResumeTiming();
        Fill(d.Handle(), rows);
        state.PauseTiming();
        if (Count(d.Handle(), "SELECT Count(*) FROM t") != rows)
            state.SkipWithError("rows missing after the add");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}

// ---- Seek("=") by VnID: 10^4 seeks ------------------------------------------------------

void BM_SeekOurs(benchmark::State& state)
{
    const int rows = int(state.range(0));
    QlDaoRecordset rs(&Filled(rows).db);
    // The recordset is opened once before the loop, so the timing covers the seeks and the reading
    // of Value, not the opening.
    rs.Open(QlDaoRecordset::Table, "t");
    rs.SetCurrentIndex("VnId_Index");
    const std::vector<int> ids = RandomIds(rows);
    for (auto _ : state) {
        double sum = 0;
        for (int id : ids)
            if (rs.Seek("=", QlDaoVariant(id)))
                sum += rs.GetFieldValue(2).GetReal();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ids.size()));
}

void BM_SeekSqlite(benchmark::State& state)
{
    const int rows = int(state.range(0));
    sqlite3* db = Filled(rows).Handle();
    sqlite3_stmt* seek = nullptr;
    // Preparing once outside the loop matches the recordset that is opened once in BM_SeekOurs.
    sqlite3_prepare_v2(db, "SELECT * FROM t WHERE VnID = ?1", -1, &seek, nullptr);
    const std::vector<int> ids = RandomIds(rows);
    for (auto _ : state) {
        double sum = 0;
        for (int id : ids) {
            sqlite3_bind_int(seek, 1, id);
            // Result columns count from 0 while bound parameters count from 1, so column 2 is
            // Value.
            if (sqlite3_step(seek) == SQLITE_ROW)
                sum += sqlite3_column_double(seek, 2);
            sqlite3_reset(seek);
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(seek);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ids.size()));
}

// ---- A dynaset opened and walked, three fields read per row -----------------------------

// The sum of VnID and the names' lengths of every row, and the rows' count.
struct WalkSums {
    long long rows = 0;
    long long ids = 0;
    long long text = 0;
    double values = 0;
};

void CheckWalk(benchmark::State& state, const WalkSums& sums, int rows)
{
    // The ids 1..rows add up to rows * (rows + 1) / 2: 50005000 for 10000 rows, with Values adding
    // up to 25002500. The cast matters at 10^6 rows, where the product would overflow an int.
    // Halves of this size are exact in a double, so the sums can be compared with != and do not
    // depend on the row order. The name lengths are not tested.
    if (sums.rows != rows || sums.ids != (long long)rows * (rows + 1) / 2 || sums.values != sums.ids * 0.5)
        state.SkipWithError("the walk read other rows");
}

void BM_WalkOurs(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Database& d = Filled(rows);
    for (auto _ : state) {
        WalkSums sums;
        QlDaoRecordset rs(&d.db);
        // Opening is part of the timed work here, just as BM_WalkSqlite prepares its statement
        // inside the loop.
        rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
        for (; !rs.IsEOF(); rs.MoveNext()) {
            sums.ids += rs.GetFieldValue(0).GetInteger();
            sums.text += rs.GetFieldValue(1).GetText().GetLength();
            sums.values += rs.GetFieldValue(2).GetReal();
            ++sums.rows;
        }
        CheckWalk(state, sums, rows);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}

void BM_WalkSqlite(benchmark::State& state)
{
    const int rows = int(state.range(0));
    sqlite3* db = Filled(rows).Handle();
    for (auto _ : state) {
        WalkSums sums;
        sqlite3_stmt* walk = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &walk, nullptr);
        while (sqlite3_step(walk) == SQLITE_ROW) {
            sums.ids += sqlite3_column_int(walk, 0);
            // The byte count equals the character count because the names are plain ASCII.
            sums.text += sqlite3_column_bytes(walk, 1);
            sums.values += sqlite3_column_double(walk, 2);
            ++sums.rows;
        }
        sqlite3_finalize(walk);
        CheckWalk(state, sums, rows);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}

// ---- Every row of a dynaset edited in one transaction -----------------------------------

// Each iteration adds one to every Value; the table is then checked and
// put back outside the timing.
void CheckEdit(benchmark::State& state, sqlite3* db, int rows)
{
    // Row 13 must have gone from 6.5 to 7.5; these values are exact in a double, so equality is a
    // fair test.
    if (Count(db, "SELECT Count(*) FROM t WHERE Value = VnID * 0.5 + 1") != rows)
        state.SkipWithError("the edit missed rows");
    // Without this reset a second iteration would give row 13 the value 8.5 and fail the test
    // above, and CheckWalk would reject the shared table.
    Exec(db, "UPDATE t SET Value = VnID * 0.5");
}

void BM_EditOurs(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Database& d = Filled(rows);
    for (auto _ : state) {
        QlDaoRecordset rs(&d.db);
        rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
        // All edits fall into this one transaction, and it is committed before the clock stops, so
        // the commit is part of the measured cost.
        QlDaoTransaction scope(d.db);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            rs.Edit();
            rs.SetFieldValue(2, QlDaoVariant(rs.GetFieldValue(2).GetReal() + 1));
            rs.Update();
        }
        scope.Commit();
        state.PauseTiming();
        CheckEdit(state, d.Handle(), rows);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}

void BM_EditSqlite(benchmark::State& state)
{
    const int rows = int(state.range(0));
    sqlite3* db = Filled(rows).Handle();
    for (auto _ : state) {
        Exec(db, "BEGIN");
        sqlite3_stmt* walk = nullptr;
        sqlite3_stmt* update = nullptr;
        // Two statements share the connection: the walk supplies a row's key and old Value, and
        // the update writes that row back through the key.
        sqlite3_prepare_v2(db, "SELECT VnID, Value FROM t", -1, &walk, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET Value = ?1 WHERE VnID = ?2", -1, &update, nullptr);
        while (sqlite3_step(walk) == SQLITE_ROW) {
            sqlite3_bind_double(update, 1, sqlite3_column_double(walk, 1) + 1);
            sqlite3_bind_int64(update, 2, sqlite3_column_int64(walk, 0));
            // Only Value changes and not the key, so the row keeps its place and the walk does not
            // meet it again.
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        // Both statements are finalized first, so none is still open when COMMIT runs.
        sqlite3_finalize(update);
        sqlite3_finalize(walk);
        Exec(db, "COMMIT");
        state.PauseTiming();
        CheckEdit(state, db, rows);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
}

// ---- FindNext with a filter --------------------------------------------------------------

void BM_FindOurs(benchmark::State& state)
{
    const int rows = int(state.range(0));
    QlDaoRecordset rs(&Filled(rows).db);
    // One dynaset serves all iterations; FindFirst starts the search afresh each time.
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    for (auto _ : state) {
        long long found = 0, ids = 0;
        for (bool hit = rs.FindFirst(kFilter); hit; hit = rs.FindNext(kFilter)) {
            ids += rs.GetFieldValue(0).GetInteger();
            ++found;
        }
        // The sizes are multiples of ten, so exactly a tenth of the rows match: for 10000 rows,
        // VnIDs 3, 13 and so on up to 9993, which makes 1000.
        if (found != rows / 10)
            state.SkipWithError("the finds missed rows");
        benchmark::DoNotOptimize(ids);
    }
    // The items counted are the rows found, not the rows searched.
    state.SetItemsProcessed(int64_t(state.iterations()) * rows / 10);
}

void BM_FindSqlite(benchmark::State& state)
{
    const int rows = int(state.range(0));
    sqlite3* db = Filled(rows).Handle();
    for (auto _ : state) {
        long long found = 0, ids = 0;
        sqlite3_stmt* find = nullptr;
        // The condition repeats kFilter as a literal; the two must stay alike for both sides to
        // find the same rows. A single scan delivers all matches, where BM_FindOurs makes one call
        // per match.
        sqlite3_prepare_v2(db, "SELECT * FROM t WHERE Kind = 3", -1, &find, nullptr);
        while (sqlite3_step(find) == SQLITE_ROW) {
            ids += sqlite3_column_int(find, 0);
            ++found;
        }
        sqlite3_finalize(find);
        if (found != rows / 10)
            state.SkipWithError("the finds missed rows");
        benchmark::DoNotOptimize(ids);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows / 10);
}

// Each size of each work runs ours, then SQLite's, side by side.
#define QL_BENCH_PAIR(work, size, options)                                                                 \
    BENCHMARK(BM_##work##Ours)->Name(#work "/Ours")->Arg(size)->Unit(benchmark::kMillisecond) options;      \
    BENCHMARK(BM_##work##Sqlite)->Name(#work "/Sqlite")->Arg(size)->Unit(benchmark::kMillisecond) options

}  // namespace

// The third argument is pasted behind both registrations, so both sides run exactly two
// iterations. Each of them builds and fills a whole database.
QL_BENCH_PAIR(Add, 10000, ->Iterations(2));
QL_BENCH_PAIR(Add, 100000, ->Iterations(2));
QL_BENCH_PAIR(Add, 1000000, ->Iterations(2));
// An empty third argument leaves the iteration count to the benchmark library. The first benchmark
// to ask for a size fills its table, before its timed loop.
QL_BENCH_PAIR(Seek, 10000, );
QL_BENCH_PAIR(Seek, 100000, );
QL_BENCH_PAIR(Seek, 1000000, );
QL_BENCH_PAIR(Walk, 10000, );
QL_BENCH_PAIR(Walk, 100000, );
QL_BENCH_PAIR(Walk, 1000000, );
// Edits also have a fixed count, as each iteration is followed by an untimed check and restore of
// the whole table.
QL_BENCH_PAIR(Edit, 10000, ->Iterations(2));
QL_BENCH_PAIR(Edit, 100000, ->Iterations(2));
QL_BENCH_PAIR(Edit, 1000000, ->Iterations(2));
QL_BENCH_PAIR(Find, 10000, );
QL_BENCH_PAIR(Find, 100000, );
QL_BENCH_PAIR(Find, 1000000, );

QL_BENCH_RATIO_MAIN();

// The database layer's recordsets beside raw SQLite prepared statements on
// the same file and rows, in the same run: 10^6 rows added in one
// transaction, Seek("=") by VnID, a dynaset opened and walked reading three
// fields, and FindNext with a filter. The ratio of each pair is what the
// file database pays on top of SQLite.
#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoRecordset.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

const int kRows = 1000000;
const char* const kFilter = "Kind = 3";  // a tenth of the rows

std::string PathOf(const char* tag)
{
    return (::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "") + std::string("dao_bench_") + tag + "_" +
           std::to_string(::getpid()) + ".kdd";
}

void Remove(const std::string& path)
{
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

// A database with the table t (VnID the row number, Name, Value, Kind).
struct Database {
    explicit Database(const char* tag) : path(PathOf(tag))
    {
        Remove(path);
        db.Create(path.c_str());
        db.Execute("CREATE TABLE t (VnID LONG, Name TEXT(32), Value DOUBLE, Kind LONG, "
                   "CONSTRAINT VnID_Index PRIMARY KEY (VnID))");
    }
    ~Database()
    {
        db.Close();
        Remove(path);
    }
    sqlite3* Handle() { return db.GetConnection().GetHandle(); }
    std::string path;
    QlDaoDatabase db;
};

void Exec(sqlite3* db, const char* sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void Fill(sqlite3* db, int rows)
{
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    char name[32];
    for (int i = 1; i <= rows; ++i) {
        std::snprintf(name, sizeof name, "feature %d", i);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, i * 0.5);
        sqlite3_bind_int(insert, 4, i % 10);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
}

// The filled table, made once for the reading benchmarks.
Database& Filled()
{
    static Database* database = [] {
        Database* d = new Database("read");
        Fill(d->Handle(), kRows);
        return d;
    }();
    return *database;
}

std::vector<int> RandomIds(int count)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kRows);
    std::vector<int> ids(static_cast<size_t>(count), 0);
    for (int& id : ids)
        id = pick(rng);
    return ids;
}

// ---- 10^6 rows added in one transaction -------------------------------------------------

void AddNewUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Database d("add");
        QlDaoRecordset rs(&d.db);
        rs.Open(QlDaoRecordset::Table, "t");
        rs.SetCurrentIndex("VnID_Index");
        char name[32];
        state.ResumeTiming();
        QlDaoTransaction scope(d.db);
        for (int i = 1; i <= kRows; ++i) {
            std::snprintf(name, sizeof name, "feature %d", i);
            rs.AddNew();
            rs.SetFieldValue(0, QlDaoVariant(i));
            rs.SetFieldValue(1, QlDaoVariant(name));
            rs.SetFieldValue(2, QlDaoVariant(i * 0.5));
            rs.SetFieldValue(3, QlDaoVariant(i % 10));
            rs.Update();
        }
        scope.Commit();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void RawInsert(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Database d("raw_add");
        state.ResumeTiming();
        Fill(d.Handle(), kRows);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

// ---- Seek("=") by VnID ------------------------------------------------------------------

void SeekById(benchmark::State& state)
{
    QlDaoRecordset rs(&Filled().db);
    rs.Open(QlDaoRecordset::Table, "t");
    rs.SetCurrentIndex("VnId_Index");
    const std::vector<int> ids = RandomIds(100000);
    size_t i = 0;
    for (auto _ : state) {
        rs.Seek("=", QlDaoVariant(ids[i++ % ids.size()]));
        benchmark::DoNotOptimize(rs.GetFieldValue(2).GetReal());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void RawSeekById(benchmark::State& state)
{
    sqlite3* db = Filled().Handle();
    sqlite3_stmt* seek = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t WHERE VnID = ?1", -1, &seek, nullptr);
    const std::vector<int> ids = RandomIds(100000);
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int(seek, 1, ids[i++ % ids.size()]);
        if (sqlite3_step(seek) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_double(seek, 2));
        sqlite3_reset(seek);
    }
    sqlite3_finalize(seek);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- A dynaset opened and walked, three fields read per row -----------------------------

void DynasetWalk(benchmark::State& state)
{
    Database& d = Filled();
    for (auto _ : state) {
        QlDaoRecordset rs(&d.db);
        rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
        for (; !rs.IsEOF(); rs.MoveNext()) {
            benchmark::DoNotOptimize(rs.GetFieldValue(0).GetInteger());
            benchmark::DoNotOptimize(rs.GetFieldValue(1).GetText().GetLength());
            benchmark::DoNotOptimize(rs.GetFieldValue(2).GetReal());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void RawWalk(benchmark::State& state)
{
    sqlite3* db = Filled().Handle();
    for (auto _ : state) {
        sqlite3_stmt* walk = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &walk, nullptr);
        while (sqlite3_step(walk) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(walk, 0));
            benchmark::DoNotOptimize(sqlite3_column_bytes(walk, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(walk, 2));
        }
        sqlite3_finalize(walk);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

// ---- FindNext with a filter --------------------------------------------------------------

void FindNext(benchmark::State& state)
{
    QlDaoRecordset rs(&Filled().db);
    rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM t");
    int64_t found = 0;
    for (auto _ : state) {
        for (bool hit = rs.FindFirst(kFilter); hit; hit = rs.FindNext(kFilter)) {
            benchmark::DoNotOptimize(rs.GetFieldValue(0).GetInteger());
            ++found;
        }
    }
    state.SetItemsProcessed(found);
}

void RawFindNext(benchmark::State& state)
{
    sqlite3* db = Filled().Handle();
    int64_t found = 0;
    for (auto _ : state) {
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM t WHERE Kind = 3", -1, &find, nullptr);
        while (sqlite3_step(find) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(find, 0));
            ++found;
        }
        sqlite3_finalize(find);
    }
    state.SetItemsProcessed(found);
}

}  // namespace

BENCHMARK(AddNewUpdate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RawInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SeekById);
BENCHMARK(RawSeekById);
BENCHMARK(DynasetWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(RawWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(FindNext)->Unit(benchmark::kMillisecond);
BENCHMARK(RawFindNext)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

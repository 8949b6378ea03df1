// 10^3 and 10^4 log records written through the log into a dataset of the
// temporary workspace (engine type 30) in its batches ("Ours": open, records,
// close, which writes the last batch), beside the same rows written by SQLite
// itself with one prepared INSERT per record in autocommit, with the
// workspace's scratch settings (journal in memory, no synchronisation). Both
// sides count the rows they stored. The log's memory mode alone shows the
// log's own share.
#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlThread.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlRecordset.h"
#include "WdbEngine/QlWdbDataSource.h"

#include "BenchRatio.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

const int kRecords = 10000;
const char kText[] = "No data provider is registered for the engine type.";
const char kFile[] = "Src/Engine/QlDataSourceManager";

void Records(QlLogFile& log, int count = kRecords)
{
    const QlString text(kText), file(kFile);
    for (int i = 0; i < count; ++i)
        log.RecordLog(QlLogFile::LogError, 24452, text, file, i);
}

void BM_LogMemoryOnly(benchmark::State& state)
{
    for (auto _ : state) {
        QlLogFile log;
        log.Open(QlLogFile::Memory);
        log.SetFilterRepeat(0);
        Records(log);
        log.Close(1);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The records of the workspace's log dataset.
int StoredRecords(QlDataSource& ds)
{
    auto* dataset = dynamic_cast<QlDatasetVector*>(ds.GetDataset("Log"));
    if (!dataset || !dataset->Open())
        return -1;
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rs = dataset->Query(all);
    if (!rs)
        return -1;
    int n = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ++n;
    dataset->ReleaseRecordset(rs);
    return n;
}

void BM_LogRecords_Ours(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto ds = std::make_unique<QlWdbDataSource>();
        ds->Create();
        QlLogFile log;
        log.SetFilterRepeat(0);
        state.ResumeTiming();
        log.Open(ds.get(), "Log");
        Records(log, count);
        log.Close(1);
        state.PauseTiming();
        const int stored = StoredRecords(*ds);
        ds.reset();
        state.ResumeTiming();
        if (stored != count) {
            state.SkipWithError("the log dataset lost records");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_LogRecords_Sqlite(benchmark::State& state)
{
    const int count = int(state.range(0));
    const std::string path =
        QlFile::GetTemporaryPath().StdString() + "/logbench" + std::to_string(getpid()) + ".db";
    for (auto _ : state) {
        state.PauseTiming();
        unlink(path.c_str());
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                     "CREATE TABLE Log(VnID INTEGER PRIMARY KEY, LogDateTime REAL, LogTimeSpan INTEGER,"
                     " LogLevel TEXT, LogDescription TEXT, LogThreadID INTEGER, LogResID INTEGER,"
                     " LogCodeFile TEXT, LogCodeLine INTEGER);",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Log VALUES (NULL,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
        const int thread = int(QlThread::GetCurrentThreadId());
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_double(insert, 1, QlTime::GetCurrentTime().GetTime());
            sqlite3_bind_int(insert, 2, 0);
            sqlite3_bind_text(insert, 3, "error", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, kText, -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 5, thread);
            sqlite3_bind_int(insert, 6, 24452);
            sqlite3_bind_text(insert, 7, kFile, -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 8, i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        state.PauseTiming();
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM Log", -1, &rows, nullptr);
        const int stored = sqlite3_step(rows) == SQLITE_ROW ? sqlite3_column_int(rows, 0) : -1;
        sqlite3_finalize(rows);
        sqlite3_close(db);
        unlink(path.c_str());
        state.ResumeTiming();
        if (stored != count) {
            state.SkipWithError("SQLite lost records");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Each pair of rows runs side by side; 10^3 beside 10^4 shows whether the
// cost of a record grows with the records before it.
const bool kLogRowsRegistered = [] {
    for (int count : {1000, kRecords}) {
        benchmark::RegisterBenchmark("LogRecords/Ours", BM_LogRecords_Ours)
            ->Arg(count)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark("LogRecords/Sqlite", BM_LogRecords_Sqlite)
            ->Arg(count)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    return true;
}();

}  // namespace

BENCHMARK(BM_LogMemoryOnly)->Unit(benchmark::kMillisecond);
QL_BENCH_RATIO_MAIN();

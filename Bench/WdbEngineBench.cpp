// The temporary workspace (engine type 30) beside SQLite itself at 10^4,
// 10^5 and 10^6 regions with two attributes: the regions added through
// AddNew/Update, a full scan of geometries and fields, every record's code
// edited through Edit/Update, and 10 x 10 bounds queries over the grid;
// last, 100 and 1000 fields created one by one on 1000 regions beside
// SQLite's ALTER TABLE ADD COLUMN.
// SQLite does the same with prepared statements over the same table (made
// from the workspace's own text of it: its columns, bounds, measures,
// binary record and checks), with the same scratch settings (journal in
// memory, no synchronisation): an add in one transaction; the stores the
// other works read, filled and committed first, each side then in a
// transaction of its own. Both sides write and rebuild the geometry
// through its binary record; each pair compares its counts and sums. The
// workspace answers the bounds queries from the bounds it keeps in memory;
// SQLite scans the table with the same condition.
#include "BenchRatio.h"
#include "Base/QlFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoRegion.h"
#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoDatabase.h"
#include "WdbEngine/QlWdbDataSource.h"

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

// Squares on a grid of Side(count) columns.
int Side(int count)
{
    return int(std::ceil(std::sqrt(double(count))));
}

QlGeoRegion Square(int i, int side)
{
    const double x = i % side, y = i / side;
    QlGeoRegion region;
    region.Make(QlRect2D(x, y + 0.8, x + 0.8, y), 1);
    return region;
}

QlDatasetVector* NewRegions(QlWdbDataSource& ds)
{
    QlDatasetVectorInfo info;
    info.m_strName = "Regions";
    info.m_nType = QlDataset::Region;
    QlDatasetVector* dv = ds.CreateDatasetVector(info);
    dv->CreateField("Code", QlFieldInfo::Int32, 4, 0);
    dv->CreateField("Name", QlFieldInfo::Text, 16, 0);
    return dv;
}

// The region dataset's columns: two system fields, the four bounds, the
// area and perimeter, then Code and Name.
const int kCode = 2 + 6;
const int kName = 2 + 7;

void FillWdb(QlDatasetVector* dv, int count)
{
    QlQueryDef none;
    none.m_strFilter = "1<0";
    QlRecordset* rs = dv->Query(none);
    const QlString name("region");
    const int side = Side(count);
    for (int i = 0; i < count; ++i) {
        QlGeoRegion region = Square(i, side);
        rs->AddNew(&region, 0);
        rs->SetFieldValue(kCode, QlVariant(i));
        rs->SetFieldValue(kName, QlVariant(name));
        rs->Update();
    }
    dv->ReleaseRecordset(rs);
}

// ---- SQLite ----------------------------------------------------------------------------------

// Every column, as the workspace's queries of every field read them; Walk
// uses the first five.
const char* const kColumns = "VnID, Code, Name, VnGeoType, VnGeometry, VnUserID, VnArea, VnPerimeter, VnSdriW, "
                             "VnSdriN, VnSdriE, VnSdriS";

// The text of the workspace's own table of regions, as SQLite keeps it,
// for the table of the SQLite side.
std::string WorkspaceTableSql()
{
    static const std::string sql = [] {
        QlWdbDataSource ds;
        ds.Create();
        NewRegions(ds);
        sqlite3* db = ds.GetDatabase()->GetConnection().GetHandle();
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'WdbT1'", -1, &q,
                           nullptr);
        std::string text;
        if (sqlite3_step(q) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
        const size_t at = text.find("\"WdbT1\"");
        if (at != std::string::npos)
            text.replace(at, 7, "R");
        return text;
    }();
    return sql;
}

// The same table of the same rows as the workspace's, made and written
// through SQLite's own statements.
struct Sqlite {
    sqlite3* db = nullptr;
    std::string path;
    explicit Sqlite(int count)
    {
        path = QlFile::GetTemporaryPath().StdString() + "/wdbbench" + std::to_string(getpid()) + "_" +
               std::to_string(count) + ".db";
        unlink(path.c_str());
        sqlite3_open(path.c_str(), &db);
        const std::string sql = "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;" + WorkspaceTableSql() + "; BEGIN";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    ~Sqlite()
    {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        unlink(path.c_str());
    }
    void Fill(int count)
    {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO R (VnID, Code, Name, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnArea, VnPerimeter,"
                           " VnGeoType, VnGeometry) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr);
        const int side = Side(count);
        for (int i = 0; i < count; ++i) {
            QlGeoRegion region = Square(i, side);
            QlMemoryStream stream;
            stream.Open(QlStreamStore, 0);
            region.Save(stream, QlDataCodec::encRaw, false);
            const QlRect2D& b = region.GetBounds();
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_int(insert, 2, i);
            sqlite3_bind_text(insert, 3, "region", -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 4, b.left);
            sqlite3_bind_double(insert, 5, b.top);
            sqlite3_bind_double(insert, 6, b.right);
            sqlite3_bind_double(insert, 7, b.bottom);
            sqlite3_bind_double(insert, 8, region.GetArea());
            sqlite3_bind_double(insert, 9, region.GetLength());
            sqlite3_bind_int(insert, 10, region.GetType());
            sqlite3_bind_blob(insert, 11, stream.GetData(), int(stream.GetLength()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    long long Count()
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT Count(*) FROM R", -1, &q, nullptr);
        const long long n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
        sqlite3_finalize(q);
        return n;
    }
    // Every row of the statement: its geometry rebuilt, its two values
    // read; the sum of the codes and of the geometries read.
    static long long Walk(sqlite3_stmt* q)
    {
        long long n = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::unique_ptr<QlGeometry> g(QlGeoFactory::CreateGeometry(
                QlGeometry::Type(sqlite3_column_int(q, 3)),
                static_cast<const unsigned char*>(sqlite3_column_blob(q, 4)), sqlite3_column_bytes(q, 4)));
            n += sqlite3_column_int(q, 1) + (g ? 1 : 0);
            benchmark::DoNotOptimize(sqlite3_column_text(q, 2));
        }
        sqlite3_reset(q);
        return n;
    }
};

long long WalkWdb(QlRecordset* rs)
{
    long long n = 0;
    QlGeometry* g = nullptr;
    QlVariant code, name;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const bool read = rs->GetGeometry(g);
        rs->GetFieldValue(kCode, code);
        rs->GetFieldValue(kName, name);
        n += code.ToInt() + (read ? 1 : 0);
    }
    delete g;
    return n;
}

QlRect2D Cell(int i, int j, int side)
{
    const double step = side / 10.0;
    return QlRect2D(i * step, (j + 1) * step, (i + 1) * step, j * step);
}

// The sum of the codes of count records and their number.
long long Expected(int count)
{
    return (long long)count * (count - 1) / 2 + count;
}

// ---- Filled stores, one of each size ---------------------------------------------------------

struct WdbFixture {
    QlWdbDataSource ds;
    QlDatasetVector* dv = nullptr;
    explicit WdbFixture(int count)
    {
        ds.Create();
        dv = NewRegions(ds);
        FillWdb(dv, count);
        ds.Commit();
    }
};

WdbFixture& Wdb(int count)
{
    // A store made before the map makes the database layer's list of open
    // databases older than the map, so it is still there when the map's
    // stores close at exit.
    WorkspaceTableSql();
    static std::map<int, std::unique_ptr<WdbFixture>> fixtures;
    std::unique_ptr<WdbFixture>& f = fixtures[count];
    if (!f)
        f.reset(new WdbFixture(count));
    return *f;
}

Sqlite& Lite(int count)
{
    static std::map<int, std::unique_ptr<Sqlite>> stores;
    std::unique_ptr<Sqlite>& s = stores[count];
    if (!s) {
        s.reset(new Sqlite(count));
        s->Fill(count);
        sqlite3_exec(s->db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
    }
    return *s;
}

// ---- The benchmarks --------------------------------------------------------------------------

void BM_AddOurs(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        QlWdbDataSource ds;
        ds.Create();
        QlDatasetVector* dv = NewRegions(ds);
        FillWdb(dv, count);
        state.PauseTiming();
        if (dv->GetObjectCount() != count)
            state.SkipWithError("records missing after the add");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_AddSqlite(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Sqlite s(count);
        s.Fill(count);
        state.PauseTiming();
        if (s.Count() != count)
            state.SkipWithError("rows missing after the add");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ScanOurs(benchmark::State& state)
{
    const int count = int(state.range(0));
    QlDatasetVector* dv = Wdb(count).dv;
    for (auto _ : state) {
        QlRecordset* rs = dv->Query(QlQueryDef());
        if (WalkWdb(rs) != Expected(count))
            state.SkipWithError("the scan read other records");
        dv->ReleaseRecordset(rs);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ScanSqlite(benchmark::State& state)
{
    const int count = int(state.range(0));
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(Lite(count).db, ("SELECT " + std::string(kColumns) + " FROM R").c_str(), -1, &q,
                       nullptr);
    for (auto _ : state)
        if (Sqlite::Walk(q) != Expected(count))
            state.SkipWithError("the scan read other rows");
    sqlite3_finalize(q);
    state.SetItemsProcessed(state.iterations() * count);
}

// Every record's code moved by delta, through a recordset of the code
// alone; the sum of the new codes.
long long EditWdb(QlDatasetVector* dv, int delta)
{
    QlQueryDef codes;
    codes.m_fields.Add("Code");
    QlRecordset* rs = dv->Query(codes);
    long long sum = 0;
    QlVariant code;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        rs->Edit();
        rs->GetFieldValue(0, code);
        rs->SetFieldValue(0, QlVariant(code.ToInt() + delta));
        rs->Update();
        sum += code.ToInt() + delta;
    }
    dv->ReleaseRecordset(rs);
    return sum;
}

long long EditSqlite(sqlite3_stmt* walk, sqlite3_stmt* update, int delta)
{
    long long sum = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
        const int code = sqlite3_column_int(walk, 1) + delta;
        sqlite3_bind_int(update, 1, code);
        sqlite3_bind_int64(update, 2, sqlite3_column_int64(walk, 0));
        sqlite3_step(update);
        sqlite3_reset(update);
        sum += code;
    }
    sqlite3_reset(walk);
    return sum;
}

// The sum of the codes after an edit by delta of codes 0 ... count - 1 (+1:
// 1 ... count, -1: back).
long long EditedSum(int count, int delta)
{
    return Expected(count) - count + (delta > 0 ? count : 0);
}

// Iterations move the codes up and down by one; an odd number of them is
// taken back after the timing, so the other rows read the first codes.
void BM_EditOurs(benchmark::State& state)
{
    const int count = int(state.range(0));
    QlDatasetVector* dv = Wdb(count).dv;
    int delta = 1;
    for (auto _ : state) {
        if (EditWdb(dv, delta) != EditedSum(count, delta))
            state.SkipWithError("the edit missed records");
        delta = -delta;
    }
    if (delta < 0)
        EditWdb(dv, delta);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_EditSqlite(benchmark::State& state)
{
    const int count = int(state.range(0));
    sqlite3* db = Lite(count).db;
    sqlite3_stmt* walk = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "SELECT VnID, Code FROM R", -1, &walk, nullptr);
    sqlite3_prepare_v2(db, "UPDATE R SET Code = ?1 WHERE VnID = ?2", -1, &update, nullptr);
    int delta = 1;
    for (auto _ : state) {
        if (EditSqlite(walk, update, delta) != EditedSum(count, delta))
            state.SkipWithError("the edit missed rows");
        delta = -delta;
    }
    if (delta < 0)
        EditSqlite(walk, update, delta);
    sqlite3_finalize(update);
    sqlite3_finalize(walk);
    state.SetItemsProcessed(state.iterations() * count);
}

// The bounds queries' answer of one side, checked against the other's.
void CheckBounds(benchmark::State& state, int count, long long answer)
{
    static std::map<int, long long> answers;
    const auto it = answers.find(count);
    if (it == answers.end())
        answers[count] = answer;
    else if (it->second != answer)
        state.SkipWithError("the bounds queries found other records");
}

void BM_BoundsOurs(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int side = Side(count);
    QlDatasetVector* dv = Wdb(count).dv;
    for (auto _ : state) {
        long long n = 0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                QlQueryDef q;
                q.m_nQueryType = QlQueryDef::Bounds;
                q.m_bounds = Cell(i, j, side);
                QlRecordset* rs = dv->Query(q);
                n += WalkWdb(rs);
                dv->ReleaseRecordset(rs);
            }
        CheckBounds(state, count, n);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_BoundsSqlite(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int side = Side(count);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(Lite(count).db,
                       ("SELECT " + std::string(kColumns) +
                        " FROM R WHERE VnSdriW <= ?2 AND VnSdriE >= ?1 AND VnSdriS <= ?4 AND VnSdriN >= ?3"
                        " AND VnGeometry IS NOT NULL")
                           .c_str(),
                       -1, &q, nullptr);
    for (auto _ : state) {
        long long n = 0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                const QlRect2D r = Cell(i, j, side);
                sqlite3_bind_double(q, 1, r.left);
                sqlite3_bind_double(q, 2, r.right);
                sqlite3_bind_double(q, 3, r.bottom);
                sqlite3_bind_double(q, 4, r.top);
                n += Sqlite::Walk(q);
            }
        CheckBounds(state, count, n);
    }
    sqlite3_finalize(q);
    state.SetItemsProcessed(state.iterations() * 100);
}

// ---- Fields created one by one ---------------------------------------------------------------

// On a table of kWideRows regions, text and integer fields in turn; SQLite
// adds the same columns, checked as the workspace's are, to its copy of
// the table. Each field commits on its own on both sides.
const int kWideRows = 1000;

std::string WideField(int i)
{
    return (i % 2 ? "I" : "T") + std::to_string(i);
}

void BM_CreateFieldsOurs(benchmark::State& state)
{
    const int fields = int(state.range(0));
    int made = -1;
    for (auto _ : state) {
        state.PauseTiming();
        WorkspaceTableSql();
        QlWdbDataSource ds;
        ds.Create();
        QlDatasetVector* dv = NewRegions(ds);
        FillWdb(dv, kWideRows);
        ds.Commit();
        const int before = dv->GetFieldCount();
        state.ResumeTiming();
        for (int i = 0; i < fields; ++i)
            if (!dv->CreateField(WideField(i).c_str(), i % 2 ? QlFieldInfo::Int32 : QlFieldInfo::Text, i % 2 ? 4 : 20,
                                 0)) {
                state.SkipWithError("field refused");
                return;
            }
        state.PauseTiming();
        made = dv->GetFieldCount() - before;
        state.ResumeTiming();
    }
    state.counters["fields"] = double(made);
    if (made != fields)
        state.SkipWithError("not every field was made");
}

void BM_CreateFieldsSqlite(benchmark::State& state)
{
    const int fields = int(state.range(0));
    int made = -1;
    for (auto _ : state) {
        state.PauseTiming();
        int rc = SQLITE_OK;
        {
            Sqlite lite(kWideRows);
            lite.Fill(kWideRows);
            sqlite3_exec(lite.db, "COMMIT", nullptr, nullptr, nullptr);
            state.ResumeTiming();
            for (int i = 0; i < fields && rc == SQLITE_OK; ++i) {
                const std::string name = "\"" + WideField(i) + "\"";
                const std::string sql =
                    "ALTER TABLE R ADD COLUMN " + name +
                    (i % 2 ? " INTEGER CHECK (" + name + " BETWEEN -2147483648 AND 2147483647)"
                           : " TEXT COLLATE NOCASE CHECK (length(" + name + ") <= 20)");
                rc = sqlite3_exec(lite.db, sql.c_str(), nullptr, nullptr, nullptr);
            }
            state.PauseTiming();
            sqlite3_stmt* q = nullptr;
            made = -1;
            if (rc == SQLITE_OK &&
                sqlite3_prepare_v2(lite.db, "SELECT count(*) FROM pragma_table_info('R')", -1, &q, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW)
                made = sqlite3_column_int(q, 0) - 12;
            sqlite3_finalize(q);
            sqlite3_exec(lite.db, "BEGIN", nullptr, nullptr, nullptr);
        }
        state.ResumeTiming();
    }
    state.counters["fields"] = double(made);
    if (made != fields)
        state.SkipWithError("not every column was added");
}

// Each size of each work runs ours, then SQLite's, side by side.
#define QL_BENCH_PAIR(work, size, options)                                                                 \
    BENCHMARK(BM_##work##Ours)->Name(#work "/Ours")->Arg(size)->Unit(benchmark::kMillisecond) options;      \
    BENCHMARK(BM_##work##Sqlite)->Name(#work "/Sqlite")->Arg(size)->Unit(benchmark::kMillisecond) options

}  // namespace

QL_BENCH_PAIR(Add, 10000, ->MinTime(0.5));
QL_BENCH_PAIR(Add, 100000, ->MinTime(0.5));
QL_BENCH_PAIR(Add, 1000000, ->MinTime(0.5));
QL_BENCH_PAIR(Scan, 10000, ->MinTime(0.5));
QL_BENCH_PAIR(Scan, 100000, ->MinTime(0.5));
QL_BENCH_PAIR(Scan, 1000000, ->MinTime(0.5));
QL_BENCH_PAIR(Edit, 10000, ->MinTime(0.5));
QL_BENCH_PAIR(Edit, 100000, ->MinTime(0.5));
QL_BENCH_PAIR(Edit, 1000000, ->MinTime(0.5));
QL_BENCH_PAIR(Bounds, 10000, ->MinTime(0.5));
QL_BENCH_PAIR(Bounds, 100000, ->MinTime(0.5));
QL_BENCH_PAIR(Bounds, 1000000, ->MinTime(0.5));
QL_BENCH_PAIR(CreateFields, 100, ->Iterations(5));
QL_BENCH_PAIR(CreateFields, 1000, ->Iterations(1));

QL_BENCH_RATIO_MAIN();

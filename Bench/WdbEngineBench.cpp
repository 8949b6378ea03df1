// The temporary workspace (engine type 30) beside SQLite itself: 10^5
// regions with two attributes added through AddNew/Update, a full scan of
// geometries and fields, and 10 x 10 bounds queries; SQLite does the same
// with prepared statements in one transaction over a table of the binary
// record and its bounds columns, with the same scratch settings (journal in
// memory, no synchronisation). Both sides write and rebuild the geometry
// through its binary record.
#include "Base/QlFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoRegion.h"
#include "WdbEngine/QlWdbDataSource.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

const int kRecords = 100000;
const int kSide = 316;  // squares on a grid of kSide columns

QlGeoRegion Square(int i)
{
    const double x = i % kSide, y = i / kSide;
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

void FillWdb(QlDatasetVector* dv, int count)
{
    QlQueryDef none;
    none.m_strFilter = "1<0";
    QlRecordset* rs = dv->Query(none);
    const QlString name("region");
    for (int i = 0; i < count; ++i) {
        QlGeoRegion region = Square(i);
        rs->AddNew(&region, 0);
        rs->SetFieldValue(2 + 6, QlVariant(i));
        rs->SetFieldValue(2 + 7, QlVariant(name));
        rs->Update();
    }
    dv->ReleaseRecordset(rs);
}

// ---- SQLite ----------------------------------------------------------------------------------

struct Sqlite {
    sqlite3* db = nullptr;
    std::string path;
    Sqlite()
    {
        path = QlFile::GetTemporaryPath().StdString() + "/wdbbench" + std::to_string(getpid()) + ".db";
        unlink(path.c_str());
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                     "CREATE TABLE R(VnID INTEGER PRIMARY KEY, Code INTEGER, Name TEXT, VnSdriW REAL, VnSdriN REAL,"
                     " VnSdriE REAL, VnSdriS REAL, VnGeoType INTEGER, VnGeometry BLOB);"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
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
        sqlite3_prepare_v2(db, "INSERT INTO R VALUES (?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
        for (int i = 0; i < count; ++i) {
            QlGeoRegion region = Square(i);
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
            sqlite3_bind_int(insert, 8, region.GetType());
            sqlite3_bind_blob(insert, 9, stream.GetData(), int(stream.GetLength()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    // Every row of the statement: its geometry rebuilt, its two values read.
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
        rs->GetGeometry(g);
        rs->GetFieldValue(8, code);
        rs->GetFieldValue(9, name);
        n += code.ToInt() + (g ? 1 : 0);
    }
    delete g;
    return n;
}

QlQueryDef Cell(int i, int j)
{
    const double step = kSide / 10.0;
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::Bounds;
    q.m_bounds = QlRect2D(i * step, (j + 1) * step, (i + 1) * step, j * step);
    return q;
}

// ---- The benchmarks --------------------------------------------------------------------------

void BM_WdbAddNewUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        QlWdbDataSource ds;
        ds.Create();
        FillWdb(NewRegions(ds), kRecords);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SqliteInsert(benchmark::State& state)
{
    for (auto _ : state) {
        Sqlite s;
        s.Fill(kRecords);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

struct WdbFixture {
    QlWdbDataSource ds;
    QlDatasetVector* dv = nullptr;
    WdbFixture()
    {
        ds.Create();
        dv = NewRegions(ds);
        FillWdb(dv, kRecords);
    }
};

WdbFixture& Wdb()
{
    static WdbFixture fixture;
    return fixture;
}

Sqlite& Lite()
{
    static Sqlite s;
    static bool filled = (s.Fill(kRecords), true);
    (void)filled;
    return s;
}

void BM_WdbFullScan(benchmark::State& state)
{
    QlDatasetVector* dv = Wdb().dv;
    for (auto _ : state) {
        QlRecordset* rs = dv->Query(QlQueryDef());
        benchmark::DoNotOptimize(WalkWdb(rs));
        dv->ReleaseRecordset(rs);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SqliteFullScan(benchmark::State& state)
{
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(Lite().db, "SELECT VnID, Code, Name, VnGeoType, VnGeometry FROM R", -1, &q, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(Sqlite::Walk(q));
    sqlite3_finalize(q);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_WdbBoundsQueries(benchmark::State& state)
{
    QlDatasetVector* dv = Wdb().dv;
    for (auto _ : state)
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                QlRecordset* rs = dv->Query(Cell(i, j));
                benchmark::DoNotOptimize(WalkWdb(rs));
                dv->ReleaseRecordset(rs);
            }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_SqliteBoundsQueries(benchmark::State& state)
{
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(Lite().db,
                       "SELECT VnID, Code, Name, VnGeoType, VnGeometry FROM R WHERE VnSdriW <= ?2 AND VnSdriE >= ?1"
                       " AND VnSdriS <= ?4 AND VnSdriN >= ?3",
                       -1, &q, nullptr);
    for (auto _ : state)
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                const QlRect2D r = Cell(i, j).m_bounds;
                sqlite3_bind_double(q, 1, r.left);
                sqlite3_bind_double(q, 2, r.right);
                sqlite3_bind_double(q, 3, r.bottom);
                sqlite3_bind_double(q, 4, r.top);
                benchmark::DoNotOptimize(Sqlite::Walk(q));
            }
    sqlite3_finalize(q);
    state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK(BM_WdbAddNewUpdate)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WdbFullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdbBoundsQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteBoundsQueries)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// The SQL Server provider's R-tree on PostgreSQL beside libpq on one
// throwaway cluster: window queries of three sizes over random regions (the
// R-tree's certain and candidate records beside the bounds condition over the
// four bounds columns with a B-tree index, binary results, and, when the
// server has PostGIS, beside OGR's PostgreSQL driver over a copy of the
// rectangles as polygons with a GiST index), the build from no index beside
// CREATE INDEX, and the read recordset's full scan (geometry and two fields
// of every region) and random moves beside libpq running the same SELECT
// with binary results. The edit recordset's inserts (AddNew, SetFieldValue,
// Update, in one transaction of the data source) beside libpq's prepared single-row
// INSERTs in one transaction and its binary COPY of the same rows, and its
// window queries (QueryWithBounds over the R-tree, a walk reading each
// record's geometry and a field) beside libpq's window SELECT; over PostGIS,
// OGR's PostgreSQL driver does the same inserts (OGR_L_CreateFeature in a
// transaction) and windows (OGR_L_SetSpatialFilterRect). The same windows
// on a copy of the 10^5 regions with library tiles beside the R-tree
// dataset, libpq and, over PostGIS, OGR. The dynamic grid: the same windows over a copy of the
// regions with their geometry, beside the R-tree's and libpq's, and its
// build beside the R-tree's and CREATE INDEX. The bulk append of 10^5 and
// 10^6 regions with two attributes from a scratch workspace beside libpq's
// binary COPY of the same rows and OGR's driver writing them by COPY. A
// data version's post of 10^4 edited records beside the same post as
// set-based SQL through libpq, each sent by a connection other than the one
// that wrote the rows.
#include "BenchRatio.h"

#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"

#define QL_PG_TEST_NO_GTEST
#include "PgTestServer.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <libpq-fe.h>
#include <ogr_api.h>

#include <arpa/inet.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <string>

using namespace Qel;

namespace {

// The store's connection info, libpq's connection strings and OGR's "PG:" strings are built from
// this one name, so the sides work in the same database and can read each other's tables.
const char kSqlBenchDb[] = "sqlplus_bench";

// Shared state behind the benchmarks, held in one static object by SqlBench(). An empty reason
// means that the store and both libpq connections are up; otherwise it holds the text shown when a
// benchmark skips itself, and pg may still be null. The helpers therefore test reason before they
// use the connections.
struct SqlBenchServer {
    std::string reason;
    std::unique_ptr<QlDataSource> store;
    PGconn* pg = nullptr;
    // The anchor's posts: a connection that did not write the rows, as the
    // store's does not.
    PGconn* poster = nullptr;
    // Filled by SqlBenchDataset under the record count. The pointers come from the store and are
    // not deleted here, so they are of no use once the store has been reset.
    std::map<int, QlODBCDatasetVector*> datasets;
    // OGR's data sources over the PostGIS copies, by record count.
    bool postgis = false;
    // A failed open is kept as a null handle under its count, so it is not tried again and
    // SqlBenchOgrLayer goes on returning null for that count.
    std::map<int, GDALDatasetH> ogr;
    ~SqlBenchServer()
    {
        for (auto& o : ogr)
            GDALClose(o.second);
        store.reset();
        if (pg)
            PQfinish(pg);
        if (poster)
            PQfinish(poster);
    }
};

// Runs SQL for its effect and drops the result. Both statuses count as success because callers
// send commands such as CREATE TABLE as well as selects such as setseed. libpq reports a null
// result as a fatal error, and PQclear accepts null, so a lost connection simply gives false. The
// server's message is not passed on, so the caller must supply its own.
bool SqlBenchExec(PGconn* pg, const std::string& sql)
{
    PGresult* r = PQexec(pg, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

// Connects on the first call and returns the same object from then on. The flag is set before the
// work starts, so a failed setup is not repeated by each benchmark; later calls get the object
// with its reason filled in.
SqlBenchServer& SqlBench()
{
    static SqlBenchServer s;
    static bool tried = false;
    if (tried)
        return s;
    tried = true;
    if (!PgTestServer::Available()) {
        s.reason = "no server: " + PgTestServer::Reason();
        return s;
    }
    // The engine number given here must agree with the one written to the connection info below.
    s.store.reset(QlDataSourceManager::CreateDataSource(16));
    if (!s.store) {
        s.reason = "no SQL Server plug-in";
        return s;
    }
    QlDsConnection& c = s.store->GetConnectionInfo();
    c.m_nEngineType = static_cast<QlEngineType>(16);
    c.m_strDriver = PgTestServer::Driver();
    c.m_strServer = PgTestServer::Folder().c_str();
    c.m_strDatabase = kSqlBenchDb;
    c.m_strUser = "postgres";
    c.m_bAutoConnect = true;
    // Open is tried when Create returns false, so a store that cannot be created but can be opened
    // still serves.
    if (!s.store->Create() && !s.store->Open()) {
        s.reason = "no store";
        return s;
    }
    const std::string info = "host=" + PgTestServer::Folder() + " dbname=" + kSqlBenchDb + " user=postgres";
    // These connections come after the store because PostgreSQL refuses a connection to a database
    // that does not exist yet. The second one is kept for Post_Libpq, whose rows are staged
    // through the first.
    s.pg = PQconnectdb(info.c_str());
    s.poster = PQconnectdb(info.c_str());
    // A bad connection fills reason and stops the benchmarks. A missing PostGIS does not: it
    // leaves postgis false, and then just the OGR rows skip themselves.
    if (PQstatus(s.pg) != CONNECTION_OK)
        s.reason = PQerrorMessage(s.pg);
    else if (PQstatus(s.poster) != CONNECTION_OK)
        s.reason = PQerrorMessage(s.poster);
    else
        s.postgis = SqlBenchExec(s.pg, "create extension if not exists postgis");
    return s;
}

// A new region dataset of the name (one of the name deleted first).
QlODBCDatasetVector* SqlBenchNewRegions(const std::string& name, const QlRect2D& bounds)
{
    // The result is ignored, since on a first run there is nothing of that name to delete.
    // Pointers taken earlier for a dataset of this name must not be used after this call.
    SqlBench().store->DeleteDataset(name.c_str());
    QlDatasetVectorInfo info;
    info.m_strName = name.c_str();
    info.m_nType = QlDataset::Region;
    info.m_bounds = bounds;
    // The cast gives null both when no dataset was created and when it is of another class, so
    // callers need a single null test.
    return dynamic_cast<QlODBCDatasetVector*>(SqlBench().store->CreateDatasetVector(info));
}

// The rows of a dataset's grid table.
double SqlBenchGridRows(QlODBCDatasetVector* d)
{
    // The grid table is found by the dataset's ID, so a dataset with ID 12 is counted in
    // vn_gdx_12.
    PGresult* r = PQexec(SqlBench().pg, ("select count(*) from vn_gdx_" + std::to_string(d->GetID())).c_str());
    // A failed count appears as -1 in the benchmark's "rows" counter and does not stop the run.
    const double rows = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return rows;
}

// A region dataset of n random records and its libpq copy, made once.
QlODBCDatasetVector* SqlBenchDataset(int n, bool indexed)
{
    SqlBenchServer& s = SqlBench();
    if (!s.reason.empty())
        return nullptr;
    if (s.datasets.count(n) && indexed)
        return s.datasets[n];
    const std::string name = "bench_regions_" + std::to_string(n);
    // QlRect2D takes left, top, right, bottom. The same order is used for the W, N, E, S columns
    // throughout, so top comes before right and bottom is last.
    auto* d = SqlBenchNewRegions(name, QlRect2D(0, 1, 1, 0));
    if (!d)
        return nullptr;
    // Random boxes of up to 2 x 2 in a 1000 x 1000 square, the same on both sides.
    const std::string rows = "select i, x, y + h, x + w, y from (select i, 1000 * random() as x, 1000 * random() as y, "
                             "2 * random() as w, 2 * random() as h from generate_series(1, " +
                             std::to_string(n) + ") i) r";
    // setseed acts on the session, so it must go over the same connection as the insert and
    // directly before it. The boxes are then the same each time this n is generated. With x 10, y
    // 20, w 1 and h 0.5 a row gets W 10, N 20.5, E 11, S 20. Boxes that start near 1000 may reach
    // up to 2 units past the square.
    SqlBenchExec(s.pg, "select setseed(0.25)");
    // The rows go straight into the dataset's table by SQL, without the engine, so ComputeRecCount
    // has to bring the dataset's count up to date. libpq's copy is selected from the stored rows
    // and not generated again, because a second run of random() would give other boxes. No
    // geometry is written, so queries on this dataset work from the bounds columns.
    if (!SqlBenchExec(s.pg, "insert into " + name + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) " + rows) ||
        !SqlBenchExec(s.pg, "drop table if exists pg_" + name) ||
        !SqlBenchExec(s.pg, "create table pg_" + name + " as select VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS from " +
                                name) ||
        !d->ComputeRecCount())
        return nullptr;
    if (indexed) {
        QlSpatialIndexInfo rtree(IndexRTree);
        // Each side gets its own index over the same rows. VACUUM cannot run inside a transaction
        // block, so it is sent as a statement of its own; it also gives the planner statistics for
        // the freshly filled table.
        if (!QlSpatialIndex::BuildSpatialIndex(d, rtree) ||
            !SqlBenchExec(s.pg, "create index on pg_" + name + " (VnSdriW, VnSdriE, VnSdriS, VnSdriN)") ||
            !SqlBenchExec(s.pg, "vacuum analyze pg_" + name))
            return nullptr;
        // The PostGIS copy: each rectangle as a polygon, a GiST index.
        if (s.postgis &&
            (!SqlBenchExec(s.pg, "drop table if exists pgis_" + name) ||
             !SqlBenchExec(s.pg, "create table pgis_" + name + " as select VnID, ST_MakeEnvelope(VnSdriW, VnSdriS, "
                                 "VnSdriE, VnSdriN) as geom from " + name) ||
             !SqlBenchExec(s.pg, "create index on pgis_" + name + " using gist (geom)") ||
             !SqlBenchExec(s.pg, "vacuum analyze pgis_" + name)))
            s.postgis = false;
        // Reached after the R-tree, the B-tree and the vacuum have succeeded, so a half-built
        // dataset is not handed out from the map. A failed PostGIS copy does not prevent this: it
        // clears postgis, and the OGR rows are skipped while the others run.
        s.datasets[n] = d;
    }
    return d;
}

// The window of a side (in map units) at the middle of the square.
QlRect2D SqlBenchWindow(int side) { return QlRect2D(500 - side / 2.0, 500 + side / 2.0, 500 + side / 2.0, 500 - side / 2.0); }

// Counts the records a spatial query finds for a rectangular region: the certain IDs plus the IDs
// in each group of candidates. The candidates are not tested against a geometry, because the sum
// is compared with libpq's count by bounds alone. A failed query gives the largest size_t, a value
// no real count reaches.
size_t SqlBenchOurs(QlODBCDatasetVector* d, const QlRect2D& w)
{
    QlGeoRegion region;
    region.Make(w, 1);
    QlArray<int> certain, outside;
    QlMaybeItems maybe;
    if (!d->SpatialQuery(&region, certain, maybe, outside, static_cast<SpatialQueryOption>(3), 0))
        return size_t(-1);
    size_t n = size_t(certain.GetSize());
    // The candidates come in groups, each with its own ID list, so the lists' sizes are added and
    // not the number of groups. ReleaseAll must follow this loop, which still reads the lists.
    for (int i = 0; i < maybe.GetSize(); ++i)
        n += size_t(maybe[i].m_ids.GetSize());
    maybe.ReleaseAll();
    return n;
}

size_t SqlBenchLibpq(int n, const QlRect2D& w)
{
    SqlBenchServer& s = SqlBench();
    const std::string sql = "select VnID from pg_bench_regions_" + std::to_string(n) +
                            " where VnSdriW <= $1 and VnSdriE >= $2 and VnSdriS <= $3 and VnSdriN >= $4";
    // The numbers go as text with the six decimals of to_string. That is exact here, as the sides
    // 10, 50 and 200 give whole edges: 495 and 505, 475 and 525, 400 and 600. The params array
    // points into these strings, so they must live until the query has been sent.
    const std::string values[4] = {std::to_string(w.right), std::to_string(w.left), std::to_string(w.top),
                                   std::to_string(w.bottom)};
    const char* params[4] = {values[0].c_str(), values[1].c_str(), values[2].c_str(), values[3].c_str()};
    // The last argument asks for binary results. The null format array leaves the parameters as
    // text.
    PGresult* r = PQexecParams(s.pg, sql.c_str(), 4, nullptr, params, nullptr, nullptr, 1);
    const size_t got = PQresultStatus(r) == PGRES_TUPLES_OK ? size_t(PQntuples(r)) : size_t(-1);
    PQclear(r);
    return got;
}

// OGR's layer over the PostGIS copy of n records; null without PostGIS.
OGRLayerH SqlBenchOgrLayer(int n)
{
    // The dataset of n records must have been built before this point, since SqlBenchDataset
    // creates the pgis_ table that is opened here. The layer belongs to the cached GDAL dataset,
    // so callers do not free it.
    SqlBenchServer& s = SqlBench();
    if (!s.postgis)
        return nullptr;
    const std::string table = "pgis_bench_regions_" + std::to_string(n);
    if (!s.ogr.count(n)) {
        GDALAllRegister();
        // The "tables=" part limits the driver to the one table that is looked up by name below.
        const std::string open = "PG:host=" + PgTestServer::Folder() + " dbname=" + kSqlBenchDb +
                                 " user=postgres tables=" + table;
        s.ogr[n] = GDALOpenEx(open.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    }
    return s.ogr[n] ? GDALDatasetGetLayerByName(s.ogr[n], table.c_str()) : nullptr;
}

// Reads each feature of the window and counts it, so OGR's building of the features is part of its
// time. The filter takes minimum x, minimum y, maximum x, maximum y, which puts bottom before top,
// unlike QlRect2D. The reading is reset because the layer was read to its end in the previous
// iteration.
size_t SqlBenchOgr(OGRLayerH layer, const QlRect2D& w)
{
    OGR_L_SetSpatialFilterRect(layer, w.left, w.bottom, w.right, w.top);
    OGR_L_ResetReading(layer);
    size_t n = 0;
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        ++n;
        OGR_F_Destroy(f);
    }
    return n;
}

// Times one side's window query; its count must be libpq's.
template <class Side>
void SqlBenchTimeWindow(benchmark::State& state, int n, Side side)
{
    // The window side is the second benchmark argument. The window and the expected count are made
    // once, before the loop, so neither is timed.
    const QlRect2D w = SqlBenchWindow(int(state.range(1)));
    const size_t expected = SqlBenchLibpq(n, w);
    size_t got = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(got = side(w));
    // The count of the last iteration is the one compared, after the timing, so the check costs
    // the measured side nothing.
    if (got != expected)
        state.SkipWithError(("counts differ: " + std::to_string(got) + " " + std::to_string(expected)).c_str());
    state.counters["records"] = double(got);
}

// Also runs as TileWindow/RTree and GridWindow/RTree. The first call for a given n builds the
// dataset and its indexes, which happens before the timing loop and so does not show in the
// result.
void Window_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlODBCDatasetVector* d = SqlBenchDataset(n, true);
    if (!d) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    SqlBenchTimeWindow(state, n, [d](const QlRect2D& w) { return SqlBenchOurs(d, w); });
}

// Has no count check, because its count is the reference that SqlBenchTimeWindow holds the other
// sides to.
void Window_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBenchDataset(n, true)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    const QlRect2D w = SqlBenchWindow(int(state.range(1)));
    size_t got = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(got = SqlBenchLibpq(n, w));
    state.counters["records"] = double(got);
}

void Window_Ogr(benchmark::State& state)
{
    const int n = int(state.range(0));
    // This call is needed although its result is just tested: it creates the PostGIS table that
    // the layer below is opened on, and it may clear postgis if that fails.
    if (!SqlBenchDataset(n, true)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    OGRLayerH layer = SqlBenchOgrLayer(n);
    if (!layer) {
        state.SkipWithError("no PostGIS or no OGR layer");
        return;
    }
    SqlBenchTimeWindow(state, n, [layer](const QlRect2D& w) { return SqlBenchOgr(layer, w); });
}

// The library-tile copy of the n regions (the same rows), tiles of 50 x 50
// map units, made once.
QlODBCDatasetVector* SqlBenchTiled(int n)
{
    // An entry is written at the very end, after the tiles have been built, so a failed attempt
    // leaves no entry and the next call starts again.
    static std::map<int, QlODBCDatasetVector*> made;
    if (made.count(n))
        return made[n];
    SqlBenchServer& s = SqlBench();
    // The rows are copied from this dataset's table, so it must exist first. Taking its rows, and
    // not new random ones, is what lets the tiled query be checked against libpq's count over the
    // other table.
    if (!SqlBenchDataset(n, true))
        return nullptr;
    const std::string name = "bench_tiles_" + std::to_string(n);
    auto* d = SqlBenchNewRegions(name, QlRect2D(0, 1, 1, 0));
    if (!d || !SqlBenchExec(s.pg, "insert into " + name + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) select VnID, "
                                  "VnSdriW, VnSdriN, VnSdriE, VnSdriS from bench_regions_" + std::to_string(n)) ||
        !d->ComputeRecCount())
        return nullptr;
    // The constructor takes the two tile sizes, and the index type is then set separately. At 50
    // units a tile, the 1000-unit square is about 20 tiles wide and 20 high.
    QlSpatialIndexInfo tiles(50.0, 50.0);
    tiles.m_nIndexType = IndexLibTile;
    if (!QlSpatialIndex::BuildSpatialIndex(d, tiles))
        return nullptr;
    made[n] = d;
    return d;
}

// The windows on the tiled copy; beside them the R-tree dataset's,
// libpq's and OGR's over PostGIS of the same rows.
void TileWindow_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlODBCDatasetVector* d = SqlBenchTiled(n);
    if (!d) {
        state.SkipWithError(("no tiles: " + SqlBench().reason).c_str());
        return;
    }
    SqlBenchTimeWindow(state, n, [d](const QlRect2D& w) { return SqlBenchOurs(d, w); });
}

// These three run the plain window functions under the TileWindow names, so the reference rows are
// measured with the same arguments and next to TileWindow/Ours.
void TileWindow_RTree(benchmark::State& state) { Window_Ours(state); }
void TileWindow_Libpq(benchmark::State& state) { Window_Libpq(state); }
void TileWindow_Ogr(benchmark::State& state) { Window_Ogr(state); }

// Each build starts from no index (every VnKey 0, the leaf table empty),
// as CREATE INDEX starts from none.
void Build_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlODBCDatasetVector* d = SqlBenchDataset(n, false);
    if (!d) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping the index happens while the clock is stopped, so an iteration measures the
        // build alone. The index info is made anew for each build, so nothing from an earlier
        // build is carried over in it.
        d->DropSpatialIndex();
        state.ResumeTiming();
        QlSpatialIndexInfo rtree(IndexRTree);
        if (!QlSpatialIndex::BuildSpatialIndex(d, rtree))
            state.SkipWithError("no build");
    }
}

void Build_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBenchDataset(n, false)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    const std::string table = "pg_bench_regions_" + std::to_string(n);
    for (auto _ : state) {
        state.PauseTiming();
        // The index has a name of its own so that this statement can remove it before the next
        // iteration; "if exists" covers the first one. As on our side, the removal is not timed.
        SqlBenchExec(SqlBench().pg, "drop index if exists " + table + "_box");
        state.ResumeTiming();
        if (!SqlBenchExec(SqlBench().pg, "create index " + table + "_box on " + table +
                                             " (VnSdriW, VnSdriE, VnSdriS, VnSdriN)"))
            state.SkipWithError("no index");
    }
}

// ---- The read recordset's scan ----------------------------------------------------

// A region dataset of n records, each with a 20-point ring and a user
// number, made once.
QlODBCDatasetVector* SqlBenchScanDataset(int n)
{
    // A dataset is entered here once it is filled and counted, so a failed fill is tried again on
    // the next call.
    static std::map<int, QlODBCDatasetVector*> made;
    SqlBenchServer& s = SqlBench();
    if (!s.reason.empty())
        return nullptr;
    if (made.count(n))
        return made[n];
    const std::string name = "bench_scan_" + std::to_string(n);
    auto* d = SqlBenchNewRegions(name, QlRect2D(0, 1000, 1000, 0));
    if (!d)
        return nullptr;
    std::vector<QlPoint2D> ring;
    // The x values cycle through 1, 1.5 and 2 while y climbs from 1 to 5.75 in steps of 0.25. The
    // first point is then repeated to close the ring, which makes 21 points in the array.
    for (int i = 0; i < 20; ++i)
        ring.push_back({1 + 0.5 * (i % 3), 1 + 0.25 * i});
    ring.push_back(ring.front());
    QlGeoRegion region;
    region.Make(ring.data(), int(ring.size()));
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 1024);
    region.Save(stream, QlDataCodec::encRaw, true);
    // After the save the stream's position is the number of bytes written. The length is passed
    // explicitly because the raw encoding may hold zero bytes, at which a plain C string would
    // end.
    const std::string blob(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetPosition()));
    const char* values[1] = {blob.data()};
    // A binary parameter has no terminator, so libpq needs its length.
    const int lengths[1] = {int(blob.size())};
    const int formats[1] = {1};
    // One statement writes all n rows from a single copy of the geometry, since $1 is used for
    // each generated i. The bounds columns vary with i and are not derived from the ring; the scan
    // does not filter on them. VnUserID is i % 97, which Scan_Ours uses to work out the sum it
    // expects.
    const std::string sql = "insert into " + name +
                            " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnUserID, VnGeometry) select i, i % 1000, "
                            "i % 1000 + 6, i % 1000 + 2, i % 1000, i % 97, $1 from generate_series(1, " +
                            std::to_string(n) + ") i";
    PGresult* r = PQexecParams(s.pg, sql.c_str(), 1, nullptr, values, lengths, formats, 1);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok || !d->ComputeRecCount())
        return nullptr;
    made[n] = d;
    return d;
}

// Asks for the same three columns as SqlBenchScanSelect. The sort is needed by the move
// benchmarks: IDs run from 1 to n, so sorted by ID the record at position p has ID p + 1.
QlQueryDef SqlBenchScanQuery()
{
    QlQueryDef def;
    def.m_nOptions = static_cast<QlQueryDef::QueryOption>(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_nCursorType = QlQueryDef::OpenStatic;
    def.m_fields.Add("VnID");
    def.m_fields.Add("VnUserID");
    def.m_fields.Add("VnGeometry");
    def.m_strSort = "ORDER BY VnID";
    return def;
}

// Writes the statement into the caller's string and returns a pointer into it, so that string must
// stay unchanged while the pointer is in use. SqlBenchLibpqRow and SqlBenchLibpqMoves read the
// columns by number, so their order here is fixed: ID 0, user number 1, geometry 2.
const char* SqlBenchScanSelect(int n, std::string& sql)
{
    sql = "select VnID, VnUserID, VnGeometry from bench_scan_" + std::to_string(n) + " order by VnID";
    return sql.c_str();
}

// The libpq side decodes the same geometries from its binary result.
int64_t SqlBenchLibpqRow(PGresult* r, int row)
{
    // A binary integer arrives as 4 bytes with the highest first, so it is swapped for a
    // little-endian host. It is copied with memcpy because the value in the result need not be
    // aligned for a 32-bit read.
    uint32_t user = 0;
    std::memcpy(&user, PQgetvalue(r, row, 1), 4);
    QlGeometry* g = QlGeoFactory::CreateGeometry(QlGeometry::GeoRegion,
                                                 reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, 2)),
                                                 PQgetlength(r, row, 2));
    // Adding 1 for a decoded geometry gives a row the same value as SqlBenchOursRow and makes the
    // sum depend on the decoding, so the work cannot be dropped as unused.
    const int64_t v = int64_t(__builtin_bswap32(user)) + (g ? 1 : 0);
    delete g;
    return v;
}

// Returns the user number plus 1 when the geometry was read. The caller passes the same pointer
// for each record and deletes it once after the scan, so this function must not delete it.
int64_t SqlBenchOursRow(QlRecordset* rs, QlGeometry*& g)
{
    QlVariant user;
    rs->GetFieldValue("VnUserID", user);
    return user.ToInt() + (rs->GetGeometry(g) ? 1 : 0);
}

void Scan_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlODBCDatasetVector* d = SqlBenchScanDataset(n);
    if (!d) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    int64_t sum = 0;
    for (auto _ : state) {
        // Cleared for each iteration, so that the check after the loop sees the sum of one scan
        // and not of all of them.
        sum = 0;
        QlRecordset* rs = d->Query(SqlBenchScanQuery());
        if (!rs) {
            state.SkipWithError("no recordset");
            break;
        }
        QlGeometry* g = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            sum += SqlBenchOursRow(rs, g);
        delete g;
        d->ReleaseRecordset(rs);
    }
    // Each record should give its user number plus 1 for its geometry: record 1 gives 2, record 96
    // gives 97 and record 97 gives 1. A missing record or an unread geometry therefore makes the
    // sum too small.
    int64_t expected = 0;
    for (int i = 1; i <= n; ++i)
        expected += i % 97 + 1;
    if (sum != expected)
        state.SkipWithError(("sums differ: " + std::to_string(sum) + " " + std::to_string(expected)).c_str());
    state.counters["records"] = double(n);
}

void Scan_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBenchScanDataset(n)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    std::string sql;
    for (auto _ : state) {
        // PQexecParams returns after the whole result has reached the client, so the loop below
        // measures decoding from memory and the call itself the query and the transfer.
        PGresult* r = PQexecParams(SqlBench().pg, SqlBenchScanSelect(n, sql), 0, nullptr, nullptr, nullptr, nullptr, 1);
        int64_t sum = 0;
        for (int i = 0; i < PQntuples(r); ++i)
            sum += SqlBenchLibpqRow(r, i);
        benchmark::DoNotOptimize(sum);
        PQclear(r);
    }
    state.counters["records"] = double(n);
}

// Random positions (the same on both sides), the query opened outside the
// timing.
std::vector<int> SqlBenchPositions(int n, int moves)
{
    // The fixed seed gives both sides the same sequence, as the standard defines the output of
    // mt19937 exactly. The remainder keeps positions between 0 and n - 1, and a position may occur
    // more than once. n must be above 0.
    std::mt19937 random(17);
    std::vector<int> out(static_cast<size_t>(moves));
    for (int& p : out)
        p = int(random() % unsigned(n));
    return out;
}

// Random moves over a fresh result: the query is in the timing on both
// sides, as the anchor cannot hold a result before it has read it whole.
void MoveTo_Ours(benchmark::State& state)
{
    const int n = int(state.range(0)), moves = int(state.range(1));
    QlODBCDatasetVector* d = SqlBenchScanDataset(n);
    if (!d) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    const std::vector<int> positions = SqlBenchPositions(n, moves);
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        // The recordset is opened, used and released inside the timing, to match the libpq side,
        // which runs its select in each iteration too.
        QlRecordset* rs = d->Query(SqlBenchScanQuery());
        if (!rs) {
            state.SkipWithError("no recordset");
            return;
        }
        // A move that fails adds nothing, so it shows up as a sum that is too small and not as an
        // error of its own.
        for (int p : positions)
            if (rs->MoveTo(p))
                sum += rs->GetID();
        d->ReleaseRecordset(rs);
    }
    // The IDs start at 1 and the positions at 0, so with the sort by ID position 0 gives 1 and
    // position 19999 gives 20000.
    int64_t expected = 0;
    for (int p : positions)
        expected += p + 1;
    if (sum != expected)
        state.SkipWithError(("sums differ: " + std::to_string(sum) + " " + std::to_string(expected)).c_str());
}

// The same moves over a result both sides hold whole before the timing:
// ours walked once to every block (kept in memory beside the current one).
void MoveToLoaded_Ours(benchmark::State& state)
{
    const int n = int(state.range(0)), moves = int(state.range(1));
    QlODBCDatasetVector* d = SqlBenchScanDataset(n);
    // A missing dataset leaves the recordset null as well, so the one test below covers both
    // failures.
    QlRecordset* rs = d ? d->Query(SqlBenchScanQuery()) : nullptr;
    if (!rs) {
        state.SkipWithError(("no recordset: " + SqlBench().reason).c_str());
        return;
    }
    const std::vector<int> positions = SqlBenchPositions(n, moves);
    // An untimed pass over exactly the positions that are timed later, so the blocks they lie in
    // have been fetched before the clock starts.
    for (int p : positions)
        rs->MoveTo(p);
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (int p : positions)
            if (rs->MoveTo(p))
                sum += rs->GetID();
    }
    d->ReleaseRecordset(rs);
    int64_t expected = 0;
    for (int p : positions)
        expected += p + 1;
    if (sum != expected)
        state.SkipWithError(("sums differ: " + std::to_string(sum) + " " + std::to_string(expected)).c_str());
}

// Adds up the IDs at the given rows of a result already held by the client; no call goes to the
// server. PQgetvalue takes the row number directly, so a move costs an array access and a byte
// swap.
int64_t SqlBenchLibpqMoves(PGresult* r, const std::vector<int>& positions)
{
    int64_t sum = 0;
    for (int p : positions) {
        uint32_t id = 0;
        std::memcpy(&id, PQgetvalue(r, p, 0), 4);
        sum += __builtin_bswap32(id);
    }
    return sum;
}

void MoveTo_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0)), moves = int(state.range(1));
    if (!SqlBenchScanDataset(n)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    std::string sql;
    const std::vector<int> positions = SqlBenchPositions(n, moves);
    for (auto _ : state) {
        // Fetches the geometries too, although just the IDs are read, because the recordset's
        // query on the other side asks for the same columns.
        PGresult* r = PQexecParams(SqlBench().pg, SqlBenchScanSelect(n, sql), 0, nullptr, nullptr, nullptr, nullptr, 1);
        benchmark::DoNotOptimize(SqlBenchLibpqMoves(r, positions));
        PQclear(r);
    }
}

// The anchor of the moves over a result held whole.
void MoveToLoaded_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0)), moves = int(state.range(1));
    if (!SqlBenchScanDataset(n)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    std::string sql;
    // Run once before the loop and freed after it, so the timing holds the moves alone.
    PGresult* r = PQexecParams(SqlBench().pg, SqlBenchScanSelect(n, sql), 0, nullptr, nullptr, nullptr, nullptr, 1);
    const std::vector<int> positions = SqlBenchPositions(n, moves);
    for (auto _ : state)
        benchmark::DoNotOptimize(SqlBenchLibpqMoves(r, positions));
    PQclear(r);
}

// ---- The edit recordset's inserts and windows ----------------------------------------------

// A record of the insert work: a box of up to 2 x 2 in the 1000 x 1000
// square, a name and an amount, the same on every side.
struct EditBenchRow {
    QlRect2D box;
    std::string name;
    // A multiple of 1/8 between 0 and 124.875. Such values and their sums are exact in a double,
    // so adding them in a different order gives the same total on each side.
    double amount;
};

// Makes the n rows on the first call and returns the same vector later. The reference stays valid
// when other counts are added, since a std::map does not move its elements.
const std::vector<EditBenchRow>& EditBenchRows(int n)
{
    static std::map<int, std::vector<EditBenchRow>> made;
    std::vector<EditBenchRow>& rows = made[n];
    if (rows.empty()) {
        std::mt19937 random(29);
        // A corner below 998 and a size of at most 2 keep the boxes inside the square.
        std::uniform_real_distribution<double> at(0, 998), size(0.01, 2);
        for (int i = 0; i < n; ++i) {
            const double x = at(random), y = at(random);
            // The compiler may draw the height or the width first, as the order of arguments is
            // not fixed. The sides still agree, because they all read this one vector and do not
            // generate rows themselves.
            rows.push_back({QlRect2D(x, y + size(random), x + size(random), y), "r" + std::to_string(i),
                            double(i % 1000) / 8});
        }
    }
    return rows;
}

// The table the libpq side writes: the columns our insert writes.
const char kEditBenchColumns[] =
    "VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnArea, VnPerimeter, VnGranule, VnGeometry, Name, Amount";

// Drops and creates the table, so a run starts from no rows. The types must fit the binary values
// from EditBenchValues: 4 bytes for the key, 8 for each float8, raw bytes for the geometry. The
// primary key means that its index is maintained during the inserts.
bool EditBenchTable(const std::string& table)
{
    PGconn* pg = SqlBench().pg;
    return SqlBenchExec(pg, "drop table if exists " + table) &&
           SqlBenchExec(pg, "create table " + table + " (VnID int primary key, VnSdriW float8, VnSdriN float8, "
                                                      "VnSdriE float8, VnSdriS float8, VnArea float8, VnPerimeter "
                                                      "float8, VnGranule float8, VnGeometry bytea, Name varchar(20), "
                                                      "Amount float8)");
}

// The dataset our side inserts into: made empty, with its two fields.
QlODBCDatasetVector* EditBenchDataset(int n)
{
    const std::string name = "bench_edit_" + std::to_string(n);
    auto* d = SqlBenchNewRegions(name, QlRect2D(0, 0, 0, 0));
    // The fields are the Name and Amount columns of libpq's table, with the same text width of 20.
    // The longest name, "r999999" for a million rows, takes 7 characters.
    if (!d || !d->CreateField("Name", QlFieldInfo::Text, 20, 0) || !d->CreateField("Amount", QlFieldInfo::Double, 8, 0))
        return nullptr;
    return d;
}

// The stored blob of a box, with the codec of our side.
std::string EditBenchBlob(const QlRect2D& box, QlGeoRegion& region)
{
    // Leaves the caller's region set to this box. EditBenchValues relies on that when it asks the
    // region for its area and length afterwards.
    region.Make(box, 1);
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 256);
    region.Save(stream, QlDataCodec::encRaw, true);
    return std::string(reinterpret_cast<const char*>(stream.GetData()), size_t(stream.GetPosition()));
}

// Appends 4 bytes with the highest first, as PostgreSQL's binary format wants them; 8 becomes 00
// 00 00 08. Used for keys, for field lengths and for the words of the COPY header.
void EditBenchPutInt(std::string& out, uint32_t v)
{
    v = htonl(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

// Gives the 8 bytes of a float8 parameter. The bits are copied to an integer, swapped from the
// little-endian host order and returned as a string; 1.0 starts with the bytes 3F F0.
std::string EditBenchDouble(double d)
{
    uint64_t v;
    std::memcpy(&v, &d, 8);
    v = __builtin_bswap64(v);
    return std::string(reinterpret_cast<const char*>(&v), 8);
}

// The binary values of a row in the order of kEditBenchColumns.
std::vector<std::string> EditBenchValues(int id, const EditBenchRow& r, QlGeoRegion& region)
{
    std::string key;
    EditBenchPutInt(key, uint32_t(id));
    // Must come before the area and length are read below, because this call is what sets the
    // region to the current row's box.
    const std::string blob = EditBenchBlob(r.box, region);
    const QlRect2D& b = r.box;
    // The granule is the longer side of the box: one 0.5 wide and 1.5 high gets 1.5. The name goes
    // in as plain characters, while the other values are in binary form.
    return {key,
            EditBenchDouble(b.left),
            EditBenchDouble(b.top),
            EditBenchDouble(b.right),
            EditBenchDouble(b.bottom),
            EditBenchDouble(region.GetArea()),
            EditBenchDouble(region.GetLength()),
            EditBenchDouble(std::max(b.right - b.left, b.top - b.bottom)),
            blob,
            r.name,
            EditBenchDouble(r.amount)};
}

// Our dataset after the last Insert/Ours, with its R-tree, for the windows.
QlODBCDatasetVector*& EditBenchFilled()
{
    // Returned by reference so that Insert_Ours can set it. Null means that no filled and indexed
    // dataset is ready, and EditWindow_Ours then skips itself.
    static QlODBCDatasetVector* d = nullptr;
    return d;
}

void Insert_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBench().reason.empty()) {
        state.SkipWithError(("no server: " + SqlBench().reason).c_str());
        return;
    }
    const std::vector<EditBenchRow>& rows = EditBenchRows(n);
    QlQueryDef def;
    QlODBCDatasetVector* d = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        // Cleared before the dataset is made again, because making it deletes the old one of the
        // same name and the pointer would outlive it.
        EditBenchFilled() = nullptr;
        d = EditBenchDataset(n);
        state.ResumeTiming();
        // In one transaction of the data source, as the anchor's: the
        // register's count and bounds go once before the commit.
        if (!d || !SqlBench().store->BeginTrans()) {
            state.SkipWithError("no dataset");
            break;
        }
        // Opened after BeginTrans and released before the commit or rollback, so the recordset's
        // whole life lies within the transaction.
        QlRecordset* rs = d->Query(def);
        QlGeoRegion region;
        bool ok = rs != nullptr;
        for (int i = 0; ok && i < n; ++i) {
            region.Make(rows[size_t(i)].box, 1);
            // The calls depend on each other: AddNew starts the record, the two SetFieldValue
            // calls fill it, and Update stores it and must return a positive number. The first
            // failure ends the loop through ok, and the transaction is then rolled back.
            ok = rs->AddNew(&region, 0) && rs->SetFieldValue(QlString("Name"), QlString(rows[size_t(i)].name.c_str())) &&
                 rs->SetFieldValue(QlString("Amount"), QlVariant(rows[size_t(i)].amount)) && rs->Update() > 0;
        }
        if (rs)
            d->ReleaseRecordset(rs);
        if (ok)
            SqlBench().store->Commit();
        else
            SqlBench().store->Rollback();
        // Commit's own result is not looked at. If the data source still reports a transaction
        // here, the commit did not end it, and the run counts as failed.
        ok = ok && !SqlBench().store->IsTransStarted();
        if (!ok) {
            state.SkipWithError("an insert failed");
            break;
        }
    }
    if (d && d->GetObjectCount() != n)
        state.SkipWithError(("counts differ: " + std::to_string(d->GetObjectCount())).c_str());
    // Built after the timing loop, for the window benchmarks and not for this one. The dataset is
    // published when the build succeeds, so the windows do not run without the index.
    QlSpatialIndexInfo rtree(IndexRTree);
    if (d && QlSpatialIndex::BuildSpatialIndex(d, rtree))
        EditBenchFilled() = d;
    state.counters["records"] = double(n);
}

void Insert_LibpqPrepared(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBench().reason.empty()) {
        state.SkipWithError(("no server: " + SqlBench().reason).c_str());
        return;
    }
    PGconn* pg = SqlBench().pg;
    const std::vector<EditBenchRow>& rows = EditBenchRows(n);
    // Its own table, apart from the one the COPY benchmark fills, because EditWindow_Libpq reads
    // that one later.
    const std::string table = "pg_edit_prepared_" + std::to_string(n);
    // The ten binary values are marked 1; the 0 at index 9 is Name, which goes as text.
    const int formats[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    for (auto _ : state) {
        state.PauseTiming();
        const bool made = EditBenchTable(table);
        state.ResumeTiming();
        if (!made || !SqlBenchExec(pg, "begin")) {
            state.SkipWithError("no table");
            break;
        }
        const std::string sql = "insert into " + table + " (" + kEditBenchColumns +
                                ") values ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11)";
        // The result is cleared without a test: if the statement could not be prepared, the first
        // execution below fails and is reported. Preparing is part of the timing, since it has to
        // happen once for each run.
        PGresult* prepared = PQprepare(pg, "edit_insert", sql.c_str(), 11, nullptr);
        PQclear(prepared);
        QlGeoRegion region;
        bool ok = true;
        for (int i = 0; ok && i < n; ++i) {
            // The values are encoded inside the timing, as our side also encodes its geometry
            // while it inserts. The data pointers refer to these strings, so the vector must live
            // until the execution below has returned.
            const std::vector<std::string> values = EditBenchValues(i + 1, rows[size_t(i)], region);
            const char* data[11];
            int lengths[11];
            for (int k = 0; k < 11; ++k) {
                data[k] = values[size_t(k)].data();
                lengths[k] = int(values[size_t(k)].size());
            }
            // For a text parameter libpq ignores the length and reads up to the terminating zero,
            // so the name is passed as a C string.
            const std::string name = values[9];
            data[9] = name.c_str();
            PGresult* r = PQexecPrepared(pg, "edit_insert", 11, data, lengths, formats, 0);
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        // Sent after a failed insert as well. PostgreSQL then answers the commit with a rollback,
        // which ends the broken transaction and leaves the connection usable for the benchmarks
        // that follow.
        SqlBenchExec(pg, "commit");
        // A prepared statement outlives its transaction, so the name must be freed before the next
        // iteration can prepare it again.
        SqlBenchExec(pg, "deallocate edit_insert");
        if (!ok) {
            state.SkipWithError("an insert failed");
            break;
        }
    }
    state.counters["records"] = double(n);
}

void Insert_LibpqCopy(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBench().reason.empty()) {
        state.SkipWithError(("no server: " + SqlBench().reason).c_str());
        return;
    }
    PGconn* pg = SqlBench().pg;
    const std::vector<EditBenchRow>& rows = EditBenchRows(n);
    const std::string table = "pg_edit_" + std::to_string(n);
    for (auto _ : state) {
        state.PauseTiming();
        const bool made = EditBenchTable(table);
        state.ResumeTiming();
        // The server answers COPY FROM STDIN with the status PGRES_COPY_IN, after which the
        // connection accepts just copy data until the copy is ended. If the table could not be
        // made, r stays null and the copy is not started.
        PGresult* r = made ? PQexec(pg, ("copy " + table + " (" + kEditBenchColumns + ") from stdin (format binary)").c_str())
                           : nullptr;
        const bool copying = r && PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!copying) {
            state.SkipWithError("no copy");
            break;
        }
        // The signature of binary COPY ends in a zero byte, so the length 11 is given explicitly;
        // without it the string would stop one byte short. Two zero words follow: the flags and
        // the length of the header extension.
        std::string buffer("PGCOPY\n\377\r\n\0", 11);
        EditBenchPutInt(buffer, 0);
        EditBenchPutInt(buffer, 0);
        QlGeoRegion region;
        for (int i = 0; i < n; ++i) {
            // Each row starts with its field count in 2 bytes, followed by each field as a 4-byte
            // length and its bytes. The 11 must agree with kEditBenchColumns and with the number
            // of values EditBenchValues returns.
            const uint16_t fields = htons(11);
            buffer.append(reinterpret_cast<const char*>(&fields), 2);
            for (const std::string& v : EditBenchValues(i + 1, rows[size_t(i)], region)) {
                EditBenchPutInt(buffer, uint32_t(v.size()));
                buffer += v;
            }
            // Sends the buffer whenever it grows past 1 MiB, so memory stays bounded and the size
            // fits the int that libpq takes. A chunk need not end at a particular place in the
            // data, as the server joins the chunks.
            if (buffer.size() > 1 << 20) {
                PQputCopyData(pg, buffer.data(), int(buffer.size()));
                buffer.clear();
            }
        }
        // A field count of -1 in 2 bytes marks the end of the rows.
        buffer.append("\377\377", 2);
        PQputCopyData(pg, buffer.data(), int(buffer.size()));
        PQputCopyEnd(pg, nullptr);
        // Success is known here and not earlier: the server reports a bad row or a duplicate key
        // after the copy has been ended.
        r = PQgetResult(pg);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        // libpq wants the results read until null before the connection can take its next command.
        while ((r = PQgetResult(pg)))
            PQclear(r);
        if (!ok) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    state.counters["records"] = double(n);
}

// The records of a window that meet it, with their amounts summed.
struct EditBenchHits {
    size_t count = 0;
    double amounts = 0;
};

// The C++ form of the WHERE clause in the libpq queries. Equality counts as meeting, so boxes that
// share just an edge or a corner with the window are included on each side.
bool EditBenchMeets(const QlRect2D& a, const QlRect2D& w)
{
    return a.left <= w.right && a.right >= w.left && a.bottom <= w.top && a.top >= w.bottom;
}

// The window of a side at the middle of the square.
QlRect2D EditBenchWindow(int side) { return SqlBenchWindow(side); }

// A side's hits against those of the rows written: false (the row skipped)
// when they differ.
bool EditBenchCheck(benchmark::State& state, const EditBenchHits& hits, const QlRect2D& w)
{
    // The expected hits come from testing each generated row in memory, with no database involved.
    // The summed amounts catch a result that has the right number of records but the wrong ones;
    // the amounts are multiples of 0.125, so the tolerance of 1e-6 does not hide a wrong one.
    EditBenchHits expected;
    for (const EditBenchRow& r : EditBenchRows(int(state.range(0))))
        if (EditBenchMeets(r.box, w)) {
            ++expected.count;
            expected.amounts += r.amount;
        }
    state.counters["records"] = double(hits.count);
    if (hits.count == expected.count && std::fabs(hits.amounts - expected.amounts) < 1e-6)
        return true;
    state.SkipWithError(("counts differ: " + std::to_string(hits.count) + " " + std::to_string(expected.count)).c_str());
    return false;
}

void EditWindow_Ours(benchmark::State& state)
{
    // Set by Insert_Ours in the same process, so a run that filters out Insert/Ours has no dataset
    // here.
    QlODBCDatasetVector* d = EditBenchFilled();
    if (!d) {
        state.SkipWithError("no dataset: Insert/Ours runs first");
        return;
    }
    const QlRect2D w = EditBenchWindow(int(state.range(1)));
    EditBenchHits hits;
    for (auto _ : state) {
        // Cleared in each iteration, so that the check after the loop sees the hits of a single
        // query.
        hits = EditBenchHits();
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::Bounds;
        def.m_bounds = w;
        QlRecordset* rs = d->Query(def);
        if (!rs) {
            state.SkipWithError("no recordset");
            break;
        }
        QlGeometry* g = nullptr;
        QlVariant amount;
        // Each record's geometry bounds are tested against the window again, so a candidate from
        // beyond the window is not counted. The geometry pointer is reused from record to record
        // and deleted once after the loop.
        if (!rs->IsEmpty())
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                if (rs->GetGeometry(g) && g && EditBenchMeets(g->GetBounds(), w) && rs->GetFieldValue("Amount", amount)) {
                    ++hits.count;
                    hits.amounts += amount.ToDouble();
                }
        delete g;
        d->ReleaseRecordset(rs);
    }
    EditBenchCheck(state, hits, w);
}

void EditWindow_Libpq(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string table = "pg_edit_" + std::to_string(n);
    PGconn* pg = SqlBench().pg;
    // The reason is tested first, because pg may be null when the server is missing. The index
    // statement also serves as the test for the table: it fails when Insert/LibpqCopy has not made
    // it. With "if not exists" the later window sizes reuse the index.
    if (!SqlBench().reason.empty() || !SqlBenchExec(pg, "create index if not exists " + table + "_box on " + table +
                                                            " (VnSdriW, VnSdriE, VnSdriS, VnSdriN)")) {
        state.SkipWithError("no table: Insert/LibpqCopy runs first");
        return;
    }
    // Run before the timing, as the table has just been filled in bulk and the planner needs its
    // statistics to choose the index sensibly.
    SqlBenchExec(pg, "vacuum analyze " + table);
    const QlRect2D w = EditBenchWindow(int(state.range(1)));
    const std::string sql = "select VnGeometry, Amount from " + table +
                            " where VnSdriW <= $1 and VnSdriE >= $2 and VnSdriS <= $3 and VnSdriN >= $4";
    const std::string values[4] = {EditBenchDouble(w.right), EditBenchDouble(w.left), EditBenchDouble(w.top),
                                   EditBenchDouble(w.bottom)};
    const char* params[4] = {values[0].data(), values[1].data(), values[2].data(), values[3].data()};
    const int lengths[4] = {8, 8, 8, 8};
    const int formats[4] = {1, 1, 1, 1};
    // Declares the four parameters as float8. With binary values the server cannot read a type
    // from the text, so the 8 bytes and the declared type must agree.
    const Oid types[4] = {701, 701, 701, 701};
    EditBenchHits hits;
    for (auto _ : state) {
        hits = EditBenchHits();
        PGresult* r = PQexecParams(pg, sql.c_str(), 4, types, params, lengths, formats, 1);
        for (int i = 0; i < PQntuples(r); ++i) {
            QlGeometry* g = QlGeoFactory::CreateGeometry(
                QlGeometry::GeoRegion, reinterpret_cast<const unsigned char*>(PQgetvalue(r, i, 0)), PQgetlength(r, i, 0));
            // The amount is unpacked in the reverse of EditBenchDouble: copy the bytes, swap them,
            // and copy the bits into a double.
            uint64_t bits;
            std::memcpy(&bits, PQgetvalue(r, i, 1), 8);
            bits = __builtin_bswap64(bits);
            double amount;
            std::memcpy(&amount, &bits, 8);
            // Repeats the WHERE test on the decoded geometry, so both sides decode a geometry and
            // read its bounds for each record, and both are checked in the same way.
            if (g && EditBenchMeets(g->GetBounds(), w)) {
                ++hits.count;
                hits.amounts += amount;
            }
            delete g;
        }
        PQclear(r);
    }
    EditBenchCheck(state, hits, w);
}

// Opens one updatable data source for Insert_Ogr and EditWindow_Ogr and keeps it, since the second
// reads the layer that the first creates in it. A failed or impossible open is remembered as null
// and not repeated.
GDALDatasetH EditBenchOgr()
{
    static GDALDatasetH ds = nullptr;
    static bool tried = false;
    if (tried)
        return ds;
    tried = true;
    if (!SqlBench().reason.empty() || !SqlBench().postgis)
        return nullptr;
    GDALAllRegister();
    const std::string name = "PG:host=" + PgTestServer::Folder() + " dbname=" + kSqlBenchDb + " user=postgres";
    ds = GDALOpenEx(name.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    return ds;
}

void Insert_Ogr(benchmark::State& state)
{
    const int n = int(state.range(0));
    GDALDatasetH ds = EditBenchOgr();
    if (!ds) {
        state.SkipWithError("no OGR PostgreSQL data source (PostGIS)");
        return;
    }
    const std::vector<EditBenchRow>& rows = EditBenchRows(n);
    const std::string name = "ogr_edit_" + std::to_string(n);
    for (auto _ : state) {
        state.PauseTiming();
        // Deletes the layer of an earlier run. The loop must stop right after the deletion,
        // because the layers behind the deleted one move to other indexes.
        for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i)
            if (name == OGR_L_GetName(GDALDatasetGetLayer(ds, i))) {
                GDALDatasetDeleteLayer(ds, i);
                break;
            }
        OGRLayerH layer = GDALDatasetCreateLayer(ds, name.c_str(), nullptr, wkbPolygon, nullptr);
        OGRFieldDefnH field = OGR_Fld_Create("name", OFTString);
        // The field width matches the 20 characters of the Name column on the other sides.
        OGR_Fld_SetWidth(field, 20);
        OGR_L_CreateField(layer, field, 1);
        // The layer keeps its own copy of the field definition, so this one is freed after
        // CreateField.
        OGR_Fld_Destroy(field);
        field = OGR_Fld_Create("amount", OFTReal);
        OGR_L_CreateField(layer, field, 1);
        OGR_Fld_Destroy(field);
        state.ResumeTiming();
        bool ok = OGR_L_StartTransaction(layer) == OGRERR_NONE;
        // Read after both fields have been created, so the features made from it have the name at
        // index 0 and the amount at index 1.
        OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
        for (int i = 0; ok && i < n; ++i) {
            const QlRect2D& b = rows[size_t(i)].box;
            // The ring repeats its first corner to be closed. The "Directly" calls hand over
            // ownership, from the ring to the polygon and from the polygon to the feature, so
            // destroying the feature frees all three and neither geometry may be freed on its own.
            OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
            OGR_G_AddPoint_2D(ring, b.left, b.top);
            OGR_G_AddPoint_2D(ring, b.right, b.top);
            OGR_G_AddPoint_2D(ring, b.right, b.bottom);
            OGR_G_AddPoint_2D(ring, b.left, b.bottom);
            OGR_G_AddPoint_2D(ring, b.left, b.top);
            OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
            OGR_G_AddGeometryDirectly(polygon, ring);
            OGRFeatureH feature = OGR_F_Create(defn);
            OGR_F_SetGeometryDirectly(feature, polygon);
            OGR_F_SetFieldString(feature, 0, rows[size_t(i)].name.c_str());
            OGR_F_SetFieldDouble(feature, 1, rows[size_t(i)].amount);
            ok = OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
            OGR_F_Destroy(feature);
        }
        // The commit stands before "&& ok" so that it is carried out after a failed insert too;
        // the other way round the transaction would stay open on the shared data source.
        ok = OGR_L_CommitTransaction(layer) == OGRERR_NONE && ok;
        if (!ok) {
            state.SkipWithError("an insert failed");
            break;
        }
    }
    state.counters["records"] = double(n);
}

void EditWindow_Ogr(benchmark::State& state)
{
    GDALDatasetH ds = EditBenchOgr();
    // The layer is looked up by the name Insert_Ogr gave it for the same n, so that benchmark has
    // to run earlier in the same process or the lookup needs a table left by it.
    OGRLayerH layer = ds ? GDALDatasetGetLayerByName(ds, ("ogr_edit_" + std::to_string(state.range(0))).c_str())
                         : nullptr;
    if (!layer) {
        state.SkipWithError("no layer: Insert/Ogr runs first");
        return;
    }
    const QlRect2D w = EditBenchWindow(int(state.range(1)));
    EditBenchHits hits;
    for (auto _ : state) {
        hits = EditBenchHits();
        OGR_L_SetSpatialFilterRect(layer, w.left, w.bottom, w.right, w.top);
        OGR_L_ResetReading(layer);
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            OGREnvelope e;
            OGR_G_GetEnvelope(OGR_F_GetGeometryRef(f), &e);
            // The same overlap test as EditBenchMeets, written on OGR's envelope, so a feature the
            // driver returns from beyond the window is not counted.
            if (e.MinX <= w.right && e.MaxX >= w.left && e.MinY <= w.top && e.MaxY >= w.bottom) {
                ++hits.count;
                hits.amounts += OGR_F_GetFieldAsDouble(f, 1);
            }
            OGR_F_Destroy(f);
        }
    }
    // The layer is shared with the next window size, so the filter is taken off again.
    OGR_L_SetSpatialFilter(layer, nullptr);
    EditBenchCheck(state, hits, w);
}

// ---- The dynamic grid ----------------------------------------------------------------

// The regions of the R-tree's dataset of n records with their geometry,
// copied with libpq (binary COPY) into a dataset of their own, made once;
// built with the grid the engine chooses when build is set.
QlODBCDatasetVector* SqlBenchGridDataset(int n, bool build)
{
    static std::map<int, QlODBCDatasetVector*> made;
    SqlBenchServer& s = SqlBench();
    // The indexed dataset is needed first, because making it also creates the pg_bench_regions_
    // table that the rows are read from.
    if (!s.reason.empty() || !SqlBenchDataset(n, true))
        return nullptr;
    // A reference into the map, so setting d below also sets the entry. A failed fill leaves null
    // there, and the next call tries again.
    QlODBCDatasetVector*& d = made[n];
    if (!d) {
        const std::string name = "bench_grid_" + std::to_string(n);
        s.store->DeleteDataset(name.c_str());
        QlDatasetVectorInfo info;
        info.m_strName = name.c_str();
        info.m_nType = QlDataset::Region;
        info.m_bounds = QlRect2D(0, 1, 1, 0);
        d = dynamic_cast<QlODBCDatasetVector*>(s.store->CreateDatasetVector(info));
        // The whole result is in the client's memory once this returns, so the same connection is
        // free to start the COPY while the rows are still being read from r.
        PGresult* r = d ? PQexecParams(s.pg, ("select VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS from pg_bench_regions_" +
                                              std::to_string(n)).c_str(),
                                       0, nullptr, nullptr, nullptr, nullptr, 1)
                        : nullptr;
        bool ok = r && PQresultStatus(r) == PGRES_TUPLES_OK;
        PGresult* copy = ok ? PQexec(s.pg, ("copy " + name + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGeometry) "
                                                            "from stdin (format binary)").c_str())
                            : nullptr;
        ok = ok && PQresultStatus(copy) == PGRES_COPY_IN;
        PQclear(copy);
        if (ok) {
            std::string buffer("PGCOPY\n\377\r\n\0", 11);
            EditBenchPutInt(buffer, 0);
            EditBenchPutInt(buffer, 0);
            QlGeoRegion region;
            for (int i = 0; i < PQntuples(r); ++i) {
                // Decodes a binary float8 column of the current row. The doubles are needed just
                // to make the geometry; the bounds columns are passed on undecoded.
                auto value = [&](int column) {
                    uint64_t bits;
                    std::memcpy(&bits, PQgetvalue(r, i, column), 8);
                    bits = __builtin_bswap64(bits);
                    double v;
                    std::memcpy(&v, &bits, 8);
                    return v;
                };
                // Columns 1 to 4 are W, N, E, S, which is the left, top, right, bottom that
                // QlRect2D expects.
                const QlRect2D box(value(1), value(2), value(3), value(4));
                // Six fields to a row: the key, the four bounds and the geometry.
                const uint16_t fields = htons(6);
                buffer.append(reinterpret_cast<const char*>(&fields), 2);
                EditBenchPutInt(buffer, 4);
                // The key and the bounds arrive in the byte order that COPY wants, so their bytes
                // are copied without a swap and the grid's rows carry exactly the values of
                // libpq's table.
                buffer.append(PQgetvalue(r, i, 0), 4);
                for (int k = 1; k <= 4; ++k) {
                    EditBenchPutInt(buffer, 8);
                    buffer.append(PQgetvalue(r, i, k), 8);
                }
                const std::string blob = EditBenchBlob(box, region);
                EditBenchPutInt(buffer, uint32_t(blob.size()));
                buffer += blob;
                if (buffer.size() > 1 << 20) {
                    PQputCopyData(s.pg, buffer.data(), int(buffer.size()));
                    buffer.clear();
                }
            }
            buffer.append("\377\377", 2);
            PQputCopyData(s.pg, buffer.data(), int(buffer.size()));
            PQputCopyEnd(s.pg, nullptr);
            // Reads the results until null, as the connection needs it, and takes one failed
            // status as a failed fill.
            while (PGresult* done = PQgetResult(s.pg)) {
                ok = ok && PQresultStatus(done) == PGRES_COMMAND_OK;
                PQclear(done);
            }
        }
        PQclear(r);
        // ok is tested first, so d is not used when it was not created. The rows came in by SQL,
        // so the dataset must work out its count and its bounds itself before a grid is built on
        // it.
        if (!ok || !d->ComputeRecCount() || !d->ComputeBounds())
            d = nullptr;
    }
    // An existing grid is kept, so the window benchmarks build it once. GridBuild_Ours passes
    // false and does its own building.
    if (d && build && d->GetInfo()->GetIndexType() != IndexDynamicGrid) {
        QlSpatialIndexInfo grid(IndexDynamicGrid);
        if (!QlSpatialIndex::BuildSpatialIndex(d, grid))
            return nullptr;
    }
    return d;
}

// The window through the grid, beside the R-tree's and libpq's.
void GridWindow_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlODBCDatasetVector* d = SqlBenchGridDataset(n, true);
    if (!d) {
        state.SkipWithError(("no grid: " + SqlBench().reason).c_str());
        return;
    }
    SqlBenchTimeWindow(state, n, [d](const QlRect2D& w) { return SqlBenchOurs(d, w); });
}

// The R-tree's and libpq's windows, in the run of the grid's.
void GridWindow_RTree(benchmark::State& state)
{
    // Makes sure that the grid dataset exists, although the R-tree query does not read it, so this
    // row and the libpq one are skipped together with GridWindow/Ours when there is no grid.
    if (!SqlBenchGridDataset(int(state.range(0)), true))
        state.SkipWithError(("no grid: " + SqlBench().reason).c_str());
    else
        Window_Ours(state);
}

void GridWindow_Libpq(benchmark::State& state)
{
    if (!SqlBenchGridDataset(int(state.range(0)), true))
        state.SkipWithError(("no grid: " + SqlBench().reason).c_str());
    else
        Window_Libpq(state);
}

// Each grid build starts from the grid of the last (emptied and filled
// again), with the sizes the engine chooses (chosen once, outside the
// timing); beside the R-tree's build from no index and CREATE INDEX.
void GridBuild_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    QlODBCDatasetVector* d = SqlBenchGridDataset(n, false);
    QlSpatialIndexInfo grid(IndexDynamicGrid);
    // Fills the index info with the engine's sizes before the timing starts.
    if (!d || !QlSpatialIndex::AnalyzeDataset(d, grid)) {
        state.SkipWithError(("no data: " + SqlBench().reason).c_str());
        return;
    }
    for (auto _ : state) {
        // Each build gets a copy of the analysed info, so a change made to it during one build
        // does not reach the next.
        QlSpatialIndexInfo built = grid;
        if (!QlSpatialIndex::BuildSpatialIndex(d, built))
            state.SkipWithError("no build");
    }
    // The number of grid rows is reported beside the time; it is counted through libpq after the
    // loop.
    state.counters["rows"] = SqlBenchGridRows(d);
}

void GridBuild_RTree(benchmark::State& state) { Build_Ours(state); }
void GridBuild_Libpq(benchmark::State& state) { Build_Libpq(state); }

// ---- The bulk append --------------------------------------------------------------------

// A scratch workspace holding the insert work's n regions with their name
// and amount, made once per n: the source every Append/Ours reads.
QlRecordset* AppendBenchSource(int n)
{
    // The data source is kept beside its recordset because the recordset reads from it and must
    // not outlive it. The recordset doubles as the mark of success: while it is null, the next
    // call throws the workspace away and starts again.
    static std::map<int, std::pair<std::unique_ptr<QlDataSource>, QlRecordset*>> made;
    auto& entry = made[n];
    if (entry.second)
        return entry.second;
    entry.first.reset(QlDataSourceManager::CreateDataSource(30));
    if (!entry.first || !entry.first->Create())
        return nullptr;
    QlDatasetVectorInfo info;
    info.m_strName = "src";
    info.m_nType = QlDataset::Region;
    auto* d = dynamic_cast<QlDatasetVector*>(entry.first->CreateDatasetVector(info));
    if (!d || (!d->IsOpen() && !d->Open()) || !d->CreateField("Name", QlFieldInfo::Text, 20, 0) ||
        !d->CreateField("Amount", QlFieldInfo::Double, 8, 0))
        return nullptr;
    QlQueryDef none;
    // A condition that matches no record, so the recordset opens empty and serves just for adding.
    none.m_strFilter = "1<0";
    QlRecordset* rs = d->Query(none);
    if (!rs)
        return nullptr;
    QlGeoRegion region;
    for (const EditBenchRow& row : EditBenchRows(n)) {
        region.Make(row.box, 1);
        if (!rs->AddNew(&region, 0) || !rs->SetFieldValue(QlString("Name"), QlString(row.name.c_str())) ||
            !rs->SetFieldValue(QlString("Amount"), QlVariant(row.amount)) || rs->Update() <= 0)
            return nullptr;
    }
    // The recordset used for writing is released before the full query below opens the one that is
    // kept. That one stays open, so each append reads the same source.
    d->ReleaseRecordset(rs);
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(3);
    entry.second = d->Query(all);
    return entry.second;
}

void Append_Ours(benchmark::State& state)
{
    const int n = int(state.range(0));
    if (!SqlBench().reason.empty()) {
        state.SkipWithError(("no server: " + SqlBench().reason).c_str());
        return;
    }
    // Filling the scratch workspace happens here, before the loop, and is not part of the measured
    // append.
    QlRecordset* source = AppendBenchSource(n);
    if (!source) {
        state.SkipWithError("no source workspace");
        return;
    }
    QlODBCDatasetVector* d = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        // A new empty dataset for each iteration, made off the clock, so an append does not meet
        // the rows of the one before.
        d = EditBenchDataset(n);
        state.ResumeTiming();
        if (!d || !d->Append(source, 0, QlString())) {
            state.SkipWithError("the append failed");
            break;
        }
    }
    if (d && d->GetObjectCount() != n)
        state.SkipWithError(("counts differ: " + std::to_string(d->GetObjectCount())).c_str());
    // The rate counter multiplies n by the number of iterations and divides by the time, which
    // gives records per second however many iterations run.
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

void Append_LibpqCopy(benchmark::State& state)
{
    // The COPY benchmark reads just the record count from its arguments, so it serves here
    // unchanged and only the rate is added.
    Insert_LibpqCopy(state);
    state.counters["records/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void Append_Ogr(benchmark::State& state)
{
    // OGR's driver writes the features of a transaction by COPY.
    CPLSetConfigOption("PG_USE_COPY", "YES");
    // The option is set for this call and taken off after it, so that it does not remain in force
    // for other OGR work in the process.
    Insert_Ogr(state);
    CPLSetConfigOption("PG_USE_COPY", nullptr);
    state.counters["records/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Posting a data version ---------------------------------------------------------

// A versioned region dataset of n records (a 100-byte geometry each, no
// spatial index) and libpq's copy of its table and version tables, made once;
// version receives the store's version.
struct PostBench {
    // Null until the dataset, its version and libpq's copies have been made, and so also the sign
    // that the entry is complete.
    QlDatasetVector* dataset = nullptr;
    int version = 0;
    // Table names: the dataset's own table, and its three version tables, which are formed from
    // the dataset's ID. With ID 12 they are Vn_12_A, Vn_12_D and Vn_12_C.
    std::string t, a, d, c;
};

PostBench& PostBenchMade(int n)
{
    static std::map<int, PostBench> made;
    PostBench& p = made[n];
    if (p.dataset)
        return p;
    SqlBenchServer& s = SqlBench();
    if (!s.reason.empty())
        return p;
    const std::string name = "bench_post_" + std::to_string(n);
    auto* d = SqlBenchNewRegions(name, QlRect2D(0, 1000, 1000, 0));
    QlFieldInfo val;
    val.m_strName = "Val";
    val.m_nType = QlFieldInfo::Int32;
    val.m_nSize = 4;
    // The rows are laid out from i: record 1234 gets W 234, N 2, E 235, S 1 and Val 1234. The hex
    // text "ab" repeated 100 times decodes to the 100 bytes of the geometry, which are just
    // payload and not a shape. Being inserted by SQL, the rows have to be counted with
    // ComputeRecCount.
    if (!d || !d->CreateField(val) ||
        !SqlBenchExec(s.pg, "insert into " + name + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGeometry, Val) "
                            "select i, i % 1000, i / 1000 + 1, i % 1000 + 1, i / 1000, decode(repeat('ab', 100), "
                            "'hex'), i from generate_series(1, " + std::to_string(n) + ") i") ||
        !d->ComputeRecCount() || !d->RegisterOption(0x40000))
        return p;
    QlString version = ("post_" + std::to_string(n)).c_str(), none;
    if (!s.store->CreateDataVersion(version, none))
        return p;
    // The number is read before the next line changes the current version, and is kept for staging
    // and posting.
    p.version = s.store->GetDataversionID();
    s.store->SetCurrentVersion(0);
    const std::string id = std::to_string(d->GetID());
    p.t = name;
    p.a = "Vn_" + id + "_A";
    p.d = "Vn_" + id + "_D";
    p.c = "Vn_" + id + "_C";
    // libpq's copy: the same tables, keys and indexes.
    const std::string q = "pg_" + name;
    // "including all" copies the defaults, constraints and indexes, so the anchor maintains the
    // same indexes as the store does. The version tables serve as patterns here, so they must
    // exist by now. The _orig table keeps the rows as first made, and PostBenchStage refills both
    // sides from it before each post.
    for (const std::string& sql :
         {"drop table if exists " + q + "_t, " + q + "_a, " + q + "_d, " + q + "_c",
          "create table " + q + "_t (like " + name + " including all)", "insert into " + q + "_t select * from " + name,
          "drop table if exists " + q + "_orig", "create table " + q + "_orig as select * from " + name,
          "create table " + q + "_a (like " + p.a + " including all)",
          "create table " + q + "_d (like " + p.d + " including all)",
          "create table " + q + "_c (like " + p.c + " including all)"})
        if (!SqlBenchExec(s.pg, sql))
            return p;
    // The anchor's connection knows its tables before the timing, as the
    // store's knows the dataset's.
    for (const std::string& table : {q + "_t", q + "_a", q + "_d", q + "_c", std::string("VnRegister")})
        if (!SqlBenchExec(s.poster, "select * from " + table + " limit 0"))
            return p;
    // Set last, so that an early return above leaves the entry marked as unfinished.
    p.dataset = d;
    return p;
}

// The dataset table as made, and the version's rows of the edited records
// (every tenth of them deleted instead) and 100 added ones, written by SQL
// on both sides and vacuumed: a post whose connection did not write them
// would otherwise prune the rows the staging deleted while it reads them,
// and the other not.
bool PostBenchStage(const std::string& name, const std::string& t, const std::string& a, const std::string& d,
                    const std::string& c, int version, int edits, int n)
{
    PGconn* pg = SqlBench().pg;
    const std::string v = std::to_string(version), e = std::to_string(edits);
    // With n 20000 and 10000 edits, a receives 9000 edited rows (IDs up to 10000 not divisible by
    // 10) and then 100 added ones with IDs from 1020001. Val is raised before the added rows go
    // in, so they keep theirs. d receives 10000 rows, 1000 with state 3 and 9000 with state 2; the
    // added records get none. "select t.*" followed by the version needs a to have t's columns in
    // order with the version last.
    return SqlBenchExec(pg, "delete from " + t) &&
           SqlBenchExec(pg, "insert into " + t + " select * from pg_" + name + "_orig") &&
           SqlBenchExec(pg, "delete from " + a) &&
           SqlBenchExec(pg, "delete from " + d) &&
           SqlBenchExec(pg, "insert into " + a + " select t.*, " + v + " from " + t + " t where VnID <= " + e +
                                " and VnID % 10 <> 0") &&
           SqlBenchExec(pg, "update " + a + " set Val = Val + 1") &&
           SqlBenchExec(pg, "insert into " + a + " select t.VnID + " + std::to_string(n) + " + 1000000, t.VnKey, "
                                "t.VnSdriW, t.VnSdriN, t.VnSdriE, t.VnSdriS, t.VnGranule, t.VnGeometry, t.VnUserID, "
                                "t.VnArea, t.VnPerimeter, t.Val, " + v + " from " + t + " t where VnID <= 100") &&
           SqlBenchExec(pg, "insert into " + d + " (VnID, VnVersionID, VnEditState) select VnID, " + v +
                                ", case when VnID % 10 = 0 then 3 else 2 end from " + t + " where VnID <= " + e) &&
           SqlBenchExec(pg, "vacuum analyze " + t) && SqlBenchExec(pg, "vacuum analyze " + a) &&
           SqlBenchExec(pg, "vacuum analyze " + d) && SqlBenchExec(pg, "vacuum analyze " + c);
}

// The rows of a table; -1 on a failure.
long PostBenchRows(const std::string& table)
{
    // Counts over the staging connection. It is not the one that posts, so it sees a post's
    // changes once they have been committed.
    PGresult* r = PQexec(SqlBench().pg, ("select count(*) from " + table).c_str());
    const long rows = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return rows;
}

void Post_Ours(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), edits = static_cast<int>(state.range(1));
    PostBench& p = PostBenchMade(n);
    if (!p.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The dataset's table name goes in twice: once to find the _orig copy and once as the
        // table to refill. Staging is done with the clock stopped.
        if (!PostBenchStage(p.t, p.t, p.a, p.d, p.c, p.version, edits, n)) {
            state.SkipWithError("no version rows");
            return;
        }
        QlArray<QlCheckConflict> conflicts;
        state.ResumeTiming();
        const bool ok = p.dataset->PostToMainVersion(p.version, static_cast<QlPostOption>(3), conflicts);
        state.PauseTiming();
        // Each tenth edited record is a deletion and 100 are new: 20000 - 1000 + 100 = 19100 for
        // 20000 records and 10000 edits. Updated records do not change the count.
        const long expected = n - edits / 10 + 100;
        // A finished post also leaves the version's own rows removed, so both of these version
        // tables must be empty.
        if (!ok || PostBenchRows(p.t) != expected || PostBenchRows(p.a) != 0 || PostBenchRows(p.d) != 0)
            state.SkipWithError("post did not give the version's contents");
        state.ResumeTiming();
    }
}

void Post_Libpq(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), edits = static_cast<int>(state.range(1));
    PostBench& p = PostBenchMade(n);
    if (!p.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    // The same table roles as on our side, but on libpq's copies, so neither post touches the
    // tables of the other.
    const std::string q = "pg_" + p.t, t = q + "_t", a = q + "_a", d = q + "_d", c = q + "_c";
    const std::string v = std::to_string(p.version);
    // The columns are spelled out because the staged table has a version column more than the
    // dataset's table. A new column of the dataset must be added here, in the insert list below
    // and in PostBenchStage.
    const std::string columns = "VnKey = s.VnKey, VnSdriW = s.VnSdriW, VnSdriN = s.VnSdriN, VnSdriE = s.VnSdriE, "
                                "VnSdriS = s.VnSdriS, VnGranule = s.VnGranule, VnGeometry = s.VnGeometry, VnUserID = "
                                "s.VnUserID, VnArea = s.VnArea, VnPerimeter = s.VnPerimeter, Val = s.Val";
    const std::string list = "VnID, VnKey, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGranule, VnGeometry, VnUserID, VnArea, "
                             "VnPerimeter, Val";
    // The register row is locked first. The order of the rest matters: the update, delete and
    // insert read the staged rows, so these are removed last. For 10000 edits the update changes
    // 9000 records, the delete removes 1000, and "not exists" leaves just the 100 added ones to
    // insert. VnRecordCount is set to itself so that the register row is written, as in a post,
    // while the store's count stays as it is.
    const std::vector<std::string> post = {
        "begin",
        "select VnDatasetID from VnRegister where VnDatasetID = " + std::to_string(p.dataset->GetID()) + " for update",
        "select count(*) from " + d + " a, " + c + " b where a.VnID = b.VnID and a.VnUpdateTime < b.VnUpdateTime "
        "and a.VnVersionID = " + v,
        "delete from " + c + " b using " + d + " e where b.VnID = e.VnID and e.VnVersionID = " + v,
        "insert into " + c + " (VnID, VnVersionID, VnEditState) select VnID, VnVersionID, VnEditState from " + d +
            " where VnVersionID = " + v,
        "update " + t + " m set " + columns + " from " + a + " s where m.VnID = s.VnID and s.VnVersionID = " + v,
        "delete from " + t + " m using " + d + " e where m.VnID = e.VnID and e.VnVersionID = " + v +
            " and e.VnEditState = 3",
        "insert into " + t + " (" + list + ") select " + list + " from " + a + " s where s.VnVersionID = " + v +
            " and not exists (select 1 from " + t + " m where m.VnID = s.VnID)",
        "delete from " + d + " where VnVersionID = " + v,
        "delete from " + a + " where VnVersionID = " + v,
        "update VnRegister set VnRecordCount = VnRecordCount where VnDatasetID = " +
            std::to_string(p.dataset->GetID()),
        "commit"};
    for (auto _ : state) {
        state.PauseTiming();
        if (!PostBenchStage(p.t, t, a, d, c, p.version, edits, n)) {
            state.SkipWithError("no version rows");
            return;
        }
        state.ResumeTiming();
        bool ok = true;
        // The statement runs before "&& ok", so the list goes on after a failure. That way the
        // final "commit" is still sent and ends the failed transaction, and the connection can be
        // used in the next iteration.
        for (const std::string& sql : post)
            ok = SqlBenchExec(SqlBench().poster, sql) && ok;
        state.PauseTiming();
        if (!ok || PostBenchRows(t) != n - edits / 10 + 100)
            state.SkipWithError("libpq post failed");
        state.ResumeTiming();
    }
}

}  // namespace

// The arguments are the record count and the window side, so each of these lines gives 2 x 3 = 6
// rows. The rows run in the order they are registered, and the first one for a count pays for
// making its data before its timing.
BENCHMARK(Window_Ours)->Name("Window/Ours")->ArgsProduct({{100000, 1000000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Window_Libpq)->Name("Window/Libpq")->ArgsProduct({{100000, 1000000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Window_Ogr)->Name("Window/Ogr")->ArgsProduct({{100000, 1000000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(TileWindow_Ours)->Name("TileWindow/Ours")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(TileWindow_RTree)->Name("TileWindow/RTree")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(TileWindow_Libpq)->Name("TileWindow/Libpq")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(TileWindow_Ogr)->Name("TileWindow/Ogr")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
// The iterations are fixed at 2, which limits the untimed index drops as well as the builds.
BENCHMARK(Build_Ours)->Name("Build/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Build_Libpq)->Name("Build/Libpq")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK(GridWindow_Ours)->Name("GridWindow/Ours")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(GridWindow_RTree)->Name("GridWindow/RTree")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(GridWindow_Libpq)->Name("GridWindow/Libpq")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMicrosecond);
BENCHMARK(GridBuild_Ours)->Name("GridBuild/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GridBuild_RTree)->Name("GridBuild/RTree")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(GridBuild_Libpq)->Name("GridBuild/Libpq")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK(Scan_Ours)->Name("Scan/Ours")->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Scan_Libpq)->Name("Scan/Libpq")->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
// The arguments are the record count and the number of moves: 10000 random moves over 20000
// records. The loaded variant below makes 200 moves and leaves the number of iterations to the
// library.
BENCHMARK(MoveTo_Ours)->Name("MoveTo/Ours")->Args({20000, 10000})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(MoveTo_Libpq)->Name("MoveTo/Libpq")->Args({20000, 10000})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(MoveToLoaded_Ours)->Name("MoveToLoaded/Ours")->Args({20000, 200})->Unit(benchmark::kMicrosecond);
BENCHMARK(MoveToLoaded_Libpq)->Name("MoveToLoaded/Libpq")->Args({20000, 200})->Unit(benchmark::kMicrosecond);

// One iteration, since each starts by making its table anew and then writes 100000 records. These
// rows must stay ahead of the EditWindow rows, which read what they leave behind.
BENCHMARK(Insert_Ours)->Name("Insert/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(Insert_LibpqPrepared)->Name("Insert/LibpqPrepared")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(Insert_LibpqCopy)->Name("Insert/LibpqCopy")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(Insert_Ogr)->Name("Insert/Ogr")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
// Each of these three needs its Insert row in the same run: ours the published dataset, libpq the
// COPY table and OGR the layer. A filter should therefore name both groups.
BENCHMARK(EditWindow_Ours)->Name("EditWindow/Ours")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMillisecond);
BENCHMARK(EditWindow_Libpq)->Name("EditWindow/Libpq")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMillisecond);
BENCHMARK(EditWindow_Ogr)->Name("EditWindow/Ogr")->ArgsProduct({{100000}, {10, 50, 200}})->Unit(benchmark::kMillisecond);

// The appends make the Insert rows' bench_edit_, pg_edit_ and ogr_edit_ tables of the same count
// anew, so they stand after the EditWindow rows that still read them.
BENCHMARK(Append_Ours)->Name("Append/Ours")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(Append_LibpqCopy)->Name("Append/LibpqCopy")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(Append_Ogr)->Name("Append/Ogr")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
// The arguments are the record count and the number of edited records. Each of the 3 iterations
// stages its rows again off the clock, because a post uses them up.
BENCHMARK(Post_Ours)->Name("Post/Ours")->Args({20000, 10000})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Post_Libpq)->Name("Post/Libpq")->Args({20000, 10000})->Unit(benchmark::kMillisecond)->Iterations(3);

QL_BENCH_RATIO_MAIN();

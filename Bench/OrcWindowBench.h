// OrcEngineBench's window queries: a 10 x 10 grid of square windows of one
// size over a 1000 x 1000 extent, each window's records walked and their
// geometry read. Ours: the read recordset's bounds query (CreateWithBounds)
// on point datasets indexed by the dynamic grid (kind 5; point datasets take
// no R-tree and have no key column) and on region datasets indexed by the
// R-tree (2), the quad-tree keys (3) and the dynamic grid (5), each record's
// ID and geometry read (GetGeometry). libpq: the same rows in a table with a
// box column under a GiST index, "b && box" with the window as a parameter,
// the ID and the geometry bytes (a point's two doubles) read per row. OGR:
// the PostGIS copy of the rows (a GiST index) through the PostgreSQL driver,
// OGR_L_SetSpatialFilterRect and each feature's geometry; without PostGIS
// the OGR rows are skipped. Every side's count of records must agree.
//
// Included by OrcEngineBench.cpp after its data source (OrcWalk).
#pragma once

#include "Base/QlMemoryStream.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace {

// Scaled down from 10^6 points and 10^5 regions: the keys' build writes one
// record at a time through the call layer.
const int kOrcWindowPoints = 200000;
const int kOrcWindowRegions = 50000;

// Filled once by OrcWindow and shared by every window row. Either ok is true or reason holds the
// text the rows are skipped with; postgis is separate, so without it the other two sides still
// run. The OGR handles are opened on first use by OrcWindowOgr and kept here for later calls.
struct OrcWindowStore {
    bool ok = false;
    bool postgis = false;
    std::string reason;
    // The key is the kind of record followed by the index kind. It must equal the dataset argument
    // of the rows at the end, since operator[] would add a null pointer for an unknown name.
    std::map<std::string, Qel::QlOrcDatasetVector*> datasets;  // "Points5", "Regions2", ...
    std::map<std::string, GDALDatasetH> ogr;
};

// The sides in the order west, north, east, south, with y growing northwards, so n >= s. A point
// has w == e and n == s. The brace initializers and the four bind arrays rely on this order.
struct OrcWindowBox {
    double w, n, e, s;
};

// The seeds are fixed, so each run stores the same rows. A record's place in the vector gives its
// ID: OrcWindowDataset numbers them from 1.
std::vector<OrcWindowBox> OrcWindowRecords(bool points)
{
    std::mt19937 random(points ? 17 : 23);
    std::uniform_real_distribution<double> at(0, 1000), size(0.5, 8);
    std::vector<OrcWindowBox> out;
    const int n = points ? kOrcWindowPoints : kOrcWindowRegions;
    for (int i = 0; i < n; ++i) {
        // (x, y) is the south-west corner of a region, which grows north and east by 0.5 to 8 and
        // is clipped at 1000: x = 996 with a width of 7 gives e = 1000, not 1003. Braces evaluate
        // left to right, so the height is drawn before the width; swapping them changes the data.
        const double x = at(random), y = at(random);
        if (points)
            out.push_back({x, y, x, y});
        else
            out.push_back({x, std::fmin(1000, y + size(random)), std::fmin(1000, x + size(random)), y});
    }
    return out;
}

// A dataset of the records through the call layer's array insert,
// registered with its count and extent, and its index built.
Qel::QlOrcDatasetVector* OrcWindowDataset(OrcWalkStore& w, const std::string& name, bool points, int kind,
                                          const std::vector<OrcWindowBox>& records, std::string& why)
{
    Qel::QlDatasetVectorInfo info;
    info.m_strName = name.c_str();
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(points ? 1 : 5);
    auto* d = static_cast<Qel::QlOrcDatasetVector*>(w.source.CreateDatasetVector(info));
    if (!d) {
        why = "no dataset " + name;
        return nullptr;
    }
    Qel::QlOCIConnection* connection = w.source.GetConnection();
    // Rows sent by one execute. 200000 points take 24 full batches and one of 3392; 50000 regions
    // take 6 and one of 848.
    const size_t batch = 8192;
    std::vector<int32_t> ids(batch);
    std::vector<double> v[4];
    for (auto& c : v)
        c.resize(batch);
    // Indicators of 0 mean "not null" to OCI. No column here is ever null, so one array serves all
    // the binds.
    std::vector<sb2> present(batch, 0);
    // Bytes from one geometry to the next in raw: a 4-byte length and the saved region. It is
    // taken from the first region and kept for all batches, so every region must save to the same
    // length, as rings of five points in the raw encoding do.
    size_t stride = 0;
    std::vector<unsigned char> raw;
    const std::string table = d->GetTableName().Cstr();
    const std::string sql = points ? "insert into " + table + " (VnID,VnX,VnY) values (:a,:b,:c)"
                                   : "insert into " + table +
                                         " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry) values (:a,:b,:c,:d,:e,:f)";
    try {
        Qel::QlOCICursor cursor(connection);
        for (size_t first = 0; first < records.size(); first += batch) {
            const size_t n = std::min(batch, records.size() - first);
            raw.clear();
            for (size_t i = 0; i < n; ++i) {
                const OrcWindowBox& b = records[first + i];
                // IDs go on across batches: the second batch starts at 8193.
                ids[i] = static_cast<int32_t>(first + i + 1);
                v[0][i] = b.w, v[1][i] = b.n, v[2][i] = b.e, v[3][i] = b.s;
                if (points)
                    continue;
                Qel::QlGeoRegion g;
                // The ring runs counterclockwise from the south-west corner and repeats it as the
                // fifth point to close itself.
                const Qel::QlPoint2D ring[] = {{b.w, b.s}, {b.e, b.s}, {b.e, b.n}, {b.w, b.n}, {b.w, b.s}};
                g.Make(ring, 5);
                Qel::QlMemoryStream m;
                m.Open(Qel::QlStreamStore, 0);
                g.Save(m, Qel::QlDataCodec::encRaw, true);
                const ub4 length = static_cast<ub4>(m.GetPosition());
                if (stride == 0)
                    stride = length + 4;
                // Growing the vector may move it, so its address is bound only after the whole
                // batch has been built.
                raw.resize((i + 1) * stride);
                // SQLT_LVB expects each value to begin with its length as a 4-byte integer in the
                // host's byte order, the data right behind it.
                std::memcpy(&raw[i * stride], &length, 4);
                std::memcpy(&raw[i * stride + 4], m.GetData(), length);
            }
            cursor.Open();
            cursor.Prepare(sql.c_str());
            cursor.BindByPos(1, ids.data(), 4, present.data(), SQLT_INT);
            if (points) {
                cursor.BindByPos(2, v[0].data(), 8, present.data(), SQLT_FLT);
                // The south side stands for y here; for a point it equals the north side.
                cursor.BindByPos(3, v[3].data(), 8, present.data(), SQLT_FLT);
            } else {
                // Positions 2 to 5 take west, north, east and south, the column order of the
                // statement above.
                for (int k = 0; k < 4; ++k)
                    cursor.BindByPos(k + 2, v[k].data(), 8, present.data(), SQLT_FLT);
                // The value size given to the bind is also the step between array elements, so it
                // has to be the stride and not the length of the data.
                cursor.BindByPos(6, raw.data(), static_cast<int>(stride), present.data(), SQLT_LVB);
            }
            // Only the first n entries are sent. The arrays keep their full size, and in the last
            // batch the rest still holds values of the batch before.
            cursor.Execute(static_cast<int>(n), __FILE__, __LINE__);
            cursor.Close();
        }
    } catch (Qel::QlException&) {
        why = "insert into " + name + " failed";
        return nullptr;
    }
    const std::string west = points ? "VnX" : "VnSdriW", east = points ? "VnX" : "VnSdriE";
    const std::string north = points ? "VnY" : "VnSdriN", south = points ? "VnY" : "VnSdriS";
    // The rows were inserted straight into the table, so their count and extent are written to the
    // register here, taken from the stored rows, and the dataset is refreshed before its index is
    // built.
    const std::string reg = "update VnRegister set VnRecordCount = " + std::to_string(records.size()) +
                            ", VnLeft = (select min(" + west + ") from " + table + "), VnRight = (select max(" + east +
                            ") from " + table + "), VnTop = (select max(" + north + ") from " + table +
                            "), VnBottom = (select min(" + south + ") from " + table +
                            ") where VnDatasetID = " + std::to_string(d->GetID());
    if (!connection->ExecUpdate(reg.c_str(), __FILE__, __LINE__, 1) || !d->RefreshInfo()) {
        why = "no register row for " + name;
        return nullptr;
    }
    Qel::QlOrcSpatialIndex index(d);
    // Stays true for a kind that has no branch below, which then gets no index and no error.
    bool built = true;
    if (kind == Qel::IndexRTree) {
        Qel::QlSpatialIndexInfo rtree(1, "");
        built = index.BuildSpatialIndexRTree(rtree);
    } else if (kind == Qel::IndexQuadTreeKey) {
        Qel::QlSpatialIndexInfo keys(8);
        built = index.BuildSpatialIndexQTree(keys);
    } else if (kind == Qel::IndexDynamicGrid) {
        Qel::QlSpatialIndexInfo grid(Qel::IndexDynamicGrid);
        grid.m_gridOrigin = Qel::QlPoint2D(0, 0);
        // The first grid size, 10, is larger than the longest side of a region, 8.
        grid.m_dGridSize1 = 10, grid.m_dGridSize2 = 80, grid.m_dGridSize3 = 0;
        grid.m_dGridFactor = 1;
        built = index.BuildSpatialIndexDynamic(grid);
    }
    // Committed before the result is tested. OrcWindow copies these tables over another
    // connection, which sees only committed rows.
    connection->TransCommit();
    if (!built) {
        why = "no index for " + name;
        return nullptr;
    }
    return d;
}

// Builds everything on the first call: the datasets, then the anchor tables copied from two of
// them, then the statistics. A failure is remembered too, so later rows are skipped with the same
// reason instead of building again over half-made tables.
OrcWindowStore& OrcWindow()
{
    static OrcWindowStore store;
    if (store.ok || !store.reason.empty())
        return store;
    OrcWalkStore& w = OrcWalk();
    OrcBenchServer& s = OrcServer();
    if (!w.ok) {
        store.reason = w.reason;
        return store;
    }
    for (bool points : {true, false}) {
        // Made once per kind of record, so the three region datasets hold the same rows under the
        // same IDs. That is why one copy, taken from the R-tree dataset, can be compared with all
        // three.
        const std::vector<OrcWindowBox> records = OrcWindowRecords(points);
        const std::string kindName = points ? "Points" : "Regions";
        const std::vector<int> kinds = points ? std::vector<int>{5} : std::vector<int>{2, 3, 5};
        for (int kind : kinds) {
            Qel::QlOrcDatasetVector* d =
                OrcWindowDataset(w, "Win" + kindName + std::to_string(kind), points, kind, records, store.reason);
            if (!d)
                return store;
            store.datasets[kindName + std::to_string(kind)] = d;
        }
        // The anchors' copies: a box column under GiST, and the PostGIS one.
        const std::string source = "orcbench.win" + std::string(points ? "points5" : "regions2");
        const std::string box = "pg_win" + std::string(points ? "points" : "regions");
        // A point is stored as a box of no size, so "&&" tests whether it lies in the window,
        // edges included.
        const std::string copy =
            points ? "select vnid as id, box(point(vnx, vny), point(vnx, vny)) as b, vnx as x, vny as y from " + source
                   : "select vnid as id, box(point(vnsdriw, vnsdris), point(vnsdrie, vnsdrin)) as b, vngeometry as g "
                     "from " + source;
        // VACUUM cannot run inside a transaction block, so none may be open on this connection.
        // The index is created after the rows are in, and the analyze gives the planner its
        // statistics.
        if (!OrcBenchExec(s.pg, "reset role") ||
            !OrcBenchExec(s.pg, "create table orcbench." + box + " as " + copy) ||
            !OrcBenchExec(s.pg, "create index on orcbench." + box + " using gist (b)") ||
            !OrcBenchExec(s.pg, "vacuum analyze orcbench." + box)) {
            store.reason = "no anchor table: " + std::string(PQerrorMessage(s.pg));
            return store;
        }
        // A failure here leaves reason empty: OrcWindowQuery reads the flag and skips the OGR rows
        // alone.
        store.postgis = OrcBenchExec(s.pg, "create extension if not exists postgis");
        if (store.postgis) {
            const std::string gis = "pgis_win" + std::string(points ? "points" : "regions");
            const std::string geometry = points ? "ST_MakePoint(vnx, vny)"
                                                : "ST_MakeEnvelope(vnsdriw, vnsdris, vnsdrie, vnsdrin)";
            store.postgis = OrcBenchExec(s.pg, "create table orcbench." + gis + " as select vnid as id, " + geometry +
                                                   " as geom from " + source) &&
                            OrcBenchExec(s.pg, "create index on orcbench." + gis + " using gist (geom)") &&
                            OrcBenchExec(s.pg, "vacuum analyze orcbench." + gis);
        }
    }
    // Every table of the schema vacuumed and analyzed, as the anchors' are:
    // the datasets' and their indexes' (grid cells, keys, leaves).
    PGresult* tables = PQexec(s.pg, "select quote_ident(tablename) from pg_tables where schemaname = 'orcbench'");
    // The result is held whole on the client, so other commands can run on the connection while it
    // is walked. The names come from quote_ident and are appended as they are. A table that fails
    // to vacuum does not stop the set-up.
    for (int i = 0; PQresultStatus(tables) == PGRES_TUPLES_OK && i < PQntuples(tables); ++i)
        OrcBenchExec(s.pg, "vacuum analyze orcbench." + std::string(PQgetvalue(tables, i, 0)));
    PQclear(tables);
    store.ok = true;
    return store;
}

// The window (i, j) of the grid of a size.
Qel::QlRect2D OrcWindowAt(int i, int j, double size)
{
    // The centres lie at 50, 150 up to 950. Window (0, 0) of size 30 spans 35 to 65 both ways; at
    // size 100 the windows touch and cover the whole extent.
    const double x = (i + 0.5) * 100, y = (j + 0.5) * 100;
    return Qel::QlRect2D(x - size / 2, y + size / 2, x + size / 2, y - size / 2);
}

// Totals over the 100 windows of one pass. A region reaching into two windows counts twice, on
// every side alike. The sum of the IDs tells apart two sets of records that merely have the same
// count.
struct OrcWindowSums {
    long long records = 0;
    long long ids = 0;
    bool failed = false;
};

OrcWindowSums OrcWindowOurs(Qel::QlOrcDatasetVector* d, double size)
{
    OrcWindowSums sums;
    // One pointer is handed to every GetGeometry call of the pass, and what it holds at the end is
    // deleted once, after the loops.
    Qel::QlGeometry* geometry = nullptr;
    for (int i = 0; i < 10 && !sums.failed; ++i)
        for (int j = 0; j < 10 && !sums.failed; ++j) {
            Qel::QlQueryDef q;
            q.m_nQueryType = Qel::QlQueryDef::Bounds;
            q.m_nOptions = static_cast<Qel::QlQueryDef::QueryOption>(3);
            q.m_nCursorType = Qel::QlQueryDef::OpenStatic;
            q.m_bounds = OrcWindowAt(i, j, size);
            q.m_fields.Add("VnID");
            Qel::QlOrcRecordset r(d);
            if (!r.Create(q)) {
                sums.failed = true;
                break;
            }
            // An empty window is not a failure; it just adds nothing.
            if (r.GetRecordCount() == 0)
                continue;
            for (r.MoveFirst(); !r.IsEOF(); r.MoveNext()) {
                if (!r.GetGeometry(geometry)) {
                    sums.failed = true;
                    break;
                }
                sums.ids += r.GetID();
                ++sums.records;
            }
        }
    delete geometry;
    return sums;
}

// Serves both as a timed side and, in OrcWindowQuery, as the reference that each side is checked
// against.
OrcWindowSums OrcWindowLibpq(PGconn* pg, bool points, double size)
{
    OrcWindowSums sums;
    const std::string sql = points ? "select id, x, y from orcbench.pg_winpoints where b && $1::box"
                                   : "select id, g from orcbench.pg_winregions where b && $1::box";
    for (int i = 0; i < 10 && !sums.failed; ++i)
        for (int j = 0; j < 10 && !sums.failed; ++j) {
            const Qel::QlRect2D w = OrcWindowAt(i, j, size);
            char text[160];
            // 17 significant digits carry a double through text unchanged. Window (0, 0) of size
            // 30 becomes "(65,65),(35,35)". A number takes at most 24 characters, so four of them
            // with the punctuation fit in 160.
            std::snprintf(text, sizeof text, "(%.17g,%.17g),(%.17g,%.17g)", w.right, w.top, w.left, w.bottom);
            const char* params[1] = {text};
            // The parameter goes as text, its type given by the cast in the statement. The last
            // argument asks for binary results, so IDs and doubles arrive in network byte order
            // and are read through the helpers.
            PGresult* r = PQexecParams(pg, sql.c_str(), 1, nullptr, params, nullptr, nullptr, 1);
            if (PQresultStatus(r) != PGRES_TUPLES_OK) {
                sums.failed = true;
                PQclear(r);
                break;
            }
            const int n = PQntuples(r);
            for (int k = 0; k < n; ++k) {
                sums.ids += static_cast<int32_t>(OrcBenchRead32(PQgetvalue(r, k, 0)));
                if (points) {
                    benchmark::DoNotOptimize(OrcBenchReadDouble(PQgetvalue(r, k, 1)) +
                                             OrcBenchReadDouble(PQgetvalue(r, k, 2)));
                } else {
                    // The geometry bytes are copied out of the result but not decoded.
                    std::vector<unsigned char> bytes(PQgetvalue(r, k, 1),
                                                     PQgetvalue(r, k, 1) + PQgetlength(r, k, 1));
                    benchmark::DoNotOptimize(bytes.data());
                }
                ++sums.records;
            }
            PQclear(r);
        }
    return sums;
}

OrcWindowSums OrcWindowOgr(OrcWindowStore& store, bool points, double size)
{
    OrcWindowSums sums;
    const std::string table = std::string("pgis_win") + (points ? "points" : "regions");
    // A reference into the map, so the handle opened below stays for later calls. A failed open
    // leaves it null and is tried again next time.
    GDALDatasetH& ds = store.ogr[table];
    if (!ds) {
        GDALAllRegister();
        const std::string open = "PG:host=" + PgTestServer::Folder() + " dbname=" + kOrcBenchDb +
                                 " user=postgres tables=orcbench." + table;
        ds = GDALOpenEx(open.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    }
    // The layer may be listed with or without its schema, so both names are tried.
    OGRLayerH layer = ds ? GDALDatasetGetLayerByName(ds, ("orcbench." + table).c_str()) : nullptr;
    if (!layer && ds)
        layer = GDALDatasetGetLayerByName(ds, table.c_str());
    if (!layer) {
        sums.failed = true;
        return sums;
    }
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            const Qel::QlRect2D w = OrcWindowAt(i, j, size);
            // OGR takes the minimum corner first, then the maximum, unlike QlRect2D's left, top,
            // right, bottom. The regions are upright rectangles, so an exact test and a bounding
            // box test pick the same ones.
            OGR_L_SetSpatialFilterRect(layer, w.left, w.bottom, w.right, w.top);
            OGR_L_ResetReading(layer);
            while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                // The geometry still belongs to the feature and goes with it in OGR_F_Destroy; the
                // feature itself is the caller's to destroy.
                benchmark::DoNotOptimize(OGR_F_GetGeometryRef(f));
                // The ID is the only column beside the geometry, hence field 0.
                sums.ids += OGR_F_GetFieldAsInteger(f, 0);
                ++sums.records;
                OGR_F_Destroy(f);
            }
        }
    return sums;
}

enum class OrcWindowSide { Ours, Libpq, Ogr };

template <OrcWindowSide Side>
void OrcWindowQuery(benchmark::State& state, const char* dataset)
{
    OrcWindowStore& store = OrcWindow();
    if (!store.ok) {
        state.SkipWithError(store.reason.c_str());
        return;
    }
    if (Side == OrcWindowSide::Ogr && !store.postgis) {
        state.SkipWithError("no PostGIS: the OGR rows are skipped");
        return;
    }
    // Only the start of the name counts here; the digit after it matters to our side alone, which
    // looks up its dataset by the full name.
    const bool points = std::string(dataset).rfind("Points", 0) == 0;
    const double size = static_cast<double>(state.range(0));
    OrcBenchServer& s = OrcServer();
    // The reference pass runs before the loop and so is not timed.
    const OrcWindowSums expected = OrcWindowLibpq(s.pg, points, size);
    OrcWindowSums got;
    for (auto _ : state) {
        if (Side == OrcWindowSide::Ours)
            got = OrcWindowOurs(store.datasets[dataset], size);
        else if (Side == OrcWindowSide::Libpq)
            got = OrcWindowLibpq(s.pg, points, size);
        else
            got = OrcWindowOgr(store, points, size);
    }
    // Each iteration overwrites the sums, so the check sees those of the last one.
    if (got.failed || expected.failed || got.records != expected.records || got.ids != expected.ids) {
        state.SkipWithError(("the records differ: " + std::to_string(got.records) + " against " +
                             std::to_string(expected.records))
                                .c_str());
        return;
    }
    // Records of one pass over all the windows, not multiplied by the iterations.
    state.counters["records"] = static_cast<double>(got.records);
}

// One plain function per side for BENCHMARK_CAPTURE, which passes the dataset's name after the
// state.
void OrcWindowOursRow(benchmark::State& state, const char* dataset)
{
    OrcWindowQuery<OrcWindowSide::Ours>(state, dataset);
}
void OrcWindowLibpqRow(benchmark::State& state, const char* dataset)
{
    OrcWindowQuery<OrcWindowSide::Libpq>(state, dataset);
}
void OrcWindowOgrRow(benchmark::State& state, const char* dataset)
{
    OrcWindowQuery<OrcWindowSide::Ogr>(state, dataset);
}

}  // namespace

// Registers the three sides of one dataset. The arguments are window sides: 10, 30 and 100 make
// the 100 windows cover 1, 9 and 100 percent of the extent, about 2000, 18000 and 200000 of the
// points. The last statement has no semicolon; the use supplies it.
#define QL_ORC_WINDOW_ROWS(work, dataset)                                                                          \
    BENCHMARK_CAPTURE(OrcWindowOursRow, work, dataset)                                          \
        ->Name(#work "/Ours")->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);           \
    BENCHMARK_CAPTURE(OrcWindowLibpqRow, work, dataset)                                         \
        ->Name(#work "/LibpqGist")->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);      \
    BENCHMARK_CAPTURE(OrcWindowOgrRow, work, dataset)                                           \
        ->Name(#work "/OgrPostGis")->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3)

QL_ORC_WINDOW_ROWS(WindowPoints5, "Points5");
// The LibpqGist and OgrPostGis rows of the three region sets query the same two tables; only the
// Ours rows change with the index.
QL_ORC_WINDOW_ROWS(WindowRegions2, "Regions2");
QL_ORC_WINDOW_ROWS(WindowRegions3, "Regions3");
QL_ORC_WINDOW_ROWS(WindowRegions5, "Regions5");

// Point features with two attribute fields added through the file
// database's recordset (AddNew, SetFieldValue, Update, then SaveInfo) beside
// the same features written into a GeoPackage layer by OGR in one
// transaction with its spatial index; then window queries of three sizes
// (before and after the R-tree is built) and a full scan of geometry and
// both fields, each beside OGR's spatial filter and feature walk. Then the
// features appended into a new dataset of a new file database beside
// GDALVectorTranslate into a new GeoPackage, a spatial query over the whole
// extent and over a region with a hole, and Compact of the database beside
// SQLite's VACUUM INTO of the GeoPackage. 10^4, 10^5 and 10^6 features, each
// size in stores of its own. Last, 100 and 1000 fields created one by one
// beside SQLite's ALTER TABLE ADD COLUMN. Result counts are compared: a difference stops
// the run (files under /dev/shm). The window rows also count the R-tree's candidates per feature
// found ("candidates").
#include "BenchRatio.h"

#include "Dao/QlDaoDatabase.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

const double kExtent = 1000.0;
const int kSizes[] = {10000, 100000, 1000000};

// A repeatable scatter over the extent.
void Site(int i, double& x, double& y)
{
    unsigned h = unsigned(i) * 2654435761u;
    x = (h % 100000u) * (kExtent / 100000.0);
    h = h * 2246822519u + 3266489917u;
    y = (h % 100000u) * (kExtent / 100000.0);
}

// The stores of one size.
struct Stores {
    QlKdbPlusDataSource source;
    QlKdbPlusDatasetVector* dataset = nullptr;
    bool indexed = false;
    GDALDataset* gpkg = nullptr;
    GDALDatasetH gpkgNoIndex = nullptr;  // the same layer without its R*Tree
    bool gpkgClosed = false;             // closed for VACUUM INTO
    long long kdbCount[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
};

// A folder of the run's own, removed with everything in it when the
// program ends.
struct Folder {
    char path[40] = "/dev/shm/kdbeditbenchXXXXXX";
    bool made = false;
    std::map<int, std::unique_ptr<Stores>> stores;

    Folder() { made = ::mkdtemp(path) != nullptr; }
    // The stores are left to the end of the process: the libraries' own
    // objects they close through may be gone by now. Their files go.
    ~Folder()
    {
        for (auto& entry : stores)
            entry.second.release();
        if (made) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string File(const char* stem, int n, const char* ext) const
    {
        return std::string(made ? path : "/dev/shm") + "/" + stem + std::to_string(n) + ext;
    }
    Stores& Of(int n)
    {
        std::unique_ptr<Stores>& s = stores[n];
        if (!s)
            s.reset(new Stores);
        return *s;
    }
};

Folder g_folder;

void RemoveKdb(const std::string& stem)
{
    std::remove((stem + ".kdb").c_str());
    std::remove((stem + ".kdd").c_str());
}

void KdbInsert(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    for (auto _ : state) {
        state.PauseTiming();
        s.source.Close();
        s.dataset = nullptr;
        s.indexed = false;
        const std::string stem = g_folder.File("b", n, "");
        RemoveKdb(stem);
        state.ResumeTiming();
        s.source.GetConnectionInfo().m_strServer = (stem + ".kdb").c_str();
        if (!s.source.Create()) {
            state.SkipWithError("no data source");
            return;
        }
        QlDatasetVectorInfo info;
        info.m_strName = "Sites";
        info.m_nType = QlDataset::Point;
        info.m_bounds = info.m_indexBounds = QlRect2D(0, kExtent, kExtent, 0);
        s.dataset = static_cast<QlKdbPlusDatasetVector*>(s.source.CreateDatasetVector(info));
        if (!s.dataset || !s.dataset->Open() || !s.dataset->CreateField("Num", QlFieldInfo::Int32, 4, 0) ||
            !s.dataset->CreateField("Name", QlFieldInfo::Text, 16, 0)) {
            state.SkipWithError("no dataset");
            return;
        }
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = s.dataset->Query(def);
        if (!rs) {
            state.SkipWithError("no recordset");
            return;
        }
        char name[16];
        QlGeoPoint point;
        for (int i = 0; i < n; ++i) {
            double x, y;
            Site(i, x, y);
            point.Make(x, y);
            std::snprintf(name, sizeof name, "s%d", i);
            if (rs->AddNew(&point, 0) != 1 || !rs->SetFieldValue("Num", QlVariant(i)) ||
                !rs->SetFieldValue("Name", QlString(name)) || rs->Update() < 0) {
                state.SkipWithError("add refused");
                return;
            }
        }
        s.dataset->ReleaseRecordset(rs);
        if (!s.source.SaveInfo()) {
            state.SkipWithError("save refused");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void OgrInsert(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    for (auto _ : state) {
        state.PauseTiming();
        if (s.gpkg)
            GDALClose(s.gpkg);
        if (s.gpkgNoIndex)
            GDALClose(s.gpkgNoIndex);
        s.gpkg = nullptr;
        s.gpkgNoIndex = nullptr;
        s.gpkgClosed = false;
        const std::string path = g_folder.File("b", n, ".gpkg");
        std::remove(path.c_str());
        state.ResumeTiming();
        GDALDataset* gpkg = driver ? driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
        if (!gpkg) {
            state.SkipWithError("no GeoPackage");
            return;
        }
        OGRLayerH layer = GDALDatasetCreateLayer(gpkg, "Sites", nullptr, wkbPoint, nullptr);  // spatial index on
        OGRFieldDefnH num = OGR_Fld_Create("Num", OFTInteger), text = OGR_Fld_Create("Name", OFTString);
        OGR_L_CreateField(layer, num, 1);
        OGR_L_CreateField(layer, text, 1);
        OGR_Fld_Destroy(num);
        OGR_Fld_Destroy(text);
        GDALDatasetStartTransaction(gpkg, 0);
        char name[16];
        for (int i = 0; i < n; ++i) {
            OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
            double x, y;
            Site(i, x, y);
            OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(point, 0, x, y);
            OGR_F_SetGeometryDirectly(feature, point);
            OGR_F_SetFieldInteger(feature, 0, i);
            std::snprintf(name, sizeof name, "s%d", i);
            OGR_F_SetFieldString(feature, 1, name);
            const OGRErr written = OGR_L_CreateFeature(layer, feature);
            OGR_F_Destroy(feature);
            if (written != OGRERR_NONE) {
                state.SkipWithError("OGR refused a feature");
                return;
            }
        }
        GDALDatasetCommitTransaction(gpkg);
        gpkg->FlushCache();
        s.gpkg = gpkg;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

QlRect2D Window(int size)
{
    // 1, 5 and 20 per cent of the extent's side, centred.
    const double side = kExtent * (size == 0 ? 0.01 : size == 1 ? 0.05 : 0.2);
    const double c = kExtent / 2;
    return QlRect2D(c - side / 2, c + side / 2, c + side / 2, c - side / 2);
}

void KdbWindow(benchmark::State& state, int built)
{
    const int n = int(state.range(0));
    const int size = int(state.range(1));
    Stores& s = g_folder.Of(n);
    if (!s.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    if (built && !s.indexed) {
        QlSpatialIndexInfo rtree(IndexRTree);
        s.indexed = s.dataset->BuildSpatialIndex(rtree) != 0;
        if (!s.indexed) {
            state.SkipWithError("no R-tree");
            return;
        }
    }
    long long count = 0;
    for (auto _ : state) {
        count = 0;
        QlRecordset* rs = s.dataset->QueryWithBounds(Window(size), QlQueryDef::Geometry, 0);
        QlGeometry* geometry = nullptr;
        for (bool more = rs && rs->MoveFirst(); more && !rs->IsEOF(); more = rs->MoveNext())
            count += rs->GetGeometry(geometry) ? 1 : 0;
        delete geometry;
        s.dataset->ReleaseRecordset(rs);
    }
    s.kdbCount[built][size] = count;
    state.counters["features"] = double(count);
    if (built) {
        QlArray<int> inside, partial;
        const int candidates = s.dataset->QueryRTreeKeys(Window(size), inside, partial);
        state.counters["candidates"] = count ? double(candidates) / double(count) : double(candidates);
    }
}

void KdbWindowBeforeIndex(benchmark::State& state)
{
    KdbWindow(state, 0);
}

void KdbWindowAfterIndex(benchmark::State& state)
{
    KdbWindow(state, 1);
}

void OgrWindow(benchmark::State& state, int built)
{
    const int n = int(state.range(0));
    const int size = int(state.range(1));
    Stores& s = g_folder.Of(n);
    if (!s.gpkg) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    // Before our R-tree is built the anchor scans too: a copy of the layer
    // made without its spatial index.
    if (!built && !s.gpkgNoIndex) {
        const std::string path = g_folder.File("w", n, ".gpkg");
        std::remove(path.c_str());
        char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("GPKG"), const_cast<char*>("-lco"),
                        const_cast<char*>("SPATIAL_INDEX=NO"), nullptr};
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
        GDALDatasetH from = GDALDataset::ToHandle(s.gpkg);
        int failed = 0;
        s.gpkgNoIndex = GDALVectorTranslate(path.c_str(), nullptr, 1, &from, options, &failed);
        GDALVectorTranslateOptionsFree(options);
        if (!s.gpkgNoIndex) {
            state.SkipWithError("no GeoPackage without an index");
            return;
        }
    }
    const QlRect2D w = Window(size);
    OGRLayerH layer = built ? GDALDatasetGetLayerByName(s.gpkg, "Sites")
                            : GDALDatasetGetLayerByName(s.gpkgNoIndex, "Sites");
    long long count = 0;
    for (auto _ : state) {
        count = 0;
        OGR_L_SetSpatialFilterRect(layer, w.left, w.bottom, w.right, w.top);
        OGR_L_ResetReading(layer);
        while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
            count += OGR_F_GetGeometryRef(feature) ? 1 : 0;
            OGR_F_Destroy(feature);
        }
        OGR_L_SetSpatialFilter(layer, nullptr);
    }
    state.counters["features"] = double(count);
    if (count != s.kdbCount[built][size])
        state.SkipWithError("the result counts differ");
}

void OgrWindowBeforeIndex(benchmark::State& state)
{
    OgrWindow(state, 0);
}

void OgrWindowAfterIndex(benchmark::State& state)
{
    OgrWindow(state, 1);
}

void KdbScan(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    if (!s.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    long long count = 0;
    for (auto _ : state) {
        count = 0;
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = s.dataset->Query(def);
        QlGeometry* geometry = nullptr;
        QlVariant num, name;
        for (bool more = rs && rs->MoveFirst(); more && !rs->IsEOF(); more = rs->MoveNext())
            count += rs->GetGeometry(geometry) && rs->GetFieldValue("Num", num) && rs->GetFieldValue("Name", name);
        delete geometry;
        s.dataset->ReleaseRecordset(rs);
    }
    state.counters["features"] = double(count);
    if (count != n)
        state.SkipWithError("not every feature was read");
}

void OgrScan(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    if (!s.gpkg) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    OGRLayerH layer = GDALDatasetGetLayerByName(s.gpkg, "Sites");
    long long count = 0;
    for (auto _ : state) {
        count = 0;
        OGR_L_ResetReading(layer);
        while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
            count += OGR_F_GetGeometryRef(feature) && OGR_F_GetFieldAsInteger(feature, 0) >= 0 &&
                     OGR_F_GetFieldAsString(feature, 1);
            OGR_F_Destroy(feature);
        }
    }
    state.counters["features"] = double(count);
    if (count != n)
        state.SkipWithError("not every feature was read");
}

// Into a new dataset of a new file database, as the translation below
// writes a new GeoPackage.
void KdbAppend(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    if (!s.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    int count = 0;
    for (auto _ : state) {
        const std::string stem = g_folder.File("a", n, "");
        RemoveKdb(stem);
        QlKdbPlusDataSource into;
        into.GetConnectionInfo().m_strServer = (stem + ".kdb").c_str();
        QlDatasetVectorInfo info;
        info.m_strName = "Appended";
        info.m_nType = QlDataset::Point;
        info.m_bounds = info.m_indexBounds = QlRect2D(0, kExtent, kExtent, 0);
        auto* target =
            into.Create() ? static_cast<QlKdbPlusDatasetVector*>(into.CreateDatasetVector(info)) : nullptr;
        if (!target || !target->Open() || !target->CreateField("Num", QlFieldInfo::Int32, 4, 0) ||
            !target->CreateField("Name", QlFieldInfo::Text, 16, 0)) {
            state.SkipWithError("no dataset");
            return;
        }
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = s.dataset->Query(def);
        const bool ok = rs && target->Append(rs, 0, QlString());
        s.dataset->ReleaseRecordset(rs);
        count = target->GetObjectCount();
        into.Close();
        RemoveKdb(stem);
        if (!ok) {
            state.SkipWithError("append refused");
            return;
        }
    }
    state.counters["features"] = double(count);
    if (count != n)
        state.SkipWithError("not every feature was appended");
}

void OgrTranslate(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    if (!s.gpkg) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    long long count = 0;
    for (auto _ : state) {
        const std::string path = g_folder.File("t", n, ".gpkg");
        std::remove(path.c_str());
        char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("GPKG"), nullptr};
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
        GDALDatasetH from = GDALDataset::ToHandle(s.gpkg);
        int failed = 0;
        GDALDatasetH made = GDALVectorTranslate(path.c_str(), nullptr, 1, &from, options, &failed);
        GDALVectorTranslateOptionsFree(options);
        OGRLayerH layer = made ? GDALDatasetGetLayerByName(made, "Sites") : nullptr;
        count = layer ? OGR_L_GetFeatureCount(layer, 1) : -1;
        if (made)
            GDALClose(made);
        std::remove(path.c_str());
    }
    state.counters["features"] = double(count);
    if (count != n)
        state.SkipWithError("not every feature was translated");
}

// Every feature inside (every identifier known, so the others go through
// the temporary table), or a ring with a hole. No anchor.
void KdbSpatialQuery(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    if (!s.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    QlGeoRegion region;
    if (state.range(1) == 0) {
        region.Make(QlRect2D(-1, kExtent + 1, kExtent + 1, -1), 0);
    } else {
        const QlPoint2D points[] = {QlPoint2D(100, 100), QlPoint2D(900, 100), QlPoint2D(900, 900),
                                    QlPoint2D(100, 900), QlPoint2D(300, 300), QlPoint2D(700, 300),
                                    QlPoint2D(700, 700), QlPoint2D(300, 700)};
        const int counts[] = {4, 4};
        region.Make(points, counts, 2);
    }
    long long inside = 0, others = 0;
    for (auto _ : state) {
        QlArray<int> in, out;
        QlMaybeItems maybe;
        if (!s.dataset->SpatialQuery(&region, in, maybe, out, SpatialOutside)) {
            state.SkipWithError("query refused");
            return;
        }
        inside = in.GetSize() + (maybe.GetSize() ? maybe[0].m_ids.GetSize() : 0);
        others = out.GetSize();
        maybe.ReleaseAll();
    }
    state.counters["inside"] = double(inside);
    state.counters["others"] = double(others);
    if (inside + others != n)
        state.SkipWithError("not every feature was listed");
}

void KdbCompact(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    if (!s.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    bool ok = false;
    for (auto _ : state)
        ok = s.source.Compact(0);
    s.dataset = static_cast<QlKdbPlusDatasetVector*>(s.source.GetDataset(QlString("Sites")));
    const int count = s.dataset && s.dataset->Open() ? s.dataset->GetObjectCount() : -1;
    state.counters["features"] = double(count);
    if (!ok || count != n)
        state.SkipWithError("the compacted database lost features");
}

void SqliteVacuumInto(benchmark::State& state)
{
    const int n = int(state.range(0));
    Stores& s = g_folder.Of(n);
    // Closed by the first run, so that the file is whole on disk; repeated
    // runs vacuum the same file.
    if (s.gpkg) {
        GDALClose(s.gpkg);
        s.gpkg = nullptr;
        s.gpkgClosed = true;
    } else if (!s.gpkgClosed) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    int rc = SQLITE_ERROR;
    for (auto _ : state) {
        const std::string into = g_folder.File("v", n, ".gpkg");
        std::remove(into.c_str());
        sqlite3* db = nullptr;
        rc = sqlite3_open_v2(g_folder.File("b", n, ".gpkg").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("VACUUM INTO '" + into + "'").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::remove(g_folder.File("v", n, ".gpkg").c_str());
    if (rc != SQLITE_OK)
        state.SkipWithError("VACUUM INTO failed");
}

// Fields created one by one on a table of kWideRows rows, text and integer
// in turn, beside SQLite's ALTER TABLE ADD COLUMN in a loop on a table of
// the same rows, with plain columns and with columns checked as ours are;
// each call commits on its own on every side. The column counts are
// compared.
const int kWideRows = 1000;

void WideFieldName(int i, char (&name)[16])
{
    std::snprintf(name, sizeof name, i % 2 ? "I%d" : "T%d", i);
}

void KdbCreateFields(benchmark::State& state)
{
    const int fields = int(state.range(0));
    int made = -1, before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string stem = g_folder.File("f", fields, "");
        RemoveKdb(stem);
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = (stem + ".kdb").c_str();
        QlDatasetVectorInfo info;
        info.m_strName = "Wide";
        info.m_nType = QlDataset::Point;
        info.m_bounds = info.m_indexBounds = QlRect2D(0, kExtent, kExtent, 0);
        auto* dataset = source.Create() ? static_cast<QlKdbPlusDatasetVector*>(source.CreateDatasetVector(info))
                                        : nullptr;
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = dataset && dataset->Open() ? dataset->Query(def) : nullptr;
        if (!rs) {
            state.SkipWithError("no dataset");
            return;
        }
        QlGeoPoint point;
        for (int i = 0; i < kWideRows; ++i) {
            double x, y;
            Site(i, x, y);
            point.Make(x, y);
            if (rs->AddNew(&point, 0) != 1 || rs->Update() < 0) {
                state.SkipWithError("add refused");
                return;
            }
        }
        dataset->ReleaseRecordset(rs);
        before = dataset->GetFieldCount();
        state.ResumeTiming();
        char name[16];
        for (int i = 0; i < fields; ++i) {
            WideFieldName(i, name);
            if (!dataset->CreateField(name, i % 2 ? QlFieldInfo::Int32 : QlFieldInfo::Text, i % 2 ? 4 : 20, 0)) {
                state.SkipWithError("field refused");
                return;
            }
        }
        state.PauseTiming();
        made = dataset->GetFieldCount() - before;
        source.Close();
        RemoveKdb(stem);
        state.ResumeTiming();
    }
    state.counters["fields"] = double(made);
    if (made != fields)
        state.SkipWithError("not every field was made");
}

// checked: the columns carry CHECK constraints as the file database's
// tables do, so that SQLite checks the table's rows at every added column.
void SqliteAddColumns(benchmark::State& state, bool checked)
{
    const int fields = int(state.range(0));
    int made = -1;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = g_folder.File("f", fields, ".sqlite");
        std::remove(path.c_str());
        sqlite3* db = nullptr;
        int rc = sqlite3_open(path.c_str(), &db);
        std::string rows = std::string("BEGIN; CREATE TABLE Wide (VnID INTEGER PRIMARY KEY") +
                           (checked ? " CHECK (VnID BETWEEN -2147483648 AND 2147483647)" : "") + ", X REAL, Y REAL);";
        for (int i = 0; i < kWideRows; ++i) {
            double x, y;
            Site(i, x, y);
            rows += "INSERT INTO Wide VALUES (" + std::to_string(i + 1) + ", " + std::to_string(x) + ", " +
                    std::to_string(y) + ");";
        }
        rows += "COMMIT;";
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
        char name[16];
        for (int i = 0; i < fields && rc == SQLITE_OK; ++i) {
            WideFieldName(i, name);
            const std::string column = name;
            std::string sql = "ALTER TABLE Wide ADD COLUMN " + column + (i % 2 ? " INTEGER" : " TEXT(20)");
            if (checked)
                sql += i % 2 ? " CHECK (" + column + " BETWEEN -2147483648 AND 2147483647)"
                             : " COLLATE NOCASE CHECK (length(" + column + ") <= 20)";
            rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        }
        state.PauseTiming();
        sqlite3_stmt* count = nullptr;
        made = -1;
        if (rc == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) - 3 FROM pragma_table_info('Wide')", -1, &count, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            made = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    state.counters["fields"] = double(made);
    if (made != fields)
        state.SkipWithError("not every column was added");
}

void SqliteAddPlainColumns(benchmark::State& state)
{
    SqliteAddColumns(state, false);
}

void SqliteAddCheckedColumns(benchmark::State& state)
{
    SqliteAddColumns(state, true);
}

// Fewer repetitions for the larger sizes: each row stays within seconds.
int Repeats(int n, int small)
{
    return n <= 10000 ? small * 10 : n <= 100000 ? small * 2 : small;
}

void Add(const char* name, void (*fn)(benchmark::State&), int n, int repeats, int extra = -1)
{
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, fn);
    if (extra < 0)
        b->Arg(n);
    else
        b->Args({n, extra});
    b->Iterations(repeats)->Unit(benchmark::kMillisecond);
}

// Each work's sides run one after the other at each size.
bool Register()
{
    for (int n : kSizes) {
        Add("Insert/Ours", KdbInsert, n, Repeats(n, 1));
        Add("Insert/Ogr", OgrInsert, n, Repeats(n, 1));
        for (int w = 0; w < 3; ++w) {
            Add("WindowNoIndex/Ours", KdbWindowBeforeIndex, n, Repeats(n, 5), w);
            Add("WindowNoIndex/Ogr", OgrWindowBeforeIndex, n, Repeats(n, 5), w);
        }
        for (int w = 0; w < 3; ++w) {
            Add("Window/Ours", KdbWindowAfterIndex, n, Repeats(n, 5), w);
            Add("Window/Ogr", OgrWindowAfterIndex, n, Repeats(n, 5), w);
        }
        Add("Scan/Ours", KdbScan, n, Repeats(n, 2));
        Add("Scan/Ogr", OgrScan, n, Repeats(n, 2));
        Add("Append/Ours", KdbAppend, n, Repeats(n, 1));
        Add("Append/Ogr", OgrTranslate, n, Repeats(n, 1));
        Add("SpatialQuery/Ours", KdbSpatialQuery, n, Repeats(n, 1), 0);
        Add("SpatialQuery/Ours", KdbSpatialQuery, n, Repeats(n, 1), 1);
        Add("Compact/Ours", KdbCompact, n, 1);
        Add("Compact/Sqlite", SqliteVacuumInto, n, 1);
    }
    for (int fields : {100, 1000}) {
        Add("CreateFields/Ours", KdbCreateFields, fields, fields <= 100 ? 5 : 1);
        Add("CreateFields/Sqlite", SqliteAddPlainColumns, fields, fields <= 100 ? 5 : 1);
        Add("CreateFields/SqliteChecked", SqliteAddCheckedColumns, fields, fields <= 100 ? 5 : 1);
    }
    return true;
}

const bool g_registered = Register();

}  // namespace

QL_BENCH_RATIO_MAIN()

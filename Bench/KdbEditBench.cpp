// 10^6 point features with two attribute fields added through the file
// database's recordset (AddNew, SetFieldValue, Update, then SaveInfo) beside
// the same features written into a GeoPackage layer by OGR in one
// transaction with its spatial index; then window queries of three sizes
// (before and after the R-tree is built) and a full scan of geometry and
// both fields, each beside OGR's spatial filter and feature walk. Then the
// features appended into a new dataset of a new file database beside
// GDALVectorTranslate into a new GeoPackage, a spatial query over the
// whole extent and over a region with a hole (every feature known, the
// others listed through the temporary table), and Compact of the database beside SQLite's VACUUM INTO of the
// GeoPackage. Result counts are compared: a difference stops the run.
#include "Base/QlFile.h"
#include "Dao/QlDaoDatabase.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <benchmark/benchmark.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

const int kFeatures = 1000000;
const double kExtent = 1000.0;

// A repeatable scatter over the extent.
void Site(int i, double& x, double& y)
{
    unsigned h = unsigned(i) * 2654435761u;
    x = (h % 100000u) * (kExtent / 100000.0);
    h = h * 2246822519u + 3266489917u;
    y = (h % 100000u) * (kExtent / 100000.0);
}

struct Kdb {
    QlKdbPlusDataSource source;
    QlKdbPlusDatasetVector* dataset = nullptr;
};

Kdb& KdbStore()
{
    static Kdb kdb;
    return kdb;
}

GDALDataset*& Gpkg()
{
    static GDALDataset* gpkg = nullptr;
    return gpkg;
}

// A folder of the run's own, removed with everything in it at the end
// (see main).
char g_folder[] = "/tmp/kdbeditbenchXXXXXX";
bool g_folderMade = false;

std::string Folder()
{
    static const bool made = g_folderMade = ::mkdtemp(g_folder) != nullptr;
    return made ? std::string(g_folder) : std::string("/tmp");
}

void BM_KdbInsert(benchmark::State& state)
{
    for (auto _ : state) {
        Kdb& kdb = KdbStore();
        kdb.source.GetConnectionInfo().m_strServer = (Folder() + "/b.kdb").c_str();
        if (!kdb.source.Create()) {
            state.SkipWithError("no data source");
            return;
        }
        QlDatasetVectorInfo info;
        info.m_strName = "Sites";
        info.m_nType = QlDataset::Point;
        info.m_bounds = info.m_indexBounds = QlRect2D(0, kExtent, kExtent, 0);
        kdb.dataset = static_cast<QlKdbPlusDatasetVector*>(kdb.source.CreateDatasetVector(info));
        if (!kdb.dataset || !kdb.dataset->Open() || !kdb.dataset->CreateField("Num", QlFieldInfo::Int32, 4, 0) ||
            !kdb.dataset->CreateField("Name", QlFieldInfo::Text, 16, 0)) {
            state.SkipWithError("no dataset");
            return;
        }
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = kdb.dataset->Query(def);
        if (!rs) {
            state.SkipWithError("no recordset");
            return;
        }
        QlDaoDatabase& jet = kdb.source.GetDatabase();
        jet.BeginTrans();
        char name[16];
        for (int i = 0; i < kFeatures; ++i) {
            QlGeoPoint point;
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
        jet.CommitTrans();
        kdb.dataset->ReleaseRecordset(rs);
        kdb.dataset->SaveInfo();
    }
    state.SetItemsProcessed(kFeatures);
}

void BM_OgrInsert(benchmark::State& state)
{
    for (auto _ : state) {
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        const std::string path = Folder() + "/b.gpkg";
        std::remove(path.c_str());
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
        for (int i = 0; i < kFeatures; ++i) {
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
        Gpkg() = gpkg;
    }
    state.SetItemsProcessed(kFeatures);
}

QlRect2D Window(int size)
{
    // 1, 5 and 20 per cent of the extent's side, centred.
    const double side = kExtent * (size == 0 ? 0.01 : size == 1 ? 0.05 : 0.2);
    const double c = kExtent / 2;
    return QlRect2D(c - side / 2, c + side / 2, c + side / 2, c - side / 2);
}

long long g_kdbCount[2][3], g_ogrCount[3];

void KdbWindow(benchmark::State& state, int built)
{
    Kdb& kdb = KdbStore();
    if (!kdb.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    if (built) {
        QlSpatialIndexInfo rtree(IndexRTree);
        static bool done = kdb.dataset->BuildSpatialIndex(rtree);
        (void)done;
    }
    const int size = int(state.range(0));
    long long count = 0;
    for (auto _ : state) {
        count = 0;
        QlRecordset* rs = kdb.dataset->QueryWithBounds(Window(size), QlQueryDef::Geometry, 0);
        QlGeometry* geometry = nullptr;
        for (bool more = rs && rs->MoveFirst(); more && !rs->IsEOF(); more = rs->MoveNext())
            count += rs->GetGeometry(geometry) ? 1 : 0;
        delete geometry;
        kdb.dataset->ReleaseRecordset(rs);
    }
    g_kdbCount[built][size] = count;
    state.counters["features"] = double(count);
}

void BM_KdbWindowBeforeIndex(benchmark::State& state)
{
    KdbWindow(state, 0);
}

void BM_KdbWindowAfterIndex(benchmark::State& state)
{
    KdbWindow(state, 1);
}

void BM_OgrWindow(benchmark::State& state)
{
    if (!Gpkg()) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    const int size = int(state.range(0));
    const QlRect2D w = Window(size);
    OGRLayerH layer = GDALDatasetGetLayerByName(Gpkg(), "Sites");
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
    g_ogrCount[size] = count;
    state.counters["features"] = double(count);
    if (count != g_kdbCount[0][size] || count != g_kdbCount[1][size])
        state.SkipWithError("the result counts differ");
}

void BM_KdbScan(benchmark::State& state)
{
    Kdb& kdb = KdbStore();
    if (!kdb.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    long long count = 0;
    for (auto _ : state) {
        count = 0;
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
        QlRecordset* rs = kdb.dataset->Query(def);
        QlGeometry* geometry = nullptr;
        QlVariant num, name;
        for (bool more = rs && rs->MoveFirst(); more && !rs->IsEOF(); more = rs->MoveNext())
            count += rs->GetGeometry(geometry) && rs->GetFieldValue("Num", num) && rs->GetFieldValue("Name", name);
        delete geometry;
        kdb.dataset->ReleaseRecordset(rs);
    }
    state.counters["features"] = double(count);
    if (count != kFeatures)
        state.SkipWithError("not every feature was read");
}

void BM_OgrScan(benchmark::State& state)
{
    if (!Gpkg()) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    OGRLayerH layer = GDALDatasetGetLayerByName(Gpkg(), "Sites");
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
    if (count != kFeatures)
        state.SkipWithError("not every feature was read");
}

// Into a new dataset of a new file database, as the translation below
// writes a new GeoPackage.
void BM_KdbAppend(benchmark::State& state)
{
    Kdb& kdb = KdbStore();
    if (!kdb.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    int count = 0;
    for (auto _ : state) {
        const std::string stem = Folder() + "/a";
        std::remove((stem + ".kdb").c_str());
        std::remove((stem + ".kdd").c_str());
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
        QlRecordset* rs = kdb.dataset->Query(def);
        QlDaoDatabase& jet = into.GetDatabase();
        jet.BeginTrans();
        const bool ok = rs && target->Append(rs, 0, QlString());
        jet.CommitTrans();
        kdb.dataset->ReleaseRecordset(rs);
        count = target->GetObjectCount();
        into.Close();
        if (!ok)
            state.SkipWithError("append refused");
    }
    state.counters["features"] = double(count);
    if (count != kFeatures)
        state.SkipWithError("not every feature was appended");
}

void BM_OgrTranslate(benchmark::State& state)
{
    if (!Gpkg()) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    long long count = 0;
    for (auto _ : state) {
        const std::string path = Folder() + "/t.gpkg";
        std::remove(path.c_str());
        char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("GPKG"), nullptr};
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
        GDALDatasetH from = GDALDataset::ToHandle(Gpkg());
        int failed = 0;
        GDALDatasetH made = GDALVectorTranslate(path.c_str(), nullptr, 1, &from, options, &failed);
        GDALVectorTranslateOptionsFree(options);
        OGRLayerH layer = made ? GDALDatasetGetLayerByName(made, "Sites") : nullptr;
        count = layer ? OGR_L_GetFeatureCount(layer, 1) : -1;
        if (made)
            GDALClose(made);
    }
    state.counters["features"] = double(count);
    if (count != kFeatures)
        state.SkipWithError("not every feature was translated");
}

// Every feature inside (10^6 known identifiers, so the others go through
// the temporary table), or a ring with a hole.
void BM_KdbSpatialQuery(benchmark::State& state)
{
    Kdb& kdb = KdbStore();
    if (!kdb.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    QlGeoRegion region;
    if (state.range(0) == 0) {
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
        if (!kdb.dataset->SpatialQuery(&region, in, maybe, out, SpatialOutside)) {
            state.SkipWithError("query refused");
            return;
        }
        inside = in.GetSize() + (maybe.GetSize() ? maybe[0].m_ids.GetSize() : 0);
        others = out.GetSize();
        maybe.ReleaseAll();
    }
    state.counters["inside"] = double(inside);
    state.counters["others"] = double(others);
    if (inside + others != kFeatures)
        state.SkipWithError("not every feature was listed");
}

void BM_KdbCompact(benchmark::State& state)
{
    Kdb& kdb = KdbStore();
    if (!kdb.dataset) {
        state.SkipWithError("no dataset");
        return;
    }
    bool ok = false;
    for (auto _ : state) {
        ok = kdb.source.Compact(0);
    }
    kdb.dataset = static_cast<QlKdbPlusDatasetVector*>(kdb.source.GetDataset(QlString("Sites")));
    const int count = kdb.dataset && kdb.dataset->Open() ? kdb.dataset->GetObjectCount() : -1;
    state.counters["features"] = double(count);
    if (!ok || count != kFeatures)
        state.SkipWithError("the compacted database lost features");
}

void BM_SqliteVacuumInto(benchmark::State& state)
{
    if (!Gpkg()) {
        state.SkipWithError("no GeoPackage");
        return;
    }
    GDALClose(Gpkg());
    Gpkg() = nullptr;
    int rc = SQLITE_ERROR;
    for (auto _ : state) {
        const std::string into = Folder() + "/v.gpkg";
        std::remove(into.c_str());
        sqlite3* db = nullptr;
        rc = sqlite3_open_v2((Folder() + "/b.gpkg").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, ("VACUUM INTO '" + into + "'").c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    if (rc != SQLITE_OK)
        state.SkipWithError("VACUUM INTO failed");
}

}  // namespace

BENCHMARK(BM_KdbInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbWindowBeforeIndex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbWindowAfterIndex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrWindow)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbScan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrScan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbAppend)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrTranslate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbSpatialQuery)->DenseRange(0, 1)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbCompact)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteVacuumInto)->Iterations(1)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both stores closed, then their folder goes.
    KdbStore().source.Close();
    KdbStore().dataset = nullptr;
    if (Gpkg())
        GDALClose(Gpkg());
    Gpkg() = nullptr;
    if (g_folderMade) {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    }
    return 0;
}

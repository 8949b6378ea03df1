// 10^6 point features with two attribute fields added through the file
// database's recordset (AddNew, SetFieldValue, Update, then SaveInfo) beside
// the same features written into a GeoPackage layer by OGR in one
// transaction with its spatial index; then window queries of three sizes
// (before and after the R-tree is built) and a full scan of geometry and
// both fields, each beside OGR's spatial filter and feature walk. Result
// counts are compared: a difference stops the run.
#include "Base/QlFile.h"
#include "Dao/QlDaoDatabase.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoPoint.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <benchmark/benchmark.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include <cstdio>
#include <cstdlib>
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

std::string Folder()
{
    static std::string folder = [] {
        char pattern[] = "/tmp/kdbeditbenchXXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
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
            OGR_L_CreateFeature(layer, feature);
            OGR_F_Destroy(feature);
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

}  // namespace

BENCHMARK(BM_KdbInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbWindowBeforeIndex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbWindowAfterIndex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrWindow)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdbScan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OgrScan)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Shapefiles made by the program (polygons of 20 vertices, points; three
// attributes each: an integer, a double and a text) imported by the vector
// exchanger into a new file database beside GDALVectorTranslate of the same
// file into a new GeoPackage, both with their spatial index (10^5 polygons,
// 10^6 points); and the
// reader's record loop (geometry and the three fields of each record) beside
// a plain OGR loop doing the same work. Both sides count records (and for
// the loops points and the integer sum); a difference stops the run. Files
// under /dev/shm.
#include "BenchRatio.h"

#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_api.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "DataExchange/QlExchangeVector.h"
#include "Engine/QlDatasetVector.h"
#include "FileParser/QlFileVectorOGR.h"
#include "Geometry/QlGeoParts.h"
#include "Geometry/QlGeoPoint.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"

using namespace Qel;

namespace {

// A folder of the run's own, removed when the program ends.
struct BenchFolder {
    // mkdtemp writes the six X characters over in place, so this must be a writable array and not
    // a pointer to a literal. The template takes 29 characters and the terminator, within the 40.
    char path[40] = "/dev/shm/vecimportbenchXXXXXX";
    bool made = false;
    BenchFolder() { made = ::mkdtemp(path) != nullptr; }
    // The error_code overload keeps a failed removal from throwing filesystem_error out of a
    // destructor. Nothing is removed when mkdtemp failed, because path is then no folder of this
    // run.
    ~BenchFolder()
    {
        std::error_code ignored;
        if (made)
            std::filesystem::remove_all(path, ignored);
    }
    // Falls back to /dev/shm itself when the folder could not be made, so callers get a usable
    // path either way.
    std::string File(const std::string& name) const { return std::string(made ? path : "/dev/shm") + "/" + name; }
};

// Static lifetime matters: the folder exists before main starts and outlives the benchmarks, so a
// shapefile made by one row is still there for the next.
BenchFolder g_folder;

// The shapefile of n features of the kind, made once.
std::string MakeShapefile(bool polygons, int n)
{
    // The name is the cache key: polygons with n = 100000 give polygons100000.shp, which the
    // import rows and the read rows of both sides share. Making the file is thus paid for once and
    // outside the timed loops.
    const std::string path = g_folder.File((polygons ? "polygons" : "points") + std::to_string(n) + ".shp");
    if (std::filesystem::exists(path))
        return path;
    // The GDALOpenEx calls further down need the drivers registered here, so MakeShapefile has to
    // run before ImportGdal and ReadOgr.
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("ESRI Shapefile"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "bench", nullptr, polygons ? wkbPolygon : wkbPoint, nullptr);
    // The order of this table fixes the field indexes 0, 1 and 2 used when writing below and in
    // both read loops. Width 0 leaves the driver's default; 16 holds the longest text,
    // "feature999999", which has 13 characters.
    const struct {
        const char* name;
        OGRFieldType type;
        int width;
    } fields[] = {{"n", OFTInteger, 0}, {"v", OFTReal, 0}, {"name", OFTString, 16}};
    for (const auto& f : fields) {
        OGRFieldDefnH field = OGR_Fld_Create(f.name, f.type);
        if (f.width)
            OGR_Fld_SetWidth(field, f.width);
        // The layer copies the definition, so it is destroyed right after. The last argument lets
        // the driver adjust a field it cannot store exactly.
        OGR_L_CreateField(layer, field, 1);
        OGR_Fld_Destroy(field);
    }
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        // Centres lie on a grid of 1000 columns, 10 units apart: i = 1234 gives cx = 2340 and cy =
        // 10. With a radius of 4, neighbouring polygons never touch.
        const double cx = (i % 1000) * 10.0, cy = (i / 1000) * 10.0;
        OGRGeometryH g;
        if (polygons) {
            g = OGR_G_CreateGeometry(wkbPolygon);
            OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
            for (int k = 0; k < 20; ++k) {
                const double a = 2 * pi * k / 20;
                OGR_G_AddPoint_2D(ring, cx + 4 * std::cos(a), cy + 4 * std::sin(a));
            }
            // Adds the first vertex again at the end, so a ring holds 21 points although 20 are
            // generated. Both read loops count these 21.
            OGR_G_CloseRings(ring);
            OGR_G_AddGeometryDirectly(g, ring);
        } else {
            g = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(g, 0, cx, cy);
        }
        // The "Directly" calls hand over ownership: the ring belongs to the polygon and the
        // geometry to the feature, so destroying the feature frees them all.
        OGR_F_SetGeometryDirectly(feature, g);
        // The remainder keeps the sum small and predictable: 100000 records add up to 100 * 499500
        // = 49950000.
        OGR_F_SetFieldInteger(feature, 0, i % 1000);
        OGR_F_SetFieldDouble(feature, 1, i * 0.5);
        OGR_F_SetFieldString(feature, 2, ("feature" + std::to_string(i)).c_str());
        const OGRErr written = OGR_L_CreateFeature(layer, feature);
        OGR_F_Destroy(feature);
        // A failed write ends the file early. The benchmarks then see fewer than n records and
        // report an error.
        if (written != OGRERR_NONE)
            break;
    }
    // Closing writes out what the driver still holds, so it must come before the path is given to
    // a reader.
    GDALClose(ds);
    return path;
}

// Tries the extensions of both sides for one stem. Removing a file that is not there just fails,
// and the result is ignored.
void RemoveStore(const std::string& stem)
{
    for (const char* ext : {".kdb", ".kdd", ".gpkg"})
        std::remove((stem + ext).c_str());
}

// The records of the dataset the import made, or -1.
long long ImportOurs(const std::string& path, const std::string& stem, bool polygons)
{
    // Creating the store, importing, counting and closing all fall inside the timed call, to match
    // ImportGdal, which also closes its output.
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = (stem + ".kdb").c_str();
    if (!source.Create())
        return -1;
    QlExchangeVector exchanger;
    exchanger.SetFileType(QlFileTypeShape);
    // Targets are named for points and for regions although a file holds one kind; the count is
    // taken from the dataset that matches the polygons flag.
    exchanger.SetImportDatasetInfo(QlDataset::Point, "bench_P", QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Region, "bench_R", QlDataCodec::encRaw);
    exchanger.SetLayerFieldName("Layer");
    long long count = -1;
    if (exchanger.ImportFile(&source, path.c_str())) {
        QlDataset* dataset = source.GetDataset(QlString(polygons ? "bench_R" : "bench_P"));
        // The cast gives null both for a missing dataset and for one of another type, and count
        // then stays -1. The count is read before the source is closed.
        if (QlDatasetVector* vector = dynamic_cast<QlDatasetVector*>(dataset)) {
            vector->Open();
            count = vector->GetObjectCount();
        }
    }
    source.Close();
    return count;
}

long long ImportGdal(const std::string& path, const std::string& stem)
{
    GDALDatasetH from = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!from)
        return -1;
    // The option list must end with a null pointer. The casts are there because the function takes
    // char**.
    char* argv[] = {const_cast<char*>("-f"), const_cast<char*>("GPKG"), nullptr};
    GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv, nullptr);
    int failed = 0;
    // With a name and no destination handle, GDAL creates the file. Failure is judged by the null
    // result, which leaves the count at -1.
    GDALDatasetH to = GDALVectorTranslate((stem + ".gpkg").c_str(), nullptr, 1, &from, options, &failed);
    GDALVectorTranslateOptionsFree(options);
    long long count = -1;
    if (to) {
        count = OGR_L_GetFeatureCount(GDALDatasetGetLayer(to, 0), 1);
        // Closing completes the GeoPackage on disk, so it belongs to the timed work.
        GDALClose(to);
    }
    GDALClose(from);
    return count;
}

template <bool Polygons, bool Ours>
void BM_Import(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string path = MakeShapefile(Polygons, n);
    const std::string stem = g_folder.File(Ours ? "ours" : "gdal");
    long long count = 0;
    for (auto _ : state) {
        // The store of the previous iteration is removed off the clock, so each import starts
        // without an existing file.
        state.PauseTiming();
        RemoveStore(stem);
        state.ResumeTiming();
        count = Ours ? ImportOurs(path, stem, Polygons) : ImportGdal(path, stem);
    }
    RemoveStore(stem);
    // Checks the last iteration's count; a failed import answers -1 and so never equals n.
    if (count != n)
        state.SkipWithError("the import holds a wrong count of records");
    state.SetItemsProcessed(state.iterations() * n);
}

// What the two read loops must agree on. The double and the text are read as well but are not
// compared.
struct ReadTotals {
    long long records = 0, points = 0, sum = 0;
    bool operator==(const ReadTotals& o) const { return records == o.records && points == o.points && sum == o.sum; }
};

ReadTotals ReadOurs(const std::string& path)
{
    ReadTotals totals;
    QlFileVectorOGR reader;
    if (!reader.OpenForRead(path.c_str()))
        return totals;
    // One pointer serves all records: it starts as null, goes to ReadOneGeometry each time and is
    // deleted once after the loop. Deleting it inside the loop would hand the reader a dangling
    // pointer.
    QlGeometry* geometry = nullptr;
    reader.BeginReadRecord();
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        benchmark::DoNotOptimize(reader.GetLayerOfGeometry());
        reader.ReadOneGeometry(geometry);
        QlVariant n, v, name;
        reader.GetFieldValue(0, n);
        reader.GetFieldValue(1, v);
        reader.GetFieldValue(2, name);
        reader.EndReadOneRecord();
        ++totals.records;
        totals.sum += n.ToInt();
        // A point counts as one. The static_cast is unchecked and holds because the shapefiles
        // made here contain nothing but points and polygons.
        if (geometry && geometry->GetType() == QlGeometry::GeoPoint)
            ++totals.points;
        else if (geometry)
            totals.points += static_cast<QlGeoParts*>(geometry)->GetPointCount();
        benchmark::DoNotOptimize(v.ToDouble());
        benchmark::DoNotOptimize(name.GetType());
    }
    delete geometry;
    reader.EndReadRecord();
    reader.Close();
    return totals;
}

ReadTotals ReadOgr(const std::string& path)
{
    ReadTotals totals;
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds)
        return totals;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    std::vector<double> xy;
    // Copies the coordinates as x, y pairs: 21 points need 42 doubles, with x starting at 0, y at
    // 1 and a step of 16 bytes. The vector is shared between calls, so its memory is reused. An
    // empty geometry skips the copy.
    auto copy = [&](OGRGeometryH g) {
        const int n = OGR_G_GetPointCount(g);
        xy.resize(static_cast<size_t>(2 * n));
        if (n > 0)
            OGR_G_GetPoints(g, xy.data(), 2 * sizeof(double), xy.data() + 1, 2 * sizeof(double), nullptr, 0);
        totals.points += n;
    };
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
        OGRGeometryH g = OGR_F_GetGeometryRef(feature);
        // A polygon has no points of its own, they are in its rings, so each ring is copied.
        // Flattening drops the Z and M flags from the type before the comparison.
        if (g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbPolygon) {
            for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i)
                copy(OGR_G_GetGeometryRef(g, i));
        } else if (g) {
            copy(g);
        }
        ++totals.records;
        totals.sum += OGR_F_GetFieldAsInteger(feature, 0);
        benchmark::DoNotOptimize(OGR_F_GetFieldAsDouble(feature, 1));
        // The returned pointer belongs to the feature, so the text is copied before the feature is
        // destroyed.
        std::string name = OGR_F_GetFieldAsString(feature, 2);
        benchmark::DoNotOptimize(name);
        OGR_F_Destroy(feature);
    }
    GDALClose(ds);
    return totals;
}

template <bool Polygons, bool Ours>
void BM_Read(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string path = MakeShapefile(Polygons, n);
    ReadTotals totals;
    for (auto _ : state)
        totals = Ours ? ReadOurs(path) : ReadOgr(path);
    // The record count is checked for both sides; points and sum are compared for ours, against an
    // OGR pass that runs outside the timing.
    if (totals.records != n || (Ours && !(totals == ReadOgr(path))))
        state.SkipWithError("the two loops give different records");
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Rows come in pairs with the same text before the slash and the same count, ours first and the
// GDAL or OGR row second.
BENCHMARK(BM_Import<true, true>)->Name("ImportPolygons/Ours")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<true, false>)->Name("ImportPolygons/Gdal")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<false, true>)->Name("ImportPoints/Ours")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<false, false>)->Name("ImportPoints/Gdal")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<true, true>)->Name("ReadPolygons/Ours")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<true, false>)->Name("ReadPolygons/Ogr")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<false, true>)->Name("ReadPoints/Ours")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<false, false>)->Name("ReadPoints/Ogr")->Arg(1000000)->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN()

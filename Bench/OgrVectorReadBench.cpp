// Shapefiles of points and of polygons with a hole, with an integer and a
// text field, read record by record through the OGR vector reader (geometry
// and both fields of each record) beside OGR's own loop doing the same work:
// each feature fetched, its coordinates copied out ring by ring into a point
// array, both fields read. Both sides count records, points and the sum of
// the integer field.
#include "BenchRatio.h"

#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileParser/QlFileVectorOGR.h"
#include "Geometry/QlGeoParts.h"
#include "Geometry/QlGeoPoint.h"

using namespace Qel;

namespace {

// What one pass over a shapefile adds up. ReadOurs and ReadOgr both start from zeros and return
// them when the file does not open, so a failed read shows as a wrong record count in the checks
// after the timing loops.
struct ReadTotals {
    long long records = 0, points = 0, sum = 0;
    bool operator==(const ReadTotals& o) const { return records == o.records && points == o.points && sum == o.sum; }
};

// A shapefile of n features in a folder of its own (kept for the run).
std::string MakeShapefile(bool polygons, int n)
{
    static std::string dir;
    if (dir.empty()) {
        // mkdtemp replaces the six X in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "ogrbenchXXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return std::string();
        dir = pattern;
        // Registered after dir is constructed, so the handler runs before dir is destroyed.
        std::atexit([] { std::filesystem::remove_all(dir); });
    }
    const std::string path = dir + (polygons ? "/polygons" : "/points") + std::to_string(n) + ".shp";
    if (std::filesystem::exists(path))
        return path;
    // The readers need the drivers too. The folder is new in each process, so the first shapefile
    // is always made here and the registration comes before any reading.
    GDALAllRegister();
    // No width, height or bands: the dataset holds vector layers only.
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("ESRI Shapefile"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "bench", nullptr, polygons ? wkbPolygon : wkbPoint, nullptr);
    OGRFieldDefnH f = OGR_Fld_Create("n", OFTInteger);
    OGR_L_CreateField(layer, f, 1);
    OGR_Fld_Destroy(f);
    f = OGR_Fld_Create("name", OFTString);
    OGR_Fld_SetWidth(f, 16);
    OGR_L_CreateField(layer, f, 1);
    OGR_Fld_Destroy(f);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        // A grid of 100 columns with a spacing of 10: feature 1234 lies at (340, 120). The outer
        // radius of 4 keeps neighbours apart.
        const double cx = (i % 100) * 10.0, cy = (i / 100) * 10.0;
        OGRGeometryH g;
        if (polygons) {
            g = OGR_G_CreateGeometry(wkbPolygon);
            // First the outer ring, then the hole, which runs the other way round through the
            // negative angle. Closing adds a point to the 20, so a polygon has 2 * 21 = 42.
            for (double r : {4.0, 2.0}) {
                OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
                for (int k = 0; k < 20; ++k) {
                    const double a = 2 * pi * k / 20 * (r > 3 ? 1 : -1);
                    OGR_G_AddPoint_2D(ring, cx + r * std::cos(a), cy + r * std::sin(a));
                }
                OGR_G_CloseRings(ring);
                // The polygon takes over the ring, and the feature below takes over the geometry,
                // so destroying the feature frees them all.
                OGR_G_AddGeometryDirectly(g, ring);
            }
        } else {
            g = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(g, 0, cx, cy);
        }
        OGR_F_SetGeometryDirectly(feature, g);
        OGR_F_SetFieldInteger(feature, 0, i % 1000);
        OGR_F_SetFieldString(feature, 1, ("feature" + std::to_string(i)).c_str());
        const OGRErr written = OGR_L_CreateFeature(layer, feature);
        OGR_F_Destroy(feature);
        // A file cut short here has fewer than n records, which the count tests in Check and
        // BM_Ogr report.
        if (written != OGRERR_NONE)
            break;
    }
    // Closing writes out what is still buffered, so it has to come before the path is handed to a
    // reader.
    GDALClose(ds);
    return path;
}

ReadTotals ReadOurs(const std::string& path)
{
    ReadTotals totals;
    QlFileVectorOGR reader;
    if (!reader.OpenForRead(path.c_str()))
        return totals;
    // The same pointer goes into every ReadOneGeometry and is deleted once, after the loop.
    QlGeometry* geometry = nullptr;
    reader.BeginReadRecord();
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        benchmark::DoNotOptimize(reader.GetLayerOfGeometry());
        reader.ReadOneGeometry(geometry);
        QlVariant n, name;
        reader.GetFieldValue(0, n);
        reader.GetFieldValue(1, name);
        reader.EndReadOneRecord();
        ++totals.records;
        totals.sum += n.ToInt();
        // Anything that is not a point is cast to QlGeoParts unchecked, which holds because these
        // files contain only points and polygons.
        if (geometry && geometry->GetType() == QlGeometry::GeoPoint)
            ++totals.points;
        else if (geometry)
            totals.points += static_cast<QlGeoParts*>(geometry)->GetPointCount();
        benchmark::DoNotOptimize(name.GetType());
    }
    delete geometry;
    reader.EndReadRecord();
    reader.Close();
    return totals;
}

// Copies x and y interleaved: both have a stride of two doubles and y starts one double later, so
// a ring of 21 points fills 42 values. xy belongs to the caller and keeps its capacity, so not
// every ring pays for an allocation.
void CopyPoints(OGRGeometryH g, std::vector<double>& xy, ReadTotals& totals)
{
    const int n = OGR_G_GetPointCount(g);
    xy.resize(static_cast<size_t>(2 * n));
    if (n > 0)
        OGR_G_GetPoints(g, xy.data(), 2 * sizeof(double), xy.data() + 1, 2 * sizeof(double), nullptr, 0);
    totals.points += n;
}

ReadTotals ReadOgr(const std::string& path)
{
    ReadTotals totals;
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds)
        return totals;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    std::vector<double> xy;
    OGRFeatureH feature;
    while ((feature = OGR_L_GetNextFeature(layer)) != nullptr) {
        // Borrowed from the feature and invalid once that is destroyed.
        OGRGeometryH g = OGR_F_GetGeometryRef(feature);
        // wkbFlatten removes the Z and M variants from the type. A polygon's points belong to its
        // rings, so these are copied one by one.
        if (g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbPolygon) {
            for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i)
                CopyPoints(OGR_G_GetGeometryRef(g, i), xy, totals);
        } else if (g) {
            CopyPoints(g, xy, totals);
        }
        ++totals.records;
        totals.sum += OGR_F_GetFieldAsInteger(feature, 0);
        // Copied, because the returned text belongs to OGR and does not last.
        std::string name = OGR_F_GetFieldAsString(feature, 1);
        benchmark::DoNotOptimize(name);
        OGR_F_Destroy(feature);
    }
    GDALClose(ds);
    return totals;
}

// Runs after the timing loop and reads the file once more with OGR as the reference. The count is
// tested on its own too, since two equal but incomplete reads would otherwise pass.
template <bool Polygons>
void Check(benchmark::State& state, const ReadTotals& got)
{
    const ReadTotals want = ReadOgr(MakeShapefile(Polygons, static_cast<int>(state.range(0))));
    if (!(got == want) || got.records != state.range(0))
        state.SkipWithError("the two readers give different records");
}

template <bool Polygons>
void BM_Ours(benchmark::State& state)
{
    const std::string path = MakeShapefile(Polygons, static_cast<int>(state.range(0)));
    ReadTotals totals;
    for (auto _ : state)
        totals = ReadOurs(path);
    Check<Polygons>(state, totals);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Polygons>
void BM_Ogr(benchmark::State& state)
{
    const std::string path = MakeShapefile(Polygons, static_cast<int>(state.range(0)));
    ReadTotals totals;
    for (auto _ : state)
        totals = ReadOgr(path);
    // OGR is the reference itself, so only its record count can be checked.
    if (totals.records != state.range(0))
        state.SkipWithError("OGR read a wrong count");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Ours<true>)->Name("ReadPolygons/Ours")->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ogr<true>)->Name("ReadPolygons/Ogr")->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours<false>)->Name("ReadPoints/Ours")->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ogr<false>)->Name("ReadPoints/Ogr")->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN()

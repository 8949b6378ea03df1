// Region overlay beside GEOS on the same polygons, modes 0 to 5:
//  Lattice    n x n unit squares against the copy shifted by (0.5, 0.5),
//             n = 30, 100, 300;
//  Countries  the countries of the npm package @geo-maps/countries-land-10km
//             (fetched through TopoBenchData.h, read with OGR, each made
//             valid by GEOSMakeValid for both sides) against a 5 degree
//             lattice (arguments 0 and the mode) and against themselves
//             shifted by (0.3, 0.2) degrees (1 and the mode); without GDAL,
//             npm or network these rows say so and are skipped.
// Ours: OverlayRegions from the two layers of a temporary-workspace data
// source into a result dataset emptied before every run (outside the
// timing). GEOS: an STRtree of the other layer built in every run, then per
// polygon GEOSIntersection_r with every candidate (modes 0, 2, 4) and
// GEOSDifference_r with the union of its candidates (the pieces of one
// layer only: modes 1 to 5, the overlay's side for 3 and 4); update adds the
// overlay polygons whole. Both sides count their result polygons and sum
// their areas; a difference fails the row (the lattices are also checked
// against their closed form).
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoOverlay.h"

using namespace Qel;

namespace {

using Ring = std::vector<QlPoint2D>;
// A polygon: its exterior ring, then its holes; a feature: its polygons.
using Polygon = std::vector<Ring>;
using Feature = std::vector<Polygon>;
using Layer = std::vector<Feature>;

// cols x rows squares of side from (x0, y0), closed rings.
Layer OverlayBenchSquares(int cols, int rows, double x0, double y0, double side)
{
    Layer layer;
    layer.reserve(size_t(cols) * size_t(rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double x = x0 + c * side, y = y0 + r * side;
            layer.push_back({{{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}}}});
        }
    return layer;
}

Layer OverlayBenchShifted(const Layer& layer, double dx, double dy)
{
    Layer shifted = layer;
    for (Feature& f : shifted)
        for (Polygon& p : f)
            for (Ring& r : p)
                for (QlPoint2D& q : r)
                    q.x += dx, q.y += dy;
    return shifted;
}

// The polygons of a valid GEOS geometry.
void OverlayBenchPolygons(GEOSContextHandle_t h, const GEOSGeometry* g, Feature& feature)
{
    const int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i)
            OverlayBenchPolygons(h, GEOSGetGeometryN_r(h, g, i), feature);
        return;
    }
    if (type != GEOS_POLYGON || GEOSisEmpty_r(h, g))
        return;
    auto ring = [&](const GEOSGeometry* r) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, r);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(h, seq, &n);
        Ring points(n);
        for (unsigned i = 0; i < n; ++i)
            GEOSCoordSeq_getXY_r(h, seq, i, &points[i].x, &points[i].y);
        return points;
    };
    Polygon polygon;
    polygon.push_back(ring(GEOSGetExteriorRing_r(h, g)));
    for (int i = 0; i < GEOSGetNumInteriorRings_r(h, g); ++i)
        polygon.push_back(ring(GEOSGetInteriorRingN_r(h, g, i)));
    feature.push_back(std::move(polygon));
}

void OverlayBenchCollect(void* item, void* userdata);

// The countries, each made valid and cut free of the countries before it;
// false with the reason in why.
bool OverlayBenchCountries(Layer& countries, std::string& why)
{
    TopoBenchData::Lines rings;
    if (!TopoBenchData::CountryBorders(rings, why))
        return false;
#if !defined(QL_TOPO_BENCH_OGR)
    return false;
#else
    const std::string file = TopoBenchData::ProgramFolder() + "/topo-bench-data/package/map.geo.json";
    OGRDataSourceH source = OGROpen(file.c_str(), 0, nullptr);
    if (!source) {
        why = "OGR cannot open " + file;
        return false;
    }
    GeosContext geos;
    std::vector<unsigned char> wkb;
    std::vector<GEOSGeometry*> valid;
    for (int l = 0; l < OGR_DS_GetLayerCount(source); ++l) {
        OGRLayerH layer = OGR_DS_GetLayer(source, l);
        OGR_L_ResetReading(layer);
        for (OGRFeatureH f; (f = OGR_L_GetNextFeature(layer)) != nullptr; OGR_F_Destroy(f)) {
            OGRGeometryH g = OGR_F_GetGeometryRef(f);
            if (!g)
                continue;
            wkb.resize(size_t(OGR_G_WkbSize(g)));
            OGR_G_ExportToWkb(g, wkbNDR, wkb.data());
            GEOSGeometry* read = GEOSGeomFromWKB_buf_r(geos.h(), wkb.data(), wkb.size());
            if (GEOSGeometry* made = read ? GEOSMakeValid_r(geos.h(), read) : nullptr)
                valid.push_back(made);
            GEOSGeom_destroy_r(geos.h(), read);
        }
    }
    OGR_DS_Destroy(source);
    // Neighbours overlap a little: each country gives up what it shares with
    // those before it, so that the layer is a partition for both sides.
    GEOSSTRtree* tree = GEOSSTRtree_create_r(geos.h(), 10);
    for (size_t i = 0; i < valid.size(); ++i)
        GEOSSTRtree_insert_r(geos.h(), tree, valid[i], reinterpret_cast<void*>(i));
    std::vector<size_t> candidates;
    for (size_t i = 0; i < valid.size(); ++i) {
        candidates.clear();
        GEOSSTRtree_query_r(geos.h(), tree, valid[i], OverlayBenchCollect, &candidates);
        std::vector<GEOSGeometry*> before;
        for (size_t k : candidates)
            if (k < i)
                before.push_back(GEOSGeom_clone_r(geos.h(), valid[k]));
        GEOSGeometry* own = nullptr;
        if (before.empty()) {
            own = GEOSGeom_clone_r(geos.h(), valid[i]);
        } else {
            GEOSGeometry* all = GEOSGeom_createCollection_r(geos.h(), GEOS_GEOMETRYCOLLECTION, before.data(),
                                                            unsigned(before.size()));
            GEOSGeometry* merged = GEOSUnaryUnion_r(geos.h(), all);
            own = merged ? GEOSDifference_r(geos.h(), valid[i], merged) : nullptr;
            GEOSGeom_destroy_r(geos.h(), merged);
            GEOSGeom_destroy_r(geos.h(), all);
        }
        Feature feature;
        if (own)
            OverlayBenchPolygons(geos.h(), own, feature);
        if (!feature.empty())
            countries.push_back(std::move(feature));
        GEOSGeom_destroy_r(geos.h(), own);
    }
    GEOSSTRtree_destroy_r(geos.h(), tree);
    for (GEOSGeometry* g : valid)
        GEOSGeom_destroy_r(geos.h(), g);
    if (countries.empty()) {
        why = "no countries in " + file;
        return false;
    }
    return true;
#endif
}

struct OverlayBenchTotals {
    long count = 0;
    double area = 0;
};

bool OverlayBenchSame(const OverlayBenchTotals& a, const OverlayBenchTotals& b)
{
    return a.count == b.count && std::fabs(a.area - b.area) <= 1e-9 * std::max(1.0, std::fabs(b.area));
}

// The countries: the areas within 1e-6 relative. Ours cuts the borders
// with the node-snap tolerance of its scratch lines (360 degrees / 10^6),
// which moves slivers between pieces and drops those thinner than it, so
// neither the piece count nor the ninth digit of the area is GEOS's.
bool OverlayBenchNear(const OverlayBenchTotals& a, const OverlayBenchTotals& b)
{
    return std::fabs(a.area - b.area) <= 1e-6 * std::max(1.0, std::fabs(b.area));
}

// The two layers in a temporary workspace, made once per size.
struct OverlayBenchLayers {
    struct SourceDeleter {
        void operator()(QlDataSource* ds) const
        {
            ds->Close();
            delete ds;
        }
    };
    std::unique_ptr<QlDataSource, SourceDeleter> source;
    QlDatasetVector* a = nullptr;
    QlDatasetVector* b = nullptr;
    QlDatasetVector* result = nullptr;
    Layer layerA, layerB;
};

QlDatasetVector* OverlayBenchDataset(QlDataSource& source, const char* name, const Layer& features)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Region;
    QlDatasetVector* dataset = source.CreateDatasetVector(info);
    if (!dataset || (!dataset->IsOpen() && !dataset->Open()))
        return nullptr;
    if (features.empty()) {
        dataset->CreateField("SORD", QlFieldInfo::Int32, 4, 0);
        dataset->CreateField("OORD", QlFieldInfo::Int32, 4, 0);
        return dataset;
    }
    dataset->CreateField("ORD", QlFieldInfo::Int32, 4, 0);
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    QlGeoRegion region;
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (size_t i = 0; i < features.size(); ++i) {
        points.clear();
        counts.clear();
        for (const Polygon& polygon : features[i])
            for (const Ring& ring : polygon) {
                points.insert(points.end(), ring.begin(), ring.end());
                counts.push_back(int(ring.size()));
            }
        region.Make(points.data(), counts.data(), int(counts.size()));
        if (rs->AddNew(&region, 0) == -1)
            return nullptr;
        rs->SetFieldValue(QlString("ORD"), QlVariant(int(i)));
        if (rs->Update() <= 0)
            return nullptr;
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

// The layers of a case, made once: the lattice of n (n > 0), the
// countries against the 5 degree lattice (0) or shifted (-1). Null, with
// the reason in why.
OverlayBenchLayers* OverlayBenchCase(int n, std::string& why)
{
    static std::map<int, std::unique_ptr<OverlayBenchLayers>> made;
    static std::map<int, std::string> failed;
    if (failed.count(n)) {
        why = failed[n];
        return nullptr;
    }
    auto& slot = made[n];
    if (slot)
        return slot.get();
    auto layers = std::make_unique<OverlayBenchLayers>();
    if (n > 0) {
        layers->layerA = OverlayBenchSquares(n, n, 0, 0, 1);
        layers->layerB = OverlayBenchShifted(layers->layerA, 0.5, 0.5);
    } else {
        static Layer countries;
        static std::string countriesWhy;
        if (countries.empty() && countriesWhy.empty() && !OverlayBenchCountries(countries, countriesWhy) &&
            countriesWhy.empty())
            countriesWhy = "the countries cannot be read";
        if (countries.empty()) {
            why = failed[n] = countriesWhy;
            return nullptr;
        }
        layers->layerA = countries;
        layers->layerB = n == 0 ? OverlayBenchSquares(72, 36, -180, -90, 5) : OverlayBenchShifted(countries, 0.3, 0.2);
    }
    layers->source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (layers->source && layers->source->Create()) {
        layers->a = OverlayBenchDataset(*layers->source, "A", layers->layerA);
        layers->b = OverlayBenchDataset(*layers->source, "B", layers->layerB);
        layers->result = OverlayBenchDataset(*layers->source, "R", {});
    }
    if (!layers->a || !layers->b || !layers->result) {
        why = failed[n] = "the temporary workspace is not loaded beside the program";
        return nullptr;
    }
    slot = std::move(layers);
    return slot.get();
}

OverlayBenchTotals OverlayBenchRead(QlDatasetVector& result)
{
    OverlayBenchTotals totals;
    result.Open();
    QlRecordset* rs = result.Query(QlQueryDef());
    if (!rs)
        return totals;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry) {
            ++totals.count;
            totals.area += geometry->GetArea();
        }
    delete geometry;
    result.ReleaseRecordset(rs);
    result.Close();
    return totals;
}

// ---- GEOS ------------------------------------------------------------------------

struct OverlayBenchGeosLayer {
    const GeosContext& geos;
    std::vector<GEOSGeometry*> polygons;
    OverlayBenchGeosLayer(const GeosContext& g, const Layer& features) : geos(g)
    {
        polygons.reserve(features.size());
        for (const Feature& feature : features) {
            std::vector<GEOSGeometry*> parts;
            for (const Polygon& polygon : feature) {
                std::vector<GEOSGeometry*> holes;
                for (size_t k = 1; k < polygon.size(); ++k)
                    holes.push_back(GEOSGeom_createLinearRing_r(geos.h(), geos.Sequence(polygon[k])));
                parts.push_back(GEOSGeom_createPolygon_r(
                    geos.h(), GEOSGeom_createLinearRing_r(geos.h(), geos.Sequence(polygon[0])), holes.data(),
                    unsigned(holes.size())));
            }
            polygons.push_back(parts.size() == 1 ? parts[0]
                                                 : GEOSGeom_createCollection_r(geos.h(), GEOS_MULTIPOLYGON,
                                                                               parts.data(), unsigned(parts.size())));
        }
    }
    ~OverlayBenchGeosLayer()
    {
        for (GEOSGeometry* p : polygons)
            GEOSGeom_destroy_r(geos.h(), p);
    }
};

double OverlayBenchArea(GEOSContextHandle_t h, const GEOSGeometry* g)
{
    double area = 0;
    if (g)
        GEOSArea_r(h, g, &area);
    return area;
}

void OverlayBenchCollect(void* item, void* userdata)
{
    static_cast<std::vector<size_t>*>(userdata)->push_back(reinterpret_cast<size_t>(item));
}

GEOSSTRtree* OverlayBenchTree(GEOSContextHandle_t h, const OverlayBenchGeosLayer& layer)
{
    GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
    for (size_t i = 0; i < layer.polygons.size(); ++i)
        GEOSSTRtree_insert_r(h, tree, layer.polygons[i], reinterpret_cast<void*>(i));
    return tree;
}

// Per polygon of from: with intersect, its intersection with each
// candidate of the other layer; with rest, what the candidates' union
// leaves of it.
void OverlayBenchGeosSide(GEOSContextHandle_t h, const OverlayBenchGeosLayer& from,
                          const OverlayBenchGeosLayer& other, bool intersect, bool rest, OverlayBenchTotals& totals)
{
    GEOSSTRtree* tree = OverlayBenchTree(h, other);
    std::vector<size_t> candidates;
    std::vector<GEOSGeometry*> parts;
    for (GEOSGeometry* polygon : from.polygons) {
        candidates.clear();
        GEOSSTRtree_query_r(h, tree, polygon, OverlayBenchCollect, &candidates);
        if (intersect)
            for (size_t k : candidates) {
                GEOSGeometry* piece = GEOSIntersection_r(h, polygon, other.polygons[k]);
                const double area = OverlayBenchArea(h, piece);
                GEOSGeom_destroy_r(h, piece);
                if (area > 1e-12) {
                    ++totals.count;
                    totals.area += area;
                }
            }
        if (!rest)
            continue;
        GEOSGeometry* left = nullptr;
        if (candidates.empty()) {
            left = GEOSGeom_clone_r(h, polygon);
        } else {
            parts.clear();
            for (size_t k : candidates)
                parts.push_back(GEOSGeom_clone_r(h, other.polygons[k]));
            GEOSGeometry* all =
                GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
            GEOSGeometry* merged = GEOSUnaryUnion_r(h, all);
            left = GEOSDifference_r(h, polygon, merged);
            GEOSGeom_destroy_r(h, merged);
            GEOSGeom_destroy_r(h, all);
        }
        const double area = OverlayBenchArea(h, left);
        GEOSGeom_destroy_r(h, left);
        if (area > 1e-12) {
            ++totals.count;
            totals.area += area;
        }
    }
    GEOSSTRtree_destroy_r(h, tree);
}

OverlayBenchTotals OverlayBenchGeos(const GeosContext& geos, const OverlayBenchGeosLayer& a,
                                    const OverlayBenchGeosLayer& b, int mode)
{
    OverlayBenchTotals totals;
    const bool both = mode == 0 || mode == 2 || mode == 4;
    const bool sourceOnly = mode != 0;
    OverlayBenchGeosSide(geos.h(), a, b, both, sourceOnly, totals);
    if (mode == 3 || mode == 4)
        OverlayBenchGeosSide(geos.h(), b, a, false, true, totals);
    if (mode == 5)
        for (GEOSGeometry* polygon : b.polygons) {
            ++totals.count;
            totals.area += OverlayBenchArea(geos.h(), polygon);
        }
    return totals;
}

// ---- Rows ------------------------------------------------------------------------

// The totals of our last run per (n, mode), for GEOS's row to compare with.
std::map<std::pair<int, int>, OverlayBenchTotals>& OverlayBenchOurs()
{
    static std::map<std::pair<int, int>, OverlayBenchTotals> ours;
    return ours;
}

OverlayBenchTotals OverlayBenchExpected(int n, int mode)
{
    // A = [0, n]^2, B = [0.5, n + 0.5]^2 as unit squares.
    const double nn = double(n) * n, both = (n - 0.5) * (n - 0.5), rest = nn - both;
    const long squares = long(n) * n, pairs = (2L * n - 1) * (2L * n - 1);
    // Source squares with something outside B: the bottom row and left column.
    const long sourceRest = 2L * n - 1;
    switch (mode) {
    case 0: return {pairs, both};
    case 1: return {sourceRest, rest};
    case 2: return {pairs + sourceRest, nn};
    case 3: return {2 * sourceRest, 2 * rest};
    case 4: return {pairs + 2 * sourceRest, nn + rest};
    default: return {sourceRest + squares, rest + nn};
    }
}

// Our side of a case (n as OverlayBenchCase takes it) and mode.
void OverlayBenchRunOurs(benchmark::State& state, int n, int mode)
{
    std::string why;
    OverlayBenchLayers* layers = OverlayBenchCase(n, why);
    if (!layers) {
        state.SkipWithError(why.c_str());
        return;
    }
    QlArray<QlString> sourceFields, overlayFields, resultFields;
    sourceFields.Add("ORD");
    overlayFields.Add("ORD");
    resultFields.Add("SORD");
    resultFields.Add("OORD");
    for (auto _ : state) {
        state.PauseTiming();
        layers->result->Open();
        layers->result->Truncate();
        layers->result->Close();
        state.ResumeTiming();
        QlRecordset* a = layers->a->Query(QlQueryDef());
        QlRecordset* b = layers->b->Query(QlQueryDef());
        QlTopoOverlay overlay;
        const bool ok = overlay.OverlayRegions(a, b, layers->result, sourceFields, overlayFields, resultFields,
                                               QlTopoOverlay::QlTopoOverlayMode(mode));
        layers->a->ReleaseRecordset(a);
        layers->b->ReleaseRecordset(b);
        if (!ok) {
            state.SkipWithError("OverlayRegions failed");
            return;
        }
    }
    const OverlayBenchTotals ours = OverlayBenchRead(*layers->result);
    OverlayBenchOurs()[{n, mode}] = ours;
    if (n > 0 && !OverlayBenchSame(ours, OverlayBenchExpected(n, mode)))
        state.SkipWithError("our records or area differ from the lattice's");
    state.counters["records"] = double(ours.count);
    state.counters["area"] = ours.area;
}

void OverlayBenchRunGeos(benchmark::State& state, int n, int mode)
{
    std::string why;
    OverlayBenchLayers* layers = OverlayBenchCase(n, why);
    if (!layers) {
        state.SkipWithError(why.c_str());
        return;
    }
    GeosContext geos;
    OverlayBenchGeosLayer a(geos, layers->layerA), b(geos, layers->layerB);
    OverlayBenchTotals totals;
    for (auto _ : state)
        totals = OverlayBenchGeos(geos, a, b, mode);
    state.counters["records"] = double(totals.count);
    state.counters["area"] = totals.area;
    auto ours = OverlayBenchOurs().find({n, mode});
    if (ours != OverlayBenchOurs().end() &&
        !(n > 0 ? OverlayBenchSame(totals, ours->second) : OverlayBenchNear(totals, ours->second))) {
        std::fprintf(stderr, "GEOS %ld records, area %.9g; ours %ld records, area %.9g\n", totals.count,
                     totals.area, ours->second.count, ours->second.area);
        state.SkipWithError("GEOS's records or area differ from ours");
    }
    else if (n > 0 && !OverlayBenchSame(totals, OverlayBenchExpected(n, mode)))
        state.SkipWithError("GEOS's records or area differ from the lattice's");
}

void Lattice_Ours(benchmark::State& state) { OverlayBenchRunOurs(state, int(state.range(0)), int(state.range(1))); }
void Lattice_Geos(benchmark::State& state) { OverlayBenchRunGeos(state, int(state.range(0)), int(state.range(1))); }
// Argument 0: against the 5 degree lattice, 1: against the shifted copy.
void Countries_Ours(benchmark::State& state)
{
    OverlayBenchRunOurs(state, -int(state.range(0)), int(state.range(1)));
}
void Countries_Geos(benchmark::State& state)
{
    OverlayBenchRunGeos(state, -int(state.range(0)), int(state.range(1)));
}

// Both sides of one size and mode one after the other.
const bool kOverlayBenchRegistered = [] {
    for (int n : {30, 100, 300})
        for (int mode = 0; mode < 6; ++mode) {
            benchmark::RegisterBenchmark("Lattice/Ours", Lattice_Ours)->Args({n, mode})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Lattice/Geos", Lattice_Geos)->Args({n, mode})->Unit(benchmark::kMillisecond);
        }
    for (int against : {0, 1})
        for (int mode = 0; mode < 6; ++mode) {
            benchmark::RegisterBenchmark("Countries/Ours", Countries_Ours)
                ->Args({against, mode})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Countries/Geos", Countries_Geos)
                ->Args({against, mode})
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN();

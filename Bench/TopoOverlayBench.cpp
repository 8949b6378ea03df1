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
// Each side runs once before its timed runs.
//
// Line and point overlay beside GEOS, intersect (mode 0) and erase (1):
//  Lines      10^4 (argument 1) and 10^5 (2) random polylines over the
//             100 x 100 unit lattice, and the country borders over the 5
//             degree lattice (0);
//  Points     10^5 (10) and 10^6 (11) random points over the countries.
// Ours: OverlayLines or OverlayPoints into a recordset of a result dataset
// emptied before every run. GEOS: the regions prepared and put into an
// STRtree in every run, then per line GEOSIntersection_r with each
// candidate it meets, or GEOSDifference_r of what is left with each in
// turn; per point GEOSPreparedIntersects_r until the first hit. Both sides
// count their records and sum their lengths. PointsStore/Ours times what
// the recordsets alone cost point overlay (the walk and the writes).
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <random>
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
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "CountryRegions.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoOverlay.h"

using namespace Qel;

namespace {

using CountryRegions::Feature;
using CountryRegions::Layer;
using CountryRegions::Polygon;
using CountryRegions::Ring;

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
    for (size_t i = 0; i < features.size(); ++i) {
        CountryRegions::ToRegion(features[i], region);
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
        layers->layerA = CountryRegions::Squares(n, n, 0, 0, 1);
        layers->layerB = OverlayBenchShifted(layers->layerA, 0.5, 0.5);
    } else {
        std::string countriesWhy;
        const Layer& countries = CountryRegions::CachedCountries(countriesWhy);
        if (countries.empty()) {
            why = failed[n] = countriesWhy;
            return nullptr;
        }
        layers->layerA = countries;
        layers->layerB =
            n == 0 ? CountryRegions::Squares(72, 36, -180, -90, 5) : OverlayBenchShifted(countries, 0.3, 0.2);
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
        for (const Feature& feature : features)
            polygons.push_back(CountryRegions::ToGeos(geos, feature));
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
        GEOSSTRtree_query_r(h, tree, polygon, CountryRegions::CollectIndex, &candidates);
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
    auto run = [&] {
        QlRecordset* a = layers->a->Query(QlQueryDef());
        QlRecordset* b = layers->b->Query(QlQueryDef());
        QlTopoOverlay overlay;
        const bool ok = overlay.OverlayRegions(a, b, layers->result, sourceFields, overlayFields, resultFields,
                                               QlTopoOverlay::QlTopoOverlayMode(mode));
        layers->a->ReleaseRecordset(a);
        layers->b->ReleaseRecordset(b);
        return ok;
    };
    auto empty = [&] {
        layers->result->Open();
        layers->result->Truncate();
        layers->result->Close();
    };
    // One run before the timed ones, as GEOS's side has: the first run of
    // a process pays for memory the allocator and the workspace take from
    // the system once.
    empty();
    if (!run()) {
        state.SkipWithError("OverlayRegions failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        empty();
        state.ResumeTiming();
        if (!run()) {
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
    OverlayBenchTotals totals = OverlayBenchGeos(geos, a, b, mode);  // the run before the timed ones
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


// ---- Line and point overlay -----------------------------------------------------

// A line or point case: the source (dataset "L", field "ORD"), the
// regions ("G", "ORD") and the result ("LR", "SORD" and "OORD") in one
// temporary workspace, with the inputs for GEOS.
struct LinesBenchCase {
    std::unique_ptr<QlDataSource, OverlayBenchLayers::SourceDeleter> source;
    QlDatasetVector* lines = nullptr;
    QlDatasetVector* regions = nullptr;
    QlDatasetVector* result = nullptr;
    TopoBenchData::Lines shapes;  // one point each for points
    Layer layer;
};

QlDatasetVector* LinesBenchDataset(QlDataSource& source, const char* name, QlDataset::DatasetType type,
                                   const TopoBenchData::Lines* shapes)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    QlDatasetVector* dataset = source.CreateDatasetVector(info);
    if (!dataset || (!dataset->IsOpen() && !dataset->Open()))
        return nullptr;
    if (!shapes) {
        dataset->CreateField("SORD", QlFieldInfo::Int32, 4, 0);
        dataset->CreateField("OORD", QlFieldInfo::Int32, 4, 0);
        return dataset;
    }
    dataset->CreateField("ORD", QlFieldInfo::Int32, 4, 0);
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    QlGeoLine line;
    QlGeoPoint point;
    for (size_t i = 0; i < shapes->size(); ++i) {
        const TopoBenchData::Polyline& p = (*shapes)[i];
        QlGeometry* g = &line;
        if (type == QlDataset::Point) {
            point.Make(p[0].x, p[0].y);
            g = &point;
        } else if (!line.Make(p.data(), int(p.size()))) {
            continue;
        }
        if (rs->AddNew(g, 0) == -1)
            return nullptr;
        rs->SetFieldValue(QlString("ORD"), QlVariant(int(i)));
        if (rs->Update() <= 0)
            return nullptr;
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

// count random polylines of 2 to 4 vertices, steps up to 3 units, in
// [-5, extent + 5]^2 (no vertex on the integer lattice but by chance).
TopoBenchData::Lines LinesBenchRandom(int count, double extent, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> at(-5, extent + 5), step(-3, 3);
    TopoBenchData::Lines lines(static_cast<size_t>(count));
    for (auto& line : lines) {
        QlPoint2D p{at(random), at(random)};
        line.push_back(p);
        const int n = 2 + int(random() % 3);
        for (int k = 1; k < n; ++k) {
            p.x = std::min(extent + 5, std::max(-5.0, p.x + step(random)));
            p.y = std::min(extent + 5, std::max(-5.0, p.y + step(random)));
            line.push_back(p);
        }
    }
    return lines;
}

// Case keys: 10^4 (1) and 10^5 (2) random lines over the 100 x 100
// lattice; the country borders over the 5 degree lattice (0); 10^5 (10)
// and 10^6 (11) random points over the countries.
LinesBenchCase* LinesBenchGet(int key, std::string& why)
{
    static std::map<int, std::unique_ptr<LinesBenchCase>> made;
    static std::map<int, std::string> failed;
    if (failed.count(key)) {
        why = failed[key];
        return nullptr;
    }
    auto& slot = made[key];
    if (slot)
        return slot.get();
    auto c = std::make_unique<LinesBenchCase>();
    const bool points = key >= 10;
    if (key == 1 || key == 2) {
        c->shapes = LinesBenchRandom(key == 1 ? 10000 : 100000, 100, 17);
        c->layer = CountryRegions::Squares(100, 100, 0, 0, 1);
    } else if (key == 0) {
        if (!TopoBenchData::CountryBorders(c->shapes, why)) {
            failed[key] = why;
            return nullptr;
        }
        c->layer = CountryRegions::Squares(72, 36, -180, -90, 5);
    } else {
        OverlayBenchLayers* countries = OverlayBenchCase(0, why);
        if (!countries) {
            failed[key] = why;
            return nullptr;
        }
        c->layer = countries->layerA;
        std::mt19937 random(23);
        std::uniform_real_distribution<double> x(-180, 180), y(-60, 85);
        c->shapes.resize(key == 10 ? 100000 : 1000000);
        for (auto& p : c->shapes)
            p.push_back({x(random), y(random)});
    }
    c->source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    const QlDataset::DatasetType type = points ? QlDataset::Point : QlDataset::Line;
    if (c->source && c->source->Create()) {
        c->lines = LinesBenchDataset(*c->source, "L", type, &c->shapes);
        c->regions = OverlayBenchDataset(*c->source, "G", c->layer);
        c->result = LinesBenchDataset(*c->source, "LR", type, nullptr);
    }
    if (!c->lines || !c->regions || !c->result) {
        why = failed[key] = "the temporary workspace is not loaded beside the program";
        return nullptr;
    }
    slot = std::move(c);
    return slot.get();
}

// The totals of our last run per (key, mode): records and summed length.
std::map<std::pair<int, int>, OverlayBenchTotals>& LinesBenchOurs()
{
    static std::map<std::pair<int, int>, OverlayBenchTotals> ours;
    return ours;
}

void LinesBenchRunOurs(benchmark::State& state, int key, int mode)
{
    std::string why;
    LinesBenchCase* c = LinesBenchGet(key, why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    QlArray<QlString> sourceFields, overlayFields, resultFields;
    sourceFields.Add("ORD");
    overlayFields.Add("ORD");
    resultFields.Add("SORD");
    resultFields.Add("OORD");
    const bool points = key >= 10;
    for (auto _ : state) {
        state.PauseTiming();
        c->result->Truncate();
        state.ResumeTiming();
        QlRecordset* a = c->lines->Query(QlQueryDef());
        QlRecordset* b = c->regions->Query(QlQueryDef());
        QlRecordset* r = c->result->Query(QlQueryDef());
        QlTopoOverlay overlay;
        const auto m = QlTopoOverlay::QlTopoOverlayMode(mode);
        const bool ok = points ? overlay.OverlayPoints(a, b, r, sourceFields, overlayFields, resultFields, m)
                               : overlay.OverlayLines(a, b, r, sourceFields, overlayFields, resultFields, m);
        c->lines->ReleaseRecordset(a);
        c->regions->ReleaseRecordset(b);
        c->result->ReleaseRecordset(r);
        if (!ok) {
            state.SkipWithError("the overlay failed");
            return;
        }
    }
    OverlayBenchTotals totals;
    QlRecordset* rs = c->result->Query(QlQueryDef());
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry) {
            ++totals.count;
            totals.area += points ? 0 : geometry->GetLength();
        }
    delete geometry;
    c->result->ReleaseRecordset(rs);
    LinesBenchOurs()[{key, mode}] = totals;
    state.counters["records"] = double(totals.count);
    state.counters["length"] = totals.area;
}

// GEOS: the regions prepared and put into an STRtree in every run; per
// line its candidates (envelope query, in layer order) that it intersects:
// intersect sums GEOSIntersection_r of the line with each, erase takes
// GEOSDifference_r of what is left with each in turn. Points: the first
// candidate that GEOSPreparedIntersects_r the point.
OverlayBenchTotals LinesBenchGeos(const GeosContext& geos, const OverlayBenchGeosLayer& regions,
                                  const std::vector<GEOSGeometry*>& shapes, bool points, int mode)
{
    GEOSContextHandle_t h = geos.h();
    std::vector<const GEOSPreparedGeometry*> prepared(regions.polygons.size());
    for (size_t i = 0; i < prepared.size(); ++i)
        prepared[i] = GEOSPrepare_r(h, regions.polygons[i]);
    GEOSSTRtree* tree = OverlayBenchTree(h, regions);
    OverlayBenchTotals totals;
    std::vector<size_t> candidates;
    for (GEOSGeometry* shape : shapes) {
        candidates.clear();
        GEOSSTRtree_query_r(h, tree, shape, CountryRegions::CollectIndex, &candidates);
        std::sort(candidates.begin(), candidates.end());
        if (points) {
            bool in = false;
            for (size_t k : candidates)
                if (GEOSPreparedIntersects_r(h, prepared[k], shape) == 1) {
                    in = true;
                    break;
                }
            if (in == (mode == 0))
                ++totals.count;
            continue;
        }
        if (mode == 0) {
            for (size_t k : candidates) {
                if (GEOSPreparedIntersects_r(h, prepared[k], shape) != 1)
                    continue;
                GEOSGeometry* piece = GEOSIntersection_r(h, shape, regions.polygons[k]);
                double length = 0;
                if (piece)
                    GEOSLength_r(h, piece, &length);
                GEOSGeom_destroy_r(h, piece);
                if (length > 0) {
                    ++totals.count;
                    totals.area += length;
                }
            }
            continue;
        }
        GEOSGeometry* left = GEOSGeom_clone_r(h, shape);
        for (size_t k : candidates) {
            if (!left || GEOSisEmpty_r(h, left))
                break;
            if (GEOSPreparedIntersects_r(h, prepared[k], left) != 1)
                continue;
            GEOSGeometry* rest = GEOSDifference_r(h, left, regions.polygons[k]);
            GEOSGeom_destroy_r(h, left);
            left = rest;
        }
        double length = 0;
        if (left)
            GEOSLength_r(h, left, &length);
        GEOSGeom_destroy_r(h, left);
        if (length > 0) {
            ++totals.count;
            totals.area += length;
        }
    }
    GEOSSTRtree_destroy_r(h, tree);
    for (const GEOSPreparedGeometry* p : prepared)
        GEOSPreparedGeom_destroy_r(h, p);
    return totals;
}

void LinesBenchRunGeos(benchmark::State& state, int key, int mode)
{
    std::string why;
    LinesBenchCase* c = LinesBenchGet(key, why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    const bool points = key >= 10;
    GeosContext geos;
    OverlayBenchGeosLayer regions(geos, c->layer);
    std::vector<GEOSGeometry*> shapes;
    shapes.reserve(c->shapes.size());
    for (const auto& p : c->shapes) {
        GEOSGeometry* g = points ? GEOSGeom_createPointFromXY_r(geos.h(), p[0].x, p[0].y) : geos.Line(p);
        if (g)
            shapes.push_back(g);
    }
    OverlayBenchTotals totals;
    for (auto _ : state)
        totals = LinesBenchGeos(geos, regions, shapes, points, mode);
    state.counters["records"] = double(totals.count);
    state.counters["length"] = totals.area;
    auto ours = LinesBenchOurs().find({key, mode});
    if (ours == LinesBenchOurs().end()) {
        for (GEOSGeometry* g : shapes)
            GEOSGeom_destroy_r(geos.h(), g);
        return;
    }
    bool same = OverlayBenchSame(totals, ours->second);
    if (key == 0) {
        // Some borders run along lattice lines (the outer edges at 180 and
        // -90 degrees among them). Such a part is the squares' (erase drops
        // it, as GEOS does: the lengths agree within 1e-6), and intersect
        // may give it to only one of the two squares sharing the edge
        // (ours stops once its pieces add up to the line), where GEOS
        // gives it to both: ours lies between GEOS's pieces less the
        // borders on the inner lattice lines counted again and GEOS's
        // pieces (measured here, after the timing).
        GEOSSTRtree* tree = OverlayBenchTree(geos.h(), regions);
        std::vector<size_t> candidates;
        double along = 0, again = 0;
        for (GEOSGeometry* shape : shapes) {
            candidates.clear();
            GEOSSTRtree_query_r(geos.h(), tree, shape, CountryRegions::CollectIndex, &candidates);
            std::vector<GEOSGeometry*> edges;
            for (size_t k : candidates) {
                GEOSGeometry* edge = GEOSBoundary_r(geos.h(), regions.polygons[k]);
                GEOSGeometry* on = edge ? GEOSIntersection_r(geos.h(), shape, edge) : nullptr;
                double length = 0;
                if (on)
                    GEOSLength_r(geos.h(), on, &length);
                again += length;
                GEOSGeom_destroy_r(geos.h(), on);
                if (edge)
                    edges.push_back(edge);
            }
            if (edges.empty())
                continue;
            GEOSGeometry* all = GEOSGeom_createCollection_r(geos.h(), GEOS_GEOMETRYCOLLECTION, edges.data(),
                                                            unsigned(edges.size()));
            GEOSGeometry* merged = GEOSUnaryUnion_r(geos.h(), all);
            GEOSGeometry* on = merged ? GEOSIntersection_r(geos.h(), shape, merged) : nullptr;
            double length = 0;
            if (on)
                GEOSLength_r(geos.h(), on, &length);
            along += length;
            GEOSGeom_destroy_r(geos.h(), on);
            GEOSGeom_destroy_r(geos.h(), merged);
            GEOSGeom_destroy_r(geos.h(), all);
        }
        GEOSSTRtree_destroy_r(geos.h(), tree);
        again -= along;
        state.counters["along"] = mode == 1 ? along : again;
        if (mode == 1) {
            same = std::fabs(totals.area - ours->second.area) <= 1e-6 * std::max(1.0, ours->second.area);
        } else {
            // The lattice covers every border: each side gives every
            // border's length once, and the parts on inner lattice lines
            // a second time to the other square, wholly or in part (ours
            // stops once its pieces add up to the line). Both must lie in
            // that range; the figures are printed.
            double full = 0;
            for (GEOSGeometry* shape : shapes) {
                double length = 0;
                GEOSLength_r(geos.h(), shape, &length);
                full += length;
            }
            const double slack = 1e-6 * std::max(1.0, full);
            auto within = [&](double length) { return length >= full - slack && length <= full + again + slack; };
            same = within(ours->second.area) && within(totals.area);
            std::fprintf(stderr,
                         "Lines 0/0: borders %.12g; ours %ld pieces, %.12g; GEOS %ld pieces, %.12g (on inner "
                         "lattice lines, counted twice: %.12g)\n",
                         full, ours->second.count, ours->second.area, totals.count, totals.area, again);
        }
    }
    for (GEOSGeometry* g : shapes)
        GEOSGeom_destroy_r(geos.h(), g);
    if (!same) {
        std::fprintf(stderr, "GEOS %ld records, length %.12g; ours %ld records, length %.12g\n", totals.count,
                     totals.area, ours->second.count, ours->second.area);
        state.SkipWithError("GEOS's records or length differ from ours");
    }
}

// What the recordsets alone cost point overlay: the source walked with
// GetGeometry and as many records written as our last run wrote (each
// with both values), no region tested.
void PointsStore_Ours(benchmark::State& state)
{
    const int key = int(state.range(0)), mode = int(state.range(1));
    std::string why;
    LinesBenchCase* c = LinesBenchGet(key, why);
    const auto ours = LinesBenchOurs().find({key, mode});
    if (!c || ours == LinesBenchOurs().end()) {
        state.SkipWithError(c ? "run Points/Ours first" : why.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        c->result->Truncate();
        state.ResumeTiming();
        QlRecordset* a = c->lines->Query(QlQueryDef());
        QlRecordset* r = c->result->Query(QlQueryDef());
        QlGeometry* geometry = nullptr;
        QlVariant value;
        long written = 0;
        for (a->MoveFirst(); !a->IsEOF(); a->MoveNext()) {
            if (!a->GetGeometry(geometry) || !geometry)
                continue;
            if (written >= ours->second.count)
                continue;
            if (r->AddNew(geometry, false) <= 0)
                continue;
            a->GetFieldValue(QlString("ORD"), value);
            r->SetFieldValue(QlString("SORD"), value);
            r->SetFieldValue(QlString("OORD"), value);
            r->Update();
            ++written;
        }
        delete geometry;
        c->lines->ReleaseRecordset(a);
        c->result->ReleaseRecordset(r);
    }
}

void Lines_Ours(benchmark::State& state) { LinesBenchRunOurs(state, int(state.range(0)), int(state.range(1))); }
void Lines_Geos(benchmark::State& state) { LinesBenchRunGeos(state, int(state.range(0)), int(state.range(1))); }
void Points_Ours(benchmark::State& state) { LinesBenchRunOurs(state, int(state.range(0)), int(state.range(1))); }
void Points_Geos(benchmark::State& state) { LinesBenchRunGeos(state, int(state.range(0)), int(state.range(1))); }

const bool kLinesBenchRegistered = [] {
    for (int key : {1, 2, 0})
        for (int mode : {0, 1}) {
            benchmark::RegisterBenchmark("Lines/Ours", Lines_Ours)->Args({key, mode})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Lines/Geos", Lines_Geos)->Args({key, mode})->Unit(benchmark::kMillisecond);
        }
    for (int key : {10, 11})
        for (int mode : {0, 1}) {
            benchmark::RegisterBenchmark("Points/Ours", Points_Ours)->Args({key, mode})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Points/Geos", Points_Geos)->Args({key, mode})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("PointsStore/Ours", PointsStore_Ours)
                ->Args({key, mode})
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();
}  // namespace

QL_BENCH_RATIO_MAIN();

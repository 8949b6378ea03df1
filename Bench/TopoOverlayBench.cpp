// Region overlay beside GEOS on the same polygons, modes 0 to 5:
//  Lattice  n x n unit squares against the copy shifted by (0.5, 0.5),
//           n = 30, 100, 300.
// Ours: OverlayRegions from the two layers of a temporary-workspace data
// source into a result dataset emptied before every run (outside the
// timing). GEOS: an STRtree of the other layer built in every run, then per
// polygon GEOSIntersection_r with every candidate (modes 0, 2, 4) and
// GEOSDifference_r with the union of its candidates (the pieces of one
// layer only: modes 1 to 5, the overlay's side for 3 and 4); update adds the
// overlay polygons whole. Both sides count their result polygons and sum
// their areas; a difference fails the row. The country borders of
// TopoBenchData.h are not run here: their rings are no polygon layer of
// countries (holes and islands come as separate rings).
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
#include "Topology/QlTopoOverlay.h"

using namespace Qel;

namespace {

using Ring = std::vector<QlPoint2D>;

// The n x n unit squares from (shift, shift), closed rings.
std::vector<Ring> OverlayBenchSquares(int n, double shift)
{
    std::vector<Ring> rings;
    rings.reserve(size_t(n) * size_t(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const double x = c + shift, y = r + shift;
            rings.push_back({{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}});
        }
    return rings;
}

struct OverlayBenchTotals {
    long count = 0;
    double area = 0;
};

bool OverlayBenchSame(const OverlayBenchTotals& a, const OverlayBenchTotals& b)
{
    return a.count == b.count && std::fabs(a.area - b.area) <= 1e-9 * std::max(1.0, std::fabs(b.area));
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
    std::vector<Ring> ringsA, ringsB;
};

QlDatasetVector* OverlayBenchDataset(QlDataSource& source, const char* name, const std::vector<Ring>& rings)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Region;
    QlDatasetVector* dataset = source.CreateDatasetVector(info);
    if (!dataset || (!dataset->IsOpen() && !dataset->Open()))
        return nullptr;
    if (rings.empty()) {
        dataset->CreateField("SORD", QlFieldInfo::Int32, 4, 0);
        dataset->CreateField("OORD", QlFieldInfo::Int32, 4, 0);
        return dataset;
    }
    dataset->CreateField("ORD", QlFieldInfo::Int32, 4, 0);
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    QlGeoRegion region;
    for (size_t i = 0; i < rings.size(); ++i) {
        region.Make(rings[i].data(), int(rings[i].size()));
        if (rs->AddNew(&region, 0) == -1)
            return nullptr;
        rs->SetFieldValue(QlString("ORD"), QlVariant(int(i)));
        if (rs->Update() <= 0)
            return nullptr;
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

OverlayBenchLayers* OverlayBenchLattice(int n)
{
    static std::map<int, std::unique_ptr<OverlayBenchLayers>> made;
    auto& slot = made[n];
    if (slot)
        return slot.get();
    auto layers = std::make_unique<OverlayBenchLayers>();
    layers->source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (!layers->source || !layers->source->Create())
        return nullptr;
    layers->ringsA = OverlayBenchSquares(n, 0);
    layers->ringsB = OverlayBenchSquares(n, 0.5);
    layers->a = OverlayBenchDataset(*layers->source, "A", layers->ringsA);
    layers->b = OverlayBenchDataset(*layers->source, "B", layers->ringsB);
    layers->result = OverlayBenchDataset(*layers->source, "R", {});
    if (!layers->a || !layers->b || !layers->result)
        return nullptr;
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
    OverlayBenchGeosLayer(const GeosContext& g, const std::vector<Ring>& rings) : geos(g)
    {
        polygons.reserve(rings.size());
        for (const Ring& ring : rings)
            polygons.push_back(geos.Polygon(ring));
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
                GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(), unsigned(parts.size()));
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

void Lattice_Ours(benchmark::State& state)
{
    const int n = int(state.range(0)), mode = int(state.range(1));
    OverlayBenchLayers* layers = OverlayBenchLattice(n);
    if (!layers) {
        state.SkipWithError("the temporary workspace is not loaded beside the program");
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
    if (!OverlayBenchSame(ours, OverlayBenchExpected(n, mode)))
        state.SkipWithError("our records or area differ from the lattice's");
    state.counters["records"] = double(ours.count);
}

void Lattice_Geos(benchmark::State& state)
{
    const int n = int(state.range(0)), mode = int(state.range(1));
    OverlayBenchLayers* layers = OverlayBenchLattice(n);
    if (!layers) {
        state.SkipWithError("the temporary workspace is not loaded beside the program");
        return;
    }
    GeosContext geos;
    OverlayBenchGeosLayer a(geos, layers->ringsA), b(geos, layers->ringsB);
    OverlayBenchTotals totals;
    for (auto _ : state)
        totals = OverlayBenchGeos(geos, a, b, mode);
    auto ours = OverlayBenchOurs().find({n, mode});
    if (ours != OverlayBenchOurs().end() && !OverlayBenchSame(totals, ours->second))
        state.SkipWithError("GEOS's records or area differ from ours");
    if (!OverlayBenchSame(totals, OverlayBenchExpected(n, mode)))
        state.SkipWithError("GEOS's records or area differ from the lattice's");
    state.counters["records"] = double(totals.count);
}

// Both sides of one size and mode one after the other.
const bool kOverlayBenchRegistered = [] {
    for (int n : {30, 100, 300})
        for (int mode = 0; mode < 6; ++mode) {
            benchmark::RegisterBenchmark("Lattice/Ours", Lattice_Ours)->Args({n, mode})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("Lattice/Geos", Lattice_Geos)->Args({n, mode})->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN();

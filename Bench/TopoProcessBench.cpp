// Topology validation and four-colouring beside GEOS, on temporary-workspace
// datasets:
//  Validate   rule 0 on one layer of a 100 x 100 and a 300 x 300 lattice of
//             rectangles 1.25 wide and 1 high on a unit spacing (each
//             overlaps its neighbours in the row by a quarter and shares its
//             top and bottom with the rows beside), the dirty area over all
//             of it. Ours: ValidateTopology (the
//             old errors deleted, the members prepared, the check, one error
//             record per reported pair with the common area). GEOS: the
//             squares read from the same dataset, an STRtree self-join and
//             GEOSIntersection_r of every overlapping pair. The members are
//             prepared once before the timing, so that every iteration sees
//             the same squares; the dirty area is set again untimed.
//  FourColor  100 x 100 and 300 x 300 lattices of unit squares (argument n)
//             and a random brick map of 300 rows over a width of 300
//             (argument 0). Ours: FourColor into an existing field. GEOS:
//             the adjacency alone: the regions read from the same dataset,
//             an STRtree and GEOSRelatePattern_r "****1****" per candidate
//             pair.
// Checked: every unordered pair of GEOS's self-join is a pair of ours with
// the same area, and no other; every adjacent pair of GEOS's differs in
// colour and no colour is above 5.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "BrickMap.h"
#include "Engine/QlDatasetTopo.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "Operation/QlFourColor.h"
#include "Operation/QlTopoProcess.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

using Ring = std::vector<QlPoint2D>;

const char* const kFields[] = {"VnObjectID",       "VnObjectID2", "VnDatasetID",
                               "VnCheckDatasetID", "VnException", "VnRuleType"};

class BenchTopo : public QlDatasetTopo {
public:
    explicit BenchTopo(QlDataSource* ds) { m_pDataSource = ds; }
    unsigned char Open() override { return m_bOpen = 1; }
    void Close() override { m_bOpen = 0; }
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    QlString GetName() override { return QlString("Topo"); }
    unsigned char Rename(const QlString&) override { return 0; }
    int GetOptions() override { return 0; }
    unsigned char SaveInfo() override { return 1; }
    unsigned char RefreshInfo() override { return 1; }
    void SetOptions(int) override {}
    void SetErrorDatasets(const std::vector<QlDatasetVector*>& datasets)
    {
        for (QlDatasetVector* dataset : datasets)
            m_errorDatasets.Add(dataset);
    }
};

QlDatasetVector* NewDataset(QlWdbDataSource& ds, const char* name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    QlDatasetVector* dataset = ds.CreateDatasetVector(info);
    if (dataset)
        dataset->Open();
    return dataset;
}

void WriteRings(QlDatasetVector* dataset, const std::vector<Ring>& rings)
{
    QlRecordset* rs = dataset->Query(QlQueryDef());
    QlGeoRegion region;
    for (const Ring& ring : rings)
        if (region.Make(ring.data(), int(ring.size()))) {
            rs->AddNew(&region, 0);
            rs->Update();
        }
    dataset->ReleaseRecordset(rs);
}

Ring Rectangle(double x, double y, double width, double height)
{
    return {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}, {x, y}};
}

// n x n rectangles on a unit spacing.
std::vector<Ring> Lattice(int n, double width, double height)
{
    std::vector<Ring> rings;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            rings.push_back(Rectangle(c, r, width, height));
    return rings;
}

// The regions of a dataset as GEOS polygons with their record ids.
struct GeosLayer {
    std::vector<GEOSGeometry*> polygons;
    std::vector<int> ids;
};

void ReadGeos(const GeosContext& g, QlDatasetVector* dataset, GeosLayer& layer)
{
    QlRecordset* rs = dataset->Query(QlQueryDef());
    QlGeometry* geometry = nullptr;
    Ring ring;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(geometry) || !geometry)
            continue;
        const auto* region = static_cast<const QlGeoRegion*>(geometry);
        ring.assign(region->GetPoints(0), region->GetPoints(0) + region->GetPointCount());
        layer.polygons.push_back(g.Polygon(ring));
        layer.ids.push_back(rs->GetID());
    }
    delete geometry;
    dataset->ReleaseRecordset(rs);
}

void FreeGeos(const GeosContext& g, GeosLayer& layer)
{
    for (GEOSGeometry* p : layer.polygons)
        GEOSGeom_destroy_r(g.h(), p);
    layer.polygons.clear();
}

// The candidate pairs (i < j) of an STRtree self-join, given to visit.
template <class Visit>
void SelfJoin(const GeosContext& g, const GeosLayer& layer, Visit visit)
{
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    for (size_t i = 0; i < layer.polygons.size(); ++i)
        GEOSSTRtree_insert_r(g.h(), tree, layer.polygons[i], reinterpret_cast<void*>(i));
    struct Query {
        size_t self;
        std::vector<size_t> found;
    } query{0, {}};
    for (size_t i = 0; i < layer.polygons.size(); ++i) {
        query.self = i;
        query.found.clear();
        GEOSSTRtree_query_r(
            g.h(), tree, layer.polygons[i],
            [](void* item, void* data) {
                auto* q = static_cast<Query*>(data);
                const size_t j = reinterpret_cast<size_t>(item);
                if (j > q->self)
                    q->found.push_back(j);
            },
            &query);
        for (size_t j : query.found)
            visit(i, j);
    }
    GEOSSTRtree_destroy_r(g.h(), tree);
}

// ---- Validation -----------------------------------------------------------------------

struct ValidateInput {
    QlWdbDataSource ds;
    std::unique_ptr<BenchTopo> topo;
    QlDatasetVector* squares = nullptr;
    QlDatasetVector* regionErrors = nullptr;
    QlGeoRegion area;

    explicit ValidateInput(int n)
    {
        ds.Create();
        squares = NewDataset(ds, "Squares", QlDataset::Region);
        WriteRings(squares, Lattice(n, 1.25, 1));
        std::vector<QlDatasetVector*> errors;
        const char* names[] = {"PointErrors", "LineErrors", "RegionErrors"};
        const QlDataset::DatasetType types[] = {QlDataset::Point, QlDataset::Line, QlDataset::Region};
        for (int k = 0; k < 3; ++k) {
            errors.push_back(NewDataset(ds, names[k], types[k]));
            for (const char* field : kFields)
                errors.back()->CreateField(QlString(field), QlFieldInfo::Int32, 4, 0);
        }
        regionErrors = errors[2];
        errors.push_back(NewDataset(ds, "DirtyArea", QlDataset::Region));
        topo = std::make_unique<BenchTopo>(&ds);
        topo->SetErrorDatasets(errors);
        topo->SetInterval(1e-6);
        topo->AddDataset(squares, 0);
        topo->AddRule(squares, TopoRegionOverlap);
        area.Make(QlRect2D(-10, n + 10, n + 10, -10), 1);
        // The preparation's vertices made once.
        Dirty();
        QlTopoProcess::ValidateTopology(topo.get());
    }
    void Dirty() { topo->SaveDirtyRegion(&area); }
};

ValidateInput& Validation(int n)
{
    static std::map<int, std::unique_ptr<ValidateInput>> inputs;
    auto& slot = inputs[n];
    if (!slot)
        slot = std::make_unique<ValidateInput>(n);
    return *slot;
}

// Unordered pair -> area, of ours or of GEOS.
using PairAreas = std::map<std::pair<int, int>, double>;
std::map<int, PairAreas> g_oursPairs;
bool g_oursBad = false;

void Validate_Ours(benchmark::State& state)
{
    ValidateInput& input = Validation(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        input.Dirty();
        state.ResumeTiming();
        if (!QlTopoProcess::ValidateTopology(input.topo.get())) {
            state.SkipWithError("ValidateTopology failed");
            return;
        }
    }
    PairAreas& ours = g_oursPairs[int(state.range(0))];
    ours.clear();
    QlRecordset* rs = input.regionErrors->Query(QlQueryDef());
    QlGeometry* geometry = nullptr;
    size_t records = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++records) {
        QlVariant a, b;
        rs->GetFieldValue(QlString("VnObjectID"), a);
        rs->GetFieldValue(QlString("VnObjectID2"), b);
        const double area = rs->GetGeometry(geometry) && geometry ? std::fabs(geometry->GetArea()) : -1;
        const int ia = a.ToInt(), ib = b.ToInt();
        const std::pair<int, int> key(std::min(ia, ib), std::max(ia, ib));
        auto it = ours.find(key);
        if (it != ours.end() && std::fabs(it->second - area) > 1e-9)
            g_oursBad = true;
        ours[key] = area;
    }
    delete geometry;
    input.regionErrors->ReleaseRecordset(rs);
    state.counters["records"] = double(records);
    state.counters["pairs"] = double(ours.size());
}

void Validate_Geos(benchmark::State& state)
{
    ValidateInput& input = Validation(int(state.range(0)));
    GeosContext g;
    PairAreas pairs;
    for (auto _ : state) {
        pairs.clear();
        GeosLayer layer;
        ReadGeos(g, input.squares, layer);
        SelfJoin(g, layer, [&](size_t i, size_t j) {
            GEOSGeometry* common = GEOSIntersection_r(g.h(), layer.polygons[i], layer.polygons[j]);
            double area = 0;
            if (common && GEOSArea_r(g.h(), common, &area) && area > 0)
                pairs[std::minmax(layer.ids[i], layer.ids[j])] = area;
            GEOSGeom_destroy_r(g.h(), common);
        });
        FreeGeos(g, layer);
    }
    state.counters["pairs"] = double(pairs.size());
    const PairAreas& ours = g_oursPairs[int(state.range(0))];
    if (ours.empty())
        return;
    bool same = !g_oursBad && pairs.size() == ours.size();
    for (const auto& [key, area] : pairs) {
        auto it = ours.find(key);
        same = same && it != ours.end() && std::fabs(it->second - area) <= 1e-9;
    }
    if (!same)
        state.SkipWithError("GEOS finds other overlapping pairs or areas");
}

// ---- Four-colouring -------------------------------------------------------------------

struct ColourInput {
    QlWdbDataSource ds;
    QlDatasetVector* regions = nullptr;

    explicit ColourInput(const std::vector<Ring>& rings)
    {
        ds.Create();
        regions = NewDataset(ds, "Regions", QlDataset::Region);
        WriteRings(regions, rings);
        regions->CreateField(QlString("Colour"), QlFieldInfo::Int16, 4, 0);
    }
};

ColourInput& Colouring(int n)
{
    static std::map<int, std::unique_ptr<ColourInput>> inputs;
    auto& slot = inputs[n];
    if (!slot)
        slot = std::make_unique<ColourInput>(n > 0 ? Lattice(n, 1, 1) : BrickMap::Bricks(300, 300, 7).rings);
    return *slot;
}

void FourColor_Ours(benchmark::State& state)
{
    ColourInput& input = Colouring(int(state.range(0)));
    for (auto _ : state) {
        QlFourColor colour;
        if (!colour.FourColor(input.regions, QlString("Colour"))) {
            state.SkipWithError("FourColor failed");
            return;
        }
    }
}

void FourColor_Geos(benchmark::State& state)
{
    ColourInput& input = Colouring(int(state.range(0)));
    GeosContext g;
    std::vector<std::pair<int, int>> adjacent;
    for (auto _ : state) {
        adjacent.clear();
        GeosLayer layer;
        ReadGeos(g, input.regions, layer);
        SelfJoin(g, layer, [&](size_t i, size_t j) {
            if (GEOSRelatePattern_r(g.h(), layer.polygons[i], layer.polygons[j], "****1****") == 1)
                adjacent.emplace_back(layer.ids[i], layer.ids[j]);
        });
        FreeGeos(g, layer);
    }
    state.counters["adjacent"] = double(adjacent.size());
    // Ours ran before: its colours are in the field.
    std::map<int, int> colours;
    QlRecordset* rs = input.regions->Query(QlQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlVariant value;
        rs->GetFieldValue(QlString("Colour"), value);
        colours[rs->GetID()] = value.ToInt();
    }
    input.regions->ReleaseRecordset(rs);
    int most = 0;
    for (const auto& [id, c] : colours)
        most = std::max(most, c);
    state.counters["colours"] = most;
    bool proper = most >= 1 && most <= 5;
    for (const auto& [a, b] : adjacent)
        proper = proper && colours[a] != colours[b] && colours[a] >= 1;
    if (!proper)
        state.SkipWithError("the colouring is not proper for GEOS's adjacency");
}

}  // namespace

BENCHMARK(Validate_Ours)->Name("Validate/Ours")->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Validate_Geos)->Name("Validate/Geos")->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(FourColor_Ours)->Name("FourColor/Ours")->Arg(100)->Arg(300)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FourColor_Geos)->Name("FourColor/Geos")->Arg(100)->Arg(300)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

QL_BENCH_RATIO_MAIN();

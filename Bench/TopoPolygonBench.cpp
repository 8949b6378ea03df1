// Polygon building beside GEOSPolygonize on the same noded lines:
//  Regions    TopoBuildPolygon into regions on the pieces of an N x N
//             lattice (N = 100, 300, 1000: up to 10^6 faces) read from a
//             temporary-workspace dataset, and on the segments of the
//             country borders noded by LineDTIntersect and
//             LineDTClearRepeateLine (where the borders can be fetched);
//             GEOS: GEOSPolygonize of the same lines as the dataset holds
//             them, made once.
//  RegionsEx  TopoBuildPolygonEx (its containment search tests every larger
//             ring, quadratic by design) on small lattices.
//  Dataset    TopoBuildPolygon into type-30 region datasets (result and
//             scratch made afresh for every run, outside the timing; the
//             lines carry the side fields, written by every run) on
//             lattices of 10^4 and 10^5 faces and on the country borders;
//             GEOS as above.
//  Stores     the same through the scratch-store variant (its threshold
//             lowered) on 10^5 faces, beside the in-memory variant
//             ("Memory").
// Both sides count the faces and sum their areas (faces below 1e-10 of
// GEOS's are no faces of ours); a difference fails the row. The regions
// and GEOS's result are freed inside the timing.
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoBuild.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;
using TopoBenchData::Lines;

namespace {

// The pieces of an n x n lattice of points: the unit segments between
// neighbours.
Lines LatticePieces(int n)
{
    Lines pieces;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            if (c + 1 < n)
                pieces.push_back({{double(c), double(r)}, {double(c + 1), double(r)}});
            if (r + 1 < n)
                pieces.push_back({{double(c), double(r)}, {double(c), double(r + 1)}});
        }
    return pieces;
}

GeosContext& Geos()
{
    static GeosContext g;
    return g;
}

struct Faces {
    long count = 0;
    double area = 0;
};

// One input: the pieces in a workspace dataset and as GEOS lines.
struct Input {
    std::unique_ptr<QlWdbDataSource> source;
    QlDatasetVector* dataset = nullptr;
    std::vector<GEOSGeometry*> geos;
    bool ok = false;
    bool sideFields = false;
    std::string why;
};

// The lines made by make, written into a workspace dataset and, when node
// is set, noded there by LineDTIntersect and LineDTClearRepeateLine.
Input& InputFor(const std::string& key, const std::function<Lines(std::string&)>& make, bool node = false)
{
    static std::map<std::string, std::unique_ptr<Input>> inputs;
    const GeosContext& g = Geos();
    auto& slot = inputs[key];
    if (slot)
        return *slot;
    slot = std::make_unique<Input>();
    Input& in = *slot;
    const Lines pieces = make(in.why);
    if (pieces.empty())
        return in;
    in.source = std::make_unique<QlWdbDataSource>();
    if (!in.source->Create()) {
        in.why = "the temporary workspace did not open";
        return in;
    }
    QlDatasetVectorInfo info;
    info.m_strName = "Pieces";
    info.m_nType = QlDataset::Line;
    in.dataset = in.source->CreateDatasetVector(info);
    if (!in.dataset || TopoBenchData::WriteLines(*in.dataset, pieces) != int(pieces.size())) {
        in.why = "the pieces were not written";
        return in;
    }
    if (node) {
        QlTopoBuild builder(in.dataset);
        if (!builder.LineDTIntersect(in.dataset, -1) || !builder.LineDTClearRepeateLine(in.dataset, -1)) {
            in.why = "the lines were not noded";
            return in;
        }
        // Crossing points are computed once a line, so the pieces of two
        // crossing lines may end a rounding apart: GEOS would see gaps
        // where the builder's interval joins them. Both sides get the
        // pieces on a 1e-9 grid, repeats removed again.
        Lines snapped;
        QlRecordset* rs = in.dataset->Query(QlQueryDef());
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); rs && !rs->IsEOF(); rs->MoveNext()) {
            const QlGeoLine* line = rs->GetGeometry(geometry) ? dynamic_cast<const QlGeoLine*>(geometry) : nullptr;
            if (!line)
                continue;
            TopoBenchData::Polyline piece;
            for (int i = 0; i < line->GetPointCount(); ++i) {
                const QlPoint2D& p = line->GetPoints(0)[i];
                const QlPoint2D q(std::round(p.x * 1e9) / 1e9, std::round(p.y * 1e9) / 1e9);
                if (piece.empty() || !(piece.back() == q))
                    piece.push_back(q);
            }
            if (piece.size() >= 2)
                snapped.push_back(std::move(piece));
        }
        delete geometry;
        in.dataset->ReleaseRecordset(rs);
        info.m_strName = "Snapped";
        in.dataset = in.source->CreateDatasetVector(info);
        if (!in.dataset || TopoBenchData::WriteLines(*in.dataset, snapped) != int(snapped.size()) ||
            !builder.LineDTClearRepeateLine(in.dataset, -1)) {
            in.why = "the snapped pieces were not written";
            return in;
        }
    }
    // GEOS gets the lines as the dataset holds them.
    QlRecordset* rs = in.dataset->Query(QlQueryDef());
    if (!rs) {
        in.why = "the pieces cannot be read";
        return in;
    }
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const QlGeoLine* line = rs->GetGeometry(geometry) ? dynamic_cast<const QlGeoLine*>(geometry) : nullptr;
        if (line && line->GetPointCount() > 0)
            in.geos.push_back(
                g.Line(TopoBenchData::Polyline(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount())));
    }
    delete geometry;
    in.dataset->ReleaseRecordset(rs);
    in.ok = true;
    return in;
}

Faces OurFaces(QlDatasetVector* dataset, bool exhaustive, bool& ok)
{
    QlArray<QlGeoRegion*> regions;
    QlTopoBuild builder;
    ok = exhaustive ? builder.TopoBuildPolygonEx(dataset, regions) : builder.TopoBuildPolygon(dataset, regions);
    Faces faces;
    for (QlGeoRegion* r : regions) {
        if (!r)
            continue;
        ++faces.count;
        faces.area += r->GetArea();
        delete r;
    }
    return faces;
}

Faces GeosFaces(const std::vector<GEOSGeometry*>& lines)
{
    GEOSContextHandle_t h = Geos().h();
    GEOSGeometry* result = GEOSPolygonize_r(h, lines.data(), unsigned(lines.size()));
    Faces faces;
    for (int i = 0; result && i < GEOSGetNumGeometries_r(h, result); ++i) {
        double area = 0;
        GEOSArea_r(h, GEOSGetGeometryN_r(h, result, i), &area);
        if (area >= 1e-10) {
            ++faces.count;
            faces.area += area;
        }
    }
    if (result)
        GEOSGeom_destroy_r(h, result);
    return faces;
}

bool Agree(const Faces& a, const Faces& b)
{
    return a.count == b.count && std::fabs(a.area - b.area) <= 1e-9 * std::fabs(b.area);
}

// Runs one side on the input; the other side's answer is computed once and
// compared.
void Run(benchmark::State& state, Input& in, bool ours, bool exhaustive)
{
    if (!in.ok) {
        state.SkipWithError(("no input: " + in.why).c_str());
        return;
    }
    bool ok = false;
    const Faces reference = GeosFaces(in.geos);
    Faces faces;
    for (auto _ : state) {
        faces = ours ? OurFaces(in.dataset, exhaustive, ok) : GeosFaces(in.geos);
        benchmark::DoNotOptimize(faces.area);
    }
    if (ours && !ok) {
        state.SkipWithError("TopoBuildPolygon failed");
        return;
    }
    if (!Agree(faces, reference)) {
        char text[160];
        std::snprintf(text, sizeof text, "faces differ: %ld (area %.17g) against GEOS %ld (area %.17g)", faces.count,
                      faces.area, reference.count, reference.area);
        state.SkipWithError(text);
        return;
    }
    state.counters["faces"] = double(faces.count);
    state.counters["area"] = faces.area;
}

class DatasetBuilder : public QlTopoBuild {
public:
    using QlTopoBuild::s_polygonMemoryLines;
};

// TopoBuildPolygon into fresh result and scratch datasets of the input's
// workspace; the faces are the result records.
Faces DatasetFaces(benchmark::State& state, Input& in, bool stores, bool& ok)
{
    state.PauseTiming();
    static int run = 0;
    const std::string suffix = std::to_string(++run);
    QlDatasetVectorInfo info;
    info.m_nType = QlDataset::Region;
    info.m_strName = ("Result" + suffix).c_str();
    QlDatasetVector* result = in.source->CreateDatasetVector(info);
    info.m_strName = ("Scratch" + suffix).c_str();
    QlDatasetVector* scratch = in.source->CreateDatasetVector(info);
    const int before = DatasetBuilder::s_polygonMemoryLines;
    if (stores)
        DatasetBuilder::s_polygonMemoryLines = 0;
    state.ResumeTiming();
    QlTopoBuild builder;
    ok = result && scratch && builder.TopoBuildPolygon(in.dataset, result, scratch, 0);
    state.PauseTiming();
    DatasetBuilder::s_polygonMemoryLines = before;
    Faces faces;
    if (result && (result->IsOpen() || result->Open())) {
        QlRecordset* rs = result->Query(QlQueryDef());
        QlGeometry* g = nullptr;
        for (rs->MoveFirst(); rs && !rs->IsEOF(); rs->MoveNext())
            if (rs->GetGeometry(g) && g) {
                ++faces.count;
                faces.area += g->GetArea();
            }
        delete g;
        result->ReleaseRecordset(rs);
    }
    in.source->DeleteDataset(("Result" + suffix).c_str());
    in.source->DeleteDataset(("Scratch" + suffix).c_str());
    state.ResumeTiming();
    return faces;
}

void RunDataset(benchmark::State& state, Input& in, const char* side, bool stores = false)
{
    if (!in.ok) {
        state.SkipWithError(("no input: " + in.why).c_str());
        return;
    }
    const std::string who = side;
    if (!in.sideFields) {
        in.dataset->CreateField(QlString("VnTopoLPolygon"), QlFieldInfo::Int32, 4, 0);
        in.dataset->CreateField(QlString("VnTopoRPolygon"), QlFieldInfo::Int32, 4, 0);
        in.sideFields = true;
    }
    const Faces reference = GeosFaces(in.geos);
    Faces faces;
    bool ok = true;
    for (auto _ : state) {
        if (who == "Geos")
            faces = GeosFaces(in.geos);
        else
            faces = DatasetFaces(state, in, stores, ok);
        benchmark::DoNotOptimize(faces.area);
    }
    if (!ok) {
        state.SkipWithError("TopoBuildPolygon failed");
        return;
    }
    if (!Agree(faces, reference)) {
        char text[160];
        std::snprintf(text, sizeof text, "faces differ: %ld (area %.17g) against GEOS %ld (area %.17g)", faces.count,
                      faces.area, reference.count, reference.area);
        state.SkipWithError(text);
        return;
    }
    state.counters["faces"] = double(faces.count);
}

Input& Lattice(int n)
{
    return InputFor("lattice" + std::to_string(n), [n](std::string&) { return LatticePieces(n); });
}

Input& Countries()
{
    return InputFor(
        "countries",
        [](std::string& why) {
            Lines rings;
            if (!TopoBenchData::CountryBorders(rings, why))
                return Lines();
            return TopoBenchData::Segments(rings);
        },
        true);
}

void Regions_Ours(benchmark::State& state) { Run(state, Lattice(int(state.range(0))), true, false); }
void Regions_Geos(benchmark::State& state) { Run(state, Lattice(int(state.range(0))), false, false); }
void RegionsEx_Ours(benchmark::State& state) { Run(state, Lattice(int(state.range(0))), true, true); }
void RegionsEx_Geos(benchmark::State& state) { Run(state, Lattice(int(state.range(0))), false, true); }
void Countries_Ours(benchmark::State& state) { Run(state, Countries(), true, false); }
void Countries_Geos(benchmark::State& state) { Run(state, Countries(), false, false); }
void Dataset_Ours(benchmark::State& state) { RunDataset(state, Lattice(int(state.range(0))), "Ours"); }
void Dataset_Geos(benchmark::State& state) { RunDataset(state, Lattice(int(state.range(0))), "Geos"); }
void DatasetCountries_Ours(benchmark::State& state) { RunDataset(state, Countries(), "Ours"); }
void DatasetCountries_Geos(benchmark::State& state) { RunDataset(state, Countries(), "Geos"); }
void Stores_Ours(benchmark::State& state) { RunDataset(state, Lattice(int(state.range(0))), "Ours", true); }
void Stores_Memory(benchmark::State& state) { RunDataset(state, Lattice(int(state.range(0))), "Memory"); }

}  // namespace

BENCHMARK(Regions_Ours)->Name("Regions/Ours")->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Regions_Geos)->Name("Regions/Geos")->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegionsEx_Ours)->Name("RegionsEx/Ours")->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(RegionsEx_Geos)->Name("RegionsEx/Geos")->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(Countries_Ours)->Name("Countries/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Countries_Geos)->Name("Countries/Geos")->Unit(benchmark::kMillisecond);

// Lattices of 101 and 317 points a side: 10^4 and 10^5 faces.
BENCHMARK(Dataset_Ours)->Name("Dataset/Ours")->Arg(101)->Arg(317)->Unit(benchmark::kMillisecond);
BENCHMARK(Dataset_Geos)->Name("Dataset/Geos")->Arg(101)->Arg(317)->Unit(benchmark::kMillisecond);
BENCHMARK(DatasetCountries_Ours)->Name("DatasetCountries/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DatasetCountries_Geos)->Name("DatasetCountries/Geos")->Unit(benchmark::kMillisecond);
BENCHMARK(Stores_Ours)->Name("Stores/Ours")->Arg(317)->Unit(benchmark::kMillisecond);
BENCHMARK(Stores_Memory)->Name("Stores/Memory")->Arg(317)->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN();

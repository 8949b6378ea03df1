// Picking up the boundaries of regions as lines beside GEOS, on
// temporary-workspace datasets:
//  Lattice    a 300 x 300 lattice of unit squares (marked in 3 x 3 windows);
//  Countries  the rings of the country borders of TopoBenchData.h, each a
//             region (only where the borders can be fetched and read).
// Ours: PickUpLine(dataset, output). GEOS: the same walk of the regions,
// GEOSBoundary of each, GEOSUnaryUnion of them all and the union's lines
// written into an output dataset of the same provider. Both sides compare
// the total length of the lines written: on the lattice within 1e-9 of it;
// on the country borders, whose neighbours' rings share stretches through
// different vertices, GEOS's union also merges those stretches while ours
// writes once only segments that both rings hold, so there ours may be
// longer, by at most 0.5 %. Each iteration writes into a new output (made
// untimed).
#include <geos_c.h>

#include <cmath>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoOperators.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

using Rings = std::vector<std::vector<QlPoint2D>>;

// One benchmark input. It owns the temporary data source behind the regions and the current
// output, so pointers to both are good only while it lives. A non-empty why means that the regions
// could not be read, and the rows then skip with that text.
struct Input {
    QlWdbDataSource ds;
    QlDatasetVector* regions = nullptr;
    int serial = 0;
    std::string why;

    explicit Input(const Rings& rings)
    {
        ds.Create();
        QlDatasetVectorInfo info;
        info.m_strName = "Regions";
        info.m_nType = QlDataset::Region;
        regions = ds.CreateDatasetVector(info);
        regions->Open();
        QlRecordset* rs = regions->Query(QlQueryDef());
        QlGeoRegion region;
        // A closed ring needs 3 corners and the repeated first one, so rings of fewer than 4
        // points are left out, as are those that Make refuses.
        for (const auto& ring : rings)
            if (ring.size() >= 4 && region.Make(ring.data(), int(ring.size()))) {
                rs->AddNew(&region, 0);
                rs->Update();
            }
        regions->ReleaseRecordset(rs);
    }

    // Replaces the output of the previous call by a new line dataset, so the pointer from that
    // call must no longer be used. The first call has nothing to delete and makes Lines1; the
    // second deletes Lines1 and makes Lines2. Returns null if the dataset cannot be created.
    QlDatasetVector* Output()
    {
        if (serial > 0)
            ds.DeleteDataset(QlString(("Lines" + std::to_string(serial)).c_str()));
        ++serial;
        QlDatasetVectorInfo info;
        info.m_strName = ("Lines" + std::to_string(serial)).c_str();
        info.m_nType = QlDataset::Line;
        QlDatasetVector* dv = ds.CreateDatasetVector(info);
        if (dv)
            dv->Open();
        return dv;
    }
};

// Each ring runs clockwise from its upper left corner and ends on it again, giving 5 points. An
// inner edge occurs twice, once in either direction: for n = 300 the 90000 rings hold 360000
// edges, of which 2 * 300 * 301 = 180600 are distinct, which is the total length to expect once
// shared edges are written once.
Rings LatticeRings(int n)
{
    Rings rings;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            rings.push_back({{double(c), double(r + 1)},
                             {double(c + 1), double(r + 1)},
                             {double(c + 1), double(r)},
                             {double(c), double(r)},
                             {double(c), double(r + 1)}});
    return rings;
}

// Built at the first call and shared by both lattice rows, so the output serial runs on from one
// row to the next.
Input& Lattice()
{
    static Input input(LatticeRings(300));
    return input;
}

Input& Countries()
{
    static Input* input = [] {
        TopoBenchData::Lines rings;
        std::string why;
        const bool read = TopoBenchData::CountryBorders(rings, why);
        // A failed read gives an empty region dataset and keeps the reason; after a good read why
        // is emptied, as the rows take any text in it for a failure.
        Input* made = new Input(read ? rings : Rings());
        made->why = read ? "" : why;
        return made;
    }();
    return *input;
}

double TotalLength(QlDatasetVector* dv)
{
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    double total = 0;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry)
            total += geometry->GetLength();
    delete geometry;
    dv->ReleaseRecordset(rs);
    return total;
}

// Length from the last finished run of Ours, 0 for the lattice and 1 for the countries. It stays
// -1 when Ours did not run or failed, and Geos then leaves out the comparison.
double g_oursLength[2] = {-1, -1};

void Ours(benchmark::State& state, Input& input, int which)
{
    if (!input.why.empty()) {
        state.SkipWithError(input.why.c_str());
        return;
    }
    double length = 0;
    for (auto _ : state) {
        // Making the output and measuring it stay outside the timed part, which holds only the
        // operator and its PickUpLine call.
        state.PauseTiming();
        QlDatasetVector* output = input.Output();
        state.ResumeTiming();
        QlTopoOperators op;
        if (!op.PickUpLine(input.regions, output, 0)) {
            state.SkipWithError("PickUpLine failed");
            return;
        }
        state.PauseTiming();
        length = TotalLength(output);
        state.ResumeTiming();
    }
    g_oursLength[which] = length;
    state.counters["length"] = length;
}

// Writes the lines of the union as records. GEOS counts a single LineString as one geometry and
// returns it as its own part 0, so the loop also covers a union that is not a collection.
void WriteUnion(const GeosContext& g, const GEOSGeometry* lines, QlRecordset* rs)
{
    QlGeoLine line;
    std::vector<QlPoint2D> points;
    for (int k = 0, n = GEOSGetNumGeometries_r(g.h(), lines); k < n; ++k) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), GEOSGetGeometryN_r(g.h(), lines, k));
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(g.h(), seq, &size);
        points.resize(size);
        for (unsigned i = 0; i < size; ++i)
            GEOSCoordSeq_getXY_r(g.h(), seq, i, &points[i].x, &points[i].y);
        if (size >= 2 && line.Make(points.data(), int(size))) {
            rs->AddNew(&line, 0);
            rs->Update();
        }
    }
}

void Geos(benchmark::State& state, Input& input, int which)
{
    if (!input.why.empty()) {
        state.SkipWithError(input.why.c_str());
        return;
    }
    GeosContext g;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* output = input.Output();
        state.ResumeTiming();
        QlRecordset* rs = input.regions->Query(QlQueryDef());
        std::vector<GEOSGeometry*> boundaries;
        QlGeometry* geometry = nullptr;
        std::vector<QlPoint2D> ring;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (!rs->GetGeometry(geometry) || !geometry)
                continue;
            const auto* region = static_cast<const QlGeoRegion*>(geometry);
            // The points are taken as one ring, which holds because Input makes each region from a
            // single ring.
            ring.assign(region->GetPoints(0), region->GetPoints(0) + region->GetPointCount());
            GEOSGeometry* polygon = g.Polygon(ring);
            boundaries.push_back(GEOSBoundary_r(g.h(), polygon));
            GEOSGeom_destroy_r(g.h(), polygon);
        }
        delete geometry;
        input.regions->ReleaseRecordset(rs);
        // The collection takes over the boundaries, so destroying it later frees them too and they
        // must not be destroyed one by one.
        GEOSGeometry* all = GEOSGeom_createCollection_r(g.h(), GEOS_GEOMETRYCOLLECTION, boundaries.data(),
                                                        unsigned(boundaries.size()));
        GEOSGeometry* united = GEOSUnaryUnion_r(g.h(), all);
        QlRecordset* out = output->Query(QlQueryDef());
        WriteUnion(g, united, out);
        output->ReleaseRecordset(out);
        GEOSGeom_destroy_r(g.h(), united);
        GEOSGeom_destroy_r(g.h(), all);
        state.PauseTiming();
        length = TotalLength(output);
        state.ResumeTiming();
    }
    state.counters["length"] = length;
    // The lower bound is the same for both inputs, the upper one is not: for a GEOS length of 1000
    // ours may lie between 999.999999 and 1005 on the countries, but only up to 1000.000001 on the
    // lattice.
    const double ours = g_oursLength[which], slack = which == 0 ? 1e-9 : 5e-3;
    state.counters["oursLength"] = ours;
    if (ours >= 0 && (ours < length * (1 - 1e-9) || ours > length * (1 + slack)))
        state.SkipWithError("GEOS gives another total length");
}

void PickUpLattice_Ours(benchmark::State& state) { Ours(state, Lattice(), 0); }
void PickUpLattice_Geos(benchmark::State& state) { Geos(state, Lattice(), 0); }
void PickUpCountries_Ours(benchmark::State& state) { Ours(state, Countries(), 1); }
void PickUpCountries_Geos(benchmark::State& state) { Geos(state, Countries(), 1); }

}  // namespace

// The Ours row of an input has to run before its Geos row, which reads the length that Ours
// stored.
BENCHMARK(PickUpLattice_Ours)->Name("PickUpLattice/Ours/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PickUpLattice_Geos)->Name("PickUpLattice/Geos/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PickUpCountries_Ours)->Name("PickUpCountries/Ours/-")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PickUpCountries_Geos)->Name("PickUpCountries/Geos/-")->Unit(benchmark::kMillisecond)->Iterations(5);

QL_BENCH_RATIO_MAIN();

// The overlay analyst beside GEOS OverlayNG on the same geometries:
//  Overlay   n x n unit squares against the copy shifted by (0.5, 0.5),
//            n = 100 and 300, modes 3 (intersect), 1 (erase), 5 (union);
//            arguments n and the mode; n = 0 is the countries of
//            CountryRegions.h against a 5 degree lattice (skipped, saying
//            why, without GDAL, npm or network; their areas are compared
//            within 1e-6 relative: ours cuts the borders with the node-snap
//            tolerance of its scratch lines). Ours: QlOverlayAnalyst::Overlay of
//            two datasets of a temporary workspace into a result emptied
//            before every run. GEOS: an STRtree of the operation layer, then
//            per source polygon GEOSIntersection_r with every candidate
//            (intersect) or GEOSDifference_r with the union of its
//            candidates (erase), and GEOSUnaryUnion_r of both layers (union).
//  Clip      10^5 random polylines by a 1000-vertex region (argument the
//            line count). Ours: ClipDatasets; GEOS: the region prepared,
//            lines it contains kept whole, the others GEOSIntersection_r.
// Both sides sum their areas (lengths for the clip); a difference fails the
// row.
#include <geos_c.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "CountryRegions.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "Operation/QlOverlayAnalyst.h"

using namespace Qel;

namespace {

using CountryRegions::Layer;
using CountryRegions::Ring;
using CountryRegions::Squares;

// The two layers of n (n > 0) or of the countries (0, read once); false
// with the reason in why.
bool OverlayLayers(int n, Layer& a, Layer& b, std::string& why)
{
    // The shift makes the totals easy to check by hand. A square meets up to four shifted ones in
    // quarters of 0.25, and those in the first row or column meet fewer. For n = 100 the
    // intersection is 99.5 * 99.5 = 9900.25, the erase leaves 10000 - 9900.25 = 99.75, and the
    // union covers 10099.75.
    if (n > 0) {
        a = Squares(n, n, 0, 0, 1);
        b = Squares(n, n, 0.5, 0.5, 1);
        return true;
    }
    // An empty layer is the sign of failure here, and why has then been handed to the reader for
    // the reason that Overlay reports.
    const Layer& countries = CountryRegions::CachedCountries(why);
    if (countries.empty())
        return false;
    a = countries;
    // 72 columns and 36 rows of 5 degrees starting at (-180, -90) span 360 by 180 degrees, so the
    // lattice covers the whole longitude and latitude range.
    b = Squares(72, 36, -180, -90, 5);
    return true;
}

// Owns the data source for the length of one benchmark run. The dataset pointers it hands out are
// not deleted by the callers, so they are used only while the Workspace is in scope.
struct Workspace {
    Workspace()
    {
        source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
        // A source that cannot be created is dropped at once, so a null source is the single
        // failure state that Dataset and the destructor have to test.
        if (source && !source->Create())
            source.reset();
    }
    // Closes the source before the unique_ptr member deletes it, as members are destroyed after
    // this body has run.
    ~Workspace()
    {
        if (source)
            source->Close();
    }
    QlDatasetVector* Dataset(const std::string& name, QlDataset::DatasetType type)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name.c_str();
        info.m_nType = type;
        // Null when there is no source or the dataset is not made; the callers check the pointers
        // before they fill or read anything.
        QlDatasetVector* d = source ? source->CreateDatasetVector(info) : nullptr;
        if (d && !d->IsOpen())
            d->Open();
        return d;
    }
    std::unique_ptr<QlDataSource> source;
};

// Stores the shapes through a recordset over the whole dataset. The shapes stay owned by the
// caller. One for which AddNew returns no positive value is passed over without a message, so a
// loss can show only in the comparison of totals.
void Fill(QlDatasetVector& d, const std::vector<std::unique_ptr<QlGeometry>>& shapes)
{
    QlRecordset* rs = d.Query(QlQueryDef());
    for (const auto& g : shapes)
        if (rs->AddNew(g.get(), 0) > 0)
            rs->Update();
    d.ReleaseRecordset(rs);
    // Bounds are computed once, after the recordset is released and all the shapes are in.
    d.ComputeBounds();
}

// Adds up the area or the length of the records. One geometry pointer starts null, is passed to
// GetGeometry for record after record, and is deleted once after the loop.
double Sum(QlDatasetVector& d, bool area)
{
    if (!d.IsOpen())
        d.Open();
    double total = 0;
    QlRecordset* rs = d.Query(QlQueryDef());
    QlGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(g) && g)
            total += area ? g->GetArea() : g->GetLength();
    delete g;
    d.ReleaseRecordset(rs);
    return total;
}

// Opens the dataset first if it is closed, then removes its records. The benchmark loops call it
// with the timer paused.
void Empty(QlDatasetVector& d)
{
    if (!d.IsOpen())
        d.Open();
    d.Truncate();
}

// Callback of the STRtree query: item is the pointer given at insertion, userdata the candidate
// vector. The tree compares envelopes, so a collected geometry may still miss the one asked about.
void Collect(void* item, void* userdata)
{
    static_cast<std::vector<GEOSGeometry*>*>(userdata)->push_back(static_cast<GEOSGeometry*>(item));
}

// Takes ownership of g and destroys it, so the result of a GEOS operation can be passed in
// directly. A null result counts as 0.
double GeosArea(GEOSContextHandle_t h, GEOSGeometry* g)
{
    double a = 0;
    if (g) {
        GEOSArea_r(h, g, &a);
        GEOSGeom_destroy_r(h, g);
    }
    return a;
}

// Leaves a and b to the caller, which lets the timed loop call it again on the same geometries. A
// mode other than union or intersect is run as erase.
double GeosOverlay(const GeosContext& g, const std::vector<GEOSGeometry*>& a, const std::vector<GEOSGeometry*>& b,
                   int mode)
{
    GEOSContextHandle_t h = g.h();
    double total = 0;
    if (mode == QlOverlayAnalyst::OverlayUnion) {
        std::vector<GEOSGeometry*> all;
        // Clones are needed because the collection takes ownership of its members: destroying c
        // frees them, while a and b must survive.
        for (auto* x : a)
            all.push_back(GEOSGeom_clone_r(h, x));
        for (auto* x : b)
            all.push_back(GEOSGeom_clone_r(h, x));
        GEOSGeometry* c =
            GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, all.data(), unsigned(all.size()));
        total = GeosArea(h, GEOSUnaryUnion_r(h, c));
        GEOSGeom_destroy_r(h, c);
        return total;
    }
    // The tree keeps pointers to the geometries of b, not copies; destroying it leaves them alive.
    GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
    for (auto* x : b)
        GEOSSTRtree_insert_r(h, tree, x, x);
    std::vector<GEOSGeometry*> candidates;
    for (auto* x : a) {
        candidates.clear();
        GEOSSTRtree_query_r(h, tree, x, Collect, &candidates);
        if (mode == QlOverlayAnalyst::OverlayIntersect) {
            // Pairs are summed one by one. An inner unit square has four candidates of 0.25 each,
            // the corner square at the origin just one.
            for (auto* y : candidates)
                total += GeosArea(h, GEOSIntersection_r(h, x, y));
        } else {
            // The candidates are merged first so that x is cut once by their common cover. Without
            // candidates the collection is empty and x keeps its whole area. In the unit squares
            // the corner one keeps 0.75 and the others of the first row and column 0.5: 0.75 + 198
            // * 0.5 = 99.75 for n = 100.
            std::vector<GEOSGeometry*> parts;
            for (auto* y : candidates)
                parts.push_back(GEOSGeom_clone_r(h, y));
            GEOSGeometry* c =
                GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
            GEOSGeometry* u = GEOSUnaryUnion_r(h, c);
            total += GeosArea(h, GEOSDifference_r(h, x, u));
            GEOSGeom_destroy_r(h, u);
            GEOSGeom_destroy_r(h, c);
        }
    }
    GEOSSTRtree_destroy_r(h, tree);
    return total;
}

// Runs one row for either side. Both build the GEOS geometries and the expected total before the
// timed loop, so neither conversion nor reference is timed.
void Overlay(benchmark::State& state, bool ours)
{
    const int n = int(state.range(0));
    // The second argument is cast straight to the enum, so the numbers in OverlayArgs must stay
    // equal to its values.
    const auto mode = QlOverlayAnalyst::QlOverlayMode(state.range(1));
    Layer a, b;
    std::string why;
    if (!OverlayLayers(n, a, b, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    GeosContext g;
    std::vector<GEOSGeometry*> ga, gb;
    for (const auto& f : a)
        ga.push_back(CountryRegions::ToGeos(g, f));
    for (const auto& f : b)
        gb.push_back(CountryRegions::ToGeos(g, f));
    const double expected = GeosOverlay(g, ga, gb, mode);
    double total = 0;
    if (ours) {
        Workspace ws;
        QlDatasetVector* src = ws.Dataset("A", QlDataset::Region);
        QlDatasetVector* op = ws.Dataset("B", QlDataset::Region);
        QlDatasetVector* res = ws.Dataset("R", QlDataset::Region);
        if (!src || !op || !res) {
            state.SkipWithError("no temporary workspace");
            return;
        }
        // Converts a layer into regions owned by the returned vector, which lives until the Fill
        // call using it has finished.
        auto shapes = [](const Layer& layer) {
            std::vector<std::unique_ptr<QlGeometry>> s;
            for (const auto& f : layer) {
                auto region = std::make_unique<QlGeoRegion>();
                CountryRegions::ToRegion(f, *region);
                s.push_back(std::move(region));
            }
            return s;
        };
        Fill(*src, shapes(a));
        Fill(*op, shapes(b));
        QlOverlayAnalyst analyst;
        for (auto _ : state) {
            // Emptying the result is kept out of the measured time.
            state.PauseTiming();
            Empty(*res);
            state.ResumeTiming();
            if (!analyst.Overlay(src, op, res, mode)) {
                state.SkipWithError("overlay failed");
                break;
            }
        }
        // Read after the loop, hence untimed, and inside this block because the datasets go with
        // ws.
        total = Sum(*res, true);
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(total = GeosOverlay(g, ga, gb, mode));
    }
    for (auto* x : ga)
        GEOSGeom_destroy_r(g.h(), x);
    for (auto* x : gb)
        GEOSGeom_destroy_r(g.h(), x);
    // The tolerance is relative: an expected 9900.25 allows a difference of about 1e-5 at 1e-9.
    if (std::fabs(total - expected) > (n > 0 ? 1e-9 : 1e-6) * std::fabs(expected))
        state.SkipWithError("the total areas differ");
    state.counters["area"] = total;
}

// A star-shaped region of 1000 vertices about (50, 50) and random polylines
// of 4 vertices over 0..100.
Ring ClipRing()
{
    Ring ring;
    for (int i = 0; i < 1000; ++i) {
        // The radius swings between 25 and 45 in seven lobes, so the star stays within 5..95 on
        // both axes. The product with 2 * M_PI comes first, which keeps the division by 1000 in
        // floating point.
        const double t = 2 * M_PI * i / 1000, r = 35 + 10 * std::sin(7 * t);
        ring.push_back({50 + r * std::cos(t), 50 + r * std::sin(t)});
    }
    // Repeating the first point exactly gives 1001 points and a closed ring, which GEOS demands;
    // computing the angle 2 * pi instead could miss it by rounding.
    ring.push_back(ring.front());
    return ring;
}

// The fixed seed gives both rows the same lines. Starts lie in 0..100 and three steps of up to 3
// per axis follow, so a line may reach from -9 to 109.
std::vector<Ring> ClipLines(int count)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0, 100), step(-3, 3);
    std::vector<Ring> lines;
    for (int i = 0; i < count; ++i) {
        Ring l = {{at(rng), at(rng)}};
        for (int k = 0; k < 3; ++k)
            l.push_back({l.back().x + step(rng), l.back().y + step(rng)});
        lines.push_back(l);
    }
    return lines;
}

// Sorts the lines into three cases: contained ones count in full, crossing ones by their cut part,
// and disjoint ones as 0. The costly intersection is thus kept for lines that meet the border.
double GeosClip(const GeosContext& g, GEOSGeometry* region, const std::vector<GEOSGeometry*>& lines)
{
    GEOSContextHandle_t h = g.h();
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, region);
    double total = 0;
    for (auto* l : lines) {
        double len = 0;
        if (GEOSPreparedContains_r(h, prepared, l)) {
            GEOSLength_r(h, l, &len);
        } else if (GEOSPreparedIntersects_r(h, prepared, l)) {
            // The cut takes the plain region, since the prepared form serves predicates.
            GEOSGeometry* part = GEOSIntersection_r(h, l, region);
            if (part) {
                GEOSLength_r(h, part, &len);
                GEOSGeom_destroy_r(h, part);
            }
        }
        total += len;
    }
    // The prepared geometry refers to region, so it goes first; region itself remains with the
    // caller.
    GEOSPreparedGeom_destroy_r(h, prepared);
    return total;
}

// Follows the same course as Overlay, with lengths in place of areas and a single region in memory
// as the clip.
void Clip(benchmark::State& state, bool ours)
{
    const std::vector<Ring> lines = ClipLines(int(state.range(0)));
    const Ring ring = ClipRing();
    GeosContext g;
    GEOSGeometry* region = g.Polygon(ring);
    std::vector<GEOSGeometry*> gl;
    for (const auto& l : lines)
        gl.push_back(g.Line(l));
    const double expected = GeosClip(g, region, gl);
    double total = 0;
    if (ours) {
        Workspace ws;
        QlDatasetVector* src = ws.Dataset("L", QlDataset::Line);
        QlDatasetVector* res = ws.Dataset("R", QlDataset::Line);
        if (!src || !res) {
            state.SkipWithError("no temporary workspace");
            return;
        }
        std::vector<std::unique_ptr<QlGeometry>> shapes;
        for (const auto& l : lines) {
            auto line = std::make_unique<QlGeoLine>();
            line->Make(l.data(), int(l.size()));
            shapes.push_back(std::move(line));
        }
        Fill(*src, shapes);
        QlGeoRegion clip;
        // The ring is passed with its closing point, the same 1001 points that GEOS received.
        clip.Make(ring.data(), int(ring.size()));
        QlOverlayAnalyst analyst;
        for (auto _ : state) {
            state.PauseTiming();
            Empty(*res);
            state.ResumeTiming();
            if (!analyst.ClipDatasets(src, &clip, res)) {
                state.SkipWithError("clip failed");
                break;
            }
        }
        total = Sum(*res, false);
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(total = GeosClip(g, region, gl));
    }
    for (auto* x : gl)
        GEOSGeom_destroy_r(g.h(), x);
    GEOSGeom_destroy_r(g.h(), region);
    if (std::fabs(total - expected) > 1e-9 * std::fabs(expected))
        state.SkipWithError("the total lengths differ");
    state.counters["length"] = total;
}

// Registers nine rows per side, n first and the mode second, as Overlay reads them. A fixed single
// iteration keeps the library from repeating the long runs to reach its minimum time.
void OverlayArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {100, 300, 0})
        for (int mode : {3, 1, 5})
            b->Args({n, mode});
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

// The last argument becomes the parameter ours. Both sides share OverlayArgs, so their rows cover
// the same cases.
BENCHMARK_CAPTURE(Overlay, Ours, true)->Apply(OverlayArgs);
BENCHMARK_CAPTURE(Overlay, Geos, false)->Apply(OverlayArgs);
BENCHMARK_CAPTURE(Clip, Ours, true)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Clip, Geos, false)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

QL_BENCH_RATIO_MAIN()

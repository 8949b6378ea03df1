// The topology grid beside GEOS's STR tree on the same data:
//  BuildBounds  registering the bounds of 10^5 random rectangles read from a
//               temporary-workspace recordset (GEOS: the same walk, an
//               envelope per record inserted into a GEOSSTRtree, built by a
//               first query);
//  RectQuery    10^5 windows tested against the registered bounds
//               (IsRectIntersect; GEOS: GEOSSTRtree_query, a hit when any
//               envelope is returned);
//  Pieces       the region of each of 10^5 small pieces on a type-4 grid of
//               10^4 regions (PolygonIntersect; GEOS: the piece's point on
//               surface and GEOSPreparedContains over STR tree candidates,
//               the smallest containing region winning).
// Both sides count their hits (and sum the region identifiers found); a
// difference fails the row.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

// Times three workloads over one seeded data set, each once through QlTopoOperators and once
// through GEOS. Shared() makes the data on first use, so every row sees the same rectangles,
// windows, regions and pieces. The rows for the library's own side keep the result of their last
// iteration and run the GEOS side once after the timing loop to compare. Grids and trees must be
// filled before they are queried: OursBuild comes before OursWindows, and GeosBuild before
// GeosWindows. For the pieces, OursGrid also hands its region identifiers to GeosRegions, so that
// both sums use the same numbering.
const int kRects = 100000;
const int kWindows = 100000;
const int kRegions = 10000;
const int kPieces = 100000;

QlDatasetVector* NewDataset(QlWdbDataSource& ds, const char* name)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Region;
    return ds.CreateDatasetVector(info);
}

// The filter 1<0 matches no record, so the recordset opens empty and serves only for appending.
// Each AddNew is completed by its own Update. The shapes stay owned by the caller's vector.
void Fill(QlDatasetVector* dv, const std::vector<std::unique_ptr<QlGeoRegion>>& regions)
{
    QlQueryDef none;
    none.m_strFilter = "1<0";
    QlRecordset* rs = dv->Query(none);
    for (const auto& region : regions) {
        rs->AddNew(region.get(), 0);
        rs->Update();
    }
    dv->ReleaseRecordset(rs);
}

// A regular polygon of n vertices.
std::unique_ptr<QlGeoRegion> Polygon(double cx, double cy, double radius, int n, double turn)
{
    std::vector<QlPoint2D> ring;
    for (int i = 0; i <= n; ++i) {
        // i % n brings the last step back to angle index 0, so the closing point equals the first
        // one exactly instead of differing by the rounding of a full turn. With n = 3 the ring has
        // 4 points.
        const double a = turn + 2 * M_PI * (i % n) / n;
        ring.emplace_back(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(ring.data(), int(ring.size()));
    return region;
}

GEOSGeometry* GeosOf(const GeosContext& g, const QlGeoRegion& region)
{
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    region.GetSpatialData(points, counts, parts, 0);
    // Only the first part is taken, which is enough for the single-ring shapes made here. With no
    // parts counts[0] is not read and the ring is empty.
    std::vector<QlPoint2D> ring(points.GetData(), points.GetData() + (parts > 0 ? counts[0] : 0));
    return g.Polygon(ring);
}

struct Data {
    QlWdbDataSource ds;
    QlDatasetVector* rects = nullptr;
    QlDatasetVector* regions = nullptr;
    std::vector<QlRect2D> windows;
    std::vector<std::unique_ptr<QlGeoRegion>> regionShapes;
    std::vector<std::unique_ptr<QlGeoRegion>> pieces;

    Data()
    {
        ds.Create();
        // The fixed seed makes runs with the same standard library draw the same data. Every later
        // draw comes from this one generator, so adding or moving a draw changes all the data
        // after it.
        std::mt19937 random(42);
        std::uniform_real_distribution<double> at(0, 1000), side(0.05, 3);
        std::vector<std::unique_ptr<QlGeoRegion>> boxes;
        for (int i = 0; i < kRects; ++i) {
            const double x = at(random), y = at(random);
            boxes.push_back(std::make_unique<QlGeoRegion>());
            // The rectangle arguments run left, top, right, bottom, so the larger y comes second.
            boxes.back()->Make(QlRect2D(x, y + side(random), x + side(random), y), 1);
        }
        rects = NewDataset(ds, "Rects");
        Fill(rects, boxes);
        std::uniform_real_distribution<double> small(0.01, 1.5);
        for (int i = 0; i < kWindows; ++i) {
            const double x = at(random), y = at(random);
            windows.emplace_back(x, y + small(random), x + small(random), y);
        }
        // 100 x 100 cells of side 10, each with a polygon of 8 to 24 vertices.
        std::uniform_real_distribution<double> radius(2.5, 4.9), turn(0, 1);
        // The radii are kept because the piece loop below needs each region's own radius. They
        // stay under 5, half a cell, so no region reaches into a neighbouring cell.
        std::vector<double> radii;
        // Cells are numbered row by row. i = 250 is column 50 of row 2, with its centre at (505,
        // 25) and 8 + 250 % 17 = 20 vertices.
        for (int i = 0; i < kRegions; ++i) {
            radii.push_back(radius(random));
            regionShapes.push_back(
                Polygon(10 * (i % 100) + 5, 10 * (i / 100) + 5, radii.back(), 8 + i % 17, turn(random)));
        }
        regions = NewDataset(ds, "Regions");
        Fill(regions, regionShapes);
        // Pieces clear of the region boundaries, so that any inner point of a
        // piece lies in the same region.
        while (int(pieces.size()) < kPieces) {
            const double x = at(random), y = at(random);
            // Finds the cell by the same numbering as the region loop. The min holds a coordinate
            // that rounds up to 1000 in column or row 99, so that i stays within radii.
            const int col = std::min(int(x / 10), 99), row = std::min(int(y / 10), 99), i = 100 * row + col;
            const double d = std::hypot(x - (10 * col + 5), y - (10 * row + 5));
            // The distance from the centre to the middle of a side. Closer than this a point is
            // inside whatever the polygon's turn, and beyond the radius it is outside. For radius
            // 4 and 8 vertices it is about 3.696, so distances between about 3.686 and 4.01 are
            // rejected.
            const double inner = radii[i] * std::cos(M_PI / (8 + i % 17));
            if (d > inner - 0.01 && d < radii[i] + 0.01)
                continue;
            // The piece reaches only 0.002 from its centre, well within the 0.01 margin. Only the
            // piece's own cell needs testing, since the next polygon ends at least 0.1 short of
            // the shared edge. Pieces outside their region are kept too, so some have no region to
            // find.
            pieces.push_back(Polygon(x, y, 0.002, 3, turn(random)));
        }
    }
};

// The data is built by the first call and lives until the process ends. A first call inside a
// timing loop would charge the whole construction to that row.
Data& Shared()
{
    static Data data;
    return data;
}

// ---- BuildBounds ---------------------------------------------------------------------

long long OursBuild(TopoGridEnv& env)
{
    Data& d = Shared();
    QlTopoOperators op;
    // Rectangle corners start below 1000 and sides stay below 3, so 1003 covers them all.
    QlRect2D all(0, 1003, 1003, 0);
    // The environment has to be set up before BuildGridBounds fills it. The last argument is about
    // 894 here and grows with the square root of the number of rectangles.
    op.IniTopoGridEnv(env, all, std::sqrt(8.0 * kRects));
    QlRecordset* rs = d.rects->Query(QlQueryDef());
    op.BuildGridBounds(rs, env);
    d.rects->ReleaseRecordset(rs);
    return env.objectBounds.GetSize();
}

// Owns the tree and the envelopes inserted in it. The tree holds only pointers to them, so it is
// destroyed first. The context is held by reference and must outlive this object, which is why
// callers declare it earlier.
struct GeosTree {
    const GeosContext& g;
    GEOSSTRtree* tree;
    std::vector<GEOSGeometry*> envelopes;
    explicit GeosTree(const GeosContext& context) : g(context), tree(GEOSSTRtree_create_r(g.h(), 10)) {}
    ~GeosTree()
    {
        GEOSSTRtree_destroy_r(g.h(), tree);
        for (GEOSGeometry* e : envelopes)
            GEOSGeom_destroy_r(g.h(), e);
    }
};

// Query callback that ignores which item was found and adds one for each candidate.
void CountItem(void*, void* counter) { ++*static_cast<long long*>(counter); }

// GEOS takes the minimum x and y first and then the maximum, unlike the order of the QlRect2D
// constructor. The caller owns the result.
GEOSGeometry* Envelope(const GeosContext& g, const QlRect2D& r)
{
    return GEOSGeom_createRectangle_r(g.h(), r.left, r.bottom, r.right, r.top);
}

long long GeosBuild(GeosTree& t)
{
    Data& d = Shared();
    QlRecordset* rs = d.rects->Query(QlQueryDef());
    // The same pointer is passed to GetGeometry for every record and deleted once after the walk.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(geometry) || !geometry)
            continue;
        GEOSGeometry* e = Envelope(t.g, geometry->GetBounds());
        t.envelopes.push_back(e);
        GEOSSTRtree_insert_r(t.g.h(), t.tree, e, e);
    }
    delete geometry;
    d.rects->ReleaseRecordset(rs);
    // The probe lies wholly at negative coordinates, away from all rectangles, so it finds
    // nothing. Its query is still needed: an STR tree is built lazily, and without it the build
    // would fall into the first timed query. No insertion may follow.
    GEOSGeometry* probe = Envelope(t.g, QlRect2D(-10, -9, -9, -10));
    long long none = 0;
    GEOSSTRtree_query_r(t.g.h(), t.tree, probe, CountItem, &none);  // builds the tree
    GEOSGeom_destroy_r(t.g.h(), probe);
    return static_cast<long long>(t.envelopes.size());
}

void BM_BuildBoundsOurs(benchmark::State& state)
{
    // Makes the data before timing starts.
    Shared();
    long long n = 0;
    for (auto _ : state) {
        // A new environment for each iteration, so the registration starts from empty and the
        // environment's construction and destruction are timed with it.
        TopoGridEnv env;
        n = OursBuild(env);
    }
    GeosContext g;
    GeosTree t(g);
    // Checks against kRects as well, so two sides that skip the same records do not pass.
    if (n != GeosBuild(t) || n != kRects)
        state.SkipWithError("registered counts differ");
}

void BM_BuildBoundsGeos(benchmark::State& state)
{
    Shared();
    GeosContext g;
    for (auto _ : state) {
        GeosTree t(g);
        benchmark::DoNotOptimize(GeosBuild(t));
    }
}

// ---- RectQuery --------------------------------------------------------------------------

long long OursWindows(TopoGridEnv& env)
{
    QlTopoOperators op;
    long long hits = 0;
    for (const QlRect2D& w : Shared().windows)
        hits += op.IsRectIntersect(w, env) ? 1 : 0;
    return hits;
}

// The windows come as ready geometries, so their creation is not part of the query time. Items and
// windows are both upright rectangles, so a match of envelopes is already an exact answer and
// needs no further test.
long long GeosWindows(GeosTree& t, const std::vector<GEOSGeometry*>& windows)
{
    long long hits = 0;
    for (GEOSGeometry* w : windows) {
        long long found = 0;
        GEOSSTRtree_query_r(t.g.h(), t.tree, w, CountItem, &found);
        // A window counts once however many rectangles it meets, as IsRectIntersect only answers
        // yes or no.
        hits += found > 0;
    }
    return hits;
}

void BM_RectQueryOurs(benchmark::State& state)
{
    TopoGridEnv env;
    OursBuild(env);
    long long hits = 0;
    for (auto _ : state)
        hits = OursWindows(env);
    GeosContext g;
    GeosTree t(g);
    GeosBuild(t);
    std::vector<GEOSGeometry*> windows;
    for (const QlRect2D& w : Shared().windows)
        windows.push_back(Envelope(g, w));
    // No hits at all is also a failure, since two empty results would otherwise agree.
    if (hits != GeosWindows(t, windows) || hits == 0)
        state.SkipWithError("hit counts differ");
    for (GEOSGeometry* w : windows)
        GEOSGeom_destroy_r(g.h(), w);
    state.counters["hits"] = double(hits);
}

void BM_RectQueryGeos(benchmark::State& state)
{
    GeosContext g;
    GeosTree t(g);
    // Fills and builds the tree ahead of the loop, which leaves only queries to be timed.
    GeosBuild(t);
    std::vector<GEOSGeometry*> windows;
    for (const QlRect2D& w : Shared().windows)
        windows.push_back(Envelope(g, w));
    for (auto _ : state)
        benchmark::DoNotOptimize(GeosWindows(t, windows));
    for (GEOSGeometry* w : windows)
        GEOSGeom_destroy_r(g.h(), w);
}

// ---- Pieces ------------------------------------------------------------------------------

struct PieceResult {
    // The sum of identifiers tells apart runs that find equally many pieces but in different
    // regions.
    long long hits = 0, sum = 0;
    bool operator==(const PieceResult& o) const { return hits == o.hits && sum == o.sum; }
};

PieceResult OursPieces(const TopoGridEnv& env, QlArray<QlGeoRegion*>& list, std::vector<TOverlayID>& ids)
{
    // The array is reused by every iteration, so the results of the previous one are cleared
    // first. An entry whose firstID is still negative afterwards counts as no region found. The
    // array needs one entry per piece in list.
    for (size_t k = 0; k < ids.size(); ++k)
        ids[k] = TOverlayID{int(k), -1, -1};
    QlTopoOperators op;
    op.PolygonIntersect(env, list, ids.data(), 1, 1);
    PieceResult r;
    for (const TOverlayID& id : ids)
        if (id.firstID >= 0) {
            ++r.hits;
            r.sum += id.firstID;
        }
    return r;
}

// Holds the GEOS side of the piece search. polygons, prepared, areas and ids are parallel arrays,
// and the tree stores the common index instead of a geometry.
struct GeosRegions {
    const GeosContext& g;
    GEOSSTRtree* tree;
    std::vector<GEOSGeometry*> polygons;
    std::vector<const GEOSPreparedGeometry*> prepared;
    std::vector<double> areas;
    std::vector<int> ids;
    std::vector<GEOSGeometry*> pieces;
    explicit GeosRegions(const GeosContext& context, const std::vector<int>& regionIds)
        : g(context), tree(GEOSSTRtree_create_r(g.h(), 10))
    {
        Data& d = Shared();
        for (size_t i = 0; i < d.regionShapes.size(); ++i) {
            polygons.push_back(GeosOf(g, *d.regionShapes[i]));
            prepared.push_back(GEOSPrepare_r(g.h(), polygons.back()));
            // Preparation builds its inner indexes on first use, so one call with a discarded
            // result moves that cost out of the timed search.
            GEOSPreparedContains_r(g.h(), prepared.back(), polygons.back());  // prepared, not timed
            double area = 0;
            GEOSArea_r(g.h(), polygons.back(), &area);
            areas.push_back(area);
            // Pairs identifier and shape by position, so regionIds must follow the order of
            // regionShapes and be at least as long.
            ids.push_back(regionIds[i]);
        }
        for (size_t i = 0; i < polygons.size(); ++i)
            GEOSSTRtree_insert_r(g.h(), tree, polygons[i], reinterpret_cast<void*>(i));
        for (const auto& piece : d.pieces)
            pieces.push_back(GeosOf(g, *piece));
    }
    ~GeosRegions()
    {
        // The tree and the prepared geometries refer to the polygons and are therefore destroyed
        // before them.
        GEOSSTRtree_destroy_r(g.h(), tree);
        for (const GEOSPreparedGeometry* p : prepared)
            GEOSPreparedGeom_destroy_r(g.h(), p);
        for (GEOSGeometry* p : polygons)
            GEOSGeom_destroy_r(g.h(), p);
        for (GEOSGeometry* p : pieces)
            GEOSGeom_destroy_r(g.h(), p);
    }
};

// The state of one search, passed through the tree query. It starts with an infinite area and best
// at -1, so the first containing region is accepted and -1 remains if there is none.
struct Probe {
    GeosRegions* regions;
    GEOSGeometry* point;
    double bestArea;
    int best;
};

void ProbeItem(void* item, void* data)
{
    Probe& p = *static_cast<Probe*>(data);
    const size_t i = reinterpret_cast<size_t>(item);
    // The area comparison comes first because it is cheap and spares the containment test for
    // regions that could not win. The result is compared with 1 because GEOS returns 2 on an
    // error, which would otherwise count as true.
    if (p.regions->areas[i] < p.bestArea &&
        GEOSPreparedContains_r(p.regions->g.h(), p.regions->prepared[i], p.point) == 1) {
        p.bestArea = p.regions->areas[i];
        p.best = p.regions->ids[i];
    }
}

PieceResult GeosPieces(GeosRegions& regions)
{
    PieceResult r;
    for (GEOSGeometry* piece : regions.pieces) {
        // A point on the surface lies within the piece, so it shares the region the piece was
        // placed in.
        GEOSGeometry* point = GEOSPointOnSurface_r(regions.g.h(), piece);
        Probe p{&regions, point, INFINITY, -1};
        GEOSSTRtree_query_r(regions.g.h(), regions.tree, point, ProbeItem, &p);
        GEOSGeom_destroy_r(regions.g.h(), point);
        if (p.best >= 0) {
            ++r.hits;
            r.sum += p.best;
        }
    }
    return r;
}

// Everything the library's side of the piece search needs. The list holds plain pointers to pieces
// owned by Shared(), and ids has one entry for each.
struct OursGrid {
    TopoGridEnv env;
    QlArray<QlGeoRegion*> list;
    std::vector<TOverlayID> ids;
    std::vector<int> regionIds;
    OursGrid() : ids(kPieces)
    {
        Data& d = Shared();
        QlTopoOperators op;
        QlRecordset* rs = d.regions->Query(QlQueryDef());
        op.BuildTopoGrid(rs, env, QlTopoOperators::GridBounds);
        d.regions->ReleaseRecordset(rs);
        for (int i = 0; i < env.geometries.GetSize(); ++i) {
            // Read in grid order after the grid is built. GeosRegions pairs these with the shapes
            // by position.
            regionIds.push_back(env.geometries[i]->GetID());
            // Prepared before the timing, as GEOS's are.
            static_cast<QlGeoRegion*>(env.geometries[i])->PtInRegion(QlPoint2D(0, 0), 0);
        }
        for (const auto& piece : d.pieces)
            list.Add(piece.get());
    }
};

void BM_PiecesOurs(benchmark::State& state)
{
    OursGrid grid;
    PieceResult ours;
    for (auto _ : state)
        ours = OursPieces(grid.env, grid.list, grid.ids);
    GeosContext g;
    GeosRegions regions(g, grid.regionIds);
    const PieceResult geos = GeosPieces(regions);
    if (!(ours == geos) || ours.hits == 0) {
        std::fprintf(stderr, "ours %lld %lld geos %lld %lld\n", ours.hits, ours.sum, geos.hits, geos.sum);
        state.SkipWithError("pieces found differ");
    }
    state.counters["hits"] = double(ours.hits);
}

void BM_PiecesGeos(benchmark::State& state)
{
    // Built here only for the region identifiers that GeosRegions needs.
    OursGrid grid;
    GeosContext g;
    GeosRegions regions(g, grid.regionIds);
    for (auto _ : state)
        benchmark::DoNotOptimize(GeosPieces(regions));
}

}  // namespace

// The sizes in these names are plain text and must be changed together with the constants at the
// top.
BENCHMARK(BM_BuildBoundsOurs)->Name("BuildBounds/Ours/100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildBoundsGeos)->Name("BuildBounds/Geos/100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectQueryOurs)->Name("RectQuery/Ours/100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectQueryGeos)->Name("RectQuery/Geos/100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PiecesOurs)->Name("Pieces/Ours/10000x100000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PiecesGeos)->Name("Pieces/Geos/10000x100000")->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN();

// The spatial query's public queries beside GEOS on the same geometries in
// temporary-workspace datasets:
//  Regions<mode>  Query(dataset, geometry) for 10^3 query squares (side 5
//                 to 30) over 10^5 squares (side 0.4 to 6) of 1000 x 1000,
//                 in the modes intersects, touches, within and contains;
//  Lines<mode>    the same query squares over 10^5 short segments;
//  DatasetRegions Query(dataset, dataset) intersects between two datasets
//                 of 10^4 squares.
// GEOS: an STR tree of the searched layer (built before the clock runs, as
// the workspace's bounds index is packed before it);
// each query square prepared and its candidates tested with
// GEOSPreparedIntersects_r, ...Touches_r, ...Within_r or ...Contains_r;
// for two datasets each searched square prepared and tested against the
// tree of the other until one holds. Ours includes the narrowing query and
// the result recordset of every call. Both sides' id sets are compared
// once; a difference fails the row.
#include <geos_c.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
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
#include "Operation/QlSpatialQuery.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

const int kSearched = 100000;
const int kQueries = 1000;
const int kDatasetSquares = 10000;

// The flag decides which members count: a segment uses a and b, a square only box.
struct Shape {
    QlRect2D box;       // a square
    QlPoint2D a, b;     // or a segment
    bool segment = false;
};

// Builds our geometry for a shape; Geos builds its counterpart from the same coordinates, so both
// libraries see equal input.
std::unique_ptr<QlGeometry> Make(const Shape& s)
{
    if (s.segment) {
        auto line = std::make_unique<QlGeoLine>();
        line->Make(s.a, s.b);
        return line;
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(s.box, 1);
    return region;
}

// The ring repeats its first corner at the end because GEOS accepts only closed rings. The caller
// owns the result.
GEOSGeometry* Geos(const GeosContext& g, const Shape& s)
{
    if (s.segment)
        return g.Line({s.a, s.b});
    const QlRect2D& r = s.box;
    return g.Polygon({{r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left, r.top}, {r.left, r.bottom}});
}

// The drawn point is the lower left corner, so (100, 200) with side 5 gives left 100, top 205,
// right 105, bottom 200. Squares may reach past 1000 by their side.
Shape RandomSquare(std::mt19937& random, double low, double high)
{
    std::uniform_real_distribution<double> at(0, 1000), side(low, high);
    const double x = at(random), y = at(random), d = side(random);
    Shape s;
    s.box = QlRect2D(x, y + d, x + d, y);
    return s;
}

// Each end differs by at most 4 per axis, so no segment is longer than about 5.7.
Shape RandomSegment(std::mt19937& random)
{
    std::uniform_real_distribution<double> at(0, 1000), step(-4, 4);
    Shape s;
    s.segment = true;
    s.a = QlPoint2D(at(random), at(random));
    s.b = QlPoint2D(s.a.x + step(random), s.a.y + step(random));
    return s;
}

// A layer in the workspace and in GEOS with its STR tree; ids[i] is the
// record id of shape i.
struct Layer {
    // shapes, ids and geos run in parallel by index. The tree holds the addresses of elements of
    // ids, so that vector must not grow or move once Fill has run.
    QlDatasetVector* dataset = nullptr;
    std::vector<Shape> shapes;
    std::vector<int> ids;
    std::vector<GEOSGeometry*> geos;
    GEOSSTRtree* tree = nullptr;

    void Fill(QlWdbDataSource& ds, const GeosContext& g, const char* name, QlDataset::DatasetType type)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = type;
        dataset = ds.CreateDatasetVector(info);
        QlQueryDef none;
        // The condition is false for each record, so the query gives an empty recordset that
        // serves only for adding.
        none.m_strFilter = "1<0";
        QlRecordset* rs = dataset->Query(none);
        tree = GEOSSTRtree_create_r(g.h(), 10);
        for (size_t i = 0; i < shapes.size(); ++i) {
            auto shape = Make(shapes[i]);
            rs->AddNew(shape.get(), 0);
            // Update returns the new record's id, which is what both sides are later compared by.
            ids.push_back(rs->Update());
            geos.push_back(Geos(g, shapes[i]));
        }
        dataset->ReleaseRecordset(rs);
        // The tree is filled in a second loop because it stores &ids[i]. Taken during the first
        // loop, those addresses would dangle as soon as ids grew and moved its elements.
        for (size_t i = 0; i < geos.size(); ++i)
            GEOSSTRtree_insert_r(g.h(), tree, geos[i], &ids[i]);
        // Both indexes are made before the clock: GEOS builds its tree at
        // the first query, the workspace packs its bounds at the first
        // bounds query.
        GEOSGeometry* outside = g.Polygon({{-2, -2}, {-1, -2}, {-1, -1}, {-2, -1}, {-2, -2}});
        // The callback ignores what it is given, as the query is made only for its side effect.
        GEOSSTRtree_query_r(g.h(), tree, outside, [](void*, void*) {}, nullptr);
        GEOSGeom_destroy_r(g.h(), outside);
        QlQueryDef window;
        window.m_nQueryType = QlQueryDef::Bounds;
        window.m_bounds = QlRect2D(-2, -1, -1, -2);
        if (QlRecordset* found = dataset->Query(window))
            dataset->ReleaseRecordset(found);
    }
};

struct Data {
    GeosContext g;
    QlWdbDataSource ds;
    Layer regions, lines, left, right;
    std::vector<Shape> queries;

    Data()
    {
        ds.Create();
        // One generator feeds all layers in sequence, so an extra draw anywhere changes all the
        // shapes after it.
        std::mt19937 random(105);
        for (int i = 0; i < kSearched; ++i) {
            regions.shapes.push_back(RandomSquare(random, 0.4, 6));
            lines.shapes.push_back(RandomSegment(random));
        }
        for (int i = 0; i < kQueries; ++i)
            queries.push_back(RandomSquare(random, 5, 30));
        // Some query squares hold a searched square and lie in another:
        // within and contains find records.
        for (int i = 0; i < kQueries; i += 10) {
            // With i = 0, query 0 is placed around region 0 with a margin of 1, and region 1 is
            // replaced by query 5 grown by 2. Over the loop this makes 100 pairs of each kind. The
            // indexes i, i + 1 and i + 5 never meet in steps of 10, so no pair spoils another.
            const QlRect2D inner = regions.shapes[size_t(i)].box;
            queries[size_t(i)].box = QlRect2D(inner.left - 1, inner.top + 1, inner.right + 1, inner.bottom - 1);
            QlRect2D& host = regions.shapes[size_t(i + 1)].box;
            const QlRect2D q = queries[size_t(i + 5)].box;
            host = QlRect2D(q.left - 2, q.top + 2, q.right + 2, q.bottom - 2);
        }
        for (int i = 0; i < kDatasetSquares; ++i) {
            left.shapes.push_back(RandomSquare(random, 0.5, 8));
            right.shapes.push_back(RandomSquare(random, 0.5, 8));
        }
        // The layers are filled last because Fill copies the shapes into the dataset and into
        // GEOS; a later change to shapes would reach neither.
        regions.Fill(ds, g, "Regions", QlDataset::Region);
        lines.Fill(ds, g, "Lines", QlDataset::Line);
        left.Fill(ds, g, "Left", QlDataset::Region);
        right.Fill(ds, g, "Right", QlDataset::Region);
    }
};

// The first call builds all datasets and trees, so each benchmark calls it before its timed loop.
Data& Shared()
{
    static Data data;
    return data;
}

struct Mode {
    const char* name;
    QlSpatialQuery::QlSpatialQueryMode mode;
    char (*geos)(GEOSContextHandle_t, const GEOSPreparedGeometry*, const GEOSGeometry*);
};

// Both sides relate the query square to the record, in that order: Within finds records that the
// square lies in, and Contains finds records inside the square. GEOS gets the prepared square as
// its first operand for the same reason. Register walks these entries by index.
const Mode kModes[] = {
    {"Intersects", QlSpatialQuery::ModeIntersects, GEOSPreparedIntersects_r},
    {"Touches", QlSpatialQuery::ModeTouches, GEOSPreparedTouches_r},
    {"Within", QlSpatialQuery::ModeWithin, GEOSPreparedWithin_r},
    {"Contains", QlSpatialQuery::ModeContains, GEOSPreparedContains_r},
};

// Our ids of every query, each query's sorted.
std::vector<std::vector<int>> Ours(Layer& layer, const Mode& mode)
{
    QlSpatialQuery query;
    std::vector<std::vector<int>> found;
    found.reserve(kQueries);
    for (const Shape& q : Shared().queries) {
        auto by = Make(q);
        std::vector<int> ids;
        QlRecordset* rs = query.Query(layer.dataset, by.get(), mode.mode, QlString(), QlQueryDef::OpenStatic);
        // A null recordset leaves an empty list, which is still added, so found[i] stays the
        // answer to query i.
        if (rs) {
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                ids.push_back(rs->GetID());
            layer.dataset->ReleaseRecordset(rs);
        }
        // Sorted because the two sides find records in different orders.
        std::sort(ids.begin(), ids.end());
        found.push_back(std::move(ids));
    }
    return found;
}

// Carries everything Test needs through the single void pointer of the GEOS callback, and collects
// the ids that pass.
struct Candidates {
    const GeosContext* g;
    const GEOSPreparedGeometry* prepared;
    char (*test)(GEOSContextHandle_t, const GEOSPreparedGeometry*, const GEOSGeometry*);
    const std::vector<GEOSGeometry*>* geos;
    const std::vector<int>* ids;
    std::vector<int> found;
};

void Test(void* item, void* data)
{
    Candidates& c = *static_cast<Candidates*>(data);
    const int* id = static_cast<const int*>(item);
    // The item is the address that Fill gave the tree, so its distance from the start of ids is
    // the index of the shape: &ids[7] leads to geos[7].
    const size_t i = size_t(id - c.ids->data());
    // GEOS returns 1 for true, 0 for false and 2 for an error, so only 1 counts as found.
    if (c.test(c.g->h(), c.prepared, (*c.geos)[i]) == 1)
        c.found.push_back(*id);
}

// Answers each query in two stages: the tree offers the shapes whose bounds meet the square, and
// Test runs the exact predicate on them. Building and preparing the square is part of the work, as
// building it is in Ours.
std::vector<std::vector<int>> Theirs(const Layer& layer, const Mode& mode)
{
    const GeosContext& g = Shared().g;
    std::vector<std::vector<int>> found;
    found.reserve(kQueries);
    for (const Shape& q : Shared().queries) {
        GEOSGeometry* by = Geos(g, q);
        Candidates c{&g, GEOSPrepare_r(g.h(), by), mode.geos, &layer.geos, &layer.ids, {}};
        GEOSSTRtree_query_r(g.h(), layer.tree, by, Test, &c);
        // The prepared geometry refers to the plain one, so it is destroyed first.
        GEOSPreparedGeom_destroy_r(g.h(), c.prepared);
        GEOSGeom_destroy_r(g.h(), by);
        std::sort(c.found.begin(), c.found.end());
        found.push_back(std::move(c.found));
    }
    return found;
}

size_t Count(const std::vector<std::vector<int>>& found)
{
    size_t n = 0;
    for (const auto& ids : found)
        n += ids.size();
    return n;
}

// Layer 0 is the regions and any other number the lines. It goes through Shared, so the call also
// makes sure that the data exists before the clock runs.
Layer& LayerOf(int layer)
{
    return layer == 0 ? Shared().regions : Shared().lines;
}

void BM_OursMode(benchmark::State& state, int layer, int mode)
{
    Layer& searched = LayerOf(layer);
    std::vector<std::vector<int>> ours;
    for (auto _ : state)
        ours = Ours(searched, kModes[mode]);
    // GEOS answers once more outside the timed loop, for the comparison alone.
    const auto theirs = Theirs(searched, kModes[mode]);
    state.counters["found"] = double(Count(ours));
    state.counters["anchor"] = double(Count(theirs));
    // The lists are compared query by query, so equal totals with different records still fail.
    if (ours != theirs) {
        std::fprintf(stderr, "%s %s: ours %zu, GEOS %zu\n", layer == 0 ? "regions" : "lines", kModes[mode].name,
                     Count(ours), Count(theirs));
        state.SkipWithError("the records found differ");
    }
}

void BM_GeosMode(benchmark::State& state, int layer, int mode)
{
    const Layer& searched = LayerOf(layer);
    for (auto _ : state)
        benchmark::DoNotOptimize(Theirs(searched, kModes[mode]));
}

// Returns the ids of the left records that meet some square of the right dataset.
std::vector<int> OursDatasets()
{
    Data& d = Shared();
    QlSpatialQuery query;
    std::vector<int> ids;
    QlRecordset* rs = query.Query(d.left.dataset, d.right.dataset, QlSpatialQuery::ModeIntersects, QlString(),
                                  QlQueryDef::OpenStatic);
    if (rs) {
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            ids.push_back(rs->GetID());
        d.left.dataset->ReleaseRecordset(rs);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Works like Candidates, but only asks whether one candidate holds.
struct AnyHit {
    const GeosContext* g;
    const GEOSPreparedGeometry* prepared;
    const std::vector<GEOSGeometry*>* geos;
    const std::vector<int>* ids;
    bool hit;
};

void TestAny(void* item, void* data)
{
    AnyHit& c = *static_cast<AnyHit*>(data);
    // A tree query can't be stopped from its callback, so after the first hit the remaining
    // candidates return at once without a test.
    if (c.hit)
        return;
    const size_t i = size_t(static_cast<const int*>(item) - c.ids->data());
    c.hit = GEOSPreparedIntersects_r(c.g->h(), c.prepared, (*c.geos)[i]) == 1;
}

std::vector<int> TheirsDatasets()
{
    Data& d = Shared();
    std::vector<int> ids;
    // Each left square is prepared and tested against the tree of the right layer, so its id is
    // added at most once however many squares it meets.
    for (size_t i = 0; i < d.left.geos.size(); ++i) {
        AnyHit c{&d.g, GEOSPrepare_r(d.g.h(), d.left.geos[i]), &d.right.geos, &d.right.ids, false};
        GEOSSTRtree_query_r(d.g.h(), d.right.tree, d.left.geos[i], TestAny, &c);
        GEOSPreparedGeom_destroy_r(d.g.h(), c.prepared);
        if (c.hit)
            ids.push_back(d.left.ids[i]);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void BM_OursDatasets(benchmark::State& state)
{
    // Called for its side effect: the data is built here rather than in the first timed pass.
    Shared();
    std::vector<int> ours;
    for (auto _ : state)
        ours = OursDatasets();
    const std::vector<int> theirs = TheirsDatasets();
    state.counters["found"] = double(ours.size());
    state.counters["anchor"] = double(theirs.size());
    if (ours != theirs)
        state.SkipWithError("the records found differ");
}

void BM_GeosDatasets(benchmark::State& state)
{
    Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(TheirsDatasets());
}

// Registers in a loop because the names are put together from layer and mode: 2 layers, 4 modes
// and 2 sides give 16 rows, and the dataset pair adds 2. Each of our rows is directly followed by
// its GEOS row.
int Register()
{
    for (int layer = 0; layer < 2; ++layer)
        for (int m = 0; m < 4; ++m) {
            const std::string work = std::string(layer == 0 ? "Regions" : "Lines") + kModes[m].name;
            // One run of the 10^3 queries.
            benchmark::RegisterBenchmark((work + "/Ours").c_str(), BM_OursMode, layer, m)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark((work + "/GeosPrepared").c_str(), BM_GeosMode, layer, m)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    benchmark::RegisterBenchmark("DatasetRegions/Ours", BM_OursDatasets)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("DatasetRegions/GeosPrepared", BM_GeosDatasets)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return 0;
}

// Initialising this constant runs Register before main starts, and that is its only use. It must
// stay below kModes, which Register reads.
const int kRegistered = Register();

}  // namespace

QL_BENCH_RATIO_MAIN()

// The spatial predicates beside GEOS's prepared predicates, on the same
// temporary-workspace recordsets:
//  Squares    n x n unit squares (query) against the copy shifted by
//             (0.5, 0.5) (searched), n = 100, 300 (argument n):
//             RegionsIntersectRegions, RegionsContainRegions,
//             RegionsTouchRegions, and RegionIntersectRegions with one star
//             region of 4000 vertices over the extent as the query;
//  Segments   10^4 and 10^5 random segments of length up to 3 over the
//             100 x 100 squares (argument: the count): LinesIntersectLines
//             and LinesCrossLines with the 200 lattice lines x, y = i + 0.5
//             as the query, LinesIntersectRegions with the segments as the
//             query and the squares searched;
//  Countries  (argument 0) the countries of TopoBenchData.h, each made valid
//             with GEOSMakeValid for both sides, as the query against a 5
//             degree lattice of squares (the three Regions rows and
//             RegionIntersectRegions with the largest country), and their
//             borders as lines against the lattice's lines
//             (LinesIntersectLines, LinesCrossLines) and its squares
//             (LinesIntersectRegions); without GDAL, npm or network these
//             rows say so and are skipped.
//  Points     10^5 and 10^6 random points over the world (argument: the
//             count) in the countries: RegionsIntersectPoints, and
//             RegionsContainRegionsCentroid with GEOSPointOnSurface_r of each
//             searched record on the GEOS side (counts shown, not compared);
//  Within     10^4 pieces of the lines of a 100 x 100 lattice (argument:
//             the count), each 0.5 to 3 long, against the lattice lines cut
//             into 10 candidates each: LinesWithinLines beside
//             GEOSPreparedCovers_r of the candidates in an STRtree.
// Ours: the predicate on two recordsets (or the query geometry and one
// recordset). GEOS: the query records read from their recordset, prepared
// (GEOSPrepare_r) and put into an STRtree, then every searched record read
// and tested with the prepared predicate (GEOSPreparedIntersects_r,
// ...Contains_r, ...Touches_r, ...Crosses_r) on the candidates of its
// envelope until the first hit. Both sides list the records found; where the
// relation is the same (intersects everywhere, every relation on the
// squares and segments) a difference fails the row, else both counts are
// shown.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "CountryRegions.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoSpatialQuery.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

using Ring = std::vector<QlPoint2D>;
using Polygon = std::vector<Ring>;  // outer ring, then holes

enum class Truth { Intersects, Contains, Touches, Crosses };

// Names carry the argument as a tag because the cases of one run share a single data source, so
// "Squares100" and "Squares300" can exist side by side.
QlDatasetVector* PredicateBenchDataset(QlWdbDataSource& ds, const std::string& name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name.c_str();
    info.m_nType = type;
    return ds.CreateDatasetVector(info);
}

// Writes one record per polygon. The rings are flattened into one point array, with the ring sizes
// beside it, outer ring first. A square with a square hole gives 10 points and counts {5, 5}. The
// order matters because PredicateBenchGeos reads the first part back as the shell and the others
// as holes.
void PredicateBenchFillRegions(QlDatasetVector* dv, const std::vector<Polygon>& polygons)
{
    QlRecordset* rs = dv->Query(QlQueryDef());
    QlGeoRegion region;
    for (const Polygon& p : polygons) {
        std::vector<QlPoint2D> points;
        std::vector<int> counts;
        for (const Ring& r : p) {
            points.insert(points.end(), r.begin(), r.end());
            counts.push_back(int(r.size()));
        }
        region.Make(points.data(), counts.data(), int(counts.size()));
        rs->AddNew(&region, 0);
        rs->Update();
    }
    dv->ReleaseRecordset(rs);
}

void PredicateBenchFillLines(QlDatasetVector* dv, const TopoBenchData::Lines& lines)
{
    TopoBenchData::WriteLines(*dv, lines);
}

// Squares are listed row by row, each a closed ring of five points whose last repeats the first.
// With 72 columns, 36 rows and side 5 from (-180, -90), the last square ends at (180, 90).
std::vector<Polygon> PredicateBenchSquares(int cols, int rows, double x0, double y0, double side)
{
    std::vector<Polygon> squares;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double x = x0 + c * side, y = y0 + r * side;
            squares.push_back({{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}}});
        }
    return squares;
}

// The lattice lines of cols x rows cells of side from (x0, y0).
TopoBenchData::Lines PredicateBenchLatticeLines(int cols, int rows, double x0, double y0, double side)
{
    TopoBenchData::Lines lines;
    // The inclusive bounds add the closing line on each axis: rows + 1 horizontal and cols + 1
    // vertical lines. 99 x 99 cells from (0.5, 0.5) give 100 + 100 = 200 lines, running from 0.5
    // to 99.5.
    for (int r = 0; r <= rows; ++r)
        lines.push_back({{x0, y0 + r * side}, {x0 + cols * side, y0 + r * side}});
    for (int c = 0; c <= cols; ++c)
        lines.push_back({{x0 + c * side, y0}, {x0 + c * side, y0 + rows * side}});
    return lines;
}

// The country rings, each made a valid polygon (or several); false with the
// reason in why.
bool PredicateBenchCountries(std::vector<Polygon>& countries, std::string& why)
{
    TopoBenchData::Lines rings;
    if (!TopoBenchData::CountryBorders(rings, why))
        return false;
    GeosContext g;
    for (const Ring& r : rings) {
        GEOSGeometry* read = g.Polygon(r);
        // A ring that GEOS cannot build or make valid is skipped and the others go on. One ring
        // may add several polygons to countries, so its size need not match the number of rings
        // read.
        if (GEOSGeometry* made = read ? GEOSMakeValid_r(g.h(), read) : nullptr) {
            CountryRegions::Polygons(g.h(), made, countries);
            GEOSGeom_destroy_r(g.h(), made);
        }
        GEOSGeom_destroy_r(g.h(), read);
    }
    // Input picks the largest country through countries[0], so success has to mean at least one
    // polygon.
    if (countries.empty()) {
        why = "no valid countries";
        return false;
    }
    return true;
}

// A star around (cx, cy), radii r0 to r1.
Polygon PredicateBenchStar(double cx, double cy, double r0, double r1, int vertices, unsigned seed)
{
    // The fixed seed gives the same star on each run, so timings of different runs are taken on
    // the same shape.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> radius(r0, r1);
    Ring ring;
    for (int i = 0; i < vertices; ++i) {
        // The angle grows steadily through one turn and the radius stays positive, so the ring
        // runs counterclockwise and cannot cross itself however much the radius jumps between
        // neighbours.
        const double a = 2 * M_PI * i / vertices, r = radius(random);
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    // The closing point comes on top of the count asked for: 4000 vertices make a ring of 4001
    // points.
    ring.push_back(ring.front());
    return {ring};
}

// ---- The inputs ---------------------------------------------------------------------

struct Case {
    // Input fills just the members that the rows of its argument read and leaves the others null.
    // Several members may point to the same dataset, so they are references into the data source
    // and not separately owned.
    QlDatasetVector* queryRegions = nullptr;  // or null
    QlDatasetVector* queryLines = nullptr;
    QlDatasetVector* searchedRegions = nullptr;
    QlDatasetVector* searchedLines = nullptr;
    QlDatasetVector* searchedSegments = nullptr;  // lines rows: the searched lines
    QlDatasetVector* querySegments = nullptr;     // LinesIntersectRegions: the query lines
    QlDatasetVector* segmentSquares = nullptr;    // LinesIntersectRegions: the searched regions
    // This is the star on the squares and the country with the most vertices on the countries.
    // PredicateBenchMakeOne turns it into oneRegion, the form both sides take as the query.
    Polygon one;                                   // RegionIntersectRegions
    QlGeoRegion oneRegion;
    std::string why;  // not empty: the case cannot run
};

QlWdbDataSource& Source()
{
    // The data source is created on first use and is not deleted, because the cached cases keep
    // dataset pointers obtained from it until the program ends.
    static QlWdbDataSource* ds = [] {
        auto* d = new QlWdbDataSource;
        d->Create();
        return d;
    }();
    return *ds;
}

// Uses the same flattened layout as PredicateBenchFillRegions. In the segments cases one is empty,
// so Make gets a part count of 0; no row registered with those arguments reads oneRegion.
void PredicateBenchMakeOne(Case& c)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const Ring& r : c.one) {
        points.insert(points.end(), r.begin(), r.end());
        counts.push_back(int(r.size()));
    }
    c.oneRegion.Make(points.data(), counts.data(), int(counts.size()));
}

// Argument n > 0 and n <= 1000: squares; n > 1000: segments; 0: countries.
Case& Input(int arg)
{
    // Each input is built once and shared by the rows with the same argument. Input calls itself
    // for argument 100 while c is still held; that works because inserting into a std::map leaves
    // references to its other elements valid.
    static std::map<int, std::unique_ptr<Case>> cases;
    std::unique_ptr<Case>& c = cases[arg];
    if (c)
        return *c;
    c = std::make_unique<Case>();
    QlWdbDataSource& ds = Source();
    const std::string tag = std::to_string(arg);
    if (arg > 0 && arg <= 1000) {
        const int n = arg;
        c->queryRegions = PredicateBenchDataset(ds, "Squares" + tag, QlDataset::Region);
        PredicateBenchFillRegions(c->queryRegions, PredicateBenchSquares(n, n, 0, 0, 1));
        c->searchedRegions = PredicateBenchDataset(ds, "Shifted" + tag, QlDataset::Region);
        PredicateBenchFillRegions(c->searchedRegions, PredicateBenchSquares(n, n, 0.5, 0.5, 1));
        // For n = 100 the star is centred on (50, 50) with radii from 15 to 48, so it stays inside
        // the query squares' extent of 0 to 100 and covers some searched squares while missing
        // others.
        c->one = PredicateBenchStar(n / 2.0, n / 2.0, n * 0.15, n * 0.48, 4000, 5);
    } else if (arg > 1000) {
        // The 100 x 100 squares, the lattice lines between their centres and
        // random segments over them.
        Case& squares = Input(100);
        // Seeding with the count makes the segments repeatable and gives each size its own set.
        std::mt19937 random{unsigned(arg)};
        std::uniform_real_distribution<double> at(0, 100), unit(0, 1);
        TopoBenchData::Lines segments;
        for (int i = 0; i < arg; ++i) {
            // The start lies in the 100 x 100 extent, the direction is free and the length runs
            // from 0.01 to about 3.01. The added 0.01 rules out segments of zero length. An end
            // may fall outside the squares.
            const double x = at(random), y = at(random), a = 2 * M_PI * unit(random), l = 3 * unit(random) + 0.01;
            segments.push_back({{x, y}, {x + l * std::cos(a), y + l * std::sin(a)}});
        }
        c->searchedSegments = PredicateBenchDataset(ds, "Segments" + tag, QlDataset::Line);
        PredicateBenchFillLines(c->searchedSegments, segments);
        // The same records serve as the searched side against the lattice lines and as the query
        // side against the squares.
        c->querySegments = c->searchedSegments;
        c->queryLines = PredicateBenchDataset(ds, "LatticeLines" + tag, QlDataset::Line);
        PredicateBenchFillLines(c->queryLines, PredicateBenchLatticeLines(99, 99, 0.5, 0.5, 1));
        // These are the unshifted squares of case 100, borrowed from its cache entry; that case is
        // built here if no row has asked for it yet.
        c->segmentSquares = squares.queryRegions;
    } else {
        std::vector<Polygon> countries;
        // The reason stays in the cached case, so later rows with argument 0 are skipped at once
        // without trying to load the countries again. Nothing else of the case is filled, hence
        // callers must check why first.
        if (!PredicateBenchCountries(countries, c->why))
            return *c;
        c->queryRegions = PredicateBenchDataset(ds, "Countries", QlDataset::Region);
        PredicateBenchFillRegions(c->queryRegions, countries);
        // 5 degree lattice over the world.
        c->searchedRegions = PredicateBenchDataset(ds, "World5", QlDataset::Region);
        PredicateBenchFillRegions(c->searchedRegions, PredicateBenchSquares(72, 36, -180, -90, 5));
        c->searchedSegments = PredicateBenchDataset(ds, "World5Lines", QlDataset::Line);
        PredicateBenchFillLines(c->searchedSegments, PredicateBenchLatticeLines(72, 36, -180, -90, 5));
        // Outer rings and holes alike become closed polylines, one record each.
        TopoBenchData::Lines borders;
        for (const Polygon& p : countries)
            for (const Ring& r : p)
                borders.push_back(r);
        c->queryLines = PredicateBenchDataset(ds, "Borders", QlDataset::Line);
        PredicateBenchFillLines(c->queryLines, borders);
        c->querySegments = c->queryLines;
        c->segmentSquares = c->searchedRegions;
        // Largest means the most points in the outer ring, not the greatest area, since the vertex
        // count is what makes the query geometry heavy. On a tie the first one stays.
        size_t largest = 0;
        for (size_t i = 0; i < countries.size(); ++i)
            if (countries[i][0].size() > countries[largest][0].size())
                largest = i;
        c->one = countries[largest];
    }
    PredicateBenchMakeOne(*c);
    return *c;
}

// ---- The works --------------------------------------------------------------------

using RecordsetForm = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);

// One row of the comparison. The pointers to members let the constant table name its datasets
// before a Case exists; both sides then resolve them against the case of the current argument.
struct Work {
    const char* name;
    RecordsetForm predicate;  // null: RegionIntersectRegions of the one region
    Truth truth;
    // Null together with predicate: such a row takes oneRegion as its query, and both sides test
    // predicate before they follow this pointer.
    QlDatasetVector* Case::*query;
    QlDatasetVector* Case::*searched;
    // Whether the relation is GEOS's on the countries too (the recordset
    // form relates a record to the query records together).
    bool sameOnCountries;
};

// The position in this table is the number handed to BM_Ours and BM_Geos, so a new row needs no
// other change than its entry here. Register derives the arguments from the searched and query
// members.
const Work kWorks[] = {
    {"RegionsIntersectRegions", &QlTopoSpatialQuery::RegionsIntersectRegions, Truth::Intersects,
     &Case::queryRegions, &Case::searchedRegions, true},
    {"RegionsContainRegions", &QlTopoSpatialQuery::RegionsContainRegions, Truth::Contains, &Case::queryRegions,
     &Case::searchedRegions, false},
    {"RegionsTouchRegions", &QlTopoSpatialQuery::RegionsTouchRegions, Truth::Touches, &Case::queryRegions,
     &Case::searchedRegions, false},
    {"RegionIntersectRegions", nullptr, Truth::Intersects, nullptr, &Case::searchedRegions, true},
    {"LinesIntersectLines", &QlTopoSpatialQuery::LinesIntersectLines, Truth::Intersects, &Case::queryLines,
     &Case::searchedSegments, true},
    {"LinesCrossLines", &QlTopoSpatialQuery::LinesCrossLines, Truth::Crosses, &Case::queryLines,
     &Case::searchedSegments, false},
    {"LinesIntersectRegions", &QlTopoSpatialQuery::LinesIntersectRegions, Truth::Intersects, &Case::querySegments,
     &Case::segmentSquares, true},
};

// One timed run of our side: opening the recordsets, the predicate and copying out the ids are all
// included, matching the GEOS side, which also reads its records inside the timing.
std::vector<int> PredicateBenchOurs(const Work& w, Case& c)
{
    QlTopoSpatialQuery spatial;
    QlDatasetVector* searched = c.*w.searched;
    QlRecordset* rs = searched->Query(QlQueryDef());
    QlArray<int> ids;
    if (w.predicate) {
        QlDatasetVector* query = c.*w.query;
        QlRecordset* qs = query->Query(QlQueryDef());
        (spatial.*w.predicate)(qs, rs, ids);
        query->ReleaseRecordset(qs);
    } else {
        spatial.RegionIntersectRegions(&c.oneRegion, rs, ids);
    }
    searched->ReleaseRecordset(rs);
    return std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize());
}

// ---- GEOS ---------------------------------------------------------------------------

GEOSGeometry* PredicateBenchGeos(const GeosContext& g, const QlGeometry& shape)
{
    // Converts a line or region record to a GEOS geometry that the caller must destroy. A shape
    // without spatial data or parts gives null.
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!shape.GetSpatialData(points, counts, parts, 0) || parts < 1)
        return nullptr;
    const QlPoint2D* p = points.GetData();
    // The sequence is handed straight to a line or ring constructor, which takes ownership, so it
    // is not destroyed here.
    const auto sequence = [&](const QlPoint2D* q, int n) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h(), unsigned(n), 2);
        for (int i = 0; i < n; ++i)
            GEOSCoordSeq_setXY_r(g.h(), seq, unsigned(i), q[i].x, q[i].y);
        return seq;
    };
    if (shape.GetType() == QlGeometry::GeoLine)
        return GEOSGeom_createLineString_r(g.h(), sequence(p, counts[0]));
    std::vector<GEOSGeometry*> holes;
    // The offset of the current hole in the flat point array. With counts {5, 4, 4} the holes
    // start at 5 and 9: the loop adds counts[i] before it increments i, and swapping the two would
    // skip by the wrong ring's size.
    int at = counts[0];
    for (int i = 1; i < parts; at += counts[i], ++i)
        holes.push_back(GEOSGeom_createLinearRing_r(g.h(), sequence(p + at, counts[i])));
    // The polygon takes over the shell and the hole rings; destroying it frees them, and the holes
    // vector only lends its array for the call.
    return GEOSGeom_createPolygon_r(g.h(), GEOSGeom_createLinearRing_r(g.h(), sequence(p, counts[0])), holes.data(),
                                    unsigned(holes.size()));
}

// The prepared geometry is the query, so Contains asks whether the query contains the searched
// record, not the reverse. GEOS answers 1 for true, 0 for false and 2 for an exception; comparing
// with 1 counts a failed test as not holding.
bool PredicateBenchHolds(GEOSContextHandle_t h, const GEOSPreparedGeometry* q, const GEOSGeometry* s, Truth t)
{
    switch (t) {
        case Truth::Intersects:
            return GEOSPreparedIntersects_r(h, q, s) == 1;
        case Truth::Contains:
            return GEOSPreparedContains_r(h, q, s) == 1;
        case Truth::Touches:
            return GEOSPreparedTouches_r(h, q, s) == 1;
        case Truth::Crosses:
            return GEOSPreparedCrosses_r(h, q, s) == 1;
    }
    return false;
}

// Carries one searched record through the void pointer of the STRtree callback and brings the
// answer back in hit.
struct PredicateBenchVisit {
    GEOSContextHandle_t h;
    const GEOSGeometry* record;
    Truth truth;
    bool hit;
};

// Called for each query geometry whose envelope meets the record's. The callback cannot stop the
// tree's traversal, so after the first hit the remaining candidates pass through without a
// predicate test.
void PredicateBenchCandidate(void* item, void* data)
{
    PredicateBenchVisit& v = *static_cast<PredicateBenchVisit*>(data);
    if (!v.hit)
        v.hit = PredicateBenchHolds(v.h, static_cast<const GEOSPreparedGeometry*>(item), v.record, v.truth);
}

// Works in two passes: the query records are prepared and indexed, then each searched record is
// probed against the tree. The tree must be complete before the first probe, since an STRtree is
// built on its first query and takes no inserts afterwards.
std::vector<int> PredicateBenchGeosSide(const GeosContext& g, const Work& w, Case& c)
{
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    std::vector<GEOSGeometry*> geometries;
    std::vector<const GEOSPreparedGeometry*> prepared;
    // GetGeometry receives this pointer by reference, and the same variable serves both loops; it
    // is deleted once, after the last read.
    QlGeometry* shape = nullptr;
    // Takes ownership of q. The prepared geometry refers to q instead of copying it, so q is kept
    // in geometries as long as the prepared one lives. The tree files the prepared pointer under
    // the envelope of q.
    const auto add = [&](GEOSGeometry* q) {
        if (!q)
            return;
        geometries.push_back(q);
        prepared.push_back(GEOSPrepare_r(g.h(), q));
        GEOSSTRtree_insert_r(g.h(), tree, q, const_cast<GEOSPreparedGeometry*>(prepared.back()));
    };
    if (w.predicate) {
        QlDatasetVector* query = c.*w.query;
        QlRecordset* qs = query->Query(QlQueryDef());
        for (qs->MoveFirst(); !qs->IsEOF(); qs->MoveNext())
            if (qs->GetGeometry(shape) && shape)
                add(PredicateBenchGeos(g, *shape));
        query->ReleaseRecordset(qs);
    } else {
        add(PredicateBenchGeos(g, c.oneRegion));
    }
    std::vector<int> hits;
    QlDatasetVector* searched = c.*w.searched;
    QlRecordset* rs = searched->Query(QlQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(shape) || !shape)
            continue;
        GEOSGeometry* record = PredicateBenchGeos(g, *shape);
        PredicateBenchVisit v{g.h(), record, w.truth, false};
        GEOSSTRtree_query_r(g.h(), tree, record, PredicateBenchCandidate, &v);
        if (v.hit)
            hits.push_back(rs->GetID());
        GEOSGeom_destroy_r(g.h(), record);
    }
    delete shape;
    searched->ReleaseRecordset(rs);
    // The order of release matters: the tree holds pointers to the prepared geometries, and those
    // refer to the plain ones, so each goes before what it depends on. The tree does not free its
    // items.
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (const GEOSPreparedGeometry* p : prepared)
        GEOSPreparedGeom_destroy_r(g.h(), p);
    for (GEOSGeometry* q : geometries)
        GEOSGeom_destroy_r(g.h(), q);
    return hits;
}

// ---- Rows ---------------------------------------------------------------------------

void BM_Ours(benchmark::State& state, int work)
{
    const Work& w = kWorks[work];
    // The input is built here, before the timing loop, so creating and filling the datasets is not
    // measured.
    Case& c = Input(int(state.range(0)));
    if (!c.why.empty()) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    std::vector<int> ours;
    for (auto _ : state)
        benchmark::DoNotOptimize(ours = PredicateBenchOurs(w, c));
    // The GEOS side runs once after the loop, outside the timing, merely to check the result of
    // the last iteration.
    GeosContext g;
    std::vector<int> geos = PredicateBenchGeosSide(g, w, c);
    state.counters["found"] = double(ours.size());
    state.counters["anchor"] = double(geos.size());
    // Both lists are sorted because the two sides may find the same records in a different order,
    // and only the set of ids counts.
    std::sort(ours.begin(), ours.end());
    std::sort(geos.begin(), geos.end());
    // Argument 0 is the countries, where just the rows marked sameOnCountries must agree. With any
    // other argument a difference marks the row as failed; otherwise the two counters are left to
    // be read side by side.
    const bool same = state.range(0) != 0 || w.sameOnCountries;
    if (same && ours != geos) {
        std::fprintf(stderr, "%s/%lld: ours %zu, GEOS %zu\n", w.name, static_cast<long long>(state.range(0)),
                     ours.size(), geos.size());
        state.SkipWithError("the records found differ");
    }
}

// Reading, preparing, building the tree and probing are all repeated in each iteration; only the
// context is set up outside the loop. The result is not compared here, as BM_Ours does that.
void BM_Geos(benchmark::State& state, int work)
{
    const Work& w = kWorks[work];
    Case& c = Input(int(state.range(0)));
    if (!c.why.empty()) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    GeosContext g;
    for (auto _ : state)
        benchmark::DoNotOptimize(PredicateBenchGeosSide(g, w, c));
}

int Register()
{
    for (int i = 0; i < int(sizeof(kWorks) / sizeof(kWorks[0])); ++i) {
        // LinesIntersectRegions searches squares, so it is recognised by its query member; the
        // other two line rows are recognised by their searched member.
        const bool lines = kWorks[i].searched == &Case::searchedSegments || kWorks[i].query == &Case::querySegments;
        // The values choose the branch in Input: 10000 and 100000 lie above 1000 and give
        // segments, 100 and 300 give squares, 0 the countries. Seven rows with three arguments and
        // two sides make 42 benchmarks.
        const std::vector<int> args = lines ? std::vector<int>{10000, 100000, 0} : std::vector<int>{100, 300, 0};
        for (int arg : args) {
            benchmark::RegisterBenchmark((std::string(kWorks[i].name) + "/Ours").c_str(), BM_Ours, i)
                ->Arg(arg)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string(kWorks[i].name) + "/GeosPrepared").c_str(), BM_Geos, i)
                ->Arg(arg)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

// ---- Point in regions and lines within lines ---------------------------------------------

struct WithinCase {
    // For points this is the countries and searched the points; for lines it is the pieces and
    // searched the candidates that may cover them.
    QlDatasetVector* query = nullptr;
    QlDatasetVector* searched = nullptr;
    std::string why;
};

// Negative argument: -count random points in the countries; positive: count
// lattice pieces within lattice candidates.
WithinCase& WithinInput(int arg)
{
    static std::map<int, std::unique_ptr<WithinCase>> cases;
    std::unique_ptr<WithinCase>& c = cases[arg];
    if (c)
        return *c;
    c = std::make_unique<WithinCase>();
    QlWdbDataSource& ds = Source();
    const std::string tag = std::to_string(arg < 0 ? -arg : arg);
    if (arg < 0) {
        // Shares the country dataset of case 0 and takes over its reason when the countries could
        // not be loaded, so the point rows are skipped in the same way.
        Case& countries = Input(0);
        if (!countries.why.empty()) {
            c->why = countries.why;
            return *c;
        }
        c->query = countries.queryRegions;
        c->searched = PredicateBenchDataset(ds, "WorldPoints" + tag, QlDataset::Point);
        std::mt19937 random{unsigned(-arg)};
        std::uniform_real_distribution<double> x(-180, 180), y(-90, 90);
        QlRecordset* rs = c->searched->Query(QlQueryDef());
        QlGeoPoint point;
        for (int i = 0; i < -arg; ++i) {
            point.Make(x(random), y(random));
            rs->AddNew(&point, 0);
            rs->Update();
        }
        c->searched->ReleaseRecordset(rs);
        return *c;
    }
    const int n = 100;
    TopoBenchData::Lines candidates, pieces;
    for (const TopoBenchData::Polyline& line : TopoBenchData::Lattice(n))
        for (int k = 0; k < 10; ++k) {
            // Cuts the line into tenths by linear interpolation between its two ends: k = 3 gives
            // the part from 0.3 to 0.4. Neighbouring candidates meet at their ends.
            const double t0 = k / 10.0, t1 = (k + 1) / 10.0;
            const QlPoint2D a = line[0], b = line[1];
            candidates.push_back({{a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0},
                                  {a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1}});
        }
    std::mt19937 random{unsigned(arg)};
    // Positions and lengths are counted in quarters: 2 to 12 quarters are 0.5 to 3 long, and the
    // highest start, 388 quarters = 97, leaves room for the longest piece to end at 100. Quarters
    // and halves are exact in binary, so the pieces carry no rounding error.
    std::uniform_int_distribution<int> which(0, 2 * n - 1), length(2, 12), quarter(0, 4 * n - 12);
    for (int i = 0; i < arg; ++i) {
        // Numbers below n choose a horizontal line, the others a vertical one. For l = 137 the
        // piece is vertical at x = 37.5.
        const int l = which(random);
        const double from = quarter(random) / 4.0, to = from + length(random) / 4.0, at = l % n + 0.5;
        if (l < n)
            pieces.push_back({{from, at}, {to, at}});
        else
            pieces.push_back({{at, from}, {at, to}});
    }
    c->query = PredicateBenchDataset(ds, "LatticePieces" + tag, QlDataset::Line);
    PredicateBenchFillLines(c->query, pieces);
    c->searched = PredicateBenchDataset(ds, "LatticeCandidates" + tag, QlDataset::Line);
    PredicateBenchFillLines(c->searched, candidates);
    return *c;
}

// The values index kWithinNames and travel through the benchmark as a plain int, so the
// enumerators and the names must stay in the same order.
enum class WithinWork { Points, Centroid, Lines };
const char* const kWithinNames[] = {"RegionsIntersectPoints", "RegionsContainRegionsCentroid", "LinesWithinLines"};

std::vector<int> WithinBenchOurs(WithinWork w, WithinCase& c)
{
    QlTopoSpatialQuery spatial;
    QlRecordset* qs = c.query->Query(QlQueryDef());
    QlRecordset* rs = c.searched->Query(QlQueryDef());
    QlArray<int> ids;
    if (w == WithinWork::Points)
        spatial.RegionsIntersectPoints(qs, rs, ids);
    else if (w == WithinWork::Centroid)
        spatial.RegionsContainRegionsCentroid(qs, rs, ids);
    else
        spatial.LinesWithinLines(qs, rs, ids);
    c.searched->ReleaseRecordset(rs);
    c.query->ReleaseRecordset(qs);
    return std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize());
}

// Serves two ways of collecting: for lines the candidates in the tree are the answer and are
// flagged in marks, while for points the walked record is the answer and is reported in hit.
struct WithinBenchVisit {
    GEOSContextHandle_t h;
    const GEOSGeometry* record;
    bool covers;  // the candidate covers the record, else the region intersects it
    bool hit = false;
    std::vector<char>* marks = nullptr;
};

// The ordinal links a tree item to its place in marks and treeIds, which the callback could not
// tell from the prepared pointer alone.
struct WithinBenchItem {
    const GEOSPreparedGeometry* prepared;
    size_t ordinal;
};

void WithinBenchCandidate(void* item, void* data)
{
    WithinBenchVisit& v = *static_cast<WithinBenchVisit*>(data);
    const WithinBenchItem& it = *static_cast<const WithinBenchItem*>(item);
    // One piece can lie in several candidates and each must be noted, so there is no stop at the
    // first hit. A candidate already marked by an earlier piece skips the costly covers test.
    if (v.covers) {
        if (!(*v.marks)[it.ordinal] && GEOSPreparedCovers_r(v.h, it.prepared, v.record) == 1)
            (*v.marks)[it.ordinal] = 1;
    } else if (!v.hit) {
        v.hit = GEOSPreparedIntersects_r(v.h, it.prepared, v.record) == 1;
    }
}

// GEOS: the query side (regions) or the candidates (lines) prepared in an
// STRtree, then every other record read and tested against the envelope's
// candidates.
std::vector<int> WithinBenchGeos(const GeosContext& g, WithinWork w, WithinCase& c)
{
    // For lines the roles are swapped: the searched candidates go into the tree and the query
    // pieces are walked, because a prepared candidate has to cover the piece. Otherwise the query
    // regions are indexed and the searched points walked.
    QlDatasetVector* treeSide = w == WithinWork::Lines ? c.searched : c.query;
    QlDatasetVector* walkSide = w == WithinWork::Lines ? c.query : c.searched;
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    std::vector<GEOSGeometry*> geometries;
    std::vector<WithinBenchItem> items;
    std::vector<int> treeIds;
    QlGeometry* shape = nullptr;
    QlRecordset* ts = treeSide->Query(QlQueryDef());
    for (ts->MoveFirst(); !ts->IsEOF(); ts->MoveNext())
        if (ts->GetGeometry(shape) && shape)
            if (GEOSGeometry* q = PredicateBenchGeos(g, *shape)) {
                geometries.push_back(q);
                // items, geometries and treeIds grow together, so one index fits all three;
                // items.size() is read before the push and is therefore the index of the new item.
                items.push_back({GEOSPrepare_r(g.h(), q), items.size()});
                treeIds.push_back(ts->GetID());
            }
    treeSide->ReleaseRecordset(ts);
    // Inserting waits until items is complete: the tree keeps the address of each element, and a
    // later push_back could move the vector's storage and leave those addresses dangling.
    for (size_t i = 0; i < items.size(); ++i)
        GEOSSTRtree_insert_r(g.h(), tree, geometries[i], &items[i]);
    std::vector<char> marks(items.size(), 0);
    std::vector<int> hits;
    QlRecordset* rs = walkSide->Query(QlQueryDef());
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(shape) || !shape)
            continue;
        GEOSGeometry* record = nullptr;
        if (w == WithinWork::Lines) {
            record = PredicateBenchGeos(g, *shape);
        } else {
            const QlPoint2D p = shape->GetInnerPoint();
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(g.h(), p.x, p.y);
            // GEOSPointOnSurface_r returns a new geometry, so the input point is destroyed here;
            // in the other branch the point itself becomes the record. Either way a single
            // geometry is left to free at the end of the loop.
            if (w == WithinWork::Centroid) {
                record = GEOSPointOnSurface_r(g.h(), point);
                GEOSGeom_destroy_r(g.h(), point);
            } else {
                record = point;
            }
        }
        if (!record)
            continue;
        WithinBenchVisit v{g.h(), record, w == WithinWork::Lines};
        v.marks = &marks;
        GEOSSTRtree_query_r(g.h(), tree, record, WithinBenchCandidate, &v);
        if (v.hit)
            hits.push_back(rs->GetID());
        GEOSGeom_destroy_r(g.h(), record);
    }
    delete shape;
    walkSide->ReleaseRecordset(rs);
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (size_t i = 0; i < items.size(); ++i) {
        GEOSPreparedGeom_destroy_r(g.h(), items[i].prepared);
        GEOSGeom_destroy_r(g.h(), geometries[i]);
    }
    // For lines hit stays false during the walk, so hits is still empty here. Reading the marks
    // lists each covering candidate once, however many pieces it covers.
    if (w == WithinWork::Lines)
        for (size_t i = 0; i < marks.size(); ++i)
            if (marks[i])
                hits.push_back(treeIds[i]);
    return hits;
}

void BM_WithinOurs(benchmark::State& state, int work)
{
    const WithinWork w = WithinWork(work);
    WithinCase& c = WithinInput(int(state.range(0)));
    if (!c.why.empty()) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    std::vector<int> ours;
    for (auto _ : state)
        benchmark::DoNotOptimize(ours = WithinBenchOurs(w, c));
    GeosContext g;
    std::vector<int> geos = WithinBenchGeos(g, w, c);
    state.counters["found"] = double(ours.size());
    state.counters["anchor"] = double(geos.size());
    std::sort(ours.begin(), ours.end());
    std::sort(geos.begin(), geos.end());
    // The centroid row is left out of the check and shows both counts only; the points and lines
    // rows must find exactly the same ids.
    if (w != WithinWork::Centroid && ours != geos) {
        std::fprintf(stderr, "%s/%lld: ours %zu, GEOS %zu\n", kWithinNames[work],
                     static_cast<long long>(state.range(0)), ours.size(), geos.size());
        state.SkipWithError("the records found differ");
    }
}

void BM_WithinGeos(benchmark::State& state, int work)
{
    WithinCase& c = WithinInput(int(state.range(0)));
    if (!c.why.empty()) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    GeosContext g;
    for (auto _ : state)
        benchmark::DoNotOptimize(WithinBenchGeos(g, WithinWork(work), c));
}

int RegisterWithin()
{
    for (int i = 0; i < 3; ++i) {
        // The sign chooses the input in WithinInput: -100000 means 100000 random points in the
        // countries, 10000 means that many lattice pieces. The row names therefore show a negative
        // argument for points.
        const std::vector<int> args =
            WithinWork(i) == WithinWork::Lines ? std::vector<int>{10000} : std::vector<int>{-100000, -1000000};
        for (int arg : args) {
            benchmark::RegisterBenchmark((std::string(kWithinNames[i]) + "/Ours").c_str(), BM_WithinOurs, i)
                ->Arg(arg)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string(kWithinNames[i]) + "/GeosPrepared").c_str(), BM_WithinGeos, i)
                ->Arg(arg)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

// The initialisers register the benchmarks before main runs. They stand below kWorks and
// kWithinNames, which they read; the constants themselves hold nothing of use.
const int kRegistered = Register();
const int kRegisteredWithin = RegisterWithin();

}  // namespace

QL_BENCH_RATIO_MAIN()

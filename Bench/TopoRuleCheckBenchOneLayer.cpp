// The rule checks within one layer and against regions, beside GEOS, in the
// program TopoRuleCheckBench:
//  Rule0One  overlapping pairs of one layer. Ours: TopoCheckRegionOverlap(A).
//            GEOS: an STRtree self-join, GEOSRelatePattern_r "2********" per
//            candidate pair. On n x n unit squares with the copy shifted by
//            (0.5, 0.5) in the same layer (n = 30, 100; argument n) and on the
//            country polygons (argument 0).
//  Rule4     the countries within no single cell of a 10 degree lattice.
//            Ours: TopoCheckRegionNotContained. GEOS: an STRtree of the
//            lattice, GEOSPreparedCovers_r per candidate.
//  Rule14    10^5 random points in the countries. Ours:
//            TopoCheckPointNotContained. GEOS: an STRtree of the prepared
//            countries, GEOSPreparedCovers_r per candidate.
// Both sides' answers (unordered pairs, ids by record order) are compared.
// The countries are the rings of TopoBenchData::CountryBorders, each made
// valid by GEOS; without them (no GDAL, npm or network) their rows fail
// with the reason.
#include <geos_c.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoRulesCheck.h"

using namespace Qel;

namespace {

using OneRing = std::vector<QlPoint2D>;
using OnePolygon = std::vector<OneRing>;  // the outer ring, then the holes

// A layer in a temporary workspace, with GEOS's copies of its polygons.
struct OneLayerData {
    // The index in this vector is the ordinal that both sides' answers are given in, so the order
    // must not change once the records are written.
    std::vector<OnePolygon> polygons;
    QlDatasetVector* dataset = nullptr;
    // Filled by OneBenchWrite from a walk of the stored records. The checks return record ids
    // while GEOS's side works with indices into polygons, and this map brings the two together.
    std::map<int, int> ordinal;  // record id -> ordinal
};

// One prepared input with its expected answer. OneBenchGet builds it once and keeps it, so the
// timed functions share the same datasets and the same GEOS result.
struct OneBenchCase {
    std::unique_ptr<QlDataSource> source;
    OneLayerData a, b;
    std::vector<QlPoint2D> points;  // rule 14
    QlDatasetVector* pointSet = nullptr;
    std::map<int, int> pointOrdinal;
    // GEOS's answers, found once.
    bool geosDone = false;
    // Ordinals with the lower one first, filled for rule 0; rules 4 and 14 fill ids instead.
    std::set<std::pair<int, int>> pairs;
    std::set<int> ids;
    // Empty while the case is usable. A text here marks a failed build, and OneBenchGet hands it
    // out again on later calls instead of retrying.
    std::string why;
};

// Flattens g into out, going down into multipolygons and collections. Making a ring valid can
// split it into several polygons or leave lines and points beside them; only the non-empty
// polygons are kept, so one input ring may add none, one or several entries.
void OneBenchPolygons(GEOSContextHandle_t h, const GEOSGeometry* g, std::vector<OnePolygon>& out)
{
    const int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i)
            OneBenchPolygons(h, GEOSGetGeometryN_r(h, g, i), out);
        return;
    }
    if (type != GEOS_POLYGON || GEOSisEmpty_r(h, g))
        return;
    // Copies one ring's vertices, the repeated closing point included, because GEOS rings are
    // stored closed. OneBenchGeos relies on that when it turns the points back into a linear ring.
    const auto ring = [&](const GEOSGeometry* r) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, r);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(h, seq, &n);
        OneRing points(n);
        for (unsigned i = 0; i < n; ++i)
            GEOSCoordSeq_getXY_r(h, seq, i, &points[i].x, &points[i].y);
        return points;
    };
    OnePolygon polygon;
    // The outer ring has to go in first: OneBenchGeos takes entry 0 as the shell and the entries
    // from 1 on as holes. The rings read here still belong to g and are not destroyed.
    polygon.push_back(ring(GEOSGetExteriorRing_r(h, g)));
    for (int i = 0; i < GEOSGetNumInteriorRings_r(h, g); ++i)
        polygon.push_back(ring(GEOSGetInteriorRingN_r(h, g, i)));
    out.push_back(std::move(polygon));
}

// Builds a GEOS polygon that the caller must destroy. The polygon needs at least its outer ring,
// and each ring must be closed, or GEOS refuses to make the linear ring.
GEOSGeometry* OneBenchGeos(GEOSContextHandle_t h, const OnePolygon& polygon)
{
    const auto ring = [h](const OneRing& r) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(r.size()), 2);
        for (unsigned i = 0; i < r.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, r[i].x, r[i].y);
        return GEOSGeom_createLinearRing_r(h, seq);
    };
    std::vector<GEOSGeometry*> holes;
    for (size_t i = 1; i < polygon.size(); ++i)
        holes.push_back(ring(polygon[i]));
    // GEOS takes over the shell and the holes here, as the linear ring took over its coordinate
    // sequence, so none of them is destroyed separately; the holes vector only lends its array of
    // pointers.
    return GEOSGeom_createPolygon_r(h, ring(polygon[0]), holes.data(), unsigned(holes.size()));
}

// Stores layer.polygons as region records of a new dataset, then reads them back to fill
// layer.ordinal. Returns false as soon as a step fails.
bool OneBenchWrite(QlDataSource& source, const char* name, OneLayerData& layer)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Region;
    layer.dataset = source.CreateDatasetVector(info);
    if (!layer.dataset || (!layer.dataset->IsOpen() && !layer.dataset->Open()))
        return false;
    QlRecordset* rs = layer.dataset->Query(QlQueryDef());
    if (!rs)
        return false;
    QlGeoRegion region;
    for (const OnePolygon& polygon : layer.polygons) {
        // The region takes all its rings as one run of points plus a count per ring. A square with
        // a square hole gives 10 points and the counts 5, 5.
        std::vector<QlPoint2D> points;
        std::vector<int> counts;
        for (const OneRing& ring : polygon) {
            points.insert(points.end(), ring.begin(), ring.end());
            counts.push_back(int(ring.size()));
        }
        region.Make(points.data(), counts.data(), int(counts.size()));
        if (rs->AddNew(&region, 0) == -1 || rs->Update() <= 0)
            return false;
    }
    layer.dataset->ReleaseRecordset(rs);
    // A second query walks the stored records, since the ids are only read back from there.
    // Numbering them 0, 1, 2 in walk order matches the index in polygons as long as the walk
    // follows the order of insertion.
    rs = layer.dataset->Query(QlQueryDef());
    if (!rs)
        return false;
    int k = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        layer.ordinal[rs->GetID()] = k++;
    layer.dataset->ReleaseRecordset(rs);
    return true;
}

// Squares come row by row, so the one at row r and column c has index r * cols + c: with 30
// columns, row 1 and column 2 give 32. Neighbours share whole edges but no area.
std::vector<OnePolygon> OneBenchSquares(int cols, int rows, double x0, double y0, double side)
{
    std::vector<OnePolygon> squares;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double x = x0 + c * side, y = y0 + r * side;
            // Five points, the first repeated at the end, because the ring must be closed for
            // GEOS.
            squares.push_back({{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}}});
        }
    return squares;
}

// The countries, each ring made valid; false with the reason in why.
bool OneBenchCountries(std::vector<OnePolygon>& countries, std::string& why)
{
    TopoBenchData::Lines rings;
    if (!TopoBenchData::CountryBorders(rings, why))
        return false;
    GeosContext g;
    // Each ring is read as a polygon of its own, so no ring is cut out of another as a hole. A
    // ring that cannot be read or made valid is passed over, and only an empty result overall is
    // an error.
    for (const auto& r : rings) {
        GEOSGeometry* read = g.Polygon(r);
        if (GEOSGeometry* made = read ? GEOSMakeValid_r(g.h(), read) : nullptr) {
            OneBenchPolygons(g.h(), made, countries);
            GEOSGeom_destroy_r(g.h(), made);
        }
        GEOSGeom_destroy_r(g.h(), read);
    }
    if (countries.empty()) {
        why = "no valid countries";
        return false;
    }
    return true;
}

// The case of a rule: 0 with n > 0 the lattice and its shifted copy, 0 with
// n = 0 the countries; 4 the countries and the lattice; 14 the countries
// and the points. Null with the reason in why.
OneBenchCase* OneBenchGet(int rule, int n, std::string& why)
{
    // Static because the benchmark library may call a row's function several times while it
    // settles the iteration count, and the Ours and GEOS rows of a rule use the same case. The
    // cases sit behind unique_ptr, so the returned pointers stay good as the map grows.
    static std::map<std::pair<int, int>, std::unique_ptr<OneBenchCase>> made;
    auto& slot = made[{rule, n}];
    // A filled slot means that a build was already tried, whether it worked or not; the stored
    // reason tells which.
    if (slot) {
        why = slot->why;
        return slot->why.empty() ? slot.get() : nullptr;
    }
    slot = std::make_unique<OneBenchCase>();
    OneBenchCase& c = *slot;
    if (rule == 0 && n > 0) {
        // The first n * n ordinals are the lattice and the next n * n its copy, 1800 polygons for
        // n = 30. Along one axis a shifted square meets its own column and the next one if there
        // is one, 2n - 1 meetings in all, so (2n - 1)^2 pairs overlap: 3481 for n = 30 and 39601
        // for n = 100, each by an area of 0.25.
        c.a.polygons = OneBenchSquares(n, n, 0, 0, 1);
        const auto copy = OneBenchSquares(n, n, 0.5, 0.5, 1);
        c.a.polygons.insert(c.a.polygons.end(), copy.begin(), copy.end());
    } else if (!OneBenchCountries(c.a.polygons, c.why)) {
        why = c.why;
        return nullptr;
    }
    if (rule == 4)
        c.b.polygons = OneBenchSquares(36, 18, -180, -90, 10);
    c.source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    bool ok = c.source && c.source->Create() && OneBenchWrite(*c.source, "A", c.a);
    if (ok && rule == 4)
        ok = OneBenchWrite(*c.source, "B", c.b);
    if (ok && rule == 14) {
        // The fixed seed gives the same points on each run of the same build, so timings and
        // counts can be compared between runs.
        std::mt19937 random(14);
        std::uniform_real_distribution<double> x(-180, 180), y(-60, 85);
        for (int k = 0; k < 100000; ++k)
            c.points.emplace_back(x(random), y(random));
        QlDatasetVectorInfo info;
        info.m_strName = "P";
        info.m_nType = QlDataset::Point;
        c.pointSet = c.source->CreateDatasetVector(info);
        ok = c.pointSet && (c.pointSet->IsOpen() || c.pointSet->Open());
        QlRecordset* rs = ok ? c.pointSet->Query(QlQueryDef()) : nullptr;
        ok = rs != nullptr;
        QlGeoPoint point;
        // The loop ends at the first record that fails, and ok carries the failure on; the
        // recordset is released below in either case.
        for (size_t k = 0; ok && k < c.points.size(); ++k) {
            point.Make(c.points[k].x, c.points[k].y);
            ok = rs->AddNew(&point, 0) != -1 && rs->Update() > 0;
        }
        if (rs)
            c.pointSet->ReleaseRecordset(rs);
        rs = ok ? c.pointSet->Query(QlQueryDef()) : nullptr;
        ok = rs != nullptr;
        if (rs) {
            int k = 0;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                c.pointOrdinal[rs->GetID()] = k++;
            c.pointSet->ReleaseRecordset(rs);
        }
    }
    if (!ok)
        c.why = "the temporary workspace is not loaded beside the program";
    why = c.why;
    return c.why.empty() ? &c : nullptr;
}

// Tree query callback that gathers candidates. The item is an ordinal stored in the pointer's
// value, not an address: it must not be dereferenced, and ordinal 0 arrives as a null pointer.
void OneBenchCollect(void* item, void* userdata)
{
    static_cast<std::vector<int>*>(userdata)->push_back(int(reinterpret_cast<intptr_t>(item)));
}

// GEOS's answer: rule 0 pairs (by ordinal, lower first), rules 4 and 14 ids
// (by ordinal).
void OneBenchGeosRun(GEOSContextHandle_t h, const OneBenchCase& c, int rule, std::set<std::pair<int, int>>& pairs,
                     std::set<int>& ids)
{
    // The conversion to GEOS geometries is part of this function, so OneBenchAnchor times it along
    // with the tree and the predicates.
    std::vector<GEOSGeometry*> pa;
    for (const auto& p : c.a.polygons)
        pa.push_back(OneBenchGeos(h, p));
    std::vector<int> found;
    if (rule == 0) {
        GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
        // All inserts come before the first query, because an STRtree is built at that point and
        // takes no more items. The tree keeps no ownership of the geometries, so pa must outlive
        // it.
        for (size_t j = 0; j < pa.size(); ++j)
            GEOSSTRtree_insert_r(h, tree, pa[j], reinterpret_cast<void*>(intptr_t(j)));
        for (size_t i = 0; i < pa.size(); ++i) {
            found.clear();
            GEOSSTRtree_query_r(h, tree, pa[i], OneBenchCollect, &found);
            for (int j : found)
                if (j > int(i) && GEOSRelatePattern_r(h, pa[i], pa[size_t(j)], "2********") == 1)
                    pairs.insert({int(i), j});
        }
        GEOSSTRtree_destroy_r(h, tree);
    } else if (rule == 4) {
        std::vector<GEOSGeometry*> pb;
        std::vector<const GEOSPreparedGeometry*> prepared;
        GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
        for (size_t j = 0; j < c.b.polygons.size(); ++j) {
            pb.push_back(OneBenchGeos(h, c.b.polygons[j]));
            prepared.push_back(GEOSPrepare_r(h, pb.back()));
            GEOSSTRtree_insert_r(h, tree, pb.back(), reinterpret_cast<void*>(intptr_t(j)));
        }
        for (size_t i = 0; i < pa.size(); ++i) {
            found.clear();
            GEOSSTRtree_query_r(h, tree, pa[i], OneBenchCollect, &found);
            // One cell must cover the whole country, and touching the cell's border is allowed. A
            // country from 8 to 12 degrees east crosses the lattice line at 10, so no single cell
            // covers it and its ordinal is kept, even though two cells together might.
            bool covered = false;
            for (size_t k = 0; k < found.size() && !covered; ++k)
                covered = GEOSPreparedCovers_r(h, prepared[size_t(found[k])], pa[i]) == 1;
            if (!covered)
                ids.insert(int(i));
        }
        GEOSSTRtree_destroy_r(h, tree);
        // A prepared geometry refers to the one it was made from, so the prepared ones go before
        // the geometries in pb.
        for (const auto* p : prepared)
            GEOSPreparedGeom_destroy_r(h, p);
        for (GEOSGeometry* g : pb)
            GEOSGeom_destroy_r(h, g);
    } else {
        std::vector<const GEOSPreparedGeometry*> prepared;
        GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
        for (size_t j = 0; j < pa.size(); ++j) {
            prepared.push_back(GEOSPrepare_r(h, pa[j]));
            GEOSSTRtree_insert_r(h, tree, pa[j], reinterpret_cast<void*>(intptr_t(j)));
        }
        for (size_t k = 0; k < c.points.size(); ++k) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(h, c.points[k].x, c.points[k].y);
            found.clear();
            GEOSSTRtree_query_r(h, tree, point, OneBenchCollect, &found);
            // Here the points that are covered are kept, the opposite sense to rule 4, and a point
            // on a border counts as covered. One covering country is enough, so the search for
            // this point stops there.
            for (int j : found)
                if (GEOSPreparedCovers_r(h, prepared[size_t(j)], point) == 1) {
                    ids.insert(int(k));
                    break;
                }
            GEOSGeom_destroy_r(h, point);
        }
        GEOSSTRtree_destroy_r(h, tree);
        for (const auto* p : prepared)
            GEOSPreparedGeom_destroy_r(h, p);
    }
    for (GEOSGeometry* g : pa)
        GEOSGeom_destroy_r(h, g);
}

// Whether our pairs are GEOS's, but for pairs whose common area is no more
// than rounding (borders that run along each other with vertices a few
// units of the last place off the other's edges): GEOS's exact predicates
// see an overlap there, the check's interval does not.
bool OneBenchSamePairs(const OneBenchCase& c, const std::set<std::pair<int, int>>& pairs)
{
    // Gathers the pairs that only one side found, in both directions; if there are none, the loop
    // below does nothing and the answers agree.
    std::vector<std::pair<int, int>> apart;
    for (const auto& p : pairs)
        if (!c.pairs.count(p))
            apart.push_back(p);
    for (const auto& p : c.pairs)
        if (!pairs.count(p))
            apart.push_back(p);
    GeosContext geos;
    for (const auto& p : apart) {
        GEOSGeometry* a = OneBenchGeos(geos.h(), c.a.polygons[size_t(p.first)]);
        GEOSGeometry* b = OneBenchGeos(geos.h(), c.a.polygons[size_t(p.second)]);
        GEOSGeometry* common = GEOSIntersection_r(geos.h(), a, b);
        // Starts at 1 so that an intersection GEOS cannot compute counts as a real difference
        // rather than as rounding.
        double area = 1;
        if (common)
            GEOSArea_r(geos.h(), common, &area);
        GEOSGeom_destroy_r(geos.h(), common);
        GEOSGeom_destroy_r(geos.h(), a);
        GEOSGeom_destroy_r(geos.h(), b);
        // Written as a negation so that an area that is not a number fails as well. A missed
        // lattice pair has an area of 0.25, far above the limit, so the tolerance cannot hide it.
        if (!(area < 1e-12))
            return false;
    }
    return true;
}

// Times our check for one rule and then compares the answer of the last iteration with GEOS's. The
// input and GEOS's answer are prepared before the loop, outside the clock.
void OneBenchOurs(benchmark::State& state, int rule)
{
    std::string why;
    OneBenchCase* c = OneBenchGet(rule, int(state.range(0)), why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    // GEOS's answer is kept in the case, so repeated calls of this row do not compute it again.
    if (!c->geosDone) {
        GeosContext geos;
        OneBenchGeosRun(geos.h(), *c, rule, c->pairs, c->ids);
        c->geosDone = true;
    }
    std::set<std::pair<int, int>> pairs;
    std::set<int> ids;
    for (auto _ : state) {
        // Cleared on each pass, so after the loop the sets hold one iteration's answer and not a
        // mixture.
        pairs.clear();
        ids.clear();
        QlTopoRulesCheck check;
        QlArray<int> first, second;
        bool ok = false;
        // Opening and releasing the recordsets is inside the loop and so part of the measured
        // time.
        QlRecordset* ra = (rule == 14 ? c->pointSet : c->a.dataset)->Query(QlQueryDef());
        if (rule == 0) {
            ok = check.TopoCheckRegionOverlap(ra, first, second);
            // first and second run in parallel, one overlapping pair per index. The ids become
            // ordinals and the lower goes first, so the order in which the check names the two
            // does not matter, and a pair reported twice counts once.
            for (int k = 0; k < first.GetSize(); ++k) {
                const int i = c->a.ordinal[first[k]], j = c->a.ordinal[second[k]];
                pairs.insert({std::min(i, j), std::max(i, j)});
            }
        } else {
            QlRecordset* rb = (rule == 4 ? c->b.dataset : c->a.dataset)->Query(QlQueryDef());
            if (rule == 4) {
                // No status is taken from this check, so ok is set by hand; a wrong result shows
                // up only in the comparison after the loop.
                check.TopoCheckRegionNotContained(ra, rb, first);
                ok = true;
                for (int k = 0; k < first.GetSize(); ++k)
                    ids.insert(c->a.ordinal[first[k]]);
            } else {
                ok = check.TopoCheckPointNotContained(ra, rb, first);
                for (int k = 0; k < first.GetSize(); ++k)
                    ids.insert(c->pointOrdinal[first[k]]);
            }
            (rule == 4 ? c->b.dataset : c->a.dataset)->ReleaseRecordset(rb);
        }
        (rule == 14 ? c->pointSet : c->a.dataset)->ReleaseRecordset(ra);
        // Tested after both recordsets are released, so that leaving early does not keep them
        // open.
        if (!ok) {
            state.SkipWithError("the check failed");
            return;
        }
    }
    // Rule 0 allows differences of rounding size through OneBenchSamePairs; the other rules need
    // exactly the same ordinals. Since members are compared, the two counts in the message can be
    // equal although the answers differ.
    if (rule == 0 ? !OneBenchSamePairs(*c, pairs) : ids != c->ids) {
        const std::string why = "our answer differs from GEOS's: " +
                                std::to_string(rule == 0 ? pairs.size() : ids.size()) + " found, GEOS " +
                                std::to_string(rule == 0 ? c->pairs.size() : c->ids.size());
        state.SkipWithError(why.c_str());
    }
    state.counters["found"] = double(rule == 0 ? pairs.size() : ids.size());
}

// Times GEOS's whole run for a rule, from building its geometries to destroying them. It fills its
// own sets and leaves the stored answer in the case alone; the comparison is made in OneBenchOurs.
void OneBenchAnchor(benchmark::State& state, int rule)
{
    std::string why;
    OneBenchCase* c = OneBenchGet(rule, int(state.range(0)), why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    GeosContext geos;
    std::set<std::pair<int, int>> pairs;
    std::set<int> ids;
    for (auto _ : state) {
        pairs.clear();
        ids.clear();
        OneBenchGeosRun(geos.h(), *c, rule, pairs, ids);
    }
    state.counters["found"] = double(rule == 0 ? pairs.size() : ids.size());
}

// These wrappers fix the rule number, while the size n reaches the shared functions through the
// row's argument.
void Rule0One_Ours(benchmark::State& state) { OneBenchOurs(state, 0); }
void Rule0One_Geos(benchmark::State& state) { OneBenchAnchor(state, 0); }
void Rule4_Ours(benchmark::State& state) { OneBenchOurs(state, 4); }
void Rule4_GeosPrepared(benchmark::State& state) { OneBenchAnchor(state, 4); }
void Rule14_Ours(benchmark::State& state) { OneBenchOurs(state, 14); }
void Rule14_GeosPrepared(benchmark::State& state) { OneBenchAnchor(state, 14); }

// Initialising this constant registers the rows, which happens before main starts the benchmarks.
const bool kOneBenchRegistered = [] {
    for (int n : {30, 100, 0}) {
        benchmark::RegisterBenchmark("Rule0One/Ours", Rule0One_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Rule0One/Geos", Rule0One_Geos)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    // The argument 0 must be given although these rules have one size only, because the shared
    // functions read state.range(0).
    benchmark::RegisterBenchmark("Rule4/Ours", Rule4_Ours)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Rule4/GeosPrepared", Rule4_GeosPrepared)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Rule14/Ours", Rule14_Ours)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Rule14/GeosPrepared", Rule14_GeosPrepared)->Arg(0)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

// The region rule checks between two recordsets beside GEOS, on n x n unit
// squares against the copy shifted by (0.5, 0.5) (n = 30, 100, 300):
//  Rule0  pairs of overlapping regions. Ours: TopoCheckRegionOverlap.
//         GEOS: an STRtree of B, GEOSRelatePattern_r "2********" per
//         candidate pair.
//  Rule2  regions of A not covered by B. Ours: TopoCheckRegionNotCovered.
//         GEOS: the STRtree, then per region of A GEOSDifference_r with
//         the union of its candidates.
// Both sides' distinct pairs (rule 0) and ids (rule 2) are compared, by
// record order.
// Each side runs once before its timed runs.
#include <geos_c.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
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
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "Topology/QlTopoRulesCheck.h"

using namespace Qel;

namespace {

// Lower-left corner of a unit square; the side of 1 is added in RuleBenchRing, so the corner is
// enough to build the same square for both libraries.
struct RuleBenchSquare {
    double x0, y0;
};

// Data shared by the four benchmarks of one size n. The dataset pointers come from source and are
// not freed here, so source has to live as long as they are used.
struct RuleBenchCase {
    std::vector<RuleBenchSquare> a, b;
    std::unique_ptr<QlDataSource> source;
    QlDatasetVector* da = nullptr;
    QlDatasetVector* db = nullptr;
    // Our checks report record ids while GEOS's answer holds positions in a and b; these tables
    // translate the first into the second.
    std::vector<int> ordA, ordB;  // record id -> ordinal (-1: none)
    std::set<std::pair<int, int>> pairs;  // by ordinal, from GEOS
    std::set<int> uncovered;
    // Set once the answers for both rules are stored. RuleBenchRunGeos compares with them when it
    // is set and skips the comparison otherwise.
    bool geosDone = false;
};

std::vector<QlPoint2D> RuleBenchRing(const RuleBenchSquare& s)
{
    // Counter-clockwise, with the first point repeated to close the ring: five points. The corner
    // (0.5, 0.5) gives (0.5, 0.5), (1.5, 0.5), (1.5, 1.5), (0.5, 1.5), (0.5, 0.5).
    return {{s.x0, s.y0}, {s.x0 + 1, s.y0}, {s.x0 + 1, s.y0 + 1}, {s.x0, s.y0 + 1}, {s.x0, s.y0}};
}

// Writes the squares as regions, then reads the records back to number them from 0 in reading
// order. Returns null as soon as a step fails, and RuleBenchGet then gives up the whole case.
QlDatasetVector* RuleBenchDataset(QlDataSource& source, const char* name, const std::vector<RuleBenchSquare>& squares,
                                  std::vector<int>& ordinals)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Region;
    QlDatasetVector* dataset = source.CreateDatasetVector(info);
    if (!dataset || (!dataset->IsOpen() && !dataset->Open()))
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    QlGeoRegion region;
    for (const RuleBenchSquare& s : squares) {
        std::vector<QlPoint2D> ring = RuleBenchRing(s);
        int count = int(ring.size());
        // One part, whose point count is passed by address as an array of length 1.
        region.Make(ring.data(), &count, 1);
        if (rs->AddNew(&region, 0) == -1 || rs->Update() <= 0)
            return nullptr;
    }
    dataset->ReleaseRecordset(rs);
    // A fresh query after the writing, so that the numbering follows the order in which the stored
    // records are read.
    rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    int k = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const int id = rs->GetID();
        if (id < 0)
            return nullptr;
        // Ids need not start at 0 or be dense, so gaps are filled with -1. Ids 1, 2, 3 give the
        // table {-1, 0, 1, 2}.
        if (size_t(id) >= ordinals.size())
            ordinals.resize(size_t(id) + 1, -1);
        // The comparison with GEOS relies on this number being the square's index in the input,
        // that is, on records being read in the order they were added.
        ordinals[size_t(id)] = k++;
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

RuleBenchCase* RuleBenchGet(int n, std::string& why)
{
    // Kept for the whole process, so the four benchmarks of a size share one case. A failed build
    // leaves the slot empty and the next call tries again.
    static std::map<int, std::unique_ptr<RuleBenchCase>> made;
    auto& slot = made[n];
    if (slot)
        return slot.get();
    auto c = std::make_unique<RuleBenchCase>();
    for (int r = 0; r < n; ++r)
        for (int col = 0; col < n; ++col) {
            // Square (col, r) has index r * n + col in both layers. An A square meets B columns
            // col - 1 and col, and likewise two rows, where they exist. For n = 30 that makes 59 *
            // 59 = 3481 overlapping pairs; the 59 A squares in row 0 or column 0 are the ones left
            // partly uncovered.
            c->a.push_back({double(col), double(r)});
            c->b.push_back({col + 0.5, r + 0.5});
        }
    c->source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (c->source && c->source->Create()) {
        c->da = RuleBenchDataset(*c->source, "A", c->a, c->ordA);
        c->db = RuleBenchDataset(*c->source, "B", c->b, c->ordB);
    }
    if (!c->da || !c->db) {
        why = "the temporary workspace is not loaded beside the program";
        return nullptr;
    }
    // Cached after both datasets exist, so a case found in the map is complete.
    slot = std::move(c);
    return slot.get();
}

GEOSGeometry* RuleBenchPolygon(GEOSContextHandle_t h, const RuleBenchSquare& s)
{
    const std::vector<QlPoint2D> ring = RuleBenchRing(s);
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(ring.size()), 2);
    for (unsigned i = 0; i < ring.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, ring[i].x, ring[i].y);
    // The ring takes over the sequence and the polygon takes over the ring, so the caller has one
    // object to destroy.
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

void RuleBenchCollect(void* item, void* userdata)
{
    // The item is an index stored in the pointer's bits, not an address, and is turned back by the
    // same cast.
    static_cast<std::vector<int>*>(userdata)->push_back(int(reinterpret_cast<intptr_t>(item)));
}

// GEOS's answer for rule 0 (pairs) or 2 (ids).
void RuleBenchGeos(GEOSContextHandle_t h, const RuleBenchCase& c, int rule, std::set<std::pair<int, int>>& pairs,
                   std::set<int>& uncovered)
{
    // Polygons and tree are built anew on every call, so their cost is part of GEOS's timed runs.
    std::vector<GEOSGeometry*> pa, pb;
    for (const auto& s : c.a)
        pa.push_back(RuleBenchPolygon(h, s));
    for (const auto& s : c.b)
        pb.push_back(RuleBenchPolygon(h, s));
    GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
    for (size_t j = 0; j < pb.size(); ++j)
        GEOSSTRtree_insert_r(h, tree, pb[j], reinterpret_cast<void*>(intptr_t(j)));
    std::vector<int> found;
    for (size_t i = 0; i < pa.size(); ++i) {
        found.clear();
        // The tree compares bounding boxes only; the tests below decide about the candidates.
        GEOSSTRtree_query_r(h, tree, pa[i], RuleBenchCollect, &found);
        // The 2 asks for a common interior of dimension 2, so a shared edge or corner does not
        // count. The call returns 1 for a match, and 0 or an error code is taken as no pair.
        if (rule == 0) {
            for (int j : found)
                if (GEOSRelatePattern_r(h, pa[i], pb[size_t(j)], "2********") == 1)
                    pairs.insert({int(i), j});
            continue;
        }
        // Without a candidate nothing can cover the square, and the union is not needed.
        if (found.empty()) {
            uncovered.insert(int(i));
            continue;
        }
        std::vector<GEOSGeometry*> copies;
        // The collection takes ownership of its members, while the originals are still needed by
        // later squares and freed at the end; hence the clones.
        for (int j : found)
            copies.push_back(GEOSGeom_clone_r(h, pb[size_t(j)]));
        GEOSGeometry* group = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, copies.data(), unsigned(copies.size()));
        // Neighbouring B squares share edges; the union dissolves them into one area to subtract.
        GEOSGeometry* all = GEOSUnaryUnion_r(h, group);
        GEOSGeometry* rest = all ? GEOSDifference_r(h, pa[i], all) : nullptr;
        double area = 0;
        if (rest)
            GEOSArea_r(h, rest, &area);
        // The threshold ignores slivers left by rounding. The corner square of A keeps 1 - 0.25 =
        // 0.75, the others in row 0 or column 0 keep 0.5, and the rest keep 0.
        if (area > 1e-9)
            uncovered.insert(int(i));
        GEOSGeom_destroy_r(h, rest);
        GEOSGeom_destroy_r(h, all);
        GEOSGeom_destroy_r(h, group);
    }
    GEOSSTRtree_destroy_r(h, tree);
    for (GEOSGeometry* g : pa)
        GEOSGeom_destroy_r(h, g);
    for (GEOSGeometry* g : pb)
        GEOSGeom_destroy_r(h, g);
}

void RuleBenchRunOurs(benchmark::State& state, int rule)
{
    std::string why;
    RuleBenchCase* c = RuleBenchGet(int(state.range(0)), why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    // Both reference answers are made at once and before the timing, whichever rule is run first
    // for this size.
    if (!c->geosDone) {
        GeosContext geos;
        RuleBenchGeos(geos.h(), *c, 0, c->pairs, c->uncovered);
        RuleBenchGeos(geos.h(), *c, 2, c->pairs, c->uncovered);
        c->geosDone = true;
    }
    std::set<std::pair<int, int>> pairs;
    std::set<int> uncovered;
    // One complete check: open both recordsets, run the rule, turn the ids into ordinals, free the
    // results. The sets are cleared first, so after the loop they hold the last run's answer.
    auto run = [&] {
        pairs.clear();
        uncovered.clear();
        QlRecordset* ra = c->da->Query(QlQueryDef());
        QlRecordset* rb = c->db->Query(QlQueryDef());
        QlTopoRulesCheck check;
        QlArray<int> idsA, idsB;
        QlArray<QlGeoRegion*> regions;
        // Rule 0 fills idsA and idsB in parallel, one entry of each per pair. Rule 2 fills idsA
        // and hands out regions, which are deleted below.
        const bool ok = rule == 0 ? check.TopoCheckRegionOverlap(ra, rb, idsA, idsB)
                                  : check.TopoCheckRegionNotCovered(ra, rb, idsA, regions);
        // The ids as ordinals, looked up in flat tables (an id the layer
        // does not hold becomes -1 and fails the comparison).
        const auto ordinal = [](const std::vector<int>& table, int id) {
            return id >= 0 && size_t(id) < table.size() ? table[size_t(id)] : -1;
        };
        // The sets drop repeated reports, so a region reported in several pieces counts once.
        for (int i = 0; i < idsA.GetSize(); ++i) {
            if (rule == 0)
                pairs.insert({ordinal(c->ordA, idsA[i]), ordinal(c->ordB, idsB[i])});
            else
                uncovered.insert(ordinal(c->ordA, idsA[i]));
        }
        for (int i = 0; i < regions.GetSize(); ++i)
            delete regions[i];
        c->da->ReleaseRecordset(ra);
        c->db->ReleaseRecordset(rb);
        return ok;
    };
    // One run before the timed ones, as on GEOS's side: the first run of a
    // process pays for memory the allocator and the workspace take from the
    // system once.
    if (!run()) {
        state.SkipWithError("the check failed");
        return;
    }
    for (auto _ : state) {
        if (!run()) {
            state.SkipWithError("the check failed");
            return;
        }
    }
    if (rule == 0 ? pairs != c->pairs : uncovered != c->uncovered)
        state.SkipWithError("our answer differs from GEOS's");
}

void RuleBenchRunGeos(benchmark::State& state, int rule)
{
    std::string why;
    RuleBenchCase* c = RuleBenchGet(int(state.range(0)), why);
    if (!c) {
        state.SkipWithError(why.c_str());
        return;
    }
    GeosContext geos;
    std::set<std::pair<int, int>> pairs;
    std::set<int> uncovered;
    RuleBenchGeos(geos.h(), *c, rule, pairs, uncovered);  // the run before the timed ones
    for (auto _ : state) {
        pairs.clear();
        uncovered.clear();
        RuleBenchGeos(geos.h(), *c, rule, pairs, uncovered);
    }
    if (c->geosDone && (rule == 0 ? pairs != c->pairs : uncovered != c->uncovered))
        state.SkipWithError("GEOS's answer differs between runs");
}

void Rule0_Ours(benchmark::State& state) { RuleBenchRunOurs(state, 0); }
void Rule0_Geos(benchmark::State& state) { RuleBenchRunGeos(state, 0); }
void Rule2_Ours(benchmark::State& state) { RuleBenchRunOurs(state, 2); }
void Rule2_Geos(benchmark::State& state) { RuleBenchRunGeos(state, 2); }

const int kRuleBenchSizes[] = {30, 100, 300};

// The initialiser runs before main, so the benchmarks are registered when main starts them. For
// each size the Ours entry comes before its Geos entry, which lets the latter find geosDone set.
const bool kRuleBenchRegistered = [] {
    for (int n : kRuleBenchSizes) {
        benchmark::RegisterBenchmark("Rule0/Ours", Rule0_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Rule0/Geos", Rule0_Geos)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Rule2/Ours", Rule2_Ours)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Rule2/Geos", Rule2_Geos)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN();

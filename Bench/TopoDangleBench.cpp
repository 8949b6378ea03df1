// Dangle editing beside GEOS on a jittered 300 x 300 street lattice (one
// line an edge, about 180000 lines) in temporary-workspace datasets, with
// overshoot stubs shorter than the dangle tolerance, undershoots shorter
// than the extension distance and nodes whose ends are jittered within the
// merge tolerance:
//  ClearDangle   TopoEditClearSmallDangleLine; GEOS: the lines read from the
//                recordset, the dangles of GEOSPolygonize_full, those no
//                longer than the tolerance deleted through the recordset;
//  ExtendDangle  TopoEditExtendDangleLine; GEOS: the lines and their free
//                ends read, the last segment of each free end prolonged by
//                the distance, GEOSSTRtree candidates of its envelope and
//                GEOSIntersection with each, the nearest point beyond the
//                end counted;
//  MergeNode     TopoEditMergeCloseNode; GEOS: the line ends read into a
//                GEOSSTRtree, each end's tolerance box queried and the ends
//                with another end within the tolerance, not on it, counted.
// Each iteration gets a fresh copy of the data (not timed). The rows compare
// the lines deleted, the ends extended and the ends moved.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoBuild.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

const int kCols = 300;
// The defects of DangleLattice are sized against these values: stubs are 0.36 long, below kDangle;
// gaps are at most 0.9, below kDistance; two ends at a jittered node lie at most 0.1 * sqrt(2) =
// 0.14 apart, below kMerge. Stubs and gaps (at least 0.3) exceed kMerge, so merging concerns the
// jittered nodes alone. Change a value only together with the lattice.
const double kDangle = 0.5, kDistance = 1, kMerge = 0.2;

using Lines = TopoBenchData::Lines;

// Sets the tolerances once for the three operations, so that the timed runs and the recounts in
// the Geos rows use the same ones.
class DangleBuilder : public QlTopoBuild {
public:
    DangleBuilder()
    {
        dangleTolerance = kDangle;
        mergeTolerance = kMerge;
    }
};

// The lattice of side-10 cells with a defect at every third node of every
// third row: a jittered node, a stub or an undershoot from the west.
Lines DangleLattice(int cols)
{
    const double cell = 10;
    // The fixed seed gives the same lattice on each run of the same build. The draws depend on the
    // order in which the lines are made, so reordering the loops below changes the data.
    std::mt19937 random(79);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05), gap(0.3, 0.9);
    // The defect of each node, row by row: 0 none, 1 jittered, 2 stub, 3 undershoot.
    std::vector<int> kind(size_t(cols + 1) * size_t(cols + 1), 0);
    auto at = [&](int c, int r) -> int& { return kind[size_t(r) * size_t(cols + 1) + size_t(c)]; };
    // Defects keep to inner nodes, where four lattice lines meet. In row 2 the columns 2, 5, 8 get
    // the kinds 1, 2, 3, and row 5 starts at column 3 with kind 3. For 300 columns that makes 99
    // rows of 99 defects, 3267 of each kind.
    for (int r = 2; r < cols - 1; r += 3)
        for (int c = 2 + r % 2; c < cols - 1; c += 3)
            at(c, r) = 1 + (c / 3 + r / 3) % 3;
    // Draws anew at each call, so the four lines that meet at a jittered node get four different
    // ends there. Other nodes give the exact lattice point, which lets their lines share equal
    // coordinates.
    auto end = [&](int c, int r) {
        QlPoint2D p(c * cell, r * cell);
        if (at(c, r) == 1) {
            p.x += jitter(random);
            p.y += jitter(random);
        }
        return p;
    };
    Lines lines;
    for (int r = 0; r <= cols; ++r)
        for (int c = 0; c < cols; ++c) {
            QlPoint2D a = end(c, r), b = end(c + 1, r);
            // Only the line coming from the west stops short; the other three still meet at the
            // node, so prolonging it eastward by kDistance reaches them.
            if (at(c + 1, r) == 3)
                b.x -= gap(random);
            lines.push_back({a, b});
        }
    for (int c = 0; c <= cols; ++c)
        for (int r = 0; r < cols; ++r)
            lines.push_back({end(c, r), end(c, r + 1)});
    // A stub starts exactly on its node and leaves it at a slant, so only its far end is free. Its
    // length is sqrt(0.3 * 0.3 + 0.2 * 0.2) = 0.36. The stubs come last, after 90300 horizontal
    // and 90300 vertical lines, for 183867 lines in all.
    for (int r = 0; r <= cols; ++r)
        for (int c = 0; c <= cols; ++c)
            if (at(c, r) == 2)
                lines.push_back({QlPoint2D(c * cell, r * cell), QlPoint2D(c * cell + 0.3, r * cell + 0.2)});
    return lines;
}

// Keeps the generated lines in memory as the reference that MovedEnds compares with, beside the
// data source in which the copies are made.
struct Data {
    QlWdbDataSource ds;
    Lines lines;
    int serial = 0;

    Data() : lines(DangleLattice(kCols)) { ds.Create(); }

    // Writes the unedited lines into a new dataset and deletes the copy of the previous call,
    // whose pointer must not be used afterwards. The edits change the data in place, so a second
    // run on the same copy would find the defects already treated. Returns null if the dataset
    // cannot be created.
    QlDatasetVector* Fresh()
    {
        if (serial > 0)
            ds.DeleteDataset(QlString(("Streets" + std::to_string(serial)).c_str()));
        ++serial;
        QlDatasetVectorInfo info;
        info.m_strName = ("Streets" + std::to_string(serial)).c_str();
        info.m_nType = QlDataset::Line;
        QlDatasetVector* dv = ds.CreateDatasetVector(info);
        if (!dv)
            return nullptr;
        dv->Open();
        TopoBenchData::WriteLines(*dv, lines);
        dv->SetToleranceNodeSnap(1e-6);
        return dv;
    }
};

// Built at the first call, which the rows make ahead of their timed loops, so generating the
// lattice is not timed.
Data& Shared()
{
    static Data data;
    return data;
}

// The lines of the dataset in reading order, with their ids.
Lines ReadLines(QlDatasetVector* dv, std::vector<int>* ids = nullptr)
{
    Lines lines;
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    if (!rs)
        return lines;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (ids)
            ids->push_back(rs->GetID());
        if (rs->GetGeometry(geometry) && geometry) {
            const QlGeoLine* l = static_cast<const QlGeoLine*>(geometry);
            lines.emplace_back(l->GetPoints(0), l->GetPoints(0) + l->GetPointCount());
        } else {
            // A record without a geometry still takes a place, so that lines and ids keep the same
            // index.
            lines.emplace_back();
        }
    }
    delete geometry;
    dv->ReleaseRecordset(rs);
    return lines;
}

// Ends of the lines (in the order given) that differ from the originals.
long long MovedEnds(const Lines& before, const Lines& after)
{
    long long moved = 0;
    // Lines are matched by index alone, so both lists must be in the same order and no line may
    // have been deleted in between. An end counts as moved on any change of x or y, without
    // tolerance; one line can add 0, 1 or 2.
    for (size_t k = 0; k < before.size() && k < after.size(); ++k) {
        if (before[k].empty() || after[k].empty())
            continue;
        moved += !(before[k].front().x == after[k].front().x && before[k].front().y == after[k].front().y);
        moved += !(before[k].back().x == after[k].back().x && before[k].back().y == after[k].back().y);
    }
    return moved;
}

// Returns -1 when the query gives no recordset.
long long CountRecords(QlDatasetVector* dv)
{
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    const long long n = rs ? rs->GetRecordCount() : -1;
    if (rs)
        dv->ReleaseRecordset(rs);
    return n;
}

// Callback of the tree queries. The item is not an address but an index cast to a pointer, as the
// insert calls store it, so index 0 arrives as a null pointer and is valid.
void CollectItem(void* item, void* found)
{
    static_cast<std::vector<int>*>(found)->push_back(int(reinterpret_cast<intptr_t>(item)));
}

// ---- ClearDangle -------------------------------------------------------------------------

long long GeosClearDangle(const GeosContext& g, QlDatasetVector* dv)
{
    std::vector<int> ids;
    const Lines lines = ReadLines(dv, &ids);
    std::vector<GEOSGeometry*> parts;
    for (const auto& l : lines)
        parts.push_back(g.Line(l));
    // The collection takes over the parts, which are freed with it at the end.
    GEOSGeometry* all = GEOSGeom_createCollection_r(g.h(), GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
    GEOSGeometry *cuts = nullptr, *dangles = nullptr, *invalid = nullptr;
    // Polygonizing joins lines only where their end coordinates are equal. The lines at jittered
    // nodes and the undershoots therefore count as dangles too, but at about 9 to 10 units they
    // fail the length test below.
    GEOSGeometry* polygons = GEOSPolygonize_full_r(g.h(), all, &cuts, &dangles, &invalid);
    // The short dangles, found again among the lines by their two ends.
    std::map<std::pair<std::pair<double, double>, std::pair<double, double>>, std::vector<int>> byEnds;
    // A dangle comes back as a geometry without a record id, so its end coordinates serve as the
    // key. The value is a list because several lines may have the same two ends.
    for (size_t k = 0; k < lines.size(); ++k)
        byEnds[{{lines[k].front().x, lines[k].front().y}, {lines[k].back().x, lines[k].back().y}}].push_back(int(k));
    std::vector<int> doomed;
    for (int i = 0; dangles && i < GEOSGetNumGeometries_r(g.h(), dangles); ++i) {
        const GEOSGeometry* d = GEOSGetGeometryN_r(g.h(), dangles, i);
        double length = 0;
        GEOSLength_r(g.h(), d, &length);
        // The margin keeps a dangle whose length exceeds the tolerance only by rounding.
        if (length - kDangle >= 1e-13)
            continue;
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), d);
        double x0, y0, x1, y1;
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(g.h(), seq, &n);
        GEOSCoordSeq_getXY_r(g.h(), seq, 0, &x0, &y0);
        GEOSCoordSeq_getXY_r(g.h(), seq, n - 1, &x1, &y1);
        // Looks the line up in both directions, so the match does not rest on the direction in
        // which the dangle comes back. The point count then tells apart lines with the same ends
        // but another course.
        for (const auto& key : {std::make_pair(std::make_pair(x0, y0), std::make_pair(x1, y1)),
                                std::make_pair(std::make_pair(x1, y1), std::make_pair(x0, y0))}) {
            auto it = byEnds.find(key);
            if (it != byEnds.end())
                for (int k : it->second)
                    if (lines[size_t(k)].size() == n)
                        doomed.push_back(k);
        }
    }
    // A line can be found more than once, for instance a closed one, whose two keys are equal; it
    // must be deleted only once.
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    QlRecordset* rs = dv->Query(QlQueryDef());
    for (size_t i = doomed.size(); i-- > 0;)
        if (rs->SeekID(ids[size_t(doomed[i])]))
            rs->Delete();
    dv->ReleaseRecordset(rs);
    // The results are still null if polygonizing failed, hence the test.
    for (GEOSGeometry* geometry : {polygons, cuts, dangles, invalid, all})
        if (geometry)
            GEOSGeom_destroy_r(g.h(), geometry);
    return (long long)(lines.size()) - CountRecords(dv);
}

void BM_ClearDangleOurs(benchmark::State& state)
{
    Data& d = Shared();
    long long deleted = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh();
        const long long before = CountRecords(dv);
        state.ResumeTiming();
        DangleBuilder builder;
        // SkipWithError ends the loop only at its next step; the rest of this iteration still
        // runs.
        if (!builder.TopoEditClearSmallDangleLine(dv))
            state.SkipWithError("ours failed");
        state.PauseTiming();
        deleted = before - CountRecords(dv);
        state.ResumeTiming();
    }
    state.counters["deleted"] = double(deleted);
    state.counters["lines"] = double(d.lines.size());
}

void BM_ClearDangleGeos(benchmark::State& state)
{
    Data& d = Shared();
    GeosContext g;
    long long deleted = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh();
        state.ResumeTiming();
        deleted = GeosClearDangle(g, dv);
    }
    state.counters["deleted"] = double(deleted);
    // Ours, counted once on a copy of its own.
    QlDatasetVector* dv = d.Fresh();
    const long long before = CountRecords(dv);
    DangleBuilder builder;
    builder.TopoEditClearSmallDangleLine(dv);
    if (before - CountRecords(dv) != deleted)
        state.SkipWithError("GEOS deleted another number of lines");
}

// ---- ExtendDangle ------------------------------------------------------------------------

long long GeosExtendDangle(const GeosContext& g, QlDatasetVector* dv)
{
    const Lines lines = ReadLines(dv);
    // Ends are counted by exact coordinates: a count of 1 is a free end. A plain inner node gets
    // 4, the end of an undershoot 1, and the four ends at a jittered node 1 each.
    std::map<std::pair<double, double>, int> endCount;
    for (const auto& l : lines) {
        ++endCount[{l.front().x, l.front().y}];
        ++endCount[{l.back().x, l.back().y}];
    }
    std::vector<GEOSGeometry*> geometries;
    // The tree stores the geometries without owning them, so they must outlive it. A GEOS tree
    // accepts no more items once it has been queried, so the inserts come first.
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    for (size_t k = 0; k < lines.size(); ++k) {
        geometries.push_back(g.Line(lines[k]));
        GEOSSTRtree_insert_r(g.h(), tree, geometries.back(), reinterpret_cast<void*>(intptr_t(k)));
    }
    long long extended = 0;
    std::vector<int> found;
    for (size_t k = 0; k < lines.size(); ++k) {
        const auto& l = lines[k];
        for (int side = 0; side < 2; ++side) {
            const QlPoint2D p0 = side == 0 ? l.front() : l.back();
            // The neighbour of the end gives the direction of the last segment, so each line needs
            // at least two points.
            const QlPoint2D q = side == 0 ? l[1] : l[l.size() - 2];
            if (endCount[{p0.x, p0.y}] != 1)
                continue;
            const double dx = p0.x - q.x, dy = p0.y - q.y, len = std::sqrt(dx * dx + dy * dy);
            // Without a length there is no direction to prolong; the negated test also rejects
            // NaN.
            if (!(len > 0))
                continue;
            // For the undershoot from (70, 20) to (79.4, 20) the ray ends at (80.4, 20). It passes
            // the node at (80, 20) and meets the other lines there at a distance of 0.6.
            const QlPoint2D far(p0.x + dx / len * kDistance, p0.y + dy / len * kDistance);
            GEOSGeometry* ray = g.Line({p0, far});
            found.clear();
            // The tree compares envelopes only, so the candidates still need the exact
            // intersection below.
            GEOSSTRtree_query_r(g.h(), tree, ray, CollectItem, &found);
            bool hit = false;
            for (int j : found) {
                // The line itself touches the ray at its start and is no target.
                if (size_t(j) == k)
                    continue;
                GEOSGeometry* x = GEOSIntersection_r(g.h(), ray, geometries[size_t(j)]);
                if (x && !GEOSisEmpty_r(g.h(), x)) {
                    double dist = 0;
                    GEOSGeometry* start = GEOSGeom_createPointFromXY_r(g.h(), p0.x, p0.y);
                    GEOSDistance_r(g.h(), start, x, &dist);
                    GEOSGeom_destroy_r(g.h(), start);
                    // An intersection that reaches the start of the ray does not count, as the end
                    // already lies on that line.
                    hit = hit || dist > 1e-10;
                }
                if (x)
                    GEOSGeom_destroy_r(g.h(), x);
            }
            GEOSGeom_destroy_r(g.h(), ray);
            // Adds 1 for an end however many lines its ray meets; at an undershoot these are
            // three.
            extended += hit;
        }
    }
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (GEOSGeometry* geometry : geometries)
        GEOSGeom_destroy_r(g.h(), geometry);
    return extended;
}

void BM_ExtendDangleOurs(benchmark::State& state)
{
    Data& d = Shared();
    long long extended = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh();
        state.ResumeTiming();
        DangleBuilder builder;
        if (!builder.TopoEditExtendDangleLine(0, dv, kDistance, 0))
            state.SkipWithError("ours failed");
        state.PauseTiming();
        // The edit is measured by the ends it changed, against the lines in memory, which needs
        // the records to be read in the order they were written.
        extended = MovedEnds(d.lines, ReadLines(dv));
        state.ResumeTiming();
    }
    state.counters["extended"] = double(extended);
}

void BM_ExtendDangleGeos(benchmark::State& state)
{
    Data& d = Shared();
    GeosContext g;
    long long extended = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh();
        state.ResumeTiming();
        extended = GeosExtendDangle(g, dv);
    }
    state.counters["extended"] = double(extended);
    QlDatasetVector* dv = d.Fresh();
    DangleBuilder builder;
    builder.TopoEditExtendDangleLine(0, dv, kDistance, 0);
    if (MovedEnds(d.lines, ReadLines(dv)) != extended)
        state.SkipWithError("GEOS extended another number of ends");
}

// ---- MergeNode ---------------------------------------------------------------------------

long long GeosMergeNode(const GeosContext& g, QlDatasetVector* dv)
{
    const Lines lines = ReadLines(dv);
    std::vector<QlPoint2D> ends;
    std::vector<GEOSGeometry*> points;
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    for (const auto& l : lines)
        for (const QlPoint2D& p : {l.front(), l.back()}) {
            points.push_back(GEOSGeom_createPointFromXY_r(g.h(), p.x, p.y));
            // The index is taken before the end is appended, so the item points at its own place
            // in ends.
            GEOSSTRtree_insert_r(g.h(), tree, points.back(), reinterpret_cast<void*>(intptr_t(ends.size())));
            ends.push_back(p);
        }
    long long close = 0;
    std::vector<int> found;
    for (size_t e = 0; e < ends.size(); ++e) {
        const QlPoint2D& p = ends[e];
        // The box is a square, whose corners lie 0.28 from the end, so the distance is tested
        // again for each candidate.
        GEOSGeometry* box = GEOSGeom_createRectangle_r(g.h(), p.x - kMerge, p.y - kMerge, p.x + kMerge, p.y + kMerge);
        found.clear();
        GEOSSTRtree_query_r(g.h(), tree, box, CollectItem, &found);
        GEOSGeom_destroy_r(g.h(), box);
        bool near = false;
        for (int j : found) {
            const double dx = ends[size_t(j)].x - p.x, dy = ends[size_t(j)].y - p.y, dist = std::sqrt(dx * dx + dy * dy);
            // The test for more than 0 drops the end itself and ends on the same point, so a plain
            // node, whose ends coincide, adds nothing. A jittered node adds its four ends.
            near = near || (dist > 0 && dist <= kMerge);
        }
        close += near;
    }
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (GEOSGeometry* point : points)
        GEOSGeom_destroy_r(g.h(), point);
    return close;
}

void BM_MergeNodeOurs(benchmark::State& state)
{
    Data& d = Shared();
    long long moved = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh();
        state.ResumeTiming();
        DangleBuilder builder;
        if (!builder.TopoEditMergeCloseNode(dv))
            state.SkipWithError("ours failed");
        state.PauseTiming();
        moved = MovedEnds(d.lines, ReadLines(dv));
        state.ResumeTiming();
    }
    state.counters["moved"] = double(moved);
}

void BM_MergeNodeGeos(benchmark::State& state)
{
    Data& d = Shared();
    GeosContext g;
    long long close = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh();
        state.ResumeTiming();
        close = GeosMergeNode(g, dv);
    }
    state.counters["moved"] = double(close);
    QlDatasetVector* dv = d.Fresh();
    DangleBuilder builder;
    builder.TopoEditMergeCloseNode(dv);
    // The counts agree only if ours changes each close end. A merge that left one of the four ends
    // of a node in place would count 3 there against 4.
    if (MovedEnds(d.lines, ReadLines(dv)) != close)
        state.SkipWithError("GEOS found another number of close ends");
}

}  // namespace

// The Geos rows work out our result themselves, so the rows can run alone or in another order.
BENCHMARK(BM_ClearDangleOurs)->Name("ClearDangle/Ours/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearDangleGeos)->Name("ClearDangle/Geos/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtendDangleOurs)->Name("ExtendDangle/Ours/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtendDangleGeos)->Name("ExtendDangle/Geos/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeNodeOurs)->Name("MergeNode/Ours/300")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeNodeGeos)->Name("MergeNode/Geos/300")->Unit(benchmark::kMillisecond)->Iterations(3);

QL_BENCH_RATIO_MAIN();

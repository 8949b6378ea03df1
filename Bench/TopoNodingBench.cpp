// Noding a line dataset beside GEOS on the same lines:
//  Node   LineDTIntersect of a temporary-workspace dataset (the lines written
//         beforehand, untimed) beside GEOSNode of a multi-line of the same
//         lines (the GEOS lines made in the timed loop too); the node sets
//         (piece ends) must agree, but for the nodes GEOSNode makes where a
//         ring meets itself (the builder keeps self-crossings);
//  Clean  LineDTIntersect then LineDTClearRepeateLine beside GEOSUnaryUnion
//         of the same lines; the total length must be the union's or that
//         of GEOSNode's edges (1e-9 relative; where they differ both are
//         printed: on small coordinates GEOSNode keeps near copies);
//  IntersectAll  TopoEditIntersectAllLine of the same dataset beside GEOSNode
//         (and, in the same run, beside the Node row's LineDTIntersect): it
//         also cuts self-crossings, so the node sets must agree with no
//         exception, and the pieces keep the input's length (1e-9 relative).
// Inputs (TopoBenchData.h): N x N lattices of long lines (N = 100, 300,
// 1000), soups of 10^4 and 10^5 short segments, the 10^4 soup scaled by
// 1e-5, and the country borders (rings as closed lines, and cut into
// two-point segments; Clean only on the segments) where npm, the network and GDAL are there;
// otherwise the program says why and runs the generated inputs. Piece and
// node counts are printed as counters.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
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
using TopoBenchData::Lines;

namespace {

using NodeKey = std::pair<long long, long long>;
struct NodeKeyHash {
    size_t operator()(const NodeKey& k) const { return std::hash<long long>()(k.first * 1000003LL ^ k.second); }
};
using NodeSet = std::unordered_set<NodeKey, NodeKeyHash>;

struct Input {
    std::string name;
    Lines lines;
    bool nodeOnly = false;  // rings: shared borders are no two-point repeats
    // The nodes GEOSNode makes where a ring meets itself (the builder keeps
    // self-crossings).
    NodeSet selfNodes;
    // Generated inputs agree exactly. The country borders hold near-collinear
    // copies of shared stretches, off by the rounding of their decimal
    // coordinates: the builder takes them as one line within its interval
    // and cuts them at the stretch ends, GEOS keeps them as distinct edges;
    // there a few extra nodes and a shorter length (1e-4) pass, printed.
    bool strict = true;
};

std::vector<Input>& Inputs()
{
    static std::vector<Input> inputs = [] {
        std::vector<Input> v;
        for (int n : {100, 300, 1000})
            v.push_back({"lattice" + std::to_string(n), TopoBenchData::Lattice(n), false, {}});
        v.push_back({"soup10000", TopoBenchData::SegmentSoup(10000)});
        v.push_back({"soup100000", TopoBenchData::SegmentSoup(100000)});
        v.push_back({"soup10000deg", TopoBenchData::Scaled(TopoBenchData::SegmentSoup(10000), 1e-5)});
        Lines rings;
        std::string why;
        if (TopoBenchData::CountryBorders(rings, why)) {
            std::printf("country borders: %zu rings, %zu vertices\n", rings.size(), TopoBenchData::VertexCount(rings));
            v.push_back({"countries", rings, true, {}, false});
            v.push_back({"countrysegments", TopoBenchData::Segments(rings), false, {}, false});
        } else {
            std::printf("country borders left out: %s\n", why.c_str());
        }
        std::fflush(stdout);
        return v;
    }();
    return inputs;
}

// A fresh workspace dataset holding the lines.
struct Scratch {
    QlWdbDataSource ds;
    QlDatasetVector* lines = nullptr;
    explicit Scratch(const Lines& input)
    {
        ds.Create();
        QlDatasetVectorInfo info;
        info.m_strName = "Lines";
        info.m_nType = QlDataset::Line;
        lines = ds.CreateDatasetVector(info);
        if (lines)
            TopoBenchData::WriteLines(*lines, input);
    }
    ~Scratch() { ds.Close(); }
};

Lines ReadLines(QlDatasetVector& dataset)
{
    Lines out;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return out;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry && geometry->GetType() == QlGeometry::GeoLine) {
            const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
            out.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return out;
}

// The extent of the lines (its larger side).
double Extent(const Lines& lines)
{
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (const auto& line : lines)
        for (const QlPoint2D& p : line) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    return std::max(x1 - x0, y1 - y0);
}

// The distinct line ends, snapped to a grid of 1e-9 of the extent.
NodeSet Nodes(const Lines& lines, double extent)
{
    const double step = 1e-9 * extent;
    NodeSet keys;
    for (const auto& line : lines)
        for (const QlPoint2D* p : {&line.front(), &line.back()})
            keys.insert({std::llround(p->x / step), std::llround(p->y / step)});
    return keys;
}

double Length(const Lines& lines)
{
    double total = 0;
    for (const auto& line : lines)
        for (size_t i = 1; i < line.size(); ++i)
            total += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    return total;
}

GEOSGeometry* GeosLines(const GeosContext& g, const Lines& lines)
{
    std::vector<GEOSGeometry*> parts;
    parts.reserve(lines.size());
    for (const auto& line : lines)
        parts.push_back(g.Line(line));
    return GEOSGeom_createCollection_r(g.h(), GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
}

Lines FromGeos(const GeosContext& g, const GEOSGeometry* geometry)
{
    Lines out;
    for (int i = 0; geometry && i < GEOSGetNumGeometries_r(g.h(), geometry); ++i) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), GEOSGetGeometryN_r(g.h(), geometry, i));
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(g.h(), seq, &n);
        TopoBenchData::Polyline points(n);
        for (unsigned k = 0; k < n; ++k)
            GEOSCoordSeq_getXY_r(g.h(), seq, k, &points[k].x, &points[k].y);
        out.push_back(std::move(points));
    }
    return out;
}

// What each side found, by row, for the comparison.
std::map<std::string, NodeSet>& NodeResults()
{
    static std::map<std::string, NodeSet> results;
    return results;
}
std::map<std::string, double>& LengthResults()
{
    static std::map<std::string, double> results;
    return results;
}

// Our node set (of the row side) against GEOSNode's: the same, but, with
// keepsSelf, for the nodes GEOS makes where a ring meets itself
// (LineDTIntersect keeps self-crossings).
void CheckNodes(benchmark::State& state, const Input& input, const std::string& side = "Ours/",
                bool keepsSelf = true)
{
    auto ours = NodeResults().find(side + input.name), geos = NodeResults().find("Geos/" + input.name);
    if (ours == NodeResults().end() || geos == NodeResults().end())
        return;
    size_t extra = 0, missing = 0;
    for (const NodeKey& k : ours->second)
        extra += geos->second.count(k) == 0;
    for (const NodeKey& k : geos->second)
        missing += ours->second.count(k) == 0 && (!keepsSelf || input.selfNodes.count(k) == 0);
    if (!input.strict && (extra || missing)) {
        std::printf("%s: %zu nodes GEOS lacks, %zu of GEOS missing (near-collinear copies)\n", input.name.c_str(),
                    extra, missing);
        if (extra + missing <= geos->second.size() / 200)
            return;
    }
    if (extra || missing) {
        char text[160];
        std::snprintf(text, sizeof text, "node sets differ: %zu nodes GEOS lacks, %zu of GEOS missing", extra, missing);
        state.SkipWithError(text);
    }
}

// Our total length after the clean-up against GEOS's.
void CheckLength(benchmark::State& state, const Input& input)
{
    auto ours = LengthResults().find("Ours/" + input.name), geos = LengthResults().find("Geos/" + input.name);
    auto noded = LengthResults().find("GeosNode/" + input.name);
    if (ours == LengthResults().end() || geos == LengthResults().end() || noded == LengthResults().end())
        return;
    const double tolerance = (input.strict ? 1e-9 : 1e-4) * std::max(std::fabs(geos->second), 1.0);
    if (!input.strict)
        std::printf("%s: length %.12g beside GEOS's %.12g (near-collinear copies)\n", input.name.c_str(),
                    ours->second, geos->second);
    if (std::fabs(ours->second - geos->second) > tolerance && std::fabs(ours->second - noded->second) > tolerance) {
        char text[160];
        std::snprintf(text, sizeof text, "lengths differ: %.12g beside %.12g", ours->second, geos->second);
        state.SkipWithError(text);
    }
}

void NodeOurs(benchmark::State& state, Input* input)
{
    size_t pieces = 0;
    NodeSet nodes;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Scratch scratch(input->lines);
            state.ResumeTiming();
            QlTopoBuild build;
            const bool ok = build.LineDTIntersect(scratch.lines, -1);
            state.PauseTiming();
            if (!ok) {
                state.SkipWithError("LineDTIntersect failed");
                break;
            }
            const Lines result = ReadLines(*scratch.lines);
            pieces = result.size();
            nodes = Nodes(result, Extent(input->lines));
        }
        state.ResumeTiming();
    }
    state.counters["pieces"] = double(pieces);
    state.counters["nodes"] = double(nodes.size());
    NodeResults()["Ours/" + input->name] = std::move(nodes);
    CheckNodes(state, *input);
}

void NodeGeos(benchmark::State& state, Input* input)
{
    GeosContext g;
    size_t pieces = 0;
    NodeSet nodes;
    for (auto _ : state) {
        GEOSGeometry* all = GeosLines(g, input->lines);
        GEOSGeometry* noded = GEOSNode_r(g.h(), all);
        state.PauseTiming();
        const Lines result = FromGeos(g, noded);
        pieces = result.size();
        nodes = Nodes(result, Extent(input->lines));
        state.ResumeTiming();
        if (noded)
            GEOSGeom_destroy_r(g.h(), noded);
        GEOSGeom_destroy_r(g.h(), all);
    }
    if (input->nodeOnly && input->selfNodes.empty()) {
        // Where each ring alone is noded, its start apart.
        const double extent = Extent(input->lines);
        for (const auto& ring : input->lines) {
            GEOSGeometry* line = g.Line(ring);
            GEOSGeometry* noded = GEOSNode_r(g.h(), line);
            NodeSet own = Nodes(FromGeos(g, noded), extent);
            own.erase({std::llround(ring.front().x / (1e-9 * extent)), std::llround(ring.front().y / (1e-9 * extent))});
            input->selfNodes.insert(own.begin(), own.end());
            if (noded)
                GEOSGeom_destroy_r(g.h(), noded);
            GEOSGeom_destroy_r(g.h(), line);
        }
        state.counters["selfnodes"] = double(input->selfNodes.size());
    }
    state.counters["pieces"] = double(pieces);
    state.counters["nodes"] = double(nodes.size());
    NodeResults()["Geos/" + input->name] = std::move(nodes);
    CheckNodes(state, *input);
}

void CleanOurs(benchmark::State& state, Input* input)
{
    size_t pieces = 0;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Scratch scratch(input->lines);
            state.ResumeTiming();
            QlTopoBuild build;
            const bool ok = build.LineDTIntersect(scratch.lines, -1) && build.LineDTClearRepeateLine(scratch.lines, -1);
            state.PauseTiming();
            if (!ok) {
                state.SkipWithError("LineDTIntersect or LineDTClearRepeateLine failed");
                break;
            }
            const Lines result = ReadLines(*scratch.lines);
            pieces = result.size();
            length = Length(result);
        }
        state.ResumeTiming();
    }
    state.counters["pieces"] = double(pieces);
    LengthResults()["Ours/" + input->name] = length;
    CheckLength(state, *input);
}

// GEOSUnaryUnion timed; GEOSNode's length kept beside it.
void CleanGeos(benchmark::State& state, Input* input)
{
    GeosContext g;
    size_t pieces = 0;
    double length = 0;
    for (auto _ : state) {
        GEOSGeometry* all = GeosLines(g, input->lines);
        GEOSGeometry* merged = GEOSUnaryUnion_r(g.h(), all);
        state.PauseTiming();
        const Lines result = FromGeos(g, merged);
        pieces = result.size();
        length = Length(result);
        state.ResumeTiming();
        if (merged)
            GEOSGeom_destroy_r(g.h(), merged);
        GEOSGeom_destroy_r(g.h(), all);
    }
    GEOSGeometry* all = GeosLines(g, input->lines);
    GEOSGeometry* noded = GEOSNode_r(g.h(), all);
    const double nodedLength = Length(FromGeos(g, noded));
    if (noded)
        GEOSGeom_destroy_r(g.h(), noded);
    GEOSGeom_destroy_r(g.h(), all);
    if (std::fabs(nodedLength - length) > 1e-9 * nodedLength)
        std::printf("%s: GEOSUnaryUnion's length %.12g, GEOSNode's %.12g\n", input->name.c_str(), length,
                    nodedLength);
    state.counters["pieces"] = double(pieces);
    LengthResults()["Geos/" + input->name] = length;
    LengthResults()["GeosNode/" + input->name] = nodedLength;
    CheckLength(state, *input);
}

void IntersectAllOurs(benchmark::State& state, Input* input)
{
    size_t pieces = 0;
    double length = 0;
    NodeSet nodes;
    for (auto _ : state) {
        state.PauseTiming();
        {
            Scratch scratch(input->lines);
            state.ResumeTiming();
            QlTopoBuild build;
            const bool ok = build.TopoEditIntersectAllLine(scratch.lines, false, 0);
            state.PauseTiming();
            if (!ok) {
                state.SkipWithError("TopoEditIntersectAllLine failed");
                break;
            }
            const Lines result = ReadLines(*scratch.lines);
            pieces = result.size();
            length = Length(result);
            nodes = Nodes(result, Extent(input->lines));
        }
        state.ResumeTiming();
    }
    state.counters["pieces"] = double(pieces);
    state.counters["nodes"] = double(nodes.size());
    NodeResults()["AllOurs/" + input->name] = std::move(nodes);
    CheckNodes(state, *input, "AllOurs/", false);
    const double expected = Length(input->lines);
    if (std::fabs(length - expected) > 1e-9 * expected) {
        char text[160];
        std::snprintf(text, sizeof text, "length %.12g beside the input's %.12g", length, expected);
        state.SkipWithError(text);
    }
}

void IntersectAllGeos(benchmark::State& state, Input* input)
{
    NodeGeos(state, input);
    CheckNodes(state, *input, "AllOurs/", false);
}

const bool kRegistered = [] {
    for (Input& input : Inputs()) {
        const int iterations = input.lines.size() > 50000 || input.name == "lattice1000" ? 1 : 3;
        benchmark::RegisterBenchmark(("Node/Ours/" + input.name).c_str(), NodeOurs, &input)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Node/Geos/" + input.name).c_str(), NodeGeos, &input)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("IntersectAll/Ours/" + input.name).c_str(), IntersectAllOurs, &input)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("IntersectAll/Geos/" + input.name).c_str(), IntersectAllGeos, &input)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        if (input.nodeOnly)
            continue;
        benchmark::RegisterBenchmark(("Clean/Ours/" + input.name).c_str(), CleanOurs, &input)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Clean/Geos/" + input.name).c_str(), CleanGeos, &input)
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN()

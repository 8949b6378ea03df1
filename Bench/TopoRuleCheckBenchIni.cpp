// The rule checker's preprocessing beside GEOS on the same lines, each
// input written into a temporary-workspace line dataset before every timed
// run (untimed):
//  IniIntersect  TopoIniIntersectPnt beside GEOSNode of the lines as one
//         multi-line (the GEOS lines made in the timed loop too); the new
//         vertices of both (points that are no vertex of the input) must
//         agree, counted as nodes. The country borders hold near-collinear
//         copies of shared stretches, off by the rounding of their decimal
//         coordinates, which GEOS nodes along their length and the step
//         does not: there the counts are printed and may differ.
//  IniSnap  TopoIniNodeSnap (one member) beside GEOSSnap of each line to the
//         collection of its STRtree neighbours within the interval (0.25 on
//         the soup, 0.01 degrees on the borders); the rules differ, so the
//         vertex counts after both are printed, not compared.
// Inputs (TopoBenchData.h): soups of 10^4 and 10^5 short segments and the
// country borders (rings as closed lines) where npm, the network and GDAL
// are there; otherwise the program says why. IniSnap runs on the 10^5 soup
// and the borders.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlTopoDTPricision.h"
#include "Geometry/QlGeoLine.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoRulesCheck.h"

using namespace Qel;
using TopoBenchData::Lines;

namespace {

using IniKey = std::pair<long long, long long>;
// The factor keeps swapped coordinates apart: (1, 2) mixes to 1000001 and (2, 1) to 2000007. The
// pair needs its own hash because the standard library has none for std::pair.
struct IniKeyHash {
    size_t operator()(const IniKey& k) const { return std::hash<long long>()(k.first * 1000003LL ^ k.second); }
};
using IniKeys = std::unordered_set<IniKey, IniKeyHash>;

// One set of lines with what is derived from it. The registered benchmarks hold pointers to these
// objects.
struct IniInput {
    std::string name;
    Lines lines;
    // When true, a difference between the two sides' new vertices fails the benchmark; when false
    // it is printed. It also selects the interval in IniSnapInterval.
    bool strict = true;
    double extent = 1;
    IniKeys vertices;  // the input's, on the key grid
};

// The longer side of the common bounding box, which sets the scale of the key grid. Lines spanning
// 100 by 40 give 100. At least one vertex is needed, since the bounds start at infinity.
double IniExtent(const Lines& lines)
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

// Points on a grid of 1e-9 of the extent.
IniKey IniKeyOf(const QlPoint2D& p, double extent)
{
    // Rounding to the nearest cell lets results computed differently by the two sides usually
    // share a key despite rounding noise. With an extent of 100 the step is 1e-7, so x = 12.5
    // becomes 125000000.
    const double step = 1e-9 * extent;
    return {std::llround(p.x / step), std::llround(p.y / step)};
}

IniKeys IniKeysOf(const Lines& lines, double extent)
{
    IniKeys keys;
    for (const auto& line : lines)
        for (const QlPoint2D& p : line)
            keys.insert(IniKeyOf(p, extent));
    return keys;
}

// Built on the first call, which the registration below makes, and shared from then on. The vector
// must not grow afterwards, because the benchmarks keep the addresses of its elements.
std::vector<IniInput>& IniInputs()
{
    static std::vector<IniInput> inputs = [] {
        std::vector<IniInput> v;
        auto add = [&v](const char* name, Lines lines, bool strict) {
            IniInput input;
            input.name = name;
            input.lines = std::move(lines);
            input.strict = strict;
            v.push_back(std::move(input));
        };
        add("soup10000", TopoBenchData::SegmentSoup(10000), true);
        add("soup100000", TopoBenchData::SegmentSoup(100000), true);
        Lines rings;
        std::string why;
        if (TopoBenchData::CountryBorders(rings, why)) {
            std::printf("country borders: %zu rings, %zu vertices\n", rings.size(), TopoBenchData::VertexCount(rings));
            // Not strict, for the near-collinear shared stretches. If the borders cannot be had,
            // the soups still run.
            add("countries", rings, false);
        } else {
            std::printf("country borders left out: %s\n", why.c_str());
        }
        std::fflush(stdout);
        for (IniInput& input : v) {
            // The extent comes first, since the vertex keys are counted in steps of it. Any later
            // key must use the same extent to be comparable.
            input.extent = IniExtent(input.lines);
            input.vertices = IniKeysOf(input.lines, input.extent);
        }
        return v;
    }();
    return inputs;
}

// A fresh temporary workspace holding the lines.
struct IniScratch {
    std::unique_ptr<QlDataSource> source;
    QlDatasetVector* lines = nullptr;
    // Leaves lines null when the workspace or the dataset cannot be made, and callers test that. A
    // new one is needed for every run because the preprocessing changes the dataset in place; a
    // second run on the same data would find its work already done.
    explicit IniScratch(const Lines& input) : source(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb))
    {
        if (!source || !source->Create())
            return;
        QlDatasetVectorInfo info;
        info.m_strName = "Lines";
        info.m_nType = QlDataset::Line;
        lines = source->CreateDatasetVector(info);
        if (lines && !lines->IsOpen())
            lines->Open();
        if (lines) {
            TopoBenchData::WriteLines(*lines, input);
            // After the writing, so that the bounds take in the lines just added.
            lines->ComputeBounds();
        }
    }
    ~IniScratch()
    {
        // The dataset belongs to the source, so lines must not be used after this.
        if (source)
            source->Close();
    }
};

// Reads the lines back after a check has changed them. An empty result is returned if the query
// fails.
Lines IniRead(QlDatasetVector& dataset)
{
    Lines out;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return out;
    // One geometry object is handed to GetGeometry for record after record and deleted once after
    // the loop; the points are copied out before the next record is read.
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

// The points of the lines that are no vertex of the input.
IniKeys IniNew(const IniInput& input, const Lines& lines)
{
    // A set, so a crossing counts once however many lines received it. If two segments cross at
    // (5, 5) and both gain a vertex there, one key results. Points that fall on the grid cell of
    // an input vertex are left out.
    IniKeys keys;
    for (const auto& line : lines)
        for (const QlPoint2D& p : line) {
            const IniKey k = IniKeyOf(p, input.extent);
            if (!input.vertices.count(k))
                keys.insert(k);
        }
    return keys;
}

// The last new vertices of both sides, under "Ours/" or "Geos/" and the input's name, kept between
// benchmarks for IniCheck.
std::map<std::string, IniKeys>& IniResults()
{
    static std::map<std::string, IniKeys> results;
    return results;
}

// Called at the end of both sides' runs. The first of the two finds the other's result absent and
// returns, so the comparison happens in whichever runs second.
void IniCheck(benchmark::State& state, const IniInput& input)
{
    auto ours = IniResults().find("Ours/" + input.name), geos = IniResults().find("Geos/" + input.name);
    if (ours == IniResults().end() || geos == IniResults().end())
        return;
    size_t extra = 0, missing = 0;
    // Counts in both directions, as equal totals could hide different points. Ours {P, Q} against
    // GEOS's {Q, R} gives extra 1 and missing 1.
    for (const IniKey& k : ours->second)
        extra += geos->second.count(k) == 0;
    for (const IniKey& k : geos->second)
        missing += ours->second.count(k) == 0;
    if (!input.strict) {
        if (extra || missing)
            std::printf("%s: %zu new vertices GEOS lacks, %zu of GEOS's missing (near-collinear copies)\n",
                        input.name.c_str(), extra, missing);
        return;
    }
    if (extra || missing) {
        char text[160];
        std::snprintf(text, sizeof text, "new vertices differ: %zu GEOS lacks, %zu of GEOS's missing", extra, missing);
        state.SkipWithError(text);
    }
}

// Times TopoIniIntersectPnt alone: the workspace is filled before the clock starts and read back
// after it stops.
void IniIntersectOurs(benchmark::State& state, IniInput* input)
{
    IniKeys added;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The inner block ends before timing resumes, so closing the workspace is untimed too.
            IniScratch scratch(input->lines);
            if (!scratch.lines) {
                state.SkipWithError("the temporary workspace is not loaded beside the program");
                break;
            }
            QlArray<QlDatasetVector*> datasets;
            datasets.Add(scratch.lines);
            QlTopoRulesCheck check;
            state.ResumeTiming();
            const bool ok = check.TopoIniIntersectPnt(datasets);
            state.PauseTiming();
            if (!ok) {
                state.SkipWithError("TopoIniIntersectPnt failed");
                break;
            }
            // The check adds its vertices to the dataset itself, so they are found by reading the
            // lines again while scratch is still alive.
            added = IniNew(*input, IniRead(*scratch.lines));
        }
        state.ResumeTiming();
    }
    // The size is taken before the set is moved into the results on the next line.
    state.counters["nodes"] = double(added.size());
    IniResults()["Ours/" + input->name] = std::move(added);
    IniCheck(state, *input);
}

// Times the making of the GEOS lines, the noding and the freeing; reading the result into keys is
// left out.
void IniIntersectGeos(benchmark::State& state, IniInput* input)
{
    GeosContext g;
    IniKeys added;
    for (auto _ : state) {
        std::vector<GEOSGeometry*> parts;
        parts.reserve(input->lines.size());
        for (const auto& line : input->lines)
            parts.push_back(g.Line(line));
        // The collection takes over the lines, so destroying it at the end of the iteration frees
        // them as well.
        GEOSGeometry* all =
            GEOSGeom_createCollection_r(g.h(), GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
        // Noding splits the lines where they meet, so each crossing becomes an end point of the
        // pieces. Those ends are what IniNew finds as new vertices.
        GEOSGeometry* noded = GEOSNode_r(g.h(), all);
        state.PauseTiming();
        Lines result;
        // If noding fails there is no geometry to walk and the result stays empty, which a strict
        // input then shows as missing nodes.
        for (int i = 0; noded && i < GEOSGetNumGeometries_r(g.h(), noded); ++i) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), GEOSGetGeometryN_r(g.h(), noded, i));
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(g.h(), seq, &n);
            TopoBenchData::Polyline points(n);
            for (unsigned k = 0; k < n; ++k)
                GEOSCoordSeq_getXY_r(g.h(), seq, k, &points[k].x, &points[k].y);
            result.push_back(std::move(points));
        }
        added = IniNew(*input, result);
        state.ResumeTiming();
        if (noded)
            GEOSGeom_destroy_r(g.h(), noded);
        GEOSGeom_destroy_r(g.h(), all);
    }
    state.counters["nodes"] = double(added.size());
    IniResults()["Geos/" + input->name] = std::move(added);
    IniCheck(state, *input);
}

// Counts vertices line by line, so a point shared by two lines counts twice. GEOSGetNumCoordinates
// in IniSnapGeos counts the same way, which makes the two figures comparable.
size_t IniVertices(const Lines& lines)
{
    size_t n = 0;
    for (const auto& line : lines)
        n += line.size();
    return n;
}

double IniSnapInterval(const IniInput& input) { return input.strict ? 0.25 : 0.01; }

// Times TopoIniNodeSnap alone, on a fresh workspace per iteration as in IniIntersectOurs, then
// counts the vertices left in the dataset.
void IniSnapOurs(benchmark::State& state, IniInput* input)
{
    size_t vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            IniScratch scratch(input->lines);
            if (!scratch.lines) {
                state.SkipWithError("the temporary workspace is not loaded beside the program");
                break;
            }
            QlArray<QlTopoDTPricision> members;
            members.Add({scratch.lines, 0});
            QlTopoRulesCheck check;
            // Set before the call, with the same interval that IniSnapGeos uses for this input.
            check.SetInterval(IniSnapInterval(*input));
            state.ResumeTiming();
            check.TopoIniNodeSnap(members);
            state.PauseTiming();
            vertices = IniVertices(IniRead(*scratch.lines));
        }
        state.ResumeTiming();
    }
    state.counters["vertices"] = double(vertices);
}

void IniCollect(void* item, void* userdata)
{
    // The item is the line's index carried in the pointer, as it was inserted into the tree.
    static_cast<std::vector<size_t>*>(userdata)->push_back(size_t(reinterpret_cast<uintptr_t>(item)));
}

// Snaps the lines one at a time against their neighbours. Building the lines and the tree is
// inside the timing.
void IniSnapGeos(benchmark::State& state, IniInput* input)
{
    GeosContext g;
    const double interval = IniSnapInterval(*input);
    size_t vertices = 0;
    for (auto _ : state) {
        std::vector<GEOSGeometry*> lines;
        lines.reserve(input->lines.size());
        GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
        for (size_t i = 0; i < input->lines.size(); ++i) {
            lines.push_back(g.Line(input->lines[i]));
            GEOSSTRtree_insert_r(g.h(), tree, lines.back(), reinterpret_cast<void*>(uintptr_t(i)));
        }
        // Reset per iteration, so the counter reports one pass and not the sum of them.
        vertices = 0;
        std::vector<size_t> near;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The line's box widened by the interval finds neighbours that lie outside it but
            // within reach. For a line from (0, 0) to (1, 2) and 0.25 the search runs from (-0.25,
            // -0.25) to (1.25, 2.25).
            GEOSGeometry* box = GEOSBuffer_r(g.h(), GEOSEnvelope_r(g.h(), lines[i]), interval, 1);
            near.clear();
            GEOSSTRtree_query_r(g.h(), tree, box, IniCollect, &near);
            std::vector<GEOSGeometry*> others;
            // The line is found in its own box and must be left out, or it would be its own
            // snapping target. The neighbours are cloned because the collection takes ownership,
            // while the originals serve later lines.
            for (size_t k : near)
                if (k != i)
                    others.push_back(GEOSGeom_clone_r(g.h(), lines[k]));
            GEOSGeometry* target = GEOSGeom_createCollection_r(g.h(), GEOS_MULTILINESTRING, others.data(),
                                                               unsigned(others.size()));
            // The targets are copies of the unsnapped lines, so the result for a line does not
            // depend on the order of the loop.
            GEOSGeometry* snapped = GEOSSnap_r(g.h(), lines[i], target, interval);
            if (snapped) {
                // GEOS returns -1 on an error; without the clamp the conversion to size_t would
                // turn it into a huge count.
                vertices += size_t(std::max(GEOSGetNumCoordinates_r(g.h(), snapped), 0));
                GEOSGeom_destroy_r(g.h(), snapped);
            }
            GEOSGeom_destroy_r(g.h(), target);
            GEOSGeom_destroy_r(g.h(), box);
        }
        // The tree refers to the lines, so it is destroyed before them.
        GEOSSTRtree_destroy_r(g.h(), tree);
        for (GEOSGeometry* line : lines)
            GEOSGeom_destroy_r(g.h(), line);
    }
    state.counters["vertices"] = double(vertices);
}

// Runs before main and makes the inputs on the way, so the soups and borders are prepared even if
// few benchmarks are selected. The Ours entry of an input comes before its Geos entry, so in the
// usual order IniCheck compares during the Geos run.
const bool kIniRegistered = [] {
    for (IniInput& input : IniInputs()) {
        // The name is copied by the library, and &input stays valid because the vector is static.
        // Inputs above 50000 lines get 2 iterations and smaller ones 5: soup100000 runs twice,
        // soup10000 five times.
        benchmark::RegisterBenchmark(("IniIntersect/Ours/" + input.name).c_str(), IniIntersectOurs, &input)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(input.lines.size() > 50000 ? 2 : 5);
        benchmark::RegisterBenchmark(("IniIntersect/Geos/" + input.name).c_str(), IniIntersectGeos, &input)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(input.lines.size() > 50000 ? 2 : 5);
        // The smaller soup takes part in the intersection benchmarks alone.
        if (input.name == "soup10000")
            continue;
        benchmark::RegisterBenchmark(("IniSnap/Ours/" + input.name).c_str(), IniSnapOurs, &input)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
        benchmark::RegisterBenchmark(("IniSnap/Geos/" + input.name).c_str(), IniSnapGeos, &input)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    }
    return true;
}();

}  // namespace

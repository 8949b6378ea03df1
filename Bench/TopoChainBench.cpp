// Chains of lines beside GEOSLineMerge on a 300 x 300 street lattice cut into
// two-point lines (about 181000 lines) in temporary-workspace datasets: rows
// at every unit, cut at every unit; columns at every second unit, cut at
// every unit (the odd points of the rows are pseudo nodes); at every second
// crossing a stub of two pieces ending free.
//  MergePseudoNode  TopoEditMergePseudoNode; GEOS: the lines read from the
//                   recordset and merged by GEOSLineMerge;
//  SmoothAfterMerge TopoSmoothAfterMerge of the merged lines (every stub a
//                   chain from its free end); GEOS: the merged lines read
//                   and merged by GEOSLineMerge again.
// Each iteration gets a fresh copy of the data (not timed). The rows compare
// the line counts, and the merge the lines themselves as point sets up to
// direction; smoothing must keep every line's end points.
#include <geos_c.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "GeosContext.h"
#include "TopoBenchData.h"
#include "Topology/QlTopoBuild.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

const int kCells = 300;
const int kSubdivisions = 4;

using Lines = TopoBenchData::Lines;
using Polyline = TopoBenchData::Polyline;

Lines ChainLattice(int cells)
{
    Lines lines;
    for (int r = 0; r <= cells; ++r)
        for (int c = 0; c < cells; ++c)
            lines.push_back({QlPoint2D(c, r), QlPoint2D(c + 1, r)});
    for (int c = 0; c <= cells; c += 2)
        for (int r = 0; r < cells; ++r)
            lines.push_back({QlPoint2D(c, r), QlPoint2D(c, r + 1)});
    for (int c = 0; c <= cells; c += 2)
        for (int r = 0; r <= cells; ++r)
            if ((c / 2 + r) % 2 == 0) {
                lines.push_back({QlPoint2D(c, r), QlPoint2D(c + 0.2, r + 0.3)});
                lines.push_back({QlPoint2D(c + 0.2, r + 0.3), QlPoint2D(c + 0.4, r + 0.6)});
            }
    return lines;
}

// The lines of the dataset in reading order.
Lines ReadLines(QlDatasetVector* dv)
{
    Lines lines;
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    if (!rs)
        return lines;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (rs->GetGeometry(geometry) && geometry) {
            const QlGeoLine* l = static_cast<const QlGeoLine*>(geometry);
            lines.emplace_back(l->GetPoints(0), l->GetPoints(0) + l->GetPointCount());
        } else {
            lines.emplace_back();
        }
    }
    delete geometry;
    dv->ReleaseRecordset(rs);
    return lines;
}

struct Data {
    QlWdbDataSource ds;
    Lines cut;
    Lines merged;  // ours, once
    int serial = 0;

    Data() : cut(ChainLattice(kCells)) { ds.Create(); }

    QlDatasetVector* Fresh(const Lines& lines)
    {
        if (serial > 0)
            ds.DeleteDataset(QlString(("Chains" + std::to_string(serial)).c_str()));
        ++serial;
        QlDatasetVectorInfo info;
        info.m_strName = ("Chains" + std::to_string(serial)).c_str();
        info.m_nType = QlDataset::Line;
        QlDatasetVector* dv = ds.CreateDatasetVector(info);
        if (!dv)
            return nullptr;
        dv->Open();
        dv->CreateField(QlString("Tag"), QlFieldInfo::Int32, 4, 0);
        TopoBenchData::WriteLines(*dv, lines);
        return dv;
    }

    const Lines& Merged()
    {
        if (merged.empty()) {
            QlDatasetVector* dv = Fresh(cut);
            QlTopoBuild builder;
            if (dv && builder.TopoEditMergePseudoNode(dv))
                merged = ReadLines(dv);
        }
        return merged;
    }
};

Data& Shared()
{
    static Data data;
    return data;
}

long long CountRecords(QlDatasetVector* dv)
{
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    const long long n = rs ? rs->GetRecordCount() : -1;
    if (rs)
        dv->ReleaseRecordset(rs);
    return n;
}

using Canonical = std::vector<std::pair<double, double>>;

Canonical CanonicalOf(const Polyline& line)
{
    Canonical forward, backward;
    for (const QlPoint2D& p : line)
        forward.emplace_back(p.x, p.y);
    backward.assign(forward.rbegin(), forward.rend());
    return std::min(forward, backward);
}

std::vector<Canonical> CanonicalSet(const Lines& lines)
{
    std::vector<Canonical> set;
    for (const Polyline& l : lines)
        set.push_back(CanonicalOf(l));
    std::sort(set.begin(), set.end());
    return set;
}

// The two end points of every line, each pair sorted, sorted.
std::vector<Canonical> EndSet(const Lines& lines)
{
    std::vector<Canonical> set;
    for (const Polyline& l : lines)
        if (!l.empty())
            set.push_back(CanonicalOf({l.front(), l.back()}));
    std::sort(set.begin(), set.end());
    return set;
}

// GEOSLineMerge of the lines read from the dataset; the merged lines when
// out is not null; the number of merged lines.
long long GeosLineMerge(const GeosContext& g, QlDatasetVector* dv, Lines* out)
{
    const Lines lines = ReadLines(dv);
    std::vector<GEOSGeometry*> parts;
    parts.reserve(lines.size());
    for (const Polyline& l : lines)
        parts.push_back(g.Line(l));
    GEOSGeometry* all = GEOSGeom_createCollection_r(g.h(), GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
    GEOSGeometry* merged = GEOSLineMerge_r(g.h(), all);
    const long long count = merged ? GEOSGetNumGeometries_r(g.h(), merged) : -1;
    for (long long i = 0; out && i < count; ++i) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), GEOSGetGeometryN_r(g.h(), merged, int(i)));
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(g.h(), seq, &size);
        Polyline line;
        for (unsigned k = 0; k < size; ++k) {
            double x, y;
            GEOSCoordSeq_getXY_r(g.h(), seq, k, &x, &y);
            line.emplace_back(x, y);
        }
        out->push_back(std::move(line));
    }
    if (merged)
        GEOSGeom_destroy_r(g.h(), merged);
    GEOSGeom_destroy_r(g.h(), all);
    return count;
}

// ---- MergePseudoNode ---------------------------------------------------------------------

void BM_MergeOurs(benchmark::State& state)
{
    Data& d = Shared();
    long long lines = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(d.cut);
        state.ResumeTiming();
        QlTopoBuild builder;
        if (!builder.TopoEditMergePseudoNode(dv))
            state.SkipWithError("ours failed");
        state.PauseTiming();
        lines = CountRecords(dv);
        state.ResumeTiming();
    }
    state.counters["input"] = double(d.cut.size());
    state.counters["lines"] = double(lines);
}

void BM_MergeGeos(benchmark::State& state)
{
    Data& d = Shared();
    GeosContext g;
    long long lines = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(d.cut);
        state.ResumeTiming();
        lines = GeosLineMerge(g, dv, nullptr);
    }
    state.counters["input"] = double(d.cut.size());
    state.counters["lines"] = double(lines);
    Lines geos;
    GeosLineMerge(g, d.Fresh(d.cut), &geos);
    const Lines& ours = d.Merged();
    if (ours.size() != size_t(lines) || CanonicalSet(ours) != CanonicalSet(geos))
        state.SkipWithError("GEOS merged other lines");
}

// ---- SmoothAfterMerge --------------------------------------------------------------------

void BM_SmoothOurs(benchmark::State& state)
{
    Data& d = Shared();
    const Lines& merged = d.Merged();
    long long lines = -1;
    bool endsKept = true;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(merged);
        state.ResumeTiming();
        QlTopoBuild builder;
        QlString field("Tag");
        if (!builder.TopoSmoothAfterMerge(dv, field, kSubdivisions))
            state.SkipWithError("ours failed");
        state.PauseTiming();
        const Lines smoothed = ReadLines(dv);
        lines = (long long)(smoothed.size());
        endsKept = endsKept && EndSet(smoothed) == EndSet(merged);
        state.ResumeTiming();
    }
    state.counters["input"] = double(merged.size());
    state.counters["lines"] = double(lines);
    if (!endsKept)
        state.SkipWithError("smoothing moved an end point");
}

void BM_SmoothGeos(benchmark::State& state)
{
    Data& d = Shared();
    const Lines& merged = d.Merged();
    GeosContext g;
    long long lines = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(merged);
        state.ResumeTiming();
        lines = GeosLineMerge(g, dv, nullptr);
    }
    state.counters["input"] = double(merged.size());
    state.counters["lines"] = double(lines);
    QlDatasetVector* dv = d.Fresh(merged);
    QlTopoBuild builder;
    QlString field("Tag");
    if (!builder.TopoSmoothAfterMerge(dv, field, kSubdivisions) || CountRecords(dv) != lines)
        state.SkipWithError("smoothing left another number of lines than GEOSLineMerge");
}

}  // namespace

BENCHMARK(BM_MergeOurs)->Name("MergePseudoNode/Ours/300")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergeGeos)->Name("MergePseudoNode/Geos/300")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SmoothOurs)->Name("SmoothAfterMerge/Ours/300")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SmoothGeos)->Name("SmoothAfterMerge/Geos/300")->Unit(benchmark::kMillisecond)->Iterations(5);

QL_BENCH_RATIO_MAIN();

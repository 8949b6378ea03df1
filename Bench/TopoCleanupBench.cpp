// The line clean-up operations beside GEOS on temporary-workspace datasets:
//  ClearRepeated  10^5 short lines of which a tenth are later copies (half of
//                 them reversed): TopoEditClearRepeatedLine; GEOS: the same
//                 walk of the recordset, a GEOSSTRtree of the lines'
//                 envelopes, GEOSEqualsExact of each candidate against the
//                 line and its reverse, and the copies deleted through the
//                 recordset as ours are (SeekID, from the last to the first);
//  ClearVertex    10^4 densified lines of 1000 vertices thinned at tolerance
//                 1: TopoEditClearRedundanceVertex; GEOS: the same walk,
//                 GEOSRemoveRepeatedPoints at the same tolerance and the line
//                 written back through the recordset.
// Each iteration gets a fresh copy of the data (not timed). The repeated
// rows compare the records left; the vertex rows the lines left and the
// vertices kept, allowed to differ by one per line where the two rules for
// the end point part (ours moves the last kept vertex to the end point).
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
#include "Topology/QlTopoBuild.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

// This total includes the copies: 90000 originals and 10000 copies.
const int kLines = 100000;
const int kThinLines = 10000;
const int kThinVertices = 1000;
// Neighbouring vertices of the dense lines lie 0.1 to 0.5 apart, always closer than this
// tolerance, so every line has vertices to thin.
const double kThinTolerance = 1.0;

using Lines = std::vector<std::vector<QlPoint2D>>;

// The builder thinning at a tolerance of the benchmark's choosing.
class ThinningBuilder : public QlTopoBuild {
public:
    // The tolerance is an inherited member and has to be set before TopoEditClearRedundanceVertex
    // is called, hence in the constructor.
    explicit ThinningBuilder(double tolerance) { vertexTolerance = tolerance; }
};

// Holds both inputs, generated once, and the data source in which Fresh builds a dataset from them
// for each iteration. All four benchmarks share one instance, so both sides of a comparison start
// from the same lines.
struct Data {
    QlWdbDataSource ds;
    Lines repeated;
    long long copies = 0;
    Lines dense;
    int serial = 0;

    Data()
    {
        ds.Create();
        // One generator with a fixed seed feeds everything below in sequence. Adding, removing or
        // reordering a draw therefore changes all the data after it, the dense lines included.
        std::mt19937 random(78);
        std::uniform_real_distribution<double> at(0, 1000), step(-3, 3);
        std::uniform_int_distribution<int> vertices(2, 6);
        const int originals = kLines - kLines / 10;
        for (int i = 0; i < originals; ++i) {
            std::vector<QlPoint2D> line(1, QlPoint2D(at(random), at(random)));
            // The vertex count is drawn once, in the loop's initialiser. With at most 6 vertices
            // and steps of up to 3, a line spans at most 15 units a side in a field of 1000, which
            // keeps envelope queries selective.
            for (int n = vertices(random); int(line.size()) < n;)
                line.emplace_back(line.back().x + step(random), line.back().y + step(random));
            repeated.push_back(line);
        }
        std::uniform_int_distribution<int> pick(0, originals - 1);
        for (int i = 0; i < kLines / 10; ++i) {
            // The list grows while copies are inserted, so the line picked may itself be a copy.
            // The expected count still holds, because each insertion repeats a line already
            // present and adds no new shape.
            const int source = pick(random);
            std::vector<QlPoint2D> copy = repeated[size_t(source)];
            if (i % 2)
                std::reverse(copy.begin(), copy.end());
            // The position lies after the source, up to the end of the list, so a copy always
            // follows the line it repeats. With source 5 and 90000 lines, it is between 6 and
            // 90000, the last meaning an append.
            const int at = std::uniform_int_distribution<int>(source + 1, int(repeated.size()))(random);
            repeated.insert(repeated.begin() + at, copy);
        }
        // The benchmarks expect kLines minus this number to remain, 100000 - 10000 = 90000. That
        // relies on the random originals differing from one another.
        copies = kLines / 10;
        std::uniform_real_distribution<double> turn(-0.4, 0.4), length(0.1, 0.5);
        for (int i = 0; i < kThinLines; ++i) {
            std::vector<QlPoint2D> line(1, QlPoint2D(at(random), at(random)));
            // The first heading lies between -3.2 and 3.2 radians, about a full circle. Each later
            // step turns by at most 0.4, so the line winds gently instead of jumping back and
            // forth.
            double heading = turn(random) * 8;
            while (int(line.size()) < kThinVertices) {
                heading += turn(random);
                const double d = length(random);
                line.emplace_back(line.back().x + d * std::cos(heading), line.back().y + d * std::sin(heading));
            }
            dense.push_back(line);
        }
    }

    // A new line dataset holding the lines; the one made before is deleted.
    QlDatasetVector* Fresh(const Lines& lines)
    {
        // Only one dataset is kept at a time: the second call deletes Lines1 and then makes
        // Lines2. A pointer returned by an earlier call must not be used after this.
        if (serial > 0)
            ds.DeleteDataset(QlString(("Lines" + std::to_string(serial)).c_str()));
        ++serial;
        QlDatasetVectorInfo info;
        info.m_strName = ("Lines" + std::to_string(serial)).c_str();
        info.m_nType = QlDataset::Line;
        QlDatasetVector* dv = ds.CreateDatasetVector(info);
        if (!dv)
            return nullptr;
        dv->Open();
        QlRecordset* rs = dv->Query(QlQueryDef());
        QlGeoLine line;
        for (const auto& points : lines) {
            // One geometry object serves all lines; Make gives it the next line's points before
            // AddNew and Update store the record.
            line.Make(points.data(), int(points.size()));
            rs->AddNew(&line, 0);
            rs->Update();
        }
        dv->ReleaseRecordset(rs);
        return dv;
    }
};

Data& Shared()
{
    // Built on the first call, which each benchmark makes before its timing loop, so generating
    // the data is never measured.
    static Data data;
    return data;
}

long long CountRecords(QlDatasetVector* dv)
{
    QlRecordset* rs = dv->Query(QlQueryDef());
    // A failed query gives -1, which cannot match an expected number of lines.
    long long n = rs ? rs->GetRecordCount() : -1;
    if (rs)
        dv->ReleaseRecordset(rs);
    return n;
}

// Total vertices and lines left.
std::pair<long long, long long> CountVertices(QlDatasetVector* dv)
{
    // The GEOS vertex benchmark closes the dataset before counting, so it has to be opened again
    // here.
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    long long vertices = 0, lines = 0;
    // The same pointer is handed to GetGeometry for every record and the object is deleted once,
    // after the walk.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry) {
            vertices += static_cast<QlGeoLine*>(geometry)->GetPointCount();
            ++lines;
        }
    delete geometry;
    dv->ReleaseRecordset(rs);
    return {vertices, lines};
}

// ---- ClearRepeated ------------------------------------------------------------------

long long OursRepeated(QlDatasetVector* dv)
{
    QlTopoBuild builder;
    builder.TopoEditClearRepeatedLine(dv);
    // The count runs inside the timed section. GeosRepeated ends with the same call, so both rows
    // carry that cost.
    return CountRecords(dv);
}

void CollectItem(void* item, void* found)
{
    // The item is no address but the line's index stored in a pointer, so it is converted back and
    // never dereferenced. Index 0 arrives as a null pointer and is a valid item.
    static_cast<std::vector<int>*>(found)->push_back(int(reinterpret_cast<intptr_t>(item)));
}

long long GeosRepeated(const GeosContext& g, QlDatasetVector* dv)
{
    dv->Open();
    QlRecordset* rs = dv->Query(QlQueryDef());
    std::vector<GEOSGeometry*> lines;
    std::vector<int> ids;
    // All insertions must come before the first query, since an STRtree is built at that point and
    // accepts no more items.
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    QlGeometry* geometry = nullptr;
    std::vector<QlPoint2D> points;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        GEOSGeometry* line = nullptr;
        if (rs->GetGeometry(geometry) && geometry) {
            const QlGeoLine* l = static_cast<const QlGeoLine*>(geometry);
            points.assign(l->GetPoints(0), l->GetPoints(0) + l->GetPointCount());
            line = g.Line(points);
            GEOSSTRtree_insert_r(g.h(), tree, line, reinterpret_cast<void*>(intptr_t(lines.size())));
        }
        // A record without a geometry still gets a null entry, so that lines and ids stay parallel
        // and the indexes stored in the tree fit both.
        lines.push_back(line);
        ids.push_back(rs->GetID());
    }
    delete geometry;
    std::vector<unsigned char> gone(lines.size(), 0);
    std::vector<int> found;
    std::vector<GEOSGeometry*> reversed(lines.size(), nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
        // A line already marked needs no search of its own: the earlier line that marked it also
        // finds the other copies.
        if (!lines[i] || gone[i])
            continue;
        found.clear();
        GEOSSTRtree_query_r(g.h(), tree, lines[i], CollectItem, &found);
        for (int j : found) {
            if (size_t(j) <= i || gone[size_t(j)])
                continue;
            // The comparison depends on vertex order, which is why a reversed copy needs the
            // second test below. GEOS answers 2 on an error, so testing for 1 keeps a failed
            // comparison from deleting a line.
            if (GEOSEqualsExact_r(g.h(), lines[i], lines[size_t(j)], 1e-10) == 1) {
                gone[size_t(j)] = 1;
                continue;
            }
            // The reverse is made only when a candidate fails the direct test, and at most once
            // per line. It is stored so that further candidates reuse it and the clean-up can
            // destroy it.
            if (!reversed[i])
                reversed[i] = GEOSReverse_r(g.h(), lines[i]);
            if (GEOSEqualsExact_r(g.h(), reversed[i], lines[size_t(j)], 1e-10) == 1)
                gone[size_t(j)] = 1;
        }
    }
    // The index is unsigned, so it is tested before it is decremented; a condition of i >= 0 would
    // never end. Records are found by the IDs gathered in the walk, not by position, which
    // deletions could shift.
    for (size_t i = lines.size(); i-- > 0;)
        if (gone[i] && rs->SeekID(ids[i]))
            rs->Delete();
    dv->ReleaseRecordset(rs);
    // The tree does not own the geometries inserted into it, so the lines are destroyed
    // separately, after the tree that refers to them.
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (GEOSGeometry* line : lines)
        if (line)
            GEOSGeom_destroy_r(g.h(), line);
    for (GEOSGeometry* line : reversed)
        if (line)
            GEOSGeom_destroy_r(g.h(), line);
    return CountRecords(dv);
}

void BM_ClearRepeatedOurs(benchmark::State& state)
{
    Data& d = Shared();
    long long left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(d.repeated);
        state.ResumeTiming();
        left = OursRepeated(dv);
    }
    // The check follows the loop and so looks at the last iteration's count.
    if (left != kLines - d.copies)
        state.SkipWithError("ours left another number of lines");
    state.counters["left"] = double(left);
}

void BM_ClearRepeatedGeos(benchmark::State& state)
{
    Data& d = Shared();
    GeosContext g;
    long long left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(d.repeated);
        state.ResumeTiming();
        left = GeosRepeated(g, dv);
    }
    if (left != kLines - d.copies)
        state.SkipWithError("GEOS left another number of lines");
    state.counters["left"] = double(left);
}

// ---- ClearVertex ------------------------------------------------------------------

long long g_oursVertices = -1, g_oursLines = -1;

void BM_ClearVertexOurs(benchmark::State& state)
{
    Data& d = Shared();
    std::pair<long long, long long> counts;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(d.dense);
        state.ResumeTiming();
        ThinningBuilder builder(kThinTolerance);
        if (!builder.TopoEditClearRedundanceVertex(dv))
            state.SkipWithError("ours failed");
        state.PauseTiming();
        // Counting happens while the timer is paused, so these rows measure the thinning alone,
        // unlike the repeated-line rows.
        counts = CountVertices(dv);
        state.ResumeTiming();
    }
    // Kept for BM_ClearVertexGeos, which compares its own totals with these.
    g_oursVertices = counts.first;
    g_oursLines = counts.second;
    state.counters["vertices"] = double(counts.first);
}

void BM_ClearVertexGeos(benchmark::State& state)
{
    Data& d = Shared();
    GeosContext g;
    std::pair<long long, long long> counts;
    std::vector<QlPoint2D> points;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* dv = d.Fresh(d.dense);
        state.ResumeTiming();
        dv->Open();
        QlRecordset* rs = dv->Query(QlQueryDef());
        QlGeometry* geometry = nullptr;
        QlGeoLine thinned;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            if (!rs->GetGeometry(geometry) || !geometry)
                continue;
            const QlGeoLine* l = static_cast<const QlGeoLine*>(geometry);
            // The points are copied out of the record's geometry because the vector is reused
            // below for the thinned result.
            points.assign(l->GetPoints(0), l->GetPoints(0) + l->GetPointCount());
            GEOSGeometry* line = g.Line(points);
            GEOSGeometry* kept = GEOSRemoveRepeatedPoints_r(g.h(), line, kThinTolerance);
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), kept);
            unsigned size = 0;
            GEOSCoordSeq_getSize_r(g.h(), seq, &size);
            // GEOSCoordSeq_getXY_r writes straight into the elements, so the vector must have its
            // final size first.
            points.resize(size);
            for (unsigned i = 0; i < size; ++i)
                GEOSCoordSeq_getXY_r(g.h(), seq, i, &points[i].x, &points[i].y);
            // GEOS returns the thinned line as a new geometry, so both are destroyed. The
            // coordinate sequence belongs to kept and is invalid from here on, which is why the
            // points were copied out before.
            GEOSGeom_destroy_r(g.h(), kept);
            GEOSGeom_destroy_r(g.h(), line);
            // Fewer than two points make no line, so the record is removed instead of rewritten.
            if (points.size() < 2) {
                rs->Delete();
                continue;
            }
            thinned.Make(points.data(), int(points.size()));
            rs->Edit();
            rs->SetGeometry(thinned);
            rs->Update();
        }
        delete geometry;
        dv->ReleaseRecordset(rs);
        // Closing belongs to the timed work; CountVertices reopens the dataset once the timer is
        // paused.
        dv->Close();
        state.PauseTiming();
        counts = CountVertices(dv);
        state.ResumeTiming();
    }
    state.counters["vertices"] = double(counts.first);
    // The allowance applies to the totals, not line by line: with 10000 lines left, the vertex
    // sums may differ by up to 10000. While g_oursLines is still -1, as when a filter leaves out
    // our row, nothing is compared.
    if (g_oursLines >= 0 &&
        (counts.second != g_oursLines || std::llabs(counts.first - g_oursVertices) > counts.second))
        state.SkipWithError("GEOS kept other lines or vertices beyond the end-point rule");
}

}  // namespace

BENCHMARK(BM_ClearRepeatedOurs)->Name("ClearRepeated/Ours/100000")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearRepeatedGeos)->Name("ClearRepeated/Geos/100000")->Unit(benchmark::kMillisecond)->Iterations(3);
// Must stay registered ahead of the GEOS row, which otherwise finds no totals to compare with and
// skips its check.
BENCHMARK(BM_ClearVertexOurs)->Name("ClearVertex/Ours/10000x1000")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearVertexGeos)->Name("ClearVertex/Geos/10000x1000")->Unit(benchmark::kMillisecond)->Iterations(3);

QL_BENCH_RATIO_MAIN();

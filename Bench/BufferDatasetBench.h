// BufferBench's rows of dataset buffers: a dataset of the temporary
// workspace buffered per record and merged into a region dataset of the
// same workspace (the buffer by a parameter record, 12 segments a half
// circle, radius 1), beside GEOS on the same geometries: per-feature
// GEOSBufferWithParams (6 a quadrant), then GEOSUnaryUnion of the buffers
// for the merged rows. 10^4 polylines of 50 vertices (random walks of unit
// steps in a square 1000 wide) and 10^5 points (in a square 1000 wide). The
// total areas agree within 1 %, else the row fails. Ours reads the source
// records and writes the results; GEOS works on geometries in memory.
// Included once, by BufferBench.cpp.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "GeosContext.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Operation/QlBuffer.h"

namespace {

// Times the buffering of a whole dataset, per record or merged, against GEOS doing the same in
// memory. A row on our side first writes the input into a dataset of a new workspace. Each round
// then makes an empty region dataset, times the CreateBuffer call that fills it and, with the
// clock stopped, adds up the result's area and deletes it. After the loop the last area is
// compared with GEOS's for the same shapes. GEOS rows use no workspace at all.
struct DatasetBenchInput {
    std::vector<std::vector<Qel::QlPoint2D>> shapes;
    bool points = false;
};

const DatasetBenchInput& DatasetBenchLines()
{
    static const DatasetBenchInput input = [] {
        DatasetBenchInput in;
        std::mt19937 rng(21);
        std::uniform_real_distribution<double> at(0, 1000), turn(0, 2 * M_PI);
        in.shapes.resize(10000);
        for (auto& line : in.shapes) {
            Qel::QlPoint2D p(at(rng), at(rng));
            // The vertex is stored before the step is taken, so the line starts at the drawn point
            // and has 49 unit segments. Only the start is bound to the square; a walk may end up
            // to 49 outside it.
            for (int i = 0; i < 50; ++i) {
                line.push_back(p);
                const double a = turn(rng);
                p = Qel::QlPoint2D(p.x + std::cos(a), p.y + std::sin(a));
            }
        }
        return in;
    }();
    return input;
}

const DatasetBenchInput& DatasetBenchPoints()
{
    static const DatasetBenchInput input = [] {
        DatasetBenchInput in;
        in.points = true;
        std::mt19937 rng(22);
        std::uniform_real_distribution<double> at(0, 1000);
        in.shapes.resize(100000);
        for (auto& p : in.shapes)
            p.push_back(Qel::QlPoint2D(at(rng), at(rng)));
        return in;
    }();
    return input;
}

// Lets the unique_ptr close the source before freeing it, which its default deleter would not do.
struct DatasetBenchSourceDeleter {
    void operator()(Qel::QlDataSource* source) const
    {
        if (source) {
            source->Close();
            delete source;
        }
    }
};

// A workspace holding the input as a dataset.
struct DatasetBenchStore {
    std::unique_ptr<Qel::QlDataSource, DatasetBenchSourceDeleter> source;
    // Not deleted here. Null after construction is the sign that some step failed, so it must be
    // tested before the store is used.
    Qel::QlDatasetVector* dataset = nullptr;
    // Numbers the dataset names, D0 for the input and D1, D2 and so on for the results, so that no
    // name repeats within the workspace.
    int made = 0;

    explicit DatasetBenchStore(const DatasetBenchInput& in)
        : source(Qel::QlDataSourceManager::CreateDataSource(Qel::QlEngineTypes::Wdb))
    {
        if (!source || !source->Create())
            return;
        dataset = New(in.points ? Qel::QlDataset::Point : Qel::QlDataset::Line);
        Qel::QlRecordset* rs = dataset ? dataset->Query(Qel::QlQueryDef()) : nullptr;
        if (!rs) {
            dataset = nullptr;
            return;
        }
        for (const auto& shape : in.shapes) {
            std::unique_ptr<Qel::QlGeometry> g;
            if (in.points) {
                auto point = std::make_unique<Qel::QlGeoPoint>();
                point->Make(shape[0].x, shape[0].y);
                g = std::move(point);
            } else {
                auto line = std::make_unique<Qel::QlGeoLine>();
                line->Make(shape.data(), int(shape.size()));
                g = std::move(line);
            }
            // Both calls must give a positive number to count as done. On failure the recordset is
            // released before dataset is cleared, since the release goes through it. AddNew gets a
            // plain pointer, and the geometry is freed here at the end of each turn.
            if (rs->AddNew(g.get(), 0) <= 0 || rs->Update() <= 0) {
                dataset->ReleaseRecordset(rs);
                dataset = nullptr;
                return;
            }
        }
        dataset->ReleaseRecordset(rs);
    }

    // Needs a non-null source. Answers null when the dataset cannot be created or opened, which
    // callers must check.
    Qel::QlDatasetVector* New(Qel::QlDataset::DatasetType type)
    {
        Qel::QlDatasetVectorInfo info;
        info.m_strName = ("D" + std::to_string(made++)).c_str();
        info.m_nType = type;
        Qel::QlDatasetVector* d = source->CreateDatasetVector(info);
        if (d && !d->IsOpen() && !d->Open())
            return nullptr;
        return d;
    }
};

// The total area of the records of a dataset; -1 when one cannot be read.
double DatasetBenchArea(Qel::QlDatasetVector& dataset)
{
    Qel::QlRecordset* rs = dataset.Query(Qel::QlQueryDef());
    if (!rs)
        return -1;
    double area = 0;
    // Starts null, is passed again for each record and is deleted once, after the loop.
    Qel::QlGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        area += rs->GetGeometry(g) && g ? g->GetArea() : 0;
    delete g;
    dataset.ReleaseRecordset(rs);
    return area;
}

Qel::QlBuffer::QlBufferParam DatasetBenchParam(bool merged)
{
    Qel::QlBuffer::QlBufferParam p;
    p.dRadius = 1;
    p.nSemicircleSegments = 12;
    p.bUnion = merged;
    return p;
}

// GEOS's buffers of every input, merged or their total area.
double DatasetBenchGeos(const GeosContext& geos, const std::vector<GEOSGeometry*>& inputs, bool merged)
{
    GEOSContextHandle_t h = geos.h();
    GEOSBufferParams* params = GEOSBufferParams_create_r(h);
    GEOSBufferParams_setQuadrantSegments_r(h, params, 6);
    std::vector<GEOSGeometry*> buffers;
    double total = 0;
    for (GEOSGeometry* g : inputs) {
        GEOSGeometry* b = GEOSBufferWithParams_r(h, g, params, 1);
        if (!b)
            continue;
        // Buffers to be merged are kept for the union instead of being measured one by one: two
        // points in the same place give about 6.21 per record but 3.11 merged, as the overlap
        // counts once.
        if (merged) {
            buffers.push_back(b);
            continue;
        }
        double a = 0;
        GEOSArea_r(h, b, &a);
        total += a;
        GEOSGeom_destroy_r(h, b);
    }
    GEOSBufferParams_destroy_r(h, params);
    if (merged) {
        // The collection takes over the buffers, so destroying it frees them too. The union is a
        // geometry of its own and is destroyed separately.
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, buffers.data(),
                                                        unsigned(buffers.size()));
        GEOSGeometry* united = GEOSUnaryUnion_r(h, all);
        if (united)
            GEOSArea_r(h, united, &total);
        GEOSGeom_destroy_r(h, united);
        GEOSGeom_destroy_r(h, all);
    }
    return total;
}

void DatasetBenchRun(benchmark::State& state, const DatasetBenchInput& in, bool merged, bool ours)
{
    GeosContext geos;
    if (!ours) {
        std::vector<GEOSGeometry*> inputs;
        for (const auto& s : in.shapes)
            inputs.push_back(in.points ? GEOSGeom_createPointFromXY_r(geos.h(), s[0].x, s[0].y) : geos.Line(s));
        for (auto _ : state)
            benchmark::DoNotOptimize(DatasetBenchGeos(geos, inputs, merged));
        for (GEOSGeometry* g : inputs)
            GEOSGeom_destroy_r(geos.h(), g);
        state.counters["shapes"] = double(in.shapes.size());
        return;
    }
    DatasetBenchStore store(in);
    if (!store.dataset) {
        state.SkipWithError("the workspace dataset was not made");
        return;
    }
    const Qel::QlBuffer::QlBufferParam param = DatasetBenchParam(merged);
    // Stays -1 until a round completes, so that a failure in the first round leads to no
    // comparison of areas.
    double area = -1;
    for (auto _ : state) {
        // Making the dataset is kept out of the time. A fresh one each round means that no round
        // adds to an earlier result.
        state.PauseTiming();
        Qel::QlDatasetVector* result = store.New(Qel::QlDataset::Region);
        state.ResumeTiming();
        if (!result || !Qel::QlBuffer::CreateBuffer(store.dataset, param, result, nullptr)) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the dataset buffer failed");
            break;
        }
        state.PauseTiming();
        // The area must be read before the deletion, after which result may no longer be used.
        // Deleting keeps results from piling up in the workspace from round to round.
        area = DatasetBenchArea(*result);
        store.source->DeleteDataset(result->GetName());
        state.ResumeTiming();
    }
    // Our areas against GEOS's, computed once.
    std::vector<GEOSGeometry*> inputs;
    for (const auto& s : in.shapes)
        inputs.push_back(in.points ? GEOSGeom_createPointFromXY_r(geos.h(), s[0].x, s[0].y) : geos.Line(s));
    const double theirs = DatasetBenchGeos(geos, inputs, merged);
    for (GEOSGeometry* g : inputs)
        GEOSGeom_destroy_r(geos.h(), g);
    if (area >= 0 && !(std::fabs(area - theirs) <= 1e-2 * theirs))
        state.SkipWithError("the buffers' areas differ");
    state.counters["shapes"] = double(in.shapes.size());
}

}  // namespace

// The count set by Iterations becomes part of the row's name, as in perRecord/iterations:3, so
// both sides need the same count to meet in one ratio line. It also spares the library its search
// for a count, which could call the row several times and fill the workspace anew each time.
BENCHMARK_CAPTURE(DatasetBenchRun, LinesPerRecordOurs, DatasetBenchLines(), false, true)
    ->Name("DatasetLines/Ours/perRecord")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DatasetBenchRun, LinesPerRecordGeos, DatasetBenchLines(), false, false)
    ->Name("DatasetLines/Geos/perRecord")->Unit(benchmark::kMillisecond)->Iterations(3);
// The first flag asks for the merge, the second picks our side or GEOS.
BENCHMARK_CAPTURE(DatasetBenchRun, LinesMergedOurs, DatasetBenchLines(), true, true)
    ->Name("DatasetLines/Ours/merged")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DatasetBenchRun, LinesMergedGeos, DatasetBenchLines(), true, false)
    ->Name("DatasetLines/Geos/merged")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DatasetBenchRun, PointsPerRecordOurs, DatasetBenchPoints(), false, true)
    ->Name("DatasetPoints/Ours/perRecord")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DatasetBenchRun, PointsPerRecordGeos, DatasetBenchPoints(), false, false)
    ->Name("DatasetPoints/Geos/perRecord")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DatasetBenchRun, PointsMergedOurs, DatasetBenchPoints(), true, true)
    ->Name("DatasetPoints/Ours/merged")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(DatasetBenchRun, PointsMergedGeos, DatasetBenchPoints(), true, false)
    ->Name("DatasetPoints/Geos/merged")->Unit(benchmark::kMillisecond)->Iterations(3);

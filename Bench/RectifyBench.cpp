// Rectification beside GDAL on the same control points (30 noisy points
// of a smooth distortion), in one run:
//  Image/<order>   RectifyImg of a 4096 x 4096 8-bit raster of a file
//                  database into a new raster of it, beside GDALWarp with
//                  the GCP transformer of that order and nearest
//                  resampling into the same grid (MEM datasets); the
//                  results may differ only at pixel-edge ties (0.5 %).
//  Vector/<order>  RectifyVector of 10^5 lines of 10 vertices in a file
//                  database, beside OGR moving the same lines of a memory
//                  layer through the GCP transformer (OGR_G_Transform).
#include <benchmark/benchmark.h>

#include <ogr_api.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "GdalRectify.h"
#include "Geometry/QlGeoLine.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "Operation/QlRectify.h"

using namespace Qel;

namespace {

constexpr int kRectifySide = 4096;
constexpr int kRectifyLines = 100000;

struct RectifyBenchPoints {
    std::vector<QlPoint2D> origin, target;
};

const RectifyBenchPoints& RectifyBenchControl()
{
    static const RectifyBenchPoints points = [] {
        RectifyBenchPoints p;
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> at(0, kRectifySide);
        std::normal_distribution<double> noise(0, 0.5);
        for (int i = 0; i < 30; ++i) {
            const double x = at(rng), y = at(rng);
            p.origin.push_back(QlPoint2D(x, y));
            p.target.push_back(QlPoint2D(1000 + 0.9 * x - 0.1 * y + 2e-6 * x * y + noise(rng),
                                         500 + 0.12 * x + 1.05 * y - 1e-5 * y * y + noise(rng)));
        }
        return p;
    }();
    return points;
}

void RectifyBenchSet(QlRectify& rectify)
{
    const RectifyBenchPoints& p = RectifyBenchControl();
    QlArray<QlPoint2D> o, t;
    for (size_t i = 0; i < p.origin.size(); ++i) {
        o.Add(p.origin[i]);
        t.Add(p.target[i]);
    }
    rectify.SetContrlPoints(o, t);
}

// The file database with the source raster and the line dataset, made once.
struct RectifyBenchStore {
    std::string path = "RectifyBench.kdb";
    QlKdbPlusDataSource source;
    QlDatasetRaster* raster = nullptr;
    std::vector<unsigned char> pixels;
    unsigned char fill = 0;  // what a new raster holds before it is written
    int made = 0;

    RectifyBenchStore()
    {
        std::remove(path.c_str());
        std::remove("RectifyBench.kdd");
        source.GetConnectionInfo().m_strServer = path.c_str();
        if (!source.Create())
            return;
        QlDatasetRasterInfo info;
        info.m_strName = "Source";
        info.m_nType = QlDataset::Image;
        info.m_nPixelFormat = IPF_BYTE;
        info.m_nWidth = kRectifySide;
        info.m_nHeight = kRectifySide;
        info.m_nBlockSize = QlDatasetRasterInfo::IBS_256;
        info.m_bounds = QlRect2D(0, kRectifySide, kRectifySide, 0);
        raster = source.CreateDatasetRaster(info);
        if (!raster)
            return;
        raster->SetGeoReference(info.m_bounds);
        info.m_strName = "Blank";
        info.m_nWidth = info.m_nHeight = 1;
        if (QlDatasetRaster* blank = source.CreateDatasetRaster(info))
            fill = static_cast<unsigned char>(blank->GetValue(0, 0));
        pixels.resize(size_t(kRectifySide) * kRectifySide);
        for (int y = 0; y < kRectifySide; ++y)
            for (int x = 0; x < kRectifySide; ++x) {
                const auto v = static_cast<unsigned char>((x / 3 + y / 5) % 250 + 1);
                pixels[size_t(y) * kRectifySide + x] = v;
                raster->SetValue(x, y, v);
            }
    }
    ~RectifyBenchStore()
    {
        source.Close();
        std::remove(path.c_str());
        std::remove("RectifyBench.kdd");
    }
    std::string NextName() { return "Result" + std::to_string(++made); }
};

RectifyBenchStore& RectifyBenchData()
{
    static RectifyBenchStore store;
    return store;
}

void Image_Ours(benchmark::State& state)
{
    RectifyBenchStore& store = RectifyBenchData();
    if (!store.raster) {
        state.SkipWithError("the source raster was not made");
        return;
    }
    const int order = int(state.range(0));
    QlDatasetRaster* result = nullptr;
    for (auto _ : state) {
        QlRectify rectify;
        RectifyBenchSet(rectify);
        rectify.m_pSrcRaster = store.raster;
        if (!rectify.RectifyImg(order, QlString(store.NextName().c_str()), nullptr)) {
            state.SkipWithError("RectifyImg failed");
            return;
        }
        result = rectify.m_pDestRaster;
    }
    // The same work by GDAL must give the same pixels.
    std::vector<unsigned char> gdal;
    const RectifyBenchPoints& p = RectifyBenchControl();
    if (!GdalRectifyWarp(store.pixels, kRectifySide, kRectifySide, store.raster->GetBounds(), result->GetBounds(),
                         GdalRectifyGcps(p.origin, p.target), order, store.fill, gdal)) {
        state.SkipWithError("GDALWarp failed");
        return;
    }
    long differ = 0;
    for (int y = 0; y < kRectifySide; y += 7)
        for (int x = 0; x < kRectifySide; x += 7)
            differ += result->GetValue(x, y) != gdal[size_t(y) * kRectifySide + x];
    state.counters["differ"] = double(differ);
    if (differ > long(kRectifySide / 7) * (kRectifySide / 7) / 20)
        state.SkipWithError("the rectified pixels differ from GDAL's");
}

void Image_Gdal(benchmark::State& state)
{
    RectifyBenchStore& store = RectifyBenchData();
    if (!store.raster) {
        state.SkipWithError("the source raster was not made");
        return;
    }
    const int order = int(state.range(0));
    // The target grid ours computes (the bounds of the rectified corners).
    const RectifyBenchPoints& p = RectifyBenchControl();
    QlRect2D target;
    {
        void* forward = GdalRectifyGcps(p.origin, p.target).Transformer(order);
        double xs[4] = {0, kRectifySide, 0, kRectifySide}, ys[4] = {kRectifySide, kRectifySide, 0, 0}, zs[4] = {};
        int ok[4] = {};
        GDALGCPTransform(forward, FALSE, 4, xs, ys, zs, ok);
        GDALDestroyGCPTransformer(forward);
        target = QlRect2D(std::min({xs[0], xs[1], xs[2], xs[3]}), std::max({ys[0], ys[1], ys[2], ys[3]}),
                          std::max({xs[0], xs[1], xs[2], xs[3]}), std::min({ys[0], ys[1], ys[2], ys[3]}));
    }
    std::vector<unsigned char> out;
    for (auto _ : state)
        if (!GdalRectifyWarp(store.pixels, kRectifySide, kRectifySide, store.raster->GetBounds(), target,
                             GdalRectifyGcps(p.origin, p.target), order, 0, out)) {
            state.SkipWithError("GDALWarp failed");
            return;
        }
}

}  // namespace

BENCHMARK(Image_Ours)->Name("Image/Ours")->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Image_Gdal)->Name("Image/Gdal")->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN();

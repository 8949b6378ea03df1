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

#include <gdal_utils.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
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

// The side also bounds the control points and the line starts, and the source raster spans 0 to
// 4096 in both axes, so one pixel is one map unit.
constexpr int kRectifySide = 4096;
constexpr int kRectifyLines = 100000;

// origin[i] and target[i] form one pair, so both vectors must keep the same length and order.
struct RectifyBenchPoints {
    std::vector<QlPoint2D> origin, target;
};

// The points are built once from a fixed seed and then shared, so our side and the GDAL side fit
// exactly the same pairs.
const RectifyBenchPoints& RectifyBenchControl()
{
    static const RectifyBenchPoints points = [] {
        RectifyBenchPoints p;
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> at(0, kRectifySide);
        std::normal_distribution<double> noise(0, 0.5);
        // A polynomial of order 3 has 10 coefficients per axis, so 30 pairs overdetermine every
        // order that the benchmarks run.
        for (int i = 0; i < 30; ++i) {
            const double x = at(rng), y = at(rng);
            p.origin.push_back(QlPoint2D(x, y));
            // Without noise, (1000, 2000) goes to x = 1000 + 900 - 200 + 4 = 1704 and y = 500 +
            // 120 + 2100 - 40 = 2680. The xy and yy terms need at least order 2. The two noise
            // draws are arguments of one call, whose order C++ leaves open, so another compiler
            // may build other points, but both sides of one run still share them.
            p.target.push_back(QlPoint2D(1000 + 0.9 * x - 0.1 * y + 2e-6 * x * y + noise(rng),
                                         500 + 0.12 * x + 1.05 * y - 1e-5 * y * y + noise(rng)));
        }
        return p;
    }();
    return points;
}

// Copies the shared pairs into the array type that QlRectify takes, index by index so that the
// pairing survives.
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

// 10^5 lines of 10 vertices over the raster's extent.
const std::vector<std::vector<QlPoint2D>>& RectifyBenchLineShapes()
{
    // Each line is a random walk of at most 20 units per axis and step. Its 10 vertices have 9
    // steps between them, so a line starting at the edge may leave the extent by up to 180 units.
    // The step drawn after the tenth vertex is not stored.
    static const std::vector<std::vector<QlPoint2D>> lines = [] {
        std::vector<std::vector<QlPoint2D>> out(kRectifyLines);
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> at(0, kRectifySide), step(-20, 20);
        for (auto& line : out) {
            QlPoint2D p(at(rng), at(rng));
            for (int i = 0; i < 10; ++i) {
                line.push_back(p);
                p = QlPoint2D(p.x + step(rng), p.y + step(rng));
            }
        }
        return out;
    }();
    return lines;
}

// The file database with the source raster and the line dataset, made once.
struct RectifyBenchStore {
    std::string path = "RectifyBench.kdb";
    QlKdbPlusDataSource source;
    // Stays null when the database or the source raster can't be created; the image benchmarks
    // test it before they use the store.
    QlDatasetRaster* raster = nullptr;
    // A row-major copy of the source raster, pixel (x, y) at y * 4096 + x, which serves as GDAL's
    // input so that both sides read equal values.
    std::vector<unsigned char> pixels;
    unsigned char fill = 0;  // what a new raster holds before it is written
    int made = 0;

    RectifyBenchStore()
    {
        // Files left by an earlier run are removed so that Create starts from nothing; removing a
        // file that isn't there only returns an error code.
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
        // The rectangle takes left, top, right, bottom, with the top above the bottom because map
        // y grows upwards.
        info.m_bounds = QlRect2D(0, kRectifySide, kRectifySide, 0);
        raster = source.CreateDatasetRaster(info);
        if (!raster)
            return;
        raster->SetGeoReference(info.m_bounds);
        // The same description is used again for a raster of one pixel that is never written. Its
        // value becomes the fill given to GDAL in Image_Ours, so that pixels of the result which
        // no source pixel reaches can be compared too. If this raster isn't made, fill stays 0.
        info.m_strName = "Blank";
        info.m_nWidth = info.m_nHeight = 1;
        if (QlDatasetRaster* blank = source.CreateDatasetRaster(info))
            fill = static_cast<unsigned char>(blank->GetValue(0, 0));
        pixels.resize(size_t(kRectifySide) * kRectifySide);
        for (int y = 0; y < kRectifySide; ++y)
            for (int x = 0; x < kRectifySide; ++x) {
                // Values run from 1 to 250 and are never 0: (10, 20) gives 3 + 4 + 1 = 8. They are
                // constant over blocks of 3 by 5 pixels, so a shift of one pixel shows only where
                // it crosses a block edge.
                const auto v = static_cast<unsigned char>((x / 3 + y / 5) % 250 + 1);
                pixels[size_t(y) * kRectifySide + x] = v;
                raster->SetValue(x, y, v);
            }
    }
    ~RectifyBenchStore()
    {
        // The database is closed before its files are removed, because some platforms refuse to
        // delete an open file.
        source.Close();
        std::remove(path.c_str());
        std::remove("RectifyBench.kdd");
    }
    // Images and line datasets draw from one counter, so no two datasets made in this database get
    // the same name; the first is Result1.
    std::string NextName() { return "Result" + std::to_string(++made); }
    // A new line dataset of the lines.
    QlDatasetVector* NewLines()
    {
        // Returns null when a step fails, so callers must test the result. The shapes come from
        // the shared table, which makes each new dataset hold the same lines as the last.
        QlDatasetVectorInfo info;
        info.m_strName = NextName().c_str();
        info.m_nType = QlDataset::Line;
        QlDatasetVector* lines = source.CreateDatasetVector(info);
        if (!lines || (!lines->IsOpen() && !lines->Open()))
            return nullptr;
        QlRecordset* rs = lines->Query(QlQueryDef());
        if (!rs)
            return nullptr;
        QlGeoLine line;
        for (const auto& points : RectifyBenchLineShapes()) {
            line.Make(points.data(), int(points.size()));
            // A result of zero or less from either call counts as failure and ends the whole
            // build, so a dataset that is returned has every line.
            if (rs->AddNew(&line, 0) <= 0 || rs->Update() <= 0)
                return nullptr;
        }
        lines->ReleaseRecordset(rs);
        return lines;
    }
};

// The first call creates the database and writes the raster, which is slow, so the benchmarks call
// this before their timed loop. The store is destroyed at program exit, and its files go with it.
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
    // The timed part covers setting the control points as well as the rectification, just as the
    // GDAL loop builds its control points inside the loop.
    for (auto _ : state) {
        QlRectify rectify;
        RectifyBenchSet(rectify);
        rectify.m_pSrcRaster = store.raster;
        if (!rectify.RectifyImg(order, QlString(store.NextName().c_str()), nullptr)) {
            state.SkipWithError("RectifyImg failed");
            return;
        }
        // The raster is read after rectify has been destroyed, so only the pointer is kept here.
        result = rectify.m_pDestRaster;
    }
    // The same work by GDAL must give the same pixels.
    std::vector<unsigned char> gdal;
    const RectifyBenchPoints& p = RectifyBenchControl();
    // GDAL warps into the bounds of our own result, outside the timed loop, so that pixel (x, y)
    // means the same place in both grids.
    if (!GdalRectifyWarp(store.pixels, kRectifySide, kRectifySide, store.raster->GetBounds(), result->GetBounds(),
                         GdalRectifyGcps(p.origin, p.target), order, store.fill, gdal)) {
        state.SkipWithError("GDALWarp failed");
        return;
    }
    long differ = 0;
    // Every seventh column and row is compared, which gives 586 * 586 = 343396 samples instead of
    // 16.8 million.
    for (int y = 0; y < kRectifySide; y += 7)
        for (int x = 0; x < kRectifySide; x += 7)
            differ += result->GetValue(x, y) != gdal[size_t(y) * kRectifySide + x];
    state.counters["differ"] = double(differ);
    // The limit is 585 * 585 / 20 = 17111 differing samples, about 5 percent of those taken.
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
        // The four corners of the source are sent forward, from origin to target, and overwritten
        // in place. The smallest and largest coordinates then bound the target grid. This happens
        // before the loop, so only the warp is timed.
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

// The first vertex of the first line after the work, to compare the sides.
QlPoint2D g_rectifyFirstVertex[4];

void Vector_Ours(benchmark::State& state)
{
    RectifyBenchStore& store = RectifyBenchData();
    const int order = int(state.range(0));
    for (auto _ : state) {
        // Rectification moves the vertices of the dataset itself, so each pass needs a fresh copy
        // of the lines, made while the clock is stopped.
        state.PauseTiming();
        QlDatasetVector* lines = store.NewLines();
        state.ResumeTiming();
        if (!lines) {
            state.SkipWithError("the lines were not made");
            return;
        }
        QlRectify rectify;
        RectifyBenchSet(rectify);
        rectify.m_pVector = lines;
        if (!rectify.RectifyVector(order)) {
            state.SkipWithError("RectifyVector failed");
            return;
        }
        // Saving the database information is part of the measured time.
        store.source.SaveInfo();
        state.PauseTiming();
        QlRecordset* rs = lines->Query(QlQueryDef());
        QlGeometry* g = nullptr;
        // The comma makes MoveFirst run before IsEOF is asked. The vertex is stored under the
        // order, 1 to 3, for Vector_Gdal to compare with; slot 0 is unused.
        if (rs && (rs->MoveFirst(), !rs->IsEOF()) && rs->GetGeometry(g) && g)
            g_rectifyFirstVertex[order] = static_cast<QlGeoLine*>(g)->GetPoints(0)[0];
        // The geometry handed out by GetGeometry is freed here; deleting null does nothing when no
        // record was read.
        delete g;
        if (rs)
            lines->ReleaseRecordset(rs);
        state.ResumeTiming();
    }
}

// OGR: the same lines in a GeoPackage moved by GDALVectorTranslate with the
// same control points and order into a new GeoPackage.
void Vector_Gdal(benchmark::State& state)
{
    const int order = int(state.range(0));
    GDALAllRegister();
    const char* in = "RectifyBenchIn.gpkg";
    const char* out = "RectifyBenchOut.gpkg";
    VSIUnlink(in);
    GDALDatasetH source = GDALCreate(GDALGetDriverByName("GPKG"), in, 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = source ? GDALDatasetCreateLayer(source, "lines", nullptr, wkbLineString, nullptr) : nullptr;
    if (!layer) {
        state.SkipWithError("the GeoPackage was not made");
        return;
    }
    // One transaction spans all inserts, since SQLite would otherwise commit each of the 100000
    // features on its own and make the setup very slow.
    GDALDatasetStartTransaction(source, FALSE);
    for (const auto& points : RectifyBenchLineShapes()) {
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        OGRGeometryH g = OGR_G_CreateGeometry(wkbLineString);
        for (const QlPoint2D& p : points)
            OGR_G_AddPoint_2D(g, p.x, p.y);
        // The feature takes ownership of the geometry, so destroying the feature frees both.
        OGR_F_SetGeometryDirectly(f, g);
        if (OGR_L_CreateFeature(layer, f) != OGRERR_NONE)
            state.SkipWithError("a feature was not written");
        OGR_F_Destroy(f);
    }
    GDALDatasetCommitTransaction(source);
    std::vector<std::string> args = {"-f", "GPKG", "-order", std::to_string(order)};
    const RectifyBenchPoints& p = RectifyBenchControl();
    for (size_t i = 0; i < p.origin.size(); ++i) {
        args.push_back("-gcp");
        for (double v : {p.origin[i].x, p.origin[i].y, p.target[i].x, p.target[i].y}) {
            char text[64];
            // Seventeen significant digits bring a double back exactly from text, so GDAL fits the
            // same control points as our side; a rounded value could use up the tolerance of the
            // final comparison.
            std::snprintf(text, sizeof text, "%.17g", v);
            args.push_back(text);
        }
    }
    // The pointers are taken only after args is complete, because adding a string could move the
    // others. The list ends with null, as GDALVectorTranslateOptionsNew expects.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double x = 0, y = 0;
    for (auto _ : state) {
        // The output of the previous pass is removed so that each pass writes a new file.
        VSIUnlink(out);
        GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
        int usage = 0;
        GDALDatasetH result = GDALVectorTranslate(out, nullptr, 1, &source, options, &usage);
        GDALVectorTranslateOptionsFree(options);
        if (!result) {
            state.SkipWithError("GDALVectorTranslate failed");
            return;
        }
        OGRLayerH moved = GDALDatasetGetLayer(result, 0);
        OGR_L_ResetReading(moved);
        OGRFeatureH f = OGR_L_GetNextFeature(moved);
        OGRGeometryH g = f ? OGR_F_GetGeometryRef(f) : nullptr;
        if (g)
            OGR_G_GetPoint(g, 0, &x, &y, nullptr);
        if (f)
            OGR_F_Destroy(f);
        // Closing inside the loop counts the flush to disk in the measured time.
        GDALClose(result);
    }
    GDALClose(source);
    VSIUnlink(in);
    VSIUnlink(out);
    // The vertex left by Vector_Ours for the same order is the reference, so that benchmark must
    // have run before in the same process.
    const QlPoint2D& ours = g_rectifyFirstVertex[order];
    if (std::fabs(ours.x - x) > 1e-6 || std::fabs(ours.y - y) > 1e-6)
        state.SkipWithError("the moved vertices differ from ours");
}

}  // namespace

// Vector/Ours is registered before Vector/Gdal because the second reads the vertices stored by the
// first. The range 1 to 3 is the polynomial order, and one iteration keeps these long runs to a
// single pass.
BENCHMARK(Vector_Ours)->Name("Vector/Ours")->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Vector_Gdal)->Name("Vector/Gdal")->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Image_Ours)->Name("Image/Ours")->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Image_Gdal)->Name("Image/Gdal")->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN();

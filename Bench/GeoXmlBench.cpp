// Lines and regions of 10^2 to 10^5 points written as GML 2.1.2 and 3.1 text
// and read back, beside OGR's OGR_G_ExportToGML(Ex) and OGR_G_CreateFromGML
// on the same geometries. A line is a random walk of one part, a region one
// closed ring round a circle. Each reader reads the text its own writer gave.
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_api.h>

#include <cmath>
#include <random>
#include <string>
#include <memory>
#include <vector>

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"

using namespace Qel;

namespace {

// The fixed seed gives the same walk for the same n, so both libraries work on equal points. A
// coordinate moves by at most 1 a step from the start at (500, 500).
std::vector<QlPoint2D> Walk(int n)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> step(-1, 1);
    std::vector<QlPoint2D> points(static_cast<size_t>(n));
    double x = 500, y = 500;
    for (QlPoint2D& p : points) {
        x += step(rng);
        y += step(rng);
        p = QlPoint2D(x, y);
    }
    return points;
}

// n points round a circle, the last one repeating the first.
std::vector<QlPoint2D> Ring(int n)
{
    std::vector<QlPoint2D> points(static_cast<size_t>(n));
    const double pi = std::acos(-1.0);
    // Fills n - 1 points and leaves the last slot free: for n = 5 they stand at 0, 90, 180 and 270
    // degrees. n must be at least 1, as back() and front() below need an element.
    for (int i = 0; i + 1 < n; ++i) {
        const double a = 2 * pi * i / (n - 1);
        points[static_cast<size_t>(i)] = QlPoint2D(500 + 400 * std::cos(a), 500 + 400 * std::sin(a));
    }
    // Copied rather than computed, since the sine of 2 * pi in doubles is not exactly 0 and the
    // ring would close only nearly.
    points.back() = points.front();
    return points;
}

// Gives the reader a geometry without points, of the class that the text was written from.
std::unique_ptr<QlGeometry> Empty(bool region)
{
    if (region)
        return std::make_unique<QlGeoRegion>();
    return std::make_unique<QlGeoLine>();
}

// Passes all the points to Make as a single part. A region needs them closed already, which Ring
// has done.
std::unique_ptr<QlGeometry> ShapeOf(const std::vector<QlPoint2D>& points, bool region)
{
    const int n = static_cast<int>(points.size());
    if (region) {
        auto r = std::make_unique<QlGeoRegion>();
        r->Make(points.data(), n);
        return r;
    }
    auto l = std::make_unique<QlGeoLine>();
    l->Make(points.data(), n);
    return l;
}

// The caller owns the handle it gets and frees it with one OGR_G_DestroyGeometry, for a line and a
// polygon alike.
OGRGeometryH OgrOf(const std::vector<QlPoint2D>& points, bool region)
{
    OGRGeometryH line = OGR_G_CreateGeometry(region ? wkbLinearRing : wkbLineString);
    // Sizes the line once, so that the loop sets points by index instead of growing it point by
    // point.
    OGR_G_SetPointCount(line, static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        OGR_G_SetPoint_2D(line, static_cast<int>(i), points[i].x, points[i].y);
    if (!region)
        return line;
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    // The polygon takes over the ring here, so the ring must not be destroyed on its own.
    OGR_G_AddGeometryDirectly(polygon, line);
    return polygon;
}

// The copy into a std::string is part of what OgrWrite times, beside the export itself.
std::string OgrText(OGRGeometryH g, QlGeometry::GMLVersionType version)
{
    char** options = nullptr;
    // Without this option the list stays null and OGR writes its default, GML 2.
    if (version == QlGeometry::GML310)
        options = CSLSetNameValue(options, "FORMAT", "GML3");
    char* text = OGR_G_ExportToGMLEx(g, options);
    // A failed export gives null, which becomes an empty text here; CPLFree and CSLDestroy both
    // accept null.
    std::string out = text ? text : "";
    CPLFree(text);
    CSLDestroy(options);
    return out;
}

std::vector<QlPoint2D> Points(int n, bool region) { return region ? Ring(n) : Walk(n); }

// The shape is built before the loop, so only ToXML and the freeing of its text are timed.
void QlWrite(benchmark::State& state, bool region, QlGeometry::GMLVersionType version)
{
    const auto shape = ShapeOf(Points(static_cast<int>(state.range(0)), region), region);
    size_t bytes = 0;
    for (auto _ : state) {
        QlString text = shape->ToXML(version, 0);
        bytes = static_cast<size_t>(text.GetLength());
        benchmark::DoNotOptimize(text.Cstr());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Each pass writes the same text, so the last length stands for all of them. The two
    // libraries' texts may differ in length, which makes items per second the fairer figure to
    // compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Each pass makes and destroys its geometry inside the loop, as OgrRead does, so both sides pay
// for allocation.
void QlRead(benchmark::State& state, bool region, QlGeometry::GMLVersionType version)
{
    const auto shape = ShapeOf(Points(static_cast<int>(state.range(0)), region), region);
    const QlString text = shape->ToXML(version, 0);
    for (auto _ : state) {
        auto read = Empty(region);
        // A failed read ends the benchmark with an error, so no time is reported for it.
        if (!read->FromXML(text, version)) {
            state.SkipWithError("the text does not read back");
            return;
        }
        benchmark::DoNotOptimize(read.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * static_cast<size_t>(text.GetLength())));
}

void OgrWrite(benchmark::State& state, bool region, QlGeometry::GMLVersionType version)
{
    OGRGeometryH g = OgrOf(Points(static_cast<int>(state.range(0)), region), region);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = OgrText(g, version);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    OGR_G_DestroyGeometry(g);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void OgrRead(benchmark::State& state, bool region, QlGeometry::GMLVersionType version)
{
    OGRGeometryH g = OgrOf(Points(static_cast<int>(state.range(0)), region), region);
    const std::string text = OgrText(g, version);
    // The text is a copy of its own, so the geometry can go before the loop starts.
    OGR_G_DestroyGeometry(g);
    for (auto _ : state) {
        // The version is not passed: OGR works from the markup alone.
        OGRGeometryH read = OGR_G_CreateFromGML(text.c_str());
        if (!read) {
            state.SkipWithError("OGR does not read its own text");
            return;
        }
        OGR_G_DestroyGeometry(read);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The arguments after fn are the region flag and the version. The range gives 100, 1000, 10000 and
// 100000 points.
#define QL_GML_BENCH(name, fn, ...) \
    BENCHMARK_CAPTURE(fn, name, __VA_ARGS__)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)

QL_GML_BENCH(line_212, QlWrite, false, QlGeometry::GML212);
QL_GML_BENCH(line_212, OgrWrite, false, QlGeometry::GML212);
QL_GML_BENCH(line_310, QlWrite, false, QlGeometry::GML310);
QL_GML_BENCH(line_310, OgrWrite, false, QlGeometry::GML310);
QL_GML_BENCH(region_212, QlWrite, true, QlGeometry::GML212);
QL_GML_BENCH(region_212, OgrWrite, true, QlGeometry::GML212);
QL_GML_BENCH(region_310, QlWrite, true, QlGeometry::GML310);
QL_GML_BENCH(region_310, OgrWrite, true, QlGeometry::GML310);

QL_GML_BENCH(line_212, QlRead, false, QlGeometry::GML212);
QL_GML_BENCH(line_212, OgrRead, false, QlGeometry::GML212);
QL_GML_BENCH(line_310, QlRead, false, QlGeometry::GML310);
QL_GML_BENCH(line_310, OgrRead, false, QlGeometry::GML310);
QL_GML_BENCH(region_212, QlRead, true, QlGeometry::GML212);
QL_GML_BENCH(region_212, OgrRead, true, QlGeometry::GML212);
QL_GML_BENCH(region_310, QlRead, true, QlGeometry::GML310);
QL_GML_BENCH(region_310, OgrRead, true, QlGeometry::GML310);

}  // namespace

BENCHMARK_MAIN();

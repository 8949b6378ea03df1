// Lines of 10 to 10^6 vertices in 1 or 100 parts saved into and loaded from
// their binary record with every coordinate codec, beside GEOS writing and
// reading the same lines as WKB (a linestring, or a multi-linestring of the
// parts). Measured lines of the same points, their measures growing along
// them, beside GEOS with the measures as z of 3-D linestrings (GEOS reads
// no M).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <random>
#include <utility>
#include <vector>

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "GeometryRecordLoops.h"
#include "GeosWkb.h"

using namespace Qel;

namespace {

struct Sample {
    std::vector<QlPoint2D> points;
    std::vector<int> sizes;
};

// n random points in 2000 x 1000, cut into parts of equal size.
Sample Lines(int n, int parts)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(0, 2000), y(0, 1000);
    Sample s;
    s.points.resize(static_cast<size_t>(n));
    for (QlPoint2D& p : s.points)
        p = QlPoint2D(x(rng), y(rng));
    s.sizes.assign(static_cast<size_t>(parts), n / parts);
    s.sizes.back() += n % parts;
    return s;
}

QlGeoLine LineOf(const Sample& s)
{
    QlGeoLine line;
    line.Make(s.points.data(), s.sizes.data(), static_cast<int>(s.sizes.size()));
    line.GetBounds();
    return line;
}

void Finish(benchmark::State& state, size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The record of g written into a growing memory stream, as a provider does.
void TimeSave(benchmark::State& state, const QlGeometry& g, QlDataCodec::CodecType codec)
{
    Finish(state, RecordSaving(state, g, codec));
}

// The record read into a new geometry of class G, as the factory does.
template <class G>
void TimeLoad(benchmark::State& state, std::vector<unsigned char> record)
{
    Finish(state, RecordLoading<G>(state, std::move(record)));
}

Sample LinesOf(const benchmark::State& state)
{
    return Lines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void Save(benchmark::State& state)
{
    TimeSave(state, LineOf(LinesOf(state)), static_cast<QlDataCodec::CodecType>(state.range(2)));
}

void Load(benchmark::State& state)
{
    const auto codec = static_cast<QlDataCodec::CodecType>(state.range(2));
    TimeLoad<QlGeoLine>(state, RecordOf(LineOf(LinesOf(state)), codec));
}

// The measure of point k of a sample: its index, so measures grow along
// every part and over the whole line.
double MeasureOf(size_t k)
{
    return static_cast<double>(k);
}

QlGeoLineM RouteOf(const Sample& s)
{
    std::vector<QlPoint3D> points(s.points.size());
    for (size_t k = 0; k < points.size(); ++k)
        points[k] = QlPoint3D(s.points[k].x, s.points[k].y, MeasureOf(k));
    QlGeoLineM line;
    line.Make(points.data(), s.sizes.data(), static_cast<int>(s.sizes.size()));
    line.GetBounds();
    return line;
}

struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* geometry = nullptr;

    // dimension 3: the measures as z.
    explicit Geos(const Sample& s, int dimension = 2)
    {
        std::vector<GEOSGeometry*> parts;
        size_t first = 0;
        for (int size : s.sizes) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(size), dimension);
            for (int i = 0; i < size; ++i) {
                const size_t k = first + i;
                if (dimension == 3)
                    GEOSCoordSeq_setXYZ_r(h, seq, static_cast<unsigned>(i), s.points[k].x, s.points[k].y, MeasureOf(k));
                else
                    GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), s.points[k].x, s.points[k].y);
            }
            parts.push_back(GEOSGeom_createLineString_r(h, seq));
            first += static_cast<size_t>(size);
        }
        geometry = parts.size() == 1 ? parts[0]
                                     : GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(),
                                                                   static_cast<unsigned>(parts.size()));
    }
    ~Geos()
    {
        GEOSGeom_destroy_r(h, geometry);
        GEOS_finish_r(h);
    }
};

void GeosWkbWrite(benchmark::State& state)
{
    Geos geos(LinesOf(state));
    Finish(state, GeosWkbWriting(state, geos.h, geos.geometry));
}

void GeosWkbRead(benchmark::State& state)
{
    Geos geos(LinesOf(state));
    Finish(state, GeosWkbReading(state, geos.h, geos.geometry));
}

void SaveMeasured(benchmark::State& state)
{
    TimeSave(state, RouteOf(LinesOf(state)), QlDataCodec::encRaw);
}

void LoadMeasured(benchmark::State& state)
{
    TimeLoad<QlGeoLineM>(state, RecordOf(RouteOf(LinesOf(state)), QlDataCodec::encRaw));
}

void GeosWkbWrite3D(benchmark::State& state)
{
    Geos geos(LinesOf(state), 3);
    Finish(state, GeosWkbWriting(state, geos.h, geos.geometry, 3));
}

void GeosWkbRead3D(benchmark::State& state)
{
    Geos geos(LinesOf(state), 3);
    Finish(state, GeosWkbReading(state, geos.h, geos.geometry, 3));
}

// Vertices and parts: 10 to 10^6 vertices in one part, 1000 to 10^6 in 100.
template <class Add>
void Shapes(Add add)
{
    for (int n = 10; n <= 1000000; n *= 10)
        for (int parts : {1, 100})
            if (n >= 10 * parts)
                add(n, parts);
}

void Codecs(benchmark::internal::Benchmark* b)
{
    Shapes([b](int n, int parts) {
        for (int codec = 0; codec <= 4; ++codec)
            b->Args({n, parts, codec});
    });
}

void GeosShapes(benchmark::internal::Benchmark* b)
{
    Shapes([b](int n, int parts) { b->Args({n, parts}); });
}

}  // namespace

BENCHMARK(Save)->Apply(Codecs)->ArgNames({"n", "parts", "codec"});
BENCHMARK(GeosWkbWrite)->Apply(GeosShapes)->ArgNames({"n", "parts"});
BENCHMARK(Load)->Apply(Codecs)->ArgNames({"n", "parts", "codec"});
BENCHMARK(GeosWkbRead)->Apply(GeosShapes)->ArgNames({"n", "parts"});
BENCHMARK(SaveMeasured)->Apply(GeosShapes)->ArgNames({"n", "parts"});
BENCHMARK(GeosWkbWrite3D)->Apply(GeosShapes)->ArgNames({"n", "parts"});
BENCHMARK(LoadMeasured)->Apply(GeosShapes)->ArgNames({"n", "parts"});
BENCHMARK(GeosWkbRead3D)->Apply(GeosShapes)->ArgNames({"n", "parts"});

BENCHMARK_MAIN();

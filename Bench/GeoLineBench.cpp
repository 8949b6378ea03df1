// Lines of 10 to 10^6 vertices in 1 or 100 parts saved into and loaded from
// their binary record with every coordinate codec, beside GEOS writing and
// reading the same lines as WKB (a linestring, or a multi-linestring of the
// parts).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <random>
#include <vector>

#include "Geometry/QlGeoLine.h"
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

void Save(benchmark::State& state)
{
    const QlGeoLine line = LineOf(Lines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    Finish(state, RecordSaving(state, line, static_cast<QlDataCodec::CodecType>(state.range(2))));
}

void Load(benchmark::State& state)
{
    const auto codec = static_cast<QlDataCodec::CodecType>(state.range(2));
    const QlGeoLine line = LineOf(Lines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    Finish(state, RecordLoading<QlGeoLine>(state, RecordOf(line, codec)));
}

struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* geometry = nullptr;

    explicit Geos(const Sample& s)
    {
        std::vector<GEOSGeometry*> parts;
        size_t first = 0;
        for (int size : s.sizes) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(size), 2);
            for (int i = 0; i < size; ++i)
                GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), s.points[first + i].x, s.points[first + i].y);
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
    Geos geos(Lines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    Finish(state, GeosWkbWriting(state, geos.h, geos.geometry));
}

void GeosWkbRead(benchmark::State& state)
{
    Geos geos(Lines(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    Finish(state, GeosWkbReading(state, geos.h, geos.geometry));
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

BENCHMARK_MAIN();

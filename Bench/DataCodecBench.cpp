// The coordinate codecs on 10^2 to 10^6 points: the self-describing block
// (Encode/Decode) and the rectangle form (EncodeKDB/DecodeKDB) with 2- and
// 4-byte coordinates, beside GEOS writing and reading the same points as a
// WKB linestring.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <random>
#include <vector>

#include "Base/QlMemoryStream.h"
#include "Geometry/QlDataCodec.h"
#include "GeosWkb.h"

using namespace Qel;

namespace {

// The random points are drawn inside this rectangle and the same rectangle goes to both the
// encoder and DecodeKDB, so a block is always restored with the bounds it was encoded with.
const QlRect2D Bounds(0, 1000, 2000, 0);

// The fixed seed makes two calls with the same n give the same points, so the codecs and GEOS work
// on equal input.
std::vector<QlPoint2D> Points(int n)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(Bounds.left, Bounds.right), y(Bounds.bottom, Bounds.top);
    std::vector<QlPoint2D> points(static_cast<size_t>(n));
    for (QlPoint2D& p : points)
        p = QlPoint2D(x(rng), y(rng));
    return points;
}

// Casts the second benchmark argument, 2 or 4 from Sizes, straight to the enum. A benchmark that
// calls this must be registered with Sizes, because GeosSizes sets no second argument.
QlDataCodec::CodecType Codec(const benchmark::State& state)
{
    return static_cast<QlDataCodec::CodecType>(state.range(1));
}

// To be called after the loop, when the iteration count is final. The byte rate counts encoded
// bytes, not the size of the points in memory.
void Finish(benchmark::State& state, int n, size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

using EncodeFn = unsigned char (*)(const QlPoint2D*, int, QlArray<unsigned char>&, QlDataCodec::CodecType,
                                   const QlRect2D&);

// Encode and EncodeKDB take the same arguments.
void Encoding(benchmark::State& state, EncodeFn encode)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<QlPoint2D> in = Points(n);
    // Declared outside the loop because its size after the last iteration is what Finish reports.
    QlArray<unsigned char> bytes;
    for (auto _ : state) {
        encode(in.data(), n, bytes, Codec(state), Bounds);
        benchmark::DoNotOptimize(bytes.GetData());
    }
    Finish(state, n, bytes.GetSize());
}

// Restores the block of encode with decode(points, n, bytes) in the loop.
template <class Decode>
void Decoding(benchmark::State& state, EncodeFn encode, Decode decode)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<QlPoint2D> in = Points(n);
    QlArray<unsigned char> bytes;
    // Encoded once before the loop, so only decoding is timed.
    encode(in.data(), n, bytes, Codec(state), Bounds);
    // The decoders receive a bare pointer, so room for all n points has to exist before the first
    // call.
    std::vector<QlPoint2D> out(static_cast<size_t>(n));
    for (auto _ : state) {
        decode(out.data(), n, bytes);
        benchmark::DoNotOptimize(out.data());
    }
    Finish(state, n, bytes.GetSize());
}

void Decode(benchmark::State& state)
{
    const QlDataCodec::CodecType codec = Codec(state);
    // The point count stays unnamed because Decode takes only the block and its size.
    Decoding(state, QlDataCodec::Encode, [codec](QlPoint2D* out, int, QlArray<unsigned char>& bytes) {
        QlDataCodec::Decode(out, bytes.GetData(), bytes.GetSize(), codec);
    });
}

void DecodeKDB(benchmark::State& state)
{
    const QlDataCodec::CodecType codec = Codec(state);
    Decoding(state, QlDataCodec::EncodeKDB, [codec](QlPoint2D* out, int n, QlArray<unsigned char>& bytes) {
        // A new stream for every iteration starts reading at the first byte again. Opening it is
        // part of the measured time.
        QlMemoryStream s;
        s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.GetSize()), bytes.GetData());
        QlDataCodec::DecodeKDB(out, n, s, codec, Bounds);
    });
}

struct Geos {
    // Initialised before the constructor body runs, which already needs the context.
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* line = nullptr;

    explicit Geos(const std::vector<QlPoint2D>& points)
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, points[i].x, points[i].y);
        // The linestring takes ownership of the sequence, so the sequence is not destroyed
        // separately.
        line = GEOSGeom_createLineString_r(h, seq);
    }
    ~Geos()
    {
        // The geometry belongs to the context and has to go before it.
        GEOSGeom_destroy_r(h, line);
        GEOS_finish_r(h);
    }
};

void GeosWkbWrite(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Geos geos(Points(n));
    Finish(state, n, GeosWkbWriting(state, geos.h, geos.line));
}

void GeosWkbRead(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Geos geos(Points(n));
    Finish(state, n, GeosWkbReading(state, geos.h, geos.line));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Five sizes, 100 to 1000000, times two coordinate widths give ten runs per benchmark.
    for (int n = 100; n <= 1000000; n *= 10)
        for (int codec : {2, 4})
            b->Args({n, codec});
}

void GeosSizes(benchmark::internal::Benchmark* b)
{
    for (int n = 100; n <= 1000000; n *= 10)
        b->Arg(n);
}

}  // namespace

BENCHMARK_CAPTURE(Encoding, Encode, QlDataCodec::Encode)->Apply(Sizes);
BENCHMARK(Decode)->Apply(Sizes);
BENCHMARK_CAPTURE(Encoding, EncodeKDB, QlDataCodec::EncodeKDB)->Apply(Sizes);
BENCHMARK(DecodeKDB)->Apply(Sizes);
BENCHMARK(GeosWkbWrite)->Apply(GeosSizes);
BENCHMARK(GeosWkbRead)->Apply(GeosSizes);

BENCHMARK_MAIN();

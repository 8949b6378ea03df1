// Memory-stream writing of 1 KB to 10 MB blobs: the owned buffer grows by its
// growth step (the Open size), so small steps pay for many reallocations.
#include "Base/QlMemoryStream.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Qel;

namespace {

void BlobArgs(benchmark::internal::Benchmark* b)
{
    for (long bytes : {1L << 10, 64L << 10, 1L << 20, 10L << 20})
        for (long step : {256L, 1024L, 1L << 20})
            b->Args({bytes, step});
}

// One unsigned int at a time, as the record writers do.
void BM_WriteValues(benchmark::State& state)
{
    const unsigned int count = static_cast<unsigned int>(state.range(0) / 4);
    const unsigned int step = static_cast<unsigned int>(state.range(1));
    for (auto _ : state) {
        QlMemoryStream s;
        s.Open(QlStreamStore, step);
        for (unsigned int i = 0; i < count; ++i)
            s << i;
        benchmark::DoNotOptimize(s.GetData());
        s.Close();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteValues)->Apply(BlobArgs);

// 4 KB pieces with Save, as raster blocks are written.
void BM_SavePieces(benchmark::State& state)
{
    const long bytes = state.range(0);
    const unsigned int step = static_cast<unsigned int>(state.range(1));
    std::vector<unsigned char> piece(4096, 0x5A);
    for (auto _ : state) {
        QlMemoryStream s;
        s.Open(QlStreamStore, step);
        for (long done = 0; done < bytes; done += 4096)
            s.Save(piece.data(), static_cast<unsigned int>(std::min<long>(4096, bytes - done)));
        benchmark::DoNotOptimize(s.GetData());
        s.Close();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SavePieces)->Apply(BlobArgs);

// Doubles in one Save: a single growth by the shortfall.
void BM_SaveWhole(benchmark::State& state)
{
    std::vector<double> values(static_cast<size_t>(state.range(0) / 8), 1.5);
    for (auto _ : state) {
        QlMemoryStream s;
        s.Open(QlStreamStore, static_cast<unsigned int>(state.range(1)));
        s.Save(values.data(), static_cast<unsigned int>(values.size()));
        benchmark::DoNotOptimize(s.GetData());
        s.Close();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveWhole)->Apply(BlobArgs);

}  // namespace

BENCHMARK_MAIN();

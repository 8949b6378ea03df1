// Logical files of a storehouse beside plain pread/pwrite on a flat file of
// the same size: sequential and random reads and writes of 4 KiB pieces.
#include "CompoundFile/QlStorehouse.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <algorithm>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

constexpr unsigned kFileSize = 32u << 20;
constexpr unsigned kPiece = 4096;
const std::string kStorePath = "compound_bench.kdb";
const std::string kFlatPath = "compound_bench.flat";

struct Store {
    Store()
    {
        store.Create(kStorePath.c_str(), 8192);
        store.GetRootFolder()->CreateNewFile("Data", file);
        std::vector<char> piece(kPiece, 'x');
        for (unsigned done = 0; done < kFileSize; done += kPiece)
            file->Write(piece.data(), kPiece);
    }
    ~Store()
    {
        store.Close(false);
        ::unlink(kStorePath.c_str());
    }
    QlStorehouse store;
    QlFileLogical* file = nullptr;
};

struct Flat {
    Flat()
    {
        fd = ::open(kFlatPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0 && ::ftruncate(fd, kFileSize) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Flat()
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(kFlatPath.c_str());
    }
    int fd = -1;
};

std::vector<unsigned> Offsets(bool random)
{
    std::vector<unsigned> offsets(kFileSize / kPiece);
    for (unsigned i = 0; i < offsets.size(); ++i)
        offsets[i] = i * kPiece;
    if (random)
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(42));
    return offsets;
}

void LogicalRead(benchmark::State& state)
{
    Store s;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece);
    size_t i = 0;
    for (auto _ : state) {
        s.file->Seek(int(offsets[i++ % offsets.size()]), 0);
        benchmark::DoNotOptimize(s.file->Read(buffer.data(), kPiece));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

void LogicalWrite(benchmark::State& state)
{
    Store s;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece, 'y');
    size_t i = 0;
    for (auto _ : state) {
        s.file->Seek(int(offsets[i++ % offsets.size()]), 0);
        s.file->Write(buffer.data(), kPiece);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

void FlatRead(benchmark::State& state)
{
    Flat f;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(::pread(f.fd, buffer.data(), kPiece, offsets[i++ % offsets.size()]));
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

void FlatWrite(benchmark::State& state)
{
    Flat f;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece, 'y');
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(::pwrite(f.fd, buffer.data(), kPiece, offsets[i++ % offsets.size()]));
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

}  // namespace

// Argument 0: sequential, 1: random.
BENCHMARK(LogicalRead)->Arg(0)->Arg(1);
BENCHMARK(FlatRead)->Arg(0)->Arg(1);
BENCHMARK(LogicalWrite)->Arg(0)->Arg(1);
BENCHMARK(FlatWrite)->Arg(0)->Arg(1);

BENCHMARK_MAIN();

// Logical files of a storehouse beside plain pread/pwrite on a flat file of
// the same size and bytes ("Flat"): sequential and random reads and writes of
// 4 KiB pieces. The reads compare a sum of the bytes read; the writes, the
// file's bytes afterwards (the storehouse's once saved).
#include "BenchRatio.h"

#include "CompoundFile/QlStorehouse.h"

#include <fcntl.h>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

// Times 4 KiB reads and writes at the same offsets through a storehouse file and through
// pread/pwrite. Store and Flat each build a 32 MiB file of 'x' in the constructor and delete it in
// the destructor, so a benchmark starts from fresh contents, and that work lies outside the timed
// loop. After its loop each benchmark hands a sum to Compare, which keeps the storehouse's sum in
// g_sums and tests the flat file's against it. This works only if the storehouse row of a pair
// runs first, and Register sets that order.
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
        // 32 MiB in 4 KiB pieces makes 8192 writes, back to back with no Seek between them.
        for (unsigned done = 0; done < kFileSize; done += kPiece)
            file->Write(piece.data(), kPiece);
    }
    ~Store()
    {
        // The storehouse is closed before its file is unlinked. Nothing here deletes the file
        // pointer.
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
        std::vector<char> piece(kPiece, 'x');
        for (unsigned done = 0; fd >= 0 && done < kFileSize; done += kPiece) {
            // A short or failed write closes the descriptor and sets it to -1, which also ends the
            // loop and tells the destructor that nothing is left to close.
            if (::pwrite(fd, piece.data(), kPiece, done) != ssize_t(kPiece)) {
                ::close(fd);
                fd = -1;
            }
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

// The sum over the bytes of each row, by work and argument: each side's.
std::map<std::string, unsigned long long> g_sums;

unsigned long long Sum(const std::vector<char>& bytes)
{
    // The sum needs 64 bits: 33554432 bytes of up to 255 each can reach 8556380160. The cast keeps
    // a byte in 0..255 whether or not char is signed.
    unsigned long long sum = 0;
    for (char c : bytes)
        sum += (unsigned char)c;
    return sum;
}

// The anchor's row checks its sum against ours.
void Compare(benchmark::State& state, const std::string& key, unsigned long long sum, bool ours)
{
    // The key holds the work, the argument and the iteration count, so only runs of equal length
    // are compared. If the storehouse's row was not run, the key is absent and the flat row passes
    // untested.
    if (ours)
        g_sums[key] = sum;
    else if (g_sums.count(key) && g_sums[key] != sum)
        state.SkipWithError("the two sides differ");
}

std::vector<unsigned> Offsets(bool random)
{
    std::vector<unsigned> offsets(kFileSize / kPiece);
    for (unsigned i = 0; i < offsets.size(); ++i)
        offsets[i] = i * kPiece;
    // The fixed seed gives both sides the same permutation. Each offset occurs once in it, so a
    // full pass touches the whole file.
    if (random)
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937(42));
    return offsets;
}

void LogicalRead(benchmark::State& state)
{
    Store s;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece);
    unsigned long long sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        s.file->Seek(int(offsets[i++ % offsets.size()]), 0);
        benchmark::DoNotOptimize(s.file->Read(buffer.data(), kPiece));
        // One byte of each piece is added, at an index that moves on with i, which keeps summing
        // cheap beside the read.
        sum += (unsigned char)buffer[i % kPiece];
    }
    Compare(state, "read" + std::to_string(state.range(0)) + "/" + std::to_string(state.iterations()), sum, true);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

void LogicalWrite(benchmark::State& state)
{
    Store s;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece, 'y');
    size_t i = 0;
    for (auto _ : state) {
        // The first byte carries the low bits of the iteration number, so the final sum depends on
        // which write reached each piece last.
        buffer[0] = char(i);
        s.file->Seek(int(offsets[i++ % offsets.size()]), 0);
        s.file->Write(buffer.data(), kPiece);
    }
    std::vector<char> all(kFileSize);
    s.file->SeekToBegin();
    // Saving and reading back are outside the timing. If Save fails the read is not tried.
    if (!s.store.Save() || s.file->Read(all.data(), kFileSize) != kFileSize)
        state.SkipWithError("the storehouse refused");
    Compare(state, "write" + std::to_string(state.range(0)) + "/" + std::to_string(state.iterations()), Sum(all), true);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

void FlatRead(benchmark::State& state)
{
    Flat f;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece);
    unsigned long long sum = 0;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(f.fd, buffer.data(), kPiece, offsets[i++ % offsets.size()]));
        sum += (unsigned char)buffer[i % kPiece];
    }
    Compare(state, "read" + std::to_string(state.range(0)) + "/" + std::to_string(state.iterations()), sum, false);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

void FlatWrite(benchmark::State& state)
{
    Flat f;
    const std::vector<unsigned> offsets = Offsets(state.range(0) != 0);
    std::vector<char> buffer(kPiece, 'y');
    size_t i = 0;
    for (auto _ : state) {
        buffer[0] = char(i);
        benchmark::DoNotOptimize(::pwrite(f.fd, buffer.data(), kPiece, offsets[i++ % offsets.size()]));
    }
    std::vector<char> all(kFileSize);
    // pread sees what pwrite has just written, so no sync is needed first. With fd at -1 it
    // returns -1 and the row is marked as failed.
    if (::pread(f.fd, all.data(), kFileSize, 0) != ssize_t(kFileSize))
        state.SkipWithError("the flat file refused");
    Compare(state, "write" + std::to_string(state.range(0)) + "/" + std::to_string(state.iterations()), Sum(all), false);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPiece);
}

// Argument 0: sequential, 1: random; each side as many pieces.
void Add(const char* name, void (*fn)(benchmark::State&), int arg)
{
    // The fixed counts make the keys of both sides equal. With 8192 offsets, 50000 sequential
    // pieces pass over the file about six times and 20000 random ones about 2.4 times.
    benchmark::RegisterBenchmark(name, fn)->Arg(arg)->Iterations(arg ? 20000 : 50000);
}

bool Register()
{
    for (int arg : {0, 1}) {
        Add("Read/Ours", LogicalRead, arg);
        Add("Read/Flat", FlatRead, arg);
        Add("Write/Ours", LogicalWrite, arg);
        Add("Write/Flat", FlatWrite, arg);
    }
    return true;
}

// Initialising this constant registers the benchmarks before main runs.
const bool g_registered = Register();

}  // namespace

QL_BENCH_RATIO_MAIN()

// The allocator state a benchmark runs in: the heap is trimmed before the
// run, and what the C allocator then holds from the system is reported, so
// that sizes run one after another in one process start alike.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

inline void ReportHeap(benchmark::State& state)
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    state.counters["heap_kB"] = static_cast<double>(m.arena + m.hblkhd) / 1024;
}

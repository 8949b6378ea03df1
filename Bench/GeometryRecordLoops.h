// The loops of the benchmarks of stored geometries: a geometry saved into
// its binary record (without style) with a codec, and the record loaded back
// into a fresh geometry of its class; both give the record's size.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeometry.h"

inline std::vector<unsigned char> RecordOf(const Qel::QlGeometry& g, Qel::QlDataCodec::CodecType codec)
{
    Qel::QlMemoryStream s;
    s.Open(Qel::QlStreamStore, 256);
    g.Save(s, codec, true);
    return std::vector<unsigned char>(s.GetData(), s.GetData() + s.GetLength());
}

inline size_t RecordSaving(benchmark::State& state, const Qel::QlGeometry& g, Qel::QlDataCodec::CodecType codec)
{
    size_t bytes = 0;
    for (auto _ : state) {
        Qel::QlMemoryStream s;
        s.Open(Qel::QlStreamStore, 256);
        g.Save(s, codec, true);
        bytes = s.GetLength();
        benchmark::DoNotOptimize(s.GetData());
    }
    return bytes;
}

template <class Geometry>
size_t RecordLoading(benchmark::State& state, std::vector<unsigned char> record)
{
    for (auto _ : state) {
        Qel::QlMemoryStream s;
        s.Open(Qel::QlStreamLoad, static_cast<unsigned int>(record.size()), record.data());
        Geometry g;
        g.Load(s);
        benchmark::DoNotOptimize(&g);
        benchmark::ClobberMemory();
    }
    return record.size();
}

// Byte fixtures of geometry records and bodies: what a writer puts into a
// growing memory stream, and readers run over a copy of given bytes.
#pragma once

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace GeometryTest {

using namespace Qel;

using Bytes = std::vector<unsigned char>;

template <class Write>
Bytes Written(Write write)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 64);
    write(s);
    const unsigned char* data = s.GetData();
    return Bytes(data, data + s.GetLength());
}

// read(stream) over a copy of the bytes.
template <class Read>
auto ReadFrom(Bytes bytes, Read read)
{
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    return read(s);
}

inline Bytes Record(const QlGeometry& g, QlDataCodec::CodecType codec, bool noStyle)
{
    return Written([&](QlStream& s) { EXPECT_TRUE(g.Save(s, codec, noStyle)); });
}

inline bool LoadFrom(QlGeometry& g, const Bytes& bytes)
{
    return ReadFrom(bytes, [&](QlStream& s) { return g.Load(s); });
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes Int(int32_t v)
{
    return Written([&](QlStream& s) { s << v; });
}

inline Bytes Doubles(std::initializer_list<double> values)
{
    return Written([&](QlStream& s) {
        for (double v : values)
            s << v;
    });
}

}  // namespace GeometryTest

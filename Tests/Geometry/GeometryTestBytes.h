// Byte fixtures of geometry records and bodies: what a writer puts into a
// growing memory stream, readers run over a copy of given bytes, and the
// stream bodies of the classes under a codec.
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

inline Bytes Uint(uint32_t v)
{
    return Written([&](QlStream& s) { s << v; });
}

// The steps a coordinate range is cut into by the codecs 1 to 4.
const double StepCounts[] = {0, 255.0, 65535.0, 16777215.0, 4294967295.0};

inline QlDataCodec::CodecType Codec(int c)
{
    return static_cast<QlDataCodec::CodecType>(c);
}

inline Bytes Body(const QlGeometry& g, int codec = 0, bool kdbForm = false)
{
    return Written([&](QlStream& s) { EXPECT_TRUE(g.SaveGeoData(s, Codec(codec), kdbForm)); });
}

inline bool LoadBody(QlGeometry& g, const Bytes& body, int codec = 0, bool kdbForm = false)
{
    return ReadFrom(body, [&](QlStream& s) { return g.LoadGeoData(s, Codec(codec), kdbForm); });
}

inline Bytes Doubles(std::initializer_list<double> values)
{
    return Written([&](QlStream& s) {
        for (double v : values)
            s << v;
    });
}

}  // namespace GeometryTest

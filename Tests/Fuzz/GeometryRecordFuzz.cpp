// Geometry records on arbitrary input: a 32-bit type code (little-endian),
// then the record's bytes. The low 24 bits of the code choose the geometry:
// 1 a point, 2 a multi-point, 3 a line, 5 a region, 7 a text, 35 a measured
// line, any other value the tests' probe geometry, whose dimension follows
// the code so every style form is reached;
// the top bits choose codecs. The record is loaded into the geometry; an
// accepted record must save again stably,
//   Save(Load(x)) == Save(Load(Save(Load(x)))),
// and the coordinate decoders, and a line's provider body, are run on the
// same bytes.
//
// Run with a malloc limit, for example
//   bin/GeometryRecordFuzz -malloc_limit_mb=256 -max_total_time=180 ../Tests/Fuzz/GeometryRecordCorpus
#include "Base/QlMemoryStream.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlGeometry.h"

#include "../Geometry/ProbeGeometry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

// A geometry of the type code; codes without a class of their own load into
// the probe geometry.
std::unique_ptr<QlGeometry> Create(int32_t type)
{
    switch (static_cast<uint32_t>(type) & 0xFFFFFF) {
    case QlGeometry::GeoPoint: return std::make_unique<QlGeoPoint>();
    case QlGeometry::GeoMultiPoint: return std::make_unique<QlGeoMultiPoint>();
    case QlGeometry::GeoLine: return std::make_unique<QlGeoLine>();
    case QlGeometry::GeoRegion: return std::make_unique<QlGeoRegion>();
    case QlGeometry::GeoText: return std::make_unique<QlGeoText>();
    case QlGeometry::GeoLineM: return std::make_unique<QlGeoLineM>();
    default: break;
    }
    const int dimension = static_cast<int>(static_cast<uint32_t>(type) % 4) - 1;
    return std::make_unique<GeometryTest::ProbeGeometry>(dimension, static_cast<QlGeometry::Type>(type));
}

bool Load(QlGeometry& g, Bytes bytes)
{
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    return g.Load(s);
}

// A codec of 0 to 4 always stores; another one may be refused.
Bytes Save(const QlGeometry& g, QlDataCodec::CodecType codec)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 256);
    if (!g.Save(s, codec, false) && codec >= QlDataCodec::encRaw && codec <= QlDataCodec::encDWord)
        std::abort();  // a sound growing stream
    const unsigned char* data = s.GetData();
    return Bytes(data, data + s.GetLength());
}

// The provider form of a line body, decoded against a given rectangle; an
// accepted body stores again with raw coordinates and reads back the same.
void RunProviderBody(int32_t type, const Bytes& bytes)
{
    const auto codec = static_cast<QlDataCodec::CodecType>(static_cast<uint32_t>(type) >> 29);
    Bytes copy = bytes;
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(copy.size()), copy.data());
    QlGeoLine line;
    line.SetBounds(QlRect2D(-1, 1, 1, -1));
    if (!line.LoadGeoData(in, codec, true))
        return;
    QlMemoryStream out;
    out.Open(QlStreamStore, 256);
    if (!line.SaveGeoData(out, QlDataCodec::encRaw, true))
        std::abort();
    Bytes once(out.GetData(), out.GetData() + out.GetLength());
    QlMemoryStream again;
    again.Open(QlStreamLoad, static_cast<unsigned int>(once.size()), once.data());
    QlGeoLine back;
    if (!back.LoadGeoData(again, QlDataCodec::encRaw, true) || back.GetPointCount() != line.GetPointCount() ||
        back.GetSubCount() != line.GetSubCount())
        std::abort();
}

void RunDecoders(int32_t type, const Bytes& bytes)
{
    const auto codec = static_cast<QlDataCodec::CodecType>(static_cast<uint32_t>(type) >> 28);
    const int length = static_cast<int>(bytes.size());
    std::vector<QlPoint2D> points(bytes.size() / 2 + 1);
    QlDataCodec::Decode(points.data(), bytes.data(), length, codec);
    QlDataCodec::DecodeStatic(points.data(), bytes.data(), length, 1, 2, 0.5, 0.25, codec);

    // A pair count that may run past the end of the stream.
    const int t = QlDataCodec::GetCoordBytes(codec);
    const int count = (t ? length / (2 * t) : 0) + static_cast<int>((static_cast<uint32_t>(type) >> 24) & 3);
    std::vector<QlPoint2D> pairs(static_cast<size_t>(count));
    Bytes copy = bytes;
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned int>(copy.size()), copy.data());
    QlDataCodec::DecodeKDB(pairs.data(), count, s, codec, QlRect2D(-1, 1, 1, -1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int32_t type = static_cast<int32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                              (static_cast<uint32_t>(data[3]) << 24));
    const Bytes record(data + 4, data + size);
    RunDecoders(type, record);
    if ((static_cast<uint32_t>(type) & 0xFFFFFF) == QlGeometry::GeoLine)
        RunProviderBody(type, record);

    std::unique_ptr<QlGeometry> g = Create(type);
    if (!g || !Load(*g, record))
        return 0;
    g->GetBounds();
    Save(*g, static_cast<QlDataCodec::CodecType>(static_cast<uint32_t>(type) >> 29));

    // Raw coordinates keep every bit, so the second round changes nothing.
    const Bytes once = Save(*g, QlDataCodec::encRaw);
    std::unique_ptr<QlGeometry> again = Create(type);
    if (!Load(*again, once))
        std::abort();
    if (Save(*again, QlDataCodec::encRaw) != once)
        std::abort();
    return 0;
}

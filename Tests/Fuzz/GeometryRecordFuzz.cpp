// Geometry records on arbitrary input: a 32-bit type code (little-endian),
// then the record's bytes. The low 24 bits of the code are the type code the
// geometry factory rebuilds the record under; codes the factory leaves to
// the application make the tests' probe geometry, whose dimension follows
// the code so every style form is reached (compound members of such codes
// too); the top bits choose codecs. An accepted record must save again
// stably,
//   Save(Create(x)) == Save(Create(Save(Create(x)))),
// the queries of an accepted TIN block run over it, and the coordinate
// decoders, and a line's provider body, are run on the same bytes.
//
// Run with a malloc limit, for example
//   bin/GeometryRecordFuzz -malloc_limit_mb=256 -max_total_time=180 ../Tests/Fuzz/GeometryRecordCorpus
#include "Base/QlMemoryStream.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlTINBlock.h"
#include "Geometry/QlGeometry.h"

#include "../Geometry/ProbeGeometry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

// Codes without a class of the library load into the probe geometry.
void CreateProbe(QlGeometry** result, int type, long long)
{
    const int dimension = static_cast<int>(static_cast<uint32_t>(type) % 4) - 1;
    *result = new GeometryTest::ProbeGeometry(dimension, static_cast<QlGeometry::Type>(type));
}

std::unique_ptr<QlGeometry> Create(int32_t type, const Bytes& bytes)
{
    return std::unique_ptr<QlGeometry>(
        QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(static_cast<uint32_t>(type) & 0xFFFFFF),
                                     bytes.data(), static_cast<int>(bytes.size())));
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

// The stored counts and vertex indexes may say anything.
void RunTinQueries(const QlTINBlock& block)
{
    const QlRect2D& b = block.GetBounds();
    TriInfo info;
    block.HitTest1(QlPoint2D((b.left + b.right) / 2, (b.top + b.bottom) / 2), 0, info);
    if (block.IsInUse() && block.GetPoints() && block.GetRealPntCount() > 0) {
        // Past the scans a block answers before it makes its search structure,
        // so the last query goes through that structure too.
        const int walked = std::min(block.GetTriCount(), block.GetRealTriCount());
        const QlPoint2D first(block.GetPoints()[0].x, block.GetPoints()[0].y);
        for (int k = QlTINBlock::ScansBeforeSearch(walked, block.GetRealPntCount()); k >= 0; --k)
            block.HitTest1(first, 0, info);
    }
    QlGeoLine* lines = nullptr;
    int count = 0;
    block.ToGeoLine(lines, count);
    delete[] lines;
    QlArray<int> ids;
    block.FindContours(block.GetMin(), ids);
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

    QlGeoFactory::SetCreateCustomGeometryFunc(CreateProbe, 0);
    std::unique_ptr<QlGeometry> g = Create(type, record);
    if (!g)
        return 0;
    g->GetBounds();
    if (g->GetType() == QlGeometry::GeoTinBlock)
        RunTinQueries(static_cast<const QlTINBlock&>(*g));
    Save(*g, static_cast<QlDataCodec::CodecType>(static_cast<uint32_t>(type) >> 29));

    // Raw coordinates keep every bit, so the second round changes nothing.
    const Bytes once = Save(*g, QlDataCodec::encRaw);
    std::unique_ptr<QlGeometry> again = Create(type, once);
    if (!again)
        std::abort();
    if (Save(*again, QlDataCodec::encRaw) != once)
        std::abort();
    return 0;
}

// The parametric shapes on arbitrary input. The first byte chooses the type
// code (bits 5-7 0: by bits 0-2, 11, 12, 15, 19, 20, 24, then 12 and 24
// again; 1 to 3: 28, 29 and 27 in turn; 4 to 7: by bits 0-1, 13, 21, 25 and
// 17) and the form (bits 3-4: 0 the binary record, 1 the XML of version 0,
// 2 of version 310, 3 of version 311); the rest is the record or the text.
// 17, the equilateral polygon, is a class of the target's own over that
// base, and reads its own XML form in every version.
//
// A record is loaded as a provider does, into a new shape of the type code;
// an accepted one must store again stably,
//   Save(Load(x)) == Save(Load(Save(Load(x)))).
// A text is read with FromXML; an accepted shape must store and load back
// the same record, and write a text that reads back. The forms that store
// what they read (the circle's and the rectangle's version 0, both forms of
// the ellipse, every form of the point-list curves, the rounded
// rectangle's, the pie's and the elliptic arc's, and the polygon's own) must
// write that text again unchanged; the others compute their parameters and
// may differ in the last digit.
//
// Run with a malloc limit, for example
//   bin/GeoShapeFuzz -malloc_limit_mb=256 -max_total_time=180 ../Tests/Fuzz/GeoShapeCorpus
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoEquilateral.h"
#include "Geometry/QlGeoShapes.h"
#include "Geometry/QlGeometry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using Bytes = std::vector<unsigned char>;

const int Codes[8] = {11, 12, 15, 19, 20, 24, 12, 24};
const int PointListCodes[3] = {27, 28, 29};
const int MoreCodes[4] = {13, 21, 25, 17};
const QlGeometry::GMLVersionType Versions[4] = {QlGeometry::GMLNative, QlGeometry::GMLNative, QlGeometry::GML310,
                                                 QlGeometry::GML311};

// The polygon's versioned XML slots belong to a deriving class.
class Polygon : public QlGeoEquilateral {
public:
    using QlGeoEquilateral::FromXML;
    using QlGeoEquilateral::ToXML;
    QlString ToXML(GMLVersionType, int) const override { return QlString(); }
    bool FromXML(const QlString&, GMLVersionType) override { return false; }
};

std::unique_ptr<QlGeometry> Create(int type)
{
    std::unique_ptr<QlGeometry> g(type == QlGeometry::GeoEquilateral ? new Polygon : QlGeoShapes::Create(type));
    if (!g)
        std::abort();  // every code of the table has a class
    return g;
}

bool Load(QlGeometry& g, Bytes bytes)
{
    QlMemoryStream s;
    s.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), bytes.data());
    return g.Load(s);
}

Bytes Save(const QlGeometry& g, QlDataCodec::CodecType codec)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 64);
    if (!g.Save(s, codec, false))
        std::abort();  // a shape's record always fits a growing stream
    const unsigned char* data = s.GetData();
    return Bytes(data, data + s.GetLength());
}

// What the editors and the spatial operations ask of a loaded shape.
void Exercise(QlGeometry& g)
{
    g.GetBounds();
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    g.GetSpatialData(points, counts, parts, 16);
    g.HitTest(g.GetInnerPoint(), 0.5);
    g.GetArea();
    g.GetLength();
    QlPoint2D p;
    for (int h : {0, 1, 9, 10, 11, g.GetHandleCount(), g.GetHandleCount() + 1, 0x7FFFFFFF})
        g.GetHandle(h, p);
    for (QlGeometry::GMLVersionType v : {QlGeometry::GMLNative, QlGeometry::GML212, QlGeometry::GML311})
        g.ToXML(v, 0);
}

void RunRecord(int type, const Bytes& record)
{
    std::unique_ptr<QlGeometry> g = Create(type);
    if (!Load(*g, record))
        return;
    Exercise(*g);
    const Bytes once = Save(*g, QlDataCodec::encRaw);
    if (Save(*g, QlDataCodec::encDWord) != once)
        std::abort();  // the codec plays no part
    std::unique_ptr<QlGeometry> again = Create(type);
    if (!Load(*again, once) || Save(*again, QlDataCodec::encRaw) != once)
        std::abort();
}

void RunPolygonXml(const std::string& text)
{
    Polygon g;
    if (!g.FromXML(QlString(text)))
        return;
    Exercise(g);
    const QlString written = g.ToXML();
    Polygon back;
    if (!back.FromXML(written) || back.ToXML() != written)
        std::abort();
}

void RunXml(int type, QlGeometry::GMLVersionType version, const std::string& text)
{
    if (type == QlGeometry::GeoEquilateral)
        return RunPolygonXml(text);
    std::unique_ptr<QlGeometry> g = Create(type);
    if (!g->FromXML(QlString(text), version))
        return;
    Exercise(*g);
    const Bytes record = Save(*g, QlDataCodec::encRaw);
    std::unique_ptr<QlGeometry> loaded = Create(type);
    if (!Load(*loaded, record) || Save(*loaded, QlDataCodec::encRaw) != record)
        std::abort();

    const QlString written = g->ToXML(version, 0);
    if (written.IsEmpty())
        std::abort();  // every shape writes the versions it reads
    std::unique_ptr<QlGeometry> back = Create(type);
    const bool read = back->FromXML(written, version);
    const QlGeometry::Type t = g->GetType();
    const bool pointList = t == QlGeometry::GeoCardinal || t == QlGeometry::GeoCurve || t == QlGeometry::GeoBSpline;
    const bool stored = t == QlGeometry::GeoEllipse || pointList ||
                        (version == QlGeometry::GMLNative && t != QlGeometry::GeoArc);
    if (stored && (!read || back->ToXML(version, 0) != written))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int top = data[0] >> 5;
    const int type = top == 0 ? Codes[data[0] & 7] : top < 4 ? PointListCodes[top % 3] : MoreCodes[data[0] & 3];
    const int form = (data[0] >> 3) & 3;
    if (form == 0)
        RunRecord(type, Bytes(data + 1, data + size));
    else
        RunXml(type, Versions[form], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}

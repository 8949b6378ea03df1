// Helpers of the geometry store tests: geometries of every kind the store
// keeps, the classes an application would register for the 3-D types, and
// byte images of records written field by field.
#pragma once

#include "Base/QlStyle.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "KdbPlusEngine/KdbBytes.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"

#include <cmath>
#include <memory>
#include <vector>

namespace KdbTest {

// A 3-D point (101): x, y, then z.
class TestPointZ : public QlGeoPoint {
public:
    // Stored after the x and y that QlGeoPoint writes, so saving and loading both have to call the
    // base first.
    double z = 0;
    Type GetType() const override { return GeoPointZ; }
    bool SaveGeoData(QlStream& s, QlDataCodec::CodecType c, bool k) const override
    {
        if (!QlGeoPoint::SaveGeoData(s, c, k))
            return false;
        s << z;
        return s.GetStatus() == QlStreamOK;
    }
    bool LoadGeoData(QlStream& s, QlDataCodec::CodecType c, bool k) override
    {
        // The 8 bytes are checked before the read, so a block that ends after x and y is refused
        // and z keeps its value, though the base has already loaded its part.
        if (!QlGeoPoint::LoadGeoData(s, c, k) || !s.CanRead(8))
            return false;
        s >> z;
        return true;
    }
};

// A point with colour (137): x, y, then the colour.
class TestPointGL : public QlGeoPoint {
public:
    unsigned int colour = 0;
    Type GetType() const override { return GeoPolyhedron; }
    bool SaveGeoData(QlStream& s, QlDataCodec::CodecType c, bool k) const override
    {
        if (!QlGeoPoint::SaveGeoData(s, c, k))
            return false;
        s << colour;
        return s.GetStatus() == QlStreamOK;
    }
    bool LoadGeoData(QlStream& s, QlDataCodec::CodecType c, bool k) override
    {
        // As with z above, but the colour takes 4 bytes; a shorter rest is refused before it is
        // read.
        if (!QlGeoPoint::LoadGeoData(s, c, k) || !s.CanRead(4))
            return false;
        s >> colour;
        return true;
    }
};

// Differs from a plain line only in its type code; saving and loading stay those of QlGeoLine, so
// no z values are kept.
class TestLineZ : public QlGeoLine {
public:
    Type GetType() const override { return GeoLineZ; }
};

class TestRegionZ : public QlGeoRegion {
public:
    Type GetType() const override { return GeoRegionZ; }
};

// A geometry of any type code whose block is its payload: u32 length, bytes.
class TestBlob : public QlGeoPoint {
public:
    explicit TestBlob(Type type = GeoCube) : m_type(type) {}
    std::vector<unsigned char> payload;
    Type GetType() const override { return m_type; }
    // The codec and the flag are ignored, so the block is the same however the geometry is stored:
    // 3 bytes of payload always give 4 + 3 = 7 bytes.
    bool SaveGeoData(QlStream& s, QlDataCodec::CodecType, bool) const override
    {
        s << static_cast<unsigned int>(payload.size());
        s.Save(payload.data(), static_cast<unsigned int>(payload.size()));
        return s.GetStatus() == QlStreamOK;
    }
    bool LoadGeoData(QlStream& s, QlDataCodec::CodecType, bool) override
    {
        unsigned int n = 0;
        if (!s.CanRead(4))
            return false;
        s >> n;
        // The length comes from the stream, so it is checked against what is left before the
        // payload is resized; an oversized one fails without allocating.
        if (!s.CanRead(n))
            return false;
        payload.resize(n);
        s.Load(payload.data(), n);
        return s.GetStatus() == QlStreamOK;
    }

private:
    Type m_type;
};

// Registers the test classes for their codes while alive.
struct CustomTypes {
    CustomTypes() { QlGeoFactory::SetCreateCustomGeometryFunc(Make, 0); }
    // Sets null and not the function registered before, so of two overlapping objects the first to
    // go ends the registration for both.
    ~CustomTypes() { QlGeoFactory::SetCreateCustomGeometryFunc(nullptr, 0); }
    static void Make(QlGeometry** result, int type, long long)
    {
        // The new object passes to the caller through result. A blob made here has the
        // constructor's default code, GeoCube; other codes give null.
        switch (type) {
        case QlGeometry::GeoPointZ: *result = new TestPointZ; break;
        case QlGeometry::GeoPolyhedron: *result = new TestPointGL; break;
        case QlGeometry::GeoLineZ: *result = new TestLineZ; break;
        case QlGeometry::GeoRegionZ: *result = new TestRegionZ; break;
        case QlGeometry::GeoCube: *result = new TestBlob; break;
        default: *result = nullptr;
        }
    }
};

// n points along a wave through (x0, y0).
inline std::vector<QlPoint2D> Wave(int n, double x0, double y0)
{
    std::vector<QlPoint2D> points;
    // Wave(3, 10, 20) gives (10, 20), (10.37, 21.48) and (10.74, 22.82). As x always grows, no two
    // points coincide; n of 0 gives none.
    for (int i = 0; i < n; ++i)
        points.emplace_back(x0 + i * 0.37, y0 + 5 * std::sin(i * 0.3));
    return points;
}

inline std::unique_ptr<QlGeometry> MakeLine(int n, double x0 = 10, double y0 = 20, QlGeoLine* line = nullptr)
{
    // Takes ownership of a line passed in, which lets a test fill a subclass such as TestLineZ;
    // the caller must not delete it as well.
    std::unique_ptr<QlGeoLine> made(line ? line : new QlGeoLine);
    const std::vector<QlPoint2D> points = Wave(n, x0, y0);
    made->Make(points.data(), n);
    return made;
}

inline std::unique_ptr<QlGeometry> MakeRegion(int n, double x0 = 30, double y0 = 40, QlGeoRegion* region = nullptr)
{
    std::unique_ptr<QlGeoRegion> made(region ? region : new QlGeoRegion);
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        // The radius swings between 7 and 9, which gives the ring five lobes. With n of 4 the
        // radii are 8, 9, 8, 7, starting at (x0 + 8, y0). The first vertex is not repeated at the
        // end.
        ring.emplace_back(x0 + (8 + std::sin(5 * a)) * std::cos(a), y0 + (8 + std::sin(5 * a)) * std::sin(a));
    }
    made->Make(ring.data(), n);
    return made;
}

inline std::unique_ptr<QlGeometry> MakePoint(double x, double y)
{
    auto point = std::make_unique<QlGeoPoint>();
    point->Make(x, y);
    return point;
}

inline std::unique_ptr<QlGeometry> MakeText(const char* text)
{
    auto made = std::make_unique<QlGeoText>();
    made->Make(QlString(text), QlPoint2D(3, 4), 30);
    return made;
}

inline std::unique_ptr<QlGeometry> MakeCompound(int lines)
{
    auto compound = std::make_unique<QlGeoCompound>();
    // Line i starts at (5i, 2i), so the parts differ. Each is released from its unique_ptr, so
    // nothing here deletes it after the hand-over.
    for (int i = 0; i < lines; ++i)
        compound->AddCompound(MakeLine(40, 5 * i, 2 * i).release(), false);
    return compound;
}

inline QlStyle LineStyle()
{
    QlStyle style;
    style.SetLineStyle(3);
    // The three bytes of the colour differ, so swapped channels would show in a comparison.
    style.SetLineColor(0x123456);
    style.SetLineWidth(0.7);
    return style;
}

// Little-endian fields, appended.
struct Image {
    FileBytes bytes;
    Image& I32(int32_t v)
    {
        unsigned char b[4];
        KdbBytes::PutI32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    Image& F64(double v)
    {
        unsigned char b[8];
        KdbBytes::PutF64(b, v);
        bytes.insert(bytes.end(), b, b + 8);
        return *this;
    }
    // The order is left, top, right, bottom, 32 bytes in all.
    Image& Rect(const QlRect2D& r) { return F64(r.left).F64(r.top).F64(r.right).F64(r.bottom); }
    Image& Raw(const FileBytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // The size is written as given and not worked out from what follows, so the caller must pass
    // the block's real length, or may pass a wrong one on purpose.
    Image& Head(int32_t id, int32_t type, int32_t flags, int32_t size) { return I32(id).I32(type).I32(flags).I32(size); }
};

}  // namespace KdbTest

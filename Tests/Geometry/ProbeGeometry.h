// A small concrete geometry for the tests and the fuzz target: a list of
// points of any dimension and type code, with a body of its own
//
//   codec  int32   0 to 4
//   count  int32   points
//   then   raw doubles (codec 0) or the self-describing coordinate block
//
// and counters of what the base called.
#pragma once

#include "Base/QlStream.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeometry.h"

#include <cstdint>

namespace GeometryTest {

using namespace Qel;

// Holds its points in a plain array and marks the base's bounds dirty after each edit made through
// its own methods, so that a later bounds query recomputes them through ComputeBounds, where the
// call is counted. Resize and Rotate record their arguments, which shows a test what reached these
// overrides. The body written by SaveGeoData names its own codec, and LoadGeoData trusts that
// number rather than its codec argument, so a body loads whichever codec the caller passes.
class ProbeGeometry : public QlGeometry {
public:
    explicit ProbeGeometry(int dimension = 1, Type type = GeoLine) : m_dimension(dimension), m_type(type) {}

    using QlGeometry::IsBoundsDirty;
    using QlGeometry::Rotate;

    // Public for tests to read or fill. A direct write skips the SetBoundsDirty(true) that Add and
    // the transforms make, so use those when the bounds matter afterwards.
    QlArray<QlPoint2D> points;
    bool invalidBounds = false;  // ComputeBounds gives a rectangle that is not valid
    bool failBody = false;       // SaveGeoData and LoadGeoData answer false
    // Mutable because ComputeBounds is const and still has to count itself.
    mutable int computeCalls = 0;
    int resizeCalls = 0;
    QlRect2D resized;
    int rotateCalls = 0;
    double rotateCos = 0, rotateSin = 0, rotateAngle = 0;

    void Add(double x, double y)
    {
        points.Add(QlPoint2D(x, y));
        SetBoundsDirty(true);
    }

    void Clear() override
    {
        points.RemoveAll();
        SetBoundsDirty(true);
    }
    int GetDimension() const override { return m_dimension; }
    Type GetType() const override { return m_type; }
    QlPoint2D GetInnerPoint() const override { return points.GetSize() ? points[0] : QlPoint2D(); }
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& p, QlAutoPtr<int>& counts, int& subCount, int) const override
    {
        if (!points.GetSize())
            return false;
        // The storage stays with the member array and goes out with 0, while the count is a new
        // array made for this call and goes out with 1. Later changes to points can leave a
        // borrowed pointer stale.
        p.SetData(points.GetData(), 0);
        counts.SetData(new int[1]{points.GetSize()}, 1);
        subCount = 1;
        return true;
    }
    bool IsValid() const override { return points.GetSize() > 0; }
    bool HitTest(const QlPoint2D&, double) const override { return false; }
    void Inflate(double ratio) override { Inflate(ratio, ratio); }
    void Inflate(double rx, double ry) override
    {
        // Scales about the origin, not about the middle of the shape: ratios 2 and 3 take (1, 1)
        // to (2, 3).
        for (QlPoint2D& p : points) {
            p.x *= rx;
            p.y *= ry;
        }
        SetBoundsDirty(true);
    }
    void Offset(const QlSize2D& s) override { Offset(s.cx, s.cy); }
    void Offset(double d) override { Offset(d, d); }
    void Offset(double dx, double dy) override
    {
        for (QlPoint2D& p : points)
            p.Offset(dx, dy);
        SetBoundsDirty(true);
    }
    void Rotate(const QlPoint2D& center, double c, double s, double angle) override
    {
        ++rotateCalls;
        rotateCos = c;
        rotateSin = s;
        rotateAngle = angle;
        // Only c and s turn the points; the angle is recorded and otherwise unused.
        for (QlPoint2D& p : points)
            p.Rotate(center, c, s);
        SetBoundsDirty(true);
    }
    bool Resize(const QlRect2D& rect) override
    {
        // Records the request and answers true but leaves the points, and so the bounds, as they
        // are.
        ++resizeCalls;
        resized = rect;
        return true;
    }

    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool) const override
    {
        if (failBody)
            return false;
        const int n = points.GetSize();
        // A codec without a coordinate size is written as raw doubles under code 0, whatever its
        // own number, so that loading takes the raw branch.
        if (QlDataCodec::GetCoordBytes(codec) == 0) {
            stream << int32_t(0) << int32_t(n);
            for (const QlPoint2D& p : points)
                stream << p.x << p.y;
            return true;
        }
        QlArray<unsigned char> block;
        // Encoding comes before the first write, so a refusal leaves nothing of this body in the
        // stream.
        if (!QlDataCodec::Encode(points.GetData(), n, block, codec, GetBounds()))
            return false;
        stream << int32_t(codec) << int32_t(n);
        stream.Save(block.GetData(), static_cast<unsigned int>(block.GetSize()));
        return true;
    }

    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool) override
    {
        if (failBody)
            return false;
        int32_t codec = -1, n = -1;
        stream >> codec >> n;
        if (stream.GetStatus() != QlStreamOK || n < 0 || codec < 0 || codec > 4)
            return false;
        const QlDataCodec::CodecType type = static_cast<QlDataCodec::CodecType>(codec);
        // Worked out in 64 bits and checked against the stream before the arrays are sized, so a
        // corrupt count cannot ask for a huge allocation. Three raw points need 48 bytes; a
        // negative block length means that the count is refused.
        const long long bytes = codec == 0 ? 16LL * n : QlDataCodec::GetBlockLength(type, n);
        if (bytes < 0 || !stream.CanRead(static_cast<unsigned long long>(bytes)))
            return false;
        // Decoding goes to a local array, so a refused block leaves points and the bounds flag
        // untouched.
        QlArray<QlPoint2D> read;
        read.SetSize(n);
        if (codec == 0) {
            for (QlPoint2D& p : read)
                stream >> p.x >> p.y;
        } else {
            QlArray<unsigned char> block;
            block.SetSize(static_cast<int>(bytes));
            stream.Load(block.GetData(), static_cast<unsigned int>(bytes));
            if (!QlDataCodec::Decode(read.GetData(), block.GetData(), block.GetSize(), type))
                return false;
        }
        points = read;
        SetBoundsDirty(true);
        return stream.GetStatus() == QlStreamOK;
    }

    QlString ToXML(GMLVersionType, int) const override { return QlString(); }
    bool FromXML(const QlString&, GMLVersionType) override { return false; }

protected:
    QlRect2D ComputeBounds() const override
    {
        ++computeCalls;
        if (invalidBounds)
            return QlRect2D();  // every side infinite
        if (!points.GetSize())
            return QlRect2D(0, 0, 0, 0);
        // Starts as a rectangle of no size at the first point and grows from there; a default
        // rectangle is infinite and could not serve as the start.
        QlRect2D r(points[0].x, points[0].y, points[0].x, points[0].y);
        for (const QlPoint2D& p : points)
            r.Union(p);
        return r;
    }

private:
    int m_dimension;
    Type m_type;
};

}  // namespace GeometryTest

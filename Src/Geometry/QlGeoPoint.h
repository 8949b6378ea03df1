// QlGeoPoint: the geometry of a point feature, type code 1, dimension 0.
//
// One coordinate pair, always valid; its bounds are the degenerate rectangle
// at the point. Its body in the binary record is x and y as two doubles,
// whatever the codec: a point is never compressed. Handles 1 to 9 are the
// bounding-box handles (all of them the point itself), handle 10 the point.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoPoint : public QlGeometry {
public:
    QlGeoPoint();
    QlGeoPoint(const QlGeoPoint& other);
    QlGeoPoint& operator=(const QlGeoPoint& other);
    ~QlGeoPoint() override;

    // ---- The point (every setter leaves the bounds dirty) -------------------
    bool Make(const QlPoint2D& point);
    bool Make(double x, double y);
    // Identifier, style and point of the other; the bounds up to date.
    bool Make(const QlGeoPoint& other);
    void SetX(double x);
    void SetY(double y);
    double GetX() const { return m_point.x; }
    double GetY() const { return m_point.y; }
    const QlPoint2D& GetPoint() const { return m_point; }
    QlPoint2D& GetPoint() { return m_point; }
    void SetPoint(const QlPoint2D& point);

    // ---- Virtual operations ------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // Lends the point; the one part size is handed over.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Within the tolerance, or within 1e-10 of it.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // The point moves to the rectangle's centre.
    bool Resize(const QlRect2D& rect) override;
    // False, the point kept, when p1 equals p2.
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    int GetSubCount() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the point kept, when fewer than 16 bytes are left.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // Versions 0, 212, 310 and 311; others write nothing and are refused.
    // A coordinate text without exactly two values is refused (logged),
    // the point kept; a point element without one reads as (0, 0).
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandleCount() override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // 1, nothing removed: a point keeps its only vertex.
    unsigned int DelNode(int handle) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    QlPoint2D m_point;
};

}  // namespace Qel

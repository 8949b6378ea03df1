// QlGeoMultiPoint: one feature made of several points, type code 2,
// dimension 0.
//
// The points lie in one array; wherever coordinates are handed out each
// point is a part of its own. A multi-point is valid with at least one
// point. Handles 1 to 9 are the bounding-box handles, 10 + i is point i.
//
// Body in the binary record, whatever the codec (points are never
// compressed): the point count as int32, then x and y of every point as
// doubles.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlGeoPoint;

class VRGEOMETRY_API QlGeoMultiPoint : public QlGeometry {
public:
    QlGeoMultiPoint();
    QlGeoMultiPoint(const QlGeoMultiPoint& other);
    QlGeoMultiPoint& operator=(const QlGeoMultiPoint& other);
    ~QlGeoMultiPoint() override;

    // ---- Points (index checks answer false without a log record) -----------
    int GetPointCount() const;
    // The first point; null when there is none.
    const QlPoint2D* GetPoints() const;
    bool GetPoint(int i, QlPoint2D& point) const;
    bool SetPoint(int i, const QlPoint2D& point);
    // Before point i, which must exist: nothing goes into an empty
    // multi-point, nor after the last point.
    bool InsertPoint(int i, const QlPoint2D& point);
    bool InsertPoints(int i, const QlPoint2D* points, int n);
    bool RemovePoint(int i);
    // At most the points up to the end.
    bool RemovePoints(int i, int n);
    // A copy of the n points; refused (logged) for no points.
    bool Make(const QlPoint2D* points, int n);
    // Identifier, style and points of the other, which must be valid.
    bool Make(const QlGeoMultiPoint& other);
    // Point i as a point geometry; a null point is given a new one, which
    // the caller owns.
    bool GetSub(int i, QlGeoPoint*& point) const;

    // ---- Virtual operations ------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    // Point count / 2; (0, 0) when empty.
    QlPoint2D GetInnerPoint() const override;
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // True at the first point within the tolerance (or within 1e-10 of it).
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // The bounds are scaled with the points and stay up to date.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // The bounds move with the points and stay up to date.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    bool Resize(const QlRect2D& rect) override;
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    int GetSubCount() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the points kept, for a negative count or one the bytes
    // left cannot hold.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // Versions 0, 212, 310 and 311; nothing is written without points.
    // Reading appends; a member of an odd number of values fails (logged),
    // the points of the members before it kept.
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandleCount() override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // Inserts before point handle - 10 (clamped: count + 10 appends).
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    unsigned int DelNode(int handle) override;
    // Appends every point; true, also when empty.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    bool HasIndex(int i) const { return i >= 0 && i < m_points.GetSize(); }

    QlArray<QlPoint2D> m_points;
};

}  // namespace Qel

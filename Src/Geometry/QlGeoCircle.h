// QlGeoCircle: the full circle, type code 15, dimension 2.
//
// Stored as its centre and radius; valid when the radius is greater than 0.
// Editors build it from its centre and one point on it, from the two ends of
// a diameter, or through three points.
//
// Record (24 bytes, whatever the codec): centre x, centre y, radius as
// doubles. XML: "vqm:Circle" (centre and radius) and the GML "gml:Circle" of
// three points on it (west, east and north of the centre).
//
// Handles: 2, 4, 5 and 7 the top, left, right and bottom of the bounds, 9 the
// right one again.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoCircle : public QlGeometry {
public:
    // Centre (0, 0), radius 0: not valid.
    QlGeoCircle();
    QlGeoCircle(const QlGeoCircle& other);
    QlGeoCircle& operator=(const QlGeoCircle& other);
    ~QlGeoCircle() override;

    // ---- Construction -----------------------------------------------------
    // False (logged), the circle unchanged, for a negative radius; a radius
    // of 0 is stored and leaves the circle not valid.
    bool Make(const QlPoint2D& center, double radius);
    // The circle whose diameter runs from a to b.
    bool Make(const QlPoint2D& a, const QlPoint2D& b);
    // The circle through the three points; false (logged) when they define none.
    bool Make(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c);
    // Identifier, style, bounds, centre and radius of a valid circle; false otherwise.
    bool Make(const QlGeoCircle& other);

    // ---- Parameters -----------------------------------------------------------
    // A negative radius is ignored.
    void SetRadius(double radius);
    double GetRadius() const { return m_dRadius; }
    void SetCenterPoint(const QlPoint2D& center);
    QlPoint2D GetCenterPoint() const { return m_pntCenter; }

    // ---- Virtual operations ---------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // One closed ring from the point east of the centre, counter-clockwise;
    // 72 segments for 0, false for fewer than 2.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Inside the circle grown by the tolerance.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    // Centre and radius scaled; a negative ratio mirrors the centre and
    // keeps the radius positive.
    void Inflate(double ratio) override;
    // Inflate(ratioX) when both ratios are equal; nothing otherwise.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // The radius scaled by the smaller of the ratios' sizes (a target given
    // right to left does not make it negative), the centre at rect's centre.
    bool Resize(const QlRect2D& rect) override;
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    double GetArea() const override;
    double GetLength() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the circle unchanged, when fewer than 24 bytes are left.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    bool FromNative(const QlString& xml);
    bool FromGml(const QlString& xml);

    QlPoint2D m_pntCenter;
    double m_dRadius = 0;
};

}  // namespace Qel

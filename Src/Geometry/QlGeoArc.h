// QlGeoArc: the circular arc, type code 24, dimension 1.
//
// Stored as its start, middle and end point; centre, radius, direction and
// sweep are derived from them. The sweep is a start and an end angle in
// degrees, start in [0, 360) and end in [start, start + 360), always run
// counter-clockwise: a clockwise arc has the angles of its end and its start
// point, so its polyline runs from its end point to its start point.
//
// Record (48 bytes, whatever the codec): start, middle and end point as x, y
// doubles. XML: "vqm:Arc" (centre, radius, angles) and the GML "gml:Arc" of
// the three points.
//
// Handles: 1 start, 2 middle, 3 end, 9 the middle of the right edge of the
// bounds.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoArc : public QlGeometry {
public:
    // The three points at (0, 0): not valid.
    QlGeoArc();
    QlGeoArc(const QlGeoArc& other);
    QlGeoArc& operator=(const QlGeoArc& other);
    ~QlGeoArc() override;

    // ---- Construction -----------------------------------------------------
    // False (logged), the arc unchanged, for points on one line or two equal.
    bool Make(const QlPoint2D& start, const QlPoint2D& middle, const QlPoint2D& end);
    // Angles in degrees, swept counter-clockwise; an end below the start
    // gains a turn. False (logged) for a radius within 1e-10 of 0.
    bool Make(const QlPoint2D& center, double radius, double startAngle, double endAngle);
    // Identifier, style, bounds and points of a valid arc; false otherwise.
    bool Make(const QlGeoArc& other);
    bool SetPoints(const QlPoint2D& start, const QlPoint2D& middle, const QlPoint2D& end);

    // ---- Points -----------------------------------------------------------
    QlPoint2D GetStartPoint() const { return m_points[0]; }
    QlPoint2D GetMiddlePoint() const { return m_points[1]; }
    QlPoint2D GetEndPoint() const { return m_points[2]; }
    void GetPoints(QlPoint2D& start, QlPoint2D& middle, QlPoint2D& end) const;
    // False (logged) when the new three lie on one line; the arc unchanged.
    bool SetStartPoint(const QlPoint2D& point);
    bool SetMiddlePoint(const QlPoint2D& point);
    bool SetEndPoint(const QlPoint2D& point);

    // ---- Derived quantities (false for an arc that is not valid) ------------
    bool GetCenterPoint(QlPoint2D& center) const;
    bool GetRadius(double& radius) const;
    // Degrees, each in [0, 360).
    bool GetStartAngle(double& angle) const;
    bool GetEndAngle(double& angle) const;
    // The end point to the left of start -> middle, or on that line.
    bool IsCounterClockwise() const;
    // Centre and radius without asking IsValid; false (logged) when the
    // points define no circle.
    bool Get(QlPoint2D& center, double& radius) const;
    // Centre, radius and sweep (degrees) without any check, for valid arcs.
    bool Get(QlPoint2D& center, double& radius, double& startAngle, double& endAngle) const;

    // ---- Virtual operations --------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    // The point at the middle of the sweep.
    QlPoint2D GetInnerPoint() const override;
    // 72 segments for 0; the polyline passes through the middle point.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    // Three distinct points not on one line; logged when not.
    bool IsValid() const override;
    // Near the circle (within the tolerance) and inside the sweep.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // The points and the cached bounds move together.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // Scaled by the smaller ratio about the centres of the bounds and rect.
    bool Resize(const QlRect2D& rect) override;
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    double GetLength() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the arc unchanged, when fewer than 48 bytes are left.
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
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    bool FromNative(const QlString& xml);
    bool FromGml(const QlString& xml);

    // Start, middle, end.
    QlPoint2D m_points[3];
};

}  // namespace Qel

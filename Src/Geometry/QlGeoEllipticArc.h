// QlGeoEllipticArc: an arc of a rotated ellipse, type code 25, dimension 1.
//
// Stored as the ellipse (centre, the semi-axis a along the rotation, b
// across it, the rotation in degrees) and a start and an end angle in
// degrees, polar angles from the a axis: the point at angle φ lies on the
// ray from the centre in the direction rotation + φ. The arc is swept
// counter-clockwise from the smaller to the larger angle, at most one turn;
// an arc stored with its end below its start (as a clockwise one through
// three points is) covers the same points, and angles that coincide, or
// differ by whole turns, give the whole ellipse. Valid when a and b are
// greater than 0.
//
// Record (48 bytes, whatever the codec): centre x, centre y, a, b as
// doubles; rotation, start and end in tenths of a degree (int32, rounded
// half away from zero); the precision word: in its low half the start
// angle's fraction above its tenths in millionths of a degree, in its high
// half the end angle's (0 for a fraction below the tenths). Records of 44
// bytes, without the word, load too. XML: "vqm:EllipticArc", version 0 only.
//
// Handles: 1 the start and 3 the end point (answering 2), 2, 4, 5 and 7 the
// ends of the axes, 9 the right edge of the bounds at the centre's height.
// Editors build it from five points: the ends of the a axis, a point fixing
// b, then the start and the end direction.
#pragma once

#include "QlGeometry.h"
#include "QlEllipticSweep.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoEllipticArc : public QlGeometry {
public:
    // Every parameter 0: not valid.
    QlGeoEllipticArc();
    QlGeoEllipticArc(const QlGeoEllipticArc& other);
    QlGeoEllipticArc& operator=(const QlGeoEllipticArc& other);
    ~QlGeoEllipticArc() override;

    // ---- Construction -----------------------------------------------------
    // False (logged), the arc unchanged, unless a > 0 and b > 0.
    bool Make(const QlPoint2D& center, double a, double b, double rotation, double startAngle, double endAngle);
    // The circular arc from p1 through p2 to p3; false (logged) for points
    // on one line.
    bool Make(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3);
    // Identifier, style, bounds and parameters of a valid arc; false otherwise.
    bool Make(const QlGeoEllipticArc& other);

    // ---- Parameters -------------------------------------------------------------
    // False (logged), nothing stored, unless the value is greater than 0.
    bool SetSemiMajorAxis(double a);
    bool SetSemiMinorAxis(double b);
    double GetSemiMajorAxis() const { return m_sweep.a; }
    double GetSemiMinorAxis() const { return m_sweep.b; }
    void SetAngle(double degrees);
    double GetAngle() const { return m_sweep.rotation; }
    void SetStartAngle(double degrees);
    double GetStartAngle() const { return m_sweep.start; }
    void SetEndAngle(double degrees);
    double GetEndAngle() const { return m_sweep.end; }
    void SetCenterPoint(const QlPoint2D& center);
    QlPoint2D GetCenterPoint() const { return m_sweep.center; }
    // The points at the start and the end angle.
    QlPoint2D GetStartPoint() const;
    QlPoint2D GetEndPoint() const;

    // ---- Virtual operations ---------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    // The point halfway along the sweep.
    QlPoint2D GetInnerPoint() const override;
    // From the smaller to the larger angle, equally spaced in the
    // ellipse's parameter; 72 segments for 0.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Inside the sweep and within the tolerance of the arc along the ray
    // from the centre.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // The axes scaled by the ratios' sizes; a ratio below 0 mirrors the arc.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // The centre keeps its place relative to the bounds; rotation and
    // angles stay.
    bool Resize(const QlRect2D& rect) override;
    // False (logged) for equal points.
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the arc unchanged, for fewer than 44 bytes or a
    // precision word cut short.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Version 0 clears the arc first: a failed read leaves it cleared.
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    // False: an editor snaps to nothing of the arc.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    QlEllipticSweep m_sweep;
};

}  // namespace Qel

// QlGeoPie: a sector of a rotated ellipse, type code 21, dimension 2.
//
// The region bounded by an elliptic arc and the two radii from the centre to
// its ends. Stored as the elliptic arc is (QlGeoEllipticArc): centre, the
// semi-axes a and b, the rotation and a start and an end angle in degrees,
// polar angles from the a axis; the sector is swept counter-clockwise from
// the smaller to the larger angle, at most one turn, and angles that
// coincide, or differ by whole turns, give the whole ellipse. Valid when a
// and b are greater than 0. Its polygon closes through the centre, its
// bounds hold the centre, and a point inside the sector hits.
//
// Record (48 bytes, whatever the codec): centre x, centre y, a, b as
// doubles; rotation, start and end in tenths of a degree (int32, rounded
// half away from zero); a reserved int32 0. Records of 44 bytes, without
// the reserved word, load too. XML: "vqm:Pie", version 0 only.
//
// Handles: 1 the start and 3 the end point (answering 2), 2 and 7 the ends
// of the b axis (2 the one to the right of the a axis), 4 and 5 those of
// the a axis, 9 the right edge of the bounds at the centre's height.
// Editors build it as they build the elliptic arc, from five points.
#pragma once

#include "QlEllipticSweep.h"
#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoPie : public QlGeometry {
public:
    // Every parameter 0: not valid.
    QlGeoPie();
    QlGeoPie(const QlGeoPie& other);
    QlGeoPie& operator=(const QlGeoPie& other);
    ~QlGeoPie() override;

    // ---- Construction -----------------------------------------------------
    // False (logged), the pie unchanged, unless a > 0 and b > 0.
    bool Make(const QlPoint2D& center, double a, double b, double rotation, double startAngle, double endAngle);
    // The circular sector whose arc runs from p1 through p2 to p3; false
    // (logged) for two equal neighbours or points on one line.
    bool Make(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3);
    // Identifier, style, bounds and parameters of a valid pie; false otherwise.
    bool Make(const QlGeoPie& other);

    // ---- Parameters (stored unchecked) ------------------------------------------
    void SetSemiMajorAxis(double a);
    void SetSemiMinorAxis(double b);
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
    // The ends of the arc.
    QlPoint2D GetStartPoint() const;
    QlPoint2D GetEndPoint() const;

    // ---- Virtual operations ---------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    // Halfway between the centre and the middle of the arc.
    QlPoint2D GetInnerPoint() const override;
    // One closed ring: the arc from the smaller to the larger angle, the
    // centre and the arc's first point again; 72 segments for fewer than 1.
    // False (logged) for 1 segment.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Within the tolerance of either radius, or inside the sector whose arc
    // is grown by the tolerance.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // The axes scaled by the ratios' sizes; a ratio below 0 mirrors the pie.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // The centre and the cached bounds move, valid or not.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // False: a pie is neither resized nor mirrored.
    bool Resize(const QlRect2D& rect) override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the pie unchanged, for fewer than 44 bytes or a
    // reserved word cut short.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Version 0 clears the pie first: a failed read leaves it cleared.
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    // The centre.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    QlEllipticSweep m_sweep;
};

}  // namespace Qel

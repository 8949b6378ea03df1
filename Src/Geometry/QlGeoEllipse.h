// QlGeoEllipse: the full ellipse of any orientation, type code 20 (19 makes
// one too), dimension 2.
//
// Stored as its centre, the semi-axis a along the rotation direction, the
// semi-axis b across it, and the rotation in degrees counter-clockwise from
// the x axis; the point at parameter t is centre + R(rotation)(a cos t,
// b sin t). Valid when a and b are greater than 0; nothing requires a >= b.
//
// Record (40 bytes, whatever the codec): centre x, centre y, a, b as
// doubles, the rotation in tenths of a degree (int32, rounded half away from
// zero) and a reserved int32 0. A record of exactly 32 bytes is the older
// form: a QlRect2D (left, top, right, bottom), read as the ellipse inscribed
// in it with rotation 0. XML: "vqm:EllipseOblique" and the GML
// "gml:Ellipse", which carries no rotation.
//
// Handles: 2 and 7 the ends of the b axis, 4 and 5 those of the a axis, 9 the
// middle of the right edge of the bounds.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoEllipse : public QlGeometry {
public:
    // Every parameter 0: not valid.
    QlGeoEllipse();
    QlGeoEllipse(const QlGeoEllipse& other);
    QlGeoEllipse& operator=(const QlGeoEllipse& other);
    ~QlGeoEllipse() override;

    // ---- Construction -----------------------------------------------------
    // False (logged), the ellipse unchanged, unless a > 0 and b > 0.
    bool Make(const QlPoint2D& center, double a, double b, double rotation);
    // Inscribed in rect: a half its width, b half its height; not checked.
    bool Make(const QlRect2D& rect, double rotation);
    // Centre, axes and rotation of the other (not its identifier, style or
    // bounds).
    bool Make(const QlGeoEllipse& other);

    // ---- Parameters -----------------------------------------------------------
    // False (logged), nothing stored, unless the value is greater than 0.
    bool SetSemiMajorAxis(double a);
    bool SetSemiMinorAxis(double b);
    double GetSemiMajorAxis() const { return m_dSemiMajor; }
    double GetSemiMinorAxis() const { return m_dSemiMinor; }
    void SetAngle(double degrees);
    double GetAngle() const { return m_dRotation; }
    void SetCenterPoint(const QlPoint2D& center);
    QlPoint2D GetCenterPoint() const { return m_pntCenter; }

    // ---- Virtual operations ---------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // One closed ring, equally spaced in the parameter from t = 0; 72
    // segments for 0.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Inside the ellipse whose semi-axes are grown by the tolerance.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // The centre's x and a scaled by ratioX, y and b by ratioY; the axes
    // keep their sign, and ratios of opposite sign mirror the rotation.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // The centre turns about center and the rotation grows by angle.
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    bool Resize(const QlRect2D& rect) override;
    // False for equal points.
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    double GetArea() const override;
    // Ramanujan's first approximation of the perimeter.
    double GetLength() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the ellipse unchanged, for fewer than 32 bytes or a
    // record cut short.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    bool FromNative(const QlString& xml);
    bool FromGml(const QlString& xml);

    QlPoint2D m_pntCenter;
    double m_dSemiMajor = 0;
    double m_dSemiMinor = 0;
    double m_dRotation = 0;
};

}  // namespace Qel

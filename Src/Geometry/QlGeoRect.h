// QlGeoRect: the rotated rectangle, type code 12 (11 makes one too),
// dimension 2.
//
// Stored as its centre, its width (the sides along the rotation direction),
// its height and its angle in degrees counter-clockwise about the centre;
// valid when width and height are greater than 0. The corners are the
// unrotated ones, top-left (cx - w/2, cy + h/2) and so on, turned about the
// centre by the angle; the outline runs top-left, bottom-left, bottom-right,
// top-right and back to top-left. The angle is always a finite number:
// operations that would store another refuse (logged) and change nothing.
//
// Record (36 bytes, whatever the codec): centre x, centre y, width, height as
// doubles, the angle in tenths of a degree (int32, rounded half away from
// zero). A record of exactly 32 bytes is the older form, a QlRect2D (left,
// top, right, bottom) with angle 0. XML: "vqm:Rect" and the GML
// "gml:Rectangle" of the outline.
//
// Handles: 1 to 4 the corners top-left, top-right, bottom-left and
// bottom-right (the opposite corner stays when one moves), 9 the right edge
// of the bounds at the height of the centre.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoRect : public QlGeometry {
public:
    // Every field 0: not valid.
    QlGeoRect();
    QlGeoRect(const QlGeoRect& other);
    QlGeoRect& operator=(const QlGeoRect& other);
    ~QlGeoRect() override;

    // ---- Construction (sizes not checked) ------------------------------------
    // Width size.cx, height size.cy.
    bool Make(const QlPoint2D& center, const QlSize2D& size, double angle);
    // The centre, width and height of rect.
    bool Make(const QlRect2D& rect, double angle);
    // The four fields of the other (not its identifier, style or bounds).
    bool Make(const QlGeoRect& other);

    // ---- Fields -----------------------------------------------------------------
    // False (logged), nothing stored, unless the value is greater than 0.
    bool SetWidth(double width);
    bool SetHeight(double height);
    double GetWidth() const { return m_dWidth; }
    double GetHeight() const { return m_dHeight; }
    // A non-finite angle is refused (logged).
    void SetAngle(double degrees);
    double GetAngle() const { return m_dAngle; }
    void SetCenterPoint(const QlPoint2D& center);
    QlPoint2D GetCenterPoint() const { return m_pntCenter; }

    // ---- Virtual operations -------------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // The closed outline of five points; segments is not used.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Anywhere inside the rectangle grown by the tolerance (square corners).
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // About the origin: the centre and the cached bounds scaled (the bounds
    // kept current and normalised), the sizes by the ratios' sizes; ratios
    // of opposite sign mirror the angle.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // The centre and the cached bounds move together.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // The angle grows by angle, brought into [0, 360).
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    bool Resize(const QlRect2D& rect) override;
    // False (logged) for equal points.
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    double GetArea() const override;
    double GetLength() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False, the rectangle unchanged, for fewer than 32 bytes or a record cut
    // short (logged).
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // The outline as a line or region; neither asks IsValid.
    bool ConvertToLine(QlGeoLine& line, int segments) const override;
    bool ConvertToRegion(QlGeoRegion& region, int segments) const override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Clears the rectangle first; a failure leaves it cleared.
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // The rectangle spanned by the first two points, angle 0.
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    // The centre, then the corners top-left, top-right, bottom-left, bottom-right.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;
    // The outline's parts as new arrays owned by the caller.
    bool GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines) override;

protected:
    QlRect2D ComputeBounds() const override;
    // The closed outline in vertex order.
    void GetVertexes(QlPoint2D outline[5]) const;

private:
    // The corners top-left, top-right, bottom-left, bottom-right, rotated.
    void GetCorners(QlPoint2D corners[4]) const;
    // False (logged) for an angle that is not a finite number.
    bool AngleAccepted(double degrees) const;
    bool FromNative(const QlString& xml);
    bool FromGml(const QlString& xml);

    QlPoint2D m_pntCenter;
    double m_dWidth = 0;
    double m_dHeight = 0;
    double m_dAngle = 0;
};

}  // namespace Qel

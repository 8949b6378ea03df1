// QlGeoRectRound: the rotated rectangle with rounded corners, type code 13,
// dimension 2.
//
// Stored as the rectangle is (QlGeoRect: centre, width along the rotation,
// height across it, angle in degrees counter-clockwise about the centre)
// and one corner radius per axis: each corner is a quarter of the ellipse
// with the semi-axes radius x (along the width) and radius y. Valid when
// every size and radius is at least 0 and the radii take at most half the
// width and half the height; a radius of 0 gives a square corner. The
// radius point lies on the left side, radius y above the bottom-left corner.
//
// Record (56 bytes, whatever the codec): centre x, centre y, width, height
// as doubles, the angle in tenths of a degree (int32, rounded half away
// from zero), a reserved int32 0, radius x and radius y as doubles. XML:
// "vqm:RectRound", version 0 only.
//
// Handles: 1 the radius point (answering 2), 2 to 5 the corners top-left,
// top-right, bottom-left and bottom-right, 9 the right edge of the bounds at
// the centre's height.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlGeoRect;

class VRGEOMETRY_API QlGeoRectRound : public QlGeometry {
public:
    // Every field 0: valid, though of no size.
    QlGeoRectRound();
    QlGeoRectRound(const QlGeoRectRound& other);
    QlGeoRectRound& operator=(const QlGeoRectRound& other);
    ~QlGeoRectRound() override;

    // ---- Construction -------------------------------------------------------
    // All fields set, then checked: fields that make no valid shape log,
    // leave the shape cleared and give false. Width size.cx, height size.cy.
    bool Make(const QlPoint2D& center, const QlSize2D& size, double angle, double radiusX, double radiusY);
    // Centre, width and height of rect.
    bool Make(const QlRect2D& rect, double angle, double radiusX, double radiusY);
    // Centre, sizes and angle of the rectangle.
    bool Make(const QlGeoRect& rect, double radiusX, double radiusY);
    // Identifier, style, bounds and fields of a valid shape; false otherwise.
    bool Make(const QlGeoRectRound& other);

    // ---- Fields ---------------------------------------------------------------------
    // False (logged), nothing stored, unless the value is greater than 0.
    bool SetWidth(double width);
    bool SetHeight(double height);
    // False (logged), nothing stored, for a value below 0; the sizes are not
    // looked at.
    bool SetRadiusX(double radius);
    bool SetRadiusY(double radius);
    double GetWidth() const { return m_dWidth; }
    double GetHeight() const { return m_dHeight; }
    double GetRadiusX() const { return m_dRadiusX; }
    double GetRadiusY() const { return m_dRadiusY; }
    void SetAngle(double degrees);
    double GetAngle() const { return m_dAngle; }
    void SetCenterPoint(const QlPoint2D& center);
    QlPoint2D GetCenterPoint() const { return m_pntCenter; }

    // ---- Virtual operations ---------------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // One closed ring of four quarter ellipses from the top-left corner
    // counter-clockwise; each quarter takes a quarter of the segments (72
    // for 0), plus one point.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // Inside the rectangle grown by the tolerance, the corners inside their
    // ellipses grown by it. Not checked for validity.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // About the origin: the centre and the cached bounds scaled, the sizes
    // and radii by the ratios' sizes; ratios of opposite sign mirror the
    // angle.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // The centre turns by angle; the cosine and sine are not used.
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
    // False (logged), the shape unchanged, for a record shorter than 56 bytes.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Version 0 clears the shape first: a failed read leaves it cleared.
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandle(int handle, QlPoint2D& point) override;
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // Two points: the unrotated rectangle they span, as a QlGeoRect.
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    // Three points: two corners, then the height of the radius.
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    // The centre.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    QlRect2D ComputeBounds() const override;

private:
    // The rectangle without its rounding.
    QlGeoRect Frame() const;
    // The corners top-left, top-right, bottom-left, bottom-right, rotated.
    void GetCorners(QlPoint2D corners[4]) const;
    QlPoint2D RadiusPoint() const;

    QlPoint2D m_pntCenter;
    double m_dWidth = 0;
    double m_dHeight = 0;
    double m_dRadiusX = 0;
    double m_dRadiusY = 0;
    double m_dAngle = 0;
};

}  // namespace Qel

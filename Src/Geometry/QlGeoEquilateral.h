// QlGeoEquilateral: the regular polygon, type code 17, dimension 2; a base
// for classes of its own.
//
// Stored as its centre, the radius of its circumscribed circle, its number
// of sides and its rotation in tenths of a degree. Valid when the radius is
// greater than 0 and there are more than two sides. It computes no
// vertices: its bounds are (0, 0, 0, 0), it measures 0, hits nothing and
// converts to nothing. The family's versioned XML operations are left to a
// deriving class; its own XML form goes through ToXML() and FromXML(text).
// Nothing creates one by type code.
//
// Record (32 bytes, whatever the codec): centre x, centre y, radius as
// doubles, the side count and the rotation in tenths (int32). XML:
// "vqm:Equilateral".
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoEquilateral : public QlGeometry {
public:
    // ---- Construction -----------------------------------------------------
    // False, nothing changed, unless radius > 0 and sides > 0 (one or two
    // sides are kept, though they make no valid polygon). The angle is kept
    // in tenths, rounded half away from zero.
    bool Make(const QlPoint2D& center, double radius, int sides, double angle);
    // Identifier, style, bounds and fields of a valid polygon; false otherwise.
    bool Make(const QlGeoEquilateral& other);

    // ---- Fields -------------------------------------------------------------------
    // False, nothing stored, unless the radius is greater than 0.
    bool SetRadius(double radius);
    double GetRadius() const { return m_dRadius; }
    // False, nothing stored, for fewer than one side.
    bool SetSideCount(int sides);
    int GetSideCount() const { return m_nSides; }
    // Degrees; kept in tenths.
    void SetAngle(double degrees);
    double GetAngle() const { return m_nAngle / 10.0; }
    void SetCenterPoint(const QlPoint2D& center);
    QlPoint2D GetCenterPoint() const { return m_pntCenter; }

    // ---- Virtual operations -------------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // False: no vertices are computed.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    // Logs nothing.
    bool IsValid() const override;
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    void Inflate(double ratio) override;
    // The centre and the cached bounds scaled, the radius by ratioX.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // The tenths grow by the angle's, without being brought into a turn.
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    bool Resize(const QlRect2D& rect) override;
    double GetArea() const override;
    double GetLength() const override;
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False, the polygon unchanged, for a record shorter than 32 bytes.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    bool ConvertToLine(QlGeoLine& line, int segments) const override;
    bool ConvertToRegion(QlGeoRegion& region, int segments) const override;

    // ---- Its own XML form ------------------------------------------------------------
    using QlGeometry::FromXML;
    using QlGeometry::ToXML;
    // The document, without indenting.
    virtual QlString ToXML() const;
    // Clears the polygon first; false, without a log, for an empty text or
    // one without "vqm:Equilateral". The values are not checked.
    virtual bool FromXML(const QlString& xml);

protected:
    // Every field 0: not valid.
    QlGeoEquilateral();
    QlGeoEquilateral(const QlGeoEquilateral& other);
    QlGeoEquilateral& operator=(const QlGeoEquilateral& other);
    ~QlGeoEquilateral() override;

    // (0, 0, 0, 0) wherever the centre lies.
    QlRect2D ComputeBounds() const override;

private:
    QlPoint2D m_pntCenter;
    double m_dRadius = 0;
    int32_t m_nSides = 0;
    int32_t m_nAngle = 0;
};

}  // namespace Qel

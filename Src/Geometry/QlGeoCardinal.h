// QlGeoCardinal: the cardinal curve, type code 27, dimension 1.
//
// A cardinal spline through its control points: segment k runs from point k
// to point k + 1 over the windows (P1, P0, P1, P2), (P(k-1), Pk, P(k+1),
// P(k+2)) and (P(n-3), P(n-2), P(n-1), P(n-2)); two points make the single
// window (P1, P0, P1, P1). Valid with at least two points.
//
// Record: the point list (QlGeoPointList). XML: "vqm:Cardinal" with its
// "vqm:Point" children and "vqm:pointNumber"; no GML form.
#pragma once

#include "QlGeoPointList.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoCardinal : public QlGeoPointList {
public:
    // No points: not valid.
    QlGeoCardinal();
    QlGeoCardinal(const QlGeoCardinal& other);
    QlGeoCardinal& operator=(const QlGeoCardinal& other);
    ~QlGeoCardinal() override;

    // A copy of the points; false (logged), unchanged, for fewer than 2.
    bool Make(const QlPoint2D* points, int count);
    // Identifier, style, bounds and points of a valid curve; false otherwise.
    bool Make(const QlGeoCardinal& other);

    // ---- Virtual operations --------------------------------------------------
    Type GetType() const override;
    // 20 points per segment for 0; false (logged) for fewer than 2.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    // At least two points; logged when not.
    bool IsValid() const override;
    // Near one segment sampled at 10 points, inside the bounds grown by the
    // tolerance.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    // Refused only for a target, or bounds, without width and height.
    bool Resize(const QlRect2D& rect) override;
    // False (logged), the curve unchanged, for a negative count or one beyond
    // the bytes left.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Into the points held (not cleared first).
    bool FromXML(const QlString& xml, GMLVersionType version) override;

protected:
    // The first point widened by every segment sampled at 10 points;
    // (0, 0, 0, 0) without points.
    QlRect2D ComputeBounds() const override;
};

}  // namespace Qel

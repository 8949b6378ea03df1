// QlGeoBSpline: the uniform cubic B-spline, type code 29, dimension 1.
//
// The curve follows its control points without passing through them:
// segment k of the n - 3 is (B0(t) Pk + B1(t) P(k+1) + B2(t) P(k+2) +
// B3(t) P(k+3)) for t in [0, 1], with the uniform basis (1 - t)^3 / 6,
// (3t^3 - 6t^2 + 4) / 6, (-3t^3 + 3t^2 + 3t + 1) / 6 and t^3 / 6. Degree
// (3) and knots (uniform) are not stored. Valid with at least four points.
//
// Record: the point list (QlGeoPointList). XML: "vqm:BSpline" with its
// "vqm:Point" children and "vqm:pointNumber", and the GML "gml:BSpline" with
// the points in a "gml:posList".
#pragma once

#include "QlGeoPointList.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoBSpline : public QlGeoPointList {
public:
    // No points: not valid.
    QlGeoBSpline();
    QlGeoBSpline(const QlGeoBSpline& other);
    QlGeoBSpline& operator=(const QlGeoBSpline& other);
    ~QlGeoBSpline() override;

    // A copy of the points; false (logged), unchanged, for fewer than 4.
    bool Make(const QlPoint2D* points, int count);
    // Identifier, style, bounds and points of a valid B-spline; false otherwise.
    bool Make(const QlGeoBSpline& other);

    // ---- Virtual operations --------------------------------------------------
    Type GetType() const override;
    // segments + 1 points per segment (20 for 0), both ends of each segment
    // included; false without a record for fewer than 2.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    // At least four points; logged when not.
    bool IsValid() const override;
    // Near the polyline of 20 steps per segment, inside the bounds grown by
    // the tolerance.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    // Refused for a target, or bounds, without width or height.
    bool Resize(const QlRect2D& rect) override;
    // False (logged), the B-spline unchanged, for a negative count or one
    // beyond the bytes left.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Into the points held: the system's own form sizes them to its count,
    // the GML form appends its pairs. A "gml:posList" of an odd number of
    // values is refused (logged), nothing changed.
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    // A guide line through the points given.
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    // One record of kind 3 per control point of the shape; the points given
    // play no part.
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    // False, nothing appended.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    // The exact extent of the curve (each segment's ends and the extremes
    // inside it); the box of the points for one to three, (0, 0, 0, 0)
    // without points.
    QlRect2D ComputeBounds() const override;

private:
    bool FromGml(const QlString& xml);
};

}  // namespace Qel

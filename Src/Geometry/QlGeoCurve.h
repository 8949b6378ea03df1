// QlGeoCurve: the smooth curve through points, type code 28, dimension 1.
//
// An Akima-type spline over the chord length: the tangent at each point is
// estimated from the slopes of the two chords on each side of it, and each
// stretch between two points is a cubic in the distance along its chord.
// Equal neighbours count once. Only the stretches from the third point to
// the third from the end are drawn; the two outer chords at each end serve
// the tangents. Valid with at least six points.
//
// Record: the point list (QlGeoPointList). XML: "gml:GeoCurve" holding one
// "gml:coord" per point, with no count; no GML form.
#pragma once

#include "QlGeoPointList.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoCurve : public QlGeoPointList {
public:
    // No points: not valid.
    QlGeoCurve();
    QlGeoCurve(const QlGeoCurve& other);
    QlGeoCurve& operator=(const QlGeoCurve& other);
    ~QlGeoCurve() override;

    // A copy of the points without the ones equal to the point kept before
    // them. False (logged), unchanged, for null points, a count of 0 or less,
    // or fewer than seven points kept.
    bool Make(const QlPoint2D* points, int count);
    // Identifier, style, bounds and points of a valid curve; false otherwise.
    bool Make(const QlGeoCurve& other);

    // ---- Points -----------------------------------------------------------------
    using QlGeoPointList::Add;
    // False (logged) for null points.
    bool Add(const QlPoint2D* points, int count);
    // Before point index, or after the last one for an index beyond it;
    // false for a negative index (or null points).
    bool InsertAt(int index, const QlPoint2D& point);
    bool InsertAt(int index, const QlPoint2D* points, int count);
    // False for a negative index; otherwise true, the point removed when
    // there is one.
    bool RemoveAt(int index);
    // Up to count points from index on; how many went (0 for a negative
    // index or a count of 0 or less).
    int Remove(int index, int count);

    // ---- Virtual operations --------------------------------------------------
    Type GetType() const override;
    // The inner point of the curve's polyline; the centre of the bounds when
    // not valid.
    QlPoint2D GetInnerPoint() const override;
    // About segments points per stretch (20 for 0); false (logged twice) for
    // fewer than 2 or fewer than five points once equal neighbours count
    // once.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    // At least six points; logged when not.
    bool IsValid() const override;
    // Near the hit-test polyline (CurveToPolyline with a minimum step of
    // 0.05), inside the bounds grown by the tolerance.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    // Nothing when not valid. A ratio alike in x and y scales the drawn
    // curve with the points, and the bounds with it; unlike ratios change
    // its shape, so the bounds are computed afresh.
    void Inflate(double ratioX, double ratioY) override;
    using QlGeoPointList::Inflate;
    // Refused only for a target, or bounds, without width and height.
    bool Resize(const QlRect2D& rect) override;
    // False when not valid or p1 equals p2 (nothing changed).
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    // False (logged), the curve unchanged, for a negative count or one beyond
    // the bytes left.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    QlString ToXML(GMLVersionType version, int indent) const override;
    // Clears the curve, then appends a point per "gml:coord".
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    // A guide line through the points given.
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    // The inner point.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    // The extent of the polyline of 20 points per stretch; (0, 0, 0, 0)
    // when not valid.
    QlRect2D ComputeBounds() const override;

    // The drawn polyline, about density points per stretch, in a new array
    // owned by the caller. False (logged) for null points, fewer than six,
    // a density below 2 or fewer than five points once equal neighbours
    // count once, and when the array cannot be had.
    static bool Curve2Line(const QlPoint2D* points, int count, QlPoint2D*& out, int& outCount, int density);
    // The hit-test polyline: each stretch of length h stepped by the larger
    // of h / 15 and minStep, into out (emptied first). False (logged) as
    // Curve2Line.
    static bool CurveToPolyline(const QlPoint2D* points, int count, QlArray<QlPoint2D>& out, long long& outCount,
                                double minStep);
};

}  // namespace Qel

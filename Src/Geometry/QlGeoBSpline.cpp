/*
 * Handles a uniform cubic B-spline given by its control points: each run of four neighbouring
 * points defines one segment, so n points make n - 3 segments and fewer than four make no curve.
 * Drawing and hit testing turn segments into polylines through BSpline2Line, while the bounds are
 * computed exactly from the segment polynomials. The hit test depends on the bounds, so code that
 * changes the points must mark them dirty.
 */
#include "QlGeoBSpline.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "QlGeoLine.h"
#include "QlGeoShapeKit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qel {

using namespace ShapeKit;

namespace {

// Steps per segment of the hit test.
const int kHitSteps = 20;

// One coordinate of the segment over p[0..3] at t.
double At(const double p[4], double t)
{
    // The four weights are not negative for t from 0 to 1 and add up to 6, hence the division. At
    // t = 0 they are 1, 4, 1, 0, so a segment starts near p[1] but in general not on it.
    const double t2 = t * t, t3 = t2 * t, u = 1 - t;
    return (u * u * u * p[0] + (3 * t3 - 6 * t2 + 4) * p[1] + (-3 * t3 + 3 * t2 + 3 * t + 1) * p[2] + t3 * p[3]) / 6;
}

// Widens [lo, hi] to the values of one coordinate of the segment: its ends
// and its values where the derivative, A t^2 + B t + C times 6, is 0
// inside the segment.
void Extend(const double p[4], double& lo, double& hi)
{
    const auto take = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // These are the values at t = 0 and t = 1. For 0, 6, 6, 0 both are 5; the derivative is 0 at t
    // = 0.5, where the value is 5.75, so the range becomes 5 to 5.75 and does not reach the
    // control value 6.
    take((p[0] + 4 * p[1] + p[2]) / 6);
    take((p[1] + 4 * p[2] + p[3]) / 6);
    const double A = -3 * p[0] + 9 * p[1] - 9 * p[2] + 3 * p[3];
    const double B = 6 * p[0] - 12 * p[1] + 6 * p[2];
    const double C = 3 * p[2] - 3 * p[0];
    double roots[2];
    int count = 0;
    // The quadratic formula below divides by A, so this case has to be split off.
    if (A == 0) {
        // A linear derivative.
        if (B != 0)
            roots[count++] = -C / B;
    } else {
        const double d = B * B - 4 * A * C;
        if (d >= 0) {
            // The form that loses no digits when B dominates.
            const double q = -0.5 * (B + std::copysign(std::sqrt(d), B));
            roots[count++] = q / A;
            // q is 0 only when B and C are both 0. Then 0 is a double root, already taken as q /
            // A, and C / q would divide 0 by 0.
            if (q != 0)
                roots[count++] = C / q;
        }
    }
    // Roots at or beyond 0 and 1 are skipped: the ends are already taken, and outside them the
    // polynomial is not part of the curve.
    for (int i = 0; i < count; ++i)
        if (roots[i] > 0 && roots[i] < 1)
            take(At(p, roots[i]));
}

// Whether segment k can come within reach of point: a segment is a convex
// combination of its four control points, so it stays in their box.
bool MayReach(const QlPoint2D* p, const QlPoint2D& point, double reach)
{
    // False rules the segment out, while true only means that it has to be drawn to find out.
    const QlRect2D box = QlOpPoints::Bounds(p, 4);
    return point.x >= box.left - reach && point.x <= box.right + reach && point.y >= box.bottom - reach &&
           point.y <= box.top + reach;
}

}  // namespace

QlGeoBSpline::QlGeoBSpline() = default;

QlGeoBSpline::QlGeoBSpline(const QlGeoBSpline& other) = default;

QlGeoBSpline& QlGeoBSpline::operator=(const QlGeoBSpline& other) = default;

QlGeoBSpline::~QlGeoBSpline() = default;

bool QlGeoBSpline::Make(const QlPoint2D* points, int count)
{
    // 4 is the same lower limit that IsValid applies.
    if (!SetPoints(points, count, 4)) {
        QL_LOG(LogError, 29318);
        return false;
    }
    return true;
}

bool QlGeoBSpline::Make(const QlGeoBSpline& other)
{
    return CopyFrom(other);
}

// ---- Virtual operations ------------------------------------------------------------

QlGeometry::Type QlGeoBSpline::GetType() const
{
    return GeoBSpline;
}

bool QlGeoBSpline::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                  int segments) const
{
    if (!IsValid())
        return false;
    QlPoint2D* line = nullptr;
    int count = 0;
    // The default of 20 steps per segment equals kHitSteps, so the hit test follows the polyline
    // that is drawn by default.
    if (!QlOpLines::BSpline2Line(GetPoints(), GetPointCount(), line, count, segments == 0 ? 20 : segments))
        return false;
    HandOut(line, count, points, polyCounts, subCount);
    return true;
}

bool QlGeoBSpline::IsValid() const
{
    // Only the number of points counts; equal points or points on one line are accepted.
    if (GetPointCount() >= 4)
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoBSpline::HitTest(const QlPoint2D& point, double tolerance) const
{
    QlRect2D near = GetBounds();
    near.Inflate(tolerance, tolerance);
    // The box is tested first, so a point outside it returns without IsValid writing to the log.
    if (!near.PtInRect(point) || !IsValid())
        return false;
    // The polyline is drawn only along the runs of segments that can come
    // near; a run's polyline is the whole one's, joints included.
    const QlPoint2D* p = GetPoints();
    const int segmentCount = GetPointCount() - 3;
    // The small addition grows with the coordinates and keeps rounding from ruling out a segment
    // at the very limit. For a point at (500000, 500000) it is about 0.001.
    const double reach = std::fabs(tolerance) + 1e-9 * (1 + std::fabs(point.x) + std::fabs(point.y));
    for (int first = 0; first < segmentCount;) {
        if (!MayReach(p + first, point, reach)) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < segmentCount && MayReach(p + last + 1, point, reach))
            ++last;
        QlPoint2D* line = nullptr;
        int count = 0;
        bool hit = false;
        // Segments first to last need the points first to last + 3, which makes last - first + 4.
        // A run of segments 2 and 3 uses the five points 2 to 6.
        if (QlOpLines::BSpline2Line(p + first, last - first + 4, line, count, kHitSteps))
            hit = QlRelPointLine::IsNearToPolyline(point, line, count, tolerance) != 0;
        // The polyline belongs to this method and is freed before either way out of the loop pass;
        // after a failed call that left it null, delete[] does nothing.
        delete[] line;
        if (hit)
            return true;
        first = last + 1;
    }
    return false;
}

bool QlGeoBSpline::Resize(const QlRect2D& rect)
{
    // 0 means success; other values are the number of the message to log.
    if (const int refusal = ResizePoints(rect, true)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    return true;
}

bool QlGeoBSpline::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    if (!LoadPoints(stream)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoBSpline::ToXML(GMLVersionType version, int indent) const
{
    if (version == GMLNative)
        return PointListXml("vqm:BSpline", indent);
    if (version != GML310 && version != GML311)
        return QlString();
    // Reads the points as a flat list x, y, x, y, which requires QlPoint2D to consist of exactly
    // two doubles. Adding a member to it would break this.
    const double* values = reinterpret_cast<const double*>(GetPoints());
    QlMarkup m;
    AddGmlCurve(m, "gml:BSpline", values, 2 * GetPointCount());
    m.AddChildElem("gml:degree", "3");
    for (const char* value : {"0", ""}) {
        m.AddChildElem("gml:knot");
        m.IntoElem();
        m.AddChildElem("gml:Knot");
        m.IntoElem();
        for (const char* name : {"gml:value", "gml:multiplicity", "gml:weight"})
            m.AddChildElem(name, value);
        // Two steps out match the two steps in, so the next gml:knot becomes a sibling and not a
        // child of this one.
        m.OutOfElem();
        m.OutOfElem();
    }
    return Finish(m, indent);
}

bool QlGeoBSpline::FromXML(const QlString& xml, GMLVersionType version)
{
    // One variable carries first the form and then the outcome: reading the native form replaces
    // it with 0 or a message number, and an unknown form is already such a number.
    int refusal = XmlFormOf(xml, version);
    if (refusal == NativeForm)
        refusal = PointListFromXml(xml, "vqm:BSpline", 30161, 29082);
    else if (refusal == GmlForm)
        return FromGml(xml);
    if (refusal) {
        QL_LOG(LogError, refusal);
        return false;
    }
    return true;
}

bool QlGeoBSpline::FromGml(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!IntoGmlCurve(m, "gml:BSpline")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    if (m.FindChildElem("gml:posList")) {
        const std::vector<double> v = PosListValues(m.GetChildData());
        // Coordinates come in pairs. The check precedes the loop, so an odd list adds no points.
        if (v.size() % 2 != 0) {
            QL_LOG(LogError, 29088);
            return false;
        }
        for (size_t i = 0; i < v.size(); i += 2)
            m_points.Add(QlPoint2D(v[i], v[i + 1]));
    }
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

QlGeometry* QlGeoBSpline::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape,
                                           QlStyle* style)
{
    return GuideLine(points, count, style);
}

void QlGeoBSpline::CalAssistantPoints(const QlPoint2D*, int, QlArray<QlEditType::EditAssistantPoint>& result,
                                      QlEditType::EditToolShape)
{
    // The points passed in are ignored; the spline's own control points are offered.
    for (const QlPoint2D& p : m_points)
        result.Add(QlEditType::EditAssistantPoint(3, p));
}

bool QlGeoBSpline::GetSnapPoints(QlArray<QlPoint2D>&)
{
    return false;
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoBSpline::ComputeBounds() const
{
    const QlPoint2D* p = GetPoints();
    const int n = GetPointCount();
    if (n == 0)
        return QlRect2D(0, 0, 0, 0);
    // Too few points for a segment, so the box of the points themselves stands in for the curve.
    if (n < 4)
        return QlOpPoints::Bounds(p, n);
    // The empty range, with its limits reversed, lets the first value taken set both sides.
    double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
    for (int k = 0; k + 3 < n; ++k) {
        const double x[4] = {p[k].x, p[k + 1].x, p[k + 2].x, p[k + 3].x};
        const double y[4] = {p[k].y, p[k + 1].y, p[k + 2].y, p[k + 3].y};
        // x and y are independent polynomials of t, so each axis finds its own extremes.
        Extend(x, left, right);
        Extend(y, bottom, top);
    }
    return QlRect2D(left, top, right, bottom);
}

}  // namespace Qel

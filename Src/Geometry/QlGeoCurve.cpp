#include "QlGeoCurve.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "QlGeoLine.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXmlNames.h"

#include <algorithm>
#include <cmath>

namespace Qel {

using namespace ShapeKit;

namespace {

// The points the curve is drawn through: each one equal to the point after
// it counts once.
int WorkingCount(const QlPoint2D* points, int count)
{
    int kept = 1;
    for (int i = 0; i + 1 < count; ++i)
        kept += points[i] != points[i + 1];
    return kept;
}

// Enough points to draw a curve of: six given and five kept.
bool Drawable(const QlPoint2D* points, int count)
{
    return points && count >= 6 && WorkingCount(points, count) >= 5;
}

// Whether the stretch from a to b can come within reach of point. It is a
// cubic Hermite piece over the chord length h whose tangents have
// components of at most 1, so each coordinate stays within 8h/27 of the
// box of its ends.
bool StretchMayReach(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& point, double reach)
{
    const double grow = 0.3 * std::hypot(b.x - a.x, b.y - a.y) + reach;
    return point.x >= std::min(a.x, b.x) - grow && point.x <= std::max(a.x, b.x) + grow &&
           point.y >= std::min(a.y, b.y) - grow && point.y <= std::max(a.y, b.y) + grow;
}

}  // namespace

QlGeoCurve::QlGeoCurve() = default;

QlGeoCurve::QlGeoCurve(const QlGeoCurve& other) = default;

QlGeoCurve& QlGeoCurve::operator=(const QlGeoCurve& other) = default;

QlGeoCurve::~QlGeoCurve() = default;

bool QlGeoCurve::Make(const QlPoint2D* points, int count)
{
    if (!points || count <= 0) {
        QL_LOG(LogError, 29316);
        return false;
    }
    QlArray<QlPoint2D> kept;
    kept.Add(points[0]);
    for (int i = 1; i < count; ++i)
        if (points[i] != kept[kept.GetSize() - 1])
            kept.Add(points[i]);
    if (kept.GetSize() < 7) {
        QL_LOG(LogError, 29314);
        return false;
    }
    m_points = std::move(kept);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCurve::Make(const QlGeoCurve& other)
{
    return CopyFrom(other);
}

// ---- Points --------------------------------------------------------------------------

bool QlGeoCurve::Add(const QlPoint2D* points, int count)
{
    if (!points) {
        QL_LOG(LogError, 29310);
        return false;
    }
    return QlGeoPointList::Add(points, count);
}

bool QlGeoCurve::InsertAt(int index, const QlPoint2D& point)
{
    return InsertAt(index, &point, 1);
}

bool QlGeoCurve::InsertAt(int index, const QlPoint2D* points, int count)
{
    if (index < 0 || !points)
        return false;
    m_points.InsertAt(index, points, count);  // clamped to the end; copies first
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCurve::RemoveAt(int index)
{
    if (index < 0)
        return false;
    m_points.RemoveAt(index);
    SetBoundsDirty(true);
    return true;
}

int QlGeoCurve::Remove(int index, int count)
{
    if (index < 0 || count <= 0)
        return 0;
    const int removed = m_points.RemoveAt(index, count);
    SetBoundsDirty(true);
    return removed;
}

// ---- Virtual operations ------------------------------------------------------------

QlGeometry::Type QlGeoCurve::GetType() const
{
    return GeoCurve;
}

QlPoint2D QlGeoCurve::GetInnerPoint() const
{
    if (!IsValid())
        return GetBounds().CenterPoint();
    QlGeoLine line;
    ConvertToLine(line, 0);
    return line.GetInnerPoint();
}

bool QlGeoCurve::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                int segments) const
{
    if (!IsValid())
        return false;
    QlPoint2D* line = nullptr;
    int count = 0;
    if (!Curve2Line(GetPoints(), GetPointCount(), line, count, segments == 0 ? 20 : segments)) {
        QL_LOG(LogError, 29019);
        return false;
    }
    HandOut(line, count, points, polyCounts, subCount);
    return true;
}

bool QlGeoCurve::IsValid() const
{
    if (GetPointCount() >= 6)
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoCurve::HitTest(const QlPoint2D& point, double tolerance) const
{
    QlRect2D near = GetBounds();
    near.Inflate(tolerance, tolerance);
    if (!near.PtInRect(point) || !IsValid())
        return false;
    const QlPoint2D* p = GetPoints();
    const int count = GetPointCount();
    const int working = WorkingCount(p, count);
    if (working < 5) {
        QL_LOG(LogError, 30164);
        return false;
    }
    // The hit-test polyline is drawn only along the runs of stretches that
    // can come near, each run with the stretch before it and the point after
    // it, so that it is that part of the whole polyline with its joints; the
    // joints left out lie in stretches too far away. The working points are
    // copied only when equal neighbours must go.
    QlArray<QlPoint2D> kept;
    const QlPoint2D* w = p;
    if (working != count) {
        kept.SetCapacity(count);
        for (int i = 0; i + 1 < count; ++i)
            if (p[i] != p[i + 1])
                kept.Add(p[i]);
        kept.Add(p[count - 1]);
        w = kept.GetData();
    }
    const int last = working - 4;  // the last stretch drawn
    const double reach = std::fabs(tolerance) + 1e-9 * (1 + std::fabs(point.x) + std::fabs(point.y));
    const auto mayReach = [&](int k) { return StretchMayReach(w[k], w[k + 1], point, reach); };
    QlArray<QlPoint2D> line;
    for (int k = 2; k <= last;) {
        if (!mayReach(k)) {
            ++k;
            continue;
        }
        int end = k;
        while (end < last && mayReach(end + 1))
            ++end;
        const int first = std::max(2, k - 1);
        line.RemoveAll();
        if (!QlOpLines::Curve2Line(w + first - 2, end - first + 6, line, 15, 0.05)) {
            QL_LOG(LogError, 11024);
            return false;
        }
        if (end < last)
            line.Add(w[end + 1]);
        if (QlRelPointLine::IsNearToPolyline(point, line.GetData(), line.GetSize(), tolerance))
            return true;
        k = end + 1;
    }
    return false;
}

void QlGeoCurve::Inflate(double ratioX, double ratioY)
{
    QlGeoPointList::Inflate(ratioX, ratioY);
    // Unlike ratios change the drawn shape, not only its size.
    if (ratioX != ratioY)
        SetBoundsDirty(true);
}

bool QlGeoCurve::Resize(const QlRect2D& rect)
{
    if (const int refusal = ResizePoints(rect, false)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    return true;
}

bool QlGeoCurve::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid() || p1 == p2)
        return false;
    return QlGeoPointList::Mirror(p1, p2);
}

bool QlGeoCurve::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    if (!LoadPoints(stream)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoCurve::ToXML(GMLVersionType version, int indent) const
{
    if (version != GMLNative)
        return QlString();
    QlMarkup m;
    m.AddElem("gml:GeoCurve");
    m.SetAttrib(GeoXml::GmlAttribute, GeoXml::GmlNamespace);
    for (const QlPoint2D& p : m_points) {
        m.AddChildElem("gml:coord");
        m.IntoElem();
        AddNumber(m, "gml:X", p.x);
        AddNumber(m, "gml:Y", p.y);
        m.OutOfElem();
    }
    return Finish(m, indent);
}

bool QlGeoCurve::FromXML(const QlString& xml, GMLVersionType version)
{
    if (version != GMLNative) {
        QL_LOG(LogError, 30161);
        return false;
    }
    Clear();
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("gml:GeoCurve")) {
        QL_LOG(LogError, 29087);
        return false;
    }
    while (m.FindChildElem("gml:coord")) {
        m.IntoElem();
        QlPoint2D p(0, 0);
        ChildNumber(m, "gml:X", p.x);
        ChildNumber(m, "gml:Y", p.y);
        m.OutOfElem();
        m_points.Add(p);
    }
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

QlGeometry* QlGeoCurve::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape,
                                         QlStyle* style)
{
    return GuideLine(points, count, style);
}

bool QlGeoCurve::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    return QlGeometry::GetSnapPoints(points);
}

// ---- Polylines -------------------------------------------------------------------

QlRect2D QlGeoCurve::ComputeBounds() const
{
    // Not asked through IsValid: finding the bounds of a short curve is no
    // refusal. The box of the polyline, taken as it is drawn.
    QlRect2D box(0, 0, 0, 0);
    if (Drawable(GetPoints(), GetPointCount()) && !QlOpLines::Curve2LineBounds(GetPoints(), GetPointCount(), 20, box)) {
        QL_LOG(LogError, 11024);
        return QlRect2D(0, 0, 0, 0);
    }
    return box;
}

bool QlGeoCurve::Curve2Line(const QlPoint2D* points, int count, QlPoint2D*& out, int& outCount, int density)
{
    if (density < 2 || !Drawable(points, count)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    // Read only there.
    if (!QlOpLines::Curve2Line(const_cast<QlPoint2D*>(points), count, out, outCount, density)) {
        QL_LOG(LogError, 11024);
        return false;
    }
    return true;
}

bool QlGeoCurve::CurveToPolyline(const QlPoint2D* points, int count, QlArray<QlPoint2D>& out, long long& outCount,
                                 double minStep)
{
    out.RemoveAll();
    outCount = 0;
    if (!Drawable(points, count)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    if (!QlOpLines::Curve2Line(points, count, out, 15, minStep)) {
        QL_LOG(LogError, 11024);
        return false;
    }
    outCount = out.GetSize();
    return true;
}

}  // namespace Qel

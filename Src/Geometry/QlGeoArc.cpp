/*
 * Keeps a circular arc as three points on it and works out the rest from them on demand. The Get
 * with four results turns the points into centre, radius and a counter-clockwise sweep in degrees,
 * which the polyline, hit test, length, inner point and bounds build on. Make refuses points on
 * one line, while loading, handle moves and the transforms write the points directly, so an arc
 * can be held that fails IsValid. Code that changes the points must mark the cached bounds dirty
 * or move them along, because HitTest and Resize read them through GetBounds.
 */
#include "QlGeoArc.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPoints.h"
#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlToolkit.h"
#include "QlGeoLine.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <algorithm>
#include <cmath>

namespace Qel {

using namespace ShapeKit;

QlGeoArc::QlGeoArc() = default;

QlGeoArc::QlGeoArc(const QlGeoArc& other) = default;

QlGeoArc& QlGeoArc::operator=(const QlGeoArc& other) = default;

QlGeoArc::~QlGeoArc() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoArc::Make(const QlPoint2D& start, const QlPoint2D& middle, const QlPoint2D& end)
{
    // The test comes before the first assignment, so a refused call leaves the old arc whole. The
    // setters for single points rely on this.
    if (QlRelPoints::IsOnSameLine(start, middle, end)) {
        QL_LOG(LogError, 29017);
        return false;
    }
    m_points[0] = start;
    m_points[1] = middle;
    m_points[2] = end;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoArc::Make(const QlPoint2D& center, double radius, double startAngle, double endAngle)
{
    if (Near0(radius)) {
        QL_LOG(LogError, 29016);
        return false;
    }
    const double s = startAngle * kRadiansPerDegree;
    double e = endAngle * kRadiansPerDegree;
    // One added turn makes the sweep run upwards, so that the mean of s and e lies on the arc.
    // From 350 to 10 degrees, e becomes 370 and the middle point sits at 360; without the turn it
    // would sit at 180, on the opposite side.
    if (s > e)
        e += kTwoPi;
    const auto at = [&](double t) { return QlPoint2D(center.x + radius * std::cos(t), center.y + radius * std::sin(t)); };
    // Equal angles give three equal points, which the Make for points refuses.
    return Make(at(s), at((s + e) / 2), at(e));
}

bool QlGeoArc::Make(const QlGeoArc& other)
{
    if (!other.IsValid())
        return false;
    // The cached bounds come with the base data and fit the copied points, so they are not marked
    // dirty here.
    CopyBaseData(other);
    for (int i = 0; i < 3; ++i)
        m_points[i] = other.m_points[i];
    return true;
}

bool QlGeoArc::SetPoints(const QlPoint2D& start, const QlPoint2D& middle, const QlPoint2D& end)
{
    return Make(start, middle, end);
}

// ---- Points --------------------------------------------------------------------------

void QlGeoArc::GetPoints(QlPoint2D& start, QlPoint2D& middle, QlPoint2D& end) const
{
    start = m_points[0];
    middle = m_points[1];
    end = m_points[2];
}

bool QlGeoArc::SetStartPoint(const QlPoint2D& point)
{
    return Make(point, m_points[1], m_points[2]);
}

bool QlGeoArc::SetMiddlePoint(const QlPoint2D& point)
{
    return Make(m_points[0], point, m_points[2]);
}

bool QlGeoArc::SetEndPoint(const QlPoint2D& point)
{
    return Make(m_points[0], m_points[1], point);
}

// ---- Derived quantities ----------------------------------------------------------

bool QlGeoArc::GetCenterPoint(QlPoint2D& center) const
{
    if (!IsValid())
        return false;
    // The result of the call is not needed, since IsValid has already turned away points on one
    // line.
    ThreePointCentre(m_points[0], m_points[1], m_points[2], false, center);
    return true;
}

bool QlGeoArc::GetRadius(double& radius) const
{
    if (!IsValid())
        return false;
    QlPoint2D center;
    return Get(center, radius);
}

bool QlGeoArc::GetStartAngle(double& angle) const
{
    QlPoint2D center;
    double radius, start, end;
    // GetRadius serves as the validity check here, because the Get with four results makes none of
    // its own.
    if (!GetRadius(radius))
        return false;
    Get(center, radius, start, end);
    // The angle is that of the sweep, not of the stored start point: for a clockwise arc it
    // belongs to the end point.
    QlToolkit::AdjustAngle(start);
    angle = start;
    return true;
}

bool QlGeoArc::GetEndAngle(double& angle) const
{
    QlPoint2D center;
    double radius, start, end;
    if (!GetRadius(radius))
        return false;
    Get(center, radius, start, end);
    // The sweep may end beyond 360, and this brings it back into one turn. A sweep from 350 to 370
    // is reported as 350 and 10, so the end can be below the start; Make adds the turn again.
    QlToolkit::AdjustAngle(end);
    angle = end;
    return true;
}

bool QlGeoArc::IsCounterClockwise() const
{
    const QlPoint2D& s = m_points[0];
    const QlPoint2D& m = m_points[1];
    const QlPoint2D& e = m_points[2];
    // Equal x values are handled first because the general case divides by m.x - s.x. Going
    // straight up, left means a smaller x; going straight down, a larger one.
    if (qlequal(m.x, s.x)) {
        if (m.y > s.y)
            return e.x <= s.x;
        if (m.y < s.y)
            return e.x >= s.x;
        return true;
    }
    // The end point on the left of the line start -> middle, or on it.
    const double onLine = s.y + (m.y - s.y) / (m.x - s.x) * (e.x - s.x);
    // Left of the direction is above the line when it runs to larger x and below it otherwise. For
    // (0, 0), (1, 1), (0, 2) the line has y = 0 at x = 0, and 2 >= 0 gives counter-clockwise.
    return m.x > s.x ? e.y >= onLine : e.y <= onLine;
}

bool QlGeoArc::Get(QlPoint2D& center, double& radius) const
{
    // Unlike the Get with angles, this one relies on the result of ThreePointCentre and leaves
    // radius untouched when there is no circle.
    if (!ThreePointCentre(m_points[0], m_points[1], m_points[2], true, center)) {
        QL_LOG(LogError, 29017);
        return false;
    }
    radius = QlOpPoints::Distance(center, m_points[0]);
    return true;
}

bool QlGeoArc::Get(QlPoint2D& center, double& radius, double& startAngle, double& endAngle) const
{
    const QlPoint2D& s = m_points[0];
    const QlPoint2D& e = m_points[2];
    // No check is made, so points on one line can lead to results that are not finite.
    // ComputeBounds tests for that; other callers ask IsValid beforehand.
    ThreePointCentre(s, m_points[1], e, false, center);
    radius = QlOpPoints::Distance(center, s);
    const double atStart = std::atan2(s.y - center.y, s.x - center.x);
    const double atEnd = std::atan2(e.y - center.y, e.x - center.x);
    // Swept counter-clockwise: a clockwise arc runs from its end point.
    const bool ccw = QlRelPoints::IsCounterClockwise(s, m_points[1], e) != 0;
    double from = ccw ? atStart : atEnd;
    double to = ccw ? atEnd : atStart;
    // Only the start is wrapped; the end is then raised by whole turns until it is not below it.
    // With atan2 giving -90 for the start and -100 for the end, the sweep becomes 270 to 620
    // degrees, which is 350 long. HitTest and GetLength need this order.
    QlToolkit::AdjustRadian(from);
    while (to < from)
        to += kTwoPi;
    startAngle = from * kDegreesPerRadian;
    endAngle = to * kDegreesPerRadian;
    return true;
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoArc::Clear()
{
    for (QlPoint2D& p : m_points)
        p = QlPoint2D(0, 0);
    SetBoundsDirty(true);
}

int QlGeoArc::GetDimension() const
{
    return 1;
}

QlGeometry::Type QlGeoArc::GetType() const
{
    return GeoArc;
}

QlPoint2D QlGeoArc::GetInnerPoint() const
{
    QlPoint2D c;
    double r, s, e;
    Get(c, r, s, e);
    // The plain mean works because the end is never below the start: a sweep from 300 to 420 has
    // its middle at 360.
    const double m = (s + e) / 2 * kRadiansPerDegree;
    return QlPoint2D(c.x + r * std::cos(m), c.y + r * std::sin(m));
}

bool QlGeoArc::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                              int segments) const
{
    if (!IsValid())
        return false;
    // The step is the sweep divided by n, so a short arc gets as many steps as a long one: 90
    // degrees with the default 72 are cut into steps of 1.25 degrees.
    const int n = segments == 0 ? 72 : segments;
    QlPoint2D c;
    double r, s, e;
    Get(c, r, s, e);
    QlPoint2D* arc = nullptr;
    int count = 0;
    if (!QlOpLines::BuildArc(arc, c, r, r, 0, s * kRadiansPerDegree, e * kRadiansPerDegree, count,
                             (e - s) * kRadiansPerDegree / n)) {
        QL_LOG(LogError, 30003);
        return false;
    }
    // The polyline passes through all three defining points.
    if (count >= 3) {
        // Only inner vertices are candidates, so the two ends of the polyline stay in place. The
        // nearest one is moved onto the middle point rather than a vertex being added, which keeps
        // count right.
        int nearest = 1;
        double best = QlOpPoints::DistanceSquare(arc[1], m_points[1]);
        for (int i = 2; i < count - 1; ++i) {
            const double d = QlOpPoints::DistanceSquare(arc[i], m_points[1]);
            if (d < best) {
                best = d;
                nearest = i;
            }
        }
        arc[nearest] = m_points[1];
    }
    // From here the output pointers hold the arrays. The failure paths above return before
    // touching the outputs.
    points.SetData(arc, 1);
    polyCounts.SetData(new int[1]{count}, 1);
    subCount = 1;
    return true;
}

// Each failure writes to the log, so asking an empty arc for its length or radius leaves an entry
// too.
bool QlGeoArc::IsValid() const
{
    if (QlRelPoints::IsOnSameLine(m_points[0], m_points[1], m_points[2])) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoArc::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    // The widened bounds are a cheap first test that spares far points the circle computation.
    QlRect2D near = GetBounds();
    near.Inflate(tolerance);
    if (!near.PtInRect(point))
        return false;
    QlPoint2D c;
    double r, s, e;
    Get(c, r, s, e);
    const double d = std::fabs(QlOpPoints::Distance(point, c) - r);
    // The distance is measured to the circle line, not to the disc: with radius 10 and tolerance
    // 0.5, points 9.5 to 10.5 from the centre pass. Near0 lets the limit itself count despite
    // rounding.
    if (!(d < tolerance || Near0(d - tolerance)))
        return false;
    const double a = QlOpPoints::Angle(c, point);
    // The sweep can run past 360, so the angle is also tried with turns added. For a sweep from
    // 300 to 420, a point at 30 degrees is found as 390.
    for (double turn : {a, a + 360, a + 720})
        if ((turn > s && turn < e) || Near0(turn - s) || Near0(turn - e))
            return true;
    return false;
}

void QlGeoArc::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoArc::Inflate(double ratioX, double ratioY)
{
    if (!IsValid())
        return;
    // The coordinates themselves are multiplied, so the arc is scaled about the origin and moves
    // unless it lies there. With unequal ratios the result is still a circular arc, the one
    // through the three scaled points, not a piece of an ellipse.
    for (QlPoint2D& p : m_points) {
        p.x *= ratioX;
        p.y *= ratioY;
    }
    SetBoundsDirty(true);
}

void QlGeoArc::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoArc::Offset(double d)
{
    Offset(d, d);
}

void QlGeoArc::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(m_points, 3, dx, dy);
}

void QlGeoArc::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    if (!IsValid())
        return;
    // The given cosine and sine are used and the angle parameter is ignored, so the two must
    // belong together. The bounds are recomputed because other extreme points of the circle may
    // now lie inside the sweep.
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_points, 3);
    SetBoundsDirty(true);
}

bool QlGeoArc::Resize(const QlRect2D& rect)
{
    const QlRect2D bounds = GetBounds();
    if (const int refusal = ResizeRefusal(rect, bounds)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    // One scale for both axes keeps the circle a circle. Bounds of 10 by 5 put into 20 by 20 give
    // ratios 2 and 4; the arc is scaled by 2 to 20 by 10 and centred in rect.
    const double scale = std::min(rect.Width() / bounds.Width(), rect.Height() / bounds.Height());
    const QlPoint2D from = bounds.CenterPoint();
    const QlPoint2D to = rect.CenterPoint();
    for (QlPoint2D& p : m_points)
        p = QlPoint2D(to.x + scale * (p.x - from.x), to.y + scale * (p.y - from.y));
    SetBoundsDirty(true);
    return true;
}

bool QlGeoArc::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid())
        return false;
    // Mirroring turns the direction of the arc round. Nothing stores the direction, so there is
    // nothing else to update.
    QlOpPoints::Mirror(m_points, 3, m_points, p1, p2);  // equal p1 and p2 leave the points
    SetBoundsDirty(true);
    return true;
}

double QlGeoArc::GetLength() const
{
    if (!IsValid())
        return 0;
    QlPoint2D c;
    double r, s, e;
    Get(c, r, s, e);
    // Angle in degrees times radius times 2 pi / 360: 90 degrees at radius 10 give about 15.7.
    return (e - s) * r * kTwoPi / 360;
}

void QlGeoArc::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // Only the three points are converted. The result is the circular arc through their images,
    // not the image of the whole curve.
    for (QlPoint2D& p : m_points)
        Detail::RefTranslate(*translator, &p, 1, direction);
    SetBoundsDirty(true);
}

void QlGeoArc::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    for (QlPoint2D& p : m_points)
        Detail::PrjForward(*prj, &p, 1);
    SetBoundsDirty(true);
}

void QlGeoArc::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    for (QlPoint2D& p : m_points)
        Detail::PrjInverse(*prj, &p, 1);
    SetBoundsDirty(true);
}

bool QlGeoArc::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    for (const QlPoint2D& p : m_points)
        stream << p;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoArc::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    double v[6];
    // Reading into a local array first keeps the arc unchanged when the record is too short.
    if (!ReadDoubles(stream, v, 6)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    // The points are stored without the test in Make, so a record with points on one line loads
    // and then fails IsValid.
    for (int i = 0; i < 3; ++i)
        m_points[i] = QlPoint2D(v[2 * i], v[2 * i + 1]);
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoArc::ToXML(GMLVersionType version, int indent) const
{
    QlMarkup m;
    if (version == GMLNative) {
        QlPoint2D c(0, 0);
        double r = 0, s = 0, e = 0;
        // An arc that is not valid is written with zeros, and reading it back fails because Make
        // refuses a radius of 0.
        if (!GetCenterPoint(c))
            c = QlPoint2D(0, 0);
        if (!GetRadius(r))
            r = 0;
        if (!GetStartAngle(s))
            s = 0;
        if (!GetEndAngle(e))
            e = 0;
        // This form holds no points, so FromNative rebuilds the arc counter-clockwise with its
        // middle point at the middle of the sweep. The GML form keeps the three points in their
        // order.
        AddNativeRoot(m, "vqm:Arc");
        AddCoord(m, "vqm:centerPoint", c);
        AddNumber(m, "vqm:Radius", r);
        AddNumber(m, "vqm:startAngle", s);
        AddNumber(m, "vqm:endAngle", e);
    } else if (version == GML310 || version == GML311) {
        const double list[6] = {m_points[0].x, m_points[0].y, m_points[1].x,
                                m_points[1].y, m_points[2].x, m_points[2].y};
        AddGmlCurve(m, "gml:Arc", list, 6);
    } else {
        return QlString();
    }
    return Finish(m, indent);
}

bool QlGeoArc::FromXML(const QlString& xml, GMLVersionType version)
{
    switch (const int form = XmlFormOf(xml, version)) {
    case NativeForm: return FromNative(xml);
    case GmlForm: return FromGml(xml);
    // A value that is neither form is the number of the message to log.
    default: QL_LOG(LogError, form); return false;
    }
}

bool QlGeoArc::FromNative(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:Arc")) {
        QL_LOG(LogError, 30161);
        return false;
    }
    QlPoint2D c(0, 0);
    double r = 0, s = 0, e = 0;
    ChildCoord(m, "vqm:centerPoint", c);
    ChildNumber(m, "vqm:Radius", r);
    ChildNumber(m, "vqm:startAngle", s);
    ChildNumber(m, "vqm:endAngle", e);
    return Make(c, r, s, e);
}

bool QlGeoArc::FromGml(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!IntoGmlCurve(m, "gml:Arc")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    // Without a position list the points stay equal, and Make refuses them.
    QlPoint2D p[3];
    if (m.FindChildElem("gml:posList")) {
        const std::vector<double> v = PosListValues(m.GetChildData());
        if (v.size() != 6) {
            QL_LOG(LogError, 29081);
            return false;
        }
        for (int i = 0; i < 3; ++i)
            p[i] = QlPoint2D(v[2 * i], v[2 * i + 1]);
    }
    return Make(p[0], p[1], p[2]);
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoArc::GetHandle(int handle, QlPoint2D& point)
{
    if (handle >= 1 && handle <= 3) {
        point = m_points[handle - 1];
        return 1;
    }
    if (handle == 9) {
        point = RightHandle(GetBounds());
        return 1;
    }
    return handle < 1 ? 1 : -1;
}

void QlGeoArc::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle < 1 || handle > 3)
        return;
    // Written without Make, so a drag may pass through positions where the points lie on one line.
    // The arc is not valid until the handle moves on.
    m_points[handle - 1] = point;
    SetBoundsDirty(true);
}

QlGeometry* QlGeoArc::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape,
                                       QlStyle* style)
{
    return GuideLine(points, count, style);
}

void QlGeoArc::CalAssistantPoints(const QlPoint2D* points, int count,
                                  QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape)
{
    AddAssistantPoints(points, count, result);
}

void QlGeoArc::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape)
{
    // Clearing first means that a wrong count or refused points leave an empty arc, not the
    // previous one.
    Clear();
    if (count == 3 && points)
        Make(points[0], points[1], points[2]);
}

bool QlGeoArc::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    for (const QlPoint2D& p : m_points)
        points.Add(p);
    return true;
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoArc::ComputeBounds() const
{
    QlPoint2D c;
    double r, s, e;
    Get(c, r, s, e);
    // Points on one line may define no circle, and the casts to int below need finite values.
    if (!std::isfinite(s) || !std::isfinite(e) || !std::isfinite(r) || !std::isfinite(c.x) || !std::isfinite(c.y))
        return QlRect2D();
    // The end points, and each extreme point of the circle inside the sweep.
    QlRect2D b = QlOpPoints::Bounds(m_points[0], m_points[2]);
    // k counts quarter turns within the sweep. From 45 to 200 degrees it takes 1 and 2, adding the
    // top and the left point; from 300 to 400 it takes 4, and 4 % 4 = 0 adds the right one.
    for (int k = static_cast<int>(std::ceil(s / 90)); k <= static_cast<int>(std::floor(e / 90)); ++k) {
        switch (k % 4) {
        case 0: b.Union(QlPoint2D(c.x + r, c.y)); break;
        case 1: b.Union(QlPoint2D(c.x, c.y + r)); break;
        case 2: b.Union(QlPoint2D(c.x - r, c.y)); break;
        default: b.Union(QlPoint2D(c.x, c.y - r)); break;
        }
    }
    return b;
}

}  // namespace Qel

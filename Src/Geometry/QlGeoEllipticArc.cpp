/*
 * Holds an elliptic arc as a single value, m_sweep, with centre, semi-axes, rotation and start and
 * end angles, and leaves the geometry to the helper type Sweep. Reading methods build a temporary
 * Sweep from it; most changes are made on such a copy, which is then assigned back and followed by
 * SetBoundsDirty(true). Steps that can fail, such as loading or moving a handle, therefore leave
 * the stored arc alone when they do. Arcs made from three or five points pass through the Make
 * that checks the axes.
 */
#include "QlGeoEllipticArc.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPoints.h"
#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoEllipse.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"
#include "QlGeoSweepKit.h"

#include <cmath>

namespace Qel {

using namespace ShapeKit;

QlGeoEllipticArc::QlGeoEllipticArc() = default;

QlGeoEllipticArc::QlGeoEllipticArc(const QlGeoEllipticArc& other) = default;

QlGeoEllipticArc& QlGeoEllipticArc::operator=(const QlGeoEllipticArc& other) = default;

QlGeoEllipticArc::~QlGeoEllipticArc() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoEllipticArc::Make(const QlPoint2D& center, double a, double b, double rotation, double startAngle,
                            double endAngle)
{
    // Only the axes are checked. The start and end angles are stored as given, neither ordered nor
    // brought into one turn.
    if (!(a > 0) || !(b > 0)) {
        QL_LOG(LogError, 29309);
        return false;
    }
    m_sweep.center = center;
    m_sweep.a = a;
    m_sweep.b = b;
    m_sweep.rotation = rotation;
    m_sweep.start = startAngle;
    m_sweep.end = endAngle;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipticArc::Make(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3)
{
    // No circle passes through three points on one line, so this has to be ruled out before
    // ThroughPoints is asked for one.
    if (QlRelPoints::IsOnSameLine(p1, p2, p3)) {
        QL_LOG(LogError, 29302);
        return false;
    }
    const Sweep arc = Sweep::ThroughPoints(p1, p2, p3);
    return Make(arc.center, arc.a, arc.b, 0, arc.start, arc.end);
}

bool QlGeoEllipticArc::Make(const QlGeoEllipticArc& other)
{
    // An arc that is not valid is not copied, and this one then keeps both its base data and its
    // sweep.
    if (!other.IsValid())
        return false;
    CopyBaseData(other);
    m_sweep = other.m_sweep;
    return true;
}

bool QlGeoEllipticArc::SetSemiMajorAxis(double a)
{
    if (!(a > 0)) {
        QL_LOG(LogError, 29309);
        return false;
    }
    m_sweep.a = a;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipticArc::SetSemiMinorAxis(double b)
{
    if (!(b > 0)) {
        QL_LOG(LogError, 29309);
        return false;
    }
    m_sweep.b = b;
    SetBoundsDirty(true);
    return true;
}

void QlGeoEllipticArc::SetAngle(double degrees)
{
    m_sweep.rotation = degrees;
    SetBoundsDirty(true);
}

void QlGeoEllipticArc::SetStartAngle(double degrees)
{
    m_sweep.start = degrees;
    SetBoundsDirty(true);
}

void QlGeoEllipticArc::SetEndAngle(double degrees)
{
    m_sweep.end = degrees;
    SetBoundsDirty(true);
}

void QlGeoEllipticArc::SetCenterPoint(const QlPoint2D& center)
{
    m_sweep.center = center;
    SetBoundsDirty(true);
}

QlPoint2D QlGeoEllipticArc::GetStartPoint() const
{
    // The end points are worked out from the angles on each call and not stored, so they follow
    // the setters without further care.
    return Sweep(m_sweep).StartPoint();
}

QlPoint2D QlGeoEllipticArc::GetEndPoint() const
{
    return Sweep(m_sweep).EndPoint();
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoEllipticArc::Clear()
{
    m_sweep = QlEllipticSweep();
    SetBoundsDirty(true);
}

int QlGeoEllipticArc::GetDimension() const
{
    return 1;
}

QlGeometry::Type QlGeoEllipticArc::GetType() const
{
    return GeoEllipticArc;
}

QlPoint2D QlGeoEllipticArc::GetInnerPoint() const
{
    // The point lies on the arc itself, halfway in angle, because the centre of the ellipse is in
    // general not on the line.
    const Sweep arc(m_sweep);
    return arc.At(arc.MiddleAngle());
}

bool QlGeoEllipticArc::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                      int segments) const
{
    if (!IsValid())
        return false;
    QlPoint2D* arc = nullptr;
    int count = 0;
    // A count of 0 stands for 72 here too. The arguments are filled only once Polyline has
    // succeeded, so after a false return they are unchanged.
    if (!Sweep(m_sweep).Polyline(segments == 0 ? 72 : segments, arc, count)) {
        QL_LOG(LogError, 29798);
        return false;
    }
    points.SetData(arc, 1);
    polyCounts.SetData(new int[1]{count}, 1);
    subCount = 1;
    return true;
}

bool QlGeoEllipticArc::IsValid() const
{
    if (!Sweep(m_sweep).Valid()) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoEllipticArc::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    QlRect2D near = GetBounds();
    near.Inflate(tolerance);
    if (!near.PtInRect(point))
        return false;
    const Sweep arc(m_sweep);
    double s, e, phi;
    // The order matters: Range fills s and e, Within reads them and fills phi, and the short
    // circuit keeps an unset value from being used.
    if (!arc.Range(s, e) || !arc.Within(point, s, e, phi))
        return false;
    // phi is in radians while At takes degrees. The distance is measured to the arc point at phi:
    // on a circle of radius 10 about (0, 0), a point at (0, 11) is compared with (0, 10), so d =
    // 1.
    const double d = QlOpPoints::Distance(point, arc.At(phi * kDegreesPerRadian));
    // A distance equal to the tolerance counts as a hit, and qlequal keeps rounding from deciding
    // that case.
    return d < tolerance || qlequal(d, tolerance);
}

void QlGeoEllipticArc::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoEllipticArc::Inflate(double ratioX, double ratioY)
{
    // An arc that is not valid is left unchanged, and IsValid has already logged it.
    if (!IsValid())
        return;
    Sweep arc(m_sweep);
    arc.Inflate(ratioX, ratioY);
    m_sweep = arc;
    SetBoundsDirty(true);
}

void QlGeoEllipticArc::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoEllipticArc::Offset(double d)
{
    Offset(d, d);
}

void QlGeoEllipticArc::Offset(double dx, double dy)
{
    // The angles are relative to the centre, so moving that one point moves the whole arc.
    if (IsValid())
        OffsetPoints(&m_sweep.center, 1, dx, dy);
}

void QlGeoEllipticArc::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    Sweep arc(m_sweep);
    arc.Rotate(center, cosAngle, sinAngle, angle);
    m_sweep = arc;
    SetBoundsDirty(true);
}

bool QlGeoEllipticArc::Resize(const QlRect2D& rect)
{
    // The bounds are copied before the sweep changes. An arc's centre need not lie in the middle
    // of its bounds, so Sweep is given both the target and the old rectangle, where QlGeoEllipse
    // just takes the target's centre.
    const QlRect2D bounds = GetBounds();
    if (const int refusal = ResizeRefusal(rect, bounds)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    Sweep arc(m_sweep);
    arc.Resize(rect, bounds);
    m_sweep = arc;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipticArc::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    // Two equal points define no line to mirror in; the test stands before the copy, so the arc is
    // unchanged.
    if (p1 == p2) {
        QL_LOG(LogError, 29126);
        return false;
    }
    Sweep arc(m_sweep);
    arc.Mirror(p1, p2);
    m_sweep = arc;
    SetBoundsDirty(true);
    return true;
}

void QlGeoEllipticArc::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // Reproject is handed the member itself and not a copy, so the new values are in place when it
    // returns and only the bounds remain to be marked. The three conversions differ just in the
    // lambda.
    Reproject(m_sweep, [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); });
    SetBoundsDirty(true);
}

void QlGeoEllipticArc::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Reproject(m_sweep, [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); });
    SetBoundsDirty(true);
}

void QlGeoEllipticArc::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Reproject(m_sweep, [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); });
    SetBoundsDirty(true);
}

bool QlGeoEllipticArc::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    Sweep(m_sweep).Save(stream, true);
    // The status is asked once, after the whole sweep has been written.
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoEllipticArc::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // The copy starts from the current arc and replaces it only when Load reports success.
    Sweep arc(m_sweep);
    if (!arc.Load(stream, true)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    m_sweep = arc;
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoEllipticArc::ToXML(GMLVersionType version, int indent) const
{
    // The arc is written in the native form alone; any other version gives an empty string.
    if (version != GMLNative)
        return QlString();
    QlMarkup m;
    Sweep(m_sweep).Write(m, "vqm:EllipticArc");
    return Finish(m, indent);
}

bool QlGeoEllipticArc::FromXML(const QlString& xml, GMLVersionType version)
{
    if (version != GMLNative) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // The position of this call decides what a failure leaves behind: a wrong version returns
    // before it and keeps the arc, while an empty text or a missing element returns after it and
    // leaves the arc cleared.
    Clear();
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:EllipticArc")) {
        QL_LOG(LogError, 29086);
        return false;
    }
    // Reading starts from a fresh Sweep, so nothing of the former arc can remain in values the XML
    // does not give.
    Sweep arc;
    arc.Read(m);
    m_sweep = arc;
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoEllipticArc::GetHandle(int handle, QlPoint2D& point)
{
    return Sweep(m_sweep).Handle(handle, false, GetBounds(), point);
}

void QlGeoEllipticArc::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    Sweep arc(m_sweep);
    // When the handle moves nothing, the bounds are not marked either.
    if (!arc.MoveHandle(handle, point))
        return;
    m_sweep = arc;
    SetBoundsDirty(true);
}

QlGeometry* QlGeoEllipticArc::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                               QlStyle* style)
{
    // The count given is replaced by the one from GuideCount, and only a result of exactly five
    // leads to the arc itself; other counts get the guide of SweepGuide.
    count = GuideCount(points, count);
    if (count != 5 || !points)
        return SweepGuide(points, count, style);
    // The points are copied because they arrive const, while MakeWithPoints takes an array it may
    // change.
    QlPoint2D five[5] = {points[0], points[1], points[2], points[3], points[4]};
    QlGeoEllipticArc* arc = new QlGeoEllipticArc;
    // Whether an arc came out of the points is not reported, so the object returned may be one
    // that is not valid.
    arc->MakeWithPoints(five, 5, shape);
    SetGuideStyle(*arc, style);
    return arc;
}

void QlGeoEllipticArc::CalAssistantPoints(const QlPoint2D* points, int count,
                                          QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape)
{
    // This applies to exactly four points: the first three fix the ellipse and the fourth gives
    // the start direction.
    if (GuideCount(points, count) != 4)
        return;
    // Where the start direction meets the ellipse being drawn.
    QlPoint2D three[3] = {points[0], points[1], points[2]};
    QlGeoEllipse ellipse;
    ellipse.MakeWithPoints(three, 3, QlEditType::EditEllipseOblique);
    const QlPoint2D c = ellipse.GetCenterPoint();
    const double rotation = ellipse.GetAngle();
    // The direction to the fourth point is measured from the x axis, so the rotation is taken off
    // to count it from the a axis: a direction of 75 with rotation 30 gives 45.
    result.Add(QlEditType::EditAssistantPoint(
        1, QlOpLines::EllipsePoint(c, ellipse.GetSemiMajorAxis(), ellipse.GetSemiMinorAxis(), rotation,
                                   QlOpPoints::Angle(c, points[3]) - rotation)));
}

void QlGeoEllipticArc::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape)
{
    Clear();
    Sweep arc;
    // The count and the pointer are tested before the points are read. If any condition fails the
    // arc stays cleared, and Make still refuses axes that are not above 0.
    if (count == 5 && points && Sweep::FromFivePoints(points, arc))
        Make(arc.center, arc.a, arc.b, arc.rotation, arc.start, arc.end);
}

bool QlGeoEllipticArc::GetSnapPoints(QlArray<QlPoint2D>&)
{
    // The array passed in is left as it is.
    return false;
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoEllipticArc::ComputeBounds() const
{
    // This reads m_sweep alone, so a change to any of its values has to be followed by
    // SetBoundsDirty(true).
    return Sweep(m_sweep).ArcBounds();
}

}  // namespace Qel

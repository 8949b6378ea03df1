/*
 * Keeps a sector of an ellipse as one sweep record (centre, semi-axes, rotation, start and end
 * angle) and stores no points. Queries copy the record into a temporary Sweep, which does the
 * arithmetic; edits that need such arithmetic change the copy and then write it back, marking the
 * bounds dirty. The outline, the hit test and the bounds are worked out from the record on demand,
 * and each adds the centre to what the arc alone gives.
 */
#include "QlGeoPie.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoEllipse.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"
#include "QlGeoSweepKit.h"

#include <algorithm>
#include <cmath>

namespace Qel {

using namespace ShapeKit;

QlGeoPie::QlGeoPie() = default;

QlGeoPie::QlGeoPie(const QlGeoPie& other) = default;

QlGeoPie& QlGeoPie::operator=(const QlGeoPie& other) = default;

QlGeoPie::~QlGeoPie() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoPie::Make(const QlPoint2D& center, double a, double b, double rotation, double startAngle,
                    double endAngle)
{
    // Written as a negated comparison so that NaN is refused too; a test for a <= 0 would let it
    // through. A refusal leaves the old sweep untouched.
    if (!(a > 0) || !(b > 0)) {
        QL_LOG(LogError, 29021);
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

bool QlGeoPie::Make(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3)
{
    if (p1 == p2 || p2 == p3) {
        QL_LOG(LogError, 29614);
        return false;
    }
    // No circle passes through three points on one line, so they are refused before ThroughPoints
    // has to find a centre.
    if (QlRelPoints::IsOnSameLine(p1, p2, p3)) {
        QL_LOG(LogError, 29089);
        return false;
    }
    const Sweep arc = Sweep::ThroughPoints(p1, p2, p3);
    return Make(arc.center, arc.a, arc.b, 0, arc.start, arc.end);
}

bool QlGeoPie::Make(const QlGeoPie& other)
{
    // An invalid source is refused before anything is copied, so this pie keeps its content;
    // IsValid has already logged the error.
    if (!other.IsValid())
        return false;
    CopyBaseData(other);
    m_sweep = other.m_sweep;
    return true;
}

// The setters store their value without the axis test of Make, so operations that need a sound
// sweep call IsValid first. Each one marks the bounds dirty, because the extent depends on every
// field of the sweep.
void QlGeoPie::SetSemiMajorAxis(double a)
{
    m_sweep.a = a;
    SetBoundsDirty(true);
}

void QlGeoPie::SetSemiMinorAxis(double b)
{
    m_sweep.b = b;
    SetBoundsDirty(true);
}

void QlGeoPie::SetAngle(double degrees)
{
    m_sweep.rotation = degrees;
    SetBoundsDirty(true);
}

void QlGeoPie::SetStartAngle(double degrees)
{
    m_sweep.start = degrees;
    SetBoundsDirty(true);
}

void QlGeoPie::SetEndAngle(double degrees)
{
    m_sweep.end = degrees;
    SetBoundsDirty(true);
}

void QlGeoPie::SetCenterPoint(const QlPoint2D& center)
{
    m_sweep.center = center;
    SetBoundsDirty(true);
}

QlPoint2D QlGeoPie::GetStartPoint() const
{
    return Sweep(m_sweep).StartPoint();
}

QlPoint2D QlGeoPie::GetEndPoint() const
{
    return Sweep(m_sweep).EndPoint();
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoPie::Clear()
{
    m_sweep = QlEllipticSweep();
    SetBoundsDirty(true);
}

int QlGeoPie::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoPie::GetType() const
{
    return GeoPie;
}

QlPoint2D QlGeoPie::GetInnerPoint() const
{
    // Halfway along the middle radius, which stays inside the sector even when it spans more than
    // 180 degrees. With the centre at (0, 0) and the arc's middle at (8, 6) the answer is (4, 3).
    const Sweep pie(m_sweep);
    const QlPoint2D middle = pie.At(pie.MiddleAngle());
    return QlPoint2D((pie.center.x + middle.x) / 2, (pie.center.y + middle.y) / 2);
}

bool QlGeoPie::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                              int segments) const
{
    if (!IsValid())
        return false;
    // Any count below 1 means 72 segments. A count of exactly 1 is refused below before Polyline
    // runs, so no arc has been allocated on that path.
    const int n = segments < 1 ? 72 : segments;
    QlPoint2D* arc = nullptr;
    int count = 0;
    if (n == 1 || !Sweep(m_sweep).Polyline(n, arc, count)) {
        QL_LOG(LogError, 29200);
        return false;
    }
    // Closed through the centre.
    QlPoint2D* ring = new QlPoint2D[count + 2];
    // With count 73, entries 0 to 72 are the arc, entry 73 is the centre and entry 74 repeats
    // entry 0, so the one part has 75 points.
    std::copy(arc, arc + count, ring);
    ring[count] = m_sweep.center;
    ring[count + 1] = arc[0];
    delete[] arc;
    points.SetData(ring, 1);
    polyCounts.SetData(new int[1]{count + 2}, 1);
    subCount = 1;
    return true;
}

bool QlGeoPie::IsValid() const
{
    // Logs on failure, so callers simply return without a message of their own.
    if (!Sweep(m_sweep).Valid()) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoPie::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    // A cheap rejection by the box, widened by the tolerance so that points just outside the
    // outline still reach the exact tests.
    QlRect2D near = GetBounds();
    near.Inflate(tolerance);
    if (!near.PtInRect(point))
        return false;
    const Sweep pie(m_sweep);
    double s, e, phi;
    if (!pie.Range(s, e))
        return false;
    // The two straight edges, as a polyline from the arc's start through the centre to its end.
    // Range answers in radians while At takes degrees, hence the factor. This test must come
    // before Within, which would turn away a point lying just beyond an edge but still within the
    // tolerance.
    const QlPoint2D radii[3] = {pie.At(s * kDegreesPerRadian), pie.center, pie.At(e * kDegreesPerRadian)};
    if (QlRelPointLine::IsNearToPolyline(point, radii, 3, tolerance))
        return true;
    if (!pie.Within(point, s, e, phi))
        return false;
    // Within has set phi, and the distance from the centre to the arc at phi limits how far out a
    // point may lie. On a circle of radius 10 with tolerance 0.5, a point in mid-sector hits at
    // distance 10.4 and misses at 10.6.
    return QlOpPoints::Distance(point, pie.center) <
           QlOpPoints::Distance(pie.center, pie.At(phi * kDegreesPerRadian)) + tolerance;
}

void QlGeoPie::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoPie::Inflate(double ratioX, double ratioY)
{
    if (!IsValid())
        return;
    Sweep pie(m_sweep);
    pie.Inflate(ratioX, ratioY);
    m_sweep = pie;
    SetBoundsDirty(true);
}

void QlGeoPie::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoPie::Offset(double d)
{
    Offset(d, d);
}

void QlGeoPie::Offset(double dx, double dy)
{
    // Moving the centre moves the whole pie, as the axes and angles are relative to it. Unlike
    // Rotate and Inflate, this does not ask IsValid first.
    OffsetPoints(&m_sweep.center, 1, dx, dy);
}

void QlGeoPie::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    Sweep pie(m_sweep);
    pie.Rotate(center, cosAngle, sinAngle, angle);
    m_sweep = pie;
    SetBoundsDirty(true);
}

// Refuses every rectangle and leaves the pie as it was.
bool QlGeoPie::Resize(const QlRect2D&)
{
    return false;
}

void QlGeoPie::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // Reproject calls back with points to convert in place; the three conversions differ only in
    // that callback. The bounds are marked dirty whatever the conversion yields.
    Reproject(m_sweep, [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); });
    SetBoundsDirty(true);
}

void QlGeoPie::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Reproject(m_sweep, [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); });
    SetBoundsDirty(true);
}

void QlGeoPie::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Reproject(m_sweep, [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); });
    SetBoundsDirty(true);
}

// The codec and the provider flag are ignored, so every form gets the same bytes. The false passed
// to Save has to match the one in LoadGeoData.
bool QlGeoPie::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    Sweep(m_sweep).Save(stream, false);
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoPie::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // Loads into a copy, so a failed read leaves the pie unchanged.
    Sweep pie(m_sweep);
    if (!pie.Load(stream, false)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    m_sweep = pie;
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoPie::ToXML(GMLVersionType version, int indent) const
{
    if (version != GMLNative)
        return QlString();
    QlMarkup m;
    Sweep(m_sweep).Write(m, "vqm:Pie");
    return Finish(m, indent);
}

bool QlGeoPie::FromXML(const QlString& xml, GMLVersionType version)
{
    if (version != GMLNative) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // Runs after the version test but before the text is looked at: an unsupported version keeps
    // the old content, while an empty text or a missing element leaves the pie cleared.
    Clear();
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:Pie"))
        return false;
    Sweep pie;
    pie.Read(m);
    m_sweep = pie;
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoPie::GetHandle(int handle, QlPoint2D& point)
{
    return Sweep(m_sweep).Handle(handle, true, GetBounds(), point);
}

void QlGeoPie::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    Sweep pie(m_sweep);
    // A refused move returns before the copy is written back, so neither the sweep nor the bounds
    // change.
    if (!pie.MoveHandle(handle, point))
        return;
    m_sweep = pie;
    SetBoundsDirty(true);
}

QlGeometry* QlGeoPie::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                       QlStyle* style)
{
    count = GuideCount(points, count);
    if (count != 5 || !points)
        return SweepGuide(points, count, style);
    // Copied because MakeWithPoints takes points it may write to, and these are const.
    QlPoint2D five[5] = {points[0], points[1], points[2], points[3], points[4]};
    QlGeoPie* pie = new QlGeoPie;
    // The result is not checked: five points that give no pie still return an object, but a
    // cleared one. The caller receives the new object.
    pie->MakeWithPoints(five, 5, shape);
    SetGuideStyle(*pie, style);
    return pie;
}

void QlGeoPie::CalAssistantPoints(const QlPoint2D* points, int count,
                                  QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape)
{
    // Helps only while the fourth point is being placed: the first three fix the ellipse and the
    // fourth gives the direction.
    if (GuideCount(points, count) != 4)
        return;
    // Where the ellipse's polyline crosses the ray from its centre towards
    // the fourth point, three semi-axes long; the crossing nearest that point.
    QlPoint2D three[3] = {points[0], points[1], points[2]};
    QlGeoEllipse ellipse;
    ellipse.MakeWithPoints(three, 3, QlEditType::EditEllipseOblique);
    QlAutoPtr<QlPoint2D> ring;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!ellipse.GetSpatialData(ring, counts, parts, 0))
        return;
    const QlPoint2D c = ellipse.GetCenterPoint();
    const QlPoint2D ray[2] = {c, QlOpLines::FindPoint(c, points[3], 3 * ellipse.GetSemiMajorAxis())};
    QlArray<QlPoint2D> crossings;
    if (!QlOpLines::IntersetPolylines(ring.GetData(), counts[0], ray, 2, crossings) || crossings.GetSize() == 0)
        return;
    // Squared distances order the crossings as distances would, without the root. The strict
    // comparison keeps the first of equally near ones.
    const QlPoint2D* nearest = &crossings[0];
    for (const QlPoint2D& p : crossings)
        if (QlOpPoints::DistanceSquare(p, points[3]) < QlOpPoints::DistanceSquare(*nearest, points[3]))
            nearest = &p;
    result.Add(QlEditType::EditAssistantPoint(1, *nearest));
}

void QlGeoPie::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape)
{
    // Clearing first means that a count other than 5, null points or five points without a
    // solution leave an empty pie, not the previous one.
    Clear();
    Sweep pie;
    if (count == 5 && points && Sweep::FromFivePoints(points, pie))
        Make(pie.center, pie.a, pie.b, pie.rotation, pie.start, pie.end);
}

bool QlGeoPie::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    // The centre is appended to what the array already holds, and the answer is true even for an
    // invalid pie.
    points.Add(m_sweep.center);
    return true;
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoPie::ComputeBounds() const
{
    // The arc's box can miss the tip. On a circle of radius 10 about (0, 0), an arc from 30 to 60
    // degrees spans 5 to 8.66 in x and y; adding the centre extends both down to 0. An arc box
    // that is not valid is returned as it is.
    QlRect2D bounds = Sweep(m_sweep).ArcBounds();
    if (bounds.IsValid())
        bounds.Union(m_sweep.center);
    return bounds;
}

}  // namespace Qel

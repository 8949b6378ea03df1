/*
 * Keeps a circle as a centre and a radius and derives the rest from these two: ring, area, bounds,
 * handles, record and XML. The ways of building it from points end in the Make that takes a centre
 * and a radius, which checks the radius. Changes to either value mark the bounds dirty, so that
 * ComputeBounds is asked again before they are next used. Transformations move the centre and
 * scale the radius apart from each other, so the shape stays a circle even where a projection
 * would distort it. Most operations first ask IsValid and do nothing for a radius of 0.
 */
#include "QlGeoCircle.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoLine.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <algorithm>
#include <cmath>

namespace Qel {

using namespace ShapeKit;

namespace {

// The centre and the point east of it on the circle go through convert as
// one list; the radius is the distance between them afterwards.
template <class Convert>
void ConvertCircle(QlPoint2D& center, double& radius, Convert convert)
{
    // If convert doubles coordinates, centre (10, 0) with radius 5 goes in as (10, 0) and (15, 0),
    // comes out as (20, 0) and (30, 0), and the radius becomes 10. Distortion in other directions
    // is not seen.
    QlPoint2D points[2] = {center, QlPoint2D(center.x + radius, center.y)};
    convert(points, 2);
    center = points[0];
    radius = QlOpPoints::Distance(points[0], points[1]);
}

}  // namespace

QlGeoCircle::QlGeoCircle() = default;

QlGeoCircle::QlGeoCircle(const QlGeoCircle& other) = default;

QlGeoCircle& QlGeoCircle::operator=(const QlGeoCircle& other) = default;

QlGeoCircle::~QlGeoCircle() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoCircle::Make(const QlPoint2D& center, double radius)
{
    if (radius < 0) {
        QL_LOG(LogError, 30158);
        return false;
    }
    m_pntCenter = center;
    m_dRadius = radius;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCircle::Make(const QlPoint2D& a, const QlPoint2D& b)
{
    // From (0, 0) to (6, 8) the centre is (3, 4) and the radius 10 / 2 = 5.
    return Make(QlPoint2D((a.x + b.x) / 2, (a.y + b.y) / 2), QlOpPoints::Distance(a, b) / 2);
}

bool QlGeoCircle::Make(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c)
{
    QlPoint2D center;
    if (!ThreePointCentre(a, b, c, true, center)) {
        QL_LOG(LogError, 29018);
        return false;
    }
    // Any of the three points would give the radius, as the centre is equally far from them.
    return Make(center, QlOpPoints::Distance(center, a));
}

bool QlGeoCircle::Make(const QlGeoCircle& other)
{
    if (!other.IsValid())
        return false;
    // The base data brings the bounds along, and they fit the centre and radius copied next, so
    // nothing is marked dirty here.
    CopyBaseData(other);
    m_pntCenter = other.m_pntCenter;
    m_dRadius = other.m_dRadius;
    return true;
}

void QlGeoCircle::SetRadius(double radius)
{
    // Written as a negation so that a radius that is not a number is ignored as well.
    if (!(radius >= 0))
        return;
    m_dRadius = radius;
    SetBoundsDirty(true);
}

void QlGeoCircle::SetCenterPoint(const QlPoint2D& center)
{
    m_pntCenter = center;
    SetBoundsDirty(true);
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoCircle::Clear()
{
    m_pntCenter = QlPoint2D(0, 0);
    m_dRadius = 0;
    SetBoundsDirty(true);
}

int QlGeoCircle::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoCircle::GetType() const
{
    return GeoCircle;
}

QlPoint2D QlGeoCircle::GetInnerPoint() const
{
    return m_pntCenter;
}

bool QlGeoCircle::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                 int segments) const
{
    if (!IsValid())
        return false;
    const int n = segments == 0 ? 72 : segments;
    if (n < 2)
        return false;
    QlPoint2D* ring = nullptr;
    int count = 0;
    // The step is the full turn divided by n: 72 segments give steps of 5 degrees.
    if (!QlOpLines::BuildArc(ring, m_pntCenter, m_dRadius, m_dRadius, 0, 0, kTwoPi, count, kTwoPi / n))
        return false;
    // The output arguments are set only after BuildArc has succeeded, so a refusal leaves the
    // caller's values as they were. The single count describes the one ring.
    points.SetData(ring, 1);
    polyCounts.SetData(new int[1]{count}, 1);
    subCount = 1;
    return true;
}

bool QlGeoCircle::IsValid() const
{
    // The negated comparison also rejects a radius that is not a number.
    if (!(m_dRadius > 0)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoCircle::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    // Squares are compared to spare a root: radius 5 and tolerance 1 accept squared distances up
    // to 36. The inside counts as a hit, not just the outline.
    const double reach = m_dRadius + tolerance;
    return QlOpPoints::DistanceSquare(point, m_pntCenter) <= reach * reach;
}

void QlGeoCircle::Inflate(double ratio)
{
    if (!IsValid())
        return;
    // Scaling is about the origin, not about the circle's own centre: centre (10, 0) and radius 2
    // with ratio 3 become (30, 0) and 6.
    m_pntCenter.x *= ratio;
    m_pntCenter.y *= ratio;
    m_dRadius *= std::fabs(ratio);
    SetBoundsDirty(true);
}

void QlGeoCircle::Inflate(double ratioX, double ratioY)
{
    // Unequal ratios would make an ellipse, which one radius cannot hold.
    if (qlequal(ratioX, ratioY))
        Inflate(ratioX);
}

void QlGeoCircle::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoCircle::Offset(double d)
{
    Offset(d, d);
}

void QlGeoCircle::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(&m_pntCenter, 1, dx, dy);
}

void QlGeoCircle::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    if (!IsValid())
        return;
    // Turning a circle changes nothing but the place of its centre, so the radius stays and the
    // angle itself is not needed.
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_pntCenter);
    SetBoundsDirty(true);
}

bool QlGeoCircle::Resize(const QlRect2D& rect)
{
    const QlRect2D bounds = GetBounds();
    // The refusal has to come before the divisions by the width and height of the bounds.
    if (const int refusal = ResizeRefusal(rect, bounds)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    // By the sizes of the ratios: a target given right to left or upside
    // down must not leave a negative radius.
    const double scale = std::min(std::fabs(rect.Width() / bounds.Width()), std::fabs(rect.Height() / bounds.Height()));
    // Radius 5 in a target 20 wide and 30 high has ratios 2 and 3; the smaller gives radius 10,
    // which fills the width and leaves room above and below.
    m_dRadius *= scale;
    m_pntCenter = rect.CenterPoint();
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCircle::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid())
        return false;
    QlOpPoints::Mirror(m_pntCenter, m_pntCenter, p1, p2);  // equal p1 and p2 leave the centre
    SetBoundsDirty(true);
    return true;
}

double QlGeoCircle::GetArea() const
{
    return kPi * m_dRadius * m_dRadius;
}

double QlGeoCircle::GetLength() const
{
    return kTwoPi * m_dRadius;
}

void QlGeoCircle::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    ConvertCircle(m_pntCenter, m_dRadius,
                  [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); });
    SetBoundsDirty(true);
}

void QlGeoCircle::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertCircle(m_pntCenter, m_dRadius, [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); });
    SetBoundsDirty(true);
}

void QlGeoCircle::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertCircle(m_pntCenter, m_dRadius, [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); });
    SetBoundsDirty(true);
}

bool QlGeoCircle::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    // The order centre x, centre y, radius is the one LoadGeoData reads back. A circle that is not
    // valid is written too.
    stream << m_pntCenter << m_dRadius;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoCircle::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // Read into a local array first, so that a short record cannot leave a new centre with the old
    // radius. The radius is then stored unchecked and left to IsValid.
    double v[3];
    if (!ReadDoubles(stream, v, 3)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    m_pntCenter = QlPoint2D(v[0], v[1]);
    m_dRadius = v[2];
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoCircle::ToXML(GMLVersionType version, int indent) const
{
    QlMarkup m;
    if (version == GMLNative) {
        AddNativeRoot(m, "vqm:Circle");
        AddCoord(m, "vqm:centerPoint", m_pntCenter);
        AddNumber(m, "vqm:Radius", m_dRadius);
    } else if (version == GML310 || version == GML311) {
        const QlPoint2D& c = m_pntCenter;
        const double r = m_dRadius;
        // Centre (0, 0) and radius 5 give (-5, 0), (5, 0) and (0, 5). These do not lie on one
        // line, so FromGml can find the centre again from them.
        const double list[6] = {c.x - r, c.y, c.x + r, c.y, c.x, c.y + r};
        AddGmlCurve(m, "gml:Circle", list, 6);
    } else {
        return QlString();
    }
    return Finish(m, indent);
}

bool QlGeoCircle::FromXML(const QlString& xml, GMLVersionType version)
{
    // XmlFormOf answers either a form or the code of a refusal, and the default branch logs that
    // code.
    switch (const int form = XmlFormOf(xml, version)) {
    case NativeForm: return FromNative(xml);
    case GmlForm: return FromGml(xml);
    default: QL_LOG(LogError, form); return false;
    }
}

bool QlGeoCircle::FromNative(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:Circle")) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // What is there is stored as it stands, a negative radius included.
    ChildCoord(m, "vqm:centerPoint", m_pntCenter);
    ChildNumber(m, "vqm:Radius", m_dRadius);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCircle::FromGml(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!IntoGmlCurve(m, "gml:Circle")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    if (!m.FindChildElem("gml:posList")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    const std::vector<double> v = PosListValues(m.GetChildData());
    // Three points make six values; with another number the circle keeps its old centre and
    // radius.
    if (v.size() != 6) {
        QL_LOG(LogError, 29083);
        return false;
    }
    SetBoundsDirty(true);
    return Make(QlPoint2D(v[0], v[1]), QlPoint2D(v[2], v[3]), QlPoint2D(v[4], v[5]));
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoCircle::GetHandle(int handle, QlPoint2D& point)
{
    // The answer is 1 for a handle that exists, 0 beyond the last number, 9, and -1 for the other
    // numbers, such as 1 or 3. The point is set only with the answer 1.
    const QlRect2D& b = GetBounds();
    const double cx = b.left + b.Width() / 2;
    const double cy = b.bottom + b.Height() / 2;
    switch (handle) {
    case 2: point = QlPoint2D(cx, b.top); return 1;
    case 4: point = QlPoint2D(b.left, cy); return 1;
    case 5:
    case 9: point = QlPoint2D(b.right, cy); return 1;
    case 7: point = QlPoint2D(cx, b.bottom); return 1;
    default: return handle > 9 ? 0 : -1;
    }
}

void QlGeoCircle::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    // The centre stays and one axis decides: with centre (0, 0), handle 2 dragged to (3, 7) gives
    // radius 7. fabs allows dragging across the centre.
    if (handle == 2 || handle == 7)
        m_dRadius = std::fabs(point.y - m_pntCenter.y);
    else if (handle == 4 || handle == 5)
        m_dRadius = std::fabs(point.x - m_pntCenter.x);
    else
        return;
    SetBoundsDirty(true);
}

QlGeometry* QlGeoCircle::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                          QlStyle* style)
{
    switch (shape) {
    case QlEditType::EditCircleCenter:
    case QlEditType::EditCircleDiameter:
        // For these two shapes a wrong number of points gives an empty line, not null; null means
        // that the shape has no guide line here.
        if (count != 2 || !points)
            return new QlGeoLine;
        return GuideLine(points, 2, style);
    case QlEditType::EditCircleThreePoints: return GuideLine(points, count, style);
    default: return nullptr;
    }
}

void QlGeoCircle::CalAssistantPoints(const QlPoint2D* points, int count,
                                     QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape)
{
    AddAssistantPoints(points, count, result);
}

void QlGeoCircle::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape)
{
    // Clearing first means that missing points, a count that does not suit the shape or a refused
    // Make leaves radius 0, not the former circle.
    Clear();
    if (!points)
        return;
    if (shape == QlEditType::EditCircleCenter && count == 2)
        Make(points[0], QlOpPoints::Distance(points[0], points[1]));
    else if (shape == QlEditType::EditCircleThreePoints && count == 3)
        Make(points[0], points[1], points[2]);
    else if (shape == QlEditType::EditCircleDiameter && count == 2)
        Make(points[0], points[1]);
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoCircle::ComputeBounds() const
{
    const QlPoint2D& c = m_pntCenter;
    // The order is left, top, right, bottom with y upwards: centre (0, 0) and radius 5 give (-5,
    // 5, 5, -5).
    return QlRect2D(c.x - m_dRadius, c.y + m_dRadius, c.x + m_dRadius, c.y - m_dRadius);
}

}  // namespace Qel

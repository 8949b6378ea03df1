/*
 * Does the work of a full ellipse on four values, the centre, two semi-axes and the rotation, and
 * makes points only for drawing output and coordinate conversion. The setters, and the transforms
 * other than Offset, follow a change with SetBoundsDirty(true), because HitTest, Resize and handle
 * 9 read the bounds that ComputeBounds derives from those values. Rotation is held in degrees,
 * turned to radians for sine and cosine, and written as whole tenths in the record and the native
 * XML. Some ways of filling the ellipse store what they get without checking the axes, so the
 * transforms ask IsValid before they touch anything.
 */
#include "QlGeoEllipse.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlToolkit.h"
#include "QlGeoLine.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <cmath>

namespace Qel {

using namespace ShapeKit;

namespace {

// Four points go through convert together: the centre, the ends of both
// axes unrotated, and the end of the a axis turned by the rotation. The
// axes are then the distances from the converted centre, the rotation the
// direction of the last point.
template <class Convert>
void ConvertEllipse(QlPoint2D& center, double& a, double& b, double& rotation, Convert convert)
{
    // With centre (10, 20), a = 4, b = 2 and rotation 90 the points are (10, 20), (14, 20), (10,
    // 22) and, once p[3] is turned, (10, 24). A conversion that changes nothing then gives back 4,
    // 2 and 90.
    QlPoint2D p[4] = {center, QlPoint2D(center.x + a, center.y), QlPoint2D(center.x, center.y + b),
                      QlPoint2D(center.x + a, center.y)};
    QlOpPoints::RotateAngle(center, rotation, p[3]);
    convert(p, 4);
    center = p[0];
    // Both lengths and the direction are taken from the converted p[0], so the centre and the axes
    // belong to the same coordinate system.
    a = QlOpPoints::Distance(p[0], p[1]);
    b = QlOpPoints::Distance(p[0], p[2]);
    rotation = QlOpPoints::Angle(p[0], p[3]);
}

}  // namespace

QlGeoEllipse::QlGeoEllipse() = default;

QlGeoEllipse::QlGeoEllipse(const QlGeoEllipse& other) = default;

QlGeoEllipse& QlGeoEllipse::operator=(const QlGeoEllipse& other) = default;

QlGeoEllipse::~QlGeoEllipse() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoEllipse::Make(const QlPoint2D& center, double a, double b, double rotation)
{
    // Written as a negated comparison so that a NaN axis is refused too: NaN > 0 is false, and so
    // would be NaN <= 0.
    if (!(a > 0) || !(b > 0)) {
        QL_LOG(LogError, 29309);
        return false;
    }
    m_pntCenter = center;
    m_dSemiMajor = a;
    m_dSemiMinor = b;
    m_dRotation = rotation;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipse::Make(const QlRect2D& rect, double rotation)
{
    // A rectangle with left 0, top 6, right 10 and bottom 0 gives centre (5, 3), a = 5 and b = 3.
    // One without width or height is stored all the same and still answers true; IsValid refuses
    // the ellipse later.
    m_pntCenter = rect.CenterPoint();
    m_dSemiMajor = rect.Width() / 2;
    m_dSemiMinor = rect.Height() / 2;
    m_dRotation = rotation;
    SetBoundsDirty(true);
    return true;
}

// The other ellipse is not tested, so the copy of one that is not valid succeeds and is not valid
// either.
bool QlGeoEllipse::Make(const QlGeoEllipse& other)
{
    m_pntCenter = other.m_pntCenter;
    m_dSemiMajor = other.m_dSemiMajor;
    m_dSemiMinor = other.m_dSemiMinor;
    m_dRotation = other.m_dRotation;
    SetBoundsDirty(true);
    return true;
}

// Only the new value is tested, not the other axis. On an ellipse with both axes 0 this succeeds,
// but IsValid stays false until SetSemiMinorAxis has been given a value as well.
bool QlGeoEllipse::SetSemiMajorAxis(double a)
{
    if (!(a > 0)) {
        QL_LOG(LogError, 29309);
        return false;
    }
    m_dSemiMajor = a;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipse::SetSemiMinorAxis(double b)
{
    if (!(b > 0)) {
        QL_LOG(LogError, 29309);
        return false;
    }
    m_dSemiMinor = b;
    SetBoundsDirty(true);
    return true;
}

void QlGeoEllipse::SetAngle(double degrees)
{
    // The angle is not brought into one turn: 450 is stored, and returned by GetAngle, as 450.
    m_dRotation = degrees;
    SetBoundsDirty(true);
}

void QlGeoEllipse::SetCenterPoint(const QlPoint2D& center)
{
    m_pntCenter = center;
    SetBoundsDirty(true);
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoEllipse::Clear()
{
    m_pntCenter = QlPoint2D(0, 0);
    // Axes of 0 make the ellipse not valid, so the transforms do nothing until new axes are set.
    m_dSemiMajor = m_dSemiMinor = m_dRotation = 0;
    SetBoundsDirty(true);
}

int QlGeoEllipse::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoEllipse::GetType() const
{
    return GeoEllipse;
}

QlPoint2D QlGeoEllipse::GetInnerPoint() const
{
    return m_pntCenter;
}

bool QlGeoEllipse::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                  int segments) const
{
    if (!IsValid())
        return false;
    // The step passed to BuildArc is the full turn divided by n, in radians: 72 segments give
    // steps of 5 degrees, 36 give steps of 10.
    const int n = segments == 0 ? 72 : segments;
    QlPoint2D* ring = nullptr;
    int count = 0;
    if (!QlOpLines::BuildArc(ring, m_pntCenter, m_dSemiMajor, m_dSemiMinor, m_dRotation * kRadiansPerDegree, 0,
                             kTwoPi, count, kTwoPi / n))
        return false;
    // The outputs are set only after BuildArc has succeeded, so a false return leaves the caller's
    // arguments as they were. The single entry of polyCounts is the number of points in the ring.
    points.SetData(ring, 1);
    polyCounts.SetData(new int[1]{count}, 1);
    subCount = 1;
    return true;
}

bool QlGeoEllipse::IsValid() const
{
    // The failure is logged here, so methods that use this test as a guard can return without
    // logging again.
    if (!(m_dSemiMajor > 0) || !(m_dSemiMinor > 0)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoEllipse::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    // The grown bounds are a cheap first test that spares far points the sine and cosine.
    // GetBounds is copied into a local, so growing it does not alter the ellipse.
    QlRect2D near = GetBounds();
    near.Inflate(tolerance);
    if (!near.PtInRect(point))
        return false;
    // The point in the ellipse's own frame: u along a, v along b.
    const double t = m_dRotation * kRadiansPerDegree;
    // The offset from the centre is turned back by the rotation. With rotation 90 a point 3 above
    // the centre has dx = 0 and dy = 3, which gives u = 3 and v = 0: it lies on the a axis.
    const double c = std::cos(t), s = std::sin(t);
    const double dx = point.x - m_pntCenter.x, dy = point.y - m_pntCenter.y;
    const double u = dx * c + dy * s;
    const double v = -dx * s + dy * c;
    const double ra = m_dSemiMajor + tolerance, rb = m_dSemiMinor + tolerance;
    // f is below 0 inside the grown ellipse, 0 on it and above 0 outside. With a = 4, tolerance 1
    // and a point at u = 5, v = 0, f is 25 / 25 - 1 = 0, and Near0 lets this edge count as a hit
    // despite rounding.
    const double f = u * u / (ra * ra) + v * v / (rb * rb) - 1;
    return f < 0 || Near0(f);
}

void QlGeoEllipse::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoEllipse::Inflate(double ratioX, double ratioY)
{
    if (!IsValid())
        return;
    // Positions scale about the origin of the coordinates, not about the centre, so the ellipse
    // moves as well as grows. Centre (3, 2), a = 4, b = 1, rotation 30 with ratios -2 and 1
    // becomes centre (-6, 2), a = 8, b = 1, rotation -30. A ratio of 0 leaves an axis of 0 and the
    // ellipse not valid.
    m_pntCenter.x *= ratioX;
    m_pntCenter.y *= ratioY;
    m_dSemiMajor *= std::fabs(ratioX);
    m_dSemiMinor *= std::fabs(ratioY);
    // Two negative ratios amount to a half turn, which maps an ellipse onto itself, so the
    // rotation changes only when exactly one of them is negative.
    if ((ratioX < 0) != (ratioY < 0))
        m_dRotation = 0.0 - m_dRotation;  // mirrored in one axis
    SetBoundsDirty(true);
}

void QlGeoEllipse::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoEllipse::Offset(double d)
{
    Offset(d, d);
}

void QlGeoEllipse::Offset(double dx, double dy)
{
    // The centre is passed as an array of one point; the axes and the rotation do not depend on
    // position.
    if (IsValid())
        OffsetPoints(&m_pntCenter, 1, dx, dy);
}

void QlGeoEllipse::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    // The centre is turned by the cosine and sine while the rotation grows by the angle in
    // degrees, so the three arguments must describe the same turn. The sum is not wrapped: 350
    // plus 20 is stored as 370.
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_pntCenter);
    m_dRotation += angle;
    SetBoundsDirty(true);
}

bool QlGeoEllipse::Resize(const QlRect2D& rect)
{
    if (!IsValid())
        return false;
    const QlRect2D bounds = GetBounds();
    // ResizeRefusal answers 0 when the resize may go on and otherwise the number to log. It has to
    // run before the divisions by the width and height of the bounds.
    if (const int refusal = ResizeRefusal(rect, bounds)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    const double sx = rect.Width() / bounds.Width();
    const double sy = rect.Height() / bounds.Height();
    // The old rotation serves both axes and ResizedAngle, so the member is replaced last. Bounds
    // of 8 by 4 resized to 16 by 4 give sx = 2 and sy = 1.
    const double old = m_dRotation;
    const double t = old * kRadiansPerDegree;
    const double c = std::cos(t), s = std::sin(t);
    // The bounds of a full ellipse are centred on its own centre, so the new centre is simply that
    // of the target.
    m_pntCenter = rect.CenterPoint();
    m_dSemiMajor = QlToolkit::XRotateResize(m_dSemiMajor, c, s, sx, sy);
    m_dSemiMinor = QlToolkit::YRotateResize(m_dSemiMinor, c, s, sx, sy);
    m_dRotation = ResizedAngle(old, sx, sy);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipse::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    // The centre is both source and result of the call. When that call fails, the rotation is left
    // alone and the bounds are not marked.
    if (!IsValid() || !QlOpPoints::Mirror(m_pntCenter, m_pntCenter, p1, p2))
        return false;
    m_dRotation = MirrorAngle(m_dRotation, p1, p2);
    SetBoundsDirty(true);
    return true;
}

double QlGeoEllipse::GetArea() const
{
    return kPi * std::fabs(m_dSemiMajor * m_dSemiMinor);
}

double QlGeoEllipse::GetLength() const
{
    const double a = m_dSemiMajor, b = m_dSemiMinor;
    // Exact for a circle: with a = b = r it gives pi * (3r - r) = 2 * pi * r. For unequal axes it
    // is an approximation.
    return kPi * (1.5 * (a + b) - std::sqrt(a * b));
}

void QlGeoEllipse::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // ConvertEllipse writes straight into the members, which is why the bounds are marked
    // afterwards. The lambda only selects the conversion; PJForward and PJInverse differ from this
    // method in nothing else but their argument.
    ConvertEllipse(m_pntCenter, m_dSemiMajor, m_dSemiMinor, m_dRotation,
                   [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); });
    SetBoundsDirty(true);
}

void QlGeoEllipse::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertEllipse(m_pntCenter, m_dSemiMajor, m_dSemiMinor, m_dRotation,
                   [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); });
    SetBoundsDirty(true);
}

void QlGeoEllipse::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertEllipse(m_pntCenter, m_dSemiMajor, m_dSemiMinor, m_dRotation,
                   [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); });
    SetBoundsDirty(true);
}

bool QlGeoEllipse::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    // Angles finer than a tenth do not survive saving: 12.34 is written as 123 and comes back as
    // 12.3.
    const int tenths = ToTenths(m_dRotation);
    const int reserved = 0;
    stream << m_pntCenter << m_dSemiMajor << m_dSemiMinor << tenths << reserved;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoEllipse::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // The values go into a local array first, so a record that breaks off leaves the ellipse
    // untouched.
    double v[4];
    if (!ReadDoubles(stream, v, 4)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    // The older form is known only by nothing following its four doubles, so the stream must end
    // where the record ends.
    if (AtEnd(stream))  // the older record: the bounding rectangle
        return Make(QlRect2D(v[0], v[1], v[2], v[3]), 0);
    int tenths = 0;
    const unsigned long long before = stream.GetPosition();
    if (stream.CanRead(sizeof tenths))
        stream >> tenths;
    // The position has moved by exactly the size of the integer only if it was really read; this
    // catches both a read that was not tried and one that stopped short.
    if (stream.GetPosition() != before + sizeof tenths) {
        QL_LOG(LogError, 29106);
        return false;
    }
    // The reserved word that follows is not read.
    m_pntCenter = QlPoint2D(v[0], v[1]);
    m_dSemiMajor = v[2];
    m_dSemiMinor = v[3];
    m_dRotation = tenths / 10.0;
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoEllipse::ToXML(GMLVersionType version, int indent) const
{
    QlMarkup m;
    if (version == GMLNative) {
        AddNativeRoot(m, "vqm:EllipseOblique");
        AddCoord(m, "vqm:centerPoint", m_pntCenter);
        AddNumber(m, "vqm:principleAxisRadius", m_dSemiMajor);
        AddNumber(m, "vqm:secondAxisRadius", m_dSemiMinor);
        QlString tenths;
        tenths.Format("%d", ToTenths(m_dRotation));
        m.AddChildElem("vqm:rotationAngle", tenths.Cstr());
    } else if (version == GML310 || version == GML311) {
        const double center[2] = {m_pntCenter.x, m_pntCenter.y};
        m.AddElem("gml:Ellipse");
        m.AddChildElem("gml:center", PosList(center, 2).Cstr());
        AddNumber(m, "gml:semiminor", m_dSemiMinor);
        AddNumber(m, "gml:semimajor", m_dSemiMajor);
    } else {
        return QlString();
    }
    return Finish(m, indent);
}

bool QlGeoEllipse::FromXML(const QlString& xml, GMLVersionType version)
{
    // XmlFormOf answers either one of the two forms or the number of the error, so the default
    // branch can log the value as it is.
    switch (const int form = XmlFormOf(xml, version)) {
    case NativeForm: return FromNative(xml);
    case GmlForm: return FromGml(xml);
    default: QL_LOG(LogError, form); return false;
    }
}

bool QlGeoEllipse::FromNative(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:EllipseOblique")) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // What is there is stored as it stands.
    ChildCoord(m, "vqm:centerPoint", m_pntCenter);
    ChildNumber(m, "vqm:principleAxisRadius", m_dSemiMajor);
    ChildNumber(m, "vqm:secondAxisRadius", m_dSemiMinor);
    // Without this element the rotation keeps its former value, as nothing is cleared beforehand.
    // A text of "300" gives 30 degrees.
    if (m.FindChildElem("vqm:rotationAngle")) {
        QlString tenths(m.GetChildData());
        tenths.TrimLeft(" \r\n\t");
        m_dRotation = tenths.ToInt() / 10.0;
    }
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEllipse::FromGml(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("gml:Ellipse")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    // The three children in any order; the rotation keeps its value.
    while (m.FindChildElem()) {
        const std::string name = m.GetChildTagName();
        if (name == "gml:center") {
            QlString text(m.GetChildData());
            text.TrimLeft(" \r\n\t");
            text.TrimRight(" \r\n\t");
            // Trimming comes first because a leading blank would be taken for the separator. In "5
            // 3" the blank is at 1 and y is read from "3"; a text with a single number gives it to
            // both x and y.
            const int blank = text.Find(' ');
            m_pntCenter.x = text.ToDouble();
            m_pntCenter.y = blank < 0 ? m_pntCenter.x : text.Mid(blank + 1).ToDouble();
        } else if (name == "gml:semiminor") {
            m_dSemiMinor = ToNumber(m.GetChildData());
        } else if (name == "gml:semimajor") {
            m_dSemiMajor = ToNumber(m.GetChildData());
        }
    }
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoEllipse::GetHandle(int handle, QlPoint2D& point)
{
    const double t = m_dRotation * kRadiansPerDegree;
    const double c = std::cos(t), s = std::sin(t);
    const QlPoint2D& o = m_pntCenter;
    const double a = m_dSemiMajor, b = m_dSemiMinor;
    switch (handle) {
    // The handles are the ellipse points at parameters 90, 180, 0 and 270 degrees, turned by the
    // rotation. With centre (0, 0) and b = 2, handle 2 is at (0, 2) for rotation 0 and at (-2, 0)
    // for rotation 90. An unknown handle answers 0 and leaves point unset.
    case 2: point = QlPoint2D(o.x - b * s, o.y + b * c); return 1;
    case 4: point = QlPoint2D(o.x - a * c, o.y - a * s); return 1;
    case 5: point = QlPoint2D(o.x + a * c, o.y + a * s); return 1;
    case 7: point = QlPoint2D(o.x + b * s, o.y - b * c); return 1;
    case 9: point = RightHandle(GetBounds()); return 1;
    default: return 0;
    }
}

void QlGeoEllipse::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle < 1 || handle > 9)
        return;
    // Only the distance from the centre counts, not the direction: handle 5 dragged to (3, 4)
    // about centre (0, 0) makes a = 5 and leaves the rotation alone. Other handles in the range
    // change no parameter.
    const double d = QlOpPoints::Distance(point, m_pntCenter);
    if (handle == 2 || handle == 7)
        m_dSemiMinor = d;
    else if (handle == 4 || handle == 5)
        m_dSemiMajor = d;
    SetBoundsDirty(true);
}

QlGeometry* QlGeoEllipse::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                           QlStyle* style)
{
    if (shape == QlEditType::EditEllipseBox || count != 2 || !points)
        return nullptr;
    return GuideLine(points, 2, style);  // the axis being drawn
}

void QlGeoEllipse::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape)
{
    // Clearing first means that input which cannot be used leaves an ellipse that is not valid,
    // not the previous one.
    Clear();
    if (!points)
        return;
    if (shape == QlEditType::EditEllipseBox && count == 2) {
        // The two points are opposite corners in either order, hence the absolute values. (10, 6)
        // and (0, 0) give centre (5, 3), a = 5 and b = 3, with the rotation 0 left by Clear.
        m_pntCenter = QlPoint2D((points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2);
        m_dSemiMajor = std::fabs(points[1].x - points[0].x) / 2;
        m_dSemiMinor = std::fabs(points[1].y - points[0].y) / 2;
        SetBoundsDirty(true);
    } else if (shape == QlEditType::EditEllipseOblique && count == 2) {
        // The ends of the a axis; b is still to come.
        const double half = QlOpPoints::Distance(points[0], points[1]) / 2;
        // Points this close together give no usable direction for the axis.
        if (half < 1e-9)
            return;
        m_pntCenter = QlPoint2D((points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2);
        m_dSemiMajor = half;
        m_dRotation = QlOpPoints::Angle(points[0], points[1]);
        SetBoundsDirty(true);
    } else if (shape == QlEditType::EditEllipseOblique && count == 3) {
        // The two-point case sets the centre, a and the rotation. If it gives up because the first
        // two points coincide, a stays 0 and the result is not valid whatever b becomes.
        MakeWithPoints(points, 2, shape);
        // The distance of the third point from the a axis.
        const double r = QlOpPoints::Distance(points[2], m_pntCenter);
        const double phi = QlOpPoints::Angle(m_pntCenter, points[2]);
        // For an axis from (0, 0) to (8, 0) and a third point (5, 3), the centre is (4, 0), r is
        // the root of 10 and the sine is 3 / r, so b = 3. The absolute value lets the point lie on
        // either side.
        const double b = std::fabs(r * std::sin((phi - m_dRotation) * kRadiansPerDegree));
        if (b < 1e-9)
            return;
        m_dSemiMinor = b;
        SetBoundsDirty(true);
    }
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoEllipse::ComputeBounds() const
{
    const double t = m_dRotation * kRadiansPerDegree;
    const double c = std::cos(t), s = std::sin(t);
    const double a = m_dSemiMajor, b = m_dSemiMinor;
    // The x offset at parameter t is a c cos t - b s sin t, whose largest value is the root of the
    // sum of the squared factors; y works alike. With a = 5, b = 3 and rotation 90, hw = 3 and hh
    // = 5.
    const double hw = std::sqrt((a * c) * (a * c) + (b * s) * (b * s));
    const double hh = std::sqrt((a * s) * (a * s) + (b * c) * (b * c));
    const QlPoint2D& o = m_pntCenter;
    return QlRect2D(o.x - hw, o.y + hh, o.x + hw, o.y - hh);
}

}  // namespace Qel

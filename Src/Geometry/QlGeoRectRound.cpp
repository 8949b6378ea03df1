/*
 * Holds a rotated rectangle with elliptical corners as centre, sizes, angle and two radii shared
 * by all four corners. Corner positions, corner dragging and the bounds are delegated to a
 * temporary plain rectangle from Frame, and the rounding is added on top in the outline, the hit
 * test and the measurements. IsValid ties the fields together: no size or radius is negative, and
 * two radii fit into each side. Make enforces this at once, while the setters, LoadGeoData and
 * FromXML can store combinations that IsValid refuses later. An interactive build takes three
 * points: two opposite corners, then one whose height sets the radius.
 */
#include "QlGeoRectRound.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPointLine.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlToolkit.h"
#include "QlGeoEllipse.h"
#include "QlGeoRect.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qel {

using namespace ShapeKit;

namespace {

// Nine points go through convert together: the ends of the two unrotated
// middle lines, the centre, the end of the width's middle line turned by
// the angle, and the top-left corner ellipse's left end, top end and
// centre; sizes, angle and radii are measured on them. The centre field is
// converted by a call of its own. False, nothing changed, when the
// converted angle is not a finite number.
template <class Convert>
bool ConvertRound(QlPoint2D& center, double& width, double& height, double& rx, double& ry, double& angle,
                  Convert convert)
{
    // A copy, because center refers to the caller's field and is overwritten further down.
    const QlPoint2D c = center;
    const double l = c.x - width / 2, r = c.x + width / 2, t = c.y + height / 2, b = c.y - height / 2;
    // The last three points differ in one coordinate at a time: p[6] and p[8] lie rx apart
    // horizontally, p[7] and p[8] ry apart vertically. Their distances after the conversion are
    // therefore the new radii.
    QlPoint2D p[9] = {QlPoint2D(l, c.y),      QlPoint2D(r, c.y),  QlPoint2D(c.x, t),
                      QlPoint2D(c.x, b),      c,                  QlPoint2D(r, c.y),
                      QlPoint2D(l, t - ry),   QlPoint2D(l + rx, t), QlPoint2D(l + rx, t - ry)};
    QlOpPoints::RotateAngle(c, angle, p[5]);
    convert(p, 9);
    const double turned = QlOpPoints::Angle(p[4], p[5]);
    if (!std::isfinite(turned))
        return false;
    // The references are written from here on, after the angle has passed, so a failure leaves all
    // six fields alone.
    QlPoint2D moved = c;
    convert(&moved, 1);
    center = moved;
    width = QlOpPoints::Distance(p[0], p[1]);
    height = QlOpPoints::Distance(p[2], p[3]);
    angle = turned;
    rx = QlOpPoints::Distance(p[6], p[8]);
    ry = QlOpPoints::Distance(p[7], p[8]);
    return true;
}

}  // namespace

QlGeoRectRound::QlGeoRectRound() = default;

QlGeoRectRound::QlGeoRectRound(const QlGeoRectRound& other) = default;

QlGeoRectRound& QlGeoRectRound::operator=(const QlGeoRectRound& other) = default;

QlGeoRectRound::~QlGeoRectRound() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoRectRound::Make(const QlPoint2D& center, const QlSize2D& size, double angle, double radiusX,
                          double radiusY)
{
    // The fields are filled before the test because IsValid reads the members. A refusal therefore
    // costs the previous contents: the shape ends up cleared, not restored.
    m_pntCenter = center;
    m_dWidth = size.cx;
    m_dHeight = size.cy;
    m_dAngle = angle;
    m_dRadiusX = radiusX;
    m_dRadiusY = radiusY;
    if (!IsValid()) {
        Clear();
        return false;
    }
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRectRound::Make(const QlRect2D& rect, double angle, double radiusX, double radiusY)
{
    return Make(rect.CenterPoint(), QlSize2D(rect.Width(), rect.Height()), angle, radiusX, radiusY);
}

bool QlGeoRectRound::Make(const QlGeoRect& rect, double radiusX, double radiusY)
{
    return Make(rect.GetCenterPoint(), QlSize2D(rect.GetWidth(), rect.GetHeight()), rect.GetAngle(), radiusX,
                radiusY);
}

bool QlGeoRectRound::Make(const QlGeoRectRound& other)
{
    // The source is tested before anything is copied, so a refusal here leaves this shape as it
    // was, unlike the Make that takes separate values.
    if (!other.IsValid())
        return false;
    CopyBaseData(other);
    m_pntCenter = other.m_pntCenter;
    m_dWidth = other.m_dWidth;
    m_dHeight = other.m_dHeight;
    m_dRadiusX = other.m_dRadiusX;
    m_dRadiusY = other.m_dRadiusY;
    m_dAngle = other.m_dAngle;
    return true;
}

bool QlGeoRectRound::SetWidth(double width)
{
    // Only the width itself is tested. Whether the radii still fit is left to IsValid, so width
    // and radii can be set in either order.
    if (!(width > 0)) {
        QL_LOG(LogError, 29306);
        return false;
    }
    m_dWidth = width;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRectRound::SetHeight(double height)
{
    if (!(height > 0)) {
        QL_LOG(LogError, 29307);
        return false;
    }
    m_dHeight = height;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRectRound::SetRadiusX(double radius)
{
    // 0 is allowed and means square corners; a negative value or NaN is refused.
    if (!(radius >= 0)) {
        QL_LOG(LogError, 29305);
        return false;
    }
    m_dRadiusX = radius;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRectRound::SetRadiusY(double radius)
{
    if (!(radius >= 0)) {
        QL_LOG(LogError, 29305);
        return false;
    }
    m_dRadiusY = radius;
    SetBoundsDirty(true);
    return true;
}

void QlGeoRectRound::SetAngle(double degrees)
{
    m_dAngle = degrees;
    SetBoundsDirty(true);
}

void QlGeoRectRound::SetCenterPoint(const QlPoint2D& center)
{
    m_pntCenter = center;
    SetBoundsDirty(true);
}

// ---- The frame ------------------------------------------------------------------------

QlGeoRect QlGeoRectRound::Frame() const
{
    // The frame is a separate object returned by value. Changes made to it must be copied back
    // into the fields, as MoveHandle does.
    QlGeoRect frame;
    frame.Make(m_pntCenter, QlSize2D(m_dWidth, m_dHeight), m_dAngle);
    return frame;
}

void QlGeoRectRound::GetCorners(QlPoint2D corners[4]) const
{
    // Handles 1 to 4 of the plain rectangle are its corners, so index i asks for handle i + 1. The
    // frame is a non-const local because GetHandle is not a const method.
    QlGeoRect frame = Frame();
    for (int i = 0; i < 4; ++i)
        frame.GetHandle(i + 1, corners[i]);
}

QlPoint2D QlGeoRectRound::RadiusPoint() const
{
    // The point on the left side where the bottom-left rounding begins, turned with the shape.
    // With centre (5, 3), width 10, height 6 and a Y radius of 2 it is (0, 2) before turning.
    QlPoint2D p(m_pntCenter.x - m_dWidth / 2, m_pntCenter.y - m_dHeight / 2 + m_dRadiusY);
    QlOpPoints::RotateAngle(m_pntCenter, m_dAngle, p);
    return p;
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoRectRound::Clear()
{
    m_pntCenter = QlPoint2D(0, 0);
    m_dWidth = m_dHeight = m_dRadiusX = m_dRadiusY = m_dAngle = 0;
    SetBoundsDirty(true);
}

int QlGeoRectRound::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoRectRound::GetType() const
{
    return GeoRectRound;
}

QlPoint2D QlGeoRectRound::GetInnerPoint() const
{
    return m_pntCenter;
}

bool QlGeoRectRound::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                    int segments) const
{
    if (!IsValid())
        return false;
    // A segment count of 0 stands for 72 per full circle, a step of 5 degrees. A caller's count
    // also refers to the full circle, not to one corner.
    const double step = kTwoPi / (segments == 0 ? 72 : segments);
    const QlPoint2D& c = m_pntCenter;
    const double rx = m_dRadiusX, ry = m_dRadiusY;
    const double l = c.x - m_dWidth / 2, r = c.x + m_dWidth / 2, t = c.y + m_dHeight / 2, b = c.y - m_dHeight / 2;
    // The corners run counter-clockwise from the top left, and each arc runs with increasing
    // angle. The end of one arc and the start of the next are thus the two ends of a straight
    // side: the first ends at (l, t - ry) and the second starts at (l, b + ry). Another order
    // would make the ring cross itself.
    const struct {
        QlPoint2D center;
        double from, to;
    } corners[4] = {{QlPoint2D(l + rx, t - ry), kPi / 2, kPi},
                    {QlPoint2D(l + rx, b + ry), kPi, 3 * kPi / 2},
                    {QlPoint2D(r - rx, b + ry), 3 * kPi / 2, kTwoPi},
                    {QlPoint2D(r - rx, t - ry), 0, kPi / 2}};
    // Each corner is the quarter of the unit circle scaled by the radii: a
    // radius of 0 gives the square corner, its points on the sides.
    std::vector<QlPoint2D> ring;
    for (const auto& corner : corners) {
        QlPoint2D* unit = nullptr;
        int count = 0;
        // The arc comes back in an array that this loop releases after use. On failure the
        // caller's outputs have not been touched yet.
        if (!QlOpLines::BuildArc(unit, QlPoint2D(0, 0), 1, 1, 0, corner.from, corner.to, count, step))
            return false;
        for (int i = 0; i < count; ++i)
            ring.emplace_back(corner.center.x + rx * unit[i].x, corner.center.y + ry * unit[i].y);
        delete[] unit;
    }
    // Repeats the first point so that the ring is closed; the count passed on below includes it.
    ring.push_back(ring.front());
    const double angle = m_dAngle * kRadiansPerDegree;
    // The ring is built upright and turned once at the end, so the corner arithmetic above needs
    // no angle.
    QlOpPoints::Rotate(c, std::cos(angle), std::sin(angle), ring.data(), static_cast<int>(ring.size()));
    // The points are copied into an array of their own because the vector frees its storage on
    // return.
    QlPoint2D* out = new QlPoint2D[ring.size()];
    std::copy(ring.begin(), ring.end(), out);
    points.SetData(out, 1);
    polyCounts.SetData(new int[1]{static_cast<int>(ring.size())}, 1);
    subCount = 1;
    return true;
}

bool QlGeoRectRound::IsValid() const
{
    // Sizes of 0 pass here, unlike in the plain rectangle, as long as the radii are 0 too. For a
    // width of 10 an X radius of 5 is accepted and 5.1 is not. The negated comparisons make NaN
    // fail.
    if (!(m_dWidth >= 0) || !(m_dHeight >= 0) || !(m_dRadiusX >= 0) || !(m_dRadiusY >= 0) ||
        !(2 * m_dRadiusX <= m_dWidth) || !(2 * m_dRadiusY <= m_dHeight)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoRectRound::HitTest(const QlPoint2D& point, double tolerance) const
{
    QlPoint2D p = point;
    // Turning the point back by the angle lets the rest of the test work on an upright shape.
    QlOpPoints::RotateAngle(m_pntCenter, -m_dAngle, p);
    const QlPoint2D& c = m_pntCenter;
    const double hw = m_dWidth / 2, hh = m_dHeight / 2;
    QlRect2D grown(c.x - hw, c.y + hh, c.x + hw, c.y - hh);
    grown.Inflate(tolerance);
    if (!grown.PtInRect(p))
        return false;
    // Beyond the inner rectangle in both directions: a corner, tested in its
    // ellipse moved onto the centre.
    const double ix = hw - m_dRadiusX, iy = hh - m_dRadiusY;
    const double dx = p.x - c.x, dy = p.y - c.y;
    // With half sizes 5 and 3 and radii of 2, ix is 3 and iy is 1. A point at offset (4, 0) passes
    // one limit only, so it lies beside a straight side and is a hit. One at (4.8, 2.8) passes
    // both and goes on to the ellipse test.
    if (!(std::fabs(dx) > ix && std::fabs(dy) > iy))
        return true;
    // With a radius of 0 there is no ellipse to ask. A point that gets here then lies beyond the
    // side itself, in the tolerance margin at a corner, and counts as a miss.
    if (!(m_dRadiusX > 0) || !(m_dRadiusY > 0))
        return false;
    QlGeoEllipse corner;
    corner.Make(c, m_dRadiusX, m_dRadiusY, 0);
    // Shifting by ix and iy towards the centre lets one ellipse serve all four corners. The offset
    // (4.8, 2.8) becomes (1.8, 1.8), about 2.55 from the centre, which a radius of 2 does not
    // reach at tolerance 0.
    return corner.HitTest(QlPoint2D(p.x - (dx > 0 ? ix : -ix), p.y - (dy > 0 ? iy : -iy)), tolerance);
}

void QlGeoRectRound::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoRectRound::Inflate(double ratioX, double ratioY)
{
    if (!IsValid())
        return;
    InflatePoints(&m_pntCenter, 1, ratioX, ratioY);  // the bounds scaled, normalised and kept current
    // Each radius is scaled by the same factor as the side it lies along, which keeps two radii
    // within that side.
    m_dWidth *= std::fabs(ratioX);
    m_dRadiusX *= std::fabs(ratioX);
    m_dHeight *= std::fabs(ratioY);
    m_dRadiusY *= std::fabs(ratioY);
    // The four corners are alike, so mirroring has no radii to exchange and only the angle changes
    // sign.
    if ((ratioX < 0) != (ratioY < 0)) {
        // Mirrored in one axis.
        double angle = 0.0 - m_dAngle;
        QlToolkit::AdjustAngle(angle);
        m_dAngle = angle;
    }
}

void QlGeoRectRound::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoRectRound::Offset(double d)
{
    Offset(d, d);
}

void QlGeoRectRound::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(&m_pntCenter, 1, dx, dy);
}

void QlGeoRectRound::Rotate(const QlPoint2D& center, double, double, double angle)
{
    if (!IsValid())
        return;
    // The cosine and sine arguments are ignored. Centre and figure are both turned by angle, so
    // they cannot disagree.
    QlOpPoints::RotateAngle(center, angle, m_pntCenter);
    double turned = m_dAngle + angle;
    QlToolkit::AdjustAngle(turned);
    m_dAngle = turned;
    SetBoundsDirty(true);
}

bool QlGeoRectRound::Resize(const QlRect2D& rect)
{
    // Read before the fields change, because the ratios compare the target with the old box.
    const QlRect2D bounds = GetBounds();
    if (const int refusal = ResizeRefusal(rect, bounds)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    const double sx = rect.Width() / bounds.Width();
    const double sy = rect.Height() / bounds.Height();
    const double old = m_dAngle;
    const double c = std::cos(old * kRadiansPerDegree), s = std::sin(old * kRadiansPerDegree);
    // Each radius goes through the same helper as its side, with the old angle's cosine and sine.
    // The angle is replaced after that.
    m_dWidth = QlToolkit::XRotateResize(m_dWidth, c, s, sx, sy);
    m_dRadiusX = QlToolkit::XRotateResize(m_dRadiusX, c, s, sx, sy);
    m_dHeight = QlToolkit::YRotateResize(m_dHeight, c, s, sx, sy);
    m_dRadiusY = QlToolkit::YRotateResize(m_dRadiusY, c, s, sx, sy);
    m_dAngle = ResizedAngle(old, sx, sy);
    m_pntCenter = rect.CenterPoint();
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRectRound::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (p1 == p2) {
        QL_LOG(LogError, 29126);
        return false;
    }
    // Sizes and radii survive a reflection unchanged, since all four corners share the same radii.
    QlOpPoints::Mirror(m_pntCenter, m_pntCenter, p1, p2);
    m_dAngle = MirrorAngle(m_dAngle, p1, p2);
    SetBoundsDirty(true);
    return true;
}

double QlGeoRectRound::GetArea() const
{
    // The factor is 4 minus pi: the four corner boxes cover 4 * rx * ry, and the quarter ellipses
    // fill pi * rx * ry of that. A 10 by 6 shape with radii of 2 has an area of about 56.57.
    return m_dWidth * m_dHeight - 0.8584073464102069 * m_dRadiusX * m_dRadiusY;
}

double QlGeoRectRound::GetLength() const
{
    const double rx = m_dRadiusX, ry = m_dRadiusY;
    // The straight parts are the full perimeter less two radii per side. The four quarters
    // together make one ellipse, whose length is approximated; for equal radii the formula gives
    // exactly 2 * pi * r. A 10 by 6 shape with radii of 2 comes to 16 + 12.57, about 28.57.
    return 2 * (m_dWidth + m_dHeight) - 4 * (rx + ry) + kPi * (1.5 * (rx + ry) - std::sqrt(rx * ry));
}

void QlGeoRectRound::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // The five numbers are passed by reference as plain doubles in the order width, height, radii,
    // angle. The compiler would not notice two of them swapped.
    if (!ConvertRound(m_pntCenter, m_dWidth, m_dHeight, m_dRadiusX, m_dRadiusY, m_dAngle,
                      [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); }))
        QL_LOG(LogError, 29813);
    SetBoundsDirty(true);
}

void QlGeoRectRound::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    if (!ConvertRound(m_pntCenter, m_dWidth, m_dHeight, m_dRadiusX, m_dRadiusY, m_dAngle,
                      [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); }))
        QL_LOG(LogError, 29813);
    SetBoundsDirty(true);
}

void QlGeoRectRound::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    if (!ConvertRound(m_pntCenter, m_dWidth, m_dHeight, m_dRadiusX, m_dRadiusY, m_dAngle,
                      [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); }))
        QL_LOG(LogError, 29813);
    SetBoundsDirty(true);
}

bool QlGeoRectRound::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    // The record is 56 bytes: centre and sizes take 32, then come the angle in tenths and a zero
    // word of 4 bytes each, then the radii from byte 40. LoadGeoData depends on this order.
    const int32_t tenths = ToTenths(m_dAngle);
    const int32_t reserved = 0;
    stream << m_pntCenter << m_dWidth << m_dHeight << tenths << reserved << m_dRadiusX << m_dRadiusY;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoRectRound::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // All parts are read into locals first, so a record cut short at any point leaves the shape
    // unchanged. The values are not checked against each other; IsValid does that when the shape
    // is used.
    double v[4], radii[2];
    int32_t words[2];
    if (!ReadDoubles(stream, v, 4) || !ReadInts(stream, words, 2) || !ReadDoubles(stream, radii, 2)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    // The reserved word words[1] is skipped.
    m_pntCenter = QlPoint2D(v[0], v[1]);
    m_dWidth = v[2];
    m_dHeight = v[3];
    m_dAngle = words[0] / 10.0;
    m_dRadiusX = radii[0];
    m_dRadiusY = radii[1];
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoRectRound::ToXML(GMLVersionType version, int indent) const
{
    // There is no GML form for this shape, so other versions get an empty string.
    if (version != GMLNative)
        return QlString();
    QlMarkup m;
    AddNativeRoot(m, "vqm:RectRound");
    AddCoord(m, "vqm:anchorPoint", m_pntCenter);
    m.AddChildElem("vqm:Size");
    m.IntoElem();
    AddNumber(m, "vqm:CX", m_dWidth);
    AddNumber(m, "vqm:CY", m_dHeight);
    m.OutOfElem();
    // The angle is written as a whole number of tenths, where the plain rectangle's XML has
    // degrees under the same element name. 30.27 degrees becomes 303.
    QlString tenths;
    tenths.Format("%d", ToTenths(m_dAngle));
    m.AddChildElem("vqm:Obliquity", tenths.Cstr());
    AddNumber(m, "vqm:radiusX", m_dRadiusX);
    AddNumber(m, "vqm:radiusY", m_dRadiusY);
    return Finish(m, indent);
}

bool QlGeoRectRound::FromXML(const QlString& xml, GMLVersionType version)
{
    // Refused before Clear, so a wrong version keeps the old shape; the failures after it leave
    // the shape cleared.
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
    if (!m.FindElem("vqm:RectRound"))
        return false;
    // What is there is stored as it stands.
    ChildCoord(m, "vqm:anchorPoint", m_pntCenter);
    if (m.FindChildElem("vqm:Size")) {
        m.IntoElem();
        ChildNumber(m, "vqm:CX", m_dWidth);
        ChildNumber(m, "vqm:CY", m_dHeight);
        m.OutOfElem();
    }
    int32_t tenths = 0;
    // The tenths are turned back into degrees, 303 into 30.3. Without the element the angle stays
    // at the 0 that Clear set.
    if (ChildInt(m, "vqm:Obliquity", tenths))
        m_dAngle = tenths / 10.0;
    ChildNumber(m, "vqm:radiusX", m_dRadiusX);
    ChildNumber(m, "vqm:radiusY", m_dRadiusY);
    // True means that the root element was found, not that the sizes and radii fit together.
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoRectRound::GetHandle(int handle, QlPoint2D& point)
{
    // The radius handle answers 2 and the other handles 1, so a caller can tell them apart.
    if (handle == 1) {
        point = RadiusPoint();
        return 2;
    }
    if (handle >= 2 && handle <= 5) {
        QlPoint2D corners[4];
        GetCorners(corners);
        // Handle 1 is taken by the radius, so the corners sit one number higher than in the plain
        // rectangle: handle 2 is corner 0.
        point = corners[handle - 2];
        return 1;
    }
    if (handle == 9) {
        point = QlPoint2D(GetBounds().right, m_pntCenter.y);
        return 1;
    }
    return -1;
}

void QlGeoRectRound::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape)
{
    // Handle 9 has a position in GetHandle but cannot be dragged.
    if (handle < 1 || handle > GetHandleCount() || handle > 5)
        return;
    if (handle == 1) {
        // The radius follows the point's height above the bottom-left
        // corner, up to half the smaller side; beyond the bottom side the
        // corners are square.
        QlPoint2D c[4];
        GetCorners(c);
        // With the bottom-left corner at y 0 in an upright 10 by 6 shape, a point at y 2 gives a
        // radius of 2 and one at y 8 is held to 3, half the smaller side.
        const double r = std::min(std::fabs(point.y - c[2].y), std::min(m_dWidth, m_dHeight) / 2);
        // Being further from the top side than the height is true on both outer sides of the
        // shape, so the second test picks the bottom one. In the same shape y -1 gives square
        // corners, while y 13 is also 7 away from the top line but keeps the radius of 3.
        const bool below = QlOpPointLine::DistanceToLine(point, c[0], c[1]) > m_dHeight &&
                           std::fabs(point.y - c[0].y) > std::fabs(point.y - c[2].y);
        m_dRadiusX = m_dRadiusY = below ? 0 : r;
        // The bounds are not marked dirty because they come from the frame, which does not depend
        // on the radii.
        return;
    }
    // A corner moves as the rectangle's does; the radii shrink to fit.
    QlGeoRect frame = Frame();
    // The frame numbers its corners from 1, hence the shift by one.
    frame.MoveHandle(handle - 1, point, shape);
    m_pntCenter = frame.GetCenterPoint();
    m_dWidth = frame.GetWidth();
    m_dHeight = frame.GetHeight();
    // Both radii become equal: the X radius, cut to half of each new side so that the shape stays
    // valid. With an X radius of 2 and a new height of 3 both become 1.5.
    m_dRadiusX = m_dRadiusY = std::min({m_dRadiusX, m_dHeight / 2, m_dWidth / 2});
    SetBoundsDirty(true);
}

QlGeometry* QlGeoRectRound::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape,
                                             QlStyle* style)
{
    // With two points the radius is still open, so the guide is the plain rectangle between them.
    // It is allocated here and no pointer to it is kept, so releasing it falls to the caller.
    if (count != 2 || !points)
        return nullptr;
    QlGeoRect* rect = new QlGeoRect;
    rect->Make(QlRect2D(points[0], points[1]), 0);
    SetGuideStyle(*rect, style);
    return rect;
}

void QlGeoRectRound::CalAssistantPoints(const QlPoint2D* points, int count,
                                        QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape)
{
    // The radius point is worked out from the current fields, not from the points passed in, so
    // the shape has to be built beforehand.
    if (count == 3 && points)
        result.Add(QlEditType::EditAssistantPoint(1, RadiusPoint()));
}

void QlGeoRectRound::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape)
{
    // Any count other than 3 leaves the shape cleared.
    Clear();
    if (count != 3 || !points)
        return;
    QlRect2D rect(points[0], points[1]);
    rect.Normalize();
    // Measured against the points as given, not against the normalised rectangle, so the side of
    // the second point acts as the base wherever it lies.
    const double fromFirst = std::fabs(points[2].y - points[0].y);
    const double fromSecond = std::fabs(points[2].y - points[1].y);
    // For corners (0, 6) and (10, 0), a third point at y 2 gives a radius of 2. One at y -1 is 7
    // from the first point, more than the height of 6, and gives square corners. The cap at half
    // the smaller side keeps the radii within what IsValid accepts.
    double radius = std::min(fromSecond, std::min(rect.Width(), rect.Height()) / 2);
    // Beyond the second point's side: square corners.
    if (rect.Height() < fromFirst && fromFirst > fromSecond)
        radius = 0;
    Make(rect, 0, radius, radius);
}

bool QlGeoRectRound::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    // The frame's corners are not offered: with radii above 0 they lie off the outline.
    points.Add(m_pntCenter);
    return true;
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoRectRound::ComputeBounds() const
{
    // The rounding never shrinks the box of the rectangle.
    return Frame().GetBounds();
}

}  // namespace Qel

/*
 * Holds a rotated rectangle as centre, width, height and angle, and derives the rest from those
 * four fields on demand. GetCorners turns the unrotated corners about the centre, and the outline,
 * handles, snap points and exports are built from its result. Methods that write the fields
 * directly mark the cached bounds dirty, after which ComputeBounds has to work them out afresh;
 * Offset and Inflate carry the cached bounds along instead. Sizes may be stored unchecked, so the
 * geometric operations ask IsValid before they use them. Loading from a stream or XML ends in the
 * same four fields, either through Make or by direct assignment.
 */
#include "QlGeoRect.h"

#include "Algorithm/QlOpPointLine.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlToolkit.h"
#include "QlGeoLine.h"
#include "QlGeoRegion.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <cmath>

namespace Qel {

using namespace ShapeKit;

namespace {

// Distance from p to the line through a and b, measured to the foot of the
// perpendicular.
double DistanceToLine(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    // The distance has no sign, so MoveHandle gets a positive size even when a corner is dragged
    // across the opposite side.
    return QlOpPoints::Distance(p, QlOpPointLine::ProjectPoint(p, a, b));
}

}  // namespace

QlGeoRect::QlGeoRect() = default;

QlGeoRect::QlGeoRect(const QlGeoRect& other) = default;

QlGeoRect& QlGeoRect::operator=(const QlGeoRect& other) = default;

QlGeoRect::~QlGeoRect() = default;

// Gate shared by Make, SetAngle and Rotate. Each calls it before its first assignment, which is
// what lets a refusal leave the old fields in place.
bool QlGeoRect::AngleAccepted(double degrees) const
{
    if (std::isfinite(degrees))
        return true;
    QL_LOG(LogError, 29813);
    return false;
}

// ---- Construction ------------------------------------------------------------------

bool QlGeoRect::Make(const QlPoint2D& center, const QlSize2D& size, double angle)
{
    if (!AngleAccepted(angle))
        return false;
    // Zero, negative or NaN sizes are stored as well and the result is still true; IsValid turns
    // them away later.
    m_pntCenter = center;
    m_dWidth = size.cx;
    m_dHeight = size.cy;
    m_dAngle = angle;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRect::Make(const QlRect2D& rect, double angle)
{
    return Make(rect.CenterPoint(), QlSize2D(rect.Width(), rect.Height()), angle);
}

bool QlGeoRect::Make(const QlGeoRect& other)
{
    // An invalid source is copied as it stands, so true here says nothing about the validity of
    // the result.
    m_pntCenter = other.m_pntCenter;
    m_dWidth = other.m_dWidth;
    m_dHeight = other.m_dHeight;
    m_dAngle = other.m_dAngle;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRect::SetWidth(double width)
{
    // The negated comparison also refuses NaN, for which width > 0 is false; width <= 0 would let
    // it through.
    if (!(width > 0)) {
        QL_LOG(LogError, 29810);
        return false;
    }
    m_dWidth = width;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRect::SetHeight(double height)
{
    if (!(height > 0)) {
        QL_LOG(LogError, 29811);
        return false;
    }
    m_dHeight = height;
    SetBoundsDirty(true);
    return true;
}

void QlGeoRect::SetAngle(double degrees)
{
    if (!AngleAccepted(degrees))
        return;
    m_dAngle = degrees;
    SetBoundsDirty(true);
}

void QlGeoRect::SetCenterPoint(const QlPoint2D& center)
{
    m_pntCenter = center;
    SetBoundsDirty(true);
}

// ---- Corners ---------------------------------------------------------------------------

void QlGeoRect::GetCorners(QlPoint2D corners[4]) const
{
    // The array runs row by row, so opposite corners have indexes that add up to 3, and MoveHandle
    // relies on that. With centre (10, 5), width 4, height 2 and angle 0 the corners are (8, 6),
    // (12, 6), (8, 4) and (12, 4); at 90 degrees the first becomes (9, 3).
    const double hw = m_dWidth / 2, hh = m_dHeight / 2;
    const QlPoint2D& c = m_pntCenter;
    corners[0] = QlPoint2D(c.x - hw, c.y + hh);
    corners[1] = QlPoint2D(c.x + hw, c.y + hh);
    corners[2] = QlPoint2D(c.x - hw, c.y - hh);
    corners[3] = QlPoint2D(c.x + hw, c.y - hh);
    QlOpPoints::RotateAngle(c, m_dAngle, corners, 4);
}

void QlGeoRect::GetVertexes(QlPoint2D outline[5]) const
{
    QlPoint2D corners[4];
    GetCorners(corners);
    // The indexes 0, 2, 3, 1 walk round the figure. Taken in array order the corners would give a
    // ring that crosses itself. The first corner is repeated to close the ring.
    outline[0] = corners[0];
    outline[1] = corners[2];
    outline[2] = corners[3];
    outline[3] = corners[1];
    outline[4] = corners[0];
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoRect::Clear()
{
    m_pntCenter = QlPoint2D(0, 0);
    m_dWidth = m_dHeight = m_dAngle = 0;
    SetBoundsDirty(true);
}

int QlGeoRect::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoRect::GetType() const
{
    return GeoRect;
}

QlPoint2D QlGeoRect::GetInnerPoint() const
{
    return m_pntCenter;
}

bool QlGeoRect::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                               int) const
{
    if (!IsValid())
        return false;
    // Both arrays are allocated here and handed to the caller's auto pointers. The outline is a
    // single part, so polyCounts holds the one number 5.
    QlPoint2D* outline = new QlPoint2D[5];
    GetVertexes(outline);
    points.SetData(outline, 1);
    polyCounts.SetData(new int[1]{5}, 1);
    subCount = 1;
    return true;
}

bool QlGeoRect::IsValid() const
{
    // Each failed test writes a log entry, so a caller that merely probes an empty rectangle also
    // logs. NaN sizes fail here too.
    if (!(m_dWidth > 0) || !(m_dHeight > 0)) {
        QL_LOG(LogError, 30164);
        return false;
    }
    return true;
}

bool QlGeoRect::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    // The point is turned back by the angle instead of turning the rectangle, so a test against an
    // upright box is enough. With centre (0, 0), width 4, height 2 and angle 90, the point (0,
    // 1.5) becomes (1.5, 0), which lies inside the box from -2 to 2 and -1 to 1.
    QlPoint2D p = point;
    QlOpPoints::RotateAngle(m_pntCenter, -m_dAngle, p);
    const double hw = m_dWidth / 2, hh = m_dHeight / 2;
    const QlPoint2D& c = m_pntCenter;
    QlRect2D r(c.x - hw, c.y + hh, c.x + hw, c.y - hh);
    r.Inflate(tolerance);
    return r.PtInRect(p);
}

void QlGeoRect::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoRect::Inflate(double ratioX, double ratioY)
{
    if (!IsValid())
        return;
    InflatePoints(&m_pntCenter, 1, ratioX, ratioY);  // the bounds scaled, normalised and kept current
    // The sizes take the absolute ratios because a negative size would make the rectangle invalid.
    // A ratio of 0 leaves a size of 0, and IsValid refuses the rectangle from then on.
    m_dWidth *= std::fabs(ratioX);
    m_dHeight *= std::fabs(ratioY);
    // Two negative ratios amount to a half turn, which maps a rectangle onto itself, so the angle
    // stays. With one negative ratio the angle changes sign: 30 becomes -30 and is then adjusted
    // to 330.
    if ((ratioX < 0) != (ratioY < 0)) {
        // Mirrored in one axis.
        double angle = 0.0 - m_dAngle;
        QlToolkit::AdjustAngle(angle);
        m_dAngle = angle;
    }
}

void QlGeoRect::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoRect::Offset(double d)
{
    Offset(d, d);
}

void QlGeoRect::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(&m_pntCenter, 1, dx, dy);
}

void QlGeoRect::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    // The sum is tested before the centre moves, so a refusal cannot leave the rectangle half
    // turned. The centre is turned by cosAngle and sinAngle but the figure by angle, so the caller
    // must pass three values that belong together. From 350 degrees a turn by 20 gives 370, stored
    // as 10.
    double turned = m_dAngle + angle;
    if (!AngleAccepted(turned))
        return;
    QlToolkit::AdjustAngle(turned);
    m_pntCenter.Rotate(center, cosAngle, sinAngle);
    m_dAngle = turned;
    SetBoundsDirty(true);
}

bool QlGeoRect::Resize(const QlRect2D& rect)
{
    if (!IsValid())
        return false;
    // The bounds have to be read before any field changes, since both ratios are measured against
    // the old box.
    const QlRect2D bounds = GetBounds();
    // A result other than 0 is both the refusal and the number of the message to log.
    if (const int refusal = ResizeRefusal(rect, bounds)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    // A target of 20 by 5 for bounds of 10 by 10 gives the ratios 2 and 0.5. They apply to the
    // coordinate axes while the sizes lie along the turned sides, which is why the helpers below
    // also take the cosine and sine of the old angle.
    const double sx = rect.Width() / bounds.Width();
    const double sy = rect.Height() / bounds.Height();
    const double old = m_dAngle;
    const double c = std::cos(old * kRadiansPerDegree), s = std::sin(old * kRadiansPerDegree);
    m_pntCenter = rect.CenterPoint();
    m_dWidth = QlToolkit::XRotateResize(m_dWidth, c, s, sx, sy);
    m_dHeight = QlToolkit::YRotateResize(m_dHeight, c, s, sx, sy);
    // Taken from the quadrant of the old angle; not brought back into [0, 360).
    m_dAngle = ResizedAngle(old, sx, sy);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRect::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    // Two equal points define no mirror axis.
    if (p1 == p2) {
        QL_LOG(LogError, 29126);
        return false;
    }
    // Mirroring keeps lengths, so the centre and the angle are all that changes.
    QlOpPoints::Mirror(m_pntCenter, m_pntCenter, p1, p2);
    m_dAngle = MirrorAngle(m_dAngle, p1, p2);
    SetBoundsDirty(true);
    return true;
}

double QlGeoRect::GetArea() const
{
    // There is no validity test; a cleared rectangle gives 0.
    return m_dWidth * m_dHeight;
}

double QlGeoRect::GetLength() const
{
    return 2 * (m_dWidth + m_dHeight);
}

namespace {

// Six points go through convert together: the ends of the two unrotated
// middle lines, the centre and the end of the width's middle line turned by
// the angle; sizes and angle are measured on them. The centre field is
// converted by a second call of its own. False, nothing changed, when the
// converted angle is not a finite number.
template <class Convert>
bool ConvertRect(QlPoint2D& center, double& width, double& height, double& angle, Convert convert)
{
    const double hw = width / 2, hh = height / 2;
    const QlPoint2D c = center;
    QlPoint2D p[6] = {QlPoint2D(c.x - hw, c.y), QlPoint2D(c.x + hw, c.y), QlPoint2D(c.x, c.y + hh),
                      QlPoint2D(c.x, c.y - hh), c,                      QlPoint2D(c.x + hw, c.y)};
    // p[5] starts in the same place as p[1]. Turned about the centre it lies on the real width
    // axis, so its direction from p[4] after the conversion is the new angle.
    QlOpPoints::RotateAngle(c, angle, p[5]);
    convert(p, 6);
    const double turned = QlOpPoints::Angle(p[4], p[5]);
    if (!std::isfinite(turned))
        return false;
    // The parameters are references to the caller's fields, so they are written only after the
    // angle has passed the test.
    QlPoint2D moved = center;
    convert(&moved, 1);
    center = moved;
    width = QlOpPoints::Distance(p[0], p[1]);
    height = QlOpPoints::Distance(p[2], p[3]);
    angle = turned;
    return true;
}

}  // namespace

void QlGeoRect::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    // The lambda brings the translator into the (points, count) form that ConvertRect calls.
    // PJForward and PJInverse differ from this method in that one call.
    if (!ConvertRect(m_pntCenter, m_dWidth, m_dHeight, m_dAngle,
                     [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); }))
        QL_LOG(LogError, 29813);
    SetBoundsDirty(true);
}

void QlGeoRect::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    if (!ConvertRect(m_pntCenter, m_dWidth, m_dHeight, m_dAngle,
                     [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); }))
        QL_LOG(LogError, 29813);
    SetBoundsDirty(true);
}

void QlGeoRect::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    if (!ConvertRect(m_pntCenter, m_dWidth, m_dHeight, m_dAngle,
                     [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); }))
        QL_LOG(LogError, 29813);
    SetBoundsDirty(true);
}

bool QlGeoRect::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    // The record keeps one decimal of the angle: 30.27 is written as 303 and comes back as 30.3.
    const int tenths = ToTenths(m_dAngle);
    stream << m_pntCenter << m_dWidth << m_dHeight << tenths;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoRect::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    double v[4];
    // Both record forms begin with four doubles, so these are read before it is known what they
    // mean.
    if (!ReadDoubles(stream, v, 4)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    // The older form is recognised by the stream ending here. Such a record must therefore be the
    // last thing in its stream, or the bytes after it would be taken for an angle.
    if (AtEnd(stream))  // the older record: the rectangle's bounds
        return Make(QlRect2D(v[0], v[1], v[2], v[3]), 0);
    int tenths = 0;
    const unsigned long long before = stream.GetPosition();
    if (stream.CanRead(sizeof tenths))
        stream >> tenths;
    // Comparing positions covers two failures at once: a read that CanRead prevented and one that
    // stopped short. The fields are assigned after this test, so a cut record changes nothing.
    if (stream.GetPosition() != before + sizeof tenths) {
        QL_LOG(LogError, 29106);
        return false;
    }
    m_pntCenter = QlPoint2D(v[0], v[1]);
    m_dWidth = v[2];
    m_dHeight = v[3];
    // The divisor is a double on purpose; an integer division would drop the tenths.
    m_dAngle = tenths / 10.0;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoRect::ConvertToLine(QlGeoLine& line, int) const
{
    QlPoint2D outline[5];
    GetVertexes(outline);
    return line.Make(outline, 5) != 0;
}

bool QlGeoRect::ConvertToRegion(QlGeoRegion& region, int) const
{
    QlPoint2D outline[5];
    GetVertexes(outline);
    return region.Make(outline, 5) != 0;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoRect::ToXML(GMLVersionType version, int indent) const
{
    QlMarkup m;
    if (version == GMLNative) {
        AddNativeRoot(m, "vqm:Rect");
        AddCoord(m, "vqm:anchorPoint", m_pntCenter);
        m.AddChildElem("vqm:Size");
        m.IntoElem();
        AddNumber(m, "vqm:CX", m_dWidth);
        AddNumber(m, "vqm:CY", m_dHeight);
        m.OutOfElem();
        // The angle is written in degrees here, not in tenths as in the binary record, and
        // FromNative reads it back in degrees.
        AddNumber(m, "vqm:Obliquity", m_dAngle);
    } else if (version == GML310 || version == GML311) {
        QlPoint2D outline[5];
        GetVertexes(outline);
        double list[10];
        // Flattens the points into x, y pairs: point i lands at positions 2i and 2i + 1.
        for (int i = 0; i < 5; ++i) {
            list[2 * i] = outline[i].x;
            list[2 * i + 1] = outline[i].y;
        }
        m.AddElem("gml:Surface");
        // Each step enters the element just added, so the names nest. After the loop the position
        // is inside gml:LinearRing, where the posList belongs.
        for (const char* name : {"gml:patches", "gml:Rectangle", "gml:exterior", "gml:LinearRing"}) {
            m.AddChildElem(name);
            m.IntoElem();
        }
        m.AddChildElem("gml:posList", PosList(list, 10).Cstr());
    } else {
        return QlString();
    }
    return Finish(m, indent);
}

bool QlGeoRect::FromXML(const QlString& xml, GMLVersionType version)
{
    Clear();
    // Any value other than the two known forms is itself the number of the message to log.
    switch (const int form = XmlFormOf(xml, version)) {
    case NativeForm: return FromNative(xml);
    case GmlForm: return FromGml(xml);
    default: QL_LOG(LogError, form); return false;
    }
}

bool QlGeoRect::FromNative(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:Rect")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    // These are the values for elements the document lacks. Without a vqm:Size the size is 0 by 0,
    // and Make still reports true for a rectangle that IsValid refuses.
    QlPoint2D center(0, 0);
    QlSize2D size(0, 0);
    double angle = 0;
    ChildCoord(m, "vqm:anchorPoint", center);
    if (m.FindChildElem("vqm:Size")) {
        m.IntoElem();
        ChildNumber(m, "vqm:CX", size.cx);
        ChildNumber(m, "vqm:CY", size.cy);
        m.OutOfElem();
    }
    ChildNumber(m, "vqm:Obliquity", angle);
    return Make(center, size, angle);
}

bool QlGeoRect::FromGml(const QlString& xml)
{
    QlMarkup m(xml.Cstr());
    bool found;
    // Accepts a surface holding the rectangle as a patch, or a gml:Rectangle found without one.
    // The second search starts again from the top.
    if (m.FindElem("gml:Surface")) {
        found = m.FindChildElem("gml:patches") && m.IntoElem() && m.FindChildElem("gml:Rectangle") && m.IntoElem();
    } else {
        m.ResetPos();
        found = m.FindElem("gml:Rectangle");
    }
    found = found && m.FindChildElem("gml:exterior") && m.IntoElem() && m.FindChildElem("gml:LinearRing") &&
            m.IntoElem();
    if (!found) {
        QL_LOG(LogError, 29088);
        return false;
    }
    // A ring without a posList counts as read, and the rectangle stays as FromXML cleared it.
    if (!m.FindChildElem("gml:posList")) {
        SetBoundsDirty(true);
        return true;
    }
    const std::vector<double> v = PosListValues(m.GetChildData());
    if (v.size() < 8) {
        // Fewer values than the four corners need.
        QL_LOG(LogError, 29088);
        return false;
    }
    // Four corners are enough; a fifth, closing point is ignored. For the ring (0, 2), (0, 0), (4,
    // 0), (4, 2) the sides are d1 = 4 and d2 = 2, giving width 4, height 2, angle 0 and centre (2,
    // 1).
    const QlPoint2D p0(v[0], v[1]), p1(v[2], v[3]), p2(v[4], v[5]), p3(v[6], v[7]);
    // The sides at the first corner; the longer is the width, and the angle
    // is its direction, so the figure is the one written.
    const double d1 = QlOpPoints::Distance(p0, p3);
    const double d2 = QlOpPoints::Distance(p0, p1);
    // Equal sides take the side to p3. In the order ToXML writes, that is the top side, so a
    // square keeps its width direction.
    const bool first = !(d2 > d1);
    double angle = QlOpPoints::Angle(p0, first ? p3 : p1);
    // A rectangle looks the same after a half turn, so a direction of 270 can be stored as 90.
    if (angle >= 180)
        angle -= 180;
    // The midpoint of the diagonal from p0 to p2.
    const QlPoint2D center((p0.x + p2.x) / 2, (p0.y + p2.y) / 2);
    return Make(center, QlSize2D(first ? d1 : d2, first ? d2 : d1), angle);
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoRect::GetHandle(int handle, QlPoint2D& point)
{
    if (handle >= 1 && handle <= 4) {
        QlPoint2D corners[4];
        GetCorners(corners);
        point = corners[handle - 1];
        return 1;
    }
    if (handle == 9) {
        // This handle can be asked for but not dragged: MoveHandle ignores numbers above 4.
        point = QlPoint2D(GetBounds().right, m_pntCenter.y);
        return 1;
    }
    return -1;
}

void QlGeoRect::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle < 1 || handle > 4)
        return;
    // Corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; the
    // one under the handle follows the point, the opposite one stays.
    QlPoint2D c[4];
    // Taken before the centre and sizes are overwritten, because GetCorners reads those fields.
    GetCorners(c);
    const QlPoint2D& opposite = c[3 - (handle - 1)];
    const bool top = handle <= 2;
    const bool left = handle == 1 || handle == 3;
    // The angle stays, and each size becomes the distance from the point to a side that does not
    // move. For corners spanning (0, 0) to (4, 2), dragging the top-right one to (6, 5) gives
    // centre (3, 2.5), height 5 and width 6.
    m_pntCenter = QlPoint2D((point.x + opposite.x) / 2, (point.y + opposite.y) / 2);
    m_dHeight = top ? DistanceToLine(point, c[2], c[3]) : DistanceToLine(point, c[0], c[1]);
    m_dWidth = left ? DistanceToLine(point, c[1], c[3]) : DistanceToLine(point, c[0], c[2]);
    SetBoundsDirty(true);
}

void QlGeoRect::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape)
{
    // Clearing comes first, so too few points leave an empty rectangle and not the previous one.
    Clear();
    if (count < 2 || !points)
        return;
    QlRect2D r(points[0], points[1]);
    // Lets the two points be any pair of opposite corners, given in either order.
    r.Normalize();
    Make(r, 0);
}

bool QlGeoRect::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    QlPoint2D corners[4];
    GetCorners(corners);
    points.Add(m_pntCenter);
    points.Append(corners, 4);
    return true;
}

bool QlGeoRect::GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines)
{
    QlGeoRegion region;
    return ConvertToRegion(region, 0) && region.GetSnapLines(lines);
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoRect::ComputeBounds() const
{
    const double hw = m_dWidth / 2, hh = m_dHeight / 2;
    const QlPoint2D& c = m_pntCenter;
    // An angle this close to 0 gets the plain box, free of rounding from sine and cosine.
    if (m_dAngle > -1e-10 && m_dAngle < 1e-10)
        return QlRect2D(c.x - hw, c.y + hh, c.x + hw, c.y - hh);
    if (!std::isfinite(m_dAngle))
        return QlRect2D();
    // The angle in (0, 2pi] when positive, [0, 2pi) otherwise, by remainder:
    // stepping by whole turns would never end for a huge angle.
    double t = std::fmod(m_dAngle * kRadiansPerDegree, kTwoPi);
    // The remainder takes the sign of the angle. An angle of 360 leaves 0 and is raised to a full
    // turn, which falls into the last quarter below; -90 leaves a quarter turn below 0 and becomes
    // three quarters.
    if (m_dAngle > 0 && t <= 0)
        t += kTwoPi;
    else if (t < 0)
        t += kTwoPi;
    double halfW, halfH;
    // Here u lies between 0 and a quarter turn, so sine and cosine are not negative and no
    // absolute values are needed. With hw 2, hh 1 and 30 degrees, halfW is about 2.23 and halfH
    // about 1.87.
    const auto first = [&](double u) {
        halfW = hw * std::cos(u) + hh * std::sin(u);
        halfH = hh * std::cos(u) + hw * std::sin(u);
    };
    // In the second and fourth quarters the sides have swapped roles. At 120 degrees u is 30
    // degrees, and the example above gives halfW about 1.87 and halfH about 2.23.
    const auto second = [&](double u) {
        halfW = hh * std::cos(u) + hw * std::sin(u);
        halfH = hw * std::cos(u) + hh * std::sin(u);
    };
    if (t <= kPi / 2)
        first(t);
    else if (t <= kPi)
        second(t - kPi / 2);
    else if (t <= 3 * kPi / 2)
        first(t - kPi);
    else
        second(t - 3 * kPi / 2);
    return QlRect2D(c.x - halfW, c.y + halfH, c.x + halfW, c.y - halfH);
}

}  // namespace Qel

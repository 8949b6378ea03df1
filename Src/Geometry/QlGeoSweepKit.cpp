#include "QlGeoSweepKit.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlToolkit.h"
#include "QlGeoEllipse.h"
#include "QlGeoLine.h"
#include "QlGeoShapeKit.h"

#include <algorithm>
#include <cmath>

namespace Qel {
namespace ShapeKit {

namespace {

// value raised by whole turns until it is at least floor, in one step: a
// loop would not end for far-off values. Values that are not finite stay.
double RaisedTo(double value, double floor)
{
    if (!(value < floor) || !std::isfinite(value) || !std::isfinite(floor))
        return value;
    value += std::ceil((floor - value) / 360) * 360;
    return value < floor ? value + 360 : value;
}

// Tenths of a degree brought into [0, 3600).
int32_t IntoTurn(int64_t tenths)
{
    return static_cast<int32_t>(((tenths % 3600) + 3600) % 3600);
}

}  // namespace

// ---- The sweep -------------------------------------------------------------------------

QlPoint2D Sweep::At(double angle) const
{
    return QlOpLines::EllipsePoint(center, a, b, rotation, angle);
}

bool Sweep::Range(double& s, double& e) const
{
    if (!std::isfinite(start) || !std::isfinite(end))
        return false;
    const double lo = std::min(start, end);
    double width = (std::max(start, end) - lo) * kRadiansPerDegree;
    if (!std::isfinite(width))
        return false;
    // At most one turn; none left (equal angles, whole turns) is all of it.
    if (width > kTwoPi)
        width = std::fmod(width, kTwoPi);
    if (width < 1e-10)
        width = kTwoPi;
    s = lo * kRadiansPerDegree;
    QlToolkit::AdjustRadian(s);
    e = s + width;
    return true;
}

double Sweep::MiddleAngle() const
{
    double s, e;
    if (!Range(s, e))
        return (start + end) / 2;
    return (s + e) / 2 * kDegreesPerRadian;
}

QlRect2D Sweep::ArcBounds() const
{
    double s, e;
    if (!Range(s, e) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(rotation) ||
        !std::isfinite(center.x) || !std::isfinite(center.y))
        return QlRect2D();
    QlRect2D bounds = QlOpPoints::Bounds(At(s * kDegreesPerRadian), At(e * kDegreesPerRadian));
    // The ellipse's points of extreme x and of extreme y, by their parameter
    // t; each counts when its direction lies inside the sweep.
    const double r = rotation * kRadiansPerDegree;
    const double cr = std::cos(r), sr = std::sin(r);
    const double tx = std::atan2(-b * sr, a * cr);
    const double ty = std::atan2(b * cr, a * sr);
    for (double t : {tx, tx + kPi, ty, ty + kPi}) {
        const double ct = std::cos(t), st = std::sin(t);
        double d = std::fmod(std::atan2(b * st, a * ct) - s, kTwoPi);
        if (d < 0)
            d += kTwoPi;
        if (d <= e - s)
            bounds.Union(QlPoint2D(center.x + a * cr * ct - b * sr * st, center.y + a * sr * ct + b * cr * st));
    }
    return bounds;
}

bool Sweep::Within(const QlPoint2D& point, double s, double e, double& phi) const
{
    phi = QlOpPoints::Radian(center, point) - rotation * kRadiansPerDegree;
    QlToolkit::AdjustRadian(phi);
    // Points at either end count, whatever the last bit of the sums.
    if (phi < s - 1e-10)
        phi += kTwoPi;
    return phi > s - 1e-10 && phi < e + 1e-10;
}

bool Sweep::Polyline(int segments, QlPoint2D*& points, int& count) const
{
    double s, e;
    if (segments == 0 || !Range(s, e))
        return false;
    return QlOpLines::BuildArc(points, center, a, b, rotation * kRadiansPerDegree, s, e, count, (e - s) / segments);
}

// ---- Changes -----------------------------------------------------------------------------

void Sweep::Inflate(double ratioX, double ratioY)
{
    center.x *= ratioX;
    center.y *= ratioY;
    a *= std::fabs(ratioX);
    b *= std::fabs(ratioY);
    // A mirror in one axis turns the a axis and the angles the other way.
    const double s = start, e = end;
    if (ratioX < 0 && ratioY > 0) {
        start = 180 - e;
        end = 180 - s;
        rotation = 0.0 - rotation;
    } else if (ratioX < 0) {
        rotation += 180;
    } else if (ratioY < 0) {
        start = 360 - e;
        end = 360 - s;
        rotation = 0.0 - rotation;
    }
    if (start < 0 && std::isfinite(end)) {
        const double turns = RaisedTo(start, 0) - start;
        start += turns;
        end += turns;
    }
}

void Sweep::Rotate(const QlPoint2D& around, double cosAngle, double sinAngle, double angle)
{
    QlOpPoints::Rotate(around, cosAngle, sinAngle, center);
    rotation += angle;
}

void Sweep::Mirror(const QlPoint2D& p, const QlPoint2D& q)
{
    double s = 0, e = 0;
    const bool swept = Range(s, e);
    QlOpPoints::Mirror(center, center, p, q);
    rotation = MirrorAngle(rotation, p, q);
    if (!swept) {
        const double from = start;
        start = 360 - end;
        end = 360 - from;
        return;
    }
    // The image of the sweep [lo, hi] is [-hi, -lo], whichever angle was
    // stored first.
    double from = 360 - std::max(start, end);
    QlToolkit::AdjustAngle(from);
    start = from;
    end = from + (e - s) * kDegreesPerRadian;
}

void Sweep::Resize(const QlRect2D& target, const QlRect2D& bounds)
{
    const double sx = target.Width() / bounds.Width();
    const double sy = target.Height() / bounds.Height();
    const QlPoint2D from = bounds.CenterPoint(), to = target.CenterPoint();
    center = QlPoint2D((center.x - from.x) * sx + to.x, (center.y - from.y) * sy + to.y);
    const double r = rotation * kRadiansPerDegree;
    const double c = std::cos(r), s = std::sin(r);
    a = QlToolkit::XRotateResize(a, c, s, sx, sy);
    b = QlToolkit::YRotateResize(b, c, s, sx, sy);
}

void Sweep::Samples(QlPoint2D points[6]) const
{
    points[0] = center;
    points[1] = QlPoint2D(center.x + a, center.y);
    points[2] = QlPoint2D(center.x, center.y + b);
    points[3] = points[1];
    QlOpPoints::RotateAngle(center, rotation, points[3]);
    points[4] = StartPoint();
    points[5] = EndPoint();
}

void Sweep::Reprojected(const QlPoint2D p[6])
{
    double s = 0, e = 0;
    const bool whole = Range(s, e) && !(e - s < kTwoPi);
    const bool ascending = !(start > end);
    // A conversion that turns the a axis clockwise onto the b axis mirrors
    // the plane, and with it the direction in which the arc runs.
    const double cross = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    const bool mirrored = cross < 0;
    center = p[0];
    a = QlOpPoints::Distance(p[0], p[1]);
    b = QlOpPoints::Distance(p[0], p[2]);
    rotation = QlOpPoints::Angle(p[0], p[3]);
    double from = QlOpPoints::Angle(p[0], p[4]) - rotation;
    double to = QlOpPoints::Angle(p[0], p[5]) - rotation;
    QlToolkit::AdjustAngle(from);
    QlToolkit::AdjustAngle(to);
    // The arc keeps its order of storing: the angle it sweeps to
    // counter-clockwise lies above the one it sweeps from.
    if (ascending != mirrored) {
        if (whole)
            to = from + 360;
        else if (!(to > from))
            to += 360;
    } else {
        if (whole)
            from = to + 360;
        else if (!(from > to))
            from += 360;
    }
    start = from;
    end = to;
}

// ---- Editing -----------------------------------------------------------------------------

int Sweep::Handle(int handle, bool pie, const QlRect2D& bounds, QlPoint2D& point) const
{
    const double r = rotation * kRadiansPerDegree;
    const double c = std::cos(r), s = std::sin(r);
    const QlPoint2D upper(center.x - b * s, center.y + b * c);
    const QlPoint2D lower(center.x + b * s, center.y - b * c);
    switch (handle) {
    case 1: point = StartPoint(); return 2;
    case 3: point = EndPoint(); return 2;
    case 2: point = pie ? lower : upper; return 1;
    case 7: point = pie ? upper : lower; return 1;
    case 4: point = QlPoint2D(center.x - a * c, center.y - a * s); return 1;
    case 5: point = QlPoint2D(center.x + a * c, center.y + a * s); return 1;
    case 9: point = QlPoint2D(bounds.right, center.y); return 1;
    default: return -1;
    }
}

bool Sweep::MoveHandle(int handle, const QlPoint2D& point)
{
    // Angles follow the point in whole degrees.
    const double direction = std::round(QlOpPoints::Angle(center, point)) - rotation;
    switch (handle) {
    case 1: start = RaisedTo(direction, end - 360); return true;
    case 3: end = RaisedTo(direction, start); return true;
    case 2:
    case 7: b = QlOpPoints::Distance(point, center); return true;
    case 4:
    case 5: a = QlOpPoints::Distance(point, center); return true;
    default: return false;
    }
}

Sweep Sweep::ThroughPoints(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3)
{
    Sweep arc;
    ThreePointCentre(p1, p2, p3, false, arc.center);
    arc.a = arc.b = QlOpPoints::Distance(arc.center, p1);
    const double a1 = QlOpPoints::Radian(arc.center, p1);
    double a2 = QlOpPoints::Radian(arc.center, p2);
    double a3 = QlOpPoints::Radian(arc.center, p3);
    if (a3 < a1)
        a3 += kTwoPi;
    if (a2 < a1)
        a2 += kTwoPi;
    // The end comes before the middle counter-clockwise: the arc runs
    // clockwise, and its end angle lies below its start.
    if (a1 < a3 && a3 < a2)
        a3 -= kTwoPi;
    arc.start = a1 * kDegreesPerRadian;
    arc.end = a3 * kDegreesPerRadian;
    return arc;
}

bool Sweep::FromFivePoints(const QlPoint2D* points, Sweep& result)
{
    result = Sweep();
    result.center = QlPoint2D((points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2);
    result.a = QlOpPoints::Distance(points[0], points[1]) / 2;
    const int32_t r10 = IntoTurn(ToTenths(QlOpPoints::Angle(points[0], points[1])));
    const double d = QlOpPoints::Distance(points[2], result.center);
    const double phi = QlOpPoints::Angle(result.center, points[2]);
    const double b = std::fabs(d * std::sin((phi - r10 / 10.0) * kRadiansPerDegree));
    if (!(b >= 1e-9))
        return false;
    const int32_t s10 = IntoTurn(int64_t(ToTenths(QlOpPoints::Angle(result.center, points[3]))) - r10);
    int32_t e10 = IntoTurn(int64_t(ToTenths(QlOpPoints::Angle(result.center, points[4]))) - r10);
    if (e10 < s10)
        e10 += 3600;
    // Whole degrees: the tenths are cut.
    result.b = b;
    result.rotation = r10 / 10;
    result.start = s10 / 10;
    result.end = e10 / 10;
    return true;
}

// ---- Record --------------------------------------------------------------------------------

uint16_t PrecisionHalf(double degrees)
{
    const int32_t tenths = ToTenths(degrees);
    const double fraction = (degrees * 10 - tenths) * 100000;
    if (!(fraction >= 0 && fraction <= 50000))
        return 0;
    // To the nearest millionth, so that an angle read back stores the same
    // word again; never so far that it would round to other tenths.
    long half = std::lround(fraction);
    while (half > 0 && ToTenths(tenths / 10.0 + half / 1e6) != tenths)
        --half;
    return static_cast<uint16_t>(half);
}

double PrecisionOf(uint16_t half)
{
    // Nothing above the tenths reaches beyond 50000: such a half is the
    // 16-bit two's complement of a fraction below them.
    return half <= 50000 ? half / 1e6 : (half - 65536.0) / 1e6;
}

void Sweep::Save(QlStream& stream, bool precision) const
{
    const int32_t tenths[3] = {ToTenths(rotation), ToTenths(start), ToTenths(end)};
    const uint32_t last = precision ? PrecisionHalf(start) | uint32_t(PrecisionHalf(end)) << 16 : 0;
    stream << center << a << b << tenths[0] << tenths[1] << tenths[2] << last;
}

bool Sweep::Load(QlStream& stream, bool precision)
{
    double v[4];
    int32_t tenths[3];
    if (!ReadDoubles(stream, v, 4) || !ReadInts(stream, tenths, 3))
        return false;
    int32_t last = 0;
    if (!AtEnd(stream) && !ReadInts(stream, &last, 1))
        return false;
    center = QlPoint2D(v[0], v[1]);
    a = v[2];
    b = v[3];
    rotation = tenths[0] / 10.0;
    start = tenths[1] / 10.0;
    end = tenths[2] / 10.0;
    if (precision && last != 0) {
        const uint32_t word = static_cast<uint32_t>(last);
        start += PrecisionOf(static_cast<uint16_t>(word & 0xFFFF));
        end += PrecisionOf(static_cast<uint16_t>(word >> 16));
    }
    return true;
}

// ---- XML -------------------------------------------------------------------------------------

void Sweep::Write(QlMarkup& markup, const char* root) const
{
    AddNativeRoot(markup, root);
    AddCoord(markup, "vqm:centerPoint", center);
    AddNumber(markup, "vqm:principleAxisRadius", a);
    AddNumber(markup, "vqm:secondAxisRadius", b);
    AddNumber(markup, "vqm:rotationAngle", rotation);
    AddNumber(markup, "vqm:startAngle", start);
    AddNumber(markup, "vqm:endAngle", end);
}

void Sweep::Read(QlMarkup& markup)
{
    ChildCoord(markup, "vqm:centerPoint", center);
    ChildNumber(markup, "vqm:principleAxisRadius", a);
    ChildNumber(markup, "vqm:secondAxisRadius", b);
    ChildNumber(markup, "vqm:rotationAngle", rotation);
    ChildNumber(markup, "vqm:startAngle", start);
    ChildNumber(markup, "vqm:endAngle", end);
}

// ---- Guides ------------------------------------------------------------------------------------

int GuideCount(const QlPoint2D* points, int count)
{
    return points && count == 5 && points[3] == points[4] ? 4 : count;
}

QlGeometry* SweepGuide(const QlPoint2D* points, int count, const QlStyle* style)
{
    if (!points)
        return nullptr;
    if (count == 2)
        return GuideLine(points, 2, style);
    if (count != 3 && count != 4)
        return nullptr;
    QlGeoEllipse* ellipse = new QlGeoEllipse;
    QlPoint2D three[3] = {points[0], points[1], points[2]};
    ellipse->MakeWithPoints(three, 3, QlEditType::EditEllipseOblique);
    SetGuideStyle(*ellipse, style);
    return ellipse;
}

}  // namespace ShapeKit
}  // namespace Qel

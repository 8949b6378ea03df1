/*
 * Keeps a regular polygon as a centre, a radius, a side count and a rotation in tenths of a
 * degree, and moves, turns, scales, reprojects and stores those values without working out a
 * vertex. Make and the setters for the radius and the side count check what they are given, while
 * LoadGeoData and FromXML take what they read, so IsValid is the test to apply after either.
 * Moving, turning, scaling and reprojecting do nothing to an invalid polygon. All three
 * reprojections go through ConvertPolygon, which differs between them only in the conversion
 * passed in.
 */
#include "QlGeoEquilateral.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <algorithm>
#include <cmath>

namespace Qel {

using namespace ShapeKit;

namespace {

// The centre, the point east of it on the circle and that point turned by
// the angle go through convert together; the radius and the angle are
// measured on them. The centre field is converted by a call of its own.
template <class Convert>
void ConvertPolygon(QlPoint2D& center, double& radius, int32_t& tenths, Convert convert)
{
    // The second and third points start equal, and only the third is turned, so after the
    // conversion one carries the radius and the other the rotation. With radius 5 and 900 tenths,
    // the third point is turned by 90.0 degrees and stays 5 away from the centre.
    QlPoint2D p[3] = {center, QlPoint2D(center.x + radius, center.y), QlPoint2D(center.x + radius, center.y)};
    QlOpPoints::RotateAngle(center, tenths / 10.0, p[2]);
    convert(p, 3);
    // Measured from the converted copy p[0], because center still holds the old coordinates until
    // the last line. The new radius is the converted length in the eastward direction alone.
    radius = QlOpPoints::Distance(p[0], p[1]);
    // A direction between two points knows no whole turns, so a rotation of 3700 tenths does not
    // come back as 3700 even from a conversion that changes nothing.
    tenths = ToTenths(QlOpPoints::Angle(p[0], p[2]));
    convert(&center, 1);
}

}  // namespace

QlGeoEquilateral::QlGeoEquilateral() = default;

QlGeoEquilateral::QlGeoEquilateral(const QlGeoEquilateral& other) = default;

QlGeoEquilateral& QlGeoEquilateral::operator=(const QlGeoEquilateral& other) = default;

QlGeoEquilateral::~QlGeoEquilateral() = default;

// ---- Construction ------------------------------------------------------------------

bool QlGeoEquilateral::Make(const QlPoint2D& center, double radius, int sides, double angle)
{
    // Written as a negated comparison so that a NaN radius is refused along with 0 and negative
    // ones. Both tests come before the first assignment, which keeps a refused call from changing
    // half the fields.
    if (!(radius > 0) || sides <= 0)
        return false;
    m_pntCenter = center;
    m_dRadius = radius;
    m_nSides = sides;
    m_nAngle = ToTenths(angle);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEquilateral::Make(const QlGeoEquilateral& other)
{
    if (!other.IsValid())
        return false;
    // The base data brings the source's bounds with it, so the copy is not marked dirty as it is
    // in the other Make.
    CopyBaseData(other);
    m_pntCenter = other.m_pntCenter;
    m_dRadius = other.m_dRadius;
    m_nSides = other.m_nSides;
    m_nAngle = other.m_nAngle;
    return true;
}

bool QlGeoEquilateral::SetRadius(double radius)
{
    if (!(radius > 0))
        return false;
    m_dRadius = radius;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEquilateral::SetSideCount(int sides)
{
    // A count of 1 or 2 is stored, but until it is raised to 3 or more IsValid stays false and
    // operations such as Offset and Rotate do nothing.
    if (sides < 1)
        return false;
    m_nSides = sides;
    SetBoundsDirty(true);
    return true;
}

void QlGeoEquilateral::SetAngle(double degrees)
{
    m_nAngle = ToTenths(degrees);
    SetBoundsDirty(true);
}

void QlGeoEquilateral::SetCenterPoint(const QlPoint2D& center)
{
    m_pntCenter = center;
    SetBoundsDirty(true);
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoEquilateral::Clear()
{
    // Resets the shape's own fields only; the identifier and the style are not touched here.
    m_pntCenter = QlPoint2D(0, 0);
    m_dRadius = 0;
    m_nSides = m_nAngle = 0;
    SetBoundsDirty(true);
}

int QlGeoEquilateral::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoEquilateral::GetType() const
{
    return GeoEquilateral;
}

QlPoint2D QlGeoEquilateral::GetInnerPoint() const
{
    return m_pntCenter;
}

bool QlGeoEquilateral::GetSpatialData(QlAutoPtr<QlPoint2D>&, QlAutoPtr<int>&, int&, int) const
{
    return false;
}

bool QlGeoEquilateral::IsValid() const
{
    return m_dRadius > 0 && m_nSides > 2;
}

bool QlGeoEquilateral::HitTest(const QlPoint2D&, double) const
{
    return false;
}

void QlGeoEquilateral::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoEquilateral::Inflate(double ratioX, double ratioY)
{
    if (!IsValid())
        return;
    // A regular polygon has one radius, so ratioY acts on the centre alone: ratios 2 and 3 turn a
    // radius of 5 into 10.
    InflatePoints(&m_pntCenter, 1, ratioX, ratioY);
    m_dRadius *= ratioX;
}

void QlGeoEquilateral::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoEquilateral::Offset(double d)
{
    Offset(d, d);
}

void QlGeoEquilateral::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(&m_pntCenter, 1, dx, dy);
}

void QlGeoEquilateral::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    // The cosine and sine turn the centre while the angle in degrees turns the polygon itself, so
    // the caller must pass three values that belong to the same angle.
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_pntCenter);
    // Not brought into one turn; held to the 32-bit range.
    const int64_t turned = int64_t(m_nAngle) + ToTenths(angle);
    // The sum is formed in 64 bits because a signed 32-bit overflow would be undefined. For
    // example 3500 tenths turned by 20 degrees gives 3700, which GetAngle reports as 370.
    m_nAngle = static_cast<int32_t>(std::clamp<int64_t>(turned, INT32_MIN, INT32_MAX));
    SetBoundsDirty(true);
}

bool QlGeoEquilateral::Resize(const QlRect2D&)
{
    return false;
}

double QlGeoEquilateral::GetArea() const
{
    return 0;
}

double QlGeoEquilateral::GetLength() const
{
    return 0;
}

void QlGeoEquilateral::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    ConvertPolygon(m_pntCenter, m_dRadius, m_nAngle,
                   [&](QlPoint2D* p, int n) { Detail::RefTranslate(*translator, p, n, direction); });
    SetBoundsDirty(true);
}

void QlGeoEquilateral::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertPolygon(m_pntCenter, m_dRadius, m_nAngle, [&](QlPoint2D* p, int n) { Detail::PrjForward(*prj, p, n); });
    SetBoundsDirty(true);
}

void QlGeoEquilateral::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertPolygon(m_pntCenter, m_dRadius, m_nAngle, [&](QlPoint2D* p, int n) { Detail::PrjInverse(*prj, p, n); });
    SetBoundsDirty(true);
}

bool QlGeoEquilateral::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    // The order is the record's layout and must match LoadGeoData: three doubles and two 32-bit
    // integers, 24 + 8 = 32 bytes.
    stream << m_pntCenter << m_dRadius << m_nSides << m_nAngle;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoEquilateral::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // Everything is read into locals first, so a record that ends early leaves the polygon as it
    // was. The values themselves are stored unchecked.
    double v[3];
    int32_t words[2];
    if (!ReadDoubles(stream, v, 3) || !ReadInts(stream, words, 2))
        return false;
    m_pntCenter = QlPoint2D(v[0], v[1]);
    m_dRadius = v[2];
    m_nSides = words[0];
    m_nAngle = words[1];
    SetBoundsDirty(true);
    return true;
}

bool QlGeoEquilateral::ConvertToLine(QlGeoLine&, int) const
{
    return false;
}

bool QlGeoEquilateral::ConvertToRegion(QlGeoRegion&, int) const
{
    return false;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoEquilateral::ToXML() const
{
    QlMarkup m;
    AddNativeRoot(m, "vqm:Equilateral");
    AddCoord(m, "vqm:centerPoint", m_pntCenter);
    AddNumber(m, "vqm:Radius", m_dRadius);
    QlString number;
    number.Format("%d", m_nSides);
    m.AddChildElem("vqm:sideNumber", number.Cstr());
    // The rotation is written as whole tenths, not degrees: 45.3 degrees appears as 453, and
    // FromXML reads it back in the same unit.
    number.Format("%d", m_nAngle);
    m.AddChildElem("vqm:Obliquity", number.Cstr());
    return QlString(m.GetDoc());
}

bool QlGeoEquilateral::FromXML(const QlString& xml)
{
    // Clearing comes before the tests, so a failed read leaves every field 0 rather than the
    // previous polygon.
    Clear();
    if (xml.IsEmpty())
        return false;
    QlMarkup m(xml.Cstr());
    if (!m.FindElem("vqm:Equilateral"))
        return false;
    // The results of the child reads are not looked at: true means that the root element was
    // found, not that the polygon is valid.
    ChildCoord(m, "vqm:centerPoint", m_pntCenter);
    ChildNumber(m, "vqm:Radius", m_dRadius);
    ChildInt(m, "vqm:sideNumber", m_nSides);
    ChildInt(m, "vqm:Obliquity", m_nAngle);
    SetBoundsDirty(true);
    return true;
}

// ---- Bounds --------------------------------------------------------------------------

QlRect2D QlGeoEquilateral::ComputeBounds() const
{
    return QlRect2D(0, 0, 0, 0);
}

}  // namespace Qel

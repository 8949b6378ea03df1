/*
 * Keeps one coordinate pair and answers the geometry interface with it: transforms, projection,
 * the binary record, GML text and editing handles. Changes go through SetPoint or alter m_point in
 * place and then mark the cached bounds dirty; copying from another point takes over that point's
 * bounds instead. Binary and XML reads check their input before m_point is touched, so a refused
 * read leaves the old coordinates standing. The one-argument scale and shift overloads forward to
 * the two-axis forms.
 */
#include "QlGeoPoint.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoReproject.h"
#include "QlGeoXml.h"

#include <cmath>
#include <vector>

namespace Qel {

QlGeoPoint::QlGeoPoint() = default;

QlGeoPoint::QlGeoPoint(const QlGeoPoint& other) = default;

QlGeoPoint& QlGeoPoint::operator=(const QlGeoPoint& other) = default;

QlGeoPoint::~QlGeoPoint() = default;

// ---- The point -----------------------------------------------------------------------

bool QlGeoPoint::Make(const QlPoint2D& point)
{
    SetPoint(point);
    return true;
}

bool QlGeoPoint::Make(double x, double y)
{
    SetPoint(QlPoint2D(x, y));
    return true;
}

// The bounds are set last, from the source's own, so unlike the setters this copy does not end
// with dirty bounds.
bool QlGeoPoint::Make(const QlGeoPoint& other)
{
    CopyBaseData(other);
    m_point = other.m_point;
    SetBounds(other.GetBounds());
    return true;
}

void QlGeoPoint::SetX(double x)
{
    m_point.x = x;
    SetBoundsDirty(true);
}

void QlGeoPoint::SetY(double y)
{
    m_point.y = y;
    SetBoundsDirty(true);
}

void QlGeoPoint::SetPoint(const QlPoint2D& point)
{
    m_point = point;
    SetBoundsDirty(true);
}

// ---- Virtual operations --------------------------------------------------------------

void QlGeoPoint::Clear()
{
    SetPoint(QlPoint2D(0, 0));
}

int QlGeoPoint::GetDimension() const
{
    return 0;
}

QlGeometry::Type QlGeoPoint::GetType() const
{
    return GeoPoint;
}

QlPoint2D QlGeoPoint::GetInnerPoint() const
{
    return m_point;
}

bool QlGeoPoint::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                int) const
{
    // Flag 0 lends the address of m_point, so the pointer handed out is good only while this
    // object lives and shows its later changes. Flag 1 on the count array passes ownership to the
    // receiver.
    points.SetData(&m_point, 0);
    polyCounts.SetData(new int[1]{1}, 1);
    subCount = 1;
    return true;
}

bool QlGeoPoint::IsValid() const
{
    return true;
}

bool QlGeoPoint::HitTest(const QlPoint2D& point, double tolerance) const
{
    const double d = QlOpPoints::Distance(point, m_point);
    // The second test lets a distance equal to the tolerance hit despite rounding: with tolerance
    // 5, a distance of 5.00000000001 still counts. With tolerance 0 only distances below 1e-10
    // hit.
    return d < tolerance || std::fabs(d - tolerance) < 1e-10;
}

void QlGeoPoint::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

// Scales about the origin, so the point itself moves: (2, 3) with ratios 2 and 0.5 becomes (4,
// 1.5).
void QlGeoPoint::Inflate(double ratioX, double ratioY)
{
    SetPoint(QlPoint2D(m_point.x * ratioX, m_point.y * ratioY));
}

void QlGeoPoint::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoPoint::Offset(double d)
{
    Offset(d, d);
}

void QlGeoPoint::Offset(double dx, double dy)
{
    SetPoint(QlPoint2D(m_point.x + dx, m_point.y + dy));
}

void QlGeoPoint::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    // Works on m_point in place and bypasses SetPoint, so the bounds have to be marked here.
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_point);
    SetBoundsDirty(true);
}

bool QlGeoPoint::Resize(const QlRect2D& rect)
{
    SetPoint(rect.CenterPoint());
    return true;
}

bool QlGeoPoint::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    // m_point is both source and target. A refusal returns before the bounds are marked, since
    // nothing has moved.
    if (!QlOpPoints::Mirror(m_point, m_point, p1, p2))
        return false;
    SetBoundsDirty(true);
    return true;
}

int QlGeoPoint::GetSubCount() const
{
    return 1;
}

void QlGeoPoint::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!translator)
        return;
    Detail::RefTranslate(*translator, &m_point, 1, direction);
    SetBoundsDirty(true);
}

void QlGeoPoint::PJForward(QlPrjCoordSys* prj)
{
    if (!prj)
        return;
    Detail::PrjForward(*prj, &m_point, 1);
    SetBoundsDirty(true);
}

void QlGeoPoint::PJInverse(QlPrjCoordSys* prj)
{
    if (!prj)
        return;
    Detail::PrjInverse(*prj, &m_point, 1);
    SetBoundsDirty(true);
}

bool QlGeoPoint::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    stream << m_point;
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoPoint::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // Asks for both doubles before reading either, so a short record cannot replace x and leave y
    // behind.
    if (!stream.CanRead(2 * sizeof(double))) {
        QL_LOG(LogError, 29106);
        return false;
    }
    stream >> m_point;
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoPoint::ToXML(GMLVersionType version, int indent) const
{
    QlMarkup m;
    switch (version) {
    case GMLNative:
        GeoXml::AddGmlRoot(m, "gml:Point");
        GeoXml::AddCoords(m, GeoXml::GmlCoord, &m_point, 1);
        break;
    case GML212:
    case GML310:
    case GML311:
        m.AddElem("gml:pointProperty");
        m.AddChildElem("gml:Point");
        m.IntoElem();
        // Version 212 joins the pair with a comma, the two later versions with a space. FromXML
        // splits on the same characters, so writer and reader must change together.
        if (version == GML212)
            m.AddChildElem("gml:coordinates", GeoXml::Pair(m_point, ',', false));
        else
            m.AddChildElem("gml:pos", GeoXml::Pair(m_point, ' ', false));
        break;
    default: return QlString();
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoPoint::FromXML(const QlString& xml, GMLVersionType version)
{
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    if (!GeoXml::IsVersion(version)) {
        QL_LOG(LogError, 30161);
        return false;
    }
    QlMarkup m(xml.Cstr());
    // Collects the result, so that each refusal below can return without having touched m_point.
    QlPoint2D p(0, 0);
    if (version == GMLNative) {
        if (!m.FindElem("gml:Point")) {
            QL_LOG(LogError, 29088);
            return false;
        }
        GeoXml::ReadCoord(m, GeoXml::GmlCoord, p);
    } else {
        // The point may be wrapped in gml:pointProperty or stand alone. Wrapped, it is searched
        // for as a child; alone, as an element at the top level.
        const bool inProperty = m.FindElem("gml:pointProperty");
        if (inProperty ? !m.FindChildElem("gml:Point") : !m.FindElem("gml:Point")) {
            QL_LOG(LogError, 29088);
            return false;
        }
        // In the wrapped form the parser still stands on the property. Stepping into the point
        // makes the search below look among the point's own children, as it already does in the
        // form without a wrapper.
        if (inProperty)
            m.IntoElem();
        if (m.FindChildElem(version == GML212 ? "gml:coordinates" : "gml:pos")) {
            std::vector<double> v;
            GeoXml::ReadValues(m.GetChildData(), version == GML212 ? "," : " ", v);
            // Exactly one pair: more values, or fewer, are no point.
            if (v.size() != 2) {
                QL_LOG(LogError, 29084);
                return false;
            }
            p = QlPoint2D(v[0], v[1]);
        }
    }
    SetPoint(p);
    return true;
}

int QlGeoPoint::GetHandleCount()
{
    return 10;
}

int QlGeoPoint::GetHandle(int handle, QlPoint2D& point)
{
    // Zero and negative numbers go to the base class as well, and each number above 9 answers the
    // point, not just 10.
    if (handle <= 9)
        return QlGeometry::GetHandle(handle, point);
    point = m_point;
    return 1;
}

void QlGeoPoint::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    // A moved box handle ends in Resize, which puts the point at the centre
    // of the box the handle and the point span.
    MoveVertexHandle(&m_point, handle, point);
}

void QlGeoPoint::AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    // There is no room for a second vertex, so adding one replaces the coordinates instead.
    if (handle >= 10)
        SetPoint(point);
}

unsigned int QlGeoPoint::DelNode(int)
{
    return 1;
}

QlRect2D QlGeoPoint::ComputeBounds() const
{
    // Both corners are the point, so width and height are 0; code dividing by the extent must
    // allow for that.
    return QlRect2D(m_point, m_point);
}

}  // namespace Qel

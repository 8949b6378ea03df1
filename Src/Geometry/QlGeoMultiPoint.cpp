/*
 * Keeps a set of plane points in one flat array, m_points, and edits, transforms, stores and reads
 * it as a geometry of dimension 0. The geometry counts as valid while the array holds at least one
 * point. Code that changes the array directly marks the bounds dirty afterwards, and ComputeBounds
 * derives the rectangle from the points. For interactive editing the points are numbered as
 * handles from 10 upwards, while lower numbers belong to the base class. Text and binary forms go
 * through shared helpers, with the array as the common source and target.
 */
#include "QlGeoMultiPoint.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoPartsOps.h"
#include "QlGeoPoint.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXml.h"

#include <algorithm>
#include <cmath>

namespace Qel {

namespace {

bool Near0(double v)
{
    return std::fabs(v) < 1e-10;
}

}  // namespace

QlGeoMultiPoint::QlGeoMultiPoint() = default;

QlGeoMultiPoint::QlGeoMultiPoint(const QlGeoMultiPoint& other) = default;

QlGeoMultiPoint& QlGeoMultiPoint::operator=(const QlGeoMultiPoint& other) = default;

QlGeoMultiPoint::~QlGeoMultiPoint() = default;

// ---- Points --------------------------------------------------------------------------

int QlGeoMultiPoint::GetPointCount() const
{
    return m_points.GetSize();
}

const QlPoint2D* QlGeoMultiPoint::GetPoints() const
{
    return m_points.GetData();
}

bool QlGeoMultiPoint::GetPoint(int i, QlPoint2D& point) const
{
    if (!IsValid() || !HasIndex(i))
        return false;
    point = m_points[i];
    return true;
}

bool QlGeoMultiPoint::SetPoint(int i, const QlPoint2D& point)
{
    if (!IsValid() || !HasIndex(i))
        return false;
    m_points[i] = point;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoMultiPoint::InsertPoint(int i, const QlPoint2D& point)
{
    return InsertPoints(i, &point, 1);
}

bool QlGeoMultiPoint::InsertPoints(int i, const QlPoint2D* points, int n)
{
    if (!HasIndex(i))
        return false;
    m_points.InsertAt(i, points, n);  // copies first: the points may be this one's own
    SetBoundsDirty(true);
    return true;
}

bool QlGeoMultiPoint::RemovePoint(int i)
{
    return RemovePoints(i, 1);
}

bool QlGeoMultiPoint::RemovePoints(int i, int n)
{
    if (!IsValid() || !HasIndex(i))
        return false;
    m_points.RemoveAt(i, n);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoMultiPoint::Make(const QlPoint2D* points, int n)
{
    if (!points || n <= 0) {
        QL_LOG(LogError, 30159);
        return false;
    }
    // Copied into a fresh array before the old one is replaced, so points may lie inside m_points
    // itself. A refused call leaves the present points as they were.
    QlArray<QlPoint2D> copy;
    copy.Append(points, n);
    m_points = std::move(copy);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoMultiPoint::Make(const QlGeoMultiPoint& other)
{
    if (!other.IsValid())
        return false;
    CopyBaseData(other);
    m_points = other.m_points;
    SetBoundsDirty(true);
    return true;
}

// A null pointer is filled with a new object that the caller then owns; an object passed in is
// reused. On a refused index the pointer is left unchanged.
bool QlGeoMultiPoint::GetSub(int i, QlGeoPoint*& point) const
{
    if (!HasIndex(i))
        return false;
    if (!point)
        point = new QlGeoPoint;
    point->Make(m_points[i].x, m_points[i].y);
    return true;
}

// ---- Virtual operations --------------------------------------------------------------

void QlGeoMultiPoint::Clear()
{
    m_points.RemoveAll();
    m_points.FreeExtra();
    SetBoundsDirty(true);
}

int QlGeoMultiPoint::GetDimension() const
{
    return 0;
}

QlGeometry::Type QlGeoMultiPoint::GetType() const
{
    return GeoMultiPoint;
}

QlPoint2D QlGeoMultiPoint::GetInnerPoint() const
{
    // Picks a member from the middle of the array, index 2 for five points, so the result is
    // itself a point of the geometry.
    return m_points.GetSize() ? m_points[m_points.GetSize() / 2] : QlPoint2D(0, 0);
}

bool QlGeoMultiPoint::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                     int) const
{
    if (!IsValid())
        return false;
    const int n = m_points.GetSize();
    int* ones = new int[static_cast<size_t>(n)];
    std::fill(ones, ones + n, 1);
    // The points are handed out as this object's own buffer, with 0, and the counts allocated
    // above with 1. The buffer is valid only until m_points changes. Each point forms a part of
    // its own: three points give the counts 1, 1, 1 and a subCount of 3.
    points.SetData(m_points.GetData(), 0);
    polyCounts.SetData(ones, 1);
    subCount = n;
    return true;
}

bool QlGeoMultiPoint::IsValid() const
{
    if (m_points.GetSize() > 0)
        return true;
    // Testing an empty geometry writes a log record, so code that treats emptiness as normal, such
    // as ToXML and ComputeBounds, looks at the size instead.
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoMultiPoint::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    for (const QlPoint2D& p : m_points) {
        const double d = QlOpPoints::Distance(point, p);
        // A point exactly at the tolerance still hits, so a tolerance of 0 finds coincident
        // points.
        if (d < tolerance || std::fabs(d - tolerance) < 1e-10)
            return true;
    }
    return false;
}

void QlGeoMultiPoint::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoMultiPoint::Inflate(double ratioX, double ratioY)
{
    if (IsValid())
        InflatePoints(m_points.GetData(), m_points.GetSize(), ratioX, ratioY);
}

void QlGeoMultiPoint::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoMultiPoint::Offset(double d)
{
    Offset(d, d);
}

void QlGeoMultiPoint::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(m_points.GetData(), m_points.GetSize(), dx, dy);
}

void QlGeoMultiPoint::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    if (!IsValid())
        return;
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

bool QlGeoMultiPoint::Resize(const QlRect2D& rect)
{
    const QlRect2D old = GetBounds();
    if (Near0(rect.Width()) || Near0(rect.Height())) {
        QL_LOG(LogError, 29812);
        return false;
    }
    // The old extents are divisors below, so a single point, or points in one row or column,
    // cannot be resized.
    if (Near0(old.Width()) || Near0(old.Height())) {
        QL_LOG(LogError, 29195);
        return false;
    }
    const double sx = rect.Width() / old.Width();
    const double sy = rect.Height() / old.Height();
    const QlPoint2D from = old.CenterPoint();
    const QlPoint2D to = rect.CenterPoint();
    // Scales about the old centre and moves to the new one. With x from 0 to 10 fitted to 20 to
    // 40, sx is 2 and the centres are 5 and 30, so x = 10 becomes 2 * 5 + 30 = 40.
    for (QlPoint2D& p : m_points)
        p = QlPoint2D(sx * (p.x - from.x) + to.x, sy * (p.y - from.y) + to.y);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoMultiPoint::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    // Source and destination are the same array, so the points are mirrored in place.
    const bool mirrored = QlOpPoints::Mirror(m_points.GetData(), m_points.GetSize(), m_points.GetData(), p1, p2);
    SetBoundsDirty(true);
    return mirrored;
}

int QlGeoMultiPoint::GetSubCount() const
{
    return m_points.GetSize();
}

void QlGeoMultiPoint::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    Detail::RefTranslate(*translator, m_points.GetData(), m_points.GetSize(), direction);
    SetBoundsDirty(true);
}

void QlGeoMultiPoint::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Detail::PrjForward(*prj, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

void QlGeoMultiPoint::PJInverse(QlPrjCoordSys* prj)
{
    // No validity test here, so an empty multi-point writes no record.
    if (!prj || m_points.GetSize() == 0)
        return;
    Detail::PrjInverse(*prj, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

bool QlGeoMultiPoint::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    Detail::SavePointList(stream, m_points);
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoMultiPoint::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    if (!Detail::LoadPointList(stream, m_points)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoMultiPoint::ToXML(GMLVersionType version, int indent) const
{
    const int n = m_points.GetSize();
    if (n == 0)
        return QlString();
    QlMarkup m;
    switch (version) {
    case GMLNative:
        ShapeKit::AddNativeRoot(m, "vqm:MultiPoint");
        GeoXml::AddPath(m, {"vqm:geoMember", "vqm:Point"});
        GeoXml::AddCoords(m, GeoXml::VqmCoord, m_points.GetData(), n);
        break;
    case GML212:
    case GML310:
    case GML311:
        m.AddElem("gml:multiPointProperty");
        GeoXml::AddPath(m, {"gml:MultiPoint"});
        for (const QlPoint2D& p : m_points) {
            // Each point gets a member element of its own. OutOf climbs back by the levels entered
            // here, so the next member becomes a sibling and is not nested in this one.
            const int levels = GeoXml::AddPath(m, {"gml:pointMember", "gml:Point"});
            if (version == GML212)
                m.AddChildElem("gml:coordinates", GeoXml::Pair(p, ',', true));
            else
                m.AddChildElem("gml:pos", GeoXml::Pair(p, ' ', false));
            GeoXml::OutOf(m, levels);
        }
        break;
    default: return QlString();
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoMultiPoint::FromXML(const QlString& xml, GMLVersionType version)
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
    if (version == GMLNative) {
        if (!m.FindElem("vqm:MultiPoint")) {
            QL_LOG(LogError, 30161);
            return false;
        }
        // Both levels must have been entered before the coordinates are read. When they are not
        // there, the points stay as they are and the call still succeeds.
        if (GeoXml::EnterPath(m, {"vqm:geoMember", "vqm:Point"}) == 2)
            GeoXml::ReadCoords(m, GeoXml::VqmCoord, m_points);
        SetBoundsDirty(true);
        return true;
    }
    const bool inProperty = m.FindElem("gml:multiPointProperty");
    if (inProperty ? !m.FindChildElem("gml:MultiPoint") : !m.FindElem("gml:MultiPoint")) {
        QL_LOG(LogError, 29088);
        return false;
    }
    // The property wrapper is optional. Stepping in makes gml:MultiPoint the current element,
    // where the form without a wrapper already stands, so the loop below finds the members as
    // children in both cases.
    if (inProperty)
        m.IntoElem();
    // 2.1.2 splits at commas and blanks, so both the pair of a member and a
    // list of values read; 3.1 at blanks.
    const char* coordinates = version == GML212 ? "gml:coordinates" : "gml:pos";
    const char* separators = version == GML212 ? ", " : " ";
    while (m.FindChildElem("gml:pointMember")) {
        m.IntoElem();
        const int levels = GeoXml::EnterPath(m, {"gml:Point"});
        if (levels && m.FindChildElem(coordinates)) {
            // Marked before the append, since a failing read returns from inside the loop when
            // earlier members may already have added points.
            SetBoundsDirty(true);
            // The points of the members before stay.
            if (GeoXml::AppendPairs(m.GetChildData(), separators, m_points) < 0) {
                QL_LOG(LogError, 29088);
                return false;
            }
        }
        // Leaves gml:Point if it was entered, and the member itself, so that the search goes on at
        // the next member.
        GeoXml::OutOf(m, levels + 1);
    }
    SetBoundsDirty(true);
    return true;
}

int QlGeoMultiPoint::GetHandleCount()
{
    // Numbers 1 to 9 are left to the base class and the points follow from 10: three points give
    // 12, with handles 10, 11 and 12.
    return m_points.GetSize() + 9;
}

int QlGeoMultiPoint::GetHandle(int handle, QlPoint2D& point)
{
    if (handle <= 9)
        return QlGeometry::GetHandle(handle, point);
    if (HasIndex(handle - 10))
        point = m_points[handle - 10];
    return 1;
}

void QlGeoMultiPoint::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    MoveVertexHandle(m_points.GetData(), handle, point);
}

void QlGeoMultiPoint::AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle < 10)
        return;
    // Handle 10 inserts before the first point, and 10 plus the count appends after the last.
    m_points.InsertAt(handle - 10, point);  // clamped to 0 to the count
    SetBoundsDirty(true);
}

unsigned int QlGeoMultiPoint::DelNode(int handle)
{
    if (handle < 10 || !HasIndex(handle - 10))
        return 0;
    // No minimum is kept: removing the last remaining point leaves an empty geometry, which
    // IsValid then refuses.
    m_points.RemoveAt(handle - 10);
    SetBoundsDirty(true);
    return 1;
}

bool QlGeoMultiPoint::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    // Adds to what the caller's array already holds, so points can be gathered from several
    // geometries.
    points.Append(m_points.GetData(), m_points.GetSize());
    return true;
}

QlRect2D QlGeoMultiPoint::ComputeBounds() const
{
    if (m_points.GetSize() == 0)
        return QlRect2D(0, 0, 0, 0);
    return QlOpPoints::Bounds(m_points.GetData(), m_points.GetSize());
}

}  // namespace Qel

/*
 * Holds an ordered array of control points and does for the derived shapes the work that needs
 * only those points: editing, transforms, conversion, storage and XML. Edits by index check the
 * range first and then mark the bounds dirty, while transforms of the whole list first ask
 * IsValid, which the derived class answers, and leave an invalid shape alone. Derived classes fill
 * the list through SetPoints, CopyFrom, LoadPoints or PointListFromXml. Helpers returning an int
 * give 0 for success or a message id for the caller to log.
 */
#include "QlGeoPointList.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoPartsOps.h"
#include "QlGeoReproject.h"
#include "QlGeoShapeKit.h"

#include <cstdlib>
#include <utility>

namespace Qel {

using namespace ShapeKit;

QlGeoPointList::QlGeoPointList() = default;

QlGeoPointList::QlGeoPointList(const QlGeoPointList& other) = default;

QlGeoPointList& QlGeoPointList::operator=(const QlGeoPointList& other) = default;

QlGeoPointList::~QlGeoPointList() = default;

// ---- Points --------------------------------------------------------------------------

bool QlGeoPointList::Add(const QlPoint2D& point)
{
    m_points.Add(point);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoPointList::Add(const QlPoint2D* points, int count)
{
    m_points.InsertAt(m_points.GetSize(), points, count);  // copies first
    SetBoundsDirty(true);
    return true;
}

bool QlGeoPointList::InsertAt(int index, const QlPoint2D& point)
{
    // An index equal to the count is refused too, so an empty list accepts none; Add is the way to
    // append.
    if (index < 0 || index >= m_points.GetSize())
        return false;
    m_points.InsertAt(index, point);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoPointList::SetAt(int index, const QlPoint2D& point)
{
    if (index < 0 || index >= m_points.GetSize())
        return false;
    m_points[index] = point;
    SetBoundsDirty(true);
    return true;
}

bool QlGeoPointList::GetAt(int index, QlPoint2D& point) const
{
    if (index < 0 || index >= m_points.GetSize())
        return false;
    point = m_points[index];
    return true;
}

bool QlGeoPointList::RemoveAt(int index)
{
    if (index < 0 || index >= m_points.GetSize())
        return false;
    m_points.RemoveAt(index);
    SetBoundsDirty(true);
    return true;
}

void QlGeoPointList::RemoveAll()
{
    m_points.RemoveAll();
    SetBoundsDirty(true);
}

// ---- Virtual operations ------------------------------------------------------------

void QlGeoPointList::Clear()
{
    RemoveAll();
}

int QlGeoPointList::GetDimension() const
{
    return 1;
}

QlPoint2D QlGeoPointList::GetInnerPoint() const
{
    const int n = m_points.GetSize();
    // With 5 points this is index 2, and with 4 also index 2, the later of the two middle points.
    return n > 0 ? m_points[n / 2] : ComputeBounds().CenterPoint();
}

void QlGeoPointList::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoPointList::Inflate(double ratioX, double ratioY)
{
    // No dirty mark follows, because InflatePoints scales the cached bounds along with the points.
    if (IsValid())
        InflatePoints(m_points.GetData(), m_points.GetSize(), ratioX, ratioY);
}

void QlGeoPointList::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoPointList::Offset(double d)
{
    Offset(d, d);
}

void QlGeoPointList::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(m_points.GetData(), m_points.GetSize(), dx, dy);
}

void QlGeoPointList::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    if (!IsValid())
        return;
    // A turned box is in general not the box of the turned shape, so unlike scaling and shifting
    // this needs the bounds computed again.
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

bool QlGeoPointList::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid())
        return false;
    QlOpPoints::Mirror(m_points.GetData(), m_points.GetSize(), m_points.GetData(), p1, p2);
    SetBoundsDirty(true);
    return true;
}

void QlGeoPointList::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!translator || !IsValid())
        return;
    Detail::RefTranslate(*translator, m_points.GetData(), m_points.GetSize(), direction);
    SetBoundsDirty(true);
}

void QlGeoPointList::PJForward(QlPrjCoordSys* prj)
{
    if (!prj || !IsValid())
        return;
    Detail::PrjForward(*prj, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

void QlGeoPointList::PJInverse(QlPrjCoordSys* prj)
{
    if (!prj || !IsValid())
        return;
    Detail::PrjInverse(*prj, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

bool QlGeoPointList::SaveGeoData(QlStream& stream, QlDataCodec::CodecType, bool) const
{
    // Three points take 4 + 3 * 16 = 52 bytes.
    Detail::SavePointList(stream, m_points);
    return stream.GetStatus() == QlStreamOK;
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoPointList::GetHandleCount()
{
    return 9 + m_points.GetSize();
}

int QlGeoPointList::GetHandle(int handle, QlPoint2D& point)
{
    if (handle <= 9)
        return QlGeometry::GetHandle(handle, point);
    // With 3 points, handles 10 to 12 answer and 13 returns 0.
    if (handle - 10 >= m_points.GetSize())
        return 0;
    point = m_points[handle - 10];
    return 1;
}

void QlGeoPointList::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    MoveVertexHandle(m_points.GetData(), handle, point);
}

void QlGeoPointList::AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle <= 9)
        return;
    // With 3 points, handle 11 inserts before point 1, while 13 and above append. The handles of
    // the points behind the new one move up by one.
    m_points.InsertAt(handle - 10, point);  // clamped to the point count
    SetBoundsDirty(true);
}

// Points behind the removed one drop by one handle number, so deleting several by number has to
// run from the highest down.
unsigned int QlGeoPointList::DelNode(int handle)
{
    if (handle >= 10 && handle - 10 < m_points.GetSize()) {
        m_points.RemoveAt(handle - 10);
        SetBoundsDirty(true);
    }
    return 1;
}

bool QlGeoPointList::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    if (!IsValid())
        return false;
    // Adds to what the caller's array already holds; nothing is cleared.
    points.Append(m_points);
    return true;
}

// ---- For the classes ---------------------------------------------------------------

bool QlGeoPointList::SetPoints(const QlPoint2D* points, int count, int minimum)
{
    if (!points || count < minimum)
        return false;
    // The copy is complete before m_points is replaced, so the source may lie inside this shape's
    // own array.
    QlArray<QlPoint2D> copy;
    copy.Append(points, count);
    m_points = std::move(copy);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoPointList::CopyFrom(const QlGeoPointList& source)
{
    if (!source.IsValid())
        return false;
    // Comes after the validity check, so an invalid shape refuses a copy from itself as well.
    if (&source == this)
        return true;
    CopyBaseData(source);
    m_points = source.m_points;
    return true;
}

bool QlGeoPointList::LoadPoints(QlStream& stream)
{
    if (!Detail::LoadPointList(stream, m_points))
        return false;
    SetBoundsDirty(true);
    return true;
}

int QlGeoPointList::ResizePoints(const QlRect2D& target, bool strict)
{
    const QlRect2D bounds = GetBounds();
    if (strict) {
        if (const int refusal = ResizeRefusal(target, bounds))
            return refusal;
    } else {
        // The loose form refuses only when both extents vanish, so a purely horizontal or vertical
        // shape can still be resized.
        if (Near0(target.Width()) && Near0(target.Height()))
            return 29812;
        if (Near0(bounds.Width()) && Near0(bounds.Height()))
            return 29195;
    }
    // Bounds from x 0 to 10 and a target from 20 to 40 give sx 2 and centres 5 and 30: x 0 goes to
    // 2 * (0 - 5) + 30 = 20, and x 10 to 40. An extent near 0 gets ratio 0, which avoids the
    // division and puts each point on the target's centre line in that direction.
    const double sx = Near0(bounds.Width()) ? 0 : target.Width() / bounds.Width();
    const double sy = Near0(bounds.Height()) ? 0 : target.Height() / bounds.Height();
    const QlPoint2D from = bounds.CenterPoint();
    const QlPoint2D to = target.CenterPoint();
    for (QlPoint2D& p : m_points)
        p = QlPoint2D(sx * (p.x - from.x) + to.x, sy * (p.y - from.y) + to.y);
    SetBoundsDirty(true);
    return 0;
}

QlString QlGeoPointList::PointListXml(const char* root, int indent) const
{
    QlMarkup m;
    AddNativeRoot(m, root);
    for (const QlPoint2D& p : m_points)
        AddCoord(m, "vqm:Point", p);
    QlString count;
    count.Format("%d", m_points.GetSize());
    // The count is written behind the points, which is why PointListFromXml has to rewind after
    // reading it.
    m.AddChildElem("vqm:pointNumber", count.Cstr());
    return Finish(m, indent);
}

int QlGeoPointList::PointListFromXml(const QlString& xml, const char* root, int noRoot, int badCount)
{
    QlMarkup m(xml.Cstr());
    if (!m.FindElem(root))
        return noRoot;
    if (!m.FindChildElem("vqm:pointNumber"))
        return badCount;
    // The integer the number begins with, as the C runtime reads it.
    QlString number(m.GetChildData());
    number.TrimLeft(" \r\n\t");
    // Trailing text is ignored, so "12abc" gives 12, while text without leading digits gives 0 and
    // is refused below. A number too large for the type saturates and fails the length check.
    const long long count = std::strtoll(number.Cstr(), nullptr, 10);
    // Checked before the array is sized, so a huge number in a short text cannot force a huge
    // allocation, and the count fits the cast to int.
    if (count <= 0 || count > xml.GetLength())
        return badCount;
    // Finding the number moved the child position past the points that precede it; without the
    // reset the loop would miss them.
    m.ResetChildPos();
    m_points.SetSize(static_cast<int>(count));
    // The index advances only for a point that has a coordinate element. With a count of 2 and
    // three points, the first of them empty, the second and third fill indexes 0 and 1.
    for (int i = 0; i < count && m.FindChildElem("vqm:Point");) {
        m.IntoElem();
        if (m.FindChildElem("vqm:coord")) {
            m.IntoElem();
            ChildNumber(m, "vqm:X", m_points[i].x);
            ChildNumber(m, "vqm:Y", m_points[i].y);
            m.OutOfElem();
            ++i;
        }
        // Each step into an element is paired with a step out, so the next search continues among
        // the root's children.
        m.OutOfElem();
    }
    SetBoundsDirty(true);
    return 0;
}

void QlGeoPointList::HandOut(QlPoint2D* polyline, int count, QlAutoPtr<QlPoint2D>& points,
                             QlAutoPtr<int>& polyCounts, int& subCount)
{
    // Flag 1 gives the polyline away, so the caller must not free it afterwards.
    points.SetData(polyline, 1);
    polyCounts.SetData(new int[1]{count}, 1);
    subCount = 1;
}

}  // namespace Qel

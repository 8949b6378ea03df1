// The walks over parts that the line and the measured line share: one point
// array holding all parts one after another and one array of part sizes,
// with plane points or measured ones (x and y, the measure in z). The walks
// only move points and sizes; the classes test, log and mark their bounds.
// Internal to the library.
#pragma once

#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlStream.h"
#include "QlGeoReproject.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Qel {

class QlGeoRegionPrepared;

namespace Detail {

// QlGeoRegion::CheckPolygon, with the ring bounds and ring tests of the
// prepared form of the same rings when given.
void RingSigns(const QlPoint2D* points, const int* polyCounts, const QlGeoRegionPrepared* prepared, int subCount,
               int* signs);

// The part count a body's header holds in its low 24 bits (the codec takes
// the top byte).
const uint32_t HeaderParts = 0x00FFFFFF;

// Reads n elements and tells whether all of them arrived. A file stream
// reports its end on the read that takes its last bytes, so what was
// delivered is told by the position, not the status.
template <class T>
bool ReadAll(QlStream& stream, T* data, unsigned long long n)
{
    const unsigned long long before = stream.GetPosition();
    if (n > 0)
        stream.Load(data, static_cast<unsigned int>(n));
    return stream.GetPosition() == before + n * sizeof(T);
}

// The point-list body of the multi-point and of the shapes drawn through
// control points: an int32 count, then x and y of each point as doubles.
inline void SavePointList(QlStream& stream, const QlArray<QlPoint2D>& points)
{
    const int n = points.GetSize();
    stream << n;
    if (n > 0)
        stream.Save(reinterpret_cast<const double*>(points.GetData()), 2u * static_cast<unsigned int>(n));
}

// False, points unchanged, when the count is negative or the bytes left
// hold fewer points than it says.
inline bool LoadPointList(QlStream& stream, QlArray<QlPoint2D>& points)
{
    static_assert(sizeof(QlPoint2D) == 2 * sizeof(double), "points are read as pairs of doubles");
    int n = -1;
    if (stream.CanRead(sizeof n))
        stream >> n;
    if (n < 0 || !stream.CanRead(16ULL * static_cast<unsigned int>(n)))
        return false;
    QlArray<QlPoint2D> read;
    read.SetSize(n);
    if (!ReadAll(stream, reinterpret_cast<double*>(read.GetData()), 2ULL * static_cast<unsigned int>(n)))
        return false;
    points = std::move(read);
    return true;
}

inline QlPoint2D PlaneOf(const QlPoint2D& p)
{
    return p;
}

inline QlPoint2D PlaneOf(const QlPoint3D& p)
{
    return QlPoint2D(p.x, p.y);
}

// x and y become q; a measure stays.
inline void SetPlane(QlPoint2D& p, const QlPoint2D& q)
{
    p = q;
}

inline void SetPlane(QlPoint3D& p, const QlPoint2D& q)
{
    p.x = q.x;
    p.y = q.y;
}

// The part sizes of a body, each held against the bytes left before anything
// is allocated for them; total receives their sum. False when they do not
// fit, a size is negative or the sum goes beyond an int.
inline bool ReadSizes(QlStream& stream, long long parts, QlArray<int>& sizes, int& total)
{
    if (parts < 0 || !stream.CanRead(static_cast<unsigned long long>(parts) * sizeof(int)))
        return false;
    QlArray<int> read;
    read.SetSize(static_cast<int>(parts));
    if (!ReadAll(stream, read.GetData(), static_cast<unsigned long long>(parts)))
        return false;
    long long sum = 0;
    for (int size : read) {
        sum += size;
        if (size < 0 || sum > INT_MAX)
            return false;
    }
    sizes = std::move(read);
    total = static_cast<int>(sum);
    return true;
}

// At least one part and none of fewer than 2 points.
inline bool PartsValid(const QlArray<int>& sizes)
{
    if (sizes.GetSize() == 0)
        return false;
    for (int size : sizes)
        if (size < 2)
            return false;
    return true;
}

inline int SumOfSizes(const QlArray<int>& sizes)
{
    long long sum = 0;
    for (int size : sizes)
        sum += size;
    return static_cast<int>(sum);
}

// The index of the first point of part index (0 to part count).
inline int PartOffset(const QlArray<int>& sizes, int index)
{
    int offset = 0;
    for (int i = 0; i < index && i < sizes.GetSize(); ++i)
        offset += sizes[i];
    return offset;
}

// The size of part index; 0 when there is none.
inline int PartSize(const QlArray<int>& sizes, int index)
{
    return index >= 0 && index < sizes.GetSize() ? sizes[index] : 0;
}

// The first point of part index; null when there is no such part.
template <class P>
const P* PartStart(const QlArray<P>& points, const QlArray<int>& sizes, int index)
{
    if (index < 0 || index >= sizes.GetSize())
        return nullptr;
    const P* all = points.GetData();
    return all ? all + PartOffset(sizes, index) : nullptr;
}

// Point index becomes point; false when there is no such point.
template <class P>
bool SetPointAt(QlArray<P>& points, int index, const P& point)
{
    if (index < 0 || index >= points.GetSize())
        return false;
    points[index] = point;
    return true;
}

// Handle 10 + i, i from 0: x and y of point i and 1; -1 when there is none.
template <class P>
int VertexHandle(const QlArray<P>& points, int handle, QlPoint2D& point)
{
    const int i = handle - 10;
    if (i < 0 || i >= points.GetSize())
        return -1;
    point = PlaneOf(points[i]);
    return 1;
}

// One part of count points, copied (they may be the geometry's own).
template <class P>
void TakeOnePart(const P* points, int count, QlArray<P>& out, QlArray<int>& sizes)
{
    out.Append(points, count);
    sizes.Add(count);
}

// A new last part of count points (which may be the geometry's own).
template <class P>
void AppendPart(QlArray<P>& points, QlArray<int>& sizes, const P* part, int count)
{
    points.InsertAt(points.GetSize(), part, count);  // copies first
    sizes.Add(count);
}

// The parts of 2 or more points among the subCount given one after another,
// appended to out and outSizes; the walk passes every part, taken or not.
// all receives the sum of every size. False, nothing taken, when a size is
// negative (the walk would go before the first point), the sizes sum beyond
// an int or an array is missing.
template <class P>
bool TakeParts(const P* points, const int* sizes, int subCount, QlArray<P>& out, QlArray<int>& outSizes,
               long long& all)
{
    all = 0;
    long long kept = 0;
    if (subCount > 0 && !sizes)
        return false;
    for (int i = 0; i < subCount; ++i) {
        if (sizes[i] < 0)
            return false;
        all += sizes[i];
        if (sizes[i] >= 2)
            kept += sizes[i];
    }
    if (all > INT_MAX || (all > 0 && !points))
        return false;
    out.SetCapacity(static_cast<int>(kept));
    const P* part = points;
    for (int i = 0; i < subCount; ++i) {
        if (sizes[i] >= 2) {
            out.Append(part, sizes[i]);
            outSizes.Add(sizes[i]);
        }
        part += sizes[i];
    }
    return true;
}

// In the part with the most points (the first of equal ones): the midpoint
// of 2 points, else its point n / 2; (0, 0) without parts.
template <class P>
QlPoint2D PartsInnerPoint(const P* points, const QlArray<int>& sizes)
{
    if (sizes.GetSize() == 0)
        return QlPoint2D(0, 0);
    int longest = 0;
    for (int i = 1; i < sizes.GetSize(); ++i)
        if (sizes[i] > sizes[longest])
            longest = i;
    const int n = sizes[longest];
    if (n <= 0)
        return QlPoint2D(0, 0);
    const P* part = points + PartOffset(sizes, longest);
    if (n == 2)
        return QlPoint2D((part[0].x + part[1].x) / 2, (part[0].y + part[1].y) / 2);
    return PlaneOf(part[n / 2]);
}

// The plane lengths of the segments of every part; nothing joins two parts.
template <class P>
double PartsLength(const P* points, const QlArray<int>& sizes)
{
    double length = 0;
    int first = 0;
    for (int size : sizes) {
        for (int k = first + 1; k < first + size; ++k)
            length += QlOpPoints::Distance(PlaneOf(points[k - 1]), PlaneOf(points[k]));
        first += size;
    }
    return length;
}

template <class P>
void ReverseParts(P* points, const QlArray<int>& sizes)
{
    for (int size : sizes) {
        std::reverse(points, points + size);
        points += size;
    }
}

// The part that holds point i: the first whose running size total exceeds
// i; -1 when none does.
inline int PartOfPoint(const QlArray<int>& sizes, long long i)
{
    long long running = 0;
    for (int part = 0; part < sizes.GetSize(); ++part) {
        running += sizes[part];
        if (running > i)
            return part;
    }
    return -1;
}

// Inserts point before point handle - 10 (clamped to the point count); the
// part holding that position grows, a point after the last one joins the
// last part, and a geometry without parts gets a part of one point.
template <class P>
void InsertHandlePoint(QlArray<P>& points, QlArray<int>& sizes, int handle, const P& point)
{
    const int want = handle - 10;
    const int index = std::min(want, points.GetSize());
    points.InsertAt(index, point);
    if (sizes.GetSize() == 0) {
        sizes.Add(1);
        return;
    }
    const int part = PartOfPoint(sizes, want);
    ++sizes[part < 0 ? sizes.GetSize() - 1 : part];
}

// Removes point handle - 10 and the part it leaves empty; false when there
// is no such point.
template <class P>
bool RemoveHandlePoint(QlArray<P>& points, QlArray<int>& sizes, int handle)
{
    const long long i = static_cast<long long>(handle) - 10;
    if (i < 0 || i >= points.GetSize())
        return false;
    const int part = PartOfPoint(sizes, i);
    points.RemoveAt(static_cast<int>(i));
    if (sizes[part] == 1)
        sizes.RemoveAt(part);
    else
        --sizes[part];
    return true;
}

// Removes part index; false when there is none.
template <class P>
bool RemovePart(QlArray<P>& points, QlArray<int>& sizes, int index)
{
    if (index < 0 || index >= sizes.GetSize())
        return false;
    points.RemoveAt(PartOffset(sizes, index), sizes[index]);
    sizes.RemoveAt(index);
    return true;
}

// x and y of every point scaled from the extent old onto rect about their
// centres; a side of old of zero length puts every point on the centre
// line, a negative side of rect mirrors. 0 when done, otherwise the
// message id of the refusal: rect (29812) or old (29195) of zero width and
// height.
template <class P>
int ResizePlane(QlArray<P>& points, const QlRect2D& old, const QlRect2D& rect)
{
    const auto near0 = [](double v) { return v > -1e-10 && v < 1e-10; };
    if (near0(rect.Width()) && near0(rect.Height()))
        return 29812;
    if (near0(old.Width()) && near0(old.Height()))
        return 29195;
    const double sx = near0(old.Width()) ? 0 : rect.Width() / old.Width();
    const double sy = near0(old.Height()) ? 0 : rect.Height() / old.Height();
    const QlPoint2D from = old.CenterPoint();
    const QlPoint2D to = rect.CenterPoint();
    for (P& p : points)
        SetPlane(p, QlPoint2D(sx * (p.x - from.x) + to.x, sy * (p.y - from.y) + to.y));
    return 0;
}

// A new array of the plane points of each part, appended to lines, which
// owns them.
template <class P>
void AppendPlaneParts(const P* points, const QlArray<int>& sizes, QlArray<QlArray<QlPoint2D>*>& lines)
{
    for (int size : sizes) {
        QlArray<QlPoint2D>* copy = new QlArray<QlPoint2D>;
        copy->SetSize(size);
        for (int i = 0; i < size; ++i)
            (*copy)[i] = PlaneOf(points[i]);
        lines.Add(copy);
        points += size;
    }
}

// convert(first point, size) for every part of at least one point, in part
// order.
template <class P, class Convert>
void EachPart(P* points, const QlArray<int>& sizes, Convert convert)
{
    for (int size : sizes) {
        if (size > 0)
            convert(points, size);
        points += size;
    }
}

// The points converted in place part by part by the coordinate-system
// library, its results not looked at.
template <class P>
void ForwardParts(QlPrjCoordSys& prj, P* points, const QlArray<int>& sizes)
{
    EachPart(points, sizes, [&](P* part, int size) { PrjForward(prj, part, size); });
}

template <class P>
void InverseParts(QlPrjCoordSys& prj, P* points, const QlArray<int>& sizes)
{
    EachPart(points, sizes, [&](P* part, int size) { PrjInverse(prj, part, size); });
}

template <class P>
void TranslateParts(QlRefTranslator& translator, P* points, const QlArray<int>& sizes, bool direction)
{
    EachPart(points, sizes, [&](P* part, int size) { RefTranslate(translator, part, size, direction); });
}

}  // namespace Detail
}  // namespace Qel

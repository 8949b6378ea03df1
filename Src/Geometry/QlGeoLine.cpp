/*
 * Keeps a polyline of one or more parts in two arrays, all points in a row in m_points and the
 * size of each part in m_polyCounts, and builds, edits, measures, resamples and converts it to and
 * from GML. The sizes have to add up to the number of points, so code that inserts points corrects
 * the sizes along with them. Walks over the parts carry a running offset that grows by the size of
 * the part just finished. Changes that can move the outline mark the bounds dirty. The Make
 * overloads check their input before they touch the old content, so a refused call leaves the line
 * as it was.
 */
#include "QlGeoLine.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStyle.h"
#include "QlGeoPartsOps.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXml.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <utility>

namespace Qel {

namespace {

bool Near0(double v)
{
    // Both limits are exclusive and absolute, whatever the size of the coordinates; NaN fails both
    // tests and does not count as zero.
    return v > -1e-10 && v < 1e-10;
}

// The point at t along the segment a -> b of length h; a vertical segment
// moves y alone.
QlPoint2D AlongSegment(const QlPoint2D& a, const QlPoint2D& b, double h, double t)
{
    // The direction comes from comparing the y values, and h is not used here.
    if (Near0(a.x - b.x))
        return QlPoint2D(a.x, b.y > a.y ? a.y + t : a.y - t);
    if (Near0(h))
        return a;
    // From (0,0) to (3,4) with h = 5 and t = 2.5 the factor is 0.5 and the result (1.5, 2).
    return a + (t / h) * (b - a);
}

}  // namespace

QlGeoLine::QlGeoLine() = default;

QlGeoLine::QlGeoLine(const QlGeoLine& other) = default;

QlGeoLine& QlGeoLine::operator=(const QlGeoLine& other) = default;

QlGeoLine::~QlGeoLine() = default;

// ---- Construction ------------------------------------------------------------------

unsigned char QlGeoLine::Make(const QlPoint2D& p1, const QlPoint2D& p2)
{
    // The general overload copies the points, so an array that ends with this call is enough.
    const QlPoint2D ends[2] = {p1, p2};
    return Make(ends, 2);
}

unsigned char QlGeoLine::Make(const QlPoint2D* points, int count)
{
    if (!points || count < 2) {
        QL_LOG(LogError, 29946);
        return 0;
    }
    // The line's own storage takes the points where they fit it, are not
    // its own and leave little of it unused: a line made again and again
    // allocates nothing, and a short one does not keep a long one's room.
    const QlPoint2D* own = m_points.GetData();
    // Held as long long so that 4 * count below is worked out without int overflow. For 10 points
    // the storage is reused with a capacity from 10 to 296.
    const long long room = m_points.GetCapacity();
    // std::less orders pointers into unrelated arrays reliably, which the built-in < does not
    // promise.
    const std::less<const QlPoint2D*> before;
    // Two half-open ranges overlap when each begins before the other ends. The whole capacity is
    // tested, not just the points in use.
    const bool aliased = own && before(points, own + room) && before(own, points + count);
    if (!aliased && room >= count && room <= 4LL * count + 256 && m_polyCounts.GetCapacity() >= 1) {
        DropDerivedForm();
        // The new elements have no values yet; the copy right after fills all of them.
        m_points.SetSizeUninitialized(count);
        std::copy(points, points + count, m_points.GetData());
        m_polyCounts.SetSizeUninitialized(1);
        m_polyCounts[0] = count;
        SetBounds(QlRect2D(0, 0, 0, 0));
        // The zero rectangle is only a placeholder; without the dirty mark it would pass for the
        // extent of the new points.
        SetBoundsDirty(true);
        return 1;
    }
    // The points may lie in this line's own storage, so they are copied out before Clear drops it.
    QlArray<QlPoint2D> copy;
    QlArray<int> sizes;
    Detail::TakeOnePart(points, count, copy, sizes);
    Clear();
    SetParts(std::move(copy), std::move(sizes));
    return 1;
}

unsigned char QlGeoLine::Make(const QlPoint2D* points, const int* polyCounts, int subCount)
{
    // A negative size would move the walk before the first point: refused
    // like sizes that sum to nothing.
    QlArray<QlPoint2D> copy;
    QlArray<int> sizes;
    long long all = 0;
    // The parts go into local arrays first: the input may belong to this line, and a refusal must
    // leave the old parts in place.
    if (!Detail::TakeParts(points, polyCounts, subCount, copy, sizes, all) || all <= 0) {
        QL_LOG(LogError, 29733);
        return 0;
    }
    Clear();
    SetParts(std::move(copy), std::move(sizes));
    return 1;
}

unsigned char QlGeoLine::Make(const QlGeoLine& other)
{
    // An empty other is refused and logged like any input without points, and this line then keeps
    // its content.
    const unsigned char made = Make(other.m_points.GetData(), other.m_polyCounts.GetData(), other.GetSubCount());
    if (made)
        SetBounds(other.GetBounds());
    return made;
}

// ---- Parts -------------------------------------------------------------------------

unsigned char QlGeoLine::AddSub(const QlPoint2D* points, int count)
{
    if (!points || count < 2) {
        QL_LOG(LogError, 29946);
        return 0;
    }
    // The helper gets both arrays because the points and the new size have to be added together.
    Detail::AppendPart(m_points, m_polyCounts, points, count);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoLine::InsertSub(int index, const QlPoint2D* points, int count)
{
    // An index equal to the number of parts is allowed and puts the new part at the end.
    if (!points || count < 2 || index < 0 || index > m_polyCounts.GetSize()) {
        QL_LOG(LogError, 29311);
        return 0;
    }
    // With sizes {3, 4}, two points inserted as part 1 go in at flat index 3, and the sizes become
    // {3, 2, 4}.
    m_points.InsertAt(GetPartOffset(index), points, count);
    m_polyCounts.InsertAt(index, count);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoLine::GetSub(int index, QlGeoLine*& sub) const
{
    if (index < 0 || index >= m_polyCounts.GetSize())
        return 0;
    // A null sub is replaced by a new line that is left to the caller, even if Make then refuses
    // the part; a line passed in is overwritten.
    if (!sub)
        sub = new QlGeoLine;
    return sub->Make(GetPoints(index), m_polyCounts[index]);
}

// ---- Vertices ------------------------------------------------------------------------

unsigned char QlGeoLine::SetPoint(int index, const QlPoint2D& point)
{
    // The index addresses the flat point list, with no part named. A refused index leaves the
    // bounds as they are.
    if (!Detail::SetPointAt(m_points, index, point))
        return 0;
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoLine::InsertPoint(int part, int position, QlPoint2D& point)
{
    if (!IsValid() || part < 0 || part >= m_polyCounts.GetSize())
        return 0;
    // Positions out of range are pulled to the part's ends instead of refused. With sizes {3, 4},
    // position 9 in part 0 becomes 3, so the point lands at flat index 3, behind the last point of
    // part 0, and the sizes become {4, 4}.
    position = std::clamp(position, 0, m_polyCounts[part]);
    m_points.InsertAt(GetPartOffset(part) + position, point);
    ++m_polyCounts[part];
    SetBoundsDirty(true);
    return 1;
}

QlPoint2D QlGeoLine::GetStartNode() const
{
    // An invalid line answers (0, 0), which could also be a real vertex; a caller that must tell
    // them apart asks IsValid first.
    return IsValid() ? m_points[0] : QlPoint2D(0, 0);
}

QlPoint2D QlGeoLine::GetEndNode() const
{
    // This is the end of the first part, not the last point of the array, when the line has
    // several parts.
    return IsValid() ? m_points[m_polyCounts[0] - 1] : QlPoint2D(0, 0);
}

// ---- Whole line ----------------------------------------------------------------------

unsigned char QlGeoLine::Joint(QlGeoLine* other)
{
    // Only single-part lines can be joined, since the result is again one part whose size is the
    // whole point count.
    if (!other || !IsValid() || !other->IsValid() || GetSubCount() != 1 || other->GetSubCount() != 1)
        return 0;
    const QlPoint2D S = m_points[0];
    const QlPoint2D E = m_points[m_points.GetSize() - 1];
    const QlPoint2D s = other->m_points[0];
    const QlPoint2D e = other->m_points[other->m_points.GetSize() - 1];
    // Squared distances are enough, because they are only compared with each other.
    const double d1 = QlOpPoints::DistanceSquare(S, s);
    const double d2 = QlOpPoints::DistanceSquare(S, e);
    const double d3 = QlOpPoints::DistanceSquare(E, s);
    const double d4 = QlOpPoints::DistanceSquare(E, e);
    // Ties prefer the first case to the second, those two to the third and
    // the third to the fourth.
    const double m = d1 <= d2 ? d1 : d2;
    // For S (0,0), E (10,0), s (10,1) and e (20,0) the squares are 101, 400, 1 and 100. The third
    // is smallest, so kind is 3 and other is appended as it stands.
    const int kind = d4 < std::min(d3, m) ? 4 : d3 < m ? 3 : d1 <= d2 ? 1 : 2;
    // The end of other that is to meet this line must face it: for kind 1 s has to come last
    // before S, for kind 4 e has to come first after E. The caller's other stays reversed
    // afterwards.
    if (kind == 1 || kind == 4)
        other->Reverse();
    const QlArray<QlPoint2D> theirs = other->m_points;  // a copy: other may be this line
    if (kind <= 2)
        m_points.InsertAt(0, theirs);
    else
        m_points.Append(theirs);
    // Both meeting points are kept, even if they coincide, so the size is the plain sum of the
    // two.
    m_polyCounts[0] = m_points.GetSize();
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoLine::Reverse()
{
    if (!IsValid())
        return 0;
    // The same points in another order cover the same rectangle, so the bounds are not marked
    // dirty.
    Detail::ReverseParts(m_points.GetData(), m_polyCounts);
    return 1;
}

// ---- Positions along the line ----------------------------------------------------------

int QlGeoLine::GetXYAtPos(double percent, QlPoint2D& point) const
{
    // Written as a negated range so that NaN is refused too. The small slack lets a percentage
    // that is off by rounding still reach the ends.
    if (!(percent >= -1e-10 && percent <= 100.0000000001) || GetSubCount() != 1 || m_points.GetSize() == 0)
        return -1;
    const double length = GetLength();
    const int n = m_points.GetSize();
    const QlPoint2D* p = m_points.GetData();
    // The clamp takes the slack back, so d never lies outside the line.
    const double d = std::clamp(percent * length / 100, 0.0, length);
    if (Near0(d)) {
        point = p[0];
        return 0;
    }
    // The stored end point is returned exactly, with n - 2 as the index of the last segment.
    if (Near0(d - length)) {
        point = p[n - 1];
        return n - 2;
    }
    // The segments are summed in the order GetLength sums them.
    double a = 0;
    for (int i = 0; i + 1 < n; ++i) {
        const double h = QlOpPoints::Distance(p[i], p[i + 1]);
        // Segments of no length are passed over because h is the divisor below. A distance that
        // falls on a vertex moves on to the segment starting there: along (0,0), (10,0), (10,10),
        // 50 percent gives (10,0) in segment 1 and 75 percent gives (10,5) in segment 1.
        if (Near0(h) || d >= a + h) {
            a += h;
            continue;
        }
        point = p[i] + ((d - a) / h) * (p[i + 1] - p[i]);
        return i;
    }
    // Reached when rounding or skipped segments leave d at or beyond the summed length.
    point = p[n - 1];
    return n - 2;
}

QlPoint2D QlGeoLine::FindPointOnLineByDistance(double distance) const
{
    if (!IsValid())
        return QlPoint2D(0, 0);
    const QlPoint2D* p = m_points.GetData();
    // Distances outside the line are held to its ends: negative ones give the first point, those
    // beyond the total length the last.
    if (distance < 0)
        return p[0];
    double a = 0;
    int first = 0;
    // Only lengths inside the parts count, not the gaps between them. With parts of length 10 and
    // 5, distance 12 lies 2 along the second part, and distance 10 gives the end of the first.
    for (int size : m_polyCounts) {
        for (int k = first; k + 1 < first + size; ++k) {
            const double h = QlOpPoints::Distance(p[k], p[k + 1]);
            // An exact hit returns the stored vertex, free of interpolation error.
            if (distance == a + h)
                return p[k + 1];
            if (distance < a + h)
                return AlongSegment(p[k], p[k + 1], h, distance - a);
            a += h;
        }
        first += size;
    }
    return p[m_points.GetSize() - 1];
}

unsigned char QlGeoLine::ResampleEquidistantly(QlGeoLine& result, double step) const
{
    if (!IsValid())
        return 0;
    // Each part's output is held to its length / step + 2 points (its first,
    // one a step, its end); the sum must be countable.
    const QlPoint2D* p = m_points.GetData();
    QlArray<int> rooms;
    rooms.SetCapacity(GetSubCount());
    double total = 0;
    int offset = 0;
    for (int size : m_polyCounts) {
        // A part of length 10 with step 3 gets floor(3.33) + 2 = 5 places: its start, the points
        // at 3, 6 and 9, and its end. A zero, negative or NaN step gets 0, which the test below
        // refuses.
        const double room = step > 0 ? std::floor(QlOpLines::Length(p + offset, size) / step) + 2 : 0;
        total += room;
        // The total is kept as a double, so a tiny step cannot overflow it before this comparison,
        // and the cast to int below is within range.
        if (!(room > 0 && total <= INT_MAX)) {
            QL_LOG(LogError, 30147);
            return 0;
        }
        rooms.Add(static_cast<int>(room));
        offset += size;
    }
    QlArray<QlPoint2D> out;
    out.SetCapacity(static_cast<int>(total));
    QlArray<int> sizes;
    sizes.SetCapacity(GetSubCount());
    int first = 0;
    for (int part = 0; part < m_polyCounts.GetSize(); ++part) {
        const int size = m_polyCounts[part];
        const int start = out.GetSize();
        const int capacity = start + rooms[part];
        // Each part starts afresh at its own first point; no remainder is carried over from the
        // part before.
        out.Add(p[first]);
        double walked = 0;  // since the last point put out
        for (int k = first; k + 1 < first + size && out.GetSize() < capacity; ++k) {
            const QlPoint2D& A = p[k];
            const QlPoint2D& B = p[k + 1];
            const double before = walked;
            walked = before + QlOpPoints::Distance(A, B);
            // atan2 accepts a segment of no length and gives angle 0, so nothing is divided by the
            // length.
            const double angle = std::atan2(B.y - A.y, B.x - A.x);
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            // The distance left over from earlier segments shortens the way to the first new
            // point. With step 3 and two segments of length 10, the first yields points at 3, 6
            // and 9 and leaves 1; the second then starts with walked = 11 and yields points at 2,
            // 5 and 8.
            for (double along = step - before; walked >= step; along += step) {
                out.Add(QlPoint2D(A.x + along * c, A.y + along * s));
                walked -= step;
            }
        }
        // The part's end: kept when at least half a step from the last point
        // put out, otherwise it takes that point's place.
        const QlPoint2D& last = p[first + size - 1];
        QlPoint2D& previous = out[out.GetSize() - 1];
        // With step 3, a part of length 10 ends 1 after the point at 9, less than 1.5, so the end
        // replaces that point; at length 11 the gap is 2 and the end is added.
        if (QlOpPoints::Distance(previous, last) >= step / 2 && out.GetSize() < capacity)
            out.Add(last);
        else
            previous = last;
        sizes.Add(out.GetSize() - start);
        first += size;
    }
    // The points are read from this line and gathered in out before result changes, so result may
    // be this same line.
    result.Make(out.GetData(), sizes.GetData(), sizes.GetSize());
    return 1;
}

// ---- Virtual operations --------------------------------------------------------------

int QlGeoLine::GetDimension() const
{
    return 1;
}

QlGeometry::Type QlGeoLine::GetType() const
{
    return GeoLine;
}

QlPoint2D QlGeoLine::GetInnerPoint() const
{
    return Detail::PartsInnerPoint(m_points.GetData(), m_polyCounts);
}

bool QlGeoLine::IsValid() const
{
    // A failed check is also logged, so each method that uses this as its guard leaves a log entry
    // when it gives up.
    if (Detail::PartsValid(m_polyCounts))
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoLine::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    // A cheap rejection first: a point within tolerance of a segment must lie in the bounds
    // widened by the same tolerance.
    QlRect2D near = GetBounds();
    near.Inflate(tolerance, tolerance);
    if (!near.PtInRect(point))
        return false;
    const QlPoint2D* part = m_points.GetData();
    // The parts are tested one at a time, so the gap between the end of one and the start of the
    // next is not hit.
    for (int size : m_polyCounts) {
        if (QlRelPointLine::IsNearToPolyline(point, part, size, tolerance))
            return true;
        part += size;
    }
    return false;
}

bool QlGeoLine::Resize(const QlRect2D& rect)
{
    // The helper answers 0 for success and otherwise the code to log.
    if (const int refused = Detail::ResizePlane(m_points, GetBounds(), rect)) {
        QL_LOG(LogError, refused);
        return false;
    }
    if (m_points.GetSize() > 0)
        SetBoundsDirty(true);
    return true;
}

// ---- XML -----------------------------------------------------------------------------

namespace {

// The element names of the GML forms: 2.1.2 and 3.1.
struct LineNames {
    const char* property;       // root of one part
    const char* multiProperty;  // root of several parts
    const char* multi;
    const char* member;
    const char* coordinates;
};
// The values are matched to the fields by position, so both tables must follow the order of
// LineNames.
const LineNames kGml212 = {"gml:lineStringProperty", "gml:multiLineStringProperty", "gml:MultiLineString",
                           "gml:lineStringMember", "gml:coordinates"};
const LineNames kGml310 = {"gml:curveProperty", "gml:multiCurveProperty", "gml:MultiCurve", "gml:curveMember",
                           "gml:posList"};

}  // namespace

QlString QlGeoLine::ToXML(GMLVersionType version, int indent) const
{
    const int parts = m_polyCounts.GetSize();
    // A line without parts and an unknown version both give an empty string, without a log entry.
    if (parts == 0 || !GeoXml::IsVersion(version))
        return QlString();
    QlMarkup m;
    if (version == GMLNative) {
        if (parts == 1) {
            GeoXml::AddGmlRoot(m, "gml:LineString");
            GeoXml::AddCoords(m, GeoXml::GmlCoord, GetPoints(0), GetSubPntCount(0));
        } else {
            GeoXml::AddGmlRoot(m, "gml:MultiLineString");
            for (int i = 0; i < parts; ++i) {
                // AddPath reports how many levels it went down, and OutOf climbs the same number,
                // so the next member becomes a sibling and not a child of this one.
                const int levels = GeoXml::AddPath(m, {"gml:lineStringMember", "gml:LineString"});
                GeoXml::AddCoords(m, GeoXml::GmlCoord, GetPoints(i), GetSubPntCount(i));
                GeoXml::OutOf(m, levels);
            }
        }
    } else {
        // The version was checked above and the native form is handled, so whatever is not 2.1.2
        // takes the 3.1 names.
        const LineNames& n = version == GML212 ? kGml212 : kGml310;
        if (parts == 1) {
            m.AddElem(n.property);
            GeoXml::AddPath(m, {"gml:LineString"});
            m.AddChildElem(n.coordinates, GeoXml::BlankList(GetPoints(0), GetSubPntCount(0)));
        } else {
            m.AddElem(n.multiProperty);
            GeoXml::AddPath(m, {n.multi});
            for (int i = 0; i < parts; ++i) {
                const int levels = GeoXml::AddPath(m, {n.member, "gml:LineString"});
                m.AddChildElem(n.coordinates, GeoXml::BlankList(GetPoints(i), GetSubPntCount(i)));
                GeoXml::OutOf(m, levels);
            }
        }
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoLine::FromXML(const QlString& xml, GMLVersionType version)
{
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    if (!GeoXml::IsVersion(version)) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // Nothing here clears the line: the parts read are added behind those it already holds, so a
    // caller who wants the document alone starts with an empty line.
    QlMarkup m(xml.Cstr());
    // Every part read appends its size; what was read before a failure stays.
    const auto addPart = [this](int size) {
        m_polyCounts.Add(size);
        SetBoundsDirty(true);
    };
    // The part of the child's value list, split at separators or, without
    // them, read as GML 2 coordinates: false for a list that does not read.
    const auto addList = [&](const char* separators) {
        const std::string text = m.GetChildData();
        const int size = separators ? GeoXml::AppendPairs(text, separators, m_points)
                                    : GeoXml::AppendCoordinates(text, m_points);
        // A negative count marks an unreadable list, and no size is recorded for it.
        if (size < 0) {
            QL_LOG(LogError, 29088);
            return false;
        }
        addPart(size);
        return true;
    };
    if (version == GMLNative) {
        if (m.FindElem("gml:LineString")) {
            addPart(GeoXml::ReadCoords(m, GeoXml::GmlCoord, m_points));
        } else if (m.FindElem("gml:MultiLineString")) {
            while (m.FindChildElem("gml:lineStringMember")) {
                m.IntoElem();
                // Zero levels mean the member holds no line string; it is skipped and reading goes
                // on.
                const int levels = GeoXml::EnterPath(m, {"gml:LineString"});
                if (levels)
                    addPart(GeoXml::ReadCoords(m, GeoXml::GmlCoord, m_points));
                // The extra level undoes the IntoElem that entered the member itself.
                GeoXml::OutOf(m, levels + 1);
            }
        } else {
            QL_LOG(LogError, 30161);
            return false;
        }
    } else if (version == GML212) {
        // A property wrapper gives way to the element inside it.
        if ((m.FindElem("gml:multiLineStringProperty") || m.FindElem("gml:lineStringProperty")) &&
            m.FindChildElem(nullptr))
            m.SetDoc(m.GetChildSubDoc().c_str());
        // With the wrapper gone, wrapped and bare elements go through the same branches.
        if (m.FindElem("gml:MultiLineString")) {
            while (m.FindChildElem("gml:lineStringMember")) {
                m.IntoElem();
                if (!m.FindChildElem("gml:LineString")) {
                    QL_LOG(LogError, 29088);
                    return false;
                }
                m.IntoElem();
                // Comma pairs and blank lists alike.
                if (m.FindChildElem("gml:coordinates") && !addList(", "))
                    return false;
                // Two levels lead back out, the line string and its member; the coordinates were
                // only found as a child, never entered.
                GeoXml::OutOf(m, 2);
            }
        } else if (m.FindElem("gml:LineString")) {
            // One part: comma tuples or the blank list.
            if (m.FindChildElem("gml:coordinates") && !addList(nullptr))
                return false;
        }
    } else {
        bool multi = false;
        if (m.FindElem("gml:multiCurveProperty")) {
            if (!m.FindChildElem("gml:MultiCurve")) {
                QL_LOG(LogError, 29088);
                return false;
            }
            m.IntoElem();
            multi = true;
        } else {
            multi = m.FindElem("gml:MultiCurve");
        }
        if (multi) {
            // Counted so that a MultiCurve without a single member can be refused after the loop.
            int members = 0;
            for (; m.FindChildElem("gml:curveMember"); ++members) {
                m.IntoElem();
                if (!m.FindChildElem("gml:LineString")) {
                    QL_LOG(LogError, 29088);
                    return false;
                }
                m.IntoElem();
                if (m.FindChildElem("gml:posList") && !addList(" "))
                    return false;
                GeoXml::OutOf(m, 2);
            }
            if (members == 0) {
                QL_LOG(LogError, 29088);
                return false;
            }
        } else {
            const bool inProperty = m.FindElem("gml:curveProperty");
            if (inProperty && !m.FindChildElem("gml:LineString")) {
                QL_LOG(LogError, 29088);
                return false;
            }
            // Inside the property the line string is so far only the current child and must be
            // entered, so that the next search looks among its own children; without the property
            // it is searched for directly.
            if (inProperty ? m.IntoElem() : m.FindElem("gml:LineString")) {
                if (m.FindChildElem("gml:posList") && !addList(", "))
                    return false;
            }
        }
    }
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

void QlGeoLine::AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape)
{
    if (shape == QlEditType::EditParallelLine || handle < 10)
        return;
    // The helper receives the sizes as well, since a new vertex also lengthens the part it falls
    // in.
    Detail::InsertHandlePoint(m_points, m_polyCounts, handle, point);
    SetBoundsDirty(true);
}

QlGeometry* QlGeoLine::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                        QlStyle* style)
{
    // Exactly two points give a guide line; from three on MakeWithPoints can build the parallel
    // itself.
    if (shape != QlEditType::EditParallelLine || count != 2 || !points)
        return nullptr;
    return ShapeKit::GuideLine(points, 2, style);
}

void QlGeoLine::CalAssistantPoints(const QlPoint2D* points, int count,
                                   QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape shape)
{
    if (shape == QlEditType::EditParallelLine && (count == 1 || count == 2) && points)
        result.Add(QlEditType::EditAssistantPoint(3, points[0]));
}

void QlGeoLine::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape)
{
    if (shape != QlEditType::EditParallelLine || count <= 2 || !points)
        return;
    // The first point gives the distance of the parallel and its side.
    double d = QlOpPoints::Distance(points[0], points[1]);
    // The side is carried by the sign of d. Points (0,2), (0,0), (10,0) give distance 2 and the
    // guide (0,0) to (10,0), and IsRight decides between 2 and -2.
    if (QlRelPointLine::IsRight(points[0], points[1], points[2]))
        d = -d;
    QlArray<QlPoint2D> parallel;
    // Nothing has been removed yet, so a failed parallel leaves the line unchanged.
    if (!QlOpLines::Parallel(points + 1, count - 1, d, parallel))
        return;
    QlArray<QlPoint2D> guide;  // a copy: the points may be this line's own
    guide.Append(points + 1, count - 1);
    m_points.RemoveAll();
    m_polyCounts.RemoveAll();
    // The result has two parts, the guide first and its parallel second. At least three input
    // points leave the guide the two that AddSub demands, and AddSub also marks the bounds dirty.
    AddSub(guide.GetData(), guide.GetSize());
    AddSub(parallel.GetData(), parallel.GetSize());
}

bool QlGeoLine::GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines)
{
    if (m_polyCounts.GetSize() == 0) {
        QL_LOG(LogError, 30165);
        return false;
    }
    Detail::AppendPlaneParts(m_points.GetData(), m_polyCounts, lines);
    // The answer looks at the whole list, so entries that were in it before the call count as
    // well.
    return lines.GetSize() > 0;
}

}  // namespace Qel

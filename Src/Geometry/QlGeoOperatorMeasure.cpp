// The measuring and editing operations of the geometry operator: distances,
// the length on the sphere, simplification, splitting and breaking.
#include "QlGeoOperator.h"

#include "Algorithm/QlOpLineRegion.h"
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPointLine.h"
#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "QlGeoLine.h"
#include "QlGeoLineM.h"
#include "QlGeoOperatorKit.h"
#include "QlGeoRegion.h"
#include "QlGeoRelation.h"
#include "QlGeoSpatialData.h"

namespace Qel {

namespace {

using Detail::FillResult;
using Detail::TakeBoth;

// Distance, MaxDistance and Split read Points()[0] straight after this test, so a geometry without
// points has to be turned away here first.
bool HasPoints(const QlGeoSpatialData& d)
{
    return d.Total() > 0;
}

// Calls each(points, size) for every part, in order.
template <class Each>
void ForEachPart(const QlGeoSpatialData& d, Each each)
{
    // part walks the one flat point array: counts of 3, 0 and 4 call each with offsets 0, 3 and 3.
    // A negative count is taken as 0, so the pointer never steps back, and the part is still
    // visited with n = 0.
    const QlPoint2D* part = d.Points();
    for (int i = 0; d.HasParts() && i < d.parts; ++i) {
        const int n = d.Counts()[i] > 0 ? d.Counts()[i] : 0;
        each(part, n);
        part += n;
    }
}

// The two slots of Split: a geometry held in either must be of the type the
// cut makes; an empty slot gets a new one when it is filled, and a slot
// whose filling fails is emptied.
class SplitSlots {
public:
    // The references bind to the caller's own pointers, so filling or emptying a slot is seen by
    // the caller at once.
    SplitSlots(QlGeometry*& first, QlGeometry*& second, QlGeometry::Type type)
        : m_first(first), m_second(second), m_type(type)
    {
    }
    // To be asked before any cut: Fill deletes a geometry of another class to make room, and this
    // test lets Split refuse while the caller's geometries are still untouched.
    bool Suit() const { return Fits(m_first) && Fits(m_second); }
    bool AnyFilled() const { return m_first || m_second; }

    // The slot refilled by make, which receives a T.
    template <class T, class MakeFn>
    static void Fill(QlGeometry*& slot, MakeFn make)
    {
        // The cast gives null both for an empty slot and for an object of another class; deleting
        // a null pointer does nothing, so the two cases share one path.
        T* target = dynamic_cast<T*>(slot);
        if (!target) {
            delete slot;
            slot = target = new T;
        }
        // A failed make also deletes a geometry the caller had put in the slot, where FillResult
        // deletes only one it created itself. After a failure the slot is null, which is what
        // AnyFilled relies on.
        if (!make(*target)) {
            delete slot;
            slot = nullptr;
        }
    }
    QlGeometry*& First() { return m_first; }
    QlGeometry*& Second() { return m_second; }

private:
    bool Fits(const QlGeometry* g) const { return !g || g->GetType() == m_type; }

    QlGeometry*& m_first;
    QlGeometry*& m_second;
    QlGeometry::Type m_type;
};

// A line or measured line of the points; fewer than 2 make none.
template <class Line, class Point>
bool MakeLine(Line& line, const QlArray<Point>& points)
{
    // The size is tested first, so Make is not called for an empty or one-point piece, as when the
    // cut falls on an end of the line.
    return points.GetSize() >= 2 && line.Make(points.GetData(), points.GetSize());
}

// A line cut at point in the first part that holds it.
unsigned char SplitLineAtPoint(const QlGeoSpatialData& line, const QlPoint2D& point, SplitSlots& slots)
{
    // ForEachPart cannot be stopped early, so this flag makes the remaining calls return at once.
    // Only the pieces of the part that was cut reach the slots; the line's other parts go to
    // neither.
    bool cut = false;
    ForEachPart(line, [&](const QlPoint2D* part, int n) {
        QlArray<QlPoint2D> before, after;
        if (cut || !QlOpPointLine::Split(point, part, n, before, after))
            return;
        SplitSlots::Fill<QlGeoLine>(slots.First(), [&](QlGeoLine& l) { return MakeLine(l, before); });
        SplitSlots::Fill<QlGeoLine>(slots.Second(), [&](QlGeoLine& l) { return MakeLine(l, after); });
        // One filled slot is enough. When both pieces have fewer than 2 points, both slots are
        // null again and the search goes on with the next part.
        cut = slots.AnyFilled();
    });
    return cut ? 1 : 0;
}

// The same on the measured points: the pieces keep their measures.
unsigned char SplitLineMAtPoint(const QlGeoLineM& line, const QlPoint2D& point, SplitSlots& slots)
{
    // Reads the QlPoint3D points of the line itself, because the coordinates taken into
    // QlGeoSpatialData are plain QlPoint2D. A plain loop can return at the first part that gives a
    // piece.
    for (int i = 0; i < line.GetSubCount(); ++i) {
        QlArray<QlPoint3D> before, after;
        if (!QlOpPointLine::Split(point, line.GetPoints(i), line.GetSubPntCount(i), before, after))
            continue;
        SplitSlots::Fill<QlGeoLineM>(slots.First(), [&](QlGeoLineM& l) { return MakeLine(l, before); });
        SplitSlots::Fill<QlGeoLineM>(slots.Second(), [&](QlGeoLineM& l) { return MakeLine(l, after); });
        if (slots.AnyFilled())
            return 1;
    }
    return 0;
}

// Every part of a cut by every part of b; the pieces alternately to the two
// slots.
unsigned char SplitLineByLine(const QlGeoSpatialData& a, const QlGeoSpatialData& b, SplitSlots& slots)
{
    // The pieces of all pairs are gathered here before a slot is touched, since each Fill replaces
    // what its slot held. With 2 parts in a and 3 in b, SplitLine is called 6 times, and each side
    // ends as one line of many parts.
    QlArray<QlPoint2D> points1, points2;
    QlArray<int> sizes1, sizes2;
    ForEachPart(a, [&](const QlPoint2D* partA, int nA) {
        ForEachPart(b, [&](const QlPoint2D* partB, int nB) {
            QlArray<QlPoint2D> p1, p2;
            QlArray<int> s1, s2;
            if (!QlOpLines::SplitLine(const_cast<QlPoint2D*>(partA), nA, const_cast<QlPoint2D*>(partB), nB, p1, s1,
                                      p2, s2))
                return;
            points1.Append(p1);
            sizes1.Append(s1);
            points2.Append(p2);
            sizes2.Append(s2);
        });
    });
    // Leaving here keeps the slots as the caller passed them; from the first Fill on, a side
    // without pieces has its slot emptied.
    if (points1.GetSize() == 0 && points2.GetSize() == 0)
        return 0;
    // The returned function keeps references to the arrays, not copies. That holds because Fill
    // calls it before it returns, while the arrays are still in scope.
    auto make = [](const QlArray<QlPoint2D>& points, const QlArray<int>& sizes) {
        return [&points, &sizes](QlGeoLine& l) {
            return sizes.GetSize() > 0 && l.Make(points.GetData(), sizes.GetData(), sizes.GetSize());
        };
    };
    SplitSlots::Fill<QlGeoLine>(slots.First(), make(points1, sizes1));
    SplitSlots::Fill<QlGeoLine>(slots.Second(), make(points2, sizes2));
    return slots.AnyFilled() ? 1 : 0;
}

// The first ring of a region cut by the first part of a line.
unsigned char SplitRegionByLine(const QlGeoSpatialData& region, const QlGeoSpatialData& line, SplitSlots& slots)
{
    // HasParts is asked of both inputs before Counts()[0] is read. When the cut fails the slots
    // have not been touched.
    QlArray<QlPoint2D> ring1, ring2;
    if (!region.HasParts() || !line.HasParts() ||
        !QlOpLineRegion::Split(line.Points(), line.Counts()[0], region.Points(), region.Counts()[0], ring1, ring2))
        return 0;
    auto make = [](const QlArray<QlPoint2D>& ring) {
        return [&ring](QlGeoRegion& r) { return r.Make(ring.GetData(), ring.GetSize()); };
    };
    SplitSlots::Fill<QlGeoRegion>(slots.First(), make(ring1));
    SplitSlots::Fill<QlGeoRegion>(slots.Second(), make(ring2));
    return 1;
}

// A new line of the points appended to pieces; fewer than 2 make none.
void AddPiece(QlArray<QlGeometry*>& pieces, const QlPoint2D* points, int count)
{
    // The line is made on the heap and handed over to pieces. Nothing here deletes it later, so
    // whoever receives the array has to; a line that Make refuses is deleted at once and not
    // listed.
    if (count < 2)
        return;
    QlGeoLine* line = new QlGeoLine;
    if (line->Make(points, count))
        pieces.Add(line);
    else
        delete line;
}

}  // namespace

// ---- Distances --------------------------------------------------------------------------

double QlGeoOperator::Distance(const QlGeometry* g1, const QlGeometry* g2)
{
    // Tested before TakeBoth, which also refuses null, because the relations come first. The value
    // 0 is returned for geometries that meet and for inputs that cannot be measured alike, so it
    // does not by itself prove contact.
    if (!g1 || !g2) {
        QL_LOG(LogError, 29142);
        return 0;
    }
    // The calls further down get only points and part counts, where a region is no more than its
    // rings. A point in the middle of a square 10 wide would lie 5 from the nearest edge, though
    // the distance to the region is 0.
    if (QlGeoRelation::IsTouch(g1, g2) || QlGeoRelation::IsContain(g1, g2) || QlGeoRelation::IsWithin(g1, g2))
        return 0;
    QlGeoSpatialData a, b;
    if (!TakeBoth(g1, g2, a, b, 29982))
        return 0;
    if (!HasPoints(a) || !HasPoints(b))
        return 0;
    const int d1 = g1->GetDimension(), d2 = g2->GetDimension();
    const QlPoint2D& p1 = a.Points()[0];
    const QlPoint2D& p2 = b.Points()[0];
    if (d1 == 0 && d2 == 0)
        return QlOpPoints::Distance(p1, p2);
    // A region is measured like a line here, by its rings; a point inside it has already been
    // answered by the relations.
    if (d1 == 0 && (d2 == 1 || d2 == 2))
        return QlOpPointLine::Distance(p1, b.Points(), b.Counts(), b.parts);
    if ((d1 == 1 || d1 == 2) && d2 == 0)
        return QlOpPointLine::Distance(p2, a.Points(), a.Counts(), a.parts);
    if (d1 == d2 && (d1 == 1 || d1 == 2))
        return QlOpLines::MinDistance(a.Points(), a.Counts(), a.parts, b.Points(), b.Counts(), b.parts);
    if (d1 == 1 && d2 == 2)
        return QlOpLineRegion::MinDistance(a.Points(), a.Counts(), a.parts, b.Points(), b.Counts(), b.parts);
    // The arguments are swapped because MinDistance takes the line first and the region second.
    if (d1 == 2 && d2 == 1)
        return QlOpLineRegion::MinDistance(b.Points(), b.Counts(), b.parts, a.Points(), a.Counts(), a.parts);
    return 0;
}

double QlGeoOperator::MaxDistance(const QlGeometry* g1, const QlGeometry* g2)
{
    // Geometries that meet still have vertices apart: the relations do not
    // decide here as they do for the shortest distance.
    QlGeoSpatialData a, b;
    // The null tests stand before the calls that dereference the inputs, and HasPoints before the
    // references to the first points are formed.
    if (!g1 || !g2 || !a.Take(*g1) || !b.Take(*g2) || !HasPoints(a) || !HasPoints(b))
        return 0;
    const int d1 = g1->GetDimension(), d2 = g2->GetDimension();
    const QlPoint2D& p1 = a.Points()[0];
    const QlPoint2D& p2 = b.Points()[0];
    // True for a line as well as for a region, in spite of its name.
    const bool areal2 = d2 == 1 || d2 == 2;
    if (d1 == 0 && d2 == 0)
        return QlOpPoints::Distance(p1, p2);
    if (d1 == 0 && areal2)
        return QlOpPointLine::MaxDistance(p1, b.Points(), b.Counts(), b.parts);
    if ((d1 == 1 || d1 == 2) && d2 == 0)
        return QlOpPointLine::MaxDistance(p2, a.Points(), a.Counts(), a.parts);
    if (d1 == 1 && areal2)
        return QlOpLines::MaxDistance(a.Points(), a.Counts(), a.parts, b.Points(), b.Counts(), b.parts);
    // Swapping the arguments is harmless, as the largest distance is the same from either side.
    if (d1 == 2 && areal2)
        return QlOpLines::MaxDistance(b.Points(), b.Counts(), b.parts, a.Points(), a.Counts(), a.parts);
    return 0;
}

// Adds the segments of each part on its own and never joins the end of one part to the start of
// the next: parts of 3 and 1 points give 2 segments and none. For a region this is the length of
// all its rings, holes included.
double QlGeoOperator::GetRadianDistance(QlGeometry* g, double radius)
{
    if (!g || !g->IsValid() || g->GetDimension() <= 0)
        return 0;
    QlGeoSpatialData d;
    if (!d.Take(*g)) {
        QL_LOG(LogError, 29982);
        return 0;
    }
    double length = 0;
    ForEachPart(d, [&](const QlPoint2D* part, int n) {
        for (int k = 1; k < n; ++k)
            length += QlOpPoints::SphereDistance(part[k], part[k - 1], radius);
    });
    return length;
}

// ---- Editing ------------------------------------------------------------------------------

unsigned char QlGeoOperator::Resample(const QlGeometry* g, QlGeometry*& result, double tolerance)
{
    if (!g) {
        QL_LOG(LogError, 29142);
        return 0;
    }
    QlGeoSpatialData d;
    if (!d.Take(*g)) {
        QL_LOG(LogError, 29982);
        return 0;
    }
    const int dimension = g->GetDimension();
    if (dimension != 1 && dimension != 2)
        return 0;
    // A part the simplification leaves (it answers false) is taken whole.
    QlArray<QlPoint2D> points, simplified;
    // Either branch below adds one size for the part it visits, so the sizes stay in step with
    // d.parts, which is the count given to Make.
    QlArray<int> sizes;
    // Room for the points as they are before simplification.
    points.SetCapacity(d.Total());
    ForEachPart(d, [&](const QlPoint2D* part, int n) {
        if (QlOpLines::ReSample(part, n, tolerance, simplified)) {
            points.Append(simplified);
            sizes.Add(simplified.GetSize());
        } else {
            points.Append(part, n);
            sizes.Add(n);
        }
    });
    // The class of the result follows the dimension and not the input's type, so a measured line
    // comes back as a plain QlGeoLine without its measures.
    if (dimension == 1)
        return FillResult<QlGeoLine>(result, QlGeometry::GeoLine, [&](QlGeoLine& l) {
            return l.Make(points.GetData(), sizes.GetData(), d.parts);
        });
    return FillResult<QlGeoRegion>(result, QlGeometry::GeoRegion, [&](QlGeoRegion& r) {
        return r.Make(points.GetData(), sizes.GetData(), d.parts);
    });
}

unsigned char QlGeoOperator::Split(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& first,
                                   QlGeometry*& second)
{
    QlGeoSpatialData a, b;
    if (!TakeBoth(g1, g2, a, b, 29982))
        return 0;
    const int d1 = g1->GetDimension(), d2 = g2->GetDimension();
    // Both the reported type and the class must agree. If the cast fails, measured is null and the
    // geometry is cut as a plain line.
    const QlGeoLineM* measured = g1->GetType() == QlGeometry::GeoLineM ? dynamic_cast<const QlGeoLineM*>(g1) : nullptr;
    // Only a cut at a point keeps the measures; a measured line cut by another line gives plain
    // lines. Pairs not listed, such as a region with a point, are refused.
    QlGeometry::Type type;
    if (d1 == 1 && d2 == 0)
        type = measured ? QlGeometry::GeoLineM : QlGeometry::GeoLine;
    else if (d1 == 1 && d2 == 1)
        type = QlGeometry::GeoLine;
    else if (d1 == 2 && d2 == 1)
        type = QlGeometry::GeoRegion;
    else
        return 0;
    SplitSlots slots(first, second, type);
    if (!slots.Suit())
        return 0;
    // Three pairs of dimensions are left by now, so once the point is dealt with, d1 alone tells a
    // line from a region.
    if (d1 == 1 && d2 == 0) {
        if (!HasPoints(b))
            return 0;
        return measured ? SplitLineMAtPoint(*measured, b.Points()[0], slots)
                        : SplitLineAtPoint(a, b.Points()[0], slots);
    }
    if (d1 == 1)
        return SplitLineByLine(a, b, slots);
    return SplitRegionByLine(a, b, slots);
}

// Appends to pieces without emptying it first. Parts that are not cut are added whole, so a result
// of 1 says that pieces holds something, not that a cut took place.
unsigned char QlGeoOperator::Break(QlGeometry* g, QlPoint2D& point, QlArray<QlGeometry*>& pieces, double tolerance)
{
    if (!g || g->GetDimension() != 1) {
        QL_LOG(LogError, 29142);
        return 0;
    }
    QlGeoSpatialData d;
    if (!d.Take(*g) || !d.HasParts()) {
        QL_LOG(LogError, 29982);
        return 0;
    }
    ForEachPart(d, [&](const QlPoint2D* part, int n) {
        QlPoint2D nearest;
        // Starts at -1, which the range test below refuses, so a value that was never set cannot
        // pass as near. The tolerance itself is included: with 0.5, a distance of 0.5 is cut and
        // 0.51 is not.
        double distance = -1;
        QlArray<QlArray<QlPoint2D>*> cut;
        const bool near = QlOpPointLine::NearestPointToVertex(point, part, n, nearest, distance) &&
                          distance >= -1e-10 && distance <= tolerance;
        // A part that is not cut there (the nearest point is one of its ends
        // or the cut misses it) stays whole rather than going missing.
        if (!near || !QlOpPointLine::Break(nearest, part, n, cut)) {
            AddPiece(pieces, part, n);
            return;
        }
        // Break hands over arrays made on the heap. They are freed here, after the line has been
        // made from each, whether or not AddPiece kept it.
        for (QlArray<QlPoint2D>* piece : cut) {
            AddPiece(pieces, piece->GetData(), piece->GetSize());
            delete piece;
        }
    });
    return pieces.GetSize() > 0 ? 1 : 0;
}

unsigned char QlGeoOperator::Link(const QlGeometry*, const QlGeometry*, QlGeometry*&)
{
    return 0;
}

}  // namespace Qel

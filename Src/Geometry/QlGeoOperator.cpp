/*
 * Builds new geometries by overlaying or clipping two inputs. Each overlay copies the inputs'
 * coordinates into QlGeoSpatialData, picks an algorithm by the dimensions (0 points, 1 lines, 2
 * regions) and hands the output arrays to FillResult, which fills the caller's slot. Identity and
 * Update are built on Intersect and Difference: they run these into slots of their own and join
 * the pieces ring by ring. A return before FillResult is reached leaves the slot as it was, except
 * in Difference, which empties a geometry held there.
 */
#include "QlGeoOperator.h"

#include "Algorithm/QlOpLineRegion.h"
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "QlGeoFactory.h"
#include "QlGeoLine.h"
#include "QlGeoMultiPoint.h"
#include "QlGeoPoint.h"
#include "QlGeoRegion.h"
#include "QlGeoSpatialData.h"

#include <memory>

namespace Qel {

namespace {

// The result slot: a geometry of type T held there is refilled, any other
// is replaced by a new T; when make fails, a T created here is deleted and
// the slot left null.
template <class T, class MakeFn>
unsigned char FillResult(QlGeometry*& result, QlGeometry::Type type, MakeFn make)
{
    // created records whether this call made the geometry, because only then may a failing make
    // delete it; a reused one goes back to the caller.
    bool created = QlGeoFactory::AssureGeoType(result, type);
    T* target = dynamic_cast<T*>(result);
    if (!target) {
        // A class of the application's own reporting the type.
        delete result;
        result = target = new T;
        created = true;
    }
    // make may answer bool or unsigned char; both are reduced to 1 or 0 here.
    const unsigned char made = make(*target) ? 1 : 0;
    if (!made && created) {
        delete result;
        result = nullptr;
    }
    return made;
}

// A point result from point; null fails (a point made for it goes again).
unsigned char PointResult(QlGeometry*& result, const QlPoint2D* point)
{
    // With a null point Make is not called, so a point already held in the slot keeps its
    // coordinates although the call returns 0.
    return FillResult<QlGeoPoint>(result, QlGeometry::GeoPoint, [&](QlGeoPoint& p) -> unsigned char {
        return point && p.Make(*point) ? 1 : 0;
    });
}

// The rings (or pieces) the algorithm library hands out in new[] arrays.
struct ClipOutput {
    // The destructor frees both arrays on every way out, so the Make that reads them must take its
    // own copy, and a ClipOutput must not be copied itself or the arrays would be freed twice.
    QlPoint2D* points = nullptr;
    int* counts = nullptr;
    int parts = 0;
    ~ClipOutput()
    {
        delete[] points;
        delete[] counts;
    }
};

// The region overlay of two sets of rings into a region result; false
// when the clipper leaves no ring.
unsigned char RegionOverlay(const QlGeoSpatialData& a, const QlGeoSpatialData& b, int mode, QlGeometry*& result)
{
    ClipOutput out;
    // The callers fix the meaning of mode: 0 is a minus b, 1 the common area, 2 the union, 3 the
    // area in one only. For mode 0 the order of a and b matters.
    if (!QlOpRegions::Intersects(a.Points(), a.Counts(), a.parts, b.Points(), b.Counts(), b.parts, out.points,
                                 out.counts, out.parts, mode))
        return 0;
    return FillResult<QlGeoRegion>(result, QlGeometry::GeoRegion,
                                   [&](QlGeoRegion& r) { return r.Make(out.points, out.counts, out.parts); });
}

// The pieces of the lines inside (or outside) the region as a line result;
// false when there is no piece.
unsigned char LineClip(const QlGeoSpatialData& line, const QlGeoSpatialData& region, unsigned char inside,
                       QlGeometry*& result)
{
    ClipOutput out;
    // Success with zero parts counts as failure too, so Make is never asked to build a line from
    // nothing and the slot stays untouched.
    if (!QlOpLineRegion::Clip(line.Points(), line.Counts(), line.parts, region.Points(), region.Counts(),
                              region.parts, out.points, out.counts, out.parts, inside) ||
        out.parts < 1)
        return 0;
    return FillResult<QlGeoLine>(result, QlGeometry::GeoLine,
                                 [&](QlGeoLine& l) { return l.Make(out.points, out.counts, out.parts); });
}

// The copy of an areal geometry as a region result: a region's own copy,
// any other areal geometry converted.
unsigned char RegionCopy(const QlGeometry& areal, QlGeometry*& result)
{
    return FillResult<QlGeoRegion>(result, QlGeometry::GeoRegion, [&](QlGeoRegion& r) -> unsigned char {
        if (const auto* region = dynamic_cast<const QlGeoRegion*>(&areal))
            return r.Make(*region);
        // Reached by areal geometries not derived from QlGeoRegion, which have no region to copy
        // and must build their rings in r.
        return areal.ConvertToRegion(r, 0) ? 1 : 0;
    });
}

// Intersect with the coordinates taken and d1 <= d2.
unsigned char IntersectOrdered(const QlGeoSpatialData& a, int d1, const QlGeoSpatialData& b, int d2,
                               QlGeometry*& result)
{
    const int n1 = a.Total();
    if (d1 == 0 && d2 == 0) {
        QlArray<QlPoint2D> common;
        QlOpPoints::GetSamePnts(a.Points(), a.Counts(), a.parts, b.Points(), b.Counts(), b.parts, common);
        // Only the first common point is kept, even when the two inputs share several.
        return PointResult(result, common.GetSize() > 0 ? &common[0] : nullptr);
    }
    if (d1 == 0 && (d2 == 1 || d2 == 2)) {
        const QlPoint2D* first = nullptr;
        // The loop stops at the first hit: if only the second and third points of a lie on b, the
        // second is the result. first points into a's own array, so a must outlive the PointResult
        // call.
        for (int i = 0; i < n1 && !first; ++i) {
            const QlPoint2D& p = a.Points()[i];
            const bool hit = d2 == 1 ? QlRelPointLine::IsOnPolyline(p, b.Points(), b.Counts(), b.parts)
                                     : QlRelPointRegion::IsWithin(p, b.Points(), b.Counts(), b.parts, nullptr, 1);
            if (hit)
                first = &p;
        }
        return PointResult(result, first);
    }
    if (d1 == 1 && d2 == 1) {
        QlArray<QlPoint2D> crossings;
        if (!QlOpLines::IntersetPolyPolylines(a.Points(), a.Counts(), a.parts, b.Points(), b.Counts(), b.parts,
                                              crossings) ||
            crossings.GetSize() < 1)
            return 0;
        // Crossings always become a multi-point, even a single one, so callers get the same type
        // for any number of crossings.
        return FillResult<QlGeoMultiPoint>(result, QlGeometry::GeoMultiPoint, [&](QlGeoMultiPoint& m) {
            return m.Make(crossings.GetData(), crossings.GetSize());
        });
    }
    if (d1 == 1 && d2 == 2)
        return LineClip(a, b, 1, result);
    if (d1 == 2 && d2 == 2)
        return RegionOverlay(a, b, 1, result);
    // As d1 <= d2, a negative dimension can only be d1. Paired with points it fails silently; the
    // other unmatched pairs reach the log record below.
    if (d2 == 0 && d1 < 0)
        return 0;
    QL_LOG(LogError, 30160);
    return 0;
}

// The coordinates of both inputs, g1's first: false (logged 29142) for a
// null input, false (logged with refusedId) when either refuses.
bool TakeBoth(const QlGeometry* g1, const QlGeometry* g2, QlGeoSpatialData& a, QlGeoSpatialData& b, int refusedId)
{
    if (!g1 || !g2) {
        QL_LOG(LogError, 29142);
        return false;
    }
    // The second input is not read when the first refuses, so b may still be empty after a
    // failure.
    if (!a.Take(*g1) || !b.Take(*g2)) {
        QL_LOG(LogError, refusedId);
        return false;
    }
    return true;
}

// The parts of a followed by those of b, as they are.
int JoinParts(const QlGeoSpatialData& a, const QlGeoSpatialData& b, QlArray<QlPoint2D>& points, QlArray<int>& counts)
{
    // Part boundaries exist only as counts, so points and counts must be appended in the same
    // order. Counts {4, 5} and {3} give {4, 5, 3} and 3 parts, the last starting at point 9.
    points.Append(a.Points(), a.Total());
    points.Append(b.Points(), b.Total());
    counts.Append(a.Counts(), a.parts);
    counts.Append(b.Counts(), b.parts);
    return a.parts + b.parts;
}

}  // namespace

// ---- Overlays ------------------------------------------------------------------------

unsigned char QlGeoOperator::Union(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result)
{
    // A geometry without coordinates is not merged: the result never drops
    // one of the two inputs.
    QlGeoSpatialData a, b;
    if (!TakeBoth(g1, g2, a, b, 29982))
        return 0;
    const int d1 = g1->GetDimension();
    if (d1 != g2->GetDimension()) {
        QL_LOG(LogError, 29121);
        return 0;
    }
    // Two points or two lines pass the dimension check but are not merged; they end at the log
    // record below, as does a failed region overlay.
    if (d1 == 2 && RegionOverlay(a, b, 2, result))
        return 1;
    QL_LOG(LogError, 30160);
    return 0;
}

unsigned char QlGeoOperator::Difference(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result)
{
    QlGeoSpatialData a, b;
    if (!TakeBoth(g1, g2, a, b, 29982))
        return 0;
    const int d1 = g1->GetDimension();
    // Unsupported pairs return before the clearing below, so the slot keeps what it held.
    if (g2->GetDimension() != 2 || (d1 != 1 && d1 != 2))
        return 0;
    if (d1 == 1 ? LineClip(a, b, 0, result) : RegionOverlay(a, b, 0, result))
        return 1;
    // Without this, a caller reusing the slot would find the geometry of an earlier call where
    // nothing is left.
    if (result)
        result->Clear();
    return 0;
}

unsigned char QlGeoOperator::Intersect(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result)
{
    QlGeoSpatialData a, b;
    if (!TakeBoth(g1, g2, a, b, 29982))
        return 0;
    if (!a.HasParts() || !b.HasParts()) {
        QL_LOG(LogError, 29982);
        return 0;
    }
    const int d1 = g1->GetDimension(), d2 = g2->GetDimension();
    // The lower dimension goes first, so IntersectOrdered needs one branch per pair: a region and
    // a line arrive as the line with 1, then the region with 2. Equal dimensions keep their order.
    return d2 < d1 ? IntersectOrdered(b, d2, a, d1, result) : IntersectOrdered(a, d1, b, d2, result);
}

unsigned char QlGeoOperator::Xor(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result)
{
    QlGeoSpatialData a, b;
    if (!TakeBoth(g1, g2, a, b, 29121))
        return 0;
    const int d1 = g1->GetDimension(), d2 = g2->GetDimension();
    if (d1 == 0 && d2 == 0) {
        const QlPoint2D* p1 = a.Points();
        const QlPoint2D* p2 = b.Points();
        // Only the first points are compared. If one input has no points the other's first point
        // is taken; equal points, or none at all, give null and the call fails.
        const QlPoint2D* taken = p1 ? (p2 && p2[0] == p1[0] ? nullptr : p1) : p2;
        if (!taken)
            return 0;
        return PointResult(result, taken);
    }
    if (d1 == 2 && d2 == 2)
        return RegionOverlay(a, b, 3, result);
    return 0;
}

unsigned char QlGeoOperator::Identity(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result)
{
    if (!g1 || !g2 || g2->GetDimension() != 2) {
        QL_LOG(LogError, 29304);
        return 0;
    }
    QlGeoSpatialData a;
    // For lines and regions this only checks that g1 has coordinates, since Intersect and
    // Difference read g1 again themselves.
    if (!a.Take(*g1) || !a.points.GetData() || !a.counts.GetData()) {
        QL_LOG(LogError, 29982);
        return 0;
    }
    const int d1 = g1->GetDimension();
    if (d1 == 0) {
        // A point cannot be cut, so g1's first point is used wherever it lies relative to g2.
        PointResult(result, a.Points());
        return 1;
    }
    if (d1 != 1 && d1 != 2)
        return 0;

    // Both start null so that the two calls create geometries of their own and the caller's slot
    // is not touched until both have run.
    QlGeometry* inside = nullptr;
    QlGeometry* outside = nullptr;
    const bool hasInside = Intersect(g1, g2, inside) && inside;
    const bool hasOutside = Difference(g1, g2, outside) && outside;
    // Ownership is taken only after the calls, as they set the pointers; every return below then
    // frees what was not released.
    std::unique_ptr<QlGeometry> keepInside(inside), keepOutside(outside);
    if (!hasInside && !hasOutside)
        return 0;
    if (!hasOutside || !hasInside) {
        // The slot takes the one piece itself; what it held goes.
        delete result;
        // release() is needed because the slot now owns the piece; otherwise the unique_ptr would
        // delete it on return.
        result = hasInside ? keepInside.release() : keepOutside.release();
        return 1;
    }
    QlGeoSpatialData i, o;
    if (!TakeBoth(inside, outside, i, o, 29982))
        return 0;
    QlArray<QlPoint2D> points;
    QlArray<int> counts;
    const int parts = JoinParts(i, o, points, counts);
    if (d1 == 1)
        return FillResult<QlGeoLine>(result, QlGeometry::GeoLine,
                                     [&](QlGeoLine& l) { return l.Make(points.GetData(), counts.GetData(), parts); });
    return FillResult<QlGeoRegion>(result, QlGeometry::GeoRegion,
                                   [&](QlGeoRegion& r) { return r.Make(points.GetData(), counts.GetData(), parts); });
}

unsigned char QlGeoOperator::Update(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result)
{
    if (!g1 || !g2 || g1->GetDimension() != 2 || g2->GetDimension() != 2) {
        QL_LOG(LogError, 29303);
        return 0;
    }
    QlGeometry* rest = nullptr;
    const bool hasRest = Difference(g1, g2, rest) && rest;
    std::unique_ptr<QlGeometry> keepRest(rest);
    // When g2 covers all of g1 there is nothing to join, and g2 alone is the result.
    if (!hasRest)
        return RegionCopy(*g2, result);
    QlGeoSpatialData d, b;
    if (!TakeBoth(rest, g2, d, b, 29982))
        return 0;
    // The rings as they are, g2's after the rest of g1: shared edges stay.
    QlArray<QlPoint2D> points;
    QlArray<int> counts;
    // Joining needs no clipper run, as the rest of g1 has g2's area already removed. A rest of 2
    // rings and a g2 of 1 ring give 3 parts.
    const int parts = JoinParts(d, b, points, counts);
    return FillResult<QlGeoRegion>(result, QlGeometry::GeoRegion,
                                   [&](QlGeoRegion& r) { return r.Make(points.GetData(), counts.GetData(), parts); });
}

unsigned char QlGeoOperator::Clip(const QlGeometry* g, const QlGeometry* clipper, QlGeometry*& result)
{
    return Intersect(g, clipper, result);
}

unsigned char QlGeoOperator::Clip(const QlGeometry* g, const QlRect2D& rect, QlGeometry*& result,
                                  unsigned char inside)
{
    if (!g) {
        QL_LOG(LogError, 29142);
        return 0;
    }
    QlGeoSpatialData a;
    if (!a.Take(*g)) {
        QL_LOG(LogError, 29982);
        return 0;
    }
    switch (g->GetDimension()) {
    case 0: {
        const QlPoint2D* first = nullptr;
        const int n = a.Total();
        // Comparing with inside != 0 serves both directions: with inside 0 the first point for
        // which PtInRect is false is taken. If no point qualifies, first stays null and
        // PointResult fails.
        for (int i = 0; i < n && !first; ++i)
            if (rect.PtInRect(a.Points()[i]) == (inside != 0))
                first = &a.Points()[i];
        return PointResult(result, first);
    }
    case 1: {
        QlArray<QlPoint2D> points;
        QlArray<int> counts;
        int parts = 0;
        if (!a.HasParts() ||
            !QlOpLineRegion::Clip(a.Points(), a.Counts(), a.parts, rect, points, counts, parts, inside))
            return 0;
        return FillResult<QlGeoLine>(result, QlGeometry::GeoLine, [&](QlGeoLine& l) {
            return l.Make(points.GetData(), counts.GetData(), counts.GetSize());
        });
    }
    case 2: {
        QlArray<QlPoint2D> points;
        QlArray<int> counts;
        // The clipper's answer is not used here. Without parts the arrays stay empty and still go
        // to Make, whose answer decides the outcome, so unlike for lines the slot is prepared in
        // every case.
        if (a.HasParts())
            QlOpRegions::ClipRegionWithRect(a.Points(), a.Counts(), a.parts, rect, points, counts, inside);
        return FillResult<QlGeoRegion>(result, QlGeometry::GeoRegion, [&](QlGeoRegion& r) {
            return r.Make(points.GetData(), counts.GetData(), counts.GetSize());
        });
    }
    default:
        return 0;
    }
}

}  // namespace Qel

// The buffer of one geometry by a parameter record and the three outline
// pipelines (points, lines, regions) it runs.
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoRegionPrepared.h"
#include "Geometry/QlGeometry.h"
#include "QlBuffer.h"
#include "QlBufferOutlineShared.h"
#include "QlBufferShared.h"

namespace Qel {

namespace {

// The stages' arrays, given back or freed however the pipeline leaves.
struct OutlinePipelineArrays {
    // First made, last gone: the large arrays given back by the stages
    // serve the later ones until the pipeline ends.
    QlBufferOutlineShared::CallScope scope;
    // The broken pieces sit here only until the survivors are taken out. Each pipeline then
    // releases this array early, before the region is built.
    QlBufferOutlineShared::PieceArray segs;
    // Owns the pieces that pass the removal, and their centres. Raw pointers into it are used
    // until the pipeline returns, so it must not be released before BuildRegion.
    QlBufferOutlineShared::Survivors survivors;
};

// Turns the rings of a region so that outer rings run counter-clockwise and
// holes clockwise.
void OutlineOrientRegion(QlGeoRegion& region)
{
    if (region.GetSubCount() < 1)
        return;
    const int parts = region.GetSubCount();
    std::vector<QlPoint2D> points;
    std::vector<int> counts(static_cast<size_t>(parts));
    for (int k = 0; k < parts; ++k) {
        const QlPoint2D* p = region.GetPoints(k);
        counts[k] = region.GetSubPntCount(k);
        points.insert(points.end(), p, p + counts[k]);
    }
    // Each sign starts at 1, so a ring that CheckPolygon leaves untouched counts as an outer one.
    std::vector<int> signs(static_cast<size_t>(parts), 1);
    region.CheckPolygon(points.data(), counts.data(), parts, signs.data());
    for (int k = parts - 1; k >= 0; --k) {
        // Only an answer of exactly 0 or 1 can lead to a reversal. A ring with any other answer,
        // or with a sign of 0, keeps its direction.
        const int ccw = region.IsCounterClockwise(k);
        if ((ccw == 0 && signs[k] >= 1) || (ccw == 1 && signs[k] < 0))
            region.Reverse(k);
    }
}

}  // namespace

// A record left at these defaults is refused by CreateBuffer, because its radius is zero. The
// default of 12 segments lies within the accepted range of 4 to 200.
QlBuffer::QlBufferParam::QlBufferParam()
    : dRadius(0),
      dLeftRadius(0),
      dRightRadius(0),
      nBufferType(0),
      nEndType(1),
      nSemicircleSegments(12),
      bRadiusFromField(0),
      bUnion(1),
      bKeepAttributes(0),
      dTolerance(-1.0)
{
}

// Makes the pieces around the points, breaks them against each other, removes those too near a
// point and builds the region from the rest. The radius, segment count and tolerance members must
// be set beforehand, as CreateBuffer does.
unsigned char QlBuffer::CreatePointBuffer(const QlPoint2D* pPoints, int nCount, QlGeoRegion& region,
                                          QlGeoLine* pOutline, double* pRadii, QlProgress* pProgress)
{
    if (!pPoints || nCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    // Every point is a part of its own, so three points give the counts 1, 1, 1 and no segment
    // joins them.
    std::vector<int> ones(static_cast<size_t>(nCount), 1);
    (void)pProgress;
    OutlinePipelineArrays a;
    int nSegs = 0, nEx = 0;
    if (!OutlinePieces(pPoints, ones.data(), nCount, a.segs, nSegs, 0, 1, 0, pRadii) || nSegs < 1)
        return false;
    // Broken within their own array where its room holds them.
    if (!BreakPieces(a.segs.Get(), nSegs, a.segs, nSegs))
        return false;
    if (!ClearPieces(pPoints, ones.data(), nCount, a.segs.Get(), nSegs, a.survivors, 0, 0, pRadii))
        return false;
    // The array is fetched anew after each stage, since a stage may have replaced it. This pointer
    // stays good as long as the survivors do.
    QlBuffer::QlLineSegEx* const segsEx = a.survivors.Get();
    nEx = a.survivors.count;
    a.segs.Release();
    if (pOutline)
        ArcToLines(segsEx, nEx, pOutline);
    QlArray<QlPoint2D> unused;
    // With no survivors nothing is built, and the result is the validity of the region as it came
    // in.
    if (nEx > 0)
        BuildRegion(segsEx, nEx, region, unused, 0, pProgress);
    return region.IsValid();
}

// Runs the same stages as for points, with a side and a cap type. A side of 0 means both sides,
// while 1 and 2 each name one.
unsigned char QlBuffer::CreateLineBuffer(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                         QlGeoRegion& region, int nSide, int nCapType, QlGeoLine* pOutline,
                                         double* pRadii, QlProgress* pProgress)
{
    if (!pPoints || !pPolyCounts || nPolyCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    // A two-radius request of type 3 is split up by CreateBuffer before it gets here, so only 0 to
    // 2 are accepted.
    if (nSide < 0 || nSide > 2) {
        QL_LOG(LogError, 11001);
        return false;
    }
    // One side of a negative radius is the other side of its magnitude, for
    // the outline and the removal alike.
    if (!pRadii && m_dBufferRadiusEx < 0) {
        // A radius of -5 on side 1 becomes 5 on side 2, while side 0 only loses the sign. The
        // member itself changes, so it has to be set again before each run.
        m_dBufferRadiusEx = -m_dBufferRadiusEx;
        if (nSide == 1 || nSide == 2)
            nSide = 3 - nSide;
    }
    (void)pProgress;
    OutlinePipelineArrays a;
    int nSegs = 0, nEx = 0;
    if (!OutlinePieces(pPoints, pPolyCounts, nPolyCount, a.segs, nSegs, nSide, nCapType, 0, pRadii) || nSegs < 1)
        return false;
    // Broken within their own array where its room holds them.
    if (!BreakPieces(a.segs.Get(), nSegs, a.segs, nSegs))
        return false;
    if (!ClearPieces(pPoints, pPolyCounts, nPolyCount, a.segs.Get(), nSegs, a.survivors, nSide, nCapType, pRadii))
        return false;
    QlBuffer::QlLineSegEx* const segsEx = a.survivors.Get();
    nEx = a.survivors.count;
    a.segs.Release();
    if (pOutline)
        ArcToLines(segsEx, nEx, pOutline);
    QlArray<QlPoint2D> unused;
    if (nEx > 0)
        BuildRegion(segsEx, nEx, region, unused, 0, pProgress);
    return region.IsValid();
}

// Offsets each ring to one side, then keeps the pieces that lie on the proper side of the region.
// A positive radius grows the region and a negative one shrinks it.
unsigned char QlBuffer::CreateRegionBuffer(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                           QlGeoRegion& region, QlGeoLine* pOutline, double* pRadii,
                                           QlProgress* pProgress)
{
    if (!pPoints || !pPolyCounts || nPolyCount < 1) {
        QL_LOG(LogError, 11001);
        return false;
    }
    QlGeoRegion work;
    // On failure the caller's region receives the working copy, so a region with content is no
    // sign of success; only the return value is.
    if (!work.Make(pPoints, pPolyCounts, nPolyCount) || !GetOrdinalRegion(work)) {
        region.Make(work);
        return false;
    }
    const int parts = work.GetSubCount();
    // Two copies of the rings are kept: the extended one makes the offsets, and the plain one is
    // what distances are measured from in the removal.
    std::vector<QlPoint2D> rings, extended;
    std::vector<int> counts(static_cast<size_t>(parts)), extendedCounts(static_cast<size_t>(parts));
    for (int k = 0; k < parts; ++k) {
        const QlPoint2D* p = work.GetPoints(k);
        const int n = work.GetSubPntCount(k);
        counts[k] = n;
        rings.insert(rings.end(), p, p + n);
        extended.insert(extended.end(), p, p + n);
        extendedCounts[k] = n;
        // The second point is repeated at the end, so a ring stored closed as A B C A becomes A B
        // C A B. The corner at A then has a segment on both sides like any other corner. A ring of
        // one point has no second point to add.
        if (n > 1) {
            extended.push_back(p[1]);
            ++extendedCounts[k];
        }
    }
    int side = 1;
    unsigned char reverse = 0;
    // A radius of -5 becomes 5 on side 2 with reverse set. The flag later flips the inside test
    // and is handed on to BuildRegion.
    if (m_dBufferRadiusEx < 0 && !pRadii) {
        m_dBufferRadiusEx = -m_dBufferRadiusEx;
        side = 2;
        reverse = 1;
    }
    (void)pProgress;
    OutlinePipelineArrays a;
    int nSegs = 0, nEx = 0;
    if (!OutlinePieces(extended.data(), extendedCounts.data(), parts, a.segs, nSegs, side, 2, 1, pRadii) ||
        nSegs < 1)
        return false;
    // The rings' own segments bound the band between the ring and its
    // offset; without them the offsets alone bound the region's buffer.
    QlBufferOutlineShared::Piece* segs = a.segs.Get();
    // The array is packed in place. The write position never passes the read position, so no
    // unread piece is lost: of the types 0, 2, 0, 1 the second moves to place 0 and the fourth to
    // place 1.
    int kept = 0;
    for (int i = 0; i < nSegs; ++i)
        if (segs[i].nType != 0) {
            if (kept != i)
                segs[kept] = segs[i];
            ++kept;
        }
    nSegs = kept;
    if (nSegs < 1)
        return false;
    // The local pointer may be stale after this call, as the breaking can move the array, so the
    // removal asks the array for its pointer again.
    if (!BreakPieces(segs, nSegs, a.segs, nSegs))
        return false;
    // Every piece nearer than the radius to a ring is inside a grown
    // region and outside a shrunk one, on either side of the ring: the
    // removal runs as for both sides.
    if (!ClearPieces(rings.data(), counts.data(), parts, a.segs.Get(), nSegs, a.survivors, 0, 0, pRadii))
        return false;
    QlBuffer::QlLineSegEx* const segsEx = a.survivors.Get();
    nEx = a.survivors.count;
    a.segs.Release();
    // An offset that crosses a narrow part of the region to its far side
    // lies inside the region (grown) or outside it (shrunk) farther than
    // the radius from every ring: the region itself decides those.
    {
        // The region's prepared form answers as the crossing number over its
        // rings, through its edge index.
        const QlRect2D& bounds = work.GetBounds();
        const QlGeoRegionPrepared& prepared = work.GetPrepared();
        int k = 0;
        for (int i = 0; i < nEx; ++i) {
            const QlBuffer::QlLineSegEx& piece = segsEx[i];
            // One point can speak for the whole piece: survivors keep their distance from every
            // ring, so none crosses from inside to outside.
            const QlPoint2D middle = QlBufferOutlineShared::PieceMiddle(piece.pntStart, piece.pntEnd, piece.pCenter);
            // A middle outside the bounds cannot be within the region, which saves the costlier
            // test.
            const unsigned char w = bounds.PtInRect(middle) ? prepared.IsWithin(middle, 2) : 0;
            // Growing drops the pieces inside the region, shrinking those outside it. An answer
            // other than 0 or 1 keeps the piece in both cases.
            const bool drop = reverse ? w == 0 : w == 1;
            if (drop)
                continue;
            if (k != i) {
                // The centres belong to the survivors' one array.
                segsEx[k].pntStart = segsEx[i].pntStart;
                segsEx[k].pntEnd = segsEx[i].pntEnd;
                segsEx[k].pCenter = segsEx[i].pCenter;
            }
            ++k;
        }
        // Only this local count is shortened. The count in the survivors still includes the
        // dropped pieces, so the steps below must use this one.
        nEx = k;
    }
    if (pOutline)
        ArcToLines(segsEx, nEx, pOutline);
    QlArray<QlPoint2D> unused;
    if (nEx > 0)
        BuildRegion(segsEx, nEx, region, unused, reverse, pProgress);
    return region.IsValid();
}

// Checks the input, sets the radius, segment and tolerance members, and picks the pipeline by the
// geometry's dimension. Lines with end type 2 go to the overload with two radii, and type 3 is
// answered by two nested calls and a union.
unsigned char QlBuffer::CreateBuffer(const QlGeometry* pGeometry, const QlBufferParam& param, QlGeoRegion& region,
                                     QlGeoLine* pOutline)
{
    // The lock must be recursive, because type 3 calls this method again while holding it. It
    // covers the members that the pipelines read and change.
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    // Clearing comes before any check, so a refused call leaves an empty region. The source
    // geometry must therefore not be the same object as the result.
    region.Clear();
    if (!pGeometry) {
        QL_LOG(LogError, 11001);
        return false;
    }
    const double radius = param.dRadius;
    // Not finite radii are refused as a radius of nothing.
    if (!std::isfinite(radius) ||
        (param.nBufferType == 3 && !(std::isfinite(param.dLeftRadius) && std::isfinite(param.dRightRadius))) ||
        (radius > -1e-10 && radius < 1e-10 && param.nBufferType != 3)) {
        QL_LOG(LogError, 30171);
        return false;
    }
    try {
        const int dimension = pGeometry->GetDimension();
        if (param.nEndType == 2 && dimension == 1) {
            m_nSemicircleSegments = param.nSemicircleSegments;
            m_dBufferRadius = std::fabs(radius);
            m_dBufferRadius2 = radius * radius;
            int type = param.nBufferType;
            // A negative radius swaps the sides, so -5 with type 1 runs as type 2.
            if (radius < 0 && (type == 1 || type == 2))
                type = 3 - type;
            QlGeometry* geometry = const_cast<QlGeometry*>(pGeometry);
            bool ok;
            switch (type) {
            case 0:
                ok = CreateBuffer(geometry, region, std::fabs(radius), std::fabs(radius), 3);
                break;
            case 1:
            case 2:
            case 3:
                ok = CreateBuffer(geometry, region, param.dLeftRadius, param.dRightRadius, type);
                break;
            default:
                return false;
            }
            // This also runs after a failed call, where a region without rings is simply left as
            // it is.
            OutlineOrientRegion(region);
            return ok;
        }
        // The nested calls use types 1 and 2, never 3, so the recursion goes one level deep. If
        // either side fails, for instance by a zero radius on a point or region, the whole call
        // fails.
        if (param.nBufferType == 3) {
            QlBufferParam working;
            working.dRadius = param.dLeftRadius;
            working.nBufferType = 1;
            working.nEndType = 2;
            working.nSemicircleSegments = param.nSemicircleSegments;
            working.bUnion = param.bUnion;
            working.dTolerance = param.dTolerance;
            working.bRadiusFromField = 0;
            // A nested call for a line reads the left and right radii instead of the common one,
            // so both must be carried over.
            working.dLeftRadius = param.dLeftRadius;
            working.dRightRadius = param.dRightRadius;
            std::unique_ptr<QlGeoLine> line1(pOutline ? new QlGeoLine : nullptr);
            std::unique_ptr<QlGeoLine> line2(pOutline ? new QlGeoLine : nullptr);
            QlGeoRegion a, b;
            if (!CreateBuffer(pGeometry, working, a, line1.get()))
                return false;
            working.dRadius = param.dRightRadius;
            working.nBufferType = 2;
            if (!CreateBuffer(pGeometry, working, b, line2.get()))
                return false;
            QlGeometry* united = nullptr;
            const bool ok = QlGeoOperator::Union(&a, &b, united) != 0;
            // Ownership is taken before the result is checked, so the early return below frees it
            // too. The cast gives null for a missing result as well as for one that is not a
            // region.
            std::unique_ptr<QlGeometry> held(united);
            const QlGeoRegion* result = dynamic_cast<const QlGeoRegion*>(held.get());
            if (!ok || !result)
                return false;
            region.Make(*result);
            OutlineOrientRegion(region);
            if (pOutline) {
                // The outline is the parts of the first buffer followed by those of the second. It
                // is not the border of the union, so the two may cross.
                pOutline->Make(*line1);
                for (int k = 0; k < line2->GetSubCount(); ++k)
                    pOutline->AddSub(line2->GetPoints(k), line2->GetSubPntCount(k));
            }
            return true;
        }
        if (param.nSemicircleSegments < 4 || param.nSemicircleSegments > 200) {
            QL_LOG(LogError, 21001);
            return false;
        }
        QlAutoPtr<QlPoint2D> data;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!pGeometry->GetSpatialData(data, counts, parts, 0) || parts < 1 || !data.GetData() ||
            !counts.GetData()) {
            QL_LOG(LogError, 18000);
            return false;
        }
        int total = 0;
        // Counts of zero or less add nothing, so 4, 0, 3 gives 7 points.
        for (int k = 0; k < parts; ++k)
            total += counts[k] > 0 ? counts[k] : 0;
        if (total < 1 || !QlBufferShared::Finite(data.GetData(), total)) {
            QL_LOG(LogError, 18000);
            return false;
        }
        m_nSemicircleSegmentsEx = param.nSemicircleSegments;
        // The sign is kept here because the line and region pipelines choose their side by it.
        m_dBufferRadiusEx = radius;
        m_dBufferRadiusExAbs = std::fabs(radius);
        m_dBufferRadius2Ex = radius * radius;
        const QlRect2D& bounds = pGeometry->GetBounds();
        const double t = std::max(bounds.right - bounds.left, bounds.top - bounds.bottom) / 1000000;
        // Written as a negation so that an extent that is not a number also takes the smallest
        // tolerance, as a single point with its zero extent does.
        if (!(t >= 1e-10)) {
            m_dTolerance = 1e-10;
        } else {
            const int n = m_nSemicircleSegmentsEx;
            // The tolerance is the smaller of this and a millionth of the larger extent. For an
            // extent of 2000 and 12 segments, a radius of 10 gives about 0.069 against 0.002, so
            // 0.002 is used; a radius of 0.1 gives about 0.0007, which is used instead.
            const double q = m_dBufferRadiusExAbs / (double(n) * n);
            m_dTolerance = q <= t ? q : t;
        }
        // Borrowed from the array above, which stays in scope until the chosen pipeline has
        // returned.
        const QlPoint2D* points = data.GetData();
        switch (dimension) {
        case 0:
            // The part counts are dropped here, since the point pipeline treats every point alone.
            return CreatePointBuffer(points, total, region, pOutline, nullptr, nullptr);
        case 1:
            // The buffer type serves as the side. End type 2 does not arrive here, having been
            // answered earlier.
            return CreateLineBuffer(points, counts.GetData(), parts, region, param.nBufferType, param.nEndType,
                                    pOutline, nullptr, nullptr);
        case 2:
            return CreateRegionBuffer(points, counts.GetData(), parts, region, pOutline, nullptr, nullptr);
        default:
            QL_LOG(LogError, 18019);
            return false;
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11023);
        // The exception may have left the region partly built, so it is emptied again.
        region.Clear();
        return false;
    } catch (const std::length_error&) {
        QL_LOG(LogError, 11023);
        region.Clear();
        return false;
    }
}

}  // namespace Qel

/*
 * Judges a polyline against a region's rings by two means: walking pairs of line segments and ring
 * edges for contacts, and testing vertices or midpoints for being inside. The within tests need
 * both, since a point test alone misses a segment that leaves and comes back between its tested
 * points. Where the product of the point counts reaches QlSegmentIndex::PairThreshold, a
 * QlRegionIndex replaces the plain point test with the same answers; it borrows the arrays and
 * lives only for the call. Multi-part inputs hold their parts back to back, and a pointer walks
 * them by their counts.
 */
#include "QlRelLineRegion.h"

#include <memory>

#include "QlRelLines.h"
#include "QlRelPointLine.h"
#include "QlRelPointRegion.h"
#include "QlRelPoints.h"
#include "QlRegionIndex.h"
#include "QlSegmentIndex.h"

namespace Qel {

namespace {

// The boundary counts as inside.
bool In(const QlPoint2D& p, const QlPoint2D* ring, int count)
{
    // The last argument is the answer for a point on the ring itself, so 1 makes boundary points
    // pass.
    return QlRelPointRegion::IsWithin(p, ring, count, nullptr, 1) != 0;
}

bool In(const QlPoint2D& p, const QlPoint2D* region, const int* parts, int partCount)
{
    return QlRelPointRegion::IsWithin(p, region, parts, partCount, nullptr, 1) != 0;
}

// Tells to which side a segment leaves a contact point, by testing a point a tenth of the way
// along it, at most 1 in x (in y when vertical). From (0, 0) to (5, 0) it tests (0.5, 0).
bool InTowards(const QlPoint2D& from, const QlPoint2D& to, const QlPoint2D* ring, int count)
{
    return In(QlRelLines::GetTestPoint(&from, &to), ring, count);
}

double Along(const QlPoint2D& p, bool byX) { return byX ? p.x : p.y; }

} // namespace

unsigned char QlRelLineRegion::IsCross(const QlPoint2D* L, int n, const QlPoint2D* R, int m)
{
    if (!L || !R || n < 2 || m < 2 || !QlRelPoints::IsExtentOverlap(L, n, R, m))
        return 0;
    // The side of the first contact; later contacts compare with it.
    bool inside = false;
    // Stays 0 until a side is known; later code asks only whether it is 0.
    int c = 0;
    // The first call stores its side and reports no change; later calls compare with that side and
    // leave it as it is.
    auto record = [&](bool side) -> bool {   // true when the side changed
        if (c == 0) {
            inside = side;
            c = 1;
            return false;
        }
        return side != inside;
    };
    // Pair (i, j): false when the line crosses the ring there.
    auto pair = [&](int i, int j) -> bool {
        if (R[j] == R[j + 1])
            return true;
        // The codes follow the argument order: A and B are L[i] and L[i+1], C and D are R[j] and
        // R[j+1]. Code 4, R[j] on the segment, falls to the default: for j > 0 that vertex also
        // ends edge j - 1, where case 5 can judge it.
        switch (QlRelLines::IntersectLineSegment(L[i], L[i + 1], R[j], R[j + 1])) {
        case 1:
            return false;
        case 2:   // L[i] on the edge
            // The polyline starts on the edge, so there is no earlier side and the one it heads
            // for is taken.
            if (i == 0) {
                inside = InTowards(L[0], L[1], R, m);
                ++c;
            } else if (QlRelPointLine::IsOnLine(L[i - 1], R[j], R[j + 1])) {
                // The previous vertex is on the edge's line too, so the polyline ran along the
                // boundary and leaves it here. Leaving on the other side than the stored one is a
                // crossing.
                if (record(InTowards(L[i], L[i + 1], R, m)))
                    return false;
            }
            break;
        case 3:   // L[i+1] on the edge
            // A polyline that ends on the edge has no next vertex and cannot pass to the other
            // side.
            if (i < n - 2) {
                const int q = QlRelPointLine::PntMatchLine(L[i + 2], R[j], R[j + 1]);
                if (q != 0) {
                    // The vertices before and after the contact have opposite signs, so they lie
                    // on opposite sides of the edge.
                    if (QlRelPointLine::PntMatchLine(L[i], R[j], R[j + 1]) * q < 0)
                        return false;
                } else if (c == 0) {
                    // The next vertex stays on the edge's line: the side the polyline came from is
                    // kept for when it leaves.
                    inside = InTowards(L[i + 1], L[i], R, m);
                    c = 1;
                }
            }
            break;
        case 5:   // R[j+1] on the segment
            if (j < m - 2) {
                // The same test with the roles exchanged: the ring's vertices before and after the
                // contact are compared against the line's segment.
                const int q = QlRelPointLine::PntMatchLine(R[j + 2], L[i], L[i + 1]);
                if (q != 0 && QlRelPointLine::PntMatchLine(R[j], L[i], L[i + 1]) * q < 0)
                    return false;
            }
            break;
        case 6: {   // L[i] is the ring vertex R[j+1]
            // e1 ends the ring edge after the shared vertex. On the last edge it wraps to the
            // ring's start: with m = 5 and j = 3 the next edge runs from R[0] to R[1].
            const QlPoint2D& e0 = R[j + 1];
            const QlPoint2D& e1 = (j == m - 2) ? R[1] : R[j + 2];
            const QlPoint2D& ea = (j == m - 2) ? R[0] : e0;
            // The polyline goes on along the line of the next ring edge, so there is no side to
            // judge yet.
            if (QlRelPointLine::IsOnLine(L[i + 1], ea, e1))
                break;
            if (i == 0) {
                inside = InTowards(L[0], L[1], R, m);
                ++c;
            } else if (!QlRelPointLine::IsOnLine(L[i - 1], ea, e1) &&
                       !QlRelPointLine::IsOnLine(L[i - 1], R[j + 1], R[j])) {
                // The polyline passes through the vertex.
                const bool a = InTowards(L[i], L[i + 1], R, m);
                const bool b = InTowards(L[i], L[i - 1], R, m);
                if (a != b)
                    return false;
                // Here a equals b, so the polyline stays on one side; the call only fills in the
                // side if none is known, and its result is not needed.
                record(a);
            } else if (record(InTowards(L[i], L[i + 1], R, m))) {
                return false;   // it arrived along the boundary
            }
            break;
        }
        default:
            break;
        }
        return true;
    };
    // Pairs whose extents are apart never meet.
    return QlSegmentIndex::ForPairs(L, n, R, m, 2e-10, pair) ? 0 : 1;
}

// Tests every segment against every edge, without an index. Bad input gives 0, the same answer as
// a meeting, so IsTouch must check its arguments before it negates this.
unsigned char QlRelLineRegion::IsIrrelative(const QlPoint2D* L, int n, const QlPoint2D* R, int m)
{
    if (!L || !R || n < 2 || m < 2)
        return 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (L[i] == L[i + 1])
            continue;
        for (int j = 0; j + 1 < m; ++j) {
            if (R[j] == R[j + 1])
                continue;
            if (QlRelPointLine::IsOnSameSide(R[j], R[j + 1], L[i], L[i + 1]) == 0) {
                // The edge lies on the segment's line: do their ranges meet?
                const bool byX = L[i].y == L[i + 1].y;
                const double a = Along(L[i], byX), b = Along(L[i + 1], byX);
                const double lo = a < b ? a : b, hi = a < b ? b : a;
                const double r0 = Along(R[j], byX), r1 = Along(R[j + 1], byX);
                // Closed ranges meet when one end is at or above lo and one at or below hi. With
                // lo = 2 and hi = 5, an edge from 5 to 9 meets in the single value 5.
                if ((lo <= r0 || lo <= r1) && (r0 <= hi || r1 <= hi))
                    return 0;
            } else if (QlRelLines::IsIntersect(L[i], L[i + 1], R[j], R[j + 1], 1e-10)) {
                return 0;
            }
        }
    }
    return 1;
}

unsigned char QlRelLineRegion::IsTouch(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount)
{
    if (!line || !ring || count < 2 || ringCount < 2)
        return 0;
    return QlRelPoints::IsExtentOverlap(line, count, ring, ringCount) && !IsIrrelative(line, count, ring, ringCount);
}

unsigned char QlRelLineRegion::IsTouch(const QlPoint2D* line, const int* lineParts, int linePartCount,
                                       const QlPoint2D* region, const int* regionParts, int regionPartCount)
{
    if (!region || !regionParts || regionPartCount <= 0 || !line || !lineParts)
        return 0;
    const QlPoint2D* part = line;
    // The step adds the count of part k before k moves on, so parts skipped for having under two
    // points still advance the pointer.
    for (int k = 0; k < linePartCount; part += lineParts[k++]) {
        if (lineParts[k] < 2)
            continue;
        const QlPoint2D* ring = region;
        for (int r = 0; r < regionPartCount; ring += regionParts[r++]) {
            if (regionParts[r] >= 2 && IsTouch(part, lineParts[k], ring, regionParts[r]))
                return 1;
        }
    }
    return 0;
}

// A segment can leave a concave ring between two inside vertices, so crossings are ruled out
// before the vertices are tested.
unsigned char QlRelLineRegion::IsWithin(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount)
{
    if (!line || !ring || count < 2 || ringCount < 2 || !QlRelPoints::IsExtentOverlap(ring, ringCount, line, count) ||
        IsCross(line, count, ring, ringCount))
        return 0;
    // Widened first, as the product of two int counts may overflow: 100000 by 100000 points is
    // 10^10.
    if (static_cast<long long>(count) * ringCount >= QlSegmentIndex::PairThreshold) {
        const QlRegionIndex index(ring, &ringCount, 1);
        for (int i = 0; i < count; ++i)
            if (!index.IsWithin(line[i], 1))
                return 0;
        return 1;
    }
    for (int i = 0; i < count; ++i)
        if (!In(line[i], ring, ringCount))
            return 0;
    return 1;
}

namespace {

int PointTotal(const int* parts, int partCount)
{
    int total = 0;
    for (int k = 0; k < partCount; ++k)
        total += parts[k] > 0 ? parts[k] : 0;
    return total;
}

// The region's index when count points will be tested against it and that
// pays, else none.
const QlRegionIndex* IndexFor(long long count, const QlPoint2D* region, const int* parts, int partCount,
                              std::unique_ptr<QlRegionIndex>& owner)
{
    // count is a long long, so this product is not computed in int either.
    if (region && parts && partCount > 0 && count * PointTotal(parts, partCount) >= QlSegmentIndex::PairThreshold)
        owner = std::make_unique<QlRegionIndex>(region, parts, partCount);
    return owner.get();
}

unsigned char LineWithin(const QlPoint2D* line, int count, const QlPoint2D* region, const int* regionParts,
                         int regionPartCount, const QlRegionIndex* index)
{
    if (!line || count <= 0 || !region || !regionParts)
        return 0;
    for (int i = 0; i + 1 < count; ++i) {
        // A vertex on the boundary counts as inside even when the segment beyond it spans a notch.
        // The midpoint exposes that: between notch corners (0, 0) and (4, 0) it tests (2, 0).
        const QlPoint2D mid = (line[i] + line[i + 1]) * 0.5;
        if (!(index ? index->IsWithin(mid, 1) : In(mid, region, regionParts, regionPartCount)))
            return 0;
    }
    const QlPoint2D* ring = region;
    for (int r = 0; r < regionPartCount; ring += regionParts[r++])
        if (QlRelLineRegion::IsCross(line, count, ring, regionParts[r]))
            return 0;
    return 1;
}

}  // namespace

unsigned char QlRelLineRegion::IsWithin(const QlPoint2D* line, int count, const QlPoint2D* region,
                                        const int* regionParts, int regionPartCount)
{
    std::unique_ptr<QlRegionIndex> owner;
    return LineWithin(line, count, region, regionParts, regionPartCount,
                      IndexFor(count, region, regionParts, regionPartCount, owner));
}

// With no line parts nothing can lie outside, so a valid region gives 1 and line may then be null.
unsigned char QlRelLineRegion::IsWithin(const QlPoint2D* line, const int* lineParts, int linePartCount,
                                        const QlPoint2D* region, const int* regionParts, int regionPartCount)
{
    if (!region || !regionParts || regionPartCount < 1)
        return 0;
    if (linePartCount > 0 && (!line || !lineParts))
        return 0;
    std::unique_ptr<QlRegionIndex> owner;
    // Built once from the points of all parts together, then shared by every part.
    const QlRegionIndex* index =
        linePartCount > 0 ? IndexFor(PointTotal(lineParts, linePartCount), region, regionParts, regionPartCount, owner)
                          : nullptr;
    const QlPoint2D* part = line;
    for (int k = 0; k < linePartCount; part += lineParts[k++])
        if (!LineWithin(part, lineParts[k], region, regionParts, regionPartCount, index))
            return 0;
    return 1;
}

// Input is checked first, because both negated tests answer 0 for bad input and would together
// give 1.
unsigned char QlRelLineRegion::IsDisjoint(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount)
{
    if (!line || !ring || count < 2 || ringCount < 2)
        return 0;
    return !IsTouch(line, count, ring, ringCount) && !IsWithin(line, count, ring, ringCount);
}

unsigned char QlRelLineRegion::IsRegionIIntersectLine(QlPoint2D* region, int* regionParts, int regionPartCount,
                                                      QlPoint2D* line, int* lineParts, int linePartCount)
{
    if (!region || !regionParts || !line || !lineParts || regionPartCount <= 0 || linePartCount <= 0)
        return 0;
    const int total = PointTotal(lineParts, linePartCount);
    std::unique_ptr<QlRegionIndex> owner;
    if (const QlRegionIndex* index = IndexFor(total, region, regionParts, regionPartCount, owner)) {
        // IsWithin counts the boundary as inside, so the boundary test has to take those points
        // out again.
        for (int i = 0; i < total; ++i)
            if (index->IsWithin(line[i], 1) && !index->IsOnBoundary(line[i]))
                return 1;
    } else {
        for (int i = 0; i < total; ++i)
            if (In(line[i], region, regionParts, regionPartCount) &&
                !QlRelPointLine::IsOnPolyline(line[i], region, regionParts, regionPartCount))
                return 1;
    }
    // No vertex is strictly inside, yet a segment may cut through, as from (-1, 1) to (3, 1)
    // across a square from (0, 0) to (2, 2).
    return QlRelLines::IsCross(region, regionParts, regionPartCount, line, lineParts, linePartCount);
}

} // namespace Qel

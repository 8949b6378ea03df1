/*
 * Clips polylines against a rectangle or a region of rings, keeping the inside or the outside, and
 * also splits a ring along a line, measures line-to-region distance and intersects an ellipse with
 * a ray. Multi-part input is one flat point array plus a count per part, and clip results have the
 * same layout. The rectangle clips share one walk over the segments and differ in the callback
 * that writes points. The region clip cuts each segment at the ring edges and decides every piece
 * by its midpoint.
 */
#include "QlOpLineRegion.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Base/QlLogFile.h"
#include "QlOpLines.h"
#include "QlRelLineRegion.h"
#include "QlRelPointRegion.h"
#include "QlSegmentClip.h"

namespace Qel {

namespace {

// A negative count adds nothing; the loops over the parts treat it as zero too, so the part
// pointer does not move backwards.
int TotalCount(const int* partCounts, int partCount)
{
    int total = 0;
    for (int i = 0; i < partCount; ++i)
        total += partCounts[i] > 0 ? partCounts[i] : 0;
    return total;
}

// Output of the rectangle clips: the current part is open while n > 0.
struct PartWriter {
    // References to the caller's arrays, which must be sized beforehand because Add writes by
    // index.
    QlArray<QlPoint2D>& points;
    QlArray<int>& counts;
    int written = 0;
    int parts = 0;
    int n = 0;

    void Add(const QlPoint2D& p)
    {
        points[written++] = p;
        ++n;
    }
    void Close()
    {
        // Closing an empty part does nothing, so the callbacks may close without testing first.
        if (n > 0)
            counts[parts++] = n;
        n = 0;
    }
    unsigned char Finish(int& outPartCount)
    {
        // Without a part the arrays keep their working size and outPartCount is not written; the
        // return value 0 is what callers must go by.
        if (parts == 0)
            return 0;
        points.SetSize(written);
        counts.SetSize(parts);
        outPartCount = parts;
        return 1;
    }
};

// Walks every segment of every part, clipping it against the rectangle,
// and hands the result to onSegment(out, p0, p1, inside, t0, t1, last) with
// t0..t1 the part of the segment inside the rectangle. The point array is
// sized for pointsPerVertex points per input point, the most onSegment
// writes.
template <class OnSegment>
unsigned char ClipSegments(const QlPoint2D* points, const int* partCounts, int partCount, const QlRect2D& rect,
                           QlArray<QlPoint2D>& outPoints, QlArray<int>& outPartCounts, int& outPartCount,
                           int pointsPerVertex, OnSegment onSegment)
{
    // The outputs are resized and written while the input is still being read, so the two must not
    // share storage. One count per input point is enough, since a segment completes at most one
    // part and the end of the input part one more.
    const int total = TotalCount(partCounts, partCount);
    outPoints.SetSize(pointsPerVertex * total);
    outPartCounts.SetSize(total);
    PartWriter out{outPoints, outPartCounts};
    const QlPoint2D* part = points;
    for (int k = 0; k < partCount; ++k) {
        const int n = partCounts[k] > 0 ? partCounts[k] : 0;
        // A part with fewer than two points has no segment and yields nothing.
        for (int i = 0; i + 1 < n; ++i) {
            const QlPoint2D& p0 = part[i];
            const QlPoint2D& p1 = part[i + 1];
            double t0, t1;
            const bool inside = ClipSegmentToBox(p0, p1, rect.left, rect.bottom, rect.right, rect.top, t0, t1);
            // Both callbacks look at t0 and t1 only when inside is true.
            onSegment(out, p0, p1, inside, t0, t1, i + 2 == n);
        }
        out.Close();
        part += n;
    }
    return out.Finish(outPartCount);
}

// The point at fraction t of the segment: t = 0.25 from (0, 0) to (8, 4) gives (2, 1).
QlPoint2D At(const QlPoint2D& p0, const QlPoint2D& p1, double t)
{
    return QlPoint2D(p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y));
}

} // namespace

unsigned char QlOpLineRegion::ClipLineTest(double p, double q, double& t0, double& t1)
{
    return ClipSegmentSide(p, q, t0, t1);
}

unsigned char QlOpLineRegion::Clip(const QlPoint2D* points, const int* partCounts, int partCount,
                                   const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                   QlArray<int>& outPartCounts, int& outPartCount, unsigned char keepInside)
{
    if (!points || !partCounts || partCount < 1)
        return 0;
    return keepInside ? ClipLine(points, partCounts, partCount, rect, outPoints, outPartCounts, outPartCount)
                      : ClipLine2(points, partCounts, partCount, rect, outPoints, outPartCounts, outPartCount);
}

unsigned char QlOpLineRegion::ClipLine(const QlPoint2D* points, const int* partCounts, int partCount,
                                       const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                       QlArray<int>& outPartCounts, int& outPartCount)
{
    // A part's first segment writes at most two points, every further one one.
    return ClipSegments(points, partCounts, partCount, rect, outPoints, outPartCounts, outPartCount, 2,
                        [](PartWriter& out, const QlPoint2D& p0, const QlPoint2D& p1, bool inside, double t0,
                           double t1, bool last) {
                            // Nothing needs closing here: a line that left the rectangle earlier
                            // was closed at its exit point.
                            if (!inside)
                                return;
                            // The start is written just for an opening segment; later ones
                            // continue from the last point. Example: for x from 0 to 10, the line
                            // (-5, 5), (5, 5), (15, 5) enters at t0 = 0.5 and leaves at t1 = 0.5
                            // of its second segment, giving one part (0, 5), (5, 5), (10, 5).
                            if (out.n == 0)
                                out.Add(t0 > 0 ? At(p0, p1, t0) : p0);
                            out.Add(t1 < 1 ? At(p0, p1, t1) : p1);
                            if (t1 < 1 || last)
                                out.Close();
                        });
}

unsigned char QlOpLineRegion::ClipLine2(const QlPoint2D* points, const int* partCounts, int partCount,
                                        const QlRect2D& rect, QlArray<QlPoint2D>& outPoints,
                                        QlArray<int>& outPartCounts, int& outPartCount)
{
    // A segment that enters and leaves writes up to four points (its start,
    // the entry, the exit and its end) and only the first segment of a part,
    // or one after a segment that ended inside (which wrote two at most),
    // writes its start: at most three points per input point.
    return ClipSegments(points, partCounts, partCount, rect, outPoints, outPartCounts, outPartCount, 3,
                        [](PartWriter& out, const QlPoint2D& p0, const QlPoint2D& p1, bool inside, double t0,
                           double t1, bool last) {
                            if (!inside) {
                                if (out.n == 0)
                                    out.Add(p0);
                                out.Add(p1);
                            } else {
                                // The outside piece before the entry ends the open part; the piece
                                // after the exit starts a new one. The line (-5, 5), (5, 5), (15,
                                // 5) against x from 0 to 10 gives the parts (-5, 5), (0, 5) and
                                // (10, 5), (15, 5). A segment wholly inside, with t0 = 0 and t1 =
                                // 1, writes nothing.
                                if (t0 > 0) {
                                    if (out.n == 0)
                                        out.Add(p0);
                                    out.Add(At(p0, p1, t0));
                                    out.Close();
                                }
                                if (t1 < 1) {
                                    out.Close();
                                    out.Add(At(p0, p1, t1));
                                    out.Add(p1);
                                }
                            }
                            if (last)
                                out.Close();
                        });
}

// Succeeds when the line meets the ring in exactly two distinct points; otherwise it returns 0 and
// both outputs keep their contents. The edges tested run between stored neighbours, so the closing
// edge takes part only if the ring repeats its first point at the end.
unsigned char QlOpLineRegion::Split(const QlPoint2D* line, int count, const QlPoint2D* ring, int ringCount,
                                    QlArray<QlPoint2D>& out1, QlArray<QlPoint2D>& out2)
{
    if (!line || !ring || count <= 1 || ringCount <= 2)
        return 0;
    struct Hit {
        QlPoint2D p;
        int segment, edge;
        double tSegment, tEdge;
    };
    Hit hits[2];
    int found = 0;
    for (int i = 0; i + 1 < count; ++i) {
        if (line[i] == line[i + 1])
            continue;
        for (int j = 0; j + 1 < ringCount; ++j) {
            double x, y, ts, te;
            if (!QlOpLines::IntersectLineSegs(line[i], line[i + 1], ring[j], ring[j + 1], x, y, ts, te))
                continue;
            const QlPoint2D p(x, y);
            if (found == 0) {
                hits[found++] = Hit{p, i, j, ts, te};
            } else if (found == 1) {
                // Meeting a known crossing again, as happens at a shared vertex, is not counted; a
                // third distinct point ends the search with 0.
                if (x != hits[0].p.x || y != hits[0].p.y)
                    hits[found++] = Hit{p, i, j, ts, te};
            } else if (!(p == hits[0].p) && !(p == hits[1].p)) {
                return 0;
            }
            if (qlequal(te, 1.0))
                ++j;   // the crossing is the edge's end vertex: do not meet it twice
        }
    }
    if (found != 2)
        return 0;

    // Low and high order the crossings along the ring, not along the line; on the same edge the
    // position within the edge decides.
    const bool firstIsLow =
        hits[0].edge < hits[1].edge || (hits[0].edge == hits[1].edge && hits[0].tEdge <= hits[1].tEdge);
    const Hit& low = firstIsLow ? hits[0] : hits[1];
    const Hit& high = firstIsLow ? hits[1] : hits[0];
    const bool lineMeetsLowFirst =
        low.segment < high.segment || (low.segment == high.segment && low.tSegment <= high.tSegment);

    // Xlow, the line's vertices between the crossings, Xhigh.
    std::vector<QlPoint2D> head;
    head.push_back(low.p);
    // The line may run from low to high or the other way, so its vertices are taken upwards or
    // downwards. With low on segment 3 and high on segment 1, vertices 3 and 2 are taken.
    if (low.segment < high.segment)
        for (int k = low.segment + 1; k <= high.segment; ++k)
            head.push_back(line[k]);
    else
        for (int k = low.segment; k > high.segment; --k)
            head.push_back(line[k]);
    head.push_back(high.p);

    // Drops a point equal to the one before it, for example where a crossing falls on a vertex or
    // a closed ring wraps around.
    auto put = [](QlArray<QlPoint2D>& out, const QlPoint2D& p) {
        if (out.GetSize() == 0 || !(out[out.GetSize() - 1] == p))
            out.Add(p);
    };
    QlArray<QlPoint2D> ringA, ringB;
    for (const QlPoint2D& p : head) {
        put(ringA, p);
        put(ringB, p);
    }
    // Both rings start with the cut from low to high. Ring A returns along the vertices between
    // the crossings, ring B goes on past the end of the array. Example: the closed square (0,0),
    // (10,0), (10,10), (0,10) cut at x = 5 gives A = (5,0), (5,10), (10,10), (10,0), (5,0) and B =
    // (5,0), (5,10), (0,10), (0,0), (5,0).
    for (int k = high.edge; k > low.edge; --k)
        put(ringA, ring[k]);
    for (int k = high.edge + 1;; ++k) {
        const int m = k % ringCount;
        put(ringB, ring[m]);
        if (m == low.edge)
            break;
    }
    put(ringA, low.p);
    put(ringB, low.p);

    // The line's direction chooses the order, so running the same line backwards exchanges out1
    // and out2.
    QlArray<QlPoint2D>& forA = lineMeetsLowFirst ? out1 : out2;
    QlArray<QlPoint2D>& forB = lineMeetsLowFirst ? out2 : out1;
    forA = ringA;
    forB = ringB;
    return 1;
}

// Clips part by part with the overload below and joins the results. On success the two output
// arrays come from new[] and the caller must release them with delete[]; on 0 both pointers are
// null and the count is 0.
unsigned char QlOpLineRegion::Clip(const QlPoint2D* points, const int* partCounts, int partCount,
                                   const QlPoint2D* region, const int* regionParts, int regionPartCount,
                                   QlPoint2D*& outPoints, int*& outPartCounts, int& outPartCount,
                                   unsigned char keepInside)
{
    const int NothingToClipId = 30164;
    outPoints = nullptr;
    outPartCounts = nullptr;
    outPartCount = 0;
    if (!points || !partCounts || partCount <= 0 || !region || !regionParts || regionPartCount <= 0) {
        QL_LOG(LogDebug, NothingToClipId);
        return 0;
    }
    QlList<QlPoint2D> resultPoints, work;
    QlArray<unsigned int> resultCounts, workCounts;
    const QlPoint2D* part = points;
    for (int k = 0; k < partCount; ++k) {
        const int n = partCounts[k] > 0 ? partCounts[k] : 0;
        if (Clip(part, n, region, regionParts, regionPartCount, work, workCounts, keepInside)) {
            for (auto pos = work.GetHeadPosition(); !work.IsEOF(pos);)
                resultPoints.AddTail(work.GetNext(pos));
            for (int c = 0; c < workCounts.GetSize(); ++c)
                resultCounts.Add(workCounts[c]);
        }
        // The overload appends to its lists and judges success by whether they hold points, so
        // they must be empty before the next part.
        work.RemoveAll();
        workCounts.RemoveAll();
        part += n;
    }
    if (resultPoints.GetCount() == 0) {
        QL_LOG(LogDebug, NothingToClipId);
        return 0;
    }
    outPoints = new QlPoint2D[resultPoints.GetCount()];
    int i = 0;
    for (auto pos = resultPoints.GetHeadPosition(); !resultPoints.IsEOF(pos);)
        outPoints[i++] = resultPoints.GetNext(pos);
    outPartCount = resultCounts.GetSize();
    outPartCounts = new int[outPartCount];
    for (int c = 0; c < outPartCount; ++c)
        outPartCounts[c] = static_cast<int>(resultCounts[c]);
    return 1;
}

// Appends to outPoints and outCounts, which should be empty on entry because the return value
// tests the whole list. Parts stay open across segments, so a kept stretch over several vertices
// comes out as one part.
unsigned char QlOpLineRegion::Clip(const QlPoint2D* L, int count, const QlPoint2D* region, const int* regionParts,
                                   int regionPartCount, QlList<QlPoint2D>& outPoints,
                                   QlArray<unsigned int>& outCounts, unsigned char keepInside)
{
    if (!L || count < 2)
        return 0;
    // The boundary always belongs to the kept side.
    auto kept = [&](const QlPoint2D& p) {
        // The result is compared for equality, so keepInside has to be a value that IsWithin
        // itself returns and not just any non-zero one.
        return QlRelPointRegion::IsWithin(p, region, regionParts, regionPartCount, nullptr, keepInside) == keepInside;
    };
    unsigned int n = 0;   // points of the open output part
    auto add = [&](const QlPoint2D& p) {
        // Neighbouring pieces share an end point; it is stored once. The tail is read only when
        // the open part has a point, so parts are not merged with each other.
        if (n > 0 && outPoints.GetTail() == p)
            return;
        outPoints.AddTail(p);
        ++n;
    };
    auto close = [&]() {
        // A part needs two points. A single leftover point is removed again, which keeps the sum
        // of the counts equal to the number of points.
        if (n >= 2)
            outCounts.Add(n);
        else if (n == 1)
            outPoints.RemoveTail();
        n = 0;
    };

    std::vector<std::pair<double, QlPoint2D>> cuts;
    for (int i = 0; i + 1 < count; ++i) {
        const QlPoint2D& a = L[i];
        const QlPoint2D& b = L[i + 1];
        // A segment without length would make len2 zero and the division in along meaningless.
        if (a == b)
            continue;
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        // Position of p along the segment by projection, 0 at a and 1 at b: for a = (0, 0), b =
        // (10, 0) and p = (4, 0) it is 40 / 100 = 0.4.
        auto along = [&](const QlPoint2D& p) { return ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2; };

        // Cut points of the segment with every edge of every ring.
        cuts.clear();
        cuts.emplace_back(0.0, a);
        auto cut = [&](const QlPoint2D& p) {
            // Compares with the latest cut only, which catches a vertex met by two successive
            // edges; other repeats are passed over in the loop over the pieces.
            if (std::fabs(p.x - cuts.back().second.x) < 1e-10 && std::fabs(p.y - cuts.back().second.y) < 1e-10)
                return;
            cuts.emplace_back(along(p), p);
        };
        const QlPoint2D* ring = region;
        // The pointer moves on by the count of the ring just handled before r is used again.
        for (int r = 0; r < regionPartCount; ring += regionParts[r++]) {
            for (int j = 0; j + 1 < regionParts[r]; ++j) {
                QlPoint2D p1, p2;
                switch (QlOpLines::IntersectLineSegs(a, b, ring[j], ring[j + 1], p1, p2)) {
                case 1:
                    cut(p1);
                    break;
                case 2:
                    // The segment's own ends are in the list already, so this result brings no new
                    // point.
                    cut(a);
                    cut(b);
                    break;
                case 3:
                    cut(p1);
                    cut(p2);
                    break;
                default:
                    break;
                }
            }
        }
        cuts.emplace_back(1.0, b);
        // The ends a and b stay fixed while the cuts between them, found in ring order, are sorted
        // along the segment. Example: (0, 0) to (10, 0) through a box with x from 2 to 6 gives 0,
        // 0.2, 0.6, 1; the midpoints at x = 1, 4 and 8 keep just (2, 0), (6, 0) when the inside is
        // wanted.
        std::stable_sort(cuts.begin() + 1, cuts.end() - 1,
                         [](const std::pair<double, QlPoint2D>& x, const std::pair<double, QlPoint2D>& y) {
                             return x.first < y.first;
                         });
        // Pieces between neighbouring distinct points: the midpoint decides.
        size_t from = 0;
        for (size_t k = 1; k < cuts.size(); ++k) {
            // Repeated points would give pieces without length, and rounding can put a cut
            // slightly outside 0..1; from stays where it is, so the next piece still starts at the
            // last accepted point.
            if (cuts[k].second == cuts[from].second || cuts[k].first < 0 || cuts[k].first > 1)
                continue;
            const QlPoint2D& p = cuts[from].second;
            const QlPoint2D& q = cuts[k].second;
            if (kept((p + q) * 0.5)) {
                add(p);
                add(q);
            } else {
                // A rejected piece is what ends an output part.
                close();
            }
            from = k;
        }
    }
    close();
    return outPoints.GetCount() > 0 ? 1 : 0;
}

double QlOpLineRegion::MinDistance(const QlPoint2D* points, const int* partCounts, int partCount,
                                   const QlPoint2D* region, const int* regionParts, int regionPartCount)
{
    // Missing input also gives 0, so a caller cannot tell it from contact by the result.
    if (!points || !partCounts || !region || !regionParts || partCount <= 0 || regionPartCount <= 0)
        return 0;
    // Contact and containment are settled first: a line lying inside the region may be away from
    // every ring, yet its distance to the region is 0.
    if (QlRelLineRegion::IsTouch(points, partCounts, partCount, region, regionParts, regionPartCount) ||
        QlRelLineRegion::IsWithin(points, partCounts, partCount, region, regionParts, regionPartCount))
        return 0;
    return QlOpLines::MinDistance(points, partCounts, partCount, region, regionParts, regionPartCount);
}

// The angle is in radians and is that of the ray itself, not the ellipse's parameter. Putting y =
// x tan(angle) into the ellipse equation gives the horizontal distance d. Example: a = 2, b = 1 at
// 45 degrees gives t = 1 and d = sqrt(1 / 1.25) = 0.894, so the point is (0.894, 0.894) from the
// centre.
QlPoint2D QlOpLineRegion::IntersectEllipseRay(double a, double b, double cx, double cy, double angle)
{
    const double twoPi = 6.283185307179586;
    angle = std::fmod(angle, twoPi);   // a non-finite angle gives NaN, not an endless loop
    if (angle < 0)
        angle += twoPi;
    // The tangent grows without bound near the vertical, so the top and bottom points are returned
    // directly.
    if (std::fabs(angle - 1.5707963267948966) < 1e-10)
        return QlPoint2D(cx, cy + b);
    if (std::fabs(angle - 4.71238898038469) < 1e-10)
        return QlPoint2D(cx, cy - b);
    const double t = std::tan(angle);
    const double d = std::sqrt(1 / ((t / b) * (t / b) + 1 / (a * a)));
    // The root has no sign; angles between 90 and 270 degrees point to the left of the centre.
    const double x = (angle > 1.5707963267948966 && angle < 4.71238898038469) ? cx - d : cx + d;
    return QlPoint2D(x, (x - cx) * t + cy);
}

} // namespace Qel

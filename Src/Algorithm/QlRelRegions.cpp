/*
 * Decides how two regions lie to each other. A region is one flat point array, with an array of
 * part sizes where it may have several rings; a ring's start is the sum of the sizes before it.
 * MeetBoundaries does its own geometry: it cuts both boundaries into short runs, sweeps them from
 * left to right and compares segments where the extents come within the margin. The other
 * relations answer 0 for null or empty input and pass the question on to the line, line-in-region
 * or point-in-region tests.
 */
#include "QlRelRegions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "QlOpRegions.h"
#include "QlRelLineRegion.h"
#include "QlRelLines.h"
#include "QlRelPointRegion.h"

namespace Qel {

namespace {

// A run of consecutive segments of one part: points first .. last, with
// their extent.
struct BoundaryRun {
    double xmin, xmax, ymin, ymax;
    // Indexes into the geometry's whole point array, not into the part; the segments start at
    // first up to last - 1.
    int first, last;
    int side;  // 0 the first geometry, 1 the second
};

// Neighbouring runs share a point so that no segment is lost between them: a part of 70 points
// gives the runs 0..32, 32..64 and 64..69.
const int kRunSegments = 32;

// The runs of every part appended to runs; false for a negative part size
// or a coordinate that is not finite.
bool AddRuns(const QlPoint2D* points, const int* parts, int partCount, int side, std::vector<BoundaryRun>& runs)
{
    // The minimum and maximum can drop a NaN again once a later point is read, so it is recorded
    // separately.
    bool nan = false;
    double extreme = 0;
    int offset = 0;
    for (int k = 0; k < partCount; offset += parts[k++]) {
        const int n = parts[k];
        if (n < 0)
            return false;
        // A part of fewer than two points gives no run. No edge is added from the last point back
        // to the first, so a ring has to repeat its first point for that edge to be tested.
        for (int s = offset; s + 1 < offset + n; s += kRunSegments) {
            const int e = std::min(s + kRunSegments, offset + n - 1);
            double xmin, xmax, ymin, ymax;
#ifdef __SSE2__
            // x and y side by side: one packed minimum and maximum a point.
            __m128d lo = _mm_loadu_pd(&points[s].x), hi = lo, bad = _mm_cmpunord_pd(lo, lo);
            for (int i = s + 1; i <= e; ++i) {
                const __m128d p = _mm_loadu_pd(&points[i].x);
                lo = _mm_min_pd(lo, p);
                hi = _mm_max_pd(hi, p);
                bad = _mm_or_pd(bad, _mm_cmpunord_pd(p, p));
            }
            nan |= _mm_movemask_pd(bad) != 0;
            xmin = _mm_cvtsd_f64(lo);
            ymin = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
            xmax = _mm_cvtsd_f64(hi);
            ymax = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
#else
            xmin = points[s].x, xmax = xmin, ymin = points[s].y, ymax = ymin;
            nan |= (xmin != xmin) | (ymin != ymin);
            for (int i = s + 1; i <= e; ++i) {
                const double x = points[i].x, y = points[i].y;
                xmin = x < xmin ? x : xmin;
                xmax = x > xmax ? x : xmax;
                ymin = y < ymin ? y : ymin;
                ymax = y > ymax ? y : ymax;
                nan |= (x != x) | (y != y);
            }
#endif
            // The largest magnitude seen so far; an infinite coordinate of either sign makes it
            // infinite and fails the final comparison.
            extreme = std::max(extreme, std::max(std::max(-xmin, xmax), std::max(-ymin, ymax)));
            runs.push_back({xmin, xmax, ymin, ymax, s, e, side});
        }
    }
    return !nan && extreme <= std::numeric_limits<double>::max();
}

int TotalPoints(const int* parts, int partCount)
{
    long long total = 0;
    // Negative sizes count as nothing here, because this runs before AddRuns rejects them. The
    // total just sizes the reservation.
    for (int k = 0; k < partCount; ++k)
        total += std::max(parts[k], 0);
    return static_cast<int>(std::min<long long>(total, 1 << 30));
}

// Positive when b lies to the left of the direction from o to a, negative to the right, 0 on the
// line.
double Cross(const QlPoint2D& o, const QlPoint2D& a, const QlPoint2D& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double PointToSegment(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // The parameter of p's projection on the line; a segment of no length takes t = 0 and so
    // measures to a.
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    // Clamping moves a projection beyond an end back to that end. For p (5,4), a (0,0), b (2,0), t
    // is 10 / 4 = 2.5 and becomes 1, so the distance is taken to (2,0) and is 5.
    t = std::min(1.0, std::max(0.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The distance of segments AB and CD; 0 when they meet or lie on one line.
double SegmentDistance(const QlPoint2D& A, const QlPoint2D& B, const QlPoint2D& C, const QlPoint2D& D)
{
    const double o1 = Cross(A, B, C), o2 = Cross(A, B, D), o3 = Cross(C, D, A), o4 = Cross(C, D, B);
    // A positive product puts both ends of one segment strictly on the same side of the other's
    // line. Unless that holds for one of the two, the result is 0; the negated comparisons send a
    // NaN product the same way.
    if (!(o1 * o2 > 0) && !(o3 * o4 > 0))
        return 0;
    // Segments that do not meet are nearest at an end of one of them, so four point distances
    // cover every case.
    return std::min(std::min(PointToSegment(A, C, D), PointToSegment(B, C, D)),
                    std::min(PointToSegment(C, A, B), PointToSegment(D, A, B)));
}

bool BoxesMeet(double axmin, double axmax, double aymin, double aymax, double bxmin, double bxmax, double bymin,
               double bymax, double margin)
{
    // Touching counts, and so does a gap of exactly the margin.
    return axmin <= bxmax + margin && bxmin <= axmax + margin && aymin <= bymax + margin && bymin <= aymax + margin;
}

}  // namespace

// BoundariesCross comes with the start points of the crossing segments, as indexes into the whole
// arrays; it is the first crossing the sweep finds, not the one of lowest index. Otherwise both
// indexes stay -1. BoundariesNear also covers input that cannot be judged, so BoundariesApart is
// the one answer that vouches for a gap.
int QlRelRegions::MeetBoundaries(const QlPoint2D* points1, const int* parts1, int partCount1,
                                 const QlPoint2D* points2, const int* parts2, int partCount2, double margin,
                                 int& segment1, int& segment2)
{
    segment1 = segment2 = -1;
    // Written as a negation so that a NaN margin is refused along with a negative one.
    if (!(margin >= 0) || (partCount1 > 0 && (!points1 || !parts1)) || (partCount2 > 0 && (!points2 || !parts2)))
        return BoundariesNear;
    std::vector<BoundaryRun> runs;
    runs.reserve(static_cast<size_t>(partCount1 + partCount2) +
                 static_cast<size_t>(std::max(0, (TotalPoints(parts1, partCount1) + TotalPoints(parts2, partCount2)) /
                                                     kRunSegments)));
    if (!AddRuns(points1, parts1, partCount1, 0, runs) || !AddRuns(points2, parts2, partCount2, 1, runs))
        return BoundariesNear;
    // The runs by their left end.
    std::vector<std::pair<double, int>> order(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        order[i] = {runs[i].xmin, static_cast<int>(i)};
    // The sweep depends on this order: a run dropped from the active list for ending too far left
    // can meet no later run either.
    std::sort(order.begin(), order.end());
    const QlPoint2D* const points[2] = {points1, points2};
    // The runs whose extent may still meet a later run, by side.
    std::vector<int> active[2];
    // Remembered rather than returned, since a later pair may still cross and that answer takes
    // precedence.
    bool near = false;
    for (const auto& entry : order) {
        const int index = entry.second;
        const BoundaryRun& run = runs[static_cast<size_t>(index)];
        // Runs are compared with the other geometry's alone, so a boundary that meets itself goes
        // unreported.
        std::vector<int>& others = active[1 - run.side];
        for (size_t k = 0; k < others.size();) {
            const BoundaryRun& other = runs[static_cast<size_t>(others[k])];
            // With a margin of 0.5, a run ending at x = 3 is dropped once the sweep reaches a run
            // starting at 4, as 3.5 < 4.
            if (other.xmax + margin < run.xmin) {
                // The last entry fills the gap and k stays put, so the moved entry is examined
                // next.
                others[k] = others.back();
                others.pop_back();
                continue;
            }
            ++k;
            if (!BoxesMeet(run.xmin, run.xmax, run.ymin, run.ymax, other.xmin, other.xmax, other.ymin, other.ymax,
                           margin))
                continue;
            // Puts the first geometry's run in r1 whichever side the sweep is on, so that segment1
            // and segment2 are not swapped.
            const BoundaryRun& r1 = run.side == 0 ? run : other;
            const BoundaryRun& r2 = run.side == 0 ? other : run;
            const QlPoint2D* p1 = points[0];
            const QlPoint2D* p2 = points[1];
            for (int i = r1.first; i < r1.last; ++i) {
                const QlPoint2D& A = p1[i];
                const QlPoint2D& B = p1[i + 1];
                const double axmin = std::min(A.x, B.x), axmax = std::max(A.x, B.x);
                const double aymin = std::min(A.y, B.y), aymax = std::max(A.y, B.y);
                // One test against the whole run can spare up to 32 segment tests.
                if (!BoxesMeet(axmin, axmax, aymin, aymax, r2.xmin, r2.xmax, r2.ymin, r2.ymax, margin))
                    continue;
                for (int j = r2.first; j < r2.last; ++j) {
                    const QlPoint2D& C = p2[j];
                    const QlPoint2D& D = p2[j + 1];
                    if (!BoxesMeet(axmin, axmax, aymin, aymax, std::min(C.x, D.x), std::max(C.x, D.x),
                                   std::min(C.y, D.y), std::max(C.y, D.y), margin))
                        continue;
                    // A crossing needs the answer 1 with the segments in either order; any other
                    // pair is left to the distance test.
                    if (QlRelLines::IntersectLineSegment(A, B, C, D) == 1 &&
                        QlRelLines::IntersectLineSegment(C, D, A, B) == 1) {
                        segment1 = i;
                        segment2 = j;
                        return BoundariesCross;
                    }
                    // Negated so that a distance that is not a number counts as near, never as
                    // apart.
                    if (!(SegmentDistance(A, B, C, D) > margin))
                        near = true;
                }
            }
        }
        // Added after its own comparisons, so each pair of runs is considered once, when the later
        // of the two is reached.
        active[run.side].push_back(index);
    }
    return near ? BoundariesNear : BoundariesApart;
}

unsigned char QlRelRegions::IsIdentical(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    return QlRelLines::IsIdentical(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsIdentical(const QlPoint2D* points1, const int* parts1, int partCount1,
                                        const QlPoint2D* points2, const int* parts2, int partCount2)
{
    if (!points1 || !parts1 || !points2 || !parts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    return QlRelLines::IsIdentical(points1, parts1, partCount1, points2, parts2, partCount2);
}

unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    // The first region's points go in as a line to be tested against the second region.
    return QlRelLineRegion::IsWithin(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, const int* parts1, int partCount1,
                                     const QlPoint2D* points2, int count2)
{
    if (!points1 || !parts1 || !points2 || partCount1 <= 0 || count2 <= 0)
        return 0;
    const QlPoint2D* ring = points1;
    // Every ring has to lie within the second region. An empty ring fails the inner call's count
    // check and makes the whole answer 0.
    for (int r = 0; r < partCount1; ring += parts1[r++])
        if (!IsWithin(ring, parts1[r], points2, count2))
            return 0;
    return 1;
}

// Looks for a single ring of the second region that holds all of the first, so a first region
// spread over two such rings gives 0. The even-odd test over all parts then rules out holes: with
// a ring from 0 to 10 and a hole from 4 to 6, the point (5,5) has two crossings, an even number,
// and is outside.
unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, const int* parts1, int partCount1,
                                     const QlPoint2D* points2, const int* parts2, int partCount2)
{
    if (!points1 || !parts1 || !points2 || !parts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    const QlPoint2D* ring = points2;
    for (int j = 0; j < partCount2; ring += parts2[j++]) {
        // Within ring j and not in one of the second region's holes.
        if (IsWithin(points1, parts1, partCount1, ring, parts2[j]) &&
            QlRelPointRegion::IsWithin(points1[0], points2, parts2, partCount2, nullptr, 1))
            return 1;
    }
    return 0;
}

// Here 1 means that the second region lies in the first, the reverse of the overloads above. It
// looks at the bounds and one inner point of the second region, not at whether the boundaries
// cross.
unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, int count1, QlRect2D bounds1,
                                     const QlPoint2D* points2, int count2, QlRect2D bounds2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 || !bounds1.Contains(bounds2))
        return 0;
    const QlPoint2D x = QlOpRegions::InnerPoint(points2, &count2, 1, &bounds2);
    return QlRelPointRegion::IsWithin(x, points1, count1, nullptr, 1);
}

unsigned char QlRelRegions::IsTouch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    return QlRelLines::IsTouch(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    // Containment in either direction is not an overlap, so both are excluded before the
    // boundaries are tested for crossing.
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 || IsWithin(points1, count1, points2, count2) ||
        IsWithin(points2, count2, points1, count1))
        return 0;
    return QlRelLines::IsCross(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsDisjoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    // Null or empty input gives 0 here as well, so a 0 does not by itself mean that the regions
    // meet.
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 || IsTouch(points1, count1, points2, count2) ||
        IsWithin(points1, count1, points2, count2) || IsWithin(points2, count2, points1, count1))
        return 0;
    return 1;
}

} // namespace Qel

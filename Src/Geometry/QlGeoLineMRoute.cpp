// The route operations of the measured line: calibration, filling and
// shifting of measures, and the queries between measures, distances and
// points.
#include "QlGeoLineM.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "QlGeoLine.h"
#include "QlGeoPartsOps.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Qel {

namespace {

// Stands in z for a vertex without a measure, and is also what GetMAtDistance returns when it has
// no answer.
constexpr double kNoMeasure = -9999;

bool Missing(double m)
{
    return std::fabs(m - kNoMeasure) < 1e-10;
}

bool NearZero(double d)
{
    return std::fabs(d) < 1e-10;
}

// The measure sits in z, so the distance is taken between the plane positions; with z included, a
// change of measure would change the very length it is derived from.
double Step(const QlPoint3D& a, const QlPoint3D& b)
{
    return QlOpPoints::Distance(Detail::PlaneOf(a), Detail::PlaneOf(b));
}

// The length walked along the points from position i to position j >= i.
double Along(const QlPoint3D* p, int i, int j)
{
    // The walk runs over part boundaries too, adding the step from the last vertex of one part to
    // the first of the next. That step is zero where the parts meet, so callers that refuse gaps
    // get the pure line length.
    double length = 0;
    for (int k = i; k < j; ++k)
        length += Step(p[k], p[k + 1]);
    return length;
}

// Two measured vertices of one connected stretch, as whole-array positions.
struct MeasuredPair {
    int lo = 0, hi = 0;            // the smaller and the larger position
    unsigned int fromPart = 0, toPart = 0;
};

}  // namespace

// ---- Simple rewrites ----------------------------------------------------------------

void QlGeoLineM::OffsetMeasure(double delta)
{
    // Vertices without a measure are left alone: adding 5 to -9999 would give -9994, which Missing
    // no longer recognises.
    for (QlPoint3D& p : m_points)
        if (!Missing(p.z))
            p.z += delta;
}

unsigned char QlGeoLineM::ReversMOrder()
{
    if (!IsValid())
        return 0;
    QlPoint3D* part = m_points.GetData();
    for (int n : m_polyCounts) {
        // Swaps the measures from both ends towards the middle and leaves the coordinates where
        // they are: 10, 20, 30 becomes 30, 20, 10. With an odd count the middle one stays, and
        // each part is turned on its own.
        for (int j = 0; j < n / 2; ++j)
            std::swap(part[j].z, part[n - 1 - j].z);
        part += n;
    }
    return 1;
}

void QlGeoLineM::SetMAsDistance(double a, double b)
{
    QlPoint3D* p = m_points.GetData();
    const int n = m_points.GetSize();
    if (n == 0)
        return;
    p[0].z = a;
    for (int k = 1; k < n; ++k)
        p[k].z = p[k - 1].z + a + b * Step(p[k - 1], p[k]);
}

// ---- Calibration ------------------------------------------------------------------------

unsigned char QlGeoLineM::UpdateMeasure(unsigned int from, unsigned int to, double mFrom, double mTo,
                                        QlHowToComputeMeasure how, QlCalibrateBy by, unsigned int, unsigned int)
{
    if (!IsValid())
        return 0;
    // Vertex numbers count through the whole array here, and the helpers take the first and last
    // array entries as the ends of the line, so only a line of a single part is accepted.
    if (m_polyCounts.GetSize() != 1) {
        QL_LOG(LogDebug, 29603);
        return 0;
    }
    const unsigned int n = static_cast<unsigned int>(GetPointCount());
    if (from >= n || to >= n) {
        QL_LOG(LogError, 29312);
        return 0;
    }
    // Vertices and measures are swapped together, so each measure stays with its vertex: from 5
    // with 80 and to 2 with 20 become from 2 with 20 and to 5 with 80.
    if (to < from) {
        std::swap(from, to);
        std::swap(mFrom, mTo);
    }
    switch (how) {
    case ComputeBefore:
        return UpdateMeasureBefore(from, mFrom, by);
    case ComputeAfter:
        return UpdateMeasureAfter(to, mTo, by);
    case ComputeBeforeAndAfter:
        return UpdateMeasureBefore(from, mFrom, by) && UpdateMeasureAfter(to, mTo, by) ? 1 : 0;
    case ComputeBetween:
        return UpdateMeasureInterval(from, to, mFrom, mTo, by);
    case ComputeBeforeAndBetween:
        return UpdateMeasureBefore(from, mFrom, by) && UpdateMeasureInterval(from, to, mFrom, mTo, by) ? 1 : 0;
    case ComputeAfterAndBetween:
        return UpdateMeasureAfter(to, mTo, by) && UpdateMeasureInterval(from, to, mFrom, mTo, by) ? 1 : 0;
    case ComputeAll:
        return UpdateMeasureBefore(from, mFrom, by) && UpdateMeasureAfter(to, mTo, by) &&
                       UpdateMeasureInterval(from, to, mFrom, mTo, by)
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

unsigned char QlGeoLineM::UpdateMeasureBefore(unsigned int point, double m, QlCalibrateBy by)
{
    const int a = static_cast<int>(point);
    if (point >= static_cast<unsigned int>(m_points.GetSize()))
        return 0;
    QlPoint3D* p = m_points.GetData();
    const double m0 = p[0].z;
    if (by == CalibrateByDistance) {
        const double length = Along(p, 0, a);
        if (a == 0 || NearZero(length)) {
            p[0].z = m;
            return 1;
        }
        double r = 0;
        // r is the length from the first vertex to k. With vertices at 0, 4 and 10, m0 = 0 and m =
        // 20, the middle one gets 0 + 4 / 10 * 20 = 8, and the end vertex is set to 20 after the
        // loop.
        for (int k = 1; k < a; ++k) {
            r += Step(p[k - 1], p[k]);
            p[k].z = m0 + r / length * (m - m0);
        }
        p[a].z = m;
        return 1;
    }
    if (by == CalibrateByMeasure) {
        // At the first point itself nothing is rescaled.
        if (a > 0) {
            const double span = p[a].z - m0;
            if (NearZero(span))
                return 0;
            // Stretches the old differences from m0: for 0, 3, 10 and m = 20, f is 20 / 10 = 2 and
            // the values become 0, 6, 20. Equal measures at both ends give no scale, hence the
            // refusal above.
            const double f = (m - m0) / span;
            for (int k = 0; k < a; ++k)
                p[k].z = m0 + f * (p[k].z - m0);
        }
        p[a].z = m;
        return 1;
    }
    QL_LOG(LogError, 29596);
    return 0;
}

unsigned char QlGeoLineM::UpdateMeasureAfter(unsigned int point, double m, QlCalibrateBy by)
{
    const int b = static_cast<int>(point);
    if (point >= static_cast<unsigned int>(m_points.GetSize()))
        return 0;
    QlPoint3D* p = m_points.GetData();
    const int last = m_points.GetSize() - 1;
    const double mN = p[last].z;
    if (by == CalibrateByDistance) {
        const double length = Along(p, b, last);
        if (b == last || NearZero(length)) {
            p[last].z = m;
            return 1;
        }
        double r = 0;
        // The write comes before r grows, because r must be the length from b to k; the first pass
        // therefore writes m itself. With lengths 0, 4, 10, m = 30 and mN = 50, the values are 30,
        // 38 and the untouched 50.
        for (int k = b; k < last; ++k) {
            p[k].z = m + r / length * (mN - m);
            r += Step(p[k], p[k + 1]);
        }
        return 1;
    }
    if (by == CalibrateByMeasure) {
        if (b == last) {
            p[last].z = m;
            return 1;
        }
        // Read before the loop, whose first pass overwrites p[b].z. For 10, 20, 30 and m = 0, f is
        // 30 / 20 = 1.5 and the values become 0, 15, 30.
        const double mb = p[b].z;
        const double span = mN - mb;
        if (NearZero(span))
            return 0;
        const double f = (mN - m) / span;
        for (int k = b; k <= last; ++k)
            p[k].z = m + f * (p[k].z - mb);
        return 1;
    }
    QL_LOG(LogError, 29596);
    return 0;
}

// Fits the vertices from one end to the other, both included, and touches nothing outside them.
// UpdateMeasure has already ordered the ends; when from is not before to, just from is written.
unsigned char QlGeoLineM::UpdateMeasureInterval(unsigned int from, unsigned int to, double mFrom, double mTo,
                                                QlCalibrateBy by)
{
    const unsigned int n = static_cast<unsigned int>(m_points.GetSize());
    if (from >= n || to >= n)
        return 0;
    const int a = static_cast<int>(from), b = static_cast<int>(to);
    QlPoint3D* p = m_points.GetData();
    if (by == CalibrateByDistance) {
        const double length = a < b ? Along(p, a, b) : 0;
        if (a < b && !NearZero(length)) {
            double r = 0;
            for (int k = a; k < b; ++k) {
                p[k].z = mFrom + r / length * (mTo - mFrom);
                r += Step(p[k], p[k + 1]);
            }
            p[b].z = mTo;
        } else {
            p[a].z = mFrom;
        }
        return 1;
    }
    if (by == CalibrateByMeasure) {
        if (a >= b) {
            p[a].z = mFrom;
            return 1;
        }
        const double ma = p[a].z;
        const double span = p[b].z - ma;
        if (NearZero(span))
            return 0;
        const double f = (mTo - mFrom) / span;
        for (int k = a; k <= b; ++k)
            p[k].z = mFrom + f * (p[k].z - ma);
        return 1;
    }
    QL_LOG(LogError, 29596);
    return 0;
}

// ---- Part lookups -----------------------------------------------------------------------

unsigned char QlGeoLineM::IsHasGapBetween(unsigned int partA, unsigned int partB) const
{
    if (partA == partB)
        return 0;
    const unsigned int lo = std::min(partA, partB), hi = std::max(partA, partB);
    if (hi >= static_cast<unsigned int>(m_polyCounts.GetSize()))
        return 1;
    const QlPoint3D* p = m_points.GetData();
    int end = Detail::PartOffset(m_polyCounts, static_cast<int>(lo));
    // Holds the last vertex of part k against the first of part k + 1. With sizes 3 and 2, end
    // becomes 3 and p[2] is compared with p[3]. One break anywhere between the two parts is
    // enough.
    for (unsigned int k = lo; k < hi; ++k) {
        end += m_polyCounts[static_cast<int>(k)];
        if (Detail::PlaneOf(p[end - 1]) != Detail::PlaneOf(p[end]))
            return 1;
    }
    return 0;
}

int QlGeoLineM::GetSubIDFromPointID(unsigned int point) const
{
    if (point >= static_cast<unsigned int>(GetPointCount()))
        return -1;
    return Detail::PartOfPoint(m_polyCounts, point);
}

// ---- Extrapolation, interpolation, filling ------------------------------------------------

namespace {

// The preamble of ExtrapolateMeasure and InterpolateMeasure: the indices
// clamped to the last part and point, the parts in order, both vertices
// measured and distinct, the parts meeting. False when refused.
template <class HasGap>
bool TakeMeasuredPair(const QlGeometry& line, const QlArray<QlPoint3D>& points, const QlArray<int>& sizes,
                      unsigned int fromPoint, unsigned int toPoint, unsigned int fromPart, unsigned int toPart,
                      HasGap hasGap, MeasuredPair& pair)
{
    if (!line.IsValid())
        return false;
    const unsigned int parts = static_cast<unsigned int>(sizes.GetSize());
    // Indices past the end are pulled back to the last part and to the last point of that part,
    // which is why ~0u can be passed for the end of the line. The parts are clamped first because
    // the point limits depend on them.
    fromPart = std::min(fromPart, parts - 1);
    toPart = std::min(toPart, parts - 1);
    fromPoint = std::min(fromPoint, static_cast<unsigned int>(sizes[static_cast<int>(fromPart)]) - 1);
    toPoint = std::min(toPoint, static_cast<unsigned int>(sizes[static_cast<int>(toPart)]) - 1);
    if (toPart < fromPart) {
        std::swap(fromPart, toPart);
        std::swap(fromPoint, toPoint);
    }
    const int p = Detail::PartOffset(sizes, static_cast<int>(fromPart)) + static_cast<int>(fromPoint);
    const int q = Detail::PartOffset(sizes, static_cast<int>(toPart)) + static_cast<int>(toPoint);
    if (Missing(points[p].z)) {
        QL_LOG(LogError, 30083);
        return false;
    }
    if (Missing(points[q].z)) {
        QL_LOG(LogError, 29857);
        return false;
    }
    if (p == q)
        return false;
    if (hasGap(fromPart, toPart)) {
        QL_LOG(LogError, 29852);
        return false;
    }
    pair.lo = std::min(p, q);
    pair.hi = std::max(p, q);
    pair.fromPart = fromPart;
    pair.toPart = toPart;
    return true;
}

}  // namespace

// Carries the rate between two measured vertices outward, before the lower one, after the higher
// one, or both. It overwrites whatever measures the vertices on that side have, up to the first
// gap; CaculateNoM calls it just where those are missing.
unsigned char QlGeoLineM::ExtrapolateMeasure(unsigned int fromPoint, unsigned int toPoint, QlHowToComputeMeasure how,
                                             unsigned int fromPart, unsigned int toPart)
{
    auto hasGap = [this](unsigned int a, unsigned int b) { return IsHasGapBetween(a, b) != 0; };
    MeasuredPair pair;
    if (!TakeMeasuredPair(*this, m_points, m_polyCounts, fromPoint, toPoint, fromPart, toPart, hasGap, pair))
        return 0;
    // The connected stretch: the parts on either side that meet their
    // neighbours.
    unsigned int first = pair.fromPart, last = pair.toPart;
    while (first > 0 && !hasGap(first - 1, first))
        --first;
    while (last + 1 < static_cast<unsigned int>(m_polyCounts.GetSize()) && !hasGap(last, last + 1))
        ++last;
    const int start = Detail::PartOffset(m_polyCounts, static_cast<int>(first));
    const int end = Detail::PartOffset(m_polyCounts, static_cast<int>(last)) +
                    m_polyCounts[static_cast<int>(last)] - 1;

    QlPoint3D* p = m_points.GetData();
    const double length = Along(p, pair.lo, pair.hi);
    const double delta = p[pair.hi].z - p[pair.lo].z;
    if (how != ComputeBefore && how != ComputeAfter && how != ComputeBeforeAndAfter) {
        QL_LOG(LogError, 29308);
        return 0;
    }
    if (NearZero(length))
        return 0;
    if (how != ComputeAfter) {
        double r = 0;
        // r grows outward from the pair. With measures 10 and 30 over a length of 10, a vertex 5
        // before the lower one gets 10 - 5 / 10 * 20 = 0; the loop below gives one 5 past the
        // higher 30 + 10 = 40.
        for (int k = pair.lo - 1; k >= start; --k) {
            r += Step(p[k], p[k + 1]);
            p[k].z = p[pair.lo].z - r / length * delta;
        }
    }
    if (how != ComputeBefore) {
        double r = 0;
        for (int k = pair.hi + 1; k <= end; ++k) {
            r += Step(p[k - 1], p[k]);
            p[k].z = p[pair.hi].z + r / length * delta;
        }
    }
    return 1;
}

unsigned char QlGeoLineM::InterpolateMeasure(unsigned int fromPoint, unsigned int toPoint, unsigned int fromPart,
                                             unsigned int toPart)
{
    auto hasGap = [this](unsigned int a, unsigned int b) { return IsHasGapBetween(a, b) != 0; };
    MeasuredPair pair;
    if (!TakeMeasuredPair(*this, m_points, m_polyCounts, fromPoint, toPoint, fromPart, toPart, hasGap, pair))
        return 0;
    QlPoint3D* p = m_points.GetData();
    const double length = Along(p, pair.lo, pair.hi);
    if (NearZero(length))
        return 0;
    const double m0 = p[pair.lo].z;
    const double delta = p[pair.hi].z - m0;
    double r = 0;
    // Only the vertices strictly between the pair are written, so both known measures stay exact;
    // measures already present between them are replaced.
    for (int k = pair.lo + 1; k < pair.hi; ++k) {
        r += Step(p[k - 1], p[k]);
        p[k].z = m0 + r / length * delta;
    }
    return 1;
}

// Fills missing measures from the present ones in one pass. With unit steps and measures 10 at
// vertex 1 and 30 at vertex 3 of five, vertices 0 and 2 get 0 and 20 when the scan reaches vertex
// 3, and vertex 4 gets 40 at the end. A single measured vertex gives no rate, so nothing is filled
// then.
void QlGeoLineM::CaculateNoM()
{
    if (!IsValid())
        return;
    // Whole-array positions become positions within their parts.
    auto within = [this](int point, unsigned int& part) {
        part = static_cast<unsigned int>(GetSubIDFromPointID(static_cast<unsigned int>(point)));
        return static_cast<unsigned int>(point - Detail::PartOffset(m_polyCounts, static_cast<int>(part)));
    };
    auto extrapolate = [&](int a, int b, QlHowToComputeMeasure how) {
        unsigned int partA = 0, partB = 0;
        const unsigned int pa = within(a, partA), pb = within(b, partB);
        ExtrapolateMeasure(pa, pb, how, partA, partB);
    };
    // Every measured vertex drives the step after it, so a measure that is
    // present is never rewritten.
    const int n = m_points.GetSize();
    int first = -1, previous = -1, latest = -1;
    for (int i = 0; i < n; ++i) {
        if (Missing(m_points[i].z))
            continue;
        if (first < 0) {
            first = latest = i;
            continue;
        }
        // True just once, at the second measured vertex, when a rate for the vertices before the
        // first one becomes known.
        if (previous < 0)
            extrapolate(first, i, ComputeBefore);
        if (i - latest > 1) {
            unsigned int partA = 0, partB = 0;
            const unsigned int pa = within(latest, partA), pb = within(i, partB);
            InterpolateMeasure(pa, pb, partA, partB);
        }
        previous = latest;
        latest = i;
    }
    if (first < 0) {
        // No measure at all: the closing extrapolation is refused (logged).
        ExtrapolateMeasure(~0u, ~0u, ComputeAfter, ~0u, ~0u);
        return;
    }
    if (previous >= 0 && latest != n - 1)
        extrapolate(previous, latest, ComputeAfter);
}

// ---- Queries ----------------------------------------------------------------------------------

QlPoint2D QlGeoLineM::GetCoordinateAtM(double m, double offset, int* segment)
{
    if (m_nMonotonic == MonotonicNone) {
        RefreshMeasures();
        if (m_nMonotonic == MonotonicNone)
            return QlPoint2D(0, 0);
    }
    if (!IsValid())
        return QlPoint2D(0, 0);
    // A measure outside the range yields an end vertex. segment is not written on these paths,
    // which is how GetSubCurveAtM tells such a result from a real hit.
    if (m > GetMaxMeasure())
        return Detail::PlaneOf(m_points[m_points.GetSize() - 1]);
    if (m < GetMinMeasure())
        return Detail::PlaneOf(m_points[0]);

    const QlPoint3D* part = m_points.GetData();
    for (int n : m_polyCounts) {
        const bool up = part[n - 1].z > part[0].z;
        int lo = 0, hi = n - 1, found = -1;
        // Halves the range of segments. With 30, 20, 10 and m = 25, up is false: mid 1 spans 20 to
        // 10 and misses, hi moves to 1, and mid 0 spans 30 to 20 and hits. mid stays below hi, so
        // mid + 1 is a valid vertex. When the part does not hold m, the next one is tried.
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            const double a = part[mid].z, b = part[mid + 1].z;
            if (up ? (a <= m && m <= b) : (a >= m && m >= b)) {
                found = mid;
                break;
            }
            if ((m < a) == up)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (found >= 0) {
            const QlPoint3D& P = part[found];
            const QlPoint3D& Q = part[found + 1];
            const double span = Q.z - P.z;
            const double t = NearZero(span) ? 0 : std::fabs((m - P.z) / span);
            const double dx = Q.x - P.x, dy = Q.y - P.y;
            QlPoint2D at(P.x + t * dx, P.y + t * dy);
            // To the left of P -> Q.
            if (!NearZero(offset)) {
                // Axis-parallel segments shift one coordinate only; the general case moves along
                // the unit normal (-dy, dx) / l. For dx = 3, dy = 4 and offset 5 the point moves
                // by -4 in x and 3 in y.
                if (NearZero(dy)) {
                    at.y += P.x < Q.x ? offset : -offset;
                } else if (NearZero(dx)) {
                    at.x += P.y < Q.y ? -offset : offset;
                } else {
                    const double l = std::hypot(dx, dy);
                    at.x -= offset * dy / l;
                    at.y += offset * dx / l;
                }
            }
            // The number counts within the part, so beyond the first part it is not a position in
            // the whole array.
            if (segment)
                *segment = found;
            return at;
        }
        part += n;
    }
    return QlPoint2D(0, 0);
}

double QlGeoLineM::GetDistanceAtM(double m, unsigned int part)
{
    if (!IsValid())
        return 0;
    if (m_nMonotonic == MonotonicNone) {
        RefreshMeasures();
        if (m_nMonotonic == MonotonicNone)
            return 0;
    }
    if (IsBoundsDirty())
        RefreshMeasures();
    if (m < m_dMinMeasure)
        return 0;
    if (m > m_dMaxMeasure)
        return GetLength();
    if (part >= static_cast<unsigned int>(m_polyCounts.GetSize()))
        return 0;

    // A sliding pair of measured vertices with their distances; the walk
    // stops at the first one past m.
    const QlPoint3D* p = GetPoints(static_cast<int>(part));
    const int n = m_polyCounts[static_cast<int>(part)];
    double r = 0, r0 = 0, m0 = 0, r1 = 0, m1 = 0;
    bool measured = false;
    for (int k = 0; k < n; ++k) {
        if (k > 0)
            r += Step(p[k - 1], p[k]);
        if (Missing(p[k].z))
            continue;
        if (!measured) {
            r0 = r1 = r;
            m0 = m1 = p[k].z;
            measured = true;
            continue;
        }
        // The old end of the pair becomes its start, while r has kept growing over vertices
        // without a measure. With lengths 0, 10, 30, measures 100, none, 160 and m = 130, the pair
        // is 0 with 100 and 30 with 160, and the result is 0 + 30 * 30 / 60 = 15.
        r0 = r1;
        m0 = m1;
        r1 = r;
        m1 = p[k].z;
        if ((m_nMonotonic == MonotonicIncrease && m < m1) || (m_nMonotonic == MonotonicDecrease && m > m1))
            break;
    }
    if (NearZero(m1 - m0))
        return 0;
    return r0 + (r1 - r0) * (m - m0) / (m1 - m0);
}

// Finds the segment of the part that holds distance, then interpolates between the nearest
// measured vertices around it. The no-measure value comes back for a negative or too long
// distance, and when either side has no measured vertex.
double QlGeoLineM::GetMAtDistance(double distance, unsigned int part)
{
    if (!IsValid() || part >= static_cast<unsigned int>(m_polyCounts.GetSize()) || distance < 0)
        return kNoMeasure;
    const QlPoint3D* p = GetPoints(static_cast<int>(part));
    const int n = m_polyCounts[static_cast<int>(part)];
    // The latest measured vertex at or before the segment's start.
    double r = 0, rBefore = 0, mBefore = 0;
    bool before = false;
    for (int k = 0; k + 1 < n; ++k) {
        if (!Missing(p[k].z)) {
            rBefore = r;
            mBefore = p[k].z;
            before = true;
        }
        const double r1 = r + Step(p[k], p[k + 1]);
        if (distance <= r1) {
            // The first measured vertex at or after the segment's end.
            double rAfter = r1;
            int j = k + 1;
            // Moves rAfter on to the first measured vertex j. With lengths 0, 10, 30, measures
            // 100, none, 160 and distance 5, j goes from 1 to 2 and rAfter from 10 to 30, and the
            // result is 100 + 60 * 5 / 30 = 110.
            while (j < n && Missing(p[j].z)) {
                if (j + 1 < n)
                    rAfter += Step(p[j], p[j + 1]);
                ++j;
            }
            if (!before || j >= n)
                return kNoMeasure;
            if (NearZero(rAfter - rBefore))
                return mBefore;
            return mBefore + (p[j].z - mBefore) * (distance - rBefore) / (rAfter - rBefore);
        }
        r = r1;
    }
    return kNoMeasure;
}

QlPoint2D QlGeoLineM::GetPointAtDistance(double distance, unsigned char acrossGaps)
{
    const int total = m_points.GetSize();
    if (total == 0)
        return QlPoint2D(0, 0);
    const QlPoint3D* p = m_points.GetData();
    if (distance <= 0)
        return Detail::PlaneOf(p[0]);
    const int parts = m_polyCounts.GetSize();
    double r = 0;
    int offset = 0;
    for (int i = 0; i < parts; ++i) {
        const int n = m_polyCounts[i];
        for (int k = offset + 1; k < offset + n; ++k) {
            const double h = Step(p[k - 1], p[k]);
            r += h;
            if (distance <= r) {
                // r already includes h, so the segment starts at r - h. For h = 4, r = 10 and
                // distance 7, t is -3 / 4 + 1 = 0.25. h is not zero here: a zero step leaves r
                // unchanged, and distance was greater than r before it.
                const double t = (distance - r) / h + 1;
                return QlPoint2D(p[k - 1].x + t * (p[k].x - p[k - 1].x), p[k - 1].y + t * (p[k].y - p[k - 1].y));
            }
        }
        // Unless gaps may be crossed, the walk ends at the last point before the gap. A crossed
        // gap adds no length of its own.
        if (!acrossGaps && i + 1 < parts && IsHasGapBetween(static_cast<unsigned int>(i), static_cast<unsigned int>(i + 1)))
            return Detail::PlaneOf(p[offset + n - 1]);
        offset += n;
    }
    return Detail::PlaneOf(p[total - 1]);
}

double QlGeoLineM::GetRadianDistance(double radius, int)
{
    if (!IsValid())
        return 0;
    double length = 0;
    const QlPoint3D* part = m_points.GetData();
    for (int n : m_polyCounts) {
        for (int k = 0; k + 1 < n; ++k)
            length += QlOpPoints::SphereDistance(Detail::PlaneOf(part[k + 1]), Detail::PlaneOf(part[k]), radius);
        part += n;
    }
    return length;
}

unsigned char QlGeoLineM::GetSubCurveAtM(QlGeoLine& result, double m1, double m2)
{
    if (m2 < m1)
        std::swap(m1, m2);
    if (m_polyCounts.GetSize() > 1) {
        QL_LOG(LogDebug, 29603);
        return 0;
    }
    int s1 = -1, s2 = -1;
    QlPoint2D a = GetCoordinateAtM(m1, 0, &s1);
    if (s1 == -1) {
        QL_LOG(LogError, 29618);
        return 0;
    }
    QlPoint2D b = GetCoordinateAtM(m2, 0, &s2);
    if (s2 == -1) {
        QL_LOG(LogError, 29617);
        return 0;
    }
    // On a line with falling measures the smaller measure lies further along, so the ends are
    // exchanged to follow the vertex order.
    if (s1 > s2) {
        std::swap(a, b);
        std::swap(s1, s2);
    }
    QlArray<QlPoint2D> curve;
    curve.SetCapacity(s2 - s1 + 2);
    curve.Add(a);
    // With s1 = 1 and s2 = 3 the curve is a, vertices 2 and 3, then b: four points, as reserved.
    // Vertex s1 lies at or before a and is left out.
    for (int k = s1 + 1; k <= s2; ++k)
        curve.Add(Detail::PlaneOf(m_points[k]));
    curve.Add(b);
    // Cleared only after both ends are found, so a refusal above leaves result as it was.
    result.Clear();
    return result.Make(curve.GetData(), curve.GetSize());
}

}  // namespace Qel

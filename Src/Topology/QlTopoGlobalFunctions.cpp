/*
 * Compares numbers and points within tolerances, turns directions into degrees, intersects
 * segments, and sorts and searches arrays. Nothing is kept between calls: results go to return
 * values, output references or the array passed in. Both IntersectLineSect forms run through
 * Intersect, which rejects bad or distant input, decides whether the segments are parallel, and
 * hands over to Collinear or Crossing. The sorts share an introsort for exact keys and a merge
 * sort for keys compared within a tolerance, with one std::sort for ID pairs. The binary searches
 * rely on the caller having sorted the array in the matching order.
 */
#include "QlTopoGlobalFunctions.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "Algorithm/QlOpPointLine.h"

namespace Qel {

namespace {

constexpr double kPi = 3.141592653589793;

bool Finite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// |x| + |y|.
double L1(const QlPoint2D& p) { return std::fabs(p.x) + std::fabs(p.y); }

// EQ takes non-const references, so these wrappers take their arguments by value to accept
// constants and temporaries.
bool Near(double a, double b, double t) { return QlTopoGlobalFunctions::EQ(a, b, t); }
bool Near(QlPoint2D a, QlPoint2D b, double t) { return QlTopoGlobalFunctions::EQ(a, b, t); }

// p on the closed segment q1-q2, axis by axis: a difference counts as 0
// within the tolerance, and the two differences of each axis must not have
// the same sign.
bool Within(const QlPoint2D& p, const QlPoint2D& q1, const QlPoint2D& q2, double t)
{
    // For v = 5 between 2 and 9 the differences are 3 and -4, whose product is negative, so v is
    // inside; for v = 10 they are 8 and 1, so it is outside. Testing each axis alone describes a
    // box, so callers must already know that p lies on the line.
    const auto axis = [t](double v, double e1, double e2) {
        const double d1 = Near(v, e1, t) ? 0.0 : v - e1;
        const double d2 = Near(v, e2, t) ? 0.0 : v - e2;
        return d1 * d2 <= 0;
    };
    return axis(p.x, q1.x, q2.x) && axis(p.y, q1.y, q2.y);
}

// p on the line through a and b within the tolerance.
bool OnLine(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b, double t)
{
    // The distance to the foot of the perpendicular is compared per axis, so each of its
    // components must be below the tolerance.
    return Near(p, QlOpPointLine::ProjectPoint(p, a, b), t);
}

// Two segments that cross (not collinear): the point on B, snapped to an
// end of B at the ends of its range.
int Crossing(const QlPoint2D& a1, const QlPoint2D& dA, const QlPoint2D& b1, const QlPoint2D& b2,
             const QlPoint2D& dB, QlPoint2D& out1)
{
    // den is the cross product of the two directions; u is the place along B and v the place along
    // A. For A from (0,0) to (4,4) and B from (0,4) to (4,0), den is -32, u and v are both -16 /
    // -32 = 0.5, and the point is (2,2).
    const double den = dB.y * dA.x - dB.x * dA.y;
    if (den == 0 || !std::isfinite(den))
        return 0;
    const double u = ((a1.y - b1.y) * dA.x - (a1.x - b1.x) * dA.y) / den;
    const double v = ((a1.y - b1.y) * dB.x - (a1.x - b1.x) * dB.y) / den;
    // Written as a negated range so that a NaN in u or v is rejected as well. The slack of 1e-10
    // accepts segments that meet exactly at an end in spite of rounding.
    if (!(u > -1e-10 && u < 1.0000000001 && v > -1e-10 && v < 1.0000000001))
        return 0;
    QlPoint2D p;
    if (u <= 1e-10)
        p = b1;
    else if (u >= 0.9999999999)
        p = b2;
    else
        p = QlPoint2D(b1.x + u * dB.x, b1.y + u * dB.y);
    if (!Finite(p))
        return 0;
    out1 = p;
    return 1;
}

// An end of one segment equal to an end of the other: a1 first, then a2.
int Touch(const QlPoint2D& a1, const QlPoint2D& a2, const QlPoint2D& b1, const QlPoint2D& b2, double t,
          QlPoint2D& out1)
{
    // The result takes the coordinates of A's end, even when B's end differs from it within the
    // tolerance.
    if (Near(a1, b1, t) || Near(a1, b2, t)) {
        out1 = a1;
        return 1;
    }
    if (Near(a2, b1, t) || Near(a2, b2, t)) {
        out1 = a2;
        return 1;
    }
    return 0;
}

// A partial overlap from first to second with code 2 or 3; the finer form
// gives 1 (second not written) when the overlap shrinks to a point.
int Partial(const QlPoint2D& first, const QlPoint2D& second, int code, bool ex, double t, QlPoint2D& out1,
            QlPoint2D& out2)
{
    // Callers pass the two points in the direction of A. Code 2 means the overlap ends at a2, code
    // 3 that it starts at a1.
    out1 = first;
    if (ex && Near(first, second, t))
        return 1;
    out2 = second;
    return code;
}

// Collinear segments.
int Collinear(const QlPoint2D& a1, const QlPoint2D& a2, const QlPoint2D& b1, const QlPoint2D& b2,
              const QlPoint2D& dA, const QlPoint2D& dB, double t, bool ex, QlPoint2D& out1, QlPoint2D& out2)
{
    // The same segment in either direction. The result always runs from a1 to a2, whichever way B
    // points.
    if ((Near(a1, b1, t) && Near(a2, b2, t)) || (Near(a1, b2, t) && Near(a2, b1, t))) {
        out1 = a1;
        out2 = a2;
        return ex ? 6 : 4;
    }
    // Intersect can send segments that are merely parallel; this test drops those whose line is
    // not A's.
    if (!OnLine(b1, a1, a2, t))
        return 0;
    // The shorter segment's ends are tested against the longer one, so containment shows as both
    // ends inside and a partial overlap as one.
    if (L1(dA) <= L1(dB)) {
        const bool in1 = Within(a1, b1, b2, t);
        const bool in2 = Within(a2, b1, b2, t);
        if (in1 && in2) {
            out1 = a1;
            out2 = a2;
            return ex ? 5 : 4;
        }
        // Only a2 lies on B, so the overlap starts at the end of B nearer to a1. On one axis, A
        // from 0 to 4 and B from 2 to 10 give 2 to 4 with code 2.
        if (in2)
            return Partial(L1(a1 - b1) < L1(a1 - b2) ? b1 : b2, a2, 2, ex, t, out1, out2);
        if (in1)
            return Partial(a1, L1(a2 - b1) < L1(a2 - b2) ? b1 : b2, 3, ex, t, out1, out2);
        return Touch(a1, a2, b1, b2, t, out1);
    }
    const bool in1 = Within(b1, a1, a2, t);
    const bool in2 = Within(b2, a1, a2, t);
    if (in1 && in2) {
        // B lies inside A; its ends are put in the order of A's direction. Code 4 is the answer in
        // both forms here, while the finer form gives 5 for A inside B and 6 for equal segments.
        const bool firstNearer = L1(b1 - a1) <= L1(b2 - a1);
        out1 = firstNearer ? b1 : b2;
        out2 = firstNearer ? b2 : b1;
        return 4;
    }
    // b1 is outside A, and the end of A it is nearer to tells which side it sticks out on. On one
    // axis, A from 0 to 10 and B from -2 to 3 give 0 to 3 with code 3.
    if (in2)
        return L1(b1 - a1) < L1(b1 - a2) ? Partial(a1, b2, 3, ex, t, out1, out2)
                                         : Partial(b2, a2, 2, ex, t, out1, out2);
    if (in1)
        return L1(b2 - a1) < L1(b2 - a2) ? Partial(a1, b1, 3, ex, t, out1, out2)
                                         : Partial(b1, a2, 2, ex, t, out1, out2);
    return Touch(a1, a2, b1, b2, t, out1);
}

// Both intersection primitives: ex selects the finer codes.
int Intersect(const QlPoint2D& a1, const QlPoint2D& a2, const QlPoint2D& b1, const QlPoint2D& b2, QlPoint2D& out1,
              QlPoint2D& out2, double t, bool ex)
{
    if (!Finite(a1) || !Finite(a2) || !Finite(b1) || !Finite(b2))
        return 0;
    // Degenerate segments meet nothing (also exactly equal ends, whatever the tolerance).
    if (Near(a1, a2, t) || Near(b1, b2, t) || (a1.x == a2.x && a1.y == a2.y) || (b1.x == b2.x && b1.y == b2.y))
        return 0;
    // Boxes that are apart on either axis cannot meet. The comparison is exact, so the tolerance
    // does not bridge a gap between them.
    if ((b1.x > std::max(a1.x, a2.x) && b2.x > std::max(a1.x, a2.x)) ||
        (b1.x < std::min(a1.x, a2.x) && b2.x < std::min(a1.x, a2.x)) ||
        (b1.y > std::max(a1.y, a2.y) && b2.y > std::max(a1.y, a2.y)) ||
        (b1.y < std::min(a1.y, a2.y) && b2.y < std::min(a1.y, a2.y)))
        return 0;
    const QlPoint2D dA = a2 - a1;
    const QlPoint2D dB = b2 - b1;
    // The difference of two finite coordinates can still overflow to infinity, which would spoil
    // the slopes and products below.
    if (!Finite(dA) || !Finite(dB))
        return 0;
    // Slopes are divided by the x difference, so segments with almost none are sorted out first.
    const bool verticalA = Near(a2.x, a1.x, t);
    const bool verticalB = Near(b2.x, b1.x, t);
    bool collinear = false;
    // For two verticals this only says parallel; Collinear then checks that they share a line.
    if (verticalA && verticalB) {
        collinear = true;
    } else if (verticalA || verticalB) {
        collinear = OnLine(b1, a1, a2, t) && OnLine(b2, a1, a2, t);
    } else {
        const double kB = dB.y / dB.x;
        // low and high are A's slope with its rise and run shifted by the tolerance. For dA = (10,
        // 5) and t = 0.1 they are 5.1 / 9.9 = 0.515 and 4.9 / 10.1 = 0.485, so a slope of 0.5 for
        // B counts as parallel. Which bound is larger depends on the signs, hence the test in both
        // orders.
        const double low = (dA.y + t) / (dA.x - t);
        const double high = (dA.y - t) / (dA.x + t);
        const double slopeDiff = dA.y / dA.x - kB;
        if ((kB > low && kB < high) || (kB > high && kB < low))
            collinear = true;
        else if (slopeDiff >= -1e-5 && slopeDiff <= 1e-5)
            // Slopes this close are parallel only when B lies on A's line;
            // otherwise the segments cross at a small angle (or not at all).
            collinear = OnLine(b1, a1, a2, t) && OnLine(b2, a1, a2, t);
    }
    if (collinear)
        return Collinear(a1, a2, b1, b2, dA, dB, t, ex, out1, out2);
    return Crossing(a1, dA, b1, b2, dB, out1);
}

// ---- Sorting ------------------------------------------------------------------

// Sorts a[lo..hi] by less: median-of-three pivot moved to the front, the
// range partitioned by filling the hole alternately from the right and the
// left (elements equal to the pivot stop both indices), the smaller part
// sorted by recursion and the larger one by the loop, so the depth stays
// logarithmic; a heap sort takes over past the depth limit. Every index
// stays inside the range whatever less answers (NaN keys).
template <class T, class Less>
void IntroSort(T* a, int lo, int hi, Less less, int depth)
{
    while (hi > lo) {
        // Ranges of up to 16 elements are finished by insertion; the j > lo test comes first so
        // that a[j - 1] stays in the range.
        if (hi - lo < 16) {
            for (int i = lo + 1; i <= hi; ++i) {
                T v = a[i];
                int j = i;
                for (; j > lo && less(v, a[j - 1]); --j)
                    a[j] = a[j - 1];
                a[j] = v;
            }
            return;
        }
        if (depth-- <= 0) {
            std::make_heap(a + lo, a + hi + 1, less);
            std::sort_heap(a + lo, a + hi + 1, less);
            return;
        }
        const int mid = lo + (hi - lo) / 2;
        // After these three exchanges the median is at mid, with nothing greater before it at lo
        // and nothing smaller at hi.
        if (less(a[mid], a[lo]))
            std::swap(a[mid], a[lo]);
        if (less(a[hi], a[lo]))
            std::swap(a[hi], a[lo]);
        if (less(a[hi], a[mid]))
            std::swap(a[hi], a[mid]);
        std::swap(a[lo], a[mid]);  // the median first
        const T pivot = a[lo];
        int i = lo, j = hi;
        // The pivot's copy leaves a hole at lo. The right scan fills the hole at i and opens one
        // at j, the left scan does the reverse, and when the indices meet they both name the hole
        // where the pivot belongs.
        while (i < j) {
            while (i < j && less(pivot, a[j]))
                --j;
            if (i < j)
                a[i++] = a[j];
            while (i < j && less(a[i], pivot))
                ++i;
            if (i < j)
                a[j--] = a[i];
        }
        a[i] = pivot;
        if (i - lo < hi - i) {
            IntroSort(a, lo, i - 1, less, depth);
            lo = i + 1;
        } else {
            IntroSort(a, i + 1, hi, less, depth);
            hi = i - 1;
        }
    }
}

// Both bounds are inclusive. A null array, a negative low or a range of fewer than two elements is
// left alone; high is not checked against the array, so the caller must keep it inside.
template <class T, class Less>
void SortRange(T* a, int low, int high, Less less)
{
    if (!a || low < 0 || low >= high)
        return;
    int depth = 0;
    // Allows two levels per halving: 1000 elements halve 9 times before reaching 1, which gives a
    // depth of 18.
    for (int n = high - low + 1; n > 1; n >>= 1)
        depth += 2;
    IntroSort(a, low, high, less, depth);
}

// A merge sort by a three-way comparison (negative, 0, positive): it never
// relies on the comparison being an order, so tolerance-equal keys and NaN
// give some permutation of the input and nothing worse. Without memory for
// the buffer the heap sort of IntroSort does it in place.
template <class T, class Compare>
void MergeSort(T* a, int count, Compare compare)
{
    if (!a || count < 2)
        return;
    std::vector<T> buffer;
    try {
        buffer.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        // Unlike the merge, this fallback may change the order of elements that compare equal.
        SortRange(a, 0, count - 1, [&](const T& x, const T& y) { return compare(x, y) < 0; });
        return;
    }
    T* from = a;
    T* to = buffer.data();
    for (int width = 1; width < count; width *= 2) {
        for (int lo = 0; lo < count; lo += 2 * width) {
            // Clamping to count leaves a last run without a partner with an empty right half. It
            // must still be copied across, because the next pass reads only from the other array.
            const int mid = std::min(lo + width, count);
            const int hi = std::min(lo + 2 * width, count);
            int i = lo, j = mid, k = lo;
            // The right element goes first only when it is strictly less, so ties keep their input
            // order.
            while (i < mid && j < hi)
                to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // Each pass swaps the roles of the arrays, so after an odd number the result is in the buffer.
    // Five elements take passes of width 1, 2 and 4 and need this copy.
    if (from != a)
        std::copy(from, from + count, a);
}

// Keys within 1e-10 are equal.
int CompareKeys(double a, double b)
{
    // Equality here is not transitive: 0 equals 0.9e-10 and that equals 1.8e-10, but 0 and 1.8e-10
    // differ. That breaks what std::sort requires, so these keys go through MergeSort. A NaN fails
    // both tests and gives 1.
    const double d = a - b;
    if (d > -1e-10 && d < 1e-10)
        return 0;
    return a < b ? -1 : 1;
}

}  // namespace

QlTopoGlobalFunctions::~QlTopoGlobalFunctions() = default;

// ---- Equality ---------------------------------------------------------------------

unsigned char QlTopoGlobalFunctions::EQ(double& a, double& b)
{
    // The tolerance is relative to the larger magnitude, so zero equals only zero, however small
    // the other value is.
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

unsigned char QlTopoGlobalFunctions::EQ(QlPoint2D& p, QlPoint2D& q) { return EQ(p.x, q.x) && EQ(p.y, q.y); }

unsigned char QlTopoGlobalFunctions::EQ(double& a, double& b, double& tolerance)
{
    // The negated test also catches a NaN tolerance. With a tolerance of zero nothing is equal,
    // not even identical values.
    if (!(tolerance > 0))
        return false;
    const double d = a - b;
    return d > -tolerance && d < tolerance;
}

unsigned char QlTopoGlobalFunctions::EQ(QlPoint2D& p, QlPoint2D& q, double& tolerance)
{
    return EQ(p.x, q.x, tolerance) && EQ(p.y, q.y, tolerance);
}

// ---- Angle -------------------------------------------------------------------------

double QlTopoGlobalFunctions::Ata(const double& dy, const double& dx)
{
    // -1 lies outside the range of angles, so it marks a direction that does not exist.
    if (std::isnan(dx) || std::isnan(dy) || (dx == 0 && dy == 0))
        return -1;
    if (dy == 0)
        return dx > 0 ? 0.0 : 180.0;
    if (dx == 0)
        return dy > 0 ? 90.0 : 270.0;
    // The quotient of two infinities is NaN, so the diagonals are answered by sign alone.
    if (std::isinf(dx) && std::isinf(dy))
        return dx > 0 ? (dy > 0 ? 45.0 : 315.0) : (dy > 0 ? 135.0 : 225.0);
    // atan covers only -90 to 90, and the signs choose the turn to add: dy = 1, dx = -1 gives -45
    // + 180 = 135, while dy = -1, dx = 1 gives -45 + 360 = 315.
    double a = std::atan(dy / dx) * 180 / kPi;
    if (dx < 0)
        a += 180;
    else if (dy < 0)
        a += 360;
    // Just below 0 rounds up to 360: keep it the largest angle below 360.
    if (a >= 360)
        a = std::nextafter(360.0, 0.0);
    return a < 0 ? 0.0 : a;
}

// ---- Segment intersection ------------------------------------------------------

unsigned char QlTopoGlobalFunctions::Line_Cross(const double& x1, const double& y1, const double& x2,
                                                const double& y2, const double& x3, const double& y3,
                                                const double& x4, const double& y4, double& x, double& y)
{
    const double in[] = {x1, y1, x2, y2, x3, y3, x4, y4};
    for (double v : in)
        if (!std::isfinite(v))
            return false;
    const double d1x = x2 - x1, d1y = y2 - y1;
    const double d2x = x4 - x3, d2y = y4 - y3;
    // s3 and s4 tell on which side of the first line points 3 and 4 lie, with a slack of 1e-10;
    // both clearly on one side means no crossing. t1 and t2 below test points 1 and 2 against the
    // second line without slack.
    const double s3 = (y3 - y1) * d1x - (x3 - x1) * d1y;
    const double s4 = (y4 - y1) * d1x - (x4 - x1) * d1y;
    if ((s3 > 1e-10 && s4 > 1e-10) || (s3 < -1e-10 && s4 < -1e-10))
        return false;
    const double t1 = (y1 - y3) * d2x - (x1 - x3) * d2y;
    const double t2 = (y2 - y3) * d2x - (x2 - x3) * d2y;
    if ((t1 > 0 && t2 > 0) || (t1 < 0 && t2 < 0))
        return false;
    // A shared end is returned exactly, without the rounding of the division. It also gets an
    // answer for parallel segments, which the test of den below would turn away.
    if ((x3 == x1 && y3 == y1) || (x4 == x1 && y4 == y1)) {
        x = x1;
        y = y1;
        return true;
    }
    if ((x3 == x2 && y3 == y2) || (x4 == x2 && y4 == y2)) {
        x = x2;
        y = y2;
        return true;
    }
    const double den = d1y * d2x - d2y * d1x;
    if (!(den <= -1e-10 || den >= 1e-10))
        return false;
    // For (0,0)-(4,4) and (0,4)-(4,0), den is 32, c34 is 16 and c12 is 0, so both coordinates are
    // 16 * 4 / 32 = 2.
    const double c34 = y3 * x4 - x3 * y4;
    const double c12 = y1 * x2 - y2 * x1;
    const double rx = (c34 * d1x - c12 * d2x) / den;
    const double ry = (c34 * d1y - c12 * d2y) / den;
    if (!std::isfinite(rx) || !std::isfinite(ry))
        return false;
    x = rx;
    y = ry;
    return true;
}

// 0 leaves both outputs untouched, 1 writes only out1, and larger codes write an overlap from out1
// to out2.
int QlTopoGlobalFunctions::IntersectLineSect(QlPoint2D& a1, QlPoint2D& a2, QlPoint2D& b1, QlPoint2D& b2,
                                             QlPoint2D& out1, QlPoint2D& out2, double tolerance)
{
    return Intersect(a1, a2, b1, b2, out1, out2, tolerance, false);
}

int QlTopoGlobalFunctions::IntersectLineSectEx(QlPoint2D& a1, QlPoint2D& a2, QlPoint2D& b1, QlPoint2D& b2,
                                               QlPoint2D& out1, QlPoint2D& out2, double& tolerance)
{
    return Intersect(a1, a2, b1, b2, out1, out2, tolerance, true);
}

// ---- Sorts ---------------------------------------------------------------------------

void QlTopoGlobalFunctions::Quick_Sort(int* a, int low, int high)
{
    SortRange(a, low, high, [](int x, int y) { return x < y; });
}

void QlTopoGlobalFunctions::Quick_Sort(double* a, short low, short high)
{
    SortRange(a, low, high, [](double x, double y) { return x < y; });
}

void QlTopoGlobalFunctions::Quick_Sort(QlPoint2D* a, short low, short high, short byY, unsigned char ascending)
{
    Quick_SortPoints(a, low, high, byY, ascending);
}

void QlTopoGlobalFunctions::Quick_SortPoints(QlPoint2D* a, int low, int high, int byY, unsigned char ascending)
{
    if (byY)
        SortRange(a, low, high, [ascending](const QlPoint2D& p, const QlPoint2D& q) {
            return ascending ? p.y < q.y : p.y > q.y;
        });
    else
        SortRange(a, low, high, [ascending](const QlPoint2D& p, const QlPoint2D& q) {
            return ascending ? p.x < q.x : p.x > q.x;
        });
}

void QlTopoGlobalFunctions::Quick_Sort(TNodeIndex* a, short low, short high)
{
    SortRange(a, low, high, [](const TNodeIndex& p, const TNodeIndex& q) { return p.key < q.key; });
}

void QlTopoGlobalFunctions::q_Sort(TArcAngle* a, int count)
{
    // The arguments are exchanged, so angles come out in descending order; angles within 1e-10
    // compare as equal.
    MergeSort(a, count, [](const TArcAngle& p, const TArcAngle& q) { return CompareKeys(q.angle, p.angle); });
}

void QlTopoGlobalFunctions::q_Sort(THatchHead* a, int count)
{
    MergeSort(a, count, [](const THatchHead& p, const THatchHead& q) { return CompareKeys(p.key, q.key); });
}

void QlTopoGlobalFunctions::SortOverlayIDs(TOverlayID* a, int count)
{
    if (!a || count < 2)
        return;
    std::sort(a, a + count, [](const TOverlayID& p, const TOverlayID& q) {
        return p.firstID < q.firstID || (p.firstID == q.firstID && p.secondID < q.secondID);
    });
}

void QlTopoGlobalFunctions::Bubble_Sort(TPolyUnit* a, int count)
{
    if (count < 2)
        return;
    // Ascending by area through the introsort, so units of equal area may change places.
    SortRange(a, 0, count - 1, [](const TPolyUnit& p, const TPolyUnit& q) { return p.area < q.area; });
}

// ---- Searches ------------------------------------------------------------------------

int QlTopoGlobalFunctions::FindIndex(int value, int* array, int count)
{
    if (!array || count < 1)
        return -1;
    // The array must be ascending. With duplicates the index returned is that of whichever match
    // the halving reaches first.
    int low = 0, high = count - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        if (array[mid] == value)
            return mid;
        if (value < array[mid])
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

int QlTopoGlobalFunctions::GetArcIDIndex(int id, QlArray<int>& ids)
{
    const int n = ids.GetSize();
    // The empty test has to come first, since ids[0] and ids[n - 1] do not exist without elements.
    if (n == 0 || id < ids[0] || id > ids[n - 1])
        return -1;
    return FindIndex(id, ids.GetData(), n);
}

unsigned char QlTopoGlobalFunctions::FindBounds(QlRect2D rect, QlArray<QlRect2D>& rects)
{
    const int n = rects.GetSize();
    if (n == 0)
        return false;
    const QlRect2D* r = rects.GetData();
    if (rect.left > r[n - 1].left + 1e-10 || rect.left + 1e-10 < r[0].left)
        return false;
    int low = 0, high = n - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const QlRect2D& e = r[mid];
        // The fields are compared in the order RectBefore uses, and the array must be sorted that
        // way. The first field that differs by 1e-10 or more picks the half: with equal lefts and
        // bottoms of 1 and 3, the search goes on below mid.
        const double mine[] = {rect.left, rect.bottom, rect.top, rect.right};
        const double theirs[] = {e.left, e.bottom, e.top, e.right};
        int k = 0;
        for (; k < 4; ++k) {
            const double d = theirs[k] - mine[k];
            if (!(d > -1e-10 && d < 1e-10))
                break;
        }
        if (k == 4)
            return true;
        if (mine[k] < theirs[k])
            high = mid - 1;
        else
            low = mid + 1;
    }
    return false;
}

bool QlTopoGlobalFunctions::RectBefore(const QlRect2D& r, const QlRect2D& s)
{
    // Exact comparisons keep this a consistent order for numbers other than NaN, which a tolerance
    // would break; equal rectangles give false both ways.
    if (r.left != s.left)
        return r.left < s.left;
    if (r.bottom != s.bottom)
        return r.bottom < s.bottom;
    if (r.top != s.top)
        return r.top < s.top;
    return r.right < s.right;
}

}  // namespace Qel

/*
 * Sorts arrays in place, searches ordered arrays and picks the longest monotone subsequence of a
 * list of doubles. The public methods are thin wrappers over the templates and helpers in the
 * unnamed namespace, and no state is kept between calls. Index ranges for sorting include their
 * end. Descending order reuses the ascending code by multiplying both sides of each comparison by
 * -1. The subsequence search builds on the same binary search that serves the index lookups, so it
 * inherits its 1e-10 tolerance at the last value.
 */
#include "QlOperator.h"

#include <cmath>
#include <utility>
#include <vector>

namespace Qel {

namespace {

// Orders values[start], values[mid] and values[end], parks the median at
// end - 1 and returns it as the pivot.
template <class T>
T MedianOfThree(T* v, int start, int end)
{
    const int mid = (start + end) / 2;
    if (v[end] < v[start])
        std::swap(v[start], v[end]);
    if (v[mid] < v[start])
        std::swap(v[start], v[mid]);
    if (v[end] < v[mid])
        std::swap(v[mid], v[end]);
    std::swap(v[mid], v[end - 1]);
    return v[end - 1];
}

template <class T>
void Sort(T* v, int start, int end)
{
    while (end - start >= 1) {
        if (end - start == 1) {
            if (v[end] < v[start])
                std::swap(v[start], v[end]);
            return;
        }
        // At least three elements remain here, so v[start] <= pivot stops the downward scan and
        // the pivot parked at end - 1 stops the upward one; neither needs a bounds test.
        const T pivot = MedianOfThree(v, start, end);
        int i = end - 1;
        int j = start;
        for (;;) {
            while (v[++j] < pivot) {
            }
            while (pivot < v[--i]) {
            }
            if (j < i)
                std::swap(v[j], v[i]);
            else
                break;
        }
        // Swaps the parked pivot into its place: start..i then holds nothing above it and j..end
        // nothing below it.
        v[end - 1] = v[j];
        v[j] = pivot;
        // The smaller side recursively, the larger one in the loop: the stack
        // stays logarithmic.
        if (i - start < end - j) {
            if (start < i)
                Sort(v, start, i);
            // The pivot at j is included again, but j has moved past start, so the range still
            // shrinks.
            start = j;
        } else {
            if (j < end)
                Sort(v, j, end);
            end = i;
        }
    }
}

// increase: ascending array, first value greater than x; else descending,
// first value smaller than x.
int FindByMonotonic(double x, const double* values, int n, bool increase)
{
    if (!values || n <= 0)
        return -1;
    // -1 means that no value lies beyond x, which includes an x within 1e-10 of the last value.
    const double sign = increase ? 1.0 : -1.0;
    const double lastValue = values[n - 1];
    if (std::fabs(x - lastValue) < 1e-10 || sign * x > sign * lastValue)
        return -1;
    if (sign * x < sign * values[0])
        return 0;
    // The last value is known to lie beyond x, so hi is a valid answer throughout. Equal values
    // are passed over: x = 3 in {1, 3, 3, 5} gives 3.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (sign * x < sign * values[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Finds the longest subsequence that never falls (or never rises), equal values allowed, and
// writes its indices in order.
bool FindMonotonic(const QlArray<double>& values, QlArray<int>& out, bool increase)
{
    const int n = values.GetSize();
    const double sign = increase ? 1.0 : -1.0;
    if (n == 0)
        return true;
    if (n <= 2) {
        out.Add(0);
        if (n == 2 && !(sign * values[1] < sign * values[0]))
            out.Add(1);
        return true;
    }
    // tails[k] is the best last value of a subsequence of length k + 1 so far, level[i] the length
    // of the one ending at i. For {3, 1, 2, 5, 4} ascending, the levels are 1, 1, 2, 3, 3.
    std::vector<double> tails(n);
    std::vector<int> level(n);
    tails[0] = values[0];
    level[0] = 1;
    int length = 1;
    for (int i = 1; i < n; ++i) {
        const double v = values[i];
        int p = -1;
        if (!(sign * tails[length - 1] <= sign * v))
            p = FindByMonotonic(v, tails.data(), length, increase);
        if (p < 0) {  // extends the sequence (also within 1e-10 of the last tail)
            tails[length++] = v;
            level[i] = length;
        } else {
            tails[p] = v;
            level[i] = p + 1;
        }
    }
    out.SetSize(length);
    // Walking back, the nearest earlier element one level down fits, since later elements of a
    // level replaced worse ones. The example yields indices 1, 2, 4.
    for (int i = n - 1, a = length; i >= 0 && a > 0; --i) {
        if (level[i] == a) {
            out[a - 1] = i;
            --a;
        }
    }
    return true;
}

template <class T>
void QuickSortRange(T* values, int start, int end)
{
    if (values && end - start >= 1)
        Sort(values, start, end);
}

}  // namespace

void QlOperator::QuickSort(int* values, int start, int end) { QuickSortRange(values, start, end); }

void QlOperator::QuickSort(double* values, int start, int end) { QuickSortRange(values, start, end); }

// Reorders the caller's array as a side effect and needs start < end, as it reads end - 1.
int QlOperator::Median(int* values, int start, int end) { return MedianOfThree(values, start, end); }

double QlOperator::Median(double* values, int start, int end) { return MedianOfThree(values, start, end); }

// Needs ascending values; among duplicates, whichever the halving meets first is returned.
int QlOperator::FindIndex(int value, int* values, int n)
{
    if (!values)
        return -1;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (values[mid] == value)
            return mid;
        if (values[mid] < value)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Returns -1 when the value is already present, otherwise the index that keeps ascending order: 6
// in {2, 5, 9} gives 2, and n when it exceeds them all.
int QlOperator::FindInsertPos(int value, int* values, int n)
{
    if (!values || n <= 0)
        return 0;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (values[mid] == value)
            return -1;
        if (values[mid] < value)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return lo;
}

int QlOperator::FindIndexByIncreaseArray(double x, const double* values, int n)
{
    return FindByMonotonic(x, values, n, true);
}

int QlOperator::FindIndexByDecreaseArray(double x, const double* values, int n)
{
    return FindByMonotonic(x, values, n, false);
}

bool QlOperator::FindSubIncreaseArray(const QlArray<double>& values, QlArray<int>& out)
{
    return FindMonotonic(values, out, true);
}

bool QlOperator::FindSubDecreaseArray(const QlArray<double>& values, QlArray<int>& out)
{
    return FindMonotonic(values, out, false);
}

}  // namespace Qel

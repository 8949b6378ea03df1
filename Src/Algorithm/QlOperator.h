// QlOperator: sorting and searching on plain arrays.
#pragma once

#include "Base/QlArray.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlOperator {
public:
    // Sorts values[start .. end] (both inclusive) ascending in place.
    static void QuickSort(int* values, int start, int end);
    static void QuickSort(double* values, int start, int end);

    // Binary search in values[0 .. n-1] sorted ascending: the index of an equal
    // element, or -1.
    static int FindIndex(int value, int* values, int n);
    // Where value would be inserted to keep the order; -1 when it is present.
    static int FindInsertPos(int value, int* values, int n);

    // In an ascending array: the first index whose value is greater than x;
    // -1 when x lies within 1e-10 of the last value or above it.
    static int FindIndexByIncreaseArray(double x, const double* values, int n);
    // In a descending array: the first index whose value is smaller than x;
    // -1 when x lies within 1e-10 of the last value or below it.
    static int FindIndexByDecreaseArray(double x, const double* values, int n);

    // The indexes of a longest non-decreasing (non-increasing) subsequence;
    // of equally long ones the one ending latest. Values within 1e-10 of the
    // last tail extend the sequence.
    static bool FindSubIncreaseArray(const QlArray<double>& values, QlArray<int>& out);
    static bool FindSubDecreaseArray(const QlArray<double>& values, QlArray<int>& out);

private:
    static int Median(int* values, int start, int end);
    static double Median(double* values, int start, int end);
};

}  // namespace Qel

/*
 * Checks QlOperator's sorting, its searches in ordered arrays and its search for longest monotonic
 * subsequences. Small fixed inputs pin down ties, ends and tolerances, and random inputs are
 * compared with std::sort or with a plain quadratic solution. The random engines have fixed seeds,
 * so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Algorithm/QlOperator.h"

using namespace Qel;

namespace {

QlArray<double> Values(std::initializer_list<double> v)
{
    QlArray<double> a;
    for (double x : v)
        a.Add(x);
    return a;
}

// The result holds indexes into v, not values. The call must report success even for an empty
// list.
std::vector<int> Sub(std::initializer_list<double> v, bool increase)
{
    QlArray<int> out;
    EXPECT_TRUE(increase ? QlOperator::FindSubIncreaseArray(Values(v), out)
                         : QlOperator::FindSubDecreaseArray(Values(v), out));
    return std::vector<int>(out.begin(), out.end());
}

// Length of a longest non-decreasing subsequence, by dynamic programming.
int LongestLength(const std::vector<double>& v, bool increase)
{
    // best[i] is the length of the longest run that ends at element i, grown from each earlier
    // element that may stand before it. With increase false the comparison turns round and the run
    // is non-increasing. Equal values may follow one another, and no tolerance is applied.
    std::vector<int> best(v.size(), 1);
    int result = v.empty() ? 0 : 1;
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (increase ? v[j] <= v[i] : v[j] >= v[i])
                result = std::max(result, best[i] = std::max(best[i], best[j] + 1));
    return result;
}

}  // namespace

TEST(QlOperatorTest, QuickSort)
{
    int a[] = {5, 3, 9, 1, 7};
    QlOperator::QuickSort(a, 0, 4);
    EXPECT_EQ(std::vector<int>(a, a + 5), (std::vector<int>{1, 3, 5, 7, 9}));
    // Both bounds are inclusive: sorting 1 to 3 orders 9, 3, 1 and leaves the 5 and the 7 outside
    // untouched.
    int b[] = {5, 9, 3, 1, 7};
    QlOperator::QuickSort(b, 1, 3);
    EXPECT_EQ(std::vector<int>(b, b + 5), (std::vector<int>{5, 1, 3, 9, 7}));
    QlOperator::QuickSort(static_cast<int*>(nullptr), 0, 4);

    std::mt19937 rng(1);
    for (int n : {1, 2, 3, 4, 10, 1000, 100000}) {
        std::vector<double> d(n);
        std::vector<int> k(n);
        for (int i = 0; i < n; ++i) {
            // Just 50 different values, so the larger sizes are full of duplicates.
            d[i] = static_cast<double>(rng() % 50) - 25.5;
            k[i] = static_cast<int>(rng() % 1000);
        }
        std::vector<double> dd = d;
        std::vector<int> kk = k;
        QlOperator::QuickSort(d.data(), 0, n - 1);
        QlOperator::QuickSort(k.data(), 0, n - 1);
        std::sort(dd.begin(), dd.end());
        std::sort(kk.begin(), kk.end());
        EXPECT_EQ(d, dd);
        EXPECT_EQ(k, kk);
    }
    // Sorted, reversed and constant input of a million keep a shallow stack.
    std::vector<int> big(1000000);
    // Odd slots rise and even slots fall, giving 1000000, 1, 999998, 3 and so on.
    for (int i = 0; i < 1000000; ++i)
        big[i] = (i % 2) ? i : 1000000 - i;
    QlOperator::QuickSort(big.data(), 0, 999999);
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
}

TEST(QlOperatorTest, Searches)
{
    // The two searches use -1 in opposite ways: FindInsertPos returns it when the value is already
    // present, FindIndex when it is missing.
    int s[] = {1, 3, 5};
    EXPECT_EQ(QlOperator::FindInsertPos(4, s, 3), 2);
    EXPECT_EQ(QlOperator::FindInsertPos(3, s, 3), -1);
    EXPECT_EQ(QlOperator::FindInsertPos(0, s, 3), 0);
    EXPECT_EQ(QlOperator::FindInsertPos(9, s, 3), 3);
    EXPECT_EQ(QlOperator::FindInsertPos(9, s, 0), 0);
    EXPECT_EQ(QlOperator::FindIndex(5, s, 3), 2);
    EXPECT_EQ(QlOperator::FindIndex(1, s, 3), 0);
    EXPECT_EQ(QlOperator::FindIndex(4, s, 3), -1);
    EXPECT_EQ(QlOperator::FindIndex(1, s, 0), -1);

    // The answer is the index of the first element greater than x, so 2 gives 2 and 0.5 gives 0.
    // From the last element on there is none, hence -1, and 3 - 1e-11 already counts as reaching
    // it.
    const double up[] = {1, 2, 3};
    struct Case {
        double x;
        int expected;
    };
    for (const Case& c : {Case{2.5, 2}, Case{3, -1}, Case{4, -1}, Case{0.5, 0}, Case{2, 2}, Case{1, 1},
                          Case{3 - 1e-11, -1}, Case{1.5, 1}})
        EXPECT_EQ(QlOperator::FindIndexByIncreaseArray(c.x, up, 3), c.expected) << c.x;
    EXPECT_EQ(QlOperator::FindIndexByIncreaseArray(1, nullptr, 3), -1);
    // The mirror image: the index of the first element smaller than x, so 3 gives 1 and 1.5 gives
    // 2.
    const double down[] = {3, 2, 1};
    for (const Case& c : {Case{1.5, 2}, Case{1, -1}, Case{0, -1}, Case{3.5, 0}, Case{2, 2}, Case{3, 1}})
        EXPECT_EQ(QlOperator::FindIndexByDecreaseArray(c.x, down, 3), c.expected) << c.x;
}

TEST(QlOperatorTest, LongestMonotonicSubsequences)
{
    // Picks the values 1, 2, 2, 4. Ending in the 5 at index 4 would be just as long; the later,
    // smaller end is expected.
    EXPECT_EQ(Sub({3, 1, 2, 2, 5, 4}, true), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(Sub({2, 1}, true), (std::vector<int>{0}));
    EXPECT_EQ(Sub({1, 2}, true), (std::vector<int>{0, 1}));
    EXPECT_EQ(Sub({7}, true), (std::vector<int>{0}));
    EXPECT_EQ(Sub({}, true), (std::vector<int>{}));
    EXPECT_EQ(Sub({1, 4, 3, 3, 0, 2}, false), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(Sub({1, 2}, false), (std::vector<int>{0}));
    EXPECT_EQ(Sub({2, 1}, false), (std::vector<int>{0, 1}));
    // A value within 1e-10 below (above) the last tail counts as equal to it.
    EXPECT_EQ(Sub({1, 2, 2 - 1e-12, 3}, true), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Sub({3, 2, 2 + 1e-12, 1}, false), (std::vector<int>{0, 1, 2, 3}));
    // The tiny drop is within the tolerance, so both fives stay although the second is lower.
    EXPECT_EQ(Sub({5, 5 - 1e-11, 1}, true), (std::vector<int>{0, 1}));

    std::mt19937 rng(2);
    for (int trial = 0; trial < 200; ++trial) {
        // Lengths run from 3 to 42.
        const int n = 3 + trial % 40;
        std::vector<double> v(n);
        QlArray<double> a;
        for (double& x : v)
            a.Add(x = static_cast<double>(rng() % 10));
        for (bool increase : {true, false}) {
            QlArray<int> out;
            increase ? QlOperator::FindSubIncreaseArray(a, out) : QlOperator::FindSubDecreaseArray(a, out);
            // Several subsequences can share the greatest length, so the test compares the length
            // and then the order, not the exact indexes. The values are whole numbers, which keeps
            // the tolerance from making a difference to the exact reference.
            ASSERT_EQ(out.GetSize(), LongestLength(v, increase));
            for (int i = 1; i < out.GetSize(); ++i) {
                // Strictly rising indexes mean that no element is used twice.
                ASSERT_LT(out[i - 1], out[i]);
                EXPECT_TRUE(increase ? v[out[i - 1]] <= v[out[i]] : v[out[i - 1]] >= v[out[i]]);
            }
        }
    }
}

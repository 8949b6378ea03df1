// The sorts of the topology primitives: over random, sorted, reversed and
// all-equal input each gives an ordered permutation of its input, sorts only
// the range asked for, survives NaN keys and keys equal within 1e-10, and
// keeps a shallow stack on large sorted input.
#include "Topology/QlTopoGlobalFunctions.h"

#include "TestSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

using namespace Qel;

namespace {

using TGF = QlTopoGlobalFunctions;

enum class SortTestShape { Random, Sorted, Reversed, AllEqual, FewValues };
const SortTestShape kSortTestShapes[] = {SortTestShape::Random, SortTestShape::Sorted, SortTestShape::Reversed,
                                         SortTestShape::AllEqual, SortTestShape::FewValues};

// n keys of the shape, as doubles that are whole numbers.
std::vector<double> SortTestKeys(SortTestShape shape, int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<double> keys(n);
    for (int i = 0; i < n; ++i) {
        switch (shape) {
        case SortTestShape::Random: keys[i] = double(random() % 1000000) - 500000; break;
        case SortTestShape::Sorted: keys[i] = i; break;
        case SortTestShape::Reversed: keys[i] = n - i; break;
        case SortTestShape::AllEqual: keys[i] = 7; break;
        case SortTestShape::FewValues: keys[i] = double(random() % 3); break;
        }
    }
    return keys;
}

// The fields of an element as words (doubles by their bits), so that two
// arrays are permutations of one another when their sorted words agree.
using SortTestWords = std::array<uint64_t, 3>;
uint64_t SortTestBits(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
SortTestWords SortTestFields(int v) { return {uint64_t(int64_t(v)), 0, 0}; }
SortTestWords SortTestFields(double v) { return {SortTestBits(v), 0, 0}; }
SortTestWords SortTestFields(const QlPoint2D& p) { return {SortTestBits(p.x), SortTestBits(p.y), 0}; }
SortTestWords SortTestFields(const TNodeIndex& n)
{
    return {SortTestBits(n.key), uint64_t(int64_t(n.words[0])), uint64_t(int64_t(n.words[7]))};
}
SortTestWords SortTestFields(const TPolyUnit& u) { return {SortTestBits(u.area), uint64_t(int64_t(u.polygon)), 0}; }
SortTestWords SortTestFields(const TOverlayID& o)
{
    return {uint64_t(int64_t(o.index)), uint64_t(int64_t(o.firstID)), uint64_t(int64_t(o.secondID))};
}
SortTestWords SortTestFields(const TArcAngle& a) { return {uint64_t(int64_t(a.lineRef)), SortTestBits(a.angle), 0}; }
SortTestWords SortTestFields(const THatchHead& h)
{
    return {uint64_t(int64_t(h.id)), uint64_t(int64_t(h.count)), SortTestBits(h.key)};
}

template <class T>
std::vector<SortTestWords> SortTestBag(const T* a, int n)
{
    std::vector<SortTestWords> bag;
    bag.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        bag.push_back(SortTestFields(a[i]));
    std::sort(bag.begin(), bag.end());
    return bag;
}

// Sorts with sort and checks: a permutation, ordered by before (no element
// before its predecessor), elements outside [low, high] untouched.
template <class T, class Sort, class Before>
void SortTestCheck(std::vector<T> data, int low, int high, Sort sort, Before before, const char* what)
{
    const std::vector<T> input = data;
    sort(data.data(), low, high);
    const int n = int(data.size());
    for (int i = 0; i < n; ++i) {
        if (i < low || i > high) {
            ASSERT_EQ(SortTestFields(data[i]), SortTestFields(input[i])) << what << ": element " << i << " moved";
        }
    }
    for (int i = low + 1; i <= high; ++i)
        ASSERT_FALSE(before(data[i], data[i - 1])) << what << ": out of order at " << i;
    if (high > low) {
        ASSERT_EQ(SortTestBag(data.data() + low, high - low + 1), SortTestBag(input.data() + low, high - low + 1))
            << what << ": not a permutation";
    }
}

TNodeIndex SortTestNode(double key, int i)
{
    TNodeIndex node{};
    node.words[0] = i;
    node.words[7] = -i;
    node.key = key;
    return node;
}

}  // namespace

TEST(QlTopoSort, EveryOverloadOverEveryShape)
{
    // 32767, the most a 16-bit range holds, on sorted input.
    const int sizes[] = {2, 3, 17, 600, 32767};
    for (SortTestShape shape : kSortTestShapes) {
        for (int n : sizes) {
            if (n == 32767 && shape != SortTestShape::Sorted)
                continue;
            const std::vector<double> keys = SortTestKeys(shape, n, unsigned(n) * 31 + unsigned(shape));
            std::vector<int> ints(keys.begin(), keys.end());
            SortTestCheck(ints, 0, n - 1, [](int* a, int l, int h) { TGF::Quick_Sort(a, l, h); },
                          [](int x, int y) { return x < y; }, "int");
            SortTestCheck(keys, 0, n - 1, [](double* a, int l, int h) { TGF::Quick_Sort(a, short(l), short(h)); },
                          [](double x, double y) { return x < y; }, "double");
            std::vector<QlPoint2D> points;
            std::vector<TNodeIndex> nodes;
            std::vector<TPolyUnit> units;
            std::vector<TOverlayID> ids;
            std::vector<TArcAngle> angles;
            std::vector<THatchHead> hatches;
            for (int i = 0; i < n; ++i) {
                points.emplace_back(keys[i], keys[(i * 7) % n]);
                nodes.push_back(SortTestNode(keys[i], i));
                units.push_back(TPolyUnit{keys[i], i});
                ids.push_back(TOverlayID{i, int(keys[i]) % 5, int(keys[(i * 3) % n])});
                angles.push_back(TArcAngle{i, std::fmod(std::fabs(keys[i]), 360.0)});
                hatches.push_back(THatchHead{i, 0, keys[i] * 1e-3});
            }
            for (short byY : {0, 1})
                for (unsigned char ascending : {0, 1})
                    SortTestCheck(
                        points, 0, n - 1,
                        [&](QlPoint2D* a, int l, int h) { TGF::Quick_Sort(a, short(l), short(h), byY, ascending); },
                        [&](const QlPoint2D& p, const QlPoint2D& q) {
                            const double u = byY ? p.y : p.x, v = byY ? q.y : q.x;
                            return ascending ? u < v : u > v;
                        },
                        "point");
            SortTestCheck(nodes, 0, n - 1, [](TNodeIndex* a, int l, int h) { TGF::Quick_Sort(a, short(l), short(h)); },
                          [](const TNodeIndex& p, const TNodeIndex& q) { return p.key < q.key; }, "node");
            SortTestCheck(units, 0, n - 1, [](TPolyUnit* a, int, int h) { TGF::Bubble_Sort(a, h + 1); },
                          [](const TPolyUnit& p, const TPolyUnit& q) { return p.area < q.area; }, "poly unit");
            SortTestCheck(ids, 0, n - 1, [](TOverlayID* a, int, int h) { TGF::SortOverlayIDs(a, h + 1); },
                          [](const TOverlayID& p, const TOverlayID& q) {
                              return std::tie(p.firstID, p.secondID) < std::tie(q.firstID, q.secondID);
                          },
                          "overlay ids");
            SortTestCheck(angles, 0, n - 1, [](TArcAngle* a, int, int h) { TGF::q_Sort(a, h + 1); },
                          [](const TArcAngle& p, const TArcAngle& q) { return p.angle > q.angle + 1e-10; }, "angles");
            SortTestCheck(hatches, 0, n - 1, [](THatchHead* a, int, int h) { TGF::q_Sort(a, h + 1); },
                          [](const THatchHead& p, const THatchHead& q) { return p.key < q.key - 1e-10; }, "hatches");
        }
    }
}

TEST(QlTopoSort, RangesAndTheExamples)
{
    // Only [low, high] is sorted; empty, one-element, inverted and negative ranges do nothing.
    std::vector<int> ints = {9, 8, 7, 6, 5, 4, 3};
    const auto sortInts = [](int* a, int l, int h) { TGF::Quick_Sort(a, l, h); };
    const auto less = [](int x, int y) { return x < y; };
    SortTestCheck(ints, 2, 5, sortInts, less, "sub-range");
    const std::vector<int> before = ints;
    for (auto range : {std::make_pair(3, 3), std::make_pair(5, 2), std::make_pair(-3, 2), std::make_pair(0, -1)}) {
        TGF::Quick_Sort(ints.data(), range.first, range.second);
        EXPECT_EQ(ints, before) << range.first << " " << range.second;
    }
    TGF::Quick_Sort(static_cast<int*>(nullptr), 0, 5);
    double d[] = {3, 2, 1};
    TGF::Quick_Sort(d, short(2), short(0));
    TGF::Quick_Sort(d, short(-1), short(2));
    EXPECT_EQ(d[0], 3);
    TGF::Quick_Sort(d, short(1), short(2));
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[0], 3);
    // Whole-array sorts with counts of 0, 1 and less.
    TArcAngle one[] = {{1, 5}};
    TGF::q_Sort(one, 1);
    TGF::q_Sort(one, 0);
    TGF::q_Sort(one, -5);
    TGF::q_Sort(static_cast<TArcAngle*>(nullptr), 3);
    TPolyUnit unit[] = {{2, 1}};
    TGF::Bubble_Sort(unit, -1);
    TGF::Bubble_Sort(unit, std::numeric_limits<int>::min());
    TGF::SortOverlayIDs(static_cast<TOverlayID*>(nullptr), 4);
    EXPECT_EQ(one[0].angle, 5);

    // Points by y, descending: the greatest y first, x playing no part.
    QlPoint2D points[] = {{5, 1}, {-9, 7}, {0, 3}, {100, -2}};
    TGF::Quick_Sort(points, short(0), short(3), short(1), 0);
    EXPECT_EQ(points[0].y, 7);
    EXPECT_EQ(points[0].x, -9);
    EXPECT_EQ(points[3].y, -2);
    // Angles in descending order.
    TArcAngle angles[] = {{1, 10}, {2, 350}, {3, 180}};
    TGF::q_Sort(angles, 3);
    EXPECT_EQ(angles[0].angle, 350);
    EXPECT_EQ(angles[1].angle, 180);
    EXPECT_EQ(angles[2].lineRef, 1);
}

// Keys equal within 1e-10, NaN keys and mixed runs of them are no order:
// every sort still gives a permutation of its input and stays inside it
// (ASan reports any read outside).
TEST(QlTopoSort, NoOrderKeysStayInside)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 random(5);
    const int n = 20000;
    std::vector<TArcAngle> angles(n);
    std::vector<THatchHead> hatches(n);
    std::vector<double> doubles(30000);
    std::vector<TPolyUnit> units(n);
    for (int i = 0; i < n; ++i) {
        const int r = int(random() % 10);
        const double key = r == 0 ? nan : (random() % 4) + (random() % 3) * 0.6e-10;
        angles[i] = TArcAngle{i, key};
        hatches[i] = THatchHead{i, r, key};
        units[i] = TPolyUnit{key, i};
    }
    for (size_t i = 0; i < doubles.size(); ++i)
        doubles[i] = i % 3 == 0 ? nan : double(random() % 50);
    const auto bagOf = [](auto& v) { return SortTestBag(v.data(), int(v.size())); };
    const auto a0 = bagOf(angles);
    const auto h0 = bagOf(hatches);
    const auto d0 = bagOf(doubles);
    const auto u0 = bagOf(units);
    TGF::q_Sort(angles.data(), n);
    TGF::q_Sort(hatches.data(), n);
    TGF::Quick_Sort(doubles.data(), short(0), short(doubles.size() - 1));
    TGF::Bubble_Sort(units.data(), n);
    EXPECT_EQ(bagOf(angles), a0);
    EXPECT_EQ(bagOf(hatches), h0);
    EXPECT_EQ(bagOf(doubles), d0);
    EXPECT_EQ(bagOf(units), u0);
    // Without NaN, keys equal within 1e-10 come out in order but for that tolerance.
    std::vector<THatchHead> near(n);
    for (int i = 0; i < n; ++i)
        near[i] = THatchHead{i, 0, double(random() % 50) + double(random() % 3) * 0.6e-10};
    TGF::q_Sort(near.data(), n);
    for (int i = 1; i < n; ++i)
        ASSERT_LE(near[i - 1].key, near[i].key + 2e-10) << i;
}

// A million sorted, reversed or equal ints (ten million in the full run):
// a first-element pivot recursed once per element here.
TEST(QlTopoSortSizes, LargeOrderedIntRanges)
{
    const int n = QlTest::FullSize() ? 10000000 : 1000000;
    for (SortTestShape shape : {SortTestShape::Sorted, SortTestShape::Reversed, SortTestShape::AllEqual}) {
        std::vector<int> ints(n);
        for (int i = 0; i < n; ++i)
            ints[i] = shape == SortTestShape::Sorted ? i : shape == SortTestShape::Reversed ? n - i : 3;
        TGF::Quick_Sort(ints.data(), 0, n - 1);
        ASSERT_TRUE(std::is_sorted(ints.begin(), ints.end()));
        ASSERT_EQ(ints[0], shape == SortTestShape::Sorted ? 0 : shape == SortTestShape::Reversed ? 1 : 3);
    }
    // Organ-pipe input, hard on a median of three.
    std::vector<int> organ(n);
    for (int i = 0; i < n; ++i)
        organ[i] = i < n / 2 ? i : n - i;
    TGF::Quick_Sort(organ.data(), 0, n - 1);
    // 0 and n / 2 once, the values between twice.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(organ[i], (i + 1) / 2) << i;
}

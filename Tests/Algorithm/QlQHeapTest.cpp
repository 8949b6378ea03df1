/*
 * Tests a binary heap of item indices ordered by a cost array that the caller owns. The heap keeps
 * a second caller-owned array in step, so that positions[item] names the slot of an item it holds.
 * Items enter through Insert and leave from the top through GetMinCostIndex; after a cost is
 * edited in place, the caller reports the item's slot through Update or UpdateEx. The tests
 * compare slots and positions after these calls for heaps with the smallest and with the largest
 * cost on top.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Algorithm/QlQHeap.h"

using namespace Qel;

namespace {

void ExpectPositions(const QlQHeap& heap, const std::vector<int>& positions)
{
    // The check runs over the occupied slots, so the entries of items that have left the heap are
    // not looked at.
    for (int s = 0; s < heap.GetSize(); ++s)
        ASSERT_EQ(positions[heap.GetAt(s)], s);
}

}  // namespace

TEST(QlQHeapTest, TopOrder)
{
    for (bool smallest : {false, true}) {
        std::vector<double> costs = {3, 1, 2};
        std::vector<int> positions(3, -1);
        QlQHeap heap(positions.data(), costs.data(), smallest);
        for (int i = 0; i < 3; ++i)
            heap.Insert(i);
        std::vector<int> order;
        for (int i = 0; i < 3; ++i)
            order.push_back(heap.GetMinCostIndex());
        EXPECT_EQ(order, smallest ? (std::vector<int>{1, 2, 0}) : (std::vector<int>{0, 2, 1}));
        EXPECT_EQ(heap.GetMinCostIndex(), -1);
    }
    QlQHeap none(nullptr, nullptr, true);
    none.Insert(3);
    EXPECT_EQ(none.GetMinCostIndex(), -1);
}

TEST(QlQHeapTest, PositionsHoldThroughEveryOperation)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0, 100);
    for (bool smallest : {true, false}) {
        const int n = 300;
        std::vector<double> costs(n);
        std::vector<int> positions(n, -1);
        std::vector<bool> inHeap(n, false);
        QlQHeap heap(positions.data(), costs.data(), smallest);
        for (int i = 0; i < n; ++i) {
            costs[i] = std::floor(u(rng));  // ties included
            heap.Insert(i);
            inHeap[i] = true;
            ExpectPositions(heap, positions);
        }
        for (int step = 0; step < 600; ++step) {
            const int item = static_cast<int>(rng() % n);
            if (!inHeap[item])
                continue;
            const double old = costs[item];
            costs[item] = std::floor(u(rng));
            // Update serves a cost that moved towards the top, UpdateEx the rest, an unchanged
            // cost included. With the smallest on top, 40 to 25 takes Update.
            const bool towardsTop = smallest ? costs[item] < old : costs[item] > old;
            if (towardsTop)
                heap.Update(positions[item]);
            else
                heap.UpdateEx(positions[item]);
            ExpectPositions(heap, positions);
            if (step % 3 == 0) {
                // At most 200 of the 600 steps pop an item and 300 went in, so the heap cannot run
                // empty here and yield -1 as an index.
                inHeap[heap.GetMinCostIndex()] = false;
                ExpectPositions(heap, positions);
            }
        }
        double last = smallest ? -1 : 1e9;
        while (heap.GetSize() > 0) {
            const int top = heap.GetMinCostIndex();
            EXPECT_TRUE(smallest ? costs[top] >= last : costs[top] <= last);
            last = costs[top];
            ExpectPositions(heap, positions);
        }
    }
}

TEST(QlQHeapTest, RaisedCostSinksBelowCheaperChildren)
{
    std::vector<double> costs = {1, 2, 3, 4, 5};
    std::vector<int> positions(5);
    QlQHeap heap(positions.data(), costs.data(), true);
    for (int i = 0; i < 5; ++i)
        heap.Insert(i);
    // Item 0 held the top with cost 1; at 10 it has to give way to item 1 with cost 2.
    costs[0] = 10;
    heap.UpdateEx(positions[0]);
    EXPECT_EQ(heap.GetAt(0), 1);
    EXPECT_GT(positions[0], 0);
    const int slot = positions[0];
    for (int c = 2 * slot + 1; c < heap.GetSize() && c <= 2 * slot + 2; ++c)
        EXPECT_GE(costs[heap.GetAt(c)], costs[0]);
    ExpectPositions(heap, positions);
    QlQHeap copy(heap);
    EXPECT_EQ(copy.GetMinCostIndex(), 1);
    EXPECT_EQ(heap.GetSize(), 5);
}

// QlQHeap: a binary heap of item numbers ordered by the caller's costs. The
// heap keeps the caller's position array up to date (positions[item] = the
// item's slot), so a caller who changes a cost restores the order from that
// item's slot with Update (towards the top) or UpdateEx (away from it).
#pragma once

#include "Base/QlArray.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlQHeap {
public:
    // smallestOnTop false: the largest cost is on top.
    QlQHeap(int* positions, double* costs, bool smallestOnTop);

    // Nothing without cost or position arrays, or for a negative item.
    void Insert(int item);
    // Removes and returns the top item; -1 when the heap is empty.
    int GetMinCostIndex();
    // Sifts the item at slot up / down; nothing for a slot outside the heap.
    void Update(int slot);
    void UpdateEx(int slot);

    int GetSize() const { return m_heap.GetSize(); }
    // The item at a slot (slot 0 is the top).
    int GetAt(int slot) const { return m_heap[slot]; }

private:
    // a is not worse than b.
    bool Compare(int a, int b) const
    {
        return m_smallestOnTop ? m_costs[b] >= m_costs[a] : m_costs[b] <= m_costs[a];
    }
    void SiftUp(int slot);
    void SiftDown(int slot);

    QlArray<int> m_heap;
    double* m_costs = nullptr;
    int* m_positions = nullptr;
    bool m_smallestOnTop = true;
};

}  // namespace Qel

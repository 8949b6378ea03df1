/*
 * Keeps item numbers in an array heap where slot s has its children at 2s + 1 and 2s + 2. An item
 * that moves has its new slot written to the caller's position array, which gives the caller the
 * slot to pass to Update or UpdateEx after changing a cost. Both arrays stay the caller's and must
 * outlive the heap.
 */
#include "QlQHeap.h"

namespace Qel {

QlQHeap::QlQHeap(int* positions, double* costs, bool smallestOnTop)
    : m_costs(costs), m_positions(positions), m_smallestOnTop(smallestOnTop)
{
}

void QlQHeap::SiftUp(int s)
{
    const int v = m_heap[s];
    while (s > 0) {
        const int p = (s - 1) / 2;
        const int above = m_heap[p];
        // Compare also holds for equal costs, so a tie ends the climb.
        if (Compare(above, v))  // v does not belong above its parent
            break;
        m_heap[s] = above;
        m_positions[above] = s;
        s = p;
    }
    m_heap[s] = v;
    m_positions[v] = s;
}

void QlQHeap::SiftDown(int s)
{
    const int n = m_heap.GetSize();
    const int v = m_heap[s];
    for (int c = 2 * s + 1; c < n; c = 2 * s + 1) {
        if (c + 1 < n && Compare(m_heap[c + 1], m_heap[c]))  // ties go right
            ++c;
        const int below = m_heap[c];
        if (Compare(v, below))  // the child does not belong above v
            break;
        m_heap[s] = below;
        m_positions[below] = s;
        s = c;
    }
    m_heap[s] = v;
    m_positions[v] = s;
}

void QlQHeap::Insert(int item)
{
    if (!m_costs || !m_positions || item < 0)
        return;
    const int s = m_heap.Add(item);
    m_positions[item] = s;
    SiftUp(s);
}

int QlQHeap::GetMinCostIndex()
{
    const int n = m_heap.GetSize();
    if (n == 0)
        return -1;
    const int top = m_heap[0];
    const int last = m_heap[n - 1];
    // The last item fills the hole at the top and then sinks; the removed item's position entry
    // keeps its old value.
    m_heap[0] = last;
    m_positions[last] = 0;
    m_heap.RemoveAt(n - 1);
    if (n > 1)
        SiftDown(0);
    return top;
}

void QlQHeap::Update(int slot)
{
    if (slot >= 0 && slot < m_heap.GetSize())
        SiftUp(slot);
}

void QlQHeap::UpdateEx(int slot)
{
    if (slot >= 0 && slot < m_heap.GetSize())
        SiftDown(slot);
}

}  // namespace Qel

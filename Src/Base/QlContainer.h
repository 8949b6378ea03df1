// QlContainer: a ring of fixed capacity that overwrites its oldest element.
#pragma once

#include "QlArray.h"

namespace Qel {

template <class T>
class QlContainer {
public:
    QlContainer() { m_slots.SetSize(16); }

    void Add(const T& x)
    {
        const int c = m_slots.GetSize();
        if (c <= 0)
            return;  // a ring without slots keeps nothing
        m_slots[m_next] = x;
        if (++m_next >= c) {
            m_full = 1;
            m_next = 0;
        }
    }

    // The i-th most recent element: 0 is the newest.
    T& operator[](int i)
    {
        const int c = m_slots.GetSize();
        if (c == 0) {
            m_slots.SetSize(1);
            return m_slots[0];
        }
        int k = (m_next - i + c - 1) % c;
        if (k < 0)
            k += c;
        return m_slots[k];
    }

    int GetSize() const { return m_full ? m_slots.GetSize() : m_next; }
    int GetCapacity() const { return m_slots.GetSize(); }

    // Shrinking to or below the next index keeps the newest slots in range:
    // the ring then counts as full with its next slot wrapped to 0.
    void SetCapacity(int n)
    {
        m_slots.SetSize(n);
        if (m_next >= m_slots.GetSize()) {
            m_next = 0;
            m_full = m_slots.GetSize() > 0 ? 1 : 0;
        }
    }

    void Clear()
    {
        m_full = 0;
        m_next = 0;
    }

private:
    unsigned char m_full = 0;
    int m_next = 0;
    QlArray<T> m_slots;
};

}  // namespace Qel

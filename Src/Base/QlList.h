// QlList: a doubly linked list walked through positions.
#pragma once

#include <list>

namespace Qel {

// A position stays usable while other elements come and go, as std::list iterators do, and ends
// when its own element is removed. GetNext, GetPrev and GetAt read the element without a check, so
// ask IsEOF or IsBOF first.
template <class T>
class QlList {
public:
    struct POSITION {
        typename std::list<T>::iterator node;
        // Set when a backward walk has left the head, because std::list has no iterator before its
        // first element.
        unsigned char beforeFirst = 0;
        bool operator==(const POSITION& o) const { return node == o.node && beforeFirst == o.beforeFirst; }
        bool operator!=(const POSITION& o) const { return !(*this == o); }
    };

    QlList() = default;
    QlList(const QlList&) = default;
    QlList& operator=(const QlList& other)
    {
        if (this != &other)
            m_list = other.m_list;
        return *this;
    }

    int GetCount() const { return static_cast<int>(m_list.size()); }

    POSITION GetHeadPosition() { return POSITION{m_list.begin(), 0}; }
    POSITION GetTailPosition()
    {
        // With no last element to point at, the position answers true to both IsEOF and IsBOF, so
        // a walk in either direction ends at once.
        if (m_list.empty())
            return POSITION{m_list.end(), 1};
        return POSITION{std::prev(m_list.end()), 0};
    }

    T& GetNext(POSITION& pos)
    {
        T& v = *pos.node;
        ++pos.node;
        pos.beforeFirst = 0;
        return v;
    }
    T& GetPrev(POSITION& pos)
    {
        T& v = *pos.node;
        // The node stays on the head here, and just the flag tells that the walk is over.
        if (pos.node == m_list.begin())
            pos.beforeFirst = 1;
        else
            --pos.node;
        return v;
    }
    T& GetAt(POSITION pos) { return *pos.node; }
    const T& GetAt(POSITION pos) const { return *pos.node; }

    unsigned char IsEOF(POSITION pos) const { return pos.node == m_list.end(); }
    unsigned char IsBOF(POSITION pos) const { return pos.beforeFirst != 0; }

    POSITION FindIndex(int i)
    {
        auto it = m_list.begin();
        // A negative index gives the head; one beyond the last element gives an IsEOF position.
        for (int k = 0; k < i && it != m_list.end(); ++k)
            ++it;
        return POSITION{it, 0};
    }

    POSITION AddHead(const T& v) { return POSITION{m_list.insert(m_list.begin(), v), 0}; }
    POSITION AddTail(const T& v) { return POSITION{m_list.insert(m_list.end(), v), 0}; }
    // Inserting before an IsEOF position appends.
    POSITION InsertBefore(POSITION pos, const T& v) { return POSITION{m_list.insert(pos.node, v), 0}; }
    void RemoveAt(POSITION pos) { m_list.erase(pos.node); }
    void RemoveAll() { m_list.clear(); }
    T& GetTail() { return m_list.back(); }
    T RemoveTail()
    {
        // The list must not be empty. The value is copied out before its node is freed.
        T v = m_list.back();
        m_list.pop_back();
        return v;
    }

private:
    std::list<T> m_list;
};

}  // namespace Qel

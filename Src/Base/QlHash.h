// QlHash: an open-addressing hash table from non-empty QlString keys to values.
//
// The slot table has a power-of-two size; a slot whose key is empty is free.
// Keys are never removed. The table grows before an insertion that finds it
// at least half used, so that it stays a little over half full at most.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

template <class V>
class QlHash {
public:
    QlHash() : m_slots(new Slot[2]()), m_used(0), m_free(2), m_mask(1), m_iterEnd(0) {}
    QlHash(const QlHash& other) : m_slots(nullptr) { Copy(other); }
    QlHash& operator=(const QlHash& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }
    virtual ~QlHash() { delete[] m_slots; }

    // Takes the other table slot by slot: the copy probes and iterates alike.
    void Copy(const QlHash& other)
    {
        if (this == &other)
            return;
        Slot* slots = new Slot[other.m_mask + 1];
        for (unsigned int i = 0; i <= other.m_mask; ++i)
            slots[i] = other.m_slots[i];
        delete[] m_slots;
        m_slots = slots;
        m_used = other.m_used;
        m_free = other.m_free;
        m_mask = other.m_mask;
        m_iterEnd = other.m_iterEnd;
    }

    // On success the value is copied out; otherwise value is untouched.
    bool Lookup(const QlString& key, V& value) const
    {
        const int i = Find(key);
        if (i < 0)
            return false;
        value = m_slots[i].value;
        return true;
    }

    // The value of key, or the default value (an empty text) when absent.
    V operator[](const QlString& key) const
    {
        const int i = Find(key);
        return i < 0 ? V() : m_slots[i].value;
    }

    // An empty key is ignored.
    void SetAt(const QlString& key, const V& value)
    {
        if (key.IsEmpty())
            return;
        if (static_cast<unsigned int>(m_free) * 2 <= m_mask)
            Resize(m_mask * 2 + 1);
        const unsigned int h = key.HashVal();
        const unsigned int step = Step(h, m_mask);
        unsigned int i = Start(h, m_mask);
        while (!m_slots[i].key.IsEmpty()) {
            if (m_slots[i].key == key) {
                m_slots[i].value = value;
                return;
            }
            i = (i + step) & m_mask;
        }
        --m_free;
        ++m_used;
        m_slots[i].key = key;
        m_slots[i].value = value;
    }

    int GetCount() const { return m_used; }
    int GetSlotCount() const { return static_cast<int>(m_mask) + 1; }

    // Iteration by slot, valid until a SetAt that grows the table:
    //   for (int pos = h.GetStartPosition(); !h.IsEOF(pos);) h.GetNextAssoc(pos, key, value);
    int GetStartPosition()
    {
        m_iterEnd = 0;
        for (unsigned int i = m_mask + 1; i-- > 0;)
            if (!m_slots[i].key.IsEmpty()) {
                m_iterEnd = static_cast<int>(i) + 1;
                break;
            }
        return 0;
    }
    bool IsEOF(int pos) const { return pos >= m_iterEnd; }
    void GetNextAssoc(int& pos, QlString& key, V& value)
    {
        if (pos < 0)
            pos = 0;
        while (pos < m_iterEnd && pos <= static_cast<int>(m_mask) && m_slots[pos].key.IsEmpty())
            ++pos;
        if (pos >= m_iterEnd || pos > static_cast<int>(m_mask)) {
            pos = m_iterEnd;
            return;
        }
        key = m_slots[pos].key;
        value = m_slots[pos].value;
        ++pos;
    }

private:
    struct Slot {
        QlString key;
        V value;
    };

    static unsigned int Start(unsigned int h, unsigned int mask) { return (h ^ (h >> 13)) & mask; }
    static unsigned int Step(unsigned int h, unsigned int mask) { return ((h ^ (h >> 17)) | 1u) & mask; }

    int Find(const QlString& key) const
    {
        if (key.IsEmpty())
            return -1;
        const unsigned int h = key.HashVal();
        const unsigned int start = Start(h, m_mask);
        const unsigned int step = Step(h, m_mask);
        unsigned int i = start;
        while (m_slots[i].key != key) {
            if (m_slots[i].key.IsEmpty())
                return -1;
            i = (i + step) & m_mask;
            if (i == start)
                return -1;
        }
        return static_cast<int>(i);
    }

    void Resize(unsigned int newMask)
    {
        Slot* slots = new Slot[newMask + 1]();
        for (unsigned int j = 0; j <= m_mask; ++j) {
            Slot& old = m_slots[j];
            if (old.key.IsEmpty())
                continue;
            const unsigned int h = old.key.HashVal();
            const unsigned int step = Step(h, newMask);
            unsigned int i = Start(h, newMask);
            while (!slots[i].key.IsEmpty())
                i = (i + step) & newMask;
            slots[i] = std::move(old);
        }
        delete[] m_slots;
        m_slots = slots;
        m_free = static_cast<int>(newMask) - m_used + 1;
        m_mask = newMask;
    }

    Slot* m_slots;
    int m_used;
    int m_free;
    unsigned int m_mask;
    int m_iterEnd;
};

// The base library's instantiations; other libraries use these.
extern template class VRBASE_API QlHash<QlString>;
extern template class VRBASE_API QlHash<void*>;

}  // namespace Qel

// QlDict: an ordered map from keys to values.
#pragma once

#include <functional>
#include <map>

namespace Qel {

// Wraps a std::map, so entries are held sorted by Compare. A walk starts with GetStartPosition,
// tests IsEOF and calls GetNextAssoc, which moves the position on itself.
template <class K, class V, class Compare = std::less<K>>
class QlDict {
public:
    using POSITION = typename std::map<K, V, Compare>::const_iterator;

    unsigned char Lookup(const K& k, V& v) const
    {
        auto it = m_map.find(k);
        // On a miss v keeps its old value.
        if (it == m_map.end())
            return 0;
        v = it->second;
        return 1;
    }
    void SetAt(const K& k, const V& v) { m_map[k] = v; }
    // A missing key is inserted with a default value, so even a read can grow the map.
    V& operator[](const K& k) { return m_map[k]; }
    void RemoveAll() { m_map.clear(); }
    // Removes one key; returns whether it was present.
    unsigned char RemoveKey(const K& k) { return m_map.erase(k) != 0; }
    int GetCount() const { return static_cast<int>(m_map.size()); }
    unsigned char IsEmpty() const { return m_map.empty(); }

    POSITION GetStartPosition() const { return m_map.begin(); }
    unsigned char IsEOF(POSITION p) const { return p == m_map.end(); }
    // p must not be at the end, since it is dereferenced first.
    void GetNextAssoc(POSITION& p, K& k, V& v) const
    {
        k = p->first;
        v = p->second;
        ++p;
    }

private:
    std::map<K, V, Compare> m_map;
};

}  // namespace Qel

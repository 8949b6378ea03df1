// QlArray: a growable contiguous array with an index-based interface.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Qel {

template <class T>
class QlArray {
public:
    QlArray() = default;
    QlArray(const QlArray&) = default;
    QlArray& operator=(const QlArray& other)
    {
        if (this != &other)
            m_data = other.m_data;
        return *this;
    }
    QlArray(QlArray&&) noexcept = default;
    QlArray& operator=(QlArray&&) noexcept = default;

    int GetSize() const { return static_cast<int>(m_data.size()); }
    // A negative size counts as a huge one and raises std::length_error.
    void SetSize(int n) { m_data.resize(Count(n)); }

    T GetAt(int i) const { return m_data.at(Index(i)); }
    void SetAt(int i, const T& v) { m_data.at(Index(i)) = v; }
    T& ElementAt(int i) { return m_data.at(Index(i)); }
    T& operator[](int i) { return m_data.at(Index(i)); }
    const T& operator[](int i) const { return m_data.at(Index(i)); }

    int Add(const T& v)
    {
        m_data.push_back(v);
        return GetSize() - 1;
    }
    int Append(const QlArray& other)
    {
        const int before = GetSize();
        if (&other == this) {
            m_data.reserve(m_data.size() * 2);
            m_data.insert(m_data.end(), m_data.begin(), m_data.begin() + before);
        } else {
            m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
        }
        return before;
    }
    int Append(const T* p, int n)
    {
        const int before = GetSize();
        if (p && n > 0)
            m_data.insert(m_data.end(), p, p + n);
        return before;
    }

    void InsertAt(int i, const T& v, int n = 1)
    {
        if (n <= 0)
            return;
        const T copy = v;  // v may live in this array
        m_data.insert(m_data.begin() + Clamp(i), Count(n), copy);
    }
    void InsertAt(int i, const QlArray& other)
    {
        const std::vector<T> copy = other.m_data;
        m_data.insert(m_data.begin() + Clamp(i), copy.begin(), copy.end());
    }
    void InsertAt(int i, const T* p, int n)
    {
        if (n <= 0 || !p)
            return;
        const std::vector<T> copy(p, p + n);
        m_data.insert(m_data.begin() + Clamp(i), copy.begin(), copy.end());
    }

    int RemoveAt(int i, int n = 1)
    {
        if (n <= 0 || i >= GetSize() || i < 0)
            return 0;
        const int end = std::min(GetSize() - i, n) + i;
        m_data.erase(m_data.begin() + i, m_data.begin() + end);
        return end - i;
    }
    void RemoveAll() { std::vector<T>().swap(m_data); }
    void FreeExtra()
    {
        if (m_data.capacity() > m_data.size())
            std::vector<T>(m_data.begin(), m_data.end()).swap(m_data);
    }
    void SetCapacity(int n) { m_data.reserve(Count(n)); }
    int GetCapacity() const { return static_cast<int>(m_data.capacity()); }

    T* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
    const T* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

    void Copy(const QlArray& other) { *this = other; }

    // Standard iteration, so range-for works.
    typename std::vector<T>::iterator begin() { return m_data.begin(); }
    typename std::vector<T>::iterator end() { return m_data.end(); }
    typename std::vector<T>::const_iterator begin() const { return m_data.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_data.end(); }

private:
    static size_t Index(int i) { return i < 0 ? size_t(-1) : size_t(i); }
    // A negative count maps to a value no vector can hold: std::length_error.
    static size_t Count(int n) { return n < 0 ? size_t(-1) : size_t(n); }
    size_t Clamp(int i) const { return i < 0 ? 0 : std::min(size_t(i), m_data.size()); }

    std::vector<T> m_data;
};

}  // namespace Qel

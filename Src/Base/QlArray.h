// QlArray: a growable contiguous array with an index-based interface.
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace Qel {

namespace Detail {

// The allocator of QlArray: a trivially copyable element made without a
// value is left as it was (default-initialised), so a resize can skip the
// fill when the caller writes every new element; others are
// value-initialised as by std::allocator.
template <class T>
struct QlArrayNoFill : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = QlArrayNoFill<U>;
    };
    QlArrayNoFill() = default;
    template <class U>
    QlArrayNoFill(const QlArrayNoFill<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p)
    {
        if constexpr (std::is_trivially_copyable<U>::value)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U();
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const QlArrayNoFill<T>&, const QlArrayNoFill<U>&) noexcept
{
    return true;
}
template <class T, class U>
bool operator!=(const QlArrayNoFill<T>&, const QlArrayNoFill<U>&) noexcept
{
    return false;
}

}  // namespace Detail

template <class T>
class QlArray {
    using Storage = std::vector<T, Detail::QlArrayNoFill<T>>;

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
    // New elements are value-initialised (0 for numbers).
    void SetSize(int n)
    {
        const size_t before = m_data.size();
        m_data.resize(Count(n));
        if constexpr (std::is_trivially_copyable<T>::value)
            std::fill(m_data.begin() + static_cast<std::ptrdiff_t>(std::min(before, m_data.size())), m_data.end(), T());
    }
    // As SetSize, but new elements hold no defined value: for a caller that
    // writes every one of them before reading any.
    void SetSizeUninitialized(int n)
    {
        static_assert(std::is_trivially_copyable<T>::value, "only trivially copyable elements can be left unfilled");
        m_data.resize(Count(n));
    }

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
        const Storage copy = other.m_data;
        m_data.insert(m_data.begin() + Clamp(i), copy.begin(), copy.end());
    }
    void InsertAt(int i, const T* p, int n)
    {
        if (n <= 0 || !p)
            return;
        const Storage copy(p, p + n);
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
    void RemoveAll() { Storage().swap(m_data); }
    void FreeExtra()
    {
        if (m_data.capacity() > m_data.size())
            Storage(m_data.begin(), m_data.end()).swap(m_data);
    }
    void SetCapacity(int n) { m_data.reserve(Count(n)); }
    int GetCapacity() const { return static_cast<int>(m_data.capacity()); }

    T* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
    const T* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

    void Copy(const QlArray& other) { *this = other; }

    // Standard iteration, so range-for works.
    typename Storage::iterator begin() { return m_data.begin(); }
    typename Storage::iterator end() { return m_data.end(); }
    typename Storage::const_iterator begin() const { return m_data.begin(); }
    typename Storage::const_iterator end() const { return m_data.end(); }

private:
    static size_t Index(int i) { return i < 0 ? size_t(-1) : size_t(i); }
    // A negative count maps to a value no vector can hold: std::length_error.
    static size_t Count(int n) { return n < 0 ? size_t(-1) : size_t(n); }
    size_t Clamp(int i) const { return i < 0 ? 0 : std::min(size_t(i), m_data.size()); }

    Storage m_data;
};

}  // namespace Qel

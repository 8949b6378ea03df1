/*
 * Keeps bit i in word i / 32 at position i % 32, lowest bit first. Every change of length except
 * RemoveAll goes through SetSize, which keeps m_size and the number of words in step. Add, Append
 * and both inserts are built on it, and the inserts then move the bits one at a time.
 */
#include "QlBitArray.h"

#include <algorithm>
#include <stdexcept>

namespace Qel {

namespace {

// Rounds up, so 33 bits take 2 words and 0 bits none. The long long parameter keeps bits + 31 from
// overflowing near INT_MAX.
size_t WordsFor(long long bits)
{
    return static_cast<size_t>((bits + 31) / 32);
}

}  // namespace

QlBitArray::QlBitArray(int n, bool value)
{
    SetSize(n, value);
}

void QlBitArray::CheckIndex(int i) const
{
    if (i < 0 || i >= m_size)
        throw std::out_of_range("QlBitArray index out of range");
}

void QlBitArray::Put(int i, bool value)
{
    const uint32_t mask = 1u << (i % 32);
    uint32_t& word = m_words[size_t(i) / 32];
    word = value ? (word | mask) : (word & ~mask);
}

void QlBitArray::SetCapacity(int n)
{
    if (n < 0)
        throw std::length_error("QlBitArray capacity");
    m_words.reserve(WordsFor(n));
}

void QlBitArray::SetSize(int n, bool value)
{
    if (n < 0)
        throw std::length_error("QlBitArray size");
    const int old = m_size;
    m_words.resize(WordsFor(n), 0u);
    m_size = n;
    // Writes each new bit even when value is false, because a shrink leaves old bits in the last
    // word: cutting 40 bits to 35 keeps bits 35 to 39.
    for (int i = old; i < n; ++i)
        Put(i, value);
}

bool QlBitArray::GetAt(int i) const
{
    CheckIndex(i);
    return Bit(i);
}

void QlBitArray::SetAt(int i, bool value)
{
    CheckIndex(i);
    Put(i, value);
}

int QlBitArray::Add(bool value)
{
    SetSize(m_size + 1, value);
    return m_size - 1;
}

int QlBitArray::Append(const QlBitArray& other)
{
    const int before = m_size;
    InsertAt(m_size, other);
    return before;
}

void QlBitArray::InsertAt(int i, bool value)
{
    QlBitArray one(1, value);
    InsertAt(i, one);
}

void QlBitArray::InsertAt(int i, const QlBitArray& other)
{
    const QlBitArray copy(other);  // other may be this array
    const int at = std::clamp(i, 0, m_size);
    const int n = copy.m_size;
    if (n == 0)
        return;
    const int old = m_size;
    SetSize(old + n, false);
    // Moves the tail from its end downwards. Going upwards would overwrite bits not yet moved
    // whenever the tail is longer than n.
    for (int k = old - 1; k >= at; --k)
        Put(k + n, Bit(k));
    for (int k = 0; k < n; ++k)
        Put(at + k, copy.Bit(k));
}

void QlBitArray::RemoveAll()
{
    m_size = 0;
    m_words.clear();
    // Clearing a vector keeps its capacity, so the memory is given back here.
    FreeExtra();
}

void QlBitArray::FreeExtra()
{
    if (m_words.capacity() > m_words.size())
        std::vector<uint32_t>(m_words.begin(), m_words.end()).swap(m_words);
}

}  // namespace Qel

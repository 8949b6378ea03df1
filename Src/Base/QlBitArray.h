// QlBitArray: a growable array of bits, packed 32 to a word.
#pragma once

#include "VrBaseApi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Qel {

class VRBASE_API QlBitArray {
public:
    QlBitArray() = default;
    QlBitArray(int n, bool value);

    int GetSize() const { return m_size; }
    // Counted in bits, so it is a multiple of 32.
    int GetCapacity() const { return static_cast<int>(m_words.capacity() * 32); }
    void SetCapacity(int n);
    void SetSize(int n, bool value = false);

    bool GetAt(int i) const;
    void SetAt(int i, bool value);
    // Has no range check, unlike GetAt and SetAt, which throw std::out_of_range; the caller must
    // keep i within 0 to GetSize() - 1.
    bool operator[](int i) const { return Bit(i); }

    int Add(bool value);
    // Returns the index of the first appended bit, which is the size before the call.
    int Append(const QlBitArray& other);
    void InsertAt(int i, bool value);
    void InsertAt(int i, const QlBitArray& other);
    void RemoveAll();
    void FreeExtra();

private:
    bool Bit(int i) const { return (m_words[size_t(i) / 32] >> (i % 32)) & 1u; }
    void Put(int i, bool value);
    void CheckIndex(int i) const;

    // In bits. Those of the last word beyond m_size may hold leftovers and must not be read.
    int m_size = 0;
    std::vector<uint32_t> m_words;
};

}  // namespace Qel

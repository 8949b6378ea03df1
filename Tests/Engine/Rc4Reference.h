// RC4 as its published definition gives it, for checking the password key
// stream and what is enciphered with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Rc4Reference {

using Bytes = std::vector<unsigned char>;

// Key schedule over a key of any length, then n output bytes.
inline Bytes Stream(const Bytes& key, std::size_t n)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[std::size_t(i) % key.size()]) % 256;
        std::swap(s[i], s[j]);
    }
    Bytes out;
    for (int i = 0, j = 0; out.size() < n;) {
        i = (i + 1) % 256;
        j = (j + s[i]) % 256;
        std::swap(s[i], s[j]);
        out.push_back(s[(s[i] + s[j]) % 256]);
    }
    return out;
}

// A 32-bit key as the four RC4 key bytes, least significant first.
inline Bytes KeyBytes(uint32_t key)
{
    return {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
}

}  // namespace Rc4Reference

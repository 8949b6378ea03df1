// Little-endian words in memory and the quantising of coordinates, for the
// codecs of the geometry library. Internal to the library.
//
// The words are put together with shifts, so the stored bytes are the same
// on every host and no byte-order flag is needed.
#pragma once

#include <cstdint>
#include <cstring>

namespace Qel {
namespace Detail {

inline void PutWord(unsigned char* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint64_t GetWord(const unsigned char* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

inline void PutDouble(unsigned char* out, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutWord(out, bits, 8);
}

inline double GetDouble(const unsigned char* in)
{
    const uint64_t bits = GetWord(in, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// v truncated toward zero to a 32-bit integer (1- and 2-byte codecs) or a
// 64-bit integer (3- and 4-byte codecs), taken as unsigned; only the low
// bytes are stored, so a value outside the rectangle wraps around. A value
// the integer cannot hold (or NaN) gives the integer's smallest value, as the
// processor's conversion does.
inline uint64_t QuantiseWide(double v)
{
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0)
        return static_cast<uint64_t>(static_cast<int64_t>(v));
    return 0x8000000000000000ull;
}

inline uint64_t QuantiseNarrow(double v)
{
    if (v > -2147483649.0 && v < 2147483648.0)
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return 0x80000000u;
}

template <int T>
inline uint64_t Quantise(double v)
{
    return T >= 3 ? QuantiseWide(v) : QuantiseNarrow(v);
}

}  // namespace Detail
}  // namespace Qel

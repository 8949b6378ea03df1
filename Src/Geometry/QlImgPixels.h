// Pixel and value access inside one row of raster bytes, shared by the raster
// block, the scan line and the raster-block codecs. Internal to the library.
//
// Numbers wider than a byte are little-endian. Doubles become integers by
// truncation toward zero in 64 bits (a value no 64-bit integer holds, NaN
// included, gives the smallest one, as the processor's conversion does) and
// are then cut to the width of the pixel.
#pragma once

#include "Base/QlToolkit.h"
#include "QlCodecBytes.h"

#include <cstdint>
#include <cstring>

namespace Qel {
namespace Detail {

inline int64_t Truncate(double v)
{
    return static_cast<int64_t>(QuantiseWide(v));
}

// Bytes of one pixel of the formats stored a whole number of bytes per
// pixel; 0 for 1 and 4 bits and for unknown formats.
inline int PixelBytes(PixelFormat format)
{
    switch (format) {
    case IPF_BYTE: return 1;
    case IPF_TBYTE: return 2;
    case IPF_RGB: return 3;
    case IPF_RGBA:
    case IPF_LONG:
    case IPF_FLOAT: return 4;
    case IPF_TRGB: return 6;
    case IPF_LONGLONG:
    case IPF_DOUBLE: return 8;
    default: return 0;
    }
}

// The bytes width pixels take in a row, without alignment: (bits·width + 7) / 8.
inline int64_t RowBytes(PixelFormat format, int width)
{
    return (static_cast<int64_t>(QlToolkit::GetBitCount(format)) * width + 7) / 8;
}

// ---- Sub-byte pixels ---------------------------------------------------------------

inline int GetBit(const unsigned char* row, int x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

inline void SetBit(unsigned char* row, int x, bool on)
{
    const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
    row[x >> 3] = static_cast<unsigned char>(on ? row[x >> 3] | mask : row[x >> 3] & ~mask);
}

inline int GetNibble(const unsigned char* row, int x)
{
    const unsigned char b = row[x >> 1];
    return (x & 1) ? (b & 0x0F) : (b >> 4);
}

// Even x: the high nibble; odd x: the low nibble. The other nibble is kept.
inline void SetNibble(unsigned char* row, int x, int64_t value)
{
    unsigned char& b = row[x >> 1];
    const unsigned char v = static_cast<unsigned char>(value & 0x0F);
    b = (x & 1) ? static_cast<unsigned char>((b & 0xF0) | v) : static_cast<unsigned char>((b & 0x0F) | (v << 4));
}

// ---- Numbers -----------------------------------------------------------------------

inline float GetFloat(const unsigned char* p)
{
    const uint32_t bits = static_cast<uint32_t>(GetWord(p, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void PutFloat(unsigned char* p, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PutWord(p, bits, 4);
}

inline int64_t GetSigned(const unsigned char* p, int bytes)
{
    const uint64_t w = GetWord(p, bytes);
    const int shift = 64 - 8 * bytes;
    return shift ? static_cast<int64_t>(w << shift) >> shift : static_cast<int64_t>(w);
}

// The numeric value of pixel x of a row: the bit, the nibble, the unsigned
// byte, the signed 16-bit word, the unsigned 24-bit number, the signed 32-bit
// integer (32 and 320), the signed 64-bit integer, the float or the double;
// 0 for other formats.
inline double ReadValue(PixelFormat format, const unsigned char* row, int x)
{
    switch (format) {
    case IPF_MONO: return GetBit(row, x);
    case IPF_FBIT: return GetNibble(row, x);
    case IPF_BYTE: return row[x];
    case IPF_TBYTE: return static_cast<double>(GetSigned(row + 2 * x, 2));
    case IPF_RGB: return static_cast<double>(GetWord(row + 3 * x, 3));
    case IPF_RGBA:
    case IPF_LONG: return static_cast<double>(GetSigned(row + 4 * x, 4));
    case IPF_LONGLONG: return static_cast<double>(GetSigned(row + 8 * x, 8));
    case IPF_FLOAT: return GetFloat(row + 4 * x);
    case IPF_DOUBLE: return GetDouble(row + 8 * x);
    default: return 0.0;
    }
}

// Stores a value into pixel x: truncated and cut to the pixel's width for the
// integer formats (format 1 takes the truncated value's being non-zero), as
// it is for 3200 and 6400. False, nothing written, for other formats.
inline bool WriteValue(PixelFormat format, unsigned char* row, int x, double value)
{
    switch (format) {
    case IPF_MONO: SetBit(row, x, Truncate(value) != 0); return true;
    case IPF_FBIT: SetNibble(row, x, Truncate(value)); return true;
    case IPF_BYTE: row[x] = static_cast<unsigned char>(Truncate(value)); return true;
    case IPF_TBYTE: PutWord(row + 2 * x, static_cast<uint64_t>(Truncate(value)), 2); return true;
    case IPF_RGB: PutWord(row + 3 * x, static_cast<uint64_t>(Truncate(value)), 3); return true;
    case IPF_RGBA:
    case IPF_LONG: PutWord(row + 4 * x, static_cast<uint64_t>(Truncate(value)), 4); return true;
    case IPF_LONGLONG: PutWord(row + 8 * x, static_cast<uint64_t>(Truncate(value)), 8); return true;
    case IPF_FLOAT: PutFloat(row + 4 * x, static_cast<float>(value)); return true;
    case IPF_DOUBLE: PutDouble(row + 8 * x, value); return true;
    default: return false;
    }
}

// The colour of a three-byte pixel stored blue, green, red: red in the low byte.
inline int GetBgr(const unsigned char* p)
{
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

inline void PutBgr(unsigned char* p, int colour)
{
    p[0] = static_cast<unsigned char>(colour >> 16);
    p[1] = static_cast<unsigned char>(colour >> 8);
    p[2] = static_cast<unsigned char>(colour);
}

}  // namespace Detail
}  // namespace Qel

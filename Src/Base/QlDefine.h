// Base definitions: raw memory blocks, assertion and trace output, tolerant
// comparison of doubles, host byte order, infinity and colour values.
#pragma once

#include "VrBaseApi.h"

#include <cmath>

namespace Qel {

// Raw memory blocks from the C runtime's heap. Each returns 1 on success and
// 0 when the allocation fails; a null block stands for "no block".
VRBASE_API int qlmalloc(void** block, unsigned long size);
VRBASE_API int qlcalloc(void** block, unsigned long size);
VRBASE_API int qlresize(void** block, unsigned long size);
VRBASE_API int qlmemdup(void** block, const void* source, unsigned long size);
VRBASE_API void qlfree(void** block);

// Writes "file:line: QLASSERT(expression) failed." to standard error, then
// traps into the debugger.
VRBASE_API void qlassert(const char* expression, const char* file, unsigned int line);

// printf-style text to the debugger output.
VRBASE_API void qltrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Relative tolerance 1e-10 (absolute when one side is exactly 0). Inline:
// the geometry loops call it per vertex.
inline bool qlequal(double a, double b)
{
    const double eps = 1e-10;
    if (a == 0.0)
        return -eps < b && b < eps;
    if (b == 0.0)
        return -eps < a && a < eps;
    const double m = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    const double d = a - b;
    return -eps * m <= d && d <= eps * m;
}

// -tolerance < a - b < tolerance; false for a non-positive tolerance.
inline bool qlequal(double a, double b, double tolerance)
{
    if (!(tolerance > 0.0))
        return false;
    const double d = a - b;
    return -tolerance < d && d < tolerance;
}

// The screen resolution in dots per inch: the configuration's "dpi" when it
// is greater than 0, else 72. Read on every call (QlRegistry.cpp).
VRBASE_API int qldpi();

VRBASE_API bool qlisbigendian();
VRBASE_API double qlinfinitebig();

// The byte-order flag the binary streams consult, set when the library loads.
VRBASE_API extern const bool g_bBigEndian;

// Colour values: red in byte 0, green in byte 1, blue in byte 2, alpha in byte 3.
inline unsigned int QlRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return unsigned(r) | (unsigned(g) << 8) | (unsigned(b) << 16) | (unsigned(a) << 24);
}
inline unsigned int QlRGB(unsigned char r, unsigned char g, unsigned char b)
{
    return QlRGBA(r, g, b, 0);
}
inline unsigned char QlREDVAL(unsigned int c) { return static_cast<unsigned char>(c); }
inline unsigned char QlGREENVAL(unsigned int c) { return static_cast<unsigned char>(c >> 8); }
inline unsigned char QlBLUEVAL(unsigned int c) { return static_cast<unsigned char>(c >> 16); }
inline unsigned char QlALPHAVAL(unsigned int c) { return static_cast<unsigned char>(c >> 24); }
inline unsigned int QlWinColortoCurrentColor(unsigned int c) { return c & 0x00FFFFFFu; }
inline unsigned int QlCurrentColortoWinColor(unsigned int c) { return c & 0x00FFFFFFu; }
inline bool QlISSAMERGB(unsigned int a, unsigned int b) { return ((a ^ b) & 0x00FFFFFFu) == 0; }

}  // namespace Qel

#ifndef NDEBUG
#define QLASSERT(e) ((e) ? (void)0 : ::Qel::qlassert(#e, __FILE__, __LINE__))
#else
#define QLASSERT(e) ((void)0)
#endif

// Little-endian fields of the file database's stored records, read from and
// written to byte images whatever the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace Qel {
namespace KdbBytes {

inline uint32_t GetU32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline int32_t GetI32(const unsigned char* p)
{
    return static_cast<int32_t>(GetU32(p));
}

inline double GetF64(const unsigned char* p)
{
    const uint64_t bits = uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void PutU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void PutI32(unsigned char* p, int32_t v)
{
    PutU32(p, static_cast<uint32_t>(v));
}

inline void PutF64(unsigned char* p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(p, static_cast<uint32_t>(bits));
    PutU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

}  // namespace KdbBytes
}  // namespace Qel

/*
 * Decodes the fixed records of a tile file from raw bytes and masks or unmasks its header. Each
 * Load picks fields at fixed offsets through HixBytes, so struct padding and host byte order play
 * no part; the caller supplies a full record, and the header must be unmasked first.
 */
#include "HixFormat.h"

#include "Engine/QlPassword.h"

namespace Qel {

void HixHeader::Load(const unsigned char* b)
{
    // Bytes 20 to 27, 36 to 47 and 84 to 127 are not read.
    std::memcpy(tag, b, 4);
    version = HixBytes::I32(b + 4);
    codec = HixBytes::I32(b + 8);
    pixelFormat = HixBytes::I32(b + 12);
    tileSide = HixBytes::I32(b + 16);
    tierCount = HixBytes::I32(b + 28);
    colorTableOffset = HixBytes::U32(b + 32);
    left = HixBytes::F64(b + 48);
    top = HixBytes::F64(b + 56);
    right = HixBytes::F64(b + 64);
    bottom = HixBytes::F64(b + 72);
    colorTableSize = HixBytes::I32(b + 80);
}

void HixTierHeader::Load(const unsigned char* b)
{
    width = HixBytes::I32(b);
    height = HixBytes::I32(b + 4);
    tileCols = HixBytes::I32(b + 12);
    tileRows = HixBytes::I32(b + 16);
}

void HixIndexLocator::Load(const unsigned char* b)
{
    packedSize = HixBytes::I32(b);
    unpackedSize = HixBytes::U32(b + 4);
    offset = HixBytes::I64(b + 8);
}

// XOR is its own inverse, so a second call with the same password restores the header.
void HixMaskHeader(unsigned char* header, const char* password)
{
    QlPassword routine;
    unsigned char state[256];
    unsigned char stream[QlPassword::StreamSize];
    routine.GenerateStream(state, routine.GenerateKey(password));
    routine.GenerateXorString(state, stream);
    static_assert(QlPassword::StreamSize >= HixHeader::Size, "the stream covers the header");
    for (int i = 0; i < HixHeader::Size; ++i)
        header[i] ^= stream[i];
}

}  // namespace Qel

// HixFormat: the records of a Hix image-tile file, all little-endian.
//
// The file begins with a 128-byte header (tag "HIX\0", version 1000 or 1001,
// tile codec, pixel format, tile side, tier count, colour-table place and
// size, bounds left, top, right, bottom), optionally XOR-masked with a
// stream made from a password, followed by the tier count 64-bit tier
// offsets. Each tier is a 56-byte tier header (width, height, tile columns
// and rows) and a 16-byte locator of its zlib-packed tile index: tile
// columns × rows entries of 16 bytes whose second half is the file offset
// of a tile record, a 32-bit byte count and the coded tile.
#pragma once

#include <cstdint>
#include <cstring>

namespace Qel {

struct HixBytes {
    static int32_t I32(const unsigned char* p)
    {
        return static_cast<int32_t>(U32(p));
    }
    static uint32_t U32(const unsigned char* p)
    {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    static int64_t I64(const unsigned char* p)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32);
    }
    static double F64(const unsigned char* p)
    {
        const uint64_t bits = static_cast<uint64_t>(I64(p));
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

struct HixHeader {
    static constexpr int Size = 128;
    char tag[4];
    int32_t version;
    int32_t codec;
    int32_t pixelFormat;
    int32_t tileSide;
    int32_t tierCount;
    uint32_t colorTableOffset;
    double left, top, right, bottom;
    int32_t colorTableSize;

    // The fields of 128 header bytes as they stand (unmasked).
    void Load(const unsigned char* bytes);
    bool HasTag() const { return std::memcmp(tag, "HIX", 4) == 0; }
    bool HasVersion() const { return version == 1000 || version == 1001; }
};

struct HixTierHeader {
    static constexpr int Size = 56;
    int32_t width;
    int32_t height;
    int32_t tileCols;
    int32_t tileRows;
    void Load(const unsigned char* bytes);
};

struct HixIndexLocator {
    static constexpr int Size = 16;
    int32_t packedSize;
    uint32_t unpackedSize;
    int64_t offset;
    void Load(const unsigned char* bytes);
};

struct HixTileEntry {
    static constexpr int Size = 16;
    // The file offset of the tile record in entry bytes.
    static int64_t RecordOffset(const unsigned char* entry) { return HixBytes::I64(entry + 8); }
};

// One counted tier: its place, header and unpacked tile index.
struct HixTier {
    int64_t offset = 0;
    HixTierHeader header{};
    // Tile columns × rows entries of HixTileEntry::Size bytes.
    unsigned char* index = nullptr;
    int64_t indexSize = 0;
};

// XORs the 128 header bytes with the first 128 bytes of the stream made
// from the password (the engine's QlPassword key and stream).
void HixMaskHeader(unsigned char* header, const char* password);

}  // namespace Qel

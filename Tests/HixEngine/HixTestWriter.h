// HixTestWriter: makes Hix image-tile files for the tests (the system writes
// none). Every tile holds a pattern of its tier and pixel position; the
// writer keeps each tile's raw and coded bytes and where each record lies, so
// that tests can compare pixels and corrupt single fields.
//
// Layout: header, tier offsets, colour table, every tile record of every
// tier, then per tier its header, locator and packed tile index.
#pragma once

#include "Engine/QlPassword.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlImgBlock.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace HixTest {

struct TierLayout {
    int width;
    int height;
};

struct FileLayout {
    std::vector<TierLayout> tiers{{300, 200}, {150, 100}, {75, 50}};
    int tileSide = 64;
    int format = Qel::IPF_BYTE;
    int codec = Qel::QlDataCodec::encRaw;
    int version = 1000;
    double bounds[4] = {0, 1000, 1500, 0};  // left, top, right, bottom
    int colorBytes = 0;
    std::string password;
    // False: the raw blocks are not kept (large files).
    bool keepRaw = true;
    // Edits of the unpacked index and of the packed index of a tier, and of
    // a tile's coded bytes, before they are written.
    std::function<void(int tier, std::vector<unsigned char>& index)> editIndex;
    std::function<void(int tier, std::vector<unsigned char>& packed)> editPacked;
    std::function<void(int tier, int tile, std::vector<unsigned char>& coded)> editTile;
};

struct File {
    std::vector<unsigned char> bytes;
    size_t colorTable = 0;
    std::vector<size_t> tierHeader, locator, packedIndex;
    std::vector<std::vector<size_t>> tileRecord;
    // Per tier and tile (row by row): the block as written and its coded bytes.
    std::vector<std::vector<std::vector<unsigned char>>> raw, coded;
    std::vector<int> cols, rows;
    int rowBytes = 0;

    void PutI32(size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void PutI64(size_t at, int64_t v) { std::memcpy(&bytes[at], &v, 8); }
    void PutF64(size_t at, double v) { std::memcpy(&bytes[at], &v, 8); }
};

inline int Bits(int format)
{
    return Qel::QlToolkit::GetBitCount(static_cast<Qel::PixelFormat>(format));
}

// The pattern byte at byte offset b of row y of tile (row, col) of a tier.
inline unsigned char PatternByte(int tier, int row, int col, int y, int b)
{
    return static_cast<unsigned char>((b * 7 + y * 13 + row * 29 + col * 17 + tier * 31) & 0xFF);
}

// A smooth pattern for the lossy codec.
inline unsigned char SmoothByte(int tier, int row, int col, int y, int b)
{
    return static_cast<unsigned char>((b / 3 + y + row * 8 + col * 4 + tier * 16) & 0xFF);
}

inline void Mask(unsigned char* header, const std::string& password)
{
    Qel::QlPassword routine;
    unsigned char state[256], stream[Qel::QlPassword::StreamSize];
    routine.GenerateStream(state, routine.GenerateKey(password.c_str()));
    routine.GenerateXorString(state, stream);
    for (int i = 0; i < 128; ++i)
        header[i] ^= stream[i];
}

inline void Append(std::vector<unsigned char>& out, const void* p, size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
}

template <typename T>
void AppendValue(std::vector<unsigned char>& out, T v)
{
    Append(out, &v, sizeof v);
}

inline File Write(const FileLayout& layout)
{
    File f;
    const int side = layout.tileSide;
    const int bits = Bits(layout.format);
    const int tileBytes = side > 0 && bits > 0 ? (bits * side * side + 7) / 8 : 0;
    f.rowBytes = side > 0 ? tileBytes / side : 0;
    const int tierCount = static_cast<int>(layout.tiers.size());
    f.bytes.assign(128, 0);
    std::memcpy(&f.bytes[0], "HIX", 4);
    f.PutI32(4, layout.version);
    f.PutI32(8, layout.codec);
    f.PutI32(12, layout.format);
    f.PutI32(16, side);
    f.PutI32(28, tierCount);
    for (int i = 0; i < 4; ++i)
        f.PutF64(48 + 8 * i, layout.bounds[i]);
    f.PutI32(80, layout.colorBytes);
    f.bytes.resize(128 + 8 * tierCount, 0);
    f.colorTable = f.bytes.size();
    f.PutI32(32, static_cast<int32_t>(f.colorTable - 128));
    for (int i = 0; i < layout.colorBytes; ++i)
        f.bytes.push_back(static_cast<unsigned char>(i * 3 + 1));

    // Tiles.
    f.raw.resize(tierCount);
    f.coded.resize(tierCount);
    f.tileRecord.resize(tierCount);
    for (int t = 0; t < tierCount; ++t) {
        const TierLayout& ts = layout.tiers[t];
        const int cols = side > 0 ? (ts.width + side - 1) / side : 0;
        const int rows = side > 0 ? (ts.height + side - 1) / side : 0;
        f.cols.push_back(cols);
        f.rows.push_back(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                std::vector<unsigned char> raw(static_cast<size_t>(tileBytes));
                for (int y = 0; y < side; ++y)
                    for (int b = 0; b < f.rowBytes; ++b)
                        raw[static_cast<size_t>(y) * f.rowBytes + b] = layout.codec == Qel::QlDataCodec::encDCT
                                                                           ? SmoothByte(t, r, c, y, b)
                                                                           : PatternByte(t, r, c, y, b);
                std::vector<unsigned char> coded = raw;
                if (layout.codec != Qel::QlDataCodec::encRaw && tileBytes > 0) {
                    Qel::QlImgBlock block;
                    block.Create(static_cast<Qel::PixelFormat>(layout.format), r, c, r * side, c * side, side, side,
                                 Qel::QlSize(side, side), nullptr, 1, f.rowBytes);
                    std::memcpy(block.GetBlockData(), raw.data(), raw.size());
                    unsigned char* buffer = nullptr;
                    unsigned int size = 0;
                    const int n = Qel::QlDataCodec::Encode(&block, block.GetPixelFormat(), buffer, size, -9999,
                                                           static_cast<Qel::QlDataCodec::CodecType>(layout.codec), 75);
                    coded.assign(buffer, buffer + (n > 0 ? n : 0));
                    std::free(buffer);
                }
                if (layout.editTile)
                    layout.editTile(t, r * cols + c, coded);
                f.tileRecord[t].push_back(f.bytes.size());
                AppendValue<uint32_t>(f.bytes, static_cast<uint32_t>(coded.size()));
                Append(f.bytes, coded.data(), coded.size());
                if (layout.keepRaw)
                    f.raw[t].push_back(std::move(raw));
                f.coded[t].push_back(std::move(coded));
            }
    }
    // Tier headers, locators and indexes.
    for (int t = 0; t < tierCount; ++t) {
        std::vector<unsigned char> index;
        for (size_t n = 0; n < f.tileRecord[t].size(); ++n) {
            AppendValue<int64_t>(index, 0);
            AppendValue<int64_t>(index, static_cast<int64_t>(f.tileRecord[t][n]));
        }
        if (layout.editIndex)
            layout.editIndex(t, index);
        uLongf packedSize = compressBound(static_cast<uLong>(index.size()));
        std::vector<unsigned char> packed(packedSize);
        compress2(packed.data(), &packedSize, index.data(), static_cast<uLong>(index.size()), 6);
        packed.resize(packedSize);
        if (layout.editPacked)
            layout.editPacked(t, packed);
        f.PutI64(128 + 8 * t, static_cast<int64_t>(f.bytes.size()));
        f.tierHeader.push_back(f.bytes.size());
        const size_t at = f.bytes.size();
        f.bytes.resize(at + 56, 0);
        f.PutI32(at, layout.tiers[t].width);
        f.PutI32(at + 4, layout.tiers[t].height);
        f.PutI32(at + 12, f.cols[t]);
        f.PutI32(at + 16, f.rows[t]);
        f.locator.push_back(f.bytes.size());
        AppendValue<int32_t>(f.bytes, static_cast<int32_t>(packed.size()));
        AppendValue<uint32_t>(f.bytes, static_cast<uint32_t>(index.size()));
        AppendValue<int64_t>(f.bytes, static_cast<int64_t>(f.bytes.size() + 8));
        f.packedIndex.push_back(f.bytes.size());
        Append(f.bytes, packed.data(), packed.size());
    }
    return f;
}

// The file's bytes with the header masked by the layout's password.
inline std::vector<unsigned char> Finish(const File& f, const std::string& password)
{
    std::vector<unsigned char> out = f.bytes;
    if (!password.empty())
        Mask(out.data(), password);
    return out;
}

inline bool Save(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

}  // namespace HixTest

// The local cache files of an Oracle vector dataset: the cache file ".ktg"
// (the 80-byte QlOrcCacheHeader, zeros to byte 1024, then one record per
// object), its index ".ktx" (the 12-byte QlOrcCacheIndexHeader, zeros to
// byte 512, then one entry of 24 bytes, 28 for CAD, per record) and the
// index cache ".idx". Every integer and double is little-endian.
//
// QlOrcCacheQuantiser turns coordinates into the unsigned values of the
// records and entries; QlOrcCacheOutput writes one file under a temporary
// name of its folder, created exclusively, and moves it into place when it
// is complete; QlOrcCacheName encodes the parts of a file name.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Qel {

class QlStream;

class QlOrcCacheHeader {
public:
    static constexpr unsigned int Size = 80;
    static constexpr unsigned int DataOffset = 1024;

    // Six u32, six f64, two u32, in the order of the members.
    unsigned char Save(QlStream& stream) const;
    unsigned char Load(QlStream& stream);
    // Through a memory stream: the 80 bytes, or the header of 80 bytes.
    void ToBytes(unsigned char* bytes) const;
    unsigned char FromBytes(const unsigned char* bytes, size_t size);

    uint32_t m_nVersion = 0;
    uint32_t m_nRecordCount = 0;
    uint32_t m_nCodec = 0;
    uint32_t m_nDatasetID = 0;
    uint32_t m_nTileID = 0;
    uint32_t m_nDataOffset = DataOffset;
    double m_dLeft = 0;
    double m_dTop = 0;
    double m_dRight = 0;
    double m_dBottom = 0;
    double m_dXScale = 0;
    double m_dYScale = 0;
    uint32_t m_nReserved1 = 0;
    uint32_t m_nReserved2 = 0;
};

class QlOrcCacheIndexHeader {
public:
    static constexpr unsigned int Size = 12;
    static constexpr unsigned int EntryOffset = 512;

    unsigned char Save(QlStream& stream) const;
    unsigned char Load(QlStream& stream);
    void ToBytes(unsigned char* bytes) const;

    uint32_t m_nReserved1 = 0;
    uint32_t m_nReserved2 = 0;
    uint32_t m_nRecordOffset = EntryOffset;
};

class QlOrcCacheQuantiser {
public:
    // The codec of the files: the dataset's when it is 1 to 4, else 4.
    static int FileCodec(int codec) { return codec >= 1 && codec <= 4 ? codec : 4; }
    // 2 to the power 8 x codec, less 1; 0 for another codec.
    static double Range(int codec);

    // Over the tile's bounds with a codec of 1 to 4 (else every value is 0).
    QlOrcCacheQuantiser(const QlRect2D& bounds, int codec);

    double XScale() const { return m_xScale; }
    double YScale() const { return m_yScale; }
    // trunc((x - left) x range / width), the low 32 bits; 0 on an axis of
    // (almost) no extent and for a value outside 64 bits (NaN, infinity).
    uint32_t X(double x) const { return Quantise(x - m_left, m_fx); }
    uint32_t Y(double y) const { return Quantise(y - m_bottom, m_fy); }
    // The width or the height lies within 1e-10 of 0: index entries carry
    // four zeros.
    bool Flat() const { return m_flat; }

private:
    static uint32_t Quantise(double offset, double factor);

    double m_left, m_bottom;
    double m_fx = 0, m_fy = 0;
    double m_xScale = 0, m_yScale = 0;
    bool m_flat = false;
};

// One file written under a temporary name beside its final name; Commit
// closes it and renames it into place, anything else (the destructor, a
// failed write) leaves no trace of it.
class QlOrcCacheOutput {
public:
    QlOrcCacheOutput() = default;
    ~QlOrcCacheOutput() { Discard(); }
    QlOrcCacheOutput(const QlOrcCacheOutput&) = delete;
    QlOrcCacheOutput& operator=(const QlOrcCacheOutput&) = delete;

    // A new file of a fresh temporary name in the final name's folder.
    bool Create(const QlString& finalPath);
    // Appends; false (and every later call false) when a write fails.
    bool Write(const void* data, size_t size);
    bool WriteAt(int64_t offset, const void* data, size_t size);
    // Appends size zero bytes.
    bool WriteZeros(size_t size);
    int64_t Position() const { return m_position; }
    bool Good() const { return m_handle >= 0 && m_good; }
    // Closes and renames over the final name; false (and the temporary
    // file removed) when a write or the close failed.
    bool Commit();
    void Discard();

private:
    int m_handle = -1;
    bool m_good = false;
    int64_t m_position = 0;
    QlString m_strTemporary;
    QlString m_strFinal;
};

// Appends bytes for a file in batches, written out before the buffer would
// pass its capacity; a block larger than the buffer goes out at once.
class QlOrcCacheBuffer {
public:
    QlOrcCacheBuffer(QlOrcCacheOutput& output, size_t capacity) : m_output(output), m_capacity(capacity) {}
    bool Append(const void* data, size_t size);
    // Room for size bytes at the end, written by the caller (size at most
    // the capacity); null when the flush before it failed.
    unsigned char* Extend(size_t size);
    bool Flush();

private:
    QlOrcCacheOutput& m_output;
    size_t m_capacity;
    std::vector<unsigned char> m_bytes;
};

class QlOrcCacheName {
public:
    // Letters, digits, "_", "-" and "." kept, every other byte as "%XX";
    // false for a part holding "..".
    static bool Encode(const QlString& part, QlString& encoded);
    // "server_schema_table", each part encoded, with "_LibTile_<tile>" for
    // a tile other than 0; false when a part is refused or the name would
    // pass 200 bytes.
    static bool BaseName(const QlString& server, const QlString& schema, const QlString& table, int tile,
                         QlString& name);
};

}  // namespace Qel

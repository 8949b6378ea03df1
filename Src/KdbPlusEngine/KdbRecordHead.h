// KdbRecordHead: the 16 bytes in front of each record the file database
// stores: identifier (i32), kind, flags and the byte size of the image that
// follows (u32, little-endian).
//
// Sizes come from the file: every reader here takes an image only when the
// bytes are there, and a fixed-size record only when the head announces
// exactly its size; anything else is refused with a log record.
#pragma once

#include <cstdint>

namespace Qel {

class KdbReader;
class KdbWriter;

struct KdbRecordHead {
    static constexpr unsigned int Size = 16;

    enum Kind : uint32_t {
        ClipRegionKind = 5,        // the clip region of a raster dataset
        DataSourceInfoKind = 2001,
        VectorInfoKind = 2003,
        ColorTableKind = 2007,
        RasterInfoKind = 2009,
        ProjectionInfoKind = 2011,
        RTreeBlockKind = 2015,
        QuadTreeBlockKind = 2017,
    };

    int32_t id = -1;  // 0 for records, -1 for the blocks of "IndexTree"
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint32_t size = 0;

    // {-1, 0, 0, 0}: a head that is only read.
    KdbRecordHead() = default;
    KdbRecordHead(int32_t id, uint32_t kind, uint32_t flags, uint32_t size);

    void Save(unsigned char* out) const;
    void Load(const unsigned char* in);
    // False, logged, when fewer than 16 bytes are left.
    bool Read(KdbReader& in);
    void Write(KdbWriter& out) const;

    // Whether the image the head announces is all there; logged when not.
    bool ImageFits(const KdbReader& in) const;
    // The next n bytes into image; false, logged, when fewer are left.
    static bool ReadImage(KdbReader& in, unsigned char* image, unsigned int n);
    // A head and the fixed-size image behind it: false, logged, when the
    // head is cut short, announces another size or the image is cut short.
    static bool ReadFixed(KdbReader& in, unsigned char* image, unsigned int n);
    // Logs a record of another size than its kind has.
    static void LogWrongSize();
};

}  // namespace Qel

// KdbRecordHead: the 16 bytes in front of each record the file database
// stores: identifier (i32), kind, flags and the byte size of the image that
// follows (u32, little-endian).
//
// Sizes come from the file: every reader here takes an image only when the
// bytes are there, and a fixed-size record only when the head announces
// exactly its size; anything else is refused with a log record.
#pragma once

#include <cstdint>

#include "KdbReader.h"

namespace Qel {

class QlGeometry;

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

    // Flags of a geometry record of "Geometry".
    enum GeometryFlag : uint32_t {
        DeadFlag = 1,       // deleted, or moved to a new record by an edit
        BoundsFlag = 8,     // the 32-byte bounds follow the head
        StyledFlag = 0x10,  // the geometry has a style
        ZippedFlag = 0x20,  // the body is zlib data behind its unpacked size
        CodedFlag = 0x100,  // the body is coded with the dataset's codec
    };

    int32_t id = -1;  // 0 for records, -1 for the blocks of "IndexTree"
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint32_t size = 0;

    // {-1, 0, 0, 0}: a head that is only read.
    KdbRecordHead() = default;
    KdbRecordHead(int32_t id, uint32_t kind, uint32_t flags, uint32_t size);

    // The head of a geometry's record: its identifier and type, the byte
    // size of its uncoded data block, flag 8 unless the type is 1 or 101,
    // flag 0x10 when it has a style. False, head unchanged, when the block
    // cannot be written.
    bool SetGeometry(const QlGeometry& geometry);

    void Save(unsigned char* out) const;
    void Load(const unsigned char* in);
    // False, logged, when fewer than 16 bytes are left.
    bool Read(KdbReader& in);
    void Write(KdbWriter& out) const;

    // Whether the image the head announces is all there; logged when not.
    bool ImageFits(const KdbReader& in) const;
    // The next n bytes into image; false, logged, when fewer are left.
    static bool ReadImage(KdbReader& in, unsigned char* image, unsigned int n);
    // The head of a fixed-size image of n bytes: false, logged, when it is
    // cut short or announces another size.
    static bool ReadFixedHead(KdbReader& in, unsigned int n);
    // Logs a record of another size than its kind has.
    static void LogWrongSize();

    // A value with Size, Save and Load as its image alone, or as a record
    // behind a head {0, kind, 0, Size}. Reads are refused as above and leave
    // the value unchanged.
    template <class T>
    static bool ReadValue(KdbReader& in, T& value)
    {
        unsigned char image[T::Size];
        if (!ReadImage(in, image, T::Size))
            return false;
        value.Load(image);
        return true;
    }
    template <class T>
    static void WriteValue(KdbWriter& out, const T& value)
    {
        unsigned char image[T::Size];
        value.Save(image);
        out.Write(image, T::Size);
    }
    template <class T>
    static bool ReadRecord(KdbReader& in, T& value)
    {
        return ReadFixedHead(in, T::Size) && ReadValue(in, value);
    }
    template <class T>
    static void WriteRecord(KdbWriter& out, const T& value, uint32_t kind)
    {
        KdbRecordHead(0, kind, 0, T::Size).Write(out);
        WriteValue(out, value);
    }
};

}  // namespace Qel

// KdbRasterInfoRecord: the 6624-byte grid description (kind 2009) in a raster
// dataset's "Info", little-endian, field by field. Fields the file database
// writes as constants and the reserved areas are kept as read, so that a
// record read and written again is the same bytes.
#pragma once

#include <cstdint>

#include "Algorithm/QlRect2D.h"
#include "KdbRecordHead.h"

namespace Qel {

class KdbReader;
class KdbWriter;

struct KdbRasterInfoRecord {
    static constexpr unsigned int Size = 6624;
    // Offsets of the two reserved areas and the value between them.
    static constexpr unsigned int ReservedOffset = 92;
    static constexpr unsigned int ValueOffset = 6280;
    static constexpr unsigned int ReservedSize = ValueOffset - ReservedOffset;
    static constexpr unsigned int TailSize = Size - ValueOffset - 4;

    int32_t lead[3] = {0, 0, 0};
    int32_t rasterKind = 0;     // see KindOfType
    int32_t pixelFormat = 24;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    int32_t blockSize = 128;    // pixels
    int32_t blockBytes = 49152; // bytes of one block, see SetSizes
    int32_t one = 1;
    int32_t colBlockCount = 0;  // the raster information's integer after its codec type
    int32_t rowBlockCount = 0;  // and the next one
    int32_t word52 = 0;
    QlRect2D bounds{0, 0, 0, 0};
    int32_t word88 = 0;
    unsigned char reserved[ReservedSize] = {};
    int32_t value = 0;          // a value of the raster dataset passed with the record
    unsigned char reservedTail[TailSize] = {};

    // The raster kind of a dataset type (81 image 0, 82 MrSID 16, 83 grid 2,
    // 84 elevation 3, 85 ECW 18); other types give kind.
    static int KindOfType(int type, int kind);
    // The dataset type of a raster kind; other kinds give type.
    static int TypeOfKind(int kind, int type);

    // Pixel format and the four sizes; the block bytes become row size ÷
    // width × block size × block size (integer division first), 0 for a
    // width below 1. False, logged, with the record unchanged, when that
    // does not fit 32 bits or is negative.
    bool SetSizes(int pixelFormat, int width, int height, int rowBytes, int blockSize);

    void Save(unsigned char* out) const;
    void Load(const unsigned char* in);
    // Head and record; false, logged, with the record unchanged, when the
    // head is cut short, announces another size than 6624 or the record is
    // cut short.
    bool Read(KdbReader& in);
    void Write(KdbWriter& out) const;
};

}  // namespace Qel

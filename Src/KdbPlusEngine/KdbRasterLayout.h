// KdbRasterLayout: where the file database keeps a raster dataset's blocks.
//
// The bytes of a row come from the pixel-format table (never from the byte
// size the grid description stores, which is 0 for 1- and 4-bit images).
// Every stored block is a record: a head {block number, 81, 8, byte size},
// the rectangle {0, 0, valid width, valid height} and the bytes. Raw rasters
// keep block n in a fixed slot at 16 + n × (block bytes + 48) of "Geometry";
// codecs 8, 9 and 11 append their records anywhere and list the positions in
// "Index" (16 + 4 × n; -2 for a block never stored).
#pragma once

#include <cstdint>

#include "Geometry/QlDataCodec.h"

namespace Qel {

struct KdbRasterLayout {
    static constexpr uint32_t BlockKind = 81;
    static constexpr uint32_t BlockFlags = 8;
    // Head and rectangle in front of a block's bytes.
    static constexpr unsigned int RecordHeadSize = 48;
    static constexpr int32_t NotStored = -2;

    // The bytes of a row of width pixels of a format in the table; -1 for a
    // format outside it or a negative width.
    static int64_t RowBytes(int pixelFormat, int64_t width);
    // Codecs 8, 9 and 11: blocks appended and found through "Index".
    static bool IsCompressed(QlDataCodec::CodecType codec);
    // The valid extent of the block at index `at` of `count` along a side of
    // `size` pixels in blocks of `side`: side, or size mod side for the last.
    static int ValidExtent(int at, int size, int side);
};

}  // namespace Qel

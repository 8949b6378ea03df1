// QlDataCodec: how the coordinates of geometries and the pixels of raster
// blocks are stored. A class of static members only.
//
// Coordinate codecs quantise each coordinate to an unsigned integer of 1 to 4
// bytes (the codec value is the byte count t) relative to a rectangle, with
// one square step for both axes, in three forms:
//   - self-describing (Encode/Decode): a 24-byte header (origin x, origin y,
//     step, as doubles) and then the pairs (qx, qy);
//   - rectangle (EncodeKDB/DecodeKDB, t = 2 or 4): the pairs alone, origin
//     and step taken from a rectangle the caller keeps beside them;
//   - static (EncodeStatic/DecodeStatic): the pairs alone, origin and one
//     step per axis given by the caller.
// Origin is the rectangle's (left, bottom), the step max(width, height) /
// (2^(8t) - 1). Coordinates are truncated toward zero and not clamped: one
// outside the rectangle wraps around modulo 2^(8t). Everything is stored
// little-endian whatever the host.
//
// The raster-block codecs (raw, DCT, grid, zip) belong to this class too and
// are declared with the raster block.
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlStream;

class VRGEOMETRY_API QlDataCodec {
public:
    // Stored as 32-bit values.
    enum CodecType : int32_t {
        encRaw = 0,    // raw doubles (coordinates) or raw pixels (raster blocks)
        encByte = 1,   // coordinates of 1 byte
        encWord = 2,   // coordinates of 2 bytes
        encTByte = 3,  // coordinates of 3 bytes
        encDWord = 4,  // coordinates of 4 bytes
        encDCT = 8,    // raster: JPEG
        encSGL = 9,    // raster: grid tiles, quantised elevation
        encZip = 11    // raster: zlib
    };

    QlDataCodec() = delete;

    // ---- Coordinate codecs (every answer true on success) -----------------

    // Fills bytes with the self-describing block of 24 + 2·t·count bytes. A
    // codec outside 1 to 4 leaves everything after the origin zero. False
    // (bytes untouched) for a negative count, a block too large for an
    // array, or no points when count > 0.
    static unsigned char Encode(const QlPoint2D* points, int count, QlArray<unsigned char>& bytes,
                                CodecType codec, const QlRect2D& bounds);
    // Restores the (length - 24) / (2·t) points of a self-describing block;
    // points must have room for them. False, points untouched and a log
    // record, for a codec outside 1 to 4 or a block shorter than its header.
    static unsigned char Decode(QlPoint2D* points, const unsigned char* bytes, int length, CodecType codec);

    // The rectangle form: 2·t·count bytes, t = 2 or 4. EncodeKDB of another
    // codec answers false and leaves bytes as they were.
    static unsigned char EncodeKDB(const QlPoint2D* points, int count, QlArray<unsigned char>& bytes,
                                   CodecType codec, const QlRect2D& bounds);
    // Reads count pairs straight from the stream. False without reading for
    // another codec; false, points untouched, when the stream cannot deliver
    // all the pairs (the stream is then in error).
    static unsigned char DecodeKDB(QlPoint2D* points, int count, QlStream& stream, CodecType codec,
                                   const QlRect2D& bounds);

    // The static form: 2·t·count bytes; a step of 0 writes 0 on that axis.
    static unsigned char EncodeStatic(const QlPoint2D* points, int count, QlArray<unsigned char>& bytes,
                                      CodecType codec, double x0, double y0, double scaleX, double scaleY);
    // Restores length / (2·t) points; a codec outside 1 to 4 logs and
    // answers false.
    static unsigned char DecodeStatic(QlPoint2D* points, const unsigned char* bytes, int length, double x0,
                                      double y0, double scaleX, double scaleY, CodecType codec);

    // The bytes per coordinate of a coordinate codec: 1 to 4, else 0.
    static int GetCoordBytes(CodecType codec);
    // The length of the self-describing block of count points: 24 + 2·t·count;
    // -1 for a codec outside 1 to 4, a negative count or a block larger than
    // an int can count.
    static int GetBlockLength(CodecType codec, int count);

protected:
    // A three-byte word: the low 24 bits of value, least significant byte
    // first, the same bytes on every host.
    static void Save3Byte(QlStream& stream, unsigned int value);
    // 0 when the stream cannot deliver three bytes.
    static unsigned int Load3Byte(QlStream& stream);

    // The smallest n of 1, 2, 4, 8, 16, 32 and 64 with 2^n - 1 > 2·|value|
    // (0 for 0): the bits the grid codec stores a value in.
    static unsigned char GetStoreBitCount(int value);
};

}  // namespace Qel

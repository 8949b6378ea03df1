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
// The raster-block codecs turn the pixels of a QlImgBlock into the bytes a
// provider stores for one block, and back; the stored form carries no header
// of its own (format, block size, valid size and codec come from the
// dataset):
//   - raw (0): the block's raw pixel stream;
//   - DCT (8): 24- and 8-bit blocks as JPEG (quality 75) without its fixed
//     header of 623 or 328 bytes, which decoding rebuilds from the block's
//     size; other formats raw;
//   - grid (9): 4-, 8-, 16-, 64-bit and 320 grids in run-length tiles of
//     16 x 4 cells (QlDataCodecGrid.cpp); 6400 grids as their minimum and
//     maximum and one of 65536 steps between them per cell; other formats
//     raw;
//   - zip (11): the zlib stream (level 8) of the raw data.
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlToolkit.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlImgBlock;
class QlMemoryStream;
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

    // ---- Raster-block codecs ------------------------------------------------

    // Encodes the block into buffer and answers the number of stored bytes;
    // 0 after a log record on failure; -1, without a log, for a codec other
    // than 0, 8, 9 and 11. buffer is a block of the C heap owned by the
    // caller (or null) and bufferSize its capacity: the encoder grows it when
    // the encoded form needs more room and hands back the (possibly new)
    // block and its capacity. The block's own pixel format chooses the form;
    // the format argument is not consulted. quality is the JPEG quality; the
    // decoder rebuilds the tables of quality 75, so any other is refused.
    static int Encode(QlImgBlock* block, PixelFormat format, unsigned char*& buffer, unsigned int& bufferSize,
                      int noValue, CodecType codec, int quality);
    // Fills the block's existing data from size stored bytes; the block's
    // format, width, height, width in bytes, valid size and data size must be
    // set first. True when the decoder accepted the bytes; false after a log
    // record for short or corrupt input, a block whose data cannot hold the
    // result, or a codec other than 0, 8, 9 and 11.
    static unsigned char Decode(QlImgBlock* block, const unsigned char* data, int size, int noValue,
                                CodecType codec);

protected:
    // A three-byte word: the low 24 bits of value, least significant byte
    // first, the same bytes on every host.
    static void Save3Byte(QlStream& stream, unsigned int value);
    // 0 when the stream cannot deliver three bytes.
    static unsigned int Load3Byte(QlStream& stream);

    // The smallest n of 1, 2, 4, 8, 16, 32 and 64 with 2^n - 1 > 2·|value|
    // (0 for 0): the bits the grid codec stores a value in.
    static unsigned char GetStoreBitCount(int value);

    // ---- Raster-block parts ---------------------------------------------------

    // Appends the whole JPEG of a 24- or 8-bit block to the stream and answers
    // its size; -1 for another format; 0 after a log record when libjpeg
    // fails or the stream cannot take the bytes.
    static int Block2DCT(QlImgBlock& block, QlMemoryStream& stream, int quality);
    // Decodes a JPEG given in two pieces (head, then data; either may be
    // empty) into the block, which takes its width, height, format and
    // 4-byte aligned width in bytes from the JPEG's header. False after a log
    // record when libjpeg refuses the data, the data end early or the
    // block's array cannot hold the image.
    static unsigned char DCT2Block(const unsigned char* head, int headSize, const unsigned char* data, int size,
                                   QlImgBlock& block);
    // The fixed JPEG header of a 24- (format IPF_RGB) or 8-bit (IPF_BYTE)
    // block of width × height pixels written into out (room for 623 bytes);
    // answers its length, 623 or 328, or 0 for another format or a size a
    // JPEG cannot hold.
    static int GetDCTPrefix(PixelFormat format, int width, int height, unsigned char* out);

    // Codec 8 of a 24- or 8-bit block: the JPEG without its fixed header, and
    // back (QlDataCodecDct.cpp).
    static int EncodeDCT(QlImgBlock& block, QlMemoryStream& stream, int quality);
    static unsigned char DecodeDCT(QlImgBlock& block, const unsigned char* data, int size);

    // The elevation stream of a 6400 block (3200: floats): the minimum and
    // maximum of the finite cells of the valid size (0, 0 when there is
    // none), then every cell of the valid size as an unsigned 32-bit step
    // number from 0 to 65535, or 0xFFFFFFFF for a cell that is not finite.
    // False (logged) when the finite cells span more than a double holds.
    static unsigned char EncDEM(QlImgBlock& block, QlMemoryStream& stream);
    // Restores rows × columns cells of an elevation stream of size bytes
    // into out, row r starting at byte r × rowBytes, as floats for format
    // 3200 and doubles otherwise; a cell that was not finite becomes
    // noValue. False, out untouched, after a log record when the stream is
    // shorter than its cells.
    static unsigned char DecDEM(int format, const unsigned char* data, int size, int rowBytes, int columns,
                                int rows, double noValue, double& minimum, double& maximum, unsigned char* out);

    // The grid tiles of a 4-, 8-, 16-, 64-bit or 320 block (QlDataCodecGrid.cpp).
    // EncSGL appends them to the stream; DecSGL reads them in place from the
    // memory stream's bytes at its position, which it leaves where it was.
    static unsigned char EncSGL(QlImgBlock& block, QlMemoryStream& stream, int noValue);
    static unsigned char DecSGL(QlImgBlock& block, QlMemoryStream& stream, int noValue);
};

}  // namespace Qel

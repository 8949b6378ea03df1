#include "QlDataCodec.h"

#include "Base/QlLogFile.h"
#include "Base/QlStream.h"
#include "QlCodecBytes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Qel {

namespace {

const int HeaderBytes = 24;

// The largest step count N(t) of t bytes.
const double StepCounts[5] = {0.0, 255.0, 65535.0, 16777215.0, 4294967295.0};

// The one step of the self-describing and rectangle forms: the larger side
// (the height when the sides are equal) over N(t).
double RectStep(const QlRect2D& bounds, int t)
{
    const double width = bounds.Width();
    const double height = bounds.Height();
    return (height < width ? width : height) / StepCounts[t];
}

// header + 2·width·count as a byte count an int can hold, or -1.
int PairBlockBytes(int header, long long width, int count)
{
    if (count < 0 || width < 0)
        return -1;
    const long long bytes = header + 2 * width * count;
    return bytes <= INT_MAX ? static_cast<int>(bytes) : -1;
}

// Sizes bytes for a block; everything the encoder does not write is zero.
unsigned char* SizeBlock(QlArray<unsigned char>& bytes, int size)
{
    bytes.SetSize(size);
    unsigned char* out = bytes.GetData();
    if (out)
        std::memset(out, 0, static_cast<size_t>(size));
    return out;
}

template <int T>
void PutPairsT(const QlPoint2D* points, int count, unsigned char* out, double x0, double y0, double stepX,
               double stepY)
{
    // A step of 0 writes every value of its axis as 0.
    const bool flatX = stepX == 0.0;
    const bool flatY = stepY == 0.0;
    for (int i = 0; i < count; ++i, out += 2 * T) {
        const uint64_t qx = flatX ? 0 : Detail::Quantise<T>((points[i].x - x0) / stepX);
        const uint64_t qy = flatY ? 0 : Detail::Quantise<T>((points[i].y - y0) / stepY);
        Detail::PutWord(out, qx, T);
        Detail::PutWord(out + T, qy, T);
    }
}

template <int T>
void GetPairsT(const unsigned char* in, int count, QlPoint2D* points, double x0, double y0, double stepX,
               double stepY)
{
    for (int i = 0; i < count; ++i, in += 2 * T) {
        points[i].x = x0 + static_cast<double>(Detail::GetWord(in, T)) * stepX;
        points[i].y = y0 + static_cast<double>(Detail::GetWord(in + T, T)) * stepY;
    }
}

void PutPairs(int t, const QlPoint2D* points, int count, unsigned char* out, double x0, double y0, double stepX,
              double stepY)
{
    switch (t) {
    case 1: PutPairsT<1>(points, count, out, x0, y0, stepX, stepY); break;
    case 2: PutPairsT<2>(points, count, out, x0, y0, stepX, stepY); break;
    case 3: PutPairsT<3>(points, count, out, x0, y0, stepX, stepY); break;
    case 4: PutPairsT<4>(points, count, out, x0, y0, stepX, stepY); break;
    default: break;
    }
}

void GetPairs(int t, const unsigned char* in, int count, QlPoint2D* points, double x0, double y0, double stepX,
              double stepY)
{
    switch (t) {
    case 1: GetPairsT<1>(in, count, points, x0, y0, stepX, stepY); break;
    case 2: GetPairsT<2>(in, count, points, x0, y0, stepX, stepY); break;
    case 3: GetPairsT<3>(in, count, points, x0, y0, stepX, stepY); break;
    case 4: GetPairsT<4>(in, count, points, x0, y0, stepX, stepY); break;
    default: break;
    }
}

// The checks both decoders of a caller's block share: a coordinate codec, a
// length that is not negative and bytes to go with it. Logged.
int CheckedCoordBytes(QlDataCodec::CodecType codec, const unsigned char* bytes, int length, int least)
{
    const int t = QlDataCodec::GetCoordBytes(codec);
    if (t == 0) {
        QL_LOG(LogError, 29102);
        return 0;
    }
    if (length < least || (!bytes && length > 0)) {
        QL_LOG(LogError, 29108);
        return 0;
    }
    return t;
}

// The checks of the encoders: a count that is not negative, points to go
// with it, and a block an array can hold. Logged.
bool EncodeArgumentsFit(const QlPoint2D* points, int count, int size)
{
    if (size < 0 || (!points && count > 0)) {
        QL_LOG(LogError, 29109);
        return false;
    }
    return true;
}

}  // namespace

int QlDataCodec::GetCoordBytes(CodecType codec)
{
    return codec >= encByte && codec <= encDWord ? static_cast<int>(codec) : 0;
}

int QlDataCodec::GetBlockLength(CodecType codec, int count)
{
    const int t = GetCoordBytes(codec);
    return t ? PairBlockBytes(HeaderBytes, t, count) : -1;
}

// ---- Self-describing form ------------------------------------------------------

unsigned char QlDataCodec::Encode(const QlPoint2D* points, int count, QlArray<unsigned char>& bytes,
                                  CodecType codec, const QlRect2D& bounds)
{
    // Outside 1 to 4 the block keeps the size the codec value gives it.
    const int size = PairBlockBytes(HeaderBytes, codec, count);
    if (!EncodeArgumentsFit(points, count, size))
        return 0;
    unsigned char* out = SizeBlock(bytes, size);
    Detail::PutDouble(out, bounds.left);
    Detail::PutDouble(out + 8, bounds.bottom);
    const int t = GetCoordBytes(codec);
    if (t) {
        const double step = RectStep(bounds, t);
        Detail::PutDouble(out + 16, step);
        PutPairs(t, points, count, out + HeaderBytes, bounds.left, bounds.bottom, step, step);
    }
    return 1;
}

unsigned char QlDataCodec::Decode(QlPoint2D* points, const unsigned char* bytes, int length, CodecType codec)
{
    const int t = CheckedCoordBytes(codec, bytes, length, HeaderBytes);
    if (!t)
        return 0;
    const double x0 = Detail::GetDouble(bytes);
    const double y0 = Detail::GetDouble(bytes + 8);
    const double step = Detail::GetDouble(bytes + 16);
    const int count = (length - HeaderBytes) / (2 * t);
    if (count > 0 && !points)
        return 0;
    GetPairs(t, bytes + HeaderBytes, count, points, x0, y0, step, step);
    return 1;
}

// ---- Rectangle form --------------------------------------------------------------

unsigned char QlDataCodec::EncodeKDB(const QlPoint2D* points, int count, QlArray<unsigned char>& bytes,
                                     CodecType codec, const QlRect2D& bounds)
{
    if (codec != encWord && codec != encDWord)
        return 0;
    const int t = codec;
    const int size = PairBlockBytes(0, t, count);
    if (!EncodeArgumentsFit(points, count, size))
        return 0;
    const double step = RectStep(bounds, t);
    PutPairs(t, points, count, SizeBlock(bytes, size), bounds.left, bounds.bottom, step, step);
    return 1;
}

unsigned char QlDataCodec::DecodeKDB(QlPoint2D* points, int count, QlStream& stream, CodecType codec,
                                     const QlRect2D& bounds)
{
    if (codec != encWord && codec != encDWord)
        return 0;
    const int t = codec;
    if (count < 0 || (!points && count > 0)) {
        QL_LOG(LogError, 29109);
        return 0;
    }
    // Nothing is written before the stream has shown it holds every pair.
    const unsigned int pairBytes = 2u * static_cast<unsigned int>(t);
    if (!stream.CanRead(static_cast<unsigned long long>(pairBytes) * static_cast<unsigned int>(count))) {
        QL_LOG(LogError, 29108);
        return 0;
    }
    const double step = RectStep(bounds, t);
    // The pairs pass through a small block on the stack, never a copy of the whole.
    unsigned char chunk[4096];
    const int perChunk = static_cast<int>(sizeof chunk / pairBytes);
    for (int done = 0; done < count;) {
        const int n = std::min(perChunk, count - done);
        const unsigned int want = pairBytes * static_cast<unsigned int>(n);
        const unsigned long long before = stream.GetPosition();
        stream.Load(chunk, want);
        // A file stream reports its end on the read that takes its last
        // bytes, so what was delivered is told by the position.
        if (stream.GetPosition() != before + want) {
            QL_LOG(LogError, 29108);
            return 0;
        }
        GetPairs(t, chunk, n, points + done, bounds.left, bounds.bottom, step, step);
        done += n;
    }
    return 1;
}

// ---- Static form -----------------------------------------------------------------

unsigned char QlDataCodec::EncodeStatic(const QlPoint2D* points, int count, QlArray<unsigned char>& bytes,
                                        CodecType codec, double x0, double y0, double scaleX, double scaleY)
{
    const int size = PairBlockBytes(0, codec, count);
    if (!EncodeArgumentsFit(points, count, size))
        return 0;
    unsigned char* out = SizeBlock(bytes, size);
    PutPairs(GetCoordBytes(codec), points, count, out, x0, y0, scaleX, scaleY);
    return 1;
}

unsigned char QlDataCodec::DecodeStatic(QlPoint2D* points, const unsigned char* bytes, int length, double x0,
                                        double y0, double scaleX, double scaleY, CodecType codec)
{
    const int t = CheckedCoordBytes(codec, bytes, length, 0);
    if (!t)
        return 0;
    const int count = length / (2 * t);
    if (count > 0 && !points)
        return 0;
    GetPairs(t, bytes, count, points, x0, y0, scaleX, scaleY);
    return 1;
}

// ---- Words and bit counts --------------------------------------------------------

void QlDataCodec::Save3Byte(QlStream& stream, unsigned int value)
{
    unsigned char word[3];
    Detail::PutWord(word, value, 3);
    stream.Save(word, 3);
}

unsigned int QlDataCodec::Load3Byte(QlStream& stream)
{
    unsigned char word[3] = {0, 0, 0};
    const unsigned long long before = stream.GetPosition();
    stream.Load(word, 3);
    if (stream.GetPosition() != before + 3)
        return 0;
    return static_cast<unsigned int>(Detail::GetWord(word, 3));
}

unsigned char QlDataCodec::GetStoreBitCount(int value)
{
    if (value == 0)
        return 0;
    // In 64 bits: 2·|value| reaches 2^32 for the smallest int.
    const uint64_t twice = 2 * static_cast<uint64_t>(std::llabs(static_cast<long long>(value)));
    static const unsigned char Bits[] = {1, 2, 4, 8, 16, 32, 64};
    for (unsigned char bits : Bits) {
        const uint64_t largest = bits == 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
        if (largest > twice)
            return bits;
    }
    return 0;
}

}  // namespace Qel

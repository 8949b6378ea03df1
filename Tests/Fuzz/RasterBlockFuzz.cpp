// The raster-block decoders on arbitrary input. Six selector bytes choose the
// codec, the pixel format, the block's width and height, its valid size and
// the no-value; the rest are the stored bytes. A block the lossless forms
// (raw, grid tiles, zip) accept must encode again and decode to the same
// bytes.
//
// Run with a malloc limit, for example
//   bin/RasterBlockFuzz -malloc_limit_mb=256 -max_total_time=180 ../Tests/Fuzz/RasterBlockCorpus
#include "Base/QlDefine.h"
#include "Base/QlImgToolkit.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlImgBlock.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Qel;

namespace {

const QlDataCodec::CodecType Codecs[] = {QlDataCodec::encRaw, QlDataCodec::encDCT, QlDataCodec::encSGL,
                                         QlDataCodec::encZip, static_cast<QlDataCodec::CodecType>(10)};
const PixelFormat Formats[] = {IPF_MONO, IPF_FBIT, IPF_BYTE, IPF_TBYTE, IPF_RGB,    IPF_RGBA,
                               IPF_TRGB, IPF_LONGLONG, IPF_LONG, IPF_FLOAT, IPF_DOUBLE};
const int NoValues[] = {-9999, 0, INT_MIN, 255};

// Widths of whole tiles mostly, some that are not.
int Side(uint8_t selector, int tile)
{
    return selector & 0x80 ? 1 + selector % 40 : tile * (1 + selector % 4);
}

void MakeBlock(QlImgBlock& block, PixelFormat format, int width, int height, uint8_t valid)
{
    const int widthBytes = QlImgToolkit::AlignWidth(format, width);
    const QlSize validSize(width - valid % 4, height - (valid >> 4) % 4);
    block.Create(format, 0, 0, 0, 0, width, height, validSize, nullptr, 0, widthBytes);
    block.SetByteSize(widthBytes * height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const QlDataCodec::CodecType codec = Codecs[data[0] % 5];
    const PixelFormat format = Formats[data[1] % 11];
    const int width = Side(data[2], 16), height = Side(data[3], 4);
    const int noValue = NoValues[data[5] % 4];
    QlImgBlock block;
    MakeBlock(block, format, width, height, data[4]);
    const int n = static_cast<int>(size - 6);
    if (!QlDataCodec::Decode(&block, data + 6, n, noValue, codec))
        return 0;
    const bool lossless = codec == QlDataCodec::encRaw || codec == QlDataCodec::encZip ||
                          (codec == QlDataCodec::encSGL && format != IPF_DOUBLE) ||
                          (codec == QlDataCodec::encDCT && format != IPF_RGB && format != IPF_BYTE);
    if (!lossless)
        return 0;
    unsigned char* buffer = nullptr;
    unsigned int capacity = 0;
    const int stored = QlDataCodec::Encode(&block, format, buffer, capacity, noValue, codec, 75);
    if (stored > 0) {
        QlImgBlock again;
        MakeBlock(again, format, width, height, data[4]);
        if (!QlDataCodec::Decode(&again, buffer, stored, noValue, codec) ||
            again.GetByteSize() != block.GetByteSize() ||
            std::memcmp(again.GetBlockData(), block.GetBlockData(), static_cast<size_t>(block.GetByteSize())) != 0)
            std::abort();
    }
    void* p = buffer;
    qlfree(&p);
    return 0;
}

/*
 * Works out row sizes, codec classes and block extents from their arguments alone, with no state.
 */
#include "KdbRasterLayout.h"

namespace Qel {

int64_t KdbRasterLayout::RowBytes(int format, int64_t w)
{
    if (w < 0)
        return -1;
    switch (format) {
    // Rounds up to whole bytes: 9 pixels take 2.
    case 1: return (w + 7) / 8;
    case 4: return (w + 1) / 2;
    case 8: return w;
    case 16: return 2 * w;
    case 24: return 3 * w;
    case 32:
    case 320:
    case 3200: return 4 * w;
    case 64:
    case 6400: return 8 * w;
    default: return -1;
    }
}

bool KdbRasterLayout::IsCompressed(QlDataCodec::CodecType codec)
{
    return codec == QlDataCodec::encDCT || codec == QlDataCodec::encSGL || codec == QlDataCodec::encZip;
}

int KdbRasterLayout::ValidExtent(int at, int size, int side)
{
    if (side <= 0)
        return 0;
    // For size 300 and side 128 there are 3 blocks: index 2 gives 44, the others 128.
    const int lastCount = size % side;
    const int count = (size + side - 1) / side;
    return at == count - 1 && lastCount != 0 ? lastCount : side;
}

}  // namespace Qel

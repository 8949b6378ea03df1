// QlImgToolkit: colour-model conversions of packed colour values and row,
// bit and palette sizes of the image pixel formats.
#pragma once

#include "QlToolkit.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlImgToolkit {
public:
    QlImgToolkit() = default;
    QlImgToolkit(const QlImgToolkit&) = default;
    QlImgToolkit& operator=(const QlImgToolkit&) = default;
    virtual ~QlImgToolkit() = default;

    // Each converted colour carries the target model's three components in
    // bytes 0, 1 and 2 in the order of its name (C M Y, Y I Q, Y U V, Y Cb Cr);
    // components are truncated and keep their low 8 bits.
    static int CMY2RGB(int colour);
    static int RGB2CMY(int colour);
    static int RGB2YIQ(int colour);
    static int YIQ2RGB(int colour);
    static int RGB2YUV(int colour);
    static int YUV2RGB(int colour);
    static int RGB2YCC(int colour);
    static int YCC2RGB(int colour);

    static unsigned short BitCount(PixelFormat format);
    static unsigned short PaletteSize(PixelFormat format);
    static PixelFormat Bit2Format(unsigned short bits);

    // Bytes of a row of width pixels padded to 4, 1 and 2 bytes.
    static int AlignWidth(PixelFormat format, int width);
    static int AlignWidthByte(PixelFormat format, int width);
    static int AlignWidthWord(PixelFormat format, int width);
};

}  // namespace Qel

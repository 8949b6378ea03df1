/*
 * Converts packed colours between colour models and works out image row sizes, keeping no state. A
 * conversion unpacks three components with C0, C1 and C2, computes in double and repacks through
 * Pack, which cuts the results to bytes. The format half maps pixel formats to bit counts and
 * palette entries, and Row builds the three row lengths on BitCount.
 */
#include "QlImgToolkit.h"

#include "QlDefine.h"

namespace Qel {

namespace {

// Truncated toward zero, low 8 bits kept.
unsigned char Byte(double v)
{
    // Results outside a byte wrap instead of being clamped: 433.05 is kept as 177, and -82.11
    // becomes -82 and is kept as 174.
    return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
}

int Pack(double c0, double c1, double c2)
{
    return static_cast<int>(QlRGB(Byte(c0), Byte(c1), Byte(c2)));
}

double C0(int c) { return QlREDVAL(static_cast<unsigned int>(c)); }
double C1(int c) { return QlGREENVAL(static_cast<unsigned int>(c)); }
double C2(int c) { return QlBLUEVAL(static_cast<unsigned int>(c)); }

}  // namespace

int QlImgToolkit::CMY2RGB(int colour)
{
    return Pack(256 - C0(colour), 256 - C1(colour), 256 - C2(colour));
}

int QlImgToolkit::RGB2CMY(int colour)
{
    // Subtracting from 256 undoes itself, so one formula serves both directions: 200 gives 56, and
    // 56 gives 200.
    return CMY2RGB(colour);
}

int QlImgToolkit::RGB2YIQ(int colour)
{
    const double r = C0(colour), g = C1(colour), b = C2(colour);
    return Pack(0.299 * r + 0.587 * g + 0.114 * b,
                0.596 * r - 0.274 * g - 0.322 * b,
                0.211 * r - 0.523 * g + 0.312 * b);
}

int QlImgToolkit::YIQ2RGB(int colour)
{
    const double y = C0(colour), i = C1(colour), q = C2(colour);
    return Pack(y + 0.956 * i + 0.621 * q,
                y - 0.272 * i - 0.647 * q,
                y - 1.106 * i + 1.703 * q);
}

int QlImgToolkit::RGB2YUV(int colour)
{
    const double r = C0(colour), g = C1(colour), b = C2(colour);
    return Pack(0.299 * r + 0.587 * g + 0.114 * b,
                0.437 * b - (0.148 * r + 0.289 * g),
                0.615 * r - 0.515 * g - 0.1 * b);
}

int QlImgToolkit::YUV2RGB(int colour)
{
    const double y = C0(colour), u = C1(colour), v = C2(colour);
    return Pack(y + 1.14 * v, y - 0.395 * u - 0.581 * v, y + 2.032 * u);
}

int QlImgToolkit::RGB2YCC(int colour)
{
    const double r = C0(colour), g = C1(colour), b = C2(colour);
    // Adding 128 moves the signed Cb and Cr into byte range: before truncation they run from 0.5
    // to 255.5, so they do not wrap.
    return Pack(0.299 * r + 0.587 * g + 0.114 * b,
                128 + (0.5 * b - (0.1687 * r + 0.3313 * g)),
                0.5 * r - 0.4187 * g - 0.0813 * b + 128);
}

int QlImgToolkit::YCC2RGB(int colour)
{
    const double y = C0(colour), cb = C1(colour), cr = C2(colour);
    return Pack(y + 1.402 * (cr - 128),
                y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128),
                y + 1.772 * (cb - 128));
}

unsigned short QlImgToolkit::BitCount(PixelFormat format)
{
    switch (format) {
    case IPF_FBIT: return 4;
    case IPF_BYTE: return 8;
    case IPF_TBYTE: return 16;
    case IPF_RGB: return 24;
    case IPF_RGBA: return 32;
    case IPF_TRGB: return 48;
    case IPF_LONGLONG: return 64;
    case IPF_LONG:
    case IPF_FLOAT: return 32;
    case IPF_DOUBLE: return 64;
    // IPF_MONO and any value not listed count as one bit per pixel.
    default: return 1;
    }
}

unsigned short QlImgToolkit::PaletteSize(PixelFormat format)
{
    // The entry count is two to the power of the bit count, such as 16 for 4 bits; 0 means that
    // the format has no palette.
    switch (format) {
    case IPF_MONO: return 2;
    case IPF_FBIT: return 16;
    case IPF_BYTE: return 256;
    default: return 0;
    }
}

PixelFormat QlImgToolkit::Bit2Format(unsigned short bits)
{
    switch (bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: case 48:
        // The bit count itself becomes the enumerator value, so this rests on these formats being
        // numbered by their bits.
        return static_cast<PixelFormat>(bits);
    case 64:
        return IPF_DOUBLE;
    default:
        return IPF_LONGLONG;
    }
}

// Row lengths in 64 bits so that no width overflows the product; a result
// beyond the int range saturates.
namespace {

int Row(PixelFormat format, int width, int64_t unitBits)
{
    const int64_t bits = static_cast<int64_t>(width) * QlImgToolkit::BitCount(format);
    // Rounds up to whole units, then turns units into bytes: 3 pixels of IPF_RGB are 72 bits,
    // which give 12 bytes with 32-bit units, 10 with 16-bit units and 9 with 8-bit units.
    const int64_t bytes = (bits + unitBits - 1) / unitBits * (unitBits / 8);
    if (bytes > INT32_MAX)
        return INT32_MAX;
    if (bytes < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(bytes);
}

}  // namespace

int QlImgToolkit::AlignWidth(PixelFormat format, int width)
{
    return Row(format, width, 32);
}

int QlImgToolkit::AlignWidthByte(PixelFormat format, int width)
{
    return Row(format, width, 8);
}

int QlImgToolkit::AlignWidthWord(PixelFormat format, int width)
{
    return Row(format, width, 16);
}

}  // namespace Qel

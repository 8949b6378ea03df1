/*
 * Holds stateless helpers for pixel formats, ellipse axes, colours and XML or separated text. The
 * two colour functions work channel by channel and share ClampChannel, and the XML header takes
 * its encoding name from the current charset.
 */
#include "QlToolkit.h"

#include "QlDefine.h"

#include <cmath>

namespace Qel {

int QlToolkit::GetBitCount(PixelFormat format)
{
    switch (format) {
    case IPF_MONO: return 1;
    case IPF_FBIT: return 4;
    case IPF_BYTE: return 8;
    case IPF_TBYTE: return 16;
    case IPF_RGB: return 24;
    case IPF_RGBA: return 32;
    case IPF_TRGB: return 48;
    case IPF_LONGLONG: return 64;
    // From here on the format code is no longer the bit count: 320 stands for 32 bits.
    case IPF_LONG: return 32;
    case IPF_FLOAT: return 32;
    case IPF_DOUBLE: return 64;
    }
    return 0;
}

double QlToolkit::XRotateResize(double length, double cosAngle, double sinAngle, double scaleX, double scaleY)
{
    // Scales the rotated axis as a vector and takes its new length: 10 with cosine 0.6, sine 0.8
    // and scales 2 and 1 gives (12, 8), about 14.42.
    const double x = length * cosAngle * scaleX;
    const double y = length * sinAngle * scaleY;
    return std::sqrt(x * x + y * y);
}

double QlToolkit::YRotateResize(double length, double cosAngle, double sinAngle, double scaleX, double scaleY)
{
    // Sine and cosine change places because this axis is perpendicular to the other.
    const double x = length * sinAngle * scaleX;
    const double y = length * cosAngle * scaleY;
    return std::sqrt(x * x + y * y);
}

namespace {

unsigned char ClampChannel(long long v)
{
    return v > 255 ? 255 : v < 1 ? 0 : static_cast<unsigned char>(v);
}

unsigned char ContrastChannel(unsigned char c, int percent)
{
    // 127 is the fixed point. At 50 percent, 200 gains 36.5, rounded to 37, and becomes 237; 100
    // loses 14 and becomes 86.
    const double t = (c - 127.0) * percent / 100.0;
    const double r = t > 0 ? std::trunc(t + 0.5) : std::trunc(t - 0.5);
    return ClampChannel(c + static_cast<long long>(r));
}

}  // namespace

unsigned int QlToolkit::Brightness(unsigned int colour, int delta)
{
    // The sum is formed in long long so that a large delta cannot overflow before the clamp.
    return QlRGB(ClampChannel(static_cast<long long>(QlREDVAL(colour)) + delta),
                 ClampChannel(static_cast<long long>(QlGREENVAL(colour)) + delta),
                 ClampChannel(static_cast<long long>(QlBLUEVAL(colour)) + delta));
}

unsigned int QlToolkit::Contrast(unsigned int colour, int percent)
{
    return QlRGB(ContrastChannel(QlREDVAL(colour), percent), ContrastChannel(QlGREENVAL(colour), percent),
                 ContrastChannel(QlBLUEVAL(colour), percent));
}

QlString QlToolkit::GetXmlFileHeader()
{
    return QlString("<?xml version=\"1.0\" encoding=\"") + QlTextCodec::GetCharsetName(GetCurCharset()) + "\"?>";
}

QlString QlToolkit::AdjustXmlString(QlString text, int)
{
    return text;
}

bool QlToolkit::SlipString(QlString& text, QlArray<QlString>& parts, QlString outerSeparators,
                           QlString innerSeparators)
{
    // Text of blanks alone passes this test, since trimming comes later: parts is cleared and the
    // result is true.
    if (text.IsEmpty())
        return false;
    parts.RemoveAll();
    text.TrimLeft(" \r\n\t");
    text.TrimRight(" \r\n\t");
    QlArray<QlString> outer, inner;
    text.Split(outer, outerSeparators, false);
    for (int i = 0; i < outer.GetSize(); ++i) {
        // The grouping is lost in parts: "a=1;b=2" split at ";" and then "=" gives a, 1, b, 2.
        outer[i].Split(inner, innerSeparators, false);
        parts.Append(inner);
    }
    return true;
}

}  // namespace Qel

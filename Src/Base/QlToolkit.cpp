/*
 * Classifies characters by fixed code ranges, independent of the locale, and offers rounding,
 * range tests and the reduction of angles to one turn; it keeps no state.
 */
#include "QlToolkit.h"

#include <cmath>

namespace Qel {

int QlToolkit::RoundLong(double x)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The result must fit an int.
    return static_cast<int>(x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5));
}

bool QlToolkit::InRange(int v, int low, int high)
{
    return low <= v && v < high;
}

bool QlToolkit::InRange(const void* p, const void* low, const void* high)
{
    return low <= p && p < high;
}

bool QlToolkit::IsSpaceChar(char c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

bool QlToolkit::IsSpaceChar(wchar_t c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

bool QlToolkit::IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool QlToolkit::IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool QlToolkit::IsBigLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool QlToolkit::IsLittleLetter(char c)
{
    return c >= 'a' && c <= 'z';
}

bool QlToolkit::IsLeadByte(char c)
{
    return (static_cast<unsigned char>(c) & 0x80) != 0;
}

bool QlToolkit::IsAscii(unsigned short c)
{
    return c < 255;
}

namespace {

// Brings a value into [0, period) by whole periods. Repeated steps keep the
// classic results bit for bit; far-off values take fmod so they cannot hang.
void IntoPeriod(double& v, double period)
{
    // Subtracting from infinity leaves infinity, so the loops below would not end.
    if (!std::isfinite(v))
        return;
    // fmod keeps the sign, so a negative remainder still needs the last loop, which turns -30
    // degrees into 330.
    if (std::fabs(v) > period * 1e6)
        v = std::fmod(v, period);
    while (v >= period)
        v -= period;
    while (v < 0)
        v += period;
}

}  // namespace

void QlToolkit::AdjustAngle(double& degrees)
{
    IntoPeriod(degrees, 360.0);
}

void QlToolkit::AdjustRadian(double& radians)
{
    IntoPeriod(radians, 6.283185307179586);
}

}  // namespace Qel

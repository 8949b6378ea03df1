/*
 * Turns a decimal into a fraction by reducing its fractional part as millionths, then trying
 * repeating decimals when the denominator is still above 20. The whole part is put back at the
 * end: 2.75 gives 3/4, then (3 + 4 * 2)/4 = 11/4. The sign is kept apart in m_positive.
 */
#include "QlFraction.h"

#include <cmath>
#include <cstdint>

namespace Qel {

namespace {

int64_t Gcd(int64_t a, int64_t b)
{
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

QlFraction::QlFraction(int numerator, int denominator, int flag)
    : m_numerator(numerator), m_denominator(denominator), m_positive(static_cast<unsigned char>(flag))
{
}

QlFraction::QlFraction(double& value, int maxDenominator)
{
    if (value < 0) {
        m_positive = 0;
        value = -value;
    }
    if (!std::isfinite(value) || value >= 2147483647.0) {
        value = 0;  // no fraction of 32-bit parts can stand for it
        return;
    }
    const int64_t whole = static_cast<int64_t>(value);
    value -= static_cast<double>(whole);
    const double fraction = value;

    const int64_t million = 1000000;
    const int64_t n = static_cast<int64_t>((fraction + 5e-7) * 1e6);
    // A fraction that rounds up to n = 1000000 leaves remainder 0, so g is 1000000 and the
    // resulting 1/1 carries into the whole part.
    int64_t g = Gcd(million, n % million);
    int64_t num = n / g;
    int64_t den = million / g;

    // For 1/3, n is 333333 and k = 0 gives 333333/999999, which reduces to 1/3. Higher k subtract
    // the leading k digits, which stand before the repeating part.
    if (den > 20) {
        int64_t power = 1;
        for (int k = 0; k <= 5; ++k, power *= 10) {
            const int64_t a = n - static_cast<int64_t>(fraction * static_cast<double>(power));
            const int64_t b = million - power;
            g = Gcd(b, a % b);
            if (b / g < den) {
                den = b / g;
                num = a / g;
            }
        }
        if (maxDenominator > 0 && maxDenominator < den) {
            // The numerator is truncated and not reduced: 0.141592 with a limit of 100 becomes
            // 14/100.
            den = maxDenominator;
            num = n * maxDenominator / million;
        }
    }
    m_numerator = static_cast<int>(num + den * whole);
    m_denominator = static_cast<int>(den);
}

}  // namespace Qel

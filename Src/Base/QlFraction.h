// QlFraction: a decimal number approximated by a fraction with a small
// denominator (scales and ratios such as 1/3 or 11/4).
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlFraction {
public:
    QlFraction() = default;
    QlFraction(int numerator, int denominator, int flag);
    // Approximates value on six decimal places, recognising decimals that
    // repeat with a period of up to six digits. value receives the fractional
    // part of its magnitude.
    QlFraction(double& value, int maxDenominator);
    QlFraction(const QlFraction&) = default;
    QlFraction& operator=(const QlFraction&) = default;
    virtual ~QlFraction() = default;

    // 1 when the value is zero or positive, 0 when it is negative.
    unsigned char GetNegative() const { return m_positive; }
    void SetNegative(unsigned char& flag) { m_positive = flag; }
    int GetNumerator() const { return m_numerator; }
    void SetNumerator(int& numerator) { m_numerator = numerator; }
    int GetDenominator() const { return m_denominator; }
    void SetDenominator(int& denominator) { m_denominator = denominator; }

private:
    int m_numerator = 0;
    int m_denominator = 1;
    unsigned char m_positive = 1;
};

}  // namespace Qel

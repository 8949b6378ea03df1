// QlSize2D: an extent in map units.
#pragma once

#include <cmath>

#include "Base/QlDefine.h"
#include "VrAlgorithmApi.h"

namespace Qel {

// A plain pair of doubles with no range check: negative, infinite and NaN extents are stored and
// carried through the arithmetic. Only division has a guard, against divisors near 0.
struct QlSize2D {
    double cx = 0;
    double cy = 0;

    QlSize2D() = default;
    QlSize2D(double cx_, double cy_) : cx(cx_), cy(cy_) {}

    QlSize2D& operator+=(const QlSize2D& s)
    {
        cx += s.cx;
        cy += s.cy;
        return *this;
    }
    QlSize2D& operator-=(const QlSize2D& s)
    {
        cx -= s.cx;
        cy -= s.cy;
        return *this;
    }
    QlSize2D& operator*=(double f)
    {
        cx *= f;
        cy *= f;
        return *this;
    }
    // A divisor within 1e-10 of 0 leaves the size unchanged.
    QlSize2D& operator/=(double d)
    {
        if (std::fabs(d) >= 1e-10) {
            cx /= d;
            cy /= d;
        }
        return *this;
    }
};

// Relative tolerance of qlequal.
inline bool operator==(const QlSize2D& a, const QlSize2D& b) { return qlequal(a.cx, b.cx) && qlequal(a.cy, b.cy); }
// Defined through ==, so sizes that differ by less than the tolerance count as equal here too.
inline bool operator!=(const QlSize2D& a, const QlSize2D& b) { return !(a == b); }
inline QlSize2D operator+(const QlSize2D& a, const QlSize2D& b) { return QlSize2D(a.cx + b.cx, a.cy + b.cy); }
inline QlSize2D operator-(const QlSize2D& a, const QlSize2D& b) { return QlSize2D(a.cx - b.cx, a.cy - b.cy); }
inline QlSize2D operator-(const QlSize2D& s) { return QlSize2D(-s.cx, -s.cy); }
inline QlSize2D operator*(const QlSize2D& s, double f) { return QlSize2D(s.cx * f, s.cy * f); }
inline QlSize2D operator*(double f, const QlSize2D& s) { return QlSize2D(s.cx * f, s.cy * f); }
// Divisions by a value within 1e-10 of 0 return the size unchanged.
inline QlSize2D operator/(const QlSize2D& s, double d)
{
    // The same 1e-10 limit as in operator/=, so that a / d and a /= d agree for every number d.
    return std::fabs(d) < 1e-10 ? s : QlSize2D(s.cx / d, s.cy / d);
}
// Divides d by each member: 6 / (2, 3) is (3, 2). One member near 0 is enough to give up both
// quotients, so 6 / (0, 3) returns (0, 3).
inline QlSize2D operator/(double d, const QlSize2D& s)
{
    if (std::fabs(s.cx) < 1e-10 || std::fabs(s.cy) < 1e-10)
        return s;
    return QlSize2D(d / s.cx, d / s.cy);
}

}  // namespace Qel

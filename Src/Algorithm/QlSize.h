// QlSize: an integer extent in device or pixel units.
#pragma once

#include "VrAlgorithmApi.h"

namespace Qel {

// Sums and differences wrap as 32-bit signed integers do.
inline int QlWrapAdd(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
// The detour through unsigned keeps an overflow defined, where plain int subtraction would be
// undefined behaviour: INT_MIN - 1 gives INT_MAX.
inline int QlWrapSub(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)); }
// INT_MIN has no positive counterpart and comes back unchanged.
inline int QlWrapNeg(int a) { return static_cast<int>(0u - static_cast<unsigned>(a)); }

// The arithmetic treats cx and cy separately and through the wrapping helpers. Negative extents
// are accepted and nothing is clamped, so a caller that needs a real width or height has to check
// the sign itself.
struct QlSize {
    int cx = 0;
    int cy = 0;

    QlSize() = default;
    QlSize(int cx_, int cy_) : cx(cx_), cy(cy_) {}

    QlSize& operator+=(const QlSize& s)
    {
        cx = QlWrapAdd(cx, s.cx);
        cy = QlWrapAdd(cy, s.cy);
        return *this;
    }
    QlSize& operator-=(const QlSize& s)
    {
        cx = QlWrapSub(cx, s.cx);
        cy = QlWrapSub(cy, s.cy);
        return *this;
    }
};

inline bool operator==(const QlSize& a, const QlSize& b) { return a.cx == b.cx && a.cy == b.cy; }
inline bool operator!=(const QlSize& a, const QlSize& b) { return !(a == b); }
inline QlSize operator+(const QlSize& a, const QlSize& b) { return QlSize(QlWrapAdd(a.cx, b.cx), QlWrapAdd(a.cy, b.cy)); }
inline QlSize operator-(const QlSize& a, const QlSize& b) { return QlSize(QlWrapSub(a.cx, b.cx), QlWrapSub(a.cy, b.cy)); }
inline QlSize operator-(const QlSize& s) { return QlSize(QlWrapNeg(s.cx), QlWrapNeg(s.cy)); }

}  // namespace Qel

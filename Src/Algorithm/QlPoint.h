// QlPoint: an integer point in device or pixel units.
#pragma once

#include <cmath>

#include "QlSize.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class QlStream;

struct QlPoint {
    int x = 0;
    int y = 0;

    QlPoint() = default;
    QlPoint(int x_, int y_) : x(x_), y(y_) {}
    // Not explicit, so a QlSize converts wherever a QlPoint is taken.
    QlPoint(const QlSize& s) : x(s.cx), y(s.cy) {}

    QlPoint& operator=(const QlSize& s)
    {
        x = s.cx;
        y = s.cy;
        return *this;
    }

    void Offset(int dx, int dy)
    {
        // Plain + would be undefined on signed overflow, so the sums go through QlWrapAdd.
        x = QlWrapAdd(x, dx);
        y = QlWrapAdd(y, dy);
    }
    void Offset(const QlSize& s) { Offset(s.cx, s.cy); }

    QlPoint& operator+=(const QlPoint& p) { Offset(p.x, p.y); return *this; }
    QlPoint& operator+=(const QlSize& s) { Offset(s.cx, s.cy); return *this; }
    QlPoint& operator-=(const QlPoint& p)
    {
        x = QlWrapSub(x, p.x);
        y = QlWrapSub(y, p.y);
        return *this;
    }
    QlPoint& operator-=(const QlSize& s) { return *this -= QlPoint(s.cx, s.cy); }

    // Turns about center; the offsets are rounded half away from zero.
    void Rotate(const QlPoint& center, double cosA, double sinA)
    {
        // Widened before subtracting, since 2000000000 - (-2000000000) does not fit an int.
        const double dx = double(x) - double(center.x);
        const double dy = double(y) - double(center.y);
        // dx and dy hold the old offsets, so overwriting x here does not disturb y. With cosA 0
        // and sinA 1, (3, 1) about (1, 1) has dx = 2 and dy = 0 and becomes (1, 3).
        x = QlWrapAdd(center.x, Round(dx * cosA - dy * sinA));
        y = QlWrapAdd(center.y, Round(dx * sinA + dy * cosA));
    }
    void Rotate(const QlPoint& center, double angle)
    {
        // The angle is in radians, as std::cos and std::sin take it.
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        Rotate(center, c, s);
    }

private:
    static int Round(double v)
    {
        // The cast below truncates toward zero, so a half is added away from zero first: 2.5
        // becomes 3.0 and gives 3, -2.5 becomes -3.0 and gives -3.
        v = v > 0 ? v + 0.5 : v - 0.5;
        // Out of the int range (or NaN) there is no meaningful offset.
        if (!(v > -2147483649.0 && v < 2147483648.0))
            return 0;
        // The bounds reach almost one past the int range on either side, as -2147483648.5 still
        // truncates to -2147483648.
        return static_cast<int>(v);
    }
};

inline bool operator==(const QlPoint& a, const QlPoint& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const QlPoint& a, const QlPoint& b) { return !(a == b); }
inline QlPoint operator+(const QlPoint& a, const QlPoint& b) { return QlPoint(QlWrapAdd(a.x, b.x), QlWrapAdd(a.y, b.y)); }
inline QlPoint operator+(const QlPoint& a, const QlSize& b) { return QlPoint(QlWrapAdd(a.x, b.cx), QlWrapAdd(a.y, b.cy)); }
inline QlPoint operator+(const QlSize& a, const QlPoint& b) { return QlPoint(QlWrapAdd(a.cx, b.x), QlWrapAdd(a.cy, b.y)); }
inline QlPoint operator-(const QlPoint& a, const QlPoint& b) { return QlPoint(QlWrapSub(a.x, b.x), QlWrapSub(a.y, b.y)); }
inline QlPoint operator-(const QlPoint& a, const QlSize& b) { return QlPoint(QlWrapSub(a.x, b.cx), QlWrapSub(a.y, b.cy)); }
inline QlPoint operator-(const QlSize& a, const QlPoint& b) { return QlPoint(QlWrapSub(a.cx, b.x), QlWrapSub(a.cy, b.y)); }
// -(-2147483648) does not fit an int, so negation goes through QlWrapNeg.
inline QlPoint operator-(const QlPoint& p) { return QlPoint(QlWrapNeg(p.x), QlWrapNeg(p.y)); }

// Binary form: x then y, each as a 32-bit little-endian integer.
VRALGORITHM_API QlStream& operator<<(QlStream& s, const QlPoint& p);
VRALGORITHM_API QlStream& operator>>(QlStream& s, QlPoint& p);

}  // namespace Qel

// QlPoint2D: a point in map units.
//
// operator==, operator< and the divisions compare in the absolute band of
// 1e-10; EQ takes the caller's tolerance.
#pragma once

#include <cmath>

#include "Base/QlDefine.h"
#include "QlPoint.h"
#include "QlSize2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class QlStream;

struct QlPoint2D {
    double x = 0;
    double y = 0;

    QlPoint2D() = default;
    QlPoint2D(double x_, double y_) : x(x_), y(y_) {}
    QlPoint2D(const QlSize2D& s) : x(s.cx), y(s.cy) {}
    QlPoint2D(const QlPoint& p) : x(p.x), y(p.y) {}

    QlPoint2D& operator=(const QlSize2D& s)
    {
        x = s.cx;
        y = s.cy;
        return *this;
    }
    QlPoint2D& operator=(const QlPoint& p)
    {
        x = p.x;
        y = p.y;
        return *this;
    }

    // qlequal with the given tolerance on x and on y (never true for tolerance <= 0).
    bool EQ(const QlPoint2D& other, double tolerance) const
    {
        return qlequal(x, other.x, tolerance) && qlequal(y, other.y, tolerance);
    }

    void Offset(double dx, double dy)
    {
        x += dx;
        y += dy;
    }
    void Offset(const QlSize2D& s) { Offset(s.cx, s.cy); }

    QlPoint2D& operator+=(const QlPoint2D& p) { Offset(p.x, p.y); return *this; }
    QlPoint2D& operator+=(const QlSize2D& s) { Offset(s.cx, s.cy); return *this; }
    QlPoint2D& operator-=(const QlPoint2D& p) { Offset(-p.x, -p.y); return *this; }
    QlPoint2D& operator-=(const QlSize2D& s) { Offset(-s.cx, -s.cy); return *this; }
    QlPoint2D& operator*=(double f)
    {
        x *= f;
        y *= f;
        return *this;
    }
    // A divisor within 1e-10 of 0 leaves the point unchanged.
    QlPoint2D& operator/=(double d)
    {
        if (std::fabs(d) >= 1e-10) {
            x /= d;
            y /= d;
        }
        return *this;
    }

    void Rotate(const QlPoint2D& center, double cosA, double sinA)
    {
        const double dx = x - center.x;
        const double dy = y - center.y;
        x = center.x + (dx * cosA - dy * sinA);
        y = center.y + (dx * sinA + dy * cosA);
    }
    void Rotate(const QlPoint2D& center, double angle)
    {
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        Rotate(center, c, s);
    }
};

inline bool operator==(const QlPoint2D& a, const QlPoint2D& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx > -1e-10 && dx < 1e-10 && dy > -1e-10 && dy < 1e-10;
}
inline bool operator!=(const QlPoint2D& a, const QlPoint2D& b) { return !(a == b); }

// x first, then y; inside the 1e-10 band x counts as equal.
inline bool operator<(const QlPoint2D& a, const QlPoint2D& b)
{
    return a.x < b.x - 1e-10 || (a.x <= b.x + 1e-10 && a.y < b.y - 1e-10);
}

inline QlPoint2D operator+(const QlPoint2D& a, const QlPoint2D& b) { return QlPoint2D(a.x + b.x, a.y + b.y); }
inline QlPoint2D operator+(const QlPoint2D& a, const QlSize2D& b) { return QlPoint2D(a.x + b.cx, a.y + b.cy); }
inline QlPoint2D operator+(const QlSize2D& a, const QlPoint2D& b) { return QlPoint2D(a.cx + b.x, a.cy + b.y); }
inline QlPoint2D operator-(const QlPoint2D& a, const QlPoint2D& b) { return QlPoint2D(a.x - b.x, a.y - b.y); }
inline QlPoint2D operator-(const QlPoint2D& a, const QlSize2D& b) { return QlPoint2D(a.x - b.cx, a.y - b.cy); }
inline QlPoint2D operator-(const QlSize2D& a, const QlPoint2D& b) { return QlPoint2D(a.cx - b.x, a.cy - b.y); }
inline QlPoint2D operator-(const QlPoint2D& p) { return QlPoint2D(-p.x, -p.y); }
inline QlPoint2D operator*(const QlPoint2D& p, double f) { return QlPoint2D(p.x * f, p.y * f); }
inline QlPoint2D operator*(double f, const QlPoint2D& p) { return QlPoint2D(p.x * f, p.y * f); }

// Division by a value within 1e-10 of 0 saturates at the largest finite double,
// signed by the coordinate (0 counts as negative).
inline QlPoint2D operator/(const QlPoint2D& p, double d)
{
    if (std::fabs(d) < 1e-10) {
        const double big = 1.7976931348623157e308;
        return QlPoint2D(p.x > 0 ? big : -big, p.y > 0 ? big : -big);
    }
    return QlPoint2D(p.x / d, p.y / d);
}
// A coordinate within 1e-10 of 0 gives the largest finite double signed by d.
inline QlPoint2D operator/(double d, const QlPoint2D& p)
{
    const double big = d > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
    return QlPoint2D(std::fabs(p.x) < 1e-10 ? big : d / p.x, std::fabs(p.y) < 1e-10 ? big : d / p.y);
}

// Binary form: x then y as 64-bit IEEE doubles, little-endian.
VRALGORITHM_API QlStream& operator<<(QlStream& s, const QlPoint2D& p);
VRALGORITHM_API QlStream& operator>>(QlStream& s, QlPoint2D& p);

}  // namespace Qel

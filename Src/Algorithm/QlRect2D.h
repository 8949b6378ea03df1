// QlRect2D: a map rectangle, y growing upward (normal form: top >= bottom).
//
// The default rectangle has all four fields +infinity and is invalid: that is
// how an empty extent is told apart from a degenerate one. The tests compare
// in the absolute band of 1e-10, except IsIntersect (relative qlequal).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "QlPoint2D.h"
#include "QlSize2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

struct VRALGORITHM_API QlRect2D {
    double left = std::numeric_limits<double>::infinity();
    double top = std::numeric_limits<double>::infinity();
    double right = std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();

    QlRect2D() = default;
    QlRect2D(double l, double t, double r, double b) : left(l), top(t), right(r), bottom(b) {}
    // p is the lower-left corner.
    QlRect2D(const QlPoint2D& p, const QlSize2D& s) : left(p.x), top(p.y + s.cy), right(p.x + s.cx), bottom(p.y) {}
    QlRect2D(const QlPoint2D& topLeft, const QlPoint2D& bottomRight)
        : left(topLeft.x), top(topLeft.y), right(bottomRight.x), bottom(bottomRight.y)
    {
    }

    void SetRect(double l, double t, double r, double b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRect(const QlPoint2D& topLeft, const QlPoint2D& bottomRight)
    {
        SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    }
    void SetEmpty() { SetRect(0, 0, 0, 0); }

    double Width() const { return right - left; }
    double Height() const { return top - bottom; }
    QlSize2D Size() const { return QlSize2D(right - left, top - bottom); }

    // The corners are laid out as two points.
    QlPoint2D& TopLeft() { return *reinterpret_cast<QlPoint2D*>(&left); }
    const QlPoint2D& TopLeft() const { return *reinterpret_cast<const QlPoint2D*>(&left); }
    QlPoint2D& BottomRight() { return *reinterpret_cast<QlPoint2D*>(&right); }
    const QlPoint2D& BottomRight() const { return *reinterpret_cast<const QlPoint2D*>(&right); }
    QlPoint2D TopRight() const { return QlPoint2D(right, top); }
    QlPoint2D BottomLeft() const { return QlPoint2D(left, bottom); }
    QlPoint2D CenterPoint() const { return QlPoint2D((left + right) * 0.5, (top + bottom) * 0.5); }

    void SwapLeftRight()
    {
        const double t = left;
        left = right;
        right = t;
    }
    void SwapTopBottom()
    {
        const double t = top;
        top = bottom;
        bottom = t;
    }

    // All four fields finite.
    bool IsValid() const
    {
        return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
    }
    bool IsEmpty() const { return !IsValid() || Near(right, left) || Near(bottom, top); }
    bool IsNull() const
    {
        return !IsValid() || (Near(left, 0) && Near(top, 0) && Near(right, 0) && Near(bottom, 0));
    }

    // Inclusive within 1e-10; validity is not tested.
    bool PtInRect(const QlPoint2D& p) const
    {
        return (left < p.x || Near(p.x, left)) && (right > p.x || Near(p.x, right)) &&
               (top > p.y || Near(p.y, top)) && (bottom < p.y || Near(p.y, bottom));
    }
    // r inside this one.
    bool Contains(const QlRect2D& r) const
    {
        return (left < r.left || Near(left, r.left)) && (top > r.top || Near(top, r.top)) &&
               (right > r.right || Near(right, r.right)) && (bottom < r.bottom || Near(bottom, r.bottom));
    }
    // This one inside r.
    bool Withins(const QlRect2D& r) const
    {
        return (left > r.left || Near(left, r.left)) && (top < r.top || Near(top, r.top)) &&
               (right < r.right || Near(right, r.right)) && (bottom > r.bottom || Near(bottom, r.bottom));
    }
    // Touching rectangles intersect; an invalid one meets nothing.
    bool IsIntersect(const QlRect2D& r) const;

    void Normalize()
    {
        if (!IsValid())
            return;
        if (right < left)
            SwapLeftRight();
        if (top < bottom)
            SwapTopBottom();
    }

    void Offset(double dx, double dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    void Offset(const QlPoint2D& p) { Offset(p.x, p.y); }
    void Offset(const QlSize2D& s) { Offset(s.cx, s.cy); }

    // Grows outward (y up).
    void Inflate(double l, double t, double r, double b)
    {
        left -= l;
        top += t;
        right += r;
        bottom -= b;
    }
    void Inflate(double dx, double dy) { Inflate(dx, dy, dx, dy); }
    void Inflate(double d) { Inflate(d, d, d, d); }
    void Deflate(double l, double t, double r, double b) { Inflate(-l, -t, -r, -b); }
    void Deflate(double dx, double dy) { Deflate(dx, dy, dx, dy); }
    void Deflate(double d) { Deflate(d, d, d, d); }

    // Validity is not tested: on a default rectangle +infinity top and right stay.
    void Union(const QlPoint2D& p)
    {
        if (p.x < left) left = p.x;
        if (p.y > top) top = p.y;
        if (p.x > right) right = p.x;
        if (p.y < bottom) bottom = p.y;
    }
    // An invalid r adds nothing; an invalid rectangle becomes r.
    void Union(const QlRect2D& r);
    // The bounds of the four corners turned about center by angle (radians).
    void UnionRotate(const QlPoint2D& center, double angle);

    // False (nothing changed) when the rectangles do not meet.
    bool IntersectRect(const QlRect2D& r);
    bool IntersectRect(const QlRect2D& a, const QlRect2D& b);

private:
    static bool Near(double a, double b)
    {
        const double d = a - b;
        return d > -1e-10 && d < 1e-10;
    }
};

static_assert(offsetof(QlRect2D, right) == sizeof(QlPoint2D), "QlRect2D corners are two QlPoint2Ds");

// Relative qlequal on all four fields. A side that is not finite equals
// only the very same value: qlequal takes any number as equal to an
// infinity, and an infinity as unequal to itself, so a default rectangle
// would equal every rectangle but another default one.
inline bool operator==(const QlRect2D& a, const QlRect2D& b)
{
    const auto same = [](double x, double y) {
        return std::isfinite(x) && std::isfinite(y) ? qlequal(x, y) : x == y;
    };
    return same(a.left, b.left) && same(a.top, b.top) && same(a.right, b.right) && same(a.bottom, b.bottom);
}
inline bool operator!=(const QlRect2D& a, const QlRect2D& b) { return !(a == b); }

}  // namespace Qel

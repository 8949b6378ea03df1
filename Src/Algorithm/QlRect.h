// QlRect: an integer device rectangle, y growing downward.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QlPoint.h"
#include "VrAlgorithmApi.h"

namespace Qel {

// Holds an integer rectangle as four plain edges, with tests and in-place edits on them. Nothing
// keeps the edges ordered: the constructors, SetRect, Deflate and Intersection can leave left
// greater than right or top greater than bottom, and Normalize swaps them back. IsEmpty counts
// such an inverted rectangle as empty, while the containment and overlap tests compare the edges
// as they stand, so normalize first when the order is unknown. Moves and resizes go through the
// QlWrap helpers instead of plain + and -.
struct QlRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    QlRect() = default;
    QlRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    QlRect(const QlPoint& topLeft, const QlSize& size)
        : left(topLeft.x), top(topLeft.y), right(QlWrapAdd(topLeft.x, size.cx)), bottom(QlWrapAdd(topLeft.y, size.cy))
    {
    }
    QlRect(const QlPoint& topLeft, const QlPoint& bottomRight)
        : left(topLeft.x), top(topLeft.y), right(bottomRight.x), bottom(bottomRight.y)
    {
    }

    void SetRect(int l, int t, int r, int b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRect(const QlPoint& topLeft, const QlPoint& bottomRight) { SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y); }
    void SetEmpty() { SetRect(0, 0, 0, 0); }

    // Zero or negative extent on either axis is enough: (5, 5, 5, 9) is empty, although IsNull is
    // false for it.
    bool IsEmpty() const { return !(left < right && top < bottom); }
    bool IsNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

    int Width() const { return QlWrapSub(right, left); }
    int Height() const { return QlWrapSub(bottom, top); }
    QlSize Size() const { return QlSize(Width(), Height()); }

    // The corners are laid out as two points.
    QlPoint& TopLeft() { return *reinterpret_cast<QlPoint*>(&left); }
    const QlPoint& TopLeft() const { return *reinterpret_cast<const QlPoint*>(&left); }
    QlPoint& BottomRight() { return *reinterpret_cast<QlPoint*>(&right); }
    const QlPoint& BottomRight() const { return *reinterpret_cast<const QlPoint*>(&right); }
    QlPoint CenterPoint() const
    {
        // Summed in 64 bits because two large int edges would overflow. The division truncates
        // toward zero: edges 0 and 3 give 1, edges -3 and 0 give -1.
        return QlPoint(static_cast<int>((int64_t(left) + right) / 2), static_cast<int>((int64_t(top) + bottom) / 2));
    }

    void SwapLeftRight()
    {
        const int t = left;
        left = right;
        right = t;
    }
    void SwapTopBottom()
    {
        const int t = top;
        top = bottom;
        bottom = t;
    }

    // Edges count as inside.
    bool PtInRect(const QlPoint& p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
    bool Contains(const QlRect& r) const
    {
        // r is not tested for emptiness: the inverted (8, 8, 2, 2) passes as contained in (5, 5,
        // 6, 6).
        return r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
    }
    bool Withins(const QlRect& r) const { return r.Contains(*this); }
    // Touching edges intersect.
    bool Intersects(const QlRect& r) const
    {
        return !(right < r.left || r.right < left || bottom < r.top || r.bottom < top);
    }

    void Normalize()
    {
        if (right < left)
            SwapLeftRight();
        if (bottom < top)
            SwapTopBottom();
    }

    void Offset(int dx, int dy)
    {
        left = QlWrapAdd(left, dx);
        right = QlWrapAdd(right, dx);
        top = QlWrapAdd(top, dy);
        bottom = QlWrapAdd(bottom, dy);
    }
    void Offset(const QlPoint& p) { Offset(p.x, p.y); }
    void Offset(const QlSize& s) { Offset(s.cx, s.cy); }

    void Inflate(int l, int t, int r, int b)
    {
        left = QlWrapSub(left, l);
        top = QlWrapSub(top, t);
        right = QlWrapAdd(right, r);
        bottom = QlWrapAdd(bottom, b);
    }
    void Inflate(int dx, int dy) { Inflate(dx, dy, dx, dy); }
    void Inflate(int d) { Inflate(d, d, d, d); }
    void Deflate(int l, int t, int r, int b) { Inflate(QlWrapNeg(l), QlWrapNeg(t), QlWrapNeg(r), QlWrapNeg(b)); }
    void Deflate(int dx, int dy) { Deflate(dx, dy, dx, dy); }
    void Deflate(int d) { Deflate(d, d, d, d); }

    // Minima and maxima, without regard to emptiness.
    void Union(const QlRect& r)
    {
        // A default rectangle takes part as the point (0, 0): joined with (5, 5, 9, 9) it becomes
        // (0, 0, 9, 9), so start an accumulation from the first real item.
        if (r.left < left) left = r.left;
        if (r.top < top) top = r.top;
        if (r.right > right) right = r.right;
        if (r.bottom > bottom) bottom = r.bottom;
    }
    void Union(const QlPoint& p) { Union(QlRect(p.x, p.y, p.x, p.y)); }
    // No test that the two meet: a disjoint pair leaves an inverted rectangle.
    void Intersection(const QlRect& r)
    {
        // Spans 0 to 4 and 10 to 12 give left 10 and right 4, which IsEmpty then reports.
        if (r.left > left) left = r.left;
        if (r.top > top) top = r.top;
        if (r.right < right) right = r.right;
        if (r.bottom < bottom) bottom = r.bottom;
    }
};

// TopLeft and BottomRight reinterpret the fields starting at left and right as points, so the
// declaration order of the four edges must not change.
static_assert(offsetof(QlRect, right) == 2 * sizeof(int), "QlRect corners are two QlPoints");

inline bool operator==(const QlRect& a, const QlRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const QlRect& a, const QlRect& b) { return !(a == b); }

}  // namespace Qel

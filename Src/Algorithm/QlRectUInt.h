// QlRectUInt: an unsigned rectangle of tile and cell ranges, y growing upward.
#pragma once

#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRectUInt {
public:
    unsigned left = 0;
    unsigned top = 0;
    unsigned right = 0;
    unsigned bottom = 0;

    QlRectUInt() = default;
    QlRectUInt(unsigned l, unsigned t, unsigned r, unsigned b) : left(l), top(t), right(r), bottom(b) {}
    QlRectUInt(const QlRectUInt&) = default;
    QlRectUInt& operator=(const QlRectUInt&) = default;
    virtual ~QlRectUInt();

    // The larger minus the smaller: either orientation gives a non-negative size.
    unsigned Width() const { return right > left ? right - left : left - right; }
    unsigned Height() const { return top > bottom ? top - bottom : bottom - top; }

    bool operator==(const QlRectUInt& r) const
    {
        return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
    }
    bool operator!=(const QlRectUInt& r) const { return !(*this == r); }

    void SetRectEmpty() { left = top = right = bottom = 0; }
    void SetNULL() { SetRectEmpty(); }
    bool IsRectEmpty() const { return right == left || bottom == top; }
    bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }

    bool IsIntersect(const QlRectUInt& r) const
    {
        return !(right < r.left || r.right < left || r.top < bottom || top < r.bottom);
    }
    bool Contain(const QlRectUInt& r) const
    {
        return r.left >= left && r.top <= top && r.right <= right && r.bottom >= bottom;
    }
    // Stores the union of a and b; a null rectangle adds nothing. Always true.
    bool UnionRect(const QlRectUInt& a, const QlRectUInt& b);
};

}  // namespace Qel

/*
 * Joins two unsigned rectangles whose vertical edges may run either way.
 */
#include "QlRectUInt.h"

#include <algorithm>

namespace Qel {

QlRectUInt::~QlRectUInt() = default;

bool QlRectUInt::UnionRect(const QlRectUInt& a, const QlRectUInt& b)
{
    if (a.IsRectNull()) {
        *this = b;
        return true;
    }
    if (b.IsRectNull()) {
        *this = a;
        return true;
    }
    // All four bounds are computed before any field is stored, so a or b may be this object. With
    // a.top 2, a.bottom 6, b.top 9 and b.bottom 4, the result has top 2 and bottom 9.
    const unsigned l = std::min(a.left, b.left);
    const unsigned r = std::max(a.right, b.right);
    const unsigned lowY = std::min(std::min(a.top, a.bottom), std::min(b.top, b.bottom));
    const unsigned highY = std::max(std::max(a.top, a.bottom), std::max(b.top, b.bottom));
    left = l;
    right = r;
    // The vertical orientation of a decides which field takes which end.
    if (a.top < a.bottom) {
        top = lowY;
        bottom = highY;
    } else {
        top = highY;
        bottom = lowY;
    }
    return true;
}

}  // namespace Qel

/*
 * Combines map rectangles by taking minima and maxima of their edges, after IsValid or IsIntersect
 * has kept infinite fields out of the joins and intersections.
 */
#include "QlRect2D.h"

#include <algorithm>

#include "QlOpPoints.h"

namespace Qel {

bool QlRect2D::IsIntersect(const QlRect2D& r) const
{
    if (!IsValid() || !r.IsValid())
        return false;
    return (r.left < right || qlequal(right, r.left)) && (r.right > left || qlequal(left, r.right)) &&
           (r.bottom < top || qlequal(top, r.bottom)) && (r.top > bottom || qlequal(bottom, r.top));
}

void QlRect2D::Union(const QlRect2D& r)
{
    if (!r.IsValid())
        return;
    // Without this, the +infinity in top and right of a default rectangle would survive std::max.
    if (!IsValid()) {
        *this = r;
        return;
    }
    left = std::min(left, r.left);
    bottom = std::min(bottom, r.bottom);
    top = std::max(top, r.top);
    right = std::max(right, r.right);
}

void QlRect2D::UnionRotate(const QlPoint2D& center, double angle)
{
    // Copied out first, since the fields are overwritten below. The old extent is not kept: a 2 by
    // 1 rectangle given a quarter turn ends 1 wide and 2 high.
    QlPoint2D corners[4] = {{left, top}, {left, bottom}, {right, bottom}, {right, top}};
    QlOpPoints::Rotate(center, std::cos(angle), std::sin(angle), corners, 4);
    left = right = corners[0].x;
    top = bottom = corners[0].y;
    for (int i = 1; i < 4; ++i) {
        left = std::min(left, corners[i].x);
        right = std::max(right, corners[i].x);
        bottom = std::min(bottom, corners[i].y);
        top = std::max(top, corners[i].y);
    }
}

bool QlRect2D::IntersectRect(const QlRect2D& r)
{
    if (!IsIntersect(r))
        return false;
    left = std::max(left, r.left);
    bottom = std::max(bottom, r.bottom);
    right = std::min(right, r.right);
    top = std::min(top, r.top);
    return true;
}

bool QlRect2D::IntersectRect(const QlRect2D& a, const QlRect2D& b)
{
    // Working on a copy leaves this rectangle untouched on failure and lets a or b be this very
    // object.
    QlRect2D r = a;
    if (!r.IntersectRect(b))
        return false;
    *this = r;
    return true;
}

}  // namespace Qel

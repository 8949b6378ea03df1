// What the outline buffer files share: the exact point order of their
// sorted tables, the memory test before large tables and the points of an
// outline arc.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"
#include "Base/QlToolkit.h"

namespace Qel {

namespace QlBufferOutlineShared {

// x, then y, exactly (a strict weak order for std::sort).
inline bool Less(const QlPoint2D& a, const QlPoint2D& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

// Whether the free physical memory and page file hold bytes more; true
// when the status cannot be read.
bool EnoughMemory(double bytes);

// Appends the points of the arc about c from s to e (counter-clockwise, at
// most a half circle) to out, s first and e last; the inner points lie on
// the circle's fixed angles k * 180 / nSegments, so the pieces of one
// circle share their vertices.
void AppendArcPoints(const QlPoint2D& s, const QlPoint2D& e, const QlPoint2D& c, int nSegments,
                     QlArray<QlPoint2D>& out);

}  // namespace QlBufferOutlineShared

}  // namespace Qel

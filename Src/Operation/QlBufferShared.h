// What the buffer files share: the process-wide lock of the buffer
// operations and the union of one region into another.
#pragma once

#include <cmath>
#include <mutex>

#include "Algorithm/QlPoint2D.h"

namespace Qel {

class QlGeoRegion;
class QlGeometry;

namespace QlBufferShared {

// Held by every public buffer operation while it runs; recursive, since the
// operations call one another.
std::recursive_mutex& Lock();

// into = into U other; false when the union fails (into unchanged).
bool UniteInto(QlGeoRegion& into, const QlGeometry& other);

inline bool Finite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Whether every point of the sequence is finite.
inline bool Finite(const QlPoint2D* points, int count)
{
    for (int i = 0; i < count; ++i)
        if (!Finite(points[i]))
            return false;
    return true;
}

}  // namespace QlBufferShared

}  // namespace Qel

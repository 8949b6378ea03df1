// Points and multi-points of the tests.
#pragma once

#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "GeometryTestLines.h"

namespace GeometryTest {

using namespace Qel;

inline QlGeoPoint Point(double x, double y)
{
    QlGeoPoint p;
    p.Make(x, y);
    return p;
}

// Unlike Line, this sets no expectation on the result of Make; an empty vector is passed on with a
// count of 0.
inline QlGeoMultiPoint MultiPoint(const Points& points)
{
    QlGeoMultiPoint m;
    m.Make(points.data(), static_cast<int>(points.size()));
    return m;
}

}  // namespace GeometryTest

// Lines of the tests: made from points and part sizes, and read back as
// plain vectors.
#pragma once

#include "Geometry/QlGeoLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace GeometryTest {

using namespace Qel;

using Points = std::vector<QlPoint2D>;
using Sizes = std::vector<int>;

inline QlGeoLine Line(const Points& points, const Sizes& sizes)
{
    QlGeoLine line;
    EXPECT_EQ(line.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return line;
}

inline QlGeoLine Line(const Points& points)
{
    return Line(points, {static_cast<int>(points.size())});
}

inline Points PointsOf(const QlGeoLine& line)
{
    const QlPoint2D* p = line.GetPoints(0);
    return p ? Points(p, p + line.GetPointCount()) : Points();
}

inline Sizes SizesOf(const QlGeoLine& line)
{
    const int* s = line.GetPolyCounts();
    return s ? Sizes(s, s + line.GetSubCount()) : Sizes();
}

}  // namespace GeometryTest

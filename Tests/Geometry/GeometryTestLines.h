// Lines of the tests: made from points and part sizes, and read back (as
// regions are) as plain vectors.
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

inline Points PointsOf(const QlGeoParts& line)
{
    const QlPoint2D* p = line.GetPoints(0);
    return p ? Points(p, p + line.GetPointCount()) : Points();
}

inline Sizes SizesOf(const QlGeoParts& line)
{
    const int* s = line.GetPolyCounts();
    return s ? Sizes(s, s + line.GetSubCount()) : Sizes();
}

// Restored at or below the input, less than one step away on each axis.
inline void ExpectWithinOneStep(const Points& back, const Points& in, double step)
{
    ASSERT_EQ(back.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const double dx = in[i].x - back[i].x;
        const double dy = in[i].y - back[i].y;
        EXPECT_TRUE(dx >= -1e-9 && dx <= step + 1e-9 && dy >= -1e-9 && dy <= step + 1e-9)
            << "point " << i << ": (" << back[i].x << ", " << back[i].y << ") for (" << in[i].x << ", "
            << in[i].y << ")";
    }
}

}  // namespace GeometryTest

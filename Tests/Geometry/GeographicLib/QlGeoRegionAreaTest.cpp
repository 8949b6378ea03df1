// Areas of geographic regions on their equal-area plane beside
// GeographicLib's geodesic areas of the same rings, densified so that both
// follow the same parallels; the Albers plane of the bounds elsewhere, the
// cylinder about the equator. The tests wait for the projection formulas:
// while the system projects no point they are skipped.
#include "Geometry/QlGeoRegion.h"
#include "GeometryTestLog.h"
#include "GeometryTestRegions.h"
#include "Project/QlPrjCoordSys.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoRegionAreaTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        QlPoint2D p(10.5, 30.5);
        if (!Plane(43007, 10.5, 31, 30).Forward(&p, 1))
            GTEST_SKIP() << "the system does not project points yet";
    }

    QlPrjCoordSys geographic{PCS_EARTH_LONGITUDE_LATITUDE};

    // The plane of the given projection on the geographic system's datum.
    QlPrjCoordSys Plane(int type, double meridian, double parallel1, double parallel2) const
    {
        QlPrjParams params;
        params.CentralMeridian = meridian;
        params.StandardParallel1 = parallel1;
        params.StandardParallel2 = parallel2;
        return QlPrjCoordSys(geographic.GetGeoCoordSys(), QlProjection(static_cast<tagPJObjectType>(type)), params);
    }
};

struct Cell {
    double west, south, east, north;
};

// The cell's ring counterclockwise with k points a side, closed.
Points Ring(const Cell& c, int k = 20)
{
    Points ring;
    for (int i = 0; i < k; ++i)
        ring.push_back({c.west + (c.east - c.west) * i / k, c.south});
    for (int i = 0; i < k; ++i)
        ring.push_back({c.east, c.south + (c.north - c.south) * i / k});
    for (int i = 0; i < k; ++i)
        ring.push_back({c.east - (c.east - c.west) * i / k, c.north});
    for (int i = 0; i < k; ++i)
        ring.push_back({c.west, c.north - (c.north - c.south) * i / k});
    ring.push_back(ring.front());
    return ring;
}

// GeographicLib's geodesic area of the rings, holes subtracted.
double GeodesicArea(std::initializer_list<Points> rings)
{
    double total = 0;
    bool outer = true;
    for (const Points& ring : rings) {
        GeographicLib::PolygonArea polygon(GeographicLib::Geodesic::WGS84());
        for (size_t i = 0; i + 1 < ring.size(); ++i)
            polygon.AddPoint(ring[i].y, ring[i].x);
        double perimeter = 0, area = 0;
        polygon.Compute(false, true, perimeter, area);
        total += outer ? std::fabs(area) : -std::fabs(area);
        outer = false;
    }
    return total;
}

// The region's area projected through plane.
double AreaIn(QlPrjCoordSys plane, const QlGeoRegion& region)
{
    QlGeoRegion copy = region;
    copy.PJForward(&plane);
    return copy.GetArea();
}

}  // namespace

TEST_F(QlGeoRegionAreaTest, AgreesWithGeodesicAreas)
{
    const Cell cells[] = {
        {10, 30, 11, 31},                 // mid-latitude
        {-70, -45, -69, -44},             // southern
        {100, 60, 101, 61},               // far north
        {5, 0, 6, 1},                     // touching the equator
        {-0.5, -1, 0.5, 1},               // symmetric about it
        {5, 0.001, 5.01, 0.011},          // close to it, small
        {20, 45, 20.001, 45.001},         // about 100 m a side
        {179.5, -0.75, 180.25, 0.25},     // across the antimeridian, a cone of negative n
    };
    for (const Cell& c : cells) {
        const Points ring = Ring(c);
        const QlGeoRegion region = Region({ring});
        const double area = region.GetArea(&geographic);
        const double expected = GeodesicArea({ring});
        EXPECT_NEAR(area / expected, 1, 1e-5) << c.west << " " << c.south << ": " << area << " for " << expected;
    }

    // A cell with a hole, the hole running either way.
    const Cell outer = {10, 30, 11, 31}, inner = {10.25, 30.25, 10.75, 30.75};
    Points hole = Ring(inner);
    const double expected = GeodesicArea({Ring(outer), hole});
    EXPECT_NEAR(Region({Ring(outer), hole}).GetArea(&geographic) / expected, 1, 1e-5);
    std::reverse(hole.begin(), hole.end());
    EXPECT_NEAR(Region({Ring(outer), hole}).GetArea(&geographic) / expected, 1, 1e-5);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoRegionAreaTest, TheAlbersPlaneOfTheBoundsAndTheCylinderAboutTheEquator)
{
    // Away from the equator the Albers plane with the bounds' top and bottom
    // as its parallels, exactly.
    const QlGeoRegion north = Region({Ring({10, 30, 11, 31})});
    EXPECT_EQ(north.GetArea(&geographic), AreaIn(Plane(43007, 10.5, 31, 30), north));
    const QlGeoRegion south = Region({Ring({5, -2, 6, 0.5})});
    EXPECT_EQ(south.GetArea(&geographic), AreaIn(Plane(43007, 5.5, 0.5, -2), south));

    // About the equator, where the cone would flatten, the cylinder on it.
    for (const Cell& c : {Cell{-0.5, -1, 0.5, 1}, Cell{3, -0.05, 4, 0.1}}) {
        const QlGeoRegion region = Region({Ring(c)});
        const double area = region.GetArea(&geographic);
        EXPECT_TRUE(std::isfinite(area)) << c.south;
        EXPECT_EQ(area, AreaIn(Plane(43017, (c.west + c.east) / 2, 0, 0), region)) << c.south;
    }
}

TEST_F(QlGeoRegionAreaTest, TheRegionIsUnchanged)
{
    QlGeoRegion region = Region({Ring({10, 30, 11, 31}), Ring({10.25, 30.25, 10.75, 30.75})});
    const QlRect2D bounds = region.GetBounds();
    const Points points = PointsOf(region);
    EXPECT_GT(region.GetArea(&geographic), 1e9);
    EXPECT_EQ(PointsOf(region), points);
    EXPECT_EQ(SizesOf(region), Sizes({81, 81}));
    const QlRect2D after = region.GetBounds();
    EXPECT_TRUE(after.left == bounds.left && after.top == bounds.top && after.right == bounds.right &&
                after.bottom == bounds.bottom);
}

// The topology validation's region errors beside GEOS on random integer
// layers whose regions do not overlap within a layer: rule 0 between two
// layers writes, for every pair, records whose areas add up to the pair's
// GEOSIntersection_r; rule 2 writes, for every region of A, the area that
// GEOSDifference_r with the union of B leaves.
#include "Operation/QlTopoProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "GeosContext.h"
#include "TopoProcessTestKit.h"

using namespace TopoProcessKit;

namespace {

// Integer corners, with x0 < x1 and y0 < y1 for every rectangle RandomRects makes, since low
// offsets end at 4 and high ones start at 6.
struct Rect {
    int x0, y0, x1, y1;
};

// One rectangle per slot of a 5 x 5 lattice of slots of side 10 shifted by
// offset.
std::vector<Rect> RandomRects(std::mt19937& rng, int offset)
{
    std::uniform_int_distribution<int> lo(0, 4), hi(6, 10);
    std::vector<Rect> rects;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const int x = c * 10 + offset, y = r * 10 + offset;
            // Braces evaluate left to right, so the four draws come in a fixed order. Sides are 2
            // to 10 long; neighbours may share an edge (10 + 0 beside 0 + 10) but cannot overlap.
            rects.push_back({x + lo(rng), y + lo(rng), x + hi(rng), y + hi(rng)});
        }
    return rects;
}

// Keeps the order of the rectangles, as the test finds a record's id by the rectangle's index.
Shapes QlRects(const std::vector<Rect>& rects)
{
    Shapes shapes;
    for (const Rect& r : rects)
        shapes.push_back(Rings({Box(r.x0, r.y0, r.x1, r.y1)}));
    return shapes;
}

// The ring repeats its first corner to close, as GEOS requires; the caller owns the result.
GEOSGeometry* GeosRect(const GeosContext& g, const Rect& r)
{
    return g.Polygon({{double(r.x0), double(r.y0)},
                      {double(r.x1), double(r.y0)},
                      {double(r.x1), double(r.y1)},
                      {double(r.x0), double(r.y1)},
                      {double(r.x0), double(r.y0)}});
}

// Takes ownership of the geometry and destroys it, so overlay results can be passed in directly.
// Null gives 0.
double GeosArea(const GeosContext& g, GEOSGeometry* geometry)
{
    double area = 0;
    if (geometry)
        GEOSArea_r(g.h(), geometry, &area);
    GEOSGeom_destroy_r(g.h(), geometry);
    return area;
}

TEST(TopoProcessGeosTest, RegionErrorAreasOfRulesZeroAndTwoMatchGeos)
{
    GeosContext g;
    OnEachProvider([&](Store& store) {
        for (unsigned seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 rng(seed);
            // The shift by half a slot lets a rectangle of A meet up to four of B: x from 10 to 20
            // in A can reach B's columns starting at 5 and at 15.
            const std::vector<Rect> ra = RandomRects(rng, 0), rb = RandomRects(rng, 5);
            for (int rule : {0, 2}) {
                SCOPED_TRACE(rule);
                Scene scene(store, "S" + std::to_string(seed) + "R" + std::to_string(rule));
                auto* a = scene.Member("A", QlDataset::Region, QlRects(ra));
                auto* b = scene.Member("B", QlDataset::Region, QlRects(rb));
                ASSERT_TRUE(scene.topo.AddRule(a, b, QlTopoRuleMode(rule)));
                // The rectangle covers both layers, which lie within 0 to 55.
                scene.Dirty(-10, -10, 70, 70);
                ASSERT_TRUE(QlTopoProcess::ValidateTopology(&scene.topo));

                std::map<std::pair<int, int>, double> ours;
                // Several error records of one key add up. Rule 2 has no partner region in its
                // key, so its second part is 0 on both sides.
                for (const ErrorRecord& r : ReadErrors(*scene.regionErrors))
                    ours[{r.Field("VnObjectID").value_or(-1), rule == 0 ? r.Field("VnObjectID2").value_or(-1) : 0}] +=
                        AreaOf(r);
                std::map<std::pair<int, int>, double> geos;
                std::vector<GEOSGeometry*> bs;
                for (const Rect& r : rb)
                    bs.push_back(GeosRect(g, r));
                // The collection takes over the polygons in bs; destroying it frees them, and the
                // members read from it below must not be destroyed singly.
                GEOSGeometry* all = GEOSGeom_createCollection_r(g.h(), GEOS_MULTIPOLYGON, bs.data(), unsigned(bs.size()));
                for (size_t i = 0; i < ra.size(); ++i) {
                    GEOSGeometry* ga = GeosRect(g, ra[i]);
                    const int ia = scene.ids["A"][i];
                    if (rule == 0) {
                        for (size_t j = 0; j < rb.size(); ++j) {
                            const double area = GeosArea(g, GEOSIntersection_r(g.h(), ga, GEOSGetGeometryN_r(g.h(), all, int(j))));
                            // Rectangles that only touch, such as x1 = 6 against x0 = 6, intersect
                            // in area 0 and expect no record.
                            if (area > 0)
                                geos[{ia, scene.ids["B"][j]}] = area;
                        }
                    } else {
                        const double area = GeosArea(g, GEOSDifference_r(g.h(), ga, all));
                        // A region wholly covered by B leaves nothing and expects no record.
                        if (area > 0)
                            geos[{ia, 0}] = area;
                    }
                    GEOSGeom_destroy_r(g.h(), ga);
                }
                GEOSGeom_destroy_r(g.h(), all);
                ASSERT_FALSE(geos.empty());
                // Equal sizes, with every GEOS key found below, also rule out surplus errors.
                ASSERT_EQ(ours.size(), geos.size());
                for (const auto& [key, area] : geos) {
                    ASSERT_TRUE(ours.count(key)) << key.first << " " << key.second;
                    EXPECT_NEAR(ours[key], area, 1e-9) << key.first << " " << key.second;
                }
            }
        }
    });
}

}  // namespace

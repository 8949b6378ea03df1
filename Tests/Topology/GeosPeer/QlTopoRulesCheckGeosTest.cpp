// The region rule checks between two recordsets beside GEOS on integer
// layers (rectangles, some with holes, one per cell of a coarse lattice so
// that a layer does not overlap itself) against a random layer, shifted
// copies and a copy shifted by whole cells: the distinct pairs of the
// overlap check are the pairs whose interiors meet ("2********"), the ids
// of the not-covered check the regions of A with an area outside the union
// of B, and the faces handed out cover that area.
#include <geos_c.h>

#include "Geometry/QlGeoRegion.h"
#include "TopoGeosRects.h"
#include "TopoTestKit.h"
#include "Topology/QlTopoRulesCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Record i of the layer has the id 10 + i.
std::unique_ptr<MemoryRecordset> RulesGeosRecords(const TopoGeosLayer& layer)
{
    Shapes shapes;
    std::vector<int> ids;
    for (size_t i = 0; i < layer.size(); ++i) {
        const TopoGeosRect& r = layer[i];
        std::vector<QlPoint2D> points = TopoGeosRing(r.x0, r.y0, r.x1, r.y1);
        std::vector<int> counts{5};
        if (r.hole) {
            const auto hole = TopoGeosRing(r.hx0, r.hy0, r.hx1, r.hy1);
            points.insert(points.end(), hole.begin(), hole.end());
            counts.push_back(5);
        }
        auto region = std::make_unique<QlGeoRegion>();
        region->Make(points.data(), counts.data(), int(counts.size()));
        shapes.push_back(std::move(region));
        ids.push_back(10 + int(i));
    }
    return std::make_unique<MemoryRecordset>(std::move(shapes), ids);
}

struct RulesGeosExpected {
    std::set<std::pair<int, int>> pairs;
    std::set<int> uncovered;
    double uncoveredArea = 0;
};

RulesGeosExpected RulesGeosAnswer(const TopoGeos& geos, const TopoGeosLayer& a, const TopoGeosLayer& b)
{
    RulesGeosExpected e;
    std::vector<GEOSGeometry*> pa, pb;
    for (const auto& r : a)
        pa.push_back(geos.Polygon(r));
    for (const auto& r : b)
        pb.push_back(geos.Polygon(r));
    std::vector<GEOSGeometry*> copies;
    for (GEOSGeometry* p : pb)
        copies.push_back(GEOSGeom_clone_r(geos.h, p));
    GEOSGeometry* collection =
        GEOSGeom_createCollection_r(geos.h, GEOS_MULTIPOLYGON, copies.data(), unsigned(copies.size()));
    GEOSGeometry* all = GEOSUnaryUnion_r(geos.h, collection);
    GEOSGeom_destroy_r(geos.h, collection);
    for (size_t i = 0; i < pa.size(); ++i) {
        for (size_t j = 0; j < pb.size(); ++j)
            if (GEOSRelatePattern_r(geos.h, pa[i], pb[j], "2********") == 1)
                e.pairs.insert({10 + int(i), 10 + int(j)});
        GEOSGeometry* rest = GEOSDifference_r(geos.h, pa[i], all);
        double area = 0;
        if (rest)
            GEOSArea_r(geos.h, rest, &area);
        if (area > 1e-9) {
            e.uncovered.insert(10 + int(i));
            e.uncoveredArea += area;
        }
        GEOSGeom_destroy_r(geos.h, rest);
    }
    for (GEOSGeometry* p : pa)
        GEOSGeom_destroy_r(geos.h, p);
    for (GEOSGeometry* p : pb)
        GEOSGeom_destroy_r(geos.h, p);
    GEOSGeom_destroy_r(geos.h, all);
    return e;
}

}  // namespace

TEST(QlTopoRulesCheckGeos, PairsAndUncoveredRegionsAgree)
{
    TopoGeos geos;
    const TopoGeosLayer base = TopoGeosRandom(7, 5, 4);
    const struct {
        const char* name;
        TopoGeosLayer a, b;
    } cases[] = {
        {"against a random layer", base, TopoGeosRandom(11, 5, 4)},
        {"against a shifted copy", base, TopoGeosShifted(base, 5, 3)},
        {"against a copy shifted by a cell", base, TopoGeosShifted(base, 10, 0)},
        {"against itself", base, base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RulesGeosExpected e = RulesGeosAnswer(geos, c.a, c.b);
        QlTopoRulesCheck check;
        auto ra = RulesGeosRecords(c.a);
        auto rb = RulesGeosRecords(c.b);
        QlArray<int> idsA, idsB;
        ASSERT_TRUE(check.TopoCheckRegionOverlap(ra.get(), rb.get(), idsA, idsB));
        std::set<std::pair<int, int>> pairs;
        for (int i = 0; i < idsA.GetSize(); ++i)
            pairs.insert({idsA[i], idsB[i]});
        EXPECT_EQ(pairs, e.pairs);

        auto ra2 = RulesGeosRecords(c.a);
        auto rb2 = RulesGeosRecords(c.b);
        QlArray<int> ids;
        QlArray<QlGeoRegion*> regions;
        ASSERT_TRUE(check.TopoCheckRegionNotCovered(ra2.get(), rb2.get(), ids, regions));
        std::set<int> uncovered(ids.GetData(), ids.GetData() + ids.GetSize());
        EXPECT_EQ(uncovered, e.uncovered);
        double area = 0;
        for (int i = 0; i < regions.GetSize(); ++i) {
            area += std::fabs(regions[i]->GetArea());
            delete regions[i];
        }
        EXPECT_NEAR(area, e.uncoveredArea, 1e-9 * std::max(1.0, e.uncoveredArea));
    }
}

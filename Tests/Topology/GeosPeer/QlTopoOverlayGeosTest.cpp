// Region overlay beside GEOS's overlay on integer layers: per mode and per
// pair (source id, overlay id) the area of our one record equals the area
// GEOS gives the same pair (the intersection of the two polygons, or a
// polygon less the union of the other layer) within 1e-9 relative; update
// adds the overlay polygons whole. Layers are rectangles, some with holes,
// one per cell of a coarse lattice (so a layer does not overlap itself),
// against a random layer, a shifted copy (shared edges, touching corners)
// and a copy shifted by whole cells (shared edges only).
#include <geos_c.h>

#include "Engine/QlFieldInfo.h"
#include "TopoGeosRects.h"
#include "TopoTestKit.h"
#include "Topology/QlTopoOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// A layer's polygons in GEOS and their union.
struct OverlayGeosShapes {
    const TopoGeos& geos;
    std::vector<GEOSGeometry*> polygons;
    GEOSGeometry* all = nullptr;
    OverlayGeosShapes(const TopoGeos& g, const TopoGeosLayer& layer) : geos(g)
    {
        for (const TopoGeosRect& r : layer)
            polygons.push_back(geos.Polygon(r));
        std::vector<GEOSGeometry*> copies;
        for (GEOSGeometry* p : polygons)
            copies.push_back(GEOSGeom_clone_r(geos.h, p));
        GEOSGeometry* collection =
            GEOSGeom_createCollection_r(geos.h, GEOS_MULTIPOLYGON, copies.data(), unsigned(copies.size()));
        all = GEOSUnaryUnion_r(geos.h, collection);
        GEOSGeom_destroy_r(geos.h, collection);
    }
    ~OverlayGeosShapes()
    {
        for (GEOSGeometry* p : polygons)
            GEOSGeom_destroy_r(geos.h, p);
        GEOSGeom_destroy_r(geos.h, all);
    }
    OverlayGeosShapes(const OverlayGeosShapes&) = delete;
    OverlayGeosShapes& operator=(const OverlayGeosShapes&) = delete;
};

using OverlayGeosKey = std::pair<int, int>;  // (source ordinal, overlay ordinal), -1 for none

// GEOS's areas per pair for the pieces of both layers, of the source only
// and of the overlay only.
struct OverlayGeosExpected {
    std::map<OverlayGeosKey, double> both, sourceOnly, overlayOnly;
    std::vector<double> overlayWhole;
};

OverlayGeosExpected OverlayGeosAreas(const TopoGeos& geos, const TopoGeosLayer& a, const TopoGeosLayer& b)
{
    OverlayGeosShapes sa(geos, a), sb(geos, b);
    OverlayGeosExpected e;
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < b.size(); ++j) {
            GEOSGeometry* piece = GEOSIntersection_r(geos.h, sa.polygons[i], sb.polygons[j]);
            const double area = geos.Area(piece);
            GEOSGeom_destroy_r(geos.h, piece);
            if (area > 1e-9)
                e.both[{int(i), int(j)}] = area;
        }
        GEOSGeometry* rest = GEOSDifference_r(geos.h, sa.polygons[i], sb.all);
        const double area = geos.Area(rest);
        GEOSGeom_destroy_r(geos.h, rest);
        if (area > 1e-9)
            e.sourceOnly[{int(i), -1}] = area;
    }
    for (size_t j = 0; j < b.size(); ++j) {
        GEOSGeometry* rest = GEOSDifference_r(geos.h, sb.polygons[j], sa.all);
        const double area = geos.Area(rest);
        GEOSGeom_destroy_r(geos.h, rest);
        if (area > 1e-9)
            e.overlayOnly[{-1, int(j)}] = area;
        e.overlayWhole.push_back(geos.Area(sb.polygons[j]));
    }
    return e;
}

// Writes a layer with the field ORD (its ordinal) into a new region dataset.
QlDatasetVector* OverlayGeosWrite(Store& store, const char* name, const TopoGeosLayer& layer)
{
    QlDatasetVector* dataset = store.NewDataset(name, QlDataset::Region);
    if (!dataset || !dataset->CreateField("ORD", QlFieldInfo::Int32, 4, 0))
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (size_t i = 0; i < layer.size(); ++i) {
        const TopoGeosRect& r = layer[i];
        std::vector<QlPoint2D> points = TopoGeosRing(r.x0, r.y0, r.x1, r.y1);
        std::vector<int> counts = {5};
        if (r.hole) {
            const std::vector<QlPoint2D> hole = TopoGeosRing(r.hx0, r.hy0, r.hx1, r.hy1);
            points.insert(points.end(), hole.begin(), hole.end());
            counts.push_back(5);
        }
        QlGeoRegion region;
        region.Make(points.data(), counts.data(), int(counts.size()));
        if (rs->AddNew(&region, 0) == -1)
            return nullptr;
        rs->SetFieldValue(QlString("ORD"), QlVariant(int(i)));
        if (rs->Update() <= 0)
            return nullptr;
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

void OverlayGeosExpectNear(double got, double want, const std::string& what)
{
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

// Runs every mode over the two layers and compares with GEOS.
void OverlayGeosCompare(Store& store, const TopoGeosLayer& a, const TopoGeosLayer& b)
{
    const TopoGeos geos;
    const OverlayGeosExpected e = OverlayGeosAreas(geos, a, b);
    QlDatasetVector* source = OverlayGeosWrite(store, "GA", a);
    QlDatasetVector* overlay = OverlayGeosWrite(store, "GB", b);
    ASSERT_TRUE(source && overlay);
    for (int mode = 0; mode < 6; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        QlDatasetVector* result = store.NewDataset("GR", QlDataset::Region);
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(result->CreateField("SORD", QlFieldInfo::Int32, 4, 0));
        ASSERT_TRUE(result->CreateField("OORD", QlFieldInfo::Int32, 4, 0));
        QlArray<QlString> sourceFields, overlayFields, resultFields;
        sourceFields.Add("ORD");
        overlayFields.Add("ORD");
        resultFields.Add("SORD");
        resultFields.Add("OORD");
        QlRecordset* rsA = source->Query(QlQueryDef());
        QlRecordset* rsB = overlay->Query(QlQueryDef());
        QlTopoOverlay overlayer;
        EXPECT_TRUE(overlayer.OverlayRegions(rsA, rsB, result, sourceFields, overlayFields, resultFields,
                                             QlTopoOverlay::QlTopoOverlayMode(mode)));
        source->ReleaseRecordset(rsA);
        overlay->ReleaseRecordset(rsB);

        // Ours per pair; update's overlay regions carry the overlay's own
        // ordinal in SORD (the source list names ORD) and come after the
        // source-only pieces, which have no OORD.
        std::map<OverlayGeosKey, double> ours;
        std::vector<double> whole;
        result->Open();
        QlRecordset* rs = result->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlGeometry* geometry = nullptr;
        int records = 0;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), ++records) {
            ASSERT_TRUE(rs->GetGeometry(geometry) && geometry);
            QlVariant s, o;
            const int sourceOrd =
                rs->GetFieldValue(QlString("SORD"), s) && s.GetType() != QlVariant::VarNull ? s.ToInt() : -1;
            const int overlayOrd =
                rs->GetFieldValue(QlString("OORD"), o) && o.GetType() != QlVariant::VarNull ? o.ToInt() : -1;
            if (mode == 5 && records >= int(e.sourceOnly.size())) {
                whole.push_back(geometry->GetArea());
                continue;
            }
            const OverlayGeosKey key{sourceOrd, overlayOrd};
            EXPECT_EQ(ours.count(key), 0u) << "pair " << key.first << "," << key.second << " written twice";
            ours[key] = geometry->GetArea();
        }
        delete geometry;
        result->ReleaseRecordset(rs);

        std::map<OverlayGeosKey, double> want;
        const bool both = mode == 0 || mode == 2 || mode == 4;
        const bool sourceOnly = mode != 0;
        const bool overlayOnly = mode == 3 || mode == 4;
        if (both)
            want.insert(e.both.begin(), e.both.end());
        if (sourceOnly)
            want.insert(e.sourceOnly.begin(), e.sourceOnly.end());
        if (overlayOnly)
            want.insert(e.overlayOnly.begin(), e.overlayOnly.end());
        EXPECT_EQ(ours.size(), want.size());
        for (const auto& [key, area] : want) {
            const std::string what = "pair " + std::to_string(key.first) + "," + std::to_string(key.second);
            auto it = ours.find(key);
            if (it == ours.end()) {
                ADD_FAILURE() << what << " missing (GEOS area " << area << ")";
                continue;
            }
            OverlayGeosExpectNear(it->second, area, what);
        }
        if (mode == 5) {
            std::vector<double> expected = e.overlayWhole;
            ASSERT_EQ(whole.size(), expected.size());
            for (size_t i = 0; i < whole.size(); ++i)
                OverlayGeosExpectNear(whole[i], expected[i], "overlay region " + std::to_string(i));
        }
        EXPECT_TRUE(store.Get()->DeleteDataset(QlString("GR")));
    }
    EXPECT_TRUE(store.Get()->DeleteDataset(QlString("GA")));
    EXPECT_TRUE(store.Get()->DeleteDataset(QlString("GB")));
}

}  // namespace

TEST(QlTopoOverlayGeos, RandomLayersAgree)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    for (unsigned seed : {11u, 23u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        OverlayGeosCompare(store, TopoGeosRandom(seed, 4, 3),
                           TopoGeosShifted(TopoGeosRandom(seed + 1, 4, 3), 3, 4));
    }
}

// Shared edges, touching corners and holes: a layer against itself shifted
// by half a cell, by a whole cell, and unshifted.
TEST(QlTopoOverlayGeos, DegenerateLayersAgree)
{
    const struct {
        const char* what;
        int dx, dy;
    } cases[] = {{"half a cell", 5, 5}, {"a whole cell", 10, 0}, {"itself", 0, 0}};
    OnEachProvider([&](Store& store) {
        const TopoGeosLayer layer = TopoGeosRandom(5, 3, 3);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            OverlayGeosCompare(store, layer, TopoGeosShifted(layer, c.dx, c.dy));
        }
    });
}

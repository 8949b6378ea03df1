// Network building beside GEOS: the lines coded as dangling in a street
// lattice with single-line stubs are the dangles GEOSPolygonize_full lists,
// on both providers.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Builds one set of lines and finds its dangles twice: once through GEOS, and once per provider by
// building a network and collecting the edges whose VnTopoError is not 0. Both results become sets
// of end-point pairs, so edge order and direction do not matter, and a missing or an extra edge
// fails the comparison.
void NetworkGeosQuiet(const char*, ...) {}

using NetworkGeosKey = std::pair<std::pair<double, double>, std::pair<double, double>>;

// Orders the two ends lexicographically: the stub (0,7)-(-0.5,7.25) is keyed from (-0.5,7.25)
// whichever way it was drawn. Coordinates are compared exactly, so both sides must carry the input
// values through unchanged.
NetworkGeosKey NetworkGeosKeyOf(QlPoint2D a, QlPoint2D b)
{
    std::pair<double, double> p{a.x, a.y}, q{b.x, b.y};
    return p < q ? NetworkGeosKey{p, q} : NetworkGeosKey{q, p};
}

// The end pairs of the dangles GEOS finds among the lines.
std::set<NetworkGeosKey> NetworkGeosDangles(const Shapes& shapes)
{
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSContext_setNoticeHandler_r(h, NetworkGeosQuiet);
    GEOSContext_setErrorHandler_r(h, NetworkGeosQuiet);
    std::vector<GEOSGeometry*> lines;
    for (const auto& shape : shapes) {
        const auto* line = static_cast<const QlGeoLine*>(shape.get());
        const int m = line->GetPointCount();
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(m), 2);
        for (int i = 0; i < m; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), line->GetPoints(0)[i].x, line->GetPoints(0)[i].y);
        lines.push_back(GEOSGeom_createLineString_r(h, seq));
    }
    // The collection owns the lines.
    GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size()));
    GEOSGeometry *cuts = nullptr, *dangles = nullptr, *invalid = nullptr;
    GEOSGeometry* polygons = GEOSPolygonize_full_r(h, all, &cuts, &dangles, &invalid);
    std::set<NetworkGeosKey> result;
    // If polygonizing fails, this stays null and the result is empty, which the caller's check for
    // a non-empty set turns into a test failure.
    if (dangles)
        for (int i = 0; i < GEOSGetNumGeometries_r(h, dangles); ++i) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, dangles, i));
            unsigned size = 0;
            GEOSCoordSeq_getSize_r(h, seq, &size);
            double x0, y0, x1, y1;
            GEOSCoordSeq_getXY_r(h, seq, 0, &x0, &y0);
            // The first and last points are enough to identify a dangle here, since the input
            // lines have two points each.
            GEOSCoordSeq_getXY_r(h, seq, size - 1, &x1, &y1);
            result.insert(NetworkGeosKeyOf(QlPoint2D(x0, y0), QlPoint2D(x1, y1)));
        }
    // The polygonizer's four results belong to the caller, and they have to go before the context
    // is finished.
    for (GEOSGeometry* g : {polygons, cuts, dangles, invalid, all})
        if (g)
            GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
    return result;
}

}  // namespace

TEST(QlTopoNetworkGeos, DanglingEdgesAreTheDanglesOfGeos)
{
    const int m = 20;
    Shapes shapes;
    // Each lattice edge is its own unit line, 21 * 20 = 420 in each direction, so lines already
    // meet end to end. Even corner nodes join two edges, which leaves the lattice itself without
    // dangles.
    for (int r = 0; r <= m; ++r)
        for (int c = 0; c < m; ++c)
            shapes.push_back(Line({{double(c), double(r)}, {double(c + 1), double(r)}}));
    for (int c = 0; c <= m; ++c)
        for (int r = 0; r < m; ++r)
            shapes.push_back(Line({{double(c), double(r)}, {double(c), double(r + 1)}}));
    // Stubs: outward from the west and north sides, and one inward (its
    // start free) on the east side.
    for (int r = 2; r < m; r += 5)
        shapes.push_back(Line({{0, double(r)}, {-0.5, r + 0.25}}));
    for (int c = 3; c < m; c += 6)
        shapes.push_back(Line({{double(c), double(m)}, {c + 0.3, m + 0.6}}));
    // Runs from the free tip (20.7,4.2) to the lattice node (20,4), so a dangle at a line's start
    // is covered too. With four stubs to the west and three to the north, eight are expected.
    shapes.push_back(Line({{m + 0.7, 4.2}, {double(m), 4}}));
    const std::set<NetworkGeosKey> dangles = NetworkGeosDangles(shapes);
    // Without this, two empty sets would compare equal and the test would pass without checking a
    // dangle.
    ASSERT_FALSE(dangles.empty());

    OnEachProvider([&](Store& store) {
        QlDatasetVector* lines = store.NewDataset("geoslines", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(Write(*lines, shapes).size(), shapes.size());
        QlDatasetVector* network = store.NewDataset("geosnet", QlDataset::Network);
        ASSERT_NE(network, nullptr);
        QlDatasetVector* nodes = network->GetChildDataset();
        ASSERT_NE(nodes, nullptr);
        QlTopoBuild build(lines);
        ASSERT_TRUE(build.TopoBuildNetwork(lines, nodes, network));
        std::set<NetworkGeosKey> coded;
        QlRecordset* rs = network->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QlVariant code;
            ASSERT_TRUE(rs->GetFieldValue("VnTopoError", code));
            if (code.ToInt() == 0)
                continue;
            ASSERT_TRUE(rs->GetGeometry(geometry));
            const auto* line = static_cast<const QlGeoLine*>(geometry);
            coded.insert(NetworkGeosKeyOf(line->GetPoints(0)[0], line->GetPoints(0)[line->GetPointCount() - 1]));
        }
        delete geometry;
        network->ReleaseRecordset(rs);
        EXPECT_EQ(coded, dangles);
    });
}

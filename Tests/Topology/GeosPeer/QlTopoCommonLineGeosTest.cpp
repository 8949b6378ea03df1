// Picking up lines and polygons beside GEOS on both providers: the lines
// picked up over a lattice of squares, broken at every vertex, are the
// segments of GEOSUnaryUnion of the squares' boundaries; the rings picked up
// from regions with holes and islands keep the areas GEOS gives their outer
// rings and their unfilled holes.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoOperators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Each test has GEOS work out its reference once, then holds every provider's output against it.
// The lines test reduces both sides to a multiset of direction-free segments, so order, direction
// and grouping into lines drop out while a doubled segment still fails. The polygons test sums
// ring areas while building its input and compares two totals, shells and open holes. The GEOS
// context must outlive the geometries made through it, so each test declares it first.
void CommonLineGeosQuiet(const char*, ...) {}

using CommonLineGeosSegments = std::multiset<std::tuple<long, long, long, long>>;

void CommonLineGeosAdd(CommonLineGeosSegments& segments, double ax, double ay, double bx, double by)
{
    std::tuple<long, long, long, long> s{std::lround(ax), std::lround(ay), std::lround(bx), std::lround(by)};
    if (std::tie(std::get<2>(s), std::get<3>(s)) < std::tie(std::get<0>(s), std::get<1>(s)))
        s = {std::get<2>(s), std::get<3>(s), std::get<0>(s), std::get<1>(s)};
    segments.insert(s);
}

// The handle is initialised before the constructor body runs, so the handlers go onto a live
// context. A copy would finish the same context twice; pass this by reference.
struct CommonLineGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    CommonLineGeos()
    {
        GEOSContext_setNoticeHandler_r(h, CommonLineGeosQuiet);
        GEOSContext_setErrorHandler_r(h, CommonLineGeosQuiet);
    }
    ~CommonLineGeos() { GEOS_finish_r(h); }

    // The points must form a closed ring, last equal to first. GEOS takes ownership of the
    // sequence, so it is not destroyed here.
    GEOSGeometry* Ring(const QlPoint2D* p, int n) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n), 2);
        for (int i = 0; i < n; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), p[i].x, p[i].y);
        return GEOSGeom_createLinearRing_r(h, seq);
    }
    GEOSGeometry* Polygon(const QlPoint2D* p, int n) const
    {
        return GEOSGeom_createPolygon_r(h, Ring(p, n), nullptr, 0);
    }
    // Accepts a single line as well as a collection, since GEOS reports one part for a simple
    // geometry. Parts and sequences are borrowed from g and must not be destroyed. A part of n
    // points yields n - 1 segments.
    void Segments(const GEOSGeometry* g, CommonLineGeosSegments& out) const
    {
        const int parts = GEOSGetNumGeometries_r(h, g);
        for (int k = 0; k < parts; ++k) {
            const GEOSGeometry* line = GEOSGetGeometryN_r(h, g, k);
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, line);
            unsigned size = 0;
            GEOSCoordSeq_getSize_r(h, seq, &size);
            double px = 0, py = 0;
            for (unsigned i = 0; i < size; ++i) {
                double x = 0, y = 0;
                GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
                if (i > 0)
                    CommonLineGeosAdd(out, px, py, x, y);
                px = x;
                py = y;
            }
        }
    }
};

}  // namespace

TEST(QlTopoCommonLineGeos, LatticeLinesAreTheUnionOfBoundaries)
{
    const int side = 100;
    CommonLineGeos g;
    const Shapes squares = LatticeSquares(side, side, 1);
    std::vector<GEOSGeometry*> boundaries;
    for (const auto& shape : squares) {
        const auto* region = static_cast<const QlGeoRegion*>(shape.get());
        GEOSGeometry* polygon = g.Polygon(region->GetPoints(0), region->GetPointCount());
        boundaries.push_back(GEOSBoundary_r(g.h, polygon));
        GEOSGeom_destroy_r(g.h, polygon);
    }
    // The collection takes over the boundaries, so destroying it frees them too and the pointers
    // in the vector need no cleanup of their own.
    GEOSGeometry* all =
        GEOSGeom_createCollection_r(g.h, GEOS_GEOMETRYCOLLECTION, boundaries.data(), unsigned(boundaries.size()));
    GEOSGeometry* united = GEOSUnaryUnion_r(g.h, all);
    ASSERT_NE(united, nullptr);
    CommonLineGeosSegments expected;
    g.Segments(united, expected);
    GEOSGeom_destroy_r(g.h, united);
    GEOSGeom_destroy_r(g.h, all);
    // 101 rows of 100 edges in each direction give 2 * 100 * 101 = 20200; with shared edges still
    // doubled it would be 4 * 100 * 100 = 40000.
    ASSERT_EQ(expected.size(), size_t(2 * side * (side + 1)));

    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Lattice", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Write(*regions, squares);
        QlDatasetVector* output = store.NewDataset("LatticeLines", QlDataset::Line);
        ASSERT_NE(output, nullptr);
        QlTopoOperators op;
        ASSERT_TRUE(op.PickUpLine(regions, output, 0));
        output->Open();
        QlRecordset* rs = output->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        CommonLineGeosSegments got;
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ASSERT_TRUE(rs->GetGeometry(geometry));
            const auto* line = static_cast<const QlGeoLine*>(geometry);
            const QlPoint2D* p = line->GetPoints(0);
            // Splitting each line into its segments keeps the comparison independent of how many
            // vertices an output line has.
            for (int i = 0; i + 1 < line->GetPointCount(); ++i)
                CommonLineGeosAdd(got, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y);
        }
        delete geometry;
        output->ReleaseRecordset(rs);
        EXPECT_EQ(got, expected);
    });
}

// Squares with square holes in a row; every other hole is filled by an
// island region, and every third square has a second outer ring.
TEST(QlTopoCommonLineGeos, PolygonRingsKeepTheirAreas)
{
    CommonLineGeos g;
    // Five points, the first repeated to close the ring, clockwise from the top left. Outer rings
    // and holes share this winding, so it does not tell them apart.
    auto square = [](double x, double y, double s) {
        return std::vector<QlPoint2D>{{x, y + s}, {x + s, y + s}, {x + s, y}, {x, y}, {x, y + s}};
    };
    Shapes shapes;
    double shells = 0, unfilled = 0;
    auto area = [&](const std::vector<QlPoint2D>& ring) {
        GEOSGeometry* polygon = g.Polygon(ring.data(), int(ring.size()));
        double a = 0;
        GEOSArea_r(g.h, polygon, &a);
        GEOSGeom_destroy_r(g.h, polygon);
        return a;
    };
    for (int k = 0; k < 12; ++k) {
        const double x = 20.0 * k;
        // Squares start 20 apart and are 10 wide, so neighbours do not touch. The largest hole, at
        // k = 11, spans x + 4.3 to x + 8.05 and y 3 to 6.75, still inside its square.
        const auto outer = square(x, 0, 10), hole = square(x + 1 + 0.3 * k, 3, 1 + 0.25 * k);
        auto region = std::make_unique<QlGeoRegion>();
        region->AddSub(outer.data(), int(outer.size()));
        region->AddSub(hole.data(), int(hole.size()));
        shells += area(outer);
        if (k % 3 == 0) {
            const auto extra = square(x, 12, 3);
            region->AddSub(extra.data(), int(extra.size()));
            shells += area(extra);
        }
        shapes.push_back(std::move(region));
        // The island reuses the hole's exact points, so that area counts as a shell instead of an
        // open hole. Over all k the shells come to 1270.75 and the open holes to 41.875.
        if (k % 2 == 0) {
            auto island = std::make_unique<QlGeoRegion>();
            island->AddSub(hole.data(), int(hole.size()));
            shells += area(hole);
            shapes.push_back(std::move(island));
        } else {
            unfilled += area(hole);
        }
    }
    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("WithHoles", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Write(*regions, shapes);
        QlDatasetVector* output = store.NewDataset("Rings", QlDataset::Region);
        ASSERT_NE(output, nullptr);
        QlRecordset* rs = regions->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlTopoOperators op;
        ASSERT_TRUE(op.PickUpPolygon(rs, output, 0));
        regions->ReleaseRecordset(rs);
        output->Open();
        rs = output->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        double outerArea = 0, holeArea = 0;
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QlVariant user;
            ASSERT_TRUE(rs->GetFieldValue(QlString("VnUserID"), user));
            ASSERT_TRUE(rs->GetGeometry(geometry));
            // A VnUserID of -1 puts the row's area in the hole total, any other value in the outer
            // one. The absolute value keeps ring winding from affecting the sums.
            const double a = std::fabs(static_cast<QlGeoRegion*>(geometry)->GetArea());
            (user.ToInt() == -1 ? holeArea : outerArea) += a;
        }
        delete geometry;
        output->ReleaseRecordset(rs);
        EXPECT_NEAR(outerArea, shells, 1e-9);
        EXPECT_NEAR(holeArea, unfilled, 1e-9);
    });
}

// Polygon building into regions beside GEOSPolygonize: the pieces of a
// lattice, random segment soups and a quad-tree of squares with inset
// squares, all noded by GEOSNode, written as one line a noded piece on both
// providers. The faces' areas (holes subtracted) agree within 1e-9
// relative, and their hole counts agree where no face touches itself;
// GEOS's faces of area below 1e-10 are no faces of ours.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Serves as both the notice and the error handler and drops the message. A failed GEOS call
// therefore shows up only in its return value, which is why the callers test the noded and
// polygonized results for null.
void PolygonizeGeosQuiet(const char*, ...) {}

// Owns one GEOS context for as long as the object lives. Geometries made through h must be
// destroyed before the object goes, and it is passed by reference because a copy would finish the
// same handle a second time.
struct PolygonizeGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    PolygonizeGeos()
    {
        GEOSContext_setNoticeHandler_r(h, PolygonizeGeosQuiet);
        GEOSContext_setErrorHandler_r(h, PolygonizeGeosQuiet);
    }
    ~PolygonizeGeos() { GEOS_finish_r(h); }

    // Builds a two-dimensional line string from the points in their order. The caller owns the
    // result and destroys it with the same context, unless it hands it on to a collection.
    GEOSGeometry* LineOf(const std::vector<QlPoint2D>& points) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, points[i].x, points[i].y);
        // The line string takes over the sequence, so seq is not destroyed here.
        return GEOSGeom_createLineString_r(h, seq);
    }

    // The lines noded: one point list a noded piece.
    std::vector<std::vector<QlPoint2D>> Node(const std::vector<std::vector<QlPoint2D>>& lines) const
    {
        std::vector<GEOSGeometry*> parts;
        for (const auto& l : lines)
            parts.push_back(LineOf(l));
        // The collection takes over the lines but not the array that lists them. Destroying all at
        // the end frees them too; destroying the entries of parts as well would free them twice.
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, parts.data(), unsigned(parts.size()));
        GEOSGeometry* noded = GEOSNode_r(h, all);
        std::vector<std::vector<QlPoint2D>> pieces;
        // GEOSNode gives null on failure. The function then returns an empty list, which a caller
        // has to tell apart from a good answer itself.
        if (noded) {
            for (int i = 0; i < GEOSGetNumGeometries_r(h, noded); ++i) {
                // Both the N-th geometry and its sequence are borrowed from noded, so their points
                // are copied into piece before noded is destroyed.
                const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, noded, i));
                unsigned n = 0;
                GEOSCoordSeq_getSize_r(h, seq, &n);
                std::vector<QlPoint2D> piece(n);
                for (unsigned j = 0; j < n; ++j)
                    GEOSCoordSeq_getXY_r(h, seq, j, &piece[j].x, &piece[j].y);
                pieces.push_back(piece);
            }
            GEOSGeom_destroy_r(h, noded);
        }
        GEOSGeom_destroy_r(h, all);
        return pieces;
    }

    // The faces of GEOSPolygonize: (area, holes).
    std::vector<std::pair<double, int>> Faces(const std::vector<std::vector<QlPoint2D>>& pieces) const
    {
        std::vector<GEOSGeometry*> lines;
        for (const auto& p : pieces)
            lines.push_back(LineOf(p));
        // Unlike the collection in Node, polygonizing leaves its input lines with the caller,
        // hence the loop that destroys them afterwards. The pieces must already be noded: lines
        // that cross without a shared end point form no corner there.
        GEOSGeometry* result = GEOSPolygonize_r(h, lines.data(), unsigned(lines.size()));
        std::vector<std::pair<double, int>> faces;
        if (result) {
            for (int i = 0; i < GEOSGetNumGeometries_r(h, result); ++i) {
                const GEOSGeometry* polygon = GEOSGetGeometryN_r(h, result, i);
                double area = 0;
                // GEOS's area of a polygon is net of its holes. A square of side 4 with an inset
                // square of side 2 gives two faces: (12, 1) for the frame and (4, 0) for the
                // inset.
                GEOSArea_r(h, polygon, &area);
                // A ring of area below 1e-10 closes no face of ours (the
                // slivers that noding rounds into being).
                if (area >= 1e-10)
                    faces.emplace_back(area, GEOSGetNumInteriorRings_r(h, polygon));
            }
            GEOSGeom_destroy_r(h, result);
        }
        for (GEOSGeometry* l : lines)
            GEOSGeom_destroy_r(h, l);
        return faces;
    }
};

// Our faces of the pieces written into a line dataset of the store.
bool PolygonizeOurFaces(Store& store, const std::vector<std::vector<QlPoint2D>>& pieces,
                        std::vector<std::pair<double, int>>& faces)
{
    Shapes shapes;
    for (const auto& p : pieces)
        shapes.push_back(Line(p));
    QlDatasetVector* dataset = store.NewDataset("PolygonizeLines", QlDataset::Line);
    if (!dataset)
        return false;
    // All pieces must have been written before building. A lost piece could open a ring, and the
    // faces would then differ for a reason that has nothing to do with the builder.
    if (Write(*dataset, shapes).size() != shapes.size())
        return false;
    QlArray<QlGeoRegion*> regions;
    QlTopoBuild builder;
    const bool ok = builder.TopoBuildPolygon(dataset, regions);
    // Runs even when the build reports failure, because the regions handed out belong to this
    // function and have to be deleted either way. On failure faces may thus hold a partial answer,
    // so callers check the result first.
    for (int i = 0; i < regions.GetSize(); ++i) {
        if (!regions[i])
            continue;
        // One sub-object is the outer ring and the rest are holes: two sub-objects mean one hole,
        // which matches GEOS's count of interior rings.
        faces.emplace_back(regions[i]->GetArea(), regions[i]->GetSubCount() - 1);
        delete regions[i];
    }
    return ok;
}

// Our faces built into a result region dataset of the store, the scratch
// dataset in the other provider.
bool PolygonizeOurRecords(Store& store, Store& other, const std::vector<std::vector<QlPoint2D>>& pieces,
                          std::vector<std::pair<double, int>>& faces)
{
    Shapes shapes;
    for (const auto& p : pieces)
        shapes.push_back(Line(p));
    QlDatasetVector* lines = store.NewDataset("PolygonizeLines", QlDataset::Line);
    QlDatasetVector* result = store.NewDataset("PolygonizeResult", QlDataset::Region);
    QlDatasetVector* scratch = other.NewDataset("PolygonizeScratch", QlDataset::Region);
    // The null tests come first, so that lines is dereferenced only once all three datasets exist.
    if (!lines || !result || !scratch || Write(*lines, shapes).size() != shapes.size())
        return false;
    QlTopoBuild builder;
    if (!builder.TopoBuildPolygon(lines, result, scratch, 0))
        return false;
    if (!result->Open())
        return false;
    QlRecordset* rs = result->Query(QlQueryDef());
    if (!rs)
        return false;
    // The same pointer goes into GetGeometry for each record and is deleted once after the loop.
    // Deleting it inside the loop without resetting it would pass a dangling pointer to the next
    // call.
    QlGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(g) && g)
            faces.emplace_back(g->GetArea(), g->GetSubCount() - 1);
    delete g;
    result->ReleaseRecordset(rs);
    return true;
}

// Areas within 1e-9 relative as multisets; hole counts as multisets when
// asked.
void PolygonizeCompare(std::vector<std::pair<double, int>> ours, std::vector<std::pair<double, int>> theirs,
                       bool holes)
{
    std::vector<double> a, b;
    std::vector<int> ha, hb;
    for (auto& f : ours) {
        a.push_back(f.first);
        ha.push_back(f.second);
    }
    for (auto& f : theirs) {
        b.push_back(f.first);
        hb.push_back(f.second);
    }
    // Areas and hole counts are sorted apart from each other, not as pairs. With pairs, two areas
    // that differ only by rounding could sort in a different order on the two sides and set the
    // wrong hole counts against each other.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Must precede the loop, which indexes b by the size of a. A failure leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(ours.size(), theirs.size());
    // The tolerance scales with the face: an area of 16 may differ by 1.6e-8.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-9 * std::fabs(b[i])) << "face " << i;
    if (holes) {
        std::sort(ha.begin(), ha.end());
        std::sort(hb.begin(), hb.end());
        EXPECT_EQ(ha, hb);
    }
}

// Whether some face of GEOS's has a hole touching its shell or another
// hole, where our walk gives one ring through the touching point instead.
bool PolygonizeTouchingHoles(const PolygonizeGeos& geos, const std::vector<std::vector<QlPoint2D>>& pieces)
{
    std::vector<GEOSGeometry*> lines;
    for (const auto& p : pieces)
        lines.push_back(geos.LineOf(p));
    // Polygonizes afresh because Faces keeps numbers and no geometry. No area limit applies here,
    // so a touching hole in a tiny face also counts.
    GEOSGeometry* result = GEOSPolygonize_r(geos.h, lines.data(), unsigned(lines.size()));
    bool touching = false;
    for (int i = 0; result && i < GEOSGetNumGeometries_r(geos.h, result) && !touching; ++i) {
        const GEOSGeometry* polygon = GEOSGetGeometryN_r(geos.h, result, i);
        const int holes = GEOSGetNumInteriorRings_r(geos.h, polygon);
        // The shell comes first and the holes follow, so the pair loop below covers shell against
        // hole as well as hole against hole. The rings are borrowed from result, which has to
        // outlive them.
        std::vector<const GEOSGeometry*> rings = {GEOSGetExteriorRing_r(geos.h, polygon)};
        for (int j = 0; j < holes; ++j)
            rings.push_back(GEOSGetInteriorRingN_r(geos.h, polygon, j));
        // Stops at the first touching pair, since one such face is enough to make the hole counts
        // incomparable. The areas are still compared. GEOSIntersects gives 2 on an exception,
        // which the test against 1 does not take for a touch.
        for (size_t x = 0; x < rings.size() && !touching; ++x)
            for (size_t y = x + 1; y < rings.size() && !touching; ++y)
                touching = GEOSIntersects_r(geos.h, rings[x], rings[y]) == 1;
    }
    if (result)
        GEOSGeom_destroy_r(geos.h, result);
    for (GEOSGeometry* l : lines)
        GEOSGeom_destroy_r(geos.h, l);
    return touching;
}

// A quad-tree over [0, 64]^2: cells split at random to depth 4, some
// leaves holding an inset square (a hole of the leaf and a face of its own).
void PolygonizeQuadTree(std::mt19937& random, double x, double y, double side, int depth,
                        std::vector<std::vector<QlPoint2D>>& lines)
{
    // A cell's outline is added before any split, so it overlaps the outlines of its children and
    // neighbours. The lines need noding before they can be polygonized.
    lines.push_back({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
    std::uniform_int_distribution<int> pick(0, 3);
    // A cell above depth 0 splits three times in four. At depth 0 the first draw is skipped, so
    // the order of these tests and of the recursive calls decides which tree a seed gives.
    if (depth > 0 && pick(random) != 0) {
        const double h = side / 2;
        PolygonizeQuadTree(random, x, y, h, depth - 1, lines);
        PolygonizeQuadTree(random, x + h, y, h, depth - 1, lines);
        PolygonizeQuadTree(random, x, y + h, h, depth - 1, lines);
        PolygonizeQuadTree(random, x + h, y + h, h, depth - 1, lines);
    } else if (pick(random) < 2) {
        // The margin of a quarter side keeps the inset clear of the leaf's outline. From side 64,
        // depth 4 gives leaves of side 4, a margin of 1 and an inset of side 2, all exact in
        // double.
        const double m = side / 4;
        lines.push_back({{x + m, y + m}, {x + side - m, y + m}, {x + side - m, y + side - m}, {x + m, y + side - m},
                         {x + m, y + m}});
    }
}

}  // namespace

TEST(QlTopoPolygonizeGeos, LatticePiecesGiveUnitSquares)
{
    // Seven points a side give 84 unit pieces and 36 squares. The pieces meet only at lattice
    // points, so they go in without noding.
    const int N = 7;
    std::vector<std::vector<QlPoint2D>> pieces;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            if (c + 1 < N)
                pieces.push_back({{double(c), double(r)}, {double(c + 1), double(r)}});
            if (r + 1 < N)
                pieces.push_back({{double(c), double(r)}, {double(c), double(r + 1)}});
        }
    PolygonizeGeos geos;
    const auto theirs = geos.Faces(pieces);
    ASSERT_EQ(int(theirs.size()), (N - 1) * (N - 1));
    OnEachProvider([&](Store& store) {
        std::vector<std::pair<double, int>> ours;
        ASSERT_TRUE(PolygonizeOurFaces(store, pieces, ours));
        ASSERT_EQ(int(ours.size()), (N - 1) * (N - 1));
        for (const auto& f : ours) {
            EXPECT_NEAR(f.first, 1, 1e-12);
            EXPECT_EQ(f.second, 0);
        }
        PolygonizeCompare(ours, theirs, true);
    });
}

TEST(QlTopoPolygonizeGeos, NodedSoupsGiveGeosFaces)
{
    PolygonizeGeos geos;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<std::vector<QlPoint2D>> lines;
        for (const auto& shape : Soup(30, 16, seed)) {
            // The cast is unchecked and relies on Soup handing out lines. The points are copied
            // into lines, as the shapes last no longer than the loop.
            const QlGeoLine* line = static_cast<const QlGeoLine*>(shape.get());
            lines.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
        const auto pieces = geos.Node(lines);
        // Node returns nothing when noding fails. Without this stop, both sides could agree on
        // having no faces and the test would pass.
        ASSERT_FALSE(pieces.empty());
        const auto theirs = geos.Faces(pieces);
        // Depends on GEOS's faces alone, so it is worked out once for both providers.
        const bool holes = !PolygonizeTouchingHoles(geos, pieces);
        OnEachProvider([&](Store& store) {
            std::vector<std::pair<double, int>> ours;
            ASSERT_TRUE(PolygonizeOurFaces(store, pieces, ours));
            PolygonizeCompare(ours, theirs, holes);
        });
    }
}

TEST(QlTopoPolygonizeGeos, QuadTreeOfSquaresGivesGeosFacesAndHoles)
{
    PolygonizeGeos geos;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::vector<QlPoint2D>> lines;
        PolygonizeQuadTree(random, 0, 0, 64, 4, lines);
        const auto pieces = geos.Node(lines);
        const auto theirs = geos.Faces(pieces);
        ASSERT_FALSE(theirs.empty());
        OnEachProvider([&](Store& store) {
            std::vector<std::pair<double, int>> ours;
            ASSERT_TRUE(PolygonizeOurFaces(store, pieces, ours));
            // Hole counts can be compared unconditionally here: a leaf has at most one hole, and
            // that hole lies strictly inside it.
            PolygonizeCompare(ours, theirs, true);
        });
    }
}

TEST(QlTopoPolygonizeGeos, NodedSoupsIntoDatasetsGiveGeosFaces)
{
    PolygonizeGeos geos;
    for (unsigned seed = 11; seed <= 13; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<std::vector<QlPoint2D>> lines;
        for (const auto& shape : Soup(20, 12, seed)) {
            const QlGeoLine* line = static_cast<const QlGeoLine*>(shape.get());
            lines.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
        const auto pieces = geos.Node(lines);
        const auto theirs = geos.Faces(pieces);
        const bool holes = !PolygonizeTouchingHoles(geos, pieces);
        for (Provider provider : kProviders) {
            SCOPED_TRACE(ProviderName(provider));
            Store store(provider);
            // The scratch dataset goes to the opposite provider, so the loop tries the build
            // across providers in both directions.
            Store other(provider == Provider::Workspace ? Provider::FileDatabase : Provider::Workspace);
            std::vector<std::pair<double, int>> ours;
            ASSERT_TRUE(PolygonizeOurRecords(store, other, pieces, ours));
            PolygonizeCompare(ours, theirs, holes);
        }
    }
}

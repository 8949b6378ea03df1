// The overlay analyst's region modes beside GEOS OverlayNG on random
// integer layers with holes: the total area of each mode and, for erase,
// identity and intersect, the area of every (source, operation) pair.
#include "Operation/QlOverlayAnalyst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "GeosContext.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// An axis-aligned box on integer corners, with (x0, y0) the lower left and (x1, y1) the upper
// right. When hole is set, QlBox and GeosBox both cut out the same box inset by one unit on each
// side, so the two libraries start from identical shapes.
struct Box {
    int x0, y0, x1, y1;
    bool hole;
};

// One box per cell of a 4 x 4 lattice of cells of side 10 shifted by
// offset, so that the boxes of one layer never overlap; some with a hole.
std::vector<Box> RandomLayer(std::mt19937& rng, int offset)
{
    // The low corner lies 0 to 3 into its cell and the high one 6 to 10, so a side is 3 to 10 long
    // and even the smallest box leaves a hole of 1 x 1 after the inset. A coin of 0 out of 0, 1, 2
    // gives about one box in three a hole.
    std::uniform_int_distribution<int> lo(0, 3), hi(6, 10), coin(0, 2);
    std::vector<Box> boxes;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // With an offset of 5 the lattice moves by half a cell, so one box of that layer can
            // reach into four cells of the unshifted layer. A high corner at 10 may touch the next
            // cell's box at 0, which shares an edge but no area.
            const int x = c * 10 + offset, y = r * 10 + offset;
            // A braced list is evaluated from left to right, so the draws come in a fixed order
            // (x0, y0, x1, y1, coin) and a seed repeats its layer. Reordering them would change
            // all later boxes.
            boxes.push_back({x + lo(rng), y + lo(rng), x + hi(rng), y + hi(rng), coin(rng) == 0});
        }
    return boxes;
}

// Five points, counterclockwise, the first repeated to close the ring. Holes are built by this
// function too and so run the same way as their shell.
std::vector<QlPoint2D> Ring(int x0, int y0, int x1, int y1)
{
    return {{double(x0), double(y0)}, {double(x1), double(y0)}, {double(x1), double(y1)},
            {double(x0), double(y1)}, {double(x0), double(y0)}};
}

std::unique_ptr<QlGeometry> QlBox(const Box& b)
{
    // The rings lie one after the other in one array, and counts tells where each ends: {5} for a
    // plain box, {5, 5} and ten points for one with a hole.
    std::vector<QlPoint2D> points = Ring(b.x0, b.y0, b.x1, b.y1);
    std::vector<int> counts = {5};
    if (b.hole) {
        auto inner = Ring(b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1);
        points.insert(points.end(), inner.begin(), inner.end());
        counts.push_back(5);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The polygon takes over the shell and the hole ring, so neither is destroyed here; the caller
// owns the polygon that comes back. The array of holes stays ours, which is why the address of a
// local will do.
GEOSGeometry* GeosBox(const GeosContext& g, const Box& b)
{
    GEOSGeometry* hole = nullptr;
    if (b.hole)
        hole = GEOSGeom_createLinearRing_r(g.h(), g.Sequence(Ring(b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1)));
    return GEOSGeom_createPolygon_r(g.h(), GEOSGeom_createLinearRing_r(g.h(), g.Sequence(Ring(b.x0, b.y0, b.x1, b.y1))),
                                    hole ? &hole : nullptr, hole ? 1 : 0);
}

// Consumes its argument: the geometry is destroyed after measuring, so the result of a GEOS
// operation can be passed in directly. A caller that still needs its geometry must pass a clone. A
// null result counts as 0.
double Area(const GeosContext& g, GEOSGeometry* geometry)
{
    double a = 0;
    if (geometry) {
        GEOSArea_r(g.h(), geometry, &a);
        GEOSGeom_destroy_r(g.h(), geometry);
    }
    return a;
}

// The counterpart of Area for lines, with the same ownership: the argument is gone afterwards, and
// null gives 0.
double Length(const GeosContext& g, GEOSGeometry* geometry)
{
    double length = 0;
    if (geometry) {
        GEOSLength_r(g.h(), geometry, &length);
        GEOSGeom_destroy_r(g.h(), geometry);
    }
    return length;
}

// The union of clones of the parts.
GEOSGeometry* Collection(const GeosContext& g, const std::vector<GEOSGeometry*>& originals)
{
    // A GEOS collection takes ownership of its members. Cloning keeps the originals alive for the
    // tests, which go on using them one by one and destroy them at the end.
    std::vector<GEOSGeometry*> parts;
    for (GEOSGeometry* x : originals)
        parts.push_back(GEOSGeom_clone_r(g.h(), x));
    GEOSGeometry* c = GEOSGeom_createCollection_r(g.h(), GEOS_MULTIPOLYGON, parts.data(), unsigned(parts.size()));
    // The union leaves its input alone, so the collection is destroyed here together with the
    // clones. The caller owns the union.
    GEOSGeometry* u = GEOSUnaryUnion_r(g.h(), c);
    GEOSGeom_destroy_r(g.h(), c);
    return u;
}

// Writes the boxes in their order, so that the position of an identifier in ReadIDs can stand for
// the index of a box; the pair check of the region test rests on this. Returns null when the
// dataset cannot be made, which the callers assert on.
QlDatasetVector* Layer(Store& store, const char* name, const std::vector<Box>& boxes)
{
    QlDatasetVector* dataset = store.NewDataset(name, QlDataset::Region);
    if (!dataset)
        return nullptr;
    Shapes shapes;
    for (const Box& b : boxes)
        shapes.push_back(QlBox(b));
    Write(*dataset, shapes);
    dataset->ComputeBounds();
    return dataset;
}

}  // namespace

TEST(OverlayAnalystGeos, RegionModesOnRandomLayers)
{
    GeosContext g;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        // Both layers draw from one generator, a before b, so b depends on how many numbers a has
        // used.
        const std::vector<Box> a = RandomLayer(rng, 0), b = RandomLayer(rng, 5);
        std::vector<GEOSGeometry*> ga, gb;
        for (const Box& x : a)
            ga.push_back(GeosBox(g, x));
        for (const Box& x : b)
            gb.push_back(GeosBox(g, x));
        std::map<std::pair<int, int>, double> pairs;
        double intersect = 0;
        for (size_t i = 0; i < ga.size(); ++i)
            for (size_t j = 0; j < gb.size(); ++j) {
                // Boxes that merely touch meet in a line or a point of area 0. They get no entry,
                // since the result is expected to hold no record for them.
                const double area = Area(g, GEOSIntersection_r(g.h(), ga[i], gb[j]));
                if (area > 0)
                    pairs[{int(i), int(j)}] = area;
                // Boxes of one layer do not overlap, so the sum over the pairs is also the area
                // common to the two whole layers.
                intersect += area;
            }
        GEOSGeometry* ua = Collection(g, ga);
        GEOSGeometry* ub = Collection(g, gb);
        // Erase and identity: what each source box keeps outside every
        // operation box, under no operation identifier (-1).
        std::map<std::pair<int, int>, double> outside;
        for (size_t i = 0; i < ga.size(); ++i) {
            const double area = Area(g, GEOSDifference_r(g.h(), ga[i], ub));
            if (area > 0)
                outside[{int(i), -1}] = area;
        }
        // Area destroys what it is given, and ua is still needed by the three operations below,
        // hence the clone.
        const double areaA = Area(g, GEOSGeom_clone_r(g.h(), ua));
        const double erase = Area(g, GEOSDifference_r(g.h(), ua, ub));
        const double symmetric = Area(g, GEOSSymDifference_r(g.h(), ua, ub));
        const double all = Area(g, GEOSUnion_r(g.h(), ua, ub));
        GEOSGeom_destroy_r(g.h(), ua);
        GEOSGeom_destroy_r(g.h(), ub);
        // Identity only splits the source, so its total is the source area. Update puts the
        // operation layer in place of what it covers: the source outside plus the whole operation
        // layer is again the area of the union. Clip and intersect share an area and differ here
        // only in that intersect is also checked by pair.
        const std::pair<QlOverlayAnalyst::QlOverlayMode, double> modes[] = {
            {QlOverlayAnalyst::OverlayClip, intersect},      {QlOverlayAnalyst::OverlayErase, erase},
            {QlOverlayAnalyst::OverlayIdentity, areaA},      {QlOverlayAnalyst::OverlayIntersect, intersect},
            {QlOverlayAnalyst::OverlaySymmetric, symmetric}, {QlOverlayAnalyst::OverlayUnion, all},
            {QlOverlayAnalyst::OverlayUpdate, all},
        };
        OnEachProvider([&](Store& store) {
            int n = 0;
            for (const auto& m : modes) {
                // The tag is the position in modes, not the mode's own value. It advances before
                // the skip below, so the names of the datasets stay tied to the position on both
                // kinds of provider.
                const std::string tag = std::to_string(n++);
                // The file database refuses a record the region overlay
                // writes in these modes (11030 after its 39269).
                if (store.GetProvider() == Provider::FileDatabase &&
                    (m.first == 2 || m.first == 4 || m.first == 5))
                    continue;
                QlDatasetVector* src = Layer(store, ("S" + tag).c_str(), a);
                QlDatasetVector* op = Layer(store, ("O" + tag).c_str(), b);
                QlDatasetVector* res = store.NewDataset(("R" + tag).c_str(), QlDataset::Region);
                // A failed assertion returns from the lambda only, not from the test body.
                ASSERT_TRUE(src && op && res);
                // These lists turn the identifiers found in the result back into box indices, the
                // keys used on the GEOS side.
                const std::vector<int> srcIDs = ReadIDs(*src), opIDs = ReadIDs(*op);
                QlOverlayAnalyst analyst;
                ASSERT_TRUE(analyst.Overlay(src, op, res, m.first)) << "mode " << m.first;
                // Per (source, operation) pair where the result carries the
                // identifiers of both or of the source alone.
                const bool perPair = m.first == QlOverlayAnalyst::OverlayIntersect ||
                                     m.first == QlOverlayAnalyst::OverlayIdentity ||
                                     m.first == QlOverlayAnalyst::OverlayErase;
                res->Open();
                QlRecordset* rs = res->Query(QlQueryDef());
                ASSERT_TRUE(rs);
                double total = 0;
                std::map<std::pair<int, int>, double> got;
                // One pointer serves all the records: GetGeometry takes it by reference, and the
                // single delete comes after the loop.
                QlGeometry* geometry = nullptr;
                for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
                    if (!rs->GetGeometry(geometry) || !geometry)
                        continue;
                    const double area = geometry->GetArea();
                    total += area;
                    if (perPair) {
                        QlVariant s, o;
                        rs->GetFieldValue(QlString("VnID_1"), s);
                        // Erase is checked by source alone, so o keeps its default value there and
                        // is expected to match no operation identifier.
                        if (m.first != QlOverlayAnalyst::OverlayErase)
                            rs->GetFieldValue(QlString("VnID_2"), o);
                        // An identifier that is not found gives the length of the list. For the
                        // operation side that becomes -1, the key under which outside holds the
                        // uncovered parts.
                        const auto si = std::find(srcIDs.begin(), srcIDs.end(), s.ToInt()) - srcIDs.begin();
                        const auto oi = std::find(opIDs.begin(), opIDs.end(), o.ToInt()) - opIDs.begin();
                        // Areas are added up because one pair may come back as several records,
                        // for example when a hole splits the common part.
                        got[{int(si), oi < long(opIDs.size()) ? int(oi) : -1}] += area;
                    }
                }
                delete geometry;
                res->ReleaseRecordset(rs);
                // The tolerance is relative: for an area of 500 it allows 5e-7.
                EXPECT_NEAR(total, m.second, 1e-9 * m.second) << "seed " << seed << " mode " << m.first;
                if (perPair) {
                    std::map<std::pair<int, int>, double> expected;
                    // Intersect expects the pairs, erase the outside parts and identity both. The
                    // keys cannot collide, as the second number is -1 only in outside.
                    if (m.first != QlOverlayAnalyst::OverlayErase)
                        expected = pairs;
                    if (m.first != QlOverlayAnalyst::OverlayIntersect)
                        expected.insert(outside.begin(), outside.end());
                    // The sizes are compared first because got[...] below inserts a 0 for a
                    // missing key. With equal sizes, a wrong key still shows up as 0 against a
                    // positive area.
                    ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " mode " << m.first;
                    for (const auto& p : expected)
                        EXPECT_NEAR(got[p.first], p.second, 1e-9 * p.second)
                            << "mode " << m.first << ", pair " << p.first.first << "," << p.first.second;
                }
            }
        });
        for (GEOSGeometry* x : ga)
            GEOSGeom_destroy_r(g.h(), x);
        for (GEOSGeometry* x : gb)
            GEOSGeom_destroy_r(g.h(), x);
    }
}

// Lines and points over the same operation layers: the lengths (lines) and
// counts (points) of intersect, erase and identity beside GEOS's
// intersection with each region and difference with their union. Points lie
// at half-integer places, never on a ring.
TEST(OverlayAnalystGeos, LineAndPointModesOnRandomLayers)
{
    GeosContext g;
    for (unsigned seed = 1; seed <= 2; ++seed) {
        std::mt19937 rng(100 + seed);
        const std::vector<Box> b = RandomLayer(rng, 5);
        // The operation boxes lie between 5 and 45, so coordinates from 0 to 45 give places both
        // inside and outside the layer.
        std::uniform_int_distribution<int> at(0, 45);
        std::vector<std::vector<QlPoint2D>> lines;
        std::vector<QlPoint2D> points;
        for (int i = 0; i < 60; ++i) {
            // Rising in x, so that no line runs back over itself (GEOS
            // would count such a stretch once).
            const double x = at(rng) % 30;
            // The second vertex lies 1 to 8 to the right of the first and the third 10 to 17, so x
            // rises at both steps whatever is drawn.
            lines.push_back({{x, double(at(rng))}, {x + 1 + at(rng) % 8, double(at(rng))},
                             {x + 10 + at(rng) % 8, double(at(rng))}});
            // Box and hole edges have integer coordinates, so a point at .5 is clearly inside or
            // outside and the counts can be compared exactly.
            points.push_back({at(rng) + 0.5, at(rng) + 0.5});
        }
        std::vector<GEOSGeometry*> gb;
        for (const Box& x : b)
            gb.push_back(GeosBox(g, x));
        GEOSGeometry* ub = Collection(g, gb);
        double inside = 0, outside = 0;
        int pointsInside = 0, pointsOutside = 0;
        for (const auto& l : lines) {
            GEOSGeometry* gl = g.Line(l);
            // Measured against each region in turn, not the union: a stretch along an edge shared
            // by two boxes counts once for each of them. The part outside must miss all regions,
            // so it is taken from the union.
            for (GEOSGeometry* r : gb)
                inside += Length(g, GEOSIntersection_r(g.h(), gl, r));
            outside += Length(g, GEOSDifference_r(g.h(), gl, ub));
            GEOSGeom_destroy_r(g.h(), gl);
        }
        for (const QlPoint2D& p : points) {
            GEOSGeometry* gp = GEOSGeom_createPointFromXY_r(g.h(), p.x, p.y);
            // The GEOS predicate returns 2 on an error, so the comparison with 1 counts only a
            // true answer as inside. A point in a hole is outside.
            const bool in = GEOSIntersects_r(g.h(), gp, ub) == 1;
            pointsInside += in;
            pointsOutside += !in;
            GEOSGeom_destroy_r(g.h(), gp);
        }
        GEOSGeom_destroy_r(g.h(), ub);
        for (GEOSGeometry* x : gb)
            GEOSGeom_destroy_r(g.h(), x);
        const struct {
            QlOverlayAnalyst::QlOverlayMode mode;
            double length;
            int points;
        } modes[] = {
            {QlOverlayAnalyst::OverlayClip, inside, pointsInside},
            {QlOverlayAnalyst::OverlayErase, outside, pointsOutside},
            {QlOverlayAnalyst::OverlayIdentity, inside + outside, pointsInside + pointsOutside},
            {QlOverlayAnalyst::OverlayIntersect, inside, pointsInside},
        };
        OnEachProvider([&](Store& store) {
            QlDatasetVector* ls = store.NewDataset("Lines", QlDataset::Line);
            QlDatasetVector* ps = store.NewDataset("Points", QlDataset::Point);
            QlDatasetVector* op = Layer(store, "O", b);
            ASSERT_TRUE(ls && ps && op);
            Shapes lineShapes, pointShapes;
            for (const auto& l : lines)
                lineShapes.push_back(Line(l));
            for (const QlPoint2D& p : points)
                pointShapes.push_back(Point(p.x, p.y));
            Write(*ls, lineShapes);
            Write(*ps, pointShapes);
            ls->ComputeBounds();
            ps->ComputeBounds();
            int n = 0;
            for (const auto& m : modes) {
                const std::string tag = std::to_string(n++);
                // The file database refuses the pieces outside every region
                // in identity (36700 for each), as it refuses records of the
                // region overlay's identity.
                if (store.GetProvider() == Provider::FileDatabase && m.mode == QlOverlayAnalyst::OverlayIdentity)
                    continue;
                // The sources and the operation layer are shared by all modes of a provider; only
                // the results are made anew.
                QlDatasetVector* rl = store.NewDataset(("RL" + tag).c_str(), QlDataset::Line);
                QlDatasetVector* rp = store.NewDataset(("RP" + tag).c_str(), QlDataset::Point);
                ASSERT_TRUE(rl && rp);
                QlOverlayAnalyst analyst;
                ASSERT_TRUE(analyst.Overlay(ls, op, rl, m.mode)) << "lines, mode " << m.mode;
                ASSERT_TRUE(analyst.Overlay(ps, op, rp, m.mode)) << "points, mode " << m.mode;
                double length = 0;
                // The comma operator opens the dataset before the query runs on it.
                QlRecordset* rs = (rl->Open(), rl->Query(QlQueryDef()));
                ASSERT_TRUE(rs);
                QlGeometry* geometry = nullptr;
                for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                    if (rs->GetGeometry(geometry) && geometry)
                        length += geometry->GetLength();
                delete geometry;
                rl->ReleaseRecordset(rs);
                rp->Open();
                EXPECT_NEAR(length, m.length, 1e-9 * m.length) << "seed " << seed << " mode " << m.mode;
                // For points the number of result records is compared, not their places.
                EXPECT_EQ(int(ReadIDs(*rp).size()), m.points) << "seed " << seed << " mode " << m.mode;
            }
        });
    }
}

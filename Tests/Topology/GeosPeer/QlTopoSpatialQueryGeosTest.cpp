// The spatial query's point and line-grid workers beside GEOS predicates:
// random simple lines, points and rectangles (some with a hole) on a small
// integer grid, where points on boundaries, collinear stretches, touching
// ends, T and X contacts are common. The walked records come from a dataset
// of each provider; every worker and code is held against the GEOS
// predicate or DE-9IM pattern that states the same relation.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

void SpatialQueryGeosQuiet(const char*, ...) {}

// Owns a GEOS context. What Of returns belongs to the caller, who must destroy it before this
// object finishes the context.
struct SpatialQueryGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    SpatialQueryGeos()
    {
        GEOSContext_setNoticeHandler_r(h, SpatialQueryGeosQuiet);
        GEOSContext_setErrorHandler_r(h, SpatialQueryGeosQuiet);
    }
    ~SpatialQueryGeos() { GEOS_finish_r(h); }
    SpatialQueryGeos(const SpatialQueryGeos&) = delete;
    SpatialQueryGeos& operator=(const SpatialQueryGeos&) = delete;

    GEOSCoordSequence* Sequence(const QlPoint2D* p, int n) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n), 2);
        for (int i = 0; i < n; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), p[i].x, p[i].y);
        return seq;
    }
    // The geometry of a point, line, region or multipoint of ours.
    GEOSGeometry* Of(const QlGeometry& g) const
    {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!g.GetSpatialData(points, counts, parts, 0))
            return nullptr;
        const QlPoint2D* p = points.GetData();
        switch (g.GetType()) {
            case QlGeometry::GeoPoint:
                return GEOSGeom_createPointFromXY_r(h, p[0].x, p[0].y);
            case QlGeometry::GeoMultiPoint: {
                std::vector<GEOSGeometry*> members;
                int n = 0;
                // The counts are summed over the parts, so the members come out the same whether
                // the points lie in one part or in several.
                for (int i = 0; i < parts; ++i)
                    n += counts[i];
                for (int i = 0; i < n; ++i)
                    members.push_back(GEOSGeom_createPointFromXY_r(h, p[i].x, p[i].y));
                return GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, members.data(), unsigned(members.size()));
            }
            case QlGeometry::GeoLine:
                return GEOSGeom_createLineString_r(h, Sequence(p, counts[0]));
            case QlGeometry::GeoRegion: {
                std::vector<GEOSGeometry*> holes;
                // The increment moves at past ring i before i is raised, so at is the start of the
                // ring to come: counts {5, 5} put the hole at point 5.
                int at = counts[0];
                for (int i = 1; i < parts; at += counts[i], ++i)
                    holes.push_back(GEOSGeom_createLinearRing_r(h, Sequence(p + at, counts[i])));
                return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, Sequence(p, counts[0])), holes.data(),
                                                unsigned(holes.size()));
            }
            default:
                return nullptr;
        }
    }
};

// A GEOS answer about (grid object, walked record).
using SpatialQueryGeosTruth = std::function<bool(SpatialQueryGeos&, const GEOSGeometry*, const GEOSGeometry*)>;

// The nine characters take interior, boundary and exterior of a in that order, each against
// interior, boundary and exterior of b. T asks for a meeting, 0, 1 or 2 for one of that dimension,
// and * for nothing; so *T******* means that a's interior meets b's boundary. The lambda keeps
// only the pointer, so the pattern must outlive it, as the literals passed here do.
SpatialQueryGeosTruth SpatialQueryGeosPattern(const char* pattern)
{
    return [pattern](SpatialQueryGeos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSRelatePattern_r(geos.h, a, b, pattern) == 1;
    };
}

// Touching needs interiors apart and a boundary met in one of three ways, which no single pattern
// can say, hence GEOS's own predicate.
SpatialQueryGeosTruth SpatialQueryGeosTouches()
{
    return [](SpatialQueryGeos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSTouches_r(geos.h, a, b) == 1;
    };
}

SpatialQueryGeosTruth SpatialQueryGeosIntersects()
{
    return [](SpatialQueryGeos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSIntersects_r(geos.h, a, b) == 1;
    };
}

// A random simple open line of 2 to 4 vertices on 0 ... extent.
std::unique_ptr<QlGeometry> SpatialQueryGeosLine(std::mt19937& random, int extent, SpatialQueryGeos& geos)
{
    // Draws until a line passes. The two cheap checks come first; GEOS then rejects lines that
    // cross or retrace themselves, which four vertices allow. A line that GEOS can't build or
    // judge is drawn again as well.
    std::uniform_int_distribution<int> at(0, extent), vertices(2, 4);
    for (;;) {
        std::vector<QlPoint2D> points;
        for (int n = vertices(random), i = 0; i < n; ++i)
            points.emplace_back(at(random), at(random));
        if (points.front() == points.back())
            continue;
        bool repeated = false;
        for (size_t i = 1; i < points.size(); ++i)
            repeated = repeated || points[i] == points[i - 1];
        if (repeated)
            continue;
        auto line = Line(points);
        GEOSGeometry* g = geos.Of(*line);
        const bool simple = g && GEOSisSimple_r(geos.h, g) == 1;
        GEOSGeom_destroy_r(geos.h, g);
        if (simple)
            return line;
    }
}

// A random rectangle on 0 ... extent, every third one with a hole.
std::unique_ptr<QlGeometry> SpatialQueryGeosRegion(std::mt19937& random, int extent)
{
    // The corner lies on 0 ... extent - 1 and a side is at most half the extent, so with extent 8
    // a rectangle can start at 7 and reach 11, past the points and random lines drawn on 0 ... 8.
    std::uniform_int_distribution<int> at(0, extent - 1), side(1, extent / 2);
    const int x = at(random), y = at(random), w = side(random), h = side(random);
    // Only rectangles with both sides of 3 or more may get a hole, and then one in three on
    // average. A width of 3 at x = 2 gives a hole from 3 to 4; its ring runs against the shell's.
    if (w >= 3 && h >= 3 && random() % 3 == 0) {
        const std::vector<QlPoint2D> ring = {{double(x), double(y)},
                                             {double(x + w), double(y)},
                                             {double(x + w), double(y + h)},
                                             {double(x), double(y + h)},
                                             {double(x), double(y)},
                                             {double(x + 1), double(y + 1)},
                                             {double(x + 1), double(y + h - 1)},
                                             {double(x + w - 1), double(y + h - 1)},
                                             {double(x + w - 1), double(y + 1)},
                                             {double(x + 1), double(y + 1)}};
        const int counts[2] = {5, 5};
        auto region = std::make_unique<QlGeoRegion>();
        region->Make(ring.data(), counts, 2);
        return region;
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(QlRect2D(x, y + h, x + w, y), 1);
    return region;
}

using SpatialQueryGeosWorker = std::function<unsigned char(QlTopoSpatialQuery&, TopoGridEnv&, QlRecordset*,
                                                           QlArray<int>&, QlTopoOperators::QlTopoType)>;

// One relation to test: code goes to the worker, and truth gets the grid object first and the
// walked record second. Swapping those two would turn contain into within.
struct SpatialQueryGeosCase {
    const char* name;
    QlTopoOperators::QlTopoType code;
    SpatialQueryGeosTruth truth;
};

// Walks the walked shapes (written once into a dataset of the kind) against
// grids of `grids` random query objects with each case; the records where
// the worker and GEOS disagree are counted and the first few described.
void SpatialQueryGeosCompare(Store& store, QlDataset::DatasetType kind, const Shapes& walked,
                             const std::function<std::unique_ptr<QlGeometry>(std::mt19937&)>& query, int grids,
                             QlTopoOperators::QlTopoGridType type, SpatialQueryGeosWorker worker,
                             const std::vector<SpatialQueryGeosCase>& cases, unsigned seed)
{
    // Several calls write to the same store, so the number keeps the dataset names apart.
    static int serial = 0;
    const std::string name = "GeosWalked" + std::to_string(++serial);
    QlDatasetVector* dataset = store.NewDataset(name.c_str(), kind);
    ASSERT_NE(dataset, nullptr);
    // ids, others and walked run in parallel: ids[i] is the stored id of walked[i] and others[i]
    // its GEOS form. The shapes are converted once, as they don't change between cases.
    const std::vector<int> ids = Write(*dataset, walked);
    QlRecordset* rs = dataset->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    SpatialQueryGeos geos;
    std::vector<GEOSGeometry*> others;
    for (const auto& shape : walked)
        others.push_back(geos.Of(*shape));
    // Seeded once, before the cases, so each case draws further query objects instead of starting
    // over, and a case added at the end leaves the earlier ones as they were.
    std::mt19937 random(seed);
    for (const SpatialQueryGeosCase& c : cases) {
        int wrong = 0, found = 0;
        std::ostringstream first;
        for (int g = 0; g < grids; ++g) {
            const std::unique_ptr<QlGeometry> object = query(random);
            GEOSGeometry* mine = geos.Of(*object);
            QlTopoSpatialQuery spatial;
            TopoGridEnv env;
            // The grid type must fit the worker: segments, points or line ends. Query and grid are
            // new for each object, while the recordset is shared, so a worker has to find its
            // records wherever the last call left off.
            ASSERT_TRUE(spatial.BuildTopoGrid(object.get(), env, type));
            QlArray<int> result;
            ASSERT_TRUE(worker(spatial, env, rs, result, c.code));
            const std::set<int> hits(result.begin(), result.end());
            for (size_t i = 0; i < walked.size(); ++i) {
                const bool ours = hits.count(ids[i]) > 0;
                const bool theirs = c.truth(geos, mine, others[i]);
                found += ours;
                // wrong rises only on a disagreement, since && stops before it otherwise. It
                // counts on past 3, but only the first three are described.
                if (ours != theirs && ++wrong <= 3) {
                    char* a = GEOSGeomToWKT_r(geos.h, mine);
                    char* b = GEOSGeomToWKT_r(geos.h, others[i]);
                    first << "\n  " << a << " / " << b << ": ours " << ours << ", GEOS " << theirs;
                    GEOSFree_r(geos.h, a);
                    GEOSFree_r(geos.h, b);
                }
            }
            GEOSGeom_destroy_r(geos.h, mine);
        }
        EXPECT_EQ(wrong, 0) << c.name << first.str();
        // Guards against an empty agreement: a worker that lists no record would match GEOS
        // wherever GEOS finds none either.
        EXPECT_GT(found, 0) << c.name << ": nothing found, nothing compared";
    }
    for (GEOSGeometry* g : others)
        GEOSGeom_destroy_r(geos.h, g);
    dataset->ReleaseRecordset(rs);
}

}  // namespace

TEST(QlTopoSpatialQueryGeos, PointWorkersAgree)
{
    OnEachProvider([](Store& store) {
        SpatialQueryGeos geos;
        std::mt19937 random(17);
        Shapes points = LatticePoints(8, 8, 1);
        // Points on the lines and on their ends.
        SpatialQueryGeosCompare(
            store, QlDataset::Point, points, [&](std::mt19937& r) { return SpatialQueryGeosLine(r, 8, geos); }, 12,
            QlTopoOperators::GridSegments, &QlTopoSpatialQuery::GetPointIDs,
            {{"on a line", QlTopoOperators::TopoIntersect, SpatialQueryGeosIntersects()},
             {"in a line's interior", QlTopoOperators::TopoII, SpatialQueryGeosPattern("T********")}},
            1);
        // Lines through grid points, ending on them, or through them inside.
        Shapes lines;
        for (int i = 0; i < 60; ++i)
            lines.push_back(SpatialQueryGeosLine(random, 8, geos));
        const auto multipoint = [](std::mt19937& r) {
            std::uniform_int_distribution<int> at(0, 8), count(1, 4);
            std::vector<QlPoint2D> p;
            for (int n = count(r), i = 0; i < n; ++i)
                p.emplace_back(at(r), at(r));
            auto shape = std::make_unique<QlGeoMultiPoint>();
            shape->Make(p.data(), int(p.size()));
            return std::unique_ptr<QlGeometry>(std::move(shape));
        };
        // The multipoint is the grid object, and its points are all interior. A line's end on a
        // point is therefore interior against boundary, *T*******, and a point along the line is
        // interior against interior.
        SpatialQueryGeosCompare(
            store, QlDataset::Line, lines, multipoint, 12, QlTopoOperators::GridPoints,
            &QlTopoSpatialQuery::GetPLineIDs,
            {{"through a point", QlTopoOperators::TopoIntersect, SpatialQueryGeosIntersects()},
             {"a point at an end", QlTopoOperators::TopoTouch, SpatialQueryGeosPattern("*T*******")},
             {"a point inside", QlTopoOperators::TopoII, SpatialQueryGeosPattern("T********")}},
            2);
        Shapes regions;
        for (int i = 0; i < 40; ++i)
            regions.push_back(SpatialQueryGeosRegion(random, 8));
        // GEOS's intersects counts a point on the shell or on a hole's edge, so the worker must
        // list the region then too, but not for a point strictly inside the hole.
        SpatialQueryGeosCompare(store, QlDataset::Region, regions, multipoint, 12, QlTopoOperators::GridPoints,
                                &QlTopoSpatialQuery::GetPRegionIDs,
                                {{"a point held", QlTopoOperators::TopoIntersect, SpatialQueryGeosIntersects()}}, 3);
        // Touching points: a walked point at an end of the grid line.
        SpatialQueryGeosCompare(
            store, QlDataset::Point, points, [&](std::mt19937& r) { return SpatialQueryGeosLine(r, 8, geos); }, 12,
            QlTopoOperators::GridLineEnds,
            [](QlTopoSpatialQuery& q, TopoGridEnv& env, QlRecordset* rs, QlArray<int>& ids,
               QlTopoOperators::QlTopoType) { return q.GetTouchPointIDs(env, rs, ids); },
            {{"at an end", QlTopoOperators::TopoTouch, SpatialQueryGeosPattern("***T*****")}}, 4);
    });
}

TEST(QlTopoSpatialQueryGeos, LineGridWorkersAgree)
{
    OnEachProvider([](Store& store) {
        SpatialQueryGeos geos;
        std::mt19937 random(23);
        // Every third grid line runs straight across, so that the unit
        // steps among the walked lines lie on it.
        const auto line = [&](std::mt19937& r) {
            const int k = int(r() % 9), kind = int(r() % 9);
            if (kind == 0)
                return Line({{0, double(k)}, {8, double(k)}});
            // For k = 5 this runs up x = 5, turns at (5,8) and follows y = 8 to (0,8), so short
            // walked lines can lie on either stretch or meet at the bend.
            if (kind == 1)
                return Line({{double(k), 0}, {double(k), 8}, {0, 8}});
            if (kind == 2)
                return Line({{0, 0}, {8, 8}});
            return SpatialQueryGeosLine(r, 8, geos);
        };
        Shapes lines;
        for (int i = 0; i < 60; ++i)
            lines.push_back(SpatialQueryGeosLine(random, 8, geos));
        for (int i = 0; i < 30; ++i) {
            const double x = double(random() % 8), y = double(random() % 8);
            // dx = 0 forces dy = 1, so a step is never empty: it goes up, right or along the
            // diagonal.
            const double dx = double(random() % 2), dy = dx == 0 ? 1 : double(random() % 2);
            // One in three has two steps with a vertex halfway: (2,3), (3,3), (4,3) lies wholly on
            // a grid line along y = 3. Such records give the contain and overlap cases something
            // to find.
            lines.push_back(i % 3 ? Line({{x, y}, {x + dx, y + dy}})
                                  : Line({{x, y}, {x + dx, y + dy}, {x + 2 * dx, y + 2 * dy}}));
        }
        // Overlap asks for a shared stretch, 1, and so also holds where one line contains the
        // other, unlike GEOS's own overlaps; cross asks for interiors that meet in points only, 0.
        // The last pattern holds when part of the record lies off the grid line, even if the two
        // never meet.
        SpatialQueryGeosCompare(
            store, QlDataset::Line, lines, line, 12, QlTopoOperators::GridSegments, &QlTopoSpatialQuery::GetLLineIDs,
            {{"intersect", QlTopoOperators::TopoIntersect, SpatialQueryGeosIntersects()},
             {"overlap", QlTopoOperators::TopoOverlap, SpatialQueryGeosPattern("1********")},
             {"cross", QlTopoOperators::TopoCross, SpatialQueryGeosPattern("0********")},
             {"touch", QlTopoOperators::TopoTouch, SpatialQueryGeosTouches()},
             {"interiors meet", QlTopoOperators::TopoII, SpatialQueryGeosPattern("T********")},
             {"contain", QlTopoOperators::TopoContain,
              [](SpatialQueryGeos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
                  return GEOSContains_r(geos.h, a, b) == 1;
              }},
             {"exterior meets interior", QlTopoOperators::TopoEI, SpatialQueryGeosPattern("******T**")}},
            5);
        Shapes regions;
        for (int i = 0; i < 40; ++i)
            regions.push_back(SpatialQueryGeosRegion(random, 8));
        // The cross pattern wants the grid line's interior both inside the region and outside it,
        // and the inside of a hole counts as outside.
        SpatialQueryGeosCompare(store, QlDataset::Region, regions, line, 12, QlTopoOperators::GridSegments,
                                &QlTopoSpatialQuery::GetLRegionIDs,
                                {{"intersect", QlTopoOperators::TopoIntersect, SpatialQueryGeosIntersects()},
                                 {"touch", QlTopoOperators::TopoTouch, SpatialQueryGeosTouches()},
                                 {"within", QlTopoOperators::TopoWithin,
                                  [](SpatialQueryGeos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
                                      // Covered-by instead of within, so a line along the region's
                                      // edge counts: (1,0) to (3,0) on the lower side of a square
                                      // from (0,0) to (4,4) is covered by it, though not within
                                      // it.
                                      return GEOSCoveredBy_r(geos.h, a, b) == 1;
                                  }},
                                 {"interiors meet", QlTopoOperators::TopoII, SpatialQueryGeosPattern("T********")},
                                 {"cross", QlTopoOperators::TopoCross, SpatialQueryGeosPattern("T*T******")}},
                                6);
    });
}

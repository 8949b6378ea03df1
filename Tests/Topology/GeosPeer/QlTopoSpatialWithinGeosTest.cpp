// Point in regions, lines within lines and identical lines beside GEOS on
// random integer layers: RegionsIntersectPoints lists the points that some
// prepared query region intersects, LinesWithinLines the candidates whose
// prepared line covers some tested line, LineIdenticalLines the searched
// lines GEOS finds equal to the query line.
#include <geos_c.h>

#include "Algorithm/QlRelPointLine.h"
#include "TopoTestKit.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Builds random integer layers twice from the same coordinates, once as library shapes in memory
// recordsets and once as GEOS geometries, and compares the ids QlTopoSpatialQuery returns with
// those worked out in GEOS. An expected id is 100 plus the index of the searched shape. Expected
// ids are appended in index order and the whole lists are compared, so a wrong order or a repeated
// id fails too. Whoever changes how a shape is made on one side must change the other side with
// it.
void WithinGeosQuiet(const char*, ...) {}

struct WithinGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    WithinGeos()
    {
        GEOSContext_setNoticeHandler_r(h, WithinGeosQuiet);
        GEOSContext_setErrorHandler_r(h, WithinGeosQuiet);
    }
    // Geometries and prepared geometries made through h have to be destroyed before this runs,
    // which is why each test declares its context first and frees them itself.
    ~WithinGeos() { GEOS_finish_r(h); }
    WithinGeos(const WithinGeos&) = delete;
    WithinGeos& operator=(const WithinGeos&) = delete;

    GEOSCoordSequence* Sequence(const std::vector<QlPoint2D>& p) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(p.size()), 2);
        for (size_t i = 0; i < p.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), p[i].x, p[i].y);
        return seq;
    }
    GEOSGeometry* LineOf(const std::vector<QlPoint2D>& p) const { return GEOSGeom_createLineString_r(h, Sequence(p)); }
    // With hole set, the inner ring lies one unit inside each side, so a side must be at least 3
    // to leave a hole with area. The points test builds its library region with the same inset.
    GEOSGeometry* Box(double x0, double y0, double x1, double y1, bool hole) const
    {
        GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, Sequence({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}));
        if (!hole)
            return GEOSGeom_createPolygon_r(h, shell, nullptr, 0);
        const double cx0 = x0 + 1, cy0 = y0 + 1, cx1 = x1 - 1, cy1 = y1 - 1;
        GEOSGeometry* inner =
            GEOSGeom_createLinearRing_r(h, Sequence({{cx0, cy0}, {cx1, cy0}, {cx1, cy1}, {cx0, cy1}, {cx0, cy0}}));
        // The polygon takes over both rings; the address of inner is needed just for the call.
        return GEOSGeom_createPolygon_r(h, shell, &inner, 1);
    }
};

std::vector<int> WithinGeosIds(const QlArray<int>& ids)
{
    return std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize());
}

// A random line of 2 or 3 distinct vertices on the integer grid.
std::vector<QlPoint2D> WithinGeosLine(std::mt19937& random, int extent)
{
    std::uniform_int_distribution<int> at(0, extent), vertices(2, 3);
    for (;;) {
        std::vector<QlPoint2D> p;
        for (int n = vertices(random), i = 0; i < n; ++i)
            p.emplace_back(at(random), at(random));
        // All vertices must differ, the first and third included, so a line never returns to its
        // start. The size is tested before p[2] is read.
        bool distinct = !(p[0] == p[1]) && (p.size() < 3 || (!(p[1] == p[2]) && !(p[0] == p[2])));
        if (distinct)
            return p;
    }
}

// A piece of one segment of line between integer points along it.
std::vector<QlPoint2D> WithinGeosPiece(const std::vector<QlPoint2D>& line, std::mt19937& random)
{
    // The last segment starts at the vertex before the last. The line needs at least two vertices,
    // as size() - 2 is unsigned and would wrap for fewer.
    std::uniform_int_distribution<size_t> segment(0, line.size() - 2);
    const size_t k = segment(random);
    const QlPoint2D a = line[k], b = line[k + 1];
    // The greatest common divisor is the number of integer steps along the segment: from (0,0) to
    // (6,4) it is 2, and the only integer point between is (3,2). For an upright or level segment
    // it is the length. It is at least 1 because neighbouring vertices differ.
    const int steps = std::gcd(int(std::fabs(b.x - a.x)), int(std::fabs(b.y - a.y)));
    std::uniform_int_distribution<int> t(0, steps);
    int t0 = t(random), t1 = t(random);
    // Equal picks would give a piece without length, so the second moves to an end of the segment
    // that the first is not on.
    if (t0 == t1)
        t1 = t0 == steps ? 0 : steps;
    const auto at = [&](int s) {
        // Multiplying before dividing keeps the result an exact integer, since steps divides the
        // product. Dividing first could round and push the point off the segment.
        return QlPoint2D(a.x + (b.x - a.x) * s / steps, a.y + (b.y - a.y) * s / steps);
    };
    // t0 may be the larger one, so pieces run with the line as well as against it.
    return {at(t0), at(t1)};
}

TEST(QlTopoSpatialWithinGeos, RegionsIntersectPointsAsPreparedIntersects)
{
    WithinGeos geos;
    std::mt19937 random(90);
    // Squares start within 0 to 40 and reach at most 52, while points stay within 0 to 40. The
    // least side, 3, still leaves a hole one unit wide.
    std::uniform_int_distribution<int> at(0, 40), side(3, 12), coin(0, 1);
    Shapes regions;
    std::vector<const GEOSPreparedGeometry*> prepared;
    std::vector<GEOSGeometry*> owned;
    for (int i = 0; i < 12; ++i) {
        const int x = at(random), y = at(random), s = side(random);
        const bool hole = coin(random) != 0;
        std::vector<QlPoint2D> points = {{double(x), double(y)}, {double(x + s), double(y)},
                                         {double(x + s), double(y + s)}, {double(x), double(y + s)},
                                         {double(x), double(y)}};
        std::vector<int> counts = {5};
        if (hole) {
            const std::vector<QlPoint2D> inner = {{x + 1.0, y + 1.0}, {x + s - 1.0, y + 1.0}, {x + s - 1.0, y + s - 1.0},
                                                  {x + 1.0, y + s - 1.0}, {x + 1.0, y + 1.0}};
            points.insert(points.end(), inner.begin(), inner.end());
            counts.push_back(5);
        }
        auto region = std::make_unique<QlGeoRegion>();
        region->Make(points.data(), counts.data(), int(counts.size()));
        regions.push_back(std::move(region));
        owned.push_back(geos.Box(x, y, x + s, y + s, hole));
        // A prepared geometry refers to the geometry it was made from, so that one is kept in
        // owned until the end.
        prepared.push_back(GEOSPrepare_r(geos.h, owned.back()));
    }
    Shapes points;
    std::vector<int> expected;
    for (int i = 0; i < 400; ++i) {
        const int x = at(random), y = at(random);
        points.push_back(Point(x, y));
        GEOSGeometry* p = GEOSGeom_createPointFromXY_r(geos.h, x, y);
        for (const GEOSPreparedGeometry* r : prepared)
            if (GEOSPreparedIntersects_r(geos.h, r, p) == 1) {
                expected.push_back(100 + i);
                // One region is enough: a point that lies in several overlapping squares is
                // expected once.
                break;
            }
        GEOSGeom_destroy_r(geos.h, p);
    }
    MemoryRecordset query(std::move(regions)), searched(std::move(points));
    QlTopoSpatialQuery spatial;
    QlArray<int> ids;
    EXPECT_TRUE(spatial.RegionsIntersectPoints(&query, &searched, ids));
    EXPECT_EQ(WithinGeosIds(ids), expected);
    for (size_t i = 0; i < owned.size(); ++i) {
        // The prepared geometry goes before the geometry it refers to. The loop counts by owned
        // because regions has been moved into the recordset.
        GEOSPreparedGeom_destroy_r(geos.h, prepared[i]);
        GEOSGeom_destroy_r(geos.h, owned[i]);
    }
}

TEST(QlTopoSpatialWithinGeos, LinesWithinLinesAsPreparedCovers)
{
    WithinGeos geos;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<std::vector<QlPoint2D>> candidates, tested;
        for (int i = 0; i < 60; ++i)
            candidates.push_back(WithinGeosLine(random, 20));
        std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
        // The tested lines come in three kinds: 30 pieces of a single candidate segment, 10 whole
        // candidates, which may go round a corner, and 20 unrelated lines. The first two kinds
        // make sure that there are matches to find.
        for (int i = 0; i < 30; ++i)
            tested.push_back(WithinGeosPiece(candidates[pick(random)], random));
        for (int i = 0; i < 10; ++i)
            tested.push_back(candidates[pick(random)]);
        for (int i = 0; i < 20; ++i)
            tested.push_back(WithinGeosLine(random, 20));
        std::vector<GEOSGeometry*> t;
        for (const auto& line : tested)
            t.push_back(geos.LineOf(line));
        std::vector<int> expected;
        for (size_t c = 0; c < candidates.size(); ++c) {
            GEOSGeometry* g = geos.LineOf(candidates[c]);
            const GEOSPreparedGeometry* p = GEOSPrepare_r(geos.h, g);
            for (GEOSGeometry* line : t)
                if (GEOSPreparedCovers_r(geos.h, p, line) == 1) {
                    expected.push_back(100 + int(c));
                    break;
                }
            GEOSPreparedGeom_destroy_r(geos.h, p);
            GEOSGeom_destroy_r(geos.h, g);
        }
        for (GEOSGeometry* line : t)
            GEOSGeom_destroy_r(geos.h, line);
        Shapes a, b;
        for (const auto& line : tested)
            a.push_back(Line(line));
        for (const auto& line : candidates)
            b.push_back(Line(line));
        // The tested lines are the query side and the candidates the searched side, so the ids
        // name candidates. Swapping the two would ask the opposite question.
        MemoryRecordset query(std::move(a)), searched(std::move(b));
        QlTopoSpatialQuery spatial;
        QlArray<int> ids;
        EXPECT_TRUE(spatial.LinesWithinLines(&query, &searched, ids));
        EXPECT_EQ(WithinGeosIds(ids), expected);
    }
}

TEST(QlTopoSpatialWithinGeos, IdenticalLinesAsEquals)
{
    // The searched lines: random ones, and copies and reversals of the
    // query lines. Lines of 2 or 3 vertices that turn at the middle one:
    // a line with a straight middle vertex is equal in GEOS to the line
    // without it, which the identical rule, built on segments, does not
    // take (none made here).
    WithinGeos geos;
    std::mt19937 random(7);
    const auto turning = [&] {
        for (;;) {
            std::vector<QlPoint2D> p = WithinGeosLine(random, 15);
            // Two vertices pass at once, and the size test keeps p[2] from being read for them.
            // With three, the line is drawn again when PntMatchLine returns 0 for the third vertex
            // against the first two.
            if (p.size() < 3 || QlRelPointLine::PntMatchLine(p[2], p[0], p[1]) != 0)
                return p;
        }
    };
    std::vector<std::vector<QlPoint2D>> queries, searched;
    for (int i = 0; i < 20; ++i)
        queries.push_back(turning());
    for (int i = 0; i < 40; ++i)
        searched.push_back(turning());
    // Every second query is added as it is and reversed, after the 40 random lines. Query 4 lands
    // at indexes 44 and 45, so ids 144 and 145 are expected for it. Odd queries have a match only
    // if a random line happens to equal them.
    for (int i = 0; i < 20; i += 2) {
        searched.push_back(queries[size_t(i)]);
        std::vector<QlPoint2D> reversed(queries[size_t(i)].rbegin(), queries[size_t(i)].rend());
        searched.push_back(reversed);
    }
    QlTopoSpatialQuery spatial;
    for (const auto& q : queries) {
        GEOSGeometry* gq = geos.LineOf(q);
        std::vector<int> expected;
        for (size_t s = 0; s < searched.size(); ++s) {
            GEOSGeometry* gs = geos.LineOf(searched[s]);
            // GEOS compares the point sets, not the vertex order, so the reversed copy counts as
            // equal.
            if (GEOSEquals_r(geos.h, gq, gs) == 1)
                expected.push_back(100 + int(s));
            GEOSGeom_destroy_r(geos.h, gs);
        }
        GEOSGeom_destroy_r(geos.h, gq);
        Shapes b;
        for (const auto& line : searched)
            b.push_back(Line(line));
        MemoryRecordset records(std::move(b));
        std::unique_ptr<QlGeometry> line = Line(q);
        QlArray<int> ids;
        // The return value must tell whether something was found, so queries without a match are
        // expected to give false, unlike the calls in the other two tests, which must return true.
        EXPECT_EQ(spatial.LineIdenticalLines(line.get(), &records, ids, 1), !expected.empty());
        EXPECT_EQ(WithinGeosIds(ids), expected);
    }
}

}  // namespace

// The spatial predicates whose relation is a nine-intersection predicate
// (intersects, touches, crosses, overlaps, contains, within) beside GEOS's
// prepared predicates on random integer layers of points, lines and
// rectangles with holes: a searched record is listed when the predicate
// holds with some query object. The differences that the workers state are
// accepted where they apply, each with its reason (Exception below); every
// other difference fails.
#include <geos_c.h>

#include "Geometry/QlGeoFactory.h"
#include "TopoTestKit.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Drops GEOS's notices and errors, so a failed call shows only in its return value: null for a
// geometry, 2 for a predicate.
void PredicatesGeosQuiet(const char*, ...) {}

// Owns one GEOS context and builds our geometries in it. Each geometry made through h must be
// destroyed before this object goes, because the destructor finishes the context they belong to.
struct PredicatesGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    PredicatesGeos()
    {
        GEOSContext_setNoticeHandler_r(h, PredicatesGeosQuiet);
        GEOSContext_setErrorHandler_r(h, PredicatesGeosQuiet);
    }
    ~PredicatesGeos() { GEOS_finish_r(h); }
    PredicatesGeos(const PredicatesGeos&) = delete;
    PredicatesGeos& operator=(const PredicatesGeos&) = delete;

    // The caller owns the new sequence until it hands it to a GEOS line or ring constructor, which
    // takes it over; that is why Of destroys none.
    GEOSCoordSequence* Sequence(const QlPoint2D* p, int n) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n), 2);
        for (int i = 0; i < n; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), p[i].x, p[i].y);
        return seq;
    }
    // Returns a geometry that the caller must destroy, or null when there are no spatial data or
    // no parts. Whatever is neither a point nor a line is read as a region: the first part is the
    // shell, later parts are holes.
    GEOSGeometry* Of(const QlGeometry& g) const
    {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!g.GetSpatialData(points, counts, parts, 0) || parts <= 0)
            return nullptr;
        const QlPoint2D* p = points.GetData();
        if (g.GetType() == QlGeometry::GeoPoint)
            return GEOSGeom_createPointFromXY_r(h, p[0].x, p[0].y);
        if (g.GetType() == QlGeometry::GeoLine)
            return GEOSGeom_createLineString_r(h, Sequence(p, counts[0]));
        std::vector<GEOSGeometry*> holes;
        // The rings lie one after another in points, and at is the start of ring i. The increment
        // adds counts[i] before i moves on: with counts {5, 5, 4} the holes start at 5 and 10.
        int at = counts[0];
        for (int i = 1; i < parts; at += counts[i], ++i)
            holes.push_back(GEOSGeom_createLinearRing_r(h, Sequence(p + at, counts[i])));
        return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, Sequence(p, counts[0])), holes.data(),
                                        unsigned(holes.size()));
    }
};

enum class PredicatesGeosKind { Points, Lines, Regions };

// Draws one shape with integer coordinates from 0 to extent. Small integers keep the cross
// products exact in double, so comparing them with zero is sound. An extent of 0 would never
// finish for lines or regions, since no two distinct values could be drawn.
std::unique_ptr<QlGeometry> PredicatesGeosShape(PredicatesGeosKind kind, std::mt19937& random, int extent)
{
    std::uniform_int_distribution<int> at(0, extent);
    if (kind == PredicatesGeosKind::Points)
        return Point(at(random), at(random));
    if (kind == PredicatesGeosKind::Lines) {
        // 2 or 3 distinct vertices, never closed.
        std::uniform_int_distribution<int> vertices(2, 3);
        for (;;) {
            std::vector<QlPoint2D> points;
            for (int n = vertices(random), i = 0; i < n; ++i)
                points.emplace_back(at(random), at(random));
            // A closed line has no ends and so an empty boundary, which would change what touching
            // means for it; equal neighbours would give a segment of no length.
            bool bad = points.front() == points.back();
            for (size_t i = 1; i < points.size(); ++i)
                bad = bad || points[i] == points[i - 1];
            // Not running back over itself.
            if (points.size() == 3) {
                const QlPoint2D a = points[0], b = points[1], c = points[2];
                // For (0,0), (4,0), (2,0) the steps are (4,0) and (-2,0): cross is 0 and dot is
                // -8, so the line turns back on itself and is drawn again. For (0,0), (2,0), (4,0)
                // dot is 4 and the line stays, with a vertex inside a straight run.
                const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
                const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
                bad = bad || (cross == 0 && dot < 0);
            }
            if (!bad)
                return Line(points);
        }
    }
    int x0 = at(random), x1 = at(random), y0 = at(random), y1 = at(random);
    while (x0 == x1)
        x1 = at(random);
    while (y0 == y1)
        y1 = at(random);
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    std::vector<QlPoint2D> points = {{double(x0), double(y0)}, {double(x1), double(y0)}, {double(x1), double(y1)},
                                     {double(x0), double(y1)}, {double(x0), double(y0)}};
    std::vector<int> counts = {5};
    // A side of 3 leaves a hole one unit wide after the inset of 1 at both ends: x0 = 2 and x1 = 5
    // give a hole from 3 to 4. This relies on the swaps above having put the smaller value first.
    if (x1 - x0 >= 3 && y1 - y0 >= 3 && random() % 3 == 0) {
        const double hx0 = x0 + 1, hy0 = y0 + 1, hx1 = x1 - 1, hy1 = y1 - 1;
        points.insert(points.end(), {{hx0, hy0}, {hx0, hy1}, {hx1, hy1}, {hx1, hy0}, {hx0, hy0}});
        counts.push_back(5);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The relation is read from the query object to the searched record: Contains means that the query
// object contains the record, Within that it lies in the record.
enum class PredicatesGeosTruth { Intersects, Touches, Crosses, Overlaps, Contains, Within };

// The differences that a worker states, accepted where they apply.
enum PredicatesGeosException : unsigned {
    kExact = 0,
    // The recordset form loads every query record into one grid and relates
    // a record to them together: the answer is GEOS's against their union
    // (a record touching one query line and crossing another is no touch).
    kTogether = 1,
    // Containment of lines: each segment of the record must lie on one
    // segment of the query line (a record bending with the query line at
    // its vertex is not contained).
    kOneSegment = 2,
    // A region contains a line on its boundary, and a line lies within a
    // region along its boundary: the boundary counts (GEOS's covers).
    kBoundaryCounts = 4,
    // The searched regions are walked by the line worker, read by their
    // rings (RegionTouchRegions is RegionTouchLines): the answer is GEOS's
    // against the record's boundary.
    kRings = 8,
    // A stretch of a line along a ring must lie on one ring segment: a line
    // running along a ring past a corner of it is not contained.
    kStretch = 16,
    // The region worker reads the record's rings against the query region
    // and the holes of either only where rings meet: a hole of one that
    // meets the other along edges, or lies inside it, is not seen by
    // contain, within and overlap.
    kHoles = 32,
};

// One worker under test with the GEOS relation it is held against. Just one of geo and rec is set,
// and the test chooses the call and the number of query objects by whether geo is null.
struct PredicatesGeosRow {
    const char* name;
    unsigned char (QlTopoSpatialQuery::*geo)(QlGeometry*, QlRecordset*, QlArray<int>&);
    unsigned char (QlTopoSpatialQuery::*rec)(QlRecordset*, QlRecordset*, QlArray<int>&);
    PredicatesGeosKind query, searched;
    PredicatesGeosTruth truth;
    unsigned exceptions;
};

// Asks whether query object q stands in the relation to record s. GEOS answers 1 for yes, 0 for no
// and 2 for a failure, so comparing with 1 turns a failure into no.
bool PredicatesGeosHolds(GEOSContextHandle_t h, const GEOSPreparedGeometry* q, const GEOSGeometry* s,
                         PredicatesGeosTruth truth)
{
    switch (truth) {
        case PredicatesGeosTruth::Intersects:
            return GEOSPreparedIntersects_r(h, q, s) == 1;
        case PredicatesGeosTruth::Touches:
            return GEOSPreparedTouches_r(h, q, s) == 1;
        case PredicatesGeosTruth::Crosses:
            return GEOSPreparedCrosses_r(h, q, s) == 1;
        case PredicatesGeosTruth::Overlaps:
            return GEOSPreparedOverlaps_r(h, q, s) == 1;
        case PredicatesGeosTruth::Contains:
            return GEOSPreparedContains_r(h, q, s) == 1;
        case PredicatesGeosTruth::Within:
            return GEOSPreparedWithin_r(h, q, s) == 1;
    }
    return false;
}

// The same with the boundary counted: covers for contains, covered-by for
// within.
bool PredicatesGeosCovers(GEOSContextHandle_t h, const GEOSPreparedGeometry* q, const GEOSGeometry* s,
                          PredicatesGeosTruth truth)
{
    // Covers differs from contains where s lies wholly in the boundary: a line from (1,0) to (3,0)
    // on the lower side of a square from (0,0) to (4,4) is covered but not contained. The other
    // relations give false.
    if (truth == PredicatesGeosTruth::Contains)
        return GEOSPreparedCovers_r(h, q, s) == 1;
    if (truth == PredicatesGeosTruth::Within)
        return GEOSPreparedCoveredBy_r(h, q, s) == 1;
    return false;
}

// Whether every segment of line s lies on one segment of line q.
bool PredicatesGeosOnOneSegment(const QlGeometry& q, const QlGeometry& s)
{
    QlAutoPtr<QlPoint2D> qp, sp;
    QlAutoPtr<int> qc, sc;
    int qn = 0, sn = 0;
    if (!q.GetSpatialData(qp, qc, qn, 0) || !s.GetSpatialData(sp, sc, sn, 0) || qn < 1 || sn < 1)
        return false;
    // A cross product of 0 puts p on the endless line through a and b, and the box of a and b cuts
    // that line to the segment. As segments are straight, testing both ends of a segment of s is
    // enough.
    const auto on = [](QlPoint2D a, QlPoint2D b, QlPoint2D p) {
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        return cross == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
               p.y <= std::max(a.y, b.y);
    };
    // With q through (0,0), (2,0), (4,0) the segment (1,0) to (3,0) lies on q, yet on neither of
    // its segments alone, so the answer is false. Only the first part of each line is read.
    for (int i = 0; i + 1 < sc[0]; ++i) {
        bool inside = false;
        for (int k = 0; k + 1 < qc[0] && !inside; ++k)
            inside = on(qp[k], qp[k + 1], sp[i]) && on(qp[k], qp[k + 1], sp[i + 1]);
        if (!inside)
            return false;
    }
    return true;
}

Shapes PredicatesGeosClones(const Shapes& shapes)
{
    Shapes copies;
    for (const auto& s : shapes)
        copies.emplace_back(QlGeoFactory::CloneGeometry(s.get()));
    return copies;
}

using Q = QlTopoSpatialQuery;
using K = PredicatesGeosKind;
using T = PredicatesGeosTruth;

#define QL_PG_GEO(Name, Query, Searched, Truth, Exceptions) \
    PredicatesGeosRow{#Name, &Q::Name, nullptr, K::Query, K::Searched, T::Truth, Exceptions}
#define QL_PG_REC(Name, Query, Searched, Truth, Exceptions) \
    PredicatesGeosRow{#Name "(recordset)", nullptr, &Q::Name, K::Query, K::Searched, T::Truth, Exceptions}

// The kinds follow the worker's name, query side first and searched side second. Each exception
// bit lets some disagreements pass, so a row should carry only those its worker is known to need.
const PredicatesGeosRow kPredicatesGeosRows[] = {
    QL_PG_GEO(LineIntersectPoints, Lines, Points, Intersects, kExact),
    QL_PG_GEO(RegionTouchPoints, Regions, Points, Touches, kExact),
    QL_PG_GEO(LineIntersectLines, Lines, Lines, Intersects, kExact),
    QL_PG_GEO(LineTouchLines, Lines, Lines, Touches, kExact),
    QL_PG_GEO(LineCrossLines, Lines, Lines, Crosses, kExact),
    QL_PG_GEO(LineOverlapLines, Lines, Lines, Overlaps, kExact),
    QL_PG_GEO(LineContainLines, Lines, Lines, Contains, kOneSegment),
    QL_PG_GEO(LineIntersectRegions, Lines, Regions, Intersects, kExact),
    QL_PG_GEO(LineTouchRegions, Lines, Regions, Touches, kExact),
    QL_PG_GEO(LineCrossRegions, Lines, Regions, Crosses, kExact),
    QL_PG_GEO(LineWithinRegions, Lines, Regions, Within, kBoundaryCounts),
    QL_PG_GEO(RegionIntersectLines, Regions, Lines, Intersects, kExact),
    QL_PG_GEO(RegionContainLines, Regions, Lines, Contains, kBoundaryCounts | kStretch),
    QL_PG_GEO(RegionTouchLines, Regions, Lines, Touches, kExact),
    QL_PG_GEO(RegionTouchRegions, Regions, Regions, Touches, kRings),
    QL_PG_GEO(RegionIntersectRegions, Regions, Regions, Intersects, kExact),
    QL_PG_GEO(RegionOverlapRegions, Regions, Regions, Overlaps, kHoles),
    QL_PG_GEO(RegionContainRegions, Regions, Regions, Contains, kHoles),
    QL_PG_GEO(RegionWithinRegions, Regions, Regions, Within, kHoles),
    QL_PG_REC(PointsIntersectLines, Points, Lines, Intersects, kExact),
    QL_PG_REC(PointsTouchLines, Points, Lines, Touches, kExact),
    QL_PG_REC(PointsTouchRegions, Points, Regions, Touches, kExact),
    QL_PG_REC(PointsIntersectRegions, Points, Regions, Intersects, kExact),
    QL_PG_REC(LinesIntersectPoints, Lines, Points, Intersects, kExact),
    QL_PG_REC(RegionsTouchPoints, Regions, Points, Touches, kExact),
    QL_PG_REC(LinesTouchPoints, Lines, Points, Touches, kExact),
    QL_PG_REC(LinesIntersectLines, Lines, Lines, Intersects, kExact),
    QL_PG_REC(LinesTouchLines, Lines, Lines, Touches, kTogether),
    QL_PG_REC(LinesOverlapLines, Lines, Lines, Overlaps, kTogether),
    QL_PG_REC(LinesCrossLines, Lines, Lines, Crosses, kTogether),
    QL_PG_REC(LinesContainLines, Lines, Lines, Contains, kTogether | kOneSegment),
    QL_PG_REC(LinesIntersectRegions, Lines, Regions, Intersects, kExact),
    QL_PG_REC(LinesTouchRegions, Lines, Regions, Touches, kTogether),
    QL_PG_REC(LinesCrossRegions, Lines, Regions, Crosses, kTogether),
    QL_PG_REC(RegionsIntersectLines, Regions, Lines, Intersects, kExact),
    QL_PG_REC(RegionsTouchLines, Regions, Lines, Touches, kTogether),
    QL_PG_REC(RegionsContainLines, Regions, Lines, Contains, kTogether | kBoundaryCounts | kStretch),
    QL_PG_REC(RegionsTouchRegions, Regions, Regions, Touches, kTogether | kRings),
    QL_PG_REC(RegionsContainRegions, Regions, Regions, Contains, kTogether | kRings | kStretch),
    QL_PG_REC(RegionsIntersectRegions, Regions, Regions, Intersects, kExact),
    QL_PG_REC(RegionsOverlapRegions, Regions, Regions, Overlaps, kTogether | kHoles),
};

#undef QL_PG_GEO
#undef QL_PG_REC

}  // namespace

TEST(QlTopoSpatialPredicatesGeos, PreparedPredicatesOfSomeQueryObject)
{
    PredicatesGeos geos;
    const GEOSContextHandle_t h = geos.h;
    const int kExtent = 8;
    std::map<std::string, int> accepted;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::map<K, Shapes> queries, searched;
        for (K kind : {K::Points, K::Lines, K::Regions}) {
            // Query objects apart from each other: the recordset form then
            // relates a record to their union.
            std::vector<GEOSGeometry*> taken;
            // Stops at three objects or after 200 draws, so a crowded layer may end with fewer.
            // The first shape is always taken, as there is nothing yet to meet, so side.front()
            // below has an object.
            for (int tries = 0; queries[kind].size() < 3 && tries < 200; ++tries) {
                std::unique_ptr<QlGeometry> shape = PredicatesGeosShape(kind, random, kExtent);
                GEOSGeometry* g = geos.Of(*shape);
                bool apart = true;
                for (GEOSGeometry* t : taken)
                    apart = apart && GEOSDisjoint_r(h, t, g) == 1;
                if (!apart) {
                    GEOSGeom_destroy_r(h, g);
                    continue;
                }
                taken.push_back(g);
                queries[kind].push_back(std::move(shape));
            }
            for (GEOSGeometry* t : taken)
                GEOSGeom_destroy_r(h, t);
            for (int i = 0; i < 30; ++i)
                searched[kind].push_back(PredicatesGeosShape(kind, random, kExtent));
        }
        for (const PredicatesGeosRow& row : kPredicatesGeosRows) {
            SCOPED_TRACE(row.name);
            const Shapes& side = queries[row.query];
            const Shapes& walked = searched[row.searched];
            // The geometry form is given the first query object alone, so GEOS must be asked about
            // that one alone.
            const size_t used = row.geo ? 1 : side.size();
            MemoryRecordset searchedRs(PredicatesGeosClones(walked));
            QlTopoSpatialQuery query;
            QlArray<int> ids;
            if (row.geo) {
                EXPECT_TRUE((query.*row.geo)(side.front().get(), &searchedRs, ids));
            } else {
                MemoryRecordset sideRs(PredicatesGeosClones(side));
                EXPECT_TRUE((query.*row.rec)(&sideRs, &searchedRs, ids));
            }
            std::vector<bool> ours(walked.size(), false);
            for (int id : ids) {
                // The ids are expected to run from 100 in the order of walked, so id 103 is
                // walked[3]. This check has to stop the test, because the id indexes ours next.
                ASSERT_TRUE(id >= 100 && id < 100 + int(walked.size())) << id;
                EXPECT_FALSE(ours[size_t(id - 100)]) << "listed twice: " << id;
                ours[size_t(id - 100)] = true;
            }
            // A prepared geometry refers to the geometry it was made from, so qs must live as long
            // as prepared; the clean-up after the records keeps that order.
            std::vector<GEOSGeometry*> qs;
            std::vector<const GEOSPreparedGeometry*> prepared;
            for (size_t k = 0; k < used; ++k) {
                qs.push_back(geos.Of(*side[k]));
                prepared.push_back(GEOSPrepare_r(h, qs.back()));
            }
            GEOSGeometry* together = nullptr;
            const GEOSPreparedGeometry* togetherPrepared = nullptr;
            if (row.exceptions & kTogether) {
                // The collection takes over its members, so it gets clones and qs stays valid.
                // Destroying the collection frees the clones, and the union is a new geometry.
                std::vector<GEOSGeometry*> clones;
                for (GEOSGeometry* g : qs)
                    clones.push_back(GEOSGeom_clone_r(h, g));
                GEOSGeometry* all =
                    GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, clones.data(), unsigned(clones.size()));
                together = GEOSUnaryUnion_r(h, all);
                GEOSGeom_destroy_r(h, all);
                togetherPrepared = GEOSPrepare_r(h, together);
            }
            for (size_t i = 0; i < walked.size(); ++i) {
                GEOSGeometry* s = geos.Of(*walked[i]);
                bool truth = false;
                for (const GEOSPreparedGeometry* p : prepared)
                    truth = truth || PredicatesGeosHolds(h, p, s, row.truth);
                if (ours[i] != truth) {
                    // The reasons are tried from here down and the first that fits is kept, so a
                    // difference with two possible reasons is counted under the earlier one.
                    const char* reason = nullptr;
                    // Works both ways, for records listed and left out. A record that touches one
                    // query line and crosses another touches some object, so truth is true, but it
                    // does not touch the union; leaving it out is accepted.
                    if ((row.exceptions & kTogether) && ours[i] == PredicatesGeosHolds(h, togetherPrepared, s, row.truth))
                        reason = "together";
                    // Counting the boundary can only add records, so this reason is open only to a
                    // record that the worker listed and GEOS did not.
                    if (!reason && (row.exceptions & kBoundaryCounts) && ours[i]) {
                        for (const GEOSPreparedGeometry* p : prepared)
                            if (PredicatesGeosCovers(h, p, s, row.truth))
                                reason = "boundary counts";
                        if (!reason && togetherPrepared && PredicatesGeosCovers(h, togetherPrepared, s, row.truth))
                            reason = "boundary counts";
                    }
                    if (!reason && (row.exceptions & kRings)) {
                        // The boundary of a region is its rings as lines. held joins the plain and
                        // the boundary-counting answers for them, over the single objects and the
                        // union if there is one. For Touches the covers part is false and adds
                        // nothing.
                        GEOSGeometry* rings = GEOSBoundary_r(h, s);
                        const GEOSPreparedGeometry* all = togetherPrepared;
                        bool held = all && PredicatesGeosHolds(h, all, rings, row.truth);
                        for (const GEOSPreparedGeometry* p : prepared)
                            held = held || PredicatesGeosHolds(h, p, rings, row.truth) ||
                                   PredicatesGeosCovers(h, p, rings, row.truth);
                        if (all)
                            held = held || PredicatesGeosCovers(h, all, rings, row.truth);
                        if (held == ours[i])
                            reason = "rings";
                        GEOSGeom_destroy_r(h, rings);
                    }
                    // Only a missed record fits here. A region gives its rings and a line gives a
                    // clone of itself, so that both can be destroyed alike.
                    if (!reason && (row.exceptions & kStretch) && !ours[i]) {
                        GEOSGeometry* line = walked[i]->GetType() == QlGeometry::GeoRegion ? GEOSBoundary_r(h, s)
                                                                                            : GEOSGeom_clone_r(h, s);
                        for (GEOSGeometry* g : qs) {
                            GEOSGeometry* ring = GEOSBoundary_r(h, g);
                            // The pattern asks for interiors that meet in dimension 1, a shared
                            // stretch; a line that meets the ring only in points does not qualify.
                            if (GEOSRelatePattern_r(h, ring, line, "1********") == 1)
                                reason = "stretch";
                            GEOSGeom_destroy_r(h, ring);
                        }
                        GEOSGeom_destroy_r(h, line);
                    }
                    if (!reason && (row.exceptions & kHoles)) {
                        // Fills each hole of one geometry and asks whether it shares area with the
                        // other. A hole from (1,1) to (3,3) and a square from (2,2) to (6,6) share
                        // the unit square at (2,2), so they meet; contact along edges alone is not
                        // enough.
                        const auto holeMeets = [&](const GEOSGeometry* holed, const GEOSGeometry* other) {
                            bool meets = false;
                            for (int k = 0; k < GEOSGetNumInteriorRings_r(h, holed); ++k) {
                                // The interior ring still belongs to its polygon, while the new
                                // polygon takes over its shell, hence the clone.
                                GEOSGeometry* hole = GEOSGeom_createPolygon_r(
                                    h, GEOSGeom_clone_r(h, GEOSGetInteriorRingN_r(h, holed, k)), nullptr, 0);
                                meets = meets || GEOSRelatePattern_r(h, hole, other, "2********") == 1;
                                GEOSGeom_destroy_r(h, hole);
                            }
                            return meets;
                        };
                        for (GEOSGeometry* g : qs)
                            if (holeMeets(g, s) || holeMeets(s, g))
                                reason = "holes";
                    }
                    // A missed record is excused only when each query line used fails the
                    // one-segment test; if one passes, the difference stays without a reason and
                    // fails.
                    if (!reason && (row.exceptions & kOneSegment) && !ours[i]) {
                        bool one = false;
                        for (size_t k = 0; k < used; ++k)
                            one = one || PredicatesGeosOnOneSegment(*side[k], *walked[i]);
                        if (!one)
                            reason = "one segment";
                    }
                    char* swkt = GEOSGeomToWKT_r(h, s);
                    std::string qwkt;
                    for (GEOSGeometry* g : qs) {
                        char* w = GEOSGeomToWKT_r(h, g);
                        qwkt += std::string(w) + " ";
                        GEOSFree_r(h, w);
                    }
                    if (reason)
                        ++accepted[std::string(row.name) + ": " + reason];
                    else
                        ADD_FAILURE() << "ours " << ours[i] << ", GEOS " << truth << ": " << qwkt << "/ " << swkt;
                    GEOSFree_r(h, swkt);
                }
                GEOSGeom_destroy_r(h, s);
            }
            if (togetherPrepared)
                GEOSPreparedGeom_destroy_r(h, togetherPrepared);
            GEOSGeom_destroy_r(h, together);
            for (const GEOSPreparedGeometry* p : prepared)
                GEOSPreparedGeom_destroy_r(h, p);
            for (GEOSGeometry* g : qs)
                GEOSGeom_destroy_r(h, g);
        }
    }
    // Shows how often each reason was used per row, so that a rise in accepted differences can be
    // seen although the test passes.
    for (const auto& [what, count] : accepted)
        std::printf("accepted difference %s: %d\n", what.c_str(), count);
}

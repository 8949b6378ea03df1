// The spatial query's region workers beside GEOS predicates: random integer
// rectangles, some with a hole, and random lines on a small grid, where
// shared edges, touching corners, rings inside rings and lines along
// boundaries are common. The walked records come from a dataset of each
// provider; each code is held against the GEOS predicate of the same
// relation, the grid's region named first. The rules that differ from GEOS
// do not come up in these rounds: a line along a ring that goes on past a
// reflex corner (not contained, a stretch must lie on one ring segment),
// the interior of the grid's region meeting a candidate's boundary when
// the region lies inside the candidate (taken from the untouched-ring
// rule), and a shared stretch taken as the boundary meeting the interior.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoSpatialQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Draws random integer shapes, stores them in datasets, and compares what a QlTopoSpatialQuery
// worker selects with what GEOS says of the same shapes. Each test hands RegionsQueryGeosRounds a
// shape generator, two worker member pointers and two tables of codes with their truths. The
// rounds function builds a grid from one region, runs the worker for a code, turns the returned
// ids back into shape indexes and checks every shape, selected or not. One GEOS context serves the
// conversions and the predicates, so it has to outlive the geometries made in it. Truths take the
// grid's region first; contains, within and the patterns change meaning if the arguments are
// swapped.
void RegionsQueryGeosQuiet(const char*, ...) {}

struct RegionsQueryGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    RegionsQueryGeos()
    {
        // With both handlers silent, a GEOS failure shows up only in return values: null from a
        // constructor, 2 from a predicate. The truths compare with 1, so a failed predicate counts
        // as false.
        GEOSContext_setNoticeHandler_r(h, RegionsQueryGeosQuiet);
        GEOSContext_setErrorHandler_r(h, RegionsQueryGeosQuiet);
    }
    ~RegionsQueryGeos() { GEOS_finish_r(h); }
    // A copy would hold the same handle, and the second destructor would finish a context that is
    // already gone.
    RegionsQueryGeos(const RegionsQueryGeos&) = delete;
    RegionsQueryGeos& operator=(const RegionsQueryGeos&) = delete;

    // The caller owns the returned sequence until it goes to a GEOS geometry constructor, which
    // takes it over; that is why nothing here destroys one.
    GEOSCoordSequence* Sequence(const QlPoint2D* p, int n) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n), 2);
        for (int i = 0; i < n; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), p[i].x, p[i].y);
        return seq;
    }
    // A line, or a region of one outer ring and its holes.
    GEOSGeometry* Of(const QlGeometry& g) const
    {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!g.GetSpatialData(points, counts, parts, 0) || parts <= 0)
            return nullptr;
        const QlPoint2D* p = points.GetData();
        // A line is built from the first part alone, which is enough for the single-part lines
        // generated below.
        if (g.GetType() == QlGeometry::GeoLine)
            return GEOSGeom_createLineString_r(h, Sequence(p, counts[0]));
        std::vector<GEOSGeometry*> holes;
        int at = counts[0];
        // The points of all rings lie in one flat array, so at is the start of the current hole.
        // With counts {5, 5} it begins at 5 and the hole reads points 5 to 9. The step adds
        // counts[i] before i moves on, so it skips the ring just read.
        for (int i = 1; i < parts; at += counts[i], ++i)
            holes.push_back(GEOSGeom_createLinearRing_r(h, Sequence(p + at, counts[i])));
        // The polygon takes ownership of the shell and the hole rings but not of the array that
        // lists them, so the vector may end with this call.
        return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, Sequence(p, counts[0])), holes.data(),
                                        unsigned(holes.size()));
    }
};

using RegionsQueryGeosTruth = std::function<bool(RegionsQueryGeos&, const GEOSGeometry*, const GEOSGeometry*)>;

RegionsQueryGeosTruth RegionsQueryGeosPattern(const char* pattern)
{
    // The lambda keeps the pointer, not the text, so the pattern must live as long as the truth;
    // the callers pass string literals. The nine characters run row by row through interior,
    // boundary and exterior of the first geometry against those of the second.
    return [pattern](RegionsQueryGeos& geos, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSRelatePattern_r(geos.h, a, b, pattern) == 1;
    };
}

// A rectangle on 0 ... extent, with a hole one time in three when it has
// room.
std::unique_ptr<QlGeometry> RegionsQueryGeosRect(std::mt19937& random, int extent)
{
    std::uniform_int_distribution<int> at(0, extent);
    int x0 = at(random), x1 = at(random), y0 = at(random), y1 = at(random);
    // Only the second coordinate is drawn again until the side has a length. An extent of 0 would
    // never leave this loop.
    while (x0 == x1)
        x1 = at(random);
    while (y0 == y1)
        y1 = at(random);
    // Ordering the corners makes the outer ring below run counter-clockwise and lets the hole test
    // subtract without a sign.
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    std::vector<QlPoint2D> points = {{double(x0), double(y0)}, {double(x1), double(y0)}, {double(x1), double(y1)},
                                     {double(x0), double(y1)}, {double(x0), double(y0)}};
    std::vector<int> counts = {5};
    // A side of 3 is the least that leaves a hole one unit wide inside a margin of one: x from 2
    // to 5 gives a hole from 3 to 4. The random draw comes last, so small rectangles do not use
    // one up, and changing this condition changes all later shapes of the seed.
    if (x1 - x0 >= 3 && y1 - y0 >= 3 && random() % 3 == 0) {
        const double hx0 = x0 + 1, hy0 = y0 + 1, hx1 = x1 - 1, hy1 = y1 - 1;
        // The hole goes up its left side first, so it runs clockwise, against the outer ring.
        points.insert(points.end(), {{hx0, hy0}, {hx0, hy1}, {hx1, hy1}, {hx1, hy0}, {hx0, hy0}});
        counts.push_back(5);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// A line of 2 or 3 distinct consecutive vertices on 0 ... extent.
std::unique_ptr<QlGeometry> RegionsQueryGeosLine(std::mt19937& random, int extent)
{
    std::uniform_int_distribution<int> at(0, extent), vertices(2, 3);
    for (;;) {
        std::vector<QlPoint2D> points;
        for (int n = vertices(random), i = 0; i < n; ++i)
            points.emplace_back(at(random), at(random));
        bool repeated = false;
        // Only neighbours are compared, so a line of three vertices may return to its start, as
        // (0,0), (3,2), (0,0) does.
        for (size_t i = 1; i < points.size(); ++i)
            repeated = repeated || points[i] == points[i - 1];
        if (!repeated)
            return Line(points);
    }
}

// One row of a test table: the code given to the worker, the name shown in a failure trace, and
// the GEOS answer it must match.
struct RegionsQueryGeosCode {
    QlTopoOperators::QlTopoType code;
    const char* name;
    RegionsQueryGeosTruth truth;
};

// Per round: one grid region, the walked shapes, every code on both grid
// forms; the indexes where the selection and GEOS differ, with a note.
void RegionsQueryGeosRounds(QlDataset::DatasetType kind,
                            const std::function<std::unique_ptr<QlGeometry>(std::mt19937&)>& walkedShape,
                            unsigned char (QlTopoSpatialQuery::*geometryWorker)(TopoGridEnv&, QlRecordset*,
                                                                                QlArray<int>&,
                                                                                QlTopoOperators::QlTopoType),
                            unsigned char (QlTopoSpatialQuery::*recordsetWorker)(TopoGridEnv&, QlRecordset*,
                                                                                 QlArray<int>&,
                                                                                 QlTopoOperators::QlTopoType),
                            const std::vector<RegionsQueryGeosCode>& geometryCodes,
                            const std::vector<RegionsQueryGeosCode>& recordsetCodes)
{
    RegionsQueryGeos geos;
    OnEachProvider([&](Store& store) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            // The generator starts afresh from the seed, so every provider gets the same shapes
            // and a failing seed can be repeated.
            std::mt19937 random(seed);
            Shapes grid;
            grid.push_back(RegionsQueryGeosRect(random, 8));
            Shapes walked;
            for (int i = 0; i < 30; ++i)
                walked.push_back(walkedShape(random));
            // The counter is static so that names stay distinct across seeds, providers and both
            // tests. The grid dataset below reuses the number without raising it, which pairs the
            // two names.
            static int serial = 0;
            QlDatasetVector* dataset =
                store.NewDataset(("RegionsGeosWalked" + std::to_string(++serial)).c_str(), kind);
            // A fatal assertion returns from the lambda it stands in, not from the whole rounds
            // function.
            ASSERT_NE(dataset, nullptr);
            QlDatasetVector* gridSet =
                store.NewDataset(("RegionsGeosGrid" + std::to_string(serial)).c_str(), QlDataset::Region);
            ASSERT_NE(gridSet, nullptr);
            // written[i] is the id under which walked[i] was stored; the selection is mapped back
            // through it further down.
            const std::vector<int> written = Write(*dataset, walked);
            Write(*gridSet, grid);
            GEOSGeometry* q = geos.Of(*grid[0]);
            ASSERT_NE(q, nullptr);
            for (int form = 0; form < 2; ++form) {
                const auto& codes = form == 0 ? geometryCodes : recordsetCodes;
                for (const RegionsQueryGeosCode& c : codes) {
                    SCOPED_TRACE(std::string(form == 0 ? "geometry grid, " : "recordset grid, ") + c.name);
                    // Query and grid are new for each code, so no result can depend on a code that
                    // ran before.
                    QlTopoSpatialQuery query;
                    TopoGridEnv env;
                    QlRecordset* gridRs = nullptr;
                    if (form == 0) {
                        ASSERT_TRUE(query.BuildTopoGrid(grid[0].get(), env, QlTopoOperators::GridSegments));
                    } else {
                        gridRs = gridSet->Query(QlQueryDef());
                        ASSERT_NE(gridRs, nullptr);
                        ASSERT_TRUE(query.BuildTopoGrid(gridRs, 8, env, QlTopoOperators::GridSegments));
                        // The recordset goes back before the worker runs, so from here on the
                        // worker has just the grid in env to work from.
                        gridSet->ReleaseRecordset(gridRs);
                    }
                    QlRecordset* rs = dataset->Query(QlQueryDef());
                    ASSERT_NE(rs, nullptr);
                    QlArray<int> ids;
                    // Both worker pointers have the same type, so one call serves both grid forms.
                    // The outer parentheses are needed because a call binds tighter than the
                    // member pointer operator.
                    EXPECT_TRUE((query.*(form == 0 ? geometryWorker : recordsetWorker))(env, rs, ids, c.code));
                    dataset->ReleaseRecordset(rs);
                    // Marking by index makes the order of the ids, and an id listed twice,
                    // irrelevant to the comparison.
                    std::vector<bool> selected(walked.size(), false);
                    for (int id : ids)
                        for (size_t i = 0; i < written.size(); ++i)
                            if (written[i] == id)
                                selected[i] = true;
                    for (size_t i = 0; i < walked.size(); ++i) {
                        GEOSGeometry* w = geos.Of(*walked[i]);
                        ASSERT_NE(w, nullptr);
                        // The texts are made before the check because its message streams them.
                        // They belong to GEOS and must be released with GEOSFree_r.
                        char* wkt = GEOSGeomToWKT_r(geos.h, w);
                        char* qwkt = GEOSGeomToWKT_r(geos.h, q);
                        EXPECT_EQ(selected[i], c.truth(geos, q, w)) << qwkt << " / " << wkt;
                        GEOSFree_r(geos.h, wkt);
                        GEOSFree_r(geos.h, qwkt);
                        GEOSGeom_destroy_r(geos.h, w);
                    }
                }
            }
            // The grid region's geometry is shared by all codes of both forms, so it can go only
            // after the last of them.
            GEOSGeom_destroy_r(geos.h, q);
        }
    });
}

}  // namespace

TEST(QlTopoSpatialQueryRegionsGeos, RegionsAgreeWithGeos)
{
    const RegionsQueryGeosTruth intersects = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSIntersects_r(g.h, a, b) == 1;
    };
    const RegionsQueryGeosTruth contains = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSContains_r(g.h, a, b) == 1;
    };
    // Here the grid's region is the inner one: the truth holds when it lies within the walked
    // shape, the reverse of contains.
    const RegionsQueryGeosTruth within = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSWithin_r(g.h, a, b) == 1;
    };
    const RegionsQueryGeosTruth overlaps = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSOverlaps_r(g.h, a, b) == 1;
    };
    const RegionsQueryGeosTruth touches = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSTouches_r(g.h, a, b) == 1;
    };
    // The two tables differ on purpose of coverage: within is checked on the geometry grid alone,
    // touches and EI on the recordset grid alone. The seventh pattern character being T means that
    // the walked region's interior reaches outside the grid's region.
    RegionsQueryGeosRounds(
        QlDataset::Region, [](std::mt19937& random) { return RegionsQueryGeosRect(random, 8); },
        &QlTopoSpatialQuery::GetRRegionIDs, &QlTopoSpatialQuery::GetRSRRegionIDs,
        {{QlTopoOperators::TopoIntersect, "intersects", intersects},
         {QlTopoOperators::TopoContain, "contains", contains},
         {QlTopoOperators::TopoWithin, "within", within},
         {QlTopoOperators::TopoOverlap, "overlaps", overlaps},
         {QlTopoOperators::TopoII, "II", RegionsQueryGeosPattern("T********")}},
        {{QlTopoOperators::TopoIntersect, "intersects", intersects},
         {QlTopoOperators::TopoContain, "contains", contains},
         {QlTopoOperators::TopoOverlap, "overlaps", overlaps},
         {QlTopoOperators::TopoTouch, "touches", touches},
         {QlTopoOperators::TopoII, "II", RegionsQueryGeosPattern("T********")},
         {QlTopoOperators::TopoEI, "EI", RegionsQueryGeosPattern("******T**")}});
}

TEST(QlTopoSpatialQueryRegionsGeos, LinesAgreeWithGeos)
{
    const RegionsQueryGeosTruth intersects = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSIntersects_r(g.h, a, b) == 1;
    };
    const RegionsQueryGeosTruth touches = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        return GEOSTouches_r(g.h, a, b) == 1;
    };
    // Contain takes a line on the boundary as contained: GEOS's covers.
    const RegionsQueryGeosTruth covers = [](RegionsQueryGeos& g, const GEOSGeometry* a, const GEOSGeometry* b) {
        // The two F characters demand that neither the interior nor the boundary of the line lies
        // outside the region. For a region from (2,2) to (6,6), the line (2,2) to (5,2) passes
        // here, while GEOSContains_r refuses it because the interiors do not meet.
        return GEOSRelatePattern_r(g.h, a, b, "******FF*") == 1 && GEOSIntersects_r(g.h, a, b) == 1;
    };
    // One table serves both grid forms. In the BI pattern the fourth character asks that the
    // region's boundary meets the line's interior.
    const std::vector<RegionsQueryGeosCode> codes = {
        {QlTopoOperators::TopoIntersect, "intersects", intersects},
        {QlTopoOperators::TopoContain, "covers", covers},
        {QlTopoOperators::TopoTouch, "touches", touches},
        {QlTopoOperators::TopoII, "II", RegionsQueryGeosPattern("T********")},
        {QlTopoOperators::TopoBI, "BI", RegionsQueryGeosPattern("***T*****")},
        {QlTopoOperators::TopoEI, "EI", RegionsQueryGeosPattern("******T**")}};
    RegionsQueryGeosRounds(
        QlDataset::Line, [](std::mt19937& random) { return RegionsQueryGeosLine(random, 8); },
        &QlTopoSpatialQuery::GetGeoRLineIDs, &QlTopoSpatialQuery::GetRSRLineIDs, codes, codes);
}

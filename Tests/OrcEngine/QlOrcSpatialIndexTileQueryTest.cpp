// The library-tile spatial query on the kit's server against brute force:
// each record's stored rectangle (a point's coordinates) sorted by the query
// without the tiles, by SQL over the table or by the region test per record.
#include "OrcBoxRecords.h"

#include "Engine/QlMaybeItems.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using OrcTestKit::Box;

namespace {

// Gives ids 1 to n in order, so boxes[i] has id i + 1. West and south stay below 97 and sides
// below 3, so no random box passes 100. The seed is fixed, but the drawn values may differ between
// standard libraries, so expected answers must be computed from the boxes and not written down as
// ids.
std::vector<Box> Boxes(int n, unsigned seed, bool points)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> at(0, 97), side(0.1, 3);
    // The first two boxes sit in opposite corners and pin the extent to 0..100 both ways, whatever
    // the random ones do. They are there even for n below 2.
    std::vector<Box> boxes = {{1, 0, 1, 1, 0}, {2, 99, 100, 100, 99}};
    for (int id = 3; id <= n; ++id) {
        const double w = at(random), s = at(random);
        boxes.push_back(points ? Box{id, w, s, w, s} : Box{id, w, s + side(random), w + side(random), s});
    }
    // A point is a box with west equal to east and south equal to north, so the two corner boxes
    // shrink to (0, 0) and (100, 100) and the extent stays the same.
    if (points) {
        boxes[0] = {1, 0, 0, 0, 0};
        boxes[1] = {2, 100, 100, 100, 100};
    }
    return boxes;
}

// Takes an open ring and closes it by repeating the first point, so callers must not close it
// themselves. The ring must hold at least one point, since front() is read unconditionally.
std::unique_ptr<QlGeometry> Region(std::vector<QlPoint2D> ring)
{
    auto g = std::make_unique<QlGeoRegion>();
    ring.push_back(ring.front());
    g->Make(ring.data(), static_cast<int>(ring.size()));
    return g;
}

std::unique_ptr<QlGeometry> Line(std::vector<QlPoint2D> points)
{
    auto g = std::make_unique<QlGeoLine>();
    g->Make(points.data(), static_cast<int>(points.size()));
    return g;
}

std::unique_ptr<QlGeometry> Point(double x, double y)
{
    auto g = std::make_unique<QlGeoPoint>();
    g->Make(x, y);
    return g;
}

// A query's three lists.
struct Answer {
    std::set<int> inside, candidates, outside;
    // The number of candidate groups the query returned. It depends on the tiles, so it takes no
    // part in the comparison.
    size_t items = 0;
    bool operator==(const Answer& o) const
    {
        return inside == o.inside && candidates == o.candidates && outside == o.outside;
    }
};

// A set iterates in ascending order, so two texts are equal exactly when the sets are, and a
// failed comparison prints the ids themselves. An empty set gives an empty text.
std::string Text(const std::set<int>& s)
{
    std::string out;
    for (int id : s)
        out += std::to_string(id) + " ";
    return out;
}

// Tiled loads the records and builds the index, Query asks the engine, and Ids asks the table by
// SQL for the expected answer. The helpers return values, so they can only use EXPECT checks; a
// test has to assert on Tiled's pointer itself before going on.
class QlOrcSpatialIndexTileQueryTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcspatialindextilequerytest"); }

    QlOrcDatasetVector* Tiled(const char* name, int type, const std::vector<Box>& boxes)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        // The records go in before the index is built, so the build has all of them to distribute
        // over the tiles. Type 1 is the point dataset, and the flag makes Fill treat the boxes as
        // points.
        Fill(d, boxes, type == 1);
        QlSpatialIndexInfo info(10.0, 10.0);
        EXPECT_TRUE(d->BuildSpatialIndex(info));
        return d;
    }
    // The query through the dataset's spatial query; the candidates'
    // geometries checked against the query and released.
    Answer Query(QlOrcDatasetVector* d, QlGeometry* g, int option, double tolerance = 0)
    {
        QlArray<int> ids, outside;
        QlMaybeItems items;
        Answer a;
        EXPECT_TRUE(d->SpatialQuery(g, ids, items, outside, static_cast<SpatialQueryOption>(option), tolerance));
        a.inside.insert(ids.begin(), ids.end());
        a.outside.insert(outside.begin(), outside.end());
        // The sets drop duplicates, so a size differing from the list's means the query reported
        // some id twice.
        EXPECT_EQ(a.inside.size(), static_cast<size_t>(ids.GetSize()));
        EXPECT_EQ(a.outside.size(), static_cast<size_t>(outside.GetSize()));
        size_t listed = 0;
        for (int i = 0; i < items.GetSize(); ++i) {
            const QlMaybeItem& item = items[i];
            EXPECT_GT(item.m_ids.GetSize(), 0);
            // Summed over the groups and compared with the set's size after the loop, this shows
            // that no record is listed in two groups or twice in one.
            listed += static_cast<size_t>(item.m_ids.GetSize());
            a.candidates.insert(item.m_ids.begin(), item.m_ids.end());
            // A query of dimension 0 cannot be cut into parts per tile, so its groups carry ids
            // only and the geometry checks below do not apply.
            if (g->GetDimension() == 0) {
                EXPECT_EQ(item.m_pGeometry, nullptr);
                continue;
            }
            // Each group's own part of the query, inside the query's bounds.
            EXPECT_NE(item.m_pGeometry, g);
            if (!item.m_pGeometry)
                continue;
            EXPECT_EQ(item.m_pGeometry->GetDimension(), g->GetDimension());
            QlRect2D outer = g->GetBounds();
            // Cutting the query at tile borders may round coordinates, so the bounds are widened
            // slightly before the containment check.
            outer.Inflate(1e-9);
            EXPECT_TRUE(outer.Contains(item.m_pGeometry->GetBounds()));
        }
        EXPECT_EQ(a.candidates.size(), listed);
        a.items = static_cast<size_t>(items.GetSize());
        items.ReleaseAll();
        return a;
    }
    std::set<int> Ids(QlOrcDatasetVector* d, const std::string& condition)
    {
        std::set<int> out;
        // Rows not yet committed on the dataset's connection would be invisible to another
        // session, so the commit comes before the kit's select.
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        for (const std::string& id : OrcTestKit::Column(kit, "select VnID from " + Table(d) + " where " + condition))
            out.insert(std::stoi(id));
        EXPECT_TRUE(kit.TransCommit());
        return out;
    }
};

// The brute force with the three lists as the option asks for them.
Answer Wanted(Answer all, int option)
{
    if (!(option & 1))
        all.inside.clear();
    if (!(option & 4))
        all.outside.clear();
    return all;
}

}  // namespace

TEST_F(QlOrcSpatialIndexTileQueryTest, RegionsLinesAndPointsAgainstBruteForce)
{
    QL_PG_REQUIRE();
    const std::vector<Box> boxes = Boxes(1000, 21, false);
    QlOrcDatasetVector* d = Tiled("Regions", 5, boxes);
    ASSERT_NE(d, nullptr);
    // Per record against the query region itself, without the tiles.
    auto byRegion = [&](QlGeometry* g) {
        Answer a;
        for (const Box& b : boxes) {
            QlRect2D r(b.w, b.n, b.e, b.s);
            QlGeoRegion part;
            // Result 3 puts the rectangle inside and 0 outside; any other result makes it a
            // candidate. The clipped part is required by the call but not used here.
            const int t = QlGeoOperator::IsIntersectRegionWithRect(g, r, part, 1e-10);
            (t == 3 ? a.inside : t == 0 ? a.outside : a.candidates).insert(b.id);
        }
        return a;
    };
    // By SQL: the records whose rectangles meet the condition are the
    // candidates, the others outside.
    auto bySql = [&](const std::string& meets) {
        Answer a;
        a.candidates = Ids(d, meets);
        a.outside = Ids(d, "not (" + meets + ")");
        return a;
    };
    // The query is a factory, so each case builds its geometry only when it runs, and the brute
    // force receives that same geometry.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<QlGeometry>()> query;
        std::function<Answer(QlGeometry*)> brute;
    };
    const std::vector<Case> cases = {
        {"rectangle over several tiles", [] { return Region({{12.5, 13.5}, {57.5, 13.5}, {57.5, 71.5}, {12.5, 71.5}}); },
         [&](QlGeometry*) {
             // Inside uses inclusive limits and outside strict ones, so a box that only touches
             // the border from without is a candidate. For example, a box from x = 10 to 12.5 in
             // the rectangle's y range is neither inside nor outside.
             Answer a;
             a.inside = Ids(d, "VnSdriW >= 12.5 and VnSdriE <= 57.5 and VnSdriS >= 13.5 and VnSdriN <= 71.5");
             a.outside = Ids(d, "VnSdriE < 12.5 or VnSdriW > 57.5 or VnSdriN < 13.5 or VnSdriS > 71.5");
             a.candidates = Ids(d, "not (VnSdriW >= 12.5 and VnSdriE <= 57.5 and VnSdriS >= 13.5 and VnSdriN <= "
                                   "71.5) and not (VnSdriE < 12.5 or VnSdriW > 57.5 or VnSdriN < 13.5 or VnSdriS > "
                                   "71.5)");
             return a;
         }},
        {"triangle", [] { return Region({{5.5, 5.5}, {95.5, 20.5}, {40.5, 90.5}}); }, byRegion},
        {"region with a hole", [] {
             auto g = std::make_unique<QlGeoRegion>();
             const QlPoint2D points[] = {{20.5, 20.5}, {80.5, 20.5}, {80.5, 80.5}, {20.5, 80.5}, {20.5, 20.5},
                                         {40.5, 40.5}, {60.5, 40.5}, {60.5, 60.5}, {40.5, 60.5}, {40.5, 40.5}};
             // Two rings of five points each, both already closed in the array; the second is the
             // hole. A box lying wholly in the hole, say around (50, 50), must come out as
             // outside.
             const int counts[] = {5, 5};
             g->Make(points, counts, 2);
             return std::unique_ptr<QlGeometry>(std::move(g));
         },
         byRegion},
        {"region inside one tile", [] { return Region({{42.2, 42.2}, {44.4, 42.2}, {44.4, 44.4}, {42.2, 44.4}}); },
         byRegion},
        {"region over the whole extent", [] { return Region({{-1, -1}, {101, -1}, {101, 101}, {-1, 101}}); },
         byRegion},
        {"line", [] { return Line({{5.25, 37.25}, {95.25, 37.25}, {95.25, 80.25}}); },
         [&](QlGeometry*) {
             // The line runs along y = 37.25 and then up x = 95.25. Each segment is parallel to an
             // axis, so comparing coordinates is an exact test of whether it meets a rectangle,
             // with one half of the condition per segment.
             return bySql("(VnSdriS <= 37.25 and VnSdriN >= 37.25 and VnSdriE >= 5.25 and VnSdriW <= 95.25) or "
                          "(VnSdriW <= 95.25 and VnSdriE >= 95.25 and VnSdriS <= 80.25 and VnSdriN >= 37.25)");
         }},
        {"point", [] { return Point(33.3, 44.4); },
         [&](QlGeometry*) { return bySql("VnSdriW <= 33.3 and VnSdriE >= 33.3 and VnSdriS <= 44.4 and VnSdriN >= 44.4"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<QlGeometry> g = c.query();
        const Answer all = c.brute(g.get());
        // Guards the brute force itself: unless its three lists together count every record,
        // comparing the query with them would prove nothing.
        ASSERT_EQ(all.inside.size() + all.candidates.size() + all.outside.size(), boxes.size());
        for (int option : {1, 2, 4, 5}) {
            SCOPED_TRACE(option);
            const Answer got = Query(d, g.get(), option), want = Wanted(all, option);
            EXPECT_EQ(Text(got.inside), Text(want.inside));
            EXPECT_EQ(Text(got.candidates), Text(want.candidates));
            EXPECT_EQ(Text(got.outside), Text(want.outside));
        }
        if (std::string(c.what) == "region inside one tile") {
            // The tiles holding it (their rectangles overlap) are crossed,
            // each with the whole query region as its part.
            QlArray<int> covered, crossed, outside;
            std::vector<std::unique_ptr<QlGeometry>> parts;
            ASSERT_TRUE(QlOrcSpatialIndex(d).GetQueryLibTileIDs(g.get(), covered, crossed, parts, outside,
                                                                static_cast<SpatialQueryOption>(5), 0));
            EXPECT_EQ(covered.GetSize(), 0);
            ASSERT_GE(crossed.GetSize(), 1);
            ASSERT_EQ(parts.size(), static_cast<size_t>(crossed.GetSize()));
            for (const std::unique_ptr<QlGeometry>& part : parts) {
                ASSERT_NE(part, nullptr);
                // The query is a square of side 2.2 and area 4.84. Equal area and equal bounds
                // together show that the tile left it uncut.
                EXPECT_NEAR(part->GetArea(), g->GetArea(), 1e-9);
                EXPECT_TRUE(part->GetBounds() == g->GetBounds());
            }
            // A crossed tile may turn out to hold no candidate and then adds no group, so there
            // can be fewer groups than parts but not more.
            EXPECT_LE(Query(d, g.get(), 5).items, parts.size());
        }
        if (std::string(c.what) == "region over the whole extent") {
            const Answer got = Query(d, g.get(), 5);
            EXPECT_EQ(got.inside.size(), boxes.size());
            // With every record certain, there must be no candidate group left, not even an empty
            // one.
            EXPECT_EQ(got.items, 0u);
        }
    }
}

// Point queries on points give candidates only: the points equal to the
// query point within the tolerance, also beside their tile's rectangle.
TEST_F(QlOrcSpatialIndexTileQueryTest, PointsAreOnlyEverCandidates)
{
    QL_PG_REQUIRE();
    std::vector<Box> boxes = Boxes(500, 5, true);
    // The three extra points step in with the tolerance: at 0 only 501 matches among them, at 0.03
    // also 503, which is 0.02 off both ways, and at 0.1 also 502, which is 0.05 off. Finding 502
    // means looking beyond the cell that starts at 30.
    boxes.push_back({501, 30, 30, 30, 30});
    boxes.push_back({502, 29.95, 30, 29.95, 30});  // in the cell to the left
    boxes.push_back({503, 30.02, 29.98, 30.02, 29.98});
    QlOrcDatasetVector* d = Tiled("Points", 1, boxes);
    ASSERT_NE(d, nullptr);
    for (double tolerance : {0.0, 0.03, 0.1}) {
        SCOPED_TRACE(tolerance);
        const std::unique_ptr<QlGeometry> g = Point(30, 30);
        const std::string t = std::to_string(tolerance);
        Answer all;
        all.candidates = Ids(d, "abs(VnX - 30) <= " + t + " and abs(VnY - 30) <= " + t);
        all.outside = Ids(d, "not (abs(VnX - 30) <= " + t + " and abs(VnY - 30) <= " + t + ")");
        // Point 501 matches at every tolerance, so an empty list here would mean the SQL is wrong
        // and the comparisons below hollow.
        EXPECT_FALSE(all.candidates.empty());
        for (int option : {1, 5}) {
            const Answer got = Query(d, g.get(), option, tolerance), want = Wanted(all, option);
            EXPECT_EQ(Text(got.inside), "");
            EXPECT_EQ(Text(got.candidates), Text(want.candidates));
            EXPECT_EQ(Text(got.outside), Text(want.outside));
        }
    }
    // A region on points: the points of the tiles inside it are certain,
    // those of crossed tiles candidates in the bounds of the tile's part.
    const std::unique_ptr<QlGeometry> g = Region({{10.5, 10.5}, {60.5, 10.5}, {60.5, 40.5}, {10.5, 40.5}});
    // The region is an axis-parallel rectangle, so the coordinate ranges describe it exactly. How
    // its points divide between inside and candidates depends on the tiles, so only their union is
    // compared, after a check that the two do not overlap.
    const std::set<int> in = Ids(d, "VnX >= 10.5 and VnX <= 60.5 and VnY >= 10.5 and VnY <= 40.5");
    const Answer got = Query(d, g.get(), 5);
    EXPECT_FALSE(got.inside.empty());
    std::set<int> found = got.inside;
    found.insert(got.candidates.begin(), got.candidates.end());
    EXPECT_EQ(found.size(), got.inside.size() + got.candidates.size());
    EXPECT_EQ(Text(found), Text(in));
    EXPECT_EQ(Text(got.outside), Text(Ids(d, "not (VnX >= 10.5 and VnX <= 60.5 and VnY >= 10.5 and VnY <= 40.5)")));
}

// Every record naming a tile counts, whatever its stored count; the
// refusals; a failed statement answers false with the lists emptied.
TEST_F(QlOrcSpatialIndexTileQueryTest, StoredCountsAreNotTrustedAndFailuresEmptyTheLists)
{
    QL_PG_REQUIRE();
    const std::vector<Box> boxes = Boxes(300, 8, false);
    QlOrcDatasetVector* d = Tiled("Counted", 5, boxes);
    ASSERT_NE(d, nullptr);
    const std::string lib = d->GetMiniatureDtName().Cstr();
    // Zeroes the stored counts of all tiles but the first, so a query that skipped tiles with a
    // count of 0 would lose records in the two queries below.
    ASSERT_TRUE(Sql("update " + lib + " set VnRecordCount = 0 where VnID > 1"));
    const std::unique_ptr<QlGeometry> all = Region({{-1, -1}, {101, -1}, {101, 101}, {-1, 101}});
    EXPECT_EQ(Query(d, all.get(), 1).inside.size(), boxes.size());
    const std::unique_ptr<QlGeometry> some = Region({{20.5, 20.5}, {70.5, 25.5}, {30.5, 60.5}});
    const Answer counted = Query(d, some.get(), 5);
    // Only completeness matters here: each of the 300 records must still land in a list, whichever
    // one it is.
    EXPECT_EQ(counted.inside.size() + counted.candidates.size() + counted.outside.size(), boxes.size());

    QlArray<int> ids, outside;
    QlMaybeItems items;
    const auto option = static_cast<SpatialQueryOption>(5);
    // The fault is a piece of the statement's text that selects which statement fails, or null for
    // none. The message is the number expected in the log, and 0 leaves the log unchecked.
    struct Case {
        const char* what;
        QlGeometry* g;
        const char* fault;
        int message;
    };
    for (const Case& c : std::vector<Case>{{"no geometry", nullptr, nullptr, 24342},
                                           {"tiles unread", some.get(), "VNSDRIS from", 0},
                                           {"records unread", some.get(), "VnLibTileID = ", 0}}) {
        SCOPED_TRACE(c.what);
        ids.RemoveAll();
        // A leftover id makes the emptiness check meaningful: a call that returned false without
        // touching the list would still show 77.
        ids.Add(77);
        if (c.fault)
            Oci::OciFaultArmStatement(Env(), c.fault, -1, 942);
        log.Reset();
        EXPECT_FALSE(QlOrcSpatialIndex(d).LibTileSpatialQuery(c.g, ids, items, outside, option, 0));
        // Disarmed right after the call, so the fault cannot reach the statements of the next case
        // or of the queries that follow.
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(ids.GetSize(), 0);
        EXPECT_EQ(items.GetSize(), 0);
        EXPECT_EQ(outside.GetSize(), 0);
        if (c.message) {
            EXPECT_EQ(log.Count(400, c.message), 1);
        }
    }
    // An empty region holds nothing.
    QlGeoRegion empty;
    const Answer none = Query(d, &empty, 5);
    EXPECT_EQ(none.inside.size() + none.candidates.size(), 0u);
    // With no area to meet, all 300 records are outside, and the query itself still succeeds,
    // unlike the null geometry above.
    EXPECT_EQ(none.outside.size(), boxes.size());
    // Only the type in the dataset's info changes, while the tiles stay built. The same query that
    // works otherwise must now be refused with a message, and the type is put back at the end to
    // match the real index.
    d->GetInfo()->SetIndexType(IndexRTree);
    log.Reset();
    EXPECT_FALSE(QlOrcSpatialIndex(d).LibTileSpatialQuery(some.get(), ids, items, outside, option, 0));
    EXPECT_EQ(log.Count(400, 24340), 1);
    d->GetInfo()->SetIndexType(IndexLibTile);
}

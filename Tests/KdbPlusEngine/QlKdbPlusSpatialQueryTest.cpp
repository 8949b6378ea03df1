// The vector dataset's spatial query over a region: records inside, the
// candidates that need an exact test and, with option bit 4, all others,
// against the bounds of each feature compared with the region directly.
#include "Dao/QlDaoStatement.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlEngineType.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <algorithm>
#include <limits>
#include <random>

using namespace KdbTest;

namespace {

using SpatialRing = std::vector<QlPoint2D>;
using SpatialRings = std::vector<SpatialRing>;

// The log is started afresh before each test, since several tests compare the exact list of logged
// identifiers and an entry from an earlier test would break them.
class KdbSpatialQuery : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

// Flattens the rings into one point array with a count for each ring. The first point of a ring is
// not repeated at its end, and a hole is just another ring: the callers pass holes in the same
// direction as outer rings.
std::unique_ptr<QlGeoRegion> MakeRings(const SpatialRings& rings)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const SpatialRing& r : rings) {
        points.insert(points.end(), r.begin(), r.end());
        counts.push_back(int(r.size()));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The corners run from the lower left anticlockwise, so corner k and corner (k + 1) % 4 are always
// the ends of one side. BoundaryMisses relies on this order.
SpatialRing SpatialBox(double left, double bottom, double right, double top)
{
    return {QlPoint2D(left, bottom), QlPoint2D(right, bottom), QlPoint2D(right, top), QlPoint2D(left, top)};
}

// ---- The oracle: a rectangle against rings, even-odd, computed directly ----

bool InRing(const SpatialRing& ring, double x, double y)
{
    bool in = false;
    // j trails i by one vertex and starts at the last, so the closing edge is tested too. For an
    // empty ring the size minus one wraps, but the loop body never runs.
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const QlPoint2D &a = ring[i], &b = ring[j];
        // Casts a ray to the right and flips on each edge it meets. An edge counts only when its
        // ends lie on different sides of y, which also keeps the divisor from being zero. For the
        // box (20, 10, 120, 90) and the point (30, 50), the edge at x = 120 flips and the one at x
        // = 20 does not, so the point is in.
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y))
            in = !in;
    }
    return in;
}

bool InRings(const SpatialRings& rings, double x, double y)
{
    // Parity over all rings: the point (60, 50) is in the box (20, 10, 120, 90) and also in its
    // hole (50, 30, 90, 70), two flips, so it ends up outside.
    bool in = false;
    for (const SpatialRing& r : rings)
        in = in != InRing(r, x, y);
    return in;
}

// Twice the signed area of the triangle o, a, b: positive when b lies to the left of the direction
// from o to a, zero when the three are in line.
double Cross(const QlPoint2D& o, const QlPoint2D& a, const QlPoint2D& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Only a proper crossing counts: each segment must have its ends strictly on both sides of the
// other. Touching ends and collinear overlaps give a zero product and are not crossings, so a
// rectangle that merely touches a ring is not Partial.
bool SegmentsCross(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c, const QlPoint2D& d)
{
    const double d1 = Cross(c, d, a), d2 = Cross(c, d, b), d3 = Cross(a, b, c), d4 = Cross(a, b, d);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0;
}

enum Relation { Disjoint, Partial, Inside };

// No boundary of the rings meets the rectangle: all of it is on one side.
bool BoundaryMisses(const SpatialRings& rings, const QlRect2D& r)
{
    const SpatialRing corners = SpatialBox(r.left, r.bottom, r.right, r.top);
    for (const SpatialRing& ring : rings)
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const QlPoint2D& v = ring[i];
            // A vertex strictly inside the rectangle catches a ring that lies wholly within it,
            // where no edges cross at all. For the bounds of a point neither this test nor the
            // crossing test can succeed, so a point is classified as Inside or Disjoint, never
            // Partial.
            if (v.x > r.left && v.x < r.right && v.y > r.bottom && v.y < r.top)
                return false;
            for (size_t k = 0; k < 4; ++k)
                if (SegmentsCross(ring[j], v, corners[k], corners[(k + 1) % 4]))
                    return false;
        }
    return true;
}

Relation Classify(const SpatialRings& rings, const QlRect2D& r)
{
    if (!BoundaryMisses(rings, r))
        return Partial;
    // One corner speaks for the whole rectangle, because by now no ring is known to pass through
    // its interior.
    return InRings(rings, r.left, r.bottom) ? Inside : Disjoint;
}

// Disjoint from the region, yet within one of its rings: inside a hole.
bool InAHole(const SpatialRings& rings, const QlRect2D& r)
{
    // Each ring is tested alone, without the parity of InRings. The answer means a hole only for a
    // rectangle already found Disjoint: being in one ring and yet outside the region takes a
    // second ring around the same place.
    for (const SpatialRing& ring : rings)
        if (InRing(ring, r.left, r.bottom))
            return true;
    return false;
}

// ---- The data ------------------------------------------------------------------

// Adds each geometry through a recordset; the identifiers given.
std::vector<int> AddAll(QlKdbPlusDatasetVector* ds, const std::vector<std::unique_ptr<QlGeometry>>& geos)
{
    // The filter matches no record, as identifiers start at 1, so the recordset serves only for
    // adding.
    QlQueryDef none;
    none.m_strFilter = "[VnID] < 0";
    none.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = ds->Query(none);
    std::vector<int> ids;
    // A missing recordset or a failed AddNew shows up as a shorter list, which is why callers
    // compare its size with the number of geometries.
    for (size_t i = 0; rs && i < geos.size(); ++i)
        if (rs->AddNew(geos[i].get(), 0) == 1)
            ids.push_back(rs->Update());
    ds->ReleaseRecordset(rs);
    return ids;
}

// The live identifiers and bounds of a dataset, read directly.
std::vector<std::pair<int, QlRect2D>> AllBounds(QlKdbPlusDatasetVector* ds)
{
    // No order is asked for, so records come in the recordset's own order. The oracle builds its
    // expected lists in this order and compares them element by element, so the spatial query must
    // list identifiers in the same order.
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::Geometry;
    auto* rs = static_cast<QlKdbPlusRecordset*>(ds->Query(all));
    std::vector<std::pair<int, QlRect2D>> out;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlRect2D b;
        double z1, z2;
        EXPECT_TRUE(rs->GetGeometryBounds(b, z1, z2));
        out.emplace_back(rs->GetID(), b);
    }
    ds->ReleaseRecordset(rs);
    return out;
}

std::vector<int> SpatialIds(const QlArray<int>& a)
{
    return std::vector<int>(a.GetData(), a.GetData() + a.GetSize());
}

// Temporary tables belong to one connection, so the count has to go through the data source's own
// connection. Without a result row it returns -1, which cannot pass for the expected 0.
long long TemporaryTables(Database& db)
{
    QlDaoStatement s;
    s.PrepareNative(db.source.GetDatabase().GetConnection(),
                    "SELECT count(*) FROM sqlite_temp_schema WHERE type = 'table'", 1);
    return s.Step() ? s.GetValue(0).GetInteger() : -1;
}

// Small random quadrangles and points over (0, 0, 200, 100), some records
// deleted, part of them in the R-tree and the rest in the quad-tree.
struct Scene {
    // Each step runs only while ok still holds, so one failure skips the later inserts and index
    // builds and leaves ok false for the test to assert.
    Scene() : db("spatial")
    {
        regions = db.Create("R", QlDataset::Region);
        points = db.Create("P", QlDataset::Point);
        ok = db.ok && regions && points && regions->Open() && points->Open();
        // The fixed seed gives the same scene on every run with the same standard library.
        std::mt19937 random(49);
        std::uniform_real_distribution<double> x(0, 200), y(0, 100), size(0.2, 9);
        auto quads = [&](int n) {
            std::vector<std::unique_ptr<QlGeometry>> v;
            for (int i = 0; i < n; ++i) {
                const double cx = x(random), cy = y(random), w = size(random), h = size(random);
                // A kite whose bounds are not centred on (cx, cy): with w = h = 5 around (50, 50)
                // they run from 45 to 53.5 in x and from 45 to 54 in y. The oracle looks at these
                // bounds, not at the kite itself.
                const SpatialRing ring = {QlPoint2D(cx - w, cy), QlPoint2D(cx, cy - h), QlPoint2D(cx + w * 0.7, cy),
                                   QlPoint2D(cx, cy + h * 0.8)};
                v.push_back(MakeRings({ring}));
            }
            return v;
        };
        auto dots = [&](int n) {
            std::vector<std::unique_ptr<QlGeometry>> v;
            for (int i = 0; i < n; ++i)
                v.push_back(MakePoint(x(random), y(random)));
            return v;
        };
        ok = ok && AddAll(regions, quads(400)).size() == 400 && AddAll(points, dots(300)).size() == 300;
        // The index is built between the two batches on purpose: the 400 regions and 300 points
        // before it are there to be indexed, the 100 and 50 after it arrive as later additions.
        QlSpatialIndexInfo rtree(IndexRTree);
        ok = ok && regions->BuildSpatialIndex(rtree) && points->BuildSpatialIndex(rtree);
        ok = ok && AddAll(regions, quads(100)).size() == 100 && AddAll(points, dots(50)).size() == 50;
        // Identifiers 3 and 77 come from the batch added before the index was built, 450 from the
        // one after it, so deletion is covered on both sides. 500 regions less these three leave
        // 497.
        for (int id : {3, 77, 450}) {
            QlRecordset* rs = regions->QueryWithIDs(&id, 1, QlQueryDef::Geometry | QlQueryDef::Attribute, 0);
            ok = ok && rs && rs->MoveFirst() && rs->Delete();
            regions->ReleaseRecordset(rs);
        }
    }
    Database db;
    QlKdbPlusDatasetVector* regions = nullptr;
    QlKdbPlusDatasetVector* points = nullptr;
    bool ok = false;
};

// The lists of one query against the oracle over every live record.
void SpatialExpectOracle(QlKdbPlusDatasetVector* ds, const QlGeometry& region, const SpatialRings& rings,
                         const QlArray<int>& inside, const QlMaybeItems& maybe, const QlArray<int>& outside)
{
    ASSERT_EQ(maybe.GetSize(), 1);
    ASSERT_NE(maybe[0].m_pGeometry, nullptr);
    // The candidates carry a geometry of their own, equal in area to the region but not the
    // caller's object.
    EXPECT_NE(maybe[0].m_pGeometry, &region);
    EXPECT_DOUBLE_EQ(maybe[0].m_pGeometry->GetArea(), region.GetArea());
    const std::vector<int> candidates = SpatialIds(maybe[0].m_ids);

    std::vector<int> wantInside, wantOthers;
    size_t partial = 0;
    for (const auto& [id, bounds] : AllBounds(ds)) {
        const Relation r = Classify(rings, bounds);
        // Candidates are taken from the result, not predicted, because the query may name more of
        // them than the oracle's Partial records.
        const bool candidate = std::count(candidates.begin(), candidates.end(), id) > 0;
        if (r == Inside)
            wantInside.push_back(id);
        else if (r == Partial) {
            ++partial;
            // A record whose bounds meet the boundary must never be settled without the exact
            // test.
            EXPECT_TRUE(candidate) << id;
        } else if (candidate) {
            // The one tolerated surplus: bounds lying in a hole may be left to the exact test, but
            // bounds outside every ring may not.
            EXPECT_TRUE(InAHole(rings, bounds)) << id;
        }
        // A record in a hole is expected among the others only if the query did not already make
        // it a candidate, so either answer is accepted but not both.
        if (r != Inside && !candidate)
            wantOthers.push_back(id);
    }
    EXPECT_EQ(SpatialIds(inside), wantInside);
    EXPECT_EQ(SpatialIds(outside), wantOthers);
    // Guards against a comparison that passes because the region holds next to nothing.
    EXPECT_GT(wantInside.size(), 5u);
    EXPECT_GE(candidates.size(), partial);
    // Together with the list comparisons, the sum shows that each live record is in exactly one
    // list. An Inside record also named as a candidate, or a candidate listed twice, would make it
    // too large.
    EXPECT_EQ(inside.GetSize() + int(candidates.size()) + outside.GetSize(), ds->GetObjectCount());
}

TEST_F(KdbSpatialQuery, MatchesTheBoundsOfEveryFeatureAgainstTheRegion)
{
    Scene s;
    ASSERT_TRUE(s.ok);
    struct Case {
        const char* what;
        SpatialRings rings;
    };
    // In the second case the triangle at (130, 40) lies within the five-sided part and is its
    // hole. In the third the ring has a notch from x = 70 to 120 above y = 40: bounds in the notch
    // are outside every ring and must not be candidates, unlike bounds in the two holes.
    const std::vector<Case> cases = {
        {"a square with a square hole", {SpatialBox(20, 10, 120, 90), SpatialBox(50, 30, 90, 70)}},
        {"three parts, one with a hole",
         {{QlPoint2D(5, 5), QlPoint2D(60, 12), QlPoint2D(30, 55)},
          {QlPoint2D(100, 20), QlPoint2D(170, 15), QlPoint2D(190, 60), QlPoint2D(140, 95), QlPoint2D(110, 70)},
          {QlPoint2D(130, 40), QlPoint2D(160, 38), QlPoint2D(150, 65)},
          SpatialBox(70, 70, 95, 98)}},
        {"a concave ring with two holes",
         {{QlPoint2D(10, 10), QlPoint2D(190, 10), QlPoint2D(190, 90), QlPoint2D(120, 90), QlPoint2D(120, 40),
           QlPoint2D(70, 40), QlPoint2D(70, 90), QlPoint2D(10, 90)},
          SpatialBox(20, 50, 55, 80), SpatialBox(140, 20, 175, 60)}},
    };
    for (const Case& c : cases) {
        auto region = MakeRings(c.rings);
        for (QlKdbPlusDatasetVector* ds : {s.regions, s.points}) {
            SCOPED_TRACE(std::string(c.what) + (ds == s.points ? ", points" : ", regions"));
            QlArray<int> inside, outside;
            QlMaybeItems maybe;
            // The option leaves out SpatialMaybe, yet the oracle still requires the candidates:
            // only the list of others depends on its bit.
            ASSERT_TRUE(ds->SpatialQuery(region.get(), inside, maybe, outside, SpatialInside | SpatialOutside));
            SpatialExpectOracle(ds, *region, c.rings, inside, maybe, outside);
            // Released only after the oracle has read the geometry and the identifiers, and before
            // the next query.
            maybe.ReleaseAll();
        }
    }

    // A region holding everything: every record inside, no candidate, no other.
    auto all = MakeRings({SpatialBox(-50, -50, 300, 200)});
    // Centres lie within (0, 0, 200, 100) and half sizes stay below 9, so no bounds reach the edge
    // of this box.
    QlArray<int> inside, outside;
    QlMaybeItems maybe;
    ASSERT_TRUE(s.regions->SpatialQuery(all.get(), inside, maybe, outside, SpatialOutside));
    std::vector<int> every;
    for (const auto& entry : AllBounds(s.regions))
        every.push_back(entry.first);
    EXPECT_EQ(every.size(), 497u);
    EXPECT_EQ(SpatialIds(inside), every);
    // The candidate entry is present even when it holds no identifiers.
    ASSERT_EQ(maybe.GetSize(), 1);
    EXPECT_EQ(maybe[0].m_ids.GetSize(), 0);
    EXPECT_EQ(outside.GetSize(), 0);
    maybe.ReleaseAll();
    EXPECT_EQ(TemporaryTables(s.db), 0);
}

// The engine's query, which dispatches on the index kind, answers the same
// with the R-tree and without an index; an option of no list is refused.
TEST_F(KdbSpatialQuery, TheEngineQueryAnswersWithAndWithoutAnIndex)
{
    Scene s;
    ASSERT_TRUE(s.ok);
    const SpatialRings rings = {SpatialBox(20, 10, 120, 90), SpatialBox(50, 30, 90, 70)};
    auto region = MakeRings(rings);
    const auto all = SpatialQueryOption(SpatialInside | SpatialMaybe | SpatialOutside);
    for (QlKdbPlusDatasetVector* ds : {s.regions, s.points}) {
        // The call goes through the base class, whose query takes the option as its enum type and
        // one more argument.
        QlDatasetVector* engine = ds;
        // The order matters: Scene has already built the R-tree, and the second pass replaces it
        // with no index, after which the R-tree query can no longer be tried on this dataset.
        for (IndexType kind : {IndexRTree, IndexNone}) {
            SCOPED_TRACE(std::string(ds == s.points ? "points" : "regions") + (kind == IndexNone ? ", none" : ""));
            if (kind == IndexNone) {
                QlSpatialIndexInfo none(IndexNone);
                ASSERT_TRUE(ds->BuildSpatialIndex(none));
            }
            ASSERT_EQ(ds->GetInfo()->GetIndexType(), kind);
            QlArray<int> inside, outside;
            QlMaybeItems maybe;
            ASSERT_TRUE(engine->SpatialQuery(region.get(), inside, maybe, outside, all, 0.0));
            SpatialExpectOracle(ds, *region, rings, inside, maybe, outside);
            maybe.ReleaseAll();
            if (kind == IndexRTree) {
                // The lists still hold the previous answer, so this also checks that the query
                // replaces their contents rather than appending.
                ASSERT_TRUE(engine->RTreeSpatialQuery(region.get(), inside, maybe, outside, all, 0.0));
                SpatialExpectOracle(ds, *region, rings, inside, maybe, outside);
                maybe.ReleaseAll();
            }
        }
        // Clears what the queries above may have logged, so that the refusal must account for the
        // only entry.
        RestartLog();
        QlArray<int> inside, outside;
        QlMaybeItems maybe;
        EXPECT_FALSE(engine->SpatialQuery(region.get(), inside, maybe, outside, SpatialQueryOption(8), 0.0));
        EXPECT_EQ(AllIds(), std::vector<int>{24464});
    }
}

// Bounds without area, or with less than the tolerance, cannot be told
// inside by comparing areas: a level or upright line needs the exact test
// even when it crosses a hole, a tiny one even when it crosses the ring.
TEST_F(KdbSpatialQuery, LinesOfBoundsWithoutAreaAreCandidates)
{
    Database db("spatiallines");
    QlKdbPlusDatasetVector* lines = db.Create("L", QlDataset::Line);
    ASSERT_TRUE(db.ok && lines && lines->Open());
    std::vector<std::unique_ptr<QlGeometry>> geos;
    // The position in this list fixes the identifier, 1 to 5, which the expectations below use.
    for (const auto& ends : std::vector<std::pair<QlPoint2D, QlPoint2D>>{
             {QlPoint2D(30, 50), QlPoint2D(110, 50)},  // level, across the hole
             {QlPoint2D(25, 15), QlPoint2D(25, 85)},   // upright, clear of the hole
             {QlPoint2D(150, 5), QlPoint2D(190, 5)},   // level, outside
             {QlPoint2D(22, 12), QlPoint2D(40, 20)},  // sloping, inside
             {QlPoint2D(20 - 5e-7, 50), QlPoint2D(20 + 5e-7, 50 + 1e-6)}}) {  // tiny, across the ring
        auto line = std::make_unique<QlGeoLine>();
        const QlPoint2D points[] = {ends.first, ends.second};
        line->Make(points, 2);
        geos.push_back(std::move(line));
    }
    ASSERT_EQ(AddAll(lines, geos).size(), 5u);
    auto region = MakeRings({SpatialBox(20, 10, 120, 90), SpatialBox(50, 30, 90, 70)});
    QlArray<int> inside, outside;
    QlMaybeItems maybe;
    ASSERT_TRUE(lines->SpatialQuery(region.get(), inside, maybe, outside, SpatialOutside));
    EXPECT_EQ(SpatialIds(inside), std::vector<int>{4});
    ASSERT_EQ(maybe.GetSize(), 1);
    EXPECT_EQ(SpatialIds(maybe[0].m_ids), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(SpatialIds(outside), std::vector<int>{3});
    maybe.ReleaseAll();
}

// 99 known identifiers go into the statement, 100 through a temporary table
// of the connection, which a stale stored table of the old fixed name does
// not disturb; none known lists every record; nothing stays behind. A
// read-only data source, which makes no table, lists them too.
TEST_F(KdbSpatialQuery, ListsTheOthersInTableOrderWhateverTheNumberKnown)
{
    Database db("spatialids");
    QlKdbPlusDatasetVector* points = db.Create("P", QlDataset::Point);
    ASSERT_TRUE(db.ok && points && points->Open());
    std::vector<std::unique_ptr<QlGeometry>> dots;
    // Identifier id sits at x = id - 0.5, so a box ending at x = known holds exactly the
    // identifiers 1 to known, each half a unit clear of the edge.
    for (int i = 0; i < 180; ++i)
        dots.push_back(MakePoint(i + 0.5, 0.5 + i % 3));
    ASSERT_EQ(AddAll(points, dots).size(), 180u);
    ASSERT_TRUE(db.source.Execute("CREATE TABLE [VnTempIds] ([VnID] LONG)"));
    // Were this stored row taken for a known identifier, 150 would be missing from the others
    // whenever known is below 150.
    ASSERT_TRUE(db.source.Execute("INSERT INTO [VnTempIds] ([VnID]) VALUES (150)"));
    points->Close();  // a closed dataset opens for the query and closes again

    // 99 and 100 stand on either side of the switch to a temporary table; 0 and 179 are the ends,
    // with nothing known and with a single record left over.
    for (int known : {0, 1, 99, 100, 179}) {
        SCOPED_TRACE(known);
        auto region = MakeRings({SpatialBox(-1, -1, known, 4)});
        QlArray<int> inside, outside;
        QlMaybeItems maybe;
        outside.Add(-7);  // emptied first
        ASSERT_TRUE(points->SpatialQuery(region.get(), inside, maybe, outside, SpatialOutside));
        std::vector<int> wantInside, wantOthers;
        for (int id = 1; id <= 180; ++id)
            (id <= known ? wantInside : wantOthers).push_back(id);
        EXPECT_EQ(SpatialIds(inside), wantInside);
        EXPECT_EQ(SpatialIds(outside), wantOthers);
        EXPECT_FALSE(points->IsOpen());
        maybe.ReleaseAll();
        // Without bit 4 the others are not listed.
        ASSERT_TRUE(points->SpatialQuery(region.get(), inside, maybe, outside, SpatialInside | SpatialMaybe));
        EXPECT_EQ(outside.GetSize(), 0);
        maybe.ReleaseAll();
    }
    EXPECT_EQ(TemporaryTables(db), 0);
    // The stored table of the same name keeps its one row: it was neither emptied, filled nor
    // dropped.
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [VnTempIds]"), 1);
    EXPECT_TRUE(ProviderIds().empty());

    // A read-only data source lists them as well.
    ASSERT_TRUE(db.source.SaveInfo());
    db.source.Close();
    // The flag is set while the source is closed, so that the following Open takes it up.
    db.source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(db.source.Open());
    // The dataset is looked up again in the reopened source instead of using the earlier pointer.
    points = db.Vector("P");
    for (int known : {99, 100}) {
        SCOPED_TRACE(known);
        auto region = MakeRings({SpatialBox(-1, -1, known, 4)});
        QlArray<int> inside, outside;
        QlMaybeItems maybe;
        ASSERT_TRUE(points->SpatialQuery(region.get(), inside, maybe, outside, SpatialOutside));
        EXPECT_EQ(inside.GetSize(), known);
        // An assertion, since the first and last elements are read next. With 100 known, 80 others
        // remain, from 101 to 180.
        ASSERT_EQ(outside.GetSize(), 180 - known);
        EXPECT_EQ(outside[0], known + 1);
        EXPECT_EQ(outside[outside.GetSize() - 1], 180);
        maybe.ReleaseAll();
    }
}

TEST_F(KdbSpatialQuery, RefusesANullNonArealOrNotFiniteRegion)
{
    Database db("spatialbad");
    QlKdbPlusDatasetVector* points = db.Create("P", QlDataset::Point);
    QlKdbPlusDatasetVector* table = db.Create("T", QlDataset::Tabular);
    ASSERT_TRUE(db.ok && points && table && points->Open());
    std::vector<std::unique_ptr<QlGeometry>> dots;
    dots.push_back(MakePoint(1, 1));
    ASSERT_EQ(AddAll(points, dots).size(), 1u);
    QlArray<int> inside, outside;
    QlMaybeItems maybe;
    // A null region is refused without a provider entry in the log, unlike the unsuitable regions
    // below.
    EXPECT_FALSE(points->SpatialQuery(nullptr, inside, maybe, outside, SpatialOutside));
    EXPECT_TRUE(ProviderIds().empty());

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Built by a lambda called at once, because an initializer list cannot hand over unique
    // pointers, which are not copyable.
    const std::vector<std::unique_ptr<QlGeometry>> bad = [&] {
        std::vector<std::unique_ptr<QlGeometry>> v;
        v.push_back(MakeRings({{QlPoint2D(0, 0), QlPoint2D(nan, 5), QlPoint2D(5, 5)}}));
        // The first ring is sound and the NaN sits in the second, so a check of the first ring
        // alone would let it through.
        v.push_back(MakeRings({SpatialBox(0, 0, 5, 5), {QlPoint2D(1, 1), QlPoint2D(2, nan), QlPoint2D(2, 2)}}));
        v.push_back(MakeRings({{QlPoint2D(0, 0), QlPoint2D(inf, 5), QlPoint2D(5, 5)}}));
        v.push_back(MakeLine(5));
        return v;
    }();
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        RestartLog();
        // A leftover entry, which the query must remove even when it refuses the region.
        outside.Add(3);
        EXPECT_FALSE(points->SpatialQuery(bad[i].get(), inside, maybe, outside, SpatialOutside));
        EXPECT_EQ(outside.GetSize(), 0);
        EXPECT_EQ(maybe.GetSize(), 0);
        EXPECT_EQ(ProviderIds(), std::vector<int>{39290});
    }
    RestartLog();
    // This region is a valid one, so the refusal is due to the tabular dataset, which has no
    // geometry to query.
    auto box = MakeRings({SpatialBox(0, 0, 5, 5)});
    EXPECT_FALSE(table->SpatialQuery(box.get(), inside, maybe, outside, SpatialOutside));
    EXPECT_EQ(ProviderIds(), std::vector<int>{39290});
}

}  // namespace

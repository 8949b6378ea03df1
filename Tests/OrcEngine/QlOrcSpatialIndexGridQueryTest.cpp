// The dynamic grid's spatial query: the sorting of grid rows by the mark
// grid without a server, and on the kit's server the three lists against a
// brute-force classification of box records for region, line and point
// queries at one and two grid levels, with the edge cases and failures.
#include "OrcBoxRecords.h"
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlMemoryStream.h"
#include "Engine/QlMaybeItems.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using OrcTestKit::Box;

struct Lists {
    QlArray<int> ids, outside;
    QlMaybeItems items;
    ~Lists() { items.ReleaseAll(); }
    std::set<int> Candidates() const
    {
        std::set<int> out;
        for (const QlMaybeItem& m : items)
            out.insert(m.m_ids.begin(), m.m_ids.end());
        return out;
    }
    int CandidateCount() const
    {
        int n = 0;
        for (const QlMaybeItem& m : items)
            n += m.m_ids.GetSize();
        return n;
    }
};

// Does the segment pq meet the rectangle (sides included)? Liang-Barsky.
bool SegmentMeets(QlPoint2D p, QlPoint2D q, const Box& b)
{
    double t0 = 0, t1 = 1;
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double ps[4] = {-dx, dx, -dy, dy};
    const double qs[4] = {p.x - b.w, b.e - p.x, p.y - b.s, b.n - p.y};
    for (int k = 0; k < 4; ++k) {
        if (ps[k] == 0) {
            if (qs[k] < 0)
                return false;
            continue;
        }
        const double t = qs[k] / ps[k];
        if (ps[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

class QlOrcSpatialIndexGridQueryTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcspatialindexgridquerytest"); }

    QlOrcDatasetVector* Make(const char* name, int type = 5)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type)));
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    void Index(QlOrcDatasetVector* d, double s0, double s1, double s2)
    {
        QlSpatialIndexInfo info(IndexDynamicGrid);
        info.m_gridOrigin = QlPoint2D(0, 0);
        info.m_dGridSize1 = s0, info.m_dGridSize2 = s1, info.m_dGridSize3 = s2;
        info.m_dGridFactor = 1;
        ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
        ASSERT_TRUE(source.GetConnection()->TransCommit());
    }
    bool Run(QlOrcDatasetVector* d, QlGeometry* g, Lists& out, int option = 7)
    {
        return d->DynamicSpatialQuery(g, out.ids, out.items, out.outside, static_cast<SpatialQueryOption>(option), 0);
    }
};

std::vector<Box> RandomBoxes(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> at(0, 1000), size(0.5, 40), big(0, 1);
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
        const double w = at(random), s = at(random);
        const double k = big(random) < 0.05 ? 6 : 1;
        boxes.push_back({i + 1, w, s + size(random) * k, w + size(random) * k, s});
    }
    return boxes;
}

// A box against a polygon ring, exactly: 1 when an edge meets it, else 3
// when a corner lies inside (even-odd), 0 apart.
int BoxAgainstRing(const std::vector<QlPoint2D>& ring, const Box& b)
{
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        if (SegmentMeets(ring[i], ring[i + 1], b))
            return 1;
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        if ((ring[i].y > b.s) != (ring[j].y > b.s) &&
            b.w < (ring[j].x - ring[i].x) * (b.s - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
            inside = !inside;
    return inside ? 3 : 0;
}

std::unique_ptr<QlGeoRegion> Polygon(const std::vector<QlPoint2D>& ring)
{
    auto g = std::make_unique<QlGeoRegion>();
    g->Make(ring.data(), int(ring.size()));
    return g;
}

// Every record in exactly one list; certain hits inside, misses apart, every
// record the query meets among the hits or candidates.
void CheckAgainst(const Lists& got, const std::vector<Box>& boxes, const std::function<int(const Box&)>& truth,
                  int option)
{
    const std::set<int> ids(got.ids.begin(), got.ids.end()), outside(got.outside.begin(), got.outside.end());
    const std::set<int> candidates = got.Candidates();
    EXPECT_EQ(ids.size(), size_t(got.ids.GetSize())) << "a certain hit twice";
    EXPECT_EQ(outside.size(), size_t(got.outside.GetSize())) << "a miss twice";
    EXPECT_EQ(candidates.size(), size_t(got.CandidateCount())) << "a candidate twice";
    for (const Box& b : boxes) {
        const int t = truth(b);  // 0 apart, 1 meets, 3 inside
        const bool i = ids.count(b.id) > 0, o = outside.count(b.id) > 0, c = candidates.count(b.id) > 0;
        EXPECT_LE(int(i) + int(o) + int(c), 1) << b.id;
        if (i) {
            EXPECT_EQ(t, 3) << "certain hit " << b.id;
        }
        if (o) {
            EXPECT_EQ(t, 0) << "miss " << b.id;
        }
        if (t == 1) {
            EXPECT_TRUE(c) << "lost " << b.id;
        }
        if (t == 3 && (option & 1)) {
            EXPECT_TRUE(i || c) << "lost " << b.id;
        }
        if (option == 7) {
            EXPECT_TRUE(i || o || c) << "in no list " << b.id;
        }
    }
    if (!(option & 1)) {
        EXPECT_TRUE(ids.empty());
    }
    if (!(option & 4)) {
        EXPECT_TRUE(outside.empty());
    }
}

}  // namespace

// ---- Without a server ----------------------------------------------------------------

// Rows sorted by the marks of a 3 x 3 range from (10, 20): the centre inner,
// (12, 22) untouched, the others boundary.
TEST(QlOrcSpatialIndexGridQuery, MarkGridSortsTheRecordsByTheirRows)
{
    const int marks[9] = {2, 2, 2, 2, 1, 2, 2, 2, 0};
    struct Row {
        int id, x, y;
    };
    const std::vector<Row> rows = {
        {1, 11, 21},                // inner only
        {2, 11, 21}, {2, 10, 20},   // inner and a boundary cell: candidate of cell 0 only
        {3, 13, 21},                // just right of the range: outside
        {4, 11, 21}, {4, 13, 21},   // inner and outside, parts apart: candidate of its inner cell
        {5, 12, 22},                // an untouched cell: outside
        {6, 12, 20}, {6, 10, 21},   // the last record, two boundary cells: the first one
    };
    QlArray<int> ids, xs, ys;
    for (const Row& r : rows)
        ids.Add(r.id), xs.Add(r.x), ys.Add(r.y);
    QlArray<int> inner, outer;
    QlArray<QlArray<int>> cells;
    ASSERT_TRUE(QlOrcSpatialIndex::GetIDsFromMarkGrid(marks, 3, 3, 10, 20, ids, xs, ys, inner, cells, outer));
    EXPECT_EQ(std::vector<int>(inner.begin(), inner.end()), std::vector<int>{1});
    EXPECT_EQ(std::vector<int>(outer.begin(), outer.end()), (std::vector<int>{3, 5}));
    ASSERT_EQ(cells.GetSize(), 9);
    const std::map<int, std::vector<int>> expected = {{0, {2}}, {2, {6}}, {4, {4}}};
    for (int c = 0; c < 9; ++c) {
        const auto found = expected.find(c);
        EXPECT_EQ(std::vector<int>(cells[c].begin(), cells[c].end()),
                  found == expected.end() ? std::vector<int>() : found->second)
            << c;
    }
    // No marks: false; no rows: true, nothing touched.
    EXPECT_FALSE(QlOrcSpatialIndex::GetIDsFromMarkGrid(nullptr, 3, 3, 10, 20, ids, xs, ys, inner, cells, outer));
    QlArray<int> none;
    EXPECT_TRUE(QlOrcSpatialIndex::GetIDsFromMarkGrid(marks, 3, 3, 10, 20, none, none, none, inner, cells, outer));
    EXPECT_EQ(inner.GetSize(), 1);
}

// ---- On the server ---------------------------------------------------------------------

// Region, line and point queries at one level and at levels 0 and 2 (size
// 1 unused), each option, against the brute force; the temporary tables are
// free afterwards.
TEST_F(QlOrcSpatialIndexGridQueryTest, QueriesAgreeWithTheBruteForce)
{
    QL_PG_REQUIRE();
    const std::vector<Box> boxes = RandomBoxes(1500, 5);
    const std::vector<QlPoint2D> outline = {{100, 100}, {700, 150}, {650, 800}, {950, 990}, {200, 700}, {100, 100}};
    auto region = Polygon(outline);
    QlGeoLine line;
    const QlPoint2D path[] = {{50, 60}, {900, 400}, {500, 950}, {990, 10}};
    ASSERT_TRUE(line.Make(path, 4));
    QlGeoPoint point;
    ASSERT_TRUE(point.Make(QlPoint2D(boxes[3].w + 0.1, boxes[3].s + 0.1)));
    auto regionTruth = [&](const Box& b) { return BoxAgainstRing(outline, b); };
    auto lineTruth = [&](const Box& b) {
        for (int i = 0; i + 1 < 4; ++i)
            if (SegmentMeets(path[i], path[i + 1], b))
                return 1;
        return 0;
    };
    auto pointTruth = [&](const Box& b) {
        const QlPoint2D p = point.GetPoint();
        return p.x >= b.w && p.x <= b.e && p.y >= b.s && p.y <= b.n ? 1 : 0;
    };
    struct Grid {
        const char* name;
        double s0, s1, s2;
    } grids[] = {{"one level", 25, 0, 0}, {"levels 0 and 2", 10, 0, 200}, {"levels 0 and 1", 8, 60, 0}};
    int n = 0;
    for (const Grid& grid : grids) {
        SCOPED_TRACE(grid.name);
        QlOrcDatasetVector* d = Make(("Boxes" + std::to_string(n++)).c_str());
        ASSERT_NE(d, nullptr);
        Fill(d, boxes);
        Index(d, grid.s0, grid.s1, grid.s2);
        for (int option : {7, 1, 4, 2}) {
            SCOPED_TRACE(option);
            {
                Lists got;
                ASSERT_TRUE(Run(d, region.get(), got, option));
                CheckAgainst(got, boxes, regionTruth, option);
                if (option == 7) {
                    EXPECT_GT(got.ids.GetSize(), 0);
                    // each candidate group carries its part of the region
                    for (const QlMaybeItem& m : got.items)
                        EXPECT_NE(m.m_pGeometry, nullptr);
                }
            }
            {
                Lists got;
                ASSERT_TRUE(Run(d, &line, got, option));
                CheckAgainst(got, boxes, lineTruth, option);
                EXPECT_EQ(got.ids.GetSize(), 0);
            }
            {
                Lists got;
                ASSERT_TRUE(Run(d, &point, got, option));
                CheckAgainst(got, boxes, pointTruth, option);
                for (const QlMaybeItem& m : got.items)
                    EXPECT_EQ(m.m_pGeometry, nullptr);
            }
        }
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// A region inside one record's bounds makes it a candidate; a record in
// inner cells only is certain and not read back; a cell whose candidates lie
// inside the region makes them certain; grid rows of deleted records give
// nothing; an empty grid gives three empty lists.
TEST_F(QlOrcSpatialIndexGridQueryTest, EdgeCasesOfTheSorting)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Edges");
    ASSERT_NE(d, nullptr);
    Index(d, 10, 0, 0);
    {
        Lists got;
        auto g = Polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
        ASSERT_TRUE(Run(d, g.get(), got));
        EXPECT_EQ(got.ids.GetSize() + got.outside.GetSize() + got.items.GetSize(), 0);
    }
    const std::vector<Box> boxes = {
        {1, 0.5, 99.5, 99.5, 0.5},   // holds the query region below
        {2, 41, 49, 49, 41},          // in inner cells only of the large region
        {3, 21.5, 28.5, 28.5, 21.5},  // one boundary cell of the large region, inside it
        {4, 500, 510, 510, 500},      // far away
        {5, 42, 48, 48, 42},          // deleted after the build
    };
    Fill(d, boxes);
    Index(d, 10, 0, 0);
    ASSERT_TRUE(Sql("delete from " + Table(d) + " where VnID = 5"));
    {
        auto small = Polygon({{30, 30}, {60, 30}, {60, 60}, {30, 60}, {30, 30}});
        Lists got;
        ASSERT_TRUE(Run(d, small.get(), got));
        EXPECT_EQ(got.Candidates(), std::set<int>{1});
        EXPECT_EQ(std::set<int>(got.ids.begin(), got.ids.end()), std::set<int>{2});
        EXPECT_EQ(std::set<int>(got.outside.begin(), got.outside.end()), (std::set<int>{3, 4}));
    }
    {
        // Inside the caller's transaction the query commits nothing.
        source.GetConnectionInfo().m_bTransacted = true;
        ASSERT_TRUE(source.BeginTrans());
        const int commits = Oci::OciFaultCalls(Env(), "OCITransCommit");
        auto small = Polygon({{30, 30}, {60, 30}, {60, 60}, {30, 60}, {30, 30}});
        Lists got;
        ASSERT_TRUE(Run(d, small.get(), got));
        EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCITransCommit"), commits);
        EXPECT_EQ(got.Candidates(), std::set<int>{1});
        source.Rollback();
    }
    {
        // The boundary cell (20..30) holds record 3 alone, whose bounds lie
        // inside the region: certain without an exact test.
        auto large = Polygon({{20.2, 20.2}, {80, 20.2}, {80, 80}, {20.2, 80}, {20.2, 20.2}});
        const size_t reads = SentWith("VNSDRIW, VNSDRIN");
        Lists got;
        ASSERT_TRUE(Run(d, large.get(), got, 1));
        EXPECT_EQ(std::set<int>(got.ids.begin(), got.ids.end()), (std::set<int>{2, 3}));
        EXPECT_EQ(got.Candidates(), std::set<int>{1});
        EXPECT_EQ(SentWith("VNSDRIW, VNSDRIN") - reads, 1u);
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// A point query on points: the points equal to it are candidates; a cell of
// more than 8192 candidates puts each into the temporary table once.
TEST_F(QlOrcSpatialIndexGridQueryTest, PointsAndLargeCells)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Crowded", 1);
    ASSERT_NE(d, nullptr);
    std::vector<Box> points;
    for (int i = 0; i < 9000; ++i) {
        const double x = 0.5 + (i % 90) * 0.125, y = 0.5 + (i / 90) * 0.0625;
        points.push_back({i + 1, x, y, x, y});
    }
    Fill(d, points, true);
    Index(d, 20, 0, 0);
    {
        QlGeoPoint p;
        ASSERT_TRUE(p.Make(QlPoint2D(points[123].w, points[123].s)));
        Lists got;
        ASSERT_TRUE(Run(d, &p, got));
        EXPECT_EQ(got.Candidates(), std::set<int>{124});
        EXPECT_EQ(got.outside.GetSize(), 8999);
    }
    {
        auto g = Polygon({{0.1, 0.1}, {19, 0.2}, {19, 19}, {0.2, 19}, {0.1, 0.1}});
        const size_t inserts = SentWith("Insert Into");
        Lists got;
        ASSERT_TRUE(Run(d, g.get(), got));
        EXPECT_EQ(got.CandidateCount(), 9000);
        EXPECT_EQ(got.Candidates().size(), 9000u);
        EXPECT_EQ(SentWith("Insert Into") - inserts, 2u);  // 8192 + 808
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// A range beyond the mark grid's cap is answered through the bounds, with a
// level-200 record; a geometry of 10^5 vertices; failures empty the lists.
TEST_F(QlOrcSpatialIndexGridQueryTest, LargeQueriesAndFailures)
{
    QL_PG_REQUIRE();
    const std::vector<Box> boxes = RandomBoxes(400, 9);
    // Small records on a fine grid: the query's range has 1.9 * 10^7 cells.
    std::vector<Box> small;
    for (const Box& b : boxes)
        small.push_back({b.id, b.w, b.s + 0.3, b.w + 0.3, b.s});
    QlOrcDatasetVector* d = Make("Fine");
    ASSERT_NE(d, nullptr);
    Fill(d, small);
    Index(d, 0.2, 0, 0);
    const std::vector<QlPoint2D> outline = {{100, 100}, {700, 150}, {650, 800}, {950, 990}, {200, 700}, {100, 100}};
    auto region = Polygon(outline);
    auto regionTruth = [&](const Box& b) { return BoxAgainstRing(outline, b); };
    {
        log.Reset();
        Lists got;
        ASSERT_TRUE(Run(d, region.get(), got));
        EXPECT_EQ(log.Count(200, 11023), 1);
        CheckAgainst(got, small, regionTruth, 7);
    }
    QlOrcDatasetVector* c = Make("Circle");
    ASSERT_NE(c, nullptr);
    Fill(c, boxes);
    Index(c, 20, 0, 0);
    {
        std::vector<QlPoint2D> ring;
        for (int i = 0; i < 100000; ++i) {
            const double a = 2 * M_PI * i / 100000;
            ring.push_back({500 + 400 * std::cos(a), 500 + 400 * std::sin(a)});
        }
        ring.push_back(ring.front());
        auto circle = Polygon(ring);
        auto truth = [&](const Box& b) { return BoxAgainstRing(ring, b); };
        Lists got;
        ASSERT_TRUE(Run(c, circle.get(), got));
        CheckAgainst(got, boxes, truth, 7);
    }
    // No free temporary table, a failing candidate read: false, all lists
    // empty, the tables given back.
    for (int t = 0; t < 256; ++t)
        source.SetTempTableEngrossedFlag(t, 1);
    {
        log.Reset();
        Lists got;
        EXPECT_FALSE(Run(c, region.get(), got));
        EXPECT_EQ(log.Count(400, 29189), 1);
        EXPECT_EQ(got.ids.GetSize() + got.outside.GetSize() + got.items.GetSize(), 0);
    }
    for (int t = 0; t < 256; ++t)
        source.SetTempTableEngrossedFlag(t, 0);
    {
        Oci::OciFaultArmStatement(Env(), "VNSDRIW, VNSDRIN", -1, 942);
        Lists got;
        EXPECT_FALSE(Run(c, region.get(), got));
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(got.ids.GetSize() + got.outside.GetSize() + got.items.GetSize(), 0);
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
    // Another index kind, no geometry.
    QlOrcDatasetVector* plain = Make("Plain");
    ASSERT_NE(plain, nullptr);
    log.Reset();
    Lists got;
    EXPECT_FALSE(Run(plain, region.get(), got));
    EXPECT_FALSE(Run(c, nullptr, got));
    EXPECT_EQ(log.Count(400, 29845), 2);
}

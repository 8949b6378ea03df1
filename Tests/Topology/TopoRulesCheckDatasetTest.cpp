// The rule checker's dataset-level checks: points covered by points,
// regions holding no point, lines covered by lines, coincident segments and
// shared inner vertices (on both providers), and the region marks, the
// outer ring of the free segments and the gap registration (small fixtures
// through the memory engine, whose queries are recorded).
#include "Topology/QlTopoRulesCheck.h"

#include "Geometry/QlGeoRegion.h"
#include "Topology/QlTopoRulesCheckDataset.h"

#include "MemoryDataSource.h"
#include "TopoRulesCheckAccess.h"
#include "TopoTestKit.h"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

using namespace TopoTestKit;

namespace {

using Access = QlTopoRulesCheckTestAccess;
using MemoryEngine::MemoryDataSource;
using MemoryEngine::MemoryDataset;

// Copies the ids into a standard vector, so that a test can compare the whole list, order
// included, in one expectation that prints both sides. An empty array gives an empty vector.
std::vector<int> Items(const QlArray<int>& ids) { return std::vector<int>(ids.GetData(), ids.GetData() + ids.GetSize()); }

// A region of one ring given open (closed here).
std::unique_ptr<QlGeometry> Ring(std::vector<QlPoint2D> points)
{
    // Four open points become a chain of five and thus four segments. Tests that need a certain
    // segment of such a region look it up by its ends through SegmentOf.
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), int(points.size()));
    return region;
}

// A region of rings given closed, stored as they stand.
std::unique_ptr<QlGeometry> Rings(const std::vector<std::vector<QlPoint2D>>& rings)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        // The rings go into one flat point list with a length for each: two boxes of five points
        // give ten points and the counts {5, 5}.
        points.insert(points.end(), ring.begin(), ring.end());
        counts.push_back(int(ring.size()));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// A closed square ring, counter-clockwise from its lower-left corner.
std::vector<QlPoint2D> Box(double x, double y, double side)
{
    // The first corner is repeated at the end because Rings doesn't close what it is given.
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
}

// The mark table and counts of a test, freed with it.
struct Marks {
    // One row per region, holding one mark per segment: 0 for a free segment, -1 for one shared
    // with another region. A row is null or a new[] array owned by this struct. With n = 0 the
    // table is left for MarkRegions to size; a direct call of MarkUpCommonLine needs it sized
    // beforehand.
    QlArray<int*> marks;
    QlArray<int> counts;
    explicit Marks(int n = 0)
    {
        marks.SetSize(n);
        counts.SetSize(n);
    }
    ~Marks()
    {
        // Rows may still be null here, as after a refused call, and delete[] passes over null.
        for (int i = 0; i < marks.GetSize(); ++i)
            delete[] marks[i];
    }
    std::vector<int> Of(int r) const
    {
        std::vector<int> out;
        for (int j = 0; marks[r] && j < counts[r]; ++j)
            out.push_back(marks[r][j]);
        return out;
    }
    // Counts the zero marks of all rows, taking counts[r] as the row length. It must therefore run
    // before CheckOverlap, PickUpBoundary or PickUpGaps, which put other numbers there; with a
    // count of -1 the row would add nothing.
    int Free() const
    {
        int free = 0;
        for (int r = 0; r < marks.GetSize(); ++r)
            for (int j = 0; marks[r] && j < counts[r]; ++j)
                free += marks[r][j] == 0;
        return free;
    }
};

// A memory dataset that records the type and rectangle of every query that
// gives a recordset; a Bounds query is answered with all records.
class RecordingDataset : public MemoryDataset {
public:
    using MemoryDataset::MemoryDataset;
    // The query is copied and its type changed for the base class alone, while the list keeps the
    // type that was asked for. A test thus sees the checker's choice of queries, and the records
    // don't depend on the rectangle.
    QlRecordset* Query(const QlQueryDef& query) override
    {
        QlQueryDef general(query);
        general.m_nQueryType = QlQueryDef::General;
        QlRecordset* rs = MemoryDataset::Query(general);
        // A query that gives no recordset leaves no entry, so the two lists stay equally long and
        // count just the successful queries.
        if (rs) {
            queryTypes.push_back(query.m_nQueryType);
            queryBounds.push_back(query.m_bounds);
        }
        return rs;
    }
    std::vector<int> queryTypes;
    std::vector<QlRect2D> queryBounds;
};

// A memory region (or other) dataset of the shapes, its bounds computed.
struct MemoryLayer {
    // Declared before the dataset, which is built with a pointer to it: members are destroyed in
    // reverse order, so the dataset goes first and never outlives its source.
    MemoryDataSource source;
    std::unique_ptr<RecordingDataset> owned;
    // A plain pointer to what owned holds, so that tests can pass layer.dataset on and still read
    // the recorded queries from it.
    RecordingDataset* dataset = nullptr;
    explicit MemoryLayer(const Shapes& shapes, QlDataset::DatasetType type = QlDataset::Region)
    {
        source.Create();
        QlDatasetVectorInfo info;
        info.m_strName = "Layer";
        info.m_nType = type;
        owned = std::make_unique<RecordingDataset>(&source, info, 1);
        dataset = owned.get();
        dataset->Open();
        for (const auto& shape : shapes)
            dataset->AddRecord(shape.get());
        // Runs after the last record is added, so that the bounds take in all shapes. A test that
        // wants other bounds sets them after construction.
        dataset->ComputeBounds();
    }
};

// The marks of a memory layer's regions (ids 1 ... n), built in one call.
bool MarkLayer(QlTopoRulesCheck& check, MemoryLayer& layer, Marks& table)
{
    // The table comes in unsized and leaves with a row per region; row r belongs to the shape at
    // position r of the layer.
    return Access::MarkRegions(check, layer.dataset, table.marks, table.counts);
}

// The number of the segment of region r's chain from a to b, either way
// round; -1 when there is none.
int SegmentOf(const QlGeometry& geometry, QlPoint2D a, QlPoint2D b)
{
    // The ends are compared exactly, so a caller must pass the very coordinates the region was
    // built from. The result counts from 0 and can index a mark row directly.
    const auto& region = static_cast<const QlGeoRegion&>(geometry);
    const QlPoint2D* p = region.GetPoints(0);
    // A chain of n points has n - 1 segments, so the last start is the point before the last.
    for (int j = 0; j + 1 < region.GetPointCount(); ++j)
        if ((p[j] == a && p[j + 1] == b) || (p[j] == b && p[j + 1] == a))
            return j;
    return -1;
}

}  // namespace

// ---- Points covered by points --------------------------------------------------------

TEST(QlTopoRulesCheckDataset, PointCoverPointReportsUncoveredPositions)
{
    struct Case {
        const char* name;
        std::vector<QlPoint2D> points, others;
        // Positions in points, not ids: {0} means that the first point found no partner in others.
        std::vector<int> uncovered;
    };
    // Interval 0.5 over (0, 10) - (10, 0): 5 x 5 cells of 2.2 from -0.5.
    const Case cases[] = {
        {"empty first list", {}, {{1, 1}}, {}},
        {"a neighbour exactly the interval away does not cover", {{1, 1}, {5, 5}}, {{1.5, 1}, {5.2, 5}}, {0}},
        {"a point outside the grid is always reported", {{20, 20}, {5, 5}}, {{20, 20}, {5, 5}}, {0}},
        {"a partner across a cell border does not cover",
         {{1.65, 5}, {5, 5}, {9, 9}, {3, 3}},
         {{1.75, 5}, {5, 5}, {9, 9}, {3, 3}},
         {0}},
        {"positions ascend", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{2, 2}}, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlTopoRulesCheck check;
        // The interval decides both the grid and the comparison. The points (1, 1) and (1.5, 1)
        // share the cell from -0.5 to 1.7 but lie exactly 0.5 apart, which is not below the
        // interval, while (5, 5) and (5.2, 5) are 0.2 apart and match. With a border at x = 1.7,
        // the points at 1.65 and 1.75 fall into different cells and aren't compared, although just
        // 0.1 apart.
        check.SetInterval(0.5);
        QlArray<QlPoint2D> points, others;
        for (const auto& p : c.points)
            points.Add(p);
        for (const auto& p : c.others)
            others.Add(p);
        // The order is left, top, right, bottom with y pointing up, so top is the greater value. A
        // fresh rectangle is needed for each case because the call changes it.
        QlRect2D rect(0, 10, 10, 0);
        QlArray<int> ids;
        ids.Add(77);  // replaced, not appended to
        EXPECT_TRUE(Access::PointCoverPoint(check, points, others, rect, ids));
        EXPECT_EQ(Items(ids), c.uncovered);
        // Grown outwards by the interval: 0 - 0.5 on the left and 10 + 0.5 at the top.
        EXPECT_EQ(rect.left, -0.5);
        EXPECT_EQ(rect.top, 10.5);
    }
}

// ---- Regions holding no point --------------------------------------------------------

TEST(QlTopoRulesCheckDataset, ContainPiontReportsRegionsWithoutPoints)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        QlDatasetVector* points = store.NewDataset("Points", QlDataset::Point);
        QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_TRUE(regions && points && lines);
        // Points span (5, 5) - (15, 15), the common extent.
        Shapes regionShapes;
        regionShapes.push_back(Square(0, 0, 10));   // holds (5, 5)
        regionShapes.push_back(Square(12, 12, 6));  // holds (15, 15)
        regionShapes.push_back(Square(40, 40, 10)); // wholly outside the grid
        regionShapes.push_back(Square(6, 11, 3));   // inside the grid, no point
        // The ids come back in the order of the shapes, so ids[3] below is the square at (6, 11).
        const std::vector<int> ids = Write(*regions, regionShapes);
        Shapes pointShapes;
        pointShapes.push_back(Point(5, 5));
        pointShapes.push_back(Point(15, 15));
        Write(*points, pointShapes);
        // Has the wrong type for either side of the check and serves the refusals below.
        Write(*lines, Shapes());
        // The check intersects the bounds of both datasets, so these have to be brought up to date
        // after writing.
        regions->ComputeBounds();
        points->ComputeBounds();

        QlTopoRulesCheck check;
        QlArray<int> found;
        EXPECT_TRUE(Access::ContainPiont(check, regions, points, found));
        // The square at (40, 40) holds no point either, yet is not reported: it lies outside the
        // common extent, and regions there are not examined. A region missing from the list is
        // therefore not proven to hold a point.
        EXPECT_EQ(Items(found), std::vector<int>{ids[3]});
        EXPECT_TRUE(Access::ContainPiont(check, regions, points));

        // One list serves all refused calls, so a single look at the end shows that none of them
        // wrote to it.
        QlArray<int> none;
        EXPECT_FALSE(Access::ContainPiont(check, points, regions, none)) << "swapped";
        EXPECT_FALSE(Access::ContainPiont(check, regions, lines, none));
        EXPECT_FALSE(Access::ContainPiont(check, nullptr, points, none));
        EXPECT_FALSE(Access::ContainPiont(check, regions, nullptr, none));
        EXPECT_TRUE(none.GetSize() == 0);
    });
}

// The region ends at (10, 10) and the point lies at (50, 50), so there is no common extent. The
// answer is true with an empty list, even though the region holds no point, and neither dataset
// has handed out a recordset by then.
TEST(QlTopoRulesCheckDataset, ContainPiontWithDisjointExtentsExaminesNothing)
{
    Shapes regionShapes;
    regionShapes.push_back(Square(0, 0, 10));
    Shapes pointShapes;
    pointShapes.push_back(Point(50, 50));
    MemoryLayer regions(regionShapes);
    MemoryLayer points(pointShapes, QlDataset::Point);
    QlTopoRulesCheck check;
    QlArray<int> found;
    EXPECT_TRUE(Access::ContainPiont(check, regions.dataset, points.dataset, found));
    EXPECT_EQ(found.GetSize(), 0);
    EXPECT_TRUE(regions.dataset->queryTypes.empty());
    EXPECT_TRUE(points.dataset->queryTypes.empty());
}

// ---- Line checks ---------------------------------------------------------------------

TEST(QlTopoRulesCheckDataset, LineBeCoverByLineInBothModes)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* tested = store.NewDataset("Tested", QlDataset::Line);
        QlDatasetVector* covering = store.NewDataset("Covering", QlDataset::Line);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_TRUE(tested && covering && regions);
        Shapes lines;
        lines.push_back(Line({{0, 0}, {10, 0}, {10, 10}}));    // wholly covered, one way reversed
        lines.push_back(Line({{0, 20}, {10, 20}}));            // covered twice
        lines.push_back(Line({{0, 30}, {10, 30}}));            // not covered
        lines.push_back(Line({{0, 40}, {10, 40}, {20, 40}}));  // half covered
        const std::vector<int> ids = Write(*tested, lines);
        Shapes cover;
        cover.push_back(Line({{10, 10}, {10, 0}}));
        cover.push_back(Line({{0, 0}, {10, 0}}));
        cover.push_back(Line({{0, 20}, {10, 20}}));
        cover.push_back(Line({{10, 20}, {0, 20}}));
        cover.push_back(Line({{10, 40}, {20, 40}}));
        Write(*covering, cover);
        tested->ComputeBounds();
        covering->ComputeBounds();

        QlTopoRulesCheck check;
        QlArray<int> notWhole, touched;
        EXPECT_TRUE(Access::LineBeCoverByLine(check, tested, covering, true, notWhole));
        EXPECT_EQ(Items(notWhole), (std::vector<int>{ids[1], ids[2], ids[3]}));
        EXPECT_TRUE(Access::LineBeCoverByLine(check, tested, covering, false, touched));
        EXPECT_EQ(Items(touched), (std::vector<int>{ids[0], ids[1], ids[3]}));
        EXPECT_TRUE(Access::LineBeCoverByLine(check, tested, covering, true));

        QlArray<int> none;
        EXPECT_FALSE(Access::LineBeCoverByLine(check, tested, regions, true, none));
        EXPECT_FALSE(Access::LineBeCoverByLine(check, nullptr, covering, true, none));
        EXPECT_EQ(none.GetSize(), 0);
    });
}

TEST(QlTopoRulesCheckDataset, NotOverlapAndNotIntersectPairTheirFindings)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_TRUE(lines && regions);
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {10, 0}}));                           // 0: coincides with 1
        shapes.push_back(Line({{10, 0}, {0, 0}}));                           // 1
        shapes.push_back(Line({{0, 10}, {10, 10}, {0, 10}}));                // 2: runs back over itself
        shapes.push_back(Line({{20, 0}, {25, 5}, {30, 0}}));                 // 3: shares (25, 5) with 4
        shapes.push_back(Line({{20, 10}, {25, 5}, {30, 10}}));               // 4
        shapes.push_back(Line({{40, 0}, {50, 0}}));                          // 5: meets 6 at an end only
        shapes.push_back(Line({{50, 0}, {50, 10}, {60, 10}}));               // 6
        shapes.push_back(Line({{20, 30}, {25, 35}, {30, 30}, {25, 35}, {20, 40}}));  // 7: repeats (25, 35)
        const std::vector<int> ids = Write(*lines, shapes);
        lines->ComputeBounds();

        QlTopoRulesCheck check;
        QlArray<int> pairs, own;
        // The flag picks what is compared: false sets segments of different lines against each
        // other and reports both ids next to each other, true looks for a line that coincides with
        // itself.
        EXPECT_TRUE(Access::NotOverlap(check, lines, false, pairs));
        EXPECT_EQ(Items(pairs), (std::vector<int>{ids[0], ids[1]}));
        EXPECT_TRUE(Access::NotOverlap(check, lines, true, own));
        // Line 7 runs back over (25, 35) - (30, 30) too; its cell comes
        // first, the rows counting down from the top.
        EXPECT_EQ(Items(own), (std::vector<int>{ids[7], ids[2]}));

        QlArray<int> crossing, self;
        EXPECT_TRUE(Access::NotIntersect(check, lines, false, crossing));
        EXPECT_EQ(Items(crossing), (std::vector<int>{ids[3], ids[4]}));
        EXPECT_TRUE(Access::NotIntersect(check, lines, true, self));
        EXPECT_EQ(Items(self), std::vector<int>{ids[7]});
        EXPECT_TRUE(Access::NotOverlap(check, lines, false));
        EXPECT_TRUE(Access::NotIntersect(check, lines, false));

        QlArray<int> none;
        EXPECT_FALSE(Access::NotOverlap(check, regions, false, none));
        EXPECT_FALSE(Access::NotIntersect(check, nullptr, false, none));
        EXPECT_EQ(none.GetSize(), 0);
    });
}

// Three lines meet at (5, 5), but each has two points and so no inner vertex. The check has to
// skip them and still answer true.
TEST(QlTopoRulesCheckDataset, NotIntersectPassesOverShortLines)
{
    Shapes shapes;
    shapes.push_back(Line({{0, 0}, {5, 5}}));
    shapes.push_back(Line({{5, 5}, {10, 0}}));
    shapes.push_back(Line({{0, 10}, {5, 5}}));
    MemoryLayer layer(shapes, QlDataset::Line);
    QlTopoRulesCheck check;
    QlArray<int> ids;
    EXPECT_TRUE(Access::NotIntersect(check, layer.dataset, false, ids));
    EXPECT_EQ(ids.GetSize(), 0);
}

// ---- Region marks --------------------------------------------------------------------

TEST(QlTopoRulesCheckDataset, MarkUpCommonLineComparesMidpointsWithinOneCell)
{
    struct Case {
        const char* name;
        std::vector<std::vector<QlPoint2D>> rings;  // one region each, open
        // (region, segment from, to, expected mark)
        struct Expect {
            int region;
            QlPoint2D a, b;
            int mark;
        };
        std::vector<Expect> expects;
    };
    const Case cases[] = {
        {"a shared edge with equal ends",
         {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}},
         {{0, {1, 0}, {1, 1}, -1}, {1, {1, 0}, {1, 1}, -1}, {0, {0, 0}, {1, 0}, 0}, {1, {2, 0}, {2, 1}, 0}}},
        {"equal midpoints, different ends",
         {{{0, 0}, {2, 0}, {1, 1}}, {{0.5, 0}, {1, -1}, {1.5, 0}}},
         {{0, {0, 0}, {2, 0}, -1}, {1, {1.5, 0}, {0.5, 0}, -1}}},
        {"two segments of one region",
         {{{0, 0}, {2, 0}, {0, 0}, {0, 2}}},
         {{0, {0, 0}, {2, 0}, 0}}},
        // 5 x 5 cells of 2.004 from -0.01: a border at x = 1.994.
        {"equal within the interval in neighbouring cells",
         {{{1.99, 4}, {1.99, 6}, {0.5, 5}}, {{1.998, 6}, {1.998, 4}, {3.5, 5}}},
         {{0, {1.99, 4}, {1.99, 6}, 0}, {1, {1.998, 6}, {1.998, 4}, 0}}},
        {"equal within the interval in one cell",
         {{{1.99, 4}, {1.99, 6}, {0.5, 5}}, {{1.992, 6}, {1.992, 4}, {3.5, 5}}},
         {{0, {1.99, 4}, {1.99, 6}, -1}, {1, {1.992, 6}, {1.992, 4}, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shapes shapes;
        for (const auto& ring : c.rings)
            shapes.push_back(Ring(ring));
        // The recordset takes ownership of its geometries, so it gets clones; the originals are
        // still needed below to look up segments.
        std::vector<std::unique_ptr<QlGeometry>> copies;
        for (const auto& shape : shapes)
            copies.emplace_back(QlGeoFactory::CloneGeometry(shape.get()));
        MemoryRecordset records(std::move(copies));
        QlArray<int> ids;
        // The position in this list is the row in the mark table: id 100 + i goes to row i. The
        // ids must be those the recordset reports, since an unknown one makes the call fail.
        for (int i = 0; i < int(shapes.size()); ++i)
            ids.Add(100 + i);
        Marks table(int(shapes.size()));
        QlTopoRulesCheck check;
        // The rectangle grows to 10.02 a side, which gives cells of 10.02 / 5 = 2.004. Midpoints
        // at x = 1.99 and 1.998 are 0.008 apart, below the interval, but lie on either side of the
        // border at 1.994 and stay free. Those at 1.99 and 1.992 share a cell and are marked.
        check.SetInterval(0.01);
        QlRect2D rect(0, 10, 10, 0);
        ASSERT_TRUE(Access::MarkUpCommonLine(check, rect, &records, table.marks, table.counts, ids));
        EXPECT_EQ(rect.left, -0.01);
        // A region that doubles back, such as (0, 0) - (2, 0) - (0, 0), has two segments with the
        // midpoint (1, 0), but both stay 0: a mark needs a partner in another region.
        for (const auto& e : c.expects) {
            const int j = SegmentOf(*shapes[size_t(e.region)], e.a, e.b);
            // Stops the test before j is used as an index, as -1 would read in front of the row.
            ASSERT_GE(j, 0);
            ASSERT_EQ(table.counts[e.region], static_cast<const QlGeoRegion&>(*shapes[size_t(e.region)]).GetPointCount() - 1);
            EXPECT_EQ(table.marks[e.region][j], e.mark) << "region " << e.region << " segment " << j;
        }
    }
}

TEST(QlTopoRulesCheckDataset, MarkUpCommonLineAddsToMarksAndRefusesUnknownIds)
{
    // Three squares in a row: 0|1 share one edge, 1|2 another.
    Shapes shapes;
    // Square i runs from x = i to i + 1, so the middle one has a neighbour on each side.
    for (int i = 0; i < 3; ++i)
        shapes.push_back(Ring({{double(i), 0}, {i + 1.0, 0}, {i + 1.0, 1}, {double(i), 1}}));
    // Builds a recordset of the chosen squares under their own ids, 100 + w, so that square 1
    // finds the same row in both passes below.
    auto records = [&](std::vector<int> which) {
        Shapes copies;
        std::vector<int> ids;
        for (int w : which) {
            copies.emplace_back(QlGeoFactory::CloneGeometry(shapes[size_t(w)].get()));
            ids.push_back(100 + w);
        }
        return std::make_unique<MemoryRecordset>(std::move(copies), ids);
    };
    QlArray<int> ids;
    for (int i = 0; i < 3; ++i)
        ids.Add(100 + i);
    Marks table(3);
    QlTopoRulesCheck check;
    // Each pass has its own rectangle, because a call changes the one it is given.
    QlRect2D first(0, 1, 3, 0), second(0, 1, 3, 0);
    // Square 1 takes part in both passes. The first marks its left edge and the second its right
    // one; if a pass cleared the row it found, the left mark would be lost.
    ASSERT_TRUE(Access::MarkUpCommonLine(check, first, records({0, 1}).get(), table.marks, table.counts, ids));
    ASSERT_TRUE(Access::MarkUpCommonLine(check, second, records({1, 2}).get(), table.marks, table.counts, ids));
    const int left = SegmentOf(*shapes[1], {1, 0}, {1, 1}), right = SegmentOf(*shapes[1], {2, 0}, {2, 1});
    EXPECT_EQ(table.marks[1][left], -1);
    EXPECT_EQ(table.marks[1][right], -1);
    // Of the 12 segments, each of the two shared edges takes one from both neighbours, which
    // leaves 8 free.
    EXPECT_EQ(table.Free(), 3 * 4 - 4);

    // A region of two parts: the step between the parts is a segment.
    Shapes twoParts;
    // The two boxes make ten points in one chain and therefore nine segments, the fifth of them
    // running from (0, 0) to (5, 5).
    twoParts.push_back(Rings({Box(0, 0, 1), Box(5, 5, 1)}));
    MemoryRecordset parted(std::move(twoParts), {7});
    QlArray<int> one;
    one.Add(7);
    Marks partedTable(1);
    QlRect2D rect(0, 6, 6, 0);
    ASSERT_TRUE(Access::MarkUpCommonLine(check, rect, &parted, partedTable.marks, partedTable.counts, one));
    EXPECT_EQ(partedTable.counts[0], 9);

    Marks unknown(3);
    QlArray<int> others;
    others.Add(1);
    others.Add(2);
    QlRect2D third(0, 1, 3, 0);
    // The square's id is 100, and the list knows just 1 and 2, so there is no row to write to.
    EXPECT_FALSE(Access::MarkUpCommonLine(check, third, records({0}).get(), unknown.marks, unknown.counts, others));
}

// ---- Drivers and the outer ring ------------------------------------------------------

TEST(QlTopoRulesCheckDataset, DriversAnswerForEmptyNullAndWrongDatasets)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* empty = store.NewDataset("Empty", QlDataset::Region);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_TRUE(empty && regions && lines);
        // Six unit squares in three columns and two rows, which share all their inner edges.
        Write(*regions, LatticeSquares(3, 2, 1));
        Shapes lineShapes;
        lineShapes.push_back(Line({{0, 0}, {1, 1}}));
        Write(*lines, lineShapes);
        regions->ComputeBounds();
        lines->ComputeBounds();

        QlTopoRulesCheck check;
        // A dataset without regions is a valid question and gives true; false is kept for a
        // missing dataset or one of the wrong type.
        EXPECT_TRUE(Access::RegionsOverlap(check, empty));
        EXPECT_TRUE(Access::RegionGaps(check, empty));
        EXPECT_TRUE(Access::RegionsOverlap(check, regions));
        EXPECT_TRUE(Access::RegionGaps(check, regions));
        EXPECT_FALSE(Access::RegionsOverlap(check, nullptr));
        EXPECT_FALSE(Access::RegionGaps(check, nullptr));
        EXPECT_FALSE(Access::RegionsOverlap(check, lines));
        EXPECT_FALSE(Access::RegionGaps(check, lines));
        // Whatever stands second, null and wrong types included, the answer is that of the first
        // dataset alone.
        for (QlDatasetVector* second : {static_cast<QlDatasetVector*>(nullptr), lines, regions, empty}) {
            EXPECT_EQ(Access::RegionsOverlap(check, regions, second), Access::RegionsOverlap(check, regions));
            EXPECT_EQ(Access::RegionsOverlap(check, empty, second), Access::RegionsOverlap(check, empty));
            EXPECT_EQ(Access::RegionsOverlap(check, lines, second), Access::RegionsOverlap(check, lines));
        }

        // The marks of a lattice on the provider: only the border is free.
        Marks table;
        ASSERT_TRUE(Access::MarkRegions(check, regions, table.marks, table.counts));
        EXPECT_EQ(table.marks.GetSize(), 6);
        EXPECT_EQ(table.Free(), 2 * (3 + 2));
        QlTopoOuterRing ring;
        EXPECT_TRUE(Access::CheckOverlap(check, regions, table.marks, table.counts, ring));
        EXPECT_TRUE(ring.closed);
        // The border has 2 * (3 + 2) = 10 segments; the closed ring repeats its start, which makes
        // 11 points.
        EXPECT_EQ(ring.points.size(), 2u * (3 + 2) + 1);
    });
}

TEST(QlTopoRulesCheckDataset, RegionCountIsAHintAndFailedQueriesAnswerFalse)
{
    Shapes shapes = LatticeSquares(3, 1, 1);
    for (int count : {1, 10}) {
        SCOPED_TRACE(count);
        MemoryLayer layer(shapes);
        // The object count is set too low and then too high for the three squares. The table must
        // follow the records that are read, or rows would be missing or left over.
        layer.dataset->GetInfo()->m_nObjectCount = count;
        QlTopoRulesCheck check;
        Marks table;
        ASSERT_TRUE(MarkLayer(check, layer, table));
        EXPECT_EQ(table.marks.GetSize(), 3);
        // Three squares in a row have a border of 2 * (3 + 1) segments.
        EXPECT_EQ(table.Free(), 8);
        EXPECT_TRUE(Access::RegionsOverlap(check, layer.dataset));
    }
    for (int left : {0, 1}) {
        SCOPED_TRACE(left);
        MemoryLayer layer(shapes);
        // RegionsOverlap needs several recordsets. With 0 its first query fails, with 1 a later
        // one does, and both have to end in false rather than in a result from half the data.
        layer.dataset->SetQueriesLeft(left);
        QlTopoRulesCheck check;
        EXPECT_FALSE(Access::RegionsOverlap(check, layer.dataset));
        EXPECT_FALSE(Access::RegionGaps(check, layer.dataset));
    }
    // The examinations without a recordset or a dataset.
    MemoryLayer layer(shapes);
    QlTopoRulesCheck check;
    Marks table;
    ASSERT_TRUE(MarkLayer(check, layer, table));
    // Set after the marking, so the table is valid and the failure comes from the query of the
    // examination itself.
    layer.dataset->SetQueriesLeft(0);
    EXPECT_FALSE(Access::CheckOverlap(check, layer.dataset, table.marks, table.counts));
    EXPECT_FALSE(Access::PickUpBoundary(check, layer.dataset, table.marks, table.counts));
    EXPECT_FALSE(Access::PickUpGaps(check, layer.dataset, table.marks, table.counts));
    EXPECT_FALSE(Access::CheckOverlap(check, nullptr, table.marks, table.counts));
    EXPECT_FALSE(Access::PickUpBoundary(check, nullptr, table.marks, table.counts));
    EXPECT_FALSE(Access::PickUpGaps(check, nullptr, table.marks, table.counts));
}

TEST(QlTopoRulesCheckDataset, ThresholdsOfTheSplitMarking)
{
    struct Case {
        int cols, rows, extra;
        // The first and the last entry are the same in all cases; what lies between them is the
        // marking, whose queries change with the number of regions.
        std::vector<int> queryTypes;
    };
    const int G = QlQueryDef::General, B = QlQueryDef::Bounds;
    const Case cases[] = {
        {99, 101, 0, {G, G, G}},           // 9999: one pass over the full query
        {100, 100, 0, {G, B, G}},          // 10000: one Bounds query over the extent
        {100, 100, 1, {G, B, B, B, B, G}}, // 10001: four cells
    };
    for (const Case& c : cases) {
        Shapes shapes = LatticeSquares(c.cols, c.rows, 1);
        // Lies one unit to the right of the lattice and touches nothing. It lifts the count to
        // 10001 and adds four free segments.
        if (c.extra)
            shapes.push_back(Square(c.cols + 1, 0, 1));
        SCOPED_TRACE(shapes.size());
        MemoryLayer layer(shapes);
        QlTopoRulesCheck check;
        EXPECT_TRUE(Access::RegionsOverlap(check, layer.dataset));
        // This is a reference to the live lists, so they are compared before MarkLayer is called
        // below, whose own queries are added to them.
        const RecordingDataset& calls = *layer.dataset;
        EXPECT_EQ(calls.queryTypes, c.queryTypes);
        // Selects the case of exactly 10000 regions: three queries with a Bounds query in the
        // middle. Its rectangle has to equal the dataset's bounds, with nothing added.
        if (c.queryTypes.size() == 3 && c.queryTypes[1] == B) {
            const QlRect2D& extent = layer.dataset->GetBounds();
            EXPECT_EQ(calls.queryBounds[1].left, extent.left);
            EXPECT_EQ(calls.queryBounds[1].top, extent.top);
            EXPECT_EQ(calls.queryBounds[1].right, extent.right);
            EXPECT_EQ(calls.queryBounds[1].bottom, extent.bottom);
        }
        // Marked cell by cell, the lattice keeps only its border free.
        Marks table;
        ASSERT_TRUE(MarkLayer(check, layer, table));
        // For 100 x 100 the border has 400 segments, and the extra square brings it to 404. A pair
        // of neighbours split by a cell border and left unmarked would raise the number.
        EXPECT_EQ(table.Free(), 2 * (c.cols + c.rows) + 4 * c.extra);
    }
}

TEST(QlTopoRulesCheckDataset, OuterRingStartsAtTheTopmostFreePoint)
{
    struct Case {
        const char* name;
        Shapes shapes;
        QlPoint2D start;
        // Points of the closed trace, the start counted twice: 8 free segments give 9 points. The
        // figure-eight and the touching squares pass (1, 1) twice, so a trace that ended at the
        // first repeated point would come out shorter.
        size_t ringPoints;
    };
    std::vector<Case> cases;
    {
        Case c{"greatest y wins over a smaller angle", {}, {2, 4}, 6};
        c.shapes.push_back(Ring({{0, 0}, {4, 0}, {4, 3}, {2, 4}, {0, 3}}));
        cases.push_back(std::move(c));
    }
    {
        Case c{"ties on y go to the smallest angle", {}, {0, 4}, 5};
        c.shapes.push_back(Ring({{4, 4}, {0, 4}, {0, 0}, {4, 0}}));
        cases.push_back(std::move(c));
    }
    {
        Case c{"a figure-eight is passed whole", {}, {1, 2}, 9};
        c.shapes.push_back(Ring({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}));
        cases.push_back(std::move(c));
    }
    {
        Case c{"a bow-tie", {}, {2, 2}, 5};
        c.shapes.push_back(Ring({{0, 0}, {2, 2}, {2, 0}, {0, 2}}));
        cases.push_back(std::move(c));
    }
    {
        Case c{"two squares touching at a corner", {}, {1, 2}, 9};
        c.shapes.push_back(Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
        c.shapes.push_back(Ring({{1, 1}, {2, 1}, {2, 2}, {1, 2}}));
        cases.push_back(std::move(c));
    }
    {
        Case c{"a lattice keeps to its border", {}, {0, 3}, 13};
        c.shapes = LatticeSquares(3, 3, 1);
        cases.push_back(std::move(c));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLayer layer(c.shapes);
        // Both checks must trace the same ring. Each gets a newly marked table, as the check
        // before it has changed the counts.
        for (bool boundary : {false, true}) {
            SCOPED_TRACE(boundary ? "PickUpBoundary" : "CheckOverlap");
            QlTopoRulesCheck check;
            Marks table;
            ASSERT_TRUE(MarkLayer(check, layer, table));
            // A free segment can be walked once each way, so twice their number bounds the trace,
            // plus the point that closes it. It is taken before the check runs, while the counts
            // still are row lengths.
            const int darts = 2 * table.Free();
            QlTopoOuterRing ring;
            const bool ok = boundary ? Access::PickUpBoundary(check, layer.dataset, table.marks, table.counts, ring)
                                     : Access::CheckOverlap(check, layer.dataset, table.marks, table.counts, ring);
            EXPECT_TRUE(ok);
            EXPECT_TRUE(ring.closed);
            EXPECT_LE(ring.points.size(), size_t(darts) + 1);
            // Guards front and back below, which must not be called on an empty vector.
            ASSERT_FALSE(ring.points.empty());
            EXPECT_EQ(ring.points.front(), c.start);
            EXPECT_EQ(ring.points.back(), c.start);
            EXPECT_EQ(ring.points.size(), c.ringPoints);
        }
    }
}

TEST(QlTopoRulesCheckDataset, CheckOverlapCountsFreeSegmentsAndMarksTheRing)
{
    MemoryLayer layer(LatticeSquares(3, 3, 1));
    QlTopoRulesCheck check;
    Marks table;
    ASSERT_TRUE(MarkLayer(check, layer, table));
    ASSERT_TRUE(Access::CheckOverlap(check, layer.dataset, table.marks, table.counts));
    // Row 4 is the middle square, which shares all four edges: it has 0 free segments and no part
    // in the ring. The other eight lie on the border, and their count is replaced by -1.
    for (int r = 0; r < 9; ++r)
        EXPECT_EQ(table.counts[r], r == 4 ? 0 : -1) << r;

    Marks again;
    ASSERT_TRUE(MarkLayer(check, layer, again));
    ASSERT_TRUE(Access::PickUpBoundary(check, layer.dataset, again.marks, again.counts));
    // PickUpBoundary leaves the number of free segments in place: 2 for a corner square, 1 for one
    // in the middle of a side and 0 for the centre.
    const std::vector<int> free = {2, 1, 2, 1, 0, 1, 2, 1, 2};
    for (int r = 0; r < 9; ++r)
        EXPECT_EQ(again.counts[r], free[size_t(r)]) << r;
}

TEST(QlTopoRulesCheckDataset, RingTraceEndsWithoutAStartOrAWay)
{
    // Every segment common: no ring, true.
    {
        // Two equal squares cover each other's edges, so all eight segments are common. Having
        // nothing to trace counts as success, with an empty ring and both counts at 0.
        Shapes shapes;
        shapes.push_back(Square(0, 0, 1));
        shapes.push_back(Square(0, 0, 1));
        MemoryLayer layer(shapes);
        QlTopoRulesCheck check;
        Marks table;
        ASSERT_TRUE(MarkLayer(check, layer, table));
        QlTopoOuterRing ring;
        EXPECT_TRUE(Access::CheckOverlap(check, layer.dataset, table.marks, table.counts, ring));
        EXPECT_TRUE(ring.points.empty());
        EXPECT_EQ(table.counts[0], 0);
        EXPECT_EQ(table.counts[1], 0);
    }
    // Free segments but no readable geometry: no start, false.
    {
        Shapes shapes;
        shapes.push_back(nullptr);
        MemoryLayer layer(shapes);
        Marks table(1);
        // The marks are made by hand, since the record has no geometry to mark. The empty
        // parentheses set all four to 0, so the table claims free segments for which no points can
        // be found. The row must come from new[], as Marks frees it with delete[].
        table.marks[0] = new int[4]();
        table.counts[0] = 4;
        QlTopoRulesCheck check;
        QlTopoOuterRing ring;
        EXPECT_FALSE(Access::CheckOverlap(check, layer.dataset, table.marks, table.counts, ring));
        EXPECT_FALSE(Access::PickUpBoundary(check, layer.dataset, table.marks, table.counts, ring));
        EXPECT_FALSE(ring.closed);
    }
    // Equal midpoints with different ends leave the free boundary open: the
    // trace stops at its end.
    {
        // Both bases have the midpoint (1, 0) and are marked as common, though one runs from 0 to
        // 2 and the other from 0.5 to 1.5. The four segments left form two separate open chains,
        // so a trace from the top point (1, 1) can't come back to its start.
        Shapes shapes;
        shapes.push_back(Ring({{0, 0}, {2, 0}, {1, 1}}));
        shapes.push_back(Ring({{0.5, 0}, {1.5, 0}, {1, -1}}));
        MemoryLayer layer(shapes);
        QlTopoRulesCheck check;
        Marks table;
        ASSERT_TRUE(MarkLayer(check, layer, table));
        QlTopoOuterRing ring;
        EXPECT_FALSE(Access::CheckOverlap(check, layer.dataset, table.marks, table.counts, ring));
        EXPECT_FALSE(ring.closed);
        EXPECT_LE(ring.points.size(), size_t(2 * 4) + 1);
        EXPECT_TRUE(Access::RegionsOverlap(check, layer.dataset)) << "the driver answers for the marks only";
    }
}

// ---- Gap registration ----------------------------------------------------------------

TEST(QlTopoRulesCheckDataset, PickUpGapsChainsFreeSegments)
{
    // A's segment 1 and B's segment 3 are common: A's free segments form two
    // chains, B's one.
    Shapes shapes;
    // Rings keeps the points as given, which matters here because the expectations name segments
    // by their number.
    shapes.push_back(Rings({{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}));
    shapes.push_back(Rings({{{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}}}));
    MemoryLayer layer(shapes);
    layer.dataset->SetToleranceNodeSnap(0.001);
    QlTopoRulesCheck check;
    Marks table;
    ASSERT_TRUE(MarkLayer(check, layer, table));
    QlTopoGapSegments gaps;
    ASSERT_TRUE(Access::PickUpGaps(check, layer.dataset, table.marks, table.counts, gaps));
    // The counts now hold the free segments of each region: four edges less the shared one.
    EXPECT_EQ(table.counts[0], 3);
    EXPECT_EQ(table.counts[1], 3);
    // A's free edges give the chains (0, 0), (1, 0) and (1, 1), (0, 1), (0, 0), together 5 points.
    // B's three edges follow one another and give 4.
    EXPECT_EQ(gaps.chain.size(), 5u + 4u);
    // These are the point counts of the whole regions, not of their chains.
    EXPECT_EQ(gaps.pointCounts, (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(gaps.g, int(std::floor(std::sqrt(16.0))) + 1);
    // A segment may be registered in several cells, so a set is used to count it once.
    std::set<std::pair<int, int>> registered;
    for (const auto& cell : gaps.cells)
        for (const TGridSegment& s : cell) {
            registered.insert({s.object, s.segment});
            const auto& region = static_cast<const QlGeoRegion&>(*shapes[size_t(s.object)]);
            ASSERT_LT(size_t(s.point) + 1, gaps.chain.size());
            // Segment numbers count from 1 here, so segment s runs from point s - 1 to point s of
            // the region. The field named point is the place of its start in the chain, with its
            // end right behind.
            EXPECT_EQ(gaps.chain[size_t(s.point)], region.GetPoints(0)[s.segment - 1]);
            EXPECT_EQ(gaps.chain[size_t(s.point) + 1], region.GetPoints(0)[s.segment]);
        }
    // The shared edges, number 2 of A and number 4 of B when counted from 1, are the ones missing.
    EXPECT_EQ(registered, (std::set<std::pair<int, int>>{{0, 1}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {1, 3}}));

    // Every segment common: nothing gathered.
    Shapes same;
    // Two equal squares have no free segment, so the chain and all cells have to stay empty while
    // the call still gives true.
    same.push_back(Square(0, 0, 1));
    same.push_back(Square(0, 0, 1));
    MemoryLayer twins(same);
    Marks twinMarks;
    ASSERT_TRUE(MarkLayer(check, twins, twinMarks));
    QlTopoGapSegments none;
    ASSERT_TRUE(Access::PickUpGaps(check, twins.dataset, twinMarks.marks, twinMarks.counts, none));
    EXPECT_TRUE(none.chain.empty());
    for (const auto& cell : none.cells)
        EXPECT_TRUE(cell.empty());
}

TEST(QlTopoRulesCheckDataset, PickUpGapsClipsToTheDatasetBounds)
{
    // The dataset's bounds cover (0, 0) - (10, 10) only.
    Shapes shapes;
    shapes.push_back(Ring({{2, 2}, {8, 2}, {-2, 22}}));       // two segments leave through the top
    shapes.push_back(Ring({{20, 20}, {21, 20}, {21, 21}}));   // wholly outside on one side
    shapes.push_back(Ring({{-5, 8}, {3, 16}, {-5, 16}}));     // passes the corner outside
    shapes.push_back(Ring({{-5, 5}, {5, 15}, {-5, 15}}));     // touches the corner (0, 10)
    MemoryLayer layer(shapes);
    // Replaces the computed bounds, which would take in all four shapes and leave nothing to clip.
    layer.dataset->SetBounds(QlRect2D(0, 10, 10, 0));
    layer.dataset->SetToleranceNodeSnap(0.001);
    QlTopoRulesCheck check;
    Marks table;
    ASSERT_TRUE(MarkLayer(check, layer, table));
    QlTopoGapSegments gaps;
    ASSERT_TRUE(Access::PickUpGaps(check, layer.dataset, table.marks, table.counts, gaps));
    // The extent is the bounds grown by the tolerance of 0.001 on each side, 10.002 wide and high,
    // split into g cells each way.
    const double left = -0.001, top = 10.001, side = 10.002 / gaps.g;
    std::set<std::pair<int, int>> registered;
    for (int cell = 0; cell < int(gaps.cells.size()); ++cell)
        for (const TGridSegment& s : gaps.cells[size_t(cell)]) {
            registered.insert({s.object, s.segment});
            const auto& region = static_cast<const QlGeoRegion&>(*shapes[size_t(s.object)]);
            const QlPoint2D a = region.GetPoints(0)[s.segment - 1], b = region.GetPoints(0)[s.segment];
            // Cells are numbered row by row, with row 0 at the top, so y1 is the upper edge of the
            // cell and falls as r grows.
            const int r = cell / gaps.g, c = cell % gaps.g;
            const double x0 = left + c * side, y1 = top - r * side;
            // The box is widened by 1e-9, so that rounding in the cell borders doesn't fail a
            // segment that merely touches one.
            EXPECT_TRUE(SegmentMeetsBox(a, b, x0 - 1e-9, y1 - side - 1e-9, x0 + side + 1e-9, y1 + 1e-9))
                << "segment " << s.object << "/" << s.segment << " in cell " << cell;
        }
    EXPECT_TRUE(registered.count({0, 1}));
    EXPECT_TRUE(registered.count({0, 2}));
    EXPECT_TRUE(registered.count({0, 3}));
    EXPECT_TRUE(registered.count({3, 1})) << "the segment through the corner";
    // The slanted edge of shape 2 lies on y = x + 13 and passes x = 0 at y = 13, above the corner
    // (0, 10). Its ends are outside on different sides, one to the left and one above, so a test
    // against single sides would not rule it out.
    for (int j = 1; j <= 3; ++j) {
        EXPECT_FALSE(registered.count({1, j})) << "outside on one side";
        EXPECT_FALSE(registered.count({2, j})) << "passing the corner outside";
    }
    // Three segments of the first shape and the one through the corner, nothing else.
    EXPECT_EQ(registered.size(), 4u);
    bool unclipped = false;
    // Clipping decides on the cells alone. The point (-2, 22) lies far above the bounds but must
    // stay in the chain as it is.
    for (const QlPoint2D& p : gaps.chain)
        unclipped = unclipped || p == QlPoint2D(-2, 22);
    EXPECT_TRUE(unclipped) << "the chain keeps the end outside";
}

TEST(QlTopoRulesCheckDataset, GapAndBoundaryChecksLeaveTheTolerancesAlone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, tiny, negative and undefined values are those a check might be tempted to replace with
    // a default; 0.01 stands for an ordinary one.
    for (double tolerance : {0.0, 1e-11, -1e-10, nan, 0.01}) {
        SCOPED_TRACE(tolerance);
        MemoryLayer layer(LatticeSquares(2, 2, 1));
        layer.dataset->SetToleranceNodeSnap(tolerance);
        // Cleared after the tolerance is set, so that a flag found raised at the end comes from
        // one of the checks.
        layer.dataset->SetModifiedFlag(0);
        QlTopoRulesCheck check;
        Marks table;
        ASSERT_TRUE(MarkLayer(check, layer, table));
        QlTopoGapSegments gaps;
        EXPECT_TRUE(Access::PickUpGaps(check, layer.dataset, table.marks, table.counts, gaps));
        // A negative tolerance shrinks the extent: the border falls outside.
        EXPECT_EQ(gaps.chain.empty(), tolerance < 0);
        // PickUpGaps has changed the counts of the first table, so the boundary check needs a new
        // one.
        Marks again;
        ASSERT_TRUE(MarkLayer(check, layer, again));
        QlTopoOuterRing ring;
        EXPECT_TRUE(Access::PickUpBoundary(check, layer.dataset, again.marks, again.counts, ring));
        EXPECT_TRUE(ring.closed);
        EXPECT_TRUE(Access::RegionGaps(check, layer.dataset));
        const double after = layer.dataset->GetToleranceNodeSnap();
        // NaN is not equal to itself, so this case can't go through the comparison below.
        if (std::isnan(tolerance))
            EXPECT_TRUE(std::isnan(after));
        else
            EXPECT_EQ(after, tolerance);
        EXPECT_FALSE(layer.dataset->IsModified());
    }
}

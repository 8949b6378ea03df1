// The rule checker's preprocessing of crossings and of ring orientation:
// case tables on both providers, the tile thresholds and the failures on the
// memory engine, and the sort that takes int bounds.
#include "Topology/QlTopoRulesCheck.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "Topology/QlTopoGlobalFunctions.h"

#include "TopoIniTestKit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace TopoIniTestKit;

namespace {

// One member dataset of a case: its type, its shapes and, per shape, the
// geometry expected afterwards (empty: unchanged).
struct IniLayer {
    QlDataset::DatasetType type;
    std::vector<std::unique_ptr<QlGeometry>> shapes;
    // Runs parallel to shapes: RunCase reads after[k] for the record written from shapes[k], so
    // both vectors need the same length and order. Lines fills them in step.
    std::vector<IniShape> after;
};

// The layers come from a function, not from stored data, because the geometries are held by
// unique_ptr and a case runs once per provider: each call of layers builds new shapes that RunCase
// can own.
struct IniCase {
    const char* name;
    std::function<std::vector<IniLayer>()> layers;
};

// Splits the pairs made by Same and Becomes into the two parallel vectors of a layer. The
// geometries are moved out, so callers hand the items over with std::move. Despite the name it
// also builds region layers, when the type is passed.
IniLayer Lines(std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items,
               QlDataset::DatasetType type = QlDataset::Line)
{
    IniLayer layer{type, {}, {}};
    for (auto& item : items) {
        layer.shapes.push_back(std::move(item.first));
        layer.after.push_back(item.second);
    }
    return layer;
}

// The default IniShape has no points, and that is the mark RunCase takes as "compare with what was
// read before the step".
std::pair<std::unique_ptr<QlGeometry>, IniShape> Same(std::unique_ptr<QlGeometry> g)
{
    return std::make_pair(std::move(g), IniShape());
}
// Expects one Points list per part or ring, in the order the geometry holds them, inserted points
// included.
std::pair<std::unique_ptr<QlGeometry>, IniShape> Becomes(std::unique_ptr<QlGeometry> g, const std::vector<Points>& p)
{
    return {std::move(g), Expect(p)};
}

// Runs the case on the store: writes its layers, runs the step over all
// of them, compares every record with what is expected.
void RunCase(Store& store, const IniCase& c)
{
    SCOPED_TRACE(c.name);
    std::vector<IniLayer> layers = c.layers();
    QlArray<QlDatasetVector*> datasets;
    std::vector<std::vector<int>> ids;
    // Read back from the store after writing, so an "unchanged" record is compared with what the
    // provider itself returned before the step, not with the shape in memory.
    std::vector<std::map<int, IniShape>> before;
    // One counter for all cases and both providers. CaseTableOnBothProviders puts the whole table
    // into one store, so restarting at L1 for each case would reuse a dataset name.
    static int serial = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const std::string name = "L" + std::to_string(++serial);
        QlDatasetVector* dataset = store.NewDataset(name.c_str(), layers[i].type);
        ASSERT_NE(dataset, nullptr);
        ids.push_back(Write(*dataset, layers[i].shapes));
        // Comes after the write, so that the bounds take in the records just stored.
        dataset->ComputeBounds();
        before.push_back(ReadShapes(*dataset));
        datasets.Add(dataset);
    }
    QlTopoRulesCheck check;
    // The datasets go in with a single call, because some cases expect points where a record of
    // one dataset crosses a record of another.
    EXPECT_TRUE(check.TopoIniIntersectPnt(datasets));
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto after = ReadShapes(*datasets[int(i)]);
        for (size_t k = 0; k < ids[i].size(); ++k) {
            const int id = ids[i][k];
            // Both arms are lvalues of the same type, so the reference binds to the stored shape
            // without a copy. The lookup in before uses at(), which throws if the id was not read
            // back after writing.
            const IniShape& expected = layers[i].after[k].points.empty() ? before[i].at(id) : layers[i].after[k];
            // Has to precede the comparison: at() would throw for a record that is gone, where
            // this reports the layer and shape.
            ASSERT_TRUE(after.count(id)) << "layer " << i << " shape " << k;
            EXPECT_EQ(after.at(id), expected) << "layer " << i << " shape " << k;
        }
    }
}

// The cases of crossings; (*) marks where the sound behaviour differs from
// inserting every touching point: no point equal to an end of its segment
// and no repeats.
const IniCase kIntersectCases[] = {
    {"two lines crossing in an X", [] {
         // Filled with push_back here and in the cases below: a braced list would copy its
         // elements, and a pair holding a unique_ptr cannot be copied.
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         items.push_back(Becomes(Line({{0, 0}, {10, 10}}), {{{0, 0}, {5, 5}, {10, 10}}}));
         items.push_back(Becomes(Line({{0, 10}, {10, 0}}), {{{0, 10}, {5, 5}, {10, 0}}}));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"a line ending on another's segment (*: nothing beside its own end)", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         items.push_back(Becomes(Line({{0, 0}, {10, 0}}), {{{0, 0}, {5, 0}, {10, 0}}}));
         // The end (5,0) lies inside the horizontal line, which gains it as a vertex. This line
         // already has the point as its own end, so inserting it would only repeat a vertex.
         items.push_back(Same(Line({{5, 5}, {5, 0}})));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"a vertex exactly on another segment", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         items.push_back(Becomes(Line({{0, 0}, {10, 0}}), {{{0, 0}, {5, 0}, {10, 0}}}));
         // Two segments of this line, (2,3)-(5,0) and (5,0)-(8,3), touch the horizontal at the
         // same place, yet the horizontal is expected to gain (5,0) once.
         items.push_back(Same(Line({{2, 3}, {5, 0}, {8, 3}})));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"two records meeting at a common vertex (*: unchanged)", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         // All four segments that come together at (5,5) have it as an end, so there is no segment
         // with the point in its interior and nothing to insert.
         items.push_back(Same(Line({{0, 0}, {5, 5}, {10, 0}})));
         items.push_back(Same(Line({{0, 10}, {5, 5}, {10, 10}})));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"a region's boundary crossed by a line of another dataset", [] {
         std::vector<IniLayer> v;
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> regions, lines;
         // The line x = 5 cuts the bottom and top edges. The ring runs along the bottom to the
         // right and along the top to the left, so (5,0) follows (0,0) and (5,10) follows (10,10).
         regions.push_back(Becomes(Rings({{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}),
                                   {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}, {0, 0}}}));
         lines.push_back(Becomes(Line({{5, -5}, {5, 15}}), {{{5, -5}, {5, 0}, {5, 10}, {5, 15}}}));
         v.push_back(Lines(std::move(regions), QlDataset::Region));
         v.push_back(Lines(std::move(lines)));
         return v;
     }},
    {"several points on one segment, in order along it both ways", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         items.push_back(Becomes(Line({{0, 0}, {10, 0}}), {{{0, 0}, {2, 0}, {5, 0}, {8, 0}, {10, 0}}}));
         // Runs against the line above, so the same three verticals are met as 8, 5, 2. Points
         // sorted by rising x would be wrong here; the order has to follow the segment's own
         // direction.
         items.push_back(Becomes(Line({{10, 1}, {0, 1}}), {{{10, 1}, {8, 1}, {5, 1}, {2, 1}, {0, 1}}}));
         items.push_back(Becomes(Line({{2, 5}, {2, -5}}), {{{2, 5}, {2, 1}, {2, 0}, {2, -5}}}));
         // Goes upwards and so meets y = 0 before y = 1, while the verticals at 2 and 5 go
         // downwards and meet y = 1 first.
         items.push_back(Becomes(Line({{8, -5}, {8, 5}}), {{{8, -5}, {8, 0}, {8, 1}, {8, 5}}}));
         items.push_back(Becomes(Line({{5, 5}, {5, -5}}), {{{5, 5}, {5, 1}, {5, 0}, {5, -5}}}));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"a bow-tie: non-adjacent segments of one record meet, consecutive ones never", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         // The first and third segments, y = x and y = 10 - x, cross at (5,5), so the record gains
         // that point twice, once in each. The middle segment x = 10 shares an end with both
         // neighbours, and no point is added there.
         items.push_back(Becomes(Line({{0, 0}, {10, 10}, {10, 0}, {0, 10}}),
                                 {{{0, 0}, {5, 5}, {10, 10}, {10, 0}, {5, 5}, {0, 10}}}));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"a closed line and a ring alone (*: unchanged, no doubled closing vertex)", [] {
         std::vector<IniLayer> v;
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> lines, regions;
         // The first and last segments meet at (0,0), which is an end of both, so the closing
         // vertex must not be inserted again. The ring below starts at x = 20, clear of this line,
         // which ends at x = 10.
         lines.push_back(Same(Line({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}})));
         regions.push_back(Same(Rings({{{20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 0}}})));
         v.push_back(Lines(std::move(lines)));
         v.push_back(Lines(std::move(regions), QlDataset::Region));
         return v;
     }},
    {"parts of one record meet like records", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         // The X of the first case, held in one record. Each part gains (5,5) and keeps its own
         // ends, and no segment is taken to run from (10,10) to (0,10) between the parts.
         items.push_back(Becomes(MultiLine({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}),
                                 {{{0, 0}, {5, 5}, {10, 10}}, {{0, 10}, {5, 5}, {10, 0}}}));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"collinear overlapping segments and a zero-length segment meet nothing", [] {
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         items.push_back(Same(Line({{0, 0}, {10, 0}})));
         // Overlaps the line above from x = 5 to x = 10. Its end (5,0) lies inside that line,
         // which would be an insertion if the two met at an angle, but on collinear segments
         // neither record gains a vertex.
         items.push_back(Same(Line({{5, 0}, {15, 0}})));
         // The repeated vertex makes a segment of length zero. The whole line stays at y = -1 or
         // below, so it does not reach the two lines on y = 0, and the doubled vertex has to
         // survive as written.
         items.push_back(Same(Line({{3, -2}, {3, -2}, {3, -1}})));
         std::vector<IniLayer> v;
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"a dataset without records beside crossing lines", [] {
         std::vector<IniLayer> v;
         // Placed first, so the step has to get past a dataset with no records and still find the
         // crossing at (2,2) in the next one.
         v.push_back(Lines({}));
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> items;
         items.push_back(Becomes(Line({{0, 0}, {4, 4}}), {{{0, 0}, {2, 2}, {4, 4}}}));
         items.push_back(Becomes(Line({{0, 4}, {4, 0}}), {{{0, 4}, {2, 2}, {4, 0}}}));
         v.push_back(Lines(std::move(items)));
         return v;
     }},
    {"degenerate datasets first (*: their crossings outside the others' bounds are found)", [] {
         std::vector<IniLayer> v;
         std::vector<std::pair<std::unique_ptr<QlGeometry>, IniShape>> a, b, c;
         // The bounds of this line have no height and those of the next have no width. Along y = 5
         // it meets the vertical at x = 2 and the region's sides at x = 10 and x = 12, hence three
         // new points between its ends.
         a.push_back(Becomes(Line({{0, 5}, {20, 5}}), {{{0, 5}, {2, 5}, {10, 5}, {12, 5}, {20, 5}}}));
         b.push_back(Becomes(Line({{2, 0}, {2, 10}}), {{{2, 0}, {2, 5}, {2, 10}}}));
         // The line y = 5 cuts the right side on the way up and the left side on the way down, so
         // (12,5) comes before (12,10) and (10,5) after (10,10).
         c.push_back(Becomes(Rings({{{10, 0}, {12, 0}, {12, 10}, {10, 10}, {10, 0}}}),
                             {{{10, 0}, {12, 0}, {12, 5}, {12, 10}, {10, 10}, {10, 5}, {10, 0}}}));
         v.push_back(Lines(std::move(a)));
         v.push_back(Lines(std::move(b)));
         v.push_back(Lines(std::move(c), QlDataset::Region));
         return v;
     }},
};

TEST(TopoIniIntersect, CaseTableOnBothProviders)
{
    OnEachProvider([](Store& store) {
        // A failed ASSERT inside RunCase leaves that function and not this loop, so the remaining
        // cases still run and report.
        for (const IniCase& c : kIntersectCases)
            RunCase(store, c);
    });
}

TEST(TopoIniIntersect, EmptyListAndASecondRunChangeNothing)
{
    QlTopoRulesCheck check;
    EXPECT_TRUE(check.TopoIniIntersectPnt(QlArray<QlDatasetVector*>()));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* lines = store.NewDataset("Soup", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        // The same arguments give the same shapes, as the test kit's own test checks, so both
        // providers are given identical lines.
        Write(*lines, Soup(60, 30, 7));
        lines->ComputeBounds();
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(lines);
        ASSERT_TRUE(check.TopoIniIntersectPnt(datasets));
        const auto once = ReadShapes(*lines);
        // Looks for neighbouring vertices that are equal, which is what inserting a point on top
        // of a segment's end, or one crossing twice, would leave behind.
        for (const auto& [id, shape] : once)
            for (size_t i = 1; i < shape.points.size(); ++i)
                EXPECT_FALSE(shape.points[i] == shape.points[i - 1]) << "record " << id << " vertex " << i;
        // After the first run the crossings are vertices, so in this run they fall on segment
        // ends, which call for no insertion. The records must therefore come out equal to the
        // first result, not just close to it.
        ASSERT_TRUE(check.TopoIniIntersectPnt(datasets));
        EXPECT_EQ(ReadShapes(*lines), once);
    });
}

// ---- On the memory engine -------------------------------------------------------

Shapes CrossingPair()
{
    // The lines cross at (5,5). The tests below count on the order: ids[0] is the rising line and
    // ids[1] the falling one.
    Shapes shapes;
    shapes.push_back(Line({{0, 0}, {10, 10}}));
    shapes.push_back(Line({{0, 10}, {10, 0}}));
    return shapes;
}

// The object totals around the tile threshold: one whole-extent run, one
// Bounds-queried tile, four tiles; the crossing on the tiles' common corner
// goes in once.
TEST(TopoIniIntersect, TileThresholds)
{
    struct Row {
        int total;
        std::vector<int> runTypes;  // the query types after gathering, before the write-back
    };
    // The switch lies between 19999 and 20000, and the split into several tiles between 20000 and
    // 20001, so the rows sit on both sides of each limit.
    const Row rows[] = {{19999, {QlQueryDef::General}},
                        {20000, {QlQueryDef::Bounds}},
                        {20001, {QlQueryDef::Bounds, QlQueryDef::Bounds, QlQueryDef::Bounds, QlQueryDef::Bounds}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.total);
        MemoryLayers layers;
        MemoryEngine::MemoryDataset* lines = layers.Add("Lines", QlDataset::Line, CrossingPair());
        ASSERT_NE(lines, nullptr);
        // Sets the count the dataset reports, while it still holds just the two crossing lines.
        // That reaches the thresholds without writing thousands of records.
        lines->SetObjectCount(row.total);
        QlTopoRulesCheck check;
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(lines);
        EXPECT_TRUE(check.TopoIniIntersectPnt(datasets));
        const auto& calls = lines->Calls();
        // The two extra queries are the one for the identifiers at the front and the one for the
        // write-back at the end. With four tiles that makes six in all.
        ASSERT_EQ(calls.queryTypes.size(), row.runTypes.size() + 2);
        EXPECT_EQ(calls.queryTypes.front(), QlQueryDef::General);
        EXPECT_EQ(calls.queryOptions.front(), QlQueryDef::Attribute);
        for (size_t i = 0; i < row.runTypes.size(); ++i)
            EXPECT_EQ(calls.queryTypes[i + 1], row.runTypes[i]) << i;
        EXPECT_EQ(calls.queryTypes.back(), QlQueryDef::General);
        if (row.total == 20000) {
            // Index 1, because index 0 is the identifier query. A single tile has to cover the
            // full extent of the lines, 0 to 10 both ways.
            const QlRect2D& b = calls.queryBounds[1];
            EXPECT_LE(b.left, 0);
            EXPECT_GE(b.right, 10);
            // Taking the smaller and the larger of top and bottom keeps the check independent of
            // which way the rectangle's vertical axis runs.
            EXPECT_LE(std::min(b.top, b.bottom), 0);
            EXPECT_GE(std::max(b.top, b.bottom), 10);
        }
        const auto after = ReadShapes(*lines);
        const std::vector<int> ids = lines->GetIDs();
        EXPECT_EQ(after.at(ids[0]), Expect({{{0, 0}, {5, 5}, {10, 10}}}));
        EXPECT_EQ(after.at(ids[1]), Expect({{{0, 10}, {5, 5}, {10, 0}}}));
    }
}

// Each failure before the write-back leaves every record as it was, with a
// record in the log; a refused update is logged and the walk goes on.
TEST(TopoIniIntersect, FailuresChangeNoRecord)
{
    struct Row {
        const char* name;
        // The number of queries that still succeed. The step makes three on this small dataset, so
        // 0 refuses the one for the identifiers, 1 the run's and 2 the write-back's.
        int queriesLeft;       // -1 no limit
        // Counts in the same way: 0 refuses the first allocation, for the identifiers, and 3 lets
        // three pass and refuses the write-back's.
        int allocationsLeft;   // -1 no limit
        bool result;
        int logged;            // the catalogue id expected, 0 none
        bool changed;
    };
    const Row rows[] = {
        {"the identifier query refused", 0, -1, false, 30301, false},
        {"the run's query refused", 1, -1, false, 30302, false},
        {"the write-back's query refused", 2, -1, false, 30305, false},
        {"no memory for the identifiers", -1, 0, false, 30301, false},
        {"no memory for the node entries", -1, 1, false, 30301, false},
        {"no memory for the run", -1, 2, false, 30302, false},
        {"no memory for the write-back", -1, 3, false, 30304, false},
        {"nothing refused", -1, -1, true, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryLayers layers;
        MemoryEngine::MemoryDataset* lines = layers.Add("Lines", QlDataset::Line, CrossingPair());
        ASSERT_NE(lines, nullptr);
        // Has to be read before the limits below are set, so that this read neither uses up an
        // allowed query nor is refused.
        const auto before = ReadShapes(*lines);
        lines->SetQueriesLeft(row.queriesLeft);
        // The limit is set through a static call before the check object exists, so it does not
        // end with that object and has to be lifted by hand.
        RulesAccess::SetIniAllocations(row.allocationsLeft);
        QlTopoRulesCheck check;
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(lines);
        bool result = false;
        const auto logged = Logged([&] { result = check.TopoIniIntersectPnt(datasets); });
        // Both limits are lifted before the records are read again. Otherwise ReadShapes could be
        // refused, and the allocation limit would carry over into the next row or test.
        RulesAccess::SetIniAllocations(-1);
        lines->SetQueriesLeft(-1);
        EXPECT_EQ(result, row.result);
        // Looks for the expected id among whatever was logged and lets other entries pass. A row
        // with 0 makes no claim about the log.
        if (row.logged) {
            bool found = false;
            for (const auto& item : logged)
                found |= item.m_nResID == row.logged;
            EXPECT_TRUE(found);
        }
        // Compares the complete maps, so one altered record is enough to count as changed. In the
        // last row both lines gain (5,5).
        EXPECT_EQ(ReadShapes(*lines) != before, row.changed);
    }
}

TEST(TopoIniIntersect, RefusedUpdateIsLoggedAndOthersAreWritten)
{
    MemoryLayers layers;
    MemoryEngine::MemoryDataset* lines = layers.Add("Lines", QlDataset::Line, CrossingPair());
    ASSERT_NE(lines, nullptr);
    const std::vector<int> ids = lines->GetIDs();
    // Refuses the update of the first record, so the second shows whether the walk goes on after a
    // failure.
    lines->SetFailUpdateOf(ids[0]);
    const auto before = ReadShapes(*lines);
    QlTopoRulesCheck check;
    QlArray<QlDatasetVector*> datasets;
    datasets.Add(lines);
    bool result = false;
    const auto logged = Logged([&] { result = check.TopoIniIntersectPnt(datasets); });
    EXPECT_TRUE(result);
    bool found = false;
    for (const auto& item : logged)
        found |= item.m_nResID == 30303;
    EXPECT_TRUE(found);
    const auto after = ReadShapes(*lines);
    // The outcome is deliberately uneven: the refused line lacks the vertex at (5,5) while the
    // line it crosses has it, and the call still answers true.
    EXPECT_EQ(after.at(ids[0]), before.at(ids[0]));
    EXPECT_EQ(after.at(ids[1]), Expect({{{0, 10}, {5, 5}, {10, 0}}}));
}

// A record whose identifier is not among those gathered, a record with a
// vertex that is not a number and a record of one point (on the crossing)
// are left alone; the others still meet.
TEST(TopoIniIntersect, UnknownIdentifiersOnePointRecordsAndNonFiniteVerticesAreLeftAlone)
{
    MemoryLayers layers;
    Shapes shapes = CrossingPair();
    // Passes through (5,5) as well, so three lines cross in one point. Each of them meets two
    // others there and is expected to gain the point once.
    shapes.push_back(Line({{0, 5}, {10, 5}}));
    // Would cross the other three at (7,7), (7,3) and (7,5). None of these appears in the expected
    // shapes below, which shows that the record took no part.
    shapes.push_back(Line({{7, -1}, {7, 11}}));
    MemoryEngine::MemoryDataset* lines = layers.Add("Lines", QlDataset::Line, shapes);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Shapes odd;
    // Its first segment is finite and passes through (5,5), but the third vertex is not a number,
    // and that keeps the complete record out.
    odd.push_back(Line({{5, -1}, {5, 11}, {nan, 3}}));
    odd.push_back(MultiLine({{{5, 5}}}));
    MemoryEngine::MemoryDataset* others = layers.Add("Others", QlDataset::Line, odd);
    ASSERT_TRUE(lines && others);
    const std::vector<int> ids = lines->GetIDs();
    // The next step lowers the count to 3, which leaves out exactly one record only if there are
    // four.
    ASSERT_EQ(ids.size(), 4u);
    // The identifier query reads as many records as the dataset counts
    // objects: the last is unknown to the step.
    lines->SetObjectCount(3);
    const auto before = ReadShapes(*lines);
    const auto otherBefore = ReadShapes(*others);
    QlTopoRulesCheck check;
    QlArray<QlDatasetVector*> datasets;
    datasets.Add(lines);
    datasets.Add(others);
    EXPECT_TRUE(check.TopoIniIntersectPnt(datasets));
    const auto after = ReadShapes(*lines);
    EXPECT_EQ(after.at(ids[0]), Expect({{{0, 0}, {5, 5}, {10, 10}}}));
    EXPECT_EQ(after.at(ids[1]), Expect({{{0, 10}, {5, 5}, {10, 0}}}));
    EXPECT_EQ(after.at(ids[2]), Expect({{{0, 5}, {5, 5}, {10, 5}}}));
    EXPECT_EQ(after.at(ids[3]), before.at(ids[3]));
    // Point counts: a vertex that is not a number equals nothing.
    const auto otherAfter = ReadShapes(*others);
    ASSERT_EQ(otherBefore.size(), 2u);
    ASSERT_EQ(otherAfter.size(), 2u);
    for (const auto& [id, shape] : otherBefore)
        EXPECT_EQ(otherAfter.at(id).points.size(), shape.points.size()) << id;
}

// Records are found by their identifiers, whatever order the provider
// gives them in.
TEST(TopoIniIntersect, DescendingProviderOrderWritesEachRecordItsOwnPoints)
{
    // Declared before the dataset that holds a pointer to it: locals are destroyed in reverse
    // order, so the source outlives the dataset.
    MemoryEngine::MemoryDataSource source;
    source.Create();
    QlDatasetVectorInfo info;
    info.m_strName = "Descending";
    info.m_nType = QlDataset::Line;
    DescendingDataset lines(&source, info, 99);
    lines.Open();
    Shapes shapes = CrossingPair();
    shapes.push_back(Line({{0, 2}, {10, 2}}));
    for (const auto& shape : shapes)
        lines.AddRecord(shape.get());
    lines.ComputeBounds();
    // Makes sure the dataset really reads back in reverse, its first id being the last one in
    // GetIDs. Without that the test would pass and prove nothing about order.
    ASSERT_EQ(ReadIDs(lines).front(), lines.GetIDs().back());
    QlTopoRulesCheck check;
    QlArray<QlDatasetVector*> datasets;
    datasets.Add(&lines);
    ASSERT_TRUE(check.TopoIniIntersectPnt(datasets));
    const std::vector<int> ids = lines.GetIDs();
    // The line y = 2 meets y = x at (2,2) and y = 10 - x at (8,2). The three lines expect
    // different points, so a mix-up between records would show. Stored geometries are fetched by
    // id, apart from any query order.
    EXPECT_EQ(ShapeOf(lines.GetStoredGeometry(ids[0])), Expect({{{0, 0}, {2, 2}, {5, 5}, {10, 10}}}));
    EXPECT_EQ(ShapeOf(lines.GetStoredGeometry(ids[1])), Expect({{{0, 10}, {5, 5}, {8, 2}, {10, 0}}}));
    EXPECT_EQ(ShapeOf(lines.GetStoredGeometry(ids[2])), Expect({{{0, 2}, {2, 2}, {8, 2}, {10, 2}}}));
}

// A segment crossed by more lines than 16-bit bounds reach keeps them all
// in order along it.
TEST(TopoIniIntersect, SegmentCrossedByMoreThan32767Lines)
{
    const int crossings = 33000;
    MemoryLayers layers;
    Shapes shapes;
    // Runs from right to left while the crossing lines are added from left to right, so points
    // kept in the order of the records would come out reversed.
    shapes.push_back(Line({{crossings, 0}, {0, 0}}));
    // The crossings lie at 0.5 up to 32999.5, clear of the long line's ends. Halves of this size
    // are exact in a double, which allows the exact comparison below.
    for (int i = 0; i < crossings; ++i)
        shapes.push_back(Line({{i + 0.5, -1}, {i + 0.5, 1}}));
    MemoryEngine::MemoryDataset* lines = layers.Add("Lines", QlDataset::Line, shapes);
    ASSERT_NE(lines, nullptr);
    QlTopoRulesCheck check;
    QlArray<QlDatasetVector*> datasets;
    datasets.Add(lines);
    ASSERT_TRUE(check.TopoIniIntersectPnt(datasets));
    const IniShape long_ = ShapeOf(lines->GetStoredGeometry(lines->GetIDs()[0]));
    // The crossings plus the line's own two ends.
    ASSERT_EQ(long_.points.size(), size_t(crossings) + 2);
    // Vertex 0 is the start at x = 33000. Index 1 then gives 32999.5 and index 33000 gives 0.5,
    // the order along the segment.
    for (int i = 1; i <= crossings; ++i)
        ASSERT_EQ(long_.points[size_t(i)], QlPoint2D(crossings - i + 0.5, 0)) << i;
}

TEST(TopoIniIntersect, IntSortReachesBeyond16Bits)
{
    std::vector<QlPoint2D> points;
    // 7919 and 70000 share no factor, so x takes each value from 0 to 69999 once, in scrambled
    // order: i = 1 gives 7919 and i = 9 gives 1271. The largest product, 69999 * 7919, still fits
    // a 32-bit int.
    for (int i = 0; i < 70000; ++i)
        points.emplace_back((i * 7919) % 70000, i);
    // The bounds are inclusive, so the upper one is 69999, too large for 16 bits. As the checks
    // show, the last two arguments 0 and 1 sort by x, rising.
    QlTopoGlobalFunctions::Quick_SortPoints(points.data(), 0, int(points.size()) - 1, 0, 1);
    for (size_t i = 1; i < points.size(); ++i)
        ASSERT_LE(points[i - 1].x, points[i].x) << i;
    // With 1 and 0 the order is by y, falling. The points arrive ordered by x, so their y values
    // are mixed and the sort has real work to do.
    QlTopoGlobalFunctions::Quick_SortPoints(points.data(), 0, int(points.size()) - 1, 1, 0);
    for (size_t i = 1; i < points.size(); ++i)
        ASSERT_GE(points[i - 1].y, points[i].y) << i;
}

// ---- Ring orientation ---------------------------------------------------------------

TEST(TopoIniCheckPolygon, Cases)
{
    // Each Ccw list and its Cw partner hold the same vertices in reverse order from the same
    // start. A turned ring can therefore be compared exactly, its first vertex staying in place.
    const Points outerCcw = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const Points outerCw = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const Points holeCw = {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}};
    const Points holeCcw = {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}};
    const Points farCw = {{20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}};
    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Shapes shapes;
        shapes.push_back(Rings({outerCcw}));
        shapes.push_back(Rings({outerCcw, holeCw}));
        shapes.push_back(Rings({outerCw, farCw}));
        // The orientation the step aims for: outer ring clockwise, the ring inside it
        // counter-clockwise. The region before it has no ring inside another, so clockwise is
        // right for both of its rings.
        shapes.push_back(Rings({outerCw, holeCcw}));
        const std::vector<int> ids = Write(*regions, shapes);
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(regions);
        QlTopoRulesCheck check;
        EXPECT_TRUE(check.TopoIniCheckPolygon(datasets));
        const auto after = ReadShapes(*regions);
        // One ring: never rewritten, whatever its orientation.
        EXPECT_EQ(after.at(ids[0]), Expect({outerCcw}));
        // Outer counter-clockwise, hole clockwise: both turned.
        EXPECT_EQ(after.at(ids[1]), Expect({outerCw, {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}}));
        // Two disjoint clockwise rings, and rings already oriented: unchanged.
        EXPECT_EQ(after.at(ids[2]), Expect({outerCw, farCw}));
        EXPECT_EQ(after.at(ids[3]), Expect({outerCw, holeCcw}));
    });
}

// Only a region with a ring to turn is written, once; a refused write is
// logged, leaves the region as it was and the answer true.
TEST(TopoIniCheckPolygon, OnlyTurnedRegionsAreWrittenAndARefusedWriteIsLogged)
{
    const Points outerCcw = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const Points outerCw = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const Points holeCw = {{2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}};
    const Points farCw = {{20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}};
    // Refuses the update of one region at a time. Only region 1 has rings to turn, so refusing 0
    // or 2 must go unnoticed, which shows that those two are not written at all.
    for (int refused = 0; refused < 3; ++refused) {
        SCOPED_TRACE(refused);
        MemoryLayers layers;
        Shapes shapes;
        shapes.push_back(Rings({outerCcw}));
        shapes.push_back(Rings({outerCcw, holeCw}));
        shapes.push_back(Rings({outerCw, farCw}));
        MemoryEngine::MemoryDataset* regions = layers.Add("Regions", QlDataset::Region, shapes);
        ASSERT_NE(regions, nullptr);
        const std::vector<int> ids = regions->GetIDs();
        regions->SetFailUpdateOf(ids[size_t(refused)]);
        const auto before = ReadShapes(*regions);
        QlArray<QlDatasetVector*> datasets;
        datasets.Add(regions);
        QlTopoRulesCheck check;
        bool result = false;
        const auto logged = Logged([&] { result = check.TopoIniCheckPolygon(datasets); });
        EXPECT_TRUE(result);
        // Counted rather than just found: one entry for region 1 means its write was tried once,
        // although two of its rings need turning.
        const auto writes = std::count_if(logged.begin(), logged.end(), [](const QlLogItem& item) {
            return item.m_nResID == 30303 && int(item.m_level) == 400;
        });
        EXPECT_EQ(writes, refused == 1 ? 1 : 0);
        const auto after = ReadShapes(*regions);
        EXPECT_EQ(after.at(ids[0]), before.at(ids[0]));
        EXPECT_EQ(after.at(ids[2]), before.at(ids[2]));
        // When another region is the refused one, region 1 is written as usual with both rings
        // turned.
        if (refused == 1)
            EXPECT_EQ(after.at(ids[1]), before.at(ids[1]));
        else
            EXPECT_EQ(after.at(ids[1]), Expect({outerCw, {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}}));
    }
}

TEST(TopoIniCheckPolygon, OtherTypesAreNotOpenedAndAnEmptyListIsTrue)
{
    QlTopoRulesCheck check;
    EXPECT_TRUE(check.TopoIniCheckPolygon(QlArray<QlDatasetVector*>()));
    MemoryLayers layers;
    MemoryEngine::MemoryDataset* lines = layers.Add("Lines", QlDataset::Line, CrossingPair());
    MemoryEngine::MemoryDataset* regions = layers.Add("Regions", QlDataset::Region, {});
    ASSERT_TRUE(lines && regions);
    // Closed and set to fail on opening, so the checks below can tell whether the step touched the
    // line dataset: it must still be closed and have seen no query.
    lines->Close();
    lines->SetFailOpen(true);
    // The refused query gives the step something to log. Finding 30306 shows that it passed over
    // the lines and went on to the regions, and the answer stays true all the same.
    regions->SetFailQuery(true);
    QlArray<QlDatasetVector*> datasets;
    datasets.Add(lines);
    datasets.Add(regions);
    bool result = false;
    const auto logged = Logged([&] { result = check.TopoIniCheckPolygon(datasets); });
    EXPECT_TRUE(result);
    EXPECT_FALSE(lines->IsOpen());
    EXPECT_TRUE(lines->Calls().queryTypes.empty());
    bool found = false;
    for (const auto& item : logged)
        found |= item.m_nResID == 30306;
    EXPECT_TRUE(found);
}

}  // namespace

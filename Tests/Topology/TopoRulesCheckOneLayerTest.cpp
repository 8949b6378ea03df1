// The region checks within one recordset: overlapping pairs and gap lines
// over case tables, the overlaps that no edge midpoint shows, unreadable
// records and counts apart from the walk, multi-part regions, rings running
// back over themselves, coordinates that are not numbers, the caller's line
// array, and both providers.
#include "Topology/QlTopoRulesCheck.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"

#include "TopoTestKit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace TopoTestKit;

namespace {

using Ring = std::vector<QlPoint2D>;
using OneLayerPairs = std::vector<std::pair<int, int>>;

// A region of the rings given as corner lists (closed here).
std::unique_ptr<QlGeometry> OneLayerRegion(const std::vector<Ring>& rings)
{
    // Make takes one flat point list and a count per ring. A box with a second box inside gives 10
    // points and the counts {5, 5}. Holes and further parts are passed in the same way, so only
    // where the rings lie tells them apart.
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const Ring& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        // The first corner is repeated to close the ring, which is why the count below is size +
        // 1. A ring therefore needs at least one corner, as front() of an empty vector is
        // undefined.
        points.push_back(ring.front());
        counts.push_back(int(ring.size()) + 1);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The four corners run counter-clockwise from (x0, y0) and leave the ring open, because
// OneLayerRegion adds the closing point.
Ring OneLayerBox(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

std::unique_ptr<QlGeometry> OneLayerSquare(double x0, double y0, double x1, double y1)
{
    return OneLayerRegion({OneLayerBox(x0, y0, x1, y1)});
}

// A box whose edges have a vertex every step.
Ring OneLayerDenseBox(double x0, double y0, double x1, double y1, double step)
{
    // Each loop starts on a corner and stops short of the next, so no corner is listed twice: a 10
    // x 10 box with step 2 has 5 points a side, 20 in all. The step must be above zero or the
    // loops do not end. With whole numbers that divide the side, two boxes side by side get the
    // same vertices on their common edge, although one walks it up and the other down.
    Ring ring;
    for (double x = x0; x < x1; x += step)
        ring.push_back({x, y0});
    for (double y = y0; y < y1; y += step)
        ring.push_back({x1, y});
    for (double x = x1; x > x0; x -= step)
        ring.push_back({x, y1});
    for (double y = y1; y > y0; y -= step)
        ring.push_back({x0, y});
    return ring;
}

// Record i has ids[i] (1 + i unless given); a null shape is a record whose
// geometry cannot be read.
struct OneLayer {
    // The two vectors run in parallel: shapes[i] belongs to ids[i], and a null shape still takes
    // up an id.
    Shapes shapes;
    std::vector<int> ids;
    OneLayer& Add(std::unique_ptr<QlGeometry> shape, int id = 0)
    {
        // An id of 0 stands for the default. The size is read before the shape is pushed, so the
        // first record gets 1; after the push it would get 2.
        ids.push_back(id ? id : int(shapes.size()) + 1);
        shapes.push_back(std::move(shape));
        // Returning a reference allows chained calls, but the result is then an lvalue even on a
        // temporary. The case tables therefore wrap the chain in std::move, since a layer of
        // unique pointers cannot be copied.
        return *this;
    }
    std::unique_ptr<MemoryRecordset> Records() const
    {
        // The shapes are cloned because the recordset takes them over, while one layer may have to
        // supply several recordsets, as the loop over reported counts does. A null is passed on as
        // null to keep the later shapes beside their ids.
        Shapes copies;
        for (const auto& shape : shapes)
            copies.emplace_back(shape ? QlGeoFactory::CloneGeometry(shape.get()) : nullptr);
        return std::make_unique<MemoryRecordset>(std::move(copies), ids);
    }
};

// Returns the pairs in the order in which the check reports them, so a caller can test the order
// as well. The answer of the check goes out through ok when that is given.
OneLayerPairs OneLayerOverlap(QlRecordset* records, bool* ok = nullptr, double interval = 1e-10)
{
    QlTopoRulesCheck check;
    check.SetInterval(interval);
    QlArray<int> ids1, ids2;
    const bool answer = check.TopoCheckRegionOverlap(records, ids1, ids2);
    if (ok)
        *ok = answer;
    EXPECT_EQ(ids1.GetSize(), ids2.GetSize());
    OneLayerPairs pairs;
    // The size test above does not stop the test when it fails, so the loop is bounded by the
    // shorter array.
    for (int i = 0; i < ids1.GetSize() && i < ids2.GetSize(); ++i)
        pairs.emplace_back(ids1[i], ids2[i]);
    return pairs;
}

std::set<std::pair<int, int>> OneLayerUnordered(const OneLayerPairs& pairs)
{
    // Puts the smaller id first, so that (1, 2) and (2, 1) fall together as one entry.
    std::set<std::pair<int, int>> set;
    for (const auto& p : pairs)
        set.insert({std::min(p.first, p.second), std::max(p.first, p.second)});
    return set;
}

// A gap line as its two ends, the lower one first.
using OneLayerSegment = std::pair<std::pair<double, double>, std::pair<double, double>>;

OneLayerSegment OneLayerKey(const QlPoint2D& a, const QlPoint2D& b)
{
    // Pairs compare by x and then by y. The edge from (10, 10) to (10, 0) becomes (10, 0), (10,
    // 10), whichever way the region's ring ran.
    std::pair<double, double> p{a.x, a.y}, q{b.x, b.y};
    return p < q ? OneLayerSegment{p, q} : OneLayerSegment{q, p};
}

// Collects the lines as keys in a set, so neither their order nor their direction matters to the
// comparison. The line objects belong to the caller of the check, and this helper deletes them.
std::set<OneLayerSegment> OneLayerGaps(QlRecordset* records, bool* ok = nullptr)
{
    QlTopoRulesCheck check;
    QlArray<QlGeoLine*> lines;
    const bool answer = check.TopoCheckRegionGaps(records, lines);
    if (ok)
        *ok = answer;
    std::set<OneLayerSegment> gaps;
    for (int i = 0; i < lines.GetSize(); ++i) {
        EXPECT_NE(lines[i], nullptr);
        if (!lines[i])
            continue;
        EXPECT_EQ(lines[i]->GetPointCount(), 2);
        const QlPoint2D* p = lines[i]->GetPoints(0);
        // The ends are copied into the key before the line that holds them is deleted.
        gaps.insert(OneLayerKey(p[0], p[1]));
        delete lines[i];
    }
    return gaps;
}

}  // namespace

TEST(QlTopoRulesCheckOneLayer, OverlapCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        OneLayer layer;
        OneLayerPairs expected;  // in order
    };
    // Filled through the lambda below and not from a braced list: the elements of an initializer
    // list are const, so the layers in it could not be moved out.
    std::vector<Case> cases;
    const auto add = [&](const char* name, OneLayer layer, OneLayerPairs expected) {
        cases.push_back({name, std::move(layer), std::move(expected)});
    };
    add("one shared edge", std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(10, 0, 20, 10))),
        {});
    // The pair starts with the region that lies inside. The outer square has its edge midpoints at
    // (5, 0), (10, 5), (5, 10) and (0, 5), all outside the inner one, and no edges cross, so (1,
    // 2) is not expected.
    add("inside without a shared edge, from the inner one",
        std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(2, 2, 5, 5))), {{2, 1}});
    add("alone", std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10))), {});
    // The common area is only the square from 9 to 10. The midpoints nearest to it, such as (10,
    // 5) and (14, 9), lie outside the other region, so the pair has to come from the edges
    // crossing at (10, 9) and (9, 10).
    add("corners overlapping, no midpoint inside the other",
        std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(9, 9, 19, 19))), {{1, 2}, {2, 1}});
    // Every edge is shared here as well, yet the regions cover the same area and are reported both
    // ways, unlike neighbours with one common edge.
    add("identical", std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(0, 0, 10, 10))),
        {{1, 2}, {2, 1}});
    // Three equal regions give 3 x 2 = 6 ordered pairs, sorted by the first id and then by the
    // second.
    add("all identical",
        std::move(OneLayer().Add(OneLayerSquare(0, 0, 4, 4)).Add(OneLayerSquare(0, 0, 4, 4)).Add(OneLayerSquare(0, 0, 4, 4))),
        {{1, 2}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 2}});
    // No corner and no edge midpoint of either bar lies in the other: the long edges of the
    // upright bar have their middles at y = 10, above the flat bar's 4 to 6.
    add("crossing bars, only the boundaries cross",
        std::move(OneLayer().Add(OneLayerSquare(0, 4, 10, 6)).Add(OneLayerSquare(1, -10, 2, 30))), {{1, 2}, {2, 1}});
    add("corners touching", std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(10, 10, 20, 20))),
        {});
    add("the hole filled exactly",
        std::move(OneLayer()
                      .Add(OneLayerRegion({OneLayerBox(0, 0, 10, 10), OneLayerBox(3, 3, 7, 7)}))
                      .Add(OneLayerSquare(3, 3, 7, 7))),
        {});
    // The small square lies within the outer ring but touches no edge, so only counting the hole
    // as outside keeps it from being reported.
    add("a region in the hole",
        std::move(OneLayer()
                      .Add(OneLayerRegion({OneLayerBox(0, 0, 10, 10), OneLayerBox(3, 3, 7, 7)}))
                      .Add(OneLayerSquare(4, 4, 6, 6))),
        {});
    // Region 2 borders on the second part at x = 30 and must stay out of the result, while region
    // 3 lies wholly within that part and is reported against the id of the whole region.
    add("a second part shares an edge, another region lies in it",
        std::move(OneLayer()
                      .Add(OneLayerRegion({OneLayerBox(0, 0, 10, 10), OneLayerBox(20, 0, 30, 10)}))
                      .Add(OneLayerSquare(30, 0, 40, 10))
                      .Add(OneLayerSquare(22, 2, 28, 5))),
        {{3, 1}});
    // The ring goes from (10, 5) to (15, 5) and straight back, so that stretch is walked twice. It
    // must not make the region overlap itself.
    add("a ring running back over itself, alone",
        std::move(OneLayer().Add(OneLayerRegion({{{0, 0}, {10, 0}, {10, 5}, {15, 5}, {10, 5}, {10, 10}, {0, 10}}}))), {});
    add("coordinates that are not numbers are passed over",
        std::move(OneLayer()
                      .Add(OneLayerSquare(0, 0, 10, 10))
                      .Add(OneLayerRegion({{{nan, 0}, {5, 0}, {5, 5}}}))
                      .Add(OneLayerSquare(5, 5, 15, 15))),
        {{1, 3}, {3, 1}});
    // Records 1 and 3 overlap over x 5..10, and the others only share the edges x = 15 and x = 25.
    // If the skipped record shifted the bookkeeping by one, the ids in the result would be
    // different ones.
    add("an unreadable record mid-walk keeps the marks in step",
        std::move(OneLayer()
                      .Add(OneLayerSquare(0, 0, 10, 10))
                      .Add(nullptr)
                      .Add(OneLayerSquare(5, 0, 15, 10))
                      .Add(OneLayerSquare(15, 0, 25, 10))
                      .Add(OneLayerSquare(25, 0, 35, 10))),
        {{1, 3}, {3, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = c.layer.Records();
        bool ok = false;
        EXPECT_EQ(OneLayerOverlap(records.get(), &ok), c.expected);
        EXPECT_TRUE(ok);
    }
}

TEST(QlTopoRulesCheckOneLayer, OverlapSharedStretchAndCountsApartFromTheWalk)
{
    // A region along part of another's edges, inside it.
    OneLayer half;
    // The small region's edge x = 5 has its middle (5, 5) inside the large one, so (2, 1) is
    // required. Whether (1, 2) is reported too is left open, hence the unordered comparison.
    half.Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(0, 0, 5, 10));
    auto records = half.Records();
    const OneLayerPairs pairs = OneLayerOverlap(records.get());
    EXPECT_EQ(OneLayerUnordered(pairs), (std::set<std::pair<int, int>>{{1, 2}}));
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), std::make_pair(2, 1)), pairs.end());

    // The count is a hint: every record of the walk is examined.
    OneLayer layer;
    // The only overlap, x 25..30 and y 5..10, is between the last two records. A walk that stopped
    // at a reported count of 0, 1 or 2 would miss it, and 1000 reports far more records than there
    // are.
    layer.Add(OneLayerSquare(0, 0, 10, 10))
        .Add(OneLayerSquare(10, 0, 20, 10))
        .Add(OneLayerSquare(20, 0, 30, 10))
        .Add(OneLayerSquare(25, 5, 35, 15));
    for (const int count : {0, 1, 2, 4, 1000}) {
        SCOPED_TRACE(count);
        auto rs = layer.Records();
        rs->ReportCount(count);
        EXPECT_EQ(OneLayerOverlap(rs.get()), (OneLayerPairs{{3, 4}, {4, 3}}));
    }
}

TEST(QlTopoRulesCheckOneLayer, NullAndEmptyRecordsets)
{
    QlTopoRulesCheck check;
    QlArray<int> ids1, ids2;
    // This entry shows that a refused call leaves the caller's array as it was.
    ids1.Add(7);
    QlArray<QlGeoLine*> lines;
    const auto logged = Logged([&] {
        EXPECT_FALSE(check.TopoCheckRegionOverlap(nullptr, ids1, ids2));
        EXPECT_FALSE(check.TopoCheckRegionGaps(nullptr, lines));
    });
    ASSERT_EQ(logged.size(), 2u);
    for (const QlLogItem& item : logged) {
        EXPECT_EQ(item.m_nResID, 30042);
        EXPECT_EQ(int(item.m_level), 400);
    }
    EXPECT_EQ(ids1.GetSize(), 1);
    EXPECT_EQ(ids2.GetSize(), 0);
    EXPECT_EQ(lines.GetSize(), 0);

    // An empty recordset is a valid input: the answer is true with no findings, whereas a null one
    // gives false and a log entry.
    MemoryRecordset empty({});
    bool ok = false;
    EXPECT_TRUE(OneLayerOverlap(&empty, &ok).empty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(OneLayerGaps(&empty, &ok).empty());
    EXPECT_TRUE(ok);

    // Unreadable records are logged and passed over.
    OneLayer unreadable;
    unreadable.Add(nullptr).Add(OneLayerSquare(0, 0, 1, 1)).Add(nullptr);
    auto rs = unreadable.Records();
    const auto readLog = Logged([&] { EXPECT_TRUE(OneLayerOverlap(rs.get()).empty()); });
    // Exactly two entries for two unreadable records: each is logged once, however often the check
    // may go back to it.
    EXPECT_EQ(std::count_if(readLog.begin(), readLog.end(),
                            [](const QlLogItem& item) { return item.m_nResID == 18002 && int(item.m_level) == 200; }),
              2);
}

TEST(QlTopoRulesCheckOneLayer, GapCases)
{
    const auto key = [](double x0, double y0, double x1, double y1) {
        return OneLayerKey(QlPoint2D(x0, y0), QlPoint2D(x1, y1));
    };
    struct Case {
        const char* name;
        OneLayer layer;
        std::set<OneLayerSegment> expected;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, OneLayer layer, std::set<OneLayerSegment> expected) {
        cases.push_back({name, std::move(layer), std::move(expected)});
    };
    // 2 regions: 5 x 5 cells over x 0..20, the middle column (8..12) lists
    // both: the outer segments whose middles lie there are gap lines, the
    // shared edge never.
    add("outer edges of a block where their cell lists another region",
        std::move(OneLayer()
                      .Add(OneLayerRegion({OneLayerDenseBox(0, 0, 10, 10, 2)}))
                      .Add(OneLayerRegion({OneLayerDenseBox(10, 0, 20, 10, 2)}))),
        {key(8, 0, 10, 0), key(8, 10, 10, 10), key(10, 0, 12, 0), key(10, 10, 12, 10)});
    add("alone", std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10))), {});
    // With 5 x 5 cells over x 0..21 each cell is 4.2 wide. Both facing edges, x = 10 and x = 11,
    // fall in the column 8.4..12.6, which lists both regions. The horizontal edges have their
    // middles at x = 5 and x = 16, in columns that hold one region only.
    add("a gap between two regions",
        std::move(OneLayer().Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(11, 0, 21, 10))),
        {key(10, 0, 10, 10), key(11, 0, 11, 10)});
    // A frame about both lists itself in every cell and adds nothing. The
    // edge x = 10 of the first is half shared with the second: only the
    // half beside no region is a gap line, and each piece of an edge that
    // is reported whole stays one line.
    add("an edge shared along part of it",
        std::move(OneLayer()
                      .Add(OneLayerSquare(0, 0, 10, 10))
                      .Add(OneLayerSquare(10, 5, 14, 10))
                      .Add(OneLayerRegion({OneLayerBox(-10, -10, 30, 30), OneLayerBox(-5, -5, 25, 25)}))),
        {key(0, 0, 10, 0), key(10, 0, 10, 5), key(0, 10, 10, 10), key(0, 0, 0, 10), key(10, 5, 14, 5),
         key(14, 5, 14, 10), key(10, 10, 14, 10)});
    // The same two regions as in the first case, so the same four lines must come out with the
    // unreadable record between them.
    add("an unreadable record mid-walk keeps the marks in step",
        std::move(OneLayer()
                      .Add(OneLayerRegion({OneLayerDenseBox(0, 0, 10, 10, 2)}))
                      .Add(nullptr)
                      .Add(OneLayerRegion({OneLayerDenseBox(10, 0, 20, 10, 2)}))),
        {key(8, 0, 10, 0), key(8, 10, 10, 10), key(10, 0, 12, 0), key(10, 10, 12, 10)});
    // The empty set is not compared: the loop below finds this case by its name and looks only for
    // lines on x = 10. The name must be changed in both places together.
    add("a second part shares an edge",
        std::move(OneLayer()
                      .Add(OneLayerRegion({OneLayerBox(-40, 0, -30, 10), OneLayerDenseBox(0, 0, 10, 10, 2)}))
                      .Add(OneLayerRegion({OneLayerDenseBox(10, 0, 20, 10, 2)}))),
        {});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = c.layer.Records();
        bool ok = false;
        const auto gaps = OneLayerGaps(records.get(), &ok);
        EXPECT_TRUE(ok);
        // The name is made a std::string so that the text is compared and not the two pointers.
        if (std::string(c.name) == "a second part shares an edge") {
            // No line on the shared edge x = 10.
            for (const auto& g : gaps)
                EXPECT_FALSE(g.first.first == 10 && g.second.first == 10);
            continue;
        }
        EXPECT_EQ(gaps, c.expected);
    }
}

TEST(QlTopoRulesCheckOneLayer, GapLinesAreAppendedAfterTheCallersEntries)
{
    OneLayer layer;
    layer.Add(OneLayerSquare(0, 0, 10, 10)).Add(OneLayerSquare(11, 0, 21, 10));
    auto records = layer.Records();
    QlTopoRulesCheck check;
    QlArray<QlGeoLine*> lines;
    // One entry of the caller's own plus the gap lines x = 10 and x = 11 make the three expected
    // below. The caller's pointer must still be first, and the test deletes all three.
    auto* mine = new QlGeoLine;
    mine->Make(QlPoint2D(100, 100), QlPoint2D(101, 101));
    lines.Add(mine);
    ASSERT_TRUE(check.TopoCheckRegionGaps(records.get(), lines));
    ASSERT_EQ(lines.GetSize(), 3);
    EXPECT_EQ(lines[0], mine);
    for (int i = 0; i < lines.GetSize(); ++i) {
        ASSERT_NE(lines[i], nullptr);
        delete lines[i];
    }
}

TEST(QlTopoRulesCheckOneLayer, BothProviders)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        // Squares 1 and 2 share the edge x = 10, square 3 lies inside square 2, and square 4
        // starts one unit to the right of it. That gives one pair, inner region first, and a gap
        // line at x = 20.
        shapes.push_back(OneLayerSquare(0, 0, 10, 10));
        shapes.push_back(OneLayerSquare(10, 0, 20, 10));
        shapes.push_back(OneLayerSquare(16, 2, 18, 4));
        shapes.push_back(OneLayerSquare(21, 0, 30, 10));
        // The ids come from the provider, so the expected pair is written through this list and
        // not with fixed numbers.
        const std::vector<int> ids = Write(*dataset, shapes);
        ASSERT_EQ(ids.size(), 4u);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        EXPECT_EQ(OneLayerOverlap(rs), (OneLayerPairs{{ids[2], ids[1]}}));
        // The same open recordset serves both checks, so the second has to work on one that has
        // already been walked.
        const auto gaps = OneLayerGaps(rs);
        EXPECT_TRUE(gaps.count(OneLayerKey(QlPoint2D(20, 0), QlPoint2D(20, 10))));
        EXPECT_FALSE(gaps.count(OneLayerKey(QlPoint2D(10, 0), QlPoint2D(10, 10))));
        dataset->ReleaseRecordset(rs);
    });
}

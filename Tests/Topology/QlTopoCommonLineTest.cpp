// Common lines on both providers: the mark layout of shared segments, the
// neighbours sharing a vertex, the lines made from the marks, picking up
// the boundaries of a lattice (in one pass and window by window) and
// picking up the rings of regions with holes.
#include "TopoTestKit.h"

#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoLineTable.h"
#include "Topology/QlTopoOperators.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace Qel {

// Reaches the pick-ups that keep what they write.
class QlTopoOperatorsTestAccess {
public:
    // PickUpPolygonKept of rs into regions, then PickUpLineKept of regions
    // into lines, keeping the lines written in table; work, when not null,
    // serves as the common lines' work dataset.
    static bool PickUpKept(QlTopoOperators& op, QlRecordset* rs, QlDatasetVector* regions, QlDatasetVector* lines,
                           QlTopoLineTable& table, QlDatasetVector* work = nullptr)
    {
        // Carries the polygons from the first pick-up to the second, so PickUpLineKept gets them
        // in memory together with their IDs.
        QlArray<QlGeometry*> kept;
        QlArray<int> ids;
        bool ok = op.PickUpPolygonKept(rs, regions, &kept, &ids);
        // The polygon pick-up leaves its output closed, so the dataset has to be opened again
        // before the lines are picked up from it.
        if (ok && (regions->IsOpen() || regions->Open()))
            ok = op.PickUpLineKept(regions, lines, &kept, &ids, &table, work);
        // The kept geometries belong to this function and are freed whether or not the pick-ups
        // succeeded.
        for (int i = 0; i < kept.GetSize(); ++i)
            delete kept[i];
        return ok;
    }
};

}  // namespace Qel

using namespace Qel;
using namespace TopoTestKit;

namespace {

// The operator with the window threshold a test sets, restored after.
class CommonLineTestOperators : public QlTopoOperators {
public:
    // The initialiser saves the old threshold before the body overwrites it. The threshold is
    // static, so it applies to other operators too while this object lives, and overlapping
    // objects must end in reverse order for the right value to come back.
    explicit CommonLineTestOperators(int windowRecords = 10000) : m_saved(s_windowRecords)
    {
        s_windowRecords = windowRecords;
    }
    ~CommonLineTestOperators() override { s_windowRecords = m_saved; }

private:
    int m_saved;
};

// Each ring becomes one part, in the order given, and must repeat its first point at the end. The
// order matters to the mark tests, because segments are numbered through the parts.
std::unique_ptr<QlGeometry> CommonLineRing(std::vector<std::vector<QlPoint2D>> rings)
{
    auto region = std::make_unique<QlGeoRegion>();
    for (auto& ring : rings)
        region->AddSub(ring.data(), int(ring.size()));
    return region;
}

// Sorted because the marks and neighbour lists are laid out by position in this list, and the
// tests count on position 0 being the region written first.
std::vector<int> CommonLineAscending(QlDatasetVector& dataset)
{
    std::vector<int> ids = ReadIDs(dataset);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The marks of every record after marking the dataset's regions.
struct CommonLineMarks {
    bool ok = false;
    // One entry per region in ascending ID order, one mark per segment; an entry stays empty where
    // the operator left no array.
    std::vector<std::vector<int>> marks;
};

// Marks the regions of a whole dataset and copies the raw mark arrays into vectors. The arrays
// carry no length, so the recordset is read a second time to count each region's segments.
CommonLineMarks CommonLineMark(QlDatasetVector& dataset, unsigned char dropShared, double interval = 1e-10)
{
    CommonLineMarks result;
    const std::vector<int> all = CommonLineAscending(dataset);
    QlArray<int> ids;
    for (int id : all)
        ids.Add(id);
    QlArray<int*> marks;
    // Only the slots are made here. MarkUpCommonLine puts an array into each, and those arrays are
    // then the caller's to free.
    marks.SetSize(ids.GetSize());
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return result;
    QlRect2D bounds = dataset.GetBounds();
    QlTopoOperators op;
    op.SetInterval(interval);
    result.ok = op.MarkUpCommonLine(bounds, rs, marks, ids, dropShared);
    // The segment counts, in the order of the ID list.
    std::map<int, int> counts;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry) && geometry) {
            auto* region = static_cast<QlGeoRegion*>(geometry);
            // A closed ring of n points has n - 1 segments, so a region has one segment less than
            // points for each of its rings. Two squares in one region have 10 points and 2 rings,
            // which gives 8 marks.
            counts[rs->GetID()] = region->GetPointCount() - region->GetSubCount();
        }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    for (int i = 0; i < marks.GetSize(); ++i) {
        result.marks.emplace_back();
        if (marks[i])
            result.marks.back().assign(marks[i], marks[i] + counts[all[size_t(i)]]);
        // Freed with the array form of delete, and also after a failed marking, when some slots
        // may have been filled already.
        delete[] marks[i];
    }
    return result;
}

// The ring starts at the upper left corner and runs clockwise, so its segments are 0 top, 1 right,
// 2 bottom and 3 left. The expected marks in the tests below are written in this numbering.
std::vector<QlPoint2D> CommonLineSquare(double x, double y, double side)
{
    return {{x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}, {x, y + side}};
}

// The lines of a dataset as their segments, each with its ends in order.
using CommonLineSegments = std::multiset<std::tuple<double, double, double, double>>;

// Breaks the stored lines into segments, so a result can be compared without regard to where lines
// start, end or which way they run. The container is a multiset, so a segment written twice shows
// up as a difference. When the query fails, the count behind lines is left untouched.
CommonLineSegments CommonLineSegmentsOf(QlDatasetVector& dataset, int* lines = nullptr)
{
    CommonLineSegments segments;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return segments;
    QlGeometry* geometry = nullptr;
    int count = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(geometry) || !geometry)
            continue;
        ++count;
        auto* line = static_cast<QlGeoLine*>(geometry);
        // Takes the points of the first part only while the loop runs to the full point count, so
        // the lines read here are expected to have a single part.
        const QlPoint2D* p = line->GetPoints(0);
        for (int i = 0; i + 1 < line->GetPointCount(); ++i) {
            QlPoint2D a = p[i], b = p[i + 1];
            // Puts the end with the smaller x first, or the smaller y when x is equal. The
            // expected edges are built in the same order, so both sides compare directly.
            if (std::tie(b.x, b.y) < std::tie(a.x, a.y))
                std::swap(a, b);
            segments.insert({a.x, a.y, b.x, b.y});
        }
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    if (lines)
        *lines = count;
    return segments;
}

// The unit edges of a cols x rows lattice of unit squares.
CommonLineSegments CommonLineLatticeEdges(int cols, int rows)
{
    // There are rows + 1 horizontal lines of cols edges and cols + 1 vertical lines of rows edges.
    // For 12 x 9 that makes 10 * 12 + 13 * 9 = 237 edges, for 2 x 1 it makes 7.
    CommonLineSegments edges;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c < cols; ++c)
            edges.insert({double(c), double(r), double(c + 1), double(r)});
    for (int c = 0; c <= cols; ++c)
        for (int r = 0; r < rows; ++r)
            edges.insert({double(c), double(r), double(c), double(r + 1)});
    return edges;
}

int CommonLineCount(const std::vector<QlLogItem>& items, unsigned id)
{
    return int(std::count_if(items.begin(), items.end(), [&](const QlLogItem& i) { return unsigned(i.m_nResID) == id; }));
}

}  // namespace

TEST(QlTopoCommonLineMarks, LayoutTable)
{
    struct Case {
        const char* name;
        std::vector<std::vector<std::vector<QlPoint2D>>> regions;
        unsigned char dropShared;
        std::vector<std::vector<int>> marks;
    };
    const std::vector<QlPoint2D> left = CommonLineSquare(0, 0, 1), right = CommonLineSquare(1, 0, 1);
    // The right square drawn the other way round: its left edge runs down
    // as the left square's right edge does.
    const std::vector<QlPoint2D> rightReversed = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {1, 1}};
    // Segment 3 runs from (2, 0) out to (3, 0) and segment 4 comes straight back over it, within a
    // single ring.
    const std::vector<QlPoint2D> back = {{0, 0}, {0, 2}, {2, 2}, {2, 0}, {3, 0}, {2, 0}, {0, 0}};
    // A shared edge gets 1 in the region that comes first and -1 in the later one; 0 means nothing
    // coincides. With dropShared set, both sides get -1. Drawing direction plays no part. Inside
    // one ring it differs: the first pass over a segment keeps 0 and the returning one gets -1. In
    // the row with two parts the shared left edge is segment 4 + 3 = 7, because the far square
    // takes 0 to 3.
    const std::vector<Case> cases = {
        {"side by side", {{left}, {right}}, 0, {{0, 1, 0, 0}, {0, 0, 0, -1}}},
        {"side by side, both dropped", {{left}, {right}}, 1, {{0, -1, 0, 0}, {0, 0, 0, -1}}},
        {"an edge drawn one way twice", {{left}, {rightReversed}}, 0, {{0, 1, 0, 0}, {-1, 0, 0, 0}}},
        {"a returning segment", {{back}}, 0, {{0, 0, 0, 0, -1, 0}}},
        {"parts numbered in order",
         {{CommonLineSquare(5, 5, 1), right}, {left}},
         0,
         {{0, 0, 0, 0, 0, 0, 0, 1}, {0, -1, 0, 0}}},
        {"touching at a corner only", {{left}, {CommonLineSquare(1, 1, 1)}}, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The running number keeps the names apart, since all cases of a provider share one
            // store.
            QlDatasetVector* dataset = store.NewDataset(("Marks" + std::to_string(number++)).c_str(), QlDataset::Region);
            ASSERT_NE(dataset, nullptr);
            Shapes shapes;
            for (const auto& rings : c.regions)
                shapes.push_back(CommonLineRing(rings));
            Write(*dataset, shapes);
            const CommonLineMarks got = CommonLineMark(*dataset, c.dropShared);
            EXPECT_TRUE(got.ok);
            EXPECT_EQ(got.marks, c.marks);
        }
    });
}

// Two copies of a shared edge 0.02 apart, within the interval 0.1, whose
// midpoints lie on either side of a cell border of the marking grid (5 x 5
// cells over the given bounds, borders at x = -0.1 + 1.04 k): found.
TEST(QlTopoCommonLineMarks, SharedEdgeAcrossACellBorder)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Border", QlDataset::Region);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        // The right edge lies at x = 0.93 and the other region's left edge at 0.95, while the
        // border for k = 1 is at -0.1 + 1.04 = 0.94, just between them. Looking only into a
        // segment's own cell would miss the pair.
        shapes.push_back(CommonLineRing({{{-0.06, 1.8}, {0.93, 1.8}, {0.93, 1.2}, {-0.06, 1.2}, {-0.06, 1.8}}}));
        shapes.push_back(CommonLineRing({{{0.95, 1.8}, {2, 1.8}, {2, 1.2}, {0.95, 1.2}, {0.95, 1.8}}}));
        const std::vector<int> written = Write(*dataset, shapes);
        QlArray<int> ids;
        ids.Add(written[0]);
        ids.Add(written[1]);
        QlArray<int*> marks;
        marks.SetSize(2);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        // Given by hand instead of taken from the dataset, so the borders land where the test
        // needs them: 5 wide plus the interval of 0.1 on both sides is 5.2, and a fifth of that is
        // the 1.04 above.
        QlRect2D bounds(0, 5, 5, 0);
        QlTopoOperators op;
        // With the smallest interval the two edges, 0.02 apart, would not count as the same.
        op.SetInterval(0.1);
        EXPECT_TRUE(op.MarkUpCommonLine(bounds, rs, marks, ids, 0));
        dataset->ReleaseRecordset(rs);
        ASSERT_TRUE(marks[0] && marks[1]);
        EXPECT_EQ(std::vector<int>(marks[0], marks[0] + 4), (std::vector<int>{0, 1, 0, 0}));
        EXPECT_EQ(std::vector<int>(marks[1], marks[1] + 4), (std::vector<int>{0, 0, 0, -1}));
        delete[] marks[0];
        delete[] marks[1];
    });
}

TEST(QlTopoCommonLineMarks, RefusalsAreLogged)
{
    QlTopoOperators op;
    QlArray<int*> marks;
    QlArray<int> ids;
    QlRect2D bounds(0, 1, 1, 0);
    const auto items = Logged([&] { EXPECT_FALSE(op.MarkUpCommonLine(bounds, nullptr, marks, ids, 0)); });
    EXPECT_EQ(CommonLineCount(items, 30042), 1);
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Missing", QlDataset::Region);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        shapes.push_back(Square(0, 0, 1));
        shapes.push_back(Square(1, 0, 1));
        const std::vector<int> written = Write(*dataset, shapes);
        // Lists only the first of the two regions, so the recordset brings a record whose ID has
        // no slot in the list.
        QlArray<int> some;
        some.Add(written[0]);
        QlArray<int*> table;
        table.SetSize(1);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlRect2D box = dataset->GetBounds();
        const auto logged = Logged([&] { EXPECT_FALSE(op.MarkUpCommonLine(box, rs, table, some, 0)); });
        EXPECT_EQ(CommonLineCount(logged, 29844), 1);
        QlArray<QlTopoGrid> lists;
        lists.SetSize(1);
        QlTopoBuild builder;
        // The builder's method of the same name fills neighbour lists instead of marks, and it
        // refuses the incomplete ID list as well.
        EXPECT_FALSE(builder.MarkUpCommonLine(box, rs, lists.GetData(), some));
        dataset->ReleaseRecordset(rs);
        // The marking failed, but an array it had already put into the slot is still the caller's
        // to free.
        delete[] table[0];
    });
}

TEST(QlTopoCommonLineNeighbours, SharedVerticesMakeNeighbours)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Neighbours", QlDataset::Region);
        ASSERT_NE(dataset, nullptr);
        // 3 x 3 squares, and one far away.
        Shapes shapes = LatticeSquares(3, 3, 1);
        // Written last, so it takes position 9 in the sorted ID list, behind the nine lattice
        // squares at 0 to 8.
        shapes.push_back(Square(10, 10, 1));
        Write(*dataset, shapes);
        const std::vector<int> all = CommonLineAscending(*dataset);
        QlArray<int> ids;
        for (int id : all)
            ids.Add(id);
        QlArray<QlTopoGrid> lists;
        lists.SetSize(ids.GetSize());
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlRect2D bounds = dataset->GetBounds();
        QlTopoBuild builder;
        // The lists are parallel to ids, which is why there must be one for each ID before the
        // call.
        ASSERT_TRUE(builder.MarkUpCommonLine(bounds, rs, lists.GetData(), ids));
        dataset->ReleaseRecordset(rs);
        auto list = [&](int i) { return std::vector<int>(lists[i].indexes, lists[i].indexes + lists[i].count); };
        // The entries are positions in the ID list, not record IDs. They are ascending and leave
        // out the region itself; corner contact is enough, so the middle square has all eight
        // others.
        EXPECT_EQ(list(4), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));  // the middle square
        EXPECT_EQ(list(0), (std::vector<int>{1, 3, 4}));                 // a corner: 4 by one vertex
        EXPECT_EQ(list(8), (std::vector<int>{4, 5, 7}));
        EXPECT_TRUE(list(9).empty());
    });
}

TEST(QlTopoCommonLineMake, TwoSquaresAndAnIsland)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Pair", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Shapes shapes;
        shapes.push_back(Square(0, 0, 1));
        shapes.push_back(Square(1, 0, 1));
        shapes.push_back(Square(5, 5, 1));
        Write(*regions, shapes);
        // Decides about rings that share nothing with another region: with 1 they are written as
        // lines, with 0 they are left out.
        for (unsigned char keep : {0, 1}) {
            SCOPED_TRACE(int(keep));
            QlDatasetVector* output = store.NewDataset(keep ? "PairLinesKeep" : "PairLines", QlDataset::Line);
            ASSERT_NE(output, nullptr);
            const std::vector<int> all = CommonLineAscending(*regions);
            QlArray<int> ids;
            for (int id : all)
                ids.Add(id);
            QlArray<int*> marks;
            marks.SetSize(ids.GetSize());
            QlRecordset* rs = regions->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            QlRect2D bounds = regions->GetBounds();
            QlTopoOperators op;
            ASSERT_TRUE(op.MarkUpCommonLine(bounds, rs, marks, ids, 0));
            // Uses the recordset the marks were made from, so each record meets the marks made for
            // it; the marks can be freed only after this call.
            EXPECT_TRUE(op.MakeCommonLine(rs, marks, output, keep, 0));
            regions->ReleaseRecordset(rs);
            for (int i = 0; i < marks.GetSize(); ++i)
                delete[] marks[i];
            int lines = 0;
            CommonLineSegments segments = CommonLineSegmentsOf(*output, &lines);
            // The pair gives three lines: the shared edge once and, for each square, its three
            // other edges joined into one. The island adds the fourth when whole rings are kept.
            EXPECT_EQ(lines, keep ? 4 : 3);
            CommonLineSegments expected = CommonLineLatticeEdges(2, 1);
            if (keep)
                for (const auto& e : CommonLineLatticeEdges(1, 1))
                    expected.insert({std::get<0>(e) + 5, std::get<1>(e) + 5, std::get<2>(e) + 5, std::get<3>(e) + 5});
            EXPECT_EQ(segments, expected);
        }
    });
}

// Every edge of a lattice once, through both forms, in one pass and window
// by window.
TEST(QlTopoCommonLinePickUp, LatticeEdgesOnce)
{
    const int cols = 12, rows = 9;
    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Lattice", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Write(*regions, LatticeSquares(cols, rows, 1));
        // Since the segments are compared as a multiset, an edge missing at a window's border and
        // an edge written from both sides of it are both noticed.
        const CommonLineSegments expected = CommonLineLatticeEdges(cols, rows);
        {
            QlDatasetVector* output = store.NewDataset("FromRecordset", QlDataset::Line);
            ASSERT_NE(output, nullptr);
            QlRecordset* rs = regions->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            QlTopoOperators op;
            EXPECT_TRUE(op.PickUpLine(rs, output, 0));
            regions->ReleaseRecordset(rs);
            EXPECT_EQ(CommonLineSegmentsOf(*output), expected);
        }
        // The lattice has 12 * 9 = 108 regions, so 10000 leaves it in one pass while 100 and 10
        // are exceeded and bring in the windows.
        for (int threshold : {10000, 100, 10}) {
            SCOPED_TRACE(threshold);
            QlDatasetVector* output =
                store.NewDataset(("FromDataset" + std::to_string(threshold)).c_str(), QlDataset::Line);
            ASSERT_NE(output, nullptr);
            CommonLineTestOperators op(threshold);
            EXPECT_TRUE(op.PickUpLine(regions, output, 0));
            EXPECT_EQ(CommonLineSegmentsOf(*output), expected);
        }
    });
}

// Two layers picked up into one line dataset, in one pass and window by
// window: the lines kept as written are the dataset's, id for id and point
// for point, the lines appended after the cut of the unshared ones
// included.
TEST(QlTopoCommonLinePickUp, KeptLinesAreTheLinesWritten)
{
    for (int threshold : {10000, 10}) {
        SCOPED_TRACE(threshold);
        Store store(Provider::Workspace);
        ASSERT_NE(store.Get(), nullptr);
        Shapes layers[2];
        layers[0] = LatticeSquares(12, 9, 1);
        // The second layer is offset by half a unit and has larger squares, so its lines differ
        // from those of the first. The region with a hole shares nothing with its neighbours.
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c)
                layers[1].push_back(Square(0.5 + c * 1.5, 0.5 + r * 1.5, 1.5));
        layers[1].push_back(CommonLineRing({CommonLineSquare(20, 0, 10), CommonLineSquare(23, 3, 2)}));
        QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_NE(lines, nullptr);
        QlTopoLineTable table;
        // Has to be set before the first pick-up. The check after the loop then shows that neither
        // layer made the writer give the table up.
        table.valid = true;
        CommonLineTestOperators op(threshold);
        // Both layers append to the same lines dataset and the same table, so the second turn has
        // to carry on behind the lines of the first.
        for (int g = 0; g < 2; ++g) {
            QlDatasetVector* source = store.NewDataset(g ? "B" : "A", QlDataset::Region);
            QlDatasetVector* regions = store.NewDataset(g ? "RegionsB" : "RegionsA", QlDataset::Region);
            ASSERT_TRUE(source && regions);
            Write(*source, layers[g]);
            QlRecordset* rs = source->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            EXPECT_TRUE(QlTopoOperatorsTestAccess::PickUpKept(op, rs, regions, lines, table));
            source->ReleaseRecordset(rs);
        }
        ASSERT_TRUE(table.valid);
        lines->Open();
        QlRecordset* rs = lines->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        std::map<int, std::vector<QlPoint2D>> stored;
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            ASSERT_TRUE(rs->GetGeometry(geometry));
            const QlGeoLine* line = dynamic_cast<QlGeoLine*>(geometry);
            ASSERT_TRUE(line && line->GetSubCount() == 1);
            stored[rs->GetID()].assign(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
        delete geometry;
        lines->ReleaseRecordset(rs);
        // Makes sure that enough lines were written for the comparison to mean something.
        ASSERT_GT(stored.size(), 200u);
        ASSERT_EQ(table.Count(), int(stored.size()));
        int k = 0;
        // The map hands out its entries by ascending ID, so comparing entry k with row k also
        // requires the table to be in ascending ID order without gaps or extra rows.
        for (const auto& [id, points] : stored) {
            ASSERT_EQ(table.ids[size_t(k)], id) << k;
            ASSERT_EQ(table.PointCount(k), int(points.size())) << id;
            for (size_t i = 0; i < points.size(); ++i)
                ASSERT_TRUE(table.Points(k)[i] == points[i]) << id << " " << i;
            ++k;
        }
    }
}

// A work dataset the caller gives (in the output's own data source) makes
// the lines a work dataset of its own makes, in the same order, and is left
// holding the lines that went through it.
TEST(QlTopoCommonLinePickUp, GivenWorkDatasetMakesTheSameLines)
{
    for (Provider provider : kProviders) {
        for (int threshold : {10000, 10}) {
            SCOPED_TRACE(ProviderName(provider));
            SCOPED_TRACE(threshold);
            Store store(provider);
            ASSERT_NE(store.Get(), nullptr);
            Shapes layer = LatticeSquares(12, 9, 1);
            layer.push_back(CommonLineRing({CommonLineSquare(20, 0, 10), CommonLineSquare(23, 3, 2)}));
            // Lies inside the hole, which spans 23 to 25 in x and 3 to 5 in y, and touches
            // nothing.
            layer.push_back(Square(24, 4, 0.5));
            QlDatasetVector* source = store.NewDataset("A", QlDataset::Region);
            ASSERT_NE(source, nullptr);
            Write(*source, layer);
            std::map<int, std::vector<QlPoint2D>> made[2];
            QlDatasetVector* work = store.NewDataset("Work", QlDataset::Line);
            ASSERT_NE(work, nullptr);
            // One operator serves both turns, so anything it kept from the first would show in the
            // second.
            CommonLineTestOperators op(threshold);
            for (int given = 0; given < 2; ++given) {
                QlDatasetVector* regions = store.NewDataset(given ? "RegionsGiven" : "RegionsOwn", QlDataset::Region);
                QlDatasetVector* lines = store.NewDataset(given ? "LinesGiven" : "LinesOwn", QlDataset::Line);
                ASSERT_TRUE(regions && lines);
                QlRecordset* rs = source->Query(QlQueryDef());
                ASSERT_NE(rs, nullptr);
                QlTopoLineTable table;
                table.valid = true;
                // The first turn passes null and lets the operator use a work dataset of its own;
                // the second passes the test's.
                EXPECT_TRUE(
                    QlTopoOperatorsTestAccess::PickUpKept(op, rs, regions, lines, table, given ? work : nullptr));
                source->ReleaseRecordset(rs);
                EXPECT_TRUE(table.valid);
                lines->Open();
                QlRecordset* out = lines->Query(QlQueryDef());
                ASSERT_NE(out, nullptr);
                QlGeometry* geometry = nullptr;
                for (out->MoveFirst(); !out->IsEOF(); out->MoveNext()) {
                    ASSERT_TRUE(out->GetGeometry(geometry));
                    const QlGeoLine* line = dynamic_cast<QlGeoLine*>(geometry);
                    ASSERT_TRUE(line && line->GetSubCount() == 1);
                    // Stored under the record ID, so the final comparison covers the order of
                    // writing as well as the points.
                    made[given][out->GetID()].assign(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
                }
                delete geometry;
                lines->ReleaseRecordset(out);
            }
            ASSERT_GT(made[0].size(), 200u);
            EXPECT_TRUE(made[0] == made[1]);
            // The unshared boundaries (the lattice's border, the ring and
            // the island) went through the work dataset.
            work->Open();
            int held = 0;
            // Called for the line count alone; the segments it returns are not needed.
            CommonLineSegmentsOf(*work, &held);
            // At least one line each for the lattice's border, the outer ring, the hole and the
            // island.
            EXPECT_GE(held, 4);
        }
    }
}

TEST(QlTopoCommonLinePickUp, PolygonsWithHolesAndIslands)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Holes", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Shapes shapes;
        // A square with a hole that the second region fills.
        shapes.push_back(CommonLineRing({CommonLineSquare(0, 0, 10), CommonLineSquare(3, 3, 4)}));
        shapes.push_back(CommonLineRing({CommonLineSquare(3, 3, 4)}));
        // A square with a hole nothing fills.
        shapes.push_back(CommonLineRing({CommonLineSquare(20, 0, 10), CommonLineSquare(23, 3, 2)}));
        // Three separate outer rings.
        shapes.push_back(CommonLineRing(
            {CommonLineSquare(40, 0, 1), CommonLineSquare(42, 0, 2), CommonLineSquare(45, 0, 3)}));
        const std::vector<int> ids = Write(*regions, shapes);
        QlDatasetVector* output = store.NewDataset("Rings", QlDataset::Region);
        ASSERT_NE(output, nullptr);
        QlRecordset* rs = regions->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlTopoOperators op;
        EXPECT_TRUE(op.PickUpPolygon(rs, output, 0));
        regions->ReleaseRecordset(rs);
        // The pick-up closes its output, so it has to be opened again before the query below.
        EXPECT_FALSE(output->IsOpen());
        output->Open();
        rs = output->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        std::vector<std::pair<int, double>> got;  // VnUserID, area
        QlGeometry* geometry = nullptr;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QlVariant user;
            // The field carries the ID of the region a ring came from, or -1 for a hole that no
            // region fills.
            ASSERT_TRUE(rs->GetFieldValue(QlString("VnUserID"), user));
            ASSERT_TRUE(rs->GetGeometry(geometry));
            got.emplace_back(user.ToInt(), static_cast<QlGeoRegion*>(geometry)->GetArea());
        }
        delete geometry;
        output->ReleaseRecordset(rs);
        // Each ring becomes a polygon of its own, so the outer squares count their full 10 * 10 =
        // 100 with the hole included. The filled hole appears once, as the 16 of the region
        // filling it. The three rings of one region come largest first, 9, 4, 1, and the open hole
        // of 2 * 2 = 4 comes after all regions.
        const std::vector<std::pair<int, double>> expected = {
            {ids[0], 100}, {ids[1], 16}, {ids[2], 100}, {ids[3], 9}, {ids[3], 4}, {ids[3], 1}, {-1, 4}};
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].first, expected[k].first) << k;
            // Only the size of the area is compared, not its sign.
            EXPECT_NEAR(std::fabs(got[k].second), expected[k].second, 1e-9) << k;
        }
    });
}

// Two squares one above the other, without whole rings: the upper square's
// three unshared edges run through its closing point and hold as many
// points as its shortened scan; they are a line all the same.
TEST(QlTopoCommonLineMake, PartialRunThroughTheClosingPoint)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* regions = store.NewDataset("Stack", QlDataset::Region);
        ASSERT_NE(regions, nullptr);
        Shapes shapes;
        shapes.push_back(Square(0, 0, 1));
        shapes.push_back(Square(0, 1, 1));
        Write(*regions, shapes);
        QlDatasetVector* output = store.NewDataset("StackLines", QlDataset::Line);
        ASSERT_NE(output, nullptr);
        const std::vector<int> all = CommonLineAscending(*regions);
        QlArray<int> ids;
        for (int id : all)
            ids.Add(id);
        QlArray<int*> marks;
        marks.SetSize(ids.GetSize());
        QlRecordset* rs = regions->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlRect2D bounds = regions->GetBounds();
        QlTopoOperators op;
        ASSERT_TRUE(op.MarkUpCommonLine(bounds, rs, marks, ids, 0));
        ASSERT_TRUE(marks[1]);
        // The upper square's bottom edge, segment 2, is the later copy of the shared edge. Its
        // free edges are therefore 3, 0 and 1, a run that crosses from the last segment to the
        // first.
        EXPECT_EQ(std::vector<int>(marks[1], marks[1] + 4), (std::vector<int>{0, 0, -1, 0}));
        // Whole rings are not kept here, so a run mistaken for a whole ring would vanish and three
        // segments would be missing below.
        EXPECT_TRUE(op.MakeCommonLine(rs, marks, output, 0, 0));
        regions->ReleaseRecordset(rs);
        for (int i = 0; i < marks.GetSize(); ++i)
            delete[] marks[i];
        int lines = 0;
        EXPECT_EQ(CommonLineSegmentsOf(*output, &lines), CommonLineLatticeEdges(1, 2));
        // The shared edge, the lower square's other three edges and the upper square's other
        // three. Splitting the upper run at the closing point would give four.
        EXPECT_EQ(lines, 3);
    });
}

// An output that refuses every write: false, with the records of the
// refused write and of the failed pick-up; nothing is written.
TEST(QlTopoCommonLinePickUp, RefusedWritesStop)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // The callback adds nothing, so the dataset starts empty and the check at the end can ask for
    // no IDs at all.
    const SourcePtr source = ReadOnlyLines(folder, [](QlDatasetVector&) {});
    ASSERT_NE(source, nullptr);
    QlDatasetVector* output = LinesOf(*source);

    // The regions live in a store of their own that can be written, so only the output refuses.
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* regions = store.NewDataset("Refused", QlDataset::Region);
    ASSERT_NE(regions, nullptr);
    Write(*regions, LatticeSquares(2, 2, 1));
    QlRecordset* rs = regions->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    QlTopoOperators op;
    // Starts as true, so the expected false has to come from the call.
    unsigned char result = 1;
    const auto items = Logged([&] { result = op.PickUpLine(rs, output, 0); });
    regions->ReleaseRecordset(rs);
    EXPECT_FALSE(result);
    // The number of refused writes is left open, but the failed pick-up must be recorded once and
    // not again at each level.
    EXPECT_GE(CommonLineCount(items, 11030), 1);
    EXPECT_EQ(CommonLineCount(items, 29545), 1);
    EXPECT_TRUE(ReadIDs(*output).empty());
    source->Close();
}

TEST(QlTopoCommonLineMarks, BadInput)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Bad", QlDataset::Region);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        // Repeated points (zero-length segments) along the shared edge.
        shapes.push_back(CommonLineRing({{{0, 1}, {1, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}}));
        shapes.push_back(CommonLineRing({{{1, 1}, {2, 1}, {2, 0}, {1, 0}, {1, 0}, {1, 1}}}));
        const std::vector<int> written = Write(*dataset, shapes);
        const CommonLineMarks got = CommonLineMark(*dataset, 0);
        EXPECT_TRUE(got.ok);
        // A zero-length segment keeps its place in the numbering and gets 0. The extra point
        // therefore moves the first region's right edge from segment 1 to 2 and the second
        // region's left edge from 3 to 4.
        EXPECT_EQ(got.marks, (std::vector<std::vector<int>>{{0, 0, 1, 0, 0}, {0, 0, 0, 0, -1}}));

        // Bounds that miss every region: nothing is compared, every mark 0.
        QlArray<int> ids;
        for (int id : written)
            ids.Add(id);
        QlArray<int*> marks;
        marks.SetSize(2);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        // Far from both squares, which span 0 to 2 in x. The shared edge is there as before, but
        // the marks have to stay 0 because nothing falls within the bounds.
        QlRect2D away(100, 101, 101, 100);
        QlTopoOperators op;
        EXPECT_TRUE(op.MarkUpCommonLine(away, rs, marks, ids, 0));
        ASSERT_TRUE(marks[0] && marks[1]);
        EXPECT_EQ(std::vector<int>(marks[0], marks[0] + 5), std::vector<int>(5, 0));
        delete[] marks[0];
        delete[] marks[1];

        // IDs that do not come in ascending order make the recordset form fail.
        QlDatasetVector* output = store.NewDataset("BadLines", QlDataset::Line);
        ASSERT_NE(output, nullptr);
        // Released before rs is given the sorted recordset, as the first one would otherwise be
        // lost.
        dataset->ReleaseRecordset(rs);
        QlQueryDef descending;
        descending.m_strSort = "ORDER BY VnID DESC";
        rs = dataset->Query(descending);
        ASSERT_NE(rs, nullptr);
        rs->MoveFirst();
        // The check needs the later ID to come first. Where the sort clause has no effect the
        // order stays ascending and the pick-up would rightly succeed, so the rest is skipped.
        // GTEST_SKIP returns from the lambda, hence the release before it.
        if (rs->GetID() != written[1]) {
            dataset->ReleaseRecordset(rs);
            GTEST_SKIP() << "the provider does not sort by the clause";
        }
        unsigned char result = 1;
        const auto items = Logged([&] { result = op.PickUpLine(rs, output, 0); });
        dataset->ReleaseRecordset(rs);
        EXPECT_FALSE(result);
        // The same record as for an ID absent from the list, here raised by the pick-up that takes
        // its IDs from the recordset itself.
        EXPECT_EQ(CommonLineCount(items, 29844), 1);
    });
}

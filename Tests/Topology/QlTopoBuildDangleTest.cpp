// Dangle editing on both providers: small-dangle removal, dangle extension
// and close-node merging, each with its edge cases as a table, bad
// arguments, refused writes, and the large cases of many ends in one
// tolerance and many dangles on one segment.
#include "TopoTestKit.h"

#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using DangleTestParts = std::vector<std::vector<QlPoint2D>>;

// The builder with the tolerances a test sets.
class DangleTestBuilder : public QlTopoBuild {
public:
    // Extension gets its distance as an argument and reads neither value from here, so its tests
    // use the builder without arguments.
    explicit DangleTestBuilder(double dangle = 0, double merge = 0)
    {
        dangleTolerance = dangle;
        mergeTolerance = merge;
    }
};

// Comparisons with NaN are false in both directions, so it slips past a check that only looks for
// values of zero or less.
const double kDangleTestNaN = std::numeric_limits<double>::quiet_NaN();

// Gives one id per line in the order of the lines. A failed query gives an empty list, which is
// why the table tests compare the sizes before they go on.
std::vector<int> DangleTestWrite(QlDatasetVector& dataset, const std::vector<DangleTestParts>& lines)
{
    std::vector<int> ids;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return ids;
    for (const auto& parts : lines) {
        QlGeoLine line;
        for (const auto& part : parts)
            line.AddSub(part.data(), int(part.size()));
        ids.push_back(Add(*rs, &line));
    }
    dataset.ReleaseRecordset(rs);
    return ids;
}

// Every record's parts, in reading order, with the ids.
std::vector<DangleTestParts> DangleTestRead(QlDatasetVector& dataset, std::vector<int>* ids = nullptr)
{
    // Each record adds one entry, even when it has no line geometry, so the places match those in
    // ids.
    std::vector<DangleTestParts> lines;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return lines;
    // One pointer serves all the records: GetGeometry takes it by reference on every turn, and it
    // is deleted once after the loop.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (ids)
            ids->push_back(rs->GetID());
        DangleTestParts parts;
        if (rs->GetGeometry(geometry) && geometry)
            if (auto* line = dynamic_cast<QlGeoLine*>(geometry)) {
                // The points of all parts form one list, and the offset marks where the current
                // part begins in it.
                const QlPoint2D* p = line->GetPoints(0);
                for (int k = 0, offset = 0; k < line->GetSubCount(); ++k) {
                    const int size = line->GetSubPntCount(k);
                    parts.emplace_back(p + offset, p + offset + size);
                    offset += size;
                }
            }
        lines.push_back(parts);
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return lines;
}

// Parts equal within 1e-12 in each coordinate.
bool DangleTestSame(const DangleTestParts& a, const DangleTestParts& b)
{
    // Merged nodes and intersections are computed, so their last digits may differ from the
    // numbers written in a table. The limit of 1e-12 allows for that and still separates the
    // offsets of 5e-11 and 1e-10 used in the cases. A NaN fails the comparison and counts as
    // different.
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size())
            return false;
        for (size_t i = 0; i < a[k].size(); ++i)
            if (!(std::fabs(a[k][i].x - b[k][i].x) <= 1e-12 && std::fabs(a[k][i].y - b[k][i].y) <= 1e-12))
                return false;
    }
    return true;
}

// The text is only for the failure messages. std::to_string prints six decimals, so two lines that
// differ by 1e-10 are reported as different although they read the same.
std::string DangleTestText(const DangleTestParts& parts)
{
    std::string text;
    for (const auto& part : parts) {
        text += "[";
        for (const QlPoint2D& p : part)
            text += "(" + std::to_string(p.x) + " " + std::to_string(p.y) + ")";
        text += "]";
    }
    return text;
}

void DangleTestExpect(QlDatasetVector& dataset, const std::vector<DangleTestParts>& expected)
{
    const std::vector<DangleTestParts> lines = DangleTestRead(dataset);
    // Ends this function before a place outside the shorter list is read, but the calling test
    // goes on.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < lines.size(); ++k)
        EXPECT_TRUE(DangleTestSame(lines[k], expected[k]))
            << "line " << k << ": " << DangleTestText(lines[k]) << " expected " << DangleTestText(expected[k]);
}

// A line of one part with two points, the form nearly all the cases are built from.
DangleTestParts DangleTestSeg(QlPoint2D a, QlPoint2D b) { return {{a, b}}; }

}  // namespace

// ---- Small-dangle removal ------------------------------------------------------------

TEST(QlTopoClearSmallDangle, RefusedTolerancesAndDatasets)
{
    DangleTestBuilder builder(1);
    EXPECT_FALSE(builder.TopoEditClearSmallDangleLine(nullptr));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* empty = store.NewDataset("Empty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        // The tolerance of 1 is valid, so the refusal comes from the dataset being empty.
        // Extension treats this case differently and returns true.
        EXPECT_FALSE(builder.TopoEditClearSmallDangleLine(empty));
        QlDatasetVector* dataset = store.NewDataset("Stub", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        // At a length of 0.5 this free line would go under a tolerance of 1, so its survival below
        // shows that the refused call did nothing.
        const std::vector<DangleTestParts> lines = {DangleTestSeg({0, 0}, {0.5, 0})};
        DangleTestWrite(*dataset, lines);
        for (double tolerance : {0.0, -1.0, kDangleTestNaN}) {
            DangleTestBuilder refused(tolerance);
            EXPECT_FALSE(refused.TopoEditClearSmallDangleLine(dataset));
            DangleTestExpect(*dataset, lines);
        }
    });
}

TEST(QlTopoClearSmallDangle, EdgeCases)
{
    // Two long lines meeting at (10, 0); tolerance 1.
    const DangleTestParts west = DangleTestSeg({0, 0}, {10, 0}), east = DangleTestSeg({10, 0}, {20, 0});
    // A line goes when it has a free end and its length does not exceed the tolerance. The piece
    // from 10 to 10.5 is short enough, but other lines meet it at both ends, so it stays. The long
    // lines have free outer ends too and stay because they are 10 long.
    struct Case {
        const char* name;
        std::vector<DangleTestParts> lines;
        std::vector<int> kept;
    };
    // The length of a multi-part line is the sum over its parts, without the gaps: 0.3 and 0.3
    // make 0.6 and the line goes, 0.6 and 0.6 make 1.2 and it stays although each part is short. A
    // line of equal points has length 0 and is left alone nevertheless.
    const std::vector<Case> cases = {
        {"a dangle of exactly the tolerance goes", {west, east, DangleTestSeg({10, 0}, {10, 1})}, {0, 1}},
        {"a dangle longer by 1e-12 stays", {west, east, DangleTestSeg({10, 0}, {10, 1 + 1e-12})}, {0, 1, 2}},
        {"a short line between junctions stays",
         {west, DangleTestSeg({10, 0}, {10.5, 0}), DangleTestSeg({10.5, 0}, {20, 0}),
          DangleTestSeg({10, 0}, {10, -9}), DangleTestSeg({10.5, 0}, {10.5, 9})},
         {0, 1, 2, 3, 4}},
        {"an isolated short line goes once", {west, east, DangleTestSeg({30, 30}, {30.5, 30})}, {0, 1}},
        {"dangles at any position go",
         {DangleTestSeg({10, 0}, {10, 0.5}), west, DangleTestSeg({0, 0}, {0, -0.7}), east,
          DangleTestSeg({20, 0}, {20.2, 0.2})},
         {1, 3}},
        {"a line of equal points stays", {west, east, DangleTestSeg({5, 5}, {5, 5})}, {0, 1, 2}},
        {"a short multi-part line goes by its whole length",
         {west, east, {{{10, 0}, {10, 0.3}}, {{11, 0.3}, {11, 0.6}}}},
         {0, 1}},
        {"a multi-part line longer than the tolerance stays",
         {west, east, {{{10, 0}, {10, 0.6}}, {{11, 0.3}, {11, 0.9}}}},
         {0, 1, 2}},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Dangles" + std::to_string(number++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            const std::vector<int> ids = DangleTestWrite(*dataset, c.lines);
            // The kept places index into ids below, so the list must be complete.
            ASSERT_EQ(ids.size(), c.lines.size());
            DangleTestBuilder builder(1);
            EXPECT_TRUE(builder.TopoEditClearSmallDangleLine(dataset));
            std::vector<int> expected;
            for (int k : c.kept)
                expected.push_back(ids[size_t(k)]);
            // Compares ids and not shapes: the lines that stay must keep their identity and their
            // order.
            EXPECT_EQ(ReadIDs(*dataset), expected);
        }
    });
}

// ---- Dangle extension ------------------------------------------------------------------

TEST(QlTopoExtendDangle, RefusedDistancesAndEmptyDataset)
{
    DangleTestBuilder builder;
    // The distance of 1 is valid, so the null dataset alone causes the refusal.
    EXPECT_FALSE(builder.TopoEditExtendDangleLine(0, nullptr, 1, 0));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* empty = store.NewDataset("Empty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        // An empty dataset is no failure here: with no ends to extend the work is done, unlike in
        // the removal of dangles and the merging of nodes.
        EXPECT_TRUE(builder.TopoEditExtendDangleLine(0, empty, 1, 0));
        QlDatasetVector* dataset = store.NewDataset("Short", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const std::vector<DangleTestParts> lines = {DangleTestSeg({0, 0}, {10, 0}),
                                                    DangleTestSeg({5, 0.5}, {5, 5})};
        DangleTestWrite(*dataset, lines);
        // Infinity is refused like zero, negative values and NaN, while the finite 1e300 further
        // down is accepted. The limit is therefore whether the distance is finite, not how large
        // it is.
        for (double d : {0.0, -1.0, kDangleTestNaN, std::numeric_limits<double>::infinity()}) {
            EXPECT_FALSE(builder.TopoEditExtendDangleLine(0, dataset, d, 0)) << d;
            DangleTestExpect(*dataset, lines);
        }
        // A window over the whole grid finds the same nearest line.
        EXPECT_TRUE(builder.TopoEditExtendDangleLine(0, dataset, 1e300, 0));
        // Only the lower end of the second line has something ahead of it, at (5, 0). Its upper
        // end points away from the other line, and the ends of the first line run along y = 0
        // without meeting anything, so even the huge distance leaves them where they are.
        DangleTestExpect(*dataset, {{{{0, 0}, {5, 0}, {10, 0}}}, DangleTestSeg({5, 0}, {5, 5})});
    });
}

// The providers give their records by identifier in their natural order,
// also after deletions and additions; extension relies on it.
TEST(QlTopoExtendDangle, NaturalOrderIsOrderByIdentifier)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Order", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        std::vector<DangleTestParts> lines;
        for (int i = 0; i < 20; ++i)
            lines.push_back(DangleTestSeg({double(i), 0}, {double(i), 1}));
        const std::vector<int> ids = DangleTestWrite(*dataset, lines);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        // Deletes a record near the start, one in the middle and the very first, so that a
        // provider which fills such gaps with new records would break the order.
        for (int k : {3, 11, 0}) {
            ASSERT_TRUE(rs->SeekID(ids[size_t(k)]));
            ASSERT_TRUE(rs->Delete());
        }
        dataset->ReleaseRecordset(rs);
        // The added line must come last in the natural order, after the gaps left by the
        // deletions.
        DangleTestWrite(*dataset, {DangleTestSeg({50, 0}, {50, 1})});
        QlQueryDef sorted;
        // The same records sorted explicitly by their identifier are the yardstick for the natural
        // order that ReadIDs gives.
        sorted.m_strSort = QlString("ORDER BY VnID ");
        rs = dataset->Query(sorted);
        ASSERT_NE(rs, nullptr);
        std::vector<int> bySort;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            bySort.push_back(rs->GetID());
        dataset->ReleaseRecordset(rs);
        EXPECT_EQ(bySort, ReadIDs(*dataset));
        EXPECT_TRUE(std::is_sorted(bySort.begin(), bySort.end()));
        // 20 lines, less 3 deleted, plus 1 added.
        EXPECT_EQ(bySort.size(), 18u);
    });
}

TEST(QlTopoExtendDangle, EdgeCases)
{
    // The ends of this line are dangles as well, but in the cases they point along y = 0 where
    // nothing lies ahead, so it only ever gains vertices.
    const DangleTestParts target = DangleTestSeg({0, 0}, {10, 0});
    // The form the target takes after a hit at (5, 0), and in some cases also the starting form,
    // where the vertex is already there and no second one may appear.
    const DangleTestParts targetWithVertex = {{{0, 0}, {5, 0}, {10, 0}}};
    const DangleTestParts up = DangleTestSeg({0, 10}, {10, 10});
    // An end moves on in the direction of its last segment, and only lines ahead of it count. The
    // line from (5, -3) to (5, 0.3) points upwards, so the target at y = 0 lies 0.3 behind it and
    // is passed over; the line at y = 1 is 0.7 ahead and is hit at (5, 1).
    struct Case {
        const char* name;
        // The order matters where two lines cross the path at the same point: the one stored first
        // gets the new vertex and the other stays as it is. Two cases hold the same lines with the
        // first two exchanged to pin this down.
        std::vector<DangleTestParts> lines;
        // One entry per written line, in the same order, because extension moves and inserts
        // points but neither adds nor deletes records. The extended line ends on the target, and
        // the target gets a vertex at that point unless it has one there already.
        std::vector<DangleTestParts> expected;
    };
    // d = 1 throughout.
    const std::vector<Case> cases = {
        {"nothing within d stays", {target, DangleTestSeg({5, 1.5}, {5, 5})}, {target, DangleTestSeg({5, 1.5}, {5, 5})}},
        {"an extension of exactly d is made",
         {target, DangleTestSeg({5, 1}, {5, 5})},
         {targetWithVertex, DangleTestSeg({5, 0}, {5, 5})}},
        {"an extension 1e-10 longer is not",
         {target, DangleTestSeg({5, 1 + 1e-10}, {5, 5})},
         {target, DangleTestSeg({5, 1 + 1e-10}, {5, 5})}},
        {"an intersection behind the end is ignored, though nearer",
         {target, DangleTestSeg({0, 1}, {10, 1}), DangleTestSeg({5, 0.3}, {5, -3})},
         {target, {{{0, 1}, {5, 1}, {10, 1}}}, DangleTestSeg({5, 1}, {5, -3})}},
        {"equal candidates: the first in stored order",
         {DangleTestSeg({0, 4}, {0, 6}), DangleTestSeg({-1, 4}, {1, 6}), DangleTestSeg({0.5, 5}, {3, 5})},
         {{{{0, 4}, {0, 5}, {0, 6}}}, DangleTestSeg({-1, 4}, {1, 6}), DangleTestSeg({0, 5}, {3, 5})}},
        {"equal candidates the other way round",
         {DangleTestSeg({-1, 4}, {1, 6}), DangleTestSeg({0, 4}, {0, 6}), DangleTestSeg({0.5, 5}, {3, 5})},
         {{{{-1, 4}, {0, 5}, {1, 6}}}, DangleTestSeg({0, 4}, {0, 6}), DangleTestSeg({0, 5}, {3, 5})}},
        {"a point within the interval of a vertex takes it",
         {targetWithVertex, DangleTestSeg({5 + 5e-11, 0.5}, {5 + 5e-11, 5})},
         {targetWithVertex, DangleTestSeg({5, 0}, {5 + 5e-11, 5})}},
        {"a touching end stays and the target gets a vertex",
         {target, DangleTestSeg({5, 0}, {5, 5})},
         {targetWithVertex, DangleTestSeg({5, 0}, {5, 5})}},
        {"an end touching at a vertex moves onto it",
         {targetWithVertex, DangleTestSeg({5 + 5e-11, 0}, {5, 5})},
         {targetWithVertex, DangleTestSeg({5, 0}, {5, 5})}},
        {"a line never extends to itself",
         {{{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 0.5}}}},
         {{{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 0.5}}}}},
        {"both ends in one call",
         {target, up, DangleTestSeg({5, 0.5}, {5, 9.5})},
         {targetWithVertex, {{{0, 10}, {5, 10}, {10, 10}}}, DangleTestSeg({5, 0}, {5, 10})}},
        {"several dangles on one segment in order along it",
         {target, DangleTestSeg({7, 0.5}, {7, 5}), DangleTestSeg({3, 0.5}, {3, 5}), DangleTestSeg({5, 0.5}, {5, 5})},
         {{{{0, 0}, {3, 0}, {5, 0}, {7, 0}, {10, 0}}}, DangleTestSeg({7, 0}, {7, 5}), DangleTestSeg({3, 0}, {3, 5}),
          DangleTestSeg({5, 0}, {5, 5})}},
        {"a multi-part target gets its vertices in the right parts",
         {{target[0], up[0]}, DangleTestSeg({5, 0.5}, {5, 9.5})},
         {{{{0, 0}, {5, 0}, {10, 0}}, {{0, 10}, {5, 10}, {10, 10}}}, DangleTestSeg({5, 0}, {5, 10})}},
        {"a multi-part dangle moves the ends of its whole point list",
         {target, up, {{{5, 0.5}, {5, 3}}, {{6, 3}, {6, 9.5}}}},
         {targetWithVertex, {{{0, 10}, {6, 10}, {10, 10}}}, {{{5, 0}, {5, 3}}, {{6, 3}, {6, 10}}}}},
        {"a line of equal points is skipped",
         {target, DangleTestSeg({5, 0.5}, {5, 0.5})},
         {target, DangleTestSeg({5, 0.5}, {5, 0.5})}},
    };
    // In a line of several parts only the first and the last point of the whole list are ends.
    // From (5, 0.5)(5, 3) and (6, 3)(6, 9.5), the points (5, 0.5) and (6, 9.5) move to y = 0 and y
    // = 10, while the two at y = 3 stay although they are free.
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Extend" + std::to_string(number++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            ASSERT_EQ(DangleTestWrite(*dataset, c.lines).size(), c.lines.size());
            DangleTestBuilder builder;
            // The first argument alternates between 1 and 0 from case to case, and the last is 7
            // where the other tests pass 0. The expected lines are written without regard to
            // either of them.
            EXPECT_TRUE(builder.TopoEditExtendDangleLine(number % 2, dataset, 1, 7));
            DangleTestExpect(*dataset, c.expected);
        }
    });
}

// Segments of lines outside the stored bounds go to the border cells: the
// dangles there still find them.
TEST(QlTopoExtendDangle, LinesOutsideTheBounds)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Outside", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        DangleTestWrite(*dataset, {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({100, 0}, {110, 0}),
                                   DangleTestSeg({105, 0.5}, {105, 5}), DangleTestSeg({-50, -30}, {-50, -20}),
                                   DangleTestSeg({-60, -19.5}, {-40, -19.5})});
        // Set after the lines are written, the bounds hold just the first line. The pairs near x =
        // 100 and x = -50 lie outside on opposite sides, so both borders of the grid are used.
        dataset->SetBounds(QlRect2D(0, 1, 10, 0));
        DangleTestBuilder builder;
        EXPECT_TRUE(builder.TopoEditExtendDangleLine(0, dataset, 1, 0));
        // The dangle at x = 105 moves down by 0.5 onto y = 0, the one at x = -50 up by 0.5 onto y
        // = -19.5, and each target gets its vertex. The first line, the only one inside the
        // bounds, is unchanged.
        DangleTestExpect(*dataset, {DangleTestSeg({0, 0}, {10, 0}), {{{100, 0}, {105, 0}, {110, 0}}},
                                    DangleTestSeg({105, 0}, {105, 5}), DangleTestSeg({-50, -30}, {-50, -19.5}),
                                    {{{-60, -19.5}, {-50, -19.5}, {-40, -19.5}}}});
    });
}

// 10^3 dangles on one segment: the target gets them all, in order.
TEST(QlTopoExtendDangle, ThousandDanglesOnOneSegment)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* dataset = store.NewDataset("Comb", QlDataset::Line);
    ASSERT_NE(dataset, nullptr);
    std::vector<DangleTestParts> lines = {DangleTestSeg({0, 0}, {1000, 0})};
    // Written in a shuffled order of x.
    for (int i = 0; i < 1000; ++i) {
        // 617 and 1000 have no common factor, so each number from 0 to 999 comes up exactly once:
        // i = 0, 1, 2 give 0, 617, 234. The dangles stand 1 apart at 0.5, 1.5 and so on, and no
        // two share a point on the target.
        const double x = double((i * 617) % 1000) + 0.5;
        lines.push_back(DangleTestSeg({x, 0.5}, {x, 3}));
    }
    DangleTestWrite(*dataset, lines);
    DangleTestBuilder builder;
    EXPECT_TRUE(builder.TopoEditExtendDangleLine(0, dataset, 1, 0));
    const std::vector<DangleTestParts> result = DangleTestRead(*dataset);
    ASSERT_EQ(result.size(), lines.size());
    ASSERT_EQ(result[0].size(), 1u);
    const std::vector<QlPoint2D>& comb = result[0][0];
    // The 1000 new vertices and the 2 ends of the target. Checked before the loop so that all the
    // places it reads exist.
    ASSERT_EQ(comb.size(), 1002u);
    for (size_t k = 1; k + 1 < comb.size(); ++k) {
        // Place k must hold the dangle at k - 0.5, whatever the order of writing was: place 1
        // holds 0.5 and place 1000 holds 999.5. The x may carry a rounding error from the
        // intersection, while y has to be exactly 0.
        EXPECT_NEAR(comb[k].x, double(k - 1) + 0.5, 1e-9);
        EXPECT_EQ(comb[k].y, 0.0);
    }
    for (size_t k = 1; k < result.size(); ++k)
        EXPECT_EQ(result[k][0][0].y, 0.0);
}

// ---- Close-node merging ----------------------------------------------------------------

TEST(QlTopoMergeCloseNode, RefusedTolerancesAndDatasets)
{
    DangleTestBuilder builder(0, 0.5);
    EXPECT_FALSE(builder.TopoEditMergeCloseNode(nullptr));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* empty = store.NewDataset("Empty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        // The merge tolerance of 0.5 is valid, so an empty dataset is refused here as it is in the
        // removal of dangles.
        EXPECT_FALSE(builder.TopoEditMergeCloseNode(empty));
        QlDatasetVector* dataset = store.NewDataset("Pair", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        // The gap of 0.2 lies well within the tolerance used elsewhere in this test, so the lines
        // would change if a refused call did any work.
        const std::vector<DangleTestParts> lines = {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10.2, 0}, {20, 0})};
        DangleTestWrite(*dataset, lines);
        for (double tolerance : {0.0, -1.0, kDangleTestNaN}) {
            DangleTestBuilder refused(0, tolerance);
            EXPECT_FALSE(refused.TopoEditMergeCloseNode(dataset));
            DangleTestExpect(*dataset, lines);
        }
        // A tolerance over everything: one group, every line collapses.
        DangleTestBuilder huge(0, 1e300);
        EXPECT_TRUE(huge.TopoEditMergeCloseNode(dataset));
        // With all ends in one group, both ends of each line fall on the same node. Such a line
        // has collapsed and is deleted, which leaves no record.
        EXPECT_TRUE(ReadIDs(*dataset).empty());
    });
}

TEST(QlTopoMergeCloseNode, EdgeCases)
{
    // A group of ends moves to the mean of its points: 10 and 10.5 meet at 10.25. In the case of
    // the short line the ends 10, 10, 10.3 and 10.3 give 10.15.
    struct Case {
        const char* name;
        // Their order matters in the row of three. The end at 9.8 takes the one at 10.2, and both
        // move to 10. The end at 10.6 is 0.8 away from 9.8 and stays, although it was only 0.4
        // from 10.2: groups do not grow from neighbour to neighbour.
        std::vector<DangleTestParts> lines;
        // Can be shorter than the lines written, because a line whose two ends fall into one group
        // is deleted. The lines that remain keep their order.
        std::vector<DangleTestParts> expected;
    };
    // Tolerance 0.5 throughout; the lines span x 0 to 20 so that the cell
    // border of the 2 x 2 grid lies at x = 10.
    const std::vector<Case> cases = {
        {"ends at exactly the tolerance merge",
         {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10.5, 0}, {20, 0})},
         {DangleTestSeg({0, 0}, {10.25, 0}), DangleTestSeg({10.25, 0}, {20, 0})}},
        {"ends slightly farther do not",
         {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10.5 + 1e-9, 0}, {20, 0})},
         {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10.5 + 1e-9, 0}, {20, 0})}},
        // A seeds in the left cell and takes B from the right cell; B is done
        // then, so C seeds alone and B stays at A's node.
        {"A, B, C in a row: only B joins A",
         {DangleTestSeg({9.8, 0}, {0, -10}), DangleTestSeg({10.2, 0}, {10.2, -10}),
          DangleTestSeg({10.6, 0}, {20, -10})},
         {DangleTestSeg({10, 0}, {0, -10}), DangleTestSeg({10, 0}, {10.2, -10}), DangleTestSeg({10.6, 0}, {20, -10})}},
        {"coinciding ends stay",
         {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10, 0}, {20, 0})},
         {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10, 0}, {20, 0})}},
        {"a short line whose ends join one group goes",
         {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10, 0}, {10.3, 0}), DangleTestSeg({10.3, 0}, {20, 0})},
         {DangleTestSeg({0, 0}, {10.15, 0}), DangleTestSeg({10.15, 0}, {20, 0})}},
        {"a multi-part line moves the ends of its whole point list",
         {{{{0, 0}, {4, 0}}, {{5, 0}, {10, 0}}}, DangleTestSeg({10.4, 0}, {20, 0}), DangleTestSeg({0.2, 0}, {0, -9})},
         {{{{0.1, 0}, {4, 0}}, {{5, 0}, {10.2, 0}}}, DangleTestSeg({10.2, 0}, {20, 0}), DangleTestSeg({0.1, 0}, {0, -9})}},
    };
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Merge" + std::to_string(number++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            ASSERT_EQ(DangleTestWrite(*dataset, c.lines).size(), c.lines.size());
            // A value above zero keeps the reset of the tolerances, which the next test covers,
            // out of these cases.
            dataset->SetToleranceNodeSnap(1e-6);
            DangleTestBuilder builder(0, 0.5);
            EXPECT_TRUE(builder.TopoEditMergeCloseNode(dataset));
            DangleTestExpect(*dataset, c.expected);
        }
    });
}

// A node-snap tolerance of 0 is reset to the defaults before the grid is
// built; ends outside the stored bounds still merge.
TEST(QlTopoMergeCloseNode, ToleranceResetAndEndsOutsideTheBounds)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Reset", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        DangleTestWrite(*dataset, {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({100, 0}, {110, 0}),
                                   DangleTestSeg({110.2, 0}, {120, 0})});
        // The bounds end at x = 10, so the two ends at 110 and 110.2 both lie far outside and
        // still have to find each other.
        dataset->SetBounds(QlRect2D(0, 1, 10, 0));
        dataset->SetToleranceNodeSnap(0);
        DangleTestBuilder builder(0, 0.5);
        EXPECT_TRUE(builder.TopoEditMergeCloseNode(dataset));
        // The reset is written to the dataset itself, so it can be seen after the call.
        EXPECT_GT(dataset->GetToleranceNodeSnap(), 0);
        // The ends at 110 and 110.2 meet at their mean, 110.1. The first line has no end within
        // 0.5 of another and stays.
        DangleTestExpect(*dataset, {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({100, 0}, {110.1, 0}),
                                    DangleTestSeg({110.1, 0}, {120, 0})});
    });
}

// 10^4 ends within one tolerance make one node.
TEST(QlTopoMergeCloseNode, TenThousandEndsInOneTolerance)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* dataset = store.NewDataset("Star", QlDataset::Line);
    ASSERT_NE(dataset, nullptr);
    std::vector<DangleTestParts> lines;
    for (int i = 0; i < 10000; ++i) {
        // The inner ends lie at most 0.099 from the origin, so any two are less than 0.2 apart and
        // within the tolerance of 0.25. The outer ends stand on a circle of radius 10000, about
        // 6.28 from one to the next, and none of them may merge.
        const double a = 2 * M_PI * i / 10000.0, j = 0.001 * ((i * 37) % 100);
        lines.push_back(
            DangleTestSeg({j * std::cos(a * 7), j * std::sin(a * 7)}, {1e4 * std::cos(a), 1e4 * std::sin(a)}));
    }
    DangleTestWrite(*dataset, lines);
    DangleTestBuilder builder(0, 0.25);
    EXPECT_TRUE(builder.TopoEditMergeCloseNode(dataset));
    const std::vector<DangleTestParts> result = DangleTestRead(*dataset);
    // No line may collapse, since only its inner end belongs to the group.
    ASSERT_EQ(result.size(), lines.size());
    // The ends are compared exactly with that of the first line: one node has one position, and
    // each line must have been given the same numbers. Where the node lies is not checked.
    for (const DangleTestParts& line : result) {
        EXPECT_EQ(line[0][0].x, result[0][0][0].x);
        EXPECT_EQ(line[0][0].y, result[0][0][0].y);
    }
}

// ---- Refused writes ----------------------------------------------------------------------

// A file database opened read-only refuses every write: each operation
// stops with false and a record 11030, and nothing changes.
TEST(QlTopoDangleRefusedWrites, ReadOnlyFileDatabase)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // Each operation finds something to do here: the ends at 10 and 10.2 can merge, the line at x
    // = 5 can be extended by 0.5 to y = 0, and the last one is a free line of length 0.5. Only
    // then is a write tried and refused.
    const std::vector<DangleTestParts> lines = {DangleTestSeg({0, 0}, {10, 0}), DangleTestSeg({10.2, 0}, {20, 0}),
                                                DangleTestSeg({5, 0.5}, {5, 5}), DangleTestSeg({30, 0}, {30.5, 0})};
    const SourcePtr source = ReadOnlyLines(folder, [&](QlDatasetVector& dataset) {
        DangleTestWrite(dataset, lines);
    });
    ASSERT_NE(source, nullptr);
    QlDatasetVector* dataset = LinesOf(*source);
    // Runs one operation and collects what it logs. The lines are then compared with those
    // written, coordinates included, because extension and merging would change the shapes and
    // leave the ids alone.
    auto refused = [&](const std::function<unsigned char()>& work) {
        // Preset to 1 so that only a false returned by the operation passes the check.
        unsigned char result = 1;
        int records = 0;
        for (const QlLogItem& item : Logged([&] { result = work(); }))
            records += item.m_nResID == 11030;
        EXPECT_FALSE(result);
        EXPECT_GE(records, 1);
        DangleTestExpect(*dataset, lines);
    };
    // One builder serves all three calls: the removal uses the dangle tolerance of 1, the merging
    // the merge tolerance of 0.5, and the extension takes its distance as an argument. As nothing
    // is written, each call starts from the same lines.
    DangleTestBuilder builder(1, 0.5);
    refused([&] { return builder.TopoEditClearSmallDangleLine(dataset); });
    refused([&] { return builder.TopoEditExtendDangleLine(0, dataset, 1, 0); });
    refused([&] { return builder.TopoEditMergeCloseNode(dataset); });
    source->Close();
}

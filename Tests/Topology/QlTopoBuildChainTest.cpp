// Chains of lines on both providers: pseudo-node merging and smoothing after
// merge, their edge cases as tables, an unknown field, batches of new lines
// and a source that refuses appends.
#include "TopoTestKit.h"

#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using ChainTestPoints = std::vector<QlPoint2D>;

// The builder with the batch size of smoothing reachable.
class ChainTestBuilder : public QlTopoBuild {
public:
    // Returns a reference to a static, so a value assigned through it holds for every builder
    // until it is put back.
    static int& Batch() { return s_smoothBatch; }
};

// Lowers the batch of smoothing for a scope.
struct ChainTestBatch {
    // Keeps the old value before overwriting it; the destructor puts it back even when an ASSERT
    // leaves the test early.
    explicit ChainTestBatch(int value) : saved(ChainTestBuilder::Batch()) { ChainTestBuilder::Batch() = value; }
    ~ChainTestBatch() { ChainTestBuilder::Batch() = saved; }
    int saved;
};

// Writes the lines (each a list of parts) with the values of the field
// "Tag" when the dataset has it; the ids.
std::vector<int> ChainTestWrite(QlDatasetVector& dataset, const std::vector<std::vector<ChainTestPoints>>& lines,
                                bool tagged = true)
{
    std::vector<int> ids;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return ids;
    // Line k gets the tag 100 + k. A refused line does not use up its tag, so this holds only when
    // no id is -1, which is why the edge-case tests check that first.
    int tag = 100;
    for (const auto& parts : lines) {
        QlGeoLine line;
        for (const auto& part : parts)
            line.AddSub(part.data(), int(part.size()));
        if (rs->AddNew(&line, 0) == -1) {
            // Holds the refused line's place, so that ids stays parallel to lines.
            ids.push_back(-1);
            continue;
        }
        // The value has to be set between AddNew and Update, while the new record is still being
        // edited.
        if (tagged)
            rs->SetFieldValue(QlString("Tag"), QlVariant(tag));
        ++tag;
        ids.push_back(rs->Update());
    }
    dataset.ReleaseRecordset(rs);
    return ids;
}

// A line as it was read back. tag stays -1 when the dataset has no such field, and points holds
// the points of all parts in one run.
struct ChainTestRecord {
    int id;
    int tag;
    int parts;
    ChainTestPoints points;
};

// Reads all records with one geometry pointer that is passed along from row to row and deleted
// once at the end. An empty result also stands for a query that failed.
std::vector<ChainTestRecord> ChainTestRead(QlDatasetVector& dataset)
{
    std::vector<ChainTestRecord> records;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return records;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ChainTestRecord record{rs->GetID(), -1, 0, {}};
        QlVariant value;
        if (rs->GetFieldValue(QlString("Tag"), value))
            record.tag = value.ToInt();
        if (rs->GetGeometry(geometry) && geometry)
            if (auto* line = dynamic_cast<QlGeoLine*>(geometry)) {
                record.parts = line->GetSubCount();
                // GetPoints(0) is the start of the first part and GetPointCount counts all parts,
                // so a line of two parts with two points each gives four points. parts tells it
                // from a single line of four.
                record.points.assign(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
            }
        records.push_back(record);
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return records;
}

// Compares two lines regardless of direction, since a merge may run either way along the chain. b
// is taken by value so that it can be reversed here.
bool ChainTestSame(const ChainTestPoints& a, ChainTestPoints b)
{
    auto equal = [](const ChainTestPoints& p, const ChainTestPoints& q) {
        if (p.size() != q.size())
            return false;
        for (size_t k = 0; k < p.size(); ++k)
            if (std::fabs(p[k].x - q[k].x) > 1e-12 || std::fabs(p[k].y - q[k].y) > 1e-12)
                return false;
        return true;
    };
    if (equal(a, b))
        return true;
    std::reverse(b.begin(), b.end());
    return equal(a, b);
}

// Wider than the tolerance of ChainTestSame, because it also compares the ends of smoothed lines,
// whose points are calculated.
bool ChainTestNear(const QlPoint2D& a, const QlPoint2D& b) { return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9; }

// Returns null when the dataset could not be created, so callers assert on it before use.
QlDatasetVector* ChainTestDataset(Store& store, bool tagged = true)
{
    QlDatasetVector* dataset = store.NewDataset("Lines", QlDataset::Line);
    if (dataset && tagged)
        dataset->CreateField("Tag", QlFieldInfo::Int32, 4, 0);
    return dataset;
}

// ---- Pseudo-node merging --------------------------------------------------------------

struct MergeTestCase {
    const char* name;
    // The nesting is lines, then parts of a line, then points, hence the many braces in the
    // tables.
    std::vector<std::vector<ChainTestPoints>> lines;
    // The lines after the merge (up to direction), with the index of the
    // input line whose record holds each, -1 when either may.
    std::vector<std::pair<int, ChainTestPoints>> expected;
};

// Runs each row on a fresh dataset and looks for the expected lines by shape, since neither the
// order of the records nor the direction of a merged line is fixed.
TEST(QlTopoMergePseudoNode, EdgeCases)
{
    const std::vector<MergeTestCase> cases = {
        {"end to start", {{{{0, 0}, {1, 0}}}, {{{1, 0}, {2, 0}, {2, 1}}}}, {{1, {{0, 0}, {1, 0}, {2, 0}, {2, 1}}}}},
        {"both start at the node", {{{{1, 0}, {0, 0}}}, {{{1, 0}, {2, 0}}}}, {{1, {{0, 0}, {1, 0}, {2, 0}}}}},
        {"both end at the node", {{{{0, 0}, {1, 0}}}, {{{2, 0}, {1, 0}}}}, {{1, {{0, 0}, {1, 0}, {2, 0}}}}},
        {"three lines, two pseudo nodes",
         {{{{0, 0}, {1, 0}}}, {{{2, 0}, {1, 0}}}, {{{2, 0}, {3, 0}, {3, 1}}}},
         {{-1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}}}}},
        {"five lines in mixed directions, four pseudo nodes",
         {{{{1, 0}, {0, 0}}}, {{{1, 0}, {2, 0}}}, {{{3, 0}, {2, 0}}}, {{{3, 0}, {4, 1}}}, {{{5, 0}, {4, 1}}}},
         {{-1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 0}}}}},
        {"a V whose halves are joined before its middle",
         {{{{0, 4}, {1, 3}}}, {{{2, 2}, {1, 3}}}, {{{2, 2}, {3, 3}}}, {{{4, 4}, {3, 3}}}},
         {{-1, {{0, 4}, {1, 3}, {2, 2}, {3, 3}, {4, 4}}}}},
        {"three ends at a node",
         {{{{0, 0}, {1, 0}}}, {{{1, 0}, {2, 0}}}, {{{1, 0}, {1, 1}}}},
         {{0, {{0, 0}, {1, 0}}}, {1, {{1, 0}, {2, 0}}}, {2, {{1, 0}, {1, 1}}}}},
        {"one line's two ends", {{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}, {{0, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}},
        {"ring of two lines",
         {{{{0, 0}, {1, 0}, {1, 1}}}, {{{1, 1}, {0, 1}, {0, 0}}}},
         {{-1, {}}}},  // one closed line of five points, checked below
        {"no pseudo node", {{{{0, 0}, {1, 0}}}}, {{0, {{0, 0}, {1, 0}}}}},
        {"a line of several parts",
         {{{{0, 0}, {1, 0}}, {{5, 5}, {6, 6}}}, {{{1, 0}, {2, 0}}}},
         {{0, {{0, 0}, {1, 0}, {5, 5}, {6, 6}}}, {1, {{1, 0}, {2, 0}}}}},
        {"a line of equal points", {{{{3, 3}, {3, 3}}}, {{{5, 0}, {6, 0}}}}, {{0, {{3, 3}, {3, 3}}}, {1, {{5, 0}, {6, 0}}}}},
    };
    for (const MergeTestCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnEachProvider([&](Store& store) {
            QlDatasetVector* dataset = ChainTestDataset(store);
            ASSERT_NE(dataset, nullptr);
            const std::vector<int> ids = ChainTestWrite(*dataset, c.lines);
            ASSERT_EQ(std::count(ids.begin(), ids.end(), -1), 0);
            QlTopoBuild builder;
            unsigned char merged = 0;
            std::string logged;
            // Collects the ids of the logged messages so that a failed merge can say why.
            for (const QlLogItem& item : Logged([&] { merged = builder.TopoEditMergePseudoNode(dataset); }))
                logged += std::to_string(item.m_nResID) + " ";
            EXPECT_TRUE(merged) << logged;
            const std::vector<ChainTestRecord> after = ChainTestRead(*dataset);
            ASSERT_EQ(after.size(), c.expected.size());
            // Either node may become the start of the ring, so its points are not compared. Two
            // lines of three points share one at the join, which leaves 3 + 3 - 1 = 5, the first
            // repeated at the end. The return leaves only the lambda, so the other provider still
            // runs.
            if (std::string(c.name) == "ring of two lines") {
                ASSERT_EQ(after[0].points.size(), 5u);
                EXPECT_TRUE(ChainTestNear(after[0].points.front(), after[0].points.back()));
                return;
            }
            for (const auto& e : c.expected) {
                auto found = std::find_if(after.begin(), after.end(),
                                          [&](const ChainTestRecord& r) { return ChainTestSame(r.points, e.second); });
                ASSERT_NE(found, after.end());
                // With -1 the row leaves open which input record survives, and then only the shape
                // is checked.
                if (e.first >= 0) {
                    EXPECT_EQ(found->id, ids[size_t(e.first)]);
                    EXPECT_EQ(found->tag, 100 + e.first) << "the kept record keeps its attributes";
                }
            }
        });
    }
}

// A null dataset and one without lines are both refused. A dataset with lines but no pseudo node
// succeeds, as the table above shows.
TEST(QlTopoMergePseudoNode, RefusedArguments)
{
    QlTopoBuild builder;
    EXPECT_FALSE(builder.TopoEditMergePseudoNode(nullptr));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = ChainTestDataset(store);
        ASSERT_NE(dataset, nullptr);
        EXPECT_FALSE(builder.TopoEditMergePseudoNode(dataset));
    });
}

// ---- Smoothing after merge ------------------------------------------------------------

TEST(QlTopoSmoothAfterMerge, EdgeCases)
{
    // The cases sit ten units apart in x, which keeps them from touching and lets the test find
    // each result by its position.
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = ChainTestDataset(store);
        ASSERT_NE(dataset, nullptr);
        // 0: an open line; 1: a two-point line; 2-4: a chain in mixed
        // directions; 5: a closed line; 6-8: a node of three ends.
        const std::vector<int> ids = ChainTestWrite(
            *dataset, {{{{0, 0}, {1, 1}, {2, 0}}},
                       {{{10, 0}, {14, 3}}},
                       {{{20, 0}, {21, 0}}},
                       {{{22, 1}, {21, 0}}},
                       {{{22, 1}, {23, 0}}},
                       {{{30, 0}, {31, 0}, {31, 1}, {30, 0}}},
                       {{{40, 0}, {41, 0}}},
                       {{{41, 0}, {42, 0}}},
                       {{{41, 0}, {41, 1}}}});
        ASSERT_EQ(std::count(ids.begin(), ids.end(), -1), 0);
        ChainTestBuilder builder;
        QlString field("Tag");
        ASSERT_TRUE(builder.TopoSmoothAfterMerge(dataset, field, 4));
        const std::vector<ChainTestRecord> after = ChainTestRead(*dataset);
        // Nine lines went in. The chain of three becomes one line, while the three lines at the
        // node of three ends stay apart: 9 - 2 = 7.
        ASSERT_EQ(after.size(), 7u);
        for (const ChainTestRecord& r : after) {
            EXPECT_EQ(std::find(ids.begin(), ids.end(), r.id), ids.end()) << "every line was replaced";
            ASSERT_GE(r.points.size(), 2u);
        }
        // Finds a line by the smaller x of its two ends, whichever way it runs. The ranges used
        // below hold one line each; the three lines at x = 40 share a range and are not looked up.
        auto starting = [&](double x0, double x1) -> const ChainTestRecord* {
            for (const ChainTestRecord& r : after) {
                const double lo = std::min(r.points.front().x, r.points.back().x);
                if (lo >= x0 && lo < x1)
                    return &r;
            }
            return nullptr;
        };
        const ChainTestRecord* open = starting(0, 5);
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(ChainTestNear(open->points.front(), {0, 0}) && ChainTestNear(open->points.back(), {2, 0}));
        // More points than the three it had shows that the line was really smoothed, while its
        // ends stayed where they were.
        EXPECT_GT(open->points.size(), 3u);
        EXPECT_EQ(open->tag, 100);

        const ChainTestRecord* straight = starting(10, 15);
        ASSERT_NE(straight, nullptr);
        // The line through (10,0) and (14,3) satisfies 3(x - 10) = 4y; at its end both sides are
        // 12.
        for (const QlPoint2D& p : straight->points)
            EXPECT_NEAR(3 * (p.x - 10) - 4 * p.y, 0, 1e-9) << "a two-point line stays straight";

        const ChainTestRecord* chain = starting(20, 25);
        ASSERT_NE(chain, nullptr);
        // The chain may be followed from either end, so the direction is read from the result and
        // the checks below adapt to it.
        const bool fromLeft = ChainTestNear(chain->points.front(), {20, 0});
        EXPECT_TRUE(ChainTestNear(fromLeft ? chain->points.back() : chain->points.front(), {23, 0}));
        // The chain's nodes have x = 20, 21, 22 and 23, so x has to move one way throughout. A
        // line joined in the wrong direction would make it jump back.
        for (size_t k = 1; k < chain->points.size(); ++k)
            EXPECT_EQ(chain->points[k].x >= chain->points[k - 1].x, fromLeft) << "the chain is followed in order";
        // The chain's lines carry the tags 102, 103 and 104. From the left the last one followed
        // is 104, from the right it is 102.
        EXPECT_EQ(chain->tag, fromLeft ? 104 : 102) << "the value of the chain's last line";

        const ChainTestRecord* ring = starting(30, 35);
        ASSERT_NE(ring, nullptr);
        // A closed line stays closed and keeps its start: both ends remain at (30,0).
        EXPECT_TRUE(ChainTestNear(ring->points.front(), {30, 0}) && ChainTestNear(ring->points.back(), {30, 0}));
        EXPECT_EQ(ring->tag, 105);
    });
}

// With 0 or 1 subdivisions there is nothing to smooth. The call still succeeds, and unchanged ids
// show that no line was replaced.
TEST(QlTopoSmoothAfterMerge, NothingSmoothedKeepsTheLines)
{
    for (int subdivisions : {0, 1}) {
        SCOPED_TRACE(subdivisions);
        OnEachProvider([&](Store& store) {
            QlDatasetVector* dataset = ChainTestDataset(store);
            ASSERT_NE(dataset, nullptr);
            const std::vector<int> ids = ChainTestWrite(*dataset, {{{{0, 0}, {1, 1}, {2, 0}}}, {{{5, 5}, {6, 5}}}});
            ChainTestBuilder builder;
            QlString field("Tag");
            EXPECT_TRUE(builder.TopoSmoothAfterMerge(dataset, field, subdivisions));
            EXPECT_EQ(ReadIDs(*dataset), ids);
        });
    }
}

// A field the dataset lacks is refused before anything is written.
TEST(QlTopoSmoothAfterMerge, UnknownFieldIsRefused)
{
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = ChainTestDataset(store);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> ids = ChainTestWrite(*dataset, {{{{0, 0}, {1, 1}, {2, 0}}}});
        ChainTestBuilder builder;
        QlString field("Missing");
        // Starts as true, so the test fails if the call never assigns it.
        unsigned char result = 1;
        int records = 0;
        for (const QlLogItem& item : Logged([&] { result = builder.TopoSmoothAfterMerge(dataset, field, 4); }))
            records += item.m_nResID == 11051;
        EXPECT_FALSE(result);
        EXPECT_EQ(records, 1);
        EXPECT_EQ(ReadIDs(*dataset), ids);
        EXPECT_FALSE(builder.TopoSmoothAfterMerge(nullptr, field, 4));
    });
}

// New lines beyond a batch reach the dataset in several appends.
TEST(QlTopoSmoothAfterMerge, BatchesArriveWhole)
{
    // Seven new lines in batches of two make three full batches and a last one with a single line,
    // so the remainder is tested too.
    ChainTestBatch batch(2);
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = ChainTestDataset(store);
        ASSERT_NE(dataset, nullptr);
        std::vector<std::vector<ChainTestPoints>> lines;
        // Line k covers x from 10k to 10k + 2 and touches no other, so each one is a chain of its
        // own and none are joined.
        for (int k = 0; k < 7; ++k)
            lines.push_back({{{double(10 * k), 0}, {double(10 * k + 1), 1}, {double(10 * k + 2), 0}}});
        const std::vector<int> ids = ChainTestWrite(*dataset, lines);
        ChainTestBuilder builder;
        QlString field("Tag");
        ASSERT_TRUE(builder.TopoSmoothAfterMerge(dataset, field, 3));
        const std::vector<ChainTestRecord> after = ChainTestRead(*dataset);
        ASSERT_EQ(after.size(), 7u);
        std::vector<int> tags;
        for (const ChainTestRecord& r : after) {
            EXPECT_EQ(std::find(ids.begin(), ids.end(), r.id), ids.end());
            tags.push_back(r.tag);
        }
        std::sort(tags.begin(), tags.end());
        // Every tag appears exactly once, so no batch was lost or appended twice.
        EXPECT_EQ(tags, (std::vector<int>{100, 101, 102, 103, 104, 105, 106}));
    });
}

// More than one batch of the default size.
TEST(QlTopoSmoothAfterMerge, MoreThan3000Chains)
{
    // Runs on the workspace provider alone, unlike the other smoothing tests on writable data.
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* dataset = ChainTestDataset(store);
    ASSERT_NE(dataset, nullptr);
    std::vector<std::vector<ChainTestPoints>> lines;
    // Lays short diagonals on a grid of 60 columns with a spacing of 3: k = 61 runs from (3,3) to
    // (4,4). No two lines share an end, so 3005 lines stay 3005 chains.
    for (int k = 0; k < 3005; ++k)
        lines.push_back({{{double(3 * (k % 60)), double(3 * (k / 60))}, {double(3 * (k % 60) + 1), double(3 * (k / 60) + 1)}}});
    ChainTestWrite(*dataset, lines);
    ChainTestBuilder builder;
    QlString field("Tag");
    ASSERT_TRUE(builder.TopoSmoothAfterMerge(dataset, field, 2));
    const std::vector<ChainTestRecord> after = ChainTestRead(*dataset);
    // Stops on a wrong count before thousands of records are looked at one by one.
    ASSERT_EQ(after.size(), 3005u);
    for (const ChainTestRecord& r : after)
        ASSERT_EQ(r.points.size(), 9u) << "three spans of three points";
}

// A source that refuses appends: false, and no line is lost.
TEST(QlTopoSmoothAfterMerge, RefusedAppendDeletesNothing)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // The lambda fills the dataset while it can still be written; the source that comes back
    // refuses changes.
    const SourcePtr source = ReadOnlyLines(folder, [&](QlDatasetVector& dataset) {
        ASSERT_TRUE(dataset.CreateField("Tag", QlFieldInfo::Int32, 4, 0));
        // The third line starts at (2,0), where the first one ends. That gives the merge at the
        // end of the test a pseudo node to join and smoothing a chain of two.
        ChainTestWrite(dataset, {{{{0, 0}, {1, 1}, {2, 0}}}, {{{5, 0}, {6, 1}}}, {{{2, 0}, {2, 5}}}});
    });
    ASSERT_NE(source, nullptr);
    QlDatasetVector* dataset = LinesOf(*source);
    const std::vector<int> before = ReadIDs(*dataset);
    ASSERT_EQ(before.size(), 3u);
    ChainTestBuilder builder;
    QlString field("Tag");
    EXPECT_FALSE(builder.TopoSmoothAfterMerge(dataset, field, 4));
    // Old lines may be deleted only after the new ones have been appended. In the other order a
    // refused append would lose them, so the same three ids must still be there.
    EXPECT_EQ(ReadIDs(*dataset), before);
    // The merge meets the pseudo node at (2,0), cannot store the joined line and has to report
    // that, again without dropping a record.
    EXPECT_FALSE(builder.TopoEditMergePseudoNode(dataset)) << "a refused join";
    EXPECT_EQ(ReadIDs(*dataset), before);
    source->Close();
}

}  // namespace

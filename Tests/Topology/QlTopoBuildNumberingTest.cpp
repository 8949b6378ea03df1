// Node numbering for polygon building: ends ordered by angle at their node,
// the insertion rule for equal angles, the interval, the lines that take
// part, and the removal of an arc from the numbering.
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoFile.h"
#include "TopoTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Makes the numbering steps callable from the tests by using-declarations alone; SetInterval is
// used as the base class offers it.
class NumberingTestBuilder : public QlTopoBuild {
public:
    using QlTopoBuild::ReleaseTopoFile;
    using QlTopoBuild::RemoveErrorArcEx;
    using QlTopoBuild::TopoEditNodeID;
    using QlTopoBuild::TopoEditNodesIdentifyEx;
};

// Filled directly by ReadAt from the node store of TopoEditNodesIdentifyEx, so the three fields
// must keep the order and width of that store's record.
struct NumberingTestHead {
    int32_t nodeIndex, firstEnd, endCount;
};

// The numbering of a dataset, every node's references in order.
struct NumberingTestResult {
    bool ok = false;
    // Indexed by node; each inner list holds signed 1-based line ordinals, positive for a start
    // and negative for an end.
    std::vector<std::vector<int>> nodes;
    // The 0-based node index of each line's start and end, indexed by the line's ordinal minus 1.
    std::vector<int> fromNode, toNode;
};

// Numbers the dataset into arrays owned by this function. The parameter lines is the number of
// lines that take part, not of all records, and it must not be too small, since it sizes those
// arrays.
NumberingTestResult NumberingTestRun(NumberingTestBuilder& builder, QlDatasetVector* dataset, int lines)
{
    NumberingTestResult result;
    QlArray<TNodeIndexPN> nodes;
    // Every line contributes two references and one from- and to-node; the rest is spare room.
    std::vector<int> endRefs(2 * lines + 2, 0), from(lines + 1, 0), to(lines + 1, 0);
    int* e = endRefs.data();
    int* f = from.data();
    int* t = to.data();
    int count = 0;
    // Takes the addresses of the pointers, but the answers are read from the vectors afterwards,
    // so this relies on the buffers being filled in place.
    result.ok = builder.TopoEditNodeID(dataset, nodes, &e, count, &f, &t);
    if (!result.ok)
        return result;
    EXPECT_EQ(count, nodes.GetSize());
    // Copies each node's slice of the references, first to first + count, so the result no longer
    // depends on the local arrays.
    for (int i = 0; i < nodes.GetSize(); ++i)
        result.nodes.emplace_back(endRefs.begin() + nodes[i].first,
                                  endRefs.begin() + nodes[i].first + nodes[i].count);
    result.fromNode.assign(from.begin(), from.begin() + lines);
    result.toNode.assign(to.begin(), to.begin() + lines);
    return result;
}

// The same from the store numbering, the from- and to-node arrays from the
// slot stores.
NumberingTestResult NumberingTestRunEx(NumberingTestBuilder& builder, QlDatasetVector* dataset, int lines)
{
    NumberingTestResult result;
    QlTopoFile *nodeStore = nullptr, *refStore = nullptr, *startStore = nullptr, *endStore = nullptr;
    int count = 0;
    result.ok = builder.TopoEditNodesIdentifyEx(dataset, &nodeStore, &refStore, count, &startStore, &endStore);
    if (!result.ok)
        return result;
    for (int i = 0; i < count; ++i) {
        NumberingTestHead head{};
        nodeStore->ReadAt(&head, unsigned(i), 1);
        EXPECT_EQ(head.nodeIndex, i);
        std::vector<int> refs(size_t(std::max(head.endCount, 0)));
        // Reads one reference at a time from firstEnd on, so a wrong slice shows up in the node it
        // belongs to.
        for (int j = 0; j < head.endCount; ++j)
            refStore->ReadAt(&refs[j], unsigned(head.firstEnd + j), 1);
        result.nodes.push_back(refs);
    }
    for (int k = 0; k < lines; ++k) {
        TEndSlot a{}, b{};
        startStore->ReadAt(&a, unsigned(k), 1);
        endStore->ReadAt(&b, unsigned(k), 1);
        // Slots count nodes from 1, the from-array of the other numbering from 0; the subtraction
        // makes the two comparable. A slot left at 0 becomes -1, which NumberingTestNodeAt answers
        // with an empty list.
        result.fromNode.push_back(a.nodeNumber - 1);
        result.toNode.push_back(b.nodeNumber - 1);
        // The range test comes first because the node number is used as an index. The check then
        // follows the slot back: its position in that node must hold the start of this very line.
        if (a.nodeNumber > 0 && a.nodeNumber <= count) {
            EXPECT_EQ(result.nodes[a.nodeNumber - 1][a.position - 1], k + 1);
        }
    }
    EXPECT_FALSE(nodeStore->Failed() || refStore->Failed() || startStore->Failed() || endStore->Failed());
    builder.ReleaseTopoFile(&nodeStore);
    builder.ReleaseTopoFile(&refStore);
    builder.ReleaseTopoFile(&startStore);
    builder.ReleaseTopoFile(&endStore);
    return result;
}

// Both numberings; they agree where the interval plays no part.
NumberingTestResult NumberingTestBoth(NumberingTestBuilder& builder, QlDatasetVector* dataset, int lines)
{
    // Runs both ways on the same builder and reports every difference without stopping. If both
    // answer false their lists are empty and agree, so callers still have to check ok.
    NumberingTestResult memory = NumberingTestRun(builder, dataset, lines);
    NumberingTestResult stores = NumberingTestRunEx(builder, dataset, lines);
    EXPECT_EQ(memory.ok, stores.ok);
    EXPECT_EQ(memory.nodes, stores.nodes);
    EXPECT_EQ(memory.fromNode, stores.fromNode);
    EXPECT_EQ(memory.toNode, stores.toNode);
    return memory;
}

// Lines written with their VnTopoError values (0 where not given).
QlDatasetVector* NumberingTestLines(Store& store, const Shapes& shapes, const std::vector<int>& errors = {})
{
    QlDatasetVector* dataset = store.NewDataset("NumberingLines", QlDataset::Line);
    if (!dataset)
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (size_t i = 0; i < shapes.size(); ++i) {
        rs->AddNew(shapes[i].get(), 0);
        // A shape beyond the end of errors gets no explicit value, which lets most tests leave the
        // list out.
        if (i < errors.size())
            rs->SetFieldValue(QlString("VnTopoError"), QlVariant(errors[i]));
        EXPECT_GT(rs->Update(), 0);
    }
    // The recordset goes back before the dataset is handed to the numbering.
    dataset->ReleaseRecordset(rs);
    return dataset;
}

// Looks up the node at one end of a line, with ordinal counted from 0 over the lines that take
// part. A node index out of range gives an empty list, so a bad numbering fails a comparison and
// not the process.
std::vector<int> NumberingTestNodeAt(const NumberingTestResult& r, int ordinal, bool start)
{
    const int node = start ? r.fromNode[ordinal] : r.toNode[ordinal];
    return node >= 0 && node < int(r.nodes.size()) ? r.nodes[node] : std::vector<int>();
}

}  // namespace

TEST(QlTopoBuildNumbering, EndsAreOrderedByAngleAtTheirNode)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        // Seen from the origin the lines leave at 90, 180 and 0 degrees, so ascending angle gives
        // 3, 1, 2 whatever the order of writing. The three far ends add a node each, 4 in all.
        shapes.push_back(Line({{0, 0}, {0, 1}}));
        shapes.push_back(Line({{0, 0}, {-1, 0}}));
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        QlDatasetVector* dataset = NumberingTestLines(store, shapes);
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        NumberingTestResult r = NumberingTestBoth(builder, dataset, 3);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.nodes.size(), 4u);
        EXPECT_EQ(NumberingTestNodeAt(r, 0, true), (std::vector<int>{3, 1, 2}));
    });
}

TEST(QlTopoBuildNumbering, OneLineGivesTwoNodesStartFirst)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        QlDatasetVector* dataset = NumberingTestLines(store, shapes);
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        NumberingTestResult r = NumberingTestBoth(builder, dataset, 1);
        ASSERT_TRUE(r.ok);
        // References count lines from 1 and carry the side in their sign, while the node indexes
        // in the two arrays below start at 0.
        EXPECT_EQ(r.nodes, (std::vector<std::vector<int>>{{1}, {-1}}));
        EXPECT_EQ(r.fromNode, std::vector<int>{0});
        EXPECT_EQ(r.toNode, std::vector<int>{1});
    });
}

// Equal angles: a later end goes before the equal end where the bisection
// stops, so two give later-first and four give 3, 4, 2, 1.
TEST(QlTopoBuildNumbering, EqualAnglesFollowTheInsertionRule)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        // Each line leaves the origin along the x axis and bends only at its second point, so all
        // four have angle 0. Traced: 2 goes before 1; 3 stops at the first entry, giving 3, 2, 1;
        // 4 stops at the middle entry 2 and goes before it, giving 3, 4, 2, 1.
        for (int i = 1; i <= 4; ++i)
            shapes.push_back(Line({{0, 0}, {double(i), 0}, {double(i), 1}}));
        QlDatasetVector* dataset = NumberingTestLines(store, shapes);
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        NumberingTestResult r = NumberingTestBoth(builder, dataset, 4);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(NumberingTestNodeAt(r, 0, true), (std::vector<int>{3, 4, 2, 1}));
    });
    OnEachProvider([](Store& store) {
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        shapes.push_back(Line({{0, 0}, {2, 0}}));
        QlDatasetVector* dataset = NumberingTestLines(store, shapes);
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        NumberingTestResult r = NumberingTestBoth(builder, dataset, 2);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(NumberingTestNodeAt(r, 0, true), (std::vector<int>{2, 1}));
    });
}

// Ends within the interval form one node, in one cell and on both sides of
// a cell border (the border of the 2 x 2 grid lies at x = 5).
TEST(QlTopoBuildNumbering, EndsWithinTheIntervalJoinAcrossCells)
{
    // nodes is the count expected with the interval, storeNodes the count from the store
    // numbering, which does not use it. Two lines have 4 ends, so 3 means that a and b became one
    // node. In the first case they are about 0.57 apart yet join at 0.5: the interval is compared
    // per axis, 0.4 each. In the fourth case the gap of 2e-6 exceeds 1e-6 and they stay apart.
    struct Case {
        const char* name;
        QlPoint2D a, b;
        double interval;
        size_t nodes, storeNodes;
    };
    const Case cases[] = {
        {"one cell, interval 0.5", {0, 0}, {0.4, 0.4}, 0.5, 3, 4},
        {"one cell, default interval", {0, 0}, {0.4, 0.4}, 0, 4, 4},
        {"across the border", {5 - 1e-6, 4}, {5 + 1e-6, 4}, 1e-5, 3, 4},
        {"across the border, apart", {5 - 1e-6, 4}, {5 + 1e-6, 4}, 1e-6, 4, 4},
        {"across the border within 1e-10", {5 - 3e-11, 4}, {5 + 3e-11, 4}, 1e-10, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnEachProvider([&](Store& store) {
            Shapes shapes;
            shapes.push_back(Line({{0, 10}, c.a}));
            shapes.push_back(Line({c.b, {10, 0}}));
            QlDatasetVector* dataset = NumberingTestLines(store, shapes);
            ASSERT_NE(dataset, nullptr);
            NumberingTestBuilder builder;
            builder.SetInterval(c.interval);
            // Calls the two numberings separately, since NumberingTestBoth expects equal results
            // and these differ once the interval exceeds 1e-10.
            NumberingTestResult r = NumberingTestRun(builder, dataset, 2);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.nodes.size(), c.nodes);
            // The store numbering joins only ends equal within 1e-10.
            NumberingTestResult stores = NumberingTestRunEx(builder, dataset, 2);
            ASSERT_TRUE(stores.ok);
            EXPECT_EQ(stores.nodes.size(), c.storeNodes);
            if (c.nodes == 3) {
                // A count of 3 alone would not tell which ends were joined; this shows it was the
                // end of the first line and the start of the second.
                EXPECT_EQ(r.toNode[0], r.fromNode[1]);
            }
        });
    }
}

// Only lines with VnTopoError 0 are numbered, and ordinals count only them;
// none gives false.
TEST(QlTopoBuildNumbering, OnlyLinesWithoutErrorTakePart)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        shapes.push_back(Line({{5, 5}, {6, 6}}));
        shapes.push_back(Line({{1, 0}, {1, 1}}));
        // The middle line is left out, so the third line written becomes ordinal 2 and the
        // argument lines below is 2, not 3.
        QlDatasetVector* dataset = NumberingTestLines(store, shapes, {0, 1, 0});
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        NumberingTestResult r = NumberingTestBoth(builder, dataset, 2);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.nodes.size(), 3u);
        EXPECT_EQ(r.toNode[0], r.fromNode[1]);
        // At (1, 0) the second numbered line leaves at 90 degrees and the first one, seen from its
        // end, at 180, so 2 stands before -1.
        EXPECT_EQ(NumberingTestNodeAt(r, 0, false), (std::vector<int>{2, -1}));
    });
    OnEachProvider([](Store& store) {
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 0}}));
        shapes.push_back(Line({{0, 0}, {0, 1}}));
        // Two different nonzero values, to show that the test is for 0 and not for one particular
        // error.
        QlDatasetVector* dataset = NumberingTestLines(store, shapes, {1, 7});
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        EXPECT_FALSE(NumberingTestBoth(builder, dataset, 2).ok);
    });
    NumberingTestBuilder builder;
    // A null dataset must be answered with false by both numberings, without a store being
    // touched.
    EXPECT_FALSE(NumberingTestBoth(builder, nullptr, 1).ok);
}

// A line whose points all coincide has no direction: both its ends get
// angle 0, before the end at 90 degrees.
TEST(QlTopoBuildNumbering, LineWithoutDirectionHasAngleZero)
{
    OnEachProvider([](Store& store) {
        Shapes shapes;
        shapes.push_back(Line({{1, 0}, {1, 0}, {1, 0}}));
        shapes.push_back(Line({{1, 0}, {1, 1}}));
        QlDatasetVector* dataset = NumberingTestLines(store, shapes);
        ASSERT_NE(dataset, nullptr);
        NumberingTestBuilder builder;
        NumberingTestResult r = NumberingTestBoth(builder, dataset, 2);
        ASSERT_TRUE(r.ok);
        // The line's start 1 goes in first, its end -1 has the same angle and goes before it, and
        // the start of the other line follows at 90 degrees.
        EXPECT_EQ(NumberingTestNodeAt(r, 1, true), (std::vector<int>{-1, 1, 2}));
    });
}

// Calls the removal on hand-made arrays, with no dataset. The arc is given by its 0-based index,
// so index 1 means the references 2 and -2.
TEST(QlTopoBuildNumbering, RemoveErrorArcExTakesTheArcOutOfBothNodes)
{
    // Node 0 holds {+1, -2, +3}; node 1 holds {-1, +2, -3}.
    QlArray<TNodeIndexPN> nodes;
    nodes.Add({0, 3});
    nodes.Add({3, 3});
    std::vector<int> endRefs = {1, -2, 3, -1, 2, -3};
    std::vector<int> from = {0, 1, 0}, to = {1, 0, 1};
    // Arc 1 starts with polygon values 5 and 6, unlike its neighbours, so the overwriting with -2
    // is visible and the others can be seen to stay.
    std::vector<int> left = {-1, 5, -1}, right = {-1, 6, -1};
    int* e = endRefs.data();
    int* f = from.data();
    int* t = to.data();
    int* l = left.data();
    int* r = right.data();
    NumberingTestBuilder builder;
    builder.RemoveErrorArcEx(nodes, &e, &f, &t, &l, &r, 1);
    EXPECT_EQ(nodes[0].count, 2);
    EXPECT_EQ(nodes[1].count, 2);
    // Each node closes the gap within its own slice and lowers its count; first stays. Node 0 goes
    // from 1, -2, 3 to 1, 3 and its third slot keeps the old 3, beyond the count and no longer
    // part of the node. Node 1 likewise ends as -1, -3 with a stale -3.
    EXPECT_EQ(endRefs, (std::vector<int>{1, 3, 3, -1, -3, -3}));
    EXPECT_EQ(left, (std::vector<int>{-1, -2, -1}));
    EXPECT_EQ(right, (std::vector<int>{-1, -2, -1}));
    // The removed arc keeps its from- and to-node; only the node lists and the polygon arrays tell
    // that it is gone.
    EXPECT_EQ(from, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(to, (std::vector<int>{1, 0, 1}));

    // A closed arc: both its references go from the one node.
    QlArray<TNodeIndexPN> loop;
    loop.Add({0, 3});
    // References 1 and -1 are the two ends of arc 0 in the same node, with 2 between them, so the
    // removal has to take out two entries that are not adjacent.
    std::vector<int> loopRefs = {1, 2, -1};
    std::vector<int> loopFrom = {0, 0}, loopTo = {0, 0};
    e = loopRefs.data();
    f = loopFrom.data();
    t = loopTo.data();
    // l and r still point at the arrays of the first part, which have room for arc 0.
    builder.RemoveErrorArcEx(loop, &e, &f, &t, &l, &r, 0);
    EXPECT_EQ(loop[0].count, 1);
    // With a count of 1 just the first slot still belongs to the node, so the stale ones behind it
    // are not checked.
    EXPECT_EQ(loopRefs[0], 2);
}

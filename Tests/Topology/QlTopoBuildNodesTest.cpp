// Node identification: the fixed cases, bad input, a brute-force grouping
// of all ends on lattice pieces and a soup, disk stores against memory
// stores, on both providers.
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoFile.h"

#include "TopoTestKit.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Qel;
using namespace TopoTestKit;

// Raises protected parts of the builder to public through using-declarations, so a test can run
// node identification and handle its stores directly. It adds no state of its own.
class NodesTestBuild : public QlTopoBuild {
public:
    NodesTestBuild() = default;
    using QlTopoBuild::InitTopoFile;
    using QlTopoBuild::ReleaseTopoFile;
    using QlTopoBuild::TopoEditNodesIdentify;
    // Hands out the static itself by reference, so an assignment through it changes the threshold
    // for every builder in the process until someone puts the old value back.
    static int& Threshold() { return s_diskThreshold; }
};

// The disk threshold lowered while alive.
struct NodesTestDiskStores {
    // The initializer list runs before the body, so saved holds the old threshold by the time the
    // body overwrites it.
    explicit NodesTestDiskStores(int threshold) : saved(NodesTestBuild::Threshold())
    {
        NodesTestBuild::Threshold() = threshold;
    }
    // Restoring in the destructor also covers an early return from a failed ASSERT_ and an
    // exception, so a lowered threshold cannot leak into the next test.
    ~NodesTestDiskStores() { NodesTestBuild::Threshold() = saved; }
    int saved;
};

// Copies the first count records of a store into a vector of T, which must match the record the
// store was made with. A null store with a positive count yields count zeroed records, not an
// empty vector, and a negative count yields an empty one.
template <typename T>
std::vector<T> NodesTestRead(QlTopoFile* store, int count)
{
    std::vector<T> records(size_t(std::max(count, 0)));
    // Testing count before the cast matters: a count of -1 turned into unsigned would ask for
    // about four billion records.
    if (store && count > 0)
        store->ReadAt(records.data(), 0, unsigned(count));
    return records;
}

// What one run of TopoEditNodesIdentify answered, read out of its stores.
struct NodesTestResult {
    bool ok = false;
    // Set from the dynamic type of the node store, so a test can tell that the lowered threshold
    // really switched the store kind.
    bool disk = false;
    // Each record names its slice of refs: endCount references starting at firstEnd.
    std::vector<TNodeRecord> nodes;
    // A reference is the 1-based ordinal of a line, positive for its start and negative for its
    // end. Counting from 1 is what lets the sign work, since 0 has none.
    std::vector<int32_t> refs;
    // One point per line, indexed by ordinal minus 1. These four and the slots stay empty when the
    // run was made without line stores.
    std::vector<QlPoint2D> first, last, second, penult;
    // The way back from a line to its node: slot k tells the 1-based node number of that end of
    // line k + 1 and its 1-based position among the node's references.
    std::vector<TEndSlot> startSlots, endSlots;
};

// Runs the identification on a builder of its own and copies all answers into vectors before the
// stores are released, so the result outlives both. When the call answers false, everything except
// ok keeps its default.
NodesTestResult NodesTestRun(QlDatasetVector* dataset, bool withLineStores)
{
    NodesTestBuild build;
    NodesTestResult result;
    QlTopoFile *nodes = nullptr, *refs = nullptr;
    QlTopoFile* line[6] = {};
    int count = -1;
    result.ok = build.TopoEditNodesIdentify(dataset, &nodes, &refs, count, &line[0], &line[1], &line[2], &line[3],
                                            &line[4], &line[5], withLineStores);
    if (result.ok) {
        result.disk = dynamic_cast<QlTopoDiskFile*>(nodes) != nullptr;
        result.nodes = NodesTestRead<TNodeRecord>(nodes, count);
        // The call returns the number of nodes but not of references, so their number is the sum
        // of the nodes' endCount.
        int total = 0;
        for (const TNodeRecord& node : result.nodes)
            total += node.endCount;
        result.refs = NodesTestRead<int32_t>(refs, total);
        if (withLineStores) {
            // The line stores are read for all records of the dataset, including one that the
            // identification skipped, because ordinals count those too.
            const int n = dataset->GetObjectCount();
            result.first = NodesTestRead<QlPoint2D>(line[0], n);
            result.last = NodesTestRead<QlPoint2D>(line[1], n);
            result.second = NodesTestRead<QlPoint2D>(line[2], n);
            result.penult = NodesTestRead<QlPoint2D>(line[3], n);
            result.startSlots = NodesTestRead<TEndSlot>(line[4], n);
            result.endSlots = NodesTestRead<TEndSlot>(line[5], n);
        }
        // Asked after the reads above, so a failed read is noticed as well as a failed write.
        EXPECT_FALSE(nodes->Failed() || refs->Failed());
    }
    // Reached on failure too, so stores made before the call gave up are handed back while the
    // builder still exists.
    build.ReleaseTopoFile(&nodes);
    build.ReleaseTopoFile(&refs);
    for (QlTopoFile*& store : line)
        build.ReleaseTopoFile(&store);
    return result;
}

// Writes the shapes into a new line dataset in their order, which makes shape k the line with
// ordinal k + 1. If the dataset cannot be made, null comes back after a non-fatal failure, so
// callers assert on the pointer before using it.
QlDatasetVector* NodesTestLines(Store& store, const char* name, const Shapes& shapes)
{
    QlDatasetVector* dataset = store.NewDataset(name, QlDataset::Line);
    EXPECT_NE(dataset, nullptr);
    if (dataset) {
        EXPECT_EQ(Write(*dataset, shapes).size(), shapes.size());
    }
    return dataset;
}

// The references of the node holding ref.
std::vector<int32_t> NodesTestEndsOf(const NodesTestResult& result, int32_t ref)
{
    // A plain scan over all nodes. A reference held by no node gives an empty list, which then
    // fails the comparison in the caller instead of reading out of range.
    for (const TNodeRecord& node : result.nodes)
        for (int e = 0; e < node.endCount; ++e)
            if (result.refs[size_t(node.firstEnd + e)] == ref)
                return std::vector<int32_t>(result.refs.begin() + node.firstEnd,
                                            result.refs.begin() + node.firstEnd + node.endCount);
    return {};
}

// The TOP*.TMP files of the temporary folder.
std::set<std::string> NodesTestTempFiles()
{
    std::set<std::string> names;
    std::error_code ec;
    // With the error code overload a folder that cannot be opened gives an empty range instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(QlFile::GetTemporaryPath().Cstr(), ec)) {
        const std::string name = entry.path().filename().string();
        // The length test keeps size() - 4 from wrapping around: a file named just "TOP" passes
        // the prefix test with length 3, and substr would throw on the wrapped position.
        if (name.rfind("TOP", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".TMP")
            names.insert(name);
    }
    return names;
}

// Brute force: the ends of the lines in reading order, ordered by the cell
// of the grid the operation lays over the dataset's bounds inflated by its
// node-snap tolerance, then grouped greedily: an untaken end opens a node
// and takes every later untaken end equal to it.
struct NodesTestOracle {
    // Parallel to ends: points[i] is the coordinate of the end that opened node i, ends[i] its
    // references with the opening one first.
    std::vector<QlPoint2D> points;
    std::vector<std::vector<int32_t>> ends;
};

// Reads the bounds and the tolerance from the dataset as they are now, so it has to be called
// after the run it is compared with, because that run may replace the tolerance.
NodesTestOracle NodesTestBruteForce(QlDatasetVector* dataset, const Shapes& shapes)
{
    QlRect2D bounds = dataset->GetBounds();
    const double tolerance = dataset->GetToleranceNodeSnap();
    bounds.Inflate(tolerance, tolerance);
    // Cells per side grow with the root of the number of lines: 1 line gives 2, 3 lines give 2, 4
    // lines give 3, 1860 lines give 44.
    const int g = int(std::floor(std::sqrt(double(shapes.size())))) + 1;
    // When top is the greater y, h is negative and so is q.y - bounds.top, so the quotient is
    // positive and row 0 is the one with the greatest y.
    const double w = (bounds.right - bounds.left) / g, h = (bounds.bottom - bounds.top) / g;
    // Compares as double before converting, so a huge quotient never reaches the int cast. A point
    // on the far edge, quotient g, falls into the last cell g - 1.
    auto clamp = [g](double v) { return v < 0 ? 0 : v >= g ? g - 1 : int(v); };
    struct End {
        long cell;
        size_t order;
        QlPoint2D point;
        int32_t ref;
    };
    std::vector<End> ends;
    for (size_t k = 0; k < shapes.size(); ++k) {
        const auto* line = static_cast<const QlGeoLine*>(shapes[k].get());
        const QlPoint2D* p = line->GetPoints(0);
        const QlPoint2D both[2] = {p[0], p[line->GetPointCount() - 1]};
        // Start before end, line after line: this is the reading order that decides between ends
        // of one cell.
        for (int side = 0; side < 2; ++side) {
            const QlPoint2D q = both[side];
            const long cell = long(clamp((q.y - bounds.top) / h)) * g + clamp((q.x - bounds.left) / w);
            ends.push_back({cell, ends.size(), q, side == 0 ? int32_t(k + 1) : -int32_t(k + 1)});
        }
    }
    // Has to be stable. Ends of one cell must keep their reading order, since that order decides
    // which end opens a node and how the references inside it follow each other.
    std::stable_sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.cell < b.cell; });
    NodesTestOracle oracle;
    std::vector<bool> taken(ends.size());
    for (size_t a = 0; a < ends.size(); ++a) {
        if (taken[a])
            continue;
        oracle.points.push_back(ends[a].point);
        oracle.ends.push_back({ends[a].ref});
        // Compares with the opening end only, never with ends taken later. With x at 0, 6e-11 and
        // 1.2e-10 the second joins the first, while the third opens its own node although it is
        // only 6e-11 from the second. The start at a + 1 is why the opening end itself need not be
        // marked as taken.
        for (size_t b = a + 1; b < ends.size(); ++b)
            if (!taken[b] && std::fabs(ends[b].point.x - ends[a].point.x) < 1e-10 &&
                std::fabs(ends[b].point.y - ends[a].point.y) < 1e-10) {
                taken[b] = true;
                oracle.ends.back().push_back(ends[b].ref);
            }
    }
    return oracle;
}

// Demands the same nodes in the same order with the same references, not merely the same grouping.
// Being a void function lets it use ASSERT_, which leaves only this function; the calling test
// goes on.
void NodesTestCheckAgainstOracle(const NodesTestResult& result, const NodesTestOracle& oracle,
                                 const Shapes& shapes)
{
    ASSERT_TRUE(result.ok);
    // Must stop here on a mismatch, because the loop indexes the oracle by the result's node
    // number.
    ASSERT_EQ(result.nodes.size(), oracle.points.size());
    int32_t t = 0;
    for (size_t i = 0; i < result.nodes.size(); ++i) {
        const TNodeRecord& node = result.nodes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(node.nodeIndex, int32_t(i));
        // t sums the counts so far, so this proves that the nodes' slices follow one another in
        // refs without gap or overlap.
        EXPECT_EQ(node.firstEnd, t);
        // Exact comparison on purpose: a node takes the coordinates of its opening end unchanged,
        // with no averaging over the ends joined to it.
        EXPECT_EQ(node.point.x, oracle.points[i].x);
        EXPECT_EQ(node.point.y, oracle.points[i].y);
        ASSERT_EQ(node.endCount, int32_t(oracle.ends[i].size()));
        for (int e = 0; e < node.endCount; ++e) {
            const int32_t ref = result.refs[size_t(t + e)];
            EXPECT_EQ(ref, oracle.ends[i][size_t(e)]);
            if (!result.startSlots.empty()) {
                // The slots must be the inverse of refs. If node index 4 holds -3 as its second
                // reference, then endSlots[2] must be node number 5, position 2.
                const TEndSlot slot = (ref > 0 ? result.startSlots : result.endSlots)[size_t(std::abs(ref)) - 1];
                EXPECT_EQ(slot.nodeNumber, int32_t(i + 1));
                EXPECT_EQ(slot.position, e + 1);
            }
        }
        t += node.endCount;
    }
    if (!result.first.empty()) {
        for (size_t k = 0; k < shapes.size(); ++k) {
            const auto* line = static_cast<const QlGeoLine*>(shapes[k].get());
            const QlPoint2D* p = line->GetPoints(0);
            const int m = line->GetPointCount();
            // Points must come back exactly as written. p[1] and p[m - 2] need lines of at least
            // two points.
            EXPECT_TRUE(result.first[k] == p[0] && result.last[k] == p[m - 1] && result.second[k] == p[1] &&
                        result.penult[k] == p[m - 2])
                << k;
        }
    }
}

// The lattice of cols x rows cells cut into one line per cell side.
Shapes NodesTestLatticePieces(int cols, int rows, double cell)
{
    // Gives (rows + 1) * cols horizontal pieces, then (cols + 1) * rows vertical ones; 30 x 30
    // makes 1860. Pieces that meet compute the corner by the same product, so their ends are equal
    // to the bit.
    Shapes shapes;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c < cols; ++c)
            shapes.push_back(Line({{c * cell, r * cell}, {(c + 1) * cell, r * cell}}));
    for (int c = 0; c <= cols; ++c)
        for (int r = 0; r < rows; ++r)
            shapes.push_back(Line({{c * cell, r * cell}, {c * cell, (r + 1) * cell}}));
    return shapes;
}

bool NodesTestSame(const NodesTestResult& a, const NodesTestResult& b)
{
    // Compares bytes, which is stricter than ==: 0.0 and -0.0 differ here. The empty test keeps a
    // possibly null data() away from memcmp.
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    // The separate expectations show which array differs; the return value repeats them as one
    // answer for the caller.
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_TRUE(same(a.nodes, b.nodes));
    EXPECT_TRUE(same(a.refs, b.refs));
    EXPECT_TRUE(same(a.first, b.first) && same(a.last, b.last) && same(a.second, b.second) &&
                same(a.penult, b.penult));
    EXPECT_TRUE(same(a.startSlots, b.startSlots) && same(a.endSlots, b.endSlots));
    return a.ok == b.ok && same(a.nodes, b.nodes) && same(a.refs, b.refs) && same(a.first, b.first) &&
           same(a.last, b.last) && same(a.second, b.second) && same(a.penult, b.penult) &&
           same(a.startSlots, b.startSlots) && same(a.endSlots, b.endSlots);
}

}  // namespace

TEST(QlTopoBuildNodes, SmallCasesOnBothProviders)
{
    // The distance cases straddle the limit of 1e-10: a gap of 5e-11 joins the two starts and
    // leaves 3 nodes of 4 ends, a gap of 2e-10 leaves all 4. In the last case each corner of the
    // triangle holds the end of one line and the start of another, so 6 ends make 3 nodes.
    struct Case {
        const char* name;
        std::vector<std::vector<QlPoint2D>> lines;
        int32_t ref;                   // the node holding this end ...
        std::vector<int32_t> ends;     // ... has these ends
        size_t nodeCount;
    } cases[] = {
        {"shared start", {{{0, 0}, {1, 0}}, {{0, 0}, {0, 1}}}, 1, {1, 2}, 3},
        {"closed line", {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, 1, {1, -1}, 1},
        {"5e-11 apart", {{{0, 0}, {1, 1}}, {{5e-11, 0}, {1, -1}}}, 1, {1, 2}, 3},
        {"2e-10 apart", {{{0, 0}, {1, 1}}, {{2e-10, 0}, {1, -1}}}, 1, {1}, 4},
        {"a shared end and a shared start", {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}, {{2, 0}, {0, 0}}}, -2, {-2, 3}, 3},
    };
    OnEachProvider([&](Store& store) {
        {
            // One line (0, 0)-(1, 1): a 2 x 2 grid, the top row first.
            Shapes one;
            one.push_back(Line({{0, 0}, {1, 1}}));
            QlDatasetVector* dataset = NodesTestLines(store, "one", one);
            ASSERT_NE(dataset, nullptr);
            // Traced: (1, 1) lies in row 0, column 1, cell 1; (0, 0) lies in row 1, column 0, cell
            // 2. So the line's end opens node 0 and its start node 1, and the references read -1,
            // 1.
            const NodesTestResult result = NodesTestRun(dataset, true);
            ASSERT_TRUE(result.ok);
            ASSERT_EQ(result.nodes.size(), 2u);
            EXPECT_EQ(result.nodes[0].point, QlPoint2D(1, 1));
            EXPECT_EQ(result.nodes[1].point, QlPoint2D(0, 0));
            EXPECT_EQ(result.nodes[1].nodeIndex, 1);
            EXPECT_EQ(result.nodes[1].firstEnd, 1);
            EXPECT_EQ(result.refs, (std::vector<int32_t>{-1, 1}));
            // A line of two points: its second point is its last, its
            // penultimate its first.
            EXPECT_EQ(result.second[0], QlPoint2D(1, 1));
            EXPECT_EQ(result.penult[0], QlPoint2D(0, 0));
            EXPECT_EQ(result.startSlots[0].nodeNumber, 2);
            EXPECT_EQ(result.endSlots[0].nodeNumber, 1);
            EXPECT_EQ(result.endSlots[0].position, 1);
        }
        // The cases share one store, so each dataset gets a name of its own.
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "small" + std::to_string(number++);
            Shapes shapes;
            for (const auto& points : c.lines)
                shapes.push_back(Line(points));
            QlDatasetVector* dataset = NodesTestLines(store, name.c_str(), shapes);
            ASSERT_NE(dataset, nullptr);
            const NodesTestResult result = NodesTestRun(dataset, false);
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.nodes.size(), c.nodeCount);
            EXPECT_EQ(NodesTestEndsOf(result, c.ref), c.ends);
        }
    });
}

TEST(QlTopoBuildNodes, BadInput)
{
    OnEachProvider([&](Store& store) {
        NodesTestBuild build;
        QlTopoFile *nodes = nullptr, *refs = nullptr;
        int count = 7;
        // Null: record 11003.
        bool ok = true;
        // ok starts as true, so the false checked below can only come from the call.
        auto logged = Logged([&] {
            ok = build.TopoEditNodesIdentify(nullptr, &nodes, &refs, count, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, 0);
        });
        EXPECT_FALSE(ok);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].m_nResID, 11003);

        // Empty: false, the stores given stay.
        QlDatasetVector* empty = NodesTestLines(store, "empty", Shapes());
        ASSERT_NE(empty, nullptr);
        ASSERT_TRUE(build.InitTopoFile(&nodes, 1, 4, 1));
        ASSERT_TRUE(build.InitTopoFile(&refs, 1, 4, 1));
        // The call receives the addresses of both pointers and could replace them; these copies
        // show that it did not.
        QlTopoFile *heldNodes = nodes, *heldRefs = refs;
        QlTopoFile* line[6] = {};
        EXPECT_FALSE(build.TopoEditNodesIdentify(empty, &nodes, &refs, count, &line[0], &line[1], &line[2],
                                                 &line[3], &line[4], &line[5], 1));
        EXPECT_EQ(nodes, heldNodes);
        EXPECT_EQ(refs, heldRefs);
        for (QlTopoFile* made : line)
            EXPECT_EQ(made, nullptr);
        build.ReleaseTopoFile(&nodes);
        build.ReleaseTopoFile(&refs);

        // A record with a coordinate that is not finite is skipped; it keeps
        // its ordinal.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {1, 1}}));
        shapes.push_back(Line({{nan, 0}, {1, 1}}));
        shapes.push_back(Line({{1, 1}, {2, 2}}));
        QlDatasetVector* withNan = NodesTestLines(store, "nan", shapes);
        ASSERT_NE(withNan, nullptr);
        const NodesTestResult result = NodesTestRun(withNan, true);
        ASSERT_TRUE(result.ok);
        // If the line was stored, the third line is ordinal 3. Its neighbour's finite end at (1,
        // 1) must not appear in the node there either: one bad coordinate takes both ends of the
        // record out.
        if (withNan->GetObjectCount() == 3) {
            for (int32_t ref : result.refs)
                EXPECT_NE(std::abs(ref), 2);
            EXPECT_EQ(NodesTestEndsOf(result, -1), (std::vector<int32_t>{-1, 3}));
        } else {  // the provider refused the line
            // With the line refused there are only two records, so the last line written moves up
            // to ordinal 2.
            EXPECT_EQ(NodesTestEndsOf(result, -1), (std::vector<int32_t>{-1, 2}));
        }
    });
}

TEST(QlTopoBuildNodes, TolerancesAndBounds)
{
    // 0 is reset to the defaults; -1 (inverted bounds) and 1e300 (every end
    // in one cell) are used as they are; the nodes stay those of the brute
    // force.
    const Shapes shapes = Soup(60, 8, 5);
    struct Case {
        double tolerance;
        bool reset;
    } cases[] = {{0, true}, {-1, false}, {1e300, false}, {1e-3, false}};
    OnEachProvider([&](Store& store) {
        int number = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.tolerance);
            const std::string name = "tolerance" + std::to_string(number++);
            QlDatasetVector* dataset = NodesTestLines(store, name.c_str(), shapes);
            ASSERT_NE(dataset, nullptr);
            dataset->SetToleranceNodeSnap(c.tolerance);
            // The order matters: the run replaces a tolerance of 0, and the brute force below must
            // lay its grid with the value the run used.
            const NodesTestResult result = NodesTestRun(dataset, false);
            if (c.reset)
                EXPECT_GT(dataset->GetToleranceNodeSnap(), 0);
            else
                EXPECT_EQ(dataset->GetToleranceNodeSnap(), c.tolerance);
            NodesTestCheckAgainstOracle(result, NodesTestBruteForce(dataset, shapes), shapes);
        }
    });
}

TEST(QlTopoBuildNodes, EndsEqualAcrossACellBorderAreOneNode)
{
    OnEachProvider([&](Store& store) {
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {10, 10}}));
        shapes.push_back(Line({{0, 10}, {10, 0}}));
        // The lines added later lie inside this square, so the probe has the same bounds as the
        // final dataset and its tolerance can be carried over.
        QlDatasetVector* probe = NodesTestLines(store, "border0", shapes);
        ASSERT_NE(probe, nullptr);
        ASSERT_TRUE(NodesTestRun(probe, false).ok);  // sets the tolerances
        QlRect2D bounds = probe->GetBounds();
        const double tolerance = probe->GetToleranceNodeSnap();
        bounds.Inflate(tolerance, tolerance);
        // Three lines: a 2 x 2 grid; the border between the columns.
        const double w = (bounds.right - bounds.left) / 2;
        const double border = bounds.left + w;
        double x0 = border, x1 = border;
        // Steps through neighbouring doubles until the quotient drops below 1, because rounding
        // may put the computed border on either side. The next loop does the same upwards for x1.
        while (std::floor((x0 - bounds.left) / w) >= 1)
            x0 = std::nextafter(x0, -1e9);
        while (std::floor((x1 - bounds.left) / w) < 1)
            x1 = std::nextafter(x1, 1e9);
        // Moves both a little further out. The gap grows to about 4e-11, still under the 1e-10
        // within which ends are equal, as the assertion confirms.
        x0 -= 2e-11;
        x1 += 2e-11;
        ASSERT_LT(x1 - x0, 1e-10);
        shapes.push_back(Line({{x0, 3}, {4, 3}}));
        shapes.push_back(Line({{x1, 3}, {7, 3}}));
        QlDatasetVector* dataset = NodesTestLines(store, "border1", shapes);
        ASSERT_NE(dataset, nullptr);
        dataset->SetToleranceNodeSnap(tolerance);
        const NodesTestResult result = NodesTestRun(dataset, true);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(NodesTestEndsOf(result, 3), (std::vector<int32_t>{3, 4}));
        EXPECT_EQ(result.startSlots[3].position, 2);
        EXPECT_EQ(result.startSlots[3].nodeNumber, result.startSlots[2].nodeNumber);
    });
}

TEST(QlTopoBuildNodes, ManyEndsAtOnePoint)
{
    Shapes shapes;
    // The far ends run over x 0 to 49 and y 1 to 60, so all 3000 differ and none falls on the
    // origin. Together with the centre that makes 3001 nodes.
    for (int i = 0; i < 3000; ++i)
        shapes.push_back(Line({{0, 0}, {double(i % 50), double(1 + i / 50)}}));
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = NodesTestLines(store, "star", shapes);
        ASSERT_NE(dataset, nullptr);
        const NodesTestResult result = NodesTestRun(dataset, false);
        const std::vector<int32_t> ends = NodesTestEndsOf(result, 1);
        ASSERT_EQ(ends.size(), 3000u);
        // All these starts share one cell, so reading order alone decides and the references must
        // rise from 1 to 3000.
        for (int i = 0; i < 3000; ++i)
            EXPECT_EQ(ends[size_t(i)], i + 1);
        EXPECT_EQ(result.nodes.size(), 3001u);
    });
}

TEST(QlTopoBuildNodes, LatticeAndSoupAgainstBruteForce)
{
    const Shapes lattice = NodesTestLatticePieces(30, 30, 10);
    const Shapes soup = Soup(400, 40, 11);
    OnEachProvider([&](Store& store) {
        for (const Shapes* shapes : {&lattice, &soup}) {
            const char* name = shapes == &lattice ? "lattice" : "soup";
            SCOPED_TRACE(name);
            QlDatasetVector* dataset = NodesTestLines(store, name, *shapes);
            ASSERT_NE(dataset, nullptr);
            const NodesTestResult memory = NodesTestRun(dataset, true);
            EXPECT_FALSE(memory.disk);
            NodesTestCheckAgainstOracle(memory, NodesTestBruteForce(dataset, *shapes), *shapes);
            if (shapes == &lattice) {
                // One node per corner of the lattice. The grid has 44 columns about 6.8 wide,
                // narrower than the piece length of 10, so the first cell holds nothing but the
                // two ends at its corner.
                EXPECT_EQ(memory.nodes.size(), 31u * 31u);
                EXPECT_EQ(memory.nodes[0].endCount, 2);  // the top left corner
            }

            // Disk stores give the same records and leave no file.
            const std::set<std::string> before = NodesTestTempFiles();
            NodesTestResult disk;
            {
                // The inner block ends the lowering right after the run, so the next shapes are
                // again identified in memory first.
                NodesTestDiskStores lowered(0);
                disk = NodesTestRun(dataset, true);
            }
            EXPECT_TRUE(disk.disk);
            EXPECT_TRUE(NodesTestSame(memory, disk));
            for (const std::string& file : NodesTestTempFiles())
                EXPECT_TRUE(before.count(file)) << file << " left in the temporary folder";
        }
    });
}

// Building and querying the file database's R-tree: the split rules on small
// item sets, the shape limits, and window queries against a brute-force
// oracle, before and after the stored form and after removals.
#include "TestSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "KdbPlusEngine/QlRTreeBud.h"
#include "KdbPlusEngine/RTreeTestUtil.h"

using namespace RTreeTest;

namespace {

// Create is given a unit, while the buds are called directly with a capacity. A leaf's capacity is
// 50 times the unit, so 5 corresponds to 250 and the two constants must change together.
const int Unit = 5;
const int Capacity = 250;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Items whose bounds are not valid are left out, because a tree does not take them in. This is the
// list of keys a freshly built tree should hold.
std::vector<int> SortedKeys(const QlArray<QlRTreeNodeItem>& items)
{
    std::vector<int> keys;
    for (const QlRTreeNodeItem& item : items)
        if (item.bounds.IsValid())
            keys.push_back(item.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Every item with finite bounds lies in exactly one leaf of one tree.
void ExpectPartition(const QlRTree& tree, const QlArray<QlRTreeNodeItem>& items)
{
    // Both trees are joined before sorting, so a key that is missing, or stored once in each tree,
    // makes the lists differ. A one-tree build has a null second tree, which adds no keys.
    std::vector<int> keys = ShapeOf(tree.GetFirstTree(), &items).keys;
    const std::vector<int> second = ShapeOf(tree.GetSecondTree(), &items).keys;
    keys.insert(keys.end(), second.begin(), second.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, SortedKeys(items));
}

std::unique_ptr<QlRTreeBud> BudOf(const QlArray<QlRTreeNodeItem>& items)
{
    auto bud = std::make_unique<QlRTreeBud>(items);
    for (int i = 0; i < items.GetSize(); ++i)
        bud->AddIndex(i);
    // The bounds are computed after the indices have been added, since they are to cover exactly
    // those items.
    bud->CalculateBound();
    return bud;
}

// Working space for the cut-line search, one entry for each candidate line. The count is the
// rounded square root of the item count, so 251 items (root 15.84) need 16 entries. It must match
// what the search uses, because only a bare pointer is passed on.
std::vector<tagScanLineInfo> InfoFor(int n)
{
    return std::vector<tagScanLineInfo>(static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(n)))));
}

// Two clusters of points, near (0, 0) and near (100, 100).
QlArray<QlRTreeNodeItem> Clusters(int low, int high)
{
    // The first low items lie between 0 and 0.5 in both directions, the rest between 99.5 and 100.
    // A line through the gap therefore has exactly low items on one side and high on the other,
    // whichever way it runs.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0, 0.5);
    QlArray<QlRTreeNodeItem> items;
    for (int i = 0; i < low + high; ++i) {
        const double at = i < low ? 0 : 99.5;
        const double x = at + jitter(rng), y = at + jitter(rng);
        items.Add(QlRTreeNodeItem(KeyOf(i), QlRect2D(x, y, x, y)));
    }
    return items;
}

// ---- Split rules ---------------------------------------------------------

TEST(QlRTreeBuild, CapacityDecidesWhetherABudSplits)
{
    // A full bud does not split: 250 items still fit, 251 do not.
    const struct {
        int n;
        unsigned char oneTree;
        bool split;
    } cases[] = {{250, 1, false}, {251, 1, true}, {250, 0, false}, {251, 0, true}, {1, 1, false}, {1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " points, one tree " << int(c.oneTree));
        const QlArray<QlRTreeNodeItem> items = Points(c.n, 10, 20, 100, 50, 7);
        EXPECT_EQ(BudOf(items)->NeedSplit(Capacity), c.n > Capacity);
        QlRTree tree;
        ASSERT_TRUE(tree.Create(items, Extent(items), Unit, c.oneTree));
        EXPECT_EQ(ShapeOf(tree.GetFirstTree()).leaves > 1, c.split);
        // A two-tree build creates the second tree even when no item is large enough to go there,
        // so it is null only in one-tree mode.
        EXPECT_EQ(tree.GetSecondTree() == nullptr, c.oneTree != 0);
        ExpectPartition(tree, items);
    }
}

TEST(QlRTreeBuild, TwoHundredPointsStoreOneLeafInItemOrder)
{
    const QlArray<QlRTreeNodeItem> items = Points(200, -3, 40, 10, 20, 3);
    QlRTree tree;
    ASSERT_TRUE(tree.Create(items, Extent(items), Unit, 1));
    const QlRect2D bounds = Extent(items);
    std::vector<int> keys;
    for (const QlRTreeNodeItem& item : items)
        keys.push_back(item.key);
    // Written out by hand: 1 for the first tree alone, a root branch with one leaf child, and the
    // leaf. Root and leaf have the same bounds because that leaf holds everything. With no split,
    // the keys stay in the order of the items.
    Form expected;
    expected.U8(1).Branch(bounds, {2}).Leaf(bounds, keys);
    EXPECT_EQ(Stored(tree), expected.bytes);
}

TEST(QlRTreeBuild, OneLargeObjectFormsTheSecondTreeAlone)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    QlArray<QlRTreeNodeItem> items;
    // Small boxes at most 2 by 2, spread over an extent of 1000 by 1000, against which the one box
    // of 700 by 600 stands out.
    for (int i = 0; i < 1000; ++i)
        items.Add(QlRTreeNodeItem(KeyOf(i), Box(u(rng) * 998, u(rng) * 998, u(rng) * 2, u(rng) * 2)));
    const int large = KeyOf(1000);
    items.Add(QlRTreeNodeItem(large, Box(100, 100, 700, 600)));
    QlRTree tree;
    ASSERT_TRUE(tree.Create(items, Extent(items), Unit, 0));
    const Shape second = ShapeOf(tree.GetSecondTree());
    EXPECT_EQ(second.leaves, 1);
    EXPECT_EQ(second.keys, std::vector<int>{large});
    EXPECT_EQ(ShapeOf(tree.GetFirstTree()).keys.size(), 1000u);

    QlArray<int> inside, partial;
    // The window from 300 to 350 lies wholly within the large box, which covers 100 to 800 across
    // and 100 to 700 upward. The box meets the window but is not contained in it, so its key has
    // to be reported as partial.
    tree.Query(Box(300, 300, 50, 50), inside, partial);
    EXPECT_NE(std::find(partial.begin(), partial.end(), large), partial.end());
    EXPECT_EQ(std::find(inside.begin(), inside.end(), large), inside.end());
}

TEST(QlRTreeBuild, FlatBudsNeverSplit)
{
    const struct {
        const char* name;
        double w, h;
    } cases[] = {{"vertical line", 0, 100}, {"horizontal line", 100, 0}, {"one point", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A width or height of 0 leaves no room for a line between the items. 3000 points, twelve
        // times the capacity, must then stay in a single leaf.
        const QlArray<QlRTreeNodeItem> items = Points(3000, 5, 5, c.w, c.h, 9);
        EXPECT_FALSE(BudOf(items)->NeedSplit(Capacity));
        for (unsigned char oneTree : {1, 0}) {
            QlRTree tree;
            ASSERT_TRUE(tree.Create(items, Extent(items), Unit, oneTree));
            const Shape shape = ShapeOf(tree.GetFirstTree());
            EXPECT_EQ(shape.leaves, 1);
            EXPECT_EQ(shape.keys.size(), 3000u);
        }
    }
}

TEST(QlRTreeBuild, ACutLineNeedsMoreThanAThirdOfTheCapacityOnEachSide)
{
    // Capacity / 3 is 83 in integer division and each side must hold more than that, so 84 is the
    // least that qualifies. The last case shows that choosing a line does not ask whether the bud
    // is over capacity: 84 and 84 make only 168.
    const struct {
        int low, high;
        bool found;
    } cases[] = {{83, 168, false}, {84, 167, true}, {168, 83, false}, {167, 84, true}, {84, 84, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " low, " << c.high << " high");
        const QlArray<QlRTreeNodeItem> items = Clusters(c.low, c.high);
        auto bud = BudOf(items);
        std::vector<tagScanLineInfo> info = InfoFor(items.GetSize());
        QlRTreeCutLine cut;
        EXPECT_EQ(bud->ChooseCutLine(Capacity, info.data(), cut), c.found);
        if (c.found) {
            EXPECT_EQ(cut.lowCount, c.low);
            EXPECT_EQ(cut.highCount, c.high);
            // Counts the low side again from the chosen position, as a check on the counts the
            // search put into the cut.
            EXPECT_EQ(bud->GetOldItemCount(cut.position, cut.vertical), c.low);
        }
        const int before = bud->GetEntryCount();
        const std::unique_ptr<QlRTreeNode> fresh = bud->Split(Capacity, info.data());
        EXPECT_EQ(fresh != nullptr, c.found);
        // A split keeps the low side in the bud and hands the high side to the new node. If no
        // line is found the bud must keep all its items.
        EXPECT_EQ(bud->GetEntryCount(), c.found ? c.low : before);
        if (fresh) {
            EXPECT_EQ(fresh->GetEntryCount(), c.high);
        }

        // Without a line the bud stays over capacity and becomes one leaf.
        if (c.low + c.high > Capacity && !c.found) {
            // The capacity is therefore no hard limit on a leaf: here one leaf holds 251 items.
            QlRTree tree;
            ASSERT_TRUE(tree.Create(items, Extent(items), Unit, 0));
            EXPECT_EQ(ShapeOf(tree.GetFirstTree()).leaves, 1);
        }
    }
}

// The horizontal search never takes the last candidate of its range, the
// vertical one does: with a single qualifying candidate only a vertical line
// is found.
TEST(QlRTreeBuild, HorizontalSearchLeavesOutTheLastCandidateOfItsRange)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> jitter(0, 0.1);
    QlArray<QlRTreeNodeItem> across, along;
    // With 251 items there are 16 candidates and 17 strips of about 100 / 17 = 5.9. The first
    // line, near 5.9, has 84 below and 167 above. The second, near 11.8, has 168 below and just 83
    // above. So the first is the one candidate that qualifies, and it is also the last of its
    // range.
    for (int i = 0; i < 251; ++i) {
        // 84 near 0, 84 between the first two candidates, 83 near 100 ...
        const double a = (i < 84 ? 0 : i < 168 ? 7 : 99.9) + jitter(rng);
        // ... and 83 against 168 across, where no line qualifies.
        const double b = (i < 83 ? 0 : 99.9) + jitter(rng);
        // The same two coordinates with the axes exchanged: across has the three groups one above
        // the other, along has them side by side. The 83 against 168 grouping on the other axis
        // keeps that direction from offering a line of its own.
        across.Add(QlRTreeNodeItem(KeyOf(i), QlRect2D(b, a, b, a)));
        along.Add(QlRTreeNodeItem(KeyOf(i), QlRect2D(a, b, a, b)));
    }
    std::vector<tagScanLineInfo> info = InfoFor(251);
    QlRTreeCutLine cut;
    EXPECT_FALSE(BudOf(across)->ChooseHorizontalCutLine(Capacity, info.data(), cut));
    // Choosing between both directions fails as well, since the horizontal search skips its one
    // candidate and the vertical one has none.
    EXPECT_FALSE(BudOf(across)->ChooseCutLine(Capacity, info.data(), cut));
    ASSERT_TRUE(BudOf(along)->ChooseCutLine(Capacity, info.data(), cut));
    EXPECT_EQ(cut.vertical, 1);
    EXPECT_EQ(cut.lowCount, 84);
}

TEST(QlRTreeBuild, EqualCostsTakeTheHorizontalLineOnlyForATallBud)
{
    const struct {
        const char* name;
        double w, h;
        bool columns;
        unsigned char vertical;
    } cases[] = {{"tall", 100, 200, false, 0},
                 {"wide", 200, 100, false, 1},
                 {"square", 100, 100, false, 1},
                 {"tall with cheaper vertical lines", 100, 200, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlArray<QlRTreeNodeItem> items;
        if (c.columns) {
            // Four columns of boxes a quarter as high as the bud: every
            // horizontal line crosses some, vertical lines between the
            // columns cross nothing.
            std::mt19937 rng(14);
            // All boxes are 1 wide and start at 0, 33, 66 or 99, so the bud is 100 wide. Being
            // tall would favour a horizontal line, but here the costs differ, and the cheaper
            // direction must win over the shape.
            std::uniform_real_distribution<double> u(0, 1);
            for (int i = 0; i < 1000; ++i)
                items.Add(QlRTreeNodeItem(KeyOf(i), Box((i % 4) * 33, u(rng) * c.h * 0.75, 1, c.h / 4)));
        } else {
            items = Points(1000, 0, 0, c.w, c.h, 4);
            // The two corner points fix the bud's bounds at exactly w by h. Random points alone
            // would fall slightly short, and for the square it would then be chance whether it
            // counts as taller than wide.
            items[0].bounds = QlRect2D(0, c.h, 0, c.h);
            items[1].bounds = QlRect2D(c.w, 0, c.w, 0);
        }
        auto bud = BudOf(items);
        std::vector<tagScanLineInfo> info = InfoFor(1000);
        QlRTreeCutLine cut;
        ASSERT_TRUE(bud->ChooseCutLine(Capacity, info.data(), cut));
        EXPECT_EQ(cut.vertical, c.vertical);
        // Points have no area, so any line costs 0 and the shape decides. In the columns case the
        // vertical line costs 0 because it runs between the columns.
        EXPECT_EQ(cut.cost, 0);
    }
}

TEST(QlRTreeBuild, AMiddleSplitWithEverythingOnOneSideSplitsNothing)
{
    // The bud is wider than high, so the line is x = 50: the long box has its
    // centre on it and every point lies left of it.
    QlArray<QlRTreeNodeItem> items = Points(300, 0, 0, 50, 1, 6);
    items[0].bounds = Box(0, 0, 100, 1);
    auto bud = BudOf(items);
    const QlRect2D bounds = bud->GetBounds();
    EXPECT_TRUE(bud->NeedSplit(Capacity));
    // Called without working space, Split cuts through the middle instead of searching for a line.
    // If one side would get nothing it returns null, which ends the splitting.
    EXPECT_EQ(bud->Split(Capacity), nullptr);
    EXPECT_EQ(bud->GetEntryCount(), 300);
    // An attempt that fails must restore the bud completely, its bounds as well as its items,
    // because it still becomes a leaf afterwards.
    EXPECT_EQ(bud->GetBounds(), bounds);

    QlRTree tree;
    ASSERT_TRUE(tree.Create(items, Extent(items), Unit, 1));
    EXPECT_EQ(ShapeOf(tree.GetFirstTree()).leaves, 1);
}

TEST(QlRTreeBuild, BranchesHoldAtMostTheRootOfTheCapacityPlusOneChildren)
{
    std::mt19937 rng(17);
    const QlArray<QlRTreeNodeItem> items = MixedItems(20000, 1000, rng);
    // The capacity is 50 times the unit and its root is truncated before one is added: 50 gives 7
    // + 1, 250 gives 15 + 1 and 1000 gives 31 + 1. Rounding 15.81 up, as the count of candidate
    // lines does, would give 17 for the second case.
    const struct {
        int unit, most;
    } cases[] = {{1, 8}, {5, 16}, {20, 32}};
    for (const auto& c : cases) {
        for (unsigned char oneTree : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "unit " << c.unit << ", one tree " << int(oneTree));
            QlRTree tree;
            ASSERT_TRUE(tree.Create(items, Extent(items), c.unit, oneTree));
            const Shape shape = ShapeOf(tree.GetFirstTree(), &items);
            // A branch that reached the limit nests further splits below it.
            if (shape.leaves >= c.most) {
                // With at least that many leaves the limit has to be reached exactly, so a branch
                // that starts nesting too early fails too, not only one that grows too wide.
                EXPECT_EQ(shape.maxChildren, c.most);
            } else {
                EXPECT_LE(shape.maxChildren, c.most);
            }
            // The second tree is only held to the upper limit, since it may have few leaves, or be
            // absent in one-tree mode.
            EXPECT_LE(ShapeOf(tree.GetSecondTree(), &items).maxChildren, c.most);
            ExpectPartition(tree, items);
        }
    }
}

TEST(QlRTreeBuild, CreateRefusesNoItemsAndNoCapacity)
{
    const QlArray<QlRTreeNodeItem> items = Points(300, 0, 0, 10, 10, 1);
    QlRTree tree;
    ASSERT_TRUE(tree.Create(items, Extent(items), Unit, 1));
    const std::vector<unsigned char> before = Stored(tree);
    // INT_MAX / 50 + 1 is 42949673, the smallest unit whose product with 50 no longer fits an int.
    for (int unit : {0, -5, INT_MAX / 50 + 1})
        EXPECT_FALSE(tree.Create(items, Extent(items), unit, 0)) << unit;
    EXPECT_FALSE(tree.Create(QlArray<QlRTreeNodeItem>(), QlRect2D(0, 1, 1, 0), Unit, 0));
    // A refused Create keeps the tree that was there, unlike a failed load, which empties it.
    EXPECT_EQ(Stored(tree), before);
}

// The cut-line choice computed the direct way: every candidate's cost summed
// item by item and its counts taken from the side rule.
QlRTreeCutLine ReferenceCutLine(const QlRTreeBud& bud, const QlArray<QlRTreeNodeItem>& items, bool vertical)
{
    // s items give c candidate lines, and these divide the extent into c + 1 strips of width w.
    // Line k lies at base + (k + 1) * w, so no candidate falls on the edge of the bud.
    const int s = bud.GetEntryCount();
    const int c = static_cast<int>(std::lround(std::sqrt(static_cast<double>(s))));
    const QlRect2D& b = bud.GetBounds();
    const double base = vertical ? b.left : b.bottom;
    const double w = (vertical ? b.Width() : b.Height()) / (c + 1);
    std::vector<double> cost(static_cast<size_t>(c), 0);
    for (int k = 0; k < c; ++k)
        for (int i : bud.GetIndices()) {
            const QlRect2D& r = items[i].bounds;
            const double lo = vertical ? r.left : r.bottom, hi = vertical ? r.right : r.top;
            if (std::floor((lo - base) / w) <= k && k < std::min<double>(c, std::floor((hi - base) / w)))
                cost[static_cast<size_t>(k)] += std::fabs(r.Width() * r.Height());
        }
    // first becomes the lowest line with enough items before it, last the highest with enough
    // items after it. The low count can only grow with k and the high count only shrink, so the
    // lines from first to last qualify on both sides. The starting values give an empty range when
    // either side is never met.
    int first = c, last = -1;
    for (int k = 0; k < c; ++k) {
        const double at = base + (k + 1) * w;
        if (first == c && bud.GetOldItemCount(at, vertical) > Capacity / 3)
            first = k;
        if (bud.GetNewItemCount(at, vertical) > Capacity / 3)
            last = k;
    }
    QlRTreeCutLine cut;
    cut.cost = DBL_MAX;
    // A horizontal search stops one short of last, the difference the test above relies on. The
    // strict comparison keeps the first of several equally cheap lines, and the test of found lets
    // the first candidate in even when its cost is not below DBL_MAX.
    for (int k = first; k <= (vertical ? last : last - 1); ++k)
        if (cost[static_cast<size_t>(k)] < cut.cost || !cut.found) {
            cut.found = true;
            cut.cost = cost[static_cast<size_t>(k)];
            cut.position = base + (k + 1) * w;
        }
    if (cut.found) {
        cut.lowCount = bud.GetOldItemCount(cut.position, vertical);
        // Taken as the remainder, so the two counts always add up to the whole bud, even for items
        // lying on the line.
        cut.highCount = s - cut.lowCount;
    }
    return cut;
}

TEST(QlRTreeBuild, CutLinesFollowTheirDefinition)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 251 + static_cast<int>(u(rng) * 1500);
        const double w = 1 + u(rng) * 1000, h = 1 + u(rng) * 1000;
        QlArray<QlRTreeNodeItem> items;
        for (int i = 0; i < n; ++i) {
            // About a third of the items are points. The cube makes most of the others small, and
            // in every third trial they may reach half the extent instead of a twentieth, so that
            // many of them cross several lines.
            const double size = u(rng) < 0.3 ? 0 : std::pow(u(rng), 3) * (trial % 3 == 0 ? 0.5 : 0.05);
            items.Add(QlRTreeNodeItem(KeyOf(i), Box(u(rng) * w, u(rng) * h, size * w, size * h * u(rng))));
        }
        auto bud = BudOf(items);
        std::vector<tagScanLineInfo> info = InfoFor(n);
        for (bool vertical : {true, false}) {
            QlRTreeCutLine cut;
            const bool found = vertical ? bud->ChooseVerticalCutLine(Capacity, info.data(), cut)
                                        : bud->ChooseHorizontalCutLine(Capacity, info.data(), cut);
            const QlRTreeCutLine expected = ReferenceCutLine(*bud, items, vertical);
            // The fields are compared whether or not a line was found. A search without a result
            // must therefore leave the cost at DBL_MAX and the rest as in a new QlRTreeCutLine.
            ASSERT_EQ(found, expected.found);
            // Costs and positions are compared exactly, without a tolerance. The reference must
            // therefore add the areas and compute the positions with the same rounding as the bud,
            // and a change of summation order on one side would show here.
            EXPECT_EQ(cut.cost, expected.cost);
            EXPECT_EQ(cut.position, expected.position);
            EXPECT_EQ(cut.lowCount, expected.lowCount);
            EXPECT_EQ(cut.highCount, expected.highCount);
        }
        // Both directions at once: the cheaper line, of equal costs the
        // horizontal one for a bud taller than wide.
        const QlRTreeCutLine v = ReferenceCutLine(*bud, items, true), z = ReferenceCutLine(*bud, items, false);
        QlRTreeCutLine cut;
        ASSERT_EQ(bud->ChooseCutLine(Capacity, info.data(), cut), v.found || z.found);
        if (v.found || z.found) {
            // Costs within 1e-10 of each other count as equal, and then the shape decides: only a
            // bud strictly taller than wide takes the horizontal line. If one direction found
            // nothing, the other is taken whatever it costs.
            const bool across = !v.found || (z.found && (std::fabs(v.cost - z.cost) < 1e-10
                                                             ? bud->GetBounds().Height() > bud->GetBounds().Width()
                                                             : z.cost < v.cost));
            EXPECT_EQ(cut.vertical, across ? 0 : 1);
            EXPECT_EQ(cut.position, across ? z.position : v.position);
            EXPECT_EQ(cut.lowCount, across ? z.lowCount : v.lowCount);
        }
    }
}

// ---- Queries -------------------------------------------------------------

TEST(QlRTreeQuery, WholeLeavesGoInsideAndMissesFindNothing)
{
    const QlArray<QlRTreeNodeItem> items = Points(200, 10, 10, 10, 10, 2);
    QlRTree tree;
    ASSERT_TRUE(tree.Create(items, Extent(items), Unit, 1));
    // The 200 points share one leaf between 10 and 20. Query judges whole leaves, so the window
    // from 15 to 25 reports all 200 as partial, including points far outside it. A NaN corner
    // meets nothing.
    const struct {
        const char* name;
        QlRect2D window;
        int inside, partial;
    } cases[] = {{"contains the leaf", Box(9, 9, 12, 12), 200, 0},
                 {"crosses the leaf", Box(15, 15, 10, 10), 0, 200},
                 {"misses every node", Box(30, 30, 5, 5), 0, 0},
                 {"not a rectangle", QlRect2D(NaN, 20, 20, 10), 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlArray<int> inside, partial;
        // The lists start with an entry already in them, so the exact sizes below show that Query
        // clears them first.
        inside.Add(1);
        partial.Add(1);
        EXPECT_EQ(tree.Query(c.window, inside, partial), c.inside + c.partial);
        EXPECT_EQ(inside.GetSize(), c.inside);
        EXPECT_EQ(partial.GetSize(), c.partial);
    }
    QlRTree empty;
    QlArray<int> inside, partial;
    EXPECT_EQ(empty.Query(Box(0, 0, 100, 100), inside, partial), 0);
}

TEST(QlRTreeQuery, AgreesWithBruteForceBeforeAndAfterTheStoredForm)
{
    std::mt19937 rng(20240531);
    const QlArray<QlRTreeNodeItem> items = MixedItems(100000, 1000, rng);
    const std::vector<bool> present(static_cast<size_t>(items.GetSize()), true);
    const std::vector<QlRect2D> windows = Windows(Extent(items), QlTest::Cases(120), rng);
    for (unsigned char oneTree : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "one tree " << int(oneTree));
        QlRTree tree;
        ASSERT_TRUE(tree.Create(items, Extent(items), Unit, oneTree));
        QlRTree loaded;
        ASSERT_TRUE(LoadBytes(loaded, Stored(tree)));
        for (const QlRect2D& window : windows) {
            CheckQuery(tree, items, present, window);
            QlArray<int> inside, partial, inside2, partial2;
            tree.Query(window, inside, partial);
            loaded.Query(window, inside2, partial2);
            // Passing both ends of both ranges compares lengths and order too. The stored form
            // keeps the order of nodes and keys, so a loaded tree reports its keys in the same
            // sequence.
            ASSERT_TRUE(std::equal(inside.begin(), inside.end(), inside2.begin(), inside2.end()));
            ASSERT_TRUE(std::equal(partial.begin(), partial.end(), partial2.begin(), partial2.end()));
        }
    }
}

// Huge coordinates, strips too thin for an int and bounds that are not
// finite: the build stays defined, items without finite bounds are never
// reported, and the oracle holds.
TEST(QlRTreeQuery, ExtremeAndNonFiniteBoundsStaySafe)
{
    const struct {
        const char* name;
        int kind;
    } cases[] = {{"huge coordinates", 0}, {"a tiny cluster beside a far point", 1}, {"bounds not finite", 2},
                 {"nothing finite", 3}, {"extent beyond the largest double", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each kind has its own seed, so the data of one case does not depend on the cases run
        // before it.
        std::mt19937 rng(31 + c.kind);
        std::uniform_real_distribution<double> u(0, 1);
        QlArray<QlRTreeNodeItem> items = MixedItems(3000, 1000, rng);
        for (int i = 0; i < items.GetSize(); ++i) {
            QlRect2D& r = items[i].bounds;
            const double v = u(rng);
            // Kind 2 spoils a fifth of the items, a quarter of those each way: default bounds, a
            // NaN edge, an infinite origin or an infinite width. In kind 4 each item is finite,
            // but the extent from -1.7e308 to 1.7e308 has a width of 3.4e308, more than a double
            // can hold. In kind 1 one far point at 1e12 squeezes the other 2999 items into a
            // single strip.
            if (c.kind == 0 && v < 0.2)
                r = Box((u(rng) - 0.5) * 1e300, (u(rng) - 0.5) * 1e300, u(rng) * 1e-300, u(rng) * 1e290);
            else if (c.kind == 1)
                r = i == 0 ? Box(1e12, 1e12, 0, 0) : Box(u(rng) * 1e-9, u(rng) * 1e-9, u(rng) * 1e-11, 0);
            else if (c.kind == 2 && v < 0.2)
                r = v < 0.05   ? QlRect2D()
                    : v < 0.1  ? QlRect2D(NaN, 5, 6, 1)
                    : v < 0.15 ? Box(-Inf, 0, 1, 1)
                               : Box(0, 0, Inf, 1);
            else if (c.kind == 3)
                r = QlRect2D(NaN, NaN, NaN, NaN);
            else if (c.kind == 4 && v < 0.5)
                r = Box(v < 0.25 ? -1.7e308 : 1.6e308, (u(rng) - 0.5) * 1e308, 1e307, 1e300);
        }
        std::vector<QlRect2D> windows = Windows(QlRect2D(0, 1000, 1000, 0), 30, rng);
        // Both corners are finite while the width of this window overflows to infinity, so
        // intersection must not be worked out from the width.
        windows.push_back(QlRect2D(-DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX));
        windows.push_back(Box(-1e308, -1e308, 1.5e308, 1.5e308));
        // This window and the next have the size of the tiny cluster near the origin. One covers
        // it, the other cuts through it.
        windows.push_back(Box(0, 0, 2e-9, 2e-9));
        windows.push_back(Box(1e-9, 0, 1e-10, 1e-9));
        const std::vector<bool> present(static_cast<size_t>(items.GetSize()), true);
        for (unsigned char oneTree : {1, 0}) {
            QlRTree tree;
            // With nothing finite there is no extent to compute, so a default rectangle is passed.
            // Create still succeeds, because there are items, although none of them ends up in a
            // leaf.
            ASSERT_TRUE(tree.Create(items, c.kind == 3 ? QlRect2D() : Extent(items), Unit, oneTree));
            ExpectPartition(tree, items);
            for (const QlRect2D& window : windows)
                CheckQuery(tree, items, present, window);
            QlRTree loaded;
            ASSERT_TRUE(LoadBytes(loaded, Stored(tree)));
            EXPECT_EQ(Stored(loaded), Stored(tree));
        }
    }
}

// Each key's bounds refine the leaves a window crosses: a built tree keeps
// its items' bounds, a loaded one reads a leaf's once, at the first query
// that meets it; a key whose bounds cannot be read stays a candidate.
TEST(QlRTreeQuery, KeyBoundsRefineTheLeavesAWindowCrosses)
{
    std::mt19937 rng(90210);
    std::uniform_real_distribution<double> u(0, 1);
    const QlArray<QlRTreeNodeItem> items = MixedItems(20000, 1000, rng);
    const std::vector<QlRect2D> windows = Windows(Extent(items), QlTest::Cases(60), rng);
    // Index 123 escapes both removal loops below: they take multiples of 7, and indices that leave
    // 1 when divided by 5, while 123 leaves 4 and 3. The key without readable bounds thus stays in
    // the tree throughout.
    const int unreadable = items[123].key;
    for (unsigned char oneTree : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "one tree " << int(oneTree));
        QlRTree tree;
        ASSERT_TRUE(tree.Create(items, Extent(items), Unit, oneTree));
        std::vector<bool> present(static_cast<size_t>(items.GetSize()), true);
        for (int i = 0; i < items.GetSize(); i += 7) {
            ASSERT_EQ(tree.Remove(items[i].key, items[i].bounds), 1);
            present[static_cast<size_t>(i)] = false;
        }
        // The stored form holds keys and node bounds but no bounds of single items. The loaded
        // tree therefore needs the callback, while the built one still has them from its items.
        QlRTree loaded;
        ASSERT_TRUE(LoadBytes(loaded, Stored(tree)));
        int reads = 0;
        const auto read = [&](int key, QlRect2D& bounds) {
            // Counted before anything can fail, so asking again for the unreadable key would also
            // show up as a second read.
            ++reads;
            const int i = IndexOf(key);
            if (key == unreadable || i < 0 || i >= items.GetSize())
                return false;
            bounds = items[i].bounds;
            return true;
        };
        const auto never = [](int, QlRect2D&) {
            ADD_FAILURE() << "a built tree read bounds";
            return false;
        };
        // The first pass makes the loaded tree read the bounds it needs; the second repeats the
        // same windows and must read nothing.
        for (int pass = 0; pass < 2; ++pass) {
            const int readsBefore = reads;
            for (const QlRect2D& window : windows) {
                for (QlRTree* t : {&tree, &loaded}) {
                    QlArray<int> inside, partial;
                    // A leftover entry that would upset the count below if QueryKeys did not clear
                    // the list.
                    inside.Add(-7);
                    const int count = t == &tree ? t->QueryKeys(window, inside, partial, never)
                                                 : t->QueryKeys(window, inside, partial, read);
                    ASSERT_EQ(count, inside.GetSize() + partial.GetSize());
                    // Shared by both lists, so a key reported twice, or once as inside and once as
                    // partial, fails on insertion.
                    std::set<int> seen;
                    for (int key : inside) {
                        ASSERT_TRUE(seen.insert(key).second);
                        // Inside is a promise that the window contains the key's own bounds. A key
                        // whose bounds could not be read gets there only with a leaf that is
                        // contained as a whole.
                        ASSERT_TRUE(window.Contains(items[IndexOf(key)].bounds)) << key;
                    }
                    for (int key : partial) {
                        ASSERT_TRUE(seen.insert(key).second);
                        const QlRect2D& b = items[IndexOf(key)].bounds;
                        ASSERT_TRUE(b.IsIntersect(window) || (t == &loaded && key == unreadable)) << key;
                    }
                    for (int i = 0; i < items.GetSize(); ++i) {
                        const bool meets = present[static_cast<size_t>(i)] && items[i].bounds.IsIntersect(window);
                        // A key is reported exactly when it is present and its bounds meet the
                        // window. The extra term only excuses the unreadable key when it was
                        // reported without need. If its bounds do meet the window, it must still
                        // be reported.
                        ASSERT_EQ(seen.count(items[i].key) == 1, meets || (t == &loaded && items[i].key == unreadable &&
                                                                        seen.count(unreadable)))
                            << "key " << items[i].key;
                    }
                }
            }
            if (pass == 1) {
                EXPECT_EQ(reads, readsBefore) << "a leaf's bounds were read twice";
            }
        }
        // Without any reads in the first pass, the check for repeated ones would prove nothing.
        EXPECT_GT(reads, 0);
        // Removal keeps each key beside its own bounds.
        for (int i = 1; i < items.GetSize(); i += 5)
            if (present[static_cast<size_t>(i)]) {
                // By now the loaded tree has its leaves' bounds in memory. Remove must take out
                // the key's entry there as well, or the keys behind it in the leaf would be judged
                // by their neighbours' bounds.
                ASSERT_EQ(loaded.Remove(items[i].key, items[i].bounds), 1);
                ASSERT_EQ(tree.Remove(items[i].key, items[i].bounds), 1);
                present[static_cast<size_t>(i)] = false;
            }
        for (const QlRect2D& window : windows)
            for (QlRTree* t : {&tree, &loaded}) {
                QlArray<int> inside, partial;
                // The callback that fails the test now serves the loaded tree too. These windows
                // were all queried before the removals, so its bounds, including the failed read,
                // must still be remembered.
                t->QueryKeys(window, inside, partial, never);
                for (const QlArray<int>* keys : {&inside, &partial})
                    for (int key : *keys) {
                        const int i = IndexOf(key);
                        ASSERT_TRUE(present[static_cast<size_t>(i)]) << key;
                        // The bounds are looked up by key in the original items, so a key that had
                        // slipped next to another one's bounds would turn up in windows it does
                        // not meet.
                        ASSERT_TRUE(items[i].bounds.IsIntersect(window) || key == unreadable) << key;
                    }
            }
    }
}

// ---- Removal -------------------------------------------------------------

TEST(QlRTreeRemove, RemovedKeysNeverComeBack)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(0, 1);
    const QlArray<QlRTreeNodeItem> items = MixedItems(20000, 1000, rng);
    const std::vector<QlRect2D> windows = Windows(Extent(items), 60, rng);
    for (unsigned char oneTree : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "one tree " << int(oneTree));
        QlRTree tree;
        ASSERT_TRUE(tree.Create(items, Extent(items), Unit, oneTree));
        std::vector<bool> present(static_cast<size_t>(items.GetSize()), true);
        for (int i = 0; i < items.GetSize(); ++i)
            if (u(rng) < 0.3) {
                // Remove is given the bounds the item was built with and returns the number of
                // keys taken out.
                ASSERT_EQ(tree.Remove(items[i].key, items[i].bounds), 1);
                present[static_cast<size_t>(i)] = false;
            }
        // Stored after the removals, so the loaded tree must lack the removed keys too and store
        // back to the same bytes.
        const std::vector<unsigned char> stored = Stored(tree);
        QlRTree loaded;
        ASSERT_TRUE(LoadBytes(loaded, stored));
        EXPECT_EQ(Stored(loaded), stored);
        for (const QlRect2D& window : windows) {
            CheckQuery(tree, items, present, window);
            CheckQuery(loaded, items, present, window);
        }
        // Item 0 may or may not be among those removed at random, so the first call expects 1 or 0
        // accordingly. The second must find nothing either way.
        EXPECT_EQ(tree.Remove(items[0].key, items[0].bounds), present[0] ? 1 : 0);
        EXPECT_EQ(tree.Remove(items[0].key, items[0].bounds), 0);
    }
}

TEST(QlRTreeRemove, AnEditedObjectLeavesItsOldPlace)
{
    const QlArray<QlRTreeNodeItem> items = Points(2000, 0, 0, 100, 100, 12);
    // Remove needs the bounds the object had when the tree was built. They are copied here the way
    // an editor would have to keep them before changing the object.
    const QlRTreeNodeItem moved = items[700];
    for (unsigned char oneTree : {1, 0}) {
        QlRTree tree;
        ASSERT_TRUE(tree.Create(items, Extent(items), Unit, oneTree));
        QlArray<int> inside, partial;
        tree.Query(Box(-1, -1, 102, 102), inside, partial);
        ASSERT_NE(std::find(inside.begin(), inside.end(), moved.key), inside.end());
        // Bounds that meet none of its leaves leave it in place.
        EXPECT_EQ(tree.Remove(moved.key, Box(500, 500, 1, 1)), 0);
        // Remove looks for the key in the leaves its bounds meet, so passing the new place of an
        // edited object would leave the old entry behind.
        EXPECT_EQ(tree.Remove(moved.key, moved.bounds), 1);
        // One window contains every leaf, the other is the point itself with no width or height.
        // The key must be gone both from leaves taken as a whole and from those that are merely
        // crossed.
        for (const QlRect2D& window : {Box(-1, -1, 102, 102), moved.bounds}) {
            tree.Query(window, inside, partial);
            EXPECT_EQ(std::find(inside.begin(), inside.end(), moved.key), inside.end());
            EXPECT_EQ(std::find(partial.begin(), partial.end(), moved.key), partial.end());
        }
    }
}

}  // namespace

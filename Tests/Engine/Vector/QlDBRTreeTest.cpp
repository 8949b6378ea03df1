// The database R-tree: integer space, build cases, stored records, queries
// against a brute-force scan, and damaged records.
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeBranch.h"
#include "Engine/QlDBRTreeBud.h"
#include "Engine/QlDBRTreeLeaf.h"
#include "Geometry/GeometryTestLog.h"
#include "RTreeTestDataset.h"

#include "TestSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

namespace VectorTest {
namespace {

using namespace Qel;
using MemoryEngine::MemoryDataSource;

// The largest value of a 32-bit unsigned integer, 2^32 - 1. Used as the width of the bounds below,
// it makes the step from map to integer space exactly 1.
const double kMax = 4294967295.0;
// With these bounds a map unit is one unit of the integer space.
const QlRect2D kUnitBounds(0, kMax, kMax, 0);

// Returns what Load reports. The bytes are taken by value because the stream works on a writable
// buffer, and the copy lives until Load has returned.
bool LoadTree(QlDBRTree& tree, Bytes bytes)
{
    QlMemoryStream stream;
    // An empty vector may have a null data pointer, so one zero byte stands in for it. That is
    // still far short of the 33 bytes needed for bounds and flags.
    if (bytes.empty())
        bytes.push_back(0);
    stream.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data());
    return tree.Load(stream);
}

// An item's id is its index in rects, which lets the tests compare query results directly with the
// indexes that Scan returns.
QlDBRTreeNodeItems Items(const std::vector<QlRectUInt>& rects)
{
    QlDBRTreeNodeItems items;
    for (size_t i = 0; i < rects.size(); ++i)
        items.m_items.Add(QlDBRTreeNodeItem(int(i), rects[i]));
    return items;
}

// Queries report ids in the order the tree is walked, so results are sorted before comparing.
// Duplicates are kept on purpose: an id reported twice then fails the comparison.
std::vector<int> Sorted(const QlArray<int>& ids)
{
    std::vector<int> out(ids.GetData(), ids.GetData() + ids.GetSize());
    std::sort(out.begin(), out.end());
    return out;
}

class RTreeTest : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        GeometryTest::LoggedTest::SetUp();
        ASSERT_TRUE(source.Open());
    }

    // The fixture owns the dataset through a unique_ptr, so the returned reference stays valid
    // when later calls make the vector grow.
    RTreeTestDataset& Dataset(QlDataset::DatasetType type)
    {
        datasets.emplace_back(new RTreeTestDataset(&source, type));
        return *datasets.back();
    }

    // Declared before the datasets, so it is destroyed after them; they are built on a pointer to
    // it.
    MemoryDataSource source;
    std::vector<std::unique_ptr<RTreeTestDataset>> datasets;
};

TEST_F(RTreeTest, IntegerSpaceMapsTheLongerSideAndClampsOutside)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Region);
    QlDBRTree tree;
    tree.SetVector(&dataset);
    QlDBRTreeNodeItems none;
    // The bounds are 100 wide and 50 high. Both axes share the step of the longer side, 100 /
    // kMax, so x fills the whole integer range and y only its lower half.
    ASSERT_TRUE(tree.Create2(&none, QlRect2D(10, 70, 110, 20), 5));
    EXPECT_EQ(tree.GetBudCapacity(), 250);
    EXPECT_EQ(tree.GetLargeBudLimit(), 15811);
    EXPECT_EQ(tree.ToSpaceX(10), 0u);
    EXPECT_EQ(tree.ToSpaceY(20), 0u);
    EXPECT_EQ(tree.ToSpaceX(110), 4294967295u);
    // The top edge lies 50 above the bottom, about 2147483647 steps. The expected value divides by
    // the step, as rounding in another order of operations could move the truncated result by one.
    EXPECT_EQ(tree.ToSpaceY(70), unsigned(std::trunc(50 / (100 / kMax))));
    // Outside the bounds: clamped, not wrapped.
    EXPECT_EQ(tree.ToSpaceX(9), 0u);
    EXPECT_EQ(tree.ToSpaceX(1e9), 4294967295u);
    EXPECT_EQ(tree.ToSpaceY(-1e300), 0u);
    EXPECT_EQ(tree.ToSpaceLength(50), unsigned(std::trunc(50 / (100 / kMax))));

    // Bounds without extent map every point to 0.
    ASSERT_TRUE(tree.Create2(&none, QlRect2D(5, 5, 5, 5), 5));
    // With no extent there is no usable step to divide by, so points inside, outside and on the
    // bounds must all give 0.
    EXPECT_EQ(tree.ToSpace(QlRect2D(0, 10, 10, 0)), QlRectUInt(0, 0, 0, 0));
    EXPECT_EQ(tree.ToSpaceLength(3), 0u);

    // A leaf parameter of 0 is refused.
    EXPECT_FALSE(tree.Create2(&none, kUnitBounds, 0));
}

struct BuildCase {
    const char* name;
    QlDataset::DatasetType type;
    std::vector<QlRectUInt> rects;
    // An empty list does not mean that no leaves are expected: it selects the check for the 128
    // and 123 split of the grid.
    std::vector<int> leafSizes;  // trunk 1's leaves, then trunk 2's
    // Only the sign is compared, to tell whether a trunk 2 must exist. The sizes of its leaves are
    // checked through the tail of leafSizes.
    int trunk2Leaves;            // -1: no trunk 2
};

// Lays out n points row by row, 16 to a row, starting at (1, 1). With 251 points and spacing 1000
// there are 15 full rows and a last one of 11, and the largest coordinate is 15001.
std::vector<QlRectUInt> Grid(int n, unsigned spacing)
{
    std::vector<QlRectUInt> rects;
    for (int i = 0; i < n; ++i) {
        const unsigned x = unsigned(i % 16) * spacing + 1, y = unsigned(i / 16) * spacing + 1;
        rects.emplace_back(x, y, x, y);
    }
    return rects;
}

// The bud capacity for leaf parameter 5 is 250, so 251 points are the smallest set that has to
// split, while 300 items that no line can part must stay together above the capacity.
TEST_F(RTreeTest, BuildCases)
{
    std::vector<BuildCase> cases = {
        {"251 distinct points split once", QlDataset::Point, Grid(251, 1000), {}, -1},
        {"type 137 likewise", QlDataset::DatasetType(137), Grid(251, 1000), {}, -1},
        {"type 101 likewise", QlDataset::PointZ, Grid(251, 1000), {}, -1},
        {"300 identical points, one leaf", QlDataset::Point,
         std::vector<QlRectUInt>(300, QlRectUInt(7, 9, 7, 9)), {300}, -1},
        {"no items, points: one leaf", QlDataset::Point, {}, {0}, -1},
        {"no items, regions: one leaf per trunk", QlDataset::Region, {}, {0, 0}, 1},
        // Every box straddles the middle line: the split leaves one side
        // empty and the bud stays a leaf.
        {"split with an empty side stops", QlDataset::Point,
         std::vector<QlRectUInt>(300, QlRectUInt(0, 1, 1, 0)), {300}, -1},
    };
    for (BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        RTreeTestDataset& dataset = Dataset(c.type);
        QlDBRTree tree;
        tree.SetVector(&dataset);
        QlDBRTreeNodeItems items = Items(c.rects);
        ASSERT_TRUE(tree.Create2(&items, kUnitBounds, 5));
        EXPECT_EQ(tree.GetTrunk2() != nullptr, c.trunk2Leaves >= 0);
        std::vector<int> sizes;
        // The order list holds leaf ids as their records were stored, which is also the order in
        // which leafSizes is written.
        for (int leaf : dataset.order)
            sizes.push_back(int(dataset.Items(leaf).GetSize()));
        if (c.leafSizes.empty()) {
            // A middle split of the 16 x 16 grid: the lower 8 rows stay.
            EXPECT_EQ(sizes, std::vector<int>({128, 123}));
            ASSERT_EQ(tree.GetTrunk1()->GetEntryCount(), 2);
            // Rows 0 to 7 stay in the first leaf: 8 * 16 = 128 points, with the highest row at 7 *
            // 1000 + 1 = 7001. The other 251 - 128 = 123 points move.
            EXPECT_EQ(tree.GetTrunk1()->GetChildAt(0)->GetBound(), QlRectUInt(1, 7001, 15001, 1));
        } else {
            EXPECT_EQ(sizes, c.leafSizes);
        }
        // Ids from 512 in the order made, each record stored as its leaf is made.
        for (size_t i = 0; i < dataset.order.size(); ++i)
            EXPECT_EQ(dataset.order[i], int(512 + i));
        if (c.rects.empty()) {
            // A leaf without items still gets a record, made of its 32-bit count of 0 and nothing
            // else.
            EXPECT_EQ(dataset.records[512], Bytes(4, 0));
        }
    }
}

TEST_F(RTreeTest, RegionBuildSeparatesLargeItemsAndNumbersTrunkOneFirst)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Region);
    std::mt19937 random(7);
    std::vector<QlRectUInt> rects;
    for (int i = 0; i < 2000; ++i) {
        const unsigned x = random() % 3000000000u, y = random() % 3000000000u;
        // Each 50th box is 1200000000 wide and high, which gives 40 large ones among 2000; the
        // others stay below 1000000. The largest sum, 3000000000 + 1200000000, still fits in 32
        // bits, so no box wraps.
        const unsigned size = i % 50 == 0 ? 1200000000u : random() % 1000000u;
        rects.emplace_back(x, y + size, x + size, y);
    }
    QlDBRTreeNodeItems items = Items(rects);
    QlDBRTree tree;
    tree.SetVector(&dataset);
    ASSERT_TRUE(tree.Create2(&items, kUnitBounds, 5));
    QlArray<QlRectUInt> small, large;
    tree.GetAllLeafBounds(small);
    tree.GetAllLeafBounds2(large);
    ASSERT_GT(small.GetSize(), 1);
    ASSERT_EQ(large.GetSize(), 1);
    // Trunk 2's leaf is the last made and holds the 40 large boxes.
    const int last = dataset.order.back();
    EXPECT_EQ(dataset.Items(last).GetSize(), 40);
    for (const QlDBRTreeNodeItem& item : dataset.Items(last))
        EXPECT_EQ(item.m_nID % 50, 0);
    for (int leaf : dataset.order)
        EXPECT_LE(dataset.Items(leaf).GetSize(), 250);
    // Each small leaf bound matches one stored record, and the one large leaf adds the last. A
    // record stored twice or left without a bound would break the sum.
    EXPECT_EQ(int(dataset.order.size()), small.GetSize() + 1);
}

// A bud over hand-made items, for the cut-line choice.
struct BudFixture {
    // The items are a member declared before the bud, which is given a pointer to them, so they
    // are built first and destroyed last. The bud starts with the index of each item, and its
    // bound has to be calculated before a cut line is asked for.
    explicit BudFixture(std::vector<QlRectUInt> rects) : items(Items(rects))
    {
        QlArray<int>* all = new QlArray<int>;
        for (size_t i = 0; i < rects.size(); ++i)
            all->Add(int(i));
        bud.SetItems(all, &items);
        bud.CalculateBound();
        info.resize(64);
    }
    QlDBRTreeNodeItems items;
    QlDBRTreeBud bud;
    std::vector<tagDBScanLineInfo> info;
};

TEST(RTreeBud, CutLineChoices)
{
    unsigned line = 0;
    unsigned char vertical = 9;
    int kept = 0, moved = 0;
    {
        // A square of 4 x 4 points, capacity 15 (limit 9): both directions
        // cost 0 and keep 4; the square is not taller than wide, so the
        // vertical line stays.
        std::vector<QlRectUInt> rects;
        for (unsigned i = 0; i < 16; ++i)
            rects.emplace_back(i % 4 * 10, i / 4 * 10, i % 4 * 10, i / 4 * 10);
        BudFixture f(rects);
        ASSERT_TRUE(f.bud.ChooseCutLine(15, f.info.data(), line, vertical, kept, moved));
        EXPECT_EQ(vertical, 1);
        // The line lies a fifth of the way across the extent of 30. Only the column at x = 0 is
        // left of it, so 4 points stay and 12 move.
        EXPECT_EQ(line, 6u);
        EXPECT_EQ(kept, 4);
        EXPECT_EQ(moved, 12);
    }
    {
        // Taller than wide, equal costs: horizontal.
        std::vector<QlRectUInt> rects;
        for (unsigned i = 0; i < 16; ++i)
            rects.emplace_back(i % 4 * 10, i / 4 * 20, i % 4 * 10, i / 4 * 20);
        BudFixture f(rects);
        ASSERT_TRUE(f.bud.ChooseCutLine(15, f.info.data(), line, vertical, kept, moved));
        EXPECT_EQ(vertical, 0);
        // The extent in y is 60 here, and a fifth of it is 12; the row at y = 0 stays.
        EXPECT_EQ(line, 12u);
        // The 60 % shortcut: at capacity 10 (limit 6) the free vertical line
        // keeps 8 and is taken without trying the horizontal direction.
        ASSERT_TRUE(f.bud.ChooseCutLine(10, f.info.data(), line, vertical, kept, moved));
        EXPECT_EQ(vertical, 1);
        // The columns at x = 0 and x = 10 stay, 8 points, which is above the limit of 6. Vertical
        // wins although this bud is taller than wide.
        EXPECT_EQ(kept, 8);
    }
    {
        // 16 points 10 apart along the axis and one long item crossing the
        // lines 0 ... 2 (step 30): among first (1) ... last (3) the vertical
        // choice takes the free last line, the horizontal one stops before it.
        std::vector<QlRectUInt> along, across;
        // The same layout is built along x and along y, so that the two directions can be compared
        // on mirrored input. Each set has 17 items with the long one.
        for (unsigned v = 0; v < 160; v += 10) {
            along.emplace_back(v, 0, v, 0);
            across.emplace_back(0, v, 0, v);
        }
        along.emplace_back(0, 1, 95, 0);
        across.emplace_back(0, 95, 1, 0);
        BudFixture f(along), g(across);
        unsigned at = 0;
        int k = 0, m = 0;
        // The result is the cost of the line. The long item ends at 95, so the lines at 30, 60 and
        // 90 cut it and the one at 120 is free; 13 kept and 4 moved add up to the 17 items.
        EXPECT_EQ(f.bud.ChooseVerticalCutLine(5, f.info.data(), at, k, m), 0u);
        EXPECT_EQ(at, 120u);
        EXPECT_EQ(k, 13);
        EXPECT_EQ(m, 4);
        // The mirrored input gives another answer: the line at 60 cuts the long item, and the cost
        // equals that item's extent of 95. Both directions must keep their own rule, so they
        // cannot be merged into one routine.
        EXPECT_EQ(g.bud.ChooseHorizontalCutLine(5, g.info.data(), at, k, m), 95u);
        EXPECT_EQ(at, 60u);
        EXPECT_EQ(k, 7);
    }
    // An item centred on the line stays; past it, it moves.
    EXPECT_TRUE(QlDBRTreeBud::BeSaved(QlRectUInt(4, 0, 10, 0), 7, 1));
    EXPECT_FALSE(QlDBRTreeBud::BeSaved(QlRectUInt(5, 0, 10, 0), 7, 1));
    EXPECT_TRUE(QlDBRTreeBud::BeSaved(QlRectUInt(0, 10, 0, 4), 7, 0));
    EXPECT_FALSE(QlDBRTreeBud::BeSaved(QlRectUInt(0, 7, 0, 7), 6, 0));
}

// A trunk record: unit bounds 0 ... 10, trunk 1 only, a branch of one leaf.
Bytes TrunkFixture()
{
    // Offsets that the damage cases rely on: bounds in bytes 0 to 31, flags at 32, the branch's
    // bound at 33, its child count at 49, the child type at 53, then the leaf's bound and its id.
    // The whole record has 74 bytes.
    Bytes b;
    auto f64 = [&](double v) {
        unsigned char raw[8];
        std::memcpy(raw, &v, 8);
        b.insert(b.end(), raw, raw + 8);
    };
    // Writes the lowest byte first, whatever the machine's own order, so 512 becomes 0, 2, 0, 0.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    f64(0), f64(10), f64(10), f64(0);
    b.push_back(1);
    u32(1), u32(4), u32(3), u32(0), u32(1);
    b.push_back(2);
    u32(1), u32(4), u32(3), u32(0), u32(512);
    return b;
}

TEST_F(RTreeTest, TrunkAndLeafRecordsByteForByte)
{
    QlDBRTree tree;
    ASSERT_TRUE(LoadTree(tree, TrunkFixture()));
    // Storing what was just loaded must give back the same bytes. No dataset is set on this tree:
    // the trunk record alone is enough to load, store and look up leaf bounds.
    EXPECT_EQ(Written([&](QlStream& s) { tree.Store(s); }), TrunkFixture());
    QlRectUInt rect;
    EXPECT_TRUE(tree.GetLeafBounds(512, rect));
    EXPECT_EQ(rect, QlRectUInt(1, 4, 3, 0));
    EXPECT_FALSE(tree.GetLeafBounds(513, rect));

    QlDBRTreeLeaf leaf;
    // A negative id and a bottom with four different bytes show sign and byte order in the record:
    // -2 becomes FE FF FF FF and 0x01020304 becomes 4, 3, 2, 1. The item takes 20 bytes after the
    // 4-byte count.
    leaf.GetIDArray()->m_items.Add(QlDBRTreeNodeItem(-2, QlRectUInt(1, 4, 3, 0x01020304)));
    const Bytes record = Written([&](QlStream& s) { EXPECT_TRUE(leaf.StoreMyself(s)); });
    EXPECT_EQ(record, Bytes({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(leaf.GetEntryCount(), 0);  // released after the store
    // This stream was never opened, so the store has to report failure.
    EXPECT_FALSE(leaf.StoreMyself(*std::make_unique<QlMemoryStream>()));

    // Flags 0 load an empty tree; flags 2 only trunk 2.
    Bytes empty = TrunkFixture();
    // The first 33 bytes are the bounds and the flags; with no trunk flagged, nothing may follow.
    empty.resize(33);
    empty[32] = 0;
    ASSERT_TRUE(LoadTree(tree, empty));
    EXPECT_EQ(tree.GetTrunk1(), nullptr);
    QlArray<int> ids, partial;
    QlRectUInt converted;
    EXPECT_EQ(tree.Query(QlRect2D(0, 10, 10, 0), converted, ids, partial), 0);
    Bytes second = TrunkFixture();
    // The branch bytes stay as they are; the flag alone decides which trunk they become. Trunk 1
    // must not survive from an earlier load of the same tree.
    second[32] = 2;
    ASSERT_TRUE(LoadTree(tree, second));
    EXPECT_EQ(tree.GetTrunk1(), nullptr);
    ASSERT_NE(tree.GetTrunk2(), nullptr);
}

TEST_F(RTreeTest, DamagedRecordsAreRefused)
{
    // Overwrites bytes in place from the given offset, so the record keeps its length and differs
    // from the good one only there.
    auto patched = [](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = TrunkFixture();
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    const Bytes fixture = TrunkFixture();
    // After bounds and flags come 100 branch heads of 21 bytes: a zero bound, a count of 1 and
    // child type 1, which opens the next branch. A reader that recurses without a limit would go
    // down one level for each.
    Bytes deep(fixture.begin(), fixture.begin() + 33);
    for (int i = 0; i < 100; ++i) {
        const Bytes head = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
        deep.insert(deep.end(), head.begin(), head.end());
    }
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"child type 3", patched(53, {3})},
        {"child type 0", patched(53, {0})},
        {"negative count", patched(49, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"count beyond the bytes", patched(49, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"flags 4", patched(32, {4})},
        {"cut short", Bytes(fixture.begin(), fixture.end() - 1)},
        {"too deep", deep},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlDBRTree tree;
        // A good tree is loaded first, so the null checks below prove that a refused load also
        // drops the trunks held before.
        ASSERT_TRUE(LoadTree(tree, TrunkFixture()));
        TakeIdsFrom("");
        EXPECT_FALSE(LoadTree(tree, c.bytes));
        EXPECT_EQ(tree.GetTrunk1(), nullptr);
        EXPECT_EQ(tree.GetTrunk2(), nullptr);
        // However the record is damaged, a refused load logs exactly one id.
        EXPECT_EQ(TakeIdsFrom("Src/Engine/QlDBRTree"), std::vector<int>{24522});
    }
    // The item counts are -1, 2147483647 with only 3 bytes behind it, and 1 with a single byte of
    // the item. A count must be checked against the bytes left before room is made for the items.
    const Bytes records[] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, {1, 0, 0, 0, 5}};
    for (Bytes bytes : records) {
        QlDBRTreeLeaf leaf;
        QlMemoryStream stream;
        stream.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data());
        EXPECT_FALSE(leaf.LoadMyself(stream));
        EXPECT_EQ(leaf.GetEntryCount(), 0);
        QlDBRTreeNodeItems items;
        // The first stream has already been read from, so loading the items directly needs a new
        // one at the start of the record.
        QlMemoryStream again;
        again.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data());
        EXPECT_FALSE(items.Load(again));
    }
}

// Random boxes, small and large, or points, in the unit space.
std::vector<QlRectUInt> RandomBoxes(unsigned seed, int n, bool points)
{
    std::mt19937 random(seed);
    std::vector<QlRectUInt> rects;
    for (int i = 0; i < n; ++i) {
        const unsigned x = random(), y = random();
        unsigned w = 0, h = 0;
        if (!points) {
            // Each 97th box may reach half the space, each other 5th one 2^26, the rest 2^22, so
            // that both trunks get work. The fixed seed makes each run use the same boxes.
            const unsigned range = i % 97 == 0 ? 1u << 31 : (i % 5 == 0 ? 1u << 26 : 1u << 22);
            w = random() % range, h = random() % range;
        }
        // The sum is taken in 64 bits and cut at the largest coordinate. In 32 bits, 0xFFFFFF00 +
        // 0x200 would wrap to 0x100 and turn the box inside out.
        rects.emplace_back(x, unsigned(std::min<uint64_t>(uint64_t(y) + h, 0xFFFFFFFFu)),
                           unsigned(std::min<uint64_t>(uint64_t(x) + w, 0xFFFFFFFFu)), y);
    }
    return rects;
}

std::vector<QlRect2D> RandomWindows(unsigned seed, int n)
{
    std::mt19937 random(seed);
    std::vector<QlRect2D> windows;
    for (int i = 0; i < n; ++i) {
        double x = random(), y = random();
        const double span[] = {1e6, 1e8, 1e9, 0, 6e9};
        // The height's index shifts by one after every five windows, so 25 windows pair each width
        // class with each height class. The span of 0 gives lines and points, and 6e9 can exceed
        // the whole space.
        const double w = span[i % 5] * (random() / kMax), h = span[(i + i / 5) % 5] * (random() / kMax);
        if (i % 7 == 0)
            x -= 2e9, y -= 1e9;  // reaching past the left and bottom
        windows.emplace_back(x, y + h, x + w, y);
    }
    windows.push_back(QlRect2D(-1e12, 1e12, 1e12, -1e12));  // everything
    windows.push_back(QlRect2D(0, 0, 0, 0));                // a corner point (null: samples nothing)
    windows.push_back(QlRect2D(kMax, kMax, kMax, kMax));     // the far corner
    return windows;
}

// The reference answer: ids in rising order of the boxes that meet the window. A tolerance above 0
// keeps only boxes whose longer side is strictly greater; 0 keeps all, even points without size.
std::vector<int> Scan(const std::vector<QlRectUInt>& rects, const QlRectUInt& window, unsigned tolerance = 0)
{
    std::vector<int> ids;
    for (size_t i = 0; i < rects.size(); ++i)
        if (window.IsIntersect(rects[i]) &&
            (tolerance == 0 || std::max(rects[i].Width(), rects[i].Height()) > tolerance))
            ids.push_back(int(i));
    return ids;
}

void CheckAgainstScan(QlDBRTree& tree, RTreeTestDataset& dataset, const std::vector<QlRectUInt>& rects,
                      const std::vector<QlRect2D>& windows)
{
    for (const QlRect2D& window : windows) {
        QlArray<int> contained, partial;
        QlRectUInt w;
        // The query also hands back the window in integer space. The scan uses that same window,
        // so rounding in the conversion cannot make the two sides differ.
        tree.Query(window, w, contained, partial);
        QlArray<int> found;
        QlRectUInt rect;
        for (int leaf : contained) {
            ASSERT_TRUE(tree.GetLeafBounds(leaf, rect));
            // Items of a contained leaf are added without a test of their own, which is right only
            // if the whole leaf bound lies in the window. Partial leaves are filtered item by
            // item.
            EXPECT_TRUE(w.Contain(rect));
            for (const QlDBRTreeNodeItem& item : dataset.Items(leaf))
                found.Add(item.m_nID);
        }
        for (int leaf : partial) {
            ASSERT_TRUE(tree.GetLeafBounds(leaf, rect));
            EXPECT_TRUE(w.IsIntersect(rect) && !w.Contain(rect));
            for (const QlDBRTreeNodeItem& item : dataset.Items(leaf))
                if (w.IsIntersect(item.GetBound()))
                    found.Add(item.m_nID);
        }
        const std::vector<int> expected = Scan(rects, w);
        ASSERT_EQ(Sorted(found), expected);
        // The leaf query has been checked for a null window too, but sampling returns nothing for
        // one, so the comparisons below would not hold.
        if (window.IsNull())
            continue;
        QlArray<int> sampled;
        tree.Query(window, QlRect2D(), 0, 0.0, sampled);
        EXPECT_EQ(Sorted(sampled), expected);
        QlArray<int> large;
        tree.Query(window, QlRect2D(), 0, 5e7, large);
        // The tolerance is given in map units. With the unit bounds it is the same number in
        // integer space, so the scan can use it directly.
        EXPECT_EQ(Sorted(large), Scan(rects, w, unsigned(5e7)));
        // The leaf query with a tolerance leaves out leaves not above it only.
        QlArray<int> ci, pi;
        QlArray<QlRectUInt> cr, pr;
        tree.Query(window, w, ci, cr, pi, pr, 0.0);
        EXPECT_EQ(Sorted(ci), Sorted(contained));
        EXPECT_EQ(Sorted(pi), Sorted(partial));
        ASSERT_EQ(cr.GetSize(), ci.GetSize());
        // Bounds and ids are parallel arrays: entry i of one belongs to entry i of the other.
        for (int i = 0; i < ci.GetSize(); ++i)
            EXPECT_TRUE(tree.GetLeafBounds(ci[i], rect) && rect == cr[i]);
    }
}

TEST_F(RTreeTest, OracleOverRandomBoxes)
{
    for (bool points : {false, true}) {
        SCOPED_TRACE(points ? "points" : "regions");
        RTreeTestDataset& dataset = Dataset(points ? QlDataset::Point : QlDataset::Region);
        const std::vector<QlRectUInt> rects = RandomBoxes(points ? 11 : 12, 100000, points);
        QlDBRTreeNodeItems items = Items(rects);
        QlDBRTree built;
        built.SetVector(&dataset);
        ASSERT_TRUE(built.Create2(&items, kUnitBounds, 5));
        const Bytes trunk = Written([&](QlStream& s) { EXPECT_TRUE(built.Store(s)); });
        const std::vector<QlRect2D> windows = RandomWindows(points ? 21 : 22, QlTest::Cases(60));
        CheckAgainstScan(built, dataset, rects, windows);

        // Reloaded from the trunk alone, every query answers as before.
        dataset.reads.clear();
        QlDBRTree loaded;
        loaded.SetVector(&dataset);
        ASSERT_TRUE(LoadTree(loaded, trunk));
        // Loading the trunk must not touch a leaf record; leaves are read when a query first needs
        // their items.
        EXPECT_TRUE(dataset.reads.empty());
        EXPECT_EQ(Written([&](QlStream& s) { loaded.Store(s); }), trunk);
        CheckAgainstScan(loaded, dataset, rects, windows);
        // Many windows hit the same leaves, so a count of 1 shows that a leaf, once read for
        // sampling, is kept in memory.
        for (const auto& read : dataset.reads)
            EXPECT_EQ(read.second, 1) << "leaf " << read.first << " read again";

        // Each object is found in the leaf that stores it; every leaf is found.
        for (int leaf : dataset.order) {
            QlRectUInt rect;
            ASSERT_TRUE(loaded.GetLeafBounds(leaf, rect));
            const QlArray<QlDBRTreeNodeItem> stored = dataset.Items(leaf);
            // Taking each 37th item keeps the run short while still reaching into every leaf that
            // has items.
            for (int i = 0; i < stored.GetSize(); i += 37) {
                const QlRectUInt b = stored[i].GetBound();
                QlArray<int> holders;
                loaded.QueryContainedByLeafID(QlRect2D(b.left, b.top, b.right, b.bottom), holders);
                // Leaves may overlap, so others can contain the box as well. Only the presence of
                // the storing leaf is required, not that it is the only one.
                EXPECT_NE(std::find(holders.begin(), holders.end(), leaf), holders.end());
            }
        }
        QlArray<int> none;
        // The window starts left of the bounds, so no leaf can contain it.
        EXPECT_EQ(loaded.QueryContainedByLeafID(QlRect2D(-10, 5, 5, 0), none), 0);
    }
}

TEST_F(RTreeTest, SamplingTakesTheLeafShareOfTheReference)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Point);
    // One leaf of 250 points spread over 1000 x 1000.
    std::vector<QlRectUInt> rects;
    for (unsigned i = 0; i < 250; ++i)
        rects.emplace_back(i * 4, 1000 - i * 4, i * 4, 1000 - i * 4);
    // The last point of the loop would be (996, 4). Moving it to (1000, 0) makes the leaf's bound
    // exactly 1000 x 1000, as the ratios below assume.
    rects.back() = QlRectUInt(1000, 0, 1000, 0);
    QlDBRTreeNodeItems items = Items(rects);
    QlDBRTree tree;
    tree.SetVector(&dataset);
    ASSERT_TRUE(tree.Create2(&items, kUnitBounds, 5));
    ASSERT_EQ(dataset.order.size(), 1u);
    const QlRect2D window(0, 1000, 1000, 0);
    const struct {
        QlRect2D reference;
        int taken;
    } cases[] = {
        {QlRect2D(0, 10000, 10000, 0), 150},   // ratio 0.01: k = 150
        {QlRect2D(0, 1e6, 1e6, 0), 250},       // k = 0: every item
        {QlRect2D(0, 1000, 1000, 0), 250},     // k = 15000: every item
        {QlRect2D(0, 1000, 0, 0), 250},        // a reference without area is none
    };
    for (const auto& c : cases) {
        QlArray<int> ids;
        // The leaf's area over the reference's area, times 15000, gives the share: 1e6 / 1e8 =
        // 0.01 gives 150. The share is capped at the 250 items there are, and one that truncates
        // to 0 means no sampling.
        EXPECT_EQ(tree.Query(window, c.reference, 1, 0.0, ids), c.taken);
        for (int i = 0; i < ids.GetSize(); ++i)
            EXPECT_EQ(ids[i], i);
    }
    EXPECT_EQ(dataset.reads[512], 1);
}

TEST_F(RTreeTest, LeafOfIdenticalPointsIsSampledAtToleranceZero)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Region);
    QlDBRTreeNodeItems items = Items(std::vector<QlRectUInt>(20, QlRectUInt(500, 500, 500, 500)));
    QlDBRTree tree;
    tree.SetVector(&dataset);
    ASSERT_TRUE(tree.Create2(&items, kUnitBounds, 5));
    QlArray<int> ids;
    // The leaf's bound has no size, so it is not above a tolerance of 0. It must be searched all
    // the same: 0 means no filter.
    EXPECT_EQ(tree.Query(QlRect2D(0, 1000, 1000, 0), QlRect2D(), 0, 0.0, ids), 20);
    QlArray<int> ci, pi;
    QlArray<QlRectUInt> cr, pr;
    QlRectUInt w;
    EXPECT_EQ(tree.Query(QlRect2D(0, 1000, 1000, 0), w, ci, cr, pi, pr, 0.0), 2);  // both trunks' leaves
    // Queries append, and the result counts what the arrays hold. They still contain the two
    // leaves of the call before, so 2 means that tolerance 10 left both out.
    EXPECT_EQ(tree.Query(QlRect2D(0, 1000, 1000, 0), w, ci, cr, pi, pr, 10.0), 2);  // none added
}

TEST_F(RTreeTest, GetAllIdsLeavesTheLeafToBeReadAgain)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Point);
    QlDBRTreeNodeItems items = Items(RandomBoxes(3, 100, true));
    QlDBRTree tree;
    tree.SetVector(&dataset);
    ASSERT_TRUE(tree.Create2(&items, kUnitBounds, 5));
    const QlRect2D all(0, kMax, kMax, 0);
    QlArray<int> ids;
    EXPECT_EQ(tree.Query(all, QlRect2D(), 0, 0.0, ids), 100);
    // The trunk is called directly here, not through a method of the tree, so the test sets the
    // current tree itself. It is cleared afterwards so that no pointer to this local tree remains.
    QlDBRTree::TreeOfThread() = &tree;
    QlArray<int> everything;
    EXPECT_TRUE(tree.GetTrunk1()->GetAllIDs(everything));
    QlDBRTree::TreeOfThread() = nullptr;
    EXPECT_EQ(everything.GetSize(), 100);
    ids.RemoveAll();
    EXPECT_EQ(tree.Query(all, QlRect2D(), 0, 0.0, ids), 100);
    // One read for the first query, one for GetAllIDs and one for the second query, since
    // GetAllIDs does not leave the items loaded.
    EXPECT_EQ(dataset.reads[512], 3);
}

TEST_F(RTreeTest, FailedLeafStoreFailsTheBuild)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Region);
    // The build stores each leaf as it is made, so a failing store has to stop Create2 and log one
    // id. The same tree must then build again once storing works.
    dataset.failStore = true;
    QlDBRTreeNodeItems items = Items(RandomBoxes(4, 300, false));
    QlDBRTree tree;
    tree.SetVector(&dataset);
    TakeIdsFrom("");
    EXPECT_FALSE(tree.Create2(&items, kUnitBounds, 5));
    EXPECT_EQ(TakeIdsFrom("Src/Engine/QlDBRTree"), std::vector<int>{24521});
    dataset.failStore = false;
    EXPECT_TRUE(tree.Create2(&items, kUnitBounds, 5));
    EXPECT_TRUE(TakeIdsFrom("").empty());
    QlDBRTree orphan;
    EXPECT_FALSE(orphan.Create2(&items, kUnitBounds, 5));  // no dataset
    EXPECT_FALSE(tree.Create2(&items, kUnitBounds, 0));
    EXPECT_EQ(TakeIdsFrom("Src/Engine/QlDBRTree"), (std::vector<int>{11022, 11022}));
}

TEST_F(RTreeTest, DamagedLeafRecordIsLoggedOnceBySampling)
{
    RTreeTestDataset& dataset = Dataset(QlDataset::Point);
    QlDBRTreeNodeItems items = Items(RandomBoxes(3, 100, true));
    QlDBRTree tree;
    tree.SetVector(&dataset);
    ASSERT_TRUE(tree.Create2(&items, kUnitBounds, 5));
    // The record is replaced after the build, so the trunk still leads to leaf 512 and the damage
    // shows only when a query reads it.
    dataset.records[512] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    TakeIdsFrom("");
    const QlRect2D all(0, kMax, kMax, 0);
    for (int round = 0; round < 2; ++round) {
        QlArray<int> ids;
        EXPECT_EQ(tree.Query(all, QlRect2D(), 0, 0.0, ids), 0);
    }
    // Both queries find nothing, but only the first logs: the failed read is remembered, so
    // drawing the same map again does not fill the log.
    EXPECT_EQ(TakeIdsFrom("Src/Engine/QlDBRTreeLeaf"), std::vector<int>{24522});
}

TEST_F(RTreeTest, TwoThreadsWorkOnTwoTrees)
{
    // Both datasets are made before the threads start, because Dataset() changes the fixture's
    // shared vector. Each thread then uses its own dataset, tree and element of found.
    RTreeTestDataset* sets[] = {&Dataset(QlDataset::Region), &Dataset(QlDataset::Point)};
    const std::vector<QlRectUInt> rects[] = {RandomBoxes(5, 20000, false), RandomBoxes(6, 20000, true)};
    int found[2] = {0, 0};
    auto work = [&](int k) {
        QlDBRTreeNodeItems items = Items(rects[k]);
        QlDBRTree tree;
        tree.SetVector(sets[k]);
        for (int round = 0; round < 3; ++round) {
            if (!tree.Create2(&items, kUnitBounds, 5))
                return;
            QlArray<int> ids;
            found[k] = tree.Query(QlRect2D(0, kMax, kMax, 0), QlRect2D(), 0, 0.0, ids);
        }
    };
    // Both threads build and query at the same time, so state shared between trees would mix their
    // results. Joining comes first, as found may be read only when both are done.
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(found[0], 20000);
    EXPECT_EQ(found[1], 20000);
}

}  // namespace
}  // namespace VectorTest

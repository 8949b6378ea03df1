/*
 * Pins down how a quadtree turns rectangles into integer keys and windows into SQL conditions on
 * those keys. A key holds the depth from bit 26 upward and the cell's position on a Hilbert curve
 * below it, with key 0 standing for the whole extent. Expected values come from hand-worked cases
 * on a 4 by 4 extent and, for random input, from TLQuadTreeOracle. Tests that count log entries
 * run in a fixture which opens the shared log in memory and closes it again, while the others
 * build their trees and compare results directly.
 */
#include "Engine/QlTLQuadTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/TLQuadTreeOracle.h"

using namespace Qel;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Cells of size 1 at level 2.
const QlRect2D kExtent4(0, 4, 4, 0);

// Gives each case a fresh tree, so a level or extent refused in one case leaves nothing behind for
// the next. Bad values are passed on unchecked, since many cases are about exactly those.
QlTLQuadTree Tree(const QlRect2D& extent, short level)
{
    QlTLQuadTree t;
    t.SetEntireBounds(extent, level);
    return t;
}

// Compared as unsigned because at level 16 the cell number alone takes 32 bits and can set the
// sign bit.
uint32_t Key(const QlTLQuadTree& t, const QlRect2D& r) { return static_cast<uint32_t>(t.GetKeyByBounds(r)); }

std::string Sql(const QlTLQuadTree& t, const QlRect2D& r) { return t.BuildQdTreeSQL(r).StdString(); }

// Does more than count: each entry found must also name the quadtree source as its origin, so an
// entry with the same id from elsewhere fails the calling test.
int CountLogged(int id)
{
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = static_cast<unsigned>(id);
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    for (const QlLogItem& item : items)
        EXPECT_EQ(item.m_strCodeFile, "Src/Engine/QlTLQuadTree.cpp");
    return items.GetSize();
}

// The log is one instance shared by the process, so it is opened and closed around each test.
// Tests using this fixture rely on starting at a count of zero.
class QlTLQuadTreeLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        // A fatal failure here makes the framework skip the test body, so no count is read from a
        // log that did not open.
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        // Several tests expect the same id more than once, such as two entries of 24517 for two
        // refused levels, so repeats have to be counted singly.
        log.SetFilterRepeat(0);
    }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

}  // namespace

TEST(QlTLQuadTree, CellKeysFollowTheHilbertCurve)
{
    QlTLQuadTree t;
    // Level 1: (0,0), (0,1), (1,1), (1,0).
    const int level1[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(t.GetPointKeyByPosition(level1[k][0], level1[k][1], 1), k);
    // Level 2, row by row from the bottom.
    const int level2[4][4] = {{0, 1, 14, 15}, {3, 2, 13, 12}, {4, 7, 8, 11}, {5, 6, 9, 10}};
    // Shifting a number right by two bits gives the enclosing level 1 cell: (2,1) holds 13, and 13
    // >> 2 is 3, the number of (1,0) above. Finding parents and children by key depends on this
    // nesting.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(t.GetPointKeyByPosition(x, y, 2), level2[y][x]) << x << "," << y;
    // Deeper levels against the direct computation; only the low bits count.
    std::mt19937 rng(7);
    for (int level = 1; level <= 16; ++level)
        for (int i = 0; i < 200; ++i) {
            // The tree gets the full 16-bit coordinates while the reference gets them masked to
            // the level, which shows that the higher bits are ignored.
            const uint32_t x = rng() & 0xFFFF, y = rng() & 0xFFFF, mask = (1u << level) - 1;
            EXPECT_EQ(static_cast<uint32_t>(t.GetPointKeyByPosition(int(x), int(y), short(level))),
                      TLQuadTreeOracle::Hilbert(1u << level, x & mask, y & mask));
        }
    EXPECT_EQ(t.GetPointKeyByPosition(1, 1, 0), 0);
    EXPECT_EQ(t.GetPointKeyByPosition(1, 1, -3), 0);
    // Above 16 levels the leading steps take (0, 0): an odd number of them
    // mirrors the curve at the diagonal.
    EXPECT_EQ(t.GetPointKeyByPosition(5, 9, 18), t.GetPointKeyByPosition(5, 9, 16));
    // One extra level means one mirroring, which swaps x and y; at level 18 the two mirrorings
    // cancel out.
    EXPECT_EQ(t.GetPointKeyByPosition(5, 9, 17), t.GetPointKeyByPosition(9, 5, 16));
}

TEST(QlTLQuadTree, ObjectKeys)
{
    struct Case {
        const char* what;
        QlRect2D extent;
        short level;
        QlRect2D r;
        uint32_t key;
    };
    // The key is that of the smallest cell holding both corners. Cells (2,0) and (3,1) are 14 and
    // 12 at level 2; both give 3 when shifted by two bits, so the key is 1 << 26 | 3 = 67108867.
    // Cells (1,1) and (2,2) are 2 and 8, which still differ at level 1 (0 and 2), so only key 0 is
    // left. Refused input also yields 0, the same value as an object spanning the whole extent.
    const Case cases[] = {
        {"inside the lower-right cell", QlRect2D(0, 2, 2, 0), 1, QlRect2D(1.2, 0.8, 1.8, 0.2), 67108867},
        {"inside cell (3,0)", kExtent4, 2, QlRect2D(3.2, 0.8, 3.8, 0.2), 134217743},
        {"cells (2,0) to (3,1)", kExtent4, 2, QlRect2D(2.2, 1.8, 3.8, 0.2), 67108867},
        {"cells (1,1) to (2,2)", kExtent4, 2, QlRect2D(1.2, 2.8, 2.8, 1.2), 0},
        {"touching the right edge", kExtent4, 2, QlRect2D(3.2, 0.8, 4, 0.2), 134217743},
        // The near side of a rectangle is not held at the far edge: a point on
        // the far corner gets the key of the whole extent.
        {"the top-right corner", kExtent4, 2, QlRect2D(4, 4, 4, 4), 0},
        {"a vertical line", kExtent4, 2, QlRect2D(1.5, 2.5, 1.5, 2.2), 2u << 26 | 7},
        {"the whole extent", kExtent4, 2, kExtent4, 0},
        {"beyond the extent", kExtent4, 2, QlRect2D(3.2, 0.8, 4.5, 0.2), 0},
        {"the null rectangle", kExtent4, 2, QlRect2D(0, 0, 0, 0), 0},
        {"left right of right", kExtent4, 2, QlRect2D(3.8, 0.8, 3.2, 0.2), 0},
        {"bottom above top", kExtent4, 2, QlRect2D(3.2, 0.2, 3.8, 0.8), 0},
        {"a NaN side", kExtent4, 2, QlRect2D(3.2, 0.8, kNaN, 0.2), 0},
        {"an infinite side", kExtent4, 2, QlRect2D(3.2, 0.8, kInf, 0.2), 0},
        {"level 0", kExtent4, 0, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
        {"level 17", kExtent4, 17, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
        {"level 32767", kExtent4, 32767, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
        {"an extent of no width", QlRect2D(1, 4, 1, 0), 2, QlRect2D(1, 0.8, 1, 0.2), 0},
        {"an extent of no height", QlRect2D(0, 1, 4, 1), 2, QlRect2D(1, 1, 2, 1), 0},
        {"a NaN extent", QlRect2D(0, 4, kNaN, 0), 2, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
        {"an infinite extent", QlRect2D(-kInf, kInf, kInf, -kInf), 2, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
        {"an extent too wide for doubles", QlRect2D(-1.5e308, 4, 1.5e308, 0), 2, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
        {"a turned extent", QlRect2D(4, 0, 0, 4), 2, QlRect2D(3.2, 0.8, 3.8, 0.2), 0},
    };
    for (const Case& c : cases) {
        const QlTLQuadTree t = Tree(c.extent, c.level);
        EXPECT_EQ(Key(t, c.r), c.key) << c.what;
        // The pointer overload has to agree with the one taking a reference, for refused input
        // too.
        EXPECT_EQ(static_cast<uint32_t>(t.GetKeyByBounds(&c.r)), c.key) << c.what;
    }
    // The cast picks the pointer overload; a null rectangle gets key 0 like other unusable input.
    EXPECT_EQ(Tree(kExtent4, 2).GetKeyByBounds(static_cast<const QlRect2D*>(nullptr)), 0);
    // A tree without extent or level.
    EXPECT_EQ(Key(QlTLQuadTree(), QlRect2D(0, 0.5, 0.5, 0)), 0u);
}

TEST(QlTLQuadTree, KeysOfRandomRectanglesMatchTheDirectComputation)
{
    std::mt19937 rng(20240531);
    // The extent is 360 by 180, so cells are twice as wide as high and a mix-up of the axes shows.
    // Its borders lie off zero, so a forgotten origin shows as well.
    const QlRect2D extent(-180.25, 90.5, 179.75, -89.5);
    std::uniform_real_distribution<double> unit(0, 1);
    // Stops at 13 because 13 levels of two bits fill the 26 bits below the depth exactly.
    for (short level = 1; level <= 13; ++level) {
        const QlTLQuadTree t = Tree(extent, level);
        // Even at level 13 this is 360 / 8192 = 45 / 1024, exact in binary, so the grid-line
        // positions below carry no rounding error.
        const double cell = extent.Width() / std::pow(2.0, level);
        for (int i = 0; i < 400; ++i) {
            // Sizes from a fraction of a finest cell to the whole extent.
            const double w = extent.Width() * std::pow(unit(rng), 4) * (i % 5 == 0 ? 0 : 1);
            const double h = extent.Height() * std::pow(unit(rng), 4);
            double x = extent.left + unit(rng) * (extent.Width() - w);
            double y = extent.bottom + unit(rng) * (extent.Height() - h);
            if (i % 7 == 0)
                x = extent.left + std::floor(unit(rng) * std::pow(2.0, level)) * cell;  // on a grid line
            // Clamping is needed because x may have been moved to a grid line without regard to w,
            // and rounding can also push a side past the border. A rectangle beyond the extent
            // would get key 0 and test nothing about cells.
            const QlRect2D r(x, std::min(y + h, extent.top), std::min(x + w, extent.right), y);
            const uint32_t expected = TLQuadTreeOracle::Key(TLQuadTreeOracle::ObjectCell(extent, level, r));
            ASSERT_EQ(Key(t, r), expected) << "level " << level << " rect " << r.left << " " << r.top << " "
                                           << r.right << " " << r.bottom;
        }
    }
}

TEST(QlTLQuadTree, WnesRefusesRectanglesWithoutArea)
{
    // The arguments run west, north, east, south. A vertical line gets a cell key through
    // GetKeyByBounds but 0 here, so the two calls are not interchangeable for lines and points.
    const QlTLQuadTree t = Tree(kExtent4, 2);
    EXPECT_EQ(t.GetKeyByWNES(1.5, 2.5, 1.5, 2.2), 0);
    EXPECT_EQ(Key(t, QlRect2D(1.5, 2.5, 1.5, 2.2)), 2u << 26 | 7);
    EXPECT_EQ(t.GetKeyByWNES(1.2, 2.5, 1.8, 2.5), 0);
    EXPECT_EQ(static_cast<uint32_t>(t.GetKeyByWNES(3.2, 0.8, 3.8, 0.2)), 134217743u);
    EXPECT_EQ(t.GetKeyByWNES(3.2, 0.8, 4.1, 0.2), 0);
    EXPECT_EQ(t.GetKeyByWNES(3.8, 0.8, 3.2, 0.2), 0);
    EXPECT_EQ(t.GetKeyByWNES(kNaN, 0.8, 3.2, 0.2), 0);
}

TEST(QlTLQuadTree, SetLevelKeepsTheCellSizes)
{
    QlTLQuadTree t = Tree(kExtent4, 2);  // cells of 1
    // Changes the depth written into keys but not the cell size, so the level and the grid
    // disagree until the bounds are set again.
    t.SetLevel(3);
    EXPECT_EQ(t.GetLevel(), 3);
    // Column 3, row 0 of the old grid, read as a cell of level 3.
    const QlRect2D r(3.2, 0.8, 3.8, 0.2);
    EXPECT_EQ(Key(t, r), 3u << 26 | static_cast<uint32_t>(t.GetPointKeyByPosition(3, 0, 3)));
    // A true level 3 tree has cells of 0.5, where r covers columns 6 to 7 and rows 0 to 1. These
    // four share the level 2 cell (3,0), giving 2 << 26 | 15 instead of a level 3 key.
    EXPECT_NE(Key(t, r), Key(Tree(kExtent4, 3), r));
    // The next SetEntireBounds brings them in line.
    t.SetEntireBounds(kExtent4);
    EXPECT_EQ(Key(t, r), Key(Tree(kExtent4, 3), r));
}

TEST(QlTLQuadTree, ConditionTexts)
{
    struct Case {
        const char* what;
        short level;
        QlRect2D window;
        const char* text;
    };
    // A condition lists the touched cells from the finest level up to key 0, since an object may
    // be stored at any depth. Window cells (0,0) and (1,0) are 0 and 1, neighbours on the curve,
    // and merge into one BETWEEN; (1,0) and (2,0) are 1 and 14 and stay separate terms. Key 0 is
    // in each text, even for refused windows, so objects stored under it still match. The texts
    // are compared to the character: the short form has no blanks around it, the built-up one
    // does.
    const Case cases[] = {
        {"off the extent", 2, QlRect2D(5, 6, 6, 5), "VnKey=0"},
        {"the whole extent at level 1", 1, kExtent4, " VnKey BETWEEN 67108864 AND 67108867 OR  VnKey=0 "},
        {"far beyond the extent at level 1", 1, QlRect2D(-1e300, 1e300, 1e300, -1e300),
         " VnKey BETWEEN 67108864 AND 67108867 OR  VnKey=0 "},
        {"two cells of the bottom row", 2, QlRect2D(0.2, 0.8, 1.8, 0.2),
         " VnKey BETWEEN 134217728 AND 134217729 OR  VnKey=67108864 OR  VnKey=0 "},
        {"cells 1 and 14 apart on the curve", 2, QlRect2D(1.2, 0.8, 2.8, 0.2),
         " VnKey=134217729 OR  VnKey=134217742 OR  VnKey=67108864 OR  VnKey=67108867 OR  VnKey=0 "},
        {"a line on the right edge", 2, QlRect2D(4, 0.8, 4, 0.2), " VnKey=134217743 OR  VnKey=67108867 OR  VnKey=0 "},
        {"touching the right edge from outside", 2, QlRect2D(4, 0.8, 5, 0.2),
         " VnKey=134217743 OR  VnKey=67108867 OR  VnKey=0 "},
        {"level 0", 0, kExtent4, " VnKey=0 "},
        {"left right of right", 2, QlRect2D(1.8, 0.8, 0.2, 0.2), "VnKey=0"},
        {"bottom above top", 2, QlRect2D(0.2, 0.2, 1.8, 0.8), "VnKey=0"},
        {"a NaN window", 2, QlRect2D(kNaN, 0.8, 1.8, 0.2), "VnKey=0"},
        {"level 17", 17, QlRect2D(0.2, 0.8, 1.8, 0.2), "VnKey=0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sql(Tree(kExtent4, c.level), c.window), c.text) << c.what;
    EXPECT_EQ(Sql(Tree(QlRect2D(1, 4, 1, 0), 2), kExtent4), "VnKey=0");
    EXPECT_EQ(Sql(Tree(QlRect2D(0, 4, kInf, 0), 2), kExtent4), "VnKey=0");
}

TEST(QlTLQuadTree, WindowsFarBeyondTheExtentAreClipped)
{
    // Unclipped, this window would span 2^13 x 10^296 cells per level.
    const QlTLQuadTree t = Tree(kExtent4, 13);
    const std::string far = Sql(t, QlRect2D(-1e300, 1e300, 1e300, -1e300));
    EXPECT_EQ(far, Sql(t, kExtent4));
    std::string whole;
    // Each level collapses to one range over its 4^level cells. At level 13 the last key is
    // 939524095, which still fits a signed int.
    for (int level = 13; level >= 1; --level)
        whole += " VnKey BETWEEN " + std::to_string(level << 26) + " AND " +
                 std::to_string((level << 26) + (1 << 2 * level) - 1) + " OR ";
    EXPECT_EQ(far, whole + " VnKey=0 ");
}

TEST(QlTLQuadTree, CellBoundsAndContainment)
{
    // A square of side 64 keeps cell borders exact down to level 8, where cells measure 0.25, so
    // bounds can be compared with ==. At level 2 cells measure 16: column 1 starts at -10 + 16 = 6
    // and row 2 at -34 + 32 = -2.
    const QlRect2D extent(-10, 30, 54, -34);
    const QlTLQuadTree t = Tree(extent, 8);
    QlRect2D r;
    ASSERT_TRUE(t.GetBoundsByKey(0, r));
    EXPECT_EQ(r, extent);
    ASSERT_TRUE(t.GetBoundsByKey(67108867, r));  // lower-right quadrant
    EXPECT_EQ(r, QlRect2D(22, -2, 54, -34));
    ASSERT_TRUE(t.GetBoundsByKey(static_cast<int>(2u << 26 | 7), r));  // column 1, row 2
    EXPECT_EQ(r, QlRect2D(6, 14, 22, -2));

    std::mt19937 rng(11);
    for (int i = 0; i < 500; ++i) {
        const int depth = 1 + static_cast<int>(rng() % 8);
        const uint32_t cell = rng() & ((1u << 2 * depth) - 1);
        const int key = static_cast<int>(static_cast<uint32_t>(depth) << 26 | cell);
        ASSERT_TRUE(t.GetBoundsByKey(key, r));
        // A rectangle just inside the cell has the cell's key.
        QlRect2D inner = r;
        // Pulling the sides in keeps them off the grid lines; a right or top side lying on one
        // would reach into the next cell and lead to a coarser key.
        inner.Deflate(r.Width() * 1e-3, r.Height() * 1e-3);
        EXPECT_EQ(t.GetKeyByBounds(inner), key);
        // The cell holds its children and lies in its parent.
        const int child = static_cast<int>(static_cast<uint32_t>(depth + 1) << 26 | cell << 2 | (rng() & 3));
        // Dropping two bits gives the parent; the parent of a depth 1 cell is the whole extent,
        // key 0.
        const int parent = depth == 1 ? 0 : static_cast<int>(static_cast<uint32_t>(depth - 1) << 26 | cell >> 2);
        EXPECT_TRUE(t.Intersect(key, child));
        EXPECT_TRUE(t.Intersect(child, key));
        EXPECT_TRUE(t.Intersect(parent, key));
        EXPECT_TRUE(t.Intersect(0, key));
        // Flipping the lowest bit, as from 14 to 15, gives another cell of the same depth, and two
        // such cells never contain one another.
        const int sibling = static_cast<int>(static_cast<uint32_t>(depth) << 26 | (cell ^ 1));
        EXPECT_FALSE(t.Intersect(key, sibling));
    }
    // Keys this layout does not produce.
    const int bad[] = {1, 67108868, static_cast<int>(14u << 26), -1};
    for (int key : bad) {
        EXPECT_FALSE(t.GetBoundsByKey(key, r)) << key;
        EXPECT_FALSE(t.Intersect(key, key)) << key;
    }
    // Deeper than the tree: no cell of its own, yet a key of the layout.
    EXPECT_FALSE(t.GetBoundsByKey(static_cast<int>(9u << 26), r));
    EXPECT_TRUE(t.Intersect(static_cast<int>(9u << 26), static_cast<int>(9u << 26)));
    // Without a usable extent even key 0 has no bounds to return.
    EXPECT_FALSE(Tree(QlRect2D(0, 0, 0, 0), 8).GetBoundsByKey(0, r));
}

TEST(QlTLQuadTree, KeysSortAsUnsignedNumbers)
{
    int keys[] = {-1, 67108864, INT_MIN, 0, 5, static_cast<int>(0x7FFFFFFF)};
    // Negative ints have the top bit set and must sort last: INT_MIN counts as 0x80000000 and -1
    // as 0xFFFFFFFF. A signed comparison would put both first.
    std::qsort(keys, 6, sizeof(int), QlTLQuadTree::S_compare_ids);
    const uint32_t sorted[] = {0, 5, 67108864, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<uint32_t>(keys[i]), sorted[i]);
    const int a = 3, b = 3;
    EXPECT_EQ(QlTLQuadTree::S_compare_ids(&a, &b), 0);
}

TEST_F(QlTLQuadTreeLog, NewIndexesKeepTheirKeysApart)
{
    QlTLQuadTree t;
    // New indexes take levels 1 to 13 only, while SetEntireBounds also accepts 14 to 16 for stored
    // ones. Above 13 the cell number reaches into the depth bits.
    EXPECT_FALSE(t.InitNewIndex(kExtent4, 14));
    EXPECT_FALSE(t.InitNewIndex(kExtent4, 0));
    EXPECT_EQ(CountLogged(24517), 2);
    EXPECT_FALSE(t.InitNewIndex(QlRect2D(0, 4, 0, 0), 5));
    EXPECT_EQ(CountLogged(24520), 1);
    // A refused call must leave the tree as it was; -1 is the level of a tree never set up.
    EXPECT_EQ(t.GetLevel(), -1);  // unchanged
    ASSERT_TRUE(t.InitNewIndex(kExtent4, 13));
    EXPECT_EQ(t.GetLevel(), 13);
    EXPECT_EQ(Key(t, QlRect2D(3.2, 0.8, 3.8, 0.2)), Key(Tree(kExtent4, 13), QlRect2D(3.2, 0.8, 3.8, 0.2)));
}

TEST_F(QlTLQuadTreeLog, StoredIndexesOfMoreThan13LevelsWarnOnce)
{
    // The only test of this program that sets such levels: the warning is
    // given once per process.
    QlTLQuadTree t14 = Tree(kExtent4, 14);
    QlTLQuadTree t16 = Tree(kExtent4, 16);
    t16.SetLevel(15);
    t16.SetLevel(16);
    EXPECT_EQ(CountLogged(24518), 1);
    // Levels 14 to 16 draw the warning but do not count as bad levels, which have their own id.
    EXPECT_EQ(CountLogged(24519), 0);
    // Keys as they were written: depth bits or-ed over the cell number.
    const QlRect2D r(3.9, 0.1, 3.9, 0.1);
    for (const QlTLQuadTree* t : {&t14, &t16}) {
        const int level = t->GetLevel();
        // The cell size is 4 / 2^level, so at level 14 the point is in column 15974 and row 409.
        const uint32_t x = static_cast<uint32_t>(std::floor(3.9 / std::ldexp(4.0, -level)));
        const uint32_t y = static_cast<uint32_t>(std::floor(0.1 / std::ldexp(4.0, -level)));
        EXPECT_EQ(Key(*t, r), static_cast<uint32_t>(level) << 26 | TLQuadTreeOracle::Hilbert(1u << level, x, y));
    }
}

TEST_F(QlTLQuadTreeLog, BadLevelsAndExtentsAreLogged)
{
    QlTLQuadTree t;
    t.SetEntireBounds(kExtent4, 17);
    t.SetLevel(0);
    t.SetLevel(-5);
    EXPECT_EQ(CountLogged(24519), 3);
    t.SetEntireBounds(QlRect2D(0, 4, kNaN, 0), 5);
    // No level is passed here, yet the extent is still checked and logged.
    t.SetEntireBounds(QlRect2D(2, 4, 2, 0));
    EXPECT_EQ(CountLogged(24520), 2);
    t.SetEntireBounds(kExtent4, 5);
    // The valid call in between adds no entry, so the total stays at three levels plus two
    // extents.
    EXPECT_EQ(CountLogged(24519) + CountLogged(24520), 5);
}

/*
 * Tests a quadtree index that files integer identifiers under the key of a cell that holds the
 * object's rectangle. The manager turns points and rectangles into keys within its entire bounds,
 * keeps the identifiers in the slots of a tree of chosen depth, and answers a query with a list of
 * certain hits and a list of candidates. It also writes a query as a filter text and stores itself
 * to a stream. Keys are checked against a plain descent, queries and filters against a scan of all
 * boxes. Bounds must be set and the tree created before objects are added by their keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Algorithm/QlQTreeManager.h"
#include "Base/QlMemoryStream.h"

using namespace Qel;

namespace {

// Key of the cell that covers the entire bounds, 2 to the power 28. One level down subtracts or
// adds 1 << 27 for left or right and 1 << 26 for upper or lower, so the upper-left quarter is
// 0x10000000 - 0x08000000 - 0x04000000 = 0x04000000. Each further level uses steps a quarter as
// large, which leaves room for 14 levels. The key 0 stands for objects outside the bounds.
const int Root = 0x10000000;

// Opens the protected filter and walks.
class Manager : public QlQTreeManager {
public:
    using QlQTreeManager::BuildFilter;
};

// The identifier equals the box's index in its vector, which lets a test look up boxes[id] from a
// query result.
struct Box {
    QlRect2D r;
    int id;
};

// Intervals that overlap with positive length, or a degenerate one strictly inside.
bool Meets(double a1, double a2, double b1, double b2)
{
    // Two degenerate intervals never meet, since b1 < a1 < b2 cannot hold when b1 equals b2.
    if (a1 == a2)
        return b1 < a1 && a1 < b2;
    if (b1 == b2)
        return a1 < b1 && b1 < a2;
    // Touching ends do not count: for 0..2 and 2..4 the larger start and the smaller end are both
    // 2.
    return std::max(a1, b1) < std::min(a2, b2);
}

bool StrictlyMeets(const QlRect2D& o, const QlRect2D& q)
{
    return Meets(o.left, o.right, q.left, q.right) && Meets(o.bottom, o.top, q.bottom, q.top);
}

// Evaluates a filter text for one key.
bool FilterSelects(const std::string& text, int key)
{
    // The terms of the text are joined by OR, so one matching term is enough to select the key.
    for (size_t p = text.find("(VnTreeIndex"); p != std::string::npos; p = text.find("(VnTreeIndex", p + 1)) {
        int a = 0, b = 0;
        // The result of sscanf tells the forms apart: a range converts two numbers, while an
        // equality or a list fails at the first character after the column name.
        if (std::sscanf(text.c_str() + p, "(VnTreeIndex>=%d AND VnTreeIndex<=%d)", &a, &b) == 2) {
            if (a <= key && key <= b)
                return true;
        } else if (std::sscanf(text.c_str() + p, "(VnTreeIndex=%d)", &a) == 1) {
            if (a == key)
                return true;
        } else if (text.compare(p, 17, "(VnTreeIndex IN (") == 0) {
            const char* s = text.c_str() + p + 17;
            int v = 0, used = 0;
            // %n stores how many characters were read and does not count in the result, so s can
            // move past each number. The closing bracket ends the loop, as no number converts
            // there.
            while (std::sscanf(s, " %d%n", &v, &used) == 1) {
                if (v == key)
                    return true;
                s += used;
                if (*s == ',')
                    ++s;
            }
        }
    }
    return false;
}

std::vector<unsigned char> Stored(QlQTreeManager& m)
{
    QlMemoryStream out;
    EXPECT_TRUE(m.Store(out));
    return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetLength());
}

bool LoadBytes(QlQTreeManager& m, std::vector<unsigned char> bytes)
{
    bytes.push_back(0);  // a valid buffer also for an empty form
    QlMemoryStream in;
    // The length leaves out the padding byte, so the reader gets exactly the bytes the caller
    // passed. The vector is a by-value parameter and stays alive until Load has returned.
    in.Open(QlStreamLoad, static_cast<unsigned>(bytes.size() - 1), bytes.data());
    return m.Load(in);
}

void PutU32(std::vector<unsigned char>& b, unsigned v)
{
    // Lowest byte first on any host: 0x00000102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Bounds (0, 8, 8, 0), then the given words.
std::vector<unsigned char> Form(const std::vector<unsigned>& words)
{
    std::vector<unsigned char> b(32);
    const double bounds[4] = {0, 8, 8, 0};
    std::memcpy(b.data(), bounds, 32);
    for (unsigned w : words)
        PutU32(b, w);
    return b;
}

}  // namespace

TEST(QlQTreeManagerTest, KeysOfPointsAndRectangles)
{
    QlQTreeManager m;
    QlRect2D cell;
    // Before the bounds are set, a point and a rectangle both get key 0, and not even the root has
    // a cell.
    EXPECT_EQ(m.GetIndex(QlPoint2D(1, 1)), 0);
    EXPECT_EQ(m.GetIndex(QlRect2D(1, 2, 2, 1)), 0);
    EXPECT_FALSE(m.GetRect(Root, cell));

    m.SetEntireBounds(QlRect2D(0, 8, 8, 0));
    // The descent takes the upper-left child twice, first to 0x04000000, then to 0x04000000 -
    // 0x02000000 - 0x01000000 = 0x01000000. It stops there because (1, 7) is the centre of that
    // cell.
    EXPECT_EQ(m.GetIndex(QlPoint2D(1, 7)), 0x01000000);
    // A point on the outer border stays at the root, while one beyond the border gets 0.
    EXPECT_EQ(m.GetIndex(QlPoint2D(0, 3)), Root);
    EXPECT_EQ(m.GetIndex(QlPoint2D(8.5, 3)), 0);
    EXPECT_EQ(m.GetIndex(QlPoint2D(4, 3)), Root);          // on the root's midline
    EXPECT_EQ(m.GetIndex(QlPoint2D(2, 3)), 0x0C000000);    // lower-left quarter's midline
    // The rectangle fills the quarter exactly, so none of the quarter's own children holds both
    // corners.
    EXPECT_EQ(m.GetIndex(QlRect2D(0, 8, 4, 4)), 0x04000000);
    EXPECT_EQ(m.GetIndex(QlRect2D(3, 5, 5, 3)), Root);     // straddles the centre
    EXPECT_EQ(m.GetIndex(QlRect2D(1, 8, 2, 8)), Root);     // flat, on the top bound
    EXPECT_EQ(m.GetIndex(QlRect2D(1, 6, 3, 6)), 0x04000000);  // flat, on the quarter's midline
    EXPECT_EQ(m.GetIndex(QlRect2D(-1, 8, 4, 4)), 0);

    ASSERT_TRUE(m.GetRect(0x04000000, cell));
    EXPECT_EQ(cell, QlRect2D(0, 8, 4, 4));
    ASSERT_TRUE(m.GetRect(0x01000000, cell));
    EXPECT_EQ(cell, QlRect2D(0, 8, 2, 6));
    ASSERT_TRUE(m.GetRect(0x08000000, cell));  // half-level key: its cell parent
    EXPECT_EQ(cell, QlRect2D(0, 8, 8, 0));
    // 0 names no cell, and 0x20000001 lies above the largest key, 0x1FFFFFFF.
    EXPECT_FALSE(m.GetRect(0, cell));
    EXPECT_FALSE(m.GetRect(0x20000001, cell));

    // Every key names the cell it came from.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 8);
    for (int i = 0; i < 500; ++i) {
        const QlPoint2D p(u(rng), u(rng));
        const int key = m.GetIndex(p);
        ASSERT_TRUE(m.GetRect(key, cell));
        EXPECT_TRUE(cell.PtInRect(p));
        // Check takes its argument by reference and can change it, so it gets a copy. It needs no
        // created tree.
        int checked = key;
        ASSERT_TRUE(QlQTree().Check(checked));
    }
}

// The key of a rectangle by the rule as stated: descend into the first
// child (upper-left, lower-left, upper-right, lower-right) whose rectangle
// holds both corners, stopping on a middle line a flat or thin rectangle
// lies on.
static int ReferenceKey(const QlRect2D& b, const QlRect2D& r)
{
    if (b.IsEmpty() || !b.Contains(r))
        return 0;
    const bool flat = qlequal(r.top, r.bottom), thin = qlequal(r.left, r.right);
    // A flat or thin rectangle on the outer border stays at the root, however short it is, instead
    // of going down to a small cell beside the border.
    if ((flat && (qlequal(r.top, b.top) || qlequal(r.top, b.bottom))) ||
        (thin && (qlequal(r.left, b.left) || qlequal(r.left, b.right))))
        return Root;
    // bit is the position of the lowest set bit of the current key. It falls by two per level, so
    // the loop ends after 14 levels at the latest.
    int key = Root, bit = 28;
    QlRect2D cell = b;
    while (bit > 0) {
        // The sum comes before the halving, so with sides near 1e308 a middle can come out
        // infinite.
        const double mx = (cell.left + cell.right) * 0.5, my = (cell.top + cell.bottom) * 0.5;
        if ((flat && qlequal(r.top, my)) || (thin && qlequal(r.left, mx)))
            break;
        const QlRect2D kids[4] = {QlRect2D(cell.left, cell.top, mx, my), QlRect2D(cell.left, my, mx, cell.bottom),
                                  QlRect2D(mx, cell.top, cell.right, my), QlRect2D(mx, my, cell.right, cell.bottom)};
        // Neighbouring children share a side, so the order decides: a rectangle held by two of
        // them goes to the first, left before right and upper before lower.
        int c = 0;
        while (c < 4 && !(kids[c].PtInRect(r.TopLeft()) && kids[c].PtInRect(r.BottomRight())))
            ++c;
        // No child holds both corners, so the rectangle straddles a middle line and keeps the key
        // of the current cell.
        if (c == 4)
            break;
        // Children 0 and 1 are the left ones, 0 and 2 the upper ones, and these take the minus
        // signs. From the root, child 1 gives 0x10000000 - 0x08000000 + 0x04000000 = 0x0C000000.
        key += (c < 2 ? -1 : 1) * (1 << (bit - 1));
        key += (c % 2 == 0 ? -1 : 1) * (1 << (bit - 2));
        bit -= 2;
        cell = kids[c];
    }
    return key;
}

// Points, boxes and boxes whose sides lie on or within rounding of the
// cells' lines, as the file database files its records.
TEST(QlQTreeManagerTest, KeysOfRectanglesFollowTheChildRule)
{
    QlQTreeManager m;
    const QlRect2D bounds(0, 1000, 1000, 0);
    m.SetEntireBounds(bounds);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(-10, 1010);
    // Steps of 1000 / 1024 are the lines that ten halvings of the bounds produce.
    std::uniform_int_distribution<int> grid(0, 1 << 10);
    std::uniform_int_distribution<int> kind(0, 5);
    const double nudge[] = {0, 1e-11, -1e-11, 3e-10, -3e-10};
    for (int i = 0; i < 200000; ++i) {
        double x0 = at(rng), y0 = at(rng), x1 = x0, y1 = y0;
        // Kind 0 leaves a point anywhere and 1 makes a small box of about 10 units at most. Kinds
        // 2 and 3 make a box with its sides on the lines, 4 and 5 a point on them.
        const int k = kind(rng);
        if (k >= 2) {  // on the lines of the cells, nudged
            // Using i % 5 for x and i / 5 % 5 for y runs through the 25 pairs of nudges in 25
            // successive rounds.
            x0 = grid(rng) * (1000.0 / (1 << 10)) + nudge[size_t(i) % 5];
            y0 = grid(rng) * (1000.0 / (1 << 10)) + nudge[size_t(i / 5) % 5];
            x1 = k >= 4 ? x0 : grid(rng) * (1000.0 / (1 << 10));
            y1 = k >= 4 ? y0 : grid(rng) * (1000.0 / (1 << 10));
        } else if (k == 1) {
            x1 = x0 + at(rng) * 0.01;
            y1 = y0 + at(rng) * 0.01;
        }
        const QlRect2D r(std::min(x0, x1), std::max(y0, y1), std::max(x0, x1), std::min(y0, y1));
        ASSERT_EQ(m.GetIndex(r), ReferenceKey(bounds, r)) << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    }
}

// A line of the cells as the halving makes it: the middle of a random cell
// at a random level, along x or y.
static double CellLine(const QlRect2D& b, bool alongX, std::mt19937& rng)
{
    double low = alongX ? b.left : b.bottom, high = alongX ? b.right : b.top;
    // Level 0 returns a side of the extent. Level 1 halves once and returns the middle of the half
    // it kept, so 0..1000 yields 250 or 750.
    const int level = int(rng() % 15);
    for (int i = 0; i < level; ++i) {
        const double mid = (low + high) * 0.5;
        (rng() & 1 ? low : high) = mid;
    }
    return level == 0 ? (rng() & 1 ? low : high) : (low + high) * 0.5;
}

// Keys over extents far from the origin, tiny, huge, overflowing and not
// finite, of boxes and points at, within and just beyond the tolerances of
// the cells' lines, and of boxes that are inverted or not finite.
TEST(QlQTreeManagerTest, KeysFollowTheChildRuleOverAnyExtent)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const QlRect2D extents[] = {
        QlRect2D(0, 1000, 1000, 0),
        QlRect2D(-180, 90, 180, -90),
        QlRect2D(4.2e6, 3.1e6 + 5e4, 4.2e6 + 5e4, 3.1e6),
        QlRect2D(1e15, 1e15 + 1, 1e15 + 1, 1e15),
        QlRect2D(0, 1e-6, 1e-6, 0),
        QlRect2D(0, 4e-6, 1e-6, 0),
        QlRect2D(-1e300, 1e300, 1e300, -1e300),
        QlRect2D(-1e308, 1e308, 1e308, -1e308),
        QlRect2D(0, inf, 1000, 0),
        QlRect2D(nan, 1000, 1000, 0),
        QlRect2D(1000, 1000, 0, 0),
        QlRect2D(0, 0, 1000, 1000),
    };
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> unit(-0.05, 1.05);
    std::uniform_int_distribution<int> kind(0, 7);
    for (const QlRect2D& b : extents) {
        QlQTreeManager m;
        m.SetEntireBounds(b);
        // The nudges come in two scales, fixed ones and ones that grow with the coordinates.
        // Around 1e15 neighbouring doubles are 0.125 apart, so a fixed 1e-10 would vanish there,
        // while 1e-10 * big is 1e5.
        const double big = std::max(std::fabs(b.left), std::fabs(b.top));
        const double nudge[] = {0,      1e-10,  -1e-10, 0.5e-10, -0.5e-10, 1.5e-10, -1.5e-10, 3e-10, -3e-10,
                                1e-10 * big, -1e-10 * big, 2e-10 * big, -2e-10 * big};
        const auto near = [&](bool alongX) {
            double v = CellLine(b, alongX, rng) + nudge[rng() % 13];
            // Up to two steps to a neighbouring double place the value on either side of a limit
            // that the nudge alone would hit.
            for (unsigned steps = rng() % 3; steps > 0; --steps)
                v = std::nextafter(v, rng() & 1 ? inf : -inf);
            return v;
        };
        // unit runs from -0.05 to 1.05, so about one coordinate in eleven falls outside a finite
        // extent.
        const auto at = [&](double low, double high) { return low + (high - low) * unit(rng); };
        for (int i = 0; i < 100000; ++i) {
            double x0 = at(b.left, b.right), y0 = at(b.bottom, b.top), x1 = x0, y1 = y0;
            const int k = kind(rng);
            // Kind 7 is a point near the lines, 6 leaves the second x free, 5 the second y, and 3
            // and 4 put all sides near lines.
            if (k >= 3) {  // sides on the lines or about them
                x0 = near(true);
                y0 = near(false);
                x1 = k == 7 ? x0 : (k == 6 ? at(b.left, b.right) : near(true));
                y1 = k == 7 ? y0 : (k == 5 ? at(b.bottom, b.top) : near(false));
            } else if (k == 1) {
                x1 = x0 + (b.right - b.left) * unit(rng) * 1e-3;
                y1 = y0 + (b.top - b.bottom) * unit(rng) * 1e-3;
            } else if (k == 2 && i % 100 == 0) {
                (rng() & 1 ? x0 : y1) = i % 200 ? nan : inf;
            }
            QlRect2D r(std::min(x0, x1), std::max(y0, y1), std::max(x0, x1), std::min(y0, y1));
            if (k == 2 && i % 50 == 1)
                r = QlRect2D(x1, y0, x0, y1);  // as given, perhaps inverted
            ASSERT_EQ(m.GetIndex(r), ReferenceKey(b, r))
                << b.left << " " << b.top << " | " << r.left << " " << r.top << " " << r.right << " " << r.bottom;
            // A point must get the same key as a rectangle that has shrunk to that point.
            const QlPoint2D p(x0, y0);
            ASSERT_EQ(m.GetIndex(p), ReferenceKey(b, QlRect2D(p.x, p.y, p.x, p.y))) << b.left << " | " << p.x << " " << p.y;
        }
    }
}

TEST(QlQTreeManagerTest, SlotsOfTheTree)
{
    QlQTree t;
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_FALSE(t.Add(Root, 1));
    // 14 is the greatest depth, since a key has bits for 14 levels below the root.
    EXPECT_FALSE(t.Create(15));
    EXPECT_FALSE(t.Create(-1));
    ASSERT_TRUE(t.Create(5));
    // Depth 5 gives 2^(2 * 5 + 1) - 1 = 2047 slots besides slot 0. The slot of a cell within that
    // depth is its key shifted right by 28 - 2 * 5 = 18 bits, so the root has 0x10000000 >> 18 =
    // 1024. GetDeepth counts the root's level too and returns one more than was passed to Create.
    EXPECT_EQ(t.GetIndexNumber(), 2047);
    EXPECT_EQ(t.GetDeepth(), 6);
    EXPECT_EQ(t.GetKeyCount(), 0);
    EXPECT_EQ(t.GetDataSize(), 4 * (2047 + 3));
    EXPECT_TRUE(t.Add(Root, 7));
    // The first identifier in a slot adds five units of four bytes, 20 bytes in all.
    EXPECT_EQ(t.GetDataSize(), 4 * (2047 + 3 + 1 + 4));
    ASSERT_NE(t.GetKeys(1024), nullptr);
    EXPECT_EQ((*t.GetKeys(1024))[0], 7);
    int lower = 5, upper = 5;
    // Both bounds are exclusive, so the root spans the slots 1 to 2047. The quarter below has slot
    // 0x04000000 >> 18 = 256 and reaches 256 to either side, which gives 0 and 512.
    t.GetIndexBound(Root, lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2048);
    t.GetIndexBound(0x04000000, lower, upper);  // the upper-left quarter: slots 1 .. 511
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 512);
    // Key 0 has no cells below it; -1 and 1 enclose slot 0 alone.
    t.GetIndexBound(0, lower, upper);
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, 1);

    // A cell's key has its lowest set bit at an even position, 28 for the root and two less per
    // level. 0x08000000 has it at 27, between two levels, so Check fails and replaces the key. A
    // key above the range fails too but is left as it was.
    int key = 0x08000000;
    EXPECT_FALSE(t.Check(key));
    EXPECT_EQ(key, 0x0C000000);
    key = 0x40000000;
    EXPECT_FALSE(t.Check(key));
    EXPECT_EQ(key, 0x40000000);
    key = 0;
    EXPECT_TRUE(t.Check(key));

    EXPECT_FALSE(t.Add(0x08000000, 1));  // half-level
    EXPECT_FALSE(t.Add(-5, 1));
    EXPECT_FALSE(t.Add(0x20000000, 1));
    EXPECT_TRUE(t.Add(0, 3));
    ASSERT_NE(t.GetKeys(0), nullptr);
    // Keys below the depth land in their ancestor's slot.
    EXPECT_TRUE(t.Add(0x00000001, 8));
    // At depth 5 the finest cells have their lowest set bit at 18. The keys 1 and 3 both lie below
    // 0x00040000, and that cell has slot 1.
    EXPECT_TRUE(t.Add(0x00000003, 9));
    ASSERT_NE(t.GetKeys(1), nullptr);
    EXPECT_EQ(t.GetKeys(1)->GetSize(), 2);
    EXPECT_EQ(t.GetKeyCount(), 4);
    // Deletion goes by slot and identifier: key 3 removes the 8 that was added under key 1,
    // because the two share a slot. An identifier that is not there changes nothing, and a slot
    // that loses its last one reads as null again.
    t.Delete(0x00000003, 8);
    EXPECT_EQ(t.GetKeys(1)->GetSize(), 1);
    t.Delete(0x00000001, 42);
    EXPECT_EQ(t.GetKeyCount(), 3);
    t.Delete(0x00000001, 9);
    EXPECT_EQ(t.GetKeys(1), nullptr);
    t.Add(Root, 11);
    // Without an identifier the whole slot is emptied, 7 and 11 together, which leaves only the 3
    // under key 0.
    t.Delete(Root);
    EXPECT_EQ(t.GetKeys(1024), nullptr);
    EXPECT_EQ(t.GetKeyCount(), 1);

    QlArray<int> keys;
    for (int k : {Root, 0x10000001, 0x04000000, Root, 0})
        keys.Add(k);
    EXPECT_TRUE(t.Convert(&keys));  // the repeated root goes
    EXPECT_EQ(keys.GetSize(), 4);
    EXPECT_FALSE(t.Convert(nullptr));

    QlQTree zero;
    ASSERT_TRUE(zero.Create(0));
    // A tree of depth 0 can be created but refuses even the root's key.
    EXPECT_FALSE(zero.Add(Root, 1));
    t.Delete();
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.GetDeepth(), 0);
}

TEST(QlQTreeManagerTest, QueryEdgeCases)
{
    QlQTreeManager m;
    m.SetEntireBounds(QlRect2D(0, 8, 8, 0));
    // Depth 1 has the root and its four quarters, so box 1 lands in the upper-left quarter and box
    // 2 in the lower-right one, although their keys are finer. Box 3 straddles the centre and
    // stays at the root.
    ASSERT_TRUE(m.Create(1));
    m.Add(0, 100);
    m.Add(m.GetIndex(QlRect2D(1, 7, 2, 6)), 1);
    m.Add(m.GetIndex(QlRect2D(5, 3, 6, 2)), 2);
    m.Add(m.GetIndex(QlRect2D(3, 5, 5, 3)), 3);

    QlArray<int> certain, maybe;
    EXPECT_TRUE(m.Query(QlRect2D(0, 8, 8, 0), certain, maybe));
    EXPECT_EQ(certain.GetSize(), 0);  // sides on the outer border cut every child
    std::vector<int> all(maybe.begin(), maybe.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 100}));

    QlArray<int> c2, m2;
    // The query lies wholly outside the bounds, so only the slot of key 0 can match. Its objects
    // are mere candidates, as the key does not tell where they lie.
    EXPECT_TRUE(m.Query(QlRect2D(20, 30, 30, 20), c2, m2));
    EXPECT_EQ(c2.GetSize(), 0);
    ASSERT_EQ(m2.GetSize(), 1);
    EXPECT_EQ(m2[0], 100);

    // A flat query along the top bound lies inside one child with all four
    // sides; the cells below it are still searched.
    m.Create(4);
    // The query below finds 5 alone, so the second Create has dropped the identifiers of the first
    // tree.
    m.Add(m.GetIndex(QlRect2D(1.2, 8, 1.5, 7.5)), 5);
    QlArray<int> c4, m4;
    EXPECT_TRUE(m.Query(QlRect2D(1, 8, 2, 8), c4, m4));
    EXPECT_EQ(std::vector<int>(m4.begin(), m4.end()), std::vector<int>{5});

    QlQTreeManager empty;
    QlArray<int> c3, m3;
    EXPECT_FALSE(empty.Query(QlRect2D(0, 8, 8, 0), c3, m3));
}

TEST(QlQTreeManagerTest, QueriesAndFiltersMatchBruteForce)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(-10, 110);
    std::uniform_real_distribution<double> size(0, 1);
    for (int depth : {1, 3, 6, 9}) {
        Manager m;
        m.SetEntireBounds(QlRect2D(0, 100, 100, 0));
        ASSERT_TRUE(m.Create(depth));
        std::vector<Box> boxes;
        for (int i = 0; i < 3000; ++i) {
            // Positions reach 10 units beyond the bounds, so that some boxes get key 0.
            const double x = pos(rng), y = pos(rng);
            const double s = size(rng);
            // Every third box can be up to 40 wide, which tends to keep it in coarse cells; the
            // others are at most 4 wide. Every fifth box is flat.
            const double w = (i % 3 == 0) ? s * 40 : s * s * 4;
            const double h = (i % 5 == 0) ? 0 : w * size(rng);
            boxes.push_back({QlRect2D(x, y + h, x + w, y), i});
            m.Add(m.GetIndex(boxes.back().r), i);
        }
        EXPECT_EQ(m.GetKeyNum(), 3000);
        for (int q = 0; q < 200; ++q) {
            const double x = pos(rng), y = pos(rng);
            const double w = size(rng) * (q % 4 == 0 ? 100 : 15);
            const double h = q % 7 == 0 ? 0 : size(rng) * 15;
            const QlRect2D query(x, y + h, x + w, y);
            QlArray<int> certain, maybe;
            m.Query(query, certain, maybe);
            // One set takes both lists, so an identifier that is repeated in a list or stands in
            // both fails to insert.
            std::set<int> found;
            for (int id : certain) {
                EXPECT_TRUE(found.insert(id).second) << "repeated " << id;
                // A certain hit must lie inside the query, and the margin of 1e-9 allows for
                // rounding at the sides.
                QlRect2D in = query;
                in.Inflate(1e-9);
                EXPECT_TRUE(in.Contains(boxes[id].r)) << "certain " << id;
            }
            for (int id : maybe)
                EXPECT_TRUE(found.insert(id).second) << "repeated " << id;
            const std::string filter = m.BuildFilter(query).Cstr();
            for (const Box& b : boxes) {
                // Only a missed box is an error. Candidates that do not meet the query are
                // allowed, and boxes that merely touch it are not demanded.
                if (!StrictlyMeets(b.r, query))
                    continue;
                EXPECT_TRUE(found.count(b.id)) << "depth " << depth << " query " << q << " misses " << b.id;
                // Objects outside the bounds (key 0) are selected only by filters of
                // queries that reach outside them.
                const int key = m.GetIndex(b.r);
                if (key != 0 || m.GetIndex(query) == 0) {
                    EXPECT_TRUE(FilterSelects(filter, key)) << filter << " misses " << b.id;
                }
            }
        }
    }
}

// Queries between edits see every object added and none deleted.
TEST(QlQTreeManagerTest, QueriesFollowEdits)
{
    std::mt19937 rng(5);
    // Positions below 99 and sizes of at most 1 keep the boxes inside the bounds, so they are
    // filed in cells and not under key 0.
    std::uniform_real_distribution<double> pos(0, 99), size(0, 1);
    Manager m;
    m.SetEntireBounds(QlRect2D(0, 100, 100, 0));
    ASSERT_TRUE(m.Create(6));
    std::vector<Box> boxes;
    std::vector<bool> stored;
    const QlRect2D query(20, 80, 80, 20);
    auto check = [&](const char* step, QlQTreeManager& t) {
        QlArray<int> certain, maybe;
        t.Query(query, certain, maybe);
        std::set<int> found(certain.begin(), certain.end());
        found.insert(maybe.begin(), maybe.end());
        // A stored box that does not meet the query may be found or not, since the candidates are
        // only a preselection.
        for (const Box& b : boxes) {
            if (!stored[size_t(b.id)]) {
                EXPECT_FALSE(found.count(b.id)) << step << ": deleted " << b.id;
            } else if (StrictlyMeets(b.r, query)) {
                EXPECT_TRUE(found.count(b.id)) << step << ": misses " << b.id;
            }
        }
    };
    for (int i = 0; i < 600; ++i) {
        const double x = pos(rng), y = pos(rng), w = size(rng);
        boxes.push_back({QlRect2D(x, y + w, x + w, y), i});
        stored.push_back(true);
        m.Add(m.GetIndex(boxes.back().r), unsigned(i));
        // Queries run in the middle of the edits, so an answer that still rested on an earlier
        // state of the tree would fail here.
        if (i % 50 == 0)
            check("adding", m);
    }
    for (int i = 0; i < 600; i += 2) {
        m.Delete(m.GetIndex(boxes[size_t(i)].r), unsigned(i));
        stored[size_t(i)] = false;
        if (i % 100 == 0)
            check("deleting", m);
    }
    check("after", m);
    // The original is cleared before the copy is queried, so the copy has to answer from data of
    // its own.
    QlQTreeManager copy(m);
    m.Delete();
    check("copied", copy);
}

TEST(QlQTreeManagerTest, FilterText)
{
    Manager m;
    m.SetEntireBounds(QlRect2D(0, 8, 8, 0));
    // The quarter has key 67108864 = 0x04000000, and the keys below it run from 1 to 134217727 =
    // 0x07FFFFFF. The list adds the keys above it, the half-level 134217728 and the root
    // 268435456, because an object filed higher up can still reach into the quarter.
    EXPECT_STREQ(m.BuildFilter(QlRect2D(0, 8, 4, 4)).Cstr(),
                 "(VnTreeIndex>=1 AND VnTreeIndex<=134217727) OR(VnTreeIndex IN ( 67108864,134217728,268435456 ) )");
    // A small rectangle on the quarter's centre is cut into four parts.
    const std::string four = m.BuildFilter(QlRect2D(1.5, 6.5, 2.5, 5.5)).Cstr();
    // The rectangle surrounds (2, 6), where the quarter's four children meet. Three separators
    // join four parts and the last one leads to the list. Counting the capital O works because no
    // other word of the text contains one.
    EXPECT_EQ(four.find("(VnTreeIndex>="), 0u);
    EXPECT_EQ(std::count(four.begin(), four.end(), 'O'), 4);  // three " OR " and one " OR("
    EXPECT_NE(four.find("67108864"), std::string::npos);
    EXPECT_EQ(four.substr(four.size() - 4), " ) )");
    // Outside the bounds: the part inside and the objects stored outside.
    EXPECT_STREQ(m.BuildFilter(QlRect2D(20, 30, 30, 20)).Cstr(), "(VnTreeIndex=0)");
    // The query sticks out on the left, so the term for key 0 follows the terms for the part
    // inside. It is exactly 19 characters long with its separator.
    const std::string partly = m.BuildFilter(QlRect2D(-1, 8, 4, 4)).Cstr();
    EXPECT_EQ(partly.substr(partly.size() - 19), " OR (VnTreeIndex=0)");
    EXPECT_TRUE(FilterSelects(partly, 0x04000000));
}

TEST(QlQTreeManagerTest, StoreAndLoadKeepEverySlot)
{
    QlQTreeManager m;
    m.SetEntireBounds(QlRect2D(0, 100, 100, 0));
    ASSERT_TRUE(m.Create(4));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-5, 105);
    for (int i = 0; i < 500; ++i) {
        const double x = u(rng), y = u(rng);
        m.Add(m.GetIndex(QlRect2D(x, y + 1, x + 2, y)), static_cast<unsigned>(i * 7));
    }
    const std::vector<unsigned char> bytes = Stored(m);
    QlQTreeManager back;
    ASSERT_TRUE(LoadBytes(back, bytes));
    EXPECT_EQ(back.GetEntireBounds(), m.GetEntireBounds());
    EXPECT_EQ(back.GetKeyNum(), 500);
    // Storing the loaded manager again must give the same bytes, which also covers the order of
    // the identifiers.
    EXPECT_EQ(Stored(back), bytes);
    QlArray<int> c1, m1, c2, m2;
    m.Query(QlRect2D(10, 60, 70, 5), c1, m1);
    back.Query(QlRect2D(10, 60, 70, 5), c2, m2);
    EXPECT_EQ(std::vector<int>(c1.begin(), c1.end()), std::vector<int>(c2.begin(), c2.end()));
    EXPECT_EQ(std::vector<int>(m1.begin(), m1.end()), std::vector<int>(m2.begin(), m2.end()));

    // A manager that was never created stores and reloads as empty.
    QlQTreeManager none;
    QlQTreeManager noneBack;
    EXPECT_TRUE(LoadBytes(noneBack, Stored(none)));
    EXPECT_TRUE(noneBack.IsEmpty());

    // Every truncation fails and leaves the index empty.
    for (size_t n = 0; n < bytes.size(); n += (n < 80 ? 1 : 37)) {
        QlQTreeManager cut;
        EXPECT_FALSE(LoadBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + n))) << n;
        EXPECT_TRUE(cut.IsEmpty());
        EXPECT_EQ(cut.GetKeyNum(), -1);
    }
}

TEST(QlQTreeManagerTest, CorruptFormsFail)
{
    struct Case {
        const char* name;
        // The depth, the number of identifiers and the number of slot records come first, then for
        // each record its slot, its identifier count and the identifiers. {2, 2, 1, 16, 2, 5, 6}
        // is depth 2 with 5 and 6 in slot 16, the root's. Depth 2 has slots up to 2^5 - 1 = 31, so
        // 32 is refused.
        std::vector<unsigned> words;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"sound", {2, 2, 1, 16, 2, 5, 6}, true},
        {"empty deep tree", {9, 0, 0}, true},
        {"empty record is skipped", {2, 1, 2, 3, 0, 16, 1, 5}, true},
        {"depth 15", {15, 1, 1, 16, 1, 5}, false},
        {"depth huge", {0x7FFFFFFF, 1, 1, 16, 1, 5}, false},
        {"depth negative", {0xFFFFFFFE, 0, 0}, false},
        {"slot above N", {2, 1, 1, 32, 1, 5}, false},
        {"slot negative", {2, 1, 1, 0xFFFFFFFF, 1, 5}, false},
        {"slot twice", {2, 2, 2, 16, 1, 5, 16, 1, 6}, false},
        {"identifier count huge", {2, 1, 1, 16, 0x7FFFFFFF, 5}, false},
        {"identifier count beyond data", {2, 3, 1, 16, 3, 5, 6}, false},
        {"slot count huge", {2, 1, 0xFFFFFFFF, 16, 1, 5}, false},
        {"key count too large", {2, 9, 1, 16, 2, 5, 6}, false},
        {"key count too small", {2, 1, 1, 16, 2, 5, 6}, false},
    };
    for (const Case& c : cases) {
        QlQTreeManager m;
        // The manager gets other bounds, another depth and an identifier before the load, so
        // anything left of the old state fails the checks below.
        m.SetEntireBounds(QlRect2D(1, 2, 3, 0));
        m.Create(3);
        m.Add(0, 1);
        EXPECT_EQ(LoadBytes(m, Form(c.words)), c.ok) << c.name;
        if (c.ok) {
            // A sound form may hold no identifiers, but then the count has to be 0 and not the -1
            // of a failed load.
            EXPECT_FALSE(m.IsEmpty() && m.GetKeyNum() != 0) << c.name;
            EXPECT_EQ(m.GetEntireBounds(), QlRect2D(0, 8, 8, 0)) << c.name;
        } else {
            EXPECT_TRUE(m.IsEmpty()) << c.name;
            EXPECT_EQ(m.GetKeyNum(), -1) << c.name;
            EXPECT_FALSE(m.GetEntireBounds().IsValid()) << c.name;
        }
    }
}

// An empty tree keeps its depth through Store and Load, so that keys added
// after the load reach the slots they had before.
TEST(QlQTreeManagerTest, AnEmptyTreeKeepsItsDepthThroughStoreAndLoad)
{
    for (int depth : {0, 4, 5, 9, 14}) {
        QlQTree tree;
        ASSERT_TRUE(tree.Create(depth));
        QlMemoryStream out;
        ASSERT_TRUE(out.Open(QlStreamStore, 64));
        ASSERT_TRUE(tree.Store(out));
        // Only the bytes up to the write position belong to the stored form.
        std::vector<unsigned char> bytes(out.GetData(), out.GetData() + out.GetPosition());
        QlMemoryStream in;
        ASSERT_TRUE(in.Open(QlStreamLoad, static_cast<unsigned>(bytes.size()), bytes.data()));
        QlQTree back;
        int flag = 0;
        ASSERT_TRUE(back.Load(in, flag)) << depth;
        EXPECT_EQ(back.GetDeepth(), depth + 1) << depth;
        EXPECT_EQ(back.GetIndexNumber(), tree.GetIndexNumber()) << depth;
        EXPECT_EQ(back.GetKeyCount(), 0) << depth;
    }
}

TEST(QlQTreeManagerTest, CopiesAreDeep)
{
    QlQTreeManager a;
    a.SetEntireBounds(QlRect2D(0, 8, 8, 0));
    a.Create(3);
    a.Add(Root, 1);
    {
        // One copy is edited, a copy of it is cleared, and both are destroyed at the end of the
        // block. Slots shared with a would show in the count and the query after it.
        QlQTreeManager b(a);
        b.Add(Root, 2);
        b.Delete(Root, 1);
        QlQTreeManager c;
        c = b;
        c.Delete();
        EXPECT_EQ(b.GetKeyNum(), 1);
    }
    EXPECT_EQ(a.GetKeyNum(), 1);
    QlArray<int> certain, maybe;
    a.Query(QlRect2D(0, 8, 8, 0), certain, maybe);
    ASSERT_EQ(maybe.GetSize(), 1);
    EXPECT_EQ(maybe[0], 1);
    // Self-assignment must not release the slots before they have been copied.
    a = a;
    EXPECT_EQ(a.GetKeyNum(), 1);
}

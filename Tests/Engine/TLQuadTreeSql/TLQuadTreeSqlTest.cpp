// The conditions of QlTLQuadTree run by SQLite over a table of (id, VnKey):
// random and degenerate objects and windows at every level.
#include "Engine/QlTLQuadTree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Engine/TLQuadTreeOracle.h"

using namespace Qel;
namespace Oracle = TLQuadTreeOracle;

namespace {

struct Object {
    QlRect2D r;
    uint32_t key = 0;
    Oracle::Cell cell;  // depth 0 for key 0
};

class Table {
public:
    Table()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &m_db), SQLITE_OK);
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, VnKey INTEGER)");
        Exec("CREATE INDEX t_key ON t(VnKey)");
    }
    ~Table() { sqlite3_close(m_db); }

    void Exec(const char* sql) { ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    void Fill(const std::vector<Object>& objects)
    {
        Exec("DELETE FROM t");
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db, "INSERT INTO t VALUES(?,?)", -1, &st, nullptr), SQLITE_OK);
        for (size_t i = 0; i < objects.size(); ++i) {
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
            sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(objects[i].key));
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }

    std::set<int> Select(const std::string& condition)
    {
        std::set<int> ids;
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT id FROM t WHERE " + condition;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        while (sqlite3_step(st) == SQLITE_ROW)
            ids.insert(sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        return ids;
    }

private:
    sqlite3* m_db = nullptr;
};

int64_t ClampedColumn(double v, double origin, double cell, int depth)
{
    return std::clamp<int64_t>(Oracle::Column(v, origin, cell), 0, (int64_t(1) << depth) - 1);
}

// Whether an object's cell lies in the window's range of cells at its depth
// (window already clipped to the extent).
bool InRange(const Object& o, const QlRect2D& extent, const QlRect2D& w)
{
    const int d = o.cell.depth;
    const double cw = extent.Width() / std::pow(2.0, d), ch = extent.Height() / std::pow(2.0, d);
    return ClampedColumn(w.left, extent.left, cw, d) <= o.cell.x && o.cell.x <= ClampedColumn(w.right, extent.left, cw, d) &&
           ClampedColumn(w.bottom, extent.bottom, ch, d) <= o.cell.y && o.cell.y <= ClampedColumn(w.top, extent.bottom, ch, d);
}

// Whether the window's cells (window clipped to the extent) make at most 4
// intervals of keys at every level: the condition then selects exactly the
// objects of those cells; beyond, coarser cells cover the level.
bool CoverIsExact(const QlRect2D& extent, int level, const QlRect2D& w)
{
    for (int d = 1; d <= level; ++d) {
        const double cw = extent.Width() / std::pow(2.0, d), ch = extent.Height() / std::pow(2.0, d);
        const int64_t x1 = ClampedColumn(w.left, extent.left, cw, d), x2 = ClampedColumn(w.right, extent.left, cw, d);
        const int64_t y1 = ClampedColumn(w.bottom, extent.bottom, ch, d), y2 = ClampedColumn(w.top, extent.bottom, ch, d);
        if ((x2 - x1 + 1) * (y2 - y1 + 1) > 100000)
            return false;
        std::vector<uint32_t> keys;
        for (int64_t x = x1; x <= x2; ++x)
            for (int64_t y = y1; y <= y2; ++y)
                keys.push_back(Oracle::Key(Oracle::Cell{d, x, y}));
        std::sort(keys.begin(), keys.end());
        size_t intervals = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            intervals += i == 0 || keys[i] != keys[i - 1] + 1;
        if (intervals > 4)
            return false;
    }
    return true;
}

bool Meets(const QlRect2D& a, const QlRect2D& b)
{
    return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

QlRect2D Box(double x, double y, double w, double h) { return QlRect2D(x, y + h, x + w, y); }

std::vector<Object> MakeObjects(std::mt19937& rng, const QlRect2D& e, int level, const QlTLQuadTree& tree)
{
    std::uniform_real_distribution<double> u(0, 1);
    const double fine = e.Width() / std::pow(2.0, level);
    std::vector<Object> objects;
    for (int i = 0; i < 1500; ++i) {
        const double w = e.Width() * std::pow(u(rng), 6), h = e.Height() * std::pow(u(rng), 6);
        const double x = e.left + u(rng) * (e.Width() - w), y = e.bottom + u(rng) * (e.Height() - h);
        QlRect2D r;
        switch (i % 8) {
        case 0: r = Box(x, y, 0, 0); break;                                                    // point
        case 1: r = Box(x, y, 0, h); break;                                                    // vertical line
        case 2: r = Box(e.left + std::floor(u(rng) * std::pow(2.0, level)) * fine, y, w, h); break;  // on a grid line
        case 3: r = QlRect2D(e.right - w, y + h, e.right, y); break;                           // touching the right edge
        case 4: r = QlRect2D(x, e.top, x + w, e.top - h); break;                               // touching the top
        case 5: r = Box(x - w, y, 2 * w + e.Width() * 0.01, h); break;                         // may leave the extent
        case 6: r = Box(e.left + e.Width() * (0.5 + (u(rng) - 0.5) * 1e-3), e.bottom + e.Height() * (0.5 + u(rng) * 0.5),
                        0, 0); break;                                                         // near the middle line
        default: r = Box(x, y, w, h); break;
        }
        Object o;
        o.r = r;
        o.key = static_cast<uint32_t>(tree.GetKeyByBounds(r));
        if (e.Contains(r)) {
            o.cell = Oracle::ObjectCell(e, level, r);
            EXPECT_EQ(o.key, Oracle::Key(o.cell)) << "level " << level << " object " << i;
        } else {
            EXPECT_EQ(o.key, 0u);
        }
        if (o.key == 0)
            o.cell = Oracle::Cell{};
        objects.push_back(o);
    }
    return objects;
}

std::vector<QlRect2D> MakeWindows(std::mt19937& rng, const QlRect2D& e, int level)
{
    std::uniform_real_distribution<double> u(0, 1);
    // SQLite parses at most 1000 nested ORs: windows of up to 40 finest cells.
    const double most = std::min(1.0, 40 / std::pow(2.0, level));
    std::vector<QlRect2D> windows = {e, Box(e.left - e.Width(), e.bottom - 5, 3 * e.Width(), e.Height() + 10),
                                     Box(e.right, e.bottom, e.Width(), e.Height() * most),  // touching from outside
                                     Box(e.right + 1, e.bottom, 1, 1),               // off the extent
                                     // across the middle of the upper half, and the centre
                                     Box(e.left + e.Width() * (0.5 - most / 4), e.bottom + e.Height() * 0.7,
                                         e.Width() * most / 2, e.Height() * most / 2),
                                     Box(e.left + e.Width() * (0.5 - most / 4), e.bottom + e.Height() * (0.5 - most / 4),
                                         e.Width() * most / 2, e.Height() * most / 2)};
    for (int i = 0; i < 40; ++i) {
        const double w = e.Width() * most * u(rng), h = e.Height() * most * u(rng);
        const double x = e.left - w / 2 + u(rng) * e.Width(), y = e.bottom - h / 2 + u(rng) * e.Height();
        windows.push_back(i % 5 == 0 ? Box(x, y, 0, h) : (i % 5 == 1 ? Box(x, y, 0, 0) : Box(x, y, w, h)));
    }
    return windows;
}

int CountTerms(const std::string& condition)
{
    int n = 0;
    for (size_t p = condition.find("VnKey"); p != std::string::npos; p = condition.find("VnKey", p + 1))
        ++n;
    return n;
}

}  // namespace

TEST(TLQuadTreeSql, ConditionsSelectTheObjectsOfTheWindowsCells)
{
    std::mt19937 rng(424242);
    Table table;
    for (short level = 1; level <= QlTLQuadTree::MaxStoredLevel; ++level) {
        const QlRect2D extent = level % 2 ? QlRect2D(-180.25, 90.5, 179.75, -89.5) : QlRect2D(1000, 7000, 5096, 3000);
        QlTLQuadTree tree;
        tree.SetEntireBounds(extent, level);
        const std::vector<Object> objects = MakeObjects(rng, extent, level, tree);
        table.Fill(objects);
        int exactWindows = 0;
        for (const QlRect2D& window : MakeWindows(rng, extent, level)) {
            const std::string condition = tree.BuildQdTreeSQL(window).StdString();
            ASSERT_LT(CountTerms(condition), 1000) << "level " << level;
            const std::set<int> selected = table.Select(condition);
            QlRect2D clipped;
            const bool meets = clipped.IntersectRect(window, extent);
            const bool exact = !meets || (level <= QlTLQuadTree::MaxLevel && CoverIsExact(extent, level, clipped));
            exactWindows += exact && meets;
            for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
                const Object& o = objects[i];
                const bool expected = o.key == 0 || (meets && InRange(o, extent, clipped));
                const bool got = selected.count(i) > 0;
                // Objects that meet the window are never missed.
                if (Meets(o.r, window)) {
                    ASSERT_TRUE(got) << "level " << level << " object " << i << " " << condition;
                }
                // Up to 13 levels exactly the window's cells are selected
                // while they make few intervals; beyond, keys share values,
                // or coarser cells cover a level, and more objects come along.
                if (exact) {
                    ASSERT_EQ(got, expected) << "level " << level << " object " << i << " " << condition;
                } else if (expected) {
                    ASSERT_TRUE(got) << "level " << level << " object " << i << " " << condition;
                }
            }
        }
        if (level <= QlTLQuadTree::MaxLevel) {
            EXPECT_GE(exactWindows, 5) << "level " << level;
        }
    }
}

// A window whose cells make thousands of intervals of keys: the condition
// stays short, parses, and selects every object of the window's cells and
// every object that meets it, and not many more; its intervals select the
// same objects.
TEST(TLQuadTreeSql, WindowOfThousandsOfKeyIntervalsGetsAShortCondition)
{
    std::mt19937 rng(515151);
    Table table;
    const QlRect2D extent(1000, 7000, 5096, 3000);
    const short level = 12;
    QlTLQuadTree tree;
    tree.SetEntireBounds(extent, level);
    const std::vector<Object> objects = MakeObjects(rng, extent, level, tree);
    table.Fill(objects);
    // A tall strip that crosses the cells of every level.
    const QlRect2D window = Box(extent.left + extent.Width() * 0.3333333, extent.bottom + extent.Height() * 0.010101,
                                extent.Width() * 0.0909, extent.Height() * 0.97);
    const std::string condition = tree.BuildQdTreeSQL(window).StdString();
    EXPECT_LE(CountTerms(condition), 4 * level + 1);
    const std::set<int> selected = table.Select(condition);
    size_t cells = 0, meeting = 0;
    for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
        const Object& o = objects[i];
        if (o.key == 0 || InRange(o, extent, window)) {
            ++cells;
            ASSERT_TRUE(selected.count(i)) << "object " << i;
        }
        if (Meets(o.r, window)) {
            ++meeting;
            ASSERT_TRUE(selected.count(i)) << "object " << i;
        }
    }
    EXPECT_LE(selected.size(), cells + cells / 2);
    EXPECT_GT(meeting, 100u);

    // The intervals for a caller's own statement select the same objects.
    using Range = QlTLQuadTree::KeyRange;
    std::vector<Range> ranges;
    ASSERT_TRUE(tree.GetQdTreeRanges(window, ranges));
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back(), Range(0, 0));
    std::set<int> byRanges;
    for (int i = 0; i < static_cast<int>(objects.size()); ++i)
        for (const Range& range : ranges)
            if (range.first <= objects[i].key && objects[i].key <= range.second)
                byRanges.insert(i);
    EXPECT_EQ(byRanges, selected);
    EXPECT_FALSE(tree.GetQdTreeRanges(Box(extent.right + 1, extent.bottom, 1, 1), ranges));
    EXPECT_EQ(ranges, std::vector<Range>{Range(0, 0)});
}

// Over a table of every key of 1 to 6 levels, the merged intervals select
// exactly the keys of the per-key condition (one key for each cell that
// meets the window) wherever the window's cells make at most 4 intervals a
// level; elsewhere they select those keys and more, in at most 4 disjoint,
// non-adjacent intervals a level.
TEST(TLQuadTreeSql, MergedIntervalsSelectTheKeysOfThePerKeyCondition)
{
    const QlRect2D extent(-180, 90, 180, -90);
    const short level = 6;
    std::vector<Object> objects(1);
    for (int d = 1; d <= level; ++d)
        for (int64_t x = 0; x < (int64_t(1) << d); ++x)
            for (int64_t y = 0; y < (int64_t(1) << d); ++y) {
                Object o;
                o.cell = Oracle::Cell{d, x, y};
                o.key = Oracle::Key(o.cell);
                objects.push_back(o);
            }
    Table table;
    table.Fill(objects);
    const double cw = extent.Width() / 64, ch = extent.Height() / 64;
    struct Case {
        const char* what;
        QlRect2D window;
    };
    const Case cases[] = {
        {"the whole extent", extent},
        {"one finest cell", Box(extent.left + 5.2 * cw, extent.bottom + 9.3 * ch, 0.5 * cw, 0.5 * ch)},
        {"a point on the centre", Box(0, 0, 0, 0)},
        {"across the centre", Box(-cw, -ch, 2 * cw, 2 * ch)},
        {"a quadrant", Box(0, 0, 180, 90)},
        {"a strip on the bottom edge", Box(extent.left, extent.bottom, extent.Width(), 0.5 * ch)},
        {"a vertical line", Box(extent.left + 33.5 * cw, extent.bottom, 0, extent.Height())},
        {"a large window", Box(-101.3, -47.9, 150.2, 99.7)},
        {"touching the right edge from outside", Box(extent.right, 10, 5, 5)},
        {"beyond the extent", Box(extent.right + 1, 0, 5, 5)},
    };
    for (const Case& c : cases) {
        QlTLQuadTree tree;
        tree.SetEntireBounds(extent, level);
        QlRect2D clipped;
        const bool meets = clipped.IntersectRect(c.window, extent);
        std::string perKey = "VnKey IN (0";
        std::set<int> expected;
        for (int i = 0; i < static_cast<int>(objects.size()); ++i)
            if (objects[i].key == 0 || (meets && InRange(objects[i], extent, clipped))) {
                expected.insert(i);
                perKey += "," + std::to_string(objects[i].key);
            }
        perKey += ")";
        ASSERT_EQ(table.Select(perKey), expected) << c.what;

        const std::set<int> selected = table.Select(tree.BuildQdTreeSQL(c.window).StdString());
        std::vector<QlTLQuadTree::KeyRange> ranges;
        EXPECT_EQ(tree.GetQdTreeRanges(c.window, ranges), meets) << c.what;
        std::set<int> byRanges;
        for (int i = 0; i < static_cast<int>(objects.size()); ++i)
            for (const QlTLQuadTree::KeyRange& range : ranges)
                if (range.first <= objects[i].key && objects[i].key <= range.second)
                    byRanges.insert(i);
        EXPECT_EQ(byRanges, selected) << c.what;
        if (!meets || CoverIsExact(extent, level, clipped)) {
            EXPECT_EQ(selected, expected) << c.what;
        } else {
            EXPECT_TRUE(std::includes(selected.begin(), selected.end(), expected.begin(), expected.end())) << c.what;
            EXPECT_GT(selected.size(), expected.size()) << c.what;
        }
        // Intervals are merged: within a level none meets or overlaps another.
        std::vector<QlTLQuadTree::KeyRange> sorted(ranges.begin(), ranges.end() - 1);
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i + 1 < sorted.size(); ++i)
            EXPECT_GT(sorted[i + 1].first, uint64_t(sorted[i].second) + 1) << c.what;
        for (int d = 1; d <= level; ++d) {
            const auto terms = std::count_if(sorted.begin(), sorted.end(), [d](const QlTLQuadTree::KeyRange& r) {
                return static_cast<int>(r.first >> 26) == d;
            });
            EXPECT_LE(terms, 4) << c.what << " level " << d;
        }
    }
}

// Laying out a grid and filling it from point arrays: the cell size and
// counts, the three point forms, what lands in which cell, and the log
// records of refused input.
#include "TopoTestKit.h"

#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"

#include "Base/QlLogFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

using namespace Qel;

namespace {

// The (level, id) of every record logged while work runs; each record must
// name the operator's source file.
std::vector<std::pair<int, int>> GridBuildLogged(const std::function<void()>& work)
{
    // Logged runs the work and hands back its log items. The file check inside the loop does not
    // stop the test, so a record from another source file is reported and still collected, and the
    // caller's comparison of the whole list sees it too.
    std::vector<std::pair<int, int>> records;
    for (const QlLogItem& item : TopoTestKit::Logged(work)) {
        EXPECT_EQ(item.m_strCodeFile, "Src/Topology/QlTopoOperators.cpp") << item.m_nResID;
        records.emplace_back(int(item.m_level), int(item.m_nResID));
    }
    return records;
}

using GridBuildRecords = std::vector<std::pair<int, int>>;

// The cell indexes listing entry e.
std::vector<int> GridBuildCellsOf(const TopoGridEnv& env, int e)
{
    // Scans the cells in ascending index order, so the result can be compared with a list built
    // row by row. An entry listed twice in one cell appears twice here, so comparing whole vectors
    // also catches duplicates. An entry registered nowhere gives an empty vector.
    std::vector<int> cells;
    for (int i = 0; i < env.GetCellCount(); ++i)
        for (int k = 0; k < env.grid[i].count; ++k)
            if (env.grid[i].indexes[k] == e)
                cells.push_back(i);
    return cells;
}

// The layout of ten cells along a square of side 10 at the origin, with
// exact edges: cells of side 1, 11 columns and 11 rows.
void GridBuildTen(QlTopoOperators&, TopoGridEnv& env)
{
    // The rectangle's order is left, top, right, bottom, with y growing upwards. Setting the
    // fields directly skips IniTopoGridEnv and its widening by the interval, so cell edges fall on
    // whole numbers. Eleven cells of side 1 reach one unit past the rectangle: x from 0 up to 11,
    // y from 10 down to -1.
    env.bounds = QlRect2D(0, 10, 10, 0);
    env.cellSize = 1;
    env.colCount = 11;
    env.rowCount = 11;
}

}  // namespace

// Runs each layout on a fresh operator and grid, then checks either the resulting geometry or that
// a refused layout also makes the build fail.
TEST(QlTopoGridLayout, WorkedExamplesAndRefusals)
{
    // The expected sizes can be followed by hand. For 1000 x 300 and n = 50 the widened long side
    // 1000.0000000002 / 50 gives 20.000000000004, hence 50 + 1 columns and 15 + 1 rows. For 1000 x
    // 400 and n = 1000 a side of 1 would give about 400000 cells; the expected side is sqrt(400000
    // / 250000) = 1.2649, giving 790 + 1 columns and 316 + 1 rows. A column count of -1 means
    // neither count is checked.
    struct Case {
        const char* what;
        QlRect2D rect;
        double n;
        bool ok;
        int cols, rows;
        double cellSize;  // 0: not checked
    } const cases[] = {
        {"1000 x 300, 50 cells", QlRect2D(0, 300, 1000, 0), 50, true, 51, 16, 20.000000000004},
        {"1000 x 400, capped once", QlRect2D(0, 400, 1000, 0), 1000, true, 791, 317, 1.26491106},
        {"400 x 1000 upright", QlRect2D(0, 1000, 400, 0), 1000, true, 317, 791, 1.26491106},
        {"a point: the interval's square", QlRect2D(5, 5, 5, 5), 50, true, -1, -1, 4e-12},
        {"1e12 cells, capped", QlRect2D(0, 300, 1000, 0), 1e12, true, 913, 274, 0},
        {"thin 1e6 x 1e-6: 250000 along the long side", QlRect2D(0, 1e-6, 1e6, 0), 1e6, true, 250001, 1, 4},
        {"thin upright", QlRect2D(0, 1e6, 1e-6, 0), 1e6, true, 1, 250001, 4},
        {"n 0", QlRect2D(0, 300, 1000, 0), 0, false, 0, 0, 0},
        {"n -1", QlRect2D(0, 300, 1000, 0), -1, false, 0, 0, 0},
        {"n NaN", QlRect2D(0, 300, 1000, 0), NAN, false, 0, 0, 0},
        {"NaN rectangle", QlRect2D(0, NAN, 1000, 0), 50, false, 0, 0, 0},
        {"infinite rectangle", QlRect2D(0, INFINITY, 1000, 0), 50, false, 0, 0, 0},
        {"default (empty) rectangle", QlRect2D(), 50, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlTopoOperators op;
        TopoGridEnv env;
        // The layout call gets a copy, so the bounds checks below compare with the untouched table
        // entry.
        QlRect2D rect = c.rect;
        EXPECT_EQ(bool(op.IniTopoGridEnv(env, rect, c.n)), c.ok);
        if (c.cols >= 0) {
            EXPECT_EQ(env.colCount, c.cols);
            EXPECT_EQ(env.rowCount, c.rows);
        }
        if (c.cellSize > 0) {
            // The tolerance is relative, because the expected sides run from 4e-12 to 20 and no
            // single absolute tolerance would suit both.
            EXPECT_NEAR(env.cellSize, c.cellSize, c.cellSize * 1e-7);
        }
        if (c.ok) {
            // The rectangle grows by the default interval of 1e-10 on each side; top is the larger
            // y, so it grows upwards.
            EXPECT_DOUBLE_EQ(env.bounds.left, c.rect.left - 1e-10);
            EXPECT_DOUBLE_EQ(env.bounds.top, c.rect.top + 1e-10);
            // The product is taken in double so that two large counts cannot overflow int before
            // the comparison. The thin cases come closest to needing care: 250001 cells along one
            // side and a single one across.
            EXPECT_LE(double(env.colCount) * env.rowCount, 500002.0);
        } else {
            // The builders refuse the grid.
            QlPoint2D p(1, 1);
            int count = 1;
            GridBuildRecords logged;
            // A refused layout leaves nothing to build from, so a build with valid points must
            // fail as well, log exactly one record and allocate no cells.
            logged = GridBuildLogged([&] { EXPECT_FALSE(op.BuildTopoGrid(env, &p, &count, 1, op.GridPoints)); });
            EXPECT_EQ(logged, (GridBuildRecords{{400, 11024}}));
            EXPECT_EQ(env.grid, nullptr);
        }
    }
}

// Takes one grid through layout, build, a second layout, a second build and a refused layout,
// checking after each layout that no cells of the earlier one survive.
TEST(QlTopoGridLayout, LayingOutAgainReleasesTheCells)
{
    QlTopoOperators op;
    TopoGridEnv env;
    QlRect2D rect(0, 10, 10, 0);
    // With n = 2 the cells are about 5 wide; the later layout with n = 100 makes them about 0.1
    // wide, so cells kept from here would be too few for the new counts.
    ASSERT_TRUE(op.IniTopoGridEnv(env, rect, 2));
    QlPoint2D p(9.9, 0.1);
    int one = 1;
    ASSERT_TRUE(op.BuildTopoGrid(env, &p, &one, 1, op.GridPoints));
    ASSERT_NE(env.grid, nullptr);
    // More cells than the first layout made: a fresh cell array.
    ASSERT_TRUE(op.IniTopoGridEnv(env, rect, 100));
    EXPECT_EQ(env.grid, nullptr);
    ASSERT_TRUE(op.BuildTopoGrid(env, &p, &one, 1, op.GridPoints));
    // Laying out again drops the cells but keeps the stored points: p is already there as entry 0,
    // so the second build stores it as entry 1. Its cell must be the one the new layout computes.
    EXPECT_EQ(GridBuildCellsOf(env, 1), std::vector<int>{env.GetCellIndex(p.x, p.y)});
    // A refused layout leaves no grid to build into.
    ASSERT_FALSE(op.IniTopoGridEnv(env, rect, 0));
    EXPECT_EQ(env.grid, nullptr);
    // The refusal must hold although this same grid was built successfully before; old counts left
    // in place would let the build go on.
    const GridBuildRecords logged =
        GridBuildLogged([&] { EXPECT_FALSE(op.BuildTopoGrid(env, &p, &one, 1, op.GridPoints)); });
    EXPECT_EQ(logged, (GridBuildRecords{{400, 11024}}));
}

// An interval of 0.5 turns the 9 x 9 rectangle into 10 x 10, from -0.5 to 9.5. With n = 10 the
// cell side is 10 / 10 = 1 and the column count 10 + 1 = 11. Halves are exact in binary, so plain
// equality works.
TEST(QlTopoGridLayout, IntervalWidensTheBounds)
{
    QlTopoOperators op;
    op.SetInterval(0.5);
    TopoGridEnv env;
    QlRect2D rect(0, 9, 9, 0);
    ASSERT_TRUE(op.IniTopoGridEnv(env, rect, 10));
    EXPECT_EQ(env.bounds.left, -0.5);
    EXPECT_EQ(env.bounds.bottom, -0.5);
    EXPECT_EQ(env.bounds.right, 9.5);
    EXPECT_EQ(env.cellSize, 1);
    EXPECT_EQ(env.colCount, 11);
}

// One point per case goes in with a single build, and each must turn up in exactly the cell named
// or in none.
TEST(QlTopoGridPoints, CellsByRowAndColumn)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    // The cell index is row * 11 + column, with the row counted down from the top. For (3, 7) the
    // column is 3 and the row 10 - 7 = 3, so cell 36. For (11.2, 9.5) the column is 11; without a
    // check on the column, 0 * 11 + 11 would name the first cell of row 1. For (-0.5, 5) the
    // column must round down to -1, as cutting towards zero would give column 0.
    struct Case {
        const char* what;
        QlPoint2D p;
        int cell;  // -1: registered nowhere
    } const cases[] = {
        {"top-left corner", {0, 10}, 0},
        {"one cell right of the left edge", {1, 9.5}, 1},
        {"on a cell edge: the cell right and below", {3, 7}, 3 * 11 + 3},
        {"the grid's right edge", {11, 9.5}, -1},
        {"inside the last column", {10.5, 9.5}, 10},
        {"just right of the last column, not the next row's first cell", {11.2, 9.5}, -1},
        {"the grid's bottom edge", {0.5, -1}, -1},
        {"inside the last row", {0.5, -0.5}, 10 * 11},
        {"left of the grid", {-0.5, 5}, -1},
        {"above the grid", {5, 10.5}, -1},
        {"far away", {1e300, -1e300}, -1},
        {"NaN", {NAN, 5}, -1},
    };
    std::vector<QlPoint2D> points;
    for (const Case& c : cases)
        points.push_back(c.p);
    int count = int(points.size());
    ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), &count, 1, op.GridPoints));
    // Points outside the grid and the NaN point are stored as well, so entry i is case i; the loop
    // below depends on that.
    ASSERT_EQ(env.points.GetSize(), count);  // every point stored
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::vector<int> cells = GridBuildCellsOf(env, i);
        EXPECT_EQ(cells, cases[i].cell < 0 ? std::vector<int>{} : std::vector<int>{cases[i].cell});
    }
    // The grid's right and bottom edges as the layout sets them lie in the
    // last column and row.
    TopoGridEnv edge;
    // Here the layout call sets the counts: the widened side divided by the cell side is 10, and
    // the one extra column and row take in the corner. With 11 x 11 cells that is cell 120.
    QlRect2D rect(0, 10, 10, 0);
    ASSERT_TRUE(op.IniTopoGridEnv(edge, rect, 10));
    QlPoint2D corner(edge.bounds.right, edge.bounds.bottom);
    int one = 1;
    ASSERT_TRUE(op.BuildTopoGrid(edge, &corner, &one, 1, op.GridPoints));
    EXPECT_EQ(GridBuildCellsOf(edge, 0), std::vector<int>{edge.GetCellCount() - 1});
}

// Checks first which points the line-end form stores, then that a second build on the same grid
// adds to the first instead of replacing it.
TEST(QlTopoGridPoints, LineEndsAndRepeatedCalls)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    // A line of one point gives that point twice; a part of no points nothing.
    std::vector<QlPoint2D> points = {{2.5, 2.5}, {1.5, 8.5}, {5.5, 5.5}, {7.5, 3.5}};
    // The counts split the point array in order: the first part takes point 0, the second takes
    // none, the third takes points 1 to 3. Of the third only its ends are stored, so (5.5, 5.5) is
    // dropped.
    int counts[] = {1, 0, 3};
    ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), counts, 3, op.GridLineEnds));
    ASSERT_EQ(env.points.GetSize(), 4);
    const QlPoint2D expected[] = {{2.5, 2.5}, {2.5, 2.5}, {1.5, 8.5}, {7.5, 3.5}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(env.points[i], expected[i]) << i;
    // The point (2.5, 2.5) lies 7.5 below the top, so row 7 and column 2 give cell 79. Both copies
    // are listed there, in the order they were stored.
    const int cell = 7 * 11 + 2;
    ASSERT_EQ(env.grid[cell].count, 2);
    EXPECT_EQ(env.grid[cell].indexes[0], 0);
    EXPECT_EQ(env.grid[cell].indexes[1], 1);

    // Two calls of 5000 points leave 10000, each as it was passed in.
    TopoGridEnv twice;
    GridBuildTen(op, twice);
    std::mt19937 random(7);
    // The range goes past the grid on the left and above, so some points are stored but belong to
    // no cell. The fixed seed gives the same points on each run.
    std::uniform_real_distribution<double> coordinate(-1, 11);
    std::vector<QlPoint2D> all(10000);
    for (QlPoint2D& p : all)
        p = QlPoint2D(coordinate(random), coordinate(random));
    int half = 5000;
    ASSERT_TRUE(op.BuildTopoGrid(twice, all.data(), &half, 1, op.GridPoints));
    // The indexes of this call must start at 5000, after the points already stored; starting again
    // at 0 would list the wrong points in the cells, which the check per cell below would show.
    ASSERT_TRUE(op.BuildTopoGrid(twice, all.data() + 5000, &half, 1, op.GridPoints));
    ASSERT_EQ(twice.points.GetSize(), 10000);
    int registered = 0, inside = 0;
    for (int i = 0; i < 10000; ++i) {
        EXPECT_EQ(twice.points[i], all[i]);
        // GetCellIndex gives -1 outside the grid, so this counts the points that have a cell.
        inside += twice.GetCellIndex(all[i].x, all[i].y) >= 0;
    }
    for (int i = 0; i < twice.GetCellCount(); ++i) {
        registered += twice.grid[i].count;
        for (int k = 0; k < twice.grid[i].count; ++k) {
            const QlPoint2D& p = all[twice.grid[i].indexes[k]];
            EXPECT_EQ(twice.GetCellIndex(p.x, p.y), i);
        }
    }
    // The loop above shows that each listed entry sits in its own cell; the equal totals show that
    // the number of entries matches the number of points inside.
    EXPECT_EQ(registered, inside);
}

// Makes a single cell list grow to 100000 entries. The point lies 5.25 below the top, so row 5 and
// column 4 give cell 59, and the last entry must still carry the last index.
TEST(QlTopoGridPoints, ManyIdenticalPointsInOneCell)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    std::vector<QlPoint2D> points(100000, QlPoint2D(4.25, 4.75));
    int count = int(points.size());
    ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), &count, 1, op.GridPoints));
    const int cell = 5 * 11 + 4;
    ASSERT_EQ(env.grid[cell].count, 100000);
    EXPECT_EQ(env.grid[cell].indexes[99999], 99999);
}

// The line runs from (0.25, 0.3) to (9.25, 4.8), across many cells, while the eight vertices
// between its ends disappear.
TEST(QlTopoGridSegments, CollinearRunsAndTouchedCells)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    // Ten collinear points: two stored points and one entry in each cell the
    // segment passes through.
    std::vector<QlPoint2D> points;
    for (int i = 0; i < 10; ++i)
        points.emplace_back(0.25 + i, 0.3 + 0.5 * i);
    int count = 10;
    ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), &count, 1, op.GridSegments));
    ASSERT_EQ(env.points.GetSize(), 2);
    EXPECT_EQ(env.points[0], points[0]);
    EXPECT_EQ(env.points[1], points[9]);
    // Each part adds two values, the indexes of its first and its last stored point.
    ASSERT_EQ(env.partIndexes.GetSize(), 2);
    EXPECT_EQ(env.partIndexes[0], 0);
    EXPECT_EQ(env.partIndexes[1], 1);
    std::vector<int> expected;
    // Works out the touched cells independently by testing each cell's box against the segment.
    // Adding the column or row number to the bounds gives the cell's edge directly because the
    // cell side is 1. The order by rows matches the ascending order of GridBuildCellsOf.
    for (int row = 0; row < env.rowCount; ++row)
        for (int col = 0; col < env.colCount; ++col) {
            const double x0 = env.bounds.left + col, y1 = env.bounds.top - row;
            if (TopoTestKit::SegmentMeetsBox(points[0], points[9], x0, y1 - 1, x0 + 1, y1))
                expected.push_back(row * env.colCount + col);
        }
    EXPECT_EQ(GridBuildCellsOf(env, 0), expected);
    // A segment is listed under the index of its starting point, so the end point of the line must
    // appear in no cell.
    EXPECT_EQ(GridBuildCellsOf(env, 1), std::vector<int>{});
}

// A middle vertex may go only when the next step continues in the same direction. Collinearity
// alone is not enough, since a line that turns back is collinear too.
TEST(QlTopoGridSegments, CollinearRunsMergeOnlyWhileTheyGoOn)
{
    struct Case {
        const char* name;
        std::vector<QlPoint2D> part;
        std::vector<QlPoint2D> stored;
    };
    // In the run that turns back, (2, 1) is dropped because the line goes on to (5, 1), but (5, 1)
    // stays because the next step reverses towards (3, 1). Dropping it would lose the stretch from
    // 3 to 5. A repeated vertex makes a step of no length and is stored once.
    const std::vector<Case> cases = {
        {"straight run", {{1, 1}, {1, 2}, {1, 4}}, {{1, 1}, {1, 4}}},
        {"spike turning back", {{1, 1}, {1, 4}, {1, 3}}, {{1, 1}, {1, 4}, {1, 3}}},
        {"spike back to the start", {{1, 1}, {1, 4}, {1, 1}}, {{1, 1}, {1, 4}, {1, 1}}},
        {"diagonal spike", {{1, 1}, {4, 4}, {3, 3}}, {{1, 1}, {4, 4}, {3, 3}}},
        {"run, then back", {{1, 1}, {2, 1}, {5, 1}, {3, 1}}, {{1, 1}, {5, 1}, {3, 1}}},
        {"repeated vertex", {{1, 1}, {1, 1}, {1, 3}}, {{1, 1}, {1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlTopoOperators op;
        TopoGridEnv env;
        GridBuildTen(op, env);
        std::vector<QlPoint2D> points = c.part;
        int count = int(points.size());
        ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), &count, 1, op.GridSegments));
        // The sizes must agree before the loop starts, because the loop indexes the expected
        // points by the stored count.
        ASSERT_EQ(env.points.GetSize(), int(c.stored.size()));
        for (int i = 0; i < env.points.GetSize(); ++i)
            EXPECT_EQ(env.points[i], c.stored[size_t(i)]) << i;
        // Every stored segment is listed where it lies, the spike's tip too.
        for (int k = 0; k + 1 < env.points.GetSize(); ++k)
            EXPECT_FALSE(GridBuildCellsOf(env, k).empty()) << k;
    }
}

TEST(QlTopoGridSegments, NonFiniteVerticesAreStoredAndRegisteredNowhere)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    // Three of the four segments have a non-finite end: 0 to 1, 1 to 2 and 3 to 4. Only the one
    // from point 2 to point 3 can be placed in cells.
    std::vector<QlPoint2D> points = {{0.5, 0.5}, {NAN, 3}, {2.5, 0.5}, {3.5, 0.5}, {INFINITY, 1}};
    int count = int(points.size());
    ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), &count, 1, op.GridSegments));
    // The non-finite vertices keep their places, so the indexes of the later points still match
    // the input.
    ASSERT_EQ(env.points.GetSize(), 5);
    ASSERT_EQ(env.partIndexes.GetSize(), 2);
    EXPECT_EQ(GridBuildCellsOf(env, 0), std::vector<int>{});
    EXPECT_EQ(GridBuildCellsOf(env, 1), std::vector<int>{});
    // At y = 0.5 the row is 9, and the segment runs from column 2 into column 3: cells 101 and
    // 102.
    EXPECT_EQ(GridBuildCellsOf(env, 2), (std::vector<int>{9 * 11 + 2, 9 * 11 + 3}));
    EXPECT_EQ(GridBuildCellsOf(env, 3), std::vector<int>{});
}

// Compares the registered cells of random segments with an independent box test for each cell of
// the grid.
TEST(QlTopoGridSegments, RandomPartsAgainstClipping)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    std::mt19937 random(11);
    // The range passes the grid on all four sides, so segments that enter, leave or miss the grid
    // occur alongside those inside it.
    std::uniform_real_distribution<double> coordinate(-2.3, 12.3);
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (int part = 0; part < 40; ++part) {
        const int n = 1 + part % 5;  // single points too
        counts.push_back(n);
        for (int i = 0; i < n; ++i)
            points.emplace_back(coordinate(random), coordinate(random));
    }
    ASSERT_TRUE(op.BuildTopoGrid(env, points.data(), counts.data(), int(counts.size()), op.GridSegments));
    // Random vertices do not line up, so no run is merged and the stored count equals the input
    // count.
    ASSERT_EQ(env.points.GetSize(), int(points.size()));  // a single point is stored once, as first and last
    ASSERT_EQ(env.partIndexes.GetSize(), 2 * int(counts.size()));
    for (int part = 0; part < int(counts.size()); ++part) {
        // The part's index pair sits at 2 * part and 2 * part + 1. For a single point both are
        // equal, so the loop over its segments does not run.
        const int first = env.partIndexes[2 * part], last = env.partIndexes[2 * part + 1];
        EXPECT_EQ(last - first, counts[part] - 1) << part;
        for (int e = first; e < last; ++e) {
            std::vector<int> expected;
            for (int row = 0; row < env.rowCount; ++row)
                for (int col = 0; col < env.colCount; ++col) {
                    const double x0 = env.bounds.left + col, y1 = env.bounds.top - row;
                    if (TopoTestKit::SegmentMeetsBox(env.points[e], env.points[e + 1], x0, y1 - 1, x0 + 1, y1))
                        expected.push_back(row * env.colCount + col);
                }
            EXPECT_EQ(GridBuildCellsOf(env, e), expected) << "segment " << e;
        }
        // An entry here would mean that the end of one part had been joined to the start of the
        // next.
        EXPECT_EQ(GridBuildCellsOf(env, last), std::vector<int>{}) << "the last point names no segment";
    }
}

// Each bad argument must make the build fail with exactly one record, whose id separates bad
// arrays or counts from an unsupported type.
TEST(QlTopoGridPoints, RefusalsAndTheirRecords)
{
    QlTopoOperators op;
    TopoGridEnv env;
    GridBuildTen(op, env);
    QlPoint2D p(1, 1);
    int count = 1, negative = -1;
    // The type is kept as an int so that a value outside the enumeration, such as 5, can be put in
    // the table and cast at the call.
    struct Case {
        const char* what;
        QlPoint2D* points;
        int* counts;
        int parts;
        int type;
        GridBuildRecords logged;
    } const cases[] = {
        {"null points", nullptr, &count, 1, 2, {{400, 29770}}},
        {"null counts", &p, nullptr, 1, 1, {{400, 29770}}},
        {"negative count", &p, &negative, 1, 2, {{400, 29770}}},
        {"type 5", &p, &count, 1, 5, {{400, 29918}}},
        {"type 4 is no point form", &p, &count, 1, 4, {{400, 29918}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GridBuildRecords logged = GridBuildLogged([&] {
            EXPECT_FALSE(
                op.BuildTopoGrid(env, c.points, c.counts, c.parts, QlTopoOperators::QlTopoGridType(c.type)));
        });
        EXPECT_EQ(logged, c.logged);
        // The same grid serves each case, so a point stored by any earlier refusal would show here
        // as well.
        EXPECT_EQ(env.points.GetSize(), 0);
    }
    // A grid never laid out has no cells to make.
    TopoGridEnv blank;
    // Zero counts and a zero cell side are set outright, so the refusal rests on these values
    // alone. The arrays and the type passed in are valid.
    blank.colCount = blank.rowCount = 0;
    blank.cellSize = 0;
    const GridBuildRecords logged = GridBuildLogged(
        [&] { EXPECT_FALSE(op.BuildTopoGrid(blank, &p, &count, 1, QlTopoOperators::GridSegments)); });
    EXPECT_EQ(logged, (GridBuildRecords{{400, 11024}}));
    QlArray<int> ids;
    // A null second argument makes the call fail, and the output array must stay empty.
    EXPECT_FALSE(op.GetLineIDs(env, nullptr, ids, QlTopoOperators::GridLineEnds));
    EXPECT_EQ(ids.GetSize(), 0);
}

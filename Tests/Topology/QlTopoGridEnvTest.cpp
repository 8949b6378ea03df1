// The grid records: the cell lists, the node lists and the grid environment
// with its addressing rule, its copies and what it frees.
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace Qel;

namespace {

// A grid of cols x rows cells of side 1 over (0, rows)-(cols, 0), built the
// way the builders build one: cells, points and stored geometries.
void GridEnvTestBuild(TopoGridEnv& env, int cols, int rows)
{
    // Fills a fresh grid only: the pointers are overwritten without freeing what they held. The
    // cell arrays and the geometries come from new and pass to the grid, which frees them.
    env.colCount = cols;
    env.rowCount = rows;
    env.cellSize = 1;
    env.bounds = QlRect2D(0, rows, cols, 0);
    env.grid = new QlTopoGrid[cols * rows];
    env.auxGrid = new QlTopoGrid[cols * rows];
    for (int i = 0; i < cols * rows; ++i) {
        // Cell i gets i % 5 + 1 entries, so the lists differ in length: cell 4 holds 400 to 404
        // and cell 5 only 500. A copy that mixed up cells or counts would show in the values.
        for (int k = 0; k <= i % 5; ++k)
            env.grid[i].Add(100 * i + k);
        env.auxGrid[i].Add(-i);
    }
    for (int i = 0; i < 4; ++i)
        env.points.Add(QlPoint2D(i, i));
    env.partIndexes.Add(0);
    env.partIndexes.Add(3);
    env.objectBounds.Add(QlRect2D(0, 1, 1, 0));
    auto* region = new QlGeoRegion;
    region->Make(QlRect2D(0, 2, 2, 0), 1);
    region->SetID(7);
    env.geometries.Add(region);
    // An empty slot between two geometries, so a copy has to cope with null and keep the later
    // ones at their index.
    env.geometries.Add(nullptr);
    auto* line = new QlGeoLine;
    line->Make(QlPoint2D(0, 0), QlPoint2D(3, 1));
    line->SetID(8);
    env.geometries.Add(line);
}

}  // namespace

// Fixes the memory layouts and numeric codes. Moving a field or renumbering a constant fails here,
// partly at compile time.
TEST(QlTopoRecords, LayoutsAndOrdersOfTheQuickValues)
{
    static_assert(std::is_standard_layout<TNodeIndex>::value, "");
    // The fields of the grid in their order.
    TopoGridEnv env;
    // Measures the distance in bytes from the start of the object at run time. The class has
    // virtual functions, so it is not a standard-layout type, and the language does not guarantee
    // offsetof for it.
    const auto at = [&env](const void* field) { return static_cast<const char*>(field) - reinterpret_cast<const char*>(&env); };
    const long offsets[] = {at(&env.geometry),     at(&env.grid),       at(&env.auxGrid),      at(&env.useUserID),
                            at(&env.colCount),     at(&env.rowCount),   at(&env.cellSize),     at(&env.bounds),
                            at(&env.partIndexes),  at(&env.points),     at(&env.objectBounds), at(&env.geometries)};
    EXPECT_EQ(offsets[0], long(sizeof(void*)));  // after the table of virtual functions
    // Only the order of the fields is checked, not their exact offsets, so a field may change size
    // but not place.
    for (size_t i = 1; i < sizeof offsets / sizeof offsets[0]; ++i)
        EXPECT_LT(offsets[i - 1], offsets[i]) << i;
    // The buffer pointer at offset 8 and the total size of 16 hold where pointers take 8 bytes;
    // the int count is followed by padding.
    static_assert(offsetof(QlTopoGrid, indexes) == 8 && sizeof(QlTopoGrid) == 16, "a count, then the buffer");
    static_assert(sizeof(QlTopoGridUnit) == 16 && sizeof(QlTopoSegmentNodeEx) == 16 &&
                      sizeof(QlTopoGridCellRecords) == 16,
                  "cell lists are a count and a buffer");

    // A 16-byte cell record read back as a point and as four ints.
    const TGridCellRecord p = TGridCellRecord::FromPoint(QlPoint2D(1.5, -2.25));
    EXPECT_EQ(p.GetPoint().x, 1.5);
    EXPECT_EQ(p.GetPoint().y, -2.25);
    const TGridCellRecord q = TGridCellRecord::FromInts(1, -2, 3, -4);
    EXPECT_EQ(q.words[0], 1);
    EXPECT_EQ(q.words[3], -4);

    // The numbers themselves matter, since the build tests cast plain ints to this type.
    EXPECT_EQ(QlTopoOperators::GridLineEnds, 1);
    EXPECT_EQ(QlTopoOperators::GridPoints, 2);
    EXPECT_EQ(QlTopoOperators::GridSegments, 3);
    EXPECT_EQ(QlTopoOperators::GridBounds, 4);
    // The relation codes of the spatial query.
    const std::pair<QlTopoOperators::QlTopoType, int> codes[] = {
        {QlTopoOperators::TopoCommonSegment, 1}, {QlTopoOperators::TopoContain, 2}, {QlTopoOperators::TopoCross, 3},
        {QlTopoOperators::TopoIntersect, 6},     {QlTopoOperators::TopoOverlap, 7}, {QlTopoOperators::TopoTouch, 8},
        {QlTopoOperators::TopoWithin, 9},        {QlTopoOperators::TopoII, 10},     {QlTopoOperators::TopoIB, 11},
        {QlTopoOperators::TopoIE, 12},           {QlTopoOperators::TopoBI, 13},     {QlTopoOperators::TopoBE, 15},
        {QlTopoOperators::TopoEI, 16},           {QlTopoOperators::TopoEB, 17}};
    // The table has no 4, 5 or 14, so letting the enumeration number itself without gaps would
    // fail here.
    for (const auto& c : codes)
        EXPECT_EQ(static_cast<int>(c.first), c.second);
}

// Runs the same pattern on the list types: append, read back, then spoil the count and check that
// the append is refused.
TEST(QlTopoCellLists, AppendsAndRefusals)
{
    QlTopoGrid cell;
    EXPECT_EQ(cell.count, 0);
    // An empty list already has a buffer; a null pointer here would not be accepted.
    ASSERT_NE(cell.indexes, nullptr);
    EXPECT_TRUE(cell.Add(42));
    EXPECT_EQ(cell.count, 1);
    EXPECT_EQ(cell.indexes[0], 42);

    QlTopoGridUnit unit;
    EXPECT_EQ(unit.count, 0);
    EXPECT_TRUE(unit.AddSegment(TGridSegment{3, 4, 5}));
    ASSERT_EQ(unit.count, 1);
    EXPECT_EQ(unit.segments[0].object, 3);
    EXPECT_EQ(unit.segments[0].point, 5);
    // A negative count would make the append write before the start of the buffer. The call must
    // refuse and leave the count as it found it.
    unit.count = -1;
    EXPECT_FALSE(unit.AddSegment(TGridSegment{6, 7, 8}));
    EXPECT_EQ(unit.count, -1);
    // Puts the true count back, so the list is consistent again when it is destroyed, and the
    // record stored earlier can be checked for damage.
    unit.count = 1;
    EXPECT_EQ(unit.segments[0].segment, 4);

    QlTopoSegmentNodeEx nodes;
    TNodeIndex node{{1, 2, 3, 4, 5, 6, 7, 8}, 2.5};
    EXPECT_TRUE(nodes.AddNode(node));
    ASSERT_EQ(nodes.count, 1);
    EXPECT_EQ(nodes.nodes[0].words[7], 8);
    EXPECT_EQ(nodes.nodes[0].key, 2.5);
    nodes.count = -3;  // no write before the buffer
    EXPECT_FALSE(nodes.AddNode(node));
    EXPECT_EQ(nodes.count, -3);
    nodes.count = 1;

    QlTopoGridCellRecords records;
    EXPECT_TRUE(records.AddRecord(TGridCellRecord::FromPoint(QlPoint2D(0.5, 0.25))));
    // Both ways of appending go into the same list, so this record follows the first at index 1.
    EXPECT_TRUE(records.AddRecordRef(TGridCellRecord::FromInts(9, 8, 7, 6)));
    ASSERT_EQ(records.count, 2);
    EXPECT_EQ(records.records[0].GetPoint().y, 0.25);
    EXPECT_EQ(records.records[1].words[1], 8);
    records.count = -1;
    EXPECT_FALSE(records.AddRecordRef(TGridCellRecord::FromInts(1, 1, 1, 1)));
    EXPECT_FALSE(records.AddRecord(TGridCellRecord::FromInts(1, 1, 1, 1)));
    EXPECT_EQ(records.count, -1);
    records.count = 2;
}

// Covers growth over many appends, an append whose source is the list itself, and copies that
// share no buffer with their source.
TEST(QlTopoCellLists, ManyAppendsKeepEveryRecordAndCopiesAreTheirOwn)
{
    QlTopoGrid cell;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(cell.Add(i));
    // An append of a record that lies in the list itself.
    QlTopoGridUnit unit;
    unit.AddSegment(TGridSegment{1, 2, 3});
    // The source record lies in the buffer that the append may have to enlarge. If the old buffer
    // were freed before the record was read, the new entry would be garbage. One record plus 40
    // appends make 41.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(unit.AddSegment(unit.segments[0]));
    EXPECT_EQ(unit.count, 41);
    EXPECT_EQ(unit.segments[40].point, 3);

    QlTopoGrid copy(cell);
    QlTopoGrid assigned;
    // An entry of its own beforehand shows that assignment replaces the old content: the first
    // value must become 0, not stay -1.
    assigned.Add(-1);
    assigned = cell;
    // Changes the source after both copies were made; a shared buffer would show -5 in their first
    // entry.
    cell.indexes[0] = -5;
    ASSERT_EQ(copy.count, 1000);
    ASSERT_EQ(assigned.count, 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(copy.indexes[i], i);
        ASSERT_EQ(assigned.indexes[i], i);
    }
    // A copy must also be able to grow. Entry 1000 goes right after the 1000 copied ones.
    EXPECT_TRUE(copy.Add(1000));
    EXPECT_EQ(copy.indexes[1000], 1000);
    // Self-assignment must not release the buffer before reading from it; the last entry shows
    // that the content survived.
    assigned = assigned;
    EXPECT_EQ(assigned.indexes[999], 999);
}

TEST(QlTopoGridUnitNodesEx, CopiesTheThreeLists)
{
    QlTopoGridUnitNodesEx nodes;
    EXPECT_EQ(nodes.segmentNumbers.GetSize(), 0);
    nodes.segmentNumbers.Add(2);
    nodes.pointIndexes.Add(17);
    // This value needs more than 32 bits, so a narrower element type would lose it.
    nodes.extras.Add(int64_t(1) << 40);
    QlTopoGridUnitNodesEx copy(nodes);
    // Changes the original after the copy was made, so the copy, and whatever is assigned from it,
    // must still show 17.
    nodes.pointIndexes[0] = 3;
    QlTopoGridUnitNodesEx assigned;
    assigned = copy;
    EXPECT_EQ(copy.pointIndexes[0], 17);
    EXPECT_EQ(assigned.segmentNumbers[0], 2);
    EXPECT_EQ(assigned.extras[0], int64_t(1) << 40);
    // Kept in arrays of them, as the intersection operations do.
    QlTopoGridUnitNodesEx* lines = new QlTopoGridUnitNodesEx[3];
    // Each array element starts with empty lists and takes over copies on assignment, so deleting
    // the array must not touch the lists of the object assigned from.
    lines[2] = assigned;
    delete[] lines;
}

// Gives the starting state that the other tests build on: null pointers, zero counts and empty
// arrays.
TEST(QlTopoGridEnv, EmptyGridHasZeroGeometry)
{
    TopoGridEnv env;
    EXPECT_EQ(env.geometry, nullptr);
    EXPECT_EQ(env.grid, nullptr);
    EXPECT_EQ(env.auxGrid, nullptr);
    EXPECT_FALSE(env.useUserID);
    EXPECT_EQ(env.colCount, 0);
    EXPECT_EQ(env.rowCount, 0);
    EXPECT_EQ(env.cellSize, 0);
    EXPECT_EQ(env.points.GetSize(), 0);
    EXPECT_EQ(env.geometries.GetSize(), 0);
    EXPECT_EQ(env.GetCellCount(), 0);
    // With no columns, no rows and a cell side of 0, even the origin has no cell.
    EXPECT_EQ(env.GetCellIndex(0, 0), -1);
    // An unbuilt grid copies and destroys cleanly.
    TopoGridEnv copy(env);
    copy = env;
}

// GetRowCol only converts coordinates and succeeds outside the grid as well; GetCellIndex adds the
// range check and gives -1 there.
TEST(QlTopoGridEnv, AddressingRule)
{
    TopoGridEnv env;
    env.colCount = 4;
    env.rowCount = 3;
    env.cellSize = 2.5;
    // The rectangle is 10 wide and 7.5 high, which makes 4 columns and 3 rows of side 2.5. For
    // (19.99, 12.6) the column is 9.99 / 2.5 rounded down to 3 and the row 7.4 / 2.5 rounded down
    // to 2, so the cell is 2 * 4 + 3 = 11. For x = 9.99 the quotient is -0.004, which must round
    // down to -1 and not be cut to 0.
    env.bounds = QlRect2D(10, 20, 20, 12.5);
    struct Case {
        double x, y;
        int row, col, cell;
    } cases[] = {
        {10, 20, 0, 0, 0},          // the top-left corner
        {12.5, 20, 0, 1, 1},        // one cell size right of the left edge: column 1
        {10, 17.5, 1, 0, 4},        // one cell size below the top edge: row 1
        {19.99, 12.6, 2, 3, 11},    // the last cell
        {20, 15, 2, 4, -1},         // the right edge lies outside
        {9.99, 19, 0, -1, -1},      // left of the grid
        {11, 20.01, -1, 0, -1},     // above the grid
    };
    for (const Case& c : cases) {
        // The value 99 occurs in no expected result, so an output that was never written is
        // noticed.
        int row = 99, col = 99;
        ASSERT_TRUE(env.GetRowCol(c.x, c.y, row, col)) << c.x << " " << c.y;
        EXPECT_EQ(row, c.row) << c.x << " " << c.y;
        EXPECT_EQ(col, c.col) << c.x << " " << c.y;
        EXPECT_EQ(env.GetCellIndex(c.x, c.y), c.cell) << c.x << " " << c.y;
    }
    // Coordinates no int holds give no row and column, never a wrapped one.
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300};
    for (double v : bad) {
        int row = 99, col = 99;
        // The other coordinate, 15, lies inside the grid on both axes, so only the bad value can
        // cause the failure.
        EXPECT_FALSE(env.GetRowCol(v, 15, row, col)) << v;
        EXPECT_FALSE(env.GetRowCol(15, v, row, col)) << v;
        // A failed conversion leaves the caller's row as it was.
        EXPECT_EQ(row, 99);
        EXPECT_EQ(env.GetCellIndex(v, v), -1);
    }
    // The counts and bounds still describe a real grid and (15, 15) lies inside it, so the zero
    // cell side alone must give -1.
    env.cellSize = 0;
    EXPECT_EQ(env.GetCellIndex(15, 15), -1);
}

// A copied and an assigned built grid each own their cells and geometries
// (ASan reports a double free or a leak otherwise); the grid geometry
// stays the caller's.
TEST(QlTopoGridEnv, CopiesOfABuiltGridAreDeep)
{
    // A local object that the grids merely point to. A grid that deleted it would be freeing stack
    // memory.
    QlGeoLine caller;
    caller.Make(QlPoint2D(0, 0), QlPoint2D(1, 1));
    // Created with new so that it can be destroyed before the copies, which then have to stand on
    // their own.
    auto* source = new TopoGridEnv;
    GridEnvTestBuild(*source, 3, 2);
    source->geometry = &caller;
    source->useUserID = 1;

    TopoGridEnv copy(*source);
    TopoGridEnv assigned;
    // Gives the target 4 cells and geometries of its own, so assignment has to release them and
    // end up with the source's 6 cells.
    GridEnvTestBuild(assigned, 2, 2);  // its own cells go
    assigned = *source;
    // Copy construction and assignment must give the same result, so both grids go through the
    // same checks.
    for (TopoGridEnv* env : {&copy, &assigned}) {
        EXPECT_EQ(env->geometry, &caller);
        EXPECT_TRUE(env->useUserID);
        EXPECT_EQ(env->colCount, 3);
        EXPECT_EQ(env->rowCount, 2);
        ASSERT_NE(env->grid, source->grid);
        ASSERT_NE(env->auxGrid, source->auxGrid);
        // Each cell list needs a buffer of its own; separate cell arrays with shared buffers would
        // still be freed twice.
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(env->grid[i].count, i % 5 + 1);
            EXPECT_NE(env->grid[i].indexes, source->grid[i].indexes);
            EXPECT_EQ(env->grid[i].indexes[i % 5], 100 * i + i % 5);
            EXPECT_EQ(env->auxGrid[i].indexes[0], -i);
        }
        EXPECT_EQ(env->points.GetSize(), 4);
        EXPECT_EQ(env->partIndexes[1], 3);
        EXPECT_EQ(env->objectBounds.GetSize(), 1);
        ASSERT_EQ(env->geometries.GetSize(), 3);
        EXPECT_NE(env->geometries[0], source->geometries[0]);
        EXPECT_EQ(env->geometries[1], nullptr);
        EXPECT_EQ(env->geometries[0]->GetID(), 7);
        // The copy keeps the actual class of each geometry, and the line stays at index 2 after
        // the null slot.
        EXPECT_EQ(env->geometries[2]->GetType(), QlGeometry::GeoLine);
        EXPECT_DOUBLE_EQ(env->geometries[0]->GetArea(), 4);
    }
    delete source;  // the copies keep what they copied
    // Cell 5 starts with 100 * 5 = 500. Reading it after the source is gone shows that the copy
    // does not lean on it.
    EXPECT_EQ(copy.grid[5].indexes[0], 500);
    // The line from (0, 0) to (3, 1) has length sqrt(9 + 1).
    EXPECT_DOUBLE_EQ(assigned.geometries[2]->GetLength(), std::sqrt(10.0));
    // Self-assignment must not free the geometries before copying them.
    assigned = assigned;
    EXPECT_EQ(assigned.geometries.GetSize(), 3);
    EXPECT_TRUE(caller.IsValid());
}

TEST(QlTopoOperators, IntervalAndCopies)
{
    QlTopoOperators op;
    EXPECT_EQ(op.GetInterval(), 1e-10);
    // The interval never drops below 1e-10 here: the smaller value leaves the default in force.
    op.SetInterval(1e-11);
    EXPECT_EQ(op.GetInterval(), 1e-10);
    op.SetInterval(0.5);
    EXPECT_EQ(op.GetInterval(), 0.5);
    // Neither NaN nor infinity may replace the last good value, so 0.5 must still be there.
    op.SetInterval(NAN);
    op.SetInterval(INFINITY);
    EXPECT_EQ(op.GetInterval(), 0.5);
    QlTopoOperators copy(op);
    EXPECT_EQ(copy.GetInterval(), 0.5);
    QlTopoOperators assigned;
    assigned = op;
    EXPECT_EQ(assigned.GetInterval(), 0.5);
    // A copy made with new is destroyed on its own, while the operator it came from lives on.
    QlTopoOperators* viaBase = new QlTopoOperators(op);
    delete viaBase;
}

// The uniform grid of the topology code and the cell lists it is made of.
//
// A grid covers `bounds` with square cells of side `cellSize`, `colCount`
// columns by `rowCount` rows; rows count down from the top edge, columns
// right from the left edge. A point (x, y) lies in row
// floor((y - top) / -cellSize) and column floor((x - left) / cellSize), and
// the cell of row r and column c is element colCount * r + c of the cell
// array. The cell arrays `grid` and `auxGrid` hold colCount * rowCount cells
// each, made with new[] and owned by the grid.
//
// A cell list is a count and a malloc'd buffer of records. A new list has
// count 0 and room for one record; each append makes room for count + 1
// (room grows in powers of two, so a crowded cell is not copied at every
// append). Copies of lists and grids are deep: no two records ever free the
// same buffer, cell array or stored geometry.
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "QlTopoRecords.h"
#include "VrTopologyApi.h"

namespace Qel {

class QlGeometry;

// A cell of indices into one of the stores of TopoGridEnv.
class VRTOPOLOGY_API QlTopoGrid {
public:
    QlTopoGrid();
    QlTopoGrid(const QlTopoGrid& other);
    QlTopoGrid& operator=(const QlTopoGrid& other);
    ~QlTopoGrid();

    // Appends one index; false (nothing appended) when count is negative
    // or the buffer cannot grow.
    unsigned char Add(int32_t index);

    int32_t count;
    int32_t* indexes;
};

class VRTOPOLOGY_API QlTopoGridUnit {
public:
    QlTopoGridUnit();
    QlTopoGridUnit(const QlTopoGridUnit& other);
    QlTopoGridUnit& operator=(const QlTopoGridUnit& other);
    ~QlTopoGridUnit();

    // False, nothing appended, when count is negative (or memory runs out).
    unsigned char AddSegment(const TGridSegment& segment);

    int32_t count;
    TGridSegment* segments;
};

class VRTOPOLOGY_API QlTopoSegmentNodeEx {
public:
    QlTopoSegmentNodeEx();
    QlTopoSegmentNodeEx(const QlTopoSegmentNodeEx& other);
    QlTopoSegmentNodeEx& operator=(const QlTopoSegmentNodeEx& other);
    ~QlTopoSegmentNodeEx();

    // Whether the list holds a record afterwards (false, nothing appended,
    // for a negative count).
    unsigned char AddNode(const TNodeIndex& node);

    int32_t count;
    TNodeIndex* nodes;
};

class VRTOPOLOGY_API QlTopoGridCellRecords {
public:
    QlTopoGridCellRecords();
    QlTopoGridCellRecords(const QlTopoGridCellRecords& other);
    QlTopoGridCellRecords& operator=(const QlTopoGridCellRecords& other);
    ~QlTopoGridCellRecords();

    // Whether the list holds a record afterwards (false, nothing appended,
    // for a negative count).
    unsigned char AddRecord(TGridCellRecord record);
    // False, nothing appended, when count is negative (or memory runs out).
    unsigned char AddRecordRef(const TGridCellRecord& record);

    int32_t count;
    TGridCellRecord* records;
};

// The intersection points on one line: entry k says that point
// pointIndexes[k] of the shared point array lies on segment
// segmentNumbers[k]. The third list is kept for its users.
class VRTOPOLOGY_API QlTopoGridUnitNodesEx {
public:
    QlTopoGridUnitNodesEx();
    QlTopoGridUnitNodesEx(const QlTopoGridUnitNodesEx& other);
    QlTopoGridUnitNodesEx& operator=(const QlTopoGridUnitNodesEx& other);
    virtual ~QlTopoGridUnitNodesEx();

    QlArray<int32_t> segmentNumbers;
    QlArray<int32_t> pointIndexes;
    QlArray<int64_t> extras;
};

class VRTOPOLOGY_API TopoGridEnv {
public:
    // No cells, no geometry, empty stores, counts and cell size 0.
    TopoGridEnv();
    // Deep: the cells are copied and the stored geometries cloned;
    // `geometry` is copied as a pointer (it is never owned).
    TopoGridEnv(const TopoGridEnv& other);
    TopoGridEnv& operator=(const TopoGridEnv& other);
    // Frees both cell arrays and deletes the stored geometries, never `geometry`.
    virtual ~TopoGridEnv();

    // The row and column of (x, y) by the addressing rule; false when a
    // coordinate or the cell size is not finite or a value does not fit an int.
    unsigned char GetRowCol(double x, double y, int32_t& row, int32_t& col) const;
    // colCount * row + col of the cell holding (x, y); -1 outside the grid.
    int32_t GetCellIndex(double x, double y) const;
    // colCount * rowCount, or 0 when either is not positive or the product
    // does not fit an int.
    int32_t GetCellCount() const;

    QlGeometry* geometry;
    QlTopoGrid* grid;
    QlTopoGrid* auxGrid;
    unsigned char useUserID;
    int32_t colCount;
    int32_t rowCount;
    double cellSize;
    QlRect2D bounds;
    QlArray<int32_t> partIndexes;
    QlArray<QlPoint2D> points;
    QlArray<QlRect2D> objectBounds;
    QlArray<QlGeometry*> geometries;

private:
    void Release();
    void CopyFrom(const TopoGridEnv& other);
};

}  // namespace Qel

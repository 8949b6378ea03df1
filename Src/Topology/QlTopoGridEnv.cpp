/*
 * Keeps growable lists of grid records and maps points to the cells of a uniform grid. Each list
 * is a count with a malloc'd buffer, and the shared templates do its allocating, copying and
 * appending; capacity is not stored but worked out again from count. TopoGridEnv owns two new[]
 * arrays of such lists and a store of geometries, which Release frees and CopyFrom duplicates. A
 * lookup goes through GetRowCol, which only computes, to GetCellIndex, which also rejects
 * positions outside the grid. A list whose allocation fails ends up empty or unchanged; nothing is
 * thrown for it.
 */
#include "QlTopoGridEnv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeometry.h"

namespace Qel {

namespace {

// The records a buffer of a list of count records has room for: the
// smallest power of two not below count, and at least one.
size_t Room(int32_t count)
{
    // Doubles from one: count 5 goes 1, 2, 4, 8 and gives 8, while zero and negative counts stay
    // at 1. Append deduces the size of an existing buffer from this rule, so every buffer has to
    // be sized by it.
    size_t room = 1;
    while (count > 0 && room < static_cast<size_t>(count))
        room <<= 1;
    return room;
}

template <class T>
T* NewBuffer(int32_t count)
{
    return static_cast<T*>(std::malloc(Room(count) * sizeof(T)));
}

// A buffer of its own holding the count records of source.
template <class T>
T* CopyBuffer(int32_t count, const T* source)
{
    T* buffer = NewBuffer<T>(count);
    if (buffer && source && count > 0)
        std::memcpy(buffer, source, static_cast<size_t>(count) * sizeof(T));
    return buffer;
}

template <class T>
void AssignBuffer(int32_t& count, T*& buffer, int32_t otherCount, const T* other)
{
    // The copy is made before the old buffer goes. If it fails, the list ends empty with a null
    // buffer, which a later Append allocates anew.
    T* copy = CopyBuffer(otherCount, other);
    std::free(buffer);
    buffer = copy;
    count = copy && other ? otherCount : 0;
}

// Appends one record; false, nothing changed, for a negative or full
// count, a lost buffer, or when the buffer cannot grow.
template <class T>
bool Append(int32_t& count, T*& buffer, const T& record)
{
    if (count < 0 || count == std::numeric_limits<int32_t>::max())
        return false;
    const T copy = record;  // record may lie in the buffer
    // A null buffer with count 0 is what a failed allocation leaves, so it is tried again here.
    // With a positive count the records are lost and the append is refused.
    if (!buffer) {
        if (count > 0)
            return false;
        buffer = NewBuffer<T>(1);
        if (!buffer)
            return false;
    }
    const size_t need = static_cast<size_t>(count) + 1;
    // True only when count is a power of two: at count 4 the room is 4 and need is 5, so the
    // buffer grows to 8, and the appends at 5, 6 and 7 fit without a realloc.
    if (need > Room(count)) {
        // Held in grown first, because a failed realloc returns null and leaves the old block
        // valid and still owned by the list.
        void* grown = std::realloc(buffer, Room(count + 1) * sizeof(T));
        if (!grown)
            return false;
        buffer = static_cast<T*>(grown);
    }
    buffer[count] = copy;
    ++count;
    return true;
}

QlTopoGrid* CopyCells(const QlTopoGrid* cells, int32_t count)
{
    if (!cells || count <= 0)
        return nullptr;
    QlTopoGrid* copy = new (std::nothrow) QlTopoGrid[count];
    // Assigned cell by cell, since each cell owns a buffer; copying the raw bytes would make two
    // cells free the same one.
    if (copy)
        for (int32_t i = 0; i < count; ++i)
            copy[i] = cells[i];
    return copy;
}

// floor(value) as an int; false when it is not finite or does not fit.
bool FloorToInt(double value, int32_t& result)
{
    const double f = std::floor(value);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // It comes before the cast, which is undefined for a value outside int.
    if (!(f >= -2147483648.0 && f <= 2147483647.0))
        return false;
    result = static_cast<int32_t>(f);
    return true;
}

}  // namespace

// ---- Cell lists --------------------------------------------------------------

QlTopoGrid::QlTopoGrid() : count(0), indexes(NewBuffer<int32_t>(0)) {}
QlTopoGrid::QlTopoGrid(const QlTopoGrid& other) : count(0), indexes(CopyBuffer(other.count, other.indexes))
{
    // Set only when both buffers exist, so a failed copy is an empty list and not a count over a
    // null buffer.
    count = indexes && other.indexes ? other.count : 0;
}
QlTopoGrid& QlTopoGrid::operator=(const QlTopoGrid& other)
{
    if (this != &other)
        AssignBuffer(count, indexes, other.count, other.indexes);
    return *this;
}
QlTopoGrid::~QlTopoGrid() { std::free(indexes); }
unsigned char QlTopoGrid::Add(int32_t index) { return Append(count, indexes, index); }

QlTopoGridUnit::QlTopoGridUnit() : count(0), segments(NewBuffer<TGridSegment>(0)) {}
QlTopoGridUnit::QlTopoGridUnit(const QlTopoGridUnit& other)
    : count(0), segments(CopyBuffer(other.count, other.segments))
{
    count = segments && other.segments ? other.count : 0;
}
QlTopoGridUnit& QlTopoGridUnit::operator=(const QlTopoGridUnit& other)
{
    if (this != &other)
        AssignBuffer(count, segments, other.count, other.segments);
    return *this;
}
QlTopoGridUnit::~QlTopoGridUnit() { std::free(segments); }
unsigned char QlTopoGridUnit::AddSegment(const TGridSegment& segment) { return Append(count, segments, segment); }

QlTopoSegmentNodeEx::QlTopoSegmentNodeEx() : count(0), nodes(NewBuffer<TNodeIndex>(0)) {}
QlTopoSegmentNodeEx::QlTopoSegmentNodeEx(const QlTopoSegmentNodeEx& other)
    : count(0), nodes(CopyBuffer(other.count, other.nodes))
{
    count = nodes && other.nodes ? other.count : 0;
}
QlTopoSegmentNodeEx& QlTopoSegmentNodeEx::operator=(const QlTopoSegmentNodeEx& other)
{
    if (this != &other)
        AssignBuffer(count, nodes, other.count, other.nodes);
    return *this;
}
QlTopoSegmentNodeEx::~QlTopoSegmentNodeEx() { std::free(nodes); }
unsigned char QlTopoSegmentNodeEx::AddNode(const TNodeIndex& node)
{
    // The result of this append is dropped on purpose of the answer below: a list already holding
    // three records answers true even if the fourth did not fit.
    Append(count, nodes, node);
    return count > 0;
}

QlTopoGridCellRecords::QlTopoGridCellRecords() : count(0), records(NewBuffer<TGridCellRecord>(0)) {}
QlTopoGridCellRecords::QlTopoGridCellRecords(const QlTopoGridCellRecords& other)
    : count(0), records(CopyBuffer(other.count, other.records))
{
    count = records && other.records ? other.count : 0;
}
QlTopoGridCellRecords& QlTopoGridCellRecords::operator=(const QlTopoGridCellRecords& other)
{
    if (this != &other)
        AssignBuffer(count, records, other.count, other.records);
    return *this;
}
QlTopoGridCellRecords::~QlTopoGridCellRecords() { std::free(records); }
unsigned char QlTopoGridCellRecords::AddRecord(TGridCellRecord record)
{
    Append(count, records, record);
    return count > 0;
}
unsigned char QlTopoGridCellRecords::AddRecordRef(const TGridCellRecord& record)
{
    return Append(count, records, record);
}

QlTopoGridUnitNodesEx::QlTopoGridUnitNodesEx() = default;
QlTopoGridUnitNodesEx::QlTopoGridUnitNodesEx(const QlTopoGridUnitNodesEx& other) = default;
QlTopoGridUnitNodesEx& QlTopoGridUnitNodesEx::operator=(const QlTopoGridUnitNodesEx& other) = default;
QlTopoGridUnitNodesEx::~QlTopoGridUnitNodesEx()
{
    segmentNumbers.RemoveAll();
    pointIndexes.RemoveAll();
    extras.RemoveAll();
}

// ---- TopoGridEnv -------------------------------------------------------------

TopoGridEnv::TopoGridEnv()
    : geometry(nullptr), grid(nullptr), auxGrid(nullptr), useUserID(0), colCount(0), rowCount(0), cellSize(0)
{
}

TopoGridEnv::TopoGridEnv(const TopoGridEnv& other)
    : geometry(nullptr), grid(nullptr), auxGrid(nullptr), useUserID(0), colCount(0), rowCount(0), cellSize(0)
{
    CopyFrom(other);
}

TopoGridEnv& TopoGridEnv::operator=(const TopoGridEnv& other)
{
    if (this != &other) {
        Release();
        CopyFrom(other);
    }
    return *this;
}

TopoGridEnv::~TopoGridEnv() { Release(); }

// Leaves geometry, the counts and the cell size as they are; its callers either end the object's
// life or overwrite these with CopyFrom straight afterwards.
void TopoGridEnv::Release()
{
    delete[] grid;
    delete[] auxGrid;
    grid = nullptr;
    auxGrid = nullptr;
    for (QlGeometry* g : geometries)
        delete g;
    geometries.RemoveAll();
    partIndexes.RemoveAll();
    points.RemoveAll();
    objectBounds.RemoveAll();
}

// Overwrites the owning pointers without freeing them, so the target must own nothing: the copy
// constructor nulls them first and operator= calls Release.
void TopoGridEnv::CopyFrom(const TopoGridEnv& other)
{
    geometry = other.geometry;
    useUserID = other.useUserID;
    colCount = other.colCount;
    rowCount = other.rowCount;
    cellSize = other.cellSize;
    bounds = other.bounds;
    partIndexes = other.partIndexes;
    points = other.points;
    objectBounds = other.objectBounds;
    // The arrays carry no length of their own. Both are read for colCount * rowCount cells, so the
    // counts must match what was allocated.
    const int32_t cells = other.GetCellCount();
    grid = CopyCells(other.grid, cells);
    auxGrid = CopyCells(other.auxGrid, cells);
    geometries.SetSize(other.geometries.GetSize());
    for (int i = 0; i < other.geometries.GetSize(); ++i)
        geometries[i] = other.geometries[i] ? QlGeoFactory::CloneGeometry(other.geometries[i]) : nullptr;
}

int32_t TopoGridEnv::GetCellCount() const
{
    if (colCount <= 0 || rowCount <= 0)
        return 0;
    // Multiplied in 64 bits: 100000 columns by 50000 rows is 5000000000, which would overflow an
    // int and is answered with 0.
    const int64_t n = static_cast<int64_t>(colCount) * rowCount;
    return n > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(n);
}

unsigned char TopoGridEnv::GetRowCol(double x, double y, int32_t& row, int32_t& col) const
{
    // Computed into locals so that row and col stay untouched on failure. With left 0, top 100 and
    // cell size 10, the point (25, 73) gives floor(2.7) = 2 and floor(2.5) = 2.
    int32_t r = 0, c = 0;
    if (!FloorToInt((y - bounds.top) / -cellSize, r) || !FloorToInt((x - bounds.left) / cellSize, c))
        return false;
    row = r;
    col = c;
    return true;
}

int32_t TopoGridEnv::GetCellIndex(double x, double y) const
{
    int32_t row = 0, col = 0;
    // GetRowCol does not clamp, so the range is tested here. A point exactly on the right edge of
    // a grid 5 columns wide gets column 5 and answers -1.
    if (!GetRowCol(x, y, row, col) || row < 0 || row >= rowCount || col < 0 || col >= colCount)
        return -1;
    const int64_t index = static_cast<int64_t>(colCount) * row + col;
    return index > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(index);
}

}  // namespace Qel

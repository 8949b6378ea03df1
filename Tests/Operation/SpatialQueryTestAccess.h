// The spatial query's predicates and candidate lists, reached by name for
// the tests, and the layers the tests search: one dataset of each kind the
// tables tell apart, in a store of the topology test kit.
#pragma once

#include "Operation/QlSpatialQuery.h"
#include "Operation/QlSpatialQueryCells.h"
#include "Topology/TopoTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Qel {

// Every helper is static and takes the query it works on as an argument, so this class keeps no
// state of its own. Modes and cells arrive as plain ints that index the tables below unchecked,
// which lets a test loop over them and print the name of the one that failed.
class QlSpatialQueryTestAccess {
public:
    // The twelve predicates in the order of the modes that name them.
    enum Mode {
        // The enumerators count from 0 and serve as indices into Name, ByGeometry and ByRecordset.
        // A new one has to go into all three tables at the same position and before ModeCount,
        // which is the loop bound.
        Identical,
        Disjoint,
        Intersects,
        Touches,
        Overlaps,
        Crosses,
        Within,
        Contains,
        ExtentIntersect,
        CommonPoint,
        CommonSegment,
        CentroidInPolygon,
        ModeCount
    };
    using Predicate = QlSpatialQuery::Predicate;

    // Valid for 0 to ModeCount - 1; ModeCount itself would read past the end of the table.
    static const char* Name(int mode)
    {
        static const char* const names[] = {"Identical", "Disjoint",        "Intersects",  "Touches",
                                            "Overlaps",  "Crosses",         "Within",      "Contains",
                                            "ExtentIntersect", "CommonPoint", "CommonSegment", "CentroidInPolygon"};
        return names[mode];
    }

    static unsigned char ByGeometry(QlSpatialQuery& q, int mode, QlRecordset* search, QlGeometry* by,
                                    QlArray<int>& ids)
    {
        using F = unsigned char (QlSpatialQuery::*)(QlRecordset*, QlGeometry*, QlArray<int>&);
        // The query methods are overloaded, so &QlSpatialQuery::QueryTouches alone is ambiguous;
        // the element type F picks the overload that takes a QlGeometry*. Mode 3 (Touches)
        // therefore calls QueryTouches(QlRecordset*, QlGeometry*, QlArray<int>&).
        static const F calls[] = {&QlSpatialQuery::QueryIdentical,         &QlSpatialQuery::QueryDisjoint,
                                  &QlSpatialQuery::QueryIntersects,        &QlSpatialQuery::QueryTouches,
                                  &QlSpatialQuery::QueryOverlaps,          &QlSpatialQuery::QueryCrosses,
                                  &QlSpatialQuery::QueryWithin,            &QlSpatialQuery::QueryContains,
                                  &QlSpatialQuery::QueryExtentIntersect,   &QlSpatialQuery::QueryCommonPoint,
                                  &QlSpatialQuery::QueryCommonSegment,     &QlSpatialQuery::QueryCentroidInPolygon};
        // The parentheses are required, because a call binds tighter than the .* operator.
        return (q.*calls[mode])(search, by, ids);
    }
    static unsigned char ByRecordset(QlSpatialQuery& q, int mode, QlRecordset* search, QlRecordset* by,
                                     QlArray<int>& ids)
    {
        using F = unsigned char (QlSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);
        // The same names in the same order as in ByGeometry, but F now selects the overloads whose
        // second argument is a recordset. Both tables have to stay in step, or one mode would run
        // different predicates in the two forms.
        static const F calls[] = {&QlSpatialQuery::QueryIdentical,         &QlSpatialQuery::QueryDisjoint,
                                  &QlSpatialQuery::QueryIntersects,        &QlSpatialQuery::QueryTouches,
                                  &QlSpatialQuery::QueryOverlaps,          &QlSpatialQuery::QueryCrosses,
                                  &QlSpatialQuery::QueryWithin,            &QlSpatialQuery::QueryContains,
                                  &QlSpatialQuery::QueryExtentIntersect,   &QlSpatialQuery::QueryCommonPoint,
                                  &QlSpatialQuery::QueryCommonSegment,     &QlSpatialQuery::QueryCentroidInPolygon};
        return (q.*calls[mode])(search, by, ids);
    }
    // The three DisjointOf overloads search a whole dataset where the mode tables search a
    // recordset. The static type of by alone decides which QueryDisjoint runs.
    static unsigned char DisjointOf(QlSpatialQuery& q, QlDatasetVector* search, QlGeometry* by, QlArray<int>& ids)
    {
        return q.QueryDisjoint(search, by, ids);
    }
    static unsigned char DisjointOf(QlSpatialQuery& q, QlDatasetVector* search, QlRecordset* by, QlArray<int>& ids)
    {
        return q.QueryDisjoint(search, by, ids);
    }
    static unsigned char DisjointOf(QlSpatialQuery& q, QlDatasetVector* search, QlDatasetVector* by,
                                    QlArray<int>& ids)
    {
        return q.QueryDisjoint(search, by, ids);
    }
    static int FindIndex(QlSpatialQuery& q, int value, int* sorted, int count)
    {
        return q.FindIndex(value, sorted, count);
    }
    static unsigned char GetDisJointID(QlSpatialQuery& q, QlRecordset* rs, QlArray<int>& exclude, QlArray<int>& out)
    {
        return q.GetDisJointID(rs, exclude, out);
    }
    static unsigned char GetExtentIntersectID(QlSpatialQuery& q, const QlRect2D& rect, QlRecordset* rs,
                                              QlArray<int>& exclude, QlArray<int>& out)
    {
        return q.GetExtentIntersectID(rect, rs, exclude, out);
    }
    // The form that takes a grid instead of a rectangle. The grid is passed by non-const
    // reference, so it has to be an object of the caller's and cannot be a temporary.
    static unsigned char GetExtentIntersectID(QlSpatialQuery& q, TopoGridEnv& grid, QlRecordset* rs,
                                              QlArray<int>& exclude, QlArray<int>& out)
    {
        return q.GetExtentIntersectID(grid, rs, exclude, out);
    }
    // The eight nine-intersection cells in the order of the relate
    // pattern's positions.
    enum NineCell { II, IB, IE, BI, BB, BE, EI, EB, NineCellCount };
    // Takes a NineCell value from II (0) to EB (7). Exterior to exterior has no entry, so
    // NineCellCount is 8 and not 9.
    static const char* CellName(int cell)
    {
        static const char* const names[] = {"InteriorToInterior", "InteriorToBoundary", "InteriorToExterior",
                                            "BoundaryToInterior", "BoundaryToBoundary", "BoundaryToExterior",
                                            "ExteriorToInterior", "ExteriorToBoundary"};
        return names[cell];
    }
    // By is deduced from the argument, and each By gets its own table. Because the table takes the
    // address of all eight methods, this compiles only for a By that every one of them has an
    // overload for.
    template <class By>
    static unsigned char Cell(QlSpatialQuery& q, int cell, QlRecordset* search, By* by, QlArray<int>& ids)
    {
        using F = unsigned char (QlSpatialQuery::*)(QlRecordset*, By*, QlArray<int>&);
        static const F calls[] = {&QlSpatialQuery::InteriorToInterior, &QlSpatialQuery::InteriorToBoundary,
                                  &QlSpatialQuery::InteriorToExterior, &QlSpatialQuery::BoundaryToInterior,
                                  &QlSpatialQuery::BoundaryToBoundary, &QlSpatialQuery::BoundaryToExterior,
                                  &QlSpatialQuery::ExteriorToInterior, &QlSpatialQuery::ExteriorToBoundary};
        return (q.*calls[cell])(search, by, ids);
    }
    // The geometry-form cell of a nine-intersection predicate.
    static const QlSpatialQueryCell& NineGeometryCell(int cell, int dimension, int kind)
    {
        // Adding the cell number works only while the eight cell predicates follow
        // InteriorInterior without a gap and in NineCell order: BI is 3 and becomes
        // InteriorInterior + 3.
        return QlSpatialQuery::GeometryCell(Predicate(QlSpatialQuery::InteriorInterior + cell), dimension, kind);
    }
    template <class By>
    static unsigned char Relate(QlSpatialQuery& q, QlRecordset* search, By* by, QlArray<int>& ids,
                                const QlString& pattern)
    {
        return q.QueryRelate(search, by, ids, pattern);
    }
    // The mode is cast to QlSpatialQueryMode as it stands, without a translation from the Mode
    // enum above, so the number passed has to be a value of QlSpatialQueryMode.
    static unsigned char Dispatch(QlSpatialQuery& q, QlRecordset* search, QlGeometry* by, int mode,
                                  QlArray<int>& ids, const QlString& pattern)
    {
        return q.Query(search, by, QlSpatialQuery::QlSpatialQueryMode(mode), ids, pattern);
    }
    static unsigned char DecideByBounds(QlSpatialQuery& q, QlDatasetVector* search, QlGeometry* by, int mode,
                                        QlArray<int>& ids)
    {
        return q.DecideByBounds(search, by, QlSpatialQuery::QlSpatialQueryMode(mode), ids);
    }
    static unsigned char NarrowByBounds(QlSpatialQuery& q, QlDatasetVector* search, QlDatasetVector* by,
                                        const QlRect2D& common, QlArray<int>& searchIds, QlArray<int>& byIds,
                                        QlArray<int>& taken)
    {
        // The mode is fixed to ModeIntersects, so the tests exercise the narrowing for that mode
        // alone.
        return q.NarrowByBounds(search, by, common, QlSpatialQuery::ModeIntersects, searchIds, byIds, taken);
    }
    // A reference into the query itself: it is valid only as long as q is, and changes made
    // through it act on later calls of q.
    static QlTopoOperators& Operators(QlSpatialQuery& q) { return q.m_operators; }
    static QlTopoSpatialQuery& TopoQuery(QlSpatialQuery& q) { return q.m_topoQuery; }

    // The tables' cells, by predicate name.
    static const QlSpatialQueryCell& GeometryCell(const std::string& predicate, int dimension, int kind)
    {
        // A misspelt predicate fails the test in PredicateOf but still yields a cell, that of
        // Identical, so later mismatches in the same test may only be consequences.
        return QlSpatialQuery::GeometryCell(PredicateOf(predicate), dimension, kind);
    }
    static const QlSpatialQueryCell& RecordsetCell(const std::string& predicate, int searchKind, int byKind)
    {
        return QlSpatialQuery::RecordsetCell(PredicateOf(predicate), searchKind, byKind);
    }

private:
    // Turns a name into its enumerator by position, comparing exactly and with case. Disjoint,
    // ExtentIntersect and CommonPoint are modes but not in this list, so asking for them is
    // reported as a failure.
    static Predicate PredicateOf(const std::string& name)
    {
        // The position in this list is the enumerator's value. The loop runs to PredicateCount, so
        // the list needs at least that many names, in the order of the Predicate enum.
        static const char* const names[] = {"Identical", "Intersects", "Touches",       "Overlaps",         "Crosses",
                                            "Within",    "Contains",   "CommonSegment", "CentroidInPolygon"};
        for (int i = 0; i < QlSpatialQuery::PredicateCount; ++i)
            if (name == names[i])
                return Predicate(i);
        // ADD_FAILURE records the failure and carries on, so a value still has to be returned.
        ADD_FAILURE() << "no predicate " << name;
        return QlSpatialQuery::Identical;
    }
};

}  // namespace Qel

namespace SpatialQueryKit {

using namespace Qel;
using namespace TopoTestKit;
using Access = QlSpatialQueryTestAccess;

// The ids as a sorted set.
inline std::vector<int> Sorted(const QlArray<int>& ids)
{
    std::vector<int> v(ids.begin(), ids.end());
    // std::unique drops only neighbours that are equal, so the sort has to come first: 3, 1, 3
    // becomes 1, 3, 3 and then 1, 3.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// The level-400 message ids logged while work runs.
inline std::vector<unsigned> ErrorsOf(const std::function<void()>& work)
{
    // Order and repetitions are kept, so a test can check how often an error was logged as well as
    // which one.
    std::vector<unsigned> ids;
    for (const QlLogItem& item : Logged(work))
        if (item.m_level == QlLogFile::LogError)
            ids.push_back(item.m_nResID);
    return ids;
}

// A dataset of the kind filled with the shapes, and a general recordset of
// it released at the end.
class Layer {
public:
    // If the dataset cannot be created, the test is marked as failed and the layer stays empty:
    // Dataset() and Records() are null and Id() throws.
    Layer(const Store& store, const char* name, QlDataset::DatasetType type, const Shapes& shapes)
    {
        m_dataset = store.NewDataset(name, type);
        if (!m_dataset) {
            ADD_FAILURE() << "no dataset " << name;
            return;
        }
        // The shapes are written before the recordset is opened, so the query runs on the filled
        // dataset.
        m_ids = Write(*m_dataset, shapes);
        m_rs = m_dataset->Query(QlQueryDef());
    }
    // Releases the recordset through the dataset that made it, so that dataset has to be alive
    // when the layer goes out of scope. A recordset implies a dataset, which is why testing m_rs
    // is enough.
    ~Layer()
    {
        if (m_rs)
            m_dataset->ReleaseRecordset(m_rs);
    }
    // A copy would hold the same recordset and release it a second time.
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    QlDatasetVector* Dataset() const { return m_dataset; }
    QlRecordset* Records() const { return m_rs; }
    // The id of the i-th shape written.
    int Id(size_t i) const { return m_ids.at(i); }
    const std::vector<int>& Ids() const { return m_ids; }

private:
    // Not deleted by the layer, which only borrows it from the store.
    QlDatasetVector* m_dataset = nullptr;
    QlRecordset* m_rs = nullptr;
    std::vector<int> m_ids;
};

// A square with a square hole.
inline std::unique_ptr<QlGeometry> Donut(double x, double y, double side, double hole)
{
    auto region = std::make_unique<QlGeoRegion>();
    // The hole's lower left corner, placed so that the hole is centred: with x = 0, side = 10 and
    // hole = 4, a is 3 and the hole spans 3 to 7. The hole has to be smaller than the side to lie
    // inside.
    const double a = x + (side - hole) / 2, b = y + (side - hole) / 2;
    // The outer ring runs counter-clockwise and the hole clockwise. Each ring repeats its first
    // point at the end to close itself.
    QlPoint2D points[] = {{x, y},         {x + side, y},     {x + side, y + side}, {x, y + side}, {x, y},
                          {a, b},         {a, b + hole},     {a + hole, b + hole}, {a + hole, b}, {a, b}};
    // Four corners and the closing point for each ring; the counts have to add up to the ten
    // points above.
    int counts[] = {5, 5};
    region->Make(points, counts, 2);
    return region;
}

}  // namespace SpatialQueryKit

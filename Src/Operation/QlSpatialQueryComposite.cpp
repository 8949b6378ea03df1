// QlSpatialQuery: the composite predicates (disjoint, extent intersect) and
// the candidate lists they build on.
#include <algorithm>
#include <cmath>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlSpatialQuery.h"
#include "Topology/QlTopoGridEnv.h"

namespace Qel {

namespace {

// Room for the records of rs, within reason: a count is only a hint.
void ReserveFor(QlRecordset* rs, QlArray<int>& out)
{
    const int count = rs->GetRecordCount();
    // A count of zero or less, which is no usable hint, leaves the array as it is. The cap bounds
    // only the reservation: a count of 3,000,000 reserves 1,048,576 places, and the loops still
    // add every identifier they accept.
    if (count > 0)
        out.SetCapacity(std::min(count, 1 << 20));
}

// FindIndex halves its range and so needs ascending input; the three functions that exclude
// identifiers sort through here first. The caller's own array is reordered.
void SortAscending(QlArray<int>& values)
{
    if (values.GetSize() > 1)
        std::sort(values.GetData(), values.GetData() + values.GetSize());
}

void Empty(QlArray<int>& ids)
{
    ids.RemoveAll();
    ids.FreeExtra();
}

// A recordset of the dataset released on every path.
class Narrowed {
public:
    // The dataset is dereferenced at once, so callers check it for null first. A query that gives
    // no recordset leaves Get() null, which every user tests before going on.
    Narrowed(QlDatasetVector* dataset, const QlQueryDef& def) : m_dataset(dataset), m_rs(dataset->Query(def)) {}
    ~Narrowed() { Release(); }
    Narrowed(const Narrowed&) = delete;
    Narrowed& operator=(const Narrowed&) = delete;
    QlRecordset* Get() const { return m_rs; }
    void Release()
    {
        if (m_rs)
            m_dataset->ReleaseRecordset(m_rs);
        // Clearing the pointer lets the destructor run after an explicit Release without handing
        // the same recordset back twice.
        m_rs = nullptr;
    }

private:
    QlDatasetVector* m_dataset;
    QlRecordset* m_rs;
};

QlQueryDef BoundsQuery(const QlRect2D& bounds)
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = bounds;
    return def;
}

}  // namespace

// ---- Disjoint and extent intersect of a recordset ----------------------------------

unsigned char QlSpatialQuery::QueryDisjoint(QlRecordset* search, QlGeometry* by, QlArray<int>& ids)
{
    // Disjoint is worked out as the complement of intersects: with records 1 to 5 and intersects
    // finding 2 and 4, the answer is 1, 3 and 5.
    QlArray<int> intersecting;
    // A failed run must stop here. Its list would be empty or partial, and the complement would
    // then report records as disjoint that were never tested.
    if (Run(Intersects, search, by, intersecting).failed)
        return 0;
    return GetDisJointID(search, intersecting, ids);
}

unsigned char QlSpatialQuery::QueryDisjoint(QlRecordset* search, QlRecordset* by, QlArray<int>& ids)
{
    QlArray<int> intersecting;
    if (Run(Intersects, search, by, intersecting).failed)
        return 0;
    return GetDisJointID(search, intersecting, ids);
}

unsigned char QlSpatialQuery::QueryExtentIntersect(QlRecordset* search, QlGeometry* by, QlArray<int>& ids)
{
    QlArray<int> intersecting;
    if (Run(Intersects, search, by, intersecting).failed)
        return 0;
    // The intersecting records are passed as the exclusion list, so the result holds only records
    // whose bounds meet those of the geometry while the intersects predicate did not find them.
    return GetExtentIntersectID(by->GetBounds(), search, intersecting, ids);
}

unsigned char QlSpatialQuery::QueryExtentIntersect(QlRecordset* search, QlRecordset* by, QlArray<int>& ids)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29652);
        return 0;
    }
    // Without search records there is no grid to lay out.
    const int n = by->GetRecordCount();
    if (n <= 0) {
        QL_LOG(LogError, 29651);
        return 0;
    }
    QlArray<int> intersecting;
    if (Run(Intersects, search, by, intersecting).failed)
        return 0;
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    if (!by->ComputeBounds(bounds, minZ, maxZ))
        return 0;
    TopoGridEnv grid;
    // The third argument grows with the square root of the record count: 25 records give 10, 100
    // give 20. The grid has to be initialised before the bounds of the records are entered into
    // it, and the || keeps that order and skips the second step if the first fails.
    if (!m_operators.IniTopoGridEnv(grid, bounds, std::sqrt(4.0 * n)) || !m_operators.BuildGridBounds(by, grid))
        return 0;
    return GetExtentIntersectID(grid, search, intersecting, ids);
}

// ---- Disjoint of a dataset ----------------------------------------------------------

unsigned char QlSpatialQuery::QueryDisjoint(QlDatasetVector* search, QlGeometry* by, QlArray<int>& ids)
{
    if (!search) {
        QL_LOG(LogError, 30028);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29639);
        return 0;
    }
    QlRect2D bounds = by->GetBounds();
    // GetBounds gives a value that is widened locally, so records lying within the margin of the
    // geometry's bounds still reach the predicate.
    bounds.Inflate(Margin(), Margin());
    QlArray<int> intersecting;
    {
        // The inner block ends the life of the narrowed recordset before the whole dataset is
        // queried below.
        Narrowed near(search, BoundsQuery(bounds));
        if (!near.Get() || Run(Intersects, near.Get(), by, intersecting).failed)
            return 0;
    }
    // Records outside the widened bounds were never tested, yet they are disjoint too. The
    // complement is therefore taken over the whole dataset and not over the narrowed recordset.
    Narrowed all(search, QlQueryDef());
    if (!all.Get())
        return 0;
    GetDisJointID(all.Get(), intersecting, ids);
    return ids.GetSize() > 0;
}

unsigned char QlSpatialQuery::QueryDisjoint(QlDatasetVector* search, QlRecordset* by, QlArray<int>& ids)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29652);
        return 0;
    }
    QlRect2D bounds, common;
    double minZ = 0, maxZ = 0;
    if (!by->ComputeBounds(bounds, minZ, maxZ) || !common.IntersectRect(bounds, search->GetBounds())) {
        // Every record is disjoint.
        Empty(ids);
        // True together with an empty list stands for the whole dataset. The front end relies on
        // this pair and then queries all records, so it must stay distinct from false with an
        // empty list, which means failure or no disjoint record.
        return 1;
    }
    QlArray<int> intersecting;
    {
        Narrowed near(search, BoundsQuery(search->GetBounds()));
        if (!near.Get() || Run(Intersects, near.Get(), by, intersecting).failed)
            return 0;
    }
    Narrowed all(search, QlQueryDef());
    if (!all.Get())
        return 0;
    GetDisJointID(all.Get(), intersecting, ids);
    return ids.GetSize() > 0;
}

unsigned char QlSpatialQuery::QueryDisjoint(QlDatasetVector* search, QlDatasetVector* by, QlArray<int>& ids)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29641);
        return 0;
    }
    QlRect2D common;
    if (!common.IntersectRect(by->GetBounds(), search->GetBounds())) {
        Empty(ids);
        return 1;
    }
    const QlQueryDef def = BoundsQuery(search->GetBounds());
    QlArray<int> intersecting;
    {
        Narrowed searched(search, def);
        Narrowed near(by, def);
        if (!searched.Get() || !near.Get())
            return 0;
        const Outcome outcome = Run(Intersects, searched.Get(), near.Get(), intersecting);
        // Both recordsets are handed back before the outcome is looked at, so failure and success
        // release in the same order; the destructors then find null pointers.
        near.Release();
        searched.Release();
        if (outcome.failed)
            return 0;
    }
    Narrowed all(search, QlQueryDef());
    if (!all.Get())
        return 0;
    GetDisJointID(all.Get(), intersecting, ids);
    return ids.GetSize() > 0;
}

// ---- Candidate lists ----------------------------------------------------------------

int QlSpatialQuery::FindIndex(int value, int* sorted, int count)
{
    // The count and the pointer are tested first, because the range tests read the first and last
    // elements. A value outside the range is answered without a search.
    if (count < 1 || !sorted || value > sorted[count - 1] || value < sorted[0])
        return -1;
    int low = 0, high = count - 1;
    while (low <= high) {
        // Written as an offset from low so that the sum cannot overflow. For 9 in {2, 5, 9, 14},
        // mid is 1 (5, too small), low becomes 2, mid is 2 and index 2 is returned.
        const int mid = low + (high - low) / 2;
        if (sorted[mid] == value)
            return mid;
        if (sorted[mid] < value)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return -1;
}

unsigned char QlSpatialQuery::GetDisJointID(QlRecordset* rs, QlArray<int>& exclude, QlArray<int>& out)
{
    if (!rs) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    SortAscending(exclude);
    // Clearing comes after the sort and before the exclusion list is read, so exclude and out must
    // be two different arrays. Whatever out held before is lost.
    out.RemoveAll();
    ReserveFor(rs, out);
    // Taken after the sort and valid for the whole loop, since nothing in it changes the size of
    // exclude.
    int* excluded = exclude.GetData();
    const int excludedCount = exclude.GetSize();
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const int id = rs->GetID();
        if (excludedCount == 0 || FindIndex(id, excluded, excludedCount) < 0)
            out.Add(id);
    }
    out.FreeExtra();
    return out.GetSize() > 0;
}

unsigned char QlSpatialQuery::GetExtentIntersectID(const QlRect2D& rect, QlRecordset* rs, QlArray<int>& exclude,
                                                   QlArray<int>& out)
{
    if (!rs) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    SortAscending(exclude);
    out.RemoveAll();
    ReserveFor(rs, out);
    int* excluded = exclude.GetData();
    const int excludedCount = exclude.GetSize();
    // One pointer is handed to GetGeometry for every record and deleted once after the loop. A new
    // early return inside the loop would have to delete it as well.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const int id = rs->GetID();
        // The exclusion test comes before GetGeometry, so no geometry is fetched for a record that
        // is already ruled out.
        if (excludedCount > 0 && FindIndex(id, excluded, excludedCount) >= 0)
            continue;
        if (rs->GetGeometry(geometry) && geometry && geometry->GetBounds().IsIntersect(rect))
            out.Add(id);
    }
    delete geometry;
    out.FreeExtra();
    return out.GetSize() > 0;
}

unsigned char QlSpatialQuery::GetExtentIntersectID(TopoGridEnv& grid, QlRecordset* rs, QlArray<int>& exclude,
                                                   QlArray<int>& out)
{
    if (!rs) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    SortAscending(exclude);
    out.RemoveAll();
    ReserveFor(rs, out);
    int* excluded = exclude.GetData();
    const int excludedCount = exclude.GetSize();
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const int id = rs->GetID();
        if (excludedCount > 0 && FindIndex(id, excluded, excludedCount) >= 0)
            continue;
        if (!rs->GetGeometry(geometry) || !geometry)
            continue;
        const QlRect2D bounds = geometry->GetBounds();
        // The plain rectangle test against the grid's whole extent goes first; the grid itself is
        // consulted only for bounds that meet that extent.
        if (bounds.IsIntersect(grid.bounds) && m_operators.IsRectIntersect(bounds, grid))
            out.Add(id);
    }
    delete geometry;
    out.FreeExtra();
    return out.GetSize() > 0;
}

}  // namespace Qel

// QlSpatialQuery: the mode dispatch and the public queries, which narrow a
// searched dataset by the search object's bounds, collect identifiers and
// turn them into a recordset of the searched dataset.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlSpatialQuery.h"
#include "QlSpatialQueryCells.h"

namespace Qel {

namespace {

bool CursorAccepted(QlQueryDef::CursorType cursorType)
{
    // The range test depends on the order of the enumerators: any cursor type declared between
    // these two is accepted. Callers return null on a refusal without logging.
    return cursorType >= QlQueryDef::OpenUnspecified && cursorType <= QlQueryDef::OpenStatic;
}

// The identifiers once each, in the order first collected: the places
// sorted by identifier give each one's first place.
QlArray<int> Once(const QlArray<int>& ids)
{
    // Ascending without repeats already: as they are.
    bool ascending = true;
    // An equal neighbour also ends the run, so a list passes only if it is strictly ascending.
    // Lists of no or one identifier pass without entering the loop.
    for (int i = 1; ascending && i < ids.GetSize(); ++i)
        ascending = ids[i - 1] < ids[i];
    if (ascending)
        return ids;
    std::vector<std::pair<int, int>> byId(size_t(ids.GetSize()));
    for (int i = 0; i < ids.GetSize(); ++i)
        byId[size_t(i)] = {ids[i], i};
    // Pairs compare by identifier and then by place, so the first pair of each group of equal
    // identifiers carries the earliest place. {7, 3, 7, 5} sorts to (3,1), (5,3), (7,0), (7,2).
    std::sort(byId.begin(), byId.end());
    std::vector<int> firsts;
    firsts.reserve(byId.size());
    for (size_t k = 0; k < byId.size(); ++k)
        if (k == 0 || byId[k].first != byId[k - 1].first)
            firsts.push_back(byId[k].second);
    // Sorting the kept places restores the collection order: places 1, 3, 0 become 0, 1, 3, which
    // read back as 7, 3, 5.
    std::sort(firsts.begin(), firsts.end());
    QlArray<int> out;
    out.SetCapacity(int(firsts.size()));
    for (int place : firsts)
        out.Add(ids[place]);
    return out;
}

// The records of the dataset with the identifiers, with the cursor type.
QlRecordset* ResultOf(QlDatasetVector* dataset, const QlArray<int>& ids, QlQueryDef::CursorType cursorType)
{
    if (!dataset) {
        QL_LOG(LogError, 30030);
        return nullptr;
    }
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    // The predicates may append to a list that already holds identifiers, so repeats are dropped
    // here, at the one point where a list becomes a result.
    def.m_ids = Once(ids);
    def.m_nCursorType = cursorType;
    return dataset->Query(def);
}

// A static recordset of the records whose bounds meet the rectangle, or of
// the records with the identifiers, released through its dataset on every
// path.
class Narrowed {
public:
    Narrowed(QlDatasetVector* dataset, const QlRect2D& bounds) : m_dataset(dataset)
    {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::Bounds;
        def.m_bounds = bounds;
        def.m_nCursorType = QlQueryDef::OpenStatic;
        // The result may be null. The object still exists then, and the recordset forms log the
        // missing input when they are given Get().
        m_rs = dataset->Query(def);
    }
    Narrowed(QlDatasetVector* dataset, const QlArray<int>& ids) : m_dataset(dataset)
    {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::IDs;
        // The identifiers go into the query as given; unlike ResultOf, nothing removes repeats
        // here.
        def.m_ids = ids;
        def.m_nCursorType = QlQueryDef::OpenStatic;
        m_rs = dataset->Query(def);
    }
    ~Narrowed()
    {
        // The recordset goes back to the dataset that made it, so the dataset has to outlive this
        // object.
        if (m_rs)
            m_dataset->ReleaseRecordset(m_rs);
    }
    Narrowed(const Narrowed&) = delete;
    Narrowed& operator=(const Narrowed&) = delete;
    QlRecordset* Get() const { return m_rs; }

private:
    QlDatasetVector* m_dataset;
    QlRecordset* m_rs = nullptr;
};

}  // namespace

// ---- Mode dispatch --------------------------------------------------------------------

unsigned char QlSpatialQuery::Query(QlRecordset* search, QlGeometry* by, QlSpatialQueryMode mode, QlArray<int>& ids,
                                    const QlString& pattern)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    if (!by) {
        QL_LOG(LogError, 29639);
        return 0;
    }
    switch (mode) {
    case ModeIdentical: QueryIdentical(search, by, ids); break;
    case ModeDisjoint: {
        // Disjoint puts its finds in place of what the array held.
        QlArray<int> found;
        QueryDisjoint(search, by, found);
        ids.Append(found);
        break;
    }
    case ModeIntersects: QueryIntersects(search, by, ids); break;
    case ModeTouches: QueryTouches(search, by, ids); break;
    case ModeOverlaps: QueryOverlaps(search, by, ids); break;
    case ModeCrosses: QueryCrosses(search, by, ids); break;
    case ModeWithin: QueryWithin(search, by, ids); break;
    case ModeContains: QueryContains(search, by, ids); break;
    case ModeExtentIntersect: {
        // Extent intersect clears its output just as disjoint does, so it too needs an array of
        // its own to keep what ids held before.
        QlArray<int> found;
        QueryExtentIntersect(search, by, found);
        ids.Append(found);
        break;
    }
    case ModeRelate: QueryRelate(search, by, ids, pattern); break;
    case ModeCommonPoint: QueryCommonPoint(search, by, ids); break;
    case ModeCommonSegment: QueryCommonSegment(search, by, ids); break;
    case ModeCentroidInPolygon: QueryCentroidInPolygon(search, by, ids); break;
    // An unknown mode is answered before any predicate runs, leaving ids as it was.
    default: QL_LOG(LogError, 29643); return 0;
    }
    // The whole array is looked at, including identifiers from before the call. A caller that asks
    // about this query alone passes an empty array, as the form returning a recordset does.
    return ids.GetSize() > 0;
}

// Zero means only that the mode is unknown. The answers of the predicates are dropped, so a
// predicate that fails or finds nothing still gives 1 and the caller has to look at the size of
// ids. Pass an empty array: disjoint and extent intersect write straight into it and replace its
// contents.
unsigned char QlSpatialQuery::Collect(QlRecordset* search, QlRecordset* by, QlSpatialQueryMode mode,
                                      QlArray<int>& ids, const QlString& pattern)
{
    switch (mode) {
    case ModeIdentical: QueryIdentical(search, by, ids); break;
    case ModeDisjoint: QueryDisjoint(search, by, ids); break;
    case ModeIntersects: QueryIntersects(search, by, ids); break;
    case ModeTouches: QueryTouches(search, by, ids); break;
    case ModeOverlaps: QueryOverlaps(search, by, ids); break;
    case ModeCrosses: QueryCrosses(search, by, ids); break;
    case ModeWithin: QueryWithin(search, by, ids); break;
    case ModeContains: QueryContains(search, by, ids); break;
    case ModeExtentIntersect: QueryExtentIntersect(search, by, ids); break;
    case ModeRelate: QueryRelate(search, by, ids, pattern); break;
    case ModeCommonPoint: QueryCommonPoint(search, by, ids); break;
    case ModeCommonSegment: QueryCommonSegment(search, by, ids); break;
    case ModeCentroidInPolygon: QueryCentroidInPolygon(search, by, ids); break;
    default: QL_LOG(LogError, 29643); return 0;
    }
    return 1;
}

// ---- Recordset forms -------------------------------------------------------------------

QlRecordset* QlSpatialQuery::Query(QlRecordset* search, QlRecordset* by, QlSpatialQueryMode mode,
                                   const QlString& pattern, QlQueryDef::CursorType cursorType)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return nullptr;
    }
    if (!by) {
        QL_LOG(LogError, 29652);
        return nullptr;
    }
    if (!CursorAccepted(cursorType))
        return nullptr;
    QlArray<int> ids;
    if (!Collect(search, by, mode, ids, pattern))
        return nullptr;
    // Collect succeeds even without finds, so the empty case is caught here; it would otherwise
    // become a query with an empty identifier list.
    if (ids.GetSize() == 0) {
        QL_LOG(LogError, 29644);
        return nullptr;
    }
    // The result is a new recordset drawn from the search recordset's dataset, with the cursor
    // type asked for. It does not share the cursor of the recordset that was searched.
    return ResultOf(search->GetDataset(), ids, cursorType);
}

QlRecordset* QlSpatialQuery::Query(QlRecordset* search, QlGeometry* by, QlSpatialQueryMode mode,
                                   const QlString& pattern, QlQueryDef::CursorType cursorType)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return nullptr;
    }
    if (!by) {
        QL_LOG(LogError, 29639);
        return nullptr;
    }
    if (!by->IsValid()) {
        QL_LOG(LogError, 30172);
        return nullptr;
    }
    if (!CursorAccepted(cursorType))
        return nullptr;
    QlArray<int> ids;
    // An unknown mode also ends here, so it logs the mode message first and then the one for an
    // empty result.
    if (!Query(search, by, mode, ids, pattern)) {
        QL_LOG(LogError, 29644);
        return nullptr;
    }
    return ResultOf(search->GetDataset(), ids, cursorType);
}

// ---- Dataset forms ----------------------------------------------------------------------

QlRecordset* QlSpatialQuery::Query(QlDatasetVector* search, QlGeometry* by, QlSpatialQueryMode mode,
                                   const QlString& pattern, QlQueryDef::CursorType cursorType)
{
    if (!search) {
        QL_LOG(LogError, 30028);
        return nullptr;
    }
    if (!by) {
        QL_LOG(LogError, 29639);
        return nullptr;
    }
    if (!by->IsValid()) {
        QL_LOG(LogError, 30172);
        return nullptr;
    }
    if (!CursorAccepted(cursorType))
        return nullptr;
    search->Open();
    // Disjoint leaves before the narrowing below, which would drop exactly the far records that
    // belong to its answer. QueryDisjoint does its own narrowing for the intersects step.
    if (mode == ModeDisjoint) {
        QlArray<int> ids;
        QueryDisjoint(search, by, ids);
        if (ids.GetSize() == 0) {
            QL_LOG(LogError, 29644);
            return nullptr;
        }
        return ResultOf(search, ids, cursorType);
    }
    // A searched kind of geometry that the mode's cell refuses is refused
    // before the narrowing query, with the records the recordset form logs
    // (a table's narrowing gives no recordset, as before).
    Predicate predicate = PredicateCount;
    if (search->HasGeometry()) {
        switch (mode) {
        case ModeIntersects: predicate = Intersects; break;
        case ModeTouches: predicate = Touches; break;
        case ModeCrosses: predicate = Crosses; break;
        case ModeWithin: predicate = Within; break;
        case ModeContains: predicate = Contains; break;
        default: break;
        }
    }
    if (predicate != PredicateCount) {
        const QlSpatialQueryCell& cell = GeometryCell(predicate, by->GetDimension(), int(search->GetType()));
        if (cell.action == QlSpatialQueryCell::Refuse) {
            QL_LOG(LogError, cell.refusal);
            // The second message follows because the recordset form, after a refusal, also finds
            // an empty list and logs this one. Both paths leave the same log.
            QL_LOG(LogError, 29644);
            return nullptr;
        }
    }
    QlArray<int> decided;
    // True means that decided is the complete answer, and an empty list then means no record
    // qualifies. False sends the query on to the narrowing and the predicate.
    if (DecideByBounds(search, by, mode, decided)) {
        if (decided.GetSize() == 0) {
            QL_LOG(LogError, 29644);
            return nullptr;
        }
        return ResultOf(search, decided, cursorType);
    }
    QlRect2D bounds = by->GetBounds();
    bounds.Inflate(Margin(), Margin());
    // A mode outside 0 to 12 is reported by the recordset form.
    Narrowed near(search, bounds);
    // If the narrowing gave no recordset, the recordset form logs that and returns null. The
    // result is built before near is released and is a recordset of its own, so it outlives near.
    return Query(near.Get(), by, mode, pattern, cursorType);
}

QlRecordset* QlSpatialQuery::Query(QlDatasetVector* search, QlRecordset* by, QlSpatialQueryMode mode,
                                   const QlString& pattern, QlQueryDef::CursorType cursorType)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return nullptr;
    }
    if (!by) {
        QL_LOG(LogError, 29652);
        return nullptr;
    }
    if (!CursorAccepted(cursorType))
        return nullptr;
    search->Open();
    if (mode == ModeDisjoint) {
        QlArray<int> ids;
        // The answer and the list are read together. False without identifiers ends here; true
        // without identifiers passes on to the query for all records.
        if (!QueryDisjoint(search, by, ids) && ids.GetSize() == 0) {
            // Either it failed or nothing is disjoint; the extents not
            // meeting answer true without identifiers.
            return nullptr;
        }
        if (ids.GetSize() > 0)
            return ResultOf(search, ids, cursorType);
        return search->Query(QlQueryDef());
    }
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    if (!by->ComputeBounds(bounds, minZ, maxZ)) {
        // No bounds: the search records give nothing to meet.
        QL_LOG(LogError, 29644);
        return nullptr;
    }
    bounds.Inflate(Margin(), Margin());
    Narrowed near(search, bounds);
    // The mode is checked only in the recordset form, so an unknown one is reported after the
    // narrowing query has run.
    return Query(near.Get(), by, mode, pattern, cursorType);
}

QlRecordset* QlSpatialQuery::Query(QlDatasetVector* search, QlDatasetVector* by, QlSpatialQueryMode mode,
                                   const QlString& pattern, QlQueryDef::CursorType cursorType)
{
    if (!search) {
        QL_LOG(LogError, 30030);
        return nullptr;
    }
    if (!by) {
        QL_LOG(LogError, 29641);
        return nullptr;
    }
    if (!CursorAccepted(cursorType))
        return nullptr;
    search->Open();
    by->Open();
    if (mode == ModeDisjoint) {
        QlArray<int> ids;
        if (!QueryDisjoint(search, by, ids) && ids.GetSize() == 0)
            return nullptr;
        if (ids.GetSize() > 0)
            return ResultOf(search, ids, cursorType);
        // Reached only when QueryDisjoint answered true with an empty list, which means that the
        // extents of the two datasets do not meet and every searched record qualifies.
        return search->Query(QlQueryDef());
    }
    QlRect2D common;
    // Disjoint has been dealt with above. For the other modes, datasets whose extents do not meet
    // give null without a log record.
    if (!common.IntersectRect(search->GetBounds(), by->GetBounds()))
        return nullptr;
    // An unset node-snap tolerance (or one that is not a number) is set to
    // the default first.
    double snap = by->GetToleranceNodeSnap();
    // The band around zero treats tiny values as unset: 0 and 5e-11 are replaced by the default,
    // while 1e-6 and -0.5 are kept.
    if (!std::isfinite(snap) || (snap > -1e-10 && snap < 1e-10)) {
        by->SetToleranceToDefault();
        snap = by->GetToleranceNodeSnap();
    }
    // A negative tolerance widens the rectangle as much as a positive one:
    // shrinking it would lose the records at its edges.
    const double margin = std::fabs(snap);
    common.Inflate(margin, margin);
    QlArray<int> searchIds, byIds, taken;
    // On true the work is split: searchIds and byIds name the records the predicate still has to
    // test, and taken holds searched records already accepted. On false none of the three lists is
    // used.
    if (NarrowByBounds(search, by, common, mode, searchIds, byIds, taken)) {
        if (searchIds.GetSize() == 0 && taken.GetSize() == 0) {
            QL_LOG(LogError, 29644);
            return nullptr;
        }
        // Nothing is left to test, so taken is the whole answer and neither dataset is narrowed.
        if (searchIds.GetSize() == 0)
            return ResultOf(search, taken, cursorType);
        Narrowed searched(search, searchIds);
        Narrowed near(by, byIds);
        // If either recordset is missing, the split is given up, taken included, and the query
        // starts again below with the common rectangle. That path tests all records itself, so no
        // find is lost.
        if (searched.Get() && near.Get()) {
            // With nothing accepted beforehand the plain recordset form is enough, and it logs an
            // empty result itself.
            if (taken.GetSize() == 0)
                return Query(searched.Get(), near.Get(), mode, pattern, cursorType);
            // The records the predicate finds join those the vertices
            // decided, both ascending.
            QlArray<int> found;
            if (!Collect(searched.Get(), near.Get(), mode, found, pattern))
                return nullptr;
            // found may be empty here without being an error, since taken already holds at least
            // one identifier. That is why Collect is used and not the recordset form, which would
            // return null.
            JoinAscending(taken, found);
            return ResultOf(search, taken, cursorType);
        }
    }
    // The pair of the same names above belonged to the inner block and has been released by now.
    // These two hold every record whose bounds meet the widened common rectangle.
    Narrowed searched(search, common);
    Narrowed near(by, common);
    if (searched.Get() && !near.Get()) {
        QL_LOG(LogError, 29652);
        return nullptr;
    }
    // A missing searched recordset, with or without the other one, is logged by the recordset
    // form, which checks search first.
    return Query(searched.Get(), near.Get(), mode, pattern, cursorType);
}

}  // namespace Qel

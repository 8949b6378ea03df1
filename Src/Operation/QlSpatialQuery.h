// QlSpatialQuery: selects the records of one layer (the searched layer,
// `search`) by their spatial relation to a search object (`by`: one
// geometry, every record of a recordset, or every record of a dataset).
//
// The object holds its tolerance and two topology members that carry the
// grid-based work: a QlTopoSpatialQuery for the predicates and a
// QlTopoOperators for the grids of the extent-intersect mode. Both take the
// tolerance set here.
//
// The predicates take the searched layer first and the search object second
// and append the identifiers of the matching searched records to `ids`.
// Layer kinds are dataset types (1 point, 3 line, 4 network, 5 region, 7
// texts, read as regions where a predicate takes them), geometry kinds the
// dimension (0 point, 1 line, 2 region). A kind a predicate does not take is
// refused with a log record at level 400 (29640 dimension, 29653 search
// layer, 30031 searched layer) and false, `ids` untouched.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlQueryDef.h"
#include "Topology/QlTopoOperators.h"
#include "Topology/QlTopoSpatialQuery.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDatasetVector;
class QlGeometry;
class QlRecordset;
class TopoGridEnv;
struct QlSpatialQueryCell;

class VROPERATION_API QlSpatialQuery {
public:
    // Tolerance 1e-10.
    QlSpatialQuery();
    // Copy the four tolerances: this object's, the topology query's, its
    // operators' and the operators'.
    QlSpatialQuery(const QlSpatialQuery& other);
    QlSpatialQuery& operator=(const QlSpatialQuery& other);
    virtual ~QlSpatialQuery();

    // Stores the tolerance, 1e-10 for anything below it (a value that is not
    // a number is stored as it is), and passes the stored value to both
    // topology members (which keep their own when it is not finite).
    void SetInterval(double tolerance);
    double GetInterval() const;

    // The relation of the search object to a searched record.
    enum QlSpatialQueryMode : int {
        ModeIdentical = 0,
        ModeDisjoint = 1,
        ModeIntersects = 2,
        ModeTouches = 3,
        ModeOverlaps = 4,
        ModeCrosses = 5,
        ModeWithin = 6,
        ModeContains = 7,
        ModeExtentIntersect = 8,
        ModeRelate = 9,
        ModeCommonPoint = 10,
        ModeCommonSegment = 11,
        ModeCentroidInPolygon = 12
    };

    // ---- Front end (QlSpatialQueryFrontEnd.cpp) --------------------------------
    // The records of the searched layer that stand in the mode's relation to
    // the search object (for a recordset or dataset: to one of its records;
    // disjoint: to none), as a new recordset of the searched dataset by their
    // identifiers, each once, with the caller's cursor type (-1 to 3; any
    // other gives null without a log record). The caller releases it through
    // that dataset. `pattern` is read in ModeRelate only. Null, with a log
    // record at level 400, for bad input and when nothing is found (29644);
    // the dataset forms narrow the searched layer by the search object's
    // bounds first and leave no recordset of their own behind.
    QlRecordset* Query(QlRecordset* search, QlRecordset* by, QlSpatialQueryMode mode, const QlString& pattern,
                       QlQueryDef::CursorType cursorType);
    QlRecordset* Query(QlDatasetVector* search, QlRecordset* by, QlSpatialQueryMode mode, const QlString& pattern,
                       QlQueryDef::CursorType cursorType);
    QlRecordset* Query(QlDatasetVector* search, QlDatasetVector* by, QlSpatialQueryMode mode,
                       const QlString& pattern, QlQueryDef::CursorType cursorType);
    QlRecordset* Query(QlRecordset* search, QlGeometry* by, QlSpatialQueryMode mode, const QlString& pattern,
                       QlQueryDef::CursorType cursorType);
    QlRecordset* Query(QlDatasetVector* search, QlGeometry* by, QlSpatialQueryMode mode, const QlString& pattern,
                       QlQueryDef::CursorType cursorType);

private:
    friend class QlSpatialQueryTestAccess;

    // ---- Predicates (QlSpatialQuery.cpp) --------------------------------
    // Geometry forms. A null `search` logs 30030, a null `by` 29639; both false.
    unsigned char QueryIdentical(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryDisjoint(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryIntersects(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryTouches(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryOverlaps(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryCrosses(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryWithin(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryContains(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryExtentIntersect(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryCommonPoint(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryCommonSegment(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryCentroidInPolygon(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    // Recordset forms. A null `search` logs 30030, a null `by` 29652; both false.
    unsigned char QueryIdentical(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryDisjoint(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryIntersects(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryTouches(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryOverlaps(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryCrosses(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryWithin(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryContains(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryExtentIntersect(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryCommonPoint(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryCommonSegment(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryCentroidInPolygon(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);

    // ---- Nine-intersection cells (QlSpatialQueryRelate.cpp) -----------------------
    // Whether the part of the search object (first word) and the part of a
    // searched record (second word) meet, record by record; the identifiers
    // of those that do are appended. Geometry forms decide by the search
    // geometry's dimension (other than 0 to 2: 29653) and the searched kind
    // (other than point, line, region: 30031); recordset forms by both kinds
    // (29653 the search layer's, 30031 the searched layer's).
    unsigned char InteriorToInterior(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char InteriorToBoundary(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char InteriorToExterior(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char BoundaryToInterior(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char BoundaryToBoundary(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char BoundaryToExterior(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char ExteriorToInterior(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char ExteriorToBoundary(QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char InteriorToInterior(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char InteriorToBoundary(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char InteriorToExterior(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char BoundaryToInterior(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char BoundaryToBoundary(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char BoundaryToExterior(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char ExteriorToInterior(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char ExteriorToBoundary(QlRecordset* search, QlRecordset* by, QlArray<int>& ids);

    // ---- Relate (QlSpatialQueryRelate.cpp) ----------------------------------------
    // The records matching the pattern's first eight characters, one cell
    // each in the order above: "T" the cell must be met, "F" no condition,
    // any other byte the cell must not be met. Each position that keeps
    // records narrows the candidates (the searched dataset is queried again
    // by identifier, and released in turn); a "T" position that keeps none
    // empties `ids`. `ids` ends as the records of the last narrowing. False
    // for a pattern shorter than 8 (29944, `ids` untouched) and when a
    // narrowing query gives no record.
    unsigned char QueryRelate(QlRecordset* search, QlGeometry* by, QlArray<int>& ids, const QlString& pattern);
    unsigned char QueryRelate(QlRecordset* search, QlRecordset* by, QlArray<int>& ids, const QlString& pattern);

    // ---- Mode dispatch (QlSpatialQueryFrontEnd.cpp) ----------------------------------
    // Appends what the mode's predicate finds; whether `ids` holds an
    // element. A null `search` logs 30030, a null `by` 29639, a mode outside
    // 0 to 12 29643: false, `ids` untouched.
    unsigned char Query(QlRecordset* search, QlGeometry* by, QlSpatialQueryMode mode, QlArray<int>& ids,
                        const QlString& pattern);
    // The recordset form of the same.
    unsigned char Collect(QlRecordset* search, QlRecordset* by, QlSpatialQueryMode mode, QlArray<int>& ids,
                          const QlString& pattern);

    // ---- Deciding by stored bounds (QlSpatialQueryBounds.cpp) -------------------------
    // A region's intersects, touches, within or contains query of a point, line or
    // region dataset whose provider keeps its records' bounds: the records
    // the bounds decide are taken or left unread, the rest are read and go
    // to the mode's predicate (in intersects and touches by a rectangle,
    // only those whose segments come near its sides). True with `ids` the
    // matching records ascending (in place of what it held); false when
    // the bounds are not to be had, for the usual narrowing to answer.
    unsigned char DecideByBounds(QlDatasetVector* search, QlGeometry* by, QlSpatialQueryMode mode,
                                 QlArray<int>& ids);
    // `more` appended to `ids`, the whole ascending.
    static void JoinAscending(QlArray<int>& ids, const QlArray<int>& more);

    // The intersects query of one point, line or region dataset by another
    // whose providers keep their records' bounds: the records of `search`
    // whose bounds (widened well beyond the tolerance) meet those of a
    // record of `by` inside the rectangle. Where either side holds regions,
    // both sides' records are read once and a pair where a vertex of one
    // lies well inside a region of the other decides its searched record:
    // `taken` those records, ascending. `searchIds` the records left to
    // the predicate, `byIds` the records of `by` whose bounds meet theirs,
    // each ascending. False when the bounds are not to be had or either
    // dataset has none inside it.
    unsigned char NarrowByBounds(QlDatasetVector* search, QlDatasetVector* by, const QlRect2D& common,
                                 QlSpatialQueryMode mode, QlArray<int>& searchIds, QlArray<int>& byIds,
                                 QlArray<int>& taken);

    // ---- Disjoint of a dataset (QlSpatialQueryComposite.cpp) -----------------------
    // `ids` becomes the records of `search` that intersect nothing of `by`;
    // true when there is one, and true with `ids` emptied when the extents of
    // `by` (a recordset or dataset) and `search` do not meet. A null `search`
    // logs 30028 (geometry) or 30030, a null `by` 29639, 29652 or 29641;
    // false, as for a query of `search` that gives no recordset and for a
    // search object the intersects step refuses (its record kept).
    unsigned char QueryDisjoint(QlDatasetVector* search, QlGeometry* by, QlArray<int>& ids);
    unsigned char QueryDisjoint(QlDatasetVector* search, QlRecordset* by, QlArray<int>& ids);
    unsigned char QueryDisjoint(QlDatasetVector* search, QlDatasetVector* by, QlArray<int>& ids);

    // ---- Candidate lists (QlSpatialQueryComposite.cpp) ----------------------------
    // Binary search over the first count elements of an ascending array: an
    // index of value, or -1 (at once for count < 1 or a value outside the
    // first and last elements).
    int FindIndex(int value, int* sorted, int count);
    // `out` becomes the IDs of the records of rs, in cursor order, that are
    // not in `exclude` (sorted ascending in place when not empty); true when
    // there is one. No geometry is read.
    unsigned char GetDisJointID(QlRecordset* rs, QlArray<int>& exclude, QlArray<int>& out);
    // The same, only records whose geometry bounds meet rect (contact
    // included); records whose geometry cannot be read are passed over.
    unsigned char GetExtentIntersectID(const QlRect2D& rect, QlRecordset* rs, QlArray<int>& exclude,
                                       QlArray<int>& out);
    // The same against a grid of bounds (QlTopoOperators::BuildGridBounds):
    // a record passes when its bounds meet the grid's and some bounds a cell
    // it covers lists.
    unsigned char GetExtentIntersectID(TopoGridEnv& grid, QlRecordset* rs, QlArray<int>& exclude,
                                       QlArray<int>& out);

    // ---- Dispatch (QlSpatialQuery.cpp) -----------------------------------
    // What a call did: its answer and whether it refused its inputs (or, for
    // the point scans, had to stop), so that the composite predicates do not
    // take a refused intersects step for "nothing intersects".
    struct Outcome {
        unsigned char result;
        unsigned char failed;
    };
    enum Predicate : int {
        Identical,
        Intersects,
        Touches,
        Overlaps,
        Crosses,
        Within,
        Contains,
        CommonSegment,
        CentroidInPolygon,
        InteriorInterior,
        InteriorBoundary,
        InteriorExterior,
        BoundaryInterior,
        BoundaryBoundary,
        BoundaryExterior,
        ExteriorInterior,
        ExteriorBoundary,
        PredicateCount
    };
    // The cell of a table (QlSpatialQueryCells.h) for the inputs.
    static const QlSpatialQueryCell& GeometryCell(Predicate predicate, int dimension, int searchKind);
    static const QlSpatialQueryCell& RecordsetCell(Predicate predicate, int searchKind, int byKind);
    // The dataset type of the recordset's dataset, 0 without a dataset.
    static int KindOf(QlRecordset* rs);
    Outcome Run(Predicate predicate, QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    Outcome Run(Predicate predicate, QlRecordset* search, QlRecordset* by, QlArray<int>& ids);

    // ---- Record scans for a point search object (QlSpatialQueryScans.cpp) ------------
    enum Scan : int { ScanP1 = 1, ScanP2, ScanP3, ScanT1, ScanT2 };
    // The search point: a point's own, the first point of another point-like
    // geometry; false when there is none.
    static unsigned char SearchPoint(QlGeometry* by, QlPoint2D& point);
    Outcome RunScan(Scan scan, QlRecordset* search, const QlPoint2D& point, QlArray<int>& ids);

    // ---- Record loops of the nine-intersection cells (QlSpatialQueryRelate.cpp) ----
    // The loop of the cell's action (QlSpatialQueryCell::LoopA ... LoopK),
    // and the identifiers of every record of `search`.
    Outcome RunLoop(int action, QlRecordset* search, QlGeometry* by, QlArray<int>& ids);
    static void EveryRecord(QlRecordset* search, QlArray<int>& ids);

    // The margin that widens a search object's bounds for a narrowing query:
    // the tolerance, or the topology query's interval when the tolerance is
    // not a number.
    double Margin() const;

    double m_dInterval;
    QlTopoSpatialQuery m_topoQuery;
    QlTopoOperators m_operators;
};

}  // namespace Qel

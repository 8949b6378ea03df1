// QlTopoRulesCheck: the checks behind topology validation. Each check takes
// the recordsets of one rule (A the dataset of the rule, B the other one of
// a two-dataset rule) and reports through the arrays its caller passes in,
// appending to what they hold; geometries it hands out belong to the
// caller. It keeps one value, the interval (the tolerance of every check),
// and passes it on to its grid operators and its spatial query.
//
// Failures answer false with a level-400 record (source file
// Src/Topology/QlTopoRulesCheck.cpp).
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Engine/QlTopoDTPricision.h"
#include "QlTopoOperators.h"
#include "QlTopoSpatialQuery.h"
#include "VrTopologyApi.h"

namespace Qel {

class QlDatasetVector;
class QlGeoLine;
class QlGeoRegion;
class QlGeometry;
class QlRecordset;
class QlTopoGridUnitNodesEx;
class TopoGridEnv;
struct QlTopoGapSegments;
struct QlTopoOuterRing;

class VRTOPOLOGY_API QlTopoRulesCheck {
public:
    // Interval 1e-10.
    QlTopoRulesCheck();
    QlTopoRulesCheck(const QlTopoRulesCheck& other);
    QlTopoRulesCheck& operator=(const QlTopoRulesCheck& other);
    virtual ~QlTopoRulesCheck();

    // A value of at least 1e-10 becomes the interval (a smaller one, or NaN,
    // keeps it); the interval is then passed to the grid operators and the
    // spatial query, in that order.
    void SetInterval(double interval);
    double GetInterval() const { return m_dInterval; }

    // ---- Region checks between two recordsets (QlTopoRulesCheck.cpp) ----------------
    // The boundaries of both layers are cut and built into faces in a scratch
    // data source of engine type 30; each face takes the region of A and the
    // region of B that hold its inner point. A region with the id -1 counts
    // as a hole (the mark the copies of holes carry) and covers nothing.
    //
    // Every face inside a region of A and one of B: the pair (id of A, id of
    // B), descending by (A, B), once per face.
    unsigned char TopoCheckRegionOverlap(QlRecordset* A, QlRecordset* B, QlArray<int>& idsA, QlArray<int>& idsB);
    // Every face inside a region of A and none of B: the id of A in ids and,
    // at the same position of regions, the face as a new region whose GetID
    // is that id (the caller deletes it); descending by id, once per face.
    //
    // Both answer false, with a record and nothing appended: a null
    // recordset (30042), no scratch data source (29569, the operators'
    // record), a copy or query that fails, or faces that cannot be made or
    // placed (29320). Empty layers are no failure.
    unsigned char TopoCheckRegionNotCovered(QlRecordset* A, QlRecordset* B, QlArray<int>& ids,
                                            QlArray<QlGeoRegion*>& regions);
    // ---- end of region checks between two recordsets ----

    // ---- Region checks within one recordset (QlTopoRulesCheckRegions.cpp) ------------
    // Boundary segments shared exactly with another region of A are passed
    // over; every other segment is cut where another region's boundary
    // crosses or touches it, and the middle of each piece is tested against
    // the regions whose bounds cover its cell. Unreadable records (200/18002)
    // and regions with a coordinate that is not finite are passed over. Both
    // answer false for a null recordset (30042, nothing appended) and when
    // memory runs out (11024).
    //
    // Per region in walk order, (its id in idsA, a partner's in idsB) for
    // every region it overlaps, partners ascending by walk order: the
    // partners that some piece of its boundary enters, whose boundary
    // crosses its own, or, where its boundary meets others only along their
    // boundaries, that hold its inner point. An overlap is mostly reported
    // from both sides; a region inside another without touching it only
    // from the inner one.
    unsigned char TopoCheckRegionOverlap(QlRecordset* A, QlArray<int>& idsA, QlArray<int>& idsB);
    // Appends, as two-point lines the caller deletes, the boundary pieces
    // that lie inside no other region, in a cell that lists another region,
    // and not between two regions (a piece along another region's boundary
    // counts where one side of it is uncovered); consecutive pieces of one
    // segment make one line.
    unsigned char TopoCheckRegionGaps(QlRecordset* A, QlArray<QlGeoLine*>& lines);
    // ---- end of region checks within one recordset ----

    // ---- Point, line and boundary checks (QlTopoRulesCheckPoints.cpp) -----------------
    // ids (in place of what it held): the records of more than one part, in
    // walk order. False only for a null recordset.
    unsigned char TopoCheckMultiPart(QlRecordset* A, QlArray<int>& ids);
    // Appends each line with an end that meets exactly one end of another
    // line (closer than the interval), with that end in points; a line whose
    // two ends meet counts its own end twice. In the order of the ends'
    // cells, then of the walk. False for a null recordset (30042).
    unsigned char TopoCheckLinePseudoNode(QlRecordset* A, QlArray<int>& ids, QlArray<QlPoint2D>& points);
    // Appends the regions of A that lie in no region of B (all of them when
    // the bounds lie apart, and then true); else true when there is one.
    unsigned char TopoCheckRegionNotContained(QlRecordset* A, QlRecordset* B, QlArray<int>& ids);
    // Appends the points of A inside or on the boundary of a region of B
    // (records that are not points are passed over).
    unsigned char TopoCheckPointNotContained(QlRecordset* A, QlRecordset* B, QlArray<int>& ids);
    // Appends the points of A that equal no end of a line of B.
    unsigned char TopoCheckPointNotCoveredByEndPoint(QlRecordset* A, QlRecordset* B, QlArray<int>& ids);
    // No check: false, nothing appended.
    unsigned char TopoCheckLineEndPointNotCovered(QlRecordset* A, QlRecordset* B, QlArray<int>& ids,
                                                  QlArray<QlPoint2D>& points);
    unsigned char TopoCheckBoundaryNotCovered(QlRecordset* A, QlRecordset* B, QlArray<int>& ids);
    // ---- end of point, line and boundary checks ----

    // ---- Preprocessing of the member datasets (QlTopoRulesCheckIntersect.cpp) -------
    // Every point where two segments of the line and region datasets cross
    // or touch (of two datasets, two records, two parts or two segments of
    // one part that do not follow each other) becomes a vertex of each
    // segment it does not end, once, in order along the segment; type 5 is
    // read as regions, every other type as lines. Records are found by
    // their identifiers and rewritten in place only after the whole search
    // has succeeded; from 20000 objects together the extent is searched in
    // tiles (Bounds queries). False, logged, when gathering, a query or an
    // allocation fails (then no record has changed) or the write-back
    // stops or meets a dataset that gives no recordset.
    unsigned char TopoIniIntersectPnt(QlArray<QlDatasetVector*> datasets);
    // Rings of multi-part regions of the region datasets (other types are
    // not opened): outer rings clockwise, holes counter-clockwise; a region
    // with a ring turned is written back once. True; a dataset that cannot
    // be queried and a write that fails are logged.
    unsigned char TopoIniCheckPolygon(QlArray<QlDatasetVector*> datasets);
    // Node snapping (QlTopoRulesCheckSnap.cpp): sorts the members by
    // precision order, highest first (members of one order keep theirs),
    // then runs vertex to vertex and vertex to segment over all of them in
    // that order. True whatever the passes answer; an empty array is read
    // nowhere.
    unsigned char TopoIniNodeSnap(QlArray<QlTopoDTPricision>& datasets);
    // ---- end of preprocessing ----

    // ---- Rules without a check: fixed answers, no argument touched ----------------
    // False.
    unsigned char TopoCheckRegionNotCoveredEach(QlRecordset* A, QlRecordset* B, QlArray<int>& ids,
                                                QlArray<QlGeoRegion*>& regions);
    unsigned char TopoCheckRegionNotContainPoint(QlRecordset* A, QlRecordset* B, QlArray<int>& ids);
    unsigned char TopoCheckLineOverlap(QlRecordset* A, QlRecordset* B, QlArray<int>& idsA, QlArray<int>& idsB);
    unsigned char TopoCheckLineOverlap(QlRecordset* A, QlArray<int>& idsA, QlArray<int>& idsB);
    unsigned char TopoCheckLineOverlapSelf(QlRecordset* A, QlArray<int>& ids);
    unsigned char TopoCheckLineIntersect(QlRecordset* A, QlArray<int>& ids);
    unsigned char TopoCheckLineIntersectSelf(QlRecordset* A, QlArray<int>& ids);
    // True.
    unsigned char TopoCheckLineIntersectORTouch(QlRecordset* A, QlArray<int>& ids);
    unsigned char TopoCheckLineDangleNode(QlRecordset* A, QlArray<int>& ids, QlArray<QlPoint2D>& points);
    // ---- end of rules without a check ----

private:
    // The crossing search over rect (inflated by the interval in place):
    // appends each meeting point to points and its (segment number, point
    // index) to the node entry of every record it goes to. False, logged,
    // when memory runs out.
    unsigned char GetIntersectPnt(QlRect2D& rect, QlArray<QlRecordset*>& recordsets,
                                  QlArray<QlTopoGridUnitNodesEx*>& nodes, QlArray<QlPoint2D>& points,
                                  QlArray<int*>& ids);
    // The allocations the preprocessing may still make; -1 no limit (the
    // tests' fault injection).
    static int s_iniAllocationsLeft;

    // Vertex to vertex over the datasets (orders parallel, the earlier
    // dataset first): two vertices whose coordinates differ by less than
    // the interval on both axes move to their midpoint (equal orders) or
    // the later one moves onto the earlier. A point takes its first
    // target, a line or region vertex its last; a closed part stays
    // closed. False, logged, as TopoIniIntersectPnt.
    unsigned char TopoIniVertexSnapVertex(QlArray<QlDatasetVector*> datasets, QlArray<int> orders);
    // Its search over rect (inflated by the interval in place): appends
    // targets to points and (vertex, target) to the node entries. False
    // when memory runs out or a record's geometry cannot be read.
    unsigned char GetSnapPnt(QlRect2D& rect, QlArray<QlRecordset*>& recordsets, QlArray<QlTopoGridUnitNodesEx*>& nodes,
                             QlArray<QlPoint2D>& points, QlArray<int*>& ids, QlArray<int>& orders);
    // Vertex to segment: a vertex nearer than the interval to a segment
    // that it does not end and whose ends it does not equal meets it: equal
    // orders at the midpoint of vertex and foot (both move), a vertex of
    // lower order stays (the segment gains it), one of higher order moves
    // to the foot (the segment gains that). Gained points come in order
    // along the segment, one equal to the point before it replacing that
    // point; moves of a part's last vertex apply, closed parts stay closed.
    unsigned char TopoIniVertexSnapSegment(QlArray<QlDatasetVector*> datasets, QlArray<int> orders);
    // Its search over rect (inflated by the interval in place); false when
    // memory runs out.
    unsigned char GetSnapSegment(QlRect2D& rect, QlArray<QlRecordset*>& recordsets,
                                 QlArray<QlTopoGridUnitNodesEx*>& nodes, QlArray<QlPoint2D>& points,
                                 QlArray<int*>& ids, QlArray<int>& orders);

    // ---- Dataset-level checks (QlTopoRulesCheckDataset*.cpp) ---------------------------
    // Each lays a uniform grid of its own over an extent inflated by the
    // interval and compares elements within one cell only; points are equal
    // when both coordinate differences lie strictly within the interval.
    // None logs; bad input answers false, an unreadable record is passed
    // over. The forms without an id list gather the same and drop it.
    //
    // The positions (ascending) of the points with no point of others closer
    // than the interval, every point outside the grid among them; ids is
    // resized to their number. rect is inflated in place.
    unsigned char PointCoverPoint(QlArray<QlPoint2D>& points, QlArray<QlPoint2D>& others, QlRect2D& rect,
                                  QlArray<int>& ids);
    // The ids of the regions (type 5) holding none of the points (type 1),
    // over the common extent of both; false when a dataset is null or of
    // another type, or a query gives no recordset.
    unsigned char ContainPiont(QlDatasetVector* regions, QlDatasetVector* points);
    unsigned char ContainPiont(QlDatasetVector* regions, QlDatasetVector* points, QlArray<int>& ids);
    // Lines of lines (type 3) whose segments others (type 3) cover, either
    // way round: flag true, the ids of lines not wholly covered; false, of
    // lines with a covered segment.
    unsigned char LineBeCoverByLine(QlDatasetVector* lines, QlDatasetVector* others, unsigned char flag);
    unsigned char LineBeCoverByLine(QlDatasetVector* lines, QlDatasetVector* others, unsigned char flag,
                                    QlArray<int>& ids);
    // Coincident segments of a line dataset: flag false, both ids of every
    // pair of different lines (one pair after the other); true, the id of a
    // line once for every pair of its own segments that coincide.
    unsigned char NotOverlap(QlDatasetVector* dataset, unsigned char flag);
    unsigned char NotOverlap(QlDatasetVector* dataset, unsigned char flag, QlArray<int>& ids);
    // Equal inner vertices (end points left out), paired as NotOverlap.
    unsigned char NotIntersect(QlDatasetVector* dataset, unsigned char flag);
    unsigned char NotIntersect(QlDatasetVector* dataset, unsigned char flag, QlArray<int>& ids);

    // The boundary segments of every region of recordset whose midpoint
    // equals one of another region in the same cell get the mark -1 in
    // marks[ordinal] (created with counts[ordinal] zeros when first met;
    // later calls add to it); the ordinal is the position of the record's id
    // in ids (ascending). False when an id is not in ids. rect is inflated
    // in place; flag is not read.
    unsigned char MarkUpCommonLine(QlRect2D& rect, QlRecordset* recordset, QlArray<int*>& marks, QlArray<int>& counts,
                                   QlArray<int>& ids, unsigned char flag);
    // Rewrites counts to the free (0-marked) segments of each region and
    // traces the outer ring of the free segments from the topmost free
    // point, setting the count of every region it runs along to -1. False
    // when the dataset cannot be read or the ring does not close (no start,
    // a node it cannot pass, more steps than there are segment ends).
    unsigned char CheckOverlap(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts);
    unsigned char CheckOverlap(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts,
                               QlTopoOuterRing& ring);
    // Marks the common segments of a region dataset (in one pass below 10000
    // records, else cell by cell) and examines the free ones; true when the
    // marks were built. The two-dataset form reads only the first.
    unsigned char RegionsOverlap(QlDatasetVector* dataset);
    unsigned char RegionsOverlap(QlDatasetVector* dataset, QlDatasetVector* other);
    // Registers the free segments, clipped to the dataset's bounds inflated
    // by its node-snap tolerance (its default when unset; the dataset is not
    // changed), in chains and in the cells of a grid.
    unsigned char PickUpGaps(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts);
    unsigned char PickUpGaps(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts,
                             QlTopoGapSegments& gaps);
    // As RegionsOverlap, with PickUpGaps in place of CheckOverlap.
    unsigned char RegionGaps(QlDatasetVector* dataset);
    // The outer ring of CheckOverlap over the dataset's bounds inflated by
    // its node-snap tolerance; counts end as the free counts.
    unsigned char PickUpBoundary(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts);
    unsigned char PickUpBoundary(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts,
                                 QlTopoOuterRing& ring);
    // The marks and segment counts of every region of a region dataset, in
    // the ordinals of its full query; false when a query gives no recordset
    // or the marking fails (the dataset is then closed).
    unsigned char MarkRegions(QlDatasetVector* dataset, QlArray<int*>& marks, QlArray<int>& counts);
    // ---- end of dataset-level checks ----

    // out (in place of what it held): the records of rs whose ids sorted
    // (sorted here) does not hold, in walk order; true when there is one.
    unsigned char GetDisJointID(QlRecordset* rs, QlArray<int>& sorted, QlArray<int>& out);
    // The index of value in list (ascending, count entries), or -1; also -1
    // for a count below 1 and a value outside [first, last].
    int FindIndex(int value, int* list, int count);
    // Fixed answers: false and true.
    unsigned char RegionsCovered(QlDatasetVector* dataset, QlDatasetVector* other);
    unsigned char GetObjectIDs(TopoGridEnv& env, QlRecordset* recordset, QlArray<int>& ids, QlArray<int>& others);

    // The faces of A and B with, per face, the id of the region of A and of
    // B that holds it (-1 for none), sorted ascending by (A, B). False with
    // a record when a step fails.
    struct RegionFaces;
    unsigned char BuildRegionFaces(QlRecordset* A, QlRecordset* B, RegionFaces& faces);
    // Copies the regions of records into regions (and a copy of each into
    // kept, which the caller deletes) and their boundaries into lines, and
    // into table (QlTopoOperators::PickUpLineKept) when it is not null;
    // work, if not null, is an empty line dataset for the common lines' work.
    static bool RulesPickUp(QlTopoOperators& operators, QlRecordset* records, QlDatasetVector* regions,
                            QlDatasetVector* lines, QlArray<QlGeometry*>& kept, QlTopoLineTable* table = nullptr,
                            QlDatasetVector* work = nullptr);

    friend class QlTopoRulesCheckTestAccess;

    double m_dInterval;
    QlTopoOperators m_operators;
    QlTopoSpatialQuery m_spatialQuery;
};

}  // namespace Qel

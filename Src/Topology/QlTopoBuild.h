// QlTopoBuild: cleans line datasets and builds topology from them: nodes,
// networks, polygons, common lines, intersections, repeated lines and
// redundant vertices.
//
// Every operation works on a QlDatasetVector of lines the caller passes and
// writes into that dataset, into datasets the caller passes or into arrays
// the caller passes. Operations answer true on success and false on
// failure; none throws. Failures worth a record are logged at level 400
// (source file Src/Topology/QlTopoBuild*.cpp).
//
// Writes: a provider may refuse any write. AddNew <= 0, Update <= 0 and a
// false Edit, SetGeometry or Delete end the operation with false and a
// record 11030; what was written before stays. Ids of new records come from
// Update (the file database answers AddNew with 1).
//
// Scratch tables live in scratch stores (QlTopoFile) made by InitTopoFile
// and released by ReleaseTopoFile, or in memory freed before the operation
// returns. One builder serves one thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlTopoRecords.h"
#include "VrTopologyApi.h"

namespace Qel {

class QlDatasetVector;
class QlGeoLine;
class QlGeoRegion;
class QlRecordset;
class QlTopoFile;
class QlTopoGrid;
class QlTopoGridUnitNodesEx;
struct QlTopoIntersectLines;
struct QlTopoLineTable;

class VRTOPOLOGY_API QlTopoBuild {
public:
    // Interval 1e-10, no filter points; tolerances and filterRadius 0, the
    // node filter off.
    QlTopoBuild();
    // Takes the dataset's node-snap and dangle tolerances; when either lies
    // strictly within (-1e-10, 1e-10) the dataset's tolerances are reset to
    // their defaults (SetToleranceToDefault, a visible change of the
    // dataset) and taken again. -1 counts as set. The vertex and merge
    // tolerances are the node-snap tolerance.
    explicit QlTopoBuild(QlDatasetVector* dataset);
    QlTopoBuild(const QlTopoBuild& other);
    QlTopoBuild& operator=(const QlTopoBuild& other);
    virtual ~QlTopoBuild();

    // A value of at least 1e-10 becomes the interval; a smaller one (or NaN)
    // leaves it as it was.
    void SetInterval(double value);
    double GetInterval() const { return interval; }
    void CancelNodeFilter() { nodeFilterOn = 0; }
    // The node filter cannot be set: false, nothing changes.
    unsigned char SetFilterElement(QlDatasetVector* dataset, const QlString& fieldName, const double& radius);

    // Kept for callers of the original interface: false, no effect.
    unsigned char TopoEditLongDangleLineExtend(QlDatasetVector* dataset);
    unsigned char TopoSeparateComplex(QlDatasetVector* dataset);
    unsigned char TopoBuildHatchPolygon(QlRecordset* recordset, const QlPoint2D& point, QlGeoRegion& region);

    // ---- Networks and error codes (QlTopoBuildNetwork.cpp) ---------------------------
    // Writes each line's "VnTopoError": 1 its start, 2 its end, 3 both are
    // the only line end at their node; 0 otherwise (and for a line without
    // a readable geometry).
    unsigned char TopoEditCreateTopoErrorInfo(QlDatasetVector* dataset);
    // A point record in nodes per node of the lines (its node-identifier
    // field, when the dataset names one, holds its own id) and a record in
    // network per line, in source order: "VnFNode"/"VnTNode" the ids of its
    // end nodes, "VnTopoError" as above, "VnUserID" and the source's own
    // fields (carried after the network's fields; not those of more than 30
    // characters). When the network names an edge-identifier field other
    // than "VnID", "VnID" is copied into it. False, with a record, when the
    // carried fields cannot be made (nothing written), nodes is not a point
    // dataset, a line cannot be read or a write is refused (what was written
    // stays).
    unsigned char TopoBuildNetwork(QlDatasetVector* lines, QlDatasetVector* nodes, QlDatasetVector* network);
    // ---- end of networks ----

    // ---- Common lines (QlTopoBuildCommonLine.cpp) ------------------------------------
    // neighbours[i] (one list per ID of the ascending ids, empty or
    // ascending) receives the indexes of the regions sharing a vertex with
    // region i within the node-snap tolerance of the recordset's dataset /
    // 1000 (tolerances reset to their defaults when empty), ascending and
    // without repeats; bounds are widened by that tolerance / 100. False for
    // a null recordset or an ID missing from ids.
    unsigned char MarkUpCommonLine(QlRect2D& bounds, QlRecordset* recordset, QlTopoGrid* neighbours,
                                   QlArray<int>& ids);
    // ---- end of common lines ----

    // ---- Polygons (QlTopoBuildPolygon*.cpp) ------------------------------------------
    unsigned char TopoBuildPolygon(QlDatasetVector* lines, QlDatasetVector* result, QlDatasetVector* scratch,
                                   unsigned char keep);
    unsigned char TopoBuildPolygon(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions);
    unsigned char TopoBuildPolygonEx(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions);
    // ---- end of polygons ----

    // ---- Intersections (QlTopoBuildIntersect*.cpp) -----------------------------------
    // Cuts the lines of the dataset where they cross, touch or overlap
    // (never where a line crosses itself): every line against every other,
    // or, with groupCount >= 0, the first groupCount lines in VnID order
    // against the others. A line keeps its record (id, attributes) for its
    // first piece; further pieces are new records with the geometry only; a
    // line of several parts is cut part by part into single-part pieces.
    // True also for an empty dataset; the dataset is closed at the end and
    // its tolerances may be reset to their defaults.
    unsigned char LineDTIntersect(QlDatasetVector* dataset, int groupCount);
    // Deletes the later copies of two-point lines (the same ends within the
    // interval, in either order), keeping the lowest VnID; other lines are
    // never touched. False for an empty dataset; groupCount is not used.
    unsigned char LineDTClearRepeateLine(QlDatasetVector* dataset, int groupCount);
    // Cuts every line where it crosses, touches or overlaps another line or
    // itself, away from its own ends, so that afterwards lines meet only at
    // their ends; lines of several parts become single-part lines and
    // repeated vertices go first. A line keeps its record (id, attributes)
    // for its first piece; further pieces are new records with its
    // non-system attribute values. With dropShortPieces a piece that is not
    // longer than tolerance by 1e-12 is dropped, and a line left without a
    // piece is deleted; a tolerance below 1e-10 takes the dataset's extend
    // tolerance. When the dataset's node-snap tolerance is unset, its
    // tolerances are reset to their defaults (a visible change; the extend
    // tolerance is read before). False for a null dataset (record 11003)
    // and one that does not open or holds no record (nothing changed), a
    // search that cannot be had (11024) and a refused write (11030, what was
    // written stays). The dataset is closed at the end.
    unsigned char TopoEditIntersectAllLine(QlDatasetVector* dataset, unsigned char dropShortPieces,
                                           double tolerance);
    // ---- end of intersections ----

    // ---- Clean-up (QlTopoBuildCleanup.cpp) -------------------------------------------
    unsigned char TopoEditClearRepeatedLine(QlDatasetVector* dataset);
    unsigned char TopoEditClearRedundanceVertex(QlDatasetVector* dataset);
    // ---- end of clean-up ----

    // ---- Pseudo nodes and smoothing (QlTopoBuildChain.cpp) ---------------------------
    // Joins the two lines of every node where exactly two ends of different
    // lines meet: the second line's record takes the joined geometry (its
    // attributes stay), the first line's record is deleted; chains through
    // several such nodes end as one line. A node with a line of several
    // parts is left alone. False for a null or empty dataset, failed node
    // identification and a refused write (the joins written before stay and
    // their first lines are deleted).
    unsigned char TopoEditMergePseudoNode(QlDatasetVector* lines);
    // Replaces every chain of lines (from a free end through nodes of two
    // ends to a node that is not of two ends, or a closed line alone at its
    // node) by one new record holding the chain smoothed by a uniform cubic
    // B-spline of subdivisions steps per span, through the chain's end
    // points, and the value of fieldName of the chain's last line. A chain
    // that cannot be smoothed (subdivisions below 2 among them) stays. The
    // new records wait in a temporary dataset of engine type 30 and reach
    // the dataset in batches of about 3000; only the lines whose new record
    // arrived are deleted. False for a null or empty dataset, a fieldName
    // that names no field (record 11051, nothing written), no temporary
    // dataset, and a batch that could not be appended or a refused deletion
    // (the batches moved before stay and their lines are deleted).
    unsigned char TopoSmoothAfterMerge(QlDatasetVector* dataset, QlString& fieldName, int subdivisions);
    // ---- end of pseudo nodes and smoothing ----

    // ---- Dangles and close nodes (QlTopoBuildDangle.cpp) -----------------------------
    // Deletes every line with a free end (an end no other line meets) that
    // is no longer than the dangle tolerance (length - tolerance < 1e-13).
    // False for a tolerance not above 0, a null or empty dataset, and when a
    // line to delete cannot be reached (record 11047, nothing deleted from
    // then on) or a deletion is refused.
    unsigned char TopoEditClearSmallDangleLine(QlDatasetVector* dataset);
    // Prolongs each free end along its last segment onto the nearest other
    // line within distance (exactly distance within 1e-10 counts); an end
    // landing within the interval of a vertex takes that vertex, otherwise
    // the other line gets a vertex there (several on one segment in order
    // along it). An end already on another line stays and gives it the
    // vertex. The first and last arguments have no effect. False for a null
    // dataset, a distance not above 0 or not finite, and a provider whose
    // order by VnID is not its natural order (record 11048); true for an
    // empty dataset.
    unsigned char TopoEditExtendDangleLine(unsigned char, QlDatasetVector* dataset, double distance, unsigned char);
    // Moves every group of line ends within the merge tolerance of a seed
    // end to the group's centroid; an end takes part in one group only.
    // Lines left of zero length are deleted. False for a tolerance not above
    // 0, a null or empty dataset, an unreachable line to delete (11047) and
    // a refused write.
    unsigned char TopoEditMergeCloseNode(QlDatasetVector* dataset);
    // ---- end of dangles and close nodes ----

protected:
    // Binary search of id in the ascending ids: its index, or -1.
    int GetArcIDIndex(int id, QlArray<int>& ids);

    // ---- Scratch stores (QlTopoBuildStores.cpp) --------------------------------------
    // A disk store when size (the caller's line count) exceeds the disk
    // threshold (410000), a memory store otherwise; *store is overwritten.
    // True when the store opened and holds room for recordCount records; on
    // false *store is null and a record 11024 is logged.
    unsigned char InitTopoFile(QlTopoFile** store, int size, unsigned recordSize, unsigned recordCount);
    void ReleaseTopoFile(QlTopoFile** store);
    // The line count above which InitTopoFile makes disk stores (410000);
    // tests lower it.
    static int s_diskThreshold;
    // ---- end of scratch stores ----

    // ---- Node identification and numbering (QlTopoBuildNodes*.cpp) -------------------
    // The nodes of the dataset's line ends: *nodeStore gets a TNodeRecord
    // per node, *endRefStore the signed line references (+(k + 1) the start
    // of line k in reading order, -(k + 1) its end) node after node; with
    // withLineStores the six per-line stores (first, last, second and
    // penultimate points, TEndSlot of start and end) are made too. Ends
    // within 1e-10 in both coordinates are one node, also across a cell
    // border. Nodes come cell by cell (rows from the top, columns from the
    // left), in a cell by their first end. A record without a readable,
    // finite line is skipped (it keeps its ordinal). False for a null
    // (record 11003) or empty dataset (the stores given stay) and when a
    // store fails (record 11024, the stores made are released).
    unsigned char TopoEditNodesIdentify(QlDatasetVector* dataset, QlTopoFile** nodeStore, QlTopoFile** endRefStore,
                                        int& nodeCount, QlTopoFile** firstPointStore, QlTopoFile** lastPointStore,
                                        QlTopoFile** secondPointStore, QlTopoFile** penultPointStore,
                                        QlTopoFile** startSlotStore, QlTopoFile** endSlotStore,
                                        unsigned char withLineStores);
    unsigned char TopoEditNodesIdentifyEx(QlDatasetVector* dataset, QlTopoFile** nodeStore,
                                          QlTopoFile** endRefStore, int& nodeCount, QlTopoFile** startSlotStore,
                                          QlTopoFile** endSlotStore);
    unsigned char TopoEditNodeID(QlDatasetVector* dataset, QlArray<TNodeIndexPN>& nodes, int** endRefs,
                                 int& nodeCount, int** fromNode, int** toNode);
    void RemoveErrorArcEx(QlArray<TNodeIndexPN>& nodes, int** endRefs, int** fromNode, int** toNode,
                          int** leftPolygon, int** rightPolygon, int arc);
    // ---- end of node identification ----

    // ---- Polygon building internals (QlTopoBuildPolygon*.cpp) ------------------------
    unsigned char TopoBuildPolygonArray(QlDatasetVector* lines, QlDatasetVector*& result,
                                        QlDatasetVector*& scratch, unsigned char keep, int n);
    unsigned char TopoBuildPolygonFile(QlDatasetVector* lines, QlDatasetVector*& result,
                                       QlDatasetVector*& scratch, unsigned char keep);
    void RemoveErrorArc(QlTopoFile** nodeStore, QlTopoFile** endRefStore, QlTopoFile** startSlotStore,
                        QlTopoFile** endSlotStore, int** leftPolygon, int** rightPolygon, int arc);
    unsigned char ComposeRegion(QlGeoRegion& region, QlRecordset* recordset, int* ring, int count);
    unsigned char ComposeRegion(QlGeoRegion*& region, QlRecordset* recordset, int* ring, int count,
                                QlArray<int>& ids);
    // Up to this many lines TopoBuildPolygon into datasets keeps the node
    // structure in memory, above it in scratch stores; 8000000.
    static int s_polygonMemoryLines;
    // ---- end of polygon building internals ----

    // ---- Intersection internals (QlTopoBuildIntersect*.cpp) --------------------------
    // How A = a1-a2 meets B = b1-b2 (the codes of QlTopoGlobalFunctions'
    // IntersectLineSect): points equal when both coordinates differ by less
    // than 1e-10; parallel when the cross product of the directions is at
    // most 1e-10 times the product of their lengths; collinear when b1 lies
    // within 1e-10 of A's line. 0 for non-finite input.
    int IntersectLineSect(QlPoint2D& a1, QlPoint2D& a2, QlPoint2D& b1, QlPoint2D& b2, QlPoint2D& out1,
                          QlPoint2D& out2);
    // The cut points inside rect of the lines of recordset (ids ascending in
    // lineIDs): appended to intersections and recorded, per line ordinal,
    // as (segment number, point index) pairs in lineNodes. With groups
    // (firstGroupCount >= 0) only a line below it against one at or above
    // it. rect comes back inflated by the dataset's node-snap tolerance
    // (reset to the default when unset). False, nothing recorded, for an id
    // not in lineIDs or a grid that cannot be had (record 11024).
    unsigned char GetApartIntersectPnt(QlRect2D& rect, int firstGroupCount, QlRecordset*& recordset,
                                       QlArray<QlTopoGridUnitNodesEx>& lineNodes,
                                       QlArray<QlPoint2D>& intersections, QlArray<int>& lineIDs);
    // The search of GetApartIntersectPnt over lines already read: order
    // lists (ordinal, span of lines) in reading order (span -1: no readable
    // line; an ordinal outside lineNodes fails the search there), count
    // sizes the grid and snap inflates rect.
    unsigned char SearchCutPoints(QlRect2D& rect, double snap, int count, int firstGroupCount,
                                  QlTopoIntersectLines& lines, const std::vector<std::pair<int32_t, int32_t>>& order,
                                  QlArray<QlTopoGridUnitNodesEx>& lineNodes, QlArray<QlPoint2D>& intersections);
    // Deletes the records of ids through one query by IDs, record by record
    // (SeekID, Delete: no walk that a provider would read ahead again after
    // every deletion). True for no ids; false, with the write rule's record,
    // when the query or a deletion is refused.
    unsigned char DeleteLinesByID(QlDatasetVector* dataset, QlArray<int>& ids);
    // From this many lines on, LineDTIntersect searches k x k windows,
    // k = ceil(sqrt(n / s_windowLineCount)); 20000.
    static int s_windowLineCount;
    // The search of TopoEditIntersectAllLine in one query cell: lines of
    // several parts are split first (every part but the last a new record
    // added through recordset, with the values of the fields at
    // fieldIndexes, its id appended to lineIDs and lineNodes, lineCount up
    // by one; the record keeps the last part) and repeated vertices removed
    // (written back); then every point inside cell where two segments meet,
    // also of one line, is appended to intersections and recorded as a
    // (segment number, point index) pair of each line it cuts. A line end
    // cuts only the other line. Records without a readable line or not in
    // lineIDs are passed over. True for no record; false for a grid that
    // cannot be had (11024) and a refused write (11030; written records
    // stay).
    unsigned char GetIntersectPnt(QlRect2D& cell, QlRecordset*& recordset, QlArray<QlTopoGridUnitNodesEx>& lineNodes,
                                  int& lineCount, QlArray<int>& fieldIndexes, QlArray<QlPoint2D>& intersections,
                                  QlArray<int>& lineIDs);
    // The query cells of TopoEditIntersectAllLine over extent for count
    // records, rows from the top, each from the left: one cell below 1
    // unit of s_queryCellUnit records, then 2 x 2, from 8 units 4 x 4, 20
    // units 5 x 5, 40 units 6 x 6, 60 units 7 x 7, 80 units 8 x 8, 120
    // units 12 x 12 and from 200 units 16 x 16. They cover extent exactly.
    static void IntersectAllCells(const QlRect2D& extent, int count, QlArray<QlRect2D>& cells);
    // 5000 records; tests lower it.
    static int s_queryCellUnit;
    // ---- end of intersection internals ----

    // The write rule: false, with a level-400 record 11030, when a write
    // was refused (result <= 0); true otherwise.
    static bool Written(int result);
    static bool Written(unsigned char result) { return Written(static_cast<int>(result)); }

private:
    unsigned char IsFilterNode(const QlPoint2D& point);
    int FindInsetPos(int value, int* array, int count);

    // Kept for callers of the original interface: false (or nothing), no effect.
    unsigned char TopoBuildHatchPolygon(QlDatasetVector* dataset, const QlPoint2D& point, QlGeoRegion& region);
    unsigned char IsTopoLineValid(QlGeoLine*& line);
    unsigned char GetNodeXYFromDT();
    void TopoPreprocess(QlDatasetVector* dataset);

    // ---- Private helpers of the operations, one block per file ----------------------
    // QlTopoBuildNumbering.cpp:
    // TopoEditNodeID over at most capacity lines (false beyond), with the
    // ids of the lines in reading order, one per ordinal, when ids is not
    // null, and their points when points is not null: those of ordinal k
    // from starts[k] to starts[k + 1] (none for a line that was not read).
    // The lines come from table instead of the dataset when it is valid.
    unsigned char NumberNodeEnds(QlDatasetVector* dataset, QlArray<TNodeIndexPN>& nodes, int* endRefs,
                                 int& nodeCount, int* fromNode, int* toNode, int capacity, QlArray<int>* ids,
                                 QlArray<QlPoint2D>* points = nullptr, QlArray<int64_t>* starts = nullptr,
                                 const QlTopoLineTable* table = nullptr);
    // Takes out of the node's run the references of arc (0-based) and, when
    // sides is not null, of every arc whose sides entry is -2; the rest move
    // up in order. positions (by end: 2 * arc, + 1 for an arc's end) follow
    // the moves when not null.
    static void DropNodeEnds(TNodeIndexPN& node, int* endRefs, int arc, const int* sides, int* positions);
    // QlTopoBuildPolygon.cpp:
    // TopoBuildPolygon into regions; the containment search on a grid, or
    // exhaustive when grid is 0. innerPoints, when not null, gets the inner
    // point of each region without holes at its position in regions (a point
    // that is not finite elsewhere).
    unsigned char BuildPolygonRegions(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions, unsigned char grid,
                                      const QlTopoLineTable* table = nullptr,
                                      std::vector<QlPoint2D>* innerPoints = nullptr);
    // The walks and assembly of TopoBuildPolygon into datasets over the
    // numbered arcs (the file's own node structure: in memory, or in the
    // stores when inStores is not 0, where no side field is written).
    unsigned char BuildPolygonDataset(QlDatasetVector* lines, QlDatasetVector* result, QlDatasetVector* scratch,
                                      unsigned char keep, void* numbered, int nodeCount, unsigned char inStores);
    // QlTopoBuildChain.cpp:
protected:
    // New records smoothed into the temporary dataset beyond this count are
    // moved into the source dataset; 3000. Tests lower it.
    static int s_smoothBatch;
private:
    // ---- end of private helpers ----

    // ---- The steps run in a row on a scratch line dataset (QlTopoLineTable.h) --------
    // LineDTIntersect; with a table, the cut lines go into the table
    // instead of the dataset when it can hold them (it is valid then). A
    // table valid on entry with as many lines as the dataset, by ascending
    // id, stands for the dataset's lines, which are then not read.
    unsigned char LineDTIntersectTable(QlDatasetVector* dataset, int groupCount, QlTopoLineTable* table);
    // LineDTClearRepeateLine over the lines of the table when it is valid,
    // deleting from the table only.
    unsigned char LineDTClearRepeateLineTable(QlDatasetVector* dataset, QlTopoLineTable* table);
    // TopoBuildPolygon over the lines of the table when it is valid; the
    // inner points as BuildPolygonRegions hands them.
    unsigned char TopoBuildPolygonTable(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions,
                                        const QlTopoLineTable* table, std::vector<QlPoint2D>* innerPoints = nullptr);
    friend class QlTopoOverlay;
    friend class QlTopoRulesCheck;
    friend class QlTopoCommonLineSteps;
    // ---- end of the steps in a row ----

    friend class QlTopoBuildTestAccess;

protected:
    double dangleTolerance;
    double vertexTolerance;
    double mergeTolerance;
    double nodeSnapTolerance;
    double filterRadius;
    unsigned char nodeFilterOn;
    QlArray<QlPoint2D> filterPoints;
    double interval;
};

}  // namespace Qel

// QlTopoSpatialQuery: spatial predicates between a query object (one
// geometry, or every geometry of a recordset) and the records of a searched
// recordset, answered through a uniform grid.
//
// The query side is loaded into a TopoGridEnv by BuildTopoGrid; a worker then
// walks the searched recordset, tests each record against what the grid
// lists near it, and appends the record's ID (once, in walk order) to the
// caller's array when the relation holds. Entries the array held before
// stay in front. The relation a worker tests is a QlTopoOperators::QlTopoType
// code: the grid's object is named first, the walked record second.
//
// Point comparisons take the interval as tolerance (both |dx| and |dy|
// strictly below it); a point with a coordinate that is not finite is never
// placed in a cell and a record holding one yields nothing. Failures leave a
// log record (source file Src/Topology/QlTopoSpatialQuery*.cpp) and answer
// false. The object keeps no state between calls and may be copied freely.
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"
#include "QlTopoOperators.h"
#include "VrTopologyApi.h"

namespace Qel {

class QlGeometry;
class QlRecordset;
class QlTopoGrid;
class TopoGridEnv;

class VRTOPOLOGY_API QlTopoSpatialQuery {
public:
    // Both intervals 1e-10.
    QlTopoSpatialQuery();
    QlTopoSpatialQuery(const QlTopoSpatialQuery& other);
    QlTopoSpatialQuery& operator=(const QlTopoSpatialQuery& other);
    virtual ~QlTopoSpatialQuery();

    // A value of at least 1e-10 becomes the interval, a smaller one (or one
    // that is not finite) leaves it; the grid builder then takes the same
    // interval, so both are always equal.
    void SetInterval(double interval);
    double GetInterval() const { return m_dInterval; }

    // ---- Grids ------------------------------------------------------------------
    // Loads one geometry (not owned, kept in env.geometry) into an empty grid
    // laid out over its bounds with 2 sqrt(n) cells along the longer side for
    // n points. False (400/30007) when the geometry gives no spatial data,
    // false when the grid cannot be laid out (bounds not finite) and for a
    // type other than 1 to 3 (the builder logs 29918).
    unsigned char BuildTopoGrid(QlGeometry* geometry, TopoGridEnv& env, QlTopoOperators::QlTopoGridType type);
    // Loads every record's geometry into an empty grid laid out over the
    // recordset's bounds with `cells` cells along the longer side; the grid
    // owns the geometries (env.geometries, in walk order). A record without
    // a geometry is passed over; one without spatial data stops the load
    // with 400/30007 and false, the grid keeping what it loaded. False for a
    // type other than 1 to 3 (400/29918), a null recordset (400/30042) and a
    // grid that cannot be laid out; true for an empty recordset.
    unsigned char BuildTopoGrid(QlRecordset* records, double cells, TopoGridEnv& env,
                                QlTopoOperators::QlTopoGridType type);

    // ---- Point workers (QlTopoSpatialQueryPoints.cpp) -----------------------------
    // Every worker: a null recordset logs 400/30042 and answers false with ids
    // untouched; otherwise the IDs found follow the entries ids held, and the
    // answer is true after a complete walk.
    //
    // Point records on the lines of a segment grid (type 3): on a segment, or
    // at one of its ends, within the interval; only the point's own cell is
    // searched. With code TopoII a point equal to the first or last point of
    // any grid part yields nothing. Records that are not points are passed
    // over.
    unsigned char GetPointIDs(TopoGridEnv& env, QlRecordset* points, QlArray<int>& ids,
                              QlTopoOperators::QlTopoType code);
    // Point records equal to a point of an end-point or point grid (type 1
    // or 2) listed in their cell. Records that are not points are passed over.
    unsigned char GetTouchPointIDs(TopoGridEnv& env, QlRecordset* points, QlArray<int>& ids);
    // Line or region records through a point of a point grid (type 2): with
    // TopoTouch a grid point equal to the first or last point of a part; with
    // TopoII a grid point on a segment that is not an end of the part;
    // otherwise any grid point on a segment. A record without geometry
    // (200/18002) or spatial data (200/18004) is passed over.
    unsigned char GetPLineIDs(TopoGridEnv& env, QlRecordset* records, QlArray<int>& ids,
                              QlTopoOperators::QlTopoType code);
    // Region records holding a point of a point grid (type 2): inside all the
    // rings together by the even-odd rule (a point in a hole is outside), or
    // within the interval of a ring. The code is not read. Logs as
    // GetPLineIDs.
    unsigned char GetPRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                QlTopoOperators::QlTopoType code);

    // ---- Line-grid workers (QlTopoSpatialQueryLines.cpp) --------------------------
    // Line records against the segments of a segment grid (type 3):
    // TopoCommonSegment a whole grid segment shared; TopoContain every segment
    // inside one grid segment; TopoCross a crossing point away from the ends
    // of both lines and no collinear contact; TopoIntersect any contact;
    // TopoOverlap a collinear stretch; TopoTouch contacts only at ends of one
    // of the lines and no collinear one; TopoII a crossing away from the ends
    // or a collinear stretch; TopoEI a segment not inside one grid segment.
    // Other codes find nothing. A record without spatial data stops the walk
    // with 400/30007 and false, ids keeping what was found.
    unsigned char GetLLineIDs(TopoGridEnv& env, QlRecordset* lines, QlArray<int>& ids,
                              QlTopoOperators::QlTopoType code);
    // Region records against the lines of a segment grid (type 3):
    // TopoIntersect a contact or a line end within the region; TopoTouch a
    // contact with the boundary and no part of a line inside; TopoWithin
    // every line within the region, its boundary included; TopoII a part of
    // a line inside; TopoCross a line both inside and outside. Other codes
    // find nothing. At most GetRecordCount records are walked; a record
    // without spatial data stops the walk as in GetLLineIDs.
    unsigned char GetLRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                QlTopoOperators::QlTopoType code);

    // ---- Region-grid workers ----
    // (QlTopoSpatialQueryRegions.cpp) Line records, or region records by
    // their rings, against the rings of a segment grid (type 3) of one region
    // (GetGeoRLineIDs) or of a region recordset (GetRSRLineIDs):
    // TopoIntersect a contact or a part inside; TopoContain every segment
    // on a ring segment or inside, no crossing; TopoTouch a contact and
    // nothing inside; TopoII a crossing or a part inside; TopoBI a crossing,
    // a collinear contact or a contact inside the walked line (not at an end
    // of its part); TopoEI a crossing or a part outside. Other codes find
    // nothing. At most GetRecordCount records are walked. A record without
    // spatial data stops the walk with 400/30007 and false, ids keeping what
    // was found; GetGeoRLineIDs on a grid without a region answers false with
    // 400/30007, GetRSRLineIDs false with 400/11024 when its region cells
    // cannot be made.
    unsigned char GetGeoRLineIDs(TopoGridEnv& env, QlRecordset* records, QlArray<int>& ids,
                                 QlTopoOperators::QlTopoType code);
    unsigned char GetRSRLineIDs(TopoGridEnv& env, QlRecordset* records, QlArray<int>& ids,
                                QlTopoOperators::QlTopoType code);
    // ---- end of region-grid workers ----

    // ---- Region workers ----
    // (QlTopoSpatialQueryRegions.cpp) Region records against the rings of a
    // segment grid (type 3) of one region Q (GetRRegionIDs: TopoContain,
    // TopoIntersect, TopoOverlap, TopoWithin, TopoII, TopoIB) or of a region
    // recordset G (GetRSRRegionIDs: TopoContain, TopoIntersect, TopoOverlap,
    // TopoTouch, TopoWithin, TopoII, TopoBI, TopoEI), the grid's side named
    // first. Other codes find nothing. At most GetRecordCount records are
    // walked; failures as for the region-grid workers.
    unsigned char GetRRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                QlTopoOperators::QlTopoType code);
    unsigned char GetRSRRegionIDs(TopoGridEnv& env, QlRecordset* regions, QlArray<int>& ids,
                                  QlTopoOperators::QlTopoType code);

private:
    friend class QlTopoSpatialQueryRegions;
    friend class QlTopoSpatialQueryRegionsTestAccess;
    // The ID of a grid region (the last its cell lists in regionCells) that
    // holds point, on its boundary too when boundaryCounts is set; 0 for
    // none, so a region whose ID is 0 is never found: RegionAt tells.
    int IsWithin(const QlPoint2D& point, TopoGridEnv& env, QlTopoGrid* regionCells, unsigned char boundaryCounts);
    unsigned char RegionAt(const QlPoint2D& point, TopoGridEnv& env, const QlTopoGrid* regionCells,
                           unsigned char boundaryCounts, int& id);
    // Whether the first vertex of a ring of a grid region lies inside the
    // ring (on it too when boundaryCounts is set), each region tested once.
    unsigned char IsWithin(const QlPoint2D* ring, int count, TopoGridEnv& env, QlTopoGrid* boundsGrid,
                           unsigned char boundaryCounts);
    // Whether the first vertices of the rings of one grid region lie both
    // inside (or on) and outside the ring.
    unsigned char IsOverlap(const QlPoint2D* ring, int count, TopoGridEnv& env, QlTopoGrid* boundsGrid);
    // The same against all rings of a region together (a hole's inside is
    // outside).
    unsigned char RingsHold(const QlPoint2D* points, const int* counts, int parts, TopoGridEnv& env,
                            const QlTopoGrid* boundsGrid, unsigned char boundaryCounts);
    unsigned char RingsOverlap(const QlPoint2D* points, const int* counts, int parts, TopoGridEnv& env,
                               const QlTopoGrid* boundsGrid);

public:
    // ---- end of region workers ----

    // ---- Predicates ----
    // (QlTopoSpatialQueryPredicates.cpp) The records of `searched` that stand
    // in the named relation to the query geometry, or to a record of the
    // query recordset (query kind, relation, searched kind; the query side
    // named first), appended to ids after its entries, once each, in walk
    // order. The answer is the worker's: true after a complete walk, whether
    // or not a record was found. A null argument answers false with
    // 400/30042, nothing touched; a query geometry without spatial data
    // false (400/30007) without reading `searched`.
    //
    // Geometry form, over the segments of the query geometry, or over its
    // line ends (LineTouchPoints) or points (CommonPoint). The names of one
    // line are the same operation.
    unsigned char LineIntersectPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineContainPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionTouchPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIIPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineTouchPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char CommonPoint(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIntersectLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineTouchLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineOverlapLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineCrossLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineContainLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char CommonSegment(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIILines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineEILines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIntersectRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineTouchRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineCrossRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineWithinRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIIRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIBRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineIERegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineEBRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIntersectLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionContainLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionTouchLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionTouchRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIILines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionBILines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionEILines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIntersectRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionOverlapRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionContainRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionWithinRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIIRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIBRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionBIRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionBERegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionEIRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionEBRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    // Recordset form: the grid over every query record, finer the more
    // records are searched (sqrt(8 x searched count) cells along its longer
    // side). An empty searched recordset answers false with 400/30029, else
    // an empty query recordset with 400/29651; RegionsTouchPoints,
    // LinesTouchPoints, RegionsIntersectLines and RegionsTouchLines answer
    // false without a record. A query record without spatial data answers
    // false (400/30007), ids as they were.
    unsigned char PointsIntersectPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char PointsIntersectLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char PointsTouchLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char PointsTouchRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char PointsIntersectRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIntersectPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsTouchPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesTouchPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIntersectLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesTouchLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesOverlapLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesCrossLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesContainLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char CommonSegment(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIntersectRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesTouchRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesCrossRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIntersectLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsTouchLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsContainLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsTouchRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsContainRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIntersectRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsOverlapRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    // PointsIntersectPoints(query, searched, ids): the searched recordset
    // comes first.
    unsigned char CommonPoint(QlRecordset* searched, QlRecordset* query, QlArray<int>& ids);
    // (QlTopoSpatialQueryWithin.cpp) Point in region: the searched records
    // whose point (RegionIntersectPoints, RegionContainPoints,
    // RegionsIntersectPoints: point records only, others passed over) or
    // inner point (the centroid forms: any kind) lies inside a query region
    // or on a ring, each once, appended in walk order. The geometry form
    // walks at most GetRecordCount records; the recordset forms test the
    // points through a grid of the query regions' bounds. An empty searched
    // recordset answers false (the centroid recordset forms log 400/30029,
    // an empty query recordset 400/29651); a query geometry without spatial
    // data false with 400/30007.
    unsigned char RegionIntersectPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionContainPoints(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionContainCentroid(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIntersectPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsContainLinesCentroid(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsContainRegionsCentroid(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    // Identical: ids holds (in place of its entries) the searched records
    // that both contain the query line (LineWithinLines) and lie within it
    // (LineContainLines), in searched order; true when there is one. The
    // kind is not read.
    unsigned char LineIdenticalLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids, int kind);
    // LineIdenticalLines(query, searched, ids, 2).
    unsigned char RegionIdenticalRegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    // Per query record: LineIdenticalLines, LineWithinRegions or
    // RegionWithinRegions of its geometry, whose finds are appended (a
    // searched record once per query record it matches). A query record
    // without geometry logs 200/18002, a false answer 200/18003; the walk
    // goes on and the answer is true.
    unsigned char LinesIdenticalLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids, int kind);
    // LinesIdenticalLines(query, searched, ids, 2).
    unsigned char RegionsIdenticalRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesWithinRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsWithinRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    // Within lines: the searched records whose line holds every segment of
    // the query line (of a query record) on one straight run of its own,
    // appended once each in searched order. A null searched recordset logs
    // 400/30030, a null query line 400/29639 (LinesWithinLines: false
    // without a log); a line without spatial data 400/30007 and false.
    unsigned char LineWithinLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesWithinLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);

private:
    // The three recordset forms of point in region (inner: the centroid forms).
    unsigned char PointsInRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids, unsigned char inner);

public:
    // ---- end of predicates ----

    // ---- Predicates that find nothing (QlTopoSpatialQuery.cpp) -------------------------
    // False, every argument untouched.
    unsigned char PointsIIPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char PointsIILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char PointsIIRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIIPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIIRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIIPoints(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIIRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIBLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIBRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIBLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIBRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIELines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesIERegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsIERegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesBILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsBILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsBIRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesBBLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesBBRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsBBLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesBELines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesBERegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsBELines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsBERegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesEILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsEILines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsEIRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesEBLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LinesEBRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsEBLines(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionsEBRegions(QlRecordset* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionBELines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    // These build the grid of the geometry (segments for the first three,
    // line ends for the last two; a geometry without spatial data logs
    // 400/30007), release it and answer false.
    unsigned char LineIELines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIBLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char RegionIERegions(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineBILines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    unsigned char LineBBLines(QlGeometry* query, QlRecordset* searched, QlArray<int>& ids);
    // ---- end of predicates that find nothing ----

private:
    friend class QlTopoSpatialQueryTestAccess;

    // ---- Helpers every worker shares (QlTopoSpatialQuery.cpp) ----------------------
    // Whether the grid has cells to address.
    static unsigned char HasCells(const TopoGridEnv& env);
    // The row and column of p by the grid's addressing rule, each saturated
    // to -1 ... count (so -1 and count lie outside); false for a point that
    // is not finite or a grid without cells.
    static unsigned char CellOf(const TopoGridEnv& env, const QlPoint2D& p, int32_t& row, int32_t& col);
    // The rectangle of cells between the cells of a and b, cut to the grid;
    // false when it lies wholly outside the grid's rows or columns.
    static unsigned char CellSpan(const TopoGridEnv& env, const QlPoint2D& a, const QlPoint2D& b, int32_t& firstRow,
                                  int32_t& lastRow, int32_t& firstCol, int32_t& lastCol);
    // The list of the cell of p, or null outside the grid or for an empty list.
    static const QlTopoGrid* ListAt(const TopoGridEnv& env, const QlPoint2D& p);
    // Makes room for `more` IDs after the entries ids holds (at most 2^20
    // at once; nothing when memory runs out).
    static void ReserveIDs(QlArray<int>& ids, int more);
    // Appends one ID, growing a full array by 8192 entries.
    static void AppendID(QlArray<int>& ids, int id);

    double m_dInterval;
    QlTopoOperators m_operators;
};

}  // namespace Qel

// QlTopoOperators: the grid operations of the topology code and the codes
// they take. It keeps one value, the interval: the tolerance of its point
// tests and the margin by which it widens a grid's bounds.
//
// Grids are laid out by IniTopoGridEnv and filled once by one builder; every
// cell index a builder or a query forms is checked by row and column, so a
// point outside the grid is registered nowhere and found nowhere. Geometries
// with a coordinate that is not finite are passed over. Failures leave a log
// record (source file Src/Topology/QlTopoOperators.cpp) and answer false.
#pragma once

#include <cstdint>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "QlTopoRecords.h"
#include "VrTopologyApi.h"

namespace Qel {

class TopoGridEnv;
class QlTopoGrid;
class QlRecordset;
class QlGeoRegion;
class QlGeometry;
class QlDataSource;
class QlDatasetVector;
struct QlTopoLineTable;

class VRTOPOLOGY_API QlTopoOperators {
public:
    // What a grid is built over.
    enum QlTopoGridType : int32_t {
        GridLineEnds = 1,  // the first and the last point of every part
        GridPoints = 2,    // every point
        GridSegments = 3,  // every segment
        GridBounds = 4     // the bounds of every object
    };

    // The relation a spatial-query worker tests: the grid's object first,
    // the walked record second; I interior, B boundary, E exterior.
    // 4 and 5 are not used.
    enum QlTopoType : int32_t {
        TopoCommonSegment = 1,
        TopoContain = 2,
        TopoCross = 3,
        TopoIntersect = 6,
        TopoOverlap = 7,
        TopoTouch = 8,
        TopoWithin = 9,
        TopoII = 10,
        TopoIB = 11,
        TopoIE = 12,
        TopoBI = 13,
        TopoBB = 14,
        TopoBE = 15,
        TopoEI = 16,
        TopoEB = 17
    };

    // Interval 1e-10.
    QlTopoOperators();
    QlTopoOperators(const QlTopoOperators& other);
    QlTopoOperators& operator=(const QlTopoOperators& other);
    virtual ~QlTopoOperators();

    // A value of at least 1e-10 becomes the interval; a smaller one (or NaN, or
    // an infinite one) leaves it as it was.
    void SetInterval(double interval);
    double GetInterval() const { return m_dInterval; }

    // ---- Grid building ------------------------------------------------------------
    // Lays the grid over rect widened by the interval, with about n cells
    // along the longer side and at most about 250000 cells (a thin rectangle
    // is capped at 250000 cells along its longer side). Cells made for an
    // earlier layout are released. False, and a grid of no cells that the
    // builders refuse, for a rectangle or n that is not finite, for n <= 0,
    // or for bounds of no extent.
    unsigned char IniTopoGridEnv(TopoGridEnv& env, QlRect2D& rect, double n);
    // Registers partCount parts (part i: counts[i] consecutive points) in a
    // laid-out grid, as line ends (1), points (2) or segments (3); the cells
    // are made on first use and later calls add to them.
    unsigned char BuildTopoGrid(TopoGridEnv& env, QlPoint2D* points, int* counts, int partCount, QlTopoGridType type);
    // Lays the grid over the recordset's bounds with sqrt(8 N) cells along the
    // longer side and registers every record's geometry; type 4 stores the
    // geometries in the grid (BuildTopoGridBounds).
    unsigned char BuildTopoGrid(QlRecordset* rs, TopoGridEnv& env, QlTopoGridType type);
    // Type 4: the grid owns a copy of every record's geometry; each cell lists
    // the geometries whose bounds cover it, smallest bounds first. With
    // env.useUserID the geometries take the identifier of the field "VnUserID",
    // else the record's.
    unsigned char BuildTopoGridBounds(QlRecordset* rs, TopoGridEnv& env);
    // Registers the bounds of every record's geometry, in record order, in a
    // grid the caller laid out; objects wholly outside take no index.
    unsigned char BuildGridBounds(QlRecordset* rs, TopoGridEnv& env);

    // ---- Grid queries ---------------------------------------------------------------
    // Appends the identifiers of the point records that equal (coincident) or
    // equal none of (not coincident) the stored points of their cell: each
    // entry e with the point stored after it. Points outside the grid or in an
    // empty cell are passed over.
    unsigned char GetPointIDs(TopoGridEnv& env, QlRecordset* points, QlArray<int>& ids, unsigned char coincident);
    // Appends after what result holds pointIds[i] of every point i inside (or
    // within the interval of) a geometry of its cell in a type-4 grid, each
    // point once; the last argument is not read.
    unsigned char GetBoundPointIDs(TopoGridEnv& env, QlArray<QlPoint2D>& points, QlArray<int>& pointIds,
                                   QlArray<int>& result, unsigned char flag);
    // Whether rect meets bounds registered by BuildGridBounds in a cell it covers.
    unsigned char IsRectIntersect(const QlRect2D& rect, TopoGridEnv& env);
    // For every region k: the identifier of the first region of its inner
    // point's cell (smallest bounds first) that holds the point goes into
    // ids[k].firstID (intoSecond) or ids[k].secondID; with all false a region
    // whose firstID is negative is passed over. innerPoints, when not null,
    // holds region k's inner point at k, a point that is not finite where it
    // is not known yet: found then and kept there for the next call.
    unsigned char PolygonIntersect(const TopoGridEnv& env, QlArray<QlGeoRegion*>& regions, TOverlayID* ids,
                                   unsigned char all, unsigned char intoSecond,
                                   std::vector<QlPoint2D>* innerPoints = nullptr);
    // A new scratch data source of engine type 30 with the region datasets
    // "RegionSrc" and "RegionTag". The caller deletes the data source, also
    // when the answer is false and dataSource is not null.
    unsigned char IniDataset(QlDataSource*& dataSource, QlDatasetVector*& source, QlDatasetVector*& target);
    // Not provided: false.
    unsigned char GetLineIDs(TopoGridEnv& env, QlRecordset* rs, QlArray<int>& ids, QlTopoGridType type);

    // ---- Common lines (QlTopoCommonLine.cpp) ----------------------------------------------
    // Regions are read from the recordset's first record, GetRecordCount
    // times; a record is the index of its ID in the ascending ids.
    // Marks, per record the array of one mark per boundary segment numbered
    // over the parts in order (the segment from point i of part p at i - p):
    // 0 shared with no region; k >= 1 shared with region k and kept here;
    // -1 not drawn (kept by the partner, both dropped with dropShared, or
    // running straight back over the segment before it). An array is made
    // with new[] at the first meeting of its record and belongs to the
    // caller (delete[]). Segments are compared through a grid of their
    // midpoints over bounds, widened by the interval in place; a segment
    // whose midpoint lies outside is passed over. False with a record 30042
    // for a null recordset and 29844 for an ID missing from ids.
    unsigned char MarkUpCommonLine(QlRect2D& bounds, QlRecordset* recordset, QlArray<int*>& marks, QlArray<int>& ids,
                                   unsigned char dropShared);
    // neighbours[i] (one list per ID, empty or ascending) receives the
    // indexes of the regions sharing a vertex with region i within
    // tolerance, ascending and without repeats. False for a null recordset
    // or an ID missing from ids (logged 29844 with logMissing).
    unsigned char MarkUpSharedVertices(QlRect2D& bounds, QlRecordset* recordset, QlTopoGrid* neighbours,
                                       QlArray<int>& ids, double tolerance, unsigned char logMissing);
    // Writes every run of consecutive segments of one mark (-1 excepted) of
    // every part as a line: shared runs (marks above 0) straight into
    // output, unshared ones cut where they meet through a temporary work
    // dataset "Linetemp" and then appended. keepWholeRings false drops a
    // part whose segments are all of one mark. Mark array i belongs to the
    // recordset's i-th record. The last argument is not read. The answer of
    // the append; false at the first refused write (11030) and on the
    // records 29569, 30041 and 29853. The temporary data source is deleted
    // on every path.
    unsigned char MakeCommonLine(QlRecordset* recordset, QlArray<int*>& marks, QlDatasetVector* output,
                                 unsigned char keepWholeRings, unsigned char spare);
    // The boundaries of the regions as lines, a shared one once. The
    // recordset must deliver ascending IDs; the dataset form marks a source
    // of 10000 regions or more in ceil(sqrt(n / 10000))^2 windows.
    // False with a record 29545 when marking or making fails, 30042 for a
    // missing recordset.
    unsigned char PickUpLine(QlRecordset* recordset, QlDatasetVector* output, unsigned char spare);
    unsigned char PickUpLine(QlDatasetVector* source, QlDatasetVector* output, unsigned char spare);
    // Every outer ring as a region with the source ID in "VnUserID" (rings
    // of one record from the last to the first) and every hole that no
    // outer ring's bounds match as a region with "VnUserID" -1; the output
    // is saved and closed. False with a record 30042 for a null recordset.
    unsigned char PickUpPolygon(QlRecordset* recordset, QlDatasetVector* output, unsigned char spare);
    // ---- end of common lines ----

protected:
    double m_dInterval;
    // Common lines: the record count from which PickUpLine marks a dataset
    // window by window (10000).
    static int s_windowRecords;

private:
    // BuildTopoGrid of object bounds over a recordset of the temporary
    // workspace, which stores the bounds of each record's geometry: the
    // grid's bounds come from the geometries of the one walk that files
    // them (as BuildTopoGrid when a record has no geometry to read).
    unsigned char BuildWorkspaceBoundsGrid(QlRecordset* rs, TopoGridEnv& env);
    // PickUpPolygon that also hands out, when kept is not null, a copy of
    // every region it wrote, in the order written, with the identifier of
    // its "VnUserID" (the caller deletes them, also after a failure), and
    // in keptIds, when not null, the identifiers of their records.
    unsigned char PickUpPolygonKept(QlRecordset* recordset, QlDatasetVector* output, QlArray<QlGeometry*>* kept,
                                    QlArray<int>* keptIds);
    // PickUpLine of the dataset that PickUpPolygonKept filled, its regions
    // taken from what that kept (when they are all the dataset's records,
    // under ascending ids; else read from it). When written is not null and
    // valid, the lines added to output go into it with their ids, in
    // ascending order (QlTopoLineTable.h); it is left invalid when one
    // cannot be. work, when not null, is an empty line dataset of a scratch
    // data source of engine type 30 the caller owns: the common lines' work
    // dataset (left holding the cut lines) in place of one made in a data
    // source of its own.
    unsigned char PickUpLineKept(QlDatasetVector* source, QlDatasetVector* output, const QlArray<QlGeometry*>* kept,
                                 const QlArray<int>* keptIds, QlTopoLineTable* written = nullptr,
                                 QlDatasetVector* work = nullptr);
    // The grid BuildWorkspaceBoundsGrid makes of the records PickUpPolygon
    // wrote, from the copies it kept of them (taken over by the grid; kept
    // is emptied).
    unsigned char BuildKeptBoundsGrid(QlArray<QlGeometry*>& kept, TopoGridEnv& env);
    friend class QlTopoOverlay;
    friend class QlTopoRulesCheck;
    friend class QlTopoOperatorsTestAccess;

    unsigned char BuildTopoGridPoint(TopoGridEnv& env, QlPoint2D* points, int count);
    unsigned char BuildTopoGridSegment(TopoGridEnv& env, QlPoint2D* points, int* counts, int partCount);
};

}  // namespace Qel

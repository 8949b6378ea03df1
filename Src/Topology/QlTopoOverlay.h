// QlTopoOverlay: overlays a source layer with a region layer and writes the
// combined features, with attribute values of both layers, into a result.
//
// Field lists: result field k receives source field k, result field s + k
// (s the length of the source list) overlay field k; fields a mode does not
// fill stay as a new record leaves them. The caller creates the result
// fields first.
//
// Region overlay works in a scratch data source of engine type 30: both
// layers' polygons and boundaries are copied there, the boundaries are cut
// and built into pieces, each piece finds the polygon of each layer that
// holds its inner point through a grid of polygon bounds, and the pieces of
// one pair of polygons are merged and written with their attributes. Result
// records reach the result dataset in batches of a little over 3000.
//
// Failures answer false with a level-400 record (source file
// Src/Topology/QlTopoOverlay.cpp); what reached the result dataset before a
// failure stays. The step texts are logged at level 400 with the id -100.
#pragma once

#include <cstdint>
#include <vector>

#include "Algorithm/QlPoint.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "QlTopoBuild.h"
#include "QlTopoOperators.h"
#include "QlTopoRecords.h"
#include "VrTopologyApi.h"

namespace Qel {

class QlDataSource;
class QlDatasetVector;
class QlGeometry;
class QlProgress;
class QlGeoRegion;
class QlRecordset;

class VRTOPOLOGY_API QlTopoOverlay {
public:
    enum QlTopoOverlayMode : int32_t {
        OverlayIntersect = 0,
        OverlayErase = 1,
        OverlayIdentity = 2,
        OverlaySymmetric = 3,
        OverlayUnion = 4,
        OverlayUpdate = 5
    };

    // Interval 1e-10.
    QlTopoOverlay();
    QlTopoOverlay(const QlTopoOverlay& other);
    QlTopoOverlay& operator=(const QlTopoOverlay& other);
    virtual ~QlTopoOverlay();

    // A value of at least 1e-10 becomes the interval (a smaller one, or NaN,
    // keeps it); the interval is then passed to the grid operators and the
    // builder.
    void SetInterval(double interval);
    double GetInterval() const { return m_dInterval; }

    // ---- Region overlay (QlTopoOverlay.cpp) -------------------------------------------
    // Overlays the source regions with the overlay regions into the result
    // dataset (a region dataset with the result fields): 0 the pieces
    // inside both layers; 1 those of the source only; 2 those of the source
    // (with the overlay's values where both hold them); 3 those of exactly
    // one layer; 4 those of either layer; 5 the source-only pieces, then the
    // overlay regions whole, with the values of the fields the source list
    // names. The pieces of one pair of polygons (one record of each layer)
    // become one record. The result dataset is opened and, once it was,
    // saved, its bounds computed and closed on every way out.
    // False, with a record, for a null argument (30042), a mode outside 0
    // to 5 (11060; the result dataset is only saved and closed), a result
    // list shorter than s + o (s for mode 5; 11061),
    // a name that no field of its layer has (11062) - these on entry,
    // nothing written - and when a step fails: no scratch data source
    // (29569), cutting or building the pieces (29320), a scratch query
    // (30042), a grid, locating the pieces, a refused write (11030) or a
    // batch not appended. Empty layers are no failure: true, nothing
    // written. After the call the builder's interval is the node-snap
    // tolerance of the scratch line dataset.
    unsigned char OverlayRegions(QlRecordset* source, QlRecordset* overlay, QlDatasetVector* result,
                                 QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                 QlArray<QlString>& resultFields, QlTopoOverlayMode mode);
    // ---- end of region overlay ----

    // ---- Line overlay ----
    // Overlays the source lines with the overlay regions into the result
    // recordset (editable, with the result fields): 0 the parts of each
    // line inside each region (a part inside two overlapping regions goes
    // to both, until the parts add up to the line), 1 the parts outside
    // every region, 2 the parts inside each region, each part once, with
    // the first region in the overlay order, then the rest. A part along a
    // region's boundary is inside it (written once by identity, with the
    // first such region; dropped by erase). Regions whose
    // geometry cannot be read are left out; source records that are not
    // lines are passed over. A piece whose region record cannot be found
    // is written with the source values only (a record 11065, level 200);
    // a piece the result refuses is passed over (11066).
    // False, nothing written: another mode (no record); a null or empty
    // source or overlay (30041 for mode 0, 29322 else); no result (11068);
    // a result list shorter than s + o (o 0 for mode 1; 11063) or a name
    // no field of its recordset has (11064); no grid over the regions
    // (11067). Progress: 0 to 100 under "叠加分析".
    unsigned char OverlayLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                               QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                               QlArray<QlString>& resultFields, QlTopoOverlayMode mode);

private:
    unsigned char IntersectLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                 QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                 QlArray<QlString>& resultFields);
    unsigned char EraseLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                             QlArray<QlString>& sourceFields, QlArray<QlString>& resultFields);
    unsigned char IdentityLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                QlArray<QlString>& resultFields);
    // The frame of the three line modes.
    unsigned char OverlayLinesWork(int mode, QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                   QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                   QlArray<QlString>& resultFields);
    // Line and point overlay: whether the lists fit (11063) and name
    // fields of their recordsets (11064); o the overlay names used.
    static bool OverlayFieldsKnown(QlRecordset& source, QlRecordset& overlay, QlRecordset& result,
                                   QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                   QlArray<QlString>& resultFields, int o);
    // The values of the overlay fields of region e of a grid (record
    // regionID), found by SeekID at its first use and kept in cache and
    // state (grown as needed); null, with a record 11065 at level 200,
    // when the record cannot be found.
    static const QlArray<QlVariant>* OverlayRegionValues(QlRecordset& overlay, int e, int regionID,
                                                         QlArray<QlString>& overlayFields,
                                                         QlArray<QlArray<QlVariant>>& cache,
                                                         QlArray<unsigned char>& state);
    // Writes geometry into result with the current source record's values
    // and, when not null, the region's. False when the result refused it
    // (11066), nothing updated.
    static bool WriteOverlayRecord(QlRecordset& result, QlGeometry* geometry, QlRecordset& source,
                                   const QlArray<QlVariant>* regionValues, QlArray<QlString>& sourceFields,
                                   QlArray<QlString>& resultFields);
    // Whether the recordset has a field of the name.
    static bool HasField(QlRecordset& recordset, const QlString& name);
    // Line and point overlay's progress: with c < 0 the range 0 to 100 and
    // the title, else the position of record c of n (clamped to 100).
    static void OverlayProgress(QlProgress& progress, int c, int n);

public:
    // ---- end of line overlay ----

    // ---- Point overlay ----
    // Overlays the source points with the overlay regions into the result
    // recordset: 0 the points inside a region (the boundary counts), with
    // both value sets, from the first region of the point's cell (smallest
    // bounds first); 1 those outside every region, with their own values;
    // every other mode all points. Records that are not points are passed
    // over. False, nothing written, for a null recordset (11068), a field
    // list refused (11063, 11064) or no grid over the regions (11067); a
    // refused or unmatched record as in OverlayLines. Progress as there.
    unsigned char OverlayPoints(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                QlArray<QlString>& resultFields, QlTopoOverlayMode mode);
    // ---- end of point overlay ----

protected:
    // Result records held in the scratch dataset beyond this count are
    // appended to the result dataset as one batch; 3000. Tests lower it.
    static int s_overlayBatch;
    // Makes the data source of the scratch dataset that holds the batches;
    // null (as it is) takes a new one of engine type 30. Tests set it.
    static QlDataSource* (*s_overlayScratch)();

private:
    // ---- Region overlay internals (QlTopoOverlay*.cpp) ----------------------------------
    // Copies both layers' polygons into regionSrc and regionTag and their
    // boundaries into a line dataset "LineDT" of the same data source,
    // cuts and cleans the lines and builds the pieces into pieces (the
    // caller owns them, also on false). False when a step fails; empty
    // layers are none.
    unsigned char OverlayProcess(QlRecordset* source, QlRecordset* overlay, QlDatasetVector* regionSrc,
                                 QlDatasetVector* regionTag, QlArray<QlGeoRegion*>& pieces);
    // The same, handing out in kept[0] and kept[1] copies of the regions
    // written into regionSrc and regionTag (QlTopoOperators::PickUpPolygon;
    // the caller deletes them, also on false), and in innerPoints the inner
    // points the polygon building found for the pieces (QlTopoBuild's
    // BuildPolygonRegions).
    unsigned char OverlayProcess(QlRecordset* source, QlRecordset* overlay, QlDatasetVector* regionSrc,
                                 QlDatasetVector* regionTag, QlArray<QlGeoRegion*>& pieces,
                                 QlArray<QlGeometry*>* kept, std::vector<QlPoint2D>* innerPoints = nullptr);
    // The six modes over the pieces' records sorted by (source id, overlay
    // id), -1 for none. A piece merged into another is deleted and its entry
    // set to null. False when the scratch dataset cannot be had (30042), a
    // write is refused (11030) or a batch is not appended (11030).
    unsigned char IntersectObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                   QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                                   QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    unsigned char EraseObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                               QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                               QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    unsigned char IdentityObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                  QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                                  QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    unsigned char SymmetricObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                   QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                                   QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    unsigned char UnionObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                               QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                               QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    unsigned char UpdateObjects(TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                                QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                                QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    // The common frame of the six modes.
    unsigned char WriteObjects(int mode, TOverlayID* ids, QlArray<QlGeoRegion*>& pieces, QlRecordset* source,
                               QlRecordset* overlay, QlDatasetVector* result, QlArray<QlString>& sourceFields,
                               QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields);
    // The values of the listed fields of every record of both recordsets
    // (one column per name, one row per record in walk order) and, per
    // layer, the pairs (row, record id) ascending by id. The record counts
    // are a hint: the tables grow by the walk, which ends at IsEOF. Both
    // recordsets are left at their end.
    unsigned char GetVariants(QlRecordset* source, QlRecordset* overlay, QlArray<QlString>& sourceFields,
                              QlArray<QlString>& overlayFields, QlArray<QlArray<QlVariant>>& sourceValues,
                              QlArray<QlArray<QlVariant>>& overlayValues, QlArray<QlPoint>& sourceIndex,
                              QlArray<QlPoint>& overlayIndex);
    // The position of the pair whose y is id in index (ascending by y,
    // count pairs), or -1.
    int FindIndex(int id, QlPoint* index, int count);
    // ---- end of region overlay internals ----

    friend class QlTopoOverlayTestAccess;

    double m_dInterval;
    QlTopoOperators m_operators;
    QlTopoBuild m_build;
};

}  // namespace Qel

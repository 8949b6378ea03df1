// QlTopoProcess: validates a topology dataset against its rules. The
// members are prepared (node snapping, crossings made vertices, ring
// orientation), the check of every rule runs over the records of its layers
// that meet the dirty area, what the checks find replaces the old error
// records of the dirty area in the point, line and region error datasets,
// and the dirty area is cleared.
//
// An error record holds a geometry showing the error and six integer
// fields: VnObjectID (the offending object), VnObjectID2 (the second object
// of a pair), VnDatasetID and VnCheckDatasetID (their datasets' GetID),
// VnException (0) and VnRuleType (the rule code).
//
// Failures answer false with a level-400 record (source file
// Src/Operation/QlTopoProcess.cpp).
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"
#include "Engine/QlTopoDTPricision.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDatasetTopo;
class QlDatasetVector;
class QlGeoLine;
class QlGeoRegion;
class QlRecordset;

class VROPERATION_API QlTopoProcess {
public:
    QlTopoProcess();
    QlTopoProcess(const QlTopoProcess& other);
    virtual ~QlTopoProcess();

    // Validates the topology dataset in its dirty area; true when it ran to
    // its end. Nothing is changed, and false answered, for a null dataset
    // (29539), a missing error or dirty-area dataset or an error dataset
    // without one of the six fields (39901), no dirty area (39900) and a
    // rule over two layers that names one dataset twice (29710). When an
    // error dataset could not be written (39902) the validation still runs
    // to its end but keeps the dirty area and answers false.
    static unsigned char ValidateTopology(QlDatasetTopo* topo);
    // Prepares the member datasets in place: node snapping by precision,
    // crossings of the line and region members made vertices, rings of the
    // region members oriented. False, nothing changed, when a member is no
    // point, line or region dataset (29582).
    static unsigned char TopoIniProcess(QlArray<QlTopoDTPricision>& members, double tolerance);

private:
    friend class QlTopoProcessTestAccess;

    // The saving forms: one record in errors per error. rs (and rs2) is a
    // recordset of the layer the errors belong to; its dataset gives the
    // dataset identifiers and the records. Inputs refused (null errors or
    // rs, arrays of different sizes, an empty geometry array): false,
    // nothing opened, geometries untouched. Otherwise errors is opened,
    // written, saved and closed; a record that cannot be added, filled or
    // stored is counted and the others still written, and any such failure
    // answers false (39902).
    //
    // Pair form: the common part of record ids[i] of rs's dataset and
    // record ids2[i] of rs2's dataset; pairs that cannot be read or have no
    // common part give no record.
    static unsigned char SaveError(QlRecordset* rs, QlRecordset* rs2, QlArray<int>& ids, QlArray<int>& ids2,
                                   int rule, QlDatasetVector* errors);
    // Identifiers form: each record of ids with its own geometry, in the
    // order the identifier query gives them.
    static unsigned char SaveError(QlRecordset* rs, QlArray<int>& ids, int rule, QlDatasetVector* errors);
    // Identifiers and points: a point at points[i] for object ids[i].
    static unsigned char SaveError(QlRecordset* rs, QlArray<int>& ids, QlArray<QlPoint2D>& points, int rule,
                                   QlDatasetVector* errors);
    // Regions (VnObjectID from each region's GetID) and lines (VnObjectID
    // not set): once past the input checks every geometry is deleted after
    // its write and its entry set to null.
    static unsigned char SaveError(QlRecordset* rs, QlArray<QlGeoRegion*>& regions, int rule,
                                   QlDatasetVector* errors);
    static unsigned char SaveError(QlRecordset* rs, QlArray<QlGeoLine*>& lines, int rule, QlDatasetVector* errors);
};

}  // namespace Qel

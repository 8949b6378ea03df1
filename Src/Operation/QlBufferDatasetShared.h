// What the buffers of datasets and recordsets share: the full query, the
// recordsets released when they go, the working equal-area system of
// sources in longitude and latitude, record writing, and the driver
// work itself (QlBuffer::DatasetWork).
#pragma once

#include <memory>
#include <vector>

#include "Base/QlString.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Project/QlPrjCoordSys.h"
#include "QlBuffer.h"
#include "QlHeldRecordset.h"

namespace Qel {

class QlDataSource;
class QlGeoRegion;

namespace QlBufferDatasetShared {

// A general query of geometry and attributes with a dynamic cursor, all
// fields.
QlQueryDef FullQuery();

// The recordset of a dataset, released when it goes.
using HeldRecordset = QlHeldRecordset;

// A dataset opened for the call when it was closed, closed again when this
// goes (or at Restore).
class OpenedForCall {
public:
    OpenedForCall() = default;
    explicit OpenedForCall(QlDataset* dataset);
    OpenedForCall(const OpenedForCall&) = delete;
    OpenedForCall& operator=(const OpenedForCall&) = delete;
    ~OpenedForCall() { Restore(); }
    bool IsOpen() const;
    void Restore();

private:
    QlDataset* m_dataset = nullptr;
    bool m_opened = false;
};

// Numeric field types a radius can be read from.
bool IsRadiusType(QlFieldInfo::FieldType type);

// Whether the records of the recordset's data source are in longitude and
// latitude.
bool IsGeographic(QlRecordset* rs);

// The working system of a geographic source: an equal-area conic projection
// in metres about a reference rectangle (standard parallels at a third and
// two thirds of its height, central meridian through its centre); a
// rectangle about the equator, where the cone flattens, gets the
// cylindrical equal-area projection.
class WorkingSystem {
public:
    explicit WorkingSystem(const QlPrjCoordSys& geographic) : m_source(geographic) {}
    bool Set(const QlRect2D& reference);
    // In place; false when a point cannot be projected or comes out not
    // finite.
    bool Forward(QlGeometry& geometry);
    bool Inverse(QlGeometry& geometry);

private:
    QlPrjCoordSys m_source;
    QlPrjCoordSys m_plane;
};

// Whether a region in longitude and latitude is one that the working system
// can give back: its bounds finite, within longitude -180 to 180 and
// latitude -90 to 90, spanning less than 180 degrees of longitude.
bool IsPlainGeographic(const QlGeometry& geometry);

// A new record of geometry with the values of the fields (read by name
// from source) and, when keyField is given, key in it; its id, or 0,
// logged (30175), when the provider refuses.
int WriteRecord(QlRecordset& target, QlGeometry& geometry, QlRecordset* source, const std::vector<QlString>& fields,
                 const QlString& keyField = QlString(), int key = 0);

// Creates in target the fields of the list that it does not have (names
// compared without case); the names of the listed fields that target has
// afterwards.
std::vector<QlString> EnsureFields(QlDatasetVector& target, const QlFieldInfos& fields);

// The non-system fields of a field list, but those named in leaveOut.
QlFieldInfos UserFields(const QlFieldInfos& fields, const std::vector<QlString>& leaveOut);

// Whether the dataset is a vector dataset of the type; 24257 logged when
// not.
bool CheckType(QlDataset* dataset, QlDataset::DatasetType type);

}  // namespace QlBufferDatasetShared

// The driver work behind the private members: what the public parameter
// record does not carry goes in Extra.
struct QlBuffer::DatasetWork {
    struct Extra {
        // When not empty: a field of the result that receives each source
        // record's ordinal (from 0, the recordset's order), so that two
        // passes over one recordset can be paired.
        QlString keyField;
    };
    static bool PerRecord(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult, QlDataset* pOutline,
                          bool fromField, const Extra& extra);
    static bool Merged(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult, QlDataset* pOutline,
                       bool fromField);
    // The recordset entry; direct: the targets are scratch datasets
    // already, written without a temporary workspace.
    static bool Recordset(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult, QlDataset* pOutline,
                          const Extra& extra, bool direct);
    static bool SideDifferent(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult, QlDataset* pOutline);
    // The pipeline of points (0) or lines (1) over groups of parts whose
    // buffers may meet, one run a group; the groups' rings together in
    // region. Groups whose boxes widened by the radius are apart have
    // buffers apart.
    static bool PipelineByGroups(int dimension, const std::vector<QlPoint2D>& points, const std::vector<int>& counts,
                                 const std::vector<double>& radii, int nBufferType, int nEndType, QlGeoRegion& region,
                                 QlGeoLine* pOutline);
    // The pipeline of the geometry's dimension over its parts.
    static bool Pipeline(int dimension, const QlPoint2D* points, const int* counts, int parts, int nBufferType,
                         int nEndType, QlGeoRegion& region, QlGeoLine* pOutline, double* pRadii);
};

}  // namespace Qel

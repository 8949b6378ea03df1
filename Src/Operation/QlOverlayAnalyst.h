// QlOverlayAnalyst: overlays a source vector dataset (points, lines or
// regions) with a region dataset into a result dataset the caller made,
// carrying chosen attribute fields of both, and clips a dataset by one
// region. The geometric work is the topology library's QlTopoOverlay.
//
// Result fields: the carried fields are created in the result under names
// of at most 30 bytes, unique ignoring case among themselves and against
// the result's existing fields ("VnID" becomes "VnID_1"; a duplicate gets
// "_n"). Without SetFields an overlay carries "VnID" of both inputs and the
// non-system fields of the source; these defaults are not kept.
//
// Failures answer false. The dataset form of Overlay logs 29321 (inputs
// refused), 29858 (result fields not built) and 29859 (a bounds query gave
// no recordset: the leftovers were written, nothing overlaid). What reached
// the result before a failure stays.
#pragma once

#include <cstdint>

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Topology/QlTopoOverlay.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDatasetVector;
class QlFieldInfos;
class QlGeoRegion;
class QlRecordset;

class VROPERATION_API QlOverlayAnalyst {
public:
    enum QlOverlayMode : int32_t {
        OverlayClip = 0,
        OverlayErase = 1,
        OverlayIdentity = 2,
        OverlayIntersect = 3,
        OverlaySymmetric = 4,
        OverlayUnion = 5,
        OverlayUpdate = 6
    };

    QlOverlayAnalyst();
    QlOverlayAnalyst(const QlOverlayAnalyst& other);
    QlOverlayAnalyst& operator=(const QlOverlayAnalyst& other);
    virtual ~QlOverlayAnalyst();

    // Below 1e-10 (or NaN) becomes 1e-10.
    void SetInterval(double interval);
    double GetInterval() const { return m_dInterval; }

    // The names of the source and operation fields to carry; both empty
    // carries the defaults.
    unsigned char SetFields(QlArray<QlString>& srcFields, QlArray<QlString>& opFields);
    // False, out unchanged, when the list is empty.
    unsigned char GetFieldSrc(QlArray<QlString>& out);
    unsigned char GetFieldOp(QlArray<QlString>& out);

    // Whole datasets: the objects outside the common extent are copied
    // unchanged in modes 1, 2, 4, 5 and 6.
    unsigned char Overlay(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result, QlOverlayMode mode);
    // The records of the two recordsets only; no log record.
    unsigned char Overlay(QlRecordset* src, QlRecordset* op, QlDatasetVector* result, QlOverlayMode mode);

    // Appends the parts of the lines or regions of src inside region, with
    // their non-system values, to result (missing fields created first).
    // Works through a scratch data source of engine type 30.
    unsigned char ClipDatasets(QlDatasetVector* src, QlGeoRegion* region, QlDatasetVector* result);

protected:
    // Records held in the clip's scratch dataset beyond this count are
    // appended as one batch; 3000. Tests lower it.
    static int s_clipBatch;

    unsigned char IsValid(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result, QlOverlayMode mode);
    unsigned char CreateDestFeilds(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result,
                                   QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                   QlArray<QlString>& destNames, QlOverlayMode mode);
    unsigned char CreateDestFeilds(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                   QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                   QlArray<QlString>& destNames, QlOverlayMode mode);
    // True when a name changed.
    unsigned char AdjustFieldNames(QlFieldInfos& fields);
    // The same, the new names also unique against reserved (not changed).
    unsigned char AdjustFieldNames(QlFieldInfos& fields, const QlArray<QlString>& reserved);

    unsigned char Overlay(QlRecordset* src, QlRecordset* op, QlDatasetVector* result, QlArray<QlString>& srcNames,
                          QlArray<QlString>& opNames, QlArray<QlString>& destNames, QlOverlayMode mode);
    unsigned char OverlayPoints(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                QlArray<QlString>& destNames, QlOverlayMode mode);
    unsigned char OverlayLines(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                               QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                               QlArray<QlString>& destNames, QlOverlayMode mode);
    unsigned char OverlayRegions(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                 QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                 QlArray<QlString>& destNames, QlOverlayMode mode);
    unsigned char SaveLeftObjects(QlDatasetVector* src, QlDatasetVector* op, QlDatasetVector* result,
                                  QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                  QlArray<QlString>& destNames, QlOverlayMode mode);
    unsigned char SaveLeftObjects(QlRecordset* src, QlRecordset* op, QlDatasetVector* result,
                                  QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                  QlArray<QlString>& destNames, QlOverlayMode mode);

private:
    // The common part of both CreateDestFeilds: srcAll and opAll every
    // field of the inputs, system fields included.
    unsigned char BuildDestFields(const QlFieldInfos& srcAll, const QlFieldInfos& opAll, QlDatasetVector* result,
                                  QlArray<QlString>& srcNames, QlArray<QlString>& opNames,
                                  QlArray<QlString>& destNames, QlOverlayMode mode);

    double m_dInterval;
    QlTopoOverlay m_TopoOverlay;
    QlArray<QlString> m_aryFieldSrc;
    QlArray<QlString> m_aryFieldOp;
};

}  // namespace Qel

// The clip of a line or region dataset by one region, buffered in a
// scratch data source of engine type 30 and appended in batches.
#include <memory>

#include "Algorithm/QlRect2D.h"
#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlOverlayAnalyst.h"

namespace Qel {

namespace {

// Runs on every return once the source exists, so early exits need no clean-up of their own. A
// source that is still open is closed before it is deleted.
struct ScratchDeleter {
    void operator()(QlDataSource* ds) const
    {
        if (ds->IsOpen())
            ds->Close();
        delete ds;
    }
};
using ScratchPtr = std::unique_ptr<QlDataSource, ScratchDeleter>;

struct GeometryDeleter {
    void operator()(QlGeometry* g) const { delete g; }
};

}  // namespace

unsigned char QlOverlayAnalyst::ClipDatasets(QlDatasetVector* src, QlGeoRegion* region, QlDatasetVector* result)
{
    if (!src || !region || !result || !region->IsValid())
        return false;
    if (src->GetType() != QlDataset::Line && src->GetType() != QlDataset::Region)
        return false;
    const QlRect2D regionBounds = region->GetBounds();
    if (regionBounds.IsEmpty() || regionBounds.IsNull())
        return false;

    // The source's fields the result lacks; a field that cannot be made
    // stops the clip before anything is written.
    QlFieldInfos fields;
    // This list serves twice: here to create what the result lacks, and in the record loop to copy
    // values by name.
    if (!src->GetFieldInfos(fields, true))
        return false;
    for (int i = 0; i < fields.GetSize(); ++i) {
        QlFieldInfo present;
        if (!result->GetFieldInfo(fields[i].m_strName, present) && !result->CreateField(fields[i])) {
            QL_LOG(LogError, 29860);
            return false;
        }
    }

    ScratchPtr scratch(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (!scratch)
        return false;
    if (!scratch->Create())
        return false;
    // The result is the template for the scratch dataset, so this has to come after the missing
    // fields were created. Otherwise SetFieldValue below could meet a name the scratch dataset
    // lacks.
    auto* temp = dynamic_cast<QlDatasetVector*>(
        scratch->CreateDatasetFrom(result->GetName(), result, result->GetCodecType()));
    if (!temp || (!temp->IsOpen() && !temp->Open()))
        return false;

    // Only source records found by the region's bounds are fetched; the exact test against the
    // region follows per record.
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = regionBounds;
    def.m_nCursorType = QlQueryDef::OpenStatic;
    QlRecordset* from = src->Query(def);
    QlRecordset* into = temp->Query(QlQueryDef());
    if (!from || !into) {
        if (from)
            src->ReleaseRecordset(from);
        return false;
    }

    const double t = src->GetToleranceNodeSnap();
    QlGeometry* geometry = nullptr;
    bool ok = true;
    // Moves the buffered records to the result. An empty buffer counts as success, so a clip that
    // keeps nothing still answers true.
    auto append = [&]() {
        if (into->GetRecordCount() > 0 && !result->Append(into, true, QlString())) {
            QL_LOG(LogError, 29860);
            return false;
        }
        return true;
    };
    for (from->MoveFirst(); ok && !from->IsEOF();) {
        // A record without a readable geometry is passed over and does not fail the clip.
        if (!from->GetGeometry(geometry) || !geometry) {
            from->MoveNext();
            continue;
        }
        QlRect2D bounds = geometry->GetBounds();
        // The margin gives a level or upright line a box with area: with t = 0.01, a line at y = 5
        // gets bounds from 4.99 to 5.01.
        bounds.Inflate(t, t);
        QlGeoRegion part;
        QlGeometry* clipped = nullptr;
        bool keep = false;
        // The answer picks the cutter: 1 clips by the part of the region within the bounds, 2 by
        // the whole region, 3 keeps the geometry uncut, and any other value drops the record.
        switch (QlGeoOperator::IsIntersectRegionWithRect(region, bounds, part, t)) {
        case 1:
            // Bounds of no area (a level or upright line without a
            // tolerance) give a part of no area, which bounds nothing: the
            // whole region clips.
            keep = QlGeoOperator::Clip(geometry, part.GetArea() > 0 ? &part : region, clipped) && clipped;
            break;
        case 2:
            keep = QlGeoOperator::Clip(geometry, region, clipped) && clipped;
            break;
        case 3:
            keep = true;
            break;
        default:
            break;
        }
        // Owns the clip result through every break below; written only borrows it or the source
        // geometry.
        std::unique_ptr<QlGeometry, GeometryDeleter> clippedHolder(clipped);
        QlGeometry* written = clipped ? clipped : geometry;
        if (keep) {
            if (into->AddNew(written, false) <= 0) {
                QL_LOG(LogError, 29860);
                ok = false;
                break;
            }
            for (int i = 0; i < fields.GetSize() && ok; ++i) {
                QlVariant value;
                if (!from->GetFieldValue(fields[i].m_strName, value) ||
                    !into->SetFieldValue(fields[i].m_strName, value)) {
                    QL_LOG(LogError, 29860);
                    // Drops the half-filled record, so it is not in the buffer.
                    into->CancelUpdate();
                    ok = false;
                }
            }
            if (!ok)
                break;
            if (into->Update() <= 0) {
                QL_LOG(LogError, 29860);
                ok = false;
                break;
            }
        }
        from->MoveNext();
        // With a limit of 3000 the batch goes out at record 3001. The recordset is released before
        // Truncate empties its dataset, and a new one is queried afterwards; without the emptying,
        // the next batch would append the same records again.
        if (into->GetRecordCount() > s_clipBatch) {
            ok = append();
            into->Close();
            temp->ReleaseRecordset(into);
            // Null tells the code after the loop that there is nothing left to append or release.
            into = nullptr;
            if (!ok)
                break;
            temp->Truncate();
            into = temp->Query(QlQueryDef());
            if (!into) {
                QL_LOG(LogError, 29860);
                ok = false;
            }
        }
    }
    // Writes the last, partly filled batch. After a failure it is discarded, while batches already
    // appended remain in the result.
    if (ok && into)
        ok = append();
    if (into) {
        into->Close();
        temp->ReleaseRecordset(into);
    }
    delete geometry;
    from->Close();
    src->ReleaseRecordset(from);
    return ok;
}

}  // namespace Qel

// The side-different buffer of a recordset: the left-side buffers and the
// right-side buffers in scratch datasets of a temporary workspace, then the
// union of the two of each source record into the result.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfos.h"
#include "Geometry/QlGeoRegion.h"
#include "QlBufferDatasetShared.h"
#include "QlBufferShared.h"

namespace Qel {

using namespace QlBufferDatasetShared;

namespace {

// Closing comes before deletion. As the deleter of the unique_ptr in SideDifferent, it runs on
// every return once the source exists, including those after a failed Create or a failed pass.
struct SideDiffSourceDeleter {
    void operator()(QlDataSource* source) const
    {
        if (source) {
            source->Close();
            delete source;
        }
    }
};

// Makes a scratch dataset of the same type as like and hands it back open, or null when it can't
// be created or opened. SideDifferent never deletes the pointer, which it uses only while the
// scratch source lives.
QlDatasetVector* SideDiffDataset(QlDataSource& scratch, QlDataset& like, const char* suffix)
{
    QlDatasetVectorInfo info;
    info.m_strName = scratch.GetUnoccupiedDatasetName(like.GetName() + suffix);
    info.m_nType = like.GetType();
    QlDatasetVector* dataset = scratch.CreateDatasetVector(info);
    if (dataset && !dataset->IsOpen() && !dataset->Open())
        return nullptr;
    return dataset;
}

// One side's buffer of a source record: its region and the kept values.
struct SideDiffPiece {
    // Owned here. The readers cast it to QlGeoRegion, and a piece of another geometry type fails
    // that cast.
    std::unique_ptr<QlGeometry> region;
    // Runs parallel to the kept field names, one value per name, so the index links the two.
    std::vector<QlVariant> values;
};

// The records of a scratch dataset by their source key (by order, -1 on,
// when there is no key field); false, logged (29635), when the query
// fails.
bool SideDiffRead(QlDatasetVector& dataset, const QlString& keyField, const std::vector<QlString>& kept,
                  std::map<int, SideDiffPiece>& pieces)
{
    HeldRecordset rs(&dataset, FullQuery());
    if (!rs) {
        QL_LOG(LogError, 29635);
        return false;
    }
    // The order key steps down on each record, skipped ones included, giving -1, -2, -3 and so on.
    int order = -1;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext(), --order) {
        QlGeometry* geometry = nullptr;
        if (!rs->GetGeometry(geometry) || !geometry) {
            // The call can fail with or without a geometry set; deleting null does nothing, so one
            // branch covers both.
            delete geometry;
            continue;
        }
        int key = order;
        if (!keyField.IsEmpty()) {
            QlVariant value;
            // A record without a key can't be paired with the other side, so it is dropped. Its
            // geometry has no owner yet and must be deleted by hand.
            if (!rs->GetFieldValue(keyField, value) || value.GetType() == QlVariant::VarNull) {
                delete geometry;
                continue;
            }
            key = int(value.ToDouble());
        }
        // When two records carry the same key, the later one replaces the region and values of the
        // earlier.
        SideDiffPiece& piece = pieces[key];
        piece.region.reset(geometry);
        piece.values.clear();
        for (const QlString& name : kept) {
            QlVariant value;
            rs->GetFieldValue(name, value);
            // Pushed even when the field could not be read; leaving it out would shift the later
            // values against their names.
            piece.values.push_back(value);
        }
    }
    return true;
}

// Adds one record with its geometry and values, and cancels the pending edit when either AddNew or
// Update fails.
bool SideDiffWrite(QlRecordset& target, QlGeometry& geometry, const std::vector<QlString>& kept,
                   const std::vector<QlVariant>& values)
{
    if (target.AddNew(&geometry, 0) <= 0) {
        target.CancelUpdate();
        QL_LOG(LogError, 30175);
        return false;
    }
    // Empty lists, as the merged case passes them, write no field. Null values are skipped, so
    // those fields stay as AddNew left them.
    for (size_t i = 0; i < kept.size() && i < values.size(); ++i)
        if (values[i].GetType() != QlVariant::VarNull)
            target.SetFieldValue(kept[i], values[i]);
    if (target.Update() <= 0) {
        target.CancelUpdate();
        QL_LOG(LogError, 30175);
        return false;
    }
    return true;
}

// A field name that no field of the recordset has.
QlString SideDiffKeyName(QlRecordset& rs)
{
    QlFieldInfos fields;
    rs.GetFieldInfos(fields);
    QlString name = "SourceKey";
    // Names are compared without regard to case: with a field "sourcekey" present the answer is
    // SourceKey_1, and with that taken too, SourceKey_2.
    for (int n = 1;; ++n) {
        bool taken = false;
        for (int i = 0; i < fields.GetSize() && !taken; ++i)
            taken = fields[i].m_strName.CompareNoCase(name) == 0;
        if (!taken)
            return name;
        name.Format("SourceKey_%d", n);
    }
}

// Appends the scratch dataset's records to target, left open or closed
// as the caller had it.
bool SideDiffAppend(QlDatasetVector& scratch, QlDataset* target)
{
    auto* into = dynamic_cast<QlDatasetVector*>(target);
    if (!into)
        return false;
    OpenedForCall open(into);
    if (!open.IsOpen()) {
        QL_LOG(LogError, 24155);
        return false;
    }
    HeldRecordset rs(&scratch, FullQuery());
    if (!rs) {
        QL_LOG(LogError, 29635);
        return false;
    }
    // A side without records counts as success, and Append is not called.
    if (rs->GetRecordCount() == 0)
        return true;
    if (!into->Append(rs.Get(), 1, QlString())) {
        QL_LOG(LogError, 30175);
        return false;
    }
    return true;
}

}  // namespace

// Both passes write to scratch datasets only, and the united records gather in r3, so pResult and
// pOutline receive records only at the end. A failed pass therefore returns before either has
// gained a record.
bool QlBuffer::DatasetWork::SideDifferent(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult,
                                          QlDataset* pOutline)
{
    if (param.nBufferType != 3)
        return false;
    if (!rs || !pResult) {
        QL_LOG(LogError, 11001);
        return false;
    }
    if (!CheckType(pResult, QlDataset::Region) || (pOutline && !CheckType(pOutline, QlDataset::Line)))
        return false;
    // A working copy, since param is const and each pass needs its own radius, radius field and
    // side.
    QlBufferParam working;
    working.dRadius = param.dRadius;
    working.strRadiusField = param.strRadiusField;
    working.dTolerance = param.dTolerance;
    working.nEndType = param.nEndType;
    working.nBufferType = param.nBufferType;
    working.nSemicircleSegments = param.nSemicircleSegments;
    working.bUnion = param.bUnion;
    working.bRadiusFromField = param.bRadiusFromField;
    working.bKeepAttributes = param.bKeepAttributes;

    std::unique_ptr<QlDataSource, SideDiffSourceDeleter> scratch(
        QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (!scratch) {
        QL_LOG(LogError, 21004);
        return false;
    }
    if (!scratch->Create()) {
        QL_LOG(LogError, 21004);
        return false;
    }
    if (!scratch->IsOpen())
        return false;
    // Without an owning source the scratch source keeps the coordinate system it was created with.
    if (QlDataSource* owner = pResult->GetDataSource())
        scratch->SetPrjCoordSys(owner->GetPrjCoordSys());
    QlDatasetVector* r1 = SideDiffDataset(*scratch, *pResult, "_Temp1");
    QlDatasetVector* l1 = pOutline ? SideDiffDataset(*scratch, *pOutline, "_Temp1") : nullptr;
    QlDatasetVector* r2 = SideDiffDataset(*scratch, *pResult, "_Temp2");
    QlDatasetVector* l2 = pOutline ? SideDiffDataset(*scratch, *pOutline, "_Temp2") : nullptr;
    QlDatasetVector* r3 = SideDiffDataset(*scratch, *pResult, "_Temp3");
    if (!r1 || !r2 || !r3 || (pOutline && (!l1 || !l2)))
        return false;

    // Each pass keeps its record's source ordinal in a field of the scratch
    // datasets, so that the sides are paired by record whatever either
    // pass left out; the field never leaves the workspace.
    Extra extra;
    // A merged buffer has no single source record, so the key stays empty and SideDiffRead falls
    // back to order keys.
    if (!param.bUnion)
        extra.keyField = SideDiffKeyName(*rs);
    // Left pass: side type 1 with the left radius and the first side radius field. The right pass
    // below uses type 2 with the second.
    working.dRadius = param.dLeftRadius;
    working.strRadiusField = param.arrSideRadiusFields[0];
    working.nBufferType = 1;
    if (!Recordset(rs, working, r1, l1, extra, true))
        return false;
    working.dRadius = param.dRightRadius;
    working.strRadiusField = param.arrSideRadiusFields[1];
    working.nBufferType = 2;
    if (!Recordset(rs, working, r2, l2, extra, true))
        return false;

    // Stays empty when attributes are not kept or the buffers are merged; then no values are read
    // or written.
    std::vector<QlString> kept;
    if (param.bKeepAttributes && !param.bUnion) {
        QlFieldInfos fields;
        rs->GetFieldInfos(fields);
        // The pairing key must not reach the result, and the side radius fields are left out when
        // radii come from fields.
        std::vector<QlString> leaveOut = {extra.keyField};
        if (param.bRadiusFromField) {
            leaveOut.push_back(param.arrSideRadiusFields[0]);
            leaveOut.push_back(param.arrSideRadiusFields[1]);
        }
        const QlFieldInfos user = UserFields(fields, leaveOut);
        if (auto* result = dynamic_cast<QlDatasetVector*>(pResult)) {
            OpenedForCall open(result);
            EnsureFields(*result, user);
        }
        // The result has been given the same user fields above, but the names used from here on
        // are those returned for r3.
        kept = EnsureFields(*r3, user);
    }
    std::map<int, SideDiffPiece> left, right;
    if (!SideDiffRead(*r1, extra.keyField, kept, left) || !SideDiffRead(*r2, extra.keyField, kept, right))
        return false;
    if (param.bUnion) {
        // One merged region a pass: the two are paired whatever their order.
        std::map<int, SideDiffPiece> all;
        // Renumbers both sides from 0, left first. One region a side gives left[0] and right[0];
        // if only the right pass made one, it becomes left[0] and right stays empty.
        int k = 0;
        for (auto* side : {&left, &right})
            for (auto& entry : *side)
                all[k++] = std::move(entry.second);
        left.clear();
        right.clear();
        if (!all.empty())
            left[0] = std::move(all.begin()->second);
        // Advancing past the first entry is valid only when there is one, hence the step of 0 for
        // an empty map.
        for (auto it = std::next(all.begin(), all.empty() ? 0 : 1); it != all.end(); ++it)
            right[int(right.size())] = std::move(it->second);
    }

    HeldRecordset out(r3, FullQuery());
    if (!out) {
        QL_LOG(LogError, 29635);
        return false;
    }
    bool ok = true;
    int failed = 0;
    if (param.bUnion) {
        if (!left.empty()) {
            auto* merged = dynamic_cast<QlGeoRegion*>(left.begin()->second.region.get());
            bool good = merged != nullptr;
            // Stops uniting at the first failure, and then nothing is written, not even the part
            // united so far.
            for (auto& entry : right)
                good = good && entry.second.region && QlBufferShared::UniteInto(*merged, *entry.second.region);
            if (!good)
                ++failed;
            else
                ok = SideDiffWrite(*out.Get(), *merged, {}, {});
        }
    } else {
        // Every key of either side, in source order: the union of the two
        // sides, or the one side a record has.
        std::vector<int> keys;
        for (auto& entry : left)
            keys.push_back(entry.first);
        // Keys found on both sides are added once: left {0, 2} and right {1, 2} give 0, 2, 1,
        // sorted to 0, 1, 2.
        for (auto& entry : right)
            if (!left.count(entry.first))
                keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        for (int key : keys) {
            auto l = left.find(key), r = right.find(key);
            // Attribute values come from the left piece when there is one, else from the right.
            SideDiffPiece& first = l != left.end() ? l->second : r->second;
            auto* region = dynamic_cast<QlGeoRegion*>(first.region.get());
            if (!region)
                continue;
            if (l != left.end() && r != right.end() && r->second.region &&
                !QlBufferShared::UniteInto(*region, *r->second.region)) {
                // A failed union costs this record only and the loop goes on, whereas a failed
                // write below ends it.
                ++failed;
                continue;
            }
            if (!SideDiffWrite(*out.Get(), *region, kept, first.values)) {
                ok = false;
                break;
            }
        }
    }
    // The writing recordset on r3 is released before SideDiffAppend opens another one to read it.
    out.Release();
    // Logged once, however many records failed.
    if (failed > 0) {
        QL_LOG(LogError, 30177);
        ok = false;
    }
    // Runs even after failures, so the records that did succeed reach the result although the
    // answer is false.
    if (!SideDiffAppend(*r3, pResult))
        ok = false;
    // The outlines of the first pass, then of the second.
    if (pOutline && (!SideDiffAppend(*l1, pOutline) || !SideDiffAppend(*l2, pOutline)))
        ok = false;
    return ok;
}

unsigned char QlBuffer::CreateBufferSIDEDIFF(QlRecordset* pRecordset, const QlBufferParam& param, QlDataset* pResult,
                                             QlDataset* pOutlineResult)
{
    // SideDifferent takes no lock itself, so it is held here for the whole run.
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    return DatasetWork::SideDifferent(pRecordset, param, pResult, pOutlineResult) ? 1 : 0;
}

}  // namespace Qel

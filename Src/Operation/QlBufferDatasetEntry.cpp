// The buffers of a dataset or a recordset by a parameter record: the
// checks, the query with the radius fields under aliases, the driver choice,
// the temporary workspace and the copy-back; and BuildRegionTest.
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlFieldInfos.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlBufferDatasetShared.h"
#include "QlBufferShared.h"

namespace Qel {

using namespace QlBufferDatasetShared;

namespace {

// Closes the source before deleting it. Held in a unique_ptr, it runs on each return path of
// Recordset, failures included, so the temporary workspace does not outlive the call.
struct EntrySourceDeleter {
    void operator()(QlDataSource* source) const
    {
        if (source) {
            source->Close();
            delete source;
        }
    }
};
using EntryScratch = std::unique_ptr<QlDataSource, EntrySourceDeleter>;

// A dataset of the scratch source named after like with the suffix, of
// like's type, opened; null when it cannot be made.
QlDatasetVector* EntryScratchDataset(QlDataSource& scratch, QlDataset& like, const char* suffix)
{
    // The suffix is joined to the name first and the scratch source then picks a free variant, so
    // Roads asks for Roads_Temp. The pointer is borrowed: nothing here deletes the dataset, and it
    // must not be used after the scratch source is gone.
    QlDatasetVectorInfo info;
    info.m_strName = scratch.GetUnoccupiedDatasetName(like.GetName() + suffix);
    info.m_nType = like.GetType();
    QlDatasetVector* dataset = scratch.CreateDatasetVector(info);
    if (dataset && !dataset->IsOpen() && !dataset->Open())
        return nullptr;
    return dataset;
}

// Appends every record of the scratch dataset to target, which is opened
// for it when closed and left as the caller had it; false, logged (29635
// for the query, 30175 for the append), on failure.
bool EntryCopyBack(QlDatasetVector& scratch, QlDataset* target, bool keepFields)
{
    // A null target and one that is not a vector dataset both end here, since the cast gives null
    // for either.
    auto* into = dynamic_cast<QlDatasetVector*>(target);
    if (!into)
        return false;
    OpenedForCall open(into);
    if (!open.IsOpen()) {
        QL_LOG(LogError, 24155);
        return false;
    }
    // The fields have to exist in the target before Append runs, so that the appended records have
    // somewhere to put their attributes. Recordset asks for this for regions and not for outlines.
    if (keepFields) {
        QlFieldInfos fields;
        scratch.GetFieldInfos(fields, 1);
        EnsureFields(*into, UserFields(fields, {}));
    }
    HeldRecordset rs(&scratch, FullQuery());
    if (!rs) {
        QL_LOG(LogError, 29635);
        return false;
    }
    // An empty scratch dataset counts as success: the buffering may have produced nothing, and
    // then there is nothing to append.
    if (rs->GetRecordCount() == 0)
        return true;
    if (!into->Append(rs.Get(), 1, QlString())) {
        QL_LOG(LogError, 30175);
        return false;
    }
    return true;
}

// The common checks of both entries after the null test: the segments
// (21001) and the radius (30171).
bool EntryCheckParam(const QlBuffer::QlBufferParam& param)
{
    // Both ends are allowed: 4 and 200 pass, 3 and 201 are refused.
    if (param.nSemicircleSegments < 4 || param.nSemicircleSegments > 200) {
        QL_LOG(LogError, 21001);
        return false;
    }
    const bool sides = param.nBufferType == 3;
    // The size is tested without its sign, so -5 passes while 0 and 1e-11 fail. Writing it as a
    // negated >= also refuses NaN. A radius from a field or a type 3 buffer skips the size test,
    // yet dRadius must still be finite, even where it is not the radius used. Type 3 with fixed
    // radii needs both side radii finite, and zero is accepted there.
    if ((!param.bRadiusFromField && !sides && !(std::fabs(param.dRadius) >= 1e-10)) ||
        !std::isfinite(param.dRadius) ||
        (sides && !param.bRadiusFromField &&
         !(std::isfinite(param.dLeftRadius) && std::isfinite(param.dRightRadius)))) {
        QL_LOG(LogError, 30171);
        return false;
    }
    return true;
}

// The stored name of the dataset's field called name (without case);
// empty when there is none.
QlString EntryFieldName(QlDatasetVector& dataset, const QlString& name)
{
    // Returning the stored spelling lets the caller put the source's own name in the query: asked
    // for WIDTH, a field stored as Width gives Width. The first match wins, and an empty name
    // matches nothing.
    QlFieldInfos fields;
    dataset.GetFieldInfos(fields, 0);
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!name.IsEmpty() && fields[i].m_strName.CompareNoCase(name) == 0)
            return fields[i].m_strName;
    return QlString();
}

// The answer of the source for the name, or the name itself.
QlString EntryAlias(QlDatasetVector& source, const char* name)
{
    const QlString alias = source.GetUnoccupiedFieldName(QlString(name));
    return alias.IsEmpty() ? QlString(name) : alias;
}

// Runs the body of an entry and turns its bool into 1 or 0. Running out of memory and asking a
// container for too great a length are both logged as 11023 and give 0; other exceptions pass
// through to the caller.
template <class Work>
unsigned char EntryGuarded(Work work)
{
    try {
        return work() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11023);
    } catch (const std::length_error&) {
        QL_LOG(LogError, 11023);
    }
    return 0;
}

}  // namespace

bool QlBuffer::DatasetWork::Recordset(QlRecordset* rs, const QlBufferParam& param, QlDataset* pResult,
                                      QlDataset* pOutline, const Extra& extra, bool direct)
{
    if (!rs || !pResult) {
        QL_LOG(LogError, 11001);
        return false;
    }
    // Type 3 leaves before the parameter check, the opening of the datasets and the scratch
    // workspace below, so none of these steps apply to it in this method.
    if (param.nBufferType == 3)
        return SideDifferent(rs, param, pResult, pOutline);
    if (!EntryCheckParam(param))
        return false;
    // These values are static and shared between calls, which is why the entries take the lock
    // before coming here. A radius of -3 is stored as -3, 3 and 9: signed, absolute and squared.
    m_nSemicircleSegmentsEx = param.nSemicircleSegments;
    m_dBufferRadiusEx = param.dRadius;
    m_dBufferRadiusExAbs = std::fabs(param.dRadius);
    m_dBufferRadius2Ex = param.dRadius * param.dRadius;
    OpenedForCall result(pResult);
    if (!result.IsOpen()) {
        QL_LOG(LogError, 24155);
        return false;
    }
    if (!CheckType(pResult, QlDataset::Region) || (pOutline && !CheckType(pOutline, QlDataset::Line)))
        return false;
    // No input records is an error here, unlike an empty scratch dataset in EntryCopyBack.
    if (rs->GetRecordCount() == 0) {
        QL_LOG(LogError, 21003);
        return false;
    }
    OpenedForCall outline(pOutline);
    if (pOutline && !outline.IsOpen()) {
        QL_LOG(LogError, 24155);
        return false;
    }

    // Buffers of one region per record go into scratch datasets first.
    QlDataset* regionTarget = pResult;
    // The caller's own datasets are the default targets. They stay in place if the scratch
    // workspace cannot be opened or its datasets cannot be made, so the buffers are then written
    // directly.
    QlDataset* outlineTarget = pOutline;
    // Declared after the two open guards, so it is destroyed before them: the scratch source is
    // closed while the caller's datasets are still open.
    EntryScratch scratch;
    QlDatasetVector* scratchRegions = nullptr;
    QlDatasetVector* scratchOutlines = nullptr;
    // A result in a temporary workspace takes the buffers itself: there
    // they would only be written twice.
    const QlDataSource* owner = pResult->GetDataSource();
    if (!param.bUnion && !direct && !(owner && owner->GetEngineType() == QlEngineTypes::Wdb)) {
        scratch.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
        // Having no source object at all ends the call, whereas a failed Create below is logged
        // and the work goes on without scratch datasets.
        if (!scratch) {
            QL_LOG(LogError, 21004);
            return false;
        }
        if (!scratch->Create())
            QL_LOG(LogError, 21004);
        if (QlDataSource* owner = pResult->GetDataSource())
            scratch->SetPrjCoordSys(owner->GetPrjCoordSys());
        if (scratch->IsOpen()) {
            scratchRegions = EntryScratchDataset(*scratch, *pResult, "_Temp");
            if (scratchRegions && pOutline) {
                scratchOutlines = EntryScratchDataset(*scratch, *pOutline, "_Temp");
                // Regions and outlines go through scratch together or not at all. If the outline
                // dataset fails, the region one is dropped too, and both targets remain the
                // caller's.
                if (!scratchOutlines)
                    scratchRegions = nullptr;
            }
        }
        if (scratchRegions) {
            regionTarget = scratchRegions;
            outlineTarget = scratchOutlines;
        }
    }

    // The last bool given to Merged, and the one before extra in PerRecord, says whether the
    // radius is read from a field. Only PerRecord receives extra.
    bool ok;
    if (param.bRadiusFromField)
        ok = param.bUnion ? Merged(rs, param, regionTarget, outlineTarget, true)
                          : PerRecord(rs, param, regionTarget, outlineTarget, true, extra);
    else
        ok = param.bUnion ? Merged(rs, param, regionTarget, outlineTarget, false)
                          : PerRecord(rs, param, regionTarget, outlineTarget, false, extra);

    // What the driver wrote goes to the caller's datasets, also after a
    // failure (what was written before it stays, as in the caller's own).
    if (scratchRegions) {
        // A failed copy turns the result false without stopping the outline copy, and a successful
        // copy does not hide an earlier failure of the driver. Kept attributes go to the regions
        // alone.
        if (!EntryCopyBack(*scratchRegions, pResult, param.bKeepAttributes != 0))
            ok = false;
        if (scratchOutlines && !EntryCopyBack(*scratchOutlines, pOutline, false))
            ok = false;
    }
    return ok;
}

unsigned char QlBuffer::CreateBuffer(QlRecordset* pRecordset, const QlBufferParam& param, QlDataset* pResult,
                                     QlDataset* pOutlineResult)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    // The caller's recordset is used as it is: the radius field names are neither looked up nor
    // given aliases here, as they are in the dataset overload.
    return EntryGuarded([&] {
        return DatasetWork::Recordset(pRecordset, param, pResult, pOutlineResult, DatasetWork::Extra(), false);
    });
}

unsigned char QlBuffer::CreateBuffer(QlDataset* pSource, const QlBufferParam& param, QlDataset* pResult,
                                     QlDataset* pOutlineResult)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    return EntryGuarded([&] {
        if (!pSource || !pResult) {
            QL_LOG(LogError, 11001);
            return false;
        }
        // Checked before anything is opened or queried. For type 3 this is the check that counts,
        // because Recordset hands that type on before its own.
        if (!EntryCheckParam(param))
            return false;
        // Recordset sets the same values again, but not for type 3, which therefore relies on this
        // place.
        m_nSemicircleSegmentsEx = param.nSemicircleSegments;
        m_dBufferRadiusEx = param.dRadius;
        m_dBufferRadiusExAbs = std::fabs(param.dRadius);
        m_dBufferRadius2Ex = param.dRadius * param.dRadius;
        // A copy, because the alias step below replaces the radius field names and the caller's
        // parameters are const.
        QlBufferParam working = param;
        OpenedForCall result(pResult), opened(pSource);
        if (!result.IsOpen() || !opened.IsOpen()) {
            QL_LOG(LogError, 24155);
            return false;
        }
        auto* source = dynamic_cast<QlDatasetVector*>(pSource);
        if (!source || !pSource->IsVector()) {
            QL_LOG(LogError, 24257);
            return false;
        }
        QlQueryDef def = FullQuery();
        if (param.bRadiusFromField) {
            // When attributes are to be kept, the user fields are listed in the query beside the
            // radius alias, so that the per-record work finds them in the recordset. A union does
            // not ask for them.
            if (param.bKeepAttributes && !param.bUnion) {
                QlFieldInfos fields;
                source->GetFieldInfos(fields, 1);
                const QlFieldInfos user = UserFields(fields, {});
                for (int i = 0; i < user.GetSize(); ++i)
                    def.m_fields.Add(user[i].m_strName);
            }
            // The radius fields reach the drivers under aliases of their
            // own; the names are checked against the source's fields before
            // they go into the query.
            auto alias = [&](const QlString& field, const char* name, QlString& into) {
                // For a field stored as Width and a free name TempName, the query gets "Width as
                // TempName" and the working parameters then name TempName. A missing or empty
                // field name stops the call with 19005 before any query is made.
                const QlString stored = EntryFieldName(*source, field);
                if (stored.IsEmpty()) {
                    QL_LOG(LogError, 19005);
                    return false;
                }
                const QlString a = EntryAlias(*source, name);
                def.m_fields.Add(stored + " as " + a);
                into = a;
                return true;
            };
            // The two sides start from different names, so their aliases do not clash even when
            // both sides use the same field.
            if (param.nBufferType == 3) {
                if (!alias(param.arrSideRadiusFields[0], "TempName1", working.arrSideRadiusFields[0]) ||
                    !alias(param.arrSideRadiusFields[1], "TempName2", working.arrSideRadiusFields[1]))
                    return false;
            } else if (!alias(param.strRadiusField, "TempName", working.strRadiusField)) {
                return false;
            }
        }
        HeldRecordset rs(source, def);
        if (!rs) {
            QL_LOG(LogError, 29635);
            return false;
        }
        // The working copy goes on, not param: the radius must be looked up by the alias that the
        // query defined.
        return DatasetWork::Recordset(rs.Get(), working, pResult, pOutlineResult, DatasetWork::Extra(), false);
    });
}

// Turns each usable source record into one straight segment from its first point to its last,
// builds a single region from all the segments and writes it as one record to the result. It gives
// 0 when no region can be built.
unsigned char QlBuffer::BuildRegionTest(QlDataset* pSource, QlDataset* pResult)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    return EntryGuarded([&] {
        if (!pSource || !pResult) {
            QL_LOG(LogError, 11001);
            return false;
        }
        auto* source = dynamic_cast<QlDatasetVector*>(pSource);
        auto* result = dynamic_cast<QlDatasetVector*>(pResult);
        if (!source || !result)
            return false;
        OpenedForCall openSource(source), openResult(result);
        QlQueryDef def = FullQuery();
        def.m_nCursorType = QlQueryDef::OpenStatic;
        HeldRecordset in(source, def);
        HeldRecordset out(result, FullQuery());
        if (!in || !out)
            return false;
        // One segment per record is the most that can be needed, so the count sizes the array and
        // also bounds the loop. With no records, one element is still allocated and the count test
        // at the end refuses the empty set.
        const int records = in->GetRecordCount();
        std::unique_ptr<QlLineSegEx[]> pieces(new QlLineSegEx[size_t(records > 0 ? records : 1)]);
        int count = 0;
        QlGeometry* read = nullptr;
        std::unique_ptr<QlGeometry> held;
        for (in->MoveFirst(); !in->IsEOF() && count < records; in->MoveNext()) {
            const bool got = in->GetGeometry(read) != 0;
            // GetGeometry may hand back the same object that held already owns. Letting go first
            // keeps reset from deleting the geometry that is about to be read.
            held.release();
            held.reset(read);
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            if (!got || !read || !read->GetSpatialData(points, counts, parts, 0) || parts < 1)
                continue;
            // The points of all parts lie one after another, so the sum gives the index of the
            // last one: parts of 3 and 2 points give 5, and the segment runs from points[0] to
            // points[4]. The points between are ignored, and negative counts add nothing.
            int total = 0;
            for (int k = 0; k < parts; ++k)
                total += counts[k] > 0 ? counts[k] : 0;
            // Records with fewer than two points or with a coordinate that is not finite are
            // passed over without failing the call. As count does not move, the segments stay
            // packed at the front of the array.
            if (total < 2 || !QlBufferShared::Finite(points.GetData(), total))
                continue;
            pieces[size_t(count)].pntStart = points[0];
            pieces[size_t(count)].pntEnd = points[total - 1];
            ++count;
        }
        QlGeoRegion region;
        QlArray<QlPoint2D> traced;
        // The order matters: the count is tested before the segments are used, and the region is
        // looked at only after it was built.
        if (count < 1 || !BuildRegion(pieces.get(), count, region, traced, 0, nullptr) || !region.IsValid())
            return false;
        return WriteRecord(*out.Get(), region, nullptr, {}) > 0;
    });
}

}  // namespace Qel

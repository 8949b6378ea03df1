// The dataset buffers: every object of a vector dataset buffered into new
// records of a region dataset, optionally replaced by their union; and the
// parts of a line written as records of their own.
#include "QlBuffer.h"

#include <functional>
#include <memory>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlBufferDatasetShared.h"
#include "QlBufferShared.h"

namespace Qel {

namespace {

// Both dataset buffers run through one routine; they differ only in the source types accepted and
// in the callback that buffers one geometry. A static cursor reads the source while a dynamic
// cursor writes the result and the new ids are gathered. For a union those ids are read back,
// united and stored as one record, and only then are the single buffers deleted. The entries hold
// the process-wide lock, which has to be recursive because the callbacks enter the public geometry
// buffers again.
QlQueryDef BufferQuery(QlQueryDef::CursorType cursor)
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    def.m_nCursorType = cursor;
    return def;
}

// A new record holding geometry; its id, or 0 when the provider refused it
// (logged).
int BufferWrite(QlRecordset& rs, QlGeometry& geometry)
{
    return QlBufferDatasetShared::WriteRecord(rs, geometry, nullptr, {});
}

using BufferRecordset = QlBufferDatasetShared::HeldRecordset;

using BufferOne = std::function<bool(QlGeometry&, QlGeoRegion&)>;

// The dataset buffer of both forms: accepts(type) tells the source types
// taken, buffer makes the buffer of one geometry.
bool BufferDataset(QlDataset* pSource, QlDataset* pResult, bool unite, bool (*accepts)(int),
                   const BufferOne& buffer)
{
    if (!pSource || !pResult) {
        QL_LOG(LogError, 11001);
        return false;
    }
    if (!pSource->IsVector() || !pResult->IsVector() || pResult->GetType() != QlDataset::Region ||
        !accepts(pSource->GetType()))
        return false;
    auto* source = dynamic_cast<QlDatasetVector*>(pSource);
    auto* result = dynamic_cast<QlDatasetVector*>(pResult);
    if (!source || !result)
        return false;
    // Remembered because only a source that was closed on entry is closed again; every exit below
    // has to honour it.
    const bool wasOpen = source->IsOpen() != 0;
    if (!wasOpen && !source->Open())
        return false;
    std::vector<int> added;
    {
        // The enclosing block ends the life of both recordsets before the union step opens the
        // result again.
        BufferRecordset in(source, BufferQuery(QlQueryDef::OpenStatic));
        if (!in) {
            if (!wasOpen)
                source->Close();
            return false;
        }
        // Unlike the source, a result opened here stays open after the call.
        if (!result->IsOpen() && !result->Open()) {
            // The recordset is let go before its dataset is closed, here and after the loop.
            in.Release();
            if (!wasOpen)
                source->Close();
            return false;
        }
        BufferRecordset out(result, BufferQuery(QlQueryDef::OpenDynamic));
        bool written = out.Get() != nullptr;
        // One pointer serves the whole loop: GetGeometry receives it again for each record, and
        // what it holds at the end is deleted once.
        QlGeometry* geometry = nullptr;
        QlGeoRegion region;
        for (in->MoveFirst(); written && !in->IsEOF(); in->MoveNext()) {
            if (!in->GetGeometry(geometry) || !geometry)
                continue;
            region.Clear();
            // An object whose buffer fails or is not valid is skipped and does not fail the call.
            if (!buffer(*geometry, region) || !region.IsValid())
                continue;
            // A refused write ends the loop; the records written before it stay in the result.
            const int id = BufferWrite(*out.Get(), region);
            if (id <= 0)
                written = false;
            else
                added.push_back(id);
        }
        delete geometry;
        in.Release();
        if (!wasOpen)
            source->Close();
        if (!written)
            return false;
    }
    // Without a new record there is nothing to unite, and the call still succeeds.
    if (!unite || added.empty())
        return true;

    // The union of the records this call added, written first; the single
    // buffers go once it is stored.
    QlGeoRegion total;
    {
        QlQueryDef def = BufferQuery(QlQueryDef::OpenStatic);
        def.m_nQueryType = QlQueryDef::IDs;
        for (int id : added)
            def.m_ids.Add(id);
        BufferRecordset back(result, def);
        if (!back)
            return false;
        QlGeometry* geometry = nullptr;
        bool any = false, united = true;
        for (back->MoveFirst(); united && !back->IsEOF(); back->MoveNext()) {
            if (!back->GetGeometry(geometry) || !geometry)
                continue;
            // The first region starts the total and the later ones are united into it in turn: for
            // A, B and C the total is A, then A with B, then that with C.
            if (!any) {
                const QlGeoRegion* first = dynamic_cast<const QlGeoRegion*>(geometry);
                united = first != nullptr;
                if (first)
                    total = *first;
                any = true;
            } else {
                united = QlBufferShared::UniteInto(total, *geometry);
            }
        }
        delete geometry;
        // Nothing has been deleted yet, so a failure up to here leaves the single buffers in
        // place.
        if (!any || !united)
            return false;
    }
    BufferRecordset out(result, BufferQuery(QlQueryDef::OpenDynamic));
    if (!out || BufferWrite(*out.Get(), total) <= 0)
        return false;
    // The write cursor is let go before records are deleted through the dataset itself.
    out.Release();
    return result->DeleteRecords(added.data(), int(added.size())) != 0;
}

bool BufferClassicTypes(int type)
{
    return type == QlDataset::Point || type == QlDataset::Line || type == QlDataset::Region;
}

bool BufferTwoDistanceTypes(int type) { return type == QlDataset::Line || type == QlDataset::Region; }

}  // namespace

unsigned char QlBuffer::CreateBuffer(QlDataset* pSource, QlDataset* pResult, unsigned char bUnion)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    return BufferDataset(pSource, pResult, bUnion != 0, &BufferClassicTypes,
                         [](QlGeometry& g, QlGeoRegion& region) { return CreateBuffer(&g, region) != 0; });
}

unsigned char QlBuffer::CreateBuffer(QlDataset* pSource, QlDataset* pResult, double dDist1, double dDist2,
                                     int nSide, unsigned char bUnion)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    // Capturing by reference is sound because BufferDataset calls the function only while this
    // call runs and does not store it.
    return BufferDataset(pSource, pResult, bUnion != 0, &BufferTwoDistanceTypes, [&](QlGeometry& g, QlGeoRegion& r) {
        return CreateBuffer(&g, r, dDist1, dDist2, nSide) != 0;
    });
}

unsigned char QlBuffer::SaveOutLine(QlDataset* pDataset, QlGeoLine* pLine)
{
    if (!pDataset || !pLine)
        return true;
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    auto* dataset = dynamic_cast<QlDatasetVector*>(pDataset);
    if (!dataset)
        return false;
    BufferRecordset out(dataset, BufferQuery(QlQueryDef::OpenDynamic));
    if (!out)
        return false;
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!pLine->GetSpatialData(points, counts, parts, 0))
        return false;
    QlGeoLine part;
    // Start of part k in the flat point array: counts 3, 2 and 4 give starts 0, 3 and 5.
    int from = 0;
    for (int k = 0; k < parts; ++k) {
        // A failure stops here, and the parts already written remain.
        if (!part.Make(points.GetData() + from, counts[k]) || BufferWrite(*out.Get(), part) <= 0)
            return false;
        from += counts[k];
    }
    return true;
}

}  // namespace Qel

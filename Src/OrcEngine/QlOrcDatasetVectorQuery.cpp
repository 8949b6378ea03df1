// QlOrcDatasetVector: the queries that hand out recordsets, the recordset
// list and its release. Every operation that creates, lists or releases a
// recordset holds the query lock while it works (a recursive lock: the
// creation of a recordset with link items queries the linked datasets,
// which take their own).
#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Engine/QlQueryDef.h"
#include "OrcEngine/QlOrcCacheRecordset.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <memory>

namespace Qel {

namespace {

const int kMsgNotReleased = 24157;
const int kMsgDynamicWithLinks = 29188;
const int kMsgDatasetClosed = 29579;

// The recordset listed once its creation succeeded; destroyed (null) when
// it failed.
template <class Recordset>
QlRecordset* Listed(QlRecordsets& list, std::unique_ptr<Recordset> recordset, bool created)
{
    if (!created)
        return nullptr;
    list.Add(recordset.get());
    return recordset.release();
}

// The recordset created by the definition, or null.
QlRecordset* Created(QlRecordsets& list, std::unique_ptr<QlOrcRecordset> recordset, const QlQueryDef& query)
{
    const bool created = recordset->Create(query) != 0;
    return Listed(list, std::move(recordset), created);
}

// A definition of the type, options and mode, the rest at its defaults.
QlQueryDef Definition(QlQueryDef::QueryType type, QlQueryDef::QueryOption options, QlQueryDef::QueryMode mode)
{
    QlQueryDef query;
    query.m_nQueryType = type;
    query.m_nOptions = options;
    query.m_nMode = mode;
    return query;
}

// The recordset class of a definition's cursor type: the edit cursor for a
// dynamic one, else the read cursor.
std::unique_ptr<QlOrcRecordset> NewRecordset(QlOrcDatasetVector* dataset, const QlQueryDef& query)
{
    if (query.m_nCursorType == QlQueryDef::OpenDynamic)
        return std::unique_ptr<QlOrcRecordset>(new QlOrcEditRecordset(dataset));
    return std::unique_ptr<QlOrcRecordset>(new QlOrcRecordset(dataset));
}

}  // namespace

QlRecordset* QlOrcDatasetVector::Query(const QlQueryDef& queryDef)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    if (!IsOpen())
        return nullptr;
    QlQueryDef query = queryDef;
    // A grouping or a sort gives a static cursor; a grouping reads
    // attributes only. The texts themselves pass as they are.
    QlString text = query.m_strGroupBy;
    text.MakeUpper();
    if (text.Find("GROUP BY") >= 0) {
        query.m_nCursorType = QlQueryDef::OpenStatic;
        query.m_nOptions = QlQueryDef::Attribute;
    }
    text = query.m_strSort;
    text.MakeUpper();
    if (text.Find("ORDER BY") >= 0)
        query.m_nCursorType = QlQueryDef::OpenStatic;
    // The edit cursor reads one table: joins and links need a static one.
    if (query.m_nCursorType == QlQueryDef::OpenDynamic &&
        (query.m_joinItems.GetSize() > 0 || query.m_linkItems.GetSize() > 0)) {
        QL_LOG(LogError, kMsgDynamicWithLinks);
        return nullptr;
    }
    return Created(m_recordsets, NewRecordset(this, query), query);
}

QlRecordset* QlOrcDatasetVector::QueryWithBounds(const QlRect2D& bounds, QlQueryDef::QueryOption options,
                                                 QlQueryDef::QueryMode mode)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    if (!IsOpen())
        return nullptr;
    QlQueryDef query = Definition(QlQueryDef::Bounds, options, mode);
    query.m_bounds = bounds;
    // A read cursor, whatever the definition's cursor type says.
    return Created(m_recordsets, std::unique_ptr<QlOrcRecordset>(new QlOrcRecordset(this)), query);
}

QlRecordset* QlOrcDatasetVector::QueryWithIDs(int* ids, int count, QlQueryDef::QueryOption options,
                                              QlQueryDef::QueryMode mode)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    if (!IsOpen())
        return nullptr;
    QlQueryDef query = Definition(QlQueryDef::IDs, options, mode);
    for (int i = 0; ids && i < count; ++i)
        query.m_ids.Add(ids[i]);
    // The default cursor type: an edit cursor. No IDs: Create refuses.
    return Created(m_recordsets, NewRecordset(this, query), query);
}

// With the local-cache option the tile is read from its cache pair;
// otherwise a read recordset of the tile's geometries.
QlRecordset* QlOrcDatasetVector::QueryWithLibTileID(int tile, QlArray<QlString>& fields, double granule)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    if (!IsOpen()) {
        QL_LOG(LogError, kMsgDatasetClosed);
        return nullptr;
    }
    if (HasFlag(0x80)) {
        std::unique_ptr<QlOrcCacheRecordset> recordset(new QlOrcCacheRecordset(this));
        recordset->SetTileID(tile);
        const bool opened = recordset->OpenCache(fields) != 0;
        return Listed(m_recordsets, std::move(recordset), opened);
    }
    QlQueryDef query = Definition(QlQueryDef::General, QlQueryDef::Geometry, QlQueryDef::GeneralQuery);
    query.m_nCursorType = QlQueryDef::OpenStatic;
    query.m_strFilter.Format("%s.VnLibTileID = %d", GetTableName().Cstr(), tile);
    query.m_dGranule = granule;
    return Created(m_recordsets, std::unique_ptr<QlOrcRecordset>(new QlOrcRecordset(this)), query);
}

QlRecordset* QlOrcDatasetVector::Query2(QlLinkItem& link)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    if (!IsOpen())
        return nullptr;
    std::unique_ptr<QlOrcRecordset> recordset(new QlOrcRecordset(this));
    const bool created = recordset->Create2(link) != 0;
    return Listed(m_recordsets, std::move(recordset), created);
}

QlRecordset* QlOrcDatasetVector::GetRecordsetAt(int index)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    return index >= 0 && index < m_recordsets.GetSize() ? m_recordsets[index] : nullptr;
}

unsigned char QlOrcDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (m_recordsets[i] == recordset)
            return m_recordsets.ReleaseAt(i) ? 1 : 0;
    QL_LOG(LogError, kMsgNotReleased);
    return 0;
}

unsigned char QlOrcDatasetVector::ReleaseRecordset(int index)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    if (m_recordsets.ReleaseAt(index))
        return 1;
    QL_LOG(LogError, kMsgNotReleased);
    return 0;
}

}  // namespace Qel

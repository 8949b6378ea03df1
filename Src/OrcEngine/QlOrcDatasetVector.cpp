#include "OrcEngine/QlOrcDatasetVector.h"

#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlRecordset.h"
#include "OrcEngine/QlOrcCacheRecordset.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <memory>

namespace Qel {

QlOrcDatasetVector::QlOrcDatasetVector() { m_nMaxGeoSize = 256; }

QlOrcDatasetVector::QlOrcDatasetVector(QlOrcDataSource* dataSource, const QlString& name, const QlString& tableName,
                                       DatasetType type)
{
    m_pDataSource = dataSource;
    m_info.m_strName = name;
    m_info.m_nType = type;
    m_strTableName = tableName;
    m_nMaxGeoSize = 256;
}

QlOrcDatasetVector::~QlOrcDatasetVector()
{
    Close();
    // The dataset owns its sub-datasets.
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        delete m_subDatasets[i];
    m_subDatasets.RemoveAll();
}

QlRecordset* QlOrcDatasetVector::Query(const QlQueryDef&) { return nullptr; }

QlRecordset* QlOrcDatasetVector::Query2(QlLinkItem& link)
{
    if (!IsOpen())
        return nullptr;
    std::unique_ptr<QlOrcRecordset> recordset(new QlOrcRecordset(this));
    if (!recordset->Create2(link))
        return nullptr;
    m_recordsets.Add(recordset.get());
    return recordset.release();
}

void QlOrcDatasetVector::U_CreateLinkDatasource(QlDsConnection& connection)
{
    for (int i = 0; i < m_linkDatasources.GetSize(); ++i)
        if (m_linkDatasources[i]->GetConnectionInfo() == connection)
            return;
    QlDataSource* source = QlDataSourceManager::CreateDataSource(connection.m_nEngineType);
    if (!source)
        return;
    source->GetConnectionInfo() = connection;
    source->Open();
    m_linkDatasources.Add(source);
}
unsigned char QlOrcDatasetVector::Append(QlRecordset*, unsigned char, QlString) { return 0; }
int QlOrcDatasetVector::GetRecordsetCount() { return m_recordsets.GetSize(); }

QlRecordset* QlOrcDatasetVector::GetRecordsetAt(int index)
{
    return index >= 0 && index < m_recordsets.GetSize() ? m_recordsets[index] : nullptr;
}

unsigned char QlOrcDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (m_recordsets[i] == recordset)
            return ReleaseRecordset(i);
    return 0;
}

unsigned char QlOrcDatasetVector::ReleaseRecordset(int index) { return m_recordsets.ReleaseAt(index) ? 1 : 0; }
unsigned char QlOrcDatasetVector::DeleteRecords(const int*, int) { return 0; }
int QlOrcDatasetVector::LoadRTreeLeaf(int leaf, QlStream& stream)
{
    const unsigned long long before = stream.GetPosition();
    if (QlOrcSpatialIndex(this).LoadRTreeLeaf(leaf, stream) != 0)
        return 0;
    const unsigned long long added = stream.GetPosition() - before;
    return added > 0x7FFFFFFFULL ? 0 : static_cast<int>(added);
}

unsigned char QlOrcDatasetVector::StoreRTreeLeaf(int leaf, QlStream& stream)
{
    return QlOrcSpatialIndex(this).StoreRTreeLeaf(leaf, stream);
}

unsigned char QlOrcDatasetVector::StatisticIndex(QlDataSource* dataSource)
{
    return QlOrcSpatialIndex(this).StatisticIndex(dataSource);
}

unsigned char QlOrcDatasetVector::RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                                    QlArray<int>& ids2, SpatialQueryOption option, double tolerance)
{
    return QlOrcSpatialIndex(this).RTreeSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

unsigned char QlOrcDatasetVector::DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                      QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                      SpatialQueryOption option, double tolerance)
{
    return QlOrcSpatialIndex(this).DynamicSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

unsigned char QlOrcDatasetVector::ExtractLeafData(const QlRectUInt& rect, QlArray<int>& ids,
                                                  QlArray<int>& insideLeaves, QlArray<QlRectUInt>& insideLeafRects,
                                                  QlArray<int>& overlappingLeaves,
                                                  QlArray<QlRectUInt>& overlappingLeafRects, unsigned char thin,
                                                  double tolerance)
{
    return QlOrcSpatialIndex(this).ExtractLeafData(rect, ids, insideLeaves, insideLeafRects, overlappingLeaves,
                                                   overlappingLeafRects, thin, tolerance);
}
unsigned char QlOrcDatasetVector::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    return QlOrcSpatialIndex(this).BuildSpatialIndex(info);
}

unsigned char QlOrcDatasetVector::ReBuildSpatialIndex() { return QlOrcSpatialIndex(this).ReBuildSpatialIndex(); }
unsigned char QlOrcDatasetVector::UpdateSpatialIndex() { return QlOrcSpatialIndex(this).UpdateSpatialIndex(); }
unsigned char QlOrcDatasetVector::DropSpatialIndex() { return QlOrcSpatialIndex(this).DropSpatialIndex(); }
// With the local-cache option the tile is read from its cache pair;
// otherwise a read recordset of the tile's geometries.
QlRecordset* QlOrcDatasetVector::QueryWithLibTileID(int tile, QlArray<QlString>& fields, double granule)
{
    if (!IsOpen()) {
        QL_LOG(LogError, 29579);
        return nullptr;
    }
    if (HasFlag(0x80)) {
        std::unique_ptr<QlOrcCacheRecordset> recordset(new QlOrcCacheRecordset(this));
        recordset->SetTileID(tile);
        if (!recordset->OpenCache(fields))
            return nullptr;
        m_recordsets.Add(recordset.get());
        return recordset.release();
    }
    QlQueryDef query;
    query.m_nQueryType = QlQueryDef::General;
    query.m_nOptions = QlQueryDef::Geometry;
    query.m_nCursorType = QlQueryDef::OpenStatic;
    query.m_strFilter.Format("%s.VnLibTileID = %d", GetTableName().Cstr(), tile);
    query.m_dGranule = granule;
    std::unique_ptr<QlOrcRecordset> recordset(new QlOrcRecordset(this));
    if (!recordset->Create(query))
        return nullptr;
    m_recordsets.Add(recordset.get());
    return recordset.release();
}
unsigned char QlOrcDatasetVector::IsSpatialIndexDirty() { return QlOrcSpatialIndex(this).IsSpatialIndexDirty(); }
int QlOrcDatasetVector::GetDirtyRecordCount() { return QlOrcSpatialIndex(this).GetDirtyRecordCount(); }

QlVariant QlOrcDatasetVector::Statistic(const QlString&, QlStatisticMode) { return QlVariant(); }
int QlOrcDatasetVector::CalculateUniqueValues(const QlString&, QlArray<QlVariant>&) { return 0; }

}  // namespace Qel

/*
 * Builds and tears down an Oracle vector dataset, keeps the data sources it links to and passes
 * its spatial index calls on. The index work is done by a QlOrcSpatialIndex made on the dataset
 * for one call, so nothing held in that object's own fields reaches the next call. Results come
 * back unchanged except in LoadRTreeLeaf, which turns success into a byte count. Linked data
 * sources are gathered in m_linkDatasources under m_queryLock, one for a given connection.
 */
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

// Sets fields in memory; storage is a separate step. The topology dataset builds its error
// datasets this way, with one string as both name and table name, and then calls Create on them.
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
    // Closing comes first, while the sub-datasets still exist. Inside a destructor a virtual call
    // does not reach an override in a derived class.
    Close();
    // The dataset owns its sub-datasets.
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        delete m_subDatasets[i];
    m_subDatasets.RemoveAll();
}

// The lock is held over the search, the opening and the listing, so that two callers with the same
// connection cannot both miss it and list it twice.
void QlOrcDatasetVector::U_CreateLinkDatasource(QlDsConnection& connection)
{
    QlMutexLock lock(m_queryLock);
    lock.lock();
    for (int i = 0; i < m_linkDatasources.GetSize(); ++i)
        if (m_linkDatasources[i]->GetConnectionInfo() == connection)
            return;
    // Unlike a failed Open below, a failed creation lists nothing, so the next call with this
    // connection tries again.
    QlDataSource* source = QlDataSourceManager::CreateDataSource(connection.m_nEngineType);
    if (!source) {
        QlString type;
        type.Format("%d", static_cast<int>(connection.m_nEngineType));
        QL_LOG_NAMED(LogError, 39843, type);
        return;
    }
    // Must be set before Open, which needs to know where to connect; the search above also
    // compares by it.
    source->GetConnectionInfo() = connection;
    // Listed all the same: its links stay empty, and it is not tried again.
    if (!source->Open())
        QL_LOG_NAMED(LogError, 39842, connection.m_strUser);
    m_linkDatasources.Add(source);
}
int QlOrcDatasetVector::GetRecordsetCount() { return m_recordsets.GetSize(); }

// Returns the bytes the leaf added to the stream: a position going from 100 to 612 gives 512. A
// result of 0 means a failed load, an empty leaf or a size beyond the largest int, 2147483647, and
// the caller cannot tell which.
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

// This and the next two queries take the same arguments and hand the caller's arrays on by
// reference. None of them checks here that the dataset's index is of the matching kind.
unsigned char QlOrcDatasetVector::RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                                    QlArray<int>& ids2, SpatialQueryOption option, double tolerance)
{
    return QlOrcSpatialIndex(this).RTreeSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
}

unsigned char QlOrcDatasetVector::LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids,
                                                      QlMaybeItems& maybeItems, QlArray<int>& ids2,
                                                      SpatialQueryOption option, double tolerance)
{
    return QlOrcSpatialIndex(this).LibTileSpatialQuery(geometry, ids, maybeItems, ids2, option, tolerance);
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
unsigned char QlOrcDatasetVector::IsSpatialIndexDirty() { return QlOrcSpatialIndex(this).IsSpatialIndexDirty(); }
int QlOrcDatasetVector::GetDirtyRecordCount() { return QlOrcSpatialIndex(this).GetDirtyRecordCount(); }


}  // namespace Qel

// QlODBCSpatialIndex: the spatial index of one ODBC vector dataset, kept in
// tables. The dataset makes one on the stack for each index call; all state
// lives in the dataset and its tables. The index kinds' builders and
// queries are not part of this library yet: each member answers false (0)
// with a log record that the dataset cannot have the index asked for.
#pragma once

#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "Base/QlStream.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlMaybeItems.h"
#include "ODBCEngine/VrODBCEngineApi.h"

namespace Qel {

class QlGeometry;
class QlODBCDatasetVector;
class QlSpatialIndexInfo;

class VRODBCENGINE_API QlODBCSpatialIndex {
public:
    QlODBCSpatialIndex() = default;
    explicit QlODBCSpatialIndex(QlODBCDatasetVector* dataset) : m_pDataset(dataset) {}
    QlODBCSpatialIndex(const QlODBCSpatialIndex& other) = default;
    QlODBCSpatialIndex& operator=(const QlODBCSpatialIndex& other) = default;
    virtual ~QlODBCSpatialIndex() = default;

    virtual unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    virtual unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                            QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    virtual unsigned char DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);

    int LoadRTreeLeaf(int leaf, QlStream& stream);
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream);
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info);
    unsigned char ReBuildSpatialIndex();
    unsigned char UpdateSpatialIndex();
    unsigned char DropSpatialIndex();
    unsigned char IsSpatialIndexDirty();
    int GetDirtyRecordCount();
    // Does nothing: true.
    unsigned char ExtractLeafData(const QlRectUInt& bounds, QlArray<int>& leaves, QlArray<int>& ids,
                                  QlArray<QlRectUInt>& rects, QlArray<int>& ids2, QlArray<QlRectUInt>& rects2,
                                  unsigned char flag, double tolerance);

    QlODBCDatasetVector* GetDataset() const { return m_pDataset; }

private:
    // The record of an index call this library cannot serve yet.
    unsigned char Unserved() const;

    QlODBCDatasetVector* m_pDataset = nullptr;
};

}  // namespace Qel

// The spatial index build of QlKdbPlusDatasetVector.
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

namespace {

// Leaves of up to 5 × 50 keys.
const int kLeafUnit = 5;
const int kBuiltQuadTreeDepth = 4;

}  // namespace

unsigned char QlKdbPlusDatasetVector::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    if ((!IsOpen() && !Open()) || !CanUpdate())
        return 0;
    if (info.m_nIndexType == IndexNone) {
        m_info.SetIndexType(IndexNone);
        SetModifiedFlag(1);
        return 1;
    }
    if (info.m_nIndexType != IndexRTree)
        return 0;
    if (QlKdbPlusDatasetVector* node = GetNodeDataset()) {
        QlSpatialIndexInfo nodeInfo(m_info.GetIndexType());
        QlSpatialIndex::BuildSpatialIndex(node, nodeInfo);
    }
    // The keys are entry indexes (id - 1): the bounds query reads the entry
    // of each key it finds.
    QlKdbPlusRecordset reader(this);
    QlArray<QlRTreeNodeItem> items;
    const int count = m_index.GetCount();
    for (int i = 0; i < count; ++i) {
        if (GetIDByIndex(i) <= 0)
            continue;
        QlRect2D bounds;
        double minZ = 0, maxZ = 0;
        reader.SetCurrentIndex(i);
        if (reader.GetGeometryBoundsDirectly(GetGeoPosByIndex(i), bounds, minZ, maxZ))
            items.Add(QlRTreeNodeItem(i, bounds));
    }
    const QlRect2D bounds = m_info.m_bounds;
    const DatasetType type = GetType();
    m_rTree.Destroy();
    if (items.GetSize() > 0)
        m_rTree.Create(items, bounds, kLeafUnit, type == Point || type == PointGL);
    m_info.m_indexBounds = bounds;
    m_qTree.Delete();
    m_qTree.Create(kBuiltQuadTreeDepth);
    m_qTree.SetEntireBounds(bounds);
    m_info.SetIndexType(IndexRTree);
    SetModifiedFlag(1);
    return 1;
}

}  // namespace Qel

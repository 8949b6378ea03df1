// The spatial index build of QlKdbPlusDatasetVector.
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

#include <memory>

namespace Qel {

namespace {

// Leaves of up to 5 × 50 keys.
const int kLeafUnit = 5;
const int kBuiltQuadTreeDepth = 4;

}  // namespace

// Supports two kinds: IndexNone merely records the type and leaves the trees as they are,
// IndexRTree rebuilds them, and any other gives 0.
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
        // An entry without a live feature gets no key, and the others keep theirs: identifiers 1,
        // -1, 3 give the keys 0 and 2.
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
    // Without a readable feature the R-tree stays destroyed.
    if (items.GetSize() > 0)
        m_rTree.Create(items, bounds, kLeafUnit, type == Point || type == PointGL);
    // Kept apart from the dataset's bounds because Truncate makes its new quadtree from these.
    m_info.m_indexBounds = bounds;
    m_qTree.Delete();
    m_qTree.Create(kBuiltQuadTreeDepth);
    m_qTree.SetEntireBounds(bounds);
    m_info.SetIndexType(IndexRTree);
    SetModifiedFlag(1);
    return 1;
}

// The tree asks back for the bounds of a key, which are read from the geometry through the key's
// entry. A key outside the index is answered with false, so it never reaches GetGeoPosByIndex.
int QlKdbPlusDatasetVector::QueryRTreeKeys(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial)
{
    std::unique_ptr<QlKdbPlusRecordset> reader;
    return m_rTree.QueryKeys(rect, inside, partial, [&](int key, QlRect2D& bounds) {
        if (key < 0 || key >= m_index.GetCount())
            return false;
        // Made at the first key that needs it and reused for the rest; a query that asks for no
        // bounds creates no reader.
        if (!reader)
            reader.reset(new QlKdbPlusRecordset(this));
        double minZ = 0, maxZ = 0;
        reader->SetCurrentIndex(key);
        return reader->GetGeometryBoundsDirectly(GetGeoPosByIndex(key), bounds, minZ, maxZ);
    });
}

}  // namespace Qel

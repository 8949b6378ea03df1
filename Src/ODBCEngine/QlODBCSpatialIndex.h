// QlODBCSpatialIndex: the spatial index of one ODBC vector dataset, kept in
// tables. The dataset makes one on the stack for each index call; all state
// lives in the dataset (its tree, index kind, level and bounds) and in its
// tables: the register's index columns, the column VnKey of the records and
// the leaf table (the dataset's index table).
//
// The R-tree (kind 2) is served here: its leaves are rows (ID, DataSize,
// IDXData) of the leaf table, the trunk in row 0; VnKey -2 marks a record
// the stored tree holds, a positive value the quad-tree key of a record
// added or moved since the build (keyed over the index bounds), 0 one the
// key grid cannot place. The quad-tree key, library-tile and dynamic-grid
// kinds are not served yet: their calls answer false with a log record.
//
// Every value enters a statement as a bound parameter. A spatial query holds
// the connection's lock from its first statement to its last, so queries on
// datasets of one connection never interleave their temporary table.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "Base/QlStream.h"
#include "Engine/QlEngineType.h"
#include "Engine/QlMaybeItems.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <vector>

namespace Qel {

class QlDataSource;
class QlDBRTree;
class QlDBRTreeNodeItems;
class QlGeometry;
class QlODBCDatasetVector;
class QlSpatialIndexInfo;

class VRODBCENGINE_API QlODBCSpatialIndex {
public:
    QlODBCSpatialIndex() = default;
    explicit QlODBCSpatialIndex(QlODBCDatasetVector* dataset) : m_pDataset(dataset) {}
    QlODBCSpatialIndex(const QlODBCSpatialIndex& other) = default;
    QlODBCSpatialIndex& operator=(const QlODBCSpatialIndex& other) = default;
    virtual ~QlODBCSpatialIndex();

    virtual unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    // Options 1 or 3 fill ids (certain), 4 or 6 outside, 5 or 7 both;
    // candidates always come, one group per leaf met and one per moved
    // record, none carrying a geometry. False for another index kind, no
    // geometry, bounds that are not finite, no loaded tree or a failed
    // statement.
    virtual unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                            QlArray<int>& outside, SpatialQueryOption option, double tolerance);
    virtual unsigned char DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);

    // The stored bytes of a node appended to the stream; their count (0 for
    // no row, an empty row or a row refused as damaged, which is logged).
    int LoadRTreeLeaf(int leaf, QlStream& stream);
    // The written bytes of a memory stream as the node's row. The leaves of
    // a build go into the emptied table in groups: false when a group
    // fails.
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream);
    // Loads the stored trunk into the dataset's tree (made when missing);
    // false, the dataset without a tree, when there is none or it is
    // damaged. The leaf-buffer size becomes twice the largest leaf.
    unsigned char LoadRTreeTrunk();

    // The kind is checked first (2 to 5; 3 to 5 are not served yet), then
    // the library-tile registration is removed and the bounds computed.
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info);
    unsigned char ReBuildSpatialIndex();
    unsigned char UpdateSpatialIndex();
    // Kind 1 afterwards: VnKey 0 and the leaf table empty for an R-tree.
    unsigned char DropSpatialIndex();
    // Kinds 2 and 3: more than a tenth of the held object count dirty.
    unsigned char IsSpatialIndexDirty();
    int GetDirtyRecordCount();
    // The index columns of the register row; clears the modified flag.
    unsigned char SaveIndexInfo();
    // After an edit: mode 1 added, 8 edited, 16 deleted; the bounds before
    // and after it (both the record's on delete).
    unsigned char UpdateIndexItem(int record, int mode, QlGeometry* geometry, const QlRect2D& oldBounds,
                                  const QlRect2D& newBounds);
    unsigned char StatisticIndex(QlDataSource*) { return false; }
    // Does nothing: true.
    unsigned char ExtractLeafData(const QlRectUInt& bounds, QlArray<int>& leaves, QlArray<int>& ids,
                                  QlArray<QlRectUInt>& rects, QlArray<int>& ids2, QlArray<QlRectUInt>& rects2,
                                  unsigned char flag, double tolerance);

    QlODBCDatasetVector* GetDataset() const { return m_pDataset; }

    // A stored row's bytes checked: the DataSize equals the length, a leaf
    // (node above 0) holds a count n >= 0 and exactly 4 + 20 n bytes.
    static bool IsSoundRecord(int node, long long dataSize, const unsigned char* data, long long length);
    // A stored leaf row read into its entries; false, the list empty, for a
    // row that is not sound or whose entries do not load.
    static bool ReadLeafRecord(int node, long long dataSize, const unsigned char* data, long long length,
                               QlDBRTreeNodeItems& items);
    // The stored trunk row (node 0) loaded into the tree; false, the tree
    // empty, for a damaged row (logged).
    static bool ReadTrunkRecord(long long dataSize, const unsigned char* data, long long length, QlDBRTree& tree);
    // The extent a tree is built over: bounds that are not finite become
    // the unit square, bounds of no extent grow to a small square, so that
    // the grid step is never 0.
    static QlRect2D TreeExtent(const QlRect2D& bounds);
    // The quad-tree key of a record added or moved after the build: over the
    // index bounds at level 5; 0 outside them or across their middle lines.
    static int MovedRecordKey(const QlRect2D& indexBounds, const QlRect2D& bounds);

private:
    unsigned char Unserved() const;
    unsigned char BuildSpatialIndexRTree(QlSpatialIndexInfo& info);
    bool GetAllNodeItems(QlDBRTree& tree, QlDBRTreeNodeItems& entries);
    unsigned char UpdateRTreeItem(int record, int mode, const QlRect2D& oldBounds, const QlRect2D& newBounds);
    unsigned char UpdateRTreeItemAdd(int record, const QlRect2D& newBounds);
    unsigned char UpdateRTreeItemDel(int record, const QlRect2D& oldBounds);
    unsigned char UpdateRTreeItemSetGeo(int record, const QlRect2D& oldBounds, const QlRect2D& newBounds);
    // A leaf's entries; false when it has no sound row.
    bool ReadLeaf(int leaf, QlDBRTreeNodeItems& items);
    bool WriteLeaf(int leaf, const QlDBRTreeNodeItems& items);
    bool CountOf(const char* sql, int logId, int& count);

    QlODBCDatasetVector* m_pDataset = nullptr;
};

}  // namespace Qel

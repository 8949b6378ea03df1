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
// key grid cannot place. Library tiles (kind 4) are rows of the tile table
// "Lib_<table>", each record's tile in its column VnLibTileID; tile 1 takes
// the records added later. The quad-tree key (kind 3) is the column VnKey
// alone: each record's cell key over the dataset's bounds, and a level-5
// key over the index bounds after an edit; its queries read the bounds
// columns. The dynamic grid (kind 5) is the table "vn_gdx_<id>": a row for
// each cell of a square grid of up to three sizes that a record's geometry
// touches, each record entered at the first size at which its rectangle
// spans at most 4 cells, the rows carrying the record's rectangle.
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

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Qel {

namespace ODBCIndexTools {
class CellTester;
}
class QlDataSource;
class QlDatasetVectorInfo;
struct QlGridRows;
class QlODBCConnection;
struct QlPoint;
class QlDBRTree;
class QlDBRTreeNodeItems;
class QlGeometry;
class QlODBCDatasetVector;
class QlSpatialIndexInfo;

class QlODBCCursor;
namespace ODBCVectorSql {
struct Param;
}

// Statements of one dataset's spatial queries kept prepared between
// queries, by their text, so that a query runs each again with new values
// (no parse, no describe and no release at the server); on a pooled
// connection each is freed after its query. At most kMost are kept, the
// least recently used freed first.
class VRODBCENGINE_API QlODBCKeptStatements {
public:
    QlODBCKeptStatements();
    ~QlODBCKeptStatements();
    QlODBCKeptStatements(const QlODBCKeptStatements&) = delete;
    QlODBCKeptStatements& operator=(const QlODBCKeptStatements&) = delete;
    // The statement of the text, open and prepared: a kept one resumed, or
    // a new one. Null when no statement opens; throws the diagnostics of a
    // failed prepare (the statement then freed).
    QlODBCCursor* Take(QlODBCConnection* connection, const std::string& sql);
    // Binds the values to a taken statement through copies of its own:
    // the next run of the statement with values of the same kinds (integers,
    // doubles, doubles as texts) only copies the new values in, without a
    // call to the driver. Throws the cursor's diagnostics.
    void Bind(QlODBCCursor* cursor, const std::vector<ODBCVectorSql::Param>& values);
    // A statement taken back after its rows: its result closed, its
    // columns and rowset unbound (its parameters too unless bound by Bind),
    // kept; freed when failed.
    void Give(QlODBCCursor* cursor, bool failed);
    // Every kept statement freed.
    void Clear();
    int GetCount() const { return static_cast<int>(m_kept.size()); }

    static constexpr int kMost = 12;

private:
    struct Kept;
    std::vector<std::unique_ptr<Kept>> m_kept;  // least recently used first
};

class VRODBCENGINE_API QlODBCSpatialIndex {
public:
    QlODBCSpatialIndex() = default;
    explicit QlODBCSpatialIndex(QlODBCDatasetVector* dataset) : m_pDataset(dataset) {}
    QlODBCSpatialIndex(const QlODBCSpatialIndex& other) = default;
    QlODBCSpatialIndex& operator=(const QlODBCSpatialIndex& other) = default;
    virtual ~QlODBCSpatialIndex();

    // Options 1 or 3 fill ids (records inside a region query), 4 or 6 ids2
    // (records the query does not meet), 5 or 7 both; one candidate group
    // per tile the query meets, carrying the query region's part in the
    // tile (null for a point or line query; the list owns it). False for
    // another index kind, no or a bad geometry, or a failed statement (the
    // lists then hold nothing of this query).
    virtual unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    // Options 1 or 3 fill ids (certain), 4 or 6 outside, 5 or 7 both;
    // candidates always come, one group per leaf met and one per moved
    // record, none carrying a geometry. False for another index kind, no
    // geometry, bounds that are not finite, no loaded tree or a failed
    // statement.
    virtual unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                            QlArray<int>& outside, SpatialQueryOption option, double tolerance);
    // Options as above; one pass per grid size: records all of whose cells
    // lie inside the query region are certain, those on a cell the query's
    // outline crosses are decided by their rectangles, the rest of the
    // grid's records (wanted) are outside; a record is in one list only.
    // Candidate groups (one per cell of the outline with candidates) carry
    // a region query's part over their records (the list owns it), null
    // otherwise. False for another index kind, no or a bad geometry, a
    // query window of too many cells or a failed statement (the lists then
    // hold nothing of this query).
    virtual unsigned char DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                              QlArray<int>& ids2, SpatialQueryOption option, double tolerance);
    // A quad-tree key dataset's query through the records' bounds columns:
    // the lists as above, one candidate group without a geometry.
    unsigned char BoundsSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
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
    // Every leaf row of the R-tree emptied, its trunk kept: for a dataset
    // whose records all went. False when a row is not written.
    unsigned char EmptyRTreeLeaves();

    // The kind is checked first (2 to 5), then the library-tile
    // registration is removed and the bounds computed.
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
    // and after it (both the record's on delete). For library tiles record
    // is the record's VnLibTileID (1 for an added record, which the editor
    // has placed in tile 1) and the geometry's identifier names the record.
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
    // The grid table of a dataset: "vn_gdx_" and its identifier.
    static std::string GridTableName(int datasetId);
    // The dynamic-grid cells of a geometry by the grid of the creation
    // record, those of its inside first; false when it cannot be placed.
    static bool GridCells(const QlDatasetVectorInfo& info, QlGeometry* geometry, std::vector<QlPoint>& cells);
    // Grid rows (record, cell column and row, the record's west, north,
    // east and south) written into a dataset's grid table, column by
    // column. Throws the cursor's diagnostics.
    static void InsertGridRows(QlODBCConnection* connection, int datasetId, const QlGridRows& rows);

    // Stores a tile row of the dataset's tile table (its five-point ring,
    // bounds, count, version and name) under the number given, or a new
    // one for 0; the number, or -1 on a failure (logged).
    static int StoreTile(QlODBCDatasetVector& dataset, int tile, const QlRect2D& bounds, int count, int version,
                         const QlString& name);
    // Writes the tile number into the records' VnLibTileID, 500 at a time.
    static bool SetRecordsTile(QlODBCDatasetVector& dataset, int tile, const int* ids, int count);

protected:
    unsigned char BuildSpatialIndexTile(QlSpatialIndexInfo& info);
    // Grid tiles of that cell size over the dataset's bounds; false for
    // sizes that are not positive numbers or ask for more cells than the
    // engine's analysis allows, and for a failed scan or store.
    unsigned char RegisterLibraryByGridSize(double width, double height);
    // A tile for each run of equal values of a 16- or 32-bit or text field
    // (texts without their outer blanks); another type or a missing field
    // leaves the tile table empty and succeeds.
    unsigned char RegisterLibraryByField(const QlString& field);
    // Finds or makes the tile table, its columns and VnLibTileID.
    unsigned char PrepareLib();

private:
    struct GridPass;
    struct GridRow;

    // The dataset a build of the kind works on: set, the info of the kind,
    // opened; null after a record of the level (11000, kindMessage or
    // openMessage).
    QlODBCDatasetVector* BuildTarget(const QlSpatialIndexInfo& info, IndexType kind, int kindMessage,
                                     int openMessage, int level);
    // The dataset a spatial query of the kind works on, opened, and the
    // query's geometry tested; null after a record (29845 for no dataset,
    // no geometry or another kind, openMessage, 11022 for a geometry whose
    // bounds or points are not finite).
    QlODBCDatasetVector* QueryTarget(QlGeometry* geometry, IndexType kind, int openMessage,
                                     std::unique_ptr<ODBCIndexTools::CellTester>& tester);

    // Every record's key over the dataset's bounds at the info's level.
    unsigned char BuildSpatialIndexQTree(QlSpatialIndexInfo& info);
    // Modes 1 and 8 write the level-5 key of the new bounds; others do
    // nothing.
    unsigned char UpdateQTreeIdx(int record, int mode, const QlRect2D& bounds);
    // The grid table made or emptied and filled, registered in
    // VnDynamicIndex with the info's parameters; false when a record batch
    // or its rows are not stored.
    unsigned char BuildSpatialIndexDynamic(QlSpatialIndexInfo& info);
    // Mode 16 deletes the record's rows, 8 replaces them by the geometry's,
    // 1 adds them, in one transaction.
    unsigned char UpdateDynamicIdx(int record, int mode, QlGeometry* geometry);
    // The grid rows of every stored record whose rectangle meets bounds and
    // that shares a cell with a pass's query, sorted by record; with
    // wantOutside the grid's other stored records.
    bool GetIDsFromMarkGrid(const std::vector<GridPass>& passes, const QlRect2D& bounds, bool wantOutside,
                            std::vector<GridRow>& rows, QlArray<int>& outside);
    // The records met sorted into the lists by their cells and, on the
    // query's outline, by their rectangles.
    void MaybeIDsClipRegion(QlGeometry* query, const std::vector<GridPass>& passes,
                            const std::vector<GridRow>& rows, QlArray<int>& inside, QlArray<int>& outside,
                            QlMaybeItems& items, double tolerance);
    // The dataset opened and its tile table, or null (logged).
    QlODBCDatasetVector* OpenedTileTable(int noTableMessage);
    // The tile's rectangle, record count and version kept after one edit,
    // the tile row held locked in one transaction.
    unsigned char UpdateLibVersion(unsigned int tile, int record, int mode, const QlRect2D& rect);
    // Tile 1 (made when missing) takes the rectangle; its count and version
    // rise. Runs inside the upkeep's transaction.
    bool AddToTile(int tile, const QlRect2D& rect, bool countIt);
    // Records whose centre joins no tile go into tile 1.
    bool PlaceStrays(const std::vector<std::pair<int, QlRect2D>>& strays);
    // The tiles the query meets, inside and outside it; the parts of the
    // query region in the candidate tiles, in their order.
    bool GetQueryLibTileIDs(QlGeometry* geometry, QlArray<int>& innerTiles, QlArray<int>& candidateTiles,
                            QlArray<int>& outerTiles, std::vector<QlGeometry*>& parts, SpatialQueryOption option);
    // The records of the candidate tiles sorted into the three lists, one
    // group per candidate tile; without wantsOuter the outside list may
    // miss records that lie beside the query's bounds.
    bool GetMaybeIDsInTile(QlGeometry* geometry, const QlArray<int>& candidateTiles, QlArray<int>& inner,
                           std::vector<QlGeometry*>& parts, QlArray<int>& outer, QlMaybeItems& items,
                           double tolerance, bool wantsOuter = true);
    // The window without the outside list in one statement: the records
    // of the tiles inside the query (when wantsInner), the inner records of
    // the tiles across it and one group per such tile. 1 done, 0 a query
    // whose bounds make no condition (not done), -1 a failure (logged).
    int GetWindowLibTiles(QlGeometry* geometry, bool wantsInner, QlArray<int>& ofInnerTiles,
                          QlArray<int>& innerRecords, QlMaybeItems& items, double tolerance);
    // Every record of the tiles; false for an empty list (logged) or a
    // failed statement.
    bool GetIDsInTile(const QlArray<int>& tiles, QlArray<int>& ids);
    // Tile 1 holds more than the average count of a tile over more than
    // 0.6 of the dataset's area, or there is no tile.
    bool IsLibTileDirty();
    unsigned char BuildSpatialIndexRTree(QlSpatialIndexInfo& info);
    // A record read by the build's scan.
    struct ScannedRecord {
        int id;
        double w, n, e, s;
    };
    // The build's scan of the identifiers and bounds where the server packs
    // them (empty where it does not), with the extent's minima and maxima.
    static std::string PackedScan(QlODBCDatasetVector& d, bool withExtent);
    // Every record read, the tree's bound set over the dataset's extent
    // (gathered by the scan and stored where gatherExtent), then the
    // records marked; meanwhile, when given, runs on a thread of its own
    // from the end of the scan to the end of the marks (it alone uses the
    // records then), told whether the marks are a transaction of the
    // build's own (what it writes through another connection then is no
    // part of the caller's transaction).
    bool GetAllNodeItems(QlDBRTree& tree, std::vector<ScannedRecord>& records, bool gatherExtent,
                         const std::function<void(bool)>& meanwhile = std::function<void(bool)>());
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

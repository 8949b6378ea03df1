// QlOrcSpatialIndex: the worker behind the spatial-index operations of an
// Oracle vector dataset. The dataset (and the editing recordset) makes one on
// its stack for one call; it holds nothing but the dataset, whose record,
// tree and tables carry all state.
//
// Index kind 2, the R-tree: the dataset's tree (QlDBRTree) keeps the trunk
// in memory and in row 0 of the index table; every leaf is a row from 512
// up whose value is a 32-bit count and then per record its VnID and its
// rectangle mapped into the tree's integer space (left, top, right, bottom),
// all little-endian; DataSize is the value's length plus 4. VnKey -2 marks a
// record covered by the leaves; a record added or moved where no leaf
// contains it carries a level-5 key over the key grid (KeyGrid) and the
// register's index level becomes 5.
//
// Index kind 3, the quad-tree key: VnKey holds each record's key over the
// index bounds at the index level.
//
// Index kind 4, library tiles: a region sub-dataset (GetMiniatureDtName)
// holds a row per tile with the extent of its records, that extent as a
// one-ring region stored without codec, VnRecordCount, VnVersion (raised by
// every edit in the tile) and VnLibTileName; VnLibTileID of the dataset's
// table names each record's tile. Tile 1 covers the dataset's bounds and
// gathers what no other tile holds: records added or moved out of their
// tile since the build, and those of a null or empty field value.
//
// Writes follow the data source's commit rule: they commit (and a failure
// rolls back) only when no transaction of the data source is open. Every
// value enters a statement as a bound parameter.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlEngineType.h"

#include <map>
#include <memory>
#include <vector>

namespace Qel {

class QlDataSource;
class QlDBRTreeNodeItems;
class QlFieldInfo;
class QlGeometry;
class QlOCICursor;
struct QlGridRows;
class QlMaybeItems;
class QlOCIBind;
class QlOrcDatasetVector;
class QlOrcEditRecordset;
class QlProgress;
class QlSpatialIndexInfo;
class QlStream;

class QlOrcSpatialIndex {
public:
    // Without a dataset every operation logs 400 / 11003 and fails.
    QlOrcSpatialIndex() = default;
    explicit QlOrcSpatialIndex(QlOrcDatasetVector* dataset) : m_pDataset(dataset) {}
    virtual ~QlOrcSpatialIndex();
    QlOrcSpatialIndex(const QlOrcSpatialIndex&) = default;
    QlOrcSpatialIndex& operator=(const QlOrcSpatialIndex&) = default;

    // ---- The object's own operations ------------------------------------------
    // Kind 1 and VnDynamicIndex 0 in the register (committed); the index
    // tables, keys and grid tables stay. A tile index first unregisters its
    // option (else 24328).
    unsigned char DropSpatialIndex();
    // Does nothing: false.
    unsigned char StatisticIndex(QlDataSource* dataSource);
    // The kind, bounds and level of the dataset's record into its register
    // row (kind 5: VnDynamicIndex alone, never committed here); clears the
    // modified flag.
    unsigned char SaveIndexInfo();

    // ---- By the dataset's index kind ------------------------------------------
    // Builds an index of the info's kind (2 R-tree, 3 key, 4 library tiles,
    // 5 grid). Another kind fails without a record, before anything is
    // touched. A
    // build that fails without writing what the old index keeps leaves that
    // index in use (a grid build over an R-tree, say); one over the same
    // data leaves what its builder says. Only once built does the new index
    // replace a tile index, whose option is then unregistered.
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info);
    // The current kind built again from the dataset's record (the key
    // level, the grid's origin, sizes and ratio; an R-tree's leaf size is
    // not stored and is derived again), the rest derived by
    // QlSpatialIndex::AnalyzeDataset (24327 when it fails). A tile index is
    // not rebuilt (29361).
    unsigned char ReBuildSpatialIndex();
    // As ReBuildSpatialIndex.
    unsigned char UpdateSpatialIndex();
    // The records edited since the build: an R-tree's records outside its
    // leaves (VnKey > -2), a key index's records without a key (VnKey 0),
    // tile 1's record count of a tile index; 0 for other kinds, for a
    // point or tabular dataset without VnKey, and when the count fails.
    int GetDirtyRecordCount();
    // Whether a rebuild is due: R-tree and key index with more than a tenth
    // of the registered records edited (none registered: not dirty); a grid
    // with more than three rows per registered record; tiles when there are
    // none, or when tile 1 holds more than the average tile over more than
    // 0.6 of the dataset's area (false after a cursor error). Another kind:
    // 400 / 24336, false.
    unsigned char IsSpatialIndexDirty();
    // Per-record upkeep after an edit (action 1 added, 8 geometry changed,
    // 16 deleted), dispatched by the dataset's index kind: the result of
    // the kind's upkeep (kind 4: UpdateLibVersion of the geometry's ID, -1
    // without one). Other kinds log 400 / 24336 and fail. The upkeeps neither commit nor roll back: their writes join the
    // connection's transaction, and the caller (the edit) settles it under
    // the commit rule, the edit and its upkeep together.
    unsigned char UpdateIndexItem(int id, int action, QlGeometry* geometry, const QlRect2D& oldBounds,
                                  const QlRect2D& newBounds);

    // ---- R-tree ------------------------------------------------------------------
    // The leaf's stored bytes appended to out (none for a null value): 0, or
    // the Oracle error number (1403 for a missing row). A value longer than
    // the receive buffer is read again with a larger one (the buffer size,
    // m_nMaxLeafSize, grows), a bounded number of times (then 24339). While
    // the dataset's index cache is open, the leaf comes from its directory
    // when an entry of the identifier is sound there.
    int LoadRTreeLeaf(int leafID, QlStream& out);
    // The stored bytes of leaves other than the first, by one statement for
    // each 16 MB of receive buffers of the dataset's largest leaf: by leaf,
    // those that came whole (none while the index cache is open; a value
    // longer than the buffer, a leaf without a row, a failed statement: not
    // given, for LoadRTreeLeaf to read).
    void LoadRTreeLeaves(const std::vector<int>& leafIDs, std::map<int, std::vector<unsigned char>>& out);
    // The bytes written into a memory stream as the leaf's row, inserted or
    // updated; the receive buffer grows to hold them, and the row is
    // committed (a failure rolled back) outside a transaction, leaf by
    // leaf as the engine's build writes them. False on a statement failure
    // or another kind of stream.
    unsigned char StoreRTreeLeaf(int leafID, QlStream& data);
    // Builds the leaves and the trunk from every record of the table, over
    // the stored extent. True without building for point and tabular types
    // and an empty index-table name. False: another kind (no record), the
    // dataset not opened (24180), a leaf size below 1 (24335), an order-by
    // list that is not a list of column names (24341); a step that fails
    // after the old index was emptied registers kind 1 (24341).
    unsigned char BuildSpatialIndexRTree(QlSpatialIndexInfo& info);
    // Every record's entry, mapped over the stored extent, in the order of
    // orderBy (column names, each optionally ASC or DESC; empty: by
    // VnGranule descending), read until the table has no row left; then the
    // index table emptied and every VnKey set to -2. False, with what was
    // read, when a statement fails.
    unsigned char GetAllNodeItems(QlDBRTreeNodeItems& items, QlProgress& progress, QlString orderBy);
    // Per-record upkeep: the result of the step of the action; 24337 without
    // a tree, 24338 for an unknown action. Like every upkeep below, its
    // writes are left to the caller to commit or roll back.
    unsigned char UpdateRTreeItem(int id, int action, const QlRect2D& oldBounds, const QlRect2D& newBounds);
    // Into the first leaf whose rectangle contains the bounds, else keyed
    // outside the leaves.
    unsigned char UpdateRTreeItemAdd(int id, const QlRect2D& bounds);
    // The entry removed from every leaf containing the bounds.
    unsigned char UpdateRTreeItemDel(int id, const QlRect2D& bounds);
    // The entry kept (with the new rectangle) only in a leaf that contains
    // the new bounds; otherwise removed from the old leaves and added anew.
    unsigned char UpdateRTreeItemSetGeo(int id, const QlRect2D& oldBounds, const QlRect2D& newBounds);

    // The grid of the keys of records outside the leaves: the index bounds
    // grown by their width left and right and their height up and down.
    static QlRect2D KeyGrid(const QlRect2D& indexBounds);
    // A leaf of an index cache file: a count, two words, then a directory of
    // (ID, size, offset) per row and the values. 1 with the bytes appended,
    // 0 when the directory has no entry of the leaf, -1 for a file or an
    // entry that the file's length refutes.
    static int ReadCacheLeaf(QlStream& file, unsigned long long fileLength, int leafID, QlStream& out);

    // ---- R-tree queries --------------------------------------------------------
    // The records of an R-tree dataset sorted by the query geometry: ids
    // (option bit 1) those whose rectangles lie inside a region query,
    // candidate groups (always) those to test exactly, one per leaf met (the
    // query region clipped to the leaf, a copy of the whole region, the
    // line's parts in the leaf, no geometry for a point) and one per record
    // kept outside the leaves, and outside (bit 4) those the query misses,
    // every leaf not examined among them. Every leaf the trunk finds in the
    // query's rectangle is examined, for every kind of query. False, the
    // lists empty: another index kind, no tree (24337), no geometry or one
    // that is not finite (24342), a query missing the index bounds, no free
    // temporary ID table (29189), a leaf that cannot be read or is damaged
    // (24339), a failed statement.
    unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                    QlArray<int>& outsideIDs, SpatialQueryOption option, double tolerance);
    // The entries of the leaves sorted as above (the lists emptied first);
    // false, the lists empty, when a leaf cannot be read or is damaged.
    unsigned char GetIDsInLeaf(QlGeometry* geometry, QlArray<int> leafIDs, QlArray<int>& ids,
                               QlMaybeItems& maybeItems, QlArray<int>& outsideIDs, SpatialQueryOption option);
    // The record IDs of the leaves inside the display rectangle (all) and of
    // those across it (the entries meeting it), sorted without repeats. With
    // thinning, each leaf gives every step-th entry, step = entries /
    // (10000 x the leaf's share of the rectangle), and entries of other
    // than point datasets only when larger than the tolerance; a rectangle
    // without width or height thins nothing. False, ids empty, when a leaf
    // cannot be read or is damaged.
    unsigned char ExtractLeafData(const QlRectUInt& rect, QlArray<int>& ids, QlArray<int>& insideLeaves,
                                  QlArray<QlRectUInt>& insideLeafRects, QlArray<int>& overlappingLeaves,
                                  QlArray<QlRectUInt>& overlappingLeafRects, unsigned char thin, double tolerance);

    // ---- Quad-tree key --------------------------------------------------------
    // Every record's key over the dataset's bounds at the info's level, then
    // kind 3, level and bounds registered (the result of SaveIndexInfo).
    // False: another kind, the dataset not opened (29577), a failed
    // statement (rolled back outside a transaction).
    unsigned char BuildSpatialIndexQTree(QlSpatialIndexInfo& info);
    // Actions 1 and 8 write the key of the bounds over the stored index
    // bounds and level; others do nothing.
    unsigned char UpdateQTreeIdx(int id, int action, const QlRect2D& bounds);

    // ---- Dynamic grid -------------------------------------------------------
    // The grid table VN_GDX_<ID> made anew (the old one dropped, the
    // dataset's registry row deleted either way) and filled with a row per
    // cell of every record the statement gives; then one registry row, the
    // parameters into the dataset's record and the result of SaveIndexInfo.
    // False: another kind, not opened (29577), a type without geometry
    // reading (24334; refused before anything is dropped), the index not
    // made or a cursor error (nothing registered; rolled back only outside
    // a transaction; the old table is gone by then, and a grid that was in
    // use is registered as no index).
    bool BuildSpatialIndexDynamic(QlSpatialIndexInfo& info);
    // Action 16 deletes the record's rows; 8 deletes the geometry's and
    // inserts its cells; 1 inserts them (one array execution, none for no
    // cells); other actions do nothing. False when a statement fails or 1
    // and 8 come without a geometry; nothing is committed or rolled back.
    bool UpdateDynamicIdx(int id, int action, QlGeometry* geometry);
    // Bulk loads (the dataset's Append): the grid table's insert prepared on
    // the cursor; a record's rows (the dataset's grid) added, none when the
    // geometry cannot be placed; the rows inserted chunk rows per array
    // execution and emptied. Both throw what the cursor throws.
    void PrepareGridInsert(QlOCICursor& cursor);
    void AddGridRows(int id, QlGeometry* geometry, QlGridRows& rows) const;
    static void InsertGridRows(QlOCICursor& cursor, QlGridRows& rows, size_t chunk);

    // ---- Dynamic grid query ------------------------------------------------
    // The most marks of one level's mark grid; a query range beyond it is
    // answered through the records' bounds (a level-200 record).
    static constexpr long long MostMarks = 10000000;
    // The records of a grid-indexed dataset sorted by the query geometry,
    // level by level through the grid rows of the geometry's cells: ids
    // (option bit 1) those with rows only in inner cells or whose cell's
    // candidates lie inside a region query, candidate groups (always) one
    // per boundary cell with the part of the query to test against, and
    // outside (bit 4) those with no row in any query cell or missed by
    // their bounds. Appended to the lists. False, the lists emptied:
    // another kind or no geometry (29845), a geometry that is not finite
    // (24342), grid rows that cannot be read (24342), no free temporary ID
    // table (29189), a failed statement.
    bool DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                             QlArray<int>& outsideIDs, SpatialQueryOption option, double tolerance);
    // Every grid row of the records of the dataset with a row in one of the
    // cells, ordered by record (appended). The cells go through VnGridIds,
    // emptied first, in the caller's transaction. False on a failure.
    bool GetGridRowsInCells(QlArray<QlPoint>& cells, QlArray<int>& ids, QlArray<int>& gridX, QlArray<int>& gridY);
    // Sorts the rows (ordered by record) by the marks of the range from
    // (minX, minY) on, rows x cols, row-major (0 untouched, 1 inner, 2
    // boundary): records only in inner cells to inner, only outside the
    // marked cells to outer, the others candidates of the first boundary
    // cell they were seen in (without one, of the first inner cell); a row
    // outside the range counts as outside. False when marks is null.
    static bool GetIDsFromMarkGrid(const int* marks, int rows, int cols, int minX, int minY, QlArray<int>& ids,
                                   QlArray<int>& gridX, QlArray<int>& gridY, QlArray<int>& inner,
                                   QlArray<QlArray<int>>& cellLists, QlArray<int>& outer);
    // The records of the dataset with grid rows but none in the cells
    // (appended). False on a failure.
    bool GetIDsOuter(QlArray<QlPoint>& cells, QlArray<int>& ids);
    // The candidates of each cell narrowed by their stored bounds against
    // the part of the query in the bounds of the cell's candidates; the
    // lists emptied first. False: no free temporary ID table (29189), a
    // failed statement (the lists emptied).
    bool MaybeIDsClipRegion(QlGeometry* geometry, QlArray<QlArray<int>>& cellLists, QlArray<int>& ids,
                            QlMaybeItems& maybeItems, QlArray<int>& outsideIDs, SpatialQueryOption option,
                            double tolerance);

    // ---- Library tiles -----------------------------------------------------
    // The most cells of a grid build.
    static constexpr long long MostTileCells = 1000000;
    // The tile dataset (made as a region sub-dataset when there is none;
    // 24333 when that fails) with its fields VnRecordCount, VnVersion and
    // VnLibTileName, and the dataset's column VnLibTileID (integer, default
    // 1, not null), each added where missing; false when one is missing
    // afterwards.
    unsigned char PrepareLib();
    // Tiles by cells (width and height both beyond 1e-10) or, with both
    // within 1e-10 of 0, by the info's field (none: false without a
    // record), then kind 4 registered (the result of SaveIndexInfo). A tile
    // index in place is built again. Refused before anything is touched:
    // another kind (no record), the dataset not opened (29577), cells
    // whose width or height is not above 1e-10 or that are more than
    // MostTileCells (24335), a field that is not an integer or text field
    // of the dataset (24438, 24335). A failed step answers false and
    // registers nothing; a tile index in place is then registered as no
    // index.
    unsigned char BuildSpatialIndexTile(QlSpatialIndexInfo& info);
    // Tile 1 first, then a tile per cell holding the centre of a record's
    // bounds (a point's coordinates), row by row from the top-left of the
    // stored bounds, named "Row<r>&Col<c>": a cell holds its left and top
    // sides, the outer cells reach beyond the bounds, so each record is in
    // one cell. Every record assigned, tile 1's count set, the index
    // LI_<ID>_LI made where missing. False, with 24335 for such cells, as
    // the build refuses them; 24330 without a tile dataset, 24331 without
    // a recordset on it, or a failed statement.
    unsigned char RegisterLibraryByGridSize(double width, double height);
    // As the grid build, a tile per value of the integer or text field
    // (null and empty values stay in tile 1), named by the value; 24332
    // without a tile dataset.
    unsigned char RegisterLibraryByField(const QlString& field);
    // Per-record upkeep of the tile id (the editing recordset passes 1 for
    // an added record): 1 added: count and version raised, the tile grown
    // over bounds where it does not hold them; 8 modified: the version
    // raised while the tile holds the new bounds, else the record moved to
    // tile 1 (its old tile's count lowered and version raised; a tile
    // without a row holds nothing); 16 deleted: count lowered, version
    // raised. False: no tile dataset (24330), another action (24338), a
    // tile region missing or not the stored one-ring form (24396), a failed
    // statement. Nothing is committed or rolled back.
    unsigned char UpdateLibVersion(unsigned int id, int geometryID, int action, const QlRect2D& bounds);

    // ---- Library-tile query --------------------------------------------------
    // The records of a tile-indexed dataset sorted by the query geometry
    // through the tiles' rectangles: ids (option bit 1) the records of
    // tiles inside a query region and those whose rectangles lie inside it,
    // candidate groups (always) one per crossed tile with candidates (the
    // query's part in the tile, owned by the list; no geometry for a point
    // query), outside (bit 4) the records of tiles and rectangles the query
    // misses. Appended to the lists; every record of a tile counts, whatever
    // its stored count. False, the lists emptied: another kind (24340), no
    // geometry or one that is not finite (24342), a failed statement.
    unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                      QlArray<int>& outsideIDs, SpatialQueryOption option, double tolerance);
    // The tiles sorted by their rectangles: covered (kept with bit 1), crossed
    // with the query's part in each (a region's part, the whole region for
    // a tile holding it, the clipped line, none for a point; a point query
    // on points reaches the tolerance beyond each rectangle), outside (kept
    // with bit 4). False when the tiles cannot be read.
    bool GetQueryLibTileIDs(QlGeometry* geometry, QlArray<int>& covered, QlArray<int>& crossed,
                            std::vector<std::unique_ptr<QlGeometry>>& parts, QlArray<int>& outside,
                            SpatialQueryOption option, double tolerance);
    // The records of the crossed tiles sorted by their rectangles (points:
    // by their coordinates, only ever candidates) against the query: the
    // groups take their tile's part. False on a failed statement.
    bool GetMaybeIDsInTile(QlGeometry* geometry, const QlArray<int>& crossed,
                           std::vector<std::unique_ptr<QlGeometry>>& parts, QlArray<int>& ids,
                           QlMaybeItems& maybeItems, QlArray<int>& outsideIDs, SpatialQueryOption option,
                           double tolerance);
    // Every record of the tiles appended; false on a failed statement.
    bool GetIDsInTile(const QlArray<int>& tiles, QlArray<int>& out);

    QlOrcDatasetVector* GetDataset() const { return m_pDataset; }

private:
    // The dataset, or null after 400 / 11003.
    QlOrcDatasetVector* Target() const;
    // A leaf's entries. False when the leaf could not be read (the entries
    // must then not be written back); a missing row, a null value and a
    // value the loader refuses (24339) read as an empty leaf.
    bool ReadLeaf(int leafID, QlDBRTreeNodeItems& items);
    // The upkeep's leaf write: StoreLeaf without settling.
    bool WriteLeaf(int leafID, const QlDBRTreeNodeItems& items);
    // StoreRTreeLeaf; settle: commit (a failure rolls back) when no
    // transaction of the data source is open.
    unsigned char StoreLeaf(int leafID, QlStream& data, bool settle);
    // A leaf's entries for a query: false (24339) for a leaf without a row
    // or whose value the loader refuses.
    bool ReadQueryLeaf(int leafID, QlDBRTreeNodeItems& items);
    // A leaf's stored bytes loaded as its entries; false (24339) when the
    // loader refuses them.
    static bool LeafEntries(const unsigned char* data, unsigned long long length, QlDBRTreeNodeItems& items);
    // The IDs of a statement's first column, fetched 8192 at a time.
    bool FetchIDs(const QlString& sql, QlArray<int>& out);
    bool FetchIDs(const QlString& sql, QlArray<QlOCIBind>& binds, QlArray<int>& out);
    // The cells into VnGridIds (emptied first, not committed).
    bool FillGridIds(QlArray<QlPoint>& cells);
    // Without usable grid cells: the records whose bounds meet the query's
    // as one cell's candidates, the others outside.
    bool BoundsSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                            QlArray<int>& outsideIDs, SpatialQueryOption option, double tolerance);
    // GetAllNodeItems, telling whether the index table was emptied.
    unsigned char CollectEntries(QlDBRTreeNodeItems& items, QlProgress& progress, QlString orderBy, bool& emptied);
    // UpdateRTreeItemAdd, telling whether the entry went into a leaf.
    unsigned char AddEntry(int id, const QlRect2D& bounds, bool& inLeaf);
    // Writes VnKey of one record (not committed).
    bool WriteKey(int id, int key);
    // The tile dataset emptied (numbered from 1 again), every record in
    // tile 1 and tile 1 added over the dataset's bounds.
    bool BeginTiles(QlOrcDatasetVector* tiles, QlOrcEditRecordset& recordset);
    // The tile of the records the condition selects (its binds from
    // position 1): their extremes and count, the tile row (none without a
    // record) and the records assigned.
    bool AddTile(QlOrcEditRecordset& recordset, const QlString& condition, QlArray<QlOCIBind>& binds,
                 const QlString& name);
    // The build's end: progress 100, the recordset closed, tile 1's count
    // from its records, the index on VnLibTileID.
    bool EndTiles(QlOrcDatasetVector* tiles, QlOrcEditRecordset& recordset, QlProgress& progress);
    // The column and definition of a tile field: an integer or text field
    // of the dataset (else 24438 or 24335).
    bool TileField(const QlString& field, QlString& column, QlFieldInfo& info);
    // 1 with a tile's rectangle and its stored region (the long-varraw
    // form), 0 when the tile has no row, -1 after a failed statement or for
    // a region that is null or not the stored one-ring form (24396).
    int ReadTileRegion(const QlString& table, int32_t tile, QlRect2D& rect, std::vector<unsigned char>& value);
    // One statement of the tile upkeep, not committed; rows, when given,
    // receives the rows it changed.
    bool TileWrite(const QlString& sql, QlArray<QlOCIBind>& binds, unsigned int* rows = nullptr);
    // After a failed build step: kind 1 in record and register, no tree;
    // dynamic: VnDynamicIndex 0 too (the grid is gone).
    void RegisterNoIndex(bool dynamic = false);

    QlOrcDatasetVector* m_pDataset = nullptr;
};

}  // namespace Qel

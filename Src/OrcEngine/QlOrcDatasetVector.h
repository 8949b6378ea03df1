// QlOrcDatasetVector: a vector dataset of an Oracle data source: one table
// of the schema, named after the dataset, with the index table "vn_idx_"
// (none for a tabular dataset) and the sequence "vn_seq_" + table name, one
// VnRegister row and VnFieldInfo rows for its fields. Create lays these out
// for each supported type; a network owns its node dataset "<table>_Node",
// a TIN2 dataset its tolerance levels. The link tables of an expanded open
// are of this class (type 153). Open and Close hold the open lock; Open
// reads the field list, the dynamic grid's row and the R-tree trunk, and
// the information operations read and write the register row. The
// spatial-index operations hand their work to a QlOrcSpatialIndex made for
// the call.
//
// Queries: Query, QueryWithBounds, QueryWithIDs, QueryWithLibTileID and
// Query2 hand out recordsets that the dataset keeps in its list, and owns,
// until ReleaseRecordset or Close; all of them, GetRecordsetAt and the
// release hold the query lock. A dynamic cursor is an edit recordset, any
// other a read recordset. A recordset whose creation fails is destroyed
// and null is answered (the recordset has logged why).
//
// Field names given to the field operations must name fields of the
// dataset (CheckFieldName applied, compared without case; else 24438) and
// index names must be Oracle identifiers, "schema.name" checked part by part
// (else 39818): only such names reach a statement. Filters and the
// expression of UpdateFieldEx are SQL of the caller's by contract and are
// written as they stand: never pass an end user's text.
#pragma once

#include "Base/QlFileStream.h"
#include "Base/QlMutex.h"
#include "Base/QlString.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Qel {

class QlOrcDataSource;
class QlOCIConnection;
class QlFieldInfos;
class QlOCIBind;
class QlDBRTree;
class QlDsConnection;
class QlLinkItem;

class QlOrcDatasetVector : public QlDatasetVector {
public:
    QlOrcDatasetVector();
    // A closed dataset of the data source with this name, table name and
    // type. The dataset owns its sub-datasets.
    QlOrcDatasetVector(QlOrcDataSource* dataSource, const QlString& name, const QlString& tableName,
                       DatasetType type);
    ~QlOrcDatasetVector() override;

    // With a name, a parent (null for a top-level dataset) and the record:
    // makes table, index table and sequence, registers the dataset and its
    // system fields and leaves it open. Refused: a registered dataset or
    // table of the same name, compared without case (24427); a table name
    // that is no Oracle identifier (39816); a type without a layout
    // (29449). A table name whose sequence name would pass 30 characters
    // becomes "VNDATASET_<id>", the id drawn first. A failing step drops
    // what this call made, the last first (39817, and the step's own id).
    // The options are registered last, with their storage (RegisterOption):
    // the dataset stands without those that cannot be (300 / 39865).
    unsigned char Create(const QlString& name, QlDataset* parent, const QlDatasetVectorInfo& info);
    // TIN2: a level kept in ascending tolerance order (after equal ones);
    // other types only with tolerance 0 (30156).
    unsigned char CreateSubDataset(QlDatasetVectorInfo& info) override;
    // TIN2 only (30156): removes the level of that name (without case) from
    // the database and deletes it; 24446 when there is none.
    unsigned char DeleteSubDataset(QlString& name) override;
    // The topology dataset of the data source this dataset belongs to, or
    // null.
    QlDataset* GetTopoAdscriptionDT() override;
    // "Create table" of one column per field; false for an empty name or
    // list, and for a name that is no Oracle identifier. Field names and
    // default texts are formatted in as the dictionary gave them.
    unsigned char U_CreateTable(QlString name, QlFieldInfos& fields);
    // Types 1, 137 and 101.
    unsigned char IsPointDT();
    // The slot of a long text (type 12) in an array bind.
    static constexpr int kMemoSlot = 3490;
    // The Oracle column type of a field type.
    static QlString GetStringbyFieldtype(QlFieldInfo::FieldType type, int size);
    // Writes the field's description row (caption = name, the given type,
    // format, domain, updatable); false when the write failed.
    unsigned char SetFieldInfo(const QlString& name, const QlString& caption, QlFieldInfo::FieldType type,
                               const QlString& format, const QlString& domain, unsigned char updatable);

    // Reads the field list from ALL_TAB_COLUMNS and the description rows
    // (a description's type wins over the column's).
    unsigned char QueryFieldInfos();
    // Trailing ")" removed, "(" as "_"; a reserved word upper-cased in
    // double quotes.
    static QlString CheckFieldName(const QlString& name);
    // The field type of an Oracle column type; false (24442) for a name
    // outside the table, type untouched.
    static unsigned char ORAType2FieldType(const QlString& name, int length, int scale, QlFieldInfo::FieldType& type);

    // The state word, kept in memory only: bit 0x1 open (Create, Open;
    // cleared by Close), 0x2 records deleted in the current transaction,
    // 0x4 checked out as a whole, 0x8 long-transaction user registered.
    // True when every given bit is set (0: true).
    unsigned char IsSupportMyOption(int32_t options) const { return (m_nMyOptions & options) == options; }
    void SetMyOption(int32_t options) { m_nMyOptions |= options; }
    void UnsetMyOption(int32_t options) { m_nMyOptions &= ~options; }

    // The data source's connection, null without a data source.
    QlOCIConnection* GetConnection() const;
    // The register's bounds now; the held bounds when a column is null or
    // the read fails. New bounds set the modified flag.
    QlRect2D GetBoundsDirectly();
    // Changes of the register row's count, version and bounds that record
    // edits make, gathered while a transaction of the data source is open
    // and written by one statement (FlushRegister) before it commits and
    // before the register row is read or reset (RefreshInfo,
    // GetBoundsDirectly, ComputeRecCount, Truncate); its rollback drops
    // them. Outside a transaction the writer flushes at once. Bounds widen
    // the stored ones (never shrink them), or with absolute replace them
    // (the first record's).
    void AddRegisterChange(int count, int version, const QlRect2D* bounds, bool absolute);
    // Writes the gathered changes (not committed) and forgets them, also on
    // a failed statement (false).
    unsigned char FlushRegister();
    void DropRegisterChanges();
    // Records a cursor fetches per round trip: the once-fetch count, capped
    // so that count times the largest geometry stays below 20 MB (at least
    // 1); a largest geometry of 0 gives the count.
    unsigned int GetOnceFetchCount();
    // As SetMaxGeoSize, compared unsigned.
    unsigned char SetMaxGeometrySize(unsigned int size);
    // The Transacted flag of the data source's connection record.
    unsigned char CanTransact();
    // The largest VnID of the table, 0 when empty or on failure.
    int GetMaxVnID();
    // "vn_seq_" + the table name.
    QlString GetSequenceName();
    // Reloads the option word from VnOption; false (the word kept) when the
    // read fails or finds no row.
    unsigned char RefreshOption();
    // The database user holding the whole dataset locked, -1 when none.
    int GetLockedUserID();

    // ---- Options and long transactions -----------------------------------------
    // Adds the storage of each bit not yet registered, in the order 0x20
    // (VnCheckedUserID, VnEditState; columns already there are kept), 0x40
    // (VnLockedUserID, likewise), 0x8 (the four time-sequence columns set on
    // every record, and their indexes), 0x10000 (the tile dataset), 0x10
    // (the register's total of stored geometry lengths, each + 4; line and
    // region datasets only), 0x40000 (the version tables); other bits are
    // only stored. Then the word is written (bound) and a network hands the
    // same bits to its node dataset. False at the first step that fails or
    // is refused (no ability: 24443 for tiles, 39863 otherwise; 24444,
    // 29756), the word unwritten and what earlier steps made kept; false
    // when the word cannot be written. Bits all set already: true, nothing
    // run.
    unsigned char RegisterOption(int option) override;
    // One value, compared exactly: 0x20 and 0x40 drop their columns, refused
    // while a record is checked out or locked (39864); 0x8 is never removed;
    // 0x10000 drops the tile dataset (24330 when there is none) and
    // VnLibTileID; 0x40000 the version tables (29319, the bit kept, when
    // that fails). Any other value only clears its bits. False without a
    // statement when a bit is not registered (200 / 24445).
    unsigned char UnRegisterOption(int option) override;
    // Makes sure the user has a register row of this dataset: an existing
    // one gives the held record count and long-transaction user; a new one
    // is the main row copied with the user's identifier. Without keepState
    // the row marks the dataset checked out (VnState bit 0). Sets state bit
    // 0x8; false when the row can be neither read nor made.
    unsigned char RegisterUser(int user, bool keepState);
    // The data source's logged user, 0 when none.
    int GetLoggedUserID();
    // The user whose register row marks the dataset checked out, -1 when
    // none or when the read fails.
    int GetCheckedUserID();
    // VnRecordCount of the user's register row (null 0): 1 with count set,
    // 0 when the user has none, -1 when the read fails (count untouched).
    int ReadUserRecordCount(int user, int32_t& count);
    // The register reader's setters: the largest geometry as registered,
    // the optimize count and ratio, a sub-dataset taken into the list.
    void SetMaxGeometrySizeHeld(int size) { m_nMaxGeoSize = size; }
    void SetOptimize(int count, double ratio)
    {
        m_nOptimizeCount = count;
        m_dOptimizeRatio = ratio;
    }
    int GetOptimizeCount() const { return m_nOptimizeCount; }
    void AddSubDataset(QlDatasetVector* sub) { m_subDatasets.Add(sub); }
    int GetOnceFetchCountSetting() const { return m_nOnceFetchCount; }
    void SetOnceFetchCountSetting(int count) { m_nOnceFetchCount = count; }
    double GetOptimizeRatio() const { return m_dOptimizeRatio; }
    QlDBRTree* GetRTree() const { return m_pRTree; }
    int GetMaxLeafSize() const { return m_nMaxLeafSize; }
    void SetMaxLeafSize(int size) { m_nMaxLeafSize = size; }
    // The local index cache; while it is open, R-tree leaves are read from
    // it (entries the file refutes are read from the table).
    QlFileStream& GetIndexCacheFile() { return m_IndexCacheFile; }

    // Appended slots. A read recordset of the records whose stored bounds
    // meet the rectangle (the definition's other fields at their defaults);
    // null when the dataset is not open or the creation fails.
    virtual QlRecordset* QueryWithBounds(const QlRect2D& bounds, QlQueryDef::QueryOption options,
                                         QlQueryDef::QueryMode mode);
    // An edit recordset of the first count identifiers; null when the
    // dataset is not open or there are none (24386).
    virtual QlRecordset* QueryWithIDs(int* ids, int count, QlQueryDef::QueryOption options,
                                      QlQueryDef::QueryMode mode);
    // Nothing to resample (false); option 0x1.
    virtual unsigned char Resample(double resolution, unsigned char flag);
    virtual unsigned char HasStyle();

    // ---- QlDataset ----------------------------------------------------------
    // Under the open lock: the upper-cased table name, the field list (else
    // 24425, closed), the cache folder, the dynamic grid's row (kind 5; a
    // missing row or null values keep what is held), the R-tree trunk (kind
    // 2: no row, no bytes or damaged bytes leave none), the node dataset of
    // a network, bit 0x1 and the open flag; the charset stored when the
    // option word changes. An open dataset reads nothing.
    unsigned char Open() override;
    // Under the open lock, open or not: closes the first sub-dataset,
    // saves, frees the trunk, releases the recordsets and linked data
    // sources, clears bit 0x1 and the open flag. Never fails.
    void Close() override;
    // The register's times; the empty time when the read fails.
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    // A new dataset name (the table keeps its own): read-only data source
    // 29327; a name another vector dataset or a raster dataset has, equal
    // without case and bound, 29335.
    unsigned char Rename(const QlString& name) override;
    // Held, then stored in the register row (or the current version's
    // VnExtInfo row); the modified flag is left alone.
    void SetBounds(const QlRect2D& bounds) override;
    // Only when modified: codec, z range, tolerances and description
    // (24426 when the dataset cannot be updated); clears the flag.
    unsigned char SaveInfo() override;
    // Record count, bounds and largest geometry from the register.
    unsigned char RefreshInfo() override;
    // The registered record count.
    int GetObjectCount() override;
    // Open and not read-only (option 0x20000).
    unsigned char CanUpdate() override;
    unsigned char HasAbility(QlEngAbility ability) override;
    unsigned char IsSupport(QlEngAction action) override;

    // ---- QlDatasetVector ----------------------------------------------------
    // Sets or clears option bits and the modified flag; nothing is written.
    void SetFlag(int flag, unsigned char set) override;
    unsigned char HasGeometry() override;
    // The definition's group-by text holding "GROUP BY" (any case) makes a
    // static cursor of attributes only, a sort text holding "ORDER BY" a
    // static cursor. A dynamic cursor with join or link items is refused
    // (29188). Null, without a record, when the dataset is not open.
    QlRecordset* Query(const QlQueryDef& queryDef) override;
    // A read recordset of the link item's fields of this table, kept in the
    // list; null when the dataset is not open or the recordset fails.
    QlRecordset* Query2(QlLinkItem& link) override;
    int GetMaxGeoSize() override;
    // Only a larger size is registered; true when nothing had to change.
    unsigned char SetMaxGeoSize(int size) override;
    // Held in bits 8 to 15 of the option word, which is written (and
    // committed outside a transaction) only when it changes.
    void SetCharset(QlTextCodec::Charset charset) override;
    using QlDatasetVector::Append;
    // Every record of the recordset (any provider) appended with array
    // inserts (1024 rows a batch for tabular and point datasets, 128 for
    // the others): fields met by name (equal types, or both in {6, 7},
    // {2, 3, 4} or {10, 12}; never a long-binary field; matched fields of a
    // type without a bind left out, 39880), identifiers drawn from the
    // sequence, one query for up to 8192 records (a sequence behind the
    // table's largest identifier restarted after it; identifiers drawn for
    // records without geometry stay unused), keys, bounds and measures computed,
    // geometries beyond a 65536-byte slot written after the batches, the
    // library tile (kind 4, named title or the source's name) and the grid
    // rows (kind 5) kept; then the register row (count raised by the rows
    // added, bounds, largest geometry) by one bound statement. A record
    // without geometry takes no row. Refused: no recordset (29300), not
    // openable (29577) or updatable (29564), a non-tabular dataset from a
    // recordset without geometry (24439, unless the source is tabular), a
    // source type it does not take (24408: same type, any into CAD, network
    // into line), a type without a layout (29103). No records: 29769 at
    // level 100, true. A failed statement rolls the append back (outside a
    // transaction) and gives false; a source that fails to move on keeps
    // what was read (39882, false); a failed register write keeps the rows
    // (39881, false). Commits only outside a transaction.
    unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) override;
    int GetRecordsetCount() override;
    // Null outside the list.
    QlRecordset* GetRecordsetAt(int index) override;
    // Closes and destroys a listed recordset; one outside the list, or an
    // index outside it, is refused (24157).
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    unsigned char ReleaseRecordset(int index) override;
    unsigned char IsAvailableFieldName(const QlString& name) override;
    QlString GetMiniatureDtName() override;
    QlString GetFieldNameBySign(FieldSign sign) override;
    unsigned char SetFieldSign(const QlString& field, FieldSign sign) override;
    // Counts the records (the long-transaction view with option 0x20, the
    // current records with option 8) and registers the count; a failed
    // count leaves the register alone and gives false.
    unsigned char ComputeRecCount() override;
    // The records of the identifiers (repeats and identifiers below 1
    // ignored, missing ones skipped) deleted as the edit recordset's Delete
    // deletes one: the count lowered by the rows deleted, the spatial index
    // kept; in one transaction when the data source is transacted and none
    // is open. With long transactions or data versions only the table's
    // rows and the count. False (39884) when a deletion fails.
    unsigned char DeleteRecords(const int* ids, int count) override;
    // The bounds of the records (long-transaction view, current records of
    // a time sequence, the current data version's rows) widened by 10 times
    // the node-snap tolerance, into the register (or the version's
    // VnExtInfo row) and memory. Tabular: 24179, false; no records, or all
    // filtered out: true, nothing changed.
    unsigned char ComputeBounds() override;
    // Long transactions (option 0x20) of the logged user over the whole
    // dataset. CheckOut: refused for TIN2, network and measured-line
    // datasets, without a logged user and while anyone holds it; every
    // record carries the user and the user's register row marks it held.
    // CheckIn publishes the user's working copies (VnID the negative of the
    // record replaced, VnEditState 2) and deletions (VnEditState 4), and
    // registers the user's count on every row of the dataset with a new
    // data version; UndoCheckOut drops them and takes the main row's count.
    // Without keep both release the dataset (the user's row deleted); with
    // it the dataset stays held with the edit states reset. Only the holder
    // checks in or undoes; a failing statement undoes the call's writes
    // (outside a transaction) and gives false.
    unsigned char CheckOut() override;
    unsigned char CheckIn(unsigned char keep) override;
    unsigned char UndoCheckOut(unsigned char keep) override;
    QlTime GetRegistSequenceTime() override;
    QlTime GetLUSequenceTime() override;
    // The leaf's stored bytes appended to the stream: their count, 0 for a
    // null value or a failure (logged by the spatial-index object).
    int LoadRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char StatisticIndex(QlDataSource* dataSource) override;
    unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                    QlArray<int>& ids2, SpatialQueryOption option, double tolerance) override;
    // The spatial-index object's library-tile query.
    unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                      QlArray<int>& ids2, SpatialQueryOption option, double tolerance) override;
    // The spatial-index object's dynamic-grid query.
    unsigned char DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                      QlArray<int>& ids2, SpatialQueryOption option, double tolerance) override;
    // The record IDs of R-tree leaves for a display rectangle (the spatial-
    // index object's ExtractLeafData).
    using QlDatasetVector::ExtractLeafData;
    unsigned char ExtractLeafData(const QlRectUInt& rect, QlArray<int>& ids, QlArray<int>& insideLeaves,
                                  QlArray<QlRectUInt>& insideLeafRects, QlArray<int>& overlappingLeaves,
                                  QlArray<QlRectUInt>& overlappingLeafRects, unsigned char thin, double tolerance);
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) override;
    unsigned char ReBuildSpatialIndex() override;
    unsigned char UpdateSpatialIndex() override;
    unsigned char DropSpatialIndex() override;
    // With option 0x80 the tile's cached recordset; otherwise a read
    // recordset of the geometries of the tile's records (the fields not
    // used). 29579 when the dataset is not open.
    QlRecordset* QueryWithLibTileID(int tile, QlArray<QlString>& fields, double granule) override;
    // ---- Data versions (QlOrcDatasetVectorVersion) ---------------------------
    unsigned char RollBackVersion(int version) override;
    unsigned char PostToMainVersion(int version, int recordID, QlPostOption option) override;
    unsigned char PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts) override;
    unsigned char PostToMainVersion(QlString name, QlPostOption option, QlArray<QlCheckConflict>& conflicts) override;
    // The version's rows of the dataset removed.
    unsigned char U_DeleteVersion(int version);
    // Count (register plus the version's change) and bounds from the
    // extension row of the data source's current version (the argument is
    // not read); kept as they were without a row.
    void U_RefreshExtInfo(int version);
    // The tiles of the library dataset meeting the rectangle (strictly: a
    // tile touching it along an edge does not), ascending. False: another
    // index kind (24430), no library dataset (24332), a failed statement;
    // the list is then empty.
    unsigned char GetLibTileIDs(const QlRect2D& bounds, QlArray<int>& tiles) override;
    // Tile 0 is the whole dataset: its bounds, registered count and data
    // version. Another tile: its row of the library table; false (outputs
    // kept) when there is none or the statement fails.
    unsigned char GetLibTileInfo(int tile, QlRect2D& bounds, int& count, int& version) override;
    // Appends to sql the condition on VnLibTileID selecting the tiles that
    // meet the rectangle, runs of consecutive tiles as one BETWEEN; nothing
    // appended when none does, sql emptied when more than 10000 do. False:
    // no library dataset (24429, sql untouched), a failed statement (sql
    // emptied).
    unsigned char GetLibTileSQL(const QlRect2D& bounds, QlString& sql);

    // ---- Local cache files (QlOrcDatasetVectorCache.cpp) ---------------------
    // The cache file ".ktg" and its index ".ktx" of a tile (0: the whole
    // dataset) in the cache folder, built or, when the pair names the tile's
    // version, dataset, tile and record count, reused. True with path set;
    // false with path emptied when the tile cannot be read or the build
    // fails (both files removed; a type without a layout), with path
    // untouched when the folder, the name or the file cannot be made.
    unsigned char GetCacheFile(QlString& path, int tileID);
    // The R-tree index table copied into the index cache ".idx": false for
    // another index kind (no file touched) and when the copy fails (no file
    // left).
    unsigned char RefreshIndexCache();
    // The cache folder with its trailing "/": the data source's setting,
    // else the configuration entry "CacheFileLocation", else the user's
    // private folder under the temporary folder (isDefault set then).
    QlString GetCacheFolderSetting(unsigned char* isDefault = nullptr);
    unsigned char IsSpatialIndexDirty() override;
    int GetDirtyRecordCount() override;

    // ---- QlTable ------------------------------------------------------------
    unsigned char UpdateField(const QlString& field, const QlVariant& value, const QlString& filter) override;
    unsigned char UpdateFieldEx(const QlString& field, const QlString& expression, const QlString& filter) override;
    unsigned char CopyField(const QlString& source, const QlString& destination) override;
    unsigned char CreateIndex(const QlString& fields, const QlString& name) override;
    unsigned char DropIndex(const QlString& name) override;
    unsigned char CreateFields(const QlFieldInfos& fields) override;
    unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int attributes) override;
    unsigned char CreateField(const QlFieldInfo& field) override;
    unsigned char DeleteField(int index) override;
    unsigned char DeleteField(const QlString& name) override;
    unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    unsigned char SetFieldInfo(int index, const QlFieldInfo& field) override;
    unsigned char SetFieldInfo(const QlString& name, const QlFieldInfo& field) override;
    int GetFieldCount() override;
    // Deletes every record, restarts the numbering at 1 and registers 0
    // records; the spatial index goes with the records (the index and grid
    // tables emptied, kind 1 registered, a level-200 record).
    unsigned char Truncate() override;
    // A double: the aggregate of the mode (1 max, 2 min, 3 average, 4 sum,
    // 5 standard deviation, 6 variance) over the table, 0.0 without values
    // and for another mode; an empty value for a field the dataset lacks
    // (24438) or a failed statement.
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    // The distinct values of a field of the dataset in ascending order (a
    // group of nulls an empty value, last): 1; -1 beyond 3000 of them, -2
    // none, -3 a type without a reader (only integers, doubles and texts
    // are read), 0 a field the dataset lacks (24438) or a failed statement.
    int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) override;

protected:
    // Two cells per grid level in use (the lower-left and the upper-right
    // corner's), levels 1 to 3 in order. False with 400 / 24431, cells
    // empty, when a cell lies outside 32 bits (a coordinate of 1e300, NaN,
    // a minute cell size): the caller then queries by bounds alone.
    unsigned char FindQueryGrids(QlRect2D& bounds, QlArray<QlPoint>& cells);
    // Makes sure a data source of the connection record is among the data
    // sources of the linked tables: one that equals it, or a new one of its
    // engine type, listed whether it opened or not (one that did not is
    // logged, 39842, and not opened again); none when the manager has no
    // provider of the type (39843).
    void U_CreateLinkDatasource(QlDsConnection& connection);
    // With option 0x40000 and a current data version v: the statement over
    // the table and the version's copies, "statement J exclusion union all
    // copy J condition", the table's name (upper case, outside literals and
    // quoted names, after one of ".", " ", "+", "(", ",", "-" and before " "
    // or ".") replaced by the version data table in the copy; J is " and "
    // when the statement has a WHERE of its own (outside literals and
    // parentheses, any case), else " Where ". Otherwise unchanged.
    QlString ReplaceTNameByVName(QlString statement);

private:
    // The library dataset among the sub-datasets, by its name; null if none.
    QlOrcDatasetVector* LibraryDataset();
    // The cursor failure check of the data source.
    void CheckError() const;
    // The trunk of the R-tree from row 0 of the index table (Open).
    void LoadTrunk();
    // The dynamic grid's row (Open).
    void LoadDynamicGrid();
    void FreeTrunk();
    // Reads one column of the register row (the statement's "%s" the
    // schema, its one placeholder the dataset identifier) into the value;
    // false when the read fails or finds no row.
    unsigned char ReadRegisterValue(const char* format, void* value, int size, unsigned short type, short& indicator);
    // Reads the one row of the query (its placeholders the dataset
    // identifier and, with a version above 0, the version): the count, the
    // bounds (left, top, right, bottom) and, with largest, the largest
    // geometry size; nulls tells whether one of them was null. False
    // without a row or on a cursor error.
    unsigned char ReadCountAndBounds(const QlString& sql, int version, int32_t& count, QlRect2D& bounds,
                                     int32_t* largest, bool& nulls);
    // One date column of the register row; the empty time on failure.
    QlTime ReadRegisterDate(const char* format);
    // No transaction of the data source is open: commit the connection.
    void CommitUnlessInTrans();
    unsigned char InTrans() const;
    // Create's steps after the names are settled; made collects what they
    // made ("T name" table, "S name" sequence, "R" the register row, "F"
    // field rows), in order.
    unsigned char CreateObjects(const QlDatasetVectorInfo& info, int32_t option, std::vector<QlString>& made);
    void DropMade(const std::vector<QlString>& made);
    // Adds a column of that type to the table with its description row.
    unsigned char AddColumn(const QlString& name, QlFieldInfo::FieldType type, int size);
    // The storage of one option bit (RegisterOption).
    unsigned char AddOptionStorage(int bit);
    unsigned char RemoveOptionStorage(int option);
    // The register's VnTotalGeometrySize from the stored geometries.
    unsigned char RecordTotalGeometrySize();
    // The option word into VnOption (bound), committed outside a
    // transaction; false, the held word kept, when the write fails.
    unsigned char WriteOption(int32_t option);
    // How many of the columns the table has; -1 when the catalogue fails.
    long CountColumns(const char* const* columns, int count);
    // One statement under the commit rule (committed before and after, and
    // rolled back when it fails, outside a transaction).
    unsigned char ExecCommitted(const QlString& sql);
    // The logged user when that user holds the dataset (option 0x20), else 0.
    int LoggedHolder();
    // A count of a register row (ReadRegisterValue's statement), null 0.
    unsigned char ReadRegisterCount(const char* format, int32_t& count);
    // The statements of a check-in or an undo (each with its integer binds),
    // in order, committed at the end outside a transaction; then the count
    // is taken and, unless kept, the dataset released. The first failure
    // rolls them back (outside a transaction) and gives false.
    unsigned char EndCheckOut(std::vector<std::pair<QlString, std::vector<int32_t>>>& steps, bool keep,
                              int32_t count);
    // The count of the field's description rows; -1 on failure.
    long CountFieldRows(const QlString& name);

    QlDBRTree* m_pRTree = nullptr;
    int32_t m_nMaxLeafSize = 0;
    // The register changes not yet written (AddRegisterChange).
    int32_t m_nPendingCount = 0;
    int32_t m_nPendingVersion = 0;
    bool m_bPendingBounds = false;
    bool m_bPendingAbsolute = false;
    QlRect2D m_rcPendingBounds;
    QlFileStream m_IndexCacheFile;
    int32_t m_nMyOptions = 0;
    int32_t m_nCheckOutFlags = 0;
    QlMutex m_queryLock;
    QlMutex m_openLock;
    int32_t m_nOnceFetchCount = 4096;
    int32_t m_nOptimizeCount = 100000;
    double m_dOptimizeRatio = 0.6;
    // Data sources opened for linked tables; owned.
    QlArray<QlDataSource*> m_linkDatasources;
    QlString m_strIsSub;
    QlString m_strSubTableName;

    // The column of a field of the list (loaded when empty) whose name equals
    // CheckFieldName(name) without case; false with 24438 when none does.
    unsigned char FieldColumn(const QlString& name, QlString& column);
    // The index of that field in the list as it stands, -1 when none.
    int FindField(const QlString& name) const;
    // Runs one statement on a cursor with the binds, closes it and commits
    // unless a transaction is open; false when the statement failed.
    unsigned char RunStatement(const QlString& sql, QlArray<QlOCIBind>& binds);
    // The text in the dataset's charset; unchanged when it cannot convert.
    QlString InDatasetCharset(const QlString& text) const;
    // Lays one value of the field into a row slot of an array bind: by the
    // field's type a 4-byte integer (1, 3, 4; a boolean is 1 for a value
    // that is not 0), an 8-byte double (5, 6, 7, 20), an OCI date (8, 22,
    // 23, cleared for a null), a text of size + 2 (10), 2 * size + 2 (127)
    // or kMemoSlot bytes (12),
    // right-trimmed, " " when empty or null, in the dataset's charset, cut
    // at a character boundary to size (2 * size) bytes and zero-terminated;
    // other types write nothing. Always true.
    unsigned char Var2Ptr(unsigned char* slot, const QlFieldInfo& field, QlVariant value);

    // The cache folder settled, made when missing (the default one private
    // to the user) and held as the dataset's cache folder; false when it
    // cannot be used.
    unsigned char PrepareCacheFolder(QlString& folder);
    // The cache files' base name of a tile, its parts encoded; false when a
    // part is refused.
    unsigned char CacheBaseName(int tile, QlString& name);

    friend class QlOrcCacheBuilder;
    friend class QlOrcDatasetVectorTestAccess;
    friend class QlOrcDatasetVectorVersion;
    friend class QlOrcRecordset;
    friend class QlOrcEditRecordset;
    friend class QlOrcSpatialIndex;

    QlOrcDatasetVector(const QlOrcDatasetVector&) = delete;
    QlOrcDatasetVector& operator=(const QlOrcDatasetVector&) = delete;
};

}  // namespace Qel

// QlODBCDatasetVector: the vector dataset of the ODBC data sources. One row
// of VnRegister (by VnDatasetID or VnTableName) and one table of records
// named by the table name; with library tiles a region sub-dataset whose
// table is "Lib_" + the table name.
//
// The class is abstract: a deriving provider opens, queries, appends,
// creates and deletes fields, draws identifiers and reads the field list
// (QueryFieldInfos). Here: the option flags kept in VnOption and their
// upkeep, the description and extent SaveInfo writes, renaming, the field
// catalogue VnFieldInfo and attribute indexes, statistics, extents, counts,
// the recordset pool, linked data sources and the library-tile SQL.
//
// Names that callers give (fields, indexes) enter statements only when
// QlDataSource::IsValidFieldOrTableName accepts them; values are bound
// parameters; filters and expressions that callers write as SQL enter
// unchanged. Every ODBC failure is logged at level 400 with the
// operation's message id and the first SQL state.
#pragma once

#include "Base/QlMutex.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDsConnection.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Qel {

class QlDBRTree;
class QlODBCKeptStatements;

class VRODBCENGINE_API QlODBCDatasetVector : public QlDatasetVector {
    // The index keeps its state in the dataset: the tree, the index level,
    // the modified flag.
    friend class QlODBCSpatialIndex;

public:
    QlODBCDatasetVector();
    QlODBCDatasetVector(const QlODBCDatasetVector&) = delete;
    QlODBCDatasetVector& operator=(const QlODBCDatasetVector&) = delete;
    // Close; then deletes the library-tile sub-dataset.
    ~QlODBCDatasetVector() override;

    // ---- QlDataset ---------------------------------------------------------
    // Closes the library-tile sub-dataset, saves, drops the R-tree, releases
    // the recordsets and closes and deletes the linked data sources; may
    // run more than once.
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    // Refuses a read-only data source (29327), a name that is no valid
    // table name, and a name another vector or raster dataset has, letter
    // case ignored (29335).
    unsigned char Rename(const QlString& name) override;
    // Only when modified (else 24355 at level 300, true): the stored extent
    // only grows to take in the held one; the description is cut to 255
    // characters (NULL when empty). False when a statement fails: the
    // modified flag stays.
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return false; }
    // Open (else 29331 at level 300), the data source writable, option
    // 0x20000 not set.
    unsigned char CanUpdate() override;
    // Flag 8 adds VnLastUpdateTime (the server's date-time type) to the
    // table and stamps every row; 0x10000 makes the library-tile
    // sub-dataset; 0x80000 and every other option only stamp the register.
    // An option set already is true at once. The options change only when
    // the statements succeed.
    unsigned char RegisterOption(int option) override;
    // False (24363) for an option that is not set, 0x10000 excepted; false
    // when the register cannot be written, the options as they were.
    unsigned char UnRegisterOption(int option) override;

    // ---- QlDatasetVector ------------------------------------------------------
    void SetFlag(int, unsigned char) override {}
    unsigned char HasGeometry() override { return GetType() != Tabular; }
    int GetMaxGeoSize() override { return m_nMaxGeoSize; }
    // Raises the stored maximum and the once-fetch count (20 MB over the
    // maximum, at most 8192); the held maximum becomes size. A size of 0 or
    // less over a stored 0 changes nothing (false, 30055).
    unsigned char SetMaxGeoSize(int size) override;
    int GetRecordsetCount() override;
    QlRecordset* GetRecordsetAt(int index) override;
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    unsigned char ReleaseRecordset(int index) override;
    // The linked side of a link item: a read recordset of the link's fields,
    // kept in the pool; null when it does not open.
    QlRecordset* Query2(QlLinkItem& link) override;
    unsigned char IsAvailableFieldName(const QlString& name) override;
    // "Lib_" + the table name.
    QlString GetMiniatureDtName() override;
    QlString GetFieldNameBySign(FieldSign) override { return QlString(); }
    unsigned char SetFieldSign(const QlString&, FieldSign) override { return true; }
    // Writes the charset into the byte under 0xFF00 of VnOption.
    void SetCharset(QlTextCodec::Charset charset) override;
    // Counts the records into VnRecordCount and the held count.
    unsigned char ComputeRecCount() override;
    // Deletes the records of the identifiers and lowers VnRecordCount by
    // the number of records deleted.
    unsigned char DeleteRecords(const int* ids, int count) override;
    unsigned char CheckOut() override { return false; }
    unsigned char CheckIn(unsigned char) override { return false; }
    unsigned char UndoCheckOut(unsigned char) override { return false; }
    QlTime GetRegistSequenceTime() override { return QlTime(); }
    QlTime GetLUSequenceTime() override { return QlTime(); }
    unsigned char StatisticIndex(QlDataSource*) override { return false; }
    int GetObjectCount() override;
    unsigned char ComputeBounds() override;
    // The held extent grown by the node-snap tolerance, stored at once;
    // corners the other way round are swapped, a rectangle that is not
    // finite is refused (30054).
    void SetBounds(const QlRect2D& bounds) override;

    // The spatial-index calls, each served by a QlODBCSpatialIndex. A
    // quad-tree key dataset answers spatial queries through its bounds
    // columns; the other kinds go as the engine dispatches them.
    unsigned char SpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems, QlArray<int>& ids2,
                               SpatialQueryOption option, double tolerance) override;
    unsigned char LibTileSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                      QlArray<int>& ids2, SpatialQueryOption option, double tolerance) override;
    unsigned char RTreeSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                    QlArray<int>& ids2, SpatialQueryOption option, double tolerance) override;
    unsigned char DynamicSpatialQuery(QlGeometry* geometry, QlArray<int>& ids, QlMaybeItems& maybeItems,
                                      QlArray<int>& ids2, SpatialQueryOption option, double tolerance) override;
    int LoadRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) override;
    // Leaves of the R-tree read ahead by few statements; while it lives,
    // this thread's LoadRTreeLeaf of the dataset answers those leaves from
    // it (a leaf the statements did not bring is read alone, as without).
    class VRODBCENGINE_API LeafReadAhead {
    public:
        LeafReadAhead(QlODBCDatasetVector* dataset, const QlArray<int>& leaves);
        ~LeafReadAhead();
        LeafReadAhead(const LeafReadAhead&) = delete;
        LeafReadAhead& operator=(const LeafReadAhead&) = delete;
        // The stored bytes of a leaf read ahead into the stream; their
        // count, -1 when it was not read ahead.
        int Load(const QlODBCDatasetVector* dataset, int leaf, QlStream& stream) const;

    private:
        struct Leaf {
            long long dataSize = -1;
            std::vector<unsigned char> bytes;
        };
        QlODBCDatasetVector* m_dataset;
        std::map<int, Leaf> m_leaves;
        LeafReadAhead* m_previous;
    };
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) override;
    unsigned char ReBuildSpatialIndex() override;
    unsigned char UpdateSpatialIndex() override;
    unsigned char DropSpatialIndex() override;
    unsigned char IsSpatialIndexDirty() override;
    int GetDirtyRecordCount() override;
    using QlDatasetVector::ExtractLeafData;
    unsigned char ExtractLeafData(const QlRectUInt& bounds, QlArray<int>& leaves, QlArray<int>& ids,
                                  QlArray<QlRectUInt>& rects, QlArray<int>& ids2, QlArray<QlRectUInt>& rects2,
                                  unsigned char flag, double tolerance);

    // ---- QlTable ------------------------------------------------------------
    // Loads the field list first when it is empty.
    unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    // The first field of the name, letter case ignored (29990 when none).
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    // The field's VnFieldInfo row (made or updated); the field list stays.
    unsigned char SetFieldInfo(int index, const QlFieldInfo& field) override;
    unsigned char SetFieldInfo(const QlString& name, const QlFieldInfo& field) override;
    int GetFieldCount() override { return m_fieldInfos.GetSize(); }
    // fields: names separated by commas, each one checked. An index of that
    // name on this table is reported (24356 at level 200) and kept: true.
    unsigned char CreateIndex(const QlString& fields, const QlString& name) override;
    unsigned char DropIndex(const QlString& name) override;
    // The value is bound by its type: byte to 64-bit integer, float and
    // double, time (to the second) and text; null and binary refused (29100).
    unsigned char UpdateField(const QlString& field, const QlVariant& value, const QlString& filter) override;
    unsigned char UpdateFieldEx(const QlString& field, const QlString& expression, const QlString& filter) override;
    // Creates the destination like the source when missing, then copies.
    unsigned char CopyField(const QlString& source, const QlString& destination) override;
    // Every record removed, VnRecordCount 0; the held count stays.
    unsigned char Truncate() override;
    // Modes 1 to 6 (else 24359 at level 300, null): maximum, minimum,
    // average, sum, sample deviation and variance. Date-time fields give a
    // time (cleared when no value), others a double (0.0 when no value).
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    // The distinct values in ascending order: 1; -1 above 3000, -2 none, -3
    // a type without values (binary), 0 a failure. A NULL group is a null
    // variant.
    int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) override;

    // ---- Added here ----------------------------------------------------------
    virtual unsigned char Resample(double, unsigned char) { return false; }
    // The tiles that meet the rectangle's interior: with library tiles read
    // from the tile table; without, tile 0 when the rectangle meets the
    // extent (else 29362). A rectangle that is not finite is refused, one
    // with its corners the other way round swapped.
    virtual unsigned char GetLibTileIDs(QlRect2D& rect, QlArray<int>& ids);
    using QlDatasetVector::GetLibTileIDs;
    virtual int GetNewID() { return 0; }
    // The counter row of VnMaxIDs (its VnDatasetID) that GetNewID raises,
    // so that a write can draw its identifier itself (the dialect's
    // DrawCounter); -1 where identifiers come otherwise.
    virtual int GetNewIDCounter() const { return -1; }

    // The owning data source's connection; null without an ODBC data source.
    QlODBCConnection* GetConnection() const;
    // A change of the register row by record writes: the records added
    // less those deleted and the bounds they reach (normalized). With adds
    // an empty dataset's bounds (VnRecordCount 0) become the change's.
    struct RegisterChange {
        int count = 0;
        bool adds = false;
        bool hasBounds = false;
        QlRect2D bounds;
    };
    // The register row's UPDATE of a change: the count, bounds that only
    // grow the stored ones, the time of the change. The bounds' parameters
    // go into values (their number into valueCount); the statement's last
    // marker is VnDatasetID.
    static std::string RegisterStatement(const QlODBCDialect& dialect, const RegisterChange& change,
                                         double (&values)[8], int& valueCount);
    // Changes that record writes make inside a transaction of the data
    // source, gathered and written by one statement (FlushRegister) before
    // it commits and before the dataset reads or sets the register's count
    // or bounds; its rollback drops them. One update of the register row a
    // record would leave the server a version of the row per record, walked
    // at every later update.
    void AddRegisterChange(const RegisterChange& change);
    // Writes the gathered changes (not committed) and forgets them, also
    // when the statement fails (false, 29612).
    bool FlushRegister();
    void DropRegisterChanges();
    // The register's VnIndexLevel: the R-tree's 0 after a build, 5 once a
    // record moved out of the tree; the quad-tree key index's level.
    int GetIndexLevel() const { return m_nIndexLevel; }
    void SetIndexLevel(int level) { m_nIndexLevel = level; }
    // The loaded R-tree trunk (null when none), owned by the dataset.
    QlDBRTree* GetRTree() const { return m_pRTree; }
    int GetLeafBufferSize() const { return m_nLeafBufferSize; }
    // How many records one fetch may bring: the once-fetch count, fewer when
    // that many of the largest geometry exceed 20 MB.
    int GetOnceFetchCount();
    void SetOnceFetchCount(int count) { m_nOnceFetchCount = count; }
    void SetQueryBounds(const QlRect2D& bounds) { m_queryBounds = bounds; }
    const QlRect2D& GetQueryBounds() const { return m_queryBounds; }
    // Reads the stored extent into the held one.
    QlRect2D GetBoundsDirectly();
    // Whether ComputeBounds takes the extent from the minima and maxima of
    // the four bounds columns alone (not for points or heights).
    bool BoundsAreColumns();
    // ComputeBounds with those minima and maxima gathered by the caller
    // (empty where no row has them); where the extent is not theirs, as
    // ComputeBounds.
    unsigned char StoreColumnBounds(const QlRect2D& gathered);
    void RefreshMaxGeoSize();
    // A linked data source for the record, made and opened once per equal
    // record (the caller's record gets ExpandOpen); one that does not open
    // is dropped.
    void X_CreateLinkDatasource(QlDsConnection& connection);
    int GetLinkDatasourceCount() const { return m_linkDatasources.GetSize(); }
    QlDataSource* GetLinkDatasource(int index) const;
    // Appends " VnLibTileID ..." conditions of the tiles of the rectangle,
    // runs of identifiers as BETWEEN; false above 10000 tiles (29363). No
    // tile gives a condition that selects nothing.
    unsigned char GetLibTileSQL(const QlRect2D& rect, QlString& sql);
    // The dynamic-grid cells of the rectangle's corners (clipped to the
    // extent) for each grid size in use; false for a rectangle that is not
    // finite.
    unsigned char FindQueryGrids(const QlRect2D& rect, QlArray<QlPoint>& cells);
    // The statements of its spatial queries kept prepared between queries
    // (made on first use), freed at Close.
    QlODBCKeptStatements& KeptStatements();

protected:
    virtual unsigned char QueryFieldInfos() { return false; }
    virtual unsigned char TruncateTable(QlString& name);
    // Builds the field information and writes its row.
    unsigned char SetFieldInfo(const QlString& name, const QlString& caption, QlFieldInfo::FieldType type,
                               const QlString& format, const QlString& domain, unsigned char updatable);
    // Reads VnOption into the options (the modified flag kept).
    void RefreshOption();
    // A name that may enter a statement as an identifier.
    static bool IsValidName(const QlString& name);
    // The index of the first field of the list with the name, letter case
    // ignored; -1 when none.
    int FindField(const QlString& name) const;
    // The pool's lock: a provider's Query adds its recordsets under it.
    QlMutex& GetRecordsetLock() { return m_recordsetLock; }
    QlMutex& GetOpenCloseLock() { return m_openCloseLock; }

    QlDBRTree* m_pRTree = nullptr;
    int m_nLeafBufferSize = 0;
    int m_nIndexLevel = 0;
    QlString m_strProviderText;
    int m_nOnceFetchCount = 8192;

private:
    // The register's VnOption and, with stamp, VnLastUpdateTime (and the
    // index type when not negative); a failure is logged with logId.
    bool WriteOptions(int options, bool stamp, int logId, int indexType = -1);
    // ComputeBounds, the four columns' extent gathered by the caller where
    // given.
    unsigned char StoreBounds(const QlRect2D* gathered);

    QlMutex m_recordsetLock;
    QlMutex m_openCloseLock;
    QlMutex m_registerLock;
    RegisterChange m_pendingRegister;
    bool m_bRegisterPending = false;
    QlRect2D m_queryBounds;
    QlArray<QlDataSource*> m_linkDatasources;
    std::unique_ptr<QlODBCKeptStatements> m_keptStatements;
};

}  // namespace Qel

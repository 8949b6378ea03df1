// QlWdbDatasetVector: a vector dataset of the temporary workspace.
//
// One table of the store, named by the catalogue ("WdbT<id>"), holds a row
// per record: the system fields of the dataset's type (VnID, VnUserID and,
// by type, VnLength, VnArea, VnPerimeter, the network's fields...), the
// bounds columns VnSdriW, VnSdriN, VnSdriE and VnSdriS, the attribute
// fields in creation order and, not listed as fields, the geometry's type
// code (VnGeoType) and its binary record uncompressed (VnGeometry). The
// field list (m_fieldInfos) gives the positions the recordsets of a plain
// query use. The dataset gives identifiers from 1 and never gives one
// twice; its bounds and count follow the records added. Beside the table
// it keeps in memory which identifiers are in use and the bounds columns of
// the records with a geometry (QlWdbBoundsIndex): the table is only ever
// changed through the dataset and its recordsets, which keep both.
//
// Field names enter SQL only as names the engine's rule accepted (letters,
// digits, "_" and non-Latin text), in brackets; the filter, sort and field
// list texts of a query and the filter of UpdateField are SQL by design and
// reach the store as they stand: trusted input of the caller.
#pragma once

#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoStatement.h"
#include "Dao/QlDaoVariant.h"
#include "Engine/QlDatasetVector.h"
#include "QlWdbBoundsIndex.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Qel {

class QlDaoDatabase;
class QlDaoRecordset;
class QlWdbDataSource;
struct QlWdbColumns;

class QlWdbDatasetVector : public QlDatasetVector {
public:
    // Record identifiers, ascending.
    using Keys = QlWdbLargeArray<int>;
    // The hidden columns of the geometry.
    static const char* const GeoTypeColumn;
    static const char* const GeometryColumn;

    // A closed dataset of the data source over the table; id is its
    // catalogue number.
    QlWdbDatasetVector(QlWdbDataSource* dataSource, const QlDatasetVectorInfo& info, int id,
                       const QlString& tableName);
    ~QlWdbDatasetVector() override;

    // Makes the table with the system fields of the type; false when the
    // store refuses.
    bool CreateTable();
    // Drops the table and the R-tree records.
    bool DropTable();

    // ---- For the recordsets ----------------------------------------------------
    QlWdbDataSource* GetWdbDataSource() const { return m_pWdb; }
    QlDaoDatabase* GetDatabase() const;
    // The identifier of the next record.
    int TakeNextID() { return m_nNextID++; }
    // The field of that name without case (system fields included), or -1.
    int FindField(const QlString& name) const;
    const QlFieldInfos& Fields() const { return m_fieldInfos; }
    // A record was added with these bounds (null: no geometry), or one
    // was deleted.
    void RecordAdded(int id, const QlRect2D* bounds);
    void RecordDeleted(int id);
    // A record's geometry changed to one with these bounds.
    void GeometryChanged(int id, const QlRect2D& bounds);
    // A record's bounds columns were written with other values than its
    // geometry's bounds: the bounds kept in memory are read again.
    void BoundsWritten() { m_boundsIndex.Forget(); }
    // The node dataset of a network or the vertex dataset of a TIN2
    // dataset, made by the data source.
    void AddSubDataset(QlDatasetVector* dataset) { m_subDatasets.Add(dataset); }
    void ForgetSubDataset(QlDatasetVector* dataset);
    // Whether a record of the identifier is in the table: the dataset
    // follows every record added and deleted.
    bool IsLive(int id) const { return id > 0 && size_t(id) < m_live.size() && m_live[size_t(id)]; }
    // Grows with every deletion, so that a count of live records can be kept.
    unsigned long long GetDeletions() const { return m_nDeletions; }
    // Moves when the table's rows may have changed.
    unsigned long long GetRowsStamp();
    // The statement that reads the columns (a select list of the table's
    // fields) of the record with identifier ?1 (range: of identifiers ?1 to
    // ?2, ascending), the identifier first; made once, valid until the next
    // call. Throws QlDaoException.
    QlDaoStatement& RowStatement(const QlString& columns, bool range);
    // The text of a read of the identifier and columns of the records that
    // meet condition on [VnID], in identifier order.
    QlString RowSql(const QlString& columns, const char* condition) const;
    // The condition of the records with the identifiers (ascending, each
    // once): their keys, runs of consecutive ones as ranges.
    static QlString IdCondition(const Keys& ids);
    // The query of the columns of the records with the identifiers
    // (ascending, each once).
    QlString KeyedQuery(const QlString& columns, const Keys& ids) const;
    // The identifiers of the records a query selects, ascending, for a
    // query that reads them by identifier; false (logged) when the store
    // fails.
    bool KeysOf(const QlQueryDef& queryDef, Keys& keys);

    // "[name]": a field name that passed the rule.
    // Names and SQL texts reach the store in UTF-8.
    static QlString Bracket(const QlString& name);
    static QlString Utf8(const QlString& text);

    // ---- QlDataset ---------------------------------------------------------------
    unsigned char Open() override;
    // Releases the recordsets.
    void Close() override;
    QlTime GetDateLastUpdated() override { return m_created; }
    QlTime GetDateCreated() override { return m_created; }
    unsigned char Rename(const QlString& name) override;
    // Writes the name, count and next identifier into the catalogue.
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return 1; }
    unsigned char ComputeBounds() override;

    // ---- QlDatasetVector -------------------------------------------------------
    void SetFlag(int flag, unsigned char set) override;
    unsigned char HasGeometry() override;
    // General (filter), Bounds and IDs queries; null (logged) for a filter,
    // sort or field list the store refuses. A bounds query finds its records
    // in the bounds kept in memory and reads only them.
    QlRecordset* Query(const QlQueryDef& queryDef) override;
    int GetMaxGeoSize() override { return m_nMaxGeoSize; }
    unsigned char SetMaxGeoSize(int size) override;
    using QlDatasetVector::Append;
    // Each record of the source from its first: its geometry and the values
    // of the attribute fields of the same names.
    unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) override;
    int GetRecordsetCount() override { return m_recordsets.GetSize(); }
    QlRecordset* GetRecordsetAt(int index) override;
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    unsigned char ReleaseRecordset(int index) override;
    // A name the rule accepts that no field has.
    unsigned char IsAvailableFieldName(const QlString& name) override;
    QlString GetMiniatureDtName() override { return QlString(); }
    QlString GetFieldNameBySign(FieldSign sign) override;
    unsigned char SetFieldSign(const QlString& field, FieldSign sign) override;
    unsigned char ComputeRecCount() override;
    unsigned char DeleteRecords(const int* ids, int count) override;
    unsigned char CheckOut() override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    QlTime GetRegistSequenceTime() override { return QlTime(); }
    QlTime GetLUSequenceTime() override { return QlTime(); }
    // The bytes stored for the leaf (0: the trunk) appended to the stream;
    // their number, 0 when none are stored.
    int LoadRTreeLeaf(int leaf, QlStream& stream) override;
    // The stream's bytes replace those of the leaf.
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) override;
    // Kind 2 only: the R-tree over every record's bounds, its leaves and
    // its trunk (leaf 0) replacing those stored; false (logged) for another
    // kind, a leaf parameter below 1 or a store that fails, with no tree
    // left stored. Point datasets need none: true, nothing done. Bounds
    // queries answer from the bounds kept in memory, which follow every
    // change, so records changed after the build are found.
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) override;
    unsigned char ReBuildSpatialIndex() override { return 0; }
    unsigned char UpdateSpatialIndex() override { return 0; }
    // Removes the stored tree; the kind becomes 1.
    unsigned char DropSpatialIndex() override;
    QlRecordset* QueryWithLibTileID(int, QlArray<QlString>&, double) override { return nullptr; }
    unsigned char GetLibTileIDs(const QlRect2D&, QlArray<int>&) override { return 0; }
    unsigned char GetLibTileInfo(int, QlRect2D&, int&, int&) override { return 0; }
    unsigned char IsSpatialIndexDirty() override { return 0; }
    // Whatever the index kind, the stored bounds (those kept in memory):
    // records whose bounds the region covers inside, those it meets as the
    // one candidate list (with a copy of the region), each ascending, with
    // bit 4 every other record (geometry or not, read from the table). False for a null region; false, logged, for a
    // region that is not areal or not finite, or a store that fails. An
    // option without any of the bits 1, 2 and 4 is refused as the base
    // refuses it. The tolerance is not used.
    unsigned char SpatialQuery(QlGeometry* region, QlArray<int>& insideIds, QlMaybeItems& maybeItems,
                               QlArray<int>& outsideIds, SpatialQueryOption option, double tolerance) override;
    unsigned char RTreeSpatialQuery(QlGeometry* region, QlArray<int>& insideIds, QlMaybeItems& maybeItems,
                                    QlArray<int>& outsideIds, SpatialQueryOption option, double tolerance) override;
    int GetDirtyRecordCount() override { return 0; }
    // The bounds kept in memory (read from the table at the first call);
    // false for a dataset without geometry, not open, or a store that fails.
    unsigned char GetRecordBounds(const QlRect2D& window, QlArray<int>& ids, QlArray<QlRect2D>& bounds) override;

    // ---- QlTable -----------------------------------------------------------------
    // The value into the field of every record the filter (trusted SQL;
    // empty: all) selects.
    unsigned char UpdateField(const QlString& field, const QlVariant& value, const QlString& filter) override;
    unsigned char UpdateFieldEx(const QlString&, const QlString&, const QlString&) override { return 0; }
    // The values of source into destination, converted to its type.
    unsigned char CopyField(const QlString& source, const QlString& destination) override;
    unsigned char CreateIndex(const QlString&, const QlString&) override { return 0; }
    unsigned char DropIndex(const QlString&) override { return 0; }
    unsigned char CreateFields(const QlFieldInfos& fields) override;
    unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int attributes) override;
    // False (logged) for a name that is not available or a type that is no
    // field type.
    unsigned char CreateField(const QlFieldInfo& field) override;
    unsigned char DeleteField(int) override { return 0; }
    unsigned char DeleteField(const QlString&) override { return 0; }
    unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    // Caption, format, domain, default and the like; name, type and size stay.
    unsigned char SetFieldInfo(int index, const QlFieldInfo& field) override;
    unsigned char SetFieldInfo(const QlString& name, const QlFieldInfo& field) override;
    int GetFieldCount() override { return m_fieldInfos.GetSize(); }
    // Every record; identifiers are still not given again.
    unsigned char Truncate() override;
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    // The distinct values of the field other than null, ascending: 1; -1
    // (the array as it was) for more than 3000 of them, -2 for none, -3 for
    // a binary field, 0 for a closed dataset, a field the table lacks
    // (logged) or a store that fails (logged).
    int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) override;

private:
    // Adds the field to the list (and, once the table exists, to the table).
    bool AddField(const QlFieldInfo& field, bool system);
    // The description of every field and the geometry, with its select
    // list and fields (m_allSelect, m_allFields), made again after the
    // fields changed.
    const std::shared_ptr<const QlWdbColumns>& AllColumns();
    // The node dataset of a network, with its node numbers.
    bool IsNodeDataset();
    // A statement of the store; false (logged) when it fails.
    bool Run(const QlString& sql, const QlArray<QlDaoVariant>& parameters = QlArray<QlDaoVariant>());
    QlString RTreeTable() const;
    bool EnsureRTreeTable();
    // Removes every stored leaf and the trunk.
    bool ClearRTree();
    void WidenBounds(const QlRect2D& bounds);
    // The bounds index read from the table when it is not; false (logged)
    // when the store fails.
    bool BoundsIndexReady();
    // Whether the field is one of the bounds columns.
    bool IsBoundsField(int index) const;

    QlWdbDataSource* m_pWdb;
    QlTime m_created;
    int m_nNextID = 1;
    bool m_bTableMade = false;
    bool m_bRTreeMade = false;
    // The R-tree table opened as a table on its key, kept for the leaf reads.
    std::unique_ptr<QlDaoRecordset> m_leafReader;
    std::vector<std::pair<QlString, FieldSign>> m_signs;
    std::shared_ptr<const QlWdbColumns> m_allColumns;
    QlString m_allSelect;
    std::vector<int> m_allFields;
    QlWdbBoundsIndex m_boundsIndex;
    // Per identifier, whether its record is in the table, and their number.
    std::vector<bool> m_live;
    size_t m_nLive = 0;
    unsigned long long m_nDeletions = 0;
    QlDaoConnection::TableSlot m_stampSlot;
    std::string m_lowerTable;
    // The row statements made, by select list, the last used last.
    struct RowReader {
        QlString columns;
        QlDaoStatement one, range;
    };
    std::vector<std::unique_ptr<RowReader>> m_readers;
};

}  // namespace Qel

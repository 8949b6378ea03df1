// QlKdbPlusDatasetVector: a vector dataset of the file database. It lives in
// three places: its attribute table in the ".kdd" (named by the dataset,
// keyed by "VnID"), its folder in the compound file ("Info", "Metadata" and,
// with geometry, "Geometry", "IndexTree" and "Index"; a network's node
// dataset in the sub-folder name + "_Node") and the rows of "VnFieldInfo"
// that describe its fields.
//
// "Metadata" holds named entries behind its header {"VnMD", 5002003, 1,
// count}: each a record head {0, 0, 0, body size}, then the body: u32 name
// length, the name's bytes, u32 value length, the value's bytes (texts in
// the dataset's charset, no terminating zero). The entry "Description" is
// the dataset's description.
//
// While the dataset is open its table definition, "Metadata", "Geometry" and
// "Index" are open; "Info" and "IndexTree" are opened for each read and
// write. Changes reach the files at SaveInfo (and at Close), and the disk
// with the data source's next save.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "Algorithm/QlQTreeManager.h"
#include "Engine/QlDatasetVector.h"
#include "KdbIndexFile.h"
#include "KdbVectorInfoRecord.h"
#include "QlRTree.h"

namespace Qel {

class QlDaoDatabase;
class QlDaoFieldInfo;
class QlDaoTableDef;
class QlDaoVariant;
class QlFileLogical;
class QlFolder;
class QlKdbPlusDataSource;

struct KdbFieldRowCache;

class QlKdbPlusDatasetVector : public QlDatasetVector {
public:
    // A closed dataset of dataSource named name (also its table name); its
    // folder (null before Create) lies in parentFolder.
    QlKdbPlusDatasetVector(QlKdbPlusDataSource* dataSource, const QlString& name, QlFolder* folder,
                           QlFolder* parentFolder = nullptr);
    ~QlKdbPlusDatasetVector() override;
    QlKdbPlusDatasetVector(const QlKdbPlusDatasetVector&) = delete;
    QlKdbPlusDatasetVector& operator=(const QlKdbPlusDatasetVector&) = delete;

    QlFolder* GetFolder() const { return m_pFolder; }
    QlFolder* GetParentFolder() const { return m_pParentFolder; }
    void SetParentFolder(QlFolder* folder) { m_pParentFolder = folder; }
    int GetNextId() const { return m_nNextId; }
    void SetNextId(int id) { m_nNextId = id; }
    unsigned int GetKey() const { return m_nKey; }
    const KdbVectorInfoRecord& GetRecord() const { return m_record; }
    // Takes the record into the dataset's information, next identifier, key
    // and charset.
    void SetRecord(const KdbVectorInfoRecord& record, int nextId);
    // The node dataset of a network; owned from then on.
    void SetNodeDataset(QlKdbPlusDatasetVector* node);
    // The node dataset of a network, or null.
    QlKdbPlusDatasetVector* GetNodeDataset() const;

    // The data source: its own, else its parent's.
    QlKdbPlusDataSource* GetKdbDataSource() const;
    QlDaoDatabase* GetDatabase() const;
    // Present while the dataset is open.
    QlDaoTableDef* GetTableDef() const { return m_pTableDef.get(); }
    QlFileLogical* GetMetadataFile() const { return m_pMetadata; }
    QlFileLogical* GetGeometryFile() const { return m_pGeometry; }
    KdbIndexFile& GetIndexFile() { return m_index; }
    QlRTree& GetRTree() { return m_rTree; }
    // The R-tree's keys (entry indexes) for rect, refined by each feature's
    // bounds (QlRTree::QueryKeys); a leaf's bounds are read from the records
    // the first time a query meets it. Returns the number of keys in both.
    int QueryRTreeKeys(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial);
    QlQTreeManager& GetQTreeManager() { return m_qTree; }
    // The in-memory copy of "Index" (off by default; kept while open).
    unsigned char EnableIndexCopy(unsigned char on);

    // ---- Creation and opening ---------------------------------------------
    // Makes the folder with its files, the attribute table with the system
    // fields of the type and their "VnFieldInfo" rows, and a network's node
    // dataset. The bounds and index bounds of the information are kept. On
    // failure nothing stays: folder, table and rows are removed.
    unsigned char Create(const QlString& name, DatasetType type, int options, QlFolder* folder,
                         QlKdbPlusDatasetVector* parent, QlDataCodec::CodecType codec);
    // The fields the next Create's table is made with, as a copy of a
    // dataset whose fields these are (see MakesInOne): the fields of its own
    // in the one statement making the table, with their rows, and the system
    // fields' rows described as SetFieldInfo describes them. Null: none.
    // What CreateFields and SetFieldInfo after Create give, with no change of
    // the table after it is made.
    void SetFieldsToCreate(const QlFieldInfos* fields) { m_pFieldsToCreate = fields; }
    // Whether fields (system fields included) are the system fields of type
    // in their order, then fields of the dataset's own that CreateFields
    // takes: valid names, no counter.
    static bool MakesInOne(DatasetType type, const QlFieldInfos& fields);
    // The fields as the opening read them and the field changes since keep
    // them.
    const QlFieldInfos& GetOpenedFieldInfos() const { return m_fieldInfos; }
    // Opens the dataset's files and table inside folder: 1, or 0 on failure.
    unsigned char OpenEx(QlFolder* folder);
    // Registered in the data source, or the node dataset of one.
    unsigned char IsValidDataset();
    // XORs "Info" with the key stream of password (nothing for an empty one).
    unsigned char Encrypt(const QlString& password);

    // ---- Identifier index ("Index") ------------------------------------------
    // Changes mark the dataset modified. n and the object count grow by one;
    // entry id - 1 = {id, position}.
    unsigned char AddNewIDandPos(int id, int position);
    unsigned char GetIDandGeoPos(int index, int& id, int& position);
    int GetGeoPosByIndex(int index);
    int GetGeoPosByID(int id);
    unsigned char SetGeoPosByIndex(int index, int position);
    unsigned char SetGeoPosByID(int id, int position);
    int GetIDByIndex(int index);
    unsigned char SetIDByIndex(int index, int id);
    unsigned char DeleteIDandPos(int id);
    static int IdToIndexPos(int id) { return KdbIndexFile::IdToIndexPos(id); }

    // ---- Spatial index files ----------------------------------------------------
    // A new dataset's "IndexTree" (empty R-tree, quad-tree of depth 5 over
    // the index bounds) and "Index" (16 bytes).
    unsigned char InitialSpatialIndex();
    // "IndexTree" rewritten from both trees; "Index" cut to its n entries.
    unsigned char SaveSpatialIndex();
    // Both trees from "IndexTree", n from "Index"; opens "Index".
    unsigned char LoadSpatialIndex();

    // ---- "VnFieldInfo" rows ------------------------------------------------------
    unsigned char InsertField(const QlString& table, const QlFieldInfo& info);
    // The rows of fields in their order, each as InsertField writes it.
    unsigned char InsertFields(const QlString& table, const std::vector<QlFieldInfo>& infos);
    unsigned char DeleteField(const QlString& table, const QlString& field);
    unsigned char GetFieldInfo(const QlString& table, const QlString& field, QlFieldInfo& info);
    // GetFieldInfo for each field, the rows of each table read once.
    struct FieldOfTable {
        QlString table;
        QlString field;
        QlFieldInfo* info;
    };
    void GetFieldInfos(const std::vector<FieldOfTable>& fields);
    QlString GetFieldCaption(const QlString& field);
    unsigned char SetFieldCaption(const QlString& field, const QlString& caption);

    // ---- "Metadata" entries --------------------------------------------------------
    // -1 when the dataset does not open.
    int GetMetadataDescCount();
    unsigned char GetMetadataDesc(int index, QlString& name, QlString& value);
    unsigned char AddMetadataDesc(const QlString& name, const QlString& value);
    // Removes entry index.
    unsigned char DeleteMetadataDesc(int index);
    unsigned char ClearMetadataDesc();

    // The initial value of a new row's required field of type.
    static unsigned char InitVariant(QlVariant& value, QlFieldInfo::FieldType type);

    // ---- QlDataset ----------------------------------------------------------
    // Logs 29595 for a dataset that is not registered.
    unsigned char Open() override;
    void Close() override;
    // The table's dates; QlTime(0) without a table.
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    unsigned char Rename(const QlString& name) override;
    // "Info" (enciphered with a password), a changed description, both
    // index files and the count of "Geometry".
    unsigned char SaveInfo() override;
    // Not supported (logged): false.
    unsigned char RefreshInfo() override;
    unsigned char IsOpen() const override;
    // Does not mark the dataset modified.
    void SetDescription(const QlString& description) override;
    // The data source is writable, the table updatable and the flag
    // 0x20000 not set.
    unsigned char CanUpdate() override;
    unsigned char HasAbility(QlEngAbility ability) override;
    unsigned char IsSupport(QlEngAction action) override;

    // ---- QlDatasetVector ----------------------------------------------------------
    void SetFlag(int flag, unsigned char on) override;
    // Option 8 registers (unregisters) the dataset as a sequence; 0x20000
    // sets (clears) the flag that refuses updates, false when it already was
    // so. Registering needs an updatable dataset, unregistering a writable
    // data source; other options give false.
    unsigned char RegisterOption(int option) override;
    unsigned char UnRegisterOption(int option) override;
    // The four sequence fields, made where missing and filled in every row:
    // start now, end 9999-12-31, state true, the feature's own identifier.
    bool RegisterSequence();
    // Drops the historic rows (through a recordset, so their features leave
    // the index too) and then the four fields.
    bool UnRegisterSequence();
    unsigned char HasGeometry() override { return GetType() != Tabular; }
    // A recordset of the definition, owned by the dataset until it is released
    // or the dataset closes; null when the dataset is not open or the query
    // fails. A group-by text with "GROUP BY" gives attributes only (options
    // 2) with cursor type 3.
    QlRecordset* Query(const QlQueryDef& queryDef) override;
    // Queries of type 1 (the rectangle) and 2 (a copy of the identifiers)
    // with the option and mode; null when the dataset is not open or count is
    // negative.
    QlRecordset* QueryWithBounds(const QlRect2D& bounds, int option, int mode);
    QlRecordset* QueryWithIDs(const int* ids, int count, int option, int mode);
    int GetMaxGeoSize() override { return m_nMaxGeoSize; }
    unsigned char SetMaxGeoSize(int size) override
    {
        m_nMaxGeoSize = size;
        return 1;
    }
    using QlDatasetVector::Append;
    // Copies every record of source: geometry, and the fields mapped by
    // MapAppendFields. Stops at the first record that is not stored (false,
    // logged; the records added before it stay). A dataset with geometry
    // takes a recordset with geometry of its own type (CAD any; a line
    // dataset a network's); a network's node dataset takes the source
    // nodes' identifiers into its node-identifier field.
    unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) override;
    // A source field onto a target field of the same name (after any table
    // prefix "T."), system fields "VnID", "VnGeometry" and "VnSdri*" left out.
    struct AppendField {
        int source;
        QlString target;
    };
    static std::vector<AppendField> MapAppendFields(const QlFieldInfos& from, const QlFieldInfos& to);
    // Equal types, or both among byte/integer/long, double or float into
    // single or double, text or memo into text or memo.
    static unsigned char IsAppendableType(int from, int to);
    // The bounds and z range from every record's geometry.
    unsigned char ComputeBounds() override;
    int GetRecordsetCount() override;
    // Null outside the list.
    QlRecordset* GetRecordsetAt(int index) override;
    // Closes and deletes the recordset; false when it is not in the list.
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    unsigned char ReleaseRecordset(int index) override;
    unsigned char IsAvailableFieldName(const QlString& name) override;
    QlString GetMiniatureDtName() override { return QlString(); }
    QlString GetFieldNameBySign(FieldSign sign) override;
    // A sign below 50 is first taken from the field of this table that has it.
    unsigned char SetFieldSign(const QlString& field, FieldSign sign) override;
    unsigned char ComputeRecCount() override { return 1; }
    // The features of those identifiers, as a recordset deletes them (row,
    // record and both trees); identifiers of no feature are passed over.
    // False for a dataset that cannot be updated or bad arguments.
    unsigned char DeleteRecords(const int* ids, int count) override;
    unsigned char CheckOut() override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    QlTime GetRegistSequenceTime() override { return QlTime(); }
    QlTime GetLUSequenceTime() override { return QlTime(); }
    int LoadRTreeLeaf(int, QlStream&) override { return 0; }
    unsigned char StoreRTreeLeaf(int, QlStream&) override { return 0; }
    // Kind 1: no index. Kind 2: the R-tree bulk-loaded from every live
    // entry (keys are entry indexes, id - 1; one tree for types 1 and 137),
    // the quad-tree of later additions emptied (depth 4 over the bounds).
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) override;
    unsigned char ReBuildSpatialIndex() override { return 0; }
    unsigned char UpdateSpatialIndex() override { return 0; }
    unsigned char DropSpatialIndex() override { return 0; }
    QlRecordset* QueryWithLibTileID(int, QlArray<QlString>&, double) override { return nullptr; }
    unsigned char GetLibTileIDs(const QlRect2D&, QlArray<int>&) override { return 0; }
    unsigned char GetLibTileInfo(int, QlRect2D&, int&, int&) override { return 0; }
    // Objects added to the quad-tree since the last build.
    unsigned char IsSpatialIndexDirty() override { return GetDirtyRecordCount() > 0; }
    int GetDirtyRecordCount() override { return m_qTree.GetKeyNum(); }

    // ---- QlTable ------------------------------------------------------------------------
    // Filters are the engine's SQL as the caller gives them.
    unsigned char UpdateField(const QlString& field, const QlVariant& value, const QlString& filter) override;
    unsigned char UpdateFieldEx(const QlString& field, const QlString& expression, const QlString& filter) override;
    unsigned char CopyField(const QlString& source, const QlString& destination) override;
    // fields: comma-separated, ascending; neither primary nor unique.
    unsigned char CreateIndex(const QlString& fields, const QlString& name) override;
    unsigned char DropIndex(const QlString& name) override;
    // False when a database error stopped it; the fields made stay.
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
    // Every row deleted; with geometry "Index" and "Geometry" cut to their
    // headers, next identifier 1, both trees emptied (quad-tree depth 3) and
    // the node dataset truncated. Every open recordset, of a tabular dataset
    // too, is left empty.
    unsigned char Truncate() override;
    // Modes 1 to 6 (maximum, minimum, average, sum, sample deviation and
    // variance); an empty variant otherwise, for a field the table lacks or
    // a closed dataset.
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    // The distinct values of the field other than null, ascending: 1; -1
    // (the array as it was) for more than 3000 of them, -2 for none, -3 for
    // a field of a type no value is read of (binary), 0 for a closed
    // dataset, a field the table lacks (logged) or a database error.
    int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) override;

    // ---- Repair at Open (writable data sources only) ------------------------------
    // Rows for live entries that lack one (initial values, measures from the
    // geometry); entries whose record lies outside "Geometry" or does not
    // read are marked deleted; rows without a live feature move to the side
    // table GetOrphanTableName() (logged, never deleted). Then the R-tree is
    // rebuilt and the information saved.
    unsigned char Repair();
    unsigned char RepairEx(int storedCount, int tableCount);
    // The attribute table made again with its system fields.
    unsigned char RepairNoProperty();
    QlString GetOrphanTableName() const;

    // New slots.
    //
    // The records whose bounds lie inside region (insideIds), one item of
    // candidates that need an exact test (a copy of region and the records
    // whose bounds cross it), and with option bit 4 every other record in
    // table order (outsideIds). A closed dataset is opened for the query and
    // closed again. More than 99 known identifiers are excluded through a
    // temporary table of the connection, dropped before the call returns (a
    // read-only data source, which can make none, leaves them out as it
    // reads the rows).
    // False for a null region; false, logged, for a region that is not
    // areal or has a coordinate that is not finite, a dataset without
    // geometry, or a database error.
    virtual unsigned char SpatialQuery(QlGeometry* region, QlArray<int>& insideIds, QlMaybeItems& maybeItems,
                                       QlArray<int>& outsideIds, int option);
    // The engine's query answers as the one above whatever the index kind
    // (the bounds query reads the R-tree when one is built); an option
    // without any of the bits 1, 2 and 4 is refused as the base refuses it.
    // The tolerance is not used: the region is met as the records' bounds.
    unsigned char SpatialQuery(QlGeometry* region, QlArray<int>& insideIds, QlMaybeItems& maybeItems,
                               QlArray<int>& outsideIds, SpatialQueryOption option, double tolerance) override;
    unsigned char RTreeSpatialQuery(QlGeometry* region, QlArray<int>& insideIds, QlMaybeItems& maybeItems,
                                    QlArray<int>& outsideIds, SpatialQueryOption option, double tolerance) override;
    virtual unsigned char HasStyle() { return GetType() == CAD ? 1 : 0; }
    virtual unsigned char Resample(double, int) { return 0; }

private:
    // IsAvailableFieldName, with a record naming a refused name and why.
    bool AcceptsFieldName(const QlString& name);
    struct MetadataEntry {
        QlString name;
        QlString value;
    };
    // The entries of "Metadata": false, logged, when they do not fit the file.
    bool ReadMetadata(std::vector<MetadataEntry>& entries);
    bool WriteMetadata(const std::vector<MetadataEntry>& entries);
    // The attribute table with the system fields of the type and their
    // "VnFieldInfo" rows; dropped: the rows of other fields removed.
    bool CreateTable(QlDaoDatabase& database, int* dropped = nullptr);
    bool MoveOrphans(const std::vector<int>& ids);
    // The identifiers of the records not among known (sorted), in table order.
    bool ListOthers(const std::vector<int>& known, QlArray<int>& others);
    // Whether a live entry's record is not wholly inside "Geometry": a
    // position outside it, or the last record running past its end;
    // straddling: the position of that last record (else -1).
    bool HasRecordsCutShort(int& straddling);
    // An "Index" cut short made again from the records of "Geometry", whose
    // heads name their features (a bare record's feature is its place among
    // the records, with no record added by an edit; it is live when its row
    // is there). The entries still whole stay and must agree with the
    // records. False, nothing changed, when the records cannot tell.
    bool RebuildIndex();
    // The identifiers of the attribute table's rows.
    bool ReadRowIds(std::unordered_set<int>& ids);
    bool OpenFiles(QlFolder* folder);
    void CloseFiles();
    // The record from the information, ready for "Info".
    void FillRecord();
    bool WriteInfo();
    bool Renamed(const QlString& name);
    void KddChanged() const;
    // The field's description joined with its "VnFieldInfo" row.
    bool DescribeField(int index, const QlString& name, QlFieldInfo& field);
    bool HasField(const QlString& name);
    // After a change of the fields: the cached list again, the dataset and
    // the attribute database marked; 1.
    unsigned char FieldsChanged();
    // The table's own description of a field; false when it has none.
    bool DescribeStored(const QlString& name, QlDaoFieldInfo& field);
    // One statement on the attribute database; false on a database error.
    unsigned char Run(const QlString& sql, const QlArray<QlDaoVariant>& values);
    // The field made in the table with its "VnFieldInfo" row, both or neither.
    unsigned char AddField(const QlDaoFieldInfo& field, const QlFieldInfo& row);
    // Makes an index of fields, or drops it when fields is null.
    unsigned char ChangeIndex(const QlString& name, const QlString* fields);
    QlTime TableDate(bool created) const;
    // 1 for a change, which marks the dataset modified; else 0.
    unsigned char Marked(bool changed);

    QlFolder* m_pFolder;
    QlFolder* m_pParentFolder;
    KdbVectorInfoRecord m_record;
    int m_nNextId = 1;
    unsigned int m_nKey = 0;
    std::unique_ptr<QlDaoTableDef> m_pTableDef;
    QlFileLogical* m_pMetadata = nullptr;
    QlFileLogical* m_pGeometry = nullptr;
    KdbIndexFile m_index;
    bool m_bIndexCopy = false;
    // "VnFieldInfo" rows read last (GetFieldInfo, GetFieldInfos).
    std::unique_ptr<KdbFieldRowCache> m_fieldRowCache;
    // "Index" was made again at this open: the table is repaired against it.
    bool m_bIndexRebuilt = false;
    const QlFieldInfos* m_pFieldsToCreate = nullptr;
    QlRTree m_rTree;
    QlQTreeManager m_qTree;
};

}  // namespace Qel

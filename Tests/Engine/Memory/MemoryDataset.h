// MemoryEngine::MemoryDataset: a vector dataset whose records live in
// memory, for the engine's tests and for tests that need a source dataset.
//
// Fields: the system field VnID (a 32-bit integer, the record identifier,
// given in ascending order from 1) and the attribute fields created through
// the table interface. A record holds its identifier, its geometry (a copy,
// owned) and one value per attribute field. A query of type General without
// a filter gives a recordset over the records in ascending VnID order, a
// Bounds query one over those whose geometry's bounds meet its rectangle;
// records added while it is open come after the others. A query's field list
// may name fields, the computed bound columns VnSdriW, VnSdriN, VnSdriE and
// VnSdriS of the geometry, and differences of two of them in the form
// "(A-B) as Name". Every other query gives no recordset.
//
// The spatial-index operations only count their calls (a build sets the
// index kind and the grid parameters of the creation record, a drop sets
// kind 1). The object count follows the records added and deleted; tests may
// set it to any number with SetObjectCount. Failures can be injected: the
// dataset that refuses to open, the query that gives no recordset (at once
// or after a number of recordsets), the update that fails for one
// identifier, the append that fails, the AddNew that answers a fixed value.
#pragma once

#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlSpatialIndexInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace MemoryEngine {

using namespace Qel;

class MemoryDataSource;

// How often the dataset's operations ran.
struct MemoryCalls {
    int saveInfo = 0;
    int computeBounds = 0;
    int build = 0;
    int rebuild = 0;
    int update = 0;
    int drop = 0;
    int append = 0;
    // The options of each query that gave a recordset, and how many of the
    // dataset's recordsets were open before it.
    std::vector<int> queryOptions;
    std::vector<int> openAtQuery;
    // The type and the rectangle of each query that gave a recordset.
    std::vector<int> queryTypes;
    std::vector<QlRect2D> queryBounds;
    // The names given to SetFieldInfo by name, in order.
    std::vector<std::string> describedFields;
    QlSpatialIndexInfo lastBuild;
    // The R-tree leaves stored, in order (0: the trunk).
    std::vector<int> storedLeaves;
};

class MemoryDataset : public QlDatasetVector {
public:
    // One stored record.
    struct Record {
        int id = 0;
        bool deleted = false;
        std::unique_ptr<QlGeometry> geometry;
        // One value per field; the value of VnID (index 0) is not used.
        std::vector<QlVariant> values;
    };

    // A closed dataset of the data source with the creation record; the
    // table name is the dataset's name.
    MemoryDataset(MemoryDataSource* dataSource, const QlDatasetVectorInfo& info, int id);
    ~MemoryDataset() override;

    // ---- For the tests ------------------------------------------------------
    // A record with a copy of the geometry (null: none) and the values of the
    // attribute fields in field order (missing ones are null); its
    // identifier, or -1 when the geometry cannot be copied.
    int AddRecord(const QlGeometry* geometry, const std::vector<QlVariant>& values = {});
    // The stored geometry of a live record, or null.
    const QlGeometry* GetStoredGeometry(int id) const;
    // The identifiers of the live records, ascending.
    std::vector<int> GetIDs() const;
    const MemoryCalls& Calls() const { return m_calls; }
    void SetFailOpen(bool fail) { m_bFailOpen = fail; }
    // What GetDateCreated and GetDateLastUpdated answer (null times until set).
    void SetDates(const QlTime& created, const QlTime& updated)
    {
        m_created = created;
        m_updated = updated;
    }
    void SetFailQuery(bool fail) { m_bFailQuery = fail; }
    // Only that many further queries give a recordset (-1: no limit).
    void SetQueriesLeft(int count) { m_nQueriesLeft = count; }
    // AddNew of its recordsets answers answer and adds nothing.
    void SetAddNewAnswer(int answer)
    {
        m_bFixAddNew = true;
        m_nAddNewAnswer = answer;
    }
    // True, with the answer, when AddNew is fixed.
    bool FixedAddNew(int& answer) const
    {
        answer = m_nAddNewAnswer;
        return m_bFixAddNew;
    }
    void SetFailAppend(bool fail) { m_bFailAppend = fail; }
    // Update of the record with that identifier answers -1 (0: none).
    void SetFailUpdateOf(int id) { m_nFailUpdateID = id; }
    // Appends the node dataset of a network.
    void AddSubDataset(QlDatasetVector* dataset) { m_subDatasets.Add(dataset); }

    // ---- For the recordsets -------------------------------------------------
    std::vector<Record>& Records() { return m_records; }
    int NextID() { return m_nNextID++; }
    bool FailsUpdateOf(int id) const { return m_nFailUpdateID != 0 && id == m_nFailUpdateID; }
    // A stored record (identifier, geometry already copied, values).
    void Store(Record record);
    void Forget(Record& record);
    // The union of the live geometries' bounds; false when there is none.
    bool LiveBounds(QlRect2D& bounds) const;

    // ---- QlDataset ----------------------------------------------------------
    unsigned char Open() override;
    void Close() override;
    QlTime GetDateLastUpdated() override { return m_updated; }
    QlTime GetDateCreated() override { return m_created; }
    unsigned char Rename(const QlString& name) override;
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return 1; }
    // The union of the live geometries' bounds, or empty bounds.
    unsigned char ComputeBounds() override;

    // ---- QlDatasetVector ----------------------------------------------------
    void SetFlag(int flag, unsigned char set) override;
    // Every type but tabular (0) and the link table (153).
    unsigned char HasGeometry() override;
    QlRecordset* Query(const QlQueryDef& queryDef) override;
    int GetMaxGeoSize() override { return m_nMaxGeoSize; }
    unsigned char SetMaxGeoSize(int size) override;
    using QlDatasetVector::Append;
    // Each record of the source from its first: a copy of its geometry and
    // the values of the attribute fields of the same name.
    unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) override;
    int GetRecordsetCount() override { return m_recordsets.GetSize(); }
    QlRecordset* GetRecordsetAt(int index) override;
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    unsigned char ReleaseRecordset(int index) override;
    unsigned char IsAvailableFieldName(const QlString& name) override;
    QlString GetMiniatureDtName() override { return QlString(); }
    QlString GetFieldNameBySign(FieldSign) override { return QlString(); }
    unsigned char SetFieldSign(const QlString&, FieldSign) override { return 0; }
    unsigned char ComputeRecCount() override;
    unsigned char DeleteRecords(const int* ids, int count) override;
    unsigned char CheckOut() override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    QlTime GetRegistSequenceTime() override { return QlTime(); }
    QlTime GetLUSequenceTime() override { return QlTime(); }
    int LoadRTreeLeaf(int, QlStream&) override { return 0; }
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) override;
    unsigned char ReBuildSpatialIndex() override;
    unsigned char UpdateSpatialIndex() override;
    unsigned char DropSpatialIndex() override;
    QlRecordset* QueryWithLibTileID(int, QlArray<QlString>&, double) override { return nullptr; }
    unsigned char GetLibTileIDs(const QlRect2D&, QlArray<int>&) override { return 0; }
    unsigned char GetLibTileInfo(int, QlRect2D&, int&, int&) override { return 0; }
    unsigned char IsSpatialIndexDirty() override { return 0; }
    int GetDirtyRecordCount() override { return 0; }

    // ---- QlTable ------------------------------------------------------------
    unsigned char UpdateField(const QlString&, const QlVariant&, const QlString&) override { return 0; }
    unsigned char UpdateFieldEx(const QlString&, const QlString&, const QlString&) override { return 0; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    unsigned char CreateIndex(const QlString&, const QlString&) override { return 0; }
    unsigned char DropIndex(const QlString&) override { return 0; }
    unsigned char CreateFields(const QlFieldInfos& fields) override;
    unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int attributes) override;
    // False for an empty name or one a field has already (without case).
    unsigned char CreateField(const QlFieldInfo& field) override;
    // VnID stays.
    unsigned char DeleteField(int index) override;
    unsigned char DeleteField(const QlString& name) override;
    unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    // The name stays.
    unsigned char SetFieldInfo(int index, const QlFieldInfo& field) override;
    unsigned char SetFieldInfo(const QlString& name, const QlFieldInfo& field) override;
    int GetFieldCount() override { return m_fieldInfos.GetSize(); }
    unsigned char Truncate() override;
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    int CalculateUniqueValues(const QlString&, QlArray<QlVariant>&) override { return 0; }

    // The index of the field of that name (without case), or -1.
    int FindField(const QlString& name) const;

private:
    QlTime m_created;
    QlTime m_updated;
    std::vector<Record> m_records;
    int m_nNextID = 1;
    MemoryCalls m_calls;
    bool m_bFailOpen = false;
    bool m_bFailQuery = false;
    int m_nQueriesLeft = -1;
    bool m_bFixAddNew = false;
    int m_nAddNewAnswer = 0;
    bool m_bFailAppend = false;
    int m_nFailUpdateID = 0;
};

}  // namespace MemoryEngine

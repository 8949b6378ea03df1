// QlKdbPlusDatasetVector: a vector dataset of the file database as its data
// source registers it: the dataset's folder in "Datasets", the record of its
// "Info" (information, next identifier, password key) and, for a network,
// its node dataset, which it owns. Queries, records, fields and indexes are
// not kept yet: those operations answer "not supported".
#pragma once

#include "Engine/QlDatasetVector.h"
#include "KdbVectorInfoRecord.h"

namespace Qel {

class QlFolder;
class QlKdbPlusDataSource;

class QlKdbPlusDatasetVector : public QlDatasetVector {
public:
    // A closed dataset of dataSource named name (also its table name).
    QlKdbPlusDatasetVector(QlKdbPlusDataSource* dataSource, const QlString& name, QlFolder* folder);
    ~QlKdbPlusDatasetVector() override;

    QlFolder* GetFolder() const { return m_pFolder; }
    int GetNextId() const { return m_nNextId; }
    unsigned int GetKey() const { return m_nKey; }
    const KdbVectorInfoRecord& GetRecord() const { return m_record; }
    // Takes the record into the dataset's information, next identifier, key
    // and charset.
    void SetRecord(const KdbVectorInfoRecord& record, int nextId);
    // The node dataset of a network; owned from then on.
    void SetNodeDataset(QlKdbPlusDatasetVector* node);

    // ---- QlDataset ----------------------------------------------------------
    unsigned char Open() override;
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(static_cast<long long>(0)); }
    QlTime GetDateCreated() override { return QlTime(static_cast<long long>(0)); }
    unsigned char Rename(const QlString&) override { return 0; }
    // Writes the record back into "Info" (enciphered with a password).
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return 1; }

    // ---- QlDatasetVector: not kept yet -----------------------------------------
    void SetFlag(int, unsigned char) override {}
    unsigned char HasGeometry() override { return GetType() != Tabular && GetType() != LinkTable; }
    QlRecordset* Query(const QlQueryDef&) override { return nullptr; }
    int GetMaxGeoSize() override { return m_nMaxGeoSize; }
    unsigned char SetMaxGeoSize(int) override { return 0; }
    using QlDatasetVector::Append;
    unsigned char Append(QlRecordset*, unsigned char, QlString) override { return 0; }
    int GetRecordsetCount() override { return 0; }
    QlRecordset* GetRecordsetAt(int) override { return nullptr; }
    unsigned char ReleaseRecordset(QlRecordset*) override { return 0; }
    unsigned char ReleaseRecordset(int) override { return 0; }
    unsigned char IsAvailableFieldName(const QlString&) override { return 0; }
    QlString GetMiniatureDtName() override { return QlString(); }
    QlString GetFieldNameBySign(FieldSign) override { return QlString(); }
    unsigned char SetFieldSign(const QlString&, FieldSign) override { return 0; }
    unsigned char ComputeRecCount() override { return 0; }
    unsigned char DeleteRecords(const int*, int) override { return 0; }
    unsigned char CheckOut() override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    QlTime GetRegistSequenceTime() override { return QlTime(); }
    QlTime GetLUSequenceTime() override { return QlTime(); }
    int LoadRTreeLeaf(int, QlStream&) override { return 0; }
    unsigned char StoreRTreeLeaf(int, QlStream&) override { return 0; }
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo&) override { return 0; }
    unsigned char ReBuildSpatialIndex() override { return 0; }
    unsigned char UpdateSpatialIndex() override { return 0; }
    unsigned char DropSpatialIndex() override { return 0; }
    QlRecordset* QueryWithLibTileID(int, QlArray<QlString>&, double) override { return nullptr; }
    unsigned char GetLibTileIDs(const QlRect2D&, QlArray<int>&) override { return 0; }
    unsigned char GetLibTileInfo(int, QlRect2D&, int&, int&) override { return 0; }
    unsigned char IsSpatialIndexDirty() override { return 0; }
    int GetDirtyRecordCount() override { return 0; }

    // ---- QlTable: not kept yet --------------------------------------------------
    unsigned char UpdateField(const QlString&, const QlVariant&, const QlString&) override { return 0; }
    unsigned char UpdateFieldEx(const QlString&, const QlString&, const QlString&) override { return 0; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    unsigned char CreateIndex(const QlString&, const QlString&) override { return 0; }
    unsigned char DropIndex(const QlString&) override { return 0; }
    unsigned char CreateFields(const QlFieldInfos&) override { return 0; }
    unsigned char CreateField(const QlString&, QlFieldInfo::FieldType, int, int) override { return 0; }
    unsigned char CreateField(const QlFieldInfo&) override { return 0; }
    unsigned char DeleteField(int) override { return 0; }
    unsigned char DeleteField(const QlString&) override { return 0; }
    unsigned char GetFieldInfos(QlFieldInfos&, unsigned char) override { return 0; }
    unsigned char GetFieldInfo(int, QlFieldInfo&) override { return 0; }
    unsigned char GetFieldInfo(const QlString&, QlFieldInfo&) override { return 0; }
    unsigned char SetFieldInfo(int, const QlFieldInfo&) override { return 0; }
    unsigned char SetFieldInfo(const QlString&, const QlFieldInfo&) override { return 0; }
    int GetFieldCount() override { return 0; }
    unsigned char Truncate() override { return 0; }
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    int CalculateUniqueValues(const QlString&, QlArray<QlVariant>&) override { return 0; }

private:
    QlFolder* m_pFolder;
    KdbVectorInfoRecord m_record;
    int m_nNextId = 1;
    unsigned int m_nKey = 0;
};

}  // namespace Qel

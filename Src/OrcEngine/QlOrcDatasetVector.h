// QlOrcDatasetVector: a vector dataset of an Oracle data source: one table
// of the schema. What the data source lists of it so far is its record
// (name, type), its table name and its data source; the link tables of an
// expanded open are of this class (type 153). Its storage operations answer
// "no" (false, null, 0, an empty value) until the dataset's table is read.
#pragma once

#include "Base/QlString.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"

namespace Qel {

class QlOrcDataSource;

class QlOrcDatasetVector : public QlDatasetVector {
public:
    QlOrcDatasetVector();
    // A closed dataset of the data source with this name, table name and
    // type. The dataset owns its sub-datasets.
    QlOrcDatasetVector(QlOrcDataSource* dataSource, const QlString& name, const QlString& tableName,
                       DatasetType type);
    ~QlOrcDatasetVector() override;

    // ---- QlDataset ----------------------------------------------------------
    // Sets the open flag; true.
    unsigned char Open() override;
    // Releases the recordsets and clears the open flag.
    void Close() override;
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    unsigned char Rename(const QlString& name) override;
    // Nothing is stored of the dataset yet: clears the modified flag, true.
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override;

    // ---- QlDatasetVector ----------------------------------------------------
    void SetFlag(int flag, unsigned char set) override;
    unsigned char HasGeometry() override;
    QlRecordset* Query(const QlQueryDef& queryDef) override;
    int GetMaxGeoSize() override;
    unsigned char SetMaxGeoSize(int size) override;
    using QlDatasetVector::Append;
    unsigned char Append(QlRecordset* source, unsigned char showProgress, QlString title) override;
    int GetRecordsetCount() override;
    QlRecordset* GetRecordsetAt(int index) override;
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    unsigned char ReleaseRecordset(int index) override;
    unsigned char IsAvailableFieldName(const QlString& name) override;
    QlString GetMiniatureDtName() override;
    QlString GetFieldNameBySign(FieldSign sign) override;
    unsigned char SetFieldSign(const QlString& field, FieldSign sign) override;
    unsigned char ComputeRecCount() override;
    unsigned char DeleteRecords(const int* ids, int count) override;
    unsigned char CheckOut() override;
    unsigned char CheckIn(unsigned char keep) override;
    unsigned char UndoCheckOut(unsigned char keep) override;
    QlTime GetRegistSequenceTime() override;
    QlTime GetLUSequenceTime() override;
    int LoadRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char BuildSpatialIndex(QlSpatialIndexInfo& info) override;
    unsigned char ReBuildSpatialIndex() override;
    unsigned char UpdateSpatialIndex() override;
    unsigned char DropSpatialIndex() override;
    QlRecordset* QueryWithLibTileID(int tile, QlArray<QlString>& fields, double granule) override;
    unsigned char GetLibTileIDs(const QlRect2D& bounds, QlArray<int>& tiles) override;
    unsigned char GetLibTileInfo(int tile, QlRect2D& bounds, int& count, int& size) override;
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
    unsigned char Truncate() override;
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) override;

private:
    QlOrcDatasetVector(const QlOrcDatasetVector&) = delete;
    QlOrcDatasetVector& operator=(const QlOrcDatasetVector&) = delete;
};

}  // namespace Qel

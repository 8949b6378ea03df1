// QlWebDatasetVector: the dataset of vector data served by a web service, a
// shell. It keeps a field list and the data sources it opened for its
// queries (owned), releases recordsets made by their datasets and closes
// them; every data operation answers "no" (false, null, 0, an empty value).
//
// Copies take the base and the field list and own no data source; the
// destructor closes and deletes the owned ones as Close does.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "QlDatasetVector.h"
#include "QlDatasetVectorInfo.h"
#include "QlFieldInfos.h"
#include "QlWebDataSources.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlWebDatasetVector : public QlDatasetVector {
public:
    QlWebDatasetVector();
    explicit QlWebDatasetVector(const QlDatasetVectorInfo& info);
    QlWebDatasetVector(const QlWebDatasetVector& other);
    QlWebDatasetVector& operator=(const QlWebDatasetVector& other);
    ~QlWebDatasetVector() override;

    // ---- QlDataset ----------------------------------------------------------
    // Sets the open flag; true.
    unsigned char Open() override;
    // Clears the open flag; closes and deletes the owned data sources, the
    // last first.
    void Close() override;
    // The dates are 0.0 days.
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    unsigned char Rename(const QlString& name) override;
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override;
    unsigned char ComputeBounds() override;
    unsigned char CanUpdate() override;
    unsigned char RegisterOption(int option) override;
    unsigned char UnRegisterOption(int option) override;
    unsigned char HasAbility(QlEngAbility ability) override;
    unsigned char IsSupport(QlEngAction action) override;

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
    // A recordset made by a dataset of an owned data source: released there,
    // or its data source closed and deleted when that dataset holds no other
    // recordset. False, logged, for a null recordset (29312) or no owned
    // data source (24481); true without action for a recordset of a data
    // source not owned, whatever its query.
    unsigned char ReleaseRecordset(QlRecordset* recordset) override;
    // Removes, closes and deletes the recordset of the dataset's own list.
    unsigned char ReleaseRecordset(int index) override;
    unsigned char IsAvailableFieldName(const QlString& name) override;
    QlString GetMiniatureDtName() override;
    QlString GetFieldNameBySign(FieldSign sign) override;
    unsigned char SetFieldSign(const QlString& field, FieldSign sign) override;
    unsigned char ComputeRecCount() override;
    unsigned char DeleteRecords(const int* ids, int count) override;
    unsigned char RollBackVersion(int version) override;
    unsigned char PostToMainVersion(int version, int target, QlPostOption option) override;
    unsigned char PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts) override;
    using QlDatasetVector::PostToMainVersion;
    unsigned char CheckOut() override;
    unsigned char CheckIn(unsigned char keep) override;
    unsigned char UndoCheckOut(unsigned char keep) override;
    QlTime GetRegistSequenceTime() override;
    QlTime GetLUSequenceTime() override;
    int LoadRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char StoreRTreeLeaf(int leaf, QlStream& stream) override;
    unsigned char StoreRTreeTrunk(QlStream& stream) override;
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
    // A copy of every definition; false for an empty list.
    unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    // The definition of that name (without case); when the list has none,
    // false with the name put into field.
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    // At or beyond the end: default definitions up to the index, then the
    // field. False for a negative index.
    unsigned char SetFieldInfo(int index, const QlFieldInfo& field) override;
    // Replaces the definition of that name (without case) or appends.
    unsigned char SetFieldInfo(const QlString& name, const QlFieldInfo& field) override;
    int GetFieldCount() override;
    unsigned char Truncate() override;
    // The integer 0.
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    int CalculateUniqueValues(const QlString& field, QlArray<QlVariant>& values) override;

    // ---- The slots the web dataset adds ---------------------------------------
    virtual unsigned char BuildHierarchicalSpatialIndex(const QlRect2D& bounds, unsigned char flag);
    virtual unsigned char BuildHierarchicalSpatialIndex(const QlString& name, unsigned char flag);
    virtual unsigned char BuildHierarchicalSpatialIndex(int level, unsigned char flag);
    virtual QlString GetGeoColName();
    virtual unsigned char CalculateExtremum(const QlString& field, double& minimum, double& maximum);
    virtual unsigned char AppendNetwork(QlRecordset* source, unsigned char showProgress);
    virtual unsigned char Resample(double tolerance, unsigned char showProgress);

    // ---- Answered without a service -----------------------------------------
    // The service's base address: the server of the dataset's data source.
    QlString GetBasalURL();
    QlRect2D GetBoundsDirectly();
    void CheckError() const;
    int GetCheckedUserID();
    int GetLockedUserID();
    unsigned char Create(const QlString& name, QlDataset* dataset, const QlDatasetVectorInfo& info);
    using QlDatasetVector::ExtractLeafData;
    unsigned char ExtractLeafData(const QlRectUInt& bounds, QlArray<int>& leaves, QlArray<int>& ids,
                                  QlArray<int>& ids2);
    unsigned char GetLibTileSQL(const QlRect2D& bounds, QlString& sql);
    unsigned char RegisterUser(int user, unsigned char lock);

    // The data source is owned from now on; false for null or one owned.
    bool AddDataSource(QlDataSource* dataSource) { return m_dataSources.Add(dataSource); }
    int GetDataSourceCount() const { return m_dataSources.GetSize(); }

protected:
    QlWebDataSources m_dataSources;
    QlFieldInfos m_webFieldInfos;

private:
    // The index of the definition of that name (without case), or -1.
    int FindField(const QlString& name) const;
};

}  // namespace Qel

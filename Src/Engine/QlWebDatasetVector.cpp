/*
 * Stands in for a vector dataset whose data a web service holds: most data operations refuse at
 * once, and real work remains in two places. One is the field list, which starts empty, is filled
 * through SetFieldInfo and is searched by name through FindField. The other is the list of owned
 * data sources, filled through AddDataSource; ReleaseRecordset follows a recordset to its dataset
 * and on to that dataset's data source, then hands the recordset back or closes the source. Close
 * empties the second list and keeps the first.
 */
#include "QlWebDatasetVector.h"

#include "Base/QlLogFile.h"
#include "QlDataSource.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"

namespace Qel {

namespace {

const int kMsgNoDataSource = 24481;
const int kMsgNullRecordset = 29312;

}  // namespace

QlWebDatasetVector::QlWebDatasetVector() = default;

// m_info belongs to the base class, so it is assigned in the body; a member initializer can name
// only the class's own members. The field list stays empty whatever info holds.
QlWebDatasetVector::QlWebDatasetVector(const QlDatasetVectorInfo& info) { m_info = info; }

QlWebDatasetVector::QlWebDatasetVector(const QlWebDatasetVector& other) = default;
QlWebDatasetVector& QlWebDatasetVector::operator=(const QlWebDatasetVector& other) = default;
QlWebDatasetVector::~QlWebDatasetVector() = default;

unsigned char QlWebDatasetVector::Open()
{
    m_bOpen = 1;
    return 1;
}

void QlWebDatasetVector::Close()
{
    m_bOpen = 0;
    m_dataSources.CloseAll();
}

QlTime QlWebDatasetVector::GetDateLastUpdated() { return QlTime(0.0); }
QlTime QlWebDatasetVector::GetDateCreated() { return QlTime(0.0); }
unsigned char QlWebDatasetVector::Rename(const QlString&) { return 0; }
unsigned char QlWebDatasetVector::SaveInfo() { return 0; }
unsigned char QlWebDatasetVector::RefreshInfo() { return 0; }
unsigned char QlWebDatasetVector::ComputeBounds() { return 0; }
unsigned char QlWebDatasetVector::CanUpdate() { return 0; }
unsigned char QlWebDatasetVector::RegisterOption(int) { return 0; }
unsigned char QlWebDatasetVector::UnRegisterOption(int) { return 0; }
unsigned char QlWebDatasetVector::HasAbility(QlEngAbility) { return 0; }
unsigned char QlWebDatasetVector::IsSupport(QlEngAction) { return 0; }

void QlWebDatasetVector::SetFlag(int, unsigned char) {}
unsigned char QlWebDatasetVector::HasGeometry() { return 0; }
QlRecordset* QlWebDatasetVector::Query(const QlQueryDef&) { return nullptr; }
int QlWebDatasetVector::GetMaxGeoSize() { return 0; }
unsigned char QlWebDatasetVector::SetMaxGeoSize(int) { return 0; }
unsigned char QlWebDatasetVector::Append(QlRecordset*, unsigned char, QlString) { return 0; }
int QlWebDatasetVector::GetRecordsetCount() { return 0; }
QlRecordset* QlWebDatasetVector::GetRecordsetAt(int) { return nullptr; }

unsigned char QlWebDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    if (!recordset) {
        QL_LOG(LogError, kMsgNullRecordset);
        return 0;
    }
    QlQueryDef queryDef;
    recordset->GetQueryDef(queryDef);
    // Owning no data source at all is an error, logged and answered with 0, while owning some but
    // not the recordset's is answered with 1 in silence.
    if (m_dataSources.GetSize() == 0) {
        QL_LOG(LogError, kMsgNoDataSource);
        return 0;
    }
    // A recordset of a data source this dataset does not own is not its to
    // release, whatever its query.
    QlDatasetVector* owner = recordset->GetDataset();
    const int entry = owner ? m_dataSources.Find(owner->GetDataSource()) : -1;
    if (entry < 0)
        return 1;
    // A bounds query closes its data source with its last recordset; the
    // other queries hand a recordset of a dataset that holds any back to it.
    if (queryDef.m_nQueryType != QlQueryDef::Bounds && owner->GetRecordsetCount() >= 1) {
        // For a query of another type a count of 1 is enough to come here, so the data source
        // stays open even after its last recordset goes back. The inner result is dropped; the
        // caller gets 1 either way.
        owner->ReleaseRecordset(recordset);
        return 1;
    }
    // Reached by a bounds query at any count, and by other queries only at count 0. With 2
    // recordsets a bounds query goes on to the plain release below; once 1 is left, the next
    // bounds release finds it below 2 and closes the source.
    if (owner->GetRecordsetCount() < 2) {
        // entry must still be the index found above, so nothing between Find and this call may add
        // or remove data sources. owner belongs to the data source deleted here and must not be
        // used afterwards.
        m_dataSources.CloseAt(entry);
        return 1;
    }
    owner->ReleaseRecordset(recordset);
    return 1;
}

unsigned char QlWebDatasetVector::ReleaseRecordset(int index)
{
    // The index counts in m_recordsets, the list inherited from the base, and has nothing to do
    // with the owned data sources, which stay as they are.
    return m_recordsets.ReleaseAt(index) ? 1 : 0;
}

unsigned char QlWebDatasetVector::IsAvailableFieldName(const QlString&) { return 0; }
QlString QlWebDatasetVector::GetMiniatureDtName() { return QlString(); }
QlString QlWebDatasetVector::GetFieldNameBySign(FieldSign) { return QlString(); }
unsigned char QlWebDatasetVector::SetFieldSign(const QlString&, FieldSign) { return 0; }
unsigned char QlWebDatasetVector::ComputeRecCount() { return 0; }
unsigned char QlWebDatasetVector::DeleteRecords(const int*, int) { return 0; }
unsigned char QlWebDatasetVector::RollBackVersion(int) { return 0; }
unsigned char QlWebDatasetVector::PostToMainVersion(int, int, QlPostOption) { return 0; }
unsigned char QlWebDatasetVector::PostToMainVersion(int, QlPostOption, QlArray<QlCheckConflict>&) { return 0; }
unsigned char QlWebDatasetVector::CheckOut() { return 0; }
unsigned char QlWebDatasetVector::CheckIn(unsigned char) { return 0; }
unsigned char QlWebDatasetVector::UndoCheckOut(unsigned char) { return 0; }
QlTime QlWebDatasetVector::GetRegistSequenceTime() { return QlTime(0.0); }
QlTime QlWebDatasetVector::GetLUSequenceTime() { return QlTime(0.0); }
int QlWebDatasetVector::LoadRTreeLeaf(int, QlStream&) { return 0; }
unsigned char QlWebDatasetVector::StoreRTreeLeaf(int, QlStream&) { return 0; }
unsigned char QlWebDatasetVector::StoreRTreeTrunk(QlStream&) { return 0; }
unsigned char QlWebDatasetVector::BuildSpatialIndex(QlSpatialIndexInfo&) { return 0; }
unsigned char QlWebDatasetVector::ReBuildSpatialIndex() { return 0; }
unsigned char QlWebDatasetVector::UpdateSpatialIndex() { return 0; }
unsigned char QlWebDatasetVector::DropSpatialIndex() { return 0; }
QlRecordset* QlWebDatasetVector::QueryWithLibTileID(int, QlArray<QlString>&, double) { return nullptr; }
unsigned char QlWebDatasetVector::GetLibTileIDs(const QlRect2D&, QlArray<int>&) { return 0; }
unsigned char QlWebDatasetVector::GetLibTileInfo(int, QlRect2D&, int&, int&) { return 0; }
unsigned char QlWebDatasetVector::IsSpatialIndexDirty() { return 0; }
int QlWebDatasetVector::GetDirtyRecordCount() { return 0; }

unsigned char QlWebDatasetVector::UpdateField(const QlString&, const QlVariant&, const QlString&) { return 0; }
unsigned char QlWebDatasetVector::UpdateFieldEx(const QlString&, const QlString&, const QlString&) { return 0; }
unsigned char QlWebDatasetVector::CopyField(const QlString&, const QlString&) { return 0; }
unsigned char QlWebDatasetVector::CreateIndex(const QlString&, const QlString&) { return 0; }
unsigned char QlWebDatasetVector::DropIndex(const QlString&) { return 0; }
unsigned char QlWebDatasetVector::CreateFields(const QlFieldInfos&) { return 0; }
unsigned char QlWebDatasetVector::CreateField(const QlString&, QlFieldInfo::FieldType, int, int) { return 0; }
unsigned char QlWebDatasetVector::CreateField(const QlFieldInfo&) { return 0; }
unsigned char QlWebDatasetVector::DeleteField(int) { return 0; }
unsigned char QlWebDatasetVector::DeleteField(const QlString&) { return 0; }

int QlWebDatasetVector::FindField(const QlString& name) const
{
    // The first match wins, so of two definitions whose names differ just in case, such as Name
    // and NAME, the later one is reachable by index alone.
    for (int i = 0; i < m_webFieldInfos.GetSize(); ++i)
        if (m_webFieldInfos[i].m_strName.CompareNoCase(name) == 0)
            return i;
    return -1;
}

unsigned char QlWebDatasetVector::GetFieldInfos(QlFieldInfos& fields, unsigned char)
{
    // An empty list leaves the caller's fields as they were. The unnamed flag is ignored, so
    // system fields are copied along with the rest.
    if (m_webFieldInfos.GetSize() == 0)
        return 0;
    fields = m_webFieldInfos;
    return 1;
}

unsigned char QlWebDatasetVector::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (index < 0 || index >= m_webFieldInfos.GetSize())
        return 0;
    field = m_webFieldInfos[index];
    return 1;
}

unsigned char QlWebDatasetVector::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    // With an empty list field stays untouched; the name is written into it below only when
    // definitions exist but none matches.
    if (m_webFieldInfos.GetSize() == 0)
        return 0;
    const int index = FindField(name);
    if (index < 0) {
        field.m_strName = name;
        return 0;
    }
    field = m_webFieldInfos[index];
    return 1;
}

unsigned char QlWebDatasetVector::SetFieldInfo(int index, const QlFieldInfo& field)
{
    if (index < 0)
        return 0;
    if (index < m_webFieldInfos.GetSize()) {
        m_webFieldInfos[index] = field;
        return 1;
    }
    // With 2 definitions and index 5, SetSize(5) adds defaults at 2, 3 and 4 and Add puts the
    // field at 5, making 6. With index equal to the size, SetSize changes nothing and this is a
    // plain append.
    m_webFieldInfos.SetSize(index);
    m_webFieldInfos.Add(field);
    return 1;
}

unsigned char QlWebDatasetVector::SetFieldInfo(const QlString& name, const QlFieldInfo& field)
{
    // name only chooses the entry; what is stored is field with its own m_strName. Passing "A"
    // with a field named "B" to an empty list stores B, and a later search for "A" finds nothing.
    const int index = FindField(name);
    if (index < 0)
        m_webFieldInfos.Add(field);
    else
        m_webFieldInfos[index] = field;
    return 1;
}

int QlWebDatasetVector::GetFieldCount() { return m_webFieldInfos.GetSize(); }
unsigned char QlWebDatasetVector::Truncate() { return 0; }
QlVariant QlWebDatasetVector::Statistic(const QlString&, QlStatisticMode) { return QlVariant(int32_t(0)); }
int QlWebDatasetVector::CalculateUniqueValues(const QlString&, QlArray<QlVariant>&) { return 0; }

unsigned char QlWebDatasetVector::BuildHierarchicalSpatialIndex(const QlRect2D&, unsigned char) { return 0; }
unsigned char QlWebDatasetVector::BuildHierarchicalSpatialIndex(const QlString&, unsigned char) { return 0; }
unsigned char QlWebDatasetVector::BuildHierarchicalSpatialIndex(int, unsigned char) { return 0; }
QlString QlWebDatasetVector::GetGeoColName() { return QlString(); }
unsigned char QlWebDatasetVector::CalculateExtremum(const QlString&, double&, double&) { return 0; }
unsigned char QlWebDatasetVector::AppendNetwork(QlRecordset*, unsigned char) { return 0; }
unsigned char QlWebDatasetVector::Resample(double, unsigned char) { return 0; }

// Asks the dataset's own data source, held by the base; the owned ones in m_dataSources play no
// part in the address.
QlString QlWebDatasetVector::GetBasalURL() { return QlWebDataSources::ServerOf(m_pDataSource); }
QlRect2D QlWebDatasetVector::GetBoundsDirectly() { return QlRect2D(); }
void QlWebDatasetVector::CheckError() const {}
int QlWebDatasetVector::GetCheckedUserID() { return 0; }
int QlWebDatasetVector::GetLockedUserID() { return 0; }
unsigned char QlWebDatasetVector::Create(const QlString&, QlDataset*, const QlDatasetVectorInfo&) { return 0; }

unsigned char QlWebDatasetVector::ExtractLeafData(const QlRectUInt&, QlArray<int>&, QlArray<int>&, QlArray<int>&)
{
    return 0;
}

unsigned char QlWebDatasetVector::GetLibTileSQL(const QlRect2D&, QlString&) { return 0; }
unsigned char QlWebDatasetVector::RegisterUser(int, unsigned char) { return 0; }

}  // namespace Qel

/*
 * Stores a vector dataset's fields and records in memory and serves them through the dataset and
 * table interfaces. Each record keeps one value per field at the field's index, so every change to
 * the field list is repeated in the records. Deleting only marks a record and frees its geometry;
 * readers skip the marked ones, and identifiers are not given out again. Query hands out
 * recordsets that the dataset owns until they are released. Many operations also note their calls
 * in m_calls, which tests read back.
 */
#include "MemoryDataset.h"

#include "Engine/QlDataSource.h"
#include "Engine/QlQueryDef.h"
#include "MemoryDataSource.h"
#include "MemoryGeometry.h"
#include "MemoryRecordset.h"

#include <algorithm>

namespace MemoryEngine {

namespace {

const char kIDField[] = "VnID";

}  // namespace

MemoryDataset::MemoryDataset(MemoryDataSource* dataSource, const QlDatasetVectorInfo& info, int id)
{
    m_pDataSource = dataSource;
    m_nID = id;
    m_info = info;
    m_strTableName = info.m_strName;
    // Added first, so the identifier field has index 0. It stays there because DeleteField and
    // SetFieldInfo refuse index 0.
    m_fieldInfos.AddField(kIDField, QlFieldInfo::Int32, 4, 0, 1, 0, "", "");
}

MemoryDataset::~MemoryDataset()
{
    // The recordsets were built with a pointer to this dataset, so they go while its records still
    // exist.
    m_recordsets.ReleaseAll();
}

int MemoryDataset::AddRecord(const QlGeometry* geometry, const std::vector<QlVariant>& values)
{
    Record record;
    if (geometry) {
        record.geometry.reset(CloneGeometry(*geometry));
        // Leaves before NextID is called, so a geometry that cannot be copied uses up no
        // identifier.
        if (!record.geometry)
            return -1;
    }
    record.values.resize(static_cast<size_t>(m_fieldInfos.GetSize()));
    // Shifts by one to pass over VnID. With the fields VnID, A and B, values[0] goes to index 1
    // and values[1] to index 2; a third value is dropped.
    for (size_t i = 0; i < values.size() && i + 1 < record.values.size(); ++i)
        record.values[i + 1] = values[i];
    record.id = NextID();
    const int id = record.id;
    Store(std::move(record));
    return id;
}

const QlGeometry* MemoryDataset::GetStoredGeometry(int id) const
{
    // The pointer returned belongs to the record and is valid only until the record is deleted. A
    // live record without a geometry gives null too, just like an unknown identifier.
    for (const Record& record : m_records)
        if (record.id == id && !record.deleted)
            return record.geometry.get();
    return nullptr;
}

std::vector<int> MemoryDataset::GetIDs() const
{
    std::vector<int> ids;
    for (const Record& record : m_records)
        if (!record.deleted)
            ids.push_back(record.id);
    return ids;
}

void MemoryDataset::Store(Record record)
{
    // Pads or cuts the values to one per field, whatever the caller supplied.
    record.values.resize(static_cast<size_t>(m_fieldInfos.GetSize()));
    // Growing the vector may move its elements, so references to a Record do not outlast this
    // call.
    m_records.push_back(std::move(record));
    ++m_info.m_nObjectCount;
}

void MemoryDataset::Forget(Record& record)
{
    // Keeps the object count from dropping twice when a record is deleted again, for instance by
    // an identifier listed twice in DeleteRecords.
    if (record.deleted)
        return;
    // The entry stays in the vector as a marker, so the positions of the other records do not
    // change.
    record.deleted = true;
    record.geometry.reset();
    --m_info.m_nObjectCount;
}

// ---- QlDataset ------------------------------------------------------------------

unsigned char MemoryDataset::Open()
{
    if (m_bFailOpen)
        return 0;
    m_bOpen = 1;
    // The answers of the sub-datasets are not passed on: this dataset reports success even if one
    // of them refuses to open.
    for (QlDatasetVector* sub : m_subDatasets)
        if (sub)
            sub->Open();
    return 1;
}

void MemoryDataset::Close()
{
    ReleaseAllRecordsets();
    for (QlDatasetVector* sub : m_subDatasets)
        if (sub)
            sub->Close();
    m_bOpen = 0;
}

unsigned char MemoryDataset::Rename(const QlString& name)
{
    m_info.m_strName = name;
    // The table name follows the dataset's name, as it does in the constructor. Sub-datasets keep
    // theirs.
    m_strTableName = name;
    return 1;
}

unsigned char MemoryDataset::SaveInfo()
{
    ++m_calls.saveInfo;
    m_bModified = 0;
    return 1;
}

bool MemoryDataset::LiveBounds(QlRect2D& bounds) const
{
    bool any = false;
    for (const Record& record : m_records) {
        if (record.deleted || !record.geometry)
            continue;
        const QlRect2D& r = record.geometry->GetBounds();
        // The first geometry replaces whatever the caller's rectangle held; merging with it could
        // widen the result. Spans of 2 to 5 and 4 to 9 then give 2 to 9. When no geometry is found
        // the rectangle is left untouched.
        if (!any) {
            bounds = r;
            any = true;
            continue;
        }
        bounds.left = std::min(bounds.left, r.left);
        bounds.bottom = std::min(bounds.bottom, r.bottom);
        bounds.right = std::max(bounds.right, r.right);
        bounds.top = std::max(bounds.top, r.top);
    }
    return any;
}

unsigned char MemoryDataset::ComputeBounds()
{
    ++m_calls.computeBounds;
    QlRect2D bounds;
    // LiveBounds writes nothing when it finds no geometry, so the empty rectangle has to be set
    // here.
    if (!LiveBounds(bounds))
        bounds.SetEmpty();
    m_info.m_bounds = bounds;
    return 1;
}

// ---- QlDatasetVector ------------------------------------------------------------

void MemoryDataset::SetFlag(int flag, unsigned char set)
{
    // Only the bits of flag change. From options 5, clearing flag 4 gives 1 and setting flag 2
    // gives 7.
    m_info.m_nOptions = set ? (m_info.m_nOptions | flag) : (m_info.m_nOptions & ~flag);
}

unsigned char MemoryDataset::HasGeometry()
{
    return GetType() != Tabular && GetType() != LinkTable;
}

QlRecordset* MemoryDataset::Query(const QlQueryDef& queryDef)
{
    // A remaining count of 0 means the allowance is used up, while -1 passes as unlimited.
    if (!OpenForQuery() || m_bFailQuery || m_nQueriesLeft == 0 ||
        (queryDef.m_nQueryType != QlQueryDef::General && queryDef.m_nQueryType != QlQueryDef::Bounds) ||
        !queryDef.m_strFilter.IsEmpty())
        return nullptr;
    std::vector<MemoryRecordset::Column> columns;
    if (!MemoryRecordset::ResolveColumns(*this, queryDef.m_fields, columns))
        return nullptr;
    // Reached only once the columns are resolved, so a refused field list does not use up the
    // allowance. After SetQueriesLeft(2) the count goes 2, 1, 0 and the third query gives null.
    if (m_nQueriesLeft > 0)
        --m_nQueriesLeft;
    auto* recordset = new MemoryRecordset(this, queryDef, std::move(columns));
    m_calls.queryOptions.push_back(queryDef.m_nOptions);
    m_calls.queryTypes.push_back(queryDef.m_nQueryType);
    m_calls.queryBounds.push_back(queryDef.m_bounds);
    // Noted before the new recordset is added, so it counts only the others: 0 for a first query.
    m_calls.openAtQuery.push_back(m_recordsets.GetSize());
    m_recordsets.Add(recordset);
    return recordset;
}

unsigned char MemoryDataset::SetMaxGeoSize(int size)
{
    m_nMaxGeoSize = size;
    return 1;
}

unsigned char MemoryDataset::Append(QlRecordset* source, unsigned char, QlString)
{
    // Counts refused calls as well.
    ++m_calls.append;
    if (!source || m_bFailAppend)
        return 0;
    QlFieldInfos sourceFields;
    source->GetFieldInfos(sourceFields);
    // Moves the source's own position, which is at the end when the loop finishes.
    for (source->MoveFirst(); !source->IsEOF(); source->MoveNext()) {
        Record record;
        QlGeometry* geometry = nullptr;
        if (source->GetGeometry(geometry) && geometry)
            record.geometry.reset(CloneGeometry(*geometry));
        // GetGeometry hands over an object that has to be freed here; the record keeps its own
        // copy. Deleting null does nothing when there was no geometry.
        delete geometry;
        record.values.resize(static_cast<size_t>(m_fieldInfos.GetSize()));
        for (int i = 0; i < sourceFields.GetSize(); ++i) {
            // System fields are not carried over, so the source's identifiers are dropped and each
            // record gets a new one from NextID.
            if (sourceFields[i].IsSystemField())
                continue;
            const int field = FindField(sourceFields[i].m_strName);
            // Leaves out both a name this dataset lacks (-1) and VnID (0). Fields without a
            // counterpart in the source keep their default value.
            if (field > 0)
                source->GetFieldValue(i, record.values[static_cast<size_t>(field)]);
        }
        record.id = NextID();
        Store(std::move(record));
    }
    return 1;
}

QlRecordset* MemoryDataset::GetRecordsetAt(int index)
{
    return index >= 0 && index < m_recordsets.GetSize() ? m_recordsets[index] : nullptr;
}

unsigned char MemoryDataset::ReleaseRecordset(QlRecordset* recordset)
{
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (m_recordsets[i] == recordset)
            return ReleaseRecordset(i);
    // A recordset that is not in this dataset's list is left alone and not deleted.
    return 0;
}

unsigned char MemoryDataset::ReleaseRecordset(int index)
{
    if (index < 0 || index >= m_recordsets.GetSize())
        return 0;
    QlRecordset* recordset = m_recordsets[index];
    // Taken off the list first, so the list does not hold the pointer while the recordset is
    // closed and deleted.
    m_recordsets.RemoveAt(index);
    if (recordset) {
        recordset->Close();
        delete recordset;
    }
    return 1;
}

unsigned char MemoryDataset::IsAvailableFieldName(const QlString& name)
{
    int state = 0;
    // The state the check fills in is not used. VnID counts as taken, in any case.
    return QlDataSource::IsValidFieldOrTableName(name, state) && FindField(name) < 0;
}

unsigned char MemoryDataset::ComputeRecCount()
{
    // Counts the live records afresh and replaces whatever number was set before.
    m_info.m_nObjectCount = static_cast<int>(GetIDs().size());
    return 1;
}

unsigned char MemoryDataset::DeleteRecords(const int* ids, int count)
{
    // A null list is accepted when the count is 0. Identifiers that match no record are passed
    // over and the answer is still 1.
    if (!ids && count > 0)
        return 0;
    for (int i = 0; i < count; ++i)
        for (Record& record : m_records)
            if (record.id == ids[i])
                Forget(record);
    return 1;
}

unsigned char MemoryDataset::StoreRTreeLeaf(int leaf, QlStream&)
{
    m_calls.storedLeaves.push_back(leaf);
    return 1;
}

unsigned char MemoryDataset::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    ++m_calls.build;
    m_calls.lastBuild = info;
    m_info.SetIndexType(info.m_nIndexType);
    // Other index kinds leave the grid values of an earlier build in place.
    if (info.m_nIndexType == IndexDynamicGrid) {
        m_info.m_gridOrigin = info.m_gridOrigin;
        m_info.m_dGridSize1 = info.m_dGridSize1;
        m_info.m_dGridSize2 = info.m_dGridSize2;
        m_info.m_dGridSize3 = info.m_dGridSize3;
    }
    return 1;
}

unsigned char MemoryDataset::ReBuildSpatialIndex()
{
    ++m_calls.rebuild;
    return 1;
}

unsigned char MemoryDataset::UpdateSpatialIndex()
{
    ++m_calls.update;
    return 1;
}

unsigned char MemoryDataset::DropSpatialIndex()
{
    ++m_calls.drop;
    m_info.SetIndexType(IndexNone);
    return 1;
}

// ---- QlTable --------------------------------------------------------------------

int MemoryDataset::FindField(const QlString& name) const
{
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (m_fieldInfos[i].m_strName.CompareNoCase(name) == 0)
            return i;
    // The overloads that take a name pass this -1 straight on to those that take an index, which
    // refuse it.
    return -1;
}

unsigned char MemoryDataset::CreateFields(const QlFieldInfos& fields)
{
    for (int i = 0; i < fields.GetSize(); ++i)
        if (!CreateField(fields[i]))
            return 0;
    return 1;
}

unsigned char MemoryDataset::CreateField(const QlString& name, QlFieldInfo::FieldType type, int size,
                                         int attributes)
{
    QlFieldInfo field;
    field.m_strName = name;
    field.m_nType = type;
    field.m_nSize = size;
    field.m_nAttributes = attributes;
    return CreateField(field);
}

unsigned char MemoryDataset::CreateField(const QlFieldInfo& field)
{
    if (field.m_strName.IsEmpty() || FindField(field.m_strName) >= 0)
        return 0;
    m_fieldInfos.Add(field);
    // Existing records gain a default value for the new field, which keeps their values in step
    // with the field list.
    for (Record& record : m_records)
        record.values.resize(static_cast<size_t>(m_fieldInfos.GetSize()));
    return 1;
}

unsigned char MemoryDataset::DeleteField(int index)
{
    // Covers both VnID at 0 and the -1 of an unknown name.
    if (index <= 0 || index >= m_fieldInfos.GetSize())
        return 0;
    m_fieldInfos.RemoveAt(index);
    for (Record& record : m_records)
        if (static_cast<size_t>(index) < record.values.size())
            record.values.erase(record.values.begin() + index);
    return 1;
}

unsigned char MemoryDataset::DeleteField(const QlString& name)
{
    return DeleteField(FindField(name));
}

unsigned char MemoryDataset::GetFieldInfos(QlFieldInfos& fields, unsigned char excludeSystem)
{
    fields.RemoveAll();
    // When system fields are left out, positions in the result no longer match this dataset's
    // field indices.
    for (int i = 0; i < m_fieldInfos.GetSize(); ++i)
        if (!excludeSystem || !m_fieldInfos[i].IsSystemField())
            fields.Add(m_fieldInfos[i]);
    return 1;
}

unsigned char MemoryDataset::GetFieldInfo(int index, QlFieldInfo& field)
{
    if (index < 0 || index >= m_fieldInfos.GetSize())
        return 0;
    field = m_fieldInfos[index];
    return 1;
}

unsigned char MemoryDataset::GetFieldInfo(const QlString& name, QlFieldInfo& field)
{
    return GetFieldInfo(FindField(name), field);
}

unsigned char MemoryDataset::SetFieldInfo(int index, const QlFieldInfo& field)
{
    if (index <= 0 || index >= m_fieldInfos.GetSize())
        return 0;
    // The assignment below overwrites the whole field, so the name is saved first and put back. A
    // new name in the argument is ignored.
    const QlString name = m_fieldInfos[index].m_strName;
    m_fieldInfos[index] = field;
    m_fieldInfos[index].m_strName = name;
    return 1;
}

unsigned char MemoryDataset::SetFieldInfo(const QlString& name, const QlFieldInfo& field)
{
    // Noted before the lookup, so names that match no field appear in the list too.
    m_calls.describedFields.push_back(name.StdString());
    return SetFieldInfo(FindField(name), field);
}

unsigned char MemoryDataset::Truncate()
{
    // The identifier counter is not reset, so records added afterwards continue the numbering.
    for (Record& record : m_records)
        Forget(record);
    return 1;
}

}  // namespace MemoryEngine

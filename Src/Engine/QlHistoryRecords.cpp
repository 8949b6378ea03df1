/*
 * Supplies the steps for working on history records: a filter text becomes a query, Held runs it
 * and keeps the recordset until its scope ends, and the read, add and copy functions work on a
 * recordset's current record. The dataset must outlive the Held made from it.
 */
#include "QlHistoryRecords.h"

#include "QlFieldInfo.h"
#include "QlFieldInfos.h"

namespace Qel {
namespace HistoryRecords {

QlString IntFilter(const char* field, int value)
{
    QlString filter;
    filter.Format("%s=%d", field, value);
    return filter;
}

QlString TextFilter(const char* field, const QlString& text)
{
    QlString quoted = text;
    // Doubling keeps a quote inside the literal: the text it's becomes 'it''s' in the filter.
    quoted.Replace("'", "''");
    QlString filter;
    filter.Format("%s='%s'", field, quoted.Cstr());
    return filter;
}

QlString ThreeFilter(const char* a, int x, const char* b, int y, const char* c, int z)
{
    QlString filter;
    filter.Format("%s=%d and %s=%d and %s=%d", a, x, b, y, c, z);
    return filter;
}

QlQueryDef FilterQuery(const QlString& filter)
{
    QlQueryDef query;
    query.m_strFilter = filter;
    return query;
}

Held::Held(QlDatasetVector* dataset, const QlQueryDef& query)
    : m_pDataset(dataset), m_pRecordset(dataset ? dataset->Query(query) : nullptr)
{
}

Held::~Held()
{
    // A recordset exists only if the dataset was not null, so the dataset needs no test of its
    // own.
    if (m_pRecordset)
        m_pDataset->ReleaseRecordset(m_pRecordset);
}

bool Held::HasRecords() const
{
    if (!m_pRecordset)
        return false;
    m_pRecordset->MoveFirst();
    return !m_pRecordset->IsEOF();
}

bool ReadInt(QlRecordset& recordset, const char* field, int& value)
{
    QlVariant v;
    if (!recordset.GetFieldValue(QlString(field), v))
        return false;
    switch (v.GetType()) {
    case QlVariant::VarByte:
    case QlVariant::VarShort:
    case QlVariant::VarInt:
    case QlVariant::VarLong:
    case QlVariant::VarFloat:
    case QlVariant::VarDouble:
        value = v.ToInt();
        return true;
    // Null and text values end here, and the caller's value stays as it was.
    default:
        return false;
    }
}

bool ReadText(QlRecordset& recordset, const char* field, QlString& value)
{
    QlVariant v;
    if (!recordset.GetFieldValue(QlString(field), v) || v.GetType() == QlVariant::VarNull)
        return false;
    value = v.ToString();
    return true;
}

int AddRecord(QlRecordset& recordset, QlGeometry* geometry, unsigned char flag,
              const std::function<bool(QlRecordset&)>& fill, const char* selfField)
{
    if (recordset.AddNew(geometry, flag) <= 0)
        return -1;
    if (fill && !fill(recordset)) {
        recordset.CancelUpdate();
        return -1;
    }
    const int id = recordset.Update();
    if (id <= 0)
        return -1;
    if (!selfField)
        return id;
    // The identifier is known only after the first Update, so the self field needs a second edit.
    // If Update gave 7, record 7 is found again, 7 is written into the field, and the second
    // Update must report 7 too.
    if (recordset.SeekID(id) && recordset.Edit()) {
        if (recordset.SetFieldValue(QlString(selfField), QlVariant(id)) && recordset.Update() == id)
            return id;
        recordset.CancelUpdate();
    }
    // The first Update has already stored the record, so cancelling the edit does not remove it;
    // it is sought again and deleted.
    if (recordset.SeekID(id))
        recordset.Delete();
    return -1;
}

// Calls neither AddNew, Edit nor Update: the caller opens the destination record for writing and
// commits it afterwards.
void CopyValues(QlRecordset& source, QlRecordset& destination)
{
    const int count = source.GetFieldCount();
    for (int i = 0; i < count; ++i) {
        QlFieldInfo field, target;
        if (!source.GetFieldInfo(i, field) || field.IsSystemField())
            continue;
        if (!destination.GetFieldInfo(field.m_strName, target))
            continue;
        QlVariant value;
        if (source.GetFieldValue(i, value))
            destination.SetFieldValue(field.m_strName, value);
    }
}

}  // namespace HistoryRecords
}  // namespace Qel

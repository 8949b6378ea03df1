// The vector dataset's queries: the recordsets it makes and owns until they
// are released or the dataset closes.
#include "QlKdbPlusDatasetVector.h"

#include "Base/QlString.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

QlRecordset* QlKdbPlusDatasetVector::Query(const QlQueryDef& queryDef)
{
    if (!IsOpen())
        return nullptr;
    // A registered sequence (option 8) gets a plain recordset until the
    // sequence recordset exists.
    QlQueryDef def = queryDef;
    QlString groupBy = def.m_strGroupBy;
    groupBy.MakeUpper();
    if (groupBy.Find("GROUP BY") >= 0) {
        def.m_nOptions = QlQueryDef::Attribute;
        def.m_nCursorType = QlQueryDef::OpenStatic;
    }
    QlKdbPlusRecordset* recordset = new QlKdbPlusRecordset(this);
    if (!recordset->Create(def)) {
        delete recordset;
        return nullptr;
    }
    m_recordsets.Add(recordset);
    return recordset;
}

QlRecordset* QlKdbPlusDatasetVector::QueryWithBounds(const QlRect2D& bounds, int option, int mode)
{
    if (!IsOpen())
        return nullptr;
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::Bounds;
    def.m_bounds = bounds;
    def.m_nOptions = QlQueryDef::QueryOption(option);
    def.m_nMode = QlQueryDef::QueryMode(mode);
    return Query(def);
}

QlRecordset* QlKdbPlusDatasetVector::QueryWithIDs(const int* ids, int count, int option, int mode)
{
    if (!IsOpen() || count < 0 || (count > 0 && !ids))
        return nullptr;
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    def.m_ids.SetSize(count);
    for (int i = 0; i < count; ++i)
        def.m_ids[i] = ids[i];
    def.m_nOptions = QlQueryDef::QueryOption(option);
    def.m_nMode = QlQueryDef::QueryMode(mode);
    return Query(def);
}

int QlKdbPlusDatasetVector::GetRecordsetCount()
{
    return m_recordsets.GetSize();
}

QlRecordset* QlKdbPlusDatasetVector::GetRecordsetAt(int index)
{
    return index >= 0 && index < m_recordsets.GetSize() ? m_recordsets[index] : nullptr;
}

unsigned char QlKdbPlusDatasetVector::ReleaseRecordset(QlRecordset* recordset)
{
    for (int i = 0; i < m_recordsets.GetSize(); ++i)
        if (recordset && m_recordsets[i] == recordset)
            return ReleaseRecordset(i);
    return 0;
}

unsigned char QlKdbPlusDatasetVector::ReleaseRecordset(int index)
{
    return m_recordsets.ReleaseAt(index) ? 1 : 0;
}

}  // namespace Qel

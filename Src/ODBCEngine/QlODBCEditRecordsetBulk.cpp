// The edit recordset's operations on all its records at once: one field
// copied into another by one UPDATE over the keyset, and every record
// deleted record by record.
#include "ODBCEngine/QlODBCEditRecordset.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCIndexTools.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <string>
#include <vector>

namespace Qel {

using namespace ODBCVectorSql;
using namespace ODBCIndexTools;

namespace {

// Up to this many identifiers travel in the UPDATE's text; more go into a
// list of the call's own.
constexpr int kIdsInText = 300;

}  // namespace

unsigned char QlODBCEditRecordset::CopyField(const QlString& source, const QlString& target)
{
    if (!IsOpen()) {
        QL_LOG(LogError, 24180);
        return false;
    }
    if (source.IsEmpty() || target.IsEmpty()) {
        QL_LOG(LogError, 29386);
        return false;
    }
    if (IsEmpty()) {
        QL_LOG(LogError, 30040);
        return true;
    }
    // Both names must be the dataset's fields; their stored names enter
    // the statement.
    QlFieldInfos fields;
    m_pDataset->GetFieldInfos(fields, false);
    QlString from, to;
    for (int i = 0; i < fields.GetSize(); ++i) {
        if (from.IsEmpty() && fields[i].m_strName.CompareNoCase(source) == 0)
            from = fields[i].m_strName;
        if (to.IsEmpty() && fields[i].m_strName.CompareNoCase(target) == 0)
            to = fields[i].m_strName;
    }
    int reason = 0;
    if (from.IsEmpty() || to.IsEmpty() || !QlDataSource::IsValidFieldOrTableName(from, reason) ||
        !QlDataSource::IsValidFieldOrTableName(to, reason))
        return false;
    QlODBCConnection* c = GetConnection();
    if (!c) {
        QL_LOG(LogError, 24180);
        return false;
    }
    const std::string head = "Update " + std::string(m_pDataset->GetTableName().Cstr()) + " Set " + to.Cstr() +
                             " = " + from.Cstr() + " Where VnID in ";
    const int count = m_aryIDs.GetSize();
    if (m_nRecordCount < kIdsInText) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += (i ? "," : "") + std::to_string(m_aryIDs[i]);
        return c->ExecUpdate((head + "(" + list + ")").c_str());
    }
    // The identifiers in a session table of this call, under the
    // connection's lock until the UPDATE has run.
    ConnectionHold hold(c);
    IntTempTable ids(c, "VnCopyFieldIDs", {"VnID"});
    try {
        std::vector<int32_t> values(m_aryIDs.begin(), m_aryIDs.end());
        ids.Fill({values.data()}, static_cast<int>(values.size()));
    } catch (QlODBCException* e) {
        LogState(29378, e);
        delete e;
        return false;
    }
    return c->ExecUpdate((head + "(Select VnID From " + ids.Name() + ")").c_str());
}

unsigned char QlODBCEditRecordset::DeleteAll()
{
    if (m_nRecordCount <= 0)
        return true;
    if (!MoveFirst()) {
        QL_LOG(LogError, 29402);
        return false;
    }
    while (!IsEOF()) {
        if (!Delete()) {
            QL_LOG(LogError, 29252);
            return false;
        }
    }
    return true;
}

}  // namespace Qel

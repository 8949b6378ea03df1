// The server's B-tree on VnKey and the bounds columns: the stored form's
// tables and columns stay as they are; only the server finds the keyed rows
// without a scan.
#include "OrcEngine/QlOrcServerIndex.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

namespace {

const int kMsgNoServerIndex = -100;

}  // namespace

unsigned char QlOrcCreateServerIndex(QlOrcDatasetVector* d, unsigned char built)
{
    QlOCIConnection* connection = d ? d->GetConnection() : nullptr;
    if (!built || !connection || (d->GetDataSource() && d->GetDataSource()->IsTransStarted()))
        return built;
    QlFieldInfos fields;
    d->GetFieldInfos(fields, 0);
    bool keyed = false, bounded = false;
    for (int i = 0; i < fields.GetSize(); ++i) {
        keyed = keyed || fields[i].m_strName.CompareNoCase("VnKey") == 0;
        bounded = bounded || fields[i].m_strName.CompareNoCase("VnSdriW") == 0;
    }
    if (!keyed)
        return built;
    // The bounds after the key: the key conditions' rows are narrowed by the
    // bounds condition in the index, without a visit to each row.
    const QlString schema = d->GetSchema(), table = d->GetTableName();
    QlString sql;
    sql.Format("Create Index If Not Exists %s.idx_%s_VnKey on %s.%s(VnKey%s)", schema.Cstr(), table.Cstr(),
               schema.Cstr(), table.Cstr(), bounded ? ",VnSdriW,VnSdriN,VnSdriE,VnSdriS" : "");
    // Without it the index still answers, by scans: the build stands.
    if (!connection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 0))
        QL_LOG_TEXT(LogWarning, kMsgNoServerIndex, sql);
    return built;
}

}  // namespace Qel

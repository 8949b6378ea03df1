/*
 * Finds the dataset an export is to write, checking data source, path and name in that order; the
 * first failure is logged and ends the search, so callers need not log a null result again.
 */
#include "QlExchangeExport.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"

namespace Qel {
namespace ExchangeExport {

QlDataset* FindDataset(QlDataSource* dataSource, const QlString& path, const QlString& name, int noSourceId)
{
    if (!dataSource) {
        QL_LOG(LogError, noSourceId);
        return nullptr;
    }
    if (path.IsEmpty()) {
        QL_LOG(LogError, 30033);
        return nullptr;
    }
    QlDataset* found = dataSource->GetDataset(name);
    if (!found)
        QL_LOG(LogError, 29508);
    return found;
}

}  // namespace ExchangeExport
}  // namespace Qel

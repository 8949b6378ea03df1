// Helpers the exchangers share for an export: the checks before a writer is
// made.
#pragma once

#include "Base/QlString.h"

namespace Qel {

class QlDataSource;
class QlDataset;

namespace ExchangeExport {

// The dataset of the name in the data source; null after a level-400 record
// for a missing data source (noSourceId), an empty path (30033) or a name
// the data source lacks (29508).
QlDataset* FindDataset(QlDataSource* dataSource, const QlString& path, const QlString& name, int noSourceId);

}  // namespace ExchangeExport
}  // namespace Qel

// The log's callbacks that write its records into a dataset of a data
// source (the log's Database mode). The manager installs them in this order.
#pragma once

#include "Base/QlString.h"

namespace Qel {

class QlLogItem;

unsigned char OpenLogDataset(void* dataSource, const QlString& datasetName);
void WriteLogRecord(void* dataSource, const QlString& datasetName, const QlLogItem& item);
void CloseLogDataset(void* dataSource, const QlString& datasetName);

}  // namespace Qel

// The log's callbacks that write its records into a dataset of a data
// source (the log's Database mode), and the field list of that dataset. The
// manager installs the callbacks in this order.
//
// A data source is used by one thread at a time, so only the thread that
// opened the Database mode writes records into it: records logged by other
// threads wait and are written on that thread's next record or at close.
// The thread that closes writes the waiting records and closes the dataset,
// whichever thread it is; records a provider logs while a record is being
// written wait in the same way. No record that reaches the callbacks is lost
// while its data source lives.
#pragma once

#include "Base/QlString.h"
#include "QlFieldInfos.h"

namespace Qel {

class QlDataSource;
class QlLogItem;

// The eight fields of the log dataset: "LogDateTime", "LogTimeSpan",
// "LogLevel", "LogDescription", "LogThreadID", "LogResID", "LogCodeFile",
// "LogCodeLine".
QlFieldInfos MakeLogFieldInfos();
// Made from MakeLogFieldInfos when the engine library loads, after the
// manager.
extern const QlFieldInfos logFieldInfos;

unsigned char OpenLogDataset(void* dataSource, const QlString& datasetName);
void WriteLogRecord(void* dataSource, const QlString& datasetName, const QlLogItem& item);
void CloseLogDataset(void* dataSource, const QlString& datasetName);

// The data source goes: the callbacks forget its datasets and the records
// waiting for them.
void ForgetLogDataSource(const QlDataSource* dataSource);

}  // namespace Qel

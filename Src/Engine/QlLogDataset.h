// The log's callbacks that write its records into a dataset of a data
// source (the log's Database mode), and the field list of that dataset. The
// manager installs the callbacks in this order.
//
// A data source is used by one thread at a time, so only the thread that
// opened the Database mode writes records into it: records logged by other
// threads wait for that thread's next batch or for the close.
// The thread that closes writes the waiting records and closes the dataset,
// whichever thread it is; records a provider logs while a record is being
// written wait in the same way. No record that reaches the callbacks is lost
// while its data source lives.
//
// Records are written in batches, each through one recordset and, where the
// data source keeps transactions, one transaction: the opening thread writes
// what waits when the dataset closes, when a record's level differs from the
// record before it, when the flush interval has passed since the last write
// (checked at each record; the waiting records are written with it), when
// many records wait, or when asked to (FlushLogDataset). A record the dataset
// refuses undoes its whole batch and is logged, with the number of records
// undone; those records stay in the log's memory and file only.
#pragma once

#include "Base/QlString.h"
#include "QlFieldInfos.h"
#include "VrEngineApi.h"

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

// Writes the waiting records of the dataset now; only the thread that opened
// it writes (false on another thread, or when the dataset is not a log's).
VRENGINE_API bool FlushLogDataset(void* dataSource, const QlString& datasetName);

// The time after a write at which the next record writes the waiting ones,
// in milliseconds: 0 writes every record at once, a negative value never
// writes by time. The same for every log dataset; 1000 at first.
VRENGINE_API void SetLogFlushInterval(int milliseconds);
VRENGINE_API int GetLogFlushInterval();

// The data source goes: the callbacks forget its datasets and the records
// waiting for them.
void ForgetLogDataSource(const QlDataSource* dataSource);

}  // namespace Qel

#include "QlLogDataset.h"

#include "Base/QlLogFile.h"
#include "Base/QlStringW.h"
#include "Base/QlTextCodec.h"
#include "Base/QlThread.h"
#include "Base/QlToolkit.h"
#include "Base/QlVariant.h"
#include "QlDataSource.h"
#include "QlDatasetVector.h"
#include "QlDatasetVectorInfo.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Qel {

namespace {

const int kMsgLogDatasetFailed = 24182;
// The query mode by which a provider knows the log's writer.
const int kLogQueryMode = 2;
// Records waiting beyond which the next record of the opening thread writes
// them all.
const size_t kMostWaiting = 4096;

std::atomic<int> s_flushInterval{1000};

using Clock = std::chrono::steady_clock;

enum LogField { FieldDateTime, FieldTimeSpan, FieldLevel, FieldDescription, FieldThreadID, FieldResID,
                FieldCodeFile, FieldCodeLine, LogFieldCount };

struct LogFieldDef {
    const char* name;
    QlFieldInfo::FieldType type;
    int size;
};

const LogFieldDef kLogFields[LogFieldCount] = {
    {"LogDateTime", QlFieldInfo::Date, 16},  {"LogTimeSpan", QlFieldInfo::Int32, 4},
    {"LogLevel", QlFieldInfo::Text, 10},     {"LogDescription", QlFieldInfo::Text, 100},
    {"LogThreadID", QlFieldInfo::Int32, 4},  {"LogResID", QlFieldInfo::Int32, 4},
    {"LogCodeFile", QlFieldInfo::Text, 80},  {"LogCodeLine", QlFieldInfo::Int32, 4},
};

// One dataset a log writes into: the thread that opened it, which alone
// touches the data source, the text sizes of its fields and the records
// waiting for the next batch.
struct LogSink {
    void* dataSource = nullptr;
    QlString datasetName;
    unsigned owner = 0;
    int sizes[LogFieldCount] = {};
    std::deque<QlLogItem> waiting;
    // The level of the last record taken (-1: none yet), whether a record's
    // level differed from the one before since the last batch, and the time
    // of the last batch.
    int lastLevel = -1;
    bool levelChanged = false;
    Clock::time_point written;
};

// Never destroyed: a log may close at process exit.
struct LogSinks {
    std::mutex lock;
    std::vector<LogSink> sinks;
};

LogSinks& Sinks()
{
    static LogSinks* sinks = new LogSinks;
    return *sinks;
}

// Under the lock of the sinks.
std::vector<LogSink>::iterator FindSink(LogSinks& all, void* dataSource, const QlString& datasetName)
{
    for (auto it = all.sinks.begin(); it != all.sinks.end(); ++it)
        if (it->dataSource == dataSource && it->datasetName.CompareNoCase(datasetName) == 0)
            return it;
    return all.sinks.end();
}

// A write into a data source is running on this thread: a record that a
// provider logs meanwhile (through another log) waits instead of writing
// into the data source beneath it.
thread_local bool t_writing = false;
// The closes made meanwhile, finished when the write ends.
thread_local std::vector<LogSink> t_deferred;

bool IsTextType(QlFieldInfo::FieldType type)
{
    return type == QlFieldInfo::Text || type == QlFieldInfo::Char || type == QlFieldInfo::WideText ||
           type == QlFieldInfo::Memo;
}

// An existing field can take the values of the list's field of that type.
bool Fits(QlFieldInfo::FieldType existing, QlFieldInfo::FieldType wanted)
{
    switch (wanted) {
    case QlFieldInfo::Text:
        return IsTextType(existing);
    case QlFieldInfo::Int32:
        return existing == QlFieldInfo::Int32 || existing == QlFieldInfo::BigInt;
    case QlFieldInfo::Date:
        return existing == QlFieldInfo::Date || existing == QlFieldInfo::TimeStamp;
    default:
        return existing == wanted;
    }
}

// The dataset of the name when it exists, opens and is a vector dataset.
QlDatasetVector* UsableDataset(QlDataset* dataset)
{
    if (!dataset || !dataset->Open() || !dataset->IsVector())
        return nullptr;
    return dynamic_cast<QlDatasetVector*>(dataset);
}

QlDatasetVector* UsableDataset(QlDataSource* dataSource, const QlString& datasetName)
{
    if (!dataSource || !dataSource->IsOpen())
        return nullptr;
    return UsableDataset(dataSource->GetDataset(datasetName));
}

// The existing dataset with the fields it lacks, or a new tabular one with
// all eight; the text sizes it has (0: no limit). False when it can be
// neither used nor created, or when one of its fields cannot take the values.
bool PrepareDataset(QlDataSource& dataSource, const QlString& datasetName, int sizes[LogFieldCount])
{
    for (int i = 0; i < LogFieldCount; ++i)
        sizes[i] = kLogFields[i].size;
    if (QlDataset* found = dataSource.GetDataset(datasetName)) {
        // A raster, a link table or a dataset that does not open is no log
        // dataset; another of that name cannot be made beside it.
        QlDatasetVector* dataset = UsableDataset(found);
        if (!dataset)
            return false;
        QlFieldInfos missing;
        for (int i = 0; i < logFieldInfos.GetSize(); ++i) {
            QlFieldInfo field;
            if (!dataset->GetFieldInfo(logFieldInfos[i].m_strName, field)) {
                missing.Add(logFieldInfos[i]);
                continue;
            }
            if (!Fits(field.m_nType, logFieldInfos[i].m_nType))
                return false;
            sizes[i] = field.m_nType == QlFieldInfo::Memo ? 0 : field.m_nSize;
        }
        dataset->CreateFields(missing);
        return true;
    }
    QlDatasetVectorInfo info;
    info.m_strName = datasetName;
    info.m_nType = QlDataset::Tabular;
    QlDatasetVector* dataset = dataSource.CreateDatasetVector(info);
    if (!dataset || !dataset->Open())
        return false;
    dataset->CreateFields(logFieldInfos);
    return true;
}

QlTextCodec::Charset Resolved(int charset)
{
    return charset == QlTextCodec::DefaultCharset ? QlToolkit::GetCurCharset()
                                                  : static_cast<QlTextCodec::Charset>(charset);
}

// The text in the charset, cut to size characters (UTF-16 units, a pair
// never split; 0: no limit). Bytes that do not decode and characters the
// charset lacks become "?".
QlString FitText(const QlString& text, int charset, int size)
{
    const bool sameCharset = Resolved(text.GetCharset()) == Resolved(charset);
    // No charset has fewer bytes than characters.
    if (sameCharset && (size <= 0 || text.GetLength() <= size))
        return text;
    QlStringW wide;
    wide.FromString(text, static_cast<QlTextCodec::Charset>(text.GetCharset()));
    if (wide.IsEmpty() && !text.IsEmpty()) {
        std::wstring kept;
        for (char c : text.StdString())
            kept += static_cast<unsigned char>(c) < 0x80 ? wchar_t(c) : L'?';
        wide = QlStringW(kept);
    }
    if (size > 0) {
        int units = 0;
        int count = 0;
        for (; count < wide.GetLength(); ++count) {
            units += static_cast<unsigned>(wide[count]) > 0xFFFF ? 2 : 1;
            if (units > size)
                break;
        }
        if (count < wide.GetLength())
            wide = wide.Left(count);
    }
    const QlTextCodec::Charset target = static_cast<QlTextCodec::Charset>(charset);
    QlString result = wide.ToString(target);
    if (result.IsEmpty() && !wide.IsEmpty()) {
        for (int i = 0; i < wide.GetLength(); ++i) {
            const QlString one = QlStringW(std::wstring(1, wide[i])).ToString(target);
            result += one.IsEmpty() ? QlString("?") : one;
        }
    }
    result.SetCharset(charset);
    return result;
}

// One record as a new record of the recordset: its identifier, or -1 when
// the recordset refuses it.
int WriteItem(QlRecordset& recordset, int charset, const int sizes[LogFieldCount], const QlLogItem& item)
{
    if (recordset.AddNew(nullptr, 0) < 0)
        return -1;
    const QlString level = QlLogFile::GetLevelAsString(item.m_level);
    recordset.SetFieldValue(QlString(kLogFields[FieldDateTime].name), QlVariant(item.m_time));
    recordset.SetFieldValue(QlString(kLogFields[FieldTimeSpan].name), QlVariant(item.m_nTimeSpan));
    recordset.SetFieldValue(QlString(kLogFields[FieldLevel].name), QlVariant(FitText(level, charset, sizes[FieldLevel])));
    recordset.SetFieldValue(QlString(kLogFields[FieldDescription].name),
                            QlVariant(FitText(item.m_strDescription, charset, sizes[FieldDescription])));
    recordset.SetFieldValue(QlString(kLogFields[FieldThreadID].name), QlVariant(static_cast<int>(item.m_nThreadID)));
    recordset.SetFieldValue(QlString(kLogFields[FieldResID].name), QlVariant(item.m_nResID));
    recordset.SetFieldValue(QlString(kLogFields[FieldCodeFile].name),
                            QlVariant(FitText(item.m_strCodeFile, charset, sizes[FieldCodeFile])));
    recordset.SetFieldValue(QlString(kLogFields[FieldCodeLine].name), QlVariant(item.m_nCodeLine));
    const int id = recordset.Update();
    if (id < 0)
        recordset.CancelUpdate();
    return id;
}

// The records as one batch: one recordset and, when the data source keeps
// transactions, one transaction. A refusal undoes the batch (rolled back, or
// the records already added deleted again) and is logged; a record logged
// meanwhile waits, as every record made during a write does.
void WriteBatch(QlDataSource& source, QlDatasetVector& dataset, const int sizes[LogFieldCount],
                const std::deque<QlLogItem>& items)
{
    if (items.empty())
        return;
    QlQueryDef query;
    query.m_nMode = static_cast<QlQueryDef::QueryMode>(kLogQueryMode);
    // The log's dataset is tabular: providers refuse the geometry option there.
    query.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* recordset = dataset.Query(query);
    bool refused = !recordset;
    if (recordset) {
        const bool transaction = source.IsTransacted() && source.BeginTrans();
        const int charset = dataset.GetCharset();
        std::vector<int> added;
        added.reserve(items.size());
        for (const QlLogItem& item : items) {
            const int id = WriteItem(*recordset, charset, sizes, item);
            if (id < 0) {
                refused = true;
                break;
            }
            added.push_back(id);
        }
        if (transaction) {
            if (refused)
                source.Rollback();
            else
                source.Commit();
        } else if (refused) {
            for (int id : added)
                if (recordset->SeekID(id))
                    recordset->Delete();
        }
        dataset.ReleaseRecordset(recordset);
    }
    if (refused) {
        const std::string count = std::to_string(items.size()) + (items.size() == 1 ? " record" : " records");
        const QlString text = "The log dataset " + dataset.GetName() + " refused a record: its batch of " +
                              QlString(count) + " is not stored.";
        QL_LOG_TEXT(LogError, kMsgLogDatasetFailed, text);
    }
}

// The sink's waiting records into its dataset, which close closes; then the
// closes made meanwhile on this thread.
void WriteAll(const LogSink& due, bool close)
{
    auto* source = static_cast<QlDataSource*>(due.dataSource);
    if (QlDatasetVector* dataset = UsableDataset(source, due.datasetName)) {
        t_writing = true;
        WriteBatch(*source, *dataset, due.sizes, due.waiting);
        if (close)
            dataset->Close();
        t_writing = false;
    }
    std::vector<LogSink> deferred;
    deferred.swap(t_deferred);
    for (const LogSink& closed : deferred)
        WriteAll(closed, true);
}

// Whether the waiting records of the sink are to be written now.
bool IsDue(const LogSink& sink)
{
    if (sink.levelChanged || sink.waiting.size() >= kMostWaiting)
        return true;
    const int interval = s_flushInterval.load();
    return interval >= 0 && Clock::now() - sink.written >= std::chrono::milliseconds(interval);
}

enum class Take { Record, Flush, Close };

// What this thread writes now: the sink with the records waiting (taken
// from it), item joining them first. False when nothing is to be written
// here: the dataset is not (or no longer) the log's, this is not its opening
// thread, or, for a record, the batch is not due; the records then wait.
// Closing forgets the sink and hands its waiting records and the dataset to
// the closing thread, whichever it is: the log's lock keeps its writes from
// meeting the opening thread's. A close made while a write runs on this
// thread (a provider's record through another log) is finished when that
// write ends.
bool TakeDue(void* dataSource, const QlString& datasetName, const QlLogItem* item, Take take, LogSink& due)
{
    LogSinks& all = Sinks();
    std::lock_guard<std::mutex> guard(all.lock);
    auto it = FindSink(all, dataSource, datasetName);
    if (it == all.sinks.end())
        return false;
    if (item) {
        const int level = static_cast<int>(item->m_level);
        if (it->lastLevel >= 0 && it->lastLevel != level)
            it->levelChanged = true;
        it->lastLevel = level;
        it->waiting.push_back(*item);
    }
    const bool owner = it->owner == QlThread::GetCurrentThreadId() && !t_writing;
    if ((take == Take::Record && (!owner || !IsDue(*it))) || (take == Take::Flush && !owner))
        return false;
    due.dataSource = it->dataSource;
    due.datasetName = it->datasetName;
    std::copy(it->sizes, it->sizes + LogFieldCount, due.sizes);
    due.waiting.swap(it->waiting);
    it->levelChanged = false;
    it->written = Clock::now();
    if (take == Take::Close)
        all.sinks.erase(it);
    return true;
}

}  // namespace

QlFieldInfos MakeLogFieldInfos()
{
    QlFieldInfos fields;
    for (const LogFieldDef& field : kLogFields)
        fields.AddField(field.name, field.type, field.size, 0, 0, 1, "", "");
    return fields;
}

unsigned char OpenLogDataset(void* dataSource, const QlString& datasetName)
{
    auto* source = static_cast<QlDataSource*>(dataSource);
    LogSink sink;
    if (!source || !source->IsOpen() || source->IsReadOnly() || t_writing ||
        !PrepareDataset(*source, datasetName, sink.sizes)) {
        QL_LOG(LogError, kMsgLogDatasetFailed);
        return 0;
    }
    sink.dataSource = dataSource;
    sink.datasetName = datasetName;
    sink.owner = QlThread::GetCurrentThreadId();
    sink.written = Clock::now();
    LogSinks& all = Sinks();
    std::lock_guard<std::mutex> guard(all.lock);
    auto it = FindSink(all, dataSource, datasetName);
    if (it != all.sinks.end()) {
        // Records still waiting for the dataset go to the new opener.
        sink.waiting.swap(it->waiting);
        sink.lastLevel = it->lastLevel;
        sink.levelChanged = it->levelChanged;
        *it = std::move(sink);
    } else
        all.sinks.push_back(std::move(sink));
    return 1;
}

void WriteLogRecord(void* dataSource, const QlString& datasetName, const QlLogItem& item)
{
    LogSink due;
    if (TakeDue(dataSource, datasetName, &item, Take::Record, due))
        WriteAll(due, false);
}

void CloseLogDataset(void* dataSource, const QlString& datasetName)
{
    LogSink due;
    if (!TakeDue(dataSource, datasetName, nullptr, Take::Close, due))
        return;
    if (t_writing)
        t_deferred.push_back(std::move(due));
    else
        WriteAll(due, true);
}

bool FlushLogDataset(void* dataSource, const QlString& datasetName)
{
    LogSink due;
    if (!TakeDue(dataSource, datasetName, nullptr, Take::Flush, due))
        return false;
    WriteAll(due, false);
    return true;
}

void SetLogFlushInterval(int milliseconds) { s_flushInterval = milliseconds; }

int GetLogFlushInterval() { return s_flushInterval.load(); }

void ForgetLogDataSource(const QlDataSource* dataSource)
{
    LogSinks& all = Sinks();
    std::lock_guard<std::mutex> guard(all.lock);
    for (auto it = all.sinks.begin(); it != all.sinks.end();)
        it = it->dataSource == dataSource ? all.sinks.erase(it) : it + 1;
}

}  // namespace Qel

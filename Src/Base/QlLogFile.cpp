// The log object: settings, the record path, the memory ring and the query.
// The file writers live in QlLogFileWriter.cpp.
#include "QlLogFile.h"

#include "QlFileStdio.h"
#include "QlHashCode.h"
#include "QlRegistry.h"
#include "QlThread.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace Qel {

void (*QlLogFile::ms_pCallBack)(const char*) = nullptr;
// Database logs reach their dataset through this hook and the two below, which are shared by all
// log objects. Without an open hook a Database log cannot be opened.
unsigned char (*QlLogFile::ms_pOpenCallBack)(void*, const QlString&) = nullptr;
void (*QlLogFile::ms_pWriteCallBack)(void*, const QlString&, const QlLogItem&) = nullptr;
void (*QlLogFile::ms_pCloseCallBack)(void*, const QlString&) = nullptr;

namespace {

const char* const kDefaultFormat =
    "%DATETIME [%TIMESPAN] (%LEVEL) |  %MSG \r\nThreadID:%THREADID \r\nCodeFile:%CODEFILE \r\nCodeLine:%CODELINE";
const char* const kDefaultDateTimeFormat = "%Y-%m-%d %H:%M:%S";
// Capacity of the ring that Query searches; the error ring has its own, much smaller one.
const int kItemSlots = 10240;
const int kErrorSlots = 16;
// The repeat filter looks back over this many records that passed it, and lets the same record
// pass at most kRepeatMost times within them.
const size_t kRepeatWindow = 1000;
const uint32_t kRepeatMost = 5;

// The instance lives in static storage and is never destroyed: its exit
// close runs at process end, and records made after it are refused.
alignas(QlLogFile) unsigned char g_instanceStorage[sizeof(QlLogFile)];
QlLogFile* g_instance = nullptr;
std::once_flag g_instanceMade;
// Set before the settings are read, so that they are loaded once. A thread arriving during the
// load gets the instance without waiting for it to finish.
std::atomic<bool> g_settingsRead{false};

bool EqualsNoCase(const QlString& text, const char* word) { return text.CompareNoCase(word) == 0; }

// a OP b for the six operators; false for any other operator.
template <class T>
bool CompareBy(const QlString& op, const T& a, const T& b)
{
    if (op == ">")
        return a > b;
    if (op == "<")
        return a < b;
    if (op == "=")
        return a == b;
    if (op == ">=")
        return a >= b;
    if (op == "<=")
        return a <= b;
    if (op == "!=")
        return a != b;
    return false;
}

}  // namespace

// ---- Construction and the instance -------------------------------------------

QlLogFile::QlLogFile()
    : m_level(LogInfo), m_mode(Text), m_bOpen(0), m_bSaveToFile(1), m_bFilterRepeat(1),
      m_pLastItem(new QlLogItem), m_pDataSource(nullptr), m_nBusyThread(0), m_nOpeningThread(0), m_interval(None),
      m_nSizeLimit(-1), m_sizeMode(Rolling), m_nFileCounter(0), m_nLastTick(0)
{
    // Supplies what the initialiser list leaves out: the format texts, the file prefix and the
    // capacities of both rings.
    SetDefaultSetting();
}

QlLogFile::~QlLogFile()
{
    Close(1);
}

// With noConfig the settings are left unread and the flag untouched, so a later plain call still
// loads them. LoadLogSetting itself needs this form to reach the object it is configuring.
QlLogFile& QlLogFile::GetInstance(bool noConfig)
{
    // Threads that log first at the same time make one instance.
    std::call_once(g_instanceMade, [] {
        g_instance = new (g_instanceStorage) QlLogFile;
        std::atexit(CloseLogAtExit);  // the exit close, also standing for the destruction
    });
    if (!noConfig && !g_settingsRead.exchange(true))
        LoadLogSetting();
    return *g_instance;
}

void QlLogFile::CloseLogAtExit()
{
    if (g_instance && g_instance->IsOpen())
        g_instance->Close(1);
}

// Gathers the settings first, then opens the log and applies them. Nothing is opened unless
// LogEnabled is "true". StorageType "Database" opens nothing here either, since that mode needs a
// data source pointer; the remaining settings then take effect just when the log is already open.
void QlLogFile::LoadLogSetting()
{
    const QlHash<QlString>& setting = QlRegistry::Root().Obj("LogSetting");
    if (!EqualsNoCase(setting["LogEnabled"], "true"))
        return;
    const unsigned char append = EqualsNoCase(setting["IsAppend"], "true");
    const Mode mode = GetModeAsEnum(setting["StorageType"]);
    const LogLevelType level = GetLevelAsEnum(setting["LogLevel"]);
    QlString format = setting["LogFormat"];
    // The pair must go first. Since a lone \r or \n also becomes a full line break, the escaped
    // pair would otherwise turn into two breaks instead of one.
    format.Replace("\\r\\n", "\r\n");
    format.Replace("\\r", "\r\n");
    format.Replace("\\n", "\r\n");
    format.Replace("\\t", "\t");
    const QlString dateTimeFormat = setting["DateTimeFormat"];
    // Filtering is on unless switched off explicitly, whereas appending is off unless switched on.
    const unsigned char filter = !EqualsNoCase(setting["IsFilter"], "false");
    const TimeInterval interval = GetTimeIntervalAsEnum(setting["LogTimeInterval"]);
    // The key is spelled with a trailing blank; an XML tag cannot end in one,
    // so the key without it is read as well.
    QlString location = setting["LogFileLocation "];
    if (location.IsEmpty())
        location = setting["LogFileLocation"];
    const QlString prefix = setting["LogFilePrefix"];
    const int maxSize = setting["MaxFileSize"].ToInt(10);
    const SizeLimitMode sizeMode = GetSizeLimitModeAsEnum(setting["ExceedSizeMode"]);

    QlLogFile& log = GetInstance(true);
    if (mode == Text || mode == XML)
        log.Open(location, prefix, interval, mode, append);
    else if (mode == Memory)
        log.Open(Memory);
    if (!log.IsOpen())
        return;
    // Applied after the open, because CommonOpen resets the settings of a log that was already
    // open. The format follows the level, since SetLevel removes tags from the current format and
    // a configured one is meant to arrive whole.
    log.SetLevel(level);
    if (!format.IsEmpty())
        log.SetLogFormat(format);
    if (!dateTimeFormat.IsEmpty())
        log.SetDateTimeFormat(dateTimeFormat);
    log.SetFileSizeLimit(maxSize, sizeMode);
    log.SetFilterRepeat(filter);
}

// Run by the constructor and by Close(1). It empties both rings as well, so records have to be
// queried before a close that resets.
void QlLogFile::SetDefaultSetting()
{
    m_strFormat = kDefaultFormat;
    m_strDateTimeFormat = kDefaultDateTimeFormat;
    m_mode = Text;
    m_strDirectory.Empty();
    m_bOpen = 0;
    m_bSaveToFile = 1;
    m_bFilterRepeat = 1;
    m_items.SetCapacity(kItemSlots);
    m_items.Clear();
    m_errors.SetCapacity(kErrorSlots);
    m_errors.Clear();
    m_pDataSource = nullptr;
    m_nBusyThread = 0;
    m_interval = None;
    m_nSizeLimit = -1;
    m_sizeMode = Rolling;
    m_strPrefix = "Log";
    m_nFileCounter = 0;
    m_repeatCounts.clear();
    m_repeatWindow.clear();
    m_level = LogInfo;
    m_nLastTick = 0;
}

// ---- Opening and closing -----------------------------------------------------

void QlLogFile::CommonOpen()
{
    // Closing with a reset keeps an earlier log's settings out of the new one, while settings made
    // on a closed log survive. The caller holds m_mutex, and Close and SetLevel lock it again, so
    // it must be a mutex that one thread can take repeatedly.
    if (m_bOpen)
        Close(1);
    // Applies the level to the format once more, as the format may have been set after the level.
    SetLevel(m_level);
}

unsigned char QlLogFile::Open(Mode mode)
{
    if (mode == Text || mode == XML)
        return Open(GetDefaultFileName(), 0, mode);
    // Database is refused here because it needs a data source; the overload below takes one.
    if (mode != Memory)
        return 0;
    QlMutexLock guard(m_mutex);
    guard.lock();
    CommonOpen();
    m_mode = Memory;
    // There is no target to write to, so Accept stops once the record is in the ring.
    m_bSaveToFile = 0;
    m_bOpen = 1;
    m_strTargetName = "Memory";
    return 1;
}

unsigned char QlLogFile::Open(void* dataSource, const QlString& datasetName)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    // The log that was open is closed before the new source is tried, so a failed open leaves no
    // log open at all.
    CommonOpen();
    m_mode = Database;
    m_strTargetName = datasetName;
    m_pDataSource = dataSource;
    // Starts the clock for the first record's time span.
    m_nLastTick = static_cast<uint32_t>(QlTime::GetMillisecond());
    if (!ms_pOpenCallBack || !dataSource) {
        m_pDataSource = nullptr;
        return 0;
    }
    // What the open logs on this thread waits for its outcome; other
    // threads wait for the lock.
    m_nOpeningThread = QlThread::GetCurrentThreadId();
    const bool opened = ms_pOpenCallBack(dataSource, datasetName) != 0;
    m_nOpeningThread = 0;
    if (opened)
        m_bOpen = 1;
    else
        m_pDataSource = nullptr;  // a later close must not call back on it
    // Emptying m_opening before the replay leaves it ready for the next open. The records keep the
    // time and span they got when they were made, although they reach the target later.
    std::vector<QlLogItem> made;
    made.swap(m_opening);
    // A log that stays closed keeps them in its rings.
    for (const QlLogItem& item : made)
        Accept(item, opened);
    return opened ? 1 : 0;
}

// Without resetSettings the settings and both rings survive, so the records can still be queried.
// On a log that is not open the call does nothing, not even the reset.
void QlLogFile::Close(unsigned char resetSettings)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    if (!m_bOpen)
        return;
    CloseFile();
    // Cleared before the callback runs, so that whatever the callback logs on this thread is
    // refused instead of being sent to a target that is closing.
    m_bOpen = 0;
    if (ms_pCloseCallBack && m_pDataSource)
        ms_pCloseCallBack(m_pDataSource, m_strTargetName);
    m_pDataSource = nullptr;
    if (resetSettings)
        SetDefaultSetting();
}

void QlLogFile::CloseFile()
{
    if (m_pFile) {
        m_pFile->Close();
        m_pFile.reset();
    }
}

unsigned char QlLogFile::IsOpen() { return m_bOpen; }

// ---- Settings ----------------------------------------------------------------

QlLogFile::LogLevelType QlLogFile::GetLevel() { return m_level; }

// Also drops the tags that a level has no use for: above LogDebug the code file and line, above
// LogInfo the thread id too. This works one way: lowering the level later does not bring a tag
// back, which takes SetLogFormat or a reset.
void QlLogFile::SetLevel(LogLevelType level)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    m_level = level;
    if (level > LogInfo)
        m_strFormat.Replace("%THREADID", "");
    if (level > LogDebug) {
        m_strFormat.Replace("%CODEFILE", "");
        m_strFormat.Replace("%CODELINE", "");
    }
}

// Turning saving off stops the target writes alone; the memory ring and the error ring go on
// filling. A Memory log cannot turn it on.
void QlLogFile::SetSaveToPhysical(unsigned char save) { m_bSaveToFile = m_mode == Memory ? 0 : save; }

unsigned char QlLogFile::IsSaveToPhysical()
{
    if (m_mode == Memory)
        m_bSaveToFile = 0;
    return m_bSaveToFile;
}

void QlLogFile::SetFilterRepeat(unsigned char filter) { m_bFilterRepeat = filter; }
unsigned char QlLogFile::IsFilterRepeat() { return m_bFilterRepeat; }

void QlLogFile::SetFileSizeLimit(int size, SizeLimitMode mode)
{
    // The limit acts when it is above 0, so the default of -1 and a value of 0 both leave the file
    // unlimited.
    m_nSizeLimit = size;
    m_sizeMode = mode;
}

int QlLogFile::GetFileSizeLimit() { return m_nSizeLimit; }
QlLogFile::SizeLimitMode QlLogFile::GetSizeLimitMode() { return m_sizeMode; }
// The texts of the format are read by records on other threads: they change
// under the lock.
QlString QlLogFile::GetLogFormat()
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    // Returned as a copy, since a reference would be read after the lock is released.
    return m_strFormat;
}

void QlLogFile::SetLogFormat(const QlString& format)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    // Taken as given: tags that the current level drops stay in until the next SetLevel or open.
    m_strFormat = format;
}

void QlLogFile::SetRecordOnlyLog() { SetLogFormat("%MSG"); }

QlString QlLogFile::GetDateTimeFormat()
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    return m_strDateTimeFormat;
}

void QlLogFile::SetDateTimeFormat(const QlString& format)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    m_strDateTimeFormat = format;
}

void QlLogFile::SetDirectory(const QlString& directory)
{
    m_strDirectory = directory;
    const int n = directory.GetLength();
    // The trailing separator lets a file name be appended directly. An empty directory stays
    // empty, so it does not turn into the root.
    if (n > 0 && directory[n - 1] != '\\' && directory[n - 1] != '/')
        m_strDirectory += '\\';
}

const QlString& QlLogFile::GetDirectory() { return m_strDirectory; }

QlString QlLogFile::GetLevelAsString(LogLevelType level)
{
    switch (level) {
    case LogDebug:
        return "debug";
    case LogInfo:
        return "info";
    case LogWarning:
        return "warning";
    case LogError:
        return "error";
    case LogFatal:
        return "fatal";
    }
    return "unknown";
}

QlLogFile::LogLevelType QlLogFile::GetLevelAsEnum(const QlString& text)
{
    if (EqualsNoCase(text, "debug"))
        return LogDebug;
    if (EqualsNoCase(text, "info"))
        return LogInfo;
    if (EqualsNoCase(text, "warning"))
        return LogWarning;
    if (EqualsNoCase(text, "fatal"))
        return LogFatal;
    // Unmatched text, including an empty one, lands here along with "error" itself, so a missing
    // LogLevel setting records errors and worse.
    return LogError;
}

QlLogFile::Mode QlLogFile::GetModeAsEnum(const QlString& text)
{
    if (EqualsNoCase(text, "XML"))
        return XML;
    if (EqualsNoCase(text, "Database"))
        return Database;
    if (EqualsNoCase(text, "Memory"))
        return Memory;
    // Unmatched text selects a text file, so a missing StorageType setting still opens a log.
    return Text;
}

QlLogFile::TimeInterval QlLogFile::GetTimeIntervalAsEnum(const QlString& text)
{
    if (EqualsNoCase(text, "Hour"))
        return Hour;
    if (EqualsNoCase(text, "Day"))
        return Day;
    if (EqualsNoCase(text, "Week"))
        return Week;
    if (EqualsNoCase(text, "Month"))
        return Month;
    // Unmatched text means no switching of files by time.
    return None;
}

QlLogFile::SizeLimitMode QlLogFile::GetSizeLimitModeAsEnum(const QlString& text)
{
    if (EqualsNoCase(text, "ReOpen"))
        return ReOpen;
    if (EqualsNoCase(text, "NewFile"))
        return NewFile;
    return Rolling;
}

// ---- Records -----------------------------------------------------------------

void QlLogFile::SetCallBack(void (*callBack)(const char*)) { ms_pCallBack = callBack; }

// A quick gate without the lock, so RecordLog checks the state again once it holds the lock. While
// an open is running every thread passes: the opening thread has its records queued, and the
// others wait for the lock and then see the outcome. A thread inside the write callback is turned
// away.
bool QlLogFile::IsTaking(unsigned int thread) const
{
    return (m_bOpen || m_nOpeningThread != 0) && m_nBusyThread != thread;
}

// Errors pass whatever the level is, because the error ring wants them even if the log does not:
// with m_level at LogFatal, a LogError record still gets through to Accept.
unsigned char QlLogFile::RecordLog(LogLevelType level, int messageId, const QlString& codeFile, int codeLine)
{
    // The catalogue is read only for records that can pass the gate.
    if (!IsTaking(QlThread::GetCurrentThreadId()) || (level < m_level && level < LogError))
        return 0;
    QlString message;
    message.LoadString(static_cast<unsigned int>(messageId));
    return RecordLog(level, messageId, message, codeFile, codeLine);
}

unsigned char QlLogFile::RecordLogNamed(LogLevelType level, int messageId, const QlString& name,
                                        const QlString& codeFile, int codeLine)
{
    if (!IsTaking(QlThread::GetCurrentThreadId()) || (level < m_level && level < LogError))
        return 0;
    QlString message;
    // The text is completed here, so the filter and the ring see the finished message, and
    // different names count as different records.
    message.Format(static_cast<unsigned int>(messageId), name.Cstr());
    return RecordLog(level, messageId, message, codeFile, codeLine);
}

// The path that the other record methods end in. It returns 1 when the record was queued or
// accepted, and 0 when it was refused, filtered out, below the level or not completely written.
unsigned char QlLogFile::RecordLog(LogLevelType level, int messageId, const QlString& message,
                                   const QlString& codeFile, int codeLine)
{
    const unsigned int thread = QlThread::GetCurrentThreadId();
    // Tested before locking, so that refused records do not wait for a write on another thread.
    if (!IsTaking(thread) || (level < m_level && level < LogError))
        return 0;
    QlMutexLock guard(m_mutex);
    guard.lock();
    // A record made inside the write callback would write beneath it.
    if (m_nBusyThread == thread)
        return 0;
    if (!m_bOpen) {
        if (m_nOpeningThread != thread)  // closed meanwhile, or the open failed
            return 0;
        // The target's outcome is not known yet, so 1 here means queued; Open passes the record to
        // Accept afterwards.
        m_opening.push_back(MakeItem(level, messageId, message, codeFile, codeLine));
        return 1;
    }
    return Accept(MakeItem(level, messageId, message, codeFile, codeLine), true);
}

QlLogItem QlLogFile::MakeItem(LogLevelType level, int messageId, const QlString& message, const QlString& codeFile,
                              int codeLine)
{
    QlLogItem item;
    // Without the tag the id is 0, and the repeat filter then treats equal messages from different
    // threads as the same record.
    item.m_nThreadID = m_strFormat.Find("%THREADID") >= 0 ? QlThread::GetCurrentThreadId() : 0;
    item.m_time = QlTime::GetCurrentTime();
    const uint32_t tick = static_cast<uint32_t>(QlTime::GetMillisecond());
    // Unsigned subtraction stays right when the 32-bit tick wraps: from 4294967290 to 4 it gives
    // 10.
    item.m_nTimeSpan = static_cast<int>(tick - m_nLastTick);
    // Moves on for records that the filter drops later too, so a span counts from the last record
    // made, not the last one written. The caller must hold the lock for this update.
    m_nLastTick = tick;
    item.m_level = level;
    item.m_strDescription = message;
    item.m_nResID = messageId;
    item.m_strCodeFile = codeFile;
    item.m_nCodeLine = codeLine;
    return item;
}

unsigned char QlLogFile::Accept(const QlLogItem& item, bool write)
{
    // The error ring answers "what failed last": it takes every error,
    // repeats as well; only the log's own records are filtered.
    const bool error = item.m_level >= LogError;
    if (error)
        QlErrorObj::AddTo(*this, QlErrorObj::ErrorInfo(item.m_nThreadID, static_cast<unsigned int>(item.m_nResID),
                                                       item.m_strDescription, item.m_strCodeFile, item.m_nCodeLine));
    // The test also counts the record, so it must run once per record. m_pLastItem is kept up to
    // date even with the filter off, which lets a filter switched on later compare with the latest
    // record at once.
    if (m_bFilterRepeat && IsFilterRepeat(item))
        return 0;
    *m_pLastItem = item;
    // Such a record was let through for the error ring alone: a LogError one with m_level at
    // LogFatal ends here, outside the ring that Query reads.
    if (error && item.m_level < m_level)
        return 0;
    m_items.Add(item);
    if (write && m_bSaveToFile)
        return WriteItem(item);
    return 1;
}

// Returns 1 for a record to be dropped, by two tests: it equals the last one that passed, or it
// has used up its share of the window. If A and B alternate, the first test catches neither, both
// pass five times, and then both are dropped. A passes again once 991 other records have followed
// those ten and pushed its oldest entry out.
unsigned char QlLogFile::IsFilterRepeat(const QlLogItem& item)
{
    const QlLogItem& last = *m_pLastItem;
    if (item.m_nResID == last.m_nResID && item.m_nThreadID == last.m_nThreadID &&
        item.m_strDescription.StdString() == last.m_strDescription.StdString())
        return 1;
    // The sum stands for the whole record in the window, so records whose sums coincide share one
    // count.
    const uint32_t key = static_cast<uint32_t>(QlHashCode::FastStringToHashCode(item.m_strDescription)) +
                         item.m_nThreadID + static_cast<uint32_t>(item.m_nResID);
    // A key not seen before starts at 0.
    uint32_t& count = m_repeatCounts[key];
    if (count >= kRepeatMost)
        return 1;
    ++count;
    m_repeatWindow.push_back(key);
    if (m_repeatWindow.size() > kRepeatWindow) {
        // The record leaving the window gives back one pass to its key.
        const uint32_t oldest = m_repeatWindow.front();
        m_repeatWindow.pop_front();
        auto it = m_repeatCounts.find(oldest);
        if (it != m_repeatCounts.end() && --it->second == 0)
            m_repeatCounts.erase(it);  // keeps the map as small as the window
    }
    return 0;
}

// The target write of an accepted record; false when it did not reach the
// target completely (a failed switch or a write error).
unsigned char QlLogFile::WriteItem(const QlLogItem& item)
{
    if (m_mode == Database) {
        // Interval and size belong to files: a Database log never switches.
        if (ms_pWriteCallBack && m_pDataSource) {
            // Marks this thread for the length of the callback, so that RecordLog refuses what the
            // callback logs and the write does not call itself without end.
            m_nBusyThread = QlThread::GetCurrentThreadId();
            ms_pWriteCallBack(m_pDataSource, m_strTargetName, item);
            m_nBusyThread = 0;
        }
        return 1;
    }
    if (m_mode != Text && m_mode != XML)
        return 1;
    // Switching comes before writing, so the record goes into the new file. A failed switch does
    // not stop the write; it just makes the result 0.
    unsigned char ok = 1;
    if (m_interval != None && !DealTimeInterval())
        ok = 0;
    if (m_nSizeLimit > 0 && !DealFileSizeLimit())
        ok = 0;
    if (!(m_mode == Text ? WriteText(item) : WriteXML(item)))
        ok = 0;
    return ok;
}

// Fills the tags one after another in a copy of the format: "%LEVEL: %MSG" with a LogWarning
// record "disk full" gives "warning: disk full".
QlString QlLogFile::FormatItem(const QlLogItem& item) const
{
    QlString text = m_strFormat;
    text.Replace("%DATETIME", item.m_time.Format(m_strDateTimeFormat));
    text.Replace("%TIMESPAN", QlString::From(item.m_nTimeSpan));
    text.Replace("%LEVEL", GetLevelAsString(item.m_level));
    text.Replace("%MSG", item.m_strDescription);
    text.Replace("%THREADID", QlString::From(item.m_nThreadID));
    text.Replace("%CODEFILE", item.m_strCodeFile);
    text.Replace("%CODELINE", QlString::From(static_cast<unsigned int>(item.m_nCodeLine)));
    return text;
}

// ---- Memory ring, query and dataset sink -------------------------------------

unsigned char QlLogFile::Query(const QlLogQueryDef& def, QlArray<QlLogItem>& result)
{
    // An unknown kind is the one failure. An unknown operator simply matches nothing, and a search
    // without hits still returns 1. Matches are added to result without clearing it first.
    const int kind = def.m_nKind;
    if (kind != QlLogQueryDef::ByLevel && kind != QlLogQueryDef::ByDateTime && kind != QlLogQueryDef::ByTimeSpan &&
        kind != QlLogQueryDef::ByText && kind != QlLogQueryDef::ByResID && kind != QlLogQueryDef::ByThreadID)
        return 0;
    QlMutexLock guard(m_mutex);
    guard.lock();
    const QlString& op = def.m_strOperator;
    const int n = m_items.GetSize();
    for (int i = 0; i < n; ++i) {
        const QlLogItem& item = m_items[i];
        bool match = false;
        switch (kind) {
        case QlLogQueryDef::ByLevel:
            // Both levels are compared as int, so the order of the enumerators decides what ">"
            // means.
            match = CompareBy<int>(op, item.m_level, def.m_level);
            break;
        case QlLogQueryDef::ByDateTime:
            match = CompareBy(op, item.m_time, def.m_time);
            break;
        case QlLogQueryDef::ByTimeSpan:
            match = CompareBy(op, item.m_nTimeSpan, def.m_nTimeSpan);
            break;
        case QlLogQueryDef::ByText:
            // A text query asks whether the message contains the text and ignores the operator.
            match = item.m_strDescription.Find(def.m_strText) >= 0;
            break;
        case QlLogQueryDef::ByResID:
            // Compared as unsigned, so a negative message id ranks above the positive ones.
            match = CompareBy(op, static_cast<unsigned int>(item.m_nResID), def.m_nResID);
            break;
        case QlLogQueryDef::ByThreadID:
            match = CompareBy(op, item.m_nThreadID, def.m_nThreadID);
            break;
        }
        if (match)
            result.Add(item);
    }
    return 1;
}

unsigned char QlLogFile::SaveQueryResult(const QlArray<QlLogItem>& records, const QlString& fileName, Mode mode)
{
    // A log of its own writes the records, so the shared instance is not disturbed, and calling
    // the writers directly passes by the level, the filter and the rings.
    QlLogFile log;
    if (!log.Open(fileName, 0, mode))
        return 0;
    // This log writes records without holding them, so it needs no ring.
    log.m_items.SetCapacity(0);
    unsigned char ok = 1;
    // A record that fails does not end the loop; the rest are still written and the result is 0.
    for (const QlLogItem& item : records)
        if (!(mode == Text ? log.WriteText(item) : log.WriteXML(item)))
            ok = 0;
    log.Close(1);
    return ok;
}

void QlLogFile::SetQueryMaxNum(unsigned int n)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    // Holds until the next reset, which returns the ring to kItemSlots.
    m_items.SetCapacity(static_cast<int>(n));
}

unsigned int QlLogFile::GetQueryMaxNum()
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    return static_cast<unsigned int>(m_items.GetCapacity());
}

// Lets the owner of a data source detach it before destroying it, so that neither WriteItem nor
// Close calls back on it. The log stays open and its records then go to the rings alone. A pointer
// other than the current source is ignored.
void QlLogFile::SetDataSourceNull(void* dataSource)
{
    QlMutexLock guard(m_mutex);
    guard.lock();
    if (m_pDataSource && m_pDataSource == dataSource && m_mode == Database)
        m_pDataSource = nullptr;
}

void QlLogFile::SetOpenCallBack(unsigned char (*callBack)(void*, const QlString&)) { ms_pOpenCallBack = callBack; }
void QlLogFile::SetWriteCallBack(void (*callBack)(void*, const QlString&, const QlLogItem&))
{
    ms_pWriteCallBack = callBack;
}
void QlLogFile::SetCloseCallBack(void (*callBack)(void*, const QlString&)) { ms_pCloseCallBack = callBack; }

}  // namespace Qel

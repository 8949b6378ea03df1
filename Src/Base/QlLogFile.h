// QlLogFile: the process-wide log.
//
// Records go by level and message id through a level gate into the error
// ring of QlErrorObj (level 400 and above, repeats included) and through a
// repeat filter into a ring of recent records and one target: a text file,
// an XML file, a dataset reached through the engine's callbacks, or memory
// only. The settings come from the "LogSetting" object of the configuration.
#pragma once

#include "QlArray.h"
#include "QlContainer.h"
#include "QlErrorObj.h"
#include "QlMutex.h"
#include "QlString.h"
#include "QlTime.h"
#include "VrBaseApi.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Qel {

class QlFileStdio;
class QlLogItem;
class QlLogQueryDef;

class VRBASE_API QlLogFile {
public:
    enum LogLevelType { LogDebug = 100, LogInfo = 200, LogWarning = 300, LogError = 400, LogFatal = 500 };
    // The storage type.
    enum Mode { Text = 0, XML = 1, Database = 2, Memory = 3 };
    enum TimeInterval { None = 0, Hour = 1, Day = 2, Week = 3, Month = 4 };
    enum SizeLimitMode { Rolling = 0, ReOpen = 1, NewFile = 2 };

    // A log of its own with the default settings, not open. The system logs
    // through GetInstance.
    QlLogFile();
    ~QlLogFile();
    QlLogFile(const QlLogFile&) = delete;
    QlLogFile& operator=(const QlLogFile&) = delete;

    // The single instance; with noConfig true the configuration is not read.
    static QlLogFile& GetInstance(bool noConfig = false);

    // ---- Opening and settings ----------------------------------------------
    // Memory only, or a text or XML file with a default name.
    unsigned char Open(Mode mode);
    unsigned char Open(const QlString& fileName, unsigned char append, Mode mode);
    // A file named from location, prefix and the process id.
    unsigned char Open(const QlString& location, const QlString& prefix, TimeInterval interval,
                       Mode mode, unsigned char append);
    // Database mode through the engine's callbacks. What the open callback
    // logs on this thread is taken once the open is decided: written when
    // the log opens, kept in the rings only when it stays closed; records
    // of other threads wait for the open.
    unsigned char Open(void* dataSource, const QlString& datasetName);
    void Close(unsigned char resetSettings);
    unsigned char IsOpen();

    LogLevelType GetLevel();
    // Also removes the placeholders the level does not show from the format.
    void SetLevel(LogLevelType level);
    void SetSaveToPhysical(unsigned char save);
    unsigned char IsSaveToPhysical();
    void SetFilterRepeat(unsigned char filter);
    unsigned char IsFilterRepeat();
    void SetFileSizeLimit(int size, SizeLimitMode mode);
    int GetFileSizeLimit();
    SizeLimitMode GetSizeLimitMode();
    QlString GetLogFormat();
    void SetLogFormat(const QlString& format);
    // The record's text becomes the message alone.
    void SetRecordOnlyLog();
    QlString GetDateTimeFormat();
    void SetDateTimeFormat(const QlString& format);

    static QlString GetLevelAsString(LogLevelType level);
    static LogLevelType GetLevelAsEnum(const QlString& text);
    static Mode GetModeAsEnum(const QlString& text);
    static TimeInterval GetTimeIntervalAsEnum(const QlString& text);
    static SizeLimitMode GetSizeLimitModeAsEnum(const QlString& text);

    // ---- Records -----------------------------------------------------------
    // Records by message id (the text comes from the message catalogue) or
    // with a text of the caller's. True when the record was accepted; an
    // error that the repeat filter or the configured level refuses still
    // enters the error ring. A record made inside the write callback, on its
    // thread, is refused; records of other threads wait for the write.
    unsigned char RecordLog(LogLevelType level, int messageId, const QlString& codeFile, int codeLine);
    unsigned char RecordLog(LogLevelType level, int messageId, const QlString& message,
                            const QlString& codeFile, int codeLine);
    // Records the catalogue text of messageId as a format whose one "%s"
    // takes name (the path, name or value the record is about).
    unsigned char RecordLogNamed(LogLevelType level, int messageId, const QlString& name,
                                 const QlString& codeFile, int codeLine);
    // Called with the text of each record written to a file; null: off.
    static void SetCallBack(void (*callBack)(const char*));

    // ---- Memory ring, query and dataset sink -------------------------------
    unsigned char Query(const QlLogQueryDef& def, QlArray<QlLogItem>& result);
    static unsigned char SaveQueryResult(const QlArray<QlLogItem>& records, const QlString& fileName,
                                         Mode mode);
    void SetQueryMaxNum(unsigned int n);
    unsigned int GetQueryMaxNum();
    // Forgets the data source without closing when it is the log's own.
    void SetDataSourceNull(void* dataSource);
    static void SetOpenCallBack(unsigned char (*callBack)(void*, const QlString&));
    static void SetWriteCallBack(void (*callBack)(void*, const QlString&, const QlLogItem&));
    static void SetCloseCallBack(void (*callBack)(void*, const QlString&));

    // The text form of a record in the log's format.
    QlString FormatItem(const QlLogItem& item) const;

private:
    friend class QlErrorObj;

    void SetDirectory(const QlString& directory);
    const QlString& GetDirectory();
    void SetDefaultSetting();
    static void LoadLogSetting();
    static void CloseLogAtExit();
    void CloseFile();
    void CommonOpen();

    unsigned char IsFilterRepeat(const QlLogItem& item);
    // Whether a record of the calling thread may be taken now: the log is
    // open or being opened in Database mode, and the thread is not inside
    // the write callback.
    bool IsTaking(unsigned int thread) const;
    QlLogItem MakeItem(LogLevelType level, int messageId, const QlString& message, const QlString& codeFile,
                       int codeLine);
    // The error ring (every error), then the repeat filter, the memory ring
    // and, when write is true, the target.
    unsigned char Accept(const QlLogItem& item, bool write);

    // Files.
    QlString GetDefaultFileName();
    unsigned char Flush();
    QlString BuildFileName(const QlTime& now) const;
    unsigned char OpenText(const QlString& path, unsigned char append);
    unsigned char OpenXML(const QlString& path, unsigned char append);
    // The file of a text or XML log, ready for the next record; null when it
    // cannot be opened. The log's own file is not touched.
    static std::unique_ptr<QlFileStdio> PrepareText(const QlString& path, unsigned char append);
    static std::unique_ptr<QlFileStdio> PrepareXML(const QlString& xmlPath, unsigned char append);
    // Continues in a new file of the current mode; the current file stays
    // open when the new one cannot be opened.
    unsigned char SwitchFile(const QlString& path);
    static void CreateXsd(const QlString& path);
    static void CreateXslt(const QlString& path);
    unsigned char WriteText(const QlLogItem& item);
    unsigned char WriteXML(const QlLogItem& item);
    unsigned char DealTimeInterval();
    unsigned char DealFileSizeLimit();
    unsigned char WriteItem(const QlLogItem& item);

    std::atomic<LogLevelType> m_level;
    Mode m_mode;
    QlString m_strDirectory;
    QlString m_strTargetName;
    std::atomic<unsigned char> m_bOpen;
    std::unique_ptr<QlFileStdio> m_pFile;
    unsigned char m_bSaveToFile;
    unsigned char m_bFilterRepeat;
    std::unique_ptr<QlLogItem> m_pLastItem;
    void* m_pDataSource;
    QlString m_strFormat;
    QlString m_strDateTimeFormat;
    QlContainer<QlLogItem> m_items;
    QlContainer<QlErrorObj::ErrorInfo> m_errors;
    // The thread inside the write callback (0: none): its own records are
    // refused, those of other threads wait for the lock.
    std::atomic<unsigned int> m_nBusyThread;
    // The thread running the open callback of a Database-mode open (0:
    // none): the records it makes meanwhile wait in m_opening and are
    // taken once the open is decided.
    std::atomic<unsigned int> m_nOpeningThread;
    std::vector<QlLogItem> m_opening;
    TimeInterval m_interval;
    int m_nSizeLimit;
    SizeLimitMode m_sizeMode;
    QlString m_strPrefix;
    QlTime m_intervalStart;
    int m_nFileCounter;
    uint32_t m_nLastTick;
    std::unordered_map<uint32_t, uint32_t> m_repeatCounts;
    std::deque<uint32_t> m_repeatWindow;
    mutable QlMutex m_mutex;

    static void (*ms_pCallBack)(const char*);
    static unsigned char (*ms_pOpenCallBack)(void*, const QlString&);
    static void (*ms_pWriteCallBack)(void*, const QlString&, const QlLogItem&);
    static void (*ms_pCloseCallBack)(void*, const QlString&);
};

// One log record.
class VRBASE_API QlLogItem {
public:
    QlTime m_time;
    int m_nTimeSpan = 0;
    QlLogFile::LogLevelType m_level = QlLogFile::LogInfo;
    QlString m_strDescription;
    unsigned int m_nThreadID = 0;
    int m_nResID = 0;
    QlString m_strCodeFile;
    int m_nCodeLine = 0;
};

// A selection of records from the memory ring.
class VRBASE_API QlLogQueryDef {
public:
    // The field compared.
    enum Kind { ByLevel = 100, ByDateTime = 200, ByTimeSpan = 300, ByText = 400, ByResID = 500, ByThreadID = 600 };

    QlString m_strOperator;  // ">", "<", "=", ">=", "<=", "!="
    int m_nKind = ByResID;
    QlLogFile::LogLevelType m_level = QlLogFile::LogError;
    QlTime m_time;
    int m_nTimeSpan = 0;
    QlString m_strText;
    unsigned int m_nThreadID = 0;
    unsigned int m_nResID = 0;
};

}  // namespace Qel

// Shorthands for the system's own code: the source path and line of the call.
#define QL_LOG(level, id) \
    ::Qel::QlLogFile::GetInstance(false).RecordLog(::Qel::QlLogFile::level, (id), __FILE__, __LINE__)
#define QL_LOG_TEXT(level, id, text) \
    ::Qel::QlLogFile::GetInstance(false).RecordLog(::Qel::QlLogFile::level, (id), (text), __FILE__, __LINE__)
#define QL_LOG_NAMED(level, id, name) \
    ::Qel::QlLogFile::GetInstance(false).RecordLogNamed(::Qel::QlLogFile::level, (id), (name), __FILE__, __LINE__)

// QlLogFile: the process-wide log.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlLogFile {
public:
    enum LogLevelType { LogDebug = 100, LogInfo = 200, LogWarning = 300, LogError = 400, LogFatal = 500 };

    // The single instance; with noConfig true the configuration is not read.
    static QlLogFile& GetInstance(bool noConfig = false);

    // Records by message id (the text comes from the message catalogue) or
    // with a text of the caller's. True when the record was accepted.
    unsigned char RecordLog(LogLevelType level, int messageId, const QlString& codeFile, int codeLine);
    unsigned char RecordLog(LogLevelType level, int messageId, const QlString& message,
                            const QlString& codeFile, int codeLine);

private:
    QlLogFile() = default;
    QlLogFile(const QlLogFile&) = delete;
    QlLogFile& operator=(const QlLogFile&) = delete;
};

}  // namespace Qel

// Shorthands for the system's own code: the source path and line of the call.
#define QL_LOG(level, id) \
    ::Qel::QlLogFile::GetInstance(false).RecordLog(::Qel::QlLogFile::level, (id), __FILE__, __LINE__)
#define QL_LOG_TEXT(level, id, text) \
    ::Qel::QlLogFile::GetInstance(false).RecordLog(::Qel::QlLogFile::level, (id), (text), __FILE__, __LINE__)

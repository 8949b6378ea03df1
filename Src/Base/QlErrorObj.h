// QlErrorObj: the ring of the process's most recent errors.
//
// Every record of level 400 or more that passes the log's level gate becomes
// an entry, also one that the log's repeat filter then keeps out of the log;
// the ring itself lives in the log object (QlLogFile).
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class QlLogFile;

class VRBASE_API QlErrorObj {
public:
    struct VRBASE_API ErrorInfo {
        ErrorInfo() = default;
        ErrorInfo(unsigned int threadId, unsigned int code, const QlString& message,
                  const QlString& codeFile, int codeLine)
            : m_nThreadID(threadId), m_nErrorCode(code), m_strMessage(message),
              m_strCodeFile(codeFile), m_nCodeLine(codeLine)
        {
        }

        unsigned int m_nThreadID = 0xFFFFFFFFu;
        unsigned int m_nErrorCode = 0;
        QlString m_strMessage;
        QlString m_strCodeFile;
        int m_nCodeLine = -1;
    };

    static QlErrorObj& GetInstance();
    static void SetErrorInfoProc(void (*proc)(const char*));

    // Opens the log in memory mode when it is not open.
    unsigned char Startup();
    unsigned char IsStartup();

    // The entry's text from the catalogue template of id 30150.
    static void Format(const ErrorInfo& entry, QlString& text, unsigned char withThread);

    void Clear();
    int GetCount() const;
    int GetCapacity() const;
    void SetCapacity(int n);
    // Entry i counted from the newest (0).
    ErrorInfo GetAt(int i) const;
    ErrorInfo GetLast(unsigned char currentThreadOnly) const;
    // Every entry, newest first, one per line.
    void Dump(QlString& text, unsigned char withThread) const;

private:
    friend class QlLogFile;
    QlErrorObj() = default;
    QlErrorObj(const QlErrorObj&) = delete;
    QlErrorObj& operator=(const QlErrorObj&) = delete;

    void Add(const ErrorInfo& entry);
    // Adds to the error ring of the given log and calls the error hook.
    static void AddTo(QlLogFile& log, const ErrorInfo& entry);
    void Add(unsigned int threadId, unsigned int code, QlString codeFile, int line);

    static void (*ms_pErrorInfoFun)(const char*);
};

}  // namespace Qel

/*
 * Gives access to the error entries held in the log object's m_errors, where index 0 is the
 * newest. Reads and changes of the entries lock the log's own mutex, so they exclude one another.
 * New entries arrive through AddTo, which also passes their text to the hook; readers get copies.
 */
#include "QlErrorObj.h"

#include "QlLogFile.h"
#include "QlThread.h"

namespace Qel {

void (*QlErrorObj::ms_pErrorInfoFun)(const char*) = nullptr;

QlErrorObj& QlErrorObj::GetInstance()
{
    static QlErrorObj instance;
    return instance;
}

void QlErrorObj::SetErrorInfoProc(void (*proc)(const char*)) { ms_pErrorInfoFun = proc; }

unsigned char QlErrorObj::Startup()
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    // The test and the opening happen under one lock, so two threads calling this cannot both find
    // the log closed.
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    if (log.IsOpen())
        return 1;
    return log.Open(QlLogFile::Memory);
}

unsigned char QlErrorObj::IsStartup() { return QlLogFile::GetInstance(false).IsOpen(); }

// Fills the template's placeholders one after another. Ids are shown as signed numbers, so the
// default thread id 0xFFFFFFFF reads -1; without withThread that placeholder is replaced by
// nothing.
void QlErrorObj::Format(const ErrorInfo& entry, QlString& text, unsigned char withThread)
{
    text.LoadResString(30150);
    text.Replace("%ERRORCODE", QlString::From(static_cast<int>(entry.m_nErrorCode)));
    text.Replace("%ERRORMSG", entry.m_strMessage);
    text.Replace("%CODEFILE", entry.m_strCodeFile);
    text.Replace("%CODELINE", QlString::From(entry.m_nCodeLine));
    text.Replace("%THREADID", withThread ? QlString::From(static_cast<int>(entry.m_nThreadID)) : QlString());
}

void QlErrorObj::AddTo(QlLogFile& log, const ErrorInfo& entry)
{
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    log.m_errors.Add(entry);
    QlString text;
    Format(entry, text, 1);
    // The hook runs while the log's mutex is held, so it must not wait for another thread that
    // needs the log.
    if (ms_pErrorInfoFun)
        ms_pErrorInfoFun(text);
}

void QlErrorObj::Add(const ErrorInfo& entry) { AddTo(QlLogFile::GetInstance(false), entry); }

void QlErrorObj::Add(unsigned int threadId, unsigned int code, QlString codeFile, int line)
{
    QlString message;
    message.LoadResString(code);
    Add(ErrorInfo(threadId, code, message, codeFile, line));
}

void QlErrorObj::Clear()
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    log.m_errors.Clear();
}

int QlErrorObj::GetCount() const
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    return log.m_errors.GetSize();
}

int QlErrorObj::GetCapacity() const
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    return log.m_errors.GetCapacity();
}

void QlErrorObj::SetCapacity(int n)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    log.m_errors.SetCapacity(n < 0 ? 0 : n);
}

QlErrorObj::ErrorInfo QlErrorObj::GetAt(int i) const
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    // The bound is the capacity, not the count; outside it the caller gets a default entry with
    // code 0 and line -1.
    const int c = log.m_errors.GetCapacity();
    if (c <= 0 || i < 0 || i >= c)
        return ErrorInfo();
    return log.m_errors[i];
}

QlErrorObj::ErrorInfo QlErrorObj::GetLast(unsigned char currentThreadOnly) const
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    const int c = log.m_errors.GetCapacity();
    if (c <= 0)
        return ErrorInfo();
    if (!currentThreadOnly)
        return log.m_errors[0];
    // Scanning up from index 0 finds the calling thread's newest entry first.
    const unsigned int self = QlThread::GetCurrentThreadId();
    for (int i = 0; i < c; ++i)
        if (log.m_errors[i].m_nThreadID == self)
            return log.m_errors[i];
    return ErrorInfo();
}

void QlErrorObj::Dump(QlString& text, unsigned char withThread) const
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    QlMutexLock guard(log.m_mutex);
    guard.lock();
    const int n = log.m_errors.GetSize();
    // With no entries text is left as it was.
    for (int i = 0; i < n; ++i) {
        if (i == 0) {
            Format(log.m_errors[0], text, withThread);
        } else {
            QlString entry;
            Format(log.m_errors[i], entry, withThread);
            text += "\r\n";
            text += entry;
        }
    }
}

}  // namespace Qel

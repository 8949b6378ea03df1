/*
 * Fills an error entry and logs it during construction, so creating the object records the error
 * even if it is not thrown.
 */
#include "QlException.h"

#include "QlLogFile.h"

namespace Qel {

QlException::QlException(unsigned int code, const QlString& message, const QlString& codeFile, int line)
{
    m_info.m_nErrorCode = code;
    m_info.m_strMessage = message;
    m_info.m_strCodeFile = codeFile;
    m_info.m_nCodeLine = line;
    // Called from the constructor, so this class's WriteToLog runs even when a derived class
    // overrides it.
    WriteToLog();
}

QlException::QlException(unsigned int code, const QlString& codeFile, int line)
{
    QlString message;
    message.LoadString(code);
    m_info.m_nErrorCode = code;
    m_info.m_strMessage = message;
    m_info.m_strCodeFile = codeFile;
    m_info.m_nCodeLine = line;
    WriteToLog();
}

void QlException::WriteToLog()
{
    QlLogFile::GetInstance(false).RecordLog(QlLogFile::LogDebug, static_cast<int>(m_info.m_nErrorCode),
                                            m_info.m_strMessage, m_info.m_strCodeFile, m_info.m_nCodeLine);
}

}  // namespace Qel

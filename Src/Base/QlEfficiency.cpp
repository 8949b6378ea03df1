/*
 * Times stretches of code in milliseconds and writes the results to the log. An object times its
 * own life through m_nStart, while Begin and Report share one process-wide stretch in the statics,
 * which a new object also restarts.
 */
#include "QlEfficiency.h"

#include "QlLogFile.h"
#include "QlTime.h"

namespace Qel {

int QlEfficiency::ms_nCodeBegin = 0;
QlString QlEfficiency::ms_strCodeFile;
int QlEfficiency::ms_nCodeLine = 0;

int QlEfficiency::GetTime() { return QlTime::GetMillisecond(); }

QlEfficiency::QlEfficiency(const QlString& name, const QlString& codeFile, int line)
    : m_strName(name), m_nStart(GetTime())
{
    ms_nCodeBegin = m_nStart;
    ms_strCodeFile = codeFile;
    ms_nCodeLine = line;
}

QlEfficiency::~QlEfficiency()
{
    // Unsigned subtraction gives the right length even when the int wraps: from 2147483647 to
    // -2147483648 is 1.
    const int elapsed = static_cast<int>(static_cast<unsigned int>(GetTime()) - static_cast<unsigned int>(m_nStart));
    QlString text;
    text.Format("fun: %s 's time is %d", m_strName.Cstr(), elapsed);
    QL_LOG_TEXT(LogInfo, 0, text);
}

void QlEfficiency::Begin(const QlString& codeFile, int line)
{
    ms_nCodeBegin = GetTime();
    ms_strCodeFile = codeFile;
    ms_nCodeLine = line;
}

void QlEfficiency::Report(const QlString& what, const QlString& codeFile, int line)
{
    const int now = GetTime();
    QlString text;
    text.Format("%s time is %d, \nfrom code file: %s; code line: %d \nto   code file: %s code line: %d.", what.Cstr(),
                static_cast<int>(static_cast<unsigned int>(now) - static_cast<unsigned int>(ms_nCodeBegin)),
                ms_strCodeFile.Cstr(), ms_nCodeLine, codeFile.Cstr(), line);
    QL_LOG_TEXT(LogInfo, 0, text);
    // Begin reads the clock again, so the time spent logging above counts in neither stretch.
    Begin(codeFile, line);
}

}  // namespace Qel

/*
 * Turns the percentages of nested steps into one overall position and passes it, with texts and a
 * time estimate, to a callback looked up by thread id. SetBothPosRange maps a step onto the range
 * at the top of the stack, and SetProgressPos maps its percentage onto that step and reports
 * changed positions. The callback table is shared by all threads under ms_mutex. Once the callback
 * asks to cancel, or while the ShowProgress setting is off, the text and position setters do
 * nothing.
 */
#include "QlProgress.h"

#include "QlRegistry.h"
#include "QlThread.h"

#include <cstdarg>

namespace Qel {

QlDict<unsigned int, QlProgress::QlProgProc> QlProgress::ms_ProgProc;
QlMutex QlProgress::ms_mutex;
const int QlProgress::ms_nRefreshInterval = 5;

namespace {
const char* const kRemainUnknown = "The remain time is unknow";
}  // namespace

// Removes the registration of its thread when the thread ends, so that a
// later thread with the same id does not inherit it.
struct QlProgressThreadExit {
    unsigned int m_nThreadId = 0;
    bool m_bArmed = false;
    ~QlProgressThreadExit()
    {
        // Thread-local objects of the main thread are destroyed before static ones, so the table
        // and its mutex still exist here.
        if (m_bArmed)
            QlProgress::ForgetThread(m_nThreadId);
    }
};

namespace {
thread_local QlProgressThreadExit t_threadExit;
}  // namespace

QlProgress::QlProgress()
{
    Clear();
    m_startTime = QlTime::GetCurrentTime();
    m_lastUpdateTime = m_startTime;
    m_bCanceled = 0;
}

void QlProgress::SetProgressProc(ProgressProc proc, void* user)
{
    const unsigned int id = QlThread::GetCurrentThreadId();
    QlMutexLock guard(ms_mutex);
    guard.lock();
    QlProgProc registration;
    registration.m_pProc = proc;
    registration.m_pUser = user;
    // A null proc is stored as well; ProgCallback then finds the entry and skips the call.
    ms_ProgProc.SetAt(id, registration);
    t_threadExit.m_nThreadId = id;
    t_threadExit.m_bArmed = true;
}

void QlProgress::ForgetThread(unsigned int threadId)
{
    QlMutexLock guard(ms_mutex);
    guard.lock();
    ms_ProgProc.RemoveKey(threadId);
}

void QlProgress::Clear()
{
    // -1 means that nothing was reported yet, which keeps the text setters from calling back
    // before the first position.
    m_nLastPos = -1;
    m_strTitle.Empty();
    m_strMessage.Empty();
    m_strRemain = kRemainUnknown;
    // At construction this puts 0..100 on the stack as the outermost range for SetBothPosRange.
    m_rangeStack.push_back(m_range);
    m_bShow = 0;
    QlString show = QlRegistry::Root()["ShowProgress"];
    show.TrimLeft(" \t\r\n");
    show.TrimRight(" \t\r\n");
    if (show.CompareNoCase("true") == 0)
        m_bShow = 1;
}

int QlProgress::GetAbsolutePos(int percent, PosRange range)
{
    // 50 percent of 20..60 is 20 + 40 * 50 / 100 = 40; the integer division drops fractions.
    return range.m_nStart + (range.m_nEnd - range.m_nStart) * percent / 100;
}

void QlProgress::PushPosRange() { m_rangeStack.push_back(m_range); }

// Leaves m_range as it is; the next SetBothPosRange computes from the new top.
void QlProgress::PopPosRange()
{
    if (!m_rangeStack.empty())
        m_rangeStack.pop_back();
}

void QlProgress::SetBothPosRange(int from, int to)
{
    // Within an outer range of 20..60, the part 50..100 becomes 40..60. Successive steps share the
    // outer range, and a deeper level needs PushPosRange first.
    const PosRange outer = m_rangeStack.empty() ? PosRange() : m_rangeStack.back();
    m_range.m_nStart = GetAbsolutePos(from, outer);
    m_range.m_nEnd = GetAbsolutePos(to, outer);
}

void QlProgress::SetTitleMessage(const QlString& title)
{
    if (m_bCanceled || !m_bShow || title == m_strTitle)
        return;
    m_strTitle = title;
    if (m_nLastPos >= 0)
        ProgCallback(m_strTitle, m_strMessage, m_nLastPos, m_strRemain);
}

QlString QlProgress::CatalogueText(int messageId, va_list args)
{
    QlString format;
    format.LoadString(static_cast<unsigned int>(messageId));
    QlString text;
    text.FormatV(format, args);
    return text;
}

void QlProgress::SetTitleMessage(int messageId, ...)
{
    if (m_bCanceled || !m_bShow)
        return;
    va_list args;
    va_start(args, messageId);
    const QlString text = CatalogueText(messageId, args);
    va_end(args);
    SetTitleMessage(text);
}

void QlProgress::SetMessage(const QlString& message)
{
    if (m_bCanceled || !m_bShow)
        return;
    const bool first = m_strMessage.IsEmpty();
    m_strMessage = message;
    // Only the first message is reported at once; later ones go out with the next change of
    // position or title.
    if (first && m_nLastPos >= 0)
        ProgCallback(m_strTitle, m_strMessage, m_nLastPos, m_strRemain);
}

void QlProgress::SetMessage(int messageId, ...)
{
    if (m_bCanceled || !m_bShow)
        return;
    va_list args;
    va_start(args, messageId);
    const QlString text = CatalogueText(messageId, args);
    va_end(args);
    SetMessage(text);
}

int QlProgress::SetProgressPos(int percent)
{
    const int last = m_nLastPos;
    if (m_bCanceled || !m_bShow)
        return last;
    const int position = GetAbsolutePos(percent);
    unsigned char refresh = 0;
    // The estimate comes before m_nLastPos changes, since an unchanged position returns the old
    // text.
    m_strRemain = GetRemainTimeInfo(position, refresh);
    // Positions outside 0 to 100 are never reported.
    if (position >= 0 && position <= 100 && position != m_nLastPos) {
        m_nLastPos = position;
        ProgCallback(m_strTitle, m_strMessage, position, m_strRemain);
    }
    return last;
}

QlString QlProgress::GetRemainTimeInfo(int position, unsigned char& refresh)
{
    refresh = 0;
    if (position == m_nLastPos)
        return m_strRemain;
    const QlTime now = QlTime::GetCurrentTime();
    // Position 0 restarts the clock and also avoids a division by zero below.
    if (position == 0) {
        m_startTime = now;
        m_lastUpdateTime = m_startTime;
        return kRemainUnknown;
    }
    const int elapsed = static_cast<int>((now - m_startTime).GetTotalSeconds());
    // After 30 s at position 25, 30 * 75 / 25 leaves 90 s.
    const int remaining =
        static_cast<int>(static_cast<double>(static_cast<int>(static_cast<unsigned int>(elapsed) *
                                                              static_cast<unsigned int>(100 - position))) /
                         position);
    const QlTimeSpan span(0, 0, 0, remaining);
    const long days = static_cast<long>(span.GetDays());
    const int hours = static_cast<int>(span.GetHours());
    const int minutes = static_cast<int>(span.GetMinutes());
    const int seconds = static_cast<int>(span.GetSeconds());
    QlString text;
    if (days > 0)
        text.Format("Remain %ld days, %02d hours,%02d minutes, %02d seconds", days, hours, minutes, seconds);
    else if (hours > 0)
        text.Format("Remain %02d hours,%02d minutes, %02d seconds", hours, minutes, seconds);
    else if (minutes > 0)
        text.Format("Remain %02d minutes, %02d seconds", minutes, seconds);
    else
        text.Format("Remain %02d seconds", seconds);
    m_lastUpdateTime = now;
    return text;
}

void QlProgress::ProgCallback(const char* title, const char* message, int percent, const char* remainText)
{
    if (!m_bShow)
        return;
    QlMutexLock guard(ms_mutex);
    guard.lock();
    QlProgProc registration;
    if (!ms_ProgProc.Lookup(QlThread::GetCurrentThreadId(), registration) || !registration.m_pProc)
        return;
    // Runs with ms_mutex held, so reports and registrations of other threads wait until it
    // returns.
    registration.m_pProc(registration.m_pUser, title, message, percent, remainText, m_bCanceled);
    // Clear leaves m_bCanceled set, so later setter calls return early.
    if (m_bCanceled)
        Clear();
}

}  // namespace Qel

// QlProgress: progress of a long operation, reported to the callback that
// the calling thread registered.
#pragma once

#include "QlDict.h"
#include "QlMutex.h"
#include "QlString.h"
#include "QlTime.h"
#include "VrBaseApi.h"

#include <deque>

namespace Qel {

class VRBASE_API QlProgress {
public:
    // Setting cancel to non-zero asks the operation to stop.
    typedef void (*ProgressProc)(void* user, const char* title, const char* message, int percent,
                                 const char* remainText, unsigned char& cancel);

    struct QlProgProc {
        ProgressProc m_pProc = nullptr;
        void* m_pUser = nullptr;
    };
    struct PosRange {
        int m_nStart = 0;
        int m_nEnd = 100;
    };

    QlProgress();
    QlProgress(const QlProgress& other) = default;
    QlProgress& operator=(const QlProgress& other) = default;
    ~QlProgress() = default;

    // Registers the callback of the calling thread, replacing an earlier
    // one; the registration ends with the thread.
    static void SetProgressProc(ProgressProc proc, void* user);

    void Clear();
    unsigned char IsCanceled() { return m_bCanceled; }
    unsigned char IsShow() const { return m_bShow; }

    int GetStartPos() const { return m_range.m_nStart; }
    int GetEndPos() const { return m_range.m_nEnd; }
    int GetPosRange() const { return m_range.m_nEnd - m_range.m_nStart; }
    // percent of the current range as an absolute position.
    int GetAbsolutePos(int percent) const { return GetAbsolutePos(percent, m_range); }

    void PushPosRange();
    void PopPosRange();
    // The current range becomes the part from..to of the range on the stack.
    void SetBothPosRange(int from, int to);

    void SetTitleMessage(const QlString& title);
    void SetTitleMessage(int messageId, ...);
    void SetMessage(const QlString& message);
    void SetMessage(int messageId, ...);
    // Reports a position; returns the position last reported before.
    int SetProgressPos(int percent);

    static const int ms_nRefreshInterval;

private:
    static int GetAbsolutePos(int percent, PosRange range);
    // The catalogue text of a message id, formatted with the arguments.
    static QlString CatalogueText(int messageId, va_list args);
    QlString GetRemainTimeInfo(int position, unsigned char& refresh);
    void ProgCallback(const char* title, const char* message, int percent, const char* remainText);
    static void ForgetThread(unsigned int threadId);
    friend struct QlProgressThreadExit;

    QlString m_strTitle;
    QlString m_strMessage;
    int m_nLastPos = -1;
    QlTime m_startTime;
    QlTime m_lastUpdateTime;
    QlString m_strRemain;
    unsigned char m_bCanceled = 0;
    unsigned char m_bShow = 0;
    PosRange m_range;
    std::deque<PosRange> m_rangeStack;

    static QlDict<unsigned int, QlProgProc> ms_ProgProc;
    static QlMutex ms_mutex;
};

}  // namespace Qel

// "LogEnabled" other than true: the log stays closed. No "ShowProgress".
#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"

#include <gtest/gtest.h>

using namespace Qel;

namespace {
// Counts the calls that reach the callback; it has to stay 0 while progress is switched off.
int g_calls = 0;
void Count(void*, const char*, const char*, int, const char*, unsigned char&) { ++g_calls; }
}  // namespace

TEST(LogSettingOff, LogStaysClosed)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    EXPECT_FALSE(log.IsOpen());
    // Even the fatal level is refused while the log is closed, with false as the only sign.
    EXPECT_FALSE(log.RecordLog(QlLogFile::LogFatal, 1, "refused", "a.cpp", 1));
    EXPECT_FALSE(QL_LOG(LogError, 500));
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByText;
    QlArray<QlLogItem> items;
    // A query on the closed log succeeds with no items, so its result does not tell whether the
    // log is open.
    EXPECT_TRUE(log.Query(def, items));
    EXPECT_EQ(items.GetSize(), 0);
    EXPECT_EQ(QlErrorObj::GetInstance().GetCount(), 0);
    EXPECT_FALSE(QlErrorObj::GetInstance().IsStartup());
}

TEST(LogSettingOff, ProgressIsSilentButMapsPositions)
{
    // A callback is registered so that the silence can only come from the setting.
    QlProgress::SetProgressProc(Count, nullptr);
    QlProgress progress;
    EXPECT_FALSE(progress.IsShow());
    EXPECT_EQ(progress.SetProgressPos(50), -1);
    // Still -1: the 50 from the call before was not kept as a position.
    EXPECT_EQ(progress.SetProgressPos(60), -1);
    progress.SetTitleMessage("title");
    progress.SetMessage(501, 3);
    EXPECT_EQ(g_calls, 0);

    // Nested ranges: the sequence callers use before each step.
    progress.SetBothPosRange(20, 60);
    EXPECT_EQ(progress.GetAbsolutePos(0), 20);
    EXPECT_EQ(progress.GetAbsolutePos(50), 40);
    EXPECT_EQ(progress.GetAbsolutePos(100), 60);
    progress.PushPosRange();
    progress.SetBothPosRange(50, 100);
    // The range 50 to 100 is taken within 20 to 60: 20 + 50 * 40 / 100 = 40 up to 60.
    EXPECT_EQ(progress.GetStartPos(), 40);
    EXPECT_EQ(progress.GetEndPos(), 60);
    EXPECT_EQ(progress.GetAbsolutePos(50), 50);
    progress.PopPosRange();
    EXPECT_EQ(progress.GetStartPos(), 40);  // unchanged until the next SetBothPosRange
    EXPECT_EQ(progress.GetPosRange(), 20);
    progress.SetBothPosRange(0, 50);
    EXPECT_EQ(progress.GetEndPos(), 50);
    // Popping more than was pushed leaves the whole range as the outer one.
    progress.PopPosRange();
    progress.PopPosRange();
    progress.SetBothPosRange(10, 20);
    EXPECT_EQ(progress.GetStartPos(), 10);
    EXPECT_EQ(progress.GetEndPos(), 20);
    // Positions below 0 are not clamped: 10 + (-50 * 10 / 100) = 5.
    EXPECT_EQ(progress.GetAbsolutePos(-50), 5);  // truncation towards zero

    QlProgress copy(progress);
    EXPECT_EQ(copy.GetStartPos(), 10);
    // Withdraws the callback so that it does not stay registered for later tests.
    QlProgress::SetProgressProc(nullptr, nullptr);
}

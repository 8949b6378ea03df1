// A memory log from the configuration (level "Verbose", a format with
// escapes, no repeat filter), the message catalogue, and progress shown.
#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qel;

TEST(LogSettingMemory, SettingsAreRead)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    ASSERT_TRUE(log.IsOpen());
    // The level also acts as the threshold: the warning below is refused and its macro returns
    // false.
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogError);
    // The escapes have become a real tab and line break, while %THREADID is kept as a placeholder.
    EXPECT_EQ(log.GetLogFormat(), "A\tB\r\nC %THREADID");
    EXPECT_EQ(log.GetDateTimeFormat(), "%H:%M");
    EXPECT_FALSE(log.IsFilterRepeat());
    EXPECT_FALSE(log.IsSaveToPhysical());
    EXPECT_FALSE(QL_LOG_TEXT(LogWarning, 1, "below"));
    EXPECT_TRUE(QL_LOG_TEXT(LogError, 2, "same"));
    EXPECT_TRUE(QL_LOG_TEXT(LogError, 2, "same"));  // no repeat filter
}

TEST(LogSettingMemory, ErrorTextsFromTheCatalogue)
{
    QlErrorObj& errors = QlErrorObj::GetInstance();
    ASSERT_TRUE(errors.Startup());  // open already: nothing changes
    EXPECT_EQ(QlLogFile::GetInstance(false).GetLevel(), QlLogFile::LogError);
    // Dump is compared as a whole below, so records left by earlier tests must go first.
    errors.Clear();
    QlLogFile& log = QlLogFile::GetInstance(false);
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogError, 1, "first", "f.cpp", 4));
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogFatal, 2, "second", "f.cpp", 5));
    // The records are made on this thread, so its id is the one Dump has to append.
    const std::string tid = std::to_string(gettid());
    QlString text = "replaced";
    errors.Dump(text, 1);
    // The newest record comes first, a line break stands only between records, and the old content
    // of the text is replaced. The flag 1 adds the thread id directly after the bracket; 0 leaves
    // it out.
    EXPECT_EQ(text, ("Error 2: second at f.cpp(5)" + tid + "\r\nError 1: first at f.cpp(4)" + tid).c_str());
    errors.Dump(text, 0);
    EXPECT_EQ(text, "Error 2: second at f.cpp(5)\r\nError 1: first at f.cpp(4)");

    QlString one;
    QlErrorObj::Format(QlErrorObj::ErrorInfo(0xFFFFFFFFu, 0xFFFFFFFFu, "m", "g.cpp", -1), one, 1);
    // The unsigned code and thread id are printed as signed numbers, so 0xFFFFFFFF shows as -1.
    EXPECT_EQ(one, "Error -1: m at g.cpp(-1)-1");

    // A record by id takes its text from the catalogue.
    ASSERT_TRUE(QL_LOG(LogError, 500));
    // The placeholders stay in the text because the call passes no arguments for them.
    EXPECT_EQ(errors.GetLast(0).m_strMessage, "disk %d of %s");
    EXPECT_EQ(errors.GetLast(1).m_nErrorCode, 500u);
}

// ---- Progress ----------------------------------------------------------------

namespace {

// The texts are copied into strings, so a report can be read after the callback has returned.
struct Report {
    std::string title, message, remain;
    int percent;
};

struct Sink {
    std::vector<Report> reports;
    // -1 matches none of the reported percentages, so a sink does not cancel unless a test sets a
    // position.
    int cancelAt = -1;
};

void Collect(void* user, const char* title, const char* message, int percent, const char* remain,
             unsigned char& cancel)
{
    auto* sink = static_cast<Sink*>(user);
    // The report is stored before cancelling, so the position that cancels is itself among the
    // reports.
    sink->reports.push_back({title, message, remain, percent});
    if (percent == sink->cancelAt)
        cancel = 1;
}

// The callback holds a pointer to the sink, which dies with the fixture, so the registration is
// withdrawn after each test.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { QlProgress::SetProgressProc(Collect, &sink); }
    void TearDown() override { QlProgress::SetProgressProc(nullptr, nullptr); }
    Sink sink;
};

}  // namespace

TEST_F(ProgressTest, ReportsPositionsOnce)
{
    QlProgress progress;
    ASSERT_TRUE(progress.IsShow());  // " TRUE " with blanks around it
    // The return value is the position before the call, and -1 means that there was none yet.
    EXPECT_EQ(progress.SetProgressPos(0), -1);
    ASSERT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports[0].percent, 0);
    EXPECT_EQ(sink.reports[0].remain, "The remain time is unknow");
    EXPECT_EQ(progress.SetProgressPos(0), 0);
    EXPECT_EQ(sink.reports.size(), 1u);
    EXPECT_EQ(progress.SetProgressPos(40), 0);
    EXPECT_EQ(progress.SetProgressPos(140), 40);  // outside 0 to 100: not reported
    ASSERT_EQ(sink.reports.size(), 2u);
    // Only the start is compared, since the remaining time depends on how fast the test runs.
    EXPECT_EQ(sink.reports[1].remain.rfind("Remain ", 0), 0u);
}

TEST_F(ProgressTest, NestedRangesReportAbsolutePositions)
{
    QlProgress progress;
    // Each step runs pop, set, push. The first pop finds nothing to remove and is harmless, so a
    // loop needs no special first round.
    progress.PopPosRange();
    progress.SetBothPosRange(20, 60);
    progress.PushPosRange();
    for (int p : {0, 50, 100})
        progress.SetProgressPos(p);
    progress.PopPosRange();
    progress.SetBothPosRange(60, 100);
    progress.PushPosRange();
    progress.PopPosRange();  // inner step of the second step
    progress.PushPosRange();
    // The outer range is now 60 to 100, so its second half is 80 to 100 and position 50 lands on
    // 90.
    progress.SetBothPosRange(50, 100);
    progress.SetProgressPos(50);
    std::vector<int> seen;
    for (const Report& r : sink.reports)
        seen.push_back(r.percent);
    EXPECT_EQ(seen, std::vector<int>({20, 40, 60, 90}));
}

TEST_F(ProgressTest, TitlesAndMessages)
{
    QlProgress progress;
    progress.SetTitleMessage("Import");  // nothing reported yet: no call
    EXPECT_TRUE(sink.reports.empty());
    progress.SetProgressPos(10);
    progress.SetMessage(501, 3);  // the first message is reported
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[1].title, "Import");
    EXPECT_EQ(sink.reports[1].message, "Step 3");
    progress.SetMessage("another");  // not until the next position
    progress.SetTitleMessage("Import");  // the same title
    EXPECT_EQ(sink.reports.size(), 2u);
    progress.SetTitleMessage(500, 2, "C:");
    // A changed title is reported at once and carries the message that was still waiting.
    ASSERT_EQ(sink.reports.size(), 3u);
    EXPECT_EQ(sink.reports[2].title, "disk 2 of C:");
    EXPECT_EQ(sink.reports[2].message, "another");
}

TEST_F(ProgressTest, CancelStopsReporting)
{
    sink.cancelAt = 30;
    QlProgress progress;
    progress.SetTitleMessage("t");
    progress.SetProgressPos(10);
    progress.SetProgressPos(30);
    EXPECT_TRUE(progress.IsCanceled());
    // Cancelling clears the position, hence -1, and the sink keeps just the reports for 10 and 30.
    EXPECT_EQ(progress.SetProgressPos(50), -1);  // cleared, and silent from now on
    EXPECT_EQ(sink.reports.size(), 2u);
}

TEST_F(ProgressTest, RegistrationsBelongToTheirThread)
{
    Sink workerSink;
    std::thread worker([&] {
        QlProgress::SetProgressProc(Collect, &workerSink);
        QlProgress progress;
        progress.SetProgressPos(5);
    });
    // The worker writes to workerSink, so it must have ended before the reports are read here.
    worker.join();  // its registration ends with it
    EXPECT_EQ(workerSink.reports.size(), 1u);
    EXPECT_TRUE(sink.reports.empty());

    Sink none;
    std::thread unregistered([&] {
        QlProgress progress;
        // A thread without a registration stays silent; it does not fall back to the callback of
        // the main thread.
        EXPECT_EQ(progress.SetProgressPos(5), -1);
    });
    unregistered.join();
    EXPECT_TRUE(sink.reports.empty());

    QlProgress::SetProgressProc(nullptr, nullptr);  // a null callback silences
    QlProgress progress;
    progress.SetProgressPos(7);
    EXPECT_TRUE(sink.reports.empty());
}

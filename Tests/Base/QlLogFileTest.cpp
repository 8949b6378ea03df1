/*
 * Tests the log, its ring of recent errors, and the exception and timer classes that write to it.
 * A record passes a level gate and a repeat filter, then goes to the memory ring and to a text
 * file, an XML file or dataset callbacks, depending on how the log was opened; errors and fatals
 * also enter the error ring, even when the log drops them. Many tests share the singleton log, so
 * their fixtures open it afresh and close it with a reset. File tests use a folder of their own
 * and look at the bytes written.
 */
#include "Base/QlErrorObj.h"
#include "Base/QlException.h"
#include "Base/QlEfficiency.h"
#include "Base/QlLogFile.h"
#include "Base/QlThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qel;
namespace fs = std::filesystem;

namespace {

const char* const kFile = "Tests/Base/QlLogFileTest.cpp";

// Binary mode keeps the \r\n pairs as they are, which the checks on exact text and on tail length
// rely on.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Passes op both as the operator and as the search text, so one helper serves both kinds of query:
// with ByText it is the text to find, and with ByLevel it is the comparison. The level compared
// with stays at its default.
QlArray<QlLogItem> Select(QlLogFile& log, int kind, const char* op)
{
    QlLogQueryDef def;
    def.m_nKind = kind;
    def.m_strOperator = op;
    def.m_strText = op;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    return items;
}

// The singleton in memory mode, afresh for each test.
class QlLogMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QlLogFile::GetInstance(false);  // the configuration is read once, before the test
        // Open resets the settings of an open log but not of a closed one. The first call
        // therefore makes sure the log is open, and the second brings it to a known state whatever
        // an earlier test left behind.
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        ASSERT_TRUE(log.Open(QlLogFile::Memory));  // opening an open log resets it
    }
    // Closing with 1 resets the settings, whereas 0 would keep them and pass this test's level,
    // format or filter on to the next one.
    void TearDown() override { log.Close(1); }

    // Takes the level as a plain number so that tests can use values between the named ones, such
    // as 250. File and line are fixed, so two calls with the same arguments produce records the
    // repeat filter sees as identical.
    unsigned char Rec(int level, int id, const char* text)
    {
        return log.RecordLog(static_cast<QlLogFile::LogLevelType>(level), id, text, kFile, 1);
    }

    QlLogFile& log = QlLogFile::GetInstance(true);
    QlErrorObj& errors = QlErrorObj::GetInstance();
};

// A folder of its own for file tests.
class QlLogFileDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart. A folder left by an earlier run is
        // removed first, so checks for missing files start from an empty place.
        dir = fs::temp_directory_path() /
              ("qllog_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // An empty name gives the folder itself with a trailing separator, which is the form the tests
    // that pass a location use.
    QlString Path(const char* name) const { return (dir / name).string().c_str(); }

    fs::path dir;
};

}  // namespace

// ---- Settings --------------------------------------------------------------

TEST(QlLogFileEnumTest, StringForms)
{
    EXPECT_EQ(QlLogFile::GetLevelAsString(QlLogFile::LogWarning), "warning");
    EXPECT_EQ(QlLogFile::GetLevelAsString(static_cast<QlLogFile::LogLevelType>(250)), "unknown");
    EXPECT_EQ(QlLogFile::GetLevelAsEnum("DEBUG"), QlLogFile::LogDebug);
    // Unknown names do not fail but fall back to a default: error for levels, Text for modes, None
    // for intervals and Rolling for size limits.
    EXPECT_EQ(QlLogFile::GetLevelAsEnum("Verbose"), QlLogFile::LogError);
    EXPECT_EQ(QlLogFile::GetLevelAsEnum(""), QlLogFile::LogError);
    EXPECT_EQ(QlLogFile::GetModeAsEnum("memory"), QlLogFile::Memory);
    EXPECT_EQ(QlLogFile::GetModeAsEnum("xml"), QlLogFile::XML);
    EXPECT_EQ(QlLogFile::GetModeAsEnum("other"), QlLogFile::Text);
    EXPECT_EQ(QlLogFile::GetTimeIntervalAsEnum("week"), QlLogFile::Week);
    EXPECT_EQ(QlLogFile::GetTimeIntervalAsEnum("year"), QlLogFile::None);
    EXPECT_EQ(QlLogFile::GetSizeLimitModeAsEnum("reopen"), QlLogFile::ReOpen);
    EXPECT_EQ(QlLogFile::GetSizeLimitModeAsEnum("newfile"), QlLogFile::NewFile);
    EXPECT_EQ(QlLogFile::GetSizeLimitModeAsEnum(""), QlLogFile::Rolling);
}

TEST(QlLogFileSettingsTest, DefaultsAndLevelCutsTheFormat)
{
    QlLogFile log;
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogInfo);
    EXPECT_EQ(log.GetQueryMaxNum(), 10240u);
    EXPECT_EQ(log.GetFileSizeLimit(), -1);
    EXPECT_EQ(log.GetDateTimeFormat(), "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(log.GetLogFormat(),
              "%DATETIME [%TIMESPAN] (%LEVEL) |  %MSG \r\nThreadID:%THREADID \r\nCodeFile:%CODEFILE \r\nCodeLine:%CODELINE");
    EXPECT_FALSE(log.RecordLog(QlLogFile::LogFatal, 1, "closed", kFile, 1));

    // Setting a level edits the stored format: at warning, the thread, file and line placeholders
    // are cut out and their labels stay. Going back to debug cannot restore them, so a caller that
    // wants them must set the format again.
    log.SetLevel(QlLogFile::LogWarning);
    EXPECT_EQ(log.GetLogFormat(), "%DATETIME [%TIMESPAN] (%LEVEL) |  %MSG \r\nThreadID: \r\nCodeFile: \r\nCodeLine:");
    log.SetLevel(QlLogFile::LogDebug);  // the placeholders stay removed
    EXPECT_EQ(log.GetLogFormat().Find("%THREADID"), -1);
    log.SetRecordOnlyLog();
    EXPECT_EQ(log.GetLogFormat(), "%MSG");
}

TEST_F(QlLogMemoryTest, OpenAndCloseResetRules)
{
    log.SetLevel(QlLogFile::LogFatal);
    log.SetSaveToPhysical(1);
    EXPECT_FALSE(log.IsSaveToPhysical());  // never in memory mode
    log.Close(0);
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogFatal);  // kept
    log.Close(1);                                   // closed already: nothing reset
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogFatal);
    // The mode alone is not enough for a dataset log, which needs a data source, so this form of
    // Open refuses Database as well as values outside the enum.
    EXPECT_FALSE(log.Open(QlLogFile::Database));
    EXPECT_FALSE(log.Open(static_cast<QlLogFile::Mode>(-1)));
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogFatal);  // a closed log is not reset by Open
    log.SetLevel(QlLogFile::LogDebug);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));        // an open one is
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogInfo);
    EXPECT_EQ(log.GetLogFormat().Find("%CODEFILE"), -1);
}

// ---- Records, gate and filter ----------------------------------------------

TEST_F(QlLogMemoryTest, LevelGateAndErrorRing)
{
    log.SetLevel(QlLogFile::LogWarning);
    // Taken before the refused record so that the check can show that the memory ring did not
    // grow.
    const int ringBefore = Select(log, QlLogQueryDef::ByText, "").GetSize();
    EXPECT_FALSE(Rec(200, 1, "info"));
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "").GetSize(), ringBefore);
    EXPECT_EQ(errors.GetCount(), 0);
    EXPECT_TRUE(Rec(400, 2, "error"));
    EXPECT_EQ(errors.GetCount(), 1);
    log.SetLevel(QlLogFile::LogInfo);
    EXPECT_TRUE(Rec(250, 3, "between"));  // a level between the five passes by number
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "between")[0].m_level, 250);

    // The error is refused by the log and is missing from the memory ring, yet it enters the error
    // ring. The count there is 2 and not 3 because the record at level 250 was not an error.
    log.SetLevel(QlLogFile::LogFatal);
    EXPECT_FALSE(Rec(400, 4, "below the level"));
    EXPECT_EQ(errors.GetLast(0).m_nErrorCode, 4u);
    EXPECT_EQ(errors.GetCount(), 2);
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "below").GetSize(), 0);  // not in the memory ring
}

TEST_F(QlLogMemoryTest, RepeatFilterWindow)
{
    EXPECT_TRUE(Rec(200, 7, "same"));
    EXPECT_FALSE(Rec(200, 7, "same"));  // identical to the last record
    // A different record in between keeps "same" from matching the last one, so the count within
    // the window decides. With the first acceptance, the four rounds bring it to five, the most
    // the window lets through.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Rec(200, 8, QlString::From(i)));
        EXPECT_TRUE(Rec(200, 7, "same")) << i;  // second to fifth
    }
    EXPECT_TRUE(Rec(200, 8, "other"));
    EXPECT_FALSE(Rec(200, 7, "same"));  // a sixth within the window
    // A thousand distinct records push the earlier copies out of the window, and the same text is
    // accepted again.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(Rec(200, 9, QlString::From(i + 100)));
    EXPECT_TRUE(Rec(200, 7, "same"));  // the window has moved on

    log.SetFilterRepeat(0);
    EXPECT_TRUE(Rec(200, 7, "same"));
    EXPECT_TRUE(Rec(200, 7, "same"));
}

TEST_F(QlLogMemoryTest, ThreadIdOnlyWhenTheFormatShowsIt)
{
    log.SetLogFormat("%MSG");
    EXPECT_TRUE(Rec(400, 10, "no thread"));
    EXPECT_EQ(errors.GetLast(0).m_nThreadID, 0u);
    log.SetLogFormat("%MSG %THREADID");
    EXPECT_TRUE(Rec(400, 11, "with thread"));
    EXPECT_EQ(errors.GetLast(0).m_nThreadID, static_cast<unsigned int>(gettid()));
    // An argument of 1 asks for the newest error of the calling thread, and 0 for the newest of
    // any thread. The match relies on the stored thread id, which is 0 when the format does not
    // show it.
    EXPECT_EQ(errors.GetLast(1).m_nErrorCode, 11u);
}

TEST(QlLogFileTextFormTest, Placeholders)
{
    QlLogFile log;
    QlLogItem item;
    item.m_time = QlTime(2008, 4, 11, 9, 5, 3);
    item.m_nTimeSpan = -3;
    item.m_level = static_cast<QlLogFile::LogLevelType>(250);
    // Placeholders are replaced in the finished text, so one inside the message is expanded too:
    // "done %CODELINE" comes out as "done 7".
    item.m_strDescription = "done %CODELINE";
    item.m_nThreadID = 77;
    item.m_strCodeFile = "a.cpp";
    item.m_nCodeLine = 7;
    log.SetLevel(QlLogFile::LogDebug);
    EXPECT_EQ(log.FormatItem(item),
              "2008-04-11 09:05:03 [-3] (unknown) |  done 7 \r\nThreadID:77 \r\nCodeFile:a.cpp \r\nCodeLine:7");
    // The line number is written as unsigned, so -1 appears as 4294967295.
    item.m_nCodeLine = -1;
    log.SetLogFormat("%CODELINE\t%LEVEL");
    EXPECT_EQ(log.FormatItem(item), "4294967295\tunknown");
}

// ---- Memory ring and query -------------------------------------------------

TEST_F(QlLogMemoryTest, RingKeepsTheNewest10240)
{
    // The 10240 filler records are identical, and the repeat filter would refuse them from the
    // second one on.
    log.SetFilterRepeat(0);
    ASSERT_TRUE(Rec(200, 424242, "first"));
    for (int i = 0; i < 10240; ++i)
        ASSERT_TRUE(Rec(200, 1, "x"));
    QlLogQueryDef def;
    def.m_strOperator = "=";
    def.m_nResID = 424242;
    QlArray<QlLogItem> items;
    EXPECT_TRUE(log.Query(def, items));
    EXPECT_EQ(items.GetSize(), 0);
}

TEST_F(QlLogMemoryTest, QueryKindsAndOperators)
{
    Rec(100, 0, "debug disk");
    Rec(200, 5, "info");
    Rec(300, 6, "warning disk");
    Rec(400, 7, "error");
    Rec(500, 8, "fatal");
    // A default definition: kind 500 without an operator.
    QlLogQueryDef def;
    QlArray<QlLogItem> items;
    EXPECT_TRUE(log.Query(def, items));
    EXPECT_EQ(items.GetSize(), 0);
    def.m_strOperator = "=";
    EXPECT_TRUE(log.Query(def, items));
    EXPECT_EQ(items.GetSize(), 0);  // level 100 was below the gate

    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "").GetSize(), 4);  // empty text: every record
    def = QlLogQueryDef();
    def.m_nKind = QlLogQueryDef::ByText;
    def.m_strText = "disk";
    // Query appends to the array it is given, so it is emptied between queries.
    items.RemoveAll();
    log.Query(def, items);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].m_strDescription, "warning disk");

    def = QlLogQueryDef();
    def.m_nKind = QlLogQueryDef::ByLevel;
    def.m_strOperator = ">=";
    def.m_level = QlLogFile::LogWarning;
    items.RemoveAll();
    items.SetSize(3);
    log.Query(def, items);
    ASSERT_EQ(items.GetSize(), 6);  // appended after the three
    // Results come newest first: the fatal record was written last and leads, and the warning
    // closes the list.
    EXPECT_EQ(items[3].m_level, QlLogFile::LogFatal);
    EXPECT_EQ(items[5].m_level, QlLogFile::LogWarning);

    // The ring holds ids 5, 6, 7 and 8, compared here with 6: ">" finds 7 and 8, and "!=" finds
    // three. An operator that is not recognised, even through a leading space, matches nothing,
    // but the query still succeeds.
    struct Case {
        const char* op;
        int count;
    } cases[] = {{">", 2}, {"<", 1}, {"=", 1}, {">=", 3}, {"<=", 2}, {"!=", 3}, {"=>", 0}, {" =", 0}};
    for (const Case& c : cases) {
        QlLogQueryDef d;
        d.m_nKind = QlLogQueryDef::ByResID;
        d.m_strOperator = c.op;
        d.m_nResID = 6;
        QlArray<QlLogItem> found;
        EXPECT_TRUE(log.Query(d, found));
        EXPECT_EQ(found.GetSize(), c.count) << c.op;
    }
    // An unknown kind makes the query itself fail, unlike an unknown operator.
    def.m_nKind = 700;
    items.RemoveAll();
    EXPECT_FALSE(log.Query(def, items));
    EXPECT_EQ(items.GetSize(), 0);
}

TEST_F(QlLogFileDirTest, SaveQueryResult)
{
    QlArray<QlLogItem> none;
    // An empty result still creates the file, with no bytes in it. A dataset is not a possible
    // target, so Database is refused.
    EXPECT_TRUE(QlLogFile::SaveQueryResult(none, Path("q.log"), QlLogFile::Text));
    EXPECT_TRUE(fs::exists(dir / "q.log"));
    EXPECT_EQ(fs::file_size(dir / "q.log"), 0u);
    EXPECT_FALSE(QlLogFile::SaveQueryResult(none, Path("d.log"), QlLogFile::Database));

    QlArray<QlLogItem> two;
    QlLogItem item;
    item.m_strDescription = "one";
    item.m_strCodeFile = "hidden.cpp";
    two.Add(item);
    item.m_strDescription = "two";
    two.Add(item);
    ASSERT_TRUE(QlLogFile::SaveQueryResult(two, Path("q.log"), QlLogFile::Text));
    const std::string text = ReadAll(dir / "q.log");
    EXPECT_LT(text.find("|  one"), text.find("|  two"));
    EXPECT_EQ(text.find("hidden.cpp"), std::string::npos);  // written at level 200
    // XML mode replaces the extension, so the path q.log leads to q.xml beside the text file.
    ASSERT_TRUE(QlLogFile::SaveQueryResult(two, Path("q.log"), QlLogFile::XML));
    const std::string xml = ReadAll(dir / "q.xml");
    EXPECT_EQ(Count(xml, "<LogItem>"), 2);
    EXPECT_EQ(Count(xml, "</LogFile>"), 1);
}

// ---- Files -----------------------------------------------------------------

TEST_F(QlLogFileDirTest, TextFileWithALocation)
{
    QlLogFile log;
    // The location may end in a separator or a backslash. The log builds the file name from the
    // given name and the process id, here App_<pid>.log.
    ASSERT_TRUE(log.Open(Path("") + "\\", "App", QlLogFile::None, QlLogFile::Text, 0));
    const fs::path file = dir / ("App_" + std::to_string(getpid()) + ".log");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogInfo, 3, "hello", kFile, 5));
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogWarning, 4, "world", kFile, 6));
    const std::string text = ReadAll(file);
    // At info level the thread id is written, while the code file and line labels stay without
    // values.
    EXPECT_NE(text.find("(info) |  hello \r\nThreadID:" + std::to_string(gettid()) + " \r\nCodeFile: \r\nCodeLine:\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("(warning) |  world "), std::string::npos);
    log.Close(1);

    // Appending keeps what is there; a new file replaces it.
    ASSERT_TRUE(log.Open(Path(""), "App", QlLogFile::None, QlLogFile::Text, 1));
    log.RecordLog(QlLogFile::LogInfo, 3, "again", kFile, 5);
    log.Close(1);
    // The "|  " separator occurs once in each record, so it counts them: two from before and one
    // appended.
    EXPECT_EQ(Count(ReadAll(file), "|  "), 3);
    ASSERT_TRUE(log.Open(Path(""), "App", QlLogFile::None, QlLogFile::Text, 0));
    log.Close(1);
    EXPECT_EQ(fs::file_size(file), 0u);

    // An interval names the file with the hour.
    ASSERT_TRUE(log.Open(Path(""), "", QlLogFile::Hour, QlLogFile::Text, 0));
    log.Close(1);
    bool found = false;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        // With an empty name the file starts with an underscore and the process id. The hour
        // itself varies, so only the fixed start and the "h.log" ending are compared.
        if (n.rfind("_" + std::to_string(getpid()) + "_", 0) == 0 && n.size() > 5 &&
            n.compare(n.size() - 5, 5, "h.log") == 0)
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(QlLogFileDirTest, OpenFailsInAMissingFolder)
{
    QlLogFile log;
    EXPECT_FALSE(log.Open(Path("missing/a.log"), 0, QlLogFile::Text));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.RecordLog(QlLogFile::LogError, 1, "x", kFile, 1));
}

TEST_F(QlLogFileDirTest, XmlFileAndItsTail)
{
    QlLogFile log;
    // In XML mode the .log extension is swapped for .xml, and a schema and a style sheet with the
    // same base name are written beside it.
    ASSERT_TRUE(log.Open(Path("a.log"), 0, QlLogFile::XML));
    EXPECT_TRUE(fs::exists(dir / "a.xml"));
    EXPECT_TRUE(fs::exists(dir / "a.xsd"));
    EXPECT_TRUE(fs::exists(dir / "a.xslt"));
    EXPECT_FALSE(fs::exists(dir / "a.log"));
    std::string xml = ReadAll(dir / "a.xml");
    // The first line names an encoding that the test leaves open, so the exact comparison starts
    // after it, and that line is checked by its beginning alone.
    EXPECT_EQ(xml.substr(xml.find('\n') + 1),
              "<?xml:stylesheet type=\"text/xsl\" href=\"a.xslt\"?>\r\n<LogFile xmlns=\"x-schema:a.xsd\">\r\n</LogFile>\r\n");
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=", 0), 0u);

    ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 12, "first <&", kFile, 8));
    log.Close(1);
    xml = ReadAll(dir / "a.xml");
    EXPECT_EQ(Count(xml, "</LogFile>"), 1);
    // The closing tag has 10 characters and \r\n adds 2, so 12 bytes from its start to the end of
    // the file mean that nothing follows it. Each record must go in before this tag to keep the
    // document well formed.
    EXPECT_EQ(xml.size() - xml.rfind("</LogFile>\r\n"), 12u);  // the last line
    EXPECT_NE(xml.find("<Level>info</Level>"), std::string::npos);
    EXPECT_NE(xml.find("ResID"), std::string::npos);
    EXPECT_EQ(xml.find("<ResID>12<"), std::string::npos);  // no %%RESID in the format
    EXPECT_NE(xml.find("first &lt;&amp;"), std::string::npos);

    // Appending continues before the closing tag.
    ASSERT_TRUE(log.Open(Path("a.log"), 1, QlLogFile::XML));
    // A record's resource id is filled in only if the format contains this placeholder with two
    // percent signs. The file's first record was written without it.
    log.SetLogFormat("%MSG %%RESID");
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 13, "second", kFile, 9));
    log.Close(1);
    xml = ReadAll(dir / "a.xml");
    EXPECT_EQ(Count(xml, "<LogFile "), 1);
    EXPECT_EQ(Count(xml, "</LogFile>"), 1);
    EXPECT_EQ(Count(xml, "<LogItem>"), 2);
    EXPECT_LT(xml.find("first"), xml.find("second"));
    EXPECT_NE(xml.find("<ResID>13</ResID>"), std::string::npos);
    EXPECT_EQ(xml.size() - xml.rfind("</LogFile>\r\n"), 12u);

    // Appending to a file without the closing tag continues over its last line.
    std::ofstream(dir / "b.xml", std::ios::binary) << "<LogFile>\r\n<LogItem><Description>old</Description></LogItem>\r\n<LogItem><Desc";
    // The last line is cut off inside an element. The new record starts at the beginning of that
    // line, so the fragment disappears while the complete item before it stays.
    ASSERT_TRUE(log.Open(Path("b.xml"), 1, QlLogFile::XML));
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 14, "third", kFile, 9));
    log.Close(1);
    xml = ReadAll(dir / "b.xml");

    EXPECT_NE(xml.find("old"), std::string::npos);
    EXPECT_EQ(xml.find("<Desc\r\n"), std::string::npos);
    EXPECT_EQ(Count(xml, "</LogFile>"), 1);
    EXPECT_EQ(xml.size() - xml.rfind("</LogFile>\r\n"), 12u);

    const std::string xsd = ReadAll(dir / "a.xsd");
    EXPECT_NE(xsd.find("xmlns=\"urn:schemas-microsoft-com:xml-data\""), std::string::npos);
    EXPECT_NE(xsd.find("<ElementType name=\"LogFile\" content=\"eltOnly\">"), std::string::npos);
    const std::string xslt = ReadAll(dir / "a.xslt");
    EXPECT_NE(xslt.find("http://www.w3.org/TR/WD-xsl"), std::string::npos);
    EXPECT_NE(xslt.find("<th>DataTime</th>"), std::string::npos);
    EXPECT_NE(xslt.find("LogFile/LogItem"), std::string::npos);
}

TEST_F(QlLogFileDirTest, SizeLimitReOpen)
{
    QlLogFile log;
    ASSERT_TRUE(log.Open(Path("r.log"), 0, QlLogFile::Text));
    log.SetFileSizeLimit(1000, QlLogFile::ReOpen);
    int i = 0;
    // The limit is checked before a record is written, not after, so the file may grow past 1000
    // bytes. The next record then finds it too large and starts over. The running number keeps the
    // repeat filter from refusing the fillers.
    while (fs::file_size(dir / "r.log") <= 1000)
        ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, QlString("record ") + QlString::From(i++), kFile, 1));
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, "the first of the new file", kFile, 1));
    const std::string text = ReadAll(dir / "r.log");
    EXPECT_NE(text.find("|  the first of the new file"), std::string::npos);
    EXPECT_EQ(Count(text, "|  "), 1);
}

TEST_F(QlLogFileDirTest, SizeLimitRollingStartsTheTextFileOver)
{
    QlLogFile log;
    ASSERT_TRUE(log.Open(Path("r.log"), 0, QlLogFile::Text));
    // For a text file, rolling also starts over from the beginning, and the short record "A" would
    // reveal leftovers of longer ones behind it.
    log.SetFileSizeLimit(300, QlLogFile::Rolling);
    for (int i = 0; fs::file_size(dir / "r.log") <= 300; ++i)
        ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, QlString("old record ") + QlString::From(i), kFile, 1));
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, "A", kFile, 1));
    const std::string text = ReadAll(dir / "r.log");
    // No fragment of the older records remains.
    EXPECT_EQ(text.find("old record"), std::string::npos);
    EXPECT_EQ(Count(text, "|  A "), 1);
}

TEST_F(QlLogFileDirTest, SizeLimitNewFile)
{
    QlLogFile log;
    ASSERT_TRUE(log.Open(Path("Log_1.log"), 0, QlLogFile::Text));
    log.SetFileSizeLimit(200, QlLogFile::NewFile);
    // The forty records are identical, so the filter has to be off for them to be written.
    log.SetFilterRepeat(0);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, "a record of some length", kFile, 1));
    log.Close(1);
    // The number is added to the original base name at each switch. Building on the current name
    // instead would give Log_1#1#2.log.
    EXPECT_TRUE(fs::exists(dir / "Log_1#1.log"));
    EXPECT_TRUE(fs::exists(dir / "Log_1#2.log"));
    EXPECT_TRUE(fs::exists(dir / "Log_1#3.log"));
    EXPECT_FALSE(fs::exists(dir / "Log_1#1#2.log"));
}

TEST_F(QlLogFileDirTest, FailedSwitchKeepsTheOldFile)
{
    QlLogFile log;
    ASSERT_TRUE(log.Open(Path("Log_1.log"), 0, QlLogFile::Text));
    log.SetFileSizeLimit(100, QlLogFile::NewFile);
    fs::create_directories(dir / "Log_1#1.log");  // the next file cannot be opened
    // This record takes the file past 100 bytes, so the following one attempts the switch.
    ASSERT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, "first record, long enough to pass the limit", kFile, 1));
    // The false result reports the failed switch, not a lost record: the text still lands in the
    // old file, and the log stays open to try again with the next record.
    EXPECT_FALSE(log.RecordLog(QlLogFile::LogInfo, 2, "during the failed switch", kFile, 1));
    EXPECT_TRUE(log.IsOpen());
    fs::remove(dir / "Log_1#1.log");
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogInfo, 3, "after", kFile, 1));
    log.Close(1);
    const std::string old = ReadAll(dir / "Log_1.log");
    EXPECT_NE(old.find("during the failed switch"), std::string::npos);  // not lost
    EXPECT_NE(ReadAll(dir / "Log_1#1.log").find("|  after"), std::string::npos);
}

// ---- Dataset sink ----------------------------------------------------------

namespace {

// Stands in for a data source. It counts the callbacks, collects what is written, and can refuse
// the open or log a record while it is being opened.
struct FakeDataset {
    int opens = 0;
    int closes = 0;
    bool accept = true;
    bool logsOnOpen = false;  // the open callback logs a record of its own
    std::vector<std::string> written;
    std::vector<unsigned char> nested;  // results of records made inside the write
};
FakeDataset* g_fake = nullptr;

// The counter goes up before the nested record is made, so the first open logs "opening 1". The
// nested call runs while Open is still undecided.
unsigned char FakeOpen(void* ds, const QlString& name)
{
    auto* fake = static_cast<FakeDataset*>(ds);
    ++fake->opens;
    if (fake->logsOnOpen)
        QlLogFile::GetInstance(true).RecordLog(QlLogFile::LogError, 2, QlString("opening ") + QlString::From(fake->opens),
                                               kFile, 1);
    return fake->accept && name == "LogTable";
}
// Logs to the same log from inside its own write, which would recurse without end if such records
// were accepted. The results are kept for the test to compare with 0.
void FakeWrite(void* ds, const QlString& name, const QlLogItem& item)
{
    auto* fake = static_cast<FakeDataset*>(ds);
    fake->written.push_back(std::string(name) + ":" + item.m_strDescription.Cstr());
    fake->nested.push_back(QlLogFile::GetInstance(true).RecordLog(QlLogFile::LogError, 1, "inside", kFile, 1));
}
void FakeClose(void* ds, const QlString&) { ++static_cast<FakeDataset*>(ds)->closes; }

class QlLogDatabaseTest : public QlLogFileDirTest {
protected:
    void SetUp() override
    {
        QlLogFileDirTest::SetUp();
        QlLogFile::SetOpenCallBack(FakeOpen);
        QlLogFile::SetWriteCallBack(FakeWrite);
        QlLogFile::SetCloseCallBack(FakeClose);
        g_fake = &fake;
    }
    void TearDown() override
    {
        // The log is closed while the callbacks and the fake still exist, since closing an open
        // dataset log calls back into them. The callbacks are cleared afterwards because they are
        // static and would reach later tests.
        log.Close(1);
        QlLogFile::SetOpenCallBack(nullptr);
        QlLogFile::SetWriteCallBack(nullptr);
        QlLogFile::SetCloseCallBack(nullptr);
        QlLogFileDirTest::TearDown();
    }
    QlLogFile& log = QlLogFile::GetInstance(true);
    FakeDataset fake;
};

}  // namespace

TEST_F(QlLogDatabaseTest, RecordsGoThroughTheCallbacks)
{
    ASSERT_TRUE(log.Open(&fake, "LogTable"));
    EXPECT_EQ(fake.opens, 1);
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, "one", kFile, 1));
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogWarning, 2, "two", kFile, 1));
    EXPECT_EQ(fake.written, std::vector<std::string>({"LogTable:one", "LogTable:two"}));
    EXPECT_EQ(fake.nested, std::vector<unsigned char>({0, 0}));  // refused while writing

    // Only the address matters here: a pointer that is not the log's own source changes nothing.
    int other;
    log.SetDataSourceNull(&other);  // not the log's own
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogInfo, 3, "three", kFile, 1));
    EXPECT_EQ(fake.written.size(), 3u);
    // The log forgets the source but stays open. Records still succeed and go to the rings, and
    // nothing calls into the dataset any more, not even Close. An owner can thus destroy its
    // dataset before the log is closed.
    log.SetDataSourceNull(&fake);
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogInfo, 4, "four", kFile, 1));
    EXPECT_EQ(fake.written.size(), 3u);  // the rings only
    log.Close(1);
    EXPECT_EQ(fake.closes, 0);  // forgotten, so not closed through it

    ASSERT_TRUE(log.Open(&fake, "LogTable"));
    log.Close(0);
    EXPECT_EQ(fake.closes, 1);

    fake.accept = false;
    EXPECT_FALSE(log.Open(&fake, "LogTable"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Open(nullptr, "LogTable"));
}

// What the open callback logs is taken once the open is decided: into the
// dataset when the log opens, into the rings when it stays closed.
TEST_F(QlLogDatabaseTest, RecordsOfTheOpenItselfAreKept)
{
    fake.logsOnOpen = true;
    ASSERT_TRUE(log.Open(&fake, "LogTable"));
    EXPECT_EQ(fake.written, std::vector<std::string>{"LogTable:opening 1"});
    // One match shows that the record made during the open was stored once and not repeated when
    // it was passed on.
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "opening").GetSize(), 1);
    log.Close(1);

    fake.written.clear();
    fake.accept = false;
    EXPECT_FALSE(log.Open(&fake, "LogTable"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(fake.written.empty());
    // The ring can be queried although the log is closed. Only "opening 2" is found, because
    // Close(1) cleared the earlier record.
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "opening").GetSize(), 1);
    EXPECT_EQ(QlErrorObj::GetInstance().GetLast(1).m_nErrorCode, 2u);
    EXPECT_FALSE(log.RecordLog(QlLogFile::LogError, 3, "closed", kFile, 1));
}

TEST_F(QlLogDatabaseTest, IntervalAndSizeLeftFromAFileLogDoNotCloseIt)
{
    ASSERT_TRUE(log.Open(Path(""), "File", QlLogFile::Hour, QlLogFile::Text, 0));
    // With a limit of one byte, a file log would start over at almost each record. A dataset has
    // no file to reopen, so the kept interval and limit must have no effect on it.
    log.SetFileSizeLimit(1, QlLogFile::ReOpen);
    log.Close(0);  // keeps the interval and the size limit
    ASSERT_TRUE(log.Open(&fake, "LogTable"));
    EXPECT_EQ(log.GetFileSizeLimit(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.RecordLog(QlLogFile::LogInfo, 1, QlString::From(i), kFile, 1));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(fake.written.size(), 3u);
    EXPECT_EQ(fake.closes, 0);
}

// ---- Error ring ------------------------------------------------------------

TEST_F(QlLogMemoryTest, ErrorRingKeepsTheNewest16)
{
    EXPECT_EQ(errors.GetCapacity(), 16);
    // Twenty errors go into sixteen slots, so 1 to 4 are overwritten. Index 0 is the newest, 20,
    // and index 15 the oldest left, 5.
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(Rec(400, i, "e"));
    EXPECT_EQ(errors.GetCount(), 16);
    EXPECT_EQ(errors.GetAt(0).m_nErrorCode, 20u);
    EXPECT_EQ(errors.GetAt(15).m_nErrorCode, 5u);
    EXPECT_EQ(errors.GetAt(0).m_strCodeFile, kFile);
    errors.Clear();
    EXPECT_EQ(errors.GetCount(), 0);
    QlString text = "untouched";
    errors.Dump(text, 1);
    EXPECT_EQ(text, "untouched");
    // Clear sets the position back but leaves the slots as they are. The slot before position 0 is
    // the sixteenth, last filled by error 16, since 17 to 20 went into the first four.
    EXPECT_EQ(errors.GetLast(0).m_nErrorCode, 16u);  // the ring's last slot still holds it
    errors.SetCapacity(4);
    EXPECT_EQ(errors.GetCapacity(), 4);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));  // the reset gives 16 again
    EXPECT_EQ(errors.GetCapacity(), 16);
}

TEST_F(QlLogMemoryTest, GetLastOfTheCallingThread)
{
    // Without this placeholder no thread id is stored, and the errors of two threads could not be
    // told apart.
    log.SetLogFormat("%MSG %THREADID");
    unsigned int id = 0;
    std::thread worker([&] {
        log.RecordLog(QlLogFile::LogError, 31, "worker", kFile, 1);
        log.RecordLog(QlLogFile::LogError, 32, "worker", kFile, 2);
        id = errors.GetLast(1).m_nErrorCode;
    });
    // The join comes before id is read, so the worker's write to it is complete.
    worker.join();
    EXPECT_EQ(id, 32u);
    EXPECT_TRUE(Rec(400, 33, "main"));
    EXPECT_EQ(errors.GetLast(1).m_nErrorCode, 33u);
}

TEST(QlErrorObjTest, StartupOpensAMemoryLog)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    // Closing first gives Startup something to do: whether the error ring counts as started
    // depends on the log being open.
    log.Close(1);
    EXPECT_FALSE(QlErrorObj::GetInstance().IsStartup());
    EXPECT_TRUE(QlErrorObj::GetInstance().Startup());
    EXPECT_TRUE(QlErrorObj::GetInstance().IsStartup());
    EXPECT_TRUE(log.RecordLog(QlLogFile::LogError, 41, "in memory", kFile, 1));
    EXPECT_EQ(QlErrorObj::GetInstance().GetLast(0).m_nErrorCode, 41u);
    log.Close(1);
}

namespace {
std::vector<std::string> g_hooked;
void Hook(const char* text) { g_hooked.push_back(text); }
}  // namespace

TEST_F(QlLogMemoryTest, ErrorHookGetsEachEntry)
{
    g_hooked.clear();
    QlErrorObj::SetErrorInfoProc(Hook);
    Rec(400, 51, "a");
    Rec(300, 52, "b");
    Rec(500, 53, "c");
    QlErrorObj::SetErrorInfoProc(nullptr);
    Rec(400, 54, "d");
    // Only the records at 400 and 500 reach the hook. The warning is not an error, and the last
    // record comes after the hook was removed.
    EXPECT_EQ(g_hooked.size(), 2u);
}

// The repeat filter keeps repeats out of the log, not out of the error ring:
// an application reads its last failure there whatever failed before.
TEST_F(QlLogMemoryTest, ErrorRingTakesTheRepeatsTheLogDrops)
{
    ASSERT_TRUE(log.IsFilterRepeat());
    g_hooked.clear();
    QlErrorObj::SetErrorInfoProc(Hook);
    EXPECT_TRUE(Rec(400, 61, "again"));
    EXPECT_FALSE(Rec(400, 61, "again"));  // identical to the last record
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(Rec(200, 62, QlString::From(i)));
        EXPECT_EQ(Rec(400, 61, "again"), i < 4) << i;  // a sixth within the window is dropped
    }
    log.SetLevel(QlLogFile::LogFatal);
    EXPECT_FALSE(Rec(400, 61, "again"));  // below the level and a repeat
    QlErrorObj::SetErrorInfoProc(nullptr);
    // The log takes the first record and the four from the loop, 5 in all. The error ring takes
    // these and the three refused ones, 8, and the hook is called for each.
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "again").GetSize(), 5);
    EXPECT_EQ(errors.GetCount(), 8);
    EXPECT_EQ(g_hooked.size(), 8u);
    EXPECT_EQ(errors.GetLast(0).m_nErrorCode, 61u);
    EXPECT_EQ(errors.GetLast(0).m_strMessage, "again");
}

// The shipped configuration: the log stays closed until the application
// starts the error ring, which then filters repeats from its memory log.
TEST(QlErrorObjTest, ShippedSettingsKeepEveryError)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    log.Close(1);
    ASSERT_TRUE(QlErrorObj::GetInstance().Startup());
    ASSERT_TRUE(log.IsFilterRepeat());
    // Errors logged while starting up would otherwise count towards the three expected below.
    QlErrorObj::GetInstance().Clear();
    for (int i = 0; i < 3; ++i)
        log.RecordLog(QlLogFile::LogError, 29624, "the query failed", kFile, 7);
    EXPECT_EQ(QlErrorObj::GetInstance().GetCount(), 3);
    EXPECT_EQ(QlErrorObj::GetInstance().GetLast(0).m_nErrorCode, 29624u);
    log.Close(1);
}

// Readers and setters of the rings while other threads log.
TEST_F(QlLogMemoryTest, RingsUnderConcurrentLogging)
{
    // The writers share one text, so the filter is switched off to let the records through to the
    // rings.
    log.SetFilterRepeat(0);
    std::atomic<bool> stop(false);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i)
                log.RecordLog(i % 2 ? QlLogFile::LogError : QlLogFile::LogInfo, t * 10000 + i, "concurrent", kFile, i);
        });
    // Reads the rings and changes their sizes, format and log state while the writers run. What it
    // reads is not compared with anything, since it depends on timing; the test is about surviving
    // the overlap.
    std::thread reader([&] {
        for (int i = 0; !stop; ++i) {
            QlString text;
            errors.Dump(text, 1);
            errors.GetLast(1);
            errors.GetAt(i % 16);
            if (i % 50 == 0) {
                errors.SetCapacity(8 + i % 16);
                errors.Clear();
                log.SetQueryMaxNum(5000 + i % 100);
                log.SetLogFormat(i % 100 ? "%MSG %THREADID" : "%MSG");
            }
            if (i % 200 == 0) {
                log.Open(QlLogFile::Memory);  // closes and reopens under the lock
                // Reopening resets the settings and turns the filter back on, so it has to be
                // switched off again.
                log.SetFilterRepeat(0);
            }
            Select(log, QlLogQueryDef::ByLevel, ">=");
            errors.GetCount();
        }
    });
    for (auto& w : writers)
        w.join();
    // The stop flag is set after the writers have finished, so the reader overlaps their whole
    // run.
    stop = true;
    reader.join();
    EXPECT_TRUE(log.IsOpen());
}

// ---- Exception and timer ---------------------------------------------------

TEST_F(QlLogMemoryTest, ExceptionLogsAtDebugOnly)
{
    {
        // Constructing an exception logs it at debug level, which the gate at info drops. The
        // exception still carries its error data, with all bits set in place of a thread id.
        QlException e(9001, "failed", "x.cpp", 12);
        EXPECT_EQ(e.GetErrorInfo().m_nErrorCode, 9001u);
        EXPECT_EQ(e.GetErrorInfo().m_strMessage, "failed");
        EXPECT_EQ(e.GetErrorInfo().m_strCodeFile, "x.cpp");
        EXPECT_EQ(e.GetErrorInfo().m_nCodeLine, 12);
        EXPECT_EQ(e.GetErrorInfo().m_nThreadID, 0xFFFFFFFFu);
    }
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "").GetSize(), 0);
    log.SetLevel(QlLogFile::LogDebug);
    QlException e(9002, "failed again", "x.cpp", 13);
    QlArray<QlLogItem> items = Select(log, QlLogQueryDef::ByText, "");
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].m_level, QlLogFile::LogDebug);
    EXPECT_EQ(items[0].m_nResID, 9002);
    EXPECT_EQ(items[0].m_nCodeLine, 13);
    // A debug record does not enter the error ring, although it comes from an exception.
    EXPECT_EQ(errors.GetCount(), 0);
    QlException copy(e);
    copy.WriteToLog();  // identical to the last record: filtered
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "").GetSize(), 1);
    log.SetFilterRepeat(0);
    copy.WriteToLog();
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "").GetSize(), 2);
}

TEST_F(QlLogMemoryTest, EfficiencyTimerTexts)
{
    { QlEfficiency timer("Load", "a.cpp", 3); }
    // The timer logs when its block ends, so the record is already there.
    QlArray<QlLogItem> items = Select(log, QlLogQueryDef::ByText, "");
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].m_strDescription.Find("fun: Load 's time is "), 0);
    EXPECT_EQ(items[0].m_strCodeFile, "Src/Base/QlEfficiency.cpp");
    EXPECT_EQ(items[0].m_level, QlLogFile::LogInfo);

    QlEfficiency::Begin("a.cpp", 10);
    QlEfficiency::Report("step", "a.cpp", 20);
    QlEfficiency::Report("next", "a.cpp", 30);
    items = Select(log, QlLogQueryDef::ByText, "time is");
    // The block timer's text also contains "time is", which makes three. Newest first, they are
    // "next", "step" and the block timer.
    ASSERT_EQ(items.GetSize(), 3);
    const std::string next = items[0].m_strDescription.Cstr();
    const std::string step = items[1].m_strDescription.Cstr();
    EXPECT_EQ(step.find("step time is "), 0u);
    EXPECT_NE(step.find(", \nfrom code file: a.cpp; code line: 10 \nto   code file: a.cpp code line: 20."),
              std::string::npos);
    EXPECT_NE(next.find("from code file: a.cpp; code line: 20 \nto   code file: a.cpp code line: 30."),
              std::string::npos);

    // Timer records are written at info level, so a log set to warning drops them.
    log.SetLevel(QlLogFile::LogWarning);
    { QlEfficiency quiet("Quiet", "a.cpp", 3); }
    EXPECT_EQ(Select(log, QlLogQueryDef::ByText, "Quiet").GetSize(), 0);
}

// An XML log from the configuration, with a format that shows the thread.
#include "Base/QlLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace Qel;
namespace fs = std::filesystem;

namespace {
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// The search resumes one character after each hit, so overlapping matches would count too.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}
}  // namespace

TEST(LogSettingXml, WritesAndAppendsTheXmlFile)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogError);  // no "LogLevel"
    EXPECT_EQ(log.GetLogFormat(), "%MSG|%THREADID|%%RESID");  // applied after the level

    // The process id is part of the file name, so the test builds the same title to find its own
    // files.
    const std::string title = "X_" + std::to_string(getpid());
    ASSERT_TRUE(fs::exists(title + ".xml"));
    EXPECT_TRUE(fs::exists(title + ".xsd"));
    EXPECT_TRUE(fs::exists(title + ".xslt"));
    // The level is LogError, so the warning is refused and the call returns false; the error and
    // the fatal record make the two items counted below.
    EXPECT_FALSE(QL_LOG_TEXT(LogWarning, 5, "below"));
    EXPECT_TRUE(QL_LOG_TEXT(LogError, 6, "first"));
    EXPECT_TRUE(QL_LOG_TEXT(LogFatal, 7, "second"));
    std::string xml = ReadAll(title + ".xml");
    EXPECT_NE(xml.find("<ThreadID>" + std::to_string(gettid()) + "</ThreadID>"), std::string::npos);
    EXPECT_NE(xml.find("<ResID>6</ResID>"), std::string::npos);
    EXPECT_EQ(Count(xml, "<LogItem>"), 2);
    EXPECT_EQ(Count(xml, "</LogFile>"), 1);
    EXPECT_NE(xml.find("href=\"" + title + ".xslt\""), std::string::npos);
    EXPECT_NE(xml.find("<LogFile xmlns=\"x-schema:" + title + ".xsd\">"), std::string::npos);

    // Opened again appending: the file continues before its closing tag.
    log.Close(1);
    // Opened with None as its level, the log takes even a LogInfo record, where LogError refused a
    // warning before.
    ASSERT_TRUE(log.Open(".", "X", QlLogFile::None, QlLogFile::XML, 1));
    EXPECT_TRUE(QL_LOG_TEXT(LogInfo, 8, "third"));
    log.Close(1);
    xml = ReadAll(title + ".xml");
    EXPECT_EQ(Count(xml, "<LogItem>"), 3);
    EXPECT_EQ(Count(xml, "</LogFile>"), 1);
    EXPECT_EQ(Count(xml, "<LogFile "), 1);
    // The closing tag has 10 characters and the line end 2, so 12 means that nothing follows the
    // tag: the third item went in before it.
    EXPECT_EQ(xml.size() - xml.rfind("</LogFile>\r\n"), 12u);
    EXPECT_LT(xml.find("second"), xml.find("third"));
    for (const char* ext : {".xml", ".xsd", ".xslt"})
        fs::remove(title + ext);
}

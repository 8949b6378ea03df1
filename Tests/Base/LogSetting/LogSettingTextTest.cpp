// A text log from the configuration: level warning, prefix "App".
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
}  // namespace

TEST(LogSettingText, OpensTheNamedFileWithTheSettings)
{
    QlLogFile& log = QlLogFile::GetInstance(false);
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(log.GetLevel(), QlLogFile::LogWarning);
    EXPECT_EQ(log.GetFileSizeLimit(), 100000);
    EXPECT_EQ(log.GetSizeLimitMode(), QlLogFile::NewFile);
    EXPECT_TRUE(log.IsFilterRepeat());
    EXPECT_EQ(log.GetLogFormat(), "%DATETIME [%TIMESPAN] (%LEVEL) |  %MSG \r\nThreadID: \r\nCodeFile: \r\nCodeLine:");

    // "logs\" with its trailing backslash replaced by one slash.
    const fs::path file = "logs/App_" + std::to_string(getpid()) + ".log";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(QL_LOG_TEXT(LogInfo, 1, "below the level"));
    EXPECT_TRUE(QL_LOG_TEXT(LogWarning, 2, "a warning"));
    EXPECT_TRUE(QL_LOG(LogError, 500));  // the text comes from the catalogue
    EXPECT_FALSE(QL_LOG(LogError, 500));  // a repeat
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.find("below the level"), std::string::npos);
    EXPECT_NE(text.find("(warning) |  a warning \r\nThreadID: \r\nCodeFile: \r\nCodeLine:\r\n"), std::string::npos);
    EXPECT_NE(text.find("(error) |  disk %d of %s \r\n"), std::string::npos);

    // The first record's time span counts from the opening.
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByTimeSpan;
    def.m_strOperator = ">=";
    def.m_nTimeSpan = 0;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    EXPECT_EQ(items.GetSize(), 2);
    fs::remove(file);
}

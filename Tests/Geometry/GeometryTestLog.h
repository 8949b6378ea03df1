// The log records the geometry tests look at: a memory log opened per test.
#pragma once

#include "Base/QlLogFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace GeometryTest {

using namespace Qel;

class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
    }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }

    // The records taken since the test began.
    static std::vector<QlLogItem> Records()
    {
        QlLogQueryDef def;
        def.m_nKind = QlLogQueryDef::ByResID;
        def.m_strOperator = "!=";
        def.m_nResID = 0;
        QlArray<QlLogItem> items;
        QlLogFile::GetInstance(true).Query(def, items);
        return std::vector<QlLogItem>(items.begin(), items.end());
    }
    // The ids of the records since the last call, each checked to come
    // from the class of source path at the error level; the log starts
    // afresh.
    static std::vector<int> TakeIdsFrom(const char* path)
    {
        std::vector<int> ids;
        for (const QlLogItem& item : Records()) {
            EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()).rfind(path, 0), 0u) << item.m_strCodeFile.Cstr();
            EXPECT_EQ(item.m_level, QlLogFile::LogError);
            ids.push_back(static_cast<int>(item.m_nResID));
        }
        QlLogFile::GetInstance(true).Close(1);
        EXPECT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
        return ids;
    }
    static std::vector<int> LoggedIds()
    {
        std::vector<int> ids;
        for (const QlLogItem& item : Records())
            ids.push_back(item.m_nResID);
        return ids;
    }
};

}  // namespace GeometryTest

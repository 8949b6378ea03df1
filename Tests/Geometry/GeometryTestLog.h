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
    static std::vector<int> LoggedIds()
    {
        std::vector<int> ids;
        for (const QlLogItem& item : Records())
            ids.push_back(item.m_nResID);
        return ids;
    }
};

}  // namespace GeometryTest

// The overlays' scratch data source where no provider of engine type 30 is
// loaded: IniDataset answers false, hands out nothing and leaves a record.
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVector.h"
#include "Topology/QlTopoOperators.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(QlTopoNoWorkspace, IniDatasetFailsWithARecord)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    log.Close(1);
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    log.SetFilterRepeat(0);
    QlTopoOperators op;
    QlDataSource* ds = nullptr;
    QlDatasetVector* source = nullptr;
    QlDatasetVector* target = nullptr;
    EXPECT_FALSE(op.IniDataset(ds, source, target));
    EXPECT_EQ(ds, nullptr);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(target, nullptr);
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "=";
    def.m_nResID = 29569;
    QlArray<QlLogItem> items;
    log.Query(def, items);
    int ours = 0;
    for (const QlLogItem& item : items)
        if (item.m_strCodeFile == "Src/Topology/QlTopoOperators.cpp") {
            ++ours;
            EXPECT_EQ(item.m_level, QlLogFile::LogError);
        }
    EXPECT_EQ(ours, 1);
    log.Close(1);
    delete ds;
}

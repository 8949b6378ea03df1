// The parser factory: which parser each file type gets.
#include "FileParser/QlFileParseFactory.h"

#include <gtest/gtest.h>

#include <vector>

#include "Base/QlLogFile.h"
#include "FileParser/QlFileRasterBmp.h"
#include "FileParser/QlFileRasterGDAL.h"
#include "FileParser/QlFileRasterJPG.h"
#include "FileParser/QlFileRasterPng.h"
#include "FileParser/QlFileVectorOGR.h"

using namespace Qel;

namespace {

class QlFileParseFactoryTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no test queries a log that
    // didn't open.
    void SetUp() override
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        // The tests below count equal ids, such as six times 29101, so repeated messages must each
        // stay in the log.
        log.SetFilterRepeat(0);
        log.SetLevel(QlLogFile::LogDebug);
    }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }

    // Gives the non-zero ids oldest first: the query answers the newest first, and inserting each
    // at the front turns the order round. The query leaves the records in place, so a second call
    // in one test returns the earlier ids as well.
    static std::vector<int> FactoryTestLoggedIds()
    {
        QlLogQueryDef def;
        def.m_nKind = QlLogQueryDef::ByResID;
        def.m_strOperator = "!=";
        def.m_nResID = 0;
        QlArray<QlLogItem> items;
        QlLogFile::GetInstance(true).Query(def, items);
        std::vector<int> ids;
        for (const QlLogItem& item : items)
            ids.insert(ids.begin(), item.m_nResID);
        return ids;
    }
};

TEST_F(QlFileParseFactoryTest, EveryRasterTypeGetsItsParser)
{
    // These nine types share one parser class; the cast gives null for a wrong class and for a
    // null result alike.
    for (int type : {101, 103, 107, 141, 142, 143, 144, 145, 181}) {
        QlFileParseRaster* p = QlFileParseFactory::CreateFileRaster(type);
        EXPECT_NE(dynamic_cast<QlFileRasterGDAL*>(p), nullptr) << type;
        QlFileParseFactory::DestroyFileRaster(p);
    }
    QlFileParseRaster* bmp = QlFileParseFactory::CreateFileRaster(121);
    EXPECT_NE(dynamic_cast<QlFileRasterBmp*>(bmp), nullptr);
    EXPECT_TRUE(bmp->IsReverse());
    QlFileParseFactory::DestroyFileRaster(bmp);
    QlFileParseRaster* jpg = QlFileParseFactory::CreateFileRaster(122);
    EXPECT_NE(dynamic_cast<QlFileRasterJPG*>(jpg), nullptr);
    QlFileParseFactory::DestroyFileRaster(jpg);
    QlFileParseRaster* png = QlFileParseFactory::CreateFileRaster(123);
    EXPECT_NE(dynamic_cast<QlFileRasterPng*>(png), nullptr);
    QlFileParseFactory::DestroyFileRaster(png);
    // Checked before the refusals, since the log isn't emptied in between; the list further down
    // then holds nothing but the six refused types.
    EXPECT_TRUE(FactoryTestLoggedIds().empty());
    for (int type : {0, 8, 21, 108, 124, -1})
        EXPECT_EQ(QlFileParseFactory::CreateFileRaster(type), nullptr) << type;
    // The parentheses matter: they make six copies of 29101, where braces would make the two
    // elements 6 and 29101.
    EXPECT_EQ(FactoryTestLoggedIds(), std::vector<int>(6, 29101));
}

TEST_F(QlFileParseFactoryTest, VectorTypesGetTheOgrReaderAndNullIsIgnored)
{
    for (int type : {8, 11, 12}) {
        QlFileParseVector* p = QlFileParseFactory::CreateFileVector(type);
        EXPECT_NE(dynamic_cast<QlFileVectorOGR*>(p), nullptr) << type;
        QlFileParseFactory::DestroyFileVector(p);
    }
    // 123 is a valid raster type, yet the vector side refuses it: each create function knows its
    // own types.
    EXPECT_EQ(QlFileParseFactory::CreateFileVector(21), nullptr);
    EXPECT_EQ(QlFileParseFactory::CreateFileVector(123), nullptr);
    EXPECT_EQ(FactoryTestLoggedIds(), (std::vector<int>{29101, 29101}));
    QlFileParseFactory::DestroyFileVector(nullptr);
    QlFileParseFactory::DestroyFileRaster(nullptr);
}

}  // namespace

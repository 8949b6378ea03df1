#include "Base/QlCompress.h"
#include "Base/QlLogFile.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qel;

namespace {

// The message ids of the records the log took since the fixture opened it.
std::vector<int> LoggedIds()
{
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "!=";
    def.m_nResID = 0;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    std::vector<int> ids;
    for (const QlLogItem& item : items)
        ids.push_back(item.m_nResID);
    return ids;
}

class QlCompressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
    }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

}  // namespace

TEST_F(QlCompressTest, RoundTripOfZeroBytes)
{
    std::vector<unsigned char> src(1000, 0), packed(2000), out(1000, 0xAB);
    unsigned int packedLen = 2000;
    ASSERT_TRUE(QlCompress::Zip(packed.data(), packedLen, src.data(), 1000, 8));
    EXPECT_LT(packedLen, 1000u);
    unsigned int outLen = 1000;
    ASSERT_TRUE(QlCompress::UnZip(out.data(), outLen, packed.data(), packedLen));
    EXPECT_EQ(outLen, 1000u);
    EXPECT_EQ(out, src);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlCompressTest, RoundTripOfMixedBytesAtEveryLevel)
{
    std::vector<unsigned char> src(5000);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>((i * 7919) ^ (i >> 3));
    for (int level = -1; level <= 9; ++level) {
        std::vector<unsigned char> packed(src.size() + src.size() / 1000 + 12), out(src.size());
        unsigned int packedLen = static_cast<unsigned int>(packed.size());
        ASSERT_TRUE(QlCompress::Zip(packed.data(), packedLen, src.data(), 5000, level)) << level;
        unsigned int outLen = 5000;
        ASSERT_TRUE(QlCompress::UnZip(out.data(), outLen, packed.data(), packedLen)) << level;
        EXPECT_EQ(out, src) << level;
    }
}

TEST_F(QlCompressTest, FailuresLogTheirIds)
{
    std::vector<unsigned char> src(1000, 0), packed(2000), out(1000);
    unsigned int packedLen = 2000;
    ASSERT_TRUE(QlCompress::Zip(packed.data(), packedLen, src.data(), 1000, 8));

    // Data that do not fit.
    unsigned int outLen = 999;
    EXPECT_FALSE(QlCompress::UnZip(out.data(), outLen, packed.data(), packedLen));
    EXPECT_EQ(LoggedIds(), std::vector<int>({30118}));

    // Bytes that are not zlib data.
    const unsigned char junk[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    outLen = 1000;
    EXPECT_FALSE(QlCompress::UnZip(out.data(), outLen, junk, sizeof(junk)));
    EXPECT_EQ(LoggedIds().front(), 29554);

    // A stream cut short.
    outLen = 1000;
    EXPECT_FALSE(QlCompress::UnZip(out.data(), outLen, packed.data(), packedLen / 2));
    EXPECT_EQ(LoggedIds(), std::vector<int>({29554, 29554, 30118}));

    // A level zlib does not know.
    unsigned int len = 2000;
    EXPECT_FALSE(QlCompress::Zip(packed.data(), len, src.data(), 1000, 12));
    EXPECT_EQ(LoggedIds().front(), 30122);

    // No room for the compressed data.
    len = 4;
    EXPECT_FALSE(QlCompress::Zip(packed.data(), len, src.data(), 1000, 8));
    EXPECT_EQ(LoggedIds().front(), 30118);

    // Every failure is an error entry too.
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByLevel;
    def.m_strOperator = "=";
    def.m_level = QlLogFile::LogError;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    ASSERT_EQ(items.GetSize(), 5);
    EXPECT_EQ(items[0].m_strCodeFile, "Src/Base/QlCompress.cpp");
}

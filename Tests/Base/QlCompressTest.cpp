/*
 * Checks zlib compression and decompression into buffers the caller provides, and the log record
 * each failure leaves. The fixture opens the shared log in memory before a test and closes it
 * after, so the message ids read back belong to that test. The length argument goes in as the room
 * available and comes out as the bytes produced, so it has to be set again before each call.
 * Damaged streams are made from one good stream by changing or cutting known places.
 */
#include "Base/QlCompress.h"
#include "Base/QlLogFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// The message ids of the records the log took since the fixture opened it.
std::vector<int> LoggedIds()
{
    // Asking for ids other than 0 fetches the records that carry a message id. They come newest
    // first, so front() is the latest failure.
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

// A zlib stream of 1000 bytes that repeat with small changes, so that it
// holds Huffman codes and matches, not a stored block.
struct CompressTestStream {
    std::vector<unsigned char> raw, packed;
    CompressTestStream() : raw(1000), packed(2000)
    {
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<unsigned char>(i % 10 * 7 + i / 100);
        unsigned int n = static_cast<unsigned int>(packed.size());
        // If Zip fails, packed keeps its 2000 bytes, which a check of its size will notice.
        if (QlCompress::Zip(packed.data(), n, raw.data(), 1000, 8))
            packed.resize(n);
    }
};

class QlCompressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        // The repeat filter would swallow a second record with the same id, and the tests count
        // such repeats.
        log.SetFilterRepeat(0);
    }
    // The log is one instance for the whole process, so it must not stay open for the next test.
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

}  // namespace

TEST_F(QlCompressTest, RoundTripOfZeroBytes)
{
    // The output starts as 0xAB, so finding zeros later proves that UnZip wrote them.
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
        // Level 0 stores without compressing, so the result is larger than the source and needs
        // spare room: 5000 + 5 + 12 = 5017 bytes. Level -1 is zlib's default.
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
    // The output is one byte too small for the 1000 bytes in the stream.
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
    // Newest first: the cut stream, the junk, then the short buffer.
    EXPECT_EQ(LoggedIds(), std::vector<int>({29554, 29554, 30118}));

    // A level zlib does not know.
    unsigned int len = 2000;
    // zlib takes levels -1 to 9.
    EXPECT_FALSE(QlCompress::Zip(packed.data(), len, src.data(), 1000, 12));
    EXPECT_EQ(LoggedIds().front(), 30122);

    // No room for the compressed data.
    len = 4;
    // Four bytes cannot hold even the header and the checksum of a zlib stream. The id is the same
    // as for a short buffer in UnZip.
    EXPECT_FALSE(QlCompress::Zip(packed.data(), len, src.data(), 1000, 8));
    EXPECT_EQ(LoggedIds().front(), 30118);

    // Every failure is an error entry too.
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByLevel;
    def.m_strOperator = "=";
    def.m_level = QlLogFile::LogError;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    // Two buffers too small, two bad streams and one bad level make five.
    ASSERT_EQ(items.GetSize(), 5);
    EXPECT_EQ(items[0].m_strCodeFile, "Src/Base/QlCompress.cpp");
}

TEST_F(QlCompressTest, WholeAndDamagedStreamsGiveZlibsResults)
{
    const CompressTestStream stream;
    const std::vector<unsigned char>& packed = stream.packed;
    // The sizes 403 and 404 expected below depend on the exact bytes of the stream. If Zip ever
    // packs differently, this stops the test before they mislead.
    ASSERT_EQ(packed.size(), 112u);
    std::vector<unsigned char> lastByteFlipped = packed, headerCheckWrong = packed, presetDictionary = packed,
                               bodyByteFlipped = packed, trailing = packed;
    // A zlib stream ends with a four-byte checksum of the data, so this leaves the data intact and
    // spoils only the check.
    lastByteFlipped.back() ^= 1;
    // The first two bytes, read as one big-endian number, must be a multiple of 31; flipping a bit
    // breaks that.
    headerCheckWrong[1] ^= 1;
    // The dictionary flag with a header check that still holds.
    presetDictionary[1] |= 0x20;
    // Takes off the remainder by 31 so that the header check passes and the dictionary flag itself
    // causes the failure. A header 78 DA, for instance, becomes 78 FA, which is 30970 = 999 * 31 +
    // 1, and then 78 F9.
    presetDictionary[1] -= (presetDictionary[0] * 256 + presetDictionary[1]) % 31;
    bodyByteFlipped[packed.size() / 2] ^= 0x55;
    trailing.insert(trailing.end(), {0x5A, 0x5A, 0x5A});
    const size_t n = packed.size();
    struct Case {
        std::string name;
        // A reference, so the byte vectors above must outlive the table.
        const std::vector<unsigned char>& bytes;
        size_t length;
        unsigned int room;
        bool ok;
        unsigned int size;  // reported, as zlib reports it after a failure
        // 0 means that no record is expected.
        int id;
    };
    // In these cases 30118 goes with an output filled to the last byte before the stream is
    // complete, even if just the checksum is missing. Damaged data, or input that ends with room
    // left, gives 29554, and so does a room of 0.
    const Case cases[] = {
        {"whole", packed, n, 1000, true, 1000, 0},
        {"room to spare", packed, n, 1500, true, 1000, 0},
        {"bytes after the stream", trailing, trailing.size(), 1000, true, 1000, 0},
        {"one byte of room short", packed, n, 999, false, 999, 30118},
        {"no room", packed, n, 0, false, 0, 29554},
        {"checksum missing, room exact", packed, n - 4, 1000, false, 1000, 30118},
        {"checksum missing, room to spare", packed, n - 4, 1500, false, 1000, 29554},
        {"checksum cut, room exact", packed, n - 2, 1000, false, 1000, 30118},
        {"checksum wrong", lastByteFlipped, n, 1000, false, 1000, 29554},
        {"header check wrong", headerCheckWrong, n, 1000, false, 0, 29554},
        {"preset dictionary", presetDictionary, n, 1000, false, 0, 29554},
        {"half the stream", packed, n / 2, 1000, false, 403, 29554},
        {"a byte inside changed", bodyByteFlipped, n, 1000, false, 404, 29554},
        {"no bytes", packed, 0, 1000, false, 0, 29554},
    };
    for (const Case& c : cases) {
        // As large as the biggest room in the table, with a fill that shows any write past the
        // data.
        std::vector<unsigned char> out(1500, 0xAB);
        // The log keeps growing over the cases, so each one is judged by how many records it adds.
        const size_t logged = LoggedIds().size();
        unsigned int size = c.room;
        EXPECT_EQ(QlCompress::UnZip(out.data(), size, c.bytes.data(), static_cast<unsigned int>(c.length)), c.ok)
            << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        const std::vector<int> ids = LoggedIds();
        ASSERT_EQ(ids.size(), logged + (c.id ? 1 : 0)) << c.name;
        if (c.id) {
            EXPECT_EQ(ids.front(), c.id) << c.name;
        }
        if (c.ok) {
            EXPECT_TRUE(std::equal(stream.raw.begin(), stream.raw.end(), out.begin())) << c.name;
            // Nothing past the data is written.
            EXPECT_EQ(std::vector<unsigned char>(out.begin() + 1000, out.end()),
                      std::vector<unsigned char>(500, 0xAB))
                << c.name;
        }
    }
}

TEST_F(QlCompressTest, ThreadsUnzipAtOnce)
{
    const CompressTestStream stream;
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 50; ++i) {
                std::vector<unsigned char> out(1000);
                unsigned int size = 1000;
                // The operands run left to right, so size and out are read after UnZip has filled
                // them. Each thread adds to its own element of good, so no lock is needed.
                good[k] += QlCompress::UnZip(out.data(), size, stream.packed.data(),
                                             static_cast<unsigned int>(stream.packed.size())) &&
                           size == 1000 && out == stream.raw;
            }
        });
    // All threads must have ended before good is read and before stream goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(4, 50));
}

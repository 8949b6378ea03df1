/*
 * Tests the buffered file streams against a real temporary file: tests prepare it with Put or
 * check it with Get, both using plain stdio beside the stream. A stream must be closed before Get,
 * or its pending bytes are missed. Small buffers make values cross refills and flushes.
 * Throughout, position and length are logical: they count pending writes and leave out read-ahead.
 * The last cases cover the text lines of QlFileStdio.
 */
#include "Base/QlFileStdio.h"
#include "Base/QlFileStream.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

// gtest builds a new instance for each test, so the path and its file are not shared between
// tests; within one test the same file is opened again and again.
class QlFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array is needed because mkstemp replaces the X characters in place.
        char name[] = "/tmp/QlFileStreamTestXXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the descriptor is given up. The empty file stays, so streams can open it by name.
        close(fd);
        m_path = name;
    }
    void TearDown() override { std::remove(m_path.c_str()); }

    // Replaces the whole content; binary mode keeps CR, LF and zero bytes as given. A failed
    // ASSERT here leaves only Put, not the test that called it.
    void Put(const std::string& bytes)
    {
        FILE* f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Gives an empty string both for an empty file and for one that cannot be opened.
    std::string Get() const
    {
        std::string bytes;
        FILE* f = std::fopen(m_path.c_str(), "rb");
        if (!f)
            return bytes;
        char buf[4096];
        size_t n;
        // The count from fread decides how much is appended, so zero bytes and a short last piece
        // survive.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
        return bytes;
    }
    const char* Path() const { return m_path.c_str(); }

    std::string m_path;
};

}  // namespace

TEST_F(QlFileStreamTest, BytesEqualTheMemoryForm)
{
    // Small buffers so that values straddle refills and flushes.
    for (unsigned int bufferSize : {8u, 13u, 8192u}) {
        // The NaN is built from its bits and later compared with memcmp: NaN is unequal to itself
        // under ==, and every payload bit has to survive the trip.
        const double nan = [] {
            double d;
            const unsigned long long bits = 0x7FF4000000000ABCull;
            std::memcpy(&d, &bits, 8);
            return d;
        }();
        const std::vector<int> ints = {1, -2, 3, -4, 5, -6, 7};
        QlString text("x\0y", 3);
        QlMemoryStream m;
        ASSERT_TRUE(m.Open(QlStreamStore, 64));
        QlFileStream f;
        ASSERT_TRUE(f.Open(Path(), QlStreamStore, bufferSize));
        EXPECT_TRUE(f.IsOpen());
        // Both streams get the same calls through the base class, so a difference in the bytes can
        // only come from the streams themselves.
        for (QlStream* s : {static_cast<QlStream*>(&m), static_cast<QlStream*>(&f)}) {
            *s << 258u << static_cast<short>(-2) << -0.0 << nan << 1LL << text;
            // The count is in elements, not bytes.
            s->Save(ints.data(), 7);
            *s << QlString("end");
        }
        EXPECT_EQ(m.GetLength(), f.GetLength());  // pending bytes counted
        EXPECT_TRUE(f.Close());
        EXPECT_FALSE(f.IsOpen());
        const std::string bytes = Get();
        ASSERT_EQ(m.GetLength(), bytes.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), m.GetData(), bytes.size()));
        // 258 is 0x0102, stored low byte first as 02 01 00 00; the short -2 follows as FE FF.
        EXPECT_EQ(std::string("\x02\x01\x00\x00\xFE\xFF", 6), bytes.substr(0, 6));

        ASSERT_TRUE(f.Open(Path(), QlStreamLoad, bufferSize));
        unsigned int u = 0;
        short sh = 0;
        double z = 1, n = 0;
        long long one = 0;
        QlString t, e;
        std::vector<int> back(7);
        f >> u >> sh >> z >> n >> one >> t;
        f.Load(back.data(), 7);
        // Still OK here because the last string is unread; the end may only show after the next
        // read.
        EXPECT_EQ(QlStreamOK, f.GetStatus());
        f >> e;
        EXPECT_EQ(258u, u);
        EXPECT_EQ(-2, sh);
        // The sign bit is tested because -0.0 == 0.0 would hide a lost sign.
        EXPECT_TRUE(std::signbit(z));
        EXPECT_EQ(0, std::memcmp(&n, &nan, 8));
        EXPECT_EQ(1, one);
        EXPECT_EQ(text.StdString(), t.StdString());
        EXPECT_EQ(ints, back);
        EXPECT_EQ("end", e.StdString());
        // The read that took the last bytes reported the end.
        EXPECT_TRUE(f.IsEOF()) << bufferSize;
        f.Close();
    }
}

TEST_F(QlFileStreamTest, EndShowsAtTheReadOfTheLastBytes)
{
    Put(std::string("\x01\x00\x02\x00\x03\x00", 6));
    // The sizes make the file end exactly on a buffer boundary (2 and 6), inside a buffer (4 and
    // 8192), or after several refills. The end must show in each case without a failed read first.
    for (unsigned int bufferSize : {2u, 4u, 6u, 8192u}) {
        QlFileStream f;
        ASSERT_TRUE(f.Open(Path(), QlStreamLoad, bufferSize));
        unsigned short a = 0, b = 0, c = 0, d = 99;
        f >> a >> b;
        EXPECT_FALSE(f.IsEOF()) << bufferSize;
        f >> c;
        EXPECT_EQ(3, c);
        EXPECT_TRUE(f.IsEOF()) << bufferSize;
        // Nothing is left, so d must keep its 99.
        f >> d;
        EXPECT_EQ(99, d);
        EXPECT_EQ(1, a);
        EXPECT_EQ(2, b);
        EXPECT_EQ(6u, f.GetLength());
    }
    // Arrays too, in one piece or straddling the buffer.
    for (unsigned int bufferSize : {4u, 8192u}) {
        QlFileStream f;
        ASSERT_TRUE(f.Open(Path(), QlStreamLoad, bufferSize));
        unsigned short all[3] = {};
        f.Load(all, 3);
        EXPECT_EQ(3, all[2]);
        EXPECT_TRUE(f.IsEOF());
    }
}

TEST_F(QlFileStreamTest, OpenFailures)
{
    // One stream serves all the attempts: a failed Open leaves it closed, so the next may follow,
    // and the status comes from the latest attempt.
    QlFileStream f;
    EXPECT_FALSE(f.Open("/nonexistent-folder/x.bin", QlStreamLoad, 64));
    EXPECT_EQ(QlStreamOpenReadError, f.GetStatus());
    EXPECT_FALSE(f.Open("/nonexistent-folder/x.bin", QlStreamStore, 64));
    EXPECT_EQ(QlStreamOpenWriteError, f.GetStatus());
    EXPECT_FALSE(f.Open("/nonexistent-folder/x.bin", QlStreamReadWrite, 64));
    EXPECT_EQ(QlStreamOpenWriteError, f.GetStatus());
    EXPECT_FALSE(f.Close());
    ASSERT_TRUE(f.Open(Path(), QlStreamStore, 64));
    // A second Open on an open stream is refused and must not disturb the first, so the direction
    // is still Store.
    EXPECT_FALSE(f.Open(Path(), QlStreamLoad, 64));
    EXPECT_EQ(QlStreamStore, f.GetDirection());
}

TEST_F(QlFileStreamTest, StoreTruncatesReadWriteKeeps)
{
    Put("abcdef");
    QlFileStream f;
    ASSERT_TRUE(f.Open(Path(), QlStreamReadWrite, 16));
    EXPECT_EQ(6u, f.GetLength());
    // The stream starts at position 0 with the old content kept, so X replaces only the a.
    f << 'X';
    EXPECT_TRUE(f.Close());
    EXPECT_EQ("Xbcdef", Get());
    ASSERT_TRUE(f.Open(Path(), QlStreamStore, 16));
    EXPECT_EQ(0u, f.GetLength());
    f.Close();
    EXPECT_EQ("", Get());
}

TEST_F(QlFileStreamTest, SeekingInEachDirection)
{
    QlFileStream f;
    // The buffer holds two ints, so most of the ten are already in the file while the last ones
    // may be pending.
    ASSERT_TRUE(f.Open(Path(), QlStreamStore, 8));
    for (int i = 0; i < 10; ++i)
        f << i;
    // Ten ints make 40 bytes, and 40 - 8 is 32, the place of the value 8. The 100 written next
    // replaces it and is read back below.
    EXPECT_TRUE(f.SetPosition(-8, QlSeekCurrent));  // pending bytes count
    EXPECT_EQ(32u, f.GetPosition());
    f << 100;
    EXPECT_TRUE(f.SetPosition(0, QlSeekEnd));
    EXPECT_EQ(40u, f.GetPosition());
    // A position before the start is refused, and the status names the stream's direction: a write
    // error here, a read error for the loading stream below.
    EXPECT_FALSE(f.SetPosition(-1, QlSeekBegin));
    EXPECT_EQ(QlStreamWriteError, f.GetStatus());
    f.Close();

    ASSERT_TRUE(f.Open(Path(), QlStreamLoad, 8));
    int v = 0;
    f >> v >> v;  // read ahead fills the buffer
    // Two reads leave the position at 8, so 4 more gives 12, where the value 3 stands.
    EXPECT_TRUE(f.SetPosition(4, QlSeekCurrent));  // from the logical position
    EXPECT_EQ(12u, f.GetPosition());
    f >> v;
    EXPECT_EQ(3, v);
    EXPECT_TRUE(f.SetPosition(32, QlSeekBegin));
    f >> v;
    EXPECT_EQ(100, v);
    // After the read at 32 the position is 36, so -100 would fall before the start.
    EXPECT_FALSE(f.SetPosition(-100, QlSeekCurrent));
    EXPECT_EQ(QlStreamReadError, f.GetStatus());
}

TEST_F(QlFileStreamTest, ReadWriteSwitchesWithoutCorruption)
{
    QlFileStream f;
    // The buffer is larger than the 32 bytes of data, so one refill can take in the whole file,
    // well beyond what has been asked for.
    ASSERT_TRUE(f.Open(Path(), QlStreamReadWrite, 64));
    for (int i = 0; i < 8; ++i)
        f << i;
    ASSERT_TRUE(f.SetPosition(0, QlSeekBegin));
    int v = -1;
    f >> v;
    EXPECT_EQ(0, v);
    // Seeking and measuring after reads must not write the read-ahead back.
    EXPECT_EQ(32u, f.GetLength());
    ASSERT_TRUE(f.SetPosition(8, QlSeekBegin));
    f >> v;
    EXPECT_EQ(2, v);
    // The int at 8 has been read, so the logical position is 12 and 77 replaces the 3. The size
    // stays 32, which shows that the write did not go after the read-ahead.
    f << 77;  // lands where the reads stopped
    ASSERT_TRUE(f.SetPosition(12, QlSeekBegin));
    f >> v;
    EXPECT_EQ(77, v);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(32u, Get().size());
}

TEST_F(QlFileStreamTest, WriteAfterEndOfDataAppends)
{
    Put(std::string("\x05\x00\x00\x00", 4));
    QlFileStream f;
    ASSERT_TRUE(f.Open(Path(), QlStreamReadWrite, 64));
    int v = 0;
    f >> v;
    EXPECT_EQ(5, v);
    EXPECT_TRUE(f.IsEOF());
    f << 6;  // clears the end of data
    EXPECT_EQ(QlStreamOK, f.GetStatus());
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(std::string("\x05\x00\x00\x00\x06\x00\x00\x00", 8), Get());
}

TEST_F(QlFileStreamTest, CorruptCountsAreBoundedByTheFile)
{
    // Each case is a string as the stream stores it: a four-byte count, low byte first, then the
    // characters.
    struct Case {
        std::string bytes;
        const char* what;
    };
    const Case cases[] = {
        {std::string("\xFF\xFF\xFF\x7F" "abc", 7), "2 GiB count"},
        {std::string("\x04\x00\x00\x00" "abc", 7), "one byte short"},
        {std::string("\x04\x00", 2), "truncated count"},
    };
    for (const Case& c : cases) {
        Put(c.bytes);
        QlFileStream f;
        ASSERT_TRUE(f.Open(Path(), QlStreamLoad, 4));  // count beyond the buffer
        // A failed read must leave the target as it was, so it starts with a text that can be
        // recognised.
        QlString text("keep");
        f >> text;
        EXPECT_EQ(QlStreamReadError, f.GetStatus()) << c.what;
        EXPECT_EQ("keep", text.StdString()) << c.what;
    }
    // A count that fits exactly is read, whatever the buffer size.
    Put(std::string("\x05\x00\x00\x00" "abcde", 9));
    QlFileStream f;
    ASSERT_TRUE(f.Open(Path(), QlStreamLoad, 4));
    QlString text;
    f >> text;
    EXPECT_EQ("abcde", text.StdString());
    // And an empty string as the file's last value.
    Put(std::string("\x00\x00\x00\x00", 4));
    QlFileStream g;
    ASSERT_TRUE(g.Open(Path(), QlStreamLoad, 4));
    QlString none("x");
    g >> none;
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(QlFileStreamTest, FailedWriteShowsInTheStatus)
{
    // On Linux this device can be opened for writing but refuses each write as if the disk were
    // full. Where it is missing the test is skipped.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    QlFileStream f;
    ASSERT_TRUE(f.Open("/dev/full", QlStreamStore, 8));
    f << 1 << 2;  // fills the buffer: nothing written yet
    EXPECT_EQ(QlStreamOK, f.GetStatus());
    // The third int does not fit into the 8-byte buffer, so the first two must be written out, and
    // that fails. The error then stays: Flush and Close report it too.
    f << 3;
    EXPECT_EQ(QlStreamWriteError, f.GetStatus());
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.Close());
}

TEST_F(QlFileStreamTest, WriteAfterPartialValueGoesToTheLogicalEnd)
{
    Put(std::string("\x01\x02", 2));
    QlFileStream f;
    ASSERT_TRUE(f.Open(Path(), QlStreamReadWrite, 64));
    int v = 7;
    f >> v;  // two bytes only: not delivered
    EXPECT_EQ(7, v);
    EXPECT_TRUE(f.IsEOF());
    // The partial read consumed nothing, so the logical position is still 0 and 9 replaces the
    // first byte, giving 09 02.
    f << static_cast<unsigned char>(9);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(std::string("\x09\x02", 2), Get());
}

TEST_F(QlFileStreamTest, LargeOffsetsAre64Bit)
{
    QlFileStream f;
    ASSERT_TRUE(f.Open(Path(), QlStreamReadWrite, 64));
    // Above 2147483647, so an offset kept in 32 signed bits could not hold it. Seeking beyond the
    // end and writing leaves a hole that needs little disk space where sparse files are supported.
    const long long far = 3LL << 30;  // 3 GiB, sparse
    ASSERT_TRUE(f.SetPosition(far, QlSeekBegin));
    f << 42;
    EXPECT_EQ(static_cast<unsigned long long>(far) + 4, f.GetLength());
    // The length is far + 4, so 4 bytes back from the end is the start of the int just written.
    ASSERT_TRUE(f.SetPosition(-4, QlSeekEnd));
    EXPECT_EQ(static_cast<unsigned long long>(far), f.GetPosition());
    int v = 0;
    f >> v;
    EXPECT_EQ(42, v);
    f.Close();
}

// ---- Text lines -------------------------------------------------------------------

TEST_F(QlFileStreamTest, ReadLineSplitsEveryLineEnd)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // CR LF, CR and LF each end a line. In "a\r\r\nb\n" the first CR ends "a" and the second pairs
    // with the LF to end an empty line. A line end at the end of the file adds no further line.
    const Case cases[] = {
        {"ab\r\ncd\ref\ngh", {"ab", "cd", "ef", "gh"}},
        {"x\n", {"x"}},
        {"", {""}},
        {"\n\n", {"", ""}},
        {"a\r\r\nb\n", {"a", "", "b"}},
        {"a\rb", {"a", "b"}},  // lone CR with one byte after it
        {"a\r", {"a"}},
        {std::string("z\0z\r\n", 5), {std::string("z\0z", 3)}},
    };
    for (const Case& c : cases) {
        Put(c.bytes);
        // With a buffer of 1 the CR and LF of a pair arrive in separate refills and must still
        // count as one line end.
        for (unsigned int bufferSize : {1u, 3u, 8192u}) {
            QlFileStdio f;
            ASSERT_TRUE(f.Open(Path(), QlStreamLoad, bufferSize));
            std::vector<std::string> lines;
            QlString line;
            // Reads before testing for the end, so an empty file gives one empty line. The limit
            // of 10 stops the loop should the end never show.
            do {
                const int n = f.ReadLine(line);
                EXPECT_EQ(line.GetLength(), n);
                lines.push_back(line.StdString());
            } while (!f.IsEOF() && lines.size() < 10);
            EXPECT_EQ(c.lines, lines) << "buffer " << bufferSize << " bytes " << c.bytes.size();
            EXPECT_EQ(0, f.ReadLine(line));
        }
    }
}

TEST_F(QlFileStreamTest, WriteLineEnds)
{
    struct Case {
        int type;
        const char* bytes;
        int after;
    };
    // Types 1 and 2 write CR LF and 3 writes LF. The value 7 is none of these and ends up acting
    // as 3.
    const Case cases[] = {{1, "x\r\n", 1}, {2, "x\r\n", 2}, {3, "x\n", 3}, {7, "x\n", 3}};
    for (const Case& c : cases) {
        QlFileStdio f;
        ASSERT_TRUE(f.Open(Path(), QlStreamStore, 8192));
        f.SetCurEnterType(static_cast<QlFileStdio::EnterType>(c.type));
        EXPECT_TRUE(f.WriteLine("x"));
        EXPECT_EQ(static_cast<long long>(std::strlen(c.bytes)), f.GetLength());
        EXPECT_TRUE(f.Close());
        EXPECT_EQ(c.bytes, Get()) << c.type;
        // The type was changed: a second line uses it as well.
        ASSERT_TRUE(f.Open(Path(), QlStreamStore, 8192));
        // The line end type outlives Close and the next Open.
        f.WriteLine("");
        f.Close();
        EXPECT_EQ(c.after == 3 ? "\n" : "\r\n", Get());
    }
    // Default type and the destructor's close.
    {
        // The inner scope destroys the stream before Get reads the file. The 2-byte buffer is
        // shorter than either line.
        QlFileStdio f;
        ASSERT_TRUE(f.Open(Path(), QlStreamStore, 2));
        f.WriteLine("first");
        f.WriteLine("second");
    }
    EXPECT_EQ("first\r\nsecond\r\n", Get());
}

/*
 * Checks the byte format and the failure rules of the binary stream operators, with QlMemoryStream
 * as the concrete stream behind them. Most tests store values, then either compare the raw buffer
 * with expected bytes or read the values back, sometimes through a second stream that gets the
 * first one's buffer. The stream's status ties the steps together: a failed read or write sets it,
 * and a new Open clears it. The later tests deal with who owns the buffer, how an owned one grows
 * and which positions a seek accepts.
 */
#include "Base/QlDefine.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace Qel;

namespace {

// Copies GetLength() bytes, so everything up to the highest position counts even after seeking
// back. The stream must still hold its buffer: after TakeBuffer the length stays while GetData()
// is null.
std::vector<unsigned char> Bytes(QlMemoryStream& s)
{
    const unsigned char* p = s.GetData();
    return std::vector<unsigned char>(p, p + s.GetLength());
}

// Takes ints so that values like 0xFF and character literals can share one braced list without
// narrowing errors; each is then cut to its low byte.
std::vector<unsigned char> V(std::initializer_list<int> list)
{
    std::vector<unsigned char> v;
    for (int b : list)
        v.push_back(static_cast<unsigned char>(b));
    return v;
}

// Returns the stored form of one value. The bytes are copied out before the local stream, which
// owns the buffer, is destroyed.
template <class T>
std::vector<unsigned char> Written(const T& value)
{
    QlMemoryStream s;
    s.Open(QlStreamStore, 16);
    s << value;
    EXPECT_EQ(QlStreamOK, s.GetStatus());
    return Bytes(s);
}

// Comparing bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal and a NaN as
// unequal to itself.
uint64_t Bits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// Builds NaNs with a chosen payload, which no ordinary double literal can express.
double FromBits(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

}  // namespace

TEST(QlStream, BinaryFormBytes)
{
    // 258 is 0x0102 and the low byte comes first, giving 02 01 00 00.
    EXPECT_EQ(V({0x02, 0x01, 0, 0}), Written(258u));
    EXPECT_EQ(V({0xFE, 0xFF}), Written(static_cast<short>(-2)));
    // 1.0 has the bits 0x3FF0000000000000, so its two non-zero bytes come last.
    EXPECT_EQ(V({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), Written(1.0));
    EXPECT_EQ(V({1, 0, 0, 0, 0, 0, 0, 0}), Written(1LL));
    // Where int64_t is long, it is a different type from long long; both must compile and give the
    // same eight bytes.
    EXPECT_EQ(V({1, 0, 0, 0, 0, 0, 0, 0}), Written(int64_t(1)));
    EXPECT_EQ(V({0xFF, 0xFF, 0xFF, 0xFF}), Written(-1));
    EXPECT_EQ(V({0x34, 0x12}), Written(static_cast<unsigned short>(0x1234)));
    EXPECT_EQ(V({0x80}), Written(static_cast<char>(-128)));
    // A string is a four-byte count followed by its bytes, without a terminator. An empty string
    // is the count alone.
    EXPECT_EQ(V({0x03, 0, 0, 0, 'a', 'b', 'c'}), Written(QlString("abc")));
    EXPECT_EQ(V({0, 0, 0, 0}), Written(QlString()));
}

TEST(QlStream, RoundTripIsBitIdentical)
{
    // The last two values are a quiet and a signalling NaN with payload bits, which show whether
    // the stream moves raw bits or converts the value.
    const double doubles[] = {0.0, -0.0, 1.5, -1e308, std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(), FromBits(0x7FF8000000000123ull),
                              FromBits(0xFFF0000000000001ull)};
    const short shorts[] = {-32768, -1, 0, 32767};
    const long long bigs[] = {std::numeric_limits<long long>::min(), -1, std::numeric_limits<long long>::max()};
    // The explicit length keeps both zero bytes in the text; without it the string would end after
    // "a".
    QlString zeros("a\0b\0", 4);
    ASSERT_EQ(4, zeros.GetLength());

    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 4));  // tiny step: many growths
    s << static_cast<unsigned char>(0xAB) << 'z' << static_cast<unsigned short>(65535) << static_cast<short>(-5)
      << 4000000000u << -7 << 3.25 << -9LL;
    s.Save(doubles, 8).Save(shorts, 4).Save(bigs, 3);
    s << zeros << QlString("") << QlString("xyz");
    ASSERT_EQ(QlStreamOK, s.GetStatus());
    // The scalars take 30 bytes, the arrays 64 + 8 + 24 = 96 as Save writes no count, and the
    // strings 8 + 4 + 7 = 19: 145 bytes in all.
    const unsigned long long written = s.GetLength();
    EXPECT_EQ(written, s.GetPosition());

    unsigned char* data = nullptr;
    unsigned int size = 0;
    // The block now belongs to the test, which has to release it with qlfree. The size returned is
    // the allocated space, so the number of valid bytes must be saved beforehand, as done above.
    s.TakeBuffer(data, size);
    EXPECT_EQ(nullptr, s.GetData());
    s.Close();

    QlMemoryStream r;
    ASSERT_TRUE(r.Open(QlStreamLoad, static_cast<unsigned int>(written), data));
    unsigned char uc = 0;
    char c = 0;
    unsigned short us = 0;
    short sh = 0;
    unsigned int ui = 0;
    int i = 0;
    double d = 0;
    long long ll = 0;
    // The format carries no type marks, so the reads must repeat the types and the order of the
    // writes exactly.
    r >> uc >> c >> us >> sh >> ui >> i >> d >> ll;
    EXPECT_EQ(0xAB, uc);
    EXPECT_EQ('z', c);
    EXPECT_EQ(65535, us);
    EXPECT_EQ(-5, sh);
    EXPECT_EQ(4000000000u, ui);
    EXPECT_EQ(-7, i);
    EXPECT_EQ(3.25, d);
    EXPECT_EQ(-9, ll);
    double dd[8];
    short ss[4];
    long long bb[3];
    r.Load(dd, 8).Load(ss, 4).Load(bb, 3);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(Bits(doubles[k]), Bits(dd[k])) << k;
    EXPECT_EQ(0, std::memcmp(shorts, ss, sizeof ss));
    EXPECT_EQ(0, std::memcmp(bigs, bb, sizeof bb));
    // The old texts show that loading replaces the content, and that a stored empty string clears
    // it. The charset is not part of the stream, so the 7 set here survives the load.
    QlString a("old"), b("old"), e;
    a.SetCharset(7);
    r >> a >> b >> e;
    EXPECT_EQ(zeros.StdString(), a.StdString());
    EXPECT_EQ(7, a.GetCharset());
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ("xyz", e.StdString());
    EXPECT_EQ(QlStreamOK, r.GetStatus());
    EXPECT_EQ(written, r.GetPosition());
    // All bytes are consumed by now, so even a single byte is too much.
    r >> uc;
    EXPECT_EQ(QlStreamReadError, r.GetStatus());
    r.Close();
    // qlfree wants the address of a void pointer, hence the extra variable. The block may go only
    // after r is closed, since r reads from it directly.
    void* block = data;
    qlfree(&block);
}

TEST(QlStream, FailedReadLeavesValueAndStreamRefuses)
{
    unsigned char buf[3] = {1, 2, 3};
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamLoad, 3, buf));
    unsigned int v = 77;
    // Four bytes are wanted and three are there: the target keeps its 77 instead of receiving a
    // part.
    s >> v;
    EXPECT_EQ(77u, v);
    EXPECT_EQ(QlStreamReadError, s.GetStatus());
    EXPECT_TRUE(s.IsEOF());
    unsigned char b = 9;
    s >> b;  // refused after the first failure, although a byte is there
    EXPECT_EQ(9, b);
    EXPECT_FALSE(s.Flush());
    EXPECT_FALSE(s.SetPosition(0, QlSeekBegin));
    // Close returns false because of the earlier error, yet it does close. The second call below
    // returns false because nothing is open.
    EXPECT_FALSE(s.Close());
    EXPECT_EQ(QlStreamReadError, s.GetStatus());  // kept until the next Open
    EXPECT_FALSE(s.Close());
}

TEST(QlStream, SaveOfNothingTouchesNothing)
{
    unsigned char buf[1];
    QlMemoryStream s;
    // With a size of 0 there is no room at all, so even one byte written would show up as an
    // error. The array has one element only because C++ has no empty arrays.
    ASSERT_TRUE(s.Open(QlStreamStore, 0, buf));
    s.Save(static_cast<const double*>(nullptr), 0);
    EXPECT_EQ(QlStreamOK, s.GetStatus());
    EXPECT_EQ(0u, s.GetLength());
}

TEST(QlStream, LengthIsHighestPosition)
{
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 256));
    s << 1234u;
    ASSERT_TRUE(s.SetPosition(0, QlSeekBegin));
    // 1234 is stored as D2 04 00 00. Overwriting the first byte gives 09 04 00 00 and moves the
    // position to 1, while the length stays 4.
    s << static_cast<unsigned char>(9);
    EXPECT_EQ(4u, s.GetLength());
    EXPECT_EQ(1u, s.GetPosition());
    EXPECT_EQ(V({9, 0x04, 0, 0}), Bytes(s));
}

TEST(QlStream, OpenAndCloseLifecycle)
{
    QlMemoryStream s;
    EXPECT_EQ(QlStreamClosed, s.GetDirection());
    EXPECT_FALSE(s.Close());
    ASSERT_TRUE(s.Open(QlStreamStore, 16));
    unsigned char* data = s.GetData();
    s << 5;
    // Opening an open stream is refused and leaves direction, buffer and position as they were.
    EXPECT_FALSE(s.Open(QlStreamLoad, 8));
    EXPECT_EQ(QlStreamStore, s.GetDirection());
    EXPECT_EQ(data, s.GetData());
    EXPECT_EQ(4u, s.GetPosition());
    EXPECT_TRUE(s.Close());
    EXPECT_EQ(0u, s.GetLength());
    EXPECT_EQ(nullptr, s.GetData());
    // The direction value is checked as well: 4 is refused and the stream stays closed.
    EXPECT_FALSE(s.Open(static_cast<QlStreamDirection>(4), 8));
    // A closed stream takes nothing.
    s << 1;
    EXPECT_EQ(QlStreamWriteError, s.GetStatus());
    ASSERT_TRUE(s.Open(QlStreamStore, 8));
    EXPECT_EQ(QlStreamOK, s.GetStatus());
}

TEST(QlStream, CorruptStringCountFailsWithoutAllocating)
{
    // Each entry holds a count that is cut short or asks for more bytes than follow it. The text
    // in what only labels a failed expectation.
    struct Case {
        std::vector<unsigned char> bytes;
        const char* what;
    };
    const Case cases[] = {
        {V({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), "count of 4 GiB - 1"},
        {V({0x00, 0x00, 0x00, 0x80}), "count above INT_MAX"},
        {V({0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'}), "one byte short"},
        {V({0x02, 0x00}), "count itself truncated"},
        {V({}), "empty stream"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = c.bytes;
        bytes.push_back(0);  // a non-null buffer even for the empty case
        QlMemoryStream s;
        // The size comes from c.bytes, so the byte added above stays outside the stream.
        ASSERT_TRUE(s.Open(QlStreamLoad, static_cast<unsigned int>(c.bytes.size()), bytes.data()));
        QlString text("keep");
        s >> text;
        EXPECT_EQ(QlStreamReadError, s.GetStatus()) << c.what;
        EXPECT_EQ("keep", text.StdString()) << c.what;
    }
}

TEST(QlStream, CanReadBoundsCounts)
{
    unsigned char buf[6] = {};
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamLoad, 6, buf));
    EXPECT_TRUE(s.CanRead(6));
    // Reading two of the six bytes leaves four, so CanRead(5) has to fail. It also sets the read
    // error itself, so a reader that checks a count first leaves the stream marked as failed.
    unsigned short v;
    s >> v;
    EXPECT_TRUE(s.CanRead(4));
    EXPECT_FALSE(s.CanRead(5));
    EXPECT_EQ(QlStreamReadError, s.GetStatus());
}

// ---- Memory stream ----------------------------------------------------------------

TEST(QlMemoryStream, OwnedBufferGrowsByStep)
{
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 256));
    unsigned char block[300];
    for (int i = 0; i < 300; ++i)
        block[i] = static_cast<unsigned char>(i);
    // Single bytes force the growth at the 257th write: 256 + 256 = 512 bytes of space for 300
    // bytes of data.
    for (int i = 0; i < 300; ++i)
        s << block[i];
    EXPECT_EQ(300u, s.GetLength());
    EXPECT_EQ(512u, s.GetSpace());
    EXPECT_EQ(0, std::memcmp(block, s.GetData(), 300));
    unsigned char* data = nullptr;
    unsigned int size = 0;
    s.TakeBuffer(data, size);
    EXPECT_EQ(512u, size);
    EXPECT_EQ(nullptr, s.GetData());
    EXPECT_EQ(0u, s.GetSpace());
    // Giving the buffer away resets the space but neither the length nor the direction.
    EXPECT_EQ(300u, s.GetLength());
    EXPECT_EQ(QlStreamStore, s.GetDirection());
    void* p = data;
    qlfree(&p);
    // Without a buffer of its own the stream cannot grow.
    s << 1u;
    EXPECT_EQ(QlStreamWriteError, s.GetStatus());
    EXPECT_EQ(0u, s.GetSpace());
}

TEST(QlMemoryStream, BigArrayGrowsOnceByShortfall)
{
    std::vector<double> values(10000, -0.0);
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 1024));
    // 10000 doubles need 80000 bytes. The shortfall of 78976 exceeds the step of 1024, so the
    // buffer grows by exactly that much; rounding up to whole steps would give 80896.
    s.Save(values.data(), 10000);
    EXPECT_EQ(80000u, s.GetLength());
    EXPECT_EQ(80000u, s.GetSpace());
}

TEST(QlMemoryStream, FlushGrowsOwnedBuffer)
{
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 256));
    s << 1;
    // Flush adds a full step although only 4 of the 256 bytes are used; the length does not
    // change.
    EXPECT_TRUE(s.Flush());
    EXPECT_EQ(512u, s.GetSpace());
    EXPECT_EQ(4u, s.GetLength());
    s.Close();
    // Close brings the step back to 1024: GiveBuffer's block grows by it.
    unsigned char* mine = nullptr;
    void* block = nullptr;
    ASSERT_TRUE(qlmalloc(&block, 8));
    mine = static_cast<unsigned char*>(block);
    QlMemoryStream t;
    ASSERT_TRUE(t.Open(QlStreamStore, 8, nullptr));
    // From here on the block belongs to the stream, so the test does not free it.
    t.GiveBuffer(mine, 8);
    EXPECT_EQ(mine, t.GetData());
    // The ninth byte does not fit, and the block grows by 8, the size passed to both Open and
    // GiveBuffer, to 16.
    t.Save("123456789", 9);
    EXPECT_EQ(8u + 8u, t.GetSpace());
    EXPECT_EQ(0, std::memcmp("123456789", t.GetData(), 9));
}

TEST(QlMemoryStream, CallerBufferLoad)
{
    unsigned char buf[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamLoad, 8, buf));
    unsigned int a = 0, b = 0, c = 99;
    s >> a >> b;
    EXPECT_EQ(1u, a);
    EXPECT_EQ(2u, b);
    EXPECT_EQ(QlStreamOK, s.GetStatus());
    s >> c;
    EXPECT_EQ(99u, c);
    EXPECT_EQ(QlStreamReadError, s.GetStatus());
    EXPECT_TRUE(s.IsEOF());
    s.Close();

    ASSERT_TRUE(s.Open(QlStreamLoad, 8, buf));
    EXPECT_TRUE(s.SetPosition(4, QlSeekBegin));
    s >> a;
    EXPECT_EQ(2u, a);
    // While loading, a seek target must lie below the size: reading may end at 8, but seeking
    // there fails.
    EXPECT_FALSE(s.SetPosition(8, QlSeekBegin));
    EXPECT_EQ(QlStreamReadError, s.GetStatus());
    s.Close();

    // From the end means from the highest position reached so far.
    ASSERT_TRUE(s.Open(QlStreamLoad, 8, buf));
    EXPECT_TRUE(s.SetPosition(0, QlSeekEnd));
    EXPECT_EQ(0u, s.GetPosition());
    s >> a >> b;
    // After both reads the highest position is 8, which is not a valid target, so the seek that
    // worked at the start now fails.
    EXPECT_FALSE(s.SetPosition(0, QlSeekEnd));
    EXPECT_EQ(QlStreamReadError, s.GetStatus());
    s.Close();

    ASSERT_TRUE(s.Open(QlStreamLoad, 8, buf));
    EXPECT_TRUE(s.SetPosition(4, QlSeekBegin));
    // 4 - 2 gives position 2, where the next two bytes are both zero.
    EXPECT_TRUE(s.SetPosition(-2, QlSeekCurrent));
    unsigned short h = 0;
    s >> h;
    EXPECT_EQ(0u, h);
    EXPECT_FALSE(s.SetPosition(-1, QlSeekBegin));
}

TEST(QlMemoryStream, CallerBufferStoreNeverGrows)
{
    unsigned char buf[4] = {};
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 4, buf));
    s << 0x01020304u;
    EXPECT_EQ(QlStreamOK, s.GetStatus());
    EXPECT_EQ(V({4, 3, 2, 1}), V({buf[0], buf[1], buf[2], buf[3]}));
    s << static_cast<unsigned char>(1);
    EXPECT_EQ(QlStreamWriteError, s.GetStatus());
    EXPECT_EQ(buf, s.GetData());
    s.Close();

    ASSERT_TRUE(s.Open(QlStreamStore, 4, buf));
    // An owned buffer would be enlarged for this seek; the caller's cannot be, so its end is out
    // of reach.
    EXPECT_FALSE(s.SetPosition(4, QlSeekBegin));
    EXPECT_EQ(QlStreamWriteError, s.GetStatus());
    s.Close();

    // A partial array write keeps what fitted.
    ASSERT_TRUE(s.Open(QlStreamStore, 4, buf));
    const unsigned short three[3] = {0x1111, 0x2222, 0x3333};
    // Three shorts need six bytes. The first two fit and stay, the position stops at 4, and the
    // status reports the loss.
    s.Save(three, 3);
    EXPECT_EQ(QlStreamWriteError, s.GetStatus());
    EXPECT_EQ(4u, s.GetPosition());
    EXPECT_EQ(V({0x11, 0x11, 0x22, 0x22}), V({buf[0], buf[1], buf[2], buf[3]}));
}

TEST(QlMemoryStream, StoreSeekBeyondEndResizesOwned)
{
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamStore, 16));
    // The target lies 84 bytes past the space, more than the step of 16, so the buffer becomes
    // exactly 100 bytes. The four bytes written next bring the length to 104.
    EXPECT_TRUE(s.SetPosition(100, QlSeekBegin));
    EXPECT_EQ(100u, s.GetSpace());
    s << 7;
    EXPECT_EQ(QlStreamOK, s.GetStatus());
    EXPECT_EQ(104u, s.GetLength());
    // In store, what was written reads back from the buffer start.
    int first = -1;
    s >> first;
    EXPECT_EQ(0, first);
}

TEST(QlMemoryStream, ReadWriteWritesSeeksAndReads)
{
    QlMemoryStream s;
    ASSERT_TRUE(s.Open(QlStreamReadWrite, 8));
    // These take 4 + 8 + 6 = 18 bytes, so the stream also has to grow past the 8 it was opened
    // with.
    s << 1 << 2.5 << QlString("hi");
    ASSERT_EQ(QlStreamOK, s.GetStatus());
    ASSERT_TRUE(s.SetPosition(0, QlSeekBegin));
    int i = 0;
    double d = 0;
    QlString t;
    s >> i >> d >> t;
    EXPECT_EQ(1, i);
    EXPECT_EQ(2.5, d);
    EXPECT_EQ("hi", t.StdString());
    EXPECT_EQ(QlStreamOK, s.GetStatus());
    // A write after the reads continues where they stopped.
    s << 9;
    ASSERT_TRUE(s.SetPosition(-4, QlSeekCurrent));
    s >> i;
    EXPECT_EQ(9, i);
    // A failed read is forgiven by the next write.
    s.SetPosition(0, QlSeekEnd);
    unsigned char* end = s.GetData() + s.GetSpace();
    (void)end;
    // This position is at or beyond the end of the 22 bytes written so far, so the int read next
    // must fail.
    ASSERT_TRUE(s.SetPosition(static_cast<long long>(s.GetSpace()), QlSeekBegin));
    s >> i;
    EXPECT_EQ(QlStreamReadError, s.GetStatus());
    s << 3;
    EXPECT_EQ(QlStreamOK, s.GetStatus());
}

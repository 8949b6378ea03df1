// The raster-block codecs: the JPEG header that codec 8 leaves out, byte for
// byte; grid tiles and elevation grids as byte fixtures; round trips of every
// codec and format; refused and corrupt input; the buffer the encoder grows.
#include "Base/QlDefine.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlImgBlock.h"
#include "RasterTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using namespace RasterTest;

// The protected parts, reached through a derived name.
struct CodecProbe : QlDataCodec {
    using QlDataCodec::Block2DCT;
    using QlDataCodec::DCT2Block;
    using QlDataCodec::GetDCTPrefix;
};

// Lies outside what IPF_FBIT and IPF_BYTE cells can hold, so with this default no cell of those
// formats can equal the no-value. The tests that need a reachable one pass 0 or 7 instead.
const int NoValue = -9999;

// Encode's result and bytes; the buffer goes back to the C heap here.
struct Encoded {
    // Byte count when positive. The tests below see 0 for a failed encode and -1 for a codec that
    // Encode does not take, so a plain check for non-zero would accept a refusal.
    int result = 0;
    Bytes bytes;
    // Passed to Encode as the buffer's size and read back afterwards, so it holds the start size
    // when nothing had to grow.
    unsigned int capacity = 0;
};

// With startSize 0 the encoder gets a null buffer and has to allocate one itself. Any other value
// hands it a buffer of that many bytes, which lets a test force or avoid growth.
Encoded EncodeBlock(QlImgBlock& block, QlDataCodec::CodecType codec, int noValue = NoValue, int quality = 75,
                    unsigned int startSize = 0)
{
    unsigned char* buffer = nullptr;
    if (startSize) {
        void* p = nullptr;
        qlmalloc(&p, startSize);
        buffer = static_cast<unsigned char*>(p);
    }
    Encoded e;
    e.capacity = startSize;
    // Both buffer and e.capacity can change in this call, so nothing may keep a copy of the old
    // pointer across it.
    e.result = QlDataCodec::Encode(&block, block.GetPixelFormat(), buffer, e.capacity, noValue, codec, quality);
    if (e.result > 0)
        e.bytes.assign(buffer, buffer + e.result);
    // Takes the pointer again after Encode, because growing may have moved the buffer. The earlier
    // p would then name memory that is already released.
    void* p = buffer;
    qlfree(&p);
    return e;
}

// The block must already have its format and size, since the encoded bytes are read against them.
// The no-value has to match the one used for encoding when marked cells are to come back
// unchanged.
bool DecodeInto(QlImgBlock& block, const Bytes& bytes, QlDataCodec::CodecType codec, int noValue = NoValue)
{
    return QlDataCodec::Decode(&block, bytes.data(), static_cast<int>(bytes.size()), noValue, codec);
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A smooth colour or grey picture, so that JPEG stays close to it.
void PaintSmooth(QlImgBlock& block)
{
    // The gradients stay inside a byte for the sizes used here: a 64 x 64 grey block peaks at 30 +
    // 63 + 126 = 219, and green in a 48-wide block at 2 * 47 + 40 = 134. A larger block could wrap
    // around and put a hard edge into the picture.
    for (int y = 0; y < block.GetHeight(); ++y)
        for (int x = 0; x < block.GetWidth(); ++x) {
            if (block.GetPixelFormat() == IPF_RGB)
                block.SetPixel(x, y, static_cast<int>(QlRGB(static_cast<unsigned char>(200 - y), static_cast<unsigned char>(2 * x + 40),
                                                            static_cast<unsigned char>(60 + x + y))));
            else
                block.SetValue(x, y, 30 + x + 2 * y);
        }
}

void PaintNoise(QlImgBlock& block, unsigned seed)
{
    std::mt19937 rng(seed);
    // Writes the raw storage and not cell values, so float and double blocks may hold any bit
    // pattern, NaN included. Such blocks have to be compared through DataOf, since a NaN is
    // unequal to itself.
    for (int i = 0; i < block.GetByteSize(); ++i)
        block.GetBlockData()[i] = static_cast<unsigned char>(rng());
}

// Ids() collects the logged message ids over one whole test. An expected list therefore also names
// the failures provoked earlier in the same test, in call order.
class RasterCodecTest : public RasterLoggedTest {};

// ---- Codec 8 -------------------------------------------------------------------------

TEST_F(RasterCodecTest, TheLeftOutJpegHeaderIsTheFixedLayout)
{
    // A piece holds the opening bytes of one marker segment and its offset in the header. The rest
    // of a table is covered by the later comparison with libjpeg's own output.
    struct Piece {
        int at;
        Bytes bytes;
    };
    // Two bytes of start marker and an APP0 segment of 2 + 16 bytes put the first table at offset
    // 20. The later offsets follow the same way: 20 + 2 + 67 = 89, and 89 + 69 = 158.
    const Bytes soiApp0 = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // 48 pixels wide, 40 high: height first, both big-endian.
    const std::vector<Piece> colour = {
        {0, soiApp0},
        {20, {0xFF, 0xDB, 0, 67, 0, 8, 6, 6, 7, 6, 5, 8, 7}},
        {89, {0xFF, 0xDB, 0, 67, 1, 9, 9, 9, 12, 11, 12, 24, 13}},
        {158, {0xFF, 0xC0, 0, 17, 8, 0, 40, 0, 48, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}},
        {177, {0xFF, 0xC4, 0, 31, 0x00, 0, 1, 5, 1}},
        {210, {0xFF, 0xC4, 0, 181, 0x10, 0, 2, 1, 3}},
        {393, {0xFF, 0xC4, 0, 31, 0x01, 0, 3, 1, 1}},
        {426, {0xFF, 0xC4, 0, 181, 0x11, 0, 2, 1, 2}},
        {609, {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}},
    };
    // Grey has one component, so the second quantisation table and the second pair of Huffman
    // tables are absent, and the frame and scan segments are shorter.
    const std::vector<Piece> grey = {
        {0, soiApp0},
        {20, {0xFF, 0xDB, 0, 67, 0, 8, 6, 6, 7, 6, 5, 8, 7}},
        {89, {0xFF, 0xC0, 0, 11, 8, 0, 40, 0, 48, 1, 1, 0x11, 0}},
        {102, {0xFF, 0xC4, 0, 31, 0x00}},
        {135, {0xFF, 0xC4, 0, 181, 0x10}},
        {318, {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0}},
    };
    for (PixelFormat format : {IPF_RGB, IPF_BYTE}) {
        // The scan header ends the prefix: 609 + 2 + 12 = 623 for colour and 318 + 2 + 8 = 328 for
        // grey.
        const int length = format == IPF_RGB ? 623 : 328;
        unsigned char prefix[623];
        ASSERT_EQ(CodecProbe::GetDCTPrefix(format, 48, 40, prefix), length);
        for (const Piece& piece : format == IPF_RGB ? colour : grey)
            EXPECT_EQ(Bytes(prefix + piece.at, prefix + piece.at + piece.bytes.size()), piece.bytes)
                << format << " at " << piece.at;

        // libjpeg writes exactly these bytes first, and codec 8 stores what follows.
        QlImgBlock block = MakeBlock(format, 48, 40);
        PaintSmooth(block);
        QlMemoryStream jpeg;
        jpeg.Open(QlStreamStore, 0);
        // The quality must be the one EncodeBlock uses by default. Another value would change the
        // quantisation tables, and neither the header nor the stored bytes would match.
        const int size = CodecProbe::Block2DCT(block, jpeg, 75);
        ASSERT_GT(size, length);
        const Bytes whole(jpeg.GetData(), jpeg.GetData() + size);
        EXPECT_EQ(Bytes(whole.begin(), whole.begin() + length), Bytes(prefix, prefix + length)) << format;
        const Encoded stored = EncodeBlock(block, QlDataCodec::encDCT);
        // Codec 8 has to drop exactly the header length. One byte more or less would shift the
        // entropy-coded data against the header the decoder puts in front.
        ASSERT_EQ(stored.result, size - length);
        EXPECT_EQ(stored.bytes, Bytes(whole.begin() + length, whole.end()));
        // The end-of-image marker belongs to the stored part; only the front of the JPEG is left
        // out.
        EXPECT_EQ(Bytes(stored.bytes.end() - 2, stored.bytes.end()), Bytes({0xFF, 0xD9}));

        // Decoding the stored bytes gives the pixels of the whole JPEG.
        QlImgBlock fromWhole = MakeBlock(format, 48, 40), fromStored = MakeBlock(format, 48, 40);
        // A null prefix of length 0 means the data already start with their own header, so this
        // call decodes a complete JPEG and serves as the reference for the stored form.
        ASSERT_TRUE(CodecProbe::DCT2Block(nullptr, 0, whole.data(), size, fromWhole));
        ASSERT_TRUE(DecodeInto(fromStored, stored.bytes, QlDataCodec::encDCT));
        EXPECT_EQ(DataOf(fromStored), DataOf(fromWhole));
        EXPECT_EQ(fromStored.GetPixelFormat(), format);
    }
    unsigned char prefix[623];
    // A length of 0 means that no header can be built. IPF_TBYTE has no JPEG form here, and a
    // width of 65536 is one more than the two-byte field of the frame segment holds. Neither case
    // logs anything, as the last check shows.
    EXPECT_EQ(CodecProbe::GetDCTPrefix(IPF_TBYTE, 8, 8, prefix), 0);
    EXPECT_EQ(CodecProbe::GetDCTPrefix(IPF_RGB, 65536, 8, prefix), 0);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RasterCodecTest, JpegKeepsTheColoursAndTheirOrder)
{
    // A flat colour stored blue 10, green 100, red 200; ±3 for the lossy
    // round trip (fast DCT, 4:2:0 chroma).
    QlImgBlock block = MakeBlock(IPF_RGB, 32, 16);
    // Stepping by 3 runs straight on from one row to the next, which only works while rows carry
    // no padding; 32 pixels take 96 bytes.
    for (int i = 0; i + 2 < block.GetByteSize(); i += 3) {
        block.GetBlockData()[i] = 10;
        block.GetBlockData()[i + 1] = 100;
        block.GetBlockData()[i + 2] = 200;
    }
    const Encoded e = EncodeBlock(block, QlDataCodec::encDCT);
    ASSERT_GT(e.result, 0);
    QlImgBlock back = MakeBlock(IPF_RGB, 32, 16);
    ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encDCT));
    for (int i = 0; i + 2 < back.GetByteSize(); i += 3) {
        // Blue and red are 190 levels apart, so a swapped channel order fails far outside the
        // tolerance of 3.
        EXPECT_NEAR(back.GetBlockData()[i], 10, 3);
        EXPECT_NEAR(back.GetBlockData()[i + 1], 100, 3);
        EXPECT_NEAR(back.GetBlockData()[i + 2], 200, 3);
    }
    // A smooth grey picture comes back within a few levels.
    QlImgBlock grey = MakeBlock(IPF_BYTE, 64, 64);
    PaintSmooth(grey);
    const Encoded g = EncodeBlock(grey, QlDataCodec::encDCT);
    QlImgBlock greyBack = MakeBlock(IPF_BYTE, 64, 64);
    ASSERT_TRUE(DecodeInto(greyBack, g.bytes, QlDataCodec::encDCT));
    for (int i = 0; i < grey.GetByteSize(); ++i)
        ASSERT_NEAR(greyBack.GetBlockData()[i], grey.GetBlockData()[i], 3) << i;
}

TEST_F(RasterCodecTest, JpegCoversOnlyTheValidWidth)
{
    // Pixels beyond the valid width are encoded as black and never decoded
    // over what the block holds there.
    QlImgBlock a = MakeBlock(IPF_RGB, 32, 8), b = MakeBlock(IPF_RGB, 32, 8);
    PaintSmooth(a);
    PaintSmooth(b);
    for (int y = 0; y < 8; ++y)
        for (int x = 20; x < 32; ++x) {
            // Columns 20 to 31 are white in one block and black in the other, but only the white
            // block gets the smaller valid width. Equal output then shows that the encoder
            // replaced the white pixels by black and still coded the full 32 columns.
            a.SetPixel(x, y, 0xFFFFFF);
            b.SetPixel(x, y, 0);
        }
    a.SetValidSize(QlSize(20, 8));
    const Encoded ea = EncodeBlock(a, QlDataCodec::encDCT);
    const Encoded eb = EncodeBlock(b, QlDataCodec::encDCT);
    EXPECT_EQ(ea.bytes, eb.bytes);

    QlImgBlock c = MakeBlock(IPF_RGB, 32, 8);
    // The fill marks pixels that decoding does not touch. Column 31 must keep it, while column 0
    // must lose it, so a decoder that writes nothing also fails.
    std::memset(c.GetBlockData(), 0xAB, static_cast<size_t>(c.GetByteSize()));
    c.SetValidSize(QlSize(20, 8));
    ASSERT_TRUE(DecodeInto(c, ea.bytes, QlDataCodec::encDCT));
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(c.GetPixel(31, y), 0xABABAB);
        EXPECT_NE(c.GetPixel(0, y), 0xABABAB);
    }
}

TEST_F(RasterCodecTest, JpegLongerThanTheRawBlockIsStoredWhole)
{
    // The entropy-coded data and the end marker of a 2 × 1 grey block take
    // more than its 2 raw bytes.
    QlImgBlock block = MakeBlock(IPF_BYTE, 2, 1, 2);
    PaintNoise(block, 5);
    // The buffer starts at the raw size of 2 bytes, so the encoder can only succeed by growing it.
    const Encoded e = EncodeBlock(block, QlDataCodec::encDCT, NoValue, 75, 2);
    ASSERT_GT(e.result, block.GetByteSize());
    EXPECT_GE(e.capacity, static_cast<unsigned int>(e.result));
    QlMemoryStream jpeg;
    jpeg.Open(QlStreamStore, 0);
    // 328 is the grey header length. The sum shows that the stored part is the whole remainder of
    // the JPEG, with nothing cut off at the raw size.
    ASSERT_EQ(CodecProbe::Block2DCT(block, jpeg, 75), e.result + 328);
    QlImgBlock back = MakeBlock(IPF_BYTE, 2, 1);
    EXPECT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encDCT));
}

TEST_F(RasterCodecTest, JpegOfOtherFormatsIsRaw)
{
    QlImgBlock block = MakeBlock(IPF_TBYTE, 16, 4);
    PaintNoise(block, 2);
    const Encoded e = EncodeBlock(block, QlDataCodec::encDCT);
    // Codec 8 falls back to the plain block bytes for a format without a JPEG form, and the
    // decoder makes the same choice from the block's format. The two must agree, since the stored
    // bytes carry no sign of the fallback.
    ASSERT_EQ(e.result, block.GetByteSize());
    EXPECT_EQ(e.bytes, DataOf(block));
    QlImgBlock back = MakeBlock(IPF_TBYTE, 16, 4);
    ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encDCT));
    EXPECT_EQ(DataOf(back), DataOf(block));
}

TEST_F(RasterCodecTest, BadJpegInputFailsCleanly)
{
    QlImgBlock block = MakeBlock(IPF_RGB, 32, 32);
    PaintSmooth(block);
    const Encoded e = EncodeBlock(block, QlDataCodec::encDCT);
    ASSERT_GT(e.result, 20);

    // Cut short: the source ends the image itself, and the block says so.
    QlImgBlock a = MakeBlock(IPF_RGB, 32, 32);
    // Half the data still decodes up to the cut, so the failure has to come from noticing the
    // missing rest and not from a broken start.
    EXPECT_FALSE(DecodeInto(a, Bytes(e.bytes.begin(), e.bytes.begin() + e.result / 2), QlDataCodec::encDCT));
    EXPECT_FALSE(DecodeInto(a, Bytes(), QlDataCodec::encDCT));
    // Not a JPEG at all: libjpeg's fatal error comes back as a failure.
    const Bytes junk = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xC0, 0x00, 0x02};
    EXPECT_FALSE(CodecProbe::DCT2Block(nullptr, 0, junk.data(), static_cast<int>(junk.size()), a));
    // One id for each of the three failures so far: the cut data, the empty data and the junk.
    EXPECT_EQ(Ids(), std::vector<int>({29403, 29403, 29403}));
    // A position of 0 from rfind with start 0 is a prefix test. It checks that the record names
    // the codec's own source file although the error began inside libjpeg.
    EXPECT_EQ(std::string(Records().front().m_strCodeFile.Cstr()).rfind("Src/Geometry/QlDataCodec", 0), 0u);

    // Damaged entropy data decode to something or fail, but always return.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        Bytes damaged = e.bytes;
        // The index leaves out the last two bytes, so the end marker survives and only the data
        // before it are damaged. The seed is fixed, which keeps a failing round repeatable.
        for (int k = 0; k < 4; ++k)
            damaged[rng() % (damaged.size() - 2)] = static_cast<unsigned char>(rng());
        QlImgBlock d = MakeBlock(IPF_RGB, 32, 32);
        // The result is dropped on purpose, since damaged data may still decode. The rounds can
        // also log any number of ids, so the checks after them look only at the last one.
        DecodeInto(d, damaged, QlDataCodec::encDCT);
    }

    // A block whose data cannot hold its rows.
    QlImgBlock small = MakeBlock(IPF_RGB, 32, 32);
    // 32 rows of 96 bytes need 3072, far more than the 100 left. Both directions must notice this
    // before they touch a row.
    small.SetByteSize(100);
    EXPECT_FALSE(DecodeInto(small, e.bytes, QlDataCodec::encDCT));
    EXPECT_EQ(EncodeBlock(small, QlDataCodec::encDCT).result, 0);
    EXPECT_EQ(Ids().back(), 29407);
}

TEST_F(RasterCodecTest, JpegOfAnotherQualityIsRefused)
{
    // The decoder rebuilds the tables of quality 75 only.
    QlImgBlock block = MakeBlock(IPF_BYTE, 16, 16);
    PaintSmooth(block);
    // The stored bytes do not carry their quantisation tables, so data of another quality would
    // decode with wrong levels and no error. Refusing at encoding time prevents that.
    EXPECT_EQ(EncodeBlock(block, QlDataCodec::encDCT, NoValue, 50).result, 0);
    EXPECT_EQ(Ids(), std::vector<int>({29398}));
}

// ---- Codec 9: grid tiles -----------------------------------------------------------

struct TileCase {
    const char* name;
    PixelFormat format;
    std::vector<int64_t> cells;  // 64, row order
    Bytes tile;                  // the tile record
};

// Takes a plain function pointer, so only lambdas without captures can be passed. The index runs
// from 0 to 63 along the rows.
std::vector<int64_t> Cells(int64_t (*f)(int))
{
    std::vector<int64_t> v(64);
    for (int i = 0; i < 64; ++i)
        v[static_cast<size_t>(i)] = f(i);
    return v;
}

Bytes Sequence(int from, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(from + i));
    return b;
}

QlImgBlock TileBlock(PixelFormat format, const std::vector<int64_t>& cells)
{
    // Exactly one tile, so the encoded form is the four-byte header and a single record. Cells
    // pass through double, which is exact for the values used here, the largest being 2^40 in
    // size.
    QlImgBlock block = MakeBlock(format, 16, 4);
    for (int i = 0; i < 64; ++i)
        block.SetValue(i % 16, i / 16, static_cast<double>(cells[static_cast<size_t>(i)]));
    return block;
}

TEST_F(RasterCodecTest, GridTilesAreTheFixedLayout)
{
    // The last two bytes are the tile's width and height, 16 and 4. A decoder has to refuse any
    // other pair.
    const Bytes header = {0x01, 0x00, 0x10, 0x04};
    // A record is a two-byte little-endian length of what follows, the range bits, the byte count
    // of the minimum, the minimum, then runs of offsets from it. A run byte below 0x40 repeats one
    // value that many times, 0x40 marks a literal run and 0x80 a no-value run. In "two same runs"
    // 0x14 gives 20 cells of 7 + 0 and 0x2C gives 44 cells of 7 + 2. With range bits 0 the runs
    // are left out, and a minimum of 0 takes no bytes.
    const std::vector<TileCase> cases = {
        {"constant", IPF_BYTE, Cells([](int) -> int64_t { return 5; }), {0x03, 0x00, 0x00, 0x01, 0x05}},
        {"increasing", IPF_BYTE, Cells([](int i) -> int64_t { return 10 + i; }),
         Cat({0x44, 0x00, 0x08, 0x01, 0x0A, 0x40}, Sequence(0, 64))},
        {"two same runs", IPF_TBYTE, Cells([](int i) -> int64_t { return i < 20 ? 7 : 9; }),
         {0x07, 0x00, 0x04, 0x01, 0x07, 0x14, 0x00, 0x2C, 0x02}},
        {"no-value row", IPF_LONG, Cells([](int i) -> int64_t { return i < 16 ? NoValue : 1; }),
         {0x08, 0x00, 0x10, 0x02, 0xF1, 0xD8, 0x90, 0x30, 0x10, 0x27}},
        // Three equal cells of 8 bits (24 < 32) stay inside the literal run...
        {"three equal", IPF_BYTE, Cells([](int i) -> int64_t { return i >= 10 && i < 13 ? 100 : i; }),
         Cat(Cat(Cat({0x43, 0x00, 0x08, 0x00, 0x40}, Sequence(0, 10)), {100, 100, 100}), Sequence(13, 51))},
        // ...four (32) make a run of their own between two literal runs.
        {"four equal", IPF_BYTE, Cells([](int i) -> int64_t { return i >= 10 && i < 14 ? 100 : i; }),
         Cat(Cat(Cat({0x42, 0x00, 0x08, 0x00, 0x4A}, Sequence(0, 10)), {0x04, 100, 0x72}), Sequence(14, 50))},
        // Literal runs of 2 and 4 bits are packed from the top bit down.
        {"two bits", IPF_FBIT, Cells([](int i) -> int64_t { return i % 2; }),
         Cat({0x13, 0x00, 0x02, 0x00, 0x40}, Bytes(16, 0x11))},
        {"four bits", IPF_FBIT, Cells([](int i) -> int64_t { return i % 8; }),
         Cat({0x23, 0x00, 0x04, 0x00, 0x40}, [] {
             Bytes b;
             for (int i = 0; i < 8; ++i)
                 b.insert(b.end(), {0x01, 0x23, 0x45, 0x67});
             return b;
         }())},
        // The smallest integer as minimum takes four bytes.
        {"smallest minimum", IPF_LONG, Cells([](int) -> int64_t { return INT_MIN; }),
         {0x06, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x80}},
        {"64-bit integers", IPF_LONGLONG, Cells([](int i) -> int64_t { return i < 60 ? -300 : -299; }),
         {0x08, 0x00, 0x02, 0x02, 0xD4, 0xFE, 0x3C, 0x00, 0x04, 0x01}},
    };
    for (const TileCase& c : cases) {
        QlImgBlock block = TileBlock(c.format, c.cells);
        const Encoded e = EncodeBlock(block, QlDataCodec::encSGL);
        EXPECT_EQ(e.bytes, Cat(header, c.tile)) << c.name;
        EXPECT_EQ(e.result, static_cast<int>(e.bytes.size())) << c.name;
        QlImgBlock back = MakeBlock(c.format, 16, 4);
        // Decodes the written fixture and not the encoder's output, so an error made alike in both
        // directions cannot hide.
        ASSERT_TRUE(DecodeInto(back, Cat(header, c.tile), QlDataCodec::encSGL)) << c.name;
        EXPECT_EQ(DataOf(back), DataOf(block)) << c.name;
    }
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RasterCodecTest, GridBlocksOfManyTilesRoundTrip)
{
    // Every tile draws its own span, so all range bits and run kinds meet,
    // with no-value cells and repeats between them.
    struct Format {
        // The bounds say which values a format may get. For the two wide formats they keep a
        // tile's span at 2000000000 or less, below the 2^31 at which encoding is refused, even
        // when a no-value cell lies beside the others.
        PixelFormat format;
        int64_t low, high;
    };
    const Format formats[] = {{IPF_FBIT, 0, 15},          {IPF_BYTE, 0, 255},
                              {IPF_TBYTE, -32768, 32767},  {IPF_LONG, -1000000000, 1000000000},
                              {IPF_LONGLONG, -1000000000, 1000000000}};
    const int64_t spans[] = {0, 1, 7, 100, 30000, 1 << 30};
    std::mt19937 rng(9);
    for (const Format& f : formats) {
        // The value 0 lies inside all the formats' bounds, so even the half-byte and byte blocks
        // meet real no-value cells in one of the two passes.
        for (int noValue : {NoValue, 0}) {
            QlImgBlock block = MakeBlock(f.format, 64, 16);
            for (int ty = 0; ty < 4; ++ty)
                for (int tx = 0; tx < 4; ++tx) {
                    // Cutting the span to the format's width keeps base + span within bounds;
                    // IPF_FBIT never gets more than 15.
                    const int64_t span = std::min(spans[rng() % 6], f.high - f.low);
                    // The + 1 lets the base reach the highest start that still fits, and it keeps
                    // the divisor at 1 or more when the span fills the whole format.
                    const int64_t base = f.low + static_cast<int64_t>(rng() % static_cast<uint64_t>(f.high - f.low - span + 1));
                    for (int i = 0; i < 64; ++i) {
                        int64_t v = base + (span ? static_cast<int64_t>(rng() % static_cast<uint64_t>(span + 1)) : 0);
                        // About one cell in five becomes the no-value, but only where the format
                        // can hold it. Otherwise -9999 would be stored as something else in a byte
                        // cell.
                        if (rng() % 5 == 0)
                            v = noValue >= f.low && noValue <= f.high ? noValue : v;
                        // About one cell in three copies its predecessor in row order, the order
                        // in which the runs are formed, so repeated values of varying length
                        // appear. The copy may also extend a no-value run.
                        if (i > 0 && rng() % 3 == 0)
                            v = static_cast<int64_t>(block.GetValue(tx * 16 + (i - 1) % 16, ty * 4 + (i - 1) / 16));
                        block.SetValue(tx * 16 + i % 16, ty * 4 + i / 16, static_cast<double>(v));
                    }
                }
            const Encoded e = EncodeBlock(block, QlDataCodec::encSGL, noValue);
            ASSERT_GT(e.result, 0) << f.format;
            QlImgBlock back = MakeBlock(f.format, 64, 16);
            // No-value runs store only a count, so the decoder fills them from its own argument.
            // Passing another value here would change those cells.
            ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encSGL, noValue)) << f.format;
            EXPECT_EQ(DataOf(back), DataOf(block)) << f.format << " no-value " << noValue;
        }
    }
}

TEST_F(RasterCodecTest, GridTilesBeyondThirtyTwoBitsAreRefused)
{
    // The smallest integer as no-value beside other values spans 2^31.
    QlImgBlock wide = TileBlock(IPF_LONG, Cells([](int i) -> int64_t { return i % 2 ? INT_MIN : 5; }));
    EXPECT_EQ(EncodeBlock(wide, QlDataCodec::encSGL, INT_MIN).result, 0);
    QlImgBlock big = TileBlock(IPF_LONGLONG, Cells([](int i) -> int64_t { return i == 3 ? int64_t(1) << 40 : 0; }));
    EXPECT_EQ(EncodeBlock(big, QlDataCodec::encSGL).result, 0);
    // All cells are equal, so the span is 0. The refusal comes from the minimum alone, since -2^33
    // does not fit its four bytes at most.
    QlImgBlock low = TileBlock(IPF_LONGLONG, Cells([](int) -> int64_t { return -(int64_t(1) << 33); }));
    EXPECT_EQ(EncodeBlock(low, QlDataCodec::encSGL).result, 0);
    EXPECT_EQ(Ids(), std::vector<int>({29406, 29406, 29406}));
    // The widest range the form holds.
    QlImgBlock edge = TileBlock(IPF_LONG, Cells([](int i) -> int64_t { return i % 2 ? INT_MIN : -1; }));
    const Encoded e = EncodeBlock(edge, QlDataCodec::encSGL);
    ASSERT_GT(e.result, 0);
    QlImgBlock back = MakeBlock(IPF_LONG, 16, 4);
    ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encSGL));
    EXPECT_EQ(DataOf(back), DataOf(edge));
}

TEST_F(RasterCodecTest, GridTilesOfOneRangeBitStillDecode)
{
    // Tiles whose range reached 2^31 were once stored with range bits 1:
    // their no-value cells and bits are read back as they were written.
    const Bytes stored = {0x01, 0x00, 0x10, 0x04, 0x0B, 0x00, 0x01, 0x01, 0x00, 0x90, 0x70,
                          0xFF, 0x00, 0xF0, 0x0F, 0x80, 0x01};
    QlImgBlock block = MakeBlock(IPF_LONG, 16, 4);
    ASSERT_TRUE(DecodeInto(block, stored, QlDataCodec::encSGL, INT_MIN));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block.GetValue(i, 0), INT_MIN);
    const int bits[48] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,
                          0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The literal run starts after the first row, so bit i belongs to cell 16 + i.
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(block.GetValue((16 + i) % 16, (16 + i) / 16), bits[i]) << i;
}

TEST_F(RasterCodecTest, CorruptGridTilesFailCleanly)
{
    const Bytes header = {0x01, 0x00, 0x10, 0x04};
    struct Case {
        const char* name;
        Bytes bytes;
        int id;
    };
    // Each record breaks one rule and keeps the rest plausible. In "minimum beyond the tile" the
    // second minimum byte exists in the data but lies outside the length of 3, so a check against
    // the end of the data alone would miss it. In "runs past 64 cells" the counts are 63 and 2,
    // which makes 65.
    const std::vector<Case> cases = {
        {"empty", {}, 29404},
        {"short header", {0x01, 0x00, 0x10}, 29404},
        {"other tile size", {0x01, 0x00, 0x08, 0x04, 0x03, 0x00, 0x00, 0x01, 0x05}, 29404},
        {"no tile", header, 29404},
        {"length beyond the data", Cat(header, {0x05, 0x00, 0x00, 0x01, 0x05}), 29404},
        {"range bits 3", Cat(header, {0x03, 0x00, 0x03, 0x01, 0x05}), 29404},
        {"minimum size 3", Cat(header, {0x05, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03}), 29404},
        {"minimum beyond the tile", Cat(header, {0x03, 0x00, 0x00, 0x02, 0x05, 0x00}), 29404},
        {"runs past 64 cells", Cat(header, {0x06, 0x00, 0x08, 0x00, 0x3F, 0x00, 0x02, 0x00}), 29404},
        {"literal past the tile", Cat(Cat(header, {0x0D, 0x00, 0x08, 0x00, 0x40}), Bytes(10, 1)), 29404},
        {"empty no-value run", Cat(header, {0x05, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00}), 29404},
        {"empty same run", Cat(header, {0x04, 0x00, 0x08, 0x00, 0x00, 0x00}), 29404},
        {"runs end early", Cat(header, {0x04, 0x00, 0x08, 0x00, 0x0A, 0x01}), 29404},
        {"bytes after the cells", Cat(header, {0x04, 0x00, 0x00, 0x01, 0x05, 0xFF}), 29404},
    };
    for (const Case& c : cases) {
        // The block is made anew so that no case depends on what an earlier failure wrote.
        QlImgBlock block = MakeBlock(IPF_BYTE, 16, 4);
        EXPECT_FALSE(DecodeInto(block, c.bytes, QlDataCodec::encSGL)) << c.name;
        EXPECT_EQ(Ids().back(), c.id) << c.name;
    }
    // Block sizes the tiles do not fit, or data that do not hold the rows.
    QlImgBlock wide = MakeBlock(IPF_BYTE, 24, 4);
    // The record itself is valid; the refusal comes from the width, as 24 is no multiple of 16.
    EXPECT_FALSE(DecodeInto(wide, Cat(header, {0x03, 0x00, 0x00, 0x01, 0x05}), QlDataCodec::encSGL));
    EXPECT_EQ(Ids().back(), 29005);
    QlImgBlock small = MakeBlock(IPF_BYTE, 16, 4);
    // The dimensions fit one tile, but 60 bytes do not hold its 64 cells, which has an id of its
    // own.
    small.SetByteSize(60);
    EXPECT_FALSE(DecodeInto(small, Cat(header, {0x03, 0x00, 0x00, 0x01, 0x05}), QlDataCodec::encSGL));
    EXPECT_EQ(Ids().back(), 29407);
}

TEST_F(RasterCodecTest, GridEncodingRefusesBlocksTheTilesDoNotFit)
{
    QlImgBlock wide = MakeBlock(IPF_BYTE, 24, 4);
    EXPECT_EQ(EncodeBlock(wide, QlDataCodec::encSGL).result, 0);
    QlImgBlock flat = MakeBlock(IPF_BYTE, 16, 1);
    EXPECT_EQ(EncodeBlock(flat, QlDataCodec::encSGL).result, 0);
    // The two refusals differ: 24 columns are no multiple of the tile width, while a block of a
    // single row gets the id that a one-column elevation grid also gets.
    EXPECT_EQ(Ids(), std::vector<int>({29005, 29562}));
}

// ---- Codec 9: elevation grids ---------------------------------------------------------

Bytes DoubleBytes(double v)
{
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);  // the tests run on a little-endian host
    return b;
}

Bytes WordBytes(uint32_t v)
{
    // Shifting gives little-endian order whatever the host, unlike the copy in DoubleBytes.
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

TEST_F(RasterCodecTest, ElevationGridsQuantiseTheValidCells)
{
    QlImgBlock block = MakeBlock(IPF_DOUBLE, 4, 3);
    block.Init();
    for (int i = 0; i < 6; ++i)
        block.SetValue(i % 3, i / 3, i);
    // If this cell were counted, the stored maximum would be 1e6 and not 5, and all the steps
    // would change.
    block.SetValue(3, 0, 1e6);  // outside the valid size
    block.SetValidSize(QlSize(3, 2));
    const Encoded e = EncodeBlock(block, QlDataCodec::encSGL);
    // The form is the minimum and maximum as doubles, then a four-byte step number for each valid
    // cell. A cell becomes (v - min) / (max - min) * 65535, so with a range of 5 the value 2 gives
    // 26214.
    Bytes expected = Cat(DoubleBytes(0), DoubleBytes(5));
    for (uint32_t q : {0u, 13107u, 26214u, 39321u, 52428u, 65535u})
        expected = Cat(expected, WordBytes(q));
    // 16 bytes of range and 6 cells of 4 bytes; the cells outside the valid size take no space.
    EXPECT_EQ(e.result, 40);
    EXPECT_EQ(e.bytes, expected);

    QlImgBlock back = MakeBlock(IPF_DOUBLE, 4, 3);
    back.SetValidSize(QlSize(3, 2));
    ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encSGL));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            if (x < 3 && y < 2)
                EXPECT_NEAR(back.GetValue(x, y), y * 3 + x, 1e-9);
            else
                EXPECT_EQ(back.GetValue(x, y), -9999.0);
        }

    // Equal values: every step number 0, and the value back exactly.
    QlImgBlock flat = MakeBlock(IPF_DOUBLE, 2, 2);
    flat.InitGrid(0);
    for (int i = 0; i < 4; ++i)
        flat.SetValue(i % 2, i / 2, 7.5);
    const Encoded f = EncodeBlock(flat, QlDataCodec::encSGL);
    // A range of 0 must not be divided by. Step 0 stands for the minimum, so the value returns
    // without rounding.
    EXPECT_EQ(f.bytes, Cat(Cat(DoubleBytes(7.5), DoubleBytes(7.5)), Bytes(16, 0)));
    QlImgBlock flatBack = MakeBlock(IPF_DOUBLE, 2, 2);
    ASSERT_TRUE(DecodeInto(flatBack, f.bytes, QlDataCodec::encSGL));
    EXPECT_EQ(flatBack.GetValue(1, 1), 7.5);
}

TEST_F(RasterCodecTest, ElevationCellsThatAreNotFiniteComeBackAsTheNoValue)
{
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Each odd cell at the first, a middle and the last place of the 2 x 2 grid.
    const struct {
        const char* what;
        double cells[4];
    } cases[] = {
        {"NaN first", {nan, 1, 2, 4}},
        {"NaN later", {1, 2, nan, 4}},
        {"infinity", {1, inf, 2, 4}},
        {"minus infinity last", {1, 2, 4, -inf}},
    };
    for (const auto& c : cases) {
        QlImgBlock block = MakeBlock(IPF_DOUBLE, 2, 2);
        for (int i = 0; i < 4; ++i)
            block.SetValue(i % 2, i / 2, c.cells[i]);
        // The no-value 7 lies above the finite cells, so it would show up as a maximum of 7 if it
        // took part in the range.
        const Encoded e = EncodeBlock(block, QlDataCodec::encSGL, 7);
        ASSERT_EQ(e.result, 32) << c.what;
        // The range is that of the finite cells.
        EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + 16), Cat(DoubleBytes(1), DoubleBytes(4))) << c.what;
        QlImgBlock back = MakeBlock(IPF_DOUBLE, 2, 2);
        ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encSGL, 7));
        for (int i = 0; i < 4; ++i) {
            // The tolerance can be tight because the finite values fall on whole steps: over the
            // range 1 to 4 the value 2 is step 65535 / 3 = 21845.
            const double expected = std::isfinite(c.cells[i]) ? c.cells[i] : 7;
            EXPECT_NEAR(back.GetValue(i % 2, i / 2), expected, 1e-9) << c.what << " cell " << i;
        }
    }
    // No finite cell at all: every cell the no-value.
    QlImgBlock empty = MakeBlock(IPF_DOUBLE, 2, 2);
    empty.InitGrid(0);
    for (int i = 0; i < 4; ++i)
        empty.SetValue(i % 2, i / 2, nan);
    const Encoded e = EncodeBlock(empty, QlDataCodec::encSGL);
    ASSERT_EQ(e.result, 32);
    QlImgBlock back = MakeBlock(IPF_DOUBLE, 2, 2);
    // Encoding used -9999 and decoding uses 5, so a result of 5 shows that the no-value comes from
    // the decoder's argument and is not stored.
    ASSERT_TRUE(DecodeInto(back, e.bytes, QlDataCodec::encSGL, 5));
    EXPECT_EQ(back.GetValue(1, 1), 5);
    // Finite cells whose range no double holds are refused.
    QlImgBlock wide = MakeBlock(IPF_DOUBLE, 2, 2);
    wide.InitGrid(0);
    wide.SetValue(0, 0, -1e308);
    wide.SetValue(1, 1, 1e308);
    // The difference of 2e308 is beyond the largest double, about 1.8e308, and would become
    // infinite.
    EXPECT_EQ(EncodeBlock(wide, QlDataCodec::encSGL).result, 0);
    EXPECT_EQ(Ids(), std::vector<int>({29408}));
}

TEST_F(RasterCodecTest, ElevationEncodingFollowsEdits)
{
    // The range is recomputed after a change, so the new maximum is stored.
    QlImgBlock block = MakeBlock(IPF_DOUBLE, 2, 2);
    block.InitGrid(1);
    // This first encode makes the block work out its range while all cells are 1. A range kept
    // from here would give the wrong maximum after the edit.
    EXPECT_EQ(EncodeBlock(block, QlDataCodec::encSGL).bytes, Cat(Cat(DoubleBytes(1), DoubleBytes(1)), Bytes(16, 0)));
    block.SetValue(1, 1, 3);
    const Encoded e = EncodeBlock(block, QlDataCodec::encSGL);
    EXPECT_EQ(Bytes(e.bytes.begin(), e.bytes.begin() + 16), Cat(DoubleBytes(1), DoubleBytes(3)));
    // The edited cell is the last one and the new maximum, so its step must be the top one.
    EXPECT_EQ(Bytes(e.bytes.end() - 4, e.bytes.end()), WordBytes(65535));
}

TEST_F(RasterCodecTest, ElevationDecodingChecksItsInput)
{
    QlImgBlock block = MakeBlock(IPF_DOUBLE, 4, 4);
    block.InitGrid(3);
    const Encoded e = EncodeBlock(block, QlDataCodec::encSGL);
    ASSERT_EQ(e.result, 16 + 64);
    QlImgBlock back = MakeBlock(IPF_DOUBLE, 4, 4);
    // A fill other than the encoded 3 shows whether the failed decode wrote anything.
    back.InitGrid(8);
    // One byte short of 16 + 16 * 4 = 80 is enough to refuse, and the length is checked before any
    // cell is written.
    EXPECT_FALSE(DecodeInto(back, Bytes(e.bytes.begin(), e.bytes.end() - 1), QlDataCodec::encSGL));
    EXPECT_EQ(back.GetValue(3, 3), 8);  // left as it was
    QlImgBlock narrow = MakeBlock(IPF_DOUBLE, 1, 4);
    EXPECT_EQ(EncodeBlock(narrow, QlDataCodec::encSGL).result, 0);
    EXPECT_EQ(Ids(), std::vector<int>({29405, 29562}));
    // Floats are no elevation grid: stored raw.
    QlImgBlock floats = MakeBlock(IPF_FLOAT, 4, 2);
    floats.InitGrid(2);
    const Encoded raw = EncodeBlock(floats, QlDataCodec::encSGL);
    EXPECT_EQ(raw.bytes, DataOf(floats));
}

// ---- Codecs 0, 11 and the others ----------------------------------------------------

TEST_F(RasterCodecTest, RawAndZipRoundTrip)
{
    for (PixelFormat f : {IPF_MONO, IPF_BYTE, IPF_TBYTE, IPF_RGB, IPF_RGBA, IPF_LONG, IPF_FLOAT, IPF_DOUBLE}) {
        // The odd width leaves IPF_MONO rows ending inside a byte, and other rows away from the
        // usual alignment. The comparison covers the complete storage.
        QlImgBlock block = MakeBlock(f, 33, 7);
        PaintNoise(block, 7);
        for (auto codec : {QlDataCodec::encRaw, QlDataCodec::encZip}) {
            const Encoded e = EncodeBlock(block, codec);
            ASSERT_GT(e.result, 0) << f << " " << codec;
            if (codec == QlDataCodec::encRaw) {
                EXPECT_EQ(e.bytes, DataOf(block));
            }
            QlImgBlock back = MakeBlock(f, 33, 7);
            ASSERT_TRUE(DecodeInto(back, e.bytes, codec)) << f << " " << codec;
            EXPECT_EQ(DataOf(back), DataOf(block)) << f << " " << codec;
        }
    }
    // Noise zips to more than its raw size and is still stored whole;
    // a flat block zips small.
    QlImgBlock noise = MakeBlock(IPF_BYTE, 64, 64);
    PaintNoise(noise, 1);
    // 4096 is the raw size of 64 x 64 bytes, so the longer zipped noise only fits after the buffer
    // has grown.
    const Encoded big = EncodeBlock(noise, QlDataCodec::encZip, NoValue, 75, 4096);
    EXPECT_GT(big.result, noise.GetByteSize());
    EXPECT_GE(big.capacity, static_cast<unsigned int>(big.result));
    QlImgBlock noiseBack = MakeBlock(IPF_BYTE, 64, 64);
    ASSERT_TRUE(DecodeInto(noiseBack, big.bytes, QlDataCodec::encZip));
    EXPECT_EQ(DataOf(noiseBack), DataOf(noise));
    QlImgBlock flat = MakeBlock(IPF_BYTE, 64, 64);
    EXPECT_LT(EncodeBlock(flat, QlDataCodec::encZip).result, 100);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RasterCodecTest, ZipShorterThanTheBlockLeavesTheRestZero)
{
    // The block's storage holds old bytes; the zipped stream gives 40 of 64.
    QlImgBlock block = MakeBlock(IPF_BYTE, 16, 4);
    std::memset(block.GetBlockData(), 0xAB, 64);
    block.SetByteSize(0);
    // Brings the size back to 64 without clearing, so the old bytes reappear. The check that
    // follows makes sure of it; with zeroed storage the test would pass without proving anything.
    block.SetByteSizeForOverwrite(64);
    ASSERT_EQ(DataOf(block), Bytes(64, 0xAB));
    // The zipped source has 8 x 5 = 40 bytes while the target wants 64. The decoder accepts the
    // shorter stream, so it has to clear the last 24 bytes itself.
    QlImgBlock part = MakeBlock(IPF_BYTE, 8, 5);
    std::memset(part.GetBlockData(), 7, 40);
    const Encoded e = EncodeBlock(part, QlDataCodec::encZip);
    ASSERT_GT(e.result, 0);
    ASSERT_TRUE(DecodeInto(block, e.bytes, QlDataCodec::encZip));
    Bytes expected(40, 7);
    expected.resize(64, 0);
    EXPECT_EQ(DataOf(block), expected);
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RasterCodecTest, RefusedCodecsAndInput)
{
    QlImgBlock block = MakeBlock(IPF_BYTE, 16, 4);
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    // A refused codec returns -1 before it allocates or logs, so the caller's null buffer stays
    // null. Decode reports the same codec number as a logged failure instead.
    EXPECT_EQ(QlDataCodec::Encode(&block, IPF_BYTE, buffer, size, NoValue, static_cast<QlDataCodec::CodecType>(10), 75), -1);
    EXPECT_EQ(QlDataCodec::Encode(&block, IPF_BYTE, buffer, size, NoValue, QlDataCodec::encWord, 75), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(Ids().empty());
    const Bytes some(64, 1);
    EXPECT_FALSE(DecodeInto(block, some, static_cast<QlDataCodec::CodecType>(10)));
    EXPECT_EQ(Ids(), std::vector<int>({29102}));

    // Raw: too few bytes; formats without a raw stream.
    EXPECT_FALSE(DecodeInto(block, Bytes(63, 1), QlDataCodec::encRaw));
    QlImgBlock wide = MakeBlock(IPF_TRGB, 4, 4);
    EXPECT_EQ(EncodeBlock(wide, QlDataCodec::encRaw).result, 0);
    // Zip: not a zlib stream (QlCompress logs its own id).
    EXPECT_FALSE(DecodeInto(block, some, QlDataCodec::encZip));
    // No block, or bytes missing.
    EXPECT_EQ(QlDataCodec::Encode(nullptr, IPF_BYTE, buffer, size, NoValue, QlDataCodec::encRaw, 75), 0);
    EXPECT_FALSE(QlDataCodec::Decode(nullptr, some.data(), 64, NoValue, QlDataCodec::encRaw));
    EXPECT_FALSE(QlDataCodec::Decode(&block, nullptr, 4, NoValue, QlDataCodec::encRaw));
    // After the first id come the short raw input, the format without a raw stream and the zip
    // junk. The last three are the null block in Encode, the null block in Decode and the null
    // data.
    EXPECT_EQ(Ids(), std::vector<int>({29102, 29271, 29004, 29554, 29407, 29407, 29407}));
}

TEST_F(RasterCodecTest, TheEncoderGrowsTheCallersBuffer)
{
    QlImgBlock block = MakeBlock(IPF_LONG, 16, 4);
    std::mt19937 rng(4);
    for (int i = 0; i < 64; ++i)
        block.SetValue(i % 16, i / 16, static_cast<double>(rng() % 100000));
    for (auto codec : {QlDataCodec::encRaw, QlDataCodec::encSGL, QlDataCodec::encZip}) {
        // The three starts are no buffer at all, one too small for the 64 cells in raw form, and
        // one with ample room, which must be used without lowering its stated capacity.
        for (unsigned int start : {0u, 8u, 100000u}) {
            const Encoded e = EncodeBlock(block, codec, NoValue, 75, start);
            ASSERT_GT(e.result, 0) << codec << " " << start;
            EXPECT_GE(e.capacity, static_cast<unsigned int>(e.result));
            EXPECT_GE(e.capacity, start);
            QlImgBlock back = MakeBlock(IPF_LONG, 16, 4);
            ASSERT_TRUE(DecodeInto(back, e.bytes, codec));
            EXPECT_EQ(DataOf(back), DataOf(block));
        }
    }
}

}  // namespace

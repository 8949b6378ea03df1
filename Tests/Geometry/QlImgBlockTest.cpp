// The raster block and the scan line: pixel and value tables per format,
// filling, extremes over the valid size, the stale value range, row copies,
// the raw stream and the scan line's own access and swaps.
#include "Base/QlColorset.h"
#include "Base/QlDefine.h"
#include "Base/QlImgToolkit.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlImgBlock.h"
#include "Geometry/QlImgScanline.h"
#include "RasterTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Qel;

namespace {

using namespace RasterTest;

// Checks how raster blocks and scan lines store pixels, mostly by writing through SetPixel or
// SetValue, comparing the raw bytes and reading back. SetPixel and GetPixel work on integers,
// SetValue and GetValue on doubles, and both pairs share one byte array whose rows may end in
// padding. Writes to a block mark it modified and make its cached value range stale, and the range
// is worked out again when next asked for. The block tests use this fixture to compare the ids
// logged by refused operations. The scan line tests at the end need no log and stand outside it.
class ImgBlockTest : public RasterLoggedTest {};

// A scan line of width pixels whose bytes hold them (or the bytes given).
QlImgScanline MakeLine(PixelFormat format, int width, int bytes = -1)
{
    QlImgScanline line;
    line.SetPixelFormat(format);
    line.SetWidth(width);
    // Format and width must be set before this, because the default size is derived from them. It
    // is not aligned as block rows are: 20 one-bit pixels take 3 bytes. Passing a smaller size
    // gives a line whose storage is shorter than its width.
    line.SetWidthBytes(bytes < 0 ? line.GetWidthBytes() : bytes);
    return line;
}

TEST_F(ImgBlockTest, PixelsStoreTheirBytesAndReadBack)
{
    struct Case {
        PixelFormat format;
        int x, y, value;
        int offset;          // first byte written
        Bytes bytes;         // bytes from there on
        int read;            // GetPixel afterwards
    };
    // One-bit pixels start at the high bit, so x 9 is 0x80 >> 1 = 0x40 in byte 1. Of two nibbles
    // the even x is the high one. Colours are stored blue first, and the fourth byte of IPF_RGBA
    // is written as 0 whatever the input holds. In 5-5-5, QlRGB(255, 0, 8) becomes 31 << 10 | 1 =
    // 0x7C01, low byte first.
    const Case cases[] = {
        {IPF_MONO, 0, 0, 1, 0, {0x80}, 1},
        {IPF_MONO, 9, 0, 5, 1, {0x40}, 1},
        {IPF_MONO, 3, 1, 1, 4 + 0, {0x10}, 1},  // row 1 starts at the 4-byte aligned stride
        {IPF_FBIT, 2, 0, 0xA, 1, {0xA0}, 0xA},
        {IPF_FBIT, 3, 0, 0x7, 1, {0x07}, 0x7},
        {IPF_BYTE, 5, 0, 0x1FF, 5, {0xFF}, 0xFF},
        {IPF_RGB, 0, 0, static_cast<int>(QlRGB(1, 2, 3)), 0, {3, 2, 1}, static_cast<int>(QlRGB(1, 2, 3))},
        {IPF_RGBA, 1, 0, static_cast<int>(QlRGB(9, 8, 7) | 0xFF000000u), 4, {7, 8, 9, 0}, static_cast<int>(QlRGB(9, 8, 7))},
        {IPF_LONG, 1, 0, -5, 4, {0xFB, 0xFF, 0xFF, 0xFF}, -5},
        // 16 bits: 5-5-5 in both directions, so a colour comes back.
        {IPF_TBYTE, 0, 0, static_cast<int>(QlRGB(0, 255, 0)), 0, {0xE0, 0x03}, static_cast<int>(QlRGB(0, 255, 0))},
        {IPF_TBYTE, 0, 0, static_cast<int>(QlRGB(255, 255, 255)), 0, {0xFF, 0x7F}, static_cast<int>(QlRGB(255, 255, 255))},
        {IPF_TBYTE, 1, 0, static_cast<int>(QlRGB(255, 0, 8)), 2, {0x01, 0x7C}, static_cast<int>(QlRGB(255, 0, 8))},
    };
    for (const Case& c : cases) {
        const std::string what = "format " + std::to_string(c.format) + " x " + std::to_string(c.x);
        QlImgBlock block = MakeBlock(c.format, 16, 2);
        EXPECT_TRUE(block.SetPixel(c.x, c.y, c.value)) << what;
        const Bytes data = DataOf(block);
        EXPECT_EQ(Bytes(data.begin() + c.offset, data.begin() + c.offset + c.bytes.size()), c.bytes) << what;
        EXPECT_EQ(block.GetPixel(c.x, c.y), c.read) << what;
        EXPECT_TRUE(block.IsModified()) << what;
    }
    // Successful writes and reads leave nothing in the log.
    EXPECT_TRUE(Ids().empty());
}

TEST_F(ImgBlockTest, FourBitWritesReplaceTheirNibbleAfterInit)
{
    // Init fills with 0xFF; writing an odd pixel must not keep old bits.
    QlImgBlock block = MakeBlock(IPF_FBIT, 16, 1);
    ASSERT_TRUE(block.Init());
    // Byte 0 goes from 0xFF to 0xF2. Merely or-ing the 2 into the old bits would leave 0xF in the
    // low nibble.
    EXPECT_TRUE(block.SetPixel(1, 0, 2));
    EXPECT_TRUE(block.SetValue(3, 0, 5.9));
    EXPECT_EQ(block.GetPixel(1, 0), 2);
    EXPECT_EQ(block.GetPixel(0, 0), 0xF);
    EXPECT_EQ(block.GetBlockData()[1], 0xF5);
    // 0x13 keeps its low four bits, 3, which replace the high nibble of 0xF2 and give 0x32. The
    // neighbour's 2 must survive.
    EXPECT_TRUE(block.SetPixel(0, 0, 0x13));  // cut to the nibble
    EXPECT_EQ(block.GetBlockData()[0], 0x32);
}

TEST_F(ImgBlockTest, PixelsOfOtherFormatsAreRefused)
{
    for (PixelFormat f : {IPF_FLOAT, IPF_DOUBLE, IPF_TRGB, IPF_LONGLONG}) {
        QlImgBlock block = MakeBlock(f, 4, 1);
        EXPECT_FALSE(block.SetPixel(0, 0, 1));
        // The block counts as modified even though the write was refused, so the flag alone does
        // not prove that a byte changed.
        EXPECT_TRUE(block.IsModified());
        EXPECT_EQ(block.GetPixel(0, 0), 0);
    }
    const auto records = Records();
    // Four formats give four records, although each was both written and read: a refused pair of
    // calls adds one record, not two.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].m_nResID, 30163u);
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // It leaves the rest of the file name open.
    EXPECT_EQ(std::string(records[0].m_strCodeFile.Cstr()).rfind("Src/Geometry/QlImgBlock", 0), 0u);
}

TEST_F(ImgBlockTest, ValuesTruncateAndCutToThePixel)
{
    struct Case {
        PixelFormat format;
        double in, out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integer formats drop the fraction and keep the bits that fit: 300.7 becomes 300 - 256 = 44
    // in a byte, and 17 becomes 1 in a nibble. 16 bits read back signed, so 40000 turns into
    // -25536. IPF_RGB reads back as an unsigned 24-bit number, IPF_RGBA as a signed one. A one-bit
    // pixel does not truncate: -0.5 sets it, while 1e-11 counts as zero.
    const Case cases[] = {
        {IPF_MONO, 1e-11, 0},        {IPF_MONO, -0.5, 1},       {IPF_FBIT, 9.9, 9},
        {IPF_FBIT, 17, 1},           {IPF_BYTE, 300.7, 44},     {IPF_BYTE, -1, 255},
        {IPF_BYTE, nan, 0},          {IPF_TBYTE, -2.7, -2},     {IPF_TBYTE, 40000, 40000 - 65536},
        {IPF_RGB, -1, 16777215},     {IPF_RGBA, -7.5, -7},      {IPF_LONG, 2147483648.0, -2147483648.0},
        {IPF_LONGLONG, -1e15, -1e15}, {IPF_FLOAT, 0.1, static_cast<float>(0.1)}, {IPF_DOUBLE, -9999.25, -9999.25},
    };
    for (const Case& c : cases) {
        QlImgBlock block = MakeBlock(c.format, 8, 2);
        // (7, 1) is the last pixel of the last row, so a wrong stride or pixel size would show
        // here. The pixel to its left must stay 0.
        EXPECT_TRUE(block.SetValue(7, 1, c.in)) << c.format << " " << c.in;
        EXPECT_EQ(block.GetValue(7, 1), c.out) << c.format << " " << c.in;
        EXPECT_EQ(block.GetValue(6, 1), 0) << c.format;
    }
    QlImgBlock other = MakeBlock(IPF_TRGB, 8, 2);
    EXPECT_FALSE(other.SetValue(0, 0, 1));
    EXPECT_EQ(Ids(), std::vector<int>({30163}));
}

TEST_F(ImgBlockTest, ValuesOutsideTheBlockAreRefusedButMarkModified)
{
    QlImgBlock block = MakeBlock(IPF_BYTE, 4, 3);
    for (auto xy : {std::make_pair(4, 0), std::make_pair(-1, 0), std::make_pair(0, 3), std::make_pair(0, -1)}) {
        // The flag is cleared before each attempt, so that each refused write has to set it anew.
        block.SetModifiedFlag(0);
        EXPECT_FALSE(block.SetValue(xy.first, xy.second, 1));
        EXPECT_TRUE(block.IsModified());
    }
    // This is a vector of four equal ids, one for each position outside the block.
    EXPECT_EQ(Ids(), std::vector<int>(4, 29370));
    // A block whose data were never sized refuses instead of writing.
    QlImgBlock empty;
    // Create records the dimensions but allocates no bytes. Position (1, 1) passes the range
    // check, so the write has to be stopped by the check on the data size, which logs a different
    // id.
    empty.Create(IPF_BYTE, 0, 0, 0, 0, 4, 4, QlSize(4, 4), nullptr, 0, 4);
    EXPECT_FALSE(empty.SetValue(1, 1, 1));
    EXPECT_EQ(Ids().back(), 29407);
}

TEST_F(ImgBlockTest, InitFillsEveryPixelOfEveryRow)
{
    QlImgBlock d = MakeBlock(IPF_DOUBLE, 3, 2);
    ASSERT_TRUE(d.Init());
    // 3 pixels of 8 bytes in 2 rows make 48 bytes, with no padding.
    EXPECT_EQ(d.GetByteSize(), 48);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(d.GetValue(x, y), -9999.0);
    QlImgBlock b = MakeBlock(IPF_BYTE, 5, 2);
    ASSERT_TRUE(b.Init());
    // The 16 bytes are two rows of 5 pixels padded to 8. For this format Init writes 0xFF over the
    // padding too, which InitGrid below does not do.
    EXPECT_EQ(DataOf(b), Bytes(16, 0xFF));
    QlImgBlock l = MakeBlock(IPF_LONG, 2, 2);
    ASSERT_TRUE(l.Init());
    EXPECT_EQ(l.GetPixel(1, 1), -9999);
    QlImgBlock f = MakeBlock(IPF_FLOAT, 2, 1);
    ASSERT_TRUE(f.Init());
    EXPECT_EQ(f.GetValue(1, 0), -9999.0);
    EXPECT_TRUE(f.IsModified());

    // Rows padded to 12 bytes: the fill reaches every pixel, never the padding.
    QlImgBlock g = MakeBlock(IPF_BYTE, 10, 3);
    ASSERT_EQ(g.GetWidthBytes(), 12);
    // Just the low byte of 0x1207 fits a pixel, so the expected value is 7.
    ASSERT_TRUE(g.InitGrid(0x1207));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(g.GetValue(x, y), 7) << x << "," << y;
        // Byte 10 of each 12-byte row is the first one after the pixels.
        EXPECT_EQ(g.GetBlockData()[y * 12 + 10], 0);
    }
    QlImgBlock w = MakeBlock(IPF_TBYTE, 3, 2);
    ASSERT_TRUE(w.InitGrid(-2));
    EXPECT_EQ(w.GetValue(2, 1), -2);
    QlImgBlock rgb = MakeBlock(IPF_RGB, 2, 2);
    rgb.Init();
    // InitGrid has no fill for colour pixels: it succeeds, but the 5 appears nowhere and the 16
    // bytes are 0, even after an earlier Init.
    ASSERT_TRUE(rgb.InitGrid(5));
    EXPECT_EQ(DataOf(rgb), Bytes(16, 0));

    QlImgBlock huge;
    // 4096 bytes per row times 1048576 rows is 2^32, which does not fit a 32-bit int and would
    // wrap to 0. Init has to notice this before sizing the array.
    huge.Create(IPF_BYTE, 0, 0, 0, 0, 1, 1 << 20, QlSize(1, 1), nullptr, 0, 1 << 12);
    EXPECT_FALSE(huge.Init());
    EXPECT_EQ(Ids(), std::vector<int>({29407}));
}

// A block of the given rows whose storage still holds 0xAB from an earlier,
// larger use, so bytes a fill skips show as 0xAB instead of 0.
QlImgBlock ImgBlockTestReused(PixelFormat format, int width, int height, int widthBytes)
{
    QlImgBlock block;
    block.Create(format, 0, 0, 0, 0, width, height, QlSize(width, height), nullptr, 0, widthBytes);
    // The 64 spare bytes make the earlier use larger than the later one, so that the later sizing
    // fits the storage already there.
    block.SetByteSize(widthBytes * height + 64);
    std::memset(block.GetBlockData(), 0xAB, static_cast<size_t>(block.GetByteSize()));
    // Size 0 drops the bytes from the count but keeps the allocation and its contents. The tests
    // built on this helper depend on that, since a fresh allocation would not show the 0xAB
    // pattern.
    block.SetByteSize(0);
    return block;
}

TEST_F(ImgBlockTest, InitOfReusedStorageReachesEveryByteAndZeroesThePadding)
{
    struct Case {
        PixelFormat format;
        int width, widthBytes;
        bool grid;
        double value;  // of every pixel
    };
    // Rows of 16 bytes: whole for 4 floats or 2 doubles, padded for 3
    // floats, 10 bytes or 1 double.
    const Case cases[] = {
        {IPF_FLOAT, 4, 16, false, -9999.0}, {IPF_FLOAT, 3, 16, false, -9999.0},
        {IPF_DOUBLE, 2, 16, false, -9999.0}, {IPF_DOUBLE, 1, 16, true, 17.0},
        {IPF_LONG, 3, 16, true, -3.0},       {IPF_BYTE, 10, 16, true, 9.0},
        {IPF_BYTE, 16, 16, true, 9.0},       {IPF_BYTE, 10, 16, false, 255.0},
    };
    for (const Case& c : cases) {
        QlImgBlock block = ImgBlockTestReused(c.format, c.width, 2, c.widthBytes);
        // Init takes no value, so in those cases the value in the table is the format's own
        // default: -9999 for floating point, 255 for a byte.
        ASSERT_TRUE(c.grid ? block.InitGrid(static_cast<int>(c.value)) : block.Init());
        ASSERT_EQ(block.GetByteSize(), 2 * c.widthBytes);
        // Bytes of a row that hold pixels. Three floats use 12 of the 16, so bytes 12 to 15 are
        // padding and have to be 0 rather than 0xAB.
        const int used = c.width * QlToolkit::GetBitCount(c.format) / 8;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(block.GetValue(x, y), c.value) << c.format << " " << c.width << " " << x;
            if (c.format == IPF_BYTE && !c.grid)
                continue;  // Init fills the whole array with 0xFF
            for (int b = used; b < c.widthBytes; ++b)
                EXPECT_EQ(block.GetBlockData()[y * c.widthBytes + b], 0) << c.format << " " << c.width << " " << b;
        }
    }
    // A format Init does not fill is cleared by the sizing.
    QlImgBlock wide = ImgBlockTestReused(IPF_TRGB, 2, 2, 12);
    // Success here does not mean that a default value was written. The array is sized to 2 rows of
    // 12 bytes, and the old 0xAB bytes must be gone.
    ASSERT_TRUE(wide.Init());
    EXPECT_EQ(DataOf(wide), Bytes(24, 0));
    QlImgBlock wideGrid = ImgBlockTestReused(IPF_TRGB, 2, 2, 12);
    ASSERT_TRUE(wideGrid.InitGrid(3));
    EXPECT_EQ(DataOf(wideGrid), Bytes(24, 0));
    EXPECT_TRUE(Ids().empty());
}

TEST_F(ImgBlockTest, SizingForOverwriteKeepsTheBytesThereAndClearsNone)
{
    QlImgBlock block = ImgBlockTestReused(IPF_BYTE, 8, 1, 8);
    // The caller promises to write every byte itself, because whatever the storage held before is
    // still readable.
    block.SetByteSizeForOverwrite(8);
    EXPECT_EQ(DataOf(block), Bytes(8, 0xAB));
    // A negative size is treated as empty, and an empty block gives a null data pointer.
    block.SetByteSizeForOverwrite(-1);
    EXPECT_EQ(block.GetByteSize(), 0);
    EXPECT_EQ(block.GetBlockData(), nullptr);
    // SetByteSize still gives new bytes 0 over the same storage.
    block.SetByteSize(8);
    EXPECT_EQ(DataOf(block), Bytes(8, 0));
}

TEST_F(ImgBlockTest, ExtremesScanTheValidSizeRowByRow)
{
    // A 4 × 4 double block of valid size 3 × 2: the fourth column and the
    // last two rows hold larger and smaller values that must not count.
    QlImgBlock d = MakeBlock(IPF_DOUBLE, 4, 4);
    // Inside the valid 3 × 2 part the values are x + 10y, from 0 up to 2 + 10 = 12. Elsewhere they
    // are 1000 or -1000, so a single pixel read too far changes the result.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            d.SetValue(x, y, (x < 3 && y < 2) ? x + 10 * y : (x + y) % 2 ? 1000 : -1000);
    d.SetValidSize(QlSize(3, 2));
    double maximum = 0, minimum = 0;
    ASSERT_TRUE(d.CalcuExtremum(maximum, minimum));
    EXPECT_EQ(maximum, 12);
    EXPECT_EQ(minimum, 0);

    // 16-bit rows of 3 pixels padded to 8 bytes: rows go by the width in
    // bytes, and the padding is never read.
    QlImgBlock w = MakeBlock(IPF_TBYTE, 3, 3);
    ASSERT_EQ(w.GetWidthBytes(), 8);
    std::memset(w.GetBlockData(), 0x7F, static_cast<size_t>(w.GetByteSize()));  // padding: 32639
    // The nine pixels get -4 to 4, which overwrites the fill everywhere except in the two padding
    // bytes of each row.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            w.SetValue(x, y, y * 3 + x - 4);
    ASSERT_TRUE(w.CalcuExtremum(maximum, minimum));
    EXPECT_EQ(maximum, 4);
    EXPECT_EQ(minimum, -4);

    // Bit and nibble blocks scan every pixel.
    QlImgBlock n = MakeBlock(IPF_FBIT, 4, 2);
    n.SetValue(3, 1, 9);
    n.SetValue(0, 0, 2);
    // The valid size does not limit this format: the 9 at (3, 1) lies outside 1 × 1 and still
    // becomes the maximum. The minimum 0 comes from pixels that were not written.
    n.SetValidSize(QlSize(1, 1));
    ASSERT_TRUE(n.CalcuExtremum(maximum, minimum));
    EXPECT_EQ(maximum, 9);
    EXPECT_EQ(minimum, 0);

    // 64-bit integers count too.
    QlImgBlock l = MakeBlock(IPF_LONGLONG, 2, 1);
    // The value lies beyond 32 bits, so a scan through int would lose it.
    l.SetValue(0, 0, -3e12);
    ASSERT_TRUE(l.CalcuExtremum(maximum, minimum));
    EXPECT_EQ(minimum, -3e12);

    // No answer for colour formats or data that do not hold the valid rows.
    maximum = minimum = 42;
    QlImgBlock rgb = MakeBlock(IPF_RGB, 2, 2);
    EXPECT_FALSE(rgb.CalcuExtremum(maximum, minimum));
    QlImgBlock small = MakeBlock(IPF_LONG, 4, 4);
    // Each row needs 16 bytes, so 8 bytes do not hold even one of the four valid rows.
    small.SetByteSize(8);
    EXPECT_FALSE(small.CalcuExtremum(maximum, minimum));
    QlImgBlock none;
    EXPECT_FALSE(none.CalcuExtremum(maximum, minimum));
    // Refused calls must leave both output arguments alone, so the 42 set before them is still
    // there.
    EXPECT_EQ(maximum, 42);
    EXPECT_EQ(minimum, 42);
}

TEST_F(ImgBlockTest, TheValueRangeIsRecomputedAfterEveryChange)
{
    QlImgBlock b = MakeBlock(IPF_LONG, 2, 2);
    EXPECT_EQ(b.GetMaxZ(), 0);  // a new block's range is stale
    EXPECT_FALSE(b.IsExtremumStale());
    // A write marks the range stale without computing it. The scan runs in the next GetMaxZ or
    // GetMinZ, so many writes in a row cost one scan.
    b.SetValue(1, 1, 50);
    EXPECT_TRUE(b.IsExtremumStale());
    EXPECT_EQ(b.GetMaxZ(), 50);
    b.SetPixel(0, 0, -3);
    EXPECT_EQ(b.GetMinZ(), -3);
    // Written through the data pointer, then reported by the owner.
    const int seventy = 70;
    // Offset 4 is pixel (1, 0). The block cannot see a write through the raw pointer, so the
    // maximum stays 50 until SetModifiedFlag(1) reports the change. Code that writes this way has
    // to make that call.
    std::memcpy(b.GetBlockData() + 4, &seventy, 4);
    EXPECT_EQ(b.GetMaxZ(), 50);
    b.SetModifiedFlag(1);
    EXPECT_EQ(b.GetMaxZ(), 70);
    // Clearing the flag, unlike setting it, does not make the range stale.
    b.SetModifiedFlag(0);
    EXPECT_FALSE(b.IsExtremumStale());
    b.Init();
    EXPECT_EQ(b.GetMaxZ(), -9999);
    QlImgScanline line = MakeLine(IPF_LONG, 2, 8);
    line.SetValue(0, 12);
    // Row 0 still holds -9999 from Init, so the new maximum 12 can come just from the copied row.
    b.SetScanline(1, line, 0, 0);
    EXPECT_EQ(b.GetMaxZ(), 12);
}

TEST_F(ImgBlockTest, ScanlinesCopyTheValidPartOfARow)
{
    QlImgBlock b = MakeBlock(IPF_BYTE, 20, 2);
    for (int x = 0; x < 20; ++x)
        b.SetValue(x, 1, x + 1);
    b.SetValidSize(QlSize(16, 2));
    QlImgScanline line = MakeLine(IPF_BYTE, 20);
    // The third argument is the offset in the line, the fourth the one in the block. From block
    // pixel 10 the valid width leaves 16 - 10 = 6 pixels, fewer than the 18 free in the line, so
    // 11 to 16 land at line positions 2 to 7.
    ASSERT_TRUE(b.GetScanline(1, line, 2, 10));
    const Bytes got(line.GetData(), line.GetData() + 20);
    EXPECT_EQ(got, Bytes({0, 0, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Back: n = min(valid width - block offset, line width - line offset).
    QlImgBlock t = MakeBlock(IPF_BYTE, 20, 2);
    t.SetValidSize(QlSize(16, 2));
    // Narrowing the line makes it the limit: min(16 - 12, 5 - 2) = 3. Line pixels 2 to 4, holding
    // 11, 12 and 13, go to block pixels 12 to 14.
    line.SetWidth(5);
    ASSERT_TRUE(t.SetScanline(0, line, 2, 12));
    EXPECT_TRUE(t.IsModified());
    const Bytes row(t.GetBlockData(), t.GetBlockData() + 20);
    EXPECT_EQ(row, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, 12, 13, 0, 0, 0, 0, 0}));

    // Colour rows by pixels of three bytes.
    QlImgBlock c = MakeBlock(IPF_RGB, 4, 1);
    c.SetPixel(3, 0, 0x010203);
    QlImgScanline cl = MakeLine(IPF_RGB, 4);
    // Both offsets count pixels, not bytes: block bytes 9 to 11 go to line bytes 3 to 5.
    ASSERT_TRUE(c.GetScanline(0, cl, 1, 3));
    EXPECT_EQ(cl.GetPixel(1), 0x010203);

    // 1-bit rows copy whole bytes, from the start of the block row only.
    QlImgBlock m = MakeBlock(IPF_MONO, 20, 1);
    m.SetPixel(17, 0, 1);
    QlImgScanline ml = MakeLine(IPF_MONO, 20);
    EXPECT_EQ(ml.GetWidthBytes(), 3);
    ASSERT_TRUE(m.GetScanline(0, ml, 0, 0));
    EXPECT_EQ(ml.GetPixel(17), 1);
    // An offset of 8 is a whole byte, yet one-bit rows refuse it as well. This call accounts for
    // the first id compared below, the two IPF_LONGLONG calls for the other two.
    EXPECT_FALSE(m.GetScanline(0, ml, 0, 8));
    QlImgBlock big = MakeBlock(IPF_LONGLONG, 2, 1);
    QlImgScanline bl;
    bl.SetPixelFormat(IPF_LONGLONG);
    EXPECT_FALSE(big.GetScanline(0, bl, 0, 0));
    EXPECT_FALSE(big.SetScanline(0, bl, 0, 0));
    EXPECT_EQ(Ids(), std::vector<int>({30086, 29098, 29098}));

    // A line too short for its copy is filled as far as it reaches.
    QlImgScanline shortLine = MakeLine(IPF_BYTE, 20, 3);
    // The line claims 20 pixels but has 3 bytes. The copy is cut to those bytes and still reports
    // success, so the result does not tell the caller that pixels are missing.
    EXPECT_TRUE(b.GetScanline(1, shortLine, 0, 0));
    EXPECT_EQ(shortLine.GetPixel(2), 3);
}

TEST_F(ImgBlockTest, TheRawStreamIsTheDataArray)
{
    for (PixelFormat f : {IPF_MONO, IPF_FBIT, IPF_BYTE, IPF_TBYTE, IPF_RGB, IPF_RGBA, IPF_LONG, IPF_FLOAT, IPF_DOUBLE}) {
        QlImgBlock a = MakeBlock(f, 7, 3);
        // Since 37 is odd, the pattern does not repeat within 256 bytes, and the largest block
        // here has 168. A shifted or swapped byte therefore shows. Padding bytes get the pattern
        // too, because the stream carries them.
        for (int i = 0; i < a.GetByteSize(); ++i)
            a.GetBlockData()[i] = static_cast<unsigned char>(i * 37 + 1);
        QlMemoryStream out;
        // The size passed on opening is no limit when the stream has its own storage: longer
        // blocks make it grow beyond 16 bytes.
        out.Open(QlStreamStore, 16);
        ASSERT_TRUE(a.SaveBlock(out)) << f;
        ASSERT_EQ(out.GetLength(), static_cast<unsigned long long>(a.GetByteSize())) << f;
        EXPECT_EQ(Bytes(out.GetData(), out.GetData() + out.GetLength()), DataOf(a)) << f;

        QlImgBlock b = MakeBlock(f, 7, 3);
        QlMemoryStream in;
        in.Open(QlStreamLoad, static_cast<unsigned int>(out.GetLength()), out.GetData());
        ASSERT_TRUE(b.LoadBlock(in)) << f;
        EXPECT_EQ(DataOf(b), DataOf(a)) << f;

        // Too few bytes: refused, the data untouched.
        QlImgBlock c = MakeBlock(f, 7, 3);
        QlMemoryStream part;
        // One byte is missing at the end. The block must find this out before it reads, since a
        // partial read would leave some of its zeros overwritten.
        part.Open(QlStreamLoad, static_cast<unsigned int>(out.GetLength() - 1), out.GetData());
        EXPECT_FALSE(c.LoadBlock(part)) << f;
        EXPECT_EQ(DataOf(c), Bytes(c.GetByteSize(), 0)) << f;
    }
    for (PixelFormat f : {IPF_TRGB, IPF_LONGLONG}) {
        QlImgBlock a = MakeBlock(f, 2, 2);
        QlMemoryStream out;
        out.Open(QlStreamStore, 16);
        // An unsupported format is refused before the first byte goes out, so the stream stays
        // empty.
        EXPECT_FALSE(a.SaveBlock(out));
        EXPECT_FALSE(a.LoadBlock(out));
        EXPECT_EQ(out.GetLength(), 0u);
    }
    // A stream without room reports the failure.
    QlImgBlock a = MakeBlock(IPF_BYTE, 8, 2);
    unsigned char room[4];
    QlMemoryStream fixed;
    // Opened over the caller's buffer, the stream cannot grow, and 16 bytes do not fit into 4.
    // SaveBlock has to pass that failure on.
    fixed.Open(QlStreamStore, sizeof room, room);
    EXPECT_FALSE(a.SaveBlock(fixed));
}

TEST_F(ImgBlockTest, CopiesTakeTheDataAndShareTheColourSet)
{
    // Blocks keep just a pointer to the colour set and a copy takes the same pointer, so the set
    // has to outlive them. Declaring it first makes it the last to be destroyed.
    QlColorset colours;
    QlImgBlock a;
    // Mind the order of the arguments: row, column, y offset, x offset, width, height. The valid
    // size, colour set, initial flag and bytes per row follow.
    a.Create(IPF_BYTE, 3, 4, 512, 768, 8, 2, QlSize(5, 2), &colours, 1, 8);
    a.SetBounds(QlRect2D(1, 2, 3, 0));
    a.SetPixel(1, 1, 9);
    QlImgBlock b(a);
    EXPECT_EQ(b.GetColorset(), &colours);
    EXPECT_EQ(DataOf(b), DataOf(a));
    EXPECT_NE(b.GetBlockData(), a.GetBlockData());
    EXPECT_EQ(b.GetRow(), 3);
    EXPECT_EQ(b.GetColumn(), 4);
    EXPECT_EQ(b.GetYOffset(), 512);
    EXPECT_EQ(b.GetXOffset(), 768);
    EXPECT_EQ(b.GetValidSize(), QlSize(5, 2));
    EXPECT_EQ(b.GetInitFlag(), 1);
    EXPECT_EQ(b.GetBounds().top, 2);
    // The copy takes over the modified state of its source, which SetPixel had set.
    EXPECT_TRUE(b.IsModified());
    QlImgBlock c;
    c = a;
    EXPECT_EQ(c.GetPixel(1, 1), 9);
    // Emptying the copy must not reach the source, which still has its 9 at (1, 1).
    c.Empty();
    EXPECT_EQ(c.GetByteSize(), 0);
    EXPECT_EQ(c.GetBlockData(), nullptr);
    EXPECT_EQ(a.GetPixel(1, 1), 9);

    QlImgBlock fresh;
    EXPECT_EQ(fresh.GetByteSize(), 0);
    EXPECT_EQ(fresh.GetValidSize(), QlSize(0, 0));
    EXPECT_EQ(fresh.GetBounds().right, 0);
    EXPECT_FALSE(fresh.IsModified());
    EXPECT_EQ(fresh.GetColorset(), nullptr);
    // Resize succeeds on a block without data and marks it modified.
    EXPECT_TRUE(fresh.Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_TRUE(fresh.IsModified());

    QlImgBlocks blocks;
    blocks.SetBlockSize(3);
    blocks[1] = &a;
    // Copying the array copies pointers, not blocks. Here a lives on the stack and is entered in
    // both arrays, so neither may free its entries. Entries that were not set are null.
    QlImgBlocks copy(blocks);
    EXPECT_EQ(copy.GetSize(), 3);
    EXPECT_EQ(copy[1], &a);
    EXPECT_EQ(copy[0], nullptr);
}

// ---- Scan lines ----------------------------------------------------------------------

TEST(ImgScanlineTest, PixelsAndValuesPerFormat)
{
    struct Case {
        PixelFormat format;
        int pixelIn;
        Bytes bytes;      // of pixel 1 after SetPixel(1, pixelIn)
        int pixelOut;
        double valueIn, valueOut;
    };
    // Scan lines differ from blocks in places. A 16-bit pixel is stored as it is, without 5-5-5
    // packing: 0xFFFE reads back unsigned through GetPixel, whereas GetValue is signed and gives
    // -2. IPF_LONGLONG, IPF_FLOAT and IPF_DOUBLE also take pixels here, so the integer 3 becomes
    // the float bytes 0, 0, 0x40, 0x40. The one-bit value 0.9 truncates to 0.
    const Case cases[] = {
        {IPF_MONO, 7, {0x40}, 1, 0.9, 0},
        {IPF_FBIT, 0xC, {0x0C}, 0xC, 3.5, 3},
        {IPF_BYTE, 0x1AB, {0xAB}, 0xAB, 200.2, 200},
        {IPF_TBYTE, 0xFFFE, {0xFE, 0xFF}, 0xFFFE, -2.5, -2},
        {IPF_RGB, 0x010203, {1, 2, 3}, 0x010203, 70000, 70000},
        {IPF_RGBA, 0x7F010203, {1, 2, 3, 0}, 0x010203, -3, -3},
        {IPF_LONGLONG, -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2, 5e12, 5e12},
        {IPF_LONG, -9, {0xF7, 0xFF, 0xFF, 0xFF}, -9, 12.9, 12},
        {IPF_FLOAT, 3, {0, 0, 0x40, 0x40}, 3, 0.5, 0.5},
        {IPF_DOUBLE, -4, {0, 0, 0, 0, 0, 0, 0x10, 0xC0}, -4, -0.25, -0.25},
    };
    for (const Case& c : cases) {
        QlImgScanline line;
        EXPECT_EQ(line.GetPixelFormat(), IPF_MONO);
        line.SetPixelFormat(c.format);
        line.SetWidth(3);
        // The getter derives the size from format and width, and passing it back to the setter
        // allocates the bytes. Without this step there is nothing to write to.
        line.SetWidthBytes(line.GetWidthBytes());
        EXPECT_TRUE(line.SetPixel(1, c.pixelIn)) << c.format;
        EXPECT_EQ(line.GetPixel(1), c.pixelOut) << c.format;
        const int bits = QlToolkit::GetBitCount(c.format);
        // The byte where pixel 1 starts. Pixels smaller than a byte share byte 0 with pixel 0.
        const int at = bits >= 8 ? bits / 8 : 0;
        EXPECT_EQ(Bytes(line.GetData() + at, line.GetData() + at + c.bytes.size()), c.bytes) << c.format;
        EXPECT_TRUE(line.SetValue(2, c.valueIn)) << c.format;
        EXPECT_EQ(line.GetValue(2), c.valueOut) << c.format;
    }
    QlImgScanline other = MakeLine(IPF_TRGB, 2);
    EXPECT_EQ(other.GetWidthBytes(), 12);
    // For this format SetPixel reports success but the pixel reads back as 0, while SetValue
    // refuses. Callers cannot take the result of SetPixel as proof of a write.
    EXPECT_TRUE(other.SetPixel(0, 5));
    EXPECT_FALSE(other.SetValue(0, 5));
    EXPECT_EQ(other.GetPixel(0), 0);
    EXPECT_EQ(other.GetValue(0), 0);
}

TEST(ImgScanlineTest, SwapsTouchWholePixelsOnly)
{
    QlImgScanline rgb;
    rgb.SetPixelFormat(IPF_RGB);
    // Seven bytes are two pixels and one byte over. The swap goes by the size in bytes, since no
    // width is set, and has to leave the 7 alone.
    rgb.SetWidthBytes(7);
    for (int i = 0; i < 7; ++i)
        rgb.GetData()[i] = static_cast<unsigned char>(i + 1);
    rgb.SwapBlueRed();
    EXPECT_EQ(Bytes(rgb.GetData(), rgb.GetData() + 7), Bytes({3, 2, 1, 6, 5, 4, 7}));

    QlImgScanline rgba;
    rgba.SetPixelFormat(IPF_RGBA);
    rgba.SetWidthBytes(8);
    for (int i = 0; i < 8; ++i)
        rgba.GetData()[i] = static_cast<unsigned char>(i);
    // Bytes 0 and 2 of each pixel change places, and the fourth byte, 3 and then 7, keeps its
    // position.
    rgba.SwapBlueRed();
    EXPECT_EQ(Bytes(rgba.GetData(), rgba.GetData() + 8), Bytes({2, 1, 0, 3, 6, 5, 4, 7}));

    QlImgScanline wide;
    wide.SetPixelFormat(IPF_TRGB);
    wide.SetWidthBytes(6);
    for (int i = 0; i < 6; ++i)
        wide.GetData()[i] = static_cast<unsigned char>(i);
    // Channels are two bytes wide here and move as pairs: 0, 1 and 4, 5 trade places without being
    // reversed inside.
    wide.SwapBlueRed();
    EXPECT_EQ(Bytes(wide.GetData(), wide.GetData() + 6), Bytes({4, 5, 2, 3, 0, 1}));

    QlImgScanline grey;
    grey.SetPixelFormat(IPF_BYTE);
    grey.SetWidthBytes(3);
    grey.SetPixel(0, 1);
    // A single-channel line has no blue and red to exchange, so the bytes change just through the
    // mirroring that follows: 1, 0, 0 becomes 0, 0, 1.
    grey.SwapBlueRed();
    grey.SwapLeftRight();
    EXPECT_EQ(Bytes(grey.GetData(), grey.GetData() + 3), Bytes({0, 0, 1}));
    rgb.SwapLeftRight();
    EXPECT_EQ(rgb.GetData()[0], 3);

    QlImgScanline copy(rgb);
    EXPECT_EQ(copy.GetPixelFormat(), IPF_RGB);
    EXPECT_EQ(Bytes(copy.GetData(), copy.GetData() + 7), Bytes(rgb.GetData(), rgb.GetData() + 7));
}

}  // namespace

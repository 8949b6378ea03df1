// The BMP reader and writer: round trips of every depth, GDAL's BMP driver
// as an independent reader, and files whose bytes the tests write (RLE
// streams, core headers, colour tables, broken headers).
#include "FileParser/QlFileRasterBmp.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/QlLogFile.h"
#include "Geometry/QlImgScanline.h"
#include "RasterFileTestImage.h"

using namespace Qel;

namespace {

using BmpTestBytes = std::vector<unsigned char>;

// Gives each test a fresh temporary directory and a log held in memory, so files and logged ids
// from one test cannot reach the next. The helpers turn short names into paths in that directory.
class QlFileRasterBmpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and m_dir is copied only after the call has succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "bmptestXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The log is opened before any reader or writer runs, because tests compare the complete
        // list of ids logged so far.
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
        log.SetLevel(QlLogFile::LogDebug);
    }
    void TearDown() override
    {
        QlLogFile::GetInstance(true).Close(1);
        // With an error_code argument remove_all reports trouble through ec instead of throwing,
        // so a failed cleanup does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The stream is a temporary that dies at the end of the statement, so the bytes are flushed
    // and the file is closed before the path goes to a reader. An existing file of that name is
    // replaced.
    std::string Write(const std::string& name, const BmpTestBytes& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }
    // A file that cannot be opened gives an empty vector, not an error, so callers assert the size
    // before they index into the result.
    static BmpTestBytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return BmpTestBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Returns the nonzero ids of everything logged so far in this test, without clearing the log.
    // Each id is inserted at the front, which turns the order of the query result round.
    static std::vector<int> BmpTestLoggedIds()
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
    std::string m_dir;
};

// Appends v in n bytes, low byte first: 0x0102 in 2 bytes becomes 02 01. Bytes past the fourth are
// written as 0 because v has no more bits to shift out, and an n of zero or less appends nothing.
void BmpTestPut(BmpTestBytes& b, unsigned int v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(i < 4 ? static_cast<unsigned char>(v >> (8 * i)) : 0);
}

// A file header and a 40-byte (or 12-byte core) info header, the colour
// table and the data; offset 0 puts the data right after the table.
BmpTestBytes BmpTestFile(int width, int height, int bits, int compression, unsigned int used,
                         const std::vector<unsigned int>& table, const BmpTestBytes& data, bool core = false,
                         unsigned int offset = 0, unsigned int infoSize = 40)
{
    // Signature, file size, reserved bytes and data offset make the 14-byte file header. The file
    // size stays 0, so a test that opens such a file also requires the reader not to depend on
    // that field.
    BmpTestBytes b = {'B', 'M'};
    BmpTestPut(b, 0, 4);
    BmpTestPut(b, 0, 4);
    const unsigned int entry = core ? 3 : 4;
    const unsigned int size = core ? 12 : infoSize;
    // Two colours after a 40-byte header put the data at 14 + 40 + 2 * 4 = 62; after a core header
    // it is 14 + 12 + 2 * 3 = 32.
    BmpTestPut(b, offset ? offset : 14 + size + static_cast<unsigned int>(table.size()) * entry, 4);
    BmpTestPut(b, size, 4);
    if (core) {
        BmpTestPut(b, static_cast<unsigned int>(width), 2);
        BmpTestPut(b, static_cast<unsigned int>(height), 2);
        BmpTestPut(b, 1, 2);
        BmpTestPut(b, static_cast<unsigned int>(bits), 2);
    } else {
        BmpTestPut(b, static_cast<unsigned int>(width), 4);
        // A negative height keeps its two's complement pattern: -2 is stored as fe ff ff ff, which
        // marks a top-down image.
        BmpTestPut(b, static_cast<unsigned int>(height), 4);
        BmpTestPut(b, 1, 2);
        BmpTestPut(b, static_cast<unsigned int>(bits), 2);
        BmpTestPut(b, static_cast<unsigned int>(compression), 4);
        // These 12 bytes are the image size and the two resolutions, all left 0, so the length of
        // an RLE stream is not stated in the header either.
        BmpTestPut(b, 0, 12);
        BmpTestPut(b, used, 4);
        BmpTestPut(b, 0, 4);
        // Fills headers longer than 40 bytes with zeros, 68 of them for size 108. For the broken
        // sizes 0 and 16 the count is negative and nothing is added: 40 bytes are still written
        // and only the size field is wrong.
        BmpTestPut(b, 0, static_cast<int>(size) - 40);
    }
    for (unsigned int c : table)
        BmpTestPut(b, c, static_cast<int>(entry));
    // The gap is filled with 0xee so that a reader which ignored the offset would return 0xee
    // pixels. Sixteen colours end at 14 + 40 + 64 = 118, so offset 200 leaves 82 such bytes. The
    // offset must not lie below the end of the table, as resize would then cut it off.
    if (offset)
        b.resize(offset, 0xee);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The rows of the reader in file order, each of the scan line's byte count.
std::vector<BmpTestBytes> BmpTestRows(QlFileRasterBmp& reader, int bytes)
{
    std::vector<BmpTestBytes> rows;
    // BeginRead selects the band before the first row. The checks are EXPECT because a function
    // that returns a value cannot use ASSERT.
    EXPECT_TRUE(reader.BeginRead(1));
    for (int r = 0; r < reader.GetHeight(); ++r) {
        // A new scan line for each row keeps the bytes of one row from passing as the result of
        // the next.
        QlImgScanline line;
        line.SetPixelFormat(reader.GetPixelFormat());
        line.SetWidth(reader.GetWidth());
        line.SetWidthBytes(bytes);
        EXPECT_TRUE(reader.ReadScanLine(line, r, 1)) << r;
        rows.emplace_back(line.GetData(), line.GetData() + bytes);
    }
    return rows;
}

// Bytes that hold pixels, rounded up but without the padding to four bytes: 5 pixels take 1 byte
// at 1 bit, (20 + 7) / 8 = 3 at 4 bits and 15 at 24 bits.
int BmpTestRowBytes(int width, int bits)
{
    return (width * bits + 7) / 8;
}

TEST_F(QlFileRasterBmpTest, EveryDepthRoundTripsAndGdalReadsTheSamePixels)
{
    // Five pixels leave unused bits at 1 and 4 bits, and padding bytes at each depth except 32,
    // where the 20-byte row already is a multiple of four.
    const int width = 5, height = 3;
    const struct {
        int bits;
        // Where the pixels start: 14 + 40 bytes of headers plus four bytes for each of the 2^bits
        // colours, so 54 + 8, 54 + 64 and 54 + 1024. Depths above 8 have no table.
        unsigned int offset;
    } cases[] = {{1, 62}, {4, 118}, {8, 1078}, {16, 54}, {24, 54}, {32, 54}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const int bytes = BmpTestRowBytes(width, c.bits);
        std::vector<BmpTestBytes> rows(height, BmpTestBytes(static_cast<size_t>(bytes)));
        for (int r = 0; r < height; ++r)
            for (int i = 0; i < bytes; ++i)
                rows[r][i] = static_cast<unsigned char>(r * 37 + i * 11 + 1);
        // The unused low bits of the last byte of a packed row stay 0.
        if (c.bits == 1)
            for (auto& row : rows)
                row[0] &= 0xf8;
        // Five nibbles fill two and a half bytes, so the low half of the third byte belongs to no
        // pixel.
        if (c.bits == 4)
            for (auto& row : rows)
                row[2] &= 0xf0;
        QlFileRasterBmp writer;
        writer.SetWidth(width);
        writer.SetHeight(height);
        // For these depths the numeric value of the pixel format is the bit count, so the cast
        // needs no lookup.
        writer.SetPixelFormat(static_cast<PixelFormat>(c.bits));
        // Three colours are given at every depth: 1 bit has room for two of them, while 4 and 8
        // bits need the rest of the table filled up. The size and offset checks below cover both
        // cases.
        QlColorset colours;
        for (int i = 0; i < 3; ++i)
            colours.Add(0x102030u * (i + 1));
        writer.SetColorset(colours);
        ASSERT_TRUE(writer.OpenForWrite(Path("out.tif").c_str()));
        // The writer replaces a foreign extension, so the real path has to be taken from
        // GetWrittenPath, not from the name passed in.
        EXPECT_EQ(writer.GetWrittenPath().StdString(), Path("out.bmp"));
        for (int r = 0; r < height; ++r) {
            QlImgScanline line;
            line.SetWidthBytes(bytes);
            std::copy(rows[r].begin(), rows[r].end(), line.GetData());
            // Row numbers count from the top while the file starts with the bottom row. Passing 2,
            // 1, 0 therefore puts rows[0] first in the file, and the reader should return rows
            // unchanged.
            ASSERT_TRUE(writer.WriteScanLine(height - 1 - r, line));
        }
        // The file is read back from disk next, so the writer has to be closed first.
        writer.Close();
        const BmpTestBytes file = Read(Path("out.bmp"));
        // Rows are padded to whole 32-bit words: at 24 bits (120 + 31) / 32 * 4 = 16 bytes for 15
        // used ones, and the file has 54 + 3 * 16 = 102 bytes.
        const int stored = (width * c.bits + 31) / 32 * 4;
        ASSERT_EQ(file.size(), c.offset + static_cast<size_t>(stored) * height);
        // The data offset is stored low byte first from byte 10. Two bytes are enough here, as the
        // largest value, 1078, is 36 04.
        EXPECT_EQ(file[10] | (file[11] << 8), static_cast<int>(c.offset));
        if (c.bits <= 8) {  // table entries blue, green, red, 0
            EXPECT_EQ(BmpTestBytes(file.begin() + 54, file.begin() + 62), (BmpTestBytes{0x30, 0x20, 0x10, 0, 0x60, 0x40, 0x20, 0}));
            EXPECT_EQ(file[c.offset - 1], 0);
        }

        QlFileRasterBmp reader;
        ASSERT_TRUE(reader.OpenForRead(Path("out.bmp").c_str()));
        EXPECT_EQ(reader.GetWidth(), width);
        EXPECT_EQ(reader.GetHeight(), height);
        EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), c.bits);
        EXPECT_TRUE(reader.IsReverse());
        EXPECT_EQ(reader.GetDatasetType(), 81);
        // The reader reports a full table of 2^bits entries for palette images and an empty one
        // for the deeper formats.
        EXPECT_EQ(reader.GetColorset().GetSize(), c.bits <= 8 ? 1 << c.bits : 0);
        if (c.bits <= 8) {
            EXPECT_EQ(reader.GetColorset()[1], 0x204060u);
        }
        EXPECT_EQ(BmpTestRows(reader, bytes), rows);

        // GDAL's rows run from the top: file row height - 1 - y.
        GDALDatasetH ds = GDALOpen(Path("out.bmp").c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        const int bands = GDALGetRasterCount(ds);
        // GDAL shows a 32-bit file as three bands, so the fourth byte of a pixel is checked only
        // by the row comparison above.
        ASSERT_EQ(bands, c.bits <= 8 ? 1 : 3);
        for (int y = 0; y < height; ++y) {
            const BmpTestBytes& row = rows[height - 1 - y];
            for (int b = 1; b <= bands; ++b) {
                BmpTestBytes got(width);
                ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, y, width, 1, got.data(), width, 1,
                                       GDT_Byte, 0, 0),
                          CE_None);
                for (int x = 0; x < width; ++x) {
                    int expected = 0;
                    // The leftmost pixel sits in the highest bits: at 1 bit, x = 0 is bit 7, and
                    // at 4 bits an even x is the high nibble.
                    if (c.bits == 1)
                        expected = (row[x / 8] >> (7 - x % 8)) & 1;
                    else if (c.bits == 4)
                        expected = (x % 2 ? row[x / 2] : row[x / 2] >> 4) & 15;
                    else if (c.bits == 8)
                        expected = row[x];
                    else if (c.bits == 16) {  // 5-5-5, GDAL spreads each 5 bits over a byte
                        const int v = row[2 * x] | (row[2 * x + 1] << 8);
                        // Band 1 is red in bits 10 to 14, band 2 green in bits 5 to 9, band 3 blue
                        // in bits 0 to 4, so the shifts are 10, 5 and 0.
                        const int five = (v >> (5 * (3 - b))) & 31;
                        expected = five * 255 / 31;
                    } else {
                        // Pixels are stored blue, green, red while bands count red, green, blue.
                        // At 24 bits, red of pixel 1 is byte 3 * 1 + 3 - 1 = 5.
                        expected = row[(c.bits / 8) * x + 3 - b];
                    }
                    // At 16 bits a value may be scaled to a byte in slightly different ways, so a
                    // difference of 4 is allowed; the other depths must match exactly.
                    EXPECT_NEAR(got[x], expected, c.bits == 16 ? 4 : 0) << "y " << y << " x " << x << " band " << b;
                }
            }
        }
        // The next depth writes the same out.bmp again, so the dataset is closed before the loop
        // goes on.
        GDALClose(ds);
    }
}

TEST_F(QlFileRasterBmpTest, RunLengthStreamsDecodeClippedToTheImage)
{
    // RLE8, 6 x 3: a run, an odd literal run (padded), end of line; a run and
    // end of line (the rest of the row stays 0); a delta and a run too long
    // for its row, end of bitmap.
    const BmpTestBytes rle8 = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 2, 9, 0, 0, 0, 2, 2, 0, 10, 5, 0, 1};
    std::vector<unsigned int> table(256);
    // Multiplying by 65793, which is 0x010101, puts i into red, green and blue and so gives a grey
    // ramp.
    for (unsigned int i = 0; i < 256; ++i)
        table[i] = i * 65793u;
    QlFileRasterBmp reader;
    ASSERT_TRUE(reader.OpenForRead(Write("rle8.bmp", BmpTestFile(6, 3, 8, 1, 0, table, rle8)).c_str()));
    // In the last row the delta moves two columns right, leaving zeros behind. The run of ten then
    // finds room for four pixels; the other six are dropped and do not wrap into another row.
    EXPECT_EQ(BmpTestRows(reader, 6), (std::vector<BmpTestBytes>{{7, 7, 7, 1, 2, 3}, {9, 9, 0, 0, 0, 0}, {0, 0, 5, 5, 5, 5}}));

    // RLE4, 5 x 2: a run of three nibbles, a literal of three nibbles cut at
    // the row's end, end of line; a run of five, then no end marker at all.
    const BmpTestBytes rle4 = {3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 5, 0xab};
    table.resize(16);
    // The same reader opens one file after another without a Close in between, so OpenForRead has
    // to replace all state of the previous file.
    ASSERT_TRUE(reader.OpenForRead(Write("rle4.bmp", BmpTestFile(5, 2, 4, 2, 0, table, rle4)).c_str()));
    EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), 4);
    // The run 3, 0x12 alternates its nibbles to 1 2 1; of the literal 3 4 5 only 3 and 4 fit,
    // which packs to 12 13 40. The run of five from 0xab gives a b a b a, and the stream may
    // simply end there.
    EXPECT_EQ(BmpTestRows(reader, 3), (std::vector<BmpTestBytes>{{0x12, 0x13, 0x40}, {0xab, 0xab, 0xa0}}));

    // Deltas and runs far past the image, and a literal whose bytes are cut
    // by the end of the file, change nothing outside it.
    const BmpTestBytes wild = {0, 2, 255, 255, 200, 4, 0, 0, 0, 0, 0, 0, 0, 0, 255, 8, 0, 200, 1, 2};
    ASSERT_TRUE(reader.OpenForRead(Write("wild.bmp", BmpTestFile(4, 2, 8, 1, 0, std::vector<unsigned int>(256), wild)).c_str()));
    // The first delta already leaves the 4 x 2 image, so nothing after it may land on a pixel and
    // both rows stay 0.
    EXPECT_EQ(BmpTestRows(reader, 4), (std::vector<BmpTestBytes>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
    ASSERT_TRUE(reader.OpenForRead(Write("tail.bmp", BmpTestFile(4, 2, 8, 1, 0, std::vector<unsigned int>(256), {0, 0, 255, 8, 0, 200, 1, 2})).c_str()));
    // The end of line leaves row 0 empty, and the run of 255 fills the four columns of row 1. The
    // literal claims 200 bytes where two are left, and by then the row is full.
    EXPECT_EQ(BmpTestRows(reader, 4), (std::vector<BmpTestBytes>{{0, 0, 0, 0}, {8, 8, 8, 8}}));
}

TEST_F(QlFileRasterBmpTest, ColourTablesCoreHeadersAndDataOffsets)
{
    QlFileRasterBmp reader;
    // A core header: three-byte entries.
    ASSERT_TRUE(reader.OpenForRead(
        Write("core.bmp", BmpTestFile(3, 2, 1, 0, 0, {0x010203, 0xa0b0c0}, {0xa0, 0, 0, 0, 0x40, 0, 0, 0}, true)).c_str()));
    // The table starts right after the 12-byte header, and its entries take three bytes: 0x010203
    // is stored as 03 02 01. Steps of four bytes would mix up the second colour.
    EXPECT_EQ(reader.GetColorset().GetSize(), 2);
    EXPECT_EQ(reader.GetColorset()[0], 0x010203u);
    EXPECT_EQ(reader.GetColorset()[1], 0xa0b0c0u);
    EXPECT_EQ(BmpTestRows(reader, 1), (std::vector<BmpTestBytes>{{0xa0}, {0x40}}));
    // Sixteen bits are refused under a core header, though the same depth is accepted with a
    // 40-byte header.
    EXPECT_FALSE(reader.OpenForRead(Write("core16.bmp", BmpTestFile(1, 1, 16, 0, 0, {}, {1, 2, 0, 0}, true)).c_str()));

    // 16 colours used on 8 bits: 16 entries read, 256 reported; the data
    // start at the offset of the header, not after the 16 entries.
    std::vector<unsigned int> sixteen(16);
    for (unsigned int i = 0; i < 16; ++i)
        sixteen[i] = 0x010101u * (i + 1);
    ASSERT_TRUE(reader.OpenForRead(Write("used.bmp", BmpTestFile(2, 1, 8, 0, 16, sixteen, {4, 9, 0, 0}, false, 200)).c_str()));
    ASSERT_EQ(reader.GetColorset().GetSize(), 256);
    EXPECT_EQ(reader.GetColorset()[15], 0x101010u);
    // Entries the file does not supply are reported as 0, so a pixel value above 15 still has a
    // colour.
    EXPECT_EQ(reader.GetColorset()[16], 0u);
    EXPECT_EQ(BmpTestRows(reader, 2), (std::vector<BmpTestBytes>{{4, 9}}));

    // More colours used than the depth has: 16 entries at most.
    ASSERT_TRUE(reader.OpenForRead(Write("many.bmp", BmpTestFile(2, 1, 4, 0, 5000, sixteen, {0x5a, 0, 0, 0})).c_str()));
    // The header claims 5000 colours but 16 follow. Taken literally, that count would mean 20000
    // bytes of table, far beyond the end of the file.
    EXPECT_EQ(reader.GetColorset().GetSize(), 16);
    EXPECT_EQ(BmpTestRows(reader, 1), (std::vector<BmpTestBytes>{{0x5a}}));

    // Version 4 and 5 headers (108 and 124 bytes) of an 8-bit image.
    for (unsigned int size : {108u, 124u}) {
        ASSERT_TRUE(reader.OpenForRead(
            Write("v45.bmp", BmpTestFile(1, 1, 8, 0, 2, {0x112233, 0x445566}, {1, 0, 0, 0}, false, 0, size)).c_str()))
            << size;
        // Finding this colour shows that the table is located by the size field: it starts at 14 +
        // 108 = 122 for version 4, while byte 54 holds header zeros.
        EXPECT_EQ(reader.GetColorset()[1], 0x445566u);
        EXPECT_EQ(BmpTestRows(reader, 1), (std::vector<BmpTestBytes>{{1}}));
    }

    // A top-down file reads in file order, top first.
    ASSERT_TRUE(reader.OpenForRead(Write("down.bmp", BmpTestFile(1, -2, 24, 0, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0})).c_str()));
    // The stored height is -2. The reader reports its absolute value and keeps the direction
    // apart, in IsReverse.
    EXPECT_EQ(reader.GetHeight(), 2);
    EXPECT_FALSE(reader.IsReverse());
    EXPECT_EQ(BmpTestRows(reader, 3), (std::vector<BmpTestBytes>{{1, 2, 3}, {4, 5, 6}}));
    QlImgScanline line;
    // The line is large enough for a row, so the refusals below come from the row number alone;
    // valid rows are 0 and 1.
    line.SetWidthBytes(3);
    EXPECT_FALSE(reader.ReadScanLine(line, 2, 1));
    EXPECT_FALSE(reader.ReadScanLine(line, -1, 1));
}

TEST_F(QlFileRasterBmpTest, BrokenHeadersAreRefused)
{
    QlFileRasterBmp reader;
    const std::vector<unsigned int> two = {0, 0xffffff};
    // This file has 14 + 40 + 8 + 8 = 70 bytes with the pixels from byte 62. It must open first,
    // so that each refusal below is due to the change made to it.
    const BmpTestBytes good = BmpTestFile(3, 2, 8, 0, 2, two, {1, 2, 3, 0, 4, 5, 6, 0});
    ASSERT_TRUE(reader.OpenForRead(Write("good.bmp", good).c_str()));
    // Cut at every header field, in the table and in the pixel data.
    for (size_t cut : {0, 1, 2, 6, 10, 14, 18, 22, 26, 28, 30, 34, 46, 54, 58, 62, 66}) {
        // A cut at 66 leaves the first row complete, yet the file is refused: opening requires all
        // rows to be present, not just the first.
        const BmpTestBytes part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(reader.OpenForRead(Write("cut.bmp", part).c_str())) << cut;
    }
    // Limits worth knowing: 65536 x 65536 is 2^32 pixels, too many for RLE to be unpacked; offset
    // bytes 88 13 mean 5000 in a 70-byte file; offset 63 needs 63 + 8 = 71 bytes, one more than
    // there are.
    const struct {
        const char* what;
        BmpTestBytes bytes;
    } bad[] = {
        {"signature", [&] { BmpTestBytes b = good; b[1] = 'A'; return b; }()},
        {"header size 0", BmpTestFile(3, 2, 8, 0, 2, two, BmpTestBytes(8), false, 0, 0)},
        {"header size 16", BmpTestFile(3, 2, 8, 0, 2, two, BmpTestBytes(8), false, 0, 16)},
        {"2 bits", BmpTestFile(3, 2, 2, 0, 2, two, BmpTestBytes(8))},
        {"0 bits", BmpTestFile(3, 2, 0, 0, 0, {}, BmpTestBytes(8))},
        {"64 bits", BmpTestFile(3, 2, 64, 0, 0, {}, BmpTestBytes(64))},
        {"width 0", BmpTestFile(0, 2, 8, 0, 2, two, BmpTestBytes(8))},
        {"height 0", BmpTestFile(3, 0, 8, 0, 2, two, BmpTestBytes(8))},
        {"width 2^31-1", BmpTestFile(INT_MAX, 1, 1, 0, 2, two, BmpTestBytes(8))},
        {"height 2^31-1", BmpTestFile(1, INT_MAX, 24, 0, 0, {}, BmpTestBytes(8))},
        {"24-bit row beyond an int", BmpTestFile(INT_MAX, 1, 24, 0, 0, {}, BmpTestBytes(8))},
        {"RLE8 on 4 bits", BmpTestFile(3, 2, 4, 1, 2, two, {0, 1})},
        {"RLE4 on 8 bits", BmpTestFile(3, 2, 8, 2, 2, two, {0, 1})},
        {"bit fields", BmpTestFile(3, 2, 32, 3, 0, {}, BmpTestBytes(24))},
        {"RLE top-down", BmpTestFile(3, -2, 8, 1, 2, two, {0, 1})},
        {"RLE too large", BmpTestFile(65536, 65536, 8, 1, 2, two, {0, 1})},
        {"offset beyond the file", [&] { BmpTestBytes b = good; b[10] = 0x88; b[11] = 0x13; return b; }()},
        {"rows beyond the file", [&] { BmpTestBytes b = good; b[10] = 63; return b; }()},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(reader.OpenForRead(Write("bad.bmp", b.bytes).c_str())) << b.what;
        QlImgScanline line;
        line.SetWidthBytes(4);
        // The reader had a good file open earlier. After a refused open it must not hand out rows,
        // neither from that file nor from the bad one.
        EXPECT_FALSE(reader.ReadScanLine(line, 0, 1)) << b.what;
    }
    // Malformed content is refused without a log entry, while a file that cannot be opened logs
    // one. The empty check has to come before the missing file is tried, since the log
    // accumulates.
    EXPECT_TRUE(BmpTestLoggedIds().empty());
    EXPECT_FALSE(reader.OpenForRead(Path("missing.bmp").c_str()));
    EXPECT_EQ(BmpTestLoggedIds(), std::vector<int>{29726});
}

TEST_F(QlFileRasterBmpTest, WriterRefusesFormatsAndSizesItCannotWrite)
{
    QlFileRasterBmp writer;
    writer.SetWidth(2);
    writer.SetHeight(2);
    // Formats that the BMP writer does not support are refused on opening. The same writer object
    // is used further on, so a refusal must leave it usable.
    for (int format : {0, 48, 64, 3200, 6400}) {
        writer.SetPixelFormat(static_cast<PixelFormat>(format));
        EXPECT_FALSE(writer.OpenForWrite(Path("w.bmp").c_str())) << format;
    }
    writer.SetPixelFormat(IPF_RGB);
    writer.SetWidth(0);
    EXPECT_FALSE(writer.OpenForWrite(Path("w.bmp").c_str()));
    writer.SetWidth(2);
    // The writer does not create missing directories; opening fails instead.
    EXPECT_FALSE(writer.OpenForWrite((Path("no/such/dir") + "/w.bmp").c_str()));
    QlImgScanline line;
    // No open has succeeded yet, so there is no file to write a row to.
    EXPECT_FALSE(writer.WriteScanLine(0, line));
    // An 8-bit raster with 16 colours gets a table of 256, and a scan line
    // shorter than the row is padded with zeros.
    writer.SetPixelFormat(IPF_BYTE);
    QlColorset colours;
    colours.SetColorSize(16);
    writer.SetColorset(colours);
    ASSERT_TRUE(writer.OpenForWrite(Path("w").c_str()));
    // A name without an extension gets .bmp appended.
    EXPECT_EQ(writer.GetWrittenPath().StdString(), Path("w.bmp"));
    // One byte for a row of two pixels: the second pixel becomes 0, and two padding bytes follow.
    line.SetWidthBytes(1);
    line.GetData()[0] = 7;
    // Rows are passed top first here, the reverse of the round trip above. Both have the same
    // content, so this case says nothing about where each one lands.
    EXPECT_TRUE(writer.WriteScanLine(0, line));
    EXPECT_TRUE(writer.WriteScanLine(1, line));
    writer.Close();
    const BmpTestBytes file = Read(Path("w.bmp"));
    // 14 + 40 + 256 * 4 = 1078 bytes precede the pixels although 16 colours were set, and two rows
    // of four bytes follow.
    ASSERT_EQ(file.size(), 1078u + 8);
    EXPECT_EQ(BmpTestBytes(file.begin() + 1078, file.end()), (BmpTestBytes{7, 0, 0, 0, 7, 0, 0, 0}));
}

TEST_F(QlFileRasterBmpTest, OutputDirectWritesTheImageRowsBottomFirst)
{
    QlFileRasterBmp writer;
    // A null image is refused and logged, and no exception or crash is accepted.
    EXPECT_FALSE(writer.OutputDirect(Path("none.bmp").c_str(), nullptr));
    EXPECT_EQ(BmpTestLoggedIds(), std::vector<int>{29070});
    const struct {
        int bits;
        // Bytes per row in the image, without padding to four: three pixels take 2 bytes at 4 bits
        // and 9 at 24 bits.
        int widthBytes;
    } cases[] = {{1, 1}, {4, 2}, {8, 3}, {16, 6}, {24, 9}, {32, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const int width = 3, height = 2;
        RasterFileTest::MemoryImage image(width, height, c.bits, c.widthBytes);
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < c.widthBytes; ++i)
                image.Row(y)[i] = static_cast<unsigned char>(y * 50 + i * 3 + 1);
        if (c.bits == 4)
            for (int i = 0; i < 16; ++i)
                image.Palette().Add({static_cast<unsigned char>(i), 0, 200, 0});
        // OutputDirect opens, writes and closes on its own, and it changes the extension just as
        // OpenForWrite does.
        ASSERT_TRUE(writer.OutputDirect(Path("direct.png").c_str(), &image));
        QlFileRasterBmp reader;
        ASSERT_TRUE(reader.OpenForRead(Path("direct.bmp").c_str()));
        EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), c.bits);
        const int bytes = BmpTestRowBytes(width, c.bits);
        std::vector<BmpTestBytes> expected;
        for (int y = height - 1; y >= 0; --y)
            expected.emplace_back(image.Row(y), image.Row(y) + bytes);
        // The unused bits are not masked here: the first byte at 1 bit is 1, and its set bit lies
        // outside the three pixels. OutputDirect therefore has to copy the row bytes unchanged.
        EXPECT_EQ(BmpTestRows(reader, bytes), expected);
        // The 8-bit image has no palette, so the writer supplies a grey ramp in which entry 200 is
        // 0xc8c8c8.
        if (c.bits == 8) {
            EXPECT_EQ(reader.GetColorset()[200], 200u * 65793u);
        }
        if (c.bits == 4) {
            // Palette entry 5 is {5, 0, 200, 0}, which arrives as red 05, green 00 and blue c8.
            EXPECT_EQ(reader.GetColorset()[5], 0x0500c8u);
        }
    }
    RasterFileTest::MemoryImage odd(2, 2, 48, 12);
    EXPECT_FALSE(writer.OutputDirect(Path("odd.bmp").c_str(), &odd));
    RasterFileTest::MemoryImage failing(2, 2, 24, 8);
    // The depth is one that the loop wrote successfully, so false here comes from the image and
    // not from the format.
    failing.m_bFailBits = true;
    EXPECT_FALSE(writer.OutputDirect(Path("fail.bmp").c_str(), &failing));
}

}  // namespace

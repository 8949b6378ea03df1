// The PNG reader and writer: round trips of every pixel format, GDAL's PNG
// driver as an independent reader and writer, files built byte by byte
// (interlaced, bad CRCs), and the direct output of images.
#include "FileParser/QlFileRasterPng.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

using PngTestBytes = std::vector<unsigned char>;

// Each test works in a temporary directory that lives from SetUp to TearDown. Write stores bytes
// built by a test and returns their path, ready for OpenForRead; Read fetches a written file back
// for inspection.
class QlFileRasterPngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        std::string pattern = (std::filesystem::temp_directory_path() / "pngtestXXXXXX").string();
        // The name is completed in place, which is why the pattern is a writable string. A failure
        // here skips the test body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string Write(const std::string& name, const PngTestBytes& bytes) const
    {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // the path is returned.
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }
    static PngTestBytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // These iterators take the bytes as they are and skip no whitespace. A file that can't be
        // opened gives an empty vector.
        return PngTestBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string m_dir;
};

// All rows of the reader, each of the given byte count; a row that fails
// ends the list.
std::vector<PngTestBytes> PngTestRows(QlFileRasterPng& reader, int bytes)
{
    std::vector<PngTestBytes> rows;
    // A refused start returns no rows and skips EndRead. Callers rely on that when they compare
    // the number of rows for broken files.
    if (!reader.BeginRead(1))
        return rows;
    for (int r = 0; r < reader.GetHeight(); ++r) {
        QlImgScanline line;
        line.SetWidthBytes(bytes);
        if (!reader.ReadScanLine(line, r, 1))
            break;
        rows.emplace_back(line.GetData(), line.GetData() + bytes);
    }
    reader.EndRead();
    return rows;
}

bool PngTestWrite(QlFileRasterPng& writer, const std::string& path, int width, int format, const QlColorset& colours,
                  const std::vector<PngTestBytes>& rows)
{
    // Size, format and colours have to be set before OpenForWrite, which already refuses a format
    // or height it can't write. The writer belongs to the caller, who can ask it for the written
    // path afterwards or pass one that still carries state from earlier output.
    writer.SetWidth(width);
    writer.SetHeight(static_cast<int>(rows.size()));
    writer.SetPixelFormat(static_cast<PixelFormat>(format));
    writer.SetColorset(colours);
    if (!writer.OpenForWrite(path.c_str()))
        return false;
    for (size_t r = 0; r < rows.size(); ++r) {
        QlImgScanline line;
        line.SetWidthBytes(static_cast<int>(rows[r].size()));
        std::copy(rows[r].begin(), rows[r].end(), line.GetData());
        if (!writer.WriteScanLine(static_cast<int>(r), line))
            return false;
    }
    // EndWrite finishes the PNG and Close releases the file; a reader may open it only after both.
    writer.EndWrite();
    writer.Close();
    return true;
}

// GDAL's bytes of one band row.
PngTestBytes PngTestGdalRow(GDALDatasetH ds, int band, int row)
{
    const int width = GDALGetRasterXSize(ds);
    PngTestBytes got(static_cast<size_t>(width));
    // EXPECT is used because ASSERT can't be used in a function that returns a value. After a
    // failed read the row keeps its initial zeros.
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, row, width, 1, got.data(), width, 1, GDT_Byte, 0, 0),
              CE_None);
    return got;
}

unsigned int PngTestCrc(const unsigned char* p, size_t n)
{
    // This is the CRC-32 that PNG uses, worked bit by bit from the low end. The register starts
    // with all bits set and is inverted at the end, so an empty input gives 0.
    unsigned int c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise. The polynomial is
        // thus applied exactly when a one is shifted out, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c ^ 0xffffffffu;
}

void PngTestChunk(PngTestBytes& png, const char* type, const PngTestBytes& data)
{
    // The length counts the data alone, without type and CRC. It is stored high byte first: the 13
    // bytes of a header chunk give 0, 0, 0, 13. A chunk takes 12 bytes more than its data.
    const unsigned int n = static_cast<unsigned int>(data.size());
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<unsigned char>(n >> s));
    // The CRC covers type and data but not the length, so its start is noted after the length has
    // been written.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    // The sum must be finished before its own bytes are appended, as they would otherwise be
    // counted and could move the buffer.
    const unsigned int crc = PngTestCrc(png.data() + start, png.size() - start);
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<unsigned char>(crc >> s));
}

// A PNG of the raw (filtered) image data.
PngTestBytes PngTestFile(unsigned int width, unsigned int height, int depth, int type, int interlace,
                         const PngTestBytes& raw)
{
    // The signature takes 8 bytes and the header chunk 25, so the image data chunk starts at byte
    // 33 and its compressed bytes at 41. The broken-file test patches fixed offsets that depend on
    // this layout.
    PngTestBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PngTestBytes ihdr;
    for (unsigned int v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<unsigned char>(v >> s));
    // The two zeros are the compression and filter methods, for which PNG defines just this value.
    // Size, depth and type aren't checked against raw, so that a test can build files that
    // contradict themselves.
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(type), 0, 0,
                             static_cast<unsigned char>(interlace)});
    PngTestChunk(png, "IHDR", ihdr);
    size_t n = 0;
    // With no output buffer given, GDAL allocates one and stores its length in n. The bytes are
    // copied into the chunk before CPLFree releases it.
    void* z = CPLZLibDeflate(raw.data(), raw.size(), 6, nullptr, 0, &n);
    PngTestChunk(png, "IDAT", PngTestBytes(static_cast<unsigned char*>(z), static_cast<unsigned char*>(z) + n));
    CPLFree(z);
    PngTestChunk(png, "IEND", {});
    return png;
}

TEST_F(QlFileRasterPngTest, EveryFormatRoundTripsAndGdalReadsIt)
{
    const int width = 5, height = 3;
    // For each written format: the number of palette colours, the format the reader should report
    // and the bands GDAL should see. Only 16 bits come back as another format, 24. The two 8-bit
    // cases differ in whether the palette is full.
    const struct {
        int format;
        int colours;
        int readFormat;
        int gdalBands;
    } cases[] = {{1, 2, 1, 1}, {4, 16, 4, 1}, {8, 256, 8, 1}, {8, 16, 8, 1}, {16, 0, 24, 3}, {24, 0, 24, 3}, {32, 0, 32, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " bits, " << c.colours << " colours");
        // Rounded up to whole bytes: 5 pixels take 1 byte at 1 bit, 3 bytes at 4 bits and 10 bytes
        // at 16 bits.
        const int bytes = (width * c.format + 7) / 8;
        std::vector<PngTestBytes> rows(height, PngTestBytes(static_cast<size_t>(bytes)));
        for (int r = 0; r < height; ++r)
            for (int i = 0; i < bytes; ++i)
                rows[r][i] = static_cast<unsigned char>(r * 61 + i * 23 + 5);
        // Five pixels fill the upper five bits of the byte. The three padding bits are cleared so
        // that whole bytes can be compared after reading.
        if (c.format == 1)
            for (auto& row : rows)
                row[0] &= 0xf8;
        // Five 4-bit pixels take two and a half bytes, so the low half of the third is padding.
        if (c.format == 4)
            for (auto& row : rows)
                row[2] &= 0xf0;
        // Entry 1 is 0x010203. Its three bytes differ, so a swapped colour order would show in the
        // check below.
        QlColorset colours;
        for (int i = 0; i < c.colours; ++i)
            colours.Add(static_cast<unsigned int>(i * 0x010203));
        QlFileRasterPng writer;
        ASSERT_TRUE(PngTestWrite(writer, Path("out.tif"), width, c.format, colours, rows));
        // The extension asked for is replaced, from .tif to .png.
        EXPECT_EQ(writer.GetWrittenPath().StdString(), Path("out.png"));

        // What the reader hands out: 16-bit 5-6-5 rows come back as 8-bit
        // RGB (blue, green, red).
        std::vector<PngTestBytes> expected = rows;
        if (c.format == 16) {
            for (auto& row : expected) {
                PngTestBytes rgb;
                for (int x = 0; x < width; ++x) {
                    // The low byte comes first; blue is the lowest five bits, then six of green
                    // and five of red. The first pixel has bytes 5 and 28, so v = 7173: blue 5
                    // becomes 40, green 32 becomes 128, red 3 becomes 24. The shift leaves the low
                    // bits zero, so a full 31 reads as 248 and not 255.
                    const int v = row[2 * x] | (row[2 * x + 1] << 8);
                    rgb.insert(rgb.end(), {static_cast<unsigned char>((v & 31) << 3),
                                           static_cast<unsigned char>(((v >> 5) & 63) << 2),
                                           static_cast<unsigned char>((v >> 11) << 3)});
                }
                row = rgb;
            }
        }
        QlFileRasterPng reader;
        ASSERT_TRUE(reader.OpenForRead(Path("out.png").c_str()));
        EXPECT_EQ(reader.GetWidth(), width);
        EXPECT_EQ(reader.GetHeight(), height);
        EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), c.readFormat);
        EXPECT_FALSE(reader.IsReverse());
        // Palettes of 2, 4-bit ones of 16 and 8-bit ones of 256 colours are kept in the file. An
        // 8-bit image with 16 colours is stored as grey instead.
        if (c.colours == 256 || c.format < 8) {
            ASSERT_EQ(reader.GetColorset().GetSize(), c.colours);
            EXPECT_EQ(reader.GetColorset()[1], 0x010203u);
        } else if (c.format == 8) {
            // 65793 is 0x010101, so entry 7 is the grey 0x070707 and not the 7 * 0x010203 that was
            // given to the writer.
            EXPECT_EQ(reader.GetColorset()[7], 7u * 65793u);  // grey, no palette
        }
        // Taken from the expected rows, since 16-bit input grows from 10 to 15 bytes when it is
        // read as RGB.
        const int readBytes = static_cast<int>(expected[0].size());
        EXPECT_EQ(PngTestRows(reader, readBytes), expected);
        reader.Close();

        GDALDatasetH ds = GDALOpen(Path("out.png").c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(GDALGetRasterCount(ds), c.gdalBands);
        // GDAL must see a colour table in just those cases in which the palette was stored.
        EXPECT_EQ(GDALGetRasterColorTable(GDALGetRasterBand(ds, 1)) != nullptr, c.format < 8 || c.colours == 256);
        for (int y = 0; y < height; ++y) {
            const PngTestBytes& row = expected[y];
            for (int b = 1; b <= c.gdalBands; ++b) {
                const PngTestBytes got = PngTestGdalRow(ds, b, y);
                for (int x = 0; x < width; ++x) {
                    int want = 0;
                    // GDAL gives one byte per pixel while the rows are packed. At 1 bit the
                    // leftmost pixel is the highest bit; at 4 bits an even x is the upper half of
                    // its byte. The first 4-bit byte is 5, so pixel 0 is 0 and pixel 1 is 5.
                    if (c.format == 1)
                        want = (row[x / 8] >> (7 - x % 8)) & 1;
                    else if (c.format == 4)
                        want = (x % 2 ? row[x / 2] : row[x / 2] >> 4) & 15;
                    else if (c.format == 8)
                        want = row[x];
                    else {
                        const int step = c.readFormat / 8;
                        // Rows are blue first and bands red first, so band b is byte 3 - b: red at
                        // 2, blue at 0. Alpha, band 4, is byte 3 in both orders.
                        want = row[step * x + (b == 4 ? 3 : 3 - b)];
                    }
                    EXPECT_EQ(got[x], want) << "y " << y << " x " << x << " band " << b;
                }
            }
        }
        GDALClose(ds);
    }
}

TEST_F(QlFileRasterPngTest, TextChunksComeInOrder)
{
    QlFileRasterPng writer;
    ASSERT_TRUE(PngTestWrite(writer, Path("text"), 2, 24, {}, {PngTestBytes(6, 1)}));
    const PngTestBytes file = Read(Path("text.png"));
    std::vector<std::string> keys;
    // Walks the chunks from the end of the signature. The smallest chunk has 12 bytes, which the
    // condition demands before any field is read. A header of 13 data bytes moves the position
    // from 8 to 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        // The first byte is widened before the shift because a value of 128 or more shifted by 24
        // would overflow an int.
        const size_t n = (static_cast<size_t>(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        // The data of both chunk types begin with a keyword ended by a zero byte. Building a
        // string from the pointer stops there, so the text behind it, compressed or not, is left
        // out of the comparison.
        if (type == "tEXt" || type == "zTXt")
            keys.push_back(type + " " + std::string(reinterpret_cast<const char*>(file.data() + at + 8)));
        at += n + 12;
    }
    // Comparing the whole list checks the order and also that no further text chunk is present.
    EXPECT_EQ(keys, (std::vector<std::string>{"tEXt Title", "tEXt Author", "zTXt Description"}));
}

TEST_F(QlFileRasterPngTest, GreyAlphaSixteenBitAndPackedFilesGetTheFormatOfTheirRows)
{
    const int width = 3, height = 2;
    // bands, type and nbits describe the file GDAL writes, format is what the reader should make
    // of it. Packed files come back with 8 bits per pixel, and grey with alpha as 32.
    const struct {
        const char* name;
        int bands;
        GDALDataType type;
        const char* nbits;
        bool palette;
        int format;
    } cases[] = {
        {"grey16", 1, GDT_UInt16, nullptr, false, 8}, {"greyalpha", 2, GDT_Byte, nullptr, false, 32},
        {"rgb16", 3, GDT_UInt16, nullptr, false, 24}, {"rgba16", 4, GDT_UInt16, nullptr, false, 32},
        {"pal2", 1, GDT_Byte, "2", true, 8},          {"grey1", 1, GDT_Byte, "1", false, 8},
        {"grey4", 1, GDT_Byte, "4", false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, c.bands, c.type, nullptr);
        // The largest sample the file can hold: 3 for 2 bits, 15 for 4 bits, 65535 for 16. The
        // modulo by maxValue + 1 keeps the samples in that range.
        const int maxValue = c.nbits ? (1 << atoi(c.nbits)) - 1 : (c.type == GDT_UInt16 ? 65535 : 255);
        // value(band, x, y) in the file's own range.
        auto value = [&](int b, int x, int y) { return (b * 37 + x * 11 + y * 5) * 997 % (maxValue + 1); };
        for (int b = 1; b <= c.bands; ++b) {
            std::vector<int> v;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    v.push_back(value(b, x, y));
            // The samples are passed as 32-bit integers for every case and GDAL converts them to
            // the type of the band, so one loop serves 8 and 16 bits.
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(mem, b), GF_Write, 0, 0, width, height, v.data(), width, height,
                                   GDT_Int32, 0, 0),
                      CE_None);
        }
        if (c.palette) {
            GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
            for (int i = 0; i < 4; ++i) {
                const GDALColorEntry e = {static_cast<short>(i * 10), 20, 30, 255};
                GDALSetColorEntry(table, i, &e);
            }
            // GDAL keeps a copy of the table in the band, so the local one can be destroyed at
            // once.
            GDALSetRasterColorTable(GDALGetRasterBand(mem, 1), table);
            GDALDestroyColorTable(table);
        }
        // Without a bit count there are no options; both GDALCreateCopy and CSLDestroy accept the
        // null list.
        char** options = c.nbits ? CSLSetNameValue(nullptr, "NBITS", c.nbits) : nullptr;
        const std::string path = Path(std::string(c.name) + ".png");
        GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("PNG"), path.c_str(), mem, FALSE, options, nullptr, nullptr);
        CSLDestroy(options);
        GDALClose(mem);
        ASSERT_NE(out, nullptr);
        // The file is complete only once the dataset is closed, so this has to come before the
        // reader opens it.
        GDALClose(out);

        QlFileRasterPng reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str()));
        // A wrong format must end the test here, because the row size and the indexes below are
        // derived from it.
        ASSERT_EQ(static_cast<int>(reader.GetPixelFormat()), c.format);
        const int step = c.format / 8;
        const std::vector<PngTestBytes> rows = PngTestRows(reader, width * step);
        ASSERT_EQ(rows.size(), static_cast<size_t>(height));
        if (c.palette) {
            // Entry 3 was set to red 3 * 10 = 30, green 20 and blue 30.
            EXPECT_EQ(reader.GetColorset()[3], (30u << 16) | (20u << 8) | 30u);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // 16 bits are cut to their high byte, 1 to 4-bit greys spread
                // over 0 ... 255; grey alpha becomes grey, grey, grey, alpha.
                auto to8 = [&](int v) {
                    // Palette indexes come back unchanged. This has to be tested first, because
                    // the palette case also has nbits set and would otherwise be spread: index 3
                    // would become 255.
                    if (c.palette)
                        return v;
                    // Band 1 at the origin is 37 * 997 % 65536 = 36889 in a 16-bit file, which
                    // gives 36889 >> 8 = 144. In the 4-bit grey file the same pixel is 36889 % 16
                    // = 9, which gives 9 * 255 / 15 = 153.
                    if (c.type == GDT_UInt16)
                        return v >> 8;
                    return c.nbits ? v * 255 / maxValue : v;
                };
                // One pixel in the byte order of the reader: blue is band 3, green 2, red 1, and
                // alpha is last.
                std::vector<int> want;
                if (c.format == 8)
                    want = {to8(value(1, x, y))};
                else if (c.bands == 2)
                    want = {to8(value(1, x, y)), to8(value(1, x, y)), to8(value(1, x, y)), to8(value(2, x, y))};
                else if (c.bands == 3)
                    want = {to8(value(3, x, y)), to8(value(2, x, y)), to8(value(1, x, y))};
                else
                    want = {to8(value(3, x, y)), to8(value(2, x, y)), to8(value(1, x, y)), to8(value(4, x, y))};
                for (int k = 0; k < step; ++k)
                    EXPECT_EQ(rows[y][step * x + k], want[k]) << "x " << x << " y " << y << " k " << k;
            }
    }
}

TEST_F(QlFileRasterPngTest, InterlacedFilesReadWhole)
{
    // A 3 x 3 grey image, pixel (x, y) = 10 * y + x + 1, in its seven passes
    // (passes 1, 4, 5, 6, 7 hold pixels), each row with filter 0.
    const PngTestBytes raw = {0, 1, 0, 3, 0, 21, 23, 0, 2, 0, 22, 0, 11, 12, 13};
    QlFileRasterPng reader;
    // The passes in raw are {0, 1} for pixel (0, 0), {0, 3} for (2, 0), {0, 21, 23} for the outer
    // pixels of row 2, {0, 2} and {0, 22} for the middle column, and {0, 11, 12, 13} for row 1. No
    // output row is complete until a later pass fills it, so the whole image has to be decoded
    // before row 0 is right.
    ASSERT_TRUE(reader.OpenForRead(Write("adam7.png", PngTestFile(3, 3, 8, 0, 1, raw)).c_str()));
    EXPECT_EQ(PngTestRows(reader, 3), (std::vector<PngTestBytes>{{1, 2, 3}, {11, 12, 13}, {21, 22, 23}}));
    // The same image without interlace.
    ASSERT_TRUE(reader.OpenForRead(
        Write("plain.png", PngTestFile(3, 3, 8, 0, 0, {0, 1, 2, 3, 0, 11, 12, 13, 0, 21, 22, 23})).c_str()));
    QlImgScanline line;
    line.SetWidthBytes(3);
    // Rows are asked for here without a BeginRead of the test's own.
    ASSERT_TRUE(reader.ReadScanLine(line, 1, 1));  // row 0 is skipped over
    EXPECT_EQ(line.GetData()[2], 13);
    // A file without interlace is read forwards, so an earlier row can't be fetched again; row 3
    // lies outside 0 ... 2.
    EXPECT_FALSE(reader.ReadScanLine(line, 0, 1));  // behind the last read
    EXPECT_FALSE(reader.ReadScanLine(line, 3, 1));
}

TEST_F(QlFileRasterPngTest, BrokenFilesAreRefusedOrReadWithoutHarm)
{
    // Two rows of 13 bytes: one filter byte and 4 pixels of 3 bytes. The filter bytes are at 0 and
    // 13.
    PngTestBytes raw(26, 7);
    raw[0] = raw[13] = 0;  // filter 0 on both rows
    const PngTestBytes good = PngTestFile(4, 2, 8, 2, 0, raw);
    QlFileRasterPng reader;
    ASSERT_TRUE(reader.OpenForRead(Write("good.png", good).c_str()));
    EXPECT_EQ(PngTestRows(reader, 12).size(), 2u);
    // Cut in the signature and in every field of the header.
    for (size_t cut : {0, 4, 8, 12, 16, 20, 24, 28, 32}) {
        // Signature and header chunk end at byte 33. Even the longest of these cuts, 32 bytes,
        // lacks the last byte of the header's CRC.
        const PngTestBytes part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(reader.OpenForRead(Write("cut.png", part).c_str())) << cut;
    }
    // A bad CRC on the header is refused; one on the data, or data that do
    // not inflate, are read as far as libpng goes.
    PngTestBytes badHeader = good;
    // Byte 29 is the first of the header's CRC: 8 of signature, 4 of length, 4 of type and 13 of
    // data come before it.
    badHeader[29] ^= 1;
    EXPECT_FALSE(reader.OpenForRead(Write("crc.png", badHeader).c_str()));
    PngTestBytes badData = good;
    // The closing chunk takes the last 12 bytes, so the 13th from the end is the last byte of the
    // data chunk's CRC. The compressed data stay intact.
    badData[good.size() - 13] ^= 1;
    ASSERT_TRUE(reader.OpenForRead(Write("crcdata.png", badData).c_str()));
    EXPECT_LE(PngTestRows(reader, 12).size(), 2u);
    PngTestBytes badZip = good;
    // Bytes 41 to 44 are the first of the compressed stream, so it is damaged from its start. The
    // CRC no longer matches either.
    for (size_t i = 41; i < 45; ++i)
        badZip[i] ^= 0x5a;
    ASSERT_TRUE(reader.OpenForRead(Write("zip.png", badZip).c_str()));
    EXPECT_LE(PngTestRows(reader, 12).size(), 2u);
    // Data cut short, data that do not inflate, widths of 0 and 2^31 - 1,
    // and a colour type that does not exist.
    const PngTestBytes shortData(good.begin(), good.end() - 20);
    // The 20 bytes removed are the closing chunk, the CRC of the data and the last four bytes of
    // the compressed stream. The header is whole, so opening works and the failure must show while
    // rows are read.
    ASSERT_TRUE(reader.OpenForRead(Write("short.png", shortData).c_str()));
    EXPECT_LT(PngTestRows(reader, 12).size(), 2u);
    // The compressed stream holds no row at all. The header is valid, so the file opens and
    // reading yields nothing.
    PngTestBytes noise = PngTestFile(4, 2, 8, 2, 0, {});
    EXPECT_TRUE(reader.OpenForRead(Write("noise.png", noise).c_str()));
    EXPECT_TRUE(PngTestRows(reader, 12).empty());
    EXPECT_FALSE(reader.OpenForRead(Write("w0.png", PngTestFile(0, 2, 8, 2, 0, {})).c_str()));
    EXPECT_FALSE(reader.OpenForRead(Write("wmax.png", PngTestFile(0x7fffffff, 1, 8, 2, 0, {})).c_str()));
    EXPECT_FALSE(reader.OpenForRead(Write("type5.png", PngTestFile(2, 2, 8, 5, 0, PngTestBytes(6))).c_str()));
    // A text chunk whose header claims almost 2 GB is skipped, not
    // allocated; the file then ends inside it.
    PngTestBytes bigText(good.begin(), good.begin() + 33);
    // The 33 bytes kept are signature and header. The length 0x75123400 is 1964127232, but only
    // six bytes follow the chunk type.
    bigText.insert(bigText.end(), {0x75, 0x12, 0x34, 0x00, 'z', 'T', 'X', 't', 'a', 0, 0, 1, 2, 3});
    EXPECT_FALSE(reader.OpenForRead(Write("bigtext.png", bigText).c_str()));
    EXPECT_FALSE(reader.OpenForRead(Path("missing.png").c_str()));
    QlImgScanline line;
    line.SetWidthBytes(12);
    // The last open failed, so there is no image to take a row from.
    EXPECT_FALSE(reader.ReadScanLine(line, 0, 1));
}

TEST_F(QlFileRasterPngTest, WriterRefusesFormatsAndSizesItCannotWrite)
{
    QlFileRasterPng writer;
    // The refusal comes from OpenForWrite itself. Size is valid in this loop, so the format is the
    // sole reason.
    for (int format : {0, 48, 64, 3200}) {
        writer.SetWidth(2);
        writer.SetHeight(2);
        writer.SetPixelFormat(static_cast<PixelFormat>(format));
        EXPECT_FALSE(writer.OpenForWrite(Path("w.png").c_str())) << format;
    }
    // The format is made valid again so that the height of 0 alone causes the refusal.
    writer.SetPixelFormat(IPF_RGB);
    writer.SetHeight(0);
    EXPECT_FALSE(writer.OpenForWrite(Path("w.png").c_str()));
    QlImgScanline line;
    // Every open above failed, so a row has nowhere to go.
    EXPECT_FALSE(writer.WriteScanLine(0, line));
}

TEST_F(QlFileRasterPngTest, OutputDirectWritesEachDepthAsItsRowsAre)
{
    QlFileRasterPng writer;
    EXPECT_FALSE(writer.OutputDirect(Path("none.png").c_str(), nullptr));
    const int width = 2, height = 2;
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        // Rows are padded to a multiple of 4 bytes: 2 pixels need 2 bytes at 8 bits and 6 at 24
        // bits, which become 4 and 8.
        const int widthBytes = (width * bits / 8 + 3) / 4 * 4;
        RasterFileTest::MemoryImage image(width, height, bits, widthBytes);
        // The padding is filled with values too, so it would show in the comparison if it were
        // written as pixels.
        for (int y = 0; y < height; ++y)
            for (int i = 0; i < widthBytes; ++i)
                image.Row(y)[i] = static_cast<unsigned char>(y * 90 + i * 17 + 3);
        ASSERT_TRUE(writer.OutputDirect(Path("direct.bmp").c_str(), &image));
        QlFileRasterPng reader;
        ASSERT_TRUE(reader.OpenForRead(Path("direct.png").c_str()));
        // 8 bits: a grey palette; 16 bits: 5-6-5 spread to RGB; 24 and 32
        // bits: RGB (32 without alpha). The reader hands out blue first.
        EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), bits == 8 ? 8 : 24);
        if (bits == 8) {
            // Entry 9 is 0x090909: the image brings no colours of its own and gets a grey ramp.
            EXPECT_EQ(reader.GetColorset()[9], 9u * 65793u);
        }
        const int outBytes = bits == 8 ? width : 3 * width;
        std::vector<PngTestBytes> expected;
        for (int y = 0; y < height; ++y) {
            const unsigned char* in = image.Row(y);
            PngTestBytes row;
            for (int x = 0; x < width; ++x) {
                if (bits == 8) {
                    row.push_back(in[x]);
                } else if (bits == 16) {
                    // The first pixel has bytes 3 and 20, so v = 5123: blue 3 becomes 24, green 32
                    // becomes 128 and red 2 becomes 16.
                    const int v = in[2 * x] | (in[2 * x + 1] << 8);
                    row.insert(row.end(), {static_cast<unsigned char>((v & 31) << 3),
                                           static_cast<unsigned char>(((v >> 5) & 63) << 2),
                                           static_cast<unsigned char>((v >> 11) << 3)});
                } else {
                    const int step = bits / 8;
                    // Takes blue, green and red and steps over the fourth byte of a 32-bit pixel,
                    // which direct output doesn't store.
                    row.insert(row.end(), in + step * x, in + step * x + 3);
                }
            }
            expected.push_back(row);
        }
        EXPECT_EQ(PngTestRows(reader, outBytes), expected);
    }
    // After direct output a 32-bit raster is written with alpha again.
    ASSERT_TRUE(PngTestWrite(writer, Path("after"), 1, 32, {}, {{1, 2, 3, 4}}));
    QlFileRasterPng reader;
    ASSERT_TRUE(reader.OpenForRead(Path("after.png").c_str()));
    EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), 32);
    // The fourth byte comes back as 4, so dropping alpha in the direct output above left no
    // lasting setting in the writer.
    EXPECT_EQ(PngTestRows(reader, 4), (std::vector<PngTestBytes>{{1, 2, 3, 4}}));
    RasterFileTest::MemoryImage failing(2, 2, 24, 8);
    // The image now fails to deliver its pixels, and OutputDirect must return false for it.
    failing.m_bFailBits = true;
    EXPECT_FALSE(writer.OutputDirect(Path("fail.png").c_str(), &failing));
}

}  // namespace

// The JPEG reader and writer: grey and colour files written through the
// export's calls and read back, GDAL's JPEG driver as an independent reader
// and writer, and broken files.
#include "FileParser/QlFileRasterJPG.h"

#include <cpl_string.h>
#include <gdal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Geometry/QlImgScanline.h"
#include "RasterFileTestImage.h"

using namespace Qel;

namespace {

using JpgTestBytes = std::vector<unsigned char>;

// Gives each test a directory of its own: SetUp creates it, Path and Write place names inside it,
// and TearDown deletes it, so files of one test can't be read by another.
class QlFileRasterJPGTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The drivers must be registered before GDALOpen or GDALGetDriverByName can find MEM and
        // JPEG. Calling this again for a later test does no harm.
        GDALAllRegister();
        std::string pattern = (std::filesystem::temp_directory_path() / "jpgtestXXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer. If it fails, the test body is skipped and m_dir stays empty.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form doesn't throw, so a directory that can't be removed doesn't turn a
        // passed test into a failed one.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string Write(const std::string& name, const JpgTestBytes& bytes) const
    {
        // The stream is a temporary that ends with this statement. The bytes are therefore flushed
        // and the file closed before the path is handed to a reader.
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }
    static JpgTestBytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return JpgTestBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string m_dir;
};

// A smooth image: components blue, green, red (or one grey), top row first.
std::vector<JpgTestBytes> JpgTestImage(int width, int height, int components)
{
    // A sample is 40 + 3x + 2y + 50k. The largest of a 24 x 16 colour image is 40 + 69 + 30 + 100
    // = 239, so nothing wraps at 255 and no hard edge arises that JPEG would blur. Larger sizes
    // can wrap.
    std::vector<JpgTestBytes> rows;
    for (int y = 0; y < height; ++y) {
        JpgTestBytes row;
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < components; ++k)
                row.push_back(static_cast<unsigned char>(40 + 3 * x + 2 * y + 50 * k));
        rows.push_back(row);
    }
    return rows;
}

std::vector<JpgTestBytes> JpgTestRead(QlFileRasterJPG& reader, int bytes)
{
    // The result holds the rows decoded before the first failure, so its size tells how far the
    // reader got. A refused BeginRead gives an empty list, and EndRead is called only after a
    // BeginRead that succeeded.
    std::vector<JpgTestBytes> rows;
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

double JpgTestMeanError(const std::vector<JpgTestBytes>& a, const std::vector<JpgTestBytes>& b)
{
    // This check doesn't stop the function; the loops then compare the part both images share. If
    // nothing could be compared the result is 1e9, so that an empty read fails whatever upper
    // bound the caller tests.
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    size_t n = 0;
    for (size_t r = 0; r < a.size() && r < b.size(); ++r)
        for (size_t i = 0; i < a[r].size() && i < b[r].size(); ++i, ++n)
            sum += std::fabs(static_cast<double>(a[r][i]) - b[r][i]);
    return n ? sum / n : 1e9;
}

bool JpgTestWrite(const std::string& path, int width, int format, const std::vector<JpgTestBytes>& rows)
{
    // A fresh writer for each call keeps settings of an earlier image out of this one. Size and
    // format are set before BeginWrite, which decides by the format whether it can start; the
    // height is the number of rows passed in.
    QlFileRasterJPG writer;
    writer.SetWidth(width);
    writer.SetHeight(static_cast<int>(rows.size()));
    writer.SetPixelFormat(static_cast<PixelFormat>(format));
    if (!writer.OpenForWrite(path.c_str()) || !writer.BeginWrite())
        return false;
    for (size_t r = 0; r < rows.size(); ++r) {
        QlImgScanline line;
        line.SetWidthBytes(static_cast<int>(rows[r].size()));
        std::copy(rows[r].begin(), rows[r].end(), line.GetData());
        if (!writer.WriteScanLine(static_cast<int>(r), line))
            return false;
    }
    // EndWrite completes the image and must come before Close. Closing without it abandons the
    // file, as the test of the unfinished file does on purpose.
    writer.EndWrite();
    writer.Close();
    return true;
}

TEST_F(QlFileRasterJPGTest, GreyAndColourRoundTripAndGdalReadsTheSameImage)
{
    const int width = 24, height = 16;
    for (int format : {8, 24}) {
        SCOPED_TRACE(format);
        // The format is a count of bits per pixel, so 8 gives one component and 24 gives three.
        const int components = format / 8;
        const std::vector<JpgTestBytes> rows = JpgTestImage(width, height, components);
        ASSERT_TRUE(JpgTestWrite(Path("out.jpg"), width, format, rows));
        QlFileRasterJPG reader;
        ASSERT_TRUE(reader.OpenForRead(Path("out.jpg").c_str()));
        EXPECT_EQ(reader.GetWidth(), width);
        EXPECT_EQ(reader.GetHeight(), height);
        EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), format);
        const std::vector<JpgTestBytes> back = JpgTestRead(reader, width * components);
        // JPEG loses detail even at the writer's default quality, so the rows are held to a mean
        // error below 2 levels per sample instead of being compared for equality.
        EXPECT_LT(JpgTestMeanError(back, rows), 2.0);
        // Reading again starts from the top.
        EXPECT_EQ(JpgTestRead(reader, width * components), back);

        // GDAL's bands are red, green, blue.
        GDALDatasetH ds = GDALOpen(Path("out.jpg").c_str(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(GDALGetRasterCount(ds), components);
        std::vector<JpgTestBytes> gdal(height, JpgTestBytes(static_cast<size_t>(width * components)));
        for (int b = 1; b <= components; ++b)
            for (int y = 0; y < height; ++y) {
                JpgTestBytes band(width);
                ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, 0, y, width, 1, band.data(), width, 1,
                                       GDT_Byte, 0, 0),
                          CE_None);
                // Band b goes to byte components - b of the pixel. With three components red (band
                // 1) lands at 3x + 2 and blue (band 3) at 3x; with one component the index is just
                // x.
                for (int x = 0; x < width; ++x)
                    gdal[y][components * x + components - b] = band[x];
            }
        GDALClose(ds);
        // Both sides decode the same file here, so the loss from compression is in both and drops
        // out. What remains is the difference between two decoders, hence the tighter bound.
        EXPECT_LT(JpgTestMeanError(gdal, back), 1.0);
    }
}

TEST_F(QlFileRasterJPGTest, FilesOfGdalReadAsGdalReadsThem)
{
    const int width = 16, height = 8;
    // GDAL's JPEG driver can't create an empty file to draw into, it only copies a finished
    // dataset. The image is therefore built in memory first. Its largest sample is 30 * 3 + 4 * 15
    // + 2 * 7 = 164, so the cast cuts nothing.
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, 3, GDT_Byte, nullptr);
    for (int b = 1; b <= 3; ++b) {
        std::vector<unsigned char> v;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                v.push_back(static_cast<unsigned char>(30 * b + 4 * x + 2 * y));
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(mem, b), GF_Write, 0, 0, width, height, v.data(), width, height,
                               GDT_Byte, 0, 0),
                  CE_None);
    }
    char** options = CSLSetNameValue(nullptr, "QUALITY", "100");
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("JPEG"), Path("gdal.jpg").c_str(), mem, FALSE, options,
                                      nullptr, nullptr);
    CSLDestroy(options);
    GDALClose(mem);
    ASSERT_NE(out, nullptr);
    // The expected pixels are read back from the JPEG dataset and not taken from the formula, so
    // the compression loss isn't charged to the reader under test.
    std::vector<JpgTestBytes> gdal(height, JpgTestBytes(width * 3));
    for (int b = 1; b <= 3; ++b)
        for (int y = 0; y < height; ++y) {
            JpgTestBytes band(width);
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(out, b), GF_Read, 0, y, width, 1, band.data(), width, 1, GDT_Byte,
                                   0, 0),
                      CE_None);
            for (int x = 0; x < width; ++x)
                gdal[y][3 * x + 3 - b] = band[x];
        }
    // Closing the dataset finishes the file before the other reader opens it.
    GDALClose(out);
    QlFileRasterJPG reader;
    ASSERT_TRUE(reader.OpenForRead(Path("gdal.jpg").c_str()));
    EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), 24);
    EXPECT_LT(JpgTestMeanError(JpgTestRead(reader, width * 3), gdal), 1.0);
}

TEST_F(QlFileRasterJPGTest, SmallCmykAndBrokenFilesAreRefusedOrReadWithoutHarm)
{
    // Noise, so that the scan is most of the file.
    std::vector<JpgTestBytes> noisy = JpgTestImage(64, 64, 3);
    // The values run from 0 to 250 and jump between neighbours. Such data compress badly, which
    // makes the file large enough for the cuts below.
    for (size_t y = 0; y < noisy.size(); ++y)
        for (size_t i = 0; i < noisy[y].size(); ++i)
            noisy[y][i] = static_cast<unsigned char>((i * 37 + y * 91) * 7919 % 251);
    ASSERT_TRUE(JpgTestWrite(Path("good.jpg"), 64, 24, noisy));
    const JpgTestBytes good = Read(Path("good.jpg"));
    // The cut at three quarters and the damage from the middle on rely on this size: both must
    // fall in the scan, well behind the header.
    ASSERT_GT(good.size(), 4000u);
    // One reader takes all the files in turn with no Close between them, so a refused or damaged
    // file must not keep the next one from opening.
    QlFileRasterJPG reader;
    // 100 bytes or less, whatever they hold; the start of a good file.
    EXPECT_FALSE(reader.OpenForRead(Write("small.jpg", JpgTestBytes(good.begin(), good.begin() + 100)).c_str()));
    // 400 bytes are past the size limit of 100, so this file has to be refused for its content.
    EXPECT_FALSE(reader.OpenForRead(Write("noise.jpg", JpgTestBytes(400, 0x41)).c_str()));
    EXPECT_FALSE(reader.OpenForRead(Path("missing.jpg").c_str()));
    // A scan cut short, or corrupt after a good header: rows come as libjpeg
    // makes them, or fail.
    JpgTestBytes cut(good.begin(), good.begin() + static_cast<long>(good.size() * 3 / 4));
    ASSERT_TRUE(reader.OpenForRead(Write("cut.jpg", cut).c_str()));
    // A row is 64 * 3 = 192 bytes. Only the number of rows is bounded; what the pixels of a
    // damaged scan look like is left open.
    EXPECT_LE(JpgTestRead(reader, 192).size(), 64u);
    JpgTestBytes corrupt = good;
    // Every third byte changes from the middle to 40 bytes before the end, which leaves the header
    // and the closing marker as they were. The subtraction can't wrap, since the size was checked
    // above.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() - 40; i += 3)
        corrupt[i] = static_cast<unsigned char>(i * 31);
    // The file may be refused or opened; both are accepted, and the rows are checked only if it
    // opens.
    if (reader.OpenForRead(Write("corrupt.jpg", corrupt).c_str())) {
        EXPECT_LE(JpgTestRead(reader, 192).size(), 64u);
    }
    // A header cut before the frame.
    EXPECT_FALSE(reader.OpenForRead(Write("head.jpg", JpgTestBytes(good.begin(), good.begin() + 150)).c_str()));

    // A progressive file whose frame claims 65000 x 65000 pixels: its
    // whole-image buffers are refused rather than allocated.
    {
        GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 16, 16, 3, GDT_Byte, nullptr);
        char** options = CSLSetNameValue(nullptr, "PROGRESSIVE", "ON");
        GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("JPEG"), Path("prog.jpg").c_str(), mem, FALSE, options,
                                          nullptr, nullptr);
        CSLDestroy(options);
        GDALClose(mem);
        ASSERT_NE(out, nullptr);
        GDALClose(out);
        JpgTestBytes prog = Read(Path("prog.jpg"));
        // Looks for the marker 0xff 0xc2, which starts a progressive frame. Zero can stand for not
        // found because a JPEG begins with another marker. The bound i + 9 keeps the size fields
        // patched below inside the file.
        size_t sof = 0;
        for (size_t i = 0; i + 9 < prog.size() && !sof; ++i)
            if (prog[i] == 0xff && prog[i + 1] == 0xc2)
                sof = i;
        ASSERT_NE(sof, 0u);
        // Two marker bytes, two length bytes and one precision byte come before the height, so it
        // starts at sof + 5 and the width at sof + 7. Both are big-endian: 0xfde8 = 253 * 256 +
        // 232 = 65000.
        for (size_t at : {sof + 5, sof + 7}) {  // height, then width
            prog[at] = 0xfd;
            prog[at + 1] = 0xe8;
        }
        // Opening reads the claimed size and succeeds; BeginRead is where the refusal must come.
        // At one byte for each of three components the image would already need more than 12 GB.
        ASSERT_TRUE(reader.OpenForRead(Write("huge.jpg", prog).c_str()));
        EXPECT_EQ(reader.GetWidth(), 65000);
        EXPECT_FALSE(reader.BeginRead(1));
    }

    // CMYK, written by GDAL from four bands.
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", 16, 16, 4, GDT_Byte, nullptr);
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("JPEG"), Path("cmyk.jpg").c_str(), mem, FALSE, nullptr,
                                      nullptr, nullptr);
    GDALClose(mem);
    ASSERT_NE(out, nullptr);
    GDALClose(out);
    EXPECT_FALSE(reader.OpenForRead(Path("cmyk.jpg").c_str()));
    QlImgScanline line;
    line.SetWidthBytes(48);
    // After a refused open the reader has nothing to read from, so both calls must return false.
    EXPECT_FALSE(reader.BeginRead(1));
    EXPECT_FALSE(reader.ReadScanLine(line, 0, 1));
}

TEST_F(QlFileRasterJPGTest, WriterStartsOnlyForGreyAndColourAndSurvivesAnUnfinishedFile)
{
    QlFileRasterJPG writer;
    EXPECT_EQ(writer.GetQuality(), 100);
    EXPECT_FALSE(writer.BeginWrite());  // nothing open
    writer.SetWidth(4);
    writer.SetHeight(4);
    ASSERT_TRUE(writer.OpenForWrite(Path("w.jpeg").c_str()));
    EXPECT_EQ(writer.GetWrittenPath().StdString(), Path("w.jpeg"));
    // A refused BeginWrite leaves the file open: the format can be changed and the call repeated,
    // and IPF_RGB starts below without a new OpenForWrite.
    for (int format : {1, 4, 16, 32, 3200}) {
        writer.SetPixelFormat(static_cast<PixelFormat>(format));
        EXPECT_FALSE(writer.BeginWrite()) << format;
    }
    QlImgScanline line;
    line.SetWidthBytes(12);
    // The file is open but no BeginWrite has succeeded yet, so a row can't be taken.
    EXPECT_FALSE(writer.WriteScanLine(0, line));
    writer.SetPixelFormat(IPF_RGB);
    ASSERT_TRUE(writer.BeginWrite());
    EXPECT_TRUE(writer.WriteScanLine(0, line));
    writer.Close();  // two rows short: abandoned, no exit
    // The directory doesn't exist and isn't created. The call also shows that the writer can be
    // used again after an abandoned file.
    EXPECT_FALSE(writer.OpenForWrite((Path("no/such") + "/w.jpg").c_str()));
}

TEST_F(QlFileRasterJPGTest, OutputDirectWritesColourImagesOnly)
{
    QlFileRasterJPG writer;
    EXPECT_FALSE(writer.OutputDirect(Path("none.jpg").c_str(), nullptr));
    const int width = 16, height = 8;
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        const int step = bits / 8;
        RasterFileTest::MemoryImage image(width, height, bits, width * step);
        const std::vector<JpgTestBytes> rows = JpgTestImage(width, height, 3);
        // The image has 3 or 4 bytes per pixel, the expected rows have 3. The fourth byte of a
        // 32-bit pixel isn't set here and must not reach the file, which is read back as three
        // bytes per pixel.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    image.Row(y)[step * x + k] = rows[y][3 * x + k];
        // The path asks for .bmp but the file is read back as .jpg, so the writer replaces the
        // extension.
        ASSERT_TRUE(writer.OutputDirect(Path("direct.bmp").c_str(), &image));
        QlFileRasterJPG reader;
        ASSERT_TRUE(reader.OpenForRead(Path("direct.jpg").c_str()));
        EXPECT_LT(JpgTestMeanError(JpgTestRead(reader, width * 3), rows), 2.0);
    }
    // An 8-bit image is refused here, although the row-by-row path above writes format 8 as grey.
    RasterFileTest::MemoryImage grey(8, 8, 8, 8);
    EXPECT_FALSE(writer.OutputDirect(Path("grey.jpg").c_str(), &grey));
    RasterFileTest::MemoryImage failing(8, 8, 24, 24);
    // Makes the image fail to hand out its pixels, which OutputDirect has to report as false.
    failing.m_bFailBits = true;
    EXPECT_FALSE(writer.OutputDirect(Path("fail.jpg").c_str(), &failing));
}

}  // namespace

// The raster import and export on a file database, with files that GDAL
// writes into a private folder and GDAL reading every exported file as the
// oracle of its pixels.
#include "DataExchange/QlExchangeRaster.h"

#include <cpl_conv.h>
#include <gdal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "FileParser/QlExchangeFileType.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// The pixel of band b at (x, y), as a double of the band's type.
double RasterExchangeTestValue(int band, int x, int y, GDALDataType type)
{
    // The remainder keeps values within 0 to 250, which fits a byte. Band 1 at (2, 3) gives 14 +
    // 39 + 31 = 84. The different factors for x, y and band make swapped axes or mixed bands show
    // up as wrong pixels.
    const int v = (x * 7 + y * 13 + band * 31) % 251;
    // The 84 above becomes 1.75. The results run from -40.25 to 84.75 in steps of a half, all
    // exact in a 32-bit float, so tests may compare them with ==.
    if (type == GDT_Float32)
        return v * 0.5 - 40.25;
    // The 84 above becomes 21001. The largest product is 250 * 250 = 62500, so band numbers as
    // small as those used here stay within 16 bits, while most values need more than one byte.
    if (type == GDT_UInt16)
        return v * 250 + band;
    return v;
}

// A GeoTIFF of the bands, size and type; with a geotransform when gt is given.
void RasterExchangeTestTiff(const std::string& path, int width, int height, int bands, GDALDataType type,
                            const double* gt = nullptr)
{
    // Drivers have to be registered before one can be looked up by name. Repeating the call for
    // each file is harmless.
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, type, nullptr);
    // A failed ASSERT leaves only this helper, not the test that called it. The failure is still
    // recorded, and the test goes on to its import.
    ASSERT_NE(ds, nullptr) << path;
    if (gt)
        GDALSetGeoTransform(ds, const_cast<double*>(gt));
    // One row of doubles serves all pixel types, because GDALRasterIO converts from GDT_Float64 to
    // the type of the band.
    std::vector<double> row(width);
    // GDAL numbers bands from 1, and the same number goes into the pixel formula.
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                row[x] = RasterExchangeTestValue(b, x, y, type);
            ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0), CE_None);
        }
    }
    // Closing writes out what GDAL still holds in memory. Without it, an import that follows could
    // meet an unfinished file.
    GDALClose(ds);
}

// Every pixel of a GDAL band as doubles, rows from the top.
std::vector<double> RasterExchangeTestGdalPixels(const std::string& path, int bandNumber, int& width, int& height)
{
    std::vector<double> pixels;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    // ASSERT cannot be used in a function that returns a value, so the failure is added by hand
    // and an empty vector is returned. Width and height are left unwritten in that case, so
    // callers must initialise them.
    if (!ds) {
        ADD_FAILURE() << "GDAL does not open " << path;
        return pixels;
    }
    width = GDALGetRasterXSize(ds);
    height = GDALGetRasterYSize(ds);
    // The cast comes before the product, so the size is computed in size_t and not in int.
    pixels.resize(size_t(width) * height);
    // Reads the whole band in one call, converted to double, in the same row order as the vectors
    // it is compared with.
    if (GDALRasterIO(GDALGetRasterBand(ds, bandNumber), GF_Read, 0, 0, width, height, pixels.data(), width, height,
                     GDT_Float64, 0, 0) != CE_None)
        ADD_FAILURE() << "GDAL does not read " << path;
    GDALClose(ds);
    return pixels;
}

// Every pixel of a dataset as doubles, rows from the top.
std::vector<double> RasterExchangeTestPixels(QlDatasetRaster* dataset)
{
    std::vector<double> pixels;
    // A null or unopenable dataset gives an empty vector and no failure of its own. The caller
    // notices when it compares the result with the expected pixels.
    if (!dataset || !dataset->Open())
        return pixels;
    const int width = dataset->GetWidth();
    const PixelFormat format = dataset->GetPixelFormat();
    QlImgScanline line;
    for (int y = 0; y < dataset->GetHeight(); ++y) {
        // A row that cannot be read ends the loop, so the blocks are still released below and the
        // result is too short to match.
        if (!dataset->GetScanline(y, line, 0)) {
            ADD_FAILURE() << "row " << y;
            break;
        }
        const unsigned char* data = line.GetData();
        for (int x = 0; x < width; ++x) {
            // The bytes of a row mean different things per format: one byte per pixel, two for
            // IPF_TBYTE and four for IPF_FLOAT.
            switch (format) {
            case IPF_BYTE: pixels.push_back(data[x]); break;
            case IPF_TBYTE: {
                uint16_t v;
                // Copying the bytes into a variable avoids reading through a cast pointer, which
                // would need the row data to be aligned for the type.
                std::memcpy(&v, data + 2 * x, 2);
                pixels.push_back(v);
                break;
            }
            case IPF_FLOAT: {
                float v;
                std::memcpy(&v, data + 4 * x, 4);
                pixels.push_back(v);
                break;
            }
            // A format with no decoding here is reported as a failure, so a test that starts using
            // one needs a case above.
            default: ADD_FAILURE() << "format " << format; return pixels;
            }
        }
    }
    dataset->ReleaseAllBlock();
    return pixels;
}

// Rows from the top and x running fastest, the order in which both readers above fill their
// vectors. Whole vectors can therefore be compared with ==.
std::vector<double> RasterExchangeTestExpected(int band, int width, int height, GDALDataType type)
{
    std::vector<double> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(RasterExchangeTestValue(band, x, y, type));
    return pixels;
}

// Runs the work and keeps just the resource ids of what it logged. Expectations placed inside the
// work run as usual, so one call can check both the return value and the log.
std::vector<int> RasterExchangeTestLogged(const std::function<void()>& work)
{
    std::vector<int> ids;
    for (const QlLogItem& item : Logged(work))
        ids.push_back(int(item.m_nResID));
    return ids;
}

// Asks only whether the id is among those logged. Further messages, before or after it, do not
// matter.
bool RasterExchangeTestHas(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A directory iterator promises no order, so the names are sorted before they are compared with a
// fixed list. Subfolders would be listed as well.
std::vector<std::string> RasterExchangeTestFolder(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The arguments follow the order left, top, right, bottom. Top is the larger y in these tests, as
// y grows upwards on the map while rows count downwards.
void RasterExchangeTestExpectRect(const QlRect2D& rect, double left, double top, double right, double bottom)
{
    EXPECT_DOUBLE_EQ(rect.left, left);
    EXPECT_DOUBLE_EQ(rect.top, top);
    EXPECT_DOUBLE_EQ(rect.right, right);
    EXPECT_DOUBLE_EQ(rect.bottom, bottom);
}

// Every test gets a fixture of its own, so datasets and files of one test are not met by another,
// and counts of datasets or listings of the folder can be exact.
class QlExchangeRasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.IsValid());
        ASSERT_TRUE(m_files.IsValid());
        // Silences GDAL's own messages, which the tests that provoke failures would otherwise
        // print. The handler is global to GDAL, hence the matching pop in TearDown.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Made after the folders have been checked. A fatal failure in SetUp keeps the test body
        // from running, so tests may use Source() without a check.
        m_store = std::make_unique<Store>(Provider::FileDatabase);
        ASSERT_NE(m_store->Get(), nullptr);
    }
    void TearDown() override
    {
        // The store goes first, while the quiet handler is still in place and both folders still
        // exist.
        m_store.reset();
        CPLPopErrorHandler();
    }
    QlDataSource* Source() const { return m_store->Get(); }
    // Files of the test, apart from the file database's folder.
    std::string Path(const char* name) const { return m_files.File(name); }
    QlDatasetRaster* Raster(const char* name) const
    {
        // The cast also gives null when the name belongs to a dataset of another class, so callers
        // that expect a raster check a single pointer.
        return dynamic_cast<QlDatasetRaster*>(Source()->GetDataset(QlString(name)));
    }
    // A raster dataset of 8-bit pixels (x * 3 + y * 5) % 256 made in the store.
    QlDatasetRaster* NewByteDataset(const char* name, int width, int height)
    {
        QlDatasetRasterInfo info;
        info.m_strName = name;
        info.m_nType = QlDataset::Image;
        info.m_nPixelFormat = IPF_BYTE;
        info.m_nWidth = width;
        info.m_nHeight = height;
        info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(64);
        // One map unit per pixel, with the origin at the lower left corner.
        info.m_bounds = QlRect2D(0, height, width, 0);
        QlDatasetRaster* dataset = Source()->CreateDatasetRaster(info);
        if (!dataset || !dataset->Open())
            return nullptr;
        QlImgScanline line;
        // Format and sizes are set before GetData is written to. At one byte per pixel the row is
        // exactly as many bytes long as it is wide.
        line.SetPixelFormat(IPF_BYTE);
        line.SetWidth(width);
        line.SetWidthBytes(width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                line.GetData()[x] = static_cast<unsigned char>((x * 3 + y * 5) % 256);
            // Null stands for any failure on the way, so callers assert on the pointer before they
            // go on. The dataset itself belongs to the data source.
            if (!dataset->SetScanline(y, 0, line))
                return nullptr;
        }
        dataset->ReleaseAllBlock();
        return dataset;
    }
    // Returns the exchanger it was given, so that a further call can be chained. It sets up an
    // Image import; the grid test makes the two calls itself.
    static QlExchangeRaster& Prepare(QlExchangeRaster& exchanger, int fileType, const char* name)
    {
        exchanger.SetFileType(fileType);
        exchanger.SetImportDatasetInfo(QlDataset::Image, name, QlDataCodec::encRaw);
        return exchanger;
    }

    // Members are destroyed in reverse order, so the store, declared last, would go before the
    // folders even without TearDown.
    PrivateFolder m_folder;
    PrivateFolder m_files;
    std::unique_ptr<Store> m_store;
};

TEST_F(QlExchangeRasterTest, ThreeBandTiffGivesOneClosedDatasetPerBandEqualToTheFile)
{
    // A width that is not a multiple of the block side.
    RasterExchangeTestTiff(Path("title.tif"), 70, 50, 3, GDT_Byte);
    QlExchangeRaster exchanger;
    Prepare(exchanger, QlFileTypeTiff, "title");
    // Pyramids have a test of their own and are not needed for comparing pixels.
    exchanger.SetIsBuildPyramid(0);
    ASSERT_TRUE(exchanger.ImportFile(Source(), Path("title.tif").c_str()));
    // With several bands the exchanger reports the name of the last one. Each dataset is the given
    // name followed by the band number.
    EXPECT_STREQ(exchanger.GetImportedDatasetName().Cstr(), "title_3");
    for (int b = 1; b <= 3; ++b) {
        SCOPED_TRACE(b);
        QlDatasetRaster* dataset = Raster(("title_" + std::to_string(b)).c_str());
        ASSERT_NE(dataset, nullptr);
        // Has to be asked before the pixels are read, because reading opens the dataset.
        EXPECT_FALSE(dataset->IsOpen()) << "each band is saved and closed";
        EXPECT_EQ(dataset->GetWidth(), 70);
        EXPECT_EQ(dataset->GetHeight(), 50);
        EXPECT_EQ(RasterExchangeTestPixels(dataset), RasterExchangeTestExpected(b, 70, 50, GDT_Byte));
        // The file has no geotransform, so the bounds are one unit per pixel: 70 wide and 50 high
        // from a lower left corner at 0.
        RasterExchangeTestExpectRect(dataset->GetGeoReference(), 0, 50, 70, 0);
    }
    // Again: names made unique.
    ASSERT_TRUE(exchanger.ImportFile(Source(), Path("title.tif").c_str()));
    // The name title_1 is taken by the first import, so the second run of band 1 gets a further
    // suffix. Three datasets from each run make six.
    EXPECT_NE(Raster("title_1_1"), nullptr);
    EXPECT_EQ(Source()->GetDatasetCount(), 6);
}

TEST_F(QlExchangeRasterTest, PlacedByTheWorldFileBesideOrByTheReadersBounds)
{
    // The upper left corner is at (1000, 5000) with pixels of 2 by 2. Twenty columns reach 1000 +
    // 40 = 1040 and ten rows reach 5000 - 20 = 4980.
    const double gt[6] = {1000, 2, 0, 5000, 0, -2};
    RasterExchangeTestTiff(Path("geo.tif"), 20, 10, 1, GDT_Byte, gt);
    RasterExchangeTestTiff(Path("rgb.tif"), 20, 10, 3, GDT_Byte);
    // Runs before any world file is written, since one beside the image would take over the
    // placement.
    QlExchangeRaster plain;
    ASSERT_TRUE(Prepare(plain, QlFileTypeTiff, "geo").ImportFile(Source(), Path("geo.tif").c_str()));
    RasterExchangeTestExpectRect(Raster("geo")->GetGeoReference(), 1000, 5000, 1040, 4980);

    // The last two numbers place the centre of the upper left pixel. With pixels of 2, its corner
    // lies half a pixel out, at 100 - 1 = 99 and 200 + 1 = 201, which gives 139 on the right and
    // 181 at the bottom. The stream is a temporary, so the file is closed by the end of the
    // statement.
    std::ofstream(Path("geo.tfw")) << "2.0\n0\n0\n-2.0\n100.0\n200.0\n";
    std::ofstream(Path("rgb.tfw")) << "2.0\n0\n0\n-2.0\n100.0\n200.0\n";
    QlExchangeRaster side;
    // The same image as before, whose own geotransform still says 1000 and 5000. The new bounds
    // show that the world file wins.
    ASSERT_TRUE(Prepare(side, QlFileTypeTiff, "placed").ImportFile(Source(), Path("geo.tif").c_str()));
    RasterExchangeTestExpectRect(Raster("placed")->GetGeoReference(), 99, 201, 139, 181);
    // The path of the world file it found is left in the exchanger's parameters, although the
    // caller never set it.
    EXPECT_EQ(std::string(side.GetImageGeoRefFileName().Cstr()), Path("geo.tfw"));
    QlExchangeRaster bands;
    ASSERT_TRUE(Prepare(bands, QlFileTypeTiff, "rgb").ImportFile(Source(), Path("rgb.tif").c_str()));
    for (const char* name : {"rgb_1", "rgb_2", "rgb_3"})
        RasterExchangeTestExpectRect(Raster(name)->GetGeoReference(), 99, 201, 139, 181);
}

// Grids of 16-bit and float pixels, one row or one column high, copied whole.
TEST_F(QlExchangeRasterTest, GridsOfEveryPixelTypeAndThinShapes)
{
    // Each pixel type is paired with the format its dataset must have. The shapes include a single
    // row, a single column and a single pixel, where mistakes at row and block edges tend to show.
    struct {
        GDALDataType type;
        int width, height;
        PixelFormat format;
    } const cases[] = {
        {GDT_UInt16, 130, 1, IPF_TBYTE},
        {GDT_Float32, 1, 70, IPF_FLOAT},
        {GDT_Float32, 65, 65, IPF_FLOAT},
        {GDT_Byte, 1, 1, IPF_BYTE},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "grid" + std::to_string(n++);
        SCOPED_TRACE(name);
        RasterExchangeTestTiff(Path((name + ".tif").c_str()), c.width, c.height, 1, c.type);
        QlExchangeRaster exchanger;
        exchanger.SetFileType(QlFileTypeTiff);
        // Grid in place of Image, which is why Prepare is not used here.
        exchanger.SetImportDatasetInfo(QlDataset::Grid, name.c_str(), QlDataCodec::encRaw);
        ASSERT_TRUE(exchanger.ImportFile(Source(), Path((name + ".tif").c_str()).c_str()));
        QlDatasetRaster* dataset = Raster(name.c_str());
        ASSERT_NE(dataset, nullptr);
        EXPECT_EQ(dataset->GetType(), QlDataset::Grid);
        EXPECT_EQ(dataset->GetPixelFormat(), c.format);
        EXPECT_EQ(RasterExchangeTestPixels(dataset), RasterExchangeTestExpected(1, c.width, c.height, c.type));
    }
}

TEST_F(QlExchangeRasterTest, PyramidsOnlyWhenAsked)
{
    RasterExchangeTestTiff(Path("big.tif"), 300, 260, 1, GDT_Byte);
    // Both answers are tried on the same file, so the only difference between the two runs is the
    // flag.
    for (unsigned char build : {0, 1}) {
        SCOPED_TRACE(int(build));
        QlExchangeRaster exchanger;
        Prepare(exchanger, QlFileTypeTiff, "big").SetIsBuildPyramid(build);
        ASSERT_TRUE(exchanger.ImportFile(Source(), Path("big.tif").c_str()));
        // The second import cannot reuse the name of the first, so the name is taken from the
        // exchanger and not written out.
        QlDatasetRaster* dataset = Raster(exchanger.GetImportedDatasetName().Cstr());
        ASSERT_NE(dataset, nullptr);
        ASSERT_TRUE(dataset->Open());
        // Compares two truth values, so a pyramid built without being asked for fails just as a
        // missing one does.
        EXPECT_EQ(dataset->GetPyramidDatasets().GetSize() > 0, build != 0);
    }
}

// One exchanger is reused and one condition is broken at a time. Checking the logged id as well as
// the return value shows that the import was refused for the expected reason and not for another.
TEST_F(QlExchangeRasterTest, ImportRefusals)
{
    RasterExchangeTestTiff(Path("a.tif"), 4, 4, 1, GDT_Byte);
    QlExchangeRaster exchanger;
    Prepare(exchanger, QlFileTypeTiff, "a");
    auto ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(nullptr, Path("a.tif").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29555));
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), "")); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 30033));
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), Path("none.tif").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29526));
    // From here on the exchanger has an unsupported file type, so a case that needs a working one
    // belongs above this line.
    exchanger.SetFileType(108);
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), Path("a.tif").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29101));

    // A new exchanger that was never given the dataset's type, name and encoding.
    QlExchangeRaster noInfo;
    noInfo.SetFileType(QlFileTypeTiff);
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(noInfo.ImportFile(Source(), Path("a.tif").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29239));
    // None of the refused imports may leave a dataset behind.
    EXPECT_EQ(Source()->GetDatasetCount(), 0);
}

// Rows with 0 bands are the pairs that the writer does not take: RGBA and float pixels for BMP.
// Another file type or format needs a row here for its answer to be pinned.
TEST_F(QlExchangeRasterTest, WriterBandsByFileTypeAndPixelFormat)
{
    struct {
        int fileType;
        PixelFormat format;
        int bands, type;
    } const cases[] = {
        {QlFileTypeBmp, IPF_MONO, 1, 1}, {QlFileTypeBmp, IPF_FBIT, 1, 1}, {QlFileTypeBmp, IPF_BYTE, 1, 1},
        {QlFileTypeBmp, IPF_TBYTE, 1, 1}, {QlFileTypeBmp, IPF_RGB, 3, 1}, {QlFileTypeBmp, IPF_RGBA, 0, 0},
        {QlFileTypeBmp, IPF_FLOAT, 0, 0}, {QlFileTypeJpeg, IPF_BYTE, 1, 0}, {QlFileTypeJpeg, IPF_RGB, 1, 0},
        {QlFileTypePng, IPF_BYTE, 1, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1, which no row expects, shows whether both results were written, even
        // where the answer is 0.
        int bands = -1, type = -1;
        QlExchangeRaster::GetWriterBands(c.fileType, c.format, bands, type);
        EXPECT_EQ(bands, c.bands) << c.fileType << " " << c.format;
        EXPECT_EQ(type, c.type) << c.fileType << " " << c.format;
    }
}

// An 8-bit dataset to BMP and PNG and back: equal pixel for pixel, and
// equal to what GDAL reads; JPEG within its loss.
TEST_F(QlExchangeRasterTest, ExportedFilesReadBackEqual)
{
    // An odd width: an 8-bit BMP row of 67 pixels is padded to 68 bytes, so a writer or reader
    // that forgot the padding would shift the rows.
    ASSERT_NE(NewByteDataset("band", 67, 41), nullptr);
    // Computed from the formula and not read from the dataset, so a fault in reading the dataset
    // cannot hide one in the export.
    std::vector<double> expected;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 67; ++x)
            expected.push_back((x * 3 + y * 5) % 256);
    struct {
        int fileType;
        const char* file;
        double tolerance;  // mean absolute difference
    } const cases[] = {{QlFileTypeBmp, "out.bmp", 0}, {QlFileTypePng, "out.png", 0}, {QlFileTypeJpeg, "out.jpg", 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QlExchangeRaster out;
        out.SetFileType(c.fileType);
        out.SetDatasetName("band");
        ASSERT_TRUE(out.ExportFile(Source(), Path(c.file).c_str()));
        int width = 0, height = 0;
        const std::vector<double> gdal = RasterExchangeTestGdalPixels(Path(c.file), 1, width, height);
        EXPECT_EQ(width, 67);
        EXPECT_EQ(height, 41);
        // Equal sizes are needed before the loop indexes both vectors, and they keep the division
        // below from being by zero.
        ASSERT_EQ(gdal.size(), expected.size());
        // The mean is over 67 * 41 = 2747 pixels. A tolerance of 0 holds only when all of them are
        // equal, while 2.0 allows the JPEG a total difference of 5494.
        double sum = 0;
        for (size_t i = 0; i < gdal.size(); ++i)
            sum += std::fabs(gdal[i] - expected[i]);
        EXPECT_LE(sum / gdal.size(), c.tolerance);

        QlExchangeRaster in;
        // The file type goes into the name, so each round imports under a name of its own.
        const std::string name = std::string("back_") + std::to_string(c.fileType);
        ASSERT_TRUE(Prepare(in, c.fileType, name.c_str()).ImportFile(Source(), Path(c.file).c_str()));
        const std::vector<double> back = RasterExchangeTestPixels(Raster(in.GetImportedDatasetName().Cstr()));
        ASSERT_EQ(back.size(), expected.size());
        // For JPEG only the number of pixels is checked on the way back, as its values have
        // already changed in the file.
        if (c.tolerance == 0) {
            EXPECT_EQ(back, expected);
        }
    }
    // Exactly the three images: a side file or a temporary left by the exports or imports would
    // appear in this list.
    EXPECT_EQ(RasterExchangeTestFolder(m_files.Path()), (std::vector<std::string>{"out.bmp", "out.jpg", "out.png"}));
}

// The writer's own extension names the file; the path given, when it
// differs, is left alone, and a failed export replaces nothing.
TEST_F(QlExchangeRasterTest, ExportKeepsUnrelatedFilesAndReplacesOnlyByACompleteOne)
{
    ASSERT_NE(NewByteDataset("band", 10, 10), nullptr);
    std::ofstream(Path("user.dat")) << "keep";
    QlExchangeRaster png;
    png.SetFileType(QlFileTypePng);
    png.SetDatasetName("band");
    ASSERT_TRUE(png.ExportFile(Source(), Path("user.dat").c_str()));
    // The export given user.dat wrote user.png beside it, so the extension follows the file type
    // and not the path.
    EXPECT_EQ(RasterExchangeTestFolder(m_files.Path()), (std::vector<std::string>{"user.dat", "user.png"}));
    std::ifstream kept(Path("user.dat"));
    // Stream buffer iterators read the file byte by byte without skipping white space, so the
    // whole content is compared.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");

    // Float pixels: the BMP writer refuses them; the old file stays.
    QlDatasetRasterInfo info;
    info.m_strName = "floats";
    info.m_nType = QlDataset::Grid;
    info.m_nPixelFormat = IPF_FLOAT;
    info.m_nWidth = 4;
    info.m_nHeight = 4;
    info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(64);
    info.m_bounds = QlRect2D(0, 4, 4, 0);
    // No pixels are written to this dataset; its format alone is what makes the export fail.
    ASSERT_NE(Source()->CreateDatasetRaster(info), nullptr);
    // Here the extension does match the file type, so this is the very file that a successful
    // export would replace.
    std::ofstream(Path("old.bmp")) << "old";
    QlExchangeRaster bmp;
    bmp.SetFileType(QlFileTypeBmp);
    bmp.SetDatasetName("floats");
    const auto ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(bmp.ExportFile(Source(), Path("old.bmp").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29794));
    // Neither a partial image nor a temporary file may remain after the failure.
    EXPECT_EQ(RasterExchangeTestFolder(m_files.Path()), (std::vector<std::string>{"old.bmp", "user.dat", "user.png"}));
    std::ifstream old(Path("old.bmp"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()), "old");
}

// As with the imports, one condition is broken at a time and the logged id tells the causes apart.
TEST_F(QlExchangeRasterTest, ExportRefusals)
{
    ASSERT_NE(NewByteDataset("band", 4, 4), nullptr);
    // A dataset that exists but is not a raster, to tell the wrong kind apart from a missing name.
    ASSERT_NE(m_store->NewDataset("lines", QlDataset::Line), nullptr);
    QlExchangeRaster exchanger;
    exchanger.SetFileType(QlFileTypeBmp);
    exchanger.SetDatasetName("band");
    auto ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ExportFile(nullptr, Path("a.bmp").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29555));
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ExportFile(Source(), "")); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 30033));
    // The folder of the target does not exist, so the file cannot be written although dataset and
    // file type are valid.
    ids = RasterExchangeTestLogged(
        [&] { EXPECT_FALSE(exchanger.ExportFile(Source(), Path("no/such/folder/a.bmp").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29794));
    exchanger.SetDatasetName("missing");
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ExportFile(Source(), Path("a.bmp").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29508));
    exchanger.SetDatasetName("lines");
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ExportFile(Source(), Path("a.bmp").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29094));
    // Back to a valid dataset, so that the file type is the only thing left to refuse.
    exchanger.SetDatasetName("band");
    exchanger.SetFileType(QlFileTypeTiff);  // read only
    ids = RasterExchangeTestLogged([&] { EXPECT_FALSE(exchanger.ExportFile(Source(), Path("a.tif").c_str())); });
    EXPECT_TRUE(RasterExchangeTestHas(ids, 29794));
    // Checked once at the end, which covers all the refusals above: none of them left a file.
    EXPECT_TRUE(RasterExchangeTestFolder(m_files.Path()).empty());
}

}  // namespace

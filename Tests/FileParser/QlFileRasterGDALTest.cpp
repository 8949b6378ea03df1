// The GDAL raster reader over files that GDAL itself writes into a temporary
// folder: every row compared with GDAL's own RasterIO of it.
#include "FileParser/QlFileRasterGDAL.h"

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/QlLogFile.h"
#include "Geometry/QlImgScanline.h"

using namespace Qel;

namespace {

// Sets up the same private directory and in-memory log as the BMP tests. Each test lets GDAL write
// a file there, then opens it with the reader and, where pixels matter, with GDAL again for
// comparison.
class QlFileRasterGDALTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The drivers have to be registered before the tests look them up by name or open a file.
        GDALAllRegister();
        std::string pattern = (std::filesystem::temp_directory_path() / "gdalrastertestXXXXXX").string();
        // On failure this ends SetUp and the test body is skipped, so no test runs without its own
        // directory.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
        log.SetLevel(QlLogFile::LogDebug);
    }
    void TearDown() override
    {
        QlLogFile::GetInstance(true).Close(1);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Puts each id in front of the earlier ones, which reverses the query order. The refusal test
    // depends on this, because it compares the ids with the order of its failed opens.
    static std::vector<int> GdalRasterTestLoggedIds()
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

// A width x height raster of the type in memory with distinct values in
// every pixel of every band (and every component of a complex type).
GDALDatasetH GdalRasterTestMem(int width, int height, int bands, GDALDataType type)
{
    // The caller owns the dataset and has to close it.
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", width, height, bands, type, nullptr);
    for (int b = 1; b <= bands; ++b) {
        // Room for two doubles per pixel, as a complex type is filled from pairs of real and
        // imaginary part. Other types use just the first half.
        std::vector<double> values(static_cast<size_t>(width) * height * 2);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<double>((i * 7 + b * 13) % 200) + (GDALDataTypeIsFloating(type) ? 0.25 : 0);
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, 0, width, height, values.data(), width, height,
                               GDALDataTypeIsComplex(type) ? GDT_CFloat64 : GDT_Float64, 0, 0),
                  CE_None);
    }
    return ds;
}

// Writes the memory raster through the driver; the path.
std::string GdalRasterTestCopy(GDALDatasetH mem, const char* driver, const std::string& path)
{
    // FALSE turns strict mode off, so a driver may approximate what its format cannot express. The
    // tests therefore compare with the file as written, not with the memory raster.
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), mem, FALSE, nullptr, nullptr, nullptr);
    EXPECT_NE(out, nullptr) << driver << " " << path;
    // Closing flushes the file, which has to happen before the reader opens it.
    if (out)
        GDALClose(out);
    return path;
}

// Every row of every band of the reader equals GDAL's RasterIO of the file.
void GdalRasterTestRowsEqual(QlFileRasterGDAL& reader, const std::string& path)
{
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    // ASSERT leaves only this helper; the calling test goes on with its next statement.
    ASSERT_NE(ds, nullptr);
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        const GDALDataType type = GDALGetRasterDataType(band);
        // Rows are compared in the band's own type without conversion: five GDT_CInt16 pixels of 4
        // bytes each make 20 bytes.
        const int bytes = GDALGetDataTypeSizeBytes(type) * reader.GetWidth();
        // Each band is announced with BeginRead before its rows are read. Bands count from 1, as
        // in GDAL.
        ASSERT_TRUE(reader.BeginRead(b));
        std::vector<unsigned char> expected(static_cast<size_t>(bytes));
        for (int row = 0; row < reader.GetHeight(); ++row) {
            ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, row, reader.GetWidth(), 1, expected.data(), reader.GetWidth(), 1,
                                   type, 0, 0),
                      CE_None);
            QlImgScanline line;
            line.SetPixelFormat(reader.GetPixelFormat());
            line.SetWidth(reader.GetWidth());
            line.SetWidthBytes(1);  // grows to the row
            ASSERT_TRUE(reader.ReadScanLine(line, row, b)) << row;
            // ReadScanLine must have enlarged the one-byte buffer to the exact row size; this also
            // has to hold before the bytes are compared.
            ASSERT_EQ(line.GetByteSize(), bytes);
            EXPECT_EQ(std::vector<unsigned char>(line.GetData(), line.GetData() + bytes), expected)
                << path << " band " << b << " row " << row;
        }
    }
    GDALClose(ds);
}

struct GdalRasterTestCase {
    const char* driver;
    const char* name;
    GDALDataType type;
    int bands;
    // The expected PixelFormat as a number: the bit count for integers, 3200 and 6400 for 32-bit
    // and 64-bit floats. A complex type maps to a format of the same pixel size: GDT_CInt16 has 4
    // bytes and gives 32, GDT_CFloat32 has 8 and gives 6400.
    int format;
};

TEST_F(QlFileRasterGDALTest, EveryTypeAndDriverReadsAsGdalDoes)
{
    const GdalRasterTestCase cases[] = {
        {"GTiff", "byte.tif", GDT_Byte, 1, 8},       {"GTiff", "u16.tif", GDT_UInt16, 1, 16},
        {"GTiff", "i16.tif", GDT_Int16, 1, 16},      {"GTiff", "u32.tif", GDT_UInt32, 1, 32},
        {"GTiff", "i32.tif", GDT_Int32, 1, 32},      {"GTiff", "f32.tif", GDT_Float32, 1, 3200},
        {"GTiff", "f64.tif", GDT_Float64, 1, 6400},  {"GTiff", "ci16.tif", GDT_CInt16, 1, 32},
        {"GTiff", "ci32.tif", GDT_CInt32, 1, 64},    {"GTiff", "cf32.tif", GDT_CFloat32, 1, 6400},
        {"GTiff", "rgb.tif", GDT_Byte, 3, 8},        {"HFA", "grid.img", GDT_Float32, 1, 3200},
        {"HFA", "rgb.img", GDT_Byte, 3, 8},          {"EHdr", "grid.bil", GDT_Int16, 1, 16},
        {"GSBG", "grid.grd", GDT_Float32, 1, 3200},  {"AAIGrid", "grid.asc", GDT_Int32, 1, 32},
    };
    for (const GdalRasterTestCase& c : cases) {
        SCOPED_TRACE(c.name);
        GDALDatasetH mem = GdalRasterTestMem(5, 4, c.bands, c.type);
        // Origin (100, 50) with pixels 2 wide and 3 high, rows running down. Five columns and four
        // rows end at 100 + 5 * 2 = 110 and 50 - 4 * 3 = 38.
        const double g[6] = {100, 2, 0, 50, 0, -3};
        GDALSetGeoTransform(mem, const_cast<double*>(g));
        const std::string path = GdalRasterTestCopy(mem, c.driver, Path(c.name));
        // The copy on disk is independent of the memory raster, so that can be closed before
        // reading.
        GDALClose(mem);
        QlFileRasterGDAL reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str()));
        EXPECT_EQ(reader.GetWidth(), 5);
        EXPECT_EQ(reader.GetHeight(), 4);
        EXPECT_EQ(reader.GetBandCount(), c.bands);
        EXPECT_EQ(reader.IsMultiBand(), c.bands > 1 ? 1 : 0);
        // The format describes a single band: three-band byte files give 8, not 24, because bands
        // are read one at a time.
        EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), c.format);
        const QlRect2D bounds = reader.GetBounds();
        EXPECT_DOUBLE_EQ(bounds.left, 100);
        EXPECT_DOUBLE_EQ(bounds.right, 110);
        EXPECT_DOUBLE_EQ(bounds.top, 50);
        EXPECT_DOUBLE_EQ(bounds.bottom, 38);
        GdalRasterTestRowsEqual(reader, path);
        // Bands run from 1 to the count, so the number after the last one and 0 are both refused.
        EXPECT_FALSE(reader.BeginRead(c.bands + 1));
        EXPECT_FALSE(reader.BeginRead(0));
    }
}

TEST_F(QlFileRasterGDALTest, UsgsDemReadsAsGdalDoes)
{
    // The DEM writer takes a geographic grid in whole steps of arc seconds.
    GDALDatasetH mem = GdalRasterTestMem(5, 4, 1, GDT_Int16);
    // A step of 0.25 degrees is 900 arc seconds, a whole number as the writer needs.
    const double g[6] = {-100, 0.25, 0, 40, 0, -0.25};
    GDALSetGeoTransform(mem, const_cast<double*>(g));
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRImportFromEPSG(srs, 4326), OGRERR_NONE);
    char* wkt = nullptr;
    // OSRExportToWkt allocates the string and the caller frees it with CPLFree, once the dataset
    // has been given the projection.
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(mem, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    const std::string path = GdalRasterTestCopy(mem, "USGSDEM", Path("grid.dem"));
    GDALClose(mem);
    QlFileRasterGDAL reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    EXPECT_EQ(reader.GetBandCount(), 1);
    EXPECT_EQ(static_cast<int>(reader.GetPixelFormat()), 16);
    // The expected bounds come from the written file, not from g, so the check holds for whatever
    // grid the driver stored.
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double expected[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, expected), CE_None);
    // Only the pixel sizes are used; the rotation terms expected[2] and expected[4] are left out,
    // as the grid is aligned with the axes.
    const double right = expected[0] + GDALGetRasterXSize(ds) * expected[1];
    const double bottom = expected[3] + GDALGetRasterYSize(ds) * expected[5];
    GDALClose(ds);
    EXPECT_DOUBLE_EQ(reader.GetBounds().left, expected[0]);
    EXPECT_DOUBLE_EQ(reader.GetBounds().top, expected[3]);
    EXPECT_DOUBLE_EQ(reader.GetBounds().right, right);
    EXPECT_DOUBLE_EQ(reader.GetBounds().bottom, bottom);
    GdalRasterTestRowsEqual(reader, path);
}

TEST_F(QlFileRasterGDALTest, RotatedGeotransformGivesTheBoundsOfTheFourCorners)
{
    GDALDatasetH mem = GdalRasterTestMem(4, 2, 1, GDT_Byte);
    // Columns run (1, 1), rows (-1, 1) per pixel.
    const double g[6] = {10, 1, -1, 20, 1, 1};
    GDALSetGeoTransform(mem, const_cast<double*>(g));
    const std::string path = GdalRasterTestCopy(mem, "GTiff", Path("rotated.tif"));
    GDALClose(mem);
    QlFileRasterGDAL reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    // All four corners are needed: the first and the last alone would give x from 10 to 12 and
    // miss 8 and 14. Top is the larger y, as with the unrotated rasters.
    const QlRect2D b = reader.GetBounds();
    // Corners (10, 20), (14, 24), (8, 22), (12, 26).
    EXPECT_DOUBLE_EQ(b.left, 8);
    EXPECT_DOUBLE_EQ(b.right, 14);
    EXPECT_DOUBLE_EQ(b.bottom, 20);
    EXPECT_DOUBLE_EQ(b.top, 26);
}

TEST_F(QlFileRasterGDALTest, ColourTablesComeOverEntryByEntry)
{
    // A grey table, and a colour table written to GIF.
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        GDALDatasetH mem = GdalRasterTestMem(3, 3, 1, GDT_Byte);
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        for (int i = 0; i < 256; ++i) {
            // In the colour case each channel follows its own rule, so swapped channels show up:
            // entry 100 is red 155, green 50, blue 7.
            const GDALColorEntry e = {static_cast<short>(grey ? i : 255 - i), static_cast<short>(grey ? i : i / 2),
                                      static_cast<short>(grey ? i : 7), 255};
            GDALSetColorEntry(table, i, &e);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(mem, 1), table);
        if (grey)
            GDALSetRasterColorInterpretation(GDALGetRasterBand(mem, 1), GCI_GrayIndex);
        // The band keeps its own copy of the table, so this one can be destroyed before the raster
        // is written.
        GDALDestroyColorTable(table);
        const std::string path = GdalRasterTestCopy(mem, grey ? "GTiff" : "GIF", Path(grey ? "grey.tif" : "pal.gif"));
        GDALClose(mem);
        QlFileRasterGDAL reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str()));
        const QlColorset colours = reader.GetColorset();
        ASSERT_EQ(colours.GetSize(), 256);
        for (int i : {0, 1, 100, 254, 255}) {
            // Colours are packed with red in the high byte: grey entry 100 is 0x646464, and the
            // colour entry 100 is 0x9b3207.
            const unsigned int expected = grey ? static_cast<unsigned int>(i) * 65793u
                                               : (static_cast<unsigned int>(255 - i) << 16) | ((i / 2) << 8) | 7u;
            EXPECT_EQ(colours[i], expected) << i;
        }
        GdalRasterTestRowsEqual(reader, path);
    }
}

TEST_F(QlFileRasterGDALTest, NoDataValueKeepsItsFraction)
{
    GDALDatasetH mem = GdalRasterTestMem(2, 2, 1, GDT_Float32);
    GDALSetRasterNoDataValue(GDALGetRasterBand(mem, 1), -3.7);
    const std::string path = GdalRasterTestCopy(mem, "GTiff", Path("nodata.tif"));
    GDALClose(mem);
    QlFileRasterGDAL reader;
    // Before a file is open the value is 0.
    EXPECT_EQ(reader.GetNoValue(), 0);
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    // -3.7 has no exact 32-bit form, so passing it through a float would already fail this
    // comparison, and an int would leave -3.
    EXPECT_DOUBLE_EQ(reader.GetNoValue(), -3.7);
}

TEST_F(QlFileRasterGDALTest, TypesWithoutPixelFormatAndBadFilesAreRefusedAndLogged)
{
    // GDAL can write these types, but the reader has no pixel format for them, so it refuses the
    // file on opening instead of converting.
    for (GDALDataType type : {GDT_Int64, GDT_UInt64, GDT_CFloat64}) {
        GDALDatasetH mem = GdalRasterTestMem(3, 2, 1, type);
        const std::string path =
            GdalRasterTestCopy(mem, "GTiff", Path(std::string("t") + GDALGetDataTypeName(type) + ".tif"));
        GDALClose(mem);
        QlFileRasterGDAL reader;
        EXPECT_FALSE(reader.OpenForRead(path.c_str())) << GDALGetDataTypeName(type);
        QlImgScanline line;
        line.SetWidthBytes(8);
        // A refused open leaves no raster behind to read from.
        EXPECT_FALSE(reader.ReadScanLine(line, 0, 1));
    }
    // A GeoPackage of two raster tables opens with their subdatasets and no
    // band of its own.
    for (const char* table : {"a", "b"}) {
        // CSLSetNameValue returns the list to use from then on, so its result has to be stored
        // each time; starting from nullptr creates a new list.
        char** options = CSLSetNameValue(nullptr, "RASTER_TABLE", table);
        // The second table is added to the file that the first pass created.
        if (table[0] == 'b')
            options = CSLSetNameValue(options, "APPEND_SUBDATASET", "YES");
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), Path("zero.gpkg").c_str(), 2, 2, 1, GDT_Byte, options);
        CSLDestroy(options);
        ASSERT_NE(ds, nullptr);
        const double g[6] = {0, 1, 0, 0, 0, -1};
        GDALSetGeoTransform(ds, const_cast<double*>(g));
        // Closing writes the table to disk, which the next pass needs in order to append to the
        // same file.
        GDALClose(ds);
    }
    std::ofstream(Path("text.tif")) << "not a raster";
    QlFileRasterGDAL reader;
    EXPECT_FALSE(reader.OpenForRead(Path("zero.gpkg").c_str()));
    EXPECT_FALSE(reader.OpenForRead(Path("text.tif").c_str()));
    EXPECT_FALSE(reader.OpenForRead(Path("missing.tif").c_str()));
    // Oldest first: the three types, the GeoPackage, the text file and the missing file. Only the
    // GeoPackage gives 29753, as GDAL can open it but finds no band in it.
    EXPECT_EQ(GdalRasterTestLoggedIds(), (std::vector<int>{30005, 30005, 30005, 29753, 30005, 30005}));
}

TEST_F(QlFileRasterGDALTest, RowsOutsideTheImageAndBlocksAreAnsweredWithoutReading)
{
    GDALDatasetH mem = GdalRasterTestMem(3, 2, 1, GDT_Int16);
    const std::string path = GdalRasterTestCopy(mem, "GTiff", Path("rows.tif"));
    GDALClose(mem);
    QlFileRasterGDAL reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    QlImgScanline line;
    // Three 16-bit pixels need 6 bytes, so the buffer fits and only the row number is wrong below;
    // valid rows are 0 and 1.
    line.SetWidthBytes(6);
    EXPECT_FALSE(reader.ReadScanLine(line, -1, 1));
    EXPECT_FALSE(reader.ReadScanLine(line, 2, 1));
    // ReadBlock answers true even with a null buffer, so its result does not mean that any pixels
    // were delivered.
    EXPECT_TRUE(reader.ReadBlock(nullptr, 0, 0, 1));
    reader.Close();
    // Row 0 is inside the image, so the refusal comes from the reader being closed.
    EXPECT_FALSE(reader.ReadScanLine(line, 0, 1));
}

}  // namespace

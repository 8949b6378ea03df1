// The exchange entry end to end on a new file database: vector and raster
// files that GDAL writes, imported and exported through QlDataExchange, with
// the names and types the entry decides, and its refusals.
#include "DataExchange/QlDataExchange.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataExchange/QlExchangeFileFactory.h"
#include "DataExchange/QlExchangeRaster.h"
#include "DataExchange/QlExchangeVector.h"
#include "Engine/QlDatasetRaster.h"
#include "FileParser/QlExchangeFileType.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// A layer of polygons written by OGR with the driver.
void DataExchangeTestPolygons(const std::string& path, const char* driver)
{
    // GDALGetDriverByName finds a driver only once it is registered, so each helper that creates a
    // file registers them itself; repeating the call does no harm.
    GDALAllRegister();
    // A vector dataset has no raster size, bands or pixel type, hence the zeros and GDT_Unknown.
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName(driver), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    char** options = nullptr;
    // MapInfo files store coordinates as integers scaled to fixed bounds. Setting them explicitly
    // keeps the small triangles well inside the range.
    if (std::string(driver) == "MapInfo File")
        options = CSLSetNameValue(options, "BOUNDS", "-1000,-1000,1000,1000");
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "layer", nullptr, wkbPolygon, options);
    CSLDestroy(options);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefnH field = OGR_Fld_Create("code", OFTInteger);
    OGR_L_CreateField(layer, field, 1);
    // OGR_L_CreateField copies the definition, so the caller still owns this one and must destroy
    // it.
    OGR_Fld_Destroy(field);
    for (int i = 0; i < 3; ++i) {
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        // Triangle i has its right angle at (i, 0) and legs of length 1; for i = 1 the corners are
        // (1 0), (2 0) and (1 1). The ring repeats its first point to close.
        const std::string wkt = "POLYGON ((" + std::to_string(i) + " 0," + std::to_string(i + 1) + " 0," +
                                std::to_string(i) + " 1," + std::to_string(i) + " 0))";
        OGRGeometryH g = nullptr;
        // OGR_G_CreateFromWkt advances the pointer it is given, so it gets a separate one and wkt
        // keeps its buffer.
        char* text = const_cast<char*>(wkt.c_str());
        OGR_G_CreateFromWkt(&text, nullptr, &g);
        // The feature takes ownership of the geometry here, so g is not destroyed separately;
        // OGR_F_Destroy below frees both.
        OGR_F_SetGeometryDirectly(f, g);
        OGR_F_SetFieldInteger(f, 0, i);
        EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE) << path;
        OGR_F_Destroy(f);
    }
    // Closing flushes the layer to disk; an import before this could find an incomplete file.
    GDALClose(ds);
}

void DataExchangeTestTiff(const std::string& path, int width, int height, int bands)
{
    // Writes a byte raster as GeoTIFF whatever the extension of path, which is how a test can give
    // TIFF content a .grd name.
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), width, height, bands, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    std::vector<unsigned char> row(width);
    // GDAL numbers bands from 1. Pixels are x * b + y, so bands differ beyond the first column: at
    // x = 10, y = 2 they hold 12, 22 and 32. Mixed-up bands or rows would therefore show in a
    // comparison.
    for (int b = 1; b <= bands; ++b) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                row[x] = static_cast<unsigned char>(x * b + y);
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Byte, 0, 0),
                      CE_None)
                << path;
        }
    }
    GDALClose(ds);
}

std::vector<unsigned char> DataExchangeTestGdalBand(const std::string& path, int band)
{
    // Reads one band as GDAL sees it, row after row from the top, to serve as the reference for
    // imported and exported pixels. A file that cannot be opened or read gives an empty vector.
    std::vector<unsigned char> pixels;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        return pixels;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    pixels.resize(size_t(w) * h);
    if (GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0) != CE_None)
        pixels.clear();
    GDALClose(ds);
    return pixels;
}

std::vector<unsigned char> DataExchangeTestBytes(QlDatasetRaster* dataset)
{
    // Collects the dataset's pixels in the same layout as DataExchangeTestGdalBand, so the two can
    // be compared directly. It takes one byte per pixel and so suits 8-bit datasets.
    std::vector<unsigned char> pixels;
    if (!dataset || !dataset->Open())
        return pixels;
    QlImgScanline line;
    // Stops at the first scanline that fails, which leaves the vector short and makes the
    // comparison fail. Just the first GetWidth() bytes of a line are taken, leaving out anything
    // beyond the row's pixels.
    for (int y = 0; y < dataset->GetHeight() && dataset->GetScanline(y, line, 0); ++y)
        pixels.insert(pixels.end(), line.GetData(), line.GetData() + dataset->GetWidth());
    dataset->ReleaseAllBlock();
    return pixels;
}

std::vector<std::pair<int, int>> DataExchangeTestLogged(const std::function<void()>& work)
{
    // Runs work with the level set to LogDebug and returns its records as pairs of level and
    // m_nResID, the form in which the tests search for them.
    std::vector<std::pair<int, int>> records;
    std::vector<QlLogItem> items = Logged([&] {
        QlLogFile::GetInstance(true).SetLevel(QlLogFile::LogDebug);
        work();
    });
    // The order is turned round so that a record written later stands later, which the test for a
    // type without exchanger relies on.
    std::reverse(items.begin(), items.end());
    for (const QlLogItem& item : items)
        records.emplace_back(int(item.m_level), int(item.m_nResID));
    return records;
}

// The names and types of the data source's datasets, sorted.
std::vector<std::pair<std::string, int>> DataExchangeTestDatasets(QlDataSource* source)
{
    // Sorting makes the result independent of the order in which the source lists its datasets, so
    // expected lists must be written in name order.
    std::vector<std::pair<std::string, int>> names;
    for (int i = 0; i < source->GetDatasetCount(); ++i)
        names.emplace_back(source->GetDataset(i)->GetName().Cstr(), int(source->GetDataset(i)->GetType()));
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a private folder, a new file database and an entry already attached to it. Tests
// write source files into the folder, run the entry, then look at the datasets or the log.
class QlDataExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_files.IsValid());
        // Silences GDAL's own messages during a test; TearDown pops the handler again, so push and
        // pop must stay paired.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        m_store = std::make_unique<Store>(Provider::FileDatabase);
        ASSERT_NE(m_store->Get(), nullptr);
        ASSERT_TRUE(m_entry.AttachDataSource(Source()));
    }
    void TearDown() override
    {
        m_store.reset();
        CPLPopErrorHandler();
    }
    QlDataSource* Source() const { return m_store->Get(); }
    std::string Path(const char* name) const { return m_files.File(name); }
    // Sets just the type and path, leaving the other parameters at their defaults; tests change a
    // copy where they need something else.
    static QlImportParams Params(int fileType, const std::string& path)
    {
        QlImportParams params;
        params.SetFileType(fileType);
        params.SetFilePathName(path.c_str());
        return params;
    }

    // Holds the tests' source and exported files but not the database: the export refusal test
    // expects this folder to be empty while the store is open.
    PrivateFolder m_files;
    std::unique_ptr<Store> m_store;
    QlDataExchange m_entry;
};

// A refused null leaves the earlier source attached. An entry that had none from the start refuses
// to import and logs 29555 at level 400.
TEST_F(QlDataExchangeTest, AttachKeepsTheDataSourceOnNull)
{
    EXPECT_FALSE(m_entry.AttachDataSource(nullptr));
    EXPECT_EQ(m_entry.GetDataSource(), Source());
    QlDataExchange bare;
    const auto records = DataExchangeTestLogged([&] { EXPECT_FALSE(bare.Import(Params(QlFileTypeShape, "a.shp"))); });
    EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(400, 29555)), records.end());
}

// Goes through both factories with types they serve and types they refuse. What a factory makes
// goes back to its matching Destroy call.
TEST_F(QlDataExchangeTest, FactoryMakesTheExchangerOfEachFileType)
{
    for (int type : {8, 11, 12}) {
        QlExchangeVector* v = QlExchangeFileFactory::CreateExchangeVector(type);
        EXPECT_NE(v, nullptr) << type;
        QlExchangeFileFactory::DestroyExchangeVector(v);
    }
    for (int type : {101, 103, 107, 121, 122, 123, 141, 142, 143, 144, 145, 181}) {
        QlExchangeRaster* r = QlExchangeFileFactory::CreateExchangeRaster(type);
        EXPECT_NE(r, nullptr) << type;
        QlExchangeFileFactory::DestroyExchangeRaster(r);
    }
    // 103 is here although the raster factory serves it, and 8 is in the raster list below
    // although it is a vector type: neither factory answers for the other's types.
    for (int type : {0, 1, 108, 103}) {
        const auto records = DataExchangeTestLogged([&] { EXPECT_EQ(QlExchangeFileFactory::CreateExchangeVector(type), nullptr); });
        EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(400, 29101)), records.end()) << type;
    }
    for (int type : {0, 8, 108, 124}) {
        const auto records = DataExchangeTestLogged([&] { EXPECT_EQ(QlExchangeFileFactory::CreateExchangeRaster(type), nullptr); });
        EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(400, 29101)), records.end()) << type;
    }
    // Destroying null must be accepted, so callers can pass on a refused creation without a check.
    QlExchangeFileFactory::DestroyExchangeVector(nullptr);
    QlExchangeFileFactory::DestroyExchangeRaster(nullptr);
}

TEST_F(QlDataExchangeTest, FileTypeWithoutExchangerClosesAsFailed)
{
    // The file itself is a valid TIFF, which leaves type 108 as the reason for the refusal.
    DataExchangeTestTiff(Path("a.tif"), 4, 4, 1);
    const auto records = DataExchangeTestLogged([&] { EXPECT_FALSE(m_entry.Import(Params(108, Path("a.tif")))); });
    const auto refused = std::find(records.begin(), records.end(), std::make_pair(400, 29101));
    ASSERT_NE(refused, records.end());
    // The search starts at the refusal, not at the beginning, so the closing record 29550 must
    // come after 29101 and not merely exist.
    EXPECT_NE(std::find(refused, records.end(), std::make_pair(200, 29550)), records.end());
    EXPECT_EQ(Source()->GetDatasetCount(), 0);
}

// Without a given name the dataset is called after the file, with _R added for regions; a CAD
// dataset takes the bare file name.
TEST_F(QlDataExchangeTest, VectorFilesGetTheNamesTheEntryProposes)
{
    DataExchangeTestPolygons(Path("parcels.shp"), "ESRI Shapefile");
    DataExchangeTestPolygons(Path("plan.tab"), "MapInfo File");
    const auto records = DataExchangeTestLogged([&] { EXPECT_TRUE(m_entry.Import(Params(QlFileTypeShape, Path("parcels.shp")))); });
    EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(200, 29551)), records.end());
    EXPECT_TRUE(m_entry.Import(Params(QlFileTypeMapInfoTab, Path("plan.tab"))));
    // The same file a second time with CAD switched off: its polygons now go to plan_R beside the
    // CAD dataset plan.
    QlImportParams layers = Params(QlFileTypeMapInfoTab, Path("plan.tab"));
    layers.SetIsImportAsCADDataset(0);
    EXPECT_TRUE(m_entry.Import(layers));
    QlImportParams named = Params(QlFileTypeShape, Path("parcels.shp"));
    named.SetRegionDatasetName("lots");
    EXPECT_TRUE(m_entry.Import(named));
    // Lines remain the one kind allowed, but the file holds polygons, so there is no dataset to
    // put them in and the import fails.
    QlImportParams linesOnly = Params(QlFileTypeShape, Path("parcels.shp"));
    linesOnly.SetIsImportPoint(0);
    linesOnly.SetIsImportRegion(0);
    linesOnly.SetIsImportText(0);
    EXPECT_FALSE(m_entry.Import(linesOnly)) << "regions without a region dataset info";
    // Four datasets from four successful imports; the refused fifth must not leave one behind.
    const std::vector<std::pair<std::string, int>> expected = {
        {"lots", QlDataset::Region}, {"parcels_R", QlDataset::Region}, {"plan", QlDataset::CAD},
        {"plan_R", QlDataset::Region}};
    EXPECT_EQ(DataExchangeTestDatasets(Source()), expected);
}

TEST_F(QlDataExchangeTest, RastersImportedByTypeAndExportedBack)
{
    // Width and height differ, so swapped dimensions would not go unnoticed.
    DataExchangeTestTiff(Path("title.tif"), 33, 21, 3);
    DataExchangeTestTiff(Path("heights.grd"), 5, 4, 1);
    ASSERT_TRUE(m_entry.Import(Params(QlFileTypeTiff, Path("title.tif"))));
    ASSERT_TRUE(m_entry.Import(Params(QlFileTypeGrd, Path("heights.grd"))));
    // The file that became a grid by default is imported again as an image, under its own name so
    // that it does not meet heights.
    QlImportParams image = Params(QlFileTypeGrd, Path("heights.grd"));
    image.SetIsImportAsGridDataset(0);
    image.SetRasterDatasetName("picture");
    image.SetIsBuildPyramid(0);
    ASSERT_TRUE(m_entry.Import(image));
    const std::vector<std::pair<std::string, int>> expected = {
        {"heights", QlDataset::Grid}, {"picture", QlDataset::Image}, {"title_1", QlDataset::Image},
        {"title_2", QlDataset::Image}, {"title_3", QlDataset::Image}};
    EXPECT_EQ(DataExchangeTestDatasets(Source()), expected);
    // Band b of the file must be dataset title_b, pixel for pixel; three bands become three
    // datasets instead of one.
    for (int b = 1; b <= 3; ++b) {
        auto* dataset = dynamic_cast<QlDatasetRaster*>(Source()->GetDataset(QlString(("title_" + std::to_string(b)).c_str())));
        EXPECT_EQ(DataExchangeTestBytes(dataset), DataExchangeTestGdalBand(Path("title.tif"), b)) << b;
    }

    // BMP and PNG keep 8-bit pixels without loss, so the exported file and its re-import can both
    // be held against band 2 of the original TIFF.
    for (int type : {QlFileTypeBmp, QlFileTypePng}) {
        SCOPED_TRACE(type);
        QlExportParams out;
        out.SetFileType(type);
        out.SetDatasetName("title_2");
        const std::string path = Path(type == QlFileTypeBmp ? "two.bmp" : "two.png");
        out.SetFilePathName(path.c_str());
        ASSERT_TRUE(m_entry.Export(out));
        // GDAL reads the export before the importer does, so an error that export and import share
        // could not cancel itself out.
        EXPECT_EQ(DataExchangeTestGdalBand(path, 1), DataExchangeTestGdalBand(Path("title.tif"), 2));
        QlImportParams back = Params(type, path);
        back.SetRasterDatasetName(type == QlFileTypeBmp ? "from_bmp" : "from_png");
        ASSERT_TRUE(m_entry.Import(back));
        auto* dataset = dynamic_cast<QlDatasetRaster*>(Source()->GetDataset(back.GetRasterDatasetName()));
        EXPECT_EQ(DataExchangeTestBytes(dataset), DataExchangeTestGdalBand(Path("title.tif"), 2));
    }
}

// Refusals come in two steps: without a data source the export logs 29555, as the import does;
// with one, a dataset name it does not hold logs 29508.
TEST_F(QlDataExchangeTest, ExportRefusalsComeFromTheExchanger)
{
    QlDataExchange bare;
    QlExportParams out;
    out.SetFileType(QlFileTypeBmp);
    out.SetDatasetName("none");
    out.SetFilePathName(Path("x.bmp").c_str());
    auto records = DataExchangeTestLogged([&] { EXPECT_FALSE(bare.Export(out)); });
    EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(400, 29555)), records.end());
    records = DataExchangeTestLogged([&] { EXPECT_FALSE(m_entry.Export(out)); });
    EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(400, 29508)), records.end());
    // Neither refusal may leave a file behind, not even an empty x.bmp.
    EXPECT_TRUE(std::filesystem::is_empty(m_files.Path()));
}

}  // namespace

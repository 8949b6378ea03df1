// The vector import and export over files that OGR writes into a private
// folder, into a new file database and into a scratch workspace, with OGR's
// own reading of the same files as the oracle of every value and vertex.
#include "DataExchange/QlExchangeVector.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlProgress.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlFieldInfos.h"
#include "FileParser/QlFileVectorOGR.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

struct VectorImportTestField {
    const char* name;
    OGRFieldType type;
    int width;
};

struct VectorImportTestFeature {
    const char* wkt;  // null: no geometry
    std::vector<std::string> values;  // by field, as OGR sets them from text
};

// A layer written by OGR: the fields and features given, in the system
// srs (user input text; none when null).
void VectorImportTestWrite(const std::string& path, const char* driver, OGRwkbGeometryType type,
                           const std::vector<VectorImportTestField>& fields,
                           const std::vector<VectorImportTestFeature>& features, const char* srsText = nullptr)
{
    GDALAllRegister();
    GDALDriverH d = GDALGetDriverByName(driver);
    ASSERT_NE(d, nullptr) << driver;
    GDALDatasetH ds = GDALCreate(d, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    OGRSpatialReferenceH srs = nullptr;
    if (srsText) {
        srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRSetFromUserInput(srs, srsText), OGRERR_NONE) << srsText;
    }
    char** options = nullptr;
    if (std::string(driver) == "MapInfo File" && !srsText)
        options = CSLSetNameValue(options, "BOUNDS", "-1000,-1000,1000,1000");
    const std::string title = std::filesystem::path(path).stem().string();
    OGRLayerH layer = GDALDatasetCreateLayer(ds, title.c_str(), srs, type, options);
    CSLDestroy(options);
    ASSERT_NE(layer, nullptr);
    for (const auto& f : fields) {
        OGRFieldDefnH field = OGR_Fld_Create(f.name, f.type);
        if (f.width > 0)
            OGR_Fld_SetWidth(field, f.width);
        OGR_L_CreateField(layer, field, 1);
        OGR_Fld_Destroy(field);
    }
    for (const auto& feature : features) {
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        if (feature.wkt) {
            OGRGeometryH g = nullptr;
            char* wkt = const_cast<char*>(feature.wkt);
            ASSERT_EQ(OGR_G_CreateFromWkt(&wkt, srs, &g), OGRERR_NONE) << feature.wkt;
            OGR_F_SetGeometryDirectly(f, g);
        }
        for (size_t i = 0; i < feature.values.size(); ++i)
            OGR_F_SetFieldString(f, static_cast<int>(i), feature.values[i].c_str());
        EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    if (srs)
        OSRRelease(srs);
}

// What OGR reads of one feature: every vertex in ring order and every
// field as text.
struct VectorImportTestTruth {
    std::vector<QlPoint2D> points;
    std::vector<std::string> values;
};

void VectorImportTestPoints(OGRGeometryH g, std::vector<QlPoint2D>& points)
{
    const int members = OGR_G_GetGeometryCount(g);
    if (members > 0) {
        for (int i = 0; i < members; ++i)
            VectorImportTestPoints(OGR_G_GetGeometryRef(g, i), points);
        return;
    }
    for (int i = 0; i < OGR_G_GetPointCount(g); ++i)
        points.emplace_back(OGR_G_GetX(g, i), OGR_G_GetY(g, i));
}

std::vector<VectorImportTestTruth> VectorImportTestRead(const std::string& path)
{
    std::vector<VectorImportTestTruth> truths;
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) {
        ADD_FAILURE() << "OGR does not open " << path;
        return truths;
    }
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        VectorImportTestTruth truth;
        if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
            VectorImportTestPoints(g, truth.points);
        for (int i = 0; i < OGR_F_GetFieldCount(f); ++i)
            truth.values.push_back(OGR_F_GetFieldAsString(f, i));
        truths.push_back(truth);
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return truths;
}

// One stored record: its vertices and the values of the named fields as
// text.
struct VectorImportTestRecord {
    int id = 0;
    int type = 0;
    std::vector<QlPoint2D> points;
    std::vector<std::string> values;
};

std::string VectorImportTestText(const QlVariant& value)
{
    if (value.GetType() == QlVariant::VarNull)
        return std::string();
    const QlString text = value.ToString();
    return text.Cstr();
}

std::vector<VectorImportTestRecord> VectorImportTestRecords(QlDatasetVector& dataset,
                                                            const std::vector<std::string>& fields)
{
    std::vector<VectorImportTestRecord> records;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs) {
        ADD_FAILURE() << "no recordset";
        return records;
    }
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        VectorImportTestRecord r;
        r.id = rs->GetID();
        if (rs->GetGeometry(geometry) && geometry) {
            r.type = geometry->GetType();
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            if (geometry->GetSpatialData(points, counts, parts, 0))
                for (int i = 0, at = 0; i < parts; at += counts[i], ++i)
                    r.points.insert(r.points.end(), points.GetData() + at, points.GetData() + at + counts[i]);
        }
        for (const auto& name : fields) {
            QlVariant value;
            rs->GetFieldValue(QlString(name.c_str()), value);
            r.values.push_back(VectorImportTestText(value));
        }
        records.push_back(r);
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return records;
}

void VectorImportTestSamePoints(const std::vector<QlPoint2D>& got, const std::vector<QlPoint2D>& want, double tolerance,
                                const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tolerance) << what << " vertex " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tolerance) << what << " vertex " << i;
    }
}

std::vector<int> VectorImportTestIds(const std::vector<QlLogItem>& items)
{
    std::vector<int> ids;
    for (const QlLogItem& item : items)
        ids.insert(ids.begin(), item.m_nResID);
    return ids;
}

bool VectorImportTestHas(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The ids in the order given, each after the one before (others between).
bool VectorImportTestInOrder(const std::vector<int>& ids, const std::vector<int>& wanted)
{
    auto at = ids.begin();
    for (int id : wanted) {
        at = std::find(at, ids.end(), id);
        if (at == ids.end())
            return false;
        ++at;
    }
    return true;
}

// An exchanger with its members set as the exchange entry sets them for a
// file: the four kinds named after the title, the layer field "Layer",
// progress shown.
void VectorImportTestSetUp(QlExchangeVector& exchanger, int fileType, const std::string& title)
{
    exchanger.SetFileType(fileType);
    exchanger.SetImportDatasetInfo(QlDataset::Point, (title + "_P").c_str(), QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Line, (title + "_L").c_str(), QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Region, (title + "_R").c_str(), QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Text, (title + "_T").c_str(), QlDataCodec::encRaw);
    exchanger.SetLayerFieldName("Layer");
    exchanger.SetShowProgress(1);
}

QlDatasetVector* VectorImportTestDataset(QlDataSource* source, const char* name)
{
    QlDataset* dataset = source->GetDataset(QlString(name));
    QlDatasetVector* vector = dataset ? dynamic_cast<QlDatasetVector*>(dataset) : nullptr;
    if (vector && !vector->IsOpen())
        vector->Open();
    return vector;
}

std::vector<std::string> VectorImportTestNames(QlDataSource* source)
{
    std::vector<std::string> names;
    for (int i = 0; i < source->GetDatasetCount(); ++i)
        names.push_back(source->GetDataset(i)->GetName().Cstr());
    return names;
}

class QlExchangeVectorTest : public ::testing::TestWithParam<Provider> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.IsValid());
        CPLSetThreadLocalConfigOption("USE_OSR_FIND_MATCHES", "NO");
        m_store = std::make_unique<Store>(GetParam());
        ASSERT_NE(m_store->Get(), nullptr) << ProviderName(GetParam());
    }
    void TearDown() override
    {
        m_store.reset();
        CPLSetThreadLocalConfigOption("USE_OSR_FIND_MATCHES", nullptr);
    }
    QlDataSource* Source() const { return m_store->Get(); }
    std::string Path(const char* name) const { return m_folder.File(name); }

    PrivateFolder m_folder;
    std::unique_ptr<Store> m_store;
};

const std::vector<VectorImportTestField> kParcelFields = {
    {"code", OFTInteger, 0}, {"area", OFTReal, 0}, {"name", OFTString, 12}};

// A polygon with a hole, a triangle, a multi-polygon and squares: more
// than the workspace needs before it builds a spatial index.
std::vector<VectorImportTestFeature> VectorImportTestParcels()
{
    std::vector<VectorImportTestFeature> parcels = {
        {"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2))", {"7", "100.5", "first"}},
        {"POLYGON ((20 0,30 0,25 8,20 0))", {"-3", "0.25", "second"}},
        {"MULTIPOLYGON (((40 0,41 0,41 1,40 0)),((50 5,52 5,52 7,50 5)))", {"0", "-1e5", ""}},
    };
    static std::vector<std::string> squares;
    for (int i = int(squares.size()); i < 10; ++i)
        squares.push_back("POLYGON ((" + std::to_string(i) + " 1," + std::to_string(i + 1) + " 1," +
                          std::to_string(i + 1) + " 2," + std::to_string(i) + " 1))");
    for (int i = 0; i < 10; ++i)
        parcels.push_back({squares[i].c_str(), {std::to_string(i), "1", "square"}});
    return parcels;
}

// The records logged while work runs, at every level.
std::vector<int> VectorImportTestLogged(const std::function<void()>& work)
{
    return VectorImportTestIds(Logged([&] {
        QlLogFile::GetInstance(true).SetLevel(QlLogFile::LogDebug);
        work();
    }));
}

}  // namespace

TEST_P(QlExchangeVectorTest, PolygonShapefileBecomesOneRegionDatasetEqualToWhatOgrReads)
{
    const std::string path = Path("parcels.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPolygon, kParcelFields, VectorImportTestParcels());
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "parcels");
    const auto ids = VectorImportTestLogged([&] { EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str())); });
    EXPECT_EQ(VectorImportTestNames(Source()), std::vector<std::string>{"parcels_R"});
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "parcels_R");
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->GetType(), QlDataset::Region);
    QlFieldInfo layerField;
    ASSERT_TRUE(dataset->GetFieldInfo(QlString("Layer"), layerField));
    EXPECT_EQ(layerField.m_nType, QlFieldInfo::Text);
    EXPECT_EQ(layerField.m_nSize, 22);
    QlFieldInfo field;
    EXPECT_TRUE(dataset->GetFieldInfo(QlString("code"), field));
    EXPECT_TRUE(dataset->GetFieldInfo(QlString("area"), field));
    EXPECT_TRUE(dataset->GetFieldInfo(QlString("name"), field));

    const auto truths = VectorImportTestRead(path);
    const auto records = VectorImportTestRecords(*dataset, {"code", "area", "name", "Layer"});
    ASSERT_EQ(records.size(), truths.size());
    QlRect2D bounds = dataset->GetBounds();
    EXPECT_DOUBLE_EQ(bounds.left, 0);
    EXPECT_DOUBLE_EQ(bounds.right, 52);
    EXPECT_DOUBLE_EQ(std::min(bounds.top, bounds.bottom), 0);
    EXPECT_DOUBLE_EQ(std::max(bounds.top, bounds.bottom), 10);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, QlGeometry::GeoRegion) << i;
        VectorImportTestSamePoints(records[i].points, truths[i].points, 0, "record " + std::to_string(i));
        EXPECT_EQ(std::stoi(records[i].values[0]), std::stoi(truths[i].values[0])) << i;
        EXPECT_DOUBLE_EQ(std::stod(records[i].values[1]), std::stod(truths[i].values[1])) << i;
        EXPECT_EQ(records[i].values[2], truths[i].values[2]) << i;
        EXPECT_EQ(records[i].values[3], "parcels") << i;
    }
    EXPECT_NE(dataset->GetInfo()->GetIndexType(), IndexNone) << ::testing::PrintToString(ids);
    EXPECT_TRUE(VectorImportTestInOrder(ids, {29437, 29551})) << ::testing::PrintToString(ids);
    EXPECT_FALSE(VectorImportTestHas(ids, 29441));

    // A second import of the same file makes a dataset of another name.
    EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    const auto names = VectorImportTestNames(Source());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[1], "parcels_R");
}

INSTANTIATE_TEST_SUITE_P(Providers, QlExchangeVectorTest, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<Provider>& info) {
                             return std::string(info.param == Provider::Workspace ? "Workspace" : "FileDatabase");
                         });

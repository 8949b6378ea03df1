// The OGR vector reader over files that OGR itself writes into a temporary
// folder (MIF files whose objects OGR cannot write are written as text).
#include "FileParser/QlFileVectorOGR.h"

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/QlDefine.h"
#include "Base/QlErrorObj.h"
#include "Base/QlLogFile.h"
#include "Base/QlStyle.h"
#include "Base/QlTextStyle.h"
#include "Base/QlTime.h"
#include "Engine/QlFieldInfo.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "Project/QlPrjCoordSys.h"

using namespace Qel;

namespace {

struct OgrTestFeature {
    const char* wkt;    // null: no geometry
    const char* style;  // null: none
};

// A temporary folder with the memory log open at level 100.
class QlFileVectorOGRTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        std::string pattern = (std::filesystem::temp_directory_path() / "ogrtestXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
        log.SetLevel(QlLogFile::LogDebug);
        QlErrorObj::GetInstance().Clear();
    }
    void TearDown() override
    {
        QlLogFile::GetInstance(true).Close(1);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // A layer written by OGR, with an integer field "n" holding the index
    // of each feature. Lines and regions of a MapInfo file get bounds so
    // that its coordinates keep their decimals.
    static void Write(const std::string& path, const char* driver, OGRwkbGeometryType type,
                      const std::vector<OgrTestFeature>& features, const char* srsText = nullptr)
    {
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
        OGRFieldDefnH field = OGR_Fld_Create("n", OFTInteger);
        OGR_L_CreateField(layer, field, 1);
        OGR_Fld_Destroy(field);
        for (size_t i = 0; i < features.size(); ++i) {
            OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
            if (features[i].wkt) {
                OGRGeometryH g = nullptr;
                char* wkt = const_cast<char*>(features[i].wkt);
                ASSERT_EQ(OGR_G_CreateFromWkt(&wkt, srs, &g), OGRERR_NONE) << features[i].wkt;
                OGR_F_SetGeometryDirectly(f, g);
            }
            if (features[i].style)
                OGR_F_SetStyleString(f, features[i].style);
            OGR_F_SetFieldInteger(f, 0, static_cast<int>(i));
            EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
            OGR_F_Destroy(f);
        }
        GDALClose(ds);
        if (srs)
            OSRRelease(srs);
    }

    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // The message ids the log took since the fixture opened it, oldest
    // first.
    static std::vector<int> LoggedIds()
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

// Reads every record: the layer of each and its geometry (null when it
// has none).
struct OgrTestRecord {
    std::string layer;
    QlGeometry* geometry = nullptr;
    unsigned char read = 0;
};

std::vector<OgrTestRecord> OgrTestReadAll(QlFileVectorOGR& reader, std::vector<int>* percents = nullptr)
{
    std::vector<OgrTestRecord> records;
    reader.BeginReadRecord();
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        OgrTestRecord r;
        r.layer = reader.GetLayerOfGeometry().Cstr();
        r.read = reader.ReadOneGeometry(r.geometry);
        reader.EndReadOneRecord();
        if (percents)
            percents->push_back(reader.GetCurrentPercent());
        records.push_back(r);
    }
    reader.EndReadRecord();
    return records;
}

void OgrTestFree(std::vector<OgrTestRecord>& records)
{
    for (OgrTestRecord& r : records)
        delete r.geometry;
    records.clear();
}

}  // namespace

TEST(QlFileVectorOGR, ClosedReaderAnswersNothing)
{
    QlFileVectorOGR reader;
    EXPECT_EQ(reader.GetLayerCount(), 0);
    EXPECT_EQ(reader.GetFieldCount(0), -1);
    EXPECT_EQ(reader.GetFeatureCount(), 0);
    EXPECT_EQ(reader.GetCurrentPercent(), 0);
    QlString name, source;
    int type = -5;
    EXPECT_FALSE(reader.GetLayerInfo(0, name, type, source));
    EXPECT_TRUE(reader.IsEndOfRecords());
    QlGeometry* geometry = new QlGeoPoint;
    EXPECT_FALSE(reader.ReadOneGeometry(geometry));
    EXPECT_EQ(geometry, nullptr);
    QlVariant value;
    EXPECT_FALSE(reader.GetFieldValue(0, value));
    QlPrjCoordSys coordSys;
    EXPECT_FALSE(reader.GetSpatialRef(coordSys));
    EXPECT_FALSE(reader.OpenForWrite("/tmp/never.shp"));
}

TEST_F(QlFileVectorOGRTest, OpeningLogsTheDriverAndTheCount)
{
    const std::string path = Path("pts.shp");
    Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}, {"POINT (3 4)", nullptr}});
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    EXPECT_EQ(LoggedIds(), (std::vector<int>{29033, 29140, 29141}));
    EXPECT_EQ(reader.GetFeatureCount(), 2);

    QlErrorObj::GetInstance().Clear();
    QlFileVectorOGR missing;
    EXPECT_FALSE(missing.OpenForRead(Path("none.shp").c_str()));
    EXPECT_EQ(LoggedIds().back(), 30006);
    EXPECT_EQ(missing.GetLayerCount(), 0);
}

TEST_F(QlFileVectorOGRTest, ShapefileLayerTypeFollowsItsGeometry)
{
    const struct {
        OGRwkbGeometryType type;
        const char* wkt;
        int datasetType;
    } cases[] = {
        {wkbPoint, "POINT (1 2)", 1},
        {wkbPoint25D, "POINT Z (1 2 3)", 1},
        {wkbMultiPoint, "MULTIPOINT (1 2,3 4)", 1},
        {wkbLineString, "LINESTRING (0 0,1 1)", 3},
        {wkbMultiLineString, "MULTILINESTRING ((0 0,1 1),(2 2,3 3))", 3},
        {wkbPolygon, "POLYGON ((0 0,1 0,1 1,0 0))", 5},
        {wkbPolygon25D, "POLYGON Z ((0 0 5,1 0 5,1 1 5,0 0 5))", 5},
        {wkbMultiPolygon, "MULTIPOLYGON (((0 0,1 0,1 1,0 0)))", 5},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string title = "layer" + std::to_string(i++);
        const std::string path = Path(title + ".shp");
        Write(path, "ESRI Shapefile", c.type, {{c.wkt, nullptr}});
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << c.wkt;
        EXPECT_EQ(reader.GetLayerCount(), 1) << c.wkt;
        QlString name, source;
        int type = -1;
        EXPECT_TRUE(reader.GetLayerInfo(0, name, type, source)) << c.wkt;
        EXPECT_STREQ(name.Cstr(), title.c_str()) << c.wkt;
        EXPECT_EQ(type, c.datasetType) << c.wkt;
        EXPECT_TRUE(source.IsEmpty());
        EXPECT_FALSE(reader.GetLayerInfo(1, name, type, source)) << c.wkt;
    }
}

TEST_F(QlFileVectorOGRTest, AttributeOnlyLayerIsTypeZeroAfterItsRecords)
{
    const std::string path = Path("table.dbf");
    Write(path, "ESRI Shapefile", wkbNone, {{nullptr, nullptr}, {nullptr, nullptr}});
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    QlErrorObj::GetInstance().Clear();
    QlString name, source;
    int type = -1;
    EXPECT_TRUE(reader.GetLayerInfo(0, name, type, source));
    EXPECT_EQ(type, 0);
    std::vector<int> ids = LoggedIds();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], 29100);
    EXPECT_EQ(ids.back(), 29999);
    // Records without geometry: no layer, a null geometry, their fields.
    reader.BeginReadRecord();
    int records = 0;
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        EXPECT_TRUE(reader.GetLayerOfGeometry().IsEmpty());
        QlGeometry* geometry = nullptr;
        EXPECT_TRUE(reader.ReadOneGeometry(geometry));
        EXPECT_EQ(geometry, nullptr);
        QlVariant value;
        EXPECT_TRUE(reader.GetFieldValue(0, value));
        EXPECT_EQ(value.ToInt(), records);
        reader.EndReadOneRecord();
        ++records;
    }
    EXPECT_EQ(records, 2);
}

TEST_F(QlFileVectorOGRTest, RegionsKeepEveryRingOfEveryMember)
{
    const std::string path = Path("regions.shp");
    Write(path, "ESRI Shapefile", wkbPolygon25D,
          {{"POLYGON Z ((0 0 1,10 0 1,10 10 1,0 10 1,0 0 1),(2 2 1,2 3 1,3 3 1,3 2 1,2 2 1))", nullptr},
           {"MULTIPOLYGON Z (((0 0 2,4 0 2,4 4 2,0 4 2,0 0 2),(1 1 2,1 2 2,2 2 2,2 1 2,1 1 2)),"
            "((10 10 2,14 10 2,14 14 2,10 14 2,10 10 2),(11 11 2,11 12 2,12 12 2,12 11 2,11 11 2)))",
            nullptr}});
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    std::vector<int> percents;
    std::vector<OgrTestRecord> records = OgrTestReadAll(reader, &percents);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(percents, (std::vector<int>{50, 100}));
    const int rings[] = {2, 4};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].layer, "regions");
        ASSERT_TRUE(records[i].read);
        ASSERT_NE(records[i].geometry, nullptr);
        ASSERT_EQ(records[i].geometry->GetType(), QlGeometry::GeoRegion);
        const QlGeoRegion* region = static_cast<const QlGeoRegion*>(records[i].geometry);
        EXPECT_EQ(region->GetSubCount(), rings[i]);
        EXPECT_EQ(region->GetPointCount(), 5 * rings[i]);
    }
    // The last hole of the second member, in 2D.
    const QlGeoRegion* region = static_cast<const QlGeoRegion*>(records[1].geometry);
    EXPECT_EQ(region->GetSubPntCount(3), 5);
    const QlPoint2D* hole = region->GetPoints(3);
    ASSERT_NE(hole, nullptr);
    EXPECT_DOUBLE_EQ(hole[0].x, 11);
    EXPECT_DOUBLE_EQ(hole[0].y, 11);
    OgrTestFree(records);
}

TEST_F(QlFileVectorOGRTest, LinesAndPointsByPart)
{
    const std::string lines = Path("lines.shp");
    Write(lines, "ESRI Shapefile", wkbMultiLineString,
          {{"MULTILINESTRING ((0 0,1 1,2 0),(5 5,6 6))", nullptr}, {"LINESTRING (0 0,3 3)", nullptr}});
    const std::string points = Path("points.shp");
    Write(points, "ESRI Shapefile", wkbMultiPoint, {{"MULTIPOINT (1 2,3 4,5 6)", nullptr}});

    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(lines.c_str()));
    std::vector<OgrTestRecord> records = OgrTestReadAll(reader);
    ASSERT_EQ(records.size(), 2u);
    ASSERT_NE(records[0].geometry, nullptr);
    ASSERT_EQ(records[0].geometry->GetType(), QlGeometry::GeoLine);
    EXPECT_EQ(records[0].geometry->GetSubCount(), 2);
    EXPECT_EQ(static_cast<QlGeoLine*>(records[0].geometry)->GetPointCount(), 5);
    ASSERT_NE(records[1].geometry, nullptr);
    EXPECT_EQ(records[1].geometry->GetSubCount(), 1);
    OgrTestFree(records);

    ASSERT_TRUE(reader.OpenForRead(points.c_str()));
    records = OgrTestReadAll(reader);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_NE(records[0].geometry, nullptr);
    ASSERT_EQ(records[0].geometry->GetType(), QlGeometry::GeoMultiPoint);
    const QlGeoMultiPoint* multi = static_cast<QlGeoMultiPoint*>(records[0].geometry);
    ASSERT_EQ(multi->GetPointCount(), 3);
    EXPECT_DOUBLE_EQ(multi->GetPoints()[2].x, 5);
    EXPECT_DOUBLE_EQ(multi->GetPoints()[2].y, 6);
    OgrTestFree(records);
}

// The OGR vector reader over files that OGR itself writes into a temporary
// folder (MIF files whose objects OGR cannot write are written as text).
#include "FileParser/QlFileVectorOGR.h"

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// An aggregate, so that a test can list its features in nested braces. Write stores the position
// in that list in field "n", which lets a reading test tell which record it got.
struct OgrTestFeature {
    const char* wkt;    // null: no geometry
    const char* style;  // null: none
};

// A temporary folder with the memory log open at level 100.
class QlFileVectorOGRTest : public ::testing::Test {
protected:
    // The folder and the log must both be ready before a test body runs: Path builds on m_dir, and
    // LoggedIds queries the log opened here. A failed ASSERT in SetUp makes gtest skip the body.
    void SetUp() override
    {
        GDALAllRegister();
        // Reading a .prj then skips the search of the PROJ database for a
        // matching system, which takes most of the time of these tests.
        CPLSetThreadLocalConfigOption("USE_OSR_FIND_MATCHES", "NO");
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern has to be a writable
        // string. After the call it holds the name of the folder that was made, and m_dir takes it
        // from there.
        std::string pattern = (std::filesystem::temp_directory_path() / "ogrtestXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // LoggedIds and TearDown ask for the instance with the same argument, so all three work on
        // the log that is opened here.
        QlLogFile& log = QlLogFile::GetInstance(true);
        ASSERT_TRUE(log.Open(QlLogFile::Memory));
        log.SetFilterRepeat(0);
        log.SetLevel(QlLogFile::LogDebug);
        QlErrorObj::GetInstance().Clear();
    }
    void TearDown() override
    {
        // A null value unsets the option for this thread, so tests that run later in the same
        // process get GDAL's default again.
        CPLSetThreadLocalConfigOption("USE_OSR_FIND_MATCHES", nullptr);
        QlLogFile::GetInstance(true).Close(1);
        // With an error code remove_all reports a failure there instead of throwing, so a folder
        // that cannot be removed does not fail a test that has passed.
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
        // No size, no bands and an unknown pixel type is how GDAL creates a dataset that holds
        // vector layers only.
        GDALDatasetH ds = GDALCreate(d, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(ds, nullptr) << path;
        OGRSpatialReferenceH srs = nullptr;
        if (srsText) {
            srs = OSRNewSpatialReference(nullptr);
            // This call takes both forms used by the tests, a code such as EPSG:4326 and a PROJ
            // string such as "+proj=eck4 +lon_0=10 +datum=WGS84".
            ASSERT_EQ(OSRSetFromUserInput(srs, srsText), OGRERR_NONE) << srsText;
        }
        char** options = nullptr;
        // The options start as a null list, which GDAL takes as no options and CSLDestroy accepts,
        // so the other drivers need no separate path.
        if (std::string(driver) == "MapInfo File" && !srsText)
            options = CSLSetNameValue(options, "BOUNDS", "-1000,-1000,1000,1000");
        // stem drops the last extension alone: "v1.2/roads.v2.tab" gives the layer name
        // "roads.v2", which the MapInfo test expects to find again.
        const std::string title = std::filesystem::path(path).stem().string();
        OGRLayerH layer = GDALDatasetCreateLayer(ds, title.c_str(), srs, type, options);
        CSLDestroy(options);
        ASSERT_NE(layer, nullptr);
        OGRFieldDefnH field = OGR_Fld_Create("n", OFTInteger);
        OGR_L_CreateField(layer, field, 1);
        OGR_Fld_Destroy(field);
        for (size_t i = 0; i < features.size(); ++i) {
            // The feature is made from the layer's own definition, so field 0 is the "n" created
            // above. A field that a test adds to the file later gets index 1.
            OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
            if (features[i].wkt) {
                OGRGeometryH g = nullptr;
                // OGR moves this pointer past the text it has parsed, so it works on a local copy.
                // The test's own pointer still stands at the start and can be printed on failure.
                char* wkt = const_cast<char*>(features[i].wkt);
                ASSERT_EQ(OGR_G_CreateFromWkt(&wkt, srs, &g), OGRERR_NONE) << features[i].wkt;
                // The feature takes ownership of the geometry here, so it must not be destroyed
                // separately.
                OGR_F_SetGeometryDirectly(f, g);
            }
            if (features[i].style)
                OGR_F_SetStyleString(f, features[i].style);
            OGR_F_SetFieldInteger(f, 0, static_cast<int>(i));
            EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
            OGR_F_Destroy(f);
        }
        // Closing writes what is still buffered, so a reader may open the path only after this.
        // Our reference to the coordinate system is released afterwards, when no layer can use it
        // any more.
        GDALClose(ds);
        if (srs)
            OSRRelease(srs);
    }

    // Binary mode keeps the bytes exactly as given, which matters for the deliberately broken side
    // files. The stream is a temporary that closes at the end of its statement, so the file is
    // complete on return.
    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // The message ids the log took since the fixture opened it, oldest
    // first.
    static std::vector<int> LoggedIds()
    {
        QlLogQueryDef def;
        // The query asks for items whose id differs from 0, so lines logged without a message id
        // do not appear in the lists the tests compare.
        def.m_nKind = QlLogQueryDef::ByResID;
        def.m_strOperator = "!=";
        def.m_nResID = 0;
        QlArray<QlLogItem> items;
        QlLogFile::GetInstance(true).Query(def, items);
        std::vector<int> ids;
        // Each id goes to the front, which turns the order of the query around. Items that come as
        // 29141, 29140, 29033 end up as 29033, 29140, 29141.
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
    // The record owns this by convention only: copying a record copies the pointer, and
    // OgrTestFree has to be called once on the vector that holds it.
    QlGeometry* geometry = nullptr;
    // What ReadOneGeometry returned. It is kept apart from the geometry because a record without
    // one is read successfully and still leaves a null pointer.
    unsigned char read = 0;
};

// Runs the call order the reader expects: BeginReadRecord once, then for each record the end test,
// BeginReadOneRecord, the queries and EndReadOneRecord, and EndReadRecord at the close. The caller
// owns the geometries returned and frees them with OgrTestFree.
std::vector<OgrTestRecord> OgrTestReadAll(QlFileVectorOGR& reader, std::vector<int>* percents = nullptr)
{
    std::vector<OgrTestRecord> records;
    reader.BeginReadRecord();
    // IsEndOfRecords also moves on to the next record, as the test with several readers shows. It
    // must therefore be called exactly once per turn: a second call would silently skip a record.
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        OgrTestRecord r;
        r.layer = reader.GetLayerOfGeometry().Cstr();
        // The geometry starts as null, so the reader has nothing to replace and what comes back
        // belongs to the record.
        r.read = reader.ReadOneGeometry(r.geometry);
        reader.EndReadOneRecord();
        // The percentage is taken once the record is finished, so the first of two records reports
        // 50 and the second 100.
        if (percents)
            percents->push_back(reader.GetCurrentPercent());
        records.push_back(r);
    }
    reader.EndReadRecord();
    return records;
}

// Clearing the vector as well leaves no dangling pointers behind, so a test can assign the next
// file's records to the same variable.
void OgrTestFree(std::vector<OgrTestRecord>& records)
{
    for (OgrTestRecord& r : records)
        delete r.geometry;
    records.clear();
}

}  // namespace

// Every query has to give a defined answer before any file is opened. No fixture is needed, since
// nothing is read or written.
TEST(QlFileVectorOGR, ClosedReaderAnswersNothing)
{
    QlFileVectorOGR reader;
    EXPECT_EQ(reader.GetLayerCount(), 0);
    // -1 means that there is no such layer. It differs from 0, which would be a layer without
    // fields.
    EXPECT_EQ(reader.GetFieldCount(0), -1);
    EXPECT_EQ(reader.GetFeatureCount(), 0);
    EXPECT_EQ(reader.GetCurrentPercent(), 0);
    QlString name, source;
    int type = -5;
    EXPECT_FALSE(reader.GetLayerInfo(0, name, type, source));
    EXPECT_TRUE(reader.IsEndOfRecords());
    // A real object is passed in to show that ownership moves even when the read fails: the
    // pointer must come back null, and the test does not delete it.
    QlGeometry* geometry = new QlGeoPoint;
    EXPECT_FALSE(reader.ReadOneGeometry(geometry));
    EXPECT_EQ(geometry, nullptr);
    QlVariant value;
    EXPECT_FALSE(reader.GetFieldValue(0, value));
    QlPrjCoordSys coordSys;
    EXPECT_FALSE(reader.GetSpatialRef(coordSys));
    // The class only reads, so opening for writing must be refused.
    EXPECT_FALSE(reader.OpenForWrite("/tmp/never.shp"));
}

TEST_F(QlFileVectorOGRTest, OpeningLogsTheDriverAndTheCount)
{
    const std::string path = Path("pts.shp");
    Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}, {"POINT (3 4)", nullptr}});
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    // The whole list is compared, so an additional message with an id, or another order, fails
    // here as much as a missing one.
    EXPECT_EQ(LoggedIds(), (std::vector<int>{29033, 29140, 29141}));
    EXPECT_EQ(reader.GetFeatureCount(), 2);

    QlErrorObj::GetInstance().Clear();
    QlFileVectorOGR missing;
    EXPECT_FALSE(missing.OpenForRead(Path("none.shp").c_str()));
    // A failed open must end with 30006. Only the last id is compared, because the log still holds
    // the messages of the successful open above.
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
        // The name of a shapefile's layer is its file name without the extension, so a numbered
        // title gives each case its own file and a layer name to compare.
        const std::string title = "layer" + std::to_string(i++);
        const std::string path = Path(title + ".shp");
        Write(path, "ESRI Shapefile", c.type, {{c.wkt, nullptr}});
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << c.wkt;
        EXPECT_EQ(reader.GetLayerCount(), 1) << c.wkt;
        QlString name, source;
        // -1 is none of the expected types, so a GetLayerInfo that left the output alone would be
        // noticed.
        int type = -1;
        EXPECT_TRUE(reader.GetLayerInfo(0, name, type, source)) << c.wkt;
        EXPECT_STREQ(name.Cstr(), title.c_str()) << c.wkt;
        EXPECT_EQ(type, c.datasetType) << c.wkt;
        EXPECT_TRUE(source.IsEmpty());
        // The file has one layer, so index 1 is the first one out of range.
        EXPECT_FALSE(reader.GetLayerInfo(1, name, type, source)) << c.wkt;
    }
}

TEST_F(QlFileVectorOGRTest, AttributeOnlyLayerIsTypeZeroAfterItsRecords)
{
    const std::string path = Path("table.dbf");
    // With wkbNone the shapefile driver writes the .dbf table alone, and that table is what gets
    // opened.
    Write(path, "ESRI Shapefile", wkbNone, {{nullptr, nullptr}, {nullptr, nullptr}});
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    QlErrorObj::GetInstance().Clear();
    QlString name, source;
    int type = -1;
    EXPECT_TRUE(reader.GetLayerInfo(0, name, type, source));
    // A table has no geometry type to go by, so the call still succeeds and reports 0, where
    // points, lines and regions give 1, 3 and 5.
    EXPECT_EQ(type, 0);
    std::vector<int> ids = LoggedIds();
    ASSERT_GE(ids.size(), 2u);
    // Only the last two ids belong to GetLayerInfo. Those before them came from opening the file,
    // hence the size check first and the indexing from the end.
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
        // Write stored 0 and 1 in field "n", so the value must equal the count of records read so
        // far. This also shows that a missing geometry does not disturb the order of the records.
        EXPECT_EQ(value.ToInt(), records);
        reader.EndReadOneRecord();
        ++records;
    }
    EXPECT_EQ(records, 2);
}

TEST_F(QlFileVectorOGRTest, RegionsKeepEveryRingOfEveryMember)
{
    const std::string path = Path("regions.shp");
    // The layer is declared as single polygons, but a shapefile polygon may consist of many rings,
    // so the second record with two members fits in as well.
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
    // One of two records done is 50 percent, two of two is 100.
    EXPECT_EQ(percents, (std::vector<int>{50, 100}));
    // A polygon with one hole has 2 rings, and two polygons with one hole each have 4. Outer rings
    // and holes count alike as parts of the region.
    const int rings[] = {2, 4};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].layer, "regions");
        ASSERT_TRUE(records[i].read);
        ASSERT_NE(records[i].geometry, nullptr);
        ASSERT_EQ(records[i].geometry->GetType(), QlGeometry::GeoRegion);
        const QlGeoRegion* region = static_cast<const QlGeoRegion*>(records[i].geometry);
        EXPECT_EQ(region->GetSubCount(), rings[i]);
        // Each ring has 5 points including the closing one, which is kept: 10 for the first record
        // and 20 for the second.
        EXPECT_EQ(region->GetPointCount(), 5 * rings[i]);
    }
    // The last hole of the second member, in 2D.
    const QlGeoRegion* region = static_cast<const QlGeoRegion*>(records[1].geometry);
    // Rings are numbered through all members: 0 and 1 are the first polygon and its hole, 2 and 3
    // the second polygon and its hole.
    EXPECT_EQ(region->GetSubPntCount(3), 5);
    const QlPoint2D* hole = region->GetPoints(3);
    ASSERT_NE(hole, nullptr);
    // The hole starts and ends at (11, 11), so this holds whichever way round the ring is stored.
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

    // One reader serves both files without a Close in between, because opening again closes what
    // was open.
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(lines.c_str()));
    std::vector<OgrTestRecord> records = OgrTestReadAll(reader);
    ASSERT_EQ(records.size(), 2u);
    ASSERT_NE(records[0].geometry, nullptr);
    ASSERT_EQ(records[0].geometry->GetType(), QlGeometry::GeoLine);
    EXPECT_EQ(records[0].geometry->GetSubCount(), 2);
    // Points are counted over all parts: 3 in the first line and 2 in the second.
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
    // Index 2 is the last of the three points, so a reader that filled in only the first ones
    // would be caught.
    EXPECT_DOUBLE_EQ(multi->GetPoints()[2].x, 5);
    EXPECT_DOUBLE_EQ(multi->GetPoints()[2].y, 6);
    OgrTestFree(records);
}

// The geometry handed in is the reader's to replace: what comes back has
// the record's shape alone, whatever class, identifier and style the old
// one had.
TEST_F(QlFileVectorOGRTest, ReadOneGeometryKeepsNothingOfTheGeometryGiven)
{
    const std::string points = Path("remade.shp");
    Write(points, "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}, {"POINT (3 4)", nullptr}});
    QlStyle style;
    style.SetMarkerAngle(30);
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(points.c_str()));
    reader.BeginReadRecord();
    ASSERT_FALSE(reader.IsEndOfRecords());
    reader.BeginReadOneRecord();
    // Position, identifier and style all differ from what the record should produce, so anything
    // carried over shows up below. Once ReadOneGeometry has been called, this pointer must not be
    // used again, because the object belongs to the reader.
    QlGeoPoint* given = new QlGeoPoint;
    given->Make(QlPoint2D(9, 9));
    given->SetID(7);
    given->SetStyle(&style);
    QlGeometry* geometry = given;
    ASSERT_TRUE(reader.ReadOneGeometry(geometry));
    ASSERT_NE(geometry, nullptr);
    ASSERT_EQ(geometry->GetType(), QlGeometry::GeoPoint);
    // 0 replaces the 7 set above: the reader returns geometries without an identifier of their
    // own.
    EXPECT_EQ(geometry->GetID(), 0);
    EXPECT_EQ(geometry->GetStyle(), nullptr);
    EXPECT_DOUBLE_EQ(static_cast<QlGeoPoint*>(geometry)->GetPoint().x, 1);
    EXPECT_DOUBLE_EQ(static_cast<QlGeoPoint*>(geometry)->GetPoint().y, 2);
    reader.EndReadOneRecord();

    // A geometry of another class is given back as the record's class.
    ASSERT_FALSE(reader.IsEndOfRecords());
    reader.BeginReadOneRecord();
    // This geometry came from the first read and belongs to the test. It has to be deleted here,
    // because the variable is about to be overwritten with the line.
    delete geometry;
    QlGeoLine* line = new QlGeoLine;
    const QlPoint2D ends[] = {QlPoint2D(0, 0), QlPoint2D(1, 1)};
    line->Make(ends, 2);
    geometry = line;
    ASSERT_TRUE(reader.ReadOneGeometry(geometry));
    ASSERT_NE(geometry, nullptr);
    ASSERT_EQ(geometry->GetType(), QlGeometry::GeoPoint);
    EXPECT_DOUBLE_EQ(static_cast<QlGeoPoint*>(geometry)->GetPoint().x, 3);
    reader.EndReadOneRecord();
    // No record: false, and what was given is gone.
    EXPECT_TRUE(reader.IsEndOfRecords());
    // The point from the second read goes in and null comes out, so the test has nothing left to
    // delete.
    EXPECT_FALSE(reader.ReadOneGeometry(geometry));
    EXPECT_EQ(geometry, nullptr);
    reader.EndReadRecord();
}

namespace {

// One field to write and what should be read back. The OGR type and subtype together decide the
// expected field type: an OFTInteger gives 4 when plain, 3 with the Int16 subtype and 1 with the
// Boolean one.
struct OgrTestFieldCase {
    const char* name;
    OGRFieldType type;
    OGRFieldSubType subType;
    int fieldType;           // QlFieldInfo type; 0: refused
    int varType;             // QlVariant type of the value read
    // Null for the binary field, which gets raw bytes and is expected to be refused.
    const char* value;       // set as text, compared through ToString
};

}  // namespace

// Several formats are needed to cover the types: the GPKG cases bring the subtypes, a date with a
// time and binary data, and the MapInfo case a time of day. Each source gets a file with one
// record that fills all its fields.
TEST_F(QlFileVectorOGRTest, FieldTypesMapByTypeAndSubtype)
{
    const struct {
        const char* driver;
        const char* file;
        std::vector<OgrTestFieldCase> fields;
    } sources[] = {
        {"ESRI Shapefile",
         "fields.shp",
         {{"int32", OFTInteger, OFSTNone, 4, QlVariant::VarInt, "100000"},
          {"negative", OFTInteger, OFSTNone, 4, QlVariant::VarInt, "-99999"},
          {"int64", OFTInteger64, OFSTNone, 16, QlVariant::VarLong, "123456789012"},
          {"real", OFTReal, OFSTNone, 7, QlVariant::VarDouble, "2.5"},
          {"text", OFTString, OFSTNone, 10, QlVariant::VarString, "Z\xc3\xbcrich"},
          {"date", OFTDate, OFSTNone, 8, QlVariant::VarTime, "2001/02/03"}}},
        {"GPKG",
         "fields.gpkg",
         {{"int16", OFTInteger, OFSTInt16, 3, QlVariant::VarShort, "-300"},
          {"flag", OFTInteger, OFSTBoolean, 1, QlVariant::VarByte, "1"},
          {"single", OFTReal, OFSTFloat32, 6, QlVariant::VarFloat, "0.5"},
          {"big", OFTInteger64, OFSTNone, 16, QlVariant::VarLong, "-9000000000"},
          {"stamp", OFTDateTime, OFSTNone, 22, QlVariant::VarTime, "2020/05/06 07:08:09"},
          {"blob", OFTBinary, OFSTNone, 0, 0, nullptr}}},
        {"MapInfo File",
         "fields.tab",
         {{"clock", OFTTime, OFSTNone, 22, QlVariant::VarTime, "10:11:12"}}},
    };
    for (const auto& source : sources) {
        const std::string path = Path(source.file);
        {
            // The enclosing block ends with GDALClose, so the dataset is written out before the
            // reader opens the path.
            GDALDatasetH ds = GDALCreate(GDALGetDriverByName(source.driver), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
            ASSERT_NE(ds, nullptr) << source.driver;
            OGRLayerH layer = GDALDatasetCreateLayer(ds, "fields", nullptr, wkbPoint, nullptr);
            for (const OgrTestFieldCase& c : source.fields) {
                OGRFieldDefnH f = OGR_Fld_Create(c.name, c.type);
                // The subtype has to be set before OGR_L_CreateField, because the layer takes over
                // the definition as it stands at that moment.
                OGR_Fld_SetSubType(f, c.subType);
                OGR_L_CreateField(layer, f, 1);
                OGR_Fld_Destroy(f);
            }
            OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
            for (size_t i = 0; i < source.fields.size(); ++i) {
                // Setting a value as text leaves the conversion to the field's type to OGR, so one
                // string serves both as input and as expected result.
                if (source.fields[i].value)
                    OGR_F_SetFieldString(f, static_cast<int>(i), source.fields[i].value);
                else {
                    // The field gets real bytes, so the refusal below is due to its type and not
                    // to an empty value.
                    const GByte bytes[] = {1, 2, 3};
                    OGR_F_SetFieldBinary(f, static_cast<int>(i), 3, bytes);
                }
            }
            OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
            OGR_G_SetPoint_2D(g, 0, 1, 2);
            OGR_F_SetGeometryDirectly(f, g);
            ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
            OGR_F_Destroy(f);
            GDALClose(ds);
        }
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << source.driver;
        // A field of a refused type still counts and keeps its index. The GPKG file reports 6
        // fields although only 5 can be read, so the other indices do not shift.
        ASSERT_EQ(reader.GetFieldCount(0), static_cast<int>(source.fields.size())) << source.driver;
        reader.BeginReadRecord();
        ASSERT_FALSE(reader.IsEndOfRecords());
        reader.BeginReadOneRecord();
        for (size_t i = 0; i < source.fields.size(); ++i) {
            const OgrTestFieldCase& c = source.fields[i];
            QlFieldInfo info;
            // Definition and value are asked for under the same index, and for the binary field
            // both must fail.
            const unsigned char known = reader.GetFieldInfo(0, static_cast<int>(i), info);
            QlVariant value;
            const unsigned char read = reader.GetFieldValue(static_cast<int>(i), value);
            if (c.fieldType == 0) {
                EXPECT_FALSE(known) << c.name;
                EXPECT_FALSE(read) << c.name;
                continue;
            }
            ASSERT_TRUE(known) << c.name;
            EXPECT_STREQ(info.m_strName.Cstr(), c.name);
            // Names and text values both have to carry charset 250. The "text" case holds a
            // two-byte character, so its bytes must also come through unchanged.
            EXPECT_EQ(info.m_strName.GetCharset(), 250) << c.name;
            EXPECT_EQ(static_cast<int>(info.m_nType), c.fieldType) << c.name;
            ASSERT_TRUE(read) << c.name;
            EXPECT_EQ(static_cast<int>(value.GetType()), c.varType) << c.name;
            // Times are compared as formatted text, not as raw numbers. The format follows the
            // expected text: "2001/02/03" has a slash but no colon and is compared by date only,
            // "10:11:12" by clock only, so the date part of a pure time is left unchecked.
            if (c.varType == QlVariant::VarTime) {
                const std::string text = c.value;
                const bool hasDate = text.find('/') != std::string::npos;
                const bool hasClock = text.find(':') != std::string::npos;
                const char* format = hasDate && hasClock ? "%Y/%m/%d %H:%M:%S" : hasDate ? "%Y/%m/%d" : "%H:%M:%S";
                EXPECT_STREQ(QlTime(value.ToDouble()).Format(format).Cstr(), c.value) << c.name;
            } else {
                EXPECT_STREQ(value.ToString().Cstr(), c.value) << c.name;
                if (c.varType == QlVariant::VarString) {
                    EXPECT_EQ(value.ToString().GetCharset(), 250) << c.name;
                }
            }
        }
        QlVariant beyond;
        // The number of fields is the first index past the end.
        EXPECT_FALSE(reader.GetFieldValue(static_cast<int>(source.fields.size()), beyond)) << source.driver;
        QlFieldInfo info;
        EXPECT_FALSE(reader.GetFieldInfo(0, -1, info));
        // The index comes from GetLayerCount and not from a fixed 1, because a MapInfo file shows
        // more layers than it contains.
        EXPECT_FALSE(reader.GetFieldInfo(reader.GetLayerCount(), 0, info)) << source.driver;
        EXPECT_EQ(reader.GetFieldCount(reader.GetLayerCount()), -1) << source.driver;
        reader.EndReadOneRecord();
    }
}

TEST_F(QlFileVectorOGRTest, DatesOutOfRangeLeaveTheValue)
{
    const std::string path = Path("dates.dbf");
    // The table starts with three records that have only "n", so the date column added below
    // becomes field 1.
    Write(path, "ESRI Shapefile", wkbNone, {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}});
    // The date column is patched in the file: year 0, month 13, a good one.
    {
        GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
        OGRFieldDefnH f = OGR_Fld_Create("day", OFTDate);
        ASSERT_EQ(OGR_L_CreateField(layer, f, 1), OGRERR_NONE);
        OGR_Fld_Destroy(f);
        const char* days[] = {"0000/01/15", "2000/13/01", "2000/12/31"};
        // Features of a .dbf are numbered from 0, so the index serves as the feature id, and the
        // dates stand in the order in which the records are read.
        for (int i = 0; i < 3; ++i) {
            OGRFeatureH feature = OGR_L_GetFeature(layer, i);
            OGR_F_SetFieldString(feature, 1, days[i]);
            EXPECT_EQ(OGR_L_SetFeature(layer, feature), OGRERR_NONE);
            OGR_F_Destroy(feature);
        }
        GDALClose(ds);
    }
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    reader.BeginReadRecord();
    std::vector<std::string> read;
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        // The 7 is a marker. If it is still there after the call, the reader did not touch the
        // value, which is different from setting it to empty.
        QlVariant value(7);
        EXPECT_TRUE(reader.GetFieldValue(1, value));
        // The type of the value tells the outcomes apart. A time is formatted as a date, while an
        // untouched 7 prints as "7" and an emptied value as an empty string.
        read.push_back(value.GetType() == QlVariant::VarTime ? QlTime(value.ToDouble()).Format("%Y/%m/%d").Cstr()
                                                             : value.ToString().Cstr());
        reader.EndReadOneRecord();
    }
    // Year 0, which OGR reads, leaves the value; month 13, which OGR does
    // not take, is a null field and comes empty.
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], "7");
    EXPECT_EQ(read[1], "");
    EXPECT_EQ(read[2], "2000/12/31");
}

TEST_F(QlFileVectorOGRTest, MapInfoSourcesSplitIntoFourPseudoLayers)
{
    // One feature for each kind of object with its style, then a line and a region of several
    // parts without style. The fourth is a point like the first, and only its LABEL makes it a
    // text.
    const std::vector<OgrTestFeature> features = {
        {"POINT (1 2)", "SYMBOL(a:30,c:#ff0000,s:12pt,id:\"mapinfo-sym-35,ogr-sym-9\")"},
        {"LINESTRING (0 0,1 1,2 0)", "PEN(w:2px,c:#00ff00,id:\"mapinfo-pen-2,ogr-pen-0\")"},
        {"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,2 3,3 3,3 2,2 2))",
         "BRUSH(fc:#0000ff,bc:#ffff00,id:\"mapinfo-brush-3,ogr-brush-2\");PEN(w:1px,c:#000000,id:\"mapinfo-pen-2\")"},
        {"POINT (5 6)", "LABEL(f:\"Arial\",s:2g,t:\"Hello\",a:30,c:#ff0000,b:#00ff00)"},
        {"MULTILINESTRING ((0 0,1 1),(2 2,3 3))", nullptr},
        {"MULTIPOLYGON (((0 0,4 0,4 4,0 4,0 0),(1 1,1 2,2 2,2 1,1 1)),((10 10,12 10,12 12,10 10)))", nullptr},
    };
    const struct {
        const char* suffix;
        int type;
    } layers[] = {{"_Point", 1}, {"_Line", 3}, {"_Region", 5}, {"_Text", 7}};
    // The records come back in the order written, not grouped by layer, so "_Line" and "_Region"
    // appear twice. The parts of a region are its rings: 2 for the polygon with a hole, 2 + 1 = 3
    // for the multipolygon.
    const struct {
        const char* layer;
        int type;
        int parts;
    } expected[] = {{"_Point", QlGeometry::GeoPoint, 1}, {"_Line", QlGeometry::GeoLine, 1},
                    {"_Region", QlGeometry::GeoRegion, 2}, {"_Text", QlGeometry::GeoText, 1},
                    {"_Line", QlGeometry::GeoLine, 2},     {"_Region", QlGeometry::GeoRegion, 3}};
    // Dots in both the folder and the file name check that the title loses nothing but the final
    // extension: "v1.2/roads.v2.tab" must give "roads.v2".
    std::filesystem::create_directory(Path("v1.2"));
    for (const char* file : {"v1.2/roads.v2.tab", "v1.2/roads.v2.mif"}) {
        const std::string path = Path(file);
        Write(path, "MapInfo File", wkbUnknown, features);
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << file;
        // The file holds a single layer, which the reader presents as four, one for each kind of
        // geometry. They share the fields of the real layer, so each reports 1 below.
        ASSERT_EQ(reader.GetLayerCount(), 4) << file;
        for (int i = 0; i < 4; ++i) {
            QlString name, source;
            int type = -1;
            EXPECT_TRUE(reader.GetLayerInfo(i, name, type, source));
            EXPECT_EQ(std::string(name.Cstr()), std::string("roads.v2") + layers[i].suffix) << file;
            EXPECT_EQ(type, layers[i].type) << file;
            EXPECT_EQ(reader.GetFieldCount(i), 1) << file;
        }
        std::vector<int> percents;
        std::vector<OgrTestRecord> records = OgrTestReadAll(reader, &percents);
        ASSERT_EQ(records.size(), std::size(expected)) << file;
        EXPECT_EQ(percents.back(), 100) << file;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].layer, std::string("roads.v2") + expected[i].layer) << file << " " << i;
            ASSERT_TRUE(records[i].read) << file << " " << i;
            ASSERT_NE(records[i].geometry, nullptr) << file << " " << i;
            EXPECT_EQ(records[i].geometry->GetType(), expected[i].type) << file << " " << i;
            EXPECT_EQ(records[i].geometry->GetSubCount(), expected[i].parts) << file << " " << i;
        }
        const QlStyle* symbol = records[0].geometry->GetStyle();
        ASSERT_NE(symbol, nullptr);
        // 35 comes from the "mapinfo-sym-" part of the id. The "ogr-sym-9" that was written beside
        // it plays no role.
        EXPECT_EQ(symbol->GetMarkerStyle(), 35);
        const QlStyle* pen = records[1].geometry->GetStyle();
        ASSERT_NE(pen, nullptr);
        EXPECT_EQ(pen->GetLineStyle(), 2);
        EXPECT_EQ(pen->GetLineColor(), QlRGB(0, 255, 0));
        // A width of 2px becomes 0.2, one tenth for each pixel.
        EXPECT_DOUBLE_EQ(pen->GetLineWidth(), 0.2);
        const QlStyle* brush = records[2].geometry->GetStyle();
        ASSERT_NE(brush, nullptr);
        EXPECT_EQ(brush->GetFillStyle(), 3);
        EXPECT_EQ(brush->GetFillForeColor(), QlRGB(0, 0, 255));
        EXPECT_EQ(brush->GetFillBackColor(), QlRGB(255, 255, 0));
        const QlGeoText* text = static_cast<const QlGeoText*>(records[3].geometry);
        ASSERT_EQ(text->GetSubCount(), 1);
        EXPECT_STREQ(text->GetSub(0).GetText().Cstr(), "Hello");
        EXPECT_EQ(text->GetSub(0).GetText().GetCharset(), 250);
        EXPECT_STREQ(text->GetTextStyle().GetFaceName().Cstr(), "Arial");
        // The angle is compared with a tolerance, because it has been written to the file and read
        // back.
        EXPECT_NEAR(text->GetTextStyle().GetAngle(), 30, 1e-9);
        EXPECT_EQ(text->GetTextStyle().GetForeColor(), QlRGB(255, 0, 0));
        EXPECT_EQ(text->GetTextStyle().GetBackColor(), QlRGB(0, 255, 0));
        // Only the sign is checked for the height read from a file. The exact conversion is
        // covered by the test that parses labels directly.
        EXPECT_GT(text->GetTextStyle().GetHeight(), 0);
        OgrTestFree(records);
    }
}

TEST_F(QlFileVectorOGRTest, HandWrittenMifCollectionsAndTexts)
{
    const std::string path = Path("hand.mif");
    WriteText(path,
              "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 1\n  n Integer\nData\n\n"
              "Collection 3\n  Multipoint 2\n    1 2\n    3 4\n  Pline 2\n    0 0\n    1 1\n"
              "  Region 1\n    4\n    0 0\n    4 0\n    4 4\n    0 0\n"
              "Text \"Hand\"\n    5 6 7 8\n    Font (\"Courier\",0,0,255,16777215)\n    Angle 45\n"
              "Text \"\"\n    5 6 7 8\n");
    // A .mid file has one row for each object of the .mif. The whole collection counts as one
    // object, so three rows are enough.
    WriteText(Path("hand.mid"), "1\n2\n3\n");
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    std::vector<OgrTestRecord> records = OgrTestReadAll(reader);
    ASSERT_EQ(records.size(), 3u);

    // The collection: each member by its own type, in a compound.
    ASSERT_NE(records[0].geometry, nullptr);
    ASSERT_EQ(records[0].geometry->GetType(), QlGeometry::GeoCompound);
    QlGeoCompound* compound = static_cast<QlGeoCompound*>(records[0].geometry);
    std::vector<int> members;
    // GetGeometry answers null past the last member, and that ends the loop. The members stay
    // owned by the compound, so freeing the record is enough.
    for (int i = 0; compound->GetGeometry(i); ++i)
        members.push_back(compound->GetGeometry(i)->GetType());
    // Sorting makes the check independent of the order in which the members come. The expected
    // list must then be in ascending order of the type values.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<int>{QlGeometry::GeoMultiPoint, QlGeometry::GeoLine, QlGeometry::GeoRegion}));
    for (int i = 0; compound->GetGeometry(i); ++i)
        EXPECT_NE(compound->GetGeometry(i)->GetStyle(), nullptr);
    // There is no layer for compounds, so a collection is reported under the point layer.
    EXPECT_EQ(records[0].layer, "hand_Point");

    ASSERT_NE(records[1].geometry, nullptr);
    ASSERT_EQ(records[1].geometry->GetType(), QlGeometry::GeoText);
    EXPECT_EQ(records[1].layer, "hand_Text");
    const QlTextStyle& style = static_cast<QlGeoText*>(records[1].geometry)->GetTextStyle();
    EXPECT_STREQ(style.GetFaceName().Cstr(), "Courier");
    EXPECT_NEAR(style.GetAngle(), 45, 1e-9);
    // MapInfo keeps blue in the lowest byte of a colour, so the 255 in the Font clause is pure
    // blue, not red.
    EXPECT_EQ(style.GetForeColor(), QlRGB(0, 0, 255));

    // A text without text has no geometry.
    EXPECT_TRUE(records[2].read);
    EXPECT_EQ(records[2].geometry, nullptr);
    EXPECT_EQ(records[2].layer, "");
    OgrTestFree(records);
}

// Style strings are parsed without any open file, so this test needs neither the fixture nor a
// dataset.
TEST(QlFileVectorOGR, StyleStringsThroughTheMappers)
{
    QlFileVectorOGR mapped;
    QlDict<QlString, QlPenStyle> pens;
    // The key is the text that follows "mapinfo-pen-" in the id, and the value names the style to
    // use instead. The key "abc" shows that a mapped id need not be a number.
    pens.SetAt("2", QlPenStyle("5"));
    pens.SetAt("abc", QlPenStyle("7"));
    mapped.SetPenStyleMaper(pens);
    QlDict<QlString, QlSymbolStyle> symbols;
    // The second argument is a factor for the symbol size, which is checked at the end of this
    // test.
    symbols.SetAt("35", QlSymbolStyle("40", 2));
    mapped.SetSymbolStyleMapper(symbols);
    QlDict<QlString, QlBrushStyle> brushes;
    brushes.SetAt("3", QlBrushStyle("9"));
    mapped.SetBrushStyleMapper(brushes);
    const QlFileVectorOGR plain;
    // Supplies the defaults for whatever a case expects to stay unset, so the table does not have
    // to repeat the values of a new style.
    const QlStyle untouched;

    // The id of a style ends at a comma, a dot or the closing quote: "mapinfo-pen-2.more" gives 2.
    // Without a mapper it has to be a number that fits, so "abc" and 99999999999 leave the style
    // alone. With one, "abc" finds 7. An empty id, or one with only an "ogr-" name, sets nothing.
    const struct {
        const char* text;
        bool useMapper;
        int lineStyle, markerStyle, fillStyle;  // -1: as a new style
        unsigned int lineColour, foreColour;     // 0xFFFFFFFF: as a new style
    } cases[] = {
        {"PEN(w:2px,c:#00ff00,id:\"mapinfo-pen-2,ogr-pen-0\")", false, 2, -1, -1, QlRGB(0, 255, 0), 0xFFFFFFFF},
        {"PEN(w:2px,c:#00ff00,id:\"mapinfo-pen-2,ogr-pen-0\")", true, 5, -1, -1, QlRGB(0, 255, 0), 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-2.more\")", false, 2, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-2.more\")", true, 5, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-2\")", false, 2, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-\")", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-abc.\")", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-abc.\")", true, 7, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"mapinfo-pen-99999999999\")", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(id:\"ogr-pen-3\")", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"SYMBOL(a:30,s:12pt,id:\"mapinfo-sym-35,ogr-sym-9\")", false, -1, 35, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"SYMBOL(a:30,s:12pt,id:\"mapinfo-sym-35,ogr-sym-9\")", true, -1, 40, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        // The brush is read wherever it stands, as the pen is.
        {"PEN(c:#ff0000,id:\"mapinfo-pen-2\");BRUSH(fc:#0000ff,id:\"mapinfo-brush-3\")", false, 2, -1, 3,
         QlRGB(255, 0, 0), QlRGB(0, 0, 255)},
        {"BRUSH(fc:#0000ff,id:\"mapinfo-brush-3\");PEN(c:#ff0000,id:\"mapinfo-pen-2\")", true, 5, -1, 9,
         QlRGB(255, 0, 0), QlRGB(0, 0, 255)},
        // A tool cut by a ";" (OGR still reads both halves), unknown tools,
        // nothing at all.
        {"BRUSH(fc:#0000ff;PEN(c:#ff0000)", false, -1, -1, -1, QlRGB(255, 0, 0), QlRGB(0, 0, 255)},
        {"FOO(x:1);BAR", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"PEN(", false, -1, -1, -1, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        // A new style for each case, so a value set by one string cannot hide that the next one
        // sets nothing.
        QlStyle style;
        // Success is expected for every string, even an empty or cut one: an unknown or broken
        // tool just sets nothing.
        EXPECT_TRUE((c.useMapper ? mapped : plain).StyleFromString(c.text, style)) << c.text;
        EXPECT_EQ(style.GetLineStyle(), c.lineStyle < 0 ? untouched.GetLineStyle() : c.lineStyle) << c.text;
        EXPECT_EQ(style.GetMarkerStyle(), c.markerStyle < 0 ? untouched.GetMarkerStyle() : c.markerStyle) << c.text;
        EXPECT_EQ(style.GetFillStyle(), c.fillStyle < 0 ? untouched.GetFillStyle() : c.fillStyle) << c.text;
        EXPECT_EQ(style.GetLineColor(), c.lineColour == 0xFFFFFFFF ? untouched.GetLineColor() : c.lineColour)
            << c.text;
        EXPECT_EQ(style.GetFillForeColor(), c.foreColour == 0xFFFFFFFF ? untouched.GetFillForeColor() : c.foreColour)
            << c.text;
    }
    // Sizes and angles: the symbol mapper's size factor applies.
    QlStyle a, b;
    // The first string also has a PEN after the SYMBOL, so one call fills both marker and line
    // values. The line width again comes out as a tenth of the pixels, 3px giving 0.3.
    plain.StyleFromString("SYMBOL(a:30,s:4mm,id:\"mapinfo-sym-35\");PEN(w:3px)", a);
    mapped.StyleFromString("SYMBOL(a:30,s:4mm,id:\"mapinfo-sym-35\")", b);
    EXPECT_DOUBLE_EQ(a.GetMarkerAngle(), 30);
    EXPECT_DOUBLE_EQ(a.GetMarkerSize(), 4);
    // The size of 4 mm is multiplied by the factor 2 from the mapper.
    EXPECT_DOUBLE_EQ(b.GetMarkerSize(), 8);
    EXPECT_DOUBLE_EQ(a.GetLineWidth(), 0.3);
}

TEST(QlFileVectorOGR, LabelsThroughTheFontMapper)
{
    QlFileVectorOGR mapped;
    QlDict<QlString, QlFontStyle> fonts;
    // For labels in Arial the mapper changes the face name, doubles the height, triples the width
    // and adds 10 degrees to the angle.
    fonts.SetAt("Arial", QlFontStyle("SimSun", 2, 3, 10));
    mapped.SetFontStyleMapper(fonts);
    const QlFileVectorOGR plain;
    const char* label = "LABEL(f:\"Arial\",s:5g,t:\"Hi\",a:30,c:#ff0000,b:#00ff00)";

    QlString text;
    QlTextStyle style;
    ASSERT_TRUE(plain.LabelFromString(label, text, style));
    EXPECT_STREQ(text.Cstr(), "Hi");
    EXPECT_EQ(text.GetCharset(), 250);
    EXPECT_STREQ(style.GetFaceName().Cstr(), "Arial");
    // Ground units: 5 map units are 5000 mm, times 0.001.
    EXPECT_DOUBLE_EQ(style.GetHeight(), 5);
    // The label has one size only, so without a mapper the width equals the height.
    EXPECT_DOUBLE_EQ(style.GetWidth(), 5);
    EXPECT_DOUBLE_EQ(style.GetAngle(), 30);
    EXPECT_EQ(style.GetForeColor(), QlRGB(255, 0, 0));
    EXPECT_EQ(style.GetBackColor(), QlRGB(0, 255, 0));

    // Text and style still hold the first result. The values below are worked out from the label
    // again: height 5 * 2 = 10, width 5 * 3 = 15, angle 30 + 10 = 40.
    ASSERT_TRUE(mapped.LabelFromString(label, text, style));
    EXPECT_STREQ(style.GetFaceName().Cstr(), "SimSun");
    EXPECT_DOUBLE_EQ(style.GetHeight(), 10);
    EXPECT_DOUBLE_EQ(style.GetWidth(), 15);
    EXPECT_DOUBLE_EQ(style.GetAngle(), 40);

    // No label or no text: false, nothing changed.
    for (const char* bad : {"LABEL(f:\"Arial\",s:5g)", "LABEL(t:\"\")", "PEN(c:#ff0000)", "", "LABEL(t:"}) {
        // Text and face name start with marks that must survive. Two of the bad labels name a font
        // or hold an empty text, so nothing may be stored before the text is known to be there.
        QlString keptText("kept");
        QlTextStyle keptStyle;
        keptStyle.SetFaceName("Kept");
        EXPECT_FALSE(mapped.LabelFromString(bad, keptText, keptStyle)) << bad;
        EXPECT_STREQ(keptText.Cstr(), "kept") << bad;
        EXPECT_STREQ(keptStyle.GetFaceName().Cstr(), "Kept") << bad;
    }
}

// Each system goes through a .prj file and is then compared with what OGR reads from that same
// file, not with the string it was made from. Where a vertex is given, both project it and must
// agree; the other rows check only the kind, the spheroid and the projection type.
TEST_F(QlFileVectorOGRTest, CoordinateSystemsProjectAsGdalDoes)
{
    const struct {
        const char* name;
        const char* srs;
        int kind;        // 1 earth, 2 projected
        int projection;  // projection type
        double lon, lat; // a vertex projected by both; no check when lon is nan
    } cases[] = {
        {"wgs84", "EPSG:4326", 1, 0, NAN, 0},
        {"utm", "EPSG:32633", 2, 43006, 16, 45},
        {"lcc", "+proj=lcc +lat_1=30 +lat_2=60 +lat_0=40 +lon_0=10 +x_0=500000 +y_0=100000 +datum=WGS84", 2, 43020,
         12, 45},
        {"albers", "+proj=aea +lat_1=25 +lat_2=45 +lat_0=35 +lon_0=100 +x_0=1000 +y_0=-2000 +ellps=krass", 2, 43007,
         105, 40},
        {"merc1sp", "EPSG:3395", 2, 43004, 20, 50},
        {"merck0", "+proj=merc +lon_0=110 +k=0.997 +x_0=3900000 +y_0=900000 +ellps=bessel", 2, 43004, 112, -5},
        {"merc2sp", "+proj=merc +lat_ts=30 +lon_0=20 +x_0=10 +y_0=20 +datum=WGS84", 2, 43004, 25, 40},
        {"stere", "+proj=stere +lat_0=40 +lon_0=10 +k=1 +x_0=1000 +y_0=2000 +R=6371000", 2, 43026, 12, 42},
        {"cea", "+proj=cea +lat_ts=30 +lon_0=5 +datum=WGS84", 2, 43039, 10, 20},
        {"eck4", "+proj=eck4 +lon_0=10 +datum=WGS84", 2, 43012, NAN, 0},
        {"eck6", "+proj=eck6 +lon_0=10 +datum=WGS84", 2, 43010, NAN, 0},
        {"hotine",
         "+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.0257905 +k=0.99984 +x_0=804671 +y_0=0 +no_uoff "
         "+gamma=323.1301023611111 +ellps=evrstSS",
         2, 43025, NAN, 0},
    };
    for (const auto& c : cases) {
        const std::string path = Path(std::string(c.name) + ".shp");
        // The point itself is of no interest. The file only has to exist so that the driver writes
        // the .prj beside it.
        Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (0 0)", nullptr}}, c.srs);
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << c.name;
        QlPrjCoordSys coordSys;
        ASSERT_TRUE(reader.GetSpatialRef(coordSys)) << c.name;
        EXPECT_EQ(static_cast<int>(coordSys.GetSpatialRefType()), c.kind) << c.name;

        // The file's system as OGR reads it.
        GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        ASSERT_NE(ds, nullptr);
        // The layer owns this object. It must not be released here and is valid only until
        // GDALClose, which is why the dataset stays open until all comparisons are done.
        OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(GDALDatasetGetLayer(ds, 0));
        ASSERT_NE(srs, nullptr);
        const QlSpheroid& spheroid = coordSys.GetGeoCoordSys().GetHorizonDatum().GetSpheroid();
        OGRErr err = OGRERR_NONE;
        EXPECT_DOUBLE_EQ(spheroid.GetAxis(), OSRGetSemiMajor(srs, &err)) << c.name;
        const double inverse = OSRGetInvFlattening(srs, &err);
        // OGR gives an inverse flattening of 0 for a sphere, as in the "stere" case with +R. That
        // must become a flattening of 0 and not a division by zero.
        EXPECT_DOUBLE_EQ(spheroid.GetFlatten(), inverse > 0 ? 1 / inverse : 0) << c.name;
        if (c.kind == 2) {
            EXPECT_EQ(static_cast<int>(coordSys.GetProjection().GetProjectionType()), c.projection) << c.name;
            EXPECT_EQ(coordSys.GetUnit(), 10000) << c.name;
        }
        if (!std::isnan(c.lon)) {
            // The transformation starts from the geographic part of the same system, so no change
            // of datum enters the comparison. The clone belongs to the test and is released below.
            OGRSpatialReferenceH geographic = OSRCloneGeogCS(srs);
            // With this order x is the longitude and y the latitude. Otherwise a system may ask
            // for the latitude first, and the pair passed below would be read the wrong way round.
            OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
            OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
            OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(geographic, srs);
            ASSERT_NE(transform, nullptr) << c.name;
            double x = c.lon, y = c.lat;
            ASSERT_TRUE(OCTTransform(transform, 1, &x, &y, nullptr)) << c.name;
            // Forward works in place, as OCTTransform does, so the reader's system starts from its
            // own copy of the vertex.
            QlPoint2D point(c.lon, c.lat);
            ASSERT_TRUE(coordSys.Forward(&point, 1)) << c.name;
            // The projected coordinates are in metres, so the two may differ by no more than a
            // thousandth of a millimetre.
            EXPECT_NEAR(point.x, x, 1e-6) << c.name;
            EXPECT_NEAR(point.y, y, 1e-6) << c.name;
            OCTDestroyCoordinateTransformation(transform);
            OSRRelease(geographic);
        }
        GDALClose(ds);
    }
}

TEST_F(QlFileVectorOGRTest, SpheroidsMeridiansAndRefusedProjections)
{
    // A format for snprintf, filled in with the spheroid name, its two numbers as one text, the
    // meridian name and its longitude. Having no PROJCS around it, it always describes a
    // geographic system.
    const char* geog = "GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"%s\",%s]],PRIMEM[\"%s\",%s],UNIT[\"Degree\",0.0174532925199433]]";
    const struct {
        const char* name;
        const char* spheroid;
        // The major axis and the inverse flattening in one string, exactly as they go into the
        // .prj. The numeric fields repeat them for the comparison.
        const char* axes;
        const char* meridian;
        const char* longitude;
        double axis, inverse, meridianValue;
        bool predefined;  // the spheroid keeps the code of its name
    } cases[] = {
        {"wgs", "WGS_1984", "6378137,298.257223563", "Greenwich", "0", 6378137, 298.257223563, 0, true},
        // Shares the code of GRS 67 in the name table, but is another ellipsoid.
        {"southam", "South American", "6378160,298.25", "Greenwich", "0", 6378160, 298.25, 0, false},
        {"unnamed", "Nobody 2000", "6378000,300", "Greenwich", "0", 6378000, 300, 0, false},
        {"sphere", "Sphere", "6371000,0", "Greenwich", "0", 6371000, 0, 0, true},
        {"bigsphere", "Sphere", "6400000,0", "Greenwich", "0", 6400000, 0, 0, false},
        {"paris", "Clarke_1880_IGN", "6378249.2,293.4660212936269", "Paris", "2.33722917", 6378249.2,
         293.4660212936269, 2.33722917, true},
    };
    for (const auto& c : cases) {
        const std::string path = Path(std::string(c.name) + ".shp");
        // No coordinate system is passed, so the .prj comes from the test alone, with names that
        // OGR has not rewritten.
        Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (0 0)", nullptr}});
        char prj[512];
        std::snprintf(prj, sizeof prj, geog, c.spheroid, c.axes, c.meridian, c.longitude);
        WriteText(Path(std::string(c.name) + ".prj"), prj);
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << c.name;
        QlPrjCoordSys coordSys;
        ASSERT_TRUE(reader.GetSpatialRef(coordSys)) << c.name;
        EXPECT_EQ(static_cast<int>(coordSys.GetSpatialRefType()), 1) << c.name;
        const QlGeoCoordSys& geo = coordSys.GetGeoCoordSys();
        const QlSpheroid& spheroid = geo.GetHorizonDatum().GetSpheroid();
        EXPECT_DOUBLE_EQ(spheroid.GetAxis(), c.axis) << c.name;
        EXPECT_DOUBLE_EQ(spheroid.GetFlatten(), c.inverse > 0 ? 1 / c.inverse : 0) << c.name;
        // The name alone is not enough for a predefined code, the numbers have to match too.
        // "Sphere" with a radius of 6371000 keeps its code, while the same name with 6400000
        // becomes user defined.
        EXPECT_EQ(spheroid.GetTypeID() != SPHEROID_USER_DEFINE, c.predefined) << c.name;
        EXPECT_NEAR(geo.GetPrimeMeridian().GetValue(), c.meridianValue, 1e-9) << c.name;
        // The Greenwich code goes with the value 0 only. The Paris meridian keeps its 2.33722917
        // degrees and must have another code.
        EXPECT_EQ(geo.GetPrimeMeridian().GetTypeID() == PRIMEMERIDIAN_GREENWICH, c.meridianValue == 0) << c.name;
    }

    // Projections without a formula of this system, and systems of neither
    // kind, give no coordinate system.
    const char* refused[] = {"+proj=nzmg +datum=WGS84",
                             "+proj=sterea +lat_0=52 +lon_0=5 +k=0.9999 +x_0=155000 +y_0=463000 +ellps=bessel"};
    int i = 0;
    // The files still open normally. An unsupported system is reported by GetSpatialRef alone and
    // does not prevent reading.
    for (const char* srs : refused) {
        const std::string path = Path("refused" + std::to_string(i++) + ".shp");
        Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (0 0)", nullptr}}, srs);
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str())) << srs;
        QlPrjCoordSys coordSys;
        EXPECT_FALSE(reader.GetSpatialRef(coordSys)) << srs;
    }
}

TEST_F(QlFileVectorOGRTest, BadSideFilesAndEmptyLayers)
{
    // No .prj, a corrupt .prj: no coordinate system, the records still read.
    const std::string path = Path("side.shp");
    Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}});
    // The cast gives the null the same type as the two strings, without which the list would have
    // no common element type.
    for (const char* prj : {static_cast<const char*>(nullptr), "PROJCS[\"broken\",GEOGCS[", "\xff\xfe garbage"}) {
        // Removed on each turn, so the first case really has no .prj and no later one sees the
        // file of the case before. A file that is already missing is not an error here.
        std::filesystem::remove(Path("side.prj"));
        if (prj)
            WriteText(Path("side.prj"), prj);
        QlFileVectorOGR reader;
        ASSERT_TRUE(reader.OpenForRead(path.c_str()));
        QlPrjCoordSys coordSys;
        EXPECT_FALSE(reader.GetSpatialRef(coordSys)) << (prj ? prj : "none");
        std::vector<OgrTestRecord> records = OgrTestReadAll(reader);
        // The single point must still be found, since the geometry does not depend on the .prj.
        EXPECT_EQ(records.size(), 1u);
        OgrTestFree(records);
    }
    // A corrupt .dbf, then none: OGR either refuses the file (logged) or
    // reads the geometries without fields.
    for (bool remove : {false, true}) {
        // The corrupt table comes first and is deleted on the second turn, so the two states
        // follow each other on the same shapefile.
        if (remove)
            std::filesystem::remove(Path("side.dbf"));
        else
            WriteText(Path("side.dbf"), "not a table");
        QlErrorObj::GetInstance().Clear();
        QlFileVectorOGR reader;
        // Both outcomes are accepted, because the decision is OGR's. A refusal must end with
        // message 30006, and a success must give readable records.
        if (!reader.OpenForRead(path.c_str())) {
            EXPECT_EQ(LoggedIds().back(), 30006);
            continue;
        }
        // Either the one field "n" is still known or there is none. Index 5 is out of range in
        // both cases.
        EXPECT_LE(reader.GetFieldCount(0), 1);
        std::vector<OgrTestRecord> records = OgrTestReadAll(reader);
        for (const OgrTestRecord& r : records)
            EXPECT_TRUE(r.read);
        QlVariant value;
        EXPECT_FALSE(reader.GetFieldValue(5, value));
        OgrTestFree(records);
    }
    // An empty layer: no record, 0 percent.
    const std::string empty = Path("empty.shp");
    Write(empty, "ESRI Shapefile", wkbPolygon, {});
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(empty.c_str()));
    EXPECT_EQ(reader.GetFeatureCount(), 0);
    reader.BeginReadRecord();
    // The first step already finds the end. The queries after it must still answer without a
    // current record, and the percentage must be 0 although there is no count to divide by.
    EXPECT_TRUE(reader.IsEndOfRecords());
    EXPECT_TRUE(reader.GetLayerOfGeometry().IsEmpty());
    EXPECT_EQ(reader.GetCurrentPercent(), 0);
    QlGeometry* geometry = nullptr;
    EXPECT_FALSE(reader.ReadOneGeometry(geometry));
}

TEST_F(QlFileVectorOGRTest, LongFieldNamesComeWhole)
{
    const std::string path = Path("long.gpkg");
    // 60 characters are far more than the 10 that a .dbf column name can hold, hence a GPKG file.
    const std::string name(60, 'f');
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "long", nullptr, wkbPoint, nullptr);
    OGRFieldDefnH f = OGR_Fld_Create(name.c_str(), OFTString);
    OGR_Fld_SetWidth(f, 12);
    OGR_L_CreateField(layer, f, 1);
    OGR_Fld_Destroy(f);
    GDALClose(ds);
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    QlFieldInfo info;
    // The layer has no features and no reading was begun, so the definition must come from the
    // layer itself. The width of 12 set above arrives as the size of the field.
    ASSERT_TRUE(reader.GetFieldInfo(0, 0, info));
    EXPECT_EQ(std::string(info.m_strName.Cstr()), name);
    EXPECT_EQ(info.m_nSize, 12);
}

TEST_F(QlFileVectorOGRTest, EachLayerOfAFolderReadsItsOwn)
{
    std::filesystem::create_directory(Path("folder"));
    Write(Path("folder/a.shp"), "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}});
    Write(Path("folder/b.shp"), "ESRI Shapefile", wkbLineString,
          {{"LINESTRING (0 0,1 1)", nullptr}, {"LINESTRING (2 2,3 3)", nullptr}});
    {
        // b gets a second field.
        GDALDatasetH ds = GDALOpenEx(Path("folder/b.shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr,
                                     nullptr);
        ASSERT_NE(ds, nullptr);
        OGRFieldDefnH f = OGR_Fld_Create("label", OFTString);
        // The column is added after the records were written, so "label" is null in both of them.
        // It exists in b alone, which gives the two layers different numbers of fields.
        OGR_L_CreateField(GDALDatasetGetLayer(ds, 0), f, 1);
        OGR_Fld_Destroy(f);
        GDALClose(ds);
    }
    QlFileVectorOGR reader;
    // OGR opens a folder of shapefiles as one dataset with a layer for each, so the reader has to
    // go from one layer to the next by itself.
    ASSERT_TRUE(reader.OpenForRead(Path("folder").c_str()));
    ASSERT_EQ(reader.GetLayerCount(), 2);
    // Collected by name, so the test does not depend on the order in which the folder lists its
    // files.
    std::map<std::string, int> types, fields;
    for (int i = 0; i < 2; ++i) {
        QlString name, source;
        int type = -1;
        ASSERT_TRUE(reader.GetLayerInfo(i, name, type, source));
        types[name.Cstr()] = type;
        fields[name.Cstr()] = reader.GetFieldCount(i);
    }
    EXPECT_EQ(types, (std::map<std::string, int>{{"a", 1}, {"b", 3}}));
    EXPECT_EQ(fields, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));

    std::vector<int> percents;
    reader.BeginReadRecord();
    std::map<std::string, std::vector<int>> values;
    while (!reader.IsEndOfRecords()) {
        reader.BeginReadOneRecord();
        // The name is asked for while the record is current, because it tells which layer this
        // record came from.
        const std::string layer = reader.GetLayerOfGeometry().Cstr();
        QlGeometry* geometry = nullptr;
        EXPECT_TRUE(reader.ReadOneGeometry(geometry));
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(geometry->GetType(), layer == "a" ? QlGeometry::GeoPoint : QlGeometry::GeoLine) << layer;
        delete geometry;
        QlVariant value;
        EXPECT_TRUE(reader.GetFieldValue(0, value));
        values[layer].push_back(value.ToInt());
        // Field 1 belongs to b only. The call must fail for a record of a and succeed for one of b
        // even though the label is null there, so the fields have to follow the layer of the
        // current record.
        EXPECT_EQ(reader.GetFieldValue(1, value), layer == "b") << layer;
        reader.EndReadOneRecord();
        percents.push_back(reader.GetCurrentPercent());
    }
    // Each file was written separately and counts "n" from 0, so a has 0 and b has 0 and 1. A
    // layer skipped or read twice would show here.
    EXPECT_EQ(values, (std::map<std::string, std::vector<int>>{{"a", {0}}, {"b", {0, 1}}}));
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(QlFileVectorOGRTest, ClosingOneReaderLeavesTheOthersReading)
{
    const std::string path = Path("shared.shp");
    Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}, {"POINT (3 4)", nullptr}});
    QlFileVectorOGR first;
    ASSERT_TRUE(first.OpenForRead(path.c_str()));
    first.BeginReadRecord();
    // This call already moves to the first record, whose geometry is deliberately left unread.
    ASSERT_FALSE(first.IsEndOfRecords());
    {
        // The second reader is closed explicitly and then destroyed at the end of the block.
        // Neither may release anything the first one still uses.
        QlFileVectorOGR second;
        ASSERT_TRUE(second.OpenForRead(path.c_str()));
        second.Close();
        EXPECT_EQ(second.GetLayerCount(), 0);
    }
    QlFileVectorOGR third;
    EXPECT_TRUE(third.OpenForRead(path.c_str()));
    // The second step of the first reader, after another reader of the same file was closed and a
    // third opened. It must continue at record 2, which is why x is 3 below and not 1.
    EXPECT_FALSE(first.IsEndOfRecords());
    QlGeometry* geometry = nullptr;
    EXPECT_TRUE(first.ReadOneGeometry(geometry));
    ASSERT_NE(geometry, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<QlGeoPoint*>(geometry)->GetX(), 3);
    delete geometry;
    EXPECT_TRUE(first.IsEndOfRecords());
    // Opening again closes what was open.
    EXPECT_TRUE(first.OpenForRead(path.c_str()));
    // A count of 2 and not 4 shows that the new open replaced the old one instead of adding to it.
    EXPECT_EQ(first.GetFeatureCount(), 2);
}

TEST_F(QlFileVectorOGRTest, LabelWithoutTextFailsTheRecordAlone)
{
    // OGR takes a field named OGR_STYLE as the style string of its record.
    const std::string path = Path("styled.shp");
    Write(path, "ESRI Shapefile", wkbPoint, {{"POINT (1 2)", nullptr}, {"POINT (3 4)", nullptr}, {"POINT (5 6)", nullptr}});
    {
        GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
        ASSERT_NE(ds, nullptr);
        OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
        OGRFieldDefnH f = OGR_Fld_Create("OGR_STYLE", OFTString);
        // The three style strings fit well within 80 characters, so none is cut when it is stored.
        OGR_Fld_SetWidth(f, 80);
        ASSERT_EQ(OGR_L_CreateField(layer, f, 1), OGRERR_NONE);
        OGR_Fld_Destroy(f);
        const char* styles[] = {"LABEL(f:\"Arial\",s:2g)", "LABEL(t:\"ok\",s:2g)",
                                "PEN(c:#ff0000,id:\"mapinfo-pen-4\")"};
        for (int i = 0; i < 3; ++i) {
            OGRFeatureH feature = OGR_L_GetFeature(layer, i);
            // Field 0 is the "n" from Write, so the style column has index 1.
            OGR_F_SetFieldString(feature, 1, styles[i]);
            EXPECT_EQ(OGR_L_SetFeature(layer, feature), OGRERR_NONE);
            OGR_F_Destroy(feature);
        }
        GDALClose(ds);
    }
    QlFileVectorOGR reader;
    ASSERT_TRUE(reader.OpenForRead(path.c_str()));
    std::vector<OgrTestRecord> records = OgrTestReadAll(reader);
    ASSERT_EQ(records.size(), 3u);
    // The label names a font but no text, so this record fails and gives no geometry. The two
    // after it must still be read.
    EXPECT_FALSE(records[0].read);
    EXPECT_EQ(records[0].geometry, nullptr);
    const std::vector<int> ids = LoggedIds();
    // The id is searched for in the whole list, because reading goes on and other messages may
    // follow it.
    EXPECT_NE(std::find(ids.begin(), ids.end(), 29099), ids.end());
    ASSERT_TRUE(records[1].read);
    ASSERT_NE(records[1].geometry, nullptr);
    // The shape is a plain point, but a LABEL with a text turns it into a text object, even
    // outside a MapInfo file.
    EXPECT_EQ(records[1].geometry->GetType(), QlGeometry::GeoText);
    ASSERT_NE(records[2].geometry, nullptr);
    ASSERT_NE(records[2].geometry->GetStyle(), nullptr);
    // A PEN leaves the point a point and only gives it a style, with the number 4 from the id.
    EXPECT_EQ(records[2].geometry->GetStyle()->GetLineStyle(), 4);
    OgrTestFree(records);

    // Styles ignored: a point keeps no style.
    QlFileVectorOGR plain;
    // Set before opening, on a reader of its own, so the same file is read once with styles and
    // once without.
    plain.SetIsIgnoreStyle(1);
    ASSERT_TRUE(plain.OpenForRead(path.c_str()));
    records = OgrTestReadAll(plain);
    ASSERT_EQ(records.size(), 3u);
    ASSERT_NE(records[2].geometry, nullptr);
    EXPECT_EQ(records[2].geometry->GetStyle(), nullptr);
    OgrTestFree(records);
}

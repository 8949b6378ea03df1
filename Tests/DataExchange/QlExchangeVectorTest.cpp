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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlProgress.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "FileParser/QlFileVectorOGR.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// One column of a layer to write. A width of 0 means that no width is set, so the driver's default
// holds; a positive width goes to OGR_Fld_SetWidth.
struct VectorImportTestField {
    const char* name;
    OGRFieldType type;
    int width;
};

// One feature to write. The geometry text is borrowed, not copied, so whoever builds it at run
// time must keep the strings alive and unmoved until VectorImportTestWrite returns. Fewer values
// than fields leave the remaining fields unset.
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
    // Looking a driver up by name finds nothing until the drivers are registered; repeating the
    // registration for later files does no harm.
    GDALAllRegister();
    GDALDriverH d = GDALGetDriverByName(driver);
    ASSERT_NE(d, nullptr) << driver;
    // Zero width, height and band count with an unknown pixel type is how GDAL is asked for a
    // dataset that holds vector layers alone.
    GDALDatasetH ds = GDALCreate(d, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    OGRSpatialReferenceH srs = nullptr;
    // Without srsText the handle stays null, and both the layer and its geometries are then made
    // without a coordinate system. FileWithoutACoordinateSystemIsPlanar needs exactly such a file.
    if (srsText) {
        srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRSetFromUserInput(srs, srsText), OGRERR_NONE) << srsText;
    }
    // A MapInfo TAB file stores coordinates as integers scaled to the layer's bounds. With no
    // coordinate system to derive a range from, the range is given here, wide enough for the small
    // coordinates the tests use.
    char** options = nullptr;
    if (std::string(driver) == "MapInfo File" && !srsText)
        options = CSLSetNameValue(options, "BOUNDS", "-1000,-1000,1000,1000");
    // The layer takes the file's name without its extension, so "city_roads.tab" holds the layer
    // "city_roads". Tests that check the layer text stored by the import count on this.
    const std::string title = std::filesystem::path(path).stem().string();
    OGRLayerH layer = GDALDatasetCreateLayer(ds, title.c_str(), srs, type, options);
    CSLDestroy(options);
    ASSERT_NE(layer, nullptr);
    // All fields go in before the first feature, since features are created from the layer's
    // definition. The layer keeps its own copy of a field definition, so the one made here is
    // destroyed at once. The last argument 1 lets the driver adapt a definition it cannot hold
    // exactly.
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
            // OGR_G_CreateFromWkt moves the pointer it is given past the text it has parsed. It
            // gets a local pointer, so feature.wkt still points to the start and can be printed if
            // parsing fails.
            char* wkt = const_cast<char*>(feature.wkt);
            ASSERT_EQ(OGR_G_CreateFromWkt(&wkt, srs, &g), OGRERR_NONE) << feature.wkt;
            // This call hands the geometry to the feature, which frees it in OGR_F_Destroy;
            // destroying g here as well would free it twice.
            OGR_F_SetGeometryDirectly(f, g);
        }
        // OGR converts the text to the type of the field, so "-1e5" in a real field is stored as
        // the number -100000.
        for (size_t i = 0; i < feature.values.size(); ++i)
            OGR_F_SetFieldString(f, static_cast<int>(i), feature.values[i].c_str());
        EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
        OGR_F_Destroy(f);
    }
    // Closing is what flushes the layer and its side files to disk. Callers open the file again by
    // path right after this function, so it must be closed by then.
    GDALClose(ds);
    if (srs)
        OSRRelease(srs);
}

// What OGR reads of one feature: every vertex in ring order and every
// field as text.
struct VectorImportTestTruth {
    // The vertices of all rings and members run together without marks between them. A comparison
    // with this list therefore checks the number and order of the vertices, not where one ring
    // ends and the next begins.
    std::vector<QlPoint2D> points;
    std::vector<std::string> values;
};

// Walks down to the geometries that have no members and collects their vertices. A multi-polygon
// goes through its polygons to their rings: the third parcel gives two rings of 4 vertices, 8
// points in all, and the first gives 5 for its outline plus 5 for its hole, 10 in all. An empty
// geometry adds nothing.
void VectorImportTestPoints(OGRGeometryH g, std::vector<QlPoint2D>& points)
{
    const int members = OGR_G_GetGeometryCount(g);
    if (members > 0) {
        for (int i = 0; i < members; ++i)
            VectorImportTestPoints(OGR_G_GetGeometryRef(g, i), points);
        // A geometry with members has no vertices of its own to read, so the point loop below is
        // for points, lines and rings.
        return;
    }
    for (int i = 0; i < OGR_G_GetPointCount(g); ++i)
        points.emplace_back(OGR_G_GetX(g, i), OGR_G_GetY(g, i));
}

// Reads the first layer of a file back through OGR. Tests compare with this and not with the text
// they wrote, because a driver may alter data on writing, for instance the direction of a ring in
// a shapefile.
std::vector<VectorImportTestTruth> VectorImportTestRead(const std::string& path)
{
    std::vector<VectorImportTestTruth> truths;
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) {
        // The fatal assertions of GoogleTest return without a value and so cannot be used in a
        // function that returns one. The failure is recorded and an empty list goes back, which
        // the callers' size checks then reject.
        ADD_FAILURE() << "OGR does not open " << path;
        return truths;
    }
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        VectorImportTestTruth truth;
        // The geometry is borrowed from the feature and is gone after OGR_F_Destroy, so its
        // vertices are copied out first. A feature without geometry leaves the list empty.
        if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
            VectorImportTestPoints(g, truth.points);
        // OGR gives an unset field as an empty string. The returned text belongs to OGR and lasts
        // only briefly; storing it as a std::string copies it in time.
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
    // The identifier the dataset gave the record. The type stays 0 and the points stay empty when
    // the record yields no geometry.
    int id = 0;
    int type = 0;
    std::vector<QlPoint2D> points;
    std::vector<std::string> values;
};

// Turns a null value into an empty string, the same text OGR gives for an unset field, so values
// from both sides can be compared directly.
std::string VectorImportTestText(const QlVariant& value)
{
    if (value.GetType() == QlVariant::VarNull)
        return std::string();
    // The converted string is held in a local because Cstr points into it; the copy into the
    // returned std::string is made before it goes out of scope.
    const QlString text = value.ToString();
    return text.Cstr();
}

// Reads a whole dataset through a default query, in recordset order. Callers match record i with
// feature i of the file, so they depend on the import having written the features in file order.
// The text values follow the order of the names in fields.
std::vector<VectorImportTestRecord> VectorImportTestRecords(QlDatasetVector& dataset,
                                                            const std::vector<std::string>& fields)
{
    std::vector<VectorImportTestRecord> records;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs) {
        ADD_FAILURE() << "no recordset";
        return records;
    }
    // One pointer serves all the records: GetGeometry takes it by reference and gets it back for
    // the next record. What it points to after the last record is deleted once, below the loop.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        VectorImportTestRecord r;
        r.id = rs->GetID();
        if (rs->GetGeometry(geometry) && geometry) {
            r.type = geometry->GetType();
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            // The points come as one array with a vertex count per part, and at is the start of
            // the current part. With counts of 5 and 5 the first pass copies vertices 0 to 4 and
            // the second 5 to 9. The step adds counts[i] before it advances i; the other way round
            // it would add the length of the wrong part.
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
    // A recordset stays registered with its dataset until it is released there, so it is handed
    // back and not deleted. The CAD test and the engine test check that the number of open
    // recordsets returns to 0.
    dataset.ReleaseRecordset(rs);
    return records;
}

// Compares two vertex lists in order. A tolerance of 0 demands equal coordinates, which the
// shapefile tests without conversion use.
void VectorImportTestSamePoints(const std::vector<QlPoint2D>& got, const std::vector<QlPoint2D>& want, double tolerance,
                                const std::string& what)
{
    // A size mismatch ends this function, because the loop indexes both lists with one counter. It
    // does not end the calling test, which goes on with its next check.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tolerance) << what << " vertex " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tolerance) << what << " vertex " << i;
    }
}

bool VectorImportTestHas(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The ids in the order given, each after the one before (others between).
bool VectorImportTestInOrder(const std::vector<int>& ids, const std::vector<int>& wanted)
{
    // The search resumes after the last match, so order counts and an id wanted twice must occur
    // twice. For the ids 29437, 5, 29551 the wanted pair 29437, 29551 is found at positions 0 and
    // 2, while the reversed pair fails because nothing follows position 2. An empty wanted list
    // gives true.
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
    // The suffixes _P, _L, _R and _T are the dataset names the tests look up afterwards. Whether
    // coordinate systems are ignored is not set here; the tests that depend on it call
    // SetIsIgnoreCoordSys themselves.
    exchanger.SetFileType(fileType);
    exchanger.SetImportDatasetInfo(QlDataset::Point, (title + "_P").c_str(), QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Line, (title + "_L").c_str(), QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Region, (title + "_R").c_str(), QlDataCodec::encRaw);
    exchanger.SetImportDatasetInfo(QlDataset::Text, (title + "_T").c_str(), QlDataCodec::encRaw);
    exchanger.SetLayerFieldName("Layer");
    exchanger.SetShowProgress(1);
}

// Finds a vector dataset by name and opens it if it is closed, so that it can be queried. The
// result is null when the name is unknown or the dataset is not a vector dataset. The pointer
// belongs to the data source and callers must not delete it.
QlDatasetVector* VectorImportTestDataset(QlDataSource* source, const char* name)
{
    QlDataset* dataset = source->GetDataset(QlString(name));
    QlDatasetVector* vector = dataset ? dynamic_cast<QlDatasetVector*>(dataset) : nullptr;
    if (vector && !vector->IsOpen())
        vector->Open();
    return vector;
}

// Lists the names in the order of the data source. Where that order is not part of the
// expectation, as in the MapInfo test, the caller sorts the list first.
std::vector<std::string> VectorImportTestNames(QlDataSource* source)
{
    std::vector<std::string> names;
    for (int i = 0; i < source->GetDatasetCount(); ++i)
        names.push_back(source->GetDataset(i)->GetName().Cstr());
    return names;
}

// Runs each test once per provider, with a folder and a store made anew for it. The folder is
// declared before the store, so it is destroyed after it and files in it outlive the store that
// may use them.
class QlExchangeVectorTest : public ::testing::TestWithParam<Provider> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.IsValid());
        // Keeps the shapefile driver from searching the coordinate system database for an entry
        // that matches a .prj file, so the system read follows from the file's own text. The
        // option holds for this thread until TearDown clears it.
        CPLSetThreadLocalConfigOption("USE_OSR_FIND_MATCHES", "NO");
        // Several tests provoke OGR errors on purpose, such as opening a missing file, and the
        // quiet handler keeps them off the output. Handlers form a stack, so this push needs the
        // pop in TearDown.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        m_store = std::make_unique<Store>(GetParam());
        ASSERT_NE(m_store->Get(), nullptr) << ProviderName(GetParam());
    }
    void TearDown() override
    {
        // The store is closed first, while the quiet handler is still in place and the folder
        // still exists. Then the handler and the option are undone in the reverse order of SetUp.
        m_store.reset();
        CPLPopErrorHandler();
        CPLSetThreadLocalConfigOption("USE_OSR_FIND_MATCHES", nullptr);
    }
    QlDataSource* Source() const { return m_store->Get(); }
    std::string Path(const char* name) const { return m_folder.File(name); }

    PrivateFolder m_folder;
    std::unique_ptr<Store> m_store;
};

// An integer, a real and a text column, so one file covers the conversion of three kinds of value.
// The rows of VectorImportTestParcels give their values in this order.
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
    // The features hold bare pointers to their geometry text, so the generated texts live in a
    // static vector. It is filled on the first call and does not grow after that, which keeps the
    // pointers of earlier results valid. Text 0 is "POLYGON ((0 1,1 1,1 2,0 1))", a closed ring of
    // four vertices.
    static std::vector<std::string> squares;
    for (int i = int(squares.size()); i < 10; ++i)
        squares.push_back("POLYGON ((" + std::to_string(i) + " 1," + std::to_string(i + 1) + " 1," +
                          std::to_string(i + 1) + " 2," + std::to_string(i) + " 1))");
    // The ten generated shapes follow the three written out above, 13 features in all. They lie
    // within x 0 to 10 and y 1 to 11, but text 9 ends at y 2, so the extent of the layer is set by
    // the first three: 0 to 52 by 0 to 10.
    for (int i = 0; i < 10; ++i)
        parcels.push_back({squares[i].c_str(), {std::to_string(i), "1", "square"}});
    return parcels;
}

// The records logged while work runs, at every level, oldest first.
std::vector<QlLogItem> VectorImportTestLog(const std::function<void()>& work)
{
    // The level is lowered to debug inside the callback, directly before the work, so that records
    // below the usual level are captured too. Logged hands the items over newest first; they are
    // reversed because VectorImportTestInOrder reads them as a sequence in time.
    std::vector<QlLogItem> items = Logged([&] {
        QlLogFile::GetInstance(true).SetLevel(QlLogFile::LogDebug);
        work();
    });
    std::reverse(items.begin(), items.end());
    return items;
}

std::vector<int> VectorImportTestLogged(const std::function<void()>& work)
{
    std::vector<int> ids;
    for (const QlLogItem& item : VectorImportTestLog(work))
        ids.push_back(item.m_nResID);
    return ids;
}

// The first record of the id; a record of id 0 when there is none.
QlLogItem VectorImportTestRecordOf(const std::vector<QlLogItem>& items, int id)
{
    // Returning a copy spares the callers a null check: when the record is missing, their checks
    // of its level or text run on an empty item.
    for (const QlLogItem& item : items)
        if (item.m_nResID == id)
            return item;
    return QlLogItem();
}

// The coordinate system that the reader gives for a shapefile of the srs.
QlPrjCoordSys VectorImportTestCoordSys(const std::string& folder, const char* srs)
{
    // The name is made from a hash because an srs may be a long PROJ string or WKT that does not
    // suit a file name. The same text leads to the same path within a folder.
    const std::string path = folder + "/srs_" + std::to_string(std::hash<std::string>()(srs)) + ".shp";
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (0 0)", {}}}, srs);
    QlFileVectorOGR reader;
    QlPrjCoordSys coordSys;
    // The system is taken from a written file and not built by hand, so it has been through the
    // same .prj round trip as the system of a file to be imported. Comparing the two then does not
    // trip over differences in how they were described.
    EXPECT_TRUE(reader.OpenForRead(path.c_str()));
    EXPECT_TRUE(reader.GetSpatialRef(coordSys)) << srs;
    return coordSys;
}

// The points transformed by OGR from one srs to another, in x/y order.
std::vector<QlPoint2D> VectorImportTestTransform(const std::vector<QlPoint2D>& points, const char* from, const char* to)
{
    OGRSpatialReferenceH a = OSRNewSpatialReference(nullptr), b = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(a, from);
    OSRSetFromUserInput(b, to);
    // By its authority definition EPSG:4326 puts latitude first. The traditional order makes x the
    // longitude for both systems, matching the x/y order of the points; without it (15.5, 45.25)
    // would be taken as latitude 15.5 and longitude 45.25.
    OSRSetAxisMappingStrategy(a, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(b, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(a, b);
    std::vector<QlPoint2D> out = points;
    // The points are transformed in place on the copy. If no transformation could be made, t is
    // null and the condition fails for each point before OCTTransform is called.
    for (QlPoint2D& p : out)
        EXPECT_TRUE(t && OCTTransform(t, 1, &p.x, &p.y, nullptr));
    if (t)
        OCTDestroyCoordinateTransformation(t);
    OSRRelease(a);
    OSRRelease(b);
    return out;
}

// Progress callback that notes each message. The user pointer is the vector passed to
// SetProgressProc, which must stay alive while the callback is set; a null message is kept as an
// empty string.
void VectorImportTestProgress(void* user, const char*, const char* message, int, const char*, unsigned char&)
{
    static_cast<std::vector<std::string>*>(user)->push_back(message ? message : "");
}

}  // namespace

// Covers the plain import from start to end: one dataset out of the four names offered, its
// fields, values, vertices, bounds, index and log. Vertices are compared with tolerance 0, since
// no conversion takes place.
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
    // The bounds come from the parcels themselves: x reaches 52 in the second part of the
    // multi-polygon and y reaches 10 in the first polygon. Taking the minimum and maximum of top
    // and bottom leaves open which of them is the larger.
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
    // A refused import logs 29437 as well, but the refusal test expects 29551 to be absent there,
    // so the pair in this order marks a run that reached its end. 29441 is the record that counts
    // refused writes, and none may appear here.
    EXPECT_TRUE(VectorImportTestInOrder(ids, {29437, 29551})) << ::testing::PrintToString(ids);
    EXPECT_FALSE(VectorImportTestHas(ids, 29441));

    // A second import of the same file makes a dataset of another name.
    EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    const auto names = VectorImportTestNames(Source());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[1], "parcels_R");
}

TEST_P(QlExchangeVectorTest, EmptyLayerLeavesNoDatasetUnlessHeld)
{
    const std::string path = Path("empty.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPolygon, kParcelFields, {});
    // The pass without holding comes first and must leave the source empty, or the second pass
    // would not count exactly one dataset. It also leaves the name "empty_R" free, under which the
    // held dataset is looked up below.
    for (unsigned char hold : {0, 1}) {
        QlExchangeVector exchanger;
        VectorImportTestSetUp(exchanger, QlFileTypeShape, "empty");
        exchanger.SetIsHoldNoGeometryDataset(hold);
        EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
        EXPECT_EQ(Source()->GetDatasetCount(), hold ? 1 : 0) << "hold " << int(hold);
    }
    QlDatasetVector* held = VectorImportTestDataset(Source(), "empty_R");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ReadIDs(*held).size(), 0u);
}

TEST_P(QlExchangeVectorTest, EmptyLayerFieldNameMakesNoLayerField)
{
    const std::string path = Path("nolayer.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {{"code", OFTInteger, 0}}, {{"POINT (1 2)", {"5"}}});
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "nolayer");
    exchanger.SetLayerFieldName("");
    ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "nolayer_P");
    ASSERT_NE(dataset, nullptr);
    QlFieldInfo field;
    EXPECT_TRUE(dataset->GetFieldInfo(QlString("code"), field));
    EXPECT_FALSE(dataset->GetFieldInfo(QlString("Layer"), field));
    QlFieldInfos fields;
    ASSERT_TRUE(dataset->GetFieldInfos(fields, 1));
    // Besides the name "Layer", this looks for a text field of size 22, the shape the layer field
    // has in the parcels test. A layer field created under some substitute name would be caught
    // here.
    for (int i = 0; i < fields.GetSize(); ++i)
        EXPECT_EQ(fields[i].m_nSize == 22 && fields[i].m_nType == QlFieldInfo::Text, false) << fields[i].m_strName.Cstr();
}

// A file's "VnID" must not overwrite the identifiers the dataset gives its
// records: it gets a field of its own.
TEST_P(QlExchangeVectorTest, FileFieldOfASystemNameGetsAFieldOfItsOwn)
{
    const std::string path = Path("ids.shp");
    // The file's identifiers start at 1000, far from what a new dataset gives its first two
    // records. If the import wrote them into the system field, the comparison with the record
    // identifiers below would fail.
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {{"VnID", OFTInteger, 0}, {"code", OFTInteger, 0}},
                          {{"POINT (1 2)", {"1000", "1"}}, {"POINT (3 4)", {"1001", "2"}}});
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "ids");
    ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "ids_P");
    ASSERT_NE(dataset, nullptr);
    QlFieldInfos fields;
    ASSERT_TRUE(dataset->GetFieldInfos(fields, 1));
    // Looks for a listed field whose name begins with "VnID", as the exact name of the varied
    // field is left open. Should the system field itself be picked, the check for 1000 and 1001
    // fails, because that field holds the record's own identifier.
    std::string own;
    for (int i = 0; i < fields.GetSize(); ++i)
        if (std::string(fields[i].m_strName.Cstr()).rfind("VnID", 0) == 0)
            own = fields[i].m_strName.Cstr();
    ASSERT_FALSE(own.empty()) << "the file's VnID has no field";
    const auto records = VectorImportTestRecords(*dataset, {"VnID", own, "code"});
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].values[0], std::to_string(records[i].id)) << i;
        EXPECT_EQ(records[i].values[1], std::to_string(1000 + i)) << i;
        EXPECT_EQ(records[i].values[2], std::to_string(1 + i)) << i;
    }
}

// Two multi-points with 3 and 2 members must give 5 point records in file order. The attributes
// belong to the feature, so each member repeats them: code 1 three times, then code 2 twice.
TEST_P(QlExchangeVectorTest, MultiPointBecomesOneRecordPerMember)
{
    const std::string path = Path("wells.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbMultiPoint, {{"code", OFTInteger, 0}},
                          {{"MULTIPOINT (1 2,3 4,5 6)", {"1"}}, {"MULTIPOINT (7 8,9 10)", {"2"}}});
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "wells");
    ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "wells_P");
    ASSERT_NE(dataset, nullptr);
    const auto records = VectorImportTestRecords(*dataset, {"code", "Layer"});
    std::vector<QlPoint2D> all;
    // The members of all features are joined into one list, so that record i stands against member
    // i across feature borders.
    for (const auto& truth : VectorImportTestRead(path))
        all.insert(all.end(), truth.points.begin(), truth.points.end());
    ASSERT_EQ(records.size(), all.size());
    const char* codes[] = {"1", "1", "1", "2", "2"};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, QlGeometry::GeoPoint) << i;
        VectorImportTestSamePoints(records[i].points, {all[i]}, 0, "record " + std::to_string(i));
        EXPECT_EQ(records[i].values[0], codes[i]) << i;
        EXPECT_EQ(records[i].values[1], "wells") << i;
    }
}

// A MapInfo file: as one CAD dataset whose layer text is the first layer's
// name up to its first "_", or split into a dataset per kind.
TEST_P(QlExchangeVectorTest, MapInfoFileAsOneCadDatasetOrOneDatasetPerKind)
{
    const std::string path = Path("city_roads.tab");
    VectorImportTestWrite(path, "MapInfo File", wkbUnknown, {{"code", OFTInteger, 0}},
                          {{"POINT (1 2)", {"1"}},
                           {"LINESTRING (0 0,5 5,10 0)", {"2"}},
                           {"POLYGON ((0 0,4 0,4 4,0 0))", {"3"}}});
    const auto truths = VectorImportTestRead(path);
    ASSERT_EQ(truths.size(), 3u);
    {
        // The CAD import needs one dataset description in place of the four that
        // VectorImportTestSetUp gives, so the exchanger is set up by hand. The type is passed as
        // the number 149, and the created dataset must report the same number.
        QlExchangeVector exchanger;
        exchanger.SetFileType(QlFileTypeMapInfoTab);
        exchanger.SetImportDatasetInfo(static_cast<QlDataset::DatasetType>(149), "city_roads", QlDataCodec::encRaw);
        exchanger.SetLayerFieldName("Layer");
        ASSERT_TRUE(exchanger.ImportFileAsCAD(Source(), path.c_str()));
        ASSERT_EQ(VectorImportTestNames(Source()), std::vector<std::string>{"city_roads"});
        QlDatasetVector* cad = VectorImportTestDataset(Source(), "city_roads");
        ASSERT_NE(cad, nullptr);
        EXPECT_EQ(int(cad->GetType()), 149);
        EXPECT_EQ(cad->GetRecordsetCount(), 0) << "the import's recordset goes back to the dataset";
        const auto records = VectorImportTestRecords(*cad, {"code", "Layer"});
        ASSERT_EQ(records.size(), 3u);
        const int types[] = {QlGeometry::GeoPoint, QlGeometry::GeoLine, QlGeometry::GeoRegion};
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].type, types[i]) << i;
            // TAB coordinates are scaled integers, so the vertices are compared within 1e-6 and
            // not for equality as in the shapefile tests.
            VectorImportTestSamePoints(records[i].points, truths[i].points, 1e-6, "record " + std::to_string(i));
            EXPECT_EQ(records[i].values[0], std::to_string(i + 1)) << i;
            EXPECT_EQ(records[i].values[1], "city") << i;
        }
    }
    {
        PrivateFolder other;
        // The second half gets a store of its own, so that the CAD dataset created above neither
        // occupies a name nor adds to the list of datasets that is compared.
        Store store(GetParam());
        ASSERT_NE(store.Get(), nullptr);
        QlExchangeVector exchanger;
        VectorImportTestSetUp(exchanger, QlFileTypeMapInfoTab, "city_roads");
        ASSERT_TRUE(exchanger.ImportFile(store.Get(), path.c_str()));
        const std::vector<std::string> names = {"city_roads_P", "city_roads_L", "city_roads_R"};
        auto got = VectorImportTestNames(store.Get());
        std::sort(got.begin(), got.end());
        auto want = names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "the text layer received nothing";
        // Split by kind, the layer text is the whole layer name with the kind appended, while the
        // CAD import above stores "city", the part before the underscore.
        const char* layers[] = {"city_roads_Point", "city_roads_Line", "city_roads_Region"};
        // The names are in the order of the file's features: point, line, polygon. Index i
        // therefore picks the dataset, the true vertices, the layer text and the code i + 1
        // together. The sorted copies made above would break this match.
        for (size_t i = 0; i < names.size(); ++i) {
            QlDatasetVector* dataset = VectorImportTestDataset(store.Get(), names[i].c_str());
            ASSERT_NE(dataset, nullptr) << names[i];
            const auto records = VectorImportTestRecords(*dataset, {"code", "Layer"});
            ASSERT_EQ(records.size(), 1u) << names[i];
            VectorImportTestSamePoints(records[0].points, truths[i].points, 1e-6, names[i]);
            EXPECT_EQ(records[0].values[0], std::to_string(i + 1));
            EXPECT_EQ(records[0].values[1], layers[i]);
        }
    }
}

// The four cells of the conversion table that convert, against OGR's
// transformation of the same points, and the cell that refuses.
// A transverse Mercator of its own near zone 33's meridian: far from the
// meridian the system's series and OGR's differ by micrometres.
const char* const kVectorImportTestLocalTM =
    "+proj=tmerc +lat_0=0 +lon_0=15.5 +k=0.9996 +x_0=200000 +y_0=0 +datum=WGS84 +units=m +no_defs";

TEST_P(QlExchangeVectorTest, CoordinatesConvertByTheTableOfBothSystems)
{
    // Each row pairs the system of the file with that of the data source. Equal systems need no
    // conversion, geographic to projected runs forward, projected to geographic runs inverse, and
    // two projected systems need both steps. The last row stays within 60 km of zone 33's
    // meridian: 560000 less the false easting of 500000.
    const struct {
        const char* file;
        const char* dataSource;
        QlExchangeVector::ConversionMode mode;
        std::vector<QlPoint2D> points;
    } cases[] = {
        {"EPSG:4326", "EPSG:4326", QlExchangeVector::ConvertNone, {{15.5, 45.25}, {16.75, 46.5}}},
        {"EPSG:4326", "EPSG:32633", QlExchangeVector::ConvertForward, {{15.5, 45.25}, {16.75, 46.5}}},
        {"EPSG:32633", "EPSG:4326", QlExchangeVector::ConvertInverse, {{510000, 5010000}, {640000, 5150000}}},
        {"EPSG:32633", kVectorImportTestLocalTM, QlExchangeVector::ConvertBoth, {{510000, 5010000}, {560000, 5150000}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " into " + c.dataSource);
        // All cases import into the same data source, so numbered titles cs0 to cs3 keep both the
        // files and the datasets apart.
        const std::string title = "cs" + std::to_string(n++);
        const std::string path = Path((title + ".shp").c_str());
        std::vector<VectorImportTestFeature> features;
        std::vector<std::string> wkts;
        for (const QlPoint2D& p : c.points) {
            char text[96];
            // Seventeen significant digits bring a double back unchanged from its text, so the
            // file holds the very coordinates that the expected values are computed from.
            std::snprintf(text, sizeof text, "POINT (%.17g %.17g)", p.x, p.y);
            wkts.push_back(text);
        }
        // The features are built in a second loop, after wkts has stopped growing. Taking the
        // pointers while strings are still being added could leave them dangling when the vector
        // moves its elements.
        for (const auto& wkt : wkts)
            features.push_back({wkt.c_str(), {}});
        VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, features, c.file);
        const QlPrjCoordSys file = VectorImportTestCoordSys(m_folder.Path(), c.file);
        const QlPrjCoordSys target = VectorImportTestCoordSys(m_folder.Path(), c.dataSource);
        // The choice of mode is checked on its own before the import, so a failure shows whether
        // the table or the arithmetic is at fault.
        EXPECT_EQ(QlExchangeVector::GetConversionMode(file, target), c.mode);
        Source()->SetPrjCoordSys(target);
        QlExchangeVector exchanger;
        VectorImportTestSetUp(exchanger, QlFileTypeShape, title);
        // With 0 the systems are compared and the coordinates converted. The data source must have
        // its system by now, since the import takes its target from there.
        exchanger.SetIsIgnoreCoordSys(0);
        ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
        QlDatasetVector* dataset = VectorImportTestDataset(Source(), (title + "_P").c_str());
        ASSERT_NE(dataset, nullptr);
        const auto records = VectorImportTestRecords(*dataset, {});
        const auto want = VectorImportTestTransform(c.points, c.file, c.dataSource);
        ASSERT_EQ(records.size(), want.size());
        // The tolerance is in units of the target system: degrees for a geographic data source,
        // metres for a projected one.
        for (size_t i = 0; i < records.size(); ++i)
            VectorImportTestSamePoints(records[i].points, {want[i]}, 1e-6, "point " + std::to_string(i));
    }
}

TEST_P(QlExchangeVectorTest, PlanarFileIntoAGeoreferencedDataSourceCreatesNothing)
{
    const std::string path = Path("planar.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 2)", {}}},
                          "LOCAL_CS[\"local\",UNIT[\"metre\",1]]");
    // The file's LOCAL_CS has no tie to the earth, so no conversion leads from it to a geographic
    // system. This is the pairing that the import must refuse.
    Source()->SetPrjCoordSys(VectorImportTestCoordSys(m_folder.Path(), "EPSG:4326"));
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "planar");
    exchanger.SetIsIgnoreCoordSys(0);
    const auto ids = VectorImportTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), path.c_str())); });
    EXPECT_TRUE(VectorImportTestInOrder(ids, {29600, 29599})) << ::testing::PrintToString(ids);
    // The refusal must leave nothing behind, so the name "planar_P" is still free for the import
    // that follows.
    EXPECT_EQ(Source()->GetDatasetCount(), 0);
    // Ignored, the systems are not compared.
    exchanger.SetIsIgnoreCoordSys(1);
    EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
}

// A file without a coordinate system is planar: into a georeferenced data
// source it is refused, not moved as if it were in some projection's zone.
TEST_P(QlExchangeVectorTest, FileWithoutACoordinateSystemIsPlanar)
{
    const std::string path = Path("bare.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 2)", {}}});
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "bare");
    exchanger.SetIsIgnoreCoordSys(0);
    Source()->SetPrjCoordSys(VectorImportTestCoordSys(m_folder.Path(), "EPSG:4326"));
    const auto ids = VectorImportTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), path.c_str())); });
    EXPECT_TRUE(VectorImportTestInOrder(ids, {29600, 29599})) << ::testing::PrintToString(ids);
    EXPECT_EQ(Source()->GetDatasetCount(), 0);

    // The same exchanger is used again after its refusal, and only the system of the data source
    // has changed. Planar into planar needs no conversion, so the point must come out exactly as
    // it was written.
    QlPrjCoordSys planar;
    planar.SetPlanar(10000);
    Source()->SetPrjCoordSys(planar);
    ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "bare_P");
    ASSERT_NE(dataset, nullptr);
    const auto records = VectorImportTestRecords(*dataset, {});
    ASSERT_EQ(records.size(), 1u);
    VectorImportTestSamePoints(records[0].points, {{1, 2}}, 0, "the point as it is");
}

TEST_P(QlExchangeVectorTest, RefusalsLogTheirRecords)
{
    const std::string path = Path("refused.shp");
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPolygon, kParcelFields, VectorImportTestParcels());
    const std::string missing = Path("missing.shp");
    // Each row spoils one precondition: the data source, the path, the file type, the file itself
    // or the dataset description for regions. In the last row the description for points is still
    // given, which does not help a polygon layer.
    const struct {
        const char* what;
        int fileType;
        bool dataSource;
        std::string path;
        bool regions;
        std::vector<int> ids;
    } cases[] = {
        {"no data source", QlFileTypeShape, false, path, true, {29437, 11002}},
        {"empty path", QlFileTypeShape, true, "", true, {29437, 30033}},
        {"no reader", QlFileTypeVec, true, path, true, {29437, 29236}},
        {"open failure", QlFileTypeShape, true, missing, true, {29437, 29526}},
        {"no region dataset info", QlFileTypeShape, true, path, false, {29437, 29234, 29010}},
    };
    // The rows share one data source, which must be empty after each of them. Since 29437 comes
    // first in all the expected lists, it has to be logged before even the data source and the
    // path are checked.
    for (const auto& c : cases) {
        QlExchangeVector exchanger;
        exchanger.SetFileType(c.fileType);
        exchanger.SetImportDatasetInfo(QlDataset::Point, "refused_P", QlDataCodec::encRaw);
        if (c.regions)
            exchanger.SetImportDatasetInfo(QlDataset::Region, "refused_R", QlDataCodec::encRaw);
        const auto items = VectorImportTestLog(
            [&] { EXPECT_FALSE(exchanger.ImportFile(c.dataSource ? Source() : nullptr, c.path.c_str())) << c.what; });
        std::vector<int> ids;
        for (const auto& item : items)
            ids.push_back(item.m_nResID);
        EXPECT_TRUE(VectorImportTestInOrder(ids, c.ids)) << c.what << ": " << ::testing::PrintToString(ids);
        EXPECT_EQ(Source()->GetDatasetCount(), 0) << c.what;
        EXPECT_FALSE(VectorImportTestHas(ids, 29551)) << c.what;
    }
    // Runs two of the refusals again to look at the records themselves: their levels, and whether
    // the text names what was refused. Each of the ids looked up belongs to just one of the two
    // imports.
    const auto items = VectorImportTestLog([&] {
        QlExchangeVector exchanger;
        exchanger.SetFileType(QlFileTypeShape);
        exchanger.SetImportDatasetInfo(QlDataset::Point, "refused_P", QlDataCodec::encRaw);
        exchanger.ImportFile(Source(), path.c_str());
        exchanger.ImportFile(Source(), missing.c_str());
    });
    const QlLogItem noDataset = VectorImportTestRecordOf(items, 29234);
    EXPECT_EQ(noDataset.m_level, QlLogFile::LogFatal);
    EXPECT_NE(std::string(noDataset.m_strDescription.Cstr()).find("refused"), std::string::npos)
        << noDataset.m_strDescription.Cstr();
    EXPECT_EQ(VectorImportTestRecordOf(items, 29010).m_level, QlLogFile::LogError);
    const QlLogItem cannotRead = VectorImportTestRecordOf(items, 29526);
    EXPECT_EQ(cannotRead.m_level, QlLogFile::LogError);
    EXPECT_NE(std::string(cannotRead.m_strDescription.Cstr()).find(missing), std::string::npos)
        << cannotRead.m_strDescription.Cstr();
}

// Layers of one source: the dataset made for the first stays not behind
// when the second has none.
TEST_P(QlExchangeVectorTest, StoppedBuildingRemovesTheDatasetsItMade)
{
    // OGR opens a folder of shapefiles as one source with a layer per file, which gives an import
    // of two layers of different kinds.
    const std::string folder = Path("two");
    std::filesystem::create_directory(folder);
    VectorImportTestWrite(folder + "/a.shp", "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 2)", {}}});
    VectorImportTestWrite(folder + "/b.shp", "ESRI Shapefile", wkbPolygon, {}, {{"POLYGON ((0 0,1 0,1 1,0 0))", {}}});
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "two");
    // Replaces the region name given by the set-up with an empty one. The point layer can then get
    // its dataset, but the polygon layer cannot.
    exchanger.SetImportDatasetInfo(QlDataset::Region, "", QlDataCodec::encRaw);
    const auto ids = VectorImportTestLogged([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), folder.c_str())); });
    EXPECT_TRUE(VectorImportTestInOrder(ids, {29234, 29010})) << ::testing::PrintToString(ids);
    EXPECT_EQ(VectorImportTestNames(Source()), std::vector<std::string>{});
}

TEST_P(QlExchangeVectorTest, ProgressEveryHundredRecords)
{
    const std::string path = Path("many.shp");
    std::vector<std::string> wkts;
    // All texts are stored before any pointer to them is taken in the next loop, for the features
    // only borrow them.
    for (int i = 0; i < 250; ++i)
        wkts.push_back("POINT (" + std::to_string(i) + " 1)");
    std::vector<VectorImportTestFeature> features;
    for (const auto& wkt : wkts)
        features.push_back({wkt.c_str(), {}});
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, features);
    std::vector<std::string> messages;
    QlProgress::SetProgressProc(VectorImportTestProgress, &messages);
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "many");
    // A plain expectation, not a fatal one: returning here would skip the reset on the next line
    // and leave the callback pointing to a vector that no longer exists.
    EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlProgress::SetProgressProc(nullptr, nullptr);
    for (const char* message : {"0 records read", "100 records read", "200 records read"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), message), messages.end())
            << message << " in " << ::testing::PrintToString(messages);
    // With 250 records the messages come at 0, 100 and 200. The absence of a message at 50 shows
    // that the step is a hundred and not something smaller.
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "50 records read"), messages.end());
}

// A feature whose geometry the dataset refuses is counted: the import keeps
// what it wrote and answers false. The reader puts a MapInfo collection
// into the point layer, and each member is written as a record of its own.
TEST_P(QlExchangeVectorTest, RefusedWritesAreCountedAndTheImportFails)
{
    const std::string path = Path("mixed.mif");
    // The stream is a temporary, so the file is complete and closed at the end of this statement.
    // A MIF file keeps its attributes in a MID file of the same name with one row per object: row
    // "1" belongs to the point, row "2" to the collection.
    std::ofstream(path, std::ios::binary) << "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n"
                                             "CoordSys NonEarth Units \"m\" Bounds (-1000, -1000) (1000, 1000)\n"
                                             "Columns 1\n  code Integer\nData\n\n"
                                             "Point 1 2\n"
                                             "Collection 2\n  Multipoint 1\n    3 4\n  Pline 2\n    0 0\n    1 1\n";
    std::ofstream(Path("mixed.mid"), std::ios::binary) << "1\n2\n";
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeMapInfoMif, "mixed");
    const auto items = VectorImportTestLog([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), path.c_str())); });
    const QlLogItem losses = VectorImportTestRecordOf(items, 29441);
    EXPECT_EQ(losses.m_level, QlLogFile::LogError);
    // Both members of the collection, its multi-point (a member is not
    // split further) and its line, are refused by the point dataset.
    const std::string text = losses.m_strDescription.Cstr();
    // The text must begin with the count. Two losses from a single feature show that the members
    // are counted, not the features.
    EXPECT_EQ(text.rfind("2 ", 0), 0u) << text;
    QlDatasetVector* points = VectorImportTestDataset(Source(), "mixed_P");
    ASSERT_NE(points, nullptr) << "the features written stay";
    const auto records = VectorImportTestRecords(*points, {"code"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].values[0], "1");
    VectorImportTestSamePoints(records[0].points, {{1, 2}}, 1e-6, "the point");
}

// A layer text longer than the layer field is cut to the field's 22
// bytes: the file database refuses a record whose text does not fit.
TEST_P(QlExchangeVectorTest, LayerTextIsCutToTheLayerField)
{
    // The first 22 bytes of this name are "a_layer_name_of_more_t". The datasets are titled "long"
    // instead, so the stored text can only have come from the layer of the file.
    const std::string title = "a_layer_name_of_more_than_22_bytes";
    const std::string path = Path((title + ".shp").c_str());
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 2)", {}}});
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "long");
    EXPECT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "long_P");
    ASSERT_NE(dataset, nullptr);
    const auto records = VectorImportTestRecords(*dataset, {"Layer"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].values[0], title.substr(0, 22));
}

TEST_P(QlExchangeVectorTest, EveryVectorExportFails)
{
    QlDatasetVector* dataset = m_store->NewDataset("roads", QlDataset::Line);
    ASSERT_NE(dataset, nullptr);
    // Closed on purpose: the last check of the test is that an export which has to look at the
    // dataset leaves it closed again.
    dataset->Close();
    const std::string path = Path("out.shp");
    const struct {
        const char* what;
        bool dataSource;
        std::string path;
        const char* name;
        int id;
    } cases[] = {
        {"no data source", false, path, "roads", 11002},
        {"empty path", true, "", "roads", 30033},
        {"no such dataset", true, path, "nothing", 29508},
        {"a vector dataset", true, path, "roads", 29794},
    };
    // The path is also given to the cases that fail earlier, and the file must not exist after all
    // of them have run.
    for (const auto& c : cases) {
        QlExchangeVector exchanger;
        exchanger.SetFileType(QlFileTypeShape);
        exchanger.SetDatasetName(c.name);
        const auto items = VectorImportTestLog(
            [&] { EXPECT_FALSE(exchanger.ExportFile(c.dataSource ? Source() : nullptr, c.path.c_str())) << c.what; });
        const QlLogItem record = VectorImportTestRecordOf(items, c.id);
        EXPECT_EQ(record.m_level, QlLogFile::LogError) << c.what;
        // The last row is the one that gets as far as the dataset, and its record must name the
        // target path.
        if (c.id == 29794) {
            EXPECT_NE(std::string(record.m_strDescription.Cstr()).find(path), std::string::npos) << c.what;
        }
    }
    EXPECT_FALSE(dataset->IsOpen()) << "the dataset is left closed as it was";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_P(QlExchangeVectorTest, ExportOfARasterDatasetIsRefused)
{
    if (GetParam() == Provider::Workspace)
        GTEST_SKIP() << "the workspace keeps no raster datasets";
    QlDatasetRasterInfo info;
    info.m_strName = "image";
    info.m_nType = QlDataset::Image;
    info.m_nPixelFormat = IPF_BYTE;
    info.m_nWidth = 8;
    info.m_nHeight = 8;
    info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(64);
    info.m_bounds = QlRect2D(0, 8, 8, 0);
    ASSERT_NE(Source()->CreateDatasetRaster(info), nullptr);
    QlExchangeVector exchanger;
    // The file type is a vector one, so the refusal comes from the kind of dataset. It has its own
    // record, 29094, where a vector dataset in the test above leads to 29794.
    exchanger.SetFileType(QlFileTypeShape);
    exchanger.SetDatasetName("image");
    const auto ids = VectorImportTestLogged([&] { EXPECT_FALSE(exchanger.ExportFile(Source(), Path("r.shp").c_str())); });
    EXPECT_TRUE(VectorImportTestHas(ids, 29094)) << ::testing::PrintToString(ids);
}

// Field names the target refuses: too long (two of them equal once cut),
// or beginning with a digit. Each gets a field of its own with its values.
TEST_P(QlExchangeVectorTest, FieldNamesTheTargetRefusesAreRepaired)
{
    const std::string path = Path("names.mif");
    // The two long names have 34 bytes and differ only in the last, so both become
    // "a_column_name_longer_than_thir" when cut to 30. Cutting alone would therefore make a
    // duplicate name.
    std::ofstream(path, std::ios::binary) << "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n"
                                             "CoordSys NonEarth Units \"m\" Bounds (-1000, -1000) (1000, 1000)\n"
                                             "Columns 3\n"
                                             "  a_column_name_longer_than_thirty_1 Integer\n"
                                             "  a_column_name_longer_than_thirty_2 Integer\n"
                                             "  9lives Integer\nData\n\nPoint 1 2\nPoint 3 4\n";
    std::ofstream(Path("names.mid"), std::ios::binary) << "11,12,13\n21,22,23\n";
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeMapInfoMif, "names");
    ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "names_P");
    ASSERT_NE(dataset, nullptr);
    QlFieldInfos fields;
    ASSERT_TRUE(dataset->GetFieldInfos(fields, 1));
    std::vector<std::string> made;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const std::string name = fields[i].m_strName.Cstr();
        // VnUserID and the layer field do not come from the file. What remains must be one field
        // per column, three in all.
        if (name != "VnUserID" && name != "Layer")
            made.push_back(name);
    }
    ASSERT_EQ(made.size(), 3u) << ::testing::PrintToString(made);
    for (const auto& name : made)
        EXPECT_LE(name.size(), 30u) << name;
    const auto records = VectorImportTestRecords(*dataset, made);
    ASSERT_EQ(records.size(), 2u);
    // The repaired names may be listed in another order than the columns, so the values are sorted
    // before comparing. All six values differ, which means a lost column or one written twice
    // would show.
    std::vector<std::string> first = records[0].values, second = records[1].values;
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, (std::vector<std::string>{"11", "12", "13"}));
    EXPECT_EQ(second, (std::vector<std::string>{"21", "22", "23"}));
}

// A point whose coordinates do not project (the antipode of an azimuthal
// projection's centre) is skipped and counted; the others are written.
TEST_P(QlExchangeVectorTest, FeatureThatDoesNotConvertIsSkippedAndCounted)
{
    const std::string path = Path("far.shp");
    // EPSG:3035 is centred on 10 degrees east and 52 degrees north, so its antipode is 170 degrees
    // west and 52 degrees south, exactly the second point. The first point lies near the centre
    // and projects normally.
    VectorImportTestWrite(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (15.5 45.25)", {}}, {"POINT (-170 -52)", {}}},
                          "EPSG:4326");
    Source()->SetPrjCoordSys(VectorImportTestCoordSys(m_folder.Path(), "EPSG:3035"));
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeShape, "far");
    exchanger.SetIsIgnoreCoordSys(0);
    const auto items = VectorImportTestLog([&] { EXPECT_FALSE(exchanger.ImportFile(Source(), path.c_str())); });
    const QlLogItem skipped = VectorImportTestRecordOf(items, 29442);
    EXPECT_EQ(skipped.m_level, QlLogFile::LogError);
    // The space before the 1 matters: without it a count such as 11 or 21 would match too.
    EXPECT_NE(std::string(skipped.m_strDescription.Cstr()).find(" 1 features"), std::string::npos)
        << skipped.m_strDescription.Cstr();
    QlDatasetVector* dataset = VectorImportTestDataset(Source(), "far_P");
    ASSERT_NE(dataset, nullptr);
    const auto records = VectorImportTestRecords(*dataset, {});
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].points.size(), 1u);
    // The projection has a false easting of 4321000 and the point lies east of its centre, so x
    // must exceed 4e6. A coordinate left in degrees would be 15.5.
    EXPECT_GT(records[0].points[0].x, 4e6) << "the point that converts, in metres";
}

// A MapInfo file of every kind with the CAD choice off: a point, a line, a
// region and a text dataset, each with the feature of its kind.
TEST_P(QlExchangeVectorTest, MapInfoTextGoesIntoATextDataset)
{
    const std::string path = Path("kinds.mif");
    // One object of each kind, in the order of the four rows of the MID file written next. The
    // codes 1 to 4 therefore tell which object has reached which dataset.
    std::ofstream(path, std::ios::binary) << "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n"
                                             "Columns 1\n  code Integer\nData\n\n"
                                             "Point 1 2\n"
                                             "Pline 2\n  0 0\n  10 0\n"
                                             "Region 1\n  4\n  0 0\n  4 0\n  4 4\n  0 0\n"
                                             "Text \"Hand\"\n    5 6 7 8\n";
    std::ofstream(Path("kinds.mid"), std::ios::binary) << "1\n2\n3\n4\n";
    QlExchangeVector exchanger;
    VectorImportTestSetUp(exchanger, QlFileTypeMapInfoMif, "kinds");
    ASSERT_TRUE(exchanger.ImportFile(Source(), path.c_str()));
    const struct {
        const char* dataset;
        int type;
        const char* code;
        const char* layer;
    } kinds[] = {{"kinds_P", QlGeometry::GeoPoint, "1", "kinds_Point"},
                 {"kinds_L", QlGeometry::GeoLine, "2", "kinds_Line"},
                 {"kinds_R", QlGeometry::GeoRegion, "3", "kinds_Region"},
                 {"kinds_T", QlGeometry::GeoText, "4", "kinds_Text"}};
    for (const auto& k : kinds) {
        QlDatasetVector* dataset = VectorImportTestDataset(Source(), k.dataset);
        ASSERT_NE(dataset, nullptr) << k.dataset;
        const auto records = VectorImportTestRecords(*dataset, {"code", "Layer"});
        ASSERT_EQ(records.size(), 1u) << k.dataset;
        EXPECT_EQ(records[0].type, k.type) << k.dataset;
        EXPECT_EQ(records[0].values[0], k.code) << k.dataset;
        EXPECT_EQ(records[0].values[1], k.layer) << k.dataset;
    }
}

// What the vector import relies on of the engine services, on both
// providers: names made unique, the creation record kept, recordsets kept
// until released, record identifiers, system field names, bounds, the
// spatial index and the removal of a dataset.
TEST_P(QlExchangeVectorTest, EngineServicesTheImportReliesOnHold)
{
    // A failure here points to the engine, while the same fault seen through an import test would
    // look like a fault of the exchange.
    QlDataSource* source = Source();
    QlDatasetVectorInfo info;
    info.m_strName = source->GetUnoccupiedDatasetName("roads");
    EXPECT_STREQ(info.m_strName.Cstr(), "roads") << "an unused name is kept";
    info.m_nType = QlDataset::Region;
    info.m_nOptions = 3;
    info.m_nCodecType = QlDataCodec::encRaw;
    QlDatasetVector* dataset = source->CreateDatasetVector(info);
    ASSERT_NE(dataset, nullptr);
    // The dataset now exists, so its name is taken. The next check does the same with other letter
    // case, because a name that differs in case alone must also count as taken.
    EXPECT_STRNE(source->GetUnoccupiedDatasetName("roads").Cstr(), "roads");
    EXPECT_NE(source->GetUnoccupiedDatasetName("ROADS").CompareNoCase("roads"), 0) << "names compare without case";
    EXPECT_EQ(dataset->GetType(), QlDataset::Region);
    EXPECT_EQ(dataset->GetOptions(), 3);
    EXPECT_EQ(dataset->GetParentDataset(), nullptr);
    EXPECT_TRUE(dataset->HasGeometry());
    if (!dataset->IsOpen()) {
        ASSERT_TRUE(dataset->Open());
    }

    // Field names: a system name and a name in use are varied, an unused
    // valid one is kept, a long one is cut to a valid length.
    EXPECT_STRNE(dataset->GetUnoccupiedFieldName("VnID").Cstr(), "VnID");
    EXPECT_STREQ(dataset->GetUnoccupiedFieldName("code").Cstr(), "code");
    // The field is created before the next check, which needs "code" to be in use, and before the
    // recordset is opened, which later sets its value.
    ASSERT_TRUE(dataset->CreateField("code", QlFieldInfo::Int32, 4, 0));
    EXPECT_STRNE(dataset->GetUnoccupiedFieldName("Code").Cstr(), "Code");
    EXPECT_LE(dataset->GetUnoccupiedFieldName("a_field_name_of_more_than_thirty_bytes").GetLength(), 30);
    // The whole name decides, without regard to case and after a table prefix such as "t." is
    // dropped. Beginning with "Vn" or with a system name is not enough, so VnUserID and VnID_1
    // remain ordinary fields.
    QlFieldInfo system;
    for (const char* name : {"VnID", "vnid", "t.VnGeometry", "VnSdriW", "VnArea"}) {
        system.m_strName = name;
        EXPECT_TRUE(system.IsSystemField()) << name;
    }
    for (const char* name : {"VnUserID", "VnFoo", "code", "VnID_1"}) {
        system.m_strName = name;
        EXPECT_FALSE(system.IsSystemField()) << name;
    }

    // A recordset stays with the dataset until it is released.
    QlRecordset* rs = dataset->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetDataset(), dataset);
    EXPECT_EQ(dataset->GetRecordsetCount(), 1);
    auto square = Square(0, 0, 10);
    const auto farSquare = Square(90, 40, 10);
    // A record is written in three steps: AddNew with the geometry, then the field values, then
    // Update, which stores it and returns its identifier. Identifiers are positive and grow from
    // one record to the next.
    EXPECT_GT(rs->AddNew(square.get(), 0), 0);
    rs->SetFieldValue(QlString("code"), QlVariant(7));
    const int first = rs->Update();
    EXPECT_GT(first, 0);
    EXPECT_GT(rs->AddNew(farSquare.get(), 0), 0);
    const int second = rs->Update();
    EXPECT_GT(second, first);
    auto point = Point(1, 1);
    EXPECT_LE(rs->AddNew(point.get(), 0), 0) << "a point is refused by a region dataset";
    // The refused record is given up before the recordset is used further; the count of 2 shows
    // that nothing of it was stored.
    rs->CancelUpdate();
    EXPECT_EQ(rs->GetRecordCount(), 2);
    EXPECT_TRUE(dataset->ReleaseRecordset(rs));
    EXPECT_EQ(dataset->GetRecordsetCount(), 0);

    // The bounds are computed from the two squares: the second starts at x 90 with a side of 10,
    // hence 100 on the right.
    EXPECT_TRUE(dataset->ComputeBounds());
    EXPECT_DOUBLE_EQ(dataset->GetBounds().left, 0);
    EXPECT_DOUBLE_EQ(dataset->GetBounds().right, 100);
    QlSpatialIndexInfo index;
    EXPECT_FALSE(QlSpatialIndex::IsSupported(dataset, index.m_nIndexType))
        << "the default kind, a dynamic grid: the import builds an R-tree instead";
    EXPECT_TRUE(QlSpatialIndex::IsSupported(dataset, IndexRTree));

    // The recordset has been released by now, and the dataset pointer is not used after this line.
    EXPECT_TRUE(source->DeleteDataset("roads"));
    EXPECT_EQ(source->GetDataset(QlString("roads")), nullptr);
}

// Runs the whole suite for each provider in kProviders.
INSTANTIATE_TEST_SUITE_P(Providers, QlExchangeVectorTest, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<Provider>& info) {
                             // The name becomes part of the test's name and must be unique within
                             // the suite. A further provider would need a branch of its own, since
                             // everything other than Workspace is called FileDatabase here.
                             return std::string(info.param == Provider::Workspace ? "Workspace" : "FileDatabase");
                         });


// The data engine with a file database, step by step: the data-source
// manager makes a file database (engine type 14, the plug-in
// VrKdbPlusEngine200.tav beside the engine library), a point and a region
// dataset get fields and features, the database is saved, closed and opened
// again, then queried by window, by attribute and by region; the points are
// reprojected; a temporary workspace keeps a scratch copy; and a failure is
// read back from the error ring and the log.
// Each step prints what it got; the program exits with 1 when a result is
// not the one expected. Its files live in a folder of its own under the
// temporary folder, removed at the end.
#include "Base/QlErrorObj.h"
#include "Base/QlFile.h"
#include "Base/QlLogFile.h"
#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlMaybeItems.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Project/QlPrjCoordSys.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Qel;

namespace {

bool g_ok = true;

bool Check(bool ok, const std::string& what)
{
    std::printf("%-4s %s\n", ok ? "ok" : "FAIL", what.c_str());
    g_ok = g_ok && ok;
    return ok;
}

std::string Text(const QlString& s)
{
    return s.Cstr();
}

// A folder of its own for the database's files, removed with them.
struct WorkFolder {
    WorkFolder() : path(QlFile::GetTemporaryPath() + ("qel-filedatabase-" + std::to_string(::getpid())).c_str())
    {
        Remove();
        made = QlFile::MkDir(path);
    }
    ~WorkFolder() { Remove(); }
    void Remove() const
    {
        QlArray<QlString> names;
        QlFile::ListFiles(names, path, "*", QlFile::ListNoFolders | QlFile::ListAllFiles | QlFile::ListHiddenFiles);
        for (int i = 0; i < names.GetSize(); ++i)
            QlFile::Delete(path + "/" + names[i]);
        QlFile::RmDir(path);
    }
    QlString path;
    bool made = false;
};

struct Town {
    const char* name;
    double lon, lat;
    int population;
};

// Four towns in longitude and latitude (WGS 84).
const Town kTowns[] = {
    {"Avel", 2.35, 48.85, 2100000},
    {"Bresc", 3.00, 45.00, 140000},
    {"Corlan", 4.83, 45.76, 520000},
    {"Dune", 1.44, 43.60, 480000},
};

// The names of the records a recordset reaches, walking from the first one.
std::string Names(QlRecordset* rs, int& count)
{
    std::string names;
    count = 0;
    for (bool more = rs->MoveFirst() && !rs->IsEOF(); more; more = rs->MoveNext() && !rs->IsEOF()) {
        QlVariant name;
        rs->GetFieldValue("Name", name);
        names += (count++ ? ", " : "") + Text(name.ToString());
    }
    return names;
}

QlDatasetVector* CreateVector(QlDataSource* source, const char* name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    // The extent the spatial index covers: the whole globe in degrees.
    info.m_bounds = QlRect2D(-180, 90, 180, -90);
    info.m_indexBounds = QlRect2D(-180, 90, 180, -90);
    // Made, registered and saved at once; owned by the data source.
    QlDatasetVector* dataset = source->CreateDatasetVector(info);
    return dataset && dataset->Open() ? dataset : nullptr;
}

// The two datasets, their fields and features. Returns false at the first
// step that fails.
bool Fill(QlDataSource* source)
{
    QlDatasetVector* towns = CreateVector(source, "Towns", QlDataset::Point);
    if (!Check(towns, "point dataset \"Towns\" created"))
        return false;
    const bool fields = towns->CreateField("Name", QlFieldInfo::Text, 20, 0) &&
                        towns->CreateField("Population", QlFieldInfo::Int32, 4, 0);
    if (!Check(fields, "fields Name (text) and Population (integer) added to Towns"))
        return false;

    // A recordset adds features: AddNew with the geometry, the fields, Update.
    // A query that matches nothing gives an empty recordset to add through.
    QlQueryDef none;
    none.m_strFilter = "[VnID] < 0";
    QlRecordset* rs = towns->Query(none);
    int added = 0;
    for (const Town& t : kTowns) {
        QlGeoPoint point;
        point.Make(t.lon, t.lat);
        if (rs && rs->AddNew(&point, 0) == 1 && rs->SetFieldValue("Name", QlVariant(QlString(t.name))) &&
            rs->SetFieldValue("Population", QlVariant(t.population)) && rs->Update() > 0)
            ++added;
    }
    towns->ReleaseRecordset(rs);
    if (!Check(added == 4, "4 towns added, " + std::to_string(added) + " stored"))
        return false;

    QlDatasetVector* areas = CreateVector(source, "Areas", QlDataset::Region);
    if (!Check(areas && areas->CreateField("Name", QlFieldInfo::Text, 20, 0),
               "region dataset \"Areas\" created with field Name"))
        return false;
    struct Area {
        const char* name;
        QlRect2D box;
    } const kAreas[] = {{"North", QlRect2D(1, 50, 4, 47)}, {"South", QlRect2D(0, 46, 6, 43)}};
    rs = areas->Query(none);
    added = 0;
    for (const Area& a : kAreas) {
        QlGeoRegion region;
        const QlPoint2D ring[] = {{a.box.left, a.box.bottom}, {a.box.right, a.box.bottom},
                                  {a.box.right, a.box.top},   {a.box.left, a.box.top},
                                  {a.box.left, a.box.bottom}};
        region.Make(ring, 5);
        if (rs && rs->AddNew(&region, 0) == 1 && rs->SetFieldValue("Name", QlVariant(QlString(a.name))) &&
            rs->Update() > 0)
            ++added;
    }
    areas->ReleaseRecordset(rs);
    if (!Check(added == 2, "2 areas added, " + std::to_string(added) + " stored"))
        return false;

    // An R-tree over each dataset for the window and region queries.
    QlSpatialIndexInfo rtree(IndexRTree);
    return Check(towns->BuildSpatialIndex(rtree) && areas->BuildSpatialIndex(rtree), "R-tree index built on both");
}

// A temporary workspace (engine type 30, the plug-in VrWdbEngine200.tav):
// a scratch data source in one file of its own, here with a mark whose name
// is UTF-8 text, stored as it is ("AnsiCodePage" of qel.xml is 65001).
bool Workspace(const QlString& path)
{
    std::unique_ptr<QlDataSource> scratch(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (!Check(scratch != nullptr, "temporary workspace made (engine type 30)"))
        return false;
    scratch->GetConnectionInfo().m_strServer = path;
    if (!Check(scratch->Create(), "temporary workspace created at " + Text(path)))
        return false;
    QlDatasetVector* marks = CreateVector(scratch.get(), "Marks", QlDataset::Point);
    if (!Check(marks && marks->CreateField("Name", QlFieldInfo::Text, 20, 0), "point dataset \"Marks\" with field Name"))
        return false;
    const char* const name = "M\xc3\xbcller";
    QlQueryDef none;
    none.m_strFilter = "[VnID] < 0";
    QlRecordset* rs = marks->Query(none);
    QlGeoPoint point;
    point.Make(8.68, 50.11);
    const bool added = rs && rs->AddNew(&point, 0) == 1 && rs->SetFieldValue("Name", QlVariant(QlString(name))) &&
                       rs->Update() > 0;
    marks->ReleaseRecordset(rs);
    QlQueryDef all;
    rs = added ? marks->Query(all) : nullptr;
    int count = 0;
    const std::string names = rs ? Names(rs, count) : std::string();
    marks->ReleaseRecordset(rs);
    const bool ok = Check(count == 1 && names == name, "workspace mark read back: " + names);
    scratch->Close();
    return ok;
}

QlDatasetVector* OpenVector(QlDataSource* source, const char* name)
{
    QlDataset* dataset = source->GetDataset(QlString(name));
    if (!dataset || !dataset->IsVector() || !dataset->Open())
        return nullptr;
    return static_cast<QlDatasetVector*>(dataset);
}

bool Queries(QlDataSource* source)
{
    QlDatasetVector* towns = OpenVector(source, "Towns");
    QlDatasetVector* areas = OpenVector(source, "Areas");
    if (!Check(towns && areas, "reopened: both datasets found and opened"))
        return false;
    Check(towns->GetObjectCount() == 4 && areas->GetObjectCount() == 2,
          "reopened: Towns holds " + std::to_string(towns->GetObjectCount()) + " features, Areas " +
              std::to_string(areas->GetObjectCount()));

    // A window query: the features whose bounds meet a rectangle
    // (left, top, right, bottom).
    QlQueryDef window;
    window.m_nQueryType = QlQueryDef::Bounds;
    window.m_bounds = QlRect2D(2, 47, 5, 44);
    QlRecordset* rs = towns->Query(window);
    int count = 0;
    std::string names = rs ? Names(rs, count) : "";
    Check(rs && count == 2 && names == "Bresc, Corlan",
          "window (2, 44) - (5, 47): " + std::to_string(count) + " towns: " + names);
    towns->ReleaseRecordset(rs);

    // An attribute query: an SQL condition over the fields.
    QlQueryDef big;
    big.m_strFilter = "Population > 500000";
    rs = towns->Query(big);
    names = rs ? Names(rs, count) : "";
    Check(rs && count == 2 && names == "Avel, Corlan", "Population > 500000: " + std::to_string(count) +
                                                           " towns: " + names);
    towns->ReleaseRecordset(rs);

    // A spatial query: the towns in a region. Ids inside the region, the
    // candidates that need an exact test (one item per query region), and
    // with SpatialOutside the ids of all others.
    QlGeoRegion south;
    const QlPoint2D ring[] = {{0, 43}, {6, 43}, {6, 46}, {0, 46}, {0, 43}};
    south.Make(ring, 5);
    QlArray<int> inside, outside;
    QlMaybeItems maybe;
    const bool answered = towns->SpatialQuery(&south, inside, maybe, outside,
                                              SpatialQueryOption(SpatialInside | SpatialOutside), 0.0);
    int candidates = 0;
    for (int i = 0; i < maybe.GetSize(); ++i)
        candidates += maybe[i].m_ids.GetSize();
    const bool right = answered && inside.GetSize() + candidates == 3 && outside.GetSize() == 1;
    Check(right, std::string("spatial query, towns in the region (0, 43) - (6, 46): answered ") +
                     (answered ? "1" : "0") + ", " + std::to_string(inside.GetSize()) + " inside, " +
                     std::to_string(candidates) + " to test, " + std::to_string(outside.GetSize()) +
                     " outside (want 3 in or to test, 1 outside)");
    maybe.ReleaseAll();
    return true;
}

// Bresc's point, read back and compared with (x, y) within a metre.
bool BrescAt(QlDatasetVector* towns, double x, double y)
{
    QlQueryDef one;
    one.m_strFilter = "Name = 'Bresc'";
    QlRecordset* rs = towns->Query(one);
    QlGeometry* geometry = nullptr;
    const bool read = rs && rs->MoveFirst() && !rs->IsEOF() && rs->GetGeometry(geometry) && geometry;
    const QlGeoPoint* point = read ? dynamic_cast<const QlGeoPoint*>(geometry) : nullptr;
    char shown[128] = "     Bresc not read\n";
    if (point)
        std::snprintf(shown, sizeof shown, "     Bresc is at (%.1f, %.1f), want (%.1f, %.1f)\n", point->GetX(),
                      point->GetY(), x, y);
    std::printf("%s", shown);
    const bool near = point && std::fabs(point->GetX() - x) < 1 && std::fabs(point->GetY() - y) < 1;
    delete geometry;
    towns->ReleaseRecordset(rs);
    return near;
}

// Moves the towns from longitude and latitude into UTM zone 31 north.
bool Reproject(QlDataSource* source)
{
    QlDatasetVector* towns = OpenVector(source, "Towns");
    QlPrjCoordSys utm(tagPJCoordSysType(32631));
    if (!Check(towns && Text(utm.GetName()) == "WGS_1984_UTM_Zone_31N", "target system " + Text(utm.GetName())))
        return false;
    // PJForward moves every geometry and rebuilds the index; which system
    // the coordinates are in afterwards is the application's to record.
    if (!Check(towns->PJForward(&utm), "Towns reprojected into UTM zone 31 north"))
        return false;
    // Bresc lies on the zone's central meridian at 45 degrees north.
    Check(BrescAt(towns, 500000.0, 4982950.4), "Bresc (3 E, 45 N) moved");
    // The dataset's records changed: saved with the data source.
    return Check(source->SaveInfo(), "saved after the reprojection");
}

// A failure leaves a record in the log; records of level Error and above
// also go into the error ring, newest first.
void Errors()
{
    QlErrorObj& ring = QlErrorObj::GetInstance();
    ring.Clear();
    QlDataSource* missing = QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus);
    bool opened = true;
    if (missing) {
        missing->GetConnectionInfo().m_strServer = QlFile::GetTemporaryPath() + "qel-no-such-folder/none.kdb";
        opened = missing->Open();
        delete missing;
    }
    Check(!opened, "a database that does not exist does not open");
    Check(ring.GetCount() > 0, "the error ring holds " + std::to_string(ring.GetCount()) + " entries");
    if (ring.GetCount() > 0) {
        const QlErrorObj::ErrorInfo last = ring.GetAt(0);
        QlString text;
        QlErrorObj::Format(last, text, 1);
        std::printf("     newest error %u: %s\n", last.m_nErrorCode, text.Cstr());
    }
    // The log's records by id (every id other than 0), oldest first.
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByResID;
    def.m_strOperator = "!=";
    def.m_nResID = 0;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance().Query(def, items);
    Check(items.GetSize() > 0, "the log holds " + std::to_string(items.GetSize()) + " records");
    for (int i = items.GetSize() > 3 ? items.GetSize() - 3 : 0; i < items.GetSize(); ++i)
        std::printf("     %s %d (%s:%d) %s\n", QlLogFile::GetLevelAsString(items[i].m_level).Cstr(),
                    items[i].m_nResID, items[i].m_strCodeFile.Cstr(), items[i].m_nCodeLine,
                    items[i].m_strDescription.Cstr());
}

}  // namespace

int main()
{
    // The log keeps its records in memory here; "LogSetting" in qel.xml
    // can send them to a file instead.
    QlLogFile& log = QlLogFile::GetInstance();
    log.Open(QlLogFile::Memory);
    log.SetLevel(QlLogFile::LogWarning);

    WorkFolder folder;
    if (!Check(folder.made, "work folder " + Text(folder.path)))
        return 1;
    const QlString server = folder.path + "/towns.kdb";

    // The manager loaded the file database's plug-in when the engine
    // library was loaded; it makes data sources of its engine type.
    QlDataSource* source = QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus);
    if (!Check(source, "data source of engine type 14 made: " + (source ? Text(source->GetEngineName()) : "none")))
        return 1;
    source->GetConnectionInfo().m_strServer = server;
    // Create makes the pair towns.kdb (the compound file) and towns.kdd
    // (the attribute database) and opens it.
    if (Check(source->Create(), "file database created at " + Text(server))) {
        source->SetPrjCoordSys(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
        if (Fill(source)) {
            // Nothing written since the last save is durable until SaveInfo
            // or Close: a process that ends before loses those changes.
            std::printf("     nothing is durable until SaveInfo or Close\n");
            Check(source->SaveInfo(), "saved (SaveInfo)");
            source->Close();
            Check(source->Open(), "closed and opened again");
            Check(source->GetDatasetCount() == 2, "the database lists " +
                                                      std::to_string(source->GetDatasetCount()) + " datasets");
            if (Queries(source) && Reproject(source)) {
                source->Close();
                QlDatasetVector* towns = source->Open() ? OpenVector(source, "Towns") : nullptr;
                Check(towns && BrescAt(towns, 500000.0, 4982950.4), "reopened: the towns kept their new coordinates");
            }
        }
        source->Close();
    }
    // Data sources a plug-in made go before the plug-in does.
    delete source;

    Workspace(folder.path + "/scratch.wdb");

    Errors();
    QlDataSourceManager::FreeDao();
    std::printf("%s\n", g_ok ? "all steps ok" : "some steps failed");
    return g_ok ? 0 : 1;
}

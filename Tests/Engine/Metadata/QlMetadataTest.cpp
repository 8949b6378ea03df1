// Metadata over a store kept in a temporary workspace: import and export
// round trips over files in three encodings, mapped live values, template
// merges, register queries, refusals and damaged input.
//
// The source data source is a parameter: a temporary workspace holding the
// region dataset with the raster in a memory data source, a memory data
// source holding both, or a file database holding both.
#include "MemoryDataSource.h"
#include "MetadataTestKit.h"
#include "MetadataTestStore.h"

#include "Base/QlMarkup.h"
#include "Base/QlToolkit.h"
#include "Engine/KdbTestSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Geometry/GeometryTestLog.h"
#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using MetadataTest::StoreMetadata;

namespace {

// Runs every test against three kinds of source data, with the metadata kept in a StoreMetadata of
// its own. A SourceCase makes a SourceKit with both datasets; the fixture then switches the code
// page, opens the store and points it at the vectors, so raster tests call UseRasters first.
// Documents are compared as Tree texts, once Convert has brought file contents to the current
// charset. Refusals are checked through Ids, which reads the log and clears it, so each check sees
// only what was logged since the one before. The macro names the folder that Fixture puts before a
// file's name.
const char kData[] = QL_METADATA_DATA;

struct DataSourceDeleter {
    void operator()(QlDataSource* ds) const { delete ds; }
};
using DataSourcePtr = std::unique_ptr<QlDataSource, DataSourceDeleter>;

// The data sources whose datasets are described: "Parcels", a region
// dataset with three records, and "Dem", a 40 x 30 grid.
struct SourceKit {
    // A folder of files the data sources keep, removed after them.
    std::string folder;
    ~SourceKit()
    {
        // The data sources must go before the folder that holds their files. Left to the automatic
        // destruction of members, they would go only after this body, and so after the rm.
        owned.clear();
        if (!folder.empty())
            (void)!std::system(("rm -rf '" + folder + "'").c_str());
    }
    // The owners; vectors and rasters below only point into this list, and may both point to the
    // same entry.
    std::vector<DataSourcePtr> owned;
    QlDataSource* vectors = nullptr;
    QlDataSource* rasters = nullptr;
    // Whether the datasets report the fixed times below.
    bool fixedTimes = false;
};

// One-digit parts on purpose of the comparison: the export is expected to write them without
// padding, as 2026-2-3-9-5.
const QlTime kCreated(2026, 2, 3, 9, 5, 0);
const QlTime kUpdated(2026, 11, 12, 13, 14, 0);

QlDatasetRasterInfo DemInfo()
{
    QlDatasetRasterInfo info;
    info.m_strName = "Dem";
    info.m_nType = QlDataset::Grid;
    info.m_nPixelFormat = IPF_LONG;
    info.m_nWidth = 40;
    info.m_nHeight = 30;
    // Left, top, right, bottom: 40 wide and 30 high, so each of the 40 x 30 cells measures 1 by 1.
    info.m_bounds = QlRect2D(100, 230, 140, 200);
    // The fraction .5 is exact in binary, so printing 16 decimals gives zeros after the 5.
    info.m_dNoValue = -9999.5;
    return info;
}

bool FillParcels(QlDatasetVector& parcels)
{
    if (!parcels.CreateField("Owner", QlFieldInfo::Text, 40, 0))
        return false;
    QlQueryDef q;
    QlRecordset* rs = parcels.Query(q);
    if (!rs)
        return false;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        QlGeoRegion square;
        // The rectangles are (10, 21, 11, 20), (11, 22, 13, 20) and (12, 23, 15, 20) as left, top,
        // right, bottom; together they span 10 to 15 and 20 to 23.
        square.Make(QlRect2D(10 + i, 21 + i, 11 + i * 2, 20), 1);
        // AddNew answers only success (the file database's answers 1); the
        // identifier is what Update gives.
        const int added = rs->AddNew(&square, 0);
        rs->SetFieldValue("Owner", QlVariant(QlString("owner")));
        // Once ok is false, Update is no longer called, and the remaining rounds cannot turn the
        // answer back to true.
        ok = ok && added > 0 && rs->Update() > 0;
    }
    parcels.ReleaseRecordset(rs);
    // The mapped bounds and the register both read GetBounds, so the bounds are worked out once
    // the records are in.
    parcels.ComputeBounds();
    return ok;
}

std::unique_ptr<SourceKit> WorkspaceAndMemoryRaster()
{
    auto kit = std::make_unique<SourceKit>();
    DataSourcePtr workspace(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (!workspace || !workspace->Create())
        return nullptr;
    QlDatasetVectorInfo info;
    info.m_strName = "Parcels";
    info.m_nType = QlDataset::Region;
    QlDatasetVector* parcels = workspace->CreateDatasetVector(info);
    if (!parcels || !FillParcels(*parcels))
        return nullptr;
    auto memory = std::make_unique<MemoryEngine::MemoryDataSource>();
    // The order of the tests matters: "Dem" can be looked up only after it has been created.
    if (!memory->Open() || !memory->CreateDatasetRaster(DemInfo()) || !memory->GetDataset("Dem")->Open())
        return nullptr;
    // Moving the unique_ptrs below leaves the data sources where they are, so these plain pointers
    // stay good as long as the kit lives.
    kit->vectors = workspace.get();
    kit->rasters = memory.get();
    kit->owned.push_back(std::move(workspace));
    kit->owned.push_back(DataSourcePtr(memory.release()));
    return kit;
}

std::unique_ptr<SourceKit> MemoryOnly()
{
    auto kit = std::make_unique<SourceKit>();
    auto memory = std::make_unique<MemoryEngine::MemoryDataSource>();
    if (!memory->Open())
        return nullptr;
    MemoryEngine::MemoryDataset* parcels = memory->CreateMemoryDataset("Parcels", QlDataset::Region);
    // The cast reaches SetDates, which is called through the memory engine's own type.
    auto* dem = static_cast<MemoryEngine::MemoryDatasetRaster*>(memory->CreateDatasetRaster(DemInfo()));
    if (!parcels || !dem || !parcels->Open() || !dem->Open() || !FillParcels(*parcels))
        return nullptr;
    // Set after the records are added. Only this kit has fixed times; with the others the tests
    // compare against the times the dataset itself reports.
    parcels->SetDates(kCreated, kUpdated);
    dem->SetDates(kCreated, kUpdated);
    kit->vectors = kit->rasters = memory.get();
    kit->fixedTimes = true;
    kit->owned.push_back(DataSourcePtr(memory.release()));
    return kit;
}

// One file database in a folder of its own holding both datasets.
std::unique_ptr<SourceKit> FileDatabase()
{
    auto kit = std::make_unique<SourceKit>();
    char pattern[] = "/tmp/QlMetadataKdbXXXXXX";
    if (!mkdtemp(pattern))
        return nullptr;
    // Recorded at once, so that the kit's destructor removes the folder on the early returns below
    // as well.
    kit->folder = pattern;
    // Declared after kit and so destroyed before it: on an early return the database is gone
    // before its folder is removed.
    DataSourcePtr kdb(KdbTestSource::Connect(kit->folder + "/sources.kdb", true));
    if (!kdb)
        return nullptr;
    QlDatasetVectorInfo info;
    info.m_strName = "Parcels";
    info.m_nType = QlDataset::Region;
    QlDatasetVector* parcels = kdb->CreateDatasetVector(info);
    if (!parcels || !FillParcels(*parcels))
        return nullptr;
    QlDataset* dem = kdb->CreateDatasetRaster(DemInfo());
    // The new raster may come back already open; Open is called only if it is not.
    if (!dem || !(dem->IsOpen() || dem->Open()))
        return nullptr;
    kit->vectors = kit->rasters = kdb.get();
    kit->owned.push_back(std::move(kdb));
    return kit;
}

// The name becomes the ending of the test names, and make answers null if a data source cannot be
// set up, which SetUp reports.
struct SourceCase {
    const char* name;
    std::function<std::unique_ptr<SourceKit>()> make;
};

// One tree of a document: name, value and children, as a text.
std::string Tree(QlMarkup& doc)
{
    // An element a that holds only b with the value 1 gives "a={b=1{}}". Attributes, the prolog
    // and the layout between elements are left out, so documents that differ only in these compare
    // equal.
    std::string out = doc.GetTagName() + "=" + doc.GetData() + "{";
    // Each IntoElem needs its OutOfElem, or the search for the next child would go on at the wrong
    // level.
    while (doc.FindChildElem()) {
        doc.IntoElem();
        out += Tree(doc);
        doc.OutOfElem();
    }
    return out + "}";
}

std::string TreeOfText(const std::string& text)
{
    QlMarkup doc(text.c_str());
    // A text without a root gives a marker that no tree can equal, since each tree contains an
    // equals sign and braces.
    if (!doc.FindElem())
        return "(no document)";
    return Tree(doc);
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not a failure.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Convert(const std::string& text, const char* to, const char* from)
{
    // The codec takes the target charset first and the source second, the same order as this
    // function's parameters.
    QlTextCodec codec{QlString(to), QlString(from)};
    QlString out;
    EXPECT_TRUE(codec.Convert(out, text.data(), int(text.size()))) << from << " -> " << to;
    return out.Cstr();
}

// The value of the first element of that name in a document.
std::string ValueOf(const std::string& xml, const char* name)
{
    // A plain text search, not a parse: it finds only start tags without attributes.
    const std::string open = std::string("<") + name + ">";
    const size_t at = xml.find(open);
    // Tells an empty element written as one closed tag, whose value is "", from one that is
    // absent, which gives "(missing)".
    if (at == std::string::npos)
        return xml.find(std::string("<") + name + "/>") == std::string::npos ? "(missing)" : "";
    // The value ends at the next closing tag of whatever name, so this suits elements that hold
    // text and no children.
    const size_t end = xml.find("</", at);
    return xml.substr(at + open.size(), end - at - open.size());
}

void ExpectValues(const std::string& xml, const std::vector<std::pair<const char*, std::string>>& values)
{
    for (const auto& v : values)
        EXPECT_EQ(ValueOf(xml, v.first), v.second) << v.first;
}

class QlMetadataTest : public GeometryTest::LoggedTest, public ::testing::WithParamInterface<SourceCase> {
protected:
    // The texts of these tests are GB18030, the default charset under 936.
    void SetUp() override
    {
        GeometryTest::LoggedTest::SetUp();
        // The code page is a setting of the whole process, so the old one is kept here, ahead of
        // the first assertion that could leave SetUp early.
        m_codePage = QlToolkit::GetAnsiCodePage();
        QlToolkit::SetAnsiCodePage(936);
        kit = GetParam().make();
        // Stops here if no kit was made, because the lines below dereference it.
        ASSERT_TRUE(kit) << "the source data sources";
        ASSERT_TRUE(meta.OpenStore());
        ASSERT_TRUE(meta.SetDatasource(kit->vectors));
        // Drops what setting up the sources and the store logged, so that a test's Ids come from
        // its own calls.
        ResetLog();
    }

    void TearDown() override
    {
        // Also runs when an assertion ended SetUp early; m_codePage was saved before that could
        // happen.
        QlToolkit::SetAnsiCodePage(m_codePage);
        GeometryTest::LoggedTest::TearDown();
    }
    int m_codePage = 0;

    static QlString Fixture(const char* name) { return QlString((std::string(kData) + "/" + name).c_str()); }
    QlString File(const std::string& bytes) { return temp.File(bytes); }
    bool Import(const char* dataset, int tile, QlString source) { return meta.ImportMetadata(dataset, tile, source); }
    // A failed export is reported but does not end the test; the empty text it returns then fails
    // the comparison after it.
    std::string Export(const char* dataset, int tile)
    {
        QlString xml;
        EXPECT_TRUE(meta.GetMetadata(dataset, tile, xml)) << dataset;
        return xml.Cstr();
    }
    // Reading clears the log, so a second call straight after gives an empty list.
    static std::vector<int> Ids() { return MetadataTest::MetadataIds(Records()); }
    static void ResetLog() { MetadataTest::ResetLog(); }
    // Looked up afresh on each call; the kit's data source owns the dataset.
    QlDataset* Parcels() { return kit->vectors->GetDataset(QlString("Parcels")); }
    QlDataset* Dem() { return kit->rasters->GetDataset(QlString("Dem")); }
    void UseRasters() { ASSERT_TRUE(meta.SetDatasource(kit->rasters)); }
    // A template stored from a file of that text; its name.
    QlString Template(const std::string& text)
    {
        // The name comes from the temporary file, and TempFiles numbers its files, so each
        // template of a test gets a different name.
        QlString name, stored;
        EXPECT_TRUE(meta.AddTemplateFile(File(text), name, stored));
        // The store must hand back the file's bytes unconverted, prolog included.
        EXPECT_EQ(std::string(stored.Cstr()), text);
        return name;
    }

    // Declared before meta and so destroyed after it, since meta keeps a pointer to one of the
    // kit's data sources.
    std::unique_ptr<SourceKit> kit;
    StoreMetadata meta;
    MetadataTest::TempFiles temp;
};

// The links of elements stored in document order: level, parent, first
// child, previous and next as the import writes them.
void ExpectLinked(const QlMetaElements& e)
{
    ASSERT_GT(e.GetSize(), 0);
    EXPECT_EQ(e[0].m_nLevel, 0);
    EXPECT_EQ(e[0].m_nParent, 0);
    for (int k = 0; k < e.GetSize(); ++k) {
        SCOPED_TRACE(k);
        // Previous and next run through the whole document from one element to the following one,
        // across levels; they do not link siblings.
        EXPECT_EQ(e[k].m_nPrevious, k ? e[k - 1].m_nID : 0);
        EXPECT_EQ(e[k].m_nNext, k + 1 < e.GetSize() ? e[k + 1].m_nID : 0);
        // In document order a first child follows its parent directly, so the next element is the
        // child exactly if it lies one level deeper.
        const bool hasChild = k + 1 < e.GetSize() && e[k + 1].m_nLevel == e[k].m_nLevel + 1;
        EXPECT_EQ(e[k].m_nChild, hasChild ? e[k + 1].m_nID : 0);
        if (k) {
            int parent = k - 1;
            // The parent is the nearest earlier element one level up. With levels 0, 1, 2, 1 the
            // last element skips the two before it and finds the root, while its previous is still
            // the third element.
            while (parent >= 0 && e[parent].m_nLevel != e[k].m_nLevel - 1)
                --parent;
            // Without such an element the search ends at -1, and the index below must not be used.
            ASSERT_GE(parent, 0);
            EXPECT_EQ(e[k].m_nParent, e[parent].m_nID);
        }
    }
}

}  // namespace

TEST_P(QlMetadataTest, TheStoreIsATemporaryWorkspaceOpenedThroughTheManager)
{
    // This is the store and not the source under test, so its engine is the same for all three
    // parameters.
    QlDataSource* store = meta.GetDesDataSource();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetEngineType(), QlEngineTypes::Wdb);
    EXPECT_TRUE(store->IsOpen());
    EXPECT_TRUE(store->GetDataset(QlString("MetaVector")));
}

TEST_P(QlMetadataTest, ImportAndExportRoundTripInEveryEncoding)
{
    const struct {
        const char* file;
        const char* encoding;
    } fixtures[] = {{"parcels-utf8.xml", "UTF-8"}, {"parcels-gb2312.xml", "GB2312"}, {"parcels-latin1.xml", "ISO-8859-1"}};
    const char* current = "GB18030";  // the default ANSI code page 936
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        ASSERT_TRUE(Import("Parcels", 2, Fixture(f.file)));
        // The expected tree comes from the file itself, brought to the charset in which the export
        // is given.
        const std::string expected = TreeOfText(Convert(Slurp(Fixture(f.file).Cstr()), current, f.encoding));
        const QlMetaElements stored = meta.Stored(Parcels()->GetID(), true);
        // The three fixtures have the same number of elements.
        EXPECT_EQ(stored.GetSize(), 29);
        ExpectLinked(stored);
        EXPECT_EQ(TreeOfText(Export("Parcels", 2)), expected);
        // Also when the store answers in another order.
        meta.SetShuffle(7);
        // The export must follow the stored links and not the order in which the rows arrive.
        const std::string exported = Export("Parcels", 2);
        EXPECT_EQ(TreeOfText(exported), expected);
        meta.SetShuffle(0);
        // The export written back in the file's own encoding imports to the
        // same tree.
        const std::string prolog = std::string("<?xml version=\"1.0\" encoding=\"") + f.encoding + "\"?>\n";
        // The prolog has to name the encoding that the bytes are converted to, because the import
        // goes by it.
        QlString again = File(prolog + Convert(exported, f.encoding, current));
        // Needed before the next import: a dataset with metadata on any tile refuses another
        // import, even for tile 5.
        ASSERT_TRUE(meta.DeleteMetadata("Parcels", 2));
        ASSERT_TRUE(Import("Parcels", 5, again));
        EXPECT_EQ(TreeOfText(Export("Parcels", 5)), expected);
        // Leaves the store empty for the next fixture, which is imported into the same dataset.
        ASSERT_TRUE(meta.DeleteMetadata("Parcels", 5));
        EXPECT_EQ(meta.StoredCount(), 0);
    }
    // Looked at once after the loop, so it covers every import, export and deletion above.
    EXPECT_TRUE(Ids().empty());
}

TEST_P(QlMetadataTest, Latin1FilesAreReadAsLatin1)
{
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-latin1.xml")));
    const std::string xml = Export("Parcels", 0);
    // The literal is split because a hex escape takes in all hex digits that follow, and the d
    // would be read as one of them.
    EXPECT_EQ(ValueOf(xml, "title"), Convert("Parzellen S\xfc" "d", "GB18030", "ISO-8859-1"));
    // Compared in the other direction: the stored text is taken back to Latin-1, which also shows
    // that no accent was lost on the way in.
    EXPECT_EQ(Convert(ValueOf(xml, "abstract"), "ISO-8859-1", "GB18030"), "Parcelles du caf\xe9, \xe0 c\xf4t\xe9");
}

TEST_P(QlMetadataTest, MappedElementsTakeLiveValues)
{
    const struct {
        const char* element;
        QlMetadata::MappingField field;
    } mappings[] = {{"east", QlMetadata::EastBL},        {"south", QlMetadata::SouthBL},
                    {"west", QlMetadata::WestBL},        {"north", QlMetadata::NorthBL},
                    {"name", QlMetadata::DatasetName},   {"table", QlMetadata::TableName},
                    {"type", QlMetadata::DatasetTypeName}, {"count", QlMetadata::RecordCount},
                    {"fields", QlMetadata::FieldInfos},  {"creator", QlMetadata::Creator},
                    {"created", QlMetadata::CreateTime}, {"updated", QlMetadata::LastUpdateTime},
                    {"nodata", QlMetadata::NoValue},     {"pixel", QlMetadata::PixelFormatName},
                    {"width", QlMetadata::Width},        {"height", QlMetadata::Height}};
    // Each call empties the mapping cache but does not fill it; that waits for the first export.
    for (const auto& m : mappings)
        ASSERT_TRUE(meta.AddMapping(m.field, m.element));
    QlArray<QlString> names;
    QlArray<int> fields;
    ASSERT_TRUE(meta.GetAllMapping(names, fields));  // filled through the references
    ASSERT_EQ(names.GetSize(), 16);
    EXPECT_EQ(fields.GetSize(), 16);
    EXPECT_EQ(meta.GetMapping("pixel"), QlMetadata::PixelFormatName);
    // A name without a mapping gives -1, not an error.
    EXPECT_EQ(meta.GetMapping("nothing"), -1);

    const auto format = [](const char* f, double v) {
        QlString s;
        s.Format(f, v);
        return std::string(s.Cstr());
    };
    // Builds the parts without padding, which is how the export is expected to write a time.
    const auto timeText = [](const QlTime& t) {
        return std::to_string(t.GetYear()) + "-" + std::to_string(t.GetMonth()) + "-" + std::to_string(t.GetDay()) +
               "-" + std::to_string(t.GetHour()) + "-" + std::to_string(t.GetMinute());
    };

    // A vector dataset: its bounds, names, count and field list; the
    // raster fields and "#creator" keep what was stored.
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    std::string xml = Export("Parcels", 0);
    // One filling serves all mapped elements of the export.
    EXPECT_EQ(meta.FillMappingCalls(), 1);
    QlDataset* parcels = Parcels();
    // Expected values are taken from the dataset itself, since table names and times differ
    // between the three sources.
    const QlRect2D b = parcels->GetBounds();
    QlFieldInfos list;
    ASSERT_TRUE(dynamic_cast<QlDatasetVector*>(parcels)->GetFieldInfos(list, 0));
    // "west" is checked twice: against the bounds the dataset reports, and against 10, the left
    // edge of the first square, so that wrong bounds in both places would still show.
    ExpectValues(xml, {{"east", format("%.16f", b.right)},
                       {"south", format("%.16f", b.bottom)},
                       {"west", format("%.16f", b.left)},
                       {"north", format("%.16f", b.top)},
                       {"west", "10.0000000000000000"},
                       {"name", "Parcels"},
                       {"table", parcels->GetTableName().Cstr()},
                       {"type", "Region"},
                       {"count", "3"},
                       {"fields", list.ToXML().Cstr()},
                       {"creator", "Ann Lee"},
                       {"created", timeText(parcels->GetDateCreated())},
                       {"updated", timeText(parcels->GetDateLastUpdated())},
                       {"width", "7"},
                       {"height", "8"},
                       {"pixel", "stale"},
                       {"nodata", "1"}});
    // Only the memory kit sets fixed times, so only there can the text be spelled out.
    if (kit->fixedTimes) {
        EXPECT_EQ(ValueOf(xml, "created"), "2026-2-3-9-5");
        EXPECT_EQ(ValueOf(xml, "updated"), "2026-11-12-13-14");
    }

    // A raster: its size, pixel format and no-value; the record count
    // keeps what was stored and the field list is empty.
    UseRasters();
    ASSERT_TRUE(Import("Dem", 3, Fixture("parcels-gb2312.xml")));
    // The import has switched the store to the raster kind, and the elements went into the raster
    // table.
    EXPECT_EQ(meta.Vector(), 0);
    xml = Export("Dem", 3);
    // Changing the source and the dataset does not empty the cache; only a change of the mappings
    // does.
    EXPECT_EQ(meta.FillMappingCalls(), 1);  // filled once
    ExpectValues(xml, {{"width", "40"},
                       {"height", "30"},
                       {"pixel", "IPF_LONG"},
                       {"nodata", "-9999.5000000000000000"},
                       {"north", "230.0000000000000000"},
                       {"type", "Grid"},
                       {"count", "-1"},
                       {"fields", ""},
                       {"creator", "Ann Lee"}});
    if (kit->fixedTimes) {
        EXPECT_EQ(ValueOf(xml, "created"), "2026-2-3-9-5");
    }
    // The rasters' elements are kept apart from the vectors'.
    EXPECT_EQ(meta.Stored(Dem()->GetID(), false).GetSize(), 29);

    // An unmapped element keeps its value again.
    ASSERT_TRUE(meta.DeleteMapping("width"));
    xml = Export("Dem", 3);
    // The value 7 comes from the file. The live width of 40 was put in on export only and never
    // replaced the stored value.
    EXPECT_EQ(ValueOf(xml, "width"), "7");
    EXPECT_TRUE(Ids().empty());
}

TEST_P(QlMetadataTest, ExportWithoutACurrentDatasetIsRefused)
{
    ASSERT_TRUE(meta.AddMapping(QlMetadata::Width, "width"));
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    // Run for its effect: it fills the mapping cache, which the probe then receives by the
    // assignment below.
    Export("Parcels", 0);
    // ReadMaping with mappings but no dataset: 11003.
    struct Probe : StoreMetadata {
        bool Read()
        {
            // Clears the probe's own pointer only; meta keeps its current dataset.
            m_pCurDataset = nullptr;
            QlMarkup doc;
            QL_META_ELEMENT e;
            e.m_strName = "width";
            return ReadMaping(doc, e);
        }
    };
    Probe probe;
    // Assigns just the StoreMetadata part, which gives the probe the store, the filled cache and
    // the current dataset. Being derived, the probe can reach the members that Read needs.
    static_cast<StoreMetadata&>(probe) = meta;
    EXPECT_FALSE(probe.Read());
    EXPECT_EQ(Ids(), std::vector<int>{11003});
}

TEST_P(QlMetadataTest, TemplatesMergeIntoTheSource)
{
    const std::string tpl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<metadata>\n"
                            "  <idinfo>\n"
                            "    <citation><title>Template title</title><pubdate>2026</pubdate></citation>\n"
                            "    <descript><abstract>Template abstract</abstract><purpose>Planning \xe8\xa7\x84\xe5\x88\x92"
                            "</purpose><supplinf>none</supplinf></descript>\n"
                            "  </idinfo>\n"
                            "  <distinfo><distrib>Archive</distrib></distinfo>\n"
                            "</metadata>\n";
    QlString name = Template(tpl);
    // The template stays set for the imports that follow, until another one is set.
    ASSERT_TRUE(meta.SetTemplate(name));
    QlArray<QlString> names;
    ASSERT_TRUE(meta.GetTemplateNames(names));
    ASSERT_EQ(names.GetSize(), 1);

    // Same root and encoding: the source's order, its empty values filled,
    // the template's missing elements added, and all of it in the current
    // charset although the files are UTF-8.
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    const std::string xml = Export("Parcels", 0);
    const std::string source = Convert(Slurp(Fixture("parcels-utf8.xml").Cstr()), "GB18030", "UTF-8");
    std::string expected = TreeOfText(source);
    // Changes the first occurrence only. The assertion inside leaves just the lambda, with
    // expected unchanged, so the comparison further down fails as well.
    const auto replace = [&expected](const std::string& from, const std::string& to) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // The pattern is the end of the citation followed by descript: the first pair of braces closes
    // its last child, the third brace the citation. The template's pubdate is put between them, as
    // a new last child.
    replace("{}}descript", "{}pubdate=2026{}}descript");
    // The empty purpose takes the template's text, and supplinf, which the source lacks, follows
    // it.
    replace("purpose={}", "purpose=" + Convert("Planning \xe8\xa7\x84\xe5\x88\x92", "GB18030", "UTF-8") + "{}supplinf=none{}");
    // The last character is the brace that closes the root, so inserting before it adds distinfo
    // as the root's last child.
    expected.insert(expected.size() - 1, "distinfo={distrib=Archive{}}");
    EXPECT_EQ(TreeOfText(xml), expected);
    EXPECT_EQ(ValueOf(xml, "title"), ValueOf(source, "title"));  // the source's value wins

    // A different root, or a template in another encoding: the source.
    const std::string plain = TreeOfText(source);
    for (const std::string& other :
         {std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><other><distinfo>x</distinfo></other>"),
          std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?><metadata><distinfo>x</distinfo></metadata>"),
          std::string("<metadata><distinfo>x</distinfo></metadata>")}) {
        SCOPED_TRACE(other);
        ASSERT_TRUE(meta.DeleteTemplateByName(name));
        name = Template(other);
        ASSERT_TRUE(meta.SetTemplate(name));
        // The metadata of the round before has to go first, or the import would be refused.
        ASSERT_TRUE(meta.DeleteMetadata("Parcels", 0));
        ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
        EXPECT_EQ(TreeOfText(Export("Parcels", 0)), plain);
    }

    // A template without a source file is imported by itself.
    ASSERT_TRUE(meta.DeleteMetadata("Parcels", 0));
    // The template left from the loop is its last one, without a prolog. The same missing path is
    // refused in BadFilesAreRefusedAndStoreNothing, where no template is set.
    ASSERT_TRUE(Import("Parcels", 0, "/nonexistent.xml"));
    EXPECT_EQ(TreeOfText(Export("Parcels", 0)), "metadata={distinfo=x{}}");
    EXPECT_TRUE(Ids().empty());
}

TEST_P(QlMetadataTest, RegistersAnswerByBoundsAndByFilter)
{
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    UseRasters();
    ASSERT_TRUE(Import("Dem", 1, Fixture("parcels-latin1.xml")));
    // Another tile makes no difference, because IsMetadataExist looks at the dataset id alone.
    EXPECT_FALSE(Import("Dem", 2, Fixture("parcels-latin1.xml")));  // the dataset has metadata
    EXPECT_EQ(Ids(), (std::vector<int>{24472}));
    QlDatasetTierNames all;
    ASSERT_TRUE(meta.GetDatasetNames(all));
    // One entry for each successful import; the refused one has left no register row.
    EXPECT_EQ(all.GetSize(), 2);

    const auto names = [](const QlDatasetTierNames& hits) {
        std::vector<std::string> out;
        for (const QL_DATASET_TIER_NAME& h : hits)
            out.push_back(std::string(h.m_strDatasetName.Cstr()) + "/" + std::to_string(h.m_nTileID));
        return out;
    };
    // Left, top, right, bottom, so the larger y value comes first.
    const QlRect2D everywhere(-1e9, 1e9, 1e9, -1e9);
    const struct {
        int mode;
        QlRect2D bounds;
        std::vector<std::string> hits;
        int modeAfter;
    } cases[] = {
        {3, everywhere, {"Dem/1", "Parcels/0"}, 1},
        {1, everywhere, {"Parcels/0"}, 1},
        {2, everywhere, {"Dem/1"}, 2},
        {3, QlRect2D(120, 210, 121, 209), {"Dem/1"}, 1},
        {3, QlRect2D(0, 5, 1, 0), {}, 1},
        {0, everywhere, {}, 0},
    };
    // In mode 3 the rasters are asked before the vectors, which gives the order of the hits and
    // leaves the mode at 1. The small rectangle at 120 to 121 lies inside the grid's 100 to 140
    // and beyond the parcels' right edge of 15. Mode 0 asks neither register and still succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        meta.SetQueryMode(QlMetadata::MetaQueryMode(c.mode));
        QlDatasetTierNames hits;
        ASSERT_TRUE(meta.QueryDTsWithBounds(c.bounds, hits));
        EXPECT_EQ(names(hits), c.hits);
        EXPECT_EQ(meta.GetQueryMode(), c.modeAfter);
    }

    QlArray<QlString> fields, values;
    fields.Add("creator");
    values.Add("Ann Lee");
    fields.Add("theme");
    values.Add("Grundbuch");  // only in the raster's document
    // Both documents hold the creator, but only the raster's holds the theme. So "Parcels" has one
    // field of two, which is enough without the flag and too little with it.
    for (unsigned char flag : {0, 1}) {
        meta.SetQueryMode(QlMetadata::QueryBoth);
        QlDatasetTierNames hits;
        ASSERT_TRUE(meta.QueryDTsWithFilter(fields, values, hits, flag));
        const std::vector<std::string> expected =
            flag ? std::vector<std::string>{"Dem/1"} : std::vector<std::string>{"Dem/1", "Parcels/0"};
        EXPECT_EQ(names(hits), expected);
    }

    // The raster query fails: 24475 for bounds, the mode stays at 2.
    meta.SetFailingMode(QlMetadata::QueryRaster);
    // Set again before each query, because a query for both kinds leaves the mode at the last kind
    // it asked.
    meta.SetQueryMode(QlMetadata::QueryBoth);
    QlDatasetTierNames hits;
    EXPECT_FALSE(meta.QueryDTsWithBounds(everywhere, hits));
    EXPECT_EQ(meta.GetQueryMode(), QlMetadata::QueryRaster);
    EXPECT_EQ(Ids(), std::vector<int>{24475});
    meta.SetQueryMode(QlMetadata::QueryBoth);
    EXPECT_FALSE(meta.QueryDTsWithFilter(fields, values, hits, 0));
    // A failing filter query answers false without logging an id, unlike the bounds query.
    EXPECT_TRUE(Ids().empty());
    // The vector query fails after the raster one: false, the raster hits kept.
    meta.SetFailingMode(QlMetadata::QueryVector);
    meta.SetQueryMode(QlMetadata::QueryBoth);
    EXPECT_FALSE(meta.QueryDTsWithBounds(everywhere, hits));
    // The rasters were asked first, so their hit was already in the list when the vector query
    // failed.
    EXPECT_EQ(names(hits), std::vector<std::string>{"Dem/1"});
    EXPECT_EQ(meta.GetQueryMode(), QlMetadata::QueryVector);
}

TEST_P(QlMetadataTest, RefusalsCarryTheirIds)
{
    // A dataset the source lacks.
    EXPECT_FALSE(Import("Nothing", 0, Fixture("parcels-utf8.xml")));
    // One refused import logs two ids, in this order.
    EXPECT_EQ(Ids(), (std::vector<int>{24471, 29555}));
    // The failed lookup leaves no current dataset behind.
    EXPECT_EQ(meta.GetCurDataset(), nullptr);
    // No elements stored.
    QlString xml;
    EXPECT_FALSE(meta.GetMetadata("Parcels", 0, xml));
    EXPECT_EQ(Ids(), std::vector<int>{24473});
    // The exact text matters, leading blank included, since the store reads the id and the tile
    // out of it by position.
    EXPECT_EQ(meta.LastFilter(), " VnRID = " + std::to_string(Parcels()->GetID()) + " and VNTILEID = 0 order by VnOID");
    // Ids of every width reach the filter as 32-bit values.
    EXPECT_FALSE(meta.GetMetadata("Parcels", -2147483647 - 1, xml));
    // The tile above is the lowest 32-bit value. It is written as -2147483647 - 1 because the
    // literal 2147483648 does not fit an int.
    EXPECT_EQ(meta.LastFilter(), " VnRID = " + std::to_string(Parcels()->GetID()) +
                                     " and VNTILEID = -2147483648 order by VnOID");
    // Clears the ids of the refused exports, so that the check below sees only its own.
    Ids();
    // Already there: nothing more is stored.
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    const int stored = meta.StoredCount();
    EXPECT_FALSE(Import("Parcels", 1, Fixture("parcels-gb2312.xml")));
    EXPECT_EQ(Ids(), std::vector<int>{24472});
    // The refusal comes before the first element is written, so the number of rows has not
    // changed.
    EXPECT_EQ(meta.StoredCount(), stored);
}

TEST_P(QlMetadataTest, BadFilesAreRefusedAndStoreNothing)
{
    const std::string deep = [] {
        std::string open, close;
        // Runs MaxLevel + 2 times, so with the root at level 0 the innermost element lies at
        // MaxLevel + 1, one too deep.
        for (int i = 0; i <= QlMetadata::MaxLevel + 1; ++i) {
            open += "<e>";
            close += "</e>";
        }
        return open + close;
    }();
    // Spaces that alone exceed the longest prolog line allowed, put in ahead of the encoding.
    const std::string pad(QlMetadata::MaxPrologLine + 10, ' ');
    const struct {
        const char* what;
        std::string bytes;
        int id;
    } cases[] = {
        {"deeper than the limit", deep, 24490},
        {"a long prolog line", "<?xml version=\"1.0\"" + pad + "encoding=\"UTF-8\"?><a/>", 24492},
        {"an open encoding", "<?xml version=\"1.0\" encoding=\"UTF-8?>\n<a/>", 24492},
        {"no XML", "just some text", 24491},
        {"an unclosed element", "<a><b></a>", 24491},
        {"empty", "", 24491},
        {"invalid UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xff\xfe</a>", 24494},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Import("Parcels", 0, File(c.bytes)));
        const std::vector<int> ids = Ids();
        // Ends the test before front is called on an empty list.
        ASSERT_FALSE(ids.empty());
        // Only the first id is compared, as a refusal may log further ones after it.
        EXPECT_EQ(ids.front(), c.id);
        // Nothing may remain of a document that was refused, even if its fault lies deep inside.
        EXPECT_EQ(meta.StoredCount(), 0);
    }
    EXPECT_FALSE(Import("Parcels", 0, "/nonexistent.xml"));
    EXPECT_EQ(Ids(), std::vector<int>{24491});
    // The deepest document allowed is stored whole.
    std::string open, close;
    // One round fewer than for the document above: MaxLevel + 1 elements, with the innermost
    // exactly at MaxLevel.
    for (int i = 0; i <= QlMetadata::MaxLevel; ++i) {
        open += "<e>";
        close += "</e>";
    }
    ASSERT_TRUE(Import("Parcels", 0, File(open + "deep" + close)));
    // One row for each level from 0 to MaxLevel.
    EXPECT_EQ(meta.StoredCount(), QlMetadata::MaxLevel + 1);
    EXPECT_EQ(TreeOfText(Export("Parcels", 0)), TreeOfText(open + "deep" + close));
}

TEST_P(QlMetadataTest, BrokenStoredLinksAreRefused)
{
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    // The indexes are document positions, since shuffling is off. Each tamper changes only the
    // answer on its way out and not the stored rows, so every case starts from the same intact
    // elements.
    const struct {
        const char* what;
        std::function<void(QlMetaElements&)> tamper;
        int id;
    } cases[] = {
        {"a next naming no element", [](QlMetaElements& e) { e[3].m_nNext = 99999; }, 24493},
        {"a next that loops back", [](QlMetaElements& e) { e[5].m_nNext = e[1].m_nID; }, 24493},
        {"an end that names an element", [](QlMetaElements& e) { e[e.GetSize() - 1].m_nNext = e[0].m_nID; }, 24493},
        {"two roots", [](QlMetaElements& e) { e[4].m_nLevel = 0; }, 24493},
        {"no root", [](QlMetaElements& e) { e[0].m_nLevel = 1; }, 24474},
        {"a level that jumps", [](QlMetaElements& e) { e[2].m_nLevel = 7; }, 24493},
        {"an id twice", [](QlMetaElements& e) { e[6].m_nID = e[2].m_nID; }, 24493},
        {"an element without a name", [](QlMetaElements& e) { e[6].m_strName.Empty(); }, 24493},
        {"an element cut off", [](QlMetaElements& e) { e.RemoveAt(9); }, 24493},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        meta.SetTamper(c.tamper);
        QlString xml;
        EXPECT_FALSE(meta.GetMetadata("Parcels", 0, xml));
        // Exactly one id: the export stops at the first broken link it meets.
        EXPECT_EQ(Ids(), std::vector<int>{c.id});
    }
    // A null function switches tampering off, and the export then succeeds because the rows
    // themselves were never changed.
    meta.SetTamper(nullptr);
    EXPECT_FALSE(Export("Parcels", 0).empty());
}

TEST_P(QlMetadataTest, CopiesShareTheStoreWhichGoesOnce)
{
    ASSERT_TRUE(Import("Parcels", 0, Fixture("parcels-utf8.xml")));
    const std::string expected = TreeOfText(Export("Parcels", 0));
    auto copy = std::make_unique<StoreMetadata>(meta);
    // One copy by construction and one by assignment, so both ways of sharing the store are
    // covered.
    StoreMetadata assigned;
    assigned = meta;
    EXPECT_EQ(copy->GetDesDataSource(), meta.GetDesDataSource());
    // Only this holder's share goes; the two copies must still reach the datasets.
    meta = StoreMetadata();  // the original lets go of the store
    EXPECT_EQ(meta.GetDesDataSource(), nullptr);
    QlString xml;
    // The copy also carries the source data source, which it needs to find "Parcels".
    ASSERT_TRUE(copy->GetMetadata("Parcels", 0, xml));
    EXPECT_EQ(TreeOfText(xml.Cstr()), expected);
    // Leaves assigned as the only holder, so the export below shows that the store outlives the
    // object that opened it and the first copy.
    copy.reset();
    ASSERT_TRUE(assigned.GetMetadata("Parcels", 0, xml));  // the last holder still has it
    EXPECT_EQ(TreeOfText(xml.Cstr()), expected);
}

// Every test above runs once for each of the three sources. The names end the test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sources, QlMetadataTest,
                         ::testing::Values(SourceCase{"WorkspaceAndMemoryRaster", WorkspaceAndMemoryRaster},
                                           SourceCase{"MemoryOnly", MemoryOnly},
                                           SourceCase{"FileDatabase", FileDatabase}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

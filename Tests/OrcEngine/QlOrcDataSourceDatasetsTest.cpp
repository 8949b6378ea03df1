// Creating and deleting datasets through the Oracle data source on the kit's
// server: every kind made, listed again after reopening and deleted with
// exactly what it made (a catalogue of tables, sequences, indexes and rows);
// the refusals and their order; names taken by another kind, long names;
// a dataset that another data source has open; statements that fail.
#include "OrcDatasetKit.h"

#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "Engine/QlDatasetTopo.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Expected whenever a name is refused, whether it is malformed ("1Bad") or already belongs to a
// dataset of some kind.
const int kNameUnavailable = 29054;

using OrcTestKit::RasterInfo;

// The tests share one pattern: take Catalogue() as a baseline, act through source, then compare
// the catalogue, the dataset list and the logged ids with what was expected.
class QlOrcDataSourceDatasetsTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcdatasourcedatasetstest"); }

    // The level-400 records since the last reset, by id.
    std::vector<int> Errors()
    {
        // The order of logging is kept, so a comparison with an expected vector checks the ids,
        // their number and their sequence at once.
        std::vector<int> ids;
        for (const OrcTestKit::Record& r : log.Records())
            if (r.level == 400)
                ids.push_back(r.id);
        return ids;
    }
    // Statement texts carry the schema before the table name, so tests that search for a statement
    // or arm a fault on one build the text from this.
    std::string Schema() { return std::string(source.GetSchema().Cstr()); }
};

// A dataset of each kind and the extras that hang under it.
struct Kind {
    const char* name;
    // Compared with GetType() after reopening. The value 154 also selects CreateDatasetTopo;
    // otherwise a non-zero format selects a raster and zero a vector.
    int type;
    int format;  // raster pixel format; 0 for other kinds
    // None has to stay first: its value 0 lets the raster branch test extra as a plain condition
    // when it picks the sizes.
    enum Extra { None, Tiles, DynamicGrid, Tiers } extra;
};

}  // namespace

// Works in three passes over the same list: create each kind and remember what it added to the
// catalogue, reopen and check what was read back, then delete each and compare what went with what
// was remembered.
TEST_F(QlOrcDataSourceDatasetsTest, EveryKindComesBackAndGoesWithExactlyItsStorage)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    // Taken after opening, so whatever opening itself may add belongs to the baseline and not to
    // the first dataset.
    const std::set<std::string> start = Catalogue();
    const std::vector<Kind> kinds = {
        {"Tabular", 0, 0, Kind::None},
        {"Points", 1, 0, Kind::None},
        {"Lines", 3, 0, Kind::None},
        {"Net", 4, 0, Kind::None},
        {"Regions", 5, 0, Kind::None},
        {"Texts", 7, 0, Kind::None},
        {"Measured", 35, 0, Kind::None},
        {"PointsZ", 101, 0, Kind::None},
        {"LinesZ", 103, 0, Kind::None},
        {"Coloured", 137, 0, Kind::None},
        {"Drawing", 149, 0, Kind::None},
        {"Tin", 155, 0, Kind::None},
        {"Name23CharactersLongAbc", 5, 0, Kind::None},
        {"Name24CharactersLongAbcd", 3, 0, Kind::None},
        {"With_Under_Score", 1, 0, Kind::None},
        {"Parcels", 5, 0, Kind::Tiles},
        {"Gridded", 5, 0, Kind::DynamicGrid},
        {"Photo", 81, 24, Kind::None},
        {"Heights", 83, 3200, Kind::None},
        {"Terrain", 84, 32, Kind::None},
        {"Pyramid", 81, 8, Kind::Tiers},
        {"RasterName24CharactersAb", 81, 8, Kind::None},
        {"Topo", 154, 0, Kind::None},
        {"TopoName24CharactersLong", 154, 0, Kind::None},
    };
    // Filled by the creation pass and used as the expected result of the deletion pass, keyed by
    // dataset name.
    std::map<std::string, std::set<std::string>> made;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::set<std::string> before = Catalogue();
        QlDataset* d = nullptr;
        if (k.type == 154) {
            d = source.CreateDatasetTopo(k.name);
        } else if (k.format) {
            // The raster with tiers gets 200, 200 and 64, the others 300, 200 and 128.
            // BuildPyramid must give exactly two tiers for the smaller one, and the table and row
            // counts further down rest on that.
            auto* raster = source.CreateDatasetRaster(RasterInfo(k.name, k.type, k.format, k.extra ? 200 : 300,
                                                                 200, k.extra ? 64 : 128));
            if (raster && k.extra == Kind::Tiers) {
                ASSERT_TRUE(raster->BuildPyramid(0));
                ASSERT_EQ(raster->GetPyramidDatasets().GetSize(), 2);
            }
            d = raster;
        } else {
            auto* vector = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(k.name, k.type)));
            if (vector && k.extra == Kind::Tiles) {
                // The tile dataset is created directly under its parent and not through the
                // source. It therefore counts as a sub-dataset, and the count after reopening
                // stays at one per entry of the list.
                auto* tiles = new QlOrcDatasetVector(&source, "", "", QlDataset::Region);
                ASSERT_TRUE(tiles->Create(vector->GetMiniatureDtName(), vector, Info("tiles", 5)));
                vector->AddSubDataset(tiles);
                // The tile option as its registration stores it.
                ASSERT_TRUE(Sql("update VnRegister set VnOption = 65536 where VnDatasetID = " +
                                std::to_string(vector->GetID())));
            } else if (vector && k.extra == Kind::DynamicGrid) {
                // The index is built on a dataset that is still empty; the test needs only the
                // storage it makes, a VnDynamicIndex row and a table, both named by the dataset's
                // ID.
                QlSpatialIndexInfo info(IndexDynamicGrid);
                info.m_gridOrigin = QlPoint2D(0, 0);
                info.m_dGridSize1 = 10, info.m_dGridSize2 = 100, info.m_dGridSize3 = 0;
                info.m_dGridFactor = 1;
                ASSERT_TRUE(QlOrcSpatialIndex(vector).BuildSpatialIndexDynamic(info));
            }
            d = vector;
        }
        ASSERT_NE(d, nullptr);
        // The pointer handed back must be the very object the source lists, not a second one for
        // the same name.
        EXPECT_EQ(source.GetDataset(QlString(k.name)), d);
        // Taken after the extras are built, so that tiles, index tables and tiers count as part of
        // this dataset's storage.
        made[k.name] = Less(Catalogue(), before);
        // The reverse difference: creating a dataset may not remove or rename anything that was
        // there before.
        EXPECT_TRUE(Less(before, Catalogue()).empty());
    }
    // Long names keep to Oracle's 30 characters; the raster's table is
    // revised.
    EXPECT_EQ(made["Name24CharactersLongAbcd"].count("S VN_SEQ_NAME24CHARACTERSLONGABCD"), 0u);
    // The plain upper-case name must not appear as a table, although its 24 characters alone would
    // fit the limit. For the sequence above, the prefix VN_SEQ_ has 7 characters, so 23 more make
    // exactly 30 and 24 make 31.
    EXPECT_EQ(made["RasterName24CharactersAb"].count("r RASTERNAME24CHARACTERSAB"), 0u);
    // A raster with two tiers: three tables, three register rows.
    int tables = 0, rows = 0;
    // Entries are told apart by their leading word: "r " takes 2 characters and "VnImgRegister "
    // takes 14 with its blank, which are the lengths compared here.
    for (const std::string& e : made["Pyramid"]) {
        tables += e.compare(0, 2, "r ") == 0;
        rows += e.compare(0, 14, "VnImgRegister ") == 0;
    }
    EXPECT_EQ(tables, 3);
    EXPECT_EQ(rows, 3);
    // The ID is read while the dataset exists, because the names of the grid's row and table are
    // built from it.
    const std::string grid = std::to_string(source.GetDataset("Gridded")->GetID());
    EXPECT_EQ(made["Gridded"].count("VnDynamicIndex " + grid), 1u);
    EXPECT_EQ(made["Gridded"].count("r VN_GDX_" + grid), 1u);

    // Closing drops the objects made above, so everything checked from here on comes from what the
    // database holds.
    source.Close();
    ASSERT_TRUE(source.Open());
    // One listed dataset per entry shows that tiers, tiles and a topology's error datasets are not
    // listed as datasets of their own.
    EXPECT_EQ(source.GetDatasetCount(), static_cast<int>(kinds.size()));
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        QlDataset* d = source.GetDataset(QlString(k.name));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(static_cast<int>(d->GetType()), k.type);
        if (k.type == 154) {
            auto* topo = static_cast<QlDatasetTopo*>(d);
            for (QlDatasetVector* e : {topo->GetPointErrorDataset(), topo->GetLineErrorDataset(),
                                       topo->GetRegionErrorDataset(), topo->GetDirtyAreaDataset()})
                EXPECT_NE(e, nullptr);
        } else if (k.format) {
            EXPECT_EQ(static_cast<QlDatasetRaster*>(d)->GetPyramidDatasets().GetSize(), k.extra == Kind::Tiers ? 2 : 0);
        } else {
            const int subs = static_cast<QlDatasetVector*>(d)->GetSubDatasets().GetSize();
            // The condition groups as (type 4 or tiles) ? 1 : 0. A dataset of type 4 brings one
            // sub-dataset without any extra, Parcels has its tile dataset, and the other vectors
            // have none.
            EXPECT_EQ(subs, k.type == 4 || k.extra == Kind::Tiles ? 1 : 0);
        }
    }

    // Deletion runs on the reopened objects, so it must find the tables, tiers and sub-datasets
    // from the registers and not from memory of their creation.
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::set<std::string> before = Catalogue();
        // Remembers how many statements were sent so far; the search for the Drop statements
        // starts here and skips those of earlier datasets.
        const size_t sent = Oci::OciFaultStatements(Env()).size();
        log.Reset();
        ASSERT_TRUE(source.DeleteDataset(k.name));
        EXPECT_EQ(source.GetDataset(QlString(k.name)), nullptr);
        // Equality works both ways: a leftover makes the difference too small, and removing
        // something of another dataset makes it too large.
        EXPECT_EQ(Less(before, Catalogue()), made[k.name]);
        EXPECT_TRUE(Less(Catalogue(), before).empty());
        EXPECT_TRUE(Errors().empty());
        if (k.extra == Kind::Tiles) {
            // The tile dataset goes first.
            const std::vector<std::string> statements = Oci::OciFaultStatements(Env());
            // Zero stands for "not found". That cannot be confused with a real position, since the
            // search starts at sent and creating the datasets has already sent statements.
            size_t tile = 0, own = 0;
            for (size_t i = sent; i < statements.size(); ++i) {
                if (statements[i].find("Drop Table " + Schema() + ".Lib_Parcels") != std::string::npos)
                    tile = i;
                // The dot before the name keeps this from matching the tile table: ".Lib_Parcels"
                // does not contain ".Parcels".
                if (statements[i].find("Drop Table " + Schema() + ".Parcels") != std::string::npos)
                    own = i;
            }
            // Checked first, because a missing tile drop would leave tile at 0 and the comparison
            // after it would then pass for any own drop.
            EXPECT_GT(tile, 0u);
            EXPECT_GT(own, tile);
        }
    }
    EXPECT_EQ(Catalogue(), start);
    EXPECT_EQ(source.GetDatasetCount(), 0);
    // Reopened once more, so that an empty list is also shown to come from the database and not
    // only from the list in memory.
    source.Close();
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.GetDatasetCount(), 0);
}

// Most cases give two reasons to refuse at once, and the id that is logged tells which check came
// first. For example, "Kept" with pixel format 2 has a taken name and a bad format;
// kNameUnavailable shows that the name is checked before the format.
TEST_F(QlOrcDataSourceDatasetsTest, RefusalsComeInTheirOrderAndMakeNothing)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    // The one dataset present throughout. It serves as the taken name and as the target of refused
    // deletions, and it must survive each case.
    ASSERT_NE(source.CreateDatasetVector(Info("Kept", 5)), nullptr);
    const std::set<std::string> start = Catalogue();
    // Reduces a raster creation to success or failure, with sizes that are fine, so that only the
    // name, type or format can be the reason for a refusal.
    auto raster = [this](const char* name, int type, int format) {
        return source.CreateDatasetRaster(RasterInfo(name, type, format, 300, 200, 128)) != nullptr;
    };
    enum State { Closed, ReadOnly, Open };
    struct Case {
        const char* what;
        State state;
        std::function<bool()> call;  // true when it gave a dataset or true
        // True only for deleting an unknown name: that counts as done, logs no error and leaves
        // the catalogue alone.
        bool result;
        // The whole list of level-400 ids, in order. An empty one means the call fails, or
        // succeeds, without logging an error.
        std::vector<int> errors;
    } cases[] = {
        {"vector: unsupported type before the state", Closed,
         [&] { return source.CreateDatasetVector(Info("Tin1", 139)) != nullptr; }, false, {29724}},
        {"vector: unsupported type before read-only", ReadOnly,
         [&] { return source.CreateDatasetVector(Info("Tin1", 139)) != nullptr; }, false, {29724}},
        {"vector: the name before read-only", ReadOnly,
         [&] { return source.CreateDatasetVector(Info("1Bad", 5)) != nullptr; }, false, {kNameUnavailable}},
        {"vector: read-only", ReadOnly, [&] { return source.CreateDatasetVector(Info("New", 5)) != nullptr; }, false,
         {29329}},
        {"vector: closed", Closed, [&] { return source.CreateDatasetVector(Info("New", 5)) != nullptr; }, false, {}},
        {"raster: pixel format 2 before the state", Closed, [&] { return raster("New", 81, 2); }, false, {29724}},
        {"raster: unsupported type", Open, [&] { return raster("New", 82, 8); }, false, {29724}},
        {"raster: the name first", Open, [&] { return raster("Kept", 81, 2); }, false, {kNameUnavailable}},
        {"raster: closed", Closed, [&] { return raster("New", 81, 8); }, false, {24006}},
        {"raster: read-only", ReadOnly, [&] { return raster("New", 81, 8); }, false, {29329}},
        {"topology: closed", Closed, [&] { return source.CreateDatasetTopo("New") != nullptr; }, false, {}},
        {"topology: read-only", ReadOnly, [&] { return source.CreateDatasetTopo("New") != nullptr; }, false, {29329}},
        {"topology: a taken name", Open, [&] { return source.CreateDatasetTopo("KEPT") != nullptr; }, false,
         {kNameUnavailable}},
        {"delete: closed", Closed, [&] { return source.DeleteDataset("Kept") != 0; }, false, {24494}},
        {"delete: read-only", ReadOnly, [&] { return source.DeleteDataset("Kept") != 0; }, false, {29329}},
        {"delete: an unknown name", Open, [&] { return source.DeleteDataset("Unknown") != 0; }, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the state is set up, so that a source closed by the previous case is
        // opened for writing again.
        source.GetConnectionInfo().m_bReadOnly = false;
        if (c.state == Closed) {
            source.Close();
        } else if (!source.IsOpen()) {
            ASSERT_TRUE(source.Open());
        }
        // Set after opening, so ReadOnly here means an open source whose flag has changed, not one
        // that was opened read-only.
        source.GetConnectionInfo().m_bReadOnly = c.state == ReadOnly;
        log.Reset();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(Errors(), c.errors);
        // A closed source that reports no error must be quite silent: no record of a lower level
        // either.
        if (c.state == Closed && c.errors.empty()) {
            EXPECT_TRUE(log.Records().empty());
        }
        source.GetConnectionInfo().m_bReadOnly = false;
        // This also runs while the source is closed, so a refused call is checked in that state
        // too.
        EXPECT_EQ(Catalogue(), start);
        if (source.IsOpen()) {
            EXPECT_EQ(source.GetDatasetCount(), 1);
        }
    }
}

// Dataset names are one space shared by vectors, rasters and topologies, and case does not count:
// "ROADS" and "photo" clash with "Roads" and "Photo".
TEST_F(QlOrcDataSourceDatasetsTest, NamesTakenByAnotherKindAreRefused)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    ASSERT_NE(source.CreateDatasetVector(Info("Roads", 3)), nullptr);
    ASSERT_NE(source.CreateDatasetRaster(RasterInfo("Photo", 81, 8, 300, 200, 128)), nullptr);
    ASSERT_NE(source.CreateDatasetTopo("Topo"), nullptr);
    // Takes the name that a topology called Clash would need for its region-error dataset, while
    // the name Clash itself stays free.
    ASSERT_NE(source.CreateDatasetVector(Info("Vn_RE_Clash", 5)), nullptr);
    const std::set<std::string> start = Catalogue();
    struct Case {
        const char* kind;
        const char* name;
        int error;
    } cases[] = {
        {"raster", "Roads", kNameUnavailable}, {"topology", "ROADS", kNameUnavailable},
        {"vector", "photo", kNameUnavailable}, {"topology", "Photo", kNameUnavailable},
        {"vector", "Topo", kNameUnavailable},  {"raster", "topo", kNameUnavailable},
        // An error dataset's name: its register row, its table (the server's
        // refusal).
        {"vector", "Vn_PE_Topo", 24427},       {"raster", "VN_LE_TOPO", -100},
        // A topology whose region-error dataset's name is taken.
        {"topology", "Clash", 29219},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        log.Reset();
        QlDataset* d = nullptr;
        // The first letter is enough to pick the creating call: v for vector, r for raster,
        // anything else for topology.
        if (c.kind[0] == 'v')
            d = source.CreateDatasetVector(Info(c.name, 5));
        else if (c.kind[0] == 'r')
            d = source.CreateDatasetRaster(RasterInfo(c.name, 81, 8, 300, 200, 128));
        else
            d = source.CreateDatasetTopo(c.name);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(log.Count(400, c.error), 1);
        EXPECT_EQ(source.GetDatasetCount(), 4);
        // Whatever a creation had made before it met the clash must be gone again, which matters
        // for a topology, as it needs several datasets.
        EXPECT_EQ(Catalogue(), start);
    }
    // The log is reset for each case, so this reads the text of the last one. The Clash case
    // therefore has to stay at the end of the list.
    EXPECT_NE(log.Text(29219).find("Vn_RE_Clash"), std::string::npos) << log.Text(29219);
}

// Deleting does not wait for or ask other data sources: datasets held open elsewhere go
// completely, and the holder must cope with objects whose tables are gone.
TEST_F(QlOrcDataSourceDatasetsTest, ADatasetAnotherDataSourceHasOpenIsDeleted)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    const std::set<std::string> start = Catalogue();
    ASSERT_NE(source.CreateDatasetVector(Info("Shared", 5)), nullptr);
    ASSERT_NE(source.CreateDatasetRaster(RasterInfo("SharedPhoto", 83, 3200, 300, 200, 128)), nullptr);
    ASSERT_NE(source.CreateDatasetTopo("SharedTopo"), nullptr);
    // Reopening makes the source work from datasets it has read, as other does, and not from those
    // it has just created.
    source.Close();
    ASSERT_TRUE(source.Open());
    auto other = std::make_unique<QlOrcDataSource>();
    // The same connection settings put both data sources on one schema, so each sees the datasets
    // of the other.
    other->GetConnectionInfo() = source.GetConnectionInfo();
    ASSERT_TRUE(other->Open());
    // These pointers come from other and are not used after other->Close().
    QlDataset* held[] = {other->GetDataset("Shared"), other->GetDataset("SharedPhoto"),
                         other->GetDataset("SharedTopo")};
    for (QlDataset* d : held) {
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->Open());
    }
    for (const char* name : {"Shared", "SharedPhoto", "SharedTopo"})
        EXPECT_TRUE(source.DeleteDataset(name)) << name;
    EXPECT_EQ(Catalogue(), start);
    // The other data source's objects find nothing and close.
    EXPECT_FALSE(held[0]->RefreshInfo());
    EXPECT_EQ(static_cast<QlDatasetTopo*>(held[2])->GetDirtyArea(), nullptr);
    // Closing with the stale objects must neither fail nor write anything back, which the
    // catalogue check after it confirms.
    other->Close();
    EXPECT_EQ(Catalogue(), start);
}

// A dataset of data versions goes with its version tables and extension
// rows.
TEST_F(QlOrcDataSourceDatasetsTest, VersionTablesGoWithTheirDataset)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    QlString version("First"), description("");
    ASSERT_TRUE(source.CreateDataVersion(version, description));
    // Taken after the data version is made, so that the version's own storage is in the baseline
    // and only the dataset's is measured.
    const std::set<std::string> start = Catalogue();
    QlDatasetVector* d = source.CreateDatasetVector(Info("Versioned", 5, 0x40000));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->HasFlag(0x40000));
    // The query text is built while d exists, because it is run again after the deletion, when d
    // may no longer be used.
    const std::string extInfo = "select count(*) from VnExtInfo where VnDatasetID = " + std::to_string(d->GetID());
    EXPECT_EQ(Count(extInfo), 1);
    // The table, its index table and the four version tables.
    int tables = 0;
    for (const std::string& e : Less(Catalogue(), start))
        tables += e.compare(0, 2, "r ") == 0;
    EXPECT_EQ(tables, 6);
    log.Reset();
    ASSERT_TRUE(source.DeleteDataset("Versioned"));
    // The id that a deletion logs when something is left behind, as the next test provokes.
    EXPECT_EQ(log.Count(400, 39840), 0);
    EXPECT_EQ(Catalogue(), start);
    EXPECT_EQ(Count(extInfo), 0);
}

// Shows two halves of a broken deletion. What decides whether the dataset stays listed is its
// register row: with the row gone it is dropped from the list even if its table remains, and with
// the row left it stays even if its table is gone.
TEST_F(QlOrcDataSourceDatasetsTest, AFailedStatementIsReportedWithWhatIsLeft)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    QlDatasetVector* stuck = source.CreateDatasetVector(Info("Stuck", 5));
    ASSERT_NE(stuck, nullptr);
    // Copied before the deletion, since stuck is not to be used after it and the checks still need
    // the table's name.
    const std::string table = stuck->GetTableName().Cstr();
    ASSERT_NE(source.CreateDatasetRaster(RasterInfo("Held", 81, 8, 300, 200, 128)), nullptr);

    // The table stays; the register row went, so the dataset is no more.
    Oci::OciFaultArmStatement(Env(), "Drop Table " + Schema() + "." + table, -1, 54);
    log.Reset();
    EXPECT_FALSE(source.DeleteDataset("Stuck"));
    // Disarmed before the checks, so that the fault cannot hit a later statement.
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(log.Count(400, 39840), 1);
    EXPECT_NE(log.Text(39840).find("Stuck: the table " + table), std::string::npos) << log.Text(39840);
    EXPECT_EQ(source.GetDataset("Stuck"), nullptr);
    // Only the step that failed leaves something: the table is still there, while the sequence and
    // the register row are gone.
    EXPECT_EQ(Objects("r", table), 1);
    EXPECT_EQ(Objects("S", "vn_seq_" + table), 0);
    EXPECT_EQ(Count("select count(*) from VnRegister where VnDatasetName = 'Stuck'"), 0);

    // The register row stays: the dataset stays listed.
    Oci::OciFaultArmStatement(Env(), "Delete from " + Schema() + ".VnImgRegister", -1, 54);
    log.Reset();
    EXPECT_FALSE(source.DeleteDataset("Held"));
    Oci::OciFaultDisarm(Env());
    EXPECT_NE(log.Text(39840).find("Held: the register row of Held"), std::string::npos) << log.Text(39840);
    EXPECT_NE(source.GetDataset("Held"), nullptr);
    // The reverse of the first half: the table was dropped and only the row is left.
    EXPECT_EQ(Objects("r", "Held"), 0);
    EXPECT_EQ(Count("select count(*) from VnImgRegister where VnDatasetName = 'Held'"), 1);
    kit.TransCommit();
}
